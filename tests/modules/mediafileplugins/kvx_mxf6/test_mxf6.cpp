// P2 cards written by mfcopy -i (type 163) from libx264's AVC-Intra with
// four tones: the card's tree, the clip XML (xmllint, mediainfo's P2 clip),
// the icon, every track file (ffprobe, mediainfo's OP-Atom, decoded
// pictures and each channel's samples against the source's), a second
// clip counting on, three spanned clips linked and played by our reader as
// one; the shapes and cards refused, a full disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "smalldisk.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::lines;
using mxf8test::tool;

struct Row {
  const char* name;
  int width, height;
  const char* rate;
  int avcClass;
  bool interlaced;
  int bits;
  double seconds;
  const char* codec;     // the XML's Codec
  const char* rateText;  // its FrameRate
  const char* editUnit;
};

const Row kRows[] = {
    {"avci100_1080i50_16bit", 1920, 1080, "25", 100, true, 16, 0.4, "AVC-I_1080/50i", "50i", "1/25"},
    // 15 frames: whole 800-first sound periods (ffmpeg's source starts its
    // periods with 801; a copy ending inside one leaves samples out).
    {"avci100_720p5994_24bit", 1280, 720, "60000/1001", 100, false, 24, 0.25, "AVC-I_720/59.94p", "59.94p",
     "1001/60000"},
    {"avci50_1080i50_24bit", 1440, 1080, "25", 50, true, 24, 0.4, "AVC-I_1080/50i", "50i", "1/25"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// An OP1a file by libx264 of AVC-Intra with four tones.
std::string makeSource(const std::string& path, const Row& r)
{
  std::string inputs, maps = " -map 0:v";
  for (int c = 0; c < 4; ++c) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(300 + 200 * c) + ":r=48000:d=" + std::to_string(r.seconds + 1);
    maps += " -map " + std::to_string(c + 1) + ":a";
  }
  const std::string fields = r.interlaced ? " -flags +ildct -x264-params interlaced=1:tff=1" : "";
  return run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
             ":r=" + r.rate + ":d=" + std::to_string(r.seconds) + inputs + maps + " -c:v libx264 -avcintra-class " +
             std::to_string(r.avcClass) + " -pix_fmt " + (r.avcClass == 50 ? "yuv420p10le" : "yuv422p10le") + fields +
             " -c:a " + (r.bits == 16 ? "pcm_s16le" : "pcm_s24le") + " -shortest -f mxf '" + path + "' 2>&1");
}

// The shell line of the copy, and its output with "status N" at its end.
std::string copyCommand(const std::string& src, const std::string& dst, const std::string& env = "")
{
  return env + " '" + tool("mfcopy") + "' -i '" + src + "' '" + dst + "' 163 2>&1; echo status $?";
}
std::string copyTo(const std::string& src, const std::string& dst, const std::string& env = "")
{
  return run(copyCommand(src, dst, env));
}

bool isFile(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The decoded pictures' MD5s (ffmpeg's framemd5 of the first video stream).
std::vector<std::string> decodedMd5s(const std::string& path)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(run("ffmpeg -v error -i '" + path + "' -map 0:v:0 -f framemd5 -")))
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 2));
  return out;
}

std::string pcm(const std::string& path, const std::string& map, int bits)
{
  return runBytes("ffmpeg -v error -i '" + path + "' -map " + map + " -f " + (bits == 16 ? "s16le" : "s24le") + " -");
}

// An element's text in a clip XML (the P2 namespace as the default one).
std::string xpath(const std::string& xml, const std::string& path)
{
  return run("xmllint --xpath \"string(" + path + ")\" '" + xml + "' 2>&1");
}

std::string p2(const std::string& steps)
{
  std::string out;
  size_t at = 0;
  while (at < steps.size()) {
    size_t slash = steps.find('/', at);
    if (slash == std::string::npos) slash = steps.size();
    out += "/*[local-name()='" + steps.substr(at, slash - at) + "']";
    at = slash + 1;
  }
  return out;
}

std::string firstName(const std::string& dir, const char* glob)
{
  return run("cd '" + dir + "' && ls " + glob + " 2>/dev/null | head -1");
}

// Each pair of channels as our reader gives it, and all four channels in
// one read, against the source's (through our reader, and all channels
// also through ffmpeg, from the card and from ffmpeg's file), at least
// `samples` long.
void expectOurSoundIsTheSources(const std::string& card, const std::string& src, size_t samples, int bits)
{
  for (const char* pair : {"0", "1"}) {
    const std::string ours = runBytes("'" + tool("mfreadall") + "' -a " + pair + " '" + card + "' 2>/dev/null");
    const std::string theirs = runBytes("'" + tool("mfreadall") + "' -a " + pair + " '" + src + "' 2>/dev/null");
    ASSERT_FALSE(ours.empty()) << "pair " << pair;
    // Two channels of 16-bit words at least.
    EXPECT_GE(ours.size(), samples * 4) << "pair " << pair;
    EXPECT_TRUE(ours == theirs) << "pair " << pair;
  }
  // The reader hands out 16-bit words, or 32-bit ones for deeper sound.
  const size_t width = bits == 16 ? 2 : 4;
  const std::string all = runBytes("'" + tool("mfreadall") + "' -a all '" + card + "' 2>/dev/null");
  const std::string decoded =
      runBytes("ffmpeg -v error -i '" + src + "' -filter_complex '[0:a:0][0:a:1][0:a:2][0:a:3]amerge=inputs=4' -f " +
               (bits == 16 ? "s16le" : "s32le") + " -");
  EXPECT_GE(all.size(), samples * 4 * width);
  EXPECT_TRUE(all == decoded.substr(0, all.size())) << all.size() << " bytes, the source " << decoded.size();
  // ffmpeg's own file of mono tracks, read the same way.
  const std::string source = runBytes("'" + tool("mfreadall") + "' -a all '" + src + "' 2>/dev/null");
  EXPECT_TRUE(source == decoded) << source.size() << " bytes, ffmpeg's " << decoded.size();
}

// A recorder's set-up for the writer: AVC-Intra 100 1080i50 with one
// 16-bit pair.
uint32_t setUpAvci1080i50(MFHANDLE* h)
{
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 1920;
  vid.bmi.height = 1080;
  vid.fccHandler = vid.bmi.compression = 0x61693135u; // 'ai15'
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  aud.wfx.channels = 2;
  aud.wfx.samplesPerSec = 48000;
  aud.wfx.bitsPerSample = 16;
  return mfSetFileInfo(h, 3, &sys, &vid, &aud, nullptr);
}

class Mxf6Card : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf6Card, TreeXmlIconAndTrackFilesAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "xmllint", "file");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(makeSource(src, r), "");
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string copy = copyTo(src, card + "/A&B<1>.mxf");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;

  for (const char* f : {"AUDIO", "CLIP", "ICON", "VOICE", "PROXY", "VIDEO", "METADATA"})
    EXPECT_EQ(run("test -d '" + card + "/CONTENTS/" + f + "' && echo yes"), "yes") << f;
  const std::string clip = firstName(card + "/CONTENTS/CLIP", "*.XML");
  ASSERT_EQ(clip.size(), 10u) << "no clip XML";
  const std::string name = clip.substr(0, 6);
  EXPECT_EQ(name.substr(0, 4), "0001");
  EXPECT_EQ(lumrixtest::slurp(card + "/LASTCLIP.TXT"), name + "\n1.0\n2\n");
  EXPECT_EQ(run("ls '" + card + "/CONTENTS/AUDIO' | xargs"),
            name + "00.MXF " + name + "01.MXF " + name + "02.MXF " + name + "03.MXF");

  const std::string xml = card + "/CONTENTS/CLIP/" + clip;
  EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
  const std::vector<std::string> want = decodedMd5s(src);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/ClipName")), name);
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), std::to_string(want.size()));
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EditUnit")), r.editUnit);
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/Codec")), r.codec);
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/Codec") + "/@Class"), std::to_string(r.avcClass));
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/FrameRate")), r.rateText);
  EXPECT_EQ(xpath(xml, "count(" + p2("P2Main/ClipContent/EssenceList/Audio") + ")"), "4");
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Audio/BitsPerSample")), std::to_string(r.bits));
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipMetadata/UserClipName")), "A&B<1>");
  EXPECT_EQ(xpath(xml, "count(" + p2("P2Main/ClipContent/Relation") + ")"), "0");
  const std::string video = card + "/CONTENTS/VIDEO/" + name + ".MXF";
  struct stat st;
  ASSERT_EQ(stat(video.c_str(), &st), 0);
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/VideoIndex/DataSize")),
            run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + video +
                "' | paste -sd+ | bc"));

  // mediainfo takes the XML for a P2 clip of its duration and four sound
  // tracks.
  EXPECT_EQ(run("mediainfo --Inform='General;%Format%' '" + xml + "'"), "P2 Clip");
  EXPECT_EQ(run("mediainfo --Inform='General;%AudioCount%' '" + xml + "'"), "4");
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.3f", double(want.size()) * (r.height == 720 ? 1001.0 / 60000 : 1.0 / 25));
  EXPECT_EQ(run("mediainfo --Inform='General;%Duration%' '" + xml + "'"),
            std::to_string(int(atof(seconds) * 1000 + 0.5)));

  const std::string icon = card + "/CONTENTS/ICON/" + name + ".BMP";
  ASSERT_EQ(stat(icon.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 14454);
  EXPECT_NE(run("file '" + icon + "'").find("80 x 60 x 24"), std::string::npos);

  // Every track file: no complaint from ffprobe, OP-Atom to mediainfo, the
  // source's pictures and each channel's samples.
  std::vector<std::string> tracks = {video};
  for (int c = 0; c < 4; ++c) tracks.push_back(card + "/CONTENTS/AUDIO/" + name + "0" + std::to_string(c) + ".MXF");
  for (const std::string& t : tracks) {
    EXPECT_EQ(run("ffprobe -v error '" + t + "' 2>&1"), "") << t;
    EXPECT_EQ(run("mediainfo --Inform='General;%Format_Profile%' '" + t + "'"), "OP-Atom") << t;
    EXPECT_NE(run("mediainfo '" + t + "'").find("Closed / Complete"), std::string::npos) << t;
  }
  EXPECT_EQ(decodedMd5s(video), want);
  for (int c = 0; c < 4; ++c) {
    const std::string got = pcm(tracks[c + 1], "0:a:0", r.bits), source = pcm(src, "0:a:" + std::to_string(c), r.bits);
    ASSERT_FALSE(got.empty()) << "channel " << c;
    EXPECT_TRUE(got == source) << "channel " << c << ": " << got.size() << " bytes, the source " << source.size();
  }

  // Our reader plays the card's clip: the same pictures, every channel's
  // samples.
  EXPECT_EQ(mxf8test::ourPictureCrcs(video), mxf8test::ourPictureCrcs(src));
  expectOurSoundIsTheSources(video, src, want.size() * 48000 * (r.height == 720 ? 1001 : 1) / (r.height == 720 ? 60000 : 25),
                             r.bits);

  // A second recording on the card takes the next number.
  const std::string again = copyTo(src, card + "/take2.mxf");
  ASSERT_NE(again.find("status 0"), std::string::npos) << again;
  const std::string counter = lumrixtest::slurp(card + "/LASTCLIP.TXT");
  EXPECT_EQ(counter.substr(0, 4), "0002");
  EXPECT_TRUE(isFile(card + "/CONTENTS/CLIP/" + counter.substr(0, 6) + ".XML"));
  EXPECT_TRUE(isFile(xml));
}

// The host's identities (text 82 the clip, text 5 the file package) name
// the clip and the picture's package; each sound file keeps a package of
// its own. Every track counts its own edit units: ten frames, 19,200
// samples from sample 0.
TEST(Mxf6Card, HostIdentitiesNameTheClipAndThePictureOnly)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(makeSource(src, kRows[0]), "");
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string copy = run("'" + tool("mfcopy") + "' -i -m '5={0123ABCD-4567-89EF-0123-456789ABCDEF}' -m "
                               "82=00112233445566778899AABBCCDDEEFF '" + src + "' '" + card + "/ids.mxf' 163 2>&1; "
                               "echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  const std::string name = firstName(card + "/CONTENTS/VIDEO", "*.MXF").substr(0, 6);
  ASSERT_EQ(name.size(), 6u);
  EXPECT_EQ(xpath(card + "/CONTENTS/CLIP/" + name + ".XML", p2("P2Main/ClipContent/GlobalClipID")).substr(32),
            "00112233445566778899aabbccddeeff");
  const auto package = [](const std::string& file, const char* stream) {
    return run("ffprobe -v error -select_streams " + std::string(stream) +
               " -show_entries stream_tags=file_package_umid -of csv=p=0 '" + file + "'");
  };
  const std::string video = card + "/CONTENTS/VIDEO/" + name + ".MXF";
  EXPECT_EQ(package(video, "v:0"), "0x060A2B340101010501010F20130000000123ABCD456789EF0123456789ABCDEF");
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=duration_ts -of csv=p=0 '" + video + "'"),
            "10");
  std::set<std::string> packages = {package(video, "v:0")};
  for (int c = 0; c < 4; ++c) {
    const std::string sound = card + "/CONTENTS/AUDIO/" + name + "0" + std::to_string(c) + ".MXF";
    packages.insert(package(sound, "a:0"));
    EXPECT_EQ(run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 '" + sound + "'"),
              "19200")
        << sound;
  }
  EXPECT_EQ(packages.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, Mxf6Card, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

struct DvRow {
  const char* name;
  int width, height;
  const char* rate;
  double seconds;
  int bits;
  const char* probe;     // ffprobe's codec_name,width,height,field_order,r_frame_rate
  const char* codec;     // the XML's Codec
  const char* rateText;  // its FrameRate
  const char* editUnit;
};

const DvRow kDvRows[] = {
    {"dvcprohd_1080i50", 1440, 1080, "25", 0.4, 16, "dvvideo,1440,1080,tt,25/1", "DV100_1080/50i", "50i", "1/25"},
    {"dvcprohd_1080i5994", 1280, 1080, "30000/1001", 0.3, 24, "dvvideo,1280,1080,tt,30000/1001", "DV100_1080/59.94i",
     "59.94i", "1001/30000"},
    {"dvcprohd_720p5994", 960, 720, "60000/1001", 0.25, 24, "dvvideo,960,720,progressive,60000/1001",
     "DV100_720/59.94p", "59.94p", "1001/60000"},
};

void PrintTo(const DvRow& r, std::ostream* os) { *os << r.name; }

class Mxf6Dv : public ::testing::TestWithParam<DvRow> {};

// DVCPRO HD frames by ffmpeg (in a MOV, whose reader hands them on as
// stored) with two tones, copied onto a card as file type 134: the clip
// XML names the format, the picture file holds the source's frames byte
// for byte, each channel its samples, and our reader plays the clip.
TEST_P(Mxf6Dv, StoredFramesAndSamplesAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "xmllint");
  const DvRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", card = dir.path() + "/card";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
                ":r=" + r.rate + ":d=" + std::to_string(r.seconds) + " -f lavfi -i sine=f=300:r=48000:d=2 -f lavfi -i "
                "sine=f=500:r=48000:d=2 -filter_complex '[1:a][2:a]join=inputs=2:channel_layout=stereo[a]' -map 0:v "
                "-map '[a]' -c:v dvvideo -pix_fmt yuv422p" + (r.height == 1080 ? " -flags +ildct" : "") + " -c:a " +
                (r.bits == 16 ? "pcm_s16le" : "pcm_s24le") + " -shortest -f mov '" + src + "' 2>&1"),
            "");
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + card + "/take.mxf' 134 2>&1; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;

  const std::string clip = firstName(card + "/CONTENTS/CLIP", "*.XML");
  ASSERT_EQ(clip.size(), 10u) << "no clip XML";
  const std::string name = clip.substr(0, 6), xml = card + "/CONTENTS/CLIP/" + clip;
  const std::string video = card + "/CONTENTS/VIDEO/" + name + ".MXF";
  EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
  const std::vector<std::vector<std::string>> want = mxf8test::packetRows(src), got = mxf8test::packetRows(video);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), std::to_string(want.size()));
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EditUnit")), r.editUnit);
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/Codec")), r.codec);
  EXPECT_EQ(xpath(xml, "count(" + p2("P2Main/ClipContent/EssenceList/Video/Codec") + "/@Class)"), "0");
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/FrameRate")), r.rateText);
  EXPECT_EQ(xpath(xml, "count(" + p2("P2Main/ClipContent/EssenceList/Audio") + ")"), "2");

  std::vector<std::string> tracks = {video};
  for (int c = 0; c < 2; ++c) tracks.push_back(card + "/CONTENTS/AUDIO/" + name + "0" + std::to_string(c) + ".MXF");
  for (const std::string& t : tracks) {
    EXPECT_EQ(run("ffprobe -v error '" + t + "' 2>&1"), "") << t;
    EXPECT_EQ(run("mediainfo --Inform='General;%Format_Profile%' '" + t + "'"), "OP-Atom") << t;
  }
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries "
                "stream=codec_name,width,height,r_frame_rate,field_order -of csv=p=0 '" + video + "'"),
            r.probe);
  // The stored frames, byte for byte: the MD5 and size of every packet of
  // the stream copies.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i][4], want[i][4]) << "frame " << i;
    EXPECT_EQ(got[i][5], want[i][5]) << "frame " << i;
  }
  for (int c = 0; c < 2; ++c) {
    const std::string mono = pcm(tracks[c + 1], "0:a:0", r.bits),
                      source = runBytes("ffmpeg -v error -i '" + src + "' -map 0:a:0 -af 'pan=mono|c0=c" +
                                        std::to_string(c) + "' -f " + (r.bits == 16 ? "s16le" : "s24le") + " -");
    ASSERT_FALSE(mono.empty()) << "channel " << c;
    EXPECT_TRUE(mono == source.substr(0, mono.size())) << "channel " << c << ": " << mono.size() << " bytes";
    EXPECT_GE(mono.size() + size_t(r.bits / 8) * 1602, source.size()) << "channel " << c;
  }
  // Our reader plays the clip as it plays the source.
  EXPECT_EQ(mxf8test::ourPictureCrcs(video), mxf8test::ourPictureCrcs(src));
}

INSTANTIATE_TEST_SUITE_P(Shapes, Mxf6Dv, ::testing::ValuesIn(kDvRows),
                         [](const ::testing::TestParamInfo<DvRow>& i) { return std::string(i.param.name); });

// With the clip limit lowered, ten frames span three clips (4, 4 and 2
// frames): each clip's XML links Top, Previous and Next with one shot
// identity, each clip decodes alone, and our reader plays the card as one
// clip of the source's pictures and samples.
TEST(Mxf6Span, ThreeClipsAreLinkedAndPlayAsOne)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  const Row& r = kRows[0];
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(makeSource(src, r), "");
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  // Over the limit after the fourth frame: 568,832 + 3 x 568,320 bytes.
  const std::string copy = copyTo(src, card + "/shot.mxf", "LUMRIX_P2_CLIP_BYTES=1706496");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  const std::vector<std::string> clips = lines(run("ls '" + card + "/CONTENTS/CLIP'"));
  ASSERT_EQ(clips.size(), 3u);
  std::vector<std::string> names, ids;
  for (const std::string& c : clips) {
    const std::string xml = card + "/CONTENTS/CLIP/" + c;
    EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
    names.push_back(c.substr(0, 6));
    ids.push_back(xpath(xml, p2("P2Main/ClipContent/GlobalClipID")));
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  const int frames[] = {4, 4, 2}, offsets[] = {0, 4, 8};
  std::string shot;
  std::vector<std::string> decoded;
  const std::vector<std::string> want = decodedMd5s(src);
  ASSERT_EQ(want.size(), 10u);
  for (int i = 0; i < 3; ++i) {
    const std::string xml = card + "/CONTENTS/CLIP/" + clips[i];
    const std::string rel = p2("P2Main/ClipContent/Relation");
    EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), std::to_string(frames[i]));
    EXPECT_EQ(xpath(xml, rel + p2("OffsetInShot")), std::to_string(offsets[i]));
    if (i == 0) shot = xpath(xml, rel + p2("GlobalShotID"));
    EXPECT_EQ(xpath(xml, rel + p2("GlobalShotID")), shot);
    EXPECT_EQ(xpath(xml, rel + p2("Connection/Top/ClipName")), names[0]);
    EXPECT_EQ(xpath(xml, rel + p2("Connection/Top/GlobalClipID")), ids[0]);
    EXPECT_EQ(xpath(xml, rel + p2("Connection/Previous/ClipName")), i > 0 ? names[i - 1] : "");
    EXPECT_EQ(xpath(xml, rel + p2("Connection/Next/ClipName")), i < 2 ? names[i + 1] : "");
    EXPECT_EQ(xpath(xml, rel + p2("Connection/Next/GlobalClipID")), i < 2 ? ids[i + 1] : "");
    const std::string video = card + "/CONTENTS/VIDEO/" + names[i] + ".MXF";
    EXPECT_EQ(run("ffprobe -v error '" + video + "' 2>&1"), "");
    for (const std::string& m : decodedMd5s(video)) decoded.push_back(m);
    // Each clip starts at its place in the recording (the source counts from 0).
    const std::string start = "00:00:00:0" + std::to_string(offsets[i]);
    EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/StartTimecode")), start);
    EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 '" + video + "'"), start);
  }
  EXPECT_EQ(decoded, want);
  const std::string first = card + "/CONTENTS/VIDEO/" + names[0] + ".MXF";
  EXPECT_EQ(mxf8test::ourPictureCrcs(first), mxf8test::ourPictureCrcs(src));
  expectOurSoundIsTheSources(first, src, 19200, r.bits);
}

// A recording links at most 64 clips: with every picture over the limit the
// 65th picture is refused with an error, the 64 clips are whole and linked.
TEST(Mxf6Span, PastSixtyFourClipsIsRefused)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=960x720:r=50:d=1.4 -f lavfi -i sine=r=48000:d=2 -f lavfi -i "
                "sine=f=500:r=48000:d=2 -map 0:v -map 1:a -map 2:a -c:v libx264 -avcintra-class 50 -pix_fmt yuv420p10le "
                "-c:a pcm_s16le -shortest -f mxf '" + src + "' 2>&1"),
            "");
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string copy = copyTo(src, card + "/long.mxf", "LUMRIX_P2_CLIP_BYTES=1");
  EXPECT_EQ(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_NE(copy.find("the recording fills 64 clips"), std::string::npos) << copy;
  EXPECT_NE(copy.find("video frame 64:"), std::string::npos) << copy;
  const std::vector<std::string> clips = lines(run("ls '" + card + "/CONTENTS/CLIP'"));
  ASSERT_EQ(clips.size(), 64u);
  EXPECT_EQ(run("cd '" + card + "/CONTENTS/CLIP' && xmllint --noout *.XML 2>&1"), "");
  const std::string last = card + "/CONTENTS/CLIP/" + clips.back(), rel = p2("P2Main/ClipContent/Relation");
  EXPECT_EQ(xpath(last, rel + p2("OffsetInShot")), "63");
  EXPECT_EQ(xpath(last, rel + p2("Connection/Previous/ClipName")), clips[62].substr(0, 6));
  EXPECT_EQ(xpath(last, "count(" + rel + p2("Connection/Next") + ")"), "0");
  EXPECT_EQ(run("ffprobe -v error '" + card + "/CONTENTS/VIDEO/" + clips.back().substr(0, 6) + ".MXF' 2>&1"), "");
}

// The last picture passes the limit and the recording closes before its
// sound: the clip it ends is the last one, no empty clip follows, and
// every clip has its XML.
TEST(Mxf6Span, ACloseWhileTheSpanWaitsForSoundCountsNoEmptyClip)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  Row r = kRows[0];
  r.seconds = 0.32;
  ASSERT_EQ(makeSource(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), 8u * 568832);
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  ASSERT_EQ(setenv("LUMRIX_P2_CLIP_BYTES", "1706496", 1), 0);
  MFHANDLE h = mfOpen((card + "/take.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                      0, 163);
  unsetenv("LUMRIX_P2_CLIP_BYTES");
  ASSERT_TRUE(h);
  ASSERT_EQ(setUpAvci1080i50(&h), 0u);
  const std::string silence(1920 * 2 * 2, '\0');
  for (int f = 0; f < 8; ++f) {
    ASSERT_EQ(mxf8test::writePicture(&h, pics.substr(size_t(f) * 568832, 568832)), 0u) << f;
    if (f < 7) {
      ASSERT_EQ(mxf8test::writeSound(&h, uint32_t(f) * 1920, 1920, 3, silence), 0u) << f;
    }
  }
  EXPECT_EQ(mfClose(&h), 0u);
  const std::vector<std::string> clips = lines(run("ls '" + card + "/CONTENTS/CLIP'"));
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(lines(run("ls '" + card + "/CONTENTS/VIDEO'")).size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string xml = card + "/CONTENTS/CLIP/" + clips[i];
    EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
    EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), "4");
    EXPECT_EQ(xpath(xml, "count(" + p2("P2Main/ClipContent/Relation/Connection/Next") + ")"), i == 0 ? "1" : "0");
    const std::string video = card + "/CONTENTS/VIDEO/" + clips[i].substr(0, 6) + ".MXF";
    EXPECT_EQ(run("ffprobe -v error '" + video + "' 2>&1"), "");
    EXPECT_EQ(decodedMd5s(video).size(), 4u);
  }
}

// A source cut in half: the copy ends with the reader's error and a
// failure status; the clip written so far is whole: its XML passes
// xmllint with the frames written, its picture file holds the source's
// first pictures, ffprobe reads every track file without a complaint.
TEST(Mxf6CutSource, FailsClearlyAndLeavesAWholeClipOfWhatWasRead)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(makeSource(src, kRows[0]), "");
  struct stat st;
  ASSERT_EQ(stat(src.c_str(), &st), 0);
  ASSERT_EQ(truncate(src.c_str(), st.st_size / 2), 0);
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string copy = run("'" + tool("mfcopy") + "' -i -k '" + src + "' '" + card + "/x.mxf' 163 2>&1; echo status $?");
  EXPECT_NE(copy.find("status 1"), std::string::npos) << copy;
  EXPECT_NE(copy.find("mfcopy: "), std::string::npos) << copy;
  const std::vector<std::string> clips = lines(run("ls '" + card + "/CONTENTS/CLIP'"));
  ASSERT_EQ(clips.size(), 1u);
  const std::string xml = card + "/CONTENTS/CLIP/" + clips[0];
  EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
  const std::string video = card + "/CONTENTS/VIDEO/" + clips[0].substr(0, 6) + ".MXF";
  EXPECT_EQ(run("ffprobe -v error '" + video + "' 2>&1"), "");
  const std::vector<std::string> got = decodedMd5s(video), source = decodedMd5s(src);
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), source.size());
  EXPECT_EQ(got, std::vector<std::string>(source.begin(), source.begin() + got.size()));
  EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), std::to_string(got.size()));
  for (const std::string& a : lines(run("ls '" + card + "/CONTENTS/AUDIO'")))
    EXPECT_EQ(run("ffprobe -v error '" + card + "/CONTENTS/AUDIO/" + a + "' 2>&1"), "") << a;
}

// A card on a disk that fills up (a tmpfs of a mount namespace of the
// test's own: room for four or five of the ten pictures; at 2,960 KiB it
// fills just after the fifth, while the sound of its frame waits in the
// files' write buffers): the copy fails with the system's words; the
// clip's files were completed with what they hold: ffprobe reads each
// without a complaint, the picture file decodes as the source's first
// pictures, each sound file holds the source's first samples up to its
// last whole one, the clip XML passes xmllint and claims no more frames or
// bytes than the files hold, and nothing else is left on the card.
TEST(Mxf6FullDisk, AFilledCardKeepsAWholeClipOfWhatWasWritten)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint", "unshare");
  const Row& r = kRows[0];
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeSource(src, r), "");
  const std::vector<std::string> all = decodedMd5s(src);
  for (const char* size : {"2960k", "3m"}) {
    SCOPED_TRACE(size);
    const std::string disk = dir.path() + "/disk" + size, got = dir.path() + "/got" + size, log = got + ".log";
    ASSERT_EQ(system(("mkdir '" + disk + "' '" + got + "'").c_str()), 0);
    const int rc = lumrixtest::runOnSmallDisk(disk, size,
                                              "'" + tool("mfcopy") + "' -i -k '" + src + "' '" + disk +
                                                  "/take.mxf' 163 >'" + log + "' 2>&1; echo $? >'" + got +
                                                  ".status'; cp -r '" + disk + "/.' '" + got + "'");
    ASSERT_EQ(rc, 0);
    const std::string text = lumrixtest::slurp(log);
    EXPECT_NE(lumrixtest::slurp(got + ".status"), "0\n") << text;
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
    const std::string name = firstName(got + "/CONTENTS/VIDEO", "*.MXF").substr(0, 6);
    ASSERT_EQ(name.size(), 6u) << text;
    const std::string video = got + "/CONTENTS/VIDEO/" + name + ".MXF";
    EXPECT_EQ(run("ffprobe -v error '" + video + "' 2>&1"), "");
    const std::vector<std::string> pictures = decodedMd5s(video);
    ASSERT_FALSE(pictures.empty());
    ASSERT_LT(pictures.size(), all.size());
    EXPECT_EQ(pictures, std::vector<std::string>(all.begin(), all.begin() + pictures.size()));
    const size_t frames = pictures.size();
    for (int c = 0; c < 4; ++c) {
      const std::string sound = got + "/CONTENTS/AUDIO/" + name + "0" + std::to_string(c) + ".MXF";
      EXPECT_EQ(run("ffprobe -v error '" + sound + "' 2>&1"), "") << sound;
      const std::string samples = pcm(sound, "0:a:0", r.bits), source = pcm(src, "0:a:" + std::to_string(c), r.bits);
      // The sound of the last picture may be cut short.
      EXPECT_GE(samples.size(), (frames - 1) * 1920 * 2) << sound;
      EXPECT_LE(samples.size(), frames * 1920 * 2) << sound;
      EXPECT_TRUE(source.compare(0, samples.size(), samples) == 0) << sound;
    }
    const std::string xml = got + "/CONTENTS/CLIP/" + name + ".XML";
    ASSERT_TRUE(isFile(xml)) << text;
    EXPECT_EQ(run("xmllint --noout '" + xml + "' 2>&1"), "");
    EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/Duration")), std::to_string(frames));
    EXPECT_EQ(xpath(xml, p2("P2Main/ClipContent/EssenceList/Video/VideoIndex/DataSize")),
              run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + video +
                  "' | paste -sd+ | bc"));
    EXPECT_EQ(run("cd '" + got + "' && find . -type f | grep -v -e '^./CONTENTS/\\(VIDEO\\|AUDIO\\|CLIP\\|ICON\\)/" +
                  name + "' -e '^./LASTCLIP.TXT$'"),
              "");
  }
}

// A reference read of the writer (the file-reference bit) names the file a
// reader plays the recording from: the opened path before the first
// picture, then the first clip's picture file. Through our reader that
// file's reference answers place ffprobe's packets, and ffmpeg decodes it
// as the source. Reads without the bit read nothing;
// a record of another version and a name longer than a reference holds
// are refused.
TEST(Mxf6Read, AReferenceNamesThePictureFileThatReadsAsFfprobesPackets)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  Row r = kRows[0];
  r.seconds = 0.2;
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeSource(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), 5u * 568832);
  // A reference holds 51 characters of a name: the card is opened by a
  // path relative to the test's folder.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Back {
    const char* to;
    ~Back() { EXPECT_EQ(chdir(to), 0); }
  } back{here};
  ASSERT_EQ(system("mkdir c"), 0);
  MFHANDLE h = mfOpen("c/take.mxf", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 163);
  ASSERT_TRUE(h);
  ASSERT_EQ(setUpAvci1080i50(&h), 0u);
  const auto reference = [&](std::string* name) {
    pt::RawFrame f(16);
    f.rec.flags = 7;
    f.rec.framesLeft = 9;
    f.rec.refSize = 5;
    const uint32_t result = mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, f.get(), nullptr);
    char text[64];
    dframeRefName(f.get(), text, sizeof text);
    *name = text;
    EXPECT_EQ(f.rec.position, -1);
    EXPECT_EQ(f.rec.flags, 0u);
    EXPECT_EQ(f.rec.framesLeft, 0);
    EXPECT_EQ(f.rec.refSize, 0u);
    return result;
  };
  std::string name;
  EXPECT_EQ(reference(&name), 0xE8024025u);
  EXPECT_EQ(name, "c/take.mxf");
  pt::RawFrame plain(16), old(16);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, plain.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 0u);
  old.rec.version = 1;
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, old.get(), nullptr), 0xE8024018u);
  const std::string silence(1920 * 2 * 2, '\0');
  for (uint32_t f = 0; f < 5; ++f) {
    ASSERT_EQ(mxf8test::writePicture(&h, pics.substr(size_t(f) * 568832, 568832)), 0u) << f;
    ASSERT_EQ(mxf8test::writeSound(&h, f * 1920, 1920, 3, silence), 0u) << f;
  }
  EXPECT_EQ(reference(&name), 0xE8024025u);
  const std::string clip = firstName("c/CONTENTS/VIDEO", "*.MXF");
  ASSERT_EQ(clip.size(), 10u);
  EXPECT_EQ(name, "c/CONTENTS/VIDEO/" + clip);
  ASSERT_EQ(mfClose(&h), 0u);

  // The named file, through our reader: each answer ends with its
  // picture's last byte, where ffprobe's next packet starts, and spans a
  // picture with its 512-byte parameter header: the first picture's own,
  // for later ones the bytes in front of them, where the reader puts it.
  const std::vector<std::string> packets =
      lines(run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" + name + "'"));
  ASSERT_EQ(packets.size(), 5u);
  std::vector<long long> pos(packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    unsigned size = 0;
    ASSERT_EQ(sscanf(packets[i].c_str(), "%u,%lld", &size, &pos[i]), 2) << packets[i];
  }
  // ffmpeg's parser moves a few bytes between the packets' sizes: the last
  // picture ends where the clip's essence element does (its length, 0x87
  // and seven bytes, just before 32,768).
  const std::string bytes = lumrixtest::slurp(name);
  ASSERT_GT(bytes.size(), 32768u);
  ASSERT_EQ(uint8_t(bytes[32760]), 0x87);
  long long essenceEnd = 32768;
  for (int b = 0; b < 7; ++b) essenceEnd += (long long)uint8_t(bytes[32761 + b]) << (48 - 8 * b);
  pt::OpenedFile file(name);
  ASSERT_NE(file.h, nullptr);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    const long long end = i + 1 < packets.size() ? pos[i + 1] : essenceEnd;
    pt::RawFrame f(16);
    ASSERT_EQ(mfReadFrame(&file.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, f.get(), nullptr), 0u) << i;
    EXPECT_EQ(f.rec.refSize, 568832u) << "picture " << i;
    EXPECT_EQ(f.rec.position + f.rec.refSize, end) << "picture " << i;
    EXPECT_EQ(f.rec.position + (i ? 512 : 0), pos[i]) << "picture " << i;
  }
  std::vector<std::string> want = decodedMd5s(src);
  want.resize(5);
  EXPECT_EQ(decodedMd5s(name), want);

  // A card whose first picture file has a name longer than a reference
  // holds: the read is refused, not answered with a cut name.
  const std::string deep = "c/" + std::string(40, 'd');
  ASSERT_EQ(system(("mkdir '" + deep + "'").c_str()), 0);
  h = mfOpen((deep + "/take.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 163);
  ASSERT_TRUE(h);
  ASSERT_EQ(setUpAvci1080i50(&h), 0u);
  ASSERT_EQ(mxf8test::writePicture(&h, pics.substr(0, 568832)), 0u);
  pt::RawFrame f(16);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, f.get(), nullptr), 0xE802300Eu);
  EXPECT_EQ(mfClose(&h), 0u);
}

// Through the host as a recorder writes: four pictures, then their sound
// in one write of 7,680 samples of both channels (more than a frame's
// buffer of 2,667 would take), 32-bit containers. Each channel's file holds
// the samples whole, as ffmpeg decodes them.
TEST(Mxf6HostWrite, OneLongSoundWriteComesOutWholeInEachChannel)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  Row r = kRows[0];
  r.seconds = 0.16;
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  ASSERT_EQ(makeSource(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), 4u * 568832);
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  MFHANDLE h = mfOpen((card + "/take.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                      0, 163);
  ASSERT_TRUE(h);
  ASSERT_EQ(setUpAvci1080i50(&h), 0u);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(mxf8test::writePicture(&h, pics.substr(size_t(f) * 568832, 568832)), 0u) << f;
  const uint32_t n = 4 * 1920;
  std::string sound(size_t(n) * 2 * 4, '\0'), want[2] = {std::string(size_t(n) * 2, '\0'), std::string(size_t(n) * 2, '\0')};
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < 2; ++c) {
      const uint16_t v = uint16_t((c + 1) * 10000 + i * 3);
      const uint32_t word = uint32_t(v) << 16;
      memcpy(&sound[(size_t(i) * 2 + c) * 4], &word, 4);
      memcpy(&want[c][size_t(i) * 2], &v, 2);
    }
  ASSERT_EQ(mxf8test::writeSound(&h, 0, n, 3, sound), 0u);
  ASSERT_EQ(mfClose(&h), 0u);
  const std::string name = firstName(card + "/CONTENTS/AUDIO", "*00.MXF").substr(0, 6);
  ASSERT_EQ(name.size(), 6u);
  for (int c = 0; c < 2; ++c) {
    const std::string got = pcm(card + "/CONTENTS/AUDIO/" + name + "0" + std::to_string(c) + ".MXF", "0:a:0", 16);
    EXPECT_EQ(got.size(), want[c].size()) << "channel " << c;
    EXPECT_TRUE(got == want[c]) << "channel " << c;
  }
}

struct StartRow {
  const char* name;
  uint32_t number, first, second; // the first picture's frame number and timecodes
  const char* start;              // the clip's start timecode at 25 fps
};

void PrintTo(const StartRow& r, std::ostream* os) { *os << r.name; }

class Mxf6Start : public ::testing::TestWithParam<StartRow> {};

// The clip's start timecode from its first picture's frame number and two
// timecodes, as ffprobe reads the picture file and the clip XML gives it.
TEST_P(Mxf6Start, TimecodeFromTheFirstPicturesNumberAndTimecodes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "xmllint");
  const StartRow& t = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", card = dir.path() + "/card";
  Row r = kRows[0];
  r.seconds = 0.08;
  ASSERT_EQ(makeSource(src, r), "");
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(pics.size(), 2u * 568832);
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  MFHANDLE h = mfOpen((card + "/take.mxf").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                      0, 163);
  ASSERT_TRUE(h);
  ASSERT_EQ(setUpAvci1080i50(&h), 0u);
  const std::string silence(1920 * 2 * 2, '\0');
  const auto next = [](uint32_t tc, uint32_t f) { return tc == 0xFFFFFFFFu ? tc : tc + f; };
  for (uint32_t f = 0; f < 2; ++f) {
    const std::string picture = pics.substr(size_t(f) * 568832, 568832);
    DFRAME rec = mxf8test::frameRecord(picture);
    rec.frameNumber = int32_t(t.number + f);
    rec.tc1 = next(t.first, f);
    rec.tc2 = next(t.second, f);
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
    ASSERT_EQ(mxf8test::writeSound(&h, f * 1920, 1920, 3, silence), 0u) << f;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  const std::vector<std::string> clips = lines(run("ls '" + card + "/CONTENTS/CLIP'"));
  ASSERT_EQ(clips.size(), 1u);
  const std::string video = card + "/CONTENTS/VIDEO/" + clips[0].substr(0, 6) + ".MXF";
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 '" + video + "'"), t.start);
  EXPECT_EQ(xpath(card + "/CONTENTS/CLIP/" + clips[0], p2("P2Main/ClipContent/EssenceList/Video/StartTimecode")),
            t.start);
}

const StartRow kStarts[] = {
    {"number_as_timecode", 50, 50, 7, "00:00:02:00"},
    {"second_timecode", 0, 90000, 91526, "01:01:01:01"},
    {"first_without_a_second", 3, 180000, 0xFFFFFFFFu, "02:00:00:00"},
    {"no_timecode", 3, 0xFFFFFFFFu, 0xFFFFFFFFu, "00:00:00:00"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Mxf6Start, ::testing::ValuesIn(kStarts),
                         [](const ::testing::TestParamInfo<StartRow>& i) { return std::string(i.param.name); });

struct Writer {
  MFHANDLE h = nullptr;
  uint32_t info = 0;
  Writer(const std::string& path, uint32_t code, uint32_t rate, uint32_t scale, uint32_t type = 163,
         int32_t height = 1080)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, type);
    if (!h) return;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 1920;
    vid.bmi.height = height;
    vid.fccHandler = vid.bmi.compression = code;
    vid.rate = rate;
    vid.scale = scale;
    info = mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  }
  ~Writer()
  {
    if (h) mfClose(&h);
  }
};

// Formats outside the P2 table are refused before anything is written;
// two recordings onto one card at once get a clip each; a card root that
// is a file, a cut source and a full disk give clear errors, what was
// written stays readable.
TEST(Mxf6Refusals, OtherShapesFileCardsAndFullDisksAreReported)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ConfigScratch scratch("mxf6-refuse");
  pt::TempDir dir;
  ASSERT_EQ(system(("mkdir '" + dir.path() + "/a'").c_str()), 0);
  {
    Writer fifty(dir.path() + "/a/fifty.mxf", 0x61693132u, 50, 1); // 'ai12' has no 50p
    EXPECT_NE(fifty.info, 0u);
    Writer imx(dir.path() + "/a/imx.mxf", 0x6D783570u, 25, 1); // 'mx5p'
    EXPECT_NE(imx.info, 0u);
    Writer ok(dir.path() + "/a/ok.mxf", 0x61693135u, 25, 1); // 'ai15' 1080i50
    EXPECT_EQ(ok.info, 0u);
    // Each type writes its own codec: DVCPRO HD only into 134, at its
    // rates and lines.
    Writer dvAsAvc(dir.path() + "/a/dvavc.mxf", 0x64766835u, 25, 1); // 'dvh5'
    EXPECT_NE(dvAsAvc.info, 0u);
    Writer avcAsDv(dir.path() + "/a/avcdv.mxf", 0x61693135u, 25, 1, 134);
    EXPECT_NE(avcAsDv.info, 0u);
    Writer dv24(dir.path() + "/a/dv24.mxf", 0x64766835u, 24, 1, 134);
    EXPECT_NE(dv24.info, 0u);
    Writer dv576(dir.path() + "/a/dv576.mxf", 0x64766835u, 25, 1, 134, 576);
    EXPECT_NE(dv576.info, 0u);
    Writer dvOk(dir.path() + "/a/dvok.mxf", 0x64687664u, 25, 1, 134); // 'dvhd' as the export writes it
    EXPECT_EQ(dvOk.info, 0u);
  }
  // Nothing but the card folders: no clip was recorded.
  EXPECT_EQ(run("ls '" + dir.path() + "/a/CONTENTS/CLIP' '" + dir.path() + "/a/CONTENTS/VIDEO' | grep -c MXF"), "0");
  EXPECT_FALSE(isFile(dir.path() + "/a/LASTCLIP.TXT"));

  const std::string src = dir.path() + "/src.mxf";
  ASSERT_EQ(makeSource(src, kRows[0]), "");
  ASSERT_EQ(system(("touch '" + dir.path() + "/plain'").c_str()), 0);
  const std::string onFile = copyTo(src, dir.path() + "/plain/take.mxf");
  EXPECT_EQ(onFile.find("status 0"), std::string::npos) << onFile;
  EXPECT_NE(onFile.find("cannot make the card folder"), std::string::npos) << onFile;

  // Two recordings onto one card at once: each gets a clip of its own.
  const std::string shared = dir.path() + "/shared";
  ASSERT_EQ(system(("mkdir '" + shared + "'").c_str()), 0);
  const std::string both = run("(" + copyCommand(src, shared + "/one.mxf") + ") > '" + dir.path() + "/one.log' & " +
                               copyCommand(src, shared + "/two.mxf") + "; wait; cat '" + dir.path() + "/one.log'");
  size_t done = 0;
  for (size_t at = both.find("status 0"); at != std::string::npos; at = both.find("status 0", at + 1)) ++done;
  EXPECT_EQ(done, 2u) << both;
  const std::vector<std::string> sharedClips = lines(run("ls '" + shared + "/CONTENTS/CLIP'"));
  ASSERT_EQ(sharedClips.size(), 2u);
  EXPECT_NE(sharedClips[0].substr(0, 4), sharedClips[1].substr(0, 4));
  for (const std::string& c : sharedClips) {
    EXPECT_EQ(run("xmllint --noout '" + shared + "/CONTENTS/CLIP/" + c + "' 2>&1"), "");
    EXPECT_EQ(decodedMd5s(shared + "/CONTENTS/VIDEO/" + c.substr(0, 6) + ".MXF"), decodedMd5s(src));
  }

  // A source cut after five pictures: the copy fails, the clip of what was
  // read is whole.
  const std::string cut = dir.path() + "/cut.mxf", cutCard = dir.path() + "/cutcard";
  ASSERT_EQ(system(("head -c 3000000 '" + src + "' > '" + cut + "' && mkdir '" + cutCard + "'").c_str()), 0);
  const std::string fromCut = copyTo(cut, cutCard + "/cut.mxf");
  EXPECT_EQ(fromCut.find("status 0"), std::string::npos) << fromCut;
  for (const std::string& f : lines(run("find '" + cutCard + "' -name '*.MXF'")))
    EXPECT_EQ(run("ffprobe -v error '" + f + "' 2>&1"), "") << f;
  EXPECT_EQ(run("xmllint --noout '" + cutCard + "'/CONTENTS/CLIP/*.XML 2>&1"), "");
  EXPECT_FALSE(decodedMd5s(cutCard + "/CONTENTS/VIDEO/" + firstName(cutCard + "/CONTENTS/VIDEO", "*.MXF")).empty());

  // Room for five pictures: the sixth is refused, the clip is completed
  // with the five, which decode as the source's.
  const std::string card = dir.path() + "/full";
  ASSERT_EQ(system(("mkdir '" + card + "'").c_str()), 0);
  const std::string full = run("ulimit -f 3000; " + copyCommand(src, card + "/take.mxf"));
  EXPECT_EQ(full.find("status 0"), std::string::npos) << full;
  EXPECT_NE(full.find("File too large"), std::string::npos) << full;
  const std::string name = firstName(card + "/CONTENTS/VIDEO", "*.MXF");
  ASSERT_FALSE(name.empty());
  const std::string video = card + "/CONTENTS/VIDEO/" + name;
  EXPECT_EQ(run("ffprobe -v error '" + video + "' 2>&1"), "");
  std::vector<std::string> want = decodedMd5s(src);
  const std::vector<std::string> got = decodedMd5s(video);
  ASSERT_GE(want.size(), got.size());
  EXPECT_FALSE(got.empty());
  want.resize(got.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(run("xmllint --noout '" + card + "/CONTENTS/CLIP/" + name.substr(0, 6) + ".XML' 2>&1"), "");
}

} // namespace
