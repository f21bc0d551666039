// XAVC 4:2:2 59.94 copies by mfcopy -i of libx264's 4:2:2 10-bit intra
// files: stored pictures, eight channels (the source's, then silence), the
// fixed 494,592-byte packages from byte 524,288, the drop-frame timecode;
// other rates refused before a file is made.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::md5sOf;
using mxf8test::ourPacketMd5s;
using mxf8test::packetTimes;
using mxf8test::tool;

constexpr long kPackage = 0x78C00;

std::string makeSource(const std::string& path, int tracks, double seconds)
{
  std::string inputs, maps = " -map 0:v";
  for (int t = 0; t < tracks; ++t) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 200 * t) + ":r=48000:d=" + std::to_string(seconds + 1);
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=60000/1001:d=" + std::to_string(seconds) + inputs +
             maps + " -c:v libx264 -pix_fmt yuv422p10le -profile:v high422 -x264-params keyint=1 -b:v 100M "
             "-maxrate 100M -bufsize 3M" + (tracks ? " -c:a pcm_s24le -shortest" : "") +
             " -timecode '01:02:03;04' -f mxf '" + path + "' 2>&1");
}

struct Case {
  const char* name;
  int tracks;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Mxf11Xavc : public ::testing::TestWithParam<Case> {};

TEST_P(Mxf11Xavc, PackagesPicturesSoundAndTimecodeAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Case& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/xavc.mxf";
  ASSERT_EQ(makeSource(src, c.tracks, 0.5), "");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 198 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::vector<std::string> want = packetTimes(src);
  ASSERT_EQ(want.size(), 30u);
  EXPECT_EQ(packetTimes(out), want);
  // Eight channels whatever the source has: its tracks, then silence of
  // 800/801 samples a package (4,004 in five).
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "' | wc -l"), "8");
  for (int ch = 0; ch < 8; ++ch) {
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
    ASSERT_EQ(pcm.size(), size_t(6 * 4004 * 3)) << "channel " << ch;
    if (ch < c.tracks) {
      const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
      EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "channel " << ch;
    } else {
      EXPECT_EQ(pcm, std::string(pcm.size(), '\0')) << "channel " << ch;
    }
  }
  // Packages of 0x78C00 bytes from 0x80000, then a footer under 1 KB.
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0x80000 + 30 * kPackage);
  EXPECT_LT(st.st_size, 0x80000 + 30 * kPackage + 1024);
  // The packages' fill (over half of each) takes no disk.
  EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(st.st_size) * 3 / 4);
  const std::vector<std::string> pos =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), 30u);
  EXPECT_EQ(atol(pos[0].c_str()), 0x80000 + 512); // the picture element after the system item
  for (size_t k = 1; k < pos.size(); ++k) EXPECT_EQ(atol(pos[k].c_str()) - atol(pos[k - 1].c_str()), kPackage) << k;
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_EQ(info.find("IsTruncated"), std::string::npos) << "mediainfo takes the file for a cut one";
  EXPECT_NE(info.find("Time code of first frame                 : 01:02:03;04"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  // Every channel's AES3 descriptor carries its channel status: mediainfo
  // names both items, and the file holds their values (mode 1; the fixed
  // block starting 0x85) once a channel.
  mxf8test::expectAvcSubDescriptor(out, "High 4:2:2");
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(details, "Enumerated mode of carriage of channel status data"), 8u);
  EXPECT_EQ(count(details, "Fixed data pattern for channel status data"), 8u);
  const std::string bytes = lumrixtest::slurp(out).substr(0, 0x80000);
  const std::string mode("\x3d\x10\x00\x09\x00\x00\x00\x01\x00\x00\x00\x01\x01", 13);
  std::string fixed("\x3d\x11\x00\x20\x00\x00\x00\x01\x00\x00\x00\x18\x85", 13);
  fixed.append(23, '\0');
  EXPECT_EQ(count(bytes, mode), 8u);
  EXPECT_EQ(count(bytes, fixed), 8u);
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  EXPECT_EQ(ourPacketMd5s(out), md5sOf(want));
}

// A picture that opens with its parameter sets and whose slice data at
// byte 512 reads as a small length (1 in some thousand of libx264's) is
// copied whole: taking its first 512 bytes for a parameter header refused it.
TEST(Mxf11XavcPictures, SliceDataThatLooksLikeALengthIsCopiedWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/xavc.mxf";
  ASSERT_EQ(makeSource(src, 2, 0.5), "");
  const std::vector<std::string> pos =
      mxf8test::lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + src + "'"));
  ASSERT_EQ(pos.size(), 30u);
  std::string bytes = lumrixtest::slurp(src);
  for (size_t k : {size_t(0), size_t(7), size_t(29)}) {
    size_t at = size_t(atol(pos[k].c_str())) + 16; // past the key
    ASSERT_LT(at, bytes.size());
    const uint8_t ber = uint8_t(bytes[at]);
    at += 1 + ((ber & 0x80) ? (ber & 0x7F) : 0);
    ASSERT_EQ(bytes.compare(at, 5, std::string("\0\0\0\1\x67", 5)), 0) << "picture " << k << " opens with its sets";
    bytes.replace(at + 512, 4, std::string("\x00\x00\x04\x00", 4));
  }
  FILE* f = fopen(src.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 198 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(packetTimes(out), packetTimes(src));
  // The changed bytes damage those pictures' slices: one decoding thread, so
  // ffmpeg conceals them the same way on both files whatever the load.
  const auto pictures = [](const std::string& path) {
    return run("ffmpeg -v quiet -threads 1 -i '" + path + "' -map 0:v -f framemd5 - | grep -v '^#'");
  };
  const std::string want = pictures(src);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 29);
  EXPECT_EQ(pictures(out), want);
}

INSTANTIATE_TEST_SUITE_P(Sound, Mxf11Xavc, ::testing::Values(Case{"two_tracks", 2}, Case{"pictures_alone", 0}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Mxf11Refusals, RatesOtherThan5994AreRefusedBeforeAFileIsMade)
{
  lumrixtest::ConfigScratch scratch("mxf11-refuse");
  pt::TempDir dir;
  for (uint32_t rate : {25u, 50u, 30000u}) {
    const std::string out = dir.path() + "/r" + std::to_string(rate) + ".mxf";
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 198);
    ASSERT_TRUE(h);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 1920;
    vid.bmi.height = 1080;
    vid.fccHandler = vid.bmi.compression = 0x61766331u; // avc1
    vid.rate = rate;
    vid.scale = rate == 30000 ? 1001 : 1;
    XJQINFO info;
    xjqInfoInit(&info);
    EXPECT_NE(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info), 0u) << rate;
    mfClose(&h);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << rate;
  }
}

} // namespace
