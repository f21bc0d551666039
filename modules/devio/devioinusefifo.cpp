/*
 * Tells which audio buffer is being heard, and holds the format, item, level and sample helpers
 * that PC audio boards share. Push stores a copy of a frame with its time and start position;
 * FindPlaying then searches by sample position and FindHeard by time, both from the newest entry
 * backwards. The write index and the running sample total tie these together, and one critical
 * section guards them with the entries. The free functions do not touch the ring: they work from a
 * board's records, a command or a block of samples.
 */
#include "devioinusefifo.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "deviobase.h"
#include "kvaudioremap.h"

namespace {

// Lock traces follow the process debug instrument.
void trace(const char* text)
{
  if (g_devio.instrument == 1) ErrOut("%s", text);
}

} // namespace

CInUseFifoWave::CInUseFifoWave() : m_index(0), m_sampleRate(48000), m_useLock(1), m_total(0)
{
  // Must come before Reset, which takes the lock.
  kvOSInitializeCriticalSection(&m_lock);
  Reset();
}

CInUseFifoWave::~CInUseFifoWave() { kvOSDeleteCriticalSection(&m_lock); }

void CInUseFifoWave::Lock()
{
  if (!m_useLock) return;
  trace("cs-enter-wavefifo-call ");
  kvOSEnterCriticalSection(&m_lock);
  trace("cs-enter-wavefifo-success ");
}

void CInUseFifoWave::Unlock()
{
  if (!m_useLock) return;
  trace("cs-leave-wavefifo-call ");
  kvOSLeaveCriticalSection(&m_lock);
  trace("cs-leave-wavefifo-success ");
}

void CInUseFifoWave::Reset()
{
  Lock();
  memset(m_entries, 0, sizeof m_entries);
  memset(m_time, 0, sizeof m_time);
  memset(m_position, 0, sizeof m_position);
  m_index = 0;
  m_total = 0;
  Unlock();
}

void CInUseFifoWave::Record(const DFRAME* frame, uint32_t samples) { Push(frame, samples, 0xFFFFFFFFu); }

void CInUseFifoWave::Push(const DFRAME* frame, uint32_t samples, uint32_t time)
{
  if (!frame) return;
  Lock();
  const uint32_t i = m_index % INUSE_FIFO_ENTRIES;
  m_time[i] = time == 0xFFFFFFFFu ? frame->ms : time;
  memcpy(&m_entries[i], frame, sizeof(DFRAME));
  // The total before this buffer is added is where its first sample plays: three buffers of 480
  // start at 0, 480 and 960.
  m_position[i] = m_total % INUSE_FIFO_POSITION_WRAP;
  m_total += samples;
  m_index = (i + 1) % INUSE_FIFO_ENTRIES;
  Unlock();
}

// With starts 0, 480 and 960, position 500 fails against 960 and matches entry 1; position 1000
// matches entry 2, whose successor is a cleared slot starting at 0. After Reset, entry may point
// at a zeroed record while the time is 0, so the time decides.
uint32_t CInUseFifoWave::FindPlaying(uint32_t position, const DFRAME** entry)
{
  Lock();
  int found = -1;
  uint32_t d = (m_index + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
  for (uint32_t n = 0; n < INUSE_FIFO_ENTRIES && found < 0; ++n) {
    const uint32_t next = (d + 1) % INUSE_FIFO_ENTRIES;
    // The newest entry is the one whose successor starts earlier.
    if (position >= m_position[d] && (position <= m_position[next] || m_position[next] < m_position[d]))
      found = (int)d;
    d = (d + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
  }
  // No span holds the position, so the newest entry that starts before it is taken.
  if (found < 0) {
    d = (m_index + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
    for (uint32_t n = 0; n < INUSE_FIFO_ENTRIES && found < 0; ++n) {
      if (m_position[d] < position) found = (int)d;
      d = (d + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
    }
  }
  uint32_t time = 0;
  if (found >= 0) {
    time = m_time[found];
    if (entry) *entry = &m_entries[found];
  }
  Unlock();
  return time;
}

uint32_t CInUseFifoWave::FindHeard(uint32_t now, const DFRAME** entry)
{
  Lock();
  uint32_t time = 0;
  uint32_t d = (m_index + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
  for (uint32_t n = 0; n < INUSE_FIFO_ENTRIES; ++n) {
    const uint32_t t = m_time[d];
    // A time of 0 marks an unused slot. The signed difference keeps the order across the 32-bit
    // wrap: t 0xFFFFFFF0 with now 0x10 gives 32, so t counts as past.
    if (t != 0 && (int32_t)(now - t) >= 0) {
      time = t;
      if (entry) *entry = &m_entries[d];
      break;
    }
    d = (d + INUSE_FIFO_ENTRIES - 1) % INUSE_FIFO_ENTRIES;
  }
  Unlock();
  return time;
}

// ---------------------------------------------------------------------------
// PC audio board rules.

int32_t PcAudioGetAudioInfo(CDevio* board, XJQAUDIO* out, const char* name)
{
  if (!board || !out) return -1;
  memcpy(out, &board->m_aud, sizeof(XJQAUDIO));
  XJQWAVEFORMAT& w = out->wfx;
  w.formatTag = 1;
  // Bits are rounded up to whole bytes: two channels of 24 bits give 6 bytes a block and, at
  // 48000, 288000 bytes a second. The suggested buffer is half a second, 144000.
  w.blockAlign = (uint16_t)(w.channels * ((w.bitsPerSample + 7u) / 8u));
  w.avgBytesPerSec = (uint32_t)w.blockAlign * w.samplesPerSec;
  out->sampleSize = w.blockAlign;
  out->scale = w.blockAlign;
  out->rate = w.avgBytesPerSec;
  out->suggestedBufferSize = w.avgBytesPerSec / 2u;
  snprintf(out->name, sizeof out->name, "%s", name ? name : "");
  return 0;
}

// Only the even bit of a pair counts: mask 0x0F gives 2, mask 0x02 gives 0.
uint32_t PcAudioPairCount(uint32_t mask)
{
  uint32_t pairs = 0;
  for (int i = 0; i < 16; ++i)
    if (mask & (1u << (2 * i))) ++pairs;
  return pairs;
}

uint32_t PcAudioSetScopePairs(CDevio* board)
{
  if (!board || !board->m_scope) return 0;
  const uint32_t pairs = PcAudioPairCount(board->m_audioChannels);
  if (g_devioServices.scopeSetAudioPairs) g_devioServices.scopeSetAudioPairs(board->m_scope, pairs);
  return pairs;
}

int32_t PcAudioItem(CDevio* board, MEDIACMD* cmd, bool wave, int32_t (*baseSetMode)(CDevio*, MEDIACMD*))
{
  const bool set = cmd->command == 15;
  switch (cmd->item) {
  case 20:
    if (set) board->m_playDelay = cmd->value;
    return cmd->value;
  case 200:
    if (wave) {
      if (set) return cmd->value;
      if (cmd->value == 0 || cmd->value == -1) {
        cmd->value = cmd->start = 32;
        cmd->flags |= 0x140u;
      }
      return cmd->value;
    }
    cmd->value = cmd->start = 32;
    cmd->flags |= 0x140u;
    return 32;
  case 201:
    if (wave && set) {
      cmd->value = -1;
      return -1;
    }
    cmd->value = cmd->start = 32;
    return 32;
  case 214:
  case 225:
  case 232:
  case 738:
  case 739:
    // The base's own result is dropped and the answer read from cmd, unlike items 226 and 227,
    // which can hand the result on.
    if (baseSetMode) baseSetMode(board, cmd);
    return cmd->value;
  case 226:
  case 227:
    if (wave && baseSetMode) return baseSetMode(board, cmd);
    return cmd->value;
  case 900:
    cmd->flags |= 0x40u;
    return cmd->value;
  default:
    return cmd->value;
  }
}

void PcAudioPeakRms(const void* data, uint32_t bytes, uint32_t bits, int32_t* peak, int32_t* rms)
{
  if (!data || !peak || !rms) return;
  const uint32_t step = bits == 32 ? 4u : 2u;
  // A partial frame at the end is ignored, and with no whole frame peak and rms are left
  // untouched.
  const uint32_t frames = bytes / (2u * step);
  if (frames == 0) return;
  uint32_t pk[2] = {0, 0};
  double sum[2] = {0, 0};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      int32_t v;
      if (step == 2) {
        int16_t s;
        memcpy(&s, p + (size_t)(2 * i + c) * 2, 2);
        v = s;
      } else {
        int32_t s;
        memcpy(&s, p + (size_t)(2 * i + c) * 4, 4);
        v = s >> 16;
      }
      // v is 32 bits wide, so -32768 turns into 32768 without overflow.
      const uint32_t a = (uint32_t)(v < 0 ? -v : v);
      if (a > pk[c]) pk[c] = a;
      sum[c] += (double)v * v;
    }
  }
  uint32_t r[2];
  for (int c = 0; c < 2; ++c) {
    r[c] = KvAudioLevelWord(sqrt(sum[c] / frames));
    pk[c] = KvAudioLevelWord(pk[c]);
  }
  *peak = (int32_t)(pk[0] | (pk[1] << 16));
  *rms = (int32_t)(r[0] | (r[1] << 16));
}

int16_t PcAudioFloatToInt16(float v)
{
  if (!(v == v)) return 0; // NaN
  float s = v * 32768.0f;
  // Clipped before rounding, because 1.0 scales to 32768, one more than the type holds.
  if (s >= 32767.0f) return 32767;
  if (s <= -32768.0f) return -32768;
  return (int16_t)lrintf(s);
}
