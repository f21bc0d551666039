/*
 * Turns menu choices into engine commands and keeps the menu's check marks in line with what the
 * engine reports. A scale choice moves the mark, sends a command block and tells the meters
 * directly. Independently, a poll reads mode and range back, hands them to the meters and moves
 * the mark when the meters report a change. The hold flag and the loudness window are static in
 * QAudioMeters, so panels share them and the menu reads them again before it opens.
 */
#include "qaudiowidget.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include "audiomodel.h"
#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kvpreview.h"
#include "metermenu.h"
#include "qaudiometers.h"
#include "qloudnessmeterconfig.h"

using namespace audiomodel;

QAudioWidget::QAudioWidget(QWidget* parent) : QWidget(parent)
{
  m_meters = new QAudioMeters(this);
  m_meters->setOpacity(1.0);
  connect(m_meters, &QAudioMeters::clicked, this, &QAudioWidget::onClickedAudSource);

  // Each action becomes a child of the panel, which is how action() can find it by its text later.
  // The slot hangs on triggered, so a setChecked() from code moves the mark without running the
  // slot.
  auto make = [this](const char* text, bool checkable, void (QAudioWidget::*slot)()) {
    auto* a = new QAction(tr(text), this);
    a->setCheckable(checkable);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  m_peak = make("Peak", true, &QAudioWidget::actSetPeak);
  m_ebu9 = make("EBU +9", true, &QAudioWidget::actSetLoudness9);
  m_ebu18 = make("EBU +18", true, &QAudioWidget::actSetLoudness18);
  m_us9 = make("US +9", true, &QAudioWidget::actSetLoudnessUS9);
  m_us18 = make("US +18", true, &QAudioWidget::actSetLoudnessUS18);
  m_momentary = make("Momentary", true, &QAudioWidget::actAudLoudnessM);
  m_shortTerm = make("Short Term", true, &QAudioWidget::actAudLoudnessS);
  m_integrated = make("Integrated", true, &QAudioWidget::actAudLoudnessI);
  m_config_ = make("Config", false, &QAudioWidget::onLoudnessMtrCfg);
  m_holdMax = make("Hold Max", true, &QAudioWidget::actSetHoldMax);
  m_reset = make("Reset", false, &QAudioWidget::resetLoudness);
  void (QAudioWidget::*const pairSlots[16])() = {
      &QAudioWidget::actAudPair12,   &QAudioWidget::actAudPair34,   &QAudioWidget::actAudPair56,
      &QAudioWidget::actAudPair78,   &QAudioWidget::actAudPair910,  &QAudioWidget::actAudPair1112,
      &QAudioWidget::actAudPair1314, &QAudioWidget::actAudPair1516, &QAudioWidget::actAudPair1718,
      &QAudioWidget::actAudPair1920, &QAudioWidget::actAudPair2122, &QAudioWidget::actAudPair2324,
      &QAudioWidget::actAudPair2526, &QAudioWidget::actAudPair2728, &QAudioWidget::actAudPair2930,
      &QAudioWidget::actAudPair3132};
  for (int k = 0; k < 16; ++k) {
    // k = 1 gives "Audio 3/4". The byte array has to live through the make() call, which reads its
    // raw pointer.
    const QByteArray text = QStringLiteral("Audio %1/%2").arg(2 * k + 1).arg(2 * k + 2).toLatin1();
    m_pairs[k] = make(text.constData(), true, pairSlots[k]);
  }
  // Marks shown until the first poll or choice changes them; no command is sent for them.
  m_pairs[0]->setChecked(true);
  m_ebu9->setChecked(true);

  const QString style = menuStyleSheetBordered(Qt::white, 10);
  // Neither top menu has a parent, so the destructor deletes both. addMenu() with an existing menu
  // does not take ownership, hence the separate delete for this one.
  m_selectMenu = new QMenu(QStringLiteral("Select Audio"));
  m_selectMenu->setStyleSheet(style);
  for (QAction* a : m_pairs) m_selectMenu->addAction(a);
  m_menu = new QMenu();
  m_menu->setStyleSheet(style);
  m_menu->addAction(m_peak);
  QMenu* loudness = m_menu->addMenu(QStringLiteral("Loudness"));
  loudness->addAction(m_ebu9);
  loudness->addAction(m_ebu18);
  loudness->addAction(m_us9);
  loudness->addAction(m_us18);
  loudness->addSeparator();
  loudness->addAction(m_config_);
  m_menu->addMenu(m_selectMenu);
  m_menu->addSeparator();
  m_menu->addAction(m_holdMax);
  m_menu->addAction(m_reset);

  m_pollTimer = new QTimer(this);
  m_pollTimer->setInterval(500);
  connect(m_pollTimer, &QTimer::timeout, this, &QAudioWidget::checkAudioSource);
  m_pollTimer->start();
  m_refreshTimer = new QTimer(this);
  m_refreshTimer->setInterval(66);
  connect(m_refreshTimer, &QTimer::timeout, m_meters, &QAudioMeters::setAudioPeakRms);
  m_refreshTimer->start();
}

QAudioWidget::~QAudioWidget()
{
  // Both timers stop before the menus go, so no tick falls into the teardown.
  m_pollTimer->stop();
  m_refreshTimer->stop();
  delete m_menu;
  delete m_selectMenu;
}

QAction* QAudioWidget::action(const QString& text) const
{
  for (QAction* a : findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

void QAudioWidget::onClickedAudSource()
{
  if (!g_previewEngine) return;
  // Another panel may have changed the shared hold flag or window since the last opening, so the
  // marks are set just before the menu shows.
  m_holdMax->setChecked(QAudioMeters::holdMax());
  metermenu::checkWindow(m_momentary, m_shortTerm, m_integrated);
  // popup() returns at once; the choice arrives later through the slot of the chosen action.
  m_menu->popup(mapToGlobal(m_meters->geometry().topLeft() + QPoint(3, 3)));
}

void QAudioWidget::checkModeOnly(QAction* chosen)
{
  metermenu::checkOnly({m_peak, m_ebu9, m_ebu18, m_us9, m_us18}, chosen);
}

void QAudioWidget::actSetPeak()
{
  checkModeOnly(m_peak);
  MEDIACMD cmd;
  peakScaleBlock(&cmd);
  KVPreview_SetMode(g_previewEngine, &cmd);
  m_meters->setMeterMode(0);
}

// meterMode is 1 for the EBU scales and 2 for the US ones, range is 0 for +9 and 1 for +18.
// checkAudioSource() joins the same two numbers into its code.
void QAudioWidget::setLoudnessScale(QAction* chosen, int meterMode, int range)
{
  checkModeOnly(chosen);
  MEDIACMD cmd;
  loudnessScaleBlock(&cmd, meterMode, QAudioMeters::loudnessWindow(), range, m_meters->loudnessFormat());
  KVPreview_SetMode(g_previewEngine, &cmd);
  m_meters->setMeterMode(meterMode);
}

void QAudioWidget::actSetLoudness9() { setLoudnessScale(m_ebu9, 1, 0); }
void QAudioWidget::actSetLoudness18() { setLoudnessScale(m_ebu18, 1, 1); }
void QAudioWidget::actSetLoudnessUS9() { setLoudnessScale(m_us9, 2, 0); }
void QAudioWidget::actSetLoudnessUS18() { setLoudnessScale(m_us18, 2, 1); }

void QAudioWidget::setWindow(int window)
{
  // Stored before the engine test, so a window chosen without an engine is kept and goes out with
  // the next scale choice.
  QAudioMeters::setLoudnessWindow(window);
  if (!g_previewEngine) return;
  MEDIACMD cmd;
  loudnessScaleBlock(&cmd, 1, window, m_meters->loudnessMode(), m_meters->loudnessFormat());
  KVPreview_SetMode(g_previewEngine, &cmd);
  // Polls right away, so the meters take the new window without waiting for the next 500 ms tick.
  checkAudioSource();
}

void QAudioWidget::actAudLoudnessM() { setWindow(1); }
void QAudioWidget::actAudLoudnessS() { setWindow(2); }
void QAudioWidget::actAudLoudnessI() { setWindow(3); }

void QAudioWidget::checkAudioSource()
{
  MEDIACMD cmd;
  loudnessPollBlock(&cmd);
  mcmdSetMode(nullptr, &cmd);
  int mode = 0, range = 0;
  // A value still at -1 counts as no loudness mode: mode and range stay 0, which selects the peak
  // scale below.
  if (cmd.value != -1) {
    mode = cmd.value;
    range = cmd.end;
  }
  // Mode in the high byte, range in the low one: mode 2 with range 1 gives 0x201, the US +18 case
  // below.
  const int code = (mode << 8) | range;
  // Polls that change nothing end here, so the marks are not set again twice a second.
  if (!m_meters->setLoudnessMode(mode, code, QAudioMeters::loudnessWindow())) return;
  if (mode == 0) {
    checkModeOnly(m_peak);
    return;
  }
  // A code outside these four leaves the marks as they were.
  switch (code) {
  case 0x100: checkModeOnly(m_ebu9); break;
  case 0x101: checkModeOnly(m_ebu18); break;
  case 0x200: checkModeOnly(m_us9); break;
  case 0x201: checkModeOnly(m_us18); break;
  default: break;
  }
}

void QAudioWidget::actSetHoldMax() { QAudioMeters::setHoldMax(!QAudioMeters::holdMax()); }

void QAudioWidget::resetLoudness() { m_meters->resetMaxLoudness(); }

// The pair index counts from 0: half the even channel less one, so channels 5/6 give 6 / 2 - 1 =
// 2.
void QAudioWidget::actAudPair12() { selectAudioPair(0); }
void QAudioWidget::actAudPair34() { selectAudioPair(1); }
void QAudioWidget::actAudPair56() { selectAudioPair(2); }
void QAudioWidget::actAudPair78() { selectAudioPair(3); }
void QAudioWidget::actAudPair910() { selectAudioPair(4); }
void QAudioWidget::actAudPair1112() { selectAudioPair(5); }
void QAudioWidget::actAudPair1314() { selectAudioPair(6); }
void QAudioWidget::actAudPair1516() { selectAudioPair(7); }
void QAudioWidget::actAudPair1718() { selectAudioPair(8); }
void QAudioWidget::actAudPair1920() { selectAudioPair(9); }
void QAudioWidget::actAudPair2122() { selectAudioPair(10); }
void QAudioWidget::actAudPair2324() { selectAudioPair(11); }
void QAudioWidget::actAudPair2526() { selectAudioPair(12); }
void QAudioWidget::actAudPair2728() { selectAudioPair(13); }
void QAudioWidget::actAudPair2930() { selectAudioPair(14); }
void QAudioWidget::actAudPair3132() { selectAudioPair(15); }

void QAudioWidget::selectAudioPair(int pair) { metermenu::selectPair(m_pairs, pair); }

void QAudioWidget::updatePairActions() { metermenu::resetPairs(m_pairs); }

void QAudioWidget::updateChannelCount() { m_meters->updateChannelCount(); }

void QAudioWidget::clearMeterCache() { m_meters->clearCache(); }

// The set-up dialog (sixteen lists under a style sheet) is made when first
// opened: it costs the window's start-up milliseconds and most runs never
// open it.
QLoudnessMeterConfig* QAudioWidget::loudnessConfig()
{
  // The dialog is kept for later openings, so accepted is connected once and one Accept runs the
  // handler once.
  if (!m_config) {
    m_config = new QLoudnessMeterConfig(this);
    connect(m_config, &QDialog::accepted, this, &QAudioWidget::onLoudnessMtrCfgAcpt);
  }
  return m_config;
}

void QAudioWidget::onLoudnessMtrCfg() { metermenu::openConfig(loudnessConfig(), m_meters); }

void QAudioWidget::onLoudnessMtrCfgAcpt() { metermenu::acceptConfig(m_config, m_meters); }

void QAudioWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}

// Leaves 4 pixels free at the left, top and bottom, where the panel's black shows, and none at the
// right.
void QAudioWidget::resizeEvent(QResizeEvent*) { m_meters->setGeometry(rect().adjusted(4, 4, 0, -4)); }
