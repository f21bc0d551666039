// The codec tests' files and frames: a file's bytes, and frames of the
// frame pool freed by their owner.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filebytes.h"
#include "framemem.h"

namespace codectest {

// Empty when the file cannot be read.
inline std::vector<uint8_t> readAll(const std::string& path)
{
  return lumrixtest::fileBytes<std::vector<uint8_t>>(path);
}

struct FrameDeleter {
  void operator()(DFRAME* f) const { DFrameMem(DFM_FREE, 0, 0, &f); }
};
using Frame = std::unique_ptr<DFRAME, FrameDeleter>;

inline Frame alloc(size_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, (uint32_t)bytes, DFRAME_EXT_RECORD_SIZE, &f) != 0) return nullptr;
  return Frame(f);
}

} // namespace codectest
