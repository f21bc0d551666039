#include "umc_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace UMC {

struct AudioDecoder::Impl {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  SwrContext* swr = nullptr;
  int swrFmt = -1;
  bool draining = false;

  ~Impl() {
    swr_free(&swr);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }

  bool convert(std::vector<int16_t>* pcm) {
    const int ch = frame->ch_layout.nb_channels;
    if (!swr || swrFmt != frame->format) {
      swr_free(&swr);
      if (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                              AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(swr) < 0)
        return false;
      swrFmt = frame->format;
    }
    const size_t at = pcm->size();
    pcm->resize(at + size_t(frame->nb_samples) * size_t(ch));
    uint8_t* out = reinterpret_cast<uint8_t*>(pcm->data() + at);
    const int n = swr_convert(swr, &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) {
      pcm->resize(at);
      return false;
    }
    pcm->resize(at + size_t(n) * size_t(ch));
    return true;
  }
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;
void AudioDecoder::Close() { m.reset(); }

Status AudioDecoder::Init(const SplitterTrack& track) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AVCodecID(track.codecId));
  if (!codec || !track.IsAudio()) return UMC_ERR_FAILED;
  auto impl = std::make_unique<Impl>();
  impl->ctx = avcodec_alloc_context3(codec);
  impl->frame = av_frame_alloc();
  impl->pkt = av_packet_alloc();
  if (!impl->ctx || !impl->frame || !impl->pkt) return UMC_ERR_FAILED;
  impl->ctx->sample_rate = track.sampleRate;
  if (avcodec_open2(impl->ctx, codec, nullptr) < 0) return UMC_ERR_FAILED;
  m = std::move(impl);
  return UMC_OK;
}

void AudioDecoder::Reset() {
  if (!m) return;
  avcodec_flush_buffers(m->ctx);
  m->draining = false;
}

Status AudioDecoder::Decode(const MediaData* in, std::vector<int16_t>* pcm) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!pcm) return UMC_ERR_NULL_PTR;
  if (in && !in->buffer.empty()) {
    m->pkt->data = const_cast<uint8_t*>(in->buffer.data());
    m->pkt->size = int(in->buffer.size());
    const int rc = avcodec_send_packet(m->ctx, m->pkt);
    m->pkt->data = nullptr;
    m->pkt->size = 0;
    // A damaged frame is passed over.
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) return UMC_ERR_FAILED;
  } else if (!in && !m->draining) {
    avcodec_send_packet(m->ctx, nullptr);
    m->draining = true;
  }
  for (;;) {
    const int rc = avcodec_receive_frame(m->ctx, m->frame);
    if (rc == AVERROR(EAGAIN)) return UMC_OK;
    if (rc == AVERROR_EOF) return UMC_ERR_END_OF_STREAM;
    if (rc < 0) return UMC_ERR_FAILED;
    const bool ok = m->convert(pcm);
    av_frame_unref(m->frame);
    if (!ok) return UMC_ERR_FAILED;
  }
}

int AudioDecoder::Channels() const { return m ? m->ctx->ch_layout.nb_channels : 0; }
int AudioDecoder::SampleRate() const { return m ? m->ctx->sample_rate : 0; }

}  // namespace UMC
