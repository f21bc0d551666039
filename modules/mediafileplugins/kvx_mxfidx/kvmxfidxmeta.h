// The header partition an MXF index holds (or the first bytes of the media
// file a frame table describes), read from memory into the MXF library's
// header metadata, and the walk over it that gives the clip's picture and
// sound formats, track durations, picture coding and timecodes. The
// readers are bounded by the block: a cut or hostile header fails with a
// logged reason and reads nothing outside it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "mxf.h"
#include "mxflib.h"

namespace mxfidx {

struct Timecode {
  int32_t dropFrame = 0;
  uint16_t roundedBase = 0;
  int64_t start = 0;
  int64_t duration = 0;
};

// D-10 (IMX) picture coding, 50, 40 and 30 Mbit/s, 625 and 525 lines, any
// label version. Its pictures are coded with their VBI lines (608 or 512).
bool isD10Coding(const uint8_t* label);

// What the walk finds; the plug-in puts it into the host's records.
struct HeaderInfo {
  bool video = false;
  uint32_t rate = 0, scale = 0;  // picture edit rate (or the descriptor's sample rate)
  int32_t width = 0, height = 0;
  bool fieldBased = false;
  uint32_t bitsPerPixel = 0, bytesPerLine = 0, suggestedBuffer = 0;
  uint32_t dataRate = 0;  // kbit/s, 0 when not given
  uint32_t aspect = 0;    // numerator << 16 | denominator, 0 when not given
  uint8_t pictureCoding[16] = {};
  uint32_t channels = 0, bitsPerSample = 0, blockAlign = 0;
  uint32_t soundRate = 0, soundScale = 0;
  uint32_t soundHandler = 0;
  bool mono = false, stereo = false, multichannel = false;
  int64_t pictureDuration = 0, soundDuration = 0;
  Timecode timecode1, timecode2;  // material and source package
};

// The header held by one index: data model, header metadata and the primer.
class Header {
public:
  Header();
  ~Header();
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;

  // Reads the partition pack at the block's start, the primer and every
  // set the header byte count covers. *end: the block position after the
  // header metadata. False (logged) on any damage.
  bool read(const uint8_t* block, size_t size, size_t* end);
  // The walk; false only when memory ran out.
  bool walk(HeaderInfo& info);
  MXFHeaderMetadata* metadata() const { return m_metadata; }

private:
  MXFDataModel* m_dataModel = nullptr;
  MXFHeaderMetadata* m_metadata = nullptr;
  mxflib::Primer m_primer;
};

}  // namespace mxfidx
