// The entries a folder shows as tiles: its listing with the side files
// hidden and each picture run once, classified; and what a tile's
// media-info object holds for one entry (names, label, the files a card or
// run spans). GUI thread; no widgets.
#pragma once

#include <vector>

#include <QFileInfo>
#include <QFileInfoList>
#include <QString>

#include "mediatypes.h"

class QMetaData;

namespace browser {

struct FolderEntry {
  QFileInfo info;
  long kind = scanNone;
  detectDirType folderKind = dkvFileDir;
  bool sequence = false;  // one picture standing for its numbered run
};

struct FolderListing {
  QString path;                  // the folder shown: a P2 card's clip folder for its root
  detectDirType dirType = dkvFileDir;
  QFileInfoList listing;         // every entry, ".." included when the folder has one
  std::vector<FolderEntry> entries;
};

// Lists and classifies a folder, folders first, then by name ignoring case.
FolderListing listFolder(const QString& folder);
// The listing as the change watch compares it: no "." and no "..".
QFileInfoList watchedEntries(const QString& folder);
// The run a picture belongs to ("frame_" for frame_0001.tif), empty when
// it belongs to none.
QString sequenceBase(const QString& path);

// Fills a tile's media-info object for an entry (path, scan type, folder
// kind, name, label, file list and current file). True when the entry is
// a folder of clips or pictures (a card or a run); for a file, whether its
// suffix is a picture or media one.
bool describeEntry(QMetaData* meta, const FolderEntry& entry);

} // namespace browser
