// Two ffmpeg streams one after the other, the second with a later time
// base: the pictures before the jump read exactly, the first read across
// it says so in its field word (0x80000000), and the pictures after it
// read as the second stream's.
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

TEST(TsrJump, ATimeJumpIsMarkedAndNothingHangs)
{
  const std::string enc = " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 25 ";
  // 50 pictures, then 50 more whose times start 0.2 s (5 pictures) later.
  const std::string a = tsrfix::Make("jump_a.ts", tsrfix::Ffmpeg(tsrfix::Source(2) + enc + "-f mpegts {out}"));
  const std::string b =
      tsrfix::Make("jump_b.ts", tsrfix::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 2" + enc +
                                               "-output_ts_offset 2.2 -f mpegts {out}"));
  if (a.empty() || b.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the streams";
  const tsrfix::Facts fa = tsrfix::Probe(a), fb = tsrfix::Probe(b);
  ASSERT_EQ(fa.packets.size(), 50u);
  ASSERT_EQ(fb.packets.size(), 50u);
  std::vector<uint8_t> both = pt::readFile(a);
  const std::vector<uint8_t> second = pt::readFile(b);
  both.insert(both.end(), second.begin(), second.end());
  pt::TempDir dir;
  const std::string path = dir.file("jump.ts");
  ASSERT_TRUE(pt::writeFile(path, both.data(), both.size()));
  const int64_t step = fb.packets[0].dts - fa.packets.back().dts;
  ASSERT_GT(step, 3600) << "no jump";
  const uint32_t gap = uint32_t(step / 3600 - 1);  // pictures missing between the two
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  int64_t lo = fa.packets[0].pts, hi = fb.packets[0].pts;
  for (const auto& p : fa.packets) lo = std::min(lo, p.pts);
  for (const auto& p : fb.packets) hi = std::max(hi, p.pts);
  EXPECT_EQ(f.vid.length, uint32_t((hi - lo) / 3600 + 1));
  pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << i;
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), fa.packets[i].md5) << i;
    EXPECT_EQ(rec.rec.pictureFlags & 0x80000000u, 0u) << i;
  }
  ASSERT_EQ(mfReadFrame(&f.h, 50, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  EXPECT_EQ(rec.rec.pictureFlags & 0x80000000u, 0x80000000u);
  EXPECT_NE(rec.rec.frameNumber, 50);
  for (uint32_t i = 50 + gap; i < f.vid.length; ++i) {
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << i;
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), fb.packets[i - 50 - gap].md5) << i;
  }
  // Random reads on both sides end too.
  for (uint32_t i : {70u, 10u, 52u, 99u, 0u, 51u}) mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr);
}

}  // namespace
