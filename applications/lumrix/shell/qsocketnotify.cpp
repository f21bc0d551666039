/*
 * Runs a small presence protocol over one multicast socket. While no controller has answered, each
 * hello arms a single-shot timer for the next; "imhere" turns status sending on and lets the
 * hellos run out, "imgone" reverses both. Datagrams that match no control word are handed to the
 * owner through postRequest.
 */
#include "shell/qsocketnotify.h"

#include <QTimer>
#include <QUdpSocket>

#include "kvutil.h"
#include "tcconv.h"

namespace {
int g_helloMs = 5000;

// The interface the store names, else the loopback one.
QNetworkInterface chooseInterface()
{
  char wanted[128] = {0};
  uint32_t len = sizeof wanted;
  kvCFGValueString(KV_CFG_SHARED, "XJQ\\NetServer", "PresenceInterface", wanted, &len, 0);
  const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
  // An empty name goes straight to the loopback search; an unknown one warns first and then does
  // the same. With no loopback either, an invalid interface is returned, which callers must test
  // with isValid.
  if (wanted[0]) {
    for (const QNetworkInterface& i : all)
      if (i.name() == QString::fromUtf8(wanted)) return i;
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(gen): Presence interface %s not found, using loopback\n", wanted);
  }
  for (const QNetworkInterface& i : all)
    if (i.flags() & QNetworkInterface::IsLoopBack) return i;
  return QNetworkInterface();
}
} // namespace

void QSocketNotify::setHelloInterval(int ms) { g_helloMs = ms > 0 ? ms : 5000; }
int QSocketNotify::helloInterval() { return g_helloMs; }

QSocketNotify::QSocketNotify(const QString& name, quint16 portOffset, QObject* owner) : QObject(owner), m_name(name)
{
  if (owner) connect(this, SIGNAL(postRequest(QString)), owner, SLOT(onHandleRequest(QString)));
  m_group = QHostAddress(QStringLiteral("230.6.6.6"));
  m_socket = new QUdpSocket(this);
  m_helloTimer = new QTimer(this);
  m_helloTimer->setSingleShot(true);
  connect(m_helloTimer, SIGNAL(timeout()), this, SLOT(sayHello()));
  m_interface = chooseInterface();
  // Bound to the group's address, so only datagrams sent to the group come
  // in, never ones sent to this host directly.
  if (m_socket->bind(m_group, quint16(m_announcePort + portOffset),
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    // Remembered so that leave drops the membership once, on the same interface it was joined on.
    m_joined = m_interface.isValid() ? m_socket->joinMulticastGroup(m_group, m_interface)
                                     : m_socket->joinMulticastGroup(m_group);
  }
  if (m_interface.isValid()) m_socket->setMulticastInterface(m_interface);
  // Lets group members on this same machine receive what is sent here.
  m_socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  connect(m_socket, SIGNAL(readyRead()), this, SLOT(readPendingDatagrams()));
  sayHello();
}

void QSocketNotify::send(const QString& text)
{
  const QByteArray data = text.toUtf8();
  m_socket->writeDatagram(data, m_group, m_announcePort);
}

void QSocketNotify::sayHello()
{
  // Returning before the timer is armed is what ends the hello chain after a controller has
  // answered.
  if (m_enabled) return;
  m_helloTimer->start(g_helloMs);
  send(QString("%1.%2.attendance.hello").arg("kv_app", m_name));
}

void QSocketNotify::sayGoodbye() { send(QString("%1.%2.attendance.goodbye").arg("kv_app", m_name)); }

void QSocketNotify::leave()
{
  sayGoodbye();
  if (m_joined) {
    if (m_interface.isValid()) m_socket->leaveMulticastGroup(m_group, m_interface);
    else m_socket->leaveMulticastGroup(m_group);
    m_joined = false;
  }
}

void QSocketNotify::sendStatus(QString item, QString value)
{
  if (!m_enabled) return;
  // The four-argument arg substitutes in one pass, so a "%1" inside item or value is sent as it
  // stands.
  send(QString("%1.%2.%3.%4").arg("kv_app", m_name, item, value));
}

void QSocketNotify::sendTimecode(QString item, int frame, int format)
{
  if (!m_enabled) return;
  char text[16] = {0};
  tcconvFramesToText((uint32_t)frame, (uint32_t)format, text);
  // Guarantees a terminator inside the 16 bytes before the text is read as a C string.
  text[sizeof text - 1] = 0;
  sendStatus(item, QString::fromLatin1(text));
}

void QSocketNotify::readPendingDatagrams()
{
  while (m_socket->hasPendingDatagrams()) {
    const qint64 size = m_socket->pendingDatagramSize();
    QByteArray data(size > 0 ? int(size) : 0, 0);
    const qint64 got = m_socket->readDatagram(data.data(), data.size());
    if (got < 0) break;
    // Cuts the buffer to the bytes actually read, so no padding zeros end up in the text.
    data.truncate(int(got));
    const QString text = QString::fromUtf8(data);
    // The words are looked for anywhere in the text and in this order: a datagram holding both
    // "imhere" and "terminate" counts as "imhere".
    if (text.contains("imhere")) {
      m_enabled = true;
      emit postRequest("/params");
    } else if (text.contains("imgone")) {
      // Must be cleared before sayHello, which does nothing while the flag is set.
      m_enabled = false;
      sayHello();
    } else if (text.contains("terminate") && text.contains("flags=kill")) {
      leave();
    } else {
      emit postRequest(text);
    }
  }
}
