/*
 * Lists a folder for the browser and fills the media-info object of a single entry. listFolder()
 * asks for the folder's kind, moves to the clip folder where there is one, then classifies each
 * entry, drops side files and folds each picture run into its first picture. describeEntry() takes
 * one such entry and, for a card or a sequence folder, opens a host listing to collect the files
 * behind it.
 */
#include "folderentries.h"

#include <limits.h>

#include <QDebug>
#include <QDir>
#include <QSet>

#include "kv_ctrl_base/mediapreview/qmetadata.h"
#include "mftools.h"

namespace browser {

namespace {

// Links are left out, and hidden entries too, since QDir lists those only when asked.
constexpr QDir::Filters kListed = QDir::Dirs | QDir::Files | QDir::NoSymLinks;
constexpr QDir::SortFlags kOrder = QDir::Name | QDir::DirsFirst | QDir::IgnoreCase;

// A folder listing of the host, closed on every way out.
class HostListing {
public:
  // An empty path, or one with no room for its terminating zero in PATH_MAX, is not opened. The
  // object then counts 0 files and returns empty names, so callers need no check.
  HostListing(const QString& folder, detectDirType kind)
  {
    const QByteArray utf8 = folder.toUtf8();
    if (!utf8.isEmpty() && utf8.size() < PATH_MAX) m_dir = dkvOpenDir(utf8.constData(), '/', (uint32_t)kind, 0);
  }
  ~HostListing()
  {
    if (m_dir) dkvCloseDir(m_dir);
  }
  HostListing(const HostListing&) = delete;
  HostListing& operator=(const HostListing&) = delete;
  int count() const { return m_dir ? (int)dkvGetTotalFiles(m_dir) : 0; }
  QString file(int index) const
  {
    QByteArray out(PATH_MAX, '\0');
    if (!m_dir || dkvGetFilePath(m_dir, (uint32_t)index, out.data(), (uint32_t)out.size()) != 0) return QString();
    return QString::fromUtf8(out.constData());
  }

private:
  DKVHANDLE m_dir = nullptr;
};

} // namespace

// Paths too long for the host's buffer count as belonging to no run.
QString sequenceBase(const QString& path)
{
  const QByteArray utf8 = path.toUtf8();
  if (utf8.isEmpty() || utf8.size() >= PATH_MAX) return QString();
  QByteArray out(PATH_MAX, '\0');
  if (!dkvGetBaseName(utf8.constData(), out.data(), (uint32_t)out.size())) return QString();
  return QString::fromUtf8(out.constData());
}

QFileInfoList watchedEntries(const QString& folder)
{
  return QDir(folder).entryInfoList(kListed | QDir::NoDotAndDotDot, kOrder);
}

FolderListing listFolder(const QString& folder)
{
  FolderListing out;
  out.path = folder;
  out.dirType = checkDir(folder);
  if (out.dirType == dkvHasSequences) {
    qDebug() << folder << "contains sequences";
  } else if (out.dirType != dkvFileDir) {
    qDebug() << folder << "is a media folder of kind" << (int)out.dirType;
    // From here on out.path may differ from the folder asked for, and the listing below is that of
    // the clip folder.
    out.path = videoFolder(folder, out.dirType);
  }
  out.listing = QDir(out.path).entryInfoList(kListed | QDir::NoDot, kOrder);
  // Runs already shown, by their base name and suffix (frame_ .tif and
  // frame_ .png are two runs).
  QSet<QString> runs;
  for (const QFileInfo& fi : out.listing) {
    FolderEntry e;
    e.info = fi;
    if (fi.fileName() == QLatin1String("..")) {
      e.kind = scanParent;
      out.entries.push_back(e);
      continue;
    }
    e.kind = mediaScanType(fi, &e.folderKind);
    // A sequence folder stays even when its name would count as a side file.
    if (e.kind != scanSequenceFolder && isSideFile(fi)) continue;
    if (!fi.isDir() && isPictureSuffix(fi.suffix())) {
      const QString base = sequenceBase(fi.absoluteFilePath());
      const bool inRun = !base.isEmpty() && dkvCheckSequence(fi.absoluteFilePath().toUtf8().constData()) != 0;
      // Classified as part of a sequence but without a base name: shown as a single picture.
      if (e.kind == scanSequenceImage && base.isEmpty()) e.kind = scanImageFile;
      if (inRun) {
        const QString key = base + QLatin1Char('.') + fi.suffix().toLower();
        // The listing is sorted by name, so the run's first picture is kept: with frame_0001.tif
        // and frame_0002.tif the second finds the key "frame_.tif" and is skipped.
        if (runs.contains(key)) continue;
        runs.insert(key);
        e.kind = scanSequenceImage;
        e.sequence = true;
      }
    }
    out.entries.push_back(e);
  }
  return out;
}

// The track count carries the folder kind here, and the result for a folder is read back from it
// at the end. A null meta gives false.
bool describeEntry(QMetaData* meta, const FolderEntry& entry)
{
  if (!meta) return false;
  const QFileInfo& fi = entry.info;
  const QString path = fi.absoluteFilePath();
  meta->setPath(path);
  meta->setScanType((int)entry.kind);
  meta->setTrackCount((int)entry.folderKind);
  meta->setFileInfo(fi);
  QString name = fi.fileName();
  if (entry.sequence) {
    const QString base = sequenceBase(path);
    // A run shows as "frame_[*]" in place of its first file's name.
    if (!base.isEmpty()) name = base + QStringLiteral("[*]");
  }
  meta->setName(name);
  meta->setFileCount(1);
  if (entry.kind == scanMediaFolder) {
    meta->setLabel(folderKindLabel((int)entry.folderKind));
    HostListing list(path, entry.folderKind);
    const int count = list.count();
    // The host's own count, which includes files that the loop below skips as missing.
    meta->setFileCount(count);
    for (int i = 0; i < count; ++i) {
      const QString file = list.file(i);
      if (file.isEmpty() || !QFileInfo::exists(file)) continue;
      meta->addFile(file);
      if (i == 0) meta->setCurrentFile(file);
    }
  } else if (entry.kind == scanSequenceFolder) {
    meta->setLabel(QStringLiteral("Sequence"));
    HostListing list(path, entry.folderKind);
    int added = 0;
    for (int i = 0; i < list.count(); ++i) {
      const QString file = list.file(i);
      const QFileInfo f(file);
      if (file.isEmpty() || !f.exists() || !(isPictureSuffix(f.suffix()) || isMediaSuffix(f.suffix()))) continue;
      meta->addFile(file);
      if (added++ == 0) meta->setCurrentFile(file);
    }
    // Here only the files accepted above are counted, unlike for a media folder.
    meta->setFileCount(added);
  } else {
    // Clears the folder kind set above, so a plain folder returns false.
    meta->setTrackCount(0);
  }
  if (fi.isDir()) return meta->trackCount() != 0;
  return isPictureSuffix(fi.suffix()) || isMediaSuffix(fi.suffix());
}

} // namespace browser
