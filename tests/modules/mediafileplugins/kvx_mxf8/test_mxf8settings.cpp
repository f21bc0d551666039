// The OP1a writer's settings in the shared store and its codec catalogue,
// through the host: defaults written back, the sound layout the settings
// choose in a copy, the catalogue rows and the codec options.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "mediafile.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;
using mxf8test::tool;

const char* const kKey = "Brantor\\PlugIns\\KVMXFOP1a";

// A store of the test's own, and the program's store again afterwards.
class Store {
public:
  explicit Store(const char* tag)
      : m_config(getenv("LUMRIX_CONFIG_DIR") ? getenv("LUMRIX_CONFIG_DIR") : ""),
        m_log(getenv("LUMRIX_LOG_DIR") ? getenv("LUMRIX_LOG_DIR") : ""), m_scratch(new lumrixtest::ConfigScratch(tag))
  {
  }
  ~Store()
  {
    m_scratch.reset();
    setenv("LUMRIX_CONFIG_DIR", m_config.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_log.c_str(), 1);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  const std::string& dir() const { return m_scratch->dir(); }

  // Values as another process reads them: from the file.
  static uint32_t read(const char* key, const char* name)
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    uint32_t v = 0xDEADBEEFu;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0);
    return v;
  }
  static void write(const char* name, uint32_t v)
  {
    kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 1);
    ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  }

private:
  std::string m_config, m_log;
  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
};

MFHANDLE openTarget(const std::string& path)
{
  return mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
}

// A fresh store gets every setting with its default, on disk at once.
TEST(Mxf8Settings, DefaultsAreWrittenToAFreshStore)
{
  Store store("mxf8settings");
  pt::TempDir dir;
  MFHANDLE h = openTarget(dir.path() + "/a.mxf");
  ASSERT_TRUE(h);
  mfClose(&h);
  const struct {
    const char* key;
    const char* name;
    uint32_t value;
  } kDefaults[] = {
      {"XJQ\\Config", "SDAspectRatio16by9", 0}, {kKey, "NTSCLimitActive480", 1}, {kKey, "MaxVerticalBlankLines", 100},
      {kKey, "FrameWrapInterlaced", 1},         {kKey, "OverrideBitRate", 0},    {kKey, "VITCIsSDTI", 0},
      {kKey, "OverrideAudio", 0},               {kKey, "EnableStereoPairs", 0},  {kKey, "EnableMono", 1},
      {kKey, "EnableBWF", 0},                   {"Brantor\\PlugIns\\MXF", "TimecodeInvert", 0},
      {kKey, "AudioBigEndian", 0},
  };
  for (const auto& d : kDefaults) EXPECT_EQ(Store::read(d.key, d.name), d.value) << d.name;
  // A value the user set stays as set.
  Store::write("EnableMono", 0);
  h = openTarget(dir.path() + "/b.mxf");
  ASSERT_TRUE(h);
  mfClose(&h);
  EXPECT_EQ(Store::read(kKey, "EnableMono"), 0u);
}

struct LayoutCase {
  const char* name;
  uint32_t overrideAudio, mono, pairs, bwf;
  int tracks, trackChannels; // of the copy
  const char* wrapping;      // mediainfo's, on every sound track
};

const LayoutCase kCases[] = {
    // The host's type (a track a channel, as the source has) wins...
    {"host_type_wins", 0, 0, 1, 0, 8, 1, "Frame (AES)"},
    // ... unless the settings are to win.
    {"settings_pairs", 1, 0, 1, 0, 4, 2, "Frame (BWF)"},
    {"settings_one_track", 1, 0, 0, 0, 1, 8, "Frame (BWF)"},
    {"settings_mono", 1, 1, 1, 0, 8, 1, "Frame (AES)"},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The samples of all sound tracks of a file, channel after channel.
std::string allChannels(const std::string& path, int tracks)
{
  if (tracks == 1) return lumrixtest::runBytes("ffmpeg -v error -i '" + path + "' -map 0:a -f s24le -");
  std::string f;
  for (int t = 0; t < tracks; ++t) f += "[0:a:" + std::to_string(t) + "]";
  return lumrixtest::runBytes("ffmpeg -v error -i '" + path + "' -filter_complex '" + f +
                              "amerge=inputs=" + std::to_string(tracks) + "' -f s24le -");
}

class Mxf8SettingsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Mxf8SettingsLayout, TheStoresSoundLayoutShapesTheCopy)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const LayoutCase& c = GetParam();
  Store store("mxf8layout");
  Store::write("OverrideAudio", c.overrideAudio);
  Store::write("EnableMono", c.mono);
  Store::write("EnableStereoPairs", c.pairs);
  Store::write("EnableBWF", c.bwf);
  kvCFGClose(KV_CFG_SHARED, 0);
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  std::string inputs, maps;
  for (int t = 0; t < 8; ++t) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 100 * t) + ":r=48000:d=1";
    maps += " -map " + std::to_string(t + 1);
  }
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=1" + inputs + " -map 0" + maps +
      " -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le '" + src + "'");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::vector<std::string> channels =
      lines(run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 '" + out + "'"));
  EXPECT_EQ(channels, std::vector<std::string>(size_t(c.tracks), std::to_string(c.trackChannels)));
  // Every channel's samples, in the source's order.
  const std::string pcm = allChannels(out, c.tracks);
  EXPECT_EQ(pcm.size(), size_t(48000) * 8 * 3);
  EXPECT_TRUE(pcm == allChannels(src, 8)) << "sound differs";
  const std::string info = run("mediainfo '" + out + "'");
  size_t n = 0;
  for (size_t at = info.find(c.wrapping); at != std::string::npos; at = info.find(c.wrapping, at + 1)) ++n;
  EXPECT_EQ(n, size_t(c.tracks)) << info;
}

INSTANTIATE_TEST_SUITE_P(Cases, Mxf8SettingsLayout, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// OverrideBitRate names the bit rate an MPEG-2 picture track is described
// with; without it a 720p50 4:2:0 stream is described as XDCAM EX, 35 Mb/s.
TEST(Mxf8Settings, OverrideBitRateDescribesTheMpeg2Track)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "mediainfo");
  Store store("mxf8bitrate");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.ts";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1280x720:r=50:d=0.5 -c:v mpeg2video -g 12 -bf 2 -b:v 20M '" + src +
      "'");
  const auto described = [&](const std::string& out) {
    EXPECT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
    for (const std::string& l : lines(run("mediainfo '" + out + "'")))
      if (l.rfind("Bit rate  ", 0) == 0) return l.substr(l.find(':') + 2);
    return std::string();
  };
  EXPECT_EQ(described(dir.path() + "/own.mxf"), "35.0 Mb/s");
  Store::write("OverrideBitRate", 30000000);
  kvCFGClose(KV_CFG_SHARED, 0);
  EXPECT_EQ(described(dir.path() + "/set.mxf"), "30.0 Mb/s");
}

// The catalogue through the host's object: 69 rows, each with its code;
// past the end nothing is written.
TEST(Mxf8Codecs, CatalogueRowsAndTheirEnd)
{
  Store store("mxf8codecs");
  pt::TempDir dir;
  MFHANDLE h = openTarget(dir.path() + "/a.mxf");
  ASSERT_TRUE(h);
  CAMediaFile* f = mfGetObject(&h);
  ASSERT_TRUE(f);
  const struct {
    uint32_t row;
    const char* name;
    const char* description;
    uint32_t flags, code;
  } kRows[] = {
      {0, "DV-25", "DV-25", 0x10000023u, 0x35327664u},
      {2, "8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr Standard Definition", 0x10000023u,
       0x32767579u},
      {8, "AVCi-200 720p60", "AVCi-200 720p60", 0x10000023u, 0x61693270u},
      {32, "XDCAM HD422 1920x1080i50", "XDCAM HD422 1920x1080i50 50 Mbps CBR", 0x10000023u, 0x78643563u},
      {37, "XAVC 1280_720_422 5994p  -  Codec", "XAVC 1280_720_422 5994p  - Codec", 0x10000021u, 0x34363268u},
      {54, "XAVC I Frame only - Codec", "XAVC I Frame only (8 bit) - Codec", 0x10000021u, 0x61697649u},
      {55, "XAVC I Frame only - Codec", "XAVC I Frame only (10 bit) - Codec", 0x10000021u, 0x6169765Fu},
      {56, "MPEG2 SD Long GOP - Codec", "MPEG2 SD Long GOP - Codec", 0x10000021u, 0x3130374Du},
      {68, "Sony XAVC 480", "Sony XAVC 480", 0x10000023u, 0x78693438u},
  };
  for (const auto& r : kRows) {
    char name[64], description[64];
    uint32_t flags = 0, extra = 7;
    EXPECT_EQ(f->GetCodecs(0, r.row, name, description, &flags, &extra), r.code) << r.row;
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(description, r.description);
    EXPECT_EQ(flags, r.flags) << r.row;
    EXPECT_EQ(extra, 0u) << r.row;
  }
  size_t longest = 0;
  for (uint32_t row = 0; row < 69; ++row) {
    char name[64] = {0}, description[64] = {0};
    EXPECT_NE(f->GetCodecs(0, row, name, description, nullptr, nullptr), 0xFFFFFFFFu) << row;
    longest = std::max({longest, strlen(name) + 1, strlen(description) + 1});
  }
  EXPECT_LE(longest, 49u);
  char untouched[8] = "keep";
  uint32_t flags = 5;
  EXPECT_EQ(f->GetCodecs(0, 69, untouched, untouched, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(f->GetCodecs(uint32_t(-1), 0, untouched, untouched, &flags, nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(flags, 5u);
  mfClose(&h);
}

// Codec options land in the video and audio records the file information
// is made from, as each codec allows them.
TEST(Mxf8Codecs, OptionsAsEachCodecAllowsThem)
{
  Store store("mxf8options");
  pt::TempDir dir;
  MFHANDLE h = openTarget(dir.path() + "/a.mxf");
  ASSERT_TRUE(h);
  CAMediaFile* f = mfGetObject(&h);
  ASSERT_TRUE(f);
  const uint32_t dv = 0x35327664u, uyvy = 0x32767579u, xd5c = 0x78643563u, jxs = 0x6A78796Cu;
  const auto height = [&]() { return f->GetItem(2); };
  EXPECT_EQ(f->SetCodecOption(0, dv, 2, 576, nullptr), 576u);
  EXPECT_EQ(f->SetCodecOption(0, dv, 2, 1080, nullptr), 480u); // above the current 576
  EXPECT_EQ(height(), 480u);
  EXPECT_EQ(f->SetCodecOption(0, dv, 2, 576, nullptr), 576u);
  EXPECT_EQ(f->SetCodecOption(0, dv, 2, 300, nullptr), 576u); // below the current 576
  EXPECT_EQ(f->SetCodecOption(0, dv, 3, 1920, nullptr), 720u);
  EXPECT_EQ(f->GetItem(3), 720u);
  EXPECT_EQ(f->SetCodecOption(0, uyvy, 2, 486, nullptr), 480u); // NTSCLimitActive480 1
  EXPECT_EQ(f->SetCodecOption(0, uyvy, 2, 1080, nullptr), 1080u);
  EXPECT_EQ(f->SetCodecOption(0, xd5c, 2, 576, nullptr), 1080u);
  EXPECT_EQ(f->SetCodecOption(0, xd5c, 3, 720, nullptr), 1920u);
  EXPECT_EQ(f->SetCodecOption(0, xd5c, 4, 8, nullptr), 24u);
  EXPECT_EQ(f->GetItem(4), 24u);
  EXPECT_EQ(f->SetCodecOption(0, jxs, 6, 9000, nullptr), 9000u);
  EXPECT_EQ(f->SetCodecOption(0, jxs, 7, 100000, nullptr), 0xFFFFFFFFu); // the data rate; quality goes to 0
  EXPECT_EQ(f->SetCodecOption(0, uyvy, 11, 16, nullptr), 24u);
  mfClose(&h);

  // With the NTSC limit off a 486-line '2vuy' height stays 486.
  Store::write("NTSCLimitActive480", 0);
  h = openTarget(dir.path() + "/b.mxf");
  ASSERT_TRUE(h);
  f = mfGetObject(&h);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->SetCodecOption(0, uyvy, 2, 486, nullptr), 486u);
  mfClose(&h);
}

} // namespace
