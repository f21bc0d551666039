// The XDCAM writer's settings: a file written strictly forwards into a pipe
// that cat empties, and a header whose durations follow the frames while
// the file grows; the defaults the store is given; refusals that leave the
// file so far complete.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "mediacmd.h"
#include "mediafile.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::packetTimes;
using mxf8test::tool;

const char* const kKey = "Brantor\\PlugIns\\MXF";

void setValue(const char* name, uint32_t v)
{
  kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 1);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
}

uint32_t storedValue(const char* name)
{
  kvCFGClose(KV_CFG_SHARED, 0);
  uint32_t v = 0xDEADBEEFu;
  kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 0);
  return v;
}

// A 1080i50 XDCAM HD422 source of `frames` pictures with two tones.
std::string makeSource(const std::string& src, int frames, const char* format = "mxf")
{
  const std::string seconds = std::to_string(frames / 25.0);
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=" + seconds +
             " -f lavfi -i sine=f=500:r=48000:d=" + std::to_string(frames / 25.0 + 1) +
             " -map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 8M -maxrate 8M -bufsize 4M -g 12 -bf 2"
             " -flags +ildct+ilme -top 1 -c:a pcm_s24le -f " + std::string(format) + " '" + src + "' 2>&1");
}

// The pictures of an MPEG-2 elementary stream, each with the sequence and
// GOP headers before it.
std::vector<std::string> pictures(const std::string& es)
{
  std::vector<std::string> out;
  size_t unit = 0;
  bool picture = false;
  for (size_t at = es.find(std::string("\0\0\1", 3)); at != std::string::npos; at = es.find(std::string("\0\0\1", 3), at + 3)) {
    if (at + 3 >= es.size()) break;
    const uint8_t code = uint8_t(es[at + 3]);
    if (code != 0xB3 && code != 0xB8 && code != 0x00) continue;
    if (picture) {
      out.push_back(es.substr(unit, at - unit));
      unit = at;
      picture = false;
    }
    if (code == 0x00) picture = true;
  }
  if (picture) out.push_back(es.substr(unit));
  return out;
}

// A 1080i50 MPEG-2 4:2:2 elementary stream of `seconds` at `rate`.
std::string makeStream(const std::string& es, const char* seconds, const char* rate)
{
  return run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=") + seconds +
             " -c:v mpeg2video -pix_fmt yuv422p -b:v " + rate +
             " -g 12 -bf 2 -flags +ildct+ilme -top 1 -f mpeg2video '" + es + "' 2>&1");
}

// A type-192 writer given a 1080i50 video record.
MFHANDLE openXdcam(const std::string& out)
{
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 192);
  if (!h) return h;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.bmi.bitCount = 24;
  vid.fccHandler = vid.bmi.compression = 0x78643563u; // xd5c
  vid.rate = 25;
  vid.scale = 1;
  vid.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
  XJQINFO info;
  xjqInfoInit(&info);
  EXPECT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info), 0u);
  return h;
}

TEST(Mxf10Settings, MissingValuesAreStoredAsZero)
{
  lumrixtest::ConfigScratch scratch("mxf10-defaults");
  pt::TempDir dir;
  MFHANDLE h = mfOpen((dir.path() + "/a.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr,
                      KV_CREATE_ALWAYS, 0, 192);
  ASSERT_TRUE(h);
  mfClose(&h);
  for (const char* name : {"TimecodeInvert", "LimitMaxAudio", "UpdateLiveDurations", "DoNotAllowSeeks"})
    EXPECT_EQ(storedValue(name), 0u) << name;
  // Nothing is written without a picture.
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/a.mxf").c_str(), &st), 0);
}

TEST(Mxf10Settings, AFileThatMayNotSeekGoesThroughAPipe)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf10-noseek");
  setValue("DoNotAllowSeeks", 1);
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", fifo = dir.path() + "/pipe.mxf", out = dir.path() + "/out.mxf";
  ASSERT_EQ(makeSource(src, 260), "");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string copy = run("cat '" + fifo + "' > '" + out + "' & '" + tool("mfcopy") + "' -i '" + src + "' '" +
                               fifo + "' 192 2>&1 >/dev/null; echo status $?; wait");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(packetTimes(out), packetTimes(src));
  const std::string pcm = lumrixtest::runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s24le -");
  const std::string srcPcm = lumrixtest::runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:0 -f s24le -");
  ASSERT_EQ(pcm.size(), size_t(260) * 1920 * 3);
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0);
  // Never rewritten: the header stays open and incomplete.
  const std::string b = lumrixtest::slurp(out);
  ASSERT_GT(b.size(), 0x4000u);
  EXPECT_EQ(uint8_t(b[13]), 0x02);
  EXPECT_EQ(uint8_t(b[14]), 0x01);
}

TEST(Mxf10Settings, LiveDurationsFollowTheGrowingFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf10-live");
  setValue("UpdateLiveDurations", 1);
  pt::TempDir dir;
  const std::string es = dir.path() + "/src.m2v", out = dir.path() + "/out.mxf";
  ASSERT_EQ(makeStream(es, "10", "4M"), "");
  const std::vector<std::string> pics = pictures(lumrixtest::slurp(es));
  ASSERT_EQ(pics.size(), 250u);

  MFHANDLE h = openXdcam(out);
  ASSERT_TRUE(h);
  const auto probeFrames = [&]() {
    return run("ffprobe -v error -select_streams v -show_entries stream=duration -of default=nw=1:nk=1 '" + out + "'");
  };
  for (size_t k = 0; k < pics.size(); ++k) {
    std::string bytes = pics[k];
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = reinterpret_cast<uint8_t*>(&bytes[0]);
    rec.capacity = rec.length = uint32_t(bytes.size());
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << k;
    // After the body partition before picture 240 the header names the
    // 240 pictures before it.
    if (k == 240) {
      EXPECT_EQ(probeFrames(), "9.600000");
    }
  }
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(probeFrames(), "10.000000");
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
}

// The packages' timecodes: the material package starts at the first
// frame's VITC (its LTC with TimecodeInvert), the source package at the
// other; every system item carries its frame's VITC, less the start offset
// when item 11 was set with flag 0x40000; the offset of item 11 becomes
// the source tracks' origin.
struct TimecodeCase {
  const char* name;
  uint32_t invert;
  int32_t offset;     // SetMode item 11 (0: not set)
  bool inTimecode;    // with flag 0x40000
  const char *material, *source, *system;
  int origins;        // source tracks with Origin = offset
};

void PrintTo(const TimecodeCase& c, std::ostream* os) { *os << c.name; }

class Mxf10Timecodes : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(Mxf10Timecodes, PackagesAndSystemItemsTakeTheFramesTimecodes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const TimecodeCase& c = GetParam();
  lumrixtest::ConfigScratch scratch("mxf10-timecodes");
  setValue("TimecodeInvert", c.invert);
  pt::TempDir dir;
  const std::string es = dir.path() + "/src.m2v", out = dir.path() + "/tc.mxf";
  ASSERT_EQ(makeStream(es, "0.48", "8M"), "");
  const std::vector<std::string> pics = pictures(lumrixtest::slurp(es));
  ASSERT_EQ(pics.size(), 12u);
  MFHANDLE h = openXdcam(out);
  ASSERT_TRUE(h);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_GET_ITEM);
  cmd.item = 13;
  mfSetMode(&h, &cmd);
  EXPECT_EQ(cmd.value, -1); // all ones at construction
  EXPECT_EQ(cmd.flags & 0xC0u, 0xC0u);
  if (c.offset) {
    initMediaCmd(&cmd, MCMD_SET_ITEM);
    cmd.item = 11;
    cmd.value = c.offset;
    cmd.flags = c.inTimecode ? 0x40000u : 0;
    mfSetMode(&h, &cmd);
    initMediaCmd(&cmd, MCMD_GET_ITEM);
    cmd.item = 11;
    mfSetMode(&h, &cmd);
    EXPECT_EQ(cmd.value, c.offset);
  }
  for (size_t k = 0; k < pics.size(); ++k) {
    DFRAME rec = mxf8test::frameRecord(pics[k]);
    rec.tc2 = 90000 + uint32_t(k);  // VITC from 01:00:00:00
    rec.tc1 = 180000 + uint32_t(k); // LTC from 02:00:00:00
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << k;
  }
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("mediainfo --Inform='Other;%TimeCode_FirstFrame%|%TimeCode_Settings%%MuxingMode%\\n' '" + out + "'"),
            std::string(c.material) + "|Material Package\n" + c.source + "|Source Package\n" + c.system + "|SDTI");
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  size_t origins = 0;
  const std::string want = "Origin - " + std::to_string(c.offset) + " ";
  for (size_t at = details.find(want); at != std::string::npos; at = details.find(want, at + 1)) ++origins;
  EXPECT_EQ(origins, size_t(c.offset ? c.origins : 2 * c.origins));
}

// Ten source tracks (timecode, picture, eight channels) beside as many
// material tracks.
const TimecodeCase kTimecodes[] = {
    {"vitc_leads", 0, 0, false, "01:00:00:00", "02:00:00:00", "01:00:00:00", 10},
    {"inverted", 1, 0, false, "02:00:00:00", "01:00:00:00", "01:00:00:00", 10},
    {"offset", 0, 2, false, "01:00:00:02", "02:00:00:00", "01:00:00:00", 10},
    {"offset_in_timecode", 0, 2, true, "01:00:00:00", "02:00:00:00", "00:59:59:23", 10},
};

INSTANTIATE_TEST_SUITE_P(Starts, Mxf10Timecodes, ::testing::ValuesIn(kTimecodes),
                         [](const ::testing::TestParamInfo<TimecodeCase>& i) { return std::string(i.param.name); });

} // namespace
