// Board timing: conversions between frames, milliseconds and samples, the
// frame grid, the master clock, the audio cadence and the re-timing of
// queued play frames when the speed changes.
#include <stdlib.h>

#include <exception>

#include "deviobase.h"
#include "framemem.h"
#include "vclock.h"

#define DEVIO_SOURCE "deviobase"

static const int32_t kMaxTimedSpeed = 131039; // about 2x: the skip test applies up to here

void CDevio::SetAudioCadence(uint32_t sampleRate)
{
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  if (m_vid.rate == 0 || m_vid.scale == 0) return;
  m_audioCadence.SetFromFps(sampleRate, m_vid.rate, m_vid.scale);
  m_audioCadence.Advance();
}

// ---------------------------------------------------------------------------
// Master clock and conversions.

uint32_t CDevio::GetSyncPriority() { return m_syncPriority; }

int32_t CDevio::SetMasterBoard(CDevio* board)
{
  m_master = board ? board : this;
  return 0;
}

int32_t CDevio::MasterSyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x)
{
  CDevio* m = m_master.load();
  if (!m) m = this;
  return m->SyncGetLocal(msOut, fields, x);
}

int32_t CDevio::SyncGetLocal(uint32_t* msOut, uint32_t, uint32_t)
{
  if (msOut) *msOut = vsyncGetCurMs();
  return -1; // no frame counter of its own
}

uint32_t CDevio::MasterGetSyncState()
{
  CDevio* m = m_master.load();
  if (!m) m = this;
  return m->GetSyncState();
}

uint32_t CDevio::GetSyncState() { return m_playStartMs; }
uint32_t CDevio::GetCurMs() { return sgetMsQPC(); }

// The products are taken in 64 bits so that long positions do not wrap;
// the answers are the 32-bit values of the board interface.
uint32_t CDevio::FramesToMs(uint32_t frames)
{
  if (m_vid.rate == 0) return frames * 33u;
  return (uint32_t)((uint64_t)frames * m_vid.scale * 1000u / m_vid.rate);
}

uint32_t CDevio::MsToFrames(uint32_t ms)
{
  if (m_vid.scale == 0) return ms / 33u;
  return (uint32_t)((uint64_t)ms * m_vid.rate / ((uint64_t)m_vid.scale * 1000u));
}

uint64_t CDevio::SamplesToMs(uint64_t samples)
{
  uint32_t rate = m_aud.wfx.samplesPerSec ? m_aud.wfx.samplesPerSec : 48000u;
  return samples * 1000u / rate;
}

uint64_t CDevio::MsToSamples(uint32_t ms) { return (uint64_t)ms * m_aud.wfx.samplesPerSec / 1000u; }

uint32_t CDevio::AlignToFrame(uint32_t refMs, uint32_t ms, uint32_t periodUs)
{
  if (periodUs == 0) return ms;
  if (ms > refMs) {
    uint32_t d = ((ms - refMs) * 1000u) % periodUs;
    if (d < 1000u) return ms;
    if (d < periodUs / 2) return ms - d / 1000u;
    return ms + (periodUs - d) / 1000u;
  }
  uint32_t d = ((refMs - ms) * 1000u) % periodUs;
  if (d < 1000u) return ms;
  if (d < periodUs / 2) return ms + d / 1000u;
  return ms - (periodUs - d) / 1000u;
}

int32_t CDevio::FrameAtTime(uint32_t refMs, int32_t refFrame, uint32_t ms, uint32_t periodUs)
{
  if (periodUs == 0) return refFrame;
  int64_t since = (int64_t)vsyncMsDiff(ms, refMs);
  int64_t n = since * 1000 / (int64_t)periodUs;
  int64_t t = n * (int64_t)periodUs / 1000; // start of frame n, ms after refMs
  int64_t off = since - t;
  if (llabs(off) <= (int64_t)(periodUs / 2000u)) return (int32_t)(refFrame + n);
  return (int32_t)(off > 0 ? refFrame + n + 1 : refFrame + n - 1);
}

uint32_t CDevio::NextFrameMs() { return FramesToMs(1) + vsyncGetCurMs(); }

// Time of `lines` video lines in microseconds: 64 us per line up to 608
// lines, else the frame period spread over 750 or 1125 lines.
static uint32_t linesUs(const CDevio* b, uint32_t lines, bool standardOnly)
{
  uint32_t height = (uint32_t)abs(b->m_vid.bmi.height);
  if (standardOnly || height < 609) return lines * 64u;
  uint32_t span = lines * b->m_sys.framePeriodUs;
  return height <= 750 ? span / 750u : span / 1125u;
}

// count x 1000 / rate without the product overflowing (a nanosecond clock
// reaches 2^64 / 1000 after 213 days).
static uint64_t countToMs(uint64_t count, uint32_t rate)
{
  return count / rate * 1000u + count % rate * 1000u / rate;
}

static uint32_t audioPosToMs(const CDevio* b, uint64_t position, uint32_t sampleRate, uint32_t lines,
                             uint64_t position48, bool standardOnly)
{
  if (sampleRate == 48000 || sampleRate == 96000) return (uint32_t)countToMs(position48, sampleRate);
  if (sampleRate == 0) sampleRate = 48000;
  uint64_t ms = countToMs(position, sampleRate);
  return (uint32_t)(ms - linesUs(b, lines, standardOnly) / 1000u);
}

uint32_t CDevio::AudioPosToMs(uint64_t position, uint32_t sampleRate, uint32_t lines, uint64_t position48)
{
  return audioPosToMs(this, position, sampleRate, lines, position48, false);
}

uint32_t CDevio::AudioPosToMsBase(uint64_t position, uint32_t sampleRate, uint32_t lines, uint64_t position48)
{
  return audioPosToMs(this, position, sampleRate, lines, position48, true);
}

DFRAME* CDevio::GetExtraFrame() { return nullptr; }

// ---------------------------------------------------------------------------
// Re-timing of queued frames.

namespace {

d_List* ownerOf(DFRAME* f) { return f ? reinterpret_cast<d_ListLink*>(f)->owner : nullptr; }

// Takes a frame off its list (when it is in one) and frees it, unless it
// belongs elsewhere (0x1000), which is only unlinked.
void dropFrame(DFRAME* f, const char* failTag)
{
  if (!f) return;
  if (d_List* l = ownerOf(f)) d_ListRemove(l, f);
  if (f->flags & DFRAME_F_FOREIGN) return;
  if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", failTag);
}

// The walk over a board's video entries, oldest first: otherList (when
// given) and then list, each from its tail toward its head.
struct VideoWalk {
  d_List* list;
  d_List* other;

  DFRAME* first() const
  {
    if (other && d_ListCount(other)) return static_cast<DFRAME*>(d_ListTail(other));
    return list ? static_cast<DFRAME*>(d_ListTail(list)) : nullptr;
  }
  DFRAME* next(DFRAME* f) const
  {
    if (!f) return nullptr;
    if (other && ownerOf(f) == other) {
      void* p = d_ListPrev(other, f);
      return static_cast<DFRAME*>(p ? p : (list ? d_ListTail(list) : nullptr));
    }
    return list ? static_cast<DFRAME*>(d_ListPrev(list, f)) : nullptr;
  }
};

// Timecode transfer: walks the source frames at a play speed and answers how
// many output frames each one is shown for (0: skipped). Source frame k
// covers the output steps j with floor(j x speed / 65520) = k.
class SpeedTransfer {
public:
  explicit SpeedTransfer(int32_t speed) : m_speed(speed < 0 ? -(int64_t)speed : speed), m_index(0) {}
  int32_t repeat() const
  {
    if (m_speed == 0) return 1; // paused: the frame is held
    return (int32_t)(firstStep(m_index + 1) - firstStep(m_index));
  }
  void next() { ++m_index; }

private:
  // First output step that shows source frame k: ceil(k x 65520 / speed).
  int64_t firstStep(int64_t k) const { return (k * MEDIACMD_SPEED_UNIT + m_speed - 1) / m_speed; }
  int64_t m_speed;
  int64_t m_index;
};

} // namespace

int32_t CDevio::SetSpeedQ(int32_t speed, int32_t firstFrame, d_List* videoList, d_List* otherList,
                          d_List** audioLists)
{
  d_List* audio[DEVIO_AUDIO_PAIRS] = {};
  int audioCount = 0;
  if (audioLists)
    while (audioCount < DEVIO_AUDIO_PAIRS && audioLists[audioCount]) {
      audio[audioCount] = audioLists[audioCount];
      ++audioCount;
    }

  int32_t result = -1;
  try {
    // 1. A change of direction empties the queue; a faster speed thins it.
    int32_t old = m_state.speed;
    if ((old < 0 && speed > 0) || (old > 0 && speed < 0)) {
      ClearPlayQ();
    } else if (old != 0 && speed != 0) {
      uint32_t q = (uint32_t)speed / (uint32_t)old;
      if (q >= 2 && videoList) {
        DFRAME* a[DEVIO_AUDIO_PAIRS];
        for (int i = 0; i < audioCount; ++i) a[i] = static_cast<DFRAME*>(d_ListHead(audio[i]));
        uint32_t pos = 0;
        for (DFRAME* f = static_cast<DFRAME*>(d_ListHead(videoList)); f; ++pos) {
          DFRAME* nextVideo = static_cast<DFRAME*>(d_ListNext(videoList, f));
          bool keep = pos % q == 0;
          for (int i = 0; i < audioCount; ++i) {
            DFRAME* nextAudio = a[i] ? static_cast<DFRAME*>(d_ListNext(audio[i], a[i])) : nullptr;
            if (!keep && a[i]) dropFrame(a[i], "DFrameFree-FAIL(SpeedA)");
            a[i] = nextAudio;
          }
          if (!keep) {
            ErrOut("Speed free %d", f->frameNumber);
            dropFrame(f, "DFrameFree-FAIL(SpeedV)");
          }
          f = nextVideo;
        }
      } else if (q < 2 && (uint32_t)old / (uint32_t)speed != 0) {
        ClearPlayQ();
      }
    }

    // 2. Nothing queued: nothing to time.
    uint32_t count = (videoList ? d_ListCount(videoList) : 0) + (otherList ? d_ListCount(otherList) : 0);
    if (!videoList || count == 0) return -1;

    // 3. From the oldest entry, with the audio cursors at the oldest audio.
    VideoWalk walk{videoList, otherList};
    DFRAME* f = walk.first();
    DFRAME* a[DEVIO_AUDIO_PAIRS];
    auto audioToTails = [&] {
      for (int i = 0; i < audioCount; ++i) a[i] = static_cast<DFRAME*>(d_ListTail(audio[i]));
    };
    audioToTails();
    SpeedTransfer transfer(speed);
    if (firstFrame == -1 && f) firstFrame = f->frameNumber;

    // 4. Time each source frame.
    int32_t lastNumber = 0;
    bool haveLast = false;
    for (uint32_t steps = 0; f && steps < count; ++steps) {
      DFRAME* next = walk.next(f);
      // Added split entries belong to the entry before them, which SetAllRep
      // timed together with them.
      if (haveLast && f->frameNumber == lastNumber && (f->positionFlags & DEVIO_POS_SPLIT_ENTRY)) {
        f = next;
        continue;
      }
      devioSetFrameSpeed(f, m_state.speed);
      int32_t rep = transfer.repeat();
      bool skipped = speed >= 1 && speed <= kMaxTimedSpeed && rep == 0;
      if (skipped) {
        if (f->framesLeft != devioRepeatTotal(f)) SetAllRep(videoList, otherList, 0, f->frameNumber, f);
      } else {
        f->framesLeft = rep;
        if (rep != devioRepeatTotal(f)) SetAllRep(videoList, otherList, rep, f->frameNumber, f);
      }
      next = walk.next(f); // SetAllRep may have dropped entries after f
      for (int i = 0; i < audioCount; ++i)
        if (a[i]) {
          a[i]->framesLeft = f->framesLeft;
          devioSetFrameSpeed(a[i], devioFrameSpeed(f));
        }
      lastNumber = f->frameNumber;
      haveLast = true;
      if (f->frameNumber < firstFrame) {
        for (int i = 0; i < audioCount; ++i)
          if (a[i]) dropFrame(a[i], "DFrameFree-FAIL(SpeedA)");
        ErrOut("Speed free %d", f->frameNumber);
        dropFrame(f, "DFrameFree-FAIL(SpeedV)");
        audioToTails();
      } else {
        result = 0;
        for (int i = 0; i < audioCount; ++i)
          if (a[i]) a[i] = static_cast<DFRAME*>(d_ListPrev(audio[i], a[i]));
      }
      transfer.next();
      f = next;
    }
  } catch (const std::exception& e) {
    ErrOut("ERROR: Exception CDevio::SetSpeedQ\n%s(%d) %s", DEVIO_SOURCE, __LINE__, e.what());
  } catch (...) {
    ErrOut("ERROR: Exception CDevio::SetSpeedQ\n%s(%d) ", DEVIO_SOURCE, __LINE__);
  }
  return result;
}

int32_t CDevio::SetSpeed(int32_t speed, int32_t firstFrame)
{
  if (!m_playQ) return -1;
  d_ListLock(m_playQ);
  int32_t r = SetSpeedQ(speed, firstFrame, m_playQ, nullptr, m_audioPlayQ);
  d_ListUnLock(m_playQ);
  return r;
}

int32_t CDevio::SplitFrame(d_List* list, DFRAME* frame)
{
  if (!list || !frame) return -1;
  int32_t rep = frame->framesLeft;
  if (rep <= (int32_t)m_maxFrameUnits) return 0;

  DFRAME* src = frame;
  DFRAME* entry = nullptr;
  if (DFrameMem(DFM_SHARE, 0, (uintptr_t)&src, &entry) != 0 || !entry) {
    entry = nullptr;
    DFrameMem(DFM_LOCK, 0, 0, &src);
    if (DFrameMem(DFM_COPY, 0, (uintptr_t)&src, &entry) != 0 || !entry) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", "DFrameCopy-FAIL(SplitCopy)");
      return -1;
    }
  }
  memset(entry->link, 0, sizeof(entry->link));
  int32_t half = rep / 2;
  entry->framesLeft = half;
  frame->framesLeft = rep - half;
  devioSetRepeatTotal(entry, devioRepeatTotal(frame));
  entry->positionFlags |= DEVIO_POS_SPLIT_ENTRY;
  if (d_ListAddHead(list, entry)) {
    frame->positionFlags |= DEVIO_POS_HAS_SPLITS;
    return 0;
  }
  if (DFrameMem(DFM_FREE, 0, 0, &entry) != 0)
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", "DFrameFree-FAIL(SplitFrame)");
  return -1;
}

int32_t CDevio::SetAllRep(d_List* list, d_List* otherList, int32_t total, int32_t frameNumber, DFRAME* frame)
{
  if (!frame) return 0;
  const int32_t cap = m_maxFrameUnits ? (int32_t)m_maxFrameUnits : 0x7FFFFFFF;
  VideoWalk walk{list, otherList};
  int32_t remaining = total > 0 ? total : 0;
  int64_t sum = 0;
  bool first = true;
  for (DFRAME* cur = frame; cur && cur->frameNumber == frameNumber;) {
    DFRAME* next = walk.next(cur);
    sum += cur->framesLeft;
    if (first || remaining > 0) {
      int32_t c = remaining < cap ? remaining : cap;
      devioSetRepeatTotal(cur, total);
      cur->framesLeft = c;
      remaining -= c;
      first = false;
    } else {
      dropFrame(cur, "DFrameFree-FAIL(SetAllRep)");
    }
    cur = next;
  }
  if (sum != total) return 0;

  // The cap split the total into more entries than there are: add them.
  d_List* own = ownerOf(frame);
  while (remaining > 0 && own) {
    DFRAME* src = frame;
    DFRAME* entry = nullptr;
    if (DFrameMem(DFM_SHARE, 0, (uintptr_t)&src, &entry) != 0 || !entry) return -1;
    memset(entry->link, 0, sizeof(entry->link));
    int32_t c = remaining < cap ? remaining : cap;
    entry->framesLeft = c;
    devioSetRepeatTotal(entry, total);
    entry->positionFlags &= ~DEVIO_POS_HAS_SPLITS;
    if (!d_ListInsert(own, frame, entry)) {
      if (DFrameMem(DFM_FREE, 0, 0, &entry) != 0)
        ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DevIOBase): %s\n", "DFrameFree-FAIL(SetRepInsertFail)");
      break;
    }
    remaining -= c;
  }
  return 0;
}
