/*
 * Turns the contents of a drag and drop into a list of names the program can open.
 * canAcceptDropData tells whether a drop is usable, and dropNames then takes the first kind it
 * finds: URLs, text, a known data format, or the browser's custom data. URLs and text become names
 * directly, while other data is mostly written to a file in a DropFolder. That folder is created
 * on first use and deleted with its object, so the returned paths are good only while the
 * DropFolder lives. parseCustomDropData decodes the custom data for addCustomData.
 */
#include "shell/dropdata.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QDebug>
#include <QDir>
#include <QMimeData>
#include <QUrl>

#include "kvos.h"
#include "kvstr.h"

const char* const kWebCustomDataFormat = "Chromium Web Custom MIME Data Format";

namespace {

// The data formats a drop takes besides URLs and text, in the order they
// are looked for, with the extension of the file each is written to.
struct DataFormat {
  const char* mime;
  const char* extension;
};
constexpr DataFormat kDataFormats[] = {
    {"text/csv", ".csv"},        {"application/json", ".json"}, {"text/json", ".json"},
    {"application/xml", ".xml"}, {"text/xml", ".xml"},          {"text/edl", ".edl"},
};

// A label is part of a file name: keep it well under the name limit.
constexpr int kLabelMaxBytes = 150;
// Hex dumps of unknown custom data show at most this many bytes.
constexpr int kHexDumpMax = 1024;

constexpr const char* kTempMark = " - (temp) ";

QString errnoText(int e) { return QString::fromLocal8Bit(strerror(e)); }

// write may take fewer bytes than offered or be interrupted by a signal, so it is repeated until
// nothing is left. On false, errno still holds the cause, which DropFolder::write reads.
bool writeAll(int fd, const QByteArray& bytes)
{
  const char* p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, (size_t)left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

uint32_t readLe32(const QByteArray& d, int at)
{
  // Putting the value together byte by byte makes it independent of alignment and host byte order.
  // The caller must have checked that four bytes exist at `at`.
  const auto* b = reinterpret_cast<const unsigned char*>(d.constData()) + at;
  return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

// True when the UTF-16 units at byte `at` begin with the ASCII text.
bool typeIs(const QByteArray& d, int at, const char* type)
{
  const int units = (int)strlen(type);
  // Keeps the loop inside the data; input too short for the type simply does not match. Text after
  // the compared units is ignored, so this is a prefix test.
  if (d.size() < at + 2 * units) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(d.constData()) + at;
  for (int i = 0; i < units; ++i)
    if ((b[2 * i] | (b[2 * i + 1] << 8)) != (unsigned char)type[i]) return false;
  return true;
}

// `units` UTF-16 units at byte `at`, cut to what the data holds, as UTF-8.
QByteArray utf16Text(const QByteArray& d, int at, uint32_t units)
{
  const qint64 room = d.size() > at ? (d.size() - at) / 2 : 0;
  // The comparison is done in 64 bits, so a huge declared count cannot turn negative. With 100
  // units declared and 20 bytes left, n is 10.
  const qint64 n = (qint64)units < room ? (qint64)units : room;
  if (n <= 0) return QByteArray();
  std::vector<char16_t> wide((size_t)n);
  // Copied because the text may start at an address not aligned for char16_t.
  memcpy(wide.data(), d.constData() + at, (size_t)n * 2);
  // A unit gives at most three bytes (a pair of surrogates four).
  std::vector<char> out((size_t)n * 3 + 1);
  const int32_t len = kvStr_UTF16_to_UTF8(wide.data(), (int32_t)n, out.data(), (uint32_t)out.size());
  if (len < 0) return QByteArray();
  return QByteArray(out.data(), len < (int32_t)out.size() ? len : (int32_t)out.size() - 1);
}

// The longest start of the UTF-8 text that fits `max` bytes, whole
// characters only.
QByteArray utf8Prefix(const QByteArray& s, int max)
{
  if (s.size() <= max) return s;
  // Steps back while the first byte cut off is a continuation byte. With max 150 and a two-byte
  // character at bytes 149 and 150, n drops to 149 and the character is left out whole.
  int n = max;
  while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
  return s.left(n);
}

QString hexDump(const QByteArray& d)
{
  QString s = QString::fromLatin1(d.left(kHexDumpMax).toHex(' '));
  if (d.size() > kHexDumpMax) s += QString(" ... (%1 bytes)").arg(d.size());
  return s;
}

} // namespace

DropFolder::~DropFolder() { remove(); }

void DropFolder::remove()
{
  if (m_path.isEmpty()) return;
  QDir(m_path).removeRecursively();
  m_path.clear();
}

bool DropFolder::ensure(QString* error)
{
  // A folder deleted from outside is noticed here, and a new one is made under another name.
  if (!m_path.isEmpty() && QDir(m_path).exists()) return true;
  m_path.clear();
  char tmp[KV_MAX_PATH];
  if (kvOSGetTempPath(tmp, sizeof tmp) != 0 || !tmp[0]) {
    if (error) *error = "no temporary folder";
    return false;
  }
  std::string tmpl = std::string(tmp) + "lumrix-drop-XXXXXX";
  // mkdtemp makes the folder readable by its owner only (0700).
  if (!mkdtemp(&tmpl[0])) {
    if (error) *error = errnoText(errno);
    return false;
  }
  m_path = QString::fromStdString(tmpl);
  return true;
}

QString DropFolder::write(const QString& prefix, const QString& suffix, const QByteArray& bytes, QString* error)
{
  if (!ensure(error)) return QString();
  const QByteArray pre = prefix.toUtf8(), suf = suffix.toUtf8();
  std::string tmpl = (m_path + "/").toStdString() + pre.toStdString() + "XXXXXX" + suf.toStdString();
  // mkstemps needs the suffix length in bytes to find the XXXXXX before it, hence the UTF-8 size.
  // It replaces the X's in tmpl with the name it created.
  const int fd = mkstemps(&tmpl[0], (int)suf.size());
  if (fd < 0) {
    if (error) *error = errnoText(errno);
    return QString();
  }
  const bool ok = writeAll(fd, bytes);
  // Saved at once, because close may overwrite the errno of a failed write.
  const int e = errno;
  if (::close(fd) != 0 || !ok) {
    // A partly written file is removed, so the caller gets either a complete file or an empty
    // path.
    unlink(tmpl.c_str());
    if (error) *error = errnoText(ok ? errno : e);
    return QString();
  }
  return QString::fromStdString(tmpl);
}

// The type name starts at byte 12, and the length and text follow at an offset fixed for each
// type. "clipprototype" has 13 units, so it fills bytes 12 to 37; its length is read at byte 40
// and its text from byte 44. An unrecognised type returns the entry with its default kind.
CustomDropEntry parseCustomDropData(const QByteArray& data)
{
  CustomDropEntry e;
  int lengthAt = -1;
  if (typeIs(data, 12, "com.adobe.cep.dnd.file")) {
    e.kind = CustomDropEntry::EditorFile;
    lengthAt = 60;
  } else if (typeIs(data, 12, "clipprototype")) {
    e.kind = CustomDropEntry::ClipPrototype;
    lengthAt = 40;
  } else if (typeIs(data, 12, "videofilepath")) {
    e.kind = CustomDropEntry::VideoFilePath;
    lengthAt = 40;
  } else {
    return e;
  }
  // The four length bytes must be present: for offset 40, 43 bytes count as Cut, while 44 bytes
  // give an entry with empty text.
  if (data.size() < lengthAt + 4) {
    e.kind = CustomDropEntry::Cut;
    return e;
  }
  e.declared = readLe32(data, lengthAt);
  e.text = utf16Text(data, lengthAt + 4, e.declared);
  return e;
}

QString videoFileLabel(const QByteArray& utf8)
{
  const int mark = utf8.indexOf("\"label\"");
  if (mark < 0) return QString();
  // Skips the seven characters of "label" with its quotes, so the next quote opens the value. From
  // {"label":"a/b"} the result is a_b.
  const int open = utf8.indexOf('"', mark + 7);
  if (open < 0) return QString();
  const int close = utf8.indexOf('"', open + 1);
  if (close < 0) return QString();
  QByteArray label = utf8.mid(open + 1, close - open - 1);
  // The label becomes part of a file name, where a slash would point into another folder.
  for (char& c : label)
    if (c == '\\' || c == '/' || c == '?') c = '_';
  return QString::fromUtf8(label);
}

bool canAcceptDropData(const QMimeData* data)
{
  // dropNames relies on this null check before it uses the data. A format added to one of the two
  // functions has to be added to the other.
  if (!data) return false;
  if (data->hasUrls() || data->hasText()) return true;
  for (const DataFormat& f : kDataFormats)
    if (data->hasFormat(f.mime)) return true;
  return data->hasFormat(kWebCustomDataFormat);
}

namespace {

// Writes one data file and logs it; empty when it could not be written.
QString writeDropFile(DropFolder& folder, const QString& prefix, const QString& suffix, const QByteArray& bytes)
{
  QString error;
  const QString path = folder.write(prefix, suffix, bytes, &error);
  if (path.isEmpty())
    qDebug().noquote() << "Drag and Drop:  cannot write the dropped data:" << error;
  else
    qDebug().noquote() << "File: " + path;
  return path;
}

QString legalName(const QString& part)
{
  QByteArray b = part.toUtf8();
  kvOSLegalizePath(b.data(), 1);
  return QString::fromUtf8(b);
}

void addCustomData(const QByteArray& data, DropFolder& folder, QStringList& names)
{
  const CustomDropEntry e = parseCustomDropData(data);
  switch (e.kind) {
  case CustomDropEntry::Cut:
    qDebug().noquote() << QString("Drag and Drop:  custom data cut short (%1 bytes), nothing loaded").arg(data.size());
    return;
  case CustomDropEntry::EditorFile:
    qDebug().noquote() << "Drag and Drop:  editor panel file";
    // Here the text itself is the name, so no file is written.
    names << QString::fromUtf8(e.text);
    return;
  case CustomDropEntry::ClipPrototype: {
    qDebug().noquote() << "Drag and Drop:  clip prototype";
    const QString p = writeDropFile(folder, "", QString(kTempMark) + ".json", e.text);
    if (!p.isEmpty()) names << p;
    return;
  }
  case CustomDropEntry::VideoFilePath: {
    qDebug().noquote() << "Drag and Drop:  video file path";
    const QString label = videoFileLabel(e.text);
    QString p;
    if (!label.isEmpty()) {
      // 150 label bytes, 10 for the mark, 1 for the dash, 6 random characters and 5 for ".json"
      // make 172 bytes, below the usual limit of 255. A label "Shot" gives a name like "Shot -
      // (temp) -AbC123.json".
      const QString shortLabel = QString::fromUtf8(utf8Prefix(label.toUtf8(), kLabelMaxBytes));
      const QString prefix = legalName(shortLabel + kTempMark + "-");
      p = writeDropFile(folder, prefix, ".json", e.text);
      if (!p.isEmpty()) qDebug().noquote() << "6. " + p;
    } else {
      p = writeDropFile(folder, "", QString(kTempMark) + ".json", e.text);
    }
    if (!p.isEmpty()) names << p;
    return;
  }
  case CustomDropEntry::Other: {
    // Only the log line is shortened; the file receives the data in full.
    qDebug().noquote() << "Hex: " + hexDump(data);
    const QString p = writeDropFile(folder, "", QString(kTempMark) + ".json", data);
    if (!p.isEmpty()) names << p;
    return;
  }
  }
}

} // namespace

QStringList dropNames(const QMimeData* data, DropFolder& folder)
{
  QStringList names;
  if (!canAcceptDropData(data)) return names;
  // The order decides when a drop offers several kinds: URLs win over text, and text wins over the
  // data formats, so a CSV drop that also carries plain text yields that text and no file.
  if (data->hasUrls()) {
    for (const QUrl& u : data->urls()) names << u.toLocalFile();
    return names;
  }
  if (data->hasText()) {
    names << data->text();
    return names;
  }
  for (const DataFormat& f : kDataFormats) {
    if (!data->hasFormat(f.mime)) continue;
    // The first format present ends the search, even if writing fails; the list is then empty.
    const QString p = writeDropFile(folder, "", QString(kTempMark) + f.extension, data->data(f.mime));
    if (!p.isEmpty()) names << p;
    return names;
  }
  if (data->hasFormat(kWebCustomDataFormat)) {
    addCustomData(data->data(kWebCustomDataFormat), folder, names);
    return names;
  }
  qDebug().noquote() << "Drag and Drop:  No compatible types";
  return names;
}
