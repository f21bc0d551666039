#include "umc_uyvy_pack.h"

#include "codecinfo.h"
#include "ffcore.h"

namespace UMC {

struct UyvyPacker::Impl {
  codecinfo::PictureConverter conv;
};

UyvyPacker::UyvyPacker() : m(std::make_unique<Impl>()) {}
UyvyPacker::~UyvyPacker() = default;

bool UyvyPacker::Pack(const AVFrame* frame, uint8_t* dst, int pitch) {
  const AVPixelFormat f = AVPixelFormat(frame->format);
  if (f != AV_PIX_FMT_YUV420P && f != AV_PIX_FMT_YUV422P) return false;
  if (pitch < 0 || uint32_t(pitch) != codecinfo::PitchOf(KVCODEC_CS_2VUY, frame->width)) return false;
  return m->conv.ToPacked(frame, KVCODEC_CS_2VUY, dst);
}

}  // namespace UMC
