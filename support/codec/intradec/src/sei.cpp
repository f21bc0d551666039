/*
 * Walks the messages of one SEI NAL unit and stores the fields of the handled types in the
 * caller's SeiMessages. parseSei reads each message's type and size, dispatches on the type, then
 * skips whatever the branch left unread so that the next header starts in the right place. Timing
 * messages depend on the SPS for field lengths and presence flags. User data with the matching
 * uuid and tag goes to readCameraBlock, which takes the payload apart in 8-byte units. The output
 * is never cleared here, so fields of absent messages keep the caller's values.
 */
#include "sei.h"

#include <string.h>

namespace intradec {

namespace {

constexpr uint8_t kCameraUuid[16] = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                     0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};

// Goes in 32-bit reads with one shorter read at the end: 11 bytes take two reads of 32 bits and
// one of 24.
void skipBytes(BitReader* br, uint32_t n)
{
  while (n >= 4) {
    readBits(br, 32);
    n -= 4;
  }
  if (n) readBits(br, 8 * n);
}

// One 8-byte unit carries a 5-byte pack in bytes 0, 2, 3, 5 and 6.
struct Pack {
  uint8_t pc[5];
};

// Always consumes 8 bytes; the caller checks `left` beforehand and lowers it afterwards.
Pack readUnit(BitReader* br)
{
  uint8_t u[8];
  for (auto& b : u) b = (uint8_t)readBits(br, 8);
  return Pack{{u[0], u[2], u[3], u[5], u[6]}};
}

// The camera metadata block behind the tag "UMID"; `left` bytes of the
// payload remain. Result 0 when complete, else 20.
uint32_t readCameraBlock(BitReader* br, uint32_t left, SeiMessages* out)
{
  uint8_t* m = out->metadata;
  // Filled locally and copied out only once the whole shape has been checked, so a rejected block
  // leaves out->metadata as it was.
  uint8_t block[kMetadataSize] = {};
  uint8_t source[3] = {0, 0, 0};
  bool haveSource = false;
  auto need = [&](uint32_t units) { return left >= 8 * units; };
  if (!need(1)) return kParseSeiShape;
  Pack p = readUnit(br);
  left -= 8;
  if (p.pc[0] != 0x13) return kParseSeiShape;
  uint8_t* tc = block + kMetaTimeCode;
  // Flags and decimal digits are stored one per byte, tens before units: 0x52 in pc[1] gives flags
  // 0 and 1, then digits 1 and 2.
  tc[0] = p.pc[1] >> 7 & 1;
  tc[1] = p.pc[1] >> 6 & 1;
  tc[2] = p.pc[1] >> 4 & 3;
  tc[3] = p.pc[1] & 15;
  tc[4] = p.pc[2] >> 7 & 1;
  tc[5] = p.pc[2] >> 4 & 7;
  tc[6] = p.pc[2] & 15;
  tc[7] = p.pc[3] >> 7 & 1;
  tc[8] = p.pc[3] >> 4 & 7;
  tc[9] = p.pc[3] & 15;
  tc[10] = p.pc[4] >> 7 & 1;
  tc[11] = p.pc[4] >> 6 & 1;
  tc[12] = p.pc[4] >> 4 & 3;
  tc[13] = p.pc[4] & 15;
  if (!need(1)) return kParseSeiShape;
  p = readUnit(br);
  left -= 8;
  if (p.pc[0] != 0x14) return kParseSeiShape;
  // High nibble first: 0xAB becomes 10, 11.
  for (int i = 0; i < 4; ++i) {
    block[kMetaUserBits + 2 * i] = p.pc[1 + i] >> 4;
    block[kMetaUserBits + 2 * i + 1] = p.pc[1 + i] & 15;
  }
  if (!need(1)) return kParseSeiShape;
  p = readUnit(br);
  left -= 8;
  if (p.pc[0] != 0x60) return kParseSeiShape;
  const uint8_t sys = p.pc[2];
  // With other values haveSource stays false, and the tail length below is chosen from the source
  // bytes already in `out`.
  if (sys == 6 || sys == 12 || sys == 25 || sys == 50 || sys == 254 || sys == 255) {
    source[0] = p.pc[2];
    source[1] = p.pc[3];
    source[2] = p.pc[4];
    haveSource = true;
  }
  // Covers the two skipped units and the date and time units after them, which is why those are
  // read without checks of their own.
  if (!need(4)) return kParseSeiShape;
  readUnit(br);
  readUnit(br);
  left -= 16;
  p = readUnit(br);
  left -= 8;
  // The date is optional: another pack id here leaves its fields zero, and the block can still be
  // valid. The time unit below works the same way.
  if (p.pc[0] == 0x62) {
    uint8_t* d = block + kMetaRecDate;
    d[0] = p.pc[1] >> 7 & 1;
    d[1] = p.pc[1] >> 6 & 1;
    d[3] = p.pc[1] >> 4 & 3;
    d[4] = p.pc[2] >> 4 & 3;
    d[5] = p.pc[2] & 15;
    d[6] = p.pc[3] >> 5 & 7;
    d[7] = p.pc[3] >> 4 & 1;
    d[8] = p.pc[3] & 15;
    d[9] = p.pc[4] >> 4;
    d[10] = p.pc[4] & 15;
  }
  p = readUnit(br);
  left -= 8;
  if (p.pc[0] == 0x63) {
    uint8_t* t = block + kMetaRecTime;
    t[0] = p.pc[2] >> 4 & 7;
    t[1] = p.pc[2] & 15;
    t[2] = p.pc[3] >> 4 & 7;
    t[3] = p.pc[3] & 15;
    t[4] = p.pc[4] >> 4 & 3;
    t[5] = p.pc[4] & 15;
  }
  // 18 + 33 + 1 further units end the block (59 units: payloads of 497 or
  // 503 bytes with the uuid, the tag and the tail).
  if (!need(52)) return kParseSeiShape;
  // Seven units are behind us. A 497-byte payload arrives with 477 bytes after uuid and tag, so
  // 477 - 56 - 416 leaves 5; one of 503 bytes leaves 11.
  skipBytes(br, 52 * 8);
  left -= 52 * 8;
  // sourceInfo is input as well as output: a block without source bytes of its own relies on those
  // of an earlier call or message, so the caller must have initialised it.
  const uint8_t* src = haveSource ? source : out->sourceInfo;
  const uint32_t tail = (src[0] == 255 && (src[1] & 0x90) == 0) ? 5 : 11;
  if (left != tail) return kParseSeiShape;
  skipBytes(br, tail);
  block[kMetaUmidValid] = 1;
  memcpy(m, block, kMetadataSize);
  if (haveSource) memcpy(out->sourceInfo, source, 3);
  return kParseOk;
}

} // namespace

// No entry exceeds 3, the size of clock_timestamp_flag, which parseSei indexes up to this count.
uint8_t numClockTsOf(uint32_t picStruct)
{
  static const uint8_t kTable[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  return picStruct < 9 ? kTable[picStruct] : 0;
}

// The result reflects the last camera block met; a rejected block does not stop the loop, and
// later messages are still parsed.
uint32_t parseSei(const NalUnit& nal, const SpsRecord* sps, SeiMessages* out, const SyntaxTrace* trace)
{
  SyntaxReader r;
  initBitReader(nal.payload, nal.size, &r.br);
  r.trace = trace;
  uint32_t result = kParseOk;
  while (bitsLeft(&r.br) >= 16) {
    // Type and size are each a sum of bytes, where 0xFF adds 255 and continues: FF F8 means 255 +
    // 248 = 503.
    uint32_t type = 0, size = 0, b;
    while ((b = readBits(&r.br, 8)) == 0xFF && !r.br.overrun) type += 255;
    type += b;
    while ((b = readBits(&r.br, 8)) == 0xFF && !r.br.overrun) size += 255;
    size += b;
    if (r.br.overrun) break;
    const uint32_t available = bitsLeft(&r.br) / 8;
    if (size > available) size = available;  // a message cut short: read what is there
    // Taken after the header, so that `used` below counts payload bits only.
    const uint32_t startBits = bitsLeft(&r.br);
    const SpsSyntax* s = sps ? &sps->s : nullptr;
    switch (type) {
    case 0:
      if (!s) {
        skipBytes(&r.br, size);
        break;
      }
      r.section("Buffering Period");
      out->bpSpsId = r.ue("seq_parameter_set_id");
      // Pass 0 is the NAL HRD, pass 1 the VCL HRD. Both fill the same arrays, so the second pass's
      // values remain when both are present.
      for (int pass = 0; pass < 2; ++pass) {
        if (!(pass == 0 ? s->nal_hrd_parameters_present_flag : s->vcl_hrd_parameters_present_flag)) continue;
        const uint32_t len = s->hrd.initial_cpb_removal_delay_length_minus1 + 1u;
        // The limit of 32 is the size of the output arrays.
        for (int i = 0; i <= s->hrd.cpb_cnt_minus1 && i < 32; ++i) {
          out->initialCpbRemovalDelay[i] = r.u(len, "initial_cpb_removal_delay", i);
          out->initialCpbRemovalDelayOffset[i] = r.u(len, "initial_cpb_removal_delay_offset", i);
        }
      }
      out->hasBufferingPeriod = 1;
      break;
    case 1: {
      if (!s) {
        skipBytes(&r.br, size);
        break;
      }
      r.section("Picture Timing");
      if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag) {
        out->cpb_removal_delay = r.u(s->hrd.cpb_removal_delay_length_minus1 + 1u, "cpb_removal_delay");
        out->dpb_output_delay = r.u(s->hrd.dpb_output_delay_length_minus1 + 1u, "dpb_output_delay");
      }
      if (s->pic_struct_present_flag) {
        out->pic_struct = (uint8_t)r.u(4, "pic_struct");
        out->numClockTs = numClockTsOf(out->pic_struct);
        // Only clock_timestamp_flag is kept per index; the other fields are shared, so a later
        // timestamp overwrites what an earlier one set.
        for (int i = 0; i < out->numClockTs; ++i) {
          out->clock_timestamp_flag[i] = (uint8_t)r.flag("clock_timestamp_flag", i);
          if (!out->clock_timestamp_flag[i]) continue;
          out->ct_type = (uint8_t)r.u(2, "ct_type");
          out->nuit_field_based_flag = (uint8_t)r.flag("nuit_field_based_flag");
          out->counting_type = (uint8_t)r.u(5, "counting_type");
          out->full_timestamp_flag = (uint8_t)r.flag("full_timestamp_flag");
          out->discontinuity_flag = (uint8_t)r.flag("discontinuity_flag");
          out->cnt_dropped_flag = (uint8_t)r.flag("cnt_dropped_flag");
          out->n_frames = (uint8_t)r.u(8, "n_frames");
          if (out->full_timestamp_flag) {
            out->seconds_value = (uint8_t)r.u(6, "seconds_value");
            out->minutes_value = (uint8_t)r.u(6, "minutes_value");
            out->hours_value = (uint8_t)r.u(5, "hours_value");
          } else {
            // Each unit is present only if the smaller one is: no minutes without seconds, no
            // hours without minutes. Values not sent keep what the field held before.
            out->seconds_flag = (uint8_t)r.flag("seconds_flag");
            if (out->seconds_flag) {
              out->seconds_value = (uint8_t)r.u(6, "seconds_value");
              out->minutes_flag = (uint8_t)r.flag("minutes_flag");
              if (out->minutes_flag) {
                out->minutes_value = (uint8_t)r.u(6, "minutes_value");
                out->hours_flag = (uint8_t)r.flag("hours_flag");
                if (out->hours_flag) out->hours_value = (uint8_t)r.u(5, "hours_value");
              }
            }
          }
          if (s->hrd.time_offset_length > 0) out->time_offset = r.i(s->hrd.time_offset_length, "time_offset");
        }
      }
      out->hasPictureTiming = 1;
      break;
    }
    case 5: {
      // Short messages and other senders' user data are not ours: skipped.
      if (size < 20) {
        skipBytes(&r.br, size);
        break;
      }
      uint8_t uuid[16];
      for (auto& u : uuid) u = (uint8_t)readBits(&r.br, 8);
      if (memcmp(uuid, kCameraUuid, 16) != 0) {
        skipBytes(&r.br, size - 16);
        break;
      }
      const uint32_t tag = readBits(&r.br, 32);
      if (tag != 0x554D4944u) {  // "UMID"
        skipBytes(&r.br, size - 20);
        break;
      }
      result = readCameraBlock(&r.br, size - 20, out);
      break;
    }
    case 6:
      r.section("Recovery Point");
      out->recovery_frame_cnt = r.ue("recovery_frame_cnt");
      out->exact_match_flag = (uint8_t)r.flag("exact_match_flag");
      out->broken_link_flag = (uint8_t)r.flag("broken_link_flag");
      out->changing_slice_group_idc = (uint8_t)r.u(2, "changing_slice_group_idc");
      out->hasRecoveryPoint = 1;
      break;
    default:
      skipBytes(&r.br, size);
      break;
    }
    // Continue exactly behind the message, whatever its own syntax read.
    const uint32_t used = startBits - bitsLeft(&r.br);
    if (used < size * 8) {
      // A recovery point whose count takes one bit uses 1 + 1 + 1 + 2 = 5 bits; in a one-byte
      // message the remaining 3 are dropped here.
      uint32_t rest = size * 8 - used;
      while (rest >= 32) {
        readBits(&r.br, 32);
        rest -= 32;
      }
      readBits(&r.br, rest);
    }
    if (!moreRbspData(&r.br)) break;
  }
  return result;
}

} // namespace intradec
