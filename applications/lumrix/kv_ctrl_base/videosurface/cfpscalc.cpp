#include "kv_ctrl_base/videosurface/cfpscalc.h"

#include <string.h>

#include "kvutil.h"

cFpsCalc::cFpsCalc(Clock clock) : m_clock(clock) {}

uint32_t cFpsCalc::now() const { return m_clock ? m_clock() : kvOSGetMs(); }

void cFpsCalc::makeRoom()
{
  if (m_count < kHistory) return;
  memmove(m_frameEnd, m_frameEnd + 1, sizeof(uint32_t) * (kHistory - 1));
  memmove(m_frameStart, m_frameStart + 1, sizeof(uint32_t) * (kHistory - 1));
  m_count = kHistory - 1;
  m_frameStart[m_count] = 0;
}

uint32_t cFpsCalc::startFrame()
{
  makeRoom();
  const uint32_t t = now();
  m_frameStart[m_count] = t;
  return t;
}

uint32_t cFpsCalc::endFrame()
{
  makeRoom();
  m_frameEnd[m_count] = now();
  ++m_count;
  // The next frame's start is its own mark, not a stale one.
  if (m_count < kHistory) m_frameStart[m_count] = 0;
  return m_count;
}

// Averages over the frames now in the window, recomputed only after a new
// end: each call sees the latest 50 frames.
void cFpsCalc::compute()
{
  if (m_count == 0) return;
  if (m_computed && m_lastEnd == m_frameEnd[m_count - 1]) return;
  const uint32_t n = m_count;
  m_lastEnd = m_frameEnd[n - 1];
  m_computed = true;
  if (n < 2) return;
  uint64_t frames = 0, draws = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t step = m_frameEnd[i] - m_frameEnd[i - 1];
    frames += step;
    draws += m_frameStart[i] ? m_frameEnd[i] - m_frameStart[i] : step;
  }
  const uint64_t intervals = n - 1;
  m_frameAverage = int32_t(frames / intervals);
  m_drawAverage = int32_t(draws / intervals);
  // No time between the ends: no rate, rather than an infinite one.
  m_rate = frames ? 1000.0 * double(intervals) / double(frames) : 0.0;
}

double cFpsCalc::fps()
{
  compute();
  return m_rate;
}

int cFpsCalc::drawTime()
{
  compute();
  return m_drawAverage;
}

int cFpsCalc::frameTime()
{
  compute();
  return m_frameAverage;
}
