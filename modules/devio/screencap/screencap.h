// CKVScreenCap: the screen-capture board. It turns one monitor of the
// desktop into a live video input: the grab thread copies the desktop into
// the hand-over slot as often as it can, the capture thread turns the newest
// picture into output frames at exactly the configured rate (repeating the
// last picture when the screen gives nothing new), with one silent audio
// frame per video frame when audio is open. Frames are queued for the
// caller only while recording.
//
// Only one screen-capture board may exist per process.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <memory>
#include <vector>

#include "avframequeue.h"
#include "deviobase.h"
#include "desktopcapture.h"

// The clock both threads read; tests put their own in place so that the
// threads' passes can be stepped without waiting.
struct ScreenCapClock {
  uint32_t (*nowMs)(void* context);
  void (*sleepMs)(void* context, uint32_t ms);
  void* context;
};

// Queue bound and frame sizes of the two threads.
#define SCREENCAP_MAX_QUEUED 12u     // frames kept in the record queues
#define SCREENCAP_GRAB_MIN_BYTES 8500000u
#define SCREENCAP_UYVY_MIN_BYTES 4250000u
#define SCREENCAP_EXTRA_BYTES 8480u

class CKVScreenCap : public CDevio, public CAVFrameQueue {
public:
  explicit CKVScreenCap(uint32_t openFlags);
  ~CKVScreenCap() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t ClearPlayQ() override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t mask) override;
  int32_t SetAudioInfo(const XJQAUDIO* aud) override;
  int32_t SetInfo(const XJQVIDEO* vid) override;
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags) override;
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t reserved, uint32_t audioMask) override;
  // Added operations.
  virtual int32_t GetFieldPosition(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t flags);
  virtual d_List* GetPlayList();
  virtual d_List* GetRecordList();
  virtual int32_t GetFrameHeadroom();
  virtual uint32_t GetPublishedCompression();

  // One pass of each thread (the thread loops call them while m_threadsRun
  // is set); tests step them directly with their own clock.
  void GrabPass();
  void CapturePass();
  // Ends the grab thread's duplication set-up (its first pass does it).
  void GrabSetup();
  void GrabTeardown();

  // Clock of both threads (vsyncGetCurMs and vsyncSleepExact by default).
  void SetClock(const ScreenCapClock& clock) { m_clock = clock; }
  uint32_t NowMs() { return m_clock.nowMs(m_clock.context); }
  void SleepMs(uint32_t ms) { m_clock.sleepMs(m_clock.context, ms); }

  // The output size and rate that OpenVideo chooses for a signal format:
  // false for a format outside the table (1920 x 1080 at 30000/1000 then).
  static bool SignalFormatSize(uint32_t signalFormat, uint32_t* width, uint32_t* height, uint32_t* rate,
                               uint32_t* scale);

  // --- Members (public, as for every board) ---------------------------------
  int32_t m_monitorIndex = 0;
  int32_t m_captureStartFrame = 0;
  int32_t m_outPoint = -1;
  uint32_t m_commandMs = 0;
  std::atomic<uint32_t> m_recordStartMs{0xFFFFFFFFu};
  uint32_t m_colourMatrix = 0;        // 601 or 709
  uint32_t m_useDirectX = 1;          // "UseDirectX": grab through shared memory
  uint32_t m_displayScale = 100;
  XJQVIDEO m_publishedVideo;
  std::atomic<uint32_t> m_threadsRun{1};
  // The capture thread starts its passes once the grab thread has set the
  // output rate up; mode commands and the capture thread share the transport
  // word and the status record under m_transportLock (a leaf lock).
  std::atomic<bool> m_grabSetupDone{false};
  std::recursive_mutex m_transportLock;
  uint32_t m_threadPriority = 2;
  uint32_t m_captureThreadId = 0;
  KVHANDLE m_captureThread = nullptr;
  uint32_t m_grabThreadId = 0;
  KVHANDLE m_grabThread = nullptr;
  int32_t m_displayFps = 0;
  uint32_t m_firstFrameMs = 0;
  std::atomic<uint32_t> m_framesDelivered{0};
  ScreenRect m_captureRect{0, 0, 1920, 1080};
  std::atomic<DFRAME*> m_latestGrab{nullptr};
  std::atomic<uint32_t> m_lastInputMs{0};  // clock when the grab last published
  uint32_t m_tcTypes[3] = {0, 0, 0};  // the three timecode-type words
  uint32_t m_codecUse = 0;            // frames pass through the codec translator
  uint32_t m_isActive = 0;
  uint32_t m_rate = 30000;            // "rate" / "scale" of the capture
  uint32_t m_scale = 1001;
  uint32_t m_monitorCount = 0;
  bool m_startThreads = true;         // tests step the passes themselves
  bool m_opened = false;              // this board counts in the open counter

  // Grab thread state.
  DESKTOPCAPTUREPARAMS m_grabParams;
  uint32_t m_grabBufferSize = 0;
  uint32_t m_lastGrabMs = 0;
  DFRAME* m_grabSpare = nullptr;      // allocated and not published: used next pass
  ScreenRect m_grabRegion{0, 0, 0, 0}; // part of the output to keep (all 0: the whole output)
  bool m_grabReady = false;
  // Capture thread state.
  DFRAME* m_held = nullptr;
  bool m_captureStarted = false;      // the capture clock runs from the first picture
  uint32_t m_reportMs = 0;

private:
  void StopThreads();
  void FreeLists();
  bool CopyIntoFrame(DFRAME* frame, const DesktopDuplicator& d);
  // The picture in a layout: 'yuv2'/'UYVY', 'v210', else a copy (BGRA).
  DFRAME* MakeOutputFrame(const DFRAME* picture, uint32_t layout);
  // While the translator makes the output compression: the layout its
  // record-side codec takes, and the translator list the frames go to.
  bool ViaCodec();
  uint32_t CodecInputLayout();
  d_List* CodecRecordList();
  uint32_t PeriodMs() const;

  ScreenCapClock m_clock;
};

// Process-wide count of opened screen-capture boards (one per process).
extern std::atomic<int32_t> g_screenCapOpenCount;

// RGB to 4:2:2 of the capture thread: BGRA rows (top first) to UYVY or
// v210 with the BT.601 (matrix 601) or BT.709 (709) coefficients, legal
// range. rows is even; the caller's source holds that many rows.
void ScreenCapBgraToUyvy(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch, uint32_t width,
                         uint32_t rows, uint32_t matrix);
void ScreenCapBgraToV210(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch, uint32_t width,
                         uint32_t rows, uint32_t matrix);
// v210 bytes per line for a width.
inline uint32_t ScreenCapV210Pitch(uint32_t width) { return (width + 47) / 48 * 48 * 8 / 3; }
