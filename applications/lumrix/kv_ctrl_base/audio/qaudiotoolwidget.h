// The "Audio Meters" tool panel: an audio panel in its own window, with a
// waveform strip kept hidden over the same area.
#pragma once

#include <memory>

#include <QWidget>

#include "kv_ctrl_base/toolwidget/qtoolwidget.h"

// A tool window that holds the audio panel and a hidden waveform strip as children of the same
// size. The strip owns its two pixmaps and paints from them.
class QAudioWidget;
class QPixmap;

class QAudioWaveForm : public QWidget {
  Q_OBJECT
public:
  explicit QAudioWaveForm(QWidget* parent);
  ~QAudioWaveForm() override;

  void clearCache();
  void clearOverlay();
  int channelCount() const { return m_channels; }
  const QPixmap* background() const { return m_background.get(); }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  // Set from the engine during a resize; it decides between one centre axis and a pair of axes.
  int m_channels = 1;
  // Both layers are null before the first resize with a real size and again after clearCache(), so
  // background() may return null.
  std::unique_ptr<QPixmap> m_background;
  std::unique_ptr<QPixmap> m_overlay;
};

class QAudioToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QAudioToolWidget(const QString& title, int number, QWidget* owner);
  ~QAudioToolWidget() override;

  void refreshSource();
  void closing() override;

  QAudioWidget* audioWidget() const { return m_audio; }
  QAudioWaveForm* waveForm() const { return m_wave; }

public slots:
  void onShowRmsEbu();
  void onShowWaveForm();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QAudioWidget* m_audio = nullptr;
  QAudioWaveForm* m_wave = nullptr;
};
