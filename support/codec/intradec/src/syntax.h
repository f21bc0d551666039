// Result codes of the parsers, and the optional trace of every syntax
// element they read (name, indices, value), which the header dump prints.
#pragma once

#include <stdint.h>

#include "bitreader.h"

namespace intradec {

// Parser results: 0 success; 3..5 steer a job; above 10 stop decoding.
enum ParseResult : uint32_t {
  kParseOk = 0,
  kParseTruncated = 11,
  kParseNoMemory = 12,
  kParseUnsupported = 13,
  kParseNoSps = 14,
  kParseNoPps = 15,
  kParseNoBuffer = 18,
  kParseSeiShape = 20,
  kParseSeiType = 22,
  kParseBadValue = 24,   // a value outside the standard's range
  kParseTooLarge = 25,   // a NAL unit larger than the payload buffer
  kParseLostPicture = 26, // a picture whose parameter sets never came
};

struct SyntaxTrace {
  // idx0/idx1 are -1 when the element has no index.
  void (*element)(void* ctx, const char* name, int idx0, int idx1, int64_t value) = nullptr;
  // A new section ("Sequence Parameter Set", "Buffering Period", ...).
  void (*section)(void* ctx, const char* title) = nullptr;
  void* ctx = nullptr;
};

// The readers every parser uses: read, then tell the trace.
struct SyntaxReader {
  BitReader br;
  const SyntaxTrace* trace = nullptr;

  void note(const char* name, int64_t v, int i = -1, int j = -1)
  {
    if (trace && trace->element) trace->element(trace->ctx, name, i, j, v);
  }
  void section(const char* title)
  {
    if (trace && trace->section) trace->section(trace->ctx, title);
  }
  uint32_t u(uint32_t n, const char* name, int i = -1, int j = -1)
  {
    const uint32_t v = readBits(&br, n);
    note(name, v, i, j);
    return v;
  }
  uint32_t flag(const char* name, int i = -1, int j = -1) { return u(1, name, i, j); }
  uint32_t ue(const char* name, int i = -1, int j = -1)
  {
    const uint32_t v = readUe(&br);
    note(name, v, i, j);
    return v;
  }
  int32_t se(const char* name, int i = -1, int j = -1)
  {
    const int32_t v = readSe(&br);
    note(name, v, i, j);
    return v;
  }
  int32_t i(uint32_t n, const char* name)
  {
    uint32_t v = readBits(&br, n);
    if (n > 0 && n < 32 && (v >> (n - 1)) & 1u) v |= ~kBitMask[n];
    note(name, (int32_t)v);
    return (int32_t)v;
  }
};

} // namespace intradec
