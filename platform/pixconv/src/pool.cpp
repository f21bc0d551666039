// Band runner: the rows of one large frame are shared between the calling
// thread and the utility library's worker pool. A caller that finds the pool
// busy converts on its own thread, so callers never wait for each other.
#include <algorithm>

#include "kvpool.h"
#include "pc_internal.h"

namespace pixconv {

namespace {

// Frames from this many pixels up are split across threads; below it the
// hand-over costs more than it saves.
constexpr long kThreadedPixels = 1280L * 720L;
constexpr int kMaxThreads = 8; // memory bandwidth is the limit well before this
constexpr int kMinBandRows = 16;

struct Bands {
  const Job* job;
  RowFn fn;
  int rows;
  int bandRows;
};

void runBand(void* context, int band, int /*participant*/)
{
  const Bands& b = *static_cast<const Bands*>(context);
  const int y0 = band * b.bandRows;
  const int y1 = std::min(b.rows, y0 + b.bandRows);
  if (y0 < y1) b.fn(*b.job, y0, y1);
}

} // namespace

void runRows(const Job& job, RowFn fn, int align, bool threads)
{
  const int rows = job.height;
  if (threads && long(job.width) * rows >= kThreadedPixels) {
    const int parts = std::min(kvPoolParticipants(), kMaxThreads);
    const int bands = std::max(1, std::min(parts, rows / kMinBandRows));
    if (bands > 1) {
      int bandRows = (rows + bands - 1) / bands;
      bandRows = (bandRows + align - 1) / align * align;
      Bands b{&job, fn, rows, bandRows};
      if (kvPoolTryRun(bands, runBand, &b, parts)) return;
    }
  }
  fn(job, 0, rows);
}

} // namespace pixconv
