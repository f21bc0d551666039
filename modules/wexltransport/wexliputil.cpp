#include "wexliputil.h"

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QObject>
#include <QSettings>
#include <QUdpSocket>

#include <atomic>

#include "kvcfg.h"
#include "kvlog.h"

namespace {

std::atomic<bool> g_basePresent{false};

const char* const kVirtualPrefixes[] = {"08:00:27", "00:05:69", "00:0C:29", "00:50:56", "00:15:5D"};

QByteArray Text(const QString& s) { return s.toLocal8Bit(); }

// A dotted IPv4 part: decimal digits only, at most three.
int AddressPart(const QString& part)
{
  if (part.isEmpty() || part.size() > 3) return -1;
  for (QChar c : part)
    if (!c.isDigit()) return -1;
  return part.toInt();
}

bool MatchesCommand(const QHostAddress& ip, const QHostAddress& command)
{
  return command == QHostAddress(QHostAddress::AnyIPv4) ||
         (ip.protocol() == QAbstractSocket::IPv4Protocol && ip == command);
}

// Qt's interfaces as the choices see them.
WexlNetInterface Describe(const QNetworkInterface& q)
{
  WexlNetInterface n;
  const QNetworkInterface::InterfaceFlags f = q.flags();
  n.name = q.name();
  n.readableName = q.humanReadableName();
  n.hardwareAddress = q.hardwareAddress().toUpper();
  n.valid = q.isValid();
  n.up = f & QNetworkInterface::IsUp;
  n.running = f & QNetworkInterface::IsRunning;
  n.loopback = f & QNetworkInterface::IsLoopBack;
  n.pointToPoint = f & QNetworkInterface::IsPointToPoint;
  n.canMulticast = f & QNetworkInterface::CanMulticast;
  n.canBroadcast = f & QNetworkInterface::CanBroadcast;
  n.ethernet = q.type() == QNetworkInterface::Ethernet;
  for (const QNetworkAddressEntry& e : q.addressEntries()) n.entries.push_back({e.ip(), e.netmask(), e.broadcast()});
  return n;
}

QString SettingText(const char* name, const char* fallback)
{
  char buf[257] = {0};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, "XJQ\\Config", name, buf, &len, 0) == 0 && len) return QString::fromUtf8(buf);
  for (const char* app : {"WexlCmd", "WexlBase"}) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvane"), QString::fromLatin1(app));
    if (s.contains(QString::fromLatin1(name))) return s.value(QString::fromLatin1(name)).toString();
  }
  return QString::fromLatin1(fallback);
}

// Replaces every non-overlapping pair of backslashes, left to right, by one.
QString HalvePairs(QString s)
{
  s.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  return s;
}

}  // namespace

std::vector<WexlNetInterface> wexlNetInterfaces()
{
  std::vector<WexlNetInterface> out;
  for (const QNetworkInterface& q : QNetworkInterface::allInterfaces()) out.push_back(Describe(q));
  return out;
}

bool wexlIsVirtualAdapter(const QString& hardwareAddress)
{
  for (const char* p : kVirtualPrefixes)
    if (hardwareAddress.startsWith(QString::fromLatin1(p), Qt::CaseSensitive)) return true;
  return false;
}

QHostAddress localAddressOf(const std::vector<WexlNetInterface>& interfaces, const QString& hint)
{
  for (const WexlNetInterface& n : interfaces) {
    if (!n.ethernet || !n.up || !n.running || !n.canBroadcast || n.loopback) continue;
    for (const WexlNetInterface::Entry& e : n.entries) {
      if (e.ip.protocol() != QAbstractSocket::IPv4Protocol || isLocalAddress(e.ip)) continue;
      // A hint picks the adapter by its name.
      if (!hint.isEmpty() && !n.name.contains(hint, Qt::CaseInsensitive) &&
          !n.readableName.contains(hint, Qt::CaseInsensitive))
        continue;
      ErrOut("\nlocalAddress is %s Interface Name:%s MAC: %s", Text(e.ip.toString()).constData(),
             Text(n.readableName).constData(), Text(n.hardwareAddress).constData());
      return e.ip;
    }
  }
  ErrOut("%s", "\nUSING: localAddress LOCALHOST, could not find appropriate address");
  return QHostAddress(QHostAddress::LocalHost);
}

QHostAddress localAddress(const QString& hint) { return localAddressOf(wexlNetInterfaces(), hint); }

bool isAddressValid(const QString& text)
{
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const int v = AddressPart(parts[i]);
    if (v < 0 || v > 255 || (i == 0 && v == 0)) return false;
  }
  return true;
}

bool isLocalAddress(const QHostAddress& address)
{
  return address == QHostAddress(QStringLiteral("127.0.0.1")) || address.toString() == QLatin1String("localhost");
}

bool isAddressOnThisMachine(const QHostAddress& address)
{
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (a == address) return true;
  return false;
}

bool isConnectedTo(const QObject* object, const char* signal, const char* /*slot*/)
{
  if (!object || !signal || !*signal) return false;
  const QMetaObject* meta = object->metaObject();
  if (!meta) return false;
  // Qt's SIGNAL() puts a code digit first.
  QString plain = QString::fromLatin1(signal + 1);
  plain.remove(QStringLiteral("const")).remove(QLatin1Char('&')).remove(QLatin1Char(' '));
  const QString raw = QString::fromLatin1(signal);
  for (int i = 0; i < meta->methodCount(); ++i) {
    const QString sig = QString::fromLatin1(meta->method(i).methodSignature());
    if (plain.contains(sig, Qt::CaseInsensitive) || raw.contains(sig, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool wexlJoinMulticastOn(const std::vector<WexlNetInterface>& interfaces, const QHostAddress& group,
                         const QHostAddress& command, const QString& hint,
                         const std::function<bool(const WexlNetInterface*)>& join)
{
  bool joined = false, active = false;
  for (const WexlNetInterface& n : interfaces) {
    const bool usable = !n.entries.empty() && !wexlIsVirtualAdapter(n.hardwareAddress);
    if (!active && n.valid && n.up && n.running && !n.loopback && !n.pointToPoint && usable) {
      active = true;
      ErrOut("\nFound Active %s %s %s", Text(n.readableName).constData(), Text(n.name).constData(),
             Text(n.hardwareAddress).constData());
    }
    if (!n.valid || !n.canMulticast || !n.running || n.loopback) continue;
    for (const WexlNetInterface::Entry& e : n.entries) {
      if (!MatchesCommand(e.ip, command)) {
        ErrOut("\nIgnore %s %s", Text(n.readableName).constData(), Text(e.ip.toString()).constData());
        continue;
      }
      const bool local = isLocalAddress(e.ip);
      bool take = false;
      if (!local && !hint.isEmpty()) {
        take = n.name.contains(hint, Qt::CaseInsensitive) && usable;
      } else if (!local && n.ethernet) {
        take = usable;
      } else {
        ErrOut("WexlBase: wexlJoinMulticastGroup localhost not allowed hostAddress %s commandAddress %s interface %s\n",
               Text(group.toString()).constData(), Text(e.ip.toString()).constData(), Text(n.readableName).constData());
      }
      if (!take) continue;
      ErrOut("\njoining multicast group %s %s %s %s", Text(n.readableName).constData(), Text(e.ip.toString()).constData(),
             Text(n.hardwareAddress).constData(), Text(group.toString()).constData());
      if (join(&n)) {
        joined = true;
        ErrOut("\nMulticast joined %s", Text(n.readableName).constData());
      }
    }
  }
  if (!joined && !active) joined = join(nullptr);
  return joined;
}

bool wexlJoinMulticastGroup(QUdpSocket* socket, const QHostAddress& group, const QHostAddress& command,
                            const QString& hint)
{
  if (!socket) return false;
  return wexlJoinMulticastOn(wexlNetInterfaces(), group, command, hint, [&](const WexlNetInterface* n) {
    bool ok = false;
    if (!n) {
      ok = socket->joinMulticastGroup(group);
    } else {
      const QNetworkInterface q = QNetworkInterface::interfaceFromName(n->name);
      socket->setMulticastInterface(q);
      ok = socket->joinMulticastGroup(group, q);
    }
    if (!ok) ErrOut("\nSocket message %s", Text(socket->errorString()).constData());
    return ok;
  });
}

void wexlLeaveMulticastGroup(QUdpSocket* socket, const QHostAddress& group, const QHostAddress& command)
{
  if (!socket) return;
  for (const WexlNetInterface& n : wexlNetInterfaces()) {
    if (!n.valid || !n.canMulticast || !n.running || n.loopback) continue;
    for (const WexlNetInterface::Entry& e : n.entries)
      if (MatchesCommand(e.ip, command)) socket->leaveMulticastGroup(group);
  }
}

int32_t wexlGroupId(const QString& clientName)
{
  QString rest = clientName;
  rest.remove(QStringLiteral("WexlCode"));
  bool ok = false;
  const int number = rest.toInt(&ok);
  QString text = rest.rightJustified(3, QLatin1Char('0'));
  if (ok && number < -1) text.prepend(QLatin1Char('-'));
  text.prepend(QStringLiteral("wx"));
  QString digits;
  for (QChar c : text) digits += QString::number(int(c.unicode()) - 48);
  const qlonglong id = digits.toLongLong(&ok);
  return ok && id >= INT32_MIN && id <= INT32_MAX ? int32_t(id) : 0;
}

int32_t wexlGroupId(int32_t client) { return wexlGroupId(QString::number(client)); }

int32_t wexlFromGroupId(int32_t groupId)
{
  if (groupId == -1) return -1;
  const QString last = QString::number(groupId).right(3);
  int32_t n = 0;
  for (QChar c : last) n = n * 10 + (c.isDigit() ? c.digitValue() : 0);
  return n;
}

QString wexlClient(int32_t client) { return QString::asprintf("WexlCode%03i", int(client)); }

QString wexlError(int32_t type, int32_t code, const QString& custom)
{
  const char* form = type == 1 ? "error&warncode=%1&" : type == 2 ? "error&infocode=%1&" : "error&errcode=%1&";
  QString s = QString::fromLatin1(form).arg(code);
  if (!custom.isEmpty()) s += QStringLiteral("custom=") + custom + QLatin1Char('&');
  return s;
}

QString wexlErrorDesc(int32_t code)
{
  switch (code) {
  case 1: return QStringLiteral("ok");
  case -1: return QStringLiteral("unspecified error");
  case -2: return QStringLiteral("unable to set channel parameter");
  case -3: return QStringLiteral("client is missing or not active");
  case -4: return QStringLiteral("start failed");
  case -5: return QStringLiteral("stop failed");
  case -6: return QStringLiteral("remove failed");
  case -7: return QStringLiteral("unable to set group parameter");
  case -8: return QStringLiteral("bad group parameter");
  default: return QStringLiteral("unknown");
  }
}

QString wexlErrorString(int32_t code)
{
  switch (code) {
  case -100: return QStringLiteral("Invalid or malformed address specified");
  case -101: return QStringLiteral("Unable to access or access is denied");
  case -102: return QStringLiteral("Read error");
  case -103: return QStringLiteral("Write error");
  default: return QStringLiteral("Unknown error");
  }
}

QString wexlFixSeperators(const QString& path)
{
  QString s = path;
  s.remove(QLatin1Char('"'));
  const QString two = QStringLiteral("\\\\");
  if (s.startsWith(two)) {
    // A network share keeps exactly its two leading backslashes.
    if (s.startsWith(two + two)) s = HalvePairs(s);
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (s.contains(two)) {
      s = HalvePairs(s);
      if (s.size() < 2 || s[1] != QLatin1Char('\\')) s.prepend(QLatin1Char('\\'));
    }
  } else if (s.startsWith(QLatin1Char('/')) || s.startsWith(QLatin1Char('\\'))) {
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
  } else if (s.size() >= 2 && s[1] == QLatin1Char(':')) {
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    s = HalvePairs(s);
  } else {
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  return s;
}

QString wexlFixSeperatorsHTTP(const QString& path)
{
  QString s = wexlFixSeperators(path);
  s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  s.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
  s.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
  s.replace(QLatin1Char('%'), QStringLiteral("%25"));
  return s;
}

QString MakeFileNameHTTPReady(const QString& name)
{
  QString s = name;
  s.replace(QLatin1Char('%'), QStringLiteral("%25"));
  s.replace(QLatin1Char('#'), QStringLiteral("%23"));
  return s;
}

bool parseRequest(const QString& request, QString& key, QString& value)
{
  key.clear();
  value.clear();
  const int at = request.indexOf(QLatin1Char('='));
  if (request.isEmpty() || at < 0) return false;
  key = request.left(at);
  value = request.mid(at + 1);
  return true;
}

bool parseRequest(QStringList& requests, QString& key, QString& value)
{
  if (requests.isEmpty()) {
    key.clear();
    value.clear();
    return false;
  }
  return parseRequest(requests.takeFirst(), key, value);
}

QString wexlCommandAlias() { return SettingText("alias", ""); }
QString wexlCommandIP() { return SettingText("commandip", "0.0.0.0"); }
QString wexlVideoIP() { return SettingText("videoip", "0.0.0.0"); }

void qUSERMSGOutput(QtMsgType type, const QMessageLogContext&, const QString& message)
{
  const QByteArray m = message.toLocal8Bit();
  switch (type) {
  case QtDebugMsg: ErrOut("%s", m.constData()); break;
  case QtWarningMsg: ErrOut("Warning: %s\n", m.constData()); break;
  case QtCriticalMsg: ErrOut("Critical: %s\n", m.constData()); break;
  case QtFatalMsg: ErrOut("Fatal: %s\n", m.constData()); break;
  case QtInfoMsg: ErrOut("Info: %s\n", m.constData()); break;
  }
}

QString qtGetUserName()
{
  QString name = qEnvironmentVariable("USER");
  if (name.isEmpty()) name = qEnvironmentVariable("USERNAME");
  return name;
}

// Elevated: running with the rights of the superuser.
bool UserIsElevated() { return geteuid() == 0; }

bool wexlBasePresent() { return g_basePresent.load(); }
void setWexlBasePresent(bool present) { g_basePresent = present; }

QString uuidToHexString(const uint8_t* uuid)
{
  QString s;
  for (int i = 0; i < 16; ++i) s += QString::asprintf("%02X", unsigned(uuid[i]));
  return s;
}
