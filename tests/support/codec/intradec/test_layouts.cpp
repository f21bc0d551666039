// The output layouts through the idec calls: "v210" and "yv12" against
// ffmpeg's own conversion of the same decode, "uyvy" within 1 of ffmpeg's
// uyvy422 and exact to its formula, the 4:4:4 layouts ("b64a", "y416",
// planar RGB) and the 3:4 upscaling step against their formulas applied to
// layout 0's samples, "p422" as layout 0's samples, and the combinations
// each layout refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "idec_decode.h"

using namespace idectest;

namespace {

// Layout 0's frames of a stream (16-bit samples above 8 bits).
struct Planar {
  IdecStreamInfo info{};
  std::vector<Bytes> frames;
  size_t w = 0, h = 0, cw = 0, ch = 0;
  bool wide = false;
  uint32_t at(size_t f, int plane, size_t x, size_t y) const
  {
    const size_t lumaN = w * h, chromaN = cw * ch;
    const size_t idx = plane == 0 ? y * w + x : lumaN + (size_t)(plane - 1) * chromaN + y * cw + x;
    const Bytes& b = frames[f];
    return wide ? (uint32_t)(b[2 * idx] | b[2 * idx + 1] << 8) : b[idx];
  }
};

Planar planarOf(const Bytes& stream, uint32_t flags = 0)
{
  const DecodeRun run = decodeAll(stream, 4, flags, nullptr, true);
  EXPECT_EQ(run.openResult, 0u);
  Planar p;
  p.info = run.info;
  for (const Delivery& d : run.out)
    if (d.status & IDEC_STATUS_FRAME) p.frames.push_back(d.frame);
  p.w = run.info.width;
  p.h = run.info.height;
  p.cw = run.info.chromaFormatIdc == 3 ? p.w : p.w / 2;
  p.ch = run.info.chromaFormatIdc == 1 ? p.h / 2 : p.h;
  p.wide = run.info.bitDepthLumaMinus8 != 0;
  return p;
}

std::vector<Bytes> framesOf(const DecodeRun& run)
{
  std::vector<Bytes> f;
  for (const Delivery& d : run.out) {
    EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " error " << d.error;
    if (d.status & IDEC_STATUS_FRAME) f.push_back(d.frame);
  }
  return f;
}

// ffmpeg's decode converted by it: each frame `bytes` long.
std::vector<Bytes> ffmpegConverted(const std::string& path, const std::string& args, size_t bytes)
{
  const std::string raw = lumrixtest::runBytes("ffmpeg -hide_banner -loglevel error -flags unaligned -i '" + path +
                                               "' " + args + " -f rawvideo - 2>/dev/null");
  std::vector<Bytes> out;
  for (size_t at = 0; bytes && at + bytes <= raw.size(); at += bytes)
    out.emplace_back(raw.begin() + (long)at, raw.begin() + (long)(at + bytes));
  return out;
}

// One v210 row unpacked: Y, Cb, Cr sample lists of `width` pixels.
struct V210Row {
  std::vector<uint32_t> y, cb, cr;
};
V210Row unpackV210(const uint8_t* row, size_t width)
{
  V210Row r;
  auto word = [&](size_t i) { return (uint32_t)(row[4 * i] | row[4 * i + 1] << 8 | row[4 * i + 2] << 16 | row[4 * i + 3] << 24); };
  for (size_t g = 0; 6 * g < width; ++g) {
    const uint32_t w0 = word(4 * g), w1 = word(4 * g + 1), w2 = word(4 * g + 2), w3 = word(4 * g + 3);
    auto f = [](uint32_t w, int k) { return w >> (10 * k) & 1023u; };
    const uint32_t ys[6] = {f(w0, 1), f(w1, 0), f(w1, 2), f(w2, 1), f(w3, 0), f(w3, 2)};
    const uint32_t cbs[3] = {f(w0, 0), f(w1, 1), f(w2, 2)}, crs[3] = {f(w0, 2), f(w2, 0), f(w3, 1)};
    for (int k = 0; k < 6 && 6 * g + k < width; ++k) r.y.push_back(ys[k]);
    for (int k = 0; k < 3 && 6 * g + 2 * k < width; ++k) {
      r.cb.push_back(cbs[k]);
      r.cr.push_back(crs[k]);
    }
  }
  return r;
}

size_t v210Pitch(size_t w) { return (w + 2 * ((w + 1) / 2) + 47) / 48 * 64; }

// Vertical chroma doubling of `rows` chroma rows into 2 * rows rows: in
// two passes (even output rows from the even chroma rows with weights
// (5, 3), (1, 7); odd from the odd with (7, 1), (3, 5)) for interlaced
// content, else one pass with (6, 2), (2, 6). Row 0 and the last row of a
// pass copy their chroma row; sums round up past the midpoint `mid`.
std::vector<std::vector<uint32_t>> doubled(const std::vector<std::vector<uint32_t>>& c, bool interlaced, uint32_t mid,
                                           uint32_t maxv)
{
  const size_t n = c.size();
  std::vector<std::vector<uint32_t>> out(2 * n);
  auto pass = [&](const std::vector<size_t>& src, const std::vector<size_t>& dst, uint32_t a0, uint32_t a1) {
    const size_t m = src.size();
    for (size_t k = 0; k < dst.size(); ++k) {
      if (k == 0 || (k - 1) / 2 + 1 >= m) {
        out[dst[k]] = c[src[k == 0 ? 0 : m - 1]];
        continue;
      }
      const size_t j = (k - 1) / 2;
      const uint32_t a = (k - 1) % 2 ? a1 : a0;
      std::vector<uint32_t> row(c[0].size());
      for (size_t x = 0; x < row.size(); ++x) {
        const uint32_t s = a * c[src[j]][x] + (8 - a) * c[src[j + 1]][x];
        row[x] = std::min<uint32_t>((s + (s > mid ? 4 : s < mid ? 3 : 0)) >> 3, maxv);
      }
      out[dst[k]] = row;
    }
  };
  std::vector<size_t> s0, s1, d0, d1, all, dall;
  for (size_t i = 0; i < n; ++i) (i % 2 ? s1 : s0).push_back(i), all.push_back(i);
  for (size_t i = 0; i < 2 * n; ++i) (i % 2 ? d1 : d0).push_back(i), dall.push_back(i);
  if (interlaced) {
    pass(s0, d0, 5, 1);
    pass(s1, d1, 7, 3);
  } else {
    pass(all, dall, 6, 2);
  }
  return out;
}

std::vector<uint32_t> rowOf(const Planar& p, size_t f, int plane, size_t y)
{
  std::vector<uint32_t> r(plane ? p.cw : p.w);
  for (size_t x = 0; x < r.size(); ++x) r[x] = p.at(f, plane, x, y);
  return r;
}

uint32_t clip10(uint32_t v) { return std::min<uint32_t>(std::max<uint32_t>(v, 4), 1019); }

} // namespace

// "v210" of 4:2:2 10-bit pictures is byte for byte ffmpeg's v210 encoding of
// its own decode: 1920 wide (5120-byte rows) and 1280 wide (3456-byte rows
// whose tail is zero).
TEST(IntradecLayouts, V210EqualsFfmpegsEncoder)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  for (const char* name : {"cb422p10hd", "avci100p720"}) {
    SCOPED_TRACE(name);
    const std::string path = stream(name);
    ASSERT_FALSE(path.empty());
    const DecodeRun run = decodeAll(bytesOf(path), 15, 0, nullptr, true, IDEC_LAYOUT_V210);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_EQ(run.frameBytes, v210Pitch(run.info.width) * run.info.height);
    EXPECT_EQ(v210Pitch(run.info.width), run.info.width == 1920 ? 5120u : 3456u);
    const auto got = framesOf(run);
    const auto want = ffmpegConverted(path, "-c:v v210", run.frameBytes);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == want[k]) << "frame " << k;
  }
}

// "yv12" is ffmpeg's planar 8-bit decode (4:2:0, or 4:2:2 for a 4:2:2
// stream) with the chroma planes in the order Cr, Cb.
TEST(IntradecLayouts, Yv12IsFfmpegsPlanesWithChromaSwapped)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Case {
    const char* stream;
    const char* pixFmt;
  };
  for (const Case& c : {Case{"cb420", "yuv420p"}, Case{"cb422", "yuv422p"}, Case{"crop", "yuv420p"}}) {
    SCOPED_TRACE(c.stream);
    const std::string path = stream(c.stream);
    ASSERT_FALSE(path.empty());
    const DecodeRun run = decodeAll(bytesOf(path), 4, 0, nullptr, true, IDEC_LAYOUT_YV12);
    ASSERT_EQ(run.openResult, 0u);
    const size_t luma = (size_t)run.info.width * run.info.height, chroma = (run.frameBytes - luma) / 2;
    auto want = ffmpegConverted(path, std::string("-pix_fmt ") + c.pixFmt, run.frameBytes);
    for (Bytes& f : want)
      std::swap_ranges(f.begin() + (long)luma, f.begin() + (long)(luma + chroma), f.begin() + (long)(luma + chroma));
    const auto got = framesOf(run);
    ASSERT_EQ(got.size(), want.size());
    // Inter pictures are not decoded here yet: only the intra ones compare.
    const auto intra = probeIntra(path);
    ASSERT_EQ(intra.size(), got.size());
    for (size_t k = 0; k < got.size(); ++k)
      if (intra[k]) {
        EXPECT_TRUE(got[k] == want[k]) << "frame " << k;
      }
  }
}

// "uyvy" of 10-bit 4:2:2: luma (Y + 2) >> 2 and chroma rounded toward its
// side of 512, exactly, and within 1 of ffmpeg's uyvy422.
TEST(IntradecLayouts, Uyvy422FormulaAndFfmpeg)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("cb422p10");
  ASSERT_FALSE(path.empty());
  const Planar p = planarOf(bytesOf(path));
  const DecodeRun run = decodeAll(bytesOf(path), 4, 0, nullptr, true, IDEC_LAYOUT_UYVY);
  ASSERT_EQ(run.openResult, 0u);
  const auto got = framesOf(run);
  ASSERT_EQ(got.size(), p.frames.size());
  const auto ff = ffmpegConverted(path, "-pix_fmt uyvy422", run.frameBytes);
  ASSERT_EQ(ff.size(), got.size());
  auto chroma = [](uint32_t c) { return std::min<uint32_t>((c + (c > 512 ? 2 : c < 512 ? 1 : 0)) >> 2, 255); };
  for (size_t f = 0; f < got.size(); ++f) {
    size_t wrong = 0, far = 0;
    for (size_t y = 0; y < p.h; ++y)
      for (size_t x = 0; x < p.w; x += 2) {
        const uint8_t* o = &got[f][(y * p.w + x) * 2];
        const uint32_t want[4] = {chroma(p.at(f, 1, x / 2, y)), std::min<uint32_t>((p.at(f, 0, x, y) + 2) >> 2, 255),
                                  chroma(p.at(f, 2, x / 2, y)),
                                  std::min<uint32_t>((p.at(f, 0, x + 1, y) + 2) >> 2, 255)};
        for (int k = 0; k < 4; ++k) {
          wrong += o[k] != want[k];
          far += std::abs((int)o[k] - (int)ff[f][(y * p.w + x) * 2 + k]) > 1;
        }
      }
    EXPECT_EQ(wrong, 0u) << "frame " << f;
    EXPECT_EQ(far, 0u) << "frame " << f;
  }
}

// "uyvy" of 8-bit 4:2:0: luma as ffmpeg decodes it, chroma doubled with the
// progressive weights (no source pack marks the content interlaced).
TEST(IntradecLayouts, Uyvy420DoublesChromaRows)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("cb420");
  ASSERT_FALSE(path.empty());
  const Planar p = planarOf(bytesOf(path));
  const DecodeRun run = decodeAll(bytesOf(path), 4, 0, nullptr, true, IDEC_LAYOUT_UYVY);
  ASSERT_EQ(run.openResult, 0u);
  const auto got = framesOf(run);
  ASSERT_EQ(got.size(), p.frames.size());
  const auto ff = ffmpegConverted(path, "-pix_fmt uyvy422", run.frameBytes);
  ASSERT_EQ(ff.size(), got.size());
  for (size_t f = 0; f < got.size(); ++f) {
    std::vector<std::vector<uint32_t>> cb, cr;
    for (size_t y = 0; y < p.ch; ++y) {
      cb.push_back(rowOf(p, f, 1, y));
      cr.push_back(rowOf(p, f, 2, y));
    }
    const auto cbFull = doubled(cb, false, 4096, 255), crFull = doubled(cr, false, 4096, 255);
    size_t wrongLuma = 0, wrongChroma = 0;
    for (size_t y = 0; y < p.h; ++y)
      for (size_t x = 0; x < p.w; x += 2) {
        const size_t at = (y * p.w + x) * 2;
        wrongLuma += got[f][at + 1] != ff[f][at + 1] || got[f][at + 3] != ff[f][at + 3];
        wrongChroma += got[f][at] != cbFull[y][x / 2] || got[f][at + 2] != crFull[y][x / 2];
      }
    EXPECT_EQ(wrongLuma, 0u) << "frame " << f;
    EXPECT_EQ(wrongChroma, 0u) << "frame " << f;
  }
}

// The 4:4:4 layouts from layout 0's samples taken as 12-bit values: "b64a"
// (A, R, G, B big-endian, rounded half up), "y416" (alpha, Y, Cb, Cr
// little-endian, shifted by 4) and layout 1 (R, G, B planes, rounded away
// from 2048's side), with the BT.709 matrix in 1/4096 steps.
TEST(IntradecLayouts, FourFourFourLayoutsFollowTheMatrix)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("ci444p10");
  ASSERT_FALSE(path.empty());
  const Planar p = planarOf(bytesOf(path));
  ASSERT_FALSE(p.frames.empty());
  auto rgb = [&](size_t f, size_t x, size_t y, int32_t out[3]) {
    const int32_t Y = (int32_t)p.at(f, 0, x, y) << 2, cb = ((int32_t)p.at(f, 1, x, y) << 2) - 2048,
                  cr = ((int32_t)p.at(f, 2, x, y) << 2) - 2048;
    out[0] = 4096 * Y + 6450 * cr;
    out[1] = 4096 * Y - 767 * cb - 1917 * cr;
    out[2] = 4096 * Y + 7600 * cb;
  };
  auto clip = [](int32_t v) { return (uint32_t)std::min(std::max(v, 0), 4095); };
  for (uint32_t layout : {(uint32_t)IDEC_LAYOUT_B64A, (uint32_t)IDEC_LAYOUT_Y416, (uint32_t)IDEC_LAYOUT_RGB_PLANAR}) {
    SCOPED_TRACE(layout);
    const DecodeRun run = decodeAll(bytesOf(path), 4, 0, nullptr, true, layout);
    ASSERT_EQ(run.openResult, 0u);
    const auto got = framesOf(run);
    ASSERT_EQ(got.size(), p.frames.size());
    for (size_t f = 0; f < got.size(); ++f) {
      size_t wrong = 0;
      const uint8_t* o = got[f].data();
      for (size_t y = 0; y < p.h; ++y)
        for (size_t x = 0; x < p.w; ++x) {
          int32_t s[3];
          rgb(f, x, y, s);
          uint32_t want[4], have[4];
          const size_t px = y * p.w + x;
          if (layout == IDEC_LAYOUT_B64A) {
            want[0] = 0xFFFF;
            for (int k = 0; k < 3; ++k) want[k + 1] = clip((s[k] + 2048) >> 12) << 4;
            for (int k = 0; k < 4; ++k) have[k] = (uint32_t)(o[8 * px + 2 * k] << 8 | o[8 * px + 2 * k + 1]);
          } else if (layout == IDEC_LAYOUT_Y416) {
            want[0] = 0xFFFF;
            for (int k = 0; k < 3; ++k) want[k + 1] = p.at(f, k, x, y) << 6;
            for (int k = 0; k < 4; ++k) have[k] = (uint32_t)(o[8 * px + 2 * k] | o[8 * px + 2 * k + 1] << 8);
          } else {
            want[0] = have[0] = 0;
            const size_t plane = p.w * p.h;
            for (int k = 0; k < 3; ++k) {
              want[k + 1] = clip((s[k] + (s[k] > 2048 ? 2048 : s[k] < 2048 ? 2047 : 0)) >> 12);
              const size_t at = 2 * (k * plane + px);
              have[k + 1] = (uint32_t)(o[at] | o[at + 1] << 8);
            }
          }
          for (int k = 0; k < 4; ++k) wrong += want[k] != have[k];
        }
      EXPECT_EQ(wrong, 0u) << "frame " << f;
    }
  }
}

// "p422": layout 0's 16-bit samples in the caller's planes, for 8-bit and
// 10-bit intra-only 4:2:2 streams whose units come whole.
TEST(IntradecLayouts, P422HoldsLayout0Samples)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("avci100p720");
  ASSERT_FALSE(path.empty());
  const Planar p = planarOf(bytesOf(path), IDEC_OPEN_COMPLETE_UNITS);
  const DecodeRun run = decodeAll(bytesOf(path), 4, IDEC_OPEN_COMPLETE_UNITS, nullptr, true, IDEC_LAYOUT_P422);
  ASSERT_EQ(run.openResult, 0u);
  const auto got = framesOf(run);
  ASSERT_EQ(got.size(), p.frames.size());
  for (size_t f = 0; f < got.size(); ++f) EXPECT_TRUE(got[f] == p.frames[f]) << "frame " << f;
}

// Combinations a layout does not take: result 3 (5 for "p422" of a stream
// that is not 4:2:2), whatever else the record says.
TEST(IntradecLayouts, RefusedCombinations)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  struct Case {
    const char* stream;
    uint32_t layout;
    uint32_t flags;
    uint32_t result;
  };
  const Case cases[] = {
      {"cb420", IDEC_LAYOUT_V210, 0, 3},      {"cb420p10", IDEC_LAYOUT_UYVY, 0, 3},
      {"cb422p10", IDEC_LAYOUT_Y416, 0, 3},   {"cb422p10", IDEC_LAYOUT_B64A, 0, 3},
      {"cb420", IDEC_LAYOUT_RGB_PLANAR, 0, 3}, {"cb422p10", IDEC_LAYOUT_YV12, 0, 3},
      {"avci100p720", IDEC_LAYOUT_P422, 0, 3}, {"ipb", IDEC_LAYOUT_P422, IDEC_OPEN_COMPLETE_UNITS, 3},
      {"avci50", IDEC_LAYOUT_P422, IDEC_OPEN_COMPLETE_UNITS, 5}, {"cb420", 0x12345678u, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream) + " " + std::to_string(c.layout));
    const std::string path = stream(c.stream);
    ASSERT_FALSE(path.empty());
    const DecodeRun run = decodeAll(bytesOf(path), 1, c.flags, nullptr, false, c.layout);
    EXPECT_EQ(run.openResult, c.result);
  }
}

namespace {

// A camera metadata SEI NAL unit whose source pack is (system, scan, 0).
Bytes cameraSei(uint8_t system, uint8_t scan)
{
  const uint8_t uuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                            0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};
  Bytes body(uuid, uuid + 16);
  for (char c : std::string("UMID")) body.push_back((uint8_t)c);
  auto unit = [&](uint8_t id, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t u[8] = {id, 0, a, b, 0, c, d, 0};
    body.insert(body.end(), u, u + 8);
  };
  unit(0x13, 0x12, 0x30, 0x20, 0x10);
  unit(0x14, 0, 0, 0, 0);
  unit(0x60, 0, system, scan, 0);
  for (int i = 0; i < 56; ++i) unit(0xFF, 0xFF, 0xFF, 0xFF, 0xFF);
  body.insert(body.end(), system == 255 && (scan & 0x90) == 0 ? 5 : 11, 0x55);
  Bytes rbsp = {5};
  size_t size = body.size();
  for (; size >= 255; size -= 255) rbsp.push_back(255);
  rbsp.push_back((uint8_t)size);
  rbsp.insert(rbsp.end(), body.begin(), body.end());
  rbsp.push_back(0x80);
  Bytes nal = {0, 0, 0, 1, 0x06};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// The stream with `sei` before the first slice of every access unit.
Bytes withSei(const Bytes& stream, const Bytes& sei)
{
  Bytes out;
  for (const Bytes& au : accessUnits(stream)) {
    size_t at = au.size();
    for (size_t i = 0; i + 3 < au.size(); ++i)
      if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && ((au[i + 3] & 0x1F) == 1 || (au[i + 3] & 0x1F) == 5)) {
        at = i > 0 && au[i - 1] == 0 ? i - 1 : i;
        break;
      }
    out.insert(out.end(), au.begin(), au.begin() + (long)at);
    out.insert(out.end(), sei.begin(), sei.end());
    out.insert(out.end(), au.begin() + (long)at, au.end());
  }
  return out;
}

const int16_t kTaps[4][16] = {
    {0, 4, -13, 32, -61, 99, -137, 165, 1870, 165, -137, 99, -61, 32, -13, 4},
    {-1, 3, -12, 35, -81, 161, -304, 705, 1710, -209, 40, 10, -20, 16, -8, 3},
    {1, -1, -2, 17, -58, 148, -357, 1276, 1276, -357, 148, -58, 17, -2, -1, 1},
    {3, -8, 16, -20, 10, 40, -209, 1710, 705, -304, 161, -81, 35, -12, 3, -1},
};

// Output x of a 3:4 widened row at source position 3x / 4.
std::vector<uint32_t> widened(const std::vector<uint32_t>& s, size_t out, bool chroma)
{
  std::vector<uint32_t> r(out);
  for (size_t x = 0; x < out; ++x) {
    int64_t sum = 0;
    for (int j = 0; j < 16; ++j) {
      const int64_t i = (int64_t)(3 * (x / 4) + x % 4) + j - 8;
      sum += kTaps[x % 4][j] * (int64_t)s[(size_t)std::min<int64_t>(std::max<int64_t>(i, 0), (int64_t)s.size() - 1)];
    }
    const int64_t mid = 512 * 2048;
    const int64_t v = chroma ? (sum + (sum > mid ? 1024 : sum < mid ? 1023 : 0)) >> 11 : (sum + 1024) >> 11;
    r[x] = (uint32_t)std::min<int64_t>(std::max<int64_t>(v, 0), 1023);
  }
  return r;
}

} // namespace

// AVC-Intra 50 (1440 x 1080 4:2:0) opened as "v210": pictures whose source
// pack asks for it are widened to 1920 by the 3:4 kernels and their chroma
// rows doubled with the interlaced weights; without the pack, or opened at
// the stream's own width, only the rows are doubled.
TEST(IntradecLayouts, V210Of420UpscalesAndDoubles)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string path = stream("avci50");
  ASSERT_FALSE(path.empty());
  const Bytes plain = bytesOf(path);
  const Planar p = planarOf(plain);
  ASSERT_EQ(p.w, 1440u);
  ASSERT_FALSE(p.frames.empty());
  struct Case {
    bool sei;
    uint16_t width;
    bool widen;
  };
  for (const Case& c : {Case{true, 1920, true}, Case{false, 1920, false}, Case{true, 1440, false}}) {
    SCOPED_TRACE(std::to_string(c.sei) + " " + std::to_string(c.width));
    const Bytes s = c.sei ? withSei(plain, cameraSei(255, 0)) : plain;
    const DecodeRun run = decodeAll(s, 4, 0, nullptr, true, IDEC_LAYOUT_V210,
                                    [&](IdecStreamInfo& i) { i.width = c.width; });
    ASSERT_EQ(run.openResult, 0u);
    const auto got = framesOf(run);
    ASSERT_EQ(got.size(), p.frames.size());
    const size_t pitch = v210Pitch(c.width), w = c.widen ? c.width : p.w;
    for (size_t f = 0; f < got.size(); ++f) {
      std::vector<std::vector<uint32_t>> luma, cb, cr;
      for (size_t y = 0; y < p.h; ++y) luma.push_back(c.widen ? widened(rowOf(p, f, 0, y), w, false) : rowOf(p, f, 0, y));
      for (size_t y = 0; y < p.ch; ++y) {
        cb.push_back(c.widen ? widened(rowOf(p, f, 1, y), w / 2, true) : rowOf(p, f, 1, y));
        cr.push_back(c.widen ? widened(rowOf(p, f, 2, y), w / 2, true) : rowOf(p, f, 2, y));
      }
      const auto cbFull = doubled(cb, true, 4096, 1023), crFull = doubled(cr, true, 4096, 1023);
      size_t wrong = 0, tail = 0;
      for (size_t y = 0; y < p.h; ++y) {
        const uint8_t* row = &got[f][y * pitch];
        const V210Row r = unpackV210(row, w);
        for (size_t x = 0; x < w; ++x) wrong += r.y[x] != clip10(luma[y][x]);
        for (size_t x = 0; x < w / 2; ++x) wrong += r.cb[x] != clip10(cbFull[y][x]) || r.cr[x] != clip10(crFull[y][x]);
        for (size_t b = (w + 5) / 6 * 16; b < pitch; ++b) tail += row[b] != 0;
      }
      EXPECT_EQ(wrong, 0u) << "frame " << f;
      EXPECT_EQ(tail, 0u) << "frame " << f;
    }
  }
}
