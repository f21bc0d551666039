// Desktop capture engine: grabs one monitor of the X display (XShm, with
// the pointer drawn in through XFixes; monitors from XRandR) and, when asked
// to, records it with timed samples into a file, into memory or to a frame
// callback through FFmpeg.
//
// The screen-capture board uses only the set-up: it passes a record with
// audio off and the stop request already set, so DesktopCapture connects the
// duplicator and returns; the board's grab thread then drives the record's
// duplicator itself.
//
// Every X connection is used by the one thread that opened it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ScreenRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
};

// Results of DesktopDuplicator::acquire.
enum : int32_t {
  DUPL_NEW_IMAGE = 0,   // a new desktop image waits to be fetched
  DUPL_NO_CHANGE = 1,   // nothing new: the last image stands
  DUPL_LOST = -1,       // the output is gone (display closed, mode change): initialise again
  DUPL_FAILED = -2,     // this pass failed; try again next pass
};

// The desktop source of one output. `image` holds the last fetched picture:
// 32-bit BGRA, top row first, width x 4 bytes a row.
class DesktopDuplicator {
public:
  virtual ~DesktopDuplicator() = default;
  // Connects and selects output `outputNumber` (an output past the last
  // one is refused). False when there is no display or no such output.
  virtual bool initialise(uint32_t outputNumber) = 0;
  virtual bool ready() const = 0;
  virtual int32_t acquire() = 0;
  // Copies the acquired desktop into `image`, with the pointer when
  // showCursor is set; region (in output coordinates, used when its right
  // and bottom are not 0) keeps only that part. False on failure.
  virtual bool fetch(bool showCursor, const ScreenRect* region) = 0;
  virtual void release() {}
  // The output's rectangle on the desktop.
  virtual ScreenRect outputRect() const = 0;

  std::vector<uint8_t> image;
  uint32_t width = 0;   // of image
  bool sharedMemory = true; // grab through shared memory when the server offers it
  std::string adapter;      // X display to duplicate; empty = the default one
  uint32_t height = 0;
};

// Makes the duplicator DesktopCapture uses (the X11 one unless a test put
// its own factory in place with ScreenCapSetDuplicatorFactory).
typedef std::unique_ptr<DesktopDuplicator> (*DesktopDuplicatorFactory)();
std::unique_ptr<DesktopDuplicator> ScreenCapMakeDuplicator();
// Null restores the X11 duplicator. Answers the previous factory.
DesktopDuplicatorFactory ScreenCapSetDuplicatorFactory(DesktopDuplicatorFactory factory);
std::unique_ptr<DesktopDuplicator> MakeX11DesktopDuplicator();

// Monitors of the display: their rectangles in XRandR order (the whole
// screen when XRandR lists none). False (list empty) when the display
// cannot be opened; display null means $DISPLAY. A test may put its own
// list in place (ScreenCapSetMonitorSource).
// The rectangle of an X11 window in root coordinates; false when the
// window does not exist (or the display cannot be opened).
bool ScreenCapWindowRect(uint64_t window, ScreenRect* rect, const char* display = nullptr);

// FFmpeg encoder settings for the quality and rate-control options: the
// private options for the named encoder and the bit rate to keep (0 when
// the rate follows the quality).
struct ScreenCapEncoderSettings {
  std::vector<std::pair<std::string, std::string>> options;
  int64_t bitRate = 0;
  int globalQuality = -1; // FF_QP2LAMBDA units, -1: not set
};
ScreenCapEncoderSettings ScreenCapEncoderOptions(const std::string& codec, int32_t videoKbps, int32_t qualityVsSpeed,
                                                 int32_t rateControlMode, int32_t qualityLevel);

bool ScreenCapEnumMonitors(std::vector<ScreenRect>& monitors, const char* display = nullptr);
typedef bool (*ScreenCapMonitorSource)(std::vector<ScreenRect>& monitors);
ScreenCapMonitorSource ScreenCapSetMonitorSource(ScreenCapMonitorSource source);

// Parameters of one capture (defaults are the constructor's).
struct DESKTOPCAPTUREPARAMS {
  DESKTOPCAPTUREPARAMS();
  ~DESKTOPCAPTUREPARAMS();
  DESKTOPCAPTUREPARAMS(const DESKTOPCAPTUREPARAMS&) = delete;
  DESKTOPCAPTUREPARAMS& operator=(const DESKTOPCAPTUREPARAMS&) = delete;

  uint8_t videoOn = 1;
  uint8_t audioOn = 1;      // cleared when no audio input could be started
  // Audio sources: source name and the channels to take from it, in order.
  std::vector<std::pair<std::string, std::vector<int32_t>>> audioSources;
  std::string videoCodec = "libx264";  // encoder name of FFmpeg
  std::string audioCodec = "libmp3lame";
  std::string outputPath;   // empty: the memory stream
  void* callbackContext = nullptr;
  // Called by the memory stream for every write; a negative answer fails it.
  std::function<int32_t(const uint8_t* data, uint32_t bytes, void* context)> onWrite;
  // When set: nothing is encoded; gets each raw image (BGRA, top row first);
  // an answer of 0 ends the capture.
  std::function<int32_t(uint8_t** data, uint32_t* bytes, void** context)> onFrame;
  double frameRate = 30000.0 / 1001.0;
  int32_t encoderThreads = 0;
  int32_t qualityVsSpeed = -1;   // 0-100 (fast .. best) sets the encoder's trade-off
  int32_t rateControlMode = 0;   // 1 unconstrained variable bit rate, 2 quality-based, <= 0 not set
  int32_t qualityLevel = 0;      // 0-100 (worst .. best), used with rateControlMode 2
  uint64_t windowToTrack = 0;    // X11 window: region = its rectangle at start
  int32_t videoKbps = 4000;
  int32_t channelCount = 2;
  int32_t sampleRate = 44100;
  int32_t audioKbps = 192;
  uint8_t showCursor = 1;
  ScreenRect region{0, 0, 0, 0};   // used when right and bottom are not 0
  uint32_t outputNumber = 0;
  std::string adapter;             // X display whose output is duplicated; empty = default
  uint64_t stopAtMs = 0;           // 0 = never
  std::atomic<uint8_t> stopRequested{0};
  uint8_t paused = 0;
  std::unique_ptr<DesktopDuplicator> duplicator;
};

// The in-memory byte stream a recording without a file writes into: a
// growable byte vector with a position. Results: 0 success, 1 a read that
// gave fewer bytes than asked, STREAM_E_POINTER for a null out-pointer,
// STREAM_E_FAIL for a position past the end; a negative answer of the write
// callback fails Write with that answer and leaves the position.
#define STREAM_S_OK 0
#define STREAM_S_FALSE 1
#define STREAM_E_FAIL int32_t(0x80004005u)
#define STREAM_E_POINTER int32_t(0x80004003u)
class VectorStreamX2 {
public:
  typedef std::function<int32_t(const uint8_t* data, uint32_t bytes, void* context)> WriteCallback;
  explicit VectorStreamX2(WriteCallback onWrite = nullptr, void* context = nullptr)
      : m_onWrite(std::move(onWrite)), m_context(context)
  {
  }
  int32_t GetCapabilities(uint32_t* caps) const;  // 7: readable, writable, seekable
  int32_t GetLength(uint64_t* length) const;
  int32_t SetLength(uint64_t length);
  int32_t GetCurrentPosition(uint64_t* position) const;
  int32_t SetCurrentPosition(uint64_t position);
  int32_t IsEndOfStream(int32_t* end) const;
  int32_t Read(uint8_t* buffer, uint32_t n, uint32_t* count);
  int32_t Write(const uint8_t* data, uint32_t n, uint32_t* count);
  // origin 0 from the start, 1 from the position; others keep it. The
  // result is held within 0 and the size.
  int32_t Seek(int32_t origin, int64_t offset, uint64_t* newPosition);
  int32_t Flush() { return STREAM_S_OK; }
  int32_t Close() { return STREAM_S_OK; }

  const std::vector<uint8_t>& bytes() const { return m_data; }

private:
  std::vector<uint8_t> m_data;
  uint64_t m_position = 0;
  uint32_t m_lastCount = 0;
  WriteCallback m_onWrite;
  void* m_context;
};

// Results of DesktopCapture.
enum : int32_t {
  DESKCAP_OK = 0,
  DESKCAP_NO_DEVICE = -1,       // no display
  DESKCAP_NO_DUPLICATION = -2,  // the output could not be grabbed
  DESKCAP_NO_WRITER = -3,       // the container could not be made
  DESKCAP_NO_VIDEO_TYPE = -4,   // no video encoder
  DESKCAP_NO_VIDEO_STREAM = -5,
  DESKCAP_NO_AUDIO_TYPE = -6,
  DESKCAP_NO_BEGIN = -13,       // the header could not be written
};

// Runs one capture as described at the top. The frame rate goes to the
// container as the nearest of the common rational rates (29.97 is
// 30000/1001), not cut to whole frames. A record whose stop is requested
// before the call only has its duplicator set up.
int32_t DesktopCapture(DESKTOPCAPTUREPARAMS& params);
// The memory stream of the last DesktopCapture that wrote into memory on
// this thread (the container it made), for callers without a write callback.
const std::vector<uint8_t>& DesktopCaptureLastMemory();

// Rational form of a frame rate: 1001-based rates (23.976, 29.97, 59.94 ...)
// as n000/1001, others as whole or thousandths.
void DesktopRateToRational(double fps, int32_t* num, int32_t* den);
