// The video surface's frame-rate counter: the surface marks the start and
// the end of each repaint request; the rate and the average draw and frame
// times come from the last 50 ended frames, a window that slides with every
// new frame.
#pragma once

#include <stdint.h>

class cFpsCalc {
public:
  static constexpr uint32_t kHistory = 50;
  using Clock = uint32_t (*)();

  // The clock is the utility library's millisecond clock unless given.
  explicit cFpsCalc(Clock clock = nullptr);
  virtual ~cFpsCalc() = default;

  virtual uint32_t startFrame();
  virtual uint32_t endFrame();

  // Frames per second over the window; 0 when it holds no time (fewer than
  // two ends, or all in the same millisecond).
  double fps();
  int drawTime();
  int frameTime();
  uint32_t count() const { return m_count; }
  // The end mark of the newest frame (0 before any).
  uint32_t lastEnd() const { return m_count ? m_frameEnd[m_count - 1] : 0; }

private:
  void makeRoom();
  void compute();
  uint32_t now() const;

  Clock m_clock;
  uint32_t m_count = 0;
  uint32_t m_frameEnd[kHistory] = {};
  uint32_t m_frameStart[kHistory] = {};
  uint32_t m_lastEnd = 0;
  bool m_computed = false;
  double m_rate = 1.0;
  int32_t m_drawAverage = 1;
  int32_t m_frameAverage = 1;
};
