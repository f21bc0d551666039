// CMFy4m: YUV4MPEG2 files. Reads 8-bit planar 4:2:0, 4:2:2, 4:4:4, 4:1:1
// and mono and hands every frame out as packed 4:2:2 ('2vuy', bytes Cb Y Cr
// Y). Writes the colour space the video record asks for: a planar code
// ('I420' or 'YV12', 'I422' or 'YV16', 'I444') makes a file of that
// sampling, whose frames Write takes as 'I420', 'I422' or 'I444' planes
// (the host converts other forms); any other code makes 4:2:2 from packed
// 4:2:2 frames.
#pragma once

#include <atomic>
#include <vector>

#include "rawframe.h"
#include "y4mformat.h"

class CMFy4m : public CMFRawFrame {
public:
  explicit CMFy4m(uint32_t openArg);
  ~CMFy4m() override;

  uint32_t SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info) override;

protected:
  uint32_t ReadHeader() override;
  int64_t FrameOffset(uint32_t frame) override;
  uint32_t ReadVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  uint32_t WriteHeader() override;
  uint32_t FinishWrite() override;
  uint32_t WriteVideoData(uint32_t frame, DFRAME* rec, KV_OVERLAPPED* ov) override;
  void FreeBuffers() override;

private:
  y4m::Marker readMarker(int64_t offset, uint32_t* length);
  // Walks every marker from the first; the frame count it finds.
  uint32_t buildIndex();
  void markCut(uint32_t wholeFrames);
  void setLength(uint32_t frames);
  uint32_t toPacked(const uint8_t* planes, uint8_t* out);
  // 4:2:2 and 4:4:4 pictures at `at`, read and packed band by band.
  uint32_t readPackedBands(int64_t at, uint8_t* out);
  static void bandTask(void* context, int band, int participant);
  uint32_t writeFrameAt(uint32_t frame, const uint8_t* packed);

  y4m::Chroma m_chroma = y4m::Chroma::C420;
  y4m::Layout m_layout{};
  uint32_t m_markerLength = 6;        // bytes of every marker when m_index is empty
  bool m_indexed = false;             // offsets come from m_index, not from the marker length
  std::vector<int64_t> m_index;       // picture offset of every frame, when markers differ in length
  std::vector<uint8_t> m_frameBuf;    // marker and planes of one frame
  std::vector<uint8_t> m_chromaBuf;   // 4:2:2 chroma planes made from 4:1:1 or mono
  std::vector<std::vector<uint8_t>> m_bandBufs; // planes of one band, per pool participant
  // Writer.
  char m_interlace = 'p';
  bool m_planarInput = false;         // Write takes the file's planes as they are
  std::vector<bool> m_written;        // frames already in the file
};
