// Entries of the transport-stream writer plug-in.
#include <string.h>

#include "tswClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {78, 0, "*.ts", "TS - Transport Stream Writer", "TS - Transport Stream Writer", 0x00500062u, 0xEF000000u, {0}},
  {175, 0, "*.m3u8", "HLS - Live HLS Stream Writer", "HLS - Live Low Latency Stream Writer", 0x00500062u, 0xEF000000u,
   {0}},
  {212, 0, "*.tr01", "TR01 - TR-01 TS to RTP", "TR01 - VSF TR-10 Transport Stream To RTP Network Writer", 0x00500062u,
   0xEF000000u, {0}},
};

// Only outputs are taken: a network or HLS name, or a name holding a
// transport-stream extension.
uint32_t checkFile(const char* name, uint32_t flags)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  if (!(flags & MF_CHECK_CREATE)) return MF_CHECK_REFUSE;
  static const char* const kTaken[] = {"udp://", "rtp://",  "srt://", "rist://", "hls://", "hlslive://",
                                       "hlsvod://", ".m3u8", ".ts",    ".m2ts",   ".mpg"};
  for (const char* t : kTaken)
    if (strstr(name, t)) return MF_CHECK_TAKE;
  return MF_CHECK_REFUSE;
}

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, checkFile, CMFTsw)
