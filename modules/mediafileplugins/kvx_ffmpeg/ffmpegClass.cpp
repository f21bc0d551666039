#include "ffmpegClass.h"

#include <math.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/time.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "clipcore.h"
#include "ffcore.h"
#include "codecinfo.h"
#include "kvconfigkeys.h"
#include "kvresult.h"
#include "kvutil.h"
#include "pixconv_planar.h"
#include "xjqutil.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kFcc2vuy = XJQ_FCC('y', 'u', 'v', '2');
constexpr uint32_t kFcc012v = XJQ_FCC('0', '1', '2', 'v');
// Files larger than this are not walked at open: their picture count and
// times come from the container's duration and rate.
constexpr int64_t kIndexLimit = int64_t(2) << 30;

void warning(const char* text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_FFMpeg): %s\n", text); }

bool isNetworkName(const char* name) { return strstr(name, "://") != nullptr; }

// Streams that only ever come live: never walked, rewound or opened twice
// (a second open would be a second connection, or none).
bool isLiveName(const char* name)
{
  static const char* const kLive[] = {"srt://", "rist://", "rtp://", "udp://", "tcp://", "rtmp://", "rtmps://",
                                      "rtsp://", "sip:"};
  for (const char* s : kLive)
    if (strncasecmp(name, s, strlen(s)) == 0) return true;
  return false;
}

// How long a network source may keep an open waiting (the setting
// "NetworkTimeout", milliseconds): a server that accepts and never answers
// then fails the open instead of hanging it.
uint32_t networkTimeoutMs()
{
  uint32_t ms = 10000;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &ms, 0) != 0) {
    ms = 10000;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_ffmpeg", "NetworkTimeout", &ms, 1);
  }
  return ms ? ms : 10000;
}

// The blocking FFmpeg calls of this thread give up after this monotonic
// time (0: no limit); FFmpeg's network layer polls the callback.
thread_local int64_t t_deadline = 0;

int interrupted(void*) { return t_deadline && av_gettime_relative() > t_deadline ? 1 : 0; }

struct DeadlineScope {
  explicit DeadlineScope(uint32_t ms) : saved(t_deadline) { t_deadline = av_gettime_relative() + int64_t(ms) * 1000; }
  ~DeadlineScope() { t_deadline = saved; }
  int64_t saved;
};

// Options of an open: local names may only use the file protocol; network
// names get read and connect timeouts.
AVDictionary* inputOptions(const char* name, uint32_t timeoutMs)
{
  AVDictionary* o = nullptr;
  if (!isNetworkName(name)) {
    av_dict_set(&o, "protocol_whitelist", "file", 0);
  } else {
    const std::string us = std::to_string(int64_t(timeoutMs) * 1000);
    av_dict_set(&o, "rw_timeout", us.c_str(), 0);
    // To RTMP "timeout" means listening for a caller, so a refused
    // connection would wait the whole time as a server instead of failing.
    if (strncmp(name, "rtmp", 4) != 0) av_dict_set(&o, "timeout", us.c_str(), 0);
    // A live datagram source that was not read for a while (a pause)
    // overruns its receive buffer: old datagrams are dropped, the stream
    // goes on.
    if (strncasecmp(name, "udp:", 4) == 0 || strncasecmp(name, "rtp:", 4) == 0)
      av_dict_set(&o, "overrun_nonfatal", "1", 0);
  }
  return o;
}

// Opens and reads the stream information of a name; network sources within
// the time allowed.
int openInput(AVFormatContext** fmt, const char* name)
{
  const bool network = isNetworkName(name);
  const uint32_t ms = network ? networkTimeoutMs() : 0;
  *fmt = avformat_alloc_context();
  if (!*fmt) return AVERROR(ENOMEM);
  (*fmt)->interrupt_callback.callback = interrupted;
  AVDictionary* o = inputOptions(name, ms);
  int r;
  {
    std::unique_ptr<DeadlineScope> scope(network ? new DeadlineScope(ms) : nullptr);
    r = avformat_open_input(fmt, name, nullptr, &o);  // frees the context on failure
    if (r >= 0) {
      r = avformat_find_stream_info(*fmt, nullptr);
      if (r < 0) avformat_close_input(fmt);
    }
  }
  av_dict_free(&o);
  if (r < 0 && network && r == AVERROR_EXIT)
    warning("the network source did not answer in time (setting NetworkTimeout)");
  return r;
}

// Rate and scale of a stream, snapped to the usual rates.
void streamRate(const AVStream* s, uint32_t* rate, uint32_t* scale)
{
  AVRational r = s->r_frame_rate;
  if (!r.num || !r.den) r = s->avg_frame_rate;
  if (!r.num || !r.den) r = AVRational{s->time_base.den, s->time_base.num};
  const double fps = double(r.num) / r.den;
  struct Band {
    double lo, hi;
    uint32_t rate, scale;
  };
  static constexpr Band kBands[] = {{23, 24, 24000, 1001}, {24, 24.5, 24, 1},   {24.5, 29, 25, 1},
                                    {29, 30, 30000, 1001}, {30, 31, 30, 1},     {47, 48, 48000, 1001},
                                    {48, 49, 48, 1},       {49, 51, 50, 1},     {59, 60, 60000, 1001},
                                    {60, 61, 60, 1}};
  for (const Band& b : kBands)
    if (fps >= b.lo && fps < b.hi) {
      *rate = b.rate, *scale = b.scale;
      return;
    }
  *rate = uint32_t(r.num), *scale = uint32_t(r.den);
}

// The picture layout handed out for a decoder's pixel format.
struct Layout {
  int pixFmt;
  int out;  // 1 2vuy, 2 012v, 3 BGRA
};

int layoutOf(AVPixelFormat f)
{
  switch (f) {
  case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
  case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUV410P: case AV_PIX_FMT_YUV411P:
  case AV_PIX_FMT_YUYV422: case AV_PIX_FMT_UYVY422:
    return 1;
  case AV_PIX_FMT_YUV420P10LE: case AV_PIX_FMT_YUV422P10LE: case AV_PIX_FMT_YUV422P12LE:
  case AV_PIX_FMT_YUV444P12LE:
    return 2;
  default: break;
  }
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  if (d && (d->flags & AV_PIX_FMT_FLAG_RGB)) return 3;
  if (d && d->comp[0].depth > 8) return 4;  // deeper YCbCr through libswscale to 012v's source form
  return 5;                                  // other forms through libswscale to 2vuy
}

inline int16_t sample16(const AVFrame* f, int c, int i)
{
  const AVSampleFormat fmt = AVSampleFormat(f->format);
  const int channels = f->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const uint8_t* p = f->extended_data[planar ? c : 0];
  const int k = planar ? i : i * channels + c;
  auto clip = [](double v) -> int16_t { return int16_t(v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : int(v)); };
  switch (fmt) {
  case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: return int16_t((int(p[k]) - 128) * 256);
  case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: return reinterpret_cast<const int16_t*>(p)[k];
  case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: return int16_t(reinterpret_cast<const int32_t*>(p)[k] >> 16);
  // As the shared audio decoder converts: rounded from x times 32768,
  // clipped, so that a decode here equals ffmpeg's s16 output.
  case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
    return clip(double(lrintf(reinterpret_cast<const float*>(p)[k] * 32768.0f)));
  case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP: return clip(double(lrint(reinterpret_cast<const double*>(p)[k] * 32768.0)));
  default: return 0;
  }
}

uint32_t packetHash(const uint8_t* p, int n)
{
  uint32_t h = 2166136261u;  // FNV-1a
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

int64_t frameTime(const AVFrame* f)
{
  if (f->best_effort_timestamp != AV_NOPTS_VALUE) return f->best_effort_timestamp;
  if (f->pts != AV_NOPTS_VALUE) return f->pts;
  return f->pkt_dts;
}

// The mastering display and content light values of side data in the SEI
// messages' units (chromaticity x 50000, luminance x 10000); false when
// neither is there or usable.
bool hdrOf(const AVMasteringDisplayMetadata* m, const AVContentLightMetadata* l, XJQ_HDR* h)
{
  *h = XJQ_HDR{};
  const auto scaled = [](AVRational q, int64_t unit, int64_t limit, int64_t* v) {
    if (q.den <= 0 || q.num < 0) return false;
    *v = av_rescale_rnd(q.num, unit, q.den, AV_ROUND_NEAR_INF);
    return *v <= limit;
  };
  if (m && m->has_primaries && m->has_luminance) {
    int64_t v[10];
    bool ok = true;
    // Side data orders the primaries red, green, blue; the messages green, blue, red.
    static const int kOrder[3] = {1, 2, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) ok = ok && scaled(m->display_primaries[kOrder[i]][j], 50000, 50000, &v[i * 2 + j]);
    ok = ok && scaled(m->white_point[0], 50000, 50000, &v[6]) && scaled(m->white_point[1], 50000, 50000, &v[7]);
    ok = ok && scaled(m->max_luminance, 10000, 0xFFFFFFFFu, &v[8]) && scaled(m->min_luminance, 10000, 0xFFFFFFFFu, &v[9]);
    if (ok && v[9] < v[8]) {
      for (int i = 0; i < 3; ++i) h->primaries[i][0] = uint16_t(v[i * 2]), h->primaries[i][1] = uint16_t(v[i * 2 + 1]);
      h->whitePoint[0] = uint16_t(v[6]), h->whitePoint[1] = uint16_t(v[7]);
      h->maxLuminance = uint32_t(v[8]), h->minLuminance = uint32_t(v[9]);
      h->present |= XJQ_HDR_MASTERING;
    } else {
      warning("mastering display values out of range: left out");
    }
  }
  if (l && l->MaxCLL <= 0xFFFF && l->MaxFALL <= 0xFFFF) {
    h->maxContentLight = uint16_t(l->MaxCLL), h->maxAverageLight = uint16_t(l->MaxFALL);
    h->present |= XJQ_HDR_LIGHT_LEVEL;
  }
  return h->present != 0;
}

} // namespace

CMFFFMpeg::CMFFFMpeg(uint32_t openArg) : CAMediaFile(openArg)
{
  m_vidInfo.bmi.width = 720;
  m_vidInfo.bmi.height = 480;
  m_vidInfo.bmi.bitCount = 24;
  m_vidInfo.rate = m_sysInfo.rate = 30000;
  m_vidInfo.scale = m_sysInfo.scale = 1001;
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "FFMPEG");
  snprintf(m_vidInfo.name, sizeof m_vidInfo.name, "FFMPEG");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "FFMPEG");
  m_sysInfo.ioAlignment = 2048;
}

CMFFFMpeg::~CMFFFMpeg() { Close(); }

void CMFFFMpeg::closeDecoder(Decoder& d)
{
  if (d.ctx) avcodec_free_context(&d.ctx);
  if (d.frame) av_frame_free(&d.frame);
  if (d.packet) av_packet_free(&d.packet);
  if (d.fmt) avformat_close_input(&d.fmt);
  d = Decoder();
}

uint32_t CMFFFMpeg::Close()
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t written = closeWriter();
  closeDecoder(m_v);
  closeDecoder(m_a);
  closeDecoder(m_a2);
  if (m_sws) sws_freeContext(m_sws);
  m_sws = nullptr;
  m_conv.reset();
  m_pts.clear();
  m_keyPts.clear();
  m_keyDts.clear();
  m_pcm.clear();
  m_soundPackets.clear();
  m_soundPackets.shrink_to_fit();
  m_nextSoundPacket = -1;
  m_exactOrigin = 0;
  for (int i = 0; i < MF_STREAM_SLOTS; ++i)
    if (m_streams[i]) m_FreeAStream(m_streams[i]);
  if (m_isOpen) m_setClose();
  return written;
}

uint32_t CMFFFMpeg::Length() { return m_vidInfo.length; }

// A file reference: the whole file by name (what a frame or sample is inside
// a compressed container only its decoder knows), the frames or samples left.
uint32_t CMFFFMpeg::reference(uint32_t frame, uint32_t length, uint32_t flags, DFRAME* rec)
{
  if (rec->version != DFRAME_VERSION) return KVERR_MF_FRAME_VERSION;
  if (frame >= length) {
    rec->framesLeft = 0;
    rec->refSize = 0;
    return kFail;
  }
  rec->flags = flags;
  rec->framesLeft = int32_t(length - frame);
  rec->position = 0;
  rec->refSize = 1024;
  if (!dframeSetRefName(rec, m_fileName)) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_FFMpeg: the file name does not fit a reference answer", 0, 0, 0, 0);
    return KVERR_MF_READ_FAILED;
  }
  return 0;
}


uint32_t CMFFFMpeg::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                         uint32_t flagsAndAttributes, uint32_t fileType)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  if (!name || !*name || m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0)
    return KVERR_MF_CANNOT_OPEN;
  if (m_fCreateFile()) return openWriter();
  const int r = openInput(&m_v.fmt, name);
  if (r < 0) return uint32_t(r);
  // A network source without a length is live: it is read as it comes,
  // never walked, rewound or sought.
  m_live = isLiveName(name) ||
           (isNetworkName(name) && (m_v.fmt->duration == AV_NOPTS_VALUE || m_v.fmt->duration <= 0));
  m_liveShown = -1;
  const uint32_t vr = openVideo();
  if (vr) return vr;
  // Its sound would need a second reception of the same stream.
  const uint32_t ar = m_live ? 0 : openAudio();
  if (ar) return ar;
  if (m_v.stream < 0 && m_a.stream < 0) return KVERR_MF_NO_CHANNELS;
  const uint32_t ir = indexFile();
  if (ir) return ir;
  const uint32_t hr = takeHdr();
  if (hr) return hr;
  // Records.
  if (m_v.stream >= 0) {
    m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = m_frames;
  } else {
    const double fps = double(m_vidInfo.rate) / m_vidInfo.scale;
    m_frames = uint32_t(ceil(double(m_audioLength) / m_sampleRate * fps));
    m_vidInfo.length = m_sysInfo.totalFrames = m_sysInfo.length = m_frames;
  }
  m_sysInfo.ioAlignment = 512;
  m_sysInfo.framePeriodUs = uint32_t(1e6 * m_vidInfo.scale / m_vidInfo.rate);
  m_sysInfo.width = m_vidInfo.bmi.width;
  m_sysInfo.height = abs(m_vidInfo.bmi.height);
  m_sysInfo.rate = m_vidInfo.rate;
  m_sysInfo.scale = m_vidInfo.scale;
  m_sysInfo.largestFrame = m_vidInfo.suggestedBufferSize + m_audInfo.suggestedBufferSize;
  m_sysInfo.dataRate = uint32_t(uint64_t(m_vidInfo.bmi.sizeImage) * m_vidInfo.rate / m_vidInfo.scale) + m_audInfo.wfx.avgBytesPerSec;
  m_sysInfo.fileType = fileType;
  if (m_v.stream >= 0) {
    m_aspectCode = vidGetAspectRatio(&m_vidInfo);
    // The delivered layout's codec flags, on the stream holder too.
    if (fccGetDrFlagsVideo(&m_vidInfo) && m_streams[0]) m_streams[0]->format.video.pictureFlags = m_vidInfo.pictureFlags;
  }
  if (m_a.stream >= 0) {
    m_audClkNum = int64_t(m_sampleRate) * m_vidInfo.scale;
    m_audClkDen = m_vidInfo.rate;
    m_samplesPerFrame = uint32_t((uint64_t(m_audClkNum) + m_vidInfo.rate - 1) / m_vidInfo.rate);
    m_audioBytesPerFrame = m_audioReadSize = m_samplesPerFrame * 4;
  }
  mfSetMediaInfo(name, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, KVCFG_BRANTOR_ADVANCED, "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_ffmpeg(%s)  ", name);
  return 0;
}

uint32_t CMFFFMpeg::openVideo()
{
  const int idx = av_find_best_stream(m_v.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (idx < 0) return 0;
  AVStream* s = m_v.fmt->streams[idx];
  if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0;
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) {
    warning("Unable to find video codec");
    return uint32_t(-22);
  }
  m_v.ctx = avcodec_alloc_context3(codec);
  m_v.frame = av_frame_alloc();
  m_v.packet = av_packet_alloc();
  if (!m_v.ctx || !m_v.frame || !m_v.packet) return KVERR_MF_NO_STREAM_HOLDER;
  avcodec_parameters_to_context(m_v.ctx, s->codecpar);
  m_v.ctx->pkt_timebase = s->time_base;
  m_v.ctx->thread_count = 0;
  if (avcodec_open2(m_v.ctx, codec, nullptr) < 0) {
    warning("Unable to open video codec");
    return uint32_t(-23);
  }
  m_v.stream = idx;
  const int w = s->codecpar->width, h = s->codecpar->height;
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    warning("Unable to find video codec");
    return uint32_t(-22);
  }
  streamRate(s, &m_vidInfo.rate, &m_vidInfo.scale);
  m_pixFmt = s->codecpar->format;
  const AVFieldOrder fo = s->codecpar->field_order;
  m_interlaced = fo == AV_FIELD_TT || fo == AV_FIELD_BB || fo == AV_FIELD_TB || fo == AV_FIELD_BT;
  XJQVIDEO& v = m_vidInfo;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  switch (layoutOf(AVPixelFormat(m_pixFmt))) {
  case 2: case 4:
    m_out = layoutOf(AVPixelFormat(m_pixFmt)) == 2 ? Out::V210 : Out::Scaled;
    v.bmi.compression = v.fccHandler = kFcc012v;
    v.bmi.bitCount = 16;
    v.bytesPerLine = pc012vPitch(uint32_t(w));
    break;
  case 3:
    m_out = Out::Bgra;
    v.bmi.compression = v.fccHandler = 0;
    v.bmi.bitCount = 32;
    v.bytesPerLine = uint32_t(w) * 4;
    break;
  case 1:
    m_out = Out::Yuv2;
    v.bmi.compression = v.fccHandler = kFcc2vuy;
    v.bmi.bitCount = 16;
    v.bytesPerLine = uint32_t(w + 1) / 2 * 4;
    break;
  default:
    m_out = Out::Scaled;
    v.bmi.compression = v.fccHandler = kFcc2vuy;
    v.bmi.bitCount = 16;
    v.bytesPerLine = uint32_t(w + 1) / 2 * 4;
    break;
  }
  // 32-bit RGB rows are handed out top row first: a negative height says
  // so (a positive one means bottom-up rows).
  if (m_out == Out::Bgra) v.bmi.height = -h;
  v.bmi.sizeImage = v.bytesPerLine * uint32_t(h);
  v.suggestedBufferSize = v.bmi.sizeImage;
  v.frame.right = w;
  v.frame.bottom = h;
  v.pictureFlags = (v.pictureFlags & ~XJQVID_FRAMETYPE_MASK) | (m_interlaced ? XJQVID_FRAMETYPE_FIELDS : 0);
  if (m_interlaced && (fo == AV_FIELD_TT || fo == AV_FIELD_TB)) v.pictureFlags |= XJQVID_UPPER_FIELD_FIRST;
  // The stream's colour description as the decoder has it (H.273 code
  // points); the range word is 1 for full range, but 0 for the full-range
  // ("J") formats, whose pictures come out in video range. What the file
  // leaves unspecified (2) is 0 in the record, "not known": the writers and
  // boards then put the defaults of the picture size in its place.
  const AVCodecParameters* cp = s->codecpar;
  const bool narrowed = m_out != Out::Bgra && codecinfo::NarrowsRange(AVPixelFormat(cp->format));
  const XJQCOLOUR colour = xjqColourOfCodes(cp->color_range == AVCOL_RANGE_JPEG && !narrowed,
                                            uint32_t(cp->color_primaries), uint32_t(cp->color_trc),
                                            uint32_t(cp->color_space));
  xjqSetVideoColour(&v, colour);
  const uint32_t tc = vidGetTCType(double(v.rate) / v.scale);
  m_tcType = m_ltcTcType = m_vitcTcType = int32_t(tc);
  if (m_v.fmt->iformat && m_v.fmt->iformat->long_name) {
    snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", m_v.fmt->iformat->long_name);
  }
  tagMFSTREAMHOLDER* holder = m_AllocAStream();
  if (!holder) {
    ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
    return KVERR_MF_NO_STREAM_HOLDER;
  }
  holder->user = uint64_t(idx);
  holder->kind = MFSTREAM_VIDEO;
  holder->format.video = v;
  m_streams[0] = holder;
  m_videoMask = 1;
  return 0;
}

uint32_t CMFFFMpeg::openAudio()
{
  // The audio has its own demuxer, so sound and pictures move independently.
  int first = -1, second = -1;
  for (unsigned i = 0; i < m_v.fmt->nb_streams; ++i) {
    if (m_v.fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (first < 0) first = int(i);
    else if (second < 0) second = int(i);
  }
  if (first < 0) return 0;
  const AVCodecParameters* p1 = m_v.fmt->streams[first]->codecpar;
  m_dualMono = second >= 0 && p1->ch_layout.nb_channels == 1 &&
               m_v.fmt->streams[second]->codecpar->ch_layout.nb_channels == 1 &&
               m_v.fmt->streams[second]->codecpar->sample_rate == p1->sample_rate;
  for (int k = 0; k < (m_dualMono ? 2 : 1); ++k) {
    Decoder& d = k ? m_a2 : m_a;
    const int idx = k ? second : first;
    if (openInput(&d.fmt, m_fileName) < 0) {
      warning("Unable to open audio codec");
      closeDecoder(d);
      return 0;
    }
    AVStream* s = d.fmt->streams[idx];
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    d.ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.ctx || !d.frame || !d.packet || avcodec_parameters_to_context(d.ctx, s->codecpar) < 0) {
      warning("Unable to open audio codec");
      closeDecoder(d);
      return 0;
    }
    d.ctx->pkt_timebase = s->time_base;
    if (avcodec_open2(d.ctx, codec, nullptr) < 0) {
      warning("Unable to open audio codec");
      closeDecoder(d);
      return 0;
    }
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
      if (int(i) != idx) d.fmt->streams[i]->discard = AVDISCARD_ALL;
    d.stream = idx;
  }
  if (m_dualMono && m_a2.stream < 0) m_dualMono = false;
  if (m_a.stream < 0) return 0;
  m_sampleRate = uint32_t(m_a.ctx->sample_rate);
  if (!m_sampleRate) {
    closeDecoder(m_a);
    return 0;
  }
  xjqAudioInitPcm(&m_audInfo, m_sampleRate, 2, 16);
  m_audInfo.suggestedBufferSize = m_sampleRate * 2;
  m_audInfo.fileType = m_openFileType;
  // One holder per channel pair of the first stream (two mono streams make
  // one pair).
  const int channels = m_dualMono ? 2 : std::max(2, m_a.ctx->ch_layout.nb_channels);
  const uint32_t pairs = std::min<uint32_t>(uint32_t(channels + 1) / 2, MF_AUDIO_STREAMS);
  m_pcmChannels = pairs * 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    tagMFSTREAMHOLDER* holder = m_AllocAStream();
    if (!holder) {
      ErrOut("Open(0x%lX)", (unsigned long)KVERR_MF_NO_STREAM_HOLDER);
      return KVERR_MF_NO_STREAM_HOLDER;
    }
    holder->user = uint64_t(m_a.stream);
    holder->kind = MFSTREAM_AUDIO;
    holder->format.audio = m_audInfo;
    m_streams[MF_AUDIO_STREAM_BASE + k] = holder;
  }
  m_audioMask = pairs * 2 >= 32 ? 0xFFFFFFFFu : (1u << (pairs * 2)) - 1;
  return 0;
}

uint32_t CMFFFMpeg::indexFile()
{
  if (m_live) {
    for (unsigned i = 0; i < m_v.fmt->nb_streams; ++i)
      if (int(i) != m_v.stream) m_v.fmt->streams[i]->discard = AVDISCARD_ALL;
    m_frames = kFail;  // unknown: the source grows while it is received
    m_videoOrigin = 0;
    m_nextFrame = 0;
    return 0;
  }
  const auto reopenFailed = [this](const char* what) {
    ErrFmtOut(0x80000000u, 0, 0, "ERROR(kvx_FFMpeg): %s could not be opened again to read its %s\n", m_fileName, what);
    return uint32_t(KVERR_MF_CANNOT_OPEN);
  };
  const bool walk = !isNetworkName(m_fileName) && kvOSGetFileSizeName(m_fileName) <= kIndexLimit;
  // Sound: the time of its first decoded sample and of its end.
  if (m_a.stream >= 0) {
    m_audioOrigin = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
    // The last packet: where it starts and how many samples it holds (by
    // its size where the codec tells, as coarse times round its duration).
    int64_t lastPts = AV_NOPTS_VALUE, lastSamples = 0;
    // Vorbis: every packet's decoded length from its block sizes (the
    // parser's count; a decoder's first packet only primes the overlap).
    const AVCodecParameters* par = m_a.fmt->streams[m_a.stream]->codecpar;
    AVVorbisParseContext* vorbis = walk && !m_dualMono && par->codec_id == AV_CODEC_ID_VORBIS
                                       ? av_vorbis_parse_init(par->extradata, par->extradata_size)
                                       : nullptr;
    bool exact = vorbis != nullptr;
    int64_t decoded = 0;
    m_soundPackets.clear();
    while (av_read_frame(m_a.fmt, m_a.packet) >= 0) {
      if (exact && m_a.packet->stream_index == m_a.stream) {
        // Headers in the stream (a chained file), packets the parser
        // refuses or places out of order: the times place the frames.
        int flags = 0;
        const int n = av_vorbis_parse_frame_flags(vorbis, m_a.packet->data, m_a.packet->size, &flags);
        const int64_t pos = m_a.packet->pos;
        if (n < 0 || flags || pos < 0 || (!m_soundPackets.empty() && pos < m_soundPackets.back().pos)) {
          exact = false;
        } else {
          m_soundPackets.push_back(
              {pos, decoded, uint32_t(m_a.packet->size), packetHash(m_a.packet->data, m_a.packet->size)});
          if (m_soundPackets.size() > 1) decoded += n;
        }
      }
      if (m_a.packet->stream_index == m_a.stream && m_a.packet->pts != AV_NOPTS_VALUE) {
        const int64_t e = m_a.packet->pts + m_a.packet->duration;
        if (end == AV_NOPTS_VALUE || e > end) end = e;
        if (lastPts == AV_NOPTS_VALUE || m_a.packet->pts > lastPts) {
          lastPts = m_a.packet->pts;
          const int n = av_get_audio_frame_duration2(m_a.fmt->streams[m_a.stream]->codecpar, m_a.packet->size);
          lastSamples = n > 0 ? n
                              : av_rescale_q(m_a.packet->duration, m_a.fmt->streams[m_a.stream]->time_base,
                                             AVRational{1, int(m_sampleRate)});
        }
      }
      av_packet_unref(m_a.packet);
      if (!walk && end != AV_NOPTS_VALUE) break;
    }
    av_vorbis_parse_free(&vorbis);
    if (!exact) {
      m_soundPackets.clear();
      m_soundPackets.shrink_to_fit();
    }
    // The first frame the decoder gives (after any samples it drops).
    if (!rewind(m_a)) return reopenFailed("sound");
    if (receive(m_a)) {
      m_audioOrigin = frameTime(m_a.frame);
      if (!m_soundPackets.empty()) {
        // Times are sample numbers; seeks still take the stream's.
        m_exactOrigin = m_audioOrigin;
        const AVStream* s = m_a.fmt->streams[m_a.stream];
        m_audioOrigin = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
      }
      // The grid frames sit on: the second frame starts where the first
      // ends, and the ones after it a frame size apart.
      const int first = m_a.frame->nb_samples;
      if (receive(m_a) && m_a.frame->nb_samples > 0) {
        m_gridStep = m_a.frame->nb_samples;
        m_gridPhase = first % m_gridStep;
      }
    }
    // The demuxer was opened again: its streams are new.
    const AVStream* s = m_a.fmt->streams[m_a.stream];
    if (m_audioOrigin == AV_NOPTS_VALUE) m_audioOrigin = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    if (!walk || end == AV_NOPTS_VALUE) {
      const int64_t d = s->duration > 0 ? s->duration
                                        : av_rescale_q(m_a.fmt->duration, AVRational{1, AV_TIME_BASE}, s->time_base);
      end = m_audioOrigin + std::max<int64_t>(d, 0);
    }
    m_audioLength = uint64_t(std::max<int64_t>(0, av_rescale_q(end - m_audioOrigin, s->time_base, AVRational{1, int(m_sampleRate)})));
    const int64_t tick = av_rescale_q(1, s->time_base, AVRational{1, int(m_sampleRate)});
    if (walk && lastPts != AV_NOPTS_VALUE && tick > 1 && m_gridStep > 0) {
      // Coarse times: the last packet starts on the frame grid.
      const int64_t at = av_rescale_q(lastPts - m_audioOrigin, s->time_base, AVRational{1, int(m_sampleRate)});
      const int64_t snapped = m_gridPhase + llround(double(at - m_gridPhase) / double(m_gridStep)) * m_gridStep;
      if (llabs(snapped - at) <= tick) m_audioLength = uint64_t(std::max<int64_t>(0, snapped + lastSamples));
    }
    if (walk && m_audioLength > 0) {
      // The exact end is where the decode of the last frames ends: the
      // decoders trim the encoder's padding, which containers' durations
      // round, leave in or leave out.
      jumpAudio(std::max<int64_t>(0, int64_t(m_audioLength) - int64_t(m_sampleRate)));
      while (!m_audioEnd)
        if (!decodeAudioFrame()) m_audioEnd = true;
      if (m_pcmStart >= 0 && !m_pcm.empty()) m_audioLength = uint64_t(m_pcmStart) + m_pcm.size() / m_pcmChannels;
      m_pcm.clear();
      m_pcmStart = -1;
      m_audioEnd = false;
    }
    m_audInfo.length = uint32_t(std::min<uint64_t>(m_audioLength, 0xFFFFFFFFu));
    if (m_streams[MF_AUDIO_STREAM_BASE]) m_streams[MF_AUDIO_STREAM_BASE]->format.audio.length = m_audInfo.length;
    if (!rewind(m_a)) return reopenFailed("sound");
    m_pcmStart = -1;
  }
  if (m_v.stream < 0) return 0;
  for (unsigned i = 0; i < m_v.fmt->nb_streams; ++i)
    if (int(i) != m_v.stream) m_v.fmt->streams[i]->discard = AVDISCARD_ALL;
  size_t untimed = 0;
  if (walk) {
    std::vector<std::pair<int64_t, int64_t>> keys;
    while (av_read_frame(m_v.fmt, m_v.packet) >= 0) {
      if (clipcoreLoadAborted() == 1) {
        av_packet_unref(m_v.packet);
        break;
      }
      if (m_v.packet->stream_index == m_v.stream) {
        const int64_t t = m_v.packet->pts != AV_NOPTS_VALUE ? m_v.packet->pts : m_v.packet->dts;
        if (m_v.packet->pts == AV_NOPTS_VALUE) ++untimed;
        if (t != AV_NOPTS_VALUE) {
          m_pts.push_back(t);
          if (m_v.packet->flags & AV_PKT_FLAG_KEY)
            keys.emplace_back(t, m_v.packet->dts != AV_NOPTS_VALUE ? m_v.packet->dts : t);
        }
      }
      av_packet_unref(m_v.packet);
    }
    std::sort(m_pts.begin(), m_pts.end());
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) m_keyPts.push_back(k.first), m_keyDts.push_back(k.second);
  }
  if (!rewind(m_v)) return reopenFailed("pictures");
  if (untimed && !m_pts.empty() && receive(m_v)) {
    // Packets without presentation times (GXF's anchor pictures, the end
    // of an MPEG program stream) were counted by their decoding times,
    // which are not the pictures'. The decoder stamps its pictures on the
    // stream's grid from its first one: so are they counted.
    const int64_t t0 = frameTime(m_v.frame);
    const AVStream* vs = m_v.fmt->streams[m_v.stream];
    const int64_t step = av_rescale_q(1, AVRational{int(m_vidInfo.scale), int(m_vidInfo.rate)}, vs->time_base);
    if (t0 != AV_NOPTS_VALUE && step > 0)
      for (size_t n = 0; n < m_pts.size(); ++n) m_pts[n] = t0 + int64_t(n) * step;
    if (!rewind(m_v)) return reopenFailed("pictures");
  }
  const AVStream* s = m_v.fmt->streams[m_v.stream];
  // Picture 0 is the first the decoder gives.
  m_videoOrigin = !m_pts.empty() ? m_pts.front() : s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
  if (!m_pts.empty()) {
    m_frames = uint32_t(m_pts.size());
  } else {
    const int64_t d = s->duration > 0 ? s->duration
                                      : av_rescale_q(m_v.fmt->duration, AVRational{1, AV_TIME_BASE}, s->time_base);
    // A container without a duration has no frames to count, never a
    // wrapped negative count.
    m_frames = d > 0 ? uint32_t(llround(double(d) * s->time_base.num / s->time_base.den * m_vidInfo.rate / m_vidInfo.scale)) : 0;
  }
  m_nextFrame = 0;
  return 0;
}

// The clip's HDR text (XJQID_HDR) from the stream's mastering display and
// content light side data, or else from its first picture's: HEVC and AVC
// carry them as SEI messages, which only the decoder reads. That costs a
// decode and a rewind, so it is only done for pictures tagged as wide gamut
// or HDR (BT.2020 primaries, PQ or HLG transfer).
uint32_t CMFFFMpeg::takeHdr()
{
  if (m_v.stream < 0) return 0;
  const AVStream* s = m_v.fmt->streams[m_v.stream];
  const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(
      av_stream_get_side_data(s, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr));
  const auto* l = reinterpret_cast<const AVContentLightMetadata*>(
      av_stream_get_side_data(s, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr));
  XJQ_HDR hdr;
  bool found = hdrOf(m, l, &hdr);
  const AVCodecParameters* cp = s->codecpar;
  const bool tagged = cp->color_primaries == AVCOL_PRI_BT2020 || cp->color_trc == AVCOL_TRC_SMPTE2084 ||
                      cp->color_trc == AVCOL_TRC_ARIB_STD_B67;
  if (!found && tagged && !m_live) {
    if (receive(m_v)) {
      const AVFrameSideData* fm = av_frame_get_side_data(m_v.frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      const AVFrameSideData* fl = av_frame_get_side_data(m_v.frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      found = hdrOf(fm ? reinterpret_cast<const AVMasteringDisplayMetadata*>(fm->data) : nullptr,
                    fl ? reinterpret_cast<const AVContentLightMetadata*>(fl->data) : nullptr, &hdr);
      av_frame_unref(m_v.frame);
    }
    if (!rewind(m_v)) {
      ErrFmtOut(0x80000000u, 0, 0, "ERROR(kvx_FFMpeg): %s could not be opened again to read its pictures\n",
                m_fileName);
      return KVERR_MF_CANNOT_OPEN;
    }
    m_nextFrame = 0;
  }
  xjqutilSetHdrText(&m_info, found ? &hdr : nullptr);
  return 0;
}

// Back to the file's start: the demuxer is opened again (a seek to the
// start is not exact in every demuxer) and the decoder flushed.
bool CMFFFMpeg::rewind(Decoder& d)
{
  if (d.stream < 0) return false;
  avformat_close_input(&d.fmt);
  if (openInput(&d.fmt, m_fileName) < 0) return false;
  for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
    d.fmt->streams[i]->discard = int(i) == d.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  restartDecoder(d);
  d.draining = false;
  return true;
}

// A decoder about to take packets from a new place. Sound decoders are
// opened afresh: a flushed AAC or Vorbis decoder keeps the window shapes of
// the frames it saw, so its first frames after the flush differ from those a
// new decoder (ffmpeg's own run) gives.
void CMFFFMpeg::restartDecoder(Decoder& d)
{
  if (!d.ctx) return;
  if (d.ctx->codec_type != AVMEDIA_TYPE_AUDIO || d.stream < 0 || !d.fmt) {
    avcodec_flush_buffers(d.ctx);
    return;
  }
  const AVStream* s = d.fmt->streams[d.stream];
  const AVCodec* codec = d.ctx->codec;
  AVCodecContext* fresh = avcodec_alloc_context3(codec);
  if (!fresh || avcodec_parameters_to_context(fresh, s->codecpar) < 0) {
    avcodec_free_context(&fresh);
    avcodec_flush_buffers(d.ctx);
    return;
  }
  const bool exact = &d == &m_a && !m_soundPackets.empty();
  if (&d == &m_a) m_nextSoundPacket = -1;
  fresh->pkt_timebase = exact ? AVRational{1, int(m_sampleRate)} : s->time_base;
  if (avcodec_open2(fresh, codec, nullptr) < 0) {
    avcodec_free_context(&fresh);
    avcodec_flush_buffers(d.ctx);
    return;
  }
  avcodec_free_context(&d.ctx);
  d.ctx = fresh;
}

// The next decoded frame of a decoder; false at the end or on an error.
bool CMFFFMpeg::receive(Decoder& d)
{
  for (int guard = 0; guard < 100000; ++guard) {
    int r = avcodec_receive_frame(d.ctx, d.frame);
    if (r == 0) return true;
    if (r != AVERROR(EAGAIN)) return false;  // the end after a drain, or an error
    if (d.draining) return false;
    r = av_read_frame(d.fmt, d.packet);
    if (r < 0) {
      d.draining = true;
      avcodec_send_packet(d.ctx, nullptr);
      continue;
    }
    if (d.packet->stream_index == d.stream) {
      if (&d == &m_a && !m_soundPackets.empty()) placeSoundPacket(d.packet);
      const int s = avcodec_send_packet(d.ctx, d.packet);
      if (s < 0 && s != AVERROR(EAGAIN)) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(s, text, sizeof text);
        ErrOut("Error avcodec_send_packet 0x%08x %s", unsigned(s), text);
      }
    }
    av_packet_unref(d.packet);
  }
  return false;
}

int64_t CMFFFMpeg::videoTs(uint32_t frame) const
{
  if (frame < m_pts.size()) return m_pts[frame];
  const AVStream* s = m_v.fmt->streams[m_v.stream];
  return m_videoOrigin + av_rescale_q(int64_t(frame), AVRational{int(m_vidInfo.scale), int(m_vidInfo.rate)}, s->time_base);
}

bool CMFFFMpeg::seekVideo(int64_t target, int backoff)
{
  const AVStream* s = m_v.fmt->streams[m_v.stream];
  int64_t ts = target;
  // The key picture at or before the target, when the walk found them.
  if (!m_keyPts.empty()) {
    auto it = std::upper_bound(m_keyPts.begin(), m_keyPts.end(), target);
    size_t k = it == m_keyPts.begin() ? 0 : size_t(it - m_keyPts.begin()) - 1;
    k = k >= size_t(backoff) ? k - size_t(backoff) : 0;
    ts = std::min(m_keyDts[k], m_keyPts[k]);
  } else {
    ts -= av_rescale_q(int64_t(1) << backoff, AVRational{1, 1}, s->time_base);
  }
  avcodec_flush_buffers(m_v.ctx);
  m_v.draining = false;
  if (target <= m_videoOrigin || backoff > 8 || avformat_seek_file(m_v.fmt, m_v.stream, INT64_MIN, ts, ts, 0) < 0)
    return rewind(m_v);
  return true;
}

uint32_t CMFFFMpeg::Read(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  std::lock_guard<std::recursive_mutex> l(m_ioLock);
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  if (kind == MF_READ_VIDEO) {
    if (!m_streams[0]) return rec ? kFail : 0;
    if (!rec) return frame < m_frames ? m_vidInfo.suggestedBufferSize : 0;
    if (type & MF_READ_REFERENCE) return reference(frame, m_frames, 0x50000001u, rec);
    return readVideo(frame, rec);
  }
  if (kind == MF_READ_AUDIO) {
    const uint32_t channel = findChannel(channelMask, nullptr, 0);
    const uint32_t pair = channel == XJQ_NO_CHANNEL ? MF_AUDIO_STREAMS : channel / 2;
    if (pair >= MF_AUDIO_STREAMS || !m_streams[MF_AUDIO_STREAM_BASE + pair]) return rec ? kFail : 0;
    if (!rec) return frame < m_audioLength ? m_audInfo.wfx.avgBytesPerSec / 22 : 0;
    if (type & MF_READ_REFERENCE) {
      // A mask asking for channels the file lacks has no reference.
      if ((channelMask & ~m_audioMask) != 0) {
        rec->framesLeft = 0;
        rec->position = 0;
        rec->refSize = 0;
        return kFail;
      }
      return reference(frame, uint32_t(std::min<uint64_t>(m_audioLength, 0xFFFFFFFFu)),
                       (2u | 0x400002u) << 8, rec);
    }
    // The mask of every channel of a multichannel source: all of them
    // interleaved, as the other sound plug-ins deliver a whole file.
    const bool all = channelMask == m_audioMask && m_pcmChannels > 2;
    return readAudio(frame, count, pair, all, rec);
  }
  return CAMediaFile::Read(frame, count, channelMask, type, rec, nullptr);
}

uint32_t CMFFFMpeg::readVideo(uint32_t frame, DFRAME* rec)
{
  rec->flags &= ~DFRAME_F_BLACK_PREFIX;
  if (frame >= m_frames) return kFail;
  if (!rec->data || rec->capacity < m_vidInfo.bmi.sizeImage) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_FFMpeg: the frame record cannot hold the picture", 0, 0, 0, 0);
    return kFail;
  }
  if (m_live) return readLiveVideo(frame, rec);
  const int64_t target = videoTs(frame);
  const int64_t next = frame + 1 < m_pts.size() ? m_pts[frame + 1] : INT64_MAX;
  bool sought = false;
  for (int backoff = 0; backoff < 12; ++backoff) {
    if (int64_t(frame) != m_nextFrame || backoff) {
      if (!seekVideo(target, backoff)) return kFail;
      sought = true;
    }
    bool overshot = false, got = false;
    bool firstAfterSeek = sought;
    while (receive(m_v)) {
      const int64_t t = frameTime(m_v.frame);
      if (t != AV_NOPTS_VALUE && t < target) {
        firstAfterSeek = false;
        continue;
      }
      // A first picture past the target after a seek: start earlier.
      if (firstAfterSeek && t != AV_NOPTS_VALUE && t > target && frame > 0) {
        overshot = true;
        break;
      }
      (void)next;
      got = true;
      break;
    }
    if (got) break;
    if (!overshot && !sought) {
      // The decoder was at its end or lost: seek the next time round.
      m_nextFrame = -1;
      continue;
    }
    if (!overshot) return kFail;
    m_nextFrame = -1;
  }
  return deliverPicture(frame, frame == 0 ? DFRAME_POS_FIRST : frame + 1 == m_frames ? DFRAME_POS_LAST : 0, rec);
}

// The decoded picture converted into the record as picture `frame`.
uint32_t CMFFFMpeg::deliverPicture(uint32_t frame, uint32_t positionFlags, DFRAME* rec)
{
  if (!m_v.frame->data[0]) return kFail;
  const uint32_t bytes = convertPicture(m_v.frame, rec->data, rec->capacity);
  if (!bytes) return kFail;
  rec->length = bytes;
  rec->frameNumber = int32_t(frame);
  rec->positionFlags = positionFlags;
  const XJQCOLOUR c = xjqVideoColour(&m_vidInfo);
  dframeSetColour(rec, c.primaries, c.transfer, c.matrix);
  rec->flags = (rec->flags & 0x4FFFFFFFu) | DFRAME_F_VALID;
  m_nextFrame = int64_t(frame) + 1;
  tagMFSTREAMHOLDER* h = m_streams[0];
  h->lastFrame = frame;
  h->lastSize = bytes;
  h->nextFrame = m_nextFrame;
  return 0;
}

// A live source has no earlier pictures to go back to: the number asked
// again (a still shown anew) gets the picture it got before, any other
// number the next picture that arrives.
uint32_t CMFFFMpeg::readLiveVideo(uint32_t frame, DFRAME* rec)
{
  if (int64_t(frame) != m_liveShown || !m_v.frame->data[0]) {
    // A gap in reception is no end of the stream: reading goes on.
    m_v.draining = false;
    if (!receive(m_v)) {
      m_v.draining = false;
      return kFail;
    }
  }
  const uint32_t r = deliverPicture(frame, frame == 0 ? DFRAME_POS_FIRST : 0, rec);
  if (r == 0) m_liveShown = int64_t(frame);
  return r;
}

uint32_t CMFFFMpeg::convertPicture(const AVFrame* f, uint8_t* out, uint32_t capacity)
{
  const uint32_t w = uint32_t(m_vidInfo.bmi.width), h = uint32_t(abs(m_vidInfo.bmi.height));
  if (f->width != int(w) || f->height != int(h)) {
    warning("a picture of another size than the stream's is not handed out");
    return 0;
  }
  const uint32_t pitch = m_vidInfo.bytesPerLine;
  if (uint64_t(pitch) * h > capacity) return 0;
  const AVPixelFormat fmt = AVPixelFormat(f->format);
  const bool fields = m_interlaced || f->interlaced_frame;
  // 8-bit planar YCbCr as the other plug-ins' decoders deliver it (4:2:0
  // with filtered chroma, as ffmpeg's own uyvy422 output has it).
  auto planar8 = [&]() {
    if (!m_conv) m_conv.reset(new codecinfo::PictureConverter());
    return m_conv->ToPacked(f, KVCODEC_CS_2VUY, out) ? pitch * h : 0u;
  };
  auto p16 = [&](int i) { return reinterpret_cast<const uint16_t*>(f->data[i]); };
  if (m_out == Out::Yuv2 || m_out == Out::V210) {
    switch (fmt) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUV410P: case AV_PIX_FMT_YUV411P:
      if (pitch == codecinfo::PitchOf(KVCODEC_CS_2VUY, int32_t(w))) return planar8();
      break;
    case AV_PIX_FMT_UYVY422:
      for (uint32_t y = 0; y < h; ++y) memcpy(out + size_t(y) * pitch, f->data[0] + ptrdiff_t(y) * f->linesize[0], w * 2);
      return pitch * h;
    case AV_PIX_FMT_YUYV422:
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        uint8_t* o = out + size_t(y) * pitch;
        for (uint32_t x = 0; x + 1 < w * 2; x += 2) o[x] = s[x + 1], o[x + 1] = s[x];
      }
      return pitch * h;
    case AV_PIX_FMT_YUV420P10LE:
      cycbcr_yuv420p10_to_012v(out, p16(0), p16(1), p16(2), w, h, pitch, f->linesize[0], f->linesize[1], fields);
      return pitch * h;
    case AV_PIX_FMT_YUV422P10LE:
      cycbcr_yuv422p10_to_012v(out, p16(0), p16(1), p16(2), w, h, pitch, f->linesize[0], f->linesize[1]);
      return pitch * h;
    case AV_PIX_FMT_YUV422P12LE:
      cycbcr_yuv422p12_to_012v(out, p16(0), p16(1), p16(2), w, h, pitch, f->linesize[0], f->linesize[1]);
      return pitch * h;
    case AV_PIX_FMT_YUV444P12LE:
      cycbcr_yuv444p12_to_012v(out, p16(0), p16(1), p16(2), w, h, pitch, f->linesize[0], f->linesize[1]);
      return pitch * h;
    default: break;  // the stream changed form: libswscale below
    }
  }
  // Everything else through libswscale: RGB to BGRA, deeper YCbCr to
  // 4:2:2 10-bit planes packed as 012v, other forms to 2vuy.
  const bool deep = m_vidInfo.bmi.compression == kFcc012v;
  if (!deep && m_out != Out::Bgra) return planar8();
  const AVPixelFormat to = m_out == Out::Bgra ? AV_PIX_FMT_BGRA : deep ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
  m_sws = sws_getCachedContext(m_sws, int(w), int(h), fmt, int(w), int(h), to, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT,
                               nullptr, nullptr, nullptr);
  if (!m_sws) return 0;
  if (!deep) {
    uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
    int dstStride[4] = {int(pitch), 0, 0, 0};
    sws_scale(m_sws, f->data, f->linesize, 0, int(h), dst, dstStride);
    return pitch * h;
  }
  std::vector<uint16_t> planes(size_t(w) * h * 2 + 64);
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(planes.data()), reinterpret_cast<uint8_t*>(planes.data() + size_t(w) * h),
                     reinterpret_cast<uint8_t*>(planes.data() + size_t(w) * h + size_t(w / 2 + 1) * h), nullptr};
  int dstStride[4] = {int(w * 2), int((w / 2 + 1) * 2), int((w / 2 + 1) * 2), 0};
  sws_scale(m_sws, f->data, f->linesize, 0, int(h), dst, dstStride);
  cycbcr_yuv422p10_to_012v(out, reinterpret_cast<const uint16_t*>(dst[0]), reinterpret_cast<const uint16_t*>(dst[1]),
                           reinterpret_cast<const uint16_t*>(dst[2]), w, h, pitch, dstStride[0], dstStride[1]);
  return pitch * h;
}

// One more decoded audio frame appended to the sound buffer at its own
// sample position.
bool CMFFFMpeg::decodeAudioFrame()
{
  if (!receive(m_a)) return false;
  if (m_dropAudio > 0) {
    // The run-in after a jump into the middle: a new decoder trims its
    // first frame as if it began the stream (Opus's pre-skip) and has no
    // history yet (MP3's bit reservoir, overlapping windows, Opus's
    // pre-roll). The frames after it are the stream's, placed by their
    // times.
    m_dropAudio -= std::max(1, m_a.frame->nb_samples);
    if (m_dualMono && m_a2.stream >= 0) receive(m_a2);
    return true;
  }
  const AVStream* s = m_a.fmt->streams[m_a.stream];
  const AVFrame* f = m_a.frame;
  const int n = f->nb_samples;
  const int ch = f->ch_layout.nb_channels;
  if (n <= 0 || ch <= 0) return true;
  const int64_t t = frameTime(f);
  const size_t C = m_pcmChannels;
  const bool exact = !m_soundPackets.empty();
  // A frame of a packet not found (after a jump) before any was: no place.
  if (exact && t == AV_NOPTS_VALUE && m_pcmStart < 0) return true;
  int64_t at = t == AV_NOPTS_VALUE ? m_pcmStart + int64_t(m_pcm.size() / C)
               : exact             ? t - m_exactOrigin
                                   : av_rescale_q(t - m_audioOrigin, s->time_base, AVRational{1, int(m_sampleRate)});
  // Times coarser than a sample (Matroska's milliseconds) only say where a
  // frame lies to within a tick: frames sit on the grid of the stream's
  // frame size, so the nearest grid place is the frame's.
  const int64_t tick =
      exact ? 0 : std::max<int64_t>(1, av_rescale_q(1, s->time_base, AVRational{1, int(m_sampleRate)}));
  if (t != AV_NOPTS_VALUE && tick > 1 && m_gridStep > 0) {
    const int64_t k = llround(double(at - m_gridPhase) / double(m_gridStep));
    const int64_t snapped = m_gridPhase + k * m_gridStep;
    if (llabs(snapped - at) <= tick) at = snapped;
  }
  if (m_pcmStart < 0) m_pcmStart = at;
  const int64_t end = m_pcmStart + int64_t(m_pcm.size() / C);
  // Jitter within a tick is not a gap or an overlap.
  if (llabs(at - end) <= tick) at = end;
  if (at > end) m_pcm.resize(m_pcm.size() + size_t(at - end) * C, 0);
  const int skip = at < end ? int(std::min<int64_t>(end - at, n)) : 0;
  std::vector<int16_t> second;
  if (m_dualMono && m_a2.stream >= 0 && receive(m_a2)) {
    const AVFrame* g = m_a2.frame;
    for (int i = 0; i < g->nb_samples; ++i) second.push_back(sample16(g, 0, i));
  }
  for (int i = skip; i < n; ++i) {
    m_pcm.push_back(sample16(f, 0, i));
    if (m_dualMono) {
      m_pcm.push_back(size_t(i) < second.size() ? second[size_t(i)] : 0);
      continue;
    }
    for (size_t c = 1; c < C; ++c) m_pcm.push_back(int(c) < ch ? sample16(f, int(c), i) : 0);
  }
  return true;
}

// A Vorbis packet read gets the sample number of its first decoded sample
// as its time (none when it is not in the walk's list): the one after the
// packet before it, else the one of its place with its size and content.
void CMFFFMpeg::placeSoundPacket(AVPacket* p)
{
  const uint32_t size = uint32_t(std::max(0, p->size));
  const uint32_t hash = packetHash(p->data, p->size);
  const auto same = [&](const SoundPacket& e) { return e.size == size && e.hash == hash; };
  const int64_t n = int64_t(m_soundPackets.size());
  int64_t k = -1;
  if (m_nextSoundPacket >= 0 && m_nextSoundPacket < n && same(m_soundPackets[size_t(m_nextSoundPacket)])) {
    k = m_nextSoundPacket;
  } else if (p->pos >= 0) {
    auto it = std::lower_bound(m_soundPackets.begin(), m_soundPackets.end(), p->pos,
                               [](const SoundPacket& e, int64_t pos) { return e.pos < pos; });
    for (; it != m_soundPackets.end() && it->pos == p->pos; ++it)
      if (same(*it)) {
        k = int64_t(it - m_soundPackets.begin());
        break;
      }
  }
  m_nextSoundPacket = k >= 0 ? k + 1 : -1;
  p->pts = p->dts = k >= 0 ? m_soundPackets[size_t(k)].start : AV_NOPTS_VALUE;
  p->duration = k >= 0 && k + 1 < n ? m_soundPackets[size_t(k + 1)].start - m_soundPackets[size_t(k)].start : 0;
}

// The sound buffer made anew from a place before `pos`, by a seek (or from
// the start).
void CMFFFMpeg::jumpAudio(int64_t pos)
{
  // A jump: start the decoder's run-in and a quarter second early and let
  // the timestamps place what follows. Demuxers with long packets (GXF's)
  // land after the place asked for: then further back, and at last from
  // the start.
  const AVStream* s = m_a.fmt->streams[m_a.stream];
  // Decoders need a run-in before their output is the stream's (half a
  // second: Opus takes more than its nominal pre-roll to match a decode
  // from the start).
  const int64_t runIn = std::max<int64_t>(int64_t(m_sampleRate) / 2,
                                          std::max<int64_t>(s->codecpar->seek_preroll, 4 * std::max<int64_t>(m_gridStep, 0)));
  for (int64_t back = runIn + int64_t(m_sampleRate) / 4;; back *= 4) {
    const int64_t from = std::max<int64_t>(0, pos - back);
    const int64_t ts = m_audioOrigin + av_rescale_q(from, AVRational{1, int(m_sampleRate)}, s->time_base);
    const bool start = from == 0;
    for (Decoder* d : {&m_a, &m_a2}) {
      if (d->stream < 0) continue;
      if (start || avformat_seek_file(d->fmt, d->stream, INT64_MIN, ts, ts, 0) < 0) {
        rewind(*d);
      } else {
        restartDecoder(*d);
        d->draining = false;
      }
    }
    m_pcm.clear();
    m_pcmStart = -1;
    m_audioEnd = false;
    // The first frame always goes, then what the decoder needs to settle.
    m_dropAudio = start ? 0 : runIn + 1;
    if (start) break;
    while (m_pcmStart < 0 && !m_audioEnd)
      if (!decodeAudioFrame()) m_audioEnd = true;
    if (m_pcmStart >= 0 && m_pcmStart <= pos) break;
  }
}

uint32_t CMFFFMpeg::readAudio(uint32_t position, uint32_t count, uint32_t pair, bool all, DFRAME* rec)
{
  const size_t C = m_pcmChannels;
  const size_t out = all ? C : 2;
  if (position >= m_audioLength) {
    ErrOut("FFMpeg:ReadEOF(0x%lX)", (unsigned long)KVERR_MF_NOT_GROWING);
    return KVERR_MF_NOT_GROWING;
  }
  count = uint32_t(std::min<uint64_t>(count, m_audioLength - position));
  if (!rec->data || uint64_t(count) * out * 2 > rec->capacity) {
    ErrMsgOut(KVERR_MF_READ_FAILED, "kvx_FFMpeg: the frame record cannot hold the samples", 0, 0, 0, 0);
    return kFail;
  }
  const int64_t pos = position;
  const int64_t bufEnd = m_pcmStart + int64_t(m_pcm.size() / C);
  if (m_pcmStart < 0 || pos < m_pcmStart || pos > bufEnd + int64_t(m_sampleRate)) jumpAudio(pos);
  while (!m_audioEnd && (m_pcmStart < 0 || m_pcmStart + int64_t(m_pcm.size() / C) < pos + count))
    if (!decodeAudioFrame()) m_audioEnd = true;
  int16_t* o = reinterpret_cast<int16_t*>(rec->data);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t k = pos + i - m_pcmStart;
    const bool have = m_pcmStart >= 0 && k >= 0 && size_t(k + 1) * C <= m_pcm.size();
    const size_t c0 = all ? 0 : size_t(pair) * 2;
    for (size_t c = 0; c < out; ++c) o[out * i + c] = have && c0 + c < C ? m_pcm[size_t(k) * C + c0 + c] : 0;
  }
  // Keep what lies after the delivery (and a little before it).
  if (m_pcmStart >= 0 && pos - m_pcmStart > int64_t(m_sampleRate)) {
    const size_t drop = size_t(pos - m_pcmStart - m_sampleRate / 4) * C;
    m_pcm.erase(m_pcm.begin(), m_pcm.begin() + long(drop));
    m_pcmStart += int64_t(drop / C);
  }
  rec->length = uint32_t(count * out * 2);
  rec->frameNumber = int32_t(position);
  tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + pair];
  h->lastFrame = position;
  h->nextFrame = int64_t(position) + count;
  return 0;
}
