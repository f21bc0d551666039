/*
 * Works out how large a loop's records must be and checks what was read from disk against those
 * sizes. loopVideoBytes gives the bytes of one picture, recordSize turns them into the size of a
 * whole record, and parseHeader recomputes both and refuses a header that disagrees with them.
 * unmarkAudio finds a pair's samples between their text markers once the record has been read. The
 * functions share no state and write their results only on success, so a caller's Header stays as
 * it was after a refusal.
 */
#include "loopformat.h"

#include <stdio.h>
#include <string.h>

namespace loopfmt {

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// The negation is done in 64 bits because the lowest int32_t has no positive counterpart in 32.
uint32_t absHeight(int32_t h) { return h < 0 ? uint32_t(-int64_t(h)) : uint32_t(h); }

} // namespace

uint32_t loopVideoBytes(uint32_t code, uint32_t width, int32_t height)
{
  // The products are formed in 64 bits, so a huge width or height from a damaged header cannot
  // wrap round into a believable size.
  const uint64_t h = absHeight(height);
  uint64_t v = 0;
  switch (code) {
  case fcc('2', 'v', 'u', 'y'): v = uint64_t(width) * h * 2; break;
  // Lines are padded to whole groups of 48 pixels, each 128 bytes: width 1280 becomes 1296, so a
  // line takes 3456 bytes and 720 lines take 2488320.
  case fcc('v', '2', '1', '0'): v = (uint64_t(width) + 47) / 48 * 48 * 8 / 3 * h; break;
  case fcc('A', 'V', '1', '0'):
  case fcc('A', 'V', 'd', '3'):
  case fcc('A', 'V', 'd', '4'):
  // Compressed pictures have a fixed size whatever their width. Codes used at both 1080 and 720
  // lines choose by height, and any other height gives 0, which parseHeader refuses.
  case fcc('A', 'V', 'd', '6'): v = h == 1080 ? 917504 : h == 720 ? 458752 : 0; break;
  case fcc('A', 'V', 'd', '7'):
  case fcc('A', 'V', 'd', '8'): v = 458752; break;
  case fcc('A', 'V', 'd', '2'):
  case fcc('A', 'V', 'd', '5'): v = h == 1080 ? 606208 : h == 720 ? 303104 : 0; break;
  case fcc('A', 'V', 'd', '9'): v = 303104; break;
  case fcc('a', 'i', '1', '2'):
  case fcc('a', 'i', '1', '5'):
  case fcc('a', 'i', '2', 'q'): v = 568320; break;
  case fcc('a', 'i', '1', '3'):
  case fcc('a', 'i', '1', '6'):
  case fcc('a', 'i', '2', 'p'): v = 472064; break;
  case fcc('a', 'i', '1', 'p'): v = 236032; break;
  case fcc('a', 'i', '1', 'q'): v = 284160; break;
  case fcc('a', 'i', '2', '2'):
  case fcc('a', 'i', '2', '5'): v = 1136640; break;
  case fcc('a', 'i', '2', '3'):
  case fcc('a', 'i', '2', '6'): v = 944128; break;
  default: v = 0; break;
  }
  // An oversized picture gets the same 0 as an unknown code, and the limit also lets recordSize
  // add its constant without overflow.
  return v > kMaxVideoBytes ? 0u : uint32_t(v);
}

// 70143 is 66048 + 4095. For 1920x1080 2vuy, 4147200 + 70143 = 4217343, which rounds down to 1029
// blocks, or 4214784 bytes.
uint32_t recordSize(uint32_t videoBytes) { return (videoBytes + 70143u) / 4096u * 4096u; }

uint32_t loopLength(uint32_t seconds, uint32_t rate, uint32_t scale)
{
  if (rate == 0 || scale == 0) return 0;
  // Rounds to the nearest frame and then adds one record: 86400 s at 30000/1001 is 2589410.59
  // frames, so 2589411 and a length of 2589412.
  double frames = double(seconds) * double(rate) / double(scale) + 0.5;
  // Tested before the cast, since converting a double too large for uint32_t is undefined.
  if (frames >= double(kMaxLength)) return 0;
  return uint32_t(frames) + 1;
}

const char* parseHeader(const uint8_t* h, size_t n, Header* out)
{
  if (!h || n < kHeaderBytes) return "the header is cut short";
  // Five bytes are compared, so the terminating zero after the name must be there too.
  if (memcmp(h, "Loop", 5) != 0) return "the file does not start with \"Loop\"";
  Header r;
  r.dataOffset = get32(h + kDataOffsetAt);
  r.markers = (h[kFlagsAt] & kMarkerFlag) != 0;
  r.recording = get32(h + kRecordingAt) != 0;
  r.length = get32(h + kLengthAt);
  r.recorded = get32(h + kRecordedAt);
  r.newest = get32(h + kNewestAt);
  r.videoBytes = get32(h + kVideoBytesAt);
  r.recordSize = get32(h + kRecordSizeAt);
  r.vitcDelta = int32_t(get32(h + kVitcDeltaAt));
  r.ltcDelta = get32(h + kLtcDeltaAt);
  memcpy(&r.sys, h + kSystemAt, sizeof r.sys);
  memcpy(&r.vid, h + kVideoRecordAt, sizeof r.vid);
  memcpy(&r.aud, h + kAudioRecordAt, sizeof r.aud);
  if (r.dataOffset < kHeaderBytes || r.dataOffset > (1u << 30)) return "the data offset lies inside the header";
  if (get32(h + kAudioAreaAt) != kAudioArea) return "the audio area of a record is not 65536 bytes";
  if (r.length == 0 || r.length > kMaxLength) return "the loop length is out of range";
  // The newest record is an index and must stay below the length, while the recorded mark is a
  // count and may equal it.
  if (r.newest >= r.length || r.recorded > r.length) return "the newest record or recorded mark lies outside the loop";
  const XJQVIDEO& v = r.vid;
  if (v.bmi.width <= 0 || v.bmi.width > 16384 || v.bmi.height == 0 || v.bmi.height < -16384 ||
      v.bmi.height > 16384)
    return "the video record gives no usable picture size";
  if (v.rate == 0 || v.scale == 0) return "the video record gives no frame rate";
  uint32_t want = loopVideoBytes(v.bmi.compression, uint32_t(v.bmi.width), v.bmi.height);
  if (want == 0) return "the picture code is not one a loop keeps";
  if (r.videoBytes != want) return "the video bytes per frame do not match the picture";
  if (r.recordSize != recordSize(r.videoBytes)) return "the record size does not match the video bytes";
  const XJQWAVEFORMAT& w = r.aud.wfx;
  if (w.channels > 8) return "the audio record gives more than 8 channels";
  if (w.channels >= 2) {
    if (w.bitsPerSample != 16 && w.bitsPerSample != 24 && w.bitsPerSample != 32)
      return "the audio samples are not 16, 24 or 32 bits";
    if (w.samplesPerSec == 0 || w.samplesPerSec > 384000) return "the audio sample rate is out of range";
  }
  *out = r;
  return nullptr;
}

bool unmarkAudio(const uint8_t* room, uint32_t roomBytes, uint32_t pair, uint32_t rec, uint32_t stored,
                 uint32_t sampleBytes, uint32_t* offset, uint32_t* length)
{
  char head[40], tail[40];
  int hn = snprintf(head, sizeof head, "<Audio%u-%u>", pair, rec);
  int tn = snprintf(tail, sizeof tail, "</Audio%u-%u>", pair, rec);
  if (hn <= 0 || tn <= 0 || uint32_t(hn) > roomBytes || memcmp(room, head, size_t(hn)) != 0) return false;
  const uint32_t at = uint32_t(hn);
  const uint32_t room2 = roomBytes - at;
  if (stored > room2) return false;
  // The tail marker at the stored count, or one sample pair either side.
  const int32_t step = int32_t(sampleBytes == 2 ? 4 : 8);
  // The stored count is tried first, then one step less, then one more: with 16-bit samples and
  // 6400 stored, the tail is looked for at 6400, 6396 and 6404.
  const int32_t tries[] = {0, -step, step};
  for (int32_t d : tries) {
    int64_t len = int64_t(stored) + d;
    // Skips a length that is negative or whose tail marker would run past the room, so the
    // comparison below stays inside the buffer.
    if (len < 0 || uint64_t(len) + uint32_t(tn) > room2) continue;
    if (memcmp(room + at + len, tail, size_t(tn)) == 0) {
      *offset = at;
      *length = uint32_t(len);
      return true;
    }
  }
  // No tail found: the stored count stands.
  *offset = at;
  *length = stored;
  return true;
}

} // namespace loopfmt
