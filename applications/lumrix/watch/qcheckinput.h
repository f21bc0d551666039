// Whether an arriving file, numbered still run or media-package folder is
// complete: a file nobody holds open for writing (a read lease is granted;
// where leases cannot be tried, its size and time unchanged since the last
// look), a run or a package whose files have stood still for over 10 s
// (a run's files then free of writers too). Runs on its own thread or in
// the caller's; the two never at once on one check.
#pragma once

#include <stdint.h>

#include <atomic>

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include "xjqrecords.h"

class QCheckInput : public QThread {
  Q_OBJECT
public:
  enum CheckState { Readable = 0, NotReady = 1, Checking = 2 };

  explicit QCheckInput(QObject* parent = nullptr);
  ~QCheckInput() override;

  // A check on the thread, unless one runs.
  void startCheck(const QString& path);
  // A check in the calling thread, after any running one has ended.
  void checkNow(const QString& path);
  void abort();

  int state() const { return m_state.load(); }
  bool isReady() const { return state() == Readable; }
  // The length in frames of a readable input (the host's video length); 0
  // when it is not readable, has no pictures or cannot be opened.
  int duration();

  // The media items below a package folder; files lying in it directly do
  // not count.
  static int countFolderItems(const QString& folder);
  // The media files of a folder, a numbered run of stills counting once.
  static int countMediaItems(const QString& folder);
  // How long a package folder's item count, or a still run's files, must
  // stand still before it is complete: 10 s unless set, 0 sets that back.
  static void setFolderQuietMs(uint32_t ms);
  // Numbered stills whose type forms one clip.
  static bool isFrameSequenceType(const QString& path);
  // The items among a folder's file names (full paths): each file, but a
  // numbered run of stills once, where its first name is listed, as its
  // run name.
  static QStringList itemsOf(const QString& folder, const QStringList& names);
  // A run name: the folder, the names' text before the number, "%0Nd" (N
  // the digits; "%d" for one) and the extension, any other '%' written
  // "%%" (the numbered-name form FFmpeg's image reader and the host open
  // as one clip). True for such a name that is not itself a file.
  static bool isRunName(const QString& path);
  // The files a run name stands for, in name order (the numbers of the
  // form's width, or wider without a leading zero); empty for a name that
  // is no run name.
  static QStringList runFiles(const QString& name);

protected:
  void run() override;

private:
  void check();
  void checkRun(const QString& name);
  void reset(const QString& path);

  QMutex m_lock; // one check at a time on this record
  QByteArray m_path;
  int m_video = 0, m_audio = 0, m_info = 0;
  XJQVIDEO m_vid{};
  std::atomic<int> m_state{NotReady};
  int m_itemCount = 0;
  uint32_t m_lastChange = 0;
  // The last size and time seen, for files where no lease can be tried.
  qint64 m_lastSize = -1;
  qint64 m_lastTime = -1;
  // A still run's file count, bytes and newest time at the last look.
  qint64 m_runFiles = -1, m_runBytes = -1, m_runNewest = -1;
};
