// The calls that need no decoder: version, stream information and video
// signal type, each over the first sequence parameter set of the data.
#include "intradec.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "nal.h"
#include "paramsets.h"

namespace intradec {

namespace {

// The payload comes from aligned_alloc, so it has to go back through free and not delete.
struct FreeDeleter {
  void operator()(void* p) const { free(p); }
};

// Owner of what one query needs: the payload buffer and the parameter set store. The destructor
// releases both on each return path, so sps must not be used once this object is gone.
struct TempSps {
  std::unique_ptr<uint32_t, FreeDeleter> payload;
  SpsRecord* store = nullptr;
  SpsRecord* sps = nullptr;
  ~TempSps() { freeParameterSets(store, nullptr); }
};

// The first sequence parameter set, which must parse whole and within
// range. SEI messages before it are passed over (muxers put the encoder's
// user data first); any other unit first is IDEC_ERR_NO_SPS.
uint32_t firstSps(const IdecDecodeCall* call, TempSps* t)
{
  if (!call->data || call->size == 0) return IDEC_ERR_NO_SPS;
  // C11 asks for a size that is a multiple of the alignment, so kNalBufferBytes has to stay a
  // multiple of 16.
  t->payload.reset(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)));
  t->store = newSpsStore();
  if (!t->payload || !t->store) return IDEC_ERR_NO_SPS;
  NalExtractor x;
  x.input = call->data;
  x.bytesLeft = call->size;
  NalUnit nal;
  nal.payload = t->payload.get();
  // One payload buffer serves each unit in turn; a skipped SEI message is overwritten by the unit
  // after it.
  ExtractResult r = extractNalUnit(&x, &nal);
  while (r == kExtractUnit && nal.nalUnitType == 6) r = extractNalUnit(&x, &nal);
  // Running out of data ends the loop with another result than kExtractUnit and is reported here
  // too, as is a unit marked too large, before any parsing.
  if (r != kExtractUnit || nal.nalUnitType != 7 || nal.tooLarge) return IDEC_ERR_NO_SPS;
  if (parseSps(nal, 0, t->store, &t->sps, nullptr) != kParseOk || !t->sps) return IDEC_ERR_NO_SPS;
  return IDEC_OK;
}

} // namespace

} // namespace intradec

using namespace intradec;

extern "C" IDEC_API uint32_t idecGetDecVer(uint8_t version[4])
{
  if (!version) return IDEC_ERR_NULL;
  version[0] = 4;
  version[1] = 1;
  version[2] = 0;
  version[3] = 0;
  return IDEC_OK;
}

extern "C" IDEC_API uint32_t idecGetStreamInfo(const IdecDecodeCall* call, IdecStreamInfo* info)
{
  if (!call || !info) return IDEC_ERR_NULL;
  // Cleared before parsing, so a failed call leaves zeros, and timing and cropping fields stay 0
  // when their flags are absent.
  memset(info, 0, sizeof *info);
  // Declared ahead of the references r and s, which look into its record until the function
  // returns.
  TempSps t;
  const uint32_t rc = firstSps(call, &t);
  if (rc != IDEC_OK) return rc;
  const SpsRecord& r = *t.sps;
  const SpsSyntax& s = r.s;
  uint32_t w = 0, h = 0;
  // Width and height are the size after cropping, while the macroblock counts below keep the coded
  // size.
  croppedSize(r, &w, &h);
  info->width = (uint16_t)w;
  info->height = (uint16_t)h;
  info->levelIdc = s.level_idc;
  info->profileIdc = s.profile_idc;
  info->chromaFormatIdc = s.chroma_format_idc;
  info->picWidthInMbsMinus1 = (uint32_t)s.pic_width_in_mbs_minus1;
  info->picHeightInMapUnitsMinus1 = (uint32_t)s.pic_height_in_map_units_minus1;
  info->frameMbsOnlyFlag = s.frame_mbs_only_flag;
  info->mbAdaptiveFrameFieldFlag = s.mb_adaptive_frame_field_flag;
  info->bitDepthLumaMinus8 = s.bit_depth_luma_minus8;
  info->bitDepthChromaMinus8 = s.bit_depth_chroma_minus8;
  if (s.timing_info_present_flag) {
    info->numUnitsInTick = s.num_units_in_tick;
    info->timeScale = s.time_scale;
    info->fixedFrameRateFlag = s.fixed_frame_rate_flag;
  }
  if (s.frame_cropping_flag) {
    info->frameCropLeftOffset = (uint32_t)s.frame_crop_left_offset;
    info->frameCropRightOffset = (uint32_t)s.frame_crop_right_offset;
    info->frameCropTopOffset = (uint32_t)s.frame_crop_top_offset;
    info->frameCropBottomOffset = (uint32_t)s.frame_crop_bottom_offset;
  }
  uint8_t flags = 0;
  // Flag i lands in bit i: sets 1 and 3 alone give 2 + 8 = 10. The sequence header byte has the
  // opposite order, with set 0 in its top bit.
  for (int i = 0; i < 6; ++i) flags |= (uint8_t)((s.constraint_set_flag[i] & 1) << i);
  info->constraintFlags = flags;
  return IDEC_OK;
}

extern "C" IDEC_API uint32_t idecDecGetVideoSignalType(const IdecDecodeCall* call, uint8_t* videoFullRangeFlag,
                                                       uint8_t* colourPrimaries, uint8_t* transferCharacteristics,
                                                       uint8_t* matrixCoefficients)
{
  if (!call) return IDEC_ERR_NULL;
  // A caller that asks for a value must give somewhere to put it.
  if (!videoFullRangeFlag || !colourPrimaries || !transferCharacteristics || !matrixCoefficients)
    return IDEC_ERR_NULL;
  *videoFullRangeFlag = 0;
  *colourPrimaries = 2;
  *transferCharacteristics = 2;
  *matrixCoefficients = 2;
  // The defaults are already stored, so they are also what the caller finds when parsing fails; 2
  // means unspecified in H.264.
  TempSps t;
  const uint32_t rc = firstSps(call, &t);
  if (rc != IDEC_OK) return rc;
  const SpsSyntax& s = t.sps->s;
  if (s.vui_parameters_present_flag && s.video_signal_type_present_flag) {
    *videoFullRangeFlag = s.video_full_range_flag;
    // The range flag can be present without a colour description, in which case the three colour
    // codes keep their 2.
    if (s.colour_description_present_flag) {
      *colourPrimaries = s.colour_primaries;
      *transferCharacteristics = s.transfer_characteristics;
      *matrixCoefficients = s.matrix_coefficients;
    }
  }
  return IDEC_OK;
}
