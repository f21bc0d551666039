// Compressed-audio decoding into a sample-addressed PCM buffer.
#include "kv_audio_decode.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <opus/opus.h>
}
#include "ffcalls.h"

#include "kvutil.h"

namespace {

// Turns compressed packets into interleaved PCM and keeps it in one heap buffer whose first frame
// has the position m_startSample. Init comes first: it picks libavcodec or libopus and fixes
// m_channels, m_outBits and m_bytesPerFrame, the unit behind the later sizes and offsets.
// DecodeFrameAudioBuffered makes room with CheckBuffer and appends through DecodeFrameAudio and
// convertFrame; PullAudio and RemoveSamples take frames from the front and move the rest down. The
// two deinterleave functions at the end use none of this state.
std::string g_tag = "kvx_Mxf";

void warn(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(%s): %s\n", g_tag.c_str(), text); }

// Guards the two values below, which all decoders in the process share. The setting is read once,
// so a later change in the configuration is not seen.
std::mutex g_loadLock;
bool g_settingRead = false;
uint32_t g_allowFFmpeg = 1;

// Expects a value already scaled to 16-bit units. The cast cuts toward zero, so callers round
// first: 0.99999 * 32768 is 32767.67, rounds to 32768 and is held at 32767.
inline int16_t clip16(double v)
{
  // Decoders overshoot full scale; wrapping would turn that into loud clicks.
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return int16_t(v);
}

// Sample i of channel c of a frame, as signed 16 bits.
inline int16_t sampleAt(const AVFrame* f, AVSampleFormat fmt, int channels, int c, int i)
{
  // Planar formats have one plane per channel, indexed by sample alone; packed ones keep all
  // channels in plane 0. In packed stereo, sample 5 of channel 1 is at 5 * 2 + 1 = 11.
  const bool planar = av_sample_fmt_is_planar(fmt);
  const uint8_t* plane = f->extended_data[planar ? c : 0];
  const int k = planar ? i : i * channels + c;
  switch (fmt) {
  // Unsigned 8-bit sound has its zero at 128, so 0 becomes -32768 and 255 becomes 32512.
  case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: return int16_t((int(plane[k]) - 128) * 256);
  case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t*>(plane)[k];
  case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: return int16_t(reinterpret_cast<const int32_t*>(plane)[k] >> 16);
  // Rounded from x * 32768, as FFmpeg's own conversion does, so a decode
  // here equals ffmpeg's s16 output.
  case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
    return clip16(double(lrintf(reinterpret_cast<const float*>(plane)[k] * 32768.0f)));
  case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP: return clip16(double(lrint(reinterpret_cast<const double*>(plane)[k] * 32768.0)));
  // convertFrame turns away formats outside U8 to DBLP before it calls here, so this answer is not
  // reached from there.
  default: return 0;
  }
}

// Texts for libopus's negative result codes. Other values give null, on which the caller prints
// nothing.
const char* opusErrorText(int n)
{
  switch (n) {
  case -1: return "Opus decode error bad argument";
  case -2: return "Opus decode error buffer too small";
  case -3: return "Opus decode error internal error";
  case -4: return "Opus decode error invalid packet";
  case -5: return "Opus decode error unimplemented";
  case -6: return "Opus decode error invalid state";
  case -7: return "Opus decode error allocation failed";
  default: return nullptr;
  }
}

} // namespace

// A null or empty tag leaves the current one in place.
void KVAudioDecodeSetTag(const char* tag)
{
  if (tag && *tag) g_tag = tag;
}

int32_t LoadFFmpegLibraries()
{
  // libavcodec is linked; what stays is the setting that may forbid it.
  std::lock_guard<std::mutex> lock(g_loadLock);
  if (!g_settingRead) {
    uint32_t value = g_allowFFmpeg;
    // The last argument tells the calls apart: 0 reads, 1 writes. A non-zero answer to the read
    // counts as a missing value, and the default of 1 is then stored so that it can be found and
    // edited.
    if (kvCFGValueDword(-1, "Brantor\\Codecs\\FFMPEG", "AllowFFMPEG", &value, 0) != 0) {
      kvCFGValueDword(-1, "Brantor\\Codecs\\FFMPEG", "AllowFFMPEG", &value, 1);
      kvCFGSave(-1, nullptr, 0);
      kvCFGClose(-1, 1);
    }
    g_allowFFmpeg = value;
    g_settingRead = true;
  }
  return g_allowFFmpeg ? 0 : -1;
}

KV_Audio_Decode::KV_Audio_Decode() = default;

KV_Audio_Decode::~KV_Audio_Decode()
{
  // The libavcodec calls and free() accept null pointers, so a decoder that was never opened goes
  // through the same lines.
  avcodec_free_context(&m_avContext);
  av_frame_free(&m_avFrame);
  av_packet_free(&m_avPacket);
  free(m_sampleBuffer);
  if (m_opusDecoder) opus_decoder_destroy(m_opusDecoder);
}

uint32_t KV_Audio_Decode::Init(XJQAUDIO* audio)
{
  if (!audio) return 0xFFFFFFFFu;
  // A decoder set up again (a file opened anew) lets go of the last codec.
  avcodec_free_context(&m_avContext);
  m_avCodec = nullptr;
  if (m_opusDecoder) opus_decoder_destroy(m_opusDecoder);
  m_opusDecoder = nullptr;
  // Only the counts are reset. The sample buffer stays for the next stream, which works because
  // its capacity is kept in bytes and does not depend on the old frame size.
  m_startSample = 0;
  m_bufferedSamples = 0;
  // Tested only after the AES3 and Opus branches, which do not need libavcodec and go on working
  // when the setting forbids it.
  const bool ffmpeg = LoadFFmpegLibraries() == 0;
  m_codecFourcc = audio->fccHandler;
  m_bitsPerSample = audio->wfx.bitsPerSample;
  // At least one channel, since m_bytesPerFrame is a divisor later on.
  m_channels = std::max<uint32_t>(1, audio->wfx.channels);
  // Lossless sound deeper than 16 bits keeps its bits.
  m_outBits = m_codecFourcc == KVAD_FCC_ALAC && m_bitsPerSample > 16 ? 32 : 16;
  // Stereo at 16 bits gives 4 bytes; six channels of 24-bit ALAC give 32 / 8 * 6 = 24.
  m_bytesPerFrame = int32_t(m_outBits / 8 * m_channels);

  // Success without a decoder: DecodeFrameAudio answers -1 for such a stream.
  if (m_codecFourcc == KVAD_FCC_AES3) return 0;
  if (m_codecFourcc == KVAD_FCC_OPUS) {
    int err = 0;
    // A record with more than two channels is decoded as stereo too, so m_channels may differ from
    // the record's count afterwards.
    const int ch = audio->wfx.channels == 1 ? 1 : 2;
    m_opusDecoder = opus_decoder_create(int32_t(audio->wfx.samplesPerSec), ch, &err);
    // The buffer holds what the decoder gives: one or two channels.
    m_channels = uint32_t(ch);
    m_bytesPerFrame = 2 * ch;
    if (err != OPUS_OK || !m_opusDecoder) {
      ErrOut("Cannot create OPUS decoder: %d\n", err);
      m_opusDecoder = nullptr;
      // A sample rate that libopus does not take gives OPUS_BAD_ARG (-1), which the caller sees as
      // 0xFFFFFFFF.
      return uint32_t(err);
    }
    return 0;
  }
  AVCodecID id = AV_CODEC_ID_AAC;
  switch (m_codecFourcc) {
  case KVAD_FCC_MP1: id = AV_CODEC_ID_MP1; break;
  case KVAD_FCC_MP2: id = AV_CODEC_ID_MP2; break;
  case KVAD_FCC_MP3: id = AV_CODEC_ID_MP3; break;
  case KVAD_FCC_AC3: id = AV_CODEC_ID_AC3; break;
  case KVAD_FCC_EAC3: id = AV_CODEC_ID_EAC3; break;
  case KVAD_FCC_ALAC: id = AV_CODEC_ID_ALAC; break;
  default: id = AV_CODEC_ID_AAC; break; // "aac " and codes without a decoder of their own
  }
  if (!ffmpeg) {
    warn("Unable to open audio decoder: FFmpeg is switched off (AllowFFMPEG)");
    return 0xFFFFFFFFu;
  }
  m_avCodec = avcodec_find_decoder(id);
  // The E-AC-3 decoder also reads plain AC-3, so it stands in when the build has no AC-3 decoder.
  if (!m_avCodec && id == AV_CODEC_ID_AC3) m_avCodec = avcodec_find_decoder(AV_CODEC_ID_EAC3);
  if (!m_avCodec) {
    warn("Unable to open audio decoder f");
    return 0xFFFFFFFFu;
  }
  m_avContext = avcodec_alloc_context3(m_avCodec);
  if (!m_avContext) {
    m_avCodec = nullptr;
    warn("Unable to open audio decoder f");
    return 0xFFFFFFFFu;
  }
  // The size field is limited to the record's own array, because the copy below reads from that
  // array.
  const uint32_t extra = std::min<uint32_t>(audio->wfx.extraSize, sizeof audio->extra);
  if (extra) {
    // libavcodec's bit readers may run past the end of the data, hence the zeroed padding. The
    // block must come from the av_malloc family, as the context owns it and releases it with its
    // own free call.
    m_avContext->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    if (m_avContext->extradata) {
      memcpy(m_avContext->extradata, audio->extra, extra);
      m_avContext->extradata_size = int(extra);
    }
  }
  // AC-3 dither noise seeded from each frame, not from the frames decoded
  // before: a decode after a seek gives the samples of a decode from the
  // start.
  AVDictionary* options = nullptr;
  if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) av_dict_set(&options, "cons_noisegen", "1", 0);
  const int opened = avcodec_open2(m_avContext, m_avCodec, &options);
  // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed whether or
  // not the open succeeded.
  av_dict_free(&options);
  if (opened < 0) {
    // Some files carry configuration the decoder rejects; the stream's own
    // headers are often enough.
    avcodec_free_context(&m_avContext);
    // The extradata went with the freed context, so this attempt starts without any.
    m_avContext = avcodec_alloc_context3(m_avCodec);
    if (m_avContext && avcodec_open2(m_avContext, m_avCodec, nullptr) == 0) {
      ErrOut("\nKV_Audio_Decode::Init Opened without Context Data");
    } else {
      avcodec_free_context(&m_avContext);
      m_avCodec = nullptr;
      warn("Unable to open audio decoder f");
      return 0xFFFFFFFFu;
    }
  }
  return 0;
}

// Forgets all decoded sound but keeps the codec open and the buffer allocated. The flush drops
// frames libavcodec still holds, which would otherwise come out in front of the new position's
// sound.
uint32_t KV_Audio_Decode::Reset()
{
  if (m_avContext) avcodec_flush_buffers(m_avContext);
  if (m_sampleBuffer && m_bufferedSamples) memset(m_sampleBuffer, 0, size_t(m_bufferedSamples) * m_bytesPerFrame);
  m_startSample = 0;
  m_bufferedSamples = 0;
  return 0;
}

// Grows the buffer if needed and never shrinks it. The block may move, so addresses into
// m_sampleBuffer taken before the call must be formed again.
uint32_t KV_Audio_Decode::CheckBuffer(uint64_t frames)
{
  const uint64_t need = frames * uint64_t(m_bytesPerFrame);
  // Keeps sizes within a signed 32-bit range; with 4-byte frames that is 536870911 frames.
  if (need > 0x7FFFFFFFu) {
    warn("Unable to alloc audio buffer\n");
    return KVAD_NO_MEMORY;
  }
  if (!m_sampleBuffer) {
    // The first block is generous so that ordinary streams seldom grow it. For 4096 stereo frames,
    // need * 8 is 131072 bytes and the floor of 67072 frames is 268288, so 268288 is allocated.
    const uint64_t cap = std::max<uint64_t>(uint64_t(m_bytesPerFrame) * 67072, need * 8);
    m_sampleBuffer = static_cast<uint8_t*>(malloc(size_t(std::min<uint64_t>(cap, 0x7FFFFFFFu))));
    if (!m_sampleBuffer) {
      warn("Unable to alloc audio buffer\n");
      return KVAD_NO_MEMORY;
    }
    m_bufferCapacity = uint32_t(std::min<uint64_t>(cap, 0x7FFFFFFFu));
    return 0;
  }
  if (need <= m_bufferCapacity) return 0;
  // Twice the need, so that a slowly filling buffer is not copied at each packet.
  const uint64_t cap = std::min<uint64_t>(need * 2, 0x7FFFFFFFu);
  uint8_t* grown = static_cast<uint8_t*>(realloc(m_sampleBuffer, size_t(cap)));
  if (!grown) {
    // The old samples go with the old block: the counts must say so.
    free(m_sampleBuffer);
    m_sampleBuffer = nullptr;
    m_bufferCapacity = 0;
    m_bufferedSamples = 0;
    warn("Unable to alloc audio buffer\n");
    return KVAD_NO_MEMORY;
  }
  m_sampleBuffer = grown;
  m_bufferCapacity = uint32_t(cap);
  return 0;
}

// Writes m_avFrame as m_channels interleaved samples and answers the bytes written. Frames beyond
// roomBytes are cut off and not kept for a later call; an unsupported format gives 0.
uint32_t KV_Audio_Decode::convertFrame(int16_t* out, uint32_t roomBytes)
{
  const AVSampleFormat fmt = AVSampleFormat(m_avFrame->format);
  const int srcCh = m_avFrame->ch_layout.nb_channels;
  if (srcCh <= 0 || fmt > AV_SAMPLE_FMT_DBLP || fmt < 0) return 0;
  const uint32_t outCh = m_channels;
  if (m_outBits == 32) {
    // Integer samples to the top of 32 bits (ALAC gives 16 or 32).
    const uint32_t frames = std::min<uint32_t>(uint32_t(m_avFrame->nb_samples), roomBytes / (4 * outCh));
    const bool planar = av_sample_fmt_is_planar(fmt);
    const bool s32 = fmt == AV_SAMPLE_FMT_S32 || fmt == AV_SAMPLE_FMT_S32P;
    if (!s32 && fmt != AV_SAMPLE_FMT_S16 && fmt != AV_SAMPLE_FMT_S16P) return 0;
    int32_t* o = reinterpret_cast<int32_t*>(out);
    for (uint32_t c = 0; c < outCh; ++c) {
      // A channel the frame does not have is marked -1 and filled with silence.
      const int src = int(c) < srcCh ? int(c) : -1;
      for (uint32_t i = 0; i < frames; ++i) {
        int32_t v = 0;
        if (src >= 0) {
          const size_t k = planar ? i : size_t(i) * size_t(srcCh) + size_t(src);
          const uint8_t* plane = m_avFrame->extended_data[planar ? src : 0];
          // The shift is done on the unsigned value because shifting a negative number left is not
          // defined in older C++. Sample -1 becomes 0xFFFF0000, which is -65536.
          v = s32 ? reinterpret_cast<const int32_t*>(plane)[k] : int32_t(uint32_t(reinterpret_cast<const int16_t*>(plane)[k]) << 16);
        }
        o[size_t(i) * outCh + c] = v;
      }
    }
    return frames * 4 * outCh;
  }
  const uint32_t frames = std::min<uint32_t>(uint32_t(m_avFrame->nb_samples), roomBytes / (2 * outCh));
  // A mono frame fills both slots of a stereo buffer; a pair that says it
  // starts with the right channel is put back in order.
  int map[2] = {0, 1};
  // The map applies to stereo output alone; other counts go channel by channel. A six-channel
  // frame in a stereo buffer gives its first two channels, not a downmix.
  if (outCh == 2 && srcCh == 1) {
    map[1] = 0;
  } else if (outCh == 2 && srcCh == 2 &&
             av_channel_layout_channel_from_index(&m_avFrame->ch_layout, 0) == AV_CHAN_FRONT_RIGHT) {
    map[0] = 1;
    map[1] = 0;
  }
  // The decoders' usual forms go a channel at a time through their plane
  // (the same values as sampleAt gives); the rest sample by sample.
  const bool fast = fmt == AV_SAMPLE_FMT_FLTP || fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_S16P ||
                    fmt == AV_SAMPLE_FMT_S16;
  for (uint32_t c = 0; c < outCh && fast; ++c) {
    const int src = outCh == 2 ? map[c] : int(c);
    int16_t* o = out + c;
    // Output channels beyond the frame's own are written as zeros, since the buffer may hold older
    // samples there.
    if (src >= srcCh) {
      for (uint32_t i = 0; i < frames; ++i) o[size_t(i) * outCh] = 0;
      continue;
    }
    const bool planar = av_sample_fmt_is_planar(fmt);
    // In a packed frame the pointer starts at the channel and steps over the others: channel 1 of
    // stereo reads 1, 3, 5. In a planar frame it starts at 0 and steps by 1.
    const size_t step = planar ? 1 : size_t(srcCh);
    const uint8_t* plane = m_avFrame->extended_data[planar ? src : 0];
    if (fmt == AV_SAMPLE_FMT_FLTP || fmt == AV_SAMPLE_FMT_FLT) {
      const float* p = reinterpret_cast<const float*>(plane) + (planar ? 0 : src);
      for (uint32_t i = 0; i < frames; ++i) o[size_t(i) * outCh] = clip16(double(lrintf(p[i * step] * 32768.0f)));
    } else {
      const int16_t* p = reinterpret_cast<const int16_t*>(plane) + (planar ? 0 : src);
      for (uint32_t i = 0; i < frames; ++i) o[size_t(i) * outCh] = p[i * step];
    }
  }
  for (uint32_t i = 0; i < frames && !fast; ++i) {
    int16_t* o = out + size_t(i) * outCh;
    for (uint32_t c = 0; c < outCh; ++c) {
      const int src = outCh == 2 ? map[c] : int(c);
      o[c] = src < srcCh ? sampleAt(m_avFrame, fmt, srcCh, src, int(i)) : 0;
    }
  }
  return frames * 2 * outCh;
}

// Sends one packet and takes at most one frame per call. The libavcodec path adds to *outLen while
// the Opus path sets it, which is why the caller must clear it first. The two unnamed arguments
// are not used.
int32_t KV_Audio_Decode::DecodeFrameAudio(int16_t* out, uint32_t* outLen, const uint8_t* packet, uint32_t packetSize,
                                          uint32_t, uint32_t, uint32_t roomBytes)
{
  // A null packet of size 0 passes: libavcodec takes it as the end of the stream, libopus as a
  // lost packet.
  if (!outLen || (!packet && packetSize)) return -1;
  if (m_avCodec && m_avContext) {
    if (!m_avFrame) m_avFrame = av_frame_alloc();
    if (!m_avPacket) m_avPacket = av_packet_alloc();
    if (!m_avFrame || !m_avPacket) return -1;
    av_packet_unref(m_avPacket);
    // The packet only borrows the caller's memory. Its pointer is cleared again after sending, so
    // that no address outlives the call.
    m_avPacket->data = const_cast<uint8_t*>(packet);
    m_avPacket->size = int(packetSize);
    uint32_t consumed = 0;
    int r = avcodec_send_packet(m_avContext, m_avPacket);
    // On EAGAIN nothing is consumed, so the full size is answered and the caller offers the same
    // bytes again once a frame has been taken out.
    if (r == 0) consumed = packetSize;
    if (r < 0 && r != AVERROR(EAGAIN) && packetSize > 7 && packet[0] == 0xFF && (packet[1] & 0xF0) == 0xF0) {
      // The decoder may want raw frames: try again without the ADTS header.
      const uint32_t header = (packet[1] & 1) ? 7 : 9;
      if (packetSize > header) {
        m_avPacket->data = const_cast<uint8_t*>(packet) + header;
        m_avPacket->size = int(packetSize - header);
        r = avcodec_send_packet(m_avContext, m_avPacket);
        if (r == 0) consumed = packetSize;
      }
    }
    m_avPacket->data = nullptr;
    m_avPacket->size = 0;
    if (r < 0 && r != AVERROR(EAGAIN)) {
      char text[260] = {};
      av_strerror(r, text, sizeof text);
      // Zero-filled, so a packet shorter than eight bytes can still be printed with the fixed
      // format.
      uint8_t b[8] = {};
      memcpy(b, packet, std::min<uint32_t>(8, packetSize));
      ErrOut("\n***avcodec_send_packet error - %s error 0x%08X buffer 0x%08X size %d "
             "[0x%02X%02X%02X%02X%02X%02X%02X%02X]",
             text, uint32_t(r), uint32_t(uintptr_t(packet)), int(packetSize), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
             b[7]);
      return -1;
    }
    // EAGAIN here only means that the decoder wants more input, which is normal for the first
    // packets. Other errors are logged, but the answer still tells what was consumed, so one
    // damaged frame does not end the run.
    const int got = avcodec_receive_frame(m_avContext, m_avFrame);
    if (got == 0) {
      if (out) *outLen += convertFrame(out, roomBytes);
      av_frame_unref(m_avFrame);
    } else if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) {
      char text[260] = {};
      av_strerror(got, text, sizeof text);
      ErrOut("\n***avcodec_receive_frame- %s %d", text, got);
    }
    return int32_t(packetSize - consumed);
  }
  if (m_opusDecoder) {
    // libopus counts room in samples per channel: 16384 bytes of stereo are 4096.
    const int perChannel = int(roomBytes / uint32_t(m_bytesPerFrame));
    const int n = out ? opus_decode(m_opusDecoder, packet, int32_t(packetSize), out, perChannel, 0) : -1;
    // A bad Opus packet is logged and answered as consumed with no output, so decoding goes on
    // with the next one.
    if (n < 0) {
      if (const char* t = opusErrorText(n)) ErrOut("%s", t);
      *outLen = 0;
      return 0;
    }
    *outLen = uint32_t(n) * uint32_t(m_bytesPerFrame);
    return 0;
  }
  return -1; // no decoder: Init failed or the stream is plain PCM
}

// Appends behind the frames already buffered and answers the bytes left over, 0 when all were
// taken, or -1.
int32_t KV_Audio_Decode::DecodeFrameAudioBuffered(const uint8_t* data, uint32_t size, uint32_t* outBytes,
                                                  uint32_t passA, uint32_t passB, uint32_t minFreeFrames)
{
  uint32_t added = 0;
  if (outBytes) *outBytes = 0;
  uint64_t used = uint64_t(m_bytesPerFrame) * m_bufferedSamples;
  int64_t remaining = int64_t(size);
  if (data && int32_t(size) > 0) {
    // A decoder holding back input (EAGAIN) may give the same packet back a
    // few times while it drains; more than that is no progress.
    int stalls = 0;
    while (remaining > 0 && remaining <= int64_t(size)) {
      // Room for 4096 more frames is made before each packet. The write address is formed from
      // m_sampleBuffer afterwards, because the block may have moved.
      if (CheckBuffer(used / uint64_t(m_bytesPerFrame) + 4096) != 0) {
        remaining = -1;
        break;
      }
      used = uint64_t(m_bytesPerFrame) * m_bufferedSamples + added;
      // The line above leaves at least 4096 free frames, so only a larger minFreeFrames can stop
      // the run here.
      if (minFreeFrames != 0xFFFFFFFFu && (m_bufferCapacity - used) / uint64_t(m_bytesPerFrame) < minFreeFrames)
        return -1;
      uint32_t n = 0;
      const int32_t r = DecodeFrameAudio(reinterpret_cast<int16_t*>(m_sampleBuffer + used), &n,
                                         data + (size - uint32_t(remaining)), uint32_t(remaining), passA, passB,
                                         m_bufferCapacity - uint32_t(used));
      if (r == -1) {
        ErrOut("KV_Audio_Decode::DecodeFrameAudioBuffered Error %08X", uint32_t(-1));
        remaining = -1;
        break;
      }
      used += n;
      added += n;
      // Counts calls in a row that neither took input nor gave output; any progress starts the
      // count again.
      stalls = (r == remaining && n == 0) ? stalls + 1 : 0;
      remaining = r;
      // For these two codecs a rest of fewer than 1536 bytes is dropped and reported as consumed.
      if ((m_codecFourcc == KVAD_FCC_AC3 || m_codecFourcc == KVAD_FCC_EAC3) && remaining < 1536) {
        remaining = 0;
        break;
      }
      if (stalls > 8) break;
    }
  }
  // Both decoders write whole frames, so the division leaves no remainder. Until this line the new
  // frames are counted in added alone.
  m_bufferedSamples += added / uint32_t(m_bytesPerFrame);
  if (outBytes) *outBytes = added;
  return int32_t(remaining);
}

// Takes frames by absolute position and always answers 0; the caller learns the amount from
// *ioLen. Frames before startSample are discarded too. With 500 frames from 1000 on, a pull of 200
// at 1100 skips 100, copies 200, keeps 200 and moves m_startSample to 1300. With a null dst or
// ioLen the frames are dropped without a copy.
uint32_t KV_Audio_Decode::PullAudio(uint32_t startSample, uint32_t count, uint8_t* dst, uint32_t* ioLen)
{
  const uint64_t end = m_startSample + m_bufferedSamples;
  // An empty buffer also comes here, whatever the start, so this is how it takes on a new
  // position.
  if (startSample < m_startSample || startSample >= end) {
    m_bufferedSamples = 0;
    m_startSample = startSample;
    return 0;
  }
  // The buffer holds 16-bit frames whatever the record's sample size.
  const size_t unit = size_t(m_bytesPerFrame);
  const uint64_t skip = startSample - m_startSample;
  const uint8_t* from = m_sampleBuffer + skip * unit;
  if (uint64_t(startSample) + count <= end) {
    if (dst && ioLen) {
      memcpy(dst + *ioLen, from, size_t(count) * unit);
      *ioLen += uint32_t(size_t(count) * unit);
    }
    const uint64_t left = m_bufferedSamples - skip - count;
    memmove(m_sampleBuffer, from + size_t(count) * unit, size_t(left) * unit);
    m_bufferedSamples = left;
    m_startSample = uint64_t(startSample) + count;
    return 0;
  }
  // Fewer frames than asked for: with the buffer ending at 1500, a pull of 200 at 1400 gives 100
  // and leaves it empty at 1500.
  const uint64_t n = end - startSample;
  if (dst && ioLen) {
    memcpy(dst + *ioLen, from, size_t(n) * unit);
    *ioLen += uint32_t(size_t(n) * unit);
  }
  m_startSample = end;
  m_bufferedSamples = 0;
  return 0;
}

uint32_t KV_Audio_Decode::RemoveSamples(uint32_t count)
{
  if (!m_bufferedSamples) return KVAD_EMPTY;
  const uint64_t n = std::min<uint64_t>(count, m_bufferedSamples);
  const size_t unit = size_t(m_bytesPerFrame);
  // The two ranges may overlap, so memcpy would not do.
  memmove(m_sampleBuffer, m_sampleBuffer + n * unit, size_t(m_bufferedSamples - n) * unit);
  m_bufferedSamples -= n;
  m_startSample += n;
  return 0;
}

// Puts silence behind the buffered frames. The answer is 0 even when no room could be made;
// m_bufferedSamples shows whether the frames were added.
uint32_t KV_Audio_Decode::AddBlankSamples(uint32_t count)
{
  if (CheckBuffer(m_bufferedSamples + count) != 0) return 0;
  memset(m_sampleBuffer + m_bufferedSamples * uint64_t(m_bytesPerFrame), 0, size_t(count) * size_t(m_bytesPerFrame));
  m_bufferedSamples += count;
  return 0;
}

// Speaks for libavcodec only: an open Opus decoder leaves m_avCodec null and shows in
// m_opusDecoder.
bool KV_Audio_Decode::IsOpen() { return m_avCodec != nullptr; }

// Needs an opened context, so call it after Init. Each Init makes a new context with the option on
// again.
void KV_Audio_Decode::SetFrameSeededNoise(bool on)
{
  if (!m_avContext || !m_avContext->priv_data) return;
  if (m_avContext->codec_id != AV_CODEC_ID_AC3 && m_avContext->codec_id != AV_CODEC_ID_EAC3) return;
  av_opt_set_int(m_avContext->priv_data, "cons_noisegen", on ? 1 : 0, 0);
}

uint32_t KVAudioDeinterleaveBWF24nchanto32stereo(const uint8_t* src, int32_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t frames, int32_t littleEndian)
{
  if (!src || !dst || firstChannel + 2 > channels) return 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // With 8 channels and firstChannel 2, the pair of frame 1 starts at byte (8 + 2) * 3 = 30.
    const uint8_t* s = src + (size_t(i) * channels + firstChannel) * 3;
    for (int k = 0; k < 2; ++k, s += 3) {
      // The sample fills the top three bytes: little-endian 56 34 12 becomes 0x12345600.
      const uint32_t v = littleEndian ? (uint32_t(s[2]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[0]) << 8)
                                      : (uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8);
      dst[size_t(i) * 2 + k] = int32_t(v);
    }
  }
  return 0;
}

uint32_t KVAudioDeinterleaveBWF16nchanto32stereo(const uint8_t* src, int32_t* dst, uint32_t firstChannel,
                                                  uint32_t channels, uint32_t frames, int32_t littleEndian)
{
  if (!src || !dst || firstChannel + 2 > channels) return 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* s = src + (size_t(i) * channels + firstChannel) * 2;
    for (int k = 0; k < 2; ++k, s += 2) {
      const uint32_t v = littleEndian ? (uint32_t(s[1]) << 8 | s[0]) : (uint32_t(s[0]) << 8 | s[1]);
      // Bits 8 to 23 take the sample and the top byte is zero, unlike the 24-bit version above:
      // 0x1234 becomes 0x00123400.
      dst[size_t(i) * 2 + k] = int32_t(v << 8) & 0x00FFFFFF;
    }
  }
  return 0;
}
