// Every NAL unit of an Annex B stream, payload as the decoder's parsers take it.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <vector>

#include "nal.h"

namespace idectest {

inline void forEachNalUnit(const std::vector<uint8_t>& stream, const std::function<void(const intradec::NalUnit&)>& fn)
{
  using namespace intradec;
  std::unique_ptr<uint32_t, void (*)(void*)> payload(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)), free);
  NalExtractor x;
  x.input = stream.data();
  x.bytesLeft = (uint32_t)stream.size();
  x.completeAtEnd = true;
  NalUnit nal;
  nal.payload = payload.get();
  while (extractNalUnit(&x, &nal, nullptr, nullptr) == kExtractUnit) fn(nal);
}

} // namespace idectest
