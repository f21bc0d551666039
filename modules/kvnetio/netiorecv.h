// One network input: a video flow, up to eight audio flows and an
// ancillary flow of one ST 2110 / TR-03 (receive type 1) or ST 2022-6
// (type 2) programme, or the compressed stream a TR-01, RTP, UDP or SRT
// (types 8, 32, 64, 256) video flow names (netiorecvav.h), taken through Rivermax (when the library binds and
// its stream starts on the video flow's interface address) or else through
// the vMI receive modules, and handed to the caller in received-frame
// records. On the Rivermax path audio comes as 24-bit samples in network
// order (flag NETIO_RF_AUDIO24), one picture's worth a call; on the module
// path as 32-bit samples, with a picture likewise (the sound of its own
// time), or as the module cut it when asked for alone.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipflowconfig.h"
#include "kvnetio.h"
#include "netiorecvframe.h"
#include "rvmreceiver.h"
#include "soundtimeline.h"

class NetIOAvInput;

// Whole sample counts a picture whose long-run mean is numerator / divisor
// (1601, 1602, 1601, 1602, 1602 for 48 kHz at 30000/1001).
struct KVNETIO_API SampleCadence {
  int64_t total = 0, remainder = 0, divisor = 0, numerator = 0, last = 0;
  void Set(int64_t num, int64_t div);
  // From a picture rate and a sample rate.
  void SetFromRate(uint32_t rate, uint32_t scale, uint32_t sampleRate);
  int64_t Next();
};

class KVNETIO_API CNetIORecv {
 public:
  CNetIORecv(const IpFlowConfig* video, const IpFlowConfig* audio, const IpFlowConfig* anc, uint32_t type);
  virtual ~CNetIORecv();
  virtual int32_t Reserved1() { return 0; }
  virtual int32_t GetFrame(NetIORecvFrame** frame);
  virtual int32_t GetVideoFrame(NetIORecvFrame** frame);
  virtual int32_t GetAudioFrame(NetIORecvFrame** frame);
  virtual int32_t ReleaseFrame(NetIORecvFrame** frame);
  virtual uint32_t GetLastFrameMs() { return lastFrameMs_.load(std::memory_order_relaxed); }

  int32_t AddFlow(const IpFlowConfig* audio);
  int32_t Stop();

  uint32_t ReceiveType() const { return type_; }
  bool RivermaxInUse() const { return rivermaxInUse_; }
  const std::string& ModuleInitString() const { return initString_; }
  uint32_t TotalAudioChannels() const { return totalChannels_; }
  // Packets the receive module dropped (lost on the way or malformed) as of
  // the last delivered frame.
  int32_t LostPackets() const { return lost_.load(); }
  // Pictures complete on arrival but dropped because the one before was
  // not taken yet: the caller reads more slowly than the source sends.
  int32_t MissedPictures() const { return missedPictures_.load(); }
  // Waits (sleeps) for a sound flow that ran out with nothing from it, on
  // either path. The flow counts as silent from then on (its pictures are
  // padded with silence at once) until it brings sound, so a silent flow
  // costs one wait.
  uint32_t SilentSoundWaits() const { return silentSoundWaits_.load(); }
  // Sample frames of silence that stood in for sound that did not come in
  // time (each record says its own in audioPadFrames), either path.
  uint64_t PaddedSoundFrames() const { return paddedSoundFrames_.load(); }
  // The reader's, either path: sample frames of sound dropped because
  // their time had gone (silence stood in for them, or their picture was
  // never taken). Read on the reader's thread.
  uint64_t SoundDroppedAsPast() const
  {
    uint64_t n = 0;
    for (const SoundTimeline& tl : sound_) n += tl.Dropped();
    return n;
  }
  // Times a sound flow fell so far behind its pictures that they took up
  // its time (a sender whose sound clock runs slow). Reader's thread.
  uint32_t SoundFollowedItsSender() const
  {
    uint32_t n = 0;
    for (const SoundTimeline& tl : sound_) n += tl.Followed();
    return n;
  }
  // Times a sound flow ran so far ahead of its pictures (beyond the lead
  // it kept) that they took up its time, dropping the sound between (a
  // sender whose sound clock runs fast). Reader's thread.
  uint32_t SoundFollowedAheadOfIt() const
  {
    uint32_t n = 0;
    for (const SoundTimeline& tl : sound_) n += tl.FollowedAhead();
    return n;
  }
  bool Running() const { return running_.load(); }
  // Module path: packets lost, reordered and duplicated by RTP sequence,
  // pictures dropped for lost packets and sound packets read (the other
  // fields stay 0); kept from the module's last moments once it closed.
  St2110Counters ModuleCounters() const;

  // Types 8, 32, 64 and 256: the stream's input, else null.
  NetIOAvInput* Compressed() { return av_.get(); }
  static bool IsCompressedType(uint32_t type)
  {
    return type == NETIO_TR01 || type == NETIO_RTP || type == NETIO_UDP || type == NETIO_SRT;
  }

  // The Rivermax receiver while its reception is in use, else null.
  RvmReceiver* Rivermax() { return rvm_.get(); }

  // The receive module's event callback.
  static void OnModuleEvent(void* context, int32_t event, int32_t, int32_t, int32_t frame);

 private:
  int32_t Rivermax_receiver_init();
  // Only before the receive thread runs (construction).
  int32_t BuildModuleInitStrings();
  void ReceiveThread();
  void RunModule();
  int32_t GetFrameModule(NetIORecvFrame** frame);
  int32_t TakePending(std::atomic<int32_t>& pending, NetIORecvFrame** frame, int32_t* payload);
  // As TakePending, for a frame already taken from its queue.
  int32_t prepareTaken(int32_t id, NetIORecvFrame** frame, int32_t* payload);
  // The module's sound frames, oldest first; -1 when none is queued.
  void queueModuleAudio(int32_t id);
  int32_t popModuleAudio();
  void readAudioHeaders(int32_t id);
  // The module path's sound for the picture just taken, by RTP time.
  void moduleSoundForPicture(NetIORecvFrame* r);
  int32_t GetVideoFrameModule(NetIORecvFrame** frame);
  int32_t GetAudioFrameModule(NetIORecvFrame** frame);
  void RunRivermaxReceive();
  int32_t GetFrameRivermax(NetIORecvFrame** frame);
  int32_t GetVideoFrameRivermax(NetIORecvFrame** frame);
  int32_t GetAudioRivermax(NetIORecvFrame** frame);
  void copyCaptureAfter(NetIORecvFrame* r, uint32_t buffer, uint64_t offset, uint32_t* bytes);
  int32_t GetAncRivermax(NetIORecvFrame* frame);
  void FreeRivermaxAudio();
  // What one try at a flow's sound gave.
  enum class SoundTake { None, More, Enough };
  // Tries `take` until the flow gave enough; between tries, while the
  // flow is not known silent, `wait`(ms) waits for it at most that long
  // and answers the ms of it that count as quiet. False once `quietMs`
  // of quiet passed in a row (or a second in all): the caller pads the
  // picture with silence and the flow is known silent from then.
  template <class Take, class Wait>
  bool WaitForSound(bool& silent, Take take, int quietMs, Wait wait);
  // One flow's share of the picture just taken (need bytes, n sample
  // frames): the timeline moved to the picture's time when it is new, then
  // sound taken until it holds the share, else silence standing in.
  template <class Take, class Wait>
  void fillShare(SoundTimeline& tl, bool& silent, bool aligned, uint32_t n, const size_t& need, uint32_t rate,
                 Take take, int quietMs, Wait wait);
  // Logs (once a second at most) sound dropped as past.
  void notePast();
  // Counts (and logs, once a second at most) silence standing in for sound.
  void notePad(uint32_t frames);
  // True at the first call and then once a second at most (the log's pace).
  static bool onceASecond(bool& said, std::chrono::steady_clock::time_point& at);

  IpFlowConfig video_{}, audio_[8]{}, anc_{};
  bool hasVideo_ = false, hasAudio_ = false, hasAnc_ = false;
  uint32_t type_ = 1;
  uint32_t allowDynamicHeaders_ = 1;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<uint32_t> lastFrameMs_{0};
  std::thread thread_;
  bool rivermaxAvailable_ = false, rivermaxInUse_ = false;
  uint32_t totalChannels_ = 0, sampleRate_ = 48000;
  uint32_t width_ = 1920, height_ = 1080;
  uint32_t streamIndex_ = 0;

  std::atomic<int32_t> pendingVideo_{-1}, pendingAnc_{-1};
  // Module path: the sound frames handed on and not yet taken. Sound is
  // placed by its time, so a backlog is kept (bounded: the oldest makes
  // way, leaving silence at its place) rather than dropping the newest.
  std::mutex moduleAudioLock_;
  std::deque<int32_t> moduleAudio_;
  std::vector<St2110Frame::RtpMark> moduleMarks_;  // the reader's
  std::atomic<bool> firstVideoSeen_{false};
  std::atomic<int32_t> lost_{0};
  std::atomic<int32_t> missedPictures_{0};
  std::atomic<uint32_t> silentSoundWaits_{0};
  std::atomic<uint64_t> paddedSoundFrames_{0};
  bool padLogged_ = false, pastLogged_ = false;  // the reader's
  std::chrono::steady_clock::time_point padLoggedAt_, pastLoggedAt_;
  uint64_t pastSaid_ = 0;
  uint32_t followedSaid_ = 0, followedAheadSaid_ = 0;
  std::atomic<int32_t> moduleId_{-1};
  mutable std::mutex moduleCountersLock_;
  St2110Counters closedModuleCounters_;  // of the module closed last
  bool moduleSoundSilent_ = false;
  SampleCadence moduleCadence_;
  uint32_t moduleCadenceRate_ = 0, moduleCadenceScale_ = 0;
  std::string videoPart_, audioPart_, initString_;
  bool videoHeadersRead_ = false, audioHeadersRead_ = false;
  uint32_t clockCode_ = 0;
  uint32_t lastRate_ = 25, lastScale_ = 1, lastWidth_ = 0, lastHeight_ = 0, lastInterlaced_ = 0;
  uint32_t audioChannels_ = 2;
  uint64_t lastVideoTs_ = 0, lastVideoRtp_ = 0, lastAudioTs_ = 0, prevAudioTs_ = 0, lastFrameStamp_ = 0;
  uint32_t lastVideoSpan_ = 0;  // RTP time from the first field of the last picture taken to its last

  std::unique_ptr<NetIOAvInput> av_;

  std::unique_ptr<RvmReceiver> rvm_;  // Rivermax path
  // Each flow's sound by RTP time (the module path's in the first), and
  // the running 90 kHz count of the first field of the picture last taken
  // (new: not yet given its sound); either path.
  SoundTimeline sound_[8];
  int64_t pictureTicks_ = 0;
  uint32_t pictureFirstRtp_ = 0;
  bool havePicture_ = false, pictureNew_ = false;
  // A flow found silent is not waited for again until it brings something.
  bool audioSilent_[8] = {};
  // How long the last picture waited for sound that did not come (0 when
  // it came): a sender that waits on the reader arrives that much later.
  uint32_t soundRanOutMs_ = 0;
  // The pictures' arrival less that wait, as the sound wait last took it.
  uint32_t arrivalPaceMs_ = 0;
  bool ancSilent_ = false;
  uint64_t ancSeenAtSilence_ = 0;
  bool ancCutLogged_ = false;
  bool cadenceSet_ = false;
  SampleCadence cadence_;
  uint32_t rvmRate_ = 0, rvmScale_ = 0;
};

// The picture rate of an ST 2022-6 frame-rate code (FRATE, as the receive
// module reports it); false for a code that names none, which leaves the
// previous rate as it was.
KVNETIO_API bool NetIORateOfFrameRateCode(int32_t code, uint32_t* rate, uint32_t* scale);
// The 90 kHz stamp of a module frame's timestamp: ST 2022-6 clock-frequency
// codes 1 to 5 scale the timestamp down to 90 kHz, any other code takes it
// as 90 kHz already; kept on 33 bits as every stamp of this library.
KVNETIO_API uint64_t NetIOModuleFrameStamp(uint64_t timestamp, uint32_t clockCode);

// Repacks 4:2:2 10-bit pixel groups (5 bytes per 2 pixels, as received)
// into v210 lines of dstStride bytes. With twoFields the source holds the
// first field's lines, then the second's, and the picture is woven.
KVNETIO_API void NetIOPacked10ToV210(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t width, uint32_t height,
                         bool twoFields);
