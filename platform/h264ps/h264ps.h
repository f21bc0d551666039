// H.264 parameter sets: the NAL units of an Annex B byte stream, and the
// sequence and picture parameter sets decoded as far as the readers need
// them (profile, level, chroma format, bit depth, picture size with
// cropping, scan, VUI aspect ratio and timing; the PPS header fields).
//
// Every read is bounded by the bytes given: a NAL unit that ends before
// its syntax does gives kTruncated, never a read past its end. Emulation
// prevention bytes (00 00 03) are skipped while reading, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264ps {

enum Result : int32_t {
  kOk = 0,
  kTruncated = -1,  // the NAL unit ends inside its syntax
  kInvalid = -2,    // a value outside its allowed range
  kWrongType = -3,  // not a NAL unit of the asked type
};

const char* ResultText(int32_t result);

// NAL unit types the readers look at.
enum NalType : uint8_t {
  kNalSlice = 1,
  kNalIdrSlice = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
  kNalAud = 9,
  kNalFiller = 12,
};

// Bit reader over an escaped NAL payload (emulation prevention bytes are
// dropped as they are met). Reading past the end sets the error flag and
// gives 0; callers test ok() at their checkpoints.
class BitReader {
public:
  BitReader(const uint8_t* data, size_t size);
  uint32_t u(int bits);      // 0..32 bits, most significant first
  bool flag() { return u(1) != 0; }
  uint32_t ue();             // unsigned Exp-Golomb, up to 2^32 - 2
  int32_t se();              // signed Exp-Golomb
  bool ok() const { return !m_error; }
  // True while RBSP data is left before the stop bit.
  bool moreRbspData() const;
  size_t bitsRead() const { return m_bitsRead; }

private:
  void nextByte();
  const uint8_t* m_data;
  size_t m_size;
  size_t m_byte = 0;   // current byte (never an emulation prevention byte)
  int m_bit = 0;       // bits of the current byte already read
  int m_zeros = 0;     // zero bytes just before m_byte
  bool m_error = false;
  size_t m_bitsRead = 0;
  size_t m_stopByte = 0;  // byte holding the RBSP stop bit (m_size when none)
  int m_stopBit = 0;      // its bit index from the most significant bit
};

// One NAL unit of a byte stream: its bytes from the header byte on, without
// start code or trailing zero bytes.
struct Nal {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;  // of the header byte in the stream
  uint8_t type = 0;
  uint8_t refIdc = 0;
};

// The next NAL unit at or after *pos (a stream offset; start at 0); false
// when there is none. *pos moves past the unit.
bool NextNal(const uint8_t* stream, size_t size, size_t* pos, Nal* nal);
// The same, except that a slice (types 1 to 5) longer than `head` bytes is
// handed as its first `head` bytes, its end not looked for: for callers
// that read only a slice's header (*pos then moves past those bytes).
bool NextNalHead(const uint8_t* stream, size_t size, size_t* pos, Nal* nal, size_t head);

struct Sps {
  uint8_t profileIdc = 0;
  uint8_t constraintFlags = 0;  // constraint_set0 in bit 7 ... set5 in bit 2
  uint8_t levelIdc = 0;
  uint32_t id = 0;
  uint32_t chromaFormatIdc = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool separateColourPlane = false;
  uint32_t bitDepthLuma = 8, bitDepthChroma = 8;
  bool scalingMatrixPresent = false;
  // Sequence scaling lists 0..11 (six 4x4, then the 8x8 ones) in coded
  // (zig-zag) order, as sent: listPresent says the list was coded, and
  // useDefault that it was coded as "use the default list".
  bool scalingListPresent[12] = {};
  bool scalingListUseDefault[12] = {};
  uint8_t scaling4x4[6][16] = {};
  uint8_t scaling8x8[6][64] = {};
  uint32_t log2MaxFrameNum = 4;
  uint32_t picOrderCntType = 0;
  uint32_t log2MaxPocLsb = 0;
  uint32_t maxNumRefFrames = 0;
  uint32_t widthInMbsMinus1 = 0;
  uint32_t heightInMapUnitsMinus1 = 0;
  bool frameMbsOnly = true;
  bool mbAdaptiveFrameField = false;
  bool direct8x8Inference = false;
  bool frameCropping = false;
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;  // in crop units
  // Coded size (whole macroblocks) and the size after cropping.
  uint32_t codedWidth = 0, codedHeight = 0;
  uint32_t width = 0, height = 0;
  // VUI.
  bool vuiPresent = false;
  bool aspectRatioPresent = false;
  uint8_t aspectRatioIdc = 0;
  uint16_t sarWidth = 0, sarHeight = 0;  // from the table or the extended SAR
  bool videoSignalTypePresent = false;
  uint8_t videoFormat = 5;
  bool fullRange = false;
  uint8_t colourPrimaries = 2, transferCharacteristics = 2, matrixCoefficients = 2;
  bool timingInfoPresent = false;
  uint32_t numUnitsInTick = 0, timeScale = 0;
  bool fixedFrameRate = false;
  // HRD parameters: the field lengths that picture timing SEI messages use.
  struct Hrd {
    uint8_t cpbRemovalDelayLengthMinus1 = 23;
    uint8_t dpbOutputDelayLengthMinus1 = 23;
    uint8_t timeOffsetLength = 24;
  };
  bool nalHrdPresent = false, vclHrdPresent = false;
  Hrd nalHrd, vclHrd;
  bool picStructPresent = false;
  // Frames per second from the timing (time_scale / (2 x num_units_in_tick)), 0 when unknown.
  double FrameRate() const;
};

struct Pps {
  uint32_t id = 0;
  uint32_t spsId = 0;
  bool entropyCodingCabac = false;
  bool bottomFieldPicOrderPresent = false;
  uint32_t numSliceGroups = 1;
  uint32_t numRefIdxL0Active = 1, numRefIdxL1Active = 1;
  bool weightedPred = false;
  uint32_t weightedBipredIdc = 0;
  int32_t picInitQp = 26, picInitQs = 26;
  int32_t chromaQpIndexOffset = 0, secondChromaQpIndexOffset = 0;
  bool deblockingFilterControlPresent = false;
  bool constrainedIntraPred = false;
  bool redundantPicCntPresent = false;
  bool transform8x8Mode = false;
  bool scalingMatrixPresent = false;
};

// nal: the NAL unit from its header byte (as NextNal gives it).
int32_t ParseSps(const uint8_t* nal, size_t size, Sps* sps);
// The PPS; the SPS it refers to is needed only for the scaling lists of a
// PPS that carries them (null: 4:2:0 assumed).
int32_t ParsePps(const uint8_t* nal, size_t size, Pps* pps, const Sps* sps = nullptr);

}  // namespace h264ps
