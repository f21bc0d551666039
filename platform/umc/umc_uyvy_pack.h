// The decoded picture into the caller's UYVY rows through the codec
// layer's picture converter (libswscale's bytes, without its plain C
// 4:2:0 chroma pass). Internal to the kit layer.
#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;

namespace UMC {

class UyvyPacker {
public:
  UyvyPacker();
  ~UyvyPacker();
  UyvyPacker(const UyvyPacker&) = delete;
  UyvyPacker& operator=(const UyvyPacker&) = delete;
  // False when the picture is not one it packs (then the scaler does):
  // 8-bit planar 4:2:0 or 4:2:2 at its own width, rows pitch bytes apart
  // as UYVY packs them.
  bool Pack(const AVFrame* frame, uint8_t* dst, int pitch);

private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace UMC
