// The OP-Atom writer through the host: mfcopy of an ffmpeg-made DNxHD,
// ProRes HQ (progressive and interlaced), DV 25, AVC-Intra 100 or MPEG-2 long GOP clip with 24-bit or 16-bit sound into type 135 gives NAME_V01.mxf and one
// NAME_Ann.mxf a channel, each read back by ffprobe, mediainfo and ffmpeg
// (the same pictures, each file the samples of its channel).
#include <gtest/gtest.h>

#include <programrun.h>
#include <toolrun.h>

#include "mxf5hostutil.h"
#include "mxf5testutil.h"
#include "mxf8util.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;

using mxf5test::q;
using mxf5test::pictureSums;

using mxf8test::tool;


// One case a source codec and sound (a process each, so CTest runs them
// side by side).
struct ClipCase {
  const char* name;
  const char* size;
  const char* picture;
  const char* codec;
  const char* raw;
  int channels;
  const char* aspect;
  int rate = 25;
};
const ClipCase kClipCases[] = {
    {"DnxhdStereo24", "1920x1080", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", "pcm_s24le", "s24le", 2, "16:9"},
    {"DnxhdThree16", "1920x1080", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", "pcm_s16le", "s16le", 3, "16:9"},
    {"ProresHq", "1920x1080", "-c:v prores_ks -profile:v 3", "pcm_s24le", "s24le", 1, "16:9"},
    {"ProresHqInterlaced", "1920x1080", "-c:v prores_ks -profile:v 3 -flags +ildct+ilme -top 1", "pcm_s24le", "s24le", 1, "16:9"},
    {"Dv25", "720x576", "-c:v dvvideo -pix_fmt yuv420p -flags +ilme+ildct -top 0", "pcm_s16le", "s16le", 2, "4:3"},
    {"AvcIntra100", "1920x1080", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10", "pcm_s24le", "s24le", 1, "16:9"},
    {"AvcIntra100Interlaced", "1920x1080", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10 -flags +ildct+ilme -top 1", "pcm_s24le", "s24le", 1, "16:9"},
    {"AvcIntra100At720p50", "1280x720", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10", "pcm_s24le", "s24le", 1, "16:9", 50},
    {"Mpeg2LongGop", "1920x1080", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -g 6 -bf 2", "pcm_s24le", "s24le", 2, "16:9"},
};

class Mxf5PluginClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Mxf5PluginClip, ClipOfPictureAndChannelFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const ClipCase& c = GetParam();
  SCOPED_TRACE(std::string(c.picture) + " " + c.codec);
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov";
  std::string inputs, maps = "-map 0";
  for (int i = 0; i < c.channels; ++i) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(440 + 300 * i) + ":r=48000";
    maps += " -map " + std::to_string(i + 1);
  }
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::string(c.size) + ":r=" + std::to_string(c.rate) + inputs + " " + maps +
                    " -t 0.4 " + c.picture + " -c:a " + c.codec + " -timecode 10:00:00:00 " +
                    q(src))
                       .c_str()),
            0);
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(lumrixtest::exists(dir / "take1.mxf"));
  const std::string video = dir / "take1_V01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1"), "");
  EXPECT_EQ(run("ffmpeg -v error -i " + q(video) + " -f null - 2>&1"), "");
  EXPECT_NE(run("mediainfo " + q(video)).find("OP-Atom"), std::string::npos);
  EXPECT_EQ(pictureSums(video), pictureSums(src));
  // Whole frames read at the source's size, and where the source names
  // its field order (ProRes), in that order.
  const std::string layout = "ffprobe -v error -select_streams v -show_entries stream=width,height,field_order -of csv=p=0 ";
  const std::string ours = run(layout + q(video)), theirs = run(layout + q(src));
  EXPECT_EQ(ours.substr(0, ours.rfind(',')), theirs.substr(0, theirs.rfind(',')));
  const std::string order = theirs.substr(theirs.rfind(',') + 1);
  if (order == "tt" || order == "bb") {
    EXPECT_EQ(ours, theirs);
  }
  // From the middle (long GOP: decoded from its key frame, in display
  // order): the source's pictures 5, 6 and 7.
  const std::string middle = run("ffmpeg -v error -ss " + std::to_string(5.0 / c.rate) + " -i " + q(video) +
                                 " -map 0:v -frames:v 3 -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $NF}'");
  const std::string all = pictureSums(src);
  size_t from = 0;
  for (int k = 0; k < 5; ++k) from = all.find('\n', from) + 1;
  size_t to = from;
  for (int k = 0; k < 3; ++k) to = all.find('\n', to) + 1;
  EXPECT_EQ(middle + "\n", all.substr(from, to - from));
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + q(video) + " | cut -d, -f1"),
            std::to_string(c.rate * 2 / 5));
  for (int i = 0; i < c.channels; ++i) {
    const std::string a = dir / ("take1_A0" + std::to_string(i + 1) + ".mxf");
    SCOPED_TRACE(a);
    EXPECT_EQ(run("ffprobe -v error " + q(a) + " 2>&1"), "");
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 " + q(a)),
              std::string(c.codec) + ",48000,1");
    const std::string info = run("mediainfo " + q(a));
    EXPECT_NE(info.find("OP-Atom"), std::string::npos);
    EXPECT_NE(info.find("Closed / Complete"), std::string::npos);
    const std::string want =
        runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a:" + std::to_string(i) + " -f " + c.raw + " - 2>/dev/null");
    ASSERT_EQ(want.size(), 19200u * (c.raw[1] == '2' ? 3 : 2));
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(a) + " -f " + c.raw + " - 2>/dev/null") == want);
  }
  EXPECT_FALSE(lumrixtest::exists(dir / ("take1_A0" + std::to_string(c.channels + 1) + ".mxf")));
  // One clip: every file names the same material and tape packages, and
  // the tape's timecode is the source's.
  const auto tags = [&](const std::string& f) {
    return run("ffprobe -v error -show_entries format_tags=material_package_umid:stream_tags=reel_umid,timecode "
               "-of csv=p=0 " + q(f) + " | sed 's/,*$//'");
  };
  // Avid's comments describe the material (a fixed "29.97" said nothing
  // of a 25 frames a second clip).
  const std::string comments = run("ffprobe -v error -show_entries format_tags -of compact " + q(video));
  std::string area = c.size;
  area[area.find('x')] = ':';
  for (const std::string& want : {"comment_CaptureFPS=" + std::to_string(c.rate) + ".00", "comment_Aspect Ratio=" + std::string(c.aspect),
                                  "comment_Effective Area Aspect Ratio=" + area, std::string("comment_SourceFile=take1"),
                                  std::string("company_name=Corvane tv")})
    EXPECT_NE(comments.find(want), std::string::npos) << want << " in " << comments;
  const std::string v = tags(video);
  EXPECT_NE(v.find("10:00:00:00"), std::string::npos) << v;
  for (int i = 0; i < c.channels; ++i) EXPECT_EQ(tags(dir / ("take1_A0" + std::to_string(i + 1) + ".mxf")), v);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mxf5PluginClip, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& i) { return std::string(i.param.name); });

// IMX of both systems from ffmpeg's D-10 files (each picture the
// format's constant size): the picture file reads as the source's
// pictures, size and field order, mediainfo names the format, the channel
// file holds the source's samples and the clip file names both.
TEST(Mxf5Plugin, ImxClipsOfBothSystems)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  struct Row {
    const char* rate;
    int height;  // the stored frame, blanking lines included
    const char* bitRate;
    const char* buffer;
    const char* commercial;
  } rows[] = {{"25", 608, "50M", "2000000", "IMX 50"}, {"30000/1001", 512, "30M", "1200000", "IMX 30"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.commercial);
    lumrixtest::ProgramTempDir dir("mxf5imx", "LUMRIX_KEEP_MXF5");
    const std::string src = dir / "src.mxf", b = r.bitRate;
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x" + std::to_string(r.height - 32) + ":r=" + r.rate +
                  ":d=0.4 -f lavfi -i sine=f=300:r=48000:d=2 -filter_complex '[0:v]pad=720:" + std::to_string(r.height) +
                  ":0:32,setfield=tff[v]' -map '[v]' -map 1 -shortest -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v " + b +
                  " -minrate " + b + " -maxrate " + b + " -bufsize " + r.buffer + " -rc_init_occupancy " + r.buffer +
                  " -flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 -qmax 12 -top 1 -c:a pcm_s16le -f mxf_d10 " + q(src) +
                  " 2>&1"),
              "");
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
    const std::string video = dir / "take1_V01.mxf", sound = dir / "take1_A01.mxf";
    EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1; ffmpeg -v error -i " + q(video) + " -f null - 2>&1"), "");
    EXPECT_EQ(pictureSums(video), pictureSums(src));
    const std::string layout = "ffprobe -v error -select_streams v -show_entries stream=width,height,field_order -of csv=p=0 ";
    EXPECT_EQ(run(layout + q(video)), run(layout + q(src)));
    const std::string info = run("mediainfo " + q(video));
    for (const std::string want : {"OP-Atom", "Closed / Complete", r.commercial, "Top Field First"})
      EXPECT_NE(info.find(want), std::string::npos) << want << " in " << info;
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(sound) + " -f s16le - 2>/dev/null") ==
                runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a -af 'pan=mono|c0=c0' -f s16le - 2>/dev/null"));
    const std::string clip = run("mediainfo " + q(dir / "take1.aaf"));
    EXPECT_NE(clip.find("file://" + video), std::string::npos) << clip;
    EXPECT_NE(clip.find("file://" + sound), std::string::npos) << clip;
  }
}

// An IMX 50 clip through the host carries the whole dictionary, the
// AAF SDK's picture-only D-10 definitions (label version 02) among it:
// ffprobe and ffmpeg read the picture file without a word and as the
// source's pictures, mediainfo still calls it OP-Atom IMX 50, and the MXF
// reader finds those definitions with their published labels.
TEST(Mxf5Plugin, ImxClipCarriesThePictureOnlyD10Definitions)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  lumrixtest::ProgramTempDir dir("mxf5d10def", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mxf";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=0.2 -f lavfi -i sine=f=300:r=48000:d=1 "
                "-filter_complex '[0:v]pad=720:608:0:32,setfield=tff[v]' -map '[v]' -map 1 -shortest -c:v mpeg2video "
                "-pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 "
                "-flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 -qmax 12 -top 1 -c:a pcm_s16le -f mxf_d10 " +
                q(src) + " 2>&1"),
            "");
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
  const std::string video = dir / "take1_V01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1; ffmpeg -v error -i " + q(video) + " -f null - 2>&1"), "");
  EXPECT_EQ(pictureSums(video), pictureSums(src));
  const std::string info = run("mediainfo " + q(video));
  for (const std::string want : {"OP-Atom", "IMX 50"}) EXPECT_NE(info.find(want), std::string::npos) << want << " in " << info;

  auto reader = std::make_shared<mxflib::MXFFile>();
  ASSERT_TRUE(reader->Open(video));
  mxflib::PartitionPtr partition = reader->ReadPartition();
  ASSERT_TRUE(partition);
  ASSERT_GT(partition->ReadMetadata(), 0u);
  std::map<std::string, std::string> labels;
  for (const auto& o : partition->AllMetadata()) {
    if (!mxf5test::keyIs(o, g_ContainerDefinition_set_key)) continue;
    auto name = o->Child(mxflib::UL(g_DefinitionObject_Name_item_key.octet));
    auto id = o->Child(mxflib::UL(g_DefinitionObject_Identification_item_key.octet));
    ASSERT_TRUE(name && id);
    std::string text;
    for (size_t i = 1; i < name->GetData().size(); i += 2)
      if (name->GetData()[i]) text += char(name->GetData()[i]);
    labels[text] = mxf5test::hexOf(id->GetData());
  }
  EXPECT_EQ(labels.size(), 131u);
  EXPECT_EQ(labels["ContainerD10_50Mbps_625x50i_picture_only"], "0x060E2B34040101010D0103010201017F");
  EXPECT_EQ(labels["ContainerDef_MXFGC_Framewrapped_SMPTE_D10_625x50I_50Mbps_PictureOnly"], "0x060E2B34040101020D0103010201017F");
  EXPECT_EQ(labels["ContainerDef_MXFGC_Framewrapped_SMPTE_D10_525x5994I_30Mbps_PictureOnly"], "0x060E2B34040101020D0103010201067F");
  EXPECT_EQ(labels["AAF XML"], "0x060E2B34010101FF58464141000D4D4F");
}

// Seventeen channels are refused before any file is made.
TEST(Mxf5Plugin, SeventeenChannelsRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  std::string expr = "sin(440*2*PI*t)";
  for (int i = 1; i < 17; ++i) expr += "|sin(440*2*PI*t)";
  const std::string src = dir / "src17.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i " + q("aevalsrc=" + expr + ":s=48000") +
                    " -t 0.2 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s24le " + q(src))
                       .c_str()),
            0);
  ASSERT_EQ(run("ffprobe -v error -show_entries stream=channels -of csv=p=0 -select_streams a " + q(src)), "17");
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "t17.mxf") + " 135 2>&1; echo rc=$?");
  EXPECT_NE(log.find("17 sound channels"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=1");
  EXPECT_FALSE(lumrixtest::exists(dir / "t17_V01.mxf"));
}

// Two stereo streams in a row through the host: four channel files, in
// the streams' order, each its channel as ffmpeg splits it out.
TEST(Mxf5Plugin, TwoStereoStreamsGiveFourChannelFilesInOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i " +
                    q("aevalsrc=0.5*sin(300*2*PI*t)|0.5*sin(500*2*PI*t):s=48000") + " -f lavfi -i " +
                    q("aevalsrc=0.5*sin(700*2*PI*t)|0.5*sin(900*2*PI*t):s=48000") +
                    " -map 0 -map 1 -map 2 -t 0.2 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s16le " + q(src))
                       .c_str()),
            0);
  ASSERT_EQ(run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " + q(src)), "2\n2");
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>&1; echo rc=$?");
  ASSERT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  EXPECT_FALSE(lumrixtest::exists(dir / "take1_A05.mxf"));
  for (int i = 0; i < 4; ++i) {
    const std::string a = dir / ("take1_A0" + std::to_string(i + 1) + ".mxf");
    SCOPED_TRACE(a);
    EXPECT_EQ(run("ffprobe -v error " + q(a) + " 2>&1"), "");
    const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a:" + std::to_string(i / 2) +
                                      " -af pan=mono\\|c0=c" + std::to_string(i % 2) + " -f s16le - 2>/dev/null");
    ASSERT_EQ(want.size(), 9600u * 2);
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(a) + " -f s16le - 2>/dev/null") == want);
  }
}

// Two audio records in a row: the second (alone, after the clip's
// description) is refused with a message naming it, and the clip keeps
// its first description: its two channel files only, each holding the
// samples written to its channel, the pictures as written.
TEST(Mxf5Plugin, ASecondAudioRecordIsRefusedAndTheFirstStands)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string path = dir / "two.mxf";
  const std::string& raw = mxf5test::clipFrames();
  ASSERT_EQ(raw.size(), 3 * mxf5test::kClipFrameBytes);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 135);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid = mxf5test::clipVideo();
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&h, 3, &sys, &vid, &aud, nullptr), 0u);
  for (uint16_t channels : {2, 4}) {
    SCOPED_TRACE(channels);
    XJQAUDIO again;
    xjqAudioInitPcm(&again, 48000, channels, 16);
    testing::internal::CaptureStderr();
    EXPECT_NE(mfSetFileInfo(&h, (1u << channels) - 1, nullptr, nullptr, &again, nullptr), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the clip's sound is described already (2 channels); a second audio record is refused"),
              std::string::npos)
        << log;
  }
  // Each frame's 1920 samples: left counts up from the frame's start,
  // right down.
  std::string left, right;
  for (size_t f = 0; f < 3; ++f) {
    ASSERT_EQ(mxf8test::writePicture(&h, raw.substr(f * mxf5test::kClipFrameBytes, mxf5test::kClipFrameBytes)), 0u) << f;
    std::string block;
    for (int i = 0; i < 1920; ++i) {
      const int16_t l = int16_t(f * 1920 + size_t(i)), r = int16_t(-1 - l);
      for (int16_t v : {l, r}) block.append(reinterpret_cast<const char*>(&v), 2);
      left.append(reinterpret_cast<const char*>(&l), 2);
      right.append(reinterpret_cast<const char*>(&r), 2);
    }
    ASSERT_EQ(mxf8test::writeSound(&h, MF_FRAME_CONTINUE, 1920, 3, block), 0u) << f;
  }
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("cd " + q(dir.path) + " && ls two*"), "two.aaf\ntwo_A01.mxf\ntwo_A02.mxf\ntwo_V01.mxf");
  EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(dir / "two_V01.mxf") + " -map 0:v -c copy -f rawvideo - 2>/dev/null") == raw)
      << "the pictures as written";
  for (const auto& [file, want] : {std::pair<const char*, const std::string*>{"two_A01.mxf", &left}, {"two_A02.mxf", &right}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(run("ffprobe -v error " + q(dir / file) + " 2>&1"), "");
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(dir / file) + " -f s16le - 2>/dev/null") == *want);
  }
}

// Sixteen channels, the most a clip takes, from one 16-bit stream: a file
// each, _A01 to _A16, each holding its own channel as ffmpeg splits it out
// of the source, and the clip file names all seventeen files.
TEST(Mxf5Plugin, SixteenChannelsEachInItsOwnFile)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  std::string expr;
  for (int i = 0; i < 16; ++i) expr += std::string(i ? "|" : "") + "0.5*sin(" + std::to_string(200 + 100 * i) + "*2*PI*t)";
  const std::string src = dir / "src16.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i " + q("aevalsrc=" + expr + ":s=48000") +
                    " -t 0.2 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s16le " + q(src))
                       .c_str()),
            0);
  ASSERT_EQ(run("ffprobe -v error -show_entries stream=channels -of csv=p=0 -select_streams a " + q(src)), "16");
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "t16.mxf") + " 135 2>&1; echo rc=$?");
  ASSERT_EQ(log.substr(log.rfind("rc=")), "rc=0") << log;
  size_t sources = 0;
  const std::string report = run("mediainfo " + q(dir / "t16.aaf"));
  for (size_t at = 0; (at = report.find("\nSource ", at)) != std::string::npos; ++at) ++sources;
  EXPECT_EQ(sources, 17u);
  for (int i = 0; i < 16; ++i) {
    char name[32];
    snprintf(name, sizeof name, "t16_A%02d.mxf", i + 1);
    const std::string a = dir / name;
    SCOPED_TRACE(a);
    EXPECT_EQ(run("ffprobe -v error " + q(a) + " 2>&1"), "");
    EXPECT_EQ(run("mediainfo --Inform='General;%Format_Profile% %Format_Settings%' " + q(a)), "OP-Atom Closed / Complete");
    const std::string want = runBytes("ffmpeg -v error -i " + q(src) + " -af 'pan=mono|c0=c" + std::to_string(i) +
                                      "' -f s16le - 2>/dev/null");
    ASSERT_EQ(want.size(), 9600u * 2);
    EXPECT_TRUE(runBytes("ffmpeg -v error -i " + q(a) + " -f s16le - 2>/dev/null") == want);
  }
  EXPECT_FALSE(lumrixtest::exists(dir / "t16_A17.mxf"));
}

// A caption packet of 5 bytes (its count byte beyond it) between two whole
// CDPs: the picture is written, its element carries no packet and nothing
// past the 5 bytes is read; the clip and its data file are whole.
TEST(Mxf5Plugin, AFiveByteCaptionPacketGivesAnEmptyElement)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string source = dir / "src.dnxhd";
  run("ffmpeg -v error -f lavfi -i testsrc=s=1920x1080:r=25 -frames:v 3 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f dnxhd " +
      q(source));
  const std::string raw = lumrixtest::slurp(source);
  const size_t frameBytes = 188416;
  ASSERT_EQ(raw.size(), 3 * frameBytes);
  MFHANDLE h = mfOpen((dir / "cc.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 135);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('A', 'V', 'd', 'n');
  vid.rate = 25;
  vid.scale = 1;
  ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  // DID 0x61, SDID 0x01 and nine words after the 4-byte word; the short one
  // keeps a count of 200 just past its end.
  const uint8_t cdp[16] = {0, 0, 0, 0, 0x61, 0x01, 9, 0x96, 0x69, 0x09, 0x4f, 0x43, 0x00, 0x00, 0x72, 0xf4};
  for (size_t f = 0; f < 3; ++f) {
    const std::string frame = raw.substr(f * frameBytes, frameBytes);
    DFRAME rec = mxf8test::frameRecord(frame);
    ASSERT_TRUE(dframeSetCaptions(&rec, DFRAME_CC_DIGITAL, cdp, sizeof cdp));
    if (f == 1) {
      rec.caption[6] = 200;
      rec.captionLength = 5;
    }
    EXPECT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
  }
  EXPECT_EQ(mfClose(&h), 0u);
  const std::string data = dir / "cc_D01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(data) + " 2>&1"), "");
  const std::string sizes = run("ffprobe -v error -select_streams d -show_entries packet=size -of csv=p=0 " + q(data) + " 2>/dev/null");
  const std::string first = sizes.substr(0, sizes.find('\n'));
  EXPECT_EQ(sizes, first + "\n2\n" + first) << "the short packet's frame has an element of no packets";
  EXPECT_GT(std::stoi(first), 2);
  EXPECT_EQ(mxf5test::pictureSums(dir / "cc_V01.mxf"), mxf5test::pictureSums(source));
}

// A long-GOP picture file's MPEG video descriptor as its stream gives it,
// against ffmpeg's trace of the stream's headers: bit rate, profile and
// level, low delay, closed GOPs, the longest GOP and B run, whether the
// GOPs (in stored order) are alike, and whether every run of B pictures
// between anchors (in display order, ffprobe's) is as long, a P after an
// I of a closed GOP counting, an I's none not. A stream of no stated rate
// (VBR) has its family's. mediainfo and ffprobe read the same bit rate,
// the pictures decode as the source's and our reader gives the stored
// pictures from the clip file, whose descriptor is the same.
TEST(Mxf5Plugin, LongGopDescriptorAsTheStreamGivesIt)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  struct Case {
    const char* picture;
    uint32_t familyRate;  // when the stream states none
    bool probed;          // ffprobe names the rate (a CBR stream)
  } cases[] = {
      {"-pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -g 6 -bf 2 -flags +cgop", 50000000, true},
      {"-pix_fmt yuv420p -b:v 35M -maxrate 35M -bufsize 10000000 -g 5 -bf 1", 35000000, false},
      {"-pix_fmt yuv420p -b:v 20M -g 4 -bf 0", 35000000, false},
      {"-pix_fmt yuv422p -b:v 50M -maxrate 50M -bufsize 17825792 -g 7 -bf 2", 50000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
    const std::string src = dir / "src.mov";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -frames:v 12 -c:v mpeg2video " +
                      std::string(c.picture) + " -sc_threshold 1000000000 " + q(src))
                         .c_str()),
              0);
    // The stream's headers in stored order, as ffmpeg reads them.
    const std::string trace = run("ffmpeg -i " + q(src) + " -map 0:v -c copy -bsf:v trace_headers -f null - 2>&1 | "
                                  "grep -E ' (bit_rate_value|bit_rate_extension|profile_and_level_indication|low_delay|"
                                  "closed_gop|picture_coding_type) ' | awk '{print $(NF-3), $NF}'");
    std::map<std::string, std::vector<uint64_t>> first;
    std::vector<std::string> gops;
    bool allClosed = true;
    size_t at = 0;
    while (at < trace.size()) {
      const size_t end = trace.find('\n', at);
      const std::string line = trace.substr(at, end - at);
      at = end == std::string::npos ? trace.size() : end + 1;
      const std::string name = line.substr(0, line.find(' '));
      const uint64_t value = std::stoull(line.substr(line.find(' ') + 1));
      first[name].push_back(value);
      if (name == "closed_gop") {
        gops.emplace_back();
        allClosed = allClosed && value == 1;
      }
      if (name == "picture_coding_type" && !gops.empty()) gops.back() += char('0' + value);
    }
    ASSERT_FALSE(first["bit_rate_value"].empty());
    ASSERT_FALSE(first["bit_rate_extension"].empty());
    ASSERT_FALSE(first["profile_and_level_indication"].empty());
    ASSERT_FALSE(first["low_delay"].empty());
    ASSERT_FALSE(gops.empty());
    const uint64_t rateValue = first["bit_rate_value"][0];
    const uint32_t stated = rateValue == 0x3FFFF ? 0 : uint32_t((rateValue + (first["bit_rate_extension"][0] << 18)) * 400);
    const uint32_t rate = stated ? stated : c.familyRate;
    size_t maxGop = 0, longestB = 0;
    for (const std::string& g : gops) {
      maxGop = std::max(maxGop, g.size());
      size_t run = 0;
      for (char k : g) longestB = std::max(longestB, run = k == '3' ? run + 1 : 0);
    }
    const bool identical = std::all_of(gops.begin(), gops.end(), [&](const std::string& g) { return g == gops[0]; });
    // B runs between anchors in display order.
    const std::string shown = run("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " + q(src) +
                                  " | tr -d ',\\n'");
    std::set<size_t> runs;
    size_t bs = 0, anchors = 0;
    for (char k : shown) {
      if (k == 'B') {
        ++bs;
        continue;
      }
      if (anchors++ && !(k == 'I' && bs == 0)) runs.insert(bs);
      bs = 0;
    }
    const bool constantB = runs.size() <= 1;

    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "take1.mxf") + " 135 2>/dev/null").c_str()), 0);
    const std::string video = dir / "take1_V01.mxf";
    EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1"), "");
    EXPECT_EQ(mxf5test::pictureSums(video), mxf5test::pictureSums(src));
    const std::string info = run("mediainfo --Inform='Video;%BitRate%' " + q(video));
    EXPECT_EQ(info, std::to_string(rate));
    if (c.probed) {
      EXPECT_EQ(run("ffprobe -v error -select_streams v -show_entries stream=bit_rate -of default=nw=1:nk=1 " + q(video)),
                std::to_string(stated));
    }

    // The descriptor of the picture file, and its copy in the clip file.
    for (const std::string& file : {video, std::string(dir / "take1.aaf")}) {
      SCOPED_TRACE(file);
      auto reader = std::make_shared<mxflib::MXFFile>();
      ASSERT_TRUE(reader->Open(file));
      mxflib::PartitionPtr header = reader->ReadPartition();
      ASSERT_TRUE(header);
      ASSERT_GT(header->ReadMetadata(), 0u);
      int found = 0;
      for (const auto& o : header->AllMetadata()) {
        if (!mxf5test::keyIs(o, g_MPEGVideoDescriptor_set_key)) continue;
        ++found;
        const auto item = [&](const mxfKey& k) -> uint64_t {
          mxflib::MDObjectPtr v = o->Child(mxflib::UL(k.octet));
          return v ? v->GetUInt64() : ~uint64_t(0);
        };
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, BitRate)), rate);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, ProfileAndLevel)), first["profile_and_level_indication"][0]);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, LowDelay)), first["low_delay"][0]);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, ClosedGOP)), allClosed ? 1u : 0u);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, SingleSequence)), 1u);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, MaxGOP)), uint64_t(maxGop));
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, BPictureCount)), uint64_t(longestB));
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, IdenticalGOP)), identical ? 1u : 0u);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, ConstantBFrames)), constantB ? 1u : 0u);
        EXPECT_EQ(item(MXF_ITEM_K(MPEGVideoDescriptor, CodedContentType)), 1u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_ResolutionID_item_key), c.familyRate == 50000000 ? 4076u : 4083u);
        // Avid's own items beside them: the same rate and profile, its
        // fixed MPEG facts.
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidBitRate_item_key), rate);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidProfileAndLevel_item_key), first["profile_and_level_indication"][0]);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidMPEGVersion_item_key), 2u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidMinGOP_item_key), 1u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidRandomAccess_item_key), 1u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidGOPStructure_item_key), 0u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidLeadingDiscard_item_key), 0u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidTrailingDiscard_item_key), 0u);
        EXPECT_EQ(item(g_CDCIEssenceDescriptor_AvidMPEGStreamType_item_key), 0u);
        const auto box = [&](const mxfKey& k) {
          mxflib::MDObjectPtr v = o->Child(mxflib::UL(k.octet));
          return v ? mxf5test::hexOf(v->GetData()) : std::string("none");
        };
        // (-800, -450, 1600, 900) and (-800, -1370/3, 1600, 2720/3).
        const std::string boxA = "0xFFFFFCE000000001FFFFFE3E0000000100000640000000010000038400000001";
        EXPECT_EQ(box(g_CDCIEssenceDescriptor_SourceBox_item_key),
                  "0xFFFFFCE000000001FFFFFAA600000003000006400000000100000AA000000003");
        EXPECT_EQ(box(g_CDCIEssenceDescriptor_EssenceBox_item_key), boxA);
        EXPECT_EQ(box(g_CDCIEssenceDescriptor_ValidBox_item_key), boxA);
      }
      EXPECT_EQ(found, 1);
    }
    // Our reader: the clip file's stored pictures are the source's packets.
    const std::string stored =
        run("'" + tool("mfreadall") + "' -c " + q(dir / "take1.aaf") + " 2>/dev/null | grep '^frame [0-9]' | awk '{print $NF}'");
    const std::string packets =
        run("ffmpeg -v error -i " + q(src) + " -map 0:v -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | awk -F, '{print $6}' | tr -d ' '");
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 11);  // twelve lines
    EXPECT_EQ(stored, packets);
  }
}

// An MPEG-2 picture whose temporal reference (900) lies outside any group
// of pictures is refused: the copy fails naming it, and the pictures
// before it stand in a complete, readable file.
TEST(Mxf5Plugin, ATemporalReferenceOutsideItsGroupIsRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -frames:v 8 -c:v mpeg2video "
                    "-pix_fmt yuv422p -b:v 50M -g 6 -bf 2 " + q(src)).c_str()),
            0);
  // The fourth stored picture's header: temporal_reference is its first
  // ten bits.
  std::string bytes = runBytes("cat " + q(src));
  size_t at = 0;
  for (int n = 0; n < 4; ++n) {
    at = bytes.find(std::string("\0\0\1\0", 4), at + 1);
    ASSERT_NE(at, std::string::npos) << n;
  }
  const unsigned tr = 900;
  bytes[at + 4] = char(tr >> 2);
  bytes[at + 5] = char((uint8_t(bytes[at + 5]) & 0x3F) | ((tr & 3) << 6));
  const std::string bad = dir / "bad.mov";
  FILE* f = fopen(bad.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
  const std::string log = run("'" + tool("mfcopy") + "' -i " + q(bad) + " " + q(dir / "take.mxf") + " 135 2>&1; echo rc=$?");
  EXPECT_NE(log.find("picture 3 has a temporal reference outside its group of pictures"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.rfind("rc=")), "rc=1");
  const std::string video = dir / "take_V01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 " + q(video)), "3");
  EXPECT_FALSE(lumrixtest::exists(dir / "take.aaf"));
}

// A full disk (a 12 MiB tmpfs of a mount namespace of the test's own)
// fails the copy with the system's words; every file of the clip ends at
// the same last whole frame, complete and readable, with the source's
// first frames and samples, and the disk kept for the footers is gone.
TEST(Mxf5Plugin, AFullDiskLeavesCompleteShorterFiles)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "unshare");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov", disk = dir / "disk", got = dir / "got", log = dir / "full.log";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -map 0 -map 1 -t 4 "
                    "-c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s24le " + q(src) + " && mkdir -p " + q(disk) + " " +
                    q(got)).c_str()),
            0);
  const std::string inside = "mount -t tmpfs -o size=12m none '" + disk + "' && { '" + tool("mfcopy") + "' -i '" + src +
                             "' '" + disk + "/t.mxf' 135 2>'" + log + "'; echo \\$? >'" + dir.path +
                             "/status'; ls '" + disk + "' >'" + dir.path + "/listing'; cp '" + disk + "'/*.mxf '" + got +
                             "'; }";
  ASSERT_EQ(system(("unshare -rm sh -c \"" + inside + "\"").c_str()), 0);
  EXPECT_NE(lumrixtest::slurp(dir / "status"), "0\n");
  EXPECT_NE(lumrixtest::slurp(log).find("No space left on device"), std::string::npos) << lumrixtest::slurp(log);
  EXPECT_EQ(lumrixtest::slurp(dir / "listing"), "t_A01.mxf\nt_V01.mxf\n");
  const std::string video = got + "/t_V01.mxf", sound = got + "/t_A01.mxf";
  for (const std::string& f : {video, sound}) {
    EXPECT_EQ(run("ffprobe -v error " + q(f) + " 2>&1; ffmpeg -v error -i " + q(f) + " -f null - 2>&1"), "") << f;
    EXPECT_NE(run("mediainfo " + q(f)).find("Closed / Complete"), std::string::npos) << f;
  }
  const std::string sums = pictureSums(video), all = pictureSums(src);
  const size_t frames = size_t(std::count(sums.begin(), sums.end(), '\n'));
  ASSERT_GT(frames, 0u);
  ASSERT_LT(frames, 100u);
  EXPECT_EQ(all.compare(0, sums.size(), sums), 0);
  const std::string pcm = runBytes("ffmpeg -v error -i " + q(sound) + " -f s24le - 2>/dev/null");
  EXPECT_EQ(pcm.size(), frames * 1920 * 3);
  const std::string srcPcm = runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a -f s24le - 2>/dev/null");
  EXPECT_EQ(srcPcm.compare(0, pcm.size(), pcm), 0);
}

// A clip whose files cannot be made (a folder that is not there) fails
// with the reason and a failing exit; nothing is written, nothing crashes.
// Pictures the writer cannot describe are refused where the host hands
// them over: a picture before any video record, a record of a code no
// track takes, and every picture after such a record. Nothing is made and
// no file is left.
TEST(Mxf5Plugin, UndescribedPicturesAreRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string& raw = mxf5test::clipFrames();
  ASSERT_EQ(raw.size(), 3 * mxf5test::kClipFrameBytes);
  const std::string picture = raw.substr(0, mxf5test::kClipFrameBytes);
  const struct {
    const char* name;
    uint32_t code;  // 0: no video record at all
  } rows[] = {{"no record", 0}, {"unknown code", XJQ_FCC('Q', 'Z', 'x', '9')}, {"MPEG-4 Visual", XJQ_FCC('m', 'p', '4', 'v')}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
    MFHANDLE h = mfOpen((dir / "take1.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 135);
    ASSERT_TRUE(h);
    if (r.code) {
      XJQSYSTEM sys{};
      XJQVIDEO vid = mxf5test::clipVideo();
      vid.fccHandler = vid.bmi.compression = r.code;
      EXPECT_NE(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
    }
    for (int i = 0; i < 2; ++i) EXPECT_NE(mxf8test::writePicture(&h, picture), 0u) << i;
    mfClose(&h);
    EXPECT_EQ(run("ls -A " + q(dir.path)), "");
  }
}

TEST(Mxf5Plugin, UncreatableFilesFailTheCopy)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  lumrixtest::ProgramTempDir dir("mxf5plugin", "LUMRIX_KEEP_MXF5");
  const std::string src = dir / "src.mov";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25 -f lavfi -i sine=r=48000 -t 0.2 -c:v dnxhd "
                    "-b:v 36M -pix_fmt yuv422p -c:a pcm_s24le " + q(src)).c_str()),
            0);
  const std::string log =
      run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dir / "missing/take1.mxf") + " 135 2>&1; echo rc=$?");
  EXPECT_NE(log.find("take1_V01.mxf' not created"), std::string::npos) << log;
  EXPECT_NE(log.substr(log.rfind("rc=")), "rc=0");
  EXPECT_FALSE(lumrixtest::exists(dir / "missing"));
}

} // namespace
