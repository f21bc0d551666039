#include "rtmppublisher.h"

#include <string.h>

#include <chrono>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

int64_t nowMs()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

// Every blocking network step has a deadline: a server that accepts and
// then says nothing ends the step instead of holding the writer.
struct Deadline {
  int64_t at = 0;
};
thread_local Deadline t_deadline;

int interrupted(void*) { return t_deadline.at && nowMs() > t_deadline.at ? 1 : 0; }

constexpr int kWriteTimeoutMs = 10000;

std::string avText(int err)
{
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// Start code length at p (3 or 4), 0 when none.
uint32_t startCode(const uint8_t* p, const uint8_t* end)
{
  if (end - p >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (end - p >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

}  // namespace

std::string RtmpMaskedUrl(const std::string& url)
{
  // rtmp://host[:port]/app/key?token: keep the scheme, host and
  // application; the rest may be a secret.
  const size_t scheme = url.find("://");
  const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t app = url.find('/', host);
  if (app == std::string::npos) return url;
  const size_t key = url.find('/', app + 1);
  const size_t query = url.find('?', app + 1);
  size_t cut = std::min(key, query);
  if (cut == std::string::npos) return url;
  return url.substr(0, cut + 1) + "****";
}

bool RtmpPublisher::startsWithAnnexB(const uint8_t* data, uint32_t size)
{
  return data && startCode(data, data + size) != 0;
}

bool RtmpPublisher::isAdts(const uint8_t* data, uint32_t size)
{
  return data && size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

void RtmpPublisher::audioSpecificConfig(uint32_t sampleRate, uint32_t channels, uint8_t out[2])
{
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  uint32_t index = 3;
  for (uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i)
    if (kRates[i] == sampleRate) index = i;
  const uint32_t config = (2u << 11) | (index << 7) | ((channels & 0xF) << 3);  // AAC LC
  out[0] = uint8_t(config >> 8);
  out[1] = uint8_t(config);
}

bool RtmpPublisher::scanAccessUnit(const uint8_t* data, uint32_t size, std::vector<uint8_t>* sets)
{
  bool idr = false;
  const uint8_t* end = data + size;
  const uint8_t* p = data;
  while (p < end) {
    const uint32_t sc = startCode(p, end);
    if (!sc) {
      ++p;
      continue;
    }
    const uint8_t* nal = p + sc;
    const uint8_t* next = nal;
    while (next < end && !startCode(next, end)) ++next;
    if (nal < end) {
      const int type = nal[0] & 0x1F;
      if (type == 5) idr = true;
      if ((type == 7 || type == 8) && sets) {
        static const uint8_t kStart[] = {0, 0, 0, 1};
        sets->insert(sets->end(), kStart, kStart + 4);
        sets->insert(sets->end(), nal, next);
      }
    }
    p = next;
  }
  return idr;
}

bool RtmpPublisher::open(const std::string& url, const Format& format, int timeoutMs, std::string* error)
{
  close();
  m_format = format;
  m_shownUrl = RtmpMaskedUrl(url);
  AVFormatContext* ctx = nullptr;
  int r = avformat_alloc_output_context2(&ctx, nullptr, "flv", url.c_str());
  if (r < 0 || !ctx) {
    if (error) *error = "no FLV muxer: " + avText(r);
    return false;
  }
  ctx->interrupt_callback.callback = interrupted;
  ctx->interrupt_callback.opaque = nullptr;
  t_deadline.at = nowMs() + timeoutMs;
  // Handshake, connect and publish.
  r = avio_open2(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE, &ctx->interrupt_callback, nullptr);
  t_deadline.at = 0;
  if (r < 0) {
    if (error) *error = (r == AVERROR_EXIT ? std::string("no answer") : avText(r));
    avformat_free_context(ctx);
    return false;
  }
  m_ctx = ctx;
  m_headerSent = false;
  return true;
}

int RtmpPublisher::sendHeader(const std::vector<uint8_t>& sets)
{
  AVStream* v = avformat_new_stream(m_ctx, nullptr);
  AVStream* a = avformat_new_stream(m_ctx, nullptr);
  if (!v || !a) return kFailed;
  v->time_base = AVRational{1, 1000};
  v->avg_frame_rate = AVRational{int(m_format.rate), int(m_format.scale)};
  AVCodecParameters* vp = v->codecpar;
  vp->codec_type = AVMEDIA_TYPE_VIDEO;
  vp->codec_id = AV_CODEC_ID_H264;
  vp->width = m_format.width;
  vp->height = m_format.height;
  vp->extradata = static_cast<uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!vp->extradata) return kFailed;
  memcpy(vp->extradata, sets.data(), sets.size());
  vp->extradata_size = int(sets.size());
  a->time_base = AVRational{1, 1000};
  AVCodecParameters* ap = a->codecpar;
  ap->codec_type = AVMEDIA_TYPE_AUDIO;
  ap->codec_id = AV_CODEC_ID_AAC;
  ap->sample_rate = int(m_format.sampleRate);
  av_channel_layout_default(&ap->ch_layout, int(m_format.channels));
  ap->frame_size = 1024;
  ap->bit_rate = m_format.audioBitRate;
  ap->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ap->extradata) return kFailed;
  audioSpecificConfig(m_format.sampleRate, m_format.channels, ap->extradata);
  ap->extradata_size = 2;
  m_video = v;
  m_audio = a;
  t_deadline.at = nowMs() + kWriteTimeoutMs;
  const int r = avformat_write_header(m_ctx, nullptr);
  t_deadline.at = 0;
  if (r < 0) return kSocket;
  m_headerSent = true;
  return kOk;
}

int RtmpPublisher::writeVideo(const uint8_t* data, uint32_t size, int64_t dtsMs, int64_t ptsMs)
{
  if (!m_ctx) return kNotReady;
  std::vector<uint8_t> sets;
  const bool key = scanAccessUnit(data, size, m_headerSent ? nullptr : &sets);
  if (!m_headerSent) {
    // The stream starts at a key picture that carries its parameter sets.
    if (!key || sets.empty()) return kNotReady;
    if (int r = sendHeader(sets)) return r;
  }
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return kFailed;
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = int(size);
  pkt->dts = dtsMs;
  pkt->pts = ptsMs < dtsMs ? dtsMs : ptsMs;
  pkt->stream_index = m_video->index;
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  t_deadline.at = nowMs() + kWriteTimeoutMs;
  const int r = av_write_frame(m_ctx, pkt);
  t_deadline.at = 0;
  av_packet_free(&pkt);
  if (r < 0) return r == AVERROR_INVALIDDATA || r == AVERROR(EINVAL) ? kFailed : kSocket;
  return kOk;
}

int RtmpPublisher::writeAudio(const uint8_t* data, uint32_t size, int64_t timeMs)
{
  if (!m_ctx || !m_headerSent) return kNotReady;
  if (!isAdts(data, size)) return kFailed;
  // The FLV tag takes the raw frame; its configuration went in the header.
  const uint32_t header = (data[1] & 1) ? 7 : 9;
  if (size <= header) return kFailed;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return kFailed;
  pkt->data = const_cast<uint8_t*>(data + header);
  pkt->size = int(size - header);
  pkt->dts = pkt->pts = timeMs;
  pkt->stream_index = m_audio->index;
  pkt->flags |= AV_PKT_FLAG_KEY;
  t_deadline.at = nowMs() + kWriteTimeoutMs;
  const int r = av_write_frame(m_ctx, pkt);
  t_deadline.at = 0;
  av_packet_free(&pkt);
  if (r < 0) return r == AVERROR_INVALIDDATA || r == AVERROR(EINVAL) ? kFailed : kSocket;
  return kOk;
}

void RtmpPublisher::close()
{
  if (!m_ctx) return;
  t_deadline.at = nowMs() + 2000;
  if (m_headerSent) av_write_trailer(m_ctx);
  avio_closep(&m_ctx->pb);
  t_deadline.at = 0;
  avformat_free_context(m_ctx);
  m_ctx = nullptr;
  m_video = m_audio = nullptr;
  m_headerSent = false;
}
