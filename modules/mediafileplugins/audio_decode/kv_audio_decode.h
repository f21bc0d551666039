// Compressed audio (AAC, AC-3, E-AC-3, MPEG audio, Opus, ALAC) decoded
// packet by packet into interleaved signed 16-bit PCM (ALAC of more than 16
// bits: 32-bit, the value in the top bits), kept in a growing buffer
// addressed by sample position so a reader takes exactly the samples one
// video frame needs, whatever the packet boundaries.
//
// FFmpeg's libavcodec does the work for every codec but Opus (libopus).
// The configuration value "AllowFFMPEG" under "Brantor\\Codecs\\FFMPEG"
// (created as 1 when missing) switches FFmpeg off; then only Opus decodes
// and Init refuses the other codecs with a warning (the media kit's own
// decoders, which would take over, do not exist here).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "xjqrecords.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct OpusDecoder;

// Result codes of the buffer operations.
constexpr uint32_t KVAD_NO_MEMORY = 0xE8023020u;
constexpr uint32_t KVAD_EMPTY = 0xE8023027u;

// Four-character codes, first character most significant.
constexpr uint32_t KVAD_FCC_MP1 = 0x2E6D7031u, KVAD_FCC_MP2 = 0x2E6D7032u, KVAD_FCC_MP3 = 0x2E6D7033u,
                   KVAD_FCC_OPUS = 0x4F707573u, KVAD_FCC_AAC = 0x61616320u, KVAD_FCC_AC3 = 0x61632D33u,
                   KVAD_FCC_AES3 = 0x61657333u, KVAD_FCC_EAC3 = 0x65616333u, KVAD_FCC_ALAC = 0x616C6163u;

class KV_Audio_Decode {
public:
  KV_Audio_Decode();
  virtual ~KV_Audio_Decode();
  KV_Audio_Decode(const KV_Audio_Decode&) = delete;
  KV_Audio_Decode& operator=(const KV_Audio_Decode&) = delete;

  // Picks the decoder for the record's codec code (fccHandler). 0, the
  // negative libopus error, or 0xFFFFFFFF when the decoder does not open.
  virtual uint32_t Init(XJQAUDIO* audio);
  virtual uint32_t Reset();
  // Makes room for frames sample frames in all (not in addition).
  virtual uint32_t CheckBuffer(uint64_t frames);
  // One packet into out (roomBytes of space); *outLen (set to 0 by the
  // caller) gets the bytes written. Answers the packet bytes not consumed,
  // -1 on a decode error.
  virtual int32_t DecodeFrameAudio(int16_t* out, uint32_t* outLen, const uint8_t* packet, uint32_t packetSize,
                                   uint32_t passA, uint32_t passB, uint32_t roomBytes);
  // A run of packets into the buffer; *outBytes gets the bytes added.
  // minFreeFrames 0xFFFFFFFF switches the free-room test off.
  virtual int32_t DecodeFrameAudioBuffered(const uint8_t* data, uint32_t size, uint32_t* outBytes, uint32_t passA,
                                           uint32_t passB, uint32_t minFreeFrames);
  // Copies buffered frames from startSample to dst + *ioLen and adds the
  // bytes to *ioLen; a start outside the buffer empties it.
  virtual uint32_t PullAudio(uint32_t startSample, uint32_t count, uint8_t* dst, uint32_t* ioLen);
  virtual uint32_t RemoveSamples(uint32_t count);
  virtual uint32_t AddBlankSamples(uint32_t count);
  virtual bool IsOpen();
  // AC-3 and E-AC-3 dither: seeded from each frame (on, the default: a
  // decode after a seek gives the samples of a decode from the start), or
  // one noise sequence from the decoder's opening on, as FFmpeg decodes by
  // default (for a decode that starts at the stream's first frame).
  void SetFrameSeededNoise(bool on);

  uint32_t m_codecFourcc = 0;
  uint32_t m_bitsPerSample = 16;
  uint32_t m_outBits = 16;          // bits of each output sample: 16, or 32 for deep ALAC
  int32_t m_bytesPerFrame = 4;
  uint32_t m_channels = 2;
  const AVCodec* m_avCodec = nullptr;
  AVCodecContext* m_avContext = nullptr;
  AVFrame* m_avFrame = nullptr;
  AVPacket* m_avPacket = nullptr;
  uint32_t m_bufferCapacity = 0;
  uint64_t m_startSample = 0;
  uint64_t m_bufferedSamples = 0;
  OpusDecoder* m_opusDecoder = nullptr;
  uint8_t* m_sampleBuffer = nullptr;

private:
  uint32_t convertFrame(int16_t* out, uint32_t roomBytes);
};

// 0 when FFmpeg may be used, -1 when the setting forbids it (read once).
int32_t LoadFFmpegLibraries();
// Sets the tag of this module's warnings ("kvx_Mxf" unless set).
void KVAudioDecodeSetTag(const char* tag);
// The channel pair (first, first + 1) of interleaved 24-bit PCM to 32-bit
// stereo frames, left-justified.
uint32_t KVAudioDeinterleaveBWF24nchanto32stereo(const uint8_t* src, int32_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t frames, int32_t littleEndian);
uint32_t KVAudioDeinterleaveBWF16nchanto32stereo(const uint8_t* src, int32_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t frames, int32_t littleEndian);
