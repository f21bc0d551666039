// Planar 4:2:0 owners (I420 and YV12) on a simulated KONA 4 at 1080i 29.97
// in 8 bits: a picture on SDI input 1 recorded through avGetRecFrame is
// ffmpeg's yuv420p of it (nearest-neighbour scaling), the planes in the code's order;
// a 4:2:0 picture played through avPutPlayFrame leaves the output as
// ffmpeg's uyvy422 of it.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "boardsim.h"
#include "devio.h"
#include "fakeboard.h"
#include "konaboard.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr uint32_t kI420 = 0x30323449u, kYv12 = 0x32315659u;

// An 8-bit 2vuy picture whose chroma drifts slowly down the picture (so
// averaging two lines and taking one of them agree within 1) and whose
// luma does not repeat.
std::string smoothPicture(uint32_t w, uint32_t h)
{
  std::string p(size_t(w) * h * 2, '\0');
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; x += 2) {
      uint8_t* q = reinterpret_cast<uint8_t*>(&p[(size_t(y) * w + x) * 2]);
      q[0] = uint8_t(128 + 80 * sin(x / 97.0 + y / 240.0));
      q[1] = uint8_t(16 + (x * 3 + y * 5) % 220);
      q[2] = uint8_t(128 + 70 * cos(x / 131.0 - y / 300.0));
      q[3] = uint8_t(16 + (x * 7 + y * 3 + 1) % 220);
    }
  return p;
}

// ffmpeg's conversion of a raw picture between two pixel formats.
std::string ffmpegConvert(const std::string& dir, const std::string& in, const char* from, const char* to, uint32_t w,
                          uint32_t h)
{
  const std::string path = dir + "/in.raw";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  fwrite(in.data(), 1, in.size(), f);
  fclose(f);
  char cmd[512];
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' -sws_flags neighbor -pix_fmt %s -f rawvideo -", from,
           unsigned(w), unsigned(h), path.c_str(), to);
  return lumrixtest::runBytes(cmd);
}

// Luma bytes equal, chroma bytes within 2; the count of those that are not.
size_t countOff(const uint8_t* got, const uint8_t* want, size_t n, bool (*isLuma)(size_t, void*), void* ctx)
{
  size_t off = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = abs(int(got[i]) - int(want[i]));
    if (isLuma(i, ctx) ? d != 0 : d > 2) ++off;
  }
  return off;
}

class KonaPlanar : public AjaStoreTest {
protected:
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    if (!m_dir.empty() && system(("rm -rf '" + m_dir + "'").c_str()) != 0) {
    }
    AjaStoreTest::TearDown();
  }
  // A fresh simulated KONA 4 at 1080i 8-bit whose owner format is I420 or
  // YV12 (the 4:2:0 codec row), any handle before it closed.
  void openAs(uint32_t fcc)
  {
    if (m_h) avClose(&m_h);
    BoardSimReset();
    AjaRegistryReset();
    setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
    setDword(KVCFG_XJQ_INTERNAL0, "Bits", 8);
    setDword(KVCFG_XJQ_INTERNAL0, "Compression", 0x20000000u);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "Codec420Type", fcc == kYv12 ? 1 : 0);
    addKona4({0x1380B21Du});
  }
  AvHandle* m_h = nullptr;
  std::string m_dir;
};

} // namespace

TEST_F(KonaPlanar, RecordedAndPlayedPicturesAreFfmpegs420)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  char tmpl[] = "/tmp/konaplanar-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  m_dir = tmpl;
  for (const uint32_t fcc : {kI420, kYv12}) {
    const char* name = fcc == kI420 ? "I420" : "YV12";
    SCOPED_TRACE(name);
    openAs(fcc);
    std::shared_ptr<Device> dev = BoardSimDevice(Kit::Aja, 0);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    CAjaKona* aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(aja, nullptr);
    CKonaBoard* b = aja->Board(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(aja->m_vid.bmi.compression, fcc);
    const uint32_t w = uint32_t(aja->m_vid.bmi.width), h = uint32_t(abs(aja->m_vid.bmi.height));
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    const size_t lumaBytes = size_t(w) * h, planeBytes = lumaBytes / 4;
    driveByHand(b);

    // Record one picture.
    const std::string src = smoothPicture(w, h);
    const std::string ref = ffmpegConvert(m_dir, src, "uyvy422", "yuv420p", w, h);
    ASSERT_EQ(ref.size(), lumaBytes + 2 * planeBytes);
    // The code's plane order: I420 U then V, YV12 V then U.
    std::string want = ref;
    if (fcc == kYv12) {
      memcpy(&want[lumaBytes], ref.data() + lumaBytes + planeBytes, planeBytes);
      memcpy(&want[lumaBytes + planeBytes], ref.data() + lumaBytes, planeBytes);
    }
    ASSERT_EQ(b->SetChannelDirection(1, true), 0);
    stepTimingClock(b->m_framePeriodUs);
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
    ASSERT_EQ(b->RecStartCirc(), 0);
    tickToRecordStart(b, false);
    SimFrame in;
    in.video.assign(src.begin(), src.end());
    dev->FeedInput(1, {in});
    BoardSimTick();
    ASSERT_EQ(b->RecordStep(), 0);
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->length, uint32_t(want.size()));
    size_t lumaLimit = lumaBytes;
    auto isLuma = [](size_t i, void* ctx) { return i < *static_cast<size_t*>(ctx); };
    EXPECT_EQ(countOff(f->data, reinterpret_cast<const uint8_t*>(want.data()), want.size(), isLuma, &lumaLimit), 0u);
    // The U plane is where the code puts it: its first byte is ffmpeg's U.
    const size_t uAt = fcc == kI420 ? lumaBytes : lumaBytes + planeBytes;
    EXPECT_LE(abs(int(f->data[uAt]) - int(uint8_t(ref[lumaBytes]))), 2);
    avPutRecFrame(&m_h, 1, 1, f);
    // Play the 4:2:0 picture back: stopped, the channel leaves capture
    // (which goes on for the monitors) for playback.
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    b->AutoCirculateStop(b->m_channel, false);
    ASSERT_EQ(b->SetChannelDirection(0, true), 0);
    ASSERT_EQ(b->PlayStartCirc(), 0);
    DFRAME* p = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &p, uint32_t(w * h * 2)), 0u);
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p->capacity, uint32_t(want.size()));
    memcpy(p->data, want.data(), want.size());
    p->length = uint32_t(want.size());
    p->framesLeft = 1;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &p, 0), 0u);
    for (uint32_t pair = 0; pair < 8; ++pair) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * pair), 0, &a, 1602 * 8), 0u) << pair;
      ASSERT_NE(a, nullptr);
      memset(a->data, 0, 1602 * 8);
      a->length = 1602 * 8;
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * pair), 0, &a, 0), 0u) << pair;
    }
    ASSERT_EQ(b->PlayStep(), 0);
    BoardSimTick();
    const std::string back = ffmpegConvert(m_dir, ref, "yuv420p", "uyvy422", w, h);
    ASSERT_EQ(back.size(), lumaBytes * 2);
    std::vector<uint8_t> out;
    for (int o = 1; o <= 4 && out.empty(); ++o) {
      const std::vector<SimFrame> d = dev->OutputDump(o);
      if (!d.empty()) out = d.back().video;
    }
    ASSERT_GE(out.size(), back.size());
    // 2vuy: odd bytes are luma.
    auto odd = [](size_t i, void*) { return (i & 1) != 0; };
    EXPECT_EQ(countOff(out.data(), reinterpret_cast<const uint8_t*>(back.data()), back.size(), odd, nullptr), 0u);
    EXPECT_EQ(b->m_planarDrops, 0u);
    b->PlayStopCirc();

    // A played frame too short for its picture is a reported drop.
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &p, uint32_t(w * h * 2)), 0u);
    p->length = 100;
    EXPECT_NE(avPutPlayFrame(&m_h, 1, 1, &p, 0), 0u);
    EXPECT_EQ(b->m_planarDrops, 1u);
  }
}

// A picture the frame library will not exchange (a record it did not make)
// is lost, for both plane orders: the call answers failure, the caller's
// pointer is cleared, the drop counted and logged, and nothing is queued.
TEST_F(KonaPlanar, AFailedExchangeClearsTheCallersPointerAndCountsADrop)
{
  for (const uint32_t fcc : {kI420, kYv12}) {
    SCOPED_TRACE(fcc == kI420 ? "I420" : "YV12");
    openAs(fcc);
    m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_h, nullptr);
    CAjaKona* aja = dynamic_cast<CAjaKona*>(m_h->videoBoards[0]);
    ASSERT_NE(aja, nullptr);
    CKonaBoard* b = aja->Board(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(aja->m_vid.bmi.compression, fcc);
    const uint32_t w = uint32_t(aja->m_vid.bmi.width), h = uint32_t(abs(aja->m_vid.bmi.height));
    std::vector<uint8_t> pixels(size_t(w) * h * 3 / 2, 0x80);
    std::unique_ptr<DFRAME> foreign(new DFRAME());
    foreign->data = pixels.data();
    foreign->capacity = foreign->length = uint32_t(pixels.size());
    foreign->framesLeft = 1;
    DFRAME* p = foreign.get();
    const uint32_t queued = uint32_t(d_ListCount(aja->m_playQ));
    LogCapture log;
    EXPECT_NE(avPutPlayFrame(&m_h, 1, 1, &p, 0), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(b->m_planarDrops, 1u);
    EXPECT_NE(log.text().find("DFrameSwap-FAIL(Freeing incoming frame) - Frame will be missing on output"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(uint32_t(d_ListCount(aja->m_playQ)), queued);
  }
}
