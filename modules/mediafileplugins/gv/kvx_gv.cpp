// Entries of the Grass Valley raw file set plug-in.
#include "GvClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {80, 0, "*.xml;*.h0;*.f0;*.i0;*.d0;*.m0;*.t0;*.a0", "xml - Grass Valley raw file set",
   "xml - Grass Valley raw file set", 0x00500061u, FTI_PREFERENCE_WORD(220), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFGv::CheckFile, CMFGv)
