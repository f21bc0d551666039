// Own layer in the shape of the Magewell capture library (the calls the
// capture back-end makes): channels are the USB video capture devices whose
// vendor id is the configured one, opened over the V4L2 layer; the signal
// status comes from the device's input status and current format; callback
// capture objects deliver the pictures (V4L2 streaming) and the sound (ALSA
// capture) on their own threads. Devices of Magewell's PCI vendor id are
// channels of the board (Pro Capture) family: their pictures are buffered by
// the layer's own streaming thread and captured on request after a frame
// notification, as the board family's driver does. Eco Capture boards
// (the same PCI id, their own product name) fill the caller's own frame
// buffers in turn, each handed back through the Eco capture status. Both
// board families' sound is the ALSA capture's too, buffered by the layer in
// the board's frames of 192 samples and taken after a sound notification.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace mwcapture {

typedef int32_t MW_RESULT;
constexpr MW_RESULT MW_SUCCEEDED = 0;
constexpr MW_RESULT MW_FAILED = 1;
constexpr MW_RESULT MW_INVALID_PARAMS = 2;

struct MWChannel;
struct MWVideoCapture;
struct MWAudioCapture;
typedef MWChannel* HCHANNEL;
typedef MWVideoCapture* HANDLE_VIDEO;
typedef MWAudioCapture* HANDLE_AUDIO;

// Family of a channel: 0 the board family (Pro Capture), 1 the Eco Capture
// boards (Magewell's PCI id too, told apart by their product name), 2 USB
// devices.
constexpr uint32_t MW_FAMILY_PRO_CAPTURE = 0;
constexpr uint32_t MW_FAMILY_ECO_CAPTURE = 1;
constexpr uint32_t MW_FAMILY_USB_CAPTURE = 2;
// The product name prefix of the Eco Capture boards.
constexpr const char* MW_ECO_CAPTURE_NAME = "Eco Capture";
// The family of a device of this vendor id and product name.
uint32_t MWFamilyOf(uint32_t vendorId, const char* productName);

struct MWCAP_CHANNEL_INFO {
  uint32_t family;           // first field, as the vendor's record
  uint32_t vendorId, productId;
  char productName[64];
  char serial[16];
  uint32_t channelIndex;
};

enum MWCAP_VIDEO_SIGNAL_STATE {
  MWCAP_VIDEO_SIGNAL_NONE = 0,
  MWCAP_VIDEO_SIGNAL_UNSUPPORTED = 1,
  MWCAP_VIDEO_SIGNAL_LOCKING = 2,
  MWCAP_VIDEO_SIGNAL_LOCKED = 3,
};

struct MWCAP_VIDEO_SIGNAL_STATUS {
  int32_t state;
  int32_t x, y, cx, cy;        // active picture
  int32_t cxTotal, cyTotal;
  int32_t interlaced;
  uint32_t frameDuration;      // 100 ns units
  int32_t aspectX, aspectY;
  int32_t segmentedFrame;
};

struct MWCAP_VIDEO_CAPS {
  uint32_t usagesMask;
  int32_t maxInputCx, maxInputCy, maxOutputCx, maxOutputCy;
};
struct MWCAP_AUDIO_CAPS {
  uint32_t channels;           // 0 when the device has no sound
};
// One capture format the device offers.
struct MWCAP_VIDEO_OUTPUT_FORMAT {
  uint32_t fourcc;             // the library's code ('YUY2', 'UYVY', ...)
  int32_t cx, cy;
  uint32_t frameDuration;      // 100 ns units; 0 when the device says none
};

// The board family: an auto-reset event the capture calls signal, and the
// records of the notification capture.
struct MWEvent;
typedef MWEvent* MWCAP_PTR;
typedef struct MWNotify* HNOTIFY;
constexpr uint32_t MW_PCI_VENDOR_ID = 0x1CD7u;
// Registration mask of the frame notification, and the status bit a
// notification carries when a whole frame has been buffered.
constexpr uint32_t MWCAP_NOTIFY_VIDEO_FRAME_BUFFERED = 0x400u;
constexpr uint64_t MWCAP_NOTIFY_STATUS_FRAME_BUFFERED = 0x100u;
struct MWCAP_VIDEO_BUFFER_INFO {
  uint32_t maxFrames;          // frames the layer keeps buffered
  uint32_t newestBuffered;     // index of the newest whole frame (valid once one is buffered)
  uint32_t bufferedFrames;     // whole frames buffered since the capture started
};
struct MWCAP_VIDEO_CAPTURE_STATUS {
  int32_t frameCompleted;      // the last capture call's frame is in the buffer
  MW_RESULT result;            // and how it went
};
struct MWCAP_VIDEO_FRAME_INFO {
  uint64_t timeStamp;          // 100 ns units of the monotonic clock, when the frame was buffered
  int32_t cx, cy;
  uint32_t fourcc;             // the device's picture code (the library's code)
};

MWCAP_PTR MWCreateEvent();
void MWCloseEvent(MWCAP_PTR event);
void MWSetEvent(MWCAP_PTR event);
// True when signalled within timeoutMs (the event is then reset).
bool MWWaitEvent(MWCAP_PTR event, int timeoutMs);

// Starts buffering the device's frames at its current format; captureEvent
// is signalled when a requested capture has completed.
MW_RESULT MWStartVideoCapture(HCHANNEL channel, MWCAP_PTR captureEvent);
MW_RESULT MWStopVideoCapture(HCHANNEL channel);
// Null when the channel is no board-family channel or the mask is empty.
HNOTIFY MWRegisterNotify(HCHANNEL channel, MWCAP_PTR event, uint32_t mask);
MW_RESULT MWUnregisterNotify(HCHANNEL channel, HNOTIFY notify);
// The status bits gathered since the last call (then cleared).
MW_RESULT MWGetNotifyStatus(HCHANNEL channel, HNOTIFY notify, uint64_t* status);
MW_RESULT MWGetVideoBufferInfo(HCHANNEL channel, MWCAP_VIDEO_BUFFER_INFO* info);
MW_RESULT MWPinVideoBuffer(HCHANNEL channel, void* buffer, uint32_t bytes);
MW_RESULT MWUnpinVideoBuffer(HCHANNEL channel, void* buffer);
// Copies buffered frame `frame` into a pinned buffer as fourcc rows of
// stride bytes, cx x cy: the device's own code, or YUY2 and UYVY from
// either (bytes swapped). Fails when the frame is no longer buffered, the
// size or code cannot be given or the buffer is not pinned or too small.
MW_RESULT MWCaptureVideoFrameToVirtualAddress(HCHANNEL channel, int frame, void* buffer, uint32_t bytes,
                                             uint32_t stride, bool bottomUp, void* context, uint32_t fourcc, int cx,
                                             int cy);
MW_RESULT MWGetVideoCaptureStatus(HCHANNEL channel, MWCAP_VIDEO_CAPTURE_STATUS* status);
MW_RESULT MWGetVideoFrameInfo(HCHANNEL channel, int frame, MWCAP_VIDEO_FRAME_INFO* info);

// The Eco Capture method: the device streams at the open's code and size;
// each frame goes into the oldest buffer the caller has queued (a frame
// that finds none is dropped, as the card drops it) and the event is
// signalled. Only Eco Capture channels take it.
struct MWCAP_VIDEO_ECO_CAPTURE_OPEN {
  MWCAP_PTR hEvent;            // signalled when a buffer has been filled
  uint32_t dwFOURCC;           // the library's code: the device's own, or YUY2 / UYVY from either
  uint16_t cx, cy;
  int64_t llFrameDuration;     // 100 ns units; -1 the input's own
};
struct MWCAP_VIDEO_ECO_CAPTURE_FRAME {
  void* pvFrame;
  uint32_t cbFrame;
  uint32_t cbStride;
  bool bBottomUp;
  void* pvContext;             // handed back with the filled buffer
  int64_t llReserved;
};
struct MWCAP_VIDEO_ECO_CAPTURE_STATUS {
  void* pvContext;
  void* pvFrame;               // null: no buffer filled since the last call
  int64_t llTimestamp;         // 100 ns units of the monotonic clock
};
MW_RESULT MWStartVideoEcoCapture(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_OPEN* open);
// Queues a buffer to be filled; refused when it cannot hold cy rows of
// cbStride bytes of the open's picture.
MW_RESULT MWCaptureSetVideoEcoFrame(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_FRAME* frame);
// The oldest filled buffer, in the order they were filled.
MW_RESULT MWGetVideoEcoCaptureStatus(HCHANNEL channel, MWCAP_VIDEO_ECO_CAPTURE_STATUS* status);
// Stops the stream; the buffers not handed back are the caller's again.
MW_RESULT MWStopVideoEcoCapture(HCHANNEL channel);

// The board families' sound (Pro and Eco Capture): the input's samples are
// buffered in frames of MWCAP_AUDIO_SAMPLES_PER_FRAME sample times of
// MWCAP_AUDIO_MAX_NUM_CHANNELS 32-bit words, the value in the top bits (the
// input's depth; the bits below it zero). Sample time s of channel c is
// adwSamples[s * 8 + (c % 2) * 4 + c / 2]: the pairs' left channels first,
// then their right ones. A notification registered with
// MWCAP_NOTIFY_AUDIO_FRAME_BUFFERED is told each frame; the layer keeps the
// newest MWCAP_AUDIO_BUFFERED_FRAMES frames not yet taken.
constexpr uint32_t MWCAP_AUDIO_SAMPLES_PER_FRAME = 192;
constexpr uint32_t MWCAP_AUDIO_MAX_NUM_CHANNELS = 8;
constexpr uint32_t MWCAP_AUDIO_BUFFERED_FRAMES = 64;
constexpr uint32_t MWCAP_NOTIFY_AUDIO_FRAME_BUFFERED = 0x1000u;
constexpr uint64_t MWCAP_NOTIFY_STATUS_AUDIO_FRAME_BUFFERED = 0x1000u;
constexpr MW_RESULT MW_ENODATA = 3;
struct MWCAP_AUDIO_SIGNAL_STATUS {
  uint16_t wChannelValid;      // bit n: pair n (channels 2n+1, 2n+2) carries sound
  bool bLPCM;
  uint8_t cBitsPerSample;
  uint32_t dwSampleRate;
};
struct MWCAP_AUDIO_CAPTURE_FRAME {
  uint32_t cFrameCount;        // frames buffered since the capture started
  uint32_t iFrame;             // this frame's number among them
  uint32_t dwSyncCode;
  uint32_t dwReserved;
  int64_t llTimestamp;         // 100 ns units of the monotonic clock, when its last sample came
  uint32_t adwSamples[MWCAP_AUDIO_SAMPLES_PER_FRAME * MWCAP_AUDIO_MAX_NUM_CHANNELS];
};
// Starts buffering the sound device's input; fails when the channel is no
// board-family channel, no sound device is set or it does not open.
MW_RESULT MWStartAudioCapture(HCHANNEL channel);
MW_RESULT MWStopAudioCapture(HCHANNEL channel);
// No valid channel while the capture does not run.
MW_RESULT MWGetAudioSignalStatus(HCHANNEL channel, MWCAP_AUDIO_SIGNAL_STATUS* status);
// The oldest buffered frame not yet taken; MW_ENODATA when there is none.
MW_RESULT MWCaptureAudioFrame(HCHANNEL channel, MWCAP_AUDIO_CAPTURE_FRAME* frame);

// Frame and sound deliveries, on the capture object's thread. Time stamps
// in 100 ns units of the monotonic clock.
typedef void (*VIDEO_CAPTURE_CALLBACK)(uint8_t* buffer, long bytes, uint64_t timeStamp, void* param);
typedef void (*AUDIO_CAPTURE_CALLBACK)(const uint8_t* buffer, int bytes, uint64_t timeStamp, void* param);

// The library's four-character codes.
constexpr uint32_t MWFOURCC_YUY2 = 0x32595559u;
constexpr uint32_t MWFOURCC_UYVY = 0x59565955u;
constexpr uint32_t MWFOURCC_Y210 = 0x30313259u;    // 10-bit Y U Y V words, value in the top bits
constexpr uint32_t MWFOURCC_BGR24 = 0x20524742u;   // 'BGR ': B G R bytes
constexpr uint32_t MWFOURCC_BGRA = 0x41524742u;    // B G R A bytes

// Settings the back-end gives before MWCaptureInitInstance: the USB vendor
// id that makes a device a channel (besides the board family's PCI id), and the ALSA capture device of the
// channels' sound (empty: no sound). A device name may instead be given as
// ALSA configuration text with the PCM name it defines (alsaConfig set).
// inputBits is the depth of the boards' input sound (16, or 24 read as
// packed 3-byte samples); USB channels deliver 16-bit sound whatever it is.
void MWSetUsbVendorId(uint32_t vendorId);
void MWSetAudioDevice(const std::string& alsaName, const std::string& alsaConfig = std::string(),
                      uint16_t inputBits = 16);
// Tests replace how a device path's vendor id is found (default: the
// device's sysfs entry, USB or PCI); answers 0 when there is none.
void MWSetVendorIdSource(std::function<uint32_t(const std::string& devicePath)> source);

bool MWCaptureInitInstance();
void MWCaptureExitInstance();
MW_RESULT MWRefreshDevice();
int MWGetChannelCount();
MW_RESULT MWGetVersion(uint8_t* major, uint8_t* minor, uint16_t* build);
MW_RESULT MWGetChannelInfoByIndex(int index, MWCAP_CHANNEL_INFO* info);
// The path in wide characters, as the vendor's library gives it.
MW_RESULT MWGetDevicePath(int index, wchar_t* path, size_t capacity);
HCHANNEL MWOpenChannelByPath(const wchar_t* path);
void MWCloseChannel(HCHANNEL channel);

MW_RESULT MWGetChannelInfo(HCHANNEL channel, MWCAP_CHANNEL_INFO* info);
MW_RESULT MWGetVideoSignalStatus(HCHANNEL channel, MWCAP_VIDEO_SIGNAL_STATUS* status);
MW_RESULT MWGetVideoCaps(HCHANNEL channel, MWCAP_VIDEO_CAPS* caps);
MW_RESULT MWGetAudioCaps(HCHANNEL channel, MWCAP_AUDIO_CAPS* caps);
// With formats null, *count is set to the number of formats; else up to
// *count formats are written and *count says how many.
MW_RESULT MWGetVideoCaptureSupportFormat(HCHANNEL channel, MWCAP_VIDEO_OUTPUT_FORMAT* formats, int* count);

// Null when the device does not take the size, code and frame duration
// (100 ns units) or cannot stream.
HANDLE_VIDEO MWCreateVideoCapture(HCHANNEL channel, int width, int height, uint32_t fourcc, uint32_t frameDuration,
                                  VIDEO_CAPTURE_CALLBACK callback, void* param);
// Stops the delivery: no callback runs after it returns.
MW_RESULT MWDestoryVideoCapture(HANDLE_VIDEO video);
// Interleaved PCM of `bits` (16) bits; null when no sound device is set or
// it does not open with the format.
HANDLE_AUDIO MWCreateAudioCapture(HCHANNEL channel, int captureNode, uint32_t sampleRate, uint16_t bits,
                                  uint16_t channels, AUDIO_CAPTURE_CALLBACK callback, void* param);
MW_RESULT MWDestoryAudioCapture(HANDLE_AUDIO audio);

} // namespace mwcapture
