// CInUseFifoWave: the last 32 audio buffers a PC audio board handed to its
// output device, each with the time it is heard and the device sample
// position at which its first sample plays. A board records every buffer it
// writes; SyncGetLocal looks the device's play position up to tell which
// frame is audible now. The ring never blocks: the 33rd entry overwrites the
// oldest one.
#pragma once

#include <stdint.h>

#include "dframe.h"
#include "kvutil.h"
#include "mediacmd.h"
#include "xjqrecords.h"

#define INUSE_FIFO_ENTRIES 32u
// Start positions wrap at this value (not at 0x7FFFFFFF).
#define INUSE_FIFO_POSITION_WRAP 0x7FFFFFFu

class CInUseFifoWave {
public:
  // Lock in use, all entries cleared, sample rate 48000.
  CInUseFifoWave();
  virtual ~CInUseFifoWave();
  CInUseFifoWave(const CInUseFifoWave&) = delete;
  CInUseFifoWave& operator=(const CInUseFifoWave&) = delete;

  void Lock();
  void Unlock();

  // Zeroes every entry record, time and start position, the write index and
  // the samples-written count.
  void Reset();
  void Clear() { Reset(); }

  // A buffer written to the device: its record and time (the frame's ms
  // field), its start position, then samples more written.
  void Record(const DFRAME* frame, uint32_t samples);
  // As Record with an explicit time; time 0xFFFFFFFF takes the frame's own.
  void Push(const DFRAME* frame, uint32_t samples, uint32_t time);

  // The entry holding device sample position: answers its time (0 when none
  // is found, which callers take for "nothing audible") and, when entry is
  // given, points it at the entry's record copy, which stays valid while the
  // FIFO lives but may be overwritten by later writes.
  uint32_t FindPlaying(uint32_t position, const DFRAME** entry);

  // The newest entry heard before now (its time not after now); answers
  // its time, 0 when there is none (or its time is 0).
  uint32_t FindHeard(uint32_t now, const DFRAME** entry);

  void SetSampleRate(uint32_t rate) { m_sampleRate = rate; }
  uint32_t SampleRate() const { return m_sampleRate; }
  uint32_t WriteIndex() const { return m_index; }
  uint32_t SamplesWritten() const { return m_total; }
  uint32_t EntryTime(uint32_t i) const { return m_time[i % INUSE_FIFO_ENTRIES]; }
  uint32_t EntryStart(uint32_t i) const { return m_position[i % INUSE_FIFO_ENTRIES]; }

private:
  DFRAME m_entries[INUSE_FIFO_ENTRIES];
  uint32_t m_time[INUSE_FIFO_ENTRIES];
  uint32_t m_position[INUSE_FIFO_ENTRIES];
  uint32_t m_index;
  uint32_t m_sampleRate;
  uint32_t m_useLock;
  KV_CRITICAL_SECTION m_lock;
  uint32_t m_total;
};

// ---------------------------------------------------------------------------
// Rules every PC audio board shares.
class CDevio;

// The audio-info answer: the board's format record rewritten as PCM with
// block align, byte rate and stream sizes derived from it, under the name.
int32_t PcAudioGetAudioInfo(CDevio* board, XJQAUDIO* out, const char* name);
// Pairs present in a channel mask (bits 0, 2, ... 30), at most 16.
uint32_t PcAudioPairCount(uint32_t mask);
// Gives the board's scope its pair count from the board's channel mask;
// answers the count (0 without a scope).
uint32_t PcAudioSetScopePairs(CDevio* board);
// Item answers of commands 14, 15 and 16; wave selects the wave board's
// column. Items that pass through the base go to baseSetMode.
int32_t PcAudioItem(CDevio* board, MEDIACMD* cmd, bool wave, int32_t (*baseSetMode)(CDevio*, MEDIACMD*));

// Peak and RMS of a block of interleaved stereo samples (16 or 32 bits),
// each packed as left in the low and right in the high 16 bits of one word
// as level words (65536 full scale, KvAudioLevelWord).
void PcAudioPeakRms(const void* data, uint32_t bytes, uint32_t bits, int32_t* peak, int32_t* rms);
// Float samples as 16-bit integers, clipped at full scale.
int16_t PcAudioFloatToInt16(float v);
