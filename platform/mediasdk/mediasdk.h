// mediasdk: the calls of the Intel Media SDK's dispatcher that the suite's
// decoders make (session, parameter query, surface request, decoder start,
// asynchronous decoding and synchronisation), as an interface of our own so
// that the decoders can be driven by a stand-in. The records carry only the
// fields the decoders set or read.
#pragma once

#include <stdint.h>

namespace mediasdk {

// Status codes as the SDK numbers them: below 0 errors, above 0 warnings.
enum : int32_t {
  kOk = 0,
  kErrUnknown = -1,
  kErrUnsupported = -3,
  kErrMoreData = -10,
  kErrMoreSurface = -11,
  kErrIncompatibleParams = -14,
  kWrnDeviceBusy = 2,
};

// Four-character codes, first character in the lowest byte.
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
  return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}
constexpr uint32_t kCodecAvc = fourcc('A', 'V', 'C', ' ');
constexpr uint32_t kNv12 = fourcc('N', 'V', '1', '2');

// Frame request types.
enum : uint16_t { kMemorySystem = 0x0004, kFromDecode = 0x0200, kExternalFrame = 0x0100 };

struct FrameInfo {
  uint32_t fourcc = 0;
  uint16_t chromaFormat = 0;
  uint16_t width = 0, height = 0;   // coded size
};

struct VideoParams {
  uint32_t codec = 0;
  uint16_t profile = 0, level = 0;
  FrameInfo frame;
  bool decodedOrder = false;
  bool systemMemory = true;
};

struct FrameRequest {
  FrameInfo info;
  uint16_t minCount = 0, suggestedCount = 0;
  uint16_t type = 0;
};

struct Bitstream {
  uint8_t* data = nullptr;
  uint32_t offset = 0, length = 0, maxLength = 0;
};

struct Surface {
  FrameInfo info;
  uint32_t pitch = 0;
  uint8_t* y = nullptr;
  uint8_t* uv = nullptr;    // interleaved Cb, Cr
  uint16_t locked = 0;      // held by the SDK while not 0
};

using Session = void*;
using SyncPoint = void*;

class Api {
public:
  virtual ~Api() = default;
  // A session of the automatic implementation choice at API version 1.1.
  virtual int32_t init(Session* session) = 0;
  virtual int32_t close(Session session) = 0;
  virtual int32_t query(Session session, const VideoParams* in, VideoParams* out) = 0;
  virtual int32_t queryIOSurf(Session session, const VideoParams* params, FrameRequest* request) = 0;
  virtual int32_t decodeInit(Session session, const VideoParams* params) = 0;
  virtual int32_t decodeReset(Session session, const VideoParams* params) = 0;
  virtual int32_t decodeFrameAsync(Session session, Bitstream* bitstream, Surface* work, Surface** out,
                                   SyncPoint* sync) = 0;
  virtual int32_t syncOperation(Session session, SyncPoint sync, uint32_t waitMs) = 0;
};

// The system's dispatcher. This build carries no binding to the vendor's
// kit: its session answers kErrUnsupported, so callers take their software
// path.
Api* systemApi();

} // namespace mediasdk
