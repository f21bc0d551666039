#include "umc_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "umc_codec_session.h"
#include "umc_uyvy_pack.h"

namespace UMC {

namespace {

// cc_data(): flags byte (process 0x40, count in the low 5 bits), a reserved
// byte, then the triplets.
void takeCcData(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  if (n < 2 || !(p[0] & 0x40)) return;
  const size_t count = std::min<size_t>(p[0] & 0x1F, (n - 2) / 3);
  out->insert(out->end(), p + 2, p + 2 + 3 * count);
}

// ATSC user data after "GA94": type 3 is cc_data.
void takeAtsc(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  if (n >= 5 && !memcmp(p, "GA94", 4) && p[4] == 3) takeCcData(p + 5, n - 5, out);
}

// The next start code 00 00 01 at or after `i`; n when none. Found by its
// 01 byte (memchr): every packet is scanned for captions.
size_t nextStart(const uint8_t* p, size_t n, size_t i) {
  while (i + 3 <= n) {
    const void* q = memchr(p + i + 2, 1, n - i - 2);
    if (!q) return n;
    const size_t k = size_t(static_cast<const uint8_t*>(q) - p);
    if (p[k - 1] == 0 && p[k - 2] == 0) return k - 2;
    i = k - 1;
  }
  return n;
}

void scanMpeg2(const uint8_t* p, size_t n, std::vector<uint8_t>* out, int* afd) {
  for (size_t i = nextStart(p, n, 0); i < n;) {
    const size_t j = nextStart(p, n, i + 3);
    if (i + 3 < n && p[i + 3] == 0xB2) {
      const uint8_t* u = p + i + 4;
      const size_t len = j - (i + 4);
      takeAtsc(u, len, out);
      // ETSI TS 101 154 active format: "DTG1", flag 0x40, then the code.
      if (afd && len >= 6 && !memcmp(u, "DTG1", 4) && (u[4] & 0x40)) *afd = u[5] & 0x0F;
    }
    i = j;
  }
}

void scanH264(const uint8_t* p, size_t n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> rbsp;
  for (size_t i = nextStart(p, n, 0); i < n;) {
    const size_t j = nextStart(p, n, i + 3);
    if (i + 3 < n && (p[i + 3] & 0x1F) == 6) {
      // The SEI's payload bytes without emulation prevention.
      rbsp.clear();
      for (size_t k = i + 4; k < j; ++k) {
        if (k >= i + 6 && p[k] == 3 && p[k - 1] == 0 && p[k - 2] == 0) continue;
        rbsp.push_back(p[k]);
      }
      size_t at = 0;
      while (at + 2 <= rbsp.size() && rbsp[at] != 0x80) {
        size_t type = 0, size = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) type += 255, ++at;
        if (at >= rbsp.size()) break;
        type += rbsp[at++];
        while (at < rbsp.size() && rbsp[at] == 0xFF) size += 255, ++at;
        if (at >= rbsp.size()) break;
        size += rbsp[at++];
        if (size > rbsp.size() - at) break;
        // Registered user data of the United States (0xB5), provider 0x0031.
        const uint8_t* q = rbsp.data() + at;
        if (type == 4 && size >= 3 && q[0] == 0xB5 && q[1] == 0x00 && q[2] == 0x31) takeAtsc(q + 3, size - 3, out);
        at += size;
      }
    }
    i = j;
  }
}

}  // namespace

void ScanPictureCaptions(const uint8_t* data, size_t size, bool h264, std::vector<uint8_t>* triplets, int* afd) {
  if (!data || !triplets) return;
  if (h264) scanH264(data, size, triplets);
  else scanMpeg2(data, size, triplets, afd);
}

namespace {

// Whether a coded picture is a B picture: MPEG-1/2 picture_coding_type 3,
// or an H.264 first slice of type B (slice_type 1 or 6).
bool isBPicture(const uint8_t* d, size_t n, bool h264) {
  for (size_t i = 0; i + 5 < n; ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    if (!h264) {
      if (d[i + 3] == 0) return ((d[i + 5] >> 3) & 7) == 3;
      continue;
    }
    const int type = d[i + 3] & 0x1F;
    if (type != 1 && type != 5) continue;
    // first_mb_in_slice and slice_type, two Exp-Golomb codes.
    size_t bit = (i + 4) * 8;
    const size_t end = n * 8;
    auto ue = [&](uint32_t* v) {
      int zeros = 0;
      while (bit < end && !((d[bit / 8] >> (7 - bit % 8)) & 1) && zeros < 31) ++zeros, ++bit;
      if (bit >= end) return false;
      ++bit;
      uint32_t x = 1;
      for (int k = 0; k < zeros; ++k, ++bit) {
        if (bit >= end) return false;
        x = (x << 1) | ((d[bit / 8] >> (7 - bit % 8)) & 1);
      }
      *v = x - 1;
      return true;
    };
    uint32_t mb = 0, slice = 0;
    return ue(&mb) && ue(&slice) && slice % 5 == 1;
  }
  return false;
}

}  // namespace

struct VideoDecoder::Impl {
  CodecSession codec;
  bool h264 = false;
  // Captions in the order the samples came (newest first; a B picture's
  // right behind the newest), each picture taking the oldest; instead of
  // by the serial the decoder hands back.
  bool decodeOrder = false;
  std::deque<std::vector<uint8_t>> order;
  // Captions of the samples handed in, by the serial the decoder hands
  // back with each picture.
  int64_t serial = 0;
  std::map<int64_t, std::pair<std::vector<uint8_t>, int>> pending;
  std::vector<uint8_t> captions;
  std::map<int64_t, int64_t> indexes;  // serial -> the sample's index
  int afd = -1;
  AVFrame*& frame = codec.frame;
  SwsContext* sws = nullptr;
  int swsW = 0, swsH = 0, swsFmt = -1, swsOut = 0;
  int outWidth = 0;  // 0: the picture's own
  VideoTimecode tc;

  AVFrame* out = nullptr;  // the caller's picture, as the scaler takes it
  int threads = 0;
  UyvyPacker packer;

  ~Impl() {
    sws_freeContext(sws);
    av_frame_free(&out);
  }

  // Packs the decoded picture into the caller's UYVY rows: 8-bit 4:2:0
  // and 4:2:2 at their own width by the codec layer's converter (the
  // scaler's bytes; its UYVY writer filters 4:2:0 chroma in plain C, most
  // of a read in order), others on the scaler's slice threads (as
  // ffmpeg's scale filter runs it).
  bool pack(uint8_t* dst, int pitch) {
    const int w = frame->width, h = frame->height, ow = outWidth > 0 ? outWidth : w;
    if (ow == w && packer.Pack(frame, dst, pitch)) return true;
    if (!sws || swsW != w || swsH != h || swsFmt != frame->format || swsOut != ow) {
      sws_freeContext(sws);
      sws = sws_alloc_context();
      // Bicubic chroma, as ffmpeg's own conversion: pictures equal its decode.
      if (sws && (av_opt_set_int(sws, "srcw", w, 0) < 0 || av_opt_set_int(sws, "srch", h, 0) < 0 ||
                  av_opt_set_int(sws, "src_format", frame->format, 0) < 0 || av_opt_set_int(sws, "dstw", ow, 0) < 0 ||
                  av_opt_set_int(sws, "dsth", h, 0) < 0 ||
                  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_UYVY422, 0) < 0 ||
                  av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0) < 0 ||
                  av_opt_set_int(sws, "threads", threads, 0) < 0 || sws_init_context(sws, nullptr, nullptr) < 0)) {
        sws_freeContext(sws);
        sws = nullptr;
      }
      swsOut = ow;
      swsW = w;
      swsH = h;
      swsFmt = frame->format;
    }
    if (!sws) return false;
    if (!out) out = av_frame_alloc();
    if (!out) return false;
    // The caller's rows, lent to the scaler as a frame of its own.
    out->buf[0] = av_buffer_create(dst, size_t(pitch) * size_t(h), [](void*, uint8_t*) {}, nullptr, 0);
    if (!out->buf[0]) return false;
    out->data[0] = dst;
    out->linesize[0] = pitch;
    out->width = ow;
    out->height = h;
    out->format = AV_PIX_FMT_UYVY422;
    const bool ok = sws_scale_frame(sws, out, frame) >= 0;
    av_frame_unref(out);
    return ok;
  }

  void takeTimecode() {
    const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_GOP_TIMECODE);
    if (!sd || sd->size < sizeof(int64_t)) return;
    int64_t gop = 0;
    memcpy(&gop, sd->data, sizeof gop);
    // The 25-bit time_code field of the group-of-pictures header.
    const uint32_t v = uint32_t(gop);
    tc.drop = (v >> 24) & 1;
    tc.hours = (v >> 19) & 0x1F;
    tc.minutes = (v >> 13) & 0x3F;
    tc.seconds = (v >> 6) & 0x3F;
    tc.frames = v & 0x3F;
    tc.valid = true;
  }
};

VideoDecoder::VideoDecoder() = default;
VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::Close() { m.reset(); }

Status VideoDecoder::Init(const SplitterTrack& track, int threads) {
  Close();
  if (!track.IsVideo()) return UMC_ERR_FAILED;
  auto impl = std::make_unique<Impl>();
  impl->h264 = track.type == VIDEO_H264;
  impl->threads = threads > 0 ? threads : av_cpu_count();
  const Status s = impl->codec.open(track, threads);
  if (s == UMC_OK) m = std::move(impl);
  return s;
}

void VideoDecoder::Reset() {
  if (!m) return;
  m->codec.flush();
  m->pending.clear();
  m->indexes.clear();
  m->order.clear();
}

void VideoDecoder::SetCaptionsInDecodeOrder(bool on) {
  if (m) m->decodeOrder = on;
}

Status VideoDecoder::GetFrame(const MediaData* in, uint8_t* uyvy, int pitch, double* time, int64_t* index) {
  if (!m) return UMC_ERR_NOT_INITIALIZED;
  if (!uyvy) return UMC_ERR_NULL_PTR;
  if (in && !in->buffer.empty()) {
    // The sample's captions wait for its picture (pictures come out in
    // presentation order, samples go in in decoding order).
    std::vector<uint8_t> cc;
    int afd = -1;
    ScanPictureCaptions(in->buffer.data(), in->buffer.size(), m->h264, &cc, &afd);
    ++m->serial;
    m->codec.ctx->reordered_opaque = m->serial;
    if (m->decodeOrder && !cc.empty()) {
      const auto at = !m->order.empty() && isBPicture(in->buffer.data(), in->buffer.size(), m->h264)
                          ? m->order.begin() + 1
                          : m->order.begin();
      m->order.insert(at, std::move(cc));
      cc.clear();
      while (m->order.size() > 64) m->order.pop_back();
    }
    if (!cc.empty() || afd >= 0) m->pending[m->serial] = {std::move(cc), afd};
    if (in->index >= 0) m->indexes[m->serial] = in->index;
    // Bounded: a decoder that never answers some sample leaves no pile.
    while (m->pending.size() > 64) m->pending.erase(m->pending.begin());
    while (m->indexes.size() > 64) m->indexes.erase(m->indexes.begin());
  }
  // Times in microseconds, to come back with the picture.
  Status s = m->codec.send(in, in && in->start >= 0 ? int64_t(in->start * 1e6 + 0.5) : AV_NOPTS_VALUE);
  if (s == UMC_OK) s = m->codec.receive();
  if (s != UMC_OK) return s;
  m->takeTimecode();
  m->captions.clear();
  if (m->decodeOrder && !m->order.empty()) {
    m->captions = std::move(m->order.back());
    m->order.pop_back();
  }
  const auto it = m->pending.find(m->frame->reordered_opaque);
  if (it != m->pending.end()) {
    if (!it->second.first.empty()) m->captions = std::move(it->second.first);
    if (it->second.second >= 0) m->afd = it->second.second;
    m->pending.erase(it);
  }
  if (index) {
    const auto at = m->indexes.find(m->frame->reordered_opaque);
    *index = at != m->indexes.end() ? at->second : -1;
  }
  m->indexes.erase(m->frame->reordered_opaque);
  const int64_t t = m->frame->best_effort_timestamp;
  if (time) *time = t != AV_NOPTS_VALUE ? double(t) / 1e6 : -1;
  const bool ok = pitch >= (m->outWidth > 0 ? m->outWidth : m->frame->width) * 2 && m->pack(uyvy, pitch);
  av_frame_unref(m->frame);
  return ok ? UMC_OK : UMC_ERR_FAILED;
}

void VideoDecoder::SetOutputWidth(int width) {
  if (m) m->outWidth = width;
}

VideoTimecode VideoDecoder::LastTimecode() const { return m ? m->tc : VideoTimecode{}; }
const std::vector<uint8_t>& VideoDecoder::LastCaptions() const {
  static const std::vector<uint8_t> none;
  return m ? m->captions : none;
}
int VideoDecoder::LastActiveFormat() const { return m ? m->afd : -1; }
int VideoDecoder::Width() const { return m ? m->codec.ctx->width : 0; }
int VideoDecoder::Height() const { return m ? m->codec.ctx->height : 0; }

}  // namespace UMC
