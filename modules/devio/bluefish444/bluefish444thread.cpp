// The Bluefish board's two threads: the sync thread stamps every vertical
// interval of the card with the clock, the worker runs the record or play
// step once per pass and sleeps what the step asks for.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>

#include "bluefish444.h"
#include "deviostate.h"
#include "kvlist.h"
#include "kvos.h"
#include "kvlog.h"
#include "vclock.h"

#define BF_THREAD_SOURCE "modules/devio/bluefish444/bluefish444thread.cpp"

namespace {

// The 720 x 486 raster's interval lies 7 ms after the card reports it.
constexpr uint32_t kNtscBlankOffsetMs = 7;
constexpr uint32_t kNtscMode = 1;

uint32_t syncEntry(void* board)
{
  static_cast<CBlueFish444*>(board)->SyncThreadBody();
  return 0;
}

uint32_t workerEntry(void* board)
{
  static_cast<CBlueFish444*>(board)->WorkerThreadBody();
  return 0;
}

void stopThread(KVHANDLE& thread, const char* name)
{
  if (!thread) return;
  // Each loop ends after its current pass; a pass is at most one interval
  // wait or one step.
  // wait or one step. Threads cannot be killed here, and one left running
  // would use the board after it is gone, so a late one is waited for.
  if (kvOSWaitForSingleObject(thread, 99 * 5) != KV_WAIT_OBJECT_0) {
    ErrOut("WARNING: %s still in its pass; waiting for it\n", name);
    kvOSWaitForSingleObject(thread, KV_INFINITE);
  }
  kvOSCloseThread(thread, name);
  thread = nullptr;
}

} // namespace

void BlueDebugPrint(const char* format, ...)
{
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);   // longer text is cut at 255
  va_end(ap);
  // The debugger channel of this system is standard error, when asked for.
  static const bool on = getenv("LUMRIX_DEBUG") != nullptr;
  if (on) fprintf(stderr, "%s\n", line);
}

int32_t CBlueFish444::StartThreads()
{
  if (m_threadsHeld) return 0;
  m_threadRun.store(1);
  if (!m_syncThread) {
    m_syncThread = kvOSCreateThread(nullptr, 0, syncEntry, this, 0, nullptr, "Devio::bf444-SYNC");
    if (!m_syncThread) {
      ErrOut("ERROR: Unable to to create thread Devio::bf444-SYNC\n");
      return -1;
    }
  }
  if (!m_workerThread) {
    m_workerThread = kvOSCreateThread(nullptr, 0, workerEntry, this, 0, nullptr, "Devio::bf444-x000");
    if (!m_workerThread) {
      ErrOut("ERROR: Unable to to create thread Devio::bf444-x000\n");
      return -1;
    }
  }
  return 0;
}

void CBlueFish444::StopThreads()
{
  m_threadRun.store(0);
  stopThread(m_workerThread, "Devio::bf444-x000");
  stopThread(m_syncThread, "Devio::bf444-SYNC");
}

int32_t CBlueFish444::SyncPass(uint32_t* lastCounter)
{
  BLUEVELVETC_HANDLE out = m_output[0], in = m_input[0];
  if (!out && !in) return 30;
  const int32_t mode = m_transportMode.load();
  const bool preferInput = mode == 0 || mode == 3 || mode == 4;
  uint32_t counter = 0;
  if (preferInput ? in != nullptr : out == nullptr) {
    if (!in) return 25;
    if (bfcWaitVideoInputSync(in, m_updateFormat, &counter) != 0) return 25;
    m_inputInterval.store(counter);
  } else {
    bfcWaitVideoOutputSync(out, m_updateFormat | 0x80000000u, &counter);
  }
  if (counter == *lastCounter) return 25;
  const uint32_t now = vsyncGetCurMs();
  m_lastBlankMs.store(m_outputMode == kNtscMode ? now + kNtscBlankOffsetMs : now);
  *lastCounter = counter;
  return 0;
}

void CBlueFish444::SyncThreadBody()
{
  while (m_threadRun.load() && !m_output[0] && !m_input[0]) kvOSSleep(100);
  uint32_t last = 0;
  while (m_threadRun.load()) {
    try {
      const int32_t ms = SyncPass(&last);
      if (ms) kvOSSleep((uint32_t)ms);
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception CBlueFish444::m_BlueFish444SyncThread\n%s(%d) %s", BF_THREAD_SOURCE, __LINE__, e.what());
    }
  }
}

uint32_t CBlueFish444::CurrentBlankMs()
{
  const uint32_t periodUs = (uint32_t)lround(m_framePeriodMs * 1000.0);
  const uint32_t P = periodUs / 1000;
  const double D = m_framePeriodMs;
  const double Pf = periodUs * 0.001;
  const uint32_t base = m_lastBlankMs.load() - kNtscBlankOffsetMs;
  const uint32_t now = vsyncGetCurMs();
  const uint32_t elapsed = now - base;
  uint32_t offset = 0;
  if (elapsed < P) {
    // Only reachable when the period has a fraction below the whole ms.
    if (elapsed >= D && (uint32_t)D) {
      ErrOut("Blank Missed -> Old [%u] new [%u] dif [%u]\n", base, now, elapsed);
      offset = elapsed % (uint32_t)D;
    }
  } else if (Pf > 0) {
    offset = (uint32_t)(floor(elapsed / Pf) * Pf);
    const uint32_t fresh = vsyncGetCurMs();
    if ((int32_t)(base + offset - fresh) > 0) {
      ErrOut("Past now %u > %u + %u %f\n", fresh, base, offset, Pf);
      offset -= (uint32_t)Pf;
    }
  }
  return base + offset + (m_outputMode == kNtscMode ? kNtscBlankOffsetMs : 0);
}

int32_t CBlueFish444::WorkerPass()
{
  if (!m_output[0] && !m_input[0]) return 90;
  const int32_t mode = m_transportMode.load();
  switch (mode) {
  case 0:
  case 3:
  case 4:
    return TransferRecordFrame();
  case 1:
  case 2: {
    const uint32_t P = (uint32_t)lround(m_framePeriodMs * 1000.0) / 1000;
    const uint32_t now = vsyncGetCurMs();
    const uint32_t target = (uint32_t)m_playTarget;
    if (m_playTarget != -1 && target - now > 10 * P && now < target) {
      BlueDebugPrint("Wait (%d) Now(%d)[%d > %d]", (int)target, (int)now, (int)(target - now), (int)(7 * P));
      return 10;
    }
    std::lock_guard<std::mutex> pass(m_playPassLock);
    return TransferPlayFrame();
  }
  case 20: {
    if ((DevioStateWord(&m_state.flags) & 0x20u) && DevioStateWord(&m_state.videoMask)) TransferRecordFrame();
    std::lock_guard<std::mutex> pass(m_playPassLock);
    return IsPlayReady() ? TransferPlayFrame() : 0;
  }
  default:
    return 10;
  }
}

void CBlueFish444::WorkerThreadBody()
{
  while (m_threadRun.load()) {
    try {
      const int32_t ms = WorkerPass();
      kvOSSleep(ms > 0 ? (uint32_t)ms : 0);
    } catch (const std::exception& e) {
      ErrOut("ERROR: Exception\n%s(%d) %s", BF_THREAD_SOURCE, __LINE__, e.what());
      ErrFmtOut(0, 0, 0, "STATUS(DevIOBF444Thread): %s\n", "Exception Bf444-thread");
    }
  }
}

