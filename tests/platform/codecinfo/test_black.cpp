// The black fills, checked through ffmpeg's decode of the filled lines:
// every luma sample the layout's black, every chroma sample its middle.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "codecinfo.h"
#include "programrun.h"
#include "toolrun.h"

using namespace lumrixtest;

namespace {

struct BlackCase {
  const char* name;
  int32_t (*fill)(void*, uint32_t);
  uint32_t lineBytes;   // of 720 pixels
  const char* input;    // ffmpeg's reading of the bytes
  const char* output;   // planar format ffmpeg writes
  uint32_t sampleBytes; // of a written sample
  uint32_t y, c;        // the planes' values (BGRA: every plane)
};

uint32_t sampleAt(const std::string& s, size_t i, uint32_t bytes)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + i * bytes;
  return bytes == 2 ? uint32_t(p[0] | p[1] << 8) : p[0];
}

} // namespace

// Six lines of 720 pixels, the blanking an NDI 480-line picture gets on a
// 486-line board; the bytes after them are left alone.
TEST(BlackFill, LinesDecodeToBlack)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  constexpr uint32_t kW = 720, kLines = 6, kGuard = 64;
  const BlackCase cases[] = {
      {"kvBlackYCbCr8", kvBlackYCbCr8, kW * 2, "-f rawvideo -pix_fmt uyvy422", "yuv422p", 1, 16, 128},
      {"kvBlackYCbCr10", kvBlackYCbCr10, (kW + 47) / 48 * 128, "-f v210", "yuv422p10le", 2, 64, 512},
      {"kvBlackBGRA", kvBlackBGRA, kW * 4, "-f rawvideo -pix_fmt bgra", "gbrap", 1, 0, 0},
  };
  for (const BlackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t bytes = c.lineBytes * kLines;
    std::vector<uint8_t> buffer(bytes + kGuard, 0x5A);
    ASSERT_EQ(c.fill(buffer.data(), bytes), 0);
    for (uint32_t i = bytes; i < bytes + kGuard; ++i) ASSERT_EQ(buffer[i], 0x5A) << "past the fill at " << i;
    const std::string path = testing::TempDir() + "black_" + c.name + ".raw";
    writeFile(path, std::string(buffer.begin(), buffer.begin() + bytes));
    const std::string out = runBytes(std::string("ffmpeg -v error ") + c.input + " -s 720x6 -i " + path +
                                     " -f rawvideo -pix_fmt " + c.output + " -");
    remove(path.c_str());
    const size_t luma = size_t(kW) * kLines;
    const bool rgb = c.y == c.c;
    const size_t samples = rgb ? luma * 4 : luma * 2;   // 4:2:2: two half planes
    ASSERT_EQ(out.size(), samples * c.sampleBytes);
    size_t wrong = 0;
    for (size_t i = 0; i < samples; ++i) wrong += sampleAt(out, i, c.sampleBytes) != (i < luma ? c.y : c.c);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(BlackFill, NullBufferIsRefused)
{
  for (auto fill : {kvBlackYCbCr8, kvBlackYCbCr10, kvBlackBGRA}) {
    EXPECT_EQ(fill(nullptr, 16), 1);
    EXPECT_EQ(fill(nullptr, 0), 0);
  }
}
