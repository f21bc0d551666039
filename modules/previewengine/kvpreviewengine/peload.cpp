// The load thread: decides which frame comes next from the play state the
// transport set, reads it through the host's threaded reader into a frame
// of the loaded-frame list, and moves frames to the display list as the
// output's play queue empties. Also the frame allocation and the emptying
// of both lists.
//
// Lists follow the suite's order: frames are added at the head and taken
// from the tail, so the tail is the oldest frame.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "framemem.h"
#include "kvutil.h"
#include "kvvideo.h"
#include "pecorvane.h"
#include "pehelpers.h"
#include "vclock.h"

namespace {

constexpr uint32_t kLinkOffset = offsetof(DFRAME_ENGINE, listLink);
// How much longer than its grace the end of play waits, in wall time, for an
// output whose own clock stands still.
constexpr uint32_t kEndWaitCapMs = 4000;

DFRAME_ENGINE* eng(DFRAME* f) { return reinterpret_cast<DFRAME_ENGINE*>(f); }
DFRAME* frameOfEntry(void* entry) { return reinterpret_cast<DFRAME*>(static_cast<uint8_t*>(entry) - kLinkOffset); }
void* entryOf(DFRAME* f) { return &eng(f)->listLink; }
bool inLoadList(DFRAME* f) { return eng(f)->listLink[2] != 0; }

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<uint32_t> g_allocCounter{0};

// Physical memory in use, per cent.
uint32_t memoryLoad()
{
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[128];
  unsigned long long total = 0, avail = 0, v;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "MemTotal: %llu", &v) == 1) total = v;
    if (sscanf(line, "MemAvailable: %llu", &v) == 1) avail = v;
  }
  fclose(f);
  return total ? (uint32_t)((total - avail) * 100 / total) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Frames.

uint32_t CPECorvane::AllocFrame(DFRAME** out, uint32_t videoBytes, uint32_t audioBytes)
{
  *out = nullptr;
  const uint32_t mode = m_playMode.load();
  if ((mode & 0x100u) && memoryLoad() > 80) return PE_E_NO_MEMORY;
  // The frames held by the engine and the output stay under the memory
  // ceiling; a few are always allowed so that play goes on.
  const uint64_t held = (uint64_t)d_ListCount(&m_loadList) + d_ListCount(&m_displayList) + m_backwardHeld.load() +
                        (m_out.open() ? m_out.bufsInPlayQ(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1) : 0u);
  const uint64_t frameBytes = (uint64_t)videoBytes + m_framePad.load() + DFRAME_ENGINE_RECORD_SIZE;
  if (held >= 3 && (held + 1) * frameBytes > peMemoryCeiling()) return PE_E_NO_MEMORY;

  DFRAME* f = nullptr;
  const uint32_t pad = m_framePad.load();
  const uint32_t bytes = (HasVideo() || videoBytes) ? videoBytes + pad : 0;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, DFRAME_ENGINE_RECORD_SIZE, &f) != 0 || !f) {
    if (d_ListCount(&m_loadList) < 2 && d_ListCount(&m_displayList) < 2)
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevUtil): %s\n", "\nERROR Unable to get memory for frame ");
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevUtil): %s\n", "\nERROR Unable to get heap memory for frame ");
    return PE_E_NO_MEMORY;
  }
  DFRAME_ENGINE* e = eng(f);
  memset(e->listLink, 0, sizeof e->listLink);
  memset(e->audio, 0, sizeof e->audio);
  memset(f->link, 0, sizeof f->link);
  if (pad && f->data && f->capacity > pad) {
    vidBlackData(f->data, m_videoFourCC.load(), pad);
    f->data += pad;
    f->capacity -= pad;
    f->flags |= DFRAME_F_BLACK_PREFIX;
    f->aux = e->aux;
    f->auxSize = DFRAME_ENGINE_AUX_BYTES;
  }
  if (HasSound()) {
    const uint32_t mask = m_audioChannelMask.load();
    for (int i = 0; i < DFRAME_AUDIO_PAIRS && (mask & (3u << (2 * i))); ++i) {
      DFRAME* a = nullptr;
      if (DFrameMem(DFM_ALLOC_HEAP, audioBytes, DFRAME_RECORD_SIZE, &a) != 0 || !a) {
        ReleaseFrame(&f);
        return PE_E_NO_MEMORY;
      }
      memset(a->link, 0, sizeof a->link);
      e->audio[i] = a;
    }
  }
  ++g_allocCounter;
  *out = f;
  return 0;
}

// Frames are returned to the frame memory whether or not an output is
// open, so frames loaded without an output do not stay allocated.
void CPECorvane::ReleaseFrame(DFRAME** frame)
{
  if (!frame || !*frame) return;
  DFrameMemFreeEngineFrame(frame);
  *frame = nullptr;
}

int32_t CPECorvane::EmptyLoadList()
{
  d_ListLock(&m_loadList);
  m_ramCursor = nullptr;
  m_ramFull = false;
  m_ramEnd = false;
  while (void* entry = d_ListRemoveTail(&m_loadList)) {
    DFRAME* f = frameOfEntry(entry);
    if (f->link[2]) d_ListRemove(&m_displayList, f);
    ReleaseFrame(&f);
  }
  d_ListUnLock(&m_loadList);
  return 0;
}

int32_t CPECorvane::EmptyDisplayList()
{
  d_ListLock(&m_displayList);
  void* e = d_ListTail(&m_displayList);
  while (e) {
    void* prev = d_ListPrev(&m_displayList, e);
    DFRAME* f = static_cast<DFRAME*>(e);
    if (!inLoadList(f) && DFrameMem(DFM_MAY_RELEASE, 0, 0, &f) != 0) {
      d_ListRemove(&m_displayList, f);
      ReleaseFrame(&f);
    }
    e = prev;
  }
  d_ListUnLock(&m_displayList);
  return 0;
}

// The sought frame in the loaded-frame list (caller holds its lock): frames
// older than it are released unless in RAM mode. Outside RAM mode only a
// frame loaded as a still counts: one loaded for play (a round of the play a
// step just paused, at the step's frame) is never shown as a still.
DFRAME* CPECorvane::FindLoaded(int32_t frame)
{
  const bool ram = (m_playMode.load() & 0x100u) != 0;
  void* e = d_ListTail(&m_loadList);
  while (e) {
    void* next = d_ListPrev(&m_loadList, e);
    DFRAME* f = frameOfEntry(e);
    if (f->frameNumber == frame && (ram || dframePlayStamp(f) == 0)) {
      if (!ram) d_ListRemove(&m_loadList, e);
      return f;
    }
    if (!ram) {
      d_ListRemove(&m_loadList, e);
      if (e == m_ramCursor) m_ramCursor = nullptr;
      ReleaseFrame(&f);
    }
    e = next;
  }
  return nullptr;
}

void CPECorvane::FillSilence(DFRAME* a, int64_t samples, uint32_t slack)
{
  if (!a || !a->data) return;
  uint64_t len = (uint64_t)samples * m_audioBits.load() / 4;
  if (len > a->capacity) len = a->capacity;
  uint64_t zero = len + slack;
  if (zero > a->capacity) zero = a->capacity;
  memset(a->data, 0, (size_t)zero);
  a->length = (uint32_t)len;
}

void CPECorvane::ForgetBackward()
{
  for (DFRAME*& f : m_backward)
    if (f) DFrameMem(DFM_FREE, 0, 0, &f);
  m_backwardFirst = -1;
  m_backwardCount = 0;
  m_backwardHeld = 0;
}

uint32_t CPECorvane::ReadBackward(int32_t frame, DFRAME* set, uint32_t format, uint32_t frameBytes, double speed)
{
  MFTRHANDLE reader = m_reader.load();
  const int32_t at = frame - m_backwardFirst;
  if (m_backwardFirst >= 0 && at >= 0 && at < m_backwardCount && m_backward[at]) {
    // Held from the run read before: copy it into the set, whose buffer
    // the output takes.
    DFRAME* c = m_backward[at];
    if (c->length > set->capacity) return PE_E_READ;
    // The set's own buffer layout (a black lead-in before its data) stays.
    const uint32_t prefix = set->flags & DFRAME_F_BLACK_PREFIX;
    memcpy(&set->flags, &c->flags, offsetof(DFRAME, aux) - offsetof(DFRAME, flags));
    set->flags = (set->flags & ~DFRAME_F_BLACK_PREFIX) | prefix;
    memcpy(set->data, c->data, c->length);
    set->length = c->length;
    set->positionFlags = c->positionFlags;
    set->pictureFlags = c->pictureFlags;
    DFrameMem(DFM_FREE, 0, 0, &m_backward[at]);
    m_backwardHeld = m_backwardHeld.load() - 1;
    // Frames after it are behind the play now.
    for (int i = at + 1; i < m_backwardCount; ++i)
      if (m_backward[i]) {
        DFrameMem(DFM_FREE, 0, 0, &m_backward[i]);
        m_backwardHeld = m_backwardHeld.load() - 1;
      }
    m_backwardCount = at;
    return 0;
  }
  ForgetBackward();
  // As many frames as the memory ceiling leaves beside the frames on their
  // way to the output, and a few to spare for those.
  const uint64_t held = (uint64_t)d_ListCount(&m_loadList) + d_ListCount(&m_displayList) +
                        (m_out.open() ? m_out.bufsInPlayQ(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1) : 0u);
  const uint64_t perFrame = (uint64_t)frameBytes + DFRAME_RECORD_SIZE;
  const uint64_t fit = peMemoryCeiling() / perFrame;
  int32_t run = fit > held + 8 ? (int32_t)std::min<uint64_t>(fit - held - 8, kBackwardRun) : 0;
  if (run > frame) run = frame;
  const int32_t first = frame - run;
  // Read forward: the reader reads ahead in that direction meanwhile.
  mftrSetReadSpeed(reader, 2, MEDIACMD_SPEED_UNIT);
  int32_t count = 0;
  for (; count < run; ++count) {
    DFRAME* f = nullptr;
    if (DFrameMem(DFM_ALLOC_HEAP, frameBytes, DFRAME_RECORD_SIZE, &f) != 0 || !f) break;
    if (mftrReadFrameUnc(reader, (uint32_t)(first + count), 1, 1, 1, f, nullptr, format) != 0) {
      DFrameMem(DFM_FREE, 0, 0, &f);
      break;
    }
    f->frameNumber = first + count;
    if (f->length > f->capacity) f->length = f->capacity;
    m_backward[count] = f;
  }
  // A run cut short is of no use: the frames before the gap are not next.
  if (count < run) {
    for (int i = 0; i < count; ++i) DFrameMem(DFM_FREE, 0, 0, &m_backward[i]);
    count = 0;
  }
  m_backwardFirst = count ? first : -1;
  m_backwardCount = count;
  m_backwardHeld = count;
  const uint32_t r = mftrReadFrameUnc(reader, (uint32_t)frame, 1, 1, 1, set, nullptr, format);
  mftrSetReadSpeed(reader, 2, (int32_t)(speed * 65520));
  return r;
}

uint32_t CPECorvane::LoadFrame(int32_t frame, int32_t format)
{
  std::unique_lock<std::recursive_mutex> g(m_lock);
  const uint32_t t0 = vsyncGetCurMs();
  const int32_t state0 = m_loadState.load();
  const uint32_t flush0 = m_pauseFlush.load();
  MFTRHANDLE reader = m_reader.load();
  if (!m_file.load() || !reader) return PE_BUSY;
  const bool ram = (m_playMode.load() & 0x100u) != 0;
  const bool video = HasVideo(), sound = HasSound();
  if (!ram) {
    if (d_ListCount(&m_loadList) >= 8) return PE_BUSY;
    if (video && m_out.open() && m_out.bufsInPlayQ(m_videoChannelMask, 1) >= 62) return PE_BUSY;
    if (sound && m_out.open() && m_out.bufsInPlayQ(3, 0) >= 62) return PE_BUSY;
  }
  // The host reads sound by sample position and count: this frame's sound
  // is the samples of its place on the audio clock, so that frames played
  // in order hand over every sample once, and a frame sought to its own.
  const int64_t firstSample = m_audioClock.samplesBefore(frame);
  const int64_t frameSamples = m_audioClock.samplesBefore((int64_t)frame + 1) - firstSample;
  const uint32_t align = m_audioBlockAlign > 4 ? m_audioBlockAlign : 4;
  const uint32_t blackCode = m_videoInfo.bmi.compression;
  const double speed = m_playSpeed.load();
  const int32_t shownAtStart = (int32_t)m_lastShown.load();
  // Reverse play at up to normal speed of a file reads runs forward, into
  // the engine's own run of frames (engine lock).
  const bool backward = video && state0 == 2 && speed < 0 && speed >= -1.0 && !ram && !m_networkSource.load();
  if (!backward && m_backwardFirst != -1) ForgetBackward();
  // The reads leave the engine lock to the window's commands: a first
  // picture may take a tenth of a second to decode, and a size or the sound
  // waits for a read ahead on the same handle. The reader stays open
  // meanwhile; what was read from a source closed or replaced meanwhile is
  // dropped.
  const uint32_t gen = m_sourceGen.load();
  std::shared_lock<std::shared_mutex> use(m_readerUse);
  if (!backward) {
    m_readOutside = true;
    g.unlock();
  }
  // On every return: the reader's use given up before the engine lock is
  // taken again (lock order), then the colours held meanwhile handed on.
  struct EndRead {
    CPECorvane* e;
    std::unique_lock<std::recursive_mutex>& g;
    std::shared_lock<std::shared_mutex>& use;
    ~EndRead()
    {
      if (use.owns_lock()) use.unlock();
      if (!g.owns_lock()) g.lock();
      e->m_readOutside = false;
      e->GiveHeldColourSets();
    }
  } endRead{this, g, use};
  uint32_t audioBuffer = m_audioFrameBytes.load();
  if (sound) {
    uint32_t n = mftrReadFrameUnc(reader, (uint32_t)firstSample, (uint32_t)frameSamples, 3, 0, nullptr, nullptr,
                                  0xFFFFFFFFu);
    if (n == 0xFFFFFFFFu) n = 0;
    m_audioFrameBytes = n;
    const uint64_t need = (uint64_t)frameSamples * align;
    if (n && n < need) n = (uint32_t)need;
    // Without sound in the source the frame's silence is its whole length:
    // a sound board plays the pictures at the pace of what it is given, so
    // a shorter record would play a clip below 10 frames a second too fast.
    const uint64_t tenth = (uint64_t)m_audioRate.load() * align / 10;
    audioBuffer = n ? n + 10240 : (uint32_t)(need > tenth ? need + 10240 : tenth);
  }
  DFRAME* set = nullptr;
  uint32_t readResult = 0;
  if (video) {
    const uint32_t vb = mftrReadFrameUnc(reader, (uint32_t)frame, 1, 1, 1, nullptr, nullptr, (uint32_t)format);
    if (vb == 0 || vb == 0xFFFFFFFFu) return PE_E_NO_SIZE;
    m_videoFrameBytes = vb;
    if (uint32_t r = AllocFrame(&set, vb, audioBuffer)) return r;
    if (backward) {
      readResult = ReadBackward(frame, set, (uint32_t)format, vb, speed);
    } else {
      mftrSetReadSpeed(reader, state0, (int32_t)(speed * 65520));
      readResult = mftrReadFrameUnc(reader, (uint32_t)frame, 1, 1, 1, set, nullptr, (uint32_t)format);
    }
    if (readResult == 0) {
      set->frameNumber = frame;
      if (set->length > set->capacity) set->length = set->capacity;
    }
  } else {
    const uint32_t bytes = AbsHeight() * (uint32_t)m_width.load() * 4u;
    if (uint32_t r = AllocFrame(&set, bytes, audioBuffer)) return r;
    if (set->data) {
      set->length = bytes < set->capacity ? bytes : set->capacity;
      vidBlackData(set->data, blackCode, set->length);
    }
    set->flags = DFRAME_F_BLACK;
    set->frameNumber = frame;
    set->tc1 = set->tc2 = (uint32_t)frame;
  }
  DFRAME_ENGINE* e = eng(set);
  if (readResult == 0 && sound) {
    const uint32_t mask = m_audioChannelMask.load();
    const int32_t sel = m_selectedAudioPair.load();
    uint32_t keptLength = 0;
    bool failed = false;
    for (int i = 0; i < 16 && mask >= (3u << (2 * i)); ++i) {
      DFRAME* a = e->audio[i];
      if (!a) continue;
      int src = i;
      if (sel >= 0 && sel < 16) {
        if (i == 0) src = sel;
        else if (i == sel) src = 0;
      }
      uint32_t r = 0xFFFFFFFFu;
      if (!failed || m_networkSource.load())
        r = mftrReadFrameUnc(reader, (uint32_t)firstSample, (uint32_t)frameSamples, 3u << (2 * src), 0, a, nullptr,
                             0xFFFFFFFFu);
      if (r != 0 && !m_networkSource.load()) failed = true;
      if (r == 0 && a->length) {
        keptLength = a->length;
      } else if (i == 0 || m_networkSource.load()) {
        FillSilence(a, frameSamples, 4096);
        keptLength = a->length;
      } else {
        uint32_t len = keptLength < a->capacity ? keptLength : a->capacity;
        if (a->data) memset(a->data, 0, len);
        a->length = len;
      }
      if (a->length > a->capacity) a->length = a->capacity;
      a->frameNumber = video ? shownAtStart : frame;
    }
  }
  use.unlock();
  if (!g.owns_lock()) g.lock();
  m_readOutside = false;
  if (m_sourceGen.load() != gen) {
    // Read from a source closed or replaced meanwhile: never shown.
    ReleaseFrame(&set);
    return PE_BUSY;
  }
  m_readResult = (int32_t)readResult;
  if (readResult == 0 && video) KeepTimecodes(set);
  if (m_readResult.load() != 0) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(prevCorvane): Unable to read frame %d (0x%08X)\n", frame,
              (unsigned)m_readResult.load());
    if (m_lastLoaded.load() != -1) {
      const double last = m_lastShown.load();
      if (last + 1 >= (double)m_length.load())
        m_lastShown = (double)m_length.load();
      else if (last >= 1)
        m_lastShown = last - 1;
    }
    ReleaseFrame(&set);
    if (m_networkSource.load()) {
      sleepMs(3);
      return 2;
    }
    if (m_playMode.load() & 0x6u) {
      m_lastShown = m_lastShown.load() + 1;
      return PE_E_READ;
    }
    if (state0 == 2 && speed >= 0) {
      // Play ends at the damage once the frames before it are shown (a
      // pause now would drop the second of them the output has queued); a
      // file that now counts fewer frames has that length.
      MFHANDLE fh = m_file.load();
      XJQSYSTEM sys;
      memset(&sys, 0, sizeof sys);
      if (mfGetFileInfo(&fh, 0xFFFFFFFFu, &sys, nullptr, nullptr, nullptr) == 0 && sys.totalFrames > 0 &&
          (int32_t)sys.totalFrames < m_length.load() && (int32_t)sys.totalFrames >= frame) {
        m_sysInfo.totalFrames = sys.totalFrames;
        m_videoInfo.length = sys.totalFrames;
        m_length = (int32_t)sys.totalFrames;
      }
      m_playEnd = (double)frame;
      m_lastShown = (double)frame;
      return PE_E_READ;
    }
    BuildCmd(&m_cmd, MCMD_PAUSE);
    m_loadState = 0;
    m_enginePlays = false;
    m_seekFrame = -1;
    const int32_t len = m_length.load();
    if (len > 10 && m_lastShown.load() + 10 <= len && m_out.open()) return SendOutput(&m_cmd);
    return PE_E_READ;
  }
  m_lastLoaded = frame;

  if (sound) {
    m_audioClock.advance();
  } else if (!m_noSilence.load()) {
    m_audioClock.advance();
    const int64_t samples = frameSamples;
    for (int i = 0; i < DFRAME_AUDIO_PAIRS; ++i) {
      if (!e->audio[i]) continue;
      FillSilence(e->audio[i], samples, 8);
      e->audio[i]->frameNumber = frame;
    }
  }
  double rep = speed != 0 ? fabs(1.0 / speed) : 1.0;
  set->framesLeft = (int32_t)(rep > 1 ? rep : 1);

  if (m_networkSource.load()) {
    MEDIACMD c;
    BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
    c.item = 20000;
    c.speed = 65520;
    c.value = 0;
    MFHANDLE fh = m_file.load();
    mfSetMode(&fh, &c);
    const int32_t n = c.value;
    if (n != 0 && n != -1 && c.videoMask != 0xFFFFFFFFu && c.audioMask != 0xFFFFFFFFu) {
      int32_t target = m_frameMs.load() ? m_bufferingMs.load() / m_frameMs.load() : 10;
      if (!m_hardwareOutput && target < 10) target = 10;
      if (c.start > target) target = c.start;
      if (n > (int32_t)(target * 1.5)) {
        BuildCmd(&c, MCMD_SET_ITEM, 0x10040);
        c.item = 20000;
        c.value = target / 2;
        mfSetMode(&fh, &c);
        m_readResult = 2;
      } else if (n > target + 1) {
        m_readResult = 2;
      }
    }
  }

  // Checked and added under the list lock, which a pause holds while it
  // empties the lists: a played frame read across a pause (or a seek, step
  // or stop, whose flush the count shows) is of the play before it, and
  // left in the list it would go out first when play starts again.
  d_ListLock(&m_loadList);
  const bool current =
      m_loadState.load() == state0 && (state0 != 2 || ((flush0 & 1u) == 0 && m_pauseFlush.load() == flush0));
  if (current) {
    // Only frames loaded for play carry the play stamp; the rest are stills.
    dframeSetPlayStamp(set, state0 == 2 ? DFRAME_PLAY_STAMP : 0);
    if (!d_ListAddHead(&m_loadList, entryOf(set))) {
      d_ListUnLock(&m_loadList);
      ReleaseFrame(&set);
      return PE_E_LIST;
    }
  } else {
    ReleaseFrame(&set);
  }
  d_ListUnLock(&m_loadList);
  const uint32_t t = vsyncGetCurMs() - t0;
  if (t > m_loadMax.load()) m_loadMax = t;
  if (t < m_loadMin.load() || m_loadMin.load() == 0) m_loadMin = t;
  const uint32_t avg = m_loadAvg.load();
  m_loadAvg = ((avg ? avg : t) + t) / 2;
  return (uint32_t)m_readResult.load();
}

// Whether the loaded-frame list holds the frame (RAM mode).
bool CPECorvane::HeldInMemory(int32_t frame)
{
  d_ListLock(&m_loadList);
  bool found = false;
  for (void* e = d_ListTail(&m_loadList); e && !found; e = d_ListPrev(&m_loadList, e))
    found = frameOfEntry(e)->frameNumber == frame;
  d_ListUnLock(&m_loadList);
  return found;
}

// ---------------------------------------------------------------------------
// Growing files.

// A plain file whose plug-in does not report growth: when the file is
// larger than at open, the source is opened again beside the current one
// and taken over when it holds more frames. Engine lock held.
bool CPECorvane::FollowGrowingFile()
{
  if (m_networkSource.load() || !m_sourceName) return false;
  struct stat st;
  if (stat(m_sourceName, &st) != 0 || (int64_t)st.st_size <= m_lastFileSize) return false;
  m_lastFileSize = (int64_t)st.st_size;
  MFHANDLE nf = mfOpen(m_sourceName, 0x80000000u, 1, nullptr, 3, 0x80, 0x80000000u);
  if (!nf) return false;
  XJQSYSTEM sys;
  memset(&sys, 0, sizeof sys);
  mfGetFileInfo(&nf, 0xFFFFFFFFu, &sys, nullptr, nullptr, nullptr);
  if ((int32_t)sys.totalFrames <= m_length.load()) {
    mfClose(&nf);
    return false;
  }
  MFHANDLE of = m_file.load();
  XJQVIDEO sysVid;
  XJQAUDIO sysAud;
  memset(&sysVid, 0, sizeof sysVid);
  memset(&sysAud, 0, sizeof sysAud);
  const bool haveVid = mfGetSysInfo(&of, m_videoChannelMask ? m_videoChannelMask.load() : 1u, nullptr, &sysVid, nullptr,
                                    nullptr) == 0;
  if (haveVid && m_videoChannelMask) mfSetSysInfo(&nf, m_videoChannelMask, nullptr, &sysVid, nullptr, nullptr);
  if (m_audioCopyKept) {
    XJQAUDIO a = m_audioCopy;
    mfSetSysInfo(&nf, m_audioChannelMask, nullptr, nullptr, &a, nullptr);
  }
  MFTRHANDLE nr = mftrOpen(nf);
  if (!nr) {
    mfClose(&nf);
    return false;
  }
  mftrSetReadAhead(nr, kReaderDepth);
  MFTRHANDLE orr = m_reader.exchange(nr);
  m_file = nf;
  CloseSource(orr, of);
  m_sysInfo.totalFrames = sys.totalFrames;
  m_videoInfo.length = sys.totalFrames;
  m_length = (int32_t)sys.totalFrames;
  return true;
}

void CPECorvane::CheckGrowth(uint32_t, bool* growthFlag)
{
  std::lock_guard<std::recursive_mutex> g(m_lock);
  MFHANDLE f = m_file.load();
  if (!f) return;
  MEDIACMD c;
  BuildCmd(&c, MCMD_GET_ITEM, 0x10040);
  c.item = MCMD_ITEM_METADATA;
  c.value = XJQID_TOTAL_LENGTH;
  const uint32_t r = mfSetMode(&f, &c);
  bool grown = false;
  if (r != 0xFFFFFFFFu && (uint32_t)c.value == 0x10000000u && (uint32_t)c.start != m_videoInfo.length) {
    m_videoInfo.length = (uint32_t)c.start;
    m_sysInfo.totalFrames = (uint32_t)c.start;
    m_length = c.start;
    grown = true;
  } else {
    grown = FollowGrowingFile();
  }
  if (grown) {
    m_playEnd = (double)m_length.load();
    if (m_lastShown.load() > (double)m_length.load()) m_lastShown = 0.0;
    m_endPauseSent = false;
    *growthFlag = true;
  } else {
    *growthFlag = false;
  }
}

// ---------------------------------------------------------------------------
// The thread.

// Moves one frame from the loaded-frame list to the display list; both
// lists locked by the caller.
void CPECorvane::MoveToDisplay(int32_t* prevCursorFrame)
{
  const bool ram = (m_playMode.load() & 0x100u) != 0;
  DFRAME* f = nullptr;
  if (!ram) {
    void* e = d_ListRemoveTail(&m_loadList);
    if (!e) return;
    f = frameOfEntry(e);
  } else {
    void* e;
    const bool forward = m_playSpeed.load() >= 0;
    if (!m_ramCursor)
      e = forward ? d_ListTail(&m_loadList) : d_ListHead(&m_loadList);
    else
      e = forward ? d_ListPrev(&m_loadList, m_ramCursor) : d_ListNext(&m_loadList, m_ramCursor);
    // In loop mode the walk starts over once the whole source is held, or
    // as much of it as the memory holds.
    const bool whole = (int32_t)d_ListCount(&m_loadList) >= m_length.load() || m_ramFull.load();
    if (!e && (m_playMode.load() & 0x2u) && whole)
      e = forward ? d_ListTail(&m_loadList) : d_ListHead(&m_loadList);
    if (!e) {
      if (m_ramFull.load() && forward) m_ramEnd = true;
      return;
    }
    m_ramCursor = e;
    f = frameOfEntry(e);
    if (f->link[2]) return; // still waiting in the display list
    f->framesLeft = 1;
    f->positionFlags &= ~0x6u;
    if (f->frameNumber != *prevCursorFrame + 1 && f->frameNumber != *prevCursorFrame - 1) f->positionFlags |= 0x2u;
    *prevCursorFrame = f->frameNumber;
  }
  f->link[2] = 0;
  if (!d_ListAddHead(&m_displayList, f)) {
    if (!ram) ReleaseFrame(&f);
    return;
  }
  WakeDisplay();
}

void CPECorvane::LoadThread()
{
  if (m_loadActive.exchange(true)) return;
  // The run flag is the starter's: set here it would undo a close that came
  // before this thread got going, and the thread would never end.
  int32_t prevFrame = -1, retries = 0, rounds = 0, prevCursorFrame = -2;
  uint32_t endSince = 0, turnSince = 0;
  // The output's frame, and its own time of it, when the end's wait last
  // started again.
  int32_t endOut = -1;
  uint32_t endOutMs = 0;
  // The last still taken as done, until the output shows it: a busy output
  // can lose a still, which nothing would send again.
  int32_t checkStill = -1, stillTries = 0;
  uint32_t checkGen = 0, checkAt = 0;
  bool growth = true;
  const auto watchStill = [&](int32_t seek, uint32_t gen) {
    // The same still sent again keeps its count of tries.
    if (seek != checkStill || gen != checkGen) stillTries = 0;
    checkStill = seek;
    checkGen = gen;
    checkAt = vsyncGetCurMs();
  };
  // The still request taken as done. A seek to the same frame made between
  // the generation check and the exchange looks like this one: when the
  // generation moved meanwhile it is put back, so that seek is not lost.
  const auto consumeSeek = [&](int32_t seek, uint32_t gen) {
    int32_t expect = seek;
    if (!m_seekFrame.compare_exchange_strong(expect, -1)) return;
    if (m_seekGen.load() != gen) {
      int32_t none = -1;
      m_seekFrame.compare_exchange_strong(none, seek);
      return;
    }
    watchStill(seek, gen);
  };
  uint32_t lastCheck = vsyncGetCurMs();
  while (m_loadRun.load()) {
    bool worked = false;
    // a. Growing files.
    const uint32_t now = vsyncGetCurMs();
    // Play that has loaded the last frame looks for growth at once, so that
    // it goes on instead of ending at the old end.
    const bool atEnd = m_loadState.load() == 2 && m_playSpeed.load() >= 0 && m_length.load() > 0 &&
                       m_lastShown.load() >= m_length.load() && !(m_playMode.load() & 0x100u);
    if (m_file.load() && (now - lastCheck > 3000 || (now - lastCheck > 500 && m_loadState.load() == 1 && growth) ||
                          (atEnd && now - lastCheck > 100))) {
      lastCheck = now;
      CheckGrowth(now, &growth);
    }
    if (m_playEnd.load() == -1.0 && m_length.load() > 0) m_playEnd = (double)m_length.load();
    // b. The output's transport state.
    uint32_t isVideo;
    const uint32_t chan = Channel(&isVideo);
    // A seek, step or stop during play pauses the output without changing
    // the state read here: a flush since tells that this round's play
    // state is of before their pause.
    uint32_t flushAtState = m_pauseFlush.load();
    if (m_out.open() && m_ready.load()) {
      std::lock_guard<std::mutex> sl(m_loadStateLock);
      flushAtState = m_pauseFlush.load();
      const uint32_t s = m_out.status(chan ? chan : 1, isVideo);
      m_loadState = (int32_t)(s > 100 ? 1 : s);
      if (s == 2) m_playPending = false;
    }
    const int32_t state = m_loadState.load();
    const int32_t len = m_length.load();
    const uint32_t mode = m_playMode.load();
    bool rangeOut = false, rangeIn = false;
    int32_t rangeStart = 0, rangeEnd = 0;
    {
      std::lock_guard<std::mutex> g(m_rangeLock);
      rangeOut = (m_rangeCmd.flags & 0x400u) != 0;
      rangeIn = (m_rangeCmd.flags & 0x100u) != 0;
      rangeStart = m_rangeCmd.start;
      rangeEnd = m_rangeCmd.end;
    }
    // c. Ends of the media in loop and palindrome modes.
    double speed = m_playSpeed.load();
    double shown = m_lastShown.load();
    if ((mode & 0x6u) && state == 2 && len > 0) {
      if (speed >= 0 && (shown >= len || (rangeOut && shown >= rangeEnd))) {
        if (mode & 0x2u) {
          m_lastShown = (rangeOut && rangeIn) ? (double)rangeStart : 0.0;
        } else {
          // The bounce turns without pausing, so the frames already queued
          // play out, and the last frame is not shown twice.
          const double back = (prevFrame == len - 1) ? (double)(len - 1) - fabs(speed) : (double)(len - 1);
          m_lastShown = back < 0 ? 0.0 : back;
          if (mode & 0x100u)
            Reverse(-speed);
          else
            TurnAfterQueued(-speed);
        }
      } else if (speed < 0 && ((shown <= 0 && m_lastLoaded.load() == 0) || (rangeIn && rangeStart >= shown))) {
        if (mode & 0x2u) {
          // Backward within a range wraps to the frame before the out point.
          m_lastShown = rangeIn ? (double)((rangeOut ? rangeEnd : len) - 1) : (double)(len - 1);
        } else {
          const double fwd = prevFrame == 0 ? fabs(speed) : 0.0;
          m_lastShown = fwd < len ? fwd : 0.0;
          if (mode & 0x100u)
            Reverse(-speed);
          else
            TurnAfterQueued(-speed);
        }
      }
    }
    speed = m_playSpeed.load();
    shown = m_lastShown.load();
    // d. Backward play stands at frame 0.
    const bool atStart = speed < 0 && shown <= 0 && m_lastLoaded.load() == 0 && !(mode & 0x6u);
    // e. The end.
    double end = m_playEnd.load();
    // A live source (length unknown, all ones) has no end to play to.
    if (end < 0 && len == -1)
      end = (double)INT32_MAX;
    else if (end < 0 && len != 0)
      end = len;
    if (rangeOut && speed >= 0 && rangeEnd >= 0 && rangeEnd < end) end = rangeEnd;
    // f. Load one frame. While playing a pending seek is taken first.
    if (state == 2) {
      const int32_t seek = m_seekFrame.exchange(-1);
      // Their seek is published after their flush has begun: taken as
      // play's it would be loaded as a played frame of a play now paused
      // and its still never shown. It is put back, and the state read again.
      // Read while a flush was under way, the state may be of before its pause.
      if (seek != -1 && ((flushAtState & 1u) || m_pauseFlush.load() != flushAtState)) {
        int32_t none = -1;
        m_seekFrame.compare_exchange_strong(none, seek);
        if (flushAtState & 1u) sleepMs(1);
        continue;
      }
      m_playSeek = false;
      if (seek != -1) {
        m_lastShown = seek < 0 ? 0.0 : (double)seek;
        shown = m_lastShown.load();
        prevFrame = -1;
      }
    }
    // A seek made for a play that the output has not begun yet waits for it.
    const bool stillSeek = m_seekFrame.load() != -1 && !m_playSeek.load();
    if (shown < end && !atStart && (state == 2 || stillSeek)) {
      if (state != 2) {
        const int32_t seek = m_seekFrame.load();
        if (seek != -1) m_lastShown = seek < 0 ? 0.0 : (double)seek;
      }
      shown = m_lastShown.load();
      const int32_t fr = (int32_t)shown;
      uint32_t r;
      if (state == 2 && fabs(speed) < 1 && fr == prevFrame)
        r = 0;
      else if ((mode & 0x100u) && state == 2 && HeldInMemory(fr))
        r = 0;
      else
        r = LoadFrame(fr, m_needConvert.load());
      if (r == 0 || r == 2) {
        worked = true;
        // Slow play repeats a frame rather than reading it again; a still
        // loaded before play does not count.
        prevFrame = state == 2 ? fr : -1;
        if (state == 2) {
          double next = shown + speed;
          if (speed >= 0) {
            // Beyond the end: the last frame once, then the end.
            if (next > end) next = (prevFrame < (int32_t)end - 1) ? end - 1 : end;
          } else if (next < 0) {
            next = 0;
          } else if (next > end) {
            next = end - 1;
          }
          // Under the list lock a pause that came meanwhile keeps its frame.
          d_ListLock(&m_loadList);
          if (m_loadState.load() == 2 && m_pauseFlush.load() == flushAtState) m_lastShown = next;
          d_ListUnLock(&m_loadList);
        }
      } else if (r == PE_BUSY) {
        sleepMs(d_ListCount(&m_displayList) > 3 ? 11 : 1);
      } else if (r == PE_E_LIST || r == PE_E_NO_SIZE) {
        if (shown >= end || retries > 3) {
          retries = 0;
          if (shown >= end) m_seekFrame = (int32_t)end;
        } else {
          // The file stays open under the engine lock only.
          std::unique_lock<std::recursive_mutex> fileLock(m_lock);
          MFHANDLE fh = m_file.load();
          const uint32_t k1 = fh ? mfFindKeyFrame(&fh, 1, 1, (uint32_t)fr, 1) : 0xFFFFFFFFu;
          const uint32_t k2 = fh ? mfFindKeyFrame(&fh, 1, 1, k1, 2) : 0xFFFFFFFFu;
          fileLock.unlock();
          if (k1 != 0xFFFFFFFFu && k2 != 0xFFFFFFFFu && (double)k1 - k2 >= end - shown) {
            prevFrame = fr;
            m_lastShown = shown + speed;
          } else {
            ++retries;
          }
        }
      } else if (r == PE_E_NO_MEMORY) {
        if ((mode & 0x100u) && d_ListCount(&m_loadList) > 0) m_ramFull = true;
        sleepMs(10);
      } else if (r == PE_E_READ) {
        worked = true;
      }
    }
    // g. By the state.
    const int32_t st = m_loadState.load();
    if (st != 1) checkStill = -1;
    if (st == 0) {
      EmptyDisplayList();
      if (mode & 0x100u) EmptyLoadList();
    } else if (st == 2) {
      m_displayMode = 2;
      const uint32_t q = m_out.open() ? m_out.bufsInPlayQ(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1) : 0;
      // Read before the lists are locked (the output takes locks of its own).
      const int32_t onScreen = m_turnSpeed.load() != 0.0 ? OutputFrame() : -1;
      if (q < 59) {
        d_ListLock(&m_loadList);
        d_ListLock(&m_displayList);
        const bool turning = m_turnSpeed.load() != 0.0;
        // Frames loaded in a round a flush came into are not played: the
        // output is paused since.
        const bool flushed = (flushAtState & 1u) || m_pauseFlush.load() != flushAtState;
        while (!flushed && m_loadRun.load() && d_ListCount(&m_loadList) && d_ListCount(&m_displayList) < 8 &&
               (!turning || m_turnFramesLeft.load() > 0)) {
          const uint32_t before = d_ListCount(&m_displayList);
          MoveToDisplay(&prevCursorFrame);
          if (d_ListCount(&m_displayList) == before) break;
          if (turning) --m_turnFramesLeft;
          worked = true;
        }
        // The frames of before the turn are all shown: the output turns now.
        // The last of them waits for its time in the output until then, and
        // a turn would show it at once, cutting short the frame before (with
        // a sound board the pictures wait for their sound); an output that
        // never shows it turns after a few frames' time.
        if (turning && m_turnFramesLeft.load() <= 0 && d_ListCount(&m_displayList) == 0 && q == 0) {
          const uint32_t t = vsyncGetCurMs();
          if (!turnSince) turnSince = t ? t : 1;
          const double fd = m_frameDuration.load();
          const uint32_t grace = (uint32_t)(4 * (fd > 0 ? fd : 40)) + 100;
          const double x = m_turnSpeed.load();
          if (x != 0.0 && (onScreen == m_lastPut.load() || t - turnSince > grace)) {
            Reverse(x);
            turnSince = 0;
          }
        } else if (!turning) {
          turnSince = 0;
        }
        const bool drained = d_ListCount(&m_displayList) == 0 && ((mode & 0x100u) || d_ListCount(&m_loadList) == 0) &&
                             !m_displayPutting.load();
        d_ListUnLock(&m_displayList);
        d_ListUnLock(&m_loadList);
        // End of the media: the output pauses once everything was shown.
        const bool ended = !(mode & 0x6u) && q == 0 && drained && !m_endPauseSent.load() &&
                           ((speed >= 0 && end > 0 && m_lastShown.load() >= end) || atStart || m_ramEnd.load());
        // The last frame may still be on its way or waiting for its time in
        // the output: the pause waits until it is shown (or a few frames'
        // time), so that it is not dropped.
        const uint32_t t = vsyncGetCurMs();
        uint32_t outMs = 0;
        const int32_t out = ended ? OutputFrame(&outMs) : -1;
        const int32_t lastPut = m_lastPut.load();
        if (!ended) {
          endSince = 0;
        } else if (!endSince) {
          endSince = t ? t : 1;
          endOut = out;
          endOutMs = outMs;
        } else if (out != endOut && std::abs((int64_t)lastPut - out) < std::abs((int64_t)lastPut - endOut)) {
          // A slow output still moving toward the last frame gets the wait
          // again: paused now, it would drop the frames it still holds. Its
          // distance to the last frame shrinks each time, so this ends.
          endSince = t ? t : 1;
          endOut = out;
          endOutMs = outMs;
        }
        const double fd = m_frameDuration.load();
        // Half a second beyond four frames: the output of a loaded machine
        // may stand still that long between two frames.
        const uint32_t grace = (uint32_t)(4 * (fd > 0 ? fd : 40)) + 500;
        // An output with a clock of its own (a card's frame times) is waited
        // for on that clock: a starved clock may not tick for longer than the
        // grace, and a pause then drops the frames still on the card. The
        // wall-time cap ends the wait on an output whose clock never moves.
        const bool clocked = outMs != 0 && endOutMs != 0;
        const int32_t onClock = (int32_t)(outMs - endOutMs);
        const uint32_t waited = clocked ? (onClock > 0 ? (uint32_t)onClock : 0u) : t - endSince;
        const bool capped = t - endSince > grace + kEndWaitCapMs;
        if (ended && (out == lastPut || waited > grace || capped)) {
          // An output too busy to show the last frames stops on an earlier
          // picture: the last one is shown as a still, as a seek to it would.
          // The position stands there before the pause goes out, so that
          // nobody who sees the pause reads the earlier frame as the end.
          const int32_t last = m_lastPut.load();
          const int32_t stopped = OutputFrame();
          const bool still = last >= 0 && stopped != last;
          if (still) PublishSeek(last);
          BuildCmd(&m_cmd, MCMD_PAUSE);
          m_endPauseSent = true;
          m_enginePlays = false;
          SendOutput(&m_cmd);
          if (still) {
            ErrOut("End of play: the output stopped at frame %d, frame %d shown as a still\n", (int)stopped, (int)last);
            BuildCmd(&m_cmd, MCMD_PAUSE, 0x40);
            m_cmd.value = last;
            SendOutput(&m_cmd);
          }
        }
      }
    } else {
      m_displayMode = 1;
      const uint32_t gen = m_seekGen.load();
      const int32_t seek = m_playSeek.load() ? -1 : m_seekFrame.load();
      if (seek != -1) {
        EmptyDisplayList();
        d_ListLock(&m_loadList);
        DFRAME* f = FindLoaded(seek);
        if (f) {
          f->link[2] = 0;
          if (!d_ListAddHead(&m_displayList, f)) {
            if (inLoadList(f)) d_ListRemove(&m_loadList, entryOf(f));
            ReleaseFrame(&f);
          } else {
            WakeDisplay();
          }
          d_ListUnLock(&m_loadList);
          sleepMs(50);
          m_refreshFrame = seek;
          if (m_seekGen.load() == gen) {
            consumeSeek(seek, gen);
            m_lastShown = (double)seek;
          }
          continue;
        }
        d_ListUnLock(&m_loadList);
        EmptyDisplayList();
        EmptyLoadList();
        m_lastShown = (double)seek;
        m_refresh = 0;
        m_refreshFrame = seek;
        if (HasVideo() || !m_fileVideoMask) {
          if (LoadFrame(seek, m_needConvert.load()) == 0) {
            d_ListLock(&m_loadList);
            void* e = d_ListHead(&m_loadList);
            if (e) {
              DFRAME* lf = frameOfEntry(e);
              if (!(mode & 0x100u)) d_ListRemove(&m_loadList, e);
              lf->link[2] = 0;
              if (d_ListAddHead(&m_displayList, lf))
                WakeDisplay();
              else if (!(mode & 0x100u))
                ReleaseFrame(&lf);
            }
            d_ListUnLock(&m_loadList);
          }
        }
        m_lastShown = (double)seek;
        sleepMs(51);
        if (m_seekGen.load() == gen) {
          consumeSeek(seek, gen);
          m_lastShown = (double)seek;
        }
      } else {
        if (checkStill >= 0) {
          const uint32_t t2 = vsyncGetCurMs();
          if (m_seekGen.load() != checkGen || OutputFrame() == checkStill || stillTries >= 3 || !HasVideo()) {
            checkStill = -1;
          } else if (t2 - checkAt > 1000) {
            ++stillTries;
            checkAt = t2;
            ErrOut("Still frame %d not shown by the output (it shows %d): sent again\n", (int)checkStill,
                   (int)OutputFrame());
            int32_t none = -1;
            m_seekFrame.compare_exchange_strong(none, checkStill);
          }
        }
        if (!(mode & 0x100u) && d_ListCount(&m_displayList) > 1) {
          d_ListLock(&m_displayList);
          while (d_ListCount(&m_displayList) > 1) {
            DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(&m_displayList));
            if (!f) break;
            if (!inLoadList(f)) ReleaseFrame(&f);
          }
          d_ListUnLock(&m_displayList);
        }
        const double fd = m_frameDuration.load();
        sleepMs(fd >= 500 ? 125 : (uint32_t)(fd / 2));
        rounds = 0;
      }
      m_displayMode = 1;
    }
    // h. A breath now and then.
    const uint32_t q =
        m_out.open() ? m_out.bufsInPlayQ(m_videoChannelMask ? m_videoChannelMask.load() : 1u, 1) : 0;
    if (d_ListCount(&m_loadList) > 5 || q > 4 || ++rounds > 90) {
      sleepMs(8);
      rounds = 0;
    } else if (!worked && st == 2) {
      sleepMs(2);
    }
  }
  m_loadActive = false;
}
