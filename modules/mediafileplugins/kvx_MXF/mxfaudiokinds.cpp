// Sound elements at fixed places of a content package, by essence kind.
#include "mxfaudiokinds.h"

#include <cstring>

#include "mxfsoundelements.h"

namespace {

// Fill items: SMPTE 336 key 06 0e 2b 34 01 01 01 xx 03 01 02 10.
bool IsFillKey(const uint8_t* k)
{
  // The first four key bytes are not compared here, because MxfWalkKlvs has matched them before it
  // asks.
  return k[4] == 0x01 && k[5] == 0x01 && k[8] == 0x03 && k[9] == 0x01 && k[10] == 0x02 && k[11] == 0x10;
}

// KLVs walked at most to reach a fixed place.
constexpr uint32_t kWalkLimit = 64;

}  // namespace

bool MxfWalkKlvs(MxfByteSource& src, int64_t at, int64_t fileSize, uint32_t index, bool skipFill, MxfWalkedKlv* out)
{
  if (!out || at < 0 || index >= kWalkLimit) return false;
  uint32_t seen = 0;
  for (uint32_t guard = 0; guard < kWalkLimit; ++guard) {
    // Room for the 16 key bytes and a BER length of up to nine: one count byte and eight of value.
    uint8_t head[25];
    if (at + 17 > fileSize) return false;
    const size_t n = src.Read(at, head, sizeof head);
    uint64_t len = 0;
    uint32_t coded = 0;
    if (n < 17 || head[0] != 0x06 || head[1] != 0x0e || head[2] != 0x2b || head[3] != 0x34 ||
        !MxfReadBerLength(head + 16, n - 16, &len, &coded))
      return false;
    const int64_t value = at + 16 + int64_t(coded);
    // The length is held against the file size before it is cast, so a huge coded value cannot
    // turn negative in the sum.
    if (len > uint64_t(fileSize) || value + int64_t(len) > fileSize) return false;
    const bool fill = IsFillKey(head);
    // A skipped fill item does not raise seen but still uses up a turn of guard.
    if (!(skipFill && fill)) {
      if (seen == index) {
        std::memcpy(out->key, head, 16);
        out->value = value;
        out->length = len;
        return true;
      }
      ++seen;
    }
    at = value + int64_t(len);
  }
  return false;
}

MxfFixedPlace MxfFixedSoundPlace(MxfByteSource& src, uint32_t kind, int64_t packageStart, int64_t fileSize,
                                 uint32_t channel, MxfWalkedKlv* left, MxfWalkedKlv* right)
{
  int64_t at = packageStart;
  uint32_t l = 0, r = 0;
  bool skipFill = false;
  switch (kind) {
  case 2:
    at += 512;
    l = channel == 2 ? 6 : 2;
    r = l + 2;
    break;
  case 13: {
    // Channel 4 gives elements 6 and 7; channel 3 or 18 falls back to 2 and 3.
    const uint32_t c = (channel % 2 == 0 && channel <= 16) ? channel : 0;
    l = c + 2;
    r = c + 3;
    skipFill = true;  // elements as the index numbers them
    break;
  }
  case 18:
    at += 97;
    l = 1;
    r = 3;
    break;
  default:
    return MxfFixedPlace::NotThere;
  }
  if (!left || !right || packageStart < 0 || at >= fileSize) return MxfFixedPlace::NotThere;
  // Left may already be filled when the walk to right fails, so both hold a pair only on Placed.
  if (!MxfWalkKlvs(src, at, fileSize, l, skipFill, left) || !MxfWalkKlvs(src, at, fileSize, r, skipFill, right))
    return MxfFixedPlace::NotThere;
  if (!MxfIsSoundKey(left->key) || !MxfIsSoundKey(right->key) || left->length == 0 || right->length == 0)
    return MxfFixedPlace::NotThere;
  // 1601 and 1602 samples of two bytes. Refused still lets FixedKindSoundElement settle on the
  // fixed layout from the first package, where NotThere would turn the whole file to the search by
  // key.
  if (kind == 18 && right->length != 3202 && right->length != 3204) return MxfFixedPlace::Refused;
  return MxfFixedPlace::Placed;
}

bool MxfD10FallbackElement(MxfByteSource& src, int64_t packageStart, int64_t fileSize, MxfWalkedKlv* out)
{
  if (packageStart < 0) return false;
  // A null out fails inside the walk, before its length is read.
  return MxfWalkKlvs(src, packageStart + 512, fileSize, 2, false, out) && out->length > 0;
}
