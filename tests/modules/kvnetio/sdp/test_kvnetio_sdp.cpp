// The ST 2110 SDP: the parser over edge cases and over the SDP ffmpeg
// writes, the sender's set-up (geometry, clock lines, refusals), and the
// prepared SDP as ffmpeg and ffprobe read it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "programrun.h"
#include "skips.h"
#include "stderrcapture.h"
#include "rvmsdp.h"
#include "sdp2110.h"
#include "toolrun.h"

using lumrixtest::run;
using lumrixtest::shellQuote;

namespace {

// ffprobe -show_streams -of flat of the first stream: key -> value.
std::map<std::string, std::string> probe(const std::string& sdpPath)
{
  // The error stream is joined to the output, so ffprobe's complaints arrive as lines too; the
  // prefix test in the loop drops them. The timeout bounds a probe that would otherwise wait for
  // packets nobody sends.
  const std::string out = run("timeout 60 ffprobe -v error -protocol_whitelist file,udp,rtp -probesize 32 "
                              "-show_streams -of flat " +
                              shellQuote(sdpPath) + " 2>&1");
  std::map<std::string, std::string> m;
  size_t from = 0;
  while (from < out.size()) {
    // The last line may lack its newline, so its end is then the end of the text; from moves past
    // that and the loop stops.
    size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(from, end - from);
    from = end + 1;
    const std::string head = "streams.stream.0.";
    const size_t eq = line.find('=');
    // Keeps only the fields of stream 0. The prefix holds no '=', so once it matches, eq lies at
    // or after head.size() and the key length below can't underflow.
    if (line.compare(0, head.size(), head) != 0 || eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    // The flat format quotes strings and leaves numbers bare; taking the quotes off lets tests
    // compare both kinds as plain text. The size check keeps a lone quote from counting as both
    // the opening and the closing one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    m[line.substr(head.size(), eq - head.size())] = v;
  }
  return m;
}

// A flow with sender and receiver on this host. The flags name the fields that are filled in; the
// rest stay zero. So channels is 0, which leaves the channel count to the stream record, and a
// test that wants a source port must set both the port and its flag.
IpFlowConfig loopbackFlow(uint32_t port)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "127.0.0.1");
  snprintf(f.interfaceIp, sizeof f.interfaceIp, "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
  return f;
}

// The record as it stands before RvmParseSenderSdp. fieldsPerFrame starts at 1 even for an
// interlaced scan, and mediaKind is the input kind; the set-up must turn them into 2 and
// RVM_MEDIA_VIDEO, which the geometry test checks.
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

// An L24 record before the set-up. packetTime is in microseconds, so 125 must come out as "0.125"
// in the SDP, whose ptime is in milliseconds.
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

// A fixed reference with a made-up MAC, handed to the set-up so that the expected clock line
// doesn't depend on the machine. The members are the PTP switch, the master's identity, the domain
// and the local MAC.
const RvmClockReference kFreeRun{false, "", 0, "02-11-22-33-44-55"};

// The value of `key` in the SDP's lines that start with `prefix`.
std::string lineOf(const std::string& sdp, const std::string& prefix)
{
  // This finds the first match anywhere in the text, so callers pass prefixes long enough to be
  // unique, such as "a=ptime:". A missing line and an empty value both come back as an empty
  // string.
  const size_t at = sdp.find(prefix);
  if (at == std::string::npos) return std::string();
  const size_t end = sdp.find_first_of("\r\n", at);
  // The value runs up to the CR or LF, or to the end of the text. For "a=ptime:1\r\n" at 0 the end
  // is 9 and the prefix is 8 long, so one character, "1", is returned.
  return sdp.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

}  // namespace

// Line ends matter because the parser refuses an m=, rtpmap or fmtp line that is cut before its
// end, as the edge cases below show.
TEST(RvmSdpTemplates, EveryLineEndsWithCrLf)
{
  for (const std::string* t : {&RvmSdpVideoTemplate(), &RvmSdpAudioTemplate()}) {
    // Needed before the next line: on a shorter text size() - 2 would wrap round and substr would
    // throw.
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

// Picks which of the three parse functions a row of the table goes to.
enum Which { kVideo, kAudio, kAnc };

// One SDP text and what its parser must make of it. A refused row gives a part of the reason and
// no check; an accepted row gives a check of the record. error must not be null on a refused row,
// as it is searched for in the reason.
struct ParseCase {
  const char* name;
  Which which;
  std::string sdp;
  bool ok;
  const char* error;  // part of the reason on failure
  std::function<void(const RvmStreamSettings&)> check;
  // Put into the record before parsing. It is the last member and has a default, so only the row
  // for a text without a rate needs to name it.
  double presetRate = 0;
};

// The common start of most video rows. It ends with CRLF, so a row can append its own attribute
// lines directly. The row "no m=audio" uses it alone, as a text that has only a video section.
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
         // The rate must be the quotient itself, about 59.94006, and not a rounded 59.94; hence
         // the comparison with 60000.0 / 1001.0.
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
         // A rate without a slash is taken as a whole number. The row also leaves out sampling and
         // depth, which the parser doesn't insist on.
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
         // This form needs no fmtp and so has no picture size; its rate comes from the framerate
         // line and is kept as 29.97, not turned into 30000/1001. The rtpmap names 98 while the m=
         // line offers 96, and the text is still accepted.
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
         // AM824 has no bit count in its name, yet must give 32 bits a sample. The ptime of 1 ms
         // becomes 1000 microseconds.
         EXPECT_EQ(s.sampleBits, 32);
         EXPECT_EQ(s.clockRate, 48000);
         EXPECT_EQ(s.channels, 16u);
         EXPECT_EQ(s.packetTime, 1000u);
       }},
      {"L24 stereo 125 us", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L24/48000/2\r\na=ptime:0.125\r\n", true,
       "",
       [](const RvmStreamSettings& s) {
         // The fraction must survive the change of unit: 0.125 ms is 125 microseconds, where whole
         // milliseconds would give 0.
         EXPECT_EQ(s.sampleBits, 24);
         EXPECT_EQ(s.channels, 2u);
         EXPECT_EQ(s.packetTime, 125u);
         EXPECT_EQ(s.destinationPort, 5006);
         EXPECT_EQ(s.payloadType, 97);
       }},
      {"L16", kAudio, "m=audio 5006 RTP/AVP 97\r\na=rtpmap:97 L16/96000/4\r\na=ptime:1\r\n", true, "",
       [](const RvmStreamSettings& s) {
         // The sample size is read from the number after the L, so L16 gives 16 where L24 gave 24.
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
         // The loop sets did to 7 before parsing. Without an fmtp line there is no DID to read,
         // and the parser must leave the caller's value alone.
         EXPECT_EQ(s.did, 7u);
         EXPECT_EQ(s.destinationPort, 5008);
       }},
      {"anc DID_SDID", kAnc,
       "m=video 5008 RTP/AVP 100\r\na=rtpmap:100 smpte291/90000\r\na=fmtp:100 DID_SDID={0x61,0x01};DID_SDID={0x41,0x05}\r\n",
       true, "",
       [](const RvmStreamSettings& s) {
         // The text lists two pairs; the first one, 0x61 and 0x01, is the one kept.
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
    // A marker that no row's text contains, so a check can tell a field left alone from one that
    // was written.
    s.did = 7;
    // Zero for most rows, so a video text that states no rate fails with "found fps: 0". With 25
    // preset the same kind of text passes, and the preset stays as the stream's rate.
    s.frameRate = c.presetRate;
    const bool ok = c.which == kVideo   ? RvmParseVideoSdp(c.sdp, s)
                    : c.which == kAudio ? RvmParseAudioSdp(c.sdp, s)
                                        : RvmParseAncSdp(c.sdp, s);
    EXPECT_EQ(ok, c.ok) << RvmSdpLastError();
    if (!c.ok) {
      // The reason is read only after a refusal, and only a part of it is compared, so the wording
      // around that part may change.
      EXPECT_NE(RvmSdpLastError().find(c.error), std::string::npos) << RvmSdpLastError();
    }
    if (ok && c.check) c.check(s);
  }
}

TEST(RvmSdpParser, SplitKeepsInnerEmptiesAndDropsTheLast)
{
  // The empty part between the two slashes is kept, so later parts don't move to a lower index;
  // only the empty part after the final slash is dropped. An empty text gives no parts rather than
  // one empty part.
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
    // One frame is enough, since ffmpeg writes the SDP when it opens the output. The RTP goes over
    // UDP, so nothing has to listen on the port.
    run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(v.w) + "x" +
        std::to_string(v.h) + ":rate=25 -frames:v 1 -c:v bitpacked -pix_fmt yuv422p10le -f rtp -sdp_file " +
        shellQuote(path) + " 'rtp://127.0.0.1:5004?pkt_size=1220' 2>&1");
    const std::string text = lumrixtest::readFile(path);
    // If ffmpeg failed, the file has no media section; stopping here shows its text instead of a
    // parse error further down.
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
    // The figure is ffmpeg's own choice, so the test asks only that the bandwidth line was read.
    EXPECT_GT(s.bandwidth, 0);
  }
  const std::string path = dir / "a.sdp";
  run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=997:r=48000 -t 0.01 -ac 8 -c:a pcm_s24be -f rtp "
      "-sdp_file " +
      shellQuote(path) + " 'rtp://127.0.0.1:5006' 2>&1");
  std::string text = lumrixtest::readFile(path);
  ASSERT_NE(text.find("m=audio"), std::string::npos) << text;
  // The same record goes through the refused parse and then the accepted one, so a refusal must
  // not spoil it for the next call.
  RvmStreamSettings s;
  // ffmpeg writes no packet time; a stream without one is not ours to send.
  EXPECT_FALSE(RvmParseAudioSdp(text, s));
  EXPECT_NE(RvmSdpLastError().find("ptime"), std::string::npos);
  // The added line needs its CRLF, as the parser looks for line ends. The file is then written
  // again so that ffprobe and our parser read the same text.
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
  // From the line added above: 1 ms is 1000 microseconds.
  EXPECT_EQ(s.packetTime, 1000u);
}

// ---------------------------------------------------------------- sender set-up

namespace {

// One picture handed to the sender's set-up and the packet layout it must choose. A refused row
// has perLine of -1, zeros for the layout and a part of the logged reason.
struct GeometryCase {
  uint16_t w, h;
  double rate;
  uint32_t scan;
  int perLine;          // -1: refused
  // perLine times linesPerField, for example 4 * 540 = 2160 for 1080 interlaced.
  uint32_t perField;
  // The size with the 20 bytes that go ahead of the picture data, so 1,200 bytes of picture make
  // 1220.
  uint16_t packetSize;
  uint16_t linesPerField;
  uint32_t fields;
  // Nanoseconds for one field, not one frame: 25 frames a second give 40e6 when progressive and
  // 20e6 when interlaced.
  double period;
  // The text expected after "exactframerate=": a whole number, or a ratio over 1001.
  const char* exactRate;
  const char* refusal;  // part of the logged reason
};

}  // namespace

TEST(RvmSenderSdp, VideoGeometryFollowsThePictureAndTheSdp)
{
  // Rows give the rounded rates 29.97 and 59.94, but the period must follow the exact ratios. For
  // interlaced 29.97 that is about 16,683,333 ns a field.
  const double f2997 = 30000.0 / 1001.0, f5994 = 60000.0 / 1001.0;
  // Two pixels take 5 bytes, so a line of 1920 is 4,800 bytes: four packets of 1,200. A line of
  // 1280 would fit in three packets, but its 640 groups don't divide by 3, so it takes four. For
  // 2048 the 1,024 groups don't divide by 5, 6 or 7, hence eight. An odd width such as 1921 would
  // split a group and is refused, as is an odd number of lines when interlaced.
  const std::vector<GeometryCase> cases = {
      {1920, 1080, 25, RVM_SCAN_PROGRESSIVE, 4, 4320, 1220, 1080, 1, 40e6, "25", nullptr},
      {1920, 1080, 29.97, RVM_SCAN_INTERLACED, 4, 2160, 1220, 540, 2, 1e9 / f2997 / 2, "30000/1001", nullptr},
      {1920, 1080, 25, RVM_SCAN_INTERLACED, 4, 2160, 1220, 540, 2, 20e6, "25", nullptr},
      {3840, 2160, 50, RVM_SCAN_PROGRESSIVE, 8, 17280, 1220, 2160, 1, 20e6, "50", nullptr},
      {3840, 2160, 25, RVM_SCAN_PROGRESSIVE, 8, 17280, 1220, 2160, 1, 40e6, "25", nullptr},
      // 3,200 bytes a line: four packets of 800.
      {1280, 720, 59.94, RVM_SCAN_PROGRESSIVE, 4, 2880, 820, 720, 1, 1e9 / f5994, "60000/1001", nullptr},
      {1280, 720, 50, RVM_SCAN_PROGRESSIVE, 4, 2880, 820, 720, 1, 20e6, "50", nullptr},
      // 5,120 bytes a line: 1,024 pixel groups, eight packets of 640.
      {2048, 1080, 24, RVM_SCAN_PROGRESSIVE, 8, 8640, 660, 1080, 1, 1e9 / 24, "24", nullptr},
      {720, 576, 25, RVM_SCAN_INTERLACED, 2, 576, 920, 288, 2, 20e6, "25", nullptr},
      {1920, 1200, 50, RVM_SCAN_PROGRESSIVE, 4, 4800, 1220, 1200, 1, 20e6, "50", nullptr},
      {1920, 1080, 23.976, RVM_SCAN_PROGRESSIVE, 4, 4320, 1220, 1080, 1, 1e9 * 1001 / 24000, "24000/1001", nullptr},
      // Rates the table does not hold are refused, not sent at another rate.
      {1920, 1080, 48, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "Failed parsing FPS"},
      {1920, 1080, 250, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "Failed parsing FPS"},
      {1920, 1080, 0, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "Failed parsing FPS"},
      {1921, 1080, 25, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "picture size"},
      {9000, 1080, 25, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "picture size"},
      {1920, 0, 25, RVM_SCAN_PROGRESSIVE, -1, 0, 0, 0, 0, 0, nullptr, "picture size"},
      {1920, 1081, 25, RVM_SCAN_INTERLACED, -1, 0, 0, 0, 0, 0, nullptr, "even number of lines"},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.rate) + " scan " +
                 std::to_string(c.scan));
    RvmStreamSettings s = videoRecord(c.w, c.h, c.rate, c.scan);
    // Made before the call, because the reason for a refusal goes to the error stream and is not
    // returned.
    lumrixtest::StderrCapture err;
    const int32_t r = RvmParseSenderSdp(1, loopbackFlow(5004), s, &kFreeRun);
    const std::string log = err.text();
    // A refused row ends here; its layout numbers are placeholders and must not be compared.
    if (c.perLine < 0) {
      EXPECT_EQ(r, -1);
      EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(r, 0) << log;
    EXPECT_EQ(s.mediaKind, RVM_MEDIA_VIDEO);
    EXPECT_EQ(s.packetsPerLine, c.perLine);
    EXPECT_EQ(s.packetsPerField, c.perField);
    EXPECT_EQ(s.packetSize, c.packetSize);
    EXPECT_EQ(s.linesPerField, c.linesPerField);
    EXPECT_EQ(s.fieldsPerFrame, c.fields);
    // One nanosecond of slack, as the periods of the 1001 rates are not whole numbers.
    EXPECT_NEAR(s.period, c.period, 1.0);
    // A chunk holds a whole frame, both fields included: 2160 * 2 = 4320 strides for 1080
    // interlaced.
    EXPECT_EQ(uint32_t(s.stridesPerChunk), c.perField * c.fields);
    // Every line is carried whole by equal packets of whole pixel groups.
    EXPECT_EQ(uint32_t(s.packetsPerLine) * (s.packetSize - 20u), uint32_t(c.w) * 5 / 2);
    // A group of two pixels is 5 bytes; a payload that isn't a multiple of 5 would cut a group
    // between two packets.
    EXPECT_EQ((s.packetSize - 20) % 5, 0);
    EXPECT_LE(s.packetSize, 1220);
    EXPECT_EQ(s.packetsPerField * s.fieldsPerFrame, uint32_t(c.h) * s.packetsPerLine);
    // The SDP says the same picture.
    RvmStreamSettings back;
    // Reads the generated text with our own parser, into a fresh record, so that the values come
    // from the text.
    ASSERT_TRUE(RvmParseVideoSdp(s.sdp, back)) << RvmSdpLastError() << s.sdp;
    EXPECT_EQ(back.width, c.w);
    EXPECT_EQ(back.height, c.h);
    // Compared with the record after the set-up, not with the row: the set-up replaces 29.97 by
    // 30000/1001, and the text carries that ratio.
    EXPECT_DOUBLE_EQ(back.frameRate, s.frameRate);
    EXPECT_NE(s.sdp.find(std::string("exactframerate=") + c.exactRate + ";"), std::string::npos) << s.sdp;
    // Checks both ways: the word must be there for an interlaced picture and absent for a
    // progressive one.
    EXPECT_EQ(s.sdp.find("interlace") != std::string::npos, c.scan == RVM_SCAN_INTERLACED) << s.sdp;
    EXPECT_EQ(RvmSendPreroll(), 4);
  }
}

namespace {

// One audio stream and its expected packets. A packetSize of 0 marks a refused row, and
// flowChannels of 0 means that the flow leaves the count to the record.
struct AudioCase {
  uint32_t channels, packetTime;
  int32_t rate;
  uint32_t flowChannels;
  uint16_t packetSize;  // 0: refused
  uint32_t perSecond;
  const char* ptime;
  const char* refusal;
};

}  // namespace

TEST(RvmSenderSdp, AudioPacketsAndTheirLimit)
{
  // A packet is a 12-byte RTP header plus samples * channels * 3 bytes. At 48,000 Hz, 125 us is 6
  // samples, so 8 channels give 12 + 6 * 8 * 3 = 156; 1 ms is 48 samples and gives 1164. Twelve
  // channels at 1 ms would need 1740 bytes, past the 1500-byte limit. At 44,100 Hz 1 ms is 44.1
  // samples, which no packet can hold. Channel counts of 0 and 65 are refused, while 64 is still
  // taken.
  const std::vector<AudioCase> cases = {
      {8, 125, 48000, 0, 156, 8000, "0.125", nullptr},
      {8, 1000, 48000, 0, 1164, 1000, "1", nullptr},
      {2, 1000, 48000, 0, 300, 1000, "1", nullptr},
      {2, 125, 48000, 8, 156, 8000, "0.125", nullptr},  // the flow's channels decide
      {64, 125, 48000, 0, 1164, 8000, "0.125", nullptr},
      {4, 1000, 96000, 0, 1164, 1000, "1", nullptr},
      {16, 1000, 48000, 0, 0, 0, nullptr, "1500-byte"},
      {12, 1000, 48000, 0, 0, 0, nullptr, "1500-byte"},
      {8, 1000, 96000, 0, 0, 0, nullptr, "1500-byte"},
      {2, 1000, 44100, 0, 0, 0, nullptr, "no whole samples"},
      {0, 1000, 48000, 0, 0, 0, nullptr, "out of range"},
      {65, 125, 48000, 0, 0, 0, nullptr, "out of range"},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.packetTime) + " us " + std::to_string(c.rate));
    RvmStreamSettings s = audioRecord(c.channels, c.packetTime, c.rate);
    IpFlowConfig flow = loopbackFlow(5006);
    flow.channels = c.flowChannels;
    lumrixtest::StderrCapture err;
    const int32_t r = RvmParseSenderSdp(1, flow, s, &kFreeRun);
    const std::string log = err.text();
    if (!c.packetSize) {
      EXPECT_EQ(r, -1);
      EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
      continue;
    }
    ASSERT_EQ(r, 0) << log;
    // The count the SDP must state: the flow's when it gives one, otherwise the record's.
    const uint32_t channels = c.flowChannels ? c.flowChannels : c.channels;
    EXPECT_EQ(s.packetSize, c.packetSize);
    // For audio the "field" is one second, as the period of 1e9 ns below shows, so this is packets
    // a second: 8000 at 125 us, 1000 at 1 ms.
    EXPECT_EQ(s.packetsPerField, c.perSecond);
    EXPECT_EQ(s.stridesPerChunk, 100);
    EXPECT_EQ(s.dscp, 34);
    EXPECT_DOUBLE_EQ(s.period, 1e9);
    EXPECT_EQ(lineOf(s.sdp, "a=rtpmap:97 "), "L24/" + std::to_string(c.rate) + "/" + std::to_string(channels));
    EXPECT_EQ(lineOf(s.sdp, "a=ptime:"), c.ptime);
    EXPECT_EQ(lineOf(s.sdp, "a=mediaclk:"), "direct=0 rate=" + std::to_string(c.rate));
    // Samples of one channel in a packet: 48000 / 8000 = 6.
    EXPECT_EQ(lineOf(s.sdp, "a=framecount:"), std::to_string(c.rate / int32_t(c.perSecond)));
    RvmStreamSettings back;
    ASSERT_TRUE(RvmParseAudioSdp(s.sdp, back)) << RvmSdpLastError();
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.packetTime, c.packetTime);
  }
}

// A free-running sender names its own MAC, while kinds 2 and 4 name the PTP master and its domain.
// With PTP on but no master identity the line says "traceable" and leaves the domain out.
TEST(RvmSenderSdp, ClockLinesNameTheReference)
{
  struct Case {
    uint32_t kind;
    RvmClockReference ref;
    const char* refclk;
  };
  const std::vector<Case> cases = {
      {1, kFreeRun, "localmac=02-11-22-33-44-55"},
      {2, {true, "00-1B-21-FF-FE-12-34-56", 127, ""}, "ptp=IEEE1588-2008:00-1B-21-FF-FE-12-34-56:127"},
      {4, {true, "EC-46-70-FF-FE-00-01-02", 0, ""}, "ptp=IEEE1588-2008:EC-46-70-FF-FE-00-01-02:0"},
      {2, {true, "", 0, ""}, "ptp=IEEE1588-2008:traceable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refclk);
    // Sound and picture start from different templates, so the clock line is checked in both.
    for (bool audio : {false, true}) {
      RvmStreamSettings s = audio ? audioRecord(8, 125) : videoRecord(1920, 1080, 25, RVM_SCAN_PROGRESSIVE);
      lumrixtest::StderrCapture err;
      ASSERT_EQ(RvmParseSenderSdp(c.kind, loopbackFlow(5004), s, &c.ref), 0) << err.text();
      EXPECT_EQ(lineOf(s.sdp, "a=ts-refclk:"), c.refclk);
      // Only the start is compared, because the audio value goes on with " rate=" and the sample
      // rate.
      EXPECT_EQ(lineOf(s.sdp, "a=mediaclk:").substr(0, 8), "direct=0");
      // The thread priority depends on the clock kind alone: 0 for kind 4 and 14 for the others,
      // for sound and picture alike.
      EXPECT_EQ(s.threadPriority, c.kind == 4 ? 0u : 14u);
    }
  }
}

// Free run names the MAC of the adapter that has the interface address,
// as the system reports it.
TEST(RvmSenderSdp, FreeRunNamesTheInterfaceMac)
{
  // With -o each address is on one line, and head keeps the first adapter that has a global
  // address.
  const std::string line = run("ip -4 -o addr show scope global 2>/dev/null | head -1");
  char name[64] = {}, ip[64] = {};
  // The index is read but not counted, so a full match is 2. The address pattern stops at the
  // slash before the prefix length, and the widths of 63 leave room for the closing zero.
  if (sscanf(line.c_str(), "%*d: %63s inet %63[0-9.]", name, ip) != 2)
    LUMRIX_SKIP_NOT_APPLICABLE("no adapter with a global IPv4 address");
  std::string mac = lumrixtest::readFile(std::string("/sys/class/net/") + name + "/address");
  while (!mac.empty() && isspace((unsigned char)mac.back())) mac.pop_back();
  // The system writes the MAC in lower case with colons, the SDP in upper case with dashes:
  // "0a:1b" becomes "0A-1B". The newline at the end of the file has to go first, or it would count
  // as a character.
  for (char& ch : mac) ch = ch == ':' ? '-' : char(toupper((unsigned char)ch));
  // Six pairs of digits and five dashes.
  ASSERT_EQ(mac.size(), 17u);
  const RvmClockReference ref = RvmCurrentClockReference(1, ip);
  EXPECT_FALSE(ref.ptp);
  EXPECT_EQ(ref.localMac, mac);
  IpFlowConfig flow = loopbackFlow(5004);
  snprintf(flow.interfaceIp, sizeof flow.interfaceIp, "%s", ip);
  RvmStreamSettings s = videoRecord(1920, 1080, 25, RVM_SCAN_PROGRESSIVE);
  lumrixtest::StderrCapture err;
  // No reference is passed here, so the set-up has to look up the clock itself from the flow's
  // interface address; that lookup is what this test is for.
  ASSERT_EQ(RvmParseSenderSdp(1, flow, s), 0) << err.text();
  EXPECT_EQ(lineOf(s.sdp, "a=ts-refclk:"), "localmac=" + mac);
  // No PTP follower runs in this process: no master known yet.
  EXPECT_EQ(RvmTsRefClkValue(RvmCurrentClockReference(2, ip)), "ptp=IEEE1588-2008:traceable");
}

// ---------------------------------------------------------------- stream creation

TEST(RvmSenderSdp, StreamParamsCarryThePreparedSdp)
{
  // What the stream parameters must hold for one video and one audio stream.
  struct Case {
    bool audio;
    uint16_t packetSize;
    uint32_t perFrame;
    uint8_t dscp;
    uint32_t strides;
  };
  long line = sysconf(_SC_LEVEL1_DCACHE_LINESIZE);
  // sysconf gives 0 or -1 where the size isn't known; 64 then stands in, which also keeps the
  // modulo below from dividing by zero.
  if (line <= 0) line = 64;
  for (const Case c : {Case{false, 1220, 4320, 0, 4320}, Case{true, 156, 16000, 34, 100}}) {
    SCOPED_TRACE(c.audio);
    RvmStreamSettings s = c.audio ? audioRecord(8, 125) : videoRecord(1920, 1080, 25, RVM_SCAN_PROGRESSIVE);
    IpFlowConfig flow = loopbackFlow(6000);
    // loopbackFlow sets no source port, so its flag is added along with the value.
    flow.flags |= IPFLOW_F_SOURCE_PORT;
    flow.sourcePort = 7000;
    lumrixtest::StderrCapture err;
    ASSERT_EQ(RvmParseSenderSdp(1, flow, s, &kFreeRun), 0) << err.text();
    // Filled with a value that neither byte should end up with, so the checks below prove that
    // both were written.
    uint8_t tc[2] = {0xEE, 0xEE};
    RvmStreamCreateParams p;
    // The parameters only point to this array, which therefore has to stay alive while they are
    // used.
    p.trafficClass = tc;
    // Works on the record that RvmParseSenderSdp has filled, so that call has to come first.
    ASSERT_TRUE(RvmBuildStreamSdp(&p, s));
    ASSERT_NE(p.sdp, nullptr);
    EXPECT_EQ(std::string(p.sdp), RvmPreparedStreamSdp(s));
    EXPECT_EQ(p.packetsPerFrame, c.perFrame);
    EXPECT_EQ(tc[0], c.dscp);
    EXPECT_EQ(tc[1], 0);
    ASSERT_EQ(p.sourcePortCount, 1u);
    EXPECT_EQ(p.sourcePorts[0], 7000);
    ASSERT_NE(p.bufferAttr, nullptr);
    EXPECT_EQ(p.bufferAttr->chunkSizeInStrides, c.strides);
    EXPECT_EQ(p.bufferAttr->blockCount, 5u);
    EXPECT_EQ(p.bufferAttr->dataStride % line, 0);
    EXPECT_GE(p.bufferAttr->dataStride, c.packetSize);
    EXPECT_LT(p.bufferAttr->dataStride, c.packetSize + line);
    for (uint64_t b = 0; b < 5; ++b) {
      const RvmMemBlock& m = p.bufferAttr->blocks[b];
      EXPECT_NE(m.data, nullptr);
      EXPECT_EQ(m.chunkCount, 1u);
      EXPECT_EQ(m.dataSizes[0], c.packetSize);
      // The last entry as well as the first, so a size array filled only in part or made too short
      // for the chunk shows up.
      EXPECT_EQ(m.dataSizes[c.strides - 1], c.packetSize);
    }
    // A copy, because p.sdp is gone once RvmFreeStreamParams has run.
    const std::string sdp = p.sdp;
    EXPECT_EQ(lineOf(sdp, "c=IN IP4 "), "127.0.0.1");
    // The destination comes first and the source second; here both are the loopback address.
    EXPECT_EQ(lineOf(sdp, "a=source-filter: incl IN IP4 "), "127.0.0.1 127.0.0.1");
    EXPECT_NE(lineOf(sdp, "o=-").find("IN IP4 127.0.0.1"), std::string::npos);
    EXPECT_NE(sdp.find(c.audio ? "m=audio 6000 RTP/AVP 97\r\n" : "m=video 6000 RTP/AVP 96\r\n"), std::string::npos);
    // parse -> build -> parse gives the same record.
    RvmStreamSettings back;
    if (c.audio) {
      ASSERT_TRUE(RvmParseAudioSdp(sdp, back));
      EXPECT_EQ(back.channels, s.channels);
      EXPECT_EQ(back.packetTime, s.packetTime);
      EXPECT_EQ(back.sampleBits, s.sampleBits);
    } else {
      // Cleared so that the rate can come only from the text, as the parser keeps a preset rate
      // when it finds none.
      back.frameRate = 0;
      ASSERT_TRUE(RvmParseVideoSdp(sdp, back));
      EXPECT_EQ(back.width, s.width);
      EXPECT_EQ(back.height, s.height);
      EXPECT_DOUBLE_EQ(back.frameRate, s.frameRate);
      EXPECT_EQ(back.senderType, s.senderType);
    }
    EXPECT_EQ(back.clockRate, s.clockRate);
    EXPECT_EQ(back.destinationPort, s.destinationPort);
    EXPECT_EQ(back.payloadType, s.payloadType);
    // The addresses are read by a call of their own, into the record that the media parser has
    // already filled.
    ASSERT_TRUE(RvmParseSdpConnection(sdp, back));
    EXPECT_EQ(back.destinationAddress, s.destinationAddress);
    EXPECT_EQ(back.sourceAddress, s.sourceAddress);
    RvmFreeStreamParams(&p);
    EXPECT_EQ(p.sdp, nullptr);
  }
}

// The set-up accepts the flow, and the bad address is found only when the stream is built. The
// parameters must then stay as they were: no SDP, no packet count.
TEST(RvmSenderSdp, BadDestinationLeavesTheStreamUnset)
{
  RvmStreamSettings s = videoRecord(1920, 1080, 25, RVM_SCAN_PROGRESSIVE);
  IpFlowConfig flow = loopbackFlow(5004);
  // The last part, 300, doesn't fit in a byte.
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "239.1.1.300");
  lumrixtest::StderrCapture err;
  ASSERT_EQ(RvmParseSenderSdp(1, flow, s, &kFreeRun), 0);
  RvmStreamCreateParams p;
  EXPECT_FALSE(RvmBuildStreamSdp(&p, s));
  EXPECT_NE(err.text().find("failed parsing dst address"), std::string::npos);
  EXPECT_EQ(p.sdp, nullptr);
  EXPECT_EQ(p.packetsPerFrame, 0u);
  EXPECT_TRUE(RvmPreparedStreamSdp(s).empty());
  // Called after the failed build too, so it has to cope with parameters that hold no SDP.
  RvmFreeStreamParams(&p);
}

// The text from the marker up to the terminator is replaced, at every place the marker occurs.
TEST(RvmSenderSdp, ReplaceBetween)
{
  struct Case {
    const char* text;
    const char* first;
    const char* second;
    const char* value;
    const char* term;
    const char* want;
  };
  // In the first row both w= values change and h= stays. In the second the value starts after the
  // first space that follows "a", so "b c" as a whole gives way to "X". Without the marker, or
  // without a terminator after it, the text stays as it is.
  const std::vector<Case> cases = {
      {"w=1; h=2; w=3;", "w=", "", "9", ";", "w=9; h=2; w=9;"},
      {"a b c\r\n", "a", " ", "X", "\r\n", "a X\r\n"},
      {"no marker", "q=", "", "1", ";", "no marker"},
      {"w=1 without end", "w=", "", "2", ";", "w=1 without end"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    RvmReplaceBetween(t, c.first, c.second, c.value, c.term);
    EXPECT_EQ(t, c.want);
  }
}

// ffmpeg opens our SDP and ffprobe reports the picture or the sound it
// describes (no packets needed: the RTP formats carry them in the SDP).
TEST(RvmSenderSdp, FfprobeReadsOurSdp)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  lumrixtest::ProgramTempDir dir("kvnetio_sdp", "LUMRIX_KEEP_TEST_FILES");
  struct Case {
    const char* name;
    bool audio;
    uint16_t w, h;
    double rate;
    uint32_t scan;
    uint32_t channels, packetTime;
  };
  const std::vector<Case> cases = {
      {"1080p25", false, 1920, 1080, 25, RVM_SCAN_PROGRESSIVE, 0, 0},
      {"1080i25", false, 1920, 1080, 25, RVM_SCAN_INTERLACED, 0, 0},
      {"720p50", false, 1280, 720, 50, RVM_SCAN_PROGRESSIVE, 0, 0},
      {"2160p25", false, 3840, 2160, 25, RVM_SCAN_PROGRESSIVE, 0, 0},
      {"L24x8 125us", true, 0, 0, 25, 0, 8, 125},
      {"L24x8 1ms", true, 0, 0, 25, 0, 8, 1000},
  };
  // Declared after dir and so destroyed before it: futures from std::async wait in their
  // destructor, so even when an ASSERT leaves the test early, the files outlive the probes that
  // read them.
  std::vector<std::future<std::map<std::string, std::string>>> probes;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    RvmStreamSettings s = c.audio ? audioRecord(c.channels, c.packetTime) : videoRecord(c.w, c.h, c.rate, c.scan);
    lumrixtest::StderrCapture err;
    // The probes run side by side and each opens its port, so each case has its own. The step of 2
    // leaves the odd port free for RTCP, which by custom sits one above RTP.
    ASSERT_EQ(RvmParseSenderSdp(1, loopbackFlow(uint32_t(15004 + 2 * i)), s, &kFreeRun), 0) << err.text();
    const std::string path = dir / (std::to_string(i) + ".sdp");
    lumrixtest::writeFile(path, RvmPreparedStreamSdp(s));
    // The path is captured by value because it ends with this pass of the loop. std::launch::async
    // starts the probe at once; the default policy could put it off until get() and run the probes
    // one by one.
    probes.push_back(std::async(std::launch::async, [path] { return probe(path); }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Not const, since operator[] may insert: a field that ffprobe didn't report reads as an empty
    // string and fails its check with a clear message.
    auto p = probes[i].get();
    if (c.audio) {
      EXPECT_EQ(p["codec_name"], "pcm_s24be");
      EXPECT_EQ(p["sample_rate"], "48000");
      EXPECT_EQ(p["channels"], std::to_string(c.channels));
      EXPECT_EQ(p["bits_per_sample"], "24");
    } else {
      EXPECT_EQ(p["codec_name"], "bitpacked");
      EXPECT_EQ(p["width"], std::to_string(c.w));
      EXPECT_EQ(p["height"], std::to_string(c.h));
      EXPECT_EQ(p["pix_fmt"], "yuv422p10le");
      // "tt" is ffprobe's name for interlaced with the top field first.
      EXPECT_EQ(p["field_order"], c.scan == RVM_SCAN_INTERLACED ? "tt" : "progressive");
    }
  }
}
