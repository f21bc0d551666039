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

} // namespace
