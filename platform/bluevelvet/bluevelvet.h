// The Bluefish card calls (the bfc* C interface) the Bluefish board back-end
// makes. One header shaped after the calls, so a build against the driver
// library can replace this folder; here every call is answered by the
// simulated device farm (platform/boardsim, kit bluefish).
//
// Connectors of a simulated card: SDI inputs 1-4 carry input channels 2-5,
// SDI outputs 5-8 output channels 0, 1, 6, 7 (channel A's output into its
// input: "cable=D.5>D.1"). Each output puts its video mode on the signal
// (a payload identifier), and property 24 of an input answers the mode
// arriving there. The playback FIFO shows one presented buffer a farm
// tick; a capture request fills its buffer with the frame of the next tick,
// picture and HANC (sound and timecode) together.
//
// A simulated card takes these feature answers (DeviceDesc::features):
//   product      property 95, the product id (default: the model id)
//   cardtype     bfcQueryCardType (default 33)
//   firmware     bfcGetCardFwVersion (default: the driver's major version)
//   streaminfo   property 113 (default: outputs | inputs << 4)
//   inputmode    property 24 while input 1 carries a signal (else the mode
//                arriving at the input, or 46, none)
//   capturebuffers  property 73, the capture ring's buffers (default 4)
//   sync.step    1: each interval wait ticks the farm itself (a clock
//                stepped by the card's own waits, for single-threaded tests)
//   genlock.source  the genlock source word property 35 starts with (bits
//                16-31, default 0); a set of property 35 changes it for
//                the whole card, its low 16 bits ignored
//   genlock.refuse  a source word the card does not take: a set of it
//                leaves the source as it was
// Property 35 reads the source word with the reference's mode in the low
// 16 bits: the farm's reference signal (its low 16 bits; 0x10000 stands
// for mode 0, as 0 is no reference) or 46 when none arrives.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef void* BLUEVELVETC_HANDLE;

// Answers of the calls: 0 is success; below 0 a failure.
#define BLUE_OK 0
#define BLUE_FAIL (-1)
#define BLUE_NO_CARD (-2)

// Card properties the back-end passes (the driver's numbering).
enum BlueCardProperty : int32_t {
  BLUE_PROP_MEMORY_FORMAT = 6,
  BLUE_PROP_VIDEO_MODE = 7,
  BLUE_PROP_UPDATE_TYPE = 8,
  BLUE_PROP_INPUT_VIDEO_MODE = 24,
  BLUE_PROP_VIDEO_GENLOCK_SIGNAL = 35,   // genlock source (bits 16-31) | reference mode
  BLUE_PROP_PLAYBACK_FIFO_STATUS = 30,
  BLUE_PROP_BLACK_GENERATOR = 41,
  BLUE_PROP_OUTPUT_CHANNEL = 44,
  BLUE_PROP_INPUT_CHANNEL = 45,
  BLUE_PROP_VIDEO_ENGINE = 56,     // 4 playback on, 5 off
  BLUE_PROP_INPUT_VIDEO_ENGINE = 57,   // 0 capture off
  BLUE_PROP_CAPTURE_BUFFERS = 73,
  BLUE_PROP_PLAYBACK_CURRENT_UNIQUEID = 80,   // present id of the frame on the output
  BLUE_PROP_RS422_PORT = 76,
  BLUE_PROP_PRODUCT_ID = 95,
  BLUE_PROP_STREAM_INFO = 113,
};
#define BLUE_INVALID_VIDEO_MODE 46u

extern "C" {
BLUEVELVETC_HANDLE bfcFactory();
void bfcDestroy(BLUEVELVETC_HANDLE h);
int bfcEnumerate(BLUEVELVETC_HANDLE h, int* count);
// deviceNumber is 1-based.
int bfcAttach(BLUEVELVETC_HANDLE h, int deviceNumber);
int bfcDetach(BLUEVELVETC_HANDLE h);
int bfcQueryCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t* value);
int bfcSetCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t value);
// Writes at most length bytes, terminated.
int bfcGetCardSerialNumber(BLUEVELVETC_HANDLE h, char* buffer, uint32_t length);
int bfcGetCardFwVersion(BLUEVELVETC_HANDLE h, uint32_t* version);
int bfcQueryCardType(BLUEVELVETC_HANDLE h, int* cardType, int deviceNumber);
const char* bfcUtilsGetStringForBlueProductId(uint32_t productId);
const char* bfcUtilsGetStringForCardType(int cardType);
// Serial port: port carries flags above bit 15 (0x8000 write, 0xA0000 wait),
// which select nothing here. Write answers the bytes sent; wait answers 0
// with the bytes waiting; read answers the bytes read. Below 0: failure.
int bfcSerialPortWrite(BLUEVELVETC_HANDLE h, uint32_t port, const uint8_t* data, uint32_t length);
int bfcSerialPortWaitForInputData(BLUEVELVETC_HANDLE h, uint32_t port, uint32_t* available);
int bfcSerialPortRead(BLUEVELVETC_HANDLE h, uint32_t port, uint8_t* buffer, uint32_t length);

// Geometry of a video mode (the driver's mode numbers; 46 none) for an
// update type (1 frame, 0 field) and memory format. Answer 0, or -1 for a
// mode or memory format the driver does not know (outputs untouched).
int bfcGetVideoWidth(uint32_t mode, uint32_t* width);
int bfcGetVideoHeight(uint32_t mode, uint32_t update, uint32_t* lines);
int bfcGetVideoBytesPerLine(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes);
int bfcGetVideoBytesPerFrame(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes);
// The frame rounded up to whole 4 KB pages, as the card's DMA moves it.
int bfcGetVideoBytesPerFrameGolden(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes);
int bfcGetVancHeight(uint32_t mode, uint32_t update, uint32_t* lines);
// Height and width of a mode as the channel's image (the other outputs 0).
int bfcGetVideoInfo(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* a, uint32_t* height,
                    uint32_t* width, uint32_t* b, uint32_t* c);

// FIFOs, routing and capture requests (logged on the card's call log).
int bfcVideoPlaybackStop(BLUEVELVETC_HANDLE h, int wait, int flush);
int bfcVideoPlaybackStart(BLUEVELVETC_HANDLE h, int step, int loop);
int bfcVideoCaptureStop(BLUEVELVETC_HANDLE h);
int bfcUtilsSetMR2Routing(BLUEVELVETC_HANDLE h, uint32_t source, uint32_t destination, uint32_t linkType);
int bfcRenderBufferCapture(BLUEVELVETC_HANDLE h, uint32_t buffer);
// Host <-> card memory by buffer selector (the buffer number in bits 0-11,
// the area - picture, HANC, VANC - in the bits above; each selector is its
// own area of the card). At most kBlueDmaMaxBytes a transfer: a larger one
// is refused (BLUE_FAIL) and moves nothing. Write answers 0; read answers
// the bytes copied (0 when the area holds nothing) and never more than the
// area holds.
constexpr uint32_t kBlueDmaMaxBytes = 64u << 20;
int bfcDmaWriteToCardAsync(BLUEVELVETC_HANDLE h, const void* source, uint32_t bytes, void* overlapped,
                           uint32_t selector, uint32_t offset);
int bfcDmaReadFromCardAsync(BLUEVELVETC_HANDLE h, void* destination, uint32_t bytes, void* overlapped,
                            uint32_t selector, uint32_t offset);
// Block until the next interval of the farm's clock (at most the card's
// "sync.timeout.ms" feature, 2000 by default; with "sync.step" the wait
// is the tick); 0 with the interval counter, non-zero when no interval came
// or the card is gone.
int bfcWaitVideoInputSync(BLUEVELVETC_HANDLE h, uint32_t update, uint32_t* counter);
int bfcWaitVideoOutputSync(BLUEVELVETC_HANDLE h, uint32_t update, uint32_t* counter);

// Playback FIFO of an output handle. Allocate answers 0 with a buffer id,
// 1 (id -1) while the FIFO is full, and the card's running count of frames
// its output dropped (under-runs, and frames it missed with some queued).
// Present queues the buffer's picture and HANC for `repeat` intervals (the
// sound with the first) and answers its unique id; release drops a buffer.
int bfcVideoPlaybackAllocate(BLUEVELVETC_HANDLE h, void** address, uint32_t* bufferId, uint32_t* underrun);
int bfcVideoPlaybackPresent(BLUEVELVETC_HANDLE h, uint32_t* uniqueId, uint32_t buffer, uint32_t repeat, uint32_t zero,
                            uint32_t odd);
int bfcVideoPlaybackRelease(BLUEVELVETC_HANDLE h, uint32_t buffer);
// Transfer completion objects (transfers complete within their call here).
void* bfcSyncInfoCreate(BLUEVELVETC_HANDLE h);
int bfcSyncInfoWait(BLUEVELVETC_HANDLE h, void* sync, uint32_t timeoutMs);
int bfcSyncInfoDelete(BLUEVELVETC_HANDLE h, void* sync);
// VANC bytes of a frame of a mode in a memory format; -1 when unknown.
int bfcGetVancBytesPerFrame(int cardType, uint32_t mode, uint32_t memoryFormat, uint32_t* bytes);
// HANC: encode up to 16 channels of interleaved samples (16-bit with
// sample type 8, else 32-bit words) and the record's two timecode words
// into the HANC buffer the record names (0; -1 refused). Decode a HANC
// buffer into the record's audio buffer (the channels of its mask,
// interleaved, at most its largest count a channel) with the sample
// count over all those channels and the two timecode words (all ones:
// none); 1 done, 0 when the buffer holds no HANC.
int bfcEncodeHancFrameEx(BLUEVELVETC_HANDLE h, int cardType, void* record, const void* samples, uint32_t channels,
                         uint32_t samplesPerChannel, uint32_t sampleType, uint32_t groupFlags);
int bfcDecodeHancFrameEx(BLUEVELVETC_HANDLE h, int cardType, const void* hanc, void* record);
}

// Byte offsets of the HANC records (the driver's layout).
constexpr uint32_t kBlueHancEncodeRecordBytes = 584;
constexpr uint32_t kBlueHancEncOnes = 0, kBlueHancEncOne = 32, kBlueHancEncTc2 = 36, kBlueHancEncHanc = 44,
                   kBlueHancEncMode = 52, kBlueHancEncTc1 = 56, kBlueHancEncTc2b = 64, kBlueHancEncTc1b = 72;
constexpr uint32_t kBlueHancDecodeRecordBytes = 664;
constexpr uint32_t kBlueHancDecBuffer = 0, kBlueHancDecMask = 8, kBlueHancDecSampleType = 12, kBlueHancDecCount = 16,
                   kBlueHancDecTc1 = 20, kBlueHancDecTc2 = 28, kBlueHancDecZero = 76, kBlueHancDecCurrent = 92,
                   kBlueHancDecMaxSamples = 164;
constexpr uint32_t kBlueHancSample16 = 8;
// What a simulated card's output puts on its frames: the payload identifier
// tag (the mode in the low byte) and, in the farm frame's cookie, the bit
// saying that rp188 holds the first timecode word (low half first).
constexpr uint32_t kBlueSimModeTag = 0x42460000u;
constexpr uint64_t kBlueSimTimecodeCarried = 1ull << 62;
constexpr uint32_t kBlueHancBufferBytes = 0x40000;

// Test side of the simulated cards: bytes arriving at a card's serial port
// (by farm device id and port 0-3), what the card sent, and a reset.
void BlueSimSerialFeed(int deviceId, uint32_t port, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> BlueSimSerialSent(int deviceId, uint32_t port);
// Driver objects alive (made by bfcFactory, not yet destroyed).
int BlueSimLiveHandles();
void BlueSimReset();
