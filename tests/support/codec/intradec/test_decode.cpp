// Pictures delivered through the idec calls: each once, with its tag, in
// ffprobe's display order, at one and at fifteen workers.
#include <gtest/gtest.h>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct OrderCase {
  const char* stream;
  uint8_t workers;
  bool grey;  // some of its inter pictures do not decode here yet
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
  const std::string types = probeTypes(path);
  ASSERT_EQ(types.size(), want.size());
  std::vector<uint64_t> got;
  for (const Delivery& d : run.out) {
    EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " status " << d.status << " error " << d.error;
    const char type = got.size() < types.size() ? types[got.size()] : '?';
    // I pictures decode; inter pictures are grey where their prediction
    // is not made here (FrameMd5 checks which).
    if (type == 'I') {
      EXPECT_FALSE(d.grey) << "tag " << d.tag;
    }
    got.push_back(d.tag - 1);
  }
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeliveryOrder,
                         ::testing::Values(OrderCase{"ipb", 1, true}, OrderCase{"ipb", 15, true},
                                           OrderCase{"hrd", 1, true}, OrderCase{"hrd", 15, true},
                                           OrderCase{"i422", 1, false}, OrderCase{"i422", 15, false},
                                           OrderCase{"avci100", 15, false}, OrderCase{"x264pyr", 1, true},
                                           OrderCase{"x264pyr", 15, true}, OrderCase{"avci200", 1, false},
                                           OrderCase{"avci300", 15, false}),
                         caseName);

namespace {


struct Md5Case {
  const char* stream;
  int greyValue;  // mid-grey of the stream's bit depth
};

class FrameMd5 : public ::testing::TestWithParam<Md5Case> {};

} // namespace

// idecdump -f equals ffmpeg's framemd5: its I pictures as decoded, each
// inter picture decoded or, where its prediction is not made here
// (temporal direct, or predicted from such a picture), mid-grey; P
// pictures after an I picture decode. Sizes, cropping, bit depth and plane
// layout of the delivered frames.
TEST_P(FrameMd5, EqualsFfmpegForMidGreyPictures)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const std::string g = std::to_string(GetParam().greyValue);
  // -flags unaligned: ffmpeg crops exactly, also on the left (by default it
  // keeps the left edge aligned and delivers a wider picture).
  const auto grey = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path +
                                                   "' -vf lutyuv=y=" + g + ":u=" + g + ":v=" + g + " -f framemd5 -"));
  ASSERT_FALSE(grey.empty());
  const auto decoded = framemd5Hashes(
      lumrixtest::run("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path + "' -f framemd5 -"));
  const std::string types = probeTypes(path);
  ASSERT_EQ(decoded.size(), grey.size());
  ASSERT_EQ(types.size(), grey.size());
  for (const char* workers : {"1", "15"}) {
    SCOPED_TRACE(workers);
    const auto got =
        framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t " + workers + " '" + path + "' 2>/dev/null"));
    ASSERT_EQ(got.size(), grey.size());
    size_t decodedP = 0, pictures = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      if (types[k] == 'I') {
        EXPECT_EQ(got[k], decoded[k]) << "picture " << k;
        continue;
      }
      EXPECT_TRUE(got[k] == decoded[k] || got[k] == grey[k]) << "picture " << k << " (" << types[k] << ")";
      if (types[k] == 'P') {
        ++pictures;
        decodedP += got[k] == decoded[k];
      }
    }
    if (pictures) {
      EXPECT_GE(decodedP, 1u);
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameMd5,
                         ::testing::Values(Md5Case{"ipb", 128}, Md5Case{"hrd", 128}, Md5Case{"crop", 128},
                                           Md5Case{"avci50", 512}, Md5Case{"cbipb422", 512},
                                           Md5Case{"cbipbslices", 128}, Md5Case{"cbipbslow", 128}));

namespace {

struct InterCase {
  const char* stream;
};

class InterPictureMd5 : public ::testing::TestWithParam<InterCase> {};

std::string interName(const ::testing::TestParamInfo<InterCase>& i) { return i.param.stream; }

} // namespace

// Streams of I and P pictures, and of B pictures with spatial direct
// prediction: every frame idecdump delivers, at one and at fifteen
// workers, equals ffmpeg's framemd5 (skipped and direct macroblocks, every
// partition and sub-partition, several references, explicit and implicit
// weights, 4:2:2 and 10 bits, slices, vectors past the picture's edges,
// the deblocking of inter edges).
TEST_P(InterPictureMd5, EveryFrameEqualsFfmpegs)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const std::string types = probeTypes(path);
  ASSERT_NE(types.find('P'), std::string::npos);
  const auto want = framemd5Hashes(
      lumrixtest::run("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path + "' -f framemd5 -"));
  ASSERT_EQ(want.size(), types.size());
  for (const char* workers : {"1", "15"}) {
    SCOPED_TRACE(workers);
    const auto got =
        framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t " + workers + " '" + path + "' 2>/dev/null"));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "picture " << k << " (" << types[k] << ")";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, InterPictureMd5,
                         ::testing::Values(InterCase{"pref1"}, InterCase{"pref4all"}, InterCase{"pweight"},
                                           InterCase{"p422"}, InterCase{"p10"}, InterCase{"pslices720"},
                                           InterCase{"podd"}, InterCase{"bspatial"}, InterCase{"bimplicit"},
                                           InterCase{"b422all"}),
                         interName);
