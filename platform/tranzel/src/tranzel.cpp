// The transcode engine over clipcore and libav* (see tranzel.h).
#include "tranzel.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "clipcore.h"
#include "kvutil.h"
#include "xjqrecords.h"

namespace {

constexpr uint32_t fcc(char a, char b, char c, char d)
{
  return (uint32_t)(uint8_t)a << 24 | (uint32_t)(uint8_t)b << 16 | (uint32_t)(uint8_t)c << 8 | (uint8_t)d;
}

// Pictures of a fixed raster: DV's by its system, DNxHD's and XDCAM's by
// the input (1280x720 up to 720 lines, else 1920x1080).
enum class Raster { Any, Pal, Ntsc, Dnxhd, Xdcam, Imx };

struct CodecEntry {
  uint32_t code;
  const char* name;
  const char* description;
  AVCodecID id;
  const char* encoder;
  AVPixelFormat pix;
  int profile;   // -1 = the encoder's
  Raster raster = Raster::Any;
  const char* profileName = nullptr; // the encoder's "profile" option by name
};

// The codecs both file types offer beside their own: DNxHD/HR and DV.
#define TZL_DNX_AND_DV                                                                                           \
  {fcc('A', 'V', 'd', 'n'), "DNxHD", "Avid DNxHD 8-bit 4:2:2 (1280x720 or 1920x1080)", AV_CODEC_ID_DNXHD, "dnxhd", \
   AV_PIX_FMT_YUV422P, -1, Raster::Dnxhd},                                                                        \
  {fcc('A', 'V', 'd', 'h'), "DNxHR_SQ", "Avid DNxHR SQ 8-bit 4:2:2 (any size)", AV_CODEC_ID_DNXHD, "dnxhd",       \
   AV_PIX_FMT_YUV422P, -1, Raster::Any, "dnxhr_sq"},                                                              \
  {fcc('d', 'v', 'c', 'p'), "DV25_PAL", "DV 25 Mb/s 4:2:0, 720x576 at 25", AV_CODEC_ID_DVVIDEO, "dvvideo",         \
   AV_PIX_FMT_YUV420P, -1, Raster::Pal},                                                                          \
  {fcc('d', 'v', 'c', ' '), "DV25_NTSC", "DV 25 Mb/s 4:1:1, 720x480 at 29.97", AV_CODEC_ID_DVVIDEO, "dvvideo",     \
   AV_PIX_FMT_YUV411P, -1, Raster::Ntsc},                                                                         \
  {fcc('d', 'v', '5', 'p'), "DV50_PAL", "DVCPRO 50 4:2:2, 720x576 at 25", AV_CODEC_ID_DVVIDEO, "dvvideo",          \
   AV_PIX_FMT_YUV422P, -1, Raster::Pal},                                                                          \
  {fcc('d', 'v', '5', 'n'), "DV50_NTSC", "DVCPRO 50 4:2:2, 720x480 at 29.97", AV_CODEC_ID_DVVIDEO, "dvvideo",      \
   AV_PIX_FMT_YUV422P, -1, Raster::Ntsc}

struct FileType {
  int32_t id;
  const char* extensions;
  const char* shortName;
  const char* description;
  const char* muxer;             // null: written by the media plug-in of this type code
  std::vector<CodecEntry> codecs;
  bool hostSound = false;        // a plug-in-written type that takes the sound too
  // Encoded here, the coded frames and the sound written by the media
  // plug-in of this type code (no muxer).
  bool hostEncoded = false;
  // That plug-in takes its sound as 24-bit samples in 32-bit containers
  // (else 16-bit pairs, which it widens itself).
  bool hostWideSound = false;
};

const std::vector<FileType>& fileTypes()
{
  static const std::vector<FileType> types = {
    {164, "*.mov;*.mp4", "MOV", "QuickTime Movie", "mov",
     {{fcc('a', 'p', 'c', 'n'), "ProRes422", "Apple ProRes 422", AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10, 2},
      {fcc('a', 'p', 'c', 'h'), "ProRes422HQ", "Apple ProRes 422 HQ", AV_CODEC_ID_PRORES, "prores_ks", AV_PIX_FMT_YUV422P10, 3},
      {fcc('a', 'v', 'c', '1'), "H264", "H.264 / AVC", AV_CODEC_ID_H264, "libx264", AV_PIX_FMT_YUV420P, -1},
      {fcc('2', 'v', 'u', 'y'), "2vuy", "Uncompressed 8-bit 4:2:2", AV_CODEC_ID_RAWVIDEO, "rawvideo", AV_PIX_FMT_UYVY422, -1},
      {fcc('v', '2', '1', '0'), "v210", "Uncompressed 10-bit 4:2:2", AV_CODEC_ID_V210, "v210", AV_PIX_FMT_YUV422P10, -1},
      TZL_DNX_AND_DV}},
    // Our OP1a writer takes the coded frames.
    {172, "*.mxf", "MXF", "MXF OP1a", nullptr,
     {{fcc('m', 'p', 'g', '2'), "MPEG2", "MPEG-2 4:2:2", AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, -1},
      TZL_DNX_AND_DV},
     true, true},
    // Formats FFmpeg cannot write: the media plug-ins write them (XDCAM
    // HD422 from FFmpeg's MPEG-2 pictures).
    {192, "*.mxf", "XDCAM", "XDCAM HD422 MXF", nullptr,
     {{fcc('m', 'p', 'g', '2'), "XDCAM_HD422", "MPEG-2 4:2:2 50 Mb/s CBR, GOP 12 (1280x720 or 1920x1080)",
       AV_CODEC_ID_MPEG2VIDEO, "mpeg2video", AV_PIX_FMT_YUV422P, 0, Raster::Xdcam}},
     true, true, true},
    // XDCAM IMX 50 (D-10): 4:2:2 intra pictures of 720x608 (576 lines
    // under 32 of blanking), 50 Mb/s constant, for the IMX writer.
    {110, "*.mxf", "IMX", "XDCAM IMX MXF", nullptr,
     {{fcc('m', 'D', '1', '0'), "IMX50", "MPEG-2 4:2:2 intra 50 Mb/s CBR (720x608 at 25)", AV_CODEC_ID_MPEG2VIDEO,
       "mpeg2video", AV_PIX_FMT_YUV422P, 0, Raster::Imx}},
     true, true},
    // Avid OP-Atom (the Avid direct writer): the clip as NAME_V01.mxf, a
    // track file a channel and NAME.aaf; it takes 16-bit pairs.
    {135, "*.mxf", "Avid", "Avid OP-Atom MXF", nullptr,
     {{fcc('A', 'V', 'd', 'n'), "DNxHD", "Avid DNxHD 8-bit 4:2:2 (1280x720 or 1920x1080)", AV_CODEC_ID_DNXHD, "dnxhd",
       AV_PIX_FMT_YUV422P, -1, Raster::Dnxhd},
      {fcc('A', 'V', 'd', 'h'), "DNxHR_SQ", "Avid DNxHR SQ 8-bit 4:2:2 (any size)", AV_CODEC_ID_DNXHD, "dnxhd",
       AV_PIX_FMT_YUV422P, -1, Raster::Any, "dnxhr_sq"},
      {fcc('d', 'v', 'c', 'p'), "DV25_PAL", "DV 25 Mb/s 4:2:0, 720x576 at 25", AV_CODEC_ID_DVVIDEO, "dvvideo",
       AV_PIX_FMT_YUV420P, -1, Raster::Pal},
      {fcc('d', 'v', 'c', ' '), "DV25_NTSC", "DV 25 Mb/s 4:1:1, 720x480 at 29.97", AV_CODEC_ID_DVVIDEO, "dvvideo",
       AV_PIX_FMT_YUV411P, -1, Raster::Ntsc}},
     true, true},
    {71, "*.mv;*.movie", "SGI", "SGI movie", nullptr,
     {{0, "RGB32", "Uncompressed 32-bit RGB", AV_CODEC_ID_NONE, nullptr, AV_PIX_FMT_BGRA, -1}}, true},
    {128, "*.arc", "ARC", "IfxArc raw RGB archive", nullptr,
     {{0, "RGB32", "Uncompressed 32-bit RGB", AV_CODEC_ID_NONE, nullptr, AV_PIX_FMT_BGRA, -1}}, false},
  };
  return types;
}

const FileType* typeById(int32_t id)
{
  for (const FileType& t : fileTypes())
    if (t.id == id) return &t;
  return nullptr;
}

void copyText(char* out, size_t cap, const char* text)
{
  if (out) snprintf(out, cap, "%s", text);
}

uint32_t absHeight(int32_t h) { return h < 0 ? (uint32_t)(-(int64_t)h) : (uint32_t)h; }

} // namespace

// How the input's pictures are read: 8-bit 4:2:2 (the host converts), or
// RGB as stored, rows bottom to top when the record's height is positive.
struct InputLayout {
  AVPixelFormat format = AV_PIX_FMT_UYVY422;
  uint32_t bytesPerLine = 0, height = 0;
  bool bottomUp = false;
  // The scaler's view of a picture: top row first.
  void rows(const uint8_t* data, const uint8_t* plane[1], int stride[1]) const
  {
    plane[0] = bottomUp ? data + (size_t)(height - 1) * bytesPerLine : data;
    stride[0] = bottomUp ? -(int)bytesPerLine : (int)bytesPerLine;
  }
};

struct TZLENGINE {
  std::string input, output;
  int32_t start = 0, end = -1;
  uint32_t codec = 0;
  int32_t fileId = -1;
  std::map<uint32_t, int32_t> options;
  std::thread worker;
  std::atomic<int32_t> progress{0}, error{0};
  std::mutex lock;
  std::string errorText;
  bool started = false;

  int32_t option(uint32_t o) const
  {
    const auto it = options.find(o);
    return it == options.end() ? -1 : it->second;
  }
  void fail(int32_t code, const std::string& why)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      errorText = why;
    }
    error.store(code);
  }
  void run();
  // Pictures (8-bit 4:2:2 from the input) as 32-bit RGB, and the first
  // sound pair, written by the media plug-in of the output's type.
  void writeThroughHost(MFHANDLE& in, const XJQVIDEO& picture, const InputLayout& layout, int32_t first, int32_t last,
                        uint32_t rate, uint32_t scale, bool sound, uint32_t sampleRate);
};

namespace {

struct Output {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  AVPacket* pkt = nullptr;
  bool headerWritten = false;
  // Or the media plug-in that writes the coded frames, in coded order.
  MFHANDLE host = nullptr;
  uint32_t hostFrames = 0;
  bool hostRefused = false; // the plug-in refused a write (its reason is in the log)
  DFRAME hostRec{};
  ~Output()
  {
    mfClose(&host);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    av_packet_free(&pkt);
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }
  bool drain(AVCodecContext* c, AVStream* s)
  {
    for (;;) {
      const int r = avcodec_receive_packet(c, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      if (host) {
        const bool written = writeHost(hostFrames, 1, MF_READ_VIDEO, pkt->data, (uint32_t)pkt->size);
        av_packet_unref(pkt);
        if (!written) return false;
        ++hostFrames;
        continue;
      }
      // Without a duration the container gives the last picture none.
      if (pkt->duration == 0 && c->codec_type == AVMEDIA_TYPE_VIDEO) pkt->duration = 1;
      av_packet_rescale_ts(pkt, c->time_base, s->time_base);
      pkt->stream_index = s->index;
      if (av_interleaved_write_frame(fmt, pkt) < 0) return false;
    }
  }
  // A coded picture (frame number) or `count` sample pairs from sample
  // `at`, the record pointing at the caller's bytes.
  bool writeHost(uint32_t at, uint32_t count, uint32_t kind, uint8_t* data, uint32_t bytes)
  {
    memset(&hostRec, 0, sizeof hostRec);
    hostRec.version = DFRAME_VERSION;
    hostRec.data = data;
    hostRec.capacity = hostRec.length = bytes;
    hostRec.frameNumber = at;
    hostRefused = mfWriteFrame(&host, at, count, kind == MF_READ_VIDEO ? 1 : 3, kind, &hostRec, nullptr) != 0;
    return !hostRefused;
  }
};

struct Host {
  MFHANDLE h = nullptr;
  ~Host() { mfClose(&h); }
};

// A WAV file of 16-bit PCM beside the output, written packet by packet.
struct WavFile {
  AVFormatContext* fmt = nullptr;
  AVStream* st = nullptr;
  std::string path;
  int channels = 0;
  int64_t pts = 0;
  bool headerWritten = false;
  ~WavFile()
  {
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }
  bool open(const std::string& p, int ch, int rate)
  {
    path = p;
    channels = ch;
    if (avformat_alloc_output_context2(&fmt, nullptr, "wav", p.c_str()) < 0 || !fmt) return false;
    st = avformat_new_stream(fmt, nullptr);
    if (!st) return false;
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    st->codecpar->sample_rate = rate;
    st->codecpar->bits_per_coded_sample = 16;
    st->codecpar->block_align = 2 * ch;
    st->codecpar->bit_rate = (int64_t)rate * 16 * ch;
    av_channel_layout_default(&st->codecpar->ch_layout, ch);
    st->time_base = AVRational{1, rate};
    if (avio_open(&fmt->pb, p.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(fmt, nullptr) < 0) return false;
    headerWritten = true;
    return true;
  }
  // count samples of `channels` interleaved 16-bit values.
  bool write(const uint8_t* data, int count)
  {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    bool ok = av_new_packet(pkt, count * channels * 2) == 0;
    if (ok) {
      memcpy(pkt->data, data, (size_t)count * channels * 2);
      pkt->pts = pkt->dts = pts;
      pkt->duration = count;
      pkt->stream_index = st->index;
      pts += count;
      ok = av_write_frame(fmt, pkt) == 0;
    }
    av_packet_free(&pkt);
    return ok;
  }
  bool finish() { return headerWritten && av_write_trailer(fmt) == 0; }
};

// DNxHD takes only the data rates of its table for the raster and rate:
// tried from the lowest up, after the one asked for.
const int64_t kDnxhdRates[] = {36, 45, 60, 75, 80, 85, 90, 100, 110, 115, 120, 145, 175, 185, 220, 240, 290, 365, 440};

} // namespace

void TZLENGINE::run()
{
  const FileType* type = typeById(fileId);
  const CodecEntry* ce = nullptr;
  if (type)
    for (const CodecEntry& c : type->codecs)
      if (c.code == codec) ce = &c;
  if (!ce) return fail(kTzlErrCodec, "the codec is not offered for the file type");
  struct stat si, so;
  if (stat(input.c_str(), &si) == 0 && stat(output.c_str(), &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
    return fail(kTzlErrSame, "the output is the input");

  Host in;
  in.h = mfOpen(input.c_str(), 0x80000000u, 3, nullptr, 3, 0, 0);
  if (!in.h) return fail(kTzlErrInput, "cannot open " + input);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  if (mfGetFileInfo(&in.h, 1, &sys, &vid, nullptr, nullptr) != 0)
    return fail(kTzlErrInput, "cannot read the file information of " + input);
  uint32_t videoCount = 0, audioMask = 0, third = 0;
  mfChannels(&in.h, &videoCount, &audioMask, &third);
  const bool withAudio = (audioMask & 3) && mfGetFileInfo(&in.h, 3, nullptr, nullptr, &aud, nullptr) == 0 &&
                         aud.wfx.samplesPerSec > 0;
  const uint32_t width = vid.bmi.width > 0 ? (uint32_t)vid.bmi.width : 0, height = absHeight(vid.bmi.height);
  if (!width || !height || (uint64_t)width * height > (1u << 26)) return fail(kTzlErrInput, "the input has no picture");
  uint32_t rate = vid.rate, scale = vid.scale;
  if (option(0) > 0 && option(1) > 0) scale = (uint32_t)option(0), rate = (uint32_t)option(1);
  if (!rate || !scale) rate = 30000, scale = 1001;
  const uint32_t length = vid.length ? vid.length : sys.totalFrames;
  const int32_t last = end < 0 || (uint32_t)end > length ? (int32_t)length : end;
  const int32_t first = start < 0 ? 0 : start;
  if (first >= last) return fail(kTzlErrInput, "no frames in the range asked for");
  uint32_t outW = option(3) > 1 ? (uint32_t)option(3) : width, outH = option(2) > 1 ? (uint32_t)option(2) : height;
  // Fixed rasters: the pictures are scaled to them; DV also has its rate.
  if (ce->raster == Raster::Pal || ce->raster == Raster::Ntsc) {
    const bool pal = ce->raster == Raster::Pal;
    if ((uint64_t)rate * (pal ? 1 : 1001) != (uint64_t)scale * (pal ? 25 : 30000))
      return fail(kTzlErrCodec, std::string(ce->description) + " takes " + (pal ? "25" : "30000/1001") +
                                    " frames a second, not " + std::to_string(rate) + "/" + std::to_string(scale));
    outW = 720;
    outH = pal ? 576 : 480;
  } else if (ce->raster == Raster::Imx) {
    if ((uint64_t)rate != (uint64_t)scale * 25)
      return fail(kTzlErrCodec, std::string(ce->description) + " takes 25 frames a second, not " + std::to_string(rate) +
                                    "/" + std::to_string(scale));
    outW = 720;
    outH = 608;
  } else if (ce->raster == Raster::Dnxhd || ce->raster == Raster::Xdcam) {
    outW = outH > 720 ? 1920 : 1280;
    outH = outH > 720 ? 1080 : 720;
  }
  // Sound in files of its own beside the output: the pair in one, or each
  // channel in one (dual mono).
  const bool dualMono = option(15) == 1;
  const bool separateAudio = option(14) == 1 || dualMono;

  // Pictures as 8-bit 4:2:2, audio as 16-bit PCM of the first pair.
  InputLayout layout;
  XJQVIDEO want = vid;
  want.bmi.compression = 0x32767579u; // 'yuv2'
  want.fccHandler = want.bmi.compression;
  want.bmi.bitCount = 16;
  want.bmi.height = (int32_t)height;
  want.bytesPerLine = (width + 1) / 2 * 4;
  want.bmi.sizeImage = want.bytesPerLine * height;
  if (mfSetSysInfo(&in.h, 1, nullptr, &want, nullptr, nullptr) != 0) {
    // RGB pictures the host does not convert are read as stored and
    // converted here.
    const uint32_t bits = vid.bmi.bitCount;
    if (vid.bmi.compression != 0 || (bits != 32 && bits != 24))
      return fail(kTzlErrInput, "the input's pictures cannot be read as 8-bit 4:2:2");
    want = vid;
    want.bytesPerLine = vid.bytesPerLine ? vid.bytesPerLine : (width * bits / 8 + 3) / 4 * 4;
    want.bmi.sizeImage = want.bytesPerLine * height;
    layout.format = bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
    layout.bottomUp = vid.bmi.height > 0;
  }
  layout.bytesPerLine = want.bytesPerLine;
  layout.height = height;
  const uint32_t channels = 2;
  if (withAudio) {
    XJQAUDIO a = aud;
    a.wfx.formatTag = 1;
    a.wfx.channels = (uint16_t)channels;
    a.wfx.bitsPerSample = 16;
    a.wfx.blockAlign = (uint16_t)(channels * 2);
    a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
    a.scale = a.sampleSize = a.wfx.blockAlign;
    a.rate = a.wfx.avgBytesPerSec;
    mfSetSysInfo(&in.h, 3, nullptr, nullptr, &a, nullptr);
  }
  const uint32_t sampleRate = withAudio ? aud.wfx.samplesPerSec : 48000;
  const bool host = type->hostEncoded;
  const bool interlaced = (vid.pictureFlags & XJQVID_FRAMETYPE_MASK) == XJQVID_FRAMETYPE_FIELDS && outH > 720;
  if (!type->muxer && !host)
    return writeThroughHost(in.h, want, layout, first, last, rate, scale, withAudio && type->hostSound, sampleRate);

  Output out;
  if (!host && (avformat_alloc_output_context2(&out.fmt, nullptr, type->muxer, output.c_str()) < 0 || !out.fmt))
    return fail(kTzlErrOutput, "cannot start " + output);
  const AVCodec* enc = avcodec_find_encoder_by_name(ce->encoder);
  if (!enc) return fail(kTzlErrCodec, std::string("no ") + ce->encoder + " encoder");
  out.pkt = av_packet_alloc();
  if (!out.pkt) return fail(kTzlErrEncode, "out of memory");
  // DNxHD: the asked data rate first, then its table from the lowest.
  std::vector<int64_t> rates;
  if (ce->raster == Raster::Dnxhd) {
    if (option(7) >= 64000) rates.push_back(option(7));
    for (int64_t r : kDnxhdRates) rates.push_back(r * 1000000);
  } else {
    rates.push_back(-1);
  }
  int opened = -1;
  AVCodecContext* v = nullptr;
  for (int64_t tryRate : rates) {
    avcodec_free_context(&out.video);
    out.video = avcodec_alloc_context3(enc);
    if (!out.video) return fail(kTzlErrEncode, "out of memory");
    v = out.video;
    v->width = (int)outW;
    v->height = (int)outH;
    v->pix_fmt = ce->pix;
    v->time_base = AVRational{(int)scale, (int)rate};
    v->framerate = AVRational{(int)rate, (int)scale};
    v->sample_aspect_ratio = AVRational{1, 1};
    v->thread_count = 0; // as many as the encoder finds useful
    if (ce->profile >= 0) v->profile = ce->profile;
    // A data rate too low for any picture (a field that held something else)
    // leaves the rate to the encoder.
    if (option(7) >= 64000 && ce->id != AV_CODEC_ID_DVVIDEO) v->bit_rate = option(7);
    if (tryRate > 0) v->bit_rate = tryRate;
    if (option(8) > 0) v->gop_size = option(8);
    if (ce->raster == Raster::Xdcam) {
      // XDCAM HD422: 4:2:2 at High Level, 50 Mb/s constant, GOPs of 12
      // with two B pictures, a sequence header each, fields coded as such.
      v->bit_rate = v->rc_min_rate = v->rc_max_rate = 50000000;
      v->rc_buffer_size = 17825792;
      v->rc_initial_buffer_occupancy = v->rc_buffer_size;
      v->gop_size = 12;
      v->max_b_frames = 2;
      v->level = 2;
      if (interlaced) {
        v->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        v->field_order = AV_FIELD_TT;
      }
    }
    if (ce->raster == Raster::Imx) {
      // IMX 50: every picture intra, a constant 250,000 bytes, fields
      // coded as such, 10-bit DC.
      v->bit_rate = v->rc_min_rate = v->rc_max_rate = 50000000;
      v->rc_buffer_size = 2000000;
      v->rc_initial_buffer_occupancy = v->rc_buffer_size;
      v->gop_size = 1;
      v->max_b_frames = 0;
      v->intra_dc_precision = 2;
      v->qmin = 1;
      v->qmax = 12;
      v->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME | AV_CODEC_FLAG_LOW_DELAY;
      v->field_order = AV_FIELD_TT;
    }
    if (ce->id == AV_CODEC_ID_MPEG2VIDEO) {
      if (!v->bit_rate) v->bit_rate = 8000000;
      v->rc_max_rate = v->bit_rate;
      if (!v->rc_buffer_size) v->rc_buffer_size = (int)std::min<int64_t>(v->bit_rate, 0x7FFFFFFF);
      if (v->gop_size <= 0) v->gop_size = 12;
    }
    if (out.fmt && (out.fmt->oformat->flags & AVFMT_GLOBALHEADER)) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* eopts = nullptr;
    if (ce->id == AV_CODEC_ID_H264) av_dict_set(&eopts, "preset", "veryfast", 0);
    if (ce->id == AV_CODEC_ID_PRORES) av_dict_set_int(&eopts, "profile", ce->profile, 0);
    if (ce->profileName) av_dict_set(&eopts, "profile", ce->profileName, 0);
    opened = avcodec_open2(v, enc, &eopts);
    av_dict_free(&eopts);
    if (opened >= 0) break;
  }
  if (opened < 0)
    return fail(kTzlErrEncode, std::string("the ") + ce->encoder + " encoder does not take the pictures (" +
                                 std::to_string(outW) + "x" + std::to_string(outH) + ", " +
                                 std::to_string((long long)v->bit_rate) + " bits a second, " + std::to_string(rate) + "/" +
                                 std::to_string(scale) + ")");
  // The code in memory order (first character in the lowest byte).
  const uint32_t tag = ce->code >> 24 | (ce->code >> 8 & 0xFF00) | (ce->code << 8 & 0xFF0000) | ce->code << 24;
  if (!host) {
    out.vs = avformat_new_stream(out.fmt, nullptr);
    if (!out.vs || avcodec_parameters_from_context(out.vs->codecpar, v) < 0)
      return fail(kTzlErrOutput, "no video stream");
    out.vs->time_base = v->time_base;
    if (ce->id == AV_CODEC_ID_RAWVIDEO || ce->id == AV_CODEC_ID_V210 || ce->id == AV_CODEC_ID_PRORES)
      out.vs->codecpar->codec_tag = tag;
  }
  std::vector<std::unique_ptr<WavFile>> wavs;
  if (withAudio && separateAudio) {
    std::string stem = output;
    const size_t slash = stem.rfind('/'), dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
    for (int k = 0; k < (dualMono ? 2 : 1); ++k) {
      const std::string p = dualMono ? stem + "_A" + std::to_string(k + 1) + ".wav" : stem + ".wav";
      if (p == input || p == output) return fail(kTzlErrSame, "the audio file " + p + " would replace the input or output");
      wavs.emplace_back(new WavFile());
      if (!wavs.back()->open(p, dualMono ? 1 : (int)channels, (int)sampleRate))
        return fail(kTzlErrOutput, "cannot create " + p);
    }
  }
  if (withAudio && !separateAudio && !host) {
    const AVCodec* aenc = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    out.audio = aenc ? avcodec_alloc_context3(aenc) : nullptr;
    if (!out.audio) return fail(kTzlErrEncode, "no PCM encoder");
    out.audio->sample_fmt = AV_SAMPLE_FMT_S16;
    out.audio->sample_rate = (int)sampleRate;
    av_channel_layout_default(&out.audio->ch_layout, (int)channels);
    out.audio->time_base = AVRational{1, (int)sampleRate};
    if (avcodec_open2(out.audio, aenc, nullptr) < 0) return fail(kTzlErrEncode, "the PCM encoder does not open");
    out.as = avformat_new_stream(out.fmt, nullptr);
    if (!out.as || avcodec_parameters_from_context(out.as->codecpar, out.audio) < 0)
      return fail(kTzlErrOutput, "no audio stream");
    out.as->time_base = out.audio->time_base;
  }
  const bool hostSound = host && withAudio && !separateAudio;
  std::vector<uint8_t> wide; // a pair's samples in 32-bit containers
  if (host) {
    out.host = mfOpen(output.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0,
                      (uint32_t)fileId);
    if (!out.host) return fail(kTzlErrOutput, "cannot create " + output);
    XJQVIDEO coded{};
    coded.bmi.size = 40;
    coded.bmi.width = (int32_t)outW;
    coded.bmi.height = (int32_t)outH;
    coded.bmi.planes = 1;
    coded.bmi.bitCount = 16;
    coded.bmi.compression = coded.fccHandler = tag;
    coded.rate = rate;
    coded.scale = scale;
    coded.length = (uint32_t)(last - first);
    if (interlaced && ce->raster == Raster::Xdcam) coded.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
    XJQAUDIO pcm{};
    if (type->hostWideSound) {
      xjqAudioInitPcm(&pcm, sampleRate, channels, 24);
    } else {
      xjqAudioInitPcm(&pcm, sampleRate, channels, 16);
      pcm.audioTypeFlags = 0x20000u; // the pair as one track
    }
    if (mfSetFileInfo(&out.host, hostSound ? 3u : 1u, nullptr, &coded, hostSound ? &pcm : nullptr, nullptr) != 0) {
      mfClose(&out.host);
      remove(output.c_str());
      return fail(kTzlErrCodec, "the " + output + " writer refuses " + std::string(ce->description) + " at " +
                                    std::to_string(outW) + "x" + std::to_string(outH) + ", " + std::to_string(rate) +
                                    "/" + std::to_string(scale));
    }
  } else {
    if (avio_open(&out.fmt->pb, output.c_str(), AVIO_FLAG_WRITE) < 0)
      return fail(kTzlErrOutput, "cannot create " + output);
    if (avformat_write_header(out.fmt, nullptr) < 0) return fail(kTzlErrOutput, "cannot write the header of " + output);
    out.headerWritten = true;
  }

  // IMX: the picture goes under 32 black lines of vertical blanking.
  const uint32_t blank = ce->raster == Raster::Imx ? 32 : 0;
  SwsContext* sws = sws_getContext((int)width, (int)height, layout.format, (int)outW, (int)(outH - blank), ce->pix,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVFrame* afr = av_frame_alloc();
  std::unique_ptr<DFRAME> rec(new DFRAME());
  std::vector<uint8_t> picture(want.bmi.sizeImage + 4096), samples(sampleRate / 10 * channels * 2 + 64000);
  bool ok = sws && frame && afr;
  if (ok) {
    frame->format = ce->pix;
    frame->width = (int)outW;
    frame->height = (int)outH;
    ok = av_frame_get_buffer(frame, 0) == 0;
  }
  if (!ok) fail(kTzlErrEncode, "out of memory");
  int64_t audioPts = 0;
  for (int32_t n = first; ok && n < last; ++n) {
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    rec->data = picture.data();
    rec->capacity = (uint32_t)picture.size();
    if (mfReadFrameUnc(&in.h, (uint32_t)n, 1, 1, 1, rec.get(), nullptr, 0xFFFFFFFFu) != 0 ||
        rec->length < want.bmi.sizeImage) {
      fail(kTzlErrInput, "cannot read frame " + std::to_string(n) + " of " + input);
      ok = false;
      break;
    }
    if (av_frame_make_writable(frame) < 0) {
      fail(kTzlErrEncode, "out of memory");
      ok = false;
      break;
    }
    const uint8_t* srcData[1];
    int srcStride[1];
    layout.rows(picture.data(), srcData, srcStride);
    uint8_t* dst[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    if (blank) {
      for (int p = 0; p < 3; ++p) {
        memset(frame->data[p], p ? 128 : 16, size_t(frame->linesize[p]) * blank);
        dst[p] += size_t(frame->linesize[p]) * blank;
      }
    }
    sws_scale(sws, srcData, srcStride, 0, (int)height, dst, frame->linesize);
    frame->pts = n - first;
    if (avcodec_send_frame(v, frame) < 0 || !out.drain(v, out.vs)) {
      if (out.hostRefused)
        fail(kTzlErrOutput, "the " + output + " writer refused a picture at frame " + std::to_string(n));
      else
        fail(kTzlErrEncode, "the encoder refused frame " + std::to_string(n));
      ok = false;
      break;
    }
    if (withAudio) {
      const uint64_t a0 = (uint64_t)n * sampleRate * scale / rate, a1 = (uint64_t)(n + 1) * sampleRate * scale / rate;
      const uint32_t count = (uint32_t)std::min<uint64_t>(a1 - a0, samples.size() / (channels * 2));
      memset(rec.get(), 0, sizeof(DFRAME));
      rec->version = DFRAME_VERSION;
      rec->data = samples.data();
      rec->capacity = (uint32_t)samples.size();
      if (count && mfReadFrameUnc(&in.h, (uint32_t)a0, count, 3, 0, rec.get(), nullptr, 0xFFFFFFFFu) == 0) {
        const uint32_t got = std::min<uint32_t>(rec->length / (channels * 2), count);
        av_frame_unref(afr);
        afr->format = AV_SAMPLE_FMT_S16;
        afr->sample_rate = (int)sampleRate;
        av_channel_layout_default(&afr->ch_layout, (int)channels);
        afr->nb_samples = (int)count;
        if (av_frame_get_buffer(afr, 0) < 0) {
          fail(kTzlErrEncode, "out of memory");
          ok = false;
          break;
        }
        memset(afr->data[0], 0, (size_t)count * channels * 2);
        memcpy(afr->data[0], samples.data(), (size_t)got * channels * 2);
        if (!wavs.empty()) {
          bool written = true;
          if (dualMono) {
            std::vector<uint8_t> mono((size_t)count * 2);
            const uint8_t* all = afr->data[0];
            for (int ch = 0; ch < 2 && written; ++ch) {
              for (uint32_t i = 0; i < count; ++i) memcpy(&mono[i * 2], all + ((size_t)i * channels + ch) * 2, 2);
              written = wavs[ch]->write(mono.data(), (int)count);
            }
          } else {
            written = wavs[0]->write(afr->data[0], (int)count);
          }
          if (!written) {
            fail(kTzlErrOutput, "cannot write " + wavs[0]->path);
            ok = false;
            break;
          }
          audioPts += count;
          progress.store((int32_t)std::min<int64_t>(999, (int64_t)(n - first + 1) * 1000 / (last - first)));
          continue;
        }
        afr->pts = audioPts;
        audioPts += count;
        if (hostSound) {
          uint8_t* samples = afr->data[0];
          uint32_t bytes = count * channels * 2;
          if (type->hostWideSound) {
            // Each 16-bit sample in the top of its 32-bit container.
            wide.assign((size_t)count * channels * 4, 0);
            for (size_t i = 0; i < (size_t)count * channels; ++i) {
              wide[i * 4 + 2] = samples[i * 2];
              wide[i * 4 + 3] = samples[i * 2 + 1];
            }
            samples = wide.data();
            bytes = (uint32_t)wide.size();
          }
          if (!out.writeHost((uint32_t)afr->pts, count, MF_READ_AUDIO, samples, bytes)) {
            fail(kTzlErrOutput, "the " + output + " writer refused the sound of frame " + std::to_string(n));
            ok = false;
            break;
          }
        } else if (out.audio && (avcodec_send_frame(out.audio, afr) < 0 || !out.drain(out.audio, out.as))) {
          fail(kTzlErrEncode, "the audio encoder refused frame " + std::to_string(n));
          ok = false;
          break;
        }
      }
    }
    progress.store((int32_t)std::min<int64_t>(999, (int64_t)(n - first + 1) * 1000 / (last - first)));
  }
  if (ok) {
    avcodec_send_frame(v, nullptr);
    ok = out.drain(v, out.vs);
    if (out.audio) {
      avcodec_send_frame(out.audio, nullptr);
      ok = out.drain(out.audio, out.as) && ok;
    }
    ok = (host ? mfClose(&out.host) == 0 : av_write_trailer(out.fmt) == 0) && ok;
    for (auto& w : wavs) ok = w->finish() && ok;
    // The encoder's last pictures come out here: a writer refusing one
    // says so, as during the frames.
    if (!ok) fail(kTzlErrOutput, out.hostRefused ? "the " + output + " writer refused a picture at the end"
                                                 : "cannot finish " + output);
  }
  av_frame_free(&frame);
  av_frame_free(&afr);
  sws_freeContext(sws);
  if (ok) {
    progress.store(1000);
  } else {
    mfClose(&out.host);
    remove(output.c_str());
    for (auto& w : wavs) remove(w->path.c_str());
  }
}

void TZLENGINE::writeThroughHost(MFHANDLE& in, const XJQVIDEO& picture, const InputLayout& layout, int32_t first,
                                 int32_t last, uint32_t rate, uint32_t scale, bool sound, uint32_t sampleRate)
{
  const uint32_t width = (uint32_t)picture.bmi.width, height = absHeight(picture.bmi.height);
  Host out;
  out.h = mfOpen(output.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, (uint32_t)fileId);
  if (!out.h) return fail(kTzlErrOutput, "cannot create " + output);
  XJQVIDEO vid = picture;
  vid.bmi.bitCount = 32;
  vid.bmi.compression = 0;
  vid.fccHandler = 0;
  vid.bmi.height = -(int32_t)height; // rows top to bottom
  vid.bytesPerLine = width * 4;
  vid.bmi.sizeImage = vid.bytesPerLine * height;
  vid.rate = rate;
  vid.scale = scale;
  vid.length = (uint32_t)(last - first);
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, sampleRate, 2, 16);
  if (mfSetFileInfo(&out.h, sound ? 3u : 1u, nullptr, &vid, sound ? &aud : nullptr, nullptr) != 0) {
    mfClose(&out.h);
    remove(output.c_str());
    return fail(kTzlErrCodec, "the " + output + " writer refuses " + std::to_string(width) + "x" +
                                  std::to_string(height) + " pictures at " + std::to_string(rate) + "/" +
                                  std::to_string(scale));
  }
  SwsContext* sws = sws_getContext((int)width, (int)height, layout.format, (int)width, (int)height, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  std::unique_ptr<DFRAME> rec(new DFRAME());
  std::vector<uint8_t> yuv(picture.bmi.sizeImage + 4096), rgb(vid.bmi.sizeImage), samples(sampleRate / 10 * 4 + 64000);
  bool ok = sws != nullptr;
  if (!ok) fail(kTzlErrEncode, "no picture converter");
  for (int32_t n = first; ok && n < last; ++n) {
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    rec->data = yuv.data();
    rec->capacity = (uint32_t)yuv.size();
    if (mfReadFrameUnc(&in, (uint32_t)n, 1, 1, 1, rec.get(), nullptr, 0xFFFFFFFFu) != 0 ||
        rec->length < picture.bmi.sizeImage) {
      fail(kTzlErrInput, "cannot read frame " + std::to_string(n) + " of " + input);
      ok = false;
      break;
    }
    const uint8_t* src[1];
    int srcStride[1];
    layout.rows(yuv.data(), src, srcStride);
    uint8_t* dst[1] = {rgb.data()};
    const int dstStride[1] = {(int)vid.bytesPerLine};
    sws_scale(sws, src, srcStride, 0, (int)height, dst, dstStride);
    memset(rec.get(), 0, sizeof(DFRAME));
    rec->version = DFRAME_VERSION;
    rec->data = rgb.data();
    rec->capacity = rec->length = (uint32_t)rgb.size();
    rec->frameNumber = n - first;
    if (mfWriteFrame(&out.h, (uint32_t)(n - first), 1, 1, MF_READ_VIDEO, rec.get(), nullptr) != 0) {
      fail(kTzlErrOutput, "the " + output + " writer refused frame " + std::to_string(n));
      ok = false;
      break;
    }
    if (sound) {
      const uint64_t a0 = (uint64_t)n * sampleRate * scale / rate, a1 = (uint64_t)(n + 1) * sampleRate * scale / rate;
      const uint64_t o0 = (uint64_t)(n - first) * sampleRate * scale / rate;
      const uint32_t count = (uint32_t)std::min<uint64_t>(a1 - a0, samples.size() / 4);
      memset(rec.get(), 0, sizeof(DFRAME));
      rec->version = DFRAME_VERSION;
      rec->data = samples.data();
      rec->capacity = (uint32_t)samples.size();
      // Sound the input lacks is written as silence, as the other outputs do.
      if (!count || mfReadFrameUnc(&in, (uint32_t)a0, count, 3, 0, rec.get(), nullptr, 0xFFFFFFFFu) != 0)
        rec->length = 0;
      const uint32_t got = std::min<uint32_t>(rec->length / 4, count);
      memset(samples.data() + (size_t)got * 4, 0, (size_t)(count - got) * 4);
      rec->length = count * 4;
      if (count && mfWriteFrame(&out.h, (uint32_t)o0, count, 3, MF_READ_AUDIO, rec.get(), nullptr) != 0) {
        fail(kTzlErrOutput, "the " + output + " writer refused the sound of frame " + std::to_string(n));
        ok = false;
        break;
      }
    }
    progress.store((int32_t)std::min<int64_t>(999, (int64_t)(n - first + 1) * 1000 / (last - first)));
  }
  sws_freeContext(sws);
  if (mfClose(&out.h) != 0 && ok) {
    fail(kTzlErrOutput, "cannot finish " + output);
    ok = false;
  }
  if (ok)
    progress.store(1000);
  else
    remove(output.c_str());
}

extern "C" {

TZLHANDLE tzlOpen(void)
{
  // The engine reports through its error code and text, not the console.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(getenv("TZL_LOG") ? AV_LOG_INFO : AV_LOG_FATAL); });
  return new TZLENGINE();
}

void tzlClose(TZLHANDLE e, uint32_t)
{
  if (!e) return;
  if (e->worker.joinable()) e->worker.join();
  delete e;
}

int32_t tzlFilesSupported(uint32_t index, char* extensions, char* shortName, char* description, uint32_t* flags,
                          uint32_t* reserved)
{
  if (index == 0) index = 1;
  const auto& types = fileTypes();
  if (index > types.size()) return -1;
  const FileType& t = types[index - 1];
  copyText(extensions, 1024, t.extensions);
  copyText(shortName, 260, t.shortName);
  copyText(description, 260, t.description);
  if (flags) *flags = 0;
  if (reserved) *reserved = 0;
  return t.id;
}

int32_t tzlGetCodecs(TZLHANDLE, int32_t fileId, uint32_t j, char* name, char* description, uint32_t* flags,
                     uint32_t* reserved)
{
  const FileType* t = typeById(fileId);
  if (!t || j >= t->codecs.size()) return -1;
  copyText(name, 260, t->codecs[j].name);
  copyText(description, 260, t->codecs[j].description);
  if (flags) *flags = 0;
  if (reserved) *reserved = 0;
  return (int32_t)t->codecs[j].code;
}

int32_t tzlAddInput(TZLHANDLE e, const char* path, int32_t start, int32_t end, uint32_t, uint32_t)
{
  if (!e || !path || !*path || e->started) return -1;
  e->input = path;
  e->start = start;
  e->end = end;
  return 0;
}

int32_t tzlAddOutput(TZLHANDLE e, const char* path, uint32_t codec, int32_t fileId, uint32_t)
{
  if (!e || !path || !*path || e->started) return -1;
  e->output = path;
  e->codec = codec;
  e->fileId = fileId;
  return 0;
}

int32_t tzlGetCodecOptionDesc(TZLHANDLE e, int32_t, uint32_t, uint32_t option, int32_t* def, int32_t* minValue,
                              int32_t* maxValue)
{
  if (!e) return -1;
  // Quality 10000 (the best), data rate 0 (the encoder's choice).
  const int32_t d = option == 6 ? 10000 : option == 7 ? 0 : option == 8 ? 15 : -1;
  if (def) *def = d;
  if (minValue) *minValue = option == 6 ? 0 : -1;
  if (maxValue) *maxValue = option == 6 ? 10000 : -1;
  return 0;
}

int32_t tzlSetCodecOption(TZLHANDLE e, int32_t, uint32_t, uint32_t option, int32_t value)
{
  if (!e || e->started) return -1;
  e->options[option] = value;
  return 0;
}

int32_t tzlAllowXStream(TZLHANDLE e, uint32_t) { return e ? 0 : -1; }

int32_t tzlTranslate(TZLHANDLE e)
{
  if (!e || e->started || e->input.empty() || e->output.empty()) return -1;
  e->started = true;
  e->progress.store(0);
  e->error.store(0);
  e->worker = std::thread([e] { e->run(); });
  return 0;
}

int32_t tzlTranslateProgress(TZLHANDLE e) { return e ? e->progress.load() : 0; }

int32_t tzlTranslateError(TZLHANDLE e) { return e ? e->error.load() : -1; }

const char* tzlTranslateErrorText(TZLHANDLE e)
{
  if (!e) return "";
  std::lock_guard<std::mutex> g(e->lock);
  static thread_local std::string copy;
  copy = e->errorText;
  return copy.c_str();
}

} // extern "C"
