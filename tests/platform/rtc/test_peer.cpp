// The send-side peer connection against a GStreamer webrtcbin receiver in
// this process: offer, answer and candidates passed by hand over loopback
// ICE, then DTLS-SRTP. The tracks open when the connection is up; the
// receiver depayloads our H.264 packets to ffmpeg's frames and our Opus
// packets to a stream of Opus buffers.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "madeonce.h"
#include "rtc/peer.h"
#include "rtc/rtp.h"
#include "scratch_cleanup.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"
#include "toolrun.h"

namespace {

using lumrixtest::slurp;
using lumrixtest::waitFor;
using rtc::binary;
using rtctest::Receiver;
using rtctest::accessUnits;

TEST(RtcPeerConnection, WebrtcbinViewerReceivesOurH264AndOpusOverDtlsSrtp)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  char tmpl[] = "/tmp/lumrix-peer-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  const auto aus = accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  rtc::PeerConnection pc;
  Receiver viewer;
  viewer.sender = &pc;
  std::atomic<int> opened{0};
  auto video = pc.addTrack({true, "video-stream", 102, "H264", 90000,
                            "profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1", 1,
                            "video-stream", "stream1"});
  auto audio = pc.addTrack({false, "audio-stream", 111, "OPUS", 48000, "stereo=1;sprop-stereo=1", 2,
                            "audio-stream", "stream1"});
  video->onOpen([&] { ++opened; });
  audio->onOpen([&] { ++opened; });
  pc.onLocalCandidate([&](rtc::Candidate c) {
    g_signal_emit_by_name(viewer.webrtc, "add-ice-candidate", c.mlineIndex, c.candidate.c_str());
  });
  std::string offerSdp;
  pc.onLocalDescription([&](rtc::Description d) {
    offerSdp = d.sdp;
    viewer.offer(d);
  });
  EXPECT_FALSE(video->send(binary(20, 0))) << "nothing goes out before the connection is up";
  pc.setLocalDescription();
  ASSERT_TRUE(waitFor([&] { return opened.load() == 2; }, std::chrono::seconds(60)));
  EXPECT_EQ(pc.state(), rtc::PeerConnection::State::Connected);
  EXPECT_NE(offerSdp.find("a=sendonly"), std::string::npos);
  EXPECT_NE(offerSdp.find("H264/90000"), std::string::npos);
  EXPECT_NE(offerSdp.find("OPUS/48000/2"), std::string::npos);

  rtc::RtpPacketizationConfig vc(1, "video-stream", 102, 90000);
  rtc::H264RtpPacketizer vp(rtc::H264RtpPacketizer::Separator::StartSequence, &vc);
  rtc::RtpPacketizationConfig ac(2, "audio-stream", 111, 48000);
  rtc::OpusRtpPacketizer ap(&ac);
  // A silent 20 ms Opus packet (code 0, CELT fullband 20 ms, stereo).
  const binary silence = {0xFC, 0xFF, 0xFE};
  size_t sent = 0;
  auto sendPicture = [&](const binary& au) {
    vc.timestamp = vc.startTimestamp + vc.secondsToTimestamp(double(sent) / 30);
    for (const binary& p : vp.packetize(au.data(), au.size())) EXPECT_TRUE(video->send(p));
    for (int k = 0; k < 2; ++k) {
      ac.timestamp = ac.startTimestamp + ac.secondsToTimestamp(double(2 * sent + size_t(k)) * 0.02);
      EXPECT_TRUE(audio->send(ap.packetize(silence.data(), silence.size())));
    }
    ++sent;
  };
  // The viewer links its depayloaders at the first packets: the first
  // picture goes again until it gets through; then the clip, each picture
  // once the one before it arrived, so no burst overruns a busy machine's
  // socket.
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, aus[0], sendPicture));
  rtctest::sendPaced({&viewer}, aus, sendPicture);
  // ffmpeg's 30 pictures, in order, among what the viewer decodes.
  const std::string want = rtctest::pictureMd5s(src);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 31);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(viewer, dir + "/out.h264", want, &seen); },
                      std::chrono::seconds(60)));
  EXPECT_TRUE(waitFor([&] { return viewer.audioPackets.load() >= 50; }, std::chrono::seconds(60)));
  pc.close();
  EXPECT_TRUE(video->isClosed());
  EXPECT_FALSE(video->send(binary(20, 0)));
}

// An offer without one payload type: gone from the media lines and its
// own attributes, as a peer that does not take it sees the offer.
std::string withoutFormat(const std::string& sdp, int pt)
{
  const std::string id = std::to_string(pt);
  std::string out;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find("\r\n", at);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(at, end - at);
    at = end + 2;
    bool keep = true;
    for (const char* a : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"})
      if (line.rfind(a + id + " ", 0) == 0) keep = false;
    if (line.rfind("m=", 0) == 0) {
      const size_t f = line.find(" " + id);
      if (f != std::string::npos && (f + 1 + id.size() == line.size() || line[f + 1 + id.size()] == ' '))
        line.erase(f, 1 + id.size());
    }
    if (keep) out += line + "\r\n";
  }
  return out;
}

// A track offered in two formats (H.264 High and, for receivers without
// it, High 4:4:4 Predictive, whose decoders decode High): the offer lists
// both, the track's own first; a peer that takes the first (webrtcbin
// answers its first) gets it, one that takes only the second gets packets
// of the second's payload type, and either way ffmpeg's pictures.
TEST(RtcPeerConnection, ThePacketsCarryTheFormatTheAnswerChose)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  struct Row {
    const char* name;
    int dropped; // the payload type the answering peer does not take, or -1
    int chosen;
  } rows[] = {{"a peer of both", -1, 102}, {"a peer of the second", 102, 103}};
  char tmpl[] = "/tmp/lumrix-peerfmt-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/high.h264";
  const std::string make = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -c:v libx264 "
                           "-threads 1 -preset veryfast -profile:v high -level 2.1 -g 30 -bf 0 -x264-params aud=1 "
                           "-fflags +bitexact -f h264";
  ASSERT_TRUE(lumrixtest::madeOnceAt(make, src, [&](const std::string& path) {
    return lumrixtest::run(make + " '" + path + "'; echo $?") == "0";
  }));
  EXPECT_EQ(lumrixtest::run("ffprobe -v error -show_entries stream=profile,level -of csv=p=0 '" + src + "'"), "High,21");
  const auto aus = accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);
  const std::string want = rtctest::pictureMd5s(src);
  ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 31);

  // Every row's peers are made before the first starts: GStreamer's
  // threads, handed on to a later pipeline through locks the thread
  // checker cannot see, would seem to race with a later one's making.
  rtc::PeerConnection peers[2];
  Receiver viewers[2];
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    rtc::PeerConnection& pc = peers[&row - rows];
    Receiver& viewer = viewers[&row - rows];
    rtctest::wire(pc, viewer);
    if (row.dropped >= 0) viewer.editOffer = [&](const std::string& sdp) { return withoutFormat(sdp, row.dropped); };
    std::string offerSdp;
    pc.onLocalDescription([&](rtc::Description d) {
      offerSdp = d.sdp;
      viewer.offer(d);
    });
    rtc::TrackInit init{true, "video-stream", 102, "H264", 90000,
                        "profile-level-id=640015;packetization-mode=1;level-asymmetry-allowed=1", 1,
                        "video-stream", "stream1"};
    auto video = pc.addTrack(init, {{103, "profile-level-id=f40015;packetization-mode=1;level-asymmetry-allowed=1"}});
    std::atomic<bool> opened{false};
    video->onOpen([&] { opened = true; });
    EXPECT_EQ(video->payloadType(), 102);
    pc.setLocalDescription();
    ASSERT_TRUE(waitFor([&] { return opened.load(); }, std::chrono::seconds(60)));
    EXPECT_NE(offerSdp.find(" UDP/TLS/RTP/SAVPF 102 103"), std::string::npos) << offerSdp;
    EXPECT_NE(offerSdp.find("a=fmtp:102 profile-level-id=640015;"), std::string::npos) << offerSdp;
    EXPECT_NE(offerSdp.find("a=fmtp:103 profile-level-id=f40015;"), std::string::npos) << offerSdp;
    EXPECT_EQ(video->payloadType(), row.chosen);

    rtc::RtpPacketizationConfig vc(1, "video-stream", video->payloadType(), 90000);
    rtc::H264RtpPacketizer vp(rtc::H264RtpPacketizer::Separator::StartSequence, &vc);
    size_t sent = 0;
    auto sendPicture = [&](const binary& au) {
      vc.timestamp = vc.startTimestamp + vc.secondsToTimestamp(double(sent++) / 30);
      for (const binary& p : vp.packetize(au.data(), au.size())) EXPECT_TRUE(video->send(p));
    };
    ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, aus[0], sendPicture));
    EXPECT_EQ(viewer.videoPayload.load(), row.chosen);
    rtctest::sendPaced({&viewer}, aus, sendPicture);
    int seen = 0;
    EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(viewer, dir + "/out.h264", want, &seen); },
                        std::chrono::seconds(60)));
    pc.close();
  }
}

} // namespace
