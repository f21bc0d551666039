// CMFMXF: the MXF reader plug-in object. The parse fills its MxfParseState
// part; Open copies what it found into the host's records and Read serves
// video frames by edit unit through the index.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "mediafile.h"
#include "mxfparse.h"

class CMFMXF : public CAMediaFile, public MxfParseState {
public:
  explicit CMFMXF(uint32_t fileType);
  ~CMFMXF() override;

  uint32_t Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                uint32_t flagsAndAttributes, uint32_t fileType) override;
  uint32_t Close() override;
  uint32_t Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                KV_OVERLAPPED* ov) override;

  // The video frame reader of the essence kind: bytes written to dst (at
  // most `capacity`), 0 when nothing was read, -1 when the buffer is too
  // small.
  int32_t ReadVideoFrame(uint8_t* dst, uint32_t capacity, uint32_t frame, uint32_t* flags);
  // The frame location answer: file position and byte count of frame n's
  // picture data into the record; 0, or -1 when the frame is not found.
  int32_t LocateVideoFrame(DFRAME* rec, uint32_t frame);

private:
  // File position of the picture value of edit unit `frame` and its size.
  // Frame-type bits of the index entry of `frame` merged into `word`.
  uint32_t FrameTypeBits(uint32_t frame, uint32_t word) const;
  bool PictureSpan(uint32_t frame, int64_t* value, uint32_t* size);
  // The KLV at `at`: its value position and a usable length.
  bool ConstantPackageElement(int64_t at, int64_t* value, uint32_t* size);
  void ProbeFirstFrame();
  // The record's two timecodes for `frame` when the file has timecode.
  void SetTimecodes(DFRAME* rec, uint32_t frame);
  void ChooseFlavour();
  void FillSystemRecord();
  uint32_t Fail(uint32_t code, const char* text);

  // The object's lock, held by Read (the base keeps its own for forbid and
  // permit).
  std::recursive_mutex m_lock;
  uint32_t m_tcMultiplier[2] = {1, 1};  // frames of the timecode per start-timecode unit
  bool m_standardDefinition = false;     // fewer than 609 lines
  uint32_t m_lastRequestedFrame = 0;    // start of the current run of sequential reads
  uint32_t m_videoFrames = 0;            // frames the reader serves
  int64_t m_mxfFileSize = 0;             // bytes of the file without its run-in
  std::vector<uint8_t> m_probeBuffer;    // first frame while probing
};
