// Entries of the camera RAW plug-in.
#include "BrawClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {216, 0, "*.braw", "braw - BM braw camera stream", "BRAW - BlackMagic BRaw file format", 0x10500021u,
   FTI_PREFERENCE_WORD(220), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFBraw::CheckFile, CMFBraw)
