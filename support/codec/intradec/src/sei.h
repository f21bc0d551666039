// SEI messages: the HRD timing of buffering period and picture timing
// messages, pic_struct and clock timestamps, the recovery point, and the
// camera metadata block carried as unregistered user data.
#pragma once

#include <stdint.h>

#include "nal.h"
#include "paramsets.h"
#include "syntax.h"

namespace intradec {

// Offsets in the 80-byte metadata block handed to the caller.
enum MetadataOffset : uint32_t {
  kMetaUmidValid = 0,
  kMetaTimeCode = 16,  // 14 values
  kMetaUserBits = 32,  // 8 nibbles
  kMetaRecTime = 48,   // 6 values
  kMetaRecDate = 64,   // 11 values
  kMetadataSize = 80,
};

struct SeiMessages {
  // buffering period
  uint8_t hasBufferingPeriod;
  uint32_t bpSpsId;
  uint32_t initialCpbRemovalDelay[32], initialCpbRemovalDelayOffset[32];
  // picture timing
  uint8_t hasPictureTiming;
  uint32_t cpb_removal_delay, dpb_output_delay;
  uint8_t pic_struct, numClockTs;
  uint8_t clock_timestamp_flag[3];
  uint8_t ct_type, nuit_field_based_flag, counting_type, full_timestamp_flag, discontinuity_flag, cnt_dropped_flag,
      n_frames, seconds_value, minutes_value, hours_value, seconds_flag, minutes_flag, hours_flag;
  int32_t time_offset;
  // recovery point
  uint8_t hasRecoveryPoint;
  uint32_t recovery_frame_cnt;
  uint8_t exact_match_flag, broken_link_flag, changing_slice_group_idc;
  // camera metadata
  uint8_t metadata[kMetadataSize];
  uint8_t sourceInfo[3];
};

// `sps` is the sequence parameter set of the picture under construction,
// or null (timing messages are then skipped). Returns 0 or 20 for a camera
// metadata block of the wrong shape; messages of other types are skipped.
uint32_t parseSei(const NalUnit& nal, const SpsRecord* sps, SeiMessages* out, const SyntaxTrace* trace = nullptr);

// NumClockTS of pic_struct (Table D-1); 0 for reserved values.
uint8_t numClockTsOf(uint32_t picStruct);

} // namespace intradec
