// Sound elements as byte buffers: package walk, D-10 AES3 elements and the
// conversion of a channel pair into the host's stereo layouts.
#include "mxfsoundelements.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Finds sound elements in a content package, turns a channel pair of one into interleaved
// little-endian stereo, and works out frame timing and compressed frame sizes. A caller splits the
// package into spans, and MxfSoundPairToStereo then limits the range to both inputs and the output
// before it picks a plain copy, a vector loop, a scalar loop or the D-10 path. The cadence
// functions write to fields the caller owns, and the unit functions convert between edit units and
// samples. The frame header readers for AC-3, E-AC-3 and MPEG audio stand apart from the
// conversion. Apart from a cached processor test, no state is kept between calls.
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Written byte by byte, so the destination needs no alignment.
inline void Put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Rounds up to whole bytes: 20-bit samples take 3, and depths below 16 still take 2.
uint32_t BytesPerSample(uint32_t bits) { return bits <= 16 ? 2u : bits <= 24 ? 3u : 4u; }

// Sample `ch` of frame `i` in the output's sample form: 16-bit values as
// they are, wider ones left-justified in 32 bits.
uint32_t SampleAt(const uint8_t* frames, const MxfSoundLayout& l, uint32_t i, uint32_t ch)
{
  if (l.aes3D10) {
    // D-10 frames are 32 bytes whatever layout.channels says.
    const uint32_t w = Le32(frames + size_t(i) * 32 + ch * 4);
    // The sample sits in bits 4 to 27 of the word. For 0x91234562 the 16-bit result is 0x1234 and
    // the wide one 0x12345600: the shift drops the top four bits and the mask clears the channel
    // number and its neighbour bit.
    return l.bits <= 16 ? (w >> 12) & 0xFFFFu : (w << 4) & 0xFFFFFF00u;
  }
  const uint32_t bps = BytesPerSample(l.bits);
  // Widened to size_t before multiplying, so that a late frame of a large element does not
  // overflow 32 bits.
  const uint8_t* s = frames + (size_t(i) * l.channels + ch) * bps;
  if (bps == 2) return l.bigEndian ? uint32_t(s[0]) << 8 | s[1] : uint32_t(s[1]) << 8 | s[0];
  if (bps == 3)
    return l.bigEndian ? uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8
                       : uint32_t(s[2]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[0]) << 8;
  return l.bigEndian ? uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3] : Le32(s);
}

// The packed-sample pair loop, with the sample form fixed at compile time:
// the same values SampleAt gives, a stride apart on each side.
template <uint32_t Bps, bool Big>
inline uint32_t Packed(const uint8_t* s)
{
  // Both template arguments are constants, so the tests cost nothing in the loop. The result must
  // stay equal to SampleAt for the same layout.
  if (Bps == 2) return Big ? uint32_t(s[0]) << 8 | s[1] : uint32_t(s[1]) << 8 | s[0];
  if (Bps == 3)
    return Big ? uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8
               : uint32_t(s[2]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[0]) << 8;
  return Big ? uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3] : Le32(s);
}

template <uint32_t Bps, bool Big>
void PackedPair(const uint8_t* l, size_t lStride, const uint8_t* r, size_t rStride, uint32_t n, uint8_t* o)
{
  // Strides are bytes from one sample to the next on the same side. They differ when left comes
  // from an interleaved element and right from a mono one.
  for (uint32_t i = 0; i < n; ++i, l += lStride, r += rStride) {
    const uint32_t a = Packed<Bps, Big>(l), b = Packed<Bps, Big>(r);
    if (Bps == 2) {
      o[0] = uint8_t(a);
      o[1] = uint8_t(a >> 8);
      o[2] = uint8_t(b);
      o[3] = uint8_t(b >> 8);
      o += 4;
    } else {
      Put32(o, a);
      Put32(o + 4, b);
      o += 8;
    }
  }
}

// Packed little-endian pairs whose samples lie back to back: mono elements
// (each side its own element, a sample a stride) or the two channels of a
// stereo element side by side. Vector blocks, then the same scalar loop for
// the rest; every load stays inside the n samples each side holds.
#if defined(__x86_64__)
inline void Pair16Contiguous(const uint8_t* l, const uint8_t* r, uint32_t n, uint8_t* o)
{
  uint32_t i = 0;
  // A block is 8 samples a side: 16 bytes read from each and 32 written. The unaligned loads and
  // stores accept buffers at any address.
  for (; i + 8 <= n; i += 8, l += 16, r += 16, o += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    // The low halves interleave into frames 0 to 3 and the high halves into frames 4 to 7. No byte
    // swap is needed because input and output are both little-endian.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(a, b));
  }
  // The pointers have moved along with i, so the scalar loop finishes the 0 to 7 frames left.
  PackedPair<2, false>(l, 2, r, 2, n - i, o);
}

// 24-bit samples each moved to the top three bytes of a 32-bit word.
__attribute__((target("ssse3"))) void Pair24MonoSsse3(const uint8_t* l, const uint8_t* r, uint32_t n, uint8_t* o)
{
  // An index of -1 makes the shuffle write a zero byte. The bytes 56 34 12 become 00 56 34 12,
  // which is 0x12345600 as a little-endian word, the same as the scalar form.
  const __m128i up = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  uint32_t i = 0;
  // A 16-byte load takes 4 samples and reads 4 bytes past them: 6 left.
  for (; i + 6 <= n; i += 4, l += 12, r += 12, o += 32) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)), up);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)), up);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi32(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi32(a, b));
  }
  // Takes the frames the wide load could not reach without reading past the end, at most 5 of
  // them.
  PackedPair<3, false>(l, 3, r, 3, n - i, o);
}

// A stereo 24-bit element: left and right already alternate, so one
// shuffle gives two output frames.
__attribute__((target("ssse3"))) void Pair24StereoSsse3(const uint8_t* l, uint32_t n, uint8_t* o)
{
  const __m128i up = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  uint32_t i = 0;
  // Two frames are 12 bytes of the 16 loaded: 3 frames left.
  for (; i + 3 <= n; i += 2, l += 12, o += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l)), up));
  // Here the right sample lies 3 bytes after the left and both repeat every 6 bytes. At most 2
  // frames remain.
  PackedPair<3, false>(l, 6, l + 3, 6, n - i, o);
}

// Must be asked before calling the two ssse3 functions: they are compiled for instructions that a
// processor without the extension cannot run. The answer is found once and kept.
bool HaveSsse3()
{
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

// 16-bit words of an AC-3 frame by frmsizecod (rows) and fscod 48/44.1/32 kHz.
const uint16_t kAc3Words[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920}};

}  // namespace

// Handles the short form, where the byte is the length itself, and the long form, where its low
// seven bits count the length bytes that follow. The bytes 83 00 12 34 give value 0x1234 and coded
// size 4. On false the outputs are not written.
bool MxfReadBerLength(const uint8_t* p, size_t avail, uint64_t* value, uint32_t* codedSize)
{
  if (avail < 1) return false;
  if (p[0] < 0x80) {
    *value = p[0];
    *codedSize = 1;
    return true;
  }
  const uint32_t n = p[0] & 0x7Fu;
  // A count of 0 is the indefinite form, which gives no length to walk by, and more than 8 bytes
  // would not fit the 64-bit value.
  if (n == 0 || n > 8 || avail < 1 + size_t(n)) return false;
  uint64_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 8 | p[1 + i];
  *value = v;
  *codedSize = 1 + n;
  return true;
}

size_t MxfSplitSoundElements(const uint8_t* buf, size_t length, MxfKlvSpan* out, size_t max)
{
  if (!buf || !out) return 0;
  size_t at = 0, n = 0;
  // 17 bytes are a 16-byte key and the shortest length field. The limit on at keeps the offset
  // within the 32-bit span field.
  while (n < max && length - at >= 17 && at <= 0xFFFFFFFFu) {
    uint64_t len = 0;
    uint32_t coded = 0;
    if (!MxfReadBerLength(buf + at + 16, length - at - 16, &len, &coded)) break;
    const size_t value = at + 16 + coded;
    // Other elements are not recorded, but their length still moves the walk forward.
    if (MxfIsSoundKey(buf + at) && value <= 0xFFFFFFFFu)
      out[n++] = MxfKlvSpan{uint32_t(at), uint32_t(value), len};
    // Tested after the span is stored, so a last element cut off by the buffer end is still
    // reported with its full coded length. Callers must clip it. The test also keeps at within
    // length, so the subtraction in the loop condition cannot wrap.
    if (len > length - value) break;
    at = value + size_t(len);
  }
  return n;
}

// 36 bytes are the header and the first frame, enough for the channel check.
bool MxfLooksLikeAes3Element(const uint8_t* head, size_t headLength, uint64_t length)
{
  // After the 4-byte header the value must divide into whole frames: 1602 frames make 4 + 1602 *
  // 32 = 51268 bytes.
  if (!head || headLength < 36 || length < 36 || (length - 4) % 32 != 0) return false;
  const uint32_t coded = uint32_t(head[1]) | uint32_t(head[2]) << 8;
  // The header may state fewer frames than the value has room for, but not more and not none.
  if (coded == 0 || coded > (length - 4) / 32) return false;
  // Each AES3 word names its channel in its low three bits.
  for (uint32_t k = 0; k < 8; ++k)
    if ((head[4 + k * 4] & 7u) != k) return false;
  return true;
}

bool MxfParseAes3Element(const uint8_t* value, size_t length, MxfAes3Element* out)
{
  if (!MxfLooksLikeAes3Element(value, length, length)) return false;
  const uint32_t coded = uint32_t(value[1]) | uint32_t(value[2]) << 8;
  // The stated count is used for both fields, so padding frames at the end are left out: room for
  // 1602 frames with a header of 1601 gives 1601.
  if (out) *out = MxfAes3Element{coded, coded, value[0], value[3], value + 4};
  return true;
}

uint32_t MxfSoundElementFrames(const uint8_t* value, size_t length, const MxfSoundLayout& layout)
{
  // Zero channels would make the frame size 0 and divide by it below. The test comes first, so a
  // D-10 layout also needs a non-zero channel count.
  if (!value || layout.channels == 0) return 0;
  if (layout.aes3D10) {
    MxfAes3Element e{};
    return MxfParseAes3Element(value, length, &e) ? e.frames : 0;
  }
  const size_t frameBytes = size_t(BytesPerSample(layout.bits)) * layout.channels;
  // A partial frame at the end is dropped by the division.
  return uint32_t(std::min<size_t>(length / frameBytes, 0xFFFFFFFFu));
}

// Works out where each side starts and how many frames fit, then chooses the quickest path for the
// layout. The paths must give the same bytes as the scalar loop, since they differ in speed alone.
uint32_t MxfSoundPairToStereo(const uint8_t* value, size_t length, const MxfSoundLayout& layout, uint32_t channel,
                              const uint8_t* right, size_t rightLength, uint32_t first, uint32_t count, uint8_t* dst,
                              size_t dstBytes)
{
  if (!value || !dst) return 0;
  const uint32_t elementChannels = layout.aes3D10 ? 8u : layout.channels;
  if (channel >= elementChannels) return 0;
  // Steps over the D-10 header, so that frame 0 is the first sample frame.
  const uint8_t* frames = layout.aes3D10 ? value + 4 : value;
  uint32_t have = MxfSoundElementFrames(value, length, layout);
  MxfSoundLayout rightLayout = layout;
  const uint8_t* rightFrames = frames;
  // The last channel has no neighbour and is used for both sides; this is how a lone mono element
  // fills a stereo frame.
  uint32_t rightChannel = channel + 1 < elementChannels ? channel + 1 : channel;
  if (right) {
    // A separate right element is read as packed mono with the depth and byte order of the left
    // one, even when the left is D-10.
    rightLayout.channels = 1;
    rightLayout.aes3D10 = false;
    rightFrames = right;
    rightChannel = 0;
    have = std::min(have, MxfSoundElementFrames(right, rightLength, rightLayout));
  }
  // Covers an empty or unrecognised element too, and must come before have - first, which is
  // unsigned and would wrap.
  if (first >= have) return 0;
  const uint32_t outBytes = MxfSoundOutFrameBytes(layout.bits);
  uint32_t n = std::min(count, have - first);
  // A destination smaller than one output frame gives n = 0, and nothing is written.
  n = uint32_t(std::min<size_t>(n, dstBytes / outBytes));
  if (!layout.aes3D10) {
    const uint32_t bps = BytesPerSample(layout.bits);
    const uint8_t* l = frames + (size_t(first) * layout.channels + channel) * bps;
    const uint8_t* r = rightFrames + (size_t(first) * rightLayout.channels + rightChannel) * bps;
    const size_t ls = size_t(layout.channels) * bps, rs = size_t(rightLayout.channels) * bps;
    if (!layout.bigEndian) {
      // Strides of 4 with right 2 bytes after left mean a plain 16-bit stereo element read from
      // its first channel.
      if (bps == 2 && ls == 4 && rs == 4 && r == l + 2) {
        // Left and right alternate already: the output is the input.
        std::memcpy(dst, l, size_t(n) * 4);
        return n;
      }
#if defined(__x86_64__)
      // Mono on both sides, whether two elements or one used twice.
      if (bps == 2 && ls == 2 && rs == 2) {
        Pair16Contiguous(l, r, n, dst);
        return n;
      }
      if (bps == 3 && HaveSsse3()) {
        if (ls == 3 && rs == 3) {
          Pair24MonoSsse3(l, r, n, dst);
          return n;
        }
        if (ls == 6 && rs == 6 && r == l + 3) {
          Pair24StereoSsse3(l, n, dst);
          return n;
        }
      }
#endif
    }
    // Takes what the fast paths leave: big-endian samples, 32-bit samples, elements with more
    // channels and mixed strides.
    if (bps == 2) layout.bigEndian ? PackedPair<2, true>(l, ls, r, rs, n, dst) : PackedPair<2, false>(l, ls, r, rs, n, dst);
    else if (bps == 3) layout.bigEndian ? PackedPair<3, true>(l, ls, r, rs, n, dst) : PackedPair<3, false>(l, ls, r, rs, n, dst);
    else layout.bigEndian ? PackedPair<4, true>(l, ls, r, rs, n, dst) : PackedPair<4, false>(l, ls, r, rs, n, dst);
    return n;
  }
  // D-10 elements alone get here, and rightLayout may still be packed mono. SampleAt decides the
  // form for each side, so the two can be mixed.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t l = SampleAt(frames, layout, first + i, channel);
    const uint32_t r = SampleAt(rightFrames, rightLayout, first + i, rightChannel);
    uint8_t* o = dst + size_t(i) * outBytes;
    if (outBytes == 4) {
      o[0] = uint8_t(l);
      o[1] = uint8_t(l >> 8);
      o[2] = uint8_t(r);
      o[3] = uint8_t(r >> 8);
    } else {
      Put32(o, l);
      Put32(o + 4, r);
    }
  }
  return n;
}

// One reduction, not the lowest terms: 4804800 : 3000 becomes 48048 : 30 and stops there. The
// quotient, 1601.6, is unchanged.
void MxfSetCadenceRatio(MxfCadence& c, int64_t numerator, int64_t denominator)
{
  if (numerator % 100 == 0 && denominator % 100 == 0) {
    numerator /= 100;
    denominator /= 100;
  } else if (numerator % 10 == 0 && denominator % 10 == 0) {
    numerator /= 10;
    denominator /= 10;
  }
  c.numerator = numerator;
  c.denominator = denominator;
}

// The resets come before the zero test, so an unknown frame rate still clears the position but
// leaves the old ratio in place.
void MxfSetAudioCadence(MxfCadence& c, uint32_t samplesPerSec, uint32_t rate, uint32_t scale)
{
  c.position = c.remainder = 0;
  c.samplesPerFrame = 0;
  if (rate == 0 || scale == 0) return;
  const int64_t s = samplesPerSec, r = rate, k = scale;
  // Truncation groups the fractional rates: 30000 / 1001 gives 29 and 24000 / 1001 gives 23,
  // however the file writes them.
  const int f = int(double(rate) / double(scale));
  // The fractional rates use fixed 1001-based ratios: 48000 at 29 gives 4804800 : 3000, which is
  // 1601.6 samples a frame. A rate of 25 with scale 1 gives 1920 : 1. Larger rates are divided by
  // 100 on both sides: 60000 / 1001 gives 480480 : 600, stored as 48048 : 60, or 800.8.
  if (f == 28 || f == 29) MxfSetCadenceRatio(c, s * 1001 / 10, 3000);
  else if (f == 23) MxfSetCadenceRatio(c, s * 1001 / 10, 2400);
  else if (r < 101) MxfSetCadenceRatio(c, s / r, k);
  else MxfSetCadenceRatio(c, k * (s / 100), r / 100);
}

int64_t MxfUnitFirstSample(int64_t unit, double samplesPerFrame)
{
  // Computed from the unit number and not by adding up, so rounding errors do not grow. At 1601.6
  // units 0 to 3 start at 0, 1602, 3203 and 4805.
  return static_cast<int64_t>(double(unit) * samplesPerFrame + 0.5);
}

int64_t MxfUnitOfSample(int64_t sample, double samplesPerFrame, int64_t* offset)
{
  // With 0 samples a frame the search below would not end, so such input answers unit 0 with
  // offset 0.
  if (samplesPerFrame < 1 || sample < 0) {
    if (offset) *offset = 0;
    return 0;
  }
  // The division is a first guess, corrected by the loops because unit starts are rounded. At
  // 1601.6, sample 3203 divides to 1.9999 and gives 1, but unit 2 starts at 3203, so the answer is
  // unit 2 with offset 0.
  int64_t n = static_cast<int64_t>(double(sample) / samplesPerFrame);
  while (MxfUnitFirstSample(n + 1, samplesPerFrame) <= sample) ++n;
  while (n > 0 && MxfUnitFirstSample(n, samplesPerFrame) > sample) --n;
  if (offset) *offset = sample - MxfUnitFirstSample(n, samplesPerFrame);
  return n;
}

namespace {
// E-AC-3 frames say so by a bitstream id above 10 (byte 5, both layouts).
bool IsEac3Header(const uint8_t* p, size_t avail) { return avail >= 6 && (p[5] >> 3) > 10 && (p[5] >> 3) <= 16; }
}  // namespace

uint32_t MxfAc3FrameBytes(const uint8_t* p, size_t avail)
{
  // Five bytes reach the AC-3 size code, but the id that marks E-AC-3 is in the sixth. With just
  // five the header is read as AC-3.
  if (!p || avail < 5 || p[0] != 0x0B || p[1] != 0x77) return 0;
  if (IsEac3Header(p, avail)) {
    // E-AC-3: the frame size in 16-bit words less one, 11 bits.
    if ((p[2] >> 6) == 3) return 0;  // reserved stream type
    // Bytes 2 and 3 of 02 FF give 0x2FF = 767, so 768 words or 1536 bytes.
    return 2u * ((uint32_t(p[2] & 7) << 8 | p[3]) + 1);
  }
  // Top two bits choose the column and the low six the row: 0x1C is column 0, row 28, which holds
  // 768 words or 1536 bytes.
  const uint32_t fscod = p[4] >> 6, frmsizecod = p[4] & 0x3Fu;
  // Keeps both indexes inside the 38 by 3 table.
  if (fscod == 3 || frmsizecod >= 38) return 0;
  return 2u * kAc3Words[frmsizecod][fscod];
}

bool MxfMpegFrameGeometry(const uint8_t* h, uint32_t* samplesPerFrame, uint32_t* bytesPerFrame)
{
  // Bit rates in kbit/s by layer (I, II, III) and the top four bits of byte 2.
  static const uint16_t kRates[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  // The sync is 11 set bits: the whole first byte and the top three of the second.
  if (!h || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const uint32_t layerBits = (h[1] >> 1) & 3;
  if (layerBits == 0) return false;
  // The coded layer runs backwards: 3 is layer I, 2 is II and 1 is III, turned here into table
  // rows 0 to 2.
  const uint32_t layer = layerBits == 3 ? 0 : layerBits == 2 ? 1 : 2;
  const uint32_t index = h[2] >> 4;
  // Index 0 states no bit rate to compute a size from, and 15 would read past the table row.
  if (index == 0 || index == 15) return false;
  const uint32_t rate = kRates[layer][index] * 1000u;
  // One extra slot when set: 4 bytes in layer I, 1 byte in the others. Layer II at 384 kbit/s
  // without it gives 144 * 384000 / 48000 = 1152 bytes.
  const uint32_t padding = (h[2] >> 1) & 1;
  *samplesPerFrame = layer == 0 ? 384 : 1152;
  *bytesPerFrame = layer == 0 ? (12 * rate / 48000 + padding) * 4 : 144 * rate / 48000 + padding;
  return *bytesPerFrame > 4;
}

uint32_t MxfAc3FrameSamples(const uint8_t* p, size_t avail)
{
  // Doubles as the header check and guarantees that the five bytes used below exist.
  if (MxfAc3FrameBytes(p, avail) == 0) return 0;
  // In E-AC-3, 3 in the top two bits means the next two no longer hold the block count; such
  // frames have six blocks, 6 * 256 = 1536 samples, as AC-3 does.
  if (!IsEac3Header(p, avail) || (p[4] >> 6) == 3) return 1536;
  static const uint32_t kBlocks[4] = {1, 2, 3, 6};
  // A fourth byte offset value of 0x10 gives index 1, so 2 blocks and 512 samples.
  return 256u * kBlocks[(p[4] >> 4) & 3];
}
