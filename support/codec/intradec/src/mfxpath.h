// Decoding through the Intel Media SDK (open flag 0x100): a session of its
// own with NV12 surfaces in system memory, delivered as planar Y, V, U.
// Taken only for layout "yv12"; without a usable session the software
// decoder runs.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "intradec.h"
#include "mediasdk.h"

namespace intradec {

struct MfxDecoder {
  mediasdk::Api* api = nullptr;
  mediasdk::Session session = nullptr;
  mediasdk::VideoParams params;
  mediasdk::Bitstream bitstream;
  std::vector<uint8_t> bitstreamBuffer;
  std::vector<std::vector<uint8_t>> buffers;   // one per surface
  std::vector<mediasdk::Surface> surfaces;
  // The caller's frame: luma, then V, then U planes.
  uint32_t width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
};

constexpr uint32_t kMfxBitstreamBytes = 4687500;
// A status the path does not know is retried this many times.
constexpr uint32_t kMfxRetries = 100;

// The binding the path uses (null: the system's dispatcher).
void useMfxApi(mediasdk::Api* api);

std::unique_ptr<MfxDecoder> openMfxDecoder(const IdecStreamInfo& info);
uint32_t decodeMfx(MfxDecoder* m, const uint8_t* data, uint32_t size, bool drain, uint8_t* frame);
uint32_t resetMfxDecoder(MfxDecoder* m);
void closeMfxDecoder(std::unique_ptr<MfxDecoder> m);
// NV12 surface rows into planar Y, V, U of the decoder's target size.
void convertSurfaceYv12(const MfxDecoder& m, const mediasdk::Surface& s, uint8_t* frame);

} // namespace intradec
