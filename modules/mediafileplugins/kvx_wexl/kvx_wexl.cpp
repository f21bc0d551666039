// Entries of the network transport reader plug-in. Its rank puts it before
// the FFmpeg bridge, which would take every "://" name. The second record
// lists transport-stream files under a low rank; the probe still takes only
// network names, so files stay with the file readers.
#include <string.h>

#include "wexlClass.h"
#include "wexlurl.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFWexl::kFileType, 0, "udp://;rtp://;srt://;rist://;rtsp://;sip:", "WEXL - wexlcode rtp, udp stream reader",
   "WEXL - wexlcode rtp, udp stream reader", 0x00500061u, FTI_PREFERENCE_WORD(220), {0}},
  {CMFWexl::kFileType, 0, "*.ts", "WEXL - wexlcode ts stream reader", "WEXL - wexlcode ts stream reader", 0x00500061u,
   FTI_PREFERENCE_WORD(120), {0}},
};

// Names that hold a scheme this reader receives, with its case.
uint32_t ProbeUrl(const char* name, uint32_t flags)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  if ((flags & MF_ACCESS_READ) == 0 || (flags & MF_CHECK_CREATE)) return MF_CHECK_REFUSE;
  // Only schemes the library receives: the others stay with the readers
  // that can open them (the FFmpeg bridge, the TCP plug-in).
  return wexl::NamesReceivedScheme(name) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeUrl, CMFWexl)
