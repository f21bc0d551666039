// The OpenGL scopes on a real display (a private Xvfb with Mesa): frames of
// ffmpeg's colour bars through the engine, the planes uploaded by item
// 64010 per plane and drawn as the application's surface draws them, read
// back and compared with ffmpeg's waveform and vectorscope filters and with
// the vector graticule's target boxes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include "deviomode.h"
#include "deviomonitor.h"
#include "pixconv_scope.h"
#include "scopetest.h"
#include "skips.h"
#include "vgashaders.h"
#include "glcontext.h"

using namespace scopetest;

namespace {

// A frame buffer of w x h RGBA pixels bound for drawing.
struct Target {
  GLuint fbo = 0, colour = 0;
  int w, h;
  Target(int w_, int h_) : w(w_), h(h_)
  {
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  ~Target()
  {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
  }
  // RGBA pixels, top row first.
  std::vector<uint8_t> rgba()
  {
    std::vector<uint8_t> px(size_t(w) * h * 4), out(px.size());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (int y = 0; y < h; ++y) memcpy(&out[size_t(y) * w * 4], &px[size_t(h - 1 - y) * w * 4], size_t(w) * 4);
    return out;
  }
  // Lit pixels, top row first.
  std::vector<uint8_t> lit()
  {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    std::vector<uint8_t> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &px[(size_t(h - 1 - y) * w + x) * 4];
        out[size_t(y) * w + x] = (p[0] | p[1] | p[2]) != 0;
      }
    return out;
  }
};

// Whether a pixel within r of (px, py) is lit in a V x V picture.
bool litAround(const std::vector<uint8_t>& lit, int V, double px, double py, int r)
{
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      const int x = int(floor(px)) + dx, y = int(floor(py)) + dy;
      if (x >= 0 && y >= 0 && x < V && y < V && lit[size_t(y) * V + x]) return true;
    }
  return false;
}

GLuint planeTexture(GLenum internal, int w, int h, GLenum format = GL_RED)
{
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
  return t;
}

class ScopeGlXvfb : public FfmpegScopeTest {
protected:
  void SetUp() override
  {
    FfmpegScopeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    {
      [[maybe_unused]] GlDriverAllocations driver;
      if (!GlContextReady()) GTEST_SKIP() << "no X server with OpenGL (Xvfb)";
    }
  }
  Bytes bars(const std::string& pattern, int w, int h)
  {
    const std::string out = path(pattern + ".uyvy");
    ff("-f lavfi -i " + pattern + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
       " -frames:v 1 -pix_fmt uyvy422 -f rawvideo " + out);
    return readAll(out);
  }
  // ffmpeg's filter output of our picture as gray pixels.
  Bytes filtered(const std::string& pattern, int w, int h, const std::string& vf)
  {
    const std::string out = path(pattern + ".filtered");
    ff("-f rawvideo -pix_fmt uyvy422 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + path(pattern + ".uyvy") +
       " -vf " + vf + " -pix_fmt gray -f rawvideo " + out);
    return readAll(out);
  }
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  // A UYVY frame, or with bits 32 a BGRA one.
  void start(CWaveVector& e, int slot, uint32_t type, uint32_t settings, int w, int h, const Bytes& frame,
             uint16_t bits = 16)
  {
    XJQVIDEO v = bits == 32 ? videoFormat(w, h, 0, 32, uint32_t(4 * w)) : videoFormat(w, h, 0x32767579u, 16, uint32_t(2 * w));
    e.SetVideoInfo(&v);
    Cmd t = item(15, 64007, slot, 0x40 | 0x100 | 0x400, int32_t(type));
    t->start = int32_t(settings);
    t->end = 100;
    send(e, t);
    Cmd rec(sizeof(MeterLayout));
    rec->command = 14;
    rec->item = 64019;
    rec->value = slot;
    rec->start = 512;
    rec->end = 512;
    send(e, rec);
    memcpy(&graticule, rec->data, sizeof(graticule));
    Cmd on = item(15, 64006, 0, 0x100);
    on->start = 1;
    send(e, on);
    DFRAME* f = frameOf(frame.data(), uint32_t(frame.size()));
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
  }
  // Item 64010 for one plane, as the surface sends it.
  int32_t upload(CWaveVector& e, int slot, GLuint texture, int plane, int32_t* w = nullptr, int32_t* h = nullptr)
  {
    Cmd c = item(15, 64010, 0, 0x400 | 0x40, int32_t(texture));
    c->videoMask = uint32_t(plane);
    c->end = slot;
    const int32_t r = send(e, c);
    if (w) *w = c->start;
    if (h) *h = c->end;
    return r;
  }
  // The slot's record of a waveform-type scope for a W x H picture.
  WaveGraticule waveRecord(CWaveVector& e, int slot, int W, int H)
  {
    Cmd rq(sizeof(WaveGraticule));
    rq->command = 14;
    rq->item = 64019;
    rq->value = slot;
    rq->start = W;
    rq->end = H;
    send(e, rq);
    WaveGraticule g;
    memcpy(&g, rq->data, sizeof(g));
    return g;
  }
  // Plane p of the slot into its texture, drawn on the bound frame buffer
  // with the texture on the unit of its plane, as the surface draws it.
  void drawPlane(CWaveVector& e, int slot, GLuint tex, int p)
  {
    ASSERT_EQ(upload(e, slot, tex, p), 1) << p;
    glActiveTexture(GLenum(GL_TEXTURE0 + p));
    glBindTexture(GL_TEXTURE_2D, tex);
    [[maybe_unused]] GlDriverAllocations driver;
    ASSERT_EQ(kvDevioDrawScopePoints(), 0) << p;
    glActiveTexture(GL_TEXTURE0);
  }
  // Slot 0's trace from one plane texture (internal format, w x h) drawn
  // for planes 0 to planes - 1 on a V x V view: its lit pixels. The
  // workers stop; the texture and the slot's buffers go.
  std::vector<uint8_t> traceOf(CWaveVector& e, GLenum internal, GLenum format, int w, int h, int planes, int V)
  {
    const GLuint tex = planeTexture(internal, w, h, format);
    std::vector<uint8_t> lit;
    uploadConverted(e, 0, tex);
    {
      Target fb(V, V);
      for (int p = 0; p < planes; ++p) drawPlane(e, 0, tex, p);
      lit = fb.lit();
    }
    e.StopThread();
    glDeleteTextures(1, &tex);
    e.ReleaseGLBuffers(0);
    return lit;
  }
  // Uploads until the worker's planes of the frame reached the texture.
  void uploadConverted(CWaveVector& e, int slot, GLuint texture)
  {
    ScopeSlot& s = e.m_slots[slot];
    ASSERT_TRUE(waitFor(e, [&] {
      upload(e, slot, texture, 0);
      return s.contentStamp != 0 && s.uploadedStamp == s.contentStamp;
    }));
  }
  VectorGraticule graticule{};
};

// The waveform traces on the graticule of the same picture size: every
// level ffmpeg's waveform filter shows for a sample column is lit where the
// graticule record puts that code (within a pixel), and nothing else is.
TEST_F(ScopeGlXvfb, WaveformTracesEqualFfmpegWaveformOnTheirGraticules)
{
  const int W = 1920, H = 1080, VW = 1280, VH = 720;
  enum Layout { Overlay, Parade, Stack };
  const std::string gbrp =
      "scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int,"
      "format=gbrp,";
  const std::string yuv = "format=yuv422p,waveform=mode=column:components=";
  // Overlaid traces are checked against ffmpeg's parade: its overlay puts
  // the chroma traces in the chroma planes of its picture.
  const uint32_t overlay = 0x40000000u | WV_SET_PARADE; // as item 64007 stores bit 30 for type 3
  const struct {
    const char* name;
    uint32_t type, settings;
    std::string vf;
    Layout layout;
    uint32_t transfer; // 1 PQ, 0x4000 HLG
    int planes;
  } cases[] = {
      {"luma", 3, WV_SET_ONLYLUMA, yuv + "1:display=overlay", Overlay, 0, 1},
      {"luma on the PQ scale of a 200-nit peak", 3, WV_SET_ONLYLUMA | (1u << 8), yuv + "1:display=overlay", Overlay, 1,
       1},
      {"luma on the HLG scale", 3, WV_SET_ONLYLUMA, yuv + "1:display=overlay", Overlay, 0x4000, 1},
      {"Y Cb Cr parade", 3, WV_SET_PARADE, yuv + "7:display=parade", Parade, 0, 3},
      {"Y Cb Cr parade on the HLG scale", 3, WV_SET_PARADE, yuv + "7:display=parade", Parade, 0x4000, 3},
      {"Y Cb Cr parade on the PQ scale", 3, WV_SET_PARADE, yuv + "7:display=parade", Parade, 1, 3},
      {"Y Cb Cr overlaid", 3, overlay, yuv + "7:display=parade", Overlay, 0, 3},
      {"Y Cb Cr overlaid on the PQ scale of a 200-nit peak", 3, overlay | (1u << 8), yuv + "7:display=parade", Overlay,
       1, 3},
      {"Y Cb Cr overlaid on the HLG scale", 3, overlay, yuv + "7:display=parade", Overlay, 0x4000, 3},
      {"Y Cb Cr rows", 3, 0, yuv + "7:display=stack", Stack, 0, 3},
      {"Y Cb Cr rows, luma on the PQ scale of a 1000-nit peak", 3, 3u << 8, yuv + "7:display=stack", Stack, 1, 3},
      {"RGB parade", 4, WV_SET_PARADE, gbrp + "waveform=mode=column:display=parade:components=7", Parade, 0, 3},
      {"RGB rows", 4, 0, gbrp + "waveform=mode=column:display=stack:components=7", Stack, 0, 3},
  };
  const Bytes frame = bars("smptehdbars", W, H);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool rgb = c.type == 4;
    const int planes = c.planes;
    const Bytes want = filtered("smptehdbars", W, H, c.vf);
    const bool overlaid = c.layout == Overlay && c.planes == 3;
    const bool columns = c.layout == Parade || overlaid; // ffmpeg's picture
    const int FW = columns ? 3 * W : W, FH = c.layout == Stack ? 3 * 256 : 256;
    ASSERT_EQ(want.size(), size_t(FW) * FH);
    CWaveVector e(nullptr);
    if (c.transfer) {
      Cmd view = item(15, 64016, 0, 0x100);
      view->start = int32_t(c.transfer);
      send(e, view);
    }
    start(e, 0, c.type, c.settings, W, H, frame);
    const WaveGraticule g = waveRecord(e, 0, VW, VH);
    ASSERT_EQ(g.built, 1);
    // Samples per row of each plane (4:2:2 chroma: half).
    int tw[3];
    for (int p = 0; p < 3; ++p) tw[p] = (p && !rgb) ? W / 2 : W;
    GLuint tex[3];
    for (int p = 0; p < planes; ++p) tex[p] = planeTexture(GL_R8, tw[p], H);
    uploadConverted(e, 0, tex[0]);
    Target fb(VW, VH);
    for (int p = 0; p < planes; ++p) drawPlane(e, 0, tex[p], p);
    const std::vector<uint8_t> ours = fb.lit();
    e.StopThread();

    // The luminance scale: its bottom line (index 21) stands for code k
    // (64, or 64 f for a zoomed PQ peak), its last line for the top code.
    const bool hdr = c.transfer != 0;
    const double kBottom = c.transfer == 1 ? 64.0 * e.PqPeakFactor(c.settings | 1u) : 64.0;
    const uint32_t peak = (c.settings >> 8) & 15u;
    const double kTop = c.transfer == 1 ? (peak == 1 ? 571 : peak == 3 ? 721 : 940) : 940;
    const double yBottom = g.a[21].y1, yTop = g.a[20 + g.leftCountA].y1;
    auto hdrY = [&](double v) { return yBottom - (v - kBottom) * (yBottom - yTop) / (kTop - kBottom); };
    // Where the graticule puts 8-bit code v of plane p.
    auto yOf = [&](int p, int v8) -> double {
      const double v = 4.0 * v8, u = v8 / 255.0;
      if (rgb) {
        if (c.layout == Parade) return g.c[0].y1 + (1 - u) * (g.c[16].y1 - g.c[0].y1);
        return g.b[0].y1 + (1 - u) * (g.b[8].y1 - g.b[0].y1) + p * double(g.rowDistance);
      }
      if (hdr && (p == 0 || overlaid)) return hdrY(v);
      if (c.layout == Parade || (overlaid && c.settings & WV_SET_PARADE)) {
        if (p == 0 || overlaid) return g.b[0].y1 - (v - 64) * (g.b[0].y1 - g.b[20].y1) / 876;
        return g.c[0].y1 - (v - 64) * (g.c[0].y1 - g.c[20].y1) / 896;
      }
      if (p == 0 || overlaid) return g.a[0].y1 + (940 - v) * (g.a[20].y1 - g.a[0].y1) / 876;
      return g.b[0].y1 + (960 - v) * (g.b[20].y1 - g.b[0].y1) / 896 + p * double(g.rowDistance);
    };
    auto xOf = [&](int p, int sample) -> double {
      const double along = (sample + 0.5) / tw[p];
      if (c.layout != Parade) return g.area.left + along * (g.area.right - g.area.left);
      const double sep = g.d[g.countD - 2].x1, third = sep - g.area.left;
      return g.area.left + p * third + along * third;
    };
    std::set<std::pair<int, int>> expect;
    for (int p = 0; p < planes; ++p)
      for (int x = 0; x < W; ++x)
        for (int y = 0; y < 256; ++y) {
          const int fx = columns ? p * W + x : x, fy = c.layout == Stack ? p * 256 + y : y;
          if (!want[size_t(fy) * FW + fx]) continue;
          const int sample = tw[p] == W ? x : x / 2;
          const int ex = int(floor(xOf(p, sample))), ey = int(floor(yOf(p, 255 - y)));
          if (ex >= 0 && ey >= 0 && ex < VW && ey < VH) expect.insert({ex, ey}); // a zoomed scale leaves the top out

        }
    // A code of a full-range RGB plane is more than two rows of the scale;
    // our RGB planes and ffmpeg's gbrp may differ by one code.
    const int tolerance = rgb ? 3 : 1;
    auto near = [&](auto&& lit, int x, int y) {
      for (int dy = -tolerance; dy <= tolerance; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (lit(x + dx, y + dy)) return true;
      return false;
    };
    auto oursLit = [&](int x, int y) { return x >= 0 && y >= 0 && x < VW && y < VH && ours[size_t(y) * VW + x]; };
    auto expected = [&](int x, int y) { return expect.count({x, y}) != 0; };
    size_t missing = 0, extra = 0, lit = 0;
    for (const auto& pt : expect) missing += !near(oursLit, pt.first, pt.second);
    for (int y = 0; y < VH; ++y)
      for (int x = 0; x < VW; ++x)
        if (ours[size_t(y) * VW + x]) {
          ++lit;
          extra += !near(expected, x, y);
        }
    EXPECT_GT(lit, size_t(VW / 2));
    EXPECT_EQ(missing, 0u) << "of " << expect.size();
    EXPECT_EQ(extra, 0u) << "of " << lit;
    glDeleteTextures(planes, tex);
    e.ReleaseGLBuffers(0);
  }
}

TEST_F(ScopeGlXvfb, LightningColoursLandOnTheirGraticuleMarks)
{
  // 100 % bars through the lightning display (one texture of the whole
  // buffer): every colour's two points (luma with Cb above, with Cr below)
  // fall on the marks of the lightning graticule for the same picture size,
  // BT.601 for a 576-line picture and BT.709 for a 720-line one.
  const struct {
    int w, h;
    const char* vf;
  } cases[] = {{720, 576, ""}, {1280, 720, "format=rgb24,scale=out_color_matrix=bt709:out_range=tv,"}};
  const int V = 512;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.h);
    const std::string out = path("bars100.uyvy");
    ff("-f lavfi -i pal100bars=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) + " -frames:v 1 -vf " +
       std::string(c.vf) + "format=uyvy422 -f rawvideo " + out);
    const Bytes frame = readAll(out);
    ASSERT_EQ(frame.size(), size_t(c.w) * c.h * 2);
    CWaveVector e(nullptr);
    Cmd view = item(15, 64016, 0, 0x40, c.h > 576 ? 8 : 2); // the colour-matrix word of the picture
    send(e, view);
    start(e, 0, 22, 0, c.w, c.h, frame);
    const WaveGraticule g = waveRecord(e, 0, V, V);
    ASSERT_EQ(g.leftCountB, 15u);
    const std::vector<uint8_t> ours = traceOf(e, GL_R8, GL_RED, c.w, 2 * c.h, 1, V);
    for (uint32_t k = 2; k < 15; ++k) {
      const ScopeRect& r = g.leftRectB[k];
      const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
      bool hit = false;
      for (int dy = -8; dy <= 8 && !hit; ++dy)
        for (int dx = -8; dx <= 8 && !hit; ++dx) {
          const int x = cx + dx, y = cy + dy;
          hit = x >= 0 && y >= 0 && x < V && y < V && ours[size_t(y) * V + x];
        }
      EXPECT_TRUE(hit) << "mark " << k << " " << g.leftB[k];
    }
  }
}

TEST_F(ScopeGlXvfb, DiamondColoursLandOnTheCornersOfItsGraticule)
{
  // 100 % bars through the diamond display (one RGB texture, planes 0 and
  // 1 for the upper and the lower diamond): black at the point between the
  // solid diamonds, red and blue at the right corners, green at the left
  // ones, white at the far points, and nothing outside the diamonds.
  const int w = 720, h = 576, V = 512;
  const Bytes frame = bars("pal100bars", 720, 576);
  CWaveVector e(nullptr);
  start(e, 0, 23, 0, w, h, frame);
  const WaveGraticule g = waveRecord(e, 0, V, V);
  ASSERT_EQ(g.countB, 8u);
  const std::vector<uint8_t> ours = traceOf(e, GL_RGB8, GL_RGB, w, h, 2, V);
  auto litNear = [&](double px, double py) { return litAround(ours, V, px, py, 3); };
  // The corners of the two solid diamonds, from the record's lines.
  const struct {
    const char* what;
    double x, y;
  } corners[] = {{"upper far (white, yellow)", g.b[0].x2, g.b[0].y2}, {"upper left (green, cyan)", g.b[0].x1, g.b[0].y1},
                 {"upper right (red, magenta)", g.b[1].x2, g.b[1].y2}, {"black", g.b[2].x2, g.b[2].y2},
                 {"lower left (green, yellow)", g.b[4].x1, g.b[4].y1}, {"lower right (blue, magenta)", g.b[5].x2, g.b[5].y2},
                 {"lower far (white, cyan)", g.b[6].x2, g.b[6].y2}};
  for (const auto& c : corners) EXPECT_TRUE(litNear(c.x, c.y)) << c.what;
  const double left = g.b[0].x1, right = g.b[1].x2, top = g.b[0].y2, bottom = g.b[6].y2;
  size_t outside = 0, lit = 0;
  for (int y = 0; y < V; ++y)
    for (int x = 0; x < V; ++x)
      if (ours[size_t(y) * V + x]) {
        ++lit;
        outside += x < left - 3 || x > right + 3 || y < top - 3 || y > bottom + 3;
      }
  EXPECT_GT(lit, 7u);
  EXPECT_EQ(outside, 0u);
}

TEST_F(ScopeGlXvfb, SpearheadColoursLandOnItsGraticuleLines)
{
  // 75 % bars (with 100 % white) through the RGB spearhead: black at the
  // triangle's left corner, white at its right corner, the 75 % colours
  // where the 75 % value line meets the 75 % saturation line; nothing falls
  // outside the triangle.
  const int w = 720, h = 576, V = 512;
  const Bytes frame = bars("pal75bars", 720, 576);
  CWaveVector e(nullptr);
  start(e, 0, 29, 0, w, h, frame);
  const WaveGraticule g = waveRecord(e, 0, V, V);
  ASSERT_EQ(g.countE, 9u);
  const std::vector<uint8_t> ours = traceOf(e, GL_RGB8, GL_RGB, w, h, 1, V);
  auto litNear = [&](double px, double py) { return litAround(ours, V, px, py, 3); };
  // e[0]: left slant from the black corner, e[1]: the base, e[8]: the 75 %
  // value line from the base to the left slant; e[3]: the 75 % saturation
  // line from the black corner.
  EXPECT_TRUE(litNear(g.e[1].x1, g.e[1].y1)) << "black";
  EXPECT_TRUE(litNear(g.e[1].x2, g.e[1].y2)) << "white";
  // The 75 % colours: on the 75 % value line at 75 % chroma, which is where
  // it meets the 75 % saturation ray.
  const double cx = g.e[8].x1 + (g.e[2].x2 - g.e[2].x1) * 0.75, cy = g.e[8].y1 + (g.e[2].y2 - g.e[2].y1) * 0.75;
  EXPECT_TRUE(litNear(cx, cy)) << "75 % colours";
  size_t outside = 0, lit = 0;
  const double bx = g.e[1].x1, by = g.e[1].y1, rx = g.e[1].x2, ax = g.e[0].x2, ay = g.e[0].y2;
  for (int y = 0; y < V; ++y)
    for (int x = 0; x < V; ++x)
      if (ours[size_t(y) * V + x]) {
        ++lit;
        // Inside the triangle (black corner, right corner, apex), 3 px slack.
        const double u = (by - (y + 0.5)) / (by - ay);
        const double lx = bx + (ax - bx) * u, hx = rx + (ax - rx) * u;
        outside += u < -3 / (by - ay) || u > 1 + 3 / (by - ay) || x + 0.5 < lx - 3 || x + 0.5 > hx + 3;
      }
  EXPECT_GT(lit, 3u);
  EXPECT_EQ(outside, 0u);
}

// Screen position of a chroma pair on the vector scope picture (the
// graticule's circle; the programs place their points the same way).
void vectorPoint(const VectorGraticule& g, bool b709, int cb, int cr, int* x, int* y)
{
  const double full = b709 ? 0.559 : 0.570;
  const double gain = g.radius / full;
  *x = int(floor(g.cx + (cb - 128) / 224.0 * gain));
  *y = int(floor(g.cy - (cr - 128) / 224.0 * gain));
}

TEST_F(ScopeGlXvfb, VectorPointsEqualFfmpegVectorscopeAndBarsHitTheirBoxes)
{
  const struct {
    const char* pattern;
    int w, h;
    bool b709;
  } cases[] = {{"smptehdbars", 1920, 1080, true}, {"pal75bars", 720, 576, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Bytes frame = bars(c.pattern, c.w, c.h);
    const Bytes want = filtered(c.pattern, c.w, c.h, "vectorscope");
    ASSERT_EQ(want.size(), 256u * 256u);
    CWaveVector e(nullptr);
    start(e, 1, 2, 0, c.w, c.h, frame);
    EXPECT_EQ(graticule.matrix, c.b709 ? 8 : 2);
    GLuint tex = planeTexture(GL_R8, c.w / 2, 2 * c.h);
    uploadConverted(e, 1, tex);
    Target fb(512, 512);
    drawPlane(e, 1, tex, 0);
    const std::vector<uint8_t> ours = fb.lit();
    e.StopThread();
    auto litNear = [&](int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < 512 && yy < 512 && ours[size_t(yy) * 512 + xx]) return true;
        }
      return false;
    };
    // ffmpeg's points (x = Cb, y = 255 - Cr) mapped onto our picture.
    std::set<std::pair<int, int>> mapped;
    size_t missing = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        if (want[size_t(y) * 256 + x]) {
          int px, py;
          vectorPoint(graticule, c.b709, x, 255 - y, &px, &py);
          mapped.insert({px, py});
          missing += !litNear(px, py);
        }
    EXPECT_EQ(missing, 0u);
    size_t extra = 0, lit = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        if (!ours[size_t(y) * 512 + x]) continue;
        ++lit;
        bool found = false;
        for (int dy = -2; dy <= 2 && !found; ++dy)
          for (int dx = -2; dx <= 2 && !found; ++dx) found = mapped.count({x + dx, y + dy}) != 0;
        extra += !found;
      }
    EXPECT_GT(lit, 6u);
    EXPECT_EQ(extra, 0u);
    // Each 75 % bar lands in its target box (+-2 degrees, +-0.03 r).
    const double r = graticule.radius;
    for (int t = 0; t < 6; ++t) {
      const ScopeSegment& s1 = graticule.target75[t].seg[1]; // radial tick through the box centre
      const double ax = (s1.x1 + s1.x2) / 2.0 - graticule.cx, ay = (s1.y1 + s1.y2) / 2.0 - graticule.cy;
      const double theta = atan2(ay, ax), f = hypot(ax, ay) / r;
      size_t inBox = 0;
      for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
          if (!ours[size_t(y) * 512 + x]) continue;
          const double dx = x + 0.5 - graticule.cx, dy = y + 0.5 - graticule.cy;
          double dt = atan2(dy, dx) - theta;
          while (dt > M_PI) dt -= 2 * M_PI;
          while (dt < -M_PI) dt += 2 * M_PI;
          inBox += fabs(dt) <= 2.0 * M_PI / 180 + 1.0 / r && fabs(hypot(dx, dy) / r - f) <= 0.03 + 1.0 / r;
        }
      EXPECT_GT(inBox, 0u) << "75 % target " << graticule.labelText[t];
    }
    glDeleteTextures(1, &tex);
    e.ReleaseGLBuffers(1);
  }
}

// RGB bars carry no colour matrix: with no colour-matrix word the engine
// converts them with the standard of the picture's height, and the vector
// trace and the luma waveform equal ffmpeg's vectorscope and waveform of
// the same bars converted with that standard. (The 8 bars of pal75bars
// start on even columns at these widths: no chroma pair spans two bars.)
TEST_F(ScopeGlXvfb, RgbPicturesTakeTheStandardOfTheirHeightOnVectorAndWaveform)
{
  const struct {
    int w, h;
    const char* matrix;  // ffmpeg's name of the standard
    bool b709;
  } cases[] = {{720, 576, "bt601", false}, {1280, 720, "bt709", true}, {1920, 1080, "bt709", true}};
  const int V = 512, S = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + " lines");
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string rgb = path("bars.bgra"), vector = path("bars.vector"), wave = path("bars.wave");
    ff("-f lavfi -i pal75bars=size=" + size + " -frames:v 1 -pix_fmt bgra -f rawvideo " + rgb);
    const Bytes frame = readAll(rgb);
    ASSERT_EQ(frame.size(), size_t(c.w) * c.h * 4);
    const std::string yuv = "-f rawvideo -pix_fmt bgra -s " + size + " -i " + rgb + " -vf scale=out_color_matrix=" +
                            c.matrix + ":out_range=tv:flags=neighbor+accurate_rnd,format=yuv444p,";
    ff(yuv + "vectorscope -pix_fmt gray -f rawvideo " + vector);
    ff(yuv + "waveform=mode=column:components=1:display=overlay -pix_fmt gray -f rawvideo " + wave);
    const Bytes wantVector = readAll(vector), wantWave = readAll(wave);
    ASSERT_EQ(wantVector.size(), 256u * 256u);
    ASSERT_EQ(wantWave.size(), size_t(c.w) * 256);
    // A code of our conversion and of ffmpeg's may differ by one.
    auto litNear = [](const std::vector<uint8_t>& lit, int W, int H, int x, int y, int rx, int ry) {
      for (int dy = -ry; dy <= ry; ++dy)
        for (int dx = -rx; dx <= rx; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && yy >= 0 && xx < W && yy < H && lit[size_t(yy) * W + xx]) return true;
        }
      return false;
    };
    {
      SCOPED_TRACE("vector");
      CWaveVector e(nullptr);
      start(e, 0, 2, 0, c.w, c.h, frame, 32);
      EXPECT_EQ(graticule.matrix, c.b709 ? 8 : 2);
      const std::vector<uint8_t> ours = traceOf(e, GL_R8, GL_RED, c.w / 2, 2 * c.h, 1, V);
      std::vector<uint8_t> mapped(size_t(V) * V, 0);
      size_t missing = 0, extra = 0, lit = 0;
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
          if (wantVector[size_t(y) * 256 + x]) {
            int px, py;
            vectorPoint(graticule, c.b709, x, 255 - y, &px, &py);
            if (px >= 0 && py >= 0 && px < V && py < V) mapped[size_t(py) * V + px] = 1;
            missing += !litNear(ours, V, V, px, py, 2, 2);
          }
      for (int y = 0; y < V; ++y)
        for (int x = 0; x < V; ++x)
          if (ours[size_t(y) * V + x]) {
            ++lit;
            extra += !litNear(mapped, V, V, x, y, 2, 2);
          }
      EXPECT_GT(lit, 6u);
      EXPECT_EQ(missing, 0u);
      EXPECT_EQ(extra, 0u) << "of " << lit;
    }
    {
      SCOPED_TRACE("luma waveform");
      CWaveVector e(nullptr);
      start(e, 0, 3, WV_SET_ONLYLUMA, c.w, c.h, frame, 32);
      const WaveGraticule r = waveRecord(e, 0, S, S);
      ASSERT_EQ(r.built, 1);
      const std::vector<uint8_t> ours = traceOf(e, GL_R8, GL_RED, c.w, c.h, 1, S);
      std::vector<uint8_t> expect(size_t(S) * S, 0);
      size_t missing = 0, extra = 0, lit = 0;
      for (int x = 0; x < c.w; ++x)
        for (int y = 0; y < 256; ++y) {
          if (!wantWave[size_t(y) * c.w + x]) continue;
          const double v = 4.0 * (255 - y);
          const int ex = int(floor(r.area.left + (x + 0.5) / c.w * (r.area.right - r.area.left)));
          const int ey = int(floor(r.a[0].y1 + (940 - v) * (r.a[20].y1 - r.a[0].y1) / 876));
          if (ex >= 0 && ey >= 0 && ex < S && ey < S) expect[size_t(ey) * S + ex] = 1;
        }
      for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
          if (expect[size_t(y) * S + x]) missing += !litNear(ours, S, S, x, y, 1, 3);
          if (ours[size_t(y) * S + x]) {
            ++lit;
            extra += !litNear(expect, S, S, x, y, 1, 3);
          }
        }
      EXPECT_GT(lit, size_t(S / 2));
      EXPECT_EQ(missing, 0u);
      EXPECT_EQ(extra, 0u) << "of " << lit;
    }
  }
}

// Y, Cb, Cr of the middle pixel of each of the eight bars of a UYVY row.
struct BarSample {
  double y, cb, cr;
};
std::vector<BarSample> barSamples(const Bytes& frame, int w, int row)
{
  std::vector<BarSample> out;
  for (int k = 0; k < 8; ++k) {
    const int x = (w / 8) * k + w / 16;
    const uint8_t* p = &frame[(size_t(row) * w + (x & ~1)) * 2];
    out.push_back({(p[1] - 16) / 219.0, (p[0] - 128) / 224.0, (p[2] - 128) / 224.0});
  }
  return out;
}

TEST_F(ScopeGlXvfb, ArrowheadBarsLandInsideItsGraticule)
{
  // 75 % bars (100 % white) through the arrowhead, one texture of the
  // whole buffer: each bar at its composite luma above the base line and
  // at its composite subcarrier amplitude either side of the centre (from
  // ffmpeg's RGB decode of the picture with its own matrix: Y = 0.299 R +
  // 0.587 G + 0.114 B, U = 0.492 (B - Y), V = 0.877 (R - Y)), measured on
  // the record's lines, where luma plus subcarrier reaching 100 % is the
  // slanted side (3 px). Yellow and cyan touch the slants, white is the
  // apex, black the middle of the base line, nothing is outside the
  // arrowhead; a 100 % yellow goes above its slant. An HD picture is
  // BT.709: its bars are the same colours, so they land in the same places.
  const int V = 512;
  const std::string hd = "format=rgb24,scale=out_color_matrix=bt709:out_range=tv,";
  const struct {
    const char* pattern;
    int w, h;
    std::string vf;     // how the picture is made
    const char* decode; // the matrix ffmpeg reads it back to RGB with
  } cases[] = {{"pal75bars", 720, 576, "", "bt601"}, {"pal100bars", 720, 576, "", "bt601"}, {"pal75bars", 1280, 720, hd, "bt709"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.h));
    const int w = c.w, h = c.h;
    const bool full = std::string(c.pattern) == "pal100bars";
    const std::string out = path("arrow.uyvy"), rgbPath = path("arrow.rgb");
    ff("-f lavfi -i " + std::string(c.pattern) + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
       " -frames:v 1 -vf " + c.vf + "format=uyvy422 -f rawvideo " + out);
    const Bytes frame = readAll(out);
    ASSERT_EQ(frame.size(), size_t(w) * h * 2);
    ff("-f rawvideo -pix_fmt uyvy422 -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + out +
       " -vf scale=in_color_matrix=" + c.decode + ":in_range=tv:flags=bilinear+accurate_rnd+bitexact+full_chroma_int" +
       " -pix_fmt rgb24 -f rawvideo " + rgbPath);
    const Bytes rgb = readAll(rgbPath);
    ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
    CWaveVector e(nullptr);
    start(e, 0, 24, 0, w, h, frame);
    const WaveGraticule g = waveRecord(e, 0, V, V);
    ASSERT_EQ(g.countE, 4u);
    ASSERT_EQ(g.countB, 1u);
    const std::vector<uint8_t> ours = traceOf(e, GL_R8, GL_RED, w, 2 * h, 1, V);
    auto litNear = [&](double px, double py) { return litAround(ours, V, px, py, 3); };
    // The record: base line b[0], sides e[0] (left) and e[1] (right) up to
    // the corners, slants e[2] (left) and e[3] (right) to the apex.
    const double base = g.b[0].y1, apexX = g.e[2].x2, apexY = g.e[2].y2, left = g.e[0].x1, right = g.e[1].x1;
    const double knee = (base - g.e[0].y2) / (base - apexY);
    const char* names[8] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(names[k]);
      const uint8_t* px = &rgb[(size_t(h / 2) * w + (w / 8) * k + w / 16) * 3];
      const double R = px[0] / 255.0, G = px[1] / 255.0, B = px[2] / 255.0;
      const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
      const double sub = hypot(0.492111 * (B - Y), 0.877283 * (R - Y)) / (1 - knee);
      const double y = base - Y * (base - apexY);
      if (full && (k == 1 || k == 2)) {
        // Above the slant: luma plus subcarrier over 100 %.
        const double slantY = apexY + (g.e[0].y2 - apexY) * sub;
        EXPECT_LT(y, slantY - 10);
        continue;
      }
      EXPECT_TRUE(litNear(apexX - sub * (apexX - left), y)) << "left point";
      EXPECT_TRUE(litNear(apexX + sub * (right - apexX), y)) << "right point";
      if (k == 1 || k == 2) {
        // On the left slant: its x at this height (the 8-bit round trip
        // through BT.709 moves the bars' RGB by a code or two).
        const double slantX = apexX - (apexX - left) * (y - apexY) / (g.e[0].y2 - apexY);
        EXPECT_NEAR(apexX - sub * (apexX - left), slantX, h > 576 ? 5.0 : 3.0);
      }
    }
    EXPECT_TRUE(litNear(apexX, apexY)) << "white at the apex";
    EXPECT_TRUE(litNear(apexX, base)) << "black on the base line";
    if (!full) {
      size_t outside = 0, lit = 0;
      for (int y = 0; y < V; ++y)
        for (int x = 0; x < V; ++x)
          if (ours[size_t(y) * V + x]) {
            ++lit;
            const double px = x + 0.5, py = y + 0.5;
            // Half width of the arrowhead at this height.
            const double hw = py >= g.e[0].y2 ? (right - left) / 2
                                              : (right - left) / 2 * (py - apexY) / (g.e[0].y2 - apexY);
            outside += py < apexY - 3 || py > base + 3 || fabs(px - apexX) > hw + 3;
          }
      EXPECT_GE(lit, 14u); // six colours twice, white and black once
      EXPECT_EQ(outside, 0u);
    }
  }
}

TEST_F(ScopeGlXvfb, LumaQualifiedVectorPointsSitInTheirBoxesAsBrightAsTheirLuma)
{
  // One pixel pair of each 75 % bar of ffmpeg's pal75bars in a black
  // picture, through the luma-qualified vector (one texture of the whole
  // buffer): each colour's point is where the vectorscope puts its chroma,
  // inside its 75 % target box of the vector graticule of the same size
  // (1 px), and as bright as its luma: two points of 0.25 (0.15 + 0.85 Y)
  // each in green (2 codes).
  const int w = 720, h = 576, V = 512;
  const Bytes bars75 = bars("pal75bars", w, h);
  Bytes frame(size_t(w) * h * 2);
  for (size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = 128;
    frame[i + 1] = 16;
  }
  const std::vector<BarSample> s = barSamples(bars75, w, h / 2);
  auto code = [](double v, double scale, double zero) { return uint8_t(lround(v * scale + zero)); };
  for (int k = 0; k < 8; ++k) {
    uint8_t* p = &frame[(size_t(40 + 60 * k) * w + 100 + 40 * k) * 2];
    p[0] = code(s[k].cb, 224, 128);
    p[1] = p[3] = code(s[k].y, 219, 16);
    p[2] = code(s[k].cr, 224, 128);
  }
  VectorGraticule vg;
  {
    CWaveVector v(nullptr);
    start(v, 0, 2, 0, w, h, frame); // the vector graticule of this size
    vg = graticule;
    v.StopThread();
  }
  ASSERT_EQ(vg.matrix, 2);
  CWaveVector e(nullptr);
  start(e, 0, 25, 0, w, h, frame);
  GLuint tex = planeTexture(GL_R8, w, 2 * h);
  uploadConverted(e, 0, tex);
  Target fb(V, V);
  drawPlane(e, 0, tex, 0);
  const std::vector<uint8_t> px = fb.rgba();
  e.StopThread();
  // Target boxes B, Cy, G, Yl, R, Mg against the bars' order.
  const struct {
    int bar, box;
  } colours[] = {{1, 3}, {2, 1}, {3, 2}, {4, 5}, {5, 4}, {6, 0}};
  const double r = vg.radius;
  for (const auto& c : colours) {
    SCOPED_TRACE(vg.labelText[c.box]);
    int x, y;
    vectorPoint(vg, false, int(lround(s[c.bar].cb * 224 + 128)), int(lround(s[c.bar].cr * 224 + 128)), &x, &y);
    int green = 0, bx = 0, by = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= V || yy >= V) continue;
        const int gv = px[(size_t(yy) * V + xx) * 4 + 1];
        if (gv > green) green = gv, bx = xx, by = yy;
      }
    const double want = 2 * 255 * 0.25 * (0.15 + 0.85 * ((code(s[c.bar].y, 219, 16) - 16) / 219.0));
    EXPECT_NEAR(green, want, 2.0);
    const ScopeSegment& s1 = vg.target75[c.box].seg[1];
    const double ax = (s1.x1 + s1.x2) / 2.0 - vg.cx, ay = (s1.y1 + s1.y2) / 2.0 - vg.cy;
    const double dx = bx + 0.5 - vg.cx, dy = by + 0.5 - vg.cy;
    double dt = atan2(dy, dx) - atan2(ay, ax);
    while (dt > M_PI) dt -= 2 * M_PI;
    while (dt < -M_PI) dt += 2 * M_PI;
    EXPECT_LE(fabs(dt), 2.0 * M_PI / 180 + 1.0 / r);
    EXPECT_LE(fabs(hypot(dx, dy) / r - hypot(ax, ay) / r), 0.03 + 1.0 / r);
  }
  glDeleteTextures(1, &tex);
  e.ReleaseGLBuffers(0);
}

TEST_F(ScopeGlXvfb, ColourCubeCornersAreTheBarsColours)
{
  // ffmpeg's 100 % bars hold the eight corners of the RGB cube. Through the
  // colour cube (three R8 plane textures, drawn after each plane's call)
  // the calls of planes 0 and 1 draw nothing; with plane 2 every bar lands
  // where the cube's view puts ffmpeg's RGB of that bar (2 px): black
  // 0.25 M below the centre, white 0.25 M above it, u = R - (G + B) / 2
  // across by 0.35 M, v = 0.866 (G - B) up by 0.175 M, s = (R + G + B) / 3
  // up by 0.5 M; nothing lit outside the cube's outline.
  const int w = 720, h = 576, V = 512;
  const Bytes frame = bars("pal100bars", w, h);
  const std::string rgbPath = path("bars.rgb");
  ff("-f rawvideo -pix_fmt uyvy422 -s 720x576 -i " + path("pal100bars.uyvy") + " -pix_fmt rgb24 -f rawvideo " + rgbPath);
  const Bytes rgb = readAll(rgbPath);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 3);
  CWaveVector e(nullptr);
  start(e, 0, 26, 0, w, h, frame);
  GLuint tex[3];
  for (GLuint& t : tex) t = planeTexture(GL_R8, w, h);
  uploadConverted(e, 0, tex[0]);
  Target fb(V, V);
  for (int p = 0; p < 3; ++p) {
    drawPlane(e, 0, tex[p], p);
    if (p == 1) {
      const std::vector<uint8_t> none = fb.lit();
      EXPECT_EQ(std::count(none.begin(), none.end(), 1), 0) << "planes 0 and 1 draw nothing";
    }
  }
  glActiveTexture(GL_TEXTURE0);
  const std::vector<uint8_t> ours = fb.lit();
  e.StopThread();
  auto litNear = [&](double px, double py) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int x = int(floor(px)) + dx, y = int(floor(py)) + dy;
        if (x >= 0 && y >= 0 && x < V && y < V && ours[size_t(y) * V + x]) return true;
      }
    return false;
  };
  const double M = V;
  const char* names[8] = {"white", "yellow", "cyan", "green", "magenta", "red", "blue", "black"};
  for (int k = 0; k < 8; ++k) {
    const uint8_t* p = &rgb[(size_t(h / 2) * w + (w / 8) * k + w / 16) * 3];
    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    const double s = (r + g + b) / 3, u = r - (g + b) / 2, v = 0.8660254 * (g - b);
    EXPECT_TRUE(litNear(V / 2 + 0.35 * M * u, V / 2 + 0.25 * M - 0.5 * M * s - 0.175 * M * v)) << names[k];
  }
  size_t outside = 0, lit = 0;
  for (int y = 0; y < V; ++y)
    for (int x = 0; x < V; ++x)
      if (ours[size_t(y) * V + x]) {
        ++lit;
        outside += fabs(x + 0.5 - V / 2) > 0.35 * M + 2 || y + 0.5 < V / 2 - 0.25 * M - 2 || y + 0.5 > V / 2 + 0.25 * M + 2;
      }
  EXPECT_GE(lit, 8u);
  EXPECT_EQ(outside, 0u);
  glDeleteTextures(3, tex);
  e.ReleaseGLBuffers(0);
}

// The slot's buffer pair belongs to the share group of the context that
// uploaded: a scope view closed while the engine runs ends its group, and
// the driver frees the pair's mapped memory. The workers must not write
// there afterwards (heap corruption), and a view in another group gets a
// pair of its own rather than names of the first group.
TEST_F(ScopeGlXvfb, APairOfAnEndedShareGroupIsNeverWrittenAgain)
{
  static int argc = 1;
  static char name[] = "test_wavevector";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
  const int W = 720, H = 576;
  const Bytes frame = bars("pal75bars", W, H);
  ASSERT_EQ(frame.size(), size_t(W) * H * 2);
  CWaveVector e(nullptr);
  start(e, 0, 3, WV_SET_ONLYLUMA, W, H, frame);
  ScopeSlot& s = e.m_slots[0];
  [[maybe_unused]] GlDriverAllocations driver;
  QOffscreenSurface surface;
  surface.create();
  auto contextOfItsOwn = [] {
    auto c = std::make_unique<QOpenGLContext>();
    return c->create() ? std::move(c) : nullptr;
  };
  std::unique_ptr<QOpenGLContext> first = contextOfItsOwn(), second = contextOfItsOwn();
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->shareGroup(), second->shareGroup());
  auto feed = [&] {
    DFRAME* f = frameOf(frame.data(), uint32_t(frame.size()));
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
  };
  // A picture into a texture of a context of the group: the worker filled
  // the group's pair (uploaded means converted and taken).
  auto convertedIn = [&](QOpenGLContext* c) {
    EXPECT_TRUE(c->makeCurrent(&surface));
    const GLuint tex = planeTexture(GL_R8, W, H);
    feed();
    const uint32_t before = s.uploadedStamp;
    const bool ok = waitFor(e, [&] {
      upload(e, 0, tex, 0);
      return s.contentStamp != 0 && s.uploadedStamp == s.contentStamp && s.uploadedStamp != before;
    });
    glDeleteTextures(1, &tex);
    return ok;
  };
  ASSERT_TRUE(convertedIn(first.get()));
  const uint64_t firstGroup = VgaCurrentGroupId();
  {
    std::lock_guard<std::recursive_mutex> g(s.scopeLock);
    EXPECT_EQ(s.bufferGroup, firstGroup);
    EXPECT_NE(s.target, nullptr);
  }
  // Another group: its own pair, the first group's names left to it.
  ASSERT_TRUE(convertedIn(second.get()));
  const uint64_t secondGroup = VgaCurrentGroupId();
  EXPECT_NE(secondGroup, firstGroup);
  {
    std::lock_guard<std::recursive_mutex> g(s.scopeLock);
    EXPECT_EQ(s.bufferGroup, secondGroup);
  }
  // The second group ends while the worker runs: its pair is forgotten
  // before the driver frees it.
  second->doneCurrent();
  second.reset();
  {
    std::lock_guard<std::recursive_mutex> g(s.scopeLock);
    EXPECT_EQ(s.target, nullptr);
    EXPECT_EQ(s.glContextBuffers, 0);
  }
  // Pictures keep coming: the worker finds no target until the next upload
  // makes a pair in the first group, and converts into that one.
  for (int i = 0; i < 3; ++i) feed();
  ASSERT_TRUE(convertedIn(first.get()));
  {
    std::lock_guard<std::recursive_mutex> g(s.scopeLock);
    EXPECT_EQ(s.bufferGroup, firstGroup);
    EXPECT_NE(s.target, nullptr);
  }
  e.StopThread();
  e.ReleaseGLBuffers(0);
  first->doneCurrent();
  first.reset();
  GlMakeCurrent();
}

} // namespace
