// The three-line summary of the open media under the status timecode:
// duration as timecode and frames, the picture format and the sound format.
#ifndef LUMRIX_FORMATSUMMARY_H
#define LUMRIX_FORMATSUMMARY_H

#include <stdint.h>

#include <QString>

struct MediaFormatFacts {
  uint32_t duration = 0;  // frames
  int width = 0, height = 0, bitDepth = 0;
  uint32_t rate = 0, scale = 0;
  int frameType = 0;  // 256 interlaced, 512 fields
  int audioChannels = 0, audioBits = 0, audioFrequency = 0;
  uint32_t fourCC = 0;
  int tcType = 2;  // type word of the timecode library
};

// "25fps", "29.97fps", ...; "0fps" for a scale of 0.
QString frameRateText(uint32_t rate, uint32_t scale);
// The four characters in memory order ("UYVY"), "RGB(A)" below 32.
QString compressionText(uint32_t fourCC);
QString mediaFormatSummary(const MediaFormatFacts& facts);

#endif
