// ccnvt_2vuy_scale, the range step of 2vuy decodes and encodes.
#include "kvjpeg_fixtures.h"
#include "pixconv.h"

namespace {

TEST(KVJpegScale, FullToStudioAndBackWithinOne)
{
  kvjpegtest::Bytes b(512);
  for (int v = 0; v < 256; ++v)
    b[2 * v] = b[2 * v + 1] = uint8_t(v);
  kvjpegtest::Bytes s = b;
  ASSERT_EQ(ccnvt_2vuy_scale(s.data(), uint32_t(s.size()), 0), PC_OK);
  EXPECT_EQ(s[1], 16);      // Y 0
  EXPECT_EQ(s[511], 235);   // Y 255
  EXPECT_EQ(s[0], 16);      // C 0
  EXPECT_EQ(s[510], 240);   // C 255
  EXPECT_EQ(s[256], 128);   // C 128
  kvjpegtest::Bytes r = s;
  ASSERT_EQ(ccnvt_2vuy_scale(r.data(), uint32_t(r.size()), 1), PC_OK);
  for (size_t i = 0; i < b.size(); ++i)
    EXPECT_LE(std::abs(int(r[i]) - int(b[i])), 1) << i;
  EXPECT_EQ(ccnvt_2vuy_scale(nullptr, 4, 0), PC_ERR_ARG);
}

} // namespace
