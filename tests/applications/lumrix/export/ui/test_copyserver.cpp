// Export steps for a copy client, against a fake WexlBase of the test's own
// (a UDP answer to the hello, HTTP for the client list and the copy
// request), every case in a network namespace of its own.
#include <gtest/gtest.h>

#include <set>

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QUrl>
#include <QUrlQuery>

#include "export/qcontrolview.h"
#include "exportui.h"
#include "netns.h"
#include "profileworker.h"
#include "qtwait.h"
#include "toolrun.h"

using exportui::Modals;
using lumrixtest::waitPumping;

namespace {

// A macro because its return has to leave the test body itself: outside the namespace, the rest of
// the body is not run in this process.
#define IN_OWN_NETWORK()                                                                                              \
  do {                                                                                                                \
    if (!lumrixtest::inNamespace()) {                                                                                 \
      LUMRIX_NEED_TOOLS("unshare", "ip");                                                                             \
      lumrixtest::runInNamespace();                                                                                   \
      return;                                                                                                         \
    }                                                                                                                 \
  } while (0)

// The WexlBase server: holds the look-up port alone (so the view's socket
// takes the spare port), answers the hellos whose numbers are not in
// `unanswered`, lists `clients` over HTTP (none when `silent`) and keeps
// every copy request's decoded values.
class FakeWexlBase {
public:
  // A constructor cannot use ASSERT, so the outcome of the binds is left in `ok` for the test to
  // check first.
  explicit FakeWexlBase(QStringList clientList) : clients(std::move(clientList))
  {
    ok = udp.bind(QHostAddress::AnyIPv4, 57130, QUdpSocket::DontShareAddress) &&
         udp.joinMulticastGroup(QHostAddress("230.6.6.6")) && http.listen(QHostAddress::AnyIPv4, 0);
    // The system picked the HTTP port (listen on 0), so its number is published in the settings.
    // This has to come after exportui::app(), which SetUp calls, to land in the temporary store.
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "WexlCmd");
    s.setValue("copyserverport", http.serverPort());
    QObject::connect(&udp, &QUdpSocket::readyRead, [this] {
      while (udp.hasPendingDatagrams()) {
        QByteArray d(int(udp.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 port = 0;
        udp.readDatagram(d.data(), d.size(), &from, &port);
        if (!d.startsWith("hello&")) continue;
        hellos << QString::fromUtf8(d);
        helloPorts << port;
        // The hello is already appended here, so numbers count from 1: `unanswered` = {2} drops
        // the second one, which is still recorded.
        if (!unanswered.count(hellos.size())) udp.writeDatagram("wexlbase", from, port);
      }
    });
    QObject::connect(&http, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = http.nextPendingConnection()) {
        QObject::connect(c, &QTcpSocket::readyRead, c, [this, c] { serve(c); });
        QObject::connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
      }
    });
  }
  void serve(QTcpSocket* c)
  {
    // A request may arrive in pieces, so the bytes are gathered per socket until the blank line
    // that ends the headers.
    m_in[c] += c->readAll();
    if (!m_in[c].contains("\r\n\r\n")) return;
    const QByteArray line = m_in[c].left(m_in[c].indexOf("\r\n"));
    m_in.remove(c);
    // The second word of the request line is the target: "GET /x?client=count HTTP/1.0" gives
    // "/x?client=count".
    const QUrl url(QString::fromLatin1(line.split(' ').value(1)));
    const QUrlQuery q(url);
    requests << url.toString(QUrl::FullyEncoded);
    // The request is recorded but the connection stays open without a reply, so the asker is left
    // waiting instead of seeing an error.
    if (silent) return;
    QByteArray body = "ok";
    if (q.queryItemValue("client") == "count")
      body = "<client count=\"" + QByteArray::number(clients.size()) + "\"/>";
    else if (q.queryItemValue("client") == "address")
      body = "<client address=\"" + clients.value(q.queryItemValue("index").toInt()).toUtf8() + "\"/>";
    else if (q.queryItemValue("command") == "copy")
      copies << q;
    // The names are put into the XML as they are, which suits the plain addresses used here.
    c->write("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\n\r\n" + body);
    // Closes only after the pending reply is written; the disconnected signal then deletes the
    // socket.
    c->disconnectFromHost();
  }

  bool ok = false;
  QStringList clients;
  bool silent = false;
  std::set<int> unanswered;
  QStringList hellos;
  QList<quint16> helloPorts;
  QStringList requests;
  QList<QUrlQuery> copies;
  QUdpSocket udp;
  QTcpServer http;

private:
  QHash<QTcpSocket*, QByteArray> m_in;
};

// The host widget is made on first use, so a body that returns early creates no window and
// TearDown deletes a null pointer. The view is the host's child and goes with it, after the test's
// local FakeWexlBase is gone; each test therefore ends with closing().
class CopyServer : public ::testing::Test {
protected:
  void SetUp() override { exportui::app(); }
  // The view, once the look-up its first show started has its answer.
  void makeView(FakeWexlBase& base)
  {
    // The fake server must exist by now, as showing the host sends the first hello.
    m_view = new QControlView(host());
    EXPECT_TRUE(base.hellos.isEmpty()) << "nothing is sent before the view is shown";
    host()->show();
    ASSERT_TRUE(waitPumping([&] { return !m_view->wexlBaseAddress().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(m_view->wexlBaseAddress(), "10.77.0.1");
    EXPECT_EQ(base.hellos.value(0), "hello&10.77.0.1");
    EXPECT_EQ(base.helloPorts.value(0), 58129) << "the look-up port is the server's: the spare one is used";
  }
  void TearDown() override { delete m_host; }
  QWidget* host()
  {
    if (!m_host) m_host = new QWidget;
    return m_host;
  }
  QWidget* m_host = nullptr;
  QControlView* m_view = nullptr;
};

TEST_F(CopyServer, TheStepReachesTheChosenClientWithItsNamesEncoded)
{
  IN_OWN_NETWORK();
  FakeWexlBase base({"10.0.0.5", "10.0.0.6", "10.0.0.7"});
  ASSERT_TRUE(base.ok);
  makeView(base);
  // Three clients from the server plus kDirectLocalProcess, which stands first in the list.
  ASSERT_TRUE(waitPumping([&] { return m_view->clientList().size() == 4; }, std::chrono::seconds(10)));
  QSignalSpy done(m_view, SIGNAL(exportProcessComplete()));
  // Left unencoded, the & would end the value and the # would cut off the rest of the query.
  const QString source = "/media/a&b #1 100%.mxf";
  m_view->sendExportProcess("10.0.0.6", "hd720 & more", "/srv/out #2", source, 100, 250, 0, "", "");
  EXPECT_EQ(done.count(), 1) << "the step is handed over at once";
  // The completion signal came within the call, before the HTTP request was served, so the copy
  // still needs the event loop.
  ASSERT_TRUE(waitPumping([&] { return base.copies.size() == 1; }, std::chrono::seconds(10)));
  const QUrlQuery& q = base.copies[0];
  EXPECT_EQ(q.queryItemValue("client", QUrl::FullyDecoded), "10.0.0.6");
  EXPECT_EQ(q.queryItemValue("source", QUrl::FullyDecoded), source);
  EXPECT_EQ(q.queryItemValue("target", QUrl::FullyDecoded), "/srv/out #2/a&b #1 100%.mxf");
  EXPECT_EQ(q.queryItemValue("profile", QUrl::FullyDecoded), "hd720 & more");
  const auto items = q.queryItems();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items[items.size() - 2], qMakePair(QString("absin"), QString("100")));
  EXPECT_EQ(items.last(), qMakePair(QString("absout"), QString("250")));
  EXPECT_EQ(m_view->clientList(), QStringList({kDirectLocalProcess, "10.0.0.5", "10.0.0.6", "10.0.0.7"}));

  // A client the server does not list: refused.
  Modals m;
  // The warning is checked without pumping, so the box opens and closes inside this call. Modals
  // must exist beforehand, since its timer is what closes the box.
  m_view->sendExportProcess("10.0.0.9", "md5", "/srv", source, 1, 2, 0, "", "");
  EXPECT_EQ(m.warnings, QStringList({"WexlCmd client is not present"}));
  EXPECT_EQ(base.copies.size(), 1);
  m_view->closing();
}

TEST_F(CopyServer, NoClientsAbortsTheExport)
{
  IN_OWN_NETWORK();
  // The server answers with a count of 0, which has to end in the same warning as an unlisted
  // client.
  FakeWexlBase base({});
  ASSERT_TRUE(base.ok);
  makeView(base);
  Modals m;
  m_view->sendExportProcess("10.0.0.5", "md5", "/srv", "/media/a.mxf", 1, 2, 0, "", "");
  EXPECT_EQ(m.warnings, QStringList({"WexlCmd client is not present"}));
  EXPECT_TRUE(base.copies.isEmpty());
  m_view->closing();
}

TEST_F(CopyServer, AClientListThatNeverComesEndsInAWarning)
{
  IN_OWN_NETWORK();
  FakeWexlBase base({"10.0.0.5"});
  ASSERT_TRUE(base.ok);
  // Set before the view is shown, so that it never gets a list. The first hello must still be
  // answered, because makeView waits for the address.
  base.silent = true;
  base.unanswered = {2}; // the step's first look-up goes unanswered, the second finds the server
  makeView(base);
  EXPECT_EQ(m_view->pendingTimeout(), 10000);
  // The default of 10000 ms is as long as the wait below allows, so it is cut to 300 ms.
  m_view->setPendingTimeout(300);
  Modals m;
  m_view->sendExportProcess("10.0.0.5", "md5", "/srv", "/media/a.mxf", 1, 2, 0, "", "");
  // Here the call returns with the request still open; the warning comes later, from the event
  // loop.
  EXPECT_TRUE(m_view->requestPending());
  ASSERT_TRUE(waitPumping([&] { return !m.warnings.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(m.warnings, QStringList({"The WexlBase server did not send its client list in time."}));
  EXPECT_FALSE(m_view->requestPending());
  // One hello from the first show, the step's unanswered one and at least one repeat.
  EXPECT_GE(base.hellos.size(), 3);
  m_view->closing();
}

TEST_F(CopyServer, OurOwnHelloLoopedBackIsNoServer)
{
  IN_OWN_NETWORK();
  // makeView would wait for an answer that cannot come. With no FakeWexlBase holding the look-up
  // port, the view can take it and hear its own multicast hello, which must not count as a
  // server's reply.
  m_view = new QControlView(host());
  host()->show();
  Modals m;
  m_view->sendExportProcess("10.0.0.5", "md5", "/srv", "/media/a.mxf", 1, 2, 0, "", "");
  EXPECT_EQ(m.warnings, QStringList({"WexlBase server is not present"}));
  EXPECT_TRUE(m_view->wexlBaseAddress().isEmpty());
  m_view->closing();
}

} // namespace
