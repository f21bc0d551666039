// The readers and writers of the play list formats behind QPlayListManager.
#include <QDebug>
#include <QMessageBox>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

#include <cstdio>
#include <cstring>

#include "clipcore.h"
#include "edlconv.h"
#include "qplaylistmanager.h"

namespace {

// Any type other than Edl and ClipLog ends up as ALE, so callers must pass one of the three types
// the EDL library handles.
int edlFormatOf(int type)
{
  return type == QPlayListManager::Edl ? EDL_FORMAT_EDL : type == QPlayListManager::ClipLog ? EDL_FORMAT_CLIPLOG
                                                                                              : EDL_FORMAT_ALE;
}

// Every element of the name below `node`, in document order.
void collect(const QDomNode& node, const QString& name, QList<QDomElement>& out)
{
  // Goes down into matching elements as well, so a match nested inside another match is also
  // found. An element is added before its children, which gives document order.
  for (QDomNode n = node.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (!n.isElement()) continue;
    const QDomElement e = n.toElement();
    if (e.tagName() == name) out << e;
    collect(e, name, out);
  }
}

QList<QDomElement> elements(const QDomDocument& doc, const QString& name)
{
  QList<QDomElement> out;
  collect(doc, name, out);
  return out;
}

// False covers both a file that does not open and one that is not well-formed XML. Namespace
// processing is off, so a prefix such as "am:" is part of the tag name that `collect()` compares.
bool parseFile(const QString& path, QDomDocument& doc)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  return doc.setContent(&file);
}

QString stripFileScheme(QString path)
{
  path.remove("file:///");
  path.remove("file://localhost/");
  return path;
}

}  // namespace

// Ends a read: entries taken from the file are no user edit, so the modified flag is cleared. The
// signal carries the whole list, including entries that were there before the read, and is left
// out when the list is empty.
void QPlayListManager::finishRead()
{
  m_modified = false;
  if (!m_entries.isEmpty()) emit playListLoaded(m_entries);
}

// False means that the list did not open. The end of the list and a line that fails to read both
// just end the loop, and the entries gathered up to then stay.
bool QPlayListManager::readEdlConv(int type)
{
  EDLLIST list;
  edlInitEdlListStruct(&list);
  list.format = edlFormatOf(type);
  EDLLINE line;
  EDLLINEBUFFERS buffers;
  edlInitEdlLineStruct(&line, &buffers);
  EDLHANDLE handle = edlOpen(m_fileName.toUtf8().constData(), EDL_ACCESS_READ, 0, &list);
  if (!handle) return false;
  for (;;) {
    // An Avid log is read by columns and gives its path in `clipPath`; the other two formats give
    // it in `fileName`.
    const int32_t r = type == AvidLogExchange ? edlReadColumnLine(handle, &line) : edlReadLine(handle, &line);
    if (r != 0) break;
    QString text;
    if (type == AvidLogExchange) {
      text = QString::fromUtf8(line.clipPath ? line.clipPath : "");
      // Semicolons go first, since removing them can uncover leading spaces: "; D:/a.mxf" becomes
      // " D:/a.mxf" and then "D:/a.mxf".
      text.remove(';');
      while (text.startsWith(' ')) text.remove(0, 1);
    } else {
      text = QString::fromUtf8(line.fileName ? line.fileName : "");
    }
    addResolved(text);
  }
  edlClose(handle);
  return true;
}

// Adds the paths found in `m_fileName` to the entries without clearing them first. The branches
// run from the most specific reader to the plain line loop, and a reader that leaves the list
// empty lets control fall through to the next step.
void QPlayListManager::read(int type)
{
  if (m_fileName.isEmpty() || type == None) return;
  // The result is not needed here: the paths are already in `m_entries`. Control goes on to open
  // the file, which reports an unreadable one, and then through the line loop, which takes nothing
  // for this type, to `finishRead()`.
  if (type == DCinema) loadDCinema();
  if (type == Edl || type == ClipLog || type == AvidLogExchange) {
    readEdlConv(type);
    // With no entries the code goes on to open the file itself, so that a file that cannot be read
    // leaves its reason in `m_lastError`.
    if (!m_entries.isEmpty()) {
      finishRead();
      return;
    }
  }
  QFile file(m_fileName);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    m_lastError = QString("The play list %1 cannot be opened: %2").arg(m_fileName, file.errorString());
    qWarning().noquote() << "Play list:" << m_lastError;
    return;
  }
  if (type == WindowsPlayList || type == QuickTime || type == Asx) {
    QDomDocument doc;
    if (doc.setContent(&file)) {
      // The path sits in a different place in each format: `media src` for Windows, `embed src`
      // for QuickTime and `ref href` for ASX.
      const QString tag = type == WindowsPlayList ? "media" : type == QuickTime ? "embed" : "ref";
      const QString attribute = type == Asx ? "href" : "src";
      for (const QDomElement& e : elements(doc, tag)) addResolved(e.attribute(attribute));
      if (!m_entries.isEmpty()) {
        file.close();
        finishRead();
        return;
      }
    }
    // The XML parser has moved the read position, so it goes back to the start before the text
    // stream takes over the file.
    file.seek(0);
  }
  QTextStream in(&file);
  in.setCodec("UTF-8");
  // A UTF-16 or UTF-32 byte order mark overrides the UTF-8 codec set above.
  in.setAutoDetectUnicode(true);
  const QString key = "<key>Location</key><string>";
  while (!in.atEnd()) {
    QString line = in.readLine();
    if (type == QuickTimeXml) {
      const int at = line.indexOf(key);
      if (at < 0) continue;
      line = line.mid(at);
      line.remove(key);
      const int end = line.indexOf('<');
      if (end >= 0) line.truncate(end);
      addResolved(line);
    } else if (type == M3u || type == Text) {
      // Lines with "#" in front are comments or M3U directives. Blank lines need no test, because
      // `resolveEntry()` turns down an empty path.
      if (!line.startsWith('#')) addResolved(line);
    }
  }
  file.close();
  finishRead();
}

// Works from either end of a D-Cinema package: an asset map leads to its composition, and a
// composition expects the map beside it. The picture ids of the composition are then looked up
// among the map's paths. True means that both were processed, even if no media was added; false
// means that a needed file is absent, is no composition or does not parse.
bool QPlayListManager::loadDCinema()
{
  if (m_fileName.isEmpty()) return false;
  const QString folder = QFileInfo(m_fileName).absolutePath();
  QString composition, assetMap;
  if (m_fileName.contains("ASSETMAP.xml", Qt::CaseInsensitive)) {
    assetMap = m_fileName;
    QDomDocument doc;
    if (!parseFile(assetMap, doc)) return false;
    for (const QDomElement& asset : elements(doc, "am:Asset")) {
      QList<QDomElement> packing;
      collect(asset, "am:PackingList", packing);
      // A packing list is an XML file too, so without this test its path could be taken for the
      // composition below.
      if (!packing.isEmpty()) continue;
      QList<QDomElement> paths;
      collect(asset, "am:Path", paths);
      if (paths.isEmpty()) continue;
      QString path = paths.first().text();
      qDebug().noquote() << "Asset map path:" << path;
      if (!path.contains(".xml", Qt::CaseInsensitive)) continue;
      path = folder + "/" + stripFileScheme(path);
      // The first XML asset that exists on disk wins, and later ones are not looked at.
      if (QFileInfo::exists(path)) {
        composition = path;
        break;
      }
    }
  } else {
    QFile file(m_fileName);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      // Other XML files are turned away by this word before the composition is parsed. A file that
      // does not open gets past this point and fails in `parseFile()` below.
      if (!QString::fromUtf8(file.readAll()).contains("CompositionPlaylist", Qt::CaseInsensitive)) return false;
    }
    composition = m_fileName;
    assetMap = folder + "/ASSETMAP.xml";
  }
  if (composition.isEmpty() || !QFileInfo::exists(composition) || !QFileInfo::exists(assetMap)) return false;
  QDomDocument cpl;
  if (!parseFile(composition, cpl)) return false;
  QStringList ids;
  QList<QDomElement> pictures = elements(cpl, "MainPicture");
  QString child = "Id";
  // Compositions without `MainPicture` are tried again with `cc:MainImageSequence`, where the id
  // of the media file is in `TrackFileId` instead of `Id`.
  if (pictures.isEmpty()) {
    pictures = elements(cpl, "cc:MainImageSequence");
    child = "TrackFileId";
  }
  for (const QDomElement& picture : pictures) {
    const QDomElement id = picture.firstChildElement(child);
    if (id.isNull()) continue;
    QString text = id.text();
    // "urn:uuid:12ab-34" is reduced to "12ab-34", the part that can occur in a file name.
    text.remove("urn:");
    text.remove("uuid:");
    ids << text.trimmed();
  }
  // A composition without pictures is no failure; there is just nothing to add.
  if (ids.isEmpty()) return true;
  QDomDocument map;
  if (!parseFile(assetMap, map)) return false;
  for (const QDomElement& asset : elements(map, "am:Asset")) {
    QList<QDomElement> paths;
    collect(asset, "am:Path", paths);
    if (paths.isEmpty()) continue;
    const QString path = paths.first().text();
    // The id is looked for inside the path, in any case: "12ab-34" matches "video_12AB-34.mxf".
    // Entries therefore follow the order of the asset map, not that of the composition, and the
    // break adds an asset once even if several ids match.
    for (const QString& id : ids)
      if (!id.isEmpty() && path.contains(id, Qt::CaseInsensitive)) {
        addResolved(folder + "/" + stripFileScheme(path));
        break;
      }
  }
  return true;
}

// Returns the length in frames and fills `counts` with the three channel counts that
// `mfChannels()` reports. The caller's array must hold three values; on failure both the counts
// and the result are zero.
int QPlayListManager::mediaInfo(const QString& path, int counts[3])
{
  // Media that does not open counts nothing, not the previous entry's.
  counts[0] = counts[1] = counts[2] = 0;
  MFHANDLE media = mfOpen(path.toUtf8().constData(), 0x80000000u, 3, nullptr, 3, 128, 0x80000000u);
  if (!media) return 0;
  uint32_t c[3] = {0, 0, 0};
  mfChannels(&media, &c[0], &c[1], &c[2]);
  for (int i = 0; i < 3; ++i) counts[i] = static_cast<int>(c[i]);
  XJQSYSTEM system;
  // Clearing the struct makes the frame count zero if `mfGetFileInfo()` does not fill it in.
  std::memset(&system, 0, sizeof system);
  mfGetFileInfo(&media, 1, &system, nullptr, nullptr, nullptr);
  mfClose(&media);
  return static_cast<int>(system.totalFrames);
}

// Writes one line per entry and carries on after a line that fails, so the other entries still
// reach the file. The result is false if opening, closing or any line failed.
bool QPlayListManager::writeEdlConv(int type)
{
  EDLLIST list;
  edlInitEdlListStruct(&list);
  list.format = edlFormatOf(type);
  EDLLINE line;
  EDLLINEBUFFERS buffers;
  edlInitEdlLineStruct(&line, &buffers);
  EDLHANDLE handle = edlOpen(m_fileName.toUtf8().constData(), EDL_ACCESS_WRITE, 2, &list);
  if (!handle) return false;
  bool ok = true;
  for (int i = 0; i < m_entries.size(); ++i) {
    // One line struct serves all entries, so the values of the previous entry have to be
    // overwritten in each pass.
    line.flags |= EDL_LINE_FLAG_FILE;
    line.sourceOut = 0;
    line.event = 0;
    line.sourceIn = 0;
    int counts[3];
    // Media that does not open is still listed, with a length of zero and no channels.
    const int frames = mediaInfo(m_entries[i], counts);
    line.totalFrames = frames;
    line.duration = frames;
    for (int c = 0; c < 3; ++c) line.channels[c] = counts[c];
    line.index = i;
    // The reel name is the entry's index padded to three digits: 7 gives "007" and 1000 gives
    // "1000". `snprintf()` cuts it to the reel buffer.
    std::snprintf(line.reel, static_cast<size_t>(line.reelCapacity), "%03i", i);
    const QByteArray utf8 = m_entries[i].toUtf8();
    // Bounded by the library's buffer: a longer path is cut, not overrun.
    const int n = qMin(utf8.size(), line.nameCapacity - 1);
    std::memcpy(line.fileName, utf8.constData(), static_cast<size_t>(n));
    line.fileName[n] = 0;
    if (edlWriteLine(handle, &line) != 0) ok = false;
  }
  if (edlClose(handle) != 0) ok = false;
  return ok;
}

// Opening truncates the file, so the old content is gone even if a later step fails. The two XML
// formats are built as a DOM tree and written in one go; M3U and plain text are written entry by
// entry.
bool QPlayListManager::writeText(int type)
{
  QFile file(m_fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return false;
  QTextStream out(&file);
  out.setCodec("UTF-8");
  const QString base = QFileInfo(m_fileName).completeBaseName();
  if (type == WindowsPlayList || type == Asx) {
    QDomDocument doc;
    if (type == WindowsPlayList) {
      QDomElement smil = doc.createElement("smil");
      doc.appendChild(smil);
      QDomElement head = doc.createElement("head");
      smil.appendChild(head);
      QDomElement meta = doc.createElement("meta");
      meta.setAttribute("name", "ItemCount");
      meta.setAttribute("content", QString::number(m_entries.size()));
      head.appendChild(meta);
      QDomElement title = doc.createElement("title");
      title.appendChild(doc.createTextNode(base));
      head.appendChild(title);
      QDomElement body = doc.createElement("body");
      smil.appendChild(body);
      QDomElement seq = doc.createElement("seq");
      body.appendChild(seq);
      for (const QString& entry : m_entries) {
        QDomElement media = doc.createElement("media");
        media.setAttribute("src", entry);
        seq.appendChild(media);
      }
      // The header goes out as plain text because the DOM tree holds just the `smil` element, and
      // it must precede the tree written below.
      out << "<?wpl version=\"1.0\"?>\n";
    } else {
      QDomElement asx = doc.createElement("asx");
      asx.setAttribute("version", "3.0");
      doc.appendChild(asx);
      QDomElement title = doc.createElement("title");
      title.appendChild(doc.createTextNode(base));
      asx.appendChild(title);
      for (const QString& entry : m_entries) {
        QDomElement item = doc.createElement("entry");
        QDomElement name = doc.createElement("title");
        name.appendChild(doc.createTextNode(QFileInfo(entry).completeBaseName()));
        item.appendChild(name);
        QDomElement ref = doc.createElement("ref");
        QString href = entry;
        href.replace('\\', '/');
        ref.setAttribute("href", "file:///" + href);
        item.appendChild(ref);
        asx.appendChild(item);
      }
      out << "\n";
    }
    out << doc.toString(4);
  } else if (type == M3u) {
    out << "#EXTM3U\n";
    for (const QString& entry : m_entries) {
      QString name = entry;
      name.replace('\\', '/');
      // A length of -1 stands for unknown. The title is the part after the last slash, while the
      // entry itself keeps its separators as stored.
      out << "#EXTINF:-1," << name.section('/', -1) << "\n" << entry << "\n";
    }
  } else {
    for (const QString& entry : m_entries) out << entry << "\n";
  }
  // The stream buffers its text, so its status says nothing about the last part before this flush.
  // Closing the file can still write buffered data, hence the second look at the file error after
  // `close()`.
  out.flush();
  const bool ok = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
  file.close();
  return ok && file.error() == QFileDevice::NoError;
}

// Returns true without writing when there is no file name or the type is None or Edl; the modified
// flag then stays as it was. Callers that need to know whether the list was stored should look at
// that flag, as `closeList()` does.
bool QPlayListManager::write(int type)
{
  if (m_fileName.isEmpty() || type == None || type == Edl) return true;
  m_lastError.clear();
  bool ok = true;
  if (type == ClipLog || type == AvidLogExchange) ok = writeEdlConv(type);
  else if (type == WindowsPlayList || type == Asx || type == M3u || type == Text) ok = writeText(type);
  if (!ok) {
    // A list that did not reach its file stays modified, and says so.
    m_lastError = QString("The play list could not be written to %1").arg(m_fileName);
    qWarning().noquote() << "Play list:" << m_lastError;
    // The user is told here, which is why `save()` and `saveAs()` can ignore the result.
    QMessageBox::warning(nullptr, QString(), m_lastError, QMessageBox::Ok);
    return false;
  }
  m_modified = false;
  return true;
}
