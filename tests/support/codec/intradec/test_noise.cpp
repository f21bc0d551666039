// CAVLC intra streams damaged by ffmpeg's noise filter: the pictures whose
// bytes it changed may fail (each an error with its tag) or decode to
// anything, never a crash; every other picture equals ffmpeg's decode of
// the intact stream. And an I_PCM slice written between x264's slices of
// a picture: deblocked across and listed as ffmpeg does.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "idec_decode.h"
#include "pcm_generator.h"

using namespace idectest;

namespace {

// Feeds the units as given (tag = index + 1), then drains.
DecodeRun decodeUnits(const std::vector<Bytes>& units, uint8_t workers)
{
  DecodeRun run;
  Bytes all;
  for (const Bytes& u : units) all.insert(all.end(), u.begin(), u.end());
  IdecDecodeCall probe{};
  probe.data = all.data();
  probe.size = (uint32_t)all.size();
  if (idecGetStreamInfo(&probe, &run.info) != 0) {
    run.openResult = IDEC_ERR_NO_SPS;
    return run;
  }
  run.info.threadCount = workers;
  run.info.timeoutMs = 20000;
  IdecHandle h = nullptr;
  run.openResult = idecOpenDecoder(&run.info, &h);
  if (run.openResult != 0) return run;
  run.frameBytes = frameSize(run.info);
  Bytes frame(run.frameBytes);
  auto take = [&](uint32_t st, const IdecOutput& o) {
    if (st & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR))
      run.out.push_back({o.tag, st, (st & IDEC_STATUS_ERROR) ? idecGetDecErrCode(h) : 0u, false,
                         (st & IDEC_STATUS_FRAME) ? frame : Bytes()});
  };
  for (size_t i = 0; i <= units.size(); ++i) {
    IdecDecodeCall c{};
    c.decoder = h;
    if (i < units.size()) {
      c.data = units[i].data();
      c.size = (uint32_t)units[i].size();
      c.tag = i + 1;
    } else {
      c.mode = IDEC_MODE_DRAIN;
    }
    for (int guard = 0; guard < 10000; ++guard) {
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      take(st, o);
      if (st & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT)) {
        run.ended = (st & IDEC_STATUS_END) != 0;
        break;
      }
      if ((st & IDEC_STATUS_INPUT_USED) && c.mode != IDEC_MODE_DRAIN) break;
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  return run;
}

struct NoiseCase {
  const char* name;
  const char* x264;     // pixel format and x264 parameters of the source
  const char* amount;   // the noise filter's amount: one byte in that many changed
};

class NoisyStream : public ::testing::TestWithParam<NoiseCase> {};

} // namespace

TEST_P(NoisyStream, OnlyChangedPicturesDifferFromFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const NoiseCase& nc = GetParam();
  const std::string intactPath = workDir() + "/noise-" + nc.name + ".h264";
  const std::string noisyPath = workDir() + "/noise-" + nc.name + "-noisy.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 16 "
                    "-c:v libx264 -preset medium " + std::string(nc.x264) + " -y '" + intactPath + "' >/dev/null 2>&1")
                       .c_str()),
            0);
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -i '" + intactPath + "' -c copy -bsf:v noise=amount=" +
                    nc.amount + " -f h264 -y '" + noisyPath + "' >/dev/null 2>&1")
                       .c_str()),
            0);
  const Bytes intact = bytesOf(intactPath), noisy = bytesOf(noisyPath);
  // The filter changes bytes in place: the intact stream's access units
  // cut the noisy one at the same offsets.
  ASSERT_EQ(noisy.size(), intact.size());
  ASSERT_FALSE(noisy == intact);
  const auto intactUnits = accessUnits(intact);
  ASSERT_EQ(intactUnits.size(), 16u);
  std::vector<Bytes> units;
  std::vector<bool> changed;
  size_t at = 0;
  for (const Bytes& u : intactUnits) {
    units.emplace_back(noisy.begin() + (long)at, noisy.begin() + (long)(at + u.size()));
    changed.push_back(units.back() != u);
    at += u.size();
  }
  size_t changedCount = 0;
  for (bool c : changed) changedCount += c;
  ASSERT_GT(changedCount, 0u);
  ASSERT_LT(changedCount, units.size()) << "no picture left intact: a smaller amount is needed";
  const Bytes want = ffmpegFrames(intactPath);
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeUnits(units, workers);
    ASSERT_EQ(run.openResult, 0u) << "the first picture's parameter sets were hit";
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(want.size(), 16 * run.frameBytes);
    // Each unit once, in order: a frame or an error with its tag.
    std::vector<uint64_t> tags;
    size_t errors = 0;
    for (const Delivery& d : run.out) {
      tags.push_back(d.tag);
      ASSERT_GE(d.tag, 1u);
      ASSERT_LE(d.tag, 16u);
      const size_t k = d.tag - 1;
      if (d.status & IDEC_STATUS_ERROR) {
        ++errors;
        EXPECT_TRUE(changed[k]) << "intact picture " << k << " reported error " << d.error;
        EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
        continue;
      }
      if (changed[k]) continue;
      EXPECT_TRUE(d.frame == Bytes(want.begin() + (long)(k * run.frameBytes),
                                   want.begin() + (long)((k + 1) * run.frameBytes)))
          << "intact picture " << k << " differs from ffmpeg's";
    }
    // Units whose parameter sets were hit may give nothing; every intact one gives its picture.
    for (size_t k = 0; k < units.size(); ++k) {
      if (!changed[k]) {
        EXPECT_NE(std::find(tags.begin(), tags.end(), k + 1), tags.end()) << "picture " << k;
      }
    }
    EXPECT_GT(errors, 0u) << "no damaged picture reported";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoisyStream,
    ::testing::Values(NoiseCase{"i420", "-x264-params keyint=1:cabac=0", "4000"},
                      NoiseCase{"i420slices", "-x264-params keyint=1:cabac=0:slices=4", "3000"},
                      NoiseCase{"i422p10", "-pix_fmt yuv422p10le -x264-params keyint=1:cabac=0", "6000"},
                      NoiseCase{"i444mbaff", "-pix_fmt yuv444p -x264-params keyint=1:cabac=0:interlaced=1", "6000"}),
    [](const ::testing::TestParamInfo<NoiseCase>& i) { return std::string(i.param.name); });

namespace {

// Smooth I_PCM samples: the edges to x264's slices get filtered.
uint8_t smooth(uint32_t picture, int plane, uint32_t x, uint32_t y)
{
  return (uint8_t)(90 + ((x + 2 * y) >> 3) + picture * 7 + (uint32_t)plane * 25);
}

} // namespace

// Slice 2 of each picture's four I_PCM macroblocks, the others x264's:
// every frame equals ffmpeg's (at one and fifteen workers, and idecdump's
// framemd5 lines), and idecdump -m lists the I_PCM macroblocks as ffmpeg.
TEST(PcmSlice, BetweenX264SlicesEqualsFfmpeg)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string src = workDir() + "/pcmslice-source.h264", path = workDir() + "/pcmslice.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 "
                    "-c:v libx264 -preset medium -x264-params keyint=1:cabac=0:slices=4:qp=44 -y '" + src +
                    "' >/dev/null 2>&1")
                       .c_str()),
            0);
  std::string why;
  const Bytes s = rewriteSlices(
      bytesOf(src), [](BitWriter& w, uint32_t picture, uint32_t mb, uint32_t widthMbs) {
        writePcmMacroblock(w, smooth, picture, mb, widthMbs);
      },
      &why, [](uint32_t, uint32_t slice) { return slice == 2; });
  ASSERT_FALSE(s.empty()) << why;
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -err_detect explode -i '" + path + "' -f null - 2>&1"), "");
  const Bytes want = ffmpegFrames(path);
  // The written samples are filtered at the slice edges: the frames are not the source's.
  ASSERT_FALSE(want == ffmpegFrames(src));
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(s, workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    ASSERT_EQ(run.out.size() * run.frameBytes, want.size());
    for (size_t k = 0; k < run.out.size(); ++k) {
      EXPECT_EQ(run.out[k].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_FRAME);
      EXPECT_TRUE(run.out[k].frame == Bytes(want.begin() + (long)(k * run.frameBytes),
                                            want.begin() + (long)((k + 1) * run.frameBytes)))
          << "frame " << k << " differs from ffmpeg's";
    }
  }
#ifdef IDECDUMP
  const auto md5 = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -i '" + path +
                                                  "' -f framemd5 -"));
  for (const char* workers : {"1", "15"})
    EXPECT_EQ(framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t " + workers + " '" + path +
                                             "' 2>/dev/null")),
              md5)
        << workers;
  expectMacroblocksAsFfmpegs(path, 3);
  const auto blocks = macroblockBlocks(lumrixtest::run(std::string("'") + IDECDUMP + "' -m '" + path + "'"));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_NE(blocks[0].find('P'), std::string::npos) << "no I_PCM macroblock listed";
#endif
}

// A CABAC P or B picture cut short is an error with its tag; so are the
// inter pictures predicted from it. The others come out as from the whole stream
// without errors.
TEST(CabacInterDamage, ACutPictureIsAnErrorTheOthersAsBefore)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("ipb");
  ASSERT_FALSE(path.empty());
  const Bytes all = bytesOf(path);
  std::vector<Bytes> units = accessUnits(all);
  ASSERT_GE(units.size(), 6u);
  const DecodeRun whole = decodeUnits(units, 4);
  ASSERT_EQ(whole.openResult, 0u);
  for (const Delivery& d : whole.out) EXPECT_EQ(d.error, 0u) << "tag " << d.tag;
  // Units 2 and 4 are a P and a B picture (bframes=3, decoding order I P B B B).
  for (size_t k : {1u, 3u}) units[k].resize(units[k].size() * 2 / 3);
  const DecodeRun cut = decodeUnits(units, 4);
  ASSERT_EQ(cut.openResult, 0u);
  // Decoding order: the inter pictures after the cut one up to the next I
  // picture may predict from it.
  std::vector<char> types(units.size(), '?');
  {
    const std::string display = probeTypes(path);
    const auto order = probeOrder(path);
    ASSERT_EQ(display.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k] < types.size()) types[order[k]] = display[k];
  }
  size_t errors = 0;
  for (const Delivery& d : cut.out) {
    if (d.tag == 2 || d.tag == 4) {
      errors += d.error == IDEC_ERR_DECODE;
      continue;
    }
    if (d.error) {
      bool predicted = d.tag > 2 && d.tag - 1 < types.size() && types[d.tag - 1] != 'I';
      for (uint64_t k = 2; k + 1 < d.tag && predicted; ++k) predicted = types[k] != 'I';
      EXPECT_TRUE(predicted) << "tag " << d.tag;
      EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE) << "tag " << d.tag;
      continue;
    }
    const auto same = std::find_if(whole.out.begin(), whole.out.end(), [&](const Delivery& w) { return w.tag == d.tag; });
    ASSERT_NE(same, whole.out.end());
    EXPECT_TRUE(same->frame == d.frame) << "tag " << d.tag;
  }
  EXPECT_EQ(errors, 2u);
}

// A reference picture dropped from the stream: frame_num jumps. The
// pictures after it up to the next IDR picture are errors (their
// references are missing or stand where others should); every picture
// before it and from the IDR picture on is as from the whole stream.
TEST(InterDamage, ADroppedReferenceIsAnErrorUpToTheNextIdr)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("pgop6");
  ASSERT_FALSE(path.empty());
  const std::vector<Bytes> units = accessUnits(bytesOf(path));
  ASSERT_EQ(units.size(), 12u);
  const DecodeRun whole = decodeUnits(units, 4);
  ASSERT_EQ(whole.openResult, 0u);
  for (const Delivery& d : whole.out) EXPECT_EQ(d.error, 0u) << "tag " << d.tag;
  std::vector<Bytes> dropped = units;
  dropped.erase(dropped.begin() + 2);  // the second P picture
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun cut = decodeUnits(dropped, workers);
    ASSERT_EQ(cut.openResult, 0u);
    size_t errors = 0, exact = 0;
    for (const Delivery& d : cut.out) {
      // Tags count the units fed: tag t is unit t of the whole stream up to the dropped one, t + 1 after it.
      const uint64_t unit = d.tag <= 2 ? d.tag - 1 : d.tag;
      if (unit >= 3 && unit < 6) {
        errors += d.error == IDEC_ERR_DECODE;
        continue;
      }
      EXPECT_EQ(d.error, 0u) << "unit " << unit;
      const auto same =
          std::find_if(whole.out.begin(), whole.out.end(), [&](const Delivery& w) { return w.tag == unit + 1; });
      ASSERT_NE(same, whole.out.end());
      EXPECT_TRUE(same->frame == d.frame) << "unit " << unit;
      ++exact;
    }
    EXPECT_EQ(errors, 3u);
    EXPECT_EQ(exact, 8u);
  }
}

// A picture cut short fails part way down, while the pictures predicting
// from it may already be running and waiting for its lower rows: they end
// (as errors, up to the next IDR picture) at every worker count, and the
// pictures outside its reach are as from the whole stream.
TEST(InterDamage, PicturesWaitingOnAFailedReferenceEnd)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("pgop6");
  ASSERT_FALSE(path.empty());
  const std::vector<Bytes> units = accessUnits(bytesOf(path));
  ASSERT_EQ(units.size(), 12u);
  const DecodeRun whole = decodeUnits(units, 4);
  ASSERT_EQ(whole.openResult, 0u);
  ASSERT_EQ(whole.out.size(), 12u);
  struct Cut {
    size_t unit;
    int keptPercent;
  };
  // The IDR picture cut in its upper half, a P picture in its lower half.
  for (const Cut cut : {Cut{0, 35}, Cut{2, 70}, Cut{7, 50}}) {
    std::vector<Bytes> damaged = units;
    damaged[cut.unit].resize(damaged[cut.unit].size() * (size_t)cut.keptPercent / 100);
    const size_t idr = cut.unit < 6 ? 6 : 12;
    for (uint8_t workers : {1, 4, 15}) {
      SCOPED_TRACE("unit " + std::to_string(cut.unit) + ", workers " + std::to_string(workers));
      const DecodeRun run = decodeUnits(damaged, workers);
      ASSERT_EQ(run.openResult, 0u);
      EXPECT_EQ(run.out.size(), 12u);
      for (const Delivery& d : run.out) {
        const uint64_t unit = d.tag - 1;
        if (unit >= cut.unit && unit < idr) {
          EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE) << "unit " << unit;
          continue;
        }
        EXPECT_EQ(d.error, 0u) << "unit " << unit;
        const auto same = std::find_if(whole.out.begin(), whole.out.end(), [&](const Delivery& w) { return w.tag == d.tag; });
        ASSERT_NE(same, whole.out.end());
        EXPECT_TRUE(same->frame == d.frame) << "unit " << unit;
      }
    }
  }
}
