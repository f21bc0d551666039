// The receiver's input for the compressed types (TR-01, RTP, UDP, SRT): the
// video flow names a stream that FFmpeg's demuxers and decoders read (an
// SDP file for RTP payloads such as H.264 or JPEG, a transport stream over
// UDP, RTP or SRT), and each decoded picture is handed out as v210 at the
// size the caller asks for. The stream's sound (AAC, MPEG audio, AC-3 ...
// at 44.1, 48 or 96 kHz) is decoded to 32-bit PCM and handed with each
// picture at its own rate (the record says which): the samples up to the
// end of that picture's time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "descriptionfile.h"
#include "ipflowconfig.h"
#include "kvnetio.h"
#include "netiorecvframe.h"

struct AVFrame;
struct SwsContext;

class KVNETIO_API NetIOAvInput {
public:
  NetIOAvInput(const IpFlowConfig& video, uint32_t type);
  ~NetIOAvInput();
  NetIOAvInput(const NetIOAvInput&) = delete;
  NetIOAvInput& operator=(const NetIOAvInput&) = delete;

  // The receive thread's body: opens the stream (again a second after it
  // failed or ended) and decodes it until Stop.
  void Run();
  void Stop();
  // 0: the oldest picture not yet taken, converted into the record's
  // video buffer (v210, the record's size, or the picture's when the
  // record names none), with the sound decoded up to its end in the
  // record's audio buffer (32-bit, the record's channel count or the
  // stream's); 1: none ready; -1: the buffer cannot hold it. A picture
  // waits for its sound while fewer than kSoundLead pictures follow it, for
  // kSoundWaitMs at most, and while the stream goes on.
  int32_t GetFrame(NetIORecvFrame* r);
  uint32_t LastFrameMs() const { return lastFrameMs_.load(std::memory_order_relaxed); }
  // Decoded pictures dropped before anyone took them (the queue holds
  // kPictures: as many as the uncompressed receiver's, enough for the
  // burst that comes once the stream's opening probe is done).
  uint32_t MissedPictures() const { return missed_.load(); }
  // Pictures handed out that the decoder had to mend (data of theirs was
  // lost or damaged on the way: concealed, or decoded past an error).
  uint32_t DamagedPictures() const { return damaged_.load(); }
  static constexpr size_t kPictures = 30;
  static constexpr size_t kSoundLead = 8;
  static constexpr uint32_t kSoundWaitMs = 400;

  // The name the stream is opened by: the flow's destination when it is a
  // URL or an SDP file, else a URL of the type's scheme made of the
  // destination address and port (and the interface for multicast);
  // empty when the flow names nothing to open.
  static std::string SourceName(const IpFlowConfig& video, uint32_t type);
  // The protocols an open of that name may use: the name's own network
  // scheme (and the file an SDP description is read from), nothing else.
  static std::string ProtocolWhitelist(const std::string& name);

private:
  static int interrupted(void* self);
  void waitRetry();
  // An SDP file is read here and handed to FFmpeg from memory, so that an
  // edit of the file during the receive is seen and the text that was
  // running is still at hand when the edit cannot be received.
  using FileStamp = descriptionfile::Stamp;
  // On the receive thread, at most every kDescriptionLookMs: true when the
  // file was edited into another description that may be received (kept
  // in nextDescription_); an edit that cannot be taken is logged once.
  bool descriptionEdited();
  static constexpr uint32_t kDescriptionLookMs = 200;
  std::string description_, nextDescription_;
  FileStamp takenStamp_, seenStamp_;
  uint64_t nextLookNs_ = 0;
  std::atomic<bool> edited_{false};  // the open stream ends to receive nextDescription_
  // Appends a decoded sound frame (any of FFmpeg's sample layouts) as
  // interleaved 32-bit samples. Under lock_.
  void appendSound(const AVFrame* f, int64_t start);
  // Moves the samples before `end` (sample time at soundRate_) into the record.
  void takeSound(NetIORecvFrame* r, int64_t end);

  std::string source_;
  std::atomic<bool> stop_{false};
  std::mutex waitLock_;
  std::condition_variable wake_;

  // A decoded picture waiting for the reader.
  struct Picture {
    AVFrame* frame = nullptr;
    uint64_t stamp = 0;
    int64_t time = 0;  // the picture's stamp, not wrapped (90 kHz)
    bool timed = false;
    bool interlaced = false;
    bool damaged = false;
    uint32_t decodedMs = 0;
  };
  // Whether the oldest picture may go: its sound is decoded up to its end,
  // or will not come in time. Under lock_.
  bool pictureReady() const;
  // The sample time (at soundRate_) where the picture's sound ends.
  int64_t soundEnd(const Picture& p) const;

  std::mutex lock_;  // guards the pictures, the sound and the stream's state
  std::deque<Picture> pictures_;  // oldest first
  std::vector<AVFrame*> spare_;   // frames to decode the next pictures into
  bool soundOn_ = false;          // the open stream's sound is decoded
  bool streamOpen_ = false;
  // Decoded sound not yet handed on: interleaved, pcmChannels_ a sample
  // frame, the first at sample time pcmStart_ (at soundRate_).
  std::vector<int32_t> pcm_;
  uint32_t soundRate_ = 48000;
  uint32_t pcmChannels_ = 0;
  int64_t pcmStart_ = 0;
  uint32_t rate_ = 0, scale_ = 0;
  std::atomic<uint32_t> lastFrameMs_{0};
  std::atomic<uint32_t> missed_{0};
  std::atomic<uint32_t> damaged_{0};

  // GetFrame's (the caller's thread) conversion state.
  AVFrame* taken_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint16_t> planes_;
};
