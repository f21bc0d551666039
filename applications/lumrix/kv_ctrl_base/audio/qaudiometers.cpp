/*
 * Draws one bar per audio channel of the preview engine, showing either peaks or loudness with
 * running statistics. fetch() reads the engine into the level, hold and loudness arrays,
 * readingLook() reduces them to what would be visible, and a repaint is requested only when that
 * differs from the last painted look. paintEvent() arms a one-shot timer that fetches again, so
 * the cycle starts with a paint and keeps itself going while the widget is visible. A second timer
 * lets the hold marks fall. rebuild() prepares the frame and bar pixmaps, and painting needs them
 * to match the current size, scale and mode.
 */
#include "qaudiometers.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/statusitem/qstatusitem.h"
#include "kvpreview.h"

using namespace audiomodel;

namespace {

// A line of one pixel across or down, as a filled rectangle: the same
// pixels as a one-pixel pen's line between the two points (both included),
// at any opacity, for a fraction of the raster engine's time (its line
// drawing goes pixel by pixel).
void fillLine(QPainter& p, int x1, int y1, int x2, int y2, const QColor& colour)
{
  // The corners are sorted because paintEvent passes the lower end of its ticks first, and a QRect
  // built from swapped corners would not be a valid rectangle.
  p.fillRect(QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2), std::max(y1, y2))), colour);
}

// File-wide settings shared by all meters; a meter's own window is m_loudWindow, set through
// setLoudnessMode.
bool s_holdMax = false;
int s_window = 3;

// The match is exact, so a widget one pixel larger gets the full layout. layoutItems and
// paintEvent both ask here, which keeps text positions and font sizes in step.
bool isCompact(const QWidget* w) { return w->width() == 281 && w->height() == 100; }

// A loudness range of 0 LU (a steady tone) and a true peak of 0 dBTP are
// readings; only the hardware layer's "none yet" is not.
bool isReading(int v) { return v != kNoLoudness; }

QString hundredths(double v) { return QString::number(v, 'f', 2); }

}  // namespace

void QAudioMeters::setHoldMax(bool on) { s_holdMax = on; }
bool QAudioMeters::holdMax() { return s_holdMax; }
void QAudioMeters::setLoudnessWindow(int window) { s_window = window; }
int QAudioMeters::loudnessWindow() { return s_window; }

QAudioMeters::QAudioMeters(QWidget* parent) : QWidget(parent)
{
  for (int& v : m_loud) v = kNoLoudness;
  // The hardware layer's first meter covers a stereo pair until the set-up
  // says otherwise.
  m_loudCounts = {2, 0, 0, 0, 0, 0, 0, 0};
  m_titleItem = new QStatusItem(tr("Audio"), this);
  m_valueItem = new QStatusItem(QString(), this);
  m_maxItem = new QStatusItem(QString(), this);
  m_avgItem = new QStatusItem(QString(), this);
  const int dpi = screenDpi();
  const int points = (dpi == 144 || dpi == 192) ? 6 : scaleForDpi(10, true);
  // These children lie over the meter and get the mouse first, so their clicks are passed on as
  // the meter's own signal.
  for (QStatusItem* item : {m_titleItem, m_valueItem, m_maxItem, m_avgItem}) {
    item->setPointSize(points);
    item->setTextFlags(Qt::AlignHCenter | Qt::AlignVCenter);
    item->setClickable(true);
    connect(item, qOverload<>(&QStatusItem::click), this, &QAudioMeters::clicked);
  }
  m_resetButton = new QPushButton(tr("Reset"), this);
  m_resetButton->hide();
  connect(m_resetButton, &QPushButton::clicked, this, &QAudioMeters::resetLoudness);
  m_holdTimer = new QTimer(this);
  // Runs for the widget's whole life; a hold mark stays until the next tick, up to 750 ms.
  m_holdTimer->setInterval(750);
  connect(m_holdTimer, &QTimer::timeout, this, &QAudioMeters::updateAudioPeakMax);
  m_holdTimer->start();
  m_frameTimer = new QTimer(this);
  m_frameTimer->setSingleShot(true);
  // Levels are read once per display refresh; the meter repaints only
  // when one of them moves a bar or a mark.
  connect(m_frameTimer, &QTimer::timeout, this, [this] {
    if (fetch()) updateIfChanged();
    // Rearmed even when nothing moved, since without a repaint paintEvent would not do it. A
    // hidden meter lets the cycle end, and its next paint starts it again.
    if (isVisible()) scheduleFetch();
  });
  setMouseTracking(true);
}

QAudioMeters::~QAudioMeters() { clearCache(); }

// Mode 0 is peak, other values are loudness. The mode is only stored here: the colours of m_bar
// follow at the next rebuild().
void QAudioMeters::setMeterMode(int mode)
{
  m_meterMode = mode;
  setUS(mode == 2);
}

// Answers false and leaves the levels alone when code and window are both unchanged. Otherwise
// levels and holds start from zero, while the loudness statistics are kept.
bool QAudioMeters::setLoudnessMode(int, int code, int window)
{
  if (code == m_loudCode && window == m_loudWindow) return false;
  m_loudCode = code;
  m_loudWindow = window;
  for (int i = 0; i < kMaxChannels; ++i) m_levels[i] = m_holds[i] = 0;
  rebuild();
  update();
  return true;
}

// The array parameter is really a pointer, so the caller must supply kLoudnessMeters entries.
// Entry i is the number of channels that meter i covers.
void QAudioMeters::setLoudnessChannels(const int counts[kLoudnessMeters])
{
  for (int i = 0; i < kLoudnessMeters; ++i) m_loudCounts[(size_t)i] = counts[i];
}

void QAudioMeters::updateChannelCount()
{
  const int n = g_previewEngine ? KVPreview_SourceAudioChannels(g_previewEngine, nullptr) : 0;
  // A negative count or one above kMaxChannels becomes 0, which draws no bars and stops fetching.
  // The update() below leads to a paint, which restarts the fetch cycle once there are channels.
  m_channels = (n >= 0 && n <= kMaxChannels) ? n : 0;
  update();
}

// Returns the previous opacity, so a caller can put it back afterwards.
double QAudioMeters::setOpacity(double opacity)
{
  const double old = m_opacity;
  if (opacity != m_opacity) {
    m_opacity = opacity;
    m_titleItem->setOpacity(opacity);
    update();
  }
  return old;
}

void QAudioMeters::setLabelFontSize(int points)
{
  const int dpi = screenDpi();
  m_titleItem->setPointSize((dpi == 144 || dpi == 192) ? 6 : scaleForDpi(points, true));
}

void QAudioMeters::setShowScale(bool show)
{
  if (show == m_showScale) return;
  m_showScale = show;
  rebuild();
  update();
}

// A null m_bar is the sign that nothing can be drawn: paintEvent, readingLook and columnRect all
// test for it.
void QAudioMeters::clearCache()
{
  m_overlay.reset();
  m_bar.reset();
}

// The holds are left standing; they drop to these zeros at a later tick of the hold timer.
void QAudioMeters::clearLevels()
{
  for (int& v : m_levels) v = 0;
}

int QAudioMeters::barLevel(int c) const { return c >= 0 && c < kMaxChannels ? m_levels[c] : 0; }
int QAudioMeters::holdLevel(int c) const { return c >= 0 && c < kMaxChannels ? m_holds[c] : 0; }
// In loudness mode a group's reading sits at its first channel only: for a stereo group on
// channels 0 and 1, channel 1 answers kNoLoudness.
int QAudioMeters::loudnessReading(int c) const { return c >= 0 && c < kMaxChannels ? m_loud[c] : kNoLoudness; }
QString QAudioMeters::titleText() const { return m_titleItem->text(); }
QString QAudioMeters::valueText() const { return m_valueItem->text(); }
QString QAudioMeters::maximumText() const { return m_maxItem->text(); }
QString QAudioMeters::averageText() const { return m_avgItem->text(); }

QRect QAudioMeters::columnRect(int channel) const
{
  if (!m_bar) return QRect();
  return QRect(m_barX + channel * m_bar->width(), m_barY, m_bar->width(), m_bar->height());
}

// paintEvent overwrites this for each group it reaches, so with several groups it is the last one
// drawn, the same one whose texts are showing.
int QAudioMeters::displayedGroup() const { return m_shownGroup; }

// 0 also stands for no readings yet, so it cannot be told apart from a true highest value of 0.
float QAudioMeters::getHighestLoudness() const
{
  const int g = displayedGroup();
  return g >= 0 && !m_stats[g].empty() ? (float)m_stats[g].highest() : 0.0f;
}

float QAudioMeters::getAvgLoudness() const
{
  const int g = displayedGroup();
  return g >= 0 ? (float)m_stats[g].average() : 0.0f;
}

// Clears the averages along with the maxima, for all groups and not just the displayed one.
void QAudioMeters::resetMaxLoudness()
{
  for (auto& s : m_stats) s.reset();
  update();
}

void QAudioMeters::setUS(bool status) { m_us = status; }

void QAudioMeters::resetLoudness()
{
  resetMaxLoudness();
  rebuild();
}

void QAudioMeters::resizeEvent(QResizeEvent*) { rebuild(); }

// Must run after a change of size, scale or meter mode, because the pixmaps and item positions are
// derived from them.
void QAudioMeters::rebuild()
{
  m_labelMargin = m_showScale ? 12 : 0;
  QRectF r(rect());
  r.adjust(m_labelMargin, 0, -m_labelMargin, 0);
  const QRectF frame = r.adjusted(3, 3, -3, -3);
  const QRectF area = frame.adjusted(1, 1, -1, -1);
  // Below 32 pixels the column width would come out as 0, so the pixmaps are dropped and painting
  // is skipped.
  if (width() <= 0 || height() <= 0 || area.width() < 32 || area.height() < 8) {
    clearCache();
    return;
  }

  m_overlay = std::make_unique<QPixmap>(size());
  m_overlay->fill(Qt::transparent);
  {
    QPainter p(m_overlay.get());
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.addRect(frame);
    QPainterPath inner;
    inner.addRect(area);
    p.setPen(Qt::NoPen);
    p.fillPath(ring.subtracted(inner), QColor(255, 255, 255, 200));
  }
  layoutItems(area);

  // The area is split into 32 columns. At 281 by 100 without the scale it is 273 by 92, so P is 8,
  // H is 92 and the first bar starts at x 8. With the scale the width is 249 and P is 7.
  const int P = (int)(area.width() / 32), H = (int)area.height();
  m_bar = std::make_unique<QPixmap>(P, H);
  m_bar->fill(Qt::transparent);
  m_barX = (int)area.left() + 4;
  m_barY = (int)area.top();
  QRectF g(0, 0, P, H);
  // The top 4 rows stay transparent, and paintEvent adds the same 4 to peak rows. The 2.5 pixels
  // left free at the right separate neighbouring bars and hold the tick marks.
  g.setTop(g.top() + 4);
  g.setRight(g.right() - 2.5);
  QLinearGradient grad(g.bottomLeft(), g.topLeft());
  if (m_meterMode == 0) {
    grad.setColorAt(0, QColor(0, 255, 0));
    grad.setColorAt(0.5, QColor(255, 255, 0));
    grad.setColorAt(1, QColor(255, 0, 0));
  } else {
    grad.setColorAt(0, QColor(65, 105, 225));
    grad.setColorAt(0.4, QColor(102, 204, 0));
    grad.setColorAt(0.6, QColor(255, 255, 102));
    grad.setColorAt(0.9, QColor(255, 128, 0));
    grad.setColorAt(1, QColor(204, 0, 0));
  }
  QPainter p(m_bar.get());
  p.fillRect(g, grad);
}

void QAudioMeters::layoutItems(const QRectF& area)
{
  const int L = (int)area.left(), T = (int)area.top(), W = (int)area.width();
  if (isCompact(this)) {
    m_titleItem->setGeometry(L, T + 3, W, 14);
    // In the compact layout the three texts share one row: each is as wide as the area and
    // centred, so shifting by 75 puts their centres 75 pixels apart.
    m_valueItem->setGeometry(L - 75, T + 12, W, 22);
    m_maxItem->setGeometry(L, T + 12, W, 22);
    m_avgItem->setGeometry(L + 75, T + 12, W, 22);
    m_resetButton->setGeometry(290, T + 75, 35, 13);
  } else {
    m_titleItem->setGeometry(L, T + 8, W, 14);
    m_valueItem->setGeometry(L, T + 50, W, 32);
    m_maxItem->setGeometry(L, T + 89, W, 28);
    m_avgItem->setGeometry(L, T + 119, W, 28);
    m_resetButton->setGeometry(290, T + 160, 60, 25);
  }
  m_resetButton->setStyleSheet(QStringLiteral(
      "QPushButton { font: Times New Roman; background-color: gray; border-style: inset; border-width: 2px; "
      "border-color: black}"));
}

// Answers false when there is no engine or no channel. Each call in loudness mode also adds a
// sample to the statistics, so extra calls weigh on the averages.
bool QAudioMeters::fetch()
{
  if (!g_previewEngine || m_channels <= 0) return false;
  for (int c = 0; c + 1 < kMaxChannels + 1 && c < m_channels; c += 2) {
    int32_t pa = 0, la = 0, pb = 0, lb = 0;
    // The engine reports channels in pairs: channels 4 and 5 are pair 2. A pair that fails keeps
    // its previous levels. With an odd count the last pair also fills one channel beyond it, which
    // is not drawn.
    if (KVPreview_AudioLevels(g_previewEngine, c / 2, &pa, &la, &pb, &lb) != 0) continue;
    m_levels[c] = la;
    m_holds[c] = std::max(m_holds[c], pa);
    if (c + 1 < kMaxChannels) {
      m_levels[c + 1] = lb;
      m_holds[c + 1] = std::max(m_holds[c + 1], pb);
    }
  }
  if (m_meterMode != 0) {
    // Cleared first, so that a channel that no longer starts a group does not keep an old reading.
    for (int& v : m_loud) v = kNoLoudness;
    // One reading per loudness group, asked at the group's number and kept
    // at its first channel; the statistics take each reading once.
    for (const LoudnessGroup& g : loudnessGroups(m_loudCounts, m_channels)) {
      int32_t v = kNoLoudness;
      if (KVPreview_AudioLoudness(g_previewEngine, g.index, &v) != 0) v = kNoLoudness;
      m_loud[g.first] = v;
      // Readings are in hundredths: -2310 enters the statistics as -23.1. The "none yet" value is
      // kept out, as it would spoil both maximum and average.
      if (isReading(v)) m_stats[g.index].add(v / 100.0);
    }
  }
  return true;
}

void QAudioMeters::setAudioPeakRms()
{
  if (fetch()) updateIfChanged();
}

// The readings as they would appear: pixel rows for peaks, hundredths for loudness. Anything new
// that paintEvent draws from the readings must be added here, or its changes will not cause a
// repaint.
std::vector<int> QAudioMeters::readingLook() const
{
  std::vector<int> look;
  if (!m_bar) return look;
  const int H = m_bar->height(), n = std::min(m_channels, kMaxChannels);
  look.reserve(size_t(2 * std::max(n, 0) + 2 * kLoudnessMeters));
  if (m_meterMode == 0) {
    for (int k = 0; k < n; ++k) {
      look.push_back(peakRow(m_levels[k], H));
      look.push_back(m_holds[k] ? peakRow(m_holds[k], H) : -1);
    }
    return look;
  }
  // Loudness: the readings and the statistics as their texts show them.
  for (int k = 0; k < n; ++k) look.push_back(m_loud[k]);
  for (const LoudnessStats& st : m_stats) {
    // INT32_MIN marks empty statistics, so a first reading of 0 still counts as a change.
    look.push_back(st.empty() ? INT32_MIN : int(lround(st.highest() * 100)));
    look.push_back(int(lround(st.average() * 100)));
  }
  return look;
}

void QAudioMeters::updateIfChanged()
{
  // m_drawnLook is set by paintEvent alone, so the comparison is with what was last painted, not
  // with the previous fetch.
  if (readingLook() != m_drawnLook) update();
}

void QAudioMeters::scheduleFetch()
{
  // A running timer is left alone, so frequent repaints cannot keep pushing the next fetch back.
  if (!g_previewEngine || m_channels <= 0 || m_frameTimer->isActive()) return;
  const QScreen* s = screen();
  const double hz = s && s->refreshRate() > 1.0 ? s->refreshRate() : 60.0;
  // Truncated to whole milliseconds: 60 Hz gives 16 and 144 Hz gives 6. The minimum of 1 covers
  // rates above 1000 Hz.
  m_frameTimer->start(std::max(1, (int)(1000.0 / hz)));
}

void QAudioMeters::updateAudioPeakMax()
{
  if (!g_previewEngine) return;
  const int state = KVPreview_CurState(g_previewEngine);
  // With hold-max on, the marks stay put in engine states 0 and 1; in other states they still
  // fall.
  if ((state == 0 || state == 1) && s_holdMax) return;
  bool changed = false;
  for (int i = 0; i < kMaxChannels; ++i)
    if (m_holds[i] > m_levels[i]) {
      // The mark drops straight to the current level rather than sliding down.
      m_holds[i] = m_levels[i];
      changed = true;
    }
  if (changed) updateIfChanged();
}

void QAudioMeters::paintEvent(QPaintEvent*)
{
  m_drawnLook = readingLook();
  QPainter p(this);
  p.setOpacity(m_opacity);
  if (!m_bar) return;
  const int H = m_bar->height(), P = m_bar->width();
  const bool peak = m_meterMode == 0;

  if (m_showScale && m_overlay) {
    p.setPen(QPen(Qt::white, 1));
    QFont f = p.font();
    f.setPointSize(6);
    p.setFont(f);
    const std::vector<ScaleMark> marks = peak ? peakMarks(H) : loudnessMarks(m_loudCode, H);
    for (const ScaleMark& m : marks) {
      const int y = m_barY + m.row;
      if (m.line) fillLine(p, 16, y, width() - 16, y, Qt::white);
      const QRect box(m.right ? width() - 16 : 0, y - 6, 12, 12);
      p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, m.text);
    }
  }
  m_valueItem->setVisible(!peak);
  m_maxItem->setVisible(!peak);
  m_avgItem->setVisible(!peak);
  m_resetButton->hide();

  if (m_overlay) p.drawPixmap(0, 0, *m_overlay);

  p.setPen(Qt::white);
  p.setBrush(Qt::NoBrush);
  const QRect inner = rect().adjusted(3, 3, -3, -3);
  const int bottom = inner.bottom();
  fillLine(p, m_barX, bottom, m_barX, bottom - (int)(0.6 * H), Qt::white);
  for (int i = 0; i < 32; ++i) {
    // Each tick stands in the last pixel column of its channel, in the gap beside the bar. With H
    // at 92, every eighth tick is 55 pixels tall, the ones midway between are 27 and the rest 13.
    const int x = m_barX - 1 + P * (i + 1);
    const double part = (i % 8 == 7) ? 0.6 : (i % 8 == 3) ? 0.3 : 0.15;
    fillLine(p, x, bottom, x, bottom - (int)(part * H), Qt::white);
  }

  // Built from the same arguments as in fetch(), so each group's first channel is where its
  // reading was stored.
  const std::vector<LoudnessGroup> groups = peak ? std::vector<LoudnessGroup>() : loudnessGroups(m_loudCounts, m_channels);
  size_t nextGroup = 0;
  if (!peak) {
    m_titleItem->setValueText(loudnessTitle(m_loudCode, m_us));
    const bool compact = isCompact(this);
    m_valueItem->setPointSize(compact ? 20 : 30);
    m_maxItem->setPointSize(compact ? 11 : 20);
    m_avgItem->setPointSize(compact ? 11 : 20);
  } else {
    m_titleItem->setValueText(QStringLiteral("Peak"));
  }
  for (int k = 0; k < m_channels && k < kMaxChannels; ++k) {
    const int x = m_barX + k * P;
    // top at H means no bar and holdRow at -1 means no mark; both stand unless a reading replaces
    // them.
    int top = H, holdRow = -1;
    if (peak) {
      top = peakRow(m_levels[k], H) + 4;
      holdRow = m_holds[k] ? peakRow(m_holds[k], H) + 4 : -1;
    } else {
      // Groups are taken in order as k rises, so they must be sorted by first channel. All groups
      // write to the same three text items, and the last one wins, even when it has no reading and
      // blanks them.
      if (nextGroup < groups.size() && groups[nextGroup].first == k) {
        const LoudnessGroup& g = groups[nextGroup++];
        m_shownGroup = g.index;
        const int v = m_loud[k];
        if (isReading(v)) {
          const LoudnessStats& s = m_stats[g.index];
          m_valueItem->setValueText(hundredths(v / 100.0));
          m_maxItem->setValueText(tr("Max: %1").arg(hundredths(s.highest())));
          m_avgItem->setValueText(tr("Avg: %1").arg(hundredths(s.average())));
          int t = 0;
          if (loudnessBarTop(v / 100.0, m_loudCode, H, &t)) top = holdRow = t;
        } else {
          m_valueItem->setValueText(QString());
          m_maxItem->setValueText(QString());
          m_avgItem->setValueText(QString());
        }
      }
      // Leaves out channels that do not start a group, and groups without a reading or a bar
      // position.
      if (holdRow < 0) continue;
    }
    if (top > 0 && top < H)
      p.drawPixmap(QRect(x, m_barY + top, P, H - top), *m_bar, QRect(0, top, P, H - top));
    // In loudness mode the mark lies on the bar's top edge, and m_holds only decides whether it is
    // drawn.
    if (m_holds[k] != 0 && holdRow >= 0 && holdRow < H) {
      fillLine(p, x, m_barY + holdRow, x + P - 3, m_barY + holdRow, QColor(0, 255, 0));
    }
  }
  kvDrawDim(&p, rect());
  scheduleFetch();
}

void QAudioMeters::enterEvent(QEvent*) { update(); }
void QAudioMeters::leaveEvent(QEvent*) { update(); }

void QAudioMeters::mousePressEvent(QMouseEvent* e)
{
  if (e->button() == Qt::LeftButton) m_pressed = true;
}

void QAudioMeters::mouseReleaseEvent(QMouseEvent* e)
{
  // A click needs the left button pressed and released inside the meter. Releasing any button
  // clears m_pressed, so letting go of another one in between cancels it.
  if (e->button() == Qt::LeftButton && m_pressed && rect().contains(e->pos())) emit clicked();
  m_pressed = false;
}
