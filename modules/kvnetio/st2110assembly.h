// Frame assembly of ST 2110 receive: chunks of received packets (each split
// into a 20-byte header and the rest) become one video frame, one frame per
// audio flow and one ancillary frame per picture, queued for the frame
// access. Every copy is bounded by the packet and the frame; packets that
// do not fit are counted and dropped. Self-contained (no other library),
// so that the fuzz target builds it alone (with the one shared header).
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "rtpsequence.h"

// Flow id bits the receive stream puts on each packet.
#define ST2110_FLOW_VIDEO 0x1000u
#define ST2110_FLOW_AUDIO 0x2000u
#define ST2110_FLOW_ANC 0x40000u

// Flags of an ancillary frame of 10-bit words (SetAncWords10).
#define ST2110_ANC_WORDS10 0x10000u

struct St2110Completion {
  uint32_t count = 0;
  const uint8_t* headerBase = nullptr;
  const uint8_t* payloadBase = nullptr;
  uint32_t headerStride = 0, payloadStride = 0;
  const uint16_t* payloadSizes = nullptr;
  const uint16_t* headerSizes = nullptr;
  const uint32_t* flowIds = nullptr;
  const uint64_t* timestamps = nullptr;  // ns
};

struct St2110Frame {
  std::vector<uint8_t> data;  // capacity = data.size()
  uint32_t length = 0;
  uint64_t value = 0;  // first packet's time (video, ancillary); channel estimate (audio)
  uint32_t ms = 0;
  int32_t number = 0;
  uint32_t rtpTimestamp = 0;  // video: the last field's; ancillary: the first packet's
  bool interlaced = false;
  uint32_t width = 0, height = 0;  // video: the picture the frame holds
  uint32_t rtpDelta = 0;           // video: RTP time since the picture before (0 for the first)
  uint32_t rtpFirst = 0;           // video: the first field's RTP time
  // video: RTP time from the first field to the last (0 when progressive)
  uint32_t rtpSpan() const { return rtpTimestamp - rtpFirst; }
  // audio: where the bytes take up an RTP time that does not follow on from
  // the bytes before (the frame's first packet, and after lost, late or
  // repeated ones): {offset, RTP time of the sample there}.
  struct RtpMark {
    uint32_t offset, rtp;
  };
  std::vector<RtpMark> rtpMarks;
  // audio: the sound cut where the first picture handed on begins: that
  // picture's first field is at video RTP time rtpFirst, and at sound RTP
  // time rtpTimestamp.
  bool cutAtPicture = false;
  // audio: the frame was cut by the completion of the picture whose first
  // field is at video RTP time cutPicture, so its sound is what had come by
  // then (frames handed out early to a waiting reader say nothing).
  bool cutByPicture = false;
  uint32_t cutPicture = 0;
};

struct St2110Counters {
  uint64_t videoPackets = 0, audioPackets = 0, ancPackets = 0, bytes = 0;
  uint64_t foreign = 0;         // flows not attached
  uint64_t malformed = 0;       // not RTP version 2, headers too short
  uint64_t badLength = 0;       // lengths past the payload, sizes past the stride
  uint64_t outsideFrame = 0;    // rows, offsets or records past the frame
  uint64_t late = 0;            // packets of a picture already completed
  uint64_t halfFrames = 0;      // pictures dropped because their end never came
  uint64_t audioOverflow = 0;   // audio packets past their frame (kAudioMaxBytes)
  uint64_t audioUnread = 0;     // audio frames dropped unread to keep the queue's cap
  uint64_t audioEarly = 0;      // audio packets dropped as sound of pictures before the first one handed on
  uint64_t completed = 0;
  uint64_t unread = 0;           // video: oldest pictures dropped unread to keep the queue's cap
  uint64_t joined = 0;          // the first picture after a start or a size change, joined part-way
  uint64_t resized = 0;         // pictures that showed another size (the next is sized for it)
  uint64_t lost = 0;            // packets missing by RTP sequence, every flow
  uint64_t reordered = 0;       // packets that came after a later one and filled their gap
  uint64_t duplicates = 0;      // video packets that came twice (the copy is dropped)
  uint64_t damaged = 0;         // video: pictures dropped because a packet of theirs was lost
  uint64_t audioSlotPackets[8] = {};
};

class St2110Assembly {
 public:
  // A flow's sound between two completed pictures. Until the first picture
  // is handed on, the sound waits in up to kAudioEarlyBytes (the oldest
  // packets go first) and is then cut where that picture begins.
  static constexpr uint32_t kAudioBytes = 128128;
  static constexpr uint32_t kAudioEarlyBytes = 1u << 20;
  // Later, a picture's frame grows to this while sound runs ahead of the
  // pictures (its sender ahead of theirs); only what passes it is lost.
  static constexpr uint32_t kAudioMaxBytes = 1u << 22;
  static constexpr uint32_t kAncBytes = 128128;
  static constexpr uint32_t kQueueCap = 30;

  St2110Assembly();
  // The picture the flows carry (the frame is sized from it).
  void SetPicture(uint32_t width, uint32_t height, bool interlaced);
  // The picture is taken from the flow: each completed picture's rows and
  // pixels (and whether second-field rows came) set the size of the next,
  // and the picture that shows a new size, or that was joined part-way
  // after the start, is dropped.
  void LearnPicture();
  // Attaches a flow (id with its kind bit); audio flows take the next of
  // eight slots. False when no slot is left.
  bool AttachFlow(uint32_t flowId);
  bool IsOwnFlowId(uint32_t flowId) const;
  void SetAudioSampleRate(uint32_t rate) { sampleRate_ = rate; }
  // Ancillary frames as 10-bit words instead of the element list: for each
  // ANC packet the data flag (0x000 0x3FF 0x3FF), then DID, SDID, DC, the
  // user data words and the checksum as they came (parity bits included),
  // packed most significant bit first, 4 words in 5 bytes; taken with flags
  // ST2110_ANC_WORDS10. Set before packets come.
  void SetAncWords10(bool on) { words10_ = on; }

  void ProcessChunk(const St2110Completion& c, uint32_t nowMs = 0);
  // A reader that found no sound frame of a flow gets the sound that came
  // of it since the last picture (at each chunk's end, and from the receive
  // loop while nothing comes). On the receiving thread.
  void FlushWantedAudio(uint32_t nowMs);
  bool AudioWanted() const { return audioWanted_.load(std::memory_order_relaxed) != 0; }

  std::unique_ptr<St2110Frame> TakeVideoFrame();
  // The flow's oldest sound frame; null when none is queued, and then the
  // sound that came since the last picture is asked for (FlushWantedAudio:
  // a picture's sound may come after the picture).
  std::unique_ptr<St2110Frame> TakeAudioFrame(uint32_t slot);
  std::unique_ptr<St2110Frame> TakeAncFrame();
  // As TakeAncFrame, reduced to its caption packet (DID 0x61, SDID 0x01)
  // when it holds one: flags 0x21000; 0x20000 without one, 0x100 when
  // shorter than 4 bytes; frames of 10-bit words stay whole, flags
  // ST2110_ANC_WORDS10.
  std::unique_ptr<St2110Frame> TakeAncFrame(uint32_t* flags);
  // As that, for the picture of RTP time rtpTimestamp whose first field
  // came rtpSpan before (its rtpSpan()): only a frame of the picture's own
  // RTP time is taken; earlier pictures' frames are dropped (counted in
  // AncStaleDropped), later ones stay queued; null when it has none.
  std::unique_ptr<St2110Frame> TakeAncFrameFor(uint32_t rtpTimestamp, uint32_t rtpSpan, uint32_t* flags);
  // Ancillary frames dropped by TakeAncFrameFor as an earlier picture's
  // (readable from any thread).
  uint64_t AncStaleDropped() const { return ancStale_.load(std::memory_order_relaxed); }
  size_t VideoQueued() const;
  size_t AudioQueued(uint32_t slot) const;
  size_t AncQueued() const;
  // Waits, at most `timeout`, until the ancillary data of the picture of RTP
  // time rtpTimestamp (rtpSpan as for TakeAncFrameFor) can be taken: its
  // frame is queued, the flow's marker closed that time (also with an empty
  // packet), or data of a later picture began. False on the timeout.
  bool WaitAncFor(uint32_t rtpTimestamp, uint32_t rtpSpan, std::chrono::milliseconds timeout);
  // Packets the ancillary flows brought so far (readable from any thread).
  uint64_t AncPacketsSeen() const { return ancSeen_.load(std::memory_order_relaxed); }
  bool HasAncFlow() const { return hasAncFlow_.load(std::memory_order_relaxed); }
  // Readers now in WaitAncFor.
  uint32_t AncWaiting() const { return ancWaiting_.load(); }
  // Waits, at most `timeout`, until a sound frame of the slot is queued:
  // cut by a picture's completion, or the sound that came handed out to a
  // reader that found none (TakeAudioFrame asks for it). False on the
  // timeout.
  bool WaitAudioFor(uint32_t slot, std::chrono::milliseconds timeout);
  // Readers now in WaitAudioFor.
  uint32_t AudioWaiting() const { return audioWaiting_.load(); }
  // Packet counters back to zero (a stream that was interrupted).
  void ResetPacketCounters();
  // Time between the last two pictures by their RTP times, ms, rounded up
  // (readable from any thread; 0 before two pictures a second apart or less).
  uint32_t PictureSpacingMs() const { return pictureSpacingMs_.load(std::memory_order_relaxed); }
  // Time between the first packets of the last two pictures as they
  // arrived, ms (readable from any thread; 0 before two pictures): longer
  // than their spacing while the receiver is behind the stream, or while
  // the sender waits on the reader.
  uint32_t PictureArrivalMs() const { return pictureArrivalMs_.load(std::memory_order_relaxed); }
  // ms (of ProcessChunk's clock) of the last video packet; 0 before one.
  uint32_t LastVideoPacketMs() const { return lastVideoMs_; }

  // Packet capture for timing analysis: per flow (buffer 0 video, 1-8 the
  // audio slots, 9 ancillary) one record a packet, the scope's form:
  // kCaptureHeader bytes of its header as sent (zeros past a shorter one)
  // and its 64-bit arrival time, in two halves that change at each
  // picture's completion. A half grows to kCaptureBytes (a 2160-line
  // picture's packets). Copies the half of the last completed picture
  // into dst when it fits `capacity`; false when none was published (the
  // picture had no packets of that flow) or it does not fit. *size is the
  // half's size either way (0 when none); *pictureRtp the RTP time of the
  // picture it is of.
  static constexpr uint32_t kCaptureHeader = 20;
  static constexpr uint32_t kCaptureRecord = kCaptureHeader + 8;
  static constexpr uint32_t kCaptureBytes = 1u << 20;
  static constexpr uint32_t kCaptureBuffers = 10;
  bool CopyCapture(uint32_t buffer, uint8_t* dst, uint32_t capacity, uint32_t* size,
                   uint32_t* pictureRtp = nullptr) const;

  const St2110Counters& Counters() const { return counters_; }
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  bool Interlaced() const { return interlaced_; }
  size_t FrameCapacity() const { return (size_t)width_ * height_ * 5 / 2; }

 private:
  struct Queue {
    mutable std::mutex lock;
    std::deque<std::unique_ptr<St2110Frame>> frames;  // newest at the front
  };
  using Sequence = RtpSequence;
  // Queues f as the newest; answers how many of the oldest went to keep
  // the cap.
  size_t push(Queue& q, std::unique_ptr<St2110Frame> f);
  std::unique_ptr<St2110Frame> pop(Queue& q);
  size_t count(const Queue& q) const;

  void video(const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps, uint64_t ts, uint32_t ms);
  void audio(uint32_t slot, const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps, uint64_t ts);
  void dropEarlyAudio(uint32_t slot, uint32_t bytes);
  // sinceNs: when the picture before the one handed on began to arrive.
  void cutEarlyAudio(uint32_t slot, uint64_t sinceNs);
  uint32_t audioStartFor(uint32_t slot, uint32_t videoRtp, uint64_t sinceNs) const;
  void pushAudio(uint32_t slot, uint32_t ms);
  void anc(const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps);
  void ancRecord(const uint8_t* h, uint32_t hs, const uint8_t* p, uint32_t ps);
  bool ancElement(const uint8_t* p, uint32_t line, uint32_t did, uint32_t sdid, uint32_t dc);
  void pushAnc();
  bool ancWords(const uint8_t* p, size_t bits, uint32_t dc);
  static uint32_t reduceToCaption(St2110Frame& f);
  uint32_t ancFlagsOf(St2110Frame& f) const;
  bool placeSegment(const uint8_t* src, uint32_t length, uint16_t rowWord, uint16_t offsetWord);
  void noteExtent(uint32_t length, uint16_t rowWord, uint16_t offsetWord);
  bool learnedNewPicture();
  bool ancReady(uint32_t rtpTimestamp, uint32_t rtpSpan) const;
  void closeAnc(uint32_t rtp, bool closed);
  void trimTo(Queue& q, size_t n);
  void captureRecord(uint32_t buffer, const uint8_t* h, uint32_t hs, uint64_t ts);
  void flipCapture();
  void completePicture(uint32_t ms);
  void newVideoFrame();

  // The current half is the receive thread's alone; the flip and the
  // readers' copies of the other half take captureLock_.
  struct Capture {
    std::vector<uint8_t> half[2];
    uint32_t position = 0, published = 0;
  };
  Capture capture_[kCaptureBuffers];
  uint32_t captureHalf_ = 0;
  uint32_t captureRtp_ = 0;  // the picture of the published halves
  mutable std::mutex captureLock_;

  uint32_t width_ = 1920, height_ = 1080;
  bool interlaced_ = false;
  std::vector<uint32_t> videoFlows_, ancFlows_;
  std::atomic<bool> hasAncFlow_{false};
  Sequence videoSeq_, audioSeq_[8], ancSeq_;
  uint32_t missing_ = 0;  // packets the picture under assembly lost
  uint32_t audioFlows_[8] = {};
  uint32_t audioSlots_ = 0;
  uint32_t sampleRate_ = 48000;

  std::unique_ptr<St2110Frame> video_, audio_[8], anc_;
  Queue videoQ_, audioQ_[8], ancQ_;
  bool firstFieldDone_ = false;
  bool haveLast_ = false;
  bool haveStarted_ = false;
  uint32_t lastStartedTs_ = 0;  // RTP time of the last picture begun
  // Packets of the picture under assembly that came, and of the last one
  // completed by sequence (those that came and those it lost).
  uint32_t picturePackets_ = 0, lastPicturePackets_ = 0;
  uint32_t lastCompletedTs_ = 0;
  uint64_t firstPacketNs_ = 0, prevFirstNs_ = 0;
  double frameRate_ = 25.0;
  int32_t picture_ = 0;
  uint32_t audioChannels_[8] = {};
  // Sound before the first picture handed on: where each packet begins in
  // the open frame, its RTP time and its arrival. Empty from then on.
  struct AudioMark {
    uint32_t offset, rtp;
    uint64_t ns;
  };
  std::vector<AudioMark> audioMarks_[8];
  bool handedOn_ = false;  // a picture was queued for the reader
  // Slots whose reader found no frame: their open sound goes out at the
  // chunk's end.
  std::atomic<uint32_t> audioWanted_{0};
  // Slots whose last packet was out of order or lost past its frame: the
  // next one is marked with its time.
  uint32_t audioBroken_ = 0;
  std::atomic<uint32_t> pictureSpacingMs_{0}, pictureArrivalMs_{0};
  // Woken as a slot's sound frame is queued (the waiter takes its queue's lock).
  std::condition_variable audioCv_[8];
  std::atomic<uint32_t> audioWaiting_{0};
  St2110Counters counters_;
  uint32_t lastVideoMs_ = 0;
  bool words10_ = false;
  size_t ancWordCount_ = 0;  // 10-bit words in the open ancillary frame
  uint32_t ancMarkers_ = 0;  // markers in the open ancillary frame
  uint32_t ancStamps_ = 0;   // and changes of RTP time in it
  uint32_t ancLastRtp_ = 0;
  uint32_t ancSpacing_ = 0;  // RTP time between the last two pictures
  uint32_t chunkMs_ = 0;
  bool ancMarked_ = false;  // the flow ends its pictures with markers
  // What the waiter for a picture's ancillary data looks at (under ancQ_.lock).
  std::condition_variable ancCv_;
  bool ancLatestValid_ = false, ancClosedValid_ = false;
  uint32_t ancLatest_ = 0, ancClosed_ = 0;  // newest RTP time seen; newest closed by a marker
  std::atomic<uint64_t> ancSeen_{0};
  std::atomic<uint32_t> ancWaiting_{0};
  std::atomic<uint64_t> ancStale_{0};
  // Learning the picture from the flow.
  bool learn_ = false, joinPending_ = false, startedAtTop_ = false, placedAny_ = false;
  bool field2Seen_ = false;
  uint32_t rowsSeen_ = 0, pixelsSeen_ = 0;
};
