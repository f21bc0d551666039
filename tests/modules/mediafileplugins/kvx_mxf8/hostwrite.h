// Frames handed to a writer plug-in through the host, as a recorder hands
// them: a picture, or samples of adjacent channels in 32-bit containers.
#pragma once

#include <string.h>

#include <string>

#include "clipcore.h"

namespace mxf8test {

// A frame record over `bytes` (which must outlive it).
inline DFRAME frameRecord(const std::string& bytes)
{
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  rec.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
  rec.capacity = rec.length = uint32_t(bytes.size());
  return rec;
}

inline uint32_t writePicture(MFHANDLE* h, const std::string& bytes)
{
  DFRAME rec = frameRecord(bytes);
  return mfWriteFrame(h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr);
}

inline uint32_t writeSound(MFHANDLE* h, uint32_t at, uint32_t samples, uint32_t mask, const std::string& bytes)
{
  DFRAME rec = frameRecord(bytes);
  return mfWriteFrame(h, at, samples, mask, MF_READ_AUDIO, &rec, nullptr);
}

} // namespace mxf8test
