// Captions carried in the video of a received stream: ATSC A/53 cc_data in
// H.264 SEI and in MPEG-2 picture user data (CEA-608 pairs of an SCC clip
// on field 1 and a CEA-708 service block a picture), as ffmpeg's encoders
// write them, sent by ffmpeg over UDP on loopback and captured to .ts,
// .mov and .mxf. Each capture's captions, read back frame by frame through
// our readers (mfreadall -c), are the source's, and mediainfo finds the
// same caption formats in it as in the source, in the movie's caption
// track and the MXF file's ancillary data too. HEVC (captions in its
// prefix SEI) goes into the same captures but MXF; H.264 and HEVC into MP4
// too, whose pictures keep them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "background.h"
#include "dframe.h"
#include "framemem.h"
#include "kvos.h"
#include "madeonce.h"
#include "plugin_test_util.h"
#include "toolrun.h"
#include "udpsender.h"
#include "wexlapi.h"
#include "wexlcaption.h"
#include "wexlcapture.h"
#include "wexlmovsink.h"
#include "wexlmxfsink.h"

namespace {

std::string Ffmpeg(const std::string& args) { return "ffmpeg -nostdin -v error -y -threads 1 " + args; }

// The cc_data triplets of picture n: the SCC clip's field-1 pair of that
// picture (padding once it has no more), then a DTVCC packet holding a
// block of service 1 with two letters of the picture's own.
std::vector<uint8_t> Triplets(const std::string& scc, uint32_t n)
{
  uint8_t a = 0x80, b = 0x80;
  if (3 * n + 3 <= scc.size()) a = uint8_t(scc[3 * n + 1]), b = uint8_t(scc[3 * n + 2]);
  return {0xFC, a, b, 0xFF, uint8_t((n & 3) << 6 | 2), 0x22, 0xFE, uint8_t('A' + n % 26), uint8_t('a' + n / 26 % 26)};
}

// An MPEG-2 elementary stream with A/53 user data put after each
// picture's headers, before its first slice, numbered in presentation
// order (the temporal reference within its group).
std::vector<uint8_t> WithCaptions(const std::vector<uint8_t>& es, const std::string& scc)
{
  std::vector<uint8_t> out;
  uint32_t gopBase = 0, inGop = 0, pending = ~0u;
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 5 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      const uint8_t code = es[i + 3];
      if (code == 0xB8) {
        gopBase += inGop;
        inGop = 0;
      } else if (code == 0x00) {
        pending = gopBase + (uint32_t(es[i + 4]) << 2 | es[i + 5] >> 6);
        ++inGop;
      } else if (code >= 0x01 && code <= 0xAF && pending != ~0u) {
        const std::vector<uint8_t> t = Triplets(scc, pending);
        const uint8_t head[] = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, uint8_t(0x40 | t.size() / 3), 0xFF};
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0xFF);
        pending = ~0u;
      }
    }
    out.push_back(es[i]);
  }
  return out;
}

// An HEVC Annex B stream with the A/53 captions of each picture in a
// prefix SEI before its first slice (pictures in decoding order, which is
// the order shown: the stream has no B pictures).
std::vector<uint8_t> HevcWithCaptions(const std::vector<uint8_t>& es, const std::string& scc)
{
  std::vector<uint8_t> out;
  uint32_t n = 0;
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 5 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && ((es[i + 3] >> 1) & 0x3F) < 32 &&
        (es[i + 5] & 0x80)) {
      const std::vector<uint8_t> t = Triplets(scc, n++);
      std::vector<uint8_t> raw = {4, uint8_t(10 + t.size() + 1), 0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 3,
                                  uint8_t(0x40 | t.size() / 3), 0xFF};
      raw.insert(raw.end(), t.begin(), t.end());
      raw.push_back(0xFF);
      raw.push_back(0x80);
      const uint8_t head[] = {0, 0, 1, 0x4E, 0x01};
      out.insert(out.end(), head, head + sizeof head);
      int zeros = 0;
      for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
      }
    }
    out.push_back(es[i]);
  }
  return out;
}

const char kScc[] =
    "Scenario_V1.0\n\n00:00:00:05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c 4f80 942c 942c 942f 942f\n\n"
    "00:00:02:00\t942c 942c\n\n";

// The captioned source: 4 s of testsrc2 at 25 pictures a second with two
// B pictures between anchors, the captions handed from ffmpeg's decode of
// the captioned MPEG-2 stream to the encoder (-a53cc 1).
// HEVC (libx265 writes no captions of its own): the captions put into the
// encoder's stream, one prefix SEI a picture.
std::string MakeSource(const char* encoder)
{
  const std::string recipe = std::string("captioned source 1: ") + kScc + encoder;
  const bool hevc = std::string(encoder).find("libx265") != std::string::npos;
  return lumrixtest::madeOnce(recipe, ".ts", [&](const std::string& path) {
    pt::TempDir dir;
    const std::string scc = dir.file("clip.scc"), plain = dir.file("plain.m2v"), cc = dir.file("cc.m2v");
    if (!pt::writeFile(scc, kScc)) return false;
    const std::string pairs = lumrixtest::runBytes("ffmpeg -nostdin -v error -i '" + scc + "' -map 0 -c copy -f rawvideo -");
    if (pairs.size() != 17u * 3) return false;
    if (hevc) {
      const std::string es = dir.file("plain.hevc"), ccEs = dir.file("cc.hevc");
      if (pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -pix_fmt yuv420p " + std::string(encoder) +
                         " -fflags +bitexact -f hevc '" + es + "'")) != 0)
        return false;
      const std::vector<uint8_t> with = HevcWithCaptions(pt::readFile(es), pairs);
      if (!pt::writeFile(ccEs, with.data(), with.size())) return false;
      return pt::run(Ffmpeg("-fflags +genpts -r 25 -i '" + ccEs + "' -c copy -fflags +bitexact -f mpegts '" + path + "'")) == 0;
    }
    if (pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 4 -c:v mpeg2video -g 12 -bf 2 -b:v 2M "
                       "-fflags +bitexact -f mpeg2video '" + plain + "'")) != 0)
      return false;
    const std::vector<uint8_t> es = WithCaptions(pt::readFile(plain), pairs);
    if (!pt::writeFile(cc, es.data(), es.size())) return false;
    return pt::run(Ffmpeg("-i '" + cc + "' " + encoder + " -a53cc 1 -fflags +bitexact -f mpegts '" + path + "'")) == 0;
  });
}

// The cc_data of a caption area (its first CEA-708 packet, DID 0x61,
// SDID 0x01), whichever form the area has (one packet, or the packets of
// an ancillary element); empty when it has none.
std::vector<uint8_t> AreaCcData(const std::vector<uint8_t>& area)
{
  std::vector<uint8_t> cc;
  for (size_t at = 0; at + 7 <= area.size() && cc.empty(); at += 7u + area[at + 6]) {
    if (area[at + 4] != 0x61 || area[at + 5] != 0x01 || at + 7u + area[at + 6] > area.size()) continue;
    const uint8_t* cdp = &area[at + 7];
    const size_t size = area[at + 6];
    size_t k = 7;
    if (size > k && cdp[k] == 0x71) k += 5;
    if (k + 2 > size || cdp[k] != 0x72) continue;
    const size_t count = cdp[k + 1] & 0x1F;
    if (k + 2 + 3 * count <= size) cc.assign(cdp + k + 2, cdp + k + 2 + 3 * count);
  }
  return cc;
}

// Each frame's cc_data as our reader hands it out (mfreadall -c): the
// caption area's first CEA-708 packet (DID 0x61, SDID 0x01), whichever
// form the area has (one packet, or the packets of an ancillary element).
std::vector<std::vector<uint8_t>> ReadCaptions(const std::string& path, size_t* frames)
{
  std::vector<std::vector<uint8_t>> got;
  *frames = 0;
  std::istringstream lines(pt::runText("'" + pt::toolPath("mfreadall") + "' -c '" + path + "' 2>/dev/null"));
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("frames: ", 0) == 0) *frames = std::stoul(l.substr(8));
    const size_t b = l.find(" bytes ");
    if (l.rfind("caption ", 0) != 0 || b == std::string::npos) continue;
    const size_t n = std::stoul(l.substr(8));
    std::vector<uint8_t> area;
    for (size_t at = b + 7; at + 1 < l.size(); at += 2) area.push_back(uint8_t(std::stoul(l.substr(at, 2), nullptr, 16)));
    if (got.size() < n + 1) got.resize(n + 1);
    got[n] = AreaCcData(area);
  }
  got.resize(std::max(got.size(), *frames));
  // The transport stream reader hands each stored picture out in decode
  // order with the captions it carries: put them in the order the
  // pictures are shown, by the presentation times ffprobe reads.
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0) {
    std::vector<std::pair<long long, size_t>> shown;
    std::istringstream times(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
                                         path + "'"));
    for (std::string t; std::getline(times, t);)
      if (!t.empty()) shown.emplace_back(std::stoll(t), shown.size());
    if (shown.size() != got.size()) return {};
    std::sort(shown.begin(), shown.end());
    std::vector<std::vector<uint8_t>> inOrder(got.size());
    for (size_t i = 0; i < shown.size(); ++i) inOrder[i] = got[shown[i].second];
    got.swap(inOrder);
  }
  return got;
}

// The caption formats mediainfo finds ("EIA-608", "EIA-708" or its other
// name "CEA-708", once each) carried as its muxing mode says `carriage`
// (any way when empty).
std::set<std::string> CaptionFormats(const std::string& path, const std::string& carriage = std::string())
{
  std::set<std::string> out;
  std::istringstream lines(pt::runText("mediainfo --Inform='Text;%Format%|%MuxingMode%\\n' '" + path + "'"));
  for (std::string l; std::getline(lines, l);) {
    const size_t bar = l.find('|');
    if (bar == std::string::npos || l.find(carriage, bar) == std::string::npos) continue;
    std::string format = l.substr(0, bar);
    if (format == "CEA-708") format = "EIA-708";
    if (format == "EIA-608" || format == "EIA-708") out.insert(format);
  }
  return out;
}

// Each container and how mediainfo names its own carriage of the captions
// besides the video's: the movie's caption track and the MXF file's
// ancillary data each hold them as caption distribution packets; an MP4
// has no caption track (its writer keeps one in QuickTime movies only),
// its pictures carry them as the stream did.
struct Container {
  const char* ext;
  const char* carriage;
};
const Container kTs{".ts", ""}, kMov{".mov", "CDP"}, kMxf{".mxf", "Ancillary data / CDP"}, kMp4{".mp4", ""};

struct Row {
  const char* name;
  const char* encoder;
  // What the capture writes this coding into (MPEG-2 never into an MP4,
  // HEVC into no MXF).
  std::vector<Container> containers;
};

const Row kSources[] = {
    {"h264", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2", {kTs, kMov, kMxf, kMp4}},
    {"mpeg2", "-c:v mpeg2video -g 12 -bf 2 -b:v 2M", {kTs, kMov, kMxf}},
    {"hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=25:bframes=0:pools=none:frame-threads=1",
     {kTs, kMov, kMp4}},
};

// The cc_data of every picture in the order shown, as ffmpeg's decoder
// hands them out (its closed-caption stream of the picture's side data).
std::string FfmpegCcData(const std::string& path)
{
  return lumrixtest::runBytes("ffmpeg -nostdin -v error -threads 1 -f lavfi -i \"movie='" + path +
                              "'[out0+subcc]\" -map 0:1 -c copy -f rawvideo -");
}

}  // namespace

TEST(WexlVideoCaptions, CapturesKeepTheCaptionsTheirVideoCarried)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  if (!lumrixtest::haveTool("mediainfo")) PT_SKIP_WITHOUT_TOOL() << "no mediainfo";
  for (const Row& src : kSources) {
    SCOPED_TRACE(src.name);
    const std::string source = MakeSource(src.encoder);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make the source";
    size_t sourceFrames = 0;
    const std::vector<std::vector<uint8_t>> sent = ReadCaptions(source, &sourceFrames);
    ASSERT_EQ(sourceFrames, 100u);
    ASSERT_EQ(sent.size(), 100u);
    // Each picture's own three triplets, its letters last.
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(sent[i].size(), 9u) << "source frame " << i;
      EXPECT_EQ(sent[i][7], uint8_t('A' + i % 26)) << "source frame " << i;
    }
    const std::set<std::string> formats = CaptionFormats(source);
    ASSERT_EQ(formats, (std::set<std::string>{"EIA-608", "EIA-708"}));
    const std::string ffmpegCc = FfmpegCcData(source);
    ASSERT_EQ(ffmpegCc.size(), 100u * 9);
    for (const Container& container : src.containers) {
      const char* ext = container.ext;
      SCOPED_TRACE(ext);
      pt::TempDir dir;
      const std::string out = dir.file(std::string("clip") + ext);
      std::unique_ptr<wexl::CaptureSink> sink;
      if (std::string(ext) == ".mov" || std::string(ext) == ".mp4") sink.reset(new wexl::QuickTimeCaptureSink(out));
      else if (std::string(ext) == ".mxf") sink.reset(new wexl::MxfCaptureSink(out));
      else sink.reset(new wexl::CaptureSink(out));
      const int port = lumrixtest::freeLoopbackUdpPort();
      ASSERT_TRUE(sink->setSession(("udp://127.0.0.1:" + std::to_string(port)).c_str()));
      sink->initiateSession();
      lumrixtest::Background sender("exec " + Ffmpeg("-readrate 2 -i '" + source + "' -map 0 -c copy -f mpegts "
                                                     "'udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316'") +
                                    " >/dev/null 2>&1");
      EXPECT_EQ(sender.waitExit(), 0);
      ASSERT_TRUE(lumrixtest::waitFor([&] { return sink->LastDataMs() && kvOSGetMs() - sink->LastDataMs() > 400; }));
      sink->CloseCapture();
      EXPECT_EQ(sink->ErrorCode(), 0);
      sink.reset();
      EXPECT_EQ(pt::runText("(ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1)"), "");
      size_t frames = 0;
      const std::vector<std::vector<uint8_t>> got = ReadCaptions(out, &frames);
      // Every picture sent, each with the captions of the source's picture
      // of that place.
      ASSERT_EQ(frames, sent.size());
      EXPECT_EQ(FfmpegCcData(out), ffmpegCc);
      if (std::string(ext) == ".mp4") {
        // (mediainfo finds no captions in the pictures of ffmpeg's own MP4
        // of an HEVC source either: only that it holds no caption track.)
        EXPECT_EQ(CaptionFormats(out, "CDP"), std::set<std::string>());
        continue;
      }
      EXPECT_EQ(CaptionFormats(out), formats);
      ASSERT_EQ(got.size(), sent.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sent[i]) << "frame " << i;
      EXPECT_EQ(CaptionFormats(out, container.carriage), formats);
    }
  }
}

// Uncompressed pictures (wxtGetFrame) of each captioned source read as a
// file: each picture, numbered in the order shown, carries the captions of
// the source's picture of that place in its caption area, the last one too.
TEST(WexlVideoCaptions, UncompressedPicturesCarryTheCaptionsTheirVideoCarried)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  for (const Row& src : kSources) {
    SCOPED_TRACE(src.name);
    const std::string source = MakeSource(src.encoder);
    ASSERT_FALSE(source.empty()) << "ffmpeg could not make the source";
    size_t sourceFrames = 0;
    const std::vector<std::vector<uint8_t>> sent = ReadCaptions(source, &sourceFrames);
    ASSERT_EQ(sent.size(), 100u);
    void* h = wxtOpen();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wxtSetOutput(h, 0x32767579u /* yuv2 */, 16), 0);
    ASSERT_EQ(wxtSetInputStream(h, 4, source.c_str(), 0, ""), 0);
    // Taken as they come (the file is read faster than its rate, and a
    // taker that falls behind loses the oldest: a loaded machine's may).
    size_t taken = 0;
    int32_t lastNumber = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lastNumber + 1 < int32_t(sent.size()) && std::chrono::steady_clock::now() < until) {
      DFRAME* f = nullptr;
      if (wxtGetFrame(h, 1, 0, &f) != 0 || !f) {
        std::this_thread::yield();
        continue;
      }
      const int32_t number = f->frameNumber;
      EXPECT_GT(number, lastNumber);
      lastNumber = number;
      ++taken;
      if (number >= 0 && size_t(number) < sent.size()) {
        EXPECT_EQ(AreaCcData(std::vector<uint8_t>(f->caption, f->caption + f->captionLength)), sent[size_t(number)])
            << "picture " << number;
      }
      DFrameMem(DFM_FREE, 0, 0, &f);
    }
    EXPECT_EQ(wxtStop(h), 0);
    wxtClose(&h);
    EXPECT_EQ(lastNumber + 1, int32_t(sent.size())) << "the last picture is the source's last";
    EXPECT_GE(taken, 10u);
    RecordProperty(std::string(src.name) + "_taken", int(taken));
  }
}

// The A/53 captions of one picture's bytes: SEI with an emulation
// prevention byte in its cc_data, HEVC's prefix SEI, MPEG-2 user data;
// units cut short, of another provider or with the process flag off give
// none. A caption packet is refused for a rate without a code.
TEST(WexlVideoCaptions, CcDataOfEachCodingIsFoundWithinItsBytes)
{
  // (00 00 01 in it: escaped in the SEI.)
  const std::vector<uint8_t> cc = {0xFC, 0x94, 0x00, 0x00, 0x01, 0x02};
  // "GA94" 03, two triplets, marker: the SEI's bytes before escaping.
  const auto gaOf = [](const std::vector<uint8_t>& triplets) {
    std::vector<uint8_t> ga = {'G', 'A', '9', '4', 3, 0x42, 0xFF};
    ga.insert(ga.end(), triplets.begin(), triplets.end());
    ga.push_back(0xFF);
    return ga;
  };
  const std::vector<uint8_t> ga = gaOf(cc);
  // User data holds no start code: these triplets none.
  const std::vector<uint8_t> ccMpeg2 = {0xFC, 0x94, 0x20, 0xFE, 0x41, 0x42};
  const std::vector<uint8_t> gaMpeg2 = gaOf(ccMpeg2);
  std::vector<uint8_t> t35 = {0xB5, 0x00, 0x31};
  t35.insert(t35.end(), ga.begin(), ga.end());
  const auto sei = [&](std::vector<uint8_t> head, const std::vector<uint8_t>& payload, size_t cut) {
    std::vector<uint8_t> raw = {4, uint8_t(payload.size())};
    raw.insert(raw.end(), payload.begin(), payload.end() - long(cut));
    raw.push_back(0x80);
    std::vector<uint8_t> out;
    out.reserve(16 + 2 * raw.size());
    out.push_back(0), out.push_back(0), out.push_back(0), out.push_back(1);
    for (uint8_t b : head) out.push_back(b);
    int zeros = 0;
    for (uint8_t b : raw) {
      if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    const uint8_t slice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    out.insert(out.end(), slice, slice + sizeof slice);
    return out;
  };
  std::vector<uint8_t> mpeg2 = {0, 0, 1, 0, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0xB2};
  mpeg2.insert(mpeg2.end(), gaMpeg2.begin(), gaMpeg2.end());
  mpeg2.insert(mpeg2.end(), {0, 0, 1, 1, 0x12});
  std::vector<uint8_t> other = t35;
  other[2] = 0x2F;
  std::vector<uint8_t> off = t35;
  off[8] = 0x02;
  struct Case {
    const char* name;
    std::vector<uint8_t> picture;
    uint8_t codec;
    std::vector<uint8_t> want;
  } cases[] = {
      {"h264", sei({0x06}, t35, 0), 0x1B, cc},
      {"hevc", sei({0x4E, 0x01}, t35, 0), 0x24, cc},
      {"mpeg2", mpeg2, 0x02, ccMpeg2},
      {"h264 cut short", sei({0x06}, t35, 5), 0x1B, {}},
      {"another provider", sei({0x06}, other, 0), 0x1B, {}},
      {"process flag off", sei({0x06}, off, 0), 0x1B, {}},
      {"h264 read as hevc", sei({0x06}, t35, 0), 0x24, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> got;
    wexl::A53CcData(c.picture.data(), c.picture.size(), c.codec, &got);
    EXPECT_EQ(got, c.want);
  }
  std::vector<uint8_t> area;
  ASSERT_TRUE(wexl::CdpArea(cc, 30000, 1001, 7, &area));
  ASSERT_EQ(area.size(), 7u + area[6]);
  EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 7), (std::vector<uint8_t>{0x94, 0, 0x80, 0x80, 0x61, 1, 19}));
  EXPECT_EQ(area[10], 0x4F);  // 29.97
  uint8_t sum = 0;
  for (size_t i = 7; i < area.size(); ++i) sum = uint8_t(sum + area[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_FALSE(wexl::CdpArea(cc, 15, 1, 0, &area));
  EXPECT_TRUE(area.empty());
  // Decode order I0 P3 B1 B2: handed out 0, 1, 2, 3, each once settled.
  wexl::ShownOrderCaptions order;
  const uint64_t t = 3600;
  const struct {
    uint64_t pts, dts;
    bool settled;
  } pictures[] = {{2 * t, t, false}, {5 * t, 2 * t, true}, {3 * t, 3 * t, true}, {4 * t, 4 * t, true}};
  std::vector<uint64_t> shown;
  for (const auto& p : pictures) {
    order.Add(p.pts, p.dts, {uint8_t(p.pts / t)});
    EXPECT_EQ(order.Settled(), p.settled) << p.pts;
    uint64_t pts = 0;
    std::vector<uint8_t> triplets;
    if (order.Settled() && order.Take(&pts, &triplets)) {
      shown.push_back(pts / t);
      EXPECT_EQ(triplets, std::vector<uint8_t>{uint8_t(pts / t)});
    }
  }
  uint64_t pts = 0;
  std::vector<uint8_t> triplets;
  while (order.Take(&pts, &triplets)) shown.push_back(pts / t);
  EXPECT_EQ(shown, (std::vector<uint64_t>{2, 3, 4, 5}));
  EXPECT_TRUE(order.CarriesCaptions());
  // A time line that jumps back 20 s: the picture of the old one first.
  order.Add(20 * 90000, 20 * 90000 - t, {1});
  EXPECT_FALSE(order.Settled());
  order.Add(2 * t, t, {2});
  ASSERT_TRUE(order.Settled());
  ASSERT_TRUE(order.Take(&pts, &triplets));
  EXPECT_EQ(pts, 20u * 90000);
  ASSERT_TRUE(order.Take(&pts, &triplets));
  EXPECT_EQ(pts, 2 * t);
}
