// Channel masks and frame periods.
#include "xjqutil.h"

uint32_t findChannel(uint32_t mask, uint32_t* rest, uint32_t)
{
  if (!mask) {
    if (rest) *rest = 0;
    return XJQ_NO_CHANNEL;
  }
  const uint32_t index = uint32_t(__builtin_ctz(mask));
  if (rest) *rest = mask & (mask - 1);
  return index;
}

namespace {

// Rate and scale of a call: the code's when it carries a rate, else the
// pair given. 0 when neither gives a rate.
bool rateOf(uint32_t code, uint32_t rate, uint32_t scale, double* fps)
{
  uint32_t r = 0, s = 0;
  if (code && code != XJQ_SIGNAL_NONE && vidSignalFormatRateScale(code, &r, &s) == 0) {
    rate = r;
    scale = s;
  }
  if (!rate || !scale) return false;
  *fps = double(rate) / double(scale);
  return true;
}

} // namespace

double vidFramesPerSecD(uint32_t code, uint32_t rate, uint32_t scale)
{
  double fps = 0;
  return rateOf(code, rate, scale, &fps) ? fps : 0.0;
}

double vidMsPerFrameD(uint32_t code, uint32_t rate, uint32_t scale)
{
  double fps = 0;
  return rateOf(code, rate, scale, &fps) ? 1000.0 / fps : 0.0;
}
