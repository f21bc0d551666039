// State of the audio/video sync overlay (scope type 31), one per engine.
#pragma once

#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

#include "kvaudiofind.h"

#define WV_SYNC_PAIRS 8
#define WV_SYNC_NONE (-10000) // a channel offset without a result

// One detection: the thumbnail and audio of its frame, the offsets known
// when it was pushed, the video latency (ms, -1 none) and the frame.
struct SyncRecord {
  int32_t thumbH{}, thumbW{};
  std::vector<uint8_t> thumb;
  std::vector<uint8_t> audio;
  int32_t offsets[16]{};
  int32_t value{-1};
  uint32_t frameNumber{}, stamp{};
};

// A pair's audio of one clip frame, kept by the frame's number.
struct HeldAudio {
  int32_t number{};
  std::vector<uint8_t> data;
};

struct AvSyncState {
  std::mutex listLock;             // held for a whole pass
  std::deque<SyncRecord> records;  // newest first
  uint8_t armed{};
  uint32_t sinceArmed{};
  double prev[3]{};
  bool haveLast{};
  uint32_t lastStamp{}, lastFrame{};
  int32_t thumbW{}, thumbH{};
  std::vector<uint8_t> thumb;      // BGRA of the last processed frame
  int32_t offsets[16];
  std::vector<uint8_t> window[WV_SYNC_PAIRS];
  // Where a window's offsets count from (bytes into it; -1: its middle third).
  int64_t origin[WV_SYNC_PAIRS];
  // Played sound reaches the engine ahead of its picture by the sound
  // device's buffer: each pair's recent audio is kept by clip frame number,
  // so the mark is searched in the sound of the frames around the flash.
  std::deque<HeldAudio> held[WV_SYNC_PAIRS]; // oldest first
  int32_t flashFrame{-1};                    // frame number of the last flash
  uint32_t windowStamp[WV_SYNC_PAIRS]{};
  std::vector<uint8_t> snapshot;   // the monitored pair's chosen frame
  std::vector<int16_t> left, right;
  KVAudioFind* finders[16]{};
  int32_t lastResult{-1};
  bool late{};
  std::vector<uint8_t> stripNow, stripPrev; // rows of the record strip
  uint32_t stripW{}, stripRows{};
  AvSyncState()
  {
    for (auto& o : offsets) o = -1;
    for (auto& o : origin) o = -1;
  }
  ~AvSyncState()
  {
    for (auto& f : finders) kvAudioFindClose(f);
  }
};
