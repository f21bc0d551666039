// A frameless, translucent splash window: a picture, the version text and an
// optional one-line message on a button at its bottom edge, repainted by a
// small thread that can also make it go away after a time-out. A click
// anywhere closes it.
#pragma once

#include <stdint.h>

#include <QColor>
#include <QFrame>
#include <QMutex>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QThread>

class QFontButton;

class QUpdateSplash : public QThread {
  Q_OBJECT
public:
  explicit QUpdateSplash(QObject* parent = nullptr);
  ~QUpdateSplash() override;

  // Starts the thread with this interval unless it runs already.
  void begin(uint32_t intervalMs);
  // The frame goes away this many milliseconds from now (0: never).
  void setTimeout(uint32_t ms);
  // Stops the thread and waits for it (at most 1000 ms).
  void end();

signals:
  void timeout();
  void complete();

protected:
  void run() override;

private:
  QMutex m_lock;
  // Written under m_lock by end(), read by the thread: atomics, so the
  // thread sanitizer and the compiler agree with the intent.
  QAtomicInt m_stop{0};
  QAtomicInteger<uint32_t> m_interval{100};
  QAtomicInteger<uint32_t> m_startTime{0};
  QAtomicInteger<uint32_t> m_timeout{0};
};

class QSplashFrame : public QFrame {
  Q_OBJECT
public:
  explicit QSplashFrame(const QString& picturePath);
  ~QSplashFrame() override;

  void setMessage(const QString& text, const QColor& color);
  void clearMessage();
  void showSplash(uint32_t intervalMs);
  void setTimeout(uint32_t ms);

  void setScreenPoint(const QPoint& point) { m_screenPoint = point; }
  void centerOnScreen();
  void centerOn(QWidget* widget);
  void centerOnRect(const QRect& rect);
  void restorePosition(const QString& applicationName);

  QString message() const { return m_message; }
  QFontButton* messageButton() const { return m_button; }
  QUpdateSplash* updateThread() const { return m_update; }

public slots:
  void refresh();
  void goAway();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void placeMessage();

  QFontButton* m_button = nullptr;
  QUpdateSplash* m_update = nullptr;
  QString m_picturePath;
  QPixmap m_picture;
  QString m_message;
  QColor m_messageColor;
  QPoint m_screenPoint{1, 1};
};
