// H.265 parameter-set parsing.
#include "hevcps.h"

#include <algorithm>

#include "kvutil.h"

namespace hevcps {

namespace {

// Limits of the standard that size the lists.
constexpr uint32_t kMaxSubLayers = 7;
// The limits are compared in two ways. Those for sub-layers, layer sets, CPBs and tiles are tested
// with >= against fields stored minus one, so 1023 is the highest accepted
// vps_num_layer_sets_minus1. Those for short-term sets and long-term pictures are tested with >
// against plain counts, so 64 short-term sets still pass.
constexpr uint32_t kMaxLayerSets = 1024;
constexpr uint32_t kMaxCpb = 32;
constexpr uint32_t kMaxShortTermSets = 64;
constexpr uint32_t kMaxLongTerm = 32;
constexpr uint32_t kMaxDpb = 16;
constexpr uint32_t kMaxTileColumns = 20, kMaxTileRows = 22;

// The two-byte NAL header: false when its type is not `want` (the parse
// goes on all the same, as a stream may mislabel a set).
bool Header(HEVC_BitReader& r, uint32_t want, const char* text)
{
  // The forbidden zero bit, read only to move past it.
  r.GetBit();
  const uint32_t type = r.GetBits(6);
  // The layer id (6 bits) and the temporal id plus one (3 bits) are dropped. Together with the
  // first 7 bits they make up the 16-bit header, so the reader stands at the payload whatever the
  // type was.
  r.GetBits(6);
  r.GetBits(3);
  if (type != want) {
    ErrOut("%s", text);
    return false;
  }
  return true;
}

// Reads the general block of 96 bits, then the presence flags of all lower sub-layers, then their
// data. The flags come as one group ahead of the data, so two loops are needed. The caller must
// have bounded maxNumSubLayersMinus1 first, because the padding below assumes it is under 8.
HEVC_ProfileTierLevel ParseProfileTierLevel(HEVC_BitReader& r, uint32_t maxNumSubLayersMinus1)
{
  HEVC_ProfileTierLevel p;
  p.general_profile_space = uint8_t(r.GetBits(2));
  p.general_tier_flag = uint8_t(r.GetBit());
  p.general_profile_idc = uint8_t(r.GetBits(5));
  for (int j = 0; j < 32; ++j) p.general_profile_compatibility_flag[j] = uint8_t(r.GetBit());
  p.general_progressive_source_flag = uint8_t(r.GetBit());
  p.general_interlaced_source_flag = uint8_t(r.GetBit());
  p.general_non_packed_constraint_flag = uint8_t(r.GetBit());
  p.general_frame_only_constraint_flag = uint8_t(r.GetBit());
  // 44 constraint and reserved bits are skipped in two calls, since GetBits stops after 32 bits
  // however many are asked for.
  r.GetBits(32);
  r.GetBits(12);
  p.general_level_idc = uint8_t(r.GetBits(8));
  const uint32_t n = maxNumSubLayersMinus1;
  p.sub_layer_profile_present_flag.resize(n);
  p.sub_layer_level_present_flag.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    p.sub_layer_profile_present_flag[i] = uint8_t(r.GetBit());
    p.sub_layer_level_present_flag[i] = uint8_t(r.GetBit());
  }
  // With at least one sub-layer the flag pairs are padded to eight, 16 bits in total. For n = 2
  // the loop above took 4 bits and this one skips 2 bits for each i from 2 to 7, 12 in all. With n
  // = 0 the stream has neither flags nor padding.
  if (n > 0)
    for (uint32_t i = n; i < 8; ++i) r.GetBits(2);
  // Every list gets n entries even where the presence flags are 0, so index i means the same
  // sub-layer in all of them.
  p.sub_layer_profile_space.resize(n);
  p.sub_layer_tier_flag.resize(n);
  p.sub_layer_profile_idc.resize(n);
  p.sub_layer_profile_compatibility_flag.assign(n, std::vector<uint8_t>(32, 0));
  p.sub_layer_progressive_source_flag.resize(n);
  p.sub_layer_interlaced_source_flag.resize(n);
  p.sub_layer_non_packed_constraint_flag.resize(n);
  p.sub_layer_frame_only_constraint_flag.resize(n);
  p.sub_layer_level_idc.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (p.sub_layer_profile_present_flag[i]) {
      p.sub_layer_profile_space[i] = uint8_t(r.GetBits(2));
      p.sub_layer_tier_flag[i] = uint8_t(r.GetBit());
      p.sub_layer_profile_idc[i] = uint8_t(r.GetBits(5));
      for (int j = 0; j < 32; ++j) p.sub_layer_profile_compatibility_flag[i][j] = uint8_t(r.GetBit());
      p.sub_layer_progressive_source_flag[i] = uint8_t(r.GetBit());
      p.sub_layer_interlaced_source_flag[i] = uint8_t(r.GetBit());
      p.sub_layer_non_packed_constraint_flag[i] = uint8_t(r.GetBit());
      p.sub_layer_frame_only_constraint_flag[i] = uint8_t(r.GetBit());
      // The same 44 bits as in the general block, present only when this sub-layer carries a
      // profile.
      r.GetBits(32);
      r.GetBits(12);
    }
    p.sub_layer_level_idc[i] = p.sub_layer_level_present_flag[i] ? uint8_t(r.GetBits(8)) : 1;
  }
  return p;
}

// cpbCnt is the count minus one, as coded. It comes straight from an Exp-Golomb value that can
// reach 0xFFFFFFFF, so the range test must stay ahead of the + 1 and the allocations. All five
// lists are assigned anew, which lets the caller use one object for several calls.
bool ParseSubLayerHrd(HEVC_BitReader& r, uint32_t cpbCnt, bool subPic, HEVC_SubLayerHrd* h)
{
  if (cpbCnt >= kMaxCpb) return false;
  const uint32_t n = cpbCnt + 1;
  h->bit_rate_value_minus1.assign(n, 0);
  h->cpb_size_value_minus1.assign(n, 0);
  h->cpb_size_du_value_minus1.assign(n, 0);
  h->bit_rate_du_value_minus1.assign(n, 0);
  h->cbr_flag.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    h->bit_rate_value_minus1[i] = r.GetUe();
    h->cpb_size_value_minus1[i] = r.GetUe();
    // The decoding-unit values sit between the CPB size and the CBR flag of each entry. Without
    // sub-picture parameters they take no bits and stay 0.
    if (subPic) {
      h->cpb_size_du_value_minus1[i] = r.GetUe();
      h->bit_rate_du_value_minus1[i] = r.GetUe();
    }
    h->cbr_flag[i] = uint8_t(r.GetBit());
  }
  return true;
}

// Resets *h, reads the common part when asked, then one record per sub-layer. The NAL and VCL
// flags from the common part decide which HRD lists follow in each record. False means a CPB count
// out of range; the reader then stands inside the structure, so the callers give up on the whole
// parameter set.
bool ParseHrdParameters(HEVC_BitReader& r, bool common, uint32_t maxNumSubLayersMinus1, HEVC_HrdParameters* h)
{
  *h = HEVC_HrdParameters();
  if (common) {
    h->nal_hrd_parameters_present_flag = uint8_t(r.GetBit());
    h->vcl_hrd_parameters_present_flag = uint8_t(r.GetBit());
    if (h->nal_hrd_parameters_present_flag || h->vcl_hrd_parameters_present_flag) {
      h->sub_pic_hrd_params_present_flag = uint8_t(r.GetBit());
      if (h->sub_pic_hrd_params_present_flag) {
        h->tick_divisor_minus2 = uint8_t(r.GetBits(8));
        h->du_cpb_removal_delay_increment_length_minus1 = uint8_t(r.GetBits(5));
        h->sub_pic_cpb_params_in_pic_timing_sei_flag = uint8_t(r.GetBit());
        h->dpb_output_delay_du_length_minus1 = uint8_t(r.GetBits(5));
      }
      h->bit_rate_scale = uint8_t(r.GetBits(4));
      h->cpb_size_scale = uint8_t(r.GetBits(4));
      if (h->sub_pic_hrd_params_present_flag) h->cpb_size_du_scale = uint8_t(r.GetBits(4));
      h->initial_cpb_removal_delay_length_minus1 = uint8_t(r.GetBits(5));
      h->au_cpb_removal_delay_length_minus1 = uint8_t(r.GetBits(5));
      h->dpb_output_delay_length_minus1 = uint8_t(r.GetBits(5));
    }
  }
  const uint32_t n = maxNumSubLayersMinus1 + 1;
  h->fixed_pic_rate_general_flag.assign(n, 0);
  h->fixed_pic_rate_within_cvs_flag.assign(n, 0);
  h->elemental_duration_in_tc_minus1.assign(n, 0);
  h->low_delay_hrd_flag.assign(n, 0);
  h->cpb_cnt_minus1.assign(n, 0);
  // With eight bits or fewer left the loop ends. The per-sub-layer lists keep their n entries,
  // zero where nothing was read, while the NAL and VCL lists hold just the records parsed so far.
  for (uint32_t i = 0; i < n && r.BitsLeft() > 8; ++i) {
    h->fixed_pic_rate_general_flag[i] = uint8_t(r.GetBit());
    // A rate that is fixed in general is also fixed within the coded video sequence, so the second
    // flag is coded only when the first is 0.
    h->fixed_pic_rate_within_cvs_flag[i] = h->fixed_pic_rate_general_flag[i] ? 1 : uint8_t(r.GetBit());
    // Either the duration or the low-delay flag is coded, never both. A sub-layer with a duration
    // therefore keeps low_delay_hrd_flag at 0 and goes on to read its CPB count below.
    if (h->fixed_pic_rate_within_cvs_flag[i]) h->elemental_duration_in_tc_minus1[i] = r.GetUe();
    else h->low_delay_hrd_flag[i] = uint8_t(r.GetBit());
    // A low-delay sub-layer has no coded count and keeps 0, which ParseSubLayerHrd takes as one
    // CPB.
    if (!h->low_delay_hrd_flag[i]) h->cpb_cnt_minus1[i] = r.GetUe();
    HEVC_SubLayerHrd s;
    if (h->nal_hrd_parameters_present_flag) {
      if (!ParseSubLayerHrd(r, h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag, &s)) return false;
      h->nal_sub_layer_hrd.push_back(s);
    }
    if (h->vcl_hrd_parameters_present_flag) {
      if (!ParseSubLayerHrd(r, h->cpb_cnt_minus1[i], h->sub_pic_hrd_params_present_flag, &s)) return false;
      h->vcl_sub_layer_hrd.push_back(s);
    }
  }
  return true;
}

// Stores the lists as coded: prediction references and coefficient deltas are kept and not
// resolved into final matrices. The four sizes stand for 4x4, 8x8, 16x16 and 32x32 blocks.
HEVC_ScalingList ParseScalingListData(HEVC_BitReader& r)
{
  HEVC_ScalingList s;
  s.scaling_list_pred_mode_flag.resize(4);
  s.scaling_list_pred_matrix_id_delta.resize(4);
  s.scaling_list_delta_coef.resize(4);
  // Only the two largest sizes code a separate DC value, so index 0 here is sizeId 2 with six
  // matrices and index 1 is sizeId 3 with two.
  s.scaling_list_dc_coef_minus8.assign(2, std::vector<int32_t>());
  s.scaling_list_dc_coef_minus8[0].assign(6, 0);
  s.scaling_list_dc_coef_minus8[1].assign(2, 0);
  for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
    const uint32_t matrices = sizeId == 3 ? 2 : 6;
    // The number of coded coefficients is 16 for sizeId 0 (1 << 4) and 64 for sizeId 1 (1 << 6).
    // Sizes 2 and 3 would give 256 and 1024 but are held at 64, as larger matrices are coded as an
    // 8x8 grid.
    const uint32_t coefNum = std::min<uint32_t>(64, 1u << (4 + 2 * sizeId));
    s.scaling_list_pred_mode_flag[sizeId].assign(matrices, 0);
    s.scaling_list_pred_matrix_id_delta[sizeId].assign(matrices, 0);
    s.scaling_list_delta_coef[sizeId].assign(matrices, std::vector<int32_t>());
    for (uint32_t m = 0; m < matrices; ++m) {
      s.scaling_list_pred_mode_flag[sizeId][m] = uint8_t(r.GetBit());
      // Flag 0 means the matrix is copied from a reference, so just the delta to that matrix is
      // coded and the coefficient list stays empty.
      if (!s.scaling_list_pred_mode_flag[sizeId][m]) {
        s.scaling_list_pred_matrix_id_delta[sizeId][m] = r.GetUe();
      } else {
        if (sizeId > 1) s.scaling_list_dc_coef_minus8[sizeId - 2][m] = r.GetSe();
        s.scaling_list_delta_coef[sizeId][m].resize(coefNum);
        for (uint32_t i = 0; i < coefNum; ++i) s.scaling_list_delta_coef[sizeId][m][i] = r.GetSe();
      }
    }
  }
  return s;
}

// Parses set number idx out of count. The SPS passes idx below count; a slice header passes idx ==
// count for a set of its own. From the SPS, st is an element of `sets` itself, so resetting it
// must not touch the reference, which holds because the reference always has a lower index. False
// means a reference out of range or too many pictures.
bool ParseShortTermRefPicSet(HEVC_BitReader& r, uint32_t idx, uint32_t count,
                             const std::vector<HEVC_ShortTermRefPicSet>& sets, const HEVC_SPS& sps,
                             HEVC_ShortTermRefPicSet* st)
{
  *st = HEVC_ShortTermRefPicSet();
  // The first set has nothing before it to be predicted from, so the flag is not coded for it.
  if (idx != 0) st->inter_ref_pic_set_prediction_flag = uint8_t(r.GetBit());
  if (st->inter_ref_pic_set_prediction_flag) {
    // Only a slice's own set may choose how far back its reference lies. In the SPS the value
    // keeps its reset state and no bits are read.
    if (idx == count) st->delta_idx_minus1 = r.GetUe();
    st->delta_rps_sign = uint8_t(r.GetBit());
    st->abs_delta_rps_minus1 = r.GetUe();
    // The set it is predicted from must be one already parsed.
    if (uint64_t(st->delta_idx_minus1) + 1 > idx) return false;
    // Counts back from idx: with idx 3 and delta_idx_minus1 0 the reference is sets[2], and with
    // delta_idx_minus1 2 it is sets[0]. The check above keeps the subtraction from wrapping below
    // zero.
    const HEVC_ShortTermRefPicSet& ref = sets[idx - (st->delta_idx_minus1 + 1)];
    uint32_t pics = 0;
    // The number of flags to read depends on the size of the reference set. A set that was itself
    // predicted has no explicit counts, so its size is taken from its flags; a directly coded one
    // adds its two counts.
    if (ref.inter_ref_pic_set_prediction_flag) {
      for (size_t j = 0; j < ref.used_by_curr_pic_flag.size(); ++j)
        if (ref.used_by_curr_pic_flag[j] || (j < ref.use_delta_flag.size() && ref.use_delta_flag[j])) ++pics;
    } else {
      pics = ref.num_negative_pics + ref.num_positive_pics;
    }
    if (pics > 2 * kMaxDpb) return false;
    // One entry more than the reference has pictures: the last stands for the reference set's own
    // picture, which can become a reference too. A reference of 4 pictures gives 5 entries, hence
    // the <= in the loop.
    st->used_by_curr_pic_flag.assign(pics + 1, 0);
    // Starts at 1 because use_delta_flag is coded only for entries that the current picture does
    // not use.
    st->use_delta_flag.assign(pics + 1, 1);
    for (uint32_t j = 0; j <= pics; ++j) {
      st->used_by_curr_pic_flag[j] = uint8_t(r.GetBit());
      if (!st->used_by_curr_pic_flag[j]) st->use_delta_flag[j] = uint8_t(r.GetBit());
    }
    return true;
  }
  st->num_negative_pics = r.GetUe();
  st->num_positive_pics = r.GetUe();
  // The limit is that of the highest sub-layer, an entry Ordering reads in both of its modes.
  // ParseSps must therefore call Ordering before it parses any set; an empty list falls back to
  // the standard's maximum.
  const uint32_t dpb = sps.sps_max_dec_pic_buffering_minus1.empty()
                           ? kMaxDpb
                           : sps.sps_max_dec_pic_buffering_minus1[sps.sps_max_sub_layers_minus1];
  if (st->num_negative_pics > dpb || st->num_positive_pics > dpb || st->num_negative_pics > kMaxDpb ||
      st->num_positive_pics > kMaxDpb)
    return true;  // the counts are kept, the lists left empty
  // All earlier pictures (s0) come first, then all later ones (s1). Each delta is stored minus
  // one, relative to the entry before it, and is not summed up into order counts here.
  st->delta_poc_s0_minus1.resize(st->num_negative_pics);
  st->used_by_curr_pic_s0_flag.resize(st->num_negative_pics);
  for (uint32_t i = 0; i < st->num_negative_pics; ++i) {
    st->delta_poc_s0_minus1[i] = r.GetUe();
    st->used_by_curr_pic_s0_flag[i] = uint8_t(r.GetBit());
  }
  st->delta_poc_s1_minus1.resize(st->num_positive_pics);
  st->used_by_curr_pic_s1_flag.resize(st->num_positive_pics);
  for (uint32_t i = 0; i < st->num_positive_pics; ++i) {
    st->delta_poc_s1_minus1[i] = r.GetUe();
    st->used_by_curr_pic_s1_flag[i] = uint8_t(r.GetBit());
  }
  return true;
}

// Resets *v and reads the fields in stream order, each group behind its presence flag, so absent
// groups keep the defaults of HEVC_VuiParameters. Only the nested HRD can make it fail.
bool ParseVui(HEVC_BitReader& r, uint32_t maxSubLayersMinus1, HEVC_VuiParameters* v)
{
  *v = HEVC_VuiParameters();
  v->aspect_ratio_info_present_flag = uint8_t(r.GetBit());
  if (v->aspect_ratio_info_present_flag) {
    v->aspect_ratio_idc = uint8_t(r.GetBits(8));
    // 255 is the extended aspect ratio code: the ratio is then given as explicit width and height
    // instead of a table index.
    if (v->aspect_ratio_idc == 255) {
      v->sar_width = uint16_t(r.GetBits(16));
      v->sar_height = uint16_t(r.GetBits(16));
    }
  }
  v->overscan_info_present_flag = uint8_t(r.GetBit());
  if (v->overscan_info_present_flag) v->overscan_appropriate_flag = uint8_t(r.GetBit());
  v->video_signal_type_present_flag = uint8_t(r.GetBit());
  if (v->video_signal_type_present_flag) {
    v->video_format = uint8_t(r.GetBits(3));
    v->video_full_range_flag = uint8_t(r.GetBit());
    v->colour_description_present_flag = uint8_t(r.GetBit());
    if (v->colour_description_present_flag) {
      v->colour_primaries = uint8_t(r.GetBits(8));
      v->transfer_characteristics = uint8_t(r.GetBits(8));
      v->matrix_coeffs = uint8_t(r.GetBits(8));
    }
  }
  v->chroma_loc_info_present_flag = uint8_t(r.GetBit());
  if (v->chroma_loc_info_present_flag) {
    v->chroma_sample_loc_type_top_field = r.GetUe();
    v->chroma_sample_loc_type_bottom_field = r.GetUe();
  }
  v->neutral_chroma_indication_flag = uint8_t(r.GetBit());
  v->field_seq_flag = uint8_t(r.GetBit());
  v->frame_field_info_present_flag = uint8_t(r.GetBit());
  v->default_display_window_flag = uint8_t(r.GetBit());
  if (v->default_display_window_flag) {
    v->def_disp_win_left_offset = r.GetUe();
    v->def_disp_win_right_offset = r.GetUe();
    v->def_disp_win_top_offset = r.GetUe();
    v->def_disp_win_bottom_offset = r.GetUe();
  }
  v->vui_timing_info_present_flag = uint8_t(r.GetBit());
  if (v->vui_timing_info_present_flag) {
    v->vui_num_units_in_tick = r.GetBits(32);
    v->vui_time_scale = r.GetBits(32);
    v->vui_poc_proportional_to_timing_flag = uint8_t(r.GetBit());
    if (v->vui_poc_proportional_to_timing_flag) v->vui_num_ticks_poc_diff_one_minus1 = r.GetUe();
    v->vui_hrd_parameters_present_flag = uint8_t(r.GetBit());
    // In the VUI the HRD always carries its common part, so true is passed. It lies inside the
    // timing block, and without timing information not even its flag is coded.
    if (v->vui_hrd_parameters_present_flag && !ParseHrdParameters(r, true, maxSubLayersMinus1, &v->hrd_parameters))
      return false;
  }
  v->bitstream_restriction_flag = uint8_t(r.GetBit());
  if (v->bitstream_restriction_flag) {
    v->tiles_fixed_structure_flag = uint8_t(r.GetBit());
    v->motion_vectors_over_pic_boundaries_flag = uint8_t(r.GetBit());
    v->restricted_ref_pic_lists_flag = uint8_t(r.GetBit());
    v->min_spatial_segmentation_idc = r.GetUe();
    v->max_bytes_per_pic_denom = r.GetUe();
    v->max_bits_per_min_cu_denom = r.GetUe();
    v->log2_max_mv_length_horizontal = r.GetUe();
    v->log2_max_mv_length_vertical = r.GetUe();
  }
  return true;
}

// Fills the three per-sub-layer lists shared in form by VPS and SPS. When `present` is 0 the
// stream holds a single triple, which goes to the highest index while the lower entries stay 0:
// with maxSubLayersMinus1 = 2 only index 2 is read. The values are interleaved per sub-layer, so
// one loop must fill all three lists.
void Ordering(HEVC_BitReader& r, bool present, uint32_t maxSubLayersMinus1, std::vector<uint32_t>* dpb,
              std::vector<uint32_t>* reorder, std::vector<uint32_t>* latency)
{
  const uint32_t n = maxSubLayersMinus1 + 1;
  dpb->assign(n, 0);
  reorder->assign(n, 0);
  latency->assign(n, 0);
  for (uint32_t i = present ? 0 : maxSubLayersMinus1; i < n; ++i) {
    (*dpb)[i] = r.GetUe();
    (*reorder)[i] = r.GetUe();
    (*latency)[i] = r.GetUe();
  }
}

}  // namespace

// Every other read goes through here, so the end test and the skipping of emulation bytes live in
// one place. Past the end it answers 0 and does not move, which means callers see zeros and not an
// error. m_bit runs from 7 down to 0, most significant bit first.
bool HEVC_BitReader::GetBit()
{
  if (m_byte >= m_size) return false;
  const bool b = (m_data[m_byte] >> m_bit) & 1;
  if (--m_bit < 0) {
    m_bit = 7;
    ++m_byte;
    // A 3 after two zero bytes is an emulation prevention byte and no payload. It is stepped over
    // as soon as the byte before it is used up: the raw bytes 00 00 03 01 read as 00 00 01. The
    // test looks at raw bytes, so m_byte must be at least 2.
    if (m_byte >= 2 && m_byte < m_size && m_data[m_byte] == 3 && m_data[m_byte - 1] == 0 && m_data[m_byte - 2] == 0)
      ++m_byte;
  }
  return b;
}

// The first bit read ends up highest. At most 32 bits are consumed even for a larger n, and n = 0
// reads nothing and gives 0.
uint32_t HEVC_BitReader::GetBits(int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n && i < 32; ++i) v = v << 1 | (GetBit() ? 1u : 0u);
  return v;
}

// Unsigned Exp-Golomb: count the leading zeros, skip the 1, read as many bits again and add
// 2^zeros - 1. For 00101 there are 2 zeros, the suffix 01 is 1, and the result is 1 + 4 - 1 = 4.
uint32_t HEVC_BitReader::GetUe()
{
  int zeros = 0;
  while (!GetBit()) {
    // Bounds the search. At the end of the data GetBit keeps giving 0, and without this limit the
    // loop would not finish.
    if (++zeros >= 33) return 0;
  }
  if (zeros == 0) return 0;
  // Computed in 64 bits because 32 leading zeros can give more than a uint32_t holds; such values
  // are clamped to 0xFFFFFFFF, which the range tests of the callers then turn down.
  const uint64_t v = uint64_t(GetBits(zeros)) + (uint64_t(1) << zeros) - 1;
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// Maps the unsigned code to alternating signs, odd codes positive: 1, 2, 3, 4 become 1, -1, 2, -2.
// The 64-bit sum keeps k + 1 from wrapping to 0 at the largest code.
int32_t HEVC_BitReader::GetSe()
{
  const uint32_t k = GetUe();
  return (k & 1) ? int32_t((uint64_t(k) + 1) / 2) : -int32_t(k / 2);
}

// Counts raw bits: the unread part of the current byte plus the whole bytes after it. Emulation
// bytes still ahead are included, so the payload left may be shorter than the answer.
uint64_t HEVC_BitReader::BitsLeft() const
{
  if (m_byte >= m_size) return 0;
  return uint64_t(m_bit) + 1 + 8 * uint64_t(m_size - m_byte - 1);
}

// Fills v in stream order. kInvalid comes back as soon as a count is out of range and leaves v
// partly filled; kWrongType comes back only at the end, with every field parsed.
int32_t ParseVps(HEVC_VPS& v, HEVC_BitReader& r)
{
  const bool typed = Header(r, 32, "Not an HEVC VPS");
  v.vps_video_parameter_set_id = uint8_t(r.GetBits(4));
  r.GetBits(2);
  v.vps_max_layers_minus1 = uint8_t(r.GetBits(6));
  v.vps_max_sub_layers_minus1 = uint8_t(r.GetBits(3));
  v.vps_temporal_id_nesting_flag = uint8_t(r.GetBit());
  // Sixteen reserved bits between the nesting flag and the profile.
  r.GetBits(16);
  // The 3-bit field can hold 7, one more than allowed. This must be tested before the value sizes
  // the profile and ordering lists.
  if (v.vps_max_sub_layers_minus1 >= kMaxSubLayers) return kInvalid;
  v.profile_tier_level = ParseProfileTierLevel(r, v.vps_max_sub_layers_minus1);
  v.vps_sub_layer_ordering_info_present_flag = uint8_t(r.GetBit());
  Ordering(r, v.vps_sub_layer_ordering_info_present_flag, v.vps_max_sub_layers_minus1,
           &v.vps_max_dec_pic_buffering_minus1, &v.vps_max_num_reorder_pics, &v.vps_max_latency_increase_plus1);
  v.vps_max_layer_id = uint8_t(r.GetBits(6));
  v.vps_num_layer_sets_minus1 = r.GetUe();
  if (v.vps_num_layer_sets_minus1 >= kMaxLayerSets) return kInvalid;
  // Layer set 0 is implied by the standard and has no coded flags, so its entry stays empty and
  // the loop starts at 1.
  v.layer_id_included_flag.assign(v.vps_num_layer_sets_minus1 + 1, std::vector<uint8_t>());
  for (uint32_t i = 1; i <= v.vps_num_layer_sets_minus1; ++i) {
    v.layer_id_included_flag[i].resize(v.vps_max_layer_id + 1u);
    for (uint32_t j = 0; j <= v.vps_max_layer_id; ++j) v.layer_id_included_flag[i][j] = uint8_t(r.GetBit());
  }
  // The HRD records are appended below, so those of an earlier parse into the same object must go
  // first.
  v.hrd_parameters.clear();
  v.vps_timing_info_present_flag = uint8_t(r.GetBit());
  if (v.vps_timing_info_present_flag) {
    v.vps_num_units_in_tick = r.GetBits(32);
    v.vps_time_scale = r.GetBits(32);
    v.vps_poc_proportional_to_timing_flag = uint8_t(r.GetBit());
    if (v.vps_poc_proportional_to_timing_flag) v.vps_num_ticks_poc_diff_one_minus1 = r.GetUe();
    v.vps_num_hrd_parameters = r.GetUe();
    // There can be no more HRD records than layer sets. The test also bounds the two allocations
    // that follow.
    if (v.vps_num_hrd_parameters > v.vps_num_layer_sets_minus1 + 1) return kInvalid;
    v.hrd_layer_set_idx.assign(v.vps_num_hrd_parameters, 0);
    v.cprms_present_flag.assign(v.vps_num_hrd_parameters, 0);
    // The first record always has its common part, so its flag is set here and not read from the
    // stream; the loop reads it from the second record on.
    if (!v.cprms_present_flag.empty()) v.cprms_present_flag[0] = 1;
    for (uint32_t i = 0; i < v.vps_num_hrd_parameters; ++i) {
      v.hrd_layer_set_idx[i] = r.GetUe();
      if (i > 0) v.cprms_present_flag[i] = uint8_t(r.GetBit());
      HEVC_HrdParameters h;
      if (!ParseHrdParameters(r, v.cprms_present_flag[i] != 0, v.vps_max_sub_layers_minus1, &h)) return kInvalid;
      v.hrd_parameters.push_back(h);
    }
  }
  v.vps_extension_flag = uint8_t(r.GetBit());
  return typed ? kOk : kWrongType;
}

// Reads the SPS in stream order, where later steps lean on earlier ones: the ordering lists limit
// the reference sets, and the order count length gives the width of the long-term entries.
// kInvalid leaves s partly filled, while kWrongType means the fields were read all the same.
int32_t ParseSps(HEVC_SPS& s, HEVC_BitReader& r)
{
  const bool typed = Header(r, 33, "Not an HEVC SPS");
  s.sps_video_parameter_set_id = uint8_t(r.GetBits(4));
  s.sps_max_sub_layers_minus1 = uint8_t(r.GetBits(3));
  s.sps_temporal_id_nesting_flag = uint8_t(r.GetBit());
  if (s.sps_max_sub_layers_minus1 >= kMaxSubLayers) return kInvalid;
  s.profile_tier_level = ParseProfileTierLevel(r, s.sps_max_sub_layers_minus1);
  s.sps_seq_parameter_set_id = r.GetUe();
  s.chroma_format_idc = r.GetUe();
  // The flag is coded only for chroma format 3 (4:4:4); in the other formats it takes no bits.
  s.separate_colour_plane_flag = s.chroma_format_idc == 3 ? uint8_t(r.GetBit()) : 0;
  s.pic_width_in_luma_samples = r.GetUe();
  s.pic_height_in_luma_samples = r.GetUe();
  s.conformance_window_flag = uint8_t(r.GetBit());
  if (s.conformance_window_flag) {
    s.conf_win_left_offset = r.GetUe();
    s.conf_win_right_offset = r.GetUe();
    s.conf_win_top_offset = r.GetUe();
    s.conf_win_bottom_offset = r.GetUe();
  }
  s.bit_depth_luma_minus8 = r.GetUe();
  s.bit_depth_chroma_minus8 = r.GetUe();
  s.log2_max_pic_order_cnt_lsb_minus4 = r.GetUe();
  // 12 gives 12 + 4 = 16 bits, the longest order count the standard allows. The long-term entries
  // below use this sum as their read width.
  if (s.log2_max_pic_order_cnt_lsb_minus4 > 12) return kInvalid;
  s.sps_sub_layer_ordering_info_present_flag = uint8_t(r.GetBit());
  Ordering(r, s.sps_sub_layer_ordering_info_present_flag, s.sps_max_sub_layers_minus1,
           &s.sps_max_dec_pic_buffering_minus1, &s.sps_max_num_reorder_pics, &s.sps_max_latency_increase_plus1);
  s.log2_min_luma_coding_block_size_minus3 = r.GetUe();
  s.log2_diff_max_min_luma_coding_block_size = r.GetUe();
  s.log2_min_luma_transform_block_size_minus2 = r.GetUe();
  s.log2_diff_max_min_luma_transform_block_size = r.GetUe();
  s.max_transform_hierarchy_depth_inter = r.GetUe();
  s.max_transform_hierarchy_depth_intra = r.GetUe();
  s.scaling_list_enabled_flag = uint8_t(r.GetBit());
  if (s.scaling_list_enabled_flag) {
    s.sps_scaling_list_data_present_flag = uint8_t(r.GetBit());
    if (s.sps_scaling_list_data_present_flag) s.scaling_list_data = ParseScalingListData(r);
  }
  s.amp_enabled_flag = uint8_t(r.GetBit());
  s.sample_adaptive_offset_enabled_flag = uint8_t(r.GetBit());
  s.pcm_enabled_flag = uint8_t(r.GetBit());
  if (s.pcm_enabled_flag) {
    s.pcm_sample_bit_depth_luma_minus1 = uint8_t(r.GetBits(4));
    s.pcm_sample_bit_depth_chroma_minus1 = uint8_t(r.GetBits(4));
    s.log2_min_pcm_luma_coding_block_size_minus3 = r.GetUe();
    s.log2_diff_max_min_pcm_luma_coding_block_size = r.GetUe();
    s.pcm_loop_filter_disabled_flag = uint8_t(r.GetBit());
  }
  s.num_short_term_ref_pic_sets = r.GetUe();
  if (s.num_short_term_ref_pic_sets > kMaxShortTermSets) return kInvalid;
  // The list gets its full size before parsing. Each call holds a reference to an earlier element
  // and a pointer to the current one, which growing the vector in the loop could leave dangling.
  s.short_term_ref_pic_set.assign(s.num_short_term_ref_pic_sets, HEVC_ShortTermRefPicSet());
  for (uint32_t j = 0; j < s.num_short_term_ref_pic_sets; ++j)
    if (!ParseShortTermRefPicSet(r, j, s.num_short_term_ref_pic_sets, s.short_term_ref_pic_set, s,
                                 &s.short_term_ref_pic_set[j]))
      return kInvalid;
  s.long_term_ref_pics_present_flag = uint8_t(r.GetBit());
  if (s.long_term_ref_pics_present_flag) {
    s.num_long_term_ref_pics_sps = r.GetUe();
    if (s.num_long_term_ref_pics_sps > kMaxLongTerm) return kInvalid;
    s.lt_ref_pic_poc_lsb_sps.assign(s.num_long_term_ref_pics_sps, 0);
    s.used_by_curr_pic_lt_sps_flag.assign(s.num_long_term_ref_pics_sps, 0);
    for (uint32_t i = 0; i < s.num_long_term_ref_pics_sps; ++i) {
      // The width follows from the SPS itself: log2_max_pic_order_cnt_lsb_minus4 = 4 means 8-bit
      // entries.
      s.lt_ref_pic_poc_lsb_sps[i] = r.GetBits(int(s.log2_max_pic_order_cnt_lsb_minus4 + 4));
      s.used_by_curr_pic_lt_sps_flag[i] = uint8_t(r.GetBit());
    }
  }
  s.sps_temporal_mvp_enabled_flag = uint8_t(r.GetBit());
  s.strong_intra_smoothing_enabled_flag = uint8_t(r.GetBit());
  s.vui_parameters_present_flag = uint8_t(r.GetBit());
  if (s.vui_parameters_present_flag && !ParseVui(r, s.sps_max_sub_layers_minus1, &s.vui_parameters)) return kInvalid;
  s.sps_extension_present_flag = uint8_t(r.GetBit());
  return typed ? kOk : kWrongType;
}

// Needs no SPS: the id of the one it refers to is only stored. Several absent fields are given
// explicit values, because p is not reset at the start and could hold those of an earlier parse.
int32_t ParsePps(HEVC_PPS& p, HEVC_BitReader& r)
{
  const bool typed = Header(r, 34, "Not an HEVC PPS");
  p.pps_pic_parameter_set_id = r.GetUe();
  p.pps_seq_parameter_set_id = r.GetUe();
  p.dependent_slice_segments_enabled_flag = uint8_t(r.GetBit());
  p.output_flag_present_flag = uint8_t(r.GetBit());
  p.num_extra_slice_header_bits = uint8_t(r.GetBits(3));
  p.sign_data_hiding_enabled_flag = uint8_t(r.GetBit());
  p.cabac_init_present_flag = uint8_t(r.GetBit());
  p.num_ref_idx_l0_default_active_minus1 = r.GetUe();
  p.num_ref_idx_l1_default_active_minus1 = r.GetUe();
  p.init_qp_minus26 = r.GetSe();
  p.constrained_intra_pred_flag = uint8_t(r.GetBit());
  p.transform_skip_enabled_flag = uint8_t(r.GetBit());
  p.cu_qp_delta_enabled_flag = uint8_t(r.GetBit());
  p.diff_cu_qp_delta_depth = p.cu_qp_delta_enabled_flag ? r.GetUe() : 0;
  p.pps_cb_qp_offset = r.GetSe();
  p.pps_cr_qp_offset = r.GetSe();
  p.pps_slice_chroma_qp_offsets_present_flag = uint8_t(r.GetBit());
  p.weighted_pred_flag = uint8_t(r.GetBit());
  p.weighted_bipred_flag = uint8_t(r.GetBit());
  p.transquant_bypass_enabled_flag = uint8_t(r.GetBit());
  p.tiles_enabled_flag = uint8_t(r.GetBit());
  p.entropy_coding_sync_enabled_flag = uint8_t(r.GetBit());
  if (p.tiles_enabled_flag) {
    p.num_tile_columns_minus1 = r.GetUe();
    p.num_tile_rows_minus1 = r.GetUe();
    // Both are counts minus one, so at most 20 columns and 22 rows pass. Testing before the
    // resizes keeps a huge coded number from becoming an allocation.
    if (p.num_tile_columns_minus1 >= kMaxTileColumns || p.num_tile_rows_minus1 >= kMaxTileRows) return kInvalid;
    p.uniform_spacing_flag = uint8_t(r.GetBit());
    p.column_width_minus1.clear();
    p.row_height_minus1.clear();
    if (!p.uniform_spacing_flag) {
      // One size fewer than there are columns is coded; the last column takes what remains of the
      // picture width. The rows work the same way.
      p.column_width_minus1.resize(p.num_tile_columns_minus1);
      for (uint32_t i = 0; i < p.num_tile_columns_minus1; ++i) p.column_width_minus1[i] = r.GetUe();
      p.row_height_minus1.resize(p.num_tile_rows_minus1);
      for (uint32_t i = 0; i < p.num_tile_rows_minus1; ++i) p.row_height_minus1[i] = r.GetUe();
    }
    p.loop_filter_across_tiles_enabled_flag = uint8_t(r.GetBit());
  } else {
    // Without tiles the picture counts as one tile with uniform spacing.
    p.num_tile_columns_minus1 = p.num_tile_rows_minus1 = 0;
    p.uniform_spacing_flag = 1;
    p.loop_filter_across_tiles_enabled_flag = 1;
  }
  p.pps_loop_filter_across_slices_enabled_flag = uint8_t(r.GetBit());
  p.deblocking_filter_control_present_flag = uint8_t(r.GetBit());
  if (p.deblocking_filter_control_present_flag) {
    p.deblocking_filter_override_enabled_flag = uint8_t(r.GetBit());
    p.pps_deblocking_filter_disabled_flag = uint8_t(r.GetBit());
    if (!p.pps_deblocking_filter_disabled_flag) {
      p.pps_beta_offset_div2 = r.GetSe();
      p.pps_tc_offset_div2 = r.GetSe();
    } else {
      p.pps_beta_offset_div2 = p.pps_tc_offset_div2 = 0;
    }
  } else {
    p.deblocking_filter_override_enabled_flag = p.pps_deblocking_filter_disabled_flag = 0;
  }
  p.pps_scaling_list_data_present_flag = uint8_t(r.GetBit());
  if (p.pps_scaling_list_data_present_flag) p.scaling_list_data = ParseScalingListData(r);
  p.lists_modification_present_flag = uint8_t(r.GetBit());
  p.log2_parallel_merge_level_minus2 = r.GetUe();
  p.slice_segment_header_extension_present_flag = uint8_t(r.GetBit());
  p.pps_extension_present_flag = uint8_t(r.GetBit());
  return typed ? kOk : kWrongType;
}

namespace {

// Bits of a value below n (Ceil(Log2(n))).
int CeilLog2(uint64_t n)
{
  // Finds the smallest b with 2^b >= n: 5 gives 3, 8 gives 3, and 1 gives 0, so a value with one
  // possible state takes no bits.
  int b = 0;
  while ((uint64_t(1) << b) < n && b < 32) ++b;
  return b;
}

// The type of the two-byte NAL header at the reader.
uint32_t HeaderType(HEVC_BitReader& r)
{
  r.GetBit();
  const uint32_t type = r.GetBits(6);
  // Layer id and temporal id, 6 + 3 bits, are skipped together to complete the 16-bit header.
  r.GetBits(9);
  return type;
}

}  // namespace

// Reads a slice header up to the short-term reference set. sps and pps must be the sets the slice
// refers to, since their fields decide which bits are present and how wide they are; the id read
// here is not compared with pps. A mislabelled NAL unit is still parsed and reported as
// kWrongType, unless a later range test gives kInvalid.
int32_t ParseSlice(HEVC_Slice& sl, HEVC_BitReader& r, const HEVC_SPS& sps, const HEVC_PPS& pps)
{
  // The object arrives with the NAL type the caller expects. It must be saved before the reset, as
  // the header is checked against it below.
  const int32_t keep = sl.nal_unit_type;
  sl = HEVC_Slice(keep);
  const uint32_t type = HeaderType(r);
  int32_t result = kOk;
  if (!(type <= 9 || (type >= 16 && type <= 21)) || int32_t(type) != keep) {
    ErrOut("Not an HEVC slice segment");
    result = kWrongType;
  }
  sl.first_slice_segment_in_pic_flag = uint8_t(r.GetBit());
  // Types 16 to 23 are the random access pictures, the only ones whose header has this flag.
  if (type >= 16 && type <= 23) sl.no_output_of_prior_pics_flag = uint8_t(r.GetBit());
  sl.slice_pic_parameter_set_id = r.GetUe();
  // The first segment starts at block 0 and cannot be dependent, so neither the flag nor the
  // address is coded for it.
  if (!sl.first_slice_segment_in_pic_flag) {
    if (pps.dependent_slice_segments_enabled_flag) sl.dependent_slice_segment_flag = uint8_t(r.GetBit());
    const uint32_t ctbLog2 = std::min<uint32_t>(
        16, sps.log2_min_luma_coding_block_size_minus3 + 3 + sps.log2_diff_max_min_luma_coding_block_size);
    const uint64_t ctb = uint64_t(1) << ctbLog2;
    // The picture size in coding tree blocks, each side rounded up. For 1920x1080 and 64x64 blocks
    // that is 30 x 17 = 510, and the address takes CeilLog2(510) = 9 bits.
    const uint64_t ctbs = ((sps.pic_width_in_luma_samples + ctb - 1) / ctb) * ((sps.pic_height_in_luma_samples + ctb - 1) / ctb);
    sl.slice_segment_address = r.GetBits(CeilLog2(ctbs));
  }
  if (sl.dependent_slice_segment_flag) return result;  // the rest is the independent segment's
  sl.slice_reserved_flag.resize(pps.num_extra_slice_header_bits);
  for (uint8_t& f : sl.slice_reserved_flag) f = uint8_t(r.GetBit());
  sl.slice_type = r.GetUe();
  if (sl.slice_type > 2) return kInvalid;
  if (pps.output_flag_present_flag) sl.pic_output_flag = uint8_t(r.GetBit());
  if (sps.separate_colour_plane_flag) sl.colour_plane_id = uint8_t(r.GetBits(2));
  if (type == 19 || type == 20) return result;  // IDR: no order count, no reference set
  sl.slice_pic_order_cnt_lsb = r.GetBits(int(std::min<uint32_t>(16, sps.log2_max_pic_order_cnt_lsb_minus4 + 4)));
  sl.short_term_ref_pic_set_sps_flag = uint8_t(r.GetBit());
  const uint32_t sets = sps.num_short_term_ref_pic_sets;
  if (!sl.short_term_ref_pic_set_sps_flag) {
    // With idx equal to the count, the set may be predicted from any set of the SPS, so the list
    // must really hold that many entries before it is indexed.
    if (sets > sps.short_term_ref_pic_set.size()) return kInvalid;
    if (!ParseShortTermRefPicSet(r, sets, sets, sps.short_term_ref_pic_set, sps, &sl.st_ref_pic_set)) return kInvalid;
  } else if (sets > 1) {
    // The index width is rounded up, so the bits can name a set that does not exist: 3 sets take 2
    // bits and the value 3 must be turned down. A single set needs no index and none is coded.
    sl.short_term_ref_pic_set_idx = r.GetBits(CeilLog2(sets));
    if (sl.short_term_ref_pic_set_idx >= sets) return kInvalid;
  } else if (sets == 0) {
    // The slice asks for a set of the SPS, but the SPS has none.
    return kInvalid;
  }
  return result;
}

int32_t ParseAud(HEVC_AUD& aud, HEVC_BitReader& r)
{
  // Clears an earlier result, so that pic_type comes from this NAL unit alone.
  aud = HEVC_AUD();
  const bool right = HeaderType(r) == 35;
  if (!right) ErrOut("Not an HEVC access unit delimiter");
  aud.pic_type = int32_t(r.GetBits(3));
  return right ? kOk : kWrongType;
}

// Keeps the payload as bytes for SeiMessages to split. The bytes come through the reader, so
// emulation prevention bytes are already gone, while the trailing bits are still at the end. The
// expected type, 39 (prefix) or 40 (suffix), comes in with sei and survives the reset.
int32_t ParseSei(HEVC_SEI& sei, HEVC_BitReader& r)
{
  const int32_t keep = sei.nal_unit_type;
  sei = HEVC_SEI(keep);
  const uint32_t type = HeaderType(r);
  const bool right = (type == 39 || type == 40) && int32_t(type) == keep;
  if (!right) ErrOut("Not an HEVC SEI");
  while (r.BitsLeft() >= 8) sei.sei_bytes.push_back(uint8_t(r.GetBits(8)));
  return right ? kOk : kWrongType;
}

// Returns type, size and offset of each message without copying its payload; the offsets count
// from the start of sei.sei_bytes. A message cut short ends the walk, and those found before it
// are still returned.
std::vector<HEVC_SeiMessage> SeiMessages(const HEVC_SEI& sei)
{
  std::vector<HEVC_SeiMessage> out;
  const std::vector<uint8_t>& b = sei.sei_bytes;
  size_t p = 0;
  // Messages follow each other until the RBSP trailing bits (one 0x80).
  while (p < b.size() && !(p + 1 == b.size() && b[p] == 0x80)) {
    HEVC_SeiMessage m;
    // Each 0xFF adds 255 and the first other byte ends the number: FF 05 is 255 + 5 = 260. The
    // size below is coded the same way.
    for (; p < b.size() && b[p] == 0xFF; ++p) m.payloadType += 255;
    if (p >= b.size()) break;
    m.payloadType += b[p++];
    for (; p < b.size() && b[p] == 0xFF; ++p) m.payloadSize += 255;
    if (p >= b.size()) break;
    m.payloadSize += b[p++];
    m.offset = p;
    // Here p is at most b.size(), so the difference cannot wrap. Comparing this way, and not with
    // p + payloadSize, also avoids an overflow of the sum.
    if (m.payloadSize > b.size() - p) break;
    out.push_back(m);
    p += m.payloadSize;
  }
  return out;
}

// A short way to the slice type that needs no SPS. This works only for a picture's first segment,
// which has no address whose width depends on the picture size. Gives 0 (B), 1 (P) or 2 (I), or -1
// when the type cannot be told.
int32_t FirstSliceType(const uint8_t* nal, size_t size, const HEVC_PPS& pps)
{
  if (!nal || size < 3) return -1;
  // The type sits in bits 1 to 6 of the first byte: 0x26 gives 19, an IDR picture.
  const uint32_t type = (nal[0] >> 1) & 0x3F;
  if (!(type <= 9 || (type >= 16 && type <= 21))) return -1;
  HEVC_BitReader r(nal, size);
  r.GetBits(16);
  if (!r.GetBit()) return -1;  // not the picture's first segment
  if (type >= 16 && type <= 23) r.GetBit();  // no_output_of_prior_pics_flag
  r.GetUe();                                  // slice_pic_parameter_set_id
  // The number of these bits is known only from the PPS, so pps must be the one the slice names; a
  // wrong count would shift the slice type that follows.
  r.GetBits(pps.num_extra_slice_header_bits);
  const uint32_t t = r.GetUe();
  return t <= 2 ? int32_t(t) : -1;
}

}  // namespace hevcps
