// Board frame lists: clear, flush, count, get and put of record, play and
// preview frames, the per-frame records, and the two list operations for
// callers that already hold a list's lock.
//
// Ownership: a frame has one owner at a time. Whoever takes a frame off a
// list frees it unless it hands it on; a frame whose flags carry 0x1000
// belongs elsewhere and is only unlinked. Every frame handed to an
// operation here is either queued or freed, never leaked; where it is freed
// the caller's pointer is cleared so that it cannot be freed twice.
#include <stdio.h>
#include <string.h>

#include "deviobase.h"
#include "deviostate.h"
#include "framemem.h"
#include "vclock.h"
#include "xjqutil.h"

namespace {

const char kSource[] = "devioqueues.cpp";

// Flags word bits used here.
constexpr uint32_t kFlagOffsetApplied = 0x1u; // a frame offset was applied
constexpr uint32_t kFlagQueued = 0x2u;
constexpr uint32_t kFlagForeign = DFRAME_F_FOREIGN; // 0x1000: never freed here
constexpr uint32_t kFlagPlayFrame = 0x10008002u;
constexpr uint32_t kFlagPlayFrameRun = 0x6u;        // while the transport plays
constexpr uint32_t kFlagPlayFrameIdle = 0x2u;

// Field/position flags bits.
constexpr uint32_t kPosNoSplit = 0x40u;
constexpr uint32_t kPosSplitBits = 0x30000u;

constexpr uint32_t kKindVideo = 0x1u;
constexpr uint32_t kKindUncounted = 0x100u;
constexpr uint32_t kMaxPlayFrames = 30;       // video frames queued (board and codec) before the caller waits
constexpr uint32_t kMinPlayBytes = 0x8400u;   // smallest non-video play frame
constexpr uint32_t kPlayFrameStep = 0x4000u;  // play frames are sized in these steps for reuse
constexpr uint32_t kFrameRecordMaxAgeMs = 20000;

// Play frames carry a 1024-byte ancillary area at the end of their record.
// The length word starts at 1025, one more than the area holds: "area
// present, nothing in it yet"; every consumer copies at most 1024 bytes.
constexpr uint32_t kPlayRecordBytes = DFRAME_EXT_RECORD_SIZE;
constexpr uint32_t kPlayAncBytes = 1024;
constexpr uint32_t kPlayAncEmpty = kPlayAncBytes + 1;
static_assert(kPlayRecordBytes >= sizeof(DFRAME) + kPlayAncBytes, "ancillary area lies inside the record");

// The PTS word (+8424): presentation time in ms, or 1/45000 s with 0x4000.
void setPts(DFRAME* f, uint32_t value) { f->refSize = value; }

void logError(const char* text) { ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", text); }
void logWarning(const char* text) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOBase): %s\n", text); }

// Trace lines of the locked operations, with "InstrumentDevio" on.
void trace(int line, const char* text)
{
  if (g_devio.instrument) ErrOut("\n%s(%d) : %s", kSource, line, text);
}
#define QTRACE(text) trace(__LINE__, text)

void clearLinks(DFRAME* f) { memset(f->link, 0, sizeof f->link); }
bool isLinked(const DFRAME* f) { return f->link[2] != 0; }

// Releases a frame taken off a list: frees it, or only lets go of it when it
// belongs elsewhere. The pointer is cleared in every case; a failed free is
// logged and passed over.
void releaseFrame(DFRAME*& f, const char* failText)
{
  if (!f) return;
  if (f->flags & kFlagForeign) {
    f = nullptr;
    return;
  }
  if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) logError(failText);
  f = nullptr;
}

// Holds a list's lock for a scope; a null list is not locked.
class ListLock {
public:
  explicit ListLock(d_List* list) : list_(list) { if (list_) d_ListLock(list_); }
  ~ListLock() { if (list_) d_ListUnLock(list_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

private:
  d_List* list_;
};

uint32_t countOf(d_List* list) { return list ? d_ListCount(list) : 0; }

// Record list entry for an audio pair mask: pairs 1 to 7 have their own
// list, `fallback` decides what any other mask gets.
int recordPairIndex(uint32_t mask, int fallback)
{
  switch (mask) {
  case 0x3u: return 0;
  case 0xCu: return 1;
  case 0x30u: return 2;
  case 0xC0u: return 3;
  case 0x300u: return 4;
  case 0xC00u: return 5;
  case 0x3000u: return 6;
  case 0xC000u: return 7;
  default: return fallback;
  }
}

// Play list entry for a masked audio channel word, -1 for none: a single
// pair i (3 << 2i) goes to entry i; mono (1) and two, three and four pairs
// interleaved (15, 63, 255) go to entry 0.
int playPairIndex(uint32_t mask)
{
  switch (mask) {
  case 0x1u:
  case 0xFu:
  case 0x3Fu:
  case 0xFFu: return 0;
  default: break;
  }
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i)
    if (mask == (3u << (2 * i))) return i;
  return -1;
}

// Blanks a picture lead-in in the board's compression: black luma and
// neutral chroma for the 4:2:2 layouts, zero bytes (RGB black) otherwise.
void blankLeadIn(uint8_t* p, uint32_t bytes, uint32_t fourcc)
{
  switch (fourcc) {
  case 0x32767579u: // '2vuy' Cb Y Cr Y
  case 0x59565955u: // UYVY
    SetMemoryFast(p, 0x10801080u, bytes);
    break;
  case 0x32595559u: // YUY2 Y Cb Y Cr
  case 0x73757679u: // 'yuvs'
    SetMemoryFast(p, 0x80108010u, bytes);
    break;
  case 0x76323130u: { // 'v210': 16 bytes per six pixels
    static const uint32_t kBlack[4] = {0x20010200u, 0x04080040u, 0x20010200u, 0x04080040u};
    uint32_t i = 0;
    for (; i + 16 <= bytes; i += 16) memcpy(p + i, kBlack, 16);
    memcpy(p + i, kBlack, bytes - i);
    break;
  }
  default:
    memset(p, 0, bytes);
    break;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Emptying and trimming.

void CDevio::m_clearQ(d_List* list)
{
  if (!list) return;
  while (DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(list))) releaseFrame(f, "DFrameFree-FAIL(clearQ)");
}

void CDevio::m_flushQ(d_List* list, uint32_t keep)
{
  if (!list) return;
  // The newest frames go; the oldest `keep`, due to be output next, stay.
  while (d_ListCount(list) > keep) {
    DFRAME* f = static_cast<DFRAME*>(d_ListRemoveHead(list));
    if (!f) break;
    releaseFrame(f, "DFrameFree-FAIL(flushQ)");
  }
}

int32_t CDevio::ClearQueues(bool play, bool record)
{
  if (play) ClearPlayQ();
  if (record) ClearRecQ();
  return 0;
}

int32_t CDevio::ClearRecQ()
{
  ListLock lock(m_recQ);
  CodecClearRecQ();
  m_clearQ(m_recQ);
  for (d_List* l : m_audioRecQ) m_clearQ(l);
  return 0;
}

int32_t CDevio::ClearPlayQ()
{
  ListLock lock(m_playQ);
  CodecClearPlayQ();
  m_clearQ(m_playQ);
  for (d_List* l : m_audioPlayQ) m_clearQ(l);
  m_clearQ(m_previewQ);
  return 0;
}

int32_t CDevio::FlushPlayQ(uint32_t keep, bool flushCodec)
{
  ListLock lock(m_playQ);
  if (flushCodec) CodecFlushPlayQ();
  m_flushQ(m_playQ, keep);
  for (d_List* l : m_audioPlayQ) m_clearQ(l); // audio is emptied, not trimmed
  m_flushQ(m_previewQ, keep);
  return 0;
}

// ---------------------------------------------------------------------------
// Counts.

uint32_t CDevio::BufsInRecQ(uint32_t kind, uint32_t audioMask)
{
  if (kind & kKindVideo) return countOf(m_recQ);
  return countOf(m_audioRecQ[recordPairIndex(audioMask, 0)]);
}

uint32_t CDevio::BufsInPlayQ(uint32_t kind, uint32_t)
{
  return countOf((kind & kKindVideo) ? m_playQ : m_audioPlayQ[0]);
}

// ---------------------------------------------------------------------------
// Record side.

int32_t CDevio::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t audioMask)
{
  if (!out) return 2;
  *out = nullptr;
  d_List* list = nullptr;
  if (kind & kKindVideo) {
    list = m_recQ;
  } else {
    int i = recordPairIndex(audioMask, -1);
    if (i < 0) return 1; // only pairs 0 to 7 are read here
    list = m_audioRecQ[i];
  }
  DFRAME* f = list ? static_cast<DFRAME*>(d_ListRemoveTail(list)) : nullptr;
  if (!f) return 1;
  if (m_frameOffset == 0) f->flags &= ~kFlagOffsetApplied;
  *out = f;
  return 0;
}

int32_t CDevio::PutRecFrame(DFRAME** frame)
{
  if (!frame || !*frame) return 2;
  releaseFrame(*frame, "DFrameFree-FAIL(PutRecFrame)");
  *frame = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Play side.

int32_t CDevio::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  QTRACE("GetPlayFrame ");
  if (!out) {
    QTRACE("No pointer to ppDFrame ");
    return 2;
  }
  if (bytes == 0) {
    QTRACE("dwBufSize == 0 ");
    return 3;
  }
  *out = nullptr;

  if ((kind & (kKindVideo | kKindUncounted)) == kKindVideo) {
    uint32_t count = countOf(m_playQ) + CodecPlayQueued();
    uint64_t avail = GetMemAvail();
    if (avail < 2 * uint64_t(bytes)) {
      if (count > 0) {
        QTRACE("Memory request later then available ");
        if (g_devio.instrument) {
          char text[96];
          snprintf(text, sizeof text, "Request %d, Avail %d, TotalFrames %d ", int(bytes), int(uint32_t(avail)), int(count));
          QTRACE(text);
        }
        return 4;
      }
    } else if (count > kMaxPlayFrames) {
      QTRACE("dwTotalFrames greater then max play buffers ");
      return 4;
    }
  } else if (bytes < kMinPlayBytes) {
    bytes = kMinPlayBytes;
  }

  // The picture follows a lead-in of m_frameOffset bytes; room for a second
  // one and the picture offset after it.
  const int64_t lead = m_frameOffset > 0 ? m_frameOffset : 0;
  const int64_t pictureOffset = m_pictureOffset > 0 ? m_pictureOffset : 0;
  uint64_t size = uint64_t(pictureOffset + 2 * lead) + bytes;
  size = (size + kPlayFrameStep - 1) / kPlayFrameStep * kPlayFrameStep;
  if (size > 0xFFFFFFFFull) {
    logError("GetPlayFrame: frame size out of range");
    return 1;
  }
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC, uint32_t(size), kPlayRecordBytes, &f) != 0 || !f) return 1;

  if (lead > 0 && f->data) {
    blankLeadIn(f->data, uint32_t(lead), m_vid.bmi.compression);
    f->data = f->data + lead;
    f->capacity -= uint32_t(lead);
  }

  f->flags = kFlagPlayFrame | (DevioStateCommand(&m_state) == 1 ? kFlagPlayFrameRun : kFlagPlayFrameIdle);
  // The ancillary area is the last 1024 bytes of the record that was
  // actually allocated.
  f->aux = reinterpret_cast<uint8_t*>(f) + kPlayRecordBytes - kPlayAncBytes;
  f->auxSize = kPlayAncEmpty;

  if (m_master == this) setPts(f, NextFrameMs());
  *out = f;
  return 0;
}

int32_t CDevio::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t, uint32_t audioMask)
{
  if (!frame || !*frame) {
    logError("PutPlayFrame: no frame");
    return -1;
  }
  DFRAME* f = *frame;
  clearLinks(f);
  d_List* target = CodecPlayTarget();
  if (!target) target = m_playQ;

  if (kind & kKindVideo) {
    if (!(f->flags & (kFlagOffsetApplied | kFlagQueued))) f->flags |= kFlagQueued;
    devioSetSavedRepeat(f, f->framesLeft);
    if (!(f->positionFlags & kPosNoSplit) && !(m_openFlags & DEVIO_OPEN_PREVIEW)) {
      f->positionFlags &= ~kPosSplitBits;
      if (m_maxFrameUnits && int64_t(m_maxFrameUnits) < int64_t(f->framesLeft)) SplitFrame(target, f);
    }
    if (f->framesLeft == 0) QTRACE("ppDFrame has no reps");
    if (target && d_ListAddHead(target, f)) return 0; // the list owns it now
    QTRACE("Failed to add video frame to list");
    releaseFrame(*frame, "DFrameFree-FAIL(AddHead)");
    *frame = nullptr;
    return -1;
  }

  f->flags = (f->flags | kFlagQueued) & ~kFlagOffsetApplied;
  setPts(f, 0);
  const uint32_t mask = audioMask & m_audioChannels;
  const int i = playPairIndex(mask);
  if (i < 0) {
    releaseFrame(*frame, "DFrameFree-FAIL(PutFdefault)");
    *frame = nullptr;
    return -1;
  }
  d_List* list = m_audioPlayQ[i];
  if (list && d_ListAddHead(list, f)) {
    *frame = nullptr;
    return 0;
  }
  // A pair the board keeps no list for, or a list that refuses it: the
  // frame is dropped, not queued, and the caller is told so.
  releaseFrame(*frame, "DFrameFree-FAIL(PutPlayAddFailA)");
  if (mask == 0x1u || mask == 0x3u) QTRACE("Failed to add audio frame to list");
  *frame = nullptr;
  return -1;
}

// ---------------------------------------------------------------------------
// Preview picture.

void* CDevio::PreviewQueueAdd(DFRAME** frame, uint32_t kind)
{
  const bool handedOver = (kind & 1u) != 0;
  DFRAME* f = frame ? *frame : nullptr;
  // Above 30 frames a second only every other frame is kept while playing.
  // A picture of no standard size has no signal format, whose rate bits
  // (all set) are no rate: every frame is kept, or play ending on an odd
  // frame left the viewer the one before.
  const uint32_t sf = __atomic_load_n(&m_signalFormat, __ATOMIC_RELAXED);
  const bool highRate = sf != XJQ_SIGNAL_NONE && (sf & 0x1FFu) > 30;
  if (m_previewWanted && m_previewQ && f &&
      (!highRate || d_ListCount(m_previewQ) == 0 || (f->frameNumber % 2) == 0 ||
       __atomic_load_n(&m_state.command, __ATOMIC_RELAXED) == 1)) {
    m_previewAddMs = vsyncGetCurMs();
    ListLock lock(m_previewQ);
    int32_t freeFigure = DFrameMem(DFM_MEM_AVAIL, 0, 0, nullptr);
    bool lowMemory = d_ListCount(m_previewQ) > 1 && int64_t(f->capacity) >= int64_t(freeFigure);
    if (!lowMemory) {
      DFRAME* taken = nullptr;
      // A frame that belongs elsewhere is copied, never taken.
      if (!isLinked(f) && handedOver && !(f->flags & kFlagForeign)) {
        taken = f;
        *frame = nullptr;
      } else {
        DFRAME* src = f;
        for (int attempt = 0; attempt < 2 && !taken; ++attempt) {
          if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &taken) != 0) {
            if (taken) releaseFrame(taken, "DFrameCopy-FAIL(PreviewAddQ)");
            taken = nullptr;
          }
        }
        if (!taken) logError("DFrameCopy-FAIL(PreviewAddQ)");
        else taken->flags &= ~kFlagForeign; // the copy is ours
      }
      if (taken) {
        clearLinks(taken);
        if (!d_ListAddTail(m_previewQ, taken)) releaseFrame(taken, "Unable to free preview dframe");
        // Only the picture just added stays.
        while (d_ListCount(m_previewQ) >= 2) {
          DFRAME* old = static_cast<DFRAME*>(d_ListRemoveHead(m_previewQ));
          if (!old) break;
          releaseFrame(old, "Unable to free extra DFrame");
        }
      }
    }
  }
  if (handedOver && frame && *frame) {
    if (isLinked(*frame)) {
      // Still held by a list, which owns it: not freed here.
      logWarning("PreviewQueueAdd: frame handed over while still in a list");
    } else {
      releaseFrame(*frame, "Unable to free dframe");
    }
    *frame = nullptr;
  }
  return nullptr;
}

int32_t CDevio::PreviewQueueRemove(DFRAME** out)
{
  m_previewWanted = 1;
  if (!out) return -1;
  *out = nullptr;
  if (!m_previewQ) return -1;
  // Through Status(): a board whose play thread moves the transport state
  // reads it under its own lock.
  const int32_t command = Status();
  if (command == 2 || command == 1 || d_ListCount(m_previewQ) < 2) {
    // The picture stays queued: a viewer sees it until a newer one comes.
    ListLock lock(m_previewQ);
    DFRAME* head = static_cast<DFRAME*>(d_ListHead(m_previewQ));
    if (head && DFrameMem(DFM_ADDREF, 0, 0, &head) == 0) *out = head;
  } else {
    *out = static_cast<DFRAME*>(d_ListRemoveHead(m_previewQ));
  }
  return *out ? 0 : -1;
}

uint32_t CDevio::TakeStatusWord()
{
  m_previewWanted = 1;
  return m_previewAddMs;
}

// ---------------------------------------------------------------------------
// Vertical-interval lines kept in a frame's lead-in.

int32_t CDevio::AddVBIFrame(DFRAME** frame, uint32_t kind, d_List* target, uint32_t bytes)
{
  if (!target || bytes == 0 || !frame || !*frame || (*frame)->length < bytes || !(kind & 1u)) return -1;
  // The duplicate reaches back into the lead-in before the picture, which
  // holds m_frameOffset bytes; asking for more would point before the buffer.
  if (int64_t(bytes) > int64_t(m_frameOffset)) {
    logError("AddVBIFrame: more vertical-interval bytes than the frame's lead-in");
    return -1;
  }
  DFRAME* dup = nullptr;
  if (DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(frame), &dup) != 0 || !dup) {
    logWarning("DFrameDupFree-FAIL(AddVBIFrame)");
    if (dup) releaseFrame(dup, "DFrameFree-FAIL(AddVBIDupFail)");
    return -1;
  }
  dup->flags &= ~kFlagForeign; // the duplicate record is ours
  clearLinks(dup);
  dup->data = dup->data - bytes;
  dup->length = bytes;
  if (!d_ListAddHead(target, dup)) {
    releaseFrame(dup, "DFrameFree-FAIL(AddVBIDupFail)");
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Per-frame records.

int32_t CDevio::TakeFrameRecord(int32_t key, DevioFrameRecord* out)
{
  if (!m_frameRecords) return 0;
  ListLock lock(m_frameRecords);
  const uint32_t now = vsyncGetCurMs();
  auto* rec = static_cast<DevioFrameRecord*>(d_ListTail(m_frameRecords));
  while (rec) {
    auto* newer = static_cast<DevioFrameRecord*>(d_ListPrev(m_frameRecords, rec));
    if (rec->key == -1) {
      // A wildcard record drains the list; the first wildcard met from the
      // head is the answer.
      bool found = false;
      while (auto* r = static_cast<DevioFrameRecord*>(d_ListRemoveHead(m_frameRecords))) {
        if (!found && r->key == -1) {
          if (out) memcpy(out, r, sizeof *out);
          found = true;
        }
        KVFree(r);
      }
      return found ? 1 : 0;
    }
    if (rec->key == key) {
      d_ListRemove(m_frameRecords, rec);
      if (out) memcpy(out, rec, sizeof *out);
      KVFree(rec);
      return 1;
    }
    // Records passed over expire once they are older than 20 s.
    if (vsyncMsDiff(now, rec->timeMs) > int32_t(kFrameRecordMaxAgeMs)) {
      d_ListRemove(m_frameRecords, rec);
      KVFree(rec);
    }
    rec = newer;
  }
  return 0;
}

DFRAME* CDevio::DuplicateDFrame(DFRAME* frame)
{
  if (!frame) return nullptr;
  return DFrameMem(DFM_ADDREF, 0, 0, &frame) == 0 ? frame : nullptr;
}

// ---------------------------------------------------------------------------
// List operations for callers that hold the list's lock.

void* CDevio::d_ListRemoveTail_UNSAFE(d_List* list)
{
  if (!list || !list->magic) return nullptr;
  d_ListLink* e = list->tail;
  if (!e) return nullptr;
  if (list->count) --list->count;
  if (e == list->head) {
    list->head = list->tail = nullptr;
    list->count = 0;
  } else {
    list->tail = e->prev;
    if (list->tail) list->tail->next = nullptr;
  }
  e->prev = e->next = nullptr;
  e->owner = nullptr;
  return e;
}

int32_t CDevio::d_ListAddHead_UNSAFE(d_List* list, void* element)
{
  if (!list || !list->magic || !element) return 0;
  auto* e = static_cast<d_ListLink*>(element);
  if (e->owner) return 0; // already in a list
  ++list->count;
  e->prev = nullptr;
  e->next = list->head;
  if (list->head) list->head->prev = e;
  else list->tail = e;
  list->head = e;
  e->owner = list;
  return 1;
}
