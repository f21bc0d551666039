// CEA-608 line-21 waveform on a 720-sample 8-bit UYVY line.
#include <math.h>
#include <string.h>

#include "kvcaption.h"

namespace {

constexpr int kSamples = 720;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kHigh = 126; // 50 IRE
// 858 samples a line at 13.5 MHz, 32 bits a line.
constexpr double kBit = 858.0 / 32.0;
// Clock run-in 10.5 us after 0H; the digital active line starts 122
// samples after 0H.
constexpr double kRunIn = 10.5 * 13.5 - 122.0;

uint8_t luma(const uint8_t* line, int i) { return line[2 * i + 1]; }

} // namespace

CNTV2Line21Captioner::CNTV2Line21Captioner() { Reset(); }

void CNTV2Line21Captioner::Reset()
{
  for (uint32_t i = 0; i < kLine21Bytes; i += 2) {
    m_line[i] = 0x80;
    m_line[i + 1] = kBlack;
  }
}

const uint8_t* CNTV2Line21Captioner::EncodeLine21Captioning(uint8_t byte1, uint8_t byte2)
{
  // Bits after the run-in: 0 0 1, then byte 1 and byte 2, LSB first.
  int bits[19] = {0, 0, 1};
  for (int i = 0; i < 8; ++i) {
    bits[3 + i] = (byte1 >> i) & 1;
    bits[11 + i] = (byte2 >> i) & 1;
  }
  const double dataStart = kRunIn + 7 * kBit;
  for (int i = 0; i < kSamples; ++i) {
    double t = i + 0.5;
    double v = 0.0;
    if (t >= kRunIn && t < dataStart) {
      v = (1.0 - cos(2.0 * M_PI * (t - kRunIn) / kBit)) / 2.0;
    } else if (t >= dataStart) {
      int b = int((t - dataStart) / kBit);
      v = b < 19 ? bits[b] : 0.0;
    }
    m_line[2 * i] = 0x80;
    m_line[2 * i + 1] = uint8_t(lround(kBlack + v * (kHigh - kBlack)));
  }
  return m_line;
}

bool CNTV2Line21Captioner::DecodeCaptionData(const uint8_t* line, uint8_t* byte1, uint8_t* byte2) const
{
  if (byte1)
    *byte1 = 0xFF;
  if (byte2)
    *byte2 = 0xFF;
  if (!line || !byte1 || !byte2)
    return false;
  int lo = 255, hi = 0;
  for (int i = 0; i < kSamples; ++i) {
    lo = luma(line, i) < lo ? luma(line, i) : lo;
    hi = luma(line, i) > hi ? luma(line, i) : hi;
  }
  if (hi - lo < 40)
    return false;
  const int threshold = (hi + lo) / 2;
  // The first seven runs above the threshold are the run-in cycles; their
  // centres give the bit period and phase.
  double centre[7];
  int found = 0;
  int i = 0;
  while (found < 7 && i < kSamples) {
    while (i < kSamples && luma(line, i) <= threshold)
      ++i;
    int start = i;
    while (i < kSamples && luma(line, i) > threshold)
      ++i;
    if (i >= kSamples)
      break;
    centre[found++] = (start + i - 1) / 2.0;
  }
  if (found < 7)
    return false;
  const double period = (centre[6] - centre[0]) / 6.0;
  if (period < 20.0 || period > 34.0)
    return false;
  for (int k = 1; k < 7; ++k) {
    double d = centre[k] - centre[k - 1];
    if (d < period * 0.8 || d > period * 1.2)
      return false;
  }
  auto bit = [&](int j, int* out) {
    long pos = lround(centre[6] + (j + 1) * period);
    if (pos < 0 || pos >= kSamples)
      return false;
    *out = luma(line, int(pos)) > threshold;
    return true;
  };
  int s[3];
  for (int j = 0; j < 3; ++j)
    if (!bit(j, &s[j]))
      return false;
  if (s[0] || s[1] || !s[2])
    return false;
  uint8_t b[2] = {0, 0};
  for (int j = 0; j < 16; ++j) {
    int v;
    if (!bit(3 + j, &v))
      return false;
    b[j / 8] |= uint8_t(v << (j % 8));
  }
  *byte1 = b[0];
  *byte2 = b[1];
  return true;
}
