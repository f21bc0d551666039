// Compressed sound from interleaved 16-bit PCM: AAC through libavcodec's
// "aac" encoder (access units of 1024 samples, ADTS-framed) or Opus through
// libopus (packets of 20 ms at 48 kHz). Input is queued until a whole frame
// is there; each call takes out at most one frame.
#pragma once

#include <stdint.h>

#include <vector>

#include "xjqrecords.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct OpusEncoder;

class KV_Audio_Encode {
public:
  KV_Audio_Encode() = default;
  ~KV_Audio_Encode();
  KV_Audio_Encode(const KV_Audio_Encode&) = delete;
  KV_Audio_Encode& operator=(const KV_Audio_Encode&) = delete;

  // The input queue holds fewer bytes than this.
  static constexpr uint32_t kQueueBytes = 100000;
  // Samples a channel of one Opus packet.
  static constexpr uint32_t kOpusFrameSamples = 960;

  // Opens the encoder for the record's handler ('aac ' or 'mp4a': AAC;
  // 'Opus'; 'aes3': none, it stays closed; either byte order), rate and
  // channels (any count but 1 becomes 2). 0, or 0xFFFFFFFF when the
  // handler's encoder does not open.
  uint32_t Init(const XJQAUDIO* audio);
  // AAC bit rate of a pair in bit/s for the next Init; 0 (the start)
  // takes the store's "AACBitRate".
  void SetBitRate(uint32_t bitsPerSecond) { m_bitRate = bitsPerSecond; }
  // The AAC bit rate a pair is encoded at (bit/s): the one set, else the
  // store's.
  uint32_t BitRate() const;
  // The bit rate (bit/s) a host's audio bit rate codec option asks for:
  // values below 8000 count kbit/s (128), others bit/s (128000); 0 and -1
  // ask for none (0). Kept within 8 to 512 kbit/s.
  static uint32_t BitRateOption(uint32_t value);
  // The chosen codec's encoder exists ('aes3' has none).
  bool IsOpen() const { return m_opusCodec ? m_opus != nullptr : m_context != nullptr; }
  bool IsOpus() const { return m_opusCodec; }
  // Queues inputBytes of input and encodes one frame when enough is
  // queued: *outLen (room in out on entry) gets the frame's bytes, 0 when
  // none was ready; *queued the input bytes still waiting. 0 when it ran,
  // 0xFFFFFFFF on an encoder failure. Input that would fill the queue is
  // dropped with the queue and logged. AAC: after Finish, calls without
  // input encode what is left and then the encoder's delayed units. Opus:
  // a mono encoder takes the first sample of every input frame
  // (m_inputFrameBytes); *queued is 0 while no whole packet is queued.
  uint32_t EncodeFrameAudio(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes,
                            uint64_t* queued);
  uint64_t QueuedBytes() const { return m_queue.size(); }
  // n above 0 appends n zero bytes (up to the queue's size), else drops -n
  // bytes from the end (all of them when there are fewer): the new count.
  int32_t PadQueue(int32_t n);
  // Resets the AAC encoder; the queue and the Opus state stay.
  uint32_t Flush();
  // The AAC channel configuration a count of channels is encoded as, 0 for
  // none.
  static int AacChannelConfiguration(int channels);
  // The two-byte AudioSpecificConfig from an ADTS header (or AAC LC at
  // 48 kHz without one).
  static void MakeAudioSpecificConfig(const uint8_t* adts, uint8_t config[2], uint32_t channels);
  // The input ends: the rest is encoded by the calls that follow.
  void Finish() { m_finishing = true; }
  // Every unit has come out after Finish.
  bool Finished() const { return m_eof; }
  // Samples the encoder puts before the first input sample (Opus: its
  // look-ahead, the stream's pre-skip at 48 kHz).
  int32_t Delay() const;
  void Close();

  uint32_t m_inputChannels = 2;      // channels of the input samples
  uint32_t m_inputFrameBytes = 4;    // bytes of one input sample frame

private:
  bool sendQueued(bool drain);
  uint32_t openAac(const XJQAUDIO* audio);
  uint32_t openOpus(const XJQAUDIO* audio);
  void closeAac();
  uint32_t encodeOpus(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes, uint64_t* queued);
  uint32_t m_bitRate = 0;            // set by SetBitRate, 0: the store's
  XJQAUDIO m_record{};               // the AAC encoder's record (Flush opens it again)
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  std::vector<uint8_t> m_queue;      // input not yet encoded
  bool m_draining = false;
  bool m_finishing = false;
  bool m_eof = false;
  bool m_opusCodec = false;          // the handler is 'Opus'
  OpusEncoder* m_opus = nullptr;
  int32_t m_opusChannels = 2;
  int32_t m_opusLookahead = 0;
};
