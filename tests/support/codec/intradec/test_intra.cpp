// CAVLC intra pictures: every frame through the idec calls and through
// idecdump -f equals ffmpeg's decode of the same stream, at one, four and
// fifteen workers; damaged pictures are reported and the others still
// equal ffmpeg's.
#include <gtest/gtest.h>

#include <random>

#include "idec_decode.h"

using namespace idectest;

namespace {


Bytes frameOf(const Bytes& all, size_t k, size_t size)
{
  if ((k + 1) * size > all.size()) return Bytes();
  return Bytes(all.begin() + (long)(k * size), all.begin() + (long)((k + 1) * size));
}

class IntraStreams : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(IntraStreams, EveryFrameEqualsFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty());
  const Bytes want = ffmpegFrames(path);
  ASSERT_FALSE(want.empty());
  for (uint8_t workers : {1, 4, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(bytesOf(path), workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
    for (size_t k = 0; k < run.out.size(); ++k) {
      EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME)
          << "frame " << k << " error " << run.out[k].error;
      EXPECT_TRUE(run.out[k].frame == frameOf(want, k, run.frameBytes)) << "frame " << k << " differs from ffmpeg's";
    }
  }
#ifdef IDECDUMP
  const auto md5 = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path +
                                            "' -f framemd5 -"));
  // The processor's kernels at one and fifteen workers, then each lower
  // kernel level forced (the switch never raises the level).
  for (const char* run : {"", "LUMRIX_INTRADEC_KERNELS=0 ", "LUMRIX_INTRADEC_KERNELS=1 "})
    for (const char* workers : {"1", "4", "15"}) {
      if (*run && std::string(workers) != "1") continue;
      SCOPED_TRACE(std::string(run) + workers);
      EXPECT_EQ(framemd5Hashes(lumrixtest::run(std::string(run) + "'" + IDECDUMP + "' -f -t " + workers + " '" + path +
                                               "' 2>/dev/null")),
                md5);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(X264, IntraStreams,
                         ::testing::Values("ci420", "ci420fast", "ci420nodb", "ci420slices", "ci420cqm",
                                           "ci420no8x8", "ci420constrained", "ci420offsets", "ci420fake", "ci420qp",
                                           "ci420odd", "ci422", "ci420p10", "ci422p10", "ci420mbaff", "ci422mbaff", "ci444", "ci444p10",
                                           "ci444mbaff", "i422",
                                           "avci100", "avci100i",
                                           "avci100p720", "avci200", "avci300"));

INSTANTIATE_TEST_SUITE_P(X264Cabac, IntraStreams,
                         ::testing::Values("cb420", "cb420nodb", "cb420slices", "cb420cqm", "cb420no8x8", "cb420qp48",
                                           "cb420qp1", "cb420odd", "cb420mbaff", "cb420mbaffmix", "cb422", "cb420p10", "cb422p10",
                                           "cb422mbaff", "cb422mbaffmix", "cb422p10hd", "cb422p10uhd", "avci50", "avci50i",
                                           "avci50p720"));

namespace {

// NAL units of a stream: offset of the header byte and end (the next start code).
struct NalSpan {
  size_t header, end;
  int type;
};

std::vector<NalSpan> nalSpans(const Bytes& s)
{
  std::vector<NalSpan> out;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (!out.empty()) out.back().end = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      out.push_back({i + 3, s.size(), s[i + 3] & 0x1F});
      i += 3;
    }
  return out;
}

std::vector<NalSpan> slicesOf(const Bytes& s)
{
  std::vector<NalSpan> v;
  for (const NalSpan& n : nalSpans(s))
    if (n.type == 1 || n.type == 5) v.push_back(n);
  return v;
}

struct Damage {
  const char* name;
  bool cut;    // cut the slice short, else overwrite bytes of its data
  int slices;  // per picture; the second one is damaged when there are more
  bool lost = false;  // the slice is left out whole (with cut: an error expected)
  bool cabac = false;
};

class DamagedSlices : public ::testing::TestWithParam<Damage> {};

} // namespace

// Pictures 2 and 4 of five damaged (cut, overwritten, or a slice of four
// lost: the picture is not covered): each is an error with its tag (or, for
// overwritten bytes that still parse, a frame), never a crash; pictures 1,
// 3 and 5 equal ffmpeg's decode of the intact stream. One worker and
// several (slices of a picture side by side) deliver the same.
TEST_P(DamagedSlices, OnlyTheDamagedPicturesFail)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = workDir() + "/damage-source.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 5 "
                    "-c:v libx264 -preset medium -x264-params keyint=1:cabac=" + std::string(GetParam().cabac ? "1" : "0") + ":slices=" +
                    std::to_string(GetParam().slices) + " -y '" + path + "' >/dev/null 2>&1")
                       .c_str()),
            0);
  const Bytes intact = bytesOf(path);
  const Bytes want = ffmpegFrames(path);
  Bytes s = intact;
  const auto slices = slicesOf(s);
  const int per = GetParam().slices;
  ASSERT_EQ(slices.size(), 5u * (size_t)per);
  std::mt19937 rng(92);
  for (int k : {3, 1}) {  // from the back: offsets stay valid
    const NalSpan& n = slices[(size_t)(k * per + (per > 1 ? 1 : 0))];
    const size_t len = n.end - n.header;
    ASSERT_GT(len, 64u);
    if (GetParam().lost) {
      s.erase(s.begin() + (long)(n.header - 3), s.begin() + (long)n.end);
    } else if (GetParam().cut) {
      s.erase(s.begin() + (long)(n.header + len / 2), s.begin() + (long)n.end);
    } else {
      // Bytes of 0x10 and up: no start code can appear.
      for (int i = 0; i < 24; ++i) s[n.header + 8 + rng() % (len - 8)] = (uint8_t)(0x10 + rng() % 0xF0);
    }
  }
  std::vector<Delivery> first;
  for (uint8_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(s, workers, 0, nullptr, true);
    if (first.empty()) {
      first = run.out;
    } else {
      ASSERT_EQ(run.out.size(), first.size());
      for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR),
                  first[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR)) << "picture " << k;
        EXPECT_EQ(run.out[k].error, first[k].error) << "picture " << k;
        EXPECT_TRUE(run.out[k].frame == first[k].frame) << "picture " << k << " differs from one worker's";
      }
    }
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.out.size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      const Delivery& d = run.out[k];
      EXPECT_EQ(d.tag, k + 1);
      if (k == 1 || k == 3) {
        if (GetParam().cut) {
          EXPECT_EQ(d.status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_ERROR) << "picture " << k;
          EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
        }
        continue;
      }
      EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "picture " << k << " error " << d.error;
      EXPECT_TRUE(d.frame == frameOf(want, k, run.frameBytes)) << "picture " << k << " differs from ffmpeg's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedSlices, ::testing::Values(Damage{"cut", true, 1}, Damage{"overwritten", false, 1},
                                           Damage{"cut_of_four", true, 4}, Damage{"overwritten_of_four", false, 4},
                                           Damage{"lost_of_four", true, 4, true}),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(CabacKinds, DamagedSlices,
                         ::testing::Values(Damage{"cut", true, 1, false, true}, Damage{"overwritten", false, 1, false, true},
                                           Damage{"cut_of_four", true, 4, false, true},
                                           Damage{"overwritten_of_four", false, 4, false, true},
                                           Damage{"lost_of_four", true, 4, true, true}),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

namespace {


class MacroblockDump : public ::testing::TestWithParam<const char*> {};

} // namespace

// idecdump -m prints each picture's macroblock kinds and QPs as ffmpeg's
// -debug mb_type+qp does.
TEST_P(MacroblockDump, EqualsFfmpegsDebugLines)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty());
  expectMacroblocksAsFfmpegs(path);
#endif
}

INSTANTIATE_TEST_SUITE_P(X264, MacroblockDump,
                         ::testing::Values("ci420", "ci420fast", "ci420nodb", "ci420slices", "ci420cqm", "ci420no8x8",
                                           "ci420constrained", "ci420offsets", "ci420fake", "ci420qp", "ci420odd",
                                           "ci422", "ci420p10", "ci422p10", "ci420mbaff", "ci422mbaff", "ci444",
                                           "ci444p10", "ci444mbaff", "i422", "avci100", "avci100i", "avci100p720",
                                           "avci200", "avci300"));

INSTANTIATE_TEST_SUITE_P(X264Cabac, MacroblockDump,
                         ::testing::Values("cb420", "cb420slices", "cb420qp1", "cb420mbaff", "cb422p10", "cb422mbaff",
                                           "avci50", "avci50i"));

class InterMacroblockDump : public ::testing::TestWithParam<const char*> {};

// CABAC P and B pictures parse to their ends with each macroblock's kind,
// partitioning and QP as ffmpeg reports them: a wrong context, mvd or
// ref_idx would lose the arithmetic decoder's place.
TEST_P(InterMacroblockDump, EqualsFfmpegsDebugLines)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam());
  ASSERT_FALSE(path.empty());
  expectInterMacroblocksAsFfmpegs(path);
#endif
}

INSTANTIATE_TEST_SUITE_P(X264Cabac, InterMacroblockDump,
                         ::testing::Values("ipb", "hrd", "crop", "small", "cbipb422", "cbipbslices", "cbipbslow",
                                           "cbipbnodct"));

// Open flag 0x80000000: the pictures skip the deblocking pass, as ffmpeg's
// -skip_loop_filter all decodes them.
TEST(IntraNoDeblock, Flag80000000EqualsFfmpegWithoutTheLoopFilter)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("ci420");
  ASSERT_FALSE(path.empty());
  const std::string raw = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -skip_loop_filter all -i '" + path +
                                               "' -f rawvideo - 2>/dev/null");
  const Bytes want(raw.begin(), raw.end()), deblocked = ffmpegFrames(path);
  ASSERT_FALSE(want.empty());
  ASSERT_FALSE(want == deblocked) << "the stream has nothing to deblock";
  const DecodeRun run = decodeAll(bytesOf(path), 4, IDEC_OPEN_NO_DEBLOCK, nullptr, true);
  ASSERT_EQ(run.openResult, 0u);
  ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
  for (size_t k = 0; k < run.out.size(); ++k)
    EXPECT_TRUE(run.out[k].frame == frameOf(want, k, run.frameBytes)) << "frame " << k;
}
