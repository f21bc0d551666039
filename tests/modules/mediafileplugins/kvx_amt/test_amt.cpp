// The Avid media toolkit writer through the host: mfcopy of ffmpeg-made
// sources into type 217 (an OP-Atom file per track and the clip's AAF)
// and 219 (one OP1a file), read back by ffprobe, ffmpeg, mediainfo and
// our MXF reader; its refusals; and the toolkit layer's own routines.
#include <gtest/gtest.h>

#include <loopbackport.h>
#include <programrun.h>
#include <skips.h>
#include <smalldisk.h>
#include <toolrun.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amtutil.h"
#include "clipcore.h"
#include "hostwrite.h"
#include "kvcaption.h"
#include "madeonce.h"
#include "mediacmd.h"
#include "mediaprocessor.h"
#include "ipwsstub.h"
#include "mxf8util.h"
#include "../plugin_test_util.h"

namespace fs = std::filesystem;

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;

std::string q(const std::string& s) { return "'" + s + "'"; }

using mxf8test::lines;
using mxf8test::tool;

// The packets' (or with `decode` the pictures') sums only.
std::string sums(const std::string& path, bool decode)
{
  return run("ffmpeg -v error -i " + q(path) + " -map 0:v " + (decode ? "-pix_fmt uyvy422" : "-c copy") +
             " -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $NF}'");
}

// The CRC-32 of each picture ffmpeg decodes from `path` as 8-bit UYVY, the
// layout our reader's decoded reads give.
std::vector<std::string> ffmpegPictureCrcs(const std::string& path, size_t width, size_t height)
{
  const std::string all = runBytes("ffmpeg -v error -i " + q(path) + " -map 0:v -pix_fmt uyvy422 -f rawvideo - 2>/dev/null");
  const size_t bytes = width * height * 2;
  std::vector<std::string> out;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) out.push_back(mxf8test::crc32Hex(all.data() + at, bytes));
  return out;
}

// `handler`: the target's video code as the host hands it (four characters).
std::string copyInto(const std::string& src, const std::string& out, int type, const char* handler = nullptr)
{
  const std::string v = handler ? std::string(" -v ") + handler : std::string();
  return run("'" + tool("mfcopy") + "'" + v + " -i " + q(src) + " " + q(out) + " " + std::to_string(type) + " 2>&1; echo rc=$?");
}

// The file of a copy's pictures: the clip's _V01 beside `out` (or in
// `folder`, where the clip went) for 217, else `out` itself.
std::string pictureFile(const std::string& out, int type, const std::string& folder = std::string())
{
  if (type != 217) return out;
  const fs::path o(out);
  return (folder.empty() ? o.parent_path().string() : folder) + "/" + o.stem().string() + "_V01.mxf";
}

// mfcopy of `src` into `out` as `type` succeeds, and the file of its
// pictures (in `folder` when the clip goes there) is ffprobe-silent and
// holds the source's pictures (decoded for uncompressed ones). *log
// (when given) gets the copy's output. Call under ASSERT_NO_FATAL_FAILURE.
void copyAndCheck(const std::string& src, const std::string& out, int type, bool decode, const char* handler = nullptr,
                  std::string* log = nullptr, const std::string& folder = std::string())
{
  const std::string said = copyInto(src, out, type, handler);
  if (log) *log = said;
  ASSERT_NE(said.find("rc=0"), std::string::npos) << said;
  const std::string pictures = pictureFile(out, type, folder);
  EXPECT_EQ(run("ffprobe -v error " + q(pictures) + " 2>&1"), "");
  const std::string want = sums(src, decode);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(sums(pictures, decode), want);
}

// Every MXF file in `dir` reads without a complaint from ffprobe.
void expectEveryMxfReadable(const std::string& dir)
{
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".mxf") {
      EXPECT_EQ(run("ffprobe -v error " + q(e.path().string()) + " 2>&1"), "") << e.path();
    }
}

bool hasTempFolder(const std::string& dir)
{
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("temp_", 0) == 0) return true;
  return false;
}

// The description a copy logged, as one XML text ("" when none).
std::string descriptionOf(const std::string& log)
{
  std::string xml;
  for (size_t at = 0; (at = log.find("CAUTION(kvx_amt): description ", at)) != std::string::npos;) {
    const size_t from = log.find(": ", at + 30) + 2, end = log.find('\n', at);
    xml += log.substr(from, end - from);
    at = end;
  }
  return xml;
}

// What the description says of the main pictures: encoding, bit rate,
// depth, black, white, range, layout, stored height x width, sampled
// height, line map, active width (the element's text; "" for none).
// The main picture track's values of the description a copy logged,
// "|"-joined in the order above; xmllint reads them, well-formed first.
std::string pictureValues(const std::string& log, const std::string& file)
{
  const std::string xml = descriptionOf(log);
  if (xml.rfind("<?xml", 0) != 0) return "no description";
  lumrixtest::writeFile(file, xml);
  if (!run("xmllint --noout " + q(file) + " 2>&1").empty()) return "not well-formed";
  std::string expr = "concat(\"\"";
  for (const char* e : {"PictureEssenceEncoding", "VideoBitRate", "ComponentDepth", "BlackRefLevel", "WhiteRefLevel", "ColorRange",
                        "FrameLayout", "StoredHeight", "StoredWidth", "SampledHeight", "Line[1]", "Line[2]", "ActiveWidth"}) {
    const std::string name = e, base = name.substr(0, name.find('['));
    const std::string index = name.size() > base.size() ? name.substr(base.size()) : std::string();
    expr += ",\"|\",string((//*[local-name()=\"PictureTrack\"])[1]//*[local-name()=\"" + base + "\"]" + index + ")";
  }
  expr += ")";
  return run("xmllint --xpath '" + expr + "' " + q(file));
}

class AmtHost : public ::testing::Test {
protected:
  static std::string s_dir;
  static void SetUpTestSuite()
  {
    char dir[] = "/tmp/amt-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    s_dir = dir;
    if (!lumrixtest::haveTool("ffmpeg")) return;
    // DNxHD 1080i25 (ID 1242), four 24-bit channels, timecode 01:00:00:00;
    // 2vuy 576 with one pair.
    std::string inputs, maps = " -map 0";
    for (int i = 0; i < 4; ++i) {
      inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 170 * i) + ":r=48000";
      maps += " -map " + std::to_string(i + 1);
    }
    // Made once for every process of the program and linked in (a name
    // of the same file); made here where no link can be made.
    const auto source = [](const std::string& make, const std::string& name) {
      return lumrixtest::madeOnceAt(make, s_dir + "/" + name,
                                    [&](const std::string& p) { return system((make + q(p)).c_str()) == 0; });
    };
    ASSERT_TRUE(source("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25" + inputs + " -t 1" + maps +
                           " -c:v dnxhd -b:v 120M -pix_fmt yuv422p -flags +ildct+ilme -top 1 -c:a pcm_s24le"
                           " -timecode 01:00:00:00 ",
                       "dnxhd.mov"));
    ASSERT_TRUE(source("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=r=48000:f=500 -ac 2 -t 0.5 "
                       "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le ",
                       "2vuy.mov"));
  }
  static void TearDownTestSuite()
  {
    std::error_code ec;
    if (!s_dir.empty()) fs::remove_all(s_dir, ec);
  }
  static std::string fresh(const std::string& name)
  {
    const std::string d = s_dir + "/" + name;
    std::error_code ec;
    fs::remove_all(d, ec);
    fs::create_directories(d);
    return d;
  }
};
std::string AmtHost::s_dir;

// Each channel of the source as s24le, against a written file's stream.
void expectChannels(const std::string& src, const std::vector<std::pair<std::string, int>>& written, int channels)
{
  for (int i = 0; i < channels; ++i) {
    const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a:" + std::to_string(i) + " -f s24le - 2>/dev/null");
    ASSERT_GT(want.size(), 0u);
    const auto& w = written[size_t(i)];
    const std::string got =
        runBytes("ffmpeg -v error -i " + q(w.first) + " -map 0:a:" + std::to_string(w.second) + " -f s24le - 2>/dev/null");
    EXPECT_TRUE(got == want) << "channel " << i + 1 << ": " << got.size() << " bytes against " << want.size();
  }
}

TEST_F(AmtHost, OpAtomClipOfDnxhdAndFourChannelsEqualsTheSourceAndItsAafOpensAsTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "xmllint");
  const std::string src = s_dir + "/dnxhd.mov", dir = fresh("opatom");
  // The picture file: what ffprobe says, the stored frames the source's.
  std::string log;
  // Under the code of its row, "5dVA" (ID 1242).
  ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, dir + "/take1.mxf", 217, false, "5dVA", &log));
  const std::string video = dir + "/take1_V01.mxf", aaf = dir + "/take1.aaf";
  ASSERT_TRUE(lumrixtest::exists(aaf)) << log;
  EXPECT_FALSE(hasTempFolder(dir));
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate:stream_tags=timecode "
                "-of csv=p=0 " + q(video)),
            "dnxhd,1920,1080,25/1,01:00:00:00");
  const std::string want = sums(src, false);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n') + 1, 25);
  EXPECT_NE(run("mediainfo " + q(video)).find("OP-Atom"), std::string::npos);
  // A sound file a channel, each its source channel.
  std::vector<std::pair<std::string, int>> files;
  for (int i = 1; i <= 4; ++i) {
    const std::string f = dir + "/take1_A0" + std::to_string(i) + ".mxf";
    EXPECT_EQ(run("ffprobe -v error " + q(f) + " 2>&1"), "");
    files.push_back({f, 0});
  }
  expectChannels(src, files, 4);

  // The AAF through the host: the clip's size, rate, length, channels and
  // every frame and sample of the source.
  const std::string info = run("'" + tool("mfreadall") + "' " + q(aaf) + " 2>/dev/null | grep -v '^frame [0-9]'");
  EXPECT_NE(info.find("frames: 25\nsize: 1920x1080\nrate: 25/1"), std::string::npos) << info;
  const std::string stored =
      run("'" + tool("mfreadall") + "' -c " + q(aaf) + " 2>/dev/null | grep '^frame [0-9]' | awk '{print $NF}'");
  EXPECT_EQ(stored, run("ffmpeg -v error -i " + q(src) +
                        " -map 0:v -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '"));
  const std::string samples = runBytes("'" + tool("mfreadall") + "' -a all " + q(aaf) + " 2>/dev/null");
  const std::string theirs =
      runBytes("ffmpeg -v error -i " + q(src) + " -filter_complex '[0:a:0][0:a:1][0:a:2][0:a:3]amerge=inputs=4' -f s32le - 2>/dev/null");
  EXPECT_EQ(samples.size(), theirs.size());
  EXPECT_TRUE(samples == theirs);
  EXPECT_NE(run("'" + tool("mfreadall") + "' -a all " + q(aaf) + " 2>&1 >/dev/null").find("audio: 4 channels 48000 Hz 24 bits"),
            std::string::npos);
  EXPECT_NE(run("mediainfo " + q(aaf)).find("Closed / Complete"), std::string::npos);
  // Opened by a name relative to another working folder, with the clip's
  // folder in it: the same clip, every frame and every sample.
  const std::string fromAbove = "cd " + q(s_dir) + " && '" + tool("mfreadall") + "' ";
  EXPECT_EQ(run(fromAbove + "-c opatom/take1.aaf 2>/dev/null | grep '^frame [0-9]' | awk '{print $NF}'"), stored);
  const std::string relative = runBytes(fromAbove + "-a all opatom/take1.aaf 2>/dev/null");
  EXPECT_EQ(relative.size(), theirs.size());
  EXPECT_TRUE(relative == theirs) << "the sound by a relative name";

  // The description the job was given is well-formed XML with one track a
  // picture, a channel and the data; its pictures the 1080i DNxHD row.
  EXPECT_EQ(pictureValues(log, dir + "/description.xml"), "|VC-3 1242|145345000|8|16|235|225|1|540|1920|540|21|584|");
  EXPECT_EQ(run("xmllint --xpath 'count(//*[local-name()=\"Tracks\"]/*)' " + q(dir + "/description.xml")), "6");
  EXPECT_EQ(run("xmllint --xpath 'string(//*[local-name()=\"FrameCounter\"])' " + q(dir + "/description.xml")), "90000");
}

TEST_F(AmtHost, Op1aFileEqualsTheSource)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  struct Case {
    const char *source, *codec;
    bool decode;  // uncompressed: the decoded pictures are compared
    int channels;
  } cases[] = {{"dnxhd.mov", "dnxhd", false, 4}, {"2vuy.mov", "rawvideo", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string src = s_dir + "/" + c.source, dir = fresh("op1a");
    const std::string out = dir + "/take2.mxf";
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, out, 219, c.decode));
    EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 " + q(out)), c.codec);
    EXPECT_NE(run("mediainfo " + q(out)).find("OP-1a"), std::string::npos);
    std::vector<std::pair<std::string, int>> tracks;
    for (int i = 0; i < c.channels; ++i) tracks.push_back({out, i});
    // The 2vuy source's pair is one stereo track: compared as its two
    // channels. The file's sound fills its last frame: silence after the
    // source's samples.
    if (c.channels == 2) {
      const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a -f s24le - 2>/dev/null");
      const std::string got = runBytes("ffmpeg -v error -i " + q(out) +
                                       " -filter_complex '[0:a:0][0:a:1]amerge=inputs=2' -f s24le - 2>/dev/null");
      ASSERT_GE(got.size(), want.size());
      EXPECT_LT(got.size() - want.size(), 1920u * 6);
      EXPECT_TRUE(got.compare(0, want.size(), want) == 0);
      EXPECT_EQ(got.find_first_not_of('\0', want.size()), std::string::npos);
    } else {
      expectChannels(src, tracks, c.channels);
    }
    const std::string info = run("'" + tool("mfreadall") + "' " + q(out) + " 2>/dev/null | grep -v '^frame [0-9]'");
    const std::string frames = sums(src, c.decode);
    EXPECT_NE(info.find("frames: " + std::to_string(std::count(frames.begin(), frames.end(), '\n') + 1) + "\n"),
              std::string::npos) << info;
    EXPECT_FALSE(hasTempFolder(dir));
  }
}

// A 4-byte item of the file's picture descriptor by its local tag
// (ComponentDepth 0x3301, BlackRefLevel 0x3304, WhiteRefLevel 0x3305), big
// endian; 0xFFFFFFFF when the file has none.
uint32_t descriptorItem(const std::string& bytes, uint16_t tag)
{
  const std::string key = {char(tag >> 8), char(tag & 0xFF), '\0', '\x04'};
  const size_t at = bytes.find(key);
  if (at == std::string::npos || at + 8 > bytes.size()) return 0xFFFFFFFFu;
  uint32_t v = 0;
  for (size_t i = 4; i < 8; ++i) v = v << 8 | uint8_t(bytes[at + i]);
  return v;
}

// MPEG-2 4:2:2 long GOP 1080i, DNxHR HQ 2160p, AVC-Intra 100 1080i and
// XAVC 4K into both kinds: the stored frames the source's (AVC-Intra: its
// pictures, as the file holds the byte stream), ffprobe silent.
TEST_F(AmtHost, OtherCodingsKeepEveryFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  // MPEG-2 and DNxHR under the codes of the codec list (XDCam 50, DNxHR HQ).
  struct Case {
    const char *name, *picture;
    bool decode;
    const char *handler, *description;  // the description's picture values (pictureValues)
  } cases[] = {{"mpeg2", "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 12 -bf 2 -flags +ildct+ilme -top 1", false, "b5dx",
                "|XDCAM-HD 50|50000000|8|16|235|225|1|540|1920|1080|21|584|"},
               {"dnxhr", "-s 3840x2160 -c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", false, "hrnd",
                "|VC-3 1272|145345000|8|16|235|225|0|2160|3840|2160|0|0|"},
               // The 10-bit rows (DNxHD 1080i and 720p 10-bit, DNxHR HQX) with their 10-bit levels.
               {"dnxhd_1241", "-c:v dnxhd -b:v 185M -pix_fmt yuv422p10 -flags +ildct+ilme -top 1", false, "4dVA",
                "|VC-3 1241|145345000|10|64|940|897|1|540|1920|1080|21|584|"},
               {"dnxhr_hqx", "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10", false, "qrnd",
                "|VC-3 1271|145345000|10|64|940|897|0|1080|1920|1080|0|0|"},
               {"dnxhd_1250", "-s 1280x720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p10", false, "7dVA",
                "|VC-3 1250|145345000|10|64|940|897|0|720|1280|720|0|0|"},
               {"avci", "-s 1920x1080 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct+ilme -top 1", true, nullptr,
                "|AVC-Intra 100|145345000|10|64|940|897|0|1080|1920|1080|0|0|"},
               // XAVC 4K under its list code: H.264 intra 4:2:2 10-bit (class 300),
               // the active-area form without a CDCI block.
               {"xavc4k", "-s 3840x2160 -c:v libx264 -avcintra-class 300 -pix_fmt yuv422p10le", false, "4vax",
                "|AVC-Intra 4:2:2 Unconstrained|145345000|10||||0|2160|3840|2160|0|0|3840"},
               // DNxHR 444 (ID 1270): full-range levels, described at 8 bits.
               {"dnxhr_444", "-c:v dnxhd -profile:v dnxhr_444 -pix_fmt yuv444p10", false, "Arnd",
                "|VC-3 1270|145345000|8|0|255|255|0|1080|1920|1080|0|0|"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh(c.name), src = dir + "/src.mov";
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.4 " + std::string(c.picture) +
                  " -c:a pcm_s24le " + q(src) + " 2>&1"),
              "");
    for (int type : {217, 219}) {
      SCOPED_TRACE(type);
      const std::string target = dir + "/take" + std::to_string(type) + ".mxf";
      std::string log;
      ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, target, type, c.decode, c.handler, &log));
      EXPECT_EQ(pictureValues(log, dir + "/description.xml"), c.description);
      const std::string out = pictureFile(target, type);
      EXPECT_NE(run("mediainfo " + q(out)).find(type == 217 ? "OP-Atom" : "OP-1a"), std::string::npos);
      // The descriptor's levels are the video range at the pictures' depth,
      // as ffprobe and mediainfo read them.
      // DNxHR 444 is described full range; the OP1a writer keeps its video range.
      const bool full = std::string(c.name) == "dnxhr_444" && type == 217;
      EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=color_range -of default=nw=1:nk=1 " + q(out)),
                full ? "pc" : "tv");
      if (type == 217) {
        // (mediainfo names the range "Full" only for a ColorRange of 2^depth.)
        EXPECT_EQ(run("mediainfo --Inform='Video;%colour_range%' " + q(out)), full ? "Min: 0, Max: 1023, Chroma range: 1023" : "Limited");
      }
      // The pictures' depth (as ffprobe decodes them) is the descriptor's,
      // and its levels are at that depth.
      const std::string depth =
          run("ffprobe -v error -select_streams v -show_entries stream=bits_per_raw_sample -of default=nw=1:nk=1 " + q(out));
      const std::string bytes = lumrixtest::readFile(out);
      if (depth != "N/A") {  // (MPEG-2's is not given)
        EXPECT_EQ(std::to_string(descriptorItem(bytes, 0x3301)), depth);
      }
      const uint32_t bits = uint32_t(atoi(depth.c_str()));
      if (bits >= 8 && bits <= 16 && descriptorItem(bytes, 0x3305) != 0xFFFFFFFFu) {
        EXPECT_EQ(descriptorItem(bytes, 0x3304), full ? 0u : 16u << (bits - 8));
        EXPECT_EQ(descriptorItem(bytes, 0x3305), full ? (1u << bits) - 1 : 235u << (bits - 8));
      }
      if (type == 217) {
        EXPECT_TRUE(lumrixtest::exists(dir + "/take217.aaf"));
      }
    }
  }
}

// A source whose file says 4:3 (or 16:9), an SD MPEG-2 MXF or a DNxHD
// 1080i MOV (its 'pasp'), is described with that display aspect, and the
// picture descriptor of the OP-Atom and of the OP1a file carries it:
// ffprobe's display aspect of the written file (for MPEG-2 the sequence's,
// for DNxHD the descriptor's) and the descriptor's own item in the bytes.
// The pictures are the source's.
TEST_F(AmtHost, TheSourcesDisplayAspectReachesTheDescriptionAndTheFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  struct Case {
    const char *name, *source, *picture, *handler, *aspect;
    uint8_t n, d;
  } cases[] = {
      {"mpeg2_4x3", "src.mxf", "-s 720x576 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "b5dx", "4:3", 4, 3},
      {"mpeg2_16x9", "src.mxf", "-s 720x576 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "b5dx", "16:9", 16, 9},
      {"dnxhd_4x3", "src.mov", "-s 1920x1080 -c:v dnxhd -b:v 120M -pix_fmt yuv422p", nullptr, "4:3", 4, 3},
      {"dnxhd_16x9", "src.mov", "-s 1920x1080 -c:v dnxhd -b:v 120M -pix_fmt yuv422p", nullptr, "16:9", 16, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh(std::string("aspect_") + c.name), src = dir + "/" + c.source;
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25 -t 0.48 " + std::string(c.picture) +
                  " -flags +ildct+ilme -top 1 -aspect " + c.aspect + " " + q(src) + " 2>&1"),
              "");
    const std::string probe = "ffprobe -v error -select_streams v -show_entries stream=display_aspect_ratio -of default=nw=1:nk=1 ";
    ASSERT_EQ(run(probe + q(src)), c.aspect);
    const std::string numbers = std::to_string(c.n) + "/" + std::to_string(c.d);
    const std::string item = std::string("\x32\x0e\x00\x08\x00\x00\x00", 7) + char(c.n) + std::string("\x00\x00\x00", 3) + char(c.d);
    for (int type : {217, 219}) {
      SCOPED_TRACE(type);
      const std::string target = dir + "/take" + std::to_string(type) + ".mxf";
      std::string log;
      ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, target, type, false, c.handler, &log));
      const std::string xml = dir + "/description.xml";
      lumrixtest::writeFile(xml, descriptionOf(log));
      EXPECT_EQ(run("xmllint --noout " + q(xml) + " 2>&1"), "");
      EXPECT_EQ(run("xmllint --xpath 'concat(string((//*[local-name()=\"DisplayAspectRatio\"])[1]/*[1]),\"/\","
                    "string((//*[local-name()=\"DisplayAspectRatio\"])[1]/*[2]))' " + q(xml)),
                numbers);
      const std::string pictures = pictureFile(target, type);
      EXPECT_EQ(run(probe + q(pictures)), c.aspect);
      // The descriptor's AspectRatio item (local tag 3.2.0e, a rational).
      EXPECT_NE(lumrixtest::readFile(pictures).find(item), std::string::npos);
    }
  }
}

// DNxHD 1080i and 2vuy under the codes of the codec list ("DNxHD 8 Bit
// 1080i 145", "Unc YCbCr8"): every picture as the source's, the 2vuy
// ones decoded through the host too.
TEST_F(AmtHost, TheCodecListsCodesAreWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  struct Case {
    const char *source, *handler;
    int type;
    bool decode;
  } cases[] = {{"dnxhd.mov", "5dVA", 217, false}, {"dnxhd.mov", "5dVA", 219, false}, {"2vuy.mov", "yuv2", 219, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handler) + " " + std::to_string(c.type));
    const std::string src = s_dir + "/" + c.source, dir = fresh("listed");
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, dir + "/take1.mxf", c.type, c.decode, c.handler));
    EXPECT_EQ(lumrixtest::exists(dir + "/take1.aaf"), c.type == 217);
    // Uncompressed pictures read back decoded through the host as well.
    if (c.decode) {
      EXPECT_EQ(mxf8test::ourPictureCrcs(dir + "/take1.mxf"), ffmpegPictureCrcs(src, 720, 576));
    }
  }
}

// 2vuy pictures into an OP-Atom clip: the picture file holds them
// clip-wrapped as stored (the decode equal too), mediainfo says OP-Atom,
// each channel of the pair its file, and the AAF opens through the host as
// the clip of the source's pictures.
TEST_F(AmtHost, UncompressedPicturesMakeAnOpAtomClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const std::string src = s_dir + "/2vuy.mov", dir = fresh("unc");
  std::string log;
  ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, dir + "/take1.mxf", 217, true, nullptr, &log));
  EXPECT_EQ(pictureValues(log, dir + "/description.xml"), "|DNxUncompressed Standard Format||8|16|235|225|0|576|720|576|0|0|");
  const std::string video = dir + "/take1_V01.mxf";
  EXPECT_EQ(sums(video, false), sums(src, false));
  EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,pix_fmt,width,height -of csv=p=0 " + q(video)),
            "rawvideo,720,576,uyvy422");
  const std::string info = run("mediainfo " + q(video));
  EXPECT_NE(info.find("OP-Atom"), std::string::npos) << info;
  EXPECT_NE(info.find("Clip"), std::string::npos) << info;
  for (int ch = 0; ch < 2; ++ch) {
    const std::string f = dir + "/take1_A0" + std::to_string(ch + 1) + ".mxf";
    EXPECT_EQ(run("ffprobe -v error " + q(f) + " 2>&1"), "");
    const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a -af 'pan=mono|c0=c" + std::to_string(ch) +
                                      "' -f s24le - 2>/dev/null");
    EXPECT_GT(want.size(), 0u);
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(f) + " -f s24le - 2>/dev/null") == want) << "channel " << ch + 1;
  }
  const std::string aaf = dir + "/take1.aaf";
  const std::string clip = run("'" + tool("mfreadall") + "' -c " + q(aaf) + " 2>/dev/null");
  EXPECT_NE(clip.find("frames: 13\nsize: 720x576\nrate: 25/1"), std::string::npos) << clip;
  EXPECT_EQ(run("'" + tool("mfreadall") + "' -c " + q(aaf) + " 2>/dev/null | grep '^frame [0-9]' | awk '{print $NF}'"),
            run("ffmpeg -v error -i " + q(src) + " -map 0:v -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '"));
  // Decoded through the AAF: the source's pictures.
  const std::vector<std::string> want = ffmpegPictureCrcs(src, 720, 576);
  EXPECT_EQ(want.size(), 13u);
  EXPECT_EQ(mxf8test::ourPictureCrcs(aaf), want);
}

// H.264 480x270 at 800 kb/s (long GOP with B pictures, two channel
// pairs) makes the proxy clip of both kinds: every picture decodes as the
// source's, the description says "H.264 800 kbps" without a data track,
// and only the first pair is written.
TEST_F(AmtHost, H264AtEightHundredKilobitsMakesTheProxyClipOfBothKinds)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  // The head-frame picture kept to be looked at.
  ipwstest::PrivateSettings config;
  uint32_t keepThumb = 0;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "DeleteThumb", &keepThumb, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string dir = fresh("h264"), src = dir + "/src.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=480x270:r=25 -f lavfi -i sine=r=48000:f=500 -f lavfi -i sine=r=48000:f=700 "
                "-t 2 -filter_complex '[1:a][2:a]join=inputs=2:channel_layout=stereo[p]' -map 0 -map '[p]' -map 1 -map 2 "
                "-c:v libx264 -b:v 800k -maxrate 800k -bufsize 800k -g 12 -bf 2 -pix_fmt yuv420p -c:a pcm_s24le " + q(src) + " 2>&1"),
            "");
  for (int type : {217, 219}) {
    SCOPED_TRACE(type);
    const std::string out = dir + "/take" + std::to_string(type) + ".mxf";
    std::string log;
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, out, type, true, nullptr, &log));
    const std::string pictures = pictureFile(out, type);
    EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0 " +
                  q(pictures)),
              "h264,480,270,25/1");
    const std::string info = run("mediainfo " + q(pictures));
    EXPECT_NE(info.find(type == 217 ? "OP-Atom" : "OP-1a"), std::string::npos) << info;
    EXPECT_NE(info.find("AVC"), std::string::npos) << info;
    EXPECT_EQ(pictureValues(log, dir + "/description.xml"), "|H.264 800 kbps|800000|8|16|235|225|0|270|480|270|21|0|");
    EXPECT_EQ(log.find("<mpmad:DataTrack>"), std::string::npos);
    // The first pair, each channel as the source's.
    for (int ch = 0; ch < 2; ++ch) {
      const std::string f = type == 217 ? dir + "/take217_A0" + std::to_string(ch + 1) + ".mxf" : out;
      const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a:0 -af 'pan=mono|c0=c" + std::to_string(ch) +
                                        "' -f s24le - 2>/dev/null");
      const std::string got = runBytes("ffmpeg -v error -i " + q(f) + " -map 0:a:" + std::to_string(type == 217 ? 0 : ch) +
                                       " -f s24le - 2>/dev/null");
      EXPECT_GT(want.size(), 0u);
      EXPECT_TRUE(got == want) << "channel " << ch + 1 << ": " << got.size() << " bytes against " << want.size();
    }
    if (type == 219) {
      EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " + q(out) + " | wc -l"), "2");
    }
    if (type == 217) {
      EXPECT_FALSE(lumrixtest::exists(dir + "/take217_A03.mxf"));
      EXPECT_FALSE(lumrixtest::exists(dir + "/take217_D01.mxf"));
      const std::string clip = run("'" + tool("mfreadall") + "' -c " + q(dir + "/take217.aaf") + " 2>/dev/null");
      EXPECT_NE(clip.find("frames: 50\nsize: 480x270\nrate: 25/1"), std::string::npos) << clip;
      // Decoded through the AAF, B pictures in display order: ffmpeg's
      // pictures of the source; and the head frame is made from them.
      const std::vector<std::string> want = ffmpegPictureCrcs(src, 480, 270);
      EXPECT_EQ(want.size(), 50u);
      EXPECT_EQ(mxf8test::ourPictureCrcs(dir + "/take217.aaf"), want);
      EXPECT_EQ(log.find("no head-frame picture"), std::string::npos) << log;
      EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + q(dir + "/take217.aaf.jpg")),
                "mjpeg,120,67");
    }
  }
}

// DisableProxyAudio: the H.264 proxy clip of either kind has no sound
// (no sound file, no sound stream, no sound track described) and its
// pictures are the source's. PreLoadAMTDlls set: the copy still works,
// and the preload is logged.
TEST_F(AmtHost, DisableProxyAudioLeavesTheProxyClipWithoutSound)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  ipwstest::PrivateSettings config;
  for (const char* name : {"DisableProxyAudio", "PreLoadAMTDlls"}) {
    uint32_t on = 1;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", name, &on, 1), KV_CFG_OK);
  }
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string dir = fresh("noproxyaudio"), src = dir + "/src.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=480x270:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -b:v 800k -g 12 "
                "-pix_fmt yuv420p -c:a pcm_s24le " + q(src) + " 2>&1"),
            "");
  for (int type : {217, 219}) {
    SCOPED_TRACE(type);
    const std::string out = dir + "/take" + std::to_string(type) + ".mxf";
    std::string log;
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, out, type, true, nullptr, &log));
    EXPECT_NE(log.find("PreLoadAMTDlls"), std::string::npos);
    EXPECT_EQ(descriptionOf(log).find("<mpmad:SoundTrack>"), std::string::npos);
    EXPECT_FALSE(lumrixtest::exists(dir + "/take217_A01.mxf"));
    EXPECT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 " + q(pictureFile(out, type))), "");
  }
}

// 608 captions (an SCC line in the source) go into the data track: read
// back through the AAF, and from the OP1a file, each frame its pair.
TEST_F(AmtHost, CaptionsReadBackAPairAFrameFromBothKinds)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const std::string dir = fresh("captions"), scc = dir + "/cc.scc", src = dir + "/src.mov";
  ASSERT_TRUE(mxf8test::writeScc(scc));
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=30000/1001:d=1 -f lavfi -i sine=r=48000:d=1 -i " +
                q(scc) + " -map 0 -map 1 -map 2 -c:v dnxhd -b:v 45M -pix_fmt yuv422p -c:a pcm_s24le -c:s copy "
                "-timecode '01:00:00;00' " + q(src) + " 2>&1"),
            "");
  std::string log = copyInto(src, dir + "/take1.mxf", 217);
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
  const std::string data = dir + "/take1_D01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(data) + " 2>&1"), "");
  EXPECT_EQ(run("mediainfo --Inform='Text;%Format%' " + q(data)), "CEA-608");
  EXPECT_EQ(run("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " + q(dir + "/take1_V01.mxf")), "01:00:00;00");
  mxf8test::expectSccPairsAPairAFrame(dir + "/take1.aaf");
  // By a name relative to the folder above, with the clip's folder in it:
  // the same frames and captions as by the full name.
  const std::string stored = "'" + tool("mfreadall") + "' -c ";
  const std::string full = run(stored + q(dir + "/take1.aaf") + " 2>/dev/null | grep -v '^file:'");
  EXPECT_NE(full.find("\ncaption 10:"), std::string::npos) << full;
  EXPECT_EQ(run("cd " + q(s_dir) + " && " + stored + "captions/take1.aaf 2>/dev/null | grep -v '^file:'"), full);
  log = copyInto(src, dir + "/take2.mxf", 219);
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
  EXPECT_EQ(run("ffprobe -v error " + q(dir + "/take2.mxf") + " 2>&1"), "");
  mxf8test::expectSccPairsAPairAFrame(dir + "/take2.mxf");
}

// With the asset manager on, the clip's AAF is checked in and its head
// frame sent once the clip is whole: well-formed envelopes, the payloads
// the AAF and a JPEG of the clip, the texts escaped, the password (with
// "," "=" "&" "<" in it) from its own file and never in the log.
TEST_F(AmtHost, TheAafIsCheckedInAndTheHeadFrameSent)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "xmllint", "base64");
  ipwstest::PrivateSettings config;
  const std::string dir = fresh("ipws");
  ipwstest::Stub stub(dir, 2);
  ASSERT_GT(stub.port(), 0);
  ipwstest::configure(config.dir(), stub.port());
  {
    FILE* f = fopen((config.dir() + "/IPWS_Notify_Pass").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("pa,ss=w&<\"\n", f);
    fclose(f);
  }
  fs::create_directories(dir + "/tmp");
  const std::string log = run("TMPDIR=" + q(dir + "/tmp") + " '" + tool("mfcopy") + "' -i " + q(s_dir + "/dnxhd.mov") + " " +
                              q(dir + "/take1.mxf") + " 217 2>&1; echo rc=$?");
  stub.finish();
  EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
  EXPECT_NE(log.find("SetAAFReturn: <ok>checked in</ok>"), std::string::npos) << log;
  EXPECT_NE(log.find("SetHeadFrameReturn: <ok>checked in</ok>"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa,ss"), std::string::npos) << "the password is in the log";
  EXPECT_EQ(run("ls -A " + q(dir + "/tmp")), "");
  EXPECT_FALSE(hasTempFolder(dir));

  const ipwstest::Request checkIn = ipwstest::readRequest(dir + "/request1", "<typ:AAF>\n", "      </typ:AAF>");
  EXPECT_EQ(checkIn.path, "/services/Assets");
  EXPECT_EQ(run("xmllint --noout " + q(dir + "/request1.xml") + " 2>&1"), "");
  EXPECT_NE(checkIn.body.find("<typ:Password>pa,ss=w&amp;&lt;&quot;</typ:Password>"), std::string::npos) << checkIn.body.substr(0, 600);
  EXPECT_NE(checkIn.body.find("<typ:Username>edit&amp;cut</typ:Username>"), std::string::npos);
  EXPECT_EQ(run("base64 -d " + q(dir + "/request1.b64") + " | cmp - " + q(dir + "/take1.aaf") + " && echo same"), "same");

  const ipwstest::Request head = ipwstest::readRequest(dir + "/request2", "<typ:Headframe>\n", "      </typ:Headframe>");
  EXPECT_EQ(run("xmllint --noout " + q(dir + "/request2.xml") + " 2>&1"), "");
  std::string umid = run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " + q(dir + "/take1_V01.mxf"));
  ASSERT_EQ(umid.size(), 66u) << umid;
  std::string mobid;
  for (size_t i = 2; i < umid.size(); ++i) {
    if (i == 2 + 26 || i == 2 + 32 || i == 2 + 48 || i == 2 + 60) mobid += '-';
    mobid += char(tolower(umid[i]));
  }
  EXPECT_NE(head.body.find("?mobid=" + mobid + "</typ:InterplayURI>"), std::string::npos) << mobid;
  ASSERT_EQ(system(("base64 -d " + q(dir + "/request2.b64") + " > " + q(dir + "/head.jpg")).c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + q(dir + "/head.jpg")), "mjpeg,480,270");
}

// Without IPWS_Notify_PassFile the password comes from IPWS_Notify_Pass
// beside the settings store.
TEST_F(AmtHost, ThePasswordComesFromTheDefaultFileBesideTheStore)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3");
  ipwstest::PrivateSettings config;
  const std::string dir = fresh("ipwsdefault");
  ipwstest::Stub stub(dir, 2);
  ASSERT_GT(stub.port(), 0);
  ipwstest::configure(config.dir(), stub.port());
  ipwstest::setText("Brantor\\PlugIns\\AMT", "IPWS_Notify_PassFile", "");
  char store[4096] = "";
  const int length = kvCFGPath(KV_CFG_SHARED, store, sizeof store);
  ASSERT_GT(length, 0);
  ASSERT_LT(size_t(length), sizeof store);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string storeDir = fs::path(store).parent_path().string();
  ASSERT_EQ(unlink((config.dir() + "/IPWS_Notify_Pass").c_str()), 0);
  {
    FILE* f = fopen((storeDir + "/IPWS_Notify_Pass").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("def4ult\n", f);
    fclose(f);
    ASSERT_EQ(chmod((storeDir + "/IPWS_Notify_Pass").c_str(), 0600), 0);
  }
  const std::string log = copyInto(s_dir + "/dnxhd.mov", dir + "/take1.mxf", 217);
  stub.finish();
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
  const ipwstest::Request checkIn = ipwstest::readRequest(dir + "/request1", "<typ:AAF>\n", "      </typ:AAF>");
  EXPECT_NE(checkIn.body.find("<typ:Password>def4ult</typ:Password>"), std::string::npos) << checkIn.body.substr(0, 600);
}

// Who checks in: the proxy writer (H.264) under IPWS_Notify_Enable_Proxy,
// keeping the asset's user properties, even with the main notification
// off; a main clip with DisableAAFCheckIn sends its head frame only.
TEST_F(AmtHost, TheProxyChecksInUnderItsOwnSettingAndDisableAafCheckInKeepsTheHeadFrame)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "python3", "xmllint", "base64");
  const std::string h264 = s_dir + "/proxy-src.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=480x270:r=25 -f lavfi -i sine=r=48000 -ac 2 -t 1 -c:v libx264 -b:v 800k "
                "-g 12 -bf 2 -pix_fmt yuv420p -c:a pcm_s24le " + q(h264) + " 2>&1"),
            "");
  struct Case {
    const char* source;
    const char* setting;  // set to 1 (IPWS_Notify_Enable off for the proxy)
    const char* operation;
  } cases[] = {{"proxy-src.mov", "IPWS_Notify_Enable_Proxy", "CheckInAAF"}, {"dnxhd.mov", "DisableAAFCheckIn", "SetHeadframe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ipwstest::PrivateSettings config;
    const std::string dir = fresh("proxyipws");
    ipwstest::Stub stub(dir, 1);
    ASSERT_GT(stub.port(), 0);
    ipwstest::configure(config.dir(), stub.port());
    uint32_t on = 1, off = 0;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", c.setting, &on, 1), KV_CFG_OK);
    if (std::string(c.setting) == "IPWS_Notify_Enable_Proxy") {
      ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAvid", "IPWS_Notify_Enable", &off, 1), KV_CFG_OK);
    }
    ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
    const std::string log = copyInto(s_dir + "/" + c.source, dir + "/take1.mxf", 217);
    stub.finish();
    ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_FALSE(lumrixtest::exists(dir + "/request2")) << "one request only";
    const bool checkIn = std::string(c.operation) == "CheckInAAF";
    const ipwstest::Request r = checkIn ? ipwstest::readRequest(dir + "/request1", "<typ:AAF>\n", "      </typ:AAF>")
                                        : ipwstest::readRequest(dir + "/request1", "<typ:Headframe>\n", "      </typ:Headframe>");
    EXPECT_NE(r.body.find(std::string("<typ:") + c.operation + ">"), std::string::npos) << r.body.substr(0, 800);
    EXPECT_EQ(run("xmllint --noout " + q(dir + "/request1.xml") + " 2>&1"), "");
    if (checkIn) {
      EXPECT_NE(r.body.find("</typ:InterplayURI>\n\t<OverrideUserProp>false</OverrideUserProp>\n      <typ:AAF>"), std::string::npos);
      EXPECT_EQ(run("base64 -d " + q(dir + "/request1.b64") + " | cmp - " + q(dir + "/take1.aaf") + " && echo same"), "same");
    } else {
      ASSERT_EQ(system(("base64 -d " + q(dir + "/request1.b64") + " > " + q(dir + "/head.jpg")).c_str()), 0);
      EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + q(dir + "/head.jpg")), "mjpeg,480,270");
    }
  }
}

// What the writer refuses ends the copy with an error and leaves no
// temporary folder; a file it completes is readable.
TEST_F(AmtHost, RefusedInputEndsTheCopyCleanly)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=12 -t 0.5 -c:v dnxhd -b:v 36M -pix_fmt yuv422p " +
                    q(s_dir + "/r12.mov") + " && ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.5 " +
                    "-c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s16le " + q(s_dir + "/s16.mov"))
                       .c_str()),
            0);
  struct Case {
    const char* source;
    int type;
    const char* said;
  } cases[] = {{"r12.mov", 217, "12/1 frames a second is not a clip rate"},
               {"r12.mov", 219, "12/1 frames a second is not a clip rate"},
               {"s16.mov", 217, "16-bit sound; the clip takes 24-bit sound"},
               {"s16.mov", 219, "16-bit sound; the clip takes 24-bit sound"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.type));
    const std::string dir = fresh("refused");
    const std::string log = copyInto(s_dir + "/" + c.source, dir + "/x.mxf", c.type);
    EXPECT_EQ(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_FALSE(hasTempFolder(dir));
    EXPECT_FALSE(lumrixtest::exists(dir + "/x.aaf"));
    expectEveryMxfReadable(dir);
  }
}

// A source cut short (its last picture half there) or with a damaged
// picture (its header gone) ends the copy with an error at that picture:
// what came before is whole in every file, the clip's AAF opens as it,
// and no temporary folder is left.
TEST_F(AmtHost, ACutOrDamagedSourceEndsTheCopyWithEveryFileWholeUpToThere)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  // The source with its index first, so that a cut leaves it readable.
  const std::string whole = s_dir + "/indexfirst.mov";
  ASSERT_EQ(run("ffmpeg -v error -y -i " + q(s_dir + "/dnxhd.mov") + " -map 0 -c copy -movflags +faststart " + q(whole) + " 2>&1"), "");
  std::vector<std::pair<size_t, size_t>> packets;  // offset, size
  for (const std::string& l : lines(run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of compact=p=0:nk=0 " +
                                        q(whole))))
    packets.push_back({std::stoul(l.substr(l.find("pos=") + 4)), std::stoul(l.substr(l.find("size=") + 5))});
  ASSERT_EQ(packets.size(), 25u);
  std::string bytes = lumrixtest::slurp(whole);
  lumrixtest::writeFile(s_dir + "/cut.mov", bytes.substr(0, packets[4].first + packets[4].second / 2));
  bytes.replace(packets[5].first, 64, std::string(64, '\0'));
  lumrixtest::writeFile(s_dir + "/damaged.mov", bytes);
  const std::vector<std::string> theirs = lines(sums(whole, false));
  struct Case {
    const char* source;
    int type;
    size_t frames;  // whole in the files
    const char* said;
  } cases[] = {{"cut.mov", 217, 4, "video frame 4: error"},
               {"cut.mov", 219, 4, "video frame 4: error"},
               {"damaged.mov", 217, 5, "picture 5 (606208 bytes) is damaged or not of the clip's coding"},
               {"damaged.mov", 219, 5, "picture 5 (606208 bytes) is damaged or not of the clip's coding"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.type));
    const std::string dir = fresh("cut"), out = dir + "/take1.mxf";
    // -k: the host keeps what was written.
    const std::string log = run("'" + tool("mfcopy") + "' -k -i " + q(s_dir + "/" + c.source) + " " + q(out) + " " +
                                std::to_string(c.type) + " 2>&1; echo rc=$?");
    EXPECT_EQ(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_FALSE(hasTempFolder(dir));
    expectEveryMxfReadable(dir);
    EXPECT_EQ(lines(sums(pictureFile(out, c.type), false)), std::vector<std::string>(theirs.begin(), theirs.begin() + long(c.frames)));
    // Each channel: the source's samples of those frames, no more.
    for (int ch = 0; ch < 4; ++ch) {
      const std::string file = c.type == 217 ? dir + "/take1_A0" + std::to_string(ch + 1) + ".mxf" : out;
      const std::string got = runBytes("ffmpeg -v error -i " + q(file) + " -map 0:a:" + std::to_string(c.type == 217 ? 0 : ch) +
                                       " -f s24le - 2>/dev/null");
      const std::string want = runBytes("ffmpeg -v error -i " + q(whole) + " -map 0:a:" + std::to_string(ch) +
                                        " -af atrim=end_sample=" + std::to_string(c.frames * 1920) + " -f s24le - 2>/dev/null");
      EXPECT_EQ(want.size(), c.frames * 1920 * 3);
      EXPECT_TRUE(got == want) << "channel " << ch + 1 << ": " << got.size() << " bytes against " << want.size();
    }
    if (c.type == 217) {
      const std::string info = run("'" + tool("mfreadall") + "' " + q(dir + "/take1.aaf") + " 2>/dev/null | grep -v '^frame [0-9]'");
      EXPECT_NE(info.find("frames: " + std::to_string(c.frames) + "\nsize: 1920x1080"), std::string::npos) << info;
    }
  }
}

// n pictures of DNxHD 1080p25 (ID 1253), each its own string.
constexpr size_t kDnxhdBytes = 188416;
std::vector<std::string> dnxhdPictures(int n)
{
  const std::string raw = runBytes("ffmpeg -v error -f lavfi -i testsrc=s=1920x1080:r=25 -frames:v " + std::to_string(n) +
                                   " -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f dnxhd -");
  std::vector<std::string> pictures;
  if (raw.size() != size_t(n) * kDnxhdBytes) return pictures;
  for (int f = 0; f < n; ++f) pictures.push_back(raw.substr(size_t(f) * kDnxhdBytes, kDnxhdBytes));
  return pictures;
}

// A video record of 25 pictures a second.
XJQVIDEO videoRecord(int32_t width, int32_t height, uint32_t code)
{
  XJQVIDEO vid{};
  vid.bmi.width = width;
  vid.bmi.height = height;
  vid.fccHandler = vid.bmi.compression = code;
  vid.rate = 25;
  vid.scale = 1;
  return vid;
}

// Through the host in this process: a clip of DNxHD pictures (type 217),
// with `channels` of 24-bit sound at 48 kHz.
MFHANDLE openClip(const std::string& path, uint32_t type = 217, uint16_t channels = 0)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
  if (!h) return h;
  XJQSYSTEM sys{};
  XJQVIDEO vid = videoRecord(1920, 1080, XJQ_FCC('A', 'V', 'd', 'n'));
  EXPECT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  if (channels) {
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = channels;
    aud.wfx.samplesPerSec = 48000;
    aud.wfx.bitsPerSample = 24;
    EXPECT_EQ(mfSetFileInfo(&h, (1u << channels) - 1, nullptr, nullptr, &aud, nullptr), 0u);
  }
  return h;
}

// One picture's sound (1920 samples at 25 frames a second) of the
// channel pair of `mask`, 24 bits in 32-bit containers: sample s of
// channel c is s * 256 + c.
uint32_t writeSoundOfAPicture(MFHANDLE* h, uint32_t mask)
{
  std::vector<int32_t> samples(1920 * 2);
  for (size_t s = 0; s < 1920; ++s)
    for (size_t c = 0; c < 2; ++c) samples[s * 2 + c] = int32_t((s * 256 + c) << 8);
  DFRAME rec{};
  rec.data = reinterpret_cast<uint8_t*>(samples.data());
  rec.capacity = rec.length = uint32_t(samples.size() * 4);
  return mfWriteFrame(h, MF_FRAME_CONTINUE, 1920, mask, MF_READ_AUDIO, &rec, nullptr);
}

// An H.264 byte stream's access units, each from its delimiter on.
std::vector<std::string> accessUnits(const std::string& stream)
{
  std::vector<std::string> units;
  const std::string aud("\0\0\0\1\x09", 5);
  for (size_t at = stream.find(aud); at != std::string::npos;) {
    const size_t next = stream.find(aud, at + 5);
    units.push_back(stream.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return units;
}

// The base's count of frames owed at close, as a host sets it.
struct OwedFrames : CAMediaFile {
  static uint32_t CAMediaFile::*member() { return &OwedFrames::m_framesOwed; }
};

// What this process writes to its standard error while `f` runs.
template <class F> std::string stderrOf(const std::string& file, F f)
{
  fflush(stderr);
  const int saved = dup(2), to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(to, 2);
  close(to);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return lumrixtest::readFile(file);
}

// Frames owed at close: a DNxHD clip gets one empty last frame (nothing
// more stored), an XAVC long-GOP clip (group of 6) is padded to a whole
// group with its key picture. The close logs the pictures written, and
// the stored frames are the source's, then the pad.
TEST_F(AmtHost, FramesOwedAtCloseEndTheClipOrPadItsLastGroup)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string dir = fresh("owed");
  // Four H.264 pictures, one group of six begun: access units split at
  // their delimiters.
  const std::string stream = runBytes("ffmpeg -v error -f lavfi -i testsrc=s=480x270:r=25 -frames:v 4 -c:v libx264 -g 6 -bf 0 "
                                      "-x264opts aud=1 -pix_fmt yuv420p -f h264 -");
  const std::vector<std::string> h264 = accessUnits(stream);
  ASSERT_EQ(h264.size(), 4u);
  const std::vector<std::string> dnxhd = dnxhdPictures(3);
  ASSERT_EQ(dnxhd.size(), 3u);
  struct Case {
    const char* name;
    uint32_t code, group, owed;
    const std::vector<std::string>* pictures;
    const char* log;
    size_t stored, pad;  // pictures in the file: the written ones, then copies of picture `pad`
  } cases[] = {{"dnxhd", XJQ_FCC('A', 'V', 'd', 'n'), 0, 4, &dnxhd, "AMT-endframe=3 ", 3, 2},
               {"xavc", 0x78617663u, 6, 5, &h264, "AMTProxy-endframe=4 ", 7, 0}};
  pt::Plugin plugin("kvx_amt.k3q");
  ASSERT_TRUE(plugin.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/" + c.name + ".mxf";
    CAMediaFile* o = plugin.open(plugin.create(217), out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, KV_CREATE_ALWAYS, 217);
    ASSERT_NE(o, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid = videoRecord(c.code == 0x78617663u ? 480 : 1920, c.code == 0x78617663u ? 270 : 1080, c.code);
    vid.editCount = c.group;
    ASSERT_EQ(o->SetFileInfo(1, &sys, &vid, nullptr, nullptr), 0u);
    for (const std::string& p : *c.pictures) {
      DFRAME rec = mxf8test::frameRecord(p);
      ASSERT_EQ(o->Write(MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u);
    }
    o->*OwedFrames::member() = c.owed;
    uint32_t closed = 1;
    const std::string log = stderrOf(dir + "/log.txt", [&] { closed = o->Close(); });
    plugin.destroy(o);
    EXPECT_EQ(closed, 0u) << log;
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    const std::string file = pictureFile(out, 217);
    EXPECT_EQ(run("ffprobe -v error " + q(file) + " 2>&1"), "");
    std::vector<std::string> want;
    for (const std::string& p : *c.pictures) want.push_back(p);
    while (want.size() < c.stored) want.push_back((*c.pictures)[c.pad]);
    std::string sumsWanted;
    for (const std::string& p : want) {
      lumrixtest::writeFile(dir + "/one.bin", p);
      sumsWanted += (sumsWanted.empty() ? "" : "\n") + run("md5sum < " + q(dir + "/one.bin") + " | cut -c1-32");
    }
    EXPECT_EQ(run("ffmpeg -v error -i " + q(file) + " -map 0:v -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '"),
              sumsWanted);
  }
}

// The clip's timecode type gives its start timecode's base and drop
// flag (an unset type, the picture rate's), and eight hours of that
// timecode less one is the last frame index written: one past it is
// refused and the clip stays whole. The start timecode is the first
// frame's (LTC, else VITC). Once the writer stopped (its first picture
// not DNxHD) every write is refused, the close fails, and neither an AAF
// nor a temporary folder is left.
TEST_F(AmtHost, WritesPastTheLimitOrAfterTheWriterStoppedAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  const struct {
    const char* name;
    int32_t type;  // -1: none given
    uint32_t ltc, vitc;
    const char *base, *drop, *counter;
    uint32_t limit;       // 8 h of the type's counting, less one
    const char* ffprobe;  // the file's timecode, where its base is the picture rate
  } rows[] = {
      {"rate", -1, 1000, 0, "25", "false", "1000", 8 * 3600 * 25 - 1, "00:00:40:00"},
      {"25", 8, 0xFFFFFFFFu, 2000, "25", "false", "2000", 8 * 3600 * 25 - 1, "00:01:20:00"},
      {"23.976 flagged", 255, 0, 0, "24", "false", "0", 8 * 3600 * 24 - 1, nullptr},
      {"29.97 drop", 4, 0, 0, "30", "true", "0", 8 * 107892 - 1, nullptr},
      {"59.94 drop", 32, 0, 0, "60", "true", "0", 8 * 2 * 107892 - 1, nullptr},
      {"50", 16, 0, 0, "50", "false", "0", 8 * 3600 * 50 - 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dir = fresh(std::string("limits_") + row.name);
    uint32_t atLimit = 0, past = 0, closed = 0;
    const std::string log = stderrOf(dir + "/log.txt", [&] {
      MFHANDLE h = openClip(dir + "/take1.mxf");
      ASSERT_TRUE(h);
      if (row.type != -1) {
        XJQINFO info;
        xjqInfoInit(&info);
        xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, row.type);
        EXPECT_EQ(mfSetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info), 0u);
      }
      DFRAME first = mxf8test::frameRecord(pics[0]);
      first.tc1 = row.ltc;
      first.tc2 = row.vitc;
      ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &first, nullptr), 0u);
      for (size_t f = 1; f < 3; ++f) ASSERT_EQ(mxf8test::writePicture(&h, pics[f]), 0u) << f;
      DFRAME rec = mxf8test::frameRecord(pics[0]);
      atLimit = mfWriteFrame(&h, row.limit, 1, 1, MF_READ_VIDEO, &rec, nullptr);
      past = mfWriteFrame(&h, row.limit + 1, 1, 1, MF_READ_VIDEO, &rec, nullptr);
      closed = mfClose(&h);
    });
    EXPECT_EQ(atLimit, 0u);
    EXPECT_EQ(past, 0xC8025001u);
    EXPECT_EQ(closed, 0u);
    EXPECT_NE(log.find("Avid AMT can only handle 8 hours of writing.  Closing file.(0xC8025001)\n"), std::string::npos) << log;
    const std::string xml = dir + "/description.xml";
    lumrixtest::writeFile(xml, descriptionOf(log));
    const auto value = [&](const char* e) {
      return run("xmllint --xpath 'string(//*[local-name()=\"StartTimecode\"]/*[local-name()=\"" + std::string(e) + "\"])' " + q(xml));
    };
    EXPECT_EQ(value("RoundedTimecodeBase"), row.base);
    EXPECT_EQ(value("DropFrame"), row.drop);
    EXPECT_EQ(value("FrameCounter"), row.counter);
    const std::string pictures = dir + "/take1_V01.mxf";
    // (ffprobe refuses a drop-frame timecode at 25 frames a second.)
    EXPECT_EQ(run("ffprobe -v quiet -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + q(pictures) + " 2>&1"), "4");
    if (row.ffprobe) {
      EXPECT_EQ(run("ffprobe -v error " + q(pictures) + " 2>&1"), "");
      EXPECT_EQ(run("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " + q(pictures)), row.ffprobe);
    }
    EXPECT_TRUE(lumrixtest::exists(dir + "/take1.aaf"));
    EXPECT_FALSE(hasTempFolder(dir));
  }

  MFHANDLE h = nullptr;
  std::string log;
  uint32_t r = 0;
  const std::string stopped = fresh("stopped");
  h = openClip(stopped + "/take1.mxf");
  ASSERT_TRUE(h);
  const std::string garbage(kDnxhdBytes, '\x5a');
  r = 0;
  int writes = 0;
  uint32_t again = 0, closed = 0;
  // Through the close, which waits for the writer to have logged its end.
  log = stderrOf(stopped + "/log.txt", [&] {
    while (r == 0 && writes < 200) {
      r = mxf8test::writePicture(&h, garbage);
      ++writes;
    }
    again = mxf8test::writePicture(&h, pics[0]);
    closed = mfClose(&h);
  });
  EXPECT_EQ(r, 0xC8025001u);
  // Never more than the writer's queue ahead of it.
  EXPECT_LE(writes, 66);
  EXPECT_EQ(again, 0xC8025001u);
  EXPECT_NE(closed, 0u);
  // The log writes each line of a message on its own.
  for (const char* line : {"Write Base Error: \n", "MediaProcessor Base Error: the first picture is not a DNxHD frame of the described size\n",
                           "WriteThreadExit\n", "Attempt to write after Avid AMT has stopped writing(0xC8025001)\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_FALSE(lumrixtest::exists(stopped + "/take1.aaf"));
  EXPECT_FALSE(hasTempFolder(stopped));
}

// The OP1a type asked with the host-picks bit (0x800000DB) is written as
// OP1a, one file with the pictures and no AAF (it was taken for OP-Atom).
TEST_F(AmtHost, TheOp1aTypeWithTheHostPicksBitWritesOneOp1aFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  const std::string dir = fresh("hostpicks");
  MFHANDLE h = openClip(dir + "/take1.mxf", 0x800000DBu);
  ASSERT_TRUE(h);
  for (size_t f = 0; f < 3; ++f) ASSERT_EQ(mxf8test::writePicture(&h, pics[f]), 0u) << f;
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_FALSE(lumrixtest::exists(dir + "/take1.aaf"));
  EXPECT_FALSE(lumrixtest::exists(dir + "/take1_V01.mxf"));
  EXPECT_EQ(run("ffprobe -v error -count_packets -select_streams v -show_entries stream=codec_name,nb_read_packets -of csv=p=0 " + q(dir + "/take1.mxf") +
                " 2>&1"),
            "dnxhd,3");
  EXPECT_NE(run("mediainfo " + q(dir + "/take1.mxf")).find("OP-1a"), std::string::npos);
}

// An object deleted by its owner without a Close still finishes its clip:
// the pictures written are all in a valid OP-Atom file, and the AAF, moved
// beside it, opens through the host as the clip.
TEST_F(AmtHost, DestructionWithoutCloseFinishesTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  pt::Plugin plugin("kvx_amt.k3q");
  ASSERT_TRUE(plugin.ok());
  const std::string dir = fresh("unclosed");
  CAMediaFile* o = plugin.open(plugin.create(217), (dir + "/take1.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE,
                               KV_CREATE_ALWAYS, 217);
  ASSERT_TRUE(o);
  XJQSYSTEM sys{};
  XJQVIDEO vid = videoRecord(1920, 1080, XJQ_FCC('A', 'V', 'd', 'n'));
  EXPECT_EQ(o->SetFileInfo(1, &sys, &vid, nullptr, nullptr), 0u);
  for (uint32_t f = 0; f < 3; ++f) {
    const std::string picture = pics[f];
    DFRAME rec = mxf8test::frameRecord(picture);
    EXPECT_EQ(o->Write(f, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
  }
  plugin.destroy(o);

  const std::string video = dir + "/take1_V01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1"), "");
  const std::string source = dir + "/../unclosed.dnxhd";
  {
    std::ofstream out(source, std::ios::binary);
    for (const std::string& p : pics) out << p;
  }
  const std::string theirs = sums(source, false);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(sums(video, false), theirs);
  const std::string aaf = dir + "/take1.aaf";
  ASSERT_TRUE(lumrixtest::exists(aaf));
  const std::string info = run("'" + tool("mfreadall") + "' " + q(aaf) + " 2>/dev/null | grep -v '^frame [0-9]'");
  EXPECT_NE(info.find("frames: 3\nsize: 1920x1080\nrate: 25/1"), std::string::npos) << info;
  EXPECT_FALSE(hasTempFolder(dir));
}

// A writer stuck in the file system (the room it keeps for its footer is
// a FIFO nobody reads) is cancelled after HangDetection, waited for once
// more, then let go with an error, never killed: the close fails and the
// process lives on. Read, the FIFO lets the writer go on and end.
TEST_F(AmtHost, AStuckWriterIsCancelledThenLetGoWithAnError)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  ipwstest::PrivateSettings config;
  uint32_t hang = 1;  // seconds
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "HangDetection", &hang, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string dir = fresh("stuck");
  const std::string fifo = dir + "/take1.mxf.reserve";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  MFHANDLE h = openClip(dir + "/take1.mxf", 219);
  ASSERT_TRUE(h);
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(mxf8test::writePicture(&h, pics[f]), 0u) << f;
  testing::internal::CaptureStderr();
  const uint32_t closed = mfClose(&h);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(closed, 0xC8025001u);
  // The frame drain's rounds (a tenth of a second each, the hang time's
  // worth) log every tenth: none of the three frames was taken.
  for (const char* line : {"Draining 0<2 to=490\n", "ERROR timeout waiting for AMT to end processing\n",
                           "CAUTION(kvx_AMT): Media still not moved (CMFAMT - Write)\n",
                           "the writer is stuck after 1000 ms; it is detached, its files are not complete\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The writer is still there, waiting in its open: this one meets it.
  const int fd = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  close(fd);
}

// IPWS_Close_Timeout_Frames bounds the close's frame drain. With 612 small
// pictures written, the chain's progress stopping at 600 (it reports every
// 25) and the chain held in the AAF's open (a FIFO nobody reads yet), the
// drain counts down from the written frames, or from the setting when
// fewer (9000 is taken as 5000), then gives up. Rounds of 1 ms
// (IPWS_Close_Round_Ms) keep it short; a stored 0 is taken as 1 ms.
TEST_F(AmtHost, TheCloseTimeOutBoundsTheFrameDrain)
{
  const struct {
    const char* name;
    uint32_t timeoutFrames, roundMs;
    const char* firstRound;  // the first logged round's countdown
  } rows[] = {{"setting", 550, 1, "<611 to=540\n"}, {"written", 9000, 1, "<611 to=610\n"}, {"round 0", 2000, 0, "<611 to=610\n"}};
  const std::string picture(64 * 64 * 2, '\x80');
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ipwstest::PrivateSettings config;
    const char* key = "Brantor\\PlugIns\\AMT";
    // HangDetection in seconds: its least, as each row waits it out twice
    // (the end of processing, then the cancelled writer); its 1000 rounds
    // still outnumber every row's countdown.
    uint32_t hang = 1, frames = row.timeoutFrames, round = row.roundMs;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "HangDetection", &hang, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "IPWS_Close_Timeout_Frames", &frames, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "IPWS_Close_Round_Ms", &round, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
    const std::string dir = fresh(std::string("drain_") + row.name);
    MFHANDLE h = mfOpen((dir + "/take1.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 217);
    ASSERT_TRUE(h);
    XJQSYSTEM sys{};
    XJQVIDEO vid = videoRecord(64, 64, XJQ_FCC('2', 'v', 'u', 'y'));
    ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
    for (int f = 0; f < 612; ++f) ASSERT_EQ(mxf8test::writePicture(&h, picture), 0u) << f;
    std::string fifo;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("temp_", 0) == 0) fifo = (e.path() / e.path().filename()).string() + ".aaf.part";
    ASSERT_FALSE(fifo.empty());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A second name for it: the close removes the temporary folder.
    const std::string kept = dir + "/aaf.fifo";
    ASSERT_EQ(link(fifo.c_str(), kept.c_str()), 0);
    testing::internal::CaptureStderr();
    const uint32_t closed = mfClose(&h);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(closed, 0xC8025001u);
    // (The chain may still be catching up when the drain starts: the
    // progress logged before "<" is not fixed.)
    const size_t first = log.find("Draining ");
    ASSERT_NE(first, std::string::npos) << log;
    const size_t count = log.find('<', first);
    ASSERT_NE(count, std::string::npos);
    EXPECT_EQ(log.compare(count, strlen(row.firstRound), row.firstRound), 0) << log.substr(first, 80);
    EXPECT_NE(log.find("Draining 600<611 to="), std::string::npos);
    for (const char* line : {"<611 to=0\n", "ERROR timeout draining frames to AMT", "ERROR timeout waiting for AMT to end processing\n"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The writer waits in the AAF's open: this meets it and takes what
    // it writes until it ends.
    const int fd = open(kept.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
}

// A folder of 5000 files takes no more: the clip goes to the first of
// folder1, folder2, ... that is missing or holds fewer, whole.
TEST_F(AmtHost, AFullFolderSpillsTheClipIntoTheNextFolder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  struct Case {
    int fullFolders;  // the folder, then folder1, ..., each of 5000 files
    const char* lands;
  } cases[] = {{1, "spill1"}, {2, "spill2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lands);
    const std::string dir = fresh("spill");
    for (const char* next : {"/spill1", "/spill2"}) fs::remove_all(s_dir + next);
    for (int f = 0; f < c.fullFolders; ++f) {
      const std::string full = f ? dir + std::to_string(f) : dir;
      fs::create_directories(full);
      for (int i = 0; i < 5000; ++i) std::ofstream(full + "/f" + std::to_string(i));
    }
    const std::string lands = s_dir + "/" + c.lands;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(s_dir + "/dnxhd.mov", dir + "/take1.mxf", 217, false, nullptr, &log, lands));
    EXPECT_TRUE(lumrixtest::exists(lands + "/take1.aaf")) << log;
    EXPECT_FALSE(lumrixtest::exists(dir + "/take1.aaf"));
    EXPECT_FALSE(hasTempFolder(lands));
  }
}

// CEA-708 CDPs (a pop-on "HI" on field 1, a CDP a frame, numbered as
// cut from a longer stream) go into the data track of both kinds, with
// and without sound: read back through the host (the AAF, the clip's data
// file, the OP1a file) each frame holds its own packet renumbered from 0,
// checksum and all.
TEST_F(AmtHost, CdpsComeBackAFrameEachRenumberedFromBothKinds)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(6);
  ASSERT_EQ(pics.size(), 6u);
  struct Case {
    uint32_t type;
    uint16_t channels;
  };
  for (const Case& c : {Case{217, 0}, Case{217, 2}, Case{219, 0}, Case{219, 2}}) {
    const uint32_t type = c.type;
    SCOPED_TRACE(std::to_string(type) + " with " + std::to_string(c.channels) + " channels");
    const std::string dir = fresh("cdp");
    MFHANDLE h = openClip(dir + "/take1.mxf", type, c.channels);
    ASSERT_TRUE(h);
    std::vector<std::vector<uint8_t>> want;
    for (uint32_t n = 0; n < 6; ++n) {
      const std::string picture = pics[n];
      DFRAME rec = mxf8test::frameRecord(picture);
      static const uint16_t kField1[6] = {0x9420, 0x9420, 0xC849, 0x942F, 0x942F, 0x8080};
      const KvCCTriple t[2] = {{1, 0, uint8_t(kField1[n] >> 8), uint8_t(kField1[n])}, {1, 1, 0x80, 0x80}};
      uint8_t* area = rec.caption;
      const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0};
      memcpy(area, head, sizeof head);
      const size_t cdp = kvBuildCdp(t, 2, 3, uint16_t(4000 + 7 * n), area + 7, sizeof rec.caption - 7);
      ASSERT_GT(cdp, 0u);
      area[6] = uint8_t(cdp);
      rec.captionFlags = 0x1000;
      rec.captionLength = uint32_t(cdp + 7);
      std::vector<uint8_t> renumbered(area + 4, area + 7 + cdp);
      ASSERT_EQ(kvBuildCdp(t, 2, 3, uint16_t(n), renumbered.data() + 3, renumbered.size() - 3), cdp);
      want.push_back(renumbered);
      ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << n;
      if (c.channels) {
        ASSERT_EQ(writeSoundOfAPicture(&h, 3), 0u) << n;
      }
    }
    ASSERT_EQ(mfClose(&h), 0u);
    const std::string data = dir + (type == 217 ? "/take1_D01.mxf" : "/take1.mxf");
    EXPECT_EQ(run("ffprobe -v error " + q(data) + " 2>&1"), "");
    std::vector<std::string> reads = {data};
    if (type == 217) reads.push_back(dir + "/take1.aaf");  // a clip without sound: its data only the AAF lists
    for (const std::string& read : reads) {
      SCOPED_TRACE(read);
      const auto got = mxf8test::ourCaptions(read, nullptr);
      ASSERT_EQ(got.size(), want.size());
      for (uint32_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].first, k);
        ASSERT_GE(got[k].second.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(got[k].second.begin() + 4, got[k].second.end()), want[k]) << "frame " << k;
      }
    }
  }
}

// A clip of two picture tracks (file type bit 0x10000): the second video
// channel is the H.264 proxy, its own file NAME_V02.mxf beside the main
// pictures' _V01 and the sound: ffprobe reads it as 480x270 H.264 whose
// decoded pictures are the proxy source's, the main file keeps its
// pictures, and the AAF opens as the main clip.
TEST_F(AmtHost, TheSecondVideoChannelIsTheProxyTrackInItsOwnFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(10);
  ASSERT_EQ(pics.size(), 10u);
  const std::string dir = fresh("proxytrack"), proxySrc = dir + "/proxy.h264";
  // An access unit delimiter in front of each picture marks where it starts.
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=480x270:r=25 -frames:v 10 -c:v libx264 -b:v 800k -bf 0 -g 5 "
                "-pix_fmt yuv420p -x264-params aud=1 -f h264 " + q(proxySrc) + " 2>&1"),
            "");
  std::ifstream f(proxySrc, std::ios::binary);
  const std::string stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<std::string> units = accessUnits(stream);
  ASSERT_EQ(units.size(), 10u);
  MFHANDLE h = openClip(dir + "/take1.mxf", 217u | 0x10000u);
  ASSERT_TRUE(h);
  XJQVIDEO proxy = videoRecord(480, 270, XJQ_FCC('A', '2', '6', '4'));
  ASSERT_EQ(mfSetFileInfo(&h, 2, nullptr, &proxy, nullptr, nullptr), 0u);
  for (size_t k = 0; k < 10; ++k) {
    ASSERT_EQ(mxf8test::writePicture(&h, pics[k]), 0u) << k;
    DFRAME rec = mxf8test::frameRecord(units[k]);
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 2, MF_READ_VIDEO, &rec, nullptr), 0u) << k;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  const std::string main = dir + "/take1_V01.mxf", second = dir + "/take1_V02.mxf";
  for (const std::string& file : {main, second}) EXPECT_EQ(run("ffprobe -v error " + q(file) + " 2>&1"), "") << file;
  EXPECT_EQ(run("ffprobe -v error -count_packets -show_entries stream=codec_name,width,height,nb_read_packets -of csv=p=0 " +
                q(second)),
            "h264,480,270,10");
  EXPECT_EQ(sums(second, true), sums(proxySrc, true));
  EXPECT_EQ(run("ffprobe -v error -count_packets -show_entries stream=codec_name,width,nb_read_packets -of csv=p=0 " + q(main)),
            "dnxhd,1920,10");
  const std::string clip = run("'" + tool("mfreadall") + "' -c " + q(dir + "/take1.aaf") + " 2>/dev/null");
  EXPECT_NE(clip.find("frames: 10\nsize: 1920x1080\nrate: 25/1"), std::string::npos) << clip;
}

// DeleteAAF: the clip's media files stay whole, its AAF goes once the
// object is done with it.
TEST_F(AmtHost, DeleteAafLeavesTheMediaWithoutTheAaf)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  ipwstest::PrivateSettings config;
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "DeleteAAF", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string dir = fresh("deleteaaf");
  ASSERT_NO_FATAL_FAILURE(copyAndCheck(s_dir + "/dnxhd.mov", dir + "/take1.mxf", 217, false));
  EXPECT_FALSE(lumrixtest::exists(dir + "/take1.aaf"));
  EXPECT_FALSE(hasTempFolder(dir));
}

// The head frame (HeadFrameOffset: 150 at least, so the last of these 25
// pictures) as NAME.aaf.jpg beside the AAF, a JPEG of a quarter of the
// picture read back through the clip's AAF; DeleteThumb (on by default)
// removes it once the object is done.
TEST_F(AmtHost, TheHeadFramePictureLiesBesideTheAafUnlessDeleteThumb)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (uint32_t deleteThumb : {0u, 1u}) {
    SCOPED_TRACE(deleteThumb);
    ipwstest::PrivateSettings config;
    if (!deleteThumb) {
      ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "DeleteThumb", &deleteThumb, 1), KV_CFG_OK);
      ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
    }
    const std::string dir = fresh("headframe"), src = s_dir + "/dnxhd.mov";
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, dir + "/take1.mxf", 217, false));
    const std::string jpg = dir + "/take1.aaf.jpg";
    ASSERT_EQ(lumrixtest::exists(jpg), !deleteThumb);
    if (deleteThumb) continue;
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + q(jpg)), "mjpeg,480,270");
    // Against ffmpeg's picture 24 of the source at that size: the JPEG's
    // and the scalers' differences only (about 26 dB on testsrc's sharp
    // edges), and far from picture 0 (19 dB: testsrc counts its frames).
    auto psnr = [&](int frame) {
      const std::string said = run("ffmpeg -v info -i " + q(jpg) + " -i " + q(src) + " -filter_complex '[1:v]select=eq(n\\," +
                                   std::to_string(frame) + "),scale=480:270,format=yuvj420p[r];[0:v]format=yuvj420p[j];[j][r]psnr' "
                                   "-frames:v 1 -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
      return said.size() > 8 ? atof(said.c_str() + 8) : 0.0;
    };
    const double same = psnr(24), first = psnr(0);
    EXPECT_GT(same, 24.0) << first;
    EXPECT_GT(same, first + 4.0) << same << " dB against " << first;
  }
}

// BackupFlags with a BackupDir: beside the clip, an OP1a copy
// BackupDir/NAME.mxf (its folder made) of the same pictures and sound.
TEST_F(AmtHost, TheBackUpCopyIsAnOp1aFileOfTheSameFrames)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  ipwstest::PrivateSettings config;
  const std::string dir = fresh("backup"), backupDir = dir + "/copies/of/today", src = s_dir + "/dnxhd.mov";
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "BackupFlags", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "BackupDir", const_cast<char*>(backupDir.c_str()), nullptr, 1),
            KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  std::string log;
  ASSERT_NO_FATAL_FAILURE(copyAndCheck(src, dir + "/take1.mxf", 217, false, nullptr, &log));
  EXPECT_TRUE(lumrixtest::exists(dir + "/take1.aaf"));
  const std::string copy = backupDir + "/take1.mxf";
  ASSERT_TRUE(lumrixtest::exists(copy)) << log;
  EXPECT_EQ(run("ffprobe -v error " + q(copy) + " 2>&1"), "");
  EXPECT_NE(run("mediainfo " + q(copy)).find("OP-1a"), std::string::npos);
  EXPECT_EQ(sums(copy, false), sums(src, false));
  std::vector<std::pair<std::string, int>> tracks;
  for (int i = 0; i < 4; ++i) tracks.push_back({copy, i});
  expectChannels(src, tracks, 4);
}

// Without the OP1a writer the host would hand the back-up name to this
// writer again, each copy opening one of its own until the stack ran out:
// the clip is written whole and the missing copy is logged.
TEST_F(AmtHost, WithoutTheOp1aWriterTheClipIsWrittenWithoutItsBackUpCopy)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const char* plugins = getenv("LUMRIX_PLUGIN_DIR");
  ASSERT_TRUE(plugins && *plugins);
  ipwstest::PrivateSettings config;
  const std::string dir = fresh("backupalone"), few = dir + "/plugins", backupDir = dir + "/copies";
  fs::create_directories(few);
  for (const char* name : {"kvx_amt.k3q", "kvx_mov2.k3q"}) fs::create_symlink(fs::path(plugins) / name, fs::path(few) / name);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "BackupFlags", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "BackupDir", const_cast<char*>(backupDir.c_str()), nullptr, 1),
            KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string src = s_dir + "/dnxhd.mov", out = dir + "/take1.mxf";
  const std::string log = run("LUMRIX_PLUGIN_DIR=" + q(few) + " '" + tool("mfcopy") + "' -i " + q(src) + " " + q(out) + " 217 2>&1; echo rc=$?");
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_NE(log.find("no back-up copy"), std::string::npos);
  EXPECT_FALSE(lumrixtest::exists(backupDir + "/take1.mxf"));
  EXPECT_TRUE(lumrixtest::exists(dir + "/take1.aaf"));
  EXPECT_EQ(run("ffprobe -v error " + q(dir + "/take1_V01.mxf") + " 2>&1"), "");
  EXPECT_EQ(sums(dir + "/take1_V01.mxf", false), sums(src, false));
  EXPECT_FALSE(hasTempFolder(dir));
}

// The caption side file the host writes beside the AAF (NAME.mcc) is
// closed at the clip's close and becomes NAME_vanc.mcc, every record in
// it; the clip stays whole.
TEST_F(AmtHost, TheCaptionSideFileBecomesTheClipsVancFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  const std::string dir = fresh("mcc");
  MFHANDLE h = openClip(dir + "/take1.mxf");
  ASSERT_TRUE(h);
  std::string mcc = dir + "/take1.mcc";
  ASSERT_EQ(mfGetObject(&h)->ccCreateFile(&mcc[0], KV_CREATE_ALWAYS), 0u);
  for (uint32_t f = 0; f < 3; ++f) {
    DFRAME rec = mxf8test::frameRecord(pics[f]);
    rec.frameNumber = int32_t(f);
    const uint8_t pair[2] = {0x94, uint8_t(0x20 + f)};
    memcpy(rec.caption, pair, 2);
    rec.captionFlags = DFRAME_CC_FIELD1;
    rec.captionLength = 2;
    ASSERT_EQ(mfWriteCC(&h, f, &rec), 0u) << f;
    ASSERT_EQ(mxf8test::writePicture(&h, pics[f]), 0u) << f;
  }
  const std::string written = lumrixtest::slurp(mcc);
  ASSERT_FALSE(written.empty());
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_FALSE(lumrixtest::exists(mcc));
  ASSERT_TRUE(lumrixtest::exists(dir + "/take1_vanc.mcc"));
  EXPECT_TRUE(lumrixtest::slurp(dir + "/take1_vanc.mcc") == written);
  EXPECT_TRUE(lumrixtest::exists(dir + "/take1.aaf"));
  expectEveryMxfReadable(dir);
}

// SLogLut (a Sony raw setting, read only): the clip's pictures are
// described with S-Log levels (black 23, white 149, range 225) and
// transfer characteristic, in the description and in the picture file's
// descriptor as mediainfo reads it; the setting is not written back.
TEST_F(AmtHost, SLogLevelsAndTransferReachThePictureFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  ipwstest::PrivateSettings config;
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Codecs\\SonyRaw", "SLogLut", &on, 1), KV_CFG_OK);
  ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
  const std::string settings = lumrixtest::slurp(config.dir() + "/config.xml");
  const std::string dir = fresh("slog");
  std::string log;
  ASSERT_NO_FATAL_FAILURE(copyAndCheck(s_dir + "/dnxhd.mov", dir + "/take1.mxf", 217, false, nullptr, &log));
  EXPECT_NE(log.find("<mpmad:BlackRefLevel>23</mpmad:BlackRefLevel><mpmad:WhiteRefLevel>149</mpmad:WhiteRefLevel>"
                     "<mpmad:ColorRange>225</mpmad:ColorRange>"),
            std::string::npos);
  EXPECT_NE(log.find("<mpmad:TransferCharacteristic>06.0e.2b.34.04.01.01.06.0e.06.04.01.01.01.06.05</mpmad:TransferCharacteristic>"),
            std::string::npos);
  const std::string details = run("mediainfo --Details=1 " + q(dir + "/take1_V01.mxf"));
  for (const char* item : {"Black refernece level - 23 ", "White reference level - 149 ", "Color range - 225 "})
    EXPECT_NE(details.find(item), std::string::npos) << item;
  // The transfer characteristic item (local tag 32 10) holds the label.
  const std::string item("\x32\x10\x00\x10\x06\x0e\x2b\x34\x04\x01\x01\x06\x0e\x06\x04\x01\x01\x01\x06\x05", 20);
  EXPECT_NE(lumrixtest::slurp(dir + "/take1_V01.mxf").find(item), std::string::npos);
  EXPECT_EQ(lumrixtest::slurp(config.dir() + "/config.xml").find("SLogLut"), settings.find("SLogLut"));
}

// The clip's tagged values (the host's metadata texts by name, and what
// the recording says of itself) are in the description, escaped, and
// become the user comments of every file of the clip and of its AAF.
TEST_F(AmtHost, TaggedValuesBecomeTheClipsUserComments)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string dir = fresh("tagged");
  const std::string log = run("'" + tool("mfcopy") + "' -m '8=News & <Weather>' -m 67=3 -m 34=Drama -m 49=Ann -m 20=Good -m 62=Cam "
                              "-m 72=D7 -m 58=v2 -i " + q(s_dir + "/dnxhd.mov") + " " +
                              q(dir + "/take1.mxf") + " 217 2>&1; echo rc=$?");
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
  EXPECT_NE(log.find("<mpmad:TaggedValue><mpmad:Name>Title</mpmad:Name><mpmad:Value>News &amp; &lt;Weather&gt;</mpmad:Value>"),
            std::string::npos);
  EXPECT_NE(log.find("<mpmad:TaggedValue><mpmad:Name>Capture FPS</mpmad:Name><mpmad:Value>25.00</mpmad:Value>"), std::string::npos);
  // The coding by its description name (the files' writer keeps its own
  // VideoCodec comment).
  EXPECT_NE(descriptionOf(log).find("<mpmad:Name>VideoCodec</mpmad:Name><mpmad:Value>VC-3 1253</mpmad:Value>"), std::string::npos);
  for (const char* file : {"/take1_V01.mxf", "/take1_A01.mxf", "/take1_D01.mxf"}) {
    SCOPED_TRACE(file);
    const std::string tags = run("ffprobe -v error -show_entries format_tags -of flat " + q(dir + file));
    for (const char* tag : {"format.tags.comment_Title=\"News & <Weather>\"", "format.tags.comment_Take=\"3\"",
                            "format.tags.comment_White_Balance_Mode=\"PRESET\"", "format.tags.comment_SourceEquipementURL=",
                            // texts under two names, and the names of the camera and film rows
                            "format.tags.comment_Genre=\"Drama\"", "format.tags.comment_EditData1=\"Ann\"",
                            "format.tags.comment_DirectorOfPhotographyName=\"Ann\"", "format.tags.comment_Status=\"Good\"",
                            "format.tags.comment_Circle=\"Good\"", "format.tags.comment_InputDevice=\"Cam\"",
                            "format.tags.comment_DailyRoll=\"D7\"", "format.tags.comment_Version=\"v2\""})
      EXPECT_NE(tags.find(tag), std::string::npos) << tag << "\n" << tags;
    // A writer's own comment is not given twice.
    EXPECT_EQ(tags.find("comment_Manufacturer"), tags.rfind("comment_Manufacturer"));
  }
  // The AAF holds the values as the user comments' UTF-16 text.
  std::string title16;
  for (char c : std::string("News & <Weather>")) title16 += std::string(1, c) + '\0';
  EXPECT_NE(lumrixtest::slurp(dir + "/take1.aaf").find(title16), std::string::npos);
}

// A known duration (item 150, 4114) bounds the clip: the picture past it
// answers 1 and is not written; the description's duration is its
// seconds rounded up.
TEST_F(AmtHost, AKnownDurationBoundsTheClipAndItsDescription)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  const std::string dir = fresh("known");
  MFHANDLE h = openClip(dir + "/take1.mxf");
  ASSERT_TRUE(h);
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, XJQID_TOTAL_LENGTH);
  cmd.start = 2;
  cmd.flags |= MCMDF_START;
  EXPECT_EQ(mfSetMode(&h, &cmd), uint32_t(XJQID_TOTAL_LENGTH));
  EXPECT_EQ(mxf8test::writePicture(&h, pics[0]), 0u);
  EXPECT_EQ(mxf8test::writePicture(&h, pics[1]), 0u);
  EXPECT_EQ(mxf8test::writePicture(&h, pics[2]), 1u);
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + q(dir + "/take1_V01.mxf") +
                " 2>&1"),
            "2");
  EXPECT_TRUE(lumrixtest::exists(dir + "/take1.aaf"));
}

// With CreateDir the clip goes into a folder of its name, which ClearDir
// empties first; without CreateDir, ClearDir would empty the caller's
// folder: it is refused with a log line and nothing there is touched.
TEST_F(AmtHost, ClearDirEmptiesOnlyTheClipsOwnFolder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  // Edit while capture keeps the folder an editor may be reading.
  struct Case {
    uint32_t createDir, ewc;
    const char* aaf;  // where the AAF goes, under the folder
    bool strayKept;
  } cases[] = {{1, 0, "/take1/take1.aaf", false}, {0, 0, "/take1.aaf", true}, {1, 1, "/take1/take1.aaf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.createDir) + " EWC " + std::to_string(c.ewc));
    ipwstest::PrivateSettings config;
    uint32_t on = 1, create = c.createDir, ewc = c.ewc;
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "ClearDir", &on, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "CreateDir", &create, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\AMT", "EWC_Enable", &ewc, 1), KV_CFG_OK);
    ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK);
    const std::string dir = fresh("cleardir");
    const std::string stray = c.createDir ? dir + "/take1/stray.txt" : dir + "/stray.txt";
    fs::create_directories(fs::path(stray).parent_path());
    lumrixtest::writeFile(stray, "keep?");
    std::string log;
    ASSERT_NO_FATAL_FAILURE(copyAndCheck(s_dir + "/dnxhd.mov", dir + "/take1.mxf", 217, false, nullptr, &log,
                                         fs::path(dir + c.aaf).parent_path().string()));
    EXPECT_TRUE(lumrixtest::exists(dir + c.aaf)) << log;
    EXPECT_EQ(lumrixtest::exists(stray), c.strayKept);
    EXPECT_EQ(log.find("ClearDir is refused without CreateDir") != std::string::npos, !c.createDir) << log;
    EXPECT_EQ(log.find("Cleardir not compatible with ewc enabled") != std::string::npos, c.ewc != 0);
    EXPECT_EQ(log.find("EWC-Set(EWC)") != std::string::npos, c.ewc != 0);
  }
}

// Item 150 through the host: a text behind the sender's tag.
uint32_t setText150(MFHANDLE* h, int32_t id, const std::string& text)
{
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, id);
  mcmdSetName(&cmd, "test", text.c_str());
  return mfSetMode(h, &cmd);
}

// A new clip name renames the asset the host named (id 81) at once, and
// again after the clip's check-in: Rename, CheckInAAF, SetHeadframe,
// Rename, each well-formed with the names escaped.
TEST_F(AmtHost, ANewClipNameRenamesTheAssetNowAndAfterTheCheckIn)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "python3", "xmllint");
  const std::vector<std::string> pics = dnxhdPictures(3);
  ASSERT_EQ(pics.size(), 3u);
  ipwstest::PrivateSettings config;
  const std::string dir = fresh("rename");
  ipwstest::Stub stub(dir, 4);
  ASSERT_GT(stub.port(), 0);
  ipwstest::configure(config.dir(), stub.port());
  const std::string log = stderrOf(dir + "/log.txt", [&] {
    MFHANDLE h = openClip(dir + "/take1.mxf");
    ASSERT_TRUE(h);
    EXPECT_EQ(setText150(&h, 0, "no asset yet"), 0xFFFFFFFFu);
    EXPECT_EQ(setText150(&h, 81, "asset&1"), 81u);
    EXPECT_EQ(setText150(&h, 0, "take 1 <final>"), 0u);
    for (size_t f = 0; f < 3; ++f) ASSERT_EQ(mxf8test::writePicture(&h, pics[f]), 0u) << f;
    EXPECT_EQ(mfClose(&h), 0u);
  });
  stub.finish();
  // The rename's reply is logged as the check-in's is, before the first
  // picture starts the job.
  const size_t renamed = log.find("<test take 1 <final>>\n");
  ASSERT_NE(renamed, std::string::npos) << log;
  EXPECT_LT(log.find("SetAAFReturn: ", renamed), log.find("!m_fFileOpened", renamed)) << log;
  const char* kinds[] = {"typ:Rename", "typ:CheckInAAF", "typ:SetHeadframe", "typ:Rename"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string file = dir + "/request" + std::to_string(i + 1);
    const ipwstest::Request r = ipwstest::readRequest(file, "\x01", "\x02");
    EXPECT_NE(r.body.find(std::string("<") + kinds[i]), std::string::npos) << r.body.substr(0, 400);
    EXPECT_EQ(run("xmllint --noout " + q(file + ".xml") + " 2>&1"), "");
    if (i == 0 || i == 3) {
      EXPECT_NE(r.body.find("asset&amp;1"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("take 1 &lt;final&gt;"), std::string::npos) << r.body;
    }
  }
  EXPECT_FALSE(lumrixtest::exists(dir + "/request5"));
}

// Item 150 asked through the host: the text answered behind the tag.
std::string getText150(MFHANDLE* h, int32_t id, uint32_t* result)
{
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = id;
  *result = mfSetMode(h, &cmd);
  return reinterpret_cast<const char*>(cmd.data + MEDIACMD_TAG_SIZE);
}

// The writer's steps in the log in their fixed wording, in the order the
// host drives them: the open, the metadata items set and asked, the
// metadata record, the job start, a rename the asset manager never
// answers; and a description the toolkit refuses.
TEST_F(AmtHost, TheWritersStepsAreLoggedInTheirFixedWording)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::vector<std::string> pics = dnxhdPictures(2);
  ASSERT_EQ(pics.size(), 2u);
  ipwstest::PrivateSettings config;
  // A port nothing listens on: the asset manager never answers.
  const int port = lumrixtest::freeLoopbackPort();
  ASSERT_GT(port, 0);
  ipwstest::configure(config.dir(), port);
  const std::string dir = fresh("steps"), path = dir + "/take1.mxf";
  uint32_t askedUmid = 0, askedChannel = 0, askedLength = 0, wrote = 0, closed = 0;
  std::string umid, channel;
  MEDIACMD length;
  const std::string log = stderrOf(dir + "/log.txt", [&] {
    MFHANDLE h = openClip(path);
    ASSERT_TRUE(h);
    EXPECT_EQ(setText150(&h, 5, "{ch-7}"), 5u);
    EXPECT_EQ(setText150(&h, 5, "not a channel"), 5u);
    EXPECT_EQ(setText150(&h, 81, "060a2b34-umid"), 81u);
    umid = getText150(&h, 81, &askedUmid);
    channel = getText150(&h, 5, &askedChannel);
    mcmdBuildGetItem(&length, MCMD_ITEM_METADATA);
    length.value = XJQID_TOTAL_LENGTH;
    askedLength = mfSetMode(&h, &length);
    // The record's UMID (the base copies the texts) replaces the item's.
    XJQINFO info;
    xjqInfoInit(&info);
    char other[] = "060a2b34-other";
    info.text[XJQID_UMID] = other;
    EXPECT_EQ(mfSetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info), 0u);
    EXPECT_EQ(setText150(&h, 0, "take one"), 0u);
    wrote = mxf8test::writePicture(&h, pics[0]) | mxf8test::writePicture(&h, pics[1]);
    closed = mfClose(&h);
  });
  EXPECT_EQ(askedUmid, 81u);
  EXPECT_EQ(umid, "060a2b34-umid");
  EXPECT_EQ(askedChannel, 5u);
  EXPECT_EQ(channel, "{ch-7}");
  EXPECT_EQ(askedLength, uint32_t(XJQID_TOTAL_LENGTH));
  EXPECT_EQ(length.start, 0);
  EXPECT_TRUE(length.flags & MCMDF_START);
  EXPECT_EQ(wrote, 0u);
  EXPECT_EQ(closed, 0u);
  // The log puts each line of a message on a line of its own.
  const std::vector<std::string> inOrder = {
      "kvx_amt(" + path + ")  \n",
      "CMFAMT Set MetaData on (" + path + ") 5 -1 -1 <test {ch-7}>\n",
      "SetMode(szChannel=<{ch-7}>) \n",
      "CMFAMT Set MetaData on (" + path + ") 5 -1 -1 <test not a channel>\n",
      "SetMode(szUMID=<060a2b34-umid>) \n",
      "GetMode(szUMID=<060a2b34-umid>) \n",
      "GetMode(szChannel=<{ch-7}>) \n",
      "GetFileInfoEnter(szUMID=<060a2b34-umid>) \n",
      "GetFileInfoExit(szUMID=<060a2b34-other>) \n",
      "CMFAMT Set MetaData on (" + path + ") 0 -1 -1 <test take one>\n",
      "SetHeadFrameFailed: -1\n",
      "!m_fFileOpened(szUMID=<060a2b34-other>) \n",
  };
  size_t at = 0;
  for (const std::string& line : inOrder) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << log;
    if (found != std::string::npos) at = found + line.size();
  }
  // Only a channel text ("{...}") is taken.
  EXPECT_EQ(log.find("SetMode(szChannel=<not a channel>)"), std::string::npos);

  // A picture record of no width: its description is refused at the
  // first write, which fails.
  const std::string refused = fresh("steps_refused");
  MFHANDLE h = mfOpen((refused + "/take1.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 217);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid = videoRecord(0, 1080, XJQ_FCC('A', 'V', 'd', 'n'));
  EXPECT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  const std::string said = stderrOf(refused + "/log.txt", [&] { wrote = mxf8test::writePicture(&h, pics[0]); });
  EXPECT_EQ(wrote, 0xFFFFFFFFu);
  EXPECT_NE(said.find("Exception errror setupSampleBasedPushInput "), std::string::npos) << said;
  mfClose(&h);
  EXPECT_FALSE(hasTempFolder(refused));
}

// The host's UMID texts name the clip's packages: the material UMID
// (metadata 81) as the OP-Atom file's material package, ffprobe's
// material_package_umid, and the source UMID (5) as the physical source
// package's UID (its 0x4401 item in the bytes). A braced GUID is the
// material number after the fixed prefix, a braced whole UMID is kept,
// anything else gets a new UMID, logged beside the text.
TEST_F(AmtHost, TheHostsUmidTextsNameTheClipsPackages)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(2);
  ASSERT_EQ(pics.size(), 2u);
  const std::string prefix = "060A2B340101010101010F0013000000";
  struct Case {
    const char *name, *material, *source;
    const char* logged;  // the material's log line, up to the text
    const char *wantMaterial, *wantSource;  // 64 hex digits; null: a new one
  } cases[] = {
      {"guid", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "{11223344-5566-7788-99AA-BBCCDDEEFF00}", "In(szUMID=<",
       "0F1E2D3C4B5A69788796A5B4C3D2E1F0", "112233445566778899AABBCCDDEEFF00"},
      {"whole", "{060A2B340101010501010F2013000000AABBCCDDEEFF00112233445566778899}",
       "{060a2b340101010501010f2013000000-0102030405060708-090a0b0c0d0e0f10}", "Full(szUMID=<",
       "060A2B340101010501010F2013000000AABBCCDDEEFF00112233445566778899",
       "060A2B340101010501010F20130000000102030405060708090A0B0C0D0E0F10"},
      {"other", "not-a-umid", "", "Bad(szUMID=<not-a-umid>!=<", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh(std::string("umids_") + c.name), path = dir + "/take1.mxf";
    uint32_t wrote = 0, closed = 0;
    const std::string log = stderrOf(dir + "/log.txt", [&] {
      MFHANDLE h = openClip(path);
      ASSERT_TRUE(h);
      EXPECT_EQ(setText150(&h, 81, c.material), 81u);
      if (*c.source) {
        EXPECT_EQ(setText150(&h, 5, c.source), 5u);
      }
      wrote = mxf8test::writePicture(&h, pics[0]) | mxf8test::writePicture(&h, pics[1]);
      closed = mfClose(&h);
    });
    EXPECT_EQ(wrote, 0u);
    EXPECT_EQ(closed, 0u);
    const size_t at = log.find(c.logged);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(log.find("Before(szUMID=<"), at);
    EXPECT_GT(log.find("SetMediaParamsAfter(szUMID=<"), at);
    const std::string pictures = dir + "/take1_V01.mxf";
    EXPECT_EQ(run("ffprobe -v error " + q(pictures) + " 2>&1"), "");
    const std::string material = run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " + q(pictures));
    ASSERT_EQ(material.size(), 66u) << material;
    if (c.wantMaterial) {
      const std::string want = strlen(c.wantMaterial) == 32 ? prefix + c.wantMaterial : std::string(c.wantMaterial);
      EXPECT_EQ(material, "0x" + want);
    } else {
      // The new UMID is the one logged, in the asset manager's form.
      std::string logged;
      for (size_t i = at + strlen(c.logged); i < log.size() && log[i] != '>'; ++i)
        if (log[i] != '-') logged += char(toupper(uint8_t(log[i])));
      EXPECT_EQ(material, "0x" + logged);
    }
    if (c.wantSource) {
      const std::string want = strlen(c.wantSource) == 32 ? prefix + c.wantSource : std::string(c.wantSource);
      std::string item("\x44\x01\x00\x20", 4);
      for (size_t i = 0; i < 64; i += 2) item += char(std::stoi(want.substr(i, 2), nullptr, 16));
      EXPECT_NE(lumrixtest::readFile(pictures).find(item), std::string::npos) << want;
    }
    // The host then holds the packages' UMIDs as braced GUIDs of their
    // material numbers: the master's is ffprobe's material package UMID,
    // the source's a package UID (0x4401) of the file.
    const auto loggedGuid = [&](const char* key) {
      const size_t from = log.find(key);
      if (from == std::string::npos) return std::string("not logged");
      const size_t end = log.find_first_of("\n ", from + strlen(key));
      return log.substr(from + strlen(key), end == std::string::npos ? std::string::npos : end - from - strlen(key));
    };
    const std::string masterGuid = loggedGuid("AMTMasterUUID="), sourceGuid = loggedGuid("AMTSourceUUID=");
    ASSERT_EQ(masterGuid.size(), 38u) << masterGuid << "\n" << log;
    ASSERT_EQ(sourceGuid.size(), 38u) << sourceGuid;
    EXPECT_LT(log.find("SetMediaParamsAfter(szUMID=<"), log.find("AMTMasterUUID="));
    const auto digits = [](std::string t) {
      std::string d;
      for (char ch : t)
        if (isxdigit(uint8_t(ch))) d += char(toupper(uint8_t(ch)));
      return d;
    };
    EXPECT_EQ(digits(masterGuid), material.substr(34)) << masterGuid;
    std::string number;
    const std::string sourceDigits = digits(sourceGuid);
    for (size_t i = 0; i < 32; i += 2) number += char(std::stoi(sourceDigits.substr(i, 2), nullptr, 16));
    const std::string bytes = lumrixtest::readFile(pictures);
    bool found = false;
    for (size_t at = 0; !found && (at = bytes.find(std::string("\x44\x01\x00\x20", 4), at)) != std::string::npos; ++at)
      found = at + 36 <= bytes.size() && bytes.compare(at + 20, 16, number) == 0;
    EXPECT_TRUE(found) << sourceGuid;
    if (c.wantSource) {
      const std::string want = strlen(c.wantSource) == 32 ? c.wantSource : std::string(c.wantSource).substr(32);
      EXPECT_EQ(sourceDigits, want);
    }
  }
}

// Through mfcopy: the reel (text 65) names the tape of every file, and the
// UMID (text 82) the material package, as ffprobe reads them; the host's
// text comes back as the logged AMTMasterUUID.
TEST_F(AmtHost, TheCopysReelAndUmidNameTheTapeAndTheClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string dir = fresh("reel"), out = dir + "/take1.mxf";
  const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  const std::string log = run("'" + tool("mfcopy") + "' -m 65=Reel_7 -m '82=" + guid + "' " + q(s_dir + "/dnxhd.mov") + " " + q(out) +
                              " 217 2>&1; echo rc=$?");
  ASSERT_NE(log.find("rc=0"), std::string::npos) << log;
  EXPECT_NE(log.find("AMTMasterUUID=" + guid), std::string::npos) << log;
  for (const char* track : {"V01", "A01", "A04"}) {
    SCOPED_TRACE(track);
    const std::string file = dir + "/take1_" + track + ".mxf";
    EXPECT_EQ(run("ffprobe -v error -show_entries stream_tags=reel_name -of csv=p=0 " + q(file)), "Reel_7");
    EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=material_package_umid -of csv=p=0 " + q(file)),
              "0x060A2B340101010101010F00130000000F1E2D3C4B5A69788796A5B4C3D2E1F0");
  }
}

// A disk that fills: the copy fails, every file written is complete and
// no temporary folder is left.
TEST_F(AmtHost, AFullDiskFailsTheCopyAndLeavesCompleteFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "unshare");
  const std::string dir = fresh("fulldisk"), disk = dir + "/disk", kept = dir + "/kept";
  fs::create_directories(disk);
  fs::create_directories(kept);
  const int rc = lumrixtest::runOnSmallDisk(disk, "12m",
                                            "'" + tool("mfcopy") + "' -i " + q(s_dir + "/dnxhd.mov") + " " + q(disk + "/take1.mxf") +
                                                " 217 >" + q(kept + "/log") + " 2>&1; r=$?; ls -a " + q(disk) + " >" +
                                                q(kept + "/list") + "; cp " + q(disk) + "/*.mxf " + q(kept) + "/ ; exit $r");
  if (rc == -1) LUMRIX_SKIP_NOT_APPLICABLE("no user namespace for a small tmpfs");
  EXPECT_NE(rc, 0) << lumrixtest::readFile(kept + "/log");
  const std::string list = lumrixtest::readFile(kept + "/list");
  EXPECT_EQ(list.find("temp_"), std::string::npos) << list;
  EXPECT_EQ(list.find(".reserve"), std::string::npos) << list;
  EXPECT_EQ(lumrixtest::readFile(kept + "/log").find("Sanitizer"), std::string::npos);
  int files = 0;
  for (const auto& e : fs::directory_iterator(kept))
    if (e.path().extension() == ".mxf") {
      ++files;
      EXPECT_EQ(run("ffprobe -v error " + q(e.path().string()) + " 2>&1"), "") << e.path();
    }
  EXPECT_GT(files, 0);
}

// The codec list and options a host offers for this writer, asked of an
// object of the plug-in.
TEST(AmtCodecs, TheListAndTheOptionsAnswerAsAHostAsks)
{
  pt::Plugin plugin("kvx_amt.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(217);
  ASSERT_TRUE(o);
  struct Row {
    uint32_t index;
    const char* name;
    const char* description;
    uint32_t code;
  } rows[] = {
      {0, "DNxHD 8 Bit 1080i 145", "DNxHD 8 Bit 1920x1080i - (120, 145)", 0x41566435u},
      {1, "DNxHR HQ", "DNxHR High Quality Resolution Independent", 0x646E7268u},
      {2, "DNxHR HQ 10", "DNxHR High Quality 10 bit Resolution Independent", 0x646E7271u},
      {9, "DNxHD 10 Bit 1080p 220", "DNxHD 10 Bit 1920x1080p - (175x, 185x, 220x)", 0x41563130u},
      {13, "DNxHD 444 1080p 440", "DNxHD 444 1920x1080p - 440x", 0x646E7834u},
      {14, "DNxHR HQ 10 bit", "DNxHR HQ 10 bit Resolution Independent", 0x646E7271u},
      {17, "XAVC 4K", "XAVC 4K", 0x78617634u},
      {18, "XDCam 50", "XDCam 50", 0x78643562u},
      {19, "Unc YCbCr8", "Unc YCbCr8", 0x32767579u},
      {20, "Avid h.264 Proxy", "Avid h.264 Proxy", 0x34363241u},
  };
  for (const Row& r : rows) {
    char name[64] = "x", description[64] = "x";
    uint32_t flags = 0, reserved = 7;
    EXPECT_EQ(o->GetCodecs(0, r.index, name, description, &flags, &reserved), r.code) << r.index;
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(description, r.description);
    EXPECT_EQ(flags, 35u) << r.index;
    EXPECT_EQ(reserved, 0u) << r.index;
  }
  char untouched[8] = "x";
  EXPECT_EQ(o->GetCodecs(0, 21, untouched, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, untouched, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(untouched, "x");
  EXPECT_EQ(o->GetCodecs(0, 20, nullptr, nullptr, nullptr, nullptr), 0x34363241u);

  struct Option {
    uint32_t option;
    const char* name;
    const char* units;
    uint32_t minimum, maximum, supported;
  } options[] = {{1, "Frame Rate", "FPS", 2398, 6000, 1},          {2, "Height", "Pixels", 486, 1080, 1},
                 {7, "Data Rate", "KBytes / Sec", 20000000, 200000000, 0}, {11, "Audio Bits / Sample", "Bits", 16, 16, 0},
                 {15, "Codec Description", "Text", 0, 0, 0}};
  for (const Option& r : options) {
    char name[64] = "x", units[64] = "x";
    uint32_t type = 0, lo = 1, hi = 1, supported = 9;
    EXPECT_EQ(o->GetCodecOptions(0, 0, r.option, &type, &lo, &hi, name, units, &supported), r.option);
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(units, r.units);
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(lo, r.minimum) << r.option;
    EXPECT_EQ(hi, r.maximum) << r.option;
    EXPECT_EQ(supported, r.supported) << r.option;
  }
  {
    char name[8] = "x", units[8] = "x";
    uint32_t type = 5, lo = 3, hi = 4, supported = 9;
    EXPECT_EQ(o->GetCodecOptions(0, 0, 12, &type, &lo, &hi, name, units, &supported), 0xFFFFFFFFu);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(units, "");
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 4u);
  }

  struct Set {
    uint32_t option, value, answer;
  } sets[] = {{2, uint32_t(-1080), 1080},    {3, 1920, 1920}, {4, 8, 16},  {7, 50000000, 0xFFFFFFFFu},
              {10, 44100, 48000},            {11, 16, 24},    {5, 1, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu, 1080},
              {3, 0xFFFFFFFFu, 1920},        {11, 0xFFFFFFFFu, 16}};
  for (const Set& r : sets) EXPECT_EQ(o->SetCodecOption(0, 0, r.option, r.value, nullptr), r.answer) << r.option;
  struct Item {
    uint32_t item, value;
  } items[] = {{2, 1080}, {3, 1920}, {4, 16}, {9, 0}, {10, 48000}, {11, 16}, {7, 0xFFFFFFFFu}};
  for (const Item& r : items) EXPECT_EQ(o->GetItem(r.item), r.value) << r.item;
  plugin.destroy(o);
}

TEST(AmtHelpers, KnownDurationsRoundUpAndOnlyClipRatesAreTaken)
{
  struct Case {
    uint64_t frames;
    uint32_t rate, scale, seconds;
  } cases[] = {{90000, 30000, 1001, 3003}, {90001, 30000, 1001, 3004}, {25, 25, 1, 1},  {26, 25, 1, 2},
               {0, 50, 1, 0},              {100, 12, 1, 0},             {100, 0, 1, 0}, {1, 60000, 1001, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(amtDurationSeconds(c.frames, c.rate, c.scale), c.seconds) << c.frames << " at " << c.rate << "/" << c.scale;
  EXPECT_GT(amtDurationSeconds(1, 24000, 1001), 0u);
}

// Every timecode type code as the start timecode takes it; the table is
// usable at compile time.
TEST(AmtHelpers, TimecodeTypesGiveTheirBaseDropFlagAndKeptCode)
{
  static_assert(amtTimecodeBase(8).base == 25 && !amtTimecodeBase(8).drop, "25 at compile time");
  const struct {
    uint32_t code, kept, base;
    bool drop;
  } rows[] = {{0, 132, 24, false},  {132, 132, 24, false}, {255, 132, 24, false}, {1, 1, 24, false},   {2, 2, 30, false},
              {8, 8, 25, false},    {16, 16, 50, false},   {32, 32, 60, true},    {64, 64, 60, false}, {128, 128, 24, false},
              {4, 4, 30, true},     {5, 4, 30, true},      {34, 4, 30, true},     {68, 4, 30, true},   {0xFFFFFFFFu, 4, 30, true}};
  for (const auto& r : rows) {
    const AmtTimecodeBase b = amtTimecodeBase(r.code);
    EXPECT_EQ(b.kept, r.kept) << r.code;
    EXPECT_EQ(b.base, r.base) << r.code;
    EXPECT_EQ(b.drop, r.drop) << r.code;
  }
}

TEST(AmtHelpers, TheStartTimecodeIsTheFirstSetCounter)
{
  const struct {
    uint32_t ltc, vitc;
    int32_t clip;
    uint32_t counter;
  } rows[] = {{1000, 2000, 3000, 1000}, {0, 2000, 3000, 2000}, {0xFFFFFFFFu, 2000, 3000, 2000},
              {0, 0xFFFFFFFFu, 3000, 3000}, {0, 0, -1, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};
  for (const auto& r : rows) EXPECT_EQ(amtFrameCounter(r.ltc, r.vitc, r.clip), r.counter) << r.ltc << " " << r.vitc << " " << r.clip;
}

// A mob identifier back to the host's UMID text: its material number as
// a braced GUID, whatever the case and separators of the identifier.
TEST(AmtHelpers, AMobIdentifierGivesItsMaterialNumberAsABracedGuid)
{
  const struct {
    const char *mob, *umid;
  } rows[] = {
      {"060a2b340101010101010f0013-000000-0f1e2d3c4b5a6978-8796a5b4c3d2-e1f0", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"},
      {"060a2b340101010501010f2013-000000-AABBCCDDEEFF0011-223344556677-8899", "{AABBCCDD-EEFF-0011-2233-445566778899}"},
      {"060a2b340101010101010f0013-000000-", ""},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(amtUmidTextOfMob(r.mob), r.umid) << r.mob;
}

// IPWS_Close_Timeout_Frames bounds the close's frame drain: its stored
// value at most 5000, the drain's rounds the frames written between 500
// and that.
TEST(AmtHelpers, TheCloseTimeOutBoundsTheFrameDrain)
{
  const struct {
    uint64_t written;
    uint32_t stored;
    uint64_t rounds;
  } rows[] = {{3000, 2000, 2000}, {3000, 9000, 3000}, {9000, 9000, 5000}, {100, 2000, 500},
              {600, 0, 500},      {1200, 700, 700},   {0, 2000, 500}};
  for (const auto& r : rows)
    EXPECT_EQ(amtDrainRounds(r.written, amtCloseTimeoutFrames(r.stored)), r.rounds) << r.written << " " << r.stored;
}

TEST(AmtHelpers, StereoSplitTakesTheUpperThreeBytesOfEachContainer)
{
  const uint8_t src[16] = {0x00, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0x01, 0x77, 0x88, 0x99, 0x02, 0xAA, 0xBB, 0xCC};
  uint8_t left[6], right[6];
  splitStereo24(left, right, src, 2);
  EXPECT_EQ(std::vector<uint8_t>(left, left + 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x77, 0x88, 0x99}));
  EXPECT_EQ(std::vector<uint8_t>(right, right + 6), (std::vector<uint8_t>{0x44, 0x55, 0x66, 0xAA, 0xBB, 0xCC}));
}

TEST(MediaProcessorText, NarrowAndWideAreUtf8AndUnicodeWhateverTheLocale)
{
  const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC";  // é, €, a clapper board
  const std::wstring wide = MediaProcessor::toWide(utf8);
  ASSERT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 9u : 8u);
  EXPECT_EQ(wide[3], wchar_t(0xE9));
  EXPECT_EQ(wide[5], wchar_t(0x20AC));
  EXPECT_EQ(MediaProcessor::toNarrow(wide), utf8);
  // A broken sequence becomes U+FFFD, never a cut or a crash.
  EXPECT_EQ(MediaProcessor::toWide("a\xC3"), std::wstring(L"a\xFFFD"));
}

// A main picture track as the writer describes it: the general form with
// one row's encoding, depth and levels (`black` 0: the active-area form,
// without frame precharge and CDCI block).
struct PictureRowText {
  const char* encoding;
  int depth, black, white, range, layout, width, height;
};
std::string pictureTrackText(const PictureRowText& r)
{
  auto n = [](int v) { return std::to_string(v); };
  auto rational = [&](const char* e, int a, int b) {
    return std::string("<mpmad:") + e + "><mpct:Numerator>" + n(a) + "</mpct:Numerator><mpct:Denominator>" + n(b) +
           "</mpct:Denominator></mpmad:" + e + ">";
  };
  std::string t = "<mpmad:PictureTrack>" + rational("EditRate", 25, 1) + rational("SampleRate", 25, 1);
  if (r.black) t += rational("FramePreCharge", 0, 1);
  t += "<mpmad:PictureEssenceEncoding>" + std::string(r.encoding) + "</mpmad:PictureEssenceEncoding>" +
       "<mpmad:VideoBitRate>145345000</mpmad:VideoBitRate><mpmad:CompressedData><mpmad:ColorModel>YUV</mpmad:ColorModel>"
       "<mpmad:ComponentDepth>" + n(r.depth) + "</mpmad:ComponentDepth><mpmad:HorizontalSubsampling>2</mpmad:HorizontalSubsampling>"
       "<mpmad:VerticalSubsampling>1</mpmad:VerticalSubsampling></mpmad:CompressedData>";
  if (r.black)
    t += "<mpmad:CDCIData><mpmad:BlackRefLevel>" + n(r.black) + "</mpmad:BlackRefLevel><mpmad:WhiteRefLevel>" + n(r.white) +
         "</mpmad:WhiteRefLevel><mpmad:ColorRange>" + n(r.range) + "</mpmad:ColorRange><mpmad:ColorSiting>0</mpmad:ColorSiting></mpmad:CDCIData>";
  t += "<mpmad:FrameLayout>" + n(r.layout) + "</mpmad:FrameLayout><mpmad:SampledTopness>1</mpmad:SampledTopness>" +
       "<mpmad:DisplayWidth>" + n(r.width) + "</mpmad:DisplayWidth><mpmad:DisplayHeight>" + n(r.height) + "</mpmad:DisplayHeight>" +
       rational("DisplayAspectRatio", 16, 9) +
       "<mpmad:CodingEquations>06.0e.2b.34.04.01.01.01.04.01.01.01.02.02.00.00</mpmad:CodingEquations></mpmad:PictureTrack>";
  return t;
}

TEST(MediaProcessorDescription, WhatCannotBeWrittenIsRefusedByName)
{
  const std::string head =
      "<?xml version=\"1.0\"?><mpmad:MediaAssetDescription xmlns:mpmad=\"m\" xmlns:mpct=\"c\">"
      "<mpmad:Duration><mpct:Numerator>60</mpct:Numerator></mpmad:Duration><mpmad:Tracks>";
  const PictureRowText rows[] = {{"VC-3 1242", 8, 16, 235, 225, 1, 1920, 1080},
                                 {"VC-3 1271", 10, 64, 940, 897, 0, 3840, 2160},
                                 {"XDCAM-HD 50", 8, 16, 235, 225, 1, 1920, 1080},
                                 {"AVC-Intra 4:2:2 Unconstrained", 10, 0, 0, 0, 0, 3840, 2160}};
  // Each row is taken with its size, field layout, depth and levels.
  for (const PictureRowText& r : rows) {
    SCOPED_TRACE(r.encoding);
    const std::string text = head + pictureTrackText(r) + "</mpmad:Tracks></mpmad:MediaAssetDescription>";
    const MediaProcessor::AssetDescription d = MediaProcessor::parseDescription(text.data(), text.size());
    ASSERT_EQ(d.tracks.size(), 1u);
    const MediaProcessor::TrackDescription& t = d.tracks[0];
    EXPECT_EQ(t.encoding, r.encoding);
    EXPECT_EQ(t.width, uint32_t(r.width));
    EXPECT_EQ(t.height, uint32_t(r.height));
    EXPECT_EQ(t.interlaced, r.layout == 1);
    EXPECT_EQ(t.componentDepth, uint32_t(r.depth));
    EXPECT_EQ(t.blackRefLevel, uint32_t(r.black));
    EXPECT_EQ(t.whiteRefLevel, uint32_t(r.white));
    EXPECT_EQ(t.colorRange, uint32_t(r.range));
    EXPECT_EQ(d.durationSeconds, 60);
  }
  const std::string picture = pictureTrackText(rows[0]);
  const std::string sound16 =
      "<mpmad:SoundTrack><mpmad:EditRate><mpct:Numerator>25</mpct:Numerator><mpct:Denominator>1</mpct:Denominator></mpmad:EditRate>"
      "<mpmad:AudioSamplingRate><mpct:Numerator>48000</mpct:Numerator></mpmad:AudioSamplingRate><mpmad:ChannelCount>1</mpmad:ChannelCount>"
      "<mpmad:QuantizationBits>16</mpmad:QuantizationBits></mpmad:SoundTrack>";
  const std::string tail = "</mpmad:Tracks></mpmad:MediaAssetDescription>";
  struct Case {
    std::string text;
    const char* said;
  } cases[] = {{head + picture + sound16 + tail, "mono 24-bit PCM"},
               {head + tail, "first track is not a picture"},
               {head + picture + "<mpmad:Other/>" + tail, "unknown track"},
               {head + picture, "not XML"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    try {
      MediaProcessor::parseDescription(c.text.data(), c.text.size());
      ADD_FAILURE() << "taken";
    } catch (const MediaProcessor::InvalidFormat& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
  }
}

TEST(MediaProcessorPolicy, RationalsAndTheWritingPolicyTakeWhatTheyAreGiven)
{
  struct Case {
    const wchar_t* text;
    int64_t n, d;
    bool refused;
  } cases[] = {{L"30000/1001", 30000, 1001, false}, {L"5/0", 5, -1, false}, {L"x/y", 0, -1, false},
               {L"3600/1", 3600, 1, false},      {L"25", 0, 0, true},     {L"1/2/3", 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(MediaProcessor::toNarrow(c.text));
    try {
      const MediaProcessor::Rational r = MediaProcessor::parseRational(c.text);
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(r.numerator, c.n);
      EXPECT_EQ(r.denominator, c.d);
    } catch (const MediaProcessor::InvalidValue& e) {
      EXPECT_TRUE(c.refused) << e.what();
      EXPECT_NE(std::string(e.what()).find("String rational representation is invalid"), std::string::npos);
    }
  }
  const auto plain = MediaProcessor::createFileWritingPolicy(false, false, L"", 0);
  EXPECT_FALSE(plain->optimizeForReadWhileWrite());
  EXPECT_EQ(plain->flushPeriod(), 0u);
  EXPECT_EQ(plain->maximumDuration().numerator, 0);
  const auto ewc = MediaProcessor::createFileWritingPolicy(true, true, L"24/0", 12);
  EXPECT_TRUE(ewc->optimizeForReadWhileWrite());
  EXPECT_TRUE(ewc->encodeExpectedDuration());
  EXPECT_EQ(ewc->maximumDuration().numerator, 24);
  EXPECT_EQ(ewc->maximumDuration().denominator, -1);
  EXPECT_EQ(ewc->flushPeriod(), 12u);
}

// Progress as the chain reports it: a flush comes before the progress
// that counts its pictures.
class ProgressWatch : public MediaProcessor::IEventNotifier {
public:
  void progress(uint64_t frames) override
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames = std::max(m_frames, frames);
    m_changed.notify_all();
  }
  void warning(const std::wstring&) override {}
  void finalState(bool, const std::wstring&) override {}
  void location(const std::wstring&) override {}
  // False when the chain never got that far (a guard against a hang, not a timing).
  bool waitFor(uint64_t frames)
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_frames >= frames; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_frames = 0;
};

// Edit while capture: with a read-while-write policy flushing every five
// pictures, ffmpeg reads the growing files as far as the flush (the
// source's pictures; in OP-Atom the sound so far, the clip-wrapped
// element's length counting it, and the expected second as the length),
// and the finished files hold all of it with their own length.
TEST(MediaProcessorChain, AClipReadWhileWrittenHoldsWhatWasFlushed)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::vector<std::string> pics = dnxhdPictures(10);
  ASSERT_EQ(pics.size(), 10u);
  char tmpl[] = "/tmp/amt-ewc-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  // The source pictures' packet sums, as ffmpeg gives them for a file.
  const std::string elementary = dir + "/src.dnxhd";
  {
    std::ofstream f(elementary, std::ios::binary);
    for (const auto& p : pics) f.write(p.data(), std::streamsize(p.size()));
  }
  const std::vector<std::string> want = lines(run("ffmpeg -v error -f dnxhd -i " + q(elementary) +
                                                  " -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $NF}'"));
  ASSERT_EQ(want.size(), 10u);
  std::string sound;  // every picture's 1920 samples, 3 bytes each
  for (int i = 0; i < 10 * 1920; ++i) {
    const int32_t v = (i * 997) & 0x7FFFFF;
    sound.append({char(v), char(v >> 8), char(v >> 16)});
  }
  const std::string description =
      "<?xml version=\"1.0\"?><mpmad:MediaAssetDescription xmlns:mpmad=\"m\" xmlns:mpct=\"c\">"
      "<mpmad:Duration><mpct:Numerator>60</mpct:Numerator></mpmad:Duration><mpmad:Tracks>" +
      pictureTrackText({"VC-3 1253", 8, 16, 235, 225, 0, 1920, 1080}) +
      "<mpmad:SoundTrack><mpmad:EditRate><mpct:Numerator>25</mpct:Numerator><mpct:Denominator>1</mpct:Denominator></mpmad:EditRate>"
      "<mpmad:AudioSamplingRate><mpct:Numerator>48000</mpct:Numerator></mpmad:AudioSamplingRate><mpmad:ChannelCount>1</mpmad:ChannelCount>"
      "<mpmad:QuantizationBits>24</mpmad:QuantizationBits></mpmad:SoundTrack></mpmad:Tracks></mpmad:MediaAssetDescription>";
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    const std::string out = dir + "/kind" + std::to_string(kind);
    fs::create_directories(out);
    MediaProcessor::JobDefinition job;
    MediaProcessor::PushInput& in = job.setupSampleBasedPushInput(description.data(), description.size());
    MediaProcessor::FileBasedAsset& asset = job.setupFileBasedTarget();
    asset.assetKind = kind;
    asset.pushBackMediaFilePath(MediaProcessor::toWide(out));
    asset.fileStem = L"take1";
    asset.metaFilePath = MediaProcessor::toWide(out);
    asset.metaFileStem = L"take1";
    // One second expected: the growing OP-Atom files say so.
    MediaProcessor::featureRegistry().enable("OPATOM_SERIALIZE_EWC_KNOWN_DURATION");
    asset.setFileWritingPolicy(MediaProcessor::createFileWritingPolicy(true, true, L"1/1", 5));
    MediaProcessor::ChainManager chain(job);
    ProgressWatch watch;
    chain.setup(&watch, 0);
    std::string error;
    std::thread writer([&] {
      try {
        chain.run();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    auto push = [&](size_t k) {
      MediaProcessor::MPBufferHolder a(1920 * 3, 16);
      memcpy(a.ptr(), sound.data() + k * 1920 * 3, 1920 * 3);
      EXPECT_TRUE(in.sink(1)->write(std::move(a)));
      MediaProcessor::MPBufferHolder b(pics[k].size(), 16);
      memcpy(b.ptr(), pics[k].data(), pics[k].size());
      EXPECT_TRUE(in.sink(0)->write(std::move(b)));
    };
    for (size_t k = 0; k < 5; ++k) push(k);
    const bool flushed = watch.waitFor(5);
    EXPECT_TRUE(flushed);
    const std::string pictures = out + (kind == 1 ? "/take1_V01.mxf" : "/take1.mxf");
    if (flushed) {
      // Nothing more is given until it is read: the file holds five pictures.
      EXPECT_EQ(lines(sums(pictures, false)), std::vector<std::string>(want.begin(), want.begin() + 5));
      if (kind == 1) {
        for (const char* file : {"/take1_V01.mxf", "/take1_A01.mxf"})
          EXPECT_EQ(run("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + q(out + file)), "1.000000") << file;
        const std::string got = runBytes("ffmpeg -v error -i " + q(out + "/take1_A01.mxf") + " -f s24le - 2>/dev/null");
        EXPECT_GE(got.size(), size_t(3 * 1920 * 3));
        EXPECT_TRUE(sound.compare(0, got.size(), got) == 0) << got.size() << " bytes, not the first ones given";
      }
    }
    for (size_t k = 5; k < 10; ++k) push(k);
    for (size_t i = 0; i < in.trackCount(); ++i) in.sink(i)->endOfData();
    writer.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(run("ffprobe -v error " + q(pictures) + " 2>&1"), "");
    EXPECT_EQ(lines(sums(pictures, false)), want);
    if (kind == 1) {
      EXPECT_EQ(run("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + q(pictures)), "0.400000");
    }
    const std::string all = runBytes("ffmpeg -v error -i " + q(kind == 1 ? out + "/take1_A01.mxf" : pictures) + " -map 0:a:0 -f s24le - 2>/dev/null");
    EXPECT_TRUE(all == sound) << all.size() << " bytes against " << sound.size();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A writer held up lets its producer go once the chain stops: a full sink
// refuses instead of blocking for ever.
TEST(MediaProcessorSinks, AFullSinkLetsItsWriterGoWhenTheChainStops)
{
  MediaProcessor::Activity activity;
  MediaProcessor::TrackSink sink(&activity);
  for (size_t i = 0; i < MediaProcessor::TrackSink::kMaxQueued; ++i) ASSERT_TRUE(sink.write(MediaProcessor::MPBufferHolder(4, 16)));
  bool refused = false;
  std::thread producer([&] { refused = !sink.write(MediaProcessor::MPBufferHolder(4, 16)); });
  // The producer waits for room until the chain stops.
  const uint64_t seen = activity.now();
  sink.stop();
  activity.waitPast(seen);
  producer.join();
  EXPECT_TRUE(refused);
  MediaProcessor::MPBufferHolder b;
  bool ended = false;
  size_t left = 0;
  while (sink.tryPop(&b, &ended)) ++left;
  EXPECT_EQ(left, MediaProcessor::TrackSink::kMaxQueued);
  EXPECT_TRUE(ended);
}

}  // namespace
