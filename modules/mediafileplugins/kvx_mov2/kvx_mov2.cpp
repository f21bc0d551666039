// Entries of the QuickTime and MP4 plug-in.
#include "mov2Class.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {164, 0, "*.mov;*.moov;*.mv;*.qt", "mov - QuickTime Movie for 64 Bit",
     "mov - Apple QuickTime Movie format (64 bit version)", 0x30500063u, 0xF0000000u, {0}},
    {197, 0, "*.mp4;*.m4v", "mp4 - MPEG-4", "mp4 - MPEG-4 container for h264 and MPEG essence", 0x10500063u,
     0xE7000000u, {0}},
    {231, 0, "*.mp4;*.m4v", "mp4 - MPEG-4", "mp4 - MPEG-4 container for h264 and MPEG essence", 0x10500063u,
     0xE8000000u, {0}},
    {2, 0, "*.mov;*.moov;*.mv;*.qt;*.insv", "mov - QuickTime Movie x64", "mov - Apple QuickTime Movie Format x64",
     0x10500063u, 0xC8000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, mov2CheckFile, CMFmov2)
