// Item 1000007 of CDevio::SetMode: a scaled 32-bit thumbnail of the newest
// preview picture, answered in the block's data area (optionally as one zlib
// stream), with a short-lived cache so several viewers polling the same size
// do not convert the same picture again.
//
// Width and height arrive in the block from outside: they are bounded before
// any size is computed, every write into the block is checked against its
// size word first, and the preview frame is released exactly once on every
// path (one owner object).
#include "deviomode.h"

#include <stdlib.h>
#include <string.h>

#include <exception>
#include <memory>

#include "framemem.h"
#include "kvscale.h"
#include "pixconv.h"
#include "vclock.h"

#define THUMB_TAG "DevIOBase"

namespace {

constexpr uint32_t kRgbaRequest = 0x1000000u;   // answer RGBA byte order (else BGRA)
constexpr uint32_t kPackedRequest = 0x200000u;  // answer the compressed copy
constexpr uint32_t kCachedBits = kRgbaRequest | kPackedRequest;
constexpr int32_t kMaxThumbDim = 8192;          // wanted width and height
constexpr int32_t kMaxPictureDim = 8192;        // the board's picture
constexpr int32_t kCacheMs = 100;
constexpr uint32_t kPosPrepared = 0x8u;         // superimpose already drawn into the frame

constexpr uint32_t kFccRgb = 0, kFccBitfields = 3;
constexpr uint32_t kFccStereoFamily = 0x33640000u; // '3d..' in the top two bytes
constexpr uint32_t kFccBgr48 = 0x42473438u, kFccRgb48 = 0x52473438u, kFccRgba64 = 0x52473634u;

void logError(const char* text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" THUMB_TAG "): %s\n", text); }
void logWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(" THUMB_TAG "): %s\n", text); }

struct KvFreeDeleter {
  void operator()(uint8_t* p) const { KVFree(p); }
};
using Block = std::unique_ptr<uint8_t, KvFreeDeleter>;

Block allocBlock(uint64_t bytes)
{
  if (bytes == 0 || bytes > UINT32_MAX) return Block();
  return Block(static_cast<uint8_t*>(KVAlloc(static_cast<size_t>(bytes))));
}

// The preview frame taken for one request; released once, whatever happens.
class PreviewFrame {
public:
  ~PreviewFrame()
  {
    if (m_frame && DFrameMem(DFM_FREE, 0, 0, &m_frame) != 0) logError("DFrameFree-FAIL(PreviewFrame)");
  }
  DFRAME** out() { return &m_frame; }
  DFRAME* get() const { return m_frame; }

private:
  DFRAME* m_frame = nullptr;
};

class BoardLock {
public:
  explicit BoardLock(CDevio* b) : m_b(b) { kvOSEnterCriticalSection(&m_b->m_lock); }
  ~BoardLock() { kvOSLeaveCriticalSection(&m_b->m_lock); }
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

private:
  CDevio* m_b;
};

uint32_t readWord(const void* p)
{
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

void swapRedBlue(uint8_t* px, size_t pixels)
{
  for (size_t i = 0; i < pixels; ++i, px += 4) {
    uint8_t t = px[0];
    px[0] = px[2];
    px[2] = t;
  }
}

// Bytes of the board picture the frame must hold: pitch x rows, checked
// against the frame's buffer and the minimum row of its layout.
bool frameHolds(const DFRAME* f, uint64_t pitch, uint64_t minPitch, uint64_t rows)
{
  return f->data && pitch >= minPitch && pitch * rows <= f->capacity;
}

// Uncompressed RGB (32 bits, or 24 to 31 bits with an alpha byte added),
// answered as BGRA.
bool rgbToBgra(const CDevio* b, const DFRAME* f, uint32_t W, uint32_t H, uint32_t pitch, uint8_t* out)
{
  const uint32_t bits = b->m_vid.bmi.bitCount;
  const uint32_t bpp = bits >= 32 ? 4 : (bits >= 24 ? 3 : 0);
  if (!bpp) return false;
  if (!pitch) pitch = W * bpp;
  if (!frameHolds(f, pitch, uint64_t(W) * bpp, H)) return false;
  // Preview frames of positive height hold the bottom row first.
  const bool bottomUp = b->m_frameFormat.header.height > 0;
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* s = f->data + size_t(bottomUp ? H - 1 - y : y) * pitch;
    uint8_t* d = out + size_t(y) * W * 4;
    if (bpp == 4) {
      memcpy(d, s, size_t(W) * 4);
    } else {
      for (uint32_t x = 0; x < W; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    }
  }
  // Colour masks red 0xFF, green 0xFF00, blue 0xFF0000: the bytes are R G B A.
  const uint8_t* masks = reinterpret_cast<const uint8_t*>(b->m_vid.palette);
  if (readWord(masks) == 0xFFu && readWord(masks + 4) == 0xFF00u && readWord(masks + 8) == 0xFF0000u &&
      readWord(masks + 12) == 0xFF000000u)
    swapRedBlue(out, size_t(W) * H);
  return true;
}

// 16 bits per component (little-endian words), B G R, R G B or R G B A; the
// high byte of each component is kept.
bool rgb16ToBgra(uint32_t fourcc, const DFRAME* f, uint32_t W, uint32_t H, uint32_t pitch, uint8_t* out)
{
  const uint32_t comps = fourcc == kFccRgba64 ? 4 : 3;
  const bool bgr = fourcc == kFccBgr48;
  if (!pitch) pitch = W * comps * 2;
  if (!frameHolds(f, pitch, uint64_t(W) * comps * 2, H)) return false;
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* s = f->data + size_t(y) * pitch;
    uint8_t* d = out + size_t(y) * W * 4;
    for (uint32_t x = 0; x < W; ++x, s += comps * 2, d += 4) {
      const uint8_t c0 = s[1], c1 = s[3], c2 = s[5];
      d[0] = bgr ? c0 : c2;
      d[1] = c1;
      d[2] = bgr ? c2 : c0;
      d[3] = comps == 4 ? s[7] : 255;
    }
  }
  return true;
}

// 8-bit 4:2:2 ('yuv2', U Y V Y bytes) and v210 through the pixel converter,
// top row first (BT.709 above 576 rows, else BT.601).
// The matrix the display converts with: the colour space chosen (item
// 64016: 2 BT.601, 8 or 0x80 BT.709, both legal range), else by size.
bool bt709For(uint32_t colorSpace, uint32_t H)
{
  if (colorSpace == 2) return false;
  if (colorSpace == 8 || colorSpace == 0x80) return true;
  return H > 576;
}

bool yuvToBgra(uint32_t fourcc, const DFRAME* f, uint32_t W, uint32_t H, uint32_t pitch, uint32_t colorSpace,
               uint8_t* out)
{
  PCFRAMEDESC src{fourcc, int32_t(W), int32_t(H), pitch, 0, bt709For(colorSpace, H) ? PC_FLAG_BT709 : 0u};
  PCFRAMEDESC dst{PC_FMT_BGRA, int32_t(W), -int32_t(H), 0, 0, src.flags};
  const uint32_t need = pcFrameBytes(&src);
  if (!f->data || need == 0 || need > f->capacity) return false;
  uint32_t rc;
  if (fourcc == PC_FMT_V210) {
    // The converter reaches RGB from 8-bit 4:2:2 only: v210 goes through it.
    PCFRAMEDESC mid{PC_FMT_2VUY, int32_t(W), int32_t(H), 0, 0, src.flags};
    Block yuv = allocBlock(pcFrameBytes(&mid));
    if (!yuv) {
      logError("thumbnail: out of memory");
      return false;
    }
    rc = pcConvertFrame(&src, f->data, &mid, yuv.get());
    if (rc == PC_OK) rc = pcConvertFrame(&mid, yuv.get(), &dst, out);
  } else {
    rc = pcConvertFrame(&src, f->data, &dst, out);
  }
  if (rc != PC_OK) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(" THUMB_TAG "): thumbnail conversion failed: %s\n", pcResultText(rc));
    return false;
  }
  return true;
}

// The frame's picture as a thumbnail of w x h BGRA pixels; null when the
// picture's layout is not one the thumbnail knows or the frame is short.
Block makeThumbnail(CDevio* b, const DFRAME* f, uint32_t w, uint32_t h)
{
  const int64_t iW = b->m_vid.bmi.width;
  const int64_t iH = b->m_vid.bmi.height < 0 ? -int64_t(b->m_vid.bmi.height) : int64_t(b->m_vid.bmi.height);
  if (iW < 1 || iH < 1 || iW > kMaxPictureDim || iH > kMaxPictureDim) {
    logWarning("thumbnail: the board's picture size is out of range");
    return Block();
  }
  const uint32_t W = uint32_t(iW), H = uint32_t(iH);
  // A planar 4:2:0 record (I420, YV12) names its luma plane's line; its
  // preview pictures are the board's packed ones, read by their own line.
  const uint32_t planar = b->m_vid.bmi.compression;
  const uint32_t pitch = planar == 0x30323449u || planar == 0x32315659u ? 0u : b->m_vid.bytesPerLine;
  Block full = allocBlock(uint64_t(W) * H * 4);
  if (!full) {
    logError("Unable to allocate temp RGB frame for deviobase ");
    return Block();
  }
  const uint32_t fourcc = b->m_frameFormat.header.compression;
  bool converted = false;
  // Stereo pairs ('3d..' layouts) reach the preview queue composed into one
  // top-down 32-bit picture.
  if ((b->m_vid.bmi.compression & 0xFFFF0000u) == kFccStereoFamily && fourcc == kFccRgb) {
    if (!frameHolds(f, uint64_t(W) * 4, uint64_t(W) * 4, H) || f->length < uint64_t(W) * 4 * H) {
      logWarning("thumbnail: the preview frame does not hold the board's picture");
      return Block();
    }
    memcpy(full.get(), f->data, size_t(W) * 4 * H);
    converted = true;
  } else switch (fourcc) {
  case kFccRgb:
  case kFccBitfields: converted = rgbToBgra(b, f, W, H, pitch, full.get()); break;
  case PC_FMT_2VUY:
  case PC_FMT_V210: converted = yuvToBgra(fourcc, f, W, H, pitch, b->m_scopeViewA, full.get()); break;
  case kFccBgr48:
  case kFccRgb48:
  case kFccRgba64: converted = rgb16ToBgra(fourcc, f, W, H, pitch, full.get()); break;
  default: return Block(); // no thumbnail of this layout
  }
  if (!converted) {
    logWarning("thumbnail: the preview frame does not hold the board's picture");
    return Block();
  }
  // 720-wide anamorphic pictures need no widening first: scaling straight to
  // the wanted size gives the same geometry.
  Block thumb = allocBlock(uint64_t(w) * h * 4);
  if (!thumb) {
    logError("thumbnail: out of memory");
    return Block();
  }
  if (kvscale_rgb(full.get(), int32_t(W), int32_t(H), int32_t(W * 4), thumb.get(), int32_t(w), int32_t(h),
                  int32_t(w * 4), 2) != KVSCALE_OK)
    return Block();
  return thumb;
}

// Step 3: the cached picture when it is fresh and of the same request.
bool answerFromCache(CDevio* b, MEDIACMD* cmd, uint32_t w, uint32_t h)
{
  BoardLock lock(b);
  if (!b->m_thumb || b->m_thumbWidth != w || b->m_thumbHeight != h) return false;
  if ((b->m_thumbFlags & kRgbaRequest) != (cmd->flags & kRgbaRequest)) return false;
  const int32_t age = vsyncMsDiff(vsyncGetCurMs(), b->m_thumbMs);
  if (age < 0 || age > kCacheMs) return false;
  const bool packed = (cmd->flags & kPackedRequest) != 0;
  const void* bytes = packed ? b->m_thumbPacked : b->m_thumb;
  const uint32_t count = packed ? b->m_thumbPackedBytes : b->m_thumbBytes;
  if (!bytes || !mcmdAnswerBinary(cmd, bytes, count)) return false;
  cmd->value = 1;
  return true;
}

int32_t freshThumbnail(CDevio* b, MEDIACMD* cmd, uint32_t w, uint32_t h)
{
  PreviewFrame frame;
  try {
    if (b->PreviewQueueRemove(frame.out()) != 0 || !frame.get()) {
      cmd->value = -1;
      return -1;
    }
    DFRAME* f = frame.get();
    f->positionFlags &= ~kPosPrepared;
    if (b->m_superimpose) b->DoSuperimpose(f);
    if (g_devio.superimposeVgaOnly) b->DoS2(f, false);

    const uint32_t bytes = w * h * 4; // bounded by the caller: at most 2^28
    memset(cmd->data, 0, bytes);      // the size word was checked against this
    cmd->speed = f->frameNumber;
    cmd->value = 0;
    Block thumb = makeThumbnail(b, f, w, h);
    if (thumb) {
      uint8_t* px = thumb.get();
      for (uint32_t i = 0; i < w * h; ++i) px[4 * i + 3] = 255;
      if (cmd->flags & kRgbaRequest) swapRedBlue(px, size_t(w) * h);

      Block packed;
      int32_t packedBytes = 0;
      bool answered = false;
      if (cmd->flags & kPackedRequest) {
        const uint32_t cap = kvOSCalcCompressedLen(bytes);
        packed = allocBlock(cap);
        packedBytes = packed ? kvOSCompress(px, bytes, packed.get(), cap) : KV_COMPRESS_ERR_NOMEM;
        if (packedBytes <= 0) {
          logError("thumbnail: compression failed");
          packed.reset();
        } else if (!mcmdAnswerBinary(cmd, packed.get(), uint32_t(packedBytes))) {
          logWarning("thumbnail: block too small for the compressed picture");
        } else {
          answered = true;
        }
      } else {
        answered = mcmdAnswerBinary(cmd, px, bytes);
      }
      if (answered) cmd->value = 1;

      // Cache what was made, replacing the older picture.
      BoardLock lock(b);
      KVFree(b->m_thumb);
      KVFree(b->m_thumbPacked);
      b->m_thumb = thumb.release();
      b->m_thumbBytes = bytes;
      b->m_thumbWidth = w;
      b->m_thumbHeight = h;
      b->m_thumbFlags = cmd->flags & kCachedBits;
      b->m_thumbPackedBytes = packed ? uint32_t(packedBytes) : 0;
      b->m_thumbPacked = packed.release();
      // Only a new picture restarts the cache period: after a failure the
      // old picture must not pass as fresh.
      b->m_thumbMs = vsyncGetCurMs();
    }
    cmd->videoMask = uint32_t(f->frameNumber);
    cmd->audioMask = f->tc1;
    cmd->dataMask = f->tc2;
    cmd->flags |= 0x80020u;
    return cmd->value;
  } catch (const std::exception& e) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR: Exception CDevio::SetMode\n%s(%d) ", "deviothumb", __LINE__);
    logError(e.what());
  } catch (...) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR: Exception CDevio::SetMode\n%s(%d) ", "deviothumb", __LINE__);
  }
  cmd->value = -1;
  return -1;
}

} // namespace

int32_t DevioThumbnailItem(CDevio* b, MEDIACMD* cmd)
{
  if (!b || !cmd) return -1;
  const int32_t iw = cmd->start, ih = cmd->end;
  if (iw < 1 || ih < 1 || iw > kMaxThumbDim || ih > kMaxThumbDim) {
    logWarning("thumbnail: wanted size out of range");
    cmd->value = -1;
    return -1;
  }
  const uint32_t w = uint32_t(iw), h = uint32_t(ih);
  if (answerFromCache(b, cmd, w, h)) return 1;
  // Refused before the preview picture is taken, so a block too small for
  // the answer costs the next viewer nothing.
  const uint64_t bytes = uint64_t(w) * h * 4;
  if (uint64_t(cmd->size) < bytes + MEDIACMD_HEADER_SIZE + MEDIACMD_TAG_SIZE) {
    logWarning("thumbnail: block too small for the wanted size");
    cmd->value = 0;
    return 0;
  }
  return freshThumbnail(b, cmd, w, h);
}
