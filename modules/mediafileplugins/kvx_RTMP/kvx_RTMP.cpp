// Entries of the RTMP publishing plug-in: rtmp:// (and the rest of the
// family) names, opened for writing.
#include <strings.h>

#include "rtmpClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFRTMP::kFileType, 0, "*.RTMP", "RTMP - Real-Time Messaging Protocol",
   "RTMP - Real-Time Messaging Protocol h.264 / AAC", 0x10500062u, FTI_PREFERENCE_WORD(200), {0}},
};

uint32_t ProbeName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "rtmp", 4) == 0 || strncasecmp(name, "rtmfp", 5) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeName, CMFRTMP)
