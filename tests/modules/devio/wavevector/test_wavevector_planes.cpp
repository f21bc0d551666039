// Frames of ffmpeg's smptehdbars through the scope engine the way a board
// hands them over (the board's scope items, the feed hook): the planes the
// workers write for the waveform and RGB scopes against ffmpeg's yuv422p /
// yuv422p10le / gbrp of the same frame, and the histogram counts against
// numpy's of the decoded frame.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "deviomode.h"
#include "deviomonitor.h"
#include "pixconv_scope.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

// Renders pictures with ffmpeg, feeds them to a CWaveVector as a board would, and compares the
// results with ffmpeg's own planes or numpy's counts of the same picture. A scope test sets the
// video format, then the slot's type and record, then a plane target where planes are wanted, and
// feeds one frame. The engine works on its own thread, so the tests wait for a content stamp, a
// published count or a log line before they look. Plane buffers belong to the test, which stops
// the thread before comparing them.
class ScopeFrames : public FfmpegScopeTest {
protected:
  static constexpr int kW = 1920, kH = 1080;
  void SetUp() override
  {
    FfmpegScopeTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(g_devioModeHooks.scopeSetMode, nullptr);
    ASSERT_NE(g_devioMonitorServices.scopeAddVideo, nullptr);
  }
  std::string size() const { return std::to_string(kW) + "x" + std::to_string(kH); }
  // Leaves the frame on disk as well as returning it, because ref() and the numpy script read the
  // file. At 1920 pixels a v210 row is 1920 / 6 * 16 = 5120 bytes, already a multiple of 128, so
  // it needs no padding.
  Bytes bars(bool v210)
  {
    const std::string out = path(v210 ? "bars.v210" : "bars.uyvy");
    ff("-f lavfi -i smptehdbars=size=" + size() + " -frames:v 1 " +
       (v210 ? "-pix_fmt yuv422p10le -c:v v210" : "-pix_fmt uyvy422") + " -f rawvideo " + out);
    return readAll(out);
  }
  // Converts the file that bars() wrote, so bars() must have run with the same flag in this test.
  // The engine and the reference then start from identical bytes. The result also stays on disk as
  // ref.<pixFmt>.
  Bytes ref(bool v210, const std::string& pixFmt, const std::string& vf = "")
  {
    const std::string in = path(v210 ? "bars.v210" : "bars.uyvy"), out = path("ref." + pixFmt);
    ff((v210 ? "-f v210 " : "-f rawvideo -pix_fmt uyvy422 ") + std::string("-s ") + size() + " -i " + in +
       (vf.empty() ? "" : " -vf " + vf) + " -pix_fmt " + pixFmt + " -f rawvideo " + out);
    return readAll(out);
  }
  // The scope items as the board passes them.
  int32_t send(CWaveVector& e, Cmd& c) { return g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  // Takes three items for one slot: 64007 carries the type, with the settings in its start field,
  // 64011 the quality, and 64014 is sent with 1.
  void setType(CWaveVector& e, int slot, uint32_t type, uint32_t settings, int quality = 100)
  {
    Cmd t = item(15, 64007, slot, 0x40 | 0x100, int32_t(type));
    t->start = int32_t(settings);
    send(e, t);
    Cmd q = item(15, 64011, slot, 0x40, quality);
    send(e, q);
    Cmd on = item(15, 64014, slot, 0, 1);
    send(e, on);
  }
  // The scope picture request, which also makes the slot's record.
  void requestRecord(CWaveVector& e, int slot, uint32_t bytes)
  {
    // The buffer must have the size of the record that belongs to the slot's type: WaveGraticule
    // for types 3 and 4, VectorGraticule for type 2, HistogramLegend for a histogram.
    Cmd c(bytes);
    c->command = 14;
    c->item = 64019;
    c->value = slot;
    c->start = 512;
    c->end = 512;
    send(e, c);
  }
  void feed(CWaveVector& e, const XJQVIDEO& v, const Bytes& frame)
  {
    e.SetVideoInfo(&v);
    Cmd on = item(15, 64006, 0, 0x100);
    on->start = 1;
    send(e, on);
    DFRAME* f = frameOf(frame.data(), uint32_t(frame.size()));
    ASSERT_NE(f, nullptr);
    g_devioMonitorServices.scopeAddVideo(&e, f);
    // The test gives up its frame as soon as the hook returns, while the worker may still be busy
    // with the picture.
    freeFrame(f);
  }
  // numpy's histogram of one plane of a raw picture, clipped as the scope
  // clips (the bars' flat areas go past the clip level).
  std::vector<uint32_t> numpyCounts(const std::string& file, const std::string& expr, int bins, uint32_t clip)
  {
    // The expression selects the plane from d, the file as a flat byte array, and may use w and h.
    // In the script, minlength fills in empty bins at the top of the range, so the list has one
    // number per bin, and the minimum applies the clip level.
    const std::string script = path("hist.py"), out = path("hist.txt");
    std::ofstream(script) << "import numpy as np\n"
                          << "w, h = " << kW << ", " << kH << "\n"
                          << "d = np.fromfile('" << file << "', dtype=np.uint8)\n"
                          << "p = " << expr << "\n"
                          << "c = np.minimum(np.bincount(p.ravel().astype(np.int64), minlength=" << bins << "), "
                          << clip << ")\n"
                          << "open('" << out << "', 'w').write(' '.join(str(int(x)) for x in c[:" << bins << "]))\n";
    // The distribution's python3-numpy package serves /usr/bin/python3, so that interpreter goes
    // ahead of whichever python3 is first in the PATH.
    const std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // An empty result tells the caller that numpy is missing, and the caller then skips the test.
    if (std::system((py + " -c 'import numpy' 2>/dev/null").c_str()) != 0) return {};
    EXPECT_EQ(std::system((py + " " + script).c_str()), 0);
    std::ifstream in(out);
    std::vector<uint32_t> v;
    uint32_t x;
    while (in >> x) v.push_back(x);
    return v;
  }
};

TEST_F(ScopeFrames, WaveformPlanesEqualFfmpeg)
{
  const size_t wh = size_t(kW) * kH;
  for (bool v210 : {false, true}) {
    SCOPED_TRACE(v210 ? "v210" : "uyvy");
    const Bytes src = bars(v210);
    const Bytes want = ref(v210, v210 ? "yuv422p10le" : "yuv422p");
    CWaveVector e(nullptr);
    XJQVIDEO v = v210 ? videoFormat(kW, kH, 0x76323130u, 16, cycbcr_v210_pitch(kW))
                      : videoFormat(kW, kH, 0x32767579u, 16, 2 * kW);
    e.SetVideoInfo(&v);
    setType(e, 0, 3, 0);
    setType(e, 1, 4, 0);
    requestRecord(e, 0, sizeof(WaveGraticule));
    requestRecord(e, 1, sizeof(WaveGraticule));
    uint32_t kind0 = 0, kind1 = 0;
    const uint32_t size0 = e.PlaneTargetSize(0, &kind0), size1 = e.PlaneTargetSize(1, &kind1);
    // Type 3 wants 4:2:2 planes: a full luma plane and two chroma planes of half width make 2 *
    // wh, or 4147200 bytes. Samples of 10 bits take two bytes each and double that.
    EXPECT_EQ(size0, v210 ? 4 * wh : 2 * wh);
    // Type 4 wants three full-size planes, 3 * wh bytes at 8 bits and 6 * wh at 10.
    EXPECT_EQ(size1, v210 ? 6 * wh : 3 * wh);
    // The fill pattern makes bytes the worker never wrote stand out in the comparison.
    Bytes t0(size0, 0xAA), t1(size1, 0xAA);
    // Both targets are in place before the only frame is fed, so that this frame can be converted
    // into them.
    e.SetPlaneTarget(0, t0.data(), size0, kind0);
    e.SetPlaneTarget(1, t1.data(), size1, kind1);
    feed(e, v, src);
    // Each slot gets its own stamp, so both must be set before the thread is stopped.
    ASSERT_TRUE(waitFor(e, [&] { return e.m_slots[0].contentStamp != 0 && e.m_slots[1].contentStamp != 0; }));
    e.StopThread();
    if (!v210) {
      EXPECT_TRUE(t0 == want);
    } else {
      size_t bad = 0;
      for (size_t i = 0; i < 2 * wh; ++i) {
        uint16_t a, b;
        memcpy(&a, &t0[2 * i], 2);
        memcpy(&b, &want[2 * i], 2);
        // The engine keeps 10-bit samples in the upper bits of a 16-bit word, while ffmpeg keeps
        // them in the lower ones. A luma of 940 is 940 * 64 = 60160 in the target.
        bad += a != uint16_t(b << 6);
      }
      EXPECT_EQ(bad, 0u);
    }
    // RGB planes R, G, B against ffmpeg's gbrp (planes G, B, R).
    if (!v210) {
      // Matrix, range, chroma position and interpolation are spelled out so that the reference
      // does not depend on the scaler's defaults.
      const Bytes gbr =
          ref(false, "gbrp",
              "scale=in_color_matrix=bt709:in_range=tv:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+full_chroma_int");
      int worst = 0;
      // Reorders the engine's R, G, B planes to the G, B, R order of gbrp, so that index p means
      // the same colour on both sides.
      const uint8_t* ours[3] = {t1.data() + wh, t1.data() + 2 * wh, t1.data()};
      for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < wh; ++i) worst = std::max(worst, std::abs(int(ours[p][i]) - int(gbr[p * wh + i])));
      // One step of difference is allowed for rounding in the two conversions.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST_F(ScopeFrames, TooSmallTargetIsLeftAlone)
{
  const size_t wh = size_t(kW) * kH;
  const Bytes src = bars(true);
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(kW, kH, 0x76323130u, 16, cycbcr_v210_pitch(kW));
  e.SetVideoInfo(&v);
  setType(e, 0, 4, 0);
  requestRecord(e, 0, sizeof(WaveGraticule));
  // The 10-bit planes would need 6 * wh bytes, but the target is announced with 3 * wh. The 64
  // bytes behind the announced size show whether anything is written past its end.
  Bytes t(3 * wh + 64, 0xAA); // room for 8-bit planes only
  e.SetPlaneTarget(0, t.data(), uint32_t(3 * wh), 31);
  // The capture has to exist before the frame is fed, or the worker's message could be missed.
  LogCapture log;
  feed(e, v, src);
  // A refused conversion is recognised by its log line, which is what tells the test that the
  // worker has dealt with the frame.
  ASSERT_TRUE(waitFor(e, [&] { return log.count("Waveform  YCbCr10 target buffer too small, unable to convert") > 0; }));
  e.StopThread();
  EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](uint8_t b) { return b == 0xAA; }));
}

// A vector slot that nobody shows yet converts nothing; the frame it took
// reaches the target once one is set, equal to ffmpeg's chroma planes.
TEST_F(ScopeFrames, VectorPlanesComeOnceATargetIsSet)
{
  const size_t wh = size_t(kW) * kH;
  const Bytes src = bars(false);
  const Bytes want = ref(false, "yuv422p");
  CWaveVector e(nullptr);
  XJQVIDEO v = videoFormat(kW, kH, 0x32767579u, 16, 2 * kW);
  e.SetVideoInfo(&v);
  setType(e, 0, 2, 0);
  requestRecord(e, 0, sizeof(VectorGraticule));
  feed(e, v, src);
  // Nothing signals that a conversion did not happen, so the worker gets 200 ms in which it could
  // wrongly have made one.
  usleep(200 * 1000);
  EXPECT_EQ(e.m_slots[0].contentStamp, 0u);
  uint32_t kind = 0;
  const uint32_t size = e.PlaneTargetSize(0, &kind);
  // Only chroma is wanted here: two planes of half width, wh / 2 bytes each.
  ASSERT_EQ(size, wh);
  Bytes t(size, 0xAA);
  // No second frame follows, so whatever arrives in the target must come from the one fed earlier.
  e.SetPlaneTarget(0, t.data(), size, kind);
  ASSERT_TRUE(waitFor(e, [&] { return e.m_slots[0].contentStamp != 0; }));
  e.StopThread();
  // In yuv422p the luma plane fills the first wh bytes, and the two chroma planes follow it.
  EXPECT_TRUE(std::equal(t.begin(), t.end(), want.begin() + wh));
}

TEST_F(ScopeFrames, HistogramCountsEqualNumpy)
{
  // With the luma-only setting there is one histogram, without it three. A 10-bit picture gets
  // 1024 bins in place of 256.
  const struct {
    bool v210;
    uint32_t settings;
    int bins, histograms;
  } cases[] = {{false, WV_SET_ONLYLUMA, 256, 1}, {false, 0, 256, 3}, {true, WV_SET_ONLYLUMA, 1024, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.v210 ? "v210" : "uyvy") << " settings " << c.settings);
    const Bytes src = bars(c.v210);
    std::string file = path(c.v210 ? "bars.v210" : "bars.uyvy");
    if (c.v210) {
      // Called for the file it leaves behind: numpy cannot index packed v210 words directly, so it
      // counts the planar version.
      ref(true, "yuv422p10le");
      file = path("ref.yuv422p10le");
    }
    CWaveVector e(nullptr);
    XJQVIDEO v = c.v210 ? videoFormat(kW, kH, 0x76323130u, 16, cycbcr_v210_pitch(kW))
                        : videoFormat(kW, kH, 0x32767579u, 16, 2 * kW);
    e.SetVideoInfo(&v);
    setType(e, 2, WV_HISTOGRAM, c.settings);
    requestRecord(e, 2, sizeof(HistogramLegend));
    feed(e, v, src);
    ASSERT_TRUE(waitFor(e, [&] { return e.PublishedCount(2) > 0; }));
    // The clip level is 16 times the average bin: 2073600 / 16 = 129600 for 256 bins, and 2073600
    // / 64 = 32400 for 1024.
    const uint32_t clip = uint32_t(uint64_t(kW) * kH / (c.bins / 16));
    // Planes of the picture: UYVY bytes, or the 16-bit words of yuv422p10le.
    const char* planes8[3] = {"d.reshape(h, w * 2)[:, 1::2]", "np.repeat(d.reshape(h, w * 2)[:, 0::4], 2, axis=1)",
                              "np.repeat(d.reshape(h, w * 2)[:, 2::4], 2, axis=1)"};
    // UYVY bytes run U, Y, V, Y, so luma sits at the odd offsets and chroma at 0 and 2 of each
    // four. Each chroma sample is repeated because it covers two pixels, which gives every
    // histogram the same total of w * h before clipping.
    for (int k = 0; k < c.histograms; ++k) {
      // The first w * h words of yuv422p10le are the luma plane, the only one counted for v210.
      const std::string expr = c.v210 ? "d.view('<u2')[:w * h]" : planes8[k];
      const std::vector<uint32_t> want = numpyCounts(file, expr, c.bins, clip);
      if (want.empty()) GTEST_SKIP() << "numpy (python3-numpy) not installed";
      std::vector<uint32_t> got(c.bins);
      ASSERT_EQ(e.GetHistogramCounts(2, k, got.data(), uint32_t(c.bins)), c.bins);
      EXPECT_EQ(got, want) << "histogram " << k;
    }
    // The picture shows bars: the luma histogram's tallest bar reaches the top.
    std::vector<uint8_t> pic(size_t(c.bins) * 4 * c.bins * (c.histograms == 1 ? 1 : 3));
    uint32_t w = 0, h = 0;
    ASSERT_EQ(e.CopyNewestPicture(2, pic.data(), pic.size(), &w, &h), 0);
    EXPECT_EQ(w, uint32_t(c.bins));
    size_t lit = 0;
    // Looks at the first byte of each four-byte pixel only, which is enough to tell a drawn
    // picture from a black one.
    for (size_t i = 0; i < size_t(w) * h; ++i) lit += pic[4 * i] > 0;
    EXPECT_GT(lit, 0u);
  }
}

TEST_F(ScopeFrames, StillLoadedThroughTheBoardIsWhatTheHistogramCounts)
{
  // The application loads a still with the board's item 64013; the board
  // shows it and hands it to its scope engine, whose histogram counts it.
  const Bytes src = bars(false);
  const std::string still = path("still.yuv");
  {
    std::ofstream out(still, std::ios::binary);
    out.write(reinterpret_cast<const char*>(src.data()), std::streamsize(src.size()));
  }
  FakeBoard board(0, DEVIO_KIND_DECKLINK);
  // The still is raw bytes without a header, so the board's format has to describe the file
  // exactly.
  board.m_vid = videoFormat(kW, kH, 0x32767579u, 16, 2 * kW);
  auto* e = new CWaveVector(&board);
  board.m_scope = e;
  e->SetVideoInfo(&board.m_vid);
  setType(*e, 1, WV_HISTOGRAM, 0);
  requestRecord(*e, 1, sizeof(HistogramLegend));
  Cmd on = item(15, 64006, 0, 0x100);
  on->start = 1;
  send(*e, on);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 64013;
  cmd.flags = 0x40 | 0x2000;
  ASSERT_TRUE(mcmdSetName(&cmd, "yuv", still.c_str()));
  board.CDevio::SetMode(&cmd);
  ASSERT_NE(board.m_freezeFrame, nullptr) << "the board holds the still";
  const bool counted = waitFor(*e, [&] { return e->PublishedCount(1) > 0; });
  std::vector<uint32_t> got[3];
  for (int k = 0; k < 3; ++k) {
    got[k].resize(256);
    // Uses no fatal assertion, because that would return before the engine is detached and
    // deleted. The verdict on counted comes after the teardown.
    if (counted) {
      EXPECT_EQ(e->GetHistogramCounts(1, k, got[k].data(), 256), 256);
    }
  }
  // Detached before the delete, so that the board is not left with a pointer to a dead engine.
  board.m_scope = nullptr;
  delete e;
  ASSERT_TRUE(counted);
  const uint32_t clip = uint32_t(uint64_t(kW) * kH / 16);
  const char* planes[3] = {"d.reshape(h, w * 2)[:, 1::2]", "np.repeat(d.reshape(h, w * 2)[:, 0::4], 2, axis=1)",
                           "np.repeat(d.reshape(h, w * 2)[:, 2::4], 2, axis=1)"};
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint32_t> want = numpyCounts(still, planes[k], 256, clip);
    if (want.empty()) GTEST_SKIP() << "numpy (python3-numpy) not installed";
    EXPECT_EQ(got[k], want) << "histogram " << k;
  }
}

TEST_F(ScopeFrames, RawSamplesOfRgbPicturesAreFfmpegs)
{
  // Item 64012 on 32-bit BGRA (either row order), 10-bit RGB in big-endian words, and 16-bit
  // RGB and RGBA pictures made from the same ffmpeg frame: the words are
  // the picture's samples as ffmpeg decodes them.
  const int w = 96, h = 8;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  auto make = [&](const std::string& fmt) {
    const std::string out = path("pic." + fmt);
    ff("-f lavfi -i testsrc2=size=" + size + " -frames:v 1 -pix_fmt " + fmt + " -f rawvideo " + out);
    return readAll(out);
  };
  // gbrp10le is planar and serves as the source for the packed RGB30 picture; the other three are
  // fed or compared as ffmpeg wrote them.
  const Bytes bgra = make("bgra"), gbr10 = make("gbrp10le"), rgb48 = make("rgb48le"), rgba64 = make("rgba64le");
  // The same BGRA picture bottom row first, as uncompressed RGB of positive
  // height is stored.
  Bytes bgraUp(bgra.size());
  // Source row 0 becomes row 7 of the flipped picture, and row 7 becomes row 0.
  for (int y = 0; y < h; ++y)
    memcpy(&bgraUp[size_t(h - 1 - y) * w * 4], &bgra[size_t(y) * w * 4], size_t(w) * 4);
  // Three planes of two-byte samples: 96 * 8 * 6 = 4608 bytes.
  ASSERT_EQ(gbr10.size(), size_t(w) * h * 6);
  // RGB30: R in bits 31-22, G 21-12, B 11-2 of a big-endian word.
  Bytes rgb30(size_t(w) * h * 4);
  auto plane10 = [&](int p, size_t i) {
    uint16_t v;
    memcpy(&v, &gbr10[(size_t(p) * w * h + i) * 2], 2);
    return uint32_t(v);
  };
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    // A pure red pixel of 1023, 0, 0 gives 0xFFC00000, stored as the bytes FF C0 00 00.
    const uint32_t v = plane10(2, i) << 22 | plane10(0, i) << 12 | plane10(1, i) << 2; // gbrp: G, B, R
    rgb30[4 * i] = uint8_t(v >> 24);
    rgb30[4 * i + 1] = uint8_t(v >> 16);
    rgb30[4 * i + 2] = uint8_t(v >> 8);
    rgb30[4 * i + 3] = uint8_t(v);
  }
  // In each case, per is the number of words a pixel yields, pixelBytes its size in the frame, and
  // kind the value expected back in audioMask. The want function gives word k of a pixel, with
  // pixels counted from the top left.
  struct Case {
    const char* name;
    uint32_t code;
    uint16_t bits;
    const Bytes* frame;
    int32_t height; // negative: top row first
    uint32_t per, pixelBytes, kind;
    std::function<uint16_t(size_t pixel, uint32_t k)> want;
  };
  auto u16 = [](const Bytes& b, size_t at) {
    uint16_t v;
    memcpy(&v, &b[at], 2);
    return v;
  };
  // Expected word order differs by format: BGRA comes back as R, G, B, A, RGB30 as B, G, R, and
  // the 16-bit formats in stored order. With code 0 the sign of the height selects the row order;
  // the coded formats are stored top row first although their height is positive.
  const Case cases[] = {
      {"BGRA bottom-up", 0, 32, &bgraUp, h, 4, 4, 4,
       [&](size_t px, uint32_t k) { static const int o[4] = {2, 1, 0, 3}; return uint16_t(bgra[4 * px + o[k]]); }},
      {"BGRA", 0, 32, &bgra, -h, 4, 4, 4,
       [&](size_t px, uint32_t k) { static const int o[4] = {2, 1, 0, 3}; return uint16_t(bgra[4 * px + o[k]]); }},
      {"RGB30", 0x5231306Bu /* DPX R10k */, 32, &rgb30, h, 3, 4, 4,
       [&](size_t px, uint32_t k) { static const int pl[3] = {1, 0, 2}; return uint16_t(plane10(pl[k], px)); }},
      {"RG48", 0x52473438u, 48, &rgb48, h, 3, 6, 0x2000, [&](size_t px, uint32_t k) { return u16(rgb48, 6 * px + 2 * k); }},
      {"RG64", 0x52473634u, 64, &rgba64, h, 4, 8, 0x2000,
       [&](size_t px, uint32_t k) { return u16(rgba64, 8 * px + 2 * k); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CWaveVector e(nullptr);
    XJQVIDEO v = videoFormat(w, c.height, c.code, c.bits, uint32_t(w) * c.pixelBytes);
    e.SetVideoInfo(&v);
    Cmd on = item(15, 64006, 0, 0x100);
    on->start = 1;
    send(e, on);
    DFRAME* f = frameOf(c.frame->data(), uint32_t(c.frame->size()));
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
    // Starting at pixel 5 instead of 0 makes an ignored offset visible. Ten pixels are 40 words
    // for BGRA and 30 for RGB30.
    const int32_t start = 5, count = int32_t(10 * c.per);
    Cmd get = item(14, 64012, count);
    get->value = start;
    get->start = 1;
    // The end row is exclusive: rows 1 to 5 come back, five in all.
    get->end = 6;
    send(e, get);
    EXPECT_EQ(get->audioMask, c.kind);
    EXPECT_EQ(get->videoMask, uint32_t(start));
    // The row length is reported in bytes, two per word, so 80 for the 40 words of BGRA.
    EXPECT_EQ(get->speed, 2 * count);
    const uint16_t* words = reinterpret_cast<const uint16_t*>(get->data);
    size_t bad = 0;
    for (int r = 0; r < 5; ++r)
      for (int i = 0; i < count; ++i) {
        // Rows of count words follow each other without gaps. For BGRA, r = 2 and i = 7 mean pixel
        // 3 * 96 + 5 + 1 = 294 and its word 3, the alpha.
        const size_t px = size_t(1 + r) * w + start + size_t(i) / c.per;
        bad += words[size_t(r) * count + i] != c.want(px, uint32_t(i) % c.per);
      }
    EXPECT_EQ(bad, 0u);
    e.StopThread();
  }
}

} // namespace
