// The writer's small pure routines: sound pairs split to mono tracks, and
// the seconds of a known duration.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

// Each of the n stereo sample frames of `src` (two little-endian 32-bit
// containers, 24 bits in their upper three bytes) to 3 bytes of `left`
// and 3 of `right`.
inline void splitStereo24(uint8_t* left, uint8_t* right, const uint8_t* src, uint32_t n)
{
  for (uint32_t i = 0; i < n; ++i, src += 8, left += 3, right += 3) {
    memcpy(left, src + 1, 3);
    memcpy(right, src + 5, 3);
  }
}

// Whole seconds holding `frames` at rate/scale, rounded up (90000 frames
// at 30000/1001 are 3003 s); 0 for a rate that is not a clip rate
// (23.976, 24, 25, 29.97, 30, 50, 59.94, 60).
inline uint32_t amtDurationSeconds(uint64_t frames, uint32_t rate, uint32_t scale)
{
  static const uint32_t kRates[][2] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
  if (!rate || !scale) return 0;
  bool listed = false;
  for (const auto& r : kRates) listed = listed || uint64_t(rate) * r[1] == uint64_t(scale) * r[0];
  if (!listed) return 0;
  const uint64_t num = frames * scale;
  return uint32_t(std::min<uint64_t>((num + rate - 1) / rate, 0xFFFFFFFEu));
}

// How a timecode type code is written as the clip's start timecode: the
// code the clip keeps from then on, the rounded base and whether frame
// numbers drop. 0, 132 and 255 are 23.976 (kept as 132); a code that is
// not listed, -1 among them, is taken for 29.97 drop-frame.
struct AmtTimecodeBase {
  uint32_t code, kept, base;
  bool drop;
};
constexpr AmtTimecodeBase kAmtTimecodeBases[] = {
    {0, 132, 24, false},  {132, 132, 24, false}, {255, 132, 24, false}, {1, 1, 24, false},
    {2, 2, 30, false},    {8, 8, 25, false},     {16, 16, 50, false},   {32, 32, 60, true},
    {64, 64, 60, false},  {128, 128, 24, false},
};
constexpr AmtTimecodeBase amtTimecodeBase(uint32_t code)
{
  for (const AmtTimecodeBase& r : kAmtTimecodeBases)
    if (r.code == code) return r;
  return {code, 4, 30, true};
}

// The start timecode's frame counter: the first frame's first counter
// when it is set (neither 0 nor -1), else its second, else the start the
// host gave for the clip (same rule), else 0.
inline uint32_t amtFrameCounter(uint32_t first, uint32_t second, int32_t clipStart)
{
  for (uint32_t v : {first, second, uint32_t(clipStart)})
    if (v != 0 && v != 0xFFFFFFFFu) return v;
  return 0;
}

// A mob identifier's text ("060a2b340101010101010f0013-000000-" and the
// material number) back to the host's UMID text: the material number as
// a braced GUID, "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}". Empty when the
// identifier is shorter than the fixed prefix.
inline std::string amtUmidTextOfMob(const std::string& mob)
{
  constexpr size_t kPrefixChars = 34;
  if (mob.size() <= kPrefixChars) return std::string();
  uint8_t number[16] = {};
  size_t n = 0;
  bool high = true;
  for (size_t i = kPrefixChars; i < mob.size() && n < 16; ++i) {
    const char c = mob[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high) number[n] = uint8_t(v << 4);
    else number[n++] |= uint8_t(v);
    high = !high;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "{";
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[number[i] >> 4];
    text += kHex[number[i] & 15];
  }
  return text + "}";
}

// IPWS_Close_Timeout_Frames as stored to the frames the close waits for
// at most.
inline uint32_t amtCloseTimeoutFrames(uint32_t stored) { return std::min<uint32_t>(stored, 5000); }

// The close's frame drain: a round a frame written, the time-out's frames
// at most, 500 at least (a short clip still gets 50 s of tenths).
inline uint64_t amtDrainRounds(uint64_t written, uint32_t timeoutFrames)
{
  return std::max<uint64_t>(std::min<uint64_t>(written, timeoutFrames), 500);
}
