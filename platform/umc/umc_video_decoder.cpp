#include "umc_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/timecode.h>
#include <libswscale/swscale.h>
}

namespace UMC {

struct VideoDecoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  SwsContext* sws = nullptr;
  int swsW = 0, swsH = 0, swsFmt = -1;
  VideoTimecode tc;
  bool draining = false;

  ~Impl() {
    sws_freeContext(sws);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }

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
  const AVCodec* codec = avcodec_find_decoder(AVCodecID(track.codecId));
  if (!codec || !track.IsVideo()) return UMC_ERR_FAILED;
  auto impl = std::make_unique<Impl>();
  impl->ctx = avcodec_alloc_context3(codec);
  impl->frame = av_frame_alloc();
  impl->pkt = av_packet_alloc();
  if (!impl->ctx || !impl->frame || !impl->pkt) return UMC_ERR_FAILED;
  impl->ctx->thread_count = threads;
  impl->ctx->width = track.width;
  impl->ctx->height = track.height;
  if (avcodec_open2(impl->ctx, codec, nullptr) < 0) return UMC_ERR_FAILED;
  m = std::move(impl);
  return UMC_OK;
}

void VideoDecoder::Reset() {
  if (!m) return;
  avcodec_flush_buffers(m->ctx);
  m->draining = false;
}

Status VideoDecoder::GetFrame(const MediaData* in, uint8_t* uyvy, int pitch, double* time) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!uyvy) return UMC_ERR_NULL_PTR;
  if (in && !in->buffer.empty()) {
    m->pkt->data = const_cast<uint8_t*>(in->buffer.data());
    m->pkt->size = int(in->buffer.size());
    // Times in microseconds, to come back with the picture.
    m->pkt->pts = in->start >= 0 ? int64_t(in->start * 1e6 + 0.5) : AV_NOPTS_VALUE;
    const int rc = avcodec_send_packet(m->ctx, m->pkt);
    m->pkt->data = nullptr;
    m->pkt->size = 0;
    // A damaged sample is passed over; the decoder resynchronises.
    if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return UMC_ERR_FAILED;
  } else if (!in && !m->draining) {
    avcodec_send_packet(m->ctx, nullptr);
    m->draining = true;
  }
  const int rc = avcodec_receive_frame(m->ctx, m->frame);
  if (rc == AVERROR(EAGAIN)) return UMC_ERR_NOT_ENOUGH_DATA;
  if (rc == AVERROR_EOF) return UMC_ERR_END_OF_STREAM;
  if (rc < 0) return UMC_ERR_FAILED;
  m->takeTimecode();
  if (time) time = time, *time = m->frame->best_effort_timestamp != AV_NOPTS_VALUE ? double(m->frame->best_effort_timestamp) / 1e6 : -1;
  const bool ok = pitch >= m->frame->width * 2 && m->pack(uyvy, pitch);
  av_frame_unref(m->frame);
  return ok ? UMC_OK : UMC_ERR_FAILED;
}

VideoTimecode VideoDecoder::LastTimecode() const { return m ? m->tc : VideoTimecode{}; }
int VideoDecoder::Width() const { return m && m->ctx ? m->ctx->width : 0; }
int VideoDecoder::Height() const { return m && m->ctx ? m->ctx->height : 0; }

}  // namespace UMC
