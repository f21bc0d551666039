// The ST 2110 SDP: the parser over edge cases and over the SDP ffmpeg
// writes, the sender's set-up (geometry, clock lines, refusals), and the
// prepared SDP as ffmpeg and ffprobe read it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "programrun.h"
#include "rvmsdp.h"
#include "sdp2110.h"
#include "toolrun.h"

using lumrixtest::run;
using lumrixtest::shellQuote;

namespace {

std::string crlf(std::initializer_list<const char*> lines)
{
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

// ffprobe -show_streams -of flat of the first stream: key -> value.
std::map<std::string, std::string> probe(const std::string& sdpPath)
{
  const std::string out = run("timeout 60 ffprobe -v error -protocol_whitelist file,udp,rtp -probesize 32 "
                              "-show_streams -of flat " +
                              shellQuote(sdpPath) + " 2>&1");
  std::map<std::string, std::string> m;
  size_t from = 0;
  while (from < out.size()) {
    size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(from, end - from);
    from = end + 1;
    const std::string head = "streams.stream.0.";
    const size_t eq = line.find('=');
    if (line.compare(0, head.size(), head) != 0 || eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    m[line.substr(head.size(), eq - head.size())] = v;
  }
  return m;
}

IpFlowConfig loopbackFlow(uint32_t port)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "127.0.0.1");
  snprintf(f.interfaceIp, sizeof f.interfaceIp, "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
  return f;
}

RvmStreamSettings videoRecord(uint16_t w, uint16_t h, double rate, uint32_t scan)
{
  RvmStreamSettings s;
  s.mediaKind = RVM_MEDIA_VIDEO_IN;
  s.width = w;
  s.height = h;
  s.frameRate = rate;
  s.scan = scan;
  s.fieldsPerFrame = 1;
  return s;
}

RvmStreamSettings audioRecord(uint32_t channels, uint32_t packetTime, int32_t rate = 48000)
{
  RvmStreamSettings s;
  s.mediaKind = RVM_MEDIA_AUDIO;
  s.clockRate = rate;
  s.sampleBits = 24;
  s.channels = channels;
  s.packetTime = packetTime;
  s.fieldsPerFrame = 1;
  s.scan = RVM_SCAN_NONE;
  s.frameRate = 25;
  return s;
}

const RvmClockReference kFreeRun{false, "", 0, "02-11-22-33-44-55"};

// The value of `key` in the SDP's lines that start with `prefix`.
std::string lineOf(const std::string& sdp, const std::string& prefix)
{
  const size_t at = sdp.find(prefix);
  if (at == std::string::npos) return std::string();
  const size_t end = sdp.find_first_of("\r\n", at);
  return sdp.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

}  // namespace

TEST(RvmSdpTemplates, EveryLineEndsWithCrLf)
{
  for (const std::string* t : {&RvmSdpVideoTemplate(), &RvmSdpAudioTemplate()}) {
    ASSERT_GE(t->size(), 2u);
    EXPECT_EQ(t->substr(t->size() - 2), "\r\n");
    for (size_t i = 0; i < t->size(); ++i)
      if ((*t)[i] == '\n') {
        EXPECT_EQ((*t)[i - 1], '\r') << "at " << i;
      }
  }
  EXPECT_NE(RvmSdpVideoTemplate().find("m=video 5002 RTP/AVP 96\r\n"), std::string::npos);
  EXPECT_NE(RvmSdpAudioTemplate().find("a=ptime:0.125\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- parser

namespace {

enum Which { kVideo, kAudio, kAnc };

struct ParseCase {
  const char* name;
  Which which;
  std::string sdp;
  bool ok;
  const char* error;  // part of the reason on failure
  std::function<void(const RvmStreamSettings&)> check;
  double presetRate = 0;
};

const std::string kVideoHead = "v=0\r\nm=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/64\r\n";

}  // namespace

TEST(RvmSdpParser, EdgeCases)
{
  const std::vector<ParseCase> cases = {
      {"raw 1080p", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; "
                    "exactframerate=60000/1001; depth=10; TP=2110TPNL; CMAX=16; \r\n",
       true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.destinationPort, 5004);
         EXPECT_EQ(s.payloadType, 96);
         EXPECT_EQ(s.clockRate, 90000);
         EXPECT_EQ(s.width, 1920);
         EXPECT_EQ(s.height, 1080);
         EXPECT_DOUBLE_EQ(s.frameRate, 60000.0 / 1001.0);
         EXPECT_EQ(s.senderType, RVM_TP_NARROW_LINEAR);
         EXPECT_EQ(s.cmax, 16);
       }},
      {"exactframerate 50, TPW", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1280; height=720; exactframerate=50; TP=2110TPW; \r\n",
       true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_DOUBLE_EQ(s.frameRate, 50);
         EXPECT_EQ(s.senderType, RVM_TP_WIDE);
       }},
      {"TPN", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1280; height=720; exactframerate=50; TP=2110TPN; \r\n",
       true, "", [](const RvmStreamSettings& s) { EXPECT_EQ(s.senderType, RVM_TP_NARROW); }},
      {"TP without a known type", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1280; height=720; exactframerate=50; TP=2110XYZ; \r\n",
       false, "Invalid TP= parameter", nullptr},
      {"two payload types", kVideo,
       "m=video 5004 RTP/AVP 96 97\r\na=rtpmap:96 raw/90000\r\na=fmtp:96 width=1; height=1; exactframerate=50;\r\n",
       false, "payload type", nullptr},
      {"framerate line", kVideo, kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=720; height=576;\r\na=framerate:25\r\n",
       true, "", [](const RvmStreamSettings& s) { EXPECT_DOUBLE_EQ(s.frameRate, 25); }},
      {"no rate at all", kVideo, kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=720; height=576;\r\n", false,
       "found fps: 0", nullptr},
      {"compressed without b=AS", kVideo,
       kVideoHead + "a=rtpmap:96 jxsv/90000\r\na=fmtp:96 width=1920; height=1080; exactframerate=25; TP=2110TPNL;\r\n",
       false, "bandwidth section", nullptr},
      {"compressed with TPN", kVideo,
       kVideoHead + "b=AS:200000\r\na=rtpmap:96 jxsv/90000\r\na=fmtp:96 width=1920; height=1080; exactframerate=25; "
                    "TP=2110TPN;\r\n",
       false, "tp_mode:0", nullptr},
      {"compressed with b=AS and TPNL", kVideo,
       kVideoHead + "b=AS:200000\r\na=rtpmap:96 jxsv/90000\r\na=fmtp:96 width=1920; height=1080; exactframerate=25; "
                    "TP=2110TPNL;\r\n",
       true, "", [](const RvmStreamSettings& s) { EXPECT_EQ(s.bandwidth, 200000); }},
      {"ST 2022-6 without fmtp", kVideo,
       kVideoHead + "a=rtpmap:98 SMPTE2022-6/27000000\r\na=framerate:29.97\r\n", true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.clockRate, 27000000);
         EXPECT_DOUBLE_EQ(s.frameRate, 29.97);
       }},
      {"no m=video", kVideo, "v=0\r\na=rtpmap:96 raw/90000\r\n", false, "starting media section", nullptr},
      {"m= line cut before its end", kVideo, "v=0\r\nm=video 5004 RTP/AVP 96", false,
       "end of video media section", nullptr},
      {"rtpmap cut", kVideo, kVideoHead + "a=rtpmap:96 raw/90000", false, "end of video rtpmap", nullptr},
      {"fmtp cut", kVideo, kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1920", false,
       "end of fmtp attribute", nullptr},
      {"no fmtp", kVideo, kVideoHead + "a=rtpmap:96 raw/90000\r\n", false, "fmtp attribute", nullptr},
      {"no rtpmap", kVideo, kVideoHead + "a=fmtp:96 width=1920;\r\n", false, "rtpmap attribute", nullptr},
      {"rtpmap without rate", kVideo, kVideoHead + "a=rtpmap:96 raw\r\na=fmtp:96 width=1;\r\n", false,
       "invalid video parameters", nullptr},
      {"width past 16 bits", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=99999999999999999999; height=1080; exactframerate=25;\r\n",
       false, "width value", nullptr},
      {"width not a number", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=abc; height=1080; exactframerate=25;\r\n", false,
       "width value", nullptr},
      {"port past 16 bits", kVideo, "m=video 70000 RTP/AVP 96\r\na=rtpmap:96 raw/90000\r\n", false, "port value",
       nullptr},
      {"rate with zero divisor", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1920; height=1080; exactframerate=25/0;\r\n", false,
       "invalid framerate", nullptr},
      {"rate of three parts", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=1920; height=1080; exactframerate=1/2/3;\r\n", false,
       "invalid framerate", nullptr},
      {"huge framerate line", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 width=720; height=576;\r\na=framerate:1e400\r\n", false,
       "framerate value", nullptr},
      {"rate preset, none in text (ffmpeg's form)", kVideo,
       kVideoHead + "a=rtpmap:96 raw/90000\r\na=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; depth=10\r\n",
       true, "", [](const RvmStreamSettings& s) { EXPECT_DOUBLE_EQ(s.frameRate, 25); }, 25},
      {"AM824", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 AM824/48000/16\r\na=ptime:1\r\n", true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.sampleBits, 32);
         EXPECT_EQ(s.clockRate, 48000);
         EXPECT_EQ(s.channels, 16u);
         EXPECT_EQ(s.packetTime, 1000u);
       }},
      {"L24 stereo 125 us", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\na=ptime:0.125\r\n", true,
       "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.sampleBits, 24);
         EXPECT_EQ(s.channels, 2u);
         EXPECT_EQ(s.packetTime, 125u);
         EXPECT_EQ(s.destinationPort, 5006);
         EXPECT_EQ(s.payloadType, 97);
       }},
      {"L16", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L16/96000/4\r\na=ptime:1\r\n", true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.sampleBits, 16);
         EXPECT_EQ(s.clockRate, 96000);
       }},
      {"audio without ptime", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\n", false,
       "ptime attribute", nullptr},
      {"audio rtpmap of two parts", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000\r\na=ptime:1\r\n", false,
       "invalid audio parameters", nullptr},
      {"audio channels past 64", kAudio,
       "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/4294967297\r\na=ptime:1\r\n", false,
       "invalid audio parameters", nullptr},
      {"audio encoding not L<bits>", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 PCMU/8000/1\r\na=ptime:1\r\n",
       false, "invalid audio parameters", nullptr},
      {"audio ptime of zero", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\na=ptime:0\r\n", false,
       "zero", nullptr},
      {"audio ptime huge", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\na=ptime:1e300\r\n", false,
       "ptime value", nullptr},
      {"audio m= line cut", kAudio, "m=audio 5006 RTP/AVP 97", false, "end of audio media section", nullptr},
      {"no m=audio", kAudio, kVideoHead, false, "audio media section", nullptr},
      {"anc without fmtp", kAnc, "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\n", true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.did, 7u);
         EXPECT_EQ(s.destinationPort, 5008);
       }},
      {"anc DID_SDID", kAnc,
       "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\na=fmtp:100 DID_SDID={0x61,0x01};DID_SDID={0x41,0x05}\r\n",
       true, "",
       [](const RvmStreamSettings& s) {
         EXPECT_EQ(s.did, 0x61u);
         EXPECT_EQ(s.sdid, 0x01u);
       }},
      {"anc without closing brace", kAnc,
       "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\na=fmtp:100 DID_SDID={0x61,0x01\r\n", false,
       "closing brace", nullptr},
      {"anc one value", kAnc, "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\na=fmtp:100 DID_SDID={0x61}\r\n",
       false, "DID and SDID", nullptr},
      {"anc value past 16 bits", kAnc,
       "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\na=fmtp:100 DID_SDID={0x12345,1}\r\n", false,
       "DID and SDID", nullptr},
      {"anc no section", kAnc, "m=audio 1 RTP/AVP 97\r\n", false, "ancillary media section", nullptr},
      {"anc no media at all", kAnc, "v=0\r\n", false, "media sections", nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    RvmStreamSettings s;
    s.did = 7;
    s.frameRate = c.presetRate;
    const bool ok = c.which == kVideo   ? RvmParseVideoSdp(c.sdp, s)
                    : c.which == kAudio ? RvmParseAudioSdp(c.sdp, s)
                                        : RvmParseAncSdp(c.sdp, s);
    EXPECT_EQ(ok, c.ok) << RvmSdpLastError();
    if (!c.ok) {
      EXPECT_NE(RvmSdpLastError().find(c.error), std::string::npos) << RvmSdpLastError();
    }
    if (ok && c.check) c.check(s);
  }
}

TEST(RvmSdpParser, SplitKeepsInnerEmptiesAndDropsTheLast)
{
  EXPECT_EQ(RvmSdpSplit("a//b/", '/'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(RvmSdpSplit("", '/'), std::vector<std::string>{});
}

// ffmpeg's own SDP for bitpacked video and L24 audio read by our parser
// gives what ffprobe reads from the same text.
TEST(RvmSdpParser, FfmpegWrittenSdpMatchesFfprobe)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("kvnetio_sdp", "LUMRIX_KEEP_TEST_FILES");
  struct Video {
    int w, h;
  };
  for (const Video v : {Video{1920, 1080}, Video{1280, 720}}) {
    SCOPED_TRACE(v.w);
    const std::string path = dir / ("v" + std::to_string(v.w) + ".sdp");
    run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(v.w) + "x" +
        std::to_string(v.h) + ":rate=25 -frames:v 1 -c:v bitpacked -pix_fmt yuv422p10le -f rtp -sdp_file " +
        shellQuote(path) + " 'rtp://127.0.0.1:5004?pkt_size=1220' 2>&1");
    const std::string text = lumrixtest::readFile(path);
    ASSERT_NE(text.find("m=video"), std::string::npos) << text;
    RvmStreamSettings s;
    s.frameRate = 25;  // ffmpeg writes no rate
    ASSERT_TRUE(RvmParseVideoSdp(text, s)) << RvmSdpLastError();
    auto p = probe(path);
    EXPECT_EQ(p["codec_name"], "bitpacked");
    EXPECT_EQ(std::to_string(s.width), p["width"]);
    EXPECT_EQ(std::to_string(s.height), p["height"]);
    EXPECT_EQ(s.destinationPort, 5004);
    EXPECT_EQ(s.clockRate, 90000);
    EXPECT_GT(s.bandwidth, 0);
  }
  const std::string path = dir / "a.sdp";
  run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=997:r=48000 -t 0.01 -ac 8 -c:a pcm_s24be -f rtp "
      "-sdp_file " +
      shellQuote(path) + " 'rtp://127.0.0.1:5006' 2>&1");
  std::string text = lumrixtest::readFile(path);
  ASSERT_NE(text.find("m=audio"), std::string::npos) << text;
  RvmStreamSettings s;
  // ffmpeg writes no packet time; a stream without one is not ours to send.
  EXPECT_FALSE(RvmParseAudioSdp(text, s));
  EXPECT_NE(RvmSdpLastError().find("ptime"), std::string::npos);
  text += "a=ptime:1\r\n";
  lumrixtest::writeFile(path, text);
  ASSERT_TRUE(RvmParseAudioSdp(text, s)) << RvmSdpLastError();
  auto p = probe(path);
  EXPECT_EQ(p["codec_name"], "pcm_s24be");
  EXPECT_EQ(std::to_string(s.clockRate), p["sample_rate"]);
  EXPECT_EQ(std::to_string(s.channels), p["channels"]);
  EXPECT_EQ(std::to_string(s.sampleBits), p["bits_per_sample"]);
  EXPECT_EQ(s.destinationPort, 5006);
  EXPECT_EQ(s.payloadType, 97);
  EXPECT_EQ(s.packetTime, 1000u);
}
