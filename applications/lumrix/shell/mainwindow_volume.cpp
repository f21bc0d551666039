// The engine's output volume (item 203, units of 1/65535), changed from the
// video surface's gestures and shown on it for a moment.
#include "shell/mainwindow.h"

#include <QDebug>

#include "kv_app_base/least/appengine.h"
#include "kvpreview.h"
#include "shell/glvideocontainer.h"

namespace {
const int32_t kUnity = 65535;
const int32_t kHighest = 131070; // twice unity
const int32_t kStep = 6553;      // a tenth of unity

MEDIACMD volumeBlock(int command)
{
  MEDIACMD c;
  initMediaCmd(&c, command);
  c.item = MCMD_ITEM_VOLUME;
  c.audioMask = 0xFFFFFFFFu;
  return c;
}
} // namespace

void MainWindow::onProcessVolume(bool inc)
{
  if (!g_previewEngine) return;
  MEDIACMD c = volumeBlock(MCMD_GET_ITEM);
  KVPreview_SetMode(g_previewEngine, &c);
  const int32_t was = c.value;
  int32_t now = was;
  if (inc && was < kHighest)
    now = was > kHighest - kStep ? kHighest : was + kStep;
  else if (!inc && was > 0)
    now = was < kStep ? 0 : was - kStep;
  if (now == was) return;
  c.command = MCMD_SET_ITEM;
  c.value = now;
  KVPreview_SetMode(g_previewEngine, &c);
  if (m_container) m_container->showVolume(now, true);
}

void MainWindow::onResetVolume()
{
  if (!g_previewEngine) return;
  qDebug() << "reset volume";
  MEDIACMD c = volumeBlock(MCMD_SET_ITEM);
  c.value = kUnity;
  KVPreview_SetMode(g_previewEngine, &c);
  if (m_container) m_container->showVolume(kUnity, true);
}
