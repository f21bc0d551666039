// XDCAM HD 4:2:0 (type 127) copies by mfcopy -i of ffmpeg's 1440x1080
// long-GOP files (-g 12 -bf 2) with four mono 16-bit tones at 23.976, 25,
// 29.97, 50 and 59.94: ffprobe, mediainfo, the stored pictures, each
// channel, body partitions before every interval's first frame with the
// random index pack pointing at them, a seek 13 s in, GStreamer and our
// reader; the rates and rasters it refuses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "madeonce.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* rate;
  double fps;
  int frames;
  int interval;    // frames between body partitions
  bool interlaced;
  const char* commercial;
};

const Row kRows[] = {
    {"hd25", "25", 25.0, 500, 240, true, "XDCAM HD 25"},
    {"hd2997", "30000/1001", 30000 / 1001.0, 650, 300, true, "XDCAM HD 35"},
    {"hd23976", "24000/1001", 24000 / 1001.0, 36, 240, false, "XDCAM HD 25"},
    {"hd50", "50", 50.0, 36, 240, false, "XDCAM HD 25"},
    // Whole 800-first sound periods: ffmpeg's source has 801 first, and one
    // ending a frame into a period has a sample an 800-first copy leaves out.
    {"hd5994", "60000/1001", 60000 / 1001.0, 35, 300, false, "XDCAM HD 25"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string makeHd(const std::string& path, const Row& r)
{
  char d[32];
  snprintf(d, sizeof d, "%.6f", r.frames / r.fps);
  std::string inputs, maps = " -map 0:v";
  for (int c = 0; c < 4; ++c) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 100 * c) + ":r=48000:d=" + std::to_string(int(r.frames / r.fps) + 2);
    maps += " -map " + std::to_string(c + 1) + ":a";
  }
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=1440x1080:r=" + std::string(r.rate) + ":d=" + d + inputs + maps +
             " -c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2 -b:v 4M" +
             (r.interlaced ? " -flags +ildct+ilme -top 1" : "") + " -c:a pcm_s16le -shortest -f mxf '" + path + "' 2>&1");
}

std::string slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t be(const std::string& b, size_t at, int n)
{
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return v;
}

std::vector<std::string> seekMd5s(const std::string& path, const char* at, int frames)
{
  std::vector<std::string> out;
  for (const std::string& l : mxf8test::lines(run("ffmpeg -v error -ss " + std::string(at) + " -i '" + path +
                                                  "' -map 0:v -frames:v " + std::to_string(frames) + " -f framemd5 -"))) {
    if (l.empty() || l[0] == '#') continue;
    out.push_back(l.substr(l.rfind(',') + 1));
  }
  return out;
}

// The records of a 25 fps file with one stereo pair, as a recorder gives them.
struct Hd25Records {
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  XJQINFO xi;
  Hd25Records()
  {
    vid.bmi.width = 1440;
    vid.bmi.height = 1080;
    vid.rate = 25;
    vid.scale = 1;
    xjqAudioInitPcm(&aud, 48000, 2, 16);
    xjqInfoInit(&xi);
  }
};

// `frames` intra pictures at 25 fps by ffmpeg, pictures only.
std::string makeIntra25(const std::string& path, int frames)
{
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=1440x1080:r=25 -frames:v " + std::to_string(frames) +
             " -c:v mpeg2video -pix_fmt yuv420p -g 1 -b:v 4M -f mxf '" + path + "' 2>&1");
}

class Mxf3Copy : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf3Copy, PicturesChannelsPartitionsAndSeeksAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/hd.mxf";
  ASSERT_EQ(makeHd(src, r), "");
  const std::string copy =
      run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 127 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");

  std::vector<std::string> stored;
  for (const auto& f : mxf8test::packetRows(src)) stored.push_back(f[5]);
  ASSERT_EQ(stored.size(), size_t(r.frames));
  std::vector<std::string> got;
  for (const auto& f : mxf8test::packetRows(out)) got.push_back(f[5]);
  EXPECT_EQ(got, stored);
  EXPECT_EQ(mxf8test::ourPacketMd5s(out), stored);
  // Every picture's decode and presentation times as from ffmpeg's own
  // file: the index's temporal offsets, across the segment borders too.
  const auto times = [](const std::string& path) {
    std::vector<std::string> t;
    for (const auto& f : mxf8test::packetRows(path)) t.push_back(f[1] + "," + f[2]);
    return t;
  };
  EXPECT_EQ(times(out), times(src));
  // Our reader at random positions: each the stored picture of its number.
  size_t random = 0;
  for (const std::string& l : mxf8test::lines(run("'" + tool("mfreadall") + "' -c -r 20 '" + out + "' 2>/dev/null"))) {
    const size_t m = l.find("md5 ");
    if (l.rfind("frame ", 0) != 0 || m == std::string::npos) continue;
    const size_t n = size_t(atol(l.c_str() + 6));
    ASSERT_LT(n, stored.size()) << l;
    EXPECT_EQ(l.substr(m + 4), stored[n]) << l;
    ++random;
  }
  EXPECT_EQ(random, stored.size() + 20);
  for (int c = 0; c < 4; ++c) {
    const std::string pick = " -map 0:a:" + std::to_string(c) + " -f s16le -";
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "'" + pick);
    ASSERT_FALSE(pcm.empty()) << c;
    EXPECT_TRUE(pcm == runBytes("ffmpeg -v error -i '" + src + "'" + pick)) << "channel " << c << " differs";
  }

  // The random index pack: every entry at a partition key; one body
  // partition before frames 0, interval, 2 x interval ...
  const std::string b = slurp(out);
  ASSERT_GT(b.size(), 4u);
  const uint64_t ripSize = be(b, b.size() - 4, 4);
  ASSERT_LT(ripSize, b.size());
  const size_t rip = b.size() - size_t(ripSize);
  std::vector<uint64_t> bodies;
  int footers = 0;
  for (size_t at = rip + 20; at + 12 <= b.size() - 4; at += 12) {
    const uint64_t pos = be(b, at + 4, 8);
    ASSERT_LT(pos + 16, b.size());
    EXPECT_EQ(b.compare(size_t(pos), 13, std::string("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01", 13)), 0)
        << "no partition key at " << pos;
    if (uint8_t(b[size_t(pos) + 13]) == 3) bodies.push_back(pos);
    if (uint8_t(b[size_t(pos) + 13]) == 4) ++footers;
  }
  EXPECT_EQ(footers, 1);
  const std::vector<std::string> pos =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), size_t(r.frames));
  ASSERT_EQ(bodies.size(), size_t((r.frames + r.interval - 1) / r.interval));
  for (size_t k = 0; k < bodies.size(); ++k) {
    const uint64_t first = uint64_t(atoll(pos[k * size_t(r.interval)].c_str()));
    EXPECT_LT(bodies[k], first) << "partition " << k;
    if (k) {
      EXPECT_GT(bodies[k], uint64_t(atoll(pos[k * size_t(r.interval) - 1].c_str()))) << "partition " << k;
    }
  }

  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  if (r.frames > 300) { // mediainfo tells the GOP from enough of them
    EXPECT_NE(info.find("Format settings, GOP                     : M=3, N=12"), std::string::npos) << info;
  }
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");
  // A seek into the file decodes the source's pictures.
  const char* at = r.frames > 300 ? "13" : "0.5";
  const std::vector<std::string> want = seekMd5s(src, at, 5);
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(seekMd5s(out, at, 5), want);
}

INSTANTIATE_TEST_SUITE_P(Rates, Mxf3Copy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// An empty frame flagged as a B picture is a frame to skip: the sound
// that follows it is counted, not written.
TEST(Mxf3Skip, SoundAfterASkippedFrameIsNotWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf3-skip");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/skip.mxf";
  ASSERT_EQ(makeIntra25(src, 2), "");
  const std::string pics = mxf8test::storedPictures(src);
  const auto rows = mxf8test::packetRows(src);
  ASSERT_EQ(rows.size(), 2u);
  const size_t first = size_t(atol(rows[0][4].c_str()));
  std::string blocks[3];
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 1920 * 2; ++i) {
      const int16_t v = int16_t(b * 5000 + i);
      blocks[b].append(reinterpret_cast<const char*>(&v), 2);
    }
  {
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 127);
    ASSERT_TRUE(h);
    Hd25Records f;
    ASSERT_EQ(mfSetFileInfo(&h, 0x7, &f.sys, &f.vid, &f.aud, &f.xi), 0u);
    EXPECT_EQ(mxf8test::writePicture(&h, pics.substr(0, first)), 0u);
    EXPECT_EQ(mxf8test::writeSound(&h, 0, 1920, 3, blocks[0]), 0u);
    DFRAME skip = mxf8test::frameRecord(std::string());
    skip.length = 0;
    skip.flags = 0x20000000u;
    EXPECT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &skip, nullptr), 0u);
    EXPECT_EQ(mxf8test::writeSound(&h, 1920, 1920, 3, blocks[1]), 0u);
    EXPECT_EQ(mxf8test::writePicture(&h, pics.substr(first)), 0u);
    EXPECT_EQ(mxf8test::writeSound(&h, 3840, 1920, 3, blocks[2]), 0u);
    mfClose(&h);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(mxf8test::packetRows(out).size(), 2u);
  const std::string left = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s16le -");
  std::string want;
  for (int b : {0, 2})
    for (int i = 0; i < 1920; ++i) want.append(blocks[b], size_t(i) * 4, 2);
  EXPECT_TRUE(left == want) << left.size() << " bytes";
}

// The base's count of frames owed, as the host sets it.
struct OwedFrames : CAMediaFile {
  static uint32_t CAMediaFile::*member() { return &OwedFrames::m_framesOwed; }
};

// Frames owed at close end the essence as empty, indexed pictures that
// carry the sound still held (then silence); the durations, the pictures
// and the sound of the real frames are those written.
TEST(Mxf3Pad, FramesOwedAtCloseCarryTheSoundThatOutlastsThePictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  lumrixtest::ConfigScratch scratch("mxf3-pad");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/pad.mxf";
  ASSERT_EQ(makeIntra25(src, 3), "");
  const auto rows = mxf8test::packetRows(src);
  ASSERT_EQ(rows.size(), 3u);
  const std::string pics = mxf8test::storedPictures(src);
  std::string sound; // five frames of a stereo ramp, 16-bit
  for (int i = 0; i < 5 * 1920; ++i)
    for (int c = 0; c < 2; ++c) {
      const int16_t v = int16_t(i * 3 + c * 7000);
      sound.append(reinterpret_cast<const char*>(&v), 2);
    }
  pt::Plugin plugin("kvx_MXF3.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.open(plugin.create(127), out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_CREATE_ALWAYS, 127);
  ASSERT_NE(o, nullptr);
  Hd25Records f;
  ASSERT_EQ(o->SetFileInfo(0x3, &f.sys, &f.vid, &f.aud, &f.xi), 0u);
  size_t at = 0;
  for (const auto& r : rows) {
    const size_t n = size_t(atol(r[4].c_str()));
    const std::string picture = pics.substr(at, n);
    DFRAME rec = mxf8test::frameRecord(picture);
    EXPECT_EQ(o->Write(MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
    at += n;
  }
  for (uint32_t f = 0; f < 5; ++f) {
    const std::string part = sound.substr(size_t(f) * 1920 * 4, 1920 * 4);
    DFRAME rec = mxf8test::frameRecord(part);
    EXPECT_EQ(o->Write(f * 1920, 1920, 0x3, MF_READ_AUDIO, &rec, nullptr), 0u);
  }
  o->*OwedFrames::member() = 3;
  EXPECT_EQ(o->Close(), 0u);
  plugin.destroy(o);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  // The durations are the three real frames.
  EXPECT_EQ(run("mediainfo --Inform='General;%Duration%' '" + out + "'"), "120");
  EXPECT_EQ(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out + "'"), "0.120000");
  // The first picture keeps its own timecode (the pad frames come after it).
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + out + "'"), "00:00:00:00");
  std::vector<std::string> want, got;
  for (const auto& r : rows) want.push_back(r[5]);
  for (const auto& r : mxf8test::packetRows(out)) got.push_back(r[5]);
  EXPECT_EQ(got, want);
  EXPECT_EQ(mxf8test::ourPacketMd5s(out), want);
  // The packages: three pictures, then three empty ones; the sound of the
  // fourth and fifth frames in the first two of those, then silence.
  const std::string b = slurp(out);
  const std::string pictureKey("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x15\x01\x05\x00", 16);
  const std::string soundKey("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x16\x04\x03", 15);
  std::vector<uint64_t> pictureSizes;
  std::string left, right;
  for (size_t p = b.find(pictureKey); p != std::string::npos; p = b.find(pictureKey, p + 16))
    pictureSizes.push_back(be(b, p + 17, 3));
  for (size_t p = b.find(soundKey); p != std::string::npos; p = b.find(soundKey, p + 16)) {
    const uint8_t channel = uint8_t(b[p + 15]);
    ASSERT_EQ(uint8_t(b[p + 16]), 0x83);
    const size_t n = size_t(be(b, p + 17, 3));
    if (channel == 0) left += b.substr(p + 20, n);
    if (channel == 1) right += b.substr(p + 20, n);
  }
  ASSERT_EQ(pictureSizes.size(), 6u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pictureSizes[size_t(k)], uint64_t(atol(rows[size_t(k)][4].c_str()))) << k;
  for (int k = 3; k < 6; ++k) EXPECT_EQ(pictureSizes[size_t(k)], 0u) << k;
  std::string wantLeft, wantRight;
  for (int i = 0; i < 5 * 1920; ++i) {
    wantLeft.append(sound, size_t(i) * 4, 2);
    wantRight.append(sound, size_t(i) * 4 + 2, 2);
  }
  wantLeft.append(1920 * 2, '\0');
  wantRight.append(1920 * 2, '\0');
  EXPECT_TRUE(left == wantLeft) << left.size();
  EXPECT_TRUE(right == wantRight) << right.size();
  // ffmpeg decodes every sound element, the pad packages' too.
  const std::string heard = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s16le -");
  EXPECT_TRUE(heard == wantLeft) << heard.size();
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");
}

// Rates and rasters the format lacks are refused before a file is made
// (a rate without a partition interval divided by zero); an existing
// target is left as it was.
TEST(Mxf3Refusals, OtherRatesRastersAndExistingTargets)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  lumrixtest::ConfigScratch scratch("mxf3-refuse");
  pt::TempDir dir;
  struct Case {
    uint32_t rate, scale, width, height;
  } cases[] = {{30, 1, 1440, 1080}, {0, 0, 1440, 1080}, {48, 1, 1440, 1080}, {25, 1, 1920, 1080}};
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/r" + std::to_string(c.rate) + "_" + std::to_string(c.width) + ".mxf";
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 127);
    ASSERT_TRUE(h);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = int32_t(c.width);
    vid.bmi.height = int32_t(c.height);
    vid.rate = c.rate;
    vid.scale = c.scale;
    XJQINFO xi;
    xjqInfoInit(&xi);
    EXPECT_NE(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &xi), 0u) << c.rate << "/" << c.scale << " " << c.width;
    mfClose(&h);
    EXPECT_EQ(slurp(path), "");
  }
  const std::string target = dir.path() + "/taken.mxf";
  {
    std::ofstream o(target, std::ios::binary);
    o << "not ours";
  }
  const Row& r = kRows[2];
  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeHd(src, r), "");
  const std::string again =
      run("'" + tool("mfcopy") + "' -i '" + src + "' '" + target + "' 127 2>&1 >/dev/null; echo status $?");
  EXPECT_EQ(again.find("status 0"), std::string::npos) << again;
  EXPECT_EQ(slurp(target), "not ours");
}

// The picture descriptor's bit rate is the stream's own (its sequence
// header's, as mediainfo reads it from the elementary stream), not 25 Mb/s
// whatever the stream.
TEST(Mxf3BitRate, TheDescriptorCarriesTheStreamsOwnRate)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "mediainfo");
  for (const char* rate : {"35M", "17.5M", "25M"}) {
    SCOPED_TRACE(rate);
    pt::TempDir dir;
    const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/out.mxf", es = dir.path() + "/es.m2v";
    const std::string recipe = std::string("ffmpeg -v error -y -f lavfi -i testsrc=s=1440x1080:r=25:d=0.48 -f lavfi -i "
                                           "sine=r=48000:d=1 -map 0:v -map 1:a -threads 1 -c:v mpeg2video -pix_fmt yuv420p "
                                           "-g 12 -bf 2 -b:v ") + rate + " -maxrate " + rate + " -bufsize 8M "
                               "-flags +ildct+ilme -top 1 -c:a pcm_s16le -shortest -f mxf -fflags +bitexact ";
    ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
      return run(recipe + "'" + path + "' 2>&1") == "";
    }));
    ASSERT_EQ(run("ffmpeg -v error -y -i '" + src + "' -map 0:v -c copy -f mpeg2video '" + es + "' 2>&1"), "");
    const std::string own = run("mediainfo --Inform='Video;%BitRate_Maximum%' '" + es + "'");
    ASSERT_FALSE(own.empty());
    const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 127 2>&1; echo status $?");
    ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
    EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
    EXPECT_EQ(mxf8test::mediainfoField(out, "Video;%BitRate%"), own);
    EXPECT_EQ(mxf8test::decodedPictureMd5s(out), mxf8test::decodedPictureMd5s(src));
  }
}

} // namespace
