// Records the live-source plug-ins (SDI, NDI, OMT, CDI) share: what they
// report before the first frame tells the source's format, the system
// record derived from the video and audio records, and the timecode type
// of a frame rate.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dframe.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "mediafile.h"
#include "xjqrecords.h"

// 720x480 24-bit pictures at 29.97 under `name`.
inline void mfLiveDefaultVideo(XJQVIDEO* v, uint32_t fileType, const char* name)
{
  memset(v, 0, sizeof *v);
  v->bmi.size = 40;
  v->bmi.width = 720;
  v->bmi.height = 480;
  v->bmi.planes = 1;
  v->bmi.bitCount = 24;
  v->bytesPerLine = 2160;
  v->bmi.sizeImage = 1036800;
  v->suggestedBufferSize = 1296000;
  v->rate = 30000;
  v->scale = 1001;
  v->fccType = XJQ_FCC('v', 'i', 'd', 's');
  v->frame = XJQRECT{0, 0, 720, 480};
  v->fileType = fileType;
  snprintf(v->name, sizeof v->name, "%s", name);
}

// The records a live source reports before its first frame: the default
// pictures, 48 kHz 16-bit PCM of `channels` channels, all under `name`.
inline void mfLiveDefaultRecords(XJQVIDEO* v, XJQAUDIO* a, XJQSYSTEM* s, uint32_t fileType, const char* name,
                                 uint16_t channels)
{
  mfLiveDefaultVideo(v, fileType, name);
  xjqAudioInitPcm(a, 48000, channels, 16);
  a->fileType = fileType;
  snprintf(a->name, sizeof a->name, "%s", name);
  snprintf(s->typeName, sizeof s->typeName, "%s", name);
  s->fileType = fileType;
}

// The PCM record's sizes from its channels, width and rate (half a second
// of sound as the suggested buffer).
inline void xjqAudioPcmSizes(XJQAUDIO* a)
{
  if (a->wfx.formatTag != 1) return;
  a->wfx.blockAlign = uint16_t(a->wfx.channels * ((a->wfx.bitsPerSample + 7) / 8));
  a->wfx.avgBytesPerSec = uint32_t(a->wfx.blockAlign) * a->wfx.samplesPerSec;
  a->suggestedBufferSize = a->wfx.avgBytesPerSec / 2;
  a->sampleSize = a->scale = a->wfx.blockAlign;
  a->rate = a->wfx.avgBytesPerSec;
}

inline void mfLiveSystem(XJQSYSTEM* s, const XJQVIDEO& v, const XJQAUDIO& a, uint32_t fileType)
{
  const double fps = v.scale ? double(v.rate) / double(v.scale) : 0.0;
  s->framePeriodUs = fps > 0 ? uint32_t(1000000.0 / fps) : 0;
  s->dataRate = (v.rate ? uint32_t(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) : 0) + a.wfx.avgBytesPerSec;
  s->ioAlignment = 2048;
  s->totalFrames = v.length;
  s->largestFrame = v.suggestedBufferSize + a.suggestedBufferSize;
  s->width = v.bmi.width;
  s->height = abs(v.bmi.height);
  s->scale = v.scale;
  s->rate = v.rate;
  s->length = v.length;
  s->fileType = fileType;
}

// The timecode type of a rate given as rate / scale in any terms (boards
// give 50 fps as 50000 / 1000 as well as 50 / 1): 8 for 25 and 50, 2 for
// 30 and 60, 4 for 29.97 and 59.94, 128 for 23.98, else 1.
inline int32_t mfTimecodeTypeOfRate(uint32_t rate, uint32_t scale)
{
  for (uint32_t a = rate, b = scale; b;) {
    const uint32_t t = a % b;
    a = b;
    b = t;
    if (!b && a > 1 && scale % a == 0 && rate % a == 0) {
      rate /= a;
      scale /= a;
    }
  }
  switch (rate) {
  case 25: case 50: return 8;
  case 30: case 60: return 2;
  case 2398: case 24000: return 128;
  case 2997: case 30000: case 60000: return 4;
  default: return 1;
  }
}

// The reference answer of a live source (one endless "file" of `fileSize`
// bytes under `name`): pictures and the offered sound channels refer to it,
// other channels and secondary names have none.
inline uint32_t mfLiveReadReference(uint32_t frame, uint32_t channelMask, uint32_t type, DFRAME* rec,
                                    const char* name, uint64_t fileSize, uint32_t videoLength,
                                    uint32_t audioLength, uint32_t audioChannels, uint32_t audioMask,
                                    const char* tag)
{
  if (!rec) return 0xFFFFFFFFu;
  if ((type & MF_READ_TYPE_MASK) == MF_READ_SECONDARY_NAME) return 0xFFFFFFFFu;  // no secondary files
  if (rec->version != DFRAME_VERSION) return 0xE8024018u;
  auto reference = [&](uint32_t length) {
    rec->framesLeft = int32_t(length - frame);
    rec->position = fileSize;
    rec->refSize = 1024;
    if (!dframeSetRefName(rec, name)) ErrOut("%s: the name is too long for a reference", tag);
  };
  if ((type & MF_READ_TYPE_MASK) == MF_READ_VIDEO) {
    rec->flags = 0x50000001u;
    reference(videoLength);
    return 0;
  }
  rec->flags = DFRAME_F_AUDIO_REF(audioChannels);
  if (channelMask & audioMask) {
    reference(audioLength);
    return 0;
  }
  rec->framesLeft = 0;
  rec->position = 0;
  rec->refSize = 0;
  return 0xFFFFFFFFu;
}

// Hands the open line (format with the name) to the log when the
// ShowFilePlugin setting, created as 1 when missing, is set.
inline void mfLiveAnnounce(const char* format, const char* name)
{
  uint32_t show = 1;
  if (kvCFGValueDword(-1, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(-1, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut(format, name);
}

// The codec list of the stream plug-ins (OMT, TCP): the picture codes
// the stream carries and one uncompressed sound; the code of row `index`,
// 0 for the sound, 0xFFFFFFFF past the end.
inline uint32_t mfStreamCodecs(uint32_t kind, uint32_t index, char* name, char* description, uint32_t* flags,
                               uint32_t* reserved)
{
  struct Row {
    uint32_t code;
    const char* name;
    const char* description;
  };
  static const Row kRows[] = {
    {0x76323130u, "10 Bit 4:2:2 Uncompressed", "10 Bit 4:2:2 Uncompressed audio/video stream"},
    {0x32767579u, "8 Bit 4:2:2 Uncompressed", "8 Bit 4:2:2 Uncompressed audio/video stream"},
    {0x42473634u, "10 Bit 4:4:4:4 Uncompressed", "10 Bit 4:4:4:4 Uncompressed audio/video stream"},
    {0x6A787268u, "10 Bit 4:4:4:4 JPEG XS High", "10 Bit 4:4:4:4 Uncompressed audio/video stream"},
    {0x6A78726Cu, "10 Bit 4:4:4:4 JPEGX XS Light", "10 Bit 4:4:4:4 Uncompressed audio/video stream"},
    {0x6A78726Du, "10 Bit 4:4:4:4 JPEG XS RGB Main", nullptr},
    {0x6A78796Cu, "10 Bit 4:2:2 JPEG XS YUV Light", nullptr},
    {0x6A78796Du, "10 Bit 4:2:2 JPEG XS YUV Main", nullptr},
    {0x61706368u, "10 Bit 4:2:2 Prores HQ", nullptr},
    {0x61703478u, "10 Bit 4:2:2 Prores XQ", nullptr},
  };
  const bool audio = int32_t(kind) < 0;
  if ((audio && index != 0) || (!audio && index >= sizeof kRows / sizeof kRows[0])) return 0xFFFFFFFFu;
  const char* n = audio ? "Uncompressed audio" : kRows[index].name;
  const char* d = audio ? n : kRows[index].description ? kRows[index].description : n;
  if (name) snprintf(name, 49, "%s", n);
  if (description) snprintf(description, 49, "%.48s", d);
  if (flags) *flags = audio ? 0x10000043u : 0x10000023u;
  if (reserved) *reserved = 0;
  return audio ? 0 : kRows[index].code;
}
