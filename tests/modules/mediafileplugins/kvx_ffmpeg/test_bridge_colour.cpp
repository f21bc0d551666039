// The colour description of a clip read through the FFmpeg bridge: the
// video record's range, primaries, transfer and matrix words and the words
// every delivered picture carries are the codes ffprobe reads from the file,
// 0 where it reads none; a MOV copy carries them, or for an untagged clip
// the defaults of its picture size.
#include "bridge_util.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// ffprobe's colour entry of the first video stream, as its H.273 code
// (ffprobe prints libavutil's names; "unknown" is code 2, unspecified).
std::string probeEntry(const std::string& path, const char* entry)
{
  std::string t = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(entry) +
                              " -of default=nw=1:nk=1 " + bt::q(path));
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

const char* tools()
{
  const char* t = getenv("LUMRIX_TOOLS");
  return t ? t : ".";
}

// What the bridge's record holds for ffprobe's codes: what the file leaves
// unspecified is 0, not known.
uint32_t known(uint32_t code) { return code == 2 ? 0u : code; }

XJQCOLOUR probedColour(const std::string& path)
{
  XJQCOLOUR c{};
  c.range = probeEntry(path, "color_range") == "pc" ? 1u : 0u;
  c.primaries = uint32_t(av_color_primaries_from_name(probeEntry(path, "color_primaries").c_str()));
  c.transfer = uint32_t(av_color_transfer_from_name(probeEntry(path, "color_transfer").c_str()));
  c.matrix = uint32_t(av_color_space_from_name(probeEntry(path, "color_space").c_str()));
  return c;
}

TEST(BridgeColour, RecordAndPicturesCarryFfprobesColourCodes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* args;
    XJQCOLOUR want;    // what ffprobe must read too: the fixture is what it claims
    XJQCOLOUR copied;  // what ffprobe reads from the MOV copy (range not written)
    uint32_t range;    // the record's: the pictures' range (ffmpeg's uyvy422 of a
                       // full-range "J" format is in video range)
  } cases[] = {
      {"pq2020.mkv",
       "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -pix_fmt yuv422p10le -color_range tv "
       "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
       {0, 9, 16, 9}, {0, 9, 16, 9}, 0},
      {"hlgfull.mkv",
       "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -pix_fmt yuvj420p -color_range pc "
       "-color_primaries bt709 -color_trc arib-std-b67 -colorspace bt709",
       {1, 1, 18, 1}, {0, 1, 18, 1}, 0},
      // Ten bits come out as coded: full range.
      {"full10.mkv",
       "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -pix_fmt yuv422p10le -color_range pc "
       "-color_primaries bt709 -color_trc bt709 -colorspace bt709",
       {1, 1, 1, 1}, {0, 1, 1, 1}, 1},
      // Nothing said: the copy has the defaults of a 320x240 picture.
      {"untagged.mkv", "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p", {0, 2, 2, 2},
       {0, 6, 1, 6}, 0},
      {"hd_untagged.mkv", "-f lavfi -i testsrc2=s=1280x720:r=25:d=0.12 -c:v libx264 -pix_fmt yuv420p", {0, 2, 2, 2},
       {0, 1, 1, 1}, 0},
      // Only the transfer said: the others stay not known (unspecified in
      // the copy), and no defaults replace what the clip does say.
      {"hlg_only.mkv",
       "-f lavfi -i testsrc2=s=320x240:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p -color_trc arib-std-b67",
       {0, 2, 18, 2}, {0, 2, 18, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(c.name, c.args);
    ASSERT_FALSE(path.empty());
    const XJQCOLOUR probed = probedColour(path);
    ASSERT_EQ(memcmp(&probed, &c.want, sizeof probed), 0)
        << "ffprobe reads " << probed.range << " " << probed.primaries << " " << probed.transfer << " " << probed.matrix;

    bt::Source s(path, 187);
    ASSERT_NE(s.h, nullptr);
    const XJQCOLOUR got = xjqVideoColour(&s.vid);
    EXPECT_EQ(got.range, c.range);
    EXPECT_EQ(got.primaries, known(probed.primaries));
    EXPECT_EQ(got.transfer, known(probed.transfer));
    EXPECT_EQ(got.matrix, known(probed.matrix));

    // Every picture is ffmpeg's decode and carries the clip's three codes.
    const auto want = bt::framemd5(path, s.vid.bmi.compression == XJQ_FCC('0', '1', '2', 'v') ? "-c:v v210" : "-pix_fmt uyvy422");
    ASSERT_EQ(s.vid.length, want.size());
    std::vector<uint8_t> buf(s.vid.bmi.sizeImage + 4096);
    for (uint32_t n = 0; n < s.vid.length; ++n) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      ASSERT_EQ(mfReadFrame(&s.h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "picture " << n;
      EXPECT_EQ(bt::md5(buf.data(), rec.length), want[n]) << "picture " << n;
      uint32_t words[3];
      memcpy(words, rec.reserved60, sizeof words);
      EXPECT_EQ(words[0], known(probed.primaries)) << "picture " << n;
      EXPECT_EQ(words[1], known(probed.transfer)) << "picture " << n;
      EXPECT_EQ(words[2], known(probed.matrix)) << "picture " << n;
    }

    // The MOV writer's colr box, as ffprobe reads it.
    const std::string copy = bt::fixtureDir().file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(std::string(tools()) + "/mfcopy " + bt::q(path) + " " + bt::q(copy) + " 164"), 0);
    XJQCOLOUR written = probedColour(copy);
    written.range = 0;
    EXPECT_EQ(memcmp(&written, &c.copied, sizeof written), 0)
        << "the copy reads " << written.primaries << " " << written.transfer << " " << written.matrix;
  }
}

} // namespace
