// What the XDCAM writer refuses, through the host: pictures of no XDCAM
// profile before anything is written, and sound further ahead of the
// pictures than its buffers hold, after which the file so far is whole.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;

struct Writer {
  MFHANDLE h = nullptr;
  Writer(const std::string& path, int width, int height, uint32_t rate, uint32_t scale, bool fields, bool sound)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 192);
    if (!h) return;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = width;
    vid.bmi.height = height;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = 0x3267706Du; // mpg2
    vid.rate = rate;
    vid.scale = scale;
    vid.pictureFlags = fields ? XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST : 0;
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 2;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 24;
    aud.wfx.blockAlign = 8;
    aud.wfx.avgBytesPerSec = 384000;
    XJQINFO info;
    xjqInfoInit(&info);
    mfSetFileInfo(&h, sound ? 7 : 1, &sys, &vid, sound ? &aud : nullptr, &info);
  }
  ~Writer()
  {
    if (h) mfClose(&h);
  }
  uint32_t picture(const std::string& bytes) { return mxf8test::writePicture(&h, bytes); }
  uint32_t sound(uint32_t at, uint32_t samples)
  {
    return mxf8test::writeSound(&h, at, samples, 3, std::string(size_t(samples) * 8, '\x11'));
  }
};

// The first picture of an MPEG-2 stream of this shape, its headers with it.
std::string firstPicture(const std::string& dir, const std::string& size, const std::string& rate, bool fields)
{
  const std::string es = dir + "/p.m2v";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + size + ":r=" + rate + " -frames:v 2 -c:v mpeg2video "
      "-pix_fmt yuv422p -g 12 -bf 0" + (fields ? " -flags +ildct+ilme -top 1" : "") + " -f mpeg2video '" + es + "'");
  const std::string s = lumrixtest::slurp(es);
  const size_t second = s.find(std::string("\0\0\1\0", 4), s.find(std::string("\0\0\1\0", 4)) + 4);
  return s.substr(0, second);
}

bool exists(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(Mxf10Refusals, PicturesOfNoXdcamProfileAreRefusedBeforeAnythingIsWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  lumrixtest::ConfigScratch scratch("mxf10-refuse");
  pt::TempDir dir;
  struct Case {
    const char* size;
    const char* rate;
    uint32_t num, den;
    bool fields;
  };
  // 30 whole frames a second (XDCAM has 29.97), 1440 wide, 1080i at 50
  // frames a second.
  for (const Case& c : {Case{"1920x1080", "30", 30, 1, false}, Case{"1440x1080", "25", 25, 1, true},
                        Case{"1920x1080", "50", 50, 1, true}}) {
    const std::string out = dir.path() + "/" + c.size + "_" + c.rate + ".mxf";
    const int w = atoi(c.size), h = atoi(strchr(c.size, 'x') + 1);
    Writer wr(out, w, h, c.num, c.den, c.fields, false);
    ASSERT_TRUE(wr.h);
    EXPECT_NE(wr.picture(firstPicture(dir.path(), c.size, c.rate, c.fields)), 0u) << c.size << " " << c.rate;
    EXPECT_FALSE(exists(out)) << c.size << " " << c.rate;
  }
}

TEST(Mxf10Refusals, SoundBeyondTheBuffersIsRefusedAndTheFileStaysWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf10-ahead");
  pt::TempDir dir;
  const std::string out = dir.path() + "/ahead.mxf";
  const std::string pic = firstPicture(dir.path(), "1920x1080", "25", true);
  {
    Writer wr(out, 1920, 1080, 25, 1, true, true);
    ASSERT_TRUE(wr.h);
    ASSERT_EQ(wr.picture(pic), 0u);
    EXPECT_EQ(wr.sound(0, 1920), 0u);
    // Eight seconds more at once: more than a channel's buffer holds.
    EXPECT_NE(wr.sound(1920, 8 * 48000), 0u);
    EXPECT_EQ(wr.picture(pic), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + out + "'"),
            "2");
  // The first package carries the samples given, the second silence.
  const std::string pcm = lumrixtest::runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s24le -");
  ASSERT_EQ(pcm.size(), 2u * 1920 * 3);
  EXPECT_EQ(pcm.substr(0, 1920 * 3), std::string(1920 * 3, '\x11'));
  EXPECT_EQ(pcm.substr(1920 * 3), std::string(1920 * 3, '\0'));
}

// A write that fails (the file size limit: EFBIG) is reported, and the
// file ends after its last whole package with index, footer and header:
// a complete file of the first pictures and their sound.
TEST(Mxf10Refusals, AFailedWriteLeavesACompleteShorterFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "prlimit");
  lumrixtest::ConfigScratch scratch("mxf10-cut");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", cut = dir.path() + "/cut.mxf", log = dir.path() + "/cut.log";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=2 -f lavfi -i sine=f=440:r=48000:d=3 "
                "-map 0:v -map 1:a -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 8M "
                "-g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a pcm_s24le -f mxf '" + src + "' 2>&1"),
            "");
  const int st = system(("prlimit --fsize=6000000 '" + mxf8test::tool("mfcopy") + "' -i -k '" + src + "' '" + cut +
                         "' 192 2>'" + log + "'").c_str());
  EXPECT_NE(st, 0);
  const std::string text = lumrixtest::slurp(log);
  EXPECT_NE(text.find("File too large"), std::string::npos) << text;
  EXPECT_EQ(run("ffprobe -v error '" + cut + "' 2>&1"), "");
  const std::vector<std::string> want = mxf8test::packetMd5s(src), got = mxf8test::packetMd5s(cut);
  ASSERT_GT(got.size(), 5u);
  ASSERT_LT(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  const std::string pcm = lumrixtest::runBytes("ffmpeg -v error -i '" + cut + "' -map 0:a:0 -f s24le -");
  const std::string srcPcm = lumrixtest::runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:0 -f s24le -");
  ASSERT_EQ(pcm.size(), got.size() * 1920 * 3);
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0);
  EXPECT_NE(run("mediainfo '" + cut + "'").find("Closed / Complete"), std::string::npos);
}

} // namespace
