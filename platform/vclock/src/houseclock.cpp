// The house clock's command entry: its timecode type and the time of day.
#include "vclock.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "mediacmd.h"
#include "tcconv.h"

namespace {

// Answers command blocks that set or read one timecode type, or turn the time of day into a frame
// count of that type. For a status command the reading comes from timeOfDay, and timeOfDayFrames
// spells it as eight digits for tcconv to count. The type is atomic, while the time source and its
// context sit behind one mutex, so threads never see half of a pair.
constexpr int32_t kItemTcType = 8;
std::atomic<int32_t> g_tcType{2};

std::mutex g_todLock;
VClockTimeOfDaySource g_todSource = nullptr;
void* g_todContext = nullptr;

VClockTimeOfDay timeOfDay()
{
  VClockTimeOfDay t{};
  {
    // The source runs under the lock, so a replaced one is no longer running once the setter
    // returns. It must not call the setter itself: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_todLock);
    if (g_todSource) {
      g_todSource(g_todContext, &t);
      return t;
    }
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = (int32_t)(ts.tv_nsec / 1000000);
  return t;
}

// Frame labels a second of a timecode type counts, and the labels the
// drop-frame types skip at the start of a minute.
struct TypeRate {
  uint32_t type;
  int32_t labels;
  int32_t dropped;
};
constexpr TypeRate kRates[] = {
    {1, 24, 0}, {2, 30, 0}, {4, 30, 2}, {8, 25, 0}, {16, 50, 0}, {32, 60, 4}, {34, 60, 4},
    {64, 60, 0}, {68, 100, 0}, {69, 100, 0}, {128, 24, 0}, {132, 24, 0},
};

TypeRate rateOf(uint32_t type)
{
  for (const TypeRate& r : kRates)
    if (r.type == (type & 0xFFu)) return r;
  // Unlisted types count as type 2, so that entry must stay second.
  return kRates[1];
}

uint32_t timeOfDayFrames(const VClockTimeOfDay& t, uint32_t type)
{
  const TypeRate r = rateOf(type);
  const int32_t ms = t.millisecond < 0 ? 0 : t.millisecond > 999 ? 999 : t.millisecond;
  // 999 ms gives label 24 at 25 labels, so the result stays below the label count.
  const uint32_t ff = (uint32_t)(ms * r.labels / 1000);
  auto count = [&](uint32_t frame, uint32_t* frames) {
    char text[32];
    snprintf(text, sizeof text, "%02u%02u%02u%02u", (uint32_t)t.hour % 100u, (uint32_t)t.minute % 100u,
             (uint32_t)t.second % 100u, frame % 100u);
    return tcconvTextToFrames(text, (type & 0xFFu) | 0x100u, frames) != TCCONV_ERROR;
  };
  uint32_t frames = 0;
  if (count(ff, &frames)) return frames;
  // A label drop-frame counting skips: the first that exists.
  if (ff < (uint32_t)r.dropped && count((uint32_t)r.dropped, &frames)) return frames;
  return 0;
}

} // namespace

extern "C" {

int32_t vclockCmd(uint32_t code, MEDIACMD* block)
{
  if (code != VCLOCK_CMD_BLOCK || !block || block->marker != MEDIACMD_MARKER || block->size < sizeof(MEDIACMD))
    return -1;
  switch (block->command) {
  case MCMD_SET_ITEM:
    if (block->item != kItemTcType) return -1;
    g_tcType.store(block->value);
    return 0;
  case MCMD_GET_ITEM:
    if (block->item != kItemTcType) return -1;
    block->value = g_tcType.load();
    return 0;
  case MCMD_STATUS: {
    // One reading serves count and date, so midnight cannot fall between them.
    const VClockTimeOfDay t = timeOfDay();
    block->value = (int32_t)timeOfDayFrames(t, (uint32_t)g_tcType.load());
    block->start = (int32_t)(((uint32_t)(t.day & 0xFF) << 24) | ((uint32_t)(t.month & 0xFF) << 16) | (uint32_t)(t.year & 0xFFFF));
    return 0;
  }
  default:
    return -1;
  }
}

void vclockSetTimeOfDaySource(VClockTimeOfDaySource now, void* context)
{
  std::lock_guard<std::mutex> lock(g_todLock);
  g_todSource = now;
  g_todContext = context;
}

} // extern "C"
