/*
 * Turns the bits at the start of a slice NAL unit into a SliceHeader and checks them against the
 * parameter sets the slice names. parseSliceHeader reads the elements strictly in stream order,
 * because each one's presence, and often its length, depends on what came before; three optional
 * groups go to helpers that share its SyntaxReader and fill the same header. A false from the list
 * or marking helper ends the parse, while a false from the weights helper is held back. Features
 * that can be read but not decoded are likewise noted along the way and refused at the end, once
 * the reader's position has been handed out.
 */
#include "slicehdr.h"

#include <string.h>

#include <algorithm>

namespace intradec {

namespace {

// Collects (idc, argument) pairs until idc 3 ends the list. Gives false on an idc above 3, on too
// many commands or when the data runs out.
bool readListModification(SyntaxReader& r, SliceHeader* h, int list)
{
  h->ref_pic_list_modification_flag[list] =
      (uint8_t)r.flag(list == 0 ? "ref_pic_list_modification_flag_l0" : "ref_pic_list_modification_flag_l1");
  h->listOpCount[list] = 0;
  if (!h->ref_pic_list_modification_flag[list]) return true;
  for (uint32_t n = 0;; ++n) {
    const uint32_t idc = r.ue("modification_of_pic_nums_idc");
    // The terminator is tested before the bound, so 65 commands followed by a 3 are accepted and a
    // 66th command is refused, which keeps n inside listOps.
    if (idc == 3) break;
    if (idc > 3 || n >= kMaxListOps - 1) return false;
    uint32_t v = 0;
    if (idc == 0 || idc == 1)
      v = r.ue("abs_diff_pic_num_minus1");
    else {
      // Only idc 2 gets here. The argument is still consumed so that the following elements stay
      // aligned; parseSliceHeader refuses the slice later.
      v = r.ue("long_term_pic_num");
      h->usesLongTerm = 1;
    }
    h->listOps[list][n] = ListModification{idc, v};
    h->listOpCount[list] = n + 1;
    if (r.br.overrun) return false;
  }
  return true;
}

// False when a denominator is outside 0..7 (the table is still read whole).
bool readWeights(SyntaxReader& r, SliceHeader* h, uint32_t chromaArrayType)
{
  PredWeightTable& w = h->weights;
  w.luma_log2_weight_denom = r.ue("luma_log2_weight_denom");
  // Without chroma the denominator keeps the zero from the caller's memset and passes the range
  // check.
  if (chromaArrayType != 0) w.chroma_log2_weight_denom = r.ue("chroma_log2_weight_denom");
  const bool ok = w.luma_log2_weight_denom <= 7 && w.chroma_log2_weight_denom <= 7;
  // The default weight stands for a factor of one: a denominator of 5 gives 32. The mask keeps the
  // shift within 0..7 even for a denominator already found out of range.
  const int16_t lumaDefault = (int16_t)(1 << (w.luma_log2_weight_denom & 7));
  const int16_t chromaDefault = (int16_t)(1 << (w.chroma_log2_weight_denom & 7));
  const int lists = h->slice_type == kSliceB ? 2 : 1;
  for (int l = 0; l < lists; ++l) {
    const uint32_t count = (l == 0 ? h->num_ref_idx_l0_active_minus1 : h->num_ref_idx_l1_active_minus1) + 1;
    // The caller has limited the counts to 32 before this call; the second condition holds the
    // index inside the arrays in any case.
    for (uint32_t i = 0; i < count && i < (uint32_t)kMaxRefIdx; ++i) {
      w.lumaFlag[l][i] = (uint8_t)r.flag(l == 0 ? "luma_weight_l0_flag" : "luma_weight_l1_flag", (int)i);
      if (w.lumaFlag[l][i]) {
        w.lumaWeight[l][i] = (int16_t)r.se(l == 0 ? "luma_weight_l0" : "luma_weight_l1", (int)i);
        w.lumaOffset[l][i] = (int16_t)r.se(l == 0 ? "luma_offset_l0" : "luma_offset_l1", (int)i);
      } else {
        w.lumaWeight[l][i] = lumaDefault;
        w.lumaOffset[l][i] = 0;
      }
      if (chromaArrayType == 0) continue;
      // One flag covers both chroma components, j = 0 and 1, each with its own weight and offset.
      w.chromaFlag[l][i] = (uint8_t)r.flag(l == 0 ? "chroma_weight_l0_flag" : "chroma_weight_l1_flag", (int)i);
      for (int j = 0; j < 2; ++j) {
        if (w.chromaFlag[l][i]) {
          w.chromaWeight[l][i][j] = (int16_t)r.se(l == 0 ? "chroma_weight_l0" : "chroma_weight_l1", (int)i, j);
          w.chromaOffset[l][i][j] = (int16_t)r.se(l == 0 ? "chroma_offset_l0" : "chroma_offset_l1", (int)i, j);
        } else {
          w.chromaWeight[l][i][j] = chromaDefault;
          w.chromaOffset[l][i][j] = 0;
        }
      }
    }
  }
  return ok;
}


// An IDR slice (type 5) carries two flags; other slices carry an optional list of operations ended
// by 0. Called only when nal_ref_idc is not 0, as other slices have no marking syntax.
bool readMarking(SyntaxReader& r, SliceHeader* h)
{
  if (h->nal_unit_type == 5) {
    h->no_output_of_prior_pics_flag = (uint8_t)r.flag("no_output_of_prior_pics_flag");
    h->long_term_reference_flag = (uint8_t)r.flag("long_term_reference_flag");
    if (h->long_term_reference_flag) h->usesLongTerm = 1;
    return true;
  }
  h->adaptive_ref_pic_marking_mode_flag = (uint8_t)r.flag("adaptive_ref_pic_marking_mode_flag");
  if (!h->adaptive_ref_pic_marking_mode_flag) return true;
  for (uint32_t n = 0;; ++n) {
    // Zeroed each time round, so arguments the operation does not carry stay 0.
    Mmco m{};
    m.op = r.ue("memory_management_control_operation");
    if (m.op == 0) break;
    if (m.op > 6 || n >= kMaxMmcoOps - 1) return false;
    // Operation 3 has two arguments, and this one precedes the frame index in the stream, so the
    // order of these tests matters.
    if (m.op == 1 || m.op == 3) m.differenceOfPicNumsMinus1 = r.ue("difference_of_pic_nums_minus1");
    if (m.op == 2) m.longTermPicNum = r.ue("long_term_pic_num");
    if (m.op == 3 || m.op == 6) m.longTermFrameIdx = r.ue("long_term_frame_idx");
    if (m.op == 4) m.maxLongTermFrameIdxPlus1 = r.ue("max_long_term_frame_idx_plus1");
    if (m.op == 2 || m.op == 3 || m.op == 4 || m.op == 6) h->usesLongTerm = 1;
    // Noted for the caller but, unlike usesLongTerm, no ground for refusal here.
    if (m.op == 5) h->usesMmco5 = 1;
    h->mmco[n] = m;
    h->mmcoCount = n + 1;
    if (r.br.overrun) return false;
  }
  return true;
}

} // namespace

uint32_t parseSliceHeader(const NalUnit& nal, uint32_t stamp, PpsRecord* ppsStore, SliceHeader* h, BitReader* reader,
                          PpsRecord** ppsOut, const SyntaxTrace* trace)
{
  // Elements absent from the stream are never assigned below, so this clearing is what gives them
  // their value of 0.
  memset(h, 0, sizeof *h);
  if (ppsOut) *ppsOut = nullptr;
  h->nal_unit_type = (uint8_t)nal.nalUnitType;
  h->nal_ref_idc = nal.nalRefIdc;
  SyntaxReader r;
  initBitReader(nal.payload, nal.size, &r.br);
  r.trace = trace;
  r.section("Slice Header");
  h->first_mb_in_slice = r.ue("first_mb_in_slice");
  h->slice_type_raw = r.ue("slice_type");
  if (h->slice_type_raw > 9) return kParseBadValue;
  h->slice_type = (int32_t)(h->slice_type_raw % 5);
  if (h->slice_type == kSliceSP || h->slice_type == kSliceSI) return kParseUnsupported;
  h->pic_parameter_set_id = r.ue("pic_parameter_set_id");
  PpsRecord* pps = h->pic_parameter_set_id > 255 ? nullptr : findPps(ppsStore, h->pic_parameter_set_id, stamp);
  if (!pps) return kParseNoPps;
  // Set before the sequence parameter set is checked, so a caller can receive a record together
  // with kParseNoSps.
  if (ppsOut) *ppsOut = pps;
  if (!pps->sps) return kParseNoSps;
  const SpsRecord& spsRec = *pps->sps;
  const SpsSyntax& sps = spsRec.s;
  const PpsSyntax& p = pps->s;
  // Held back rather than returned at once, so that the rest of the header is still read and
  // traced.
  bool unsupported = false;
  if (sps.separate_colour_plane_flag) {
    h->colour_plane_id = (uint8_t)r.u(2, "colour_plane_id");
    unsupported = true;
  }
  if (sps.qpprime_y_zero_transform_bypass_flag) unsupported = true;
  // This field is used as the bit count directly, whereas the order count length below is stored
  // less 4.
  h->frame_num = r.u(sps.log2_max_frame_num, "frame_num");
  if (!sps.frame_mbs_only_flag) {
    h->field_pic_flag = (uint8_t)r.flag("field_pic_flag");
    if (h->field_pic_flag) h->bottom_field_flag = (uint8_t)r.flag("bottom_field_flag");
  }
  h->MbaffFrameFlag = sps.mb_adaptive_frame_field_flag && !h->field_pic_flag;
  // Fields are numbered in steps of two: frame_num 5 gives 11 for a field and 5 for a frame.
  h->CurrPicNum = h->field_pic_flag ? 2 * h->frame_num + 1 : h->frame_num;
  h->PicSizeInMbs = (uint32_t)spsRec.PicWidthInMbs * (uint32_t)spsRec.FrameHeightInMbs / (1u + h->field_pic_flag);
  if (h->nal_unit_type == 5) h->idr_pic_id = r.ue("idr_pic_id");
  if (sps.pic_order_cnt_type == 0) {
    h->pic_order_cnt_lsb = r.u(sps.log2_max_pic_order_cnt_lsb_minus4 + 4u, "pic_order_cnt_lsb");
    if (p.bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag)
      h->delta_pic_order_cnt_bottom = r.se("delta_pic_order_cnt_bottom");
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    h->delta_pic_order_cnt[0] = r.se("delta_pic_order_cnt", 0);
    if (p.bottom_field_pic_order_in_frame_present_flag && !h->field_pic_flag)
      h->delta_pic_order_cnt[1] = r.se("delta_pic_order_cnt", 1);
  }
  if (p.redundant_pic_cnt_present_flag) h->redundant_pic_cnt = r.ue("redundant_pic_cnt");
  // The picture parameter set's defaults must be in place before the override, which replaces list
  // 1's count only in B slices.
  h->num_ref_idx_l0_active_minus1 = p.num_ref_idx_l0_default_active_minus1;
  h->num_ref_idx_l1_active_minus1 = p.num_ref_idx_l1_default_active_minus1;
  if (h->slice_type == kSliceB) h->direct_spatial_mv_pred_flag = (uint8_t)r.flag("direct_spatial_mv_pred_flag");
  if (h->slice_type == kSliceP || h->slice_type == kSliceB) {
    h->num_ref_idx_active_override_flag = (uint8_t)r.flag("num_ref_idx_active_override_flag");
    if (h->num_ref_idx_active_override_flag) {
      h->num_ref_idx_l0_active_minus1 = r.ue("num_ref_idx_l0_active_minus1");
      if (h->slice_type == kSliceB) h->num_ref_idx_l1_active_minus1 = r.ue("num_ref_idx_l1_active_minus1");
    }
  }
  // A frame slice refers to at most 16 entries a list, a field slice 32.
  const uint32_t maxIdx = h->field_pic_flag ? 31 : 15;
  // Must come before the weights are read, since these counts set how many entries readWeights
  // parses.
  if (h->num_ref_idx_l0_active_minus1 > maxIdx || h->num_ref_idx_l1_active_minus1 > maxIdx) return kParseBadValue;
  if (h->slice_type != kSliceI) {
    if (!readListModification(r, h, 0)) return kParseBadValue;
    if (h->slice_type == kSliceB && !readListModification(r, h, 1)) return kParseBadValue;
  }
  // Separately coded colour planes are each parsed like monochrome, so no chroma weights are
  // present.
  const uint32_t chromaArrayType = sps.separate_colour_plane_flag ? 0 : sps.chroma_format_idc;
  // A weighted_bipred_idc of 2 means implicit weights, which are not in the stream, so hasWeights
  // stays 0.
  if ((p.weighted_pred_flag && h->slice_type == kSliceP) || (p.weighted_bipred_idc == 1 && h->slice_type == kSliceB)) {
    h->hasWeights = 1;
    if (!readWeights(r, h, chromaArrayType)) unsupported = true;
  }
  if (h->nal_ref_idc != 0 && !readMarking(r, h)) return kParseBadValue;
  if (p.entropy_coding_mode_flag && h->slice_type != kSliceI) {
    h->cabac_init_idc = r.ue("cabac_init_idc");
    if (h->cabac_init_idc > 2) return kParseBadValue;
  }
  h->slice_qp_delta = r.se("slice_qp_delta");
  // Summed in 64 bits so that an extreme delta cannot wrap into the valid range. The clamp then
  // fits 32 bits yet leaves such values far outside the limits tested below.
  const int64_t qp = 26 + (int64_t)p.pic_init_qp_minus26 + h->slice_qp_delta;
  h->SliceQPY = (int32_t)std::max<int64_t>(-1000, std::min<int64_t>(qp, 1000));  // refused below when out of range
  if (p.deblocking_filter_control_present_flag) {
    h->disable_deblocking_filter_idc = r.ue("disable_deblocking_filter_idc");
    if (h->disable_deblocking_filter_idc > 2) return kParseBadValue;
    // With idc 1 the filter is off and the offsets are not coded; they stay 0.
    if (h->disable_deblocking_filter_idc != 1) {
      h->slice_alpha_c0_offset_div2 = r.se("slice_alpha_c0_offset_div2");
      h->slice_beta_offset_div2 = r.se("slice_beta_offset_div2");
      // -6..6: the filter's tables are indexed by twice these.
      if (h->slice_alpha_c0_offset_div2 < -6 || h->slice_alpha_c0_offset_div2 > 6 || h->slice_beta_offset_div2 < -6 ||
          h->slice_beta_offset_div2 > 6)
        return kParseBadValue;
    }
  }
  // Copied out before the last checks, so a slice refused by them still yields its slice_data
  // position; earlier returns leave *reader untouched.
  if (reader) *reader = r.br;
  // In an MBAFF frame the address counts macroblock pairs: 10 means macroblock 20.
  if (h->first_mb_in_slice * (1u + h->MbaffFrameFlag) >= h->PicSizeInMbs) return kParseBadValue;
  // Each extra bit of luma depth lowers the minimum by 6: 0 at 8 bits, -12 at 10 bits.
  const int qpMin = -6 * (int)sps.bit_depth_luma_minus8;
  if (h->SliceQPY < qpMin || h->SliceQPY > 51) return kParseBadValue;
  if (unsupported || h->usesLongTerm) return kParseBadValue;
  return kParseOk;
}

} // namespace intradec
