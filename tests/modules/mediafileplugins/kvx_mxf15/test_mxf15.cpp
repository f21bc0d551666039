// IMF packages through mfcopy -i: libopenjpeg 10-bit 4:2:2 pictures and
// six 24-bit channels made by ffmpeg; every document passes xmllint, every
// Hash is openssl's SHA-1 in base64 and every Size the file's, the
// identifiers agree across the documents and with ffprobe, mediainfo
// reads the asset map and the playlist, pictures and samples are the
// source's (ffmpeg and our reader, which opens the package from its asset
// map), a seek 70 seconds in lands on its frame.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "packagedigest.h"
#include "packagesound.h"
#include "packagetest.h"
#include "smalldisk.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::tool;
using namespace pkgtest;

// One package for the suite: 2 s of 320x180 at 24 fps with six channels,
// a title and an artist that need escaping.
class Mxf15Package : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    if (!lumrixtest::haveTool("ffmpeg")) return;
    s_dir = new pt::TempDir;
    s_src = s_dir->path() + "/src.mov";
    s_pkg = s_dir->path() + "/pkg/";
    run("mkdir -p '" + s_pkg + "'");
    run("ffmpeg -v error -y -f lavfi -i testsrc=s=320x180:r=24" + sixTones(3) +
        " -map 0:v -map 1:a -t 2 -c:v libopenjpeg -pix_fmt yuv422p10le -c:a pcm_s24le '" + s_src + "'");
    s_copy = run("'" + tool("mfcopy") + "' -i -m '8=A&B <\"1\">' -m 25=\"O'Neil & Co\" '" + s_src + "' '" + s_pkg +
                 "clip.mxf' 213 2>&1 >/dev/null; echo status $?");
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "xmllint", "openssl");
    ASSERT_NE(s_copy.find("status 0"), std::string::npos) << s_copy;
  }
  static std::string doc(const char* name) { return readFile(s_pkg + name); }

  static pt::TempDir* s_dir;
  static std::string s_src, s_pkg, s_copy;
};
pt::TempDir* Mxf15Package::s_dir = nullptr;
std::string Mxf15Package::s_src, Mxf15Package::s_pkg, Mxf15Package::s_copy;

TEST_F(Mxf15Package, EveryDocumentPassesXmllintAndKeepsItsTexts)
{
  for (const char* name : {"clip.cpl.XML", "clip_pkl.XML", "ASSETMAP.xml", "VOLINDEX.xml"}) {
    ASSERT_GT(fileSize(s_pkg + name), 0) << name;
    EXPECT_EQ(run("xmllint --noout '" + s_pkg + name + "' 2>&1; echo $?"), "0") << name;
  }
  EXPECT_EQ(run("xmllint --xpath 'string(//*[local-name()=\"ContentTitle\"])' '" + s_pkg + "clip.cpl.XML'"),
            "A&B <\"1\">");
  EXPECT_EQ(run("xmllint --xpath 'string(//*[local-name()=\"Creator\"])' '" + s_pkg + "clip_pkl.XML'"), "O'Neil & Co");
  EXPECT_EQ(elements(doc("clip.cpl.XML"), "ContentKind"), std::vector<std::string>{"short"});
}

TEST_F(Mxf15Package, HashesAreOpensslsAndSizesTheFilesAndAgreeAcrossDocuments)
{
  expectPackageDocuments(s_pkg, "clip", "ASSETMAP.xml");
  const std::string cpl = doc("clip.cpl.XML");
  EXPECT_EQ(elements(cpl, "EditRate"), (std::vector<std::string>{"24 1", "24 1", "48000 1"}));
  EXPECT_EQ(elements(cpl, "IntrinsicDuration"), (std::vector<std::string>{"48", "96000"}));
  // The source encodings name the track files' descriptors.
  const std::vector<std::string> encodings = elements(cpl, "SourceEncoding");
  ASSERT_EQ(encodings.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const std::string details = run("mediainfo --Details=1 '" + s_pkg + (k ? "clip_a.mxf" : "clip.mxf") + "'");
    std::string id = encodings[k].substr(9);
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    for (char& c : id) c = char(toupper(c));
    EXPECT_NE(details.find("InstanceUID - " + id.substr(0, 8) + "-" + id.substr(8, 4) + "-" +
                           id.substr(12, 4) + "-" + id.substr(16, 4) + "-" + id.substr(20)),
              std::string::npos)
        << encodings[k];
  }
}

TEST_F(Mxf15Package, MediainfoReadsTheAssetMapAndThePlaylist)
{
  const std::string am = run("mediainfo '" + s_pkg + "ASSETMAP.xml'");
  EXPECT_NE(am.find("IMF AM"), std::string::npos) << am;
  const std::string cpl = run("mediainfo '" + s_pkg + "clip.cpl.XML'");
  EXPECT_NE(cpl.find("IMF CPL"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("JPEG 2000"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("Bit depth                                : 10 bits"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("Chroma subsampling                       : 4:2:2"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("Channel(s)                               : 6 channels"), std::string::npos) << cpl;
  EXPECT_NE(cpl.find("Duration                                 : 2 s 0 ms"), std::string::npos) << cpl;
}

TEST_F(Mxf15Package, PicturesAndSamplesAreTheSourcesThroughFfmpegAndOurReader)
{
  const std::string pic = s_pkg + "clip.mxf", snd = s_pkg + "clip_a.mxf";
  EXPECT_EQ(run("ffprobe -v error '" + pic + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error '" + snd + "' 2>&1"), "");
  expectTrackFilesAreTheSources(s_src, pic, snd, 48, 96000, "IMF");
}

// 72 s at 24 fps (the index partitions of every minute), tiny pictures, no
// sound: a seek 70 s in is frame 1680, and no sound track file is made.
TEST(Mxf15Seek, SeventySecondsInIsFrameExact)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  pt::TempDir dir;
  const std::string src = dir.path() + "/long.mov", out = dir.path() + "/long.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=64x36:r=24 -t 72 -c:v libopenjpeg -pix_fmt yuv422p10le '" + src + "'");
  ASSERT_EQ(run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 213 >/dev/null 2>&1; echo $?"), "0");
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::string at = runBytes("ffmpeg -v error -ss 70 -i '" + out + "' -frames:v 1 -f rawvideo -");
  const std::string frame = runBytes("ffmpeg -v error -i '" + src + "' -vf 'select=eq(n\\,1680)' -frames:v 1 -f rawvideo -");
  ASSERT_EQ(frame.size(), 64u * 36 * 4);
  EXPECT_TRUE(at == frame);
  // Partitions (the random index pack lists them): the header, the first
  // body, an index after the first minute and a body after it, the last
  // index, the footer; the footer's BodyOffset counts every element's key,
  // length and value.
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  size_t listed = 0;
  for (size_t at = details.find("PartitionArray"); at != std::string::npos; at = details.find("PartitionArray", at + 1))
    ++listed;
  EXPECT_EQ(listed, 6u);
  long essence = 0;
  const std::vector<std::string> sizes =
      lines(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + out + "'"));
  ASSERT_EQ(sizes.size(), 1728u);
  for (const std::string& z : sizes) essence += 24 + atol(z.c_str());
  const size_t footer = details.find("Footer Partition Pack");
  ASSERT_NE(footer, std::string::npos);
  const size_t offset = details.find("BodyOffset:", footer);
  ASSERT_NE(offset, std::string::npos);
  EXPECT_EQ(atol(details.c_str() + offset + 11), essence);
  EXPECT_EQ(fileSize(dir.path() + "/long_a.mxf"), -1);
  const std::string cpl = readFile(dir.path() + "/long.cpl.XML");
  EXPECT_EQ(cpl.find("MainAudioSequence"), std::string::npos);
  EXPECT_EQ(elements(cpl, "IntrinsicDuration"), std::vector<std::string>{"1728"});
  EXPECT_EQ(run("xmllint --noout '" + dir.path() + "/long.cpl.XML' 2>&1; echo $?"), "0");
}

// 1080i pictures a movie codes as whole frames: the track file describes
// them as mixed fields of 1080 stored lines (not fields of 540), and they
// decode as the source's.
TEST(Mxf15Fields, WholeFrameCodestreamsOfInterlacedPicturesAreMixedFields)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  pt::TempDir dir;
  const std::string src = dir.path() + "/il.mov", out = dir.path() + "/il.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25,setfield=tff -t 0.12 -c:v libopenjpeg -pix_fmt "
      "yuv422p10le -field_order tt '" + src + "'");
  ASSERT_EQ(run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 213 >/dev/null 2>&1; echo $?"), "0");
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + out + "'"), "1920,1080");
  const std::string details = run("mediainfo --Details=1 '" + out + "'");
  EXPECT_NE(details.find("Interlace or Progressive layout - 3 (0x3) - Mixed fields"), std::string::npos);
  EXPECT_NE(details.find("VideoLineMapEntry:                    584"), std::string::npos);
  const std::vector<std::string> want = decodedMd5s(src);
  EXPECT_EQ(want.size(), 3u);
  EXPECT_EQ(decodedMd5s(out), want);
}

struct Refusal {
  const char* name;
  const char* source; // ffmpeg arguments after the inputs
  const char* limit;  // ulimit -f, blocks of 512 bytes; empty for none
  const char* message;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class Mxf15Refuses : public ::testing::TestWithParam<Refusal> {};

// A clear error, no packing list or asset map naming what is not whole,
// and what was written stays readable.
TEST_P(Mxf15Refuses, WithAClearErrorAndNoPackageDocuments)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const Refusal& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/clip.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=320x180:r=24" + sixTones(2) + " -map 0:v -map 1:a -t 1 " + r.source +
      " -c:a pcm_s24le '" + src + "'");
  const std::string limit = *r.limit ? std::string("ulimit -f ") + r.limit + "; " : "";
  const std::string copy =
      run("(" + limit + "'" + tool("mfcopy") + "' -i -k '" + src + "' '" + out + "' 213) 2>&1; echo status $?");
  EXPECT_EQ(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_NE(copy.find(r.message), std::string::npos) << copy;
  EXPECT_EQ(fileSize(dir.path() + "/clip_pkl.XML"), -1);
  EXPECT_EQ(fileSize(dir.path() + "/ASSETMAP.xml"), -1);
  if (fileSize(out) > 0) {
    EXPECT_NE(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + out + "' 2>/dev/null"), "");
  }
}

const Refusal kRefusals[] = {
    {"h264_pictures", "-c:v libx264 -preset ultrafast", "", "IMF pictures are 10-bit 4:2:2 JPEG 2000"},
    {"eight_bit_420", "-c:v libopenjpeg -pix_fmt yuv420p", "", "IMF pictures are 10-bit Y'CbCr 4:2:2"},
    {"full_disk", "-c:v libopenjpeg -pix_fmt yuv422p10le", "200", "the package is not complete"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mxf15Refuses, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

struct FullDiskRow {
  const char* name;
  uint32_t type;
  const char* picture; // ffmpeg's test picture: size, rate, length
  const char* encode;  // and its encoding
  const char* disk;    // the tmpfs's size: room for a few pictures
};

void PrintTo(const FullDiskRow& r, std::ostream* os) { *os << r.name; }

class Mxf15FullDisk : public ::testing::TestWithParam<FullDiskRow> {};

// A package written onto a disk that fills up (a small tmpfs of a mount
// namespace of the test's own): the copy fails with the system's words and
// no document is written; the two track files were completed with what
// they hold (mediainfo "Closed / Complete"), the pictures decode as the
// source's first ones and the sound holds the source's first samples (DCP:
// one picture's samples an element, as many as pictures); nothing else is
// left in the folder.
TEST_P(Mxf15FullDisk, TheTrackFilesEndWithTheirWholeFramesAndNoDocumentNamesThem)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "unshare");
  const FullDiskRow& t = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", disk = dir.path() + "/disk", got = dir.path() + "/got",
                    log = dir.path() + "/log";
  run("ffmpeg -v error -y -f lavfi -i testsrc=" + std::string(t.picture) + sixTones(2) + " -map 0:v -map 1:a " +
      t.encode + " -c:a pcm_s24le -shortest '" + src + "'");
  const std::vector<std::string> all = decodedMd5s(src);
  ASSERT_FALSE(all.empty());
  ASSERT_EQ(system(("mkdir '" + disk + "' '" + got + "'").c_str()), 0);
  const int rc = lumrixtest::runOnSmallDisk(disk, t.disk,
                                            "'" + tool("mfcopy") + "' -i -k '" + src + "' '" + disk + "/pkg.mxf' " +
                                                std::to_string(t.type) + " >'" + log + "' 2>&1; echo $? >'" +
                                                dir.path() + "/status'; cp -r '" + disk + "/.' '" + got + "'");
  ASSERT_EQ(rc, 0);
  const std::string text = lumrixtest::slurp(log);
  EXPECT_NE(lumrixtest::slurp(dir.path() + "/status"), "0\n") << text;
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  EXPECT_NE(text.find("the package is not complete"), std::string::npos) << text;
  // The track files only: no packing list, asset map, playlist or volume
  // index, and no room kept aside.
  EXPECT_EQ(run("ls -A '" + got + "' | xargs"), "pkg.mxf pkg_a.mxf");
  const std::string pic = got + "/pkg.mxf", snd = got + "/pkg_a.mxf";
  for (const std::string& f : {pic, snd}) {
    EXPECT_NE(run("mediainfo '" + f + "'").find("Closed / Complete"), std::string::npos) << f;
    // ffmpeg's reader takes a frame-wrapped OP-Atom (DCP) file for
    // clip-wrapped and says so; the decode below is the check there.
    if (t.type == 213) {
      EXPECT_EQ(run("ffprobe -v error '" + f + "' 2>&1"), "") << f;
    }
  }
  const std::vector<std::string> pictures = decodedMd5s(pic);
  ASSERT_FALSE(pictures.empty()) << text;
  ASSERT_LT(pictures.size(), all.size());
  EXPECT_EQ(pictures, std::vector<std::string>(all.begin(), all.begin() + pictures.size()));
  const std::string pcm = runBytes("ffmpeg -v error -i '" + snd + "' -map 0:a -f s24le - 2>/dev/null");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le - 2>/dev/null");
  const size_t perPicture = 2000 * 18;
  if (t.type == 167) {
    EXPECT_EQ(pcm.size(), pictures.size() * perPicture);
  } else {
    EXPECT_GE(pcm.size(), (pictures.size() - 1) * perPicture);
    EXPECT_LE(pcm.size(), (pictures.size() + 1) * perPicture);
  }
  ASSERT_LE(pcm.size(), srcPcm.size());
  EXPECT_TRUE(srcPcm.compare(0, pcm.size(), pcm) == 0) << pcm.size() << " bytes";
}

const FullDiskRow kFullDisks[] = {
    {"imf", 213, "s=320x180:r=24:d=1", "-c:v libopenjpeg -pix_fmt yuv422p10le", "600k"},
    {"dcp", 167, "s=2048x1080:r=24:d=0.5", "-c:v libopenjpeg -profile:v cinema2k -pix_fmt xyz12le", "1800k"},
};

INSTANTIATE_TEST_SUITE_P(Packages, Mxf15FullDisk, ::testing::ValuesIn(kFullDisks),
                         [](const ::testing::TestParamInfo<FullDiskRow>& i) { return std::string(i.param.name); });

struct HostWriteRow {
  const char* name;
  uint32_t type;
  int width, height;
  const char* encode; // ffmpeg's picture arguments
};

void PrintTo(const HostWriteRow& r, std::ostream* os) { *os << r.name; }

class Mxf15HostWrite : public ::testing::TestWithParam<HostWriteRow> {};

// Through the host as a recorder writes: 5,000 samples of all six channels
// before the first picture (held until the track files exist, and more
// than one sound element takes: split), four pictures, then the rest of
// the sound. ffmpeg decodes the samples written and the pictures given.
TEST_P(Mxf15HostWrite, SoundBeforeThePicturesAndLongWritesComeOutWhole)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const HostWriteRow& t = GetParam();
  pt::TempDir dir;
  const std::string out = dir.path() + "/clip.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(t.width) + "x" + std::to_string(t.height) +
      ":r=24 -frames:v 4 -c:v libopenjpeg " + t.encode + " '" + dir.path() + "/f%d.j2c'");
  std::vector<std::string> pictures;
  for (int f = 1; f <= 4; ++f) {
    std::ifstream in(dir.path() + "/f" + std::to_string(f) + ".j2c", std::ios::binary);
    pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pictures.back().empty()) << f;
  }
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, t.type);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = t.width;
  vid.bmi.height = t.height;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('m', 'j', 'p', '2');
  vid.rate = 24;
  vid.scale = 1;
  XJQAUDIO aud{};
  aud.wfx.channels = 6;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 24;
  ASSERT_EQ(mfSetFileInfo(&h, 3, &sys, &vid, &aud, nullptr), 0u);
  // 8,000 samples (four pictures at 24 fps), each channel its own ramp, in
  // 32-bit containers; `want` is the same as ffmpeg's s24le.
  const uint32_t total = 8000, early = 5000;
  std::string sound(size_t(total) * 6 * 4, '\0'), want(size_t(total) * 18, '\0');
  for (uint32_t i = 0; i < total; ++i)
    for (uint32_t c = 0; c < 6; ++c) {
      const uint32_t v = (c + 1) * 100000 + i * 7;
      const uint32_t word = v << 8;
      memcpy(&sound[(size_t(i) * 6 + c) * 4], &word, 4);
      memcpy(&want[(size_t(i) * 6 + c) * 3], &v, 3);
    }
  ASSERT_EQ(mxf8test::writeSound(&h, 0, early, 0x3F, sound.substr(0, size_t(early) * 24)), 0u);
  for (const std::string& p : pictures) ASSERT_EQ(mxf8test::writePicture(&h, p), 0u);
  ASSERT_EQ(mxf8test::writeSound(&h, early, total - early, 0x3F, sound.substr(size_t(early) * 24)), 0u);
  ASSERT_EQ(mfClose(&h), 0u);
  const std::string snd = dir.path() + "/clip_a.mxf";
  // ffmpeg's reader takes every OP-Atom file with one essence container for
  // clip-wrapped: a partition's essence is its first element's value, so
  // each index entry past that element of a frame-wrapped DCP track file
  // gets "failed to find absolute offset" (it then reads element by
  // element, as the decode below checks). The IMF files are OP1a.
  if (t.type == 213) {
    EXPECT_EQ(run("ffprobe -v error '" + snd + "' 2>&1"), "");
  }
  const std::string pcm = runBytes("ffmpeg -v error -i '" + snd + "' -map 0:a -f s24le - 2>/dev/null");
  EXPECT_EQ(pcm.size(), want.size());
  EXPECT_TRUE(pcm == want) << "sound differs";
  EXPECT_EQ(decodedMd5s(out), decodedMd5s(dir.path() + "/f%d.j2c"));
}

const HostWriteRow kHostWrites[] = {
    {"imf", 213, 64, 36, "-pix_fmt yuv422p10le"},
    {"dcp", 167, 2048, 1080, "-profile:v cinema2k -pix_fmt xyz12le"},
};

INSTANTIATE_TEST_SUITE_P(Packages, Mxf15HostWrite, ::testing::ValuesIn(kHostWrites),
                         [](const ::testing::TestParamInfo<HostWriteRow>& i) { return std::string(i.param.name); });

struct CutRow {
  const char* name;
  uint32_t type;
  const char* picture; // ffmpeg's test picture
  const char* encode;  // and its encoding
  const char* assetMap;
  size_t frames; // the whole source's
};

void PrintTo(const CutRow& r, std::ostream* os) { *os << r.name; }

class Mxf15CutSource : public ::testing::TestWithParam<CutRow> {};

// A source cut in half (its index whole, its samples not): the copy ends
// with the reader's error and a failure status; the package written so far
// is whole: documents, hashes and ids agree, the pictures and samples are
// the source's first ones, the sound padded with silence to the pictures.
TEST_P(Mxf15CutSource, FailsClearlyAndLeavesAWholePackageOfWhatWasRead)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint", "openssl");
  const CutRow& t = GetParam();
  pt::TempDir dir;
  const std::string whole = dir.path() + "/whole.mov", src = dir.path() + "/cut.mov", pkg = dir.path() + "/pkg/";
  run("mkdir -p '" + pkg + "'");
  run("ffmpeg -v error -y -f lavfi -i testsrc=" + std::string(t.picture) + sixTones(2) + " -map 0:v -map 1:a " +
      t.encode + " -t " + std::to_string(double(t.frames) / 24) + " -c:a pcm_s24le -movflags +faststart '" + whole + "'");
  ASSERT_EQ(decodedMd5s(whole).size(), t.frames);
  ASSERT_EQ(truncate(whole.c_str(), fileSize(whole) / 2), 0);
  ASSERT_EQ(rename(whole.c_str(), src.c_str()), 0);
  const std::string copy = run("'" + tool("mfcopy") + "' -i -k '" + src + "' '" + pkg + "clip.mxf' " +
                               std::to_string(t.type) + " 2>&1; echo status $?");
  EXPECT_NE(copy.find("status 1"), std::string::npos) << copy;
  EXPECT_NE(copy.find("mfcopy: video frame"), std::string::npos) << copy;
  expectPackageDocuments(pkg, "clip", t.assetMap);
  // ffmpeg's reader takes a frame-wrapped OP-Atom (DCP) file for
  // clip-wrapped and says so; the decodes below are the check there.
  if (t.type == 213) {
    EXPECT_EQ(run("ffprobe -v error '" + pkg + "clip.mxf' 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error '" + pkg + "clip_a.mxf' 2>&1"), "");
  }
  const std::vector<std::string> got = decodedMd5s(pkg + "clip.mxf"), source = decodedMd5s(src);
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), t.frames);
  EXPECT_EQ(got, std::vector<std::string>(source.begin(), source.begin() + std::min(got.size(), source.size())));
  const std::string cpl = readFile(pkg + "clip.cpl.XML");
  const std::vector<std::string> durations = elements(cpl, t.type == 213 ? "IntrinsicDuration" : "Duration");
  ASSERT_FALSE(durations.empty());
  EXPECT_EQ(durations[0], std::to_string(got.size()));
  const std::string pcm = runBytes("ffmpeg -v error -i '" + pkg + "clip_a.mxf' -map 0:a -f s24le - 2>/dev/null");
  const std::string srcPcm = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a -f s24le - 2>/dev/null");
  // The samples the source still had, then silence to the last picture.
  ASSERT_EQ(pcm.size(), got.size() * 2000 * 18);
  const size_t common = std::min(pcm.size(), srcPcm.size());
  EXPECT_TRUE(pcm.compare(0, common, srcPcm, 0, common) == 0) << pcm.size() << " bytes, the source " << srcPcm.size();
  EXPECT_EQ(pcm.find_first_not_of('\0', common), std::string::npos);
}

const CutRow kCuts[] = {
    {"imf", 213, "s=160x90:r=24", "-c:v libopenjpeg -pix_fmt yuv422p10le", "ASSETMAP.xml", 48},
    {"dcp", 167, "s=2048x1080:r=24", "-c:v libopenjpeg -profile:v cinema2k -pix_fmt xyz12le", "ASSETMAP", 12},
};

INSTANTIATE_TEST_SUITE_P(Packages, Mxf15CutSource, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutRow>& i) { return std::string(i.param.name); });

TEST(PackageDigest, Base64IsRfc4648sAndSha1IsOpensslsInOneReadOfTheFile)
{
  const struct {
    const char* in;
    const char* out;
  } vectors[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors)
    EXPECT_EQ(mxfpkg::base64_encode(reinterpret_cast<const uint8_t*>(v.in), strlen(v.in)), v.out) << v.in;
  LUMRIX_NEED_TOOLS("openssl");
  pt::TempDir dir;
  // Empty, one block and one byte, and past one 4 MB read.
  for (size_t size : {size_t(0), size_t(65), size_t(4u << 20) + 7}) {
    const std::string path = dir.path() + "/f" + std::to_string(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
    std::ofstream(path, std::ios::binary) << bytes;
    mxfpkg::FileDigest d;
    std::string why;
    ASSERT_TRUE(mxfpkg::digest_file(path, &d, &why)) << why;
    EXPECT_EQ(d.hash, run("openssl dgst -sha1 -binary '" + path + "' | base64")) << size;
    EXPECT_EQ(d.size, size);
  }
  mxfpkg::FileDigest d;
  std::string why;
  EXPECT_FALSE(mxfpkg::digest_file(dir.path() + "/none", &d, &why));
  EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(mxfpkg::digest_file(dir.path(), &d, &why)); // a folder: no bytes to digest
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
}

// Pairs written one after another, and a write of more samples than a
// fixed frame buffer would take (2,667 and more), come out interleaved
// whole, the channels the source lacks silent.
TEST(PackageSound, PairsOfAnyLengthInterleaveIntoSixChannels)
{
  mxfpkg::SoundInterleave s;
  s.reset(6, 4);
  const uint32_t n = 5000;
  std::vector<int32_t> pair(2 * n);
  std::string why;
  for (uint32_t p = 0; p < 2; ++p) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t side = 0; side < 2; ++side) pair[2 * i + side] = int32_t((p * 2 + side + 1) * 1000 + i) << 8;
    EXPECT_TRUE(s.take(false).empty() || p == 1);
    ASSERT_TRUE(s.add(0, n, 3u << (2 * p), reinterpret_cast<const uint8_t*>(pair.data()), 4, &why)) << why;
  }
  const std::vector<uint8_t> out = s.take(false);
  ASSERT_EQ(out.size(), size_t(n) * 18);
  for (uint32_t i = 0; i < n; i += 997)
    for (uint32_t c = 0; c < 6; ++c) {
      const int32_t v = int32_t(uint32_t(out[18 * i + 3 * c]) | uint32_t(out[18 * i + 3 * c + 1]) << 8 |
                                uint32_t(int8_t(out[18 * i + 3 * c + 2])) << 16);
      EXPECT_EQ(v, c < 4 ? int32_t((c + 1) * 1000 + i) : 0) << "sample " << i << " channel " << c;
    }
  // Sound already handed on, or seconds ahead, is refused.
  EXPECT_FALSE(s.add(0, 10, 3, reinterpret_cast<const uint8_t*>(pair.data()), 4, &why));
  EXPECT_FALSE(s.add(n + mxfpkg::SoundInterleave::kMaxAhead, 10, 3, reinterpret_cast<const uint8_t*>(pair.data()), 4,
                     &why));
}

} // namespace
