// Field pictures from a CAVLC stream of fields coded as frames: x264 codes
// each field of ffmpeg's `separatefields` as a progressive I or P picture;
// its slice data parses the same as a field picture's of the same rows, so
// only the headers change (the pictures then differ: field macroblocks read
// their coefficients in field scan, and a P field's reference indices name
// fields). The sequence parameter set becomes field-capable
// (frame_mbs_only_flag 0, order counts of type 0, no VUI); pictures 2k and
// 2k+1 become the first and second field of frame k (the second never IDR,
// both with the frame's frame_num), order counts rising by 2 a field from
// the last IDR picture.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bitreader.h"
#include "nal.h"
#include "paramsets.h"
#include "slicehdr.h"

namespace idectest {

class BitWriter {
public:
  void bit(uint32_t b) { bits_.push_back((uint8_t)(b & 1)); }
  void bits(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) bit(v >> i);
  }
  void ue(uint32_t v)
  {
    const uint64_t x = (uint64_t)v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    bits(0, len);
    for (int i = len; i >= 0; --i) bit((uint32_t)(x >> i));
  }
  void se(int32_t v) { ue(v > 0 ? (uint32_t)(2 * v - 1) : (uint32_t)(-2 * (int64_t)v)); }
  void trailing()
  {
    bit(1);
    while (bits_.size() % 8) bit(0);
  }
  // One NAL unit with its start code and emulation prevention.
  std::vector<uint8_t> nal(uint8_t header) const
  {
    std::vector<uint8_t> raw;
    for (size_t i = 0; i + 8 <= bits_.size(); i += 8) {
      uint8_t b = 0;
      for (int k = 0; k < 8; ++k) b = (uint8_t)(b << 1 | bits_[i + k]);
      raw.push_back(b);
    }
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : raw) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }
  std::vector<uint8_t> bits_;
};

inline bool highProfile(int p)
{
  return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 || p == 128 ||
         p == 138 || p == 139 || p == 134 || p == 135;
}

inline void writeFieldSps(const intradec::SpsSyntax& s, BitWriter* w)
{
  w->bits(s.profile_idc, 8);
  for (int i = 0; i < 6; ++i) w->bit(s.constraint_set_flag[i]);
  w->bits(0, 2);
  w->bits(s.level_idc, 8);
  w->ue(s.seq_parameter_set_id);
  if (highProfile(s.profile_idc)) {
    w->ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w->bit(s.separate_colour_plane_flag);
    w->ue(s.bit_depth_luma_minus8);
    w->ue(s.bit_depth_chroma_minus8);
    w->bit(s.qpprime_y_zero_transform_bypass_flag);
    w->bit(0);  // no scaling matrix (the generator refuses streams with one)
  }
  w->ue(s.log2_max_frame_num - 4u);
  w->ue(0);  // pic_order_cnt_type
  w->ue(4);  // log2_max_pic_order_cnt_lsb_minus4: 8 bits
  w->ue(s.max_num_ref_frames);
  w->bit(s.gaps_in_frame_num_value_allowed_flag);
  w->ue((uint32_t)s.pic_width_in_mbs_minus1);
  w->ue((uint32_t)s.pic_height_in_map_units_minus1);  // a field's rows of macroblocks
  w->bit(0);                                          // frame_mbs_only_flag
  w->bit(0);                                          // mb_adaptive_frame_field_flag
  w->bit(1);                                          // direct_8x8_inference_flag
  w->bit(s.frame_cropping_flag);
  if (s.frame_cropping_flag) {
    // Offsets count twice the rows in a field-capable stream: the same numbers crop the same frame rows.
    w->ue((uint32_t)s.frame_crop_left_offset);
    w->ue((uint32_t)s.frame_crop_right_offset);
    w->ue((uint32_t)s.frame_crop_top_offset);
    w->ue((uint32_t)s.frame_crop_bottom_offset);
  }
  w->bit(0);  // vui_parameters_present_flag
  w->trailing();
}

// Rewrites a stream of progressive intra pictures (2 per frame, top field
// first unless `bottomFirst`) into field pictures. Empty when the input is
// not such a stream.
inline std::vector<uint8_t> fieldsToPaff(const std::vector<uint8_t>& in, bool bottomFirst = false, std::string* why = nullptr)
{
  using namespace intradec;
  auto fail = [why](const char* w) {
    if (why) *why = w;
    return std::vector<uint8_t>();
  };
  std::unique_ptr<uint32_t, void (*)(void*)> payload(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)), free);
  SpsRecord* spsStore = newSpsStore();
  PpsRecord* ppsStore = newPpsStore();
  std::unique_ptr<SliceHeader> h(new SliceHeader());
  std::vector<uint8_t> out;
  NalExtractor x;
  x.input = in.data();
  x.bytesLeft = (uint32_t)in.size();
  x.completeAtEnd = true;
  NalUnit nal;
  nal.payload = payload.get();
  uint32_t picture = 0, frameNum = 0, lastIdr = 0, idrCount = 0;
  bool anySlice = false;
  std::string error;
  while (error.empty() && extractNalUnit(&x, &nal, nullptr, nullptr) == kExtractUnit) {
    const uint8_t header = (uint8_t)(nal.nalRefIdc << 5 | nal.nalUnitType);
    if (nal.nalUnitType == 7) {
      SpsRecord* bound = nullptr;
      if (parseSps(nal, 0, spsStore, &bound, nullptr) != 0 || !bound) {
        error = "bad SPS";
        break;
      }
      if (!bound->s.frame_mbs_only_flag || bound->s.seq_scaling_matrix_present_flag) {
        error = "SPS not progressive or with a scaling matrix";
        break;
      }
      BitWriter w;
      writeFieldSps(bound->s, &w);
      const auto n = w.nal(header);
      out.insert(out.end(), n.begin(), n.end());
    } else if (nal.nalUnitType == 8) {
      PpsRecord* bound = nullptr;
      if (parsePps(nal, 0, spsStore, ppsStore, &bound, nullptr) != 0 || !bound) {
        error = "bad PPS";
        break;
      }
      if (bound->s.entropy_coding_mode_flag || bound->s.redundant_pic_cnt_present_flag) {
        error = "PPS not CAVLC";
        break;
      }
      // Unchanged: start code, header, payload as it came.
      BitWriter w;
      for (uint32_t i = 0; i < nal.size * 8; ++i) w.bit(nal.payload[i / 32] >> (31 - i % 32));
      const auto n = w.nal(header);
      out.insert(out.end(), n.begin(), n.end());
    } else if (nal.nalUnitType == 5 || nal.nalUnitType == 1) {
      BitReader r;
      PpsRecord* pps = nullptr;
      if (parseSliceHeader(nal, 0, ppsStore, h.get(), &r, &pps, nullptr) != 0 || !pps || !pps->sps) {
        error = "bad slice header";
        break;
      }
      if ((h->slice_type != kSliceI && h->slice_type != kSliceP) || h->ref_pic_list_modification_flag[0] ||
          h->hasWeights || (nal.nalUnitType == 1 && h->adaptive_ref_pic_marking_mode_flag) || !nal.nalRefIdc) {
        error = "not an I or P reference picture without modification, weights or marking operations";
        break;
      }
      if (h->first_mb_in_slice == 0) {
        if (anySlice) ++picture;
        if (picture % 2 == 0) {
          if (nal.nalUnitType == 5)
            frameNum = 0;
          else
            frameNum = (frameNum + 1) % (1u << pps->sps->s.log2_max_frame_num);
        }
        if (nal.nalUnitType == 5 && picture % 2 == 0) {
          lastIdr = picture;
          ++idrCount;
        }
      }
      anySlice = true;
      const SpsSyntax& s = pps->sps->s;
      const bool second = picture % 2 == 1;
      const bool bottom = second != bottomFirst;
      const bool idr = !second && nal.nalUnitType == 5;
      if (!idr && nal.nalUnitType == 1 && picture == 0) {
        error = "does not start with an IDR picture";
        break;
      }
      BitWriter w;
      w.ue(h->first_mb_in_slice);
      w.ue(h->slice_type_raw);
      w.ue(h->pic_parameter_set_id);
      w.bits(frameNum, s.log2_max_frame_num);
      w.bit(1);  // field_pic_flag
      w.bit(bottom);
      if (idr) w.ue(idrCount % 2);                   // idr_pic_id differs from the last IDR's
      w.bits((2 * (picture - lastIdr)) % 256, 8);  // pic_order_cnt_lsb
      if (h->slice_type == kSliceP) {
        w.bit(h->num_ref_idx_active_override_flag);
        if (h->num_ref_idx_active_override_flag) w.ue(h->num_ref_idx_l0_active_minus1);
        w.bit(0);  // ref_pic_list_modification_flag_l0
      }
      if (nal.nalRefIdc) {
        if (idr) {
          w.bit(0);  // no_output_of_prior_pics_flag
          w.bit(0);  // long_term_reference_flag
        } else {
          w.bit(0);  // adaptive_ref_pic_marking_mode_flag
        }
      }
      w.se(h->slice_qp_delta);
      if (pps->s.deblocking_filter_control_present_flag) {
        w.ue(h->disable_deblocking_filter_idc);
        if (h->disable_deblocking_filter_idc != 1) {
          w.se(h->slice_alpha_c0_offset_div2);
          w.se(h->slice_beta_offset_div2);
        }
      }
      // The slice data as it was, up to the stop bit.
      const int64_t left = bitsRemaining(&r);
      uint32_t stop = nal.size * 8;
      while (stop > 0 && !((nal.payload[(stop - 1) / 32] >> (31 - (stop - 1) % 32)) & 1)) --stop;
      if (left < 0 || stop == 0 || stop - 1 < nal.size * 8 - (uint32_t)left) {
        error = "slice header past its unit";
        break;
      }
      for (uint32_t i = nal.size * 8 - (uint32_t)left; i < stop - 1; ++i) w.bit(nal.payload[i / 32] >> (31 - i % 32));
      w.trailing();
      const auto n = w.nal(idr ? header : (uint8_t)(nal.nalRefIdc << 5 | 1));
      out.insert(out.end(), n.begin(), n.end());
    }
    // Other units (SEI of the encoder, delimiters) are left out.
  }
  freeParameterSets(spsStore, ppsStore);
  if (!error.empty()) return fail(error.c_str());
  if (!anySlice || picture % 2 != 1) return fail("no whole frames of two fields");
  return out;
}

} // namespace idectest
