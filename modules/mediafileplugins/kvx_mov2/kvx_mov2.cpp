// Entries of the QuickTime and MP4 plug-in.
#include "mov2Class.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {164, 0, "*.mov;*.moov;*.mv;*.qt", "mov - QuickTime Movie for 64 Bit",
     "mov - Apple QuickTime Movie format (64 bit version)", 0x30500063u, 0xF0000000u, {0}},
    {3, 0, "*.avi;*.divx", "avi - Windows AVI (READ) for Linux",
     "avi - Windows Audio Video Interleave format (READ) for Linux", 0x10500061u, 0x5A000000u, {0}},
    {197, 0, "*.mp4;*.m4v", "mp4 - MPEG-4", "mp4 - MPEG-4 container for h264 and MPEG essence", 0x10500063u,
     0xE7000000u, {0}},
    {231, 0, "*.mp4;*.m4v", "mp4 - MPEG-4", "mp4 - MPEG-4 container for h264 and MPEG essence", 0x10500063u,
     0xE8000000u, {0}},
    {209, 0, "*.crm", "crm - Canon RAW stream", "crm - Canon RAW stream", 0x10500061u, 0xF0000000u, {0}},
    {2, 0, "*.mov;*.moov;*.mv;*.qt;*.insv", "mov - QuickTime Movie x64", "mov - Apple QuickTime Movie Format x64",
     0x10500063u, 0xC8000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, mov2CheckFile, CMFmov2)

// Rewrites a finished movie with its header before the media data: 0 when
// written, or when the header already stands first (nothing is written);
// 1 for a file without header or media data, an output that cannot be
// made, or no memory.
extern "C" __attribute__((visibility("default"))) int kvxMP4FastStart(const char* inputPath, const char* outputPath)
{
  if (!inputPath || !outputPath || !*inputPath || !*outputPath) return 1;
  return kvquicktime_make_streamable(inputPath, outputPath);
}
