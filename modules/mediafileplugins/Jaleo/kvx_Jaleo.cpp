// Entries of the Jaleo picture-file plug-in.
#include "JaleoClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {69, 0, "*.js", "js - Jaleo Raw YCbCr and RGB", "JS - Jaleo .js file reader writer YUV", 0x10500063u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFJaleo::CheckFile, CMFJaleo)
