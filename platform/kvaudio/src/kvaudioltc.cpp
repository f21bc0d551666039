#include "kvaudioltc.h"

#include "tcconv.h"

#include <string.h>

void SMPTE_FRAME::Reset() { memset(words, 0, sizeof(words)); }

void SMPTE_FRAME::InsertZero()
{
  for (int i = 0; i < 4; ++i) words[i] = uint16_t((words[i] >> 1) | (words[i + 1] << 15));
  words[4] = uint16_t(words[4] >> 1);
}

void SMPTE_FRAME::ReverseBits()
{
  SMPTE_FRAME r;
  for (int i = 0; i < 80; ++i)
    if (Bit(i)) r.words[(79 - i) >> 4] |= uint16_t(1u << ((79 - i) & 15));
  memcpy(words, r.words, sizeof(words));
}

namespace {

uint32_t field(const SMPTE_FRAME& f, int first, int count)
{
  uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 1) | uint32_t(f.Bit(first + i));
  return v;
}

void setField(SMPTE_FRAME& f, int first, int count, uint32_t v)
{
  for (int i = 0; i < count; ++i) {
    const int b = first + i;
    const uint16_t m = uint16_t(1u << (b & 15));
    if ((v >> i) & 1) f.words[b >> 4] |= m;
    else f.words[b >> 4] = uint16_t(f.words[b >> 4] & ~m);
  }
}

// Where the user-bit groups lie, group 1 first.
const int kUserBits[8] = {4, 12, 20, 28, 36, 44, 52, 60};

uint32_t framesPerSecond(uint32_t base)
{
  switch (base) {
  case 1: case 128: return 24;
  case 8: return 25;
  default: return 30;
  }
}

// The packed BCD word (TCConv's layout) of the frame's digits.
uint32_t frameBcd(const SMPTE_FRAME& f)
{
  return field(f, 0, 4) | field(f, 8, 2) << 4 | field(f, 10, 1) << 6 | field(f, 16, 4) << 8 |
         field(f, 24, 3) << 12 | field(f, 32, 4) << 16 | field(f, 40, 3) << 20 | field(f, 48, 4) << 24 |
         field(f, 56, 2) << 28;
}

} // namespace

uint32_t smpteBaseType(uint32_t type)
{
  switch (type & 0xFFu) {
  case 1: return 1;
  case 4: case 32: case 34: return 4;
  case 8: case 16: return 8;
  case 128: case 132: return 128;
  default: return 2;
  }
}

bool SMPTE_FRAME::IsValid(int32_t type) const
{
  if (words[4] != kSyncForward) return false;
  const uint32_t fps = type == -1 ? 30 : framesPerSecond(smpteBaseType(uint32_t(type)));
  const uint32_t fu = field(*this, 0, 4), ft = field(*this, 8, 2);
  const uint32_t su = field(*this, 16, 4), st = field(*this, 24, 3);
  const uint32_t mu = field(*this, 32, 4), mt = field(*this, 40, 3);
  const uint32_t hu = field(*this, 48, 4), ht = field(*this, 56, 2);
  if (fu > 9 || su > 9 || mu > 9 || hu > 9 || st > 5 || mt > 5) return false;
  return ft * 10 + fu < fps && ht * 10 + hu < 24;
}

int SMPTE_FRAME::DecodeFrame(int32_t& frames, int32_t& userBits, int32_t& type) const
{
  uint32_t base;
  if (type == -1 || type == 0) base = field(*this, 10, 1) ? 4 : 2;
  else base = smpteBaseType(uint32_t(type));
  if (!IsValid(int32_t(base))) return -1;
  const uint32_t count = tcconvBcdToFrames(frameBcd(*this), base);
  if (count == TCCONV_ERROR) return -1;
  uint32_t ub = 0;
  for (int g = 7; g >= 0; --g) ub = (ub << 4) | field(*this, kUserBits[g], 4);
  frames = int32_t(count);
  userBits = int32_t(ub);
  type = int32_t(base);
  return 0;
}

int SMPTE_FRAME::SetFrame(int32_t frames, int32_t userBits, int32_t type)
{
  Reset();
  const uint32_t base = smpteBaseType(uint32_t(type));
  if (frames < 0 || uint32_t(frames) > tcconvDayLastFrame(base)) return -1;
  const uint32_t bcd = tcconvFramesToBcd(uint32_t(frames), base);
  if (bcd == TCCONV_ERROR) return -1;
  setField(*this, 0, 4, bcd & 0xF);
  setField(*this, 8, 2, (bcd >> 4) & 3);
  setField(*this, 10, 1, base == 4 ? 1 : 0);
  setField(*this, 16, 4, (bcd >> 8) & 0xF);
  setField(*this, 24, 3, (bcd >> 12) & 7);
  setField(*this, 32, 4, (bcd >> 16) & 0xF);
  setField(*this, 40, 3, (bcd >> 20) & 7);
  setField(*this, 48, 4, (bcd >> 24) & 0xF);
  setField(*this, 56, 2, (bcd >> 28) & 3);
  for (int g = 0; g < 8; ++g) setField(*this, kUserBits[g], 4, (uint32_t(userBits) >> (4 * g)) & 0xF);
  words[4] = kSyncForward;
  // An even number of 1 bits: the frame ends on the level it began with.
  int ones = 0;
  for (int w = 0; w < 5; ++w) ones += __builtin_popcount(words[w]);
  if (ones & 1) setField(*this, base == 8 ? 59 : 27, 1, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// The process-wide decoder. Periods are kept in 1/16 samples.

namespace {

struct SmpteDecoder {
  bool armed = false;
  uint32_t type = 2;
  int32_t period = 0;        // bit period estimate
  const int16_t* data = nullptr;
  int32_t left = 0;
  int32_t sinceCrossing = 0; // samples
  int side = 0;              // 0: waiting to rise above +400, 1: to fall below -400
  int32_t pendingHalf = 0;   // samples, 0: none
  int bits = 0;
  SMPTE_FRAME frame;
};

SmpteDecoder g_decoder;

const int32_t kHigh = 400, kLow = -400;

// One interval between crossings; answers true when it completed a frame.
bool takeInterval(SmpteDecoder& d, int32_t e)
{
  const int32_t e16 = e * 16;
  int bit = -1;
  if (e16 > d.period * 3 / 2) {            // a break in the bit stream
    d.pendingHalf = 0;
    return false;
  }
  if (e16 > d.period * 3 / 4) {            // a whole bit: 0
    d.pendingHalf = 0;
    d.period = (d.period * 3 + e16) / 4;
    bit = 0;
  } else if (e16 < d.period / 4) {         // noise
    d.pendingHalf = 0;
  } else if (!d.pendingHalf) {
    d.pendingHalf = e;
  } else {                                 // two halves: 1
    d.period = (d.period * 3 + (d.pendingHalf + e) * 16) / 4;
    d.pendingHalf = 0;
    bit = 1;
  }
  if (bit < 0) return false;
  d.frame.InsertZero();
  if (bit) d.frame.SetTopBit();
  if (++d.bits < 80) return false;
  if (d.frame.words[4] == SMPTE_FRAME::kSyncForward && d.frame.IsValid(-1)) return true;
  if (d.frame.words[0] == SMPTE_FRAME::kSyncBackward) {
    SMPTE_FRAME r = d.frame;
    r.ReverseBits();
    if (r.IsValid(-1)) {
      d.frame = r;
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int32_t smpteSetup(uint32_t sampleRate, uint32_t bits, uint32_t, uint32_t, uint32_t tcType)
{
  SmpteDecoder& d = g_decoder;
  d = SmpteDecoder();
  if (!sampleRate || bits != 16) return -1;
  d.armed = true;
  d.type = tcType;
  d.period = int32_t(sampleRate * 16 / 2160);   // a bit at 27 frames a second
  return 0;
}

extern "C" void smpteDecodeSetBuffer(const void* samples, int32_t count)
{
  g_decoder.data = static_cast<const int16_t*>(samples);
  g_decoder.left = samples && count > 0 ? count : 0;
}

extern "C" int32_t smpteDecode(int32_t* frames, int32_t* userBits, int32_t* type)
{
  SmpteDecoder& d = g_decoder;
  if (!d.armed) return -1;
  while (d.left > 0) {
    const int32_t s = *d.data++;
    --d.left;
    ++d.sinceCrossing;
    if (d.side == 0 ? s <= kHigh : s >= kLow) continue;
    d.side ^= 1;
    const int32_t e = d.sinceCrossing;
    d.sinceCrossing = 0;
    if (!takeInterval(d, e)) continue;
    int32_t f = 0, ub = 0, t = int32_t(d.type);
    const int rc = d.frame.DecodeFrame(f, ub, t);
    d.frame.Reset();
    d.bits = 0;
    if (rc != 0) continue;
    if (frames) *frames = f;
    if (userBits) *userBits = ub;
    if (type) *type = t;
    return 0;
  }
  return 100;
}
