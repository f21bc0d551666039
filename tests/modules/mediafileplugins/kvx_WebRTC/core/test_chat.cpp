// The chat-room channel: its message texts; room events with missing or
// odd members change nothing, a participant announced twice keeps its
// first peer, one that leaves takes only its own, peers stop at the cap;
// and through npm socket.io's room server, a participant present before the channel joins
// and one arriving after it each get an offer and trickled candidates
// (never before the offer), answer, and their webrtcbin viewers show
// ffmpeg's pictures and the four side channels' open texts; when the first
// leaves, the second keeps receiving. The log has the peer's connection,
// gathering and signalling state lines.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat_participant.h"
#include "chat_room.h"
#include "kvlog.h"
#include "scratch_cleanup.h"
#include "toolrun.h"
#include "webrtc_chat.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"

namespace {

using lumrixtest::slurp;
using lumrixtest::waitFor;
using nlohmann::json;

ChatIceServers noIce() { return ChatIceServers{}; }

TEST(WebRTCChatChannel, MessageTexts)
{
  EXPECT_EQ(CKV_Ambrel_Chat::EscapeSdp("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"), "v=0\\r\\no=- 1 1 IN IP4 0.0.0.0\\r\\n");
  const std::string offer = CKV_Ambrel_Chat::OfferText("v=0\r\ns=-\r\n");
  EXPECT_EQ(offer, "{\"description\":{\"type\":\"offer\",\"sdp\":\"v=0\\r\\ns=-\\r\\n\",\"ambrel\": \"true\"}}");
  EXPECT_EQ(CKV_Ambrel_Chat::AnswerText("v=0\r\n"),
            "{\"description\":{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\",\"ambrel\": \"true\"}}");
  // Valid JSON, the SDP back whole, whatever it holds.
  const std::string odd = "v=0\r\ns=\"quoted\" back\\slash\r\n";
  EXPECT_EQ(json::parse(CKV_Ambrel_Chat::OfferText(odd))["description"]["sdp"], odd);
  EXPECT_EQ(CKV_Ambrel_Chat::CandidateText("candidate:1 1 UDP 2122260223 127.0.0.1 5000 typ host", "video0"),
            "{\"icecandidate\":{\"ambrel\":true,\"candidate\":\"candidate:1 1 UDP 2122260223 127.0.0.1 5000 typ "
            "host\",\"sdpMid\":\"video0\"}}");
}

TEST(WebRTCChatChannel, RoomEventsWithoutARoom)
{
  RTCTEST_NEED_WEBRTCBIN();
  CKV_Ambrel_Chat ch(nullptr, "", "lumrix", "m", "", 30, 48000, noIce());
  const json none[] = {json::object(), json::array(), json("text"), json(7), json{{"connId", 5}},
                       json{{"connectionId", "x"}}};
  for (const json& a : none) {
    ch.OnOtherUsers(a);
    ch.OnUserArrived(a);
    ch.OnUserLeft(a);
    ch.OnSdpProcess(a);
  }
  EXPECT_EQ(ch.Registry().Size(), 0u);
  ch.OnOtherUsers(json::array({json{{"connectionId", "a"}}, json{{"other", 1}}, json("b"), json{{"connectionId", "b"}}}));
  ASSERT_EQ(ch.Registry().Size(), 2u);
  const std::shared_ptr<Client> first = ch.Registry().Find("a");
  ch.OnUserArrived(json{{"connId", "a"}});
  EXPECT_EQ(ch.Registry().Find("a"), first);
  EXPECT_TRUE(first->timecodeChannel && first->captionChannel && first->afdChannel && first->levelChannel);
  EXPECT_TRUE(first->remoteReady);
  // Descriptions and candidates that are not taken.
  const char* messages[] = {
      "not json",
      "{\"description\":{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\",\"ambrel\":\"true\"}}",
      "{\"description\":{\"type\":\"answer\"}}",
      "{\"description\":\"v=0\"}",
      "{\"icecandidate\":{\"candidate\":\"\",\"sdpMid\":\"0\"}}",
      "{\"icecandidate\":{\"candidate\":\"candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"ambrel\":true}}",
      "{\"icecandidate\":{\"candidate\":\"candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"sdpMid\":\"99999999\"}}",
  };
  for (const char* m : messages) {
    SCOPED_TRACE(m);
    ch.OnSdpProcess(json{{"message", m}, {"from_connid", "a"}});
    ch.OnSdpProcess(json{{"message", m}, {"from_connid", "nobody"}});
  }
  EXPECT_EQ(ch.Registry().Size(), 2u);
  EXPECT_TRUE(first->pendingCandidates.empty());
  // A leave takes that participant only; a later candidate of it is ignored.
  ch.OnUserLeft(json{{"connId", "nobody"}});
  EXPECT_EQ(ch.Registry().Size(), 2u);
  ch.OnUserLeft(json{{"connId", "a"}});
  EXPECT_FALSE(ch.Registry().Has("a"));
  EXPECT_TRUE(ch.Registry().Has("b"));
  ch.OnSdpProcess(json{{"message", "{\"icecandidate\":{\"candidate\":\"candidate:1 1 UDP 1 127.0.0.1 9 typ host\",\"sdpMid\":\"0\"}}"},
                       {"from_connid", "a"}});
  EXPECT_EQ(ch.Registry().Size(), 1u);
  // One room event naming many participants makes peers up to the cap.
  ch.SetMaxPeers(3);
  json many = json::array();
  for (int i = 0; i < 50; ++i) many.push_back(json{{"connectionId", "p" + std::to_string(i)}});
  ch.OnOtherUsers(many);
  EXPECT_EQ(ch.Registry().Size(), 3u);
  ch.OnUserArrived(json{{"connId", "late"}});
  EXPECT_FALSE(ch.Registry().Has("late"));
}

using chattest::Participant;

void checkSignalling(Participant& p)
{
  std::lock_guard<std::mutex> g(p.lock);
  EXPECT_EQ(p.offers.load(), 1);
  EXPECT_EQ(p.candidatesBeforeOffer.load(), 0);
  EXPECT_EQ(p.otherMessages.load(), 0);
  const json o = json::parse(p.offerText);
  EXPECT_EQ(p.offerText, CKV_Ambrel_Chat::OfferText(o["description"]["sdp"].get<std::string>()));
  EXPECT_EQ(p.offerText.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(p.offerText.rfind("{\"description\":{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n", 0), 0u);
  EXPECT_FALSE(p.candidateTexts.empty());
  for (const std::string& t : p.candidateTexts) {
    const json c = json::parse(t)["icecandidate"];
    EXPECT_EQ(t, CKV_Ambrel_Chat::CandidateText(c["candidate"].get<std::string>(), c["sdpMid"].get<std::string>()));
    EXPECT_NE(std::find(p.mids.begin(), p.mids.end(), c["sdpMid"].get<std::string>()), p.mids.end()) << t;
  }
}

TEST(WebRTCChatChannel, ParticipantsOfTheRoomGetThePictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  SIOTEST_NEED_SERVER();
  char tmpl[] = "/tmp/lumrix-chat-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);
  const std::string want = rtctest::pictureMd5s(src);

  // Both viewers are made before any GStreamer thread runs: what those
  // threads hand each other goes through GLib's own locks, which the thread
  // checker does not see, so only threads started after a viewer was made
  // are known to see it whole.
  Participant p1, p2;
  siotest::ChatServer server;
  ASSERT_TRUE(server.up());
  ASSERT_TRUE(p1.join(server.url()));

  // The channel's diagnostic lines go to a log of this test's own.
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  ASSERT_EQ(ErrLogSetFileName("chatlog", nullptr), 0);
  struct LogEnd {
    ~LogEnd() { ErrLogClose(); }
  } logEnd;
  sio::Client room(3);
  ASSERT_TRUE(room.connect(server.url()));
  CKV_Ambrel_Chat ch(room.socket(), server.url(), "lumrix", "m1", "", 30, 48000, noIce());
  // p1 was there first: the server tells the channel, which offers.
  ASSERT_TRUE(p1.answer());
  ASSERT_TRUE(waitFor([&] { return ch.HasVideoClock(); }, std::chrono::seconds(20)));
  uint32_t ms = 0;
  auto picture = [&](const rtc::binary& au) {
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    ms += 33;
  };
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&p1.viewer}, aus[0], picture));
  rtctest::sendPaced({&p1.viewer}, aus, picture);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(p1.viewer, dir + "/p1.h264", want, &seen); },
                      std::chrono::seconds(20)));
  struct Side {
    const char* label;
    const char* text;
  } sides[] = {{"rttimecode", CKV_ChannelBase::kTimecodeOpenText},
               {"rtclosedcaptions", CKV_ChannelBase::kCaptionOpenText},
               {"rtafd", CKV_ChannelBase::kAfdOpenText},
               {"rtaudio", CKV_ChannelBase::kAudioOpenText}};
  for (const Side& s : sides) {
    SCOPED_TRACE(s.label);
    EXPECT_TRUE(waitFor([&] { return !p1.viewer.messagesOf(s.label).empty(); }, std::chrono::seconds(20)));
    const auto got = p1.viewer.messagesOf(s.label);
    // Once: nothing else goes on them in this test.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], s.text);
  }
  checkSignalling(p1);
  // The peer's state lines, numbered as the library numbers its states:
  // gathering 1 (in progress) then 2 (complete); signalling 1 (local offer)
  // then 0 (stable, the answer applied); connection 2 (connected).
  {
    const std::string log = slurp(dir + "/chatlog.log");
    for (const char* line : {"] Gathering state : 1\n", "] Gathering state : 2\n", "] Signaling state : 1\n",
                             "] Signaling state : 0\n", "] Connection state: 2\n", "] setNewConnections(",
                             "] CreatePeerConnections("})
      EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log.substr(0, 4000);
    EXPECT_LT(log.find("] Signaling state : 1\n"), log.find("] Signaling state : 0\n"));
    EXPECT_LT(log.find("] Gathering state : 1\n"), log.find("] Gathering state : 2\n"));
  }

  // p2 arrives after the channel: the server tells the channel of it.
  ASSERT_TRUE(p2.join(server.url()));
  ASSERT_TRUE(p2.answer());
  ASSERT_TRUE(waitFor([&] { return ch.Registry().Size() == 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&p2.viewer}, aus[0], picture));
  checkSignalling(p2);

  // p1 leaves: its peer goes, p2 keeps the pictures.
  p1.client.sync_close();
  ASSERT_TRUE(waitFor([&] { return ch.Registry().Size() == 1; }, std::chrono::seconds(20)));
  {
    std::lock_guard<std::mutex> g(p2.viewer.lock);
    p2.viewer.video.clear();
  }
  rtctest::sendPaced({&p2.viewer}, aus, picture);
  seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(p2.viewer, dir + "/p2.h264", want, &seen); },
                      std::chrono::seconds(20)));
  room.sync_close();
}

} // namespace
