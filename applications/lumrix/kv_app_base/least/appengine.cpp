#include "appengine.h"

KVPREVIEW g_previewEngine = nullptr;

extern "C" int32_t mcmdSetMode(void*, MEDIACMD* cmd)
{
  if (!g_previewEngine) return 0;
  return KVPreview_SetMode(g_previewEngine, cmd);
}
