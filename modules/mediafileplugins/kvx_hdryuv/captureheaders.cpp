#include "captureheaders.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace capture {
namespace {

constexpr uint32_t kMaxSide = 32768;

uint32_t word(const uint8_t* b, size_t at)
{
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint32_t half(const uint8_t* b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

bool refuse(std::string* why, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool refuse(std::string* why, const char* fmt, ...)
{
  char text[256];
  va_list a;
  va_start(a, fmt);
  vsnprintf(text, sizeof text, fmt, a);
  va_end(a);
  if (why) *why = text;
  return false;
}

} // namespace

bool ParseVcap(const uint8_t* head, Vcap* out, std::string* why)
{
  // Little-endian words: the frames' alignment (16), rate scale and rate
  // (28, 32), bytes of a picture (36), frames (76).
  const uint32_t alignment = word(head, 16), scale = word(head, 28), rate = word(head, 32), bytes = word(head, 36);
  static const struct {
    uint32_t bytes;
    int32_t w, h;
  } kSizes[] = {{691200, 720, 480},    {699840, 720, 486},    {829440, 720, 576},    {1382400, 960, 720},
                {1843200, 1280, 720},  {2457600, 1280, 1080}, {3110400, 1440, 1080}, {4147200, 1920, 1080},
                {4315680, 1998, 1080}, {4423680, 2048, 1080}, {17020800, 3840, 2160}, {17694720, 4096, 2160}};
  int32_t w = 0, h = 0;
  for (const auto& k : kSizes)
    if (k.bytes == bytes) w = k.w, h = k.h;
  // Frames are placed by the alignment; a picture size of no known
  // geometry would hand out frames of the wrong shape.
  if (alignment == 0 || alignment > (1u << 24))
    return refuse(why, "a capture header with a frame alignment of %u", alignment);
  if (!w) return refuse(why, "a capture header with pictures of %u bytes, no known size", bytes);
  if (!rate || !scale) return refuse(why, "a capture header with a rate of %u/%u", rate, scale);
  out->width = w;
  out->height = h;
  out->rate = rate;
  out->scale = scale;
  out->bytes = bytes;
  out->frames = word(head, 76);
  out->alignment = alignment;
  out->stride = uint32_t((uint64_t(bytes) + alignment - 1) / alignment * alignment);
  out->first = std::max<uint32_t>(alignment, 4096);
  return true;
}

bool ParseOmv(const uint8_t* head, Omv* out, std::string* why)
{
  constexpr size_t n = kOmvHeaderBytes;
  // The binary block starts after the eighth '|'.
  size_t b = 0;
  for (int bars = 0; b < n && bars < 8; ++b)
    if (head[b] == '|') ++bars;
  // Every length and field read must lie inside the header.
  const auto inside = [&](size_t at, size_t len) { return at + len <= n; };
  if (!inside(b, 16)) return refuse(why, "its header has no geometry block in its first 512 bytes");
  const size_t p = head[b + 14];
  if (!inside(b + 15 + p, 1)) return refuse(why, "a header string runs past 512 bytes");
  const size_t qn = head[b + 15 + p];
  const size_t t = b + 16 + p + qn;
  if (!inside(t + 7, 4)) return refuse(why, "a header string runs past 512 bytes");
  const uint32_t rate = word(head, t + 7);
  const bool longForm = rate == 99;
  const size_t first = t + (longForm ? 39 : 31);
  if (!inside(t + (longForm ? 31 : 23), 4) || first > n) return refuse(why, "its geometry runs past the 512-byte header");
  const uint32_t w = word(head, t + 11), h = word(head, t + 15), bytes = word(head, t + 19);
  if (!w || !h || w > kMaxSide || h > kMaxSide || !rate || uint64_t(w) * h * 4 != bytes)
    return refuse(why, "a header of %ux%u pictures of %u bytes at %u frames/s does not describe 32-bit frames", w, h,
                  bytes, rate);
  out->width = w;
  out->height = h;
  out->bytes = bytes;
  out->rate = rate;
  out->frames = word(head, t + (longForm ? 31 : 23));
  out->first = first;
  return true;
}

Match ParseIoIndustries(const uint8_t* head, IoIndustries* out, std::string* why)
{
  // Width and height (32-bit), bits a sample (16-bit), frames (32-bit).
  const uint32_t w = word(head, 0), h = word(head, 4), bits = half(head, 8);
  const int32_t frames = int32_t(word(head, 12));
  if (w > 8200 || h > 8200 || bits > 16) return Match::No;
  if (w == 0 || h == 0 || bits == 0 || frames < 0) {
    refuse(why, "an IO Industries header of %ux%u, %u bits, %d frames", w, h, bits, frames);
    return Match::Refused;
  }
  out->width = w;
  out->height = h;
  out->bits = bits;
  out->frames = frames;
  return Match::Yes;
}

bool IsMagicLanternFooter(const uint8_t* foot) { return !memcmp(foot, "RAWM", 4); }

bool ParseMagicLantern(const uint8_t* foot, MagicLantern* out, std::string* why)
{
  if (!IsMagicLanternFooter(foot)) return refuse(why, "no Magic Lantern footer");
  const uint32_t xres = half(foot, 4), yres = half(foot, 6), sensorW = word(foot, 44), sensorH = word(foot, 40);
  uint32_t w = sensorW, h = sensorH, pitch = word(foot, 48);
  // The recorded size when it is not the sensor's; its lines packed tight.
  if (xres && xres != w) w = xres, pitch = (w * 14 + 7) / 8;
  if (yres && yres != h) h = yres;
  const uint32_t frameBytes = word(foot, 8), fps1000 = word(foot, 20);
  if (!w || !h || w > kMaxSide || h > kMaxSide || !fps1000)
    return refuse(why, "a Magic Lantern footer of %ux%u pictures at %u/1000 frames/s", w, h, fps1000);
  // Every line of every frame must lie inside its frame's bytes.
  pitch = std::max(pitch, (w * 14 + 7) / 8);
  if (uint64_t(pitch) * h > frameBytes)
    return refuse(why, "Magic Lantern frames of %u bytes cannot hold %u lines of %u bytes", frameBytes, h, pitch);
  out->width = w;
  out->height = h;
  out->pitch = pitch;
  out->frameBytes = frameBytes;
  out->frames = word(foot, 12);
  out->fps1000 = fps1000;
  out->black = word(foot, 60);
  out->white = word(foot, 64);
  out->top = int32_t(word(foot, 84));
  out->left = int32_t(word(foot, 88));
  out->bottom = int32_t(word(foot, 92));
  out->right = int32_t(word(foot, 96));
  out->hasActiveArea = (!xres || xres == sensorW) && (!yres || yres == sensorH) && 0 <= out->left &&
                       out->left < out->right && out->right <= int32_t(w) && 0 <= out->top && out->top < out->bottom &&
                       out->bottom <= int32_t(h);
  out->knownPattern = word(foot, 108) == 0x02010100u;
  out->knownVersion = word(foot, 32) == 1;
  return true;
}

} // namespace capture
