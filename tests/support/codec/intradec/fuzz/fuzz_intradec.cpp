// libFuzzer target over the stream layer: NAL extraction, sequence and
// picture parameter sets, SEI messages and slice headers of Annex B data,
// the two stream-information calls, and a decoder of one worker fed the
// whole data (pictures, order counts, marking, reference lists, CAVLC
// intra slice data and deblocking, output).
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

// A decoder over the data when its first SPS gives a small picture.
void decodeAll(const uint8_t* data, size_t size, const IdecStreamInfo& probed)
{
  IdecStreamInfo info = probed;
  if (info.width == 0 || info.picWidthInMbsMinus1 > 15 || info.picHeightInMapUnitsMinus1 > 15) return;
  info.threadCount = 1;
  info.openFlags = data[size - 1] & (IDEC_OPEN_SINGLE_FIELDS | IDEC_OPEN_DECODE_ORDER | IDEC_OPEN_WHOLE_ACCESS_UNITS);
  IdecHandle dec = nullptr;
  if (idecOpenDecoder(&info, &dec) != 0) return;
  const size_t w = info.width, ht = info.height;
  std::unique_ptr<uint8_t[]> frame(new uint8_t[(w * ht * 3) * 2 + 64]);
  uint8_t meta[80];
  IdecDecodeCall c{};
  c.decoder = dec;
  c.data = data;
  c.size = (uint32_t)size;
  c.tag = 1;
  for (int i = 0; i < 4096; ++i) {
    IdecOutput o{frame.get(), meta, 0};
    const uint32_t st = idecDecodeStream(&c, &o);
    if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_LOCK_TIMEOUT)) break;
    if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
  }
  IdecDecodeCall drain{};
  drain.decoder = dec;
  drain.mode = IDEC_MODE_DRAIN;
  for (int i = 0; i < 4096; ++i) {
    IdecOutput o{frame.get(), meta, 0};
    if (idecDecodeStream(&drain, &o) & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT)) break;
  }
  idecCloseDecoder(dec);
}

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
  if (size > 0 && idecGetStreamInfo(&call, &info) == 0) decodeAll(data, size, info);
  return 0;
}
