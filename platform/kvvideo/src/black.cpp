// vidBlack: black pictures in the packed layouts the suite passes around.
#include <string.h>

#include "kvlog.h"
#include "kvvideo.h"

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// One period of black of a layout, repeated from the first byte.
struct BlackPattern {
  uint32_t code; // in memory order; the reversed order is accepted too
  uint8_t period;
  uint8_t bytes[16];
};

// v210 black: Cb/Cr 512 and Y 64 in the word order Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y.
constexpr uint32_t kV210A = 512u | 64u << 10 | 512u << 20; // 0x20010200
constexpr uint32_t kV210B = 64u | 512u << 10 | 64u << 20;  // 0x04080040
#define KV_W(x) uint8_t((x) & 0xFF), uint8_t(((x) >> 8) & 0xFF), uint8_t(((x) >> 16) & 0xFF), uint8_t((x) >> 24)

constexpr BlackPattern kPatterns[] = {
    {fcc('y', 'u', 'v', '2'), 2, {0x80, 0x10}},
    {fcc('2', 'v', 'u', 'y'), 2, {0x80, 0x10}},
    {fcc('U', 'Y', 'V', 'Y'), 2, {0x80, 0x10}},
    {fcc('H', 'D', 'Y', 'C'), 2, {0x80, 0x10}},
    {fcc('Y', 'U', 'Y', '2'), 2, {0x10, 0x80}},
    {fcc('Y', 'U', 'Y', 'V'), 2, {0x10, 0x80}},
    {fcc('v', '2', '1', '0'), 16, {KV_W(kV210A), KV_W(kV210B), KV_W(kV210A), KV_W(kV210B)}},
};
#undef KV_W

uint32_t reversed(uint32_t c) { return c >> 24 | (c >> 8 & 0xFF00u) | (c << 8 & 0xFF0000u) | c << 24; }

const BlackPattern* patternOf(uint32_t code)
{
  for (const BlackPattern& p : kPatterns)
    if (p.code == code || reversed(p.code) == code) return &p;
  return nullptr;
}

void fill(uint8_t* d, uint32_t code, uint32_t bytes)
{
  const BlackPattern* p = patternOf(code);
  if (!p) {
    memset(d, 0, bytes);
    return;
  }
  // Write one period, then double the written part.
  uint32_t done = bytes < p->period ? bytes : p->period;
  memcpy(d, p->bytes, done);
  while (done < bytes) {
    const uint32_t n = done < bytes - done ? done : bytes - done;
    memcpy(d + done, d, n);
    done += n;
  }
}

} // namespace

extern "C" {

int32_t vidBlackData(void* data, uint32_t fourcc, uint32_t bytes)
{
  if (!data) {
    if (bytes == 0) return 0;
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(vidBlack): no buffer for %u bytes", bytes);
    return KVVA_ERR_ARG;
  }
  fill(static_cast<uint8_t*>(data), fourcc, bytes);
  return 0;
}

int32_t vidBlack(DFRAME* frame, uint32_t fourcc, uint32_t bytes)
{
  if (!frame || !frame->data) {
    if (bytes == 0) return 0;
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(vidBlack): no frame data for %u bytes", bytes);
    return KVVA_ERR_ARG;
  }
  const uint32_t cap = frame->capacity;
  if (bytes > cap) {
    fill(frame->data, fourcc, cap);
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(vidBlack): %u bytes asked, the frame holds %u", bytes, cap);
    return KVVA_ERR_SIZE;
  }
  fill(frame->data, fourcc, bytes);
  return 0;
}

} // extern "C"
