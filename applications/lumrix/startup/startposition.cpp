#include "startup/startposition.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "placeholders/glvideo.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "startup/cmdline.h"
#include "tcconv.h"

namespace {

// The current frame's timecode is the output's report of the frame it
// shows; right after an open it has shown none yet and reads 0, which would
// put the start the clip's whole first timecode too far (clamped to the
// last frame). Waits, bounded, until the video surface has its first
// picture, by when the output has reported it; false when none came (a
// start on a slow machine can take seconds before its first picture).
bool waitForFirstPicture(MainWindow* window)
{
  GLVideo* surface = window->container() ? window->container()->surface() : nullptr;
  if (!surface) return true;
  QElapsedTimer waited;
  waited.start();
  while (surface->picturesShown() == 0 && waited.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return surface->picturesShown() != 0;
}

} // namespace

void runStartPosition(MainWindow* window)
{
  if (!g_previewEngine || !window) return;
  StartOptions& o = startOptions();
  if (!o.startTimecode.isEmpty()) {
    const bool shown = waitForFirstPicture(window);
    if (!g_previewEngine) return;
    if (shown) {
      const int32_t type = KVPreview_CurTcType(g_previewEngine, 1);
      const int32_t current = KVPreview_CurTC(g_previewEngine, 1, nullptr);
      uint32_t frames = uint32_t(current);
      const QByteArray text = o.startTimecode.toLatin1();
      if (tcconvTextToFrames(text.constData(), uint32_t(type) | 0x100u, &frames) != TCCONV_ERROR)
        o.startFrame = int32_t(frames) - current;
    } else {
      qWarning().noquote() << QString("Start timecode %1 not applied: no picture was shown to take the clip's "
                                      "timecode from")
                                  .arg(o.startTimecode);
    }
  }
  if (o.startFrame != -1) KVPreview_Seek(g_previewEngine, o.startFrame);
  if (o.fullScreen && !window->isFullScreen()) window->onToggleFull();
  // The surface draws its timecode only while this and its show-timecode
  // setting are both on.
  if (o.timecodeOverlayOff && window->container()) window->container()->setFullScreen(false);
}
