// Pictures whose slices name a parameter set that never came, and the
// delivery order of every kind of stream the header tests cover.
#include <gtest/gtest.h>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct Span {
  size_t header, end;  // the NAL header byte, one past the unit
  int type, refIdc;
};

std::vector<Span> unitsOf(const Bytes& s)
{
  std::vector<Span> out;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (!out.empty()) out.back().end = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      out.push_back({i + 3, s.size(), s[i + 3] & 0x1F, (s[i + 3] >> 5) & 3});
      i += 3;
    }
  return out;
}

// The slice's pic_parameter_set_id rewritten to `id` (emulation prevention
// taken out and put back around the change).
Bytes withPpsId(const Bytes& unit, uint32_t id)
{
  Bytes rbsp;
  for (size_t i = 1; i < unit.size(); ++i) {
    if (i >= 3 && unit[i] == 3 && unit[i - 1] == 0 && unit[i - 2] == 0 && rbsp.size() >= 2 &&
        rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0)
      continue;
    rbsp.push_back(unit[i]);
  }
  std::vector<int> bits;
  for (uint8_t b : rbsp)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  while (!bits.empty() && bits.back() == 0) bits.pop_back();  // up to the stop bit
  size_t at = 0;
  auto skipUe = [&] {
    size_t zeros = 0;
    while (bits[at] == 0) ++zeros, ++at;
    at += zeros + 1;
    return zeros;
  };
  skipUe();  // first_mb_in_slice
  skipUe();  // slice_type
  const size_t from = at;
  skipUe();  // pic_parameter_set_id
  std::vector<int> code;
  const uint32_t v = id + 1;
  int len = 0;
  while ((v >> len) > 1) ++len;
  code.insert(code.end(), (size_t)len, 0);
  for (int k = len; k >= 0; --k) code.push_back((v >> k) & 1);
  bits.erase(bits.begin() + (long)from, bits.begin() + (long)at);
  bits.insert(bits.begin() + (long)from, code.begin(), code.end());
  while (bits.size() % 8) bits.push_back(0);
  Bytes out{unit[0]};
  size_t zeros = 0;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (int k = 0; k < 8; ++k) b = (uint8_t)(b << 1 | bits[i + (size_t)k]);
    if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

Bytes replaced(const Bytes& s, const Span& n, const Bytes& unit)
{
  Bytes out(s.begin(), s.begin() + (long)n.header);
  out.insert(out.end(), unit.begin(), unit.end());
  out.insert(out.end(), s.begin() + (long)n.end, s.end());
  return out;
}

} // namespace

// The first picture parameter set of an intra stream left out: the first
// picture is one error with its tag (not a stream error without one), the
// others equal ffmpeg's decode. One worker and several alike.
TEST(IntradecLostSets, PictureBeforeItsFirstPpsIsOneErrorWithItsTag)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = workDir() + "/lostpps-intra.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 "
                    "-c:v libx264 -preset medium -x264-params keyint=1:cabac=0 -y '" + path + "' >/dev/null 2>&1")
                       .c_str()),
            0);
  const Bytes intact = bytesOf(path);
  const Bytes want = ffmpegFrames(path);
  Bytes s = intact;
  for (const Span& n : unitsOf(s))
    if (n.type == 8) {
      s.erase(s.begin() + (long)n.header - 3, s.begin() + (long)n.end);
      break;
    }
  for (uint8_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(s, workers, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.out.size(), 4u);
    EXPECT_EQ(run.out[0].status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR), (uint32_t)IDEC_STATUS_ERROR);
    EXPECT_EQ(run.out[0].error, (uint32_t)IDEC_ERR_DECODE);
    EXPECT_EQ(run.out[0].tag, 1u);
    const size_t frameBytes = run.frameBytes;
    ASSERT_EQ(want.size(), 4 * frameBytes);
    for (size_t k = 1; k < 4; ++k) {
      SCOPED_TRACE(k);
      EXPECT_TRUE(run.out[k].status & IDEC_STATUS_FRAME);
      EXPECT_EQ(run.out[k].tag, k + 1);
      EXPECT_TRUE(run.out[k].frame == Bytes(want.begin() + (long)(k * frameBytes), want.begin() + (long)((k + 1) * frameBytes)))
          << "picture " << k << " differs from ffmpeg's";
    }
  }
}

// A non-reference picture of an IPB stream whose slice names picture
// parameter set 5 (never sent): that picture is one error with its tag, in
// the order of the others; the picture before it is still delivered whole
// and every other picture comes once in ffprobe's order.
TEST(IntradecLostSets, SliceNamingAnAbsentPpsCancelsOnlyItsPicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream("ipb");
  ASSERT_FALSE(path.empty());
  const auto order = probeOrder(path);
  Bytes s = bytesOf(path);
  const auto units = unitsOf(s);
  // Decode index of each slice (one slice a picture here) and the victim.
  int index = -1, victim = -1;
  for (const Span& n : units) {
    if (n.type != 1 && n.type != 5) continue;
    ++index;
    if (victim < 0 && n.type == 1 && n.refIdc == 0 && index > 2) {
      victim = index;
      s = replaced(s, n, withPpsId(Bytes(s.begin() + (long)n.header, s.begin() + (long)n.end), 5));
    }
  }
  ASSERT_GT(victim, 0) << "no non-reference picture";
  const auto aus = accessUnits(s);
  // The tag of each picture: the access unit holding its slice.
  std::vector<uint64_t> tagOf;
  for (size_t a = 0; a < aus.size(); ++a)
    for (const Span& n : unitsOf(aus[a]))
      if (n.type == 1 || n.type == 5) tagOf.push_back(a + 1);
  ASSERT_EQ(tagOf.size(), order.size());
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(s, workers);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    std::vector<uint64_t> frames, errors;
    for (const Delivery& d : run.out) {
      if (d.status & IDEC_STATUS_ERROR) {
        errors.push_back(d.tag);
        EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
      } else {
        frames.push_back(d.tag);
      }
    }
    EXPECT_EQ(errors, std::vector<uint64_t>{tagOf[(size_t)victim]});
    std::vector<uint64_t> want;
    for (uint64_t i : order)
      if ((int)i != victim) want.push_back(tagOf[i]);
    EXPECT_EQ(frames, want);
  }
}

namespace {

struct OrderCase {
  const char* stream;
  bool allFrames;  // else P and B pictures without a handler (CAVLC, MBAFF) are errors 15
};

class DeliveryOrderOfEveryKind : public ::testing::TestWithParam<OrderCase> {};

} // namespace

// Every picture once with its tag in ffprobe's frame order, at one and at
// fifteen workers: the streams of the information and header tests that
// the plain order cases leave out.
TEST_P(DeliveryOrderOfEveryKind, EveryPictureOnceInFfprobesOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const auto want = probeOrder(path);
  ASSERT_FALSE(want.empty());
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(bytesOf(path), workers);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended) << "drain did not end on 0x0008";
    std::vector<uint64_t> got;
    for (const Delivery& d : run.out) {
      if (GetParam().allFrames) {
        EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " error " << d.error;
      } else if (d.status & IDEC_STATUS_ERROR) {
        EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE) << "tag " << d.tag;
      }
      got.push_back(d.tag - 1);
    }
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DeliveryOrderOfEveryKind,
                         ::testing::Values(OrderCase{"p1080", false}, OrderCase{"i1080", false}, OrderCase{"p720", false},
                                           OrderCase{"avci50", true}, OrderCase{"avci100i", true},
                                           OrderCase{"avci100p720", true}, OrderCase{"mbaff", false},
                                           OrderCase{"fake", false}, OrderCase{"cavlc", false},
                                           OrderCase{"small", true}, OrderCase{"crop", true},
                                           OrderCase{"meta1", false}, OrderCase{"meta2", false},
                                           OrderCase{"meta3", false}, OrderCase{"x264tff", false}),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.stream); });

// NAL units over the 4,687,500-byte cap in an intra stream: a slice that
// large fails its own picture (with its tag) and no other; an SEI that large
// is one error 15 of the stream. Every other picture equals ffmpeg's decode.
TEST(IntradecLostSets, UnitsOverTheCapFailAlone)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = workDir() + "/oversize-intra.h264";
  ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 "
                    "-c:v libx264 -preset medium -x264-params keyint=1:cabac=0 -y '" + path + "' >/dev/null 2>&1")
                       .c_str()),
            0);
  const Bytes intact = bytesOf(path);
  const Bytes want = ffmpegFrames(path);
  const Bytes filler(4700000, 0x11);  // no zero byte: no start code, no emulation prevention
  for (bool slice : {true, false}) {
    SCOPED_TRACE(slice ? "slice" : "SEI");
    Bytes s = intact;
    int pictures = 0;
    for (const Span& n : unitsOf(intact)) {
      if (n.type != 1 && n.type != 5) continue;
      if (++pictures != 2) continue;
      if (slice) {
        s.insert(s.begin() + (long)n.end, filler.begin(), filler.end());
      } else {
        // An unregistered user data message before the slice (type 5, 255-byte size steps).
        Bytes sei = {0, 0, 0, 1, 0x06, 5};
        uint32_t size = (uint32_t)filler.size();
        while (size >= 255) sei.push_back(255), size -= 255;
        sei.push_back((uint8_t)size);
        sei.insert(sei.end(), filler.begin(), filler.end());
        sei.push_back(0x80);
        s.insert(s.begin() + (long)n.header - 3, sei.begin(), sei.end());
      }
      break;
    }
    for (uint8_t workers : {1, 4}) {
      SCOPED_TRACE(workers);
      const DecodeRun run = decodeAll(s, workers, 0, nullptr, true);
      ASSERT_EQ(run.openResult, 0u);
      EXPECT_TRUE(run.ended);
      const size_t frameBytes = run.frameBytes;
      ASSERT_EQ(want.size(), 4 * frameBytes);
      size_t errors = 0, picture = 0;
      for (const Delivery& d : run.out) {
        if (d.status & IDEC_STATUS_ERROR) {
          ++errors;
          EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
          if (slice) {
            EXPECT_EQ(d.tag, 2u);
            ++picture;
          }
          continue;
        }
        ASSERT_LT(picture, 4u);
        EXPECT_EQ(d.tag, picture + 1);
        EXPECT_TRUE(d.frame == Bytes(want.begin() + (long)(picture * frameBytes),
                                     want.begin() + (long)((picture + 1) * frameBytes)))
            << "picture " << picture << " differs from ffmpeg's";
        ++picture;
      }
      EXPECT_EQ(errors, 1u);
      EXPECT_EQ(picture, 4u);
    }
  }
}

// A sequence set of another chroma format or bit depth (same size) in the
// middle: its pictures are errors 15, and the stream opened with decodes
// as ffmpeg's before and after them.
TEST(IntradecLostSets, SequenceSetOfAnotherFormatMidStream)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string base = stream("ci420fast");
  ASSERT_FALSE(base.empty());
  const Bytes whole = bytesOf(base);
  const Bytes want = ffmpegFrames(base);
  for (const char* otherName : {"ci422", "ci420p10", "ci444"}) {
    SCOPED_TRACE(otherName);
    const std::string other = stream(otherName);
    ASSERT_FALSE(other.empty());
    Bytes s = whole;
    const Bytes o = bytesOf(other);
    s.insert(s.end(), o.begin(), o.end());
    s.insert(s.end(), whole.begin(), whole.end());
    const DecodeRun run = decodeAll(s, 4, 0, nullptr, true);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    const size_t frameBytes = run.frameBytes;
    const size_t per = want.size() / frameBytes;
    ASSERT_EQ(per, 3u);
    size_t frames = 0, errors = 0;
    for (const Delivery& d : run.out) {
      if (d.status & IDEC_STATUS_ERROR) {
        ++errors;
        EXPECT_EQ(d.error, (uint32_t)IDEC_ERR_DECODE);
        continue;
      }
      ASSERT_LT(frames, 2 * per);
      const size_t k = frames % per;
      EXPECT_TRUE(d.frame == Bytes(want.begin() + (long)(k * frameBytes), want.begin() + (long)((k + 1) * frameBytes)))
          << "delivered picture " << frames;
      ++frames;
    }
    EXPECT_EQ(frames, 2 * per);
    EXPECT_GE(errors, 2u);  // each picture of the other stream
  }
}
