/*
 * Connects to a controller over TCP, takes requests as text messages ending in "<elf>", runs them
 * as QTaskQC jobs and answers with key=value text. Bytes enter at onReadReady, which cuts them
 * into messages; commandDispatch splits those into requests, and dispatchRequest checks files and
 * starts tasks. Tasks report back through onTaskProgress and onTaskComplete, whose replies leave
 * through sendMessage and writeMessage. The flags closed, isConnected and reconnectPending decide
 * whether data is read, written or the controller dialled again. The constructor picks the address
 * but does not dial, so connectToServer has to follow it.
 */
#include "remote/qwexlclient.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QMetaType>
#include <QStringList>
#include <QTimer>

#include "kvutil.h"
#include "placeholders/calllog.h"
#include "remote/qtaskqc.h"
#include "remote/remotesettings.h"

int32_t remoteGroupId = 0;

namespace {

const QByteArray kTerminator("<elf>");
constexpr int kRedialMs = 1000;
// Upper bound of one socket read, 1 MiB; onReadReady loops, so a larger backlog takes several
// reads.
constexpr qint64 kReadChunk = 1 << 20;
// Only this many leading bytes of an analysis report are searched for its opening tag, so a large
// report without one is not scanned to its end.
constexpr qint64 kReportScan = 32768;

struct Pair {
  QString key, value;
};

// Splits at the first '=' only, so "file=/a=b.mov" gives key "file" and value "/a=b.mov". An empty
// value is accepted; a piece without '=' returns false and leaves p untouched.
bool asPair(const QString& piece, Pair& p)
{
  const int eq = piece.indexOf('=');
  if (eq < 0) return false;
  p.key = piece.left(eq);
  p.value = piece.mid(eq + 1);
  return true;
}

bool isSourceKey(const QString& k) { return k == "sourcefile" || k == "file" || k == "file1"; }

bool fileExists(const QString& path) { return !path.isEmpty() && kvOSFileExists(path.toUtf8().constData()); }

// Fills %1 .. %9 of a template in one pass, so a value holding "%2" stays
// as it is.
QString fill(const QString& tmpl, const QStringList& values)
{
  QString out;
  out.reserve(tmpl.size() + 64);
  for (int i = 0; i < tmpl.size(); ++i) {
    const QChar c = tmpl.at(i);
    if (c == '%' && i + 1 < tmpl.size() && tmpl.at(i + 1).isDigit()) {
      const int n = tmpl.at(i + 1).digitValue();
      // A number without a value, such as %0, or %4 with three values, is copied as plain text.
      // One digit is read, so %12 means value 1 followed by "2".
      if (n >= 1 && n <= values.size()) {
        out += values.at(n - 1);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

QString group() { return QString::number(remoteGroupId); }

// A file's text when it opens for reading; `ok` false otherwise.
QString readText(const QString& path, bool& ok)
{
  QFile f(path);
  ok = !path.isEmpty() && f.open(QIODevice::ReadOnly);
  return ok ? QString::fromUtf8(f.readAll()) : QString();
}

// The event report beside an analysis database: its extension removed,
// then the extension of what remains set to ".xml".
QString reportPathFor(const QString& database)
{
  // A dot counts only after the last slash, so "/v1.2/clip" stays whole. Applied twice,
  // "/x/clip.mov.db" becomes "/x/clip.mov" and then "/x/clip", which makes the report
  // "/x/clip.xml".
  auto dropExtension = [](const QString& p) {
    const int slash = p.lastIndexOf('/');
    const int dot = p.lastIndexOf('.');
    return dot > slash ? p.left(dot) : p;
  };
  return dropExtension(dropExtension(database)) + QStringLiteral(".xml");
}

// The physical adapters' first IPv4 addresses, in the system's order.
QStringList physicalAdapterAddresses(const QString& wanted)
{
  // Matched case-sensitively anywhere in the adapter's name, so "tun" covers "tun0". A new entry
  // must be specific enough not to occur inside a physical adapter's name.
  static const char* const kVirtual[] = {"TAP", "Tap", "tap", "VirtualBox", "VMWare", "VPN", "Tunnel", "Pseudo",
                                         "Bluetooth", "Host-Only", "tun", "vbox", "vmnet", "virbr", "docker",
                                         "veth", "br-", "wg", "zt"};
  QStringList out, seen;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before its family
    // is read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    const QString name = QString::fromLocal8Bit(a->ifa_name);
    if (seen.contains(name)) continue; // an adapter's first address only
    seen.append(name);
    bool isVirtual = false;
    for (const char* v : kVirtual) isVirtual = isVirtual || name.contains(QLatin1String(v));
    if (isVirtual) continue;
    const QHostAddress addr(a->ifa_addr);
    if (wanted.isEmpty() || wanted == addr.toString()) out.append(addr.toString());
  }
  freeifaddrs(list);
  return out;
}

} // namespace

// setPeerName is protected in QAbstractSocket, so it takes a subclass to call it.
QTcpSocketQC::QTcpSocketQC(QObject* parent) : QTcpSocket(parent) { setPeerName(QStringLiteral("lumrix")); }

QWexlClient::QWexlClient(const QParamList& params, QObject* parent) : QObject(parent)
{
  // Lets the pointer type travel through queued signal connections, which need it registered by
  // name.
  qRegisterMetaType<QTaskQC*>("QTaskQC*");
  socket = new QTcpSocketQC(this);
  connect(socket, SIGNAL(connected()), this, SLOT(connected()));
  connect(socket, SIGNAL(disconnected()), this, SLOT(disconnected()));
  connect(socket, SIGNAL(readyRead()), this, SLOT(onReadReady()));
  connect(socket, SIGNAL(error(QAbstractSocket::SocketError)), this, SLOT(error(QAbstractSocket::SocketError)));

  const QString ip = remotesettings::commandIp();
  if (!ip.isEmpty()) {
    // Text that is not a numeric address gives a null QHostAddress; host names are not resolved
    // here.
    commandAddress = QHostAddress(ip);
    ErrOut("Found commandip, using %s from %s\n", commandAddress.toString().toUtf8().constData(),
           remotesettings::storeFileName().toUtf8().constData());
  }
  QString iface;
  for (const QParam& p : params)
    if (p.matches(QStringLiteral("interface"))) iface = p.value.toString();
  calllog::call("QWexlClient::QWexlClient", iface, parent);
  // A usable controller address needs no look-up of our own.
  const bool useCommand = !commandAddress.isNull() && commandAddress != QHostAddress(QHostAddress::AnyIPv4);
  serverAddress = useCommand ? commandAddress : findLocalAddress(iface);
  ErrOut("Remote client: controller %s port %u (commandip %s)\n", serverAddress.toString().toUtf8().constData(),
         unsigned(remotesettings::commandPort()), commandAddress.toString().toUtf8().constData());
}

QWexlClient::~QWexlClient()
{
  // Pending tasks go with their parent, without a completion message.
  tasks.clear();
}

QHostAddress QWexlClient::findLocalAddress(const QString& interfaceAddress)
{
  // This look-up blocks the calling thread until the resolver answers.
  const QHostInfo host = QHostInfo::fromName(QHostInfo::localHostName());
  const QStringList adapters = physicalAdapterAddresses(interfaceAddress);
  for (const QHostAddress& a : host.addresses()) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol || a == QHostAddress(QHostAddress::LocalHost)) continue;
    // Whole addresses: 10.0.0.1 is not 10.0.0.12.
    if (adapters.contains(a.toString())) return a;
  }
  // Here the host name mostly names a loopback address alone (/etc/hosts),
  // so the adapters' own addresses are the machine's addresses too.
  if (!adapters.isEmpty()) return QHostAddress(adapters.first());
  // Reached when no adapter qualifies, for instance when interfaceAddress matches none of them.
  return QHostAddress(QHostAddress::LocalHost);
}

void QWexlClient::close()
{
  calllog::call("QWexlClient::close");
  // Nothing in this class resets the flag, so a closed client cannot be reused: connectToServer
  // returns false from here on, and a redial already waiting in a timer ends at dial's own check.
  closed = true;
  if (socket) disconnect(socket, nullptr, this, nullptr);
}

bool QWexlClient::connectToServer()
{
  calllog::call("QWexlClient::connectToServer");
  if (closed || !socket) return false;
  dial();
  return true;
}

void QWexlClient::dial()
{
  if (closed || !socket) return;
  // Drops whatever connection or attempt the socket still has, since connectToHost needs an
  // unconnected socket.
  socket->abort();
  socket->setObjectName(QStringLiteral("lumrix"));
  // The port is read from the settings at each dial, so a changed port takes effect on the next
  // redial, unlike a changed address.
  socket->connectToHost(serverAddress, remotesettings::commandPort(), QIODevice::ReadWrite);
}

void QWexlClient::connected()
{
  // Set before the greeting below, because writeMessage discards everything while this is false.
  isConnected = true;
  // A message cut off by the previous disconnect must not be joined to the first bytes of this
  // connection.
  receiveBuffer.clear();
  scanFrom = 0;
  ErrOut("Remote client: connected to %s\n", peerText().toUtf8().constData());
  // The C locale keeps the date and the AM/PM text the same whatever the user's language is.
  sendMessage(QStringLiteral("lumrix Connected @ ") +
              QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("hh.mm.ss AP dd/MM/yyyy")));
}

// Redials only if error() has seen the remote side close. Qt reports that error before it emits
// disconnected(), so reconnectPending is already set by then. Other disconnects, such as one
// caused by abort() in dial, are just logged.
void QWexlClient::disconnected()
{
  isConnected = false;
  if (closed) return;
  if (reconnectPending) {
    reconnectPending = false;
    ErrOut("Attempting Reconnect %s:%d\n", __FILE__, __LINE__);
    // With `this` as context the timer dies with the client, so the lambda cannot run on a deleted
    // object.
    QTimer::singleShot(kRedialMs, this, [this] { dial(); });
  } else {
    ErrOut("Disconnected %s:%d\n", __FILE__, __LINE__);
  }
}

void QWexlClient::error(QAbstractSocket::SocketError code)
{
  if (!socket) return;
  if (closed) {
    QCoreApplication::quit();
    return;
  }
  // An attempt that never connected emits no disconnected(), so the retry has to start here. It
  // repeats about once a second for as long as the refusals go on.
  if (code == QAbstractSocket::ConnectionRefusedError) {
    QTimer::singleShot(kRedialMs, this, [this] { dial(); });
    return;
  }
  if (code == QAbstractSocket::RemoteHostClosedError) {
    // The controller went away: dial again, the window stays.
    reconnectPending = true;
    ErrOut("Remote client: the controller closed the connection\n");
    // Normally disconnected() follows by itself and redials. If the socket is already down and
    // that signal has been handled, no further one would come, so the slot is called directly.
    if (socket->state() == QAbstractSocket::UnconnectedState && !isConnected) disconnected();
    return;
  }
  // Errors other than a refused or closed connection, a timeout for example, are not retried: they
  // end the application's event loop.
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): remote client: %s\n", socket->errorString().toUtf8().constData());
  QCoreApplication::quit();
}

QString QWexlClient::peerText() const
{
  if (!socket) return QString();
  return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void QWexlClient::onReadReady()
{
  if (!socket || !isConnected) return;
  // Every waiting byte is taken, a single one too; messages are split on
  // the terminator's bytes before they are decoded, so a character split
  // over two reads arrives whole.
  while (socket->bytesAvailable() > 0) {
    const QByteArray bytes = socket->read(kReadChunk);
    if (bytes.isEmpty()) break;
    receiveBuffer += bytes;
    QStringList messages;
    int from = 0;
    // Only the new bytes (and a terminator begun before them) are searched:
    // a long message arriving in small segments is scanned once, not once
    // a segment.
    int at = scanFrom;
    while ((at = receiveBuffer.indexOf(kTerminator, at)) >= 0) {
      // Decoded in place: a long message is not copied first.
      messages.append(QString::fromUtf8(receiveBuffer.constData() + from, at - from));
      from = at = at + kTerminator.size();
    }
    // Keeps the last four bytes open to the next search, as they may begin a terminator. With
    // "abc<el" received, scanFrom becomes 6 - 4 = 2, and after "f>" arrives the search from 2
    // finds "<elf>" at 3. Subtracting `from` fits the index to the buffer once the finished
    // messages are removed.
    scanFrom = qMax(from, receiveBuffer.size() - (kTerminator.size() - 1)) - from;
    if (from > 0) receiveBuffer.remove(0, from);
    // Tested after the finished messages were cut out, so the limit applies to the incomplete rest
    // alone, and messages completed by the same read are still dispatched below.
    if (receiveBuffer.size() > kMaxPending) {
      scanFrom = 0;
      ErrFmtOut(KV_SEV_ERROR, 0, 0,
                "ERROR(lumrix): remote client: %d bytes from %s without a message end: dropped\n",
                receiveBuffer.size(), peerText().toUtf8().constData());
      receiveBuffer.clear();
    }
    for (const QString& m : messages) {
      // Tested before each message, since handling the previous one may have closed the client or
      // lost the connection; the remaining messages are then discarded.
      if (closed || !isConnected) return;
      commandDispatch(m);
    }
  }
}

void QWexlClient::sendMessage(const QString& body)
{
  // With group 7 the body "x=1" goes out as "qcid=7&x=1<elf>".
  writeMessage((QStringLiteral("qcid=") + group() + QLatin1Char('&') + body + QStringLiteral("<elf>")).toUtf8());
}

void QWexlClient::writeMessage(const QByteArray& bytes)
{
  // Nothing is queued: a reply produced while the connection is down, a task's completion
  // included, is dropped and not sent after a reconnect.
  if (!socket || socket->state() != QAbstractSocket::ConnectedState || !isConnected) return;
  socket->write(bytes);
  socket->flush();
}

void QWexlClient::commandDispatch(QString message)
{
  message.remove(QStringLiteral("<elf>"));
  if (!message.contains(QStringLiteral("request&"))) {
    onControlMessage(message);
    return;
  }
  // The text before the first "request&" is no request and is removed.
  // "qcid=7&request&analyze=1&file=/a.mov" leaves the single piece "analyze=1&file=/a.mov".
  QStringList pieces = message.split(QStringLiteral("request&"));
  pieces.removeFirst();
  // Identical pieces within one message run once, in the order of their first appearance; the same
  // request in a later message runs again.
  QStringList unique;
  for (const QString& p : pieces)
    if (!unique.contains(p)) unique.append(p);
  for (const QString& p : unique) dispatchRequest(p);
}

void QWexlClient::onControlMessage(const QString& message)
{
  if (!message.contains(QStringLiteral("terminate")) || !message.contains(QStringLiteral("flags=kill"))) return;
  const QByteArray peer = peerText().toUtf8();
  if (!remotesettings::allowRemoteKill()) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): kill request from %s refused (allowremotekill is off)\n",
              peer.constData());
    return;
  }
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): kill request from %s: ending the program\n", peer.constData());
  // _exit skips destructors and exit handlers, so the log has to be closed by hand first.
  ErrLogClose();
  _exit(0);
}

// The first pair's key names the command and its value is not looked at; the later pairs are
// arguments taken in order. One request can therefore start several tasks:
// "analyze=1&file=/a&qcfile=/a.db&file=/b&qcfile=/b.db" starts two if both sources exist.
// Arguments without '=' are skipped.
void QWexlClient::dispatchRequest(const QString& request)
{
  ErrOut("Lumrix commandDispatch %s\n", request.toUtf8().constData());
  QString r = request;
  // A piece followed by another request still ends in '&'. Left in place it would add an empty
  // last part, and "analyze=1&file=/a.mov&" would be answered as if its database argument were
  // malformed.
  if (r.endsWith('&')) r.chop(1);
  const QStringList parts = r.split('&');
  Pair command;
  if (parts.isEmpty() || !asPair(parts.first(), command)) return;
  const QString& cmd = command.key;
  const QString g = group();
  for (int i = 1; i < parts.size(); ++i) {
    Pair p;
    if (!asPair(parts.at(i), p)) continue;
    if (cmd == "playback") {
      if (isSourceKey(p.key)) {
        if (!fileExists(p.value))
          sendMessage(fill("response&group=%1&playback=0&file1=%2&result=2&resultstring=file_does_not_exist",
                           {g, p.value}));
      } else if (p.key != "port") {
        sendMessage(fill("response&group=%1&analyze=-1&param=%2&value=%3&result=22&resultstring=unknown_param_value_pair",
                         {g, p.key, p.value}));
      }
    } else if (cmd == "analyze") {
      if (!isSourceKey(p.key)) {
        sendMessage(fill("response&group=%1&analyze=-1&file1=%2&file2=unknown&result=22&resultstring=source_file_not_specified",
                         {g, p.value}));
        continue;
      }
      if (!fileExists(p.value)) {
        sendMessage(fill("response&group=%1&analyze=-1&file1=%2&file2=unkown&result=2&resultstring=source_file_not_exist",
                         {g, p.value}));
        continue;
      }
      const QString ok = "response&group=%1&analyze=0&file1=%2&file2=%3&result=0&resultstring=success";
      // A source in last place is a request without a database: the task gets one parameter and
      // file2 is empty in the reply.
      if (i + 1 >= parts.size()) {
        startTask(QTaskQC::Analyze, {QParam(p.key, p.value)});
        sendMessage(fill(ok, {g, p.value, QString()}));
        continue;
      }
      Pair db;
      // Consumes the next argument whether or not it proves to be a qcfile pair, so the loop does
      // not judge it again as a source.
      ++i;
      if (!asPair(parts.at(i), db))
        sendMessage(fill("response&group=%1&analyze=-1&file1=%2&file2=unkown&result=22&resultstring=db_file_not_specified",
                         {g, p.value}));
      else if (db.key == "qcfile") {
        startTask(QTaskQC::Analyze, {QParam(p.key, p.value), QParam(db.key, db.value)});
        sendMessage(fill(ok, {g, p.value, db.value}));
      } else
        sendMessage(fill("response&group=%1&analyze=-1&file1=%2&file2=unknown&result=2&resultstring=db_file_not_specified",
                         {g, p.value}));
    } else if (cmd == "compare" || cmd == "validate") {
      // Both commands run as a Compare task, and the replies to "validate" carry the compare key
      // as well.
      if (p.key != "file" && p.key != "file1") {
        sendMessage(fill("response&group=%1&compare=-1&file1=%2&result=22&resultstring=file_not_specified", {g, p.value}));
        continue;
      }
      if (!fileExists(p.value)) {
        sendMessage(fill("response&group=%1&compare=-1&file1=%2&result=2&resultstring=file1_not_exist", {g, p.value}));
        continue;
      }
      Pair second;
      if (i + 1 < parts.size()) {
        // Only an argument directly after the first file can be file2. It is consumed even under
        // another key, and control then falls through to the shared file2_not_specified reply.
        ++i;
        if (asPair(parts.at(i), second) && second.key == "file2") {
          if (fileExists(second.value)) {
            startTask(QTaskQC::Compare, {QParam(p.key, p.value), QParam(second.key, second.value)});
            sendMessage(fill("response&group=%1&compare=0&file1=%2&file2=%3&result=0&resultstring=success",
                             {g, p.value, second.value}));
          } else {
            sendMessage(fill("response&group=%1&compare=-1&file1=%2&file2=%3&result=2&resultstring=file2_not_exist",
                             {g, p.value, second.value}));
          }
          continue;
        }
      }
      sendMessage(fill("response&group=%1&compare=-1&file1=%2&result=22&resultstring=file2_not_specified", {g, p.value}));
    } else if (cmd == "debugtest") {
      if (p.key == "sourcefile" || p.key == "file1") {
        // The path goes to the task without an existence check, and arguments with other keys pass
        // without a reply.
        startTask(QTaskQC::DebugTest, {QParam(p.key, p.value)});
        sendMessage(fill("response&group=%1&debugtest=0&file1=%2&result=0&resultstring=success", {g, p.value}));
      }
    } else {
      return; // not a command of ours
    }
  }
}

// The client becomes the task's parent, and the list entry marks the task as still owing its
// completion message.
void QWexlClient::startTask(int kind, const QParamList& params) { tasks.append(new QTaskQC(kind, params, this)); }

void QWexlClient::onTaskComplete(QTaskQC* task, QString resultPath, int result, QString resultText)
{
  // Makes completion count once: a task no longer listed sends no second message, though it still
  // reaches deleteLater below.
  if (tasks.removeOne(task)) {
    const QParamList params = task->params();
    const QString first = params.size() > 0 ? params.at(0).value.toString() : QString();
    const QString second = params.size() > 1 ? params.at(1).value.toString() : QString();
    // A non-zero result is reported as progress -1, zero as 10000.
    const QString g = group(), progress = result != 0 ? QStringLiteral("-1") : QStringLiteral("10000");
    const QString res = QString::number(result);
    bool ok = false;
    switch (task->kind()) {
    case QTaskQC::Compare: {
      const QString text = readText(resultPath, ok);
      if (ok) {
        // Whatever precedes the tag, such as an XML declaration, is not sent; without the tag the
        // whole text goes out.
        const int at = text.indexOf(QStringLiteral("<ACKNOWLEDGE>"));
        sendMessage(fill("response&group=%1&compare=10000&progress=%2&status=complete&file1=%3&file2=%4&result=%5&"
                         "resultstring=%6&comparedata=%7",
                         {g, progress, first, second, res, resultText, at >= 0 ? text.mid(at) : text}));
      } else {
        sendMessage(fill("response&group=%1&compare=10000&progress=-1&status=output_file_error&file1=%2&file2=%3&"
                         "result=%4&resultstring=%5&xmlpath=%6",
                         {g, first, second, res, resultText, resultPath}));
      }
      break;
    }
    case QTaskQC::DebugTest:
      sendMessage(fill("response&group=%1&debugtest=10000&progress=10000&status=a_ok&result=%2&resultstring=debugtest&"
                       "file1=%3",
                       {g, res, first}));
      break;
    case QTaskQC::Analyze: {
      QFile f(reportPathFor(resultPath));
      if (!resultPath.isEmpty() && f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        // The tag is ASCII, so it can be searched for in the raw bytes, and only the part that is
        // sent gets decoded.
        const int at = bytes.left(int(kReportScan)).indexOf("<lumrixqc_events>");
        sendMessage(fill("response&group=%1&analyze=10000&status=complete&progress=%2&file1=%3&databasefile=%4&"
                         "result=%5&resultstring=%6&analyzedata=%7",
                         {g, progress, first, second, res, resultText, QString::fromUtf8(at >= 0 ? bytes.mid(at) : bytes)}));
      } else {
        // An unreadable report leaves the status at complete; the reply then carries databasepath
        // in place of analyzedata.
        sendMessage(fill("response&group=%1&analyze=10000&status=complete&progress=%2&file1=%3&file2=%4&result=%5&"
                         "resultstring=%6&databasepath=%7",
                         {g, progress, first, second, res, resultText, resultPath}));
      }
      break;
    }
    default: break;
    }
  }
  // The task reports nothing after its completion; it goes once control
  // is back in the event loop.
  task->deleteLater();
}

// Sends a reply for the given task without consulting the task list. A parameter the task was not
// given appears as an empty value, for example file2 of an analysis without a database.
void QWexlClient::onTaskProgress(QTaskQC* task, int progress)
{
  const QParamList params = task->params();
  const QString first = params.size() > 0 ? params.at(0).value.toString() : QString();
  const QString second = params.size() > 1 ? params.at(1).value.toString() : QString();
  const QString g = group(), p = QString::number(progress);
  switch (task->kind()) {
  case QTaskQC::Analyze: sendMessage(fill("response&group=%1&analyze=%2&file1=%3&file2=%4", {g, p, first, second})); break;
  case QTaskQC::Compare: sendMessage(fill("response&group=%1&compare=%2&file1=%3&file2=%4", {g, p, first, second})); break;
  case QTaskQC::DebugTest: sendMessage(fill("response&group=%1&debugtest=%2&file1=%3", {g, p, first})); break;
  default: break;
  }
}
