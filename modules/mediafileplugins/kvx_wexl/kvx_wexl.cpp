// Entries of the network transport reader plug-in. Its rank puts it before
// the FFmpeg bridge, which would take every "://" name. The second record
// lists transport-stream files under a low rank; the probe takes only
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

// Names that hold a network scheme, with its case. The host offers this
// reader only names its records' patterns match, and the FFmpeg bridge's
// "*.ts" record outranks the second one, so HTTP and RTMP names stay with
// the bridge; a name of a scheme the library does not receive (asked by
// this file type, or when the readers before failed) fails at the open,
// saying why.
uint32_t ProbeUrl(const char* name, uint32_t flags)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  if ((flags & MF_ACCESS_READ) == 0 || (flags & MF_CHECK_CREATE)) return MF_CHECK_REFUSE;
  return wexl::NamesTransportScheme(name) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeUrl, CMFWexl)
