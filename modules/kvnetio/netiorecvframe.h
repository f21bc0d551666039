// The received-frame record of the receivers' frame calls
// (kvnetioGetFrame and the others): what the caller asked for in its
// flags, what the library delivered.
#pragma once

#include <stdint.h>

#define NETIO_FCC_PACKED10 0x79627241u  // 4:2:2 10-bit as received (5 bytes per 2 pixels)
#define NETIO_FCC_V210 0x76323130u

// flags
#define NETIO_RF_VIDEO 0x1u
#define NETIO_RF_AUDIO 0x2u
#define NETIO_RF_ANC 0x4u
#define NETIO_RF_VIDEO_INFO 0x8u
#define NETIO_RF_AUDIO_INFO 0x10u
#define NETIO_RF_ANC_INFO 0x20u
#define NETIO_RF_CALLER_OWNS 0x100u  // the library never reallocates or frees the buffers
#define NETIO_RF_AUDIO24 0x1000u     // the audio buffer holds 24-bit samples
// The picture's rate is the one before's: its own could not be told (the
// first picture after its sender started again, whose RTP time does not
// follow on).
#define NETIO_RF_RATE_GUESSED 0x2000u

// ancFlags
#define NETIO_ANC_WORDS10 0x10000u  // 10-bit words of the ANC packets, 4 in 5 bytes (IPFLOW_F_ANC_WORDS10)

typedef struct NetIORecvFrame {
  uint8_t* video;
  uint32_t videoBytes;  // 0 = no picture
  uint32_t videoCapacity;
  uint32_t height;
  uint32_t width;
  uint32_t interlaced;
  uint32_t rate;
  uint32_t scale;
  uint32_t videoCode;  // NETIO_FCC_*
  uint32_t audioChannels;
  uint32_t sampleRate;
  uint64_t frameStamp;
  uint64_t rtpTimestamp;
  uint32_t flags;  // NETIO_RF_*
  uint8_t* packetInfo;
  uint32_t videoInfoBytes;
  uint32_t audioInfoBytes;
  uint32_t ancInfoBytes;
  uint32_t packetInfoCapacity;
  uint8_t* audio;  // interleaved samples
  uint32_t audioBytes;
  uint32_t audioCapacity;
  uint8_t* anc;
  uint32_t ancBytes;
  uint32_t ancCapacity;
  uint32_t ancFlags;
  // Sample frames at the end of the sound that are silence standing in for
  // sound that did not come in time (0 when all of it came): kept for the
  // record's timing, never to be measured as sound.
  uint32_t audioPadFrames;
} NetIORecvFrame;
