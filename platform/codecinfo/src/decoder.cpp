// Stream decoder for readers: one FFmpeg decoder per stream, frame threads
// for long-GOP codecs, output in the packed layouts.
//
// Pictures out of the decoder are held as references until a call hands
// them out. With look-ahead (sequential reads) a call hands out the picture
// held before and packs it on a helper thread, with the caller's thread
// joining in once its own frame is decoded: the layout pass of one picture
// runs beside the decoding of the next, instead of after it.
//
// Without look-ahead, MPEG-1/2 decode on slice threads and can hand each
// finished band of rows to draw_horiz_band, in display order: while a
// reference picture is decoded, the rows of the reference before it (the
// picture that comes out next), or in a stream without reordering the
// picture's own rows. There 8-bit 4:2:2 bands are packed into the caller's
// buffer on the slice threads, so the caller's thread does not repack the
// picture afterwards. The hook is set only for frames whose one picture
// header says I or P and whole frame: with it set, FFmpeg reconstructs a
// B-picture's rows in a one-row scratch band, which slice threads would
// share. A picture whose bands did not all arrive for it (B-pictures, the
// first after a reset, the drain, a damaged slice) is packed whole as before.
//
// libavutil wakes the slice threads and waits for them with locks and
// atomics of its own, out of a thread checker's sight, so the bands hand
// the caller's memory over through bandRows too: the caller's arming store
// releases, each band acquires before it reads the arming or writes, and
// releases its rows, which the caller acquires when the send returns. On
// x86 these are the instructions the relaxed forms give.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "codecinfo.h"
#include "ffcore.h"
#include "kvlog.h"
#include "kvpool.h"

using namespace codecinfo;

namespace {

// Packs one picture on a helper thread while the
// caller's thread does other work, then with the caller's thread too: 8-bit
// 4:2:2 to UYVY in bands of rows, any other layout as one task. A job may
// also carry the caller's own work beside it (reading the next frame), run
// once by the helper after the picture or by the caller's thread in
// finish() if the helper has not taken it by then. The helper starts on
// first use and is joined with the decoder.
class OverlapPacker {
public:
  OverlapPacker() = default;
  OverlapPacker(const OverlapPacker&) = delete;
  OverlapPacker& operator=(const OverlapPacker&) = delete;
  ~OverlapPacker()
  {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // frame (null: none) -> out (pitch bytes a row), through conv for layouts
  // not banded, and beside(context) when given; frame and out stay
  // untouched by the caller until finish() returns.
  void start(const AVFrame* frame, uint32_t colorSpace, PictureConverter* conv, uint8_t* out, uint32_t pitch,
             KVDEC_BESIDE beside, void* context)
  {
    Job j;
    j.frame = frame;
    j.colorSpace = colorSpace;
    j.conv = conv;
    j.out = out;
    j.pitch = pitch;
    j.banded = frame && colorSpace == KVCODEC_CS_2VUY && frame->format == AV_PIX_FMT_YUV422P;
    j.tasks = !frame ? 0 : j.banded ? (frame->height + kBandRows - 1) / kBandRows : 1;
    {
      std::lock_guard<std::mutex> lk(m_);
      job_ = j;
      next_ = done_ = 0;
      failed_ = false;
      beside_ = beside;
      besideContext_ = context;
      besideRunning_ = false;
      ++gen_;
      if (!thread_.joinable() && !noThread_) {
        try {
          thread_ = std::thread([this] { loop(); });
        } catch (...) {
          noThread_ = true; // the caller's thread does it all in finish()
        }
      }
    }
    wake_.notify_one();
  }

  // Does what nobody has taken and waits for the rest; false when the
  // layout could not be made.
  bool finish()
  {
    work();
    runBeside();
    std::unique_lock<std::mutex> lk(m_);
    finished_.wait(lk, [&] { return done_ == job_.tasks && !besideRunning_; });
    job_ = Job{};
    next_ = done_ = 0;
    return !failed_;
  }

private:
  static constexpr int kBandRows = 32;
  struct Job {
    const AVFrame* frame = nullptr;
    uint32_t colorSpace = 0;
    PictureConverter* conv = nullptr;
    uint8_t* out = nullptr;
    uint32_t pitch = 0;
    bool banded = false;
    int tasks = 0;
  };

  static bool run(const Job& j, int t)
  {
    if (!j.banded) return j.conv->ToPacked(j.frame, j.colorSpace, j.out);
    const int r0 = t * kBandRows, r1 = std::min(j.frame->height, r0 + kBandRows);
    return PackUyvyRows(j.frame, r0, r1, j.out, j.pitch);
  }

  // Claims and runs tasks until none is left.
  void work()
  {
    std::unique_lock<std::mutex> lk(m_);
    while (next_ < job_.tasks) {
      const int t = next_++;
      const Job j = job_;
      lk.unlock();
      const bool ok = run(j, t);
      lk.lock();
      if (!ok) failed_ = true;
      if (++done_ == job_.tasks && !besideRunning_) finished_.notify_one();
    }
  }

  // Runs the work beside, unless another thread took it.
  void runBeside()
  {
    std::unique_lock<std::mutex> lk(m_);
    const KVDEC_BESIDE fn = beside_;
    void* const context = besideContext_;
    if (!fn) return;
    beside_ = nullptr;
    besideRunning_ = true;
    lk.unlock();
    fn(context);
    lk.lock();
    besideRunning_ = false;
    if (done_ == job_.tasks) finished_.notify_one();
  }

  void loop()
  {
    pthread_setname_np(pthread_self(), "kvdecpack");
    std::unique_lock<std::mutex> lk(m_);
    uint64_t seen = 0;
    for (;;) {
      wake_.wait(lk, [&] { return stop_ || gen_ != seen; });
      if (stop_) return;
      seen = gen_;
      lk.unlock();
      // The helper packs alone (the caller's thread joins once its send is
      // done): pool workers beside it measured slower at equal decoder
      // threads, their wake-ups and the slice threads' lost turns costing
      // more than the memory-bound pass gains from them.
      work();
      runBeside();
      lk.lock();
    }
  }

  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  Job job_;
  int next_ = 0;
  int done_ = 0;
  bool failed_ = false;
  KVDEC_BESIDE beside_ = nullptr;
  void* besideContext_ = nullptr;
  bool besideRunning_ = false;
  uint64_t gen_ = 0;
  bool stop_ = false;
  bool noThread_ = false;
  std::thread thread_;
};

} // namespace

struct KVDECODER {
  KVDEC_PARAMS params{};
  AVCodecContext* ctx{};
  AVPacket* pkt{};
  AVFrame* frame{}; // a spare for the next picture out (null while in use)
  AVBufferRef* copy{}; // the padded copy of the last frame sent, reused
  PictureConverter conv;
  bool needKey{}; // after a reset: skip frames until a key frame
  bool draining{};
  bool lookAhead{};
  std::deque<AVFrame*> held; // pictures out of the decoder, oldest first
  KVDEC_BESIDE beside{};     // the caller's work beside the next decode
  void* besideContext{};
  OverlapPacker packer;
  // Bands packed during one send (draw_horiz_band); bandOut is set by the
  // caller's thread before the send and only read by the slice threads.
  uint8_t* bandOut{};
  uint32_t bandCapacity{};
  std::atomic<const uint8_t*> bandPicture{nullptr}; // the picture the bands came from
  std::atomic<bool> bandMixed{false};               // bands of more than one picture
  std::atomic<int> bandRows{0};                      // distinct rows packed
  std::unique_ptr<std::atomic<uint8_t>[]> rowDone;
  int rowDoneSize = 0;
  bool inPlace{};      // the caller's frames are padded (kvdecInPlace)
  bool consumesSend{}; // the decoder is done with a packet when its send returns
  std::atomic<int> wrapped{0}; // packets around the caller's memory still referenced
};

namespace {

void freeDecoder(KVDECODER* d)
{
  avcodec_free_context(&d->ctx);
  av_packet_free(&d->pkt);
  av_frame_free(&d->frame);
  av_buffer_unref(&d->copy);
}

// A frame for the next picture out: the spare one when it is free.
AVFrame* takeFrame(KVDECODER* d)
{
  AVFrame* f = d->frame;
  d->frame = nullptr;
  return f ? f : av_frame_alloc();
}

// A picture handed out or dropped: its frame becomes the spare.
void giveBack(KVDECODER* d, AVFrame*& f)
{
  if (!f) return;
  av_frame_unref(f);
  if (d->frame) {
    av_frame_free(&f);
  } else {
    d->frame = f;
    f = nullptr;
  }
}

// Bands of the next send go to out (null: none).
void armBands(KVDECODER* d, void* out, uint32_t cap)
{
  d->bandOut = static_cast<uint8_t*>(out);
  d->bandCapacity = out ? cap : 0;
  d->bandPicture.store(nullptr, std::memory_order_relaxed);
  d->bandMixed.store(false, std::memory_order_relaxed);
  if (out && d->rowDone)
    for (int i = 0; i < d->rowDoneSize; ++i) d->rowDone[(size_t)i].store(0, std::memory_order_relaxed);
  d->bandRows.store(0, std::memory_order_release); // last: publishes the arming and the memory
}

// The slice threads' work is the caller's again once its send returned.
void bandsBack(KVDECODER* d)
{
  if (d->bandOut) (void)d->bandRows.load(std::memory_order_acquire);
}

// Packs one band on a slice thread; the rows it made new.
int packBand(KVDECODER* d, const AVFrame* src, int y, int h)
{
  if (!d->bandOut || !src || src->format != AV_PIX_FMT_YUV422P || y < 0 || h <= 0 || y + h > src->height ||
      src->height > d->rowDoneSize)
    return 0;
  const uint32_t pitch = PitchOf(d->params.colorSpace, src->width);
  if ((uint64_t)pitch * (uint64_t)src->height > d->bandCapacity) return 0;
  const uint8_t* expected = nullptr;
  if (!d->bandPicture.compare_exchange_strong(expected, src->data[0], std::memory_order_relaxed) &&
      expected != src->data[0]) {
    d->bandMixed.store(true, std::memory_order_relaxed);
    return 0;
  }
  if (!PackUyvyRows(src, y, y + h, d->bandOut, pitch)) return 0;
  int fresh = 0;
  for (int r = y; r < y + h; ++r) fresh += d->rowDone[(size_t)r].exchange(1, std::memory_order_relaxed) == 0;
  return fresh;
}

void drawBand(AVCodecContext* c, const AVFrame* src, int* /*offset*/, int y, int /*type*/, int h)
{
  KVDECODER* d = static_cast<KVDECODER*>(c->opaque);
  if (!d) return;
  (void)d->bandRows.load(std::memory_order_acquire);
  d->bandRows.fetch_add(packBand(d, src, y, h), std::memory_order_release);
}

// Whether an MPEG-1/2 frame holds exactly one picture, coded I or P, as a
// whole frame (not a field); looked for in the headers before its first
// slice.
bool referenceFrame(const uint8_t* p, uint32_t n)
{
  int type = 0;
  bool mpeg2 = false, frame = false;
  for (uint32_t i = 0; i + 6 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const uint8_t code = p[i + 3];
    if (code >= 0x01 && code <= 0xAF) break; // the first slice
    if (code == 0x00) {
      if (type) return false; // a second picture (a field pair) before any slice
      type = (p[i + 5] >> 3) & 7;
    } else if (code == 0xB5 && type && (p[i + 4] >> 4) == 8) {
      if (i + 7 > n) return false;
      mpeg2 = true;
      frame = (p[i + 6] & 3) == 3;
    }
    i += 3;
  }
  return (type == 1 || type == 2) && (!mpeg2 || frame);
}

// Whether the bands of the last armed send made `frame` whole in out.
bool bandsMadeIt(const KVDECODER* d, const AVFrame* frame, const void* out)
{
  return d->bandOut && d->bandOut == out && !d->bandMixed.load(std::memory_order_relaxed) &&
         d->bandPicture.load(std::memory_order_relaxed) == frame->data[0] &&
         d->bandRows.load(std::memory_order_relaxed) == frame->height;
}

void dropHeld(KVDECODER* d)
{
  for (AVFrame*& f : d->held) giveBack(d, f);
  d->held.clear();
}

// Moves the pictures the decoder has ready to the back of `held`.
int32_t fetch(KVDECODER* d)
{
  for (;;) {
    AVFrame* f = takeFrame(d);
    if (!f) return KVCODEC_ERR_NOMEM;
    const int r = avcodec_receive_frame(d->ctx, f);
    if (r < 0) {
      giveBack(d, f);
      return r == AVERROR(EAGAIN) || r == AVERROR_EOF ? KVCODEC_OK : KVCODEC_ERR_DECODE;
    }
    try {
      d->held.push_back(f);
    } catch (...) {
      giveBack(d, f);
      return KVCODEC_ERR_NOMEM;
    }
  }
}

// Whether picture f can go into out; its bytes and tag when it can.
int32_t check(const KVDECODER* d, const AVFrame* f, const void* out, uint32_t cap, uint32_t* outBytes,
              int64_t* outTag)
{
  if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT)) return KVCODEC_ERR_DECODE;
  const int32_t ew = d->params.width, eh = d->params.height < 0 ? -d->params.height : d->params.height;
  if ((ew && f->width != ew) || (eh && f->height != eh)) return KVCODEC_ERR_SIZE;
  const uint64_t bytes = (uint64_t)PitchOf(d->params.colorSpace, f->width) * (uint64_t)f->height;
  if (!out || bytes > cap) return KVCODEC_ERR_SPACE;
  if (outBytes) *outBytes = (uint32_t)bytes;
  if (outTag) *outTag = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  return KVCODEC_OK;
}

struct FrameBack {
  KVDECODER* d;
  AVFrame* f;
  ~FrameBack() { giveBack(d, f); }
};

// Hands the oldest held picture out into out, packed on this thread (or
// already packed by the bands of this call's send).
int32_t giveNow(KVDECODER* d, void* out, uint32_t cap, uint32_t* outBytes, int64_t* outTag)
{
  if (d->held.empty()) return KVCODEC_PENDING;
  FrameBack f{d, d->held.front()};
  d->held.pop_front();
  const int32_t r = check(d, f.f, out, cap, outBytes, outTag);
  if (r != KVCODEC_OK) {
    if (outBytes) *outBytes = 0;
    return r;
  }
  if (!bandsMadeIt(d, f.f, out) && !d->conv.ToPacked(f.f, d->params.colorSpace, static_cast<uint8_t*>(out))) {
    if (outBytes) *outBytes = 0;
    return KVCODEC_ERR_UNSUPPORTED;
  }
  return KVCODEC_OK;
}

static_assert(KVDEC_INPUT_PADDING >= AV_INPUT_BUFFER_PADDING_SIZE, "decoders read this far past a frame");

// Sends one frame, keeping what comes out; false with *result on an error.
bool sendFrame(KVDECODER* d, const void* data, uint32_t size, int32_t key, int64_t tag, int32_t* result)
{
  const bool inPlace = d->inPlace && d->consumesSend;
  auto fill = [&] {
    if (inPlace) {
      // Around the caller's padded frame; the decoder lets go of it before
      // the send returns (checked below).
      AVBufferRef* b = av_buffer_create(
          static_cast<uint8_t*>(const_cast<void*>(data)), size + KVDEC_INPUT_PADDING,
          [](void* opaque, uint8_t*) { --static_cast<KVDECODER*>(opaque)->wrapped; }, d, AV_BUFFER_FLAG_READONLY);
      if (!b) return false;
      ++d->wrapped;
      d->pkt->buf = b;
      d->pkt->data = b->data;
      d->pkt->size = (int)size;
    } else {
      // Its own padded copy (decoders read a little past the end), in the
      // buffer of the frame before unless the decoder still holds that.
      const size_t need = (size_t)size + AV_INPUT_BUFFER_PADDING_SIZE;
      if (!d->copy || !av_buffer_is_writable(d->copy) || d->copy->size < need) {
        av_buffer_unref(&d->copy);
        d->copy = av_buffer_alloc(need + need / 4);
        if (!d->copy) return false;
      }
      d->pkt->buf = av_buffer_ref(d->copy);
      if (!d->pkt->buf) return false;
      d->pkt->data = d->pkt->buf->data;
      d->pkt->size = (int)size;
      memcpy(d->pkt->data, data, size);
      memset(d->pkt->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    }
    d->pkt->pts = tag;
    d->pkt->dts = AV_NOPTS_VALUE;
    if (key > 0) d->pkt->flags |= AV_PKT_FLAG_KEY;
    return true;
  };
  if (!fill()) {
    *result = KVCODEC_ERR_NOMEM;
    return false;
  }
  int r = avcodec_send_packet(d->ctx, d->pkt);
  bandsBack(d);
  av_packet_unref(d->pkt);
  if (r == AVERROR(EAGAIN)) {
    // The decoder is full: take its pictures out first, then send again;
    // the bands of that send must not touch a picture taken out.
    armBands(d, nullptr, 0);
    d->ctx->draw_horiz_band = nullptr;
    const int32_t f = fetch(d);
    if (f != KVCODEC_OK) {
      *result = f;
      return false;
    }
    if (!fill()) {
      *result = KVCODEC_ERR_NOMEM;
      return false;
    }
    r = avcodec_send_packet(d->ctx, d->pkt);
    av_packet_unref(d->pkt);
  }
  if (inPlace && d->wrapped) {
    // Kept past its send after all: later frames are copied. This one
    // must not be read once the caller reuses it, so the decoder forgets
    // the frames it holds (a reset, with its pictures lost).
    ErrFmtOut(0x80000000u, 0, 0,
              "WARNING(CodecInfo): decoder kept a frame past its call; frames are copied from now\n");
    d->consumesSend = false;
    avcodec_flush_buffers(d->ctx);
    dropHeld(d);
    d->needKey = true;
    *result = KVCODEC_ERR_DECODE;
    return false;
  }
  if (r < 0) {
    *result = KVCODEC_ERR_DECODE;
    return false;
  }
  *result = fetch(d);
  bandsBack(d);
  return *result == KVCODEC_OK;
}

} // namespace

extern "C" {

KVDECODER* kvdecOpen(const KVDEC_PARAMS* params, int32_t* result)
{
  int32_t dummy;
  int32_t& res = result ? *result : dummy;
  res = KVCODEC_ERR_ARG;
  if (!params) return nullptr;
  QuietFfmpeg();
  res = KVCODEC_ERR_UNSUPPORTED;
  if (!KnownColorSpace(params->colorSpace)) return nullptr;
  const AVCodecID id = CodecIdOf(params->code);
  const AVCodec* c = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!c) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(CodecInfo): No decoder for code 0x%08X\n", params->code);
    return nullptr;
  }
  KVDECODER* d = new (std::nothrow) KVDECODER;
  if (!d) {
    res = KVCODEC_ERR_NOMEM;
    return nullptr;
  }
  d->params = *params;
  d->params.extraData = nullptr;
  d->ctx = avcodec_alloc_context3(c);
  d->pkt = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->ctx || !d->pkt || !d->frame) {
    freeDecoder(d);
    delete d;
    res = KVCODEC_ERR_NOMEM;
    return nullptr;
  }
  unsigned threads = params->threads ? params->threads : unsigned(kvCpuCount());
  if (threads == 0) threads = 1;
  if (threads > 64) threads = 64;
  d->ctx->thread_count = (int)threads;
  d->ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  d->ctx->width = params->width;
  d->ctx->height = params->height < 0 ? -params->height : params->height;
  if (IsIntraH264(params->code)) d->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (params->extraData && params->extraSize && params->extraSize < (16u << 20)) {
    d->ctx->extradata = static_cast<uint8_t*>(av_mallocz(params->extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (d->ctx->extradata) {
      memcpy(d->ctx->extradata, params->extraData, params->extraSize);
      d->ctx->extradata_size = (int)params->extraSize;
    }
  }
  const bool banded = (id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO) &&
                      params->colorSpace == KVCODEC_CS_2VUY && d->ctx->height > 0 && d->ctx->height <= 16384;
  if (banded) {
    d->rowDoneSize = d->ctx->height;
    d->rowDone.reset(new (std::nothrow) std::atomic<uint8_t>[(size_t)d->rowDoneSize]);
    if (d->rowDone) {
      d->ctx->opaque = d;
      d->ctx->slice_flags = 0; // display order, whole frames
    } else {
      d->rowDoneSize = 0;
    }
  }
  if (avcodec_open2(d->ctx, c, nullptr) < 0) {
    freeDecoder(d);
    delete d;
    return nullptr;
  }
  d->conv.DecoderThreads((d->ctx->active_thread_type & FF_THREAD_FRAME) != 0);
  // MPEG-1/2 decode a frame (on slice threads) within its send and keep no
  // reference to it; frame threads keep packets for their workers.
  d->consumesSend = (id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG1VIDEO) &&
                    !(d->ctx->active_thread_type & FF_THREAD_FRAME);
  res = KVCODEC_OK;
  return d;
}

void kvdecClose(KVDECODER* d)
{
  if (!d) return;
  dropHeld(d);
  freeDecoder(d);
  delete d;
}

uint32_t kvdecPitch(uint32_t colorSpace, int32_t width) { return PitchOf(colorSpace, width); }

int32_t kvdecNarrowsFullRange(uint32_t code, int32_t bitDepth, int32_t chromaFormat)
{
  return NarrowsRange(FullRangeFormat(code, bitDepth, chromaFormat)) ? 1 : 0;
}

uint32_t kvdecPictureBytes(const KVDECODER* d)
{
  if (!d) return 0;
  const int32_t w = d->ctx->width ? d->ctx->width : d->params.width;
  int32_t h = d->ctx->height ? d->ctx->height : d->params.height;
  if (h < 0) h = -h;
  return PitchOf(d->params.colorSpace, w) * (uint32_t)h;
}

int32_t kvdecDecode(KVDECODER* d, const void* data, uint32_t size, int32_t key, int64_t tag, void* out,
                    uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag)
{
  if (outBytes) *outBytes = 0;
  if (!d) return KVCODEC_ERR_ARG;
  const KVDEC_BESIDE beside = d->beside;
  void* const besideContext = d->besideContext;
  d->beside = nullptr;
  d->besideContext = nullptr;
  if (!data || !size || size > 0x7FFFFFFFu - AV_INPUT_BUFFER_PADDING_SIZE) return KVCODEC_ERR_ARG;
  if (d->needKey) {
    if (key == 0) return KVCODEC_PENDING;
    d->needKey = false;
  }
  if (d->draining) { // a frame after the drain starts a new stream
    avcodec_flush_buffers(d->ctx);
    dropHeld(d);
    d->draining = false;
  }
  // A picture held from before goes out now, packed beside this frame's
  // decode; this frame's picture is held in turn.
  if (!d->held.empty()) {
    armBands(d, nullptr, 0);
    d->ctx->draw_horiz_band = nullptr;
    FrameBack f{d, d->held.front()};
    d->held.pop_front();
    uint32_t bytes = 0;
    int64_t t = -1;
    int32_t r = check(d, f.f, out, outCapacity, &bytes, &t);
    const bool pack = r == KVCODEC_OK;
    if (pack || beside)
      d->packer.start(pack ? f.f : nullptr, d->params.colorSpace, &d->conv, static_cast<uint8_t*>(out),
                      PitchOf(d->params.colorSpace, f.f->width), beside, besideContext);
    int32_t sent = KVCODEC_OK;
    // A frame that does not decode gives no picture: the reader finds the
    // gap by the tags that follow.
    sendFrame(d, data, size, key, tag, &sent);
    if ((pack || beside) && !d->packer.finish() && pack) r = KVCODEC_ERR_UNSUPPORTED;
    if (r != KVCODEC_OK) return r;
    if (outBytes) *outBytes = bytes;
    if (outTag) *outTag = t;
    return KVCODEC_OK;
  }
  // Once the stream's layout is known, only 8-bit 4:2:2 takes the bands.
  const bool bands = !d->lookAhead && d->rowDone &&
                     (d->ctx->pix_fmt == AV_PIX_FMT_NONE || d->ctx->pix_fmt == AV_PIX_FMT_YUV422P) &&
                     referenceFrame(static_cast<const uint8_t*>(data), size);
  d->ctx->draw_horiz_band = bands ? drawBand : nullptr;
  armBands(d, bands ? out : nullptr, outCapacity);
  if (beside) d->packer.start(nullptr, 0, nullptr, nullptr, 0, beside, besideContext);
  int32_t sent = KVCODEC_OK;
  const bool ok = sendFrame(d, data, size, key, tag, &sent);
  if (beside) d->packer.finish();
  // Pictures that came out before an error are still handed out.
  if (!ok && (d->held.empty() || d->lookAhead)) return sent;
  if (d->lookAhead) return KVCODEC_PENDING; // packed beside the next frame's decode
  return giveNow(d, out, outCapacity, outBytes, outTag);
}

int32_t kvdecDrain(KVDECODER* d, void* out, uint32_t outCapacity, uint32_t* outBytes, int64_t* outTag)
{
  if (outBytes) *outBytes = 0;
  if (!d) return KVCODEC_ERR_ARG;
  armBands(d, nullptr, 0);
  d->ctx->draw_horiz_band = nullptr;
  if (d->held.empty()) {
    if (!d->draining) {
      avcodec_send_packet(d->ctx, nullptr);
      d->draining = true;
    }
    const int32_t r = fetch(d);
    if (r != KVCODEC_OK && d->held.empty()) return r == KVCODEC_ERR_NOMEM ? r : KVCODEC_ERR_DECODE;
  }
  return giveNow(d, out, outCapacity, outBytes, outTag);
}

int32_t kvdecReset(KVDECODER* d)
{
  if (!d) return KVCODEC_ERR_ARG;
  avcodec_flush_buffers(d->ctx);
  dropHeld(d);
  d->beside = nullptr;
  d->besideContext = nullptr;
  d->draining = false;
  d->needKey = true;
  return KVCODEC_OK;
}

int32_t kvdecBeside(KVDECODER* d, KVDEC_BESIDE work, void* context)
{
  if (!d) return KVCODEC_ERR_ARG;
  d->beside = work;
  d->besideContext = work ? context : nullptr;
  return KVCODEC_OK;
}

int32_t kvdecInPlace(KVDECODER* d, int32_t on)
{
  if (!d) return KVCODEC_ERR_ARG;
  d->inPlace = on != 0;
  return KVCODEC_OK;
}

int32_t kvdecLookAhead(KVDECODER* d, int32_t on)
{
  if (!d) return KVCODEC_ERR_ARG;
  d->lookAhead = on != 0;
  return KVCODEC_OK;
}

} // extern "C"
