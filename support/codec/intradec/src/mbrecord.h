// The per-macroblock record: one array per picture in macroblock address
// order, zero-filled when its picture buffer is made and reused without
// clearing (each slice data loop clears what it needs).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace intradec {

struct alignas(16) MbRecord {
  // neighbours and structure
  MbRecord* neighbourA;
  MbRecord* neighbourB;
  MbRecord* neighbourC;
  MbRecord* neighbourD;
  uint8_t availability;     // bit 0 A, 1 B, 2 C, 3 D
  uint8_t fieldMb;          // structure: frame or field macroblock
  uint8_t sliceIndex;
  uint8_t oneMotion;        // inter: every 4x4 block has the first one's references and vectors
  // kinds
  uint8_t mbKind;
  uint8_t subMbKind[4];
  uint8_t transform8x8;
  // coded-block bookkeeping
  uint8_t cbpLuma, cbpChroma;
  uint32_t codedLumaBits;
  uint16_t codedChromaDcBits;
  uint16_t codedChromaAcBits;
  // intra prediction
  int8_t intraPredModes[16];
  uint8_t intraChromaPredMode;
  // quantisers
  int8_t qpY, qpCb, qpCr;
  // slice-start copies the deblocking pass reads
  uint8_t disableDeblockingFilterIdc;
  int8_t filterOffsetA, filterOffsetB;
  uint8_t reserved75;
  // slice data: the slice this macroblock was decoded in (0: none yet) and
  // TotalCoeff of each 4x4 block (luma, Cb, Cr; raster order in the
  // macroblock, chroma 2 blocks wide) for the nC of later blocks
  uint32_t sliceNum;
  uint8_t totalCoeff[3][16];
  // Everything an intra macroblock writes and the deblocking pass reads
  // lies above: two cache lines a macroblock, not four (a picture's records
  // are as large as its samples).
  // spatial direct (beside the lines of motion below, so that an inter
  // macroblock touches no further line for it)
  uint8_t directShape;
  uint8_t reserved129[7];
  const MbRecord* colocatedMb;
  // motion syntax
  int16_t mvd[2][16][2];
  int8_t refIdx[2][4];
  // prediction
  uint8_t predFlags;        // bit 0 list 0, bit 1 list 1
  // bit 4 * list + quadrant: ref_idx above 0 there as parsed (direct and
  // skipped ones 0), for the ref_idx contexts of later macroblocks
  uint8_t refIdxAbove0;
  uint8_t reserved282[6];
  int16_t mv[2][16][2];
  int32_t refPicId[2][4];
  // residual samples, finished (dequantised and inverse-transformed)
  int16_t* lumaResidual;
  int16_t* chromaResidual;
  uint8_t reserved464[48];
};

static_assert(sizeof(MbRecord) == 512, "a macroblock record is 512 bytes");
static_assert(offsetof(MbRecord, sliceNum) == 76 && offsetof(MbRecord, totalCoeff) + sizeof(MbRecord::totalCoeff) == 128,
              "the intra fields in the first two cache lines");
static_assert(offsetof(MbRecord, mvd) == 144 && offsetof(MbRecord, mv) == 288 && offsetof(MbRecord, colocatedMb) == 136,
              "macroblock record field groups");

} // namespace intradec
