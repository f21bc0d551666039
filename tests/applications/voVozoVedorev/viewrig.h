// The folder view inside a stand-in for the browser window: the slots the
// view connects to by signature, the opener and the scanner wired to it as
// the window wires them, and what the view reported.
#pragma once

#include <QStringList>
#include <QWidget>

#include "hostitems.h"
#include "mediafileitem.h"
#include "mediafiletable.h"
#include "mediaopener.h"
#include "mediascanner.h"

namespace browsertest {

// Runs a real folder view with a live opener and scanner behind it, so that a test can show a
// folder and then look at its tiles. Requests come in through the slots, which hand the tile's
// place and metadata on to the opener or the scanner; results come back to the view through the
// two lambdas the constructor connects. The public counters and lists record what passed by.
// stop() cuts the results off before it ends the workers, and the destructor calls it for tests
// that did not.
class ViewRig : public QWidget {
  Q_OBJECT
public:
  ViewRig()
  {
    resize(148 * 4 + 30, 600);
    view = new QMediaFileSelect(QSize(148, 148), this);
    view->setGeometry(0, 0, width(), height());
    view->setTileReleaseGuard([this] {
      browser::AbortBracket abort;
      opener.clear();
      scanner.clear();
    });
    // Runs in the thread that emits, and is finished before the emit returns, so pMF is used while
    // the emitter still waits on it.
    connect(&opener, &QMediaOpener::mfLoaded, this,
            [this](void** pMF, int row, int col, QString path) { return view->mfLoaded(pMF, row, col, path); },
            Qt::DirectConnection);
    // The emitter sleeps until this object's thread has run the lambda, so pictures changes in
    // that thread alone. A test must keep its event loop turning for pictures to arrive.
    connect(&scanner, qOverload<QString, QString, int, int, QImage>(&QMediaScanner::imageReady), this,
            [this](QString path, QString preview, int row, int col, QImage image) {
              ++pictures;
              return view->onImageReady(path, preview, row, col, image);
            },
            Qt::BlockingQueuedConnection);
    opener.getReady();
    scanner.getReady();
  }
  ~ViewRig() override { stop(); }

  void showFolder(const QString& folder)
  {
    {
      browser::AbortBracket abort;
      opener.setPath(folder);
      scanner.setPath(folder);
    }
    view->setPath(folder);
  }

  void stop()
  {
    if (stopped) return;
    stopped = true;
    view->stopWatching();
    // Cut before end(): an imageReady emitted while this thread is inside end() would wait for a
    // lambda this thread is not free to run.
    disconnect(&scanner, nullptr, this, nullptr);
    disconnect(&opener, nullptr, this, nullptr);
    scanner.end();
    opener.end();
  }

  QMediaFileItem* tileNamed(const QString& name) const
  {
    for (int r = 0; r < view->rowCount(); ++r)
      for (int c = 0; c < view->columnCount(); ++c) {
        QMediaFileItem* t = view->tileAt(r, c);
        if (t && t->isValid() && t->fileName() == name) return t;
      }
    return nullptr;
  }

  QStringList names() const
  {
    QStringList n;
    for (int r = 0; r < view->rowCount(); ++r)
      for (int c = 0; c < view->columnCount(); ++c) {
        QMediaFileItem* t = view->tileAt(r, c);
        if (t && t->isValid()) n << t->fileName();
      }
    return n;
  }

  QMediaFileSelect* view = nullptr;
  QMediaOpener opener;
  QMediaScanner scanner;
  int opens = 0;
  int pictures = 0;
  QStringList activated;
  QStringList folders;
  bool stopped = false;

public slots:
  void onOpenRequest(int row, int col, QMediaFileItem* item, bool clearScanner)
  {
    ++opens;
    if (clearScanner) scanner.clear();
    opener.openRequest(row, col, item->metaData());
  }
  void onPreviewRequest(int row, int col, long pos, long max, QMediaFileItem* item)
  {
    scanner.previewRequest(row, col, pos, max, item->metaData());
  }
  void onPreviewCancel(int row, int col, long pos, long max, QMediaFileItem* item)
  {
    scanner.previewCancel(row, col, pos, max, item->metaData());
  }
  void onSourceFolderChanged(QString path) { folders << path; }
  void onSourceFileChanged(QString path) { activated << path; }
  void onTrySourceFileChanged(QString path) { activated << path; }
  void onSourceFileSelected(QMediaFileItem*) {}
};

} // namespace browsertest
