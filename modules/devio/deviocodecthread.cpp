// The translate thread "CAVCodec::Xlat": opens one record-side and one
// play-side codec instance per worker, then serves the ten lists; slow
// compressed conversions run on job threads "Devio::deviocodec", which
// deliver in arrival order by taking turns at the head of m_jobs.
#include <string.h>

#include <exception>
#include <mutex>
#include <vector>
#include <new>

#include "capturecommon.h"
#include "deviocodec.h"
#include "framemem.h"
#include "kvconfigkeys.h"
#include "kvutil.h"
#include "pixconv.h"
#include "vclock.h"

#define DEVIO_CODEC_SOURCE "deviocodecthread"

void DevioCodecWorkerAdd(int32_t n);

namespace {

void logException(const char* where, int line)
{
  ErrOut("ERROR: Exception %s\n%s(%d) ", where, DEVIO_CODEC_SOURCE, line);
}
void logError(const char* text) { ErrFmtOut(0xC0000000u, 0, 0, "ERROR(DevIOCodec): %s\n", text); }

// Takes the pointer by reference and nulls it whatever happens, so a second call on the same
// variable does nothing and answers true. A frame flagged DFRAME_F_FOREIGN is only forgotten here,
// because its memory belongs to someone else. False means the frame memory refused the free, which
// has been logged by then.
bool freeFrame(DFRAME*& f, const char* failText)
{
  if (!f) return true;
  bool ok = true;
  if (!(f->flags & DFRAME_F_FOREIGN)) {
    ok = DFrameMem(DFM_FREE, 0, 0, &f) == 0;
    if (!ok) logError(failText);
  }
  f = nullptr;
  return ok;
}

// Rounds up to the next multiple of 16384: 1 gives 16384, 16385 gives 32768 and 0 stays 0. The sum
// is done in 64 bits, and a result beyond 32 bits is held at 0xFFFFFFFF instead of wrapping to a
// small size.
uint32_t roundUp16k(uint64_t n)
{
  const uint64_t r = (n + 16383) / 16384 * 16384;
  return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)r;
}

// The header may carry a negative height, so size calculations go through this instead of reading
// bmi.height directly.
int32_t absHeight(const XJQVIDEO& v) { return v.bmi.height < 0 ? -v.bmi.height : v.bmi.height; }

bool inTable(uint32_t code, std::initializer_list<uint32_t> codes)
{
  for (uint32_t c : codes)
    if (c == code) return true;
  return false;
}

bool isDnx(uint32_t code)
{
  return inTable(code, {0x41563130, 0x41566430, 0x41566432, 0x41566433, 0x41566434, 0x41566435, 0x41566436, 0x41566437,
                        0x41566438, 0x41566439, 0x4156646E, 0x4E445641, 0x48445334, 0x48445352, 0x646E3169, 0x646E3170,
                        0x646E3770, 0x646E7241, 0x646E7268, 0x646E726C, 0x646E7271, 0x646E7273, 0x646E7834, 0x646E7868});
}

bool isMpegOrDv(uint32_t code) // MPEG-2, IMX, DV, HDV
{
  return inTable(code, {0x3031446D, 0x3033446D, 0x3034446D, 0x30357664, 0x3130374D, 0x3130676D, 0x3163676D, 0x3230676D,
                        0x3263676D, 0x3267706D, 0x35327664, 0x41566D70, 0x53454D4D, 0x64687664, 0x64737664, 0x6765706D,
                        0x6D706732, 0x6D78336E, 0x6D78346E, 0x6D783470, 0x6D78356E, 0x6D783570});
}

bool isPlanar420(uint32_t code) { return inTable(code, {0x30323449u, 0x32315659u, 0x56555949u}); } // I420 YV12 IYUV

bool isProResOrAvcIntra(uint32_t code)
{
  return inTable(code, {0x4156696E, 0x61693132, 0x61693133, 0x61693135, 0x61693136, 0x61693170, 0x61693171,
                        0x61693232, 0x61693233, 0x61693235, 0x61693236, 0x61693270, 0x61693271, 0x61693532,
                        0x61693533, 0x61693535, 0x61693536, 0x61693570, 0x61693571, 0x61764C54, 0x61766334,
                        0x6176696E,                                                                   // AVC-Intra
                        0x61703468, 0x61706368, 0x6170636E, 0x6170636F, 0x61706373, 0x61766361}); // ProRes
}

// Frame information: flags, repeat count, the information block and the
// four words after it (+28 to the data pointer), and the 64-bit word before
// the position flags with the position flags and the words after them.
void copyInfo(DFRAME* dst, const DFRAME* src)
{
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  // Copies from flags up to, but not including, the data pointer, so dst keeps its own buffer.
  // Both copies are bounded by offsetof: moving fields within DFRAME changes what is carried over.
  memcpy(d + offsetof(DFRAME, flags), s + offsetof(DFRAME, flags), offsetof(DFRAME, data) - offsetof(DFRAME, flags));
  memcpy(d + offsetof(DFRAME, positionFlags) - 8, s + offsetof(DFRAME, positionFlags) - 8,
         offsetof(DFRAME, reserved8464) + 16 - (offsetof(DFRAME, positionFlags) - 8));
  // The callers free the source once it is converted, so its auxiliary pointer must not live on in
  // dst.
  dst->aux = nullptr;
  dst->auxSize = 0;
  // The converted frame is ours, whoever owns the source.
  dst->flags &= ~DFRAME_F_FOREIGN;
}

// Pass-through: the data goes over unchanged. The frame memory ties each
// buffer to its record, so the bytes are copied rather than the buffers
// exchanged.
bool passThrough(DFRAME* src, DFRAME* dst)
{
  // A source that does not fit is refused whole, never cut short; the callers count the false
  // answer as a failed conversion.
  if (!src->data || !dst->data || src->length > dst->capacity) return false;
  memcpy(dst->data, src->data, src->length);
  dst->length = src->length;
  // copyInfo has usually brought the source's flags over already. With the skip flag left set, the
  // delivery code would keep this frame out of the play or record queue.
  dst->flags &= ~AVCODEC_F_SKIP;
  return true;
}

// The two directions undo each other: bytes 1 2 3 4 become 4 1 2 3 with toArgb and 2 3 4 1 without
// it. All four bytes are read before the first is written, so dst and src may be the same buffer.
void swapRgbaArgb(uint8_t* dst, const uint8_t* src, size_t pixels, bool toArgb)
{
  for (size_t i = 0; i < pixels; ++i, dst += 4, src += 4) {
    const uint8_t a = src[0], b = src[1], c = src[2], e = src[3];
    if (toArgb) { // R G B A -> A R G B
      dst[0] = e;
      dst[1] = a;
      dst[2] = b;
      dst[3] = c;
    } else { // A R G B -> R G B A
      dst[0] = b;
      dst[1] = c;
      dst[2] = e;
      dst[3] = a;
    }
  }
}

// 2vuy to planar 4:2:0 (I420 or, with swapUV, YV12): chroma of two lines
// averaged.
void uyvyTo420(uint8_t* dst, const uint8_t* src, int w, int h, bool swapUV)
{
  // Odd sizes round up, so the last column and line still get chroma. A 5x3 picture has cw = 3 and
  // ch = 2, and its packed lines are 12 bytes long.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* y = dst;
  uint8_t* u = y + (size_t)w * h;
  uint8_t* v = u + (size_t)cw * ch;
  if (swapUV) std::swap(u, v);
  const size_t pitch = (size_t)cw * 4;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src + r * pitch;
    // Two pixels share four bytes, with luma at the odd offsets and the two chroma samples at
    // offsets 0 and 2.
    for (int x = 0; x < w; ++x) y[(size_t)r * w + x] = s[x * 2 + 1];
  }
  for (int r = 0; r < ch; ++r) {
    const uint8_t* a = src + (size_t)(2 * r) * pitch;
    // With an odd height the last line has no partner and is averaged with itself, which keeps the
    // read inside the source.
    const uint8_t* b = 2 * r + 1 < h ? a + pitch : a;
    for (int x = 0; x < cw; ++x) {
      // The added 1 rounds halves upwards: 10 and 11 give 11.
      u[(size_t)r * cw + x] = (uint8_t)((a[x * 4] + b[x * 4] + 1) / 2);
      v[(size_t)r * cw + x] = (uint8_t)((a[x * 4 + 2] + b[x * 4 + 2] + 1) / 2);
    }
  }
}

// State of one run of the translate thread.
struct Pass {
  // The quality the codecs were last given; the loop compares m_vid.quality with it to notice a
  // change.
  uint32_t quality{};
  // Clock of the last pass that found a free worker, or of the last busy report.
  uint32_t busySince{};
  // Failed allocations since the last one that worked; nonzero arms the memory report in the loop.
  uint32_t allocFailures{};
  uint32_t lastAllocOk{};
  uint32_t lastMemReport{};
  // Byte length of a planar 4:2:0 record frame, worked out at the first one and reused.
  uint32_t len420{};
  uint32_t playHeld{};   // play frames the decoder took without a picture yet
  uint32_t lastPlayIn{}; // clock at the last compressed play frame served
  uint32_t recHeld{};    // record pictures the encoder took without a frame yet
  uint32_t lastRecIn{};  // clock at the last record picture served
  uint32_t lastRecFlags{}; // its flags word (the drained frames take it)
};

// Milliseconds without a compressed play frame after which the stream is
// taken to have ended (clip end, pause, a seek's last frame) and the
// pictures a long-GOP decoder holds back are drained: two frame periods,
// at least 40 ms.
uint32_t drainDelayMs(const XJQVIDEO& v)
{
  // A rate of 25 with scale 1 gives 80 ms, and 30000 with 1001 gives 66 ms. At 60 with 1 the two
  // periods last only 33 ms, so the minimum of 40 stands. Very slow rates stop at 1000 ms, and a
  // rate or scale that is not positive also leaves 40.
  uint32_t ms = 40;
  if (v.rate > 0 && v.scale > 0) {
    const uint64_t two = 2000ull * (uint64_t)v.scale / (uint64_t)v.rate;
    if (two > ms) ms = two > 1000 ? 1000 : (uint32_t)two;
  }
  return ms;
}

} // namespace

// Names the uncompressed layout that OpenCodecs sets on an instance for a coded format. Depth
// matters only to the first group, where 10 picks one layout and any other depth the second. 0 is
// the answer for a code in none of the tables, and also for one code of the ProRes and AVC-Intra
// group.
uint32_t DevioCodecPictureLayout(uint32_t code, uint32_t depth)
{
  if (isDnx(code)) return depth == 10 ? 0x76323130u : 0x32767579u;
  if (isProResOrAvcIntra(code)) return code == 0x61703468u ? 0u : 0x76323130u;
  if (isMpegOrDv(code)) return 0x32767579u;
  return 0;
}

// --- Opening -----------------------------------------------------------------

uint32_t CAVCodec::OpenCodecs()
{
  // Held until the opening is complete. The mutex is not recursive, so the caller must not hold it
  // on entry.
  std::lock_guard<std::mutex> lock(m_instanceLock);
  CDevio* b = m_board;
  uint32_t boards = b->GetBoardCount();
  if (boards < 1) boards = 1;
  uint32_t maxChannels = 1;
  // An unreadable setting counts as 1. A stored 0 does get through, and it is the only way
  // channels can become 0 below, since boards is at least 1 by then.
  if (kvCFGValueDword(KV_CFG_SHARED, KVCFG_XJQ_CONFIG, "MaxIntChannels", &maxChannels, 0) != 0) maxChannels = 1;
  const uint32_t channels = boards < maxChannels ? boards : maxChannels;
  if (channels == 0) {
    m_running = 0;
    m_threadCount = 1;
    return 0;
  }
  const uint32_t comp = m_vid.bmi.compression;
  // Planar 4:2:0 needs no coder: the translator converts those pictures itself.
  if (isPlanar420(comp)) {
    // No instance exists in this mode. A thread count of 1 also switches off the loop's check for
    // busy workers, which applies only above 1.
    m_running = 1;
    m_threadCount = 1;
    m_playSequential = m_recSequential = false;
    return m_threadCount;
  }
  // The worker count is capped at 32, shared out among the channels unless this is the transcoder
  // process, and then raised to at least 2. A count of 16 with 4 channels gives 4 each; a count of
  // 4 with 4 channels gives 1, which becomes 2.
  uint32_t n = GetThreadCount(comp, channels);
  if (n > 32) n = 32;
  if (!IsTranscoderProcess()) n /= channels;
  m_threadCount = n < 2 ? 2 : n > 32 ? 32 : n;
  const uint32_t logical = kvOSGetNumCpu(1) ? kvOSGetNumCpu(1) : 1;
  // Boards start at different processors: board index 3 with 4 workers on 8 logical processors
  // starts at 12 % 8 = 4. The cursor and both bases begin at the same value, and pick() gets the
  // worker index by subtracting the base from the cursor.
  const uint32_t first = (b->GetBoardIndex() * m_threadCount) % logical;
  m_cursor = m_playBase = m_recBase = first;
  ErrOut("AvCodec Using processors %d to %d - board #%d of %d. Total Cpu's %d physical/%d hyperthread", (int)first,
         (int)(first + m_threadCount), (int)m_channel, (int)channels, (int)kvOSGetNumCpu(0), (int)logical);

  m_running = 1;
  const int32_t height = absHeight(m_vid);
  const int32_t width = m_vid.bmi.width;
  // Zero means the coded pictures are as wide as the board's, and ShowPicture then passes frames
  // on untouched. It is cleared first so that a value from an earlier opening cannot apply to the
  // new format.
  m_dvHdCoded = 0;
  m_dvHdWide = (uint32_t)width;
  const uint32_t depth = b->GetBitDepth();
  const uint32_t physical8 = kvOSGetNumCpu(0) > 8 ? 8 : kvOSGetNumCpu(0);
  auto common = [&](KVCODEC_HANDLE h, int32_t hgt, int32_t wid) {
    codecSetItem(h, KVCODEC_ITEM_HEIGHT, hgt);
    codecSetItem(h, KVCODEC_ITEM_WIDTH, wid);
    codecSetItem(h, KVCODEC_ITEM_RATE, (intptr_t)m_vid.rate);
    codecSetItem(h, KVCODEC_ITEM_SCALE, (intptr_t)m_vid.scale);
  };
  const bool wantR = b->IsPlayFlagsSet() != 0;
  const bool wantP = b->IsRecordFlagsSet() != 0;
  const uint32_t count = m_threadCount;
  for (uint32_t w = 0; w < count; ++w) {
    DevioCodecWorkerAdd(1);
    ++m_instances;
    KVCODEC_HANDLE& R = m_recCodec[w];
    KVCODEC_HANDLE& P = m_playCodec[w];
    // A thread a stop let go left its instances here (it closes nothing):
    // set aside rather than overwritten, which lost them.
    if (R || P) {
      for (KVCODEC_HANDLE h : {R, P})
        if (h) m_retired.push_back(h);
      R = P = nullptr;
      DevioCodecWorkerAdd(-1);
    }
    if (inTable(comp, {0x5F47324A, 0x5647324A, 0x6D6A7032})) { // JPEG 2000
      if (wantR) R = kvcodecOpen(1, comp, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(0, comp, 0, 0x7FFFFFFF);
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        common(h, height, width);
        codecSetItem(h, KVCODEC_ITEM_QUALITY, m_vid.quality);
        // Only these three depths have a setting of their own. For others the record side falls
        // back to 24 bits, while the play side is set to 24 only when the board really is at that
        // depth and otherwise keeps the codec's own settings.
        if (depth == 8 || depth == 10 || depth == 32) {
          codecSetItem(h, KVCODEC_ITEM_BITS, depth);
          codecSetColorSpace(h, depth == 8 ? 0x32767579u : depth == 10 ? 0x76323130u : 0u);
        } else if (h == R || depth == 24) {
          codecSetItem(h, KVCODEC_ITEM_BITS, 24);
          codecSetColorSpace(h, 24);
        }
      }
    } else if (isDnx(comp)) {
      if (wantR) R = kvcodecOpen(1, comp, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(0, comp, 0, 0x7FFFFFFF);
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        common(h, height, width);
        codecSetItem(h, KVCODEC_ITEM_FIELD_ORDER, (m_vid.pictureFlags & 0x100) ? 0 : 2);
        codecSetColorSpace(h, DevioCodecPictureLayout(comp, depth));
      }
      if (R) codecSetItem(R, KVCODEC_ITEM_THREADS, physical8);
    } else if (isMpegOrDv(comp)) {
      if (wantR && !R) R = kvcodecOpen(1, comp, 0x1000, 111);
      if (wantP && !P) P = kvcodecOpen(0, comp, 0, 111);
      // Starts as the board's raster and may be replaced by the coder's. Only the instances are
      // told the changed size; m_vid keeps the board's, and the buffer sizes are still worked out
      // from that.
      int32_t hgt = height, wid = width;
      if (comp == 0x64687664) { // DV-HD
        if (!m_option) {
          // The coder's own raster, the one the boards resample their pictures to.
          wid = (int32_t)CaptureDvHdWidth((uint32_t)height, m_vid.rate, m_vid.scale);
          hgt = wid == 960 ? 720 : 1080;
          if (wid < width) {
            // The line count is stored before the coded width because ShowPicture, which also runs
            // on job threads, reads the width first. Once it sees a nonzero width, the line count
            // is already there.
            m_dvHdLines = (uint32_t)hgt;
            m_dvHdCoded = (uint32_t)wid;
          }
        }
      } else if (inTable(comp, {0x3031446D, 0x3033446D, 0x3034446D, 0x3130676D, 0x3163676D, 0x3230676D, 0x3263676D,
                                0x41566D70, 0x53454D4D, 0x6D78336E, 0x6D78346E, 0x6D783470, 0x6D78356E, 0x6D783570})) {
        // These formats are coded with more lines than the picture has: 480 or 486 lines open as
        // 512 and 576 as 608. Other heights go through unchanged.
        if (height == 480 || height == 486) hgt = 512;
        else if (height == 576) hgt = 608;
      }
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        codecSetColorSpace(h, DevioCodecPictureLayout(comp, depth));
        codecSetItem(h, KVCODEC_ITEM_THREADS, (h == R && comp == 0x64687664) ? 1 : physical8);
        common(h, hgt, wid);
      }
    } else if (isProResOrAvcIntra(comp)) {
      if (wantR) R = kvcodecOpen(1, comp, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(0, comp, 0, 0x7FFFFFFF);
      if (R) {
        uint32_t len = sizeof(XJQVIDEO);
        codecSetPrivateData(R, &m_vid, &len);
      }
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        common(h, height, width);
        codecSetColorSpace(h, DevioCodecPictureLayout(comp, depth));
        // m_threadCount is at least 2 by now, so half of it is never zero.
        codecSetItem(h, KVCODEC_ITEM_THREADS, m_threadCount / 2);
      }
    } else if (comp == 0x44484643) { // CineForm
      if (wantR) R = kvcodecOpen(1, comp, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(0, comp, 0, 0x7FFFFFFF);
      if (R) {
        codecSetItem(R, KVCODEC_ITEM_HEIGHT, height);
        codecSetItem(R, KVCODEC_ITEM_WIDTH, width);
        codecSetItem(R, KVCODEC_ITEM_RATE, (intptr_t)m_vid.rate);
        codecSetItem(R, KVCODEC_ITEM_THREADS, m_threadCount);
        codecSetItem(R, KVCODEC_ITEM_QUALITY, m_vid.quality);
      }
      if (P) {
        common(P, height, width);
        codecSetItem(P, KVCODEC_ITEM_THREADS, m_threadCount);
      }
      // The starting layout stands for depth 10 and for any depth not tested below. At depth 12
      // the two sides get different layouts, and the choice depends on the picture width as well.
      uint32_t csR = 0x76323130u, csP = 0x76323130u;
      if (depth == 8) csR = csP = 0x32767579u;
      else if (depth == 12) {
        if (width == 2880) {
          csR = 0x32314841u;
          csP = 0x32314241u;
        } else {
          csR = width == 2048 ? 0x32314857u : 0x30314857u;
          csP = 0x67627267u;
        }
      } else if (depth == 30) csR = csP = 0x4C313052u;
      else if (depth == 32) csR = csP = 0;
      // A layout the codec cannot take would be read as another one: say so.
      if ((R && codecSetColorSpace(R, csR) != KVCODEC_OK) || (P && codecSetColorSpace(P, csP) != KVCODEC_OK))
        ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOCodec): %s\n", "CineForm cannot take the board's picture layout");
    } else if (inTable(comp, {0x52474742, 0x42474752, 0x47524247, 0x47425247, 0x33644247, 0x33644742, 0x33645247,
                              0x33644752, 0x72676762, 0x62676772, 0x67627267, 0x67726267})) { // Bayer raw
      // Maps the board's transfer type to the layout of its raw pictures. An unlisted type leaves
      // sensor at 0; then no record instance is opened and the play instance gets no layout.
      const uint32_t t = b->GetTransferType();
      uint32_t sensor = 0;
      if (t == 1 || t == 2) sensor = 0x32314841;
      else if (t == 16 || t == 32) sensor = 0x41494F49;
      else if (t == 256) sensor = 0x32314857;
      else if (t == 1024 || t == 0x10000100 || t == 0x10000400 || t == 0x30000100) sensor = 0x30314857;
      // The two sides mirror each other: the record instance is opened for the board's layout and
      // given the file's code as its colour space, the play instance the other way round. The
      // first argument is therefore swapped compared with the compressed formats above.
      if (wantR && sensor) R = kvcodecOpen(0, sensor, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(1, comp, 0, 0x7FFFFFFF);
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        common(h, height, width);
        codecSetItem(h, KVCODEC_ITEM_BITS, m_vid.bmi.bitCount);
      }
      if (R) codecSetColorSpace(R, comp);
      if (P && sensor) codecSetColorSpace(P, sensor);
      if (b->GetCompression() != 0x10000000u) {
        if (t == 32 || t == 0x10000100 || t == 0x10000400) m_multiOutCount = 1;
        else if (t == 0x30000100) m_multiOutCount = 3;
        else m_multiOutCount = 0;
        // Only widths 1280 and 1920 have a known step. For another width the step is 0 and the
        // next line drops the count too, as extra outputs cannot be located without a step.
        if (m_multiOutCount) m_multiOutStep = width == 1280 ? 1244160u : width == 1920 ? 2764800u : 0u;
        if (!m_multiOutStep) m_multiOutCount = 0;
      }
    } else if (inTable(comp, {0x4C313052, 0x4C314652, 0x4C343052, 0x4C344652, 0x5230314C, 0x5230344C, 0x52313067,
                              0x5231306B, 0x5246314C, 0x5246344C})) { // log/lin RGB
      if (wantR) R = kvcodecOpen(1, comp, 0x1000, 111);
      if (wantP) P = kvcodecOpen(0, comp, 0, 111);
      for (KVCODEC_HANDLE h : {R, P})
        if (h) common(h, height, width);
      m_setSoftwareLUTS();
    } else if (comp == 0x32314241 || comp == 0x36314241) {
      // Both codes accepted by this branch open the same pair of instances, and the record side's
      // code and layout are the play side's in reverse.
      if (wantR) R = kvcodecOpen(0, 0x32314841, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(1, 0x32314241, 0, 0x7FFFFFFF);
      if (R) codecSetColorSpace(R, 0x32314241);
      if (P) codecSetColorSpace(P, 0x32314841);
      for (KVCODEC_HANDLE h : {R, P})
        if (h) common(h, height, width);
    } else {
      // Formats without a branch of their own are opened by the board's FourCC, not by the code in
      // m_vid.
      const uint32_t code = b->GetFourCC();
      if (wantR) R = kvcodecOpen(1, code, 0x1000, 0x7FFFFFFF);
      if (wantP) P = kvcodecOpen(0, code, 0, 0x7FFFFFFF);
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        common(h, height, width);
        struct {
          uint32_t depth, cs, bits;
        } const kDepth[] = {{8, 0x32767579, 8},   {10, 0x76323130, 10}, {12, 0x52473438, 48}, {48, 0x52473438, 48},
                            {24, 24, 24},         {32, 0, 32},          {64, 0x52473634, 64}};
        // A depth without a row in the table leaves the instance's layout and bit count as the
        // codec opened them.
        for (const auto& d : kDepth)
          if (d.depth == depth) {
            codecSetColorSpace(h, d.cs);
            codecSetItem(h, KVCODEC_ITEM_BITS, d.bits);
          }
      }
    }
    // Metadata to both instances.
    if (R || P) {
      // The record's information record when one was handed over before
      // the instances opened (a record command comes first), else the
      // board's own.
      if (!m_metaGiven) {
        XJQINFO info{};
        b->GetBoardInfo(&info);
        DevioInfoSet(&m_info, &info);
        DevioInfoDelete(&info);
      }
      for (KVCODEC_HANDLE h : {R, P}) {
        if (!h) continue;
        codecSetMetaData(h, &m_info);
        codecSetItem(h, KVCODEC_ITEM_GUID, reinterpret_cast<intptr_t>(m_guid));
      }
    } else {
      // Also reached when neither side was wanted, since both handles are null then too.
      ErrOut("AvCodec::m_swVideoTranslateThread() Could Not Estantiate Compress Or Decompress Exiting");
      DevioCodecWorkerAdd(-1); // this index holds nothing to close
      // Without a first worker there is nothing to run, so the thread's loop is never entered. A
      // later failure keeps the workers already opened and lowers the count: failing at w = 3
      // leaves 2, at w = 1 leaves 1.
      if (w == 0) {
        m_running = 0;
        m_threadCount = 1;
      } else {
        m_threadCount = w - 1 < 1 ? 1 : w - 1;
      }
      break;
    }
  }
  // CodecCoreFrame keeps the extra outputs in an array of four.
  if (m_multiOutCount > 4) m_multiOutCount = 4;
  // Long-GOP codecs must see every frame in order: one instance per side.
  intptr_t seq = 0;
  // Only the first instance is asked, and it is also the one pick() returns for a sequential side.
  // Frames of such a side are converted on the translate thread, never by jobs.
  m_playSequential = m_playCodec[0] && codecGetItem(m_playCodec[0], KVCODEC_ITEM_SEQUENTIAL, &seq) == 0 && seq;
  seq = 0;
  m_recSequential = m_recCodec[0] && codecGetItem(m_recCodec[0], KVCODEC_ITEM_SEQUENTIAL, &seq) == 0 && seq;
  return m_threadCount;
}

// --- Jobs --------------------------------------------------------------------

int32_t CAVCodec::SendCodecCoreFrame(DFRAME* source, DFRAME* destination, KVCODEC_HANDLE codec, int32_t direction,
                                     d_List* target)
{
  // Answers 0 once a job thread owns both frames; the caller must not touch them after that. On -1
  // nothing has been taken, the frames are still the caller's, and sendOrConvert then converts
  // them itself.
  CodecJob* job = nullptr;
  try {
    job = new CodecJob{};
  } catch (...) {
    logException("SendCodecCoreFrame", __LINE__);
    return -1;
  }
  *job = CodecJob{{}, this, source, destination, codec, direction, target};
  // Queued before its thread exists, so the order in m_jobs is the order of arrival however the
  // threads are scheduled.
  if (!d_ListAddTail(m_jobs, job)) {
    delete job;
    return -1;
  }
  // Taken before the thread starts, because the job may finish and call Release before
  // kvOSCreateThread has even returned here.
  AddRef(); // the job's
  uint32_t id = 0;
  KVHANDLE t = kvOSCreateThread(nullptr, 0, CodecCoreFrame, job, 0, &id, "Devio::deviocodec");
  if (!t) {
    // No thread will ever serve this job. Left in the list it would reach the head and hold up all
    // jobs behind it until they time out.
    if (!d_ListRemove(m_jobs, job)) logError("Unable to remove the pkvccf failed thread start");
    delete job;
    Release();
    return -1;
  }
  kvOSSetThreadPriority(t, (int)m_priority);
  // Closing the handle does not end the thread; it only means nobody waits on it. Its end is
  // noticed through m_jobs becoming empty.
  kvOSCloseThread(t, "Devio::deviocodec"); // runs detached
  return 0;
}

uint32_t CAVCodec::CodecCoreFrame(void* p)
{
  CodecJob* job = static_cast<CodecJob*>(p);
  CAVCodec* t = job->translator;
  DFRAME* src = job->source;
  DFRAME* dst = job->destination;
  DFRAME* extra[4] = {};
  int32_t result = -1;
  try {
    // Direction 2 is the play side, which has a single output; the extra outputs exist only for
    // record jobs.
    uint32_t extras = job->direction == 2 ? 0 : t->m_multiOutCount;
    if (extras > 4) extras = 4;
    uint32_t boardComp = 0;
    int32_t frameOffset = 0;
    {
      // The board lock covers just these two reads. The slow conversion below runs without it, so
      // somebody wanting the lock exclusively is not kept waiting for a codec.
      std::shared_lock<std::shared_mutex> bl(t->m_boardLock);
      if (t->m_board) {
        boardComp = t->m_board->GetCompression();
        frameOffset = t->m_board->GetFrameOffset();
      }
    }
    // Frames with one of these flags are not sent through the codec unless the board's compression
    // is 2. They count as successful, and their bytes are copied only if the pass-through flag is
    // set. A board that has gone reads as compression 0 and takes this path too.
    if ((src->flags & 0x40000008u) && boardComp != 2) {
      result = 0;
      if ((src->flags & AVCODEC_F_PASSTHROUGH) && !passThrough(src, dst)) result = -1;
    } else {
      result = codecConvert(job->codec, src, dst);
    }
    // Extra outputs cut from the source, each m_multiOutStep further on and
    // only while the source holds the whole sub-frame.
    uint8_t* const data = src->data;
    const uint32_t length = src->length;
    const uint32_t step = t->m_multiOutStep;
    // src itself is pointed at one sub-frame after another, since codecConvert reads data and
    // length from the frame. Sub-frame 0 was the main conversion above.
    for (uint32_t k = extras; k > 0; --k) {
      // Sub-frame k ends at step * (k + 1): with a step of 1244160, k = 1 needs a source of at
      // least 2488320 bytes. The product is formed in 64 bits so that it cannot wrap and pass the
      // test.
      if ((src->flags & AVCODEC_F_SKIP) || !step || (uint64_t)step * (k + 1) > length) continue;
      DFRAME* e = nullptr;
      if (DFrameMem(DFM_ALLOC, (uint32_t)frameOffset + dst->capacity, DFRAME_EXT_RECORD_SIZE, &e) != 0 || !e) continue;
      copyInfo(e, src);
      src->data = data + (size_t)step * k;
      src->length = length - step * k;
      if (codecConvert(job->codec, src, e) != 0) {
        freeFrame(e, "DFrameFree-FAIL(MultiOut)");
        continue;
      }
      // Stored by position, so the delivery below runs in ascending order although this loop
      // counts down. A sub-frame that was left out or failed is a null entry, which delivery and
      // freeing both ignore.
      extra[k - 1] = e;
    }
    // The monitor copy and the free below need the frame with its whole buffer again.
    src->data = data;
    src->length = length;
  } catch (...) {
    logException("CodecCoreFrame", __LINE__);
  }

  // Wait for this job's turn.
  bool turn = false;
  // Conversions may finish in any order, but only the job at the head of m_jobs may deliver. The
  // wait is bounded by m_turnPolls rounds of 3 ms.
  for (uint32_t i = 0; i < t->m_turnPolls && !turn; ++i) {
    turn = d_ListHead(t->m_jobs) == job;
    if (!turn) kvOSSleep(3);
  }
  if (!turn) {
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOCodec): %s\n", "Codec timed out, deleting ");
    // The job takes itself out from wherever it stands, so those behind it can still move up to
    // the head. Its frames are lost and counted as dropped.
    d_ListRemove(t->m_jobs, job);
    freeFrame(dst, "Unable to free record compressed frame");
    freeFrame(src, "Unable to free record RGBA load frame");
    for (DFRAME*& e : extra) freeFrame(e, "DFrameFree-FAIL(MultiOut)");
    t->m_dropped.fetch_add(1);
    delete job;
    t->Release();
    return 0;
  }

  try {
    std::shared_lock<std::shared_mutex> bl(t->m_boardLock);
    CDevio* b = t->m_board;
    d_List* target = job->target;
    // The monitor copy first: the monitor paths must not run under a list
    // lock (the board's lock comes before its lists').
    if (b && t->m_running && result == 0) {
      dst->refSize = 0;
      src->refSize = 0;
      const uint32_t native = b->GetNativeFourCC();
      const uint32_t comp = b->GetCompression();
      // The uncompressed picture is the one to show: the result when playing, the source when
      // recording. The choice is reversed for compression 2 when the native format is neither of
      // the two 4:2:2 layouts nor 0.
      DFRAME* mon = job->direction == 2 ? dst : src;
      if (native != 0x32767579u && native != 0x76323130u && native != 0 &&
          !inTable(comp, {8, 16, 4096, 0x80000000u}) && comp == 2)
        mon = mon == dst ? src : dst;
      t->ShowPicture(b, mon);
    }
    // The target list is locked before this job leaves the head. The next job may find itself at
    // the head immediately, but it cannot add its frame until this one is in, which is what
    // preserves the order.
    const bool locked = b && target && d_ListLock(target);
    if (d_ListRemoveHead(t->m_jobs) != job) logError("swCodecDevio::Unable to remove head");
    // The translator was stopped or lost its board during the conversion, so the finished frames
    // have nowhere to go.
    if (!b || !t->m_running) {
      freeFrame(src, "swCodecDevio::Unable to free src no parent");
      freeFrame(dst, "swCodecDevio::Unable to free dst no parent");
      for (DFRAME*& e : extra) freeFrame(e, "DFrameFree-FAIL(MultiOut)");
      t->m_dropped.fetch_add(1);
    } else if (result == 0) {
      if (target && !(dst->flags & AVCODEC_F_SKIP)) {
        t->AddToList(target, dst);
        // The list owns the frame now. Clearing the pointer turns the freeFrame below into a
        // no-op; a skipped frame keeps its pointer and is freed there.
        dst = nullptr;
      }
      for (DFRAME*& e : extra)
        if (e && target) {
          t->AddToList(target, e);
          e = nullptr;
        }
    } else {
      t->m_failed.fetch_add(1);
    }
    freeFrame(dst, "Unable to free record compressed frame");
    freeFrame(src, "Unable to free record RGBA load frame");
    for (DFRAME*& e : extra) freeFrame(e, "DFrameFree-FAIL(MultiOut)");
    if (locked) d_ListUnLock(target);
  } catch (...) {
    logException("CodecCoreFrame-End", __LINE__);
  }
  delete job;
  // Gives back the reference SendCodecCoreFrame took. It may be the last one, so t must not be
  // used after it.
  t->Release();
  return 0;
}

int32_t CAVCodec::ShowPicture(CDevio* board, DFRAME* frame)
{
  // Pictures coded narrower than the raster are widened for the monitor; everything else goes
  // straight to AddVidMon. To be widened, a frame must be exactly narrow * lines * 2 bytes long,
  // for example 1280 * 1080 * 2 = 2764800. That test also keeps coded frames and full-width
  // pictures out.
  const uint32_t narrow = m_dvHdCoded.load(), lines = m_dvHdLines.load();
  const uint32_t wide = m_dvHdWide.load();
  // Widened only for a monitor or scope that reads them.
  const bool watched = board->m_scope || (board->m_videoMonitor && board->m_videoMonitorHandle);
  if (!narrow || narrow >= wide || !watched || !frame || !frame->data ||
      (uint64_t)frame->length != (uint64_t)narrow * lines * 2u)
    return board->AddVidMon(frame, board->GetBitmapWord());
  // A pool frame each time: the monitor may keep a share of what it is given.
  DFRAME* shown = m_dvHdMonitor.Resampled(frame, narrow, wide, lines);
  if (!shown) {
    ErrOut("ERROR(DevIOCodec): no monitor picture of DVCPRO HD frame %d\n", (int)frame->frameNumber);
    return -1;
  }
  const int32_t r = board->AddVidMon(shown, board->GetBitmapWord());
  frame->flags &= ~0x40000000u;   // as the monitor does to the frame it is given
  DFrameMem(DFM_FREE, 0, 0, &shown);
  return r;
}

// With a list and a frame given, ownership always passes: a frame that cannot be queued is freed
// and counted as dropped, and the answer is still 1. Only a null argument gives 0 and leaves the
// frame with the caller. It reads m_board, so callers hold the board lock.
int32_t CAVCodec::AddToList(d_List* list, DFRAME* frame)
{
  if (!list || !frame) return 0;
  // The flush runs before this frame is added, so the frame itself is not in the list at that
  // time.
  if (frame->positionFlags & AVCODEC_POS_FLUSH) {
    ErrOut("AvCode-Live-FLUSHING2 ");
    m_flushQ(list, 2);
  }
  // Only frames with bit 1 or 2 set and bit 0 clear may be split, and only when they stand for
  // more units than the board takes: a limit of 100 splits a frame with 250 left. A limit of 0
  // turns splitting off.
  if (!(frame->positionFlags & AVCODEC_POS_NO_SPLIT) && !(frame->flags & 0x1u) && (frame->flags & 0x6u)) {
    frame->positionFlags &= ~DEVIO_POS_HAS_SPLITS;
    if (m_board && m_board->m_maxFrameUnits && (int64_t)m_board->m_maxFrameUnits < frame->framesLeft)
      m_board->SplitFrame(list, frame);
  }
  memset(frame->link, 0, sizeof(frame->link));
  // New frames enter at the head and the translate thread takes from the tail, so the lists run
  // first in, first out.
  if (!d_ListAddHead(list, frame)) {
    freeFrame(frame, "Unable to free software translate frame");
    m_dropped.fetch_add(1);
  }
  return 1;
}

// --- The thread ----------------------------------------------------------------

namespace {

// Outcome of serving one list.
enum Step { kNext, kEndPass };

// Serves the lists for a single pass and is built while the board lock is held; b must not be used
// once that lock is released. The methods given a src take it over: they free it, queue it, hand
// it to a job, or put it back and answer kEndPass. What must survive between passes lives in pass.
struct Server {
  CAVCodec* t;
  CDevio* b;
  Pass& pass;

  KVCODEC_HANDLE pick(KVCODEC_HANDLE* set, uint32_t base, bool sequential)
  {
    if (sequential) return set[0];
    // Base 4 and cursor 6 mean worker 2. The subtraction is unsigned, so a cursor below the base
    // becomes a huge index and is caught by the same test as one past the end. Both cases, and an
    // empty slot, go back to worker 0, which may itself be null if that side was not opened.
    uint32_t idx = t->m_cursor - base;
    if (idx >= AVCODEC_MAX_WORKERS || !set[idx]) {
      t->m_cursor = base;
      idx = 0;
    }
    return set[idx];
  }
  void advance(KVCODEC_HANDLE* set, uint32_t base)
  {
    const uint32_t tc = t->m_threadCount;
    const uint32_t n = tc ? tc : 1u;
    // Steps round the workers. With base 4 and 4 workers the cursor runs 4, 5, 6, 7 and back to 4.
    // Play and record share this cursor, so frames of either side move it on.
    t->m_cursor = base + (t->m_cursor + 1) % n;
    const uint32_t idx = t->m_cursor - base;
    if (t->m_cursor < base || idx >= n || idx >= AVCODEC_MAX_WORKERS || !set[idx]) t->m_cursor = base;
  }

  // Leaves the board's offset free in front of the picture by moving data forward and shrinking
  // capacity to match. It must run once per frame and after the flags are set by copyInfo, which
  // would overwrite the bits changed here. Bit 0 tells whether data was moved; AddToList does not
  // split frames that have it.
  void applyOffset(DFRAME* dst)
  {
    const int32_t off = b->GetFrameOffset();
    if (off > 0 && (uint32_t)off < dst->capacity) {
      dst->data += off;
      dst->capacity -= (uint32_t)off;
      dst->flags |= 0x10020001u;
    } else {
      dst->flags |= 0x10020000u;
      dst->flags &= ~0x1u;
    }
  }

  void allocFailed()
  {
    ++pass.allocFailures;
    kvOSSleep(3);
  }

  // Destination for play from the board, bypassing its queue limit.
  DFRAME* playFrame()
  {
    DFRAME* d = nullptr;
    // A board that reports no frame size still gets a request of 16384 bytes. A size of 4147200 is
    // rounded up to 4161536.
    const int32_t bytes = b->GetFrameBytes();
    if (b->GetPlayFrame(&d, roundUp16k(bytes > 0 ? (uint64_t)bytes : 16384), 0x101) != 0 || !d) return nullptr;
    pass.lastAllocOk = vsyncGetCurMs();
    pass.allocFailures = 0;
    return d;
  }
  DFRAME* recFrame(uint64_t size)
  {
    DFRAME* d = nullptr;
    // The request is held at the 32-bit limit instead of wrapping to a buffer that is too small.
    if (DFrameMem(DFM_ALLOC, (uint32_t)(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size), DFRAME_EXT_RECORD_SIZE, &d) != 0 ||
        !d)
      return nullptr;
    pass.lastAllocOk = vsyncGetCurMs();
    pass.allocFailures = 0;
    return d;
  }
  uint64_t recSize()
  {
    const XJQVIDEO& v = t->m_vid;
    const int32_t off = b->GetFrameOffset();
    // The offset comes on top of the rounded size, so the room left after applyOffset is still the
    // full maximum. An offset of 512 and a maximum of 100000 give 512 + 114688 = 115200.
    return (uint64_t)(off > 0 ? off : 0) +
           roundUp16k(fccGetMaxFrameSize(v.bmi.compression, v.bmi.width, absHeight(v), v.bmi.bitCount, v.rate, v.scale));
  }

  void toPlayQueue(DFRAME* dst, const char* failText)
  {
    // The frame may still carry links from the list it was last in, so they are cleared before it
    // joins another.
    memset(dst->link, 0, sizeof(dst->link));
    if (!d_ListAddHead(b->GetPlayQueue(), dst)) {
      freeFrame(dst, failText);
      t->m_dropped.fetch_add(1);
    }
  }
  void deliverRecord(DFRAME* dst)
  {
    memset(dst->link, 0, sizeof(dst->link));
    // The record queue gets only frames that hold something to record. Skipped frames, and those
    // the queue will not take, go to the preview queue, so dst is handed on in either case.
    if ((dst->flags & AVCODEC_F_SKIP) || !d_ListAddHead(b->GetRecQueue(), dst)) b->PreviewQueueAdd(&dst, 1);
  }

  // Picture bytes of RGBA-sized frames, checked against both frames.
  bool rgbaFits(const DFRAME* src, const DFRAME* dst, uint64_t* bytes)
  {
    *bytes = (uint64_t)absHeight(t->m_vid) * (uint64_t)(t->m_vid.bmi.width > 0 ? t->m_vid.bmi.width : 0) * 4;
    // A zero product means the width or height is missing; it is refused, as any buffer would
    // otherwise count as large enough.
    return *bytes && src->data && dst->data && src->length >= *bytes && dst->capacity >= *bytes;
  }

  Step dpxPlay(DFRAME* src)
  {
    DFRAME* dst = playFrame();
    if (!dst) {
      // Goes back to the end the thread takes from, so it is the next frame served and the order
      // is unchanged.
      d_ListAddTail(t->m_dpxPlayQ, src);
      allocFailed();
      return kEndPass;
    }
    copyInfo(dst, src);
    applyOffset(dst);
    int32_t r = 0;
    if (src->flags & AVCODEC_F_PASSTHROUGH) r = passThrough(src, dst) ? 0 : -1;
    else r = codecConvert(pick(t->m_playCodec, t->m_playBase, false), src, dst);
    if (r == 0) dst->length = (uint32_t)((uint64_t)absHeight(t->m_vid) * t->m_vid.bmi.width * 4);
    advance(t->m_playCodec, t->m_playBase);
    // The monitor gets the frame as it was queued, so this has to come before the free. It happens
    // even if the conversion failed.
    t->ShowPicture(b, src);
    freeFrame(src, "Unable to free play DPX load frame");
    if (r != 0 || dst->length > dst->capacity) {
      t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free play RGBA load frame");
      return kNext;
    }
    toPlayQueue(dst, "Unable to free play RGBA load frame");
    return kNext;
  }

  Step dpxRecord(DFRAME* src)
  {
    DFRAME* dst = recFrame(recSize());
    if (!dst) {
      d_ListAddTail(t->m_dpxRecQ, src);
      ErrOut("AvCodec-GetFrame-Fail DPX Count %d", (int)d_ListCount(t->m_dpxRecQ));
      allocFailed();
      return kEndPass;
    }
    copyInfo(dst, src);
    applyOffset(dst);
    int32_t r = 0;
    if (src->flags & AVCODEC_F_PASSTHROUGH) r = passThrough(src, dst) ? 0 : -1;
    else r = codecConvert(pick(t->m_recCodec, t->m_recBase, false), src, dst);
    advance(t->m_recCodec, t->m_recBase);
    const uint64_t len = (uint64_t)absHeight(t->m_vid) * t->m_vid.bmi.width * 4;
    freeFrame(src, "Unable to free record RGBA load frame");
    if (r != 0 || len > dst->capacity) {
      t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free record DPX load frame");
      return kNext;
    }
    // The length follows from the raster, for example 1920 * 1080 * 4 = 8294400, and is set only
    // after the check against the room left behind the offset.
    dst->length = (uint32_t)len;
    dst->refSize = 0;
    t->ShowPicture(b, dst);
    deliverRecord(dst);
    return kNext;
  }

  // Converts on this thread (no job, or a codec that needs every frame in
  // order). Answers the codec result; KVCODEC_PENDING leaves dst without a
  // picture.
  int32_t convertHere(KVCODEC_HANDLE codec, DFRAME* src, DFRAME* dst)
  {
    if (src->flags & AVCODEC_F_PASSTHROUGH) return passThrough(src, dst) ? 0 : -1;
    return codecConvert(codec, src, dst);
  }

  // The frame's information goes to dst; then, with parallel codecs, the
  // frame goes to the next codec's core thread (true: it owns both frames
  // now), else it is converted here with the result in *r.
  bool sendOrConvert(KVCODEC_HANDLE* set, uint32_t base, bool seq, int32_t direction, d_List* queue, DFRAME* src,
                     DFRAME* dst, int32_t* r)
  {
    copyInfo(dst, src);
    applyOffset(dst);
    KVCODEC_HANDLE codec = pick(set, base, seq);
    if (!seq) {
      const bool sent = t->SendCodecCoreFrame(src, dst, codec, direction, queue) == 0;
      advance(set, base);
      if (sent) return true;
    }
    *r = convertHere(codec, src, dst);
    return false;
  }

  Step compPlay(DFRAME* src)
  {
    // exchange reads and clears the request in one step, so one made at the same moment by another
    // thread is not lost. The old pictures must go before this frame enters the decoder, or they
    // would come out ahead of it.
    if (t->m_playRestart.exchange(false)) discardHeld();
    DFRAME* dst = playFrame();
    if (!dst) {
      d_ListAddTail(t->m_compPlayQ, src);
      allocFailed();
      return kEndPass;
    }
    // Restarts the quiet period after which the loop drains the decoder.
    pass.lastPlayIn = vsyncGetCurMs();
    int32_t r = 0;
    // On true the job thread shows, queues and frees these frames, perhaps already, so nothing
    // below may run.
    if (sendOrConvert(t->m_playCodec, t->m_playBase, t->m_playSequential, 2, b->GetPlayQueue(), src, dst, &r))
      return kNext;
    const uint32_t native = b->GetNativeFourCC(), comp = b->GetCompression();
    const bool monDst = native == 0x32767579u || native == 0x76323130u || comp == 8 || comp == 16 || comp == 4096;
    if (r == 0) {
      dst->refSize = 0;
      t->ShowPicture(b, monDst ? dst : src);
    }
    freeFrame(src, "Unable to free play DPX load frame");
    // The decoder has kept the picture and will give it out into a later frame's buffer, so this
    // dst is freed but not counted as a failure. The count only has to be nonzero to allow a
    // drain.
    if (r == KVCODEC_PENDING) ++pass.playHeld;
    if (r != 0) {
      if (r != KVCODEC_PENDING) t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free play 422 Comp load frame");
      return kNext;
    }
    if (dst->flags & AVCODEC_F_SKIP) {
      freeFrame(dst, "Unable to free play 422 Comp load frame");
      return kNext;
    }
    t->AddToList(b->GetPlayQueue(), dst);
    return kNext;
  }

  // The pictures the play-side decoder still holds go to the play queue,
  // in order, each with the information of the frame it came from.
  void drainPlay()
  {
    KVCODEC_HANDLE codec = t->m_playCodec[0];
    pass.playHeld = 0;
    if (!codec) return;
    // codecDrain answers KVCODEC_PENDING when nothing is left, which is the normal end. The limit
    // stops the loop if that answer never comes. A picture that fails or is marked as skipped is
    // dropped and the next one is tried.
    for (uint32_t i = 0; i < 64; ++i) {
      DFRAME* dst = playFrame();
      if (!dst) { // no frame memory now: what is left is dropped with the stream
        discardHeld();
        return;
      }
      applyOffset(dst);
      const int32_t r = codecDrain(codec, dst);
      if (r == KVCODEC_PENDING) {
        freeFrame(dst, "Unable to free play 422 Comp load frame");
        return;
      }
      if (r != 0 || (dst->flags & AVCODEC_F_SKIP)) {
        if (r != 0) t->m_failed.fetch_add(1);
        freeFrame(dst, "Unable to free play 422 Comp load frame");
        continue;
      }
      dst->refSize = 0;
      t->ShowPicture(b, dst);
      t->AddToList(b->GetPlayQueue(), dst);
    }
  }

  // Whether the record side's monitor frame is the coded one rather than
  // the board's picture.
  bool recordMonitorsCoded()
  {
    const uint32_t native = b->GetNativeFourCC();
    return native != 0x32767579u && native != 0x76323130u && b->GetCompression() == 2;
  }

  // The frames the record-side encoder still holds go to the record queue,
  // each with the information of the picture it codes (the record stopped:
  // its last pictures would be lost). The next picture starts a new stream.
  void drainRecord()
  {
    KVCODEC_HANDLE codec = t->m_recCodec[0];
    pass.recHeld = 0;
    if (!codec) return;
    for (uint32_t i = 0; i < 64; ++i) {
      DFRAME* dst = recFrame(recSize());
      if (!dst) {
        allocFailed();
        return;
      }
      // Set before applyOffset, which then adjusts its bits in this word.
      dst->flags = pass.lastRecFlags;
      applyOffset(dst);
      const int32_t r = codecDrain(codec, dst);
      if (r != 0) {
        if (r != KVCODEC_PENDING) t->m_failed.fetch_add(1);
        freeFrame(dst, "Unable to free record compressed frame");
        if (r == KVCODEC_PENDING) return;
        continue;
      }
      dst->refSize = 0;
      // Their pictures were shown as they went in, unless the monitors
      // take the coded frames.
      if (recordMonitorsCoded()) t->ShowPicture(b, dst);
      deliverRecord(dst);
    }
  }

  // After the board cleared its play lists (a seek): what the decoder held
  // of the old stream is dropped, not shown before the new one.
  void discardHeld()
  {
    pass.playHeld = 0;
    KVCODEC_HANDLE codec = t->m_playCodec[0];
    // Only a sequential decoder is drained; with parallel workers the jobs use these instances.
    if (!codec || !t->m_playSequential) return;
    DFRAME none{}; // no data: each held picture is taken and dropped
    for (uint32_t i = 0; i < 64 && codecDrain(codec, &none) != KVCODEC_PENDING; ++i) {}
  }

  Step compRecord(DFRAME* src)
  {
    // Without a record codec the picture is still shown on the monitors, but nothing is recorded.
    if (!t->m_recCodec[0]) {
      t->ShowPicture(b, src);
      freeFrame(src, "Unable to free rec 422 Comp load frame");
      return kNext;
    }
    // Skipped frames carry no picture to record, so when 16 or more frames are still waiting
    // behind one it is dropped to catch up.
    if ((src->flags & AVCODEC_F_SKIP) && d_ListCount(t->m_compRecQ) > 15) {
      freeFrame(src, "Unable to free rec skip 422 Comp load frame");
      t->m_dropped.fetch_add(1);
      return kNext;
    }
    const int32_t off = b->GetFrameOffset();
    uint64_t size = recSize();
    // The source may be longer than the format's largest frame. The buffer is made big enough for
    // it too, since passThrough refuses a source that does not fit.
    const uint64_t bySource = (uint64_t)(off > 0 ? off : 0) + src->length;
    if (bySource < size) size = bySource;
    DFRAME* dst = recFrame(size);
    if (!dst) {
      d_ListAddTail(t->m_compRecQ, src);
      ErrOut("AvCodec-GetFrame-Fail Comp Count %d", (int)d_ListCount(t->m_compRecQ));
      allocFailed();
      return kEndPass;
    }
    int32_t r = 0;
    pass.lastRecIn = vsyncGetCurMs();
    // Noted before the frame is handed over, because a job thread may free src at any time after
    // that.
    pass.lastRecFlags = src->flags;
    if (sendOrConvert(t->m_recCodec, t->m_recBase, t->m_recSequential, 1, b->GetRecQueue(), src, dst, &r))
      return kNext;
    // A picture the encoder holds back (long-GOP) is still shown now, once
    // and in order: the monitors take the card's picture, not the coder's.
    const bool monDst = recordMonitorsCoded();
    if (r == 0 || (r == KVCODEC_PENDING && !monDst)) t->ShowPicture(b, monDst ? dst : src);
    freeFrame(src, "Unable to free record RGBA load frame");
    if (r == KVCODEC_PENDING) ++pass.recHeld;
    if (r != 0) {
      if (r != KVCODEC_PENDING) t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free record compressed frame");
      return kNext;
    }
    dst->refSize = 0;
    deliverRecord(dst);
    return kNext;
  }

  Step tiff(DFRAME* src, bool play)
  {
    DFRAME* dst = play ? playFrame() : recFrame(recSize());
    if (!dst) {
      d_ListAddTail(play ? t->m_tiffPlayQ : t->m_tiffRecQ, src);
      if (!play) ErrOut("AvCodec-GetFrame-Fail Tiff Count");
      allocFailed();
      return kEndPass;
    }
    copyInfo(dst, src);
    applyOffset(dst);
    uint64_t bytes = 0;
    const bool ok = rgbaFits(src, dst, &bytes);
    if (ok) {
      // Play turns R G B A into A R G B and record does the reverse, hence play as the direction.
      // Dividing by 4 gives the pixel count.
      swapRgbaArgb(dst->data, src->data, (size_t)(bytes / 4), play);
      dst->length = (uint32_t)bytes;
    }
    if (play) {
      // The monitor gets the R G B A picture on both sides: the source when playing, shown before
      // it is freed, and the result when recording.
      if (ok) t->ShowPicture(b, src);
      freeFrame(src, "Unable to free play TIFF load frame");
    } else {
      freeFrame(src, "Unable to free record RGBA load frame");
    }
    if (!ok) {
      t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free software translate frame");
      return kNext;
    }
    if (play) {
      toPlayQueue(dst, "Unable to free play RGBA load frame");
    } else {
      dst->refSize = 0;
      t->ShowPicture(b, dst);
      deliverRecord(dst);
    }
    return kNext;
  }

  Step planar420(DFRAME* src, bool play)
  {
    DFRAME* dst = play ? playFrame() : recFrame(recSize());
    if (!dst) {
      d_ListAddTail(play ? t->m_420PlayQ : t->m_420RecQ, src);
      if (!play) ErrOut("AvCodec-GetFrame-Fail 420 count %d", (int)d_ListCount(t->m_420RecQ));
      allocFailed();
      return kEndPass;
    }
    copyInfo(dst, src);
    applyOffset(dst);
    const int32_t w = t->m_vid.bmi.width, h = absHeight(t->m_vid);
    const bool yv12 = t->m_vid.bmi.compression == 0x32315659u;
    // For 1920x1080 planar is 3110400 bytes and packed 4147200. Odd sizes round up as in
    // uyvyTo420: 5x3 needs 15 + 2 * 3 * 2 = 27 and 3 * 4 * 3 = 36.
    const uint64_t planar = (uint64_t)w * h + 2ull * ((w + 1) / 2) * ((h + 1) / 2);
    const uint64_t packed = (uint64_t)((w + 1) / 2) * 4 * h;
    bool ok = w > 0 && h > 0 && src->data && dst->data;
    if (ok && play) {
      // Each direction checks both buffers before touching them, because the converters are given
      // no buffer lengths.
      ok = src->length >= planar && dst->capacity >= packed;
      if (ok) {
        PCFRAMEDESC s{yv12 ? PC_FMT_YV12 : PC_FMT_I420, w, h, 0, 0, 0};
        PCFRAMEDESC d{PC_FMT_2VUY, w, h, 0, 0, 0};
        ok = pcConvertFrame(&s, src->data, &d, dst->data) == PC_OK;
        dst->length = (uint32_t)packed;
      }
    } else if (ok) {
      if (!pass.len420) pass.len420 = (uint32_t)((uint64_t)w * h * 3 / 2);
      ok = src->length >= packed && dst->capacity >= planar;
      if (ok) {
        uyvyTo420(dst->data, src->data, w, h, yv12);
        dst->length = pass.len420;
        dst->refSize = 0;
        t->ShowPicture(b, src);
      }
    }
    freeFrame(src, "Unable to free software translate frame");
    if (!ok) {
      t->m_failed.fetch_add(1);
      freeFrame(dst, "Unable to free software translate frame");
      return kNext;
    }
    if (play) toPlayQueue(dst, "Unable to free software translate frame");
    else deliverRecord(dst);
    return kNext;
  }

  // Nothing is converted: the very frame that was queued moves on, so no memory is needed and the
  // answer is always kNext. A skipped frame is freed on the play side and goes to the preview
  // queue on the record side.
  Step passOn4224(DFRAME* src, bool play)
  {
    memset(src->link, 0, sizeof(src->link));
    if (play) {
      if (src->flags & AVCODEC_F_SKIP) freeFrame(src, "Unable to free software translate frame");
      else toPlayQueue(src, "Unable to free software translate frame");
    } else {
      if (src->flags & AVCODEC_F_SKIP) b->PreviewQueueAdd(&src, 1);
      else if (!d_ListAddHead(b->GetRecQueue(), src)) b->PreviewQueueAdd(&src, 1);
    }
    return kNext;
  }
};

void report(CAVCodec* t, CDevio* b, const char* text)
{
  ErrOut("%s Play(%d-%d) Record(%d-%d)", text, (int)t->CountPlayFrames(), (int)d_ListCount(b->GetPlayQueue()),
         (int)t->CountRecFrames(), (int)d_ListCount(b->GetRecQueue()));
}

} // namespace

uint32_t CAVCodec::VideoTranslateThread(void* p)
{
  // The start record is allocated for this thread, which copies and deletes it first. The
  // reference released at the end is the one this thread runs under.
  const XlatStart start = *static_cast<XlatStart*>(p);
  delete static_cast<XlatStart*>(p);
  CAVCodec* t = start.codec;
  // A later start raises the generation; this thread then knows it has been superseded and leaves
  // the shared state alone.
  const auto current = [t, &start] { return t->m_threadGeneration.load() == start.generation; };
  // A thread an earlier stop let go finishes its pass first: two threads
  // never serve the lists at once.
  if (t->m_liveThreads.fetch_add(1) > 0)
    for (int i = 0; i < 1000 && t->m_liveThreads.load() > 1 && current(); ++i) kvOSSleep(10);
  Pass pass;
  bool started = false;
  {
    std::shared_lock<std::shared_mutex> bl(t->m_boardLock);
    if (t->m_board && t->m_running) {
      {
        // This scope must close before OpenCodecs, which locks the same mutex and would otherwise
        // wait for itself.
        std::lock_guard<std::mutex> settings(t->m_instanceLock);
        t->m_board->GetVideoInfo(&t->m_vid);
        pass.quality = (uint32_t)t->m_vid.quality;
      }
      t->m_opening = 1;
      try {
        t->OpenCodecs();
      } catch (...) {
        logException("VideoTranslateThread", __LINE__);
        // The loop below is then not entered and the thread goes directly to its clean-up, which
        // closes whatever had been opened.
        t->m_running = 0;
      }
      t->m_opening = 0;
      t->m_cpuCount = kvOSGetNumCpu(0) ? kvOSGetNumCpu(0) : 1;
      // The result may lie beyond the opened workers: a base of 4 with 8 processors gives 8, which
      // is index 4. pick() goes back to the base when it finds no instance there.
      t->m_cursor = (t->m_cursor % t->m_cpuCount) + t->m_playBase;
      // The counter watches this field by address, so it is removed at the thread's end, before
      // the list can go.
      if (t->m_jobs) AddDebugLevelCounter("codecthreads", 250, &t->m_jobs->count);
      started = true;
    }
  }
  pass.busySince = pass.lastAllocOk = pass.lastMemReport = vsyncGetCurMs();
  while (started && t->m_running == 1 && current() && t->m_jobs) {
    try {
      // Taken anew for each pass and released before the longer sleeps, so that whoever detaches
      // the board can get the exclusive lock between passes.
      std::shared_lock<std::shared_mutex> bl(t->m_boardLock);
      CDevio* b = t->m_board;
      if (!b) break;
      // 1. Quality (the caller may set it meanwhile).
      std::unique_lock<std::mutex> settings(t->m_instanceLock);
      if ((uint32_t)t->m_vid.quality != pass.quality) {
        // Kept apart from m_vid.quality, which changes inside the loop, so that all instances are
        // asked for the same value.
        const intptr_t q = t->m_vid.quality;
        for (uint32_t w = 0; w < AVCODEC_MAX_WORKERS; ++w)
          for (KVCODEC_HANDLE h : {t->m_playCodec[w], t->m_recCodec[w]}) {
            if (!h) continue;
            codecSetItem(h, KVCODEC_ITEM_QUALITY, q);
            intptr_t back = q;
            if (codecGetItem(h, KVCODEC_ITEM_QUALITY, &back) == 0) t->m_vid.quality = (int32_t)back;
          }
        // What the codecs report back is remembered, not what was asked for. If 75 is requested
        // and a codec settles on 80, both fields end at 80 and the next pass sees no change.
        pass.quality = (uint32_t)t->m_vid.quality;
      }
      const bool planar420 = isPlanar420(t->m_vid.bmi.compression);
      settings.unlock();
      // 2. All workers busy.
      const uint32_t now = vsyncGetCurMs();
      // With as many jobs as workers no further frame is taken; the input lists hold the backlog.
      // The report comes only after a full second without a free worker, and then at most once a
      // second.
      if (t->m_threadCount > 1 && d_ListCount(t->m_jobs) >= t->m_threadCount) {
        if (now - pass.busySince > 1000) {
          report(t, b, "CPU not being allocated avcodec thread");
          pass.busySince = now;
        }
        bl.unlock();
        kvOSSleep(1);
        continue;
      }
      pass.busySince = now;
      // 3. Memory.
      if (pass.allocFailures && now - pass.lastAllocOk > 1000 && now - pass.lastMemReport > 1000) {
        report(t, b, "Memory not being allocated avcodec thread");
        pass.lastMemReport = now;
      }
      // 4. One frame from each list.
      Server s{t, b, pass};
      // One frame is taken from each list in turn, so a long queue in one cannot starve the
      // others. Within a pair play comes before record.
      struct Entry {
        d_List* list;
        int kind; // 0 dpx, 1 comp, 2 tiff, 3 420, 4 4224
        bool play;
      } const order[] = {{t->m_dpxPlayQ, 0, true},  {t->m_dpxRecQ, 0, false}, {t->m_compPlayQ, 1, true},
                         {t->m_compRecQ, 1, false}, {t->m_tiffPlayQ, 2, true}, {t->m_tiffRecQ, 2, false},
                         {t->m_420PlayQ, 3, true},  {t->m_420RecQ, 3, false}, {t->m_4224PlayQ, 4, true},
                         {t->m_4224RecQ, 4, false}};
      bool endPass = false, backlog = false;
      for (const Entry& e : order) {
        if (!e.list || !d_ListCount(e.list)) continue;
        DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(e.list));
        // The list was emptied between the count and the removal, for instance by a flush. The
        // board lock is given up here, so the rest of the pass must be left out.
        if (!f) {
          endPass = true;
          bl.unlock();
          kvOSSleep(15);
          break;
        }
        Step st = kNext;
        switch (e.kind) {
        case 0: st = e.play ? s.dpxPlay(f) : s.dpxRecord(f); break;
        case 1:
          // Planar 4:2:0 frames the board queued for coding are the
          // translator's own conversion (the play side always comes here).
          if (planar420) st = s.planar420(f, e.play);
          else st = e.play ? s.compPlay(f) : s.compRecord(f);
          break;
        case 2: st = s.tiff(f, e.play); break;
        case 3: st = s.planar420(f, e.play); break;
        default: st = s.passOn4224(f, e.play); break;
        }
        // No frame memory was available and the frame is back in its list. The other lists would
        // probably fare the same, so the pass starts over.
        if (st == kEndPass) {
          endPass = true;
          break;
        }
        // With two or more frames still waiting the sleep at the end of the pass is left out. A
        // single waiting frame does not count as a backlog.
        if (d_ListCount(e.list) > 1) backlog = true;
      }
      if (endPass) continue;
      // The compressed play stream has ended: out with the held pictures.
      if (t->m_playSequential && t->m_playRestart.exchange(false)) s.discardHeld();
      // Three conditions guard the drain: the decoder holds something, no compressed frame is
      // waiting, and none has arrived for the delay. Draining in mid-stream would cut the stream
      // in two.
      if (t->m_playSequential && pass.playHeld && !d_ListCount(t->m_compPlayQ) &&
          vsyncGetCurMs() - pass.lastPlayIn >= drainDelayMs(t->m_vid))
        s.drainPlay();
      // The record stream has stopped: out with the frames the encoder holds.
      if (t->m_recSequential && pass.recHeld && !d_ListCount(t->m_compRecQ) &&
          vsyncGetCurMs() - pass.lastRecIn >= drainDelayMs(t->m_vid))
        s.drainRecord();
      // 5. Nothing queued up: wait a little.
      if (!backlog) {
        bl.unlock();
        kvOSSleep(15);
      }
    } catch (...) {
      logException("VideoTranslateThread", __LINE__);
    }
  }

  // Thread end: the jobs finish first, then the instances close. A thread
  // a later start superseded leaves the instances and the run flag to it.
  if (!current()) {
    ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIOCodec): %s\n", "A translator thread let go at a stop has ended");
    // Lets a newer thread waiting for this one start its own pass.
    t->m_liveThreads.fetch_sub(1);
    t->Release();
    return 0;
  }
  // Waits up to 100 * 50 ms, or 5 seconds, because the running jobs are still using the instances.
  for (int i = 0; i < 100 && d_ListCount(t->m_jobs); ++i) kvOSSleep(50);
  if (t->m_jobs) RemoveDebugLevelCounter(&t->m_jobs->count);
  if (d_ListCount(t->m_jobs) == 0) {
    t->closeInstances();
  } else {
    // Jobs still converting keep their instances; the last reference closes
    // them with the translator.
    ErrFmtOut(0x80000000u, 0, 0, "WARNING(DevIOCodec): %s\n", "Codec jobs still running at thread end");
  }
  // Checked again because a new start may have come during the wait, and the run flag would then
  // be the new thread's.
  if (current()) t->m_running = 0;
  t->m_liveThreads.fetch_sub(1);
  // Must be the last use of t, which may be destroyed by it.
  t->Release();
  return 0;
}
