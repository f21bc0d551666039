// The transport library's network and text utilities: address checks,
// status texts, group numbers, path separators, requests, the multicast
// join's choice over given interface lists (virtual adapters never used),
// the local address among them, the signals an object's class declares,
// and a real join on this machine that a looped-back datagram reaches.
#include <gtest/gtest.h>

#include <QTimer>
#include <QUdpSocket>

#include "wexliputil.h"

namespace {

WexlNetInterface Wired(const char* name, const char* mac, const char* ip)
{
  WexlNetInterface n;
  n.name = n.readableName = QString::fromLatin1(name);
  n.hardwareAddress = QString::fromLatin1(mac);
  n.up = n.running = n.canMulticast = n.canBroadcast = n.ethernet = true;
  n.entries.push_back({QHostAddress(QString::fromLatin1(ip)), QHostAddress(), QHostAddress()});
  return n;
}

// The interfaces a join was made on ("default" for the socket's own).
std::vector<std::string> Joins(const std::vector<WexlNetInterface>& list, const char* command, const char* hint,
                               bool* result)
{
  std::vector<std::string> on;
  *result = wexlJoinMulticastOn(list, QHostAddress(QStringLiteral("239.255.10.10")),
                                QHostAddress(QString::fromLatin1(command)), QString::fromLatin1(hint),
                                [&](const WexlNetInterface* n) {
                                  on.push_back(n ? n->name.toStdString() : "default");
                                  return true;
                                });
  return on;
}

TEST(WxtIpUtil, AddressChecks)
{
  const struct {
    const char* text;
    bool valid;
  } rows[] = {{"192.168.1.10", true}, {"1.0.0.0", true},      {"255.255.255.255", true}, {"0.1.2.3", false},
              {"10.0.0.256", false},  {"10.0.0", false},      {"10.0.0.1.5", false},     {"10..0.1", false},
              {"10.a.0.1", false},    {"-1.2.3.4", false},    {"10.0.0.-1", false},      {"", false},
              {"10.0.0.1 ", false},   {"0010.0.0.1", false}};
  for (const auto& r : rows) EXPECT_EQ(isAddressValid(QString::fromLatin1(r.text)), r.valid) << r.text;
  EXPECT_TRUE(isLocalAddress(QHostAddress(QStringLiteral("127.0.0.1"))));
  EXPECT_FALSE(isLocalAddress(QHostAddress(QStringLiteral("10.0.0.1"))));
  EXPECT_TRUE(isAddressOnThisMachine(QHostAddress(QStringLiteral("127.0.0.1"))));
  EXPECT_FALSE(isAddressOnThisMachine(QHostAddress(QStringLiteral("192.0.2.123"))));
}

TEST(WxtIpUtil, StatusTextsAndGroupNumbers)
{
  EXPECT_EQ(wexlError(2, 7, QStringLiteral("x")), QStringLiteral("error&infocode=7&custom=x&"));
  EXPECT_EQ(wexlError(0, -3), QStringLiteral("error&errcode=-3&"));
  EXPECT_EQ(wexlError(1, 12), QStringLiteral("error&warncode=12&"));
  EXPECT_EQ(wexlErrorDesc(-3), QStringLiteral("client is missing or not active"));
  EXPECT_EQ(wexlErrorDesc(1), QStringLiteral("ok"));
  EXPECT_EQ(wexlErrorDesc(-9), QStringLiteral("unknown"));
  EXPECT_EQ(wexlErrorString(-100), QStringLiteral("Invalid or malformed address specified"));
  EXPECT_EQ(wexlErrorString(-103), QStringLiteral("Write error"));
  EXPECT_EQ(wexlErrorString(5), QStringLiteral("Unknown error"));
  EXPECT_EQ(wexlClient(5), QStringLiteral("WexlCode005"));
  EXPECT_EQ(wexlGroupId(QStringLiteral("WexlCode005")), 7172005);
  EXPECT_EQ(wexlGroupId(5), 7172005);
  EXPECT_EQ(wexlGroupId(QStringLiteral("WexlCode-5")), 0);
  EXPECT_EQ(wexlFromGroupId(7172005), 5);
  EXPECT_EQ(wexlFromGroupId(-1), -1);
  for (int32_t c = 0; c < 1000; ++c) ASSERT_EQ(wexlFromGroupId(wexlGroupId(wexlClient(c))), c) << c;
  const uint8_t id[16] = {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xFF};
  EXPECT_EQ(uuidToHexString(id), QStringLiteral("0001ABCDEF102030405060708090A0FF"));
}

TEST(WxtIpUtil, PathsRequestsAndEscapes)
{
  const struct {
    const char* in;
    const char* out;
  } paths[] = {{"C:/media//clip.mxf", "C:\\media\\clip.mxf"},
               {"//server/share", "//server/share"},
               {"\\\\server/share/clip.mxf", "\\\\server\\share\\clip.mxf"},
               {"\\\\\\\\server\\\\share", "\\\\server\\share"},
               {"folder\\clip", "folder/clip"},
               {"\\folder\\clip", "/folder/clip"},
               {"\"/media/a b\"", "/media/a b"},
               {"", ""}};
  for (const auto& p : paths)
    EXPECT_EQ(wexlFixSeperators(QString::fromLatin1(p.in)).toStdString(), p.out) << p.in;
  EXPECT_EQ(wexlFixSeperatorsHTTP(QStringLiteral("a&b<c>'d%")), QStringLiteral("a&amp;b&lt;c&gt;&apos;d%25"));
  EXPECT_EQ(MakeFileNameHTTPReady(QStringLiteral("a#b%c")), QStringLiteral("a%23b%25c"));

  const struct {
    const char* text;
    bool found;
    const char* key;
    const char* value;
  } requests[] = {{"alias=", true, "alias", ""}, {"=x", true, "", "x"}, {"a=b=c", true, "a", "b=c"},
                  {"noequals", false, "", ""},   {"", false, "", ""}};
  for (const auto& r : requests) {
    QString key = QStringLiteral("stale"), value = QStringLiteral("stale");
    EXPECT_EQ(parseRequest(QString::fromLatin1(r.text), key, value), r.found) << r.text;
    EXPECT_EQ(key.toStdString(), r.key) << r.text;
    EXPECT_EQ(value.toStdString(), r.value) << r.text;
  }
  QStringList list = {QStringLiteral("port=5000"), QStringLiteral("ttl=4")};
  QString key, value;
  EXPECT_TRUE(parseRequest(list, key, value));
  EXPECT_EQ(key, QStringLiteral("port"));
  EXPECT_EQ(list, QStringList{QStringLiteral("ttl=4")});
  list.clear();
  EXPECT_FALSE(parseRequest(list, key, value));
}

TEST(WxtIpUtil, MulticastJoinSkipsVirtualAdaptersAndFollowsTheCommandAddress)
{
  bool ok = false;
  // A virtual machine's adapter only: no active report, the default interface.
  EXPECT_EQ(Joins({Wired("vEthernet", "00:15:5D:01:02:03", "10.1.0.2")}, "0.0.0.0", "", &ok),
            std::vector<std::string>{"default"});
  EXPECT_TRUE(ok);
  // An active wired adapter whose address is not the command address: none.
  EXPECT_TRUE(Joins({Wired("eth0", "3C:52:82:00:00:01", "10.1.0.2")}, "10.9.9.9", "", &ok).empty());
  EXPECT_FALSE(ok);
  // Two wired adapters, any command address: both.
  const std::vector<WexlNetInterface> two = {Wired("eth0", "3C:52:82:00:00:01", "10.1.0.2"),
                                             Wired("eth1", "3C:52:82:00:00:02", "10.2.0.2")};
  EXPECT_EQ(Joins(two, "0.0.0.0", "", &ok), (std::vector<std::string>{"eth0", "eth1"}));
  EXPECT_TRUE(ok);
  // The command address picks one; a hint picks by name.
  EXPECT_EQ(Joins(two, "10.2.0.2", "", &ok), std::vector<std::string>{"eth1"});
  EXPECT_EQ(Joins(two, "0.0.0.0", "ETH0", &ok), std::vector<std::string>{"eth0"});
  // Wireless (not Ethernet), loopback and virtual adapters are never joined on.
  WexlNetInterface wifi = Wired("wlan0", "3C:52:82:00:00:03", "10.3.0.2");
  wifi.ethernet = false;
  WexlNetInterface lo = Wired("lo", "00:00:00:00:00:00", "127.0.0.1");
  lo.loopback = true;
  EXPECT_EQ(Joins({wifi, lo, Wired("vmnet", "00:50:56:00:00:01", "10.4.0.2"), two[1]}, "0.0.0.0", "", &ok),
            std::vector<std::string>{"eth1"});
  EXPECT_FALSE(wexlJoinMulticastGroup(nullptr, QHostAddress(QStringLiteral("239.255.10.10")),
                                      QHostAddress(QHostAddress::AnyIPv4)));
}

TEST(WxtIpUtil, LocalAddressOfTheWiredAdapters)
{
  WexlNetInterface down = Wired("eth9", "3C:52:82:00:00:09", "10.9.0.2");
  down.up = false;
  WexlNetInterface lo = Wired("lo", "00:00:00:00:00:00", "127.0.0.1");
  lo.loopback = true;
  const std::vector<WexlNetInterface> list = {lo, down, Wired("eth0", "3C:52:82:00:00:01", "10.1.0.2"),
                                              Wired("eth1", "3C:52:82:00:00:02", "10.2.0.2")};
  EXPECT_EQ(localAddressOf(list, QString()), QHostAddress(QStringLiteral("10.1.0.2")));
  EXPECT_EQ(localAddressOf(list, QStringLiteral("eth1")), QHostAddress(QStringLiteral("10.2.0.2")));
  EXPECT_EQ(localAddressOf(list, QStringLiteral("eth7")), QHostAddress(QStringLiteral("127.0.0.1")));
  EXPECT_EQ(localAddressOf({lo, down}, QString()), QHostAddress(QStringLiteral("127.0.0.1")));
}

TEST(WxtIpUtil, SignalsDeclaredByAnObjectsClass)
{
  QTimer timer;
  EXPECT_TRUE(isConnectedTo(&timer, SIGNAL(timeout()), SLOT(deleteLater())));
  EXPECT_TRUE(isConnectedTo(&timer, SIGNAL(objectNameChanged(const QString&)), nullptr));
  EXPECT_FALSE(isConnectedTo(&timer, SIGNAL(neverDeclared()), nullptr));
  EXPECT_FALSE(isConnectedTo(nullptr, SIGNAL(timeout()), nullptr));
  setWexlBasePresent(true);
  EXPECT_TRUE(wexlBasePresent());
  setWexlBasePresent(false);
  EXPECT_FALSE(wexlBasePresent());
}

}  // namespace

namespace {

// A real join on this machine: a datagram sent to the group with multicast
// loopback reaches the joined socket, byte for byte.
TEST(WxtIpUtil, JoinedGroupReceivesALoopedBackDatagram)
{
  QUdpSocket rx, tx;
  ASSERT_TRUE(rx.bind(QHostAddress(QHostAddress::AnyIPv4), 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
  const QHostAddress group(QStringLiteral("239.255.77.7"));
  ASSERT_TRUE(wexlJoinMulticastGroup(&rx, group, QHostAddress(QHostAddress::AnyIPv4)));
  tx.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  tx.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
  const QByteArray sent("\x47\x40\x00\x10 transport packet", 22);
  ASSERT_EQ(tx.writeDatagram(sent, group, rx.localPort()), sent.size());
  ASSERT_TRUE(rx.waitForReadyRead(5000));
  QByteArray got(int(rx.pendingDatagramSize()), 0);
  rx.readDatagram(got.data(), got.size());
  EXPECT_EQ(got, sent);
  wexlLeaveMulticastGroup(&rx, group, QHostAddress(QHostAddress::AnyIPv4));
}

}  // namespace
