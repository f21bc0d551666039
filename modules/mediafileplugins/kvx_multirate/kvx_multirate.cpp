// Entries of the multi-rate and multi-output writer.
#include "multirateClass.h"

namespace {

// Both HLS rows use *.m3u8, so the extension cannot tell them apart; only the leading number (210
// or 170) and the texts differ.
const FILETYPEINFO g_fileTypes[] = {
  {210, 0, "*.m3u8", "M3U8 - MultiRate HLS", "M3U8 - MultiRate HLS with M3U8", 0x10500062u, FTI_PREFERENCE_WORD(200), {0}},
  {170, 0, "*.m3u8", "M3U8 - MultiRate HLS Low Latency", "M3U8 - MultiRate HLS Low Latency with M3U8", 0x10500062u,
   FTI_PREFERENCE_WORD(200), {0}},
  {211, 0, "*.mpd;*.xml", "MDP - MultiRate DASH", "MDP - MultiRate DASH with MDP", 0x10500062u, FTI_PREFERENCE_WORD(200), {0}},
  {220, 0, "*.mp4", "MP4 - Multi Output MP4", "MP4 - Multi Output MP4 optional watermark and tc", 0x10500062u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

// A single class, CMFMultiRate, is named here for the whole table, not one per row.
KVX_PLUGIN_ENTRIES(g_fileTypes, rawframe::checkFileAcceptAll, CMFMultiRate)
