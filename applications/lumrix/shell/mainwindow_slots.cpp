// Remote requests from controllers (through the presence notifier) and the
// state the window reports back to them as status items.
#include <QDebug>
#include <QThread>

#include "kv_ctrl_base/transport/qtransport.h"
#include "kv_app_base/least/appengine.h"
#include "shell/glvideocontainer.h"
#include "shell/mainwindow.h"
#include "shell/qsocketnotify.h"
#include "shell/remoterequest.h"

using remoterequest::decimal;
using remoterequest::oneLine;
using remoterequest::requestValue;

namespace {

QString speedText(double speed) { return QString::number(speed, 'g', 6); }

// "<state>,<speed>". A paused or stopped engine keeps its last play speed
// (1.0): reported as it is, a controller would show a still picture as
// playing, so only a playing engine's speed is sent.
QString stateSpeedText()
{
  const uint32_t state = (uint32_t)KVPreview_CurState(g_previewEngine);
  const double speed = KVPreview_CurSpeed(g_previewEngine);
  const bool moving = state == KVPREVIEW_STATE_PLAY || state == 3;
  return QString("%1,%2").arg(state).arg(speedText(moving ? speed : 0.0));
}

} // namespace

void MainWindow::sendRateScale(int tcType)
{
  if (!g_previewEngine || !m_presence) return;
  uint32_t rate = 30, scale = 1;
  switch (tcType) {
  case 1:
  case 34: rate = 24; break;
  case 2: rate = 30; break;
  case 4: rate = 30000, scale = 1001; break;
  case 8: rate = 25; break;
  case 16: rate = 50; break;
  case 32: rate = 60000, scale = 1001; break;
  case 64: rate = 60; break;
  case 128: rate = 24000, scale = 1001; break;
  case 132: rate = 2398, scale = 100; break;
  default: break;
  }
  m_presence->sendStatus("ratescale", QString("%1,%2").arg(scale).arg(rate));
}

void MainWindow::sendDuration()
{
  if (!g_previewEngine || !m_presence) return;
  const uint32_t rate = (uint32_t)KVPreview_SourceRate(g_previewEngine);
  const uint32_t scale = (uint32_t)KVPreview_SourceScale(g_previewEngine);
  // A scale of 0 has no rate: never halved.
  const double fps = scale ? double(rate) / double(scale) : 0.0;
  uint32_t divisor = 1;
  if (fps > 30.0) {
    switch (KVPreview_CurTcType(g_previewEngine, 4)) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 128:
    case 132: divisor = 2; break;
    default: break;
    }
  }
  const uint32_t duration = (uint32_t)KVPreview_Duration(g_previewEngine) / divisor;
  m_presence->sendStatus("duration", QString::number(duration));
}

void MainWindow::sendPosition()
{
  if (!g_previewEngine || !m_presence) return;
  const int source = m_transport ? m_transport->engineTcSource() : 4;
  const int format = KVPreview_CurTcType(g_previewEngine, 4) | 0x32100;
  m_presence->sendTimecode("position", KVPreview_CurTC(g_previewEngine, source, nullptr), format);
}

void MainWindow::sendTimecodeChange(QString item, int frames)
{
  if (!g_previewEngine || !m_presence) return;
  m_presence->sendTimecode(item, frames, KVPreview_CurTcType(g_previewEngine, 4) | 0x32100);
  m_presence->sendStatus("preview_timecodeset", m_transport ? m_transport->getTimecodeSet() : QString());
}

void MainWindow::sendFullScreenState()
{
  if (!g_previewEngine || !m_presence) return;
  m_presence->sendStatus("preview_fullscreen", isFullScreen() ? "isfull" : "isnormal");
}

void MainWindow::sendLockState()
{
  if (!g_previewEngine || !m_presence) return;
  m_presence->sendStatus("preview_locked", m_transport && m_transport->isLocked() ? "islocked" : "isunlocked");
}

void MainWindow::sendEverything()
{
  if (!g_previewEngine || !m_presence) return;
  QTransport* t = m_transport;
  const int source = t ? t->engineTcSource() : 4;
  sendRateScale(KVPreview_CurTcType(g_previewEngine, source));
  QThread::msleep(40);
  m_presence->sendStatus("preview_file", t ? t->getFileText() : QString());
  m_presence->sendStatus("preview_mode", t ? t->getModeText() : QString());
  m_presence->sendStatus("preview_tctype", t ? t->getTcTypeText() : QString());
  m_presence->sendStatus("preview_tcsource", t ? t->getTcSourceText() : QString());
  sendFullScreenState();
  sendLockState();
  m_presence->sendStatus("statespeed", stateSpeedText());
  sendDuration();
  QThread::msleep(40);
  sendPosition();
  // Row counts are read again before each row.
  m_presence->sendStatus("preview_trackitem", "clear");
  for (int row = 0; t && row < t->trackItemCount(); ++row)
    m_presence->sendStatus("preview_trackitem", t->trackItemName(row) + "," + t->trackItemValue(row));
  m_presence->sendStatus("preview_timecodeadd", "clear");
  for (int row = 0; t && row < t->timecodeItemCount(); ++row)
    m_presence->sendStatus("preview_timecodeadd", t->timecodeItemText(row));
  m_presence->sendStatus("preview_timecodeset", t ? t->getTimecodeSet() : QString());
  m_presence->sendStatus("preview_playitem", "clear");
  for (int row = 0; t && row < t->playItemCount(); ++row)
    m_presence->sendStatus("preview_playitem", t->playItemText(row));
  m_presence->sendStatus("preview_metaitem", "clear");
  for (int row = 0; t && row < t->metaItemCount(); ++row)
    m_presence->sendStatus("preview_metaitem", t->metaItemName(row) + "," + t->metaItemValue(row));
}

void MainWindow::sendLoaded()
{
  if (!m_presence) return;
  m_presence->sendStatus("preview_loaded", QString());
}

void MainWindow::onHandleRequest(QString request)
{
  if (!g_previewEngine || !m_presence) return;
  QString value;
  if (request.contains("/debug")) {
    if (requestValue(request, &value)) qDebug().noquote() << "Remote Debug Message:" << oneLine(value);
    return;
  }
  qDebug().noquote() << "Remote Request" << oneLine(request);
  QTransport* t = m_transport;
  if (request.contains("/seek")) {
    if (requestValue(request, &value)) KVPreview_Seek(g_previewEngine, decimal(value));
  } else if (request.contains("/tracking")) {
    if (requestValue(request, &value) && t) t->suspendPlay(decimal(value) != 0);
  } else if (request.contains("/load")) {
    if (requestValue(request, &value) && t) {
      const QString entry = t->playItemEntry(decimal(value));
      if (!entry.isEmpty()) loadMediaIfNew(entry);
    }
  } else if (request.contains("/command")) {
    if (!requestValue(request, &value)) return;
    if (value == "rev_fast") { if (t) t->onClickRevFast(); }
    else if (value == "rev_five") { if (t) t->onClickRevFive(); }
    else if (value == "rev_one") { if (t) t->onClickRevOne(); }
    else if (value == "rev_play") { if (t) t->onClickRevPlay(); }
    else if (value == "stop") { if (t) t->onClickStop(); }
    else if (value == "pause") { if (t) t->onClickPause(); }
    else if (value == "fwd_play") { if (t) t->onClickFwdPlay(); }
    else if (value == "fwd_one") { if (t) t->onClickFwdOne(); }
    else if (value == "fwd_five") { if (t) t->onClickFwdFive(); }
    else if (value == "fwd_fast") { if (t) t->onClickFwdFast(); }
    else if (value == "play_mode") onClickMode();
    else if (value.contains("captioning")) {
      const QStringList parts = value.split(',');
      const QString c = parts.size() > 1 ? parts.at(1) : QString();
      if (c == "disabled") ccActDisabled();
      else if (c == "1") ccAct1();
      else if (c == "2") ccAct2();
      else if (c == "3") ccAct3();
      else if (c == "4") ccAct4();
      else if (c == "service1") ccActText1();
      else if (c == "service2") ccActText2();
      else if (c == "service3") ccActText3();
      else if (c == "service4") ccActText4();
    } else if (value == "toggle_lock") {
      if (t) t->setLocked(!t->isLocked());
      sendLockState();
    } else if (value == "toggle_full") onToggleFull();
    else qDebug().noquote() << "Unknown Remote Command" << oneLine(value);
  } else if (request.contains("/playlist")) {
    m_presence->sendStatus("preview_playitem", "clear");
    for (int row = 0; t && row < t->playItemCount(); ++row)
      m_presence->sendStatus("preview_playitem", t->playItemText(row));
  } else if (request.contains("/metadata")) {
    m_presence->sendStatus("preview_metaitem", "clear");
    for (int row = 0; t && row < t->metaItemCount(); ++row)
      m_presence->sendStatus("preview_metaitem", t->metaItemName(row) + "," + t->metaItemValue(row));
  } else if (request.contains("/position")) {
    sendPosition();
  } else if (request.contains("/duration")) {
    sendDuration();
  } else if (request.contains("/params")) {
    m_presence->sendStatus("preview_file", t ? t->getFileText() : QString());
    m_presence->sendStatus("preview_mode", t ? t->getModeText() : QString());
    m_presence->sendStatus("preview_tctype", t ? t->getTcTypeText() : QString());
    m_presence->sendStatus("preview_tcsource", t ? t->getTcSourceText() : QString());
    sendRateScale(KVPreview_CurTcType(g_previewEngine, t ? t->engineTcSource() : 4));
    sendDuration();
    sendPosition();
  } else if (request.contains("/statespeed")) {
    m_presence->sendStatus("statespeed", stateSpeedText());
  } else if (request.contains("/everything")) {
    sendEverything();
  }
}

void MainWindow::onTcSourceChanged(QString tcSource)
{
  if (m_presence) m_presence->sendStatus("preview_tcsource", tcSource);
}

void MainWindow::onModeChanged(QString mode)
{
  if (g_previewEngine && m_presence) m_presence->sendStatus("preview_mode", QString("Mode: %1").arg(mode));
}

void MainWindow::onStateSpeedChanged()
{
  if (!g_previewEngine) return;
  if (m_presence) {
    m_presence->sendStatus("statespeed", stateSpeedText());
  }
  if (m_container) m_container->updateGL();
}
