// CAVLC intra slice data (ITU-T H.264 clauses 7.3.4 and 7.3.5): the
// macroblock layer with dequantisation, inverse transforms and intra
// reconstruction into the picture's samples, and the deblocking pass
// (clause 8.7) over a decoded frame or field.
#pragma once

#include <stdint.h>

#include <vector>

#include "mbrecord.h"
#include "paramsets.h"
#include "rowprogress.h"

namespace intradec {

// MbRecord::mbKind of intra macroblocks: 64 + the I-slice mb_type for
// I_NxN (64) and Intra_16x16 (65 to 88, so the prediction mode and coded
// block pattern can be read back from it), 95 for I_PCM; (kind & 0x60) ==
// 0x40 marks every intra kind, beside the inter kinds of P and B slices.
// Intra_4x4 and Intra_8x8 share I_NxN; transform8x8 tells them apart.
enum MbKind : uint8_t { kMbNone = 0, kMbINxN = 64, kMbI16x16First = 65, kMbI16x16Last = 88, kMbPcm = 95 };

inline bool isIntraKind(uint8_t kind) { return (kind & 0x60) == 0x40; }
inline bool isIntra16x16Kind(uint8_t kind) { return kind >= kMbI16x16First && kind <= kMbI16x16Last; }

// Zero words kept after each slice's data: every read of one syntax element
// group stays inside them, and the position is checked after each group.
constexpr uint32_t kSliceDataPadWords = 64;

// Entries of one reference list of a slice (32 in a field slice).
constexpr uint32_t kMaxSliceRefs = 32;

// One reference of a P or B slice as its inter prediction reads it: the
// first sample of each plane of the frame or field (rows one frame row
// step apart; a field's every second one), and what the deblocking pass
// tells references apart by.
struct InterRef {
  const uint16_t* planes[3] = {nullptr, nullptr, nullptr};
  const uint8_t* bytes[3] = {nullptr, nullptr, nullptr};  // a picture of bytes (8-bit streams): these, planes[] null
  const MbRecord* mbs = nullptr;  // its macroblock records (of the field): the co-located motion of direct prediction
  int64_t poc = 0;
  int32_t id = -1;      // the same for entries naming the same frame or field
  uint8_t parity = 0;   // 0 frame, 1 top field, 2 bottom field
  uint8_t longTerm = 0;
  // How far the picture is decoded; null when it is complete before this
  // slice starts (or is the picture itself: a second field's first).
  const RowProgress* progress = nullptr;
};

// Explicit weighted prediction of one slice (clause 7.4.3.2): weights and
// offsets by list and refIdx, luma then Cb and Cr.
struct InterWeights {
  uint32_t lumaLog2Wd = 0, chromaLog2Wd = 0;
  int16_t weight[2][kMaxSliceRefs][3];
  int16_t offset[2][kMaxSliceRefs][3];
};

// What the worker needs of one slice: where its data lies in the picture's
// copy of the slice payloads, and the header values it decodes with.
struct SliceData {
  uint32_t firstWord = 0;   // in the picture's word copy
  uint32_t startBit = 0;    // bits from the first word's bit 31 to slice_data()
  uint32_t endBit = 0;      // the same to the rbsp_stop_one_bit
  uint32_t firstMb = 0;
  uint32_t endMb = ~0u;     // the next slice's first macroblock when slices decode side by side
  uint32_t mbsDecoded = 0;  // macroblocks the slice decoded (set by its decoder)
  int32_t sliceQp = 26;
  uint8_t field = 0, bottom = 0, mbaff = 0;
  uint8_t disableDeblock = 0;
  uint8_t cabac = 0;         // entropy_coding_mode_flag
  uint8_t sliceType = 2;     // slice_type % 5: 0 P, 1 B, 2 I
  uint8_t cabacInitIdc = 0;
  uint8_t numRefIdx[2] = {1, 1};  // num_ref_idx_l0/l1_active_minus1 + 1
  uint8_t direct8x8Inference = 1;
  int8_t alphaOffset = 0, betaOffset = 0;  // FilterOffsetA and B
  PpsSyntax pps{};
  // Inter prediction: the active entries of each list, the weighting
  // (explicit: weights below; implicit: from the order counts) and the
  // slice's order count.
  uint8_t explicitWeights = 0;
  uint8_t implicitWeights = 0;
  uint8_t directSpatial = 1;
  int64_t poc = 0;
  InterRef refs[2][kMaxSliceRefs];
  InterWeights weights;
  // Implicit weighting: w1 of each pair of list-0 and list-1 entries (w0
  // is 64 - w1), worked out once a slice rather than with a division per
  // bi-predicted block. Only the active entries are set.
  int16_t implicitW1[kMaxSliceRefs][kMaxSliceRefs];
};

// The geometry and sample planes of the picture being decoded.
struct PictureGeometry {
  uint16_t* planes[3];       // Y, Cb, Cr of the frame
  // Instead, the planes of a picture kept as bytes (8-bit streams: half the
  // memory traffic of 16-bit samples); planes[] are null then.
  uint8_t* bytes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3];        // frame rows
  uint32_t widthMbs = 0;
  uint32_t frameHeightMbs = 0;
  uint32_t chromaFormat = 1; // 1 4:2:0, 2 4:2:2, 3 4:4:4
  uint32_t bitDepth = 8;
  // Told after each macroblock a frame slice (no MBAFF) decodes, with its
  // address; null: not told.
  void (*mbDone)(void* ctx, uint32_t addr) = nullptr;
  void* mbCtx = nullptr;
  // With mbDone: the bottom line of each plane of every macroblock row as
  // decoded (row r's at topLines[k] + r * strides[k], of the planes' sample
  // type), which mbDone keeps for intra prediction of the row below, so
  // that a row can be deblocked as soon as it is complete. Null: rows are
  // deblocked only once the row below is complete.
  void* topLines[3] = {nullptr, nullptr, nullptr};
};

// Decodes one slice into the picture; `sliceNum` (from 1) marks its
// macroblocks for neighbour availability. 0 when every macroblock up to the
// stop bit decoded; -74 for data no conforming stream holds or data past
// the slice's end (the slice's remaining macroblocks stay undecoded). On
// success `decodedMbs`, when given, gets the count of its macroblocks.
int32_t decodeCavlcIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words,
                              uint32_t sliceNum, MbRecord* mbs, uint32_t* decodedMbs = nullptr);

// The same for a CABAC I slice of 4:2:0 or 4:2:2; -74 also when
// end_of_slice_flag is set anywhere but just before the stop bit.
int32_t decodeCabacIntraSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words,
                              uint32_t sliceNum, MbRecord* mbs, uint32_t* decodedMbs = nullptr);

// Parses a CABAC P or B slice of 4:2:0 or 4:2:2 without MBAFF: every
// macroblock's syntax, with the kinds, QPs and motion syntax (mvd, ref_idx)
// stored in the records; no samples are written. -74 as for the I slices,
// also for a ref_idx past the active list or an mvd past its range.
int32_t parseCabacPbSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                          MbRecord* mbs, uint32_t* decodedMbs = nullptr);

// Decodes a CABAC P or B slice of 4:2:0 or 4:2:2 without MBAFF: intra and inter macroblocks reconstructed from the
// slice's references (refs, whose pictures are complete), as the I slices
// are. -74 as for the I slices.
int32_t decodeCabacInterSlice(const PictureGeometry& g, const SliceData& s, const uint32_t* words, uint32_t sliceNum,
                          MbRecord* mbs, uint32_t* decodedMbs = nullptr);

// Deblocks the frame (field 0, MBAFF or not) or one field (1 top, 2
// bottom) of decoded intra macroblocks in place.
void deblockIntraPicture(const PictureGeometry& g, uint32_t field, bool mbaff, const MbRecord* mbs);

// The same for the macroblock rows [firstRow, endRow) of a frame without
// MBAFF; rows deblocked in turn give the whole frame's result.
void deblockFrameRows(const PictureGeometry& g, const MbRecord* mbs, uint32_t firstRow, uint32_t endRow);

// The 4x4 block pairs of q's edges in one direction (bit 4 * edge + group;
// edge 0 against p, which may be null when `want` has none of it) whose
// references or vectors differ as bS 1 tells, among `want`. `vector`: the
// four-pairs-at-once form the deblocking pass uses, else the pair-by-pair
// one (for tests comparing them).
uint32_t DeblockMotionEdges(const MbRecord& q, const MbRecord* p, bool vertical, bool field, uint32_t want,
                            bool vector);

// Whether a slice of these features has a decoder here.
inline bool cavlcIntraDecodable(uint32_t chromaFormat, uint32_t bitDepth)
{
  return chromaFormat >= 1 && chromaFormat <= 3 && bitDepth <= 14;
}

} // namespace intradec
