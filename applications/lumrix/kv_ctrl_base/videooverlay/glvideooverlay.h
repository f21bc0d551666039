// Small widgets around the main video surface: the black band the video
// container keeps hidden over the picture, and three frameless, transparent
// windows that float over the video: a timecode label and two fading level
// bars. The overlays pass key presses on to a key target (the main window),
// so the application's shortcuts keep working while one has the keyboard.
#pragma once

#include <QFont>
#include <QFrame>
#include <QWidget>

class QLabel;
class QTimer;

// A plain black panel.
class QRecentWidget : public QWidget {
  Q_OBJECT
public:
  explicit QRecentWidget(QWidget* parent);
  ~QRecentWidget() override;

protected:
  void paintEvent(QPaintEvent* event) override;
};

// Common set-up of the floating overlays: frameless, on top, transparent for
// the mouse, never activated; keys go to the key target while shown.
class QGLOverlayWindow : public QFrame {
  Q_OBJECT
public:
  QGLOverlayWindow();
  ~QGLOverlayWindow() override;
  void setKeyTarget(QObject* target) { m_keyTarget = target; }
  QObject* keyTarget() const { return m_keyTarget; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The transparent grey every overlay paints first.
  void clearBackground(class QPainter& painter);

private:
  QObject* m_keyTarget = nullptr;
};

// The timecode of the engine's current picture in a large label.
class QGLOverlay : public QGLOverlayWindow {
  Q_OBJECT
public:
  QGLOverlay();
  ~QGLOverlay() override;

  // Which of the engine's timecodes the label shows: 1 or 2 (the source's
  // timecode tracks) or 4 (the frame counter); anything else is 4.
  void setTimecodeSource(int source);
  int timecodeSource() const { return m_source; }
  // Shows the timecode of the picture at frame (the engine's current one)
  // from the chosen source; nothing without an engine or while hidden.
  void setTimecodeFrame(int frame);
  int timecodeFrame() const { return m_frame; }
  QString text() const;
  QLabel* label() const { return m_label; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  bool m_haveAnswer = false;
  int m_lastAnswer = 0;
  int m_frame = 0;
  int m_source = 4;
  QFont m_labelFont;
  QLabel* m_label = nullptr;
};

// A level bar shown at full opacity that holds for 750 ms and then fades
// by 0.05 every 30 ms; the fade timer stops once the bar is invisible.
class QGLFadingBar : public QGLOverlayWindow {
  Q_OBJECT
public:
  QGLFadingBar();
  ~QGLFadingBar() override;

  // 131070 fills the bar; 65535 fills half of it.
  void showLevel(int level);
  int level() const { return m_level; }
  double opacity() const { return m_opacity; }
  bool isFading() const;
  int fadeInterval() const;

public slots:
  void fadeout();

protected:
  void paintEvent(QPaintEvent* event) override;
  // The words beside the bar, for a fill fraction f.
  virtual QString barText(double f) const = 0;
  virtual QColor textColor() const = 0;

private:
  int m_level = 65535;
  double m_opacity = 1.0;
  QTimer* m_fadeTimer = nullptr;
};

// The volume bar: the level in percent beside it.
class QGLVolumeDisplay : public QGLFadingBar {
  Q_OBJECT
public:
  QGLVolumeDisplay();
  ~QGLVolumeDisplay() override;

protected:
  QString barText(double f) const override;
  QColor textColor() const override;
};

// The test bar: "Can you see this?" in red beside it.
class QGLOverlayFrame : public QGLFadingBar {
  Q_OBJECT
public:
  QGLOverlayFrame();
  ~QGLOverlayFrame() override;

protected:
  QString barText(double f) const override;
  QColor textColor() const override;
};
