// A live source's format change and status text, polled on the window's
// signal timer (item 918): a change clears the status overlay and resets the
// transport's views; a status text is shown on the video while the source
// asks for it.
#include "shell/mainwindow.h"

#include <string.h>

#include <QSettings>
#include <QTimer>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/trackinfo/qtrackinfowidget.h"
#include "kvpreview.h"
#include "kv_ctrl_base/transport/qtransport.h"
#include "shell/glvideocontainer.h"

namespace {
const int kWithSourceMs = 300;
const int kWithoutSourceMs = 1000;
} // namespace

void MainWindow::onDetectSignalChange()
{
  if (!g_previewEngine) {
    if (m_signalTimer && m_signalTimer->interval() <= kWithSourceMs) m_signalTimer->setInterval(kWithoutSourceMs);
    return;
  }
  if (m_signalTimer && m_signalTimer->interval() > kWithSourceMs) m_signalTimer->setInterval(kWithSourceMs);

  MEDIACMD c;
  initMediaCmd(&c, MCMD_GET_ITEM);
  c.item = MCMD_ITEM_INPUT_CHANGED;
  KVPreview_SetMode(g_previewEngine, &c);
  // The answer's text, bounded by the block whatever the source wrote.
  const QString text = QString::fromUtf8((const char*)c.data, (int)strnlen((const char*)c.data, sizeof(c.data)));

  if (c.value != -1 && c.value != 0) {
    if (m_container) {
      m_container->setNoSignal(false);
      m_container->setSignalText(QString());
    }
    if (m_transport) m_transport->resetDisplay();
    // The engine read the source's format again (a stream that began after
    // the open): the surface and the panels take the stream's.
    QSettings settings("Corvane", "lumrix");
    sourceGeometry(getOpenFilePath(), settings);
    panelsTakeSource();
    if (m_trackInfoPanel) m_trackInfoPanel->loadMedia(0);
  } else if (c.end == 1) {
    if (m_container) {
      m_container->setNoSignal(true);
      m_container->setSignalText(text);
    }
  } else if (m_container) {
    m_container->setNoSignal(false);
    m_container->setSignalText(text);
  }
}
