// Queue status of one AJA channel: the frames waiting in its record and
// play lists (video, the secondary record list and the eight stereo
// pairs), a log line per list, and the circulation's level with the time
// it runs out.
#include "ajakona.h"
#include "deviocodec.h"
#include "konaboard.h"
#include "kvlist.h"
#include "kvutil.h"
#include "vclock.h"

namespace {

constexpr uint32_t kPairs = 8;
// A pair that takes no part in an audio count: it must not win the minimum.
constexpr uint32_t kNotCounted = 0x70000000u;


// Whether pair p (1-8) of the board's audio can hold frames at all: pair 4
// needs eight embedded channels, the pairs above it more than eight.
bool pairCarried(uint32_t p, uint32_t embedded)
{
  if (p == 4) return embedded >= 8;
  if (p >= 5) return embedded > 8;
  return true;
}

// The smallest count of the counted pairs; pair 1 not counted gives 0, so
// a count never names frames the first pair does not have.
template <typename Counts> uint32_t pairMinimum(Counts counted)
{
  uint32_t least = 0xFFFFFFFFu;
  for (uint32_t p = 1; p <= kPairs; ++p) {
    uint32_t n = 0;
    const uint32_t c = counted(p, &n) ? n : (p == 1 ? 0 : kNotCounted);
    if (c < least) least = c;
  }
  return least;
}

} // namespace

uint32_t CKonaBoard::BufsInRecQ(uint32_t kind, uint32_t mask, uint32_t index)
{
  m_hooks.push_back("BufsInRecQ " + std::to_string(mask) + " " + std::to_string(index));
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  if (kind & 1u) {
    // A negative kind word asks for the card's lists alone.
    if (mask == 1) {
      uint32_t n = KonaListCount(o.GetRecQueue());
      if (int32_t(kind) >= 0 && m_codec) n += m_codec->CountRecFrames();
      return n;
    }
    return mask == 2 ? KonaListCount(m_recAuxQ) : 0;
  }
  return pairMinimum([&](uint32_t p, uint32_t* n) {
    const uint32_t bits = 3u << (2 * (p - 1));
    d_List* q = o.m_audioRecQ[p - 1];
    if (!(mask & bits) || !(m_audioMask & bits) || !(o.m_audioChannels & bits) || !q ||
        !pairCarried(p, m_audioChannels))
      return false;
    *n = d_ListCount(q);
    return true;
  });
}

uint32_t CKonaBoard::BufsInPlayQ(uint32_t kind, uint32_t mask, uint32_t index)
{
  m_hooks.push_back("BufsInPlayQ " + std::to_string(mask) + " " + std::to_string(index));
  if (!m_owner) return 0;
  CAjaKona& o = *m_owner;
  if (kind & 1u) {
    uint32_t n = KonaListCount(o.GetPlayQueue()) + m_playInFlight.load();
    if (int32_t(kind) >= 0 && m_codec) n += m_codec->CountPlayFrames();
    return n;
  }
  // The owner's audio channel mask is not asked on the play side: a pair
  // the board plays counts as soon as it has a list.
  return pairMinimum([&](uint32_t p, uint32_t* n) {
    const uint32_t bits = 3u << (2 * (p - 1));
    d_List* q = o.m_audioPlayQ[p - 1];
    if (!(mask & bits) || !(m_audioMask & bits) || !q || !pairCarried(p, m_audioChannels)) return false;
    *n = d_ListCount(q);
    return true;
  });
}

void CKonaBoard::FlushPlayQ(uint32_t keep, bool flushCodec)
{
  if (!m_owner) return;
  CAjaKona& o = *m_owner;
  if (!o.m_playQ) return;
  d_ListLock(o.m_playQ);
  if (flushCodec) o.CodecFlushPlayQ();
  o.m_flushQ(o.m_playQ, keep);
  for (uint32_t p = 0; p < kPairs; ++p) o.m_flushQ(o.m_audioPlayQ[p], keep);
  d_ListUnLock(o.m_playQ);
}

void CKonaBoard::PrintQueueStatus()
{
  if (!m_owner) return;
  CAjaKona& o = *m_owner;
  // The identity of a list is the low half of its address: enough to tell
  // the lists of one dump apart.
  auto id = [](d_List* l) { return unsigned(uintptr_t(l) & 0xFFFFFFFFu); };
  if (d_List* play = o.GetPlayQueue()) {
    d_List* rec = o.GetRecQueue();
    ErrOut("Video Play Q (0x%08X - %d) Video Rec Q (0x%08X - %d)", id(play), int(KonaListCount(play)), id(rec),
           int(KonaListCount(rec)));
  }
  static const char* const kNames[7] = {"12", "34", "56", "78", "9A", "BC", "DE"};
  for (uint32_t p = 0; p < 7; ++p) {
    d_List* play = o.m_audioPlayQ[p];
    if (!play) continue;
    d_List* rec = o.m_audioRecQ[p];
    ErrOut("Audio %s Play Q (0x%08X - %d) Audio %s Rec Q (0x%08X - %d)", kNames[p], id(play), int(KonaListCount(play)),
           kNames[p], id(rec), int(KonaListCount(rec)));
  }
}

int32_t CKonaBoard::GetCircLevels(uint32_t* endMs, uint32_t* level, uint8_t playSide)
{
  // The status records are the task thread's; a level a frame old is as
  // good as the caller needs.
  const AUTOCIRCULATE_STATUS& st = playSide == 1 ? m_playStatus : m_recStatus;
  const uint32_t n = st.acBufferLevel;
  FRAME_STAMP stamp;
  GetFrameStamp(playSide == 1 ? m_outCrosspoint : m_recCrosspoint, 0xFFFFFFFFu, stamp);
  const uint32_t add = uint32_t((uint64_t(n) + 2) * m_framePeriodUs / 1000);
  const uint64_t rate = m_owner ? m_owner->m_clockFrequency : 0;
  uint32_t base;
  if (stamp.acAudioClockTimeStamp != 0)
    base = ForwardToBoard(uint64_t(stamp.acAudioClockCurrentTime), rate, 0, uint64_t(stamp.acAudioClockTimeStamp));
  else if (stamp.acAudioClockCurrentTime != 0)
    base = ForwardToBoard(uint64_t(stamp.acAudioClockCurrentTime), rate, 0, 0);
  else
    base = vsyncGetCurMs();
  if (level) *level = n;
  if (endMs) *endMs = base + add;
  return 0;
}
