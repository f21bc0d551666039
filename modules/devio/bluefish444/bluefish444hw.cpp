// Start and stop of the Bluefish card's playback and capture engines, the
// channel set-up of each quadrant, and black frames.
#include <string.h>

#include "bluefish444.h"
#include "devio.h"
#include "kvcfg.h"

namespace {

// With channel 0 one board may drive four quadrants, on outputs 0, 1, 6 and 7. With second set,
// quadrants 2 and 3 start again at 0 and 1. Any other onBoard ignores q: onBoard 2 gives 6 for
// each quadrant.
uint32_t outputChannel(int32_t onBoard, int q, bool second)
{
  if (onBoard == 0) {
    static const uint32_t kQ[4] = {0, 1, 6, 7};
    if (second && q >= 2) return q == 2 ? 0 : 1;
    return kQ[q & 3];
  }
  static const uint32_t kOther[4] = {0, 1, 6, 7};
  return kOther[onBoard & 3];
}

} // namespace

// The numbers 2 to 5 are the ones SetupInputChannel's route table expects. For example, onBoard 0
// with q 3 gives 5, or 3 with second set, and onBoard 3 gives 5 whatever q is.
uint32_t BlueInputChannel(int32_t onBoard, int q, bool second)
{
  if (onBoard == 0) {
    static const uint32_t kQ[4] = {2, 3, 4, 5};
    if (second && q >= 2) return q == 2 ? 2 : 3;
    return kQ[q & 3];
  }
  static const uint32_t kOther[4] = {2, 3, 4, 5};
  return kOther[onBoard & 3];
}

// The channel is selected and its playback stopped before mode and formats are written. The answer
// is the OR of the driver's answers, so it tells that something failed, not which call.
int32_t CBlueFish444::SetupOutputChannel(BLUEVELVETC_HANDLE h, uint32_t channel, uint32_t mode, uint32_t update,
                                         uint32_t memory)
{
  if (!h) return -1;
  int32_t rc = bfcSetCardProperty32(h, 44, channel);
  rc |= bfcVideoPlaybackStop(h, 0, 0);
  switch (channel) {
  case 0: rc |= bfcUtilsSetMR2Routing(h, 13, 9, 0x3000); break;
  case 1: rc |= bfcUtilsSetMR2Routing(h, 14, 10, 0x3000); break;
  case 6: rc |= bfcUtilsSetMR2Routing(h, 24, 11, 0x3000); break;
  case 7: rc |= bfcUtilsSetMR2Routing(h, 25, 12, 0x3000); break;
  default: break;
  }
  rc |= bfcSetCardProperty32(h, BLUE_PROP_VIDEO_MODE, mode);
  // A mode that did not take hold is only logged: the set-up goes on and rc does not show the
  // mismatch.
  uint32_t back = 0;
  rc |= bfcQueryCardProperty32(h, BLUE_PROP_VIDEO_MODE, &back);
  if (back != mode) ErrOut("Can't set video mode; FIFO running already?");
  rc |= bfcSetCardProperty32(h, BLUE_PROP_UPDATE_TYPE, update);
  rc |= bfcSetCardProperty32(h, BLUE_PROP_MEMORY_FORMAT, memory);
  rc |= bfcSetCardProperty32(h, 56, 4);
  rc |= bfcSetCardProperty32(h, BLUE_PROP_BLACK_GENERATOR, 0);
  uint32_t height = 0, width = 0;
  // The raster comes from the members, not from the arguments, so a caller has to pass the same
  // mode and formats that the board holds.
  rc |= bfcGetVideoInfo(m_outputMode, m_updateFormat, m_memoryFormat, nullptr, &height, &width, nullptr, nullptr);
  // Only pictures wider than 2048 come here, and these writes are left out of rc. A mode 1920 wide
  // puts 3840 in property 63.
  if (m_vid.bmi.width > 2048) {
    bfcSetCardProperty32(h, 49, width);
    bfcSetCardProperty32(h, 50, height);
    bfcSetCardProperty32(h, 63, 2 * width);
    if ((m_twoWire4k == 1 || m_videoInputCurrent == 0x2000) && m_vid.bmi.width >= 3840) {
      if (m_output[0]) bfcSetCardProperty32(m_output[0], 112, 0xC80003);
      if (m_output[1]) bfcSetCardProperty32(m_output[1], 112, 0xC90003);
    }
  }
  return rc;
}

int32_t CBlueFish444::SetupInputChannel(BLUEVELVETC_HANDLE h, uint32_t channel, uint32_t update, uint32_t memory,
                                        uint32_t engine)
{
  if (!h) return -1;
  int32_t rc = bfcSetCardProperty32(h, 45, channel);
  rc |= bfcVideoCaptureStop(h);
  static const uint32_t kRoutes[4][3] = {{5, 15, 9}, {6, 16, 10}, {7, 22, 11}, {8, 23, 12}};
  // Channels 3, 4 and 5 pick rows 1, 2 and 3; channel 2, like any value outside that range, picks
  // row 0.
  const uint32_t* r = kRoutes[channel >= 3 && channel <= 5 ? channel - 2 : 0];
  rc |= bfcUtilsSetMR2Routing(h, r[0], r[1], 0x3000);
  rc |= bfcUtilsSetMR2Routing(h, r[0], r[2], 0x3000);
  rc |= bfcSetCardProperty32(h, 33, update);
  rc |= bfcSetCardProperty32(h, 34, memory);
  rc |= bfcSetCardProperty32(h, 57, engine);
  uint32_t height = 0, width = 0;
  // m_inputMode must already hold the signal's mode here, which is why HwStartRecord stores it
  // before it sets up the channels.
  rc |= bfcGetVideoInfo(m_inputMode, m_updateFormat, m_memoryFormat, nullptr, &height, &width, nullptr, nullptr);
  if (m_vid.bmi.width > 2048) {
    bfcSetCardProperty32(h, 65, width);
    bfcSetCardProperty32(h, 66, height);
    bfcSetCardProperty32(h, 67, 2 * width);
    if ((m_twoWire4k == 1 || m_videoInputCurrent == 0x2000) && m_vid.bmi.width >= 3840) {
      if (m_input[0]) bfcSetCardProperty32(m_input[0], 112, 0xC80003);
      if (m_input[1]) bfcSetCardProperty32(m_input[1], 112, 0xC90003);
    }
  } else {
    // Smaller pictures write zeros, so sizes set for an earlier wide picture do not stay on the
    // channel.
    bfcSetCardProperty32(h, 67, 0);
    bfcSetCardProperty32(h, 66, 0);
    bfcSetCardProperty32(h, 65, 0);
  }
  return rc;
}

// Does nothing when play is already in force, and stops a running record first. The answer is 0 on
// every path; failures of the channel set-up are not passed on.
int32_t CBlueFish444::HwStartPlay()
{
  if (!m_output[0] || m_outputsCounted < m_channelOnBoard) return 0;
  if (m_hwTransport == 1) return 0;
  if (m_hwTransport == 2) HwStopRecord();
  // The loop ends at the first null handle, so attached quadrants must fill the array from index 0
  // without gaps.
  for (int q = 0; q < 4 && m_output[q]; ++q) {
    m_hwTransport = 1;
    if (m_channelOnBoard >= 0 && m_channelOnBoard <= 3) {
      SetupOutputChannel(m_output[q], outputChannel(m_channelOnBoard, q, m_secondBoard != 0), m_outputMode,
                         m_updateFormat, m_memoryFormat);
      if (m_channelOnBoard == 0 && m_vid.bmi.width > 2048) bfcSetCardProperty32(m_output[q], 119, (uint32_t)q + 1);
    }
  }
  // Sound is set up on the first output only, even when four quadrants carry the picture.
  if (m_openAudio) {
    BLUEVELVETC_HANDLE o = m_output[0];
    bfcSetCardProperty32(o, 47, 124);
    bfcUtilsSetMR2Routing(o, 13, 9, 0x3000);
    bfcUtilsSetMR2Routing(o, 13, 17, 0x3000);
    // Starting from 0 means that a query which writes nothing leaves the extra route unset.
    uint32_t info = 0;
    bfcQueryCardProperty32(o, 114, &info);
    if (info & 0x1000u) bfcUtilsSetMR2Routing(o, 13, 34, 0x3000);
  }
  return 0;
}

// State 4 replaces 1, so a later HwStartPlay gets past its check for a running play. With several
// outputs the answer is the last one's.
int32_t CBlueFish444::HwStopPlay()
{
  if (!m_output[0]) return 0;
  m_hwTransport = 4;
  int32_t rc = 0;
  for (int q = 0; q < 4 && m_output[q]; ++q) rc = bfcSetCardProperty32(m_output[q], 56, 5);
  return rc;
}

// Blocks on the input's sync up to three times while it primes the ring. Only a buffer count below
// 3 gives -1; a missing input or unequal signals give 0, the latter before m_inputMode or
// m_hwTransport changes.
int32_t CBlueFish444::HwStartRecord()
{
  if (!m_input[0] || m_inputsCounted < m_channelOnBoard) {
    HwStopPlay();
    return 0;
  }
  // Each input's channel first: the signal mode is that channel's.
  if (m_channelOnBoard >= 0 && m_channelOnBoard <= 3)
    for (int q = 0; q < 4 && m_input[q]; ++q)
      bfcSetCardProperty32(m_input[q], BLUE_PROP_INPUT_CHANNEL, BlueInputChannel(m_channelOnBoard, q, m_secondBoard != 0));
  uint32_t mode0 = BLUE_INVALID_VIDEO_MODE;
  bfcQueryCardProperty32(m_input[0], BLUE_PROP_INPUT_VIDEO_MODE, &mode0);
  for (int q = 1; q < 4 && m_input[q]; ++q) {
    // Reset for each input, so one whose query writes nothing counts as having no signal and
    // matches only if the first has none either.
    uint32_t m = BLUE_INVALID_VIDEO_MODE;
    bfcQueryCardProperty32(m_input[q], BLUE_PROP_INPUT_VIDEO_MODE, &m);
    if (m != mode0) {
      ErrOut("Inputs Do Not match");
      return 0;
    }
  }
  m_inputMode = mode0;
  for (int q = 0; q < 4 && m_input[q]; ++q) {
    BLUEVELVETC_HANDLE h = m_input[q];
    bfcSetCardProperty32(h, 34, m_memoryFormat);
    bfcSetCardProperty32(h, 33, m_updateFormat);
    bfcSetCardProperty32(h, BLUE_PROP_MEMORY_FORMAT, m_memoryFormat);
    bfcSetCardProperty32(h, BLUE_PROP_UPDATE_TYPE, m_updateFormat);
    bfcSetCardProperty32(h, 37, 2);
    m_hwTransport = 2;
    if (m_channelOnBoard >= 0 && m_channelOnBoard <= 3)
      SetupInputChannel(h, BlueInputChannel(m_channelOnBoard, q, m_secondBoard != 0), m_updateFormat, m_memoryFormat, 0);
    bfcSetCardProperty32(h, 75, 0);
  }
  // Without a signal the channels stay set up, but there is no wait for a sync and no capture is
  // asked for.
  if (m_inputMode != BLUE_INVALID_VIDEO_MODE) {
    uint32_t counter = 0;
    bfcSetCardProperty32(m_input[0], BLUE_PROP_VIDEO_MODE, m_inputMode);
    bfcWaitVideoInputSync(m_input[0], m_updateFormat, &counter);
    uint32_t info = 0;
    bfcQueryCardProperty32(m_input[0], 114, &info);
    if ((info & 0x1000u) && m_output[0]) bfcUtilsSetMR2Routing(m_output[0], 13, 34, 0x3000);
    uint32_t n = 0;
    bfcQueryCardProperty32(m_input[0], 73, &n);
    // The ring is a modulus of N buffers, three of them in use at once (one
    // read, one filling, one asked for): fewer than 3 cannot be run.
    if (n < 3) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(BF-444): %s\n", "Capture buffer count below 3: capture not started");
      std::lock_guard<std::mutex> lock(m_captureLock);
      m_captureCount = 0;
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(m_captureLock);
      m_captureCount = n;
    }
    // Each step asks for a buffer and moves the indices under the capture
    // lock; the waits for the input interval are outside it.
    auto captureNext = [&](bool first) {
      std::lock_guard<std::mutex> lock(m_captureLock);
      // Every quadrant is asked for the same buffer number, so one set of indices serves them all.
      // The mask keeps the number clear of the 0x1000 bit.
      for (int q = 0; q < 4 && m_input[q]; ++q) bfcRenderBufferCapture(m_input[q], (m_nextCapture & 0xFFFu) | 0x1000u);
      // On the first call no buffer has been asked for yet, so nothing can become ready.
      if (!first) m_readyCapture = m_capturing;
      m_capturing = m_nextCapture;
      m_nextCapture = (m_nextCapture + 1) % n;
    };
    m_recordInterval.store(0);
    // Each request follows a wait of its own, so the two fall in different intervals. Starting
    // from index 0, the calls leave buffer 0 ready, 1 filling and 2 next.
    bfcWaitVideoInputSync(m_input[0], m_updateFormat, &counter);
    captureNext(true);
    bfcWaitVideoInputSync(m_input[0], m_updateFormat, &counter);
    captureNext(false);
    // No further captures are queued here: the record step asks for one
    // buffer and reads the one asked for two intervals before, so a deeper
    // queue would make its first reads repeat buffers 0 and 1 and lose the
    // frames captured into the others.
  }
  if (m_streamFileType == 8) {
    uint32_t seconds = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVLoop", "LoopLengthSec", &seconds, 0);
    // Adding 0.5 rounds to the nearest frame: 10 seconds at 30000/1001 is 299.7, stored as 300. A
    // scale of 0 would divide by zero, so the former length is kept.
    if (m_vid.scale) m_loopLength = (uint32_t)((double)seconds * m_vid.rate / m_vid.scale + 0.5);
  }
  return 0;
}

int32_t CBlueFish444::HwStopRecord()
{
  if (!m_input[0]) return 0;
  uint32_t v = 0;
  int32_t rc = bfcQueryCardProperty32(m_input[0], 56, &v);
  m_hwTransport = 0;
  for (int q = 0; q < 4 && m_input[q]; ++q) rc |= bfcSetCardProperty32(m_input[q], 57, 0);
  // Starts at a value other than 0, so a readback that writes nothing is reported as an engine
  // that did not stop.
  uint32_t engine = 5;
  rc |= bfcQueryCardProperty32(m_input[0], 57, &engine);
  if (engine != 0) ErrOut("Mode not changed properly");
  return rc;
}

// A null buffer or zero length is accepted and leaves everything as it was.
int32_t CBlueFish444::FillBlack(void* buffer, uint32_t bytes)
{
  if (!buffer || bytes == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  switch (m_memoryFormat) {
  case 1: case 3: case 14: {
    // v210 black: Cb Y Cr / Y Cb Y ... at 512 and 64.
    for (uint32_t i = 0; i < bytes / 4; ++i) {
      // Each word packs three 10-bit samples from the low bits up: 0x20010200 is 512, 64, 512 and
      // 0x04080040 is 64, 512, 64. The alternation starts with chroma, so the buffer must begin at
      // an even word of a line.
      const uint32_t w = (i & 1) ? 0x04080040u : 0x20010200u;
      memcpy(p + 4 * i, &w, 4);
    }
    break;
  }
  case 2: case 8: {
    // Chroma 0x80 and luma 0x10 alternate, chroma first, so the buffer must start on a chroma
    // byte.
    static const uint8_t kPattern[4] = {0x80, 0x10, 0x80, 0x10};
    for (uint32_t i = 0; i < bytes; ++i) p[i] = kPattern[i & 3];
    break;
  }
  default: memset(p, 0, bytes); break;
  }
  return 0;
}
