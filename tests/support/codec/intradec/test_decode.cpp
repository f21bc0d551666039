// Pictures delivered through the idec calls: each once, with its tag, in
// ffprobe's display order, at one and at fifteen workers.
#include <gtest/gtest.h>

#include <algorithm>

#include "idec_decode.h"
#include "idec_paff.h"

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
    EXPECT_FALSE(d.grey) << "tag " << d.tag;
    got.push_back(d.tag - 1);
  }
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Streams, DeliveryOrder,
                         ::testing::Values(OrderCase{"ipb", 1}, OrderCase{"ipb", 15},
                                           OrderCase{"hrd", 1}, OrderCase{"hrd", 15},
                                           OrderCase{"i422", 1}, OrderCase{"i422", 15},
                                           OrderCase{"avci100", 15}, OrderCase{"x264pyr", 1},
                                           OrderCase{"x264pyr", 15}, OrderCase{"avci200", 1},
                                           OrderCase{"avci300", 15}),
                         caseName);

// Open flag 0x8 answers each call as soon as its unit is parsed: the next
// unit is parsed while the pictures before it are still being reconstructed
// on every worker and delivered. The pictures still equal ffmpeg's decode,
// in its order, each with its tag.
TEST(DeliveryOrderWithInputUsed, EveryPictureEqualsFfmpegsWhileUnitsComeAheadOfTheWorkers)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  for (const char* name : {"avci100", "ipb", "x264pyr"}) {
    SCOPED_TRACE(name);
    const std::string path = stream(name);
    ASSERT_FALSE(path.empty());
    const Bytes want = ffmpegFrames(path);
    const auto order = probeOrder(path);
    ASSERT_FALSE(want.empty());
    const DecodeRun run = decodeAll(bytesOf(path), 15, IDEC_OPEN_REPORT_INPUT_USED, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
    std::vector<uint64_t> tags;
    for (size_t k = 0; k < run.out.size(); ++k) {
      EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME)
          << "frame " << k << " error " << run.out[k].error;
      const bool same = (k + 1) * run.frameBytes <= want.size() &&
                        std::equal(run.out[k].frame.begin(), run.out[k].frame.end(), want.begin() + (long)(k * run.frameBytes));
      EXPECT_TRUE(same && run.out[k].frame.size() == run.frameBytes) << "frame " << k << " differs from ffmpeg's";
      tags.push_back(run.out[k].tag - 1);
    }
    EXPECT_EQ(tags, order);
  }
}

// With open flag 0x8 a delivery whose call has used its unit up answers
// 0x1|0x2 together, so the caller's next call brings the next unit instead
// of an empty call only to hear the unit was used. A caller taking both
// bits from one answer feeds each unit once and loses no picture: every
// picture equals ffmpeg's, each tag once in display order.
TEST(DeliveryOrderWithInputUsed, ADeliveryAlsoAnswersInputUsedAndTheNextCallBringsTheNextUnit)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  struct Case {
    const char* stream;
    uint32_t flags;
    uint8_t workers;
  };
  size_t bothTotal = 0;
  for (const Case& c : {Case{"x264pyr", IDEC_OPEN_WHOLE_ACCESS_UNITS, 1}, Case{"x264pyr", IDEC_OPEN_WHOLE_ACCESS_UNITS, 15},
                        Case{"ipb", IDEC_OPEN_WHOLE_ACCESS_UNITS, 1}, Case{"ipb", IDEC_OPEN_WHOLE_ACCESS_UNITS, 15},
                        Case{"ipb", 0, 15}}) {
    SCOPED_TRACE(std::string(c.stream) + " flags " + std::to_string(c.flags) + " workers " + std::to_string(c.workers));
    const std::string path = stream(c.stream);
    ASSERT_FALSE(path.empty());
    const Bytes want = ffmpegFrames(path);
    const auto order = probeOrder(path);
    const DecodeRun run = decodeAll(bytesOf(path), c.workers, IDEC_OPEN_REPORT_INPUT_USED | c.flags, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
    const size_t units = accessUnits(bytesOf(path)).size();
    size_t fed = 0, both = 0;
    std::vector<uint64_t> tags;
    for (size_t k = 0; k < run.out.size(); ++k) {
      const Delivery& d = run.out[k];
      EXPECT_EQ(d.status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME) << "frame " << k;
      EXPECT_TRUE(d.frame.size() == run.frameBytes &&
                  std::equal(d.frame.begin(), d.frame.end(), want.begin() + (long)(k * run.frameBytes)))
          << "frame " << k << " differs from ffmpeg's";
      tags.push_back(d.tag - 1);
      if (d.call < units) {
        ++fed;
        if (d.status & IDEC_STATUS_INPUT_USED) ++both;
      }
    }
    EXPECT_EQ(tags, order);
    // Every call either used its unit up or delivered a picture.
    EXPECT_LE(run.feedCalls, units + fed - both);
    bothTotal += both;
  }
  // Whether a delivery comes before its unit is used up depends on the
  // workers' timing; over the table some answer both.
  EXPECT_GT(bothTotal, 0u);
}

namespace {

// A stream of the fixtures, or (kind after "paff-") field pictures of the
// generator, whose pairs are two units each.
struct WholeUnitsCase {
  const char* stream;
  uint32_t flags;
  uint8_t workers;
};

class WholeAccessUnits : public ::testing::TestWithParam<WholeUnitsCase> {};

std::string wholeName(const ::testing::TestParamInfo<WholeUnitsCase>& i)
{
  std::string n = i.param.stream;
  for (char& c : n)
    if (c == '-') c = '_';
  return n + (i.param.flags & IDEC_OPEN_REPORT_INPUT_USED ? "_used_" : "_") + std::to_string(i.param.workers);
}

} // namespace

// Open flag 0x10 (a whole access unit per call) sends each picture to the
// workers once its own call has parsed it. The pictures equal ffmpeg's
// decode, in its order with their tags: multi-slice pictures side by side,
// B pyramids, and a first field kept open for its second field.
TEST_P(WholeAccessUnits, EveryPictureEqualsFfmpegsInItsOrder)
{
  const std::string name = GetParam().stream;
  const bool paff = name.rfind("paff-", 0) == 0;
  std::string path;
  if (paff) {
    LUMRIX_NEED_TOOLS("ffmpeg", "x264");
    const FieldStream& f = fieldStream(name.substr(5));
    ASSERT_TRUE(f.why.empty()) << f.why;
    path = f.paff;
  } else {
    LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
    path = stream(name);
  }
  ASSERT_FALSE(path.empty());
  const Bytes want = ffmpegFrames(path);
  ASSERT_FALSE(want.empty());
  std::vector<uint64_t> order;
  if (!paff) order = probeOrder(path);
  const DecodeRun run = decodeAll(bytesOf(path), GetParam().workers, GetParam().flags | IDEC_OPEN_WHOLE_ACCESS_UNITS,
                                  nullptr, true);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
  if (paff)
    for (uint64_t k = 0; k < run.out.size(); ++k) order.push_back(2 * k);  // each pair's first field
  std::vector<uint64_t> tags;
  for (size_t k = 0; k < run.out.size(); ++k) {
    EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME)
        << "frame " << k << " error " << run.out[k].error;
    EXPECT_TRUE(run.out[k].frame.size() == run.frameBytes &&
                std::equal(run.out[k].frame.begin(), run.out[k].frame.end(), want.begin() + (long)(k * run.frameBytes)))
        << "frame " << k << " differs from ffmpeg's";
    tags.push_back(run.out[k].tag - 1);
  }
  EXPECT_EQ(tags, order);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WholeAccessUnits,
    ::testing::Values(WholeUnitsCase{"i422", 0, 1}, WholeUnitsCase{"i422", IDEC_OPEN_REPORT_INPUT_USED, 15},
                      WholeUnitsCase{"ipb", 0, 1}, WholeUnitsCase{"ipb", IDEC_OPEN_REPORT_INPUT_USED, 15},
                      WholeUnitsCase{"x264pyr", IDEC_OPEN_REPORT_INPUT_USED, 1},
                      WholeUnitsCase{"x264pyr", IDEC_OPEN_REPORT_INPUT_USED, 15},
                      WholeUnitsCase{"cbipbslices", 0, 15}, WholeUnitsCase{"cbipbslices", IDEC_OPEN_REPORT_INPUT_USED, 15},
                      WholeUnitsCase{"paff-420", 0, 1}, WholeUnitsCase{"paff-422", IDEC_OPEN_REPORT_INPUT_USED, 15}),
    wholeName);

// The latency the flag removes: without it a picture's last slice is open
// until the next call's start code, so a picture of an intra-only stream
// (no reordering delay) comes out one call after its unit; with it, from its
// own call. A first field
// alone is not a picture yet: a field pair still comes out of its second
// field's call.
TEST(WholeAccessUnitsLatency, EachIntraPictureComesOutOfItsOwnCall)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "x264");
  const FieldStream& f = fieldStream("422");
  ASSERT_TRUE(f.why.empty()) << f.why;
  const struct {
    std::string path;
    size_t unitsPerPicture;
  } streams[] = {{stream("i422"), 1}, {f.paff, 2}};
  for (const auto& s : streams) {
    SCOPED_TRACE(s.path);
    ASSERT_FALSE(s.path.empty());
    const Bytes data = bytesOf(s.path);
    const size_t units = accessUnits(data).size();
    for (uint32_t flags : {0u, (uint32_t)IDEC_OPEN_WHOLE_ACCESS_UNITS}) {
      SCOPED_TRACE(flags);
      const DecodeRun run = decodeAll(data, 4, flags);
      ASSERT_EQ(run.openResult, 0u);
      ASSERT_EQ(run.out.size() * s.unitsPerPicture, units);
      // Unit k ends picture k / unitsPerPicture; without the flag the next
      // unit's call (the drain after the last) delivers it.
      for (size_t k = 0; k < run.out.size(); ++k) {
        const size_t last = (k + 1) * s.unitsPerPicture - 1;
        EXPECT_EQ(run.out[k].tag, k * s.unitsPerPicture + 1);
        EXPECT_EQ(run.out[k].call, flags ? last : last + 1) << "picture " << k;
      }
    }
  }
}

namespace {


struct Md5Case {
  const char* stream;
};

class FrameMd5 : public ::testing::TestWithParam<Md5Case> {};

} // namespace

// idecdump -f equals ffmpeg's framemd5 for every picture, I, P and B, at
// one and at fifteen workers: sizes, cropping, bit depth and plane layout
// of the delivered frames.
TEST_P(FrameMd5, EqualsFfmpegs)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  // -flags unaligned: ffmpeg crops exactly, also on the left (by default it
  // keeps the left edge aligned and delivers a wider picture).
  const auto want = framemd5Hashes(
      lumrixtest::run("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path + "' -f framemd5 -"));
  ASSERT_FALSE(want.empty());
  const std::string types = probeTypes(path);
  ASSERT_EQ(types.size(), want.size());
  for (const char* workers : {"1", "15"}) {
    SCOPED_TRACE(workers);
    const auto got =
        framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t " + workers + " '" + path + "' 2>/dev/null"));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "picture " << k << " (" << types[k] << ")";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameMd5,
                         ::testing::Values(Md5Case{"ipb"}, Md5Case{"hrd"}, Md5Case{"crop"},
                                           Md5Case{"avci50"}, Md5Case{"cbipb422"},
                                           Md5Case{"cbipbslices"}, Md5Case{"cbipbslow"}, Md5Case{"cbipb420p10"}));

namespace {

struct InterCase {
  const char* stream;
};

class InterPictureMd5 : public ::testing::TestWithParam<InterCase> {};

std::string interName(const ::testing::TestParamInfo<InterCase>& i) { return i.param.stream; }

} // namespace

// Streams of I and P pictures, and of B pictures with spatial and
// temporal direct prediction: every frame idecdump delivers, at one and at fifteen
// workers, equals ffmpeg's framemd5 (skipped and direct macroblocks, every
// partition and sub-partition, several references, explicit and implicit
// weights, 4:2:2 and 10 bits, slices, vectors past the picture's edges,
// the deblocking of inter edges, pictures decoded over references still
// being decoded). Each lower kernel level forced runs at one worker: the
// slices then go through the portable builds of the CABAC decoding and the
// lower interpolation kernels.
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
  const struct {
    const char* env;
    const char* workers;
  } runs[] = {{"", "1"}, {"", "15"}, {"LUMRIX_INTRADEC_KERNELS=0 ", "1"}, {"LUMRIX_INTRADEC_KERNELS=1 ", "1"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.env) + r.workers);
    const auto got = framemd5Hashes(lumrixtest::run(std::string(r.env) + "'" + IDECDUMP + "' -f -t " + r.workers + " '" +
                                                    path + "' 2>/dev/null"));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << "picture " << k << " (" << types[k] << ")";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Streams, InterPictureMd5,
                         ::testing::Values(InterCase{"pref1"}, InterCase{"pref4all"}, InterCase{"pweight"},
                                           InterCase{"p422"}, InterCase{"p10"}, InterCase{"pslices720"},
                                           InterCase{"podd"}, InterCase{"plowqpoffsets"}, InterCase{"bspatial"}, InterCase{"bimplicit"},
                                           InterCase{"b422all"}, InterCase{"btemporal"}, InterCase{"bauto"},
                                           InterCase{"bdownward"}, InterCase{"pcut"}, InterCase{"prefresh"}),
                         interName);
