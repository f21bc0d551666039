// Sequence and picture parameter sets. A set is never overwritten: a
// changed set becomes a new version stamped with the decode index of the
// picture under construction, so pictures still being decoded keep the
// version they were assembled with; an identical repetition is dropped.
#pragma once

#include <stdint.h>

#include <functional>

#include "nal.h"
#include "syntax.h"

namespace intradec {

struct HrdParameters {
  uint8_t cpb_cnt_minus1, bit_rate_scale, cpb_size_scale;
  uint32_t bit_rate_value_minus1[32], cpb_size_value_minus1[32];
  uint8_t cbr_flag[32];
  uint8_t initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1, dpb_output_delay_length_minus1,
      time_offset_length;
};

// The syntax of one sequence parameter set; compared byte for byte to
// recognise a repetition, so it is always zero-filled before parsing.
struct SpsSyntax {
  uint8_t profile_idc;
  uint8_t constraint_set_flag[6];
  uint8_t reserved_zero_2bits, level_idc, seq_parameter_set_id;
  uint8_t chroma_format_idc, separate_colour_plane_flag, bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag;
  uint8_t seq_scaling_list_present_flag[12];
  uint8_t ScalingList4x4[6][16];
  uint8_t ScalingList8x8[6][64];
  uint8_t log2_max_frame_num, pic_order_cnt_type, log2_max_pic_order_cnt_lsb_minus4, delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic, offset_for_top_to_bottom_field;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[256];
  uint8_t max_num_ref_frames, gaps_in_frame_num_value_allowed_flag;
  int32_t pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag, mb_adaptive_frame_field_flag, direct_8x8_inference_flag, frame_cropping_flag;
  int32_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag, aspect_ratio_idc;
  uint16_t sar_width, sar_height;
  uint8_t overscan_info_present_flag, overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag, video_format, video_full_range_flag, colour_description_present_flag,
      colour_primaries, transfer_characteristics, matrix_coefficients;
  uint8_t chroma_loc_info_present_flag, chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick, time_scale;
  uint8_t fixed_frame_rate_flag;
  uint8_t nal_hrd_parameters_present_flag;
  HrdParameters hrd;  // the VCL block replaces the NAL block when both are present
  uint8_t vcl_hrd_parameters_present_flag, low_delay_hrd_flag;
  uint8_t pic_struct_present_flag, bitstream_restriction_flag;
  uint8_t motion_vectors_over_pic_boundaries_flag, max_bytes_per_pic_denom, max_bits_per_mb_denom,
      log2_max_mv_length_horizontal, log2_max_mv_length_vertical, max_num_reorder_frames, max_dec_frame_buffering;
};

struct SpsRecord {
  uint32_t stamp;
  int32_t MaxFrameNum, MaxPicOrderCntLsb, PicWidthInMbs, FrameHeightInMbs;
  SpsRecord* nextVersion;
  SpsRecord* nextId;
  SpsSyntax s;
  uint8_t inUse;
};

struct PpsSyntax {
  uint8_t pic_parameter_set_id, seq_parameter_set_id;
  uint8_t entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag, num_slice_groups_minus1;
  uint8_t num_ref_idx_l0_default_active_minus1, num_ref_idx_l1_default_active_minus1;
  uint8_t weighted_pred_flag, weighted_bipred_idc;
  int8_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
  uint8_t deblocking_filter_control_present_flag, constrained_intra_pred_flag, redundant_pic_cnt_present_flag;
  uint8_t transform_8x8_mode_flag, pic_scaling_matrix_present_flag;
  uint8_t pic_scaling_list_present_flag[12];
  uint8_t ScalingList4x4[6][16];
  uint8_t ScalingList8x8[6][64];
  int8_t second_chroma_qp_index_offset;
};

struct PpsRecord {
  SpsRecord* sps;
  uint32_t stamp;
  PpsRecord* nextVersion;
  PpsRecord* nextId;
  PpsSyntax s;
  uint8_t inUse;
};

// Head records of the two stores; zero-filled heads are empty stores.
SpsRecord* newSpsStore();
PpsRecord* newPpsStore();
uint32_t freeParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore);
uint32_t resetParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore);

// `stamp` is the decode index of the picture under construction; `bound`
// receives the version in force after the call (the previous version when
// the set repeated it unchanged).
uint32_t parseSps(const NalUnit& nal, uint32_t stamp, SpsRecord* store, SpsRecord** bound,
                  const SyntaxTrace* trace = nullptr);
uint32_t parsePps(const NalUnit& nal, uint32_t stamp, SpsRecord* spsStore, PpsRecord* store, PpsRecord** bound,
                  const SyntaxTrace* trace = nullptr);

// Frees the versions no lookup stamped `stamp` or later can choose; a
// sequence set still bound by a picture set, or one `spsHeld` answers true
// for (pictures built with it), stays.
void pruneParameterSets(SpsRecord* spsStore, PpsRecord* ppsStore, uint32_t stamp,
                        const std::function<bool(const SpsRecord*)>& spsHeld);

// The newest version of an id whose stamp does not exceed `stamp` (the
// first version when none does); null when the id is unknown.
SpsRecord* findSps(SpsRecord* store, uint32_t id, uint32_t stamp);
PpsRecord* findPps(PpsRecord* store, uint32_t id, uint32_t stamp);

// Checks that later stages rely on: sizes, bit depths and lengths within
// the standard's ranges. kParseOk or kParseBadValue.
uint32_t checkSpsRanges(const SpsRecord& sps);

// Cropped picture size in luma samples (clause 7.4.2.1.1).
void croppedSize(const SpsRecord& sps, uint32_t* width, uint32_t* height);

extern const uint8_t kDefault4x4Intra[16], kDefault4x4Inter[16];

} // namespace intradec
