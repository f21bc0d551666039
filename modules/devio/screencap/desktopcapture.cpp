// DesktopCapture: set-up of the duplicator and the capture loop.
#include "desktopcapture.h"

#include <math.h>

#include "vclock.h"

DESKTOPCAPTUREPARAMS::DESKTOPCAPTUREPARAMS() = default;

DESKTOPCAPTUREPARAMS::~DESKTOPCAPTUREPARAMS()
{
  // The duplicator goes first: it holds the display connection.
  duplicator.reset();
}

void DesktopRateToRational(double fps, int32_t* num, int32_t* den)
{
  *num = 0;
  *den = 1;
  if (!(fps > 0.0) || fps > 100000.0) return;
  // 1001-based rates: 23.976, 29.97, 47.952, 59.94, 119.88 ...
  const double n1001 = fps * 1001.0 / 1000.0;
  const double r1001 = floor(n1001 + 0.5);
  if (fabs(n1001 - r1001) < 0.0005 * r1001 && fabs(fps - floor(fps + 0.5)) > 0.001) {
    *num = int32_t(r1001 * 1000.0);
    *den = 1001;
    return;
  }
  if (fabs(fps - floor(fps + 0.5)) < 1e-6) {
    *num = int32_t(floor(fps + 0.5));
    return;
  }
  *num = int32_t(floor(fps * 1000.0 + 0.5));
  *den = 1000;
}

int32_t DesktopCapture(DESKTOPCAPTUREPARAMS& p)
{
  if (p.videoOn) {
    if (!p.duplicator) p.duplicator = ScreenCapMakeDuplicator();
    if (!p.duplicator) return DESKCAP_NO_DEVICE;
    if (!p.duplicator->ready() && !p.duplicator->initialise(p.outputNumber)) {
      std::vector<ScreenRect> mons;
      return ScreenCapEnumMonitors(mons) ? DESKCAP_NO_DUPLICATION : DESKCAP_NO_DEVICE;
    }
  }
  // Nothing is captured for a record whose stop is already requested: the
  // set-up alone is what was asked for.
  if (p.stopRequested.load()) return DESKCAP_OK;
  if (!p.onFrame) return DESKCAP_NO_WRITER;
  // Raw frames to the caller's callback at the record's rate.
  const double periodMs = p.frameRate > 0.0 ? 1000.0 / p.frameRate : 1000.0 / 29.97;
  uint64_t frames = 0;
  const uint32_t start = vsyncGetCurMs();
  int32_t result = 1;
  while (!p.stopRequested.load() && result != 0) {
    if (p.videoOn && p.duplicator && !p.paused) {
      int32_t a = p.duplicator->acquire();
      if (a == DUPL_LOST && !p.duplicator->initialise(p.outputNumber)) break;
      if (a == DUPL_NEW_IMAGE && !p.duplicator->fetch(p.showCursor != 0, &p.region)) break;
      uint8_t* data = p.duplicator->image.data();
      uint32_t bytes = uint32_t(p.duplicator->image.size());
      void* ctx = p.callbackContext;
      result = p.onFrame(&data, &bytes, &ctx);
      p.duplicator->release();
    }
    ++frames;
    const uint64_t videoMs = uint64_t(double(frames) * periodMs);
    if (p.stopAtMs && videoMs >= p.stopAtMs) break;
    const int32_t wait = int32_t(videoMs) - int32_t(vsyncGetCurMs() - start);
    if (wait > 0) vsyncSleepExact(uint32_t(wait));
  }
  return DESKCAP_OK;
}
