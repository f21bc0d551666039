/*
 * Draws translucent windows over the video and feeds them with text or a level. A caller pushes a
 * frame or a level in; the overlay stores it, and painting reads only that stored state. Each
 * overlay's paint first wipes its window through the shared base class, then adds its own content.
 * The fading bars share one timer for both the hold and the fade, and subclasses supply only the
 * words and their colour.
 */
#include "kv_ctrl_base/videooverlay/glvideooverlay.h"

#include <string.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPen>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvpreview.h"

QRecentWidget::QRecentWidget(QWidget* parent) : QWidget(parent) {}
QRecentWidget::~QRecentWidget() = default;

void QRecentWidget::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 255));
}

QGLOverlayWindow::QGLOverlayWindow() : QFrame(nullptr)
{
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen);
  // Needed for the alpha 0 pixels of clearBackground to let the video show through.
  setAttribute(Qt::WA_TranslucentBackground, true);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setAutoFillBackground(false);
  setStyleSheet("background:transparent;");
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(false);
}

QGLOverlayWindow::~QGLOverlayWindow() = default;

void QGLOverlayWindow::keyPressEvent(QKeyEvent* event)
{
  // invokeMethod returns false when the target has no matching onKeyEvent, which selects the
  // fallback below. The direct connection runs the slot before this returns, while the event is
  // still alive.
  if (!event || !isVisible() || !m_keyTarget) return;
  // The main window's key slot takes the overlay as the sender; any other
  // target gets the key as its own event.
  if (!QMetaObject::invokeMethod(m_keyTarget, "onKeyEvent", Qt::DirectConnection, Q_ARG(QObject*, this),
                                 Q_ARG(QEvent*, event))) {
    // sendEvent takes no ownership, so a stack copy is enough; whether the target accepts it is
    // not passed back to the original event.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QCoreApplication::sendEvent(m_keyTarget, &copy);
  }
}

void QGLOverlayWindow::clearBackground(QPainter& painter)
{
  // Source mode overwrites the old pixels. With the default SourceOver, a fill of alpha 0 would
  // change nothing and earlier drawings would remain.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), QColor(128, 128, 128, 0));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

namespace {
const char kNoTimecode[] = "88:88:88:88";
}

QGLOverlay::QGLOverlay()
{
  m_labelFont = font();
  m_labelFont.setBold(false);
  m_labelFont.setItalic(false);
  m_labelFont.setPointSize(scaleForDpi(36, true));
  m_labelFont.setStyleHint(QFont::System, QFont::PreferDefault);
  m_label = new QLabel(this);
  m_label->setAlignment(Qt::AlignCenter);
  QString css;
  appendStyleColor(css, "color", QColor(255, 255, 255, 128));
  appendStyleColor(css, "background-color", QColor(0, 0, 0, 0));
  m_label->setStyleSheet(css);
  m_label->setFont(m_labelFont);
  m_label->setText(kNoTimecode);
}

QGLOverlay::~QGLOverlay() = default;

void QGLOverlay::setTimecodeSource(int source)
{
  const int s = (source == 1 || source == 2) ? source : 4;
  if (s != m_source) m_haveAnswer = false; // the next answer is shown whatever it is
  m_source = s;
}

void QGLOverlay::setTimecodeFrame(int frame)
{
  // Returning here also leaves m_frame as it was, so timecodeFrame() reports the last frame
  // accepted while visible.
  if (!g_previewEngine || !isVisible()) return;
  m_frame = frame;
  // The engine writes the text of the timecode source asked for (at most
  // its own 60 characters); the frame number is not a source.
  char text[60];
  memset(text, 0, sizeof text);
  const int r = KVPreview_CurTC(g_previewEngine, m_source, text);
  text[sizeof text - 1] = 0;
  // The label is touched only when the engine's answer changes; -1 counts as an answer too and
  // brings back the placeholder.
  if (m_haveAnswer && r == m_lastAnswer) return;
  m_haveAnswer = true;
  m_lastAnswer = r;
  m_label->setText(r == -1 ? QString(kNoTimecode) : QString::fromLatin1(text));
}

QString QGLOverlay::text() const { return m_label->text(); }

void QGLOverlay::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  clearBackground(p);
}

void QGLOverlay::resizeEvent(QResizeEvent* event)
{
  QFrame::resizeEvent(event);
  m_label->setGeometry(rect());
}

QGLFadingBar::QGLFadingBar()
{
  m_fadeTimer = new QTimer(this);
  // A placeholder interval: showLevel sets its own before it starts the timer.
  m_fadeTimer->setInterval(50);
  connect(m_fadeTimer, SIGNAL(timeout()), this, SLOT(fadeout()));
}

QGLFadingBar::~QGLFadingBar() = default;

bool QGLFadingBar::isFading() const { return m_fadeTimer->isActive(); }
int QGLFadingBar::fadeInterval() const { return m_fadeTimer->interval(); }

void QGLFadingBar::showLevel(int level)
{
  // Stopped first so that no tick of an earlier fade lowers the opacity while events are processed
  // below. The hold is counted from the start at the end.
  m_fadeTimer->stop();
  m_fadeTimer->setInterval(750);
  m_level = level;
  m_opacity = 1.0;
  repaint();
  QCoreApplication::processEvents();
  m_fadeTimer->start();
}

void QGLFadingBar::fadeout()
{
  // The first tick ends the 750 ms hold. The check matters because setting the interval of a
  // running timer restarts it.
  if (m_fadeTimer->interval() != 30) m_fadeTimer->setInterval(30);
  if (m_opacity > 0) {
    // 0.05f is slightly above 0.05, so the twentieth step from 1.0 lands just below 0 and is
    // clamped. That is about 750 + 19 * 30 = 1320 ms after the timer starts.
    m_opacity -= double(0.05f);
    if (m_opacity < 0) m_opacity = 0;
    repaint();
  }
  // Faded out: nothing more to draw until the next level.
  if (m_opacity <= 0) m_fadeTimer->stop();
}

void QGLFadingBar::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  clearBackground(p);
  // Set after the clearing, so the wipe stays complete while outline, fill and words fade
  // together.
  p.setOpacity(m_opacity);
  QRect bar = rect();
  bar.setLeft((width() - 200) / 2);
  bar.setWidth(200);
  // Copied before the bar shrinks to its fill, so the words keep their place at every level.
  QRect textRect = bar;
  p.setPen(QPen(QBrush(Qt::white, Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRect(bar);
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(Qt::white, Qt::SolidPattern));
  // Leaves 196 pixels inside the outline: level 65535 gives f = 0.5 and a fill of 98.
  bar.adjust(2, 2, -2, -2);
  const double f = (m_level > 0 ? m_level : 0) / 131070.0;
  // Only the fill is capped at full width; barText receives f uncapped.
  bar.setWidth(int(bar.width() * (f < 1.0 ? f : 1.0)));
  p.drawRect(bar);
  QFont larger = p.font();
  larger.setPointSize(larger.pointSize() + 4);
  p.setFont(larger);
  p.setPen(textColor());
  p.setBrush(Qt::NoBrush);
  // Puts the words 8 pixels right of the 200 pixel bar.
  textRect.translate(208, 0);
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, barText(f));
}

QGLVolumeDisplay::QGLVolumeDisplay() = default;
QGLVolumeDisplay::~QGLVolumeDisplay() = default;
// Half a bar reads 100 % and a full one 200 %; fractions are cut off, so level 1000 reads 1 %.
QString QGLVolumeDisplay::barText(double f) const { return QString::asprintf("%i %%", int(f * 200)); }
QColor QGLVolumeDisplay::textColor() const { return Qt::white; }

QGLOverlayFrame::QGLOverlayFrame() = default;
QGLOverlayFrame::~QGLOverlayFrame() = default;
QString QGLOverlayFrame::barText(double) const { return QStringLiteral("Can you see this?"); }
QColor QGLOverlayFrame::textColor() const { return Qt::red; }
