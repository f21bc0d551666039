/*
 * Joins the stereo pairs of a video frame into one interleaved block and hands it to the board's
 * MeasureLoudness. Gather files a copy of each pair under its frame number, and passes a set to
 * MeasureSet once it is complete or overtaken. MeasureSet wraps the copies in DFRAMEs for Measure,
 * which can also be called directly when the pairs are at hand together.
 */
#include "deviopairmeasure.h"

#include <string.h>

#include <algorithm>

// The highest set bit decides, not how many are set: mask 0x3F has top 5, giving 5 / 2 + 1 = 3
// pairs, and 0x20 alone gives 3 too.
int DevioPairMeasure::PairsOf(uint32_t channelMask)
{
  int top = -1;
  for (int i = 0; i < 32; ++i)
    if (channelMask & (1u << i)) top = i;
  return top < 0 ? 1 : std::min(DEVIO_AUDIO_PAIRS, top / 2 + 1);
}

void DevioPairMeasure::Measure(CDevio* board, const DFRAME* const* pairs, int queues, int32_t bits)
{
  if (!board || !pairs || queues <= 0 || (bits != 16 && bits != 32)) return;
  const DFRAME* f = pairs[0];
  if (!f || !f->data) return;
  const uint32_t bytes = (uint32_t)bits / 8u, frameBytes = 2u * bytes;
  const uint32_t samples = f->length / frameBytes;
  // A single pair is already interleaved stereo, so it is measured in place without a copy.
  if (queues == 1) {
    board->MeasureLoudness(samples, 2, bits, f->data);
    return;
  }
  queues = std::min(queues, DEVIO_AUDIO_PAIRS);
  const uint32_t stride = 2u * (uint32_t)queues;
  // The zero fill is the silence of missing or short pairs. With three 16-bit pairs the step is 12
  // bytes, and pair 1 starts at byte 4.
  m_block.assign((size_t)samples * stride * bytes, 0);
  for (int q = 0; q < queues; ++q) {
    const DFRAME* src = pairs[q];
    const uint32_t have = src && src->data ? std::min(samples, src->length / frameBytes) : 0;
    uint8_t* out = m_block.data() + (size_t)q * frameBytes;
    for (uint32_t i = 0; i < have; ++i, out += (size_t)stride * bytes) memcpy(out, src->data + (size_t)i * frameBytes, frameBytes);
  }
  board->MeasureLoudness(samples, stride, bits, m_block.data());
}

void DevioPairMeasure::MeasureSet(CDevio* board, Set& s, int32_t bits)
{
  DFRAME frames[DEVIO_AUDIO_PAIRS];
  const DFRAME* pairs[DEVIO_AUDIO_PAIRS] = {};
  int queues = 0;
  for (int q = 0; q < DEVIO_AUDIO_PAIRS; ++q) {
    if (!s.have[q]) continue;
    memset(&frames[q], 0, sizeof(DFRAME));
    frames[q].data = s.data[q].data();
    frames[q].length = (uint32_t)s.data[q].size();
    pairs[q] = &frames[q];
    // Ends as the highest pair present plus one; gaps below it stay null.
    queues = q + 1;
  }
  Measure(board, pairs, queues, bits);
}

void DevioPairMeasure::Gather(CDevio* board, const DFRAME* f, int pair, int pairs, int32_t bits)
{
  if (!board || !f || !f->data || pair < 0 || pair >= DEVIO_AUDIO_PAIRS) return;
  pairs = std::max(1, std::min(pairs, DEVIO_AUDIO_PAIRS));
  const int32_t n = f->frameNumber;
  // Frames left behind by this one are measured with what they have.
  while (!m_sets.empty() && m_sets.front().frame + 1 < n) {
    MeasureSet(board, m_sets.front(), bits);
    m_sets.erase(m_sets.begin());
  }
  auto it = std::find_if(m_sets.begin(), m_sets.end(), [n](const Set& s) { return s.frame == n; });
  if (it == m_sets.end()) {
    // A frame behind one already measured (a jump back) starts afresh.
    if (!m_sets.empty() && n < m_sets.front().frame) m_sets.clear();
    if (m_sets.size() >= 3) {
      MeasureSet(board, m_sets.front(), bits);
      m_sets.erase(m_sets.begin());
    }
    m_sets.push_back(Set());
    it = m_sets.end() - 1;
    it->frame = n;
  }
  Set& s = *it;
  // A pair that comes twice replaces its data but counts once.
  if (!s.have[pair]) ++s.count;
  s.have[pair] = true;
  s.data[pair].assign(f->data, f->data + f->length);
  if (s.count >= pairs) {
    // Complete: it and every older frame are measured in order.
    const size_t upto = (size_t)(it - m_sets.begin());
    for (size_t k = 0; k <= upto; ++k) MeasureSet(board, m_sets[k], bits);
    m_sets.erase(m_sets.begin(), m_sets.begin() + (ptrdiff_t)upto + 1);
  }
}
