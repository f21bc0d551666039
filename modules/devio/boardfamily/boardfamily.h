// The mode commands the second family of board back-ends share: the
// transport member (stop, pause, play, record, eject, status) that keeps
// the board's times and counters, the item member that answers the get
// and set items those boards handle themselves, the compression choice of
// item 731 and the computer-display monitor of item 64000. Each back-end
// derives from CBoardFamily and overrides the item member for what it
// answers differently; its texts come from the family table.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "deviobase.h"
#include "deviopairmeasure.h"

enum class BoardFamilyMember { IpVideo, DekTec, DeltaCast, Magewell, MatroxFabric, MatroxDsx };

struct BoardFamilyTexts {
  const char* boardName;     // item 60002
  const char* closeMonitor;  // the board's word in "Close Monitor %s"
  const char* description;   // appended to the signal-format text of item 60003
  bool startTargetTimes;     // record 3 honours a given start or target time
};
const BoardFamilyTexts& BoardFamilyTextsOf(BoardFamilyMember member);

// Item 731 get for a board: the offered compressions, the selection (with
// the default filled in) and the codec name. Answers the value.
int32_t BoardFamilyCompressionChoice(CDevio* board, MEDIACMD* cmd);

// A signal format's picture and frame rate as these boards report them
// (whole rates as n/1, the 1000/1001 rates as n000/1001). A board carries
// only some rasters: `rasters` lists the raster codes (bits 8-27 of the
// format) it takes. False for other rasters and rates.
struct BoardRaster {
  int32_t width, height;
  uint32_t rate, scale;
};
bool BoardRasterOf(uint32_t code, const uint32_t* rasters, size_t count, BoardRaster* r);
template <size_t N> bool BoardRasterOf(uint32_t code, const uint32_t (&rasters)[N], BoardRaster* r)
{
  return BoardRasterOf(code, rasters, N, r);
}

class CBoardFamily : public CDevio {
public:
  CBoardFamily(uint32_t openFlags, BoardFamilyMember member);

  int32_t SetMode(MEDIACMD* cmd) override;
  // The item member: -1 for commands other than 14 to 16 and for items it
  // does not answer itself.
  virtual int32_t SetModeItem(MEDIACMD* cmd);

  BoardFamilyMember member() const { return m_member; }
  const BoardFamilyTexts& texts() const { return BoardFamilyTextsOf(m_member); }

  // Transport bookkeeping the transfer threads read.
  int32_t m_startFrame = 0;
  int32_t m_recordCount = 0;
  int32_t m_endFrame = -1;
  uint32_t m_commandMs = 0;
  uint32_t m_recordStartMs = 0;
  uint32_t m_playTargetMs = 0;
  int32_t m_todFrame = 0;
  uint32_t m_familyAudioMask = 3;
  uint32_t m_detectedFormat = 0;
  int32_t m_frameRepeat = 1;       // 2 for 1280 x 720 formats
  int32_t m_recordFromZero = 1;
  // Index 32 of items 226 and 227: no channel stands behind it (the base's
  // maps hold 32), the value is kept here.
  uint32_t m_routingLast[2] = {};
  XJQVIDEO m_monitorVid{};

protected:
  // Milliseconds of one frame period (29.97 when no rate is known yet).
  double FramePeriodMs() const;
  // What a family board writes back when it closes: the current inputs
  // and outputs, the codec choice, the transfer type; the time-of-day
  // switch is read (written 0 when missing) and answered; the store is
  // saved, a failure logged as `who`'s caution.
  uint32_t StoreCloseSettings(const char* who);
  // One frame to the monitors and the scope: the picture (when given), and
  // each of `count` pairs of `bits`-bit sound (16 or 32) into its peak and
  // RMS meters and the scope; the loudness groups read the pairs as one
  // block.
  void FeedFrameMonitors(DFRAME* video, DFRAME* const* pairs, int count, DevioPairMeasure& meter,
                         int32_t bits = 32);
  // The input channel map as it stands: items 226 set it while a transfer
  // thread remaps with it, so the thread takes its copy under the lock.
  void InputMap(uint32_t (&map)[DEVIO_AUDIO_MAP_ENTRIES]);

private:
  int32_t Transport(MEDIACMD* cmd);
  int32_t Stop(MEDIACMD* cmd);
  int32_t Pause(MEDIACMD* cmd);
  int32_t Play(MEDIACMD* cmd);
  int32_t Record(MEDIACMD* cmd);
  int32_t Monitor(MEDIACMD* cmd, bool get);
  void KeepCommand(const MEDIACMD* cmd);
  BoardFamilyMember m_member;
  std::mutex m_routingLock;   // the base's channel maps, set by items 226 and 227
};
