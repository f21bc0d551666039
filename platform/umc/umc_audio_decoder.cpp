#include "umc_audio_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cmath>

#include "umc_codec_session.h"

namespace UMC {

struct AudioDecoder::Impl {
  CodecSession codec;
  AVFrame*& frame = codec.frame;
  SwrContext* swr = nullptr;
  int swrFmt = -1;

  ~Impl() {
    swr_free(&swr);
    swr_free(&swr32);
  }

  SwrContext* swr32 = nullptr;
  int swr32Fmt = -1;

  bool convert(std::vector<int32_t>* pcm) {
    const AVSampleFormat fmt = AVSampleFormat(frame->format);
    if (fmt == AV_SAMPLE_FMT_FLTP || fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P) {
      // 16-bit sources as the 16-bit path gives them, shifted up.
      std::vector<int16_t> narrow;
      if (!convert(&narrow)) return false;
      const size_t at = pcm->size();
      pcm->resize(at + narrow.size());
      for (size_t i = 0; i < narrow.size(); ++i) (*pcm)[at + i] = int32_t(uint32_t(uint16_t(narrow[i])) << 16);
      return true;
    }
    return resample(&swr32, &swr32Fmt, AV_SAMPLE_FMT_S32, pcm);
  }

  // The frame's samples appended to pcm through the resampler kept in
  // *ctx for the frame's format (made again when the format changes).
  template <typename T>
  bool resample(SwrContext** ctx, int* ctxFmt, AVSampleFormat to, std::vector<T>* pcm) {
    const int ch = frame->ch_layout.nb_channels;
    if (!*ctx || *ctxFmt != frame->format) {
      swr_free(ctx);
      if (swr_alloc_set_opts2(ctx, &frame->ch_layout, to, frame->sample_rate, &frame->ch_layout,
                              AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(*ctx) < 0)
        return false;
      *ctxFmt = frame->format;
    }
    const size_t at = pcm->size();
    pcm->resize(at + size_t(frame->nb_samples) * size_t(ch));
    uint8_t* out = reinterpret_cast<uint8_t*>(pcm->data() + at);
    const int n = swr_convert(*ctx, &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) {
      pcm->resize(at);
      return false;
    }
    pcm->resize(at + size_t(n) * size_t(ch));
    return true;
  }

  bool convert(std::vector<int16_t>* pcm) {
    const int ch = frame->ch_layout.nb_channels;
    const AVSampleFormat fmt = AVSampleFormat(frame->format);
    if (fmt == AV_SAMPLE_FMT_FLTP || fmt == AV_SAMPLE_FMT_FLT) {
      // Rounded from x times 32768 and clipped, as ffmpeg's own s16 output
      // of a float decoder (the resampler's conversion is a step off at
      // times).
      const bool planar = fmt == AV_SAMPLE_FMT_FLTP;
      const size_t at = pcm->size();
      pcm->resize(at + size_t(frame->nb_samples) * size_t(ch));
      int16_t* o = pcm->data() + at;
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < ch; ++c) {
          const float x = planar ? reinterpret_cast<const float*>(frame->extended_data[c])[i]
                                 : reinterpret_cast<const float*>(frame->extended_data[0])[i * ch + c];
          const long v = lrintf(x * 32768.0f);
          *o++ = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
        }
      return true;
    }
    return resample(&swr, &swrFmt, AV_SAMPLE_FMT_S16, pcm);
  }
};

AudioDecoder::AudioDecoder() = default;
AudioDecoder::~AudioDecoder() = default;
void AudioDecoder::Close() { m.reset(); }

Status AudioDecoder::Init(const SplitterTrack& track, bool stereoDownMix) {
  Close();
  if (!track.IsAudio()) return UMC_ERR_FAILED;
  m_track = track;
  m_stereo = stereoDownMix;
  auto impl = std::make_unique<Impl>();
  const Status s = impl->codec.open(track, 1, stereoDownMix);
  if (s == UMC_OK) m = std::move(impl);
  return s;
}

void AudioDecoder::Reset() {
  // The DVD LPCM decoder keeps the bytes of a split sample group through a
  // flush: it starts again from nothing instead.
  if (m && m_track.codecId == AV_CODEC_ID_PCM_DVD) Init(SplitterTrack(m_track), m_stereo);
  else if (m) m->codec.flush();
}

namespace {

template <typename Sample, typename Impl>
Status decodeInto(Impl* m, const MediaData* in, std::vector<Sample>* pcm) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!pcm) return UMC_ERR_NULL_PTR;
  const Status sent = m->codec.send(in);
  if (sent != UMC_OK) return sent;
  for (;;) {
    const Status s = m->codec.receive();
    if (s == UMC_ERR_NOT_ENOUGH_DATA) return UMC_OK;
    if (s != UMC_OK) return s;
    const bool ok = m->convert(pcm);
    av_frame_unref(m->frame);
    if (!ok) return UMC_ERR_FAILED;
  }
}

}  // namespace

Status AudioDecoder::Decode(const MediaData* in, std::vector<int16_t>* pcm) { return decodeInto(m.get(), in, pcm); }
Status AudioDecoder::Decode(const MediaData* in, std::vector<int32_t>* pcm) { return decodeInto(m.get(), in, pcm); }

int AudioDecoder::Bits() const {
  if (!m) return 16;
  const AVCodecContext* c = m->codec.ctx;
  const bool words = c->sample_fmt == AV_SAMPLE_FMT_S32 || c->sample_fmt == AV_SAMPLE_FMT_S32P;
  return words && c->bits_per_raw_sample > 16 && c->bits_per_raw_sample <= 24 ? c->bits_per_raw_sample : 16;
}

int AudioDecoder::Channels() const { return m ? m->codec.ctx->ch_layout.nb_channels : 0; }
int AudioDecoder::SampleRate() const { return m ? m->codec.ctx->sample_rate : 0; }

}  // namespace UMC
