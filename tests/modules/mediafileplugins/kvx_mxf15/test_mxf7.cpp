// DCP packages through mfcopy -i: libopenjpeg X'Y'Z' 12-bit pictures of
// the 2K and 4K digital cinema profiles and six 24-bit channels made by
// ffmpeg; the documents as every package has them, mediainfo reads the
// asset map and the playlist as a DCP, pictures and samples are the
// source's through ffmpeg and through our reader, which opens the package
// from its asset map.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "madeonce.h"
#include "mxf8util.h"
#include "packagetest.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::tool;
using namespace pkgtest;

struct DcpRow {
  const char* name;
  int width, height;
  const char* profile;
  const char* seconds;
  int frames;
  const char* mediainfoProfile;
  const char* codingLabelEnd; // the descriptor's coding label, last byte
};

void PrintTo(const DcpRow& r, std::ostream* os) { *os << r.name; }

class Mxf7Package : public ::testing::TestWithParam<DcpRow> {};

TEST_P(Mxf7Package, DocumentsPicturesAndSoundAreTheSourcesThroughFfmpegAndOurReader)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "xmllint", "openssl", "xxd");
  const DcpRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", pkg = dir.path() + "/dcp/", pic = pkg + "reel.mxf",
                    snd = pkg + "reel_a.mxf";
  run("mkdir -p '" + pkg + "'");
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
      ":r=24" + sixTones(1) + " -map 0:v -map 1:a -t " + r.seconds + " -c:v libopenjpeg -profile:v " + r.profile +
      " -pix_fmt xyz12le -c:a pcm_s24le '" + src + "'");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + pic + "' 167 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  expectPackageDocuments(pkg, "reel", "ASSETMAP");
  EXPECT_EQ(run("xmllint --noout '" + pkg + "VOLINDEX' 2>&1; echo $?"), "0");
  const std::string cpl = readFile(pkg + "reel.cpl.XML");
  EXPECT_EQ(elements(cpl, "EditRate"), (std::vector<std::string>{"24 1", "24 1"}));
  EXPECT_EQ(elements(cpl, "Duration"), (std::vector<std::string>{std::to_string(r.frames), std::to_string(r.frames)}));

  const std::string am = run("mediainfo '" + pkg + "ASSETMAP'");
  EXPECT_NE(am.find("DCP AM"), std::string::npos) << am;
  const std::string info = run("mediainfo '" + pkg + "reel.cpl.XML'");
  EXPECT_NE(info.find("DCP CPL"), std::string::npos) << info;
  EXPECT_NE(info.find(r.mediainfoProfile), std::string::npos) << info;
  EXPECT_NE(info.find("Channel(s)                               : 6 channels"), std::string::npos) << info;
  const std::string details = run("mediainfo --Details=1 '" + pic + "'");
  EXPECT_NE(details.find("OP-Atom"), std::string::npos);
  // The descriptor's coding label names the profile (2K ...01.03, 4K ...01.04).
  EXPECT_EQ(run("head -c 20414 '" + pic + "' | xxd -p | tr -d '\\n' | grep -c 060e2b340401010904010202030101" +
                r.codingLabelEnd),
            "1");

  expectTrackFilesAreTheSources(src, pic, snd, size_t(r.frames), size_t(r.frames) * 2000, "DCP");
}

const DcpRow kDcpRows[] = {
    {"cinema2k", 2048, 1080, "cinema2k", "0.5", 12, "D-Cinema 2k", "03"},
    {"cinema4k", 4096, 2160, "cinema4k", "0.125", 3, "D-Cinema 4k", "04"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf7Package, ::testing::ValuesIn(kDcpRows),
                         [](const ::testing::TestParamInfo<DcpRow>& i) { return std::string(i.param.name); });

// The track files of a three-second package read without a complaint and
// ffmpeg's seeks land where they are asked: each picture the one decoded
// in order at that time, the sound from that sample on.
TEST(Mxf7Seeks, TrackFilesReadSilentlyAndSeeksLandOnTheirEditUnit)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  pt::TempDir dir;
  const std::string pkg = dir.path() + "/dcp/", pic = pkg + "reel.mxf", snd = pkg + "reel_a.mxf",
                    src = dir.path() + "/src.mov";
  const std::string recipe = "ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=s=2048x1080:r=24" + sixTones(3) +
                             " -map 0:v -map 1:a -t 3 -c:v libopenjpeg -profile:v cinema2k -pix_fmt xyz12le "
                             "-c:a pcm_s24le -fflags +bitexact ";
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + "'" + path + "' 2>&1") == "";
  }));
  run("mkdir -p '" + pkg + "'");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + pic + "' 167 2>&1 >/dev/null; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  for (const std::string& f : {pic, snd}) {
    EXPECT_EQ(run("ffprobe -v error '" + f + "' 2>&1"), "") << f;
    EXPECT_EQ(run("ffprobe -v error -show_packets '" + f + "' 2>&1 >/dev/null"), "") << f;
  }
  const std::vector<std::string> inOrder = decodedMd5s(pic);
  ASSERT_EQ(inOrder.size(), 72u);
  for (int frame : {1, 12, 24, 37, 48, 60, 71}) {
    char at[32];
    snprintf(at, sizeof at, "%.6f", frame / 24.0 + 1e-6);
    SCOPED_TRACE(at);
    EXPECT_EQ(run("ffmpeg -v error -ss " + std::string(at) + " -i '" + pic +
                  "' -frames:v 1 -f framemd5 - 2>/dev/null | grep -v '^#' | awk '{print $NF}'"),
              inOrder[size_t(frame)]);
  }
  const std::string pcm = lumrixtest::runBytes("ffmpeg -v error -i '" + snd + "' -f s24le - 2>/dev/null");
  ASSERT_EQ(pcm.size(), 3u * 48000 * 18);
  for (int ms : {500, 1000, 2000, 2500}) {
    SCOPED_TRACE(ms);
    const std::string got = lumrixtest::runBytes("ffmpeg -v error -ss " + std::to_string(ms / 1000.0) + " -i '" + snd +
                                                 "' -t 0.25 -f s24le - 2>/dev/null");
    EXPECT_TRUE(got == pcm.substr(size_t(ms) * 48 * 18, 12000 * 18)) << got.size();
  }
}

// Pictures the cinema profiles do not take are refused before anything is
// written.
TEST(Mxf7Refuses, TenBitPicturesAndOtherCodecs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  pt::TempDir dir;
  for (const char* codec : {"-c:v libopenjpeg -pix_fmt yuv422p10le", "-c:v libx264 -preset ultrafast"}) {
    const std::string src = dir.path() + "/src.mov", out = dir.path() + "/reel.mxf";
    run("ffmpeg -v error -y -f lavfi -i testsrc=s=2048x1080:r=24 -t 0.1 " + std::string(codec) + " '" + src + "'");
    const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 167 2>&1; echo status $?");
    EXPECT_EQ(copy.find("status 0"), std::string::npos) << copy;
    EXPECT_NE(copy.find("DCP pictures are X'Y'Z' 12-bit"), std::string::npos) << copy;
    EXPECT_EQ(fileSize(dir.path() + "/ASSETMAP"), -1);
  }
}

} // namespace
