// Control block of the fake transport library the stream-board tests load
// in place of the real one (fakewxtControl answers it).
#pragma once

#include <stdint.h>

#include <atomic>

struct FakeWxtControl {
  // Set by the test.
  int32_t activateAfter = 2;        // wxtState polls answering "pending" first
  int32_t errorPolls = 0;           // then this many "error" answers
  std::atomic<int32_t> videoFrames{0};
  std::atomic<int32_t> audioLoads{0};
  uint32_t width = 1280, height = 720, rate = 25, scale = 1;
  uint32_t audioChannels = 2, audioBits = 16;
  uint32_t audioBytes[16] = {};     // length of each pair's frames (0: 1920 x 4)
  std::atomic<int32_t> eventQueued{0};
  // Seen by the test.
  std::atomic<int32_t> opens{0}, closes{0}, stops{0}, stateCalls{0}, eventCalls{0}, eventsTaken{0};
  std::atomic<int32_t> videoTaken{0}, audioTaken{0}, setOutputs{0}, setInputs{0};
  int32_t protocol = -1, port = -1;
  char host[256] = {}, options[256] = {};
  // The PAT and PMT sections the transport answers (set by the test).
  uint8_t pat[1024] = {}, pmt[1024] = {};
  int32_t patLength = 0, pmtLength = 0;
};

extern "C" FakeWxtControl* fakewxtControl();
