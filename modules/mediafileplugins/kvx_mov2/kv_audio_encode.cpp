// AAC encoding over libavcodec, ADTS-framed output.
#include "kv_audio_encode.h"

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "kvcfg.h"
#include "kvlog.h"

namespace {

// Bytes, not samples. EncodeFrameAudio lets the queue grow to at most 99999.
constexpr size_t kQueueLimit = 100000;

int rateIndex(int rate)
{
  // The position in this table is the sampling frequency index written into the ADTS header, so
  // the order must not change.
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  // A rate outside the table is labelled with the index of 48000.
  return 3;
}

bool isAac(uint32_t code)
{
  // 'aac ' and 'mp4a' in either byte order.
  return code == 0x61616320u || code == 0x20636161u || code == 0x6D703461u || code == 0x6134706Du;
}

} // namespace

KV_Audio_Encode::~KV_Audio_Encode() { Close(); }

void KV_Audio_Encode::Close()
{
  // The three free calls accept null and reset the pointers, so Close may run repeatedly, on a
  // half-built encoder or before Init.
  avcodec_free_context(&m_context);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  m_queue.clear();
  // Clearing m_finishing here means Finish has to be called again after each Init.
  m_draining = m_finishing = m_eof = false;
}

uint32_t KV_Audio_Encode::Init(const XJQAUDIO* audio)
{
  Close();
  if (!audio || !isAac(audio->fccHandler) || audio->wfx.samplesPerSec == 0) return 0xFFFFFFFFu;
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    ErrOut("WARNING(kvx_mov2): no AAC encoder\n");
    return 0xFFFFFFFFu;
  }
  uint32_t bitRate = 128000;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "AACBitRate", &bitRate, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "AACBitRate", &bitRate, 1);
  const int channels = audio->wfx.channels == 1 ? 1 : 2;
  m_context = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_context || !m_frame || !m_packet) {
    Close();
    return 0xFFFFFFFFu;
  }
  m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_context->sample_rate = int(audio->wfx.samplesPerSec);
  av_channel_layout_default(&m_context->ch_layout, channels);
  // The setting is a stereo figure: 128000 gives 128000 for two channels and 64000 for one.
  m_context->bit_rate = int64_t(bitRate) * channels / 2;
  m_context->time_base = AVRational{1, m_context->sample_rate};
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    ErrOut("WARNING(kvx_mov2): the AAC encoder does not open\n");
    Close();
    return 0xFFFFFFFFu;
  }
  m_inputChannels = uint32_t(channels);
  m_inputFrameBytes = 2u * uint32_t(channels);
  // Reserved once up to the limit, so appending input does not reallocate.
  m_queue.reserve(kQueueLimit);
  return 0;
}

int32_t KV_Audio_Encode::Delay() const { return m_context ? m_context->initial_padding : 0; }

// Makes at most one send per call: a full unit, a shorter last one when draining, or else the null
// frame that starts the encoder's flush. True with nothing sent means more input is needed.
bool KV_Audio_Encode::sendQueued(bool drain)
{
  const int n = m_context->frame_size > 0 ? m_context->frame_size : 1024;
  const uint32_t inCh = std::max<uint32_t>(m_inputChannels, 1);
  // With 1024 samples and stereo input, a unit is 4096 bytes.
  const size_t unit = size_t(n) * inCh * 2;
  if (m_queue.size() >= unit || (drain && !m_queue.empty())) {
    const int count = int(std::min(m_queue.size(), unit) / (inCh * 2));
    m_frame->nb_samples = count;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = m_context->sample_rate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
    // Sample count, format and layout must be set before this call, which sizes the planes from
    // them.
    if (av_frame_get_buffer(m_frame, 0) < 0) return false;
    const int outCh = m_context->ch_layout.nb_channels;
    for (int c = 0; c < outCh; ++c) {
      float* dst = reinterpret_cast<float*>(m_frame->data[c]);
      // When the output has more channels than the input, the last input channel is repeated.
      const uint32_t from = std::min<uint32_t>(uint32_t(c), inCh - 1);
      for (int i = 0; i < count; ++i) {
        int16_t s;
        memcpy(&s, &m_queue[(size_t(i) * inCh + from) * 2], 2);
        // Scales to -1.0 up to just under 1.0: 16384 becomes 0.5.
        dst[i] = float(s) / 32768.0f;
      }
    }
    const int r = avcodec_send_frame(m_context, m_frame);
    av_frame_unref(m_frame);
    m_queue.erase(m_queue.begin(), m_queue.begin() + ptrdiff_t(size_t(count) * inCh * 2));
    return r >= 0;
  }
  // m_draining keeps the null frame from being sent twice.
  if (drain && !m_draining) {
    m_draining = true;
    return avcodec_send_frame(m_context, nullptr) >= 0;
  }
  return true;
}

uint32_t KV_Audio_Encode::EncodeFrameAudio(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes,
                                           uint64_t* queued)
{
  const uint32_t room = outLen ? *outLen : 0;
  if (outLen) *outLen = 0;
  if (!m_context) return 0xFFFFFFFFu;
  if (m_queue.size() + inputBytes > kQueueLimit - 1) {
    ErrOut("AAC encoding failing, more than %d bytes in queue (%d + %d). ", int(kQueueLimit - 1), int(m_queue.size()),
           int(inputBytes));
    // Only the older bytes are dropped; the new input is still queued below.
    m_queue.clear();
  }
  if (input && inputBytes) m_queue.insert(m_queue.end(), input, input + inputBytes);
  const bool drain = m_finishing;
  // Packets are fetched before anything is sent, so a unit the encoder already holds comes out
  // first. EAGAIN says it wants input; a second EAGAIN after sending is normal and leaves *outLen
  // at 0.
  int got = avcodec_receive_packet(m_context, m_packet);
  if (got == AVERROR(EAGAIN)) {
    if (!sendQueued(drain)) return 0xFFFFFFFFu;
    got = avcodec_receive_packet(m_context, m_packet);
  }
  if (got == 0) {
    const uint32_t size = uint32_t(m_packet->size) + 7;
    // The ADTS length field has 13 bits and counts the 7 header bytes, hence the 8192 bound.
    if (out && size <= room && size < 8192) {
      // ADTS header, protection absent, AAC LC.
      const int ch = m_context->ch_layout.nb_channels;
      const int ri = rateIndex(m_context->sample_rate);
      out[0] = 0xFF;
      out[1] = 0xF1;
      // Profile is the object type less one, so AAC LC is 1. 48 kHz stereo gives 0x4C.
      out[2] = uint8_t((1 << 6) | (ri << 2) | ((ch >> 2) & 1));
      out[3] = uint8_t(((ch & 3) << 6) | (size >> 11));
      out[4] = uint8_t((size >> 3) & 0xFF);
      out[5] = uint8_t(((size & 7) << 5) | 0x1F);
      out[6] = 0xFC;
      memcpy(out + 7, m_packet->data, size_t(m_packet->size));
      *outLen = size;
    }
    av_packet_unref(m_packet);
  } else if (got == AVERROR_EOF) {
    m_eof = true;
  } else if (got != AVERROR(EAGAIN)) {
    return 0xFFFFFFFFu;
  }
  if (queued) *queued = m_queue.size();
  return 0;
}

void KV_Audio_Encode::MakeAudioSpecificConfig(const uint8_t* adts, uint8_t config[2], uint32_t channels)
{
  if (adts) {
    const uint8_t b = adts[2];
    // Regroups ADTS fields: object type, then the rate index split across both bytes. 0x4C with
    // two channels gives 0x11 0x90.
    config[0] = uint8_t((((b >> 6) + 1) << 3) | ((b >> 3) & 7));
    config[1] = uint8_t((((b >> 2) & 1) << 7) | (channels << 3));
  } else {
    config[0] = 0x11;
    config[1] = uint8_t(0x80 | (channels << 3));
  }
}
