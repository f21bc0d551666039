// HDCAM SR frames sent as SDTI over dual link: each captured "picture"
// holds the two links' 10-bit data words. They are joined into one byte
// stream, parsed into the compressed frames it carries (kvhdcamsr.h), and
// each whole compressed frame goes onto the record queue as a frame of its
// own. A frame cut by the end of one capture is completed with the next.
#include "ajakona.h"
#include "framemem.h"
#include "konaboard.h"
#include "kvhdcamsr.h"
#include "kvlist.h"
#include "kvutil.h"

#include <string.h>

#include <algorithm>

namespace {

constexpr uint32_t kGroupBytes = 7680;      // one joined line: 1280 words of each link
constexpr uint32_t kLinkBytes = 5120;       // link B follows link A by one v210 line
constexpr uint32_t kSecondFieldShift = 5524480;

void freeFrame(DFRAME*& f, const char* where)
{
  if (f && DFrameMem(DFM_FREE, 0, 0, &f) != 0) ErrOut("DFrameFree-FAIL(%s)\n", where);
  f = nullptr;
}

} // namespace

uint32_t joinFrameByte(uint8_t* dst, const uint32_t* a, const uint32_t* b)
{
  try {
    const uint8_t* srcA = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* srcB = reinterpret_cast<const uint8_t*>(b);
    for (uint32_t i = 0; i < kHdcamSrJoinBytes / kGroupBytes; ++i) {
      // The second field's lines fall between the first field's.
      const size_t s = i < 540 ? size_t(i) * 10240 : size_t(i) * 10240 - kSecondFieldShift;
      const uint32_t* wa = reinterpret_cast<const uint32_t*>(srcA + s);
      const uint32_t* wb = reinterpret_cast<const uint32_t*>(srcB + s);
      uint8_t* o = dst + size_t(i) * kGroupBytes;
      for (uint32_t k = 0; k < kLinkBytes / 4; ++k) {
        uint32_t x, y;
        memcpy(&x, wa + k, 4);
        memcpy(&y, wb + k, 4);
        o[0] = uint8_t(y);
        o[1] = uint8_t(x);
        o[2] = uint8_t(y >> 10);
        o[3] = uint8_t(x >> 10);
        o[4] = uint8_t(y >> 20);
        o[5] = uint8_t(x >> 20);
        o += 6;
      }
    }
  } catch (...) {
    ErrOut("ERROR: Exception joinFrameByte\n%s(%d) ", __FILE__, __LINE__);
    ErrOut("ERROR(DcvIOKonaBHDCam): %s\n", "Exception processing HDCamSR SDTI Frame");
    return 0;
  }
  return kHdcamSrJoinBytes;
}

void CKonaBoard::ReleaseHdcamSr()
{
  freeFrame(m_hdcamJoin, "HDCamSR0");
  hdcamsrDelete(m_hdcamWaiting);
  m_hdcamWaiting = nullptr;
}

bool CKonaBoard::hdcamSrLengthReached() const { return m_recLength >= 0 && m_recFrames >= m_recLength; }

// One compressed frame onto the record queue, numbered on from the last;
// false when no frame memory is left.
bool CKonaBoard::queueHdcamSrItem(const uint8_t* first, uint32_t firstBytes, const uint8_t* rest, uint32_t restBytes)
{
  DFRAME* f = nullptr;
  const uint32_t bytes = firstBytes + restBytes;
  if (!m_owner || !m_owner->m_recQ || m_owner->BaseGetPlayFrame(&f, bytes, 1) != 0 || !f) return false;
  if (f->capacity < bytes) {
    freeFrame(f, "HDCamSR item");
    return false;
  }
  if (firstBytes) memcpy(f->data, first, firstBytes);
  if (restBytes) memcpy(f->data + firstBytes, rest, restBytes);
  f->length = bytes;
  f->flags &= ~0x40000000u;
  f->frameNumber = m_recStartFrame + m_recFrames;
  ++m_recFrames;
  d_ListAddHead(m_owner->m_recQ, f);
  return true;
}

int32_t CKonaBoard::ProcessHdcamSrFrame(DFRAME* frame, bool idle)
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  // The join reads 5,534,720 bytes of the capture; a shorter one would
  // send it past the frame's data.
  if (!frame || !frame->data || frame->length < kHdcamSrSourceBytes || frame->capacity < kHdcamSrSourceBytes) {
    ErrOut("ERROR(DcvIOKonaBHDCam): %s\n", "HDCam SR SDTI frame too short");
    return -1;
  }
  // The parse keeps its own copy of the stream, so one join buffer serves
  // every capture, also while a cut frame waits for its rest.
  if (!m_hdcamJoin) {
    const uint32_t bytes = std::max<uint32_t>(kHdcamSrJoinBytes, frame->capacity);
    if (DFrameMem(DFM_ALLOC_HEAP, bytes, 0, &m_hdcamJoin) != 0 || !m_hdcamJoin) {
      m_hdcamJoin = nullptr;
      ErrOut("ERROR(DcvIOKonaBHDCam): %s\n", "Unable to allocate frame for HDCam SR SDTI");
      return -1;
    }
  }
  DFRAME* join = m_hdcamJoin;
  join->length = joinFrameByte(join->data, reinterpret_cast<const uint32_t*>(frame->data),
                               reinterpret_cast<const uint32_t*>(frame->data + 5120));
  HDCAMSR_GROUP* parse = join->length ? hdcamsrSdtiCreate(join->data, join->length, m_hdcamWaiting) : nullptr;
  if (!parse || !parse->valid || !parse->entries || parse->count == 0 || parse->entries[0].size == 0) {
    // The stream is broken here: a frame waiting for its rest is lost too.
    hdcamsrDelete(parse);
    hdcamsrDelete(m_hdcamWaiting);
    m_hdcamWaiting = nullptr;
    ++m_hdcamSrBroken;
    return -1;
  }
  const bool take = !idle;
  uint32_t from = 0;
  if (m_hdcamWaiting) {
    // Entry 0 completes the last frame of the capture before; the frame gets
    // the bytes of both parts.
    const HDCAMSR_GROUP* before = m_hdcamWaiting;
    const HDCAMSR_ENTRY& head = before->entries[before->count - 1];
    const bool completes = !(parse->cut && parse->count == 1);
    if (take && completes && !hdcamSrLengthReached() &&
        !queueHdcamSrItem(head.data, head.size, parse->entries[0].data, parse->entries[0].size))
      ErrOut("[%u]AJA-HDCam SR frame dropped (no frame memory)\n", (unsigned)m_boardNumber);
    from = 1;
    hdcamsrDelete(m_hdcamWaiting);
    m_hdcamWaiting = nullptr;
    // A frame longer than a whole capture is not followed further.
    if (!completes) {
      hdcamsrDelete(parse);
      return 1;
    }
  }
  // The parse says which entry is cut; a whole frame smaller than the one
  // before it is still whole.
  const uint32_t whole = parse->cut ? parse->count - 1 : parse->count;
  for (uint32_t i = from; take && i < whole && !hdcamSrLengthReached(); ++i) {
    const HDCAMSR_ENTRY& e = parse->entries[i];
    if (e.size == 0) break;
    if (!queueHdcamSrItem(e.data, e.size, nullptr, 0))
      ErrOut("[%u]AJA-HDCam SR frame dropped (no frame memory)\n", (unsigned)m_boardNumber);
  }
  if (parse->cut) m_hdcamWaiting = parse;
  else hdcamsrDelete(parse);
  return 1;
}
