// Stream decoder for readers: one FFmpeg decoder per stream, frame threads
// for long-GOP codecs, output in the packed layouts.
#include <string.h>

#include <new>

#include "codecinfo.h"
#include "ffcore.h"
#include "kvlog.h"
#include "kvpool.h"

using namespace codecinfo;

struct KVDECODER {
  KVDEC_PARAMS params{};
  AVCodecContext* ctx{};
  AVPacket* pkt{};
  AVFrame* frame{};
  PictureConverter conv;
  bool needKey{}; // after a reset: skip frames until a key frame
  bool draining{};
};

namespace {

void freeDecoder(KVDECODER* d)
{
  avcodec_free_context(&d->ctx);
  av_packet_free(&d->pkt);
  av_frame_free(&d->frame);
}

// Takes the next picture out of the decoder into out.
int32_t receive(KVDECODER* d, void* out, uint32_t cap, uint32_t* outBytes, int64_t* outTag)
{
  const int r = avcodec_receive_frame(d->ctx, d->frame);
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return KVCODEC_PENDING;
  if (r < 0) return KVCODEC_ERR_DECODE;
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{d->frame};
  if (d->frame->decode_error_flags || (d->frame->flags & AV_FRAME_FLAG_CORRUPT)) return KVCODEC_ERR_DECODE;
  const int32_t ew = d->params.width, eh = d->params.height < 0 ? -d->params.height : d->params.height;
  if ((ew && d->frame->width != ew) || (eh && d->frame->height != eh)) return KVCODEC_ERR_SIZE;
  const uint64_t bytes = (uint64_t)PitchOf(d->params.colorSpace, d->frame->width) * (uint64_t)d->frame->height;
  if (!out || bytes > cap) return KVCODEC_ERR_SPACE;
  if (!d->conv.ToPacked(d->frame, d->params.colorSpace, static_cast<uint8_t*>(out))) return KVCODEC_ERR_UNSUPPORTED;
  if (outBytes) *outBytes = (uint32_t)bytes;
  if (outTag) *outTag = d->frame->best_effort_timestamp != AV_NOPTS_VALUE ? d->frame->best_effort_timestamp : d->frame->pts;
  return KVCODEC_OK;
}

} // namespace

extern "C" {

KVDECODER* kvdecOpen(const KVDEC_PARAMS* params, int32_t* result)
{
  int32_t dummy;
  int32_t& res = result ? *result : dummy;
  res = KVCODEC_ERR_ARG;
  if (!params) return nullptr;
  QuietFfmpeg();
  res = KVCODEC_ERR_UNSUPPORTED;
  if (!KnownColorSpace(params->colorSpace)) return nullptr;
  const AVCodecID id = CodecIdOf(params->code);
  const AVCodec* c = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!c) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): No decoder for code 0x%08X\n", params->code);
    return nullptr;
  }
  KVDECODER* d = new (std::nothrow) KVDECODER;
  if (!d) {
    res = KVCODEC_ERR_NOMEM;
    return nullptr;
  }
  d->params = *params;
  d->params.extraData = nullptr;
  d->ctx = avcodec_alloc_context3(c);
  d->pkt = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->ctx || !d->pkt || !d->frame) {
    freeDecoder(d);
    delete d;
    res = KVCODEC_ERR_NOMEM;
    return nullptr;
  }
  unsigned threads = params->threads ? params->threads : unsigned(kvCpuCount());
  if (threads == 0) threads = 1;
  if (threads > 64) threads = 64;
  d->ctx->thread_count = (int)threads;
  d->ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  d->ctx->width = params->width;
  d->ctx->height = params->height < 0 ? -params->height : params->height;
  if (IsIntraH264(params->code)) d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (params->extraData && params->extraSize && params->extraSize < (16u << 20)) {
    d->ctx->extradata = static_cast<uint8_t*>(av_mallocz(params->extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->ctx->extradata) {
      memcpy(d->ctx->extradata, params->extraData, params->extraSize);
      d->ctx->extradata_size = (int)params->extraSize;
    }
  }
  if (avcodec_open2(d->ctx, c, nullptr) < 0) {
    freeDecoder(d);
    delete d;
    return nullptr;
  }
  d->conv.DecoderThreads((d->ctx->active_thread_type & FF_THREAD_FRAME) != 0);
  res = KVCODEC_OK;
  return d;
}

void kvdecClose(KVDECODER* d)
{
  if (!d) return;
  freeDecoder(d);
  delete d;
}

uint32_t kvdecPitch(uint32_t colorSpace, int32_t width) { return PitchOf(colorSpace, width); }

uint32_t kvdecPictureBytes(const KVDECODER* d)
{
  if (!d) return 0;
  const int32_t w = d->ctx->width ? d->ctx->width : d->params.width;
  int32_t h = d->ctx->height ? d->ctx->height : d->params.height;
  if (h < 0) h = -h;
  return PitchOf(d->params.colorSpace, w) * (uint32_t)h;
}

int32_t kvdecDecode(KVDECODER* d, const void* data, uint32_t size, int32_t key, int64_t tag, void* out,
                    uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag)
{
  if (outBytes) *outBytes = 0;
  if (!d || !data || !size || size > 0x7FFFFFFFu - AV_INPUT_BUFFER_PADDING_SIZE) return KVCODEC_ERR_ARG;
  if (d->needKey) {
    if (key == 0) return KVCODEC_PENDING;
    d->needKey = false;
  }
  if (d->draining) { // a frame after the drain starts a new stream
    avcodec_flush_buffers(d->ctx);
    d->draining = false;
  }
  // The packet gets its own padded copy: decoders read a little past the end.
  if (av_new_packet(d->pkt, (int)size) < 0) return KVCODEC_ERR_NOMEM;
  memcpy(d->pkt->data, data, size);
  d->pkt->pts = tag;
  d->pkt->dts = AV_NOPTS_VALUE;
  if (key > 0) d->pkt->flags |= AV_PKT_FLAG_KEY;
  int r = avcodec_send_packet(d->ctx, d->pkt);
  av_packet_unref(d->pkt);
  if (r == AVERROR(EAGAIN)) {
    // The decoder is full: take a picture out first, then send again.
    int32_t got = receive(d, out, outCapacity, outBytes, outTag);
    if (av_new_packet(d->pkt, (int)size) < 0) return KVCODEC_ERR_NOMEM;
    memcpy(d->pkt->data, data, size);
    d->pkt->pts = tag;
    r = avcodec_send_packet(d->ctx, d->pkt);
    av_packet_unref(d->pkt);
    if (r < 0) return KVCODEC_ERR_DECODE;
    return got;
  }
  if (r < 0) return KVCODEC_ERR_DECODE;
  return receive(d, out, outCapacity, outBytes, outTag);
}

int32_t kvdecDrain(KVDECODER* d, void* out, uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag)
{
  if (outBytes) *outBytes = 0;
  if (!d) return KVCODEC_ERR_ARG;
  if (!d->draining) {
    avcodec_send_packet(d->ctx, nullptr);
    d->draining = true;
  }
  return receive(d, out, outCapacity, outBytes, outTag);
}

int32_t kvdecReset(KVDECODER* d)
{
  if (!d) return KVCODEC_ERR_ARG;
  avcodec_flush_buffers(d->ctx);
  d->draining = false;
  d->needKey = true;
  return KVCODEC_OK;
}

} // extern "C"
