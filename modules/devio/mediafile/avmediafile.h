// CAVMediafile: one media file shown as a live input. The file is read
// through clipcore as 8-bit 4:2:2 and 16-bit PCM; GetRecFrame hands out the
// current frame, and the worker steps the current frame through the file
// (looping at its end) while it feeds the monitors, scope and meters.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "capturecommon.h"
#include "clipcore.h"

#define MEDIAFILE_NAME_BYTES 4096u

class CAVMediafile : public CCaptureBoard {
public:
  explicit CAVMediafile(uint32_t openFlags);
  ~CAVMediafile() override;

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override;
  int32_t Open(uint32_t channelMask, uint32_t value, uint32_t flags, void* name) override;
  int32_t Close() override;
  uint32_t OpenVideo(uint32_t mask) override;
  // With *out null a frame is allocated for the caller (free it with
  // avPutRecFrame); otherwise the caller's record receives the frame.
  int32_t GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask) override;

  // The worker's pass over the current frame: monitors, meters, then the
  // next frame.
  void FeedMonitors();
  // The next frame, back to 0 after the last (a file of no frames stays).
  void AdvanceFrame();
  bool FileOpen();
  uint32_t CurrentFrame() const { return m_currentFrame; }

  char m_fileName[MEDIAFILE_NAME_BYTES] = {};
  uint32_t m_syncTime = 0;
  static constexpr uint32_t kOfferedFormats = 0x3453u;

protected:
  const char* BoardName() const override { return "AV MediaFile"; }
  uint32_t OfferedSignalFormats() const override { return kOfferedFormats; }
  void WorkerLoop() override;

private:
  void OpenFile(const char* name);
  // Bytes a caller-less read allocates.
  uint32_t FrameBytes(bool video);
  void CloseAll();
  // Serialises the caller's and the worker's reads of the file handle and
  // the worker's opens.
  std::mutex m_fileLock;
  MFHANDLE m_file = nullptr;
  std::atomic<uint32_t> m_currentFrame{0};
};
