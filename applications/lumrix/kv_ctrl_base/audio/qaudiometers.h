// The bar meter of up to 32 audio channels of the source the preview engine
// plays: peak levels on a log scale, or programme loudness per loudness
// group on an EBU or US scale, with hold marks and loudness texts. It
// fetches its own values from the engine; a paint schedules the next fetch
// for the next display refresh.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include <QWidget>

#include "audiomodel.h"

class QPixmap;
class QPushButton;
class QStatusItem;
class QTimer;

class QAudioMeters : public QWidget {
  Q_OBJECT
public:
  explicit QAudioMeters(QWidget* parent);
  ~QAudioMeters() override;

  void setMeterMode(int mode);
  int meterMode() const { return m_meterMode; }
  // True when the code or the window changed (levels cleared, pictures
  // rebuilt); false when both were already in force.
  bool setLoudnessMode(int meterType, int code, int window);
  int loudnessMode() const { return m_loudCode; }
  int loudnessFormat() const { return m_loudFormat; }
  void setLoudnessChannels(const int counts[audiomodel::kLoudnessMeters]);
  std::array<int, audiomodel::kLoudnessMeters> loudnessChannels() const { return m_loudCounts; }
  void updateChannelCount();
  int channelCount() const { return m_channels; }
  double setOpacity(double opacity);
  double opacity() const { return m_opacity; }
  void setLabelFontSize(int points);
  void setShowScale(bool show);
  void clearCache();
  void clearLevels();

  // Process-wide: hold marks kept while stopped or paused, and the loudness
  // window (1 momentary, 2 short-term, 3 integrated) the owners send.
  static void setHoldMax(bool on);
  static bool holdMax();
  static void setLoudnessWindow(int window);
  static int loudnessWindow();

  // What the last paint drew (for the owners and tests).
  int barLevel(int channel) const;
  int holdLevel(int channel) const;
  int loudnessReading(int channel) const;  // hundredths, audiomodel::kNoLoudness when none
  QString titleText() const;
  QString valueText() const;
  QString maximumText() const;
  QString averageText() const;
  // Geometry of the columns: left of the first, width of one, top and height.
  QRect columnRect(int channel) const;
  QStatusItem* titleItem() const { return m_titleItem; }

signals:
  void clicked();

public slots:
  void setAudioPeakRms();
  void updateAudioPeakMax();
  float getHighestLoudness() const;
  float getAvgLoudness() const;
  void resetMaxLoudness();
  void setUS(bool status);
  bool getLoudnessMode() const { return m_us; }
  void resetLoudness();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void rebuild();
  void layoutItems(const QRectF& area);
  bool fetch();
  void scheduleFetch();
  // What a paint draws of the readings; a reading that changes none of it
  // repaints nothing.
  std::vector<int> readingLook() const;
  void updateIfChanged();
  int displayedGroup() const;

  QStatusItem* m_titleItem = nullptr;
  QStatusItem* m_valueItem = nullptr;
  QStatusItem* m_maxItem = nullptr;
  QStatusItem* m_avgItem = nullptr;
  QPushButton* m_resetButton = nullptr;
  bool m_showScale = true;
  bool m_pressed = false;
  double m_opacity = 0.0;
  int m_channels = 16;
  int m_levels[audiomodel::kMaxChannels] = {};
  int m_holds[audiomodel::kMaxChannels] = {};
  int m_loud[audiomodel::kMaxChannels] = {};
  std::array<int, audiomodel::kLoudnessMeters> m_loudCounts{};
  audiomodel::LoudnessStats m_stats[audiomodel::kLoudnessMeters];
  int m_shownGroup = -1;
  int m_meterMode = 0;
  int m_loudCode = -1;
  int m_loudWindow = -1;
  std::unique_ptr<QPixmap> m_overlay;
  std::unique_ptr<QPixmap> m_bar;
  int m_barX = 0, m_barY = 0;
  int m_labelMargin = 12;
  QTimer* m_holdTimer = nullptr;
  QTimer* m_frameTimer = nullptr;
  std::vector<int> m_drawnLook;  // readingLook() of the last paint
  int m_loudFormat = 0;
  bool m_us = false;
};
