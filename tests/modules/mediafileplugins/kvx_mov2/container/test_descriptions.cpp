// Picture descriptions of written movies: the compressor name players show
// (ffprobe's "encoder" tag) follows the format code, and DV codes take their
// PAL or NTSC form, which ffmpeg decodes to the source's pictures.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// Writes one-track movies under a given format code and reads back the picture description with
// ffprobe and, for DV, with the library too. Two tables drive the tests: one pairs codes with
// names, the other gives DV sources with the code, height and name expected in the file.
// WriteOneTrack serves both and returns an empty string on success, otherwise the step that
// failed. After a failed add or write it skips the remaining frames but still closes the file, and
// a failed close is reported ahead of a failed write.
std::string WriteOneTrack(const std::string& path, const char* tag, int width, int height, int duration, int scale,
                          const std::vector<std::vector<uint8_t>>& frames)
{
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), 2, 0);
  if (!file) return "open failed";
  lkvqt_codec_info_t* video = OwnVideoDescription(tag);
  int rc = lkvqt_add_video_tracks(file, 1, width, height, duration, scale, video);
  // The description stays the caller's to free, and is released before the first frame is written.
  lkvqt_codec_info_free(video);
  for (const auto& f : frames)
    if (!rc) rc = kvquicktime_write_frame(file, f.data(), (int64_t)f.size(), 0, 32);
  if (kvquicktime_close(file)) return "close failed";
  return rc ? "write failed" : "";
}

struct NameCase {
  const char* tag;
  const char* name;
};

constexpr NameCase kNames[] = {
    {"apcn", "Apple ProRes 422"},     {"apch", "Apple ProRes 422 HQ"}, {"ap4h", "Apple ProRes 4444"},
    {"ap4x", "Apple ProRes 422 XQ"},  {"v210", "10-Bit 4:2:2 SDTV/HDTV Y'CbCr"},
    {"AVdn", "DNxHD 709 Codec"},      {"AVdh", "DNxHR MOV"},           {"dnrq", "DNxHR 444"},
    {"dvh5", "DVCPRO HD 50i"},        {"cfhd", "GoPro Cineform"},      {"yuv2", "8-Bit 4:2:2 Component Y'CbCr"},
};

TEST(CompressorName, FollowsTheFormatCode)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  // The frames are filler, not valid pictures of these codecs; that is enough, since the checks
  // look at the description alone.
  std::vector<std::vector<uint8_t>> frames(2, std::vector<uint8_t>(64, 0x80));
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.tag);
    std::string out = dir.File("named.mov");
    ASSERT_EQ(WriteOneTrack(out, c.tag, 320, 240, 1, 25, frames), "");
    auto facts = ProbeFacts(out, "-select_streams v:0 -show_streams");
    EXPECT_EQ(facts["codec_tag_string"], c.tag);
    // A missing tag reads as an empty string here, so it fails the comparison.
    EXPECT_EQ(facts["TAG:encoder"], c.name);
  }
  // Codes the table does not hold, or holds in another case, get no name.
  for (const char* tag : {"2vuy", "APCN", "mjpa"}) {
    SCOPED_TRACE(tag);
    std::string out = dir.File("unnamed.mov");
    ASSERT_EQ(WriteOneTrack(out, tag, 320, 240, 1, 25, frames), "");
    // Counts the key instead of reading it, which tells a missing tag from an empty one.
    EXPECT_EQ(ProbeFacts(out, "-select_streams v:0 -show_streams").count("TAG:encoder"), 0u);
  }
}

struct DvCase {
  const char* tag;
  const char* size;
  const char* rate;
  const char* pix_fmt;
  // Size of one compressed frame. DV frames have a fixed size: 144000 bytes for 25 Mbit/s PAL,
  // 120000 for NTSC, and twice the PAL figure for the 50 Mbit/s form.
  int frame_bytes;
  int duration, scale;
  // The height handed to the writer; written_height is the one ffprobe must report.
  int given_height;
  const char* written_tag;
  int written_height;
  const char* name;
};

// The picture height separates the two forms: "dvsd" with 576 lines is written as "dvcp", "dv25"
// with 480 lines as "dvc ", whose trailing space is part of the code.
constexpr DvCase kDv[] = {
    {"dvsd", "720x576", "25", "yuv420p", 144000, 1, 25, 576, "dvcp", 576, "DVCPRO25 - PAL"},
    {"dv25", "720x480", "30000/1001", "yuv411p", 120000, 1001, 30000, 480, "dvc ", 480, "DVCPRO25 - NTSC"},
    // DVCPRO50 pictures have their own PAL and NTSC codes.
    {"dv50", "720x576", "25", "yuv422p", 288000, 1, 25, 576, "dv5p", 576, "DVCPRO50 - PAL"},
};

TEST(CompressorName, DvTakesItsPalOrNtscForm)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  for (const DvCase& c : kDv) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.size + " " + std::to_string(c.given_height));
    std::string dv = dir.File("source.dv"), out = dir.File("dv.mov"), error;
    ASSERT_TRUE(Make(std::string("-f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                         " -frames:v 3 -pix_fmt " + c.pix_fmt + " -c:v dvvideo -f dv",
                     dv, &error))
        << error;
    std::vector<uint8_t> bytes = ReadAll(dv);
    // A raw DV file is its frames end to end, so an exact multiple allows the split below: in the
    // first case frame 1 is bytes 144000 to 287999.
    ASSERT_EQ(bytes.size(), (size_t)c.frame_bytes * 3);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 3; i++)
      frames.emplace_back(bytes.begin() + (long)i * c.frame_bytes, bytes.begin() + (long)(i + 1) * c.frame_bytes);
    ASSERT_EQ(WriteOneTrack(out, c.tag, 720, c.given_height, c.duration, c.scale, frames), "");
    auto facts = ProbeFacts(out, "-select_streams v:0 -show_streams");
    EXPECT_EQ(facts["codec_tag_string"], c.written_tag);
    EXPECT_EQ(facts["TAG:encoder"], c.name);
    EXPECT_EQ(facts["height"], std::to_string(c.written_height));
    // The pictures decode as the source's.
    std::string decode = " -map 0:v -f framemd5 - 2>&1 | grep -v '^#'";
    std::string ours = Shell("ffmpeg -nostdin -v error -i '" + out + "'" + decode);
    EXPECT_EQ(ours, Shell("ffmpeg -nostdin -v error -i '" + dv + "'" + decode));
    // One line per frame; without this, two empty outputs would pass as equal.
    EXPECT_EQ(Lines(ours).size(), 3u);
    // The reader sees the written form.
    kvquicktime_t* in = kvquicktime_open_read(out.c_str(), 1, 0, 0);
    ASSERT_NE(in, nullptr);
    const kvquicktime_stsd_table_t* t = kvquicktime_video_stsd_table(in, 0);
    ASSERT_NE(t, nullptr);
    // Takes exactly four characters, so the code need not be followed by a terminating zero.
    EXPECT_EQ(std::string(t->format, 4), c.written_tag);
    EXPECT_STREQ(t->compressor_name, c.name);
    kvquicktime_close(in);
  }
}

}  // namespace
