// The three-line summary of the open media under the status timecode:
// duration as timecode and frames, the picture format and the sound format.
#ifndef LUMRIX_FORMATSUMMARY_H
#define LUMRIX_FORMATSUMMARY_H

#include <stdint.h>

#include <QString>

struct MediaFormatFacts {
  uint32_t duration = 0;  // frames; kLiveDuration for a live stream
  int width = 0, height = 0, bitDepth = 0;
  uint32_t rate = 0, scale = 0;
  int frameType = 0;  // 256 interlaced, 512 fields
  int audioChannels = 0, audioBits = 0, audioFrequency = 0;
  uint32_t fourCC = 0;
  int tcType = 2;  // type word of the timecode library
};

// The length the engine answers for a live stream (-1): none.
constexpr uint32_t kLiveDuration = 0xFFFFFFFFu;

// "25fps", "29.97fps", ...; "0fps" for a scale of 0.
QString frameRateText(uint32_t rate, uint32_t scale);
// The four characters in reading order ("UYVY", "xd5c"), "RGB(A)" below
// 32: memory order, but for the codes plug-ins hand over most significant
// byte first.
QString compressionText(uint32_t fourCC);
// Bits per component of a picture: the codec's own depth where its code
// fixes one, else from the engine's bits per pixel (24 for 8-bit RGB or a
// compressed 8-bit picture, 16 for packed 8-bit 4:2:2, ...).
int componentBits(uint32_t fourCC, int bitsPerPixel);
QString mediaFormatSummary(const MediaFormatFacts& facts);

#endif
