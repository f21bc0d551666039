/*
 * Sorts file-system entries into scan types by asking in turn whether they are folders, pictures
 * or media, with the media host's dkvCheckDir naming the layout of a folder. Suffix lookups ignore
 * case and run over two lists built once from constant tables. Around that sit path builders for
 * side files and card folders, which look at the disk just where a P2 card may spell or place
 * things its own way, and a test for files still being written. Apart from the two lists nothing
 * is kept between calls.
 */
#include "mediatypes.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <QDir>

#include "mftools.h"

namespace {

// Suffixes in the order the browser has always listed them ("gif" twice in
// the picture list; the media list repeats some too): a picture suffix found
// in both lists classifies as a picture.
constexpr const char* kPictures[] = {"jpg", "jpeg", "bmp", "gif", "png", "svg", "ico", "mng", "tif", "tiff", "tga", "gif"};
constexpr const char* kMedia[] = {
    "avi",  "mov",  "qt",   "r3d",  "mxf",  "cin",  "dpx",  "yuv",  "raw",  "hdr",  "khdr", "y4m",  "y",    "yuv",
    "qnt",  "raw",  "yuv8", "yuv10", "yuv16", "v210", "vpb", "js",   "gen",  "omf",  "omfi", "m2ts", "mpg",  "mpeg",
    "m2t",  "m2p",  "m2v",  "mts",  "mp3",  "vob",  "ac3",  "mp3",  "mp4",  "mpv",  "dng",  "cdx",  "krw",  "tga",
    "tif",  "tiff", "ari",  "jp2",  "bmp",  "sgi",  "psd",  "vsr",  "ras",  "jpg",  "dib",  "gif",  "jpeg", "pic",
    "pict", "png",  "rla",  "rle",  "sun",  "wmv",  "cine", "gxf",  "lxf",  "ihss", "arc",  "rtv",  "rtin", "lum",
    "luma", "rmy",  "bmy",  "red",  "blu",  "grn",  "dvs",  "vc1",  "dv",   "dvhd", "diff", "flm",  "scc",  "mcc",
    "aaf",  "rmf",  "vrw",  "mkv",  "mlv"};
// The counts include the repeats, so an edit that adds or drops an entry stops the build until the
// number is changed too.
static_assert(sizeof kPictures / sizeof kPictures[0] == 12, "picture list");
static_assert(sizeof kMedia / sizeof kMedia[0] == 89, "media list");

struct KindLabel {
  int kind;
  const char* label;
};
// The numbers run past detectDirType, which ends at 16, and skip 27 and 28, for which
// folderKindLabel gives an empty string.
constexpr KindLabel kKindLabels[] = {
    {0, "File Directory"}, {1, "AVCHD"},          {2, "BluRay (AVCHD)"}, {3, "XAVC-S"},
    {4, "Panasonic P2 Atom"}, {5, "Panasonic P2 OP"}, {6, "Sony XDCam"},  {7, "Sony HDV"},
    {8, "Canon C500"},     {9, "Canon XF"},       {10, "Grass Valley"},  {11, "Codex"},
    {12, "Gemini"},        {13, "GF"},            {14, "Arri Raw"},      {15, "Red"},
    {16, "Image Sequence"}, {17, "GV K2 Server"}, {18, "DCIM"},          {19, "Sony XAVC"},
    {20, "Sony XDCam EX"}, {21, "Canon C300"},    {22, "IMF"},           {23, "DCP"},
    {24, "AS-02"},         {25, "AXS Mem Card"},  {26, "Media Dir"},     {29, "Unknown"},
};

QStringList toList(const char* const* names, size_t n)
{
  QStringList l;
  for (size_t i = 0; i < n; ++i) l << QString::fromLatin1(names[i]);
  return l;
}

// Counted in UTF-8 bytes, not characters, and strictly below PATH_MAX because that limit includes
// the terminating null.
bool fitsPath(const QString& path) { return path.toUtf8().size() < PATH_MAX; }

// A child folder of `dir` by name in any letter case (cards written on
// other systems spell their folders as they like); the name as given when
// there is none.
QString childFolder(const QString& dir, const QString& name)
{
  const QStringList subs = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& s : subs)
    if (s.compare(name, Qt::CaseInsensitive) == 0) return s;
  return name;
}

// A P2 clip's icon: the clip lies in CONTENTS/<word>/, its icon in
// CONTENTS/ICON/ with the clip's base name and a picture suffix.
QString p2Icon(const QFileInfo& clip)
{
  const QDir word(clip.absolutePath());
  QDir contents(word);
  // Unless the parent is named exactly CONTENTS, this is an ordinary folder that happens to be
  // called VIDEO or AVCLIP, and piconFile falls back to a .picon.jpg beside the clip.
  if (!contents.cdUp() || contents.dirName() != QLatin1String("CONTENTS")) return QString();
  const QDir icons(contents.absoluteFilePath(QStringLiteral("ICON")));
  if (!icons.exists()) return QString();
  const QString base = clip.completeBaseName();
  const QFileInfoList files = icons.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& f : files)
    if (browser::isPictureSuffix(f.suffix()) && f.completeBaseName().compare(base, Qt::CaseInsensitive) == 0)
      return f.absoluteFilePath();
  return QString();
}

} // namespace

namespace browser {

const QStringList& pictureSuffixes()
{
  static const QStringList l = toList(kPictures, sizeof kPictures / sizeof kPictures[0]);
  return l;
}

const QStringList& mediaSuffixes()
{
  static const QStringList l = toList(kMedia, sizeof kMedia / sizeof kMedia[0]);
  return l;
}

bool isPictureSuffix(const QString& suffix)
{
  return !suffix.isEmpty() && pictureSuffixes().contains(suffix, Qt::CaseInsensitive);
}

bool isMediaSuffix(const QString& suffix)
{
  return !suffix.isEmpty() && mediaSuffixes().contains(suffix, Qt::CaseInsensitive);
}

bool samePath(const QString& a, const QString& b)
{
  // cleanPath works on the text alone: symbolic links are not followed, and a relative path does
  // not equal its absolute form.
  if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
  return QDir::cleanPath(a) == QDir::cleanPath(b);
}

// mediaScanType does not consult this test: clip.picon.jpg is a picture to it, so a caller that
// wants side files left out must ask here as well.
bool isSideFile(const QFileInfo& info)
{
  if (info.isDir()) return false;
  const QString name = info.fileName().toLower();
  // clip.xml, clip.qc.db, clip.picon.jpg (and a bare clip.picon).
  return name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".qc.db")) ||
         name.contains(QLatin1String(".picon.")) || name.endsWith(QLatin1String(".picon"));
}

QString folderKindLabel(int kind)
{
  for (const KindLabel& k : kKindLabels)
    if (k.kind == kind) return QString::fromLatin1(k.label);
  return QString();
}

detectDirType checkDir(const QString& folder)
{
  const QByteArray utf8 = folder.toUtf8();
  if (utf8.isEmpty() || utf8.size() >= PATH_MAX) return dkvFileDir;
  const uint32_t r = dkvCheckDir(utf8.constData(), '/', 0);
  // A host result above 16 becomes a plain folder, so callers never hold a value outside
  // detectDirType.
  return r <= (uint32_t)dkvHasSequences ? (detectDirType)r : dkvFileDir;
}

} // namespace browser

long mediaScanType(const QFileInfo& info, detectDirType* dirType)
{
  if (info.isDir()) {
    const detectDirType t = browser::checkDir(info.absoluteFilePath());
    if (dirType) *dirType = t;
    if (t == dkvFileDir) return scanFolder;
    return t == dkvHasSequences ? scanSequenceFolder : scanMediaFolder;
  }
  // Pictures go first because suffixes such as jpg and tif stand in both lists. The surrounding
  // folder decides the rest: shot0001.jpg is scanSequenceImage where the folder is classed
  // dkvHasSequences, else scanImageFile.
  if (browser::isPictureSuffix(info.suffix())) {
    const detectDirType t = browser::checkDir(info.absolutePath());
    if (dirType) *dirType = t;
    return t == dkvHasSequences ? scanSequenceImage : scanImageFile;
  }
  if (browser::isMediaSuffix(info.suffix())) return scanMedia;
  return scanNone;
}

long mediaScanType(const QString& path, detectDirType* dirType) { return mediaScanType(QFileInfo(path), dirType); }

bool isReady(const QString& path)
{
  const QByteArray name = path.toUtf8();
  if (name.isEmpty() || name.size() >= PATH_MAX) return false;
  struct stat byName {};
  // Asking for a regular file before opening keeps a named pipe from blocking open() until a
  // writer turns up.
  if (stat(name.constData(), &byName) != 0 || !S_ISREG(byName.st_mode)) return false;
  const int fd = open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ready = false;
  struct stat byFd {};
  // A different inode means the name came to point at another file between the two calls; a
  // different size means the file grew or shrank meanwhile.
  if (fstat(fd, &byFd) == 0 && byFd.st_size == byName.st_size && byFd.st_ino == byName.st_ino) {
    // A writer's lock anywhere in the file: a read lock would be refused.
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;
    // The kernel refuses an open-file-description query unless l_pid is 0. On success it sets
    // l_type to F_UNLCK if nothing conflicts, else it describes the lock in the way.
    lk.l_pid = 0;
    ready = fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type == F_UNLCK;
    // Someone has it open for writing: a read lease is refused with EAGAIN.
    // Leases need the file's owner; other files keep the two tests above.
    if (ready) {
      // The lease is only a probe and is given back at once, since holding it would make the next
      // writer's open wait. Errors other than the two tested below leave ready true.
      if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
        fcntl(fd, F_SETLEASE, F_UNLCK);
      else if (errno == EAGAIN || errno == EBUSY)
        ready = false;
    }
  }
  close(fd);
  return ready;
}

QString rtinFile(const QString& path)
{
  const QFileInfo fi(path);
  return QStringLiteral("%1/%2.rtin").arg(fi.path(), fi.completeBaseName());
}

QString khdrFile(const QString& path)
{
  const QFileInfo fi(path);
  return QStringLiteral("%1/%2.khdr").arg(fi.path(), fi.completeBaseName());
}

QString piconFile(const QString& path)
{
  if (path.isEmpty() || !fitsPath(path)) return QString();
  const QFileInfo fi(path);
  const QString folder = QFileInfo(fi.absolutePath()).fileName();
  if (folder == QLatin1String("AVCLIP") || folder == QLatin1String("VIDEO")) {
    const QString icon = p2Icon(fi);
    if (!icon.isEmpty()) return icon;
  }
  const QString dir = fi.path();
  // Only the last suffix is cut: /media/a.b.mov gives /media/a.b.picon.jpg, and clip.mov and
  // clip.mxf in one folder share a picon. The longer ending can push a path that fitted over the
  // limit, hence the second length test.
  const QString picon = (dir == QLatin1String("/") ? QString() : dir) + QLatin1Char('/') + fi.completeBaseName() +
                        QStringLiteral(".picon.jpg");
  return fitsPath(picon) ? picon : QString();
}

// A P2 result ends in a slash, while other kinds return the folder untouched. Missing folders do
// not empty the result: childFolder hands back the standard name, so /card still yields
// /card/CONTENTS/VIDEO/.
QString videoFolder(const QString& folder, detectDirType type)
{
  if (type != dkvP2Atom && type != dkvP2OP1b) return folder;
  QString base = folder;
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  const QString contents = childFolder(base, QStringLiteral("CONTENTS"));
  const QString clips = childFolder(base + contents, type == dkvP2Atom ? QStringLiteral("VIDEO") : QStringLiteral("AVCLIP"));
  return base + contents + QLatin1Char('/') + clips + QLatin1Char('/');
}

QString formatSize(quint64 bytes)
{
  if (bytes == 0) return QStringLiteral("0");
  if (bytes < 512) return QStringLiteral("%1 B").arg(bytes);
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double scale = 1024.0;
  quint64 shown = 0;
  const char* unit = units[0];
  // Keeps the last unit whose rounded count is not 0: 1536 bytes is 1.5 KB and shows as 2 KB,
  // while 614400 bytes is 0.59 MB and shows as 1 MB. From 512 bytes up the KB count rounds to at
  // least 1, so shown never stays 0.
  for (const char* u : units) {
    const double v = std::round((double)bytes / scale);
    if (v > 0) {
      shown = (quint64)v;
      unit = u;
    }
    scale *= 1024.0;
  }
  return QStringLiteral("%1 %2").arg(shown).arg(QLatin1String(unit));
}
