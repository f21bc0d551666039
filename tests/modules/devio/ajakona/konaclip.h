// The fixture of the frame-path tests: a simulated KONA 4 carrying 1080i
// 29.97 10-bit, opened through avOpen, with the ffmpeg clip (simclip.h) at
// hand for its input and as the reference.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>

#include "ajastore.h"
#include "devio.h"
#include "simclip.h"
#include "vclock.h"

class KonaClipTest : public AjaStoreTest {
protected:
  static constexpr int kFrames = 10;
  static const lumrixtest::SimClip*& clip()
  {
    static const lumrixtest::SimClip* c = nullptr;
    return c;
  }
  static void SetUpTestSuite() { clip() = lumrixtest::sharedSimClip(kFrames); }
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_NE(clip(), nullptr);
    AjaStoreTest::SetUp();
    addKona4({0x1380B21Du});
    m_dev = boardsim::BoardSimDevice(boardsim::Kit::Aja, 0);
    ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    stepTimingClock(m_aja->m_sys.framePeriodUs);
  }
  void TearDown() override
  {
    m_clock.reset();
    if (m_h) avClose(&m_h);
    if (m_b) AjaStoreTest::TearDown();
  }
  // Frames recorded, through avGetRecFrame: each pair's samples appended
  // (step bytes a sample frame), and pair 1's sample frames of each.
  void takeRecordedPairs(int frames, uint32_t step, std::vector<std::string>& pairs, std::vector<int>* samples)
  {
    pairs.assign(8, {});
    for (int n = 0; n < frames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
      avFreeFrame(&m_h, 1, 1, f);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p + 1 << " frame " << n;
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->length % step, 0u);
        pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
        if (p == 0 && samples) samples->push_back(int(a->length / step));
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
    }
  }
  // The next recorded pairs: each ffmpeg's pan of clip frame n's sound,
  // numbered `number` (not looked at when negative).
  void expectClipFramePairs(int n, int32_t number = -1)
  {
    const lumrixtest::SimClip* s = clip();
    size_t from = 0;
    for (int k = 0; k < n; ++k) from += size_t(s->cadence[size_t(k)]) * 8;
    const size_t bytes = size_t(s->cadence[size_t(n)]) * 8;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " clip frame " << n;
      ASSERT_NE(a, nullptr);
      if (number >= 0) {
        EXPECT_EQ(a->frameNumber, number) << "pair " << p << " clip frame " << n;
      }
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(a->data), a->length) == s->pairs[p].substr(from, bytes))
          << "pair " << p << " clip frame " << n;
      avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
  }
  // Neither a picture nor sound is left in the record queues.
  void expectNothingMoreRecorded()
  {
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u) << "more pictures recorded";
    EXPECT_NE(avGetRecFrame(&m_h, 3, 0, &none), 0u) << "more sound recorded";
  }
  // The clip's pictures and pairs into the play queues through avPutPlayFrame.
  // The pictures are numbered from firstNumber when it is not negative;
  // queued while paused at speed 0 they are stills, at 65520 frames to play.
  void queueClip(int32_t firstNumber = -1, uint32_t speed = 0)
  {
    const lumrixtest::SimClip* s = clip();
    int32_t n = firstNumber;
    for (const boardsim::SimFrame& c : s->cableFrames()) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s->frameBytes)), 0u);
      ASSERT_NE(f, nullptr);
      ASSERT_GE(f->capacity, s->frameBytes);
      memcpy(f->data, c.video.data(), s->frameBytes);
      f->length = uint32_t(s->frameBytes);
      if (firstNumber >= 0) f->frameNumber = n++;
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, speed), 0u);
      const size_t samples = c.audio.size() / 16;
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(samples * 8)), 0u) << p;
        ASSERT_NE(a, nullptr);
        int32_t* d = reinterpret_cast<int32_t*>(a->data);
        for (size_t i = 0; i < samples; ++i) {
          d[2 * i] = c.audio[i * 16 + 2 * p];
          d[2 * i + 1] = c.audio[i * 16 + 2 * p + 1];
        }
        a->length = uint32_t(samples * 8);
        ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, speed), 0u) << p;
      }
    }
  }
  // Reads the whole clip back through avGetRecFrame: each picture equals
  // ffmpeg's decode and is numbered from the record start (firstNumber for
  // the first), each pair equals ffmpeg's pan of it in the 1601/1602
  // cadence, and nothing more is queued.
  void expectRecordedClip(int32_t firstNumber = 0)
  {
    const lumrixtest::SimClip* s = clip();
    std::vector<std::string> pairs(8);
    std::vector<int> samples;
    for (int n = 0; n < kFrames; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetRecFrame(&m_h, 1, 1, &f), 0u) << n;
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->frameNumber, firstNumber + n);
      EXPECT_EQ(f->tc1, uint32_t(n));
      ASSERT_EQ(f->length, s->frameBytes) << n;
      EXPECT_EQ(memcmp(f->data, s->video[size_t(n)].data(), s->frameBytes), 0) << "frame " << n;
      avFreeFrame(&m_h, 1, 1, f);
      for (uint32_t p = 0; p < 8; ++p) {
        DFRAME* a = nullptr;
        ASSERT_EQ(avGetRecFrame(&m_h, 3u << (2 * p), 0, &a), 0u) << "pair " << p << " frame " << n;
        ASSERT_NE(a, nullptr);
        pairs[p].append(reinterpret_cast<const char*>(a->data), a->length);
        if (p == 0) samples.push_back(int(a->length / 8));
        avFreeFrame(&m_h, 3u << (2 * p), 0, a);
      }
    }
    DFRAME* none = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &none), 0u);
    EXPECT_EQ(samples, s->cadence);
    for (int p = 0; p < 8; ++p) EXPECT_TRUE(pairs[size_t(p)] == s->pairs[size_t(p)]) << "pair " << p;
  }
  std::shared_ptr<boardsim::Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};
