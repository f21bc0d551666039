// The base the two XDCAM writers share: creating the file (a new one
// only), the reference read, the video path's checks and the queue of
// pictures waiting for their sound, the audio path's checks, the first
// frame's timecode, and the end of Close. Each writer gives its header,
// its packages and its partitions.
#pragma once

#include <cstdint>
#include <string>

#include "mediafile.h"
#include "mxflib.h"
#include "xdcamframe.h"

namespace xdcam {

struct WriterText {
  const char* tag;         // "kvx_Mxf2": the log's
  const char* typeName;    // "MXF XDCam IMX"
  uint32_t fileType;       // 110
  const char* openLine;    // "\nkvx_mxf2(%s)  "
};

class WriterBase : public CAMediaFile {
public:
  WriterBase(uint32_t openArg, const WriterText& text);

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;
  uint32_t Length() override { return m_vidInfo.length; }
  uint32_t Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                 KV_OVERLAPPED* ov) override;

  static constexpr uint32_t kFail = 0xFFFFFFFFu;
  static constexpr uint32_t kNoStream = 0xE8022007u;
  static constexpr uint32_t kWriteFailure = 0xE802300Eu;
  static constexpr uint32_t kUnsupported = 0xE8024001u;
  static constexpr size_t kWaiting = 16;     // pictures that may wait for their sound
  static constexpr size_t kHeldFrames = 20;  // frames of sound a channel may hold

protected:
  uint32_t fail(const char* what, const std::string& why, uint32_t code);
  // The write error as text.
  std::string writeError() const;
  // Holder 0 for the video record (the message and result of a failure).
  uint32_t videoHolder();
  // Audio holder of pair k with the record (kind and channel count set).
  bool audioHolder(uint32_t k, const XJQAUDIO& aud, uint32_t* result);
  // The first frame's timecode: its LTC, else its VITC, else the file's
  // start timecode; -1 when none.
  int64_t firstTimecode(const DFRAME& rec) const;
  // Closing's end: the file closed, the holders freed, the queue and the
  // sound dropped; `result` when it is an error, else the close's.
  uint32_t finishClose(uint32_t result);
  // Writes every package whose picture and sound are here (at close the
  // missing sound is silence).
  bool flushPackages(bool closing);

  // Each writer's part.
  virtual uint32_t maxPictureBytes() const = 0;
  virtual bool writeHeader(const DFRAME& rec) = 0;
  // The next package's sound is all here: every buffer in use holds the
  // samples of its frame.
  bool soundReady() const;
  // The next package may be written with the pictures waiting now.
  virtual bool picturesReady() { return true; }
  // Writes the package of the oldest waiting picture (a channel short of
  // samples is silence there).
  virtual bool writePackage() = 0;
  virtual uint64_t packagesWritten() const = 0;
  // Samples of a write of n adjacent channels from `first` (already
  // checked), 16-bit interleaved.
  virtual uint32_t takeSound(uint32_t first, uint32_t n, uint32_t count, const uint8_t* data) = 0;
  void dropSound();
  // An empty frame flagged as a B picture stands for a frame to skip: the
  // sound that follows is counted, not written (until the next picture).
  virtual bool skipsFlaggedFrames() const { return false; }
  virtual uint32_t soundBufferBytes() const = 0;

  WriterText m_text;
  std::string m_warn;      // "WARNING(<tag>): %s\n"
  mxflib::MXFFilePtr m_mxfFile;
  std::string m_path;
  bool m_headerWritten = false, m_closed = false, m_described = false, m_writeFailed = false;
  PictureQueue m_waiting;
  bool m_skipAudio = false;
  uint32_t m_timecodeFps = 0;
  // Sound waiting for its packages: one buffer a pair (D-10) or a channel
  // (XDCAM HD); bit k of m_soundInUse: buffer k has an audio stream.
  SampleFifo m_sound[4];
  uint32_t m_soundInUse = 0;

private:
  uint32_t writeVideo(DFRAME* rec);
  uint32_t writeAudio(uint32_t count, uint32_t channelMask, DFRAME* rec);
};

} // namespace xdcam
