// Entries of the fragmented MP4 plug-in.
#include "fmp4Class.h"

namespace {

// Reads only for now: the write bit joins with the fragment writer, so a
// plain MP4 written by the host's choice still goes to the QuickTime/MP4
// plug-in.
const FILETYPEINFO g_fileTypes[] = {
    {fmp4::kFileType, 0, "*.mp4;*.m4v;*.m4a;*.ismv;*.isma;*.mpd;*.xml;*.ism;*.ismc",
     "MP4 - Fragmented MP4/SS Reader Writer", "MP4 - Fragmented/Smooth Streaming MP4 Reader Writer", 0x00500061u,
     0xF1000000u, {0}},
};

} // namespace

using fmp4::CMFFmp4;
KVX_PLUGIN_ENTRIES(g_fileTypes, fmp4::ProbeFile, CMFFmp4)
