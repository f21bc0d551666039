// Entries of the Avid DS file plug-in.
#include "AvidDSHDClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {74, 0, "*.gen", "gen - Avid DS + DS-HD", "GEN .gen Avid DS and DS-HD uncompressed YCbCr", 0x10500023u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFAvidDSHD::CheckFile, CMFAvidDSHD)
