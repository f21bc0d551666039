// AAC encoding of interleaved 16-bit PCM through libavcodec's "aac"
// encoder: input is queued until an access unit of 1024 samples is ready,
// and each unit comes out ADTS-framed.
#pragma once

#include <stdint.h>

#include <vector>

#include "xjqrecords.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class KV_Audio_Encode {
public:
  KV_Audio_Encode() = default;
  ~KV_Audio_Encode();
  KV_Audio_Encode(const KV_Audio_Encode&) = delete;
  KV_Audio_Encode& operator=(const KV_Audio_Encode&) = delete;

  // Opens the encoder for the record's handler ('aac ' or 'mp4a', either
  // byte order), rate and channels (any count but 1 becomes 2). 0, or
  // 0xFFFFFFFF when the encoder does not open.
  uint32_t Init(const XJQAUDIO* audio);
  bool IsOpen() const { return m_context != nullptr; }
  // Queues inputBytes of input and encodes one access unit when enough is
  // queued: *outLen (room in out on entry) gets the ADTS unit's bytes, 0
  // when none was ready; *queued the input bytes still waiting. 0 when it
  // ran, 0xFFFFFFFF on an encoder failure. After Finish, calls without
  // input encode what is left and then the encoder's delayed units.
  uint32_t EncodeFrameAudio(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes,
                            uint64_t* queued);
  uint64_t QueuedBytes() const { return m_queue.size(); }
  // The two-byte AudioSpecificConfig from an ADTS header (or AAC LC at
  // 48 kHz without one).
  static void MakeAudioSpecificConfig(const uint8_t* adts, uint8_t config[2], uint32_t channels);
  // The input ends: the rest is encoded by the calls that follow.
  void Finish() { m_finishing = true; }
  // Every unit has come out after Finish.
  bool Finished() const { return m_eof; }
  // Samples the encoder puts before the first input sample.
  int32_t Delay() const;
  void Close();

  uint32_t m_inputChannels = 2;      // channels of the input samples
  uint32_t m_inputFrameBytes = 4;    // bytes of one input sample frame

private:
  bool sendQueued(bool drain);
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  std::vector<uint8_t> m_queue;      // input not yet encoded
  bool m_draining = false;
  bool m_finishing = false;
  bool m_eof = false;
};
