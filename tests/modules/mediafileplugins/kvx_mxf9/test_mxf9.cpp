// HDCAM SR files: copies by mfcopy -i of ffmpeg's MPEG-4 Visual movies
// (no Debian encoder makes HDCAM SR; mpeg4 frames stand in, smaller than
// a full frame, so the half sizes), and pictures padded to a codec's full
// payload written through the host: packages of the codec rows' sizes
// from byte 19,456, the pictures and each channel's samples as the
// source's, twelve channels, the CDCI or RGBA descriptor with its MPEG-4
// sub-descriptor as mediainfo reads it.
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
#include "mediafile.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

constexpr long kEssence = 19456; // 0x4C00

std::string makeSource(const std::string& path, int width, int height, const char* rate, int tracks, double seconds)
{
  std::string inputs, maps = " -map 0:v";
  for (int t = 0; t < tracks; ++t) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 200 * t) + ":r=48000:d=" + std::to_string(seconds + 1);
    maps += " -map " + std::to_string(t + 1) + ":a";
  }
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(width) + "x" + std::to_string(height) +
             ":r=" + rate + ":d=" + std::to_string(seconds) + inputs + maps + " -c:v mpeg4 -q:v 4" +
             (tracks ? " -c:a pcm_s24le -shortest" : "") + " '" + path + "' 2>&1");
}

// The MD5 of each picture ffmpeg decodes, cut to the source's size (a
// 1080-line row stores 1088 lines).
std::vector<std::string> decodedMd5s(const std::string& path, int width, int height)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(run("ffmpeg -v error -i '" + path + "' -map 0:v -vf crop=" + std::to_string(width) +
                                        ":" + std::to_string(height) + ":0:0 -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

long fileSize(const std::string& path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Packet positions of the pictures: every package of one size from the
// first essence byte (the picture element after the 512-byte system item).
void expectPackages(const std::string& out, size_t pictures, long package)
{
  const std::vector<std::string> pos =
      lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(pos.size(), pictures);
  EXPECT_EQ(atol(pos[0].c_str()), kEssence + 512);
  for (size_t k = 1; k < pos.size(); ++k) EXPECT_EQ(atol(pos[k].c_str()) - atol(pos[k - 1].c_str()), package) << k;
  const long size = fileSize(out);
  EXPECT_GT(size, kEssence + long(pictures) * package);
  EXPECT_LT(size, kEssence + long(pictures) * package + 1024); // the footer and the random index pack
}

struct Case {
  const char* name;
  const char* code; // mfcopy -v
  int width, height;
  const char* rate;
  int tracks;
  size_t pictures;
  long package;     // the half sizes' package
  size_t samples;   // a channel's samples in the file
  const char* descriptor;
  const char* bitRate; // the sub-descriptor's
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Mxf9Copy : public ::testing::TestWithParam<Case> {};

TEST_P(Mxf9Copy, PackagesPicturesAndTwelveChannelsAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Case& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/sr.mxf";
  ASSERT_EQ(makeSource(src, c.width, c.height, c.rate, c.tracks, 0.4), "");
  const std::string copy =
      run("'" + tool("mfcopy") + "' -i -v " + c.code + " '" + src + "' '" + out + "' 186 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), c.pictures);
  EXPECT_EQ(packetMd5s(out), want);
  EXPECT_EQ(decodedMd5s(out, c.width, c.height), decodedMd5s(src, c.width, c.height));
  expectPackages(out, c.pictures, c.package);
  // Twelve channels whatever the source has: its tracks, then silence.
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "' | wc -l"), "12");
  for (int ch = 0; ch < 12; ++ch) {
    const std::string pcm = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
    ASSERT_EQ(pcm.size(), c.samples * 3) << "channel " << ch;
    if (ch < c.tracks) {
      const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:" + std::to_string(ch) + " -f s24le -");
      ASSERT_GE(srcPcm.size(), pcm.size()) << "channel " << ch;
      EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << "channel " << ch;
    } else {
      EXPECT_EQ(pcm, std::string(pcm.size(), '\0')) << "channel " << ch;
    }
  }
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_EQ(info.find("IsTruncated"), std::string::npos) << "mediainfo takes the file for a cut one";
  EXPECT_NE(info.find("OP-1a"), std::string::npos) << info;
  EXPECT_NE(info.find("Closed / Complete"), std::string::npos) << info;
  EXPECT_NE(info.find("MPEG-4 Visual"), std::string::npos) << info;
  EXPECT_NE(info.find("Audio #12"), std::string::npos) << info;
  EXPECT_NE(info.find("Writing application                      : Lumrix HDCAM SR writer"), std::string::npos) << info;
  EXPECT_EQ(info.find("Audio #13"), std::string::npos) << info;
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  EXPECT_NE(details.find(c.descriptor), std::string::npos);
  EXPECT_NE(details.find("MPEG-4 Visual Sub-Descriptor"), std::string::npos);
  EXPECT_NE(details.find(std::string("Maximum bit rate - ") + c.bitRate + " "), std::string::npos);
  EXPECT_NE(details.find("Profile and level - Simple Studio"), std::string::npos);
  // The ancillary track (16): described, pointed at by the material
  // package, and an empty element in every package.
  EXPECT_NE(details.find("ANC Packets Descriptor"), std::string::npos);
  EXPECT_NE(details.find("LinkedTrackID - 16 "), std::string::npos);
  EXPECT_NE(details.find("SourceTrackID - 16 "), std::string::npos);
  size_t ancElements = 0;
  for (size_t at = details.find(" ANC (20 bytes)"); at != std::string::npos; at = details.find(" ANC (20 bytes)", at + 1))
    ++ancElements;
  EXPECT_EQ(ancElements, c.pictures);
  mxf8test::expectGstreamerTakesEveryPicture(out, dir.path(), src);
  EXPECT_EQ(ourPacketMd5s(out), want);
}

// 25: 1,920 samples a package; 29.97: 1602, 1601, 1602, 1601, 1602;
// 59.94: 800, 801, 801, 801, 801.
const Case kCases[] = {
    {"hdsr_1080p25", "HDSR", 1920, 1080, "25", 2, 10, 1024000, 10 * 1920, "CDCI Essence Descriptor", "187500000"},
    {"hds4_1080p25_pictures_alone", "HDS4", 1920, 1080, "25", 0, 10, 1024000, 10 * 1920, "RGBA Essence Descriptor",
     "187500000"},
    {"hdsr_1080p2997", "HDSR", 1920, 1080, "30000/1001", 3, 12, 1011712, 2 * 8008 + 1602 + 1601,
     "CDCI Essence Descriptor", "225000000"},
    {"hdsr_720p5994", "HDSR", 1280, 720, "60000/1001", 1, 24, 504320, 4 * 4004 + 800 + 3 * 801,
     "CDCI Essence Descriptor", "225000000"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Mxf9Copy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A writer of type 186 through the host.
struct Writer {
  MFHANDLE h = nullptr;
  uint32_t info = 0;
  Writer(const std::string& path, const char* code, int width, int height, uint32_t rate, uint32_t scale)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 186);
    if (!h) return;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = width;
    vid.bmi.height = height;
    vid.bmi.bitCount = 24;
    memcpy(&vid.fccHandler, code, 4);
    memcpy(&vid.bmi.compression, code, 4);
    vid.rate = rate;
    vid.scale = scale;
    XJQINFO xi;
    xjqInfoInit(&xi);
    info = mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &xi);
  }
  ~Writer()
  {
    if (h) mfClose(&h);
  }
  uint32_t picture(const std::string& bytes) { return mxf8test::writePicture(&h, bytes); }
  uint32_t sound(uint32_t mask, uint32_t samples)
  {
    const std::string bytes(size_t(samples) * 4 * uint32_t(__builtin_popcount(mask)), '\x10');
    return mxf8test::writeSound(&h, MF_FRAME_CONTINUE, samples, mask, bytes);
  }
};

// The source's stored pictures, one string each.
std::vector<std::string> pictures(const std::string& src)
{
  const std::string all = mxf8test::storedPictures(src);
  std::vector<std::string> out;
  size_t at = 0;
  for (const std::string& s : lines(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" +
                                        src + "'"))) {
    out.push_back(all.substr(at, size_t(atol(s.c_str()))));
    at += out.back().size();
  }
  return out;
}

struct FullCase {
  const char* name;
  const char* code;
  int width, height;
  uint32_t rate, scale;
  size_t firstBytes; // pictures padded to this
  long package;
  size_t samples; // a channel's (silent) samples in the file
  const char* descriptor;
  const char* bitRate;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class Mxf9Sizes : public ::testing::TestWithParam<FullCase> {};

// Pictures of a row's full payload take its full packages; a first
// picture of 937,500 bytes switches the file to the half sizes.
TEST_P(Mxf9Sizes, TheFirstPicturesSizeChoosesThePackages)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const FullCase& c = GetParam();
  lumrixtest::ConfigScratch scratch("mxf9-sizes");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/sr.mxf";
  ASSERT_EQ(makeSource(src, c.width, c.height, "25", 0, 0.12), "");
  const std::vector<std::string> pics = pictures(src);
  ASSERT_EQ(pics.size(), 3u);
  {
    Writer w(out, c.code, c.width, c.height, c.rate, c.scale);
    ASSERT_TRUE(w.h);
    ASSERT_EQ(w.info, 0u);
    for (std::string p : pics) {
      // Trailing zero bytes are stuffing to an MPEG-4 decoder.
      ASSERT_LT(p.size(), c.firstBytes);
      p.resize(c.firstBytes, '\0');
      EXPECT_EQ(w.picture(p), 0u);
    }
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  expectPackages(out, 3, c.package);
  EXPECT_EQ(decodedMd5s(out, c.width, c.height), decodedMd5s(src, c.width, c.height));
  EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + out + "' | wc -l"), "12");
  EXPECT_EQ(runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:11 -f s24le -"), std::string(c.samples * 3, '\0'));
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  EXPECT_NE(details.find(c.descriptor), std::string::npos);
  EXPECT_NE(details.find(std::string("Maximum bit rate - ") + c.bitRate + " "), std::string::npos);
}

constexpr const char* kCdci = "CDCI Essence Descriptor";
constexpr const char* kRgba = "RGBA Essence Descriptor";

const FullCase kSizes[] = {
    {"sr4d_full", "HDSR", 1920, 1080, 24000, 1001, 1875000, 1961472, 3 * 2002, kCdci, "360000000"},
    {"sr4d_half", "HDSR", 1920, 1080, 24000, 1001, 937500, 1024000, 3 * 2002, kCdci, "180000000"},
    {"sr4f_full", "HDSR", 1920, 1080, 2997, 100, 1875000, 1949184, 1602 + 1601 + 1602, kCdci, "450000000"},
    // Generic RGB at 720 lines, at a rate the named rows do not list: the
    // full 720-line sizes only.
    {"hds4_720p50_full", "HDS4", 1280, 720, 50000, 1000, 937500, 979456, 3 * 960, kRgba, "375000000"},
    {"hds4_720p5994_full", "HDS4", 1280, 720, 59940, 1000, 937500, 973312, 800 + 801 + 801, kRgba, "450000000"},
};

INSTANTIATE_TEST_SUITE_P(Rows, Mxf9Sizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<FullCase>& i) { return std::string(i.param.name); });

// Heights, rates and codes without a row are refused before a file is
// made; sound past twelve channels, a picture over its slot and a generic
// RGB file without its full payload are refused, the file so far whole.
TEST(Mxf9Refusals, ShapesOutsideTheTableAndOversizedWritesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf9-refuse");
  pt::TempDir dir;
  {
    Writer tall(dir.path() + "/tall.mxf", "HDSR", 1920, 1000, 25, 1);
    ASSERT_TRUE(tall.h);
    EXPECT_EQ(tall.info, 0xE8022007u);
    Writer avc(dir.path() + "/avc.mxf", "avc1", 1920, 1080, 25, 1);
    ASSERT_TRUE(avc.h);
    EXPECT_EQ(avc.info, 0xE8022007u);
    EXPECT_NE(avc.picture(std::string(1000, '\0')), 0u);
  }
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/tall.mxf").c_str(), &st), 0);

  const std::string src = dir.path() + "/src.mov";
  ASSERT_EQ(makeSource(src, 1920, 1080, "25", 0, 0.12), "");
  const std::vector<std::string> pics = pictures(src);
  ASSERT_EQ(pics.size(), 3u);
  {
    // A rate no row lists (50000/1000) leaves the generic RGB code, which
    // has no half sizes: a first picture under the full payload is
    // refused, one of it is taken.
    Writer rgb(dir.path() + "/rgb.mxf", "HDS4", 1920, 1080, 50000, 1000);
    ASSERT_TRUE(rgb.h);
    EXPECT_EQ(rgb.info, 0u);
    EXPECT_NE(rgb.picture(pics[0]), 0u);
    std::string full = pics[0];
    full.resize(1875000, '\0');
    EXPECT_EQ(rgb.picture(full), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + dir.path() + "/rgb.mxf'"),
            "1");
  const std::string out = dir.path() + "/over.mxf";
  {
    Writer w(out, "HDSR", 1920, 1080, 25, 1);
    ASSERT_EQ(w.info, 0u);
    EXPECT_EQ(w.sound(3, 1920), 0u); // ahead of the first picture: held
    EXPECT_NE(w.sound(1u << 12, 1920), 0u); // a thirteenth channel
    EXPECT_EQ(w.picture(pics[0]), 0u);
    std::string big = pics[1];
    big.resize(937984 - 30, '\0'); // past the half slot with its key and fill
    EXPECT_NE(w.picture(big), 0u);
    EXPECT_EQ(w.picture(pics[2]), 0u);
  }
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 '" + out + "'"),
            "2");
  const std::string left = runBytes("ffmpeg -v error -i '" + out + "' -map 0:a:0 -f s24le -");
  ASSERT_EQ(left.size(), 2u * 1920 * 3);
  EXPECT_EQ(left.substr(0, 3), std::string("\x10\x10\x10", 3)); // the held samples' top bytes
}

TEST(Mxf9Codecs, TableAndOptionsAsTheHostAsks)
{
  lumrixtest::ConfigScratch scratch("mxf9-codecs");
  pt::TempDir dir;
  MFHANDLE h = mfOpen((dir.path() + "/c.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr,
                      KV_CREATE_ALWAYS, 0, 186);
  ASSERT_TRUE(h);
  CAMediaFile* f = mfGetObject(&h);
  ASSERT_TRUE(f);
  char name[80], description[80];
  uint32_t flags = 0, extra = 7;
  EXPECT_EQ(f->GetCodecs(0, 14, name, description, &flags, &extra), 0x53723246u); // Sr2F
  EXPECT_STREQ(name, "HDCam SR Lite_1920_1080_422 30p   - 450mbpsCodec");
  EXPECT_STREQ(description, "HDCam SR Lite_1920_1080_422 30p  - 450mbps Codec");
  EXPECT_EQ(flags, 0x10000021u);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(f->GetCodecs(0, 35, name, description, &flags, &extra), 0x48445334u); // HDS4
  EXPECT_STREQ(description, "HDCam SR Compressed RGB");
  EXPECT_EQ(f->GetCodecs(0, 36, name, description, &flags, &extra), 0xFFFFFFFFu);
  EXPECT_EQ(f->GetCodecs(uint32_t(-1), 0, name, description, &flags, &extra), 0xFFFFFFFFu);
  const uint32_t hds4 = 0x48445334u, hdsr = 0x48445352u;
  EXPECT_EQ(f->SetCodecOption(0, hds4, 2, 720, nullptr), 1088u);
  EXPECT_EQ(f->SetCodecOption(0, hds4, 3, 1280, nullptr), 1920u);
  EXPECT_EQ(f->SetCodecOption(0, hds4, 4, 0, nullptr), 12u);
  EXPECT_EQ(f->SetCodecOption(0, hds4, 11, 0, nullptr), 24u);
  EXPECT_EQ(f->SetCodecOption(0, hdsr, 2, 720, nullptr), 720u);
  EXPECT_EQ(f->SetCodecOption(0, hdsr, 4, 0, nullptr), 24u);
  EXPECT_EQ(f->m_GetFileType(), 186u);
  mfClose(&h);
}

} // namespace
