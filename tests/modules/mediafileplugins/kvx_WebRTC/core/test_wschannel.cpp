// The WebSocket signalling channel through a python3-websockets relay: a
// viewer's streamRequest gets exactly {"id":…,"sdp":…,"type":"offer"} with
// the candidates inside; a webrtcbin viewer's answer brings ffmpeg's
// pictures; broken and unknown messages change nothing, a repeated request
// keeps the first peer, peers are capped, and a refused server makes
// Connect fail.
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "background.h"
#include "loopbackport.h"
#include "rtc/websocket.h"
#include "scratch_cleanup.h"
#include "testca.h"
#include "toolrun.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"
#include "webrtc_wschannel.h"
#include "ws_relay.h"

namespace {

using lumrixtest::slurp;
using lumrixtest::waitFor;

using rtctest::haveWebsockets;
using rtctest::Relay;

TEST(WebRTCWebSocketChannel, OfferAnswerAndPicturesThroughARelay)
{
  LUMRIX_NEED_TOOLS("python3", "ffmpeg");
  if (!haveWebsockets() || !rtctest::haveWebrtcbin()) {
    if (lumrixtest::onCi()) FAIL() << "python3-websockets and GStreamer webrtcbin are needed";
    GTEST_SKIP() << "python3-websockets or webrtcbin is not installed";
  }
  char tmpl[] = "/tmp/lumrix-ws-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  Relay relay;
  ASSERT_TRUE(relay.up());
  CKV_Channel_Interface ch("", 30, 48000, 2);
  ASSERT_TRUE(ch.Connect(relay.url()));
  rtc::WebSocket viewerSocket;
  std::mutex lock;
  std::vector<std::string> got;
  viewerSocket.onMessage([&](std::string m) {
    std::lock_guard<std::mutex> g(lock);
    got.push_back(m);
  });
  ASSERT_TRUE(viewerSocket.open(relay.url()));
  ASSERT_EQ(viewerSocket.waitSettled(20000), rtc::WebSocket::State::Open);
  // Noise first: none of it makes a peer.
  for (const char* m : {"not json", "[1,2]", "{\"type\":\"streamRequest\"}", "{\"id\":\"x\"}",
                        "{\"id\":7,\"type\":\"streamRequest\"}", "{\"id\":\"x\",\"type\":\"candidate\"}",
                        "{\"id\":\"nobody\",\"type\":\"answer\",\"sdp\":\"v=0\"}"})
    viewerSocket.send(m);
  viewerSocket.send(R"({"id":"v1","type":"streamRequest"})");
  viewerSocket.send(R"({"id":"v1","type":"streamRequest"})");
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(lock);
    return !got.empty();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(ch.Registry().Size(), 1u);
  std::string offerText;
  {
    std::lock_guard<std::mutex> g(lock);
    offerText = got[0];
  }
  const nlohmann::json offer = nlohmann::json::parse(offerText);
  EXPECT_EQ(offerText, CKV_Channel_Interface::OfferMessage("v1", offer["sdp"].get<std::string>()));
  EXPECT_EQ(offerText.rfind("{\"id\":\"v1\",\"sdp\":\"v=0", 0), 0u);
  EXPECT_NE(offerText.find("a=candidate"), std::string::npos);

  rtctest::Receiver viewer;
  viewer.offer(rtc::Description{offer["sdp"].get<std::string>(), "offer"});
  std::string answer;
  ASSERT_TRUE(waitFor([&] { return !(answer = viewer.fullAnswer()).empty(); }, std::chrono::seconds(20)));
  viewerSocket.send(nlohmann::json{{"id", "v1"}, {"type", "answer"}, {"sdp", answer}}.dump());
  ASSERT_TRUE(waitFor([&] { return ch.HasVideoClock(); }, std::chrono::seconds(20)));

  uint32_t ms = 0;
  auto picture = [&](const rtc::binary& au) {
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    ms += 33;
  };
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, aus[0], picture));
  rtctest::sendPaced({&viewer}, aus, picture);
  const std::string want = rtctest::pictureMd5s(src);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(viewer, dir + "/got.h264", want, &seen); },
                      std::chrono::seconds(20)));

  // The cap: two viewers at most.
  viewerSocket.send(R"({"id":"v2","type":"streamRequest"})");
  viewerSocket.send(R"({"id":"v3","type":"streamRequest"})");
  EXPECT_TRUE(waitFor([&] { return ch.Registry().Size() == 2; }, std::chrono::seconds(20)));
  std::promise<void> queued;
  ch.Queue().Post([&] { queued.set_value(); });
  queued.get_future().wait();
  EXPECT_EQ(ch.Registry().Size(), 2u);
  EXPECT_FALSE(ch.Registry().Has("v3"));
  viewerSocket.close();
}

TEST(WebRTCWebSocketChannel, ARefusedServerFailsConnect)
{
  CKV_Channel_Interface ch("", 30, 48000);
  EXPECT_FALSE(ch.Connect("ws://127.0.0.1:" + std::to_string(lumrixtest::freeLoopbackPort()) + "/"));
  EXPECT_FALSE(ch.Connect("not a url"));
}

// wss://: the relay's certificate is taken only when it chains to the CA
// given and names the host of the URL; text goes both ways once open.
TEST(WebRTCWebSocketChannel, SecureSocketsCheckTheServersCertificate)
{
  LUMRIX_NEED_TOOLS("python3", "openssl");
  if (!haveWebsockets()) {
    if (lumrixtest::onCi()) FAIL() << "python3-websockets is needed";
    GTEST_SKIP() << "python3-websockets is not installed";
  }
  char tmpl[] = "/tmp/lumrix-wss-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  Relay relay("'" + dir + "/server.pem' '" + dir + "/server.key'");
  ASSERT_TRUE(relay.up());
  const std::string port = std::to_string(relay.port);
  const std::string ip = "wss://127.0.0.1:" + port + "/", name = "wss://localhost:" + port + "/";
  struct Case {
    std::string url, ca;
    rtc::WebSocket::State want;
  } cases[] = {
      {ip, dir + "/ca.pem", rtc::WebSocket::State::Open},
      // The system's CAs do not know the test CA.
      {ip, "", rtc::WebSocket::State::Closed},
      {ip, dir + "/missing.pem", rtc::WebSocket::State::Closed},
      // The certificate names 127.0.0.1 only.
      {name, dir + "/ca.pem", rtc::WebSocket::State::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.ca);
    rtc::WebSocket ws;
    ws.setCaFile(c.ca);
    ASSERT_TRUE(ws.open(c.url));
    EXPECT_EQ(ws.waitSettled(20000), c.want);
  }
  // Two trusted sockets exchange text through the relay.
  // Declared before the sockets so that a message still arriving while they
  // close finds them alive.
  std::mutex lock;
  std::string got;
  rtc::WebSocket a, b;
  b.onMessage([&](std::string m) {
    std::lock_guard<std::mutex> g(lock);
    got = m;
  });
  for (rtc::WebSocket* s : {&a, &b}) {
    s->setCaFile(dir + "/ca.pem");
    ASSERT_TRUE(s->open(ip));
    ASSERT_EQ(s->waitSettled(20000), rtc::WebSocket::State::Open);
  }
  // The relay may take the second socket a moment after its handshake.
  EXPECT_TRUE(waitFor([&] {
    a.send("{\"type\":\"hello\"}");
    std::lock_guard<std::mutex> g(lock);
    return got == "{\"type\":\"hello\"}";
  }, std::chrono::seconds(20)));
  // The channel's own socket takes the same CA.
  CKV_Channel_Interface ch("", 30, 48000, 2);
  EXPECT_FALSE(ch.Connect(ip));
  ch.SetCaFile(dir + "/ca.pem");
  EXPECT_TRUE(ch.Connect(ip));
}

} // namespace
