// Entries of the SGI movie plug-in.
#include "SGIMovClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {71, 0, "*.mv;*.movie", "mv - SGI MOVIE Format", "mv - MOVIE IRIX SYSTEM SGI Format", 0x10500063u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFSGIMov::CheckFile, CMFSGIMov)
