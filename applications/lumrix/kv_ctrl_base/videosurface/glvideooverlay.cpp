// The surface's overlays: the scopes' source region in GL lines, and with
// the frame's painter the tips shown while nothing is open, the frame
// statistics with the timecode, the no-signal text and the user's markers.
#include <GL/gl.h>

#include <QPainter>
#include <QSettings>
#include <QTimer>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/framedataview/framedataarea.h"
#include "kv_ctrl_base/videosurface/glvideo.h"
#include "kvpreview.h"
#include "mediacmd.h"

namespace {

// The list holds at most this many markers; trimMarkers deletes from the front, so adding a 24th
// drops the oldest.
constexpr int kMaxMarkers = 23;

// The order matters beyond display: nextTip stores the index in the settings as last_tip, so
// moving entries changes which tip a stored index means. The texts are read as Latin-1.
const char* const kTips[GLVideo::kTips] = {
    "Press F10 to toggle the application menu",
    "Scroll the mouse wheel to zoom in and out",
    "Left click and move the mouse to move the image",
    "Click the right button to reset the image to fill the application",
    "Click the center button to reset the image to its actual size",
    "lumrix supports a full set of keyboard commands.  Visit www.corvane.com for more information",
    "There are configuration files for the Contour Shuttle Pro available at www.corvane.com",
    "Files can be added to lumrix by dragging them from a file explorer and dropping them on lumrix",
    "Clicking on the main time code allows you to type a time code and press return to seek there",
    "Pressing <CTRL>-C will copy the current time code to the system clipboard",
    "Pressing F will set lumrix to full screen",
    "Going full screen (F) and unlocking the transport (<CTRL>-L) will show only the image",
    "Double Click the video display to toggle full screen and hide the controls",
    "To enable/disable the timecode overlay in full screen press the 'T' key",
    "lumrix supports the J-K-L keys for basic transport control",
    "The MODE button sets the playback to normal, loop or palindrome",
    "Clicking the CC button will select different closed caption sources, or disable closed caption overlay",
    "The <SPACE BAR> will switch between pause and play",
    "Tips can be deactivated by right clicking on the control area and selecting the menu item \"Show Tips\"",
};

// Only the family and the remaining attributes come from base. Weight and slant are forced off, so
// a bold or italic widget font does not carry over into the overlays.
QFont sized(const QFont& base, int points)
{
  QFont f(base);
  f.setBold(false);
  f.setItalic(false);
  f.setStyleHint(QFont::System, QFont::PreferDefault);
  f.setPointSize(points);
  return f;
}

}  // namespace

// An index outside the table gives a null string, which draws nothing.
QString GLVideo::tipText(int index)
{
  // Inside the member a plain kTips is the class's count; the leading :: reaches the table of the
  // same name in this file.
  return index >= 0 && index < kTips ? QString::fromLatin1(::kTips[index]) : QString();
}

// Takes ownership: the marker must come from new and be added once, as trimming, removing and
// clearing each delete it. A null pointer is ignored.
void GLVideo::addMarker(GLMarker* marker)
{
  if (!marker) return;
  m_markers.append(marker);
  trimMarkers();
  redraw();
}

void GLVideo::trimMarkers()
{
  while (m_markers.size() > kMaxMarkers) delete m_markers.takeFirst();
}

void GLVideo::removeLastMarker()
{
  // New markers are appended, so the last entry is the newest. On an empty list only the redraw
  // happens.
  if (!m_markers.isEmpty()) delete m_markers.takeLast();
  redraw();
}

void GLVideo::clearMarkers()
{
  // qDeleteAll frees the objects but leaves their pointers in the list, so the list has to be
  // emptied before anything paints from it.
  qDeleteAll(m_markers);
  m_markers.clear();
  redraw();
}

// Steps to the next tip, from the last back to 0, stores it and starts the cross-fade that fadeTip
// carries on. Nothing moves while the engine is open or tips are off.
void GLVideo::nextTip()
{
  if (isEngineOpen() || !m_showTips) return;
  m_tipIndex = m_tipIndex + 1 >= kTips ? 0 : m_tipIndex + 1;
  QSettings(QStringLiteral("Corvane"), QStringLiteral("lumrix")).setValue("last_tip", m_tipIndex);
  m_tipFadeStep = 0;
  QTimer::singleShot(33, this, &GLVideo::fadeTip);
}

// Each call advances one step and books the next one 33 ms later. Steps 1 to 19 count as fading;
// the 20th ends the chain after about 660 ms, and its redraw shows the new tip at full strength.
void GLVideo::fadeTip()
{
  ++m_tipFadeStep;
  m_tipFading = m_tipFadeStep < 20;
  if (m_tipFading) QTimer::singleShot(33, this, &GLVideo::fadeTip);
  redraw();
}

void GLVideo::fadeVolume()
{
  // The first tick may come from a different interval; from then on the fade runs at 30 ms a step.
  if (m_volumeTimer->interval() != 30) m_volumeTimer->setInterval(30);
  if (m_volumeOpacity > 0) {
    // 0.05f is slightly above 0.05, so from 1.0 the 20th step lands just below zero instead of
    // leaving a tiny rest. The next tick then stops the timer.
    m_volumeOpacity -= double(0.05f);
    redraw();
  } else {
    m_volumeTimer->stop();
  }
}

void GLVideo::formatFrameStats()
{
  m_statsText = QString::asprintf("GL=%.2f fps\nframe=%d ms\ndraw=%d ms", m_fps.fps(), m_fps.frameTime(), m_fps.drawTime());
}

// Asks the engine for the scopes' source region, maps it from picture to window coordinates, keeps
// the result in m_regionRect and draws it.
void GLVideo::drawRegionMarker()
{
  // Cleared first, so that every early return below leaves an empty rectangle and not the previous
  // frame's.
  m_regionRect = QRect();
  if (m_bufferWidth <= 0 || m_bufferHeight <= 0 || m_windowWidth <= 0 || m_windowHeight <= 0) return;
  MEDIACMD c;
  initMediaCmd(&c, 14);
  c.item = 64008;
  c.flags = 0x10560;
  if (!g_previewEngine) return;
  // The answer code tells nothing here (every board answers); the fields
  // stay -1 when no scope engine answered.
  KVPreview_SetMode(g_previewEngine, &c);
  // The masks are unsigned; the cast turns an unanswered 0xFFFFFFFF into -1, which the range test
  // rejects.
  const int left = int32_t(c.videoMask), right = int32_t(c.audioMask), first = c.start, end = c.end;
  // A region the engine did not answer, or one outside the picture, is not drawn.
  if (first < 0 || end <= first || left < 0 || right <= left || end > m_bufferHeight * 2 || right > m_bufferWidth * 2)
    return;
  // With no active region only a single line is still marked, such as first 100 and end 101.
  if (!m_activeRegion && end - 1 != first) return;
  const double vw = width(), vh = height();
  const double bw = m_bufferWidth, bh = m_bufferHeight;
  // The picture as placed in the window (letterboxed or pillarboxed).
  const double sx0 = bw / vw, sy0 = bh / vh;
  // The axis with the larger ratio fills the window. For 1920x1080 in 1000x1000 the ratios are
  // 1.92 and 1.08, so the picture is 1000 wide and 562.5 high, with offY 218.75.
  const double picW = sx0 > sy0 ? vw : bw / sy0, picH = sx0 > sy0 ? bh / sx0 : vh;
  const double sx = picW / bw, sy = picH / bh;
  const double offX = (vw - picW) / 2, offY = (vh - picH) / 2;
  auto lineY = [&](int y) { return int(vh - (offY + y * sy)); };
  auto sampleX = [&](int x) { return int(offX + x * sx); };
  const int x0 = sampleX(left), x1 = sampleX(right);
  const int y0 = lineY(first), y1 = lineY(end);
  // Rows counted from the bottom (Y up), as drawMarkerRect takes them; the
  // height is negative, the end line lying below the first.
  const QRect up(x0, y0, x1 - x0, y1 - y0);
  // Flips back to the widget's top-left origin, so the stored rectangle, unlike the drawn one, has
  // its top above its bottom.
  m_regionRect = QRect(QPoint(x0, int(vh) - y0), QPoint(x1, int(vh) - y1));
  drawMarkerRect(up, QColor(250, 200, 0, 128));
}

// The frame-data panel's area, outlined beside the scopes' source region
// when its Show Area is ticked.
void GLVideo::drawFrameDataArea()
{
  m_frameDataRect = QRect();
  // A local copy, so the checks and the arithmetic below use the same values.
  const FrameDataArea a = frameDataArea;
  if (!a.show || a.width <= 0 || a.height <= 0 || a.x < 0 || a.y < 0) return;
  if (m_bufferWidth <= 0 || m_bufferHeight <= 0 || m_windowWidth <= 0 || m_windowHeight <= 0) return;
  if (a.x >= m_bufferWidth || a.y >= m_bufferHeight) return;
  const double vw = width(), vh = height();
  const double bw = m_bufferWidth, bh = m_bufferHeight;
  const double sx0 = bw / vw, sy0 = bh / vh;
  const double picW = sx0 > sy0 ? vw : bw / sy0, picH = sx0 > sy0 ? bh / sx0 : vh;
  const double sx = picW / bw, sy = picH / bh;
  const double offX = (vw - picW) / 2, offY = (vh - picH) / 2;
  // The area is cut at the picture's edge: x 1800 with width 300 in a 1920 wide picture ends at
  // 1920.
  const int right = a.x + a.width < m_bufferWidth ? a.x + a.width : m_bufferWidth;
  const int bottom = a.y + a.height < m_bufferHeight ? a.y + a.height : m_bufferHeight;
  const int x0 = int(offX + a.x * sx), x1 = int(offX + right * sx);
  const int y0 = int(vh - (offY + a.y * sy)), y1 = int(vh - (offY + bottom * sy));
  m_frameDataRect = QRect(QPoint(x0, int(vh) - y0), QPoint(x1, int(vh) - y1));
  drawMarkerRect(QRect(x0, y0, x1 - x0, y1 - y0), QColor(0, 255, 0, 255));
}

// Sets the painter's font and pen as it goes and does not restore them; a caller drawing
// afterwards must set its own.
void GLVideo::drawOverlayTexts(QPainter* p)
{
  const QFont overlayFont = sized(font(), 36), tipFont = sized(font(), 16), signalFont = sized(font(), 18);
  // The height of a timecode line, kept free at the bottom so that the tip and the no-signal text
  // sit above it.
  const int tcHeight = QFontMetrics(overlayFont).boundingRect("88:88:88;88").height();
  if (m_showTips && !isEngineOpen()) {
    const QRect r(0, 0, width(), height() - tcHeight);
    p->setFont(tipFont);
    if (m_tipFading && m_tipFadeStep < 20) {
      // The new tip gains what the old one loses: at step 5 they have alpha 50 and 150, and the
      // sum stays 200, the strength of a resting tip.
      const int a = int(200.0f * float(m_tipFadeStep) / 20.0f);
      p->setPen(QColor(255, 255, 255, a));
      p->drawText(r, Qt::AlignHCenter | Qt::AlignBottom, tipText(m_tipIndex));
      p->setPen(QColor(255, 255, 255, 200 - a));
      // The outgoing tip is the one before, with the same wrap as nextTip: index 0 follows the
      // last entry.
      p->drawText(r, Qt::AlignHCenter | Qt::AlignBottom, tipText(m_tipIndex == 0 ? kTips - 1 : m_tipIndex - 1));
    } else {
      p->setPen(QColor(255, 255, 255, 200));
      p->drawText(r, Qt::AlignHCenter | Qt::AlignBottom, tipText(m_tipIndex));
    }
  }
  if (s_showFrameRate) {
    formatFrameStats();
    p->setPen(QColor(255, 255, 255, 255));
    p->setFont(overlayFont);
    p->drawText(QRect(10, 0, width(), height()), Qt::AlignHCenter | Qt::AlignTop, m_statsText);
    const int tcX = (width() - QFontMetrics(overlayFont).boundingRect("00:00:00;00").width()) / 2;
    p->drawText(QRect(tcX, tcHeight, width(), height()), Qt::AlignHCenter | Qt::AlignBottom, m_timecodeText);
  }
  if (isEngineOpen() && m_textures[0] != kNoTexture && m_showTimecode && m_fullScreen) {
    p->setPen(QColor(255, 255, 255, 200));
    p->setFont(overlayFont);
    const int tcX = (width() - QFontMetrics(overlayFont).boundingRect("00:00:00;00").width()) / 2;
    p->drawText(QRect(tcX, tcHeight, 300, 50), Qt::AlignCenter, m_timecodeText);
  }
  // s_forceText shows the text even with a signal present; an empty text is skipped either way.
  if ((m_noSignal || s_forceText) && !m_signalText.isEmpty()) {
    p->setFont(signalFont);
    p->setPen(Qt::white);
    p->drawText(QRect(0, 0, width(), height() - tcHeight), Qt::AlignHCenter | Qt::AlignBottom, m_signalText);
  }
}

// Paints the markers oldest first, so newer ones lie on top. The font is put back at the end, but
// pen, brush and antialiasing stay changed.
void GLVideo::drawUserMarkers(QPainter* p)
{
  if (m_markers.isEmpty()) return;
  p->setRenderHint(QPainter::Antialiasing, true);
  QFont f = p->font();
  const int was = f.pointSize();
  f.setPointSize(was + 4);
  p->setFont(f);
  p->setBrush(Qt::NoBrush);
  // Measured with the enlarged font already set, since plus() uses half of this box to centre the
  // sign on its point.
  const QRect m = p->fontMetrics().boundingRect("+");
  auto plus = [&](QPoint at) { p->drawText(at.x() - m.width() / 2, at.y() + m.height() / 2, "+"); };
  for (const GLMarker* g : m_markers) {
    // An end of (0, 0) stands for "no end": such a marker is a single plus at its start, whatever
    // its kind.
    if (g->end != QPoint(0, 0)) {
      const QPoint p1 = g->start + QPoint(0, m.height() / 4), p2 = g->end + QPoint(0, m.height() / 4);
      // Kind 1 is a line with a plus at both ends, 2 a rectangle and 3 an ellipse; another kind
      // with an end draws nothing.
      if (g->kind == 1) {
        p->setPen(QColor(255, 255, 255, 127));
        p->drawLine(p1, p2);
        p->setPen(Qt::white);
        plus(g->start);
        plus(g->end);
      } else {
        p->setPen(QPen(QBrush(QColor(255, 255, 255, 127)), 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const QRect box(p1.x(), p1.y(), p2.x() - p1.x(), p2.y() - p1.y());
        if (g->kind == 2) p->drawRect(box);
        if (g->kind == 3) p->drawEllipse(box);
      }
    } else {
      p->setPen(Qt::white);
      plus(g->start);
    }
  }
  f.setPointSize(was);
  p->setFont(f);
}
