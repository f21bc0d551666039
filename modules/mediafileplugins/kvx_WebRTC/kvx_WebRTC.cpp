// Entries of the WebRTC output plug-in: webrtc://, ws:// and whip:// names,
// opened for writing.
#include <strings.h>

#include "webrtcClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  // The sound goes out as Opus, and the description says so.
  {CMFWebRTC::kFileType, 0, "*.WebRTC", "WebRTC - Real-Time Web Video Protocol",
   "WebRTC - Real-Time Web Video Protocol h.264 / Opus", 0x10500062u, FTI_PREFERENCE_WORD(200), {0}},
};

uint32_t ProbeName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "webrtc://", 9) == 0 || strncasecmp(name, "ws://", 5) == 0 ||
                 strncasecmp(name, "whip://", 7) == 0
             ? MF_CHECK_TAKE
             : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeName, CMFWebRTC)
