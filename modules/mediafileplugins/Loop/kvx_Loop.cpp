// Entries of the loop recorder and player plug-in.
#include "LoopClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {221, 0, "*.loop", "loop - Loop record and playback format", "LOOP - Loop record and playback format",
   0x10500063u, FTI_PREFERENCE_WORD(210), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFLoop::CheckFile, CMFLoop)
