// libFuzzer target over the stream layer: NAL extraction, sequence and
// picture parameter sets, SEI messages and slice headers of Annex B data,
// and the two stream-information calls.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "intradec.h"
#include "nal.h"
#include "paramsets.h"
#include "sei.h"
#include "slicehdr.h"

using namespace intradec;

namespace {

struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 20)) return 0;
  static std::unique_ptr<uint32_t, FreeDeleter> payload(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)));
  static std::unique_ptr<SliceHeader> h(new SliceHeader);
  static std::unique_ptr<SeiMessages> sei(new SeiMessages);

  IdecDecodeCall call{};
  call.data = data;
  call.size = (uint32_t)size;
  IdecStreamInfo info;
  idecGetStreamInfo(&call, &info);
  uint8_t a, b, c, d;
  idecDecGetVideoSignalType(&call, &a, &b, &c, &d);

  SpsRecord* sps = newSpsStore();
  PpsRecord* pps = newPpsStore();
  NalExtractor x;
  x.input = data;
  x.bytesLeft = (uint32_t)size;
  x.completeAtEnd = true;
  NalUnit nal;
  nal.payload = payload.get();
  uint32_t stamp = 0;
  SpsRecord* last = nullptr;
  int units = 0;
  while (units++ < 4096 && extractNalUnit(&x, &nal) == kExtractUnit) {
    if (nal.tooLarge) continue;
    switch (nal.nalUnitType) {
    case 7:
      parseSps(nal, stamp, sps, &last);
      break;
    case 8: {
      PpsRecord* bound = nullptr;
      parsePps(nal, stamp, sps, pps, &bound);
      break;
    }
    case 6:
      memset(sei.get(), 0, sizeof *sei);
      parseSei(nal, last, sei.get());
      break;
    case 1:
    case 5: {
      BitReader r;
      PpsRecord* used = nullptr;
      parseSliceHeader(nal, stamp, pps, h.get(), &r, &used);
      ++stamp;
      break;
    }
    default:
      break;
    }
  }
  freeParameterSets(sps, pps);
  return 0;
}
