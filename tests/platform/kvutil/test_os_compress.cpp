// Whole-block compression: what kvOSCompress makes inflates back through
// kvOSUncompress, as does a gzip stream; a cut stream, a bomb larger than
// the output and wrong arguments answer their codes and write nothing past
// the output.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kvos.h"
#include "kvuncompress.h"

namespace {

std::vector<uint8_t> gzipOf(const std::vector<uint8_t>& in)
{
  z_stream z = {};
  std::vector<uint8_t> out;
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> sample()
{
  std::vector<uint8_t> v(100000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 7) ^ (i >> 5));
  return v;
}

TEST(OsCompress, ZlibAndGzipStreamsInflateBack)
{
  const std::vector<uint8_t> in = sample();
  std::vector<uint8_t> packed(kvOSCalcCompressedLen(uint32_t(in.size())));
  const int32_t n = kvOSCompress(in.data(), uint32_t(in.size()), packed.data(), uint32_t(packed.size()));
  ASSERT_GT(n, 0);
  for (const std::vector<uint8_t>& stream : {std::vector<uint8_t>(packed.begin(), packed.begin() + n), gzipOf(in)}) {
    std::vector<uint8_t> out(in.size());
    ASSERT_EQ(kvOSUncompress(stream.data(), uint32_t(stream.size()), out.data(), uint32_t(out.size())),
              int32_t(in.size()));
    EXPECT_TRUE(out == in);
  }
}

TEST(OsCompress, CutBombAndBadArgumentsAnswerTheirCodes)
{
  const std::vector<uint8_t> in = sample();
  const std::vector<uint8_t> gz = gzipOf(in);
  // The output is guarded: a byte past its end must stay.
  std::vector<uint8_t> out(in.size() / 2 + 1, 0);
  out.back() = 0xA5;
  EXPECT_EQ(kvOSUncompress(gz.data(), uint32_t(gz.size()), out.data(), uint32_t(out.size() - 1)),
            KV_COMPRESS_ERR_SPACE);
  EXPECT_EQ(out.back(), 0xA5);
  std::vector<uint8_t> whole(in.size());
  EXPECT_EQ(kvOSUncompress(gz.data(), uint32_t(gz.size() / 2), whole.data(), uint32_t(whole.size())),
            KV_COMPRESS_ERR_DATA);
  const uint8_t junk[16] = {0x1f, 0x8b, 0x08, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(kvOSUncompress(junk, sizeof junk, whole.data(), uint32_t(whole.size())), KV_COMPRESS_ERR_DATA);
  EXPECT_EQ(kvOSUncompress(nullptr, 10, whole.data(), 10), KV_COMPRESS_ERR_ARG);
  EXPECT_EQ(kvOSUncompress(gz.data(), uint32_t(gz.size()), whole.data(), 0), KV_COMPRESS_ERR_ARG);
}

}  // namespace
