// Frame queues of the Bluefish board: sixteen audio pairs each way, and a
// play side bounded by the card's own frame buffer.
#include "bluefish444.h"
#include "framemem.h"
#include "kvlist.h"
#include "kvlog.h"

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
  if (m_state.speed != 65520 && level > 9) return 1;
  return 0;
}

int32_t CBlueFish444::IsCardBufferFull()
{
  if (!m_output[0]) return 0;
  uint32_t level = 0;
  bfcQueryCardProperty32(m_output[0], BLUE_PROP_PLAYBACK_FIFO_STATUS, &level);
  m_cardBuffered = level;
  if (level > 11) return 1;
  return m_state.speed != 65520 && level > 9 ? 1 : 0;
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
    if (mode == 2 && m_state.speed != 65520) ready = 1;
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
  return CDevio::PutPlayFrame(frame, kind, speed, audioMask);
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
