// The syntax of slice_header(): every element, with the list modification,
// the prediction weight table and the reference marking. The picture-level
// work that follows a header (order counts, lists, marking) is the
// decoder's; this layer only reads and checks.
#pragma once

#include <stdint.h>

#include "nal.h"
#include "paramsets.h"
#include "syntax.h"

namespace intradec {

enum SliceType { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

constexpr int kMaxRefIdx = 32;  // entries of one list in a field slice
constexpr int kMaxListOps = 66;
constexpr int kMaxMmcoOps = 66;

struct ListModification {
  uint32_t idc, value;  // modification_of_pic_nums_idc and its argument
};

struct Mmco {
  uint32_t op, differenceOfPicNumsMinus1, longTermPicNum, longTermFrameIdx, maxLongTermFrameIdxPlus1;
};

struct PredWeightTable {
  uint32_t luma_log2_weight_denom, chroma_log2_weight_denom;
  int16_t lumaWeight[2][kMaxRefIdx], lumaOffset[2][kMaxRefIdx];
  int16_t chromaWeight[2][kMaxRefIdx][2], chromaOffset[2][kMaxRefIdx][2];
  uint8_t lumaFlag[2][kMaxRefIdx], chromaFlag[2][kMaxRefIdx];
};

struct SliceHeader {
  uint8_t nal_unit_type, nal_ref_idc;
  uint32_t first_mb_in_slice;
  uint32_t slice_type_raw;  // as coded, 0..9
  int32_t slice_type;       // modulo 5
  uint32_t pic_parameter_set_id;
  uint8_t colour_plane_id;
  uint32_t frame_num;
  uint8_t field_pic_flag, bottom_field_flag;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom, delta_pic_order_cnt[2];
  uint32_t redundant_pic_cnt;
  uint8_t direct_spatial_mv_pred_flag, num_ref_idx_active_override_flag;
  uint32_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
  uint8_t ref_pic_list_modification_flag[2];
  uint32_t listOpCount[2];
  ListModification listOps[2][kMaxListOps];
  uint8_t hasWeights;
  PredWeightTable weights;
  uint8_t no_output_of_prior_pics_flag, long_term_reference_flag, adaptive_ref_pic_marking_mode_flag;
  uint32_t mmcoCount;
  Mmco mmco[kMaxMmcoOps];
  uint32_t cabac_init_idc;
  int32_t slice_qp_delta;
  uint32_t disable_deblocking_filter_idc;
  int32_t slice_alpha_c0_offset_div2, slice_beta_offset_div2;
  // derived
  uint8_t MbaffFrameFlag;
  uint32_t CurrPicNum;
  uint32_t PicSizeInMbs;   // macroblocks of this picture (a field has half)
  int32_t SliceQPY;
  // what this decoder does not decode (the syntax was still read whole)
  uint8_t usesLongTerm, usesMmco5;
};

// Reads the header of a slice NAL unit (types 1 and 5). `stamp` is the
// decode index of the picture under construction, for the parameter-set
// versions; `ppsOut`, when given, receives the version used. The reader is
// left at the first bit of slice_data(). Results: 0; 13 SP or SI; 14 the
// picture parameter set has no sequence parameter set; 15 no picture
// parameter set; 24 a value outside the standard's range, or a feature the
// decoder does not decode (separate colour planes, transform bypass,
// long-term references).
uint32_t parseSliceHeader(const NalUnit& nal, uint32_t stamp, PpsRecord* ppsStore, SliceHeader* h, BitReader* reader,
                          PpsRecord** ppsOut, const SyntaxTrace* trace = nullptr);

} // namespace intradec
