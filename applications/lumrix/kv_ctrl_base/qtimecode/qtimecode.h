// Timecode poller: watches one channel of the legacy engine and reports
// changes of its timecode as signals; a poller without a channel (-1) never
// polls and only formats frame counts as timecode text in the open preview
// engine's timecode type. QTimecodeThread is its clock: a worker that wakes
// it about every 75 ms.
#ifndef LUMRIX_QTIMECODE_H
#define LUMRIX_QTIMECODE_H

#include <stdint.h>

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class QTimecodeThread : public QThread {
  Q_OBJECT
public:
  explicit QTimecodeThread(QObject* parent);
  ~QTimecodeThread() override;
  void begin();

signals:
  void timeout();

protected:
  void run() override;

private:
  std::atomic<bool> stop{false};
  QMutex stopLock;
};

class QTimecode : public QObject {
  Q_OBJECT
public:
  explicit QTimecode(int channel = -1, QObject* parent = nullptr);
  ~QTimecode() override;

  void setChannel(int channel);
  int channel() const { return watched; }
  int value(int which) const;
  QString text(int which);
  void setValue1(int v) { value1 = v; }
  void setValue2(int v) { value2 = v; }
  int tcType();
  int tcType(int) { return tcType(); }
  QString formatFrames(int, int) { return QString(); }

  // Read by tests.
  bool isPolling() const { return thread->isRunning(); }

signals:
  void changed(uint32_t value0, uint32_t value1, uint32_t value2);
  void changed(QString text);

public slots:
  void timecode();

private:
  void applyValue0(int v);

  int watched = -1;
  int value0 = -1;
  int value1 = -1;
  int value2 = -1;
  int type = 4;
  bool closing = false;
  QTimecodeThread* thread = nullptr;
};

#endif
