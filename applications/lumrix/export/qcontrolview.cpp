/*
 * Drives the export view: it follows the file the player holds, lets the user mark an in and an
 * out point, and runs the steps of a chosen export group. A timer polls the player; a new file
 * resets the range, which editors, slider and previews show together. A click on process hands the
 * range to the worker, whose steps come back through its exportProcess signal. Each step goes to
 * the local copy queue or as an HTTP request to a WexlBase server found by multicast. Waiting for
 * that server turns the event loop, so other slots can run meanwhile; m_busy and m_pending track
 * this.
 */
#include "qcontrolview.h"

#include <QDebug>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

#include <functional>

#include "kv_app_base/least/appengine.h"
#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_app_base/util/mediafile.h"
#include "kv_ctrl_base/conformqc/exportgroup.h"
#include "kv_ctrl_base/conformqc/profileworker.h"
#include "kv_ctrl_base/controls/qmaskedit.h"
#include "kv_ctrl_base/controls/qrangeslider.h"
#include "kv_ctrl_base/mediapreview/qframepreview.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kv_ctrl_base/viewselect/qviewselect.h"
#include "qwexlcopyprocess.h"
#include "remote/remotesettings.h"

// Stands first in m_clients and is compared with a step's server name, so it must stay
// untranslated.
const char kDirectLocalProcess[] = "Direct Local Process";

namespace {

const char kTitle[] = "Export Process";
const char kLookupGroup[] = "230.6.6.6";
const quint16 kLookupPort = 57130;
// Tried only when the look-up port cannot be bound; the hello still goes to the look-up port.
const quint16 kLookupSpare = 58129;
// Preset as the sender's port before a read; finding it unchanged means that nothing was received.
const quint16 kNoAnswerPort = 56999;
const int kHelloWaitMs = 2000;
const int kReplyWaitMs = 5000;

// This computer's first IPv4 address that is not the loopback one.
QString localIPv4Address()
{
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
  return QStringLiteral("127.0.0.1");
}

QString lookupGroup()
{
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("WexlBase"));
  return s.contains(QStringLiteral("multicast")) ? s.value(QStringLiteral("multicast")).toString()
                                                 : QString::fromLatin1(kLookupGroup);
}

QString baseUrl(const QString& host)
{
  return QStringLiteral("http://%1:%2/").arg(host).arg(remotesettings::copyServerPort());
}

// The count or address a WexlBase reply carries.
bool parseClientReply(const QByteArray& body, const QString& element, QString& value)
{
  QDomDocument doc;
  if (!doc.setContent(body)) return false;
  const QDomElement root = doc.documentElement();
  // Both the asked element and "client" are accepted as root. Of the attributes, count is looked
  // for first, and value stays untouched when the answer is false.
  if (root.tagName() != element && root.tagName() != QLatin1String("client")) return false;
  for (const char* attr : {"count", "address"}) {
    if (root.hasAttribute(QLatin1String(attr))) {
      value = root.attribute(QLatin1String(attr));
      return true;
    }
  }
  return false;
}

int clientCount(const QByteArray& body)
{
  QString text;
  if (!parseClientReply(body, QStringLiteral("client"), text)) return 0;
  bool ok = false;
  const int n = text.toInt(&ok);
  return ok ? n : 0;
}

// Waits, turning the event loop, until the reply finished or the time is up.
void awaitReply(QNetworkReply* reply, int ms)
{
  // A finished reply does not emit finished again, so the loop would sit out the whole time limit.
  if (reply->isFinished()) return;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(ms);
  // Returns on whichever signal comes first and does not tell which; getClientTask takes what has
  // arrived by then.
  loop.exec();
}

void warn(const QString& text)
{
  qWarning().noquote() << "export:" << text;
  QMessageBox::warning(nullptr, QString::fromLatin1(kTitle), text, QMessageBox::Ok);
}

// The multicast look-up: the hello goes out whichever port could be bound;
// the first datagram that is not our own hello looped back is the answer.
class WexlBaseFinder : public QObject {
public:
  explicit WexlBaseFinder(QObject* parent) : QObject(parent) {}

  // Sends the hello; false when no port could be bound.
  bool start()
  {
    m_group = QHostAddress(lookupGroup());
    // Kept after sending, as read() needs the exact bytes to tell our own hello from an answer.
    m_hello = QStringLiteral("hello&%1").arg(localIPv4Address()).toUtf8();
    m_socket = new QUdpSocket(this);
    // Sharing lets several programs on one computer listen on the look-up port at the same time.
    const auto mode = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
    if (!m_socket->bind(QHostAddress::AnyIPv4, kLookupPort, mode) &&
        !m_socket->bind(QHostAddress::AnyIPv4, kLookupSpare, mode)) {
      qWarning() << "export: no port for the WexlBase look-up:" << m_socket->errorString();
      return false;
    }
    // A failed join does not end the look-up; the result is kept so that finish() leaves only a
    // group that was joined.
    m_joined = m_socket->joinMulticastGroup(m_group);
    connect(m_socket, &QUdpSocket::readyRead, this, [this] { read(); });
    m_socket->writeDatagram(m_hello, m_group, kLookupPort);
    return true;
  }
  void read()
  {
    while (m_socket && m_socket->hasPendingDatagrams() && !m_answered) {
      QByteArray data(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)), '\0');
      QHostAddress from;
      quint16 port = kNoAnswerPort;
      m_socket->readDatagram(data.data(), data.size(), &from, &port);
      if (data == m_hello || port == kNoAnswerPort) continue; // our own hello, looped back
      // Only the sender's address counts, the content is not read. Going through the IPv4 number
      // gives the plain dotted form even where Qt reports an IPv6-mapped address.
      m_address = QHostAddress(from.toIPv4Address()).toString();
      // Set before finish(), since the callback it runs asks answered().
      m_answered = true;
      finish();
    }
  }
  void finish()
  {
    // The null socket marks the look-up as ended, so the callback runs once even when both an
    // answer and the time limit get here.
    if (!m_socket) return;
    if (m_joined) m_socket->leaveMulticastGroup(m_group);
    // Not deleted at once: read() may be running from this socket's own signal.
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_done) m_done();
  }
  bool answered() const { return m_answered; }
  QString address() const { return m_address; }
  void onDone(std::function<void()> f) { m_done = std::move(f); }

private:
  QUdpSocket* m_socket = nullptr;
  QHostAddress m_group;
  QByteArray m_hello;
  bool m_joined = false;
  bool m_answered = false;
  QString m_address;
  std::function<void()> m_done;
};

QMaskEdit* makeRangeEditor(QWidget* parent)
{
  auto* e = new QMaskEdit(parent);
  e->setFrame(false);
  QString style;
  appendStyleColor(style, "color", QColor(255, 255, 255, 255));
  appendStyleColor(style, "background-color", QColor(0, 0, 0, 0));
  // Tahoma at 16 points (8 on dense screens), smaller where the font that
  // stands in for it would not fit a whole timecode into the editor.
  int points = dpiPadding() == 0 ? 16 : 8;
  // Tries one point size after the other and ends at 6 even if that is still too wide. The 112
  // pixels leave a margin in the 120 that resizeEvent gives the editor.
  for (; points > 6; --points) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(points);
    if (QFontMetrics(f).horizontalAdvance(QStringLiteral("00:00:00:00")) <= 112) break;
  }
  style += QStringLiteral("font: %1pt \"Tahoma\";").arg(points);
  e->setStyleSheet(style);
  e->setAlignment(Qt::AlignCenter);
  e->setCancelOnFocusOut(false);
  e->setMaskText(QStringLiteral("##:##:##:##"), '_');
  e->setTimecode(0);
  return e;
}

// A negative answer becomes 0, so the editors show their timecodes unshifted when the source has
// no such value.
int32_t metaOffset(int32_t key)
{
  // The call answers the value itself (-1 when the source has none), not a status.
  if (!g_previewEngine) return 0;
  const int32_t v = KVPreview_SourceMetaDataDWORD(g_previewEngine, key, nullptr);
  return v < 0 ? 0 : v;
}

} // namespace

QControlView::QControlView(QWidget* parent) : QWidget(parent)
{
  loadWexlProfiles(m_profiles);
  m_inEdit = makeRangeEditor(this);
  m_outEdit = makeRangeEditor(this);
  connect(m_inEdit, SIGNAL(returnPressed()), this, SLOT(onStartTcChanged()));
  connect(m_inEdit, SIGNAL(escapePressed()), this, SLOT(onStartTcCancelled()));
  connect(m_outEdit, SIGNAL(returnPressed()), this, SLOT(onEndTcChanged()));
  connect(m_outEdit, SIGNAL(escapePressed()), this, SLOT(onEndTcCancelled()));
  connect(this, SIGNAL(sourceFileChanged()), this, SLOT(onSourceFileChanged()));

  m_slider = new QRangeSlider(this);
  m_slider->setBounds(0, 1000);
  m_slider->setRange(0, 1000);
  connect(m_slider, SIGNAL(rangeChanged(long, long)), this, SLOT(onRangeTcChanged(long, long)));

  m_inPreview = new QFramePreview(this);
  m_outPreview = new QFramePreview(this);
  connect(m_inPreview, SIGNAL(clicked()), this, SLOT(onFrameInClicked()));
  connect(m_outPreview, SIGNAL(clicked()), this, SLOT(onFrameOutClicked()));

  struct B {
    const char* name;
    QTransportButton** button;
    const char* slot;
  } const buttons[] = {{"preview", &m_preview, SLOT(onClickedPreview())},
                       {"process", &m_process, SLOT(onClickedProcess())},
                       {"set_in", &m_setIn, SLOT(onClickedSetIn())},
                       {"set_out", &m_setOut, SLOT(onClickedSetOut())},
                       {"frame_type", &m_frameType, SLOT(onClickedFrameType())}};
  for (const B& b : buttons) {
    *b.button = new QTransportButton(b.name, this);
    (*b.button)->setOpacity(1.0);
    connect(*b.button, SIGNAL(clicked()), this, b.slot);
  }
  m_preview->setToolTip(tr("Play the marked range"));
  m_process->setToolTip(tr("Export the marked range"));
  m_setIn->setToolTip(tr("Mark the in point at the player's position"));
  m_setOut->setToolTip(tr("Mark the out point at the player's position"));
  m_frameType->setLabel(tr("Absolute"), true);

  m_ccLabel = new QLabel(tr("CC Source"), this);
  m_ccEdit = new QLineEdit(this);
  m_ccBrowse = new QPushButton(QStringLiteral("..."), this);
  m_ccClear = new QPushButton(QStringLiteral("X"), this);
  m_audioLabel = new QLabel(tr("Alt Audio"), this);
  m_audioEdit = new QLineEdit(this);
  m_audioBrowse = new QPushButton(QStringLiteral("..."), this);
  m_audioClear = new QPushButton(QStringLiteral("X"), this);
  connect(m_ccBrowse, SIGNAL(clicked()), this, SLOT(getCCFile()));
  connect(m_ccClear, SIGNAL(clicked()), this, SLOT(clearCCFile()));
  connect(m_audioBrowse, SIGNAL(clicked()), this, SLOT(getAltAudioFile()));
  connect(m_audioClear, SIGNAL(clicked()), this, SLOT(clearAltAudioFile()));

  {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    if (s.contains(QStringLiteral("last_ccpath"))) m_ccFolder = s.value(QStringLiteral("last_ccpath")).toString();
    if (s.contains(QStringLiteral("last_altaudiopath")))
      m_audioFolder = s.value(QStringLiteral("last_altaudiopath")).toString();
  }

  m_checkTimer = new QTimer(this);
  m_checkTimer->setInterval(100);
  connect(m_checkTimer, SIGNAL(timeout()), this, SLOT(onCheckCurrentFile()));

  m_network = new QNetworkAccessManager(this);
  // Each reply of m_network ends in replyFinished. getClientTask uses a manager of its own, so its
  // replies do not come through here.
  connect(m_network, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyFinished(QNetworkReply*)));

  m_clients << QLatin1String(kDirectLocalProcess);

  m_worker = new QProfileWorker(this);
  // Queued, so a step starts only after the worker has returned from its signal; the message boxes
  // and waits of a step then do not run inside the worker's call.
  connect(m_worker, SIGNAL(exportProcess(QString, long, long, long, QExportValues, QString, QString)), this,
          SLOT(onExportProcess(QString, long, long, long, QExportValues, QString, QString)), Qt::QueuedConnection);
  connect(this, SIGNAL(exportProcessComplete()), m_worker, SLOT(onExportProcessComplete()));

  m_copyJob = new QWexlCopyProcess(m_worker);
  connect(m_copyJob, SIGNAL(finished()), this, SLOT(onCopyJobFinished()), Qt::QueuedConnection);

  m_pendingTimer = new QTimer(this);
  m_pendingTimer->setSingleShot(true);
  connect(m_pendingTimer, SIGNAL(timeout()), this, SLOT(onPendingTimeout()));

  clearSource();
}

QControlView::~QControlView()
{
  m_worker->closing();
  // The copy job was given the worker, so it is deleted here, while the worker, a child of this
  // widget, still exists.
  delete m_copyJob; // waits for a running step
}

QTransportButton* QControlView::button(const char* name) const
{
  for (QTransportButton* b : {m_preview, m_process, m_setIn, m_setOut, m_frameType})
    if (qstrcmp(b->themeName(), name) == 0) return b;
  return nullptr;
}

QStringList QControlView::processList() const { return exportProcessTexts(m_profiles); }

void QControlView::closing()
{
  m_worker->closing();
  m_checkTimer->stop();
  m_source.clear();
  // Deletes its open replies too. Later requests see the null pointer in sendCountRequest and
  // runOnServer and are dropped.
  delete m_network;
  m_network = nullptr;
  m_inPreview->closeFile();
  m_outPreview->closeFile();
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
  s.setValue(QStringLiteral("last_ccpath"), m_ccFolder);
  s.setValue(QStringLiteral("last_altaudiopath"), m_audioFolder);
}

// ---- following the player -------------------------------------------------

void QControlView::paintEvent(QPaintEvent*) {}

void QControlView::showEvent(QShowEvent*)
{
  m_checkTimer->start();
  // The look-up runs once the view is first shown and answers later: a
  // window whose export view is never shown sends nothing on the network,
  // and building it does not wait.
  if (!m_lookedUp) {
    m_lookedUp = true;
    startWexlBaseLookup();
  }
}

void QControlView::hideEvent(QHideEvent*)
{
  m_checkTimer->stop();
  // Forgetting the file makes the next show load it again, which puts the marks back to the whole
  // clip.
  m_source.clear();
}

void QControlView::onCheckCurrentFile()
{
  if (!isVisible()) return;
  if (g_previewEngine) {
    const QString playing = getMediaFile();
    // Paths that differ only in case are taken as the same file, so they do not reset the marks.
    if (m_source.isEmpty() || m_source.compare(playing, Qt::CaseInsensitive) != 0) {
      // Nothing was open and nothing is: no signal, or it would be sent at every tick.
      if (m_source.isEmpty() && playing.isEmpty()) return;
      m_source = playing;
      emit sourceFileChanged();
    }
  } else if (!m_source.isEmpty()) {
    m_source.clear();
    emit sourceFileChanged();
  }
}

// The caption and audio fields are not in the list and stay usable without a source.
void QControlView::setRangeEnabled(bool on)
{
  for (QWidget* w : std::initializer_list<QWidget*>{m_frameType, m_inEdit, m_outEdit, m_slider, m_inPreview,
                                                    m_outPreview, m_preview, m_process, m_setIn, m_setOut})
    w->setEnabled(on);
}

void QControlView::onSourceFileChanged()
{
  if (!m_source.isEmpty() && g_previewEngine)
    loadSource();
  else {
    m_source.clear();
    clearSource();
  }
}

void QControlView::loadSource()
{
  setRangeEnabled(true);
  const int32_t last = KVPreview_LastFrame(g_previewEngine);
  // Setting bounds and range moves the slider in steps; with the slot connected, each step could
  // overwrite the editors. Every path from here must reach the connect at the end.
  disconnect(m_slider, SIGNAL(rangeChanged(long, long)), this, SLOT(onRangeTcChanged(long, long)));
  m_inPreview->setFile(m_source);
  m_outPreview->setFile(m_source);
  m_inEdit->setTimecode(0);
  m_outEdit->setTimecode(last);
  m_slider->setBounds(0, last);
  m_slider->setRange(0, last);
  m_inPreview->setFrame(0);
  m_outPreview->setFrame(uint32_t(last));
  connect(m_slider, SIGNAL(rangeChanged(long, long)), this, SLOT(onRangeTcChanged(long, long)));
}

void QControlView::clearSource()
{
  setRangeEnabled(false);
  m_inPreview->setFile(QString());
  m_outPreview->setFile(QString());
}

// ---- range ----------------------------------------------------------------

void QControlView::applyIn()
{
  // An in point past the out point would export backwards: it stops there.
  m_slider->setLow(qMin(m_inEdit->getTimecode(), m_slider->high()));
  // The editor takes over what the slider holds: with the out point at 500, a typed 600 is set as
  // 500 and shown as 500.
  if (m_slider->low() != m_inEdit->getTimecode()) m_inEdit->setTimecode(m_slider->low());
  m_inPreview->setFrame(uint32_t(m_slider->low()));
}

void QControlView::applyOut()
{
  m_slider->setHigh(m_outEdit->getTimecode());
  if (m_slider->high() != m_outEdit->getTimecode()) m_outEdit->setTimecode(m_slider->high());
  m_outPreview->setFrame(uint32_t(m_slider->high()));
}

void QControlView::onStartTcChanged() { applyIn(); }
void QControlView::onStartTcCancelled() { applyIn(); }
void QControlView::onEndTcChanged() { applyOut(); }
void QControlView::onEndTcCancelled() { applyOut(); }

// Moves only the end that changed, so a drag of one mark does not reload the other preview.
// Changes that came from an editor find equal values here and stop.
void QControlView::onRangeTcChanged(long low, long high)
{
  if (low != m_inEdit->getTimecode()) {
    m_inEdit->setTimecode(int(low));
    m_inPreview->setFrame(uint32_t(low));
  }
  if (high != m_outEdit->getTimecode()) {
    m_outEdit->setTimecode(int(high));
    m_outPreview->setFrame(uint32_t(high));
  }
}

void QControlView::onClickedSetIn()
{
  if (!g_previewEngine) return;
  const int32_t pos = KVPreview_CurPosition(g_previewEngine, nullptr);
  // The in point must stay below the out point; with out at 500, position 500 is refused without a
  // message.
  if (pos >= m_slider->high()) return;
  // The editor goes first, so that a rangeChanged caused by setLow finds it already equal.
  m_inEdit->setTimecode(pos);
  m_slider->setLow(pos);
  m_inPreview->setFrame(uint32_t(pos));
}

void QControlView::onClickedSetOut()
{
  if (!g_previewEngine) return;
  const int32_t pos = KVPreview_CurPosition(g_previewEngine, nullptr);
  if (pos <= m_slider->low()) return;
  m_outEdit->setTimecode(pos);
  m_slider->setHigh(pos);
  m_outPreview->setFrame(uint32_t(pos));
}

void QControlView::onFrameInClicked()
{
  if (g_previewEngine) KVPreview_Seek(g_previewEngine, m_slider->low());
}

void QControlView::onFrameOutClicked()
{
  if (g_previewEngine) KVPreview_Seek(g_previewEngine, m_slider->high());
}

void QControlView::onClickedPreview()
{
  if (g_previewEngine) KVPreview_PlayFromTo(g_previewEngine, m_slider->low(), m_slider->high(), 0, 1.0);
}

void QControlView::setFrameType(const QString& choice)
{
  int mode = -1;
  // The choice arrives as the translated menu text and must match the strings onClickedFrameType
  // offers. Any other text leaves mode at -1 and changes nothing.
  if (choice == tr("Absolute") || choice == tr("Frames")) {
    for (QMaskEdit* e : {m_inEdit, m_outEdit}) {
      e->setLtcOffset(0);
      e->setVitcOffset(0);
    }
    mode = choice == tr("Absolute") ? QMaskEdit::Absolute : QMaskEdit::Frames;
  } else if (choice == tr("LTC")) {
    const int32_t off = metaOffset(4097);
    for (QMaskEdit* e : {m_inEdit, m_outEdit}) e->setLtcOffset(off);
    mode = QMaskEdit::Ltc;
  } else if (choice == tr("VITC")) {
    const int32_t off = metaOffset(4099);
    for (QMaskEdit* e : {m_inEdit, m_outEdit}) e->setVitcOffset(off);
    mode = QMaskEdit::Vitc;
  }
  if (mode < 0) return;
  m_frameType->setLabel(choice, true);
  for (QMaskEdit* e : {m_inEdit, m_outEdit}) {
    // Read before the mode changes and set again after it, so the mark keeps its frame and only
    // its display changes.
    const int value = e->getTimecode();
    e->setDisplayMode(mode);
    e->setTimecode(value);
  }
  // The editors hang from the button's lower edge, so a changed label calls for a new layout;
  // resizeEvent does not use its event, hence nullptr.
  resizeEvent(nullptr);
}

void QControlView::onClickedFrameType()
{
  QMenu menu;
  menu.setStyleSheet(menuStyleSheetSized(11));
  for (const QString& t : {tr("Absolute"), tr("LTC"), tr("VITC"), tr("Frames")}) menu.addAction(t);
  const QAction* chosen = menu.exec(m_frameType->mapToGlobal(m_frameType->rect().bottomLeft() + QPoint(0, 4)));
  if (chosen) setFrameType(chosen->text());
}

// ---- caption and audio ----------------------------------------------------

void QControlView::pickFile(bool caption)
{
  // A reference: the assignment below updates the member, which is the next start folder and is
  // stored by closing().
  QString& folder = caption ? m_ccFolder : m_audioFolder;
  const QString path = QFileDialog::getOpenFileName(
      nullptr, caption ? tr("CC Source File") : tr("Alt Audio Source File"), folder, tr("All Files (*.*)"));
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  (caption ? m_ccFile : m_audioFile) = path;
  folder = QFileInfo(path).absolutePath();
  (caption ? m_ccEdit : m_audioEdit)->setText(path);
}

void QControlView::getCCFile() { pickFile(true); }
void QControlView::getAltAudioFile() { pickFile(false); }

void QControlView::clearCCFile()
{
  m_ccFile.clear();
  m_ccEdit->clear();
}

void QControlView::clearAltAudioFile()
{
  m_audioFile.clear();
  m_audioEdit->clear();
}

// ---- starting an export ---------------------------------------------------

void QControlView::onClickedProcess()
{
  const QStringList processes = processList();
  const QString editEntry = tr("Edit Profiles");
  QList<QExportGroup> groups;
  readExportGroups(groups);
  // Without any stored group the menu would have nothing to export, so the profile editor opens
  // first.
  bool edit = groups.isEmpty();
  for (;;) {
    if (edit) {
      QStringList targets = m_clients, profiles = processes;
      QViewSelect::choose(nullptr, tr("Export Options"), targets, profiles, nullptr);
      groups.clear();
      readExportGroups(groups);
      if (groups.isEmpty()) return;
    }
    QMenu menu;
    menu.setStyleSheet(menuStyleSheetSized(11));
    for (const QExportGroup& g : groups) menu.addAction(g.name)->setData(1);
    menu.addSeparator();
    menu.addAction(editEntry)->setData(2);
    const QAction* chosen = menu.exec(m_process->mapToGlobal(m_process->rect().bottomLeft() + QPoint(0, 4)));
    if (!chosen) return;
    if (chosen->text() == editEntry) {
      // The next turn opens the editor and then shows the menu with the groups read afresh.
      edit = true;
      continue;
    }
    // Range, display mode and field texts are taken at this moment. The paths come from the
    // fields, so a typed one counts as much as a browsed one.
    m_worker->addJob(m_source, m_slider->low(), m_slider->high(), m_inEdit->displayMode(),
                     findExportGroup(groups, chosen->text()), m_ccEdit->text(), m_audioEdit->text());
    return;
  }
}

void QControlView::onExportProcess(QString file, long in, long out, long type, QExportValues step, QString ccFile,
                                   QString audioFile)
{
  // A master step is always made on this computer, whatever server its settings name.
  const QString server = step.master ? QString::fromLatin1(kDirectLocalProcess) : step.server;
  sendExportProcess(server, step.wexlProfile, step.target, file, in, out, type, ccFile, audioFile);
}

void QControlView::sendExportProcess(QString server, QString profile, QString target, QString source, long in,
                                     long out, long type, QString ccFile, QString audioFile)
{
  Step step;
  step.server = server;
  step.profile = profile;
  step.source = source;
  // The copy lands in the target folder under the name of the source.
  step.target = target + QLatin1Char('/') + QFileInfo(m_source.isEmpty() ? source : m_source).fileName();
  step.in = int32_t(in);
  step.out = int32_t(out);
  step.type = int32_t(type);
  step.ccFile = ccFile;
  step.audioFile = audioFile;
  // An empty server name means local too, so a step without a server needs no network.
  if (server.isEmpty() || server == QLatin1String(kDirectLocalProcess))
    runLocal(step);
  else
    runOnServer(step);
}

void QControlView::abortExport(const QString& message)
{
  warn(message);
  m_worker->abort();
}

// ---- local steps ----------------------------------------------------------

void QControlView::runLocal(const Step& step)
{
  // Asked only while nothing of ours runs or waits; otherwise our own copy tool would be taken for
  // a foreign one and the step refused.
  if (!m_copyJob->isRunning() && m_localQueue.isEmpty() && QWexlCopyProcess::isCopyToolRunning()) {
    abortExport(tr("WexlCopy application is active, try again later."));
    return;
  }
  const QString tool = m_copyJob->program();
  if (!QFileInfo(tool).isFile()) {
    abortExport(tr("Failed to locate or start WexlCopy application (%1).").arg(tool));
    return;
  }
  // A step that arrives while the copy job still runs waits in the queue;
  // the GUI thread never waits for the copy job.
  m_localQueue.append(step);
  // If a job runs, its finished signal starts this step through onCopyJobFinished.
  if (!m_copyJob->isRunning()) startNextLocal();
}

void QControlView::startNextLocal()
{
  // Called from runLocal and after each finished job, so it must bear an empty queue and a job
  // that is already running. One call starts one step, the oldest.
  if (m_localQueue.isEmpty() || m_copyJob->isRunning()) return;
  const Step s = m_localQueue.takeFirst();
  m_copyJob->setJob(s.server, s.source, s.target, s.profile, s.in, s.out, s.ccFile, s.audioFile);
}

void QControlView::onCopyJobFinished() { startNextLocal(); }

// ---- copy-server steps ----------------------------------------------------

void QControlView::startWexlBaseLookup()
{
  m_wexlBase.clear();
  auto* finder = new WexlBaseFinder(this);
  auto* limit = new QTimer(finder);
  limit->setSingleShot(true);
  finder->onDone([this, finder] {
    if (finder->answered()) {
      m_wexlBase = finder->address();
      sendCountRequest(m_network);
    }
    // Deferred, because this callback runs inside the finder's own finish().
    finder->deleteLater();
  });
  connect(limit, &QTimer::timeout, finder, [finder] { finder->finish(); });
  if (!finder->start()) {
    finder->deleteLater();
    return;
  }
  limit->start(kHelloWaitMs);
}

// The same look-up, but waiting for its end in a nested event loop, about two seconds at most.
// Other slots run meanwhile. The address is written only on success.
bool QControlView::sendWexlBaseHello(QString& address)
{
  WexlBaseFinder finder(nullptr);
  QEventLoop loop;
  // quit() has no effect on a loop that is not running yet; the flag keeps exec() from waiting for
  // an end that has passed.
  bool ended = false;
  finder.onDone([&] {
    ended = true;
    loop.quit();
  });
  if (!finder.start()) return false;
  // Bound to the loop as context: when the loop object goes, the call is dropped and cannot reach
  // the dead finder.
  QTimer::singleShot(kHelloWaitMs, &loop, [&] { finder.finish(); });
  if (!ended) loop.exec();
  // The callback refers to locals of this method, so it is taken off before they go.
  finder.onDone(nullptr);
  if (!finder.answered()) return false;
  address = finder.address();
  return true;
}

bool QControlView::discoverWexlBase(bool requestCount)
{
  m_wexlBase.clear();
  QString address;
  if (!sendWexlBaseHello(address)) return false;
  m_wexlBase = address;
  if (requestCount) sendCountRequest(m_network);
  return true;
}

void QControlView::sendCountRequest(QNetworkAccessManager* manager)
{
  if (!manager || m_wexlBase.isEmpty()) return;
  manager->get(QNetworkRequest(QUrl(baseUrl(m_wexlBase) + QStringLiteral("wexl?request=get&client=count"))));
}

void QControlView::replyFinished(QNetworkReply* reply)
{
  reply->deleteLater();
  const QByteArray body = reply->readAll();
  // An empty body, as after a failed connection, is dropped; a step waiting for the client list
  // then ends by m_pendingTimer.
  if (body.isEmpty()) return;
  if (body.contains("client count")) {
    m_clients = QStringList{QLatin1String(kDirectLocalProcess)};
    const int n = clientCount(body);
    // One more than the server's number because m_clients already holds the local entry: three
    // clients make four.
    m_expectedClients = n + 1;
    if (n < 1) {
      m_expectedClients = 1;
      if (m_pending) {
        m_pending = false;
        m_pendingTimer->stop();
        abortExport(tr("WexlCmd client is not present"));
      }
      return;
    }
    for (int i = 0; i < n; ++i)
      m_network->get(QNetworkRequest(
          QUrl(baseUrl(m_wexlBase) + QStringLiteral("wexl?request=get&client=address&index=%1").arg(i))));
  } else if (body.contains("client address")) {
    QString address;
    parseClientReply(body, QStringLiteral("client"), address);
    // A reply without a readable address adds an empty entry, so the expected count is still
    // reached.
    m_clients << address;
    qDebug().noquote() << "WexlBase:" << QString::fromUtf8(body);
    // The replies may come in any order; the one that completes the list starts the waiting step.
    if (m_clients.size() == m_expectedClients && m_pending && !m_busy) {
      m_pendingTimer->stop();
      const Step s = m_pendingStep;
      runOnServer(s);
    }
  }
}

// Asks the server anew for its clients, waiting for one reply after the other, and looks for the
// given one. Each wait is limited to 5 seconds, so three clients, with four requests, can take 20.
bool QControlView::getClientTask(const QString& client)
{
  QNetworkAccessManager manager;
  const auto fetch = [&](const QString& query) {
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(baseUrl(m_wexlBase) + query)));
    awaitReply(reply, kReplyWaitMs);
    const QByteArray body = reply->readAll();
    reply->abort();
    delete reply;
    if (!body.isEmpty()) qDebug().noquote() << "WexlBase:" << QString::fromUtf8(body);
    return body;
  };
  const QByteArray count = fetch(QStringLiteral("wexl?request=get&client=count"));
  if (count.isEmpty() || !count.contains("client count")) return false;
  const int n = clientCount(count);
  m_clients = QStringList{QLatin1String(kDirectLocalProcess)};
  for (int i = 0; i < n; ++i) {
    QString address;
    parseClientReply(fetch(QStringLiteral("wexl?request=get&client=address&index=%1").arg(i)),
                     QStringLiteral("client"), address);
    m_clients << address;
  }
  return n > 0 && m_clients.contains(client);
}

void QControlView::runOnServer(Step step)
{
  if (m_busy) {
    // A step arriving while another waits on the server: kept, not lost.
    qWarning() << "export: a copy-server step is in progress; the next one waits";
    m_pendingStep = step;
    m_pending = true;
    return;
  }
  // The look-up and the client query below turn the event loop, so a further step can arrive
  // before this one ends. Each way out has to clear the flag.
  m_busy = true;
  discoverWexlBase(false);
  if (m_wexlBase.isEmpty()) {
    qDebug() << "wexlbase server is not present";
    // This second look-up also asks for the client count. The step is then parked: replyFinished
    // starts it once all addresses are in, or the timer ends it.
    if (discoverWexlBase(true)) {
      m_pendingStep = step;
      m_pending = true;
      m_pendingTimer->start(m_pendingTimeoutMs);
    } else {
      abortExport(tr("WexlBase server is not present"));
    }
    m_busy = false;
    return;
  }
  // The step goes out now, so a late address reply must not start it a second time.
  m_pending = false;
  m_pendingTimer->stop();
  if (!getClientTask(step.server)) {
    m_busy = false;
    abortExport(tr("WexlCmd client is not present"));
    return;
  }
  // Each value percent-encoded: names with "&", "#" or "%" reach the server whole.
  QString query = QStringLiteral("request=set&client=") + QString::fromLatin1(QUrl::toPercentEncoding(step.server)) +
                  QStringLiteral("&command=copy");
  const QString values[][2] = {{QStringLiteral("source"), step.source},
                               {QStringLiteral("target"), step.target},
                               {QStringLiteral("profile"), step.profile},
                               {QStringLiteral("absin"), QString::number(step.in)},
                               {QStringLiteral("absout"), QString::number(step.out)}};
  for (const auto& kv : values)
    query += QLatin1Char('&') + kv[0] + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(kv[1]));
  QUrl url(baseUrl(m_wexlBase) + QStringLiteral("wexl"));
  // The query is already encoded, "A&B" as "A%26B"; strict mode takes it as it stands instead of
  // trying to mend percent signs.
  url.setQuery(query, QUrl::StrictMode);
  qDebug().noquote() << "Full Wexl Request=" + url.toString(QUrl::FullyEncoded);
  if (m_network) m_network->get(QNetworkRequest(url));
  m_busy = false;
  // Reports the request as handed over; the reply is not waited for, so the copy may still be
  // running.
  emit exportProcessComplete();
}

void QControlView::onPendingTimeout()
{
  // Started or aborted meanwhile: nothing is left to time out.
  if (!m_pending) return;
  m_pending = false;
  abortExport(tr("The WexlBase server did not send its client list in time."));
}

// ---- layout ---------------------------------------------------------------

void QControlView::resizeEvent(QResizeEvent*)
{
  // Placed in this order because later widgets are measured from earlier ones. right() and
  // bottom() name the last pixel inside, so "+ 6" leaves a gap of 5.
  const int W = width();
  m_frameType->move(9, 4);
  m_inEdit->setGeometry(9, m_frameType->geometry().bottom() + 3, 120, 28);
  m_outEdit->setGeometry(W - 129, m_inEdit->y(), 120, 28);
  // At a width of 600 the slider starts at 134 and is 324 wide; it ends at 458, 13 pixels before
  // the out editor at 471.
  m_slider->setGeometry(m_inEdit->geometry().right() + 6, m_inEdit->y() + 8, W - 120 - 120 - 36, 16);
  m_inPreview->setGeometry(m_inEdit->x(), m_inEdit->geometry().bottom() + 12, 160, 80);
  m_outPreview->setGeometry(W - 169, m_outEdit->geometry().bottom() + 12, 160, 80);
  m_preview->move((W - m_preview->width()) / 2, m_inPreview->y());
  m_process->move((W - m_process->width()) / 2, m_preview->geometry().bottom() + 6);
  m_setIn->move(9 + (160 - m_setIn->width()) / 2, m_inPreview->geometry().bottom() + 6);
  m_setOut->move(m_outPreview->x() + (160 - m_setOut->width()) / 2, m_inPreview->geometry().bottom() + 6);
  // The labels are 50 pixels wide, or as wide as their texts need.
  const int labelWidth = qMax(50, qMax(m_ccLabel->sizeHint().width(), m_audioLabel->sizeHint().width()));
  m_ccLabel->setGeometry(m_inPreview->geometry().right() + 6, m_process->geometry().bottom() + 10, labelWidth, 24);
  m_ccBrowse->setGeometry(m_outPreview->x() - 30, m_ccLabel->y(), 24, 24);
  m_ccClear->setGeometry(m_ccBrowse->x() - 30, m_ccLabel->y(), 24, 24);
  // The field starts at the label's right() + 4 and its width makes it end 6 pixels before the
  // clear button, however wide the label is.
  m_ccEdit->setGeometry(m_ccLabel->geometry().right() + 4, m_ccLabel->y(),
                        m_ccClear->x() - m_ccLabel->geometry().right() - 10, 24);
  m_audioEdit->setGeometry(m_ccEdit->x(), m_ccEdit->geometry().bottom() + 6, m_ccEdit->width(), 24);
  m_audioLabel->setGeometry(m_ccLabel->x(), m_audioEdit->y(), labelWidth, 24);
  m_audioClear->setGeometry(m_ccClear->x(), m_audioEdit->y(), 24, 24);
  m_audioBrowse->setGeometry(m_ccBrowse->x(), m_audioEdit->y(), 24, 24);
}
