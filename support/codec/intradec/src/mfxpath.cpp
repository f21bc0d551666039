#include "mfxpath.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kvutil.h"

namespace intradec {

namespace {

mediasdk::Api* gApi = nullptr;

mediasdk::Api* api() { return gApi ? gApi : mediasdk::systemApi(); }

uint32_t roundUp32(uint32_t v) { return (v + 31) & ~31u; }

mediasdk::Surface* freeSurface(MfxDecoder* m)
{
  for (mediasdk::Surface& s : m->surfaces)
    if (s.locked == 0) return &s;
  return nullptr;
}

} // namespace

void useMfxApi(mediasdk::Api* a) { gApi = a; }

std::unique_ptr<MfxDecoder> openMfxDecoder(const IdecStreamInfo& info)
{
  mediasdk::Api* a = api();
  mediasdk::Session session = nullptr;
  if (a->init(&session) != mediasdk::kOk) {
    if (session) a->close(session);
    return nullptr;
  }
  std::unique_ptr<MfxDecoder> m(new MfxDecoder());
  m->api = a;
  m->session = session;
  mediasdk::VideoParams& p = m->params;
  p.codec = mediasdk::kCodecAvc;
  p.profile = info.profileIdc;
  p.level = info.levelIdc;
  p.frame.fourcc = mediasdk::kNv12;
  p.frame.chromaFormat = info.chromaFormatIdc;
  p.frame.width = (uint16_t)(16 * (info.picWidthInMbsMinus1 + 1));
  p.frame.height = (uint16_t)((32 - 16 * (info.frameMbsOnlyFlag ? 1 : 0)) * (info.picHeightInMapUnitsMinus1 + 1));
  p.decodedOrder = (info.openFlags & IDEC_OPEN_DECODE_ORDER) != 0;
  p.systemMemory = true;
  m->bitstreamBuffer.assign(kMfxBitstreamBytes, 0);
  m->bitstream.data = m->bitstreamBuffer.data();
  m->bitstream.maxLength = kMfxBitstreamBytes;
  a->query(session, &p, &p);
  mediasdk::FrameRequest request;
  a->queryIOSurf(session, &p, &request);
  const uint16_t n = std::max<uint16_t>(1, request.suggestedCount);
  request.minCount = request.suggestedCount = n;
  request.type = mediasdk::kExternalFrame | mediasdk::kMemorySystem | mediasdk::kFromDecode;
  // Another surface format leaves no surfaces: every decode call fails.
  if (request.info.fourcc == mediasdk::kNv12) {
    const uint32_t w = roundUp32(request.info.width), h = roundUp32(request.info.height);
    m->buffers.resize(n);
    m->surfaces.resize(n);
    for (uint16_t i = 0; i < n; ++i) {
      m->buffers[i].assign((size_t)w * h * 3 / 2, 0);
      mediasdk::Surface& s = m->surfaces[i];
      s.info = p.frame;
      s.pitch = w;
      s.y = m->buffers[i].data();
      s.uv = s.y + (size_t)w * h;
    }
  }
  a->decodeInit(session, &p);
  m->width = info.width;
  m->height = info.height;
  m->chromaWidth = info.chromaFormatIdc == 0 ? 0 : info.chromaFormatIdc == 3 ? info.width : info.width / 2u;
  m->chromaHeight = info.chromaFormatIdc == 0 ? 0 : info.chromaFormatIdc == 1 ? info.height / 2u : info.height;
  return m;
}

void convertSurfaceYv12(const MfxDecoder& m, const mediasdk::Surface& s, uint8_t* frame)
{
  if (!frame || !s.y) return;
  const uint32_t h = s.info.height, pitch = s.pitch;
  // Never past the surface's own row.
  const uint32_t w = std::min(m.width, pitch), cw = std::min(m.chromaWidth, pitch / 2);
  const uint32_t rows = std::min(h, m.height);
  for (uint32_t r = 0; r < rows; ++r) memcpy(frame + (size_t)r * m.width, s.y + (size_t)r * pitch, w);
  uint8_t* v = frame + (size_t)m.width * m.height;
  uint8_t* u = v + (size_t)m.chromaWidth * m.chromaHeight;
  const uint32_t crows = std::min(h / 2, m.chromaHeight);
  for (uint32_t r = 0; r < crows; ++r) {
    const uint8_t* src = s.uv + (size_t)r * pitch;
    uint8_t* vr = v + (size_t)r * m.chromaWidth;
    uint8_t* ur = u + (size_t)r * m.chromaWidth;
    for (uint32_t x = 0; x < cw; ++x) {
      ur[x] = src[2 * x];
      vr[x] = src[2 * x + 1];
    }
  }
}

uint32_t decodeMfx(MfxDecoder* m, const uint8_t* data, uint32_t size, bool drain, uint8_t* frame)
{
  mediasdk::Bitstream& b = m->bitstream;
  uint32_t notTaken = 0;
  if (data && size) {
    if (b.offset) {
      memmove(b.data, b.data + b.offset, b.length);
      b.offset = 0;
    }
    // Data that does not fit is not taken: the caller offers it again once
    // the SDK has consumed what it holds; more than the whole buffer never fits.
    if (size > b.maxLength) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(intradec): %u bytes of data exceed the Media SDK bitstream buffer", size);
      return IDEC_STATUS_ERROR;
    }
    if (size <= b.maxLength - b.length) {
      memcpy(b.data + b.length, data, size);
      b.length += size;
    } else {
      notTaken = IDEC_STATUS_NOT_TAKEN;
    }
  }
  mediasdk::Surface* work = freeSurface(m);
  if (!work) return IDEC_STATUS_ERROR | notTaken;
  uint32_t unknown = 0, busy = 0;
  for (;;) {
    mediasdk::Surface* out = nullptr;
    mediasdk::SyncPoint sync = nullptr;
    const int32_t st = m->api->decodeFrameAsync(m->session, &b, work, &out, &sync);
    if (st == mediasdk::kOk) {
      if (!out) return IDEC_STATUS_ERROR | notTaken;
      m->api->syncOperation(m->session, sync, 0xFFFFFFFFu);
      convertSurfaceYv12(*m, *out, frame);
      return IDEC_STATUS_FRAME | notTaken;
    }
    if (st == mediasdk::kWrnDeviceBusy) {
      // The device answers again shortly; one that stays busy is a failure.
      if (++busy > 1000) return IDEC_STATUS_ERROR | notTaken;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (st == mediasdk::kErrMoreSurface) {
      work = freeSurface(m);
      if (!work) return IDEC_STATUS_ERROR | notTaken;
      continue;
    }
    // Data not taken is not used either: the caller keeps offering it.
    if (st == mediasdk::kErrMoreData) return notTaken ? notTaken : drain ? (uint32_t)IDEC_STATUS_END : (uint32_t)IDEC_STATUS_INPUT_USED;
    if (st == mediasdk::kErrIncompatibleParams) return notTaken ? notTaken : (uint32_t)IDEC_STATUS_INPUT_USED;
    if (++unknown > kMfxRetries) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(intradec): the Media SDK answered %d %u times", st, unknown);
      return IDEC_STATUS_ERROR | notTaken;
    }
  }
}

uint32_t resetMfxDecoder(MfxDecoder* m)
{
  m->api->decodeReset(m->session, &m->params);
  m->bitstream.offset = m->bitstream.length = 0;
  return IDEC_OK;
}

void closeMfxDecoder(std::unique_ptr<MfxDecoder> m)
{
  if (!m) return;
  m->api->close(m->session);
}

} // namespace intradec
