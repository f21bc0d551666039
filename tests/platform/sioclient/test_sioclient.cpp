// The socket.io client against npm socket.io 4 (Engine.IO 3 allowed) at
// both revisions: an emit made before the namespace is connected goes out
// once it is; heartbeats flow both ways at the server's interval; events
// reach the right handlers with their JSON; the room server's join,
// relay and leave events between two clients; a session ends with its
// server; a closed port and a bad URL never open.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat_room.h"
#include "sioclient/sioclient.h"

namespace {

using lumrixtest::waitFor;
using nlohmann::json;

// What one event handler received.
struct Inbox {
  std::mutex lock;
  std::vector<json> got;
  sio::Socket::Handler handler()
  {
    return [this](const json& args) {
      std::lock_guard<std::mutex> g(lock);
      got.push_back(args);
    };
  }
  size_t size()
  {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  json at(size_t i)
  {
    std::lock_guard<std::mutex> g(lock);
    return got.at(i);
  }
};

class SioClientRevision : public ::testing::TestWithParam<int> {};

TEST_P(SioClientRevision, EventsHeartbeatsAndTheRoomServer)
{
  SIOTEST_NEED_SERVER();
  // Heartbeats every 100 ms, so a few arrive in a short test.
  siotest::ChatServer server(100);
  ASSERT_TRUE(server.up());
  const int rev = GetParam();

  sio::Client a(rev), b(rev);
  Inbox you, beats, joinedA, arrivedA, sdpB, leftA;
  auto sa = a.socket();
  sa->on("you", you.handler());
  sa->on("beats", beats.handler());
  sa->on("inform_me_about_other_user", joinedA.handler());
  sa->on("inform_others_about_me", arrivedA.handler());
  sa->on("inform_other_about_disconnected_user", leftA.handler());
  // Before the session is open: it waits for the namespace.
  ASSERT_TRUE(sa->emit("whoami", json::object()));
  ASSERT_TRUE(a.connect(server.url()));
  ASSERT_TRUE(a.wait_opened(20000));
  EXPECT_FALSE(a.sid().empty());
  ASSERT_TRUE(sa->wait_connected(20000));
  ASSERT_TRUE(waitFor([&] { return you.size() == 1; }, std::chrono::seconds(20)));
  const std::string idA = you.at(0)[0]["connId"].get<std::string>();
  EXPECT_FALSE(idA.empty());

  // Heartbeats: counted on both ends, and the session stays open.
  ASSERT_TRUE(waitFor([&] { return a.heartbeats() >= 3; }, std::chrono::seconds(20)));
  EXPECT_TRUE(waitFor([&] {
    const size_t n = beats.size();
    sa->emit("beats", json::object());
    return waitFor([&] { return beats.size() > n; }, std::chrono::seconds(20)) &&
           beats.at(beats.size() - 1)[0]["beats"].get<int>() >= 3;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(beats.at(beats.size() - 1)[0]["protocol"].get<int>(), rev);
  EXPECT_TRUE(a.opened());

  // A socket asked for only once the session runs (a revision 3 server
  // has connected the default namespace by then) still works.
  {
    sio::Client late(rev);
    ASSERT_TRUE(late.connect(server.url()));
    ASSERT_TRUE(late.wait_opened(20000));
    ASSERT_TRUE(waitFor([&] { return late.heartbeats() >= 1; }, std::chrono::seconds(20)));
    auto s = late.socket();
    Inbox lateYou;
    s->on("you", lateYou.handler());
    ASSERT_TRUE(s->wait_connected(20000));
    s->emit("whoami", json::object());
    EXPECT_TRUE(waitFor([&] { return lateYou.size() == 1; }, std::chrono::seconds(20)));
    late.sync_close();
  }

  // The room: a joins, b joins and hears of a, a hears of b.
  sa->emit("userconnect", json{{"displayName", "a"}, {"meetingid", "m1"}});
  ASSERT_TRUE(waitFor([&] { return joinedA.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(joinedA.at(0)[0], json::array());
  auto sb = b.socket("/");
  Inbox joinedB;
  sb->on("inform_me_about_other_user", joinedB.handler());
  sb->on("SDPProcess", sdpB.handler());
  ASSERT_TRUE(b.connect(server.url()));
  sb->emit("userconnect", json{{"displayName", "b"}, {"meetingid", "m1"}});
  ASSERT_TRUE(waitFor([&] { return joinedB.size() == 1 && arrivedA.size() == 1; }, std::chrono::seconds(20)));
  ASSERT_EQ(joinedB.at(0)[0].size(), 1u);
  EXPECT_EQ(joinedB.at(0)[0][0]["connectionId"], idA);
  const std::string idB = arrivedA.at(0)[0]["connId"].get<std::string>();

  // A relayed message keeps every byte (quotes, line ends, non-ASCII).
  const std::string text = "{\"x\":\"line\\r\\nnext \xC3\xA9 \\\"q\\\"\"}";
  sa->emit("SDPProcess", json{{"message", text}, {"to_connid", idB}});
  ASSERT_TRUE(waitFor([&] { return sdpB.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(sdpB.at(0)[0]["message"], text);
  EXPECT_EQ(sdpB.at(0)[0]["from_connid"], idA);

  // b leaves: a hears of it.
  b.sync_close();
  EXPECT_FALSE(b.opened());
  ASSERT_TRUE(waitFor([&] { return leftA.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(leftA.at(0)[0]["connId"], idB);
  // The server goes: the session ends, and a new one does not open.
  server.proc.stop();
  EXPECT_TRUE(waitFor([&] { return !a.opened(); }, std::chrono::seconds(20)));
  EXPECT_FALSE(sa->connected());
  EXPECT_TRUE(a.connect(server.url()));
  EXPECT_FALSE(a.wait_opened(20000));
}

INSTANTIATE_TEST_SUITE_P(EngineIo, SioClientRevision, ::testing::Values(3, 4));

TEST(SioClient, ClosedPortsAndBadUrlsNeverOpen)
{
  sio::Client c;
  EXPECT_FALSE(c.connect("ftp://127.0.0.1:1"));
  EXPECT_FALSE(c.connect("no url"));
  EXPECT_FALSE(c.connect("http:///path"));
  EXPECT_TRUE(c.connect("http://127.0.0.1:" + std::to_string(lumrixtest::freeLoopbackPort())));
  EXPECT_FALSE(c.wait_opened(20000));
  EXPECT_FALSE(c.opened());
  EXPECT_FALSE(c.socket()->connected());
}

} // namespace
