// The frame the XDCAM writers share: the accept rule, the MXF
// dictionaries (ours, beside the plug-in; the built-in names when they are
// missing), mxflib's messages sent to the log, the "ShowFilePlugin"
// setting and the file-reference read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mediafile.h"

namespace xdcam {

// Accepts an empty name, and a name only for creation.
uint32_t CheckFile(const char* path, uint32_t flags);

// The folder of the module holding `symbol` ("" when not known).
std::string ModuleFolder(const void* symbol);

// Finds "types.xml" beside the plug-in (else in the folder the setting
// "Brantor" / "InstallDirectory" names, else the current folder) and
// loads it with the dictionary file; a missing file is warned about
// through `warnFormat` ("WARNING(kvx_Mxf2): %s\n") and leaves the built-in
// names. Answers the number of warnings given.
int LoadDictionaries(const std::string& moduleFolder, const char* warnFormat);

// mxflib's warnings and errors go to the log under the plug-in's tag;
// debug messages are dropped.
void SendLibraryMessagesToLog(const char* tag);

// "ShowFilePlugin" under "Brantor\\Advanced" (1 stored when absent).
bool ShowFilePlugin();

// The file-reference read every MXF writer answers (no frames are read).
uint32_t ReferenceRead(uint32_t type, DFRAME* rec, const char* fileName);

// 48 kHz samples of frame n at a rounded rate: 24 (23.976: 2002), 25
// (1920), 30 (29.97: 1602, 1601, 1602, 1601, 1602), 50 (960), 60 (59.94:
// 801, 801, 801, 801, 800).
inline uint32_t SamplesForFrame(uint64_t n, uint32_t fps)
{
  switch (fps) {
  case 24: return 2002;
  case 25: return 1920;
  case 50: return 960;
  case 60: return n % 5 == 4 ? 800 : 801;
  default: return (n % 5) % 2 ? 1601 : 1602;
  }
}

// Samples of `width` bytes (a channel's, or a pair's) waiting for their
// content package, in one buffer made once: at most `capacity` samples.
class SampleFifo {
public:
  void reserve(size_t capacity, uint32_t width)
  {
    m_width = width;
    m_capacity = capacity;
    if (m_bytes.size() < 2 * capacity * width) m_bytes.resize(2 * capacity * width);
  }
  size_t held() const { return (m_end - m_start) / m_width; }
  bool fits(size_t samples) const { return held() + samples <= m_capacity; }
  // Room for `samples` more at the end (the caller fills it); null when
  // they do not fit.
  uint8_t* append(size_t samples);
  // The first `samples` (or as many as are held: the rest is silence)
  // into dst; they leave the buffer. Answers the samples that were held.
  size_t take(uint8_t* dst, size_t samples);
  // Where the held samples start, and dropping n of them.
  const uint8_t* front() const { return m_bytes.data() + m_start; }
  void drop(size_t samples);
  void clear() { m_start = m_end = 0; }

private:
  std::vector<uint8_t> m_bytes;
  size_t m_start = 0, m_end = 0, m_capacity = 0;
  uint32_t m_width = 2;
};

// Pictures waiting for their sound, oldest first; buffers are reused.
class PictureQueue {
public:
  size_t size() const { return m_waiting.size(); }
  bool empty() const { return m_waiting.empty(); }
  void push(const uint8_t* data, size_t size, uint32_t flags);
  const std::vector<uint8_t>& front() const { return m_waiting.front().bytes; }
  const std::vector<uint8_t>& at(size_t k) const { return m_waiting[k].bytes; }
  uint32_t frontFlags() const { return m_waiting.front().flags; }
  void pop();
  void clear();

private:
  struct Picture {
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
  };
  std::deque<Picture> m_waiting;
  std::vector<Picture> m_spare;
};

} // namespace xdcam
