// A program other than ours that owns a channel of a simulated AJA device,
// for tests of programs that watch a board they do not drive. It holds the
// device's stream under its own application code and process id, sets the
// channel's mode and format as a capture or playout program does, and at
// each step writes its next picture into the next frame buffer of its ring,
// puts the picture's RP-188 words on the channel's input registers and
// points the channel's input (capture) or output (display) frame register
// at that buffer. It never touches the farm's clock: the test steps it.
#pragma once

#include <stdint.h>

#include <vector>

#include "ntv2card.h"

class NTV2SimOwner {
public:
  struct Setup {
    NTV2Channel channel = 0;
    bool capture = true;
    ULWord videoFormat = 2;        // 1080i 59.94
    ULWord geometry = NTV2_FG_1920x1080;
    ULWord standard = NTV2_STANDARD_1080;
    ULWord frameBufferFormat = NTV2_FBF_10BIT_YCBCR;
    ULWord firstFrame = 0, lastFrame = 3;   // the ring of frame buffers
    ULWord appCode = 0x4F574E52u;  // 'OWNR'
    int32_t pid = 4242;
  };

  explicit NTV2SimOwner(UWord deviceIndex);
  ~NTV2SimOwner();
  NTV2SimOwner(const NTV2SimOwner&) = delete;
  NTV2SimOwner& operator=(const NTV2SimOwner&) = delete;

  // Claims the stream and sets the channel up; false when the device is
  // missing or another program holds the stream.
  bool Start(const Setup& setup);
  // Changes the channel's format as the owner would in the middle of a run.
  bool Reformat(ULWord videoFormat, ULWord geometry, ULWord standard, ULWord frameBufferFormat);
  // The next picture (bytes as the frame buffer holds them) with its
  // RP-188 words: the frame buffer it went into, or 0xFFFFFFFF on failure.
  ULWord Show(const std::vector<uint8_t>& picture, ULWord rp188Low = 0, ULWord rp188High = 0, ULWord rp188Dbb = 0);
  // Points the frame register at the same buffer again (a held picture).
  bool Hold();
  // Releases the stream.
  void Stop();
  CNTV2Card& Card() { return m_card; }

private:
  CNTV2Card m_card;
  Setup m_setup;
  bool m_started = false;
  ULWord m_next = 0, m_current = 0xFFFFFFFFu;
};
