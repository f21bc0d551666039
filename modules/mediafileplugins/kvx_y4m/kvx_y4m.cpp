// Entries of the YUV4MPEG2 plug-in.
#include "y4mClass.h"

namespace {

// The code 184 must equal the type code in kTraits, which SetFileInfo stores as a written file's
// fileType.
const FILETYPEINFO g_fileTypes[] = {
  {184, 0, "*.y4m", "y4m - Uncompressed YCbCr", "y4m - Uncompressed YCbCr 4:2:0, 4:2:2 and 4:4:4", 0x10500063u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, rawframe::checkFileAcceptAll, CMFy4m)
