// I_PCM pictures: the slices of an x264 CAVLC intra stream keep their
// headers and get slice data of I_PCM macroblocks only (mb_type 25, byte
// alignment, the samples as they are), so the decoded picture is known
// sample for sample. 4:2:0, 8-bit.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitreader.h"
#include "nal.h"
#include "paff_generator.h"
#include "paramsets.h"
#include "slicehdr.h"

namespace idectest {

// `sample(picture, plane, x, y)` gives each sample (plane 0 luma, 1 Cb, 2 Cr).
using PcmSample = std::function<uint8_t(uint32_t picture, int plane, uint32_t x, uint32_t y)>;

// Writes macroblock `mb` of a picture's slice data.
using MbWriter = std::function<void(BitWriter& w, uint32_t picture, uint32_t mb, uint32_t widthMbs)>;

// One I_PCM macroblock of 4:2:0 8-bit samples.
inline void writePcmMacroblock(BitWriter& w, const PcmSample& sample, uint32_t picture, uint32_t mb, uint32_t widthMbs)
{
  w.ue(25);  // I_PCM
  while (w.bits_.size() % 8) w.bit(0);
  const uint32_t mx = mb % widthMbs, my = mb / widthMbs;
  for (uint32_t yy = 0; yy < 16; ++yy)
    for (uint32_t xx = 0; xx < 16; ++xx) w.bits(sample(picture, 0, 16 * mx + xx, 16 * my + yy), 8);
  for (int plane = 1; plane <= 2; ++plane)
    for (uint32_t yy = 0; yy < 8; ++yy)
      for (uint32_t xx = 0; xx < 8; ++xx) w.bits(sample(picture, plane, 8 * mx + xx, 8 * my + yy), 8);
}

// Whether slice `slice` (from 0 in its picture) of picture `picture` is written anew.
using SliceChoice = std::function<bool(uint32_t picture, uint32_t slice)>;

inline std::vector<uint8_t> rewriteSlicesPass(const std::vector<uint8_t>& in, const MbWriter& write, std::string* why,
                                              const SliceChoice& choose, std::vector<uint32_t>* firstMbs);

// The stream with each I slice's data written anew, macroblock by
// macroblock (progressive 4:2:0 8-bit CAVLC streams only); with `choose`
// only the slices it picks, the others kept as they are (a slice written
// anew ends where the next one of its picture begins).
inline std::vector<uint8_t> rewriteSlices(const std::vector<uint8_t>& in, const MbWriter& write, std::string* why,
                                          const SliceChoice& choose = nullptr)
{
  std::vector<uint32_t> firstMbs;  // of every slice, in stream order
  rewriteSlicesPass(in, nullptr, why, nullptr, &firstMbs);
  if (!why->empty()) return {};
  return rewriteSlicesPass(in, write, why, choose, &firstMbs);
}

// One pass: with `write` null only the slices' first macroblocks are collected.
inline std::vector<uint8_t> rewriteSlicesPass(const std::vector<uint8_t>& in, const MbWriter& write, std::string* why,
                                              const SliceChoice& choose, std::vector<uint32_t>* firstMbs)
{
  using namespace intradec;
  std::unique_ptr<uint32_t, void (*)(void*)> payload(static_cast<uint32_t*>(aligned_alloc(16, kNalBufferBytes)), free);
  SpsRecord* spsStore = newSpsStore();
  PpsRecord* ppsStore = newPpsStore();
  std::unique_ptr<SliceHeader> h(new SliceHeader());
  NalExtractor x;
  x.input = in.data();
  x.bytesLeft = (uint32_t)in.size();
  x.completeAtEnd = true;
  NalUnit nal;
  nal.payload = payload.get();
  std::vector<uint8_t> out;
  uint32_t picture = 0, sliceInPicture = 0;
  size_t sliceIndex = 0;
  bool anySlice = false;
  why->clear();
  while (why->empty() && extractNalUnit(&x, &nal, nullptr, nullptr) == kExtractUnit) {
    const uint8_t header = (uint8_t)(nal.nalRefIdc << 5 | nal.nalUnitType);
    BitWriter w;
    if (nal.nalUnitType == 7 || nal.nalUnitType == 8) {
      uint32_t rc;
      if (nal.nalUnitType == 7) {
        SpsRecord* bound = nullptr;
        rc = parseSps(nal, 0, spsStore, &bound, nullptr);
        if (rc == 0 && bound && (bound->s.chroma_format_idc != 1 || bound->s.bit_depth_luma_minus8 || !bound->s.frame_mbs_only_flag))
          *why = "not progressive 4:2:0 8-bit";
      } else {
        PpsRecord* bound = nullptr;
        rc = parsePps(nal, 0, spsStore, ppsStore, &bound, nullptr);
        if (rc == 0 && bound && bound->s.entropy_coding_mode_flag) *why = "not CAVLC";
      }
      if (rc != 0) *why = "bad parameter set";
      for (uint32_t i = 0; i < nal.size * 8; ++i) w.bit(nal.payload[i / 32] >> (31 - i % 32));
    } else if (nal.nalUnitType == 1 || nal.nalUnitType == 5) {
      BitReader r;
      PpsRecord* pps = nullptr;
      if (parseSliceHeader(nal, 0, ppsStore, h.get(), &r, &pps, nullptr) != 0 || !pps || h->slice_type != kSliceI) {
        *why = "not an I slice";
        break;
      }
      if (h->first_mb_in_slice == 0 && anySlice) {
        ++picture;
        sliceInPicture = 0;
      }
      anySlice = true;
      const size_t index = sliceIndex++;
      if (!write) {
        firstMbs->push_back(h->first_mb_in_slice);
        continue;
      }
      if (choose && !choose(picture, sliceInPicture++)) {
        for (uint32_t i = 0; i < nal.size * 8; ++i) w.bit(nal.payload[i / 32] >> (31 - i % 32));
      } else {
        const int64_t left = bitsRemaining(&r);
        for (uint32_t i = 0; i < nal.size * 8 - (uint32_t)left; ++i) w.bit(nal.payload[i / 32] >> (31 - i % 32));
        const uint32_t widthMbs = (uint32_t)pps->sps->PicWidthInMbs;
        // This slice's macroblocks: up to the next slice of its picture.
        const uint32_t next = index + 1 < firstMbs->size() ? (*firstMbs)[index + 1] : 0;
        const uint32_t end = next > h->first_mb_in_slice ? next : h->PicSizeInMbs;
        for (uint32_t mb = h->first_mb_in_slice; mb < end; ++mb) write(w, picture, mb, widthMbs);
        w.trailing();
      }
    } else {
      continue;  // SEI and others are left out
    }
    const auto n = w.nal(header);
    out.insert(out.end(), n.begin(), n.end());
  }
  freeParameterSets(spsStore, ppsStore);
  if (!why->empty()) return {};
  if (!anySlice) {
    *why = "no slices";
    return {};
  }
  return out;
}

inline std::vector<uint8_t> pcmPictures(const std::vector<uint8_t>& in, const PcmSample& sample, std::string* why)
{
  return rewriteSlices(
      in, [&](BitWriter& w, uint32_t picture, uint32_t mb, uint32_t widthMbs) {
        writePcmMacroblock(w, sample, picture, mb, widthMbs);
      },
      why);
}

} // namespace idectest
