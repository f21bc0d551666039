// The channel's transport: stop, pause, play, record and record stop switch
// the channel's direction and its circulation; the task thread (konathread.cpp)
// then moves the frames. The answer is the state the channel really reached
// (pause when a set-up fails); the owner stores it as its transport state.
// Get and set items of the channel come through the same entry.
#include "ajakona.h"
#include "konaboard.h"
#include "kvutil.h"

#include <string.h>


int32_t CKonaBoard::fallBackToPause()
{
  PlayPauseCirc();
  return 1;
}

// When capture is to start: at the time the command names (flags 0x10000 and
// 0x2, the time in the item word), less the offset and, for the 25-frame
// formats, half a frame (a whole one more with "ShiftPALOneFrame"); else
// three frames after the channel's current frame stamp.
void CKonaBoard::setRecordStartTime(const MEDIACMD& cmd)
{
  const uint32_t period = m_framePeriodUs;
  if ((cmd.flags & 0x10002u) == 0x10002u) {
    m_recStartRequestMs = uint32_t(cmd.item);
    m_recStartTargetMs = uint32_t(cmd.item) - uint32_t(m_recStartOffsetMs);
    if (m_signalFormat == 0x11A04019u || m_signalFormat == 0x11A04219u || m_signalFormat == 0x1380B219u) {
      m_recStartTargetMs -= period / 2000;
      if (g_devioSettings.shiftPALOneFrame) m_recStartTargetMs -= period / 1000;
    }
    return;
  }
  m_recStartTargetMs = GetFrameStampMs() + 3 * period / 1000 + uint32_t(m_recStartOffsetMs);
  m_recStartRequestMs = m_recStartTargetMs;
}

// The source at the top of the owner's VITC (33) or LTC (34) precedence
// decides where RP188 comes from and whether LTC is read on the reference
// connector.
void CKonaBoard::applyPrecedenceSource(uint32_t source)
{
  switch (source) {
  case 1:
  case 16:
  case 2:
    WriteRegister(kVRegRP188SourceSelect, source == 2 ? 0 : 1);
    SetLtcFromReference(0);
    break;
  case 4:
    WriteRegister(kVRegRP188SourceSelect, 254);
    SetLtcFromReference(1);
    break;
  case 8:
  case 32:
  case 64:
  case 0x10000000:
    SetLtcFromReference(0);
    break;
  default:
    break;
  }
}

// Get and set items of the channel; an item the channel has no handler for
// answers -1 and leaves the block as it was.
int32_t CKonaBoard::setItem(MEDIACMD* cmd)
{
  const bool set = cmd->command == MCMD_SET_ITEM;
  switch (cmd->item) {
  case 33:
  case 34:
    if (set) {
      const uint32_t* order = cmd->item == 33 ? m_owner->m_vitcPrecedence : m_owner->m_ltcPrecedence;
      applyPrecedenceSource(order[0]);
    }
    return cmd->value;
  default:
    return -1;
  }
}

int32_t CKonaBoard::SetMode(MEDIACMD* cmd)
{
  if (!cmd || !m_owner) return -1;
  std::lock_guard<std::recursive_mutex> g(m_boardLock);
  if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_SET_ITEM || cmd->command == MCMD_GET_ITEM2)
    return setItem(cmd);
  CAjaKona& o = *m_owner;
  const int32_t was = m_transportMode;
  int32_t to = was;
  const int32_t code = cmd->command;
  switch (code) {
  case 0:   // stop: back to monitoring the input
  case 4:   // record stop
    PlayStopCirc();
    if (was != 3 && was != 20) o.ClearRecQ();
    m_recFrames = 0;
    if (SetChannelDirection(1, false) != 0) {
      to = fallBackToPause();
      break;
    }
    SetOutputSelect(0);
    RecStartCirc();
    to = code;
    break;
  case 1:   // pause: the card holds the frame on its output
    if (IsCaptureActive()) RecStopCirc();
    SetChannelDirection(0, false);
    SetOutputSelect(1);
    if (!IsCircRunning() && !IsPlayPaused()) PlayStartCirc(-1);
    PlayPauseCirc();
    to = 1;
    break;
  case 2:   // play
    if (was != 1 && was != 2 && was != 20) {
      RecStopCirc();
      PlayStopCirc();
    } else if (was == 20) {
      RecStopCirc();
    }
    SetChannelDirection(0, false);
    o.ClearRecQ();
    SetOutputSelect(1);
    if (!IsCircRunning() || IsPlayPaused()) PlayStartCirc(-1);
    to = 2;
    break;
  case 20:
    if (!m_simultaneousRecPlay) cmd->command = 3;
    [[fallthrough]];
  case 3: {
    ULWord mode = 1;   // a failed query counts as capture
    GetMode(m_channel, mode);
    const bool notCapture = mode != 1;
    m_recFrames = 0;
    m_recStartFrame = (cmd->flags & 0x40) ? cmd->value : 0;
    m_recLength = (cmd->flags & 0x400) && !(cmd->flags & 0x400000) ? cmd->end - m_recStartFrame : -1;
    setRecordStartTime(*cmd);
    o.ClearRecQ();
    if (SetChannelDirection(1, notCapture) != 0) {
      to = fallBackToPause();
      break;
    }
    if (cmd->command == 3) {
      SetOutputSelect(0);
      o.ClearPlayQ();
    }
    m_transportMode = cmd->command;   // record during play keeps the playout
    RecStartCirc();
    AUTOCIRCULATE_STATUS st;
    if (AutoCirculateGetStatus(m_channel, st)) m_droppedBase = st.acFramesDropped;
    to = cmd->command;
    break;
  }
  case 5:
    ErrOut("Kona-%ld: ctEject\n", (long)m_boardNumber);
    break;
  case 19:
    if (was == 1 || was == 2) {
      to = SetChannelDirection(0, false) == 0 ? 1 : 0;
    } else {
      to = SetChannelDirection(1, false) == 0 ? 0 : fallBackToPause();
    }
    break;
  default:
    break;
  }
  m_transportMode = to;
  return to;
}
