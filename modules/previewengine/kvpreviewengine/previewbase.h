// The abstract player behind the KVPreview_* interface: CPreviewEngine holds
// what every player has (the source name, window, open flags, in and out
// points, a text buffer for metadata answers) and the default answers of
// every operation; CPECorvane (pecorvane.h) is the one implementation.
#pragma once

#include <stdint.h>

#include <atomic>

#include "mediacmd.h"

struct DFRAME;

class CPreviewEngine {
public:
  CPreviewEngine() = default;
  CPreviewEngine(const CPreviewEngine&) = delete;
  CPreviewEngine& operator=(const CPreviewEngine&) = delete;
  virtual ~CPreviewEngine();

  virtual void ClearWindow() {}
  virtual int32_t Open(void* window, const char* name, uint32_t openFlags, int32_t readMode);
  virtual int32_t Reset() { return 0; }
  virtual int32_t StopAndClose();
  virtual int32_t IsFileSource() { return 1; }
  virtual int32_t PlayModeSupported(uint32_t mode);
  virtual int32_t PlayMode() { return 1; }
  virtual int32_t SetPlayMode(uint32_t mode) { return mode == 1 ? 0 : -1; }
  virtual int32_t SetReadMode(int32_t mode) { return mode == -1 ? 0 : -1; }
  virtual int32_t Refresh() { return Seek(CurPosition()); }
  virtual int32_t Play() { return -1; }
  virtual int32_t PlayAtSpeed(double) { return -1; }
  virtual int32_t PlayFromTo(int32_t, int32_t, uint32_t, double) { return -1; }
  virtual int32_t FastForward() { return -1; }
  virtual int32_t FastRewind() { return -1; }
  virtual int32_t Pause() { return -1; }
  virtual int32_t Seek(int32_t) { return -1; }
  virtual int32_t SeekRelative(int32_t offset);
  virtual int32_t SetTrack(int32_t) { return -1; }
  virtual int32_t Stop() { return -1; }
  virtual int32_t Eject() { return -1; }
  int32_t SetIn(int32_t frame);
  int32_t SetOut(int32_t frame);
  virtual int32_t OutputSetMode(MEDIACMD*) { return -1; }
  virtual int32_t SetMode(MEDIACMD*) { return -1; }
  virtual int32_t CurState() { return -1; }
  virtual double CurSpeed();
  virtual int32_t CurPosition() { return 0; }
  virtual int32_t CurTrack() { return 1; }
  virtual int32_t ClipAt(MEDIACMD*, int32_t) { return 0; }
  virtual int32_t CurTcType(int32_t) { return 68; }
  virtual int32_t Duration() { return m_length; }
  virtual int32_t LastFrame();
  virtual int32_t CurTcText(char* text);
  virtual int32_t CurTC(int32_t) { return 0; }
  virtual int32_t CurUB(int32_t) { return 0; }
  virtual int32_t CurDATA(int32_t) { return 0; }
  virtual int32_t GetCurExtendedData(void*, int32_t* size);
  virtual int32_t SaveCurFrame(const char*, int32_t) { return -1; }
  virtual int32_t Update() { return -1; }
  virtual int32_t ReadFrame(int32_t, DFRAME**) { return -1; }
  virtual int32_t VideoTBCSetup() { return -1; }
  virtual int32_t SetVideoTBCSetup(int32_t) { return -1; }
  virtual int32_t VideoTBCVideo() { return -1; }
  virtual int32_t SetVideoTBCVideo(int32_t) { return -1; }
  virtual int32_t VideoTBCHue() { return -1; }
  virtual int32_t SetVideoTBCHue(int32_t) { return -1; }
  virtual int32_t VideoTBCChroma() { return -1; }
  virtual int32_t SetVideoTBCChroma(int32_t) { return -1; }
  virtual double VideoTBCGamma() { return 1.0; }
  virtual int32_t SetVideoTBCGamma(double) { return -1; }
  virtual int32_t SetVideoLUT(int32_t*) { return -1; }
  virtual int32_t AudioOutputLevel() { return -1; }
  virtual int32_t SetAudioOutputLevel(int32_t) { return -1; }
  virtual int32_t AudioBassLevel() { return -1; }
  virtual int32_t SetAudioBassLevel(int32_t) { return -1; }
  virtual int32_t AudioTrebleLevel() { return -1; }
  virtual int32_t SetAudioTrebleLevel(int32_t) { return -1; }
  virtual int32_t Tracks() { return 1; }
  virtual const char* SourceFileName() { return m_sourceName; }
  virtual int32_t SourceHeight() { return 120; }
  virtual int32_t SourceWidth() { return 180; }
  virtual int32_t SourceAspectRatio() { return -1; }
  virtual int32_t SourceBitDepth() { return 32; }
  virtual int32_t SourceRate() { return 30000; }
  virtual int32_t SourceScale() { return 1001; }
  virtual int32_t SourceFourCC();
  int32_t SourceBitRate();
  virtual int32_t SourceVideoBitRate() { return -1; }
  virtual int32_t SourceAudioBitRate();
  virtual int32_t SourceFrameSize() { return -1; }
  virtual int32_t SourceVideoChannels() { return 1; }
  virtual int32_t SourceVideoFrameType() { return 0; }
  virtual int32_t SourceAudioFourCC() { return 0; }
  virtual int32_t SourceAudioChannels(int32_t* out);
  virtual int32_t SourceAudioFrequency() { return 44100; }
  virtual int32_t SourceAudioBitsPerSample() { return 16; }
  virtual const char* MetaDataName(int32_t id);
  virtual int32_t IsBasicMetaData(int32_t id) { return id < 84; }
  virtual int32_t IsExtendedMetaData(int32_t id) { return id >= 4097 && id <= 65589; }
  virtual const char* SourceMetaDataSTR(int32_t id);
  virtual int32_t SourceMetaDataDWORD(int32_t) { return -1; }
  virtual int32_t SetTargetAspectRatio(int32_t) { return -1; }
  int32_t IsDisplayOutput() { return m_hardwareOutput ? 0 : 1; }
  virtual int32_t ModeItem(int32_t, int32_t) { return -1; }
  virtual int32_t OpenFlags() { return -1; }
  virtual void SetOpenFlags(uint32_t) {}
  virtual int32_t SetPictureOffset(int32_t, int32_t) { return -1; }
  virtual int32_t TargetRect(int32_t, int32_t, int32_t, int32_t);
  virtual int32_t TargetTop() { return -1; }
  virtual int32_t TargetLeft() { return -1; }
  virtual int32_t TargetWidth() { return -1; }
  virtual int32_t TargetHeight() { return -1; }
  virtual int32_t EngineKind() = 0;
  virtual void SetNoSilence(int32_t) {}
  virtual void SetWindowName(const char*) {}

protected:
  // The base part of StopAndClose and Open, which the engine calls
  // directly without stopping its threads.
  int32_t BaseStopAndClose();
  int32_t BaseOpen(void* window, const char* name, uint32_t openFlags);

  char* m_sourceName = nullptr;
  void* m_window = nullptr;
  uint32_t m_openFlags = 0;
  std::atomic<uint32_t> m_playMode{0xFFFFFFFFu};
  int32_t m_readMode = -1;
  std::atomic<int32_t> m_hardwareOutput{0};
  std::atomic<int32_t> m_length{1};
  int64_t m_fileSize = 0;
  std::atomic<uint8_t> m_ready{0};
  uint8_t m_clearPending = 1;
  // Set from the caller's thread, read from any.
  std::atomic<int32_t> m_inPoint{0};
  std::atomic<int32_t> m_outPoint{-1};
  char m_textBuffer[1024] = {};
};
