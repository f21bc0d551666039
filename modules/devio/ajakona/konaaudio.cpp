// Record and play sound of an AJA channel at the owner's sample depth
// (konaaudio.h), through KVAudio's block splits and merges.
#include "konaaudio.h"

#include "ajakona.h"
#include "dframe.h"
#include "framemem.h"
#include "konaboard.h"
#include "kvaudiopairs.h"
#include "kvaudioremap.h"
#include "kvutil.h"

#include <string.h>

#include <algorithm>

namespace kona {

uint32_t blockChannels(uint32_t cardChannels) { return cardChannels == 16 ? 16 : cardChannels == 8 ? 8 : 6; }

bool widePairs(uint32_t audioBits) { return audioBits == 20 || audioBits == 24 || audioBits == 32; }

uint32_t recordPairSamples(uint32_t bytes, uint32_t channels, uint32_t audioBits, uint32_t boardNumber)
{
  if (bytes <= 128 || channels == 0 || channels > 16) return 0;
  const uint32_t frameBytes = channels * 4;
  uint32_t pairBytes = bytes / frameBytes * pairSampleBytes(audioBits);
  if (pairBytes > kMaxPairBytes) {
    ErrOut("[%u]AJA-RecGetFrame:Too many audio bytes for supplied disk buffer\n", (unsigned)boardNumber);
    pairBytes = kMaxPairBytes;
  }
  return pairBytes / pairSampleBytes(audioBits);
}

void splitRecordAudio(const uint8_t* block, uint32_t channels, uint32_t audioBits, uint32_t n,
                      DFRAME* const* pairs, uint8_t* scratch)
{
  if (!block || n == 0) return;
  const bool wide = widePairs(audioBits);
  const uint32_t step = pairSampleBytes(audioBits);
  const uint32_t used = channels / 2;
  uint8_t* out[8] = {};
  for (uint32_t k = 0; k < 8; ++k) {
    if (k >= used) continue;
    DFRAME* f = pairs ? pairs[k] : nullptr;
    out[k] = f && f->data ? f->data + f->length : scratch;
  }
  if (channels == 16) {
    if (wide) AudioDeinterleave32to32_16(block, out, n);
    else AudioDeinterleave32to16_16(block, out, n);
  } else {
    // 6 channels: no fourth pair, which also tells the split the layout.
    if (wide) AudioDeinterleave32to32(block, out[0], out[1], out[2], out[3], n);
    else AudioDeinterleave32to16(block, out[0], out[1], out[2], out[3], n);
  }
  for (uint32_t k = 0; k < used; ++k) {
    DFRAME* f = pairs ? pairs[k] : nullptr;
    if (f && f->data) f->length += n * step;
  }
}

void muteInactiveChannels(DFRAME* const* pairs, uint32_t pairCount, uint32_t audioBits, uint32_t active)
{
  const bool wide = widePairs(audioBits);
  for (uint32_t k = 0; k < pairCount && k < 8; ++k) {
    DFRAME* f = pairs ? pairs[k] : nullptr;
    const uint32_t off = ~(active >> (2 * k)) & 3u;
    if (!f || !f->data || !off) continue;
    const size_t n = std::min(f->length, f->capacity) / pairSampleBytes(audioBits);
    for (uint32_t side = 0; side < 2; ++side) {
      if (!((off >> side) & 1u)) continue;
      if (wide) {
        int32_t* w = reinterpret_cast<int32_t*>(f->data);
        for (size_t i = 0; i < n; ++i) w[2 * i + side] = 0;
      } else {
        int16_t* w = reinterpret_cast<int16_t*>(f->data);
        for (size_t i = 0; i < n; ++i) w[2 * i + side] = 0;
      }
    }
  }
}

int32_t mergePlayAudio(uint8_t* block, size_t capacity, uint32_t channels, uint32_t audioBits,
                       DFRAME* const* pairs, uint32_t silentSamples, uint32_t boardNumber, size_t* samples)
{
  if (samples) *samples = 0;
  if (!block || channels == 0 || channels > 16) return -1;
  const uint32_t step = pairSampleBytes(audioBits);
  const DFRAME* first = pairs ? pairs[0] : nullptr;
  const uint64_t n = first && first->data ? std::min(first->length, first->capacity) / step : silentSamples;
  if (n * channels * 4 > capacity) {
    ErrOut("[%u]AJA-Play: Too many bytes for audio combine buffer\n", (unsigned)boardNumber);
    return -1;
  }
  // A pair with fewer samples than the block joins it below, by itself.
  const uint32_t used = channels / 2;
  const uint8_t* in[8] = {};
  bool shortPair = false;
  for (uint32_t k = 0; k < used; ++k) {
    const DFRAME* f = pairs ? pairs[k] : nullptr;
    if (!f || !f->data || f->length == 0) continue;
    if (std::min(f->length, f->capacity) / step >= n) in[k] = f->data;
    else shortPair = true;
  }
  const uint32_t count = uint32_t(n);
  if (widePairs(audioBits)) {
    if (channels == 16) AudioInterleave24to32_16(block, in, count, 16);
    else if (channels == 8) AudioInterleave24to32(block, in[0], in[1], in[2], in[3], count);
    else AudioInterleave32to32(block, in[0], in[1], in[2], nullptr, count, channels);
  } else if (channels == 16) {
    AudioInterleave16to32_16(block, in, count, 16);
  } else {
    AudioInterleave16to32(block, in[0], in[1], in[2], channels == 8 ? in[3] : nullptr, count, channels);
  }
  for (uint32_t k = 0; shortPair && k < used; ++k) {
    const DFRAME* f = pairs[k];
    if (in[k] || !f || !f->data || f->length == 0) continue;
    const uint32_t have = std::min(f->length, f->capacity) / step;
    for (uint32_t i = 0; i < have; ++i) {
      int32_t w[2];
      if (step == 8) {
        memcpy(w, f->data + size_t(i) * 8, 8);
      } else {
        int16_t s[2];
        memcpy(s, f->data + size_t(i) * 4, 4);
        w[0] = int32_t(uint32_t(uint16_t(s[0])) << 16);
        w[1] = int32_t(uint32_t(uint16_t(s[1])) << 16);
      }
      memcpy(block + (size_t(i) * channels + 2 * k) * 4, w, 8);
    }
  }
  if (samples) *samples = count;
  return 0;
}

} // namespace kona

// The board's side: what the record and play steps call, in the card's
// block layout (m_boardAudioChannels).

void CKonaBoard::resetRecordSound()
{
  m_audioCarryWords = 0;
  memset(m_audioCarry, 0, sizeof m_audioCarry);
  m_audioSaved = m_audioSavedStart = 0;
  m_halfRateCalls = m_halfRateRepeats = 0;
  if (!m_combine.empty()) memset(m_combine.data(), 0, kona::kAudioLeadBytes);
}

void CKonaBoard::RecordAudio(uint32_t bytes, uint32_t startWords, const DFRAME* v, DFRAME** pairs)
{
  CAjaKona& o = *m_owner;
  const uint32_t channels = kona::blockChannels(m_boardAudioChannels);
  const uint32_t frameBytes = channels * 4;
  uint8_t* const sound = reinterpret_cast<uint8_t*>(m_combine.data()) + kona::kAudioLeadBytes;
  uint8_t* block = sound;
  const uint32_t room =
      uint32_t(std::min<size_t>(m_combine.size() * 4 - kona::kAudioLeadBytes, kona::kAudioCombineBytes));
  if (bytes > room) {
    ErrOut("[%u]AJA-Rec Auto Circ:  Too many bytes for audio combine buffer\n", (unsigned)m_boardNumber);
    bytes = room;
  }
  bytes &= ~3u;
  const bool fromCard = bytes != 0;
  if (!fromCard) {
    // A transfer without sound leaves the carry alone: the next one with
    // sound still opens with the words that complete it.
    if (m_audioChannelMask == 0 || m_noAudio) return;
    // The card gave no sound while the channel has some: a frame of silence
    // keeps the pairs as long as the pictures.
    ErrOut("AudioInFrameMissing-addSilence ");
    const int64_t step = m_sampleCadence.Advance();
    bytes = uint32_t(std::min<uint64_t>(uint64_t(step > 0 ? step : 0) * frameBytes, room));
    memset(block, 0, bytes);
  } else {
    // The transfer's first words finish the sample frame the carry began.
    // A start the carry cannot complete (the first transfer, a gap) drops
    // the rest of that frame: every later sample keeps its channel.
    uint32_t lead = startWords < channels ? startWords : 0;
    if (lead > m_audioCarryWords) {
      const uint32_t rest = std::min(bytes, (channels - lead) * 4);
      block += rest;
      bytes -= rest;
      lead = 0;
    }
    if (lead) {
      block -= lead * 4;
      memcpy(block, m_audioCarry, lead * 4);
      bytes += lead * 4;
    }
    m_audioCarryWords = 0;
  }
  const uint32_t n = kona::recordPairSamples(bytes, channels, o.m_audioBits, m_boardNumber);
  if (n != 0) splitRecordSound(block, channels, n, v, pairs);
  if (!fromCard) return;
  // What this frame's pairs did not take waits for the next transfer. Whole
  // sample frames (a pair frame full, a transfer too short to split) stay
  // in the combine buffer with the words after them, as the start of the
  // next transfer's sound, which the card then lands right behind; a part
  // of a sample frame alone is carried.
  const uint32_t used = n * frameBytes, left = bytes - used;
  if (left >= frameBytes) {
    memmove(sound, block + used, left);
    m_audioSaved = left;
    m_audioSavedStart = 0;
  } else {
    m_audioCarryWords = left / 4;
    memcpy(m_audioCarry, block + used, left);
  }
}

// n sample frames of the block into freshly taken pair frames, mapped,
// measured and split, the channels out of the take's selection silenced.
void CKonaBoard::splitRecordSound(uint8_t* block, uint32_t channels, uint32_t n, const DFRAME* v, DFRAME** pairs)
{
  CAjaKona& o = *m_owner;
  const uint32_t pairBytes = n * kona::pairSampleBytes(o.m_audioBits);
  if (m_audioScratch.size() < kona::kMaxPairBytes) m_audioScratch.assign(kona::kMaxPairBytes, 0);
  for (uint32_t p = 0; p < channels / 2; ++p) {
    if (!((m_audioChannelMask >> (2 * p)) & 3u)) continue;
    if (DFrameMem(DFM_ALLOC, pairBytes, 0, &pairs[p]) != 0 || !pairs[p]) {
      ErrOut("[%u]AJA-RecGetFrame: no frame memory for audio pair %u\n", (unsigned)m_boardNumber, p + 1);
      pairs[p] = nullptr;
      continue;
    }
    pairs[p]->length = 0;
  }
  if (pairs[0] && m_audioChannels != 0) remapAndMeasure(block, channels, n, v);
  kona::splitRecordAudio(block, channels, o.m_audioBits, n, pairs, m_audioScratch.data());
  // Channels opened but not in the take's selection record as silence.
  const uint32_t active = __atomic_load_n(&o.m_activeAudio, __ATOMIC_RELAXED);
  if (pairs[0] && active < o.m_openAudio) kona::muteInactiveChannels(pairs, channels / 2, o.m_audioBits, active);
  for (uint32_t p = 0; p < channels / 2; ++p) {
    if (!pairs[p]) continue;
    pairs[p]->ms = v->ms;
    pairs[p]->tc1 = v->tc1;
  }
}

// The owner's input channel map over the card's block, in place, before it
// is split into pairs; the pairs' peaks and levels it measures are what the
// audio-level item reads, and the loudness meters see the mapped sound.
void CKonaBoard::remapAndMeasure(uint8_t* block, uint32_t channels, uint32_t samples, const DFRAME* v)
{
  CAjaKona& o = *m_owner;
  int32_t peak[8], level[8];
  for (uint32_t p = 0; p < 8; ++p) peak[p] = level[p] = -1;
  AudioRemap32Bit(block, channels, samples * channels * 4, samples, o.m_audioMapIn, peak, level);
  for (uint32_t p = 0; p < 8 && p < channels / 2; ++p) {
    m_audioLevels[p].peak.store(peak[p], std::memory_order_relaxed);
    m_audioLevels[p].level.store(level[p], std::memory_order_relaxed);
  }
  m_remapFrame = kona::pairSampleBytes(o.m_audioBits) == 4 ? v->tc1 : uint32_t(v->frameNumber);
  o.MeasureLoudness(samples, channels, 32, block);
}

int32_t CKonaBoard::PlayAudio(DFRAME* const* pairs, size_t* samples)
{
  CAjaKona& o = *m_owner;
  // Without pair 1 the block is one frame's samples of silence.
  const uint32_t silent = o.m_vid.rate ? uint32_t(uint64_t(48000) * o.m_vid.scale / o.m_vid.rate) : 0;
  return kona::mergePlayAudio(reinterpret_cast<uint8_t*>(m_combine.data()), m_combine.size() * 4,
                              kona::blockChannels(m_boardAudioChannels), o.m_audioBits, pairs, silent, m_boardNumber,
                              samples);
}
