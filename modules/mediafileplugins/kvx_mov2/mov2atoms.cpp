// Atoms a written movie's descriptions carry beyond the container's own:
// the Avid ACLR, APRG and ARES atoms of DNxHD and DNxHR pictures (built as
// a byte image in the video record's extra-data area, then handed to the
// container), and the 'uard' record that gives a sound track's format in
// the real-time index beside the movie.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "mov2Class.h"
#include "realtimeindex.h"

namespace {

// A code as the record stores it: the first character in the lowest byte.
constexpr uint32_t code(const char (&t)[5])
{
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

void putBe32(uint8_t* at, uint32_t v)
{
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

void putText(uint8_t* at, const char* t) { memcpy(at, t, 4); }

struct AvidCode {
  uint32_t code;
  uint32_t compressionId, width, height, fields, format, sizeWord;
};

// The fixed codes (VC-3 compression IDs).
const AvidCode kFixed[] = {
    {code("AV10"), 1235, 1920, 1080, 1, 5, 258}, {code("AVd0"), 1253, 1920, 1080, 1, 5, 258},
    {code("AVd2"), 1237, 1920, 1080, 1, 5, 258}, {code("AVd3"), 1238, 1920, 1080, 1, 5, 258},
    {code("AVd4"), 1241, 1920, 540, 2, 4, 258},  {code("AVd5"), 1242, 1920, 540, 2, 4, 258},
    {code("AVd6"), 1243, 1920, 540, 2, 4, 258},  {code("AVd7"), 1250, 1280, 720, 1, 6, 258},
    {code("AVd8"), 1251, 1280, 720, 1, 6, 314},  {code("AVd9"), 1252, 1280, 720, 1, 6, 258},
};

// DNxHD codes whose values follow the picture size.
const uint32_t kBySize[] = {code("AVdn"), code("NDVA"), code("dn1i"), code("dn1p"),
                            code("dn7p"), code("dnx4"), code("dnxh")};
// DNxHR codes: no compression ID, the picture's own size.
const uint32_t kHr[] = {code("AVdh"), code("dnrA"), code("dnrh"), code("dnrl"), code("dnrq"), code("dnrs")};

template <size_t N>
bool among(uint32_t c, const uint32_t (&list)[N])
{
  for (uint32_t x : list)
    if (x == c) return true;
  return false;
}

void atomHeader(uint8_t* at, uint32_t size, const char* type)
{
  putBe32(at, size);
  putText(at + 4, type);
  putText(at + 8, type);
  putText(at + 12, "0001");
}

} // namespace

uint32_t FillAvidAtomTemplate(XJQVIDEO* v)
{
  uint8_t* b = reinterpret_cast<uint8_t*>(v->palette);
  const uint32_t c = v->bmi.compression;
  // The whole area the size word covers starts clean.
  memset(b, 0, 314 - 40);
  atomHeader(b, 24, "ACLR");
  putBe32(b + 16, 2);
  atomHeader(b + 24, 24, "APRG");
  putBe32(b + 40, 2);
  atomHeader(b + 48, 120, "ARES");
  uint32_t id = 0, width = 0, height = 0, fields = 0, format = 0, sizeWord = v->bmi.size;
  bool set = false;
  for (const AvidCode& a : kFixed)
    if (a.code == c) {
      id = a.compressionId, width = a.width, height = a.height, fields = a.fields, format = a.format;
      sizeWord = a.sizeWord;
      set = true;
    }
  if (!set && among(c, kBySize)) {
    sizeWord = 258;
    if (v->bmi.width == 1920 && (v->pictureFlags & 0x300u) == 0x100u)
      id = 1242, width = 1920, height = 540, fields = 2, format = 4;
    else if (v->bmi.width == 1920)
      id = 1237, width = 1920, height = 1080, fields = 1, format = 5;
    else
      id = 1250, width = 1280, height = 720, fields = 1, format = 6;
  } else if (!set && among(c, kHr)) {
    // Big-endian like every other number of the atom.
    width = uint32_t(v->bmi.width);
    height = uint32_t(abs(v->bmi.height));
  }
  putBe32(b + 64, id);
  putBe32(b + 68, width);
  putBe32(b + 72, height);
  putBe32(b + 76, fields);
  putBe32(b + 84, format);
  if (c == code("AVd8")) {
    static const uint32_t kClap[] = {40, 0, 1248, 1, 702, 1, 0, 1, 0, 1};
    for (size_t i = 0; i < 10; ++i) putBe32(b + 168 + 4 * i, kClap[i]);
    putText(b + 172, "clap");
    putBe32(b + 208, 16);
    putText(b + 212, "pasp");
    putBe32(b + 216, 1);
    putBe32(b + 220, 1);
  }
  v->bmi.size = sizeWord;
  return 0;
}

bool mov2IsAvidCode(uint32_t c)
{
  for (const AvidCode& a : kFixed)
    if (a.code == c) return true;
  return among(c, kBySize) || among(c, kHr);
}

uint32_t FillCodecAtomTemplate(XJQVIDEO* v, const void* a, const void*, uint32_t)
{
  const uint32_t c = v->bmi.compression;
  if (mov2IsAvidCode(c)) return FillAvidAtomTemplate(v);
  if (c == code("I264") || c == code("avc1") || c == code("wrtc")) return 0;
  return a ? 0xFFFFFFFFu : 0;
}

uint32_t WriteRuZuvorAudioFormat(RuZuvorFile* index, const XJQAUDIO* a, int32_t track)
{
  if (!index || track < 0) return 0;
  const uint32_t extra = std::min<uint32_t>(a->wfx.extraSize, sizeof a->extra);
  std::vector<uint8_t> r(64 + extra, 0);
  const auto put = [&](size_t at, uint32_t v) { memcpy(&r[at], &v, 4); };
  put(0, (extra + 3) / 4 + 16);
  memcpy(&r[4], "uard", 4);
  put(8, a->fccType);
  put(12, a->fccHandler);
  put(16, a->streamFlags);
  put(20, a->caps);
  put(24, uint32_t(a->priority) << 16 | a->language);
  const uint32_t words[8] = {a->scale, a->rate, a->start, a->length, a->initialFrames, a->suggestedBufferSize,
                             uint32_t(a->quality), a->sampleSize};
  memcpy(&r[28], words, sizeof words);
  put(60, extra);
  if (extra) memcpy(&r[64], a->extra, extra);
  ruZuvorSetTrackData(index, uint32_t(track), r.data(), uint32_t(r.size()));
  return 0;
}

void mov2AresFromStream(kvquicktime_t* movie, const uint8_t* frame, uint32_t length)
{
  // A VC-3 frame header: the prefix 00 00 02 80 0x (x 1 for DNxHD, 2 or 3
  // for DNxHR), the compression ID in 32 bits big-endian at byte 40.
  if (!frame || length < 44 || frame[0] || frame[1] || frame[2] != 2 || frame[3] != 0x80 || frame[4] < 1 ||
      frame[4] > 3)
    return;
  const uint32_t id = uint32_t(frame[40]) << 24 | uint32_t(frame[41]) << 16 | uint32_t(frame[42]) << 8 | frame[43];
  uint32_t ares[8];
  if (!id || !kvquicktime_get_ares(movie, 0, ares)) return;
  ares[2] = id;
  kvquicktime_set_ares(movie, 0, ares);
}
