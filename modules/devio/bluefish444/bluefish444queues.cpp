// Frame queues of the Bluefish board: sixteen audio pairs each way, and a
// play side bounded by the card's own frame buffer.
#include "bluefish444.h"
#include "deviostate.h"
#include "framemem.h"
#include "kvlist.h"
#include "kvlog.h"
#include "pixconv.h"
#include "pixconv_fields.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t countOf(d_List* l) { return l ? (uint32_t)d_ListCount(l) : 0; }

} // namespace

int32_t CBlueFish444::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  if (!out) return -1;
  d_List* list = nullptr;
  if (!(kind & 1u)) {
    for (uint32_t j = 0; j < DEVIO_AUDIO_PAIRS; ++j) {
      const uint32_t bits = 3u << (2 * j);
      if ((audioMask & bits) == bits && countOf(m_audioRecQ[j])) {
        list = m_audioRecQ[j];
        break;
      }
    }
  } else if (!(kind & 0x80u) && countOf(m_recQ)) {
    list = m_recQ;
  }
  DFRAME* f = list ? static_cast<DFRAME*>(d_ListRemoveTail(list)) : nullptr;
  if (f) *out = f;
  if (!*out) return -1;
  if (m_frameOffset == 0) (*out)->flags &= ~1u;
  return 0;
}

int32_t CBlueFish444::PutRecFrame(DFRAME** frame)
{
  if (!frame || !*frame) return -2;
  int32_t rc = (int32_t)DFrameMem(DFM_FREE, 0, 0, frame);
  *frame = nullptr;
  return rc;
}

uint32_t CBlueFish444::BufsInRecQ(uint32_t kind, uint32_t mask)
{
  if (kind & 1u) return countOf(m_recQ);
  for (uint32_t j = 1; j < 8; ++j)
    if (mask == 3u << (2 * j)) return countOf(m_audioRecQ[j]);
  return countOf(m_audioRecQ[0]);
}

int32_t CBlueFish444::IsPlayBufferFull()
{
  if (!m_output[0]) return 0;
  uint32_t level = 0;
  bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
  m_cardBuffered = level;
  if (level > 11) return 1;
  if ((uint32_t)m_maxPlayBuffers < countOf(m_playQ)) return 1;
  if (DevioStateSpeed(&m_state) != 65520 && level > 9) return 1;
  return 0;
}

int32_t CBlueFish444::IsCardBufferFull()
{
  if (!m_output[0]) return 0;
  uint32_t level = 0;
  bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
  m_cardBuffered = level;
  if (level > 11) return 1;
  return DevioStateSpeed(&m_state) != 65520 && level > 9 ? 1 : 0;
}

int32_t CBlueFish444::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  uint32_t n = countOf(m_playQ);
  uint32_t limit = 30;
  if (m_codec) {
    n += CodecPlayQueued();
    limit = 15;
  }
  if (kind & 0x100u) return CDevio::GetPlayFrame(out, bytes, kind);
  if (!(kind & 1u)) return countOf(m_audioPlayQ[0]) > limit ? 4 : CDevio::GetPlayFrame(out, bytes, kind);
  if (m_bytesPerFrame) {
    if (n > limit || IsPlayBufferFull()) return 4;
    const uint32_t twice = 2 * m_transferBytes;
    bytes = bytes > twice ? bytes : twice;
  }
  return CDevio::GetPlayFrame(out, bytes, kind);
}

int32_t CBlueFish444::IsPlayReady()
{
  bool allPairs = true;
  for (uint32_t j = 0; j < 4; ++j)
    if ((m_openAudio >> (2 * j)) & 3u)
      if (!countOf(m_audioPlayQ[j])) allPairs = false;
  const int32_t mode = m_transportMode.load();
  int32_t ready = 0;
  if (!countOf(m_playQ)) {
    ready = mode == 20 && allPairs ? 1 : 0;
  } else if (m_playTarget == -1 || mode == 1) {
    ready = 1;
  } else {
    ready = allPairs || mode == 20 ? 1 : 0;
    // Off normal speed the sound is not waited for.
    if (mode == 2 && DevioStateSpeed(&m_state) != 65520) ready = 1;
  }
  // Only the card's own level holds the step back here: the play-list
  // bound of IsPlayBufferFull (at "MaxPlayBuffers" 0, any queued picture)
  // would keep a queued picture from ever being sent.
  return ready && !IsCardBufferFull() ? 1 : 0;
}

uint32_t CBlueFish444::GetPlayFifoLevel()
{
  BLUEVELVETC_HANDLE h = m_output[0] ? m_output[0] : m_input[0];
  if (!h) return m_cardBuffered;
  uint32_t v = 0;
  bfcQueryCardProperty32(h, BLUE_PROP_PLAYBACK_FIFO_STATUS, &v);
  const uint32_t level = (int32_t)v < 0 ? 0 : v;
  m_cardBuffered = level;
  return level;
}

int32_t CBlueFish444::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask)
{
  // Marked before the put: once queued the frame belongs to the list. A
  // frame reused from an earlier still loses its mark.
  if (frame && *frame) {
    if (speed == 0) (*frame)->flags |= kPlayStillMark;
    else (*frame)->flags &= ~kPlayStillMark;
  }
  // A codec takes the picture as it is (the base hands it to the codec's
  // play input); field work applies only to pictures going to the card.
  if (frame && *frame && (kind & 1u) && !CodecPlayTarget() && (m_signalFormat >> 28 & 1u) && m_useFieldDup &&
      m_compression != 0x2000000u) {
    if (m_transportMode.load() == 1) {
      ArrangePausedFields(*frame);
    } else if ((*frame)->framesLeft > 1) {
      if (SplitIntoFields(frame, kind, speed, audioMask)) {
        *frame = nullptr;
        return 0;
      }
    }
  }
  // Once put, the frame is the list's (or freed): the caller's pointer is
  // cleared in every case.
  const int32_t rc = CDevio::PutPlayFrame(frame, kind, speed, audioMask);
  if (frame) *frame = nullptr;
  return rc;
}

namespace {

constexpr uint32_t kPosFieldsArranged = 0x40u;
constexpr size_t kInfoBytes = 5 * sizeof(int32_t); // frame number and the four counters after it

// The field frames stand for the whole one: its numbers, marks and times.
void copyInfo(DFRAME* to, const DFRAME* from)
{
  memcpy(&to->frameNumber, &from->frameNumber, kInfoBytes);
  to->flags = from->flags;
  to->ms = from->ms;
  to->position = from->position;
}

} // namespace

int32_t CBlueFish444::FieldMode(bool swap) const
{
  return (m_bits == 10 || m_bits == 30 ? 9 : 11) + (swap ? 1 : 0);
}

// A frame that does not hold the whole raster is sent as it is: the field
// work reads and writes every row.
bool CBlueFish444::WholeRaster(const DFRAME* dst, const DFRAME* src) const
{
  const int32_t width = m_vid.bmi.width;
  const uint32_t bpl = m_vid.bytesPerLine;
  if (width <= 0 || m_vid.bmi.height == 0 || !bpl || !src->data || !dst->data) return false;
  const uint64_t need = (uint64_t)bpl * (uint64_t)abs(m_vid.bmi.height);
  return src->length >= need && dst->capacity >= need;
}

bool CBlueFish444::RearrangeFields(DFRAME* dst, const DFRAME* src, int32_t mode)
{
  if (!WholeRaster(dst, src)) return false;
  return ccnvt_change_field_rgb(src->data, mode, m_vid.bmi.width, abs(m_vid.bmi.height), (int32_t)m_vid.bytesPerLine,
                                dst->data, 0) == PC_OK;
}

// The first field stays; the second is rebuilt from it where the picture
// moved between the fields, so a held picture shows neither combing nor the
// halved detail of a plain field copy.
bool CBlueFish444::DeinterlaceInto(DFRAME* dst, const DFRAME* src)
{
  if (!WholeRaster(dst, src)) return false;
  return ccnvt_deinterlace_rgb(dst->data, src->data, m_vid.bmi.width, abs(m_vid.bmi.height),
                               (int32_t)m_vid.bytesPerLine, 25, 22, 20, 1) == PC_OK;
}

void CBlueFish444::ArrangePausedFields(DFRAME* f)
{
  int32_t r;
  {
    std::lock_guard<std::mutex> lock(m_statusLock);
    r = m_playRing[m_ringIndex % 30].frameNumber;
  }
  const int32_t n = f->frameNumber;
  const int32_t interlaced1 = m_interlaced == 1 ? 1 : 0;
  int32_t order;
  if (r == n) order = m_fieldOrder ? 0 : 1;
  else if (r == -1 || r == n - 1) order = interlaced1;
  else if (r == n + 1) order = !interlaced1;
  else order = interlaced1;
  m_fieldOrder = order;
  if (f->positionFlags & kPosFieldsArranged) return;
  if (RearrangeFields(f, f, FieldMode(order != m_interlaced))) f->positionFlags |= kPosFieldsArranged;
}

bool CBlueFish444::SplitIntoFields(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask)
{
  DFRAME* f = *frame;
  DFRAME* first = nullptr;
  DFRAME* second = nullptr;
  CDevio::GetPlayFrame(&first, f->capacity, 1);
  CDevio::GetPlayFrame(&second, f->capacity, 1);
  auto release = [](DFRAME*& x) {
    if (x && DFrameMem(DFM_FREE, 0, 0, &x) != 0) ErrOut("DFrameFree-FAIL(BF444FieldSplit)");
    x = nullptr;
  };
  if (!first) {
    release(second);
    return false; // queued as it is
  }
  const int32_t interlaced1 = m_interlaced == 1 ? 1 : 0;
  const int32_t count = f->framesLeft;
  if (!second) {
    // One frame only: the picture de-interlaced, shown for the whole count.
    if (!DeinterlaceInto(first, f)) {
      release(first);
      return false;
    }
    first->length = f->length;
    // The whole count: a count of 0 is never shown, the play step frees it.
    first->framesLeft = count;
    copyInfo(first, f);
    first->positionFlags |= kPosFieldsArranged;
    m_fieldOrder = interlaced1;
    CDevio::PutPlayFrame(&first, kind, speed, audioMask);
    release(f);
    return true;
  }
  if (!RearrangeFields(first, f, FieldMode(interlaced1 != 1)) || !RearrangeFields(second, f, FieldMode(interlaced1 == 1))) {
    release(first);
    release(second);
    return false;
  }
  first->length = f->length;
  copyInfo(first, f);
  first->framesLeft = (count + 1) / 2;
  first->positionFlags |= kPosFieldsArranged;
  second->length = f->length;
  copyInfo(second, f);
  second->framesLeft = count - first->framesLeft;
  second->positionFlags |= kPosFieldsArranged;
  const bool reverse = DevioStateSpeed(&m_state) < 1;
  // Each field frame's play copy is its own count (the base's put sets it).
  CDevio::PutPlayFrame(reverse ? &second : &first, kind, speed, audioMask);
  CDevio::PutPlayFrame(reverse ? &first : &second, kind, speed, audioMask);
  m_fieldOrder = reverse ? !interlaced1 : interlaced1;
  release(f);
  return true;
}

int CBlueFish444::DropStills()
{
  auto drop = [](d_List* q) {
    return m_dropMarked(q, kPlayStillMark, [](DFRAME* f) { DFrameMem(DFM_FREE, 0, 0, &f); });
  };
  const int pictures = drop(m_playQ);
  for (d_List* q : m_audioPlayQ) drop(q);
  if (pictures) ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(BF-444): %d paused still(s) dropped at play\n", pictures);
  return pictures;
}
