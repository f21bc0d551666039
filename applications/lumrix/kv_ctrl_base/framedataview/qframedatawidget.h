// The frame-data panel: start pixel and line, hex or decimal, the sample
// grid under its column header, the pixel mosaic beside it. A 100 ms timer
// asks the engine for 32 lines of 32 samples (item 64012): on every tick
// while it stands still, at most once an interval while it plays.
#pragma once

#include <stdint.h>

#include <memory>

#include <QPoint>
#include <QWidget>

#include "mediacmd.h"

class QCheckBox;
class QGlassButton;
class QLabel;
class QLineSelectEdit;
class QRadioButton;
class QScrollArea;
class QTimer;
class QFrameDataHeader;
class QFrameDataView;
class QFramePixelViewer;
class QFrameAncView;

class QFrameDataWidget : public QWidget {
  Q_OBJECT
public:
  explicit QFrameDataWidget(QWidget* parent = nullptr);
  ~QFrameDataWidget() override;

  void setFrameSize(int width, int height);
  void refreshData(bool force);
  void setActive(bool on);
  void setInterval(int ms);
  void shutdown();
  bool isActive() const { return m_active; }
  bool hasEditFocus() const;
  void setStartLine(int line);
  void reissueStartPixel();
  void resetStartLineRange();
  bool stepStartLine(bool up, Qt::KeyboardModifiers modifiers);

  // The pacing clock (ms, monotonic); null restores the default.
  static void setClock(int (*clock)());

  // Parts for hosts and tests.
  QFrameDataView* grid() const { return m_grid; }
  QFrameDataHeader* columnHeader() const { return m_header; }
  QFramePixelViewer* pixelViewer() const { return m_viewer; }
  QLineSelectEdit* startPixelEdit() const { return m_pixelEdit; }
  QLineSelectEdit* startLineEdit() const { return m_lineEdit; }
  QCheckBox* showAreaBox() const { return m_showArea; }
  QCheckBox* showAncBox() const { return m_showAnc; }
  QGlassButton* freezeButton() const { return m_freeze; }
  int samplesPerPixel() const { return m_spp; }
  int requestsSent() const { return m_sent; }
  // The answer of the last request that carried samples.
  int lastFormat() const { return m_format; }
  int lastFirstPixel() const { return m_firstPixel; }
  int lastBytes() const { return m_bytes; }
  const unsigned short* samples() const { return m_samples.get(); }
  // The request block as last sent (null after shutdown).
  const MEDIACMD* request() const { return reinterpret_cast<const MEDIACMD*>(m_request.get()); }
  QFrameAncView* ancView() const { return m_ancView; }
  QGlassButton* resetButton() const { return m_reset; }
  QScrollArea* scrollArea() const { return m_scroll; }

signals:
  void dataLineChanged(int line);
  void frameSize(long width, long height);

public slots:
  void validateInput();
  void updateData();
  void onStartPixelChanged();
  void onStartPixelChanged(int pos);
  void onStartLineChanged();
  void onStartLineChanged(int pos);
  void onBoxSelectChanged(bool value);
  void onBlockData();
  void onShowHex();
  void onShowDec();
  void onFreeze();
  void onAncReset();
  void onAudioLineChanged(int pos);
  void onAudioPixelChanged(QPoint pt);

protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

private:
  void applyStyles();
  void layoutControls();
  void setLineRange(int minimum, int maximum);
  int m_lineMin = 0, m_lineMax = 1047;

  int m_startPixel = 0, m_startLine = 0;
  int m_lines = 32;
  int m_interval = 100;
  int m_lastRefresh = 0;
  // The engine asked to show its still picture again, and when.
  static constexpr int kRefreshRetryMs = 1000;
  bool m_refreshAsked = false;
  int m_refreshAskedAt = 0;
  int m_width = 1920, m_height = 1080;
  int m_spp = 2;
  bool m_hex = true, m_frozen = false, m_active = false, m_anc = false, m_shut = false;
  int m_dim = 0;
  int m_pointSize = 8;
  int m_sent = 0;
  int m_format = -1, m_firstPixel = 0, m_bytes = 0;
  std::unique_ptr<uint8_t[]> m_request;
  std::unique_ptr<unsigned short[]> m_samples;

  QLabel* m_pixelLabel = nullptr;
  QLabel* m_lineLabel = nullptr;
  QLineSelectEdit* m_pixelEdit = nullptr;
  QLineSelectEdit* m_lineEdit = nullptr;
  QRadioButton* m_hexButton = nullptr;
  QRadioButton* m_decButton = nullptr;
  QCheckBox* m_showArea = nullptr;
  QGlassButton* m_freeze = nullptr;
  QGlassButton* m_reset = nullptr;
  QCheckBox* m_showAnc = nullptr;
  QFrameDataHeader* m_header = nullptr;
  QScrollArea* m_scroll = nullptr;
  QFrameDataView* m_grid = nullptr;
  QFrameAncView* m_ancView = nullptr;
  QFramePixelViewer* m_viewer = nullptr;
  QTimer* m_timer = nullptr;
};
