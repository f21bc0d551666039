// Pieces of the caption conversion: where the frames' captions come from,
// the writers, and the per-frame pipeline between them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brmetadata.h"
#include "dframe.h"

class AjaCC608Decode;
class AjaCCOP47Decode;
class AjaCC708Decode;
class CNTV2CaptionTranslator608to708;

namespace brmetadata {

// The caption kit objects of one job, made at its start and released at
// its end: the line-21 decoder, the OP-47 subtitle decoder, the 708
// decoder of the SCC writer and the 608 to 708 translator of the writers
// that take caption packets (shared, held by reference count).
struct CaptionKit {
  CaptionKit();
  ~CaptionKit();
  std::unique_ptr<AjaCC608Decode> line21;
  std::unique_ptr<AjaCCOP47Decode> op47;
  std::unique_ptr<AjaCC708Decode> cc708;
  std::shared_ptr<CNTV2CaptionTranslator608to708> translator;
};

// A source of frames with their caption areas.
class CcSource {
public:
  virtual ~CcSource() = default;
  virtual uint32_t frameCount() const = 0;
  // The frame as stored, with its caption data; false when it cannot be read.
  virtual bool readStored(uint32_t n, DFRAME* f) = 0;
  // The frame decoded to 8-bit 4:2:2 (UYVY) into f->data, with the caption
  // data the reader attaches to decoded frames.
  virtual bool readDecoded(uint32_t n, DFRAME* f) = 0;
  uint32_t tcType = 2;      // timecode type of the source
  uint32_t rate = 30000, scale = 1001;
  bool yuv2 = true;         // stored frames are 8-bit 4:2:2
  int32_t width = 1920, height = 1080;
};

// The media file through the host; null when it does not open.
std::unique_ptr<CcSource> openHostSource(const std::string& path, uint32_t shareMode);
// The pairs of an SCC file, one per frame at its timecode.
std::unique_ptr<CcSource> openSccSource(const std::string& path, std::string* why);

// What the frames are written into.
class CcWriter {
public:
  virtual ~CcWriter() = default;
  // One frame with captions: the frame record (timecode, flags, caption
  // bytes) and the working caption state of the pipeline.
  virtual void frame(uint32_t n, const DFRAME& f, const uint8_t* work, uint32_t workLength, uint32_t workFlags,
                     bool markRunning) = 0;
  // Finishes the file; false when it could not be written.
  virtual bool close() = 0;
};

struct CcPipelineOptions {
  bool decoded = false;     // -s or -X
  bool line21 = false;      // -X
  bool zeroBased = false;   // -0
  bool startGiven = false;  // -r
  uint32_t start = 0;
  bool markFirst = false;   // -1
  double factor = 1.0;      // -g
  bool quiet = false, loud = false;
  bool buildCdp = false;    // MCC, AAF and N0 take CEA-708 packets
  uint8_t rateCode = 4;     // CDP frame-rate code
};

// SCC output (types 3, 4 and 6 as settled): channel 1 writes the field-1
// pair, others the field-2 pair; drop-frame puts ';' before the frames.
// use708 takes a CDP frame's pairs through the kit's 708 decoder.
std::unique_ptr<CcWriter> makeSccWriter(const std::string& path, uint32_t tcType, bool dropFrameText, bool zeroBased,
                                        bool use708, uint32_t channel, CaptionKit* kit, std::string* why);
std::unique_ptr<CcWriter> makeTextWriter(const std::string& path, std::string* why);
// AAF caption data: one element per frame, frames without captions blank.
std::unique_ptr<CcWriter> makeAafWriter(const std::string& path, uint32_t scale, uint32_t rate, uint32_t startFrames,
                                        uint32_t frameCount, std::string* why);
// MacCaption MCC: one line per frame with a CDP, its ANC packet in hexadecimal.
// MCC lines or N0 caption records through the host's caption sink (file
// type 189) opened at base + ".nullycbcr", told the timecode type; the sink
// writes base + ".mcc" or base + ".N0".
std::unique_ptr<CcWriter> makeSinkWriter(const std::string& base, uint32_t tcType, bool n0, std::string* why);
// The frames of an AAF caption data file; null with the reason.
std::unique_ptr<CcSource> openAafSource(const std::string& path, std::string* why);

// Runs frames 0 .. frameCount-1 of the source into the writer. False when
// the loop ended on a failed read.
bool runCcFrames(CcSource* source, CcWriter* writer, uint32_t frameCount, const CcPipelineOptions& o,
                 CaptionKit* kit);

// The first cc_data pair of a CDP caption area (flags 0x1000), when present.
bool cdpFirstPair(const DFRAME& f, uint8_t* b1, uint8_t* b2);
// The 608 compatibility pairs of a CDP caption area (DID at byte 4, the
// CDP from byte 7), through the 708 decoder; false when it parses none.
bool cdpCompatPairs(AjaCC708Decode* decoder, const uint8_t* area, uint32_t length, uint8_t field1[2],
                    uint8_t field2[2]);
// A frame read through the host whose ST 436 packets hold an OP-47
// subtitle packet (DID 0x43, SDID 0x02) and no caption packet gets the
// OP-47 layout: four 0x80 bytes, then the packet in 8-bit ANC form
// 00 00 00 43 02 count and its user data, flags 0x2000.
void adoptOp47(DFRAME* f);

} // namespace brmetadata
