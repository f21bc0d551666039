// Calls of the movie tree into the atoms of user data, metadata, text maps,
// timecode, QTVR and AVI; those not served yet pass their atom by.
#include "kvqt_private.h"

void kvqt_hook_read_udta(kvquicktime_t* file, kvquicktime_trak_t* trak, kvquicktime_atom_t* atom)
{
  kvquicktime_read_user_data(file, trak ? &trak->udta : &file->moov.udta, atom);
}
void kvqt_hook_read_meta(kvquicktime_t* file, kvquicktime_atom_t* atom) { kvquicktime_read_nrt_meta(file, atom); }
void kvqt_hook_build_text_maps(kvquicktime_t* file) { kvqt_build_text_maps(file); }
void kvqt_hook_timecode_fallback(kvquicktime_t* file, int trak_index) { kvquicktime_attach_default_timecode(file, trak_index); }
void kvqt_hook_read_qtvr(kvquicktime_t* file) { kvqt_read_qtvr_nodes(file); }
int kvqt_hook_read_avi(kvquicktime_t* file) { return kvqt_read_avi(file); }
void kvqt_hook_read_gmhd_tmcd(kvquicktime_t* file, kvquicktime_gmhd_t* gmhd, kvquicktime_atom_t* atom)
{
  kvquicktime_read_tmcd(file, &gmhd->tcmi, atom);
}
void kvqt_hook_write_udta(kvquicktime_t* file) { kvquicktime_write_user_data(file, &file->moov.udta); }
