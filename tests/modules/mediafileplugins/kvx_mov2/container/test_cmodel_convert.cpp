// Colour-model conversion: frames that ffmpeg wrote into MOV and AVI files,
// read through the library and converted to every model they convert to,
// beside ffmpeg's own conversion of the same file to that pixel format; a
// table of exact pixels; cropping and scaling by the position maps.
#include "kvqt_movie_util.h"

#include "kvqt_codec.h"

#include <cmath>

using namespace kvqttest;

namespace {

// A frame in one colour model laid out as ffmpeg's rawvideo of the matching
// pixel format (planes one after another, rows without padding).
struct Frame {
  int32_t cm;
  int w, h;
  int span = 0, chroma = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> rows;

  Frame(int32_t model, int width, int height, uint8_t fill = 0xA5) : cm(model), w(width), h(height)
  {
    int hs = 1, vs = 1;
    lkvqt_cmodel_subsampling(cm, &hs, &vs);
    int s = lkvqt_cmodel_pixel_bytes(cm);
    if (lkvqt_cmodel_planar(cm)) {
      span = w * s;
      chroma = (w + hs - 1) / hs * s;
      size_t luma = (size_t)span * h, plane = (size_t)chroma * ((h + vs - 1) / vs);
      bytes.assign(luma + 2 * plane, fill);
      rows = {bytes.data(), bytes.data() + luma, bytes.data() + luma + plane};
    } else {
      span = cm == 13 ? (w + 1) / 2 * 4 : w * s;
      bytes.assign((size_t)span * h, fill);
      for (int y = 0; y < h; y++) rows.push_back(bytes.data() + (size_t)y * span);
    }
  }
  void Load(const std::vector<uint8_t>& data)
  {
    ASSERT_GE(data.size(), bytes.size());
    std::copy(data.begin(), data.begin() + (long)bytes.size(), bytes.begin());
  }
  // Component c of pixel (x, y): R, G, B, A or Y, U, V in the model's own
  // units.
  int At(int x, int y, int c) const
  {
    int hs = 1, vs = 1;
    lkvqt_cmodel_subsampling(cm, &hs, &vs);
    auto w16 = [](const uint8_t* p) { return p[0] | p[1] << 8; };
    if (lkvqt_cmodel_planar(cm)) {
      bool wide = cm >= 21;
      const uint8_t* p = c == 0 ? rows[0] + (size_t)y * span + (size_t)x * (wide ? 2 : 1)
                                : rows[c] + (size_t)(y / vs) * chroma + (size_t)(x / hs) * (wide ? 2 : 1);
      return wide ? w16(p) : *p;
    }
    const uint8_t* row = rows[y];
    switch (cm) {
      case 2:
      case 3: {
        int v = w16(row + 2 * x), hi = v >> 11, g = (v >> 5) & 63, lo = v & 31;
        return c == 1 ? g : (c == 0) == (cm == 2) ? hi : lo;
      }
      case 4:
      case 5: return row[x * (cm == 4 ? 3 : 4) + 2 - c];
      case 6:
      case 7:
      case 10: return row[x * lkvqt_cmodel_pixel_bytes(cm) + c];
      case 8:
      case 9: return w16(row + x * lkvqt_cmodel_pixel_bytes(cm) + 2 * c);
      case 13: {
        const uint8_t* g = row + 4 * (x / 2);
        return c == 0 ? g[(x & 1) ? 2 : 0] : g[c == 1 ? 1 : 3];
      }
    }
    return -1;
  }
};

// Pixel formats of ffmpeg for the models, and how many of the model's
// components a comparison reads.
struct Target {
  int32_t cm;
  const char* pix_fmt;
};
constexpr Target kTargets[] = {
    {2, "rgb565le"},   {3, "bgr565le"},       {4, "bgr24"},          {5, "bgr0"},           {6, "rgb24"},
    {7, "rgba"},       {8, "rgb48le"},        {9, "rgba64le"},       {13, "yuyv422"},       {14, "yuv420p"},
    {15, "yuv422p"},   {16, "yuv444p"},       {17, "yuv411p"},       {18, "yuvj420p"},      {19, "yuvj422p"},
    {20, "yuvj444p"},  {21, "yuv422p16le"},   {22, "yuv444p16le"},   {23, "yuv422p10le"},
};

// One 8-bit step of the model's component (565 fields count in their own
// steps), so tolerances are stated in 8-bit units.
double Step(int32_t cm, int c)
{
  if (cm == 2 || cm == 3) return c == 1 ? 1.0 / 4 : 1.0 / 8;
  if (cm == 8 || cm == 9 || cm == 21 || cm == 22) return 256;
  if (cm == 23 || cm == 24) return 4;
  return 1;
}

int Components(int32_t cm)
{
  if (cm == 7 || cm == 9 || cm == 10) return 4;
  return 3;
}

// Frame 0 of a file made by ffmpeg, read through the library.
std::vector<uint8_t> FirstFrame(const std::string& path)
{
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  if (!file) return {};
  std::vector<uint8_t> frame((size_t)std::max<int64_t>(kvquicktime_frame_size(file, 0, 0), 0));
  kvquicktime_set_video_position(file, 0, 0);
  int64_t got = kvquicktime_read_frame(file, frame.data(), 0);
  kvquicktime_close(file);
  if (got != (int64_t)frame.size()) return {};
  return frame;
}

// Sources: a picture of flat 8 by 8 blocks, written by ffmpeg in a raw
// layout the library reads as the given model.
struct Source {
  int32_t cm;
  const char* pix_fmt;
  const char* container;
};
constexpr Source kSources[] = {
    {13, "yuyv422", "mov"}, {14, "yuv420p", "avi"}, {15, "yuv422p", "avi"}, {17, "yuv411p", "avi"},
    {6, "rgb24", "mov"},    {7, "rgba", "mov"},     {4, "bgr24", "mov"},
};

// Converting each source to each target it converts to gives ffmpeg's
// pixels (libswscale, accurate rounding, BT.601) within the bounds below.
// The picture is flat blocks of 32 by 16 made by point sampling, and the
// comparison reads the inner 16 by 8 pixels of every block: there the
// chroma is flat, so swscale's chroma filters (averaging when it
// subsamples, interpolating when it upsamples) agree with the converter's
// sample-and-repeat; at block edges they differ by design.
// Bounds in 8-bit steps: luma 1 and chroma 2 (the converter's tables
// truncate their 16.16 sums where swscale rounds); RGB 2 (the same, plus
// swscale's own coefficient rounding); 565 fields 1 step of the field
// (both truncate to the field).
TEST(CmodelConvert, FfmpegFramesMatchSwscale)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  const int w = 256, h = 64;
  const std::string picture = "testsrc2=s=8x4:r=1,scale=256:64:flags=neighbor,scale=flags=neighbor,format=";
  for (const Source& src : kSources) {
    SCOPED_TRACE(src.pix_fmt);
    std::string path = dir.File(std::string("src.") + src.pix_fmt + "." + src.container);
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i " + picture + src.pix_fmt + " -frames:v 1 -c:v rawvideo '" +
          path + "'");
    std::vector<uint8_t> raw = FirstFrame(path);
    ASSERT_FALSE(raw.empty()) << path;
    Frame in(src.cm, w, h);
    in.Load(raw);
    // ffmpeg's conversions of the file to every target, in one run.
    std::vector<const Target*> targets;
    std::string refs;
    for (const Target& t : kTargets)
      if (t.cm != src.cm && lkvqt_cmodel_can_convert(src.cm, t.cm)) {
        targets.push_back(&t);
        refs += std::string(" -map 0:v -frames:v 1 -sws_flags accurate_rnd -f rawvideo -pix_fmt ") + t.pix_fmt + " '" +
                dir.File(std::string("ref.") + t.pix_fmt) + "'";
      }
    Shell("ffmpeg -nostdin -v error -y -i '" + path + "'" + refs);
    for (const Target* t : targets) {
      SCOPED_TRACE(std::string("to ") + t->pix_fmt);
      Frame out(t->cm, w, h);
      lkvqt_cmodel_convert(out.rows.data(), in.rows.data(), 0, 0, w, h, w, h, src.cm, t->cm, in.span, out.span,
                           in.chroma, out.chroma);
      Frame expected(t->cm, w, h);
      expected.Load(ReadAll(dir.File(std::string("ref.") + t->pix_fmt)));
      bool yuv_out = lkvqt_cmodel_is_yuv(t->cm);
      int comps = Components(t->cm), bad = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          if (x % 32 < 8 || x % 32 > 23 || y % 16 < 4 || y % 16 > 11) continue;
          for (int c = 0; c < comps; c++) {
            double bound = (yuv_out ? (c == 0 ? 1 : 2) : 2) * Step(t->cm, c);
            if (t->cm == 2 || t->cm == 3) bound = 1;
            int a = out.At(x, y, c), b = expected.At(x, y, c);
            if (std::abs(a - b) > bound && bad++ < 4)
              ADD_FAILURE() << "pixel " << x << "," << y << " component " << c << ": " << a << " vs ffmpeg " << b;
          }
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

// Exact pixels: one input pixel pair in a model, the output expected.
struct Golden {
  const char* what;
  int32_t in_cm, out_cm;
  std::vector<uint8_t> in;   // the first two pixels' bytes (planar: Y0 Y1 U V)
  std::vector<int> out;      // components of output pixels 0 and 1
};

std::vector<uint8_t> Le16(std::initializer_list<int> v)
{
  std::vector<uint8_t> b;
  for (int x : v) b.push_back((uint8_t)x), b.push_back((uint8_t)(x >> 8));
  return b;
}

// The 75% bars come out of RGB a half step below the rounded BT.601 values
// (161 for yellow's 162): the 16.16 sums are truncated, not rounded.
TEST(CmodelConvert, GoldenPixels)
{
  const Golden table[] = {
      {"YUY2 black and white to RGB", 13, 6, {16, 128, 235, 128}, {0, 0, 0, 255, 255, 255}},
      {"YUY2 white to 64-bit RGBA is full scale", 13, 9, {235, 128, 235, 128},
       {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}},
      {"YUY2 to 48-bit RGB black", 13, 8, {16, 128, 16, 128}, {0, 0, 0, 0, 0, 0}},
      {"4:2:2 video black to RGB", 15, 6, {16, 16, 128, 128}, {0, 0, 0, 0, 0, 0}},
      {"4:2:2 video white to RGB", 15, 6, {235, 235, 128, 128}, {255, 255, 255, 255, 255, 255}},
      {"4:2:2 75% yellow to RGB", 15, 6, {162, 162, 44, 142}, {192, 191, 0, 192, 191, 0}},
      {"4:2:2 75% cyan to RGB", 15, 6, {131, 131, 156, 44}, {0, 191, 190, 0, 191, 190}},
      {"4:2:2 75% blue to RGB", 15, 6, {35, 35, 212, 114}, {0, 0, 191, 0, 0, 191}},
      {"RGB white to video 4:4:4", 6, 16, {255, 255, 255, 255, 255, 255}, {235, 128, 128, 235, 128, 128}},
      {"RGB black to video 4:4:4", 6, 16, {0, 0, 0, 0, 0, 0}, {16, 128, 128, 16, 128, 128}},
      {"RGB white to full 4:4:4", 6, 20, {255, 255, 255, 255, 255, 255}, {255, 128, 128, 255, 128, 128}},
      {"RGB black to full 4:4:4", 6, 20, {0, 0, 0, 0, 0, 0}, {0, 128, 128, 0, 128, 128}},
      {"RGB 75% bars to video 4:4:4", 6, 16, {191, 191, 0, 0, 191, 191}, {161, 44, 141, 130, 156, 44}},
      {"RGB 75% green, magenta to video 4:4:4", 6, 16, {0, 191, 0, 191, 0, 191}, {112, 72, 57, 83, 183, 198}},
      {"RGB 75% red to video YUY2", 6, 13, {191, 0, 0, 191, 0, 0}, {65, 99, 211, 65, 99, 211}},
      {"full-range black to video 4:2:2", 19, 15, {0, 0, 128, 128}, {16, 128, 128, 16, 128, 128}},
      {"full-range white to video 4:2:2", 19, 15, {255, 255, 128, 128}, {235, 128, 128, 235, 128, 128}},
      {"video black and white to full 4:2:2", 15, 19, {16, 235, 128, 128}, {0, 128, 128, 255, 128, 128}},
      {"16-bit 4:2:2 to 8-bit rounds", 21, 15, Le16({0x10FF, 0x10BF, 0x8000, 0x8000}), {0x11, 128, 128, 0x10, 128, 128}},
      {"16-bit 4:2:2 top holds at 255", 21, 15, Le16({0xFFC0, 0xFFFF, 0xFFFF, 0xFFFF}), {255, 255, 255, 255, 255, 255}},
      {"10-bit black to 48-bit RGB", 23, 8, Le16({64, 64, 512, 512}), {0, 0, 0, 0, 0, 0}},
      {"10-bit white to 48-bit RGB", 23, 8, Le16({940, 940, 512, 512}), {65279, 65279, 65279, 65279, 65279, 65279}},
      {"10-bit white to RGB", 23, 6, Le16({940, 940, 512, 512}), {254, 254, 254, 254, 254, 254}},
      {"10-bit full-range white to RGB", 24, 6, Le16({1023, 1023, 512, 512}), {255, 255, 255, 255, 255, 255}},
      {"RGBA half alpha premultiplied, rounded", 7, 6, {200, 100, 50, 128, 255, 255, 255, 255}, {100, 50, 25, 255, 255, 255}},
      {"RGBA half alpha to 48-bit RGB", 7, 8, {200, 100, 50, 128, 0, 0, 0, 255}, {25801, 12900, 6450, 0, 0, 0}},
      {"RGBA alpha 0 is black without alpha", 7, 4, {200, 100, 50, 0, 9, 9, 9, 0}, {0, 0, 0, 0, 0, 0}},
      {"RGBA alpha 0 keeps its colour in YUVA", 7, 10, {255, 255, 255, 0, 0, 0, 0, 0}, {235, 128, 128, 0, 16, 128, 128, 0}},
      {"RGBA to 64-bit RGBA", 7, 9, {255, 0, 1, 128, 0, 0, 0, 0}, {65535, 0, 257, 32896, 0, 0, 0, 0}},
      {"565 white and mid grey", 2, 6, {0xFF, 0xFF, 0x10, 0x84}, {255, 255, 255, 132, 130, 132}},
      {"BGR 565 red", 3, 7, {0x1F, 0x00, 0x00, 0xF8}, {255, 0, 0, 255, 0, 0, 255, 255}},
      {"48-bit RGB high bytes", 8, 6, Le16({0x1234, 0x5678, 0x9ABC, 0xFFFF, 0, 0x00FF}), {0x12, 0x56, 0x9A, 255, 0, 0}},
      {"8-bit to 16-bit RGB is times 257", 6, 8, {255, 128, 1, 0, 0, 0}, {65535, 32896, 257, 0, 0, 0}},
      {"64-bit RGBA half alpha premultiplied", 9, 6, Le16({65535, 32768, 0, 32768, 65535, 65535, 65535, 65535}),
       {128, 64, 0, 255, 255, 255}},
      {"YUVA black and white to RGB", 10, 6, {16, 128, 128, 255, 235, 128, 128, 255}, {0, 0, 0, 255, 255, 255}},
      {"YUVA opaque keeps 0 and every level", 10, 16, {0, 0, 0, 255, 100, 50, 200, 255}, {0, 0, 0, 100, 50, 200}},
      {"YUVA transparent is luma 0, neutral chroma", 10, 16, {200, 60, 200, 0, 200, 60, 200, 128},
       {0, 128, 128, 100, 94, 164}},
  };
  for (const Golden& g : table) {
    SCOPED_TRACE(g.what);
    Frame in(g.in_cm, 2, 1, 0), out(g.out_cm, 2, 1, 0x5A);
    if (lkvqt_cmodel_planar(g.in_cm)) {
      size_t s = g.in_cm >= 21 ? 2 : 1;
      int hs = 1;
      lkvqt_cmodel_subsampling(g.in_cm, &hs, nullptr);
      ASSERT_EQ(g.in.size(), 4 * s);
      memcpy(in.rows[0], g.in.data(), 2 * s);
      memcpy(in.rows[1], g.in.data() + 2 * s, s);
      memcpy(in.rows[2], g.in.data() + 3 * s, s);
      if (hs == 1) memcpy(in.rows[1] + s, g.in.data() + 2 * s, s), memcpy(in.rows[2] + s, g.in.data() + 3 * s, s);
    } else {
      ASSERT_EQ(g.in.size(), in.bytes.size());
      in.bytes = g.in;
      in.rows[0] = in.bytes.data();
    }
    lkvqt_cmodel_convert(out.rows.data(), in.rows.data(), 0, 0, 2, 1, 2, 1, g.in_cm, g.out_cm, in.span, out.span,
                         in.chroma, out.chroma);
    int comps = Components(g.out_cm);
    std::vector<int> got;
    for (int x = 0; x < 2; x++)
      for (int c = 0; c < comps; c++) got.push_back(out.At(x, 0, c));
    EXPECT_EQ(got, g.out);
  }
}

// Outputs that write part of a pixel leave the rest as it was: the fourth
// byte of "32 bpp BGR", the second luma of a YUY2 group past an odd width.
TEST(CmodelConvert, UnwrittenBytesStay)
{
  Frame in(6, 3, 1, 0);
  in.bytes = {255, 255, 255, 0, 0, 0, 255, 255, 255};
  in.rows[0] = in.bytes.data();
  Frame bgr(5, 3, 1, 0x5A), yuy2(13, 3, 1, 0x5A);
  lkvqt_cmodel_convert(bgr.rows.data(), in.rows.data(), 0, 0, 3, 1, 3, 1, 6, 5, 0, 0, 0, 0);
  EXPECT_EQ(bgr.bytes, (std::vector<uint8_t>{255, 255, 255, 0x5A, 0, 0, 0, 0x5A, 255, 255, 255, 0x5A}));
  lkvqt_cmodel_convert(yuy2.rows.data(), in.rows.data(), 0, 0, 3, 1, 3, 1, 6, 13, 0, 0, 0, 0);
  EXPECT_EQ(yuy2.bytes, (std::vector<uint8_t>{235, 128, 16, 128, 235, 128, 0x5A, 128}));
}

TEST(CmodelConvert, ScaleMaps)
{
  const struct {
    int x, y, in_w, in_h, out_w, out_h;
    std::vector<int> cols, rows;   // the first entries
  } cases[] = {
      {0, 0, 720, 576, 360, 288, {0, 2, 4, 6}, {0, 2, 4}},
      {0, 0, 360, 288, 720, 576, {0, 0, 1, 1, 2, 2}, {0, 0, 1}},
      {8, 4, 720, 576, 720, 576, {8, 9, 10}, {4, 5, 6}},
  };
  for (const auto& c : cases) {
    int *cols = nullptr, *rows = nullptr;
    lkvqt_cmodel_scale_maps(&cols, &rows, c.x, c.y, c.x + c.in_w, c.y + c.in_h, 0, 0, c.out_w, c.out_h);
    ASSERT_TRUE(cols && rows);
    EXPECT_EQ(std::vector<int>(cols, cols + c.cols.size()), c.cols);
    EXPECT_EQ(std::vector<int>(rows, rows + c.rows.size()), c.rows);
    EXPECT_LT(cols[c.out_w - 1], c.x + c.in_w);
    EXPECT_LT(rows[c.out_h - 1], c.y + c.in_h);
    free(cols);
    free(rows);
  }
  EXPECT_EQ(lkvqt_cmodel_pixel_bytes(13), 2);
  EXPECT_EQ(lkvqt_cmodel_pixel_bytes(11), 0);
  EXPECT_EQ(lkvqt_cmodel_fourcc(13), 0x32595559u);
}

// A row of distinct YUY2 groups: k-th group (Y0, U, Y1, V) = (16+4k, 100+k,
// 18+4k, 150+k).
Frame Yuy2Ramp(int w, int h)
{
  Frame f(13, w, h);
  for (int y = 0; y < h; y++)
    for (int k = 0; k < w / 2; k++) {
      uint8_t* g = f.rows[y] + 4 * k;
      g[0] = (uint8_t)(16 + 4 * k + y), g[1] = (uint8_t)(100 + k + 10 * y), g[2] = (uint8_t)(18 + 4 * k + y),
      g[3] = (uint8_t)(150 + k + 10 * y);
    }
  return f;
}

TEST(CmodelConvert, CropScaleAndChromaRules)
{
  // Half width YUY2 into YUY2: group k takes Y0, U, V of input group 2k and
  // Y1 of input group 2k + 1.
  Frame in = Yuy2Ramp(16, 2), half(13, 8, 2);
  lkvqt_cmodel_convert(half.rows.data(), in.rows.data(), 0, 0, 16, 2, 8, 2, 13, 13, 0, 0, 0, 0);
  for (int k = 0; k < 4; k++) {
    const uint8_t* g = half.rows[0] + 4 * k;
    EXPECT_EQ(g[0], 16 + 8 * k);
    EXPECT_EQ(g[1], 100 + 2 * k);
    EXPECT_EQ(g[2], 18 + 4 * (2 * k + 1));
    EXPECT_EQ(g[3], 150 + 2 * k);
  }
  // Cropped: input left 4, so output column 0 shows input column 4.
  Frame rgb(6, 4, 1), ref(6, 1, 1);
  lkvqt_cmodel_convert(rgb.rows.data(), in.rows.data(), 4, 1, 4, 1, 4, 1, 13, 6, 0, 0, 0, 0);
  Frame one = Yuy2Ramp(16, 2);
  uint8_t* row1 = one.rows[1] + 8;   // column 4 of row 1 is group 2's Y0
  lkvqt_cmodel_convert(ref.rows.data(), &row1, 0, 0, 1, 1, 1, 1, 13, 6, 0, 0, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(rgb.rows[0], rgb.rows[0] + 3), std::vector<uint8_t>(ref.rows[0], ref.rows[0] + 3));
  // YUY2 into 4:2:0 keeps the upper row's chroma; 4:2:2 planar into 4:2:0
  // the lower row's.
  Frame p420(14, 16, 2);
  lkvqt_cmodel_convert(p420.rows.data(), in.rows.data(), 0, 0, 16, 2, 16, 2, 13, 14, 0, p420.span, 0, p420.chroma);
  EXPECT_EQ(p420.At(0, 0, 1), 100);
  EXPECT_EQ(p420.At(0, 0, 2), 150);
  Frame p422(15, 16, 2), q420(14, 16, 2);
  lkvqt_cmodel_convert(p422.rows.data(), in.rows.data(), 0, 0, 16, 2, 16, 2, 13, 15, 0, p422.span, 0, p422.chroma);
  EXPECT_EQ(p422.At(2, 1, 1), 111);
  lkvqt_cmodel_convert(q420.rows.data(), p422.rows.data(), 0, 0, 16, 2, 16, 2, 15, 14, p422.span, q420.span,
                       p422.chroma, q420.chroma);
  EXPECT_EQ(q420.At(2, 0, 1), 111);
  EXPECT_EQ(q420.At(2, 1, 2), 161);
  // Models without conversions and empty outputs leave the output as it was.
  for (int32_t bad : {11, 12, 25, -1}) {
    Frame out(6, 4, 1, 0x5A);
    lkvqt_cmodel_convert(out.rows.data(), in.rows.data(), 0, 0, 4, 1, 4, 1, 13, bad, 0, 0, 0, 0);
    lkvqt_cmodel_convert(out.rows.data(), in.rows.data(), 0, 0, 4, 1, 4, 1, bad, 6, 0, 0, 0, 0);
    lkvqt_cmodel_convert(out.rows.data(), in.rows.data(), 0, 0, 4, 1, 0, 1, 13, 6, 0, 0, 0, 0);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 0x5A)) << bad;
  }
}

// A codec for the test: raw YUY2 frames of the track copied into the rows
// it is given (one pointer a row), the track's position left for the frame
// operation to advance.
int RawYuy2Decode(kvquicktime_t* file, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!rows) {
    v->stream_cmodel = 13;
    return 0;
  }
  int64_t position = v->current_position;
  std::vector<uint8_t> frame((size_t)std::max<int64_t>(kvquicktime_frame_size(file, position, track), 0));
  int64_t got = kvquicktime_read_frame(file, frame.data(), track);
  kvquicktime_set_video_position(file, position, track);
  int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track);
  if (got != (int64_t)w * h * 2) return 1;
  for (int y = 0; y < h; y++) memcpy(rows[y], frame.data() + (size_t)y * w * 2, (size_t)w * 2);
  return 0;
}

// A caller asking a YUY2 track for RGB, 4:2:0 planar or a scaled region
// gets ffmpeg's pixels of the same frames, and an unsupported model or a
// region outside the frame gets an error.
TEST(CmodelConvert, TrackFramesInTheCallersModel)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  const int w = 256, h = 64;
  std::string path = dir.File("yuvs.mov");
  Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=8x4:r=1,scale=256:64:flags=neighbor,"
        "scale=flags=neighbor,format=yuyv422 -frames:v 2 -c:v rawvideo '" + path + "'");
  std::string rgb = dir.File("rgb.raw"), planar = dir.File("planar.raw"), region = dir.File("region.raw");
  Shell("ffmpeg -nostdin -v error -y -i '" + path + "' -sws_flags accurate_rnd -map 0:v -frames:v 1 -f rawvideo " +
        "-pix_fmt rgb24 '" + rgb + "' -map 0:v -frames:v 1 -f rawvideo -pix_fmt yuv420p '" + planar + "'" +
        " -map 0:v -vf 'select=eq(n\\,1),crop=192:32:32:16,scale=96:16:flags=neighbor' -frames:v 1 -f rawvideo " +
        "-pix_fmt bgr24 '" + region + "'");
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kvquicktime_video_width(file, 0), w);
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, 0);
  v->codec->decode_video = RawYuy2Decode;
  RawYuy2Decode(file, nullptr, 0);
  EXPECT_EQ(lkvqt_get_stream_cmodel(file, 0), 13);
  EXPECT_TRUE(lkvqt_cmodel_decodable(file, 14, 0));
  EXPECT_FALSE(lkvqt_cmodel_decodable(file, 16, 0));

  auto compare = [&](const Frame& ours, const std::string& ref, int x0, int y0, int step) {
    Frame expected(ours.cm, ours.w, ours.h);
    expected.Load(ReadAll(ref));
    int bad = 0;
    for (int y = 0; y < ours.h; y++)
      for (int x = 0; x < ours.w; x++) {
        int sx = x0 + x * step, sy = y0 + y * step;
        if (sx % 32 < 8 || sx % 32 > 23 || sy % 16 < 4 || sy % 16 > 11) continue;
        for (int c = 0; c < 3; c++) {
          int bound = lkvqt_cmodel_is_yuv(ours.cm) && c == 0 ? 1 : 2;
          if (std::abs(ours.At(x, y, c) - expected.At(x, y, c)) > bound && bad++ < 4)
            ADD_FAILURE() << "pixel " << x << "," << y << " component " << c << ": " << ours.At(x, y, c)
                          << " vs ffmpeg " << expected.At(x, y, c);
        }
      }
    EXPECT_EQ(bad, 0);
  };
  {
    SCOPED_TRACE("24 bpp RGB");
    Frame out(6, w, h);
    ASSERT_EQ(lkvqt_decode_video_rgb(file, out.rows.data(), 0), 0);
    compare(out, rgb, 0, 0, 1);
  }
  {
    SCOPED_TRACE("YUV 4:2:0 planar, again frame 0");
    kvquicktime_set_video_position(file, 0, 0);
    Frame out(14, w, h);
    lkvqt_set_cmodel(file, 0, 14);
    kvquicktime_set_row_span(file, 0, out.span);
    kvquicktime_set_row_span2(file, 0, out.chroma);
    ASSERT_EQ(lkvqt_decode_video(file, out.rows.data(), 0), 0);
    EXPECT_EQ(kvquicktime_video_position(file, 0), 1);
    compare(out, planar, 0, 0, 1);
  }
  {
    SCOPED_TRACE("region of frame 1 at half size");
    Frame out(4, 96, 16);
    ASSERT_EQ(lkvqt_decode_video_region(file, 32, 16, 192, 32, 96, 16, 4, out.rows.data(), 0), 0);
    EXPECT_EQ(kvquicktime_video_position(file, 0), 2);
    compare(out, region, 32, 16, 2);
  }
  {
    SCOPED_TRACE("refused");
    kvquicktime_set_video_position(file, 0, 0);
    Frame out(16, w, h, 0x5A);
    lkvqt_set_cmodel(file, 0, 16);
    EXPECT_EQ(lkvqt_decode_video(file, out.rows.data(), 0), 1);
    EXPECT_EQ(lkvqt_decode_video_region(file, 200, 0, 64, 64, 32, 32, 6, out.rows.data(), 0), 1);
    EXPECT_EQ(lkvqt_decode_video_region(file, 0, 0, 64, 64, 32, 32, 6, nullptr, 0), 1);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 0x5A));
  }
  kvquicktime_close(file);
}

}  // namespace
