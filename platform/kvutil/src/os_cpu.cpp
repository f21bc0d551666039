// Processor load from the system's tick counters (/proc/stat).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "kvos.h"

namespace {

struct Ticks {
  unsigned long long busy = 0, total = 0;
};

// Where the counters are read: LUMRIX_CPU_STAT names another file (the test
// programs point it at one of their own, so a busy build machine does not
// refuse their thumbnails), else /proc/stat.
std::string defaultPath()
{
  const char* p = getenv("LUMRIX_CPU_STAT");
  return p && *p ? p : "/proc/stat";
}

struct CpuState {
  std::mutex lock;
  std::string path = defaultPath();
  bool haveRef = false, haveLast = false;
  Ticks ref, last;
};

CpuState& state()
{
  // Never destroyed: a board's thread that a program never stopped still
  // asks while exit runs.
  static CpuState* s = new CpuState;
  return *s;
}

bool readTicks(const std::string& path, Ticks* t)
{
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return false;
  char line[512];
  bool ok = false;
  // The first line sums every processor: "cpu user nice system idle iowait
  // irq softirq steal ..."; guest time is already inside user and nice.
  if (fgets(line, sizeof line, f) && strncmp(line, "cpu ", 4) == 0) {
    unsigned long long v[8] = {};
    const int n = sscanf(line + 4, "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                         &v[5], &v[6], &v[7]);
    if (n >= 4) {
      t->busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
      t->total = t->busy + v[3] + v[4];
      ok = t->total > 0;
    }
  }
  fclose(f);
  return ok;
}

} // namespace

uint32_t GetCpuUsage(void)
{
  CpuState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  Ticks cur;
  if (!readTicks(s.path, &cur)) return 0;
  // The figure covers at least ~100 ms of every processor's ticks (the
  // counters run at 100 a second): callers polling more often share one
  // reference sample rather than each measuring a sliver.
  const unsigned long long minTicks = 10ull * kvOSGetNumCpu(1);
  if (!s.haveLast || cur.total < s.last.total) {
    s.haveRef = false;
    s.haveLast = true;
    s.last = cur;
  } else if (cur.total - s.last.total >= minTicks) {
    s.ref = s.last;
    s.haveRef = true;
    s.last = cur;
  }
  // Until a reference exists: the share since the system started.
  const Ticks base = s.haveRef ? s.ref : Ticks{};
  if (cur.total <= base.total || cur.busy < base.busy) return 0;
  const unsigned long long busy = cur.busy - base.busy, total = cur.total - base.total;
  const unsigned long long pct = busy * 100 / total;
  return static_cast<uint32_t>(pct > 100 ? 100 : pct);
}

void kvOSSetCpuStatPath(const char* path)
{
  CpuState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.path = path && *path ? path : defaultPath();
  s.haveRef = s.haveLast = false;
}
