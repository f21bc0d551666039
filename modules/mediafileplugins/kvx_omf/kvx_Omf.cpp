// Entries of the OMF plug-in.
#include "omfiClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {4, 0, "*.omf;*.omfi", "omf - Open Media Format Rev 2", "OMFI Avid Open Media Format Interchange", 0x10000063u,
   FTI_PREFERENCE_WORD(0xAA), {0}},
  {5, 0, "*.omf;*.omfi", "omf - Open Media Format Rev 1", "OMFI Avid Open Media Format Interchange", 0x10000063u,
   FTI_PREFERENCE_WORD(0xA9), {0}},
  {6, 0, "*.omf;*.omfi", "omf - Avid External Codec",
   "OMFI Avid OMF using external codec (no transcode, limited types)", 0x10000063u, FTI_PREFERENCE_WORD(0xA8), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CAOmfi::CheckFile, CAOmfi)
