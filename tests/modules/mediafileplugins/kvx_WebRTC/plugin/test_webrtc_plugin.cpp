// kvx_WebRTC through the host: mfOpen of webrtc://0.0.0.0:port makes the
// viewer server at the first picture; a webrtcbin viewer signals over HTTP
// with curl and decodes ffmpeg's pictures written by the host, and gets
// the sound as Opus packets, a sound buffer of a second whole. Outputs
// this build has no channel for, and a URL without a port, fail their
// writes (tried again later) instead of passing for sent.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include "chat_participant.h"
#include "chat_room.h"
#include "clipcore.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "testca.h"
#include "kvos.h"
#include "loopbackport.h"
#include "madeonce.h"
#include "scratch_cleanup.h"
#include "toolrun.h"
#include "webrtc_clip.h"
#include "webrtc_viewer.h"
#include "ws_relay.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using lumrixtest::slurp;
using lumrixtest::waitFor;
using rtctest::Relay;

constexpr uint32_t kType = 222;

// The host's entry for a codec box is protected; a member pointer taken
// through a derived class reaches it (dispatch stays virtual).
struct CodecBoxEntry : CAMediaFile {
  static constexpr auto entry() { return &CodecBoxEntry::m_SetCodecPrivateData; }
};
constexpr auto setCodecPrivateData = CodecBoxEntry::entry();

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

// A 30-picture H.264 clip in a folder of its own, and the built-in
// server's output opened for it on a free loopback port.
struct BuiltInOutput {
  std::string dir;
  std::string src; // the clip, dir/in.h264
  std::vector<rtc::binary> aus;
  uint16_t port = 0;
  MFHANDLE h = nullptr;
  CAMediaFile* out = nullptr;
};

void openBuiltInOutput(const char* prefix, BuiltInOutput& o)
{
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  o.dir = mkdtemp(&tmpl[0]);
  lumrixtest::removeAtExit(o.dir);
  o.src = o.dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(o.src), "0");
  o.aus = rtctest::accessUnits(slurp(o.src));
  ASSERT_EQ(o.aus.size(), 30u);
  o.port = lumrixtest::freeLoopbackPort();
  o.h = openOutput("webrtc://0.0.0.0:" + std::to_string(o.port) + "/webrtc");
  ASSERT_TRUE(o.h);
  o.out = mfGetObject(&o.h);
  ASSERT_TRUE(o.out);
}

// The clip's picture format: 320 x 240 at 30 a second.
// A viewer joins the built-in server under `base` (a quoted URL left open
// for its query): it connects, takes the offer and posts its answer (kept
// in dir/answer.sdp). The offer goes to `offerOut` when given.
void joinBuiltInServer(rtctest::Receiver& viewer, const std::string& base, const std::string& dir,
                       std::string* offerOut = nullptr)
{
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
  if (offerOut) *offerOut = offer;
}

XJQVIDEO qvga30()
{
  XJQVIDEO vid{};
  vid.bmi.width = 320;
  vid.bmi.height = 240;
  vid.rate = 30;
  vid.scale = 1;
  return vid;
}

TEST(WebRTCPlugin, HostPicturesAndSoundReachAViewerOfTheBuiltInServer)
{
  LUMRIX_NEED_TOOLS("curl", "ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  BuiltInOutput o;
  openBuiltInOutput("lumrix-webrtcplugin", o);
  if (HasFatalFailure()) return;
  auto& [dir, src, aus, port, h, out] = o;
  XJQVIDEO vid = qvga30();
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
  // Before the first picture every other write is dropped; the first
  // makes the viewer server; then a secondary name is refused, other
  // kinds pass.
  DFRAME name = picture(aus[0]);
  EXPECT_EQ(out->Write(0, 1, 1, 4, &name, nullptr), 0u);
  EXPECT_EQ(out->Write(0, 1, 1, 0x08000001u, &name, nullptr), 0u);
  write(aus[0]);
  EXPECT_EQ(out->Write(0, 1, 1, 4, &name, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(out->Write(0, 1, 1, 2, &name, nullptr), 0u);
  // No viewer yet: a second of sound is dropped whole, not encoded (its
  // 50 packets would have moved the counters).
  std::vector<int16_t> early(48000 * 2, 1000);
  DFRAME dropped{};
  dropped.data = reinterpret_cast<uint8_t*>(early.data());
  dropped.length = uint32_t(early.size() * 2);
  EXPECT_EQ(out->Write(0, 1, 2, 0, &dropped, nullptr), 0u);
  EXPECT_EQ(dropped.tc1, 0u);
  EXPECT_EQ(dropped.tc2, 0u);
  const std::string base = "'http://127.0.0.1:" + std::to_string(port) + "/webrtc";
  EXPECT_NE(runBytes("curl -s " + base + "'").find("RTCPeerConnection"), std::string::npos);
  rtctest::Receiver viewer;
  ASSERT_NO_FATAL_FAILURE(joinBuiltInServer(viewer, base, dir));
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, aus[0], write));
  rtctest::sendPaced({&viewer}, aus, write);
  const std::string want = rtctest::pictureMd5s(src);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(viewer, dir + "/got.h264", want, &seen); },
                      std::chrono::seconds(20)));
  // 1600 samples a picture: 50 Opus packets of 20 ms in 30 pictures.
  EXPECT_TRUE(waitFor([&] { return viewer.audioPackets.load() >= 50; }, std::chrono::seconds(20)));
  // One sound buffer of a second (192,000 bytes, more than the encoder's
  // queue takes at once) is taken whole: its 50 packets of 20 ms arrive.
  const int before = viewer.audioPackets.load();
  std::vector<int16_t> second(48000 * 2);
  for (size_t i = 0; i < 48000; ++i) second[2 * i] = second[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 48000));
  DFRAME big{};
  big.data = reinterpret_cast<uint8_t*>(second.data());
  big.length = uint32_t(second.size() * 2);
  big.tc1 = 1000;
  big.tc2 = 2000;
  EXPECT_EQ(mfWriteFrame(&h, frame, 1, 2, 0, &big, nullptr), 0u);
  // Less than one packet was queued before (the pictures' 1600 samples
  // each), so the second makes exactly 50 packets: the record's two
  // further frame counters move on by one for each after the first.
  EXPECT_EQ(big.tc1, 1049u);
  EXPECT_EQ(big.tc2, 2049u);
  EXPECT_TRUE(waitFor([&] { return viewer.audioPackets.load() >= before + 50; }, std::chrono::seconds(20)))
      << viewer.audioPackets.load() - before << " packets of the long buffer";
  mfClose(&h);
}

// What an output tells before and after its format is set, through the
// host: 720 x 480 "Ambrel" at 29.97 until then; the codec code the host
// compresses for follows the pictures given ('hvca' for HEVC, 'avca' for
// AVC-Intra and 10-bit AVC, either byte order, else 'wrtc'); the sound is
// always 16-bit stereo at 48 kHz sent as Opus; its codec list.
TEST(WebRTCPlugin, FileInformationAndCodecCodesFollowTheFormatGiven)
{
  constexpr uint32_t kWrtc = 0x77727463u, kAvca = 0x61766361u, kHvca = 0x68766361u, kOpus = 0x4F707573u;
  char patterns[1024] = {}, shortName[260] = {}, longName[260] = {};
  uint32_t flags1 = 0, flags2 = 0;
  ASSERT_EQ(mfGetFileTypeInfo(kType, patterns, shortName, longName, &flags1, &flags2), 0u);
  EXPECT_STREQ(patterns, "*.WebRTC");
  EXPECT_STREQ(shortName, "WebRTC - Real-Time Web Video Protocol");
  EXPECT_STREQ(longName, "WebRTC - Real-Time Web Video Protocol h.264 / Opus");
  EXPECT_EQ(flags1, 0x10500062u);
  EXPECT_EQ(flags2, 0xC8000000u);
  MFHANDLE h = openOutput("ws://127.0.0.1:9/signal");
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&h, 1 | 2, &sys, &vid, &aud, nullptr), 0u);
  EXPECT_EQ(sys.framePeriodUs, 33366u);
  EXPECT_EQ(sys.ioAlignment, 2048u);
  EXPECT_EQ(sys.largestFrame, 1392000u);
  EXPECT_EQ(sys.width, 720);
  EXPECT_EQ(sys.height, 480);
  EXPECT_EQ(sys.scale, 1001u);
  EXPECT_EQ(sys.rate, 30000u);
  EXPECT_STREQ(sys.typeName, "Ambrel");
  EXPECT_EQ(sys.fileType, kType);
  EXPECT_EQ(vid.bmi.width, 720);
  EXPECT_EQ(vid.bmi.height, 480);
  EXPECT_EQ(vid.bmi.bitCount, 24);
  EXPECT_EQ(vid.bmi.compression, 0u);
  EXPECT_EQ(vid.bmi.sizeImage, 1036800u);
  EXPECT_EQ(vid.fccType, 0x73646976u);
  EXPECT_EQ(vid.suggestedBufferSize, 1296000u);
  EXPECT_EQ(vid.quality, -1);
  EXPECT_EQ(vid.frame.right, 720);
  EXPECT_EQ(vid.frame.bottom, 480);
  EXPECT_EQ(vid.bytesPerLine, 2160u);
  EXPECT_STREQ(vid.name, "Ambrel");
  EXPECT_EQ(aud.wfx.formatTag, 1);
  EXPECT_EQ(aud.wfx.channels, 2);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.wfx.avgBytesPerSec, 192000u);
  EXPECT_EQ(aud.fccType, 0x73647561u);
  EXPECT_EQ(aud.fccHandler, 0x736F7774u);
  EXPECT_EQ(aud.suggestedBufferSize, 96000u);
  EXPECT_EQ(aud.sampleSize, 4u);
  EXPECT_STREQ(aud.name, "Ambrel");

  struct Code {
    uint32_t given, want;
  } codes[] = {
      {0, kWrtc},
      {XJQ_FCC('X', '2', '6', '4'), kWrtc},
      {XJQ_FCC('a', 'v', 'c', '1'), kWrtc},
      {XJQ_FCC('h', 'v', 'c', '1'), kHvca},
      {XJQ_FCC('a', '2', '6', '4'), kAvca},
      {0x61323634u /* 'a264' */, kAvca},
      {XJQ_FCC('a', 'v', 'c', 'a'), kAvca},
      {kAvca, kAvca},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.given);
    XJQVIDEO v = qvga30();
    v.bmi.compression = c.given;
    v.bmi.bitCount = 16;
    ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
    XJQVIDEO got{};
    XJQSYSTEM gotSys{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, &gotSys, &got, nullptr, nullptr), 0u);
    EXPECT_EQ(got.bmi.compression, c.want);
    EXPECT_EQ(got.fccHandler, c.want);
    EXPECT_EQ(got.bmi.bitCount, 24);
    EXPECT_EQ(got.bmi.width, 320);
    EXPECT_STREQ(got.name, "Ambrel");
    EXPECT_STREQ(gotSys.typeName, "Ambrel");
  }
  // Sound: any format given is taken as 16-bit stereo 48 kHz for Opus; a
  // channel argument without bit 0 or 1 is refused.
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 44100, 6, 24);
  EXPECT_EQ(mfSetFileInfo(&h, 4, nullptr, nullptr, &a, nullptr), 0xFFFFFFFFu);
  ASSERT_EQ(mfSetFileInfo(&h, 1 | 2, nullptr, nullptr, &a, nullptr), 0u);
  XJQAUDIO gotAud{};
  ASSERT_EQ(mfGetFileInfo(&h, 2, nullptr, nullptr, &gotAud, nullptr), 0u);
  EXPECT_EQ(gotAud.wfx.channels, 2);
  EXPECT_EQ(gotAud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(gotAud.wfx.bitsPerSample, 16);
  EXPECT_EQ(gotAud.wfx.blockAlign, 4);
  EXPECT_EQ(gotAud.wfx.avgBytesPerSec, 192000u);
  EXPECT_EQ(gotAud.fccHandler, kOpus);
  EXPECT_EQ(gotAud.audioTypeFlags, 0x20000u);

  CAMediaFile* out = mfGetObject(&h);
  ASSERT_TRUE(out);
  struct Ask {
    int32_t index;
    uint32_t kind, want;
    const char *name, *description;
    uint32_t flags;
  } asks[] = {
      {-1, 0, kOpus, "Opus", "Opus Audio Stream", 0x10000043u},
      {0, 1, kWrtc, "H-264 WebRTC", "H-264 WebRTC Stream", 0x10000023u},
      {3, 1, kWrtc, "H-264 WebRTC", "H-264 WebRTC Stream", 0x10000023u},
      {0, 0, 0xFFFFFFFFu, "", "", 0},
      {-1, 1, 0xFFFFFFFFu, "", "", 0},
      {1, 2, 0xFFFFFFFFu, "", "", 0},
  };
  for (const Ask& q : asks) {
    SCOPED_TRACE(std::to_string(q.index) + "/" + std::to_string(q.kind));
    char name[64] = {}, description[64] = {};
    uint32_t flags = 0, reserved = 7;
    EXPECT_EQ(out->GetCodecs(uint32_t(q.index), q.kind, name, description, &flags, &reserved), q.want);
    EXPECT_STREQ(name, q.name);
    EXPECT_STREQ(description, q.description);
    EXPECT_EQ(flags, q.flags);
    if (q.want != 0xFFFFFFFFu) {
      EXPECT_EQ(reserved, 0u);
    }
  }
  EXPECT_EQ(out->GetCodecs(0, 1, nullptr, nullptr, nullptr, nullptr), kWrtc);
  mfClose(&h);
}

// The host compresses the caller's 4:2:2 pictures into H.264 for the
// output's 'wrtc' (every picture a key picture, codec option 8): a
// webrtcbin viewer's pictures, decoded by ffmpeg, are the pictures
// written, each nearest its own source picture and above 30 dB.
TEST(WebRTCPlugin, HostEncodesPicturesForTheWrtcCodeAndAViewerShowsThem)
{
  LUMRIX_NEED_TOOLS("curl", "ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  char tmpl[] = "/tmp/lumrix-webrtcencode-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  constexpr int kW = 320, kH = 240, kPictures = 10;
  constexpr size_t kBytes = size_t(kW) * kH * 2;
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 10 -pix_fmt uyvy422 "
                "-f rawvideo '" + dir + "/in.uyvy'; echo $?"),
            "0");
  std::string raw = slurp(dir + "/in.uyvy");
  ASSERT_EQ(raw.size(), kBytes * kPictures);

  const uint16_t port = lumrixtest::freeLoopbackPort();
  MFHANDLE h = openOutput("webrtc://0.0.0.0:" + std::to_string(port) + "/webrtc");
  ASSERT_TRUE(h);
  XJQVIDEO vid = qvga30();
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr), 0u);
  XJQVIDEO file{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, &file, nullptr, nullptr), 0u);
  ASSERT_EQ(file.bmi.compression, 0x77727463u);
  XJQVIDEO from = vid;
  from.bmi.size = 40;
  from.bmi.bitCount = 16;
  from.bmi.compression = from.fccHandler = XJQ_FCC('2', 'v', 'u', 'y');
  from.bmi.sizeImage = uint32_t(kBytes);
  from.bytesPerLine = kW * 2;
  ASSERT_EQ(mfSetSysInfo(&h, 1, nullptr, &from, nullptr, nullptr), 0u);
  CODEC_DESCRIPTION desc{};
  mfSetCodecOption(&h, 0x7FFFFFFFu, 8, 8, 1, &desc);

  uint32_t frame = 0;
  auto write = [&](int& n) {
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = reinterpret_cast<uint8_t*>(&raw[size_t(n) * kBytes]);
    rec.capacity = rec.length = uint32_t(kBytes);
    EXPECT_EQ(mfWriteFrameUnc(&h, frame++, 1, 1, MF_READ_VIDEO, &rec, nullptr, 0), 0u);
  };
  std::vector<int> pictures(kPictures);
  for (int i = 0; i < kPictures; ++i) pictures[size_t(i)] = i;
  write(pictures[0]);
  const std::string base = "'http://127.0.0.1:" + std::to_string(port) + "/webrtc";
  rtctest::Receiver viewer;
  ASSERT_NO_FATAL_FAILURE(joinBuiltInServer(viewer, base, dir));
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, pictures[0], write));
  rtctest::sendPaced({&viewer}, pictures, write);

  // Luma PSNR of two 4:2:2 pictures (Y is every second byte).
  auto psnr = [&](const char* a, const char* b) {
    double se = 0;
    for (size_t i = 1; i < kBytes; i += 2) {
      const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
      se += d * d;
    }
    const double mse = se / (kBytes / 2);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  };
  // The pictures shown, in order, hold the ten written: each nearest its
  // own source picture, none below 30 dB.
  std::string report;
  int seen = -1;
  auto showsTheClip = [&] {
    // Decoded again only when more pictures came.
    if (viewer.videoUnits.load() == seen) return false;
    seen = viewer.videoUnits.load();
    {
      std::lock_guard<std::mutex> g(viewer.lock);
      std::ofstream(dir + "/got.h264", std::ios::binary) << viewer.video;
    }
    const std::string shown = runBytes("ffmpeg -nostdin -v error -i '" + dir + "/got.h264' -f rawvideo -pix_fmt uyvy422 -");
    const size_t n = shown.size() / kBytes;
    for (size_t at = 0; at + kPictures <= n; ++at) {
      bool all = true;
      report.clear();
      for (int j = 0; j < kPictures && all; ++j) {
        const char* got = shown.data() + (at + size_t(j)) * kBytes;
        const double own = psnr(got, raw.data() + size_t(j) * kBytes);
        report += std::to_string(own) + " ";
        for (int k = 0; k < kPictures && all; ++k)
          if (k != j && psnr(got, raw.data() + size_t(k) * kBytes) >= own) all = false;
        if (own < 30) all = false;
      }
      if (all) return true;
    }
    report += "of " + std::to_string(n) + " pictures";
    return false;
  };
  EXPECT_TRUE(waitFor(showsTheClip, std::chrono::seconds(20))) << report;
  mfClose(&h);
}

// The RTP times a viewer's webrtcbin hands out, one entry a packet, by kind.
struct RtpTimes {
  std::mutex lock;
  std::vector<uint32_t> video, audio;

  template <bool kVideo>
  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer self)
  {
    auto* t = static_cast<RtpTimes*>(self);
    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (b && gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) {
      const uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
      gst_rtp_buffer_unmap(&rtp);
      std::lock_guard<std::mutex> g(t->lock);
      (kVideo ? t->video : t->audio).push_back(ts);
    }
    return GST_PAD_PROBE_OK;
  }
  static void padAdded(GstElement*, GstPad* pad, gpointer self)
  {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gst_caps_unref(caps);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, media == "video" ? &probe<true> : &probe<false>, self, nullptr);
  }
  // Each run of equal times once: the packets of one picture share theirs.
  std::vector<uint32_t> distinct(bool v)
  {
    std::lock_guard<std::mutex> g(lock);
    std::vector<uint32_t> out;
    for (uint32_t ts : v ? video : audio)
      if (out.empty() || out.back() != ts) out.push_back(ts);
    return out;
  }
};

// Whether a listener could bind 127.0.0.1:port now.
bool portFree(uint16_t port)
{
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// A chat-room output: the room server (npm socket.io over TLS with a test
// CA) has a participant in meeting m1; the host's first picture joins the
// room as the URL's source application, the participant's viewer decodes
// ffmpeg's pictures and gets the sound, the timecode and audio-level
// messages; closing the output leaves the room. The room server is named
// either by the ChatRoomHosts setting (any port) or by the built-in
// localhost:3000 form (port 3000, which must be free).
void checkChatRoomOutput(bool builtInName)
{
  lumrixtest::ConfigScratch cfg("lumrix-webrtc-chat");
  ASSERT_FALSE(cfg.dir().empty());
  const std::string dir = cfg.dir();
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(rtctest::makeClip(src), "0");
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 30u);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir, "IP:127.0.0.1,DNS:localhost"));
  siotest::ChatServer server(25000, "'" + dir + "/server.pem' '" + dir + "/server.key'", builtInName ? 3000 : 0);
  ASSERT_TRUE(server.up());
  const std::string host = "127.0.0.1:" + std::to_string(server.port);
  const char* key = "Brantor\\PlugIns\\WebRTC";
  const std::string ca = dir + "/ca.pem";
  if (!builtInName) kvCFGValueString(KV_CFG_SHARED, key, "ChatRoomHosts", const_cast<char*>(host.c_str()), nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, key, "ChatCAFile", const_cast<char*>(ca.c_str()), nullptr, 1);
  // Loopback only: no public STUN server.
  kvCFGValueString(KV_CFG_SHARED, key, "ChatStunServers", const_cast<char*>(";"), nullptr, 1);

  chattest::Participant p1;
  std::atomic<int> left{0};
  ASSERT_TRUE(p1.join("https://" + host, ca));
  p1.socket->on("inform_other_about_disconnected_user", [&](const nlohmann::json&) { ++left; });

  MFHANDLE h = openOutput("webrtc://" + (builtInName ? std::string("localhost:3000") : host) +
                          "/?meetingID=m1&sourceapp=LumrixTest");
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
  // The metadata names the LTC's timecode type (drop frame); the others
  // follow the 30 a second of the pictures.
  XJQINFO info;
  xjqInfoInit(&info);
  xjqInfoSetNumber(&info, XJQID_LTC_TIMECODE_TYPE, 4);
  ASSERT_EQ(out->SetFileInfo(1 | 2, nullptr, &vid, &aud, &info), 0u);
  uint32_t frame = 0;
  std::vector<int16_t> pcm(1600 * 2);
  auto write = [&](rtc::binary& au) {
    DFRAME v = picture(au);
    v.frameNumber = int32_t(frame);
    EXPECT_EQ(out->Write(frame, 1, 1, 1, &v, nullptr), 0u);
    for (size_t i = 0; i < 1600; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(frame * 1600 + i) / 48000));
    DFRAME a{};
    a.data = reinterpret_cast<uint8_t*>(pcm.data());
    a.length = uint32_t(pcm.size() * 2);
    EXPECT_EQ(out->Write(frame, 1, 2, 0, &a, nullptr), 0u);
    ++frame;
  };
  // The first picture joins the room; the participant gets the offer.
  write(aus[0]);
  ASSERT_TRUE(p1.answer());
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&p1.viewer}, aus[0], write));
  rtctest::sendPaced({&p1.viewer}, aus, write);
  const std::string want = rtctest::pictureMd5s(src);
  int seen = 0;
  EXPECT_TRUE(waitFor([&] { return rtctest::viewerHasClip(p1.viewer, dir + "/got.h264", want, &seen); },
                      std::chrono::seconds(20)));
  EXPECT_TRUE(waitFor([&] { return p1.viewer.audioPackets.load() >= 50; }, std::chrono::seconds(20)));
  // Side messages after the open texts: each picture's timecode, each
  // sound buffer's levels (the sine's peak of 8000 is 2441 of 10000).
  auto has = [&](const char* label, const std::string& part) {
    for (const std::string& m : p1.viewer.messagesOf(label))
      if (m.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(waitFor([&] { return has("rttimecode", "\"abs_frame\" : 20\n"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(has("rttimecode", "\"ltc_type\" : \"DF\","));
  EXPECT_TRUE(has("rttimecode", "\"vitc_type\" : \"NDF\","));
  EXPECT_TRUE(has("rttimecode", "\"abs_tctype\" : \"NDF\","));
  EXPECT_FALSE(has("rttimecode", "\"ltc_type\" : \"NDF\","));
  EXPECT_TRUE(waitFor([&] { return has("rtaudio", "\"peak0\": 2441,"); }, std::chrono::seconds(20)));
  mfClose(&h);
  EXPECT_TRUE(waitFor([&] { return left.load() == 1; }, std::chrono::seconds(20)));
}


TEST(WebRTCPlugin, ChatRoomParticipantsGetTheHostPicturesAndSideMessages)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "openssl");
  RTCTEST_NEED_WEBRTCBIN();
  SIOTEST_NEED_SERVER();
  checkChatRoomOutput(false);
}

// The room server's own name: an output naming localhost:3000 joins the
// room at wss://localhost:3000 without any setting naming it.
TEST(WebRTCPlugin, ChatRoomOfTheLocalhost3000NameGetsTheHostPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "openssl");
  RTCTEST_NEED_WEBRTCBIN();
  SIOTEST_NEED_SERVER();
  if (!portFree(3000))
    GTEST_SKIP() << "port 3000 of 127.0.0.1 is taken by another program; the localhost:3000 form needs it";
  checkChatRoomOutput(true);
}

TEST(WebRTCPlugin, OutputsWithoutAChannelFailTheirWritesAndTryAgainLater)
{
  lumrixtest::ConfigScratch cfg("lumrix-webrtc-log");
  ASSERT_FALSE(cfg.dir().empty());
  const std::string dir = cfg.dir();
  setenv("LUMRIX_LOG_DIR", dir.c_str(), 1);
  ASSERT_EQ(ErrLogSetFileName("webrtclog", nullptr), 0);
  // The log names the URL with its secrets masked.
  const std::string secret = "whip://127.0.0.1:9/whip?auth=SECRET1&s=live&token=SECRET2";
  for (const std::string& url : {secret, std::string("ws://127.0.0.1:9/signal"), std::string("webrtc://0.0.0.0:x/webrtc")}) {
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
  {
    // The codec box only shows its profile (Baseline 42, constraints c0, level 3.0).
    MFHANDLE h = openOutput("ws://127.0.0.1:9/signal");
    ASSERT_TRUE(h);
    CAMediaFile* out = mfGetObject(&h);
    uint32_t size = 0;
    EXPECT_EQ((out->*setCodecPrivateData)(nullptr, &size), 1428u);
    XJQVIDEO vid{};
    vid.bmi.compression = 0x34363258; // "X264", what SetFileInfo sets
    const uint8_t avcC[] = {0, 0, 0, 19, 'a', 'v', 'c', 'C', 1, 0x42, 0xc0, 0x1e, 0xff, 0xe1, 0, 0, 1, 0, 0};
    uint8_t* box = reinterpret_cast<uint8_t*>(vid.palette);
    memcpy(box, avcC, sizeof avcC);
    EXPECT_EQ((out->*setCodecPrivateData)(&vid, &size), 0u);
    // No level: nothing logged.
    box[9] = 0x4d;
    box[10] = 0x40;
    box[11] = 0;
    EXPECT_EQ((out->*setCodecPrivateData)(&vid, &size), 0u);
    mfClose(&h);
  }
  ErrLogClose();
  const std::string log = slurp(dir + "/webrtclog.log");
  EXPECT_NE(log.find("auth=***&s=live&token=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("] kvx_webrtc(ws://127.0.0.1:9/signal)"), std::string::npos) << log;
  EXPECT_NE(log.find("] WebRTC-SettingProfile=42c01e \n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SettingProfile=4d"), std::string::npos) << log;
}

// A read open of an output answers descriptors only: picture 0 without
// pixels, references naming the URL, nothing past frame 0, no sound data.
TEST(WebRTCPlugin, AReadOpenAnswersReferencesAndEmptyPictureDescriptors)
{
  const std::string url = "ws://127.0.0.1:9/signal";
  MFHANDLE h = mfOpen(url.c_str(), KV_GENERIC_READ, 0, nullptr, KV_OPEN_EXISTING, 0, kType);
  ASSERT_TRUE(h);
  constexpr uint32_t kRef = 0x08000000u, kFail = 0xFFFFFFFFu, kBadVersion = 0xE8024018u;
  struct Case {
    const char* what;
    uint32_t frame, mask, type, version, want, flags;
    bool named;
  } cases[] = {
      {"picture 0", 0, 1, 1, DFRAME_VERSION, 0, 0x10000000u, false},
      {"picture 1", 1, 1, 1, DFRAME_VERSION, kFail, 0, false},
      {"picture reference", 0, 1, 1 | kRef, DFRAME_VERSION, 0, 0x50000001u, true},
      {"picture reference, old record", 0, 1, 1 | kRef, 1, kBadVersion, 0, false},
      {"sound data", 0, 3, 0, DFRAME_VERSION, kFail, 0, false},
      {"sound reference, no sound", 0, 3, 0 | kRef, DFRAME_VERSION, kFail, DFRAME_F_AUDIO_REF(2), false},
      {"sound reference, old record", 0, 3, 0 | kRef, 1, kBadVersion, 0, false},
      {"secondary name", 0, 1, 4 | kRef, DFRAME_VERSION, kFail, 0, false},
      {"other type", 0, 1, 2, DFRAME_VERSION, 0, 0x8000u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DFRAME rec{};
    rec.version = c.version;
    rec.flags = 0x8000u;
    EXPECT_EQ(mfReadFrame(&h, c.frame, 1, c.mask, c.type, &rec, nullptr), c.want);
    if (c.want != 0 && c.flags == 0) continue;
    EXPECT_EQ(rec.flags, c.flags);
    if (c.type == 1) {
      EXPECT_EQ(rec.frameNumber, 0);
      EXPECT_EQ(rec.positionFlags, 2u);
    }
    if (c.named) {
      char name[64] = {};
      dframeRefName(&rec, name, sizeof name);
      EXPECT_EQ(std::string(name), url);
      EXPECT_EQ(rec.refSize, 1024u);
    }
  }
  // Without a record: the picture size asked for, no sound size.
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 3, 0, nullptr, nullptr), 0u);
  mfClose(&h);
}

// The codec box's profile reaches the offer. Records that carry their own times (milliseconds, 90 kHz or 45 kHz, with
// a gap of half a second halfway) reach a webrtcbin viewer with RTP times 90 ticks a
// millisecond apart exactly as the records' times, and the sound's Opus
// times (48 a millisecond) take the same gap.
TEST(WebRTCPlugin, RecordTimesBecomeTheViewersRtpTimes)
{
  LUMRIX_NEED_TOOLS("curl", "ffmpeg");
  RTCTEST_NEED_WEBRTCBIN();
  BuiltInOutput o;
  openBuiltInOutput("lumrix-webrtctimes", o);
  if (HasFatalFailure()) return;
  auto& [dir, src, aus, port, h, out] = o;
  XJQVIDEO vid = qvga30();
  // A codec box without a level: 1f takes its place, in the record too.
  const uint8_t avcC[] = {0, 0, 0, 19, 'a', 'v', 'c', 'C', 1, 0x42, 0xc0, 0, 0xff, 0xe1, 0, 0, 1, 0, 0};
  memcpy(vid.palette, avcC, sizeof avcC);
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(out->SetFileInfo(1 | 2, nullptr, &vid, &aud, nullptr), 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(vid.palette)[11], 0x1F);

  // Call n is timed 7000 + 33 n ms, 500 ms later from gapAt on; the frame
  // numbers stay 0 so only the records' times can give these times.
  constexpr uint32_t kGapMs = 500;
  uint32_t n = 0, gapAt = 0xFFFFFFFFu;
  std::vector<uint32_t> sentMs;
  std::vector<int16_t> pcm(1600 * 2, 1000);
  auto write = [&](rtc::binary& au) {
    const uint32_t ms = 7000 + 33 * n + (n >= gapAt ? kGapMs : 0);
    DFRAME v = picture(au);
    // The three forms a record's time takes, in turn: milliseconds, a
    // 90 kHz time (caption flag 0x800000), a 45 kHz time (flag 0x4000).
    if (n % 3 == 0) {
      v.ms = ms;
    } else if (n % 3 == 1) {
      v.captionFlags = 0x800000u;
      // The 90 kHz time is the 64-bit word at +64; the file offset at
      // +8416 (references only) is no time.
      const int64_t t90 = int64_t(ms) * 90;
      memcpy(reinterpret_cast<uint8_t*>(&v) + 64, &t90, sizeof t90);
      v.position = 12345;
    } else {
      v.flags = DFRAME_F_PTS45K;
      v.refSize = ms * 45;
    }
    EXPECT_EQ(out->Write(0, 1, 1, 1, &v, nullptr), 0u);
    DFRAME a{};
    a.data = reinterpret_cast<uint8_t*>(pcm.data());
    a.length = uint32_t(pcm.size() * 2);
    a.ms = ms;
    EXPECT_EQ(out->Write(0, 1, 2, 0, &a, nullptr), 0u);
    sentMs.push_back(ms);
    ++n;
  };
  write(aus[0]);
  const std::string base = "'http://127.0.0.1:" + std::to_string(port) + "/webrtc";
  rtctest::Receiver viewer;
  RtpTimes times;
  g_signal_connect(viewer.webrtc, "pad-added", G_CALLBACK(&RtpTimes::padAdded), &times);
  std::string offer;
  ASSERT_NO_FATAL_FAILURE(joinBuiltInServer(viewer, base, dir, &offer));
  EXPECT_NE(offer.find("profile-level-id=42c01f"), std::string::npos) << offer;
  ASSERT_TRUE(rtctest::sendFirstUntilShown({&viewer}, aus[0], write));
  const uint32_t first = n;
  gapAt = first + 15;
  rtctest::sendPaced({&viewer}, aus, write);
  ASSERT_TRUE(waitFor([&] { return viewer.audioPackets.load() >= 40; }, std::chrono::seconds(20)));
  mfClose(&h);

  // The paced pictures arrive in order: their RTP times step as the records'.
  // They are lined up by the gap: the last one may still be on its way
  // when the output closes (the viewer shows a picture once the next one
  // begins), so the end of what arrived is no fixed point.
  const std::vector<uint32_t> got = times.distinct(true);
  const size_t paced = sentMs.size() - first, gapIndex = gapAt - first;
  size_t gapAtGot = 0;
  for (size_t i = 1; i < got.size(); ++i)
    if (got[i] - got[i - 1] > (kGapMs - 40) * 90) gapAtGot = i;
  std::string steps;
  for (size_t i = 1; i < got.size(); ++i) steps += std::to_string((got[i] - got[i - 1]) / 90) + " ";
  ASSERT_GE(gapAtGot, gapIndex) << steps;
  const size_t off = gapAtGot - gapIndex;
  ASSERT_GE(got.size() - off + 1, paced) << steps;
  for (size_t k = 1; k < paced && off + k < got.size(); ++k) {
    const uint32_t want = (sentMs[first + k] - sentMs[first + k - 1]) * 90;
    EXPECT_NEAR(double(got[off + k] - got[off + k - 1]), double(want), 1.0) << "picture " << k;
  }
  // Sound: always forward, and the gap is there once, within a frame.
  const std::vector<uint32_t> snd = times.distinct(false);
  ASSERT_GE(snd.size(), 40u);
  int gaps = 0;
  for (size_t k = 1; k < snd.size(); ++k) {
    const int32_t step = int32_t(snd[k] - snd[k - 1]);
    EXPECT_GT(step, 0) << "sound packet " << k;
    if (step > int32_t(kGapMs - 40) * 48) {
      ++gaps;
      EXPECT_LT(step, int32_t(kGapMs + 60) * 48);
    }
  }
  EXPECT_EQ(gaps, 1);
}

// Chromium opens the built-in viewer page while the host writes a 720p bar
// clip at its own rate: the page shows 1280 wide pictures, decodes at least
// 60 of them, gets at least 100 sound packets, and its screenshot's bars
// match ffmpeg's picture. As root the test runs in a network namespace of its
// own and Chromium in a second one, joined by a veth pair (192.0.2.1 and
// 192.0.2.2), so nothing of the machine's network is touched; otherwise both
// meet over loopback.
constexpr const char* kNetnsEnv = "LUMRIX_WEBRTC_TEST_NETNS";

bool canUseNetns()
{
  // Root in a container may still lack the right to make namespaces.
  return geteuid() == 0 &&
         run("command -v ip >/dev/null && unshare -n true 2>/dev/null; echo $?") == "0";
}

TEST(WebRTCPlugin, ChromiumViewerShowsTheHostPicturesAndSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "chromium", "chromedriver");
  if (!lumrixtest::onCi() && run("/usr/bin/python3 -c 'import selenium' 2>/dev/null; echo $?") != "0")
    GTEST_SKIP() << "python3-selenium is not installed";
  const bool inNetns = std::getenv(kNetnsEnv) != nullptr;
  if (canUseNetns() && !inNetns) {
    // This same test again, inside a network namespace of its own.
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    char ltmpl[] = "/tmp/lumrix-webrtcnetns-XXXXXX";
    const std::string ldir = mkdtemp(ltmpl);
    lumrixtest::removeAtExit(ldir);
    const std::string rc = run(std::string(kNetnsEnv) + "=1 unshare -n sh -c 'ip link set lo up && exec \"" + self +
                               "\" --gtest_filter=WebRTCPlugin.ChromiumViewerShowsTheHostPicturesAndSound' >" + ldir +
                               "/log 2>&1; echo $?");
    const std::string log = slurp(ldir + "/log");
    EXPECT_EQ(rc, "0") << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
    return;
  }
  char tmpl[] = "/tmp/lumrix-webrtcchromium-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i smptebars=size=1280x720:rate=30 -frames:v 60 -c:v libx264 "
                "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -preset ultrafast -profile:v baseline -g 30 -bf 0 -x264-params aud=1 -f h264 '" + src +
                "'; echo $?"),
            "0");
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 60u);

  const uint16_t port = lumrixtest::freeLoopbackPort();
  MFHANDLE h = openOutput("webrtc://0.0.0.0:" + std::to_string(port) + "/webrtc");
  ASSERT_TRUE(h);
  CAMediaFile* out = mfGetObject(&h);
  ASSERT_TRUE(out);
  XJQVIDEO vid{};
  vid.bmi.width = 1280;
  vid.bmi.height = 720;
  vid.rate = 30;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(out->SetFileInfo(1 | 2, nullptr, &vid, &aud, nullptr), 0u);

  // A live source: one picture and its sound every 1/30 s, as a player would.
  std::atomic<bool> stop{false};
  std::atomic<int> failedWrites{0};
  std::thread writer([&] {
    std::vector<int16_t> pcm(1600 * 2);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t frame = 0; !stop.load(); ++frame) {
      DFRAME v = picture(aus[frame % aus.size()]);
      if (out->Write(frame, 1, 1, 1, &v, nullptr) != 0) ++failedWrites;
      for (size_t i = 0; i < 1600; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(frame * 1600 + i) / 48000));
      DFRAME a{};
      a.data = reinterpret_cast<uint8_t*>(pcm.data());
      a.length = uint32_t(pcm.size() * 2);
      if (out->Write(frame, 1, 2, 0, &a, nullptr) != 0) ++failedWrites;
      next += std::chrono::microseconds(33367);
      std::this_thread::sleep_until(next);
    }
  });
  const std::string shot = dir + "/shot.png";
  const std::string viewer = "env TMPDIR='" + dir + "' /usr/bin/python3 '" CHROMIUM_VIEWER "' 'http://" +
                             std::string(inNetns ? "192.0.2.1" : "127.0.0.1") + ":" + std::to_string(port) +
                             "/webrtc' '" + shot + "' 20 2>" + dir + "/chromium.log";
  std::string got;
  if (inNetns) {
    // Chromium's namespace tells its id through one fifo and waits on the
    // other until its end of the veth pair is there.
    ASSERT_EQ(run("mkfifo '" + dir + "/pid' '" + dir + "/go'; echo $?"), "0");
    std::ofstream(dir + "/viewer.sh") << viewer << "\n";
    std::thread chromium([&] {
      got = run("unshare -n sh -c 'echo $$ >\"" + dir + "/pid\"; read g <\"" + dir +
                "/go\"; ip link set lo up && ip addr add 192.0.2.2/24 dev vb && ip link set vb up && sh \"" + dir + "/viewer.sh\"'");
    });
    std::string pid;
    std::ifstream(dir + "/pid") >> pid;
    const std::string veth = run("ip link add va type veth peer name vb netns " + pid +
                                 " && ip addr add 192.0.2.1/24 dev va && ip link set va up; echo $?");
    std::ofstream(dir + "/go") << "go\n";
    chromium.join();
    EXPECT_EQ(veth, "0");
  } else {
    got = run(viewer);
  }
  stop = true;
  writer.join();
  mfClose(&h);
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_NE(got.find("\"width\": 1280"), std::string::npos) << got << slurp(dir + "/chromium.log");
  auto number = [&](const std::string& key) {
    const size_t at = got.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoi(got.c_str() + at + key.size() + 4);
  };
  EXPECT_GE(number("frames"), 60) << got;
  EXPECT_GE(number("audio"), 100) << got;

  // The screenshot and ffmpeg's first picture, both as 1280x720 RGB; the
  // clip is marked BT.709 and converted as such.
  const std::string shotRgb = runBytes("ffmpeg -nostdin -v error -i '" + shot +
                                       "' -vf scale=1280:720 -pix_fmt rgb24 -f rawvideo -");
  const std::string refRgb = runBytes("ffmpeg -nostdin -v error -i '" + src +
                                      "' -frames:v 1 -vf scale=in_color_matrix=bt709 -pix_fmt rgb24 -f rawvideo -");
  ASSERT_EQ(shotRgb.size(), size_t(1280 * 720 * 3));
  ASSERT_EQ(refRgb.size(), size_t(1280 * 720 * 3));
  // The middle of each of the seven upper bars.
  for (int bar = 0; bar < 7; ++bar) {
    const int x = (2 * bar + 1) * 1280 / 14, y = 200;
    for (int c = 0; c < 3; ++c) {
      const size_t at = size_t(y * 1280 + x) * 3 + size_t(c);
      EXPECT_NEAR(uint8_t(shotRgb[at]), uint8_t(refRgb[at]), 24) << "bar " << bar << " component " << c;
    }
  }
}

// The rows below meet Chromium over loopback: their pages name no STUN
// server, so nothing outside the machine is asked.
#define CHROMIUM_NEED_VIEWER()                                                                  \
  do {                                                                                          \
    LUMRIX_NEED_TOOLS("ffmpeg", "chromium", "chromedriver");                                    \
    if (!lumrixtest::onCi() && run("/usr/bin/python3 -c 'import selenium' 2>/dev/null; echo $?") != "0") \
      GTEST_SKIP() << "python3-selenium is not installed";                                      \
  } while (0)

#define CHROMIUM_NEED_RELAY()                                         \
  do {                                                                \
    CHROMIUM_NEED_VIEWER();                                           \
    if (!rtctest::haveWebsockets()) {                                 \
      if (lumrixtest::onCi()) FAIL() << "python3-websockets is needed"; \
      GTEST_SKIP() << "python3-websockets is not installed";          \
    }                                                                 \
  } while (0)

// 60 pictures of 720p bars, marked BT.709.
bool makeBars(const std::string& src)
{
  return run("ffmpeg -nostdin -v error -f lavfi -i smptebars=size=1280x720:rate=30 -frames:v 60 -c:v libx264 "
             "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -preset ultrafast -profile:v baseline -g 30 "
             "-bf 0 -x264-params aud=1 -f h264 '" + src + "'; echo $?") == "0";
}

// The host writing the bar clip over and over, one picture and its sound
// every 1/30 s, as a player would, to the output the URL names.
struct LiveHost {
  MFHANDLE h = nullptr;
  CAMediaFile* out = nullptr;
  std::vector<rtc::binary> aus;
  std::atomic<bool> stop{false};
  std::atomic<int> failedWrites{0}, written{0};
  std::thread writer;

  // `box`: a codec box for the picture record's palette (none: empty).
  LiveHost(const std::string& url, std::vector<rtc::binary> clip, const std::vector<uint8_t>& box = {})
      : aus(std::move(clip))
  {
    h = openOutput(url);
    out = h ? mfGetObject(&h) : nullptr;
    if (!out) return;
    XJQVIDEO vid{};
    vid.bmi.width = 1280;
    vid.bmi.height = 720;
    vid.rate = 30;
    vid.scale = 1;
    if (!box.empty()) memcpy(vid.palette, box.data(), std::min(box.size(), sizeof vid.palette));
    XJQAUDIO aud{};
    xjqAudioInitPcm(&aud, 48000, 2, 16);
    if (out->SetFileInfo(1 | 2, nullptr, &vid, &aud, nullptr) != 0) {
      out = nullptr;
      return;
    }
    writer = std::thread([this] {
      std::vector<int16_t> pcm(1600 * 2);
      auto next = std::chrono::steady_clock::now();
      for (uint32_t frame = 0; !stop.load(); ++frame) {
        DFRAME v = picture(aus[frame % aus.size()]);
        v.frameNumber = int32_t(frame);
        if (out->Write(frame, 1, 1, 1, &v, nullptr) != 0) ++failedWrites;
        for (size_t i = 0; i < 1600; ++i)
          pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(frame * 1600 + i) / 48000));
        DFRAME a{};
        a.data = reinterpret_cast<uint8_t*>(pcm.data());
        a.length = uint32_t(pcm.size() * 2);
        if (out->Write(frame, 1, 2, 0, &a, nullptr) != 0) ++failedWrites;
        ++written;
        next += std::chrono::microseconds(33367);
        std::this_thread::sleep_until(next);
      }
    });
  }
  bool ok() const { return out != nullptr; }
  // Stops the writing and closes the output; the count of failed writes.
  int finish()
  {
    stop = true;
    if (writer.joinable()) writer.join();
    if (h) mfClose(&h);
    h = nullptr;
    return failedWrites.load();
  }
  ~LiveHost() { finish(); }
};

// The viewer script's JSON line (its last line of output).
nlohmann::json viewerResult(std::string got)
{
  while (!got.empty() && got.back() == '\n') got.pop_back();
  const size_t nl = got.rfind('\n');
  const nlohmann::json j = nlohmann::json::parse(nl == std::string::npos ? got : got.substr(nl + 1), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

int numberOf(const nlohmann::json& r, const char* key)
{
  return r.contains(key) && r[key].is_number() ? r[key].get<int>() : -1;
}

void expectShowsTheClip(const nlohmann::json& r, const std::string& log)
{
  EXPECT_EQ(numberOf(r, "width"), 1280) << r.dump() << log;
  EXPECT_GE(numberOf(r, "frames"), 60) << r.dump();
  EXPECT_GE(numberOf(r, "audio"), 100) << r.dump();
}

// The screenshot and ffmpeg's first picture, both as 1280x720 RGB: the
// middle of each of the seven upper bars alike. The clip is marked BT.709
// and converted as such.
void expectBarsMatch(const std::string& shot, const std::string& src)
{
  const std::string shotRgb = runBytes("ffmpeg -nostdin -v error -i '" + shot +
                                       "' -vf scale=1280:720 -pix_fmt rgb24 -f rawvideo -");
  const std::string refRgb = runBytes("ffmpeg -nostdin -v error -i '" + src +
                                      "' -frames:v 1 -vf scale=in_color_matrix=bt709 -pix_fmt rgb24 -f rawvideo -");
  ASSERT_EQ(shotRgb.size(), size_t(1280 * 720 * 3));
  ASSERT_EQ(refRgb.size(), size_t(1280 * 720 * 3));
  for (int bar = 0; bar < 7; ++bar) {
    const int x = (2 * bar + 1) * 1280 / 14, y = 200;
    for (int c = 0; c < 3; ++c) {
      const size_t at = size_t(y * 1280 + x) * 3 + size_t(c);
      EXPECT_NEAR(uint8_t(shotRgb[at]), uint8_t(refRgb[at]), 24) << "bar " << bar << " component " << c;
    }
  }
}

// The screenshot against ffmpeg's first picture of the clip, whole: its
// PSNR (RGB, the BT.709 conversion) at least `db`.
void expectLikeFirstPicture(const std::string& shot, const std::string& src, double db)
{
  const std::string out = run("ffmpeg -nostdin -v info -i '" + shot + "' -i '" + src +
                              "' -lavfi '[0:v]scale=1280:720,format=rgb24[a];[1:v]trim=end_frame=1,"
                              "scale=in_color_matrix=bt709,format=rgb24[b];[a][b]psnr' -f null - 2>&1 | "
                              "grep -o 'average:[0-9.inf]*' | tail -1 | cut -d: -f2");
  const double got = out == "inf" ? 100 : atof(out.c_str());
  EXPECT_GE(got, db) << "PSNR '" << out << "'";
}

// The page shows the numbers within the seconds given, or the script ends.
// Chromium's temporary files go into the log's folder, so a viewer killed
// before it could remove them leaves them to the test's scratch.
std::string chromiumViewer(const std::string& page, const std::string& shot, const std::string& options,
                           const std::string& log, int seconds = 20)
{
  const std::string folder = log.substr(0, log.find_last_of('/'));
  return "env TMPDIR='" + folder + "' /usr/bin/python3 '" CHROMIUM_VIEWER "' '" + page + "' '" + shot + "' " +
         std::to_string(seconds) + " " + options + " 2>'" + log + "'";
}

std::string wsViewerPage(const Relay& relay, const std::string& id)
{
  return std::string("file://") + WS_VIEWER_PAGE + "?relay=" + relay.url() + "&id=" + id;
}

// A ws:// output and a Chromium page of the relay: the page's stream
// request gets exactly {"id":…,"sdp":…,"type":"offer"}, its answer brings
// the host's pictures and sound.
TEST(WebRTCPlugin, ChromiumViewerOfAWebSocketRelayShowsTheHostPicturesAndSound)
{
  CHROMIUM_NEED_RELAY();
  char tmpl[] = "/tmp/lumrix-webrtcwsview-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  const std::string src = dir + "/in.h264";
  ASSERT_TRUE(makeBars(src));
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 60u);
  Relay relay;
  ASSERT_TRUE(relay.up());
  LiveHost host(relay.url(), aus);
  ASSERT_TRUE(host.ok());
  // The first picture joins the relay.
  ASSERT_TRUE(waitFor([&] { return host.written.load() > 0; }, std::chrono::seconds(20)));
  const std::string shot = dir + "/shot.png";
  const std::string got = run(chromiumViewer(wsViewerPage(relay, "c1"), shot, "", dir + "/chromium.log"));
  EXPECT_EQ(host.finish(), 0);
  const nlohmann::json r = viewerResult(got);
  expectShowsTheClip(r, got + slurp(dir + "/chromium.log"));
  ASSERT_TRUE(r.contains("signal") && r["signal"].is_array() && r["signal"].size() == 1) << got;
  const std::string offer = r["signal"][0].get<std::string>();
  const nlohmann::json o = nlohmann::json::parse(offer, nullptr, false);
  ASSERT_TRUE(o.is_object() && o.contains("sdp") && o["sdp"].is_string()) << offer;
  EXPECT_EQ(offer, (nlohmann::json{{"id", "c1"}, {"sdp", o["sdp"]}, {"type", "offer"}}.dump()));
  EXPECT_EQ(offer.rfind("{\"id\":\"c1\",\"sdp\":\"v=0\\r\\n", 0), 0u) << offer;
  EXPECT_NE(offer.find("a=candidate"), std::string::npos);
  expectBarsMatch(shot, src);
}

// The avcC box of an Annex B access unit's first SPS and PPS, as a MOV
// reader hands it in the picture record.
std::vector<uint8_t> avcCOf(const rtc::binary& au)
{
  rtc::binary sps, pps;
  rtc::RtpPacketizationConfig c(1, "v", 102, 90000);
  rtc::H264RtpPacketizer p(rtc::H264RtpPacketizer::Separator::StartSequence, &c);
  for (const rtc::binary& nal : p.splitNalUnits(au.data(), au.size())) {
    if ((nal[0] & 0x1F) == 7 && sps.empty()) sps = nal;
    if ((nal[0] & 0x1F) == 8 && pps.empty()) pps = nal;
  }
  if (sps.size() < 4 || pps.empty()) return {};
  std::vector<uint8_t> box = {0, 0, 0, 0, 'a', 'v', 'c', 'C', 1, sps[1], sps[2], sps[3], 0xFF, 0xE1,
                              uint8_t(sps.size() >> 8), uint8_t(sps.size())};
  box.insert(box.end(), sps.begin(), sps.end());
  box.insert(box.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  box.insert(box.end(), pps.begin(), pps.end());
  box[2] = uint8_t(box.size() >> 8);
  box[3] = uint8_t(box.size());
  return box;
}

// An output given a clip of each H.264 profile with its codec box: the offer
// Chromium takes names first the profile and level ffprobe finds in what is
// sent, then a profile whose decoders must decode it, and Chromium shows the
// pictures and plays the sound of each: in the stream's own format when it
// receives that profile, else in the second (Chromium without a hardware
// decoder receives no High, but High 4:4:4 Predictive).
TEST(WebRTCPlugin, ChromiumViewerShowsClipsOfEachProfileTheOfferNames)
{
  CHROMIUM_NEED_RELAY();
  LUMRIX_NEED_TOOLS("ffprobe");
  struct Row {
    const char* profile;  // libx264's
    const char* level;
    const char* probed;   // ffprobe's profile
    uint8_t idc;
    int levelIdc;
    const char* second;   // the second format's profile-level-id
  } rows[] = {
      {"baseline", "3.1", "Constrained Baseline", 0x42, 31, "42e01f"},
      {"main", "4.0", "Main", 0x4D, 40, "4d0028"},
      // libx264's default output.
      {"high", "4.1", "High", 0x64, 41, "f40029"},
  };
  char tmpl[] = "/tmp/lumrix-webrtcprofile-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  lumrixtest::removeAtExit(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile);
    const std::string src = dir + "/" + row.profile + ".h264";
    // veryfast: ultrafast uses no tool of Main or High, so libx264 would
    // write Constrained Baseline whatever profile it was allowed.
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i smptebars=size=1280x720:rate=30 -frames:v 60 "
                             "-c:v libx264 -threads 1 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
                             "-preset veryfast -profile:v " + std::string(row.profile) + " -level " + row.level +
                             " -g 30 -bf 0 -x264-params aud=1 -fflags +bitexact -f h264";
    ASSERT_TRUE(lumrixtest::madeOnceAt(make, src, [&](const std::string& path) {
      return run(make + " '" + path + "'; echo $?") == "0";
    }));
    const std::string probed = run("ffprobe -v error -select_streams v:0 -show_entries stream=profile,level -of csv=p=0 '" +
                                   src + "'");
    ASSERT_EQ(probed, std::string(row.probed) + "," + std::to_string(row.levelIdc));
    auto aus = rtctest::accessUnits(slurp(src));
    ASSERT_EQ(aus.size(), 60u);
    const std::vector<uint8_t> box = avcCOf(aus[0]);
    ASSERT_GT(box.size(), 16u);
    ASSERT_EQ(box[9], row.idc);

    Relay relay;
    ASSERT_TRUE(relay.up());
    LiveHost host(relay.url(), aus, box);
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(waitFor([&] { return host.written.load() > 0; }, std::chrono::seconds(20)));
    const std::string shot = dir + "/" + row.profile + ".png";
    const std::string log = dir + "/" + row.profile + ".log";
    const std::string got = run(chromiumViewer(wsViewerPage(relay, "p1"), shot, "", log));
    EXPECT_EQ(host.finish(), 0);
    const nlohmann::json r = viewerResult(got);
    ASSERT_TRUE(r.contains("signal") && r["signal"].is_array() && r["signal"].size() == 1) << got;
    const nlohmann::json o = nlohmann::json::parse(r["signal"][0].get<std::string>(), nullptr, false);
    ASSERT_TRUE(o.is_object() && o.contains("sdp") && o["sdp"].is_string()) << got;
    const std::string sdp = o["sdp"].get<std::string>();
    const size_t at = sdp.find("a=fmtp:102 profile-level-id=");
    ASSERT_NE(at, std::string::npos) << sdp;
    const std::string id = sdp.substr(at + 28, 6);
    char want[8];
    snprintf(want, sizeof want, "%02x%02x%02x", box[9], box[10], box[11]);
    // The SPS's own three bytes; its profile and level ffprobe's.
    EXPECT_EQ(id, want) << sdp;
    EXPECT_EQ(std::stoi(id.substr(0, 2), nullptr, 16), row.idc) << sdp;
    EXPECT_EQ(std::stoi(id.substr(4, 2), nullptr, 16), row.levelIdc) << sdp;
    EXPECT_NE(sdp.find(" UDP/TLS/RTP/SAVPF 102 103\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=fmtp:103 profile-level-id=" + std::string(row.second) + ";"), std::string::npos) << sdp;
    // The stream's own format where the browser receives its profile.
    bool listed = false;
    if (r.contains("h264") && r["h264"].is_array())
      for (const auto& p : r["h264"])
        if (p.is_string() && std::stoi(p.get<std::string>().substr(0, 2), nullptr, 16) == row.idc) listed = true;
    ASSERT_TRUE(r.contains("videoCodec") && r["videoCodec"].is_object()) << got;
    EXPECT_EQ(r["videoCodec"].value("payloadType", 0), listed ? 102 : 103) << r.dump();
    expectShowsTheClip(r, got + slurp(log));
    expectBarsMatch(shot, src);
    expectLikeFirstPicture(shot, src, 35);
  }
}

// A chat-room output and a Chromium participant of the room (npm socket.io
// over TLS, the server's own client script; Chromium trusts the test
// server's key alone): the participant gets one offer, then the trickled
// candidates, and shows the host's pictures and sound.
TEST(WebRTCPlugin, ChromiumParticipantOfTheChatRoomShowsTheHostPicturesAndSound)
{
  CHROMIUM_NEED_VIEWER();
  LUMRIX_NEED_TOOLS("openssl");
  SIOTEST_NEED_SERVER();
  lumrixtest::ConfigScratch cfg("lumrix-webrtc-chatview");
  ASSERT_FALSE(cfg.dir().empty());
  const std::string dir = cfg.dir();
  const std::string src = dir + "/in.h264";
  ASSERT_TRUE(makeBars(src));
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 60u);
  ASSERT_TRUE(lumrixtest::makeLoopbackCertificates(dir));
  const std::string spki = run("openssl x509 -in '" + dir + "/server.pem' -pubkey -noout | openssl pkey -pubin -outform der"
                               " | openssl dgst -sha256 -binary | base64");
  ASSERT_EQ(spki.size(), 44u) << spki;
  siotest::ChatServer server(25000, "'" + dir + "/server.pem' '" + dir + "/server.key'");
  ASSERT_TRUE(server.up());
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port);
  const char* key = "Brantor\\PlugIns\\WebRTC";
  const std::string ca = dir + "/ca.pem";
  kvCFGValueString(KV_CFG_SHARED, key, "ChatRoomHosts", const_cast<char*>(hostPort.c_str()), nullptr, 1);
  kvCFGValueString(KV_CFG_SHARED, key, "ChatCAFile", const_cast<char*>(ca.c_str()), nullptr, 1);
  // Loopback only: no public STUN server.
  kvCFGValueString(KV_CFG_SHARED, key, "ChatStunServers", const_cast<char*>(";"), nullptr, 1);

  LiveHost host("webrtc://" + hostPort + "/?meetingID=m1&sourceapp=LumrixTest", aus);
  ASSERT_TRUE(host.ok());
  // The first picture joins the room; Chromium arrives after and is offered.
  ASSERT_TRUE(waitFor([&] { return host.written.load() > 0; }, std::chrono::seconds(20)));
  const std::string shot = dir + "/shot.png";
  const std::string page = std::string("file://") + CHAT_VIEWER_PAGE + "?server=https://" + hostPort + "&meeting=m1";
  const std::string got = run(chromiumViewer(page, shot, "--spki " + spki, dir + "/chromium.log"));
  EXPECT_EQ(host.finish(), 0);
  const nlohmann::json r = viewerResult(got);
  expectShowsTheClip(r, got + slurp(dir + "/chromium.log"));
  ASSERT_TRUE(r.contains("signal") && r["signal"].is_array() && !r["signal"].empty()) << got;
  // The offer first and once; every later text a candidate of it.
  const auto& texts = r["signal"];
  const std::string offer = texts[0].get<std::string>();
  EXPECT_EQ(offer.rfind("{\"description\":{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n", 0), 0u) << offer;
  const nlohmann::json o = nlohmann::json::parse(offer, nullptr, false);
  ASSERT_TRUE(o.is_object() && o.contains("description")) << offer;
  EXPECT_EQ(o["description"].value("ambrel", ""), "true");
  size_t candidates = 0;
  for (size_t i = 1; i < texts.size(); ++i) {
    const std::string t = texts[i].get<std::string>();
    const nlohmann::json c = nlohmann::json::parse(t, nullptr, false);
    ASSERT_TRUE(c.is_object() && c.contains("icecandidate")) << t;
    EXPECT_EQ(c["icecandidate"].value("candidate", "").rfind("candidate:", 0), 0u) << t;
    EXPECT_TRUE(c["icecandidate"].contains("sdpMid")) << t;
    ++candidates;
  }
  EXPECT_GT(candidates, 0u);
  expectBarsMatch(shot, src);
}

// Two Chromium viewers of a ws:// output; one is killed (its browser and
// all) mid-stream: the other's decoded pictures keep rising, and once the
// killed one's reports stop for the ViewerSilenceMs setting the host lets
// it go, so a new viewer asking with its id gets the pictures again.
TEST(WebRTCPlugin, AViewerKilledMidStreamLeavesTheOtherItsPicturesAndIsLetGo)
{
  CHROMIUM_NEED_RELAY();
  lumrixtest::ConfigScratch cfg("lumrix-webrtc-kill");
  ASSERT_FALSE(cfg.dir().empty());
  const std::string dir = cfg.dir();
  // Chromium reports about once a second.
  uint32_t silence = 5000;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\WebRTC", "ViewerSilenceMs", &silence, 1);
  const std::string src = dir + "/in.h264";
  ASSERT_TRUE(makeBars(src));
  auto aus = rtctest::accessUnits(slurp(src));
  ASSERT_EQ(aus.size(), 60u);
  Relay relay;
  ASSERT_TRUE(relay.up());
  LiveHost host(relay.url(), aus);
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(waitFor([&] { return host.written.load() > 0; }, std::chrono::seconds(20)));
  auto viewer = [&](const std::string& name, const std::string& id) {
    return "exec " + chromiumViewer(wsViewerPage(relay, id), "-",
                                    "--progress '" + dir + "/" + name + ".now' --until '" + dir + "/" + name + ".stop'",
                                    dir + "/" + name + ".log", 90) + " >'" + dir + "/" + name + ".out'";
  };
  auto frames = [&](const std::string& name) {
    return numberOf(viewerResult(slurp(dir + "/" + name + ".now")), "frames");
  };
  // Each in a process group of its own: the script, chromedriver and Chromium.
  lumrixtest::Background keep(viewer("keep", "keep"));
  {
    lumrixtest::Background killed(viewer("killed", "b"));
    // The bound covers two browsers starting on a loaded machine.
    ASSERT_TRUE(waitFor([&] { return frames("keep") >= 15 && frames("killed") >= 15; }, std::chrono::seconds(40)))
        << slurp(dir + "/keep.log") << slurp(dir + "/killed.log");
    ASSERT_GT(killed.pid(), 0);
    ASSERT_EQ(kill(-killed.pid(), SIGKILL), 0);
    killed.waitExit();
  }
  const int atKill = frames("keep");
  // A new viewer with the killed one's id: its request is taken once the
  // host has let the silent peer go.
  lumrixtest::Background next(viewer("next", "b"));
  EXPECT_TRUE(waitFor([&] { return frames("next") >= 15; }, std::chrono::seconds(40))) << slurp(dir + "/next.log");
  const int atNext = frames("keep");
  // The kept viewer never stopped: two seconds of pictures after the new one came.
  EXPECT_TRUE(waitFor([&] { return frames("keep") >= atNext + 60; }, std::chrono::seconds(20)))
      << atKill << " then " << atNext << " then " << frames("keep");
  EXPECT_GE(atNext, atKill + 90);
  std::ofstream(dir + "/keep.stop") << "stop\n";
  std::ofstream(dir + "/next.stop") << "stop\n";
  EXPECT_EQ(keep.waitExit(), 0) << slurp(dir + "/keep.log");
  EXPECT_EQ(next.waitExit(), 0) << slurp(dir + "/next.log");
  EXPECT_EQ(host.finish(), 0);
  const nlohmann::json r = viewerResult(slurp(dir + "/keep.out"));
  EXPECT_EQ(numberOf(r, "width"), 1280) << r.dump();
  EXPECT_GE(numberOf(r, "frames"), atNext + 60) << r.dump();
  EXPECT_EQ(numberOf(viewerResult(slurp(dir + "/next.out")), "width"), 1280);
}

} // namespace
