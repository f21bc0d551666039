/*
 * Reads a media file's streams, metadata and any attached XML document into a flat parameter list
 * and shows that list as groups of read-only rows. The first file is opened in the constructor;
 * openFile shows a side document at once and leaves the open to a loader thread, whose handle
 * comes back through mfInfoLoaded and is read by loadInfo. Parameter names carry their group as
 * the first word, and the group builders pick rows by it. m_path holds the file asked for, so late
 * answers can be told apart, and m_shut bars new loads once shutdown has begun.
 */
#include "kvmediapropertywidget.h"

#include <math.h>
#include <string.h>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include "kv_app_base/least/appengine.h"
#include "kvlog.h"
#include "kvpreview.h"
#include "mediacmd.h"
#include "qtpropertybrowser.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

// loadCancel sets this item to 1 to make a running open give up, and back to 0 afterwards.
constexpr int32_t kAbortItem = 1100023;
// How long a closing view waits for its loader's open, in ms.
constexpr int kClosingWait = 2000;
constexpr int32_t kMetaItem = 150;

// The position is the meta id (8 is "Title"), so an entry may not be moved or left out. A dash
// separates words: the rows show "Channel-Name" as "Channel Name".
const char* const kTextNames[] = {
    "file-name", "native-locator", "universal-name", "IP", "source-locator", "Channel", "Channel-Name",
    "Channel-Description", "Title", "Subject", "Category", "Keywords", "Ratings", "Comments", "Owner", "Editor",
    "Supplier", "Source", "Project", "Status", "Author", "Revision-#", "Produced", "Album", "Artist", "Composer",
    "Copyright", "Creation-Data", "Description", "Director", "Disclaimer", "Encoded-By", "Full-Name", "Genre",
    "Host-Computer", "Information", "Make", "Model", "Original-Artist", "Original Format", "Performers", "Producer",
    "Product", "Software", "Special-Playback-Requirements", "Track", "Warning", "URL-Link", "Edit-Data-1",
    "Edit-Data-2", "Edit-Data-3", "Edit-Data-4", "Edit-Data-5", "Edit-Data-6", "Edit-Data-7", "Edit-Data-8",
    "Edit-Data-9", "Version-String", "Manufacturer", "Language", "Format", "Input-Device", "Device-Model-#",
    "Device-Serial-Number", "Reel", "Shot", "Take", "Slate-Info", "Frame-Attribute", "Episode", "Scene", "Daily-Roll",
    "Cam-Roll", "Sound-Role", "Lab-Roll", "Key-#-Prefix", "Ink-#-Prefix", "Picture-Icon", "Proxy-File",
    "Custom-Metadata-Block-Pointer", "Image-Info", "UMID"};
// Ids from 4097 on. The empty entry holds the place of id 4138, so that "Green-Gain" stays at
// 4139; a row without a name is not shown.
const char* const kNumberNames[] = {
    "Time-Code", "User-Bits", "VITC-Time-Code", "VITC-User-Bits", "VITC-Line-3", "Poster-Frame", "A-Frame",
    "Aspect-Ratio", "Original-Rate", "Original-Scale", "Conversions", "Version-Number", "File-Size", "File-Date",
    "File-Time", "Sequence-Number", "Total-Streams", "Total-Length", "Film-Manufacturer-Code", "Film-Type-Code",
    "White-Point", "Black-Point", "Black-Gain", "Break-Point", "Gamma-1000", "Tag-#", "Flags", "Time-Code-Type",
    "LTC-Time-Code-Type", "VITC-Time-Code-Type", "Production-Date", "Unique-ID", "Custom-Metadata-Block-Type",
    "Custom-Metadata-Block-Size", "North/South/East/West", "Latitude", "Longitude", "Exposure", "Red-Gain",
    "Blue-Gain", "White-Balance", "", "Green-Gain"};
// Ids from 65536 to 65570. addMetaParams asks up to 65589, and ids past this table get an empty
// name.
const char* const kFormatNames[] = {
    "Video-Width", "Video-Height", "Video-Planes", "Video-BitCount", "Video-Compression", "Video-Size-Image",
    "Video-X-Pixels-per-Meter", "Video-Y-Pixels-per-Meter", "Video-Clr-Used", "Video-Clr-Important",
    "Video-Reserved", "Video-Fcc-Type", "Video-Fcc-Handler", "Video-Flags", "Video-Caps", "Video-Priority",
    "Video-Language", "Video-Scale", "Video-Rate", "Video-Start", "Video-Length", "Video-Initial-Frames",
    "Video-Suggested-Buffer-Size", "Video-Quality", "Video-Sample-Size", "Video-Edit-Count",
    "Video-Format-Change-Count", "Video-Pitch", "Video-Dr-Flags", "Video-File-Type", "Video-Res-Corvane",
    "Audio-Type", "Audio-Channels", "Audio-Frequency", "Audio-Bits"};

// The first character is in the lowest byte: 0x34363248 reads "H264". The value 1 has no printable
// bytes and gives "0x00000001".
QString fcc(uint32_t c)
{
  // No code: no text (not four NUL characters); a code that is not four
  // printable characters (a wave format tag, say) in hexadecimal.
  if (c == 0) return QString();
  QString s;
  for (int i = 0; i < 4; ++i) {
    const uint32_t b = (c >> (8 * i)) & 0xFF;
    if (b < 0x20 || b > 0x7E) return QStringLiteral("0x%1").arg(c, 8, 16, QChar('0')).toUpper().replace("0X", "0x");
    s += QChar(char(b));
  }
  return s;
}

QString labelFromWords(const QStringList& parts)
{
  QStringList out;
  for (QString p : parts) {
    if (!p.isEmpty()) p[0] = p[0].toUpper();
    out << p;
  }
  return out.join(' ');
}

// A text for the log: control characters as \xNN.
QString escaped(const QByteArray& b)
{
  QString s;
  for (char c : b) {
    // Unsigned, or a byte from 0x80 up could count as negative and be escaped as a control
    // character.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) s += QStringLiteral("\\x%1").arg(u, 2, 16, QChar('0'));
    else s += QChar(c);
  }
  return s;
}

void fillCommand(MEDIACMD* c, int command, uint32_t flags, int32_t item)
{
  initMediaCmd(c, command);
  c->flags = flags;
  c->speed = 0x7FFFFFFF;
  c->item = item;
}

} // namespace

// ---------------------------------------------------------------- loader

kvMediaLoaderThread::kvMediaLoaderThread(QObject* parent) : QThread(parent) {}

kvMediaLoaderThread::~kvMediaLoaderThread()
{
  // Never destroyed while running (see kvMediaPropertyWidget's destructor).
  wait();
  QMutexLocker g(&m_resultLock);
  if (m_pending) mfClose(&m_pending);
}

bool kvMediaLoaderThread::load(const QString& path)
{
  if (isRunning()) return false;
  {
    // A result nobody took belongs to an older request.
    QMutexLocker g(&m_resultLock);
    if (m_pending) mfClose(&m_pending);
  }
  // Set only while the thread is stopped, because run reads it without a lock.
  m_path = path;
  start(QThread::InheritPriority);
  return true;
}

// Runs in the loader thread. An open that fails sends no signal, so the view keeps what openFile
// has put up.
void kvMediaLoaderThread::run()
{
  const QByteArray name = m_path.toUtf8();
  MFHANDLE h = mfOpen(name.constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
  if (!h) return;
  // Nobody will take the handle of an abandoned open. If abandon comes after this test, the handle
  // is stored below and closed by the destructor.
  if (m_abandoned) {
    mfClose(&h);
    return;
  }
  {
    QMutexLocker g(&m_resultLock);
    if (m_pending) mfClose(&m_pending);
    m_pending = h;
  }
  // Emitted with the lock released and after the handle is stored, since the receiver calls take,
  // which locks the same mutex and looks for the handle there.
  emit mfInfoLoaded(m_path, h);
}

// The signal's pointer serves only as a token; ownership passes here, once. A null pointer, or one
// whose result load has since closed, gives nothing. The caller closes what it gets.
MFHANDLE kvMediaLoaderThread::take(void* handle)
{
  QMutexLocker g(&m_resultLock);
  if (!handle || handle != m_pending) return nullptr;
  MFHANDLE h = m_pending;
  m_pending = nullptr;
  return h;
}

// Does nothing when idle; otherwise it blocks the calling thread until the open ends or waitMs is
// over. After a timeout the thread still runs, and load returns false until it has ended.
void kvMediaLoaderThread::loadCancel(int waitMs)
{
  if (!isRunning()) return;
  MEDIACMD cmd;
  {
    QMutexLocker g(&m_cancelLock);
    fillCommand(&cmd, MCMD_SET_ITEM, 0, kAbortItem);
    cmd.value = 1;
    MFHANDLE none = nullptr;
    ++m_abortRequests;
    mfSetMode(&none, &cmd);
  }
  if (!wait((unsigned long)waitMs)) {
    ++m_timeouts;
    ErrOut("\nMediaLoaderThread->wait() TIMEDOUT");
  }
  // Lowered after a timeout too. The request names no handle, so it is not tied to one file and
  // must not stand when a later open begins.
  cmd.value = 0;
  MFHANDLE none = nullptr;
  mfSetMode(&none, &cmd);
}

// ------------------------------------------------------------------ view

kvMediaPropertyWidget::kvMediaPropertyWidget(const QString& path, QWidget* parent) : QWidget(parent)
{
  m_manager = new QtVariantPropertyManager();
  m_factory = new QtVariantEditorFactory();
  m_browser = new QtTreePropertyBrowser(this);
  m_browser->setFactoryForManager(m_manager, m_factory);
  m_browser->setPropertiesWithoutValueMarked(true);
  m_browser->setHeaderVisible(false);
  m_browser->setRootIsDecorated(false);
  m_browser->setGeometry(rect());
  // Without a parent, so that Qt does not delete it with the view while its thread may still run;
  // the destructor settles its end. The signal is emitted in that thread and so reaches the view
  // queued, in the view's own thread.
  m_loader = new kvMediaLoaderThread();
  connect(m_loader, SIGNAL(mfInfoLoaded(QString, void*)), this, SLOT(mfInfoLoaded(QString, void*)),
          Qt::AutoConnection);
  // This first open blocks the caller. The handle belongs to the constructor and can be closed at
  // once, because loadInfo has copied what it shows.
  MFHANDLE h = nullptr;
  loadFile(path, &h);
  if (h) mfClose(&h);
}

kvMediaPropertyWidget::~kvMediaPropertyWidget()
{
  // shutdown cancels a running load (once: a second bounded wait would
  // only hold the window longer).
  shutdown();
  if (m_loader->isRunning()) {
    // An open that does not give up: the thread closes its own handle and
    // the loader goes when it ends.
    m_loader->abandon();
    connect(m_loader, &QThread::finished, m_loader, &QObject::deleteLater);
    // Ended meanwhile: its finished signal may have gone before the connection.
    if (m_loader->isFinished()) m_loader->deleteLater();
  } else {
    delete m_loader;
  }
  m_loader = nullptr;
}

// Called by the closing dialog and again by the destructor; the second call does nothing. The flag
// goes up first, since openFile, updateFile, loadFile and loadInfo return early on it.
void kvMediaPropertyWidget::shutdown()
{
  if (m_shut) return;
  m_shut = true;
  // An answer already queued may still arrive after this; mfInfoLoaded sees m_shut and closes its
  // handle.
  disconnect(m_loader, SIGNAL(mfInfoLoaded(QString, void*)), this, SLOT(mfInfoLoaded(QString, void*)));
  // A closing view waits less than a new request does: an open that does
  // not give up by then (a pipe, a stalled network file) is abandoned and
  // closes its own handle, so the window goes within a few seconds.
  m_loader->loadCancel(kClosingWait);
  // The browser's items point at the manager's properties: browser first.
  delete m_browser;
  m_browser = nullptr;
  delete m_manager;
  m_manager = nullptr;
  delete m_factory;
  m_factory = nullptr;
}

QStringList kvMediaPropertyWidget::groups() const
{
  QStringList out;
  if (m_browser)
    for (QtProperty* p : m_browser->properties()) out << p->propertyName();
  return out;
}

QList<QPair<QString, QString>> kvMediaPropertyWidget::rows(const QString& group) const
{
  QList<QPair<QString, QString>> out;
  if (!m_browser) return out;
  for (QtProperty* p : m_browser->properties()) {
    if (p->propertyName() != group) continue;
    for (QtProperty* r : p->subProperties()) out.append({r->propertyName(), r->valueText()});
    break;
  }
  return out;
}

bool kvMediaPropertyWidget::hasGroup(const QString& name) const
{
  if (!m_browser) return false;
  for (QtBrowserItem* b : m_browser->topLevelItems())
    if (!b->property()->subProperties().isEmpty() && b->property()->propertyName() == name) return true;
  return false;
}

bool kvMediaPropertyWidget::isGroupExpanded(const QString& name) const
{
  if (!m_browser) return false;
  for (QtBrowserItem* b : m_browser->topLevelItems())
    if (!b->property()->subProperties().isEmpty() && b->property()->propertyName() == name)
      return m_browser->isExpanded(b);
  return false;
}

void kvMediaPropertyWidget::collapseGroup(const QString& name)
{
  if (!m_browser) return;
  for (QtBrowserItem* b : m_browser->topLevelItems())
    if (!b->property()->subProperties().isEmpty() && b->property()->propertyName() == name) {
      m_browser->setExpanded(b, false);
      return;
    }
}

// Ids outside the three tables give a null string: the parameter is then named "meta-" alone, and
// metaGroup leaves it out.
QString kvMediaPropertyWidget::metaName(int id)
{
  if (id >= 0 && id < 82) return QString::fromLatin1(kTextNames[id]);
  if (id >= 4097 && id <= 4139) return QString::fromLatin1(kNumberNames[id - 4097]);
  if (id >= 65536 && id <= 65570) return QString::fromLatin1(kFormatNames[id - 65536]);
  return QString();
}

QString kvMediaPropertyWidget::sideDocumentPath(const QString& path)
{
  // Only the last suffix is replaced: "/a/clip.0001.dpx" gives "/a/clip.0001.xml". A bare
  // "clip.mov" gives "clip.xml", while "./clip.mov" keeps its "./".
  const QFileInfo fi(path);
  const QString dir = fi.path();
  return (dir == QLatin1String(".") && !path.startsWith(QLatin1String("./")) ? QString() : dir + '/') +
         fi.completeBaseName() + QStringLiteral(".xml");
}

void kvMediaPropertyWidget::emptyTree()
{
  if (!m_browser) return;
  // Read before the items go. A group the old file did not have keeps the state noted earlier, so
  // a collapsed "Audio" stays collapsed across a file without that group.
  if (hasGroup(QStringLiteral("Video"))) m_videoExpanded = isGroupExpanded(QStringLiteral("Video"));
  if (hasGroup(QStringLiteral("Audio"))) m_audioExpanded = isGroupExpanded(QStringLiteral("Audio"));
  if (hasGroup(QStringLiteral("Meta Data"))) m_metaExpanded = isGroupExpanded(QStringLiteral("Meta Data"));
  for (QtProperty* p : m_browser->properties()) m_browser->removeProperty(p);
  m_manager->clear();
}

// Forgets the path, because loadFile and openFile ignore a request for the one already in m_path.
void kvMediaPropertyWidget::rebuild()
{
  m_path.clear();
  emptyTree();
}

void kvMediaPropertyWidget::reload(MFHANDLE media)
{
  m_path.clear();
  loadInfo(media);
}

// A null media only notes the path; a pointer to a null handle has the file opened here; an open
// handle is read as it is. In the last two cases the caller closes it. A path already shown
// returns at once and leaves a null handle null.
void kvMediaPropertyWidget::loadFile(const QString& path, MFHANDLE* media)
{
  if (m_shut || path.isEmpty() || (!m_path.isEmpty() && m_path == path)) return;
  m_path = path;
  if (media && !*media) {
    const QByteArray name = path.toUtf8();
    *media = mfOpen(name.constData(), 0x80000000u, 3, nullptr, 3, 0x80, 0);
    // A file that did not open is asked for again next time.
    if (!*media) m_path.clear();
  }
  if (media && *media) loadInfo(*media);
}

// With an engine the duration reads as timecode and count, without one as the count alone. The
// frame rate is rounded to two decimals: 30000/1001 gives 29.97 and 24000/1001 gives 23.98.
void kvMediaPropertyWidget::addVideoParams(const XJQVIDEO& v, uint32_t videoMask)
{
  QVariant duration = int(v.length);
  if (g_previewEngine) {
    char text[15];
    memset(text, 0, sizeof text);
    const uint32_t type = uint32_t(KVPreview_CurTcType(g_previewEngine, 4)) | 0xD2100u;
    tcconvFramesToText(v.length, type, text);
    text[sizeof text - 1] = 0;
    // The count is the file's own: the engine may hold another clip (the
    // browser shows any clip of a folder).
    duration = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(text)).arg(uint32_t(v.length));
  }
  m_params << QParam("video-duration", duration) << QParam("video-channels", int(videoMask))
           << QParam("video-file-type", int(v.fileType)) << QParam("video-fcc-type", fcc(v.fccType))
           << QParam("video-fcc-handler", fcc(v.fccHandler)) << QParam("video-width", int(v.bmi.width))
           << QParam("video-height", int(v.bmi.height)) << QParam("video-pitch", int(v.bytesPerLine))
           << QParam("video-bit-count", int(v.bmi.bitCount)) << QParam("video-rate", int(v.rate))
           << QParam("video-scale", int(v.scale));
  // A scale of 0 gives no rate.
  if (v.scale == 0) m_params << QParam("video-fps", QStringLiteral("-"));
  else m_params << QParam("video-fps", floor(double(v.rate) / double(v.scale) * 100.0 + 0.5) / 100.0);
  const XJQCOLOUR colour = xjqVideoColour(&v);
  m_params << QParam("video-color-range", int(colour.range))
           << QParam("video-color-primaries", int(colour.primaries))
           << QParam("video-transfer-function", int(colour.transfer))
           << QParam("video-conversion-matrix", int(colour.matrix));
}

void kvMediaPropertyWidget::addAudioParams(const XJQAUDIO& a, uint32_t audioMask)
{
  int channels = 0;
  uint32_t rest = audioMask;
  while (findChannel(rest, &rest, 0) != XJQ_NO_CHANNEL) ++channels;
  m_params << QParam("audio-channels", channels) << QParam("audio-file-type", int(a.fileType))
           << QParam("audio-fcc-type", fcc(a.fccType)) << QParam("audio-fcc-handler", fcc(a.fccHandler))
           << QParam("audio-sample-size", int(a.sampleSize)) << QParam("audio-rate", int(a.rate))
           << QParam("audio-scale", int(a.scale)) << QParam("audio-bits-per-sample", int(a.wfx.bitsPerSample))
           << QParam("audio-bytes-per-second", int(a.wfx.avgBytesPerSec))
           << QParam("audio-samples-per-second", int(a.wfx.samplesPerSec))
           << QParam("audio-block-align", int(a.wfx.blockAlign));
}

void kvMediaPropertyWidget::addMetaParams(MFHANDLE* h)
{
  MEDIACMD cmd;
  fillCommand(&cmd, MCMD_GET_ITEM, 0x12140, kMetaItem);
  cmd.end = -1;
  // Texts: a name at the data area's start, the value from its ninth byte,
  // both read only within the data area.
  for (int id = 0; id <= 83; ++id) {
    cmd.value = id;
    // One block serves all queries, so the answer fields are cleared; an id that is not answered
    // would otherwise repeat the one before.
    cmd.start = 0;
    cmd.data[0] = 0;
    cmd.data[9] = 0;
    mfSetMode(h, &cmd);
    cmd.data[MEDIACMD_STD_DATA - 1] = 0;
    if (cmd.data[0] == 0) continue;
    const char* v = reinterpret_cast<const char*>(cmd.data + 9);
    const QByteArray text(v, int(strnlen(v, MEDIACMD_STD_DATA - 10)));
    ErrFmtOut(0, 0, 0, "meta item %d: %s\n", id, escaped(text).toUtf8().constData());
    m_params << QParam("meta-" + metaName(id), QString::fromUtf8(text));
  }
  auto numbers = [&](int first, int last) {
    for (int id = first; id <= last; ++id) {
      cmd.value = id;
      cmd.start = 0;
      mfSetMode(h, &cmd);
      const QString name = "meta-" + metaName(id);
      // Either -1 or the id itself in start means no value. A 0 is kept, and metaGroup shows it.
      if (cmd.start == -1 || cmd.start == id) {
        ErrFmtOut(0, 0, 0, "Illegal meta item: %s\n", name.toUtf8().constData());
        continue;
      }
      m_params << QParam(name, int(cmd.start));
    }
  };
  numbers(4097, 4139);
  numbers(65536, 65589);
}

// Adds a parameter per track field and a type per track, and only when the whole document has been
// read; on failure m_params and types are untouched and the caller falls back. A "Video" track
// with a "Width" of 1920 gives "video-width" = "1920" and the type "video".
bool kvMediaPropertyWidget::readDocument(const QByteArray& xml, QStringList* types)
{
  // No DTD is read and no entity resolved: the reader only reports them.
  QXmlStreamReader r(xml);
  r.setNamespaceProcessing(false);
  QParamList found;
  QStringList kinds;
  int depth = 0;
  QString type;
  bool inFile = false, inTrack = false;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isDTD()) return false;
    if (r.isStartElement()) {
      ++depth;
      // Names without any namespace prefix.
      QString name = r.name().toString();
      const int colon = name.indexOf(':');
      if (colon >= 0) name = name.mid(colon + 1);
      // Depth 1 is the root, 2 the file, 3 a track and 4 a field; elements elsewhere are passed
      // over.
      if (depth == 2) inFile = name == QLatin1String("File") || name == QLatin1String("media");
      else if (depth == 3 && inFile && name == QLatin1String("track")) {
        inTrack = true;
        // A track without a type attribute must not inherit the type of the one before.
        type.clear();
        for (const QXmlStreamAttribute& a : r.attributes()) {
          QString an = a.name().toString();
          if (an.indexOf(':') >= 0) an = an.mid(an.indexOf(':') + 1);
          if (an == QLatin1String("type")) type = a.value().toString().toLower();
        }
        kinds << type;
      } else if (depth == 4 && inTrack) {
        const QString field = name.toLower();
        const QString text = r.readElementText(QXmlStreamReader::IncludeChildElements);
        --depth; // readElementText consumed the end element
        found << QParam(type + '-' + field, text);
      }
    } else if (r.isEndElement()) {
      if (depth == 3) inTrack = false;
      if (depth == 2) inFile = false;
      --depth;
    }
  }
  // A document that is empty or cut short also ends the loop; only the error tells it from a
  // complete one.
  if (r.hasError()) return false;
  m_params << found;
  *types = kinds;
  return true;
}

QtProperty* kvMediaPropertyWidget::row(const QString& label, const QString& value)
{
  QtProperty* p = m_manager->addProperty(QVariant::String, label);
  p->setValue(value);
  p->setAttribute(QStringLiteral("readOnly"), true);
  return p;
}

QtProperty* kvMediaPropertyWidget::trackGroup(const QString& type)
{
  QString label = type;
  if (!label.isEmpty()) label[0] = label[0].toUpper();
  QtProperty* g = m_manager->addProperty(QtVariantPropertyManager::groupTypeId(), label);
  // Collects the parameters of the type whatever their case and, unlike recordGroup, keeps empty
  // and zero values. An underscore becomes a space within a word: "video-bit_rate" shows as "Bit
  // rate".
  for (const QParam& p : QParamList(m_params)) {
    QStringList parts = QString(p.name).replace('_', ' ').split('-');
    const QString first = parts.takeFirst();
    if (first.compare(type, Qt::CaseInsensitive) == 0) g->addSubProperty(row(labelFromWords(parts), p.value.toString()));
  }
  return g;
}

QtProperty* kvMediaPropertyWidget::recordGroup(const QString& prefix, const QString& label)
{
  QtProperty* g = m_manager->addProperty(QtVariantPropertyManager::groupTypeId(), label);
  for (const QParam& p : QParamList(m_params)) {
    QStringList parts = p.name.split('-');
    if (parts.takeFirst() != prefix) continue;
    const QString text = p.value.toString();
    bool whole = false;
    const qlonglong n = text.toLongLong(&whole);
    // Empty texts and the whole numbers 0 and -1 are left out: a "video-color-range" of 0 gives no
    // row, while the "-" of an unknown rate does.
    if (text.isEmpty() || (whole && (n == 0 || n == -1))) continue;
    g->addSubProperty(row(labelFromWords(parts), text));
  }
  // For a file with neither video nor document, loadInfo's only video parameter is "video-channel"
  // with -1, which the loop drops; this row then stands for the missing stream and keeps the group
  // from being empty.
  if (g->subProperties().isEmpty()) g->addSubProperty(row(QStringLiteral("Channel"), QStringLiteral("-1")));
  return g;
}

QtProperty* kvMediaPropertyWidget::metaGroup()
{
  QtProperty* g = m_manager->addProperty(QtVariantPropertyManager::groupTypeId(), QStringLiteral("Meta Data"));
  for (const QParam& p : QParamList(m_params)) {
    QStringList parts = p.name.split('-');
    if (parts.takeFirst() != QLatin1String("meta")) continue;
    if (p.value.isNull()) continue;
    if (p.value.type() == QVariant::String ? p.value.toString().isEmpty() : p.value.toInt() == -1) continue;
    if (parts.join(QString()).isEmpty()) continue;
    QtProperty* r = row(labelFromWords(parts), p.value.toString());
    r->setToolTip(p.value.toString());
    g->addSubProperty(r);
  }
  return g;
}

// Reads an open handle, which stays the caller's. A readable document gives the track groups, and
// the file's own records fill in for a missing video or audio kind; with an unreadable one the
// records alone are shown; without a document the metadata items are asked for as well. A null
// handle only empties the tree.
void kvMediaPropertyWidget::loadInfo(MFHANDLE media)
{
  if (m_shut) return;
  emptyTree();
  if (media) {
    m_params.clear();
    m_browser->setRootIsDecorated(true);
    XJQSYSTEM sys;
    XJQVIDEO vid;
    XJQAUDIO aud;
    // The information record with the host's extension area behind it.
    struct {
      XJQINFO info;
      uint8_t extension[204];
    } rec;
    memset(&sys, 0, sizeof sys);
    memset(&vid, 0, sizeof vid);
    memset(&aud, 0, sizeof aud);
    memset(&rec, 0, sizeof rec);
    uint32_t videoMask = 0, audioMask = 0, third = 0;
    MFHANDLE h = media;
    mfChannels(&h, &videoMask, &audioMask, &third);
    mfGetFileInfo(&h, 1, &sys, videoMask ? &vid : nullptr, nullptr, &rec.info);
    const char* doc = rec.info.text[83];
    if (doc) {
      QStringList types;
      if (readDocument(QByteArray(doc), &types)) {
        bool video = false, audio = false;
        for (const QString& t : types) {
          video = video || t.compare(QLatin1String("video"), Qt::CaseInsensitive) == 0;
          audio = audio || t.compare(QLatin1String("audio"), Qt::CaseInsensitive) == 0;
          m_browser->addProperty(trackGroup(t));
        }
        if (!video && videoMask) {
          addVideoParams(vid, videoMask);
          m_browser->addProperty(recordGroup(QStringLiteral("video"), QStringLiteral("Video")));
        }
        if (!audio && audioMask) {
          mfGetFileInfo(&h, 1, nullptr, nullptr, &aud, nullptr);
          addAudioParams(aud, audioMask);
          m_browser->addProperty(recordGroup(QStringLiteral("audio"), QStringLiteral("Audio")));
        }
      } else {
        if (videoMask) {
          addVideoParams(vid, videoMask);
          m_browser->addProperty(recordGroup(QStringLiteral("video"), QStringLiteral("Video")));
        }
        if (audioMask) {
          mfGetFileInfo(&h, 1, nullptr, nullptr, &aud, nullptr);
          addAudioParams(aud, audioMask);
          m_browser->addProperty(recordGroup(QStringLiteral("audio"), QStringLiteral("Audio")));
        }
      }
    } else {
      if (videoMask) addVideoParams(vid, videoMask);
      else m_params << QParam("video-channel", -1);
      if (audioMask) {
        mfGetFileInfo(&h, 1, nullptr, nullptr, &aud, nullptr);
        addAudioParams(aud, audioMask);
      } else {
        m_params << QParam("audio-channel", -1);
      }
      addMetaParams(&h);
      m_browser->addProperty(recordGroup(QStringLiteral("video"), QStringLiteral("Video")));
      m_browser->addProperty(recordGroup(QStringLiteral("audio"), QStringLiteral("Audio")));
      m_browser->addProperty(metaGroup());
    }
    // The document text belongs to this record, so it is released only after the branches above
    // have used it; a return added before this line would skip the release.
    xjqInfoDelete(&rec.info);
  }
  if (!m_videoExpanded) collapseGroup(QStringLiteral("Video"));
  if (!m_audioExpanded) collapseGroup(QStringLiteral("Audio"));
  if (!m_metaExpanded) collapseGroup(QStringLiteral("Meta Data"));
}

void kvMediaPropertyWidget::openFile(const QString& path)
{
  if (m_shut || path.isEmpty() || (!m_path.isEmpty() && m_path == path)) return;
  m_path = path;
  const QString side = sideDocumentPath(path);
  emptyTree();
  m_params.clear();
  m_browser->setRootIsDecorated(true);
  QFile f(side);
  QStringList types;
  if (f.open(QIODevice::ReadOnly | QIODevice::Text) && readDocument(f.readAll(), &types)) {
    f.close();
    for (const QString& t : types) {
      // The video group comes only with loadInfo, once the loader has opened the file itself.
      if (t.compare(QLatin1String("video"), Qt::CaseInsensitive) == 0) continue;
      m_browser->addProperty(trackGroup(t));
      QCoreApplication::processEvents();
      // Events handled just above may have closed the view, and then m_browser and m_manager are
      // gone.
      if (m_shut) return;
    }
  }
  QTimer::singleShot(10, this, SLOT(updateFile()));
}

// Takes m_path as it is now, so after two quick openFile calls both timers ask for the second
// file. A running open is cancelled first, because load refuses while the thread runs.
void kvMediaPropertyWidget::updateFile()
{
  if (m_shut) return;
  m_loader->loadCancel();
  m_loader->load(m_path);
}

void kvMediaPropertyWidget::mfInfoLoaded(QString file, void* pMF)
{
  // When file B is asked for while A's answer is queued, either load has closed A's handle and
  // take returns null, or A differs from m_path and is closed below.
  MFHANDLE h = m_loader ? m_loader->take(pMF) : nullptr;
  if (!h) return;
  // The answer to an older request, or one after shutdown: closed unseen.
  if (m_shut || file != m_path) {
    mfClose(&h);
    return;
  }
  reload(h);
  // reload has cleared the path; set again, it keeps a second request for the same file from
  // opening it anew.
  m_path = file;
  mfClose(&h);
}

void kvMediaPropertyWidget::resizeEvent(QResizeEvent*)
{
  if (m_browser) m_browser->setGeometry(rect());
}

// Any drag is accepted here; dropEvent looks at its contents and opens only the first file of
// several.
void kvMediaPropertyWidget::dragEnterEvent(QDragEnterEvent* e) { e->acceptProposedAction(); }

void kvMediaPropertyWidget::dropEvent(QDropEvent* e)
{
  const QMimeData* m = e->mimeData();
  if (!m || m->urls().isEmpty()) return;
  const QUrl url = m->urls().first();
  // Local files only: another scheme opens nothing.
  if (!url.isLocalFile()) return;
  openFile(url.toLocalFile());
}
