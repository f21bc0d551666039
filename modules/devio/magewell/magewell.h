// The Magewell capture back-end: capture only. One channel of the capture
// library: a USB device (family 2) delivers pictures and sound on the
// library's callback threads; a board (family 0, Pro Capture, and 1, Eco
// Capture) is captured by the board's own thread, which copies each frame
// the library reports buffered (Eco: each buffer it filled) and takes each
// sound frame the library tells.
// In record the pictures go to the record queues; every picture feeds the
// monitors and the preview. The format opened follows the "SignalFormat"
// setting; formats the device cannot carry fall back to 525-line NTSC.
// The record's picture follows "Compression": the device delivers the
// row's plain pictures (10-bit as Y210, packed here to v210) and, for the
// codec rows, the board's translator codes them.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "boardfamily.h"
#include "mwcapture.h"

// The signal format of a measured input (-1 when none), and the raster and
// rate a signal format opens with (false: not one this board opens).
uint32_t MagewellSignalOf(const mwcapture::MWCAP_VIDEO_SIGNAL_STATUS& s);
bool MagewellRasterOf(uint32_t code, BoardRaster* r);
// The board description of item 60003: pixel format, channel counts of the
// masks and the signal format ("YCbCr10 v1a2, NTSC 525i").
std::string MagewellDescription(uint32_t bitmapCode, uint32_t videoMask, uint32_t audioMask, uint32_t signalFormat);

// The video record a "Compression" setting gives the board (the table the
// IP video board shares). bits is the "Bits" setting, codecCode
// "AvCodecCompression", recordType the board's record type.
struct MagewellVideoFormat {
  uint32_t setting;     // what the board keeps: unknown values become 0x1000000
  uint32_t code, handler;
  uint16_t bitCount;
  uint32_t bits;        // "Bits" after the row
  uint32_t lineBytes;
  uint32_t transfer;    // the pictures the board moves (0: 32-bit RGB)
  bool codec;           // the board's translator makes the record's frames
  bool masks;           // red, green, blue, alpha below are set
  uint32_t mask[4];
  uint32_t rgbOrder;    // 4 for the BGR orders, else 0
  bool hdDv;            // DVCPRO HD: one frame a codec job
};
MagewellVideoFormat MagewellVideoFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t recordType,
                                          uint32_t width, uint32_t height);
// The capture library's picture code for the pictures a record moves:
// YUY2 for yuv2 (bytes swapped on arrival), Y210 for v210 (packed on
// arrival), BGR 24 and BGRA for 24- and 32-bit RGB, else the code itself.
uint32_t MagewellCaptureCodeOf(uint32_t pictureCode, uint32_t bitCount);

// YUY2 rows (Y0 U Y1 V, width rounded up to pairs) to planar I420 of
// width x height, chroma of each two lines averaged.
void MagewellYuy2ToI420(uint8_t* dst, const uint8_t* src, uint32_t width, uint32_t height);

// The raster the DVCPRO HD coder takes for a board raster (the coder's own
// rule when the board does not hand it the picture size): 960x720 for 720
// lines, else 1440x1080 at 25 and 50 frames a second, 1280x1080 otherwise.
void MagewellHdDvRaster(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, uint32_t* codedWidth,
                        uint32_t* codedHeight);
// The raster the monitor is given for the DV rows: 1920x1536 from 1536
// lines, 1920x1080 from 1080, 1280x720 from 720, 720x576 from 576, 720x480
// from 486; fewer lines keep the raster.
void MagewellMonitorRaster(uint32_t width, uint32_t height, uint32_t* monitorWidth, uint32_t* monitorHeight);
// YUY2 rows narrowed to UYVY rows of dstWidth by area averages (4 to 3 or
// 3 to 2 samples, luma and chroma alike); false for another ratio. simd
// false keeps to the plain loop (which machines without SSSE3 run).
bool MagewellYuy2ToNarrowUyvy(uint8_t* dst, uint32_t dstWidth, const uint8_t* src, uint32_t srcWidth, uint32_t height,
                              bool simd = true);

// The record the display monitor is opened with where a codec row's monitor
// has a format of its own: 8, 16, 4096 and 0x80000000 by the codec bit
// depth (8 yuv2, 10 v210, 24 RGB 24-bit, else RGB 32-bit; CineForm's depth
// is 10, 30 or 32), 0x10000 and 0x20000 v210 (RG48 for ProRes 4444) with
// the height cut to the first standard one it reaches. own false: another
// row, whose monitor is shown the pictures as they are.
struct MagewellMonitorFormat {
  bool own;
  uint32_t code, handler;
  uint16_t bitCount;
  uint32_t headerSize;   // 56 with an alpha mask, 52 without, else 40
  uint32_t lineBytes, height, imageSize;
  bool masks;            // red, green, blue, alpha below are set
  uint32_t mask[4];
};
MagewellMonitorFormat MagewellMonitorFormatOf(uint32_t compression, uint32_t bits, uint32_t codecCode, uint32_t width,
                                              uint32_t height);
// The monitor's picture (lineBytes x height of m) from a picture the
// translator codes: yuv2, v210 or 32-bit BGRA (srcCode 0). The RGB layouts
// are B G R (A) bytes, RG48 big-endian 16-bit R G B. False when it cannot
// be made (nothing is written then).
bool MagewellMonitorPicture(uint8_t* dst, const MagewellMonitorFormat& m, const uint8_t* src, uint32_t srcCode,
                            uint32_t srcLineBytes, uint32_t width);

class CAVMagewellUSB : public CBoardFamily {
public:
  explicit CAVMagewellUSB(uint32_t openFlags);
  ~CAVMagewellUSB() override;

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  uint32_t OpenAudio(uint32_t mask) override;
  uint32_t OpenData(uint32_t) override { return 0xFFFFFFFFu; }
  int32_t SetMode(MEDIACMD* cmd) override;
  int32_t SetModeItem(MEDIACMD* cmd) override;
  int32_t Frame(AvFrameStatus* statusOut, uint32_t* msOut, uint32_t x) override;
  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  // The pictures the translator codes go to the monitor in its own format
  // where the row gives it one.
  int32_t AddVidMon(DFRAME* frame, uint32_t videoMask) override;

  uint32_t m_family = 0xFFFFFFFFu;
  uint32_t m_captureFourCC = mwcapture::MWFOURCC_YUY2;
  uint32_t m_supportedSizes = 0;
  std::atomic<uint32_t> m_videoFrameCount{0};
  std::atomic<uint32_t> m_audioFrameCount{0};
  std::atomic<uint32_t> m_audioFramesQueued{0};   // sound frames put on the record queue
  std::atomic<uint32_t> m_captureTimeMs{0};
  // How the open channel captures: the board's thread, the library's
  // callback objects, or (another family) neither.
  mwcapture::HCHANNEL Channel() const { return m_channel; }
  bool CapturesByThread() const { return m_captureThread.joinable(); }
  bool CapturesByCallbacks() const { return m_videoCapture != nullptr; }
  // Returns once a frame being taken (its meters and scope feed) is done.
  void WaitFrameTaken() { std::lock_guard<std::recursive_mutex> g(m_frameLock); }
  // A loudness group's reading (a meter mode or DEVIO_LOUD_READ_TRUE_PEAK)
  // as a monitor or remote takes it beside the sound thread, which measures
  // under the frame lock; -HUGE_VAL without a meter.
  double LoudnessReading(uint32_t group, int32_t what);

private:
  static void VideoCallback(uint8_t* buffer, long bytes, uint64_t stamp, void* param);
  static void AudioCallback(const uint8_t* buffer, int bytes, uint64_t stamp, void* param);
  void OnVideo(const uint8_t* buffer, long bytes, uint64_t stamp);
  // The board family's capture thread ("Devio::CAVMagewellThread").
  void CaptureThread();
  // The Eco Capture boards' thread: the library fills the board's buffers.
  void EcoCaptureThread();
  void StopCaptureThread();
  // The board families' sound, told on the thread's event: started with
  // it (null when there is none), each buffered frame's first pair taken
  // into OnAudio while the audio is open.
  mwcapture::HNOTIFY StartBoardSound(mwcapture::MWCAP_PTR event);
  void TakeBoardSound(mwcapture::HNOTIFY notify);
  void StopBoardSound(mwcapture::HNOTIFY notify);
  void OnAudio(const uint8_t* buffer, int bytes, uint64_t stamp);
  bool Recording() const;
  // Opens the display monitor for the monitor record when the monitor
  // setting is on (the monitor board itself when none is open yet).
  void OpenMonitor();
  void DestroyCaptures();

  mwcapture::HCHANNEL m_channel = nullptr;
  mwcapture::HANDLE_VIDEO m_videoCapture = nullptr;
  mwcapture::HANDLE_AUDIO m_audioCapture = nullptr;
  uint32_t m_channelIndex = 0;
  uint32_t m_videoInput = 0;   // item 400 set
  uint32_t m_captureBytes = 0;   // a picture as the device delivers it
  // The capture's picture rate, kept beside m_vid's (which the open stores
  // again without the frame lock while the capture thread runs).
  uint32_t m_captureRate = 0, m_captureScale = 1;
  uint32_t m_pictureBytes = 0;   // a picture as the board keeps it (the translator's input on codec rows)
  bool m_translate = false;      // the record's frames are the translator's
  bool m_planar420 = false;      // the record is I420, made here from the device's YUY2
  uint32_t m_narrowWidth = 0;    // DVCPRO HD: the coder's width the pictures are narrowed to (0: none)
  // The monitor's own format, and whether the pictures (of m_movedCode)
  // must be converted to it.
  MagewellMonitorFormat m_monitorFormat{};
  bool m_monitorConvert = false;
  uint32_t m_movedCode = 0;
  // The callbacks and SetMode: one at a time.
  std::recursive_mutex m_frameLock;
  std::vector<uint8_t> m_audioBuffer;   // sound waiting to make up a frame
  DevioPairMeasure m_meter;             // the sound's loudness block
  size_t m_audioFill = 0;
  uint32_t m_audioFrameNumber = 0;
  std::thread m_captureThread;
  std::atomic<bool> m_running{false};
  std::vector<uint8_t> m_boardPicture;   // the thread's capture buffer, pinned while it captures
  // The board thread's sound: the frame taken, its first pair at 16 bits,
  // and whether unusable input sound was said.
  mwcapture::MWCAP_AUDIO_CAPTURE_FRAME m_soundFrame{};
  std::vector<uint8_t> m_boardSound;
  bool m_soundRefused = false;
  bool m_audioOpen = false;   // OpenAudio has set the sound's format
};
