// libFuzzer target over the threaded decoder: a decoder of two to eight
// workers fed the data in pieces of the sizes the data itself gives, with
// seeks, resets and drains between them, so that workers parse,
// reconstruct and deliver while the caller's calls come and go. Every
// call must return with nothing of the decoder still writing into the
// caller's frame (ASan sees a write into a freed frame).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "intradec.h"

namespace {

// The bytes left after the control header, in pieces.
struct Feed {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Header: workers, piece size, open flags, actions; then the stream.
  if (size < 8 || size > (1u << 20)) return 0;
  const uint8_t workers = (uint8_t)(2 + data[0] % 7);
  const size_t piece = 1 + ((size_t)data[1] << 4 | (data[2] & 15)) % 8192;
  const uint32_t flags = data[3] & (IDEC_OPEN_SINGLE_FIELDS | IDEC_OPEN_DECODE_ORDER | IDEC_OPEN_WHOLE_ACCESS_UNITS |
                                    IDEC_OPEN_REPORT_INPUT_USED | IDEC_OPEN_COMPLETE_UNITS);
  const uint8_t actions = data[4];
  Feed f{data + 5, size - 5};

  IdecDecodeCall probe{};
  probe.data = f.data;
  probe.size = (uint32_t)f.size;
  IdecStreamInfo info;
  if (idecGetStreamInfo(&probe, &info) != 0 || info.width == 0) return 0;
  if (info.picWidthInMbsMinus1 > 15 || info.picHeightInMapUnitsMinus1 > 15) return 0;
  info.threadCount = workers;
  info.openFlags = flags;
  info.timeoutMs = 8000;
  IdecHandle dec = nullptr;
  if (idecOpenDecoder(&info, &dec) != 0) return 0;
  const size_t frameBytes = (size_t)info.width * info.height * 3 * 2 + 64;
  uint8_t meta[80];
  uint64_t tag = 0;
  int calls = 0;
  while (f.pos < f.size && calls < 4096) {
    IdecDecodeCall c{};
    c.decoder = dec;
    c.data = f.data + f.pos;
    c.size = (uint32_t)std::min(piece, f.size - f.pos);
    c.tag = ++tag;
    f.pos += c.size;
    for (int i = 0; i < 256 && calls < 4096; ++i, ++calls) {
      // A frame of its own for each call, freed as soon as the call
      // returns: a copy still running behind the call writes into freed
      // memory.
      std::unique_ptr<uint8_t[]> frame(new uint8_t[frameBytes]);
      IdecOutput o{frame.get(), meta, 0};
      const uint32_t st = idecDecodeStream(&c, &o);
      if (st & (IDEC_STATUS_INPUT_USED | IDEC_STATUS_LOCK_TIMEOUT)) break;
      if (st & IDEC_STATUS_ERROR) {
        // Go on after some errors, start again after others.
        if (actions & 1) idecResetDecoder(dec);
        break;
      }
      if (!(st & IDEC_STATUS_NOT_TAKEN)) c.size = 0;
    }
    if ((actions & 2) && (tag % 5) == 0) idecSeekStream(dec, (tag & 8) ? -2 : 1);
  }
  IdecDecodeCall drain{};
  drain.decoder = dec;
  drain.mode = IDEC_MODE_DRAIN;
  for (int i = 0; i < 4096; ++i) {
    std::unique_ptr<uint8_t[]> frame(new uint8_t[frameBytes]);
    IdecOutput o{frame.get(), meta, 0};
    if (idecDecodeStream(&drain, &o) & (IDEC_STATUS_END | IDEC_STATUS_LOCK_TIMEOUT)) break;
  }
  idecCloseDecoder(dec);
  return 0;
}
