// Codec instances: the provider dispatch and the FFmpeg codecs behind it.
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "ffcore.h"
#include "kvfcc.h"
#include "kvlog.h"

using namespace codecinfo;

namespace {

// --- FFmpeg instance ---------------------------------------------------------

// The frame information a held-back picture travels with: the DFRAME words
// from the version to the data pointer, and from the word before the
// position flags to the end of the record.
constexpr size_t kInfoA = offsetof(DFRAME, version);
constexpr size_t kInfoAEnd = offsetof(DFRAME, data);
constexpr size_t kInfoB = offsetof(DFRAME, positionFlags) - 8;
constexpr size_t kInfoBEnd = sizeof(DFRAME);
constexpr size_t kInfoBytes = (kInfoAEnd - kInfoA) + (kInfoBEnd - kInfoB);
constexpr size_t kMaxHeld = 64; // pictures a decoder may hold back before frames are forgotten

struct HeldInfo {
  int64_t pts;
  std::vector<uint8_t> bytes;
};

struct FfInstance {
  uint32_t mode{};
  uint32_t code{};
  uint32_t flags{};
  AVCodecID id{AV_CODEC_ID_NONE};
  intptr_t items[64]{};
  uint32_t colorSpace{KVCODEC_CS_2VUY};
  std::vector<uint8_t> privateData;
  uint8_t guid[16]{};
  // The last information record, its texts held by metaTexts.
  XJQINFO meta{};
  std::vector<std::string> metaTexts;
  bool haveMeta{};
  bool sequential{};
  bool fieldOrderGiven{};
  bool noClassSaid{}; // a refused DNxHD raster is logged once, not per picture
  // The raster and rate have no AVC-Intra form: coded as plain intra H.264.
  bool avcIntraRefused{};
  bool dirty{true}; // items changed since the codec context was made
  AVCodecContext* ctx{};
  AVPacket* pkt{};
  AVFrame* frame{};
  PictureConverter conv;
  int64_t nextPts{};
  std::deque<HeldInfo> held;
  bool draining{}; // end of stream signalled, held pictures still coming out

  ~FfInstance() { closeContext(); }
  void closeContext()
  {
    avcodec_free_context(&ctx);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    held.clear();
    draining = false;
  }
  int32_t width() const { return (int32_t)items[KVCODEC_ITEM_WIDTH]; }
  int32_t height() const
  {
    intptr_t h = items[KVCODEC_ITEM_HEIGHT];
    return (int32_t)(h < 0 ? -h : h);
  }
};

int threadsOf(const FfInstance* in)
{
  intptr_t t = in->items[KVCODEC_ITEM_THREADS];
  return t <= 0 ? 1 : t > 64 ? 64 : (int)t;
}

bool hasFormat(const AVCodec* c, AVPixelFormat f)
{
  for (const AVPixelFormat* p = c->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == f) return true;
  return false;
}

// 'hvc1' and 'hvca' (either byte order) name 8-bit and 10-bit 4:2:0 HEVC
// (Main, Main 10); other HEVC codes keep the pictures' own sampling.
bool isCode(uint32_t code, uint32_t fcc) { return code == fcc || code == __builtin_bswap32(fcc); }
bool isHevc420(uint32_t code) { return isCode(code, 0x68766331u) || isCode(code, 0x68766361u); }
bool isHevc420TenBit(uint32_t code) { return isCode(code, 0x68766361u); }

// The DNxHR profile a code names ('dnrl' LB, 'dnrs' SQ, 'dnrh' HQ, 'dnrq'
// HQX), null for the other DNx codes; the first three are 8-bit only.
const char* dnxHrProfile(uint32_t code)
{
  static const struct {
    uint32_t code;
    const char* profile;
  } kProfiles[] = {{0x646E726Cu, "dnxhr_lb"}, {0x646E7273u, "dnxhr_sq"}, {0x646E7268u, "dnxhr_hq"}, {0x646E7271u, "dnxhr_hqx"}};
  for (const auto& p : kProfiles)
    if (isCode(code, p.code)) return p.profile;
  return nullptr;
}
bool isDnxHr8(uint32_t code)
{
  const char* p = dnxHrProfile(code);
  return p && strcmp(p, "dnxhr_hqx") != 0;
}

// DNxHD's classes (VC-3 compression IDs): raster, scan, depth, and FFmpeg's
// bit rates of each at 23.976/24, 25, 29.97/30, 50 and 59.94/60 pictures a
// second. FFmpeg's encoder finds the class by raster, scan, depth and a bit
// rate of its list (where its list has none at a rate, another of the
// class's gives the same stream).
struct DnxHdClass {
  int cid;
  int width, height;
  bool interlaced, tenBit;
  int mbps[5];
};
constexpr DnxHdClass kDnxHdClasses[] = {
    {1235, 1920, 1080, false, true, {175, 185, 185, 365, 440}}, {1237, 1920, 1080, false, false, {115, 120, 145, 240, 290}},
    {1238, 1920, 1080, false, false, {175, 185, 220, 365, 440}}, {1241, 1920, 1080, true, true, {185, 185, 220, 185, 220}},
    {1242, 1920, 1080, true, false, {120, 120, 145, 120, 145}},  {1243, 1920, 1080, true, false, {185, 185, 220, 185, 220}},
    {1244, 1440, 1080, true, false, {120, 120, 145, 120, 145}},  {1250, 1280, 720, false, true, {90, 90, 90, 180, 220}},
    {1251, 1280, 720, false, false, {90, 90, 110, 180, 220}},    {1252, 1280, 720, false, false, {60, 60, 75, 120, 145}},
    {1253, 1920, 1080, false, false, {36, 36, 45, 75, 90}},
};

// The Avid DNxHD codes by the bandwidth they name (36, 145 or 220, the
// 10-bit ones 220x) and the scan they name; the board's picture decides
// raster and depth (boards name 1080 pictures of every scan 'AVd6', and
// 10-bit ones by it too). The codes that follow the picture size (`bySize`)
// take any picture: where DNxHD has no class they are coded as DNxHR.
struct DnxHdCode {
  uint32_t code;
  int band;
  bool interlaced, bySize;
};
constexpr DnxHdCode kDnxHdCodes[] = {
    {0x41566430u, 36, false, false},  {0x41566432u, 145, false, false}, {0x41566435u, 145, true, false},
    {0x41566439u, 145, false, false}, {0x41566433u, 220, false, false}, {0x41566436u, 220, true, false},
    {0x41566438u, 220, false, false}, {0x41563130u, 220, false, false}, {0x41566434u, 220, true, false},
    {0x41566437u, 220, false, false}, {0x4156646Eu, 145, true, true},   {0x646E7868u, 220, false, true},
    {0x646E3169u, 220, true, true},   {0x646E3170u, 220, false, true},  {0x646E3770u, 220, false, true},
};
const DnxHdCode* dnxHdCode(uint32_t code)
{
  for (const DnxHdCode& c : kDnxHdCodes)
    if (isCode(code, c.code)) return &c;
  return nullptr;
}
int dnxHdBand(int cid)
{
  switch (cid) {
  case 1253: return 36;
  case 1237: case 1242: case 1244: case 1252: return 145;
  default: return 220;
  }
}

// The class of the code's band for the raster: the code's scan where the
// raster has both, 10 bits where asked and the band has them (else 8).
const DnxHdClass* dnxHdClass(uint32_t code, int width, int height, bool interlaced, bool tenBit)
{
  const DnxHdCode* c = dnxHdCode(code);
  if (!c) return nullptr;
  const DnxHdClass* best = nullptr;
  int bestScore = -1;
  for (const DnxHdClass& k : kDnxHdClasses) {
    if (dnxHdBand(k.cid) != c->band || k.width != width || k.height != height) continue;
    const int score = (k.tenBit == tenBit ? 2 : 0) + (k.interlaced == interlaced ? 1 : 0);
    if (score > bestScore) best = &k, bestScore = score;
  }
  return best;
}

// Whether the pictures are coded as fields: the field order item when it
// was given (0 upper and 1 lower field first, 2 progressive), else the
// scan the DNxHD code names.
bool interlacedOf(const FfInstance* in)
{
  if (in->fieldOrderGiven) return in->items[KVCODEC_ITEM_FIELD_ORDER] != 2;
  const DnxHdCode* c = dnxHdCode(in->code);
  return c && c->interlaced;
}

// The AVC-Intra class an 'ai..' code names ('ai1.' 100, 'ai2.' 200, 'ai5.'
// 50), 0 for any other code.
int avcIntraClass(uint32_t code)
{
  const uint32_t c = (code >> 16) == 0x6169u ? code : __builtin_bswap32(code);
  if ((c >> 16) != 0x6169u) return 0;
  switch ((c >> 8) & 0xFFu) {
  case '1': return 100;
  case '2': return 200;
  case '5': return 50;
  default: return 0;
  }
}

// The rasters a class has (50: 1440x1080 and 960x720; 100 and 200:
// 1920x1080 and 1280x720). Asked for another, libx264 refuses the open and
// keeps some of what it allocated.
bool avcIntraRaster(int avcClass, int width, int height)
{
  if (avcClass == 50) return (width == 1440 && height == 1080) || (width == 960 && height == 720);
  if (avcClass) return (width == 1920 && height == 1080) || (width == 1280 && height == 720);
  return false;
}

// Encoder picture format: the codec's first of our preferred ones. An
// H.264 profile asked for (`h264Profile`, 0 for none) gives its sampling:
// the 8-bit ones and High 10 are 4:2:0, High 4:2:2 keeps the source's. A
// DNxHD class (`dnxHd`, null for none) has its own depth.
AVPixelFormat encoderFormat(const AVCodec* c, uint32_t colorSpace, uint32_t code, int h264Profile, int height,
                            const DnxHdClass* dnxHd)
{
  static const AVPixelFormat k10[] = {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P,
                                      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV444P10LE,
                                      AV_PIX_FMT_NONE};
  static const AVPixelFormat k8[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P10LE,
                                     AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV444P10LE,
                                     AV_PIX_FMT_NONE};
  static const AVPixelFormat k444[] = {AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_NONE};
  // 4:2:0 pictures go to H.264 as 4:2:0 (High profile, which players take).
  static const AVPixelFormat k420[] = {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  static const AVPixelFormat k420p[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
  static const AVPixelFormat k420p10[] = {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  // CineForm keeps RGB pictures RGB (its 4:4:4:4 and 4:4:4 forms).
  static const AVPixelFormat kRgb[] = {AV_PIX_FMT_GBRAP12LE, AV_PIX_FMT_GBRP12LE, AV_PIX_FMT_NONE};
  const AVPixelFormat* want = colorSpace == KVCODEC_CS_V210 ? k10 : k8;
  if ((code == 0x61703468u || code == 0x68347061u) && c->pix_fmts) want = k444; // 'ap4h'
  if (c->id == AV_CODEC_ID_DNXHD && isDnxHr8(code)) want = k8;
  static const AVPixelFormat k10Only[] = {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE};
  static const AVPixelFormat k8Only[] = {AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
  if (dnxHd) want = dnxHd->tenBit ? k10Only : k8Only;
  if (c->id == AV_CODEC_ID_CFHD && (colorSpace == KVCODEC_CS_RGB32 || colorSpace == 32 || colorSpace == KVCODEC_CS_RGB24))
    want = kRgb;
  // 10-bit RGB words go to the 12-bit RGB planes of the codecs that have them.
  static const AVPixelFormat kRgb12[] = {AV_PIX_FMT_GBRP12LE, AV_PIX_FMT_GBRAP12LE, AV_PIX_FMT_GBRP10LE,
                                         AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_NONE};
  if (colorSpace == KVCODEC_CS_R01L) want = kRgb12;
  // The DV encoder picks its profile by the picture layout: 4:2:2 would make
  // DV25 frames DVCPRO 50. DV25 is 4:2:0 in 625 lines, 4:1:1 in 525.
  static const AVPixelFormat kDv625[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  static const AVPixelFormat kDv525[] = {AV_PIX_FMT_YUV411P, AV_PIX_FMT_NONE};
  if (c->id == AV_CODEC_ID_DVVIDEO && fccIsDv25(code) && !fccIsDv50(code)) want = height == 576 ? kDv625 : kDv525;
  if (colorSpace == KVCODEC_CS_NV12) want = k420;
  else if (c->id == AV_CODEC_ID_H264 && h264Profile && h264Profile < 110) want = k420p;
  else if (c->id == AV_CODEC_ID_H264 && h264Profile == 110) want = k420p10;
  else if (c->id == AV_CODEC_ID_H264 && avcIntraClass(code) == 50) want = k420p10;  // class 50 is 4:2:0
  else if (c->id == AV_CODEC_ID_HEVC && isHevc420(code)) want = isHevc420TenBit(code) ? k420p10 : k420p;
  if (!c->pix_fmts) return want[0];
  for (const AVPixelFormat* w = want; *w != AV_PIX_FMT_NONE; ++w)
    for (const AVPixelFormat* p = c->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == *w) return *w;
  return c->pix_fmts[0];
}

int32_t makeContext(FfInstance* in)
{
  in->closeContext();
  const bool encode = in->mode == KVCODEC_MODE_COMPRESS;
  const AVCodec* c = nullptr;
  if (encode) {
    if (in->id == AV_CODEC_ID_PRORES) c = avcodec_find_encoder_by_name("prores_ks");
    if (!c) c = avcodec_find_encoder(in->id);
  } else {
    c = avcodec_find_decoder(in->id);
  }
  if (!c) return KVCODEC_ERR_UNSUPPORTED;
  in->ctx = avcodec_alloc_context3(c);
  in->pkt = av_packet_alloc();
  in->frame = av_frame_alloc();
  if (!in->ctx || !in->pkt || !in->frame) {
    in->closeContext();
    return KVCODEC_ERR_NOMEM;
  }
  AVCodecContext* ctx = in->ctx;
  ctx->width = in->width();
  ctx->height = in->height();
  const int rate = (int)in->items[KVCODEC_ITEM_RATE], scale = (int)in->items[KVCODEC_ITEM_SCALE];
  ctx->time_base = (rate > 0 && scale > 0) ? AVRational{scale, rate} : AVRational{1, 25};
  ctx->framerate = av_inv_q(ctx->time_base);
  ctx->thread_count = threadsOf(in);
  // One frame in, one picture out: slice threads only (frame threads hold
  // pictures back, which the callers of codecConvert do not expect).
  ctx->thread_type = FF_THREAD_SLICE;
  // Intra-only streams have no pictures to reorder: each comes out as it
  // goes in, also when its stream does not say low delay (D-10).
  if (!encode && ((in->id == AV_CODEC_ID_H264 && IsIntraH264(in->code)) ||
                  (in->id == AV_CODEC_ID_MPEG2VIDEO && fccIsIMX(in->code))))
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  AVDictionary* opts = nullptr;
  bool avcIntra = false;
  if (encode) {
    if (ctx->width <= 0 || ctx->height <= 0) {
      in->closeContext();
      return KVCODEC_ERR_SIZE;
    }
    const intptr_t profileLevel = in->items[KVCODEC_ITEM_PROFILE_LEVEL];
    int profile = int(profileLevel >> 16);
    // High 10 and High 4:2:2 take 10-bit pictures through the encoder's
    // 10-bit path; an encoder built for 8 bits alone codes them as the
    // live default, High 4:2:0, rather than fail the output.
    if (in->id == AV_CODEC_ID_H264 && (profile == 110 || profile == 122) && in->colorSpace == KVCODEC_CS_V210 &&
        !hasFormat(c, profile == 110 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV422P10LE)) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n",
                "The H.264 encoder has no 10-bit path: 10-bit pictures are coded as 8-bit 4:2:0 (High)");
      profile = 100;
    }
    if (in->id == AV_CODEC_ID_HEVC && isHevc420TenBit(in->code) && !hasFormat(c, AV_PIX_FMT_YUV420P10LE))
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n",
                "The HEVC encoder has no 10-bit path: 'hvca' pictures are coded as 8-bit 4:2:0 (Main)");
    // A DNxHD code names a bandwidth; the pictures' raster, scan and depth
    // choose its class.
    const DnxHdClass* dnxHd = in->id == AV_CODEC_ID_DNXHD
                                  ? dnxHdClass(in->code, ctx->width, ctx->height, interlacedOf(in),
                                               in->colorSpace == KVCODEC_CS_V210)
                                  : nullptr;
    if (in->id == AV_CODEC_ID_DNXHD && !dnxHd && dnxHdCode(in->code) && !dnxHdCode(in->code)->bySize) {
      if (!in->noClassSaid)
        ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): DNxHD has no class for %dx%d pictures\n", ctx->width, ctx->height);
      in->noClassSaid = true;
      in->closeContext();
      return KVCODEC_ERR_SIZE;
    }
    ctx->pix_fmt = encoderFormat(c, in->colorSpace, in->code, profile, ctx->height, dnxHd);
    ctx->gop_size = in->sequential ? 15 : 0;
    ctx->max_b_frames = 0;
    const intptr_t q = in->items[KVCODEC_ITEM_QUALITY];
    if (dnxHd) {
      // The class's bit rate at the picture rate (the encoder finds the
      // class by it); its interlaced classes code fields.
      const double fps = av_q2d(ctx->framerate);
      const int at = fps < 24.5 ? 0 : fps < 27.5 ? 1 : fps < 35 ? 2 : fps < 55 ? 3 : 4;
      ctx->bit_rate = int64_t(dnxHd->mbps[at]) * 1000000;
      if (dnxHd->interlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
      av_dict_set(&opts, "profile", "dnxhd", 0);
    } else if (in->id == AV_CODEC_ID_DNXHD) {
      // The profile the code names; other DNx codes by the pictures' depth.
      const char* named = dnxHrProfile(in->code);
      av_dict_set(&opts, "profile",
                  named ? named : ctx->pix_fmt == AV_PIX_FMT_YUV422P10LE ? "dnxhr_hqx" : "dnxhr_hq", 0);
    } else if (in->id == AV_CODEC_ID_MPEG2VIDEO) {
      ctx->bit_rate = 50000000;
      ctx->rc_max_rate = 50000000;
      ctx->rc_buffer_size = 2000000;
      ctx->qmin = 1;
      ctx->qmax = q > 0 && q <= 10000 ? 2 + (int)((10000 - q) * 29 / 10000) : 8;
      // Intra-only (D-10): without low delay the encoder holds each picture
      // back until the next one comes, and a frame in gives no frame out.
      if (!in->sequential) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    } else if (in->id == AV_CODEC_ID_MJPEG || in->id == AV_CODEC_ID_JPEG2000) {
      ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ctx->global_quality = FF_QP2LAMBDA * (q > 0 && q <= 10000 ? 1 + (int)((10000 - q) * 20 / 10000) : 3);
      if (in->id == AV_CODEC_ID_MJPEG) ctx->color_range = AVCOL_RANGE_JPEG;
    } else if (in->id == AV_CODEC_ID_H264 && avcIntraRaster(avcIntraClass(in->code), ctx->width, ctx->height) &&
               !in->avcIntraRefused && in->colorSpace == KVCODEC_CS_V210 && !strcmp(c->name, "libx264")) {
      // The class's own frames (fixed size and quality), which readers of
      // an AVC-Intra code expect; libx264 sets the rest. One unit out for
      // each picture in; libx264 crashes in its slice threads with these
      // classes, so the caller's workers code frames side by side instead.
      av_dict_set(&opts, "avcintra-class", std::to_string(avcIntraClass(in->code)).c_str(), 0);
      av_dict_set(&opts, "tune", "zerolatency", 0);
      avcIntra = true;
      ctx->thread_count = 1;
    } else if (in->id == AV_CODEC_ID_H264) {
      if (avcIntraClass(in->code) && !in->avcIntraRefused)
        ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n",
                  "AVC-Intra takes 10-bit pictures of its class's sizes (libx264): pictures are coded as intra "
                  "H.264");
      av_dict_set(&opts, "tune", "zerolatency", 0);
      av_dict_set(&opts, "preset", "veryfast", 0);
      const intptr_t kbits = in->items[KVCODEC_ITEM_BITRATE];
      if (kbits > 0 && kbits < 2000000) {
        ctx->bit_rate = int64_t(kbits) * 1000;
        ctx->rc_buffer_size = int(kbits) * 1000 * 2;
      }
      std::string params;
      const intptr_t key = in->items[KVCODEC_ITEM_KEY_INTERVAL];
      if (key > 0 && key < 100000) {
        // Key pictures at exactly every interval, none placed by scene
        // changes: renditions of one source then cut at the same times.
        ctx->gop_size = int(key);
        ctx->keyint_min = int(key);
        params = "scenecut=0:open-gop=0";
      }
      const intptr_t b = in->items[KVCODEC_ITEM_B_PICTURES];
      if (b > 0) {
        // A fixed run of B pictures and no pyramid: the encoder waits for
        // the run's next reference picture and no longer (no lookahead),
        // and a unit is shown at most one frame after its decoding.
        ctx->max_b_frames = int(b > 16 ? 16 : b);
        params += std::string(params.empty() ? "" : ":") + "b-adapt=0:b-pyramid=none:rc-lookahead=0";
      }
      if (!params.empty()) av_dict_set(&opts, "x264-params", params.c_str(), 0);
      if (profile == 66) ctx->profile = FF_PROFILE_H264_BASELINE;
      else if (profile == 77) ctx->profile = FF_PROFILE_H264_MAIN;
      else if (profile == 100) ctx->profile = FF_PROFILE_H264_HIGH;
      else if (profile == 110) ctx->profile = FF_PROFILE_H264_HIGH_10;
      else if (profile == 122) ctx->profile = FF_PROFILE_H264_HIGH_422;
      if (profileLevel & 0xFFFF) ctx->level = int(profileLevel & 0xFFFF);
      if (in->items[KVCODEC_ITEM_GLOBAL_HEADER]) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    } else if (in->id == AV_CODEC_ID_HEVC) {
      // One unit out for each picture in (no lookahead, no frame threads),
      // fast enough for a live picture rate; the parameter sets repeat in
      // the stream at each key picture.
      av_dict_set(&opts, "tune", "zerolatency", 0);
      av_dict_set(&opts, "preset", "ultrafast", 0);
      const intptr_t kbits = in->items[KVCODEC_ITEM_BITRATE];
      if (kbits > 0 && kbits < 2000000) ctx->bit_rate = int64_t(kbits) * 1000;
      const intptr_t key = in->items[KVCODEC_ITEM_KEY_INTERVAL];
      if (key > 0 && key < 100000) ctx->gop_size = int(key);
    }
    if (in->id == AV_CODEC_ID_PRORES) {
      static const struct {
        uint32_t code;
        const char* profile;
      } kProRes[] = {{0x6170636F, "0"}, {0x61706373, "1"}, {0x6170636E, "2"}, {0x61706368, "3"}, {0x61703468, "4"}};
      for (const auto& p : kProRes)
        if (p.code == in->code || __builtin_bswap32(p.code) == in->code) av_dict_set(&opts, "profile", p.profile, 0);
    }
  } else if (!in->privateData.empty() && in->privateData.size() != KVLUT_BYTES &&
             in->privateData.size() != sizeof(XJQVIDEO)) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(in->privateData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      memcpy(ctx->extradata, in->privateData.data(), in->privateData.size());
      ctx->extradata_size = (int)in->privateData.size();
    }
  }
  const int r = avcodec_open2(ctx, c, &opts);
  av_dict_free(&opts);
  if (r < 0 && avcIntra) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n",
              "The picture rate has no AVC-Intra form: pictures are coded as intra H.264");
    in->avcIntraRefused = true;
    return makeContext(in);
  }
  if (r < 0) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n", "Unable to open the FFmpeg codec");
    in->closeContext();
    return KVCODEC_ERR_UNSUPPORTED;
  }
  in->dirty = false;
  in->nextPts = 0;
  if (encode && in->id == AV_CODEC_ID_H264 && (ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER)) {
    in->privateData = AvcConfigurationBox(ctx->extradata, ctx->extradata_size);
    if (in->privateData.empty()) {
      ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): %s\n", "The H.264 encoder gave no parameter sets");
      in->closeContext();
      return KVCODEC_ERR_UNSUPPORTED;
    }
  }
  return KVCODEC_OK;
}

void saveInfo(FfInstance* in, const DFRAME* src, int64_t pts)
{
  if (in->held.size() >= kMaxHeld) in->held.pop_front();
  HeldInfo h{pts, std::vector<uint8_t>(kInfoBytes)};
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  memcpy(h.bytes.data(), s + kInfoA, kInfoAEnd - kInfoA);
  memcpy(h.bytes.data() + (kInfoAEnd - kInfoA), s + kInfoB, kInfoBEnd - kInfoB);
  in->held.push_back(std::move(h));
}

// Gives dst the frame information of the source the picture came from
// (pictures leave in display order, frames came in decode order).
void restoreInfo(FfInstance* in, DFRAME* dst, int64_t pts)
{
  for (auto it = in->held.begin(); it != in->held.end(); ++it) {
    if (it->pts != pts) continue;
    if (!dst) { // the picture is not delivered
      in->held.erase(it);
      return;
    }
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    uint8_t* aux = dst->aux;
    const uint32_t auxSize = dst->auxSize;
    memcpy(d + kInfoA, it->bytes.data(), kInfoAEnd - kInfoA);
    memcpy(d + kInfoB, it->bytes.data() + (kInfoAEnd - kInfoA), kInfoBEnd - kInfoB);
    dst->aux = aux;
    dst->auxSize = auxSize;
    in->held.erase(it);
    return;
  }
}

// A stream that was drained starts again: the codec forgets the old one.
void restartAfterDrain(FfInstance* in)
{
  if (!in->draining) return;
  if (in->ctx) avcodec_flush_buffers(in->ctx);
  in->held.clear();
  in->draining = false;
}

// D-10 codes 608 (625-line) or 512 (525-line) lines: the picture's 576
// (486 or 480) lines under the vertical blanking. A board that carries only
// the picture hands over, and takes back, just those lines: the most of them
// that `bytes` holds, 0 when it holds none of these sizes.
int32_t imxPictureLines(const FfInstance* in, uint64_t bytes, uint32_t pitch)
{
  if (!pitch || !fccIsIMX(in->code)) return 0;
  static constexpr int32_t k625[] = {576}, k525[] = {486, 480};
  const int32_t h = in->height();
  const int32_t* lines = h == 608 ? k625 : h == 512 ? k525 : nullptr;
  const size_t n = h == 608 ? 1 : 2;
  for (size_t i = 0; lines && i < n; ++i)
    if ((uint64_t)pitch * (uint64_t)lines[i] <= bytes) return lines[i];
  return 0;
}

// The planar YUV layouts a D-10 picture takes: chroma row shift and sample
// depth; false for any other.
bool planarYuv(int format, int* chromaShift, int* depth)
{
  switch ((AVPixelFormat)format) {
  case AV_PIX_FMT_YUV422P: *chromaShift = 0, *depth = 8; return true;
  case AV_PIX_FMT_YUV420P: *chromaShift = 1, *depth = 8; return true;
  case AV_PIX_FMT_YUV422P10LE: *chromaShift = 0, *depth = 10; return true;
  case AV_PIX_FMT_YUV420P10LE: *chromaShift = 1, *depth = 10; return true;
  default: return false;
  }
}

// The rows top .. top + lines of f, sharing its buffers (never
// unreferenced); false for a layout planarYuv does not know.
bool rowsOf(const AVFrame* f, int32_t top, int32_t lines, AVFrame* v)
{
  int shift = 0, depth = 0;
  if (!planarYuv(f->format, &shift, &depth)) return false;
  *v = *f;
  for (int p = 0; p < 3; ++p) v->data[p] = f->data[p] + (ptrdiff_t)(top >> (p ? shift : 0)) * f->linesize[p];
  v->extended_data = v->data;
  v->height = lines;
  return true;
}

// Black in the first `lines` rows of a planar YUV picture.
bool blankRows(AVFrame* f, int32_t lines)
{
  int shift = 0, depth = 0;
  if (!planarYuv(f->format, &shift, &depth)) return false;
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? (lines >> shift) : lines;
    const int width = p ? (f->width + 1) / 2 : f->width;
    const unsigned value = (p ? 128u : 16u) << (depth - 8);
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = f->data[p] + (ptrdiff_t)r * f->linesize[p];
      if (depth == 8) {
        memset(row, (int)value, (size_t)width);
      } else {
        uint16_t* w16 = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < width; ++x) w16[x] = (uint16_t)value;
      }
    }
  }
  return true;
}

// The decoded picture in in->frame into dst, in the instance's layout.
int32_t deliverPicture(FfInstance* in, DFRAME* dst)
{
  struct Unref {
    AVFrame* f;
    ~Unref() { av_frame_unref(f); }
  } unref{in->frame};
  if (in->frame->decode_error_flags || (in->frame->flags & AV_FRAME_FLAG_CORRUPT)) {
    restoreInfo(in, nullptr, in->frame->pts);
    return KVCODEC_ERR_DECODE;
  }
  const int32_t w = in->width() ? in->width() : in->frame->width;
  const int32_t h = in->height() ? in->height() : in->frame->height;
  if (in->frame->width != w || in->frame->height != h) return KVCODEC_ERR_SIZE;
  const uint32_t pitch = PitchOf(in->colorSpace, w);
  if (!pitch) return KVCODEC_ERR_UNSUPPORTED;
  uint64_t bytes = (uint64_t)pitch * (uint64_t)h;
  if (!dst->data) return KVCODEC_ERR_SPACE;
  const AVFrame* picture = in->frame;
  AVFrame rows;
  if (bytes > dst->capacity) {
    const int32_t lines = imxPictureLines(in, dst->capacity, pitch);
    if (!lines) return KVCODEC_ERR_SPACE;
    if (!rowsOf(in->frame, h - lines, lines, &rows)) return KVCODEC_ERR_UNSUPPORTED;
    picture = &rows;
    bytes = (uint64_t)pitch * (uint64_t)lines;
  }
  if (!in->conv.ToPacked(picture, in->colorSpace, dst->data)) return KVCODEC_ERR_UNSUPPORTED;
  restoreInfo(in, dst, in->frame->pts);
  dst->length = (uint32_t)bytes;
  return KVCODEC_OK;
}

int32_t decodeFrame(FfInstance* in, DFRAME* src, DFRAME* dst)
{
  if (!src->data || !src->length) return KVCODEC_ERR_ARG;
  if (src->length > src->capacity && src->capacity) return KVCODEC_ERR_ARG;
  if (!in->ctx || in->dirty) {
    if (int32_t r = makeContext(in)) return r;
  }
  restartAfterDrain(in);
  if (src->length > 0x7FFFFFFFu - AV_INPUT_BUFFER_PADDING_SIZE) return KVCODEC_ERR_ARG;
  // Decoders read a little past the end: the frame goes over in a padded
  // copy of its own.
  av_packet_unref(in->pkt);
  if (av_new_packet(in->pkt, (int)src->length) < 0) return KVCODEC_ERR_NOMEM;
  memcpy(in->pkt->data, src->data, src->length);
  in->pkt->pts = in->nextPts++;
  int r = avcodec_send_packet(in->ctx, in->pkt);
  av_packet_unref(in->pkt);
  if (r < 0 && r != AVERROR(EAGAIN)) return KVCODEC_ERR_DECODE;
  saveInfo(in, src, in->nextPts - 1);
  r = avcodec_receive_frame(in->ctx, in->frame);
  if (r == AVERROR(EAGAIN)) return KVCODEC_PENDING;
  if (r < 0) return KVCODEC_ERR_DECODE;
  return deliverPicture(in, dst);
}

// End of stream: the pictures a decoder held back, one per call.
int32_t drainDecoder(FfInstance* in, DFRAME* dst)
{
  if (!in->ctx || in->dirty) return KVCODEC_PENDING;
  if (!in->draining) {
    if (avcodec_send_packet(in->ctx, nullptr) < 0) return KVCODEC_PENDING;
    in->draining = true;
  }
  const int r = avcodec_receive_frame(in->ctx, in->frame);
  if (r < 0) {
    restartAfterDrain(in);
    return KVCODEC_PENDING;
  }
  return deliverPicture(in, dst);
}

// The encoded packet into dst: as it is, or (an H.264 encoder with its
// configuration out of band, code 'avc1') with 4-byte NAL lengths in place
// of start codes.
// The frame is marked with its picture type as the writers read it
// (0x10000000 a key picture, 0x80000000 a P picture, 0x20000000 a B one).
int32_t deliverPacket(FfInstance* in, DFRAME* dst)
{
  const AVPacket* p = in->pkt;
  // The information of the picture the packet codes: an encoder that holds
  // pictures back hands a packet out in the call of a later picture. The
  // flags and the offset words stay the caller's (they say how its record
  // is laid out; the offset is set below).
  const uint32_t flags = dst->flags;
  uint8_t offsetWords[sizeof dst->reserved8444];
  memcpy(offsetWords, dst->reserved8444, sizeof offsetWords);
  restoreInfo(in, dst, p->pts);
  dst->flags = flags;
  memcpy(dst->reserved8444, offsetWords, sizeof offsetWords);
  const bool lengths = in->id == AV_CODEC_ID_H264 && in->ctx && (in->ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER) &&
                       (in->code == 0x61766331u || in->code == 0x31637661u || in->code == 0x78617673u ||
                        in->code == 0x73766178u); // 'avc1', 'xavs'
  // The picture type as the encoder reports it; without B pictures a unit
  // is I or P and shown as it is decoded.
  size_t statsSize = 0;
  const uint8_t* stats = av_packet_get_side_data(p, AV_PKT_DATA_QUALITY_STATS, &statsSize);
  const bool bPicture = stats && statsSize > 4 && stats[4] == AV_PICTURE_TYPE_B;
  dst->flags = (dst->flags & ~0xB0000000u) |
               ((p->flags & AV_PKT_FLAG_KEY) ? 0x10000000u : bPicture ? 0x20000000u : 0x80000000u);
  if (in->id == AV_CODEC_ID_H264) {
    int64_t offset = 0;
    if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts > p->dts) offset = p->pts - p->dts;
    memcpy(dst->reserved8444, &offset, sizeof offset);
  }
  if (!lengths) {
    if (!dst->data || (uint64_t)p->size > dst->capacity) return KVCODEC_ERR_SPACE;
    memcpy(dst->data, p->data, (size_t)p->size);
    dst->length = (uint32_t)p->size;
    return KVCODEC_OK;
  }
  const std::vector<uint8_t> out = LengthPrefixedNals(p->data, p->size);
  if (!dst->data || out.size() > dst->capacity) return KVCODEC_ERR_SPACE;
  memcpy(dst->data, out.data(), out.size());
  dst->length = (uint32_t)out.size();
  return KVCODEC_OK;
}

int32_t encodeFrame(FfInstance* in, DFRAME* src, DFRAME* dst)
{
  if (!src->data || !dst->data) return KVCODEC_ERR_ARG;
  if (!in->ctx || in->dirty) {
    if (int32_t r = makeContext(in)) return r;
  }
  const int32_t w = in->width(), h = in->height();
  const uint64_t need = PictureBytesOf(in->colorSpace, w, h);
  if (!need) return KVCODEC_ERR_UNSUPPORTED;
  // A D-10 source of the picture lines alone goes under black blanking.
  const int32_t lines = src->length >= need ? h : imxPictureLines(in, src->length, PitchOf(in->colorSpace, w));
  const uint64_t have = lines == h ? need : (uint64_t)PitchOf(in->colorSpace, w) * (uint64_t)lines;
  if (!lines || (src->capacity && src->capacity < have)) return KVCODEC_ERR_SIZE;
  AVFrame* f = in->frame;
  av_frame_unref(f);
  f->format = in->ctx->pix_fmt;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 0) < 0) return KVCODEC_ERR_NOMEM;
  bool packed = false;
  if (lines == h) {
    packed = in->conv.FromPacked(src->data, in->colorSpace, w, h, f);
  } else {
    AVFrame rows;
    packed = blankRows(f, h - lines) && rowsOf(f, h - lines, lines, &rows) &&
             in->conv.FromPacked(src->data, in->colorSpace, w, lines, &rows);
  }
  if (!packed) {
    av_frame_unref(f);
    return KVCODEC_ERR_UNSUPPORTED;
  }
  if (in->draining) { // an encoder that was drained starts a new stream
    if (int32_t r = makeContext(in)) return r;
  }
  const int64_t pts = in->nextPts++;
  f->pts = pts;
  int r = avcodec_send_frame(in->ctx, f);
  av_frame_unref(f);
  if (r < 0) return KVCODEC_ERR_DECODE;
  saveInfo(in, src, pts);
  r = avcodec_receive_packet(in->ctx, in->pkt);
  if (r == AVERROR(EAGAIN)) return KVCODEC_PENDING;
  if (r < 0) return KVCODEC_ERR_DECODE;
  const int32_t result = deliverPacket(in, dst);
  av_packet_unref(in->pkt);
  return result;
}

int32_t drainEncoder(FfInstance* in, DFRAME* dst)
{
  if (!in->ctx || in->dirty) return KVCODEC_PENDING;
  if (!in->draining) {
    if (avcodec_send_frame(in->ctx, nullptr) < 0) return KVCODEC_PENDING;
    in->draining = true;
  }
  if (avcodec_receive_packet(in->ctx, in->pkt) < 0) {
    in->dirty = true; // the next frame opens the encoder again
    return KVCODEC_PENDING;
  }
  const int32_t result = deliverPacket(in, dst);
  av_packet_unref(in->pkt);
  return result;
}

// Provider entries of the FFmpeg codecs.
void* ffOpen(void*, uint32_t mode, uint32_t code, uint32_t flags, uint32_t)
{
  QuietFfmpeg();
  if (mode > KVCODEC_MODE_COMPRESS) return nullptr;
  const AVCodecID id = CodecIdOf(code);
  if (id == AV_CODEC_ID_NONE) return nullptr;
  const bool have = mode == KVCODEC_MODE_COMPRESS ? avcodec_find_encoder(id) != nullptr : avcodec_find_decoder(id) != nullptr;
  if (!have) return nullptr;
  FfInstance* in = new (std::nothrow) FfInstance;
  if (!in) return nullptr;
  in->mode = mode;
  in->code = code;
  in->flags = flags;
  in->id = id;
  in->sequential = IsSequentialCode(code);
  in->items[KVCODEC_ITEM_THREADS] = 1;
  return in;
}
void ffClose(void* p) { delete static_cast<FfInstance*>(p); }
int32_t ffSetItem(void* p, uint32_t item, intptr_t value)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  if (item == KVCODEC_ITEM_GUID) {
    if (!value) return KVCODEC_ERR_ARG;
    memcpy(in->guid, reinterpret_cast<const void*>(value), sizeof(in->guid));
    return KVCODEC_OK;
  }
  if (item >= 64 || item == KVCODEC_ITEM_SEQUENTIAL || item == KVCODEC_ITEM_METADATA) return KVCODEC_ERR_UNSUPPORTED;
  if (item == KVCODEC_ITEM_QUALITY && (value < 0 || value > 10000)) value = value < 0 ? 0 : 10000;
  if (item == KVCODEC_ITEM_FIELD_ORDER && !in->fieldOrderGiven) {
    in->fieldOrderGiven = true;
    in->dirty = true;
  }
  if (in->items[item] != value) {
    in->items[item] = value;
    // The quality of a running decoder means nothing; an encoder takes it
    // at its next frame.
    if (!(item == KVCODEC_ITEM_QUALITY && in->mode == KVCODEC_MODE_DECOMPRESS)) in->dirty = true;
  }
  return KVCODEC_OK;
}
int32_t ffGetItem(void* p, uint32_t item, intptr_t* value)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  if (!value) return KVCODEC_ERR_ARG;
  if (item == KVCODEC_ITEM_SEQUENTIAL) {
    *value = in->sequential;
    return KVCODEC_OK;
  }
  if (item == KVCODEC_ITEM_GUID) {
    *value = reinterpret_cast<intptr_t>(in->guid);
    return KVCODEC_OK;
  }
  if (item == KVCODEC_ITEM_METADATA) {
    *value = in->haveMeta ? reinterpret_cast<intptr_t>(&in->meta) : 0;
    return KVCODEC_OK;
  }
  if (item >= 64) return KVCODEC_ERR_UNSUPPORTED;
  *value = in->items[item];
  return KVCODEC_OK;
}
int32_t ffSetColorSpace(void* p, uint32_t cs)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  if (!KnownColorSpace(cs)) return KVCODEC_ERR_UNSUPPORTED;
  if (in->colorSpace != cs) {
    in->colorSpace = cs;
    if (in->mode == KVCODEC_MODE_COMPRESS) in->dirty = true;
  }
  return KVCODEC_OK;
}
int32_t ffSetPrivateData(void* p, const void* data, uint32_t* length)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  if (!data || !length || *length > (64u << 20)) return KVCODEC_ERR_ARG;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  in->privateData.assign(b, b + *length);
  if (*length == sizeof(XJQVIDEO)) {
    // A video record: its size where none was given.
    XJQVIDEO v;
    memcpy(&v, data, sizeof(v));
    if (!in->items[KVCODEC_ITEM_WIDTH]) in->items[KVCODEC_ITEM_WIDTH] = v.bmi.width;
    if (!in->items[KVCODEC_ITEM_HEIGHT]) in->items[KVCODEC_ITEM_HEIGHT] = v.bmi.height < 0 ? -v.bmi.height : v.bmi.height;
  }
  in->dirty = true;
  return KVCODEC_OK;
}
int32_t ffGetPrivateData(void* p, void* data, uint32_t* length)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  if (!length) return KVCODEC_ERR_ARG;
  if (!data) {
    *length = (uint32_t)in->privateData.size();
    return KVCODEC_OK;
  }
  if (*length < in->privateData.size()) return KVCODEC_ERR_SPACE;
  if (!in->privateData.empty()) memcpy(data, in->privateData.data(), in->privateData.size());
  *length = (uint32_t)in->privateData.size();
  return KVCODEC_OK;
}
// The record is kept as it is (FFmpeg's encoders take no such record).
int32_t ffSetMetaData(void* p, const XJQINFO* info)
{
  if (!info) return KVCODEC_ERR_ARG;
  FfInstance* in = static_cast<FfInstance*>(p);
  std::vector<std::string> texts(XJQINFO_TEXT_COUNT);
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i)
    if (info->text[i]) texts[i] = info->text[i];
  memcpy(&in->meta, info, sizeof(XJQINFO));
  in->metaTexts = std::move(texts);
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i)
    in->meta.text[i] = info->text[i] ? &in->metaTexts[i][0] : nullptr;
  in->haveMeta = true;
  return KVCODEC_OK;
}
int32_t ffConvert(void* p, DFRAME* src, DFRAME* dst)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  return in->mode == KVCODEC_MODE_COMPRESS ? encodeFrame(in, src, dst) : decodeFrame(in, src, dst);
}
int32_t ffDrain(void* p, DFRAME* dst)
{
  FfInstance* in = static_cast<FfInstance*>(p);
  return in->mode == KVCODEC_MODE_COMPRESS ? drainEncoder(in, dst) : drainDecoder(in, dst);
}

const KVCODEC_PROVIDER kFfmpeg = {ffOpen,          ffClose,          ffSetItem,     ffGetItem, ffSetColorSpace,
                                  ffSetPrivateData, ffGetPrivateData, ffSetMetaData, ffConvert, ffDrain, nullptr};

// --- Dispatch ----------------------------------------------------------------

std::mutex g_providerLock;
KVCODEC_PROVIDER g_provider = kFfmpeg;
std::atomic<int32_t> g_open{0};

} // namespace

// Settings may come from another thread while a conversion runs (a board's
// quality item): one lock per instance keeps the calls apart.
struct KVCODEC {
  KVCODEC_PROVIDER provider;
  void* instance;
  std::mutex lock;
};

extern "C" {

void kvcodecSetProvider(const KVCODEC_PROVIDER* provider)
{
  std::lock_guard<std::mutex> g(g_providerLock);
  g_provider = provider ? *provider : kFfmpeg;
}

int32_t kvcodecOpenCount(void) { return g_open.load(); }

KVCODEC_HANDLE kvcodecOpen(uint32_t mode, uint32_t code, uint32_t flags, uint32_t limit)
{
  KVCODEC_PROVIDER p;
  {
    std::lock_guard<std::mutex> g(g_providerLock);
    p = g_provider;
  }
  if (!p.open) return nullptr;
  void* instance = p.open(p.context, mode, code, flags, limit);
  if (!instance) return nullptr;
  KVCODEC* h = new (std::nothrow) KVCODEC{p, instance, {}};
  if (!h) {
    if (p.close) p.close(instance);
    return nullptr;
  }
  g_open.fetch_add(1);
  return h;
}

int32_t kvcodecClose(KVCODEC_HANDLE h)
{
  if (!h) return KVCODEC_ERR_ARG;
  if (h->provider.close) h->provider.close(h->instance);
  delete h;
  g_open.fetch_sub(1);
  return KVCODEC_OK;
}

#define KVCODEC_DISPATCH(entry, ...)                                                                       \
  do {                                                                                                     \
    if (!h) return KVCODEC_ERR_ARG;                                                                        \
    if (!h->provider.entry) return KVCODEC_ERR_UNSUPPORTED;                                                \
    try {                                                                                                  \
      std::lock_guard<std::mutex> guard(h->lock);                                                          \
      return h->provider.entry(h->instance, __VA_ARGS__);                                                  \
    } catch (...) {                                                                                        \
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(CodecInfo): %s\n", "Exception in " #entry);                      \
      return KVCODEC_ERR_DECODE;                                                                           \
    }                                                                                                      \
  } while (0)

int32_t codecSetItem(KVCODEC_HANDLE h, uint32_t item, intptr_t value) { KVCODEC_DISPATCH(setItem, item, value); }
int32_t codecGetItem(KVCODEC_HANDLE h, uint32_t item, intptr_t* value) { KVCODEC_DISPATCH(getItem, item, value); }
int32_t codecSetColorSpace(KVCODEC_HANDLE h, uint32_t cs) { KVCODEC_DISPATCH(setColorSpace, cs); }
int32_t codecSetPrivateData(KVCODEC_HANDLE h, const void* data, uint32_t* length)
{
  KVCODEC_DISPATCH(setPrivateData, data, length);
}
int32_t codecGetPrivateData(KVCODEC_HANDLE h, void* data, uint32_t* length)
{
  KVCODEC_DISPATCH(getPrivateData, data, length);
}
int32_t codecSetMetaData(KVCODEC_HANDLE h, const XJQINFO* info) { KVCODEC_DISPATCH(setMetaData, info); }
int32_t codecConvert(KVCODEC_HANDLE h, DFRAME* src, DFRAME* dst)
{
  if (!src || !dst) return KVCODEC_ERR_ARG;
  KVCODEC_DISPATCH(convert, src, dst);
}
int32_t codecDrain(KVCODEC_HANDLE h, DFRAME* dst)
{
  if (!dst) return KVCODEC_ERR_ARG;
  if (h && !h->provider.drain) return KVCODEC_PENDING; // nothing is ever held
  KVCODEC_DISPATCH(drain, dst);
}

const char* kvcodecDnxHdRefusal(uint32_t code, int32_t width, int32_t height)
{
  const DnxHdCode* c = dnxHdCode(code);
  if (!c || c->bySize) return nullptr;
  for (const DnxHdClass& k : kDnxHdClasses)
    if (dnxHdBand(k.cid) == c->band && k.width == width && k.height == (height < 0 ? -height : height)) return nullptr;
  switch (c->band) {
  case 36: return "DNxHD 36 codes 1920x1080 pictures only";
  case 145: return "DNxHD 145 codes 1920x1080, 1440x1080 and 1280x720 pictures only";
  default: return "DNxHD 220 codes 1920x1080 and 1280x720 pictures only";
  }
}

const char* kvcodecResultText(int32_t result)
{
  switch (result) {
  case KVCODEC_OK: return "success";
  case KVCODEC_ERR_ARG: return "missing codec, frame or data";
  case KVCODEC_ERR_UNSUPPORTED: return "not supported by this codec";
  case KVCODEC_ERR_SIZE: return "picture size differs from the codec's";
  case KVCODEC_ERR_SPACE: return "destination too small";
  case KVCODEC_ERR_DECODE: return "corrupt or truncated frame";
  case KVCODEC_ERR_NOMEM: return "out of memory";
  case KVCODEC_PENDING: return "picture not out yet";
  default: return "unknown result";
  }
}

} // extern "C"
