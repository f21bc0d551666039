// Stands in for the Blackmagic DeckLink API (its COM interfaces) on machines
// without the maker's kit: only the interfaces, methods and codes the DeckLink
// board back-end calls, in the shape it calls them, answered by simulated
// cards of the device farm (boardsim, kit=decklink). It does not convert
// pixel formats and knows no card firmware or profiles; the HDR metadata
// of a sent frame is only kept for the tests (SimShownMetadata).
// Scheduled video frames are shown one a farm tick from the playback's
// start time on, with the scheduled sound in their cadence; a frame shown
// with DisplayVideoFrameSync goes out at once (SimShown). A frame of the
// mode's width with fewer lines than its raster goes out in the middle of
// it, black above and below (a 480-line NTSC frame in lines 3-482 of 486).
//
// A simulated card: DeviceDesc kit DeckLink; sdiInputs > 0 gives it an
// input, sdiOutputs > 0 an output. Features it reads:
//   audio.channels   most audio channels (2, 8 or 16; default 16)
//   uhd=1            offers the 3840/4096 x 2160 modes
//   film2k=1         offers the 2048 x 1556 modes
//   rgb12=1          takes 'R12B'/'R12L' (otherwise refused)
//   ntsc.height      lines of its NTSC frames (486, or 480)
//   connections      video connection bits (default 1|2: SDI, HDMI)
//   infd=0           no input format detection (EnableVideoInput refuses flag 1)
//   feature.fail.<Call>=1 makes that call fail (E_FAIL)
// Frames fed to SDI input 1 (Device::FeedInput) arrive, one a farm tick,
// while the input's streams run: SimFrame::video holds the picture at the
// enabled mode's height and row bytes, optionally followed by one 'v210'
// row of vertical-blanking line 9; SimFrame::audio 32-bit samples that the
// input hands on as its enabled sample type and channel count; atc[0..2]
// (DBB not all ones) the RP188 LTC, VITC1 and VITC2 time codes as
// {DBB, BCD 0xHHMMSSFF, user bits}, rp188[0] the drop-frame flag (bit 0).
// A tick that brings no frame gives a black frame flagged "no input source".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "boardsim.h"

namespace decklink {

typedef int32_t HRESULT;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = int32_t(0x80004001u);
constexpr HRESULT E_NOINTERFACE = int32_t(0x80004002u);
constexpr HRESULT E_POINTER = int32_t(0x80004003u);
constexpr HRESULT E_FAIL = int32_t(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = int32_t(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = int32_t(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = int32_t(0x80070057u);
inline bool Failed(HRESULT r) { return r < 0; }

struct REFIID_T {
  uint32_t d1;
  uint16_t d2, d3;
  uint8_t d4[8];
};
typedef const REFIID_T& REFIID;
bool operator==(REFIID a, REFIID b);

constexpr REFIID_T IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr REFIID_T CLSID_CDeckLinkIterator = {0xBA6C6F44, 0x6DA5, 0x4DCE, {0x94, 0xAA, 0xEE, 0x2D, 0x13, 0x72, 0xA6, 0x76}};
constexpr REFIID_T IID_IDeckLinkIterator = {0x50FB36CD, 0x3063, 0x4B73, {0xBD, 0xBB, 0x95, 0x80, 0x87, 0xF2, 0xD8, 0xBA}};
constexpr REFIID_T IID_IDeckLinkStatus = {0x5F558200, 0x4028, 0x49BC, {0xBE, 0xAC, 0xDB, 0x3F, 0xA4, 0xA9, 0x6E, 0x46}};
constexpr REFIID_T IID_IDeckLinkInput = {0x4095DB82, 0xE294, 0x4B8C, {0xAA, 0x8B, 0x3B, 0x9E, 0x80, 0xC4, 0x93, 0x36}};
constexpr REFIID_T IID_IDeckLinkOutput = {0x1A8077F1, 0x9FE2, 0x4533, {0x81, 0x47, 0x22, 0x94, 0x30, 0x5E, 0x25, 0x3F}};
constexpr REFIID_T IID_IDeckLinkConfiguration = {0x912F634B, 0x2D4E, 0x40A4, {0x8A, 0xAB, 0x8D, 0x80, 0xB7, 0x3F, 0x12, 0x89}};
constexpr REFIID_T IID_IDeckLinkProfileAttributes = {0x17D4BF8E, 0x4911, 0x473A, {0x80, 0xA0, 0x73, 0x1C, 0xF6, 0xFF, 0x34, 0x5B}};
constexpr REFIID_T IID_IDeckLinkAPIInformation = {0x7BEA3C68, 0x730D, 0x4322, {0xAF, 0x34, 0x8A, 0x71, 0x52, 0xB5, 0x32, 0xA4}};
constexpr REFIID_T IID_IDeckLinkVideoBuffer = {0xCCB4B64A, 0x5C86, 0x4E02, {0xB7, 0x78, 0x88, 0x5D, 0x35, 0x27, 0x09, 0xFE}};
constexpr REFIID_T IID_IDeckLinkVideoFrameMutableMetadataExtensions = {
    0xCC198FC6, 0x8298, 0x4419, {0x94, 0x2D, 0x83, 0x57, 0xEC, 0x35, 0x5E, 0x58}};
constexpr REFIID_T IID_IDeckLinkInputCallback = {0x3A94F075, 0xC37D, 0x4BA8, {0xBC, 0xC0, 0x1D, 0x77, 0x8C, 0x8F, 0x88, 0x1B}};

constexpr uint32_t FourCC(const char (&s)[5])
{
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}

typedef uint32_t BMDDisplayMode;
typedef uint32_t BMDPixelFormat;
typedef uint32_t BMDTimecodeFormat;
typedef int64_t BMDTimeValue;
typedef int64_t BMDTimeScale;

// Pixel formats; 32 is 8-bit ARGB.
constexpr BMDPixelFormat bmdFormat8BitYUV = FourCC("2vuy");
constexpr BMDPixelFormat bmdFormat10BitYUV = FourCC("v210");
constexpr BMDPixelFormat bmdFormat8BitARGB = 32;
constexpr BMDPixelFormat bmdFormat8BitBGRA = FourCC("BGRA");
constexpr BMDPixelFormat bmdFormat10BitRGB = FourCC("r210");
constexpr BMDPixelFormat bmdFormat10BitRGBX = FourCC("R10b");
constexpr BMDPixelFormat bmdFormat10BitRGBXLE = FourCC("R10l");
constexpr BMDPixelFormat bmdFormat12BitRGB = FourCC("R12B");
constexpr BMDPixelFormat bmdFormat12BitRGBLE = FourCC("R12L");
constexpr uint32_t bmdNoVideoInputConversion = FourCC("none");

// Time-code formats.
constexpr BMDTimecodeFormat bmdTimecodeRP188VITC1 = FourCC("rpv1");
constexpr BMDTimecodeFormat bmdTimecodeRP188VITC2 = FourCC("rp12");
constexpr BMDTimecodeFormat bmdTimecodeRP188LTC = FourCC("rplt");
constexpr BMDTimecodeFormat bmdTimecodeRP188Any = FourCC("rp18");
constexpr BMDTimecodeFormat bmdTimecodeVITC = FourCC("vitc");
constexpr BMDTimecodeFormat bmdTimecodeVITCField2 = FourCC("vit2");
constexpr uint32_t bmdTimecodeIsDropFrame = 1;

// Frame flags, input flags, connections, configuration and attribute ids.
constexpr uint32_t bmdFrameHasNoInputSource = 0x80000000u;
constexpr uint32_t bmdFrameContainsHDRMetadata = 2;
constexpr uint32_t bmdVideoInputEnableFormatDetection = 1;
constexpr uint32_t bmdVideoOutputVITC = 2;
constexpr uint32_t bmdVideoOutputRP188 = 4;
constexpr uint32_t bmdSupportedVideoModeDefault = 0;
constexpr uint32_t bmdVideoConnectionSDI = 1, bmdVideoConnectionHDMI = 2, bmdVideoConnectionComponent = 8,
                   bmdVideoConnectionComposite = 16, bmdVideoConnectionSVideo = 32;
constexpr uint32_t bmdAudioConnectionEmbedded = 1, bmdAudioConnectionAESEBU = 2, bmdAudioConnectionAnalog = 4;
constexpr uint32_t bmdAudioSampleRate48kHz = 48000;
constexpr uint32_t bmdAudioSampleType16bitInteger = 16, bmdAudioSampleType32bitInteger = 32;
constexpr uint32_t bmdAudioOutputStreamContinuous = 1;
constexpr uint32_t bmdBufferAccessReadAndWrite = 3;
constexpr uint32_t bmdDeckLinkConfigCapture1080pAsPsF = FourCC("cfpr");
constexpr uint32_t bmdDeckLinkConfig444SDIVideoOutput = FourCC("444o");
constexpr uint32_t bmdDeckLinkConfigAnalogAudioConsumerLevels = FourCC("aacl");
constexpr uint32_t bmdDeckLinkConfigVideoInputConnection = FourCC("vicn");
constexpr uint32_t bmdDeckLinkConfigAudioInputConnection = FourCC("aicn");
constexpr uint32_t bmdDeckLinkConfigVideoOutputConversionMode = FourCC("vocm");
constexpr uint32_t BMDDeckLinkMaximumAudioChannels = FourCC("mach");
constexpr uint32_t BMDDeckLinkVideoInputConnections = FourCC("vicn");
constexpr uint32_t BMDDeckLinkVideoOutputConnections = FourCC("vocn");
constexpr uint32_t BMDDeckLinkSupportsInputFormatDetection = FourCC("infd");
constexpr uint32_t bmdDeckLinkStatusDetectedVideoInputMode = FourCC("dvim");
constexpr uint32_t BMDDeckLinkAPIVersion = FourCC("vers");
// Frame metadata: the electro-optical transfer function and the colour space.
constexpr uint32_t bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc = FourCC("eotf");
constexpr uint32_t bmdDeckLinkFrameMetadataColorspace = FourCC("cspc");
constexpr uint32_t bmdColorspaceRec601 = FourCC("r601"), bmdColorspaceRec709 = FourCC("r709"),
                   bmdColorspaceRec2020 = FourCC("2020");

class IUnknown {
public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

protected:
  virtual ~IUnknown() = default;
};

// Texts handed out by GetName/GetModelName/GetDisplayName are malloc'ed:
// the caller frees them with free().
class IDeckLinkDisplayMode : public IUnknown {
public:
  virtual HRESULT GetName(char** name) = 0;
  virtual BMDDisplayMode GetDisplayMode() = 0;
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;
  virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
  virtual uint32_t GetFieldDominance() = 0;
  virtual uint32_t GetFlags() = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
  virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;
};

class IDeckLinkTimecode : public IUnknown {
public:
  virtual uint32_t GetBCD() = 0;
  virtual uint32_t GetFlags() = 0;
  virtual HRESULT GetTimecodeUserBits(uint32_t* userBits) = 0;
};

class IDeckLinkVideoBuffer : public IUnknown {
public:
  virtual HRESULT StartAccess(uint32_t flags) = 0;
  virtual HRESULT GetBytes(void** buffer) = 0;
  virtual HRESULT EndAccess(uint32_t flags) = 0;
};

class IDeckLinkVideoFrameAncillary : public IUnknown {
public:
  virtual BMDPixelFormat GetPixelFormat() = 0;
  virtual BMDDisplayMode GetDisplayMode() = 0;
  virtual HRESULT GetBufferForVerticalBlankingLine(uint32_t lineNumber, void** buffer) = 0;
};

class IDeckLinkVideoFrame : public IUnknown {
public:
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;
  virtual long GetRowBytes() = 0;
  virtual BMDPixelFormat GetPixelFormat() = 0;
  virtual uint32_t GetFlags() = 0;
  virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
  virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;
};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
  virtual HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) = 0;
};

class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {
public:
  virtual HRESULT SetFlags(uint32_t flags) = 0;
  virtual HRESULT SetTimecodeFromComponents(BMDTimecodeFormat format, uint8_t hours, uint8_t minutes, uint8_t seconds,
                                            uint8_t frames, uint32_t flags) = 0;
  virtual HRESULT SetTimecodeUserBits(BMDTimecodeFormat format, uint32_t userBits) = 0;
};

// The metadata of a frame made for the output (QueryInterface of a mutable
// frame with IID_IDeckLinkVideoFrameMutableMetadataExtensions).
class IDeckLinkVideoFrameMutableMetadataExtensions : public IUnknown {
public:
  virtual HRESULT SetInt(uint32_t id, int64_t value) = 0;
  virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
};

class IDeckLinkAudioInputPacket : public IUnknown {
public:
  virtual long GetSampleFrameCount() = 0;
  virtual HRESULT GetBytes(void** buffer) = 0;
  virtual HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) = 0;
};

class IDeckLinkInputCallback : public IUnknown {
public:
  virtual HRESULT VideoInputFormatChanged(uint32_t notificationEvents, IDeckLinkDisplayMode* newDisplayMode,
                                          uint32_t detectedSignalFlags) = 0;
  virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket* audioPacket) = 0;
};

class IDeckLinkInput : public IUnknown {
public:
  virtual HRESULT DoesSupportVideoMode(uint32_t connection, BMDDisplayMode mode, BMDPixelFormat pixelFormat,
                                       uint32_t conversion, uint32_t flags, BMDDisplayMode* actualMode,
                                       bool* supported) = 0;
  virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
  virtual HRESULT SetCallback(IDeckLinkInputCallback* callback) = 0;
  virtual HRESULT EnableVideoInput(BMDDisplayMode mode, BMDPixelFormat pixelFormat, uint32_t flags) = 0;
  virtual HRESULT DisableVideoInput() = 0;
  virtual HRESULT GetAvailableVideoFrameCount(uint32_t* count) = 0;
  virtual HRESULT EnableAudioInput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount) = 0;
  virtual HRESULT DisableAudioInput() = 0;
  virtual HRESULT StartStreams() = 0;
  virtual HRESULT StopStreams() = 0;
  virtual HRESULT FlushStreams() = 0;
};

class IDeckLinkVideoOutputCallback : public IUnknown {
public:
  // result: 0 completed, 1 displayed late, 2 dropped, 3 flushed.
  virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame, uint32_t result) = 0;
  virtual HRESULT ScheduledPlaybackHasStopped() = 0;
};

class IDeckLinkAudioOutputCallback : public IUnknown {
public:
  virtual HRESULT RenderAudioSamples(bool preroll) = 0;
};

class IDeckLinkOutput : public IUnknown {
public:
  virtual HRESULT DoesSupportVideoMode(uint32_t connection, BMDDisplayMode mode, BMDPixelFormat pixelFormat,
                                       uint32_t conversion, uint32_t flags, BMDDisplayMode* actualMode,
                                       bool* supported) = 0;
  virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
  virtual HRESULT EnableVideoOutput(BMDDisplayMode mode, uint32_t flags) = 0;
  virtual HRESULT DisableVideoOutput() = 0;
  virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
                                   uint32_t flags, IDeckLinkMutableVideoFrame** frame) = 0;
  virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* frame) = 0;
  virtual HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* frame, BMDTimeValue displayTime,
                                     BMDTimeValue displayDuration, BMDTimeScale timeScale) = 0;
  virtual HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* callback) = 0;
  virtual HRESULT GetBufferedVideoFrameCount(uint32_t* count) = 0;
  virtual HRESULT EnableAudioOutput(uint32_t sampleRate, uint32_t sampleType, uint32_t channelCount,
                                    uint32_t streamType) = 0;
  virtual HRESULT DisableAudioOutput() = 0;
  virtual HRESULT WriteAudioSamplesSync(void* buffer, uint32_t sampleFrameCount, uint32_t* written) = 0;
  virtual HRESULT BeginAudioPreroll() = 0;
  virtual HRESULT EndAudioPreroll() = 0;
  virtual HRESULT ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount, BMDTimeValue streamTime,
                                       BMDTimeScale timeScale, uint32_t* written) = 0;
  virtual HRESULT GetBufferedAudioSampleFrameCount(uint32_t* count) = 0;
  virtual HRESULT FlushBufferedAudioSamples() = 0;
  virtual HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* callback) = 0;
  virtual HRESULT StartScheduledPlayback(BMDTimeValue startTime, BMDTimeScale timeScale, double speed) = 0;
  virtual HRESULT StopScheduledPlayback(BMDTimeValue stopTime, BMDTimeValue* actualStopTime, BMDTimeScale timeScale) = 0;
  virtual HRESULT IsScheduledPlaybackRunning(bool* active) = 0;
  virtual HRESULT GetScheduledStreamTime(BMDTimeScale timeScale, BMDTimeValue* streamTime, double* speed) = 0;
  // Reference status: S_OK with locked set, E_NOTIMPL when the card has no reference input.
  virtual HRESULT GetReferenceStatus(bool* locked) = 0;
};

class IDeckLinkConfiguration : public IUnknown {
public:
  virtual HRESULT SetFlag(uint32_t id, bool value) = 0;
  virtual HRESULT GetFlag(uint32_t id, bool* value) = 0;
  virtual HRESULT SetInt(uint32_t id, int64_t value) = 0;
  virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
  virtual HRESULT WriteConfigurationToPreferences() = 0;
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
  virtual HRESULT GetFlag(uint32_t id, bool* value) = 0;
  virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
};

class IDeckLinkStatus : public IUnknown {
public:
  virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
};

class IDeckLinkAPIInformation : public IUnknown {
public:
  virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
};

class IDeckLink : public IUnknown {
public:
  virtual HRESULT GetModelName(char** name) = 0;
  virtual HRESULT GetDisplayName(char** name) = 0;
};

class IDeckLinkIterator : public IUnknown {
public:
  virtual HRESULT Next(IDeckLink** device) = 0;
};

// CoCreateInstance of the iterator class: CLSID_CDeckLinkIterator for
// IID_IDeckLinkIterator (anything else: E_NOINTERFACE).
HRESULT CoCreateInstance(REFIID clsid, void* outer, uint32_t context, REFIID iid, void** out);

// Test side of the simulated cards.
// Objects of this layer alive now (a leak shows as a count left over).
int SimLiveObjects();
// Frames the input of farm device deviceId has handed to its callback.
uint64_t SimDelivered(int deviceId);
// Waits until that count reaches count; false when timeoutMs passed first.
bool SimWaitDelivered(int deviceId, uint64_t count, int timeoutMs);

// What the output of farm device deviceId has sent, one frame a tick while
// scheduled playback runs: the picture (SimFrame::video, the card frame's
// bytes) and its RP188 time code as atc[0] {0, BCD, user bits}.
std::vector<boardsim::SimFrame> SimShown(int deviceId);
void SimClearShown(int deviceId);
// What the host set on each of those frames: its flags and its metadata
// ('eotf' and 'cspc', -1 where it set none).
struct SimFrameMetadata {
  uint32_t flags = 0;
  int64_t eotf = -1;
  int64_t colourSpace = -1;
};
std::vector<SimFrameMetadata> SimShownMetadata(int deviceId);
bool SimWaitShown(int deviceId, size_t count, int timeoutMs);
// Waits until the output's scheduled playback runs.
bool SimWaitPlaying(int deviceId, int timeoutMs);
// The next count frames due on the output complete with result: 0 shown,
// 1 shown late, 2 dropped (passed over, not shown), 3 flushed (taken off
// the card unshown while playback runs on). SimClearShown forgets them.
void SimCompleteNextAs(int deviceId, uint32_t result, int count);
// The farm ticks at which running playback had no frame to show (the
// card's under-runs), since SimClearShown.
std::vector<int64_t> SimUnderrunTicks(int deviceId);
// Ticks of running playback the output has finished, completions called
// back included; and a wait for that count.
uint64_t SimOutputTicks(int deviceId);
bool SimWaitOutputTicks(int deviceId, uint64_t count, int timeoutMs);

} // namespace decklink
