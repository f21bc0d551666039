#include "rtmpreader.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <librtmp/log.h>
#include <librtmp/rtmp.h>
}

#include "kvlog.h"

namespace {

constexpr size_t kMaxTag = 32u << 20;

uint32_t get24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

// A number property of an AMF0 onMetaData body, 0 when absent.
double metaNumber(const uint8_t* body, size_t size, const char* key)
{
  const size_t n = strlen(key);
  for (size_t i = 2; i + n + 9 <= size; ++i) {
    if (body[i - 2] != 0 || body[i - 1] != n || memcmp(body + i, key, n) != 0 || body[i + n] != 0) continue;
    uint64_t bits = 0;
    for (int k = 1; k <= 8; ++k) bits = bits << 8 | body[i + n + k];
    double v;
    memcpy(&v, &bits, 8);
    return v;
  }
  return 0;
}

// librtmp's messages go to the log, not to standard error.
void toLog(int level, const char* format, va_list args)
{
  if (level > RTMP_LOGWARNING) return;
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  ErrOut("\nlibrtmp: %s", text);
}

}  // namespace

bool RtmpReader::open(const std::string& url, int timeoutSeconds, std::string* error)
{
  close();
  RTMP_LogSetLevel(RTMP_LOGWARNING);
  RTMP_LogSetCallback(toLog);
  m_rtmp = RTMP_Alloc();
  if (!m_rtmp) {
    *error = "no memory";
    return false;
  }
  RTMP_Init(m_rtmp);
  m_rtmp->Link.timeout = timeoutSeconds;
  // A live stream: no seeking, played from when we join.
  const std::string full = url + " live=1";
  m_url.assign(full.begin(), full.end());
  m_url.push_back(0);
  // The operator's line names the URL without its key or tokens.
  const std::string shown = RtmpMaskedUrl(url);
  if (!RTMP_SetupURL(m_rtmp, m_url.data())) {
    RTMP_Log(RTMP_LOGERROR, "Couldn't parse URL: %s", shown.c_str());
    *error = "cannot parse the URL";
    close();
    return false;
  }
  if (!RTMP_Connect(m_rtmp, nullptr)) {
    RTMP_Log(RTMP_LOGERROR, "Couldn't connect to URL: %s", shown.c_str());
    *error = "cannot connect";
    close();
    return false;
  }
  if (!RTMP_ConnectStream(m_rtmp, 0)) {
    *error = "the server refused to play the stream";
    close();
    return false;
  }
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) {
    *error = "no memory";
    close();
    return false;
  }
  if (!decodeOne(error)) {
    close();
    return false;
  }
  m_width = m_frame->width;
  m_height = m_frame->height;
  return true;
}

void RtmpReader::close()
{
  if (m_rtmp) {
    RTMP_Log(RTMP_LOGDEBUG, "Closing connection.\n");
    RTMP_Close(m_rtmp);
    RTMP_Free(m_rtmp);
    m_rtmp = nullptr;
  }
  avcodec_free_context(&m_decoder);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  m_in.clear();
  m_inPos = 0;
  m_headerSkipped = m_ended = m_havePicture = false;
}

bool RtmpReader::handleTag(uint8_t type, uint32_t time, const uint8_t* body, size_t size, std::string* error)
{
  if (type == 18) {
    const double rate = metaNumber(body, size, "framerate");
    if (rate > 0 && rate < 1000) m_frameRate = rate;
    return true;
  }
  if (type != 9 || size < 5) return true;
  if ((body[0] & 0x0F) != 7) {
    *error = "the stream's pictures are not H.264 in legacy FLV signalling";
    return false;
  }
  const int32_t cts = int32_t(get24(body + 2) << 8) >> 8;
  if (body[1] == 0) {
    // AVCDecoderConfigurationRecord: (re)start the decoder with it.
    avcodec_free_context(&m_decoder);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_decoder) {
      *error = "no H.264 decoder";
      return false;
    }
    m_decoder->extradata = static_cast<uint8_t*>(av_mallocz(size - 5 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!m_decoder->extradata) return false;
    memcpy(m_decoder->extradata, body + 5, size - 5);
    m_decoder->extradata_size = int(size - 5);
    m_decoder->thread_count = 1;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
      *error = "the H.264 decoder refused the stream's parameter sets";
      return false;
    }
    return true;
  }
  if (body[1] != 1 || !m_decoder) return true;  // pictures before a sequence header cannot be decoded
  if (av_new_packet(m_packet, int(size - 5)) < 0) return false;
  memcpy(m_packet->data, body + 5, size - 5);
  m_packet->dts = time;
  m_packet->pts = int64_t(time) + cts;
  const int r = avcodec_send_packet(m_decoder, m_packet);
  av_packet_unref(m_packet);
  if (r < 0 && r != AVERROR(EAGAIN)) {
    *error = "a picture failed to decode";
    return false;
  }
  return true;
}

bool RtmpReader::decodeOne(std::string* error)
{
  if (m_havePicture) return true;
  for (;;) {
    if (m_decoder) {
      const int r = avcodec_receive_frame(m_decoder, m_frame);
      if (r == 0) {
        if (m_frame->format != AV_PIX_FMT_YUV420P && m_frame->format != AV_PIX_FMT_YUVJ420P) {
          *error = "only 8-bit 4:2:0 H.264 is read";
          return false;
        }
        if ((m_width && (m_frame->width != m_width || m_frame->height != m_height))) {
          *error = "the picture size changed";
          return false;
        }
        m_havePicture = true;
        return true;
      }
      if (r == AVERROR_EOF) {
        *error = "end of stream";
        return false;
      }
    }
    if (m_ended) {
      if (!m_decoder) {
        *error = "end of stream";
        return false;
      }
      avcodec_send_packet(m_decoder, nullptr);  // the pictures the decoder still holds
      continue;
    }
    // The next whole tag from the FLV bytes librtmp gives.
    if (!m_headerSkipped && m_in.size() - m_inPos >= 13) {
      m_inPos += 13;
      m_headerSkipped = true;
    }
    if (m_headerSkipped && m_in.size() - m_inPos >= 11) {
      const uint8_t* t = m_in.data() + m_inPos;
      const uint32_t size = get24(t + 1);
      if (size > kMaxTag) {
        *error = "a tag too large";
        return false;
      }
      if (m_in.size() - m_inPos >= 11 + size + 4) {
        const uint32_t time = get24(t + 4) | uint32_t(t[7]) << 24;
        m_inPos += 11 + size + 4;
        if (!handleTag(t[0] & 0x1F, time, t + 11, size, error)) return false;
        continue;
      }
    }
    if (m_inPos > (1u << 20)) {
      m_in.erase(m_in.begin(), m_in.begin() + long(m_inPos));
      m_inPos = 0;
    }
    char buf[65536];
    const int n = RTMP_Read(m_rtmp, buf, sizeof buf);
    if (n > 0) {
      m_in.insert(m_in.end(), buf, buf + n);
    } else {
      // 0: the stream ended (or nothing came within the time limit).
      if (n < 0 && !m_decoder) {
        *error = RTMP_IsTimedout(m_rtmp) ? "no answer" : "the stream failed";
        return false;
      }
      m_ended = true;
    }
  }
}

void RtmpReader::toUyvy(uint8_t* out) const
{
  const AVFrame* f = m_frame;
  for (int y = 0; y < m_height; ++y) {
    const uint8_t* Y = f->data[0] + ptrdiff_t(y) * f->linesize[0];
    const uint8_t* U = f->data[1] + ptrdiff_t(y / 2) * f->linesize[1];
    const uint8_t* V = f->data[2] + ptrdiff_t(y / 2) * f->linesize[2];
    uint8_t* o = out + size_t(y) * size_t(m_width) * 2;
    for (int x = 0; x + 1 < m_width; x += 2) {
      o[0] = U[x / 2];
      o[1] = Y[x];
      o[2] = V[x / 2];
      o[3] = Y[x + 1];
      o += 4;
    }
  }
}

void RtmpReader::frameRate(uint32_t* rate, uint32_t* scale) const
{
  *rate = *scale = 0;
  if (m_decoder && m_decoder->framerate.num > 0 && m_decoder->framerate.den > 0) {
    *rate = uint32_t(m_decoder->framerate.num);
    *scale = uint32_t(m_decoder->framerate.den);
  } else if (m_frameRate > 0) {
    *rate = uint32_t(m_frameRate * 1000 + 0.5);
    *scale = 1000;
  }
}

bool RtmpReader::next(uint8_t* out, size_t capacity, int64_t* ms, std::string* error)
{
  if (!m_rtmp) {
    *error = "not open";
    return false;
  }
  if (!decodeOne(error)) return false;
  if (capacity < size_t(m_width) * size_t(m_height) * 2) {
    *error = "the buffer is too small for a picture";
    return false;
  }
  toUyvy(out);
  if (ms) *ms = m_frame->pts == AV_NOPTS_VALUE ? m_frame->best_effort_timestamp : m_frame->pts;
  m_havePicture = false;
  av_frame_unref(m_frame);
  return true;
}
