// Pictures delivered through the idec calls: each once, with its tag, in
// ffprobe's display order, at one and at fifteen workers; the samples are
// mid-grey until slice data is reconstructed.
#include <gtest/gtest.h>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct OrderCase {
  const char* stream;
  uint8_t workers;
};

class DeliveryOrder : public ::testing::TestWithParam<OrderCase> {};

std::string caseName(const ::testing::TestParamInfo<OrderCase>& i)
{
  return std::string(i.param.stream) + "_" + std::to_string(i.param.workers);
}

} // namespace

TEST_P(DeliveryOrder, EveryPictureOnceInDisplayOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const auto want = probeOrder(path);
  ASSERT_FALSE(want.empty());
  const DecodeRun run = decodeAll(bytesOf(path), GetParam().workers);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended) << "drain did not end on 0x0008";
  std::vector<uint64_t> got;
  for (const Delivery& d : run.out) {
    EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " status " << d.status << " error " << d.error;
    EXPECT_TRUE(d.grey) << "tag " << d.tag;
    got.push_back(d.tag - 1);
  }
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeliveryOrder,
                         ::testing::Values(OrderCase{"ipb", 1}, OrderCase{"ipb", 15}, OrderCase{"hrd", 1},
                                           OrderCase{"hrd", 15}, OrderCase{"i422", 1}, OrderCase{"i422", 15},
                                           OrderCase{"avci100", 15}),
                         caseName);
