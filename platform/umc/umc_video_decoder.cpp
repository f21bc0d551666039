#include "umc_video_decoder.h"

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "umc_codec_session.h"

namespace UMC {

struct VideoDecoder::Impl {
  CodecSession codec;
  AVFrame*& frame = codec.frame;
  SwsContext* sws = nullptr;
  int swsW = 0, swsH = 0, swsFmt = -1;
  VideoTimecode tc;

  ~Impl() { sws_freeContext(sws); }

  // Packs the decoded picture into the caller's UYVY rows.
  bool pack(uint8_t* dst, int pitch) {
    const int w = frame->width, h = frame->height;
    if (!sws || swsW != w || swsH != h || swsFmt != frame->format) {
      sws_freeContext(sws);
      // Bicubic chroma, as ffmpeg's own conversion: pictures equal its decode.
      sws = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr,
                           nullptr);
      swsW = w;
      swsH = h;
      swsFmt = frame->format;
    }
    if (!sws) return false;
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int pitches[4] = {pitch, 0, 0, 0};
    return sws_scale(sws, frame->data, frame->linesize, 0, h, planes, pitches) == h;
  }

  void takeTimecode() {
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_GOP_TIMECODE);
    if (!sd || sd->size < sizeof(int64_t)) return;
    int64_t gop = 0;
    memcpy(&gop, sd->data, sizeof gop);
    // The 25-bit time_code field of the group-of-pictures header.
    const uint32_t v = uint32_t(gop);
    tc.drop = (v >> 24) & 1;
    tc.hours = (v >> 19) & 0x1F;
    tc.minutes = (v >> 13) & 0x3F;
    tc.seconds = (v >> 6) & 0x3F;
    tc.frames = v & 0x3F;
    tc.valid = true;
  }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::Close() { m.reset(); }

Status VideoDecoder::Init(const SplitterTrack& track, int threads) {
  Close();
  if (!track.IsVideo()) return UMC_ERR_FAILED;
  auto impl = std::make_unique<Impl>();
  const Status s = impl->codec.open(track, threads);
  if (s == UMC_OK) m = std::move(impl);
  return s;
}

void VideoDecoder::Reset() {
  if (m) m->codec.flush();
}

Status VideoDecoder::GetFrame(const MediaData* in, uint8_t* uyvy, int pitch, double* time) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!uyvy) return UMC_ERR_NULL_PTR;
  // Times in microseconds, to come back with the picture.
  Status s = m->codec.send(in, in && in->start >= 0 ? int64_t(in->start * 1e6 + 0.5) : AV_NOPTS_VALUE);
  if (s == UMC_OK) s = m->codec.receive();
  if (s != UMC_OK) return s;
  m->takeTimecode();
  const int64_t t = m->frame->best_effort_timestamp;
  if (time) *time = t != AV_NOPTS_VALUE ? double(t) / 1e6 : -1;
  const bool ok = pitch >= m->frame->width * 2 && m->pack(uyvy, pitch);
  av_frame_unref(m->frame);
  return ok ? UMC_OK : UMC_ERR_FAILED;
}

VideoTimecode VideoDecoder::LastTimecode() const { return m ? m->tc : VideoTimecode{}; }
int VideoDecoder::Width() const { return m ? m->codec.ctx->width : 0; }
int VideoDecoder::Height() const { return m ? m->codec.ctx->height : 0; }

}  // namespace UMC
