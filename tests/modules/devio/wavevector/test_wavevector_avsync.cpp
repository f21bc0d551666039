// The audio/video sync overlay as the application uses it: a slot of type
// 31 with its pattern, sample point and rectangle; an ffmpeg clip's frames
// and sound through the board's feed, one video frame at a time with its
// audio. The offsets are compared with where ffmpeg put the flash and the
// burst.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <string>

#include "deviomode.h"
#include "deviomonitor.h"
#include "kvaudiofind.h"
#include "kvlog.h"
#include "kvos.h"
#include "scopetest.h"
#include "wavevectorsync.h"

using namespace scopetest;

namespace {

const int W = 320, H = 240, kRate = 48000, kFps = 25, kPerFrame = kRate / kFps;

class ScopeAvSync : public FfmpegScopeTest {
protected:
  void send(CWaveVector& e, Cmd& c) { g_devioModeHooks.scopeSetMode(&e, nullptr, c.c()); }
  // A type-31 slot at 800 x 600 with the settings word and sample point.
  void overlay(CWaveVector& e, int32_t slot, uint32_t settings, int32_t x, int32_t y)
  {
    XJQVIDEO v = videoFormat(W, H, 0x59565955u, 16, 2 * W);
    v.rate = kFps;
    v.scale = 1;
    e.SetVideoInfo(&v);
    XJQAUDIO au;
    memset(&au, 0, sizeof(au));
    au.wfx.bitsPerSample = 16;
    au.wfx.samplesPerSec = kRate;
    au.wfx.channels = 4;
    e.SetAudioInfo(&au);
    e.SetAudioPairs(2);
    Cmd t = item(15, 64007, slot, 0x40 | 0x20 | 0x100, 31);
    t->start = int32_t(settings);
    t->videoMask = 0;
    t->audioMask = (800u << 16) | 600u;
    send(e, t);
    Cmd p = item(15, 64024, slot);
    p->start = x;
    p->end = y;
    send(e, p);
    Cmd on = item(15, 64006, 0, 0x100);
    on->start = 1;
    send(e, on);
  }
  // Feeds frame k's sound (both pairs) and picture and waits for the pass
  // over it. Each frame's sound is stamped later than the one before it,
  // so the pass chooses it as the nearest.
  // With `soundNumber` >= 0 the sound is numbered as the clip frame it
  // belongs to, as the engine's sound board numbers it.
  void feed(CWaveVector& e, int32_t slot, const uint8_t* picture, const uint8_t* sound, uint32_t k,
            int32_t soundNumber = -1)
  {
    while (kvOSGetMs() == m_lastSound) e.WaitForWork(1);
    for (int32_t pair = 0; pair < 2; ++pair) {
      DFRAME* a = frameOf(sound, kPerFrame * 4);
      if (soundNumber >= 0) a->frameNumber = soundNumber;
      g_devioMonitorServices.scopeAddAudio(&e, a, pair);
      freeFrame(a);
    }
    m_lastSound = kvOSGetMs();
    ScopeSlot& s = e.m_slots[slot];
    const uint32_t taken = s.framesTaken;
    e.m_newPicture = 0;
    DFRAME* f = frameOf(picture, uint32_t(2 * W * H));
    f->frameNumber = int32_t(k);
    f->tc2 = k;
    g_devioMonitorServices.scopeAddVideo(&e, f);
    freeFrame(f);
    ASSERT_TRUE(waitFor(e, [&] { return s.framesTaken != taken && e.m_newPicture.load() != 0; }, 20)) << "frame " << k;
  }
  uint32_t m_lastSound{};
};

// Sync events in the log since it was cleared.
int syncEvents()
{
  int n = 0;
  for (int32_t back = 0;; ++back) {
    char text[KV_ERRLOG_TEXT_MAX + 1] = "";
    if (ErrLogGet(back, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text) != 0) break;
    if (std::string(text).rfind("AVSync\tSync frame detected\t", 0) == 0) ++n;
  }
  return n;
}

TEST_F(ScopeAvSync, BurstAfterTheFlashIsItsOffsetOnEveryChannel)
{
  // ffmpeg: black frames with a white one at 2.0 s; silence with a 40 ms
  // 1 kHz burst at 2.12 s on both channels. Frames 40 to 62 are fed.
  const std::string v = path("clip.uyvy"), a = path("clip.s16");
  ff("-f lavfi -i \"color=c=black:s=" + std::to_string(W) + "x" + std::to_string(H) + ":r=" + std::to_string(kFps) +
     ":d=3,format=yuv422p,geq=lum='if(eq(N,50),235,16)':cb=128:cr=128\" -pix_fmt uyvy422 -f rawvideo " + v);
  ff("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*between(t,2.12,2.16)|0.5*sin(2*PI*1000*t)*between(t,2.12,2.16)'"
     ":s=" + std::to_string(kRate) + ":d=3\" -f s16le -ac 2 " + a);
  const Bytes pictures = readAll(v), sound = readAll(a);
  ASSERT_EQ(pictures.size(), size_t(2 * W * H) * 75);
  ASSERT_EQ(sound.size(), size_t(kRate) * 3 * 4);
  // Where ffmpeg put them: the white frame, and the burst's first sample.
  uint32_t white = 0, burst = 0;
  for (uint32_t k = 0; k < 75; ++k)
    if (pictures[size_t(2 * W * H) * k + 1] > 200) white = k;
  for (uint32_t i = 0; i < sound.size() / 4; ++i) {
    int16_t l;
    memcpy(&l, &sound[size_t(i) * 4], 2);
    if (l != 0) {
      burst = i;
      break;
    }
  }
  ASSERT_EQ(white, 50u);
  ASSERT_NEAR(double(burst), 2.12 * kRate, 2.0);
  const double want = double(burst) - double(white) * kPerFrame; // samples from the flash

  CWaveVector e(nullptr);
  ErrLogSetMode(2, nullptr);
  overlay(e, 3, 0x02000000, 50, 50);
  // The sound before the first frame: the worker takes a pair's older
  // queued frame, which then changes with every frame fed.
  for (int32_t pair = 0; pair < 2; ++pair) {
    DFRAME* f = frameOf(&sound[size_t(kPerFrame) * 4 * 39], kPerFrame * 4);
    g_devioMonitorServices.scopeAddAudio(&e, f, pair);
    freeFrame(f);
  }
  m_lastSound = kvOSGetMs();
  for (uint32_t k = 40; k < 63; ++k)
    feed(e, 3, &pictures[size_t(2 * W * H) * k], &sound[size_t(kPerFrame) * 4 * k], k);
  int32_t offsets[16], value = 0;
  ASSERT_EQ(e.SyncOffsets(offsets, &value), 0);
  EXPECT_EQ(value, -1); // no latency reading asked for
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(offsets[c], want, 48) << "channel " << c; // 1 ms
    EXPECT_NEAR(offsets[c] * 1000.0 / kRate, 120.0, 1.0) << "channel " << c;
    EXPECT_EQ(int32_t(floor(offsets[c] * double(kFps) / kRate)), 3) << "channel " << c;
  }
  for (int c = 4; c < 16; ++c) EXPECT_EQ(offsets[c], WV_SYNC_NONE) << "channel " << c;
  EXPECT_EQ(syncEvents(), 1);
  // The picture carries the strip and the table (light pixels right of
  // three quarters of the width).
  Bytes pic(size_t(800) * 600 * 4);
  uint32_t pw = 0, ph = 0;
  ASSERT_EQ(e.CopyNewestPicture(3, pic.data(), pic.size(), &pw, &ph), 0);
  ASSERT_EQ(pw, 800u);
  int light = 0;
  for (uint32_t y = 100; y < 400; ++y)
    for (uint32_t x = 600; x < 780; ++x) light += pic[(size_t(y) * pw + x) * 4 + 1] > 150;
  EXPECT_GT(light, 50);
  e.StopThread();
}

// Played through a sound device the sound reaches the engine ahead of its
// picture by the device's buffer (here 12 frames): the offsets are still
// counted from the flash frame's own sound.
TEST_F(ScopeAvSync, SoundAheadOfThePictureIsPairedByFrameNumber)
{
  const std::string v = path("clip.uyvy"), a = path("clip.s16");
  ff("-f lavfi -i \"color=c=black:s=" + std::to_string(W) + "x" + std::to_string(H) + ":r=" + std::to_string(kFps) +
     ":d=3,format=yuv422p,geq=lum='if(eq(N,30),235,16)':cb=128:cr=128\" -pix_fmt uyvy422 -f rawvideo " + v);
  ff("-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)*between(t,1.32,1.40)|0.5*sin(2*PI*1000*t)*between(t,1.32,1.40)'"
     ":s=" + std::to_string(kRate) + ":d=3\" -f s16le -ac 2 " + a);
  const Bytes pictures = readAll(v), sound = readAll(a);
  ASSERT_EQ(pictures.size(), size_t(2 * W * H) * 75);
  int64_t burst = -1;
  for (uint32_t i = 0; i < sound.size() / 4 && burst < 0; ++i) {
    int16_t l;
    memcpy(&l, &sound[size_t(i) * 4], 2);
    if (l > 100 || l < -100) burst = i;
  }
  ASSERT_NEAR(double(burst), 1.32 * kRate, 2.0);
  const double want = double(burst) - 30.0 * kPerFrame;
  constexpr uint32_t kLead = 12;
  CWaveVector e(nullptr);
  ErrLogSetMode(2, nullptr);
  overlay(e, 3, 0x02000000, 50, 50);
  for (int32_t pair = 0; pair < 2; ++pair) {
    DFRAME* f = frameOf(&sound[size_t(kPerFrame) * 4 * (19 + kLead)], kPerFrame * 4);
    f->frameNumber = int32_t(19 + kLead);
    g_devioMonitorServices.scopeAddAudio(&e, f, pair);
    freeFrame(f);
  }
  m_lastSound = kvOSGetMs();
  for (uint32_t k = 20; k < 55; ++k)
    feed(e, 3, &pictures[size_t(2 * W * H) * k], &sound[size_t(kPerFrame) * 4 * (k + kLead)], k, int32_t(k + kLead));
  int32_t offsets[16], value = 0;
  ASSERT_EQ(e.SyncOffsets(offsets, &value), 0);
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(offsets[c], want, 48) << "channel " << c;
  for (int c = 4; c < 16; ++c) EXPECT_EQ(offsets[c], WV_SYNC_NONE) << "channel " << c;
  EXPECT_EQ(syncEvents(), 1);
  e.StopThread();
}

TEST_F(ScopeAvSync, SilenceAndDistanceMarks)
{
  // Windows set by the test: the start of a silent run, with and without
  // the sound's travel time taken off.
  CWaveVector e(nullptr);
  XJQAUDIO au;
  memset(&au, 0, sizeof(au));
  au.wfx.bitsPerSample = 16;
  au.wfx.samplesPerSec = kRate;
  au.wfx.channels = 2;
  e.SetAudioInfo(&au);
  AvSyncState* st = e.SyncState();
  ASSERT_NE(st, nullptr);
  const uint32_t n = 3 * kPerFrame;
  const auto window = [&](uint32_t silentFrom, uint32_t burstAt) {
    std::vector<int16_t> s(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
      const int16_t v = i < silentFrom ? int16_t(i % 2 ? 3000 : -3000) : 0;
      const int16_t b = i >= burstAt && i < burstAt + 1920 ? int16_t(16000 * sin(2 * M_PI * 1000.0 * (i - burstAt) / kRate)) : 0;
      s[2 * i] = burstAt < n ? b : v;
      s[2 * i + 1] = burstAt < n ? b : int16_t(v / 2);
    }
    st->window[0].assign(reinterpret_cast<uint8_t*>(s.data()), reinterpret_cast<uint8_t*>(s.data() + s.size()));
  };
  window(100, n);
  ASSERT_EQ(e.FindAudioSyncMark(0, 0x80000000u, 0, 0), 0);
  EXPECT_EQ(st->offsets[0], 100 - int32_t(n / 3));
  EXPECT_EQ(st->offsets[1], 100 - int32_t(n / 3));
  // 3.43 m in metres at 48 kHz skips 480 samples: the run at 100 is passed
  // over, and the scan finds silence only where its own count starts.
  window(100, n);
  ASSERT_EQ(e.FindAudioSyncMark(0, 0x80000000u, 0x40, 3.43f), 0);
  EXPECT_EQ(st->offsets[0], 480 - int32_t(n / 3));
  // A burst at 3000: its start, from the middle third, with and without a
  // distance in feet (11.25 ft is 480 samples too: the burst is after it).
  window(0, 3000);
  ASSERT_EQ(e.FindAudioSyncMark(0, 0, 0, 0), 0);
  EXPECT_NEAR(st->offsets[0], 3000 - int32_t(n / 3), 2);
  ASSERT_EQ(e.FindAudioSyncMark(0, 0, 0x20, 11.25f), 0);
  EXPECT_NEAR(st->offsets[1], 3000 - int32_t(n / 3), 2);
  // No mark, another mode, an empty window: -1 and no offsets.
  window(n, n + 1);
  std::fill(st->window[0].begin(), st->window[0].end(), uint8_t(40));
  EXPECT_EQ(e.FindAudioSyncMark(0, 0, 0, 0), -1);
  EXPECT_EQ(st->offsets[0], WV_SYNC_NONE);
  EXPECT_EQ(e.FindAudioSyncMark(0, 0x40000000u, 0, 0), -1);
  st->window[0].clear();
  EXPECT_EQ(e.FindAudioSyncMark(0, 0x80000000u, 0, 0), -1);
  EXPECT_EQ(e.FindAudioSyncMark(9, 0, 0, 0), -1);
}

TEST(ScopeSineFinder, BurstStartsAndOddCalls)
{
  const uint32_t n = 6000;
  std::vector<int16_t> s(n, 0);
  for (uint32_t i = 2500; i < 4500; ++i) s[i] = int16_t(12000 * sin(2 * M_PI * 1500.0 * (i - 2500) / 48000));
  KVAudioFind* f = kvAudioFindOpen(48000.0f, 500.0f, 100, 0.8f, 50);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(kvAudioFindSineBursts(f, s.data(), n), 0);
  EXPECT_NEAR(double(kvAudioFindGetHit(f)), 2500.0, 1.0);
  // A tone below the lowest frequency, noise, and quiet samples are none.
  for (uint32_t i = 2500; i < 4500; ++i) s[i] = int16_t(12000 * sin(2 * M_PI * 200.0 * (i - 2500) / 48000));
  EXPECT_EQ(kvAudioFindSineBursts(f, s.data(), n), -1);
  EXPECT_EQ(kvAudioFindGetHit(f), -1);
  uint32_t x = 1;
  for (auto& v : s) v = int16_t((x = x * 1664525u + 1013904223u) >> 17);
  EXPECT_EQ(kvAudioFindSineBursts(f, s.data(), n), -1);
  for (uint32_t i = 0; i < n; ++i) s[i] = int16_t(30 * sin(2 * M_PI * 1000.0 * i / 48000));
  EXPECT_EQ(kvAudioFindSineBursts(f, s.data(), n), -1);
  EXPECT_EQ(kvAudioFindSineBursts(f, nullptr, n), -1);
  EXPECT_EQ(kvAudioFindSineBursts(f, s.data(), 10), -1);
  kvAudioFindClose(f);
  EXPECT_EQ(kvAudioFindOpen(0.0f, 500.0f, 100, 0.8f, 50), nullptr);
  EXPECT_EQ(kvAudioFindOpen(48000.0f, 500.0f, 0, 0.8f, 50), nullptr);
  EXPECT_EQ(kvAudioFindSineBursts(nullptr, s.data(), n), -1);
  EXPECT_EQ(kvAudioFindGetHit(nullptr), -1);
}

} // namespace
