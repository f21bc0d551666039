// Sound of a JPEG 2000 file of separate fields (one field an edit unit):
// with the first field allowed missing, the pictures pair units 2n - 1 and
// 2n, and the sound keeps with them: one unit of silence, then ffmpeg's
// decode of the same units; references name the unit's element.
#include "kvresult.h"
#include "mxfsoundelements.h"
#include "plugin_test_util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(MxfSoundFields, FollowsThePicturesPairing)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string orig = dir.file("j2k.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                    "\"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*50*t)|0.2*sin(2*PI*900*t)|0.6*sin(2*PI*130*t)':s=48000\" "
                    "-t 0.4 -c:v jpeg2000 -pix_fmt yuv422p -c:a pcm_s16le -f mxf '" + orig + "'"),
            0);
  std::vector<uint8_t> ref;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + orig + "' -f s16le -", &ref), 0);
  std::vector<uint8_t> file = pt::readFile(orig);
  const uint8_t layoutTag[4] = {0x32, 0x0c, 0x00, 0x01};  // frame layout, one byte
  auto it = std::search(file.begin(), file.end(), layoutTag, layoutTag + 4);
  ASSERT_NE(it, file.end());
  ASSERT_EQ(it[4], 0);
  it[4] = 1;  // separate fields
  const std::string path = dir.file("fields.mxf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  const uint32_t channels = 4, total = uint32_t(ref.size() / (2 * channels));
  ASSERT_GE(total, 1920u * 8);

  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  ASSERT_EQ(aud.wfx.channels, channels);
  ASSERT_GT(aud.length, 1920u * 6);
  // Output frame i of pair p: silence for the first unit, then sample i - 1920.
  auto want = [&](uint32_t pair, uint32_t i, int side) -> int16_t {
    if (i < 1920) return 0;
    int16_t v;
    std::memcpy(&v, ref.data() + (size_t(i - 1920) * channels + pair + side) * 2, 2);
    return v;
  };
  struct Row {
    uint32_t sample, count;
  } rows[] = {{0, 100}, {0, 1920 + 700}, {1919, 2}, {1920, 1920}, {3 * 1920 + 7, 1000}, {5000, 3000}};
  for (uint32_t pair : {0u, 2u}) {
    for (const Row& row : rows) {
      pt::RawFrame f(row.count * 4 + 64);
      f.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&h, row.sample, row.count, 1u << pair, MF_READ_AUDIO, f.get(), nullptr), 0u)
          << row.sample;
      ASSERT_EQ(f.rec.length, row.count * 4) << row.sample;
      uint32_t bad = 0;
      for (uint32_t i = 0; i < row.count; ++i) {
        int16_t l, r;
        std::memcpy(&l, f.buf.data() + i * 4, 2);
        std::memcpy(&r, f.buf.data() + i * 4 + 2, 2);
        bad += l != want(pair, row.sample + i, 0) || r != want(pair, row.sample + i, 1);
      }
      EXPECT_EQ(bad, 0u) << "pair " << pair << " from " << row.sample;
    }
  }
  // References: nothing for the silence, the element of unit 0 after it.
  pt::RawFrame r(8192);
  r.rec.flags = 0;
  ASSERT_EQ(mfReadFrame(&h, 10, 100, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.refSize, 0u);
  r.rec.flags = 0;
  ASSERT_EQ(mfReadFrame(&h, 1920 + 5, 100, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  ASSERT_EQ(r.rec.refSize, 1920u * channels * 2);
  ASSERT_LE(size_t(r.rec.position) + r.rec.refSize, file.size());
  int16_t first;
  std::memcpy(&first, file.data() + r.rec.position, 2);
  EXPECT_EQ(first, want(0, 1920, 0));
  mfClose(&h);
}

}  // namespace
