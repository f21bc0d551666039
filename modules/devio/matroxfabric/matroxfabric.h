// The media fabric back-end: no board in the computer; pictures and sound
// are exchanged with a fabric source through the fabric client. A track
// list of the source (input while the board stands or records, output while
// it pauses or plays) and a fabric clock are rebuilt on every transport
// command; the clock calls InputReady / OutputDue once a frame on its own
// thread. No fabric failure leaves this class: each is logged and answered
// as 0xFFFFFFFF.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "boardfamily.h"
#include "deviopairmeasure.h"
#include "ofapi.h"

// Raster and rate of a signal format the fabric carries (false: not one).
bool MatroxFabricRasterOf(uint32_t code, BoardRaster* r);
// The fabric's frame-rate code for rate / scale (interlaced: the field rate's code).
uint32_t MatroxFabricRateCode(uint32_t rate, uint32_t scale, bool interlaced, uint32_t current);

// Item 60003's text ("YCbCr8 v1a8, NTSC 525i") and its format word, and
// item 60004's pixel-format suffix ("-YCrCb10"), by the picture's
// compression code, bits and first two palette words.
std::string MatroxFabricFormatWord(uint32_t code, uint32_t bits, uint32_t mask0, uint32_t mask1);
std::string MatroxFabricDescription(uint32_t code, uint32_t bits, uint32_t mask0, uint32_t mask1, uint32_t videoMask,
                                    uint32_t audioMask, uint32_t signalFormat);
std::string MatroxFabricSuffix(uint32_t code, uint32_t bits, uint32_t mask0);

class CAVMatroxFabric : public CBoardFamily, public OF::ClockCallbacks {
public:
  explicit CAVMatroxFabric(uint32_t openFlags);
  ~CAVMatroxFabric() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  // A record set from outside goes to the scope engine only: the board
  // keeps its own formats and goes on moving frames.
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t SetModeItem(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x) override;
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  // A frame put at speed 0 is a paused still: marked, so a play drops it.
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask) override;

  void InputReady(const OF_Time& now, uint64_t frame) override;
  void OutputDue(const OF_Time& now, uint64_t frame, int64_t lateness) override;

  const std::string& Source() const { return m_source; }
  OF_VideoFormatDesc FabricVideo() const { return m_fmt; }
  bool HasFabric() const { return m_api != nullptr; }
  uint32_t CapturedFrames() const { return m_captured.load(); }
  // Pictures the input transfer has handed to the monitors and the preview.
  uint32_t PreviewedFrames() const { return m_previewed.load(); }
  // Sound tracks of the list the transport stands on.
  size_t SoundTracks();

private:
  // The track list of the transport state and a new clock.
  void BuildFabric();
  void StopClock() noexcept;
  void ReleaseAll() noexcept;
  void Input(uint64_t n);
  void Output(uint64_t n);
  void QueueVideo(DFRAME* v, bool recording);
  // Play from pause or stop: the stills the output has not sent yet leave
  // the queues (pictures and their pairs), or the first would play ahead of
  // the clip. Frames queued at speed are kept.
  void DropStills();
  // The board's own thread: it moves no frames (the fabric clock does), it
  // stands until Close.
  void StartIdleThread();
  void StopIdleThread();
  void IdleThread();

  std::string m_source = "gen-bars";
  OF_ApiHandle m_api = nullptr;
  OF_ClockHandle m_clock = nullptr;
  std::mutex m_inLock, m_outLock;
  OF_TrackListHandle m_inHanded = nullptr;   // m_inLock
  OF_TrackListHandle m_inUse = nullptr;      // input transfer only
  OF_TrackListHandle m_out = nullptr;        // m_outLock
  // The pair each audio track carries, by track (after the video track);
  // under the lock of its list's direction.
  std::vector<int> m_inPairs, m_outPairs;
  OF_VideoFormatDesc m_fmt{1920, 1080, 2, 2, 1, 3};
  std::atomic<uint32_t> m_pixel{2};
  // A codec row is in force: the board's translator turns the fabric's
  // pictures into the record's frames and back.
  std::atomic<bool> m_translate{false};
  std::atomic<bool> m_interlaced{false};
  std::atomic<int32_t> m_height{1080};   // rows of a picture, for the transfers
  // DVCPRO HD (Compression 2048): the coder's raster is narrower than the
  // fabric's (1280 or 1440 for 1080 lines, 960 for 720), so the translated
  // pictures are resampled across each line on the way in and out; 0 for
  // every other row. Each context belongs to its transfer's thread.
  std::atomic<int32_t> m_dvHdWidth{0};
  std::atomic<int32_t> m_fabricWidth{1920};
  struct SwsContext* m_dvHdIn = nullptr;    // input transfer only
  struct SwsContext* m_dvHdOut = nullptr;   // output transfer only
  std::atomic<int32_t> m_fabricState{0};
  std::atomic<uint32_t> m_captured{0};
  std::atomic<uint32_t> m_previewed{0};
  std::atomic<uint32_t> m_lastRecvMs{0};
  uint32_t m_item900 = 0x3453;
  DevioPairMeasure m_meter;       // input transfer only
  DevioPairMeasure m_playMeter;   // output transfer only
  KVHANDLE m_thread = nullptr;
  uint32_t m_threadId = 0;
  int32_t m_threadPriority = 2;
  std::mutex m_threadLock;
  std::condition_variable m_threadWake;
  bool m_threadRun = false;   // m_threadLock

public:
  bool IdleThreadRuns() const { return m_thread != nullptr; }
};
