// Writing through FFmpeg: pictures encoded with FFV1 (10-bit 4:2:2, or
// 8-bit with the setting "FFV1Is8Bit"), sound stored as PCM, multiplexed
// into the container FFmpeg picks from the file name.
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "ffmpegClass.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "kvutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kFcc012v = XJQ_FCC('0', '1', '2', 'v');

void warning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_FFMpeg): %s\n", text); }

uint32_t pitch012v(uint32_t w) { return (w + 47) / 48 * 128; }

} // namespace

uint32_t CMFFFMpeg::openWriter()
{
  uint32_t eight = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "FFV1Is8Bit", &eight, 0) != 0) {
    eight = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "FFV1Is8Bit", &eight, 1);
  }
  m_w.eightBit = eight != 0;
  m_w.open = true;
  return 0;
}

uint32_t CMFFFMpeg::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_w.open) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (m_w.started) {
    warning("the format of a file cannot change once it is written");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  if (vid) {
    m_vidInfo = *vid;
    m_videoMask = 1;
  }
  if (aud && aud->wfx.channels && aud->wfx.samplesPerSec) {
    m_audInfo = *aud;
    m_audioMask = aud->wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << aud->wfx.channels) - 1;
    m_w.channels = aud->wfx.channels;
    m_w.bits = aud->wfx.bitsPerSample > 16 ? 24 : 16;
    m_w.pcm.assign((m_w.channels + 1) / 2, std::vector<int32_t>());
  }
  if (info) CAMediaFile::SetFileInfo(channel, nullptr, nullptr, nullptr, info);
  return 0;
}

uint32_t CMFFFMpeg::startWriter()
{
  if (m_w.started) return m_w.failed ? kFail : 0;
  m_w.started = true;
  m_w.failed = true;
  if (avformat_alloc_output_context2(&m_w.oc, nullptr, nullptr, m_fileName) < 0 || !m_w.oc) {
    warning("FFmpeg knows no container for this file name");
    return kFail;
  }
  const int w = m_vidInfo.bmi.width, h = abs(m_vidInfo.bmi.height);
  if (m_videoMask && w > 0 && h > 0 && m_vidInfo.rate && m_vidInfo.scale) {
    const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    m_w.vctx = c ? avcodec_alloc_context3(c) : nullptr;
    AVStream* s = m_w.vctx ? avformat_new_stream(m_w.oc, nullptr) : nullptr;
    if (!s) return kFail;
    m_w.vctx->width = w;
    m_w.vctx->height = h;
    m_w.vctx->pix_fmt = m_w.eightBit ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10LE;
    m_w.vctx->time_base = AVRational{int(m_vidInfo.scale), int(m_vidInfo.rate)};
    m_w.vctx->framerate = AVRational{int(m_vidInfo.rate), int(m_vidInfo.scale)};
    const bool fields = (m_vidInfo.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
    m_w.vctx->field_order = !fields ? AV_FIELD_PROGRESSIVE
                                    : (m_vidInfo.pictureFlags & XJQVID_UPPER_FIELD_FIRST) ? AV_FIELD_TT : AV_FIELD_BB;
    m_w.vctx->level = 3;
    m_w.vctx->thread_count = 0;
    if (m_w.oc->oformat->flags & AVFMT_GLOBALHEADER) m_w.vctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* o = nullptr;
    av_dict_set(&o, "slices", h >= 720 ? "24" : "4", 0);
    const int r = avcodec_open2(m_w.vctx, c, &o);
    av_dict_free(&o);
    if (r < 0) {
      warning("Unable to open video codec");
      return kFail;
    }
    avcodec_parameters_from_context(s->codecpar, m_w.vctx);
    s->time_base = m_w.vctx->time_base;
    s->avg_frame_rate = m_w.vctx->framerate;
    m_w.vstream = s;
    m_w.frame = av_frame_alloc();
    if (!m_w.frame) return kFail;
    m_w.frame->format = m_w.vctx->pix_fmt;
    m_w.frame->width = w;
    m_w.frame->height = h;
    if (av_frame_get_buffer(m_w.frame, 0) < 0) return kFail;
  }
  if (m_w.channels) {
    AVStream* s = avformat_new_stream(m_w.oc, nullptr);
    if (!s) return kFail;
    AVCodecParameters* p = s->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = m_w.bits == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE;
    p->sample_rate = int(m_audInfo.wfx.samplesPerSec);
    av_channel_layout_default(&p->ch_layout, int(m_w.channels));
    p->bits_per_coded_sample = int(m_w.bits);
    p->block_align = int(m_w.channels * m_w.bits / 8);
    p->bit_rate = int64_t(p->block_align) * 8 * p->sample_rate;
    s->time_base = AVRational{1, p->sample_rate};
    m_w.astream = s;
  }
  if (!(m_w.oc->oformat->flags & AVFMT_NOFILE) && avio_open(&m_w.oc->pb, m_fileName, AVIO_FLAG_WRITE) < 0) {
    warning("Unable to create the file");
    return kFail;
  }
  if (avformat_write_header(m_w.oc, nullptr) < 0) {
    warning("FFmpeg refuses the streams for this container");
    return kFail;
  }
  m_w.headerWritten = true;
  m_w.failed = false;
  return 0;
}

uint32_t CMFFFMpeg::drainVideo(bool end)
{
  if (!m_w.vctx) return 0;
  if (end) avcodec_send_frame(m_w.vctx, nullptr);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return kFail;
  uint32_t r = 0;
  for (;;) {
    const int e = avcodec_receive_packet(m_w.vctx, pkt);
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;  // "try again" is no failure
    if (e < 0) {
      r = kFail;
      break;
    }
    pkt->stream_index = m_w.vstream->index;
    av_packet_rescale_ts(pkt, m_w.vctx->time_base, m_w.vstream->time_base);
    if (av_interleaved_write_frame(m_w.oc, pkt) < 0) r = kFail;
  }
  av_packet_free(&pkt);
  return r;
}

// Sound every pair has reached goes out as one interleaved PCM packet.
uint32_t CMFFFMpeg::flushSound(bool end)
{
  if (!m_w.astream || !m_w.headerWritten) return 0;
  size_t ready = SIZE_MAX, most = 0;
  for (const auto& p : m_w.pcm) ready = std::min(ready, p.size() / 2), most = std::max(most, p.size() / 2);
  if (end) ready = most;
  if (!ready || ready == SIZE_MAX) return 0;
  const uint32_t bytes = m_w.bits / 8;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, int(ready * m_w.channels * bytes)) < 0) {
    av_packet_free(&pkt);
    return kFail;
  }
  uint8_t* o = pkt->data;
  for (size_t i = 0; i < ready; ++i)
    for (uint32_t c = 0; c < m_w.channels; ++c) {
      const auto& p = m_w.pcm[c / 2];
      const int32_t v = i * 2 + (c & 1) < p.size() ? p[i * 2 + (c & 1)] : 0;
      if (bytes == 2) {
        o[0] = uint8_t(v >> 16), o[1] = uint8_t(v >> 24);
      } else {
        o[0] = uint8_t(v >> 8), o[1] = uint8_t(v >> 16), o[2] = uint8_t(v >> 24);
      }
      o += bytes;
    }
  for (auto& p : m_w.pcm) p.erase(p.begin(), p.begin() + long(std::min(p.size(), ready * 2)));
  pkt->stream_index = m_w.astream->index;
  pkt->pts = pkt->dts = m_w.samplesOut;
  pkt->duration = int64_t(ready);
  m_w.samplesOut += int64_t(ready);
  const uint32_t r = av_interleaved_write_frame(m_w.oc, pkt) < 0 ? kFail : 0;
  av_packet_free(&pkt);
  return r;
}

uint32_t CMFFFMpeg::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (!rec) return kind == MF_READ_VIDEO ? m_vidInfo.bmi.sizeImage : m_audioBytesPerFrame;
  if (!m_w.open || !rec->data) return kFail;
  if (kind == MF_READ_AUDIO) {
    // Pairs of 16-bit or 32-bit samples (by the record's depth), kept as
    // 32-bit values until every pair has them.
    const uint32_t pair = channelMask ? uint32_t(__builtin_ctz(channelMask)) / 2 : 0;
    if (pair >= m_w.pcm.size()) return kFail;
    const bool all = m_w.channels > 2 && channelMask == m_audioMask;
    const uint32_t in = m_audInfo.wfx.bitsPerSample > 16 ? 4 : 2;
    const uint32_t ch = all ? m_w.channels : 2;
    const uint32_t bytes = rec->length ? rec->length : rec->capacity;
    count = std::min<uint32_t>(count, bytes / (ch * in));
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t c = 0; c < ch; ++c) {
        const uint8_t* p = rec->data + (size_t(i) * ch + c) * in;
        int32_t v;
        if (in == 2) {
          int16_t s;
          memcpy(&s, p, 2);
          v = int32_t(uint32_t(int32_t(s)) << 16);
        } else {
          memcpy(&v, p, 4);
        }
        const uint32_t target = all ? c / 2 : pair;
        if (target < m_w.pcm.size() && (all || c < 2)) m_w.pcm[target].push_back(v);
      }
    // A mono last pair: its second place stays silent.
    for (auto& p : m_w.pcm)
      if (p.size() % 2) p.push_back(0);
    (void)frame;
    return flushSound(false);
  }
  if (kind != MF_READ_VIDEO) return kFail;
  if (startWriter() != 0) return kFail;
  if (!m_w.vctx) return kFail;
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(abs(m_vidInfo.bmi.height));
  const bool deep = m_vidInfo.bmi.compression == kFcc012v;
  const uint32_t pitch = deep ? pitch012v(w) : (w + 1) / 2 * 4;
  if ((rec->length ? rec->length : rec->capacity) < pitch * h) {
    warning("a picture shorter than the format says is not written");
    return kFail;
  }
  if (av_frame_make_writable(m_w.frame) < 0) return kFail;
  AVFrame* f = m_w.frame;
  const bool out16 = !m_w.eightBit;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = rec->data + size_t(y) * pitch;
    uint8_t* Y = f->data[0] + ptrdiff_t(y) * f->linesize[0];
    uint8_t* U = f->data[1] + ptrdiff_t(y) * f->linesize[1];
    uint8_t* V = f->data[2] + ptrdiff_t(y) * f->linesize[2];
    auto put = [out16](uint8_t* plane, uint32_t i, uint32_t v10) {
      if (out16) reinterpret_cast<uint16_t*>(plane)[i] = uint16_t(v10);
      else plane[i] = uint8_t(v10 >> 2);
    };
    if (!deep) {
      for (uint32_t x = 0; x + 1 < w + 1; x += 2) {
        const uint8_t* q = s + x * 2;
        put(U, x / 2, uint32_t(q[0]) << 2);
        put(Y, x, uint32_t(q[1]) << 2);
        put(V, x / 2, uint32_t(q[2]) << 2);
        if (x + 1 < w) put(Y, x + 1, uint32_t(q[3]) << 2);
      }
    } else {
      const uint32_t* words = reinterpret_cast<const uint32_t*>(s);
      for (uint32_t x = 0; x < w; x += 6, words += 4) {
        const uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
        const uint32_t yv[6] = {(a >> 10) & 0x3FF, b & 0x3FF, (b >> 20) & 0x3FF, (c >> 10) & 0x3FF, d & 0x3FF, (d >> 20) & 0x3FF};
        const uint32_t uv[3] = {a & 0x3FF, (b >> 10) & 0x3FF, (c >> 20) & 0x3FF};
        const uint32_t vv[3] = {(a >> 20) & 0x3FF, c & 0x3FF, (d >> 10) & 0x3FF};
        for (uint32_t k = 0; k < 6 && x + k < w; ++k) put(Y, x + k, yv[k]);
        for (uint32_t k = 0; k < 3 && x / 2 + k < (w + 1) / 2; ++k) put(U, x / 2 + k, uv[k]), put(V, x / 2 + k, vv[k]);
      }
    }
  }
  f->pts = m_w.framesOut++;
  if (avcodec_send_frame(m_w.vctx, f) < 0) return kFail;
  uint32_t r = drainVideo(false);
  if (flushSound(false) != 0) r = kFail;
  rec->frameNumber = int32_t(f->pts);
  return r;
}

uint32_t CMFFFMpeg::closeWriter()
{
  uint32_t r = 0;
  if (m_w.open) {
    // Sound alone still makes a file.
    if (!m_w.started && m_w.channels) startWriter();
    if (m_w.headerWritten) {
      if (drainVideo(true) != 0) r = kFail;
      if (flushSound(true) != 0) r = kFail;
      if (av_write_trailer(m_w.oc) < 0) r = kFail;
    }
    if (m_w.oc && m_w.oc->pb && !(m_w.oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&m_w.oc->pb);
  }
  if (m_w.vctx) avcodec_free_context(&m_w.vctx);
  if (m_w.frame) av_frame_free(&m_w.frame);
  if (m_w.oc) avformat_free_context(m_w.oc);
  m_w = Writer();
  return r;
}
