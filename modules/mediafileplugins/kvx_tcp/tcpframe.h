// The frame image that kvx_tcp sends over its connection and keeps in its
// frame buffers: a 9,232-byte header (frame marker, video header, audio
// header), the video bytes, then the interleaved PCM of all channels. All
// numbers are 32-bit little-endian; the reader finds a frame by its marker
// and its end by the two lengths.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace tcpframe {

constexpr uint32_t kHeaderBytes = 9232;
constexpr uint32_t kBufferBytes = 70916224;   // one frame buffer
constexpr uint32_t kMarkerBytes = 16;

constexpr uint32_t kFrameMarkerAt = 0;
constexpr uint32_t kSendTimeAt = 64;
constexpr uint32_t kVideoMarkerAt = 2048;
constexpr uint32_t kVideoHeaderAt = 2064;
constexpr uint32_t kAudioMarkerAt = 8192;
constexpr uint32_t kAudioHeaderAt = 8208;

// Video header fields (absolute offsets).
constexpr uint32_t kVTime = 2064, kVLength = 2068, kVWidth = 2072, kVHeight = 2076, kVBitCount = 2080,
                   kVRate = 2084, kVScale = 2088, kVFourCC = 2092, kVFlags = 2096, kVPrimaries = 3128,
                   kVTransfer = 3132, kVMatrix = 3136, kVFrameWords = 3140, kVCaptionFlags = 3176,
                   kVCaptionLength = 3180, kVCaptionBytes = 3184;
// Audio header fields.
constexpr uint32_t kATime = 8208, kALength = 8212, kASampleRate = 8216, kABits = 8220, kAChannels = 8224,
                   kASamples = 8228;

// Captions live between their offset and the audio marker.
constexpr uint32_t kCaptionRoom = kAudioMarkerAt - kVCaptionBytes;

// Limits a complete frame keeps to.
constexpr uint32_t kMaxVideoLength = 70813440, kMaxBitCount = 64, kMaxWidth = 8196, kMaxHeight = 4320,
                   kMaxRate = 1000000, kMaxScale = 2002, kMaxAudioLength = 131072, kMaxBits = 32,
                   kMaxChannels = 32, kSampleRate = 48000;

static_assert(kCaptionRoom == 5008, "caption area");
static_assert(kVCaptionBytes == kVideoHeaderAt + 1120, "caption offset");
static_assert(kVFrameWords == kVideoHeaderAt + 1076, "frame words");
static_assert(kASamples == kAudioHeaderAt + 20, "audio samples");
static_assert(kHeaderBytes == kAudioHeaderAt + 1024, "header size");
// The limits together exceed a buffer: the whole-frame size is checked too.

extern const uint8_t kFrameMarker[kMarkerBytes];
extern const uint8_t kVideoMarker[kMarkerBytes];
extern const uint8_t kAudioMarker[kMarkerBytes];

inline uint32_t get32(const uint8_t* frame, uint32_t at)
{
  return uint32_t(frame[at]) | uint32_t(frame[at + 1]) << 8 | uint32_t(frame[at + 2]) << 16 |
         uint32_t(frame[at + 3]) << 24;
}
inline void put32(uint8_t* frame, uint32_t at, uint32_t v)
{
  frame[at] = uint8_t(v);
  frame[at + 1] = uint8_t(v >> 8);
  frame[at + 2] = uint8_t(v >> 16);
  frame[at + 3] = uint8_t(v >> 24);
}

// Four-character codes travel as the system's records hold them: the number
// whose most significant byte is the first character ('v210' = 0x76323130,
// '2vuy' = 0x32767579), so a reader takes the code over as it comes. A
// layout a record names by another spelling (files give v210 and 2vuy in
// memory order too, 8-bit 4:2:2 also comes as 'UYVY') goes out under the
// code receivers know; other codes go out unchanged.
uint32_t wireCode(uint32_t recordCode);

// Bytes of the whole frame the header describes, in 64 bits so that
// lengths near 2^32 cannot wrap into a small size.
inline uint64_t frameBytes(const uint8_t* frame)
{
  return uint64_t(kHeaderBytes) + get32(frame, kVLength) + get32(frame, kALength);
}

// Writes the three markers into a fresh buffer.
void writeMarkers(uint8_t* frame);

// First offset below `held` where the frame marker begins, or -1.
long findMarker(const uint8_t* bytes, uint32_t held);

// A header worth reading a body for: the four picture fields non-zero.
inline bool headerUsable(const uint8_t* frame)
{
  return get32(frame, kVLength) && get32(frame, kVBitCount) && get32(frame, kVWidth) && get32(frame, kVHeight);
}

// Checks a received frame: 0 when complete, else the failing group (1 video
// marker, 2 audio marker, 3 a field out of range, 4 the lengths disagree
// with the audio layout).
int checkFrame(const uint8_t* frame);

// Audio bytes a frame of `samples` per channel carries.
inline uint64_t audioBytes(uint32_t bits, uint32_t channels, uint32_t samples)
{
  return uint64_t(bits == 16 ? 2 : 4) * channels * samples;
}

// Puts the stereo pair `pair` of `samples` samples (each value `bits`
// wide) into the interleaved payload of `channels` channels.
void interleavePair(uint8_t* payload, const uint8_t* pairData, uint32_t pair, uint32_t bits, uint32_t channels,
                    uint32_t samples);
// Takes the stereo pair `pair` out of the interleaved payload.
void deinterleavePair(const uint8_t* payload, uint8_t* pairData, uint32_t pair, uint32_t bits, uint32_t channels,
                      uint32_t samples);

}  // namespace tcpframe
