#include "umc_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace UMC {

void PackedToPlanar422(const uint8_t* packed, int pitch, int width, int height, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int cw = (width + 1) / 2;
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = packed + ptrdiff_t(r) * pitch;
    uint8_t* yo = y + ptrdiff_t(r) * width;
    uint8_t* bo = cb + ptrdiff_t(r) * cw;
    uint8_t* ro = cr + ptrdiff_t(r) * cw;
    for (int x = 0; x < width / 2; ++x, s += 4) {
      bo[x] = s[0];
      yo[2 * x] = s[1];
      ro[x] = s[2];
      yo[2 * x + 1] = s[3];
    }
    if (width & 1) bo[cw - 1] = s[0], yo[width - 1] = s[1], ro[cw - 1] = s[2];
  }
}

void PackedToPlanar420(const uint8_t* packed, int pitch, int width, int height, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const int cw = (width + 1) / 2;
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = packed + ptrdiff_t(r) * pitch;
    uint8_t* yo = y + ptrdiff_t(r) * width;
    for (int x = 0; x < width / 2; ++x) yo[2 * x] = s[4 * x + 1], yo[2 * x + 1] = s[4 * x + 3];
    if (width & 1) yo[width - 1] = s[4 * (width / 2) + 1];
  }
  for (int r = 0; r < (height + 1) / 2; ++r) {
    const uint8_t* a = packed + ptrdiff_t(2 * r) * pitch;
    const uint8_t* b = 2 * r + 1 < height ? a + pitch : a;  // a last odd line pairs with itself
    uint8_t* bo = cb + ptrdiff_t(r) * cw;
    uint8_t* ro = cr + ptrdiff_t(r) * cw;
    for (int x = 0; x < cw; ++x) {
      bo[x] = uint8_t((a[4 * x] + b[4 * x] + 1) >> 1);
      ro[x] = uint8_t((a[4 * x + 2] + b[4 * x + 2] + 1) >> 1);
    }
  }
}

struct StreamWriter::Impl {
  AVFormatContext* oc = nullptr;
  AVCodecContext* vctx = nullptr;
  AVCodecContext* actx = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* vframe = nullptr;
  AVFrame* aframe = nullptr;
  AVPacket* pkt = nullptr;
  std::vector<int16_t> pending;  // sound not yet a whole encoder frame
  int64_t videoPts = 0, audioPts = 0, pictures = 0;
  bool headerWritten = false;
  std::string error;

  ~Impl() {
    avcodec_free_context(&vctx);
    avcodec_free_context(&actx);
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    if (oc) {
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
  }

  Status fail(const char* what, int rc = 0) {
    char text[128] = {0};
    if (rc < 0) av_strerror(rc, text, sizeof text);
    error = std::string(what) + (rc < 0 ? std::string(": ") + text : std::string());
    return UMC_ERR_FAILED;
  }

  // Every packet the encoder has ready into the file.
  Status drain(AVCodecContext* ctx, AVStream* st) {
    for (;;) {
      const int rc = avcodec_receive_packet(ctx, pkt);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return UMC_OK;
      if (rc < 0) return fail("encoding failed", rc);
      av_packet_rescale_ts(pkt, ctx->time_base, st->time_base);
      pkt->stream_index = st->index;
      if (st == vst) ++pictures;
      const int w = av_interleaved_write_frame(oc, pkt);
      if (w < 0) return fail("writing the stream failed", w);
    }
  }

  Status encode(AVCodecContext* ctx, AVStream* st, AVFrame* f) {
    const int rc = avcodec_send_frame(ctx, f);
    if (rc < 0 && rc != AVERROR_EOF) return fail("the encoder refused a frame", rc);
    return drain(ctx, st);
  }

  Status encodeSound(bool end) {
    const int n = actx->frame_size > 0 ? actx->frame_size : 1152;
    size_t at = 0;
    while (pending.size() - at >= size_t(n) * 2 || (end && pending.size() > at)) {
      if (av_frame_make_writable(aframe) < 0) return fail("no memory for sound");
      const size_t take = std::min(pending.size() - at, size_t(n) * 2);
      if (actx->sample_fmt == AV_SAMPLE_FMT_FLTP) {
        // AAC takes float planes: one per channel.
        float* l = reinterpret_cast<float*>(aframe->data[0]);
        float* r = reinterpret_cast<float*>(aframe->data[1]);
        for (size_t i = 0; i < size_t(n); ++i) {
          const bool have = 2 * i + 1 < take;
          l[i] = have ? float(pending[at + 2 * i]) / 32768.0f : 0.0f;
          r[i] = have ? float(pending[at + 2 * i + 1]) / 32768.0f : 0.0f;
        }
      } else {
        int16_t* dst = reinterpret_cast<int16_t*>(aframe->data[0]);
        memcpy(dst, pending.data() + at, take * 2);
        // The last frame is filled up with silence.
        memset(dst + take, 0, (size_t(n) * 2 - take) * 2);
      }
      at += take;
      aframe->pts = audioPts;
      audioPts += n;
      const Status s = encode(actx, ast, aframe);
      if (s != UMC_OK) return s;
    }
    pending.erase(pending.begin(), pending.begin() + long(at));
    return UMC_OK;
  }
};

StreamWriter::StreamWriter() = default;
StreamWriter::~StreamWriter() = default;

bool StreamWriter::IsOpen() const { return m && m->headerWritten; }
int64_t StreamWriter::PicturesWritten() const { return m ? m->pictures : 0; }
const std::string& StreamWriter::Error() const {
  static const std::string none;
  return m ? m->error : none;
}

Status StreamWriter::Init(const WriterParams& p) {
  m = std::make_unique<Impl>();
  Impl& w = *m;
  if (avformat_alloc_output_context2(&w.oc, nullptr, p.format.c_str(), p.path.c_str()) < 0 || !w.oc)
    return w.fail("no such stream form");
  w.pkt = av_packet_alloc();
  if (!w.pkt) return w.fail("no memory");
  if (p.videoType) {
    const char* name = p.videoType == 17   ? "mpeg1video"
                       : p.videoType == 18 ? "mpeg2video"
                       : p.videoType == 20 ? "mpeg4"
                       : p.videoType == 384 ? "libx264"
                                            : nullptr;
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return w.fail("selected destination video format isn't supported");
    w.vst = avformat_new_stream(w.oc, nullptr);
    w.vctx = avcodec_alloc_context3(codec);
    w.vframe = av_frame_alloc();
    if (!w.vst || !w.vctx || !w.vframe) return w.fail("no memory");
    AVCodecContext* c = w.vctx;
    c->width = p.width;
    c->height = p.height;
    c->time_base = AVRational{p.rateDen, p.rateNum};
    c->framerate = AVRational{p.rateNum, p.rateDen};
    c->pix_fmt = p.chroma == COLOR_YUV422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    c->bit_rate = p.bitRate;
    c->gop_size = p.gop;
    if (p.videoType == 17 || p.videoType == 18) {
      c->max_b_frames = 2;
      // The decoder buffer of main level (224 KiB) or, for higher rates,
      // half a second of the stream.
      c->rc_buffer_size = int(std::min<int64_t>(std::max<int64_t>(p.bitRate / 2, 1835008), INT32_MAX / 2));
      c->rc_max_rate = p.bitRate + p.bitRate / 2;
    }
    if (p.interlaced && p.videoType != 17) {
      c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      c->field_order = p.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
    }
    if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* o = nullptr;
    if (!p.timecode.empty() && (p.videoType == 17 || p.videoType == 18)) av_dict_set(&o, "timecode", p.timecode.c_str(), 0);
    const int rc = avcodec_open2(c, codec, &o);
    av_dict_free(&o);
    if (rc < 0) return w.fail("m_lpVideoEncoder->Init failed", rc);
    avcodec_parameters_from_context(w.vst->codecpar, c);
    w.vst->time_base = c->time_base;
    w.vframe->format = c->pix_fmt;
    w.vframe->width = c->width;
    w.vframe->height = c->height;
    if (av_frame_get_buffer(w.vframe, 0) < 0) return w.fail("no memory for pictures");
  }
  if (p.audio) {
    const bool aac = p.audioCodec == AUDIO_CODEC_AAC;
    const AVCodec* codec = avcodec_find_encoder(aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP2);
    if (!codec) return w.fail("selected audio format isn't supported");
    w.ast = avformat_new_stream(w.oc, nullptr);
    w.actx = avcodec_alloc_context3(codec);
    w.aframe = av_frame_alloc();
    if (!w.ast || !w.actx || !w.aframe) return w.fail("no memory");
    AVCodecContext* c = w.actx;
    c->sample_fmt = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    c->sample_rate = p.sampleRate;
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = p.audioBitRate;
    c->time_base = AVRational{1, p.sampleRate};
    if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return w.fail("m_lpAudioEncoder->Init failed", rc);
    avcodec_parameters_from_context(w.ast->codecpar, c);
    w.ast->time_base = c->time_base;
    w.aframe->format = c->sample_fmt;
    w.aframe->sample_rate = c->sample_rate;
    w.aframe->nb_samples = c->frame_size > 0 ? c->frame_size : 1152;
    av_channel_layout_copy(&w.aframe->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(w.aframe, 0) < 0) return w.fail("no memory for sound");
  }
  int rc = avio_open(&w.oc->pb, p.path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return w.fail("m_lpDataWriter->Init failed", rc);
  rc = avformat_write_header(w.oc, nullptr);
  if (rc < 0) return w.fail("m_lpMuxer->Init failed", rc);
  w.headerWritten = true;
  return UMC_OK;
}

Status StreamWriter::PutVideo(const uint8_t* const planes[3], const int pitches[3]) {
  if (!IsOpen() || !m->vctx) return UMC_ERR_NOT_INITIALIZED;
  Impl& w = *m;
  if (av_frame_make_writable(w.vframe) < 0) return w.fail("no memory for pictures");
  const int chromaRows = w.vctx->pix_fmt == AV_PIX_FMT_YUV420P ? (w.vctx->height + 1) / 2 : w.vctx->height;
  const int chromaWidth = (w.vctx->width + 1) / 2;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane ? chromaRows : w.vctx->height, bytes = plane ? chromaWidth : w.vctx->width;
    for (int y = 0; y < rows; ++y)
      memcpy(w.vframe->data[plane] + ptrdiff_t(y) * w.vframe->linesize[plane], planes[plane] + ptrdiff_t(y) * pitches[plane],
             size_t(bytes));
  }
  w.vframe->pts = w.videoPts++;
  return w.encode(w.vctx, w.vst, w.vframe);
}

Status StreamWriter::PutAudio(const int16_t* pcm, size_t samples) {
  if (!IsOpen() || !m->actx) return UMC_ERR_NOT_INITIALIZED;
  m->pending.insert(m->pending.end(), pcm, pcm + samples * 2);
  return m->encodeSound(false);
}

Status StreamWriter::PutAudioPacket(const uint8_t* data, size_t size, int64_t first, int64_t samples) {
  if (!IsOpen() || !m->actx) return UMC_ERR_NOT_INITIALIZED;
  if (!data || !size || size > size_t(INT32_MAX)) return UMC_ERR_NULL_PTR;
  Impl& w = *m;
  if (av_new_packet(w.pkt, int(size)) < 0) return w.fail("no memory for sound");
  memcpy(w.pkt->data, data, size);
  w.pkt->pts = w.pkt->dts = first;
  w.pkt->duration = samples;
  w.pkt->flags |= AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(w.pkt, w.actx->time_base, w.ast->time_base);
  w.pkt->stream_index = w.ast->index;
  const int rc = av_interleaved_write_frame(w.oc, w.pkt);
  av_packet_unref(w.pkt);
  if (rc < 0) return w.fail("writing the stream failed", rc);
  return UMC_OK;
}

Status StreamWriter::PutVideoPacket(const uint8_t* data, size_t size, int64_t dts, int64_t pts, bool key) {
  if (!IsOpen() || !m->vctx) return UMC_ERR_NOT_INITIALIZED;
  if (!data || !size || size > size_t(INT32_MAX)) return UMC_ERR_NULL_PTR;
  Impl& w = *m;
  if (av_new_packet(w.pkt, int(size)) < 0) return w.fail("no memory for pictures");
  memcpy(w.pkt->data, data, size);
  w.pkt->dts = dts;
  w.pkt->pts = std::max(pts, dts);
  w.pkt->duration = 1;
  if (key) w.pkt->flags |= AV_PKT_FLAG_KEY;
  av_packet_rescale_ts(w.pkt, w.vctx->time_base, w.vst->time_base);
  w.pkt->stream_index = w.vst->index;
  const int rc = av_interleaved_write_frame(w.oc, w.pkt);
  av_packet_unref(w.pkt);
  if (rc < 0) return w.fail("writing the stream failed", rc);
  return UMC_OK;
}

Status StreamWriter::Close() {
  if (!m) return UMC_OK;
  Impl& w = *m;
  Status s = UMC_OK;
  if (w.headerWritten) {
    if (w.actx) {
      if (w.encodeSound(true) != UMC_OK) s = UMC_ERR_FAILED;
      if (w.encode(w.actx, w.ast, nullptr) != UMC_OK) s = UMC_ERR_FAILED;
    }
    if (w.vctx && w.encode(w.vctx, w.vst, nullptr) != UMC_OK) s = UMC_ERR_FAILED;
    const int rc = av_write_trailer(w.oc);
    if (rc < 0) s = w.fail("finishing the stream failed", rc);
    w.headerWritten = false;
  }
  const std::string error = w.error;
  m.reset();
  if (s != UMC_OK) {
    m = std::make_unique<Impl>();
    m->error = error;
  }
  return s;
}

}  // namespace UMC
