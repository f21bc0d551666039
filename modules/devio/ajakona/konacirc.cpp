// Circulation control of one AJA channel: init, start, stop, pause, resume
// and flush of the card's frame ring, its state and level, and the audio
// output controls that go with it. Kit failures never throw: they warn and
// the operation goes on, except a failed record init.
#include "ajakona.h"
#include "konaboard.h"

#include "kvutil.h"

namespace {

// The channel control register a record crosspoint captures through: each
// channel is read at its own register (3 and 4 included).
ULWord recordControlRegister(uint32_t crosspoint)
{
  // An unlisted crosspoint falls back to channel 2's register, so the function has no failure
  // result.
  switch (crosspoint) {
    case 2: return kRegCh1Control;
    case 3: return kRegCh2Control;
    case 8: return kRegCh3Control;
    case 9: return kRegCh4Control;
    default: return kRegCh2Control;
  }
}

} // namespace

// Combines the capture bit on the card with the state kept in m_recStatus, which is not refreshed
// here but stands as the last start or stop left it. A set bit alone is not enough: with a kept
// state of 0 the answer is still 0.
int32_t CKonaBoard::IsCaptureActive()
{
  ULWord bit = 0;
  ReadRegister(recordControlRegister(m_recCrosspoint), bit, 0x1u, 0);
  const ULWord state = m_recStatus.acState;
  if (!bit && state != NTV2_AUTOCIRCULATE_RUNNING) return 0;
  ULWord mode = NTV2_MODE_CAPTURE;
  GetMode(m_channel, mode);   // a failed query counts as capture
  return mode == NTV2_MODE_CAPTURE && state >= 1 && state <= 5 ? 1 : 0;
}

int32_t CKonaBoard::RecStartCirc()
{
  // The wait stands before the lock so that other threads are not held up by it.
  WaitForOutputVerticalInterrupt(0, 1);
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (!m_suppressOppositeStop && m_transportMode != 20) PlayStopCirc();
  m_recCursor = m_recFirst;
  m_dualCaptureAtStart = IsDualCapture();
  // Every dual-link owner's second link circulates on the partner, not only
  // the board's own dual-link types: a fill and key pair needs it too.
  const bool dual = m_owner && m_owner->IsDualLinkMode();
  if (!IsCaptureActive()) {
    const ULWord options = m_timecodeSource == 4 ? 3 : 1;
    resetRecordSound();
    // This is the only failure that returns -1, and it comes before a circulation is started. The
    // partner's init below is not checked.
    if (!AutoCirculateInitForInput(m_channel, 0, m_audioSystem, options, m_circChannelCount, m_recFirst, m_recLast)) {
      ReportWarning("RecStartCircInit FAILED ");
      return -1;
    }
    // The partner records into the output range, so when SetupChannelBuffers has split input and
    // output, the two links use different frames.
    if (dual)
      AutoCirculateInitForInput(KonaPartnerChannel(m_channel), 0, m_audioSystem, options, m_circChannelCount,
                                m_playFirst, m_playLast);
    ULWord capture = 0;
    ReadRegister(kRegCh1Control, capture, 0x1u, 0);
    if (!capture) {
      ErrOut("RecNOTInRec \n");
      AutoCirculateInitForInput(m_channel, 0, m_audioSystem, options, m_circChannelCount, m_recFirst, m_recLast);
    }
    SetRP188Mode(m_channel, 0);
    WriteRegister(kRegGlobalControl2, 0, 0x10000000u, 28);
    WriteRegister(kRegGlobalControl2, 0, 0x20000000u, 29);
    if (AutoCirculateStart(m_channel, 0)) {
      m_circStarted = 1;
      // Remembered so that RecStopCirc stops the partner even if the link mode has changed by
      // then.
      m_partnerCapture = dual;
      if (dual) AutoCirculateStart(KonaPartnerChannel(m_channel), 0);
    } else {
      ReportWarning("RecStartCirc FAILED ");
    }
  }
  // Cleared first, so that a failed query leaves an idle state and not the one from an earlier
  // capture.
  m_recStatus = AUTOCIRCULATE_STATUS();
  if (AutoCirculateGetStatus(m_channel, m_recStatus)) m_recStartDropped = int32_t(m_recStatus.acFramesDropped);
  IpRecordStart();
  return 0;
}

void CKonaBoard::RecStopCirc()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (IsCaptureActive()) {
    AutoCirculateFlush(m_channel, false);
    if (!AutoCirculateStop(m_channel, false)) ReportWarning("RecStopCirc FAILED ");
    if (m_partnerCapture || IsDualLinkMode()) AutoCirculateStop(KonaPartnerChannel(m_channel), false);
    m_partnerCapture = false;
    // Without this the kept state could still count as capturing, and the next RecStartCirc would
    // skip its init and start.
    m_recStatus = AUTOCIRCULATE_STATUS();
  }
  m_recCursor = m_recFirst;
}

int32_t CKonaBoard::GetRecCircBufferLevel()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  // A failed query gives 4 here but 0 in GetCircBufferLevel, so the two cannot replace each other.
  return AutoCirculateGetStatus(m_channel, st) ? int32_t(st.acBufferLevel) : 4;
}

uint32_t CKonaBoard::GetCircBufferLevel()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  return AutoCirculateGetStatus(m_channel, st) ? st.acBufferLevel : 0;
}

uint32_t CKonaBoard::GetCircState()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  return AutoCirculateGetStatus(m_channel, st) ? st.acState : ULWord(NTV2_AUTOCIRCULATE_DISABLED);
}

int32_t CKonaBoard::IsCircRunning()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  // Without a status the answer is the flag kept by the start and stop methods.
  if (!AutoCirculateGetStatus(m_channel, st)) return m_circStarted;
  ULWord mode = NTV2_MODE_CAPTURE;
  GetMode(m_channel, mode);
  // A ring in capture mode, or one whose mode cannot be read, does not count as playing. A paused
  // ring gives 0 as well, which is why PlayStartCirc tests IsPlayPaused first.
  if (mode == NTV2_MODE_CAPTURE) return 0;
  return st.acState == NTV2_AUTOCIRCULATE_STARTING || st.acState == NTV2_AUTOCIRCULATE_RUNNING ? 1 : 0;
}

int32_t CKonaBoard::IsPlayPaused()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AUTOCIRCULATE_STATUS st;
  if (!AutoCirculateGetStatus(m_channel, st)) return 0;
  ULWord mode = NTV2_MODE_CAPTURE;
  if (!GetMode(m_channel, mode) || mode == NTV2_MODE_CAPTURE) return 0;
  return st.acState == NTV2_AUTOCIRCULATE_PAUSED ? 1 : 0;
}

// Has three outcomes: a paused ring resumes without a new init, a stopped one is set up and
// started, and a running one is left going. The result is 0 even after a failed init or start,
// which only warns.
int32_t CKonaBoard::PlayStartCirc(int32_t)
{
  WaitForOutputVerticalInterrupt(0, 1);
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (m_transportMode != 20 && !m_suppressOppositeStop && IsCaptureActive()) RecStopCirc();
  static const ULWord kDbb[4] = {kRegRP188InOut1DBB, kRegRP188InOut2DBB, kRegRP188InOut3DBB, kRegRP188InOut4DBB};
  for (ULWord reg : kDbb) {
    ULWord bypass = 0;
    if (ReadRegister(reg, bypass, 0x800000u, 23) && bypass) WriteRegister(reg, 0, 0x800000u, 23);
  }
  const bool dual = PairedPlayout();
  auto outputTimecode = [&] {
    SetRP188Mode(m_channel, 1);
    WriteRegister(kRegGlobalControl2, 1, 0x10000000u, 28);
    WriteRegister(kRegGlobalControl2, 1, 0x20000000u, 29);
  };
  if (IsPlayPaused()) {
    outputTimecode();
    AutoCirculateResume(m_channel, false);
    if (dual) AutoCirculateResume(KonaPartnerChannel(m_channel), false);
  } else if (!IsCircRunning()) {
    ResetChannelControl();
    m_playCursor = m_playFirst;
    m_playStartFrames = 0;
    // ResetChannelControl has run since the first test, so the state is asked again and the init
    // is left out if the ring is running by now.
    if (!IsCircRunning()) {
      ULWord options = m_timecodeSource == 4 ? 2 : 1;
      if (IsVancEnabled()) options |= AUTOCIRCULATE_WITH_ANC;
      if (!AutoCirculateInitForOutput(m_channel, 0, m_audioSystem, options, m_circChannelCount, m_playFirst, m_playLast))
        ReportWarning("PlayStartCircInit FAILED ");
      if (dual)
        AutoCirculateInitForOutput(KonaPartnerChannel(m_channel), 0, m_audioSystem, options, m_circChannelCount,
                                   m_playFirst, m_playLast);
      outputTimecode();
    }
    if (AutoCirculateStart(m_channel, 0)) {
      // The partner starts only once the main channel has, so a failed start does not leave the
      // second link running alone.
      if (dual) AutoCirculateStart(KonaPartnerChannel(m_channel), 0);
      m_circStarted = 1;
    } else {
      ReportWarning("PlayStartCirc FAILED ");
    }
  }
  m_playStatus.acCrosspoint = m_outCrosspoint;
  if (dual) {
    m_recStatus.acCrosspoint = m_outCrosspoint == 0 ? 1 : 0;
    AutoCirculateGetStatus(m_channel, m_recStatus);
  }
  if (AutoCirculateGetStatus(m_channel, m_playStatus)) m_playStartDropped = int32_t(m_playStatus.acFramesDropped);
  IpPlayStart();
  return 0;
}

int32_t CKonaBoard::PlayStopCirc()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (IsCircRunning()) {
    AutoCirculateFlush(m_channel, false);
    if (!AutoCirculateStop(m_channel, false)) ReportWarning("PlayStopCirc FAILED ");
    if (PairedPlayout()) AutoCirculateStop(KonaPartnerChannel(m_channel), false);
  }
  m_playCursor = m_playFirst;
  m_insertedSyncFrames = 0;
  m_playStartFrames = 0;
  // IsCircRunning falls back on this flag when the card gives no status, so leaving it set could
  // report playback after a stop. It is cleared, like the cursor and counters, even if no ring was
  // running.
  m_circStarted = 0;
  ResetChannelControl();
  return 0;
}

void CKonaBoard::PlayPauseCirc()
{
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  const bool dual = PairedPlayout();
  if (IsCircRunning()) {
    // The position stands on the frame the output carries as it stops.
    GetFrame(nullptr, nullptr, 0);
    if (!AutoCirculatePause(m_channel, 0xFFFF)) ReportWarning("PlayPauseCirc FAILED ");
    if (dual) AutoCirculatePause(KonaPartnerChannel(m_channel), 0xFFFF);
  }
  m_insertedSyncFrames = 0;
  ResetChannelControl();
  // The flush follows the pause and also runs when nothing was playing; unlike PlayStopCirc and
  // PlayFlush it passes true.
  AutoCirculateFlush(m_channel, true);
  if (dual) AutoCirculateFlush(KonaPartnerChannel(m_channel), true);
}

void CKonaBoard::PlayFlush()
{
  ErrOut("CKonaBoard::PlayFlush\n");
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  AutoCirculateFlush(m_channel, false);
  if (PairedPlayout()) AutoCirculateFlush(KonaPartnerChannel(m_channel), false);
}

bool CKonaBoard::SetChannelControl(uint32_t value, uint32_t mask, uint32_t shift, uint32_t audioSystem)
{
  // Audio systems count from 0; 0 and any value above 3 use the first register.
  const ULWord reg = audioSystem == 1 ? kRegAud2Control
                     : audioSystem == 2 ? kRegAud3Control
                     : audioSystem == 3 ? kRegAud4Control
                                        : kRegAud1Control;
  return WriteRegister(reg, value, mask, shift);
}

bool CKonaBoard::SetChannelOutputControl(uint32_t input, uint32_t audioSystem)
{
  const ULWord reg = audioSystem == 1 ? kRegAud2SourceSelect
                     : audioSystem == 2 ? kRegAud3SourceSelect
                     : audioSystem == 3 ? kRegAud4SourceSelect
                                        : kRegAud1SourceSelect;
  WriteRegister(reg, 1, 0x7u, 0);
  // The two bits of the input are spread over the register, the low one to bit 16 and the high one
  // to bit 23. Input 2 writes 0 and 1, input 3 writes 1 and 1, and a value above 3 acts like 0.
  const ULWord b16 = input == 1 || input == 3 ? 1 : 0;
  const ULWord b23 = input == 2 || input == 3 ? 1 : 0;
  WriteRegister(reg, b16, 0x10000u, 16);
  WriteRegister(reg, b23, 0x800000u, 23);
  return false;
}

void CKonaBoard::SetAudioMute(int32_t mute)
{
  m_audioMute = mute;
  // Muting goes through ResetChannelControl, which stop and pause also call; unmuting lifts the
  // output pause of this channel's audio system only.
  if (mute) ResetChannelControl();
  else SetAudioOutputPause(m_audioSystem, false);
}
