// Playout timing of the AJA back-end: sync frames that pad a channel's
// playout, the pause flush, the lock that brings several boards to one start
// frame, and the back-end's field count and clock conversion.
#include "ajakona.h"
#include "framemem.h"
#include "konaaudio.h"
#include "konaboard.h"

#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"
#include "deviostate.h"

#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace {

void boardCaution(const char* t) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DecIOKonaB): %s\n", t); }
void konaWarning(const char* t) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOkona): %s\n", t); }

// A black stub picture where no frame has been played yet, and the most
// sound one filler frame carries.
constexpr uint32_t kStubVideoBytes = 128;
constexpr uint32_t kMaxFillerAudioBytes = 0x100000;
// The longest the lock waits, whatever the boards answer.
constexpr uint32_t kLockDeadlineMs = 6000;
// Sync frames a board holds at most while the start is far.
constexpr uint32_t kFarLevel = 10;

// The play side's level of a board and the owner's time at which the frames
// queued now have run out (two frames of slack); -1 when the card does not
// answer its status.
int32_t playLevels(CKonaBoard& b, uint32_t periodUs, uint32_t* endMs, uint32_t* level)
{
  AUTOCIRCULATE_STATUS st;
  {
    std::lock_guard<std::recursive_mutex> g(b.m_boardLock);
    if (!b.AutoCirculateGetStatus(b.m_channel, st)) return -1;
  }
  *level = st.acBufferLevel;
  *endMs = vsyncGetCurMs() + uint32_t(uint64_t(st.acBufferLevel + 2) * periodUs / 1000);
  return 0;
}

} // namespace

// The differences are taken signed (wrap-safe): a time more than a frame
// before the last one is a new count (a restart) and is reported as it is,
// where held at the last one it would stand until the clock caught up.
uint32_t KonaSmoothFrameMs(uint32_t t, uint32_t last, uint32_t periodUs)
{
  if (t == 0 || last == 0) return t;
  const int32_t frameMs = int32_t(periodUs / 1000);
  const int32_t d = int32_t(t - last);
  if (d < 2 && d > -frameMs) return last;
  if (d > 0 && d <= frameMs - 2) return last + uint32_t(frameMs);
  return t;
}

uint32_t CKonaBoard::CancelTimedStart()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  const uint32_t armed = m_timedStart.active;
  ClearTimedStart();
  return armed;
}

void CKonaBoard::ArmTimedStart(uint32_t frame, uint32_t ms, uint32_t value)
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  TimedStart e;
  e.before = 2;
  e.after = 3;
  e.startPosition = frame;
  e.startMs = ms;
  e.changeFrame = value;
  e.endFrame = value + 4;
  e.active = 1;
  m_timedStart = e;
}

int32_t CKonaBoard::PauseFlush(uint8_t clearLists)
{
  ErrOut("CKonaBoard::PauseFlush\n");
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  // Under the board lock: the play step never holds a frame off the lists
  // while they are emptied, nor hands one to the ring being flushed.
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (clearLists) {
    o.ClearRecQ();
    o.ClearPlayQ();
  }
  bool ok = AutoCirculateFlush(m_channel, false);
  if (o.IsDualLinkMode() || KeyOutputMode()) ok = AutoCirculateFlush(KonaPartnerChannel(m_channel), false);
  if (!ok) boardCaution("Error flushing board");
  return 0;
}

int32_t CKonaBoard::InsertSyncFrames(uint32_t, uint32_t n, uint8_t)
{
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  const uint32_t now = vsyncGetCurMs();
  ErrOut("Sync Frames Added %d now %d Expires %d\n", int(n), int(now),
         int(now + uint32_t(double(n) * o.m_framePeriodMs)));
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  // One frame's sound at the cadence's current step, in the card's block
  // layout (a 2-channel board's block still holds 6 channels a sample frame).
  if (m_sampleCadence.lastStep == 0) m_sampleCadence.Advance();
  uint64_t audioBytes = uint64_t(m_sampleCadence.lastStep > 0 ? m_sampleCadence.lastStep : 0) *
                        kona::blockChannels(m_boardAudioChannels) * 4;
  audioBytes = std::min<uint64_t>(audioBytes, kMaxFillerAudioBytes);

  AUTOCIRCULATE_STATUS st;
  if (AutoCirculateGetStatus(m_channel, st)) m_playStatus = st;
  ULWord on = 0xFFFFFFFFu;
  if (GetOutputFrame(m_channel, on)) m_syncActiveFrame = on;
  // The frame the fillers follow on the output: the newest in the ring,
  // or with the ring empty (a pause's flush) the one the output stands on.
  uint64_t before = m_ringTailCookie;
  if (st.acBufferLevel == 0) {
    FRAME_STAMP stamp;
    before = GetFrameStamp(m_outCrosspoint, on == 0xFFFFFFFFu ? 0 : on, stamp) ? stamp.acCurrentUserCookie : 0;
  }
  if (IsPlayPaused()) WaitForOutputVerticalInterrupt(0, 1);
  // A stopped playout is started first: its start empties the ring, which
  // would drop the frames added before it.
  if (!IsCircRunning()) {
    boardCaution("Add Sync Frames Not In Play");
    ++m_syncRestartCount;
    PlayStartCirc(-1);
  }

  // Filler: that frame's picture again (a black stub where none is kept)
  // with silence, under that frame's key, so the frame report keeps naming
  // the frame that stands. Never a picture the flush took off the ring: it
  // was not shown.
  std::vector<ULWord> stub(kStubVideoBytes / 4, 0);
  std::vector<ULWord> silence(size_t(audioBytes / 4), 0);
  AUTOCIRCULATE_TRANSFER x;
  const DFRAME* picture = before == kNoPictureCookie ? nullptr : sentPicture(before);
  if (picture && picture->data && picture->length) {
    x.acVideoBuffer = reinterpret_cast<ULWord*>(picture->data);
    x.acVideoBufferSize = picture->length;
    x.acInUserCookie = before;
  } else {
    x.acVideoBuffer = stub.data();
    x.acVideoBufferSize = kStubVideoBytes;
    x.acInUserCookie = kNoPictureCookie;
  }
  x.acAudioBuffer = silence.empty() ? nullptr : silence.data();
  x.acAudioBufferSize = ULWord(silence.size() * 4);
  x.acFrameBufferFormat = m_frameBufferFormat;
  x.acFrameRepeatCount = 1;
  x.acDesiredFrame = -1;
  x.acInputCrosspoint = m_outCrosspoint;
  uint32_t added = 0;
  for (; added < n; ++added) {
    if (!AutoCirculateTransfer(m_channel, x)) {
      // A full ring takes no more; the rest would only fail the same way.
      ErrOut("Kona-%ld: %u of %u sync frames taken\n", (long)m_boardNumber, (unsigned)added, (unsigned)n);
      break;
    }
  }
  if (PairedPlayout()) {
    const NTV2Channel other = KonaPartnerChannel(m_channel);
    AutoCirculatePreRoll(other, added);
    AUTOCIRCULATE_STATUS a, b;
    if (AutoCirculateGetStatus(0, a) && AutoCirculateGetStatus(1, b) && a.acBufferLevel != b.acBufferLevel)
      AutoCirculatePreRoll(a.acBufferLevel < b.acBufferLevel ? 0 : 1,
                           a.acBufferLevel < b.acBufferLevel ? b.acBufferLevel - a.acBufferLevel
                                                             : a.acBufferLevel - b.acBufferLevel);
  }
  if (AutoCirculateGetStatus(m_channel, st)) m_playStatus = st;
  if (added) m_ringTailCookie = x.acInUserCookie;
  m_insertedSyncFrames += added;
  m_syncInsertCount = int32_t(added);
  m_transportMode = 2;
  if (DevioStateSpeed(&o.m_state) == 0) DevioSetStateSpeed(&o.m_state, 65520);
  return 0;
}

// How long a write to the deck may wait for room: well inside one frame,
// so the pass keeps its pace.
constexpr uint32_t kDeckWriteWaitMs = 10;

void CKonaBoard::syncDeckPort(int32_t mode)
{
  if (!m_owner || m_owner->m_comHandle < 0) return;
  const int port = m_owner->m_comHandle;
  const bool recordSide = mode == 0 || mode == 3 || mode == 4 || mode == 20;
  if (!recordSide && mode != 1 && mode != 2) return;
  uint8_t bytes[AV_FRAME_ANC_BYTES];
  auto fault = [&](const char* what) {
    const uint32_t n = ++m_deckPortFaults;
    if ((n & (n - 1)) == 0)
      ErrOut("Kona-%ld: deck port %d %s failed (%u)\n", (long)m_boardNumber, port, what, (unsigned)n);
  };
  if (recordSide) {
    // At most what one snapshot holds: the rest waits for the next pass.
    uint32_t n = 0;
    if (!kvOSSerialRead(port, bytes, AV_FRAME_ANC_MAX, &n)) {
      fault("read");
      n = 0;
    }
    m_frameRing->SetReadAncillary(bytes, n);
    m_deckSent = false;
    return;
  }
  // The report moves the ring's read position to the frame on the output.
  GetFrame(nullptr, nullptr, 0);
  uint32_t key = 0;
  const uint32_t n = m_frameRing->ReadAncillary(bytes, sizeof bytes, &key);
  // A standing frame (a pause, repeats) sends its bytes once.
  if (n == 0 || (m_deckSent && key == m_deckSentKey)) return;
  m_deckSent = true;
  m_deckSentKey = key;
  uint32_t done = 0;
  if (!kvOSSerialWrite(port, bytes, n, &done, kDeckWriteWaitMs)) fault("write");
}

void CKonaBoard::freeLastPlayFrame()
{
  if (m_lastPlayFrame && DFrameMem(DFM_FREE, 0, 0, &m_lastPlayFrame) != 0)
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DecIOKonaB): %s\n", "Unable to free last frame");
  m_lastPlayFrame = nullptr;
  dropPendingField();
  for (SentPicture& p : m_sentBefore)
    if (p.frame && DFrameMem(DFM_FREE, 0, 0, &p.frame) != 0)
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(DecIOKonaB): %s\n", "Unable to free last frame");
  m_sentBefore.clear();
}

void CKonaBoard::closeChannel()
{
  CAjaKona& o = *m_owner;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AutoCirculateStop(m_channel, false);
  if (m_opened) WriteRegister(kVRegAudioSyncTolerance, m_savedAudioSyncTolerance);
  UnsubscribeOutputVerticalEvent(m_channel);
  const bool both = g_ajaShared.UseBothBoardChannels != 0;
  if (m_boardNumber == 0 && !both) {
    RecStopCirc();
    PlayStopCirc();
  }
  AutoCirculateStop(m_channel, false);
  // The output is held (paused, disabled) from here on.
  SetOutputSelect(1);
  ResetChannelControl();
  // What the output shows once the program has gone: the logo, where the
  // owner draws one and the channel was set up.
  LoadMarkSettings(&o, nullptr);
  if (!o.m_markDraw) LoadMarkSettings(&o, &o.m_nativeVideo);
  if (o.m_markDraw && !both && o.m_vid.bmi.width <= 2048 && m_frameBufferBytes && m_bufferLines) {
    logoFrame();
    ResetChannelControl();
  }
  AutoCirculateStop(m_channel, false);
}

uint32_t CAjaKona::WaitForBoardLock(uint32_t startMs, uint32_t, uint32_t flag)
{
  const uint32_t n = std::min<uint32_t>(m_boardsOpened, kAjaMaxBoards);
  if (flag == 1) m_boardsOpened = 1;
  const uint32_t start = vsyncGetCurMs();
  const uint32_t lead = m_lockLeadFrames;
  const uint32_t periodUs = m_sys.framePeriodUs;
  const uint32_t frameMs = periodUs / 1000;
  const bool timed = startMs != 0xFFFFFFFFu;
  uint8_t first = 1;
  if (OverwriteFrameAtPreroll && timed) startMs += frameMs;
  std::vector<CKonaBoard*> boards;
  for (uint32_t i = 0; i < n; ++i)
    if (m_boards[i]) boards.push_back(m_boards[i]);
  for (CKonaBoard* b : boards) b->PauseFlush(0);
  const uint32_t deadline = start + kLockDeadlineMs;
  auto unlocked = [&](uint32_t cur) {
    return vsyncMsDiff(cur, deadline) > 0 || (timed && vsyncMsDiff(cur, startMs - frameMs) > 0);
  };
  // A close under way does not wait for the lock.
  auto stopping = [&] {
    for (CKonaBoard* b : boards)
      if (b->TaskStopRequested()) return true;
    return false;
  };
  std::vector<uint32_t> endMs(boards.size()), level(boards.size());
  uint32_t latest = 0;
  for (;;) {
    // Every board's level in one collection; a board that does not answer
    // starts it again, until the time is up.
    bool collected = false;
    while (!collected) {
      collected = true;
      for (size_t i = 0; i < boards.size() && collected; ++i)
        collected = playLevels(*boards[i], periodUs, &endMs[i], &level[i]) == 0;
      if (!collected && stopping()) return startMs;
      if (!collected && unlocked(vsyncGetCurMs())) {
        konaWarning("\nUnable to lock boards, please check sync source (must be same for all boards) ");
        return startMs;
      }
    }
    for (uint32_t e : endMs)
      if (vsyncMsDiff(e, latest) > 0 || latest == 0) latest = e;
    bool ready = true;
    for (size_t i = 0; i < boards.size(); ++i) {
      const uint8_t callFlag = i == 0 ? first : 0;
      if (timed && vsyncMsDiff(startMs, latest + 10) > 0) {
        const uint32_t q = periodUs ? uint32_t((uint64_t(startMs - latest) * 1000 - 10000) / periodUs) : 0;
        const uint32_t room = level[i] < kFarLevel ? kFarLevel - level[i] : 0;
        const uint32_t count = q == 0 ? 1 : std::min(q, room);
        if (count) boards[i]->InsertSyncFrames(1, count, callFlag);
        ready = false;
      } else if (level[i] < lead) {
        boards[i]->InsertSyncFrames(1, lead - level[i], callFlag);
        ready = false;
      }
      if (level[i] < lead) ready = false;
      if (i == 0) first = 0;
    }
    const uint32_t cur = vsyncGetCurMs();
    if (timed && vsyncMsDiff(startMs, cur) > 100) vsyncSleepExact(uint32_t(m_framePeriodMs) / 6);
    if (unlocked(cur)) {
      konaWarning("\nUnable to lock boards, please check sync source (must be same for all boards) ");
      return startMs;
    }
    if (ready) return startMs;
    if (stopping()) return startMs;
    if (!boards.empty()) boards[0]->WaitForOutputVerticalInterrupt(0, 1);
  }
}

int32_t CAjaKona::SyncGetLocal(uint32_t* msOut, uint32_t mode, uint32_t)
{
  if (mode == 0) return Frame(nullptr, msOut, 1);
  CKonaBoard* b = Board(0);
  if (!b) {
    if (msOut) *msOut = m_lastFrameMs;
    return m_curStatus ? 2 * m_curStatus->frameNumber : 0;
  }
  int32_t r = 2 * int32_t(b->GetFrame(nullptr, msOut, 1));
  ULWord status = 0;
  if (b->ReadRegister(kRegStatus, status) && (status & 0xFF800000u) == 0x800000u) {
    r += 1;
    if (msOut) *msOut += uint32_t(m_framePeriodMs * 0.5);
  }
  return r;
}

uint32_t CAjaKona::AudioPosToMs(uint64_t time, uint32_t rate, uint32_t lines, uint64_t count)
{
  if (count != 0) {
    if (rate == 10 || rate == 10000 || rate == 1000000) return uint32_t(count / rate);
    if (rate == 48000 || rate == 96000) return uint32_t(count * 1000 / rate);
  }
  const int32_t height = m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height;
  const uint32_t periodUs = m_sys.framePeriodUs;
  uint32_t latencyUs;
  if (height < 609) latencyUs = lines * 64u;
  else if (height <= 750) latencyUs = lines * periodUs / 750u;
  else latencyUs = lines * periodUs / 1125u;
  // The card clock's ticks: 100 ns on the kit's own clock.
  const uint64_t hz = m_clockFrequency ? m_clockFrequency : 10000000u;
  const uint64_t ms = time / hz * 1000 + time % hz * 1000 / hz;
  return uint32_t(ms) - latencyUs / 1000;
}
