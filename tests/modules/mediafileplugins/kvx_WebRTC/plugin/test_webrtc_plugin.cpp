// kvx_WebRTC through the host: mfOpen of webrtc://0.0.0.0:port makes the
// viewer server at the first picture; a webrtcbin viewer signals over HTTP
// with curl and decodes ffmpeg's pictures written by the host, and gets
// the sound as Opus packets. Outputs this build has no channel for, and a
// URL without a port, fail their writes (tried again later) instead of
// passing for sent.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipcore.h"
#include "kvos.h"
#include "loopbackport.h"
#include "scratch_cleanup.h"
#include "toolrun.h"
#include "webrtc_viewer.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using lumrixtest::slurp;
using lumrixtest::waitFor;

constexpr uint32_t kType = 222;

MFHANDLE openOutput(const std::string& url)
{
  return mfOpen(url.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kType);
}

DFRAME picture(rtc::binary& au)
{
  DFRAME f{};
  f.data = au.data();
  f.length = uint32_t(au.size());
  return f;
}

TEST(WebRTCPlugin, HostPicturesAndSoundReachAViewerOfTheBuiltInServer)
{
  LUMRIX_NEED_TOOLS("curl", "ffmpeg");
  if (!rtctest::haveWebrtcbin()) {
    if (lumrixtest::onCi()) FAIL() << "GStreamer webrtcbin and nice are needed";
    GTEST_SKIP() << "GStreamer webrtcbin or nice is not installed";
  }
  char tmpl[] = "/tmp/lumrix-webrtcplugin-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -c:v libx264 "
                "-preset ultrafast -profile:v baseline -g 30 -bf 0 -x264-params aud=1 -f h264 '" + src +
                "'; echo $?"),
            "0");
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);

  const uint16_t port = lumrixtest::freeLoopbackPort();
  MFHANDLE h = openOutput("webrtc://0.0.0.0:" + std::to_string(port) + "/webrtc");
  ASSERT_TRUE(h);
  CAMediaFile* out = mfGetObject(&h);
  ASSERT_TRUE(out);
  XJQVIDEO vid{};
  vid.bmi.width = 320;
  vid.bmi.height = 240;
  vid.rate = 30;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(out->SetFileInfo(1 | 2, nullptr, &vid, &aud, nullptr), 0u);

  uint32_t frame = 0;
  std::vector<int16_t> pcm(1600 * 2);
  auto write = [&](rtc::binary& au) {
    DFRAME v = picture(au);
    EXPECT_EQ(out->Write(frame, 1, 1, 1, &v, nullptr), 0u);
    for (size_t i = 0; i < 1600; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(frame * 1600 + i) / 48000));
    DFRAME a{};
    a.data = reinterpret_cast<uint8_t*>(pcm.data());
    a.length = uint32_t(pcm.size() * 2);
    EXPECT_EQ(out->Write(frame, 1, 2, 0, &a, nullptr), 0u);
    ++frame;
  };
  // The first picture makes the viewer server.
  write(aus[0]);
  const std::string base = "'http://127.0.0.1:" + std::to_string(port) + "/webrtc";
  EXPECT_NE(runBytes("curl -s " + base + "'").find("RTCPeerConnection"), std::string::npos);
  rtctest::Receiver viewer;
  const std::string id = runBytes("curl -s " + base + "?connect'");
  ASSERT_EQ(id.size(), 32u);
  std::string offer;
  ASSERT_TRUE(waitFor([&] { return !(offer = runBytes("curl -s " + base + "?getOffer&clientId=" + id + "'")).empty(); },
                      std::chrono::seconds(20)));
  viewer.offer(rtc::Description{offer, "offer"});
  std::string answer;
  ASSERT_TRUE(waitFor([&] { return !(answer = viewer.fullAnswer()).empty(); }, std::chrono::seconds(20)));
  std::ofstream(dir + "/answer.sdp") << answer;
  EXPECT_EQ(runBytes("curl -s --data-binary @" + dir + "/answer.sdp " + base + "?answer&clientId=" + id + "'"),
            "ambrel received sdp answer");
  ASSERT_TRUE(waitFor([&] {
    write(aus[0]);
    return viewer.videoUnits.load() > 0;
  }, std::chrono::seconds(20)));
  for (size_t i = 0; i <= aus.size(); ++i) {
    const int had = viewer.videoUnits.load();
    write(aus[i % aus.size()]);
    if (i) {
      ASSERT_TRUE(waitFor([&] { return viewer.videoUnits.load() > had; }, std::chrono::seconds(20)));
    }
  }
  const std::string want = rtctest::pictureMd5s(src);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(viewer, dir + "/got.h264", want, &seen); },
                      std::chrono::seconds(20)));
  // 1600 samples a picture: 50 Opus packets of 20 ms in 30 pictures.
  EXPECT_TRUE(waitFor([&] { return viewer.audioPackets.load() >= 50; }, std::chrono::seconds(20)));
  mfClose(&h);
}

TEST(WebRTCPlugin, OutputsWithoutAChannelFailTheirWritesAndTryAgainLater)
{
  for (const std::string url : {"whip://127.0.0.1:9/whip", "ws://127.0.0.1:9/signal", "webrtc://0.0.0.0:x/webrtc"}) {
    SCOPED_TRACE(url);
    MFHANDLE h = openOutput(url);
    ASSERT_TRUE(h);
    CAMediaFile* out = mfGetObject(&h);
    rtc::binary au = {0, 0, 0, 1, 0x65, 1, 2};
    DFRAME v = picture(au);
    // Every write fails; the attempts come after 1, 2, 4 ... pictures.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out->Write(uint32_t(i), 1, 1, 1, &v, nullptr), 0xFFFFFFFFu);
    // Sound before any picture went is dropped, not failed.
    DFRAME a{};
    std::vector<uint8_t> pcm(3840);
    a.data = pcm.data();
    a.length = uint32_t(pcm.size());
    EXPECT_EQ(out->Write(0, 1, 2, 0, &a, nullptr), 0u);
    mfClose(&h);
  }
}

} // namespace
