// Recording started (and, for the user-bit kind, stopped) by the incoming
// timecode of captured frames.
#include <string.h>

#include "bluefish444.h"
#include "mediacmd.h"

namespace {

// Names reach the host's file system: only A-Z, 0-9 and _ pass.
uint8_t safe(int c)
{
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return (uint8_t)c;
  return '_';
}

uint8_t letterOrDigit(uint32_t c) { return safe(c < 26 ? 'A' + (int)c : '0' + (int)c); }

void emptyBlock(MEDIACMD* m)
{
  memset(m, 0, sizeof *m);
  m->marker = MEDIACMD_MARKER;
  m->size = sizeof *m;
  m->channel = -1;
  m->speed = 0x7FFFFFFF;
  m->videoMask = m->audioMask = m->dataMask = 0xFFFFFFFFu;
  m->value = m->start = m->end = -1;
}

} // namespace

int32_t CBlueFish444::MakeTriggerNames(uint8_t* out)
{
  const uint32_t a = m_userBitsA, b = m_userBitsB;
  auto nib = [](uint32_t v, int n) { return safe('0' + (int)((v >> (4 * n)) & 0xF)); };
  out[0] = safe('A' + (int)(a >> 28) + ((a & 0x80000u) ? 16 : 0));
  out[1] = nib(a, 3), out[2] = nib(a, 2), out[3] = nib(a, 1);
  out[4] = nib(b, 2), out[5] = nib(b, 1);
  out[6] = letterOrDigit(((b >> 18) & 0x30u) + (b >> 28));
  out[7] = letterOrDigit(((b >> 16) & 0x30u) + ((b >> 24) & 0xFu));
  out[8] = 0;
  memcpy(out + 9, out, 4);
  out[13] = '_', out[14] = 'C';
  out[15] = nib(b, 3), out[16] = nib(b, 2), out[17] = nib(b, 1);
  out[18] = '_';
  const uint32_t d1 = (a >> 20) & 0xFu;
  const uint32_t d2 = ((a >> 24) & 0xFu) + ((a & 0x40000u) ? 16 : 0);
  out[19] = (uint8_t)('0' + d1 / 10), out[20] = (uint8_t)('0' + d1 % 10);
  out[21] = (uint8_t)('0' + d2 / 10), out[22] = (uint8_t)('0' + d2 % 10);
  out[23] = out[6], out[24] = out[7];
  out[25] = 0;
  return 1;
}

void CBlueFish444::CheckTimecodeTrigger(const DFRAME* frame)
{
  if (!frame) return;
  const uint32_t u = frame->ub2;
  if (u & 0x10000u)
    m_userBitsB = u;
  else
    m_userBitsA = u;
  MEDIACMD m;
  emptyBlock(&m);
  const bool flagged = (m_userBitsA & 0x8u) && (m_userBitsB & 0x8u);
  const int32_t mode = m_transportMode.load();
  if (mode == 3 || mode == 20) {
    if (m_recordStartType == 8 && !flagged && mode == 3) {
      m.command = 0;
      m_transportMode = 0;
      if (m_intSetState) m_intSetState((int32_t)GetBoardIndex(), &m);
    }
    return;
  }
  switch (m_recordStartType) {
  case 1:
    if (frame->tc1 == m_recordStartTime) m_transportMode = 3;
    break;
  case 2:
    if (frame->tc2 == m_recordStartTime) m_transportMode = 3;
    break;
  case 8:
    if (flagged) {
      m.command = 3;
      m.flags = 0x2000;
      MakeTriggerNames(m.data);
      if (m_intSetState) m_intSetState((int32_t)GetBoardIndex(), &m);
      m_transportMode = 3;
      m_recordTarget = -1;
      if (m_recordPositionMode) m_recordSpeed = 0;
    }
    break;
  default: break;
  }
}
