// UncompressedSink: a received stream handed out as uncompressed frames
// (the wxtGetFrame road) instead of files. The receiving thread queues each
// compressed picture and the decoded sound; the translate thread
// "WexlCode::TranslateThread" decodes the pictures (the readers' stream
// decoder, libavcodec behind it) into the requested format and cuts, for
// every picture, one picture's worth of stereo sound of every pair of
// every sound stream by the samples-per-picture cadence (pairs numbered
// as TransportTranslateSink::PairOfStream lays them out). At most 5
// pictures and 100 sound frames a pair wait; a slow taker loses the oldest
// first.
//
// The preview (PreviewPicture, which the capture sinks that write files
// have too): the latest compressed key picture is kept, and a separate
// decoder turns it into an RGB32 picture only when a caller asks for one,
// at most once every 250 ms (a request in between gets the last picture
// again).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dframe.h"
#include "wexlcapture.h"

struct KVDECODER;

namespace wexl {

// Audio samples per picture as a reduced ratio, spread over the pictures
// with a running remainder.
struct SampleCadence {
  int64_t numerator = 1001, denominator = 30, remainder = 0;
  void SetRatio(int64_t n, int64_t d);
  // Sample frames of the next picture.
  uint32_t Next();
};
// The cadence of a sample rate at a picture rate / scale.
void SetSamplesPerFrame(SampleCadence* cadence, uint32_t sampleRate, uint32_t videoRate, uint32_t videoScale);

// The RGB32 preview of a stream: the latest key picture offered, decoded
// on request, at most every kIntervalMs.
class PreviewPicture {
public:
  PreviewPicture();
  ~PreviewPicture();
  PreviewPicture(const PreviewPicture&) = delete;
  PreviewPicture& operator=(const PreviewPicture&) = delete;
  static constexpr uint32_t kIntervalMs = 250;
  // A key picture as received (called on the receiving thread).
  void Offer(const uint8_t* data, uint32_t length);
  // Bytes delivered (0 none yet) of the stream `vid` describes; *buffer
  // grown to fit; *lastMs: the caller's last preview time, updated;
  // width and height of the stream. One caller thread at a time.
  uint32_t Get(const XJQVIDEO& vid, uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height);
  uint32_t Decodes() const { return m_decodes.load(); }
  void SetClock(uint32_t (*nowMs)(void*), void* context);

private:
  mutable std::mutex m_lock;
  std::vector<uint8_t> m_source;  // the latest key picture
  bool m_fresh = false;
  std::vector<uint8_t> m_rgb;
  uint32_t m_rgbMs = 0;
  bool m_decoded = false;
  KVDECODER* m_decoder = nullptr;
  std::atomic<uint32_t> m_decodes{0};
  uint32_t (*m_nowMs)(void*) = nullptr;
  void* m_nowContext = nullptr;
};

class UncompressedSink : public CaptureSink {
public:
  // videoFourcc: the requested format ("yuv2" 8-bit 4:2:2, "v210", 0 for
  // RGB32; any other becomes yuv2); audioBits 16 gives 16-bit stereo
  // samples, any other value 32-bit ones.
  UncompressedSink(uint32_t videoFourcc, int32_t audioBits);
  ~UncompressedSink() override;
  void CloseCapture() override;

  // kind 1: the oldest decoded picture; kind 0: the oldest sound frame of
  // stereo pair `index` (0..15: stream 0's pairs, then stream 1's, ...). A null *frame receives the frame itself
  // (the caller frees it); a frame given has the content copied into it.
  // 0 when a frame was handed out, -1 otherwise.
  int32_t GetLastFrame(int32_t kind, int32_t index, DFRAME** frame);
  void GetBufferLevels(int32_t* video, int32_t* videoList, int32_t* audio, int32_t* captions) const override;

  // The RGB32 preview: bytes delivered (0 none yet); *buffer grown to fit.
  // *lastMs: the caller's last preview time, updated.
  uint32_t GetPreviewFrame(uint32_t* lastMs, std::vector<uint8_t>* buffer, int32_t* width, int32_t* height) override;
  // Preview pictures decoded so far.
  uint32_t PreviewDecodes() const { return m_preview.Decodes(); }
  // The millisecond clock of the preview throttle (tests).
  void SetPreviewClock(uint32_t (*nowMs)(void*), void* context) { m_preview.SetClock(nowMs, context); }
  // Bits of each sound sample handed out (16 or 32).
  int32_t OutputSampleBits() const { return m_audioBits == 16 ? 16 : 32; }
  uint32_t UndecodablePictures() const { return m_undecodable.load(); }

  static constexpr size_t kMaxPictures = 5, kMaxSoundFrames = 100, kPreviewIntervalMs = PreviewPicture::kIntervalMs;

protected:
  int32_t SendFrameVideo(const uint8_t* data, uint32_t length, uint32_t pictureFlags, uint64_t pts,
                         uint64_t dts) override;
  int32_t SendFrameAudioPcm(const int16_t* pcm, uint32_t frames, uint32_t stream, uint64_t pts) override;
  int32_t SendFrameAudioPair(const int16_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                             uint64_t pts) override;
  bool WantsAudioStream(uint32_t stream) const override { return stream < kMaxAudioStreams; }
  bool WantsDeepSound() const override { return m_audioBits != 16; }
  int32_t SendFrameAudioDeepPair(const int32_t* pcm, uint32_t frames, uint32_t stream, uint32_t pair,
                                 uint64_t pts) override;

private:
  // Stages `frames` stereo sample frames of a pair, 16-bit (`pcm16`) or in
  // the top bits of 32-bit words (`pcm32`).
  int32_t stageSound(const int16_t* pcm16, const int32_t* pcm32, uint32_t frames, uint32_t stream, uint32_t pair,
                     uint64_t pts);
  struct Picture {
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    uint64_t pts = 0;
    int32_t number = 0;
    std::vector<uint8_t> triplets;  // the A/53 captions its bytes carry
    bool end = false;               // no picture: the stream ended here
  };
  struct FrameFree {
    const char* what = "WriterThread::DFrameFree(&pdfDelete42)-FAILED ";  // the log's text of a failed release
    void operator()(DFRAME* f) const;
  };
  using FramePtr = std::unique_ptr<DFRAME, FrameFree>;
  void OnStreamEnd() override;
  void translateThread();
  // The pictures the decoder holds for reordering, handed out.
  void drainDecoder();
  bool openDecoder(uint32_t* pictureBytes);
  void decoded(FramePtr frame, uint64_t pts);
  // Sound of one stereo pair of one stream (slot stream x 4 + pair),
  // decoded interleaved stereo waiting for its pictures; 20- and 24-bit
  // PCM is kept whole for 32-bit output.
  static constexpr uint32_t kSlots = kMaxAudioStreams * kMaxPairsPerStream;
  struct PairSound {
    std::deque<int32_t> sound;  // each sample in the top bits
    uint64_t pts = 0;  // of the oldest sample
    uint32_t rate = 48000;
    bool have = false, aligned = false, overflowSaid = false;
    SampleCadence cadence;  // translate thread only
    bool cadenceSet = false;
  };
  // One picture's sound for slot `slot` (null when it has none yet).
  FramePtr soundFor(uint32_t slot, int32_t number, uint64_t pts, const XJQVIDEO& vid);
  bool soundCovers(uint64_t pts) const;  // under m_queueLock
  // The slot of host pair `pair`; kSlots when it is not known yet.
  uint32_t slotOf(int32_t pair) const;

  uint32_t m_fourcc, m_colorSpace;
  int32_t m_audioBits;

  mutable std::mutex m_queueLock;
  std::condition_variable m_wake;
  std::deque<Picture> m_pictures;   // compressed, oldest first
  PairSound m_pairs[kSlots];
  int32_t m_counter = 0;
  std::thread m_thread;
  bool m_run = false, m_started = false;

  mutable std::mutex m_outLock;
  std::deque<FramePtr> m_outVideo, m_outSound[kSlots];

  // Translate thread only.
  KVDECODER* m_decoder = nullptr;
  bool m_decoderFailed = false, m_aligned = false;
  std::vector<std::pair<int32_t, uint64_t>> m_tagPts;  // pictures in the decoder
  int32_t m_decodedCount = 0;
  std::atomic<uint32_t> m_undecodable{0};
  std::vector<uint8_t> m_caption;  // the packet of the picture being handed out
  // The A/53 captions of the pictures in the decoder, by their time: a
  // picture comes out with its own, in the order shown.
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> m_decodingCaptions;
  uint32_t m_captionSequence = 0;
  bool m_loggedCaptionRate = false;

  PreviewPicture m_preview;
};

}  // namespace wexl
