#include "startup/startposition.h"

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "shell/mainwindow.h"
#include "startup/cmdline.h"
#include "tcconv.h"

void runStartPosition(MainWindow* window)
{
  if (!g_previewEngine || !window) return;
  StartOptions& o = startOptions();
  if (!o.startTimecode.isEmpty()) {
    const int32_t type = KVPreview_CurTcType(g_previewEngine, 1);
    const int32_t current = KVPreview_CurTC(g_previewEngine, 1, nullptr);
    uint32_t frames = uint32_t(current);
    const QByteArray text = o.startTimecode.toLatin1();
    if (tcconvTextToFrames(text.constData(), uint32_t(type) | 0x100u, &frames) != TCCONV_ERROR)
      o.startFrame = int32_t(frames) - current;
  }
  if (o.startFrame != -1) KVPreview_Seek(g_previewEngine, o.startFrame);
  if (o.fullScreen && !window->isFullScreen()) window->onToggleFull();
}
