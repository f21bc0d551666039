// Entries of the KRW raw clip plug-in.
#include "KrwClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {141, 0, "*.krw", "KRW - Corvane KRW Stream Reader", "KRW - Corvane KRW Stream Reader", 0x00500021u,
   FTI_PREFERENCE_WORD(220), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFKrw::CheckFile, CMFKrw)
