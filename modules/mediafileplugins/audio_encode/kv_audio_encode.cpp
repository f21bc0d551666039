// AAC encoding over libavcodec, ADTS-framed output; Opus over libopus.
#include "kv_audio_encode.h"

#include <string.h>

#include <algorithm>

#include <opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "kvcfg.h"
#include "kvlog.h"

namespace {

// Collects 16-bit PCM in m_queue and gives back at most one compressed packet per call, AAC with
// an ADTS header from libavcodec or a bare packet from libopus. Init closes what was open, copies
// the record and picks the codec. EncodeFrameAudio appends the input, feeds one codec frame from
// the front of the queue and reports the bytes still waiting, so a caller can call again without
// input. Once m_finishing is set, the AAC path also sends the short last frame and drains the
// encoder until m_eof.
constexpr size_t kQueueLimit = KV_Audio_Encode::kQueueBytes;
// Largest Opus packet handed out.
constexpr int kOpusPacketBytes = 1500;

// The position in the table is the rate index that the ADTS header carries: 44100 gives 4. A rate
// not listed is written as 3, the index of 48000.
int rateIndex(int rate)
{
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == rate) return i;
  return 3;
}

// Accepts the code in either byte order, as does isAes3.
bool isOpus(uint32_t code) { return code == 0x4F707573u || code == 0x7375704Fu; }

bool isAes3(uint32_t code) { return code == 0x61657333u || code == 0x33736561u; }

} // namespace

KV_Audio_Encode::~KV_Audio_Encode() { Close(); }

// Leaves m_record alone. The pointers are nulled, so a second call does nothing more.
void KV_Audio_Encode::Close()
{
  closeAac();
  if (m_opus) opus_encoder_destroy(m_opus);
  m_opus = nullptr;
  m_opusCodec = false;
  m_opusLookahead = 0;
  m_queue.clear();
}

// Apart from Close so that Flush can restart the encoder without losing m_queue.
void KV_Audio_Encode::closeAac()
{
  avcodec_free_context(&m_context);
  av_frame_free(&m_frame);
  av_packet_free(&m_packet);
  m_draining = m_finishing = m_eof = false;
}

uint32_t KV_Audio_Encode::Init(const XJQAUDIO* audio)
{
  Close();
  if (!audio || audio->wfx.samplesPerSec == 0) return 0xFFFFFFFFu;
  // The queue is kept below this size everywhere, so appending does not have to reallocate.
  m_queue.reserve(kQueueLimit);
  // Copied before the codec is chosen: Flush reopens from it, and EncodeFrameAudio reads its
  // handler to tell 'aes3' from a failed open.
  m_record = *audio;
  // 'aes3' sound is stored as it comes: no encoder; any other handler is
  // AAC ('aac ', 'mp4a').
  if (isAes3(audio->fccHandler)) return 0;
  if (isOpus(audio->fccHandler)) return openOpus(audio);
  return openAac(audio);
}

uint32_t KV_Audio_Encode::openOpus(const XJQAUDIO* audio)
{
  m_opusCodec = true;
  const int channels = audio->wfx.channels == 1 ? 1 : 2;
  const opus_int32 rate = opus_int32(audio->wfx.samplesPerSec);
  int err = OPUS_OK;
  m_opus = opus_encoder_create(rate, channels, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !m_opus) {
    ErrOut("Cannot create OPUS encoder: %s\n", opus_strerror(err));
    if (m_opus) opus_encoder_destroy(m_opus);
    m_opus = nullptr;
    return 0xFFFFFFFFu;
  }
  opus_encoder_init(m_opus, rate, channels, OPUS_APPLICATION_AUDIO);
  opus_encoder_ctl(m_opus, OPUS_SET_DTX(0));
  opus_encoder_ctl(m_opus, OPUS_SET_FORCE_CHANNELS(channels));
  // The Opus rate is fixed for mono and stereo alike; BitRate() serves AAC only.
  opus_encoder_ctl(m_opus, OPUS_SET_BITRATE(96000));
  opus_encoder_ctl(m_opus, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
  opus_encoder_ctl(m_opus, OPUS_SET_VBR(1));
  opus_encoder_ctl(m_opus, OPUS_SET_VBR_CONSTRAINT(0));
  opus_encoder_ctl(m_opus, OPUS_SET_COMPLEXITY(7));
  opus_encoder_ctl(m_opus, OPUS_SET_INBAND_FEC(0));
  opus_int32 lookahead = 0;
  // The encoder's delay in samples, kept for Delay() to report.
  opus_encoder_ctl(m_opus, OPUS_GET_LOOKAHEAD(&lookahead));
  opus_encoder_ctl(m_opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  m_opusChannels = channels;
  m_opusLookahead = lookahead;
  // Mono takes the first sample of every 16-bit pair given, unless the
  // caller says its input is mono (m_inputFrameBytes 2).
  m_inputChannels = uint32_t(channels);
  m_inputFrameBytes = 4;
  return 0;
}

// The rate of a stereo pair in bits per second. An m_bitRate set by the caller wins over the
// configuration, where a missing value is stored as 128000.
uint32_t KV_Audio_Encode::BitRate() const
{
  if (m_bitRate) return m_bitRate;
  uint32_t bitRate = 128000;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "AACBitRate", &bitRate, 0) != 0)
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\QTMovie", "AACBitRate", &bitRate, 1);
  return bitRate;
}

// Values below 8000 are read as kilobits: 192 becomes 192000, and 7999 becomes 7999000 and is held
// at 512000. 0 and 0xFFFFFFFF give 0, the value on which BitRate() turns to the configuration.
uint32_t KV_Audio_Encode::BitRateOption(uint32_t value)
{
  if (value == 0 || value == 0xFFFFFFFFu) return 0;
  const uint64_t bits = value < 8000 ? uint64_t(value) * 1000 : value;
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(bits, 8000), 512000));
}

uint32_t KV_Audio_Encode::openAac(const XJQAUDIO* audio)
{
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    ErrOut("WARNING(kvx_mov2): no AAC encoder\n");
    return 0xFFFFFFFFu;
  }
  const uint32_t bitRate = BitRate();
  // Counts with an AAC channel configuration of their own are encoded as
  // that layout (the samples in its order); any other count as a pair.
  const int channels = AacChannelConfiguration(audio->wfx.channels) ? audio->wfx.channels : 2;
  m_context = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_context || !m_frame || !m_packet) {
    closeAac();
    return 0xFFFFFFFFu;
  }
  m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_context->sample_rate = int(audio->wfx.samplesPerSec);
  // The layout of each count, its channels in libavcodec's order.
  static const uint64_t kLayouts[] = {AV_CH_LAYOUT_MONO,         AV_CH_LAYOUT_STEREO,      AV_CH_LAYOUT_SURROUND,
                                      AV_CH_LAYOUT_4POINT0,      AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK,
                                      AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_7POINT1};
  // channels is 1 to 6 or 8 here, so the seventh entry only fills its place.
  av_channel_layout_from_mask(&m_context->ch_layout, kLayouts[channels - 1]);
  // Scaled from the stereo rate: 128000 gives 64000 for mono and 384000 for six channels.
  m_context->bit_rate = int64_t(bitRate) * channels / 2;
  m_context->time_base = AVRational{1, m_context->sample_rate};
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    ErrOut("WARNING(kvx_mov2): the AAC encoder does not open\n");
    closeAac();
    return 0xFFFFFFFFu;
  }
  m_inputChannels = uint32_t(channels);
  m_inputFrameBytes = 2u * uint32_t(channels);
  return 0;
}

// Samples the encoder puts in front of the real sound; 0 when no encoder is open.
int32_t KV_Audio_Encode::Delay() const
{
  if (m_opusCodec) return m_opus ? m_opusLookahead : 0;
  return m_context ? m_context->initial_padding : 0;
}

// n counts bytes. A positive n adds silence at the end, a negative one takes the newest bytes
// away: with 1000 queued, -300 leaves 700 and -2000 leaves 0. The new queue size is answered.
int32_t KV_Audio_Encode::PadQueue(int32_t n)
{
  if (n > 0) {
    // The queue stays below its size.
    const size_t room = kQueueLimit - 1 - std::min(m_queue.size(), kQueueLimit - 1);
    m_queue.resize(m_queue.size() + std::min(size_t(n), room), 0);
  } else {
    // Widened before the sign is turned, since the lowest 32-bit value has no positive
    // counterpart.
    const size_t drop = size_t(-int64_t(n));
    m_queue.resize(drop >= m_queue.size() ? 0 : m_queue.size() - drop);
  }
  return int32_t(m_queue.size());
}

uint32_t KV_Audio_Encode::Flush()
{
  // The AAC encoder starts over (its delayed units dropped); libavcodec's
  // AAC encoder cannot be flushed in place, so it is opened again.
  if (m_context) {
    closeAac();
    openAac(&m_record);
  }
  return 0;
}

// *outLen holds the room on entry and the packet size on return. An answer of 0 with length 0
// means that more input is needed.
uint32_t KV_Audio_Encode::encodeOpus(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes,
                                     uint64_t* queued)
{
  const uint32_t room = outLen ? *outLen : 0;
  if (outLen) *outLen = 0;
  if (queued) *queued = 0;
  if (!m_opus) return 0;
  if (input && inputBytes) {
    const uint32_t frameBytes = std::max<uint32_t>(m_inputFrameBytes, 2);
    // Mono keeps one 16-bit sample of each input frame, so 400 bytes in 4-byte frames add 200. The
    // lower limit of 2 on frameBytes keeps the division and the loop below valid.
    const size_t adding = m_opusChannels == 2 ? inputBytes : size_t(inputBytes / frameBytes) * 2;
    // On overflow both the queue and the new input are dropped.
    if (m_queue.size() + adding >= kQueueLimit) {
      ErrOut("Opus encoding failing, more than %d bytes in queue (%d + %d). ", int(kQueueLimit), int(m_queue.size()),
             int(inputBytes));
      m_queue.clear();
    } else if (m_opusChannels == 2) {
      m_queue.insert(m_queue.end(), input, input + inputBytes);
    } else {
      for (uint32_t at = 0; at + frameBytes <= inputBytes; at += frameBytes)
        m_queue.insert(m_queue.end(), input + at, input + at + 2);
    }
  }
  const size_t need = size_t(m_opusChannels) * kOpusFrameSamples * 2;
  if (m_queue.size() < need) return 0;
  opus_int16 pcm[2 * kOpusFrameSamples];
  memcpy(pcm, m_queue.data(), need);
  const int r = out && room ? opus_encode(m_opus, pcm, int(kOpusFrameSamples), out,
                                          std::min<int>(int(std::min<uint32_t>(room, 65535)), kOpusPacketBytes))
                            : OPUS_BUFFER_TOO_SMALL;
  // The frame leaves the queue even when encoding failed or there was no room for output, so one
  // failure cannot block the sound behind it.
  m_queue.erase(m_queue.begin(), m_queue.begin() + ptrdiff_t(need));
  if (queued) *queued = m_queue.size();
  if (r < 1 || r > 65535) return 0xFFFFFFFFu;
  if (outLen) *outLen = uint32_t(r);
  return 0;
}

// Gives the encoder one frame from the queue, or, when draining with an empty queue, the end mark.
// Too little input without drain is no error.
bool KV_Audio_Encode::sendQueued(bool drain)
{
  const int n = m_context->frame_size > 0 ? m_context->frame_size : 1024;
  const uint32_t inCh = std::max<uint32_t>(m_inputChannels, 1);
  // Bytes of one codec frame: 1024 stereo samples are 1024 * 2 * 2 = 4096.
  const size_t unit = size_t(n) * inCh * 2;
  if (m_queue.size() >= unit || (drain && !m_queue.empty())) {
    // Less than a full frame is sent only while draining, as libavcodec takes a short frame only
    // as the last one: 1000 bytes of stereo are 250 samples.
    const int count = int(std::min(m_queue.size(), unit) / (inCh * 2));
    m_frame->nb_samples = count;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = m_context->sample_rate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout);
    // New planes each time, because the encoder may still hold a reference to the previous ones.
    if (av_frame_get_buffer(m_frame, 0) < 0) return false;
    const int outCh = m_context->ch_layout.nb_channels;
    for (int c = 0; c < outCh; ++c) {
      float* dst = reinterpret_cast<float*>(m_frame->data[c]);
      // When the encoder has more channels than the input, the last input channel is repeated, so
      // mono input fills both sides of a pair.
      const uint32_t from = std::min<uint32_t>(uint32_t(c), inCh - 1);
      for (int i = 0; i < count; ++i) {
        int16_t s;
        // The queue is a run of bytes, so the sample is copied out instead of being read through a
        // cast pointer.
        memcpy(&s, &m_queue[(size_t(i) * inCh + from) * 2], 2);
        dst[i] = float(s) / 32768.0f;
      }
    }
    const int r = avcodec_send_frame(m_context, m_frame);
    av_frame_unref(m_frame);
    m_queue.erase(m_queue.begin(), m_queue.begin() + ptrdiff_t(size_t(count) * inCh * 2));
    return r >= 0;
  }
  // A null frame tells libavcodec that no more input follows. It may be sent only once; a second
  // one would be answered with an error.
  if (drain && !m_draining) {
    m_draining = true;
    return avcodec_send_frame(m_context, nullptr) >= 0;
  }
  return true;
}

uint32_t KV_Audio_Encode::EncodeFrameAudio(uint8_t* out, uint32_t* outLen, const uint8_t* input, uint32_t inputBytes,
                                           uint64_t* queued)
{
  if (m_opusCodec) return encodeOpus(out, outLen, input, inputBytes, queued);
  const uint32_t room = outLen ? *outLen : 0;
  if (outLen) *outLen = 0;
  if (!m_context) {
    // 'aes3' and closed encoders produce nothing.
    if (queued) *queued = 0;
    return isAes3(m_record.fccHandler) ? 0 : 0xFFFFFFFFu;
  }
  if (m_queue.size() + inputBytes >= kQueueLimit) {
    // The queue is emptied and this input dropped.
    ErrOut("AAC encoding failing, more than %d bytes in queue (%d + %d). ", int(kQueueLimit), int(m_queue.size()),
           int(inputBytes));
    m_queue.clear();
  } else if (input && inputBytes) {
    m_queue.insert(m_queue.end(), input, input + inputBytes);
  }
  const bool drain = m_finishing;
  // Waiting packets are fetched first, since a full encoder refuses new frames. EAGAIN means that
  // it wants input, so one frame is sent and the fetch repeated; a second EAGAIN gives 0 with no
  // output while the encoder fills its delay.
  int got = avcodec_receive_packet(m_context, m_packet);
  if (got == AVERROR(EAGAIN)) {
    if (!sendQueued(drain)) return 0xFFFFFFFFu;
    got = avcodec_receive_packet(m_context, m_packet);
  }
  if (got == 0) {
    const uint32_t size = uint32_t(m_packet->size) + 7;
    // The header's length field has 13 bits, hence the limit of 8192. A packet that does not fit
    // is dropped and *outLen stays 0.
    if (out && size <= room && size < 8192) {
      // ADTS header, protection absent, AAC LC.
      const int ch = AacChannelConfiguration(m_context->ch_layout.nb_channels);
      const int ri = rateIndex(m_context->sample_rate);
      out[0] = 0xFF;
      out[1] = 0xF1;
      // Stereo at 48000 has rate index 3 and configuration 2: this byte is 0x4C and, for sizes
      // under 2048, the next is 0x80. A size of 400 then gives 0x32 and 0x1F.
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

int KV_Audio_Encode::AacChannelConfiguration(int channels)
{
  // 1-6 channels are configurations 1-6; eight (7.1) is configuration 7.
  // Seven channels and more than eight have none.
  return channels >= 1 && channels <= 6 ? channels : channels == 8 ? 7 : 0;
}

void KV_Audio_Encode::MakeAudioSpecificConfig(const uint8_t* adts, uint8_t config[2], uint32_t channels)
{
  if (adts) {
    const uint8_t b = adts[2];
    // The ADTS profile is one less than the object type, hence the + 1. The rate index is split,
    // three bits here and the last in the next byte: 0x4C with 0x80 after it gives 0x11 0x90.
    config[0] = uint8_t((((b >> 6) + 1) << 3) | ((b >> 3) & 7));
    // The header's own channel configuration (eight channels are 7).
    const uint32_t configured = uint32_t(((b & 1) << 2) | (adts[3] >> 6));
    config[1] = uint8_t((((b >> 2) & 1) << 7) | ((configured ? configured : channels & 15) << 3));
  } else {
    const int configured = AacChannelConfiguration(int(channels));
    // Without a header, AAC LC at 48000 is assumed: stereo gives 0x11 0x90, eight channels 0x11
    // 0xB8.
    config[0] = 0x11;
    config[1] = uint8_t(0x80 | ((configured ? uint32_t(configured) : channels & 15) << 3));
  }
}
