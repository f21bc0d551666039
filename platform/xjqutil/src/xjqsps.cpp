// Bit reader and the H.264 SPS reader of the structure library, over
// platform/h264ps.
#include <string.h>

#include "h264ps.h"
#include "xjqutil.h"

extern "C" {

// The reader borrows data, so the buffer must outlive it. Null data gives an empty reader,
// whatever bytes says.
void xjqBitReaderInit(XJQBITREADER* r, const uint8_t* data, uint32_t bytes)
{
  if (!r) return;
  r->data = data;
  r->bytes = data ? bytes : 0;
  // 0x20000000 bytes times 8 would wrap to 0, so larger buffers are capped at the last bit count
  // that is a whole number of bytes.
  r->bits = r->bytes > 0x1FFFFFFFu ? 0xFFFFFFF8u : r->bytes * 8u;
  r->pos = 0;
}

uint32_t ReadBits(XJQBITREADER* r, uint32_t n)
{
  if (!r || n == 0) return 0;
  if (n > 32) n = 32;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bit = 0;
    if (r->pos < r->bits) {
      // At pos 10 this takes byte 1 and shifts by 5, the third bit from the top.
      bit = (r->data[r->pos >> 3] >> (7 - (r->pos & 7))) & 1u;
      ++r->pos;
    }
    // Missing bits still shift in as 0, so the result keeps its width: 8 bits asked with only 101
    // left give 0xA0.
    v = (v << 1) | bit;
  }
  return v;
}

uint32_t ReadBit(XJQBITREADER* r) { return ReadBits(r, 1); }

// Counts the zeros before the first 1, then reads that many bits more. For 00101 there are 2 zeros
// and the suffix 01, giving 3 + 1 = 4.
uint32_t ReadExponentialGolombCode(XJQBITREADER* r)
{
  if (!r) return 0xFFFFFFFFu;
  uint32_t zeros = 0;
  while (true) {
    if (r->pos >= r->bits) return 0xFFFFFFFFu;
    if (ReadBit(r)) break;
    // With at most 31 zeros the shift stays defined and the largest value is 0xFFFFFFFE, leaving
    // 0xFFFFFFFF free to mark failure.
    if (++zeros > 31) return 0xFFFFFFFFu;
  }
  if (zeros == 0) return 0;
  // ReadBits would pad a cut-off suffix with zeros and return a plausible value, so this fails
  // first.
  if (r->bits - r->pos < zeros) {
    r->pos = r->bits;
    return 0xFFFFFFFFu;
  }
  return (1u << zeros) - 1u + ReadBits(r, zeros);
}

int32_t xjqutilRead_SPS(XJQBITREADER* r, XJQ_SPS* sps)
{
  if (!sps) return -1;
  // Cleared before the other checks, so those failures leave valid at 0.
  memset(sps, 0, sizeof *sps);
  if (!r || !r->data) return -1;
  // Parsing starts on a byte boundary: pos 12 rounds down to byte 1.
  const uint32_t start = r->pos / 8;
  if (start >= r->bytes) return -1;
  h264ps::Sps s;
  if (h264ps::ParseSps(r->data + start, r->bytes - start, &s) != h264ps::kOk) return -1;
  // Success consumes the whole reader; a failure leaves pos where it was.
  r->pos = r->bits;
  sps->valid = 1;
  sps->profile_idc = s.profileIdc;
  sps->level_idc = s.levelIdc;
  sps->seq_parameter_set_id = s.id;
  sps->chroma_format_idc = s.chromaFormatIdc;
  sps->pic_width_in_mbs_minus1 = s.widthInMbsMinus1;
  sps->pic_height_in_map_units_minus1 = s.heightInMapUnitsMinus1;
  sps->frame_mbs_only_flag = s.frameMbsOnly;
  sps->frame_cropping_flag = s.frameCropping;
  sps->frame_crop_left_offset = s.cropLeft;
  sps->frame_crop_right_offset = s.cropRight;
  sps->frame_crop_top_offset = s.cropTop;
  sps->frame_crop_bottom_offset = s.cropBottom;
  sps->vui_parameters_present_flag = s.vuiPresent;
  sps->timing_info_present_flag = s.timingInfoPresent;
  sps->num_units_in_tick = s.numUnitsInTick;
  sps->time_scale = s.timeScale;
  sps->fixed_frame_rate_flag = s.fixedFrameRate;
  sps->nal_hrd_parameters_present_flag = s.nalHrdPresent;
  sps->vcl_hrd_parameters_present_flag = s.vclHrdPresent;
  // The HRD lengths are copied whatever the present flags say, so look at the flags first.
  sps->nal_cpb_removal_delay_length_minus1 = s.nalHrd.cpbRemovalDelayLengthMinus1;
  sps->nal_dpb_output_delay_length_minus1 = s.nalHrd.dpbOutputDelayLengthMinus1;
  sps->nal_time_offset_length = s.nalHrd.timeOffsetLength;
  sps->vcl_cpb_removal_delay_length_minus1 = s.vclHrd.cpbRemovalDelayLengthMinus1;
  sps->vcl_dpb_output_delay_length_minus1 = s.vclHrd.dpbOutputDelayLengthMinus1;
  sps->vcl_time_offset_length = s.vclHrd.timeOffsetLength;
  sps->pic_struct_present_flag = s.picStructPresent;
  return 0;
}

}  // extern "C"
