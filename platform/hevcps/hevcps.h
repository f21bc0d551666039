// H.265 NAL unit records and the parsers of the video, sequence and picture
// parameter sets (ITU-T H.265 7.3.2), for the readers that carry HEVC:
// every element of the three sets is kept under its standard name, lists
// sized from the counts just read. Every count is bounded by the standard's
// limits (a set that exceeds one is refused), and a read past the end of a
// NAL unit gives 0 bits, so a truncated set parses with zeros in its tail.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace hevcps {

enum : int32_t { kOk = 0, kInvalid = -2, kWrongType = -3 };

// Reads a NAL unit as stored (its two-byte header included), dropping
// emulation-prevention bytes (00 00 03) as they are met.
class HEVC_BitReader {
public:
  HEVC_BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool GetBit();
  uint32_t GetBits(int n);
  uint32_t GetUe();
  int32_t GetSe();
  uint64_t BitsLeft() const;
  size_t BytePosition() const { return m_byte; }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_byte = 0;
  int m_bit = 7;
};

class HEVC_NALUnit {
public:
  explicit HEVC_NALUnit(int32_t type) : nal_unit_type(type) {}
  virtual ~HEVC_NALUnit() = default;
  virtual int32_t GetType() const { return nal_unit_type; }
  int32_t nal_unit_type;
  uint32_t status = 0;
};

struct HEVC_ProfileTierLevel {
  uint8_t general_profile_space = 0, general_tier_flag = 0, general_profile_idc = 0;
  uint8_t general_profile_compatibility_flag[32] = {};
  uint8_t general_progressive_source_flag = 0, general_interlaced_source_flag = 0,
          general_non_packed_constraint_flag = 0, general_frame_only_constraint_flag = 0, general_level_idc = 0;
  std::vector<uint8_t> sub_layer_profile_present_flag, sub_layer_level_present_flag, sub_layer_profile_space,
      sub_layer_tier_flag, sub_layer_profile_idc;
  std::vector<std::vector<uint8_t>> sub_layer_profile_compatibility_flag;
  std::vector<uint8_t> sub_layer_progressive_source_flag, sub_layer_interlaced_source_flag,
      sub_layer_non_packed_constraint_flag, sub_layer_frame_only_constraint_flag, sub_layer_level_idc;
};

struct HEVC_SubLayerHrd {
  std::vector<uint32_t> bit_rate_value_minus1, cpb_size_value_minus1, cpb_size_du_value_minus1,
      bit_rate_du_value_minus1;
  std::vector<uint8_t> cbr_flag;
};

struct HEVC_HrdParameters {
  uint8_t nal_hrd_parameters_present_flag = 0, vcl_hrd_parameters_present_flag = 0,
          sub_pic_hrd_params_present_flag = 0, tick_divisor_minus2 = 0, du_cpb_removal_delay_increment_length_minus1 = 0,
          sub_pic_cpb_params_in_pic_timing_sei_flag = 0, dpb_output_delay_du_length_minus1 = 0, bit_rate_scale = 0,
          cpb_size_scale = 0, cpb_size_du_scale = 0, initial_cpb_removal_delay_length_minus1 = 23,
          au_cpb_removal_delay_length_minus1 = 23, dpb_output_delay_length_minus1 = 23;
  std::vector<uint8_t> fixed_pic_rate_general_flag, fixed_pic_rate_within_cvs_flag;
  std::vector<uint32_t> elemental_duration_in_tc_minus1;
  std::vector<uint8_t> low_delay_hrd_flag;
  std::vector<uint32_t> cpb_cnt_minus1;
  std::vector<HEVC_SubLayerHrd> nal_sub_layer_hrd, vcl_sub_layer_hrd;
};

struct HEVC_ScalingList {
  std::vector<std::vector<uint8_t>> scaling_list_pred_mode_flag;
  std::vector<std::vector<uint32_t>> scaling_list_pred_matrix_id_delta;
  std::vector<std::vector<int32_t>> scaling_list_dc_coef_minus8;
  std::vector<std::vector<std::vector<int32_t>>> scaling_list_delta_coef;
};

struct HEVC_ShortTermRefPicSet {
  uint8_t inter_ref_pic_set_prediction_flag = 0;
  uint32_t delta_idx_minus1 = 0;
  uint8_t delta_rps_sign = 0;
  uint32_t abs_delta_rps_minus1 = 0;
  std::vector<uint8_t> used_by_curr_pic_flag, use_delta_flag;
  uint32_t num_negative_pics = 0, num_positive_pics = 0;
  std::vector<uint32_t> delta_poc_s0_minus1;
  std::vector<uint8_t> used_by_curr_pic_s0_flag;
  std::vector<uint32_t> delta_poc_s1_minus1;
  std::vector<uint8_t> used_by_curr_pic_s1_flag;
};

struct HEVC_VuiParameters {
  uint8_t aspect_ratio_info_present_flag = 0, aspect_ratio_idc = 0;
  uint16_t sar_width = 0, sar_height = 0;
  uint8_t overscan_info_present_flag = 0, overscan_appropriate_flag = 0, video_signal_type_present_flag = 0,
          video_format = 5, video_full_range_flag = 0, colour_description_present_flag = 0, colour_primaries = 2,
          transfer_characteristics = 2, matrix_coeffs = 2, chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0, chroma_sample_loc_type_bottom_field = 0;
  uint8_t neutral_chroma_indication_flag = 0, field_seq_flag = 0, frame_field_info_present_flag = 0,
          default_display_window_flag = 0;
  uint32_t def_disp_win_left_offset = 0, def_disp_win_right_offset = 0, def_disp_win_top_offset = 0,
           def_disp_win_bottom_offset = 0;
  uint8_t vui_timing_info_present_flag = 0;
  uint32_t vui_num_units_in_tick = 0, vui_time_scale = 0;
  uint8_t vui_poc_proportional_to_timing_flag = 0;
  uint32_t vui_num_ticks_poc_diff_one_minus1 = 0;
  uint8_t vui_hrd_parameters_present_flag = 0;
  HEVC_HrdParameters hrd_parameters;
  uint8_t bitstream_restriction_flag = 0, tiles_fixed_structure_flag = 0, motion_vectors_over_pic_boundaries_flag = 0,
          restricted_ref_pic_lists_flag = 0;
  uint32_t min_spatial_segmentation_idc = 0, max_bytes_per_pic_denom = 2, max_bits_per_min_cu_denom = 1,
           log2_max_mv_length_horizontal = 15, log2_max_mv_length_vertical = 15;
};

class HEVC_VPS : public HEVC_NALUnit {
public:
  HEVC_VPS() : HEVC_NALUnit(32) {}
  uint8_t vps_video_parameter_set_id = 0, vps_max_layers_minus1 = 0, vps_max_sub_layers_minus1 = 0,
          vps_temporal_id_nesting_flag = 0;
  HEVC_ProfileTierLevel profile_tier_level;
  uint8_t vps_sub_layer_ordering_info_present_flag = 0;
  std::vector<uint32_t> vps_max_dec_pic_buffering_minus1, vps_max_num_reorder_pics, vps_max_latency_increase_plus1;
  uint8_t vps_max_layer_id = 0;
  uint32_t vps_num_layer_sets_minus1 = 0;
  std::vector<std::vector<uint8_t>> layer_id_included_flag;
  uint8_t vps_timing_info_present_flag = 0;
  uint32_t vps_num_units_in_tick = 0, vps_time_scale = 0;
  uint8_t vps_poc_proportional_to_timing_flag = 0;
  uint32_t vps_num_ticks_poc_diff_one_minus1 = 0, vps_num_hrd_parameters = 0;
  std::vector<uint32_t> hrd_layer_set_idx;
  std::vector<uint8_t> cprms_present_flag;
  std::vector<HEVC_HrdParameters> hrd_parameters;
  uint8_t vps_extension_flag = 0;
};

class HEVC_SPS : public HEVC_NALUnit {
public:
  HEVC_SPS() : HEVC_NALUnit(33) {}
  uint8_t sps_video_parameter_set_id = 0, sps_max_sub_layers_minus1 = 0, sps_temporal_id_nesting_flag = 0;
  HEVC_ProfileTierLevel profile_tier_level;
  uint32_t sps_seq_parameter_set_id = 0, chroma_format_idc = 0;
  uint8_t separate_colour_plane_flag = 0;
  uint32_t pic_width_in_luma_samples = 0, pic_height_in_luma_samples = 0;
  uint8_t conformance_window_flag = 0;
  uint32_t conf_win_left_offset = 0, conf_win_right_offset = 0, conf_win_top_offset = 0, conf_win_bottom_offset = 0;
  uint32_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0, log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint8_t sps_sub_layer_ordering_info_present_flag = 0;
  std::vector<uint32_t> sps_max_dec_pic_buffering_minus1, sps_max_num_reorder_pics, sps_max_latency_increase_plus1;
  uint32_t log2_min_luma_coding_block_size_minus3 = 0, log2_diff_max_min_luma_coding_block_size = 0,
           log2_min_luma_transform_block_size_minus2 = 0, log2_diff_max_min_luma_transform_block_size = 0,
           max_transform_hierarchy_depth_inter = 0, max_transform_hierarchy_depth_intra = 0;
  uint8_t scaling_list_enabled_flag = 0, sps_scaling_list_data_present_flag = 0;
  HEVC_ScalingList scaling_list_data;
  uint8_t amp_enabled_flag = 0, sample_adaptive_offset_enabled_flag = 0, pcm_enabled_flag = 0,
          pcm_sample_bit_depth_luma_minus1 = 0, pcm_sample_bit_depth_chroma_minus1 = 0;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3 = 0, log2_diff_max_min_pcm_luma_coding_block_size = 0;
  uint8_t pcm_loop_filter_disabled_flag = 0;
  uint32_t num_short_term_ref_pic_sets = 0;
  std::vector<HEVC_ShortTermRefPicSet> short_term_ref_pic_set;
  uint8_t long_term_ref_pics_present_flag = 0;
  uint32_t num_long_term_ref_pics_sps = 0;
  std::vector<uint32_t> lt_ref_pic_poc_lsb_sps;
  std::vector<uint8_t> used_by_curr_pic_lt_sps_flag;
  uint8_t sps_temporal_mvp_enabled_flag = 0, strong_intra_smoothing_enabled_flag = 0, vui_parameters_present_flag = 0;
  HEVC_VuiParameters vui_parameters;
  uint8_t sps_extension_present_flag = 0;
};

class HEVC_PPS : public HEVC_NALUnit {
public:
  HEVC_PPS() : HEVC_NALUnit(34) {}
  uint32_t pps_pic_parameter_set_id = 0, pps_seq_parameter_set_id = 0;
  uint8_t dependent_slice_segments_enabled_flag = 0, output_flag_present_flag = 0, num_extra_slice_header_bits = 0,
          sign_data_hiding_enabled_flag = 0, cabac_init_present_flag = 0;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0, num_ref_idx_l1_default_active_minus1 = 0;
  int32_t init_qp_minus26 = 0;
  uint8_t constrained_intra_pred_flag = 0, transform_skip_enabled_flag = 0, cu_qp_delta_enabled_flag = 0;
  uint32_t diff_cu_qp_delta_depth = 0;
  int32_t pps_cb_qp_offset = 0, pps_cr_qp_offset = 0;
  uint8_t pps_slice_chroma_qp_offsets_present_flag = 0, weighted_pred_flag = 0, weighted_bipred_flag = 0,
          transquant_bypass_enabled_flag = 0, tiles_enabled_flag = 0, entropy_coding_sync_enabled_flag = 0;
  uint32_t num_tile_columns_minus1 = 0, num_tile_rows_minus1 = 0;
  uint8_t uniform_spacing_flag = 1;
  std::vector<uint32_t> column_width_minus1, row_height_minus1;
  uint8_t loop_filter_across_tiles_enabled_flag = 0, pps_loop_filter_across_slices_enabled_flag = 0,
          deblocking_filter_control_present_flag = 0, deblocking_filter_override_enabled_flag = 0,
          pps_deblocking_filter_disabled_flag = 0;
  int32_t pps_beta_offset_div2 = 0, pps_tc_offset_div2 = 0;
  uint8_t pps_scaling_list_data_present_flag = 0;
  HEVC_ScalingList scaling_list_data;
  uint8_t lists_modification_present_flag = 0;
  uint32_t log2_parallel_merge_level_minus2 = 0;
  uint8_t slice_segment_header_extension_present_flag = 0, pps_extension_present_flag = 0;
};

// A slice segment (NAL unit types 0 to 9 and 16 to 21): its header up to
// the short-term reference picture set the picture uses.
class HEVC_Slice : public HEVC_NALUnit {
public:
  explicit HEVC_Slice(int32_t type) : HEVC_NALUnit(type) {}
  uint8_t first_slice_segment_in_pic_flag = 0, no_output_of_prior_pics_flag = 0;
  uint32_t slice_pic_parameter_set_id = 0;
  uint8_t dependent_slice_segment_flag = 0;
  uint32_t slice_segment_address = 0;
  std::vector<uint8_t> slice_reserved_flag;
  uint32_t slice_type = 0;  // 0 B, 1 P, 2 I
  uint8_t pic_output_flag = 1, colour_plane_id = 0;
  uint32_t slice_pic_order_cnt_lsb = 0;  // 0 for an IDR picture, which has none
  uint8_t short_term_ref_pic_set_sps_flag = 0;
  HEVC_ShortTermRefPicSet st_ref_pic_set;  // the slice's own set (flag 0)
  uint32_t short_term_ref_pic_set_idx = 0;
};

// An access unit delimiter (type 35).
class HEVC_AUD : public HEVC_NALUnit {
public:
  HEVC_AUD() : HEVC_NALUnit(35) {}
  int32_t pic_type = 0;  // 0 I only, 1 P and I, 2 B, P and I
};

// A prefix (39) or suffix (40) SEI NAL unit: its payload bytes after the
// NAL header, emulation-prevention bytes removed.
class HEVC_SEI : public HEVC_NALUnit {
public:
  explicit HEVC_SEI(int32_t type) : HEVC_NALUnit(type) {}
  std::vector<uint8_t> sei_bytes;
};

// One message of an SEI unit: its payload is sei_bytes[offset, offset + size).
struct HEVC_SeiMessage {
  uint32_t payloadType = 0, payloadSize = 0;
  size_t offset = 0;
};

// Each parses one NAL unit from its first header byte: kOk, kWrongType
// (parsed all the same) or kInvalid (a count beyond the standard's limit;
// the record holds what was read before it).
int32_t ParseVps(HEVC_VPS& vps, HEVC_BitReader& r);
int32_t ParseSps(HEVC_SPS& sps, HEVC_BitReader& r);
int32_t ParsePps(HEVC_PPS& pps, HEVC_BitReader& r);

// The slice header with the SPS and PPS the slice refers to; kInvalid for
// a slice type above 2 or a set the SPS does not have.
int32_t ParseSlice(HEVC_Slice& slice, HEVC_BitReader& r, const HEVC_SPS& sps, const HEVC_PPS& pps);
int32_t ParseAud(HEVC_AUD& aud, HEVC_BitReader& r);
int32_t ParseSei(HEVC_SEI& sei, HEVC_BitReader& r);
// The messages of a parsed SEI unit, in order; a message whose size runs
// past the bytes ends the list.
std::vector<HEVC_SeiMessage> SeiMessages(const HEVC_SEI& sei);

// The slice type (0 B, 1 P, 2 I) of a slice segment NAL unit (types 0 to 9
// and 16 to 21) with the PPS it refers to; -1 for a dependent segment, one
// that is not the first of its picture, or another NAL type.
int32_t FirstSliceType(const uint8_t* nal, size_t size, const HEVC_PPS& pps);

// An 'hvcC' box (size and type first) with only its VPS, SPS and PPS
// arrays (encoders keep SEI there too, which can make the box too large for
// a record); empty when the box does not parse.
std::vector<uint8_t> ConfigParameterSets(const uint8_t* box, uint32_t size);

}  // namespace hevcps
