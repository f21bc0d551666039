// Copies of mastering movies through the host (mfcopy): ProRes and DNxHD
// QuickTime movies with eight channels of 24-bit PCM and a timecode track.
// mediainfo reads the copy's format, codec tag, colour description, scan
// type, pixel aspect and timecode as it reads the source's; ffprobe has
// nothing to say; the stored pictures and the samples are the source's; a
// DNxHD copy carries the Avid atoms; the information texts reach the
// QuickTime user data (ffprobe's tags).
#include <unistd.h>

#include <string>
#include <vector>

#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::quoted;
using m2t::toolPath;

// ffmpeg's framemd5 of the given stream, without the timing columns.
std::vector<std::string> packetMd5s(const std::string& file, const std::string& map)
{
  std::vector<std::string> out;
  std::istringstream in(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) + " -map " + map +
                                    " -c copy -f framemd5 -"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

struct MasterCase {
  const char* name;
  const char* size;
  const char* video;  // ffmpeg options of the source's pictures
  const char* codecTag;
  bool avid;          // the description carries ACLR, APRG and ARES
};

const MasterCase kMasters[] = {
    {"prores_hq", "1280x720", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", "apch", false},
    {"dnxhd_36", "1920x1080", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", "AVdn", true},
};

void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }

class Mov2Masters : public ::testing::TestWithParam<MasterCase> {};

TEST_P(Mov2Masters, MediainfoReadsTheCopyAsTheSource)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const MasterCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("copy.mov");
  std::string pan = "pan=8c";
  for (int i = 0; i < 8; ++i) pan += "|c" + std::to_string(i) + "=0." + std::to_string(9 - i) + "*c0";
  const std::string make = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                           ":rate=25 -f lavfi -i 'sine=frequency=440:sample_rate=48000' -filter_complex '[1:a]" + pan +
                           "[a]' -map 0:v -map '[a]' -t 0.2 " + c.video +
                           " -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a pcm_s24le "
                           "-timecode 10:00:00:00 -y " + quoted(src);
  ASSERT_EQ(pt::run(make), 0) << make;
  const std::string copy = toolPath("mfcopy") + " -p -m '13=A comment' -m '25=An artist' -m '24=An album' " + quoted(src) +
                           " " + quoted(dst) + " 164";
  ASSERT_EQ(pt::run(copy + " 2>/dev/null"), 0) << copy;
  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(dst) + " 2>&1)"), "");
  const std::string facts = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,color_primaries,"
                            "color_transfer,color_space,sample_aspect_ratio,field_order -of csv=p=0 ";
  EXPECT_EQ(pt::runText(facts + quoted(dst)), pt::runText(facts + quoted(src)));
  EXPECT_EQ(pt::runText(facts + quoted(dst)).rfind(c.codecTag, 0), 0u);

  if (pt::run("mediainfo --Version >/dev/null 2>&1") == 0) {
    for (const char* inform :
         {"Video;%Format%|%Format_Profile%|%CodecID%|%Width%x%Height%|%FrameRate%|%FrameCount%|%colour_primaries%|"
          "%transfer_characteristics%|%matrix_coefficients%|%ScanType%|%PixelAspectRatio%|%BitDepth%",
          "Other;%Type%|%Format%|%TimeCode_FirstFrame%"}) {
      const std::string args = std::string("mediainfo '--Inform=") + inform + "' ";
      const std::string got = pt::runText(args + quoted(dst)), want = pt::runText(args + quoted(src));
      EXPECT_EQ(got, want) << inform;
      EXPECT_NE(want.find(inform[0] == 'V' ? "BT.709" : "10:00:00:00"), std::string::npos) << want;
    }
    // The sound: 24-bit PCM, all eight channels.
    const std::string audio = pt::runText("mediainfo '--Inform=Audio;%Format%|%BitDepth%|%SamplingRate%|%Channels%\\n' " + quoted(dst));
    int channels = 0;
    std::istringstream in(audio);
    for (std::string l; std::getline(in, l);) {
      if (l.empty()) continue;
      EXPECT_EQ(l.substr(0, l.rfind('|')), "PCM|24|48000") << l;
      channels += std::stoi(l.substr(l.rfind('|') + 1));
    }
    EXPECT_EQ(channels, 8) << audio;
  } else if (pt::ciRun()) {
    ADD_FAILURE() << "mediainfo not installed";
  }

  // The pictures as stored, and every sample.
  const std::vector<std::string> want = packetMd5s(src, "0:v:0");
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(packetMd5s(dst, "0:v:0"), want);
  std::vector<uint8_t> pcm, got;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:a:0 -f s32le -", &pcm), 0);
  // The source's eight channels in one track, as the source has them.
  EXPECT_EQ(m2t::facts(dst, "a", "stream=channels"), "8\n");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(dst) + " -map 0:a:0 -f s32le -", &got), 0);
  ASSERT_GT(pcm.size(), 8u * 4 * 9000);
  EXPECT_TRUE(got == pcm) << got.size() << " against " << pcm.size() << " bytes";

  // The Avid atoms of the picture description, as ffmpeg writes them.
  const std::vector<uint8_t> bytes = pt::readFile(dst);
  const std::string file(bytes.begin(), bytes.end());
  for (const char* atom : {"ACLRACLR0001", "APRGAPRG0001", "ARESARES0001"})
    EXPECT_EQ(file.find(atom) != std::string::npos, c.avid) << atom;
  if (c.avid) {
    const size_t at = file.find("ARESARES0001");
    ASSERT_NE(at, std::string::npos);
    const auto be = [&](size_t o) {
      return uint32_t(uint8_t(file[o])) << 24 | uint32_t(uint8_t(file[o + 1])) << 16 | uint32_t(uint8_t(file[o + 2])) << 8 |
             uint8_t(file[o + 3]);
    };
    // Width, lines, one field, the 1080p format word.
    EXPECT_EQ(be(at + 16), 1920u);
    EXPECT_EQ(be(at + 20), 1080u);
    EXPECT_EQ(be(at + 24), 1u);
    EXPECT_EQ(be(at + 32), 5u);
    // The compression ID the stream's frame header names (byte 40 of
    // ffmpeg's first packet), as in ffmpeg's own ARES atom.
    std::vector<uint8_t> packet;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:v -frames:v 1 -c copy -f data -", &packet),
              0);
    ASSERT_GE(packet.size(), 44u);
    const uint32_t id = uint32_t(packet[40]) << 24 | uint32_t(packet[41]) << 16 | uint32_t(packet[42]) << 8 | packet[43];
    EXPECT_EQ(id, 1253u);  // DNxHD 36 at 1080p
    EXPECT_EQ(be(at + 12), id);
    const std::vector<uint8_t> source = pt::readFile(src);
    const std::string sourceText(source.begin(), source.end());
    const size_t theirs = sourceText.find("ARESARES0001");
    ASSERT_NE(theirs, std::string::npos);
    EXPECT_EQ(file.substr(at + 12, 4), sourceText.substr(theirs + 12, 4));
  }

  // The information texts in the QuickTime user data.
  const std::string tags = pt::runText("ffprobe -v error -show_entries format_tags=comment,artist,album -of default=nw=1 " +
                                       quoted(dst));
  for (const char* t : {"TAG:comment=A comment", "TAG:artist=An artist", "TAG:album=An album"})
    EXPECT_NE(tags.find(t), std::string::npos) << t << " in " << tags;
}

INSTANTIATE_TEST_SUITE_P(Copies, Mov2Masters, ::testing::ValuesIn(kMasters),
                         [](const ::testing::TestParamInfo<MasterCase>& i) { return std::string(i.param.name); });

} // namespace
