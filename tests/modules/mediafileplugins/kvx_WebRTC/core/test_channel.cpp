// The channel base: no stream and no clock steps before a peer has both
// tracks open, the track-open states, RTP times from the clock and from
// presentation times, a registry of each channel's own, CloseAll, the
// first record kept for a peer id; and two webrtcbin viewers that get
// ffmpeg's pictures through SendVideo, one leaving while the other keeps
// receiving.
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "madeonce.h"
#include "scratch_cleanup.h"
#include "toolrun.h"
#include "webrtc_channel.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"

namespace {

using lumrixtest::slurp;
using lumrixtest::waitFor;
using rtc::binary;

struct Peer {
  std::shared_ptr<rtc::PeerConnection> pc = std::make_shared<rtc::PeerConnection>();
  std::shared_ptr<Client> client = std::make_shared<Client>(pc);
};

// A peer's two tracks on the channel, as the signalling channels make them.
Peer addPeer(CKV_ChannelBase& ch, const std::string& id)
{
  Peer p;
  p.client->peerId = id;
  p.client->videoTrackData = ch.addVideo(p.pc, 102, CKV_ChannelBase::kDefaultVideoFmtp, 1, "video-stream",
                                         "stream1", id, ch.TrackOpenTask(p.client, true));
  p.client->audioTrackData =
      ch.addAudio(p.pc, 111, 2, "audio-stream", "stream1", id, ch.TrackOpenTask(p.client, false));
  ch.Registry().Insert(id, p.client);
  return p;
}

uint32_t rtpTime(const Peer& p, bool video)
{
  const auto& t = video ? *p.client->videoTrackData : *p.client->audioTrackData;
  return t->srReporter->rtpConfig->timestamp - t->srReporter->rtpConfig->startTimestamp;
}

TEST(WebRTCChannelBase, StreamStartsWhenAPeerHasBothTracksAndStampsTimes)
{
  CKV_ChannelBase ch(29.97, 48000);
  Peer p = addPeer(ch, "a");
  const uint8_t au[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
  ch.SendVideo(au, sizeof au, CKV_ChannelBase::kNoPresentation);
  EXPECT_FALSE(ch.HasVideoClock());
  EXPECT_EQ(rtpTime(p, true), 0u);

  ch.OnTrackOpen(p.client, false);
  EXPECT_EQ(p.client->GetState(), Client::StateAudioOpen);
  ch.OnTrackOpen(p.client, false);
  EXPECT_EQ(p.client->GetState(), Client::StateAudioOpen);
  EXPECT_FALSE(ch.HasVideoClock());
  ch.OnTrackOpen(p.client, true);
  EXPECT_EQ(p.client->GetState(), Client::StateReady);
  ASSERT_TRUE(ch.HasVideoClock());
  EXPECT_TRUE((*p.client->videoTrackData)->srReporter->recording());

  // Start steps once, the send once more: two exact 29.97 frame times
  // (66,733 µs), not two of 34,482.
  ch.SendVideo(au, sizeof au, CKV_ChannelBase::kNoPresentation);
  EXPECT_EQ(rtpTime(p, true), 6006u);
  ch.SendVideo(au, sizeof au, 1000);
  EXPECT_EQ(rtpTime(p, true), 90000u);
  ch.SendAudio(au, sizeof au, 1000);
  EXPECT_EQ(rtpTime(p, false), 48000u);
  // The audio clock stepped at the start and at both sends: 60 ms.
  ch.SendAudio(au, sizeof au, CKV_ChannelBase::kNoPresentation);
  EXPECT_EQ(rtpTime(p, false), 2880u);
  // Nothing for empty data.
  ch.SendVideo(nullptr, 8, 5000);
  ch.SendVideo(au, 0, 5000);
  EXPECT_EQ(rtpTime(p, true), 90000u);
}

TEST(WebRTCChannelBase, AFrameRateBelowOneMakesNoClock)
{
  CKV_ChannelBase ch(0.5, 48000);
  Peer p = addPeer(ch, "a");
  ch.OnTrackOpen(p.client, true);
  ch.OnTrackOpen(p.client, false);
  EXPECT_EQ(p.client->GetState(), Client::StateReady);
  EXPECT_FALSE(ch.HasVideoClock());
  const uint8_t au[] = {0, 0, 1, 0x65, 1};
  ch.SendVideo(au, sizeof au, 1000);
  EXPECT_EQ(rtpTime(p, true), 0u);
}

TEST(WebRTCChannelBase, EachChannelKeepsItsOwnPeersAndCloseAllEmptiesThem)
{
  CKV_ChannelBase first(30, 48000);
  Peer a = addPeer(first, "a"), b = addPeer(first, "b"), c = addPeer(first, "c");
  CKV_ChannelBase second(30, 48000);
  EXPECT_EQ(first.Registry().Size(), 3u);
  EXPECT_EQ(second.Registry().Size(), 0u);
  // A second record for a peer id: the first one stays in the table.
  auto again = first.addVideo(a.pc, 102, CKV_ChannelBase::kDefaultVideoFmtp, 1, "video-stream", "stream1", "a",
                              [] {});
  EXPECT_EQ(first.VideoTrackCount(), 3u);
  first.CloseAll();
  EXPECT_EQ(first.Registry().Size(), 0u);
  EXPECT_EQ(first.VideoTrackCount(), 0u);
  EXPECT_EQ(first.AudioTrackCount(), 0u);
  EXPECT_EQ(a.pc->state(), rtc::PeerConnection::State::Closed);
  EXPECT_TRUE((*b.client->videoTrackData)->track->isClosed());
  first.CloseAll();
  first.Close("nobody");
}

TEST(WebRTCChannelBase, TwoViewersGetFfmpegsPicturesAndOneLeavingKeepsTheOther)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  char tmpl[] = "/tmp/lumrix-channel-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  const auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  CKV_ChannelBase ch(30, 48000);
  rtctest::Receiver v1, v2;
  Peer p1 = addPeer(ch, "one"), p2 = addPeer(ch, "two");
  rtctest::wire(*p1.pc, v1);
  rtctest::wire(*p2.pc, v2);
  p1.pc->setLocalDescription();
  p2.pc->setLocalDescription();
  ASSERT_TRUE(waitFor([&] {
    return p1.client->GetState() == Client::StateReady && p2.client->GetState() == Client::StateReady;
  }, std::chrono::seconds(20)));
  ASSERT_TRUE(ch.HasVideoClock());

  const binary silence = {0xFC, 0xFF, 0xFE};
  uint32_t ms = 0;
  auto picture = [&](const binary& au) {
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    ch.SendAudio(silence.data(), uint32_t(silence.size()), ms);
    ch.SendAudio(silence.data(), uint32_t(silence.size()), ms + 20);
    ms += 40;
  };
  // The viewers link their depayloaders at the first packets: the first
  // picture goes again until both have one.
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&v1, &v2}, aus[0], picture));
  // Each picture once the one before it is shown by both viewers, so no
  // burst overruns a socket of a busy machine.
  rtctest::sendPaced({&v1, &v2}, aus, picture);
  // ffmpeg's 30 pictures, in order, among what each viewer decodes.
  const std::string want = rtctest::pictureMd5s(src);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 31);
  for (rtctest::Receiver* v : {&v1, &v2}) {
    int seen = 0;
    const std::string f = dir + (v == &v1 ? "/one.h264" : "/two.h264");
    EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(*v, f, want, &seen); }, std::chrono::seconds(20)))
        << f;
    EXPECT_TRUE(waitFor([&] { return v->audioPackets.load() >= 60; }, std::chrono::seconds(20)));
  }

  // Viewer one goes: its tracks and entry leave, viewer two keeps getting
  // pictures and the stream runs on.
  ch.PeerGone("one");
  EXPECT_FALSE(ch.Registry().Has("one"));
  EXPECT_TRUE(ch.Registry().Has("two"));
  EXPECT_TRUE(ch.HasVideoClock());
  const int had = v2.videoUnits.load();
  rtctest::sendPaced({&v2}, aus, picture);
  EXPECT_GE(v2.videoUnits.load(), had + 30);
  // The last one gone: the stream stops.
  ch.PeerGone("two");
  EXPECT_FALSE(ch.HasVideoClock());
}

// The second format of each kind of stream: the narrowest of the profiles
// receivers commonly have whose decoders must decode it, at its level.
TEST(WebRTCChannelBase, TheSecondVideoFormatIsOneWhoseDecodersMustDecodeTheStream)
{
  const std::string rest = ";packetization-mode=1;level-asymmetry-allowed=1";
  struct Row {
    const char* own;
    const char* second; // "": none
  } rows[] = {
      {"42e01f", ""},       // Constrained Baseline as receivers list it
      {"42c01f", "42e01f"}, // libx264's Constrained Baseline
      {"4dc01f", "42e01f"}, // Main with constraint_set0 and 1: Constrained Baseline too
      {"42001f", ""},       // Baseline: no narrower profile decodes it
      {"4d0028", ""},       // Main
      {"4d4028", "4d0028"}, // libx264's Main
      {"4d8028", "4d0028"}, // constraint_set0 without 1: not Constrained Baseline's
      {"580029", ""},       // Extended: none of them
      {"640029", "f40029"}, // High: High 4:4:4 Predictive
      {"640c1f", "f4001f"}, // Constrained High
      {"644033", "4d0033"}, // High with constraint_set1: Main decodes it
      {"6e0028", "f40028"}, // High 10
      {"7a1029", "f40029"}, // High 4:2:2 Intra
      {"2c0029", "f40029"}, // CAVLC 4:4:4 Intra
      {"f4001f", ""},       // High 4:4:4 Predictive
      {"f41029", "f40029"}, // High 4:4:4 Intra
      {"42f00b", ""},       // Constrained Baseline level 1b
      {"42d00b", "42f00b"},
      {"640009", "f40009"}, // High level 1b
      {"644009", "4d100b"}, // and Main's level 1b
      {"76001f", ""},       // Multiview High
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.own);
    const std::string want = *row.second ? "profile-level-id=" + std::string(row.second) + rest : "";
    EXPECT_EQ(CKV_ChannelBase::SecondVideoFmtp("profile-level-id=" + std::string(row.own) + rest), want);
  }
  // Format parameters in another order, upper-case digits; none or a bad one.
  EXPECT_EQ(CKV_ChannelBase::SecondVideoFmtp("packetization-mode=1;profile-level-id=64001F"),
            "packetization-mode=1;profile-level-id=f4001f");
  for (const char* bad : {"", "packetization-mode=1", "profile-level-id=64001", "profile-level-id=64001g",
                          "profile-level-id=64001f0", "x-profile-level-id=64001f"})
    EXPECT_EQ(CKV_ChannelBase::SecondVideoFmtp(bad), "") << bad;
}

// A High clip's channel and a viewer that takes only the second format
// (its offer without High): the offer names both, the packets SendVideo
// stamps carry the second's payload type, and the viewer gets ffmpeg's
// pictures; a viewer taking the first gets its payload type.
TEST(WebRTCChannelBase, AViewerOfTheSecondFormatGetsItsPayloadTypeAndThePictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  char tmpl[] = "/tmp/lumrix-channelfmt-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/high.h264";
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -c:v libx264 "
                           "-threads 1 -preset veryfast -profile:v high -level 2.1 -g 30 -bf 0 -x264-params aud=1 "
                           "-fflags +bitexact -f h264";
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, src, [&](const std::string& path) {
    return lumrixtest::run(make + " '" + path + "'; echo $?") == "0";
  }));
  const auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);
  const std::string want = rtctest::pictureMd5s(src);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 31);
  const std::string fmtp = "profile-level-id=640015;packetization-mode=1;level-asymmetry-allowed=1";

  CKV_ChannelBase ch(30, 48000);
  rtctest::Receiver first, second;
  // The second takes no High: the High lines leave its offer.
  second.editOffer = [](const std::string& sdp) {
    std::string out;
    size_t at = 0;
    while (at < sdp.size()) {
      size_t end = sdp.find("\r\n", at);
      if (end == std::string::npos) end = sdp.size();
      std::string line = sdp.substr(at, end - at);
      at = end + 2;
      if (line.rfind("m=video ", 0) == 0 && line.size() > 8 && line.find(" 102 ") != std::string::npos)
        line.erase(line.find(" 102 "), 4);
      if (line.find(":102 ") == std::string::npos) out += line + "\r\n";
    }
    return out;
  };
  std::vector<std::string> offers;
  Peer peers[2];
  rtctest::Receiver* viewers[2] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    Peer& p = peers[k];
    p.client->peerId = k ? "second" : "first";
    p.client->videoTrackData = ch.addVideo(p.pc, 102, fmtp, 1, "video-stream", "stream1", p.client->peerId,
                                           ch.TrackOpenTask(p.client, true));
    p.client->audioTrackData =
        ch.addAudio(p.pc, 111, 2, "audio-stream", "stream1", p.client->peerId, ch.TrackOpenTask(p.client, false));
    ch.Registry().Insert(p.client->peerId, p.client);
    rtctest::wire(*p.pc, *viewers[k]);
    rtctest::Receiver* v = viewers[k];
    p.pc->onLocalDescription([v, &offers](rtc::Description d) {
      offers.push_back(d.sdp);
      v->offer(d);
    });
  }
  peers[0].pc->setLocalDescription();
  ASSERT_TRUE(waitFor([&] { return offers.size() == 1; }, std::chrono::seconds(20)));
  peers[1].pc->setLocalDescription();
  ASSERT_TRUE(waitFor([&] {
    return peers[0].client->GetState() == Client::StateReady && peers[1].client->GetState() == Client::StateReady;
  }, std::chrono::seconds(20)));
  ASSERT_EQ(offers.size(), 2u);
  for (const std::string& o : offers) {
    EXPECT_NE(o.find(" UDP/TLS/RTP/SAVPF 102 103\r\n"), std::string::npos) << o;
    EXPECT_NE(o.find("a=fmtp:103 profile-level-id=f40015;"), std::string::npos) << o;
  }

  const binary silence = {0xFC, 0xFF, 0xFE};
  uint32_t ms = 0;
  auto picture = [&](const binary& au) {
    ch.SendVideo(au.data(), uint32_t(au.size()), ms);
    ch.SendAudio(silence.data(), uint32_t(silence.size()), ms);
    ch.SendAudio(silence.data(), uint32_t(silence.size()), ms + 20);
    ms += 40;
  };
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&first, &second}, aus[0], picture));
  EXPECT_EQ(first.videoPayload.load(), 102);
  EXPECT_EQ(second.videoPayload.load(), 103);
  rtctest::sendPaced({&first, &second}, aus, picture);
  for (rtctest::Receiver* v : viewers) {
    int seen = 0;
    const std::string f = dir + (v == &first ? "/first.h264" : "/second.h264");
    EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(*v, f, want, &seen); }, std::chrono::seconds(20))) << f;
  }
  ch.CloseAll();
}

} // namespace
