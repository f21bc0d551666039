// Range rescaling of packed 4:2:2 samples, the step the JPEG codec runs after
// decoding full-range pictures and before encoding them.
#include <array>

#include "pixconv.h"

namespace {

struct RangeTables {
  std::array<uint8_t, 256> toStudioY, toStudioC, toFullY, toFullC;
};

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Rounded integer division of a non-negative or negative numerator.
int divRound(int num, int den) { return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den); }

RangeTables makeTables()
{
  RangeTables t{};
  for (int v = 0; v < 256; ++v) {
    t.toStudioY[v] = clampByte(16 + divRound(v * 219, 255));
    t.toStudioC[v] = clampByte(128 + divRound((v - 128) * 224, 255));
    t.toFullY[v] = clampByte(divRound((v - 16) * 255, 219));
    t.toFullC[v] = clampByte(128 + divRound((v - 128) * 255, 224));
  }
  return t;
}

const RangeTables& tables()
{
  static const RangeTables t = makeTables();
  return t;
}

} // namespace

extern "C" uint32_t ccnvt_2vuy_scale(uint8_t* buffer, uint32_t byteCount, uint32_t direction)
{
  if (!buffer)
    return PC_ERR_ARG;
  if (direction > 1)
    return PC_OK;
  const RangeTables& t = tables();
  const uint8_t* c = direction == 0 ? t.toStudioC.data() : t.toFullC.data();
  const uint8_t* y = direction == 0 ? t.toStudioY.data() : t.toFullY.data();
  const uint32_t pairs = byteCount / 2;
  for (uint32_t i = 0; i < pairs; ++i) {
    buffer[2 * i] = c[buffer[2 * i]];
    buffer[2 * i + 1] = y[buffer[2 * i + 1]];
  }
  return PC_OK;
}
