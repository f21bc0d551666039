// Field pictures (PAFF): streams made by the generator from x264 CAVLC
// intra fields, which ffmpeg decodes into the same frames as the fields
// woven; the decoder delivers each pair once as a frame, or with open flag
// 0x4 each field on its own at half the height.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <sstream>

#include "idec_decode.h"
#include "idec_paff.h"

using namespace idectest;

namespace {


class Paff : public ::testing::TestWithParam<const char*> {};

} // namespace

// The generator's own check: ffmpeg takes its stream as six frames of two
// field pictures each, without a complaint. (The pictures differ from the
// fields woven: field macroblocks read their coefficients in field scan.)
TEST_P(Paff, FfmpegDecodesSixFramesOfFieldPictures)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "x264");
  const FieldStream& f = fieldStream(GetParam());
  ASSERT_TRUE(f.why.empty()) << f.why;
  EXPECT_EQ(lumrixtest::run("ffmpeg -v error -err_detect explode -i '" + f.paff + "' -f null - 2>&1"), "");
  const auto frames = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -i '" + f.paff + "' -f framemd5 -"));
  EXPECT_EQ(frames.size(), 6u);
  auto probe = probeStream(f.paff);
  EXPECT_EQ(probe["height"], "192");
  EXPECT_NE(probe["field_order"], "progressive");
  const std::string interlaced = lumrixtest::run("ffprobe -v error -show_entries frame=interlaced_frame -of csv=p=0 '" +
                                                 f.paff + "'");
  EXPECT_EQ(interlaced, "1\n1\n1\n1\n1\n1");
}

// Each pair once, as a frame of the full height, with the first field's
// tag and ffmpeg's samples.
TEST_P(Paff, PairsDeliveredOnceAsFrames)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "x264");
  const FieldStream& f = fieldStream(GetParam());
  ASSERT_TRUE(f.why.empty()) << f.why;
  const Bytes ffmpeg = ffmpegFrames(f.paff);
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(bytesOf(f.paff), workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_EQ(run.info.frameMbsOnlyFlag, 0);
    EXPECT_EQ(run.info.height, 192);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(ffmpeg.size(), 6 * run.frameBytes);
    std::vector<uint64_t> tags, want;
    for (const Delivery& d : run.out) {
      EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " error " << d.error;
      const size_t k = tags.size();
      EXPECT_TRUE(k < 6 && d.frame == Bytes(ffmpeg.begin() + (long)(k * run.frameBytes),
                                            ffmpeg.begin() + (long)((k + 1) * run.frameBytes)))
          << "frame " << k << " differs from ffmpeg's";
      tags.push_back(d.tag);
    }
    for (uint64_t k = 0; k < 6; ++k) want.push_back(2 * k + 1);  // a unit per field, tags from 1
    EXPECT_EQ(tags, want);
  }
#ifdef IDECDUMP
  // The program's framemd5 lines, as ffmpeg's.
  const auto want = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -i '" + f.paff + "' -f framemd5 -"));
  const auto got = framemd5Hashes(lumrixtest::run(std::string("'") + IDECDUMP + "' -f '" + f.paff + "' 2>/dev/null"));
  EXPECT_EQ(got, want);
#endif
}

// Open flag 0x4: twelve deliveries, top field then bottom field of each
// frame, each of half the height with the rows of that field of ffmpeg's
// frame (the rest of the caller's buffer untouched).
TEST_P(Paff, SingleFieldsWithFlag4AtHalfHeight)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "x264");
  const FieldStream& f = fieldStream(GetParam());
  ASSERT_TRUE(f.why.empty()) << f.why;
  const Bytes data = bytesOf(f.paff);
  IdecDecodeCall probe{};
  probe.data = data.data();
  probe.size = (uint32_t)data.size();
  IdecStreamInfo info;
  ASSERT_EQ(idecGetStreamInfo(&probe, &info), 0u);
  info.threadCount = 4;
  info.openFlags = IDEC_OPEN_SINGLE_FIELDS;
  IdecHandle h = nullptr;
  ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
  const size_t whole = frameSize(info), half = whole / 2;
  const Bytes ffmpeg = ffmpegFrames(f.paff);
  ASSERT_EQ(ffmpeg.size(), 6 * whole);
  std::vector<uint8_t> frame(whole);
  std::vector<uint64_t> tags;
  auto take = [&](uint32_t st, const IdecOutput& o) {
    if (!(st & IDEC_STATUS_FRAME)) {
      EXPECT_FALSE(st & IDEC_STATUS_ERROR) << "error " << idecGetDecErrCode(h);
      return;
    }
    const size_t k = tags.size();
    tags.push_back(o.tag);
    const Bytes first(frame.begin(), frame.begin() + (long)half);
    EXPECT_TRUE(k < 12 && first == fieldRows(ffmpeg.data() + k / 2 * whole, info, (int)(k % 2)))
        << "field " << k << " differs from ffmpeg's";
    for (size_t i = half; i < whole; ++i)
      if (frame[i] != 0xEE) {
        ADD_FAILURE() << "field " << tags.size() << " wrote past half the frame at " << i;
        break;
      }
  };
  const auto units = accessUnits(data);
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
    for (int guard = 0; guard < 1000; ++guard) {
      std::fill(frame.begin(), frame.end(), 0xEE);
      IdecOutput o{frame.data(), nullptr, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      take(st, o);
      if (st & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT | IDEC_STATUS_ERROR)) break;
      // 0x0002 stays set while draining.
      if ((st & IDEC_STATUS_INPUT_USED) && c.mode != IDEC_MODE_DRAIN) break;
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
  }
  EXPECT_EQ(idecCloseDecoder(h), 0u);
  std::vector<uint64_t> want;
  for (uint64_t k = 0; k < 6; ++k) want.insert(want.end(), {2 * k + 1, 2 * k + 1});
  EXPECT_EQ(tags, want);
}

// idecdump -m lists each frame's macroblocks with the two fields' rows
// interleaved, as ffmpeg's -debug mb_type+qp does.
TEST_P(Paff, MacroblockLinesAsFfmpegs)
{
#ifndef IDECDUMP
  GTEST_SKIP() << "not applicable here: built without the tools";
#else
  LUMRIX_NEED_TOOLS("ffmpeg", "x264");
  const FieldStream& f = fieldStream(GetParam());
  ASSERT_TRUE(f.why.empty()) << f.why;
  expectMacroblocksAsFfmpegs(f.paff, 6);
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, Paff, ::testing::Values("420", "422"));

// A delivered pair stays held until its copy into the caller's frame is
// done: with the whole stream in one call the caller parses the next pair
// (an IDR picture: every other one unused) between bands of the copy, and
// the record freed took that picture, whose top rows then showed in the
// frame delivered. The window is narrow: many decodes at a few workers.
TEST(PaffDelivery, AFrameBeingCopiedNeverShowsTheNextPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "x264");
  const FieldStream& f = fieldStream("420");
  ASSERT_TRUE(f.why.empty()) << f.why;
  const Bytes ffmpeg = ffmpegFrames(f.paff);
  const Bytes s = bytesOf(f.paff);
  IdecDecodeCall probe{};
  probe.data = s.data();
  probe.size = (uint32_t)s.size();
  IdecStreamInfo info;
  ASSERT_EQ(idecGetStreamInfo(&probe, &info), 0u);
  Bytes frame(frameSize(info));
  ASSERT_EQ(ffmpeg.size(), 6 * frame.size());
  for (int round = 0; round < 200; ++round) {
    info.threadCount = (uint8_t)(round % 2 ? 4 : 2);
    IdecHandle h = nullptr;
    ASSERT_EQ(idecOpenDecoder(&info, &h), 0u);
    size_t k = 0;
    bool exact = true;
    for (uint8_t mode : {IDEC_MODE_NORMAL, IDEC_MODE_DRAIN}) {
      IdecDecodeCall c = probe;
      c.decoder = h;
      c.mode = mode;
      if (mode == IDEC_MODE_DRAIN) c.size = 0;
      for (int guard = 0; guard < 1000; ++guard) {
        IdecOutput o{frame.data(), nullptr, 0};
        const uint32_t st = idecDecodeStream(&c, &o);
        ASSERT_FALSE(st & IDEC_STATUS_ERROR) << "round " << round;
        if (st & IDEC_STATUS_FRAME) {
          ASSERT_LT(k, 6u);
          exact = exact && std::equal(frame.begin(), frame.end(), ffmpeg.begin() + (long)(k * frame.size()));
          EXPECT_TRUE(exact) << "round " << round << ": frame " << k << " differs from ffmpeg's";
          ++k;
        }
        if (st & (mode == IDEC_MODE_DRAIN ? IDEC_STATUS_END : IDEC_STATUS_INPUT_USED)) break;
        if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
      }
    }
    idecCloseDecoder(h);
    ASSERT_EQ(k, 6u) << "round " << round;
    ASSERT_TRUE(exact);
  }
}
