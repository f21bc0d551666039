/*
 * Paints a waveform strip from two cached layers and keeps it hidden over the audio panel that
 * fills the tool window. A resize of the strip rebuilds both layers, a black background with frame
 * and axes and a transparent overlay, and a paint copies them to the screen. The tool window gives
 * both children its full area and passes a change of source on to the audio panel.
 */
#include "qaudiotoolwidget.h"

#include <QPainter>
#include <QPixmap>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvpreview.h"
#include "qaudiowidget.h"

// ---- QAudioWaveForm ---------------------------------------------------------

QAudioWaveForm::QAudioWaveForm(QWidget* parent) : QWidget(parent) {}

QAudioWaveForm::~QAudioWaveForm() = default;

void QAudioWaveForm::clearCache()
{
  m_background.reset();
  m_overlay.reset();
}

// Puts a fresh transparent layer of the current size in place and paints at once through
// repaint(); the background is kept.
void QAudioWaveForm::clearOverlay()
{
  m_overlay = std::make_unique<QPixmap>(size());
  m_overlay->fill(Qt::transparent);
  repaint();
}

void QAudioWaveForm::resizeEvent(QResizeEvent*)
{
  clearCache();
  // An empty size leaves both layers null, and a paint then fills plain black.
  if (width() <= 0 || height() <= 0) return;
  m_overlay = std::make_unique<QPixmap>(size());
  m_overlay->fill(Qt::transparent);
  m_background = std::make_unique<QPixmap>(size());
  m_background->fill(Qt::black);
  // Without an engine the last count stays, which is 1 at first.
  if (g_previewEngine) m_channels = KVPreview_SourceAudioChannels(g_previewEngine, nullptr);
  QPainter p(m_background.get());
  p.setPen(Qt::white);
  p.setBrush(Qt::NoBrush);
  const QRect frame = rect().adjusted(4, 4, -4, -4);
  p.drawRect(frame);
  const QRect r = frame.adjusted(1, 1, -1, -1);
  // Middle row of the inner area. For a height of 100, r runs from 5 to 94, so M is 5 + 45 = 50
  // and the grey axes below fall on 25 and 75.
  const int M = r.top() + r.height() / 2;
  if (m_channels == 1) {
    p.drawText(QPoint(r.left() + 4, r.top() + 11), QStringLiteral("+"));
    p.drawText(QPoint(r.left() + 4, r.bottom() - 2), QStringLiteral("-"));
    p.setPen(QColor(100, 100, 100));
    p.drawLine(r.left(), M, r.right(), M);
  } else {
    p.drawLine(r.left(), M, r.right(), M);
    p.setPen(QColor(100, 100, 100));
    p.drawLine(r.left(), M / 2, r.right(), M / 2);
    p.drawLine(r.left(), M + M / 2, r.right(), M + M / 2);
  }
}

void QAudioWaveForm::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  if (!m_background) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  p.drawPixmap(0, 0, *m_background);
  p.setRenderHint(QPainter::Antialiasing);
  if (m_overlay) p.drawPixmap(0, 0, *m_overlay);
}

// ---- QAudioToolWidget -------------------------------------------------------

QAudioToolWidget::QAudioToolWidget(const QString& title, int, QWidget* owner) : QToolWidget(title, owner)
{
  m_audio = new QAudioWidget(this);
  m_wave = new QAudioWaveForm(this);
  m_wave->hide();
  restoreSettings(true, true);
  setMinimumSize(dpiPadding() + 268, 144);
  setMaximumSize(dpiPadding() + 800, 400);
}

QAudioToolWidget::~QAudioToolWidget() = default;

void QAudioToolWidget::resizeEvent(QResizeEvent*)
{
  m_audio->setGeometry(0, 0, width(), height());
  m_wave->setGeometry(0, 0, width(), height());
}

void QAudioToolWidget::closing()
{
  m_audio->clearMeterCache();
  QToolWidget::closing();
}

void QAudioToolWidget::refreshSource()
{
  m_audio->updatePairActions();
  m_audio->updateChannelCount();
}

void QAudioToolWidget::onShowRmsEbu() {}
void QAudioToolWidget::onShowWaveForm() {}
