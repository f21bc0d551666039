// XDCAM IMX (type 110) copies by mfcopy -i of ffmpeg's D-10 files at 30,
// 40 and 50 Mb/s, 625 and 525 lines, 4 and 8 channels of 16-bit tones:
// ffprobe, mediainfo, the stored pictures, every channel, the size of the
// file, ffmpeg's own D-10 stream parameters, GStreamer and our reader; the
// formats, frames and targets it refuses; the file without its
// dictionaries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "kvaudio.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* rate;
  int height;       // the D-10 frame, its blanking lines included
  int channels;     // of the source
  const char* bitRate;
  const char* fcc;  // the code mfcopy gives the target
  long package;     // bytes of a content package
  const char* commercial;
  bool dropTimecode; // the source starts at 01:00:00;00
};

const Row kRows[] = {
    {"imx50_625_8ch", "25", 608, 8, "50M", "mD10", 312832, "IMX 50", false},
    {"imx40_625_4ch", "25", 608, 4, "40M", "mD40", 262656, "IMX 40", false},
    {"imx50_525_8ch", "30000/1001", 512, 8, "50M", "mD10", 261120, "IMX 50", true},
    {"imx30_525_4ch", "30000/1001", 512, 4, "30M", "mD30", 177664, "IMX 30", true},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

constexpr int kFrames = 12;

// A D-10 file by ffmpeg: testsrc pictures and a tone a channel (channel c
// at 300 + 100 c Hz), 16-bit. ffmpeg's D-10 muxer takes 29.97 frames only
// at 30 Mb/s (the others' bytes are not whole): those go into its OP1a file.
bool ffmpegD10(const Row& r) { return r.height == 608 || std::string(r.bitRate) == "30M"; }

std::string makeD10(const std::string& path, const Row& r)
{
  std::string inputs, pan = "amerge=inputs=" + std::to_string(r.channels);
  for (int c = 0; c < r.channels; ++c)
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 100 * c) + ":r=48000:d=2";
  std::string audioIn;
  for (int c = 0; c < r.channels; ++c) audioIn += "[" + std::to_string(c + 1) + ":a]";
  const std::string format = ffmpegD10(r) ? "mxf_d10" : "mxf";
  const std::string b = r.bitRate;
  char d[32];
  snprintf(d, sizeof d, "%.6f", r.height == 608 ? kFrames / 25.0 : kFrames * 1001 / 30000.0);
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x" + std::to_string(r.height - 32) + ":r=" + r.rate + ":d=" + d +
             inputs +
             " -filter_complex '[0:v]pad=720:" + std::to_string(r.height) + ":0:32,setfield=tff[v];" + audioIn + pan +
             "[a]' -map '[v]' -map '[a]' -shortest -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v " + b + " -minrate " + b + " -maxrate " + b +
             " -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 -qmax 12"
             " -top 1 -c:a pcm_s16le" + (r.dropTimecode ? " -timecode '01:00:00;00'" : "") + " -f " + format + " '" +
             path + "' 2>&1");
}

std::string channelPcm(const std::string& path, int c)
{
  return runBytes("ffmpeg -v error -i '" + path + "' -map 0:a -af 'pan=mono|c0=c" + std::to_string(c) + "' -f s16le -");
}

long fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

std::string slurp(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Mxf2Copy : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf2Copy, PicturesChannelsSizeAndParametersAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/imx.mxf";
  ASSERT_EQ(makeD10(src, r), "");
  const std::string copy =
      run("'" + tool("mfcopy") + "' -v " + r.fcc + " -i '" + src + "' '" + out + "' 110 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  // Header partition (8,704 bytes with the index), the packages, the
  // 512-byte footer.
  EXPECT_EQ(fileSize(out), 8704 + kFrames * r.package + 512);
  const std::vector<std::string> want = mxf8test::packetMd5s(src);
  ASSERT_EQ(want.size(), size_t(kFrames));
  EXPECT_EQ(mxf8test::packetMd5s(out), want);
  // Our reader's pictures: the packets' own md5s (the framemd5 column
  // before any side data).
  std::vector<std::string> stored;
  for (const auto& f : mxf8test::packetRows(src)) stored.push_back(f.size() > 5 ? f[5] : "");
  EXPECT_EQ(mxf8test::ourPacketMd5s(out), stored);
  // Our reader's sound of every channel: the source's (8-channel rows).
  if (r.channels == 8) {
    const std::string reader = "'" + tool("mfreadall") + "' -a all '";
    const std::string ours = runBytes(reader + out + "' 2>/dev/null"), theirs = runBytes(reader + src + "' 2>/dev/null");
    EXPECT_FALSE(ours.empty());
    EXPECT_TRUE(ours == theirs) << ours.size() << " against " << theirs.size() << " bytes";
  }
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=channels,sample_rate,bits_per_sample "
                "-of csv=p=0 '" + out + "'"),
            "48000,8,16");
  // Every channel is its tone; the slots past the source's are silent.
  for (int c = 0; c < 8; ++c) {
    const std::string pcm = channelPcm(out, c);
    ASSERT_FALSE(pcm.empty()) << c;
    if (c < r.channels) {
      const std::string srcPcm = channelPcm(src, c);
      EXPECT_EQ(pcm.size(), srcPcm.size()) << "channel " << c;
      EXPECT_TRUE(pcm == srcPcm) << "channel " << c << " differs";
    } else {
      EXPECT_EQ(pcm, std::string(pcm.size(), '\0')) << "channel " << c << " is not silent";
    }
  }
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Format profile                           : OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  EXPECT_NE(info.find(std::string("Commercial name                          : ") + r.commercial), std::string::npos)
      << info;
  EXPECT_NE(info.find("Channel(s)                               : 8 channels"), std::string::npos) << info;
  if (r.dropTimecode) {
    EXPECT_NE(info.find("Time code of first frame                 : 01:00:00;00"), std::string::npos) << info;
  }
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");

  // The stream parameters ffmpeg's own D-10 muxer gives the same frames.
  if (ffmpegD10(r)) {
    const std::string ref = dir.path() + "/ref.mxf";
    ASSERT_EQ(run("ffmpeg -v error -i '" + src + "' -map 0 -c copy -f mxf_d10 '" + ref + "' 2>&1"), "");
    const std::string fields = "stream=codec_name,profile,width,height,pix_fmt,field_order,r_frame_rate,"
                               "sample_rate,bits_per_sample:stream_tags=";
    EXPECT_EQ(run("ffprobe -v error -show_entries " + fields + " -of csv=p=0 '" + out + "'"),
              run("ffprobe -v error -show_entries " + fields + " -of csv=p=0 '" + ref + "'"));
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Mxf2Copy, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

struct Writer {
  MFHANDLE h = nullptr;
  uint32_t info = 0;
  Writer(const std::string& path, int height, uint32_t rate, uint32_t scale, uint16_t channels)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 110);
    if (!h) return;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 720;
    vid.bmi.height = height;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = 0x3031446Du;
    vid.rate = rate;
    vid.scale = scale;
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = channels;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 16;
    aud.wfx.blockAlign = uint16_t(2 * channels);
    XJQINFO xi;
    xjqInfoInit(&xi);
    const uint32_t mask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    info = mfSetFileInfo(&h, 1 | mask, &sys, &vid, &aud, &xi);
  }
  ~Writer()
  {
    if (h) mfClose(&h);
  }
  uint32_t picture(const std::string& bytes) { return mxf8test::writePicture(&h, bytes); }
};

// 24 frames a second and nine channels are refused before anything is
// written; a picture over its room is refused and the file so far stays
// whole; an existing target is left as it was.
TEST(Mxf2Refusals, RatesChannelsOversizedPicturesAndExistingTargets)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf2-refuse");
  pt::TempDir dir;
  {
    Writer film(dir.path() + "/film.mxf", 608, 24, 1, 8);
    ASSERT_TRUE(film.h);
    EXPECT_NE(film.info, 0u);
    Writer nine(dir.path() + "/nine.mxf", 608, 25, 1, 9);
    ASSERT_TRUE(nine.h);
    EXPECT_NE(nine.info, 0u);
    Writer hd(dir.path() + "/hd.mxf", 1080, 25, 1, 8);
    ASSERT_TRUE(hd.h);
    EXPECT_NE(hd.info, 0u);
  }
  EXPECT_EQ(fileSize(dir.path() + "/film.mxf"), 0);
  EXPECT_EQ(fileSize(dir.path() + "/nine.mxf"), 0);

  const Row& r = kRows[0];
  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeD10(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), size_t(kFrames) * 250000);
  const std::string out = dir.path() + "/over.mxf";
  {
    Writer w(out, 608, 25, 1, 8);
    ASSERT_EQ(w.info, 0u);
    EXPECT_EQ(w.picture(pics.substr(0, 250000)), 0u);
    EXPECT_NE(w.picture(std::string(300000, '\0')), 0u);
    EXPECT_EQ(w.picture(pics.substr(250000, 250000)), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + out + "'"),
            "2");
  EXPECT_EQ(fileSize(out), 8704 + 2 * r.package + 512);

  // The target exists: refused, and its bytes stay.
  const std::string before = slurp(out);
  const std::string again =
      run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 110 2>&1 >/dev/null; echo status $?");
  EXPECT_EQ(again.find("status 0"), std::string::npos) << again;
  EXPECT_NE(again.find("the file exists"), std::string::npos) << again;
  EXPECT_TRUE(slurp(out) == before);
}

// Sound given before the first picture is held for it; pictures that
// come before their sound wait (none is lost); a close with sound owed
// completes the last package with silence.
TEST(Mxf2Sound, EarlySoundWaitingPicturesAndOwedSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf2-sound");
  pt::TempDir dir;
  const Row& r = kRows[0];
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/sound.mxf";
  ASSERT_EQ(makeD10(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_GE(pics.size(), 3u * 250000);
  // Two frames of stereo samples, each sample its own number.
  std::string frames[2];
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 1920 * 2; ++i) {
      const int16_t v = int16_t(f * 4000 + i);
      frames[f].append(reinterpret_cast<const char*>(&v), 2);
    }
  {
    Writer w(out, 608, 25, 1, 2);
    ASSERT_EQ(w.info, 0u);
    EXPECT_EQ(mxf8test::writeSound(&w.h, 0, 1920, 3, frames[0]), 0u);
    EXPECT_EQ(w.picture(pics.substr(0, 250000)), 0u);
    EXPECT_EQ(w.picture(pics.substr(250000, 250000)), 0u);
    EXPECT_EQ(mxf8test::writeSound(&w.h, 1920, 1920, 3, frames[1]), 0u);
    EXPECT_EQ(w.picture(pics.substr(500000, 250000)), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(fileSize(out), 8704 + 3 * r.package + 512);
  const std::string left = channelPcm(out, 0), right = channelPcm(out, 1);
  std::string wantLeft, wantRight;
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < 1920; ++i) {
      wantLeft.append(frames[f], size_t(i) * 4, 2);
      wantRight.append(frames[f], size_t(i) * 4 + 2, 2);
    }
  wantLeft.append(1920 * 2, '\0');
  wantRight.append(1920 * 2, '\0');
  EXPECT_TRUE(left == wantLeft) << left.size() << " bytes";
  EXPECT_TRUE(right == wantRight) << right.size() << " bytes";
}

// Without types.xml and the dictionary beside the plug-in (and no install
// folder set), two warnings and a valid file: the built-in names answer.
TEST(Mxf2Dictionaries, MissingFilesWarnTwiceAndTheFileIsWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf2-dict");
  pt::TempDir dir;
  const std::string plugins = dir.path() + "/plugins";
  ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0);
  const char* real = getenv("LUMRIX_PLUGIN_DIR");
  ASSERT_TRUE(real);
  // Copies: the host finds a plug-in's real folder through links.
  for (const char* p : {"kvx_MXF.k3q", "kvx_MXF2.k3q"})
    ASSERT_EQ(run("cp '" + std::string(real) + "/" + p + "' '" + plugins + "/' 2>&1"), "");
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/imx.mxf";
  ASSERT_EQ(makeD10(src, kRows[0]), "");
  const std::string log = run("cd '" + dir.path() + "' && LUMRIX_LOG_STDERR=1 LUMRIX_PLUGIN_DIR='" + plugins + "' '" + tool("mfcopy") +
                              "' -i '" + src + "' '" + out + "' 110 2>&1; echo status $?");
  ASSERT_NE(log.find("status 0"), std::string::npos) << log;
  size_t warnings = 0;
  for (size_t at = 0; (at = log.find("WARNING(kvx_Mxf2)", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 2u) << log;
  EXPECT_NE(log.find("Unable to find XML files, or open Brantor location key"), std::string::npos) << log;
  EXPECT_NE(log.find("Unable to find XML Dictionary for the MXF plug in"), std::string::npos) << log;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(mxf8test::packetMd5s(out), mxf8test::packetMd5s(src));
}

// The element packer: each pair's samples land in their slots (as the
// unpacker reads them back), silence elsewhere, the header's count and
// five-frame sequence.
TEST(Aes3Element16, SamplesLandInTheirSlotsAndTheHeaderCountsThem)
{
  const uint32_t n = 1602;
  std::vector<uint8_t> el(4 + 32 * n, 0xEE), src(n * 4);
  for (uint32_t i = 0; i < n * 2; ++i) {
    const int16_t v = int16_t(i * 37 - 20000);
    memcpy(&src[i * 2], &v, 2);
  }
  ASSERT_EQ(KVAudioZero16toAES316(el.data(), n, 7, 0), 0u);
  EXPECT_EQ(el[0], 0x80 | (7 % 5 + 1));
  EXPECT_EQ(el[1] | el[2] << 8, int(n));
  ASSERT_EQ(KVAudioInterleave16toAES316(el.data(), src.data(), 5, 0, n, 7, 0), 0u);
  std::vector<uint8_t> p[4];
  for (auto& v : p) v.assign(n * 4, 0x55);
  KVAudioDeinterleaveAES316to16(el.data() + 4, p[0].data(), p[1].data(), p[2].data(), p[3].data(), n);
  EXPECT_TRUE(p[2] == src) << "channels 5 and 6";
  for (int k : {0, 1, 3}) EXPECT_EQ(p[k], std::vector<uint8_t>(n * 4, 0)) << "pair " << k;
  // Every word carries its slot number; 625 lines have no sequence.
  for (uint32_t i = 0; i < n; i += 401)
    for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(el[4 + i * 32 + c * 4] & 7, int(c));
  el.resize(4 + 32 * 1920);
  KVAudioZero16toAES316(el.data(), 1920, 3, 1);
  EXPECT_EQ(el[0], 0x80);
  EXPECT_EQ(el[1] | el[2] << 8, 1920);
  EXPECT_EQ(KVAudioInterleave16toAES316(el.data(), src.data(), 8, 0, 1, 0, 1), 0xFFFFFFFFu);
}

} // namespace
