// The browser's wiring of opener and scanner around a folder's tiles, as
// the browser window makes it: the folder's entries become media-info
// objects (one per row), media tiles ask the opener, the opener's mfLoaded
// (direct, on its thread) has the GUI thread decide who takes the handle
// (blocking queued), a tile that loaded its information asks the scanner
// for its own picture, and pictures come back blocking queued.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPixmap>

#include "folderentries.h"
#include "hostitems.h"
#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mediaopener.h"
#include "mediascanner.h"
#include "mediatypes.h"

namespace browsertest {

class Rig : public QObject {
public:
  Rig()
  {
    QObject::connect(&opener, &QMediaOpener::mfLoaded, this,
                     [this](void** pMF, int row, int, QString path) { return offered(pMF, row, path); },
                     Qt::DirectConnection);
    QObject::connect(&scanner, qOverload<QString, QString, int, int, QImage>(&QMediaScanner::imageReady), this,
                     [this](QString, QString preview, int row, int, QImage image) {
                       pictures[row] = image.copy();
                       previews[row] = preview;
                       ++pictureCount[row];
                       return true;
                     },
                     Qt::BlockingQueuedConnection);
    opener.getReady();
    scanner.getReady();
  }
  ~Rig() override
  {
    stopWatching();
    stopThreads();
  }

  // Shows a folder: the tiles of its entries, each asking for what it needs.
  void show(const QString& folder)
  {
    stopWatching();
    {
      browser::AbortBracket abort;
      opener.setPath(folder);
      scanner.setPath(folder);
    }
    listing = browser::listFolder(folder);
    for (const browser::FolderEntry& e : listing.entries) {
      auto* meta = new QMetaData;
      browser::describeEntry(meta, e);
      const int row = (int)metas.size();
      metas.push_back(meta);
      QObject::connect(meta, &QMetaData::requestPreview, this, [this, row] {
        if (row < (int)metas.size() && metas[row]) scanner.previewCancel(row, 0, -1, 128, metas[row]);
      });
      switch (e.kind) {
      case scanMedia:
      case scanSequenceFolder:
      case scanSequenceImage:
      case scanMediaFolder:
        opener.openRequest(row, 0, meta);
        break;
      case scanImageFile:
        scanner.previewRequest(row, 0, 0, 100, meta);
        break;
      default:
        break;
      }
    }
  }

  // The tiles go only after the abort bracket and a scanner clear.
  void stopWatching()
  {
    {
      browser::AbortBracket abort;
      opener.clear();
      scanner.clear();
    }
    for (QMetaData* m : metas) {
      if (!m) continue;
      m->clearThumbnails();
      delete m;
    }
    metas.clear();
    pictures.clear();
    previews.clear();
    pictureCount.clear();
  }

  void stopThreads()
  {
    QObject::disconnect(&scanner, nullptr, this, nullptr);
    QObject::disconnect(&opener, nullptr, this, nullptr);
    scanner.end();
    opener.end();
  }

  int rowOf(const QString& name) const
  {
    for (size_t i = 0; i < metas.size(); ++i)
      if (metas[i] && metas[i]->fileName() == name) return (int)i;
    return -1;
  }

  bool wasOffered(const QString& path)
  {
    std::lock_guard<std::mutex> l(offeredLock);
    return offeredPaths.count(path) != 0;
  }

  QMediaOpener opener;
  QMediaScanner scanner;
  browser::FolderListing listing;
  std::vector<QMetaData*> metas;
  std::map<int, QImage> pictures;
  std::map<int, QString> previews;
  std::map<int, int> pictureCount;
  std::mutex offeredLock;
  std::set<QString> offeredPaths;

private:
  // Opener thread: the GUI thread decides before this returns.
  bool offered(void** pMF, int row, const QString& path)
  {
    {
      std::lock_guard<std::mutex> l(offeredLock);
      offeredPaths.insert(path);
    }
    bool taken = false;
    QMetaObject::invokeMethod(
        this,
        [&] {
          if (!*pMF || row < 0 || row >= (int)metas.size() || !metas[row]) return;
          QMetaData* m = metas[row];
          const int type = m->scanType();
          const QString want =
              (type == scanMediaFolder || type == scanSequenceFolder) ? m->currentFile() : m->absoluteFilePath();
          if (!browser::samePath(want, path)) return;
          MFHANDLE h = static_cast<MFHANDLE>(*pMF);
          *pMF = nullptr;
          taken = m->setHandle(h);
        },
        Qt::BlockingQueuedConnection);
    return taken;
  }
};

} // namespace browsertest
