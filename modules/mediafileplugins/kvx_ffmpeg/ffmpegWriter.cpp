// Writing through FFmpeg: pictures encoded with the codec the video record's
// handler names (a 0x46/0x47 codec code or "FFV1"; FFV1 when it names none),
// sound stored as PCM where the container takes it, else encoded with the
// file type's codec (or the one the audio record's handler names),
// multiplexed into the container FFmpeg picks from the file name.
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ffmpegClass.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "kvutil.h"
#include "tcconv.h"

namespace {

// The general failure result here; success is 0, so callers compare with 0 and not with this
// value.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kFcc012v = XJQ_FCC('0', '1', '2', 'v');
constexpr uint32_t kFccYuv2 = XJQ_FCC('y', 'u', 'v', '2');
constexpr uint32_t kFfv1 = 33;  // AV_CODEC_ID_FFV1
const char* const kKey = "Brantor\\PlugIns\\kvx_ffmpeg";

void warning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_FFMpeg): %s\n", text); }

// Logs the reason and raises the plug-in's setup error. It changes no state, so the caller must
// still return kFail itself.
void setupFailed(const char* why)
{
  warning(why);
  ErrMsgOut(0xE8023028u, "kvffmpeg");
}

// Reads one shared DWORD setting. v is set back to 0 before the second call, so nothing the failed
// first call may have left in it is returned.
uint32_t setting(const char* name)
{
  uint32_t v = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 0) != 0) {
    v = 0;
    kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 1);
  }
  return v;
}

// Bytes in one 012v row: whole groups of 48 pixels at 128 bytes each. A width of 1920 gives 40
// groups and 5120 bytes; 720 gives 15 groups and 1920 bytes.
uint32_t pitch012v(uint32_t w) { return (w + 47) / 48 * 128; }

// Colour description and field order by picture height.
struct Colour {
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic transfer;
  AVColorSpace matrix;
  AVFieldOrder field;
  bool interlaced, topFirst;
  bool wideOnly;  // 16:9 whatever the aspect code
};

// The interlaced argument matters only for heights 741 to 1125. Up to 625 lines the result is
// interlaced whatever the caller passes, and up to 740 or above 1125 it is progressive.
Colour colourFor(int h, bool interlaced)
{
  if (h <= 525) return {AVCOL_PRI_SMPTE170M, AVCOL_TRC_BT709, AVCOL_SPC_SMPTE170M, AV_FIELD_BT, true, false, false};
  if (h <= 625) return {AVCOL_PRI_BT470BG, AVCOL_TRC_BT709, AVCOL_SPC_BT470BG, AV_FIELD_TB, true, true, false};
  if (h <= 740) return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AV_FIELD_PROGRESSIVE, false, false, true};
  if (h <= 1125)
    return {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, interlaced ? AV_FIELD_TB : AV_FIELD_PROGRESSIVE,
            interlaced, interlaced, true};
  return {AVCOL_PRI_BT2020, AVCOL_TRC_BT709, AVCOL_SPC_BT2020_CL, AV_FIELD_PROGRESSIVE, false, false, true};
}

// FFV1 slices for a picture height: height / 24 raised to the next count
// the encoder lays out evenly.
int ffv1Slices(int h)
{
  const int s = h / 24;
  if (s < 6) return 4;
  if (s < 9) return 6;
  if (s < 12) return 9;
  if (s < 16) return 12;
  if (s < 32) return 24;
  if (s < 46) return 45;
  if (s < 91) return 90;
  return s;
}

// The sound codec of a file type when the container cannot store PCM.
AVCodecID typeSoundCodec(uint32_t type)
{
  switch (type) {
  case 85: case 86: case 91: case 137: case 193: return AV_CODEC_ID_MP3;
  case 87: return AV_CODEC_ID_WMAV2;
  case 89: return AV_CODEC_ID_RA_288;
  case 122: return AV_CODEC_ID_FLAC;
  case 129: case 188: return AV_CODEC_ID_VORBIS;
  case 73: case 88: case 90: case 187: return AV_CODEC_ID_PCM_S16LE;
  default: return AV_CODEC_ID_MP2;
  }
}

// The timecode type of a picture rate, for the start timecode's text.
uint32_t tcTypeOf(uint32_t rate, uint32_t scale)
{
  const double fps = scale ? double(rate) / scale : 0;
  if (fps > 23.9 && fps < 23.99) return TCCONV_TYPE_23976;
  if (fps >= 23.99 && fps < 24.5) return TCCONV_TYPE_24;
  if (fps >= 24.5 && fps < 29) return TCCONV_TYPE_25;
  if (fps >= 29 && fps < 29.99) return TCCONV_TYPE_2997DF;
  if (fps >= 49 && fps < 51) return TCCONV_TYPE_50;
  if (fps >= 59 && fps < 59.99) return TCCONV_TYPE_5994DF;
  if (fps >= 59.99 && fps < 61) return TCCONV_TYPE_60;
  return TCCONV_TYPE_30;
}

// Covers just the three little-endian layouts that flushSound packs itself. A handler naming
// another PCM codec goes through an FFmpeg encoder like compressed sound.
bool isPcm(uint32_t id)
{
  return id == AV_CODEC_ID_PCM_S16LE || id == AV_CODEC_ID_PCM_S24LE || id == AV_CODEC_ID_PCM_S32LE;
}

} // namespace

// Reads the settings once per file, so a later change does not affect a file being written.
// Setting open is what sends SetFileInfo and Write down the writer's path.
uint32_t CMFFFMpeg::openWriter()
{
  m_w.eightBit = setting("FFV1Is8Bit") != 0;
  m_w.fullRange = setting("ColorRangeFull") != 0;
  m_w.enable32 = setting("Enable32BitAudio") != 0;
  m_w.open = true;
  return 0;
}

// Stores the formats that startWriter later turns into streams, so it has to come before the first
// picture. The video record is checked before anything is stored; a refused layout leaves the
// earlier formats, sound included, as they were.
uint32_t CMFFFMpeg::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_w.open) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (m_w.started) {
    warning("the format of a file cannot change once it is written");
    return KVERR_MF_UNSUPPORTED_FORMAT;
  }
  if (!sys && !vid && !aud && !info) return kFail;
  if (vid) {
    // Pictures come as 8-bit 2vuy or 10-bit 012v; anything else (RGB,
    // compressed frames) would be read as one of them and written as
    // garbage. A record whose compression names the codec to write (the
    // same code as its handler) says the layout by its size.
    uint32_t layout = vid->bmi.compression;
    const uint32_t w = vid->bmi.width > 0 ? uint32_t(vid->bmi.width) : 0, rows = uint32_t(abs(vid->bmi.height));
    if (layout != kFccYuv2 && layout != kFcc012v && vid->bmi.bitCount == 16 && w && rows &&
        layout == vid->fccHandler) {
      // For 1920 x 1080 the size is 5120 * 1080 = 5529600 bytes as 012v and 3840 * 1080 = 4147200
      // as 2vuy. Any other size leaves the layout unresolved, and the check below refuses it.
      const uint64_t size = vid->bmi.sizeImage;
      if (size == uint64_t(pitch012v(w)) * rows) layout = kFcc012v;
      else if (size == uint64_t((w + 1) / 2 * 4) * rows) layout = kFccYuv2;
    }
    if (layout == XJQ_FCC('U', 'Y', 'V', 'Y')) layout = kFccYuv2;  // the same bytes
    if (layout != kFccYuv2 && layout != kFcc012v) {
      char text[160];
      char fcc[5] = {0};
      for (int i = 0; i < 4; ++i) {
        // Unprintable bytes become dots so that a binary code cannot garble the log line.
        const char ch = char((layout >> (8 * i)) & 0xFF);
        fcc[i] = ch >= 32 && ch < 127 ? ch : '.';
      }
      snprintf(text, sizeof text, "pictures of layout \"%s\" (0x%08X, %u bits) cannot be written; only 2vuy and 012v",
               fcc, layout, unsigned(vid->bmi.bitCount));
      warning(text);
      ErrMsgOut(KVERR_MF_UNSUPPORTED_FORMAT, "kvx_FFMpeg: the picture layout is not one the writer takes", 0, 0, 0, 0);
      return KVERR_MF_UNSUPPORTED_FORMAT;
    }
    m_vidInfo = *vid;
    // The resolved layout replaces the record's own code, because Write looks only at this field
    // to choose how to unpack a picture.
    m_vidInfo.bmi.compression = layout;
    m_videoMask = 1;
    // The codec: a codec code of the lists, or "FFV1" either way round.
    const uint32_t h = vid->fccHandler;
    // Only the low 24 bits are compared, so 33 under any top byte means FFV1. Other codes need
    // 0x46 or 0x47 on top and carry the FFmpeg codec id below: 0x46000002 selects id 2, MPEG-2.
    // Zero leaves the choice to videoCodecId.
    if ((h & 0xFFFFFF) == kFfv1 || h == XJQ_FCC('F', 'F', 'V', '1') || h == XJQ_FCC('1', 'V', 'F', 'F'))
      m_codecCode = 0x46000000u | kFfv1;
    else if ((h >> 24) == 0x46 || (h >> 24) == 0x47)
      m_codecCode = h;
    else
      m_codecCode = 0;
    // For writing, sampleSize carries the wanted bit rate and editCount the GOP length;
    // startWriter interprets both.
    m_dataRate = vid->sampleSize;
    m_keyFrameInterval = vid->editCount;
  }
  // A sound record without channels or sample rate is passed over without an error, and the file
  // then gets no sound from it.
  if (aud && aud->wfx.channels && aud->wfx.samplesPerSec) {
    m_audInfo = *aud;
    // Six channels give 0x3F. From 32 channels on the mask is set directly, since shifting a
    // 32-bit value by 32 is undefined.
    m_audioMask = aud->wfx.channels >= 32 ? 0xFFFFFFFFu : (1u << aud->wfx.channels) - 1;
    m_w.channels = aud->wfx.channels;
    m_w.bits = aud->wfx.bitsPerSample > 16 ? 24 : 16;
    // One queue per channel pair, so five channels need three. Assigning afresh also drops any
    // samples queued under an earlier format.
    m_w.pcm.assign((m_w.channels + 1) / 2, std::vector<int32_t>());
    // An FFmpeg audio codec id in the handler chooses the sound's codec.
    const AVCodec* c = aud->fccHandler ? avcodec_find_encoder(AVCodecID(aud->fccHandler)) : nullptr;
    m_w.audioCodec = c && c->type == AVMEDIA_TYPE_AUDIO ? aud->fccHandler : 0;
  }
  if (info) CAMediaFile::SetFileInfo(channel, nullptr, nullptr, nullptr, info);
  return 0;
}

uint32_t CMFFFMpeg::videoCodecId() const { return m_codecCode ? (m_codecCode & 0xFFFFFF) : kFfv1; }

// Order of choice: the codec named by the handler, then PCM at the stored depth if the container
// takes it, then the file type's codec. The container test needs m_w.oc, so startWriter allocates
// that first.
uint32_t CMFFFMpeg::soundCodecId() const
{
  if (m_w.audioCodec) return m_w.audioCodec;
  const uint32_t pcm = m_w.bits == 24 ? (m_w.enable32 ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S24LE)
                                      : AV_CODEC_ID_PCM_S16LE;
  // The query returns 1 for yes, 0 for no and a negative value when the container cannot tell;
  // only a definite yes selects PCM.
  if (m_w.oc && avformat_query_codec(m_w.oc->oformat, AVCodecID(pcm), FF_COMPLIANCE_NORMAL) == 1) return pcm;
  const uint32_t byType = typeSoundCodec(m_openFileType & 0xFFFF);
  // Where the file type itself asks for PCM, the depth chosen above is kept: type 88 with 24-bit
  // sound gets 24-bit samples, not the table's 16-bit ones.
  return isPcm(byType) ? pcm : byType;
}

// Builds the container, its streams and the header on the first call; later calls only repeat the
// outcome. Whatever a failed start has allocated stays in m_w until closeWriter frees it.
uint32_t CMFFFMpeg::startWriter()
{
  if (m_w.started) return m_w.failed ? kFail : 0;
  m_w.started = true;
  // Counts as failed until the header is out, so each early return below leaves the right state
  // without setting it.
  m_w.failed = true;
  if (avformat_alloc_output_context2(&m_w.oc, nullptr, nullptr, m_fileName) < 0 || !m_w.oc) {
    setupFailed("FFmpeg knows no container for this file name");
    return kFail;
  }
  const int w = m_vidInfo.bmi.width, h = abs(m_vidInfo.bmi.height);
  // Without a usable size and rate no video stream is made. The sound can still be written, but
  // Write then refuses pictures because vctx stays null.
  if (m_videoMask && w > 0 && h > 0 && m_vidInfo.rate && m_vidInfo.scale) {
    const uint32_t id = videoCodecId();
    const AVCodec* c = avcodec_find_encoder(AVCodecID(id));
    if (!c) {
      setupFailed("no video encoder for this codec");
      return kFail;
    }
    m_w.vctx = avcodec_alloc_context3(c);
    AVStream* s = m_w.vctx ? avformat_new_stream(m_w.oc, nullptr) : nullptr;
    if (!s) return kFail;
    AVCodecContext* x = m_w.vctx;
    x->width = w;
    x->height = h;
    // One tick is one picture, for example 1001/30000 s, which lets Write use a plain picture
    // count as the time stamp.
    av_reduce(&x->time_base.num, &x->time_base.den, m_vidInfo.scale, m_vidInfo.rate, 1000000);
    x->framerate = AVRational{x->time_base.den, x->time_base.num};
    const bool fields = (m_vidInfo.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS;
    const Colour col = colourFor(h, fields);
    x->color_range = m_w.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    x->color_primaries = col.primaries;
    x->color_trc = col.transfer;
    x->colorspace = col.matrix;
    x->field_order = col.field;
    AVRational aspect = col.wideOnly || m_aspectCode == 0x100009u ? AVRational{16, 9} : AVRational{4, 3};
    // A code with both halves non-zero overrides the default above: the upper half is the width,
    // the lower the height, so 0x00100009 is 16:9.
    if (m_aspectCode && m_aspectCode != 0xFFFFFFFFu && (m_aspectCode >> 16) && (m_aspectCode & 0xFFFF))
      aspect = AVRational{int(m_aspectCode >> 16), int(m_aspectCode & 0xFFFF)};
    // The pixel shape is the display shape times height over width: 4:3 at 720 x 576 gives 4/3 *
    // 576/720 = 16/15, and 16:9 at 1920 x 1080 gives 1. The reduction below keeps both terms
    // within 16 bits.
    x->sample_aspect_ratio = av_mul_q(aspect, AVRational{h, w});
    av_reduce(&x->sample_aspect_ratio.num, &x->sample_aspect_ratio.den, x->sample_aspect_ratio.num,
              x->sample_aspect_ratio.den, 65535);
    // Without an interval the GOP is one picture long, so Write asks for a key picture each time.
    x->gop_size = m_keyFrameInterval ? int(m_keyFrameInterval) : 1;
    AVDictionary* o = nullptr;
    // The first picture's timecode (its LTC counter) starts the GOP
    // timecodes of the MPEG encoders.
    if (!m_w.startTimecode.empty() && (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO))
      av_dict_set(&o, "gop_timecode", m_w.startTimecode.c_str(), 0);
    if (id == kFfv1) {
      x->pix_fmt = m_w.eightBit ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV422P10LE;
      x->bits_per_raw_sample = m_w.eightBit ? 8 : 10;
      if ((m_openFileType & 0xFFFF) == 187) {
        // Matroska: one slice, version 1, the custom range coder states.
        x->slices = 1;
        x->level = 1;
        av_dict_set(&o, "coder", "2", 0);
      } else if (h >= 480) {
        x->slices = ffv1Slices(h);
        x->level = 3;
      }
    } else {
      // Values from 500 to 112000 are taken as kbit/s and from 500000 to 80000000 as bit/s, so
      // 50000 and 50000000 both mean 50 Mbit/s. Anything else, such as 0 or 200000, keeps the 40
      // Mbit/s default.
      int64_t rate = 40000000;
      if (m_dataRate >= 500 && m_dataRate <= 112000) rate = int64_t(m_dataRate) * 1000;
      else if (m_dataRate >= 500000 && m_dataRate <= 80000000) rate = m_dataRate;
      x->bit_rate = rate;
      x->bit_rate_tolerance = int(std::min<int64_t>(rate * 12 / 10, INT32_MAX));
      if (m_keyFrameInterval >= 1 && m_keyFrameInterval <= 999) x->keyint_min = int(m_keyFrameInterval);
      x->bits_per_raw_sample = 8;
      x->pix_fmt = c->pix_fmts ? c->pix_fmts[0] : AV_PIX_FMT_YUV422P;
      // The J formats are full range by definition, so they override the range setting.
      if (x->pix_fmt == AV_PIX_FMT_YUVJ420P || x->pix_fmt == AV_PIX_FMT_YUVJ422P) x->color_range = AVCOL_RANGE_JPEG;
    }
    x->thread_count = 0;
    // Must be set before the encoder is opened, as opening is when it decides whether its headers
    // go into extradata or into the stream.
    if (m_w.oc->oformat->flags & AVFMT_GLOBALHEADER) x->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(x, c, &o);
    // Opening takes the options it knows out of the dictionary and leaves the others, so it is
    // freed on success and failure alike.
    av_dict_free(&o);
    if (r < 0) {
      char text[260];
      av_strerror(r, text, sizeof text);
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_FFMpeg): FFMPEG Write Error : %s\n", text);
      setupFailed("Unable to open video codec");
      return kFail;
    }
    // Copied only after opening, because the encoder fills in its extradata then. The stream's
    // time base is just a request that writing the header may change, hence the rescaling in
    // drainVideo.
    avcodec_parameters_from_context(s->codecpar, x);
    s->time_base = x->time_base;
    s->avg_frame_rate = x->framerate;
    s->sample_aspect_ratio = x->sample_aspect_ratio;
    m_w.vstream = s;
    m_w.frame = av_frame_alloc();
    if (!m_w.frame) return kFail;
    m_w.frame->format = x->pix_fmt;
    m_w.frame->width = w;
    m_w.frame->height = h;
    m_w.frame->color_range = x->color_range;
    m_w.frame->color_primaries = x->color_primaries;
    m_w.frame->color_trc = x->color_trc;
    m_w.frame->colorspace = x->colorspace;
    m_w.frame->interlaced_frame = col.interlaced;
    m_w.frame->top_field_first = col.topFirst;
    m_w.frame->sample_aspect_ratio = x->sample_aspect_ratio;
    if (av_frame_get_buffer(m_w.frame, 0) < 0) return kFail;
    // When this branch is skipped m_w.source stays null, and Write unpacks straight into the
    // encoder's frame.
    if (x->pix_fmt != AV_PIX_FMT_YUV422P && x->pix_fmt != AV_PIX_FMT_YUV422P10LE) {
      // Other formats come from 10-bit 4:2:2 planes through libswscale.
      m_w.source = av_frame_alloc();
      if (!m_w.source) return kFail;
      m_w.source->format = AV_PIX_FMT_YUV422P10LE;
      m_w.source->width = w;
      m_w.source->height = h;
      if (av_frame_get_buffer(m_w.source, 0) < 0) return kFail;
      m_w.sws = sws_getContext(w, h, AV_PIX_FMT_YUV422P10LE, w, h, x->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND,
                               nullptr, nullptr, nullptr);
      if (!m_w.sws) {
        setupFailed("no conversion to the encoder's pictures");
        return kFail;
      }
    }
  }
  // All streams must exist before the header is written, so the sound is set up here even if no
  // sample has arrived.
  if (m_w.channels && startSound() != 0) return kFail;
  // Formats flagged AVFMT_NOFILE do their own output and have no pb to open; closeWriter makes the
  // same test before closing it.
  if (!(m_w.oc->oformat->flags & AVFMT_NOFILE) && avio_open(&m_w.oc->pb, m_fileName, AVIO_FLAG_WRITE) < 0) {
    setupFailed("Unable to create the file");
    return kFail;
  }
  if (avformat_write_header(m_w.oc, nullptr) < 0) {
    setupFailed("FFmpeg refuses the streams for this container");
    return kFail;
  }
  // Opens the gate for flushSound, which until now has left sound in its queues, and tells
  // closeWriter that a trailer is due.
  m_w.headerWritten = true;
  m_w.failed = false;
  return 0;
}

// PCM: one stream of all channels. Other codecs: one stereo stream per pair.
uint32_t CMFFFMpeg::startSound()
{
  const uint32_t id = soundCodecId();
  const int rate = int(m_audInfo.wfx.samplesPerSec);
  // PCM needs no encoder: the stream parameters are filled in by hand and flushSound builds the
  // packets. Stereo 24-bit at 48000 Hz gives a block of 6 bytes and 2304000 bit/s.
  if (isPcm(id)) {
    AVStream* s = avformat_new_stream(m_w.oc, nullptr);
    if (!s) return kFail;
    AVCodecParameters* p = s->codecpar;
    const int bytes = id == AV_CODEC_ID_PCM_S16LE ? 2 : id == AV_CODEC_ID_PCM_S24LE ? 3 : 4;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AVCodecID(id);
    p->sample_rate = rate;
    av_channel_layout_default(&p->ch_layout, int(m_w.channels));
    p->bits_per_coded_sample = bytes * 8;
    p->block_align = int(m_w.channels) * bytes;
    p->bit_rate = int64_t(p->block_align) * 8 * p->sample_rate;
    s->time_base = AVRational{1, p->sample_rate};
    m_w.astream = s;
    return 0;
  }
  const AVCodec* c = avcodec_find_encoder(AVCodecID(id));
  if (!c) {
    setupFailed("no audio encoder for this file type");
    return kFail;
  }
  for (uint32_t pair = 0; pair < m_w.pcm.size(); ++pair) {
    // The entry joins m_w.sound before its parts are allocated, so closeWriter can free a
    // half-built one after an early return.
    m_w.sound.emplace_back();
    SoundOut& o = m_w.sound.back();
    o.pair = pair;
    o.ctx = avcodec_alloc_context3(c);
    o.stream = o.ctx ? avformat_new_stream(m_w.oc, nullptr) : nullptr;
    o.frame = av_frame_alloc();
    if (!o.stream || !o.frame) return kFail;
    AVCodecContext* x = o.ctx;
    x->sample_rate = rate;
    av_channel_layout_default(&x->ch_layout, 2);
    // Starts from the encoder's first sample format and switches to planar float if the list has
    // it.
    x->sample_fmt = c->sample_fmts ? c->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat* f = c->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == AV_SAMPLE_FMT_FLTP) x->sample_fmt = *f;
    if (id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AC3 ||
        id == AV_CODEC_ID_MP1) {
      // The rate applies to each stereo stream, so six channels at 128000 take 384000 bit/s in
      // all.
      x->bit_rate = m_audInfo.quality == 64 ? 64000 : 128000;
      x->bit_rate_tolerance = int(x->bit_rate * 11 / 10);
    }
    x->time_base = AVRational{1, rate};
    // Lets encoders that FFmpeg marks experimental open too, such as its own Vorbis encoder.
    x->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (m_w.oc->oformat->flags & AVFMT_GLOBALHEADER) x->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(x, c, nullptr) < 0) {
      setupFailed("Unable to open audio codec");
      return kFail;
    }
    avcodec_parameters_from_context(o.stream->codecpar, x);
    o.stream->time_base = x->time_base;
    AVChannelLayout in = AV_CHANNEL_LAYOUT_STEREO;
    // Only the sample format changes, from interleaved 32-bit stereo to the encoder's own. The
    // rate is the same on both sides.
    if (swr_alloc_set_opts2(&o.swr, &x->ch_layout, x->sample_fmt, rate, &in, AV_SAMPLE_FMT_S32, rate, 0, nullptr) < 0 ||
        swr_init(o.swr) < 0) {
      setupFailed("no conversion to the encoder's samples");
      return kFail;
    }
    // 4096 samples is just the starting size; the FIFO grows when more is written.
    o.fifo = av_audio_fifo_alloc(x->sample_fmt, 2, 4096);
    if (!o.fifo) return kFail;
  }
  return 0;
}

// Encodes what the pair's FIFO holds in whole encoder frames (at the end
// also the rest, padded with silence where the encoder needs whole frames,
// and the encoder drained).
uint32_t CMFFFMpeg::encodeSound(SoundOut& o, bool end)
{
  AVCodecContext* x = o.ctx;
  const bool variable = (x->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
  const int fs = x->frame_size > 0 && !variable ? x->frame_size : 4096;
  const bool smallLast = variable || (x->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
  uint32_t r = 0;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return kFail;
  auto drain = [&]() {
    for (;;) {
      // EAGAIN means the encoder wants more input and EOF that it is empty; both end the loop
      // normally. The write below takes over the packet's data and leaves pkt blank for reuse.
      const int e = avcodec_receive_packet(x, pkt);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
      if (e < 0) {
        r = kFail;
        break;
      }
      pkt->stream_index = o.stream->index;
      av_packet_rescale_ts(pkt, x->time_base, o.stream->time_base);
      if (av_interleaved_write_frame(m_w.oc, pkt) < 0) r = kFail;
    }
  };
  while (av_audio_fifo_size(o.fifo) >= fs || (end && av_audio_fifo_size(o.fifo) > 0)) {
    const int n = std::min(fs, av_audio_fifo_size(o.fifo));
    // The encoder may still hold the last frame's buffer, so this drops our reference and
    // allocates anew. Unreferencing also clears the fields, which is why they are all set again
    // for each frame.
    av_frame_unref(o.frame);
    o.frame->nb_samples = n < fs && !smallLast ? fs : n;
    o.frame->format = x->sample_fmt;
    o.frame->sample_rate = x->sample_rate;
    if (av_channel_layout_copy(&o.frame->ch_layout, &x->ch_layout) < 0 || av_frame_get_buffer(o.frame, 0) < 0) {
      r = kFail;
      break;
    }
    // Silence fills the whole frame first, then the read overwrites the first n samples; what
    // remains is the padding.
    av_samples_set_silence(o.frame->extended_data, 0, o.frame->nb_samples, 2, x->sample_fmt);
    av_audio_fifo_read(o.fifo, reinterpret_cast<void**>(o.frame->extended_data), n);
    o.frame->pts = o.pts;
    o.pts += o.frame->nb_samples;
    if (avcodec_send_frame(x, o.frame) < 0) {
      r = kFail;
      break;
    }
    // Emptying the encoder after each frame keeps it ready to accept the next one.
    drain();
  }
  if (end) {
    // A null frame puts the encoder into draining mode, after which it accepts no more input; end
    // may therefore be true only in the last call.
    avcodec_send_frame(x, nullptr);
    drain();
  }
  av_packet_free(&pkt);
  return r;
}

// Sound every pair has reached goes out as one interleaved PCM packet; for
// encoded streams each pair goes through its encoder.
uint32_t CMFFFMpeg::flushSound(bool end)
{
  // Sound that arrives before the first picture stays in m_w.pcm and goes out once the header is
  // written.
  if (!m_w.headerWritten) return 0;
  if (!m_w.sound.empty()) {
    uint32_t r = 0;
    for (SoundOut& o : m_w.sound) {
      std::vector<int32_t>& p = m_w.pcm[o.pair];
      const int n = int(p.size() / 2);
      if (n > 0) {
        uint8_t** planes = nullptr;
        int lines = 0;
        if (av_samples_alloc_array_and_samples(&planes, &lines, 2, n, o.ctx->sample_fmt, 0) < 0) return kFail;
        const uint8_t* in = reinterpret_cast<const uint8_t*>(p.data());
        const int got = swr_convert(o.swr, planes, n, &in, n);
        if (got > 0) av_audio_fifo_write(o.fifo, reinterpret_cast<void**>(planes), got);
        // Two allocations are released: the sample block that the first plane pointer addresses,
        // then the pointer array itself.
        av_freep(&planes[0]);
        av_freep(&planes);
        p.erase(p.begin(), p.begin() + long(n) * 2);
        if (got < 0) r = kFail;
      }
      // Called even when nothing was queued, since at the end the FIFO's rest and the encoder's
      // delayed packets must still come out.
      if (encodeSound(o, end) != 0) r = kFail;
    }
    return r;
  }
  if (!m_w.astream) return 0;
  size_t ready = SIZE_MAX, most = 0;
  // With 1600 samples in one pair and 800 in another, 800 go out and the longer queue keeps its
  // other 800. At the end all 1600 go out, the shorter pair reading as zeros.
  for (const auto& p : m_w.pcm) ready = std::min(ready, p.size() / 2), most = std::max(most, p.size() / 2);
  if (end) ready = most;
  if (!ready || ready == SIZE_MAX) return 0;
  const uint32_t bytes = uint32_t(m_w.astream->codecpar->bits_per_coded_sample / 8);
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
      // Samples sit at the top of their 32 bits, so the highest bytes are stored, lowest of them
      // first: 0x12345600 becomes 56 34 12 in a 24-bit file.
      for (uint32_t k = 0; k < bytes; ++k) o[k] = uint8_t(uint32_t(v) >> (8 * (4 - bytes + k)));
      o += bytes;
    }
  for (auto& p : m_w.pcm) p.erase(p.begin(), p.begin() + long(std::min(p.size(), ready * 2)));
  // Times count samples; the container may keep another time base
  // (Matroska's milliseconds).
  pkt->stream_index = m_w.astream->index;
  pkt->pts = pkt->dts = m_w.samplesOut;
  pkt->duration = int64_t(ready);
  av_packet_rescale_ts(pkt, AVRational{1, int(m_audInfo.wfx.samplesPerSec)}, m_w.astream->time_base);
  m_w.samplesOut += int64_t(ready);
  const uint32_t r = av_interleaved_write_frame(m_w.oc, pkt) < 0 ? kFail : 0;
  av_packet_free(&pkt);
  return r;
}

// Moves finished packets from the video encoder to the container. The encoder may hold pictures
// back, so a call can write none or several; with end set it flushes the rest and takes no further
// pictures.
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

// Sound is only queued and flushed here and never starts the writer; the first picture does, or
// closeWriter for sound alone. Pictures are unpacked to planar 4:2:2, converted if the encoder
// needs it, and encoded in the order they arrive.
uint32_t CMFFFMpeg::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                          KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  // Without a record the call is a size query and writes nothing.
  if (!rec) return kind == MF_READ_VIDEO ? m_vidInfo.bmi.sizeImage : m_audioBytesPerFrame;
  if (!m_w.open || !rec->data) return kFail;
  if (kind == MF_READ_AUDIO) {
    // Pairs of 16-bit or 32-bit samples (by the record's depth), kept as
    // 32-bit values until every pair has them.
    const uint32_t pair = channelMask ? uint32_t(__builtin_ctz(channelMask)) / 2 : 0;
    if (pair >= m_w.pcm.size()) return kFail;
    // With more than two channels, the full mask means one buffer interleaving all of them, which
    // is split into the pair queues below.
    const bool all = m_w.channels > 2 && channelMask == m_audioMask;
    const uint32_t in = m_audInfo.wfx.bitsPerSample > 16 ? 4 : 2;
    const uint32_t ch = all ? m_w.channels : 2;
    const uint32_t bytes = rec->length ? rec->length : rec->capacity;
    // The count is cut to what the buffer holds; six channels of 32-bit samples take 24 bytes per
    // step.
    count = std::min<uint32_t>(count, bytes / (ch * in));
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t c = 0; c < ch; ++c) {
        const uint8_t* p = rec->data + (size_t(i) * ch + c) * in;
        int32_t v;
        if (in == 2) {
          int16_t s;
          memcpy(&s, p, 2);
          // 16-bit samples move to the upper half, 0x1234 becoming 0x12340000, so both depths
          // share one scale in the queues. The cast to unsigned keeps the shift of negative values
          // defined.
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
  // Has to happen before startWriter, which hands the text to the encoder as it opens. If the
  // conversion fails, startTimecode is left alone and no timecode from this picture is passed on.
  if (!m_w.started && (frame == 0 || frame == MF_FRAME_CONTINUE)) {
    const uint32_t type = m_tcType > 0 ? uint32_t(m_tcType) : tcTypeOf(m_vidInfo.rate, m_vidInfo.scale);
    char text[16] = "00:00:00:00";
    if (tcconvFramesToText(rec->tc1, 0x30100u | type, text) > 0) m_w.startTimecode = text;
  }
  if (startWriter() != 0) return kFail;
  if (!m_w.vctx) return kFail;
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(abs(m_vidInfo.bmi.height));
  const bool deep = m_vidInfo.bmi.compression == kFcc012v;
  const uint32_t pitch = deep ? pitch012v(w) : (w + 1) / 2 * 4;
  if ((rec->length ? rec->length : rec->capacity) < pitch * h) {
    warning("a picture shorter than the format says is not written");
    return kFail;
  }
  // A stated length must match exactly: 720 x 576 is 829440 bytes as 2vuy and 1105920 as 012v.
  // With length 0 only the capacity is checked, above.
  if (rec->length && rec->length != pitch * h) {
    warning("a picture whose size is not its layout's is not written");
    return kFail;
  }
  // The encoder may still refer to the previous picture's buffer; this gives the frame a buffer of
  // its own before it is overwritten.
  if (av_frame_make_writable(m_w.frame) < 0) return kFail;
  AVFrame* f = m_w.source ? m_w.source : m_w.frame;
  if (m_w.source && av_frame_make_writable(m_w.source) < 0) return kFail;
  const bool out16 = f->format == AV_PIX_FMT_YUV422P10LE;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = rec->data + size_t(y) * pitch;
    uint8_t* Y = f->data[0] + ptrdiff_t(y) * f->linesize[0];
    uint8_t* U = f->data[1] + ptrdiff_t(y) * f->linesize[1];
    uint8_t* V = f->data[2] + ptrdiff_t(y) * f->linesize[2];
    // Takes 10-bit values for both depths. 8-bit input is shifted up by two first, so 235 is
    // passed as 940 and an 8-bit plane gets 235 back.
    auto put = [out16](uint8_t* plane, uint32_t i, uint32_t v10) {
      if (out16) reinterpret_cast<uint16_t*>(plane)[i] = uint16_t(v10);
      else plane[i] = uint8_t(v10 >> 2);
    };
    if (!deep) {
      // Two pixels share four bytes in the order U, Y, V, Y. With an odd width the last pair
      // stores only its first Y.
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
        // Four words hold six pixels, three 10-bit values each from the low bits up: U0 Y0 V0, Y1
        // U1 Y2, V1 Y3 U2, Y4 V2 Y5.
        const uint32_t yv[6] = {(a >> 10) & 0x3FF, b & 0x3FF, (b >> 20) & 0x3FF, (c >> 10) & 0x3FF, d & 0x3FF, (d >> 20) & 0x3FF};
        const uint32_t uv[3] = {a & 0x3FF, (b >> 10) & 0x3FF, (c >> 20) & 0x3FF};
        const uint32_t vv[3] = {(a >> 20) & 0x3FF, c & 0x3FF, (d >> 10) & 0x3FF};
        // The bounds stop a partial last group at the picture's edge: at width 1280 the group
        // starting at 1278 stores two Y values and one U and V.
        for (uint32_t k = 0; k < 6 && x + k < w; ++k) put(Y, x + k, yv[k]);
        for (uint32_t k = 0; k < 3 && x / 2 + k < (w + 1) / 2; ++k) put(U, x / 2 + k, uv[k]), put(V, x / 2 + k, vv[k]);
      }
    }
  }
  if (m_w.source)
    sws_scale(m_w.sws, m_w.source->data, m_w.source->linesize, 0, int(h), m_w.frame->data, m_w.frame->linesize);
  // Key pictures every GOP; the pictures' times count the pictures written.
  const int gop = std::max(1, m_w.vctx->gop_size);
  // With a GOP of 12, pictures 0, 12, 24 are forced to be key pictures; for the others the encoder
  // chooses the type.
  m_w.frame->pict_type = m_w.framesOut % gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  m_w.frame->key_frame = m_w.frame->pict_type == AV_PICTURE_TYPE_I;
  // Time stamps come from this counter and not from the frame argument, so pictures must arrive in
  // playing order. The number used is handed back in rec->frameNumber.
  m_w.frame->pts = m_w.framesOut++;
  if (avcodec_send_frame(m_w.vctx, m_w.frame) < 0) return kFail;
  uint32_t r = drainVideo(false);
  // Also sends sound queued before the first picture, since the header now exists.
  if (flushSound(false) != 0) r = kFail;
  rec->frameNumber = int32_t(m_w.frame->pts);
  return r;
}

// Finishes the file and releases everything startWriter and startSound allocated, including after
// a failed start, when parts may be null.
uint32_t CMFFFMpeg::closeWriter()
{
  uint32_t r = 0;
  if (m_w.open) {
    // Sound alone still makes a file.
    if (!m_w.started && m_w.channels) startWriter();
    if (m_w.headerWritten) {
      // Both encoders must be emptied before the trailer, after which no packet may follow. The
      // file is closed last because the trailer is still written through pb.
      if (drainVideo(true) != 0) r = kFail;
      if (flushSound(true) != 0) r = kFail;
      if (av_write_trailer(m_w.oc) < 0) r = kFail;
    }
    if (m_w.oc && m_w.oc->pb && !(m_w.oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&m_w.oc->pb);
  }
  for (SoundOut& o : m_w.sound) {
    avcodec_free_context(&o.ctx);
    swr_free(&o.swr);
    if (o.fifo) av_audio_fifo_free(o.fifo);
    av_frame_free(&o.frame);
  }
  if (m_w.vctx) avcodec_free_context(&m_w.vctx);
  if (m_w.frame) av_frame_free(&m_w.frame);
  if (m_w.source) av_frame_free(&m_w.source);
  if (m_w.sws) sws_freeContext(m_w.sws);
  // Frees the streams too, so vstream, astream and each SoundOut's stream are not freed
  // separately.
  if (m_w.oc) avformat_free_context(m_w.oc);
  // A fresh Writer replaces the old state so that none of the pointers freed above is kept.
  m_w = Writer();
  return r;
}
