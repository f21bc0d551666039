// Audio elementary streams of the transport-stream reader: AAC in ADTS,
// AC-3 and E-AC-3, MPEG-1/2 audio layers I to III, SMPTE 302M and Blu-ray
// LPCM. Each cuts its PES payloads into single coded frames (carrying a
// frame that runs across a PES boundary into the next one), corrects the
// stream's format from the bitstream, and decodes a unit into interleaved
// PCM of all its channels: 16-bit, or 32-bit left-justified for 20- and
// 24-bit PCM. The decoded sound is kept per stream, addressed by sample
// position, so a multichannel stream decodes a unit once for all its pairs.
#pragma once

#include <stdint.h>

#include <vector>

#include "tsrestream.h"

class KV_Audio_Decode;

namespace tsr {

// What one coded frame's header says.
struct AudioFrameFormat {
  uint32_t rate = 0, channels = 0, samples = 0, fourcc = 0;
};

class CAudioEStream : public CEStream {
public:
  CAudioEStream();
  ~CAudioEStream() override;

  bool GetFormat(XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;
  int32_t AddPayload(uint32_t pid, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                     double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                     uint32_t firstChannel) override;
  // Decodes `unit` and writes the pair (or the single channel of a mono
  // stream) at channel `offset` to `out`, `count` sample frames at most;
  // *outBytes gets the bytes written. -1 for a unit that does not decode.
  int32_t ReadFrame(EsFrame* unit, uint32_t offset, uint32_t position, uint32_t count, uint8_t* out,
                    uint32_t* outBytes, DFRAME* rec) override;
  bool FinishUnit() override;
  // The decoder forgets what it held; the decoded sound is emptied.
  bool Reset() override;
  int64_t FrameTicks() override;

  uint32_t SampleRate() const { return m_sampleRate; }
  // The format of the last frame header read (the demultiplexer runs ahead
  // of the decoding, so this may be a later unit's).
  uint32_t Channels() const { return m_channels; }
  // Bytes of one decoded sample: 2, or 4 for 20- and 24-bit PCM.
  uint32_t SampleBytes() const { return m_bits > 16 ? 4u : 2u; }
  uint32_t FrameBytes() const { return SampleBytes() * (m_channels ? m_channels : 1); }

  // The layout the host was told at open. Headers that say otherwise later
  // (a stream that turns from stereo to 5.1) change the decoding, never
  // this: the decoded sound is put into it, extra channels left out and
  // missing ones silent.
  void FixLayout();
  // The PTS of the stream's first unit (kNoTime: not known).
  void SetStartPts(uint64_t pts) { m_startPts = pts; }
  // Sample position within which a read starts at the first unit.
  static double StartNoiseSeconds() { return 1.0; }
  uint32_t HostChannels() const { return m_hostChannels ? m_hostChannels : (m_channels ? m_channels : 1); }
  uint32_t HostSampleBytes() const { return m_hostSampleBytes ? m_hostSampleBytes : SampleBytes(); }

  // Decoded sound, interleaved in the host's layout (PcmChannels() of
  // PcmSampleBytes() each), from sample position PcmStart().
  int64_t PcmStart() const { return m_pcmStart; }
  int64_t PcmEnd() const { return m_pcmStart + int64_t(m_pcmFrames); }
  uint32_t PcmFrames() const { return m_pcmFrames; }
  void PcmRestart(int64_t position);
  // Decodes `unit` to the end of the decoded sound: exactly the unit's
  // sample count (a unit that does not decode gives silence of its length).
  // False when memory runs out.
  bool PcmDecode(EsFrame* unit);
  bool PcmSilence(uint32_t frames);
  // Frees the sound before `position`.
  void PcmDropBefore(int64_t position);
  uint32_t PcmChannels() const { return m_pcmChannels ? m_pcmChannels : HostChannels(); }
  uint32_t PcmSampleBytes() const { return m_pcmSampleBytes ? m_pcmSampleBytes : HostSampleBytes(); }
  // Copies `count` frames from `position` (inside the decoded sound) of the
  // channels `offset` and, unless `outChannels` is 1, `offset` + 1;
  // channels the sound does not hold are silent.
  void PcmCopy(int64_t position, uint32_t count, uint32_t offset, uint32_t outChannels, uint8_t* dst) const;
  // PTS of the last unit decoded into the sound (kNoTime when none).
  uint64_t m_decodedPts = kNoTime;

  // Unit checks and splits, exposed for tests: a completed PES unit is cut
  // into coded frames, each queued as its own unit.
  void CompletePes(EsFrame* f);

protected:
  // The coded frame at `p` (`n` bytes left): its length and sample count,
  // the format taken from its header. 0 when `p` holds no frame header; -1
  // when more bytes are needed to tell.
  virtual int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) = 0;
  // Decodes one unit into `out` (room for `frames` frames of all channels);
  // frames written, -1 on failure.
  virtual int32_t Decode(const EsFrame* unit, uint8_t* out, uint32_t frames);
  // PCM units are whole PES packets (no sync words to search).
  virtual bool WholeUnits() const { return false; }
  // Puts the format the unit was queued with back into the stream's
  // members, for its decoding.
  virtual void UseUnitFormat(const EsFrame* unit);
  // The frame at `p` of this stream's codec or, once two of its frames
  // follow each other where this codec's are missing, of `other`'s: a
  // programme that changes its sound's codec on the same PID.
  typedef AudioFrameFormat FrameFormat;
  typedef int32_t (*FrameParser)(const uint8_t* p, uint32_t n, FrameFormat* f);
  int32_t CodedFrameAt(const uint8_t* p, uint32_t n, uint32_t* samples, FrameParser own, FrameParser other,
                       const char* ownName, const char* otherName);
  bool m_otherCodec = false;
  void QueuePiece(const uint8_t* data, uint32_t n, uint64_t pts, uint64_t dts, uint64_t packet, uint32_t samples);

  KV_Audio_Decode* m_decoder = nullptr;
  bool m_decoderFailed = false;
  uint32_t m_decoderChannels = 0;
  uint32_t m_decoderFourcc = 0;
  uint32_t m_sampleRate = 48000;
  uint32_t m_bits = 16;
  uint32_t m_blockAlign = 4;
  uint32_t m_formatTag = 0xFFFE;
  uint32_t m_samplesPerFrame = 1024;
  std::vector<uint8_t> m_carry;  // the start of a frame that the next PES packet ends
  uint64_t m_carryPacket = 0;
  bool m_syncLogged = false;
  uint32_t m_hostChannels = 0, m_hostSampleBytes = 0;
  uint64_t m_startPts = kNoTime;
  // The decoder's run began at the stream's first unit: its first second
  // decodes with the noise FFmpeg gives a decode from the start.
  bool m_runFromStart = false;
  std::vector<uint8_t> m_pcm;
  uint32_t m_pcmChannels = 0, m_pcmSampleBytes = 0;  // layout of m_pcm
  size_t m_pcmHead = 0;          // byte offset of PcmStart() in m_pcm
  uint32_t m_pcmFrames = 0;
  int64_t m_pcmStart = 0;
  std::vector<uint8_t> m_scratch;
  std::vector<uint8_t> m_unitPcm;  // a unit decoded in its own layout

private:
  size_t PcmFrameBytes() const { return size_t(PcmChannels()) * PcmSampleBytes(); }
  void PcmSetLayout();
};

class CAACEStream : public CAudioEStream {
public:
  CAACEStream();

protected:
  int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) override;
};

class CAC3EStream : public CAudioEStream {
public:
  CAC3EStream();

protected:
  int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) override;
};

class CMP3EStream : public CAudioEStream {
public:
  CMP3EStream();

protected:
  int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) override;
};

class CAES302EStream : public CAudioEStream {
public:
  CAES302EStream();

protected:
  int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) override;
  int32_t Decode(const EsFrame* unit, uint8_t* out, uint32_t frames) override;
  bool WholeUnits() const override { return true; }
};

class CBDPCMEStream : public CAudioEStream {
public:
  CBDPCMEStream();

protected:
  int32_t FrameAt(const uint8_t* p, uint32_t n, uint32_t* samples) override;
  int32_t Decode(const EsFrame* unit, uint8_t* out, uint32_t frames) override;
  bool WholeUnits() const override { return true; }
  void UseUnitFormat(const EsFrame* unit) override;
  uint32_t m_storedChannels = 2;
};

}  // namespace tsr
