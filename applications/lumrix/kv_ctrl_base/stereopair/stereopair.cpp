#include "stereopair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

constexpr const char* kDocumentation = "https://docs.corvane.com/formats/kv3d.html";

bool exists(const QString& path)
{
  return !path.isEmpty() && QFileInfo::exists(path);
}

// A folder text joined with a name, without the doubled separator a written
// "Dir" (which ends in "/") gets from the reader's appended "/".
QString joinPath(const QString& dir, const QString& name)
{
  return QDir::cleanPath(dir + name);
}

int32_t offsetFrom(const QString& text)
{
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  return ok ? int32_t(v) : 0;
}

} // namespace

QString stereoRedirectorPathFor(const QString& comparePath)
{
  const QFileInfo fi(comparePath);
  return QStringLiteral("%1/%2.kv3d").arg(fi.absolutePath(), fi.completeBaseName());
}

bool isStereoRedirectorPath(const QString& path)
{
  return path.endsWith(QLatin1String(".kv3d"), Qt::CaseInsensitive);
}

bool parseStereoRedirector(const QString& path, StereoRedirectorContent* out)
{
  const QString own = QFileInfo(path).absolutePath() + QLatin1Char('/');
  *out = StereoRedirectorContent();
  out->dir[0] = out->dir[1] = own;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QXmlStreamReader xml(&file);
  int section = -1; // none before the first File0 or File1
  bool pending = false;
  while (true) {
    if (!pending) xml.readNext();
    pending = false;
    if (xml.atEnd() || xml.hasError()) break;
    if (!xml.isStartElement()) continue;
    const QStringRef n = xml.name();
    if (n == QLatin1String("File1")) {
      section = 1;
      continue;
    }
    if (section < 0) {
      if (n == QLatin1String("File0")) section = 0;
      continue;
    }
    const bool isName = n == QLatin1String("Name");
    const bool isOffset = n == QLatin1String("Offset");
    const bool isDir = n == QLatin1String("Dir");
    if (!isName && !isOffset && !isDir) continue;
    // The field takes only character data right after its start tag; any
    // other token is looked at as it is (it may be a field of its own).
    xml.readNext();
    if (!xml.isCharacters()) {
      pending = true;
      continue;
    }
    const QString text = xml.text().toString();
    if (isName) out->name[section] = text;
    else if (isDir) out->dir[section] = text + QLatin1Char('/');
    else out->offset[section] = offsetFrom(text);
  }
  return true;
}

bool writeStereoRedirectorFile(const QString& path, const StereoPair& pair)
{
  if (path.isEmpty() || isStereoRedirectorPath(pair.comparePath) || isStereoRedirectorPath(pair.originalPath))
    return false;
  // Never over one of the pair's own files.
  const QString target = QFileInfo(path).absoluteFilePath();
  if (target == QFileInfo(pair.comparePath).absoluteFilePath() ||
      target == QFileInfo(pair.originalPath).absoluteFilePath())
    return false;
  QSaveFile file(path);
  // Unbuffered: a write that fails (a full disk, a size limit) is seen by
  // the save file, which then keeps the old redirector. Buffered, the
  // failure came in the final flush, and the cut file replaced the old one.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return false;
  QXmlStreamWriter xml(&file);
  xml.setCodec("UTF-8");
  xml.setAutoFormatting(true);
  xml.writeStartDocument(QStringLiteral("1.0"));
  xml.writeComment(QStringLiteral(" Corvane Stereo file redirector "));
  xml.writeComment(QStringLiteral(" Documentation:  %1 ").arg(QLatin1String(kDocumentation)));
  xml.writeStartElement(QStringLiteral("Stereo"));
  const struct {
    const char* comment;
    const char* element;
    const QString& path;
    int32_t offset;
  } files[] = {{" First/Left/Comp file ", "File0", pair.comparePath, pair.compareOffset},
               {" Second/Right/Orig file ", "File1", pair.originalPath, pair.originalOffset}};
  for (const auto& f : files) {
    const QFileInfo fi(f.path);
    xml.writeComment(QLatin1String(f.comment));
    xml.writeStartElement(QLatin1String(f.element));
    xml.writeTextElement(QStringLiteral("Dir"), fi.absolutePath() + QLatin1Char('/'));
    // The file's own name: a name without suffix gets no trailing dot,
    // which names another file here.
    xml.writeTextElement(QStringLiteral("Name"), fi.fileName());
    xml.writeTextElement(QStringLiteral("Offset"), QString::number(f.offset));
    xml.writeEndElement();
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  if (xml.hasError() || file.error() != QFileDevice::NoError) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

bool StereoPairModel::read3D()
{
  if (!exists(pair.redirectorPath)) return false;
  StereoRedirectorContent c;
  if (!parseStereoRedirector(pair.redirectorPath, &c)) return false;
  const QString first = joinPath(c.dir[0], c.name[0]);
  if (exists(first)) pair.comparePath = first;
  bool repaired = false;
  const QString second = joinPath(c.dir[1], c.name[1]);
  if (exists(second)) {
    pair.originalPath = second;
  } else if (!c.name[1].isEmpty()) {
    // Moved together with its redirector: look beside it.
    const QString beside = joinPath(QFileInfo(pair.redirectorPath).absolutePath() + QLatin1Char('/'),
                                    QFileInfo(c.name[1]).fileName());
    if (exists(beside)) {
      pair.originalPath = beside;
      repaired = true;
    }
  }
  pair.compareOffset = c.offset[0];
  pair.originalOffset = c.offset[1];
  const bool ok = exists(pair.comparePath) && exists(pair.originalPath);
  if (ok && repaired) write3D();
  return ok;
}

bool StereoPairModel::write3D()
{
  if (!mayWrite || !mayWrite()) return false;
  if (!exists(pair.comparePath) || !exists(pair.originalPath)) return false;
  // A compare file that is itself a redirector (one that could not be read)
  // would be replaced by a redirector naming itself.
  if (isStereoRedirectorPath(pair.comparePath) || isStereoRedirectorPath(pair.originalPath)) return false;
  if (sendOffsets) sendOffsets(pair.compareOffset, pair.originalOffset);
  pair.redirectorPath = stereoRedirectorPathFor(pair.comparePath);
  return writeStereoRedirectorFile(pair.redirectorPath, pair);
}

void StereoPairModel::selectStereoPair(const QString& mediaPath)
{
  if (mediaPath.contains(QLatin1String(".kv3d"), Qt::CaseInsensitive)) {
    pair.redirectorPath = mediaPath;
    if (!read3D() && pair.comparePath != mediaPath) {
      pair.comparePath = mediaPath;
      pair.compareOffset = pair.originalOffset = 0;
    }
    return;
  }
  if (pair.comparePath == mediaPath) return;
  pair.comparePath = mediaPath;
  pair.compareOffset = pair.originalOffset = 0;
  if (mediaPath.isEmpty()) return;
  const QString candidate = stereoRedirectorPathFor(mediaPath);
  if (exists(candidate)) {
    pair.redirectorPath = candidate;
    read3D();
  } else if (exists(pair.originalPath)) {
    write3D();
  }
}
