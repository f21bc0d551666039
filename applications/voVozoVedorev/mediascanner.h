// The pictures of the browser's tiles, made on one background thread per
// browser: a picture file is loaded; a media file shows its picon, and
// without one the first frame that is not black is found and written as
// its picon (never inside a camera card or an unwritable folder: the tile
// then gets the decoded frame); a hover position gets its frame decoded.
//
// A request holds its own reference on the tile's media (mfAddRef) and a
// guarded pointer to the tile's media-info object that only the GUI thread
// follows, so a tile may go while its request is queued or in hand.
// imageReady is meant for a blocking queued connection: the scanner waits
// until the GUI thread has taken the picture (receivers copy it: it may lie
// over a buffer freed after the call). clear and end process events while
// they wait.
#pragma once

#include <atomic>

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include "clipcore.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"

struct QScanRequest {
  QString path;      // the file to picture
  QString itemPath;  // the tile's own file or folder
  QPointer<QMetaData> item;
  MFHANDLE handle = nullptr;  // this request's own reference, or none yet
  int width = 0, height = 0, length = 0;
  int videoChannels = 0;
  int scanType = -1;
  long pos = 0;
  long max = 0;
  int row = 0, col = 0;

  ~QScanRequest();
  // Takes a reference on the item's media when it has one and this request
  // has none (GUI thread).
  void takeHandleOf(QMetaData* meta);
};

class QMediaScanner : public QThread {
  Q_OBJECT
public:
  explicit QMediaScanner(QObject* parent = nullptr);
  ~QMediaScanner() override;

  void getReady();
  bool setPath(const QString& folder);
  void previewRequest(int row, int col, long pos, long max, QMetaData* item);
  void previewCancel(int row, int col, long pos, long max, QMetaData* item);
  void clear();
  void end();
  int requestCount();
  // Requests finished since the start (a picture posted or none to give).
  int handledCount() const { return m_handled; }

  // The frame a position stands for: pos of max over length frames (a max
  // of 0 asks for the tile's own picture, frame 0). pos may become a
  // percentage, as the request keeps it.
  static uint32_t frameFor(uint32_t length, long* pos, long max);

signals:
  bool imageReady(QString path, QString preview, int row, int col, QImage image);
  bool imageReady(QString path, QString preview, int row, int col, const uchar* data, int cx, int cy);
  void selectedImageReady(QImage image);

protected:
  void run() override;

private:
  enum Outcome { Done, PutBack };
  Outcome process(QScanRequest* r);
  void post(const QScanRequest* r, const QString& preview, const QImage& image);
  bool isStale(const QScanRequest* r) const;
  // Decodes `frame` and hands the picture to `use` while its buffer lives.
  template <class F>
  bool withFrame(QScanRequest* r, uint32_t frame, F&& use);
  // The first frame that is not black, or the last one tried.
  uint32_t firstBrightFrame(QScanRequest* r);
  bool mayWritePicon(const QScanRequest* r, const QString& picon);
  // Whether the card of `kind` at `root` has clips in `dir` or below it.
  static bool cardReaches(const QString& root, int kind, const QString& dir);
  // The request in hand is no longer wanted: host calls are not started.
  bool givingUp() const;
  void setFlag(std::atomic<bool>& flag, bool value);
  void dropAll();

  QMutex m_mutex;
  QWaitCondition m_wake;
  QList<QScanRequest*> m_requests;
  QString m_folder;
  mutable QMutex m_folderLock;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_clearRequested{false};
  std::atomic<bool> m_clearAck{false};
  std::atomic<int> m_handled{0};
  // Folders found on no camera card (scanner thread only; forgotten on a
  // clear, so a folder shown again is looked at again).
  QHash<QString, bool> m_cardFree;
};
