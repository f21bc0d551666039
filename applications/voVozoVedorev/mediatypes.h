// What a folder entry is for the media browser (its scan type, and for
// folders the media host's classification), the side files that live beside
// a media file, a camera card's video folder, whether a file is complete,
// and byte counts for display. The program exports these functions by
// their plain names.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

// The media host's folder classification (dkvCheckDir).
enum detectDirType {
  dkvFileDir = 0,
  dkvAVCHD = 1,
  dkvBDMV = 2,
  dkvXAVCS = 3,
  dkvP2Atom = 4,
  dkvP2OP1b = 5,
  dkvXDCam = 6,
  dkvHDV = 7,
  dkvC500 = 8,
  dkvCanonXF = 9,
  dkvGVJpeg2000 = 10,
  dkvCodex = 11,
  dkvGemini = 12,
  dkvGF = 13,
  dkvArriRaw = 14,
  dkvRed = 15,
  dkvHasSequences = 16,
};

// Scan types of browser entries; 1 is the parent-folder entry, which only
// the folder view gives.
enum {
  scanNone = 0,
  scanParent = 1,
  scanFolder = 2,
  scanMediaFolder = 3,
  scanImageFile = 4,
  scanSequenceImage = 5,
  scanSequenceFolder = 6,
  scanMedia = 7,
};

// The scan type of an entry; for folders and pictures *dirType (when not
// null) receives the classification of the folder looked at.
long mediaScanType(const QFileInfo& info, detectDirType* dirType);
long mediaScanType(const QString& path, detectDirType* dirType);
// True when the file is complete: its size through an open descriptor
// equals the size the file system reports for the name, no other process
// holds a write lock on it and nobody has it open for writing.
bool isReady(const QString& path);
// "<folder>/<complete base name>.rtin" and ".khdr".
QString rtinFile(const QString& path);
QString khdrFile(const QString& path);
// The picture that stands for a media file: a P2 clip's card icon when the
// card has one, else "<folder>/<complete base name>.picon.jpg". Empty for
// a path too long for the file system (it is refused, not cut).
QString piconFile(const QString& path);
// The folder that holds a camera card's clips: CONTENTS/VIDEO/ of a P2 Atom
// card, CONTENTS/AVCLIP/ of a P2 OP1b card (the names as the card spells
// them), the folder itself for other kinds.
QString videoFolder(const QString& folder, detectDirType type);
// "0", "N B" below 512 bytes, else the largest unit whose rounded count is
// not 0: "2 KB", "1 MB", "1 GB", "3 TB".
QString formatSize(quint64 bytes);

namespace browser {

// Paths name the same entry: compared as the file system does (with case),
// after "." and ".." steps and doubled or trailing separators are folded.
bool samePath(const QString& a, const QString& b);
// Suffix tests of the two lists, ignoring case.
bool isPictureSuffix(const QString& suffix);
bool isMediaSuffix(const QString& suffix);
const QStringList& pictureSuffixes();
const QStringList& mediaSuffixes();
// A file written beside media (thumbnail, analysis database, XML
// description): tested on the file's own name, never on its folders, and
// never true for a folder.
bool isSideFile(const QFileInfo& info);
// The label of a folder kind (a camera-card layout); empty for the kinds
// that have none.
QString folderKindLabel(int kind);
// dkvCheckDir of a folder (0 for anything the host does not classify).
detectDirType checkDir(const QString& folder);

} // namespace browser
