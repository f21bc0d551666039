// The colour description of a movie read through the host: the video
// record's words are the track's colr codes as ffprobe reads them, the
// defaults of the picture size without a colr box,
// and every picture, ffmpeg's decode, carries the record's three codes.
#include "mov2_test_util.h"

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace {

using m2t::facts;
using m2t::quoted;

std::string md5(const uint8_t* p, size_t n)
{
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  char t[33];
  for (int i = 0; i < 16; ++i) snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

std::string entry(const std::string& file, const char* name)
{
  std::string t = facts(file, "v:0", std::string("stream=") + name);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

TEST(Mov2Colour, RecordAndPicturesCarryTheTracksColourDescription)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* size;
    const char* tags;      // ffmpeg's options
    bool colr;             // the movie has a colr box whose codes ffprobe reads
    XJQCOLOUR want;        // the record's words
  } cases[] = {
      {"pq2020", "1280x720", "-color_range tv -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", true,
       {0, 9, 16, 9}},
      {"hlg709", "1280x720", "-color_primaries bt709 -color_trc arib-std-b67 -colorspace bt709", true, {0, 1, 18, 1}},
      {"nocolr625", "720x576", "-movflags -write_colr", false, {0, 5, 1, 6}},
      {"nocolr720", "1280x720", "-movflags -write_colr", false, {0, 1, 1, 1}},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                      ":rate=25 -frames:v 3 -c:v rawvideo -pix_fmt uyvy422 " + c.tags + " -y " + quoted(src)),
              0);
    if (c.colr) {
      // ffprobe's codes, through libavutil's names.
      EXPECT_EQ(uint32_t(av_color_primaries_from_name(entry(src, "color_primaries").c_str())), c.want.primaries);
      EXPECT_EQ(uint32_t(av_color_transfer_from_name(entry(src, "color_transfer").c_str())), c.want.transfer);
      EXPECT_EQ(uint32_t(av_color_space_from_name(entry(src, "color_space").c_str())), c.want.matrix);
      EXPECT_EQ(entry(src, "color_range") == "pc" ? 1u : 0u, c.want.range);
    } else {
      EXPECT_EQ(entry(src, "color_primaries"), "unknown") << "the movie has no colr box";
    }
    MFHANDLE h = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 164);
    ASSERT_NE(h, nullptr);
    uint32_t vm = 0;
    mfChannels(&h, &vm, nullptr, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    mfGetFileInfo(&h, vm, &sys, &vid, nullptr, nullptr);
    const XJQCOLOUR got = xjqVideoColour(&vid);
    EXPECT_EQ(got.range, c.want.range);
    EXPECT_EQ(got.primaries, c.want.primaries);
    EXPECT_EQ(got.transfer, c.want.transfer);
    EXPECT_EQ(got.matrix, c.want.matrix);

    const std::vector<std::string> want = m2t::uyvyFrameMd5s(src);
    ASSERT_EQ(want.size(), 3u);
    std::vector<uint8_t> buf(vid.bmi.sizeImage + 4096);
    for (uint32_t n = 0; n < 3; ++n) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      ASSERT_EQ(mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "picture " << n;
      EXPECT_EQ(md5(buf.data(), rec.length), want[n]) << "picture " << n;
      uint32_t words[3];
      memcpy(words, rec.reserved60, sizeof words);
      EXPECT_EQ(words[0], c.want.primaries) << "picture " << n;
      EXPECT_EQ(words[1], c.want.transfer) << "picture " << n;
      EXPECT_EQ(words[2], c.want.matrix) << "picture " << n;
    }
    mfClose(&h);
  }
}

} // namespace
