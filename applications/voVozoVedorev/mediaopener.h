// Background opens of the media the browser's tiles show: one short-lived
// thread per file (QOpenRequest), at most two inside the host's open at
// once process-wide, and one thread per browser (QMediaOpener) that offers
// each finished open through mfLoaded. Handles nobody takes are closed here.
//
// mfLoaded is meant for a direct connection: its receiver runs on the
// opener thread and decides on *pMF before it returns. A receiver that
// hands the decision to the GUI thread with a blocking queued call may do
// so: every GUI-side wait here processes events meanwhile.
#pragma once

#include <atomic>

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include "clipcore.h"

class QMetaData;

class QOpenRequest : public QThread {
  Q_OBJECT
public:
  QOpenRequest(const QString& path, int row, int col, QObject* parent = nullptr);
  ~QOpenRequest() override;

  void cancel();
  // Cancels, waits for the thread a little and closes a held handle. A
  // thread that does not end is logged and left running.
  void closing();
  bool isOpening() const { return m_opening; }
  bool isOpened() const { return m_opened; }
  bool isFailed() const { return m_failed; }
  bool isCancelled() const { return m_cancel; }
  int row() const { return m_row; }
  int col() const { return m_col; }
  QString path() const { return m_path; }
  MFHANDLE* handleField() { return &m_handle; }

  // Requests inside their open phase now, and the most there ever were.
  static int inFlight();
  static int mostInFlight();
  static void resetMostInFlight();

signals:
  void removeRequest(QOpenRequest* request);

protected:
  void run() override;

private:
  bool enterOpenPhase();
  void leaveOpenPhase();
  void setFlag(std::atomic<bool>& flag, bool value);

  QString m_path;
  int m_row;
  int m_col;
  MFHANDLE m_handle = nullptr;
  QMutex m_mutex;
  QMutex m_closeLock;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_opened{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_opening{false};
  // Set as run() returns, after its last touch of the request: Qt's own
  // hand-over at a thread's end is out of the thread checker's sight, this
  // orders the thread's work before whoever frees the request.
  std::atomic<bool> m_ended{false};
};

class QMediaOpener : public QThread {
  Q_OBJECT
public:
  explicit QMediaOpener(QObject* parent = nullptr);
  ~QMediaOpener() override;

  void getReady();
  void openRequest(int row, int col, QMetaData* item);
  bool setPath(const QString& folder);
  void clear();
  void end();
  void closing();
  int requestCount();
  // While held, the loop hands on no request and lets none go: as a busy
  // machine leaves them between a clear and the loop's next turn (tests).
  void holdLoop(bool held) { m_held = held; }

signals:
  // The receiver takes the handle by copying *pMF and setting it to null.
  bool mfLoaded(void** pMF, int row, int col, QString path);

public slots:
  void removeRequest(QOpenRequest* request);

protected:
  void run() override;

private:
  void setFlag(std::atomic<bool>& flag, bool value);
  // Deletes a request whose thread has ended; one still running is kept to
  // be deleted once it ends.
  void dispose(QOpenRequest* r);
  bool sameFolder(const QOpenRequest* r) const;
  // Waits up to `ms` for the thread, processing GUI events meanwhile when
  // called on the GUI thread.
  bool waitFor(QThread* t, int ms);

  QMutex m_mutex;
  QList<QOpenRequest*> m_requests;
  QList<QOpenRequest*> m_orphans;  // closed, thread still running
  QString m_folder;
  mutable QMutex m_folderLock;
  std::atomic<bool> m_pause{false};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_inHand{false};  // the loop holds a request outside the list
  std::atomic<int> m_clears{0};       // a request in hand during a clear is not kept
  int m_clearing = 0;                 // clears waiting on their copies (under m_mutex)
};
