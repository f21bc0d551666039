// The decoder's entries over its context: open and close, the decode call's
// hand-off to the workers, reset, seek and affinity; the workers' loop,
// the stream layer that turns NAL units into pictures, reference marking
// and output in display order.
#include "decoder.h"
#include "dispatch.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>


namespace intradec {

namespace {

// Table A-1: MaxDpbMbs by level_idc (9: level 1b of the High profiles).
uint32_t maxDpbMbs(uint32_t level)
{
  static const struct {
    uint16_t level;
    uint32_t mbs;
  } kTable[] = {{9, 396},     {10, 396},    {11, 900},    {12, 2376},   {13, 2376},   {20, 2376},   {21, 4752},
                {22, 8100},   {30, 8100},   {31, 18000},  {32, 20480},  {40, 32768},  {41, 32768},
                {42, 34816},  {50, 110400}, {51, 184320}, {52, 184320}, {60, 696320}, {61, 696320},
                {62, 696320}};
  for (const auto& e : kTable)
    if (e.level == level) return e.mbs;
  return 0;
}

bool isIntraProfile(const IdecStreamInfo& i)
{
  const int p = i.profileIdc;
  return (p == 44 || p == 100 || p == 110 || p == 122 || p == 144 || p == 244) && (i.constraintFlags & 8);
}

uint32_t mapWorkerError(uint32_t e)
{
  switch (e) {
  case 0: return 0;
  case kParseNoSps: return IDEC_ERR_NO_SPS;
  case kParseNoPps: return IDEC_ERR_NO_PPS;
  case kParseSeiShape:
  case kParseSeiType: return IDEC_ERR_SEI;
  default: return IDEC_ERR_DECODE;
  }
}

using Lock = std::unique_lock<TimedLock>;

// The lock within a time limit (0: no limit).
bool takeLock(Lock& lk, std::chrono::milliseconds limit)
{
  if (limit.count() == 0) {
    lk.lock();
    return true;
  }
  return lk.try_lock_for(limit);
}

// Milliseconds for an event wait: 0 (no limit) waits without one.
uint32_t waitMs(std::chrono::milliseconds limit)
{
  if (limit.count() <= 0) return KV_INFINITE;
  return (uint32_t)std::min<int64_t>(limit.count(), 0x7FFFFFFF);
}

// ---------------------------------------------------------------------------
// Pictures

// The free record shown longest ago, so that the pictures shown last stay
// for a backward seek as long as the pool allows.
Picture* freePicture(DecoderContext* d)
{
  Picture* best = nullptr;
  for (auto& p : d->pictures)
    if (p->state == kPicFree && !p->holds && !p->refPins && (!best || p->shownAt < best->shownAt)) best = p.get();
  return best;
}

// The references a picture pinned when it was queued are free to go.
void unpinReferences(Picture* p)
{
  if (!p->refsPinned) return;
  for (Picture* r : p->refsNeeded)
    if (r->refPins) --r->refPins;
  p->refsPinned = false;
}

void releaseIfDone(Picture* p)
{
  if (p->state == kPicDecoded && p->outputDone && !p->isReference) {
    p->state = kPicFree;
    p->tag = 0;
  }
}

// Sliding-window marking once a reference picture is complete (8.2.5.3).
void slidingWindow(DecoderContext* d, const SpsRecord* sps, Picture* current)
{
  const uint32_t maxRefs = std::max<uint32_t>(1, sps ? sps->s.max_num_ref_frames : 1);
  for (;;) {
    uint32_t count = 0;
    Picture* oldest = nullptr;
    for (auto& p : d->pictures) {
      if (p.get() == current || p->state == kPicFree || !p->isReference) continue;
      ++count;
      if (!oldest || p->frameNumWrap < oldest->frameNumWrap) oldest = p.get();
    }
    if (count < maxRefs || !oldest) return;
    oldest->isReference = false;
    releaseIfDone(oldest);
  }
}

void unmarkAll(DecoderContext* d, Picture* except)
{
  for (auto& p : d->pictures) {
    if (p.get() == except || !p->isReference) continue;
    p->isReference = false;
    releaseIfDone(p.get());
  }
}

// What a picture's first slice says about marking, kept until it is complete.
void takeMarking(Picture* pic, const SliceHeader& h)
{
  PendingMarking& m = pic->mark;
  m.pending = true;
  m.refIdc = h.nal_ref_idc;
  m.idr = h.nal_unit_type == 5;
  m.adaptive = h.adaptive_ref_pic_marking_mode_flag;
  m.field = h.field_pic_flag;
  m.frameNum = h.frame_num;
  m.currPicNum = h.CurrPicNum;
  m.count = std::min<uint32_t>(h.mmcoCount, kMaxMmcoOps);
  std::copy(h.mmco, h.mmco + m.count, m.ops);
}

// Marking by a complete picture (or field): IDR, adaptive operations or
// the window.
void applyMarking(DecoderContext* d, Picture* pic)
{
  PendingMarking& m = pic->mark;
  if (!m.pending) return;
  m.pending = false;
  if (m.refIdc == 0) return;
  pic->isReference = true;
  if (m.idr) {
    unmarkAll(d, pic);
    return;
  }
  if (!m.adaptive) {
    slidingWindow(d, pic->sps, pic);
    return;
  }
  const int32_t maxFrameNum = pic->sps ? pic->sps->MaxFrameNum : 1;
  for (uint32_t i = 0; i < m.count; ++i) {
    const Mmco& op = m.ops[i];
    if (op.op == 1) {
      const int64_t picNumX = (int64_t)m.currPicNum - (int64_t)(op.differenceOfPicNumsMinus1 + 1);
      for (auto& p : d->pictures) {
        if (p.get() == pic || !p->isReference || p->state == kPicFree) continue;
        int64_t wrap = p->frameNum > m.frameNum ? (int64_t)p->frameNum - maxFrameNum : p->frameNum;
        // A field names either field of a frame; the frame goes as a whole.
        if (m.field ? (2 * wrap + 1 == picNumX || 2 * wrap == picNumX) : wrap == picNumX) {
          p->isReference = false;
          releaseIfDone(p.get());
        }
      }
    } else if (op.op == 5) {
      unmarkAll(d, pic);
    }
  }
}

// ---------------------------------------------------------------------------
// Reference lists (8.2.4)

// Fields of `p` the current slice may refer to (bit 0 top, bit 1 bottom).
uint8_t usableFields(const Picture* p, const Picture* current, uint8_t currentParity)
{
  if (p->state == kPicFree || !p->isReference) return 0;
  if (p == current) {
    // Only the first field of the frame the current field completes.
    if (!currentParity) return 0;
    return (uint8_t)(p->fields & ~currentParity & 3);
  }
  return (uint8_t)(p->fields & 3);
}

int64_t fieldPoc(const Picture* p, uint8_t parity)
{
  return parity == 1 ? p->topPoc : parity == 2 ? p->bottomPoc : std::min(p->topPoc, p->bottomPoc);
}

struct Candidate {
  Picture* pic;
  uint8_t fields;
};

// Order count of a frame entry of a field list: of its one usable field, or of both.
int64_t entryPoc(const Candidate& c)
{
  return c.fields == 3 ? std::min(c.pic->topPoc, c.pic->bottomPoc) : fieldPoc(c.pic, c.fields);
}

RefEntry fieldEntry(const Candidate& c, uint8_t parity, uint8_t currentParity)
{
  RefEntry e;
  e.pic = c.pic;
  e.parity = parity;
  e.longTerm = c.pic->longTerm;
  const int32_t base = c.pic->longTerm ? (int32_t)c.pic->longTermFrameIdx : c.pic->frameNumWrap;
  e.picNum = parity == currentParity ? 2 * base + 1 : 2 * base;
  e.poc = fieldPoc(c.pic, parity);
  return e;
}

// Fields from an ordered set of frames, alternating parity from the current
// field's; the rest of one parity follows when the other runs out (8.2.4.2.5).
void alternateFields(const std::vector<Candidate>& frames, uint8_t currentParity, std::vector<RefEntry>* out)
{
  const uint8_t same = currentParity, other = (uint8_t)(3 & ~currentParity);
  size_t i = 0, j = 0;
  auto next = [&](size_t* k, uint8_t parity) -> bool {
    while (*k < frames.size() && !(frames[*k].fields & parity)) ++*k;
    if (*k >= frames.size()) return false;
    out->push_back(fieldEntry(frames[*k], parity, currentParity));
    ++*k;
    return true;
  };
  bool takeSame = true;
  for (;;) {
    if (!next(takeSame ? &i : &j, takeSame ? same : other)) {
      while (next(takeSame ? &j : &i, takeSame ? other : same)) {
      }
      return;
    }
    takeSame = !takeSame;
  }
}

bool sameEntry(const RefEntry& a, const RefEntry& b) { return a.pic == b.pic && a.parity == b.parity; }

// The initial lists of a P or B slice (8.2.4.2), before truncation.
void initialLists(DecoderContext* d, Picture* pic, const SliceHeader& h, std::vector<RefEntry> lists[2])
{
  const uint8_t parity = h.field_pic_flag ? (uint8_t)(h.bottom_field_flag ? 2 : 1) : 0;
  const int64_t currentPoc = parity == 1   ? pic->codedTop
                             : parity == 2 ? pic->codedBottom
                                           : std::min(pic->codedTop, pic->codedBottom);
  std::vector<Candidate> shortTerm, longTerm;
  for (auto& p : d->pictures) {
    const uint8_t f = usableFields(p.get(), pic, parity);
    // A frame refers only to frames whose both fields are references.
    if (!f || (!parity && f != 3)) continue;
    (p->longTerm ? longTerm : shortTerm).push_back(Candidate{p.get(), f});
  }
  std::sort(longTerm.begin(), longTerm.end(),
            [](const Candidate& a, const Candidate& b) { return a.pic->longTermFrameIdx < b.pic->longTermFrameIdx; });
  const bool bSlice = h.slice_type == kSliceB;
  std::vector<Candidate> order[2];
  if (!bSlice) {
    // Frames (or the frames of fields) by descending FrameNumWrap.
    order[0] = shortTerm;
    std::sort(order[0].begin(), order[0].end(),
              [](const Candidate& a, const Candidate& b) { return a.pic->frameNumWrap > b.pic->frameNumWrap; });
  } else {
    // Before the current picture by descending count, then after it by
    // ascending count; list 1 the other way round. A field counts frames of
    // its own count as before it.
    std::vector<Candidate> before, after;
    for (const Candidate& c : shortTerm) {
      const int64_t poc = parity ? entryPoc(c) : std::min(c.pic->topPoc, c.pic->bottomPoc);
      (poc < currentPoc || (parity && poc == currentPoc) ? before : after).push_back(c);
    }
    auto pocOf = [parity](const Candidate& c) { return parity ? entryPoc(c) : std::min(c.pic->topPoc, c.pic->bottomPoc); };
    std::sort(before.begin(), before.end(), [&](const Candidate& a, const Candidate& b) { return pocOf(a) > pocOf(b); });
    std::sort(after.begin(), after.end(), [&](const Candidate& a, const Candidate& b) { return pocOf(a) < pocOf(b); });
    order[0] = before;
    order[0].insert(order[0].end(), after.begin(), after.end());
    order[1] = after;
    order[1].insert(order[1].end(), before.begin(), before.end());
  }
  for (int l = 0; l < (bSlice ? 2 : 1); ++l) {
    std::vector<RefEntry>& out = lists[l];
    out.clear();
    if (parity) {
      alternateFields(order[l], parity, &out);
      alternateFields(longTerm, parity, &out);
    } else {
      for (const Candidate& c : order[l]) {
        RefEntry e;
        e.pic = c.pic;
        e.picNum = c.pic->frameNumWrap;
        e.poc = std::min(c.pic->topPoc, c.pic->bottomPoc);
        out.push_back(e);
      }
      for (const Candidate& c : longTerm) {
        RefEntry e;
        e.pic = c.pic;
        e.longTerm = 1;
        e.picNum = (int32_t)c.pic->longTermFrameIdx;
        e.poc = std::min(c.pic->topPoc, c.pic->bottomPoc);
        out.push_back(e);
      }
    }
  }
  if (bSlice && lists[1].size() > 1 && lists[0].size() == lists[1].size() &&
      std::equal(lists[0].begin(), lists[0].end(), lists[1].begin(), sameEntry))
    std::swap(lists[1][0], lists[1][1]);
}

// The slice's final lists: the initial ones cut to the active counts, then
// modified (8.2.4.3). False when a modification names a picture that is not
// a reference, or a list the slice uses has no reference at all.
bool buildSliceLists(DecoderContext* d, Picture* pic, const SliceHeader& h, SliceRefLists* out)
{
  std::vector<RefEntry> lists[2];
  initialLists(d, pic, h, lists);
  const uint8_t parity = h.field_pic_flag ? (uint8_t)(h.bottom_field_flag ? 2 : 1) : 0;
  const int64_t maxPicNum = (int64_t)(pic->sps ? pic->sps->MaxFrameNum : 1) * (parity ? 2 : 1);
  const int64_t currPicNum = h.CurrPicNum;
  // Every entry a modification may name: the frames or fields of both kinds.
  std::vector<RefEntry> all;
  {
    std::vector<Candidate> every;
    for (auto& p : d->pictures) {
      const uint8_t f = usableFields(p.get(), pic, parity);
      if (f && (parity || f == 3)) every.push_back(Candidate{p.get(), f});
    }
    for (const Candidate& c : every) {
      if (parity) {
        for (uint8_t par = 1; par <= 2; ++par)
          if (c.fields & par) all.push_back(fieldEntry(c, par, parity));
      } else {
        RefEntry e;
        e.pic = c.pic;
        e.longTerm = c.pic->longTerm;
        e.picNum = c.pic->longTerm ? (int32_t)c.pic->longTermFrameIdx : c.pic->frameNumWrap;
        e.poc = std::min(c.pic->topPoc, c.pic->bottomPoc);
        all.push_back(e);
      }
    }
  }
  out->decodeIndex = pic->decodeIndex;
  out->firstMb = h.first_mb_in_slice;
  out->sliceType = h.slice_type;
  out->frameNum = h.frame_num;
  out->parity = parity;
  out->poc = parity == 1 ? pic->codedTop : parity == 2 ? pic->codedBottom : std::min(pic->codedTop, pic->codedBottom);
  const int used = h.slice_type == kSliceB ? 2 : 1;
  bool ok = true;
  for (int l = 0; l < 2; ++l) {
    out->count[l] = 0;
    if (l >= used) continue;
    const uint32_t n = 1 + (l ? h.num_ref_idx_l1_active_minus1 : h.num_ref_idx_l0_active_minus1);
    if (n > (uint32_t)kMaxRefIdx) return false;
    if (lists[l].empty()) ok = false;
    std::vector<RefEntry> list(lists[l].begin(), lists[l].begin() + std::min<size_t>(n, lists[l].size()));
    list.resize(n + 1);
    if (h.ref_pic_list_modification_flag[l]) {
      int64_t predPicNum = currPicNum;
      uint32_t refIdx = 0;
      for (uint32_t k = 0; k < h.listOpCount[l] && k < (uint32_t)kMaxListOps; ++k) {
        const ListModification& m = h.listOps[l][k];
        if (m.idc == 3) break;
        if (refIdx >= n) return false;
        const RefEntry* found = nullptr;
        if (m.idc == 0 || m.idc == 1) {
          const int64_t diff = (int64_t)m.value + 1;
          int64_t noWrap = m.idc == 0 ? predPicNum - diff : predPicNum + diff;
          if (m.idc == 0 && noWrap < 0) noWrap += maxPicNum;
          if (m.idc == 1 && noWrap >= maxPicNum) noWrap -= maxPicNum;
          predPicNum = noWrap;
          const int64_t picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
          for (const RefEntry& e : all)
            if (!e.longTerm && e.picNum == picNum) found = &e;
        } else if (m.idc == 2) {
          for (const RefEntry& e : all)
            if (e.longTerm && e.picNum == (int64_t)m.value) found = &e;
        } else {
          return false;
        }
        if (!found) return false;
        const RefEntry chosen = *found;
        list.insert(list.begin() + refIdx, chosen);
        list.pop_back();
        ++refIdx;
        uint32_t keep = refIdx;
        for (uint32_t c = refIdx; c <= n; ++c)
          if (!sameEntry(list[c], chosen) || list[c].longTerm != chosen.longTerm) list[keep++] = list[c];
        for (; keep <= n; ++keep) list[keep] = RefEntry();
      }
    }
    list.resize(n);
    out->count[l] = n;
    std::copy(list.begin(), list.end(), out->entry[l]);
  }
  return ok;
}

// Picture order count of the picture's first slice (8.2.1).
void decodePoc(DecoderContext* d, Picture* pic, const SliceHeader& h, const SpsRecord& sps)
{
  const SpsSyntax& s = sps.s;
  const bool idr = h.nal_unit_type == 5;
  int64_t top = 0, bottom = 0;
  if (s.pic_order_cnt_type == 0) {
    int64_t prevMsb = idr ? 0 : d->prevRefPocMsb, prevLsb = idr ? 0 : d->prevRefPocLsb;
    const int64_t max = sps.MaxPicOrderCntLsb, lsb = h.pic_order_cnt_lsb;
    int64_t msb = prevMsb;
    if (lsb < prevLsb && prevLsb - lsb >= max / 2)
      msb = prevMsb + max;
    else if (lsb > prevLsb && lsb - prevLsb > max / 2)
      msb = prevMsb - max;
    pic->pocMsb = msb;
    pic->pocLsb = lsb;
    top = msb + lsb;
    bottom = h.field_pic_flag ? msb + lsb : top + h.delta_pic_order_cnt_bottom;
  } else {
    int64_t offset = 0;
    if (!idr) {
      const int64_t prevOffset = d->prevMmco5 ? 0 : d->prevFrameNumOffset;
      offset = d->prevFrameNum > h.frame_num ? prevOffset + sps.MaxFrameNum : prevOffset;
    }
    pic->frameNumOffset = offset;
    if (s.pic_order_cnt_type == 1) {
      const int64_t cycle = s.num_ref_frames_in_pic_order_cnt_cycle;
      int64_t abs = cycle ? offset + h.frame_num : 0;
      if (h.nal_ref_idc == 0 && abs > 0) --abs;
      // Hostile offsets may overflow: the sums wrap instead (unsigned).
      uint64_t expectedU = 0;
      if (abs > 0) {
        uint64_t delta = 0;
        for (int i = 0; i < cycle; ++i) delta += (uint64_t)(int64_t)s.offset_for_ref_frame[i];
        const int64_t cycleCnt = (abs - 1) / cycle, inCycle = (abs - 1) % cycle;
        expectedU = (uint64_t)cycleCnt * delta;
        for (int i = 0; i <= inCycle; ++i) expectedU += (uint64_t)(int64_t)s.offset_for_ref_frame[i];
      }
      int64_t expected = (int64_t)expectedU;
      if (h.nal_ref_idc == 0) expected += s.offset_for_non_ref_pic;
      if (!h.field_pic_flag) {
        top = expected + h.delta_pic_order_cnt[0];
        bottom = top + s.offset_for_top_to_bottom_field + h.delta_pic_order_cnt[1];
      } else if (!h.bottom_field_flag) {
        top = bottom = expected + h.delta_pic_order_cnt[0];
      } else {
        top = bottom = expected + s.offset_for_top_to_bottom_field + h.delta_pic_order_cnt[0];
      }
    } else {
      int64_t t = idr ? 0 : 2 * (offset + h.frame_num);
      if (!idr && h.nal_ref_idc == 0) --t;
      top = bottom = t;
    }
  }
  pic->topPoc = top;
  pic->bottomPoc = bottom;
  pic->poc = h.field_pic_flag ? (h.bottom_field_flag ? bottom : top) : std::min(top, bottom);
}

// What the next pictures derive their order counts from.
void rememberForNext(DecoderContext* d, Picture* pic, const SliceHeader& h)
{
  if (h.nal_ref_idc != 0) {
    if (pic->mmco5) {
      d->prevRefPocMsb = 0;
      d->prevRefPocLsb = (h.field_pic_flag && h.bottom_field_flag) ? 0 : pic->topPoc;
    } else {
      d->prevRefPocMsb = pic->pocMsb;
      d->prevRefPocLsb = pic->pocLsb;
    }
  }
  d->prevFrameNum = pic->mmco5 ? 0 : h.frame_num;
  d->prevFrameNumOffset = pic->frameNumOffset;
  d->prevMmco5 = pic->mmco5;
}

void fillGrey(DecoderContext* d, Picture* p)
{
  const uint16_t grey = (uint16_t)(1u << (d->bitDepth - 1));
  std::fill(p->samples.begin(), p->samples.end(), grey);
  std::fill(p->bytes.begin(), p->bytes.end(), (uint8_t)grey);
}

// The references of a P or B slice as its prediction reads them, and its
// weighting. False when an entry names no picture (a reference lost
// from the stream). A reference that is grey itself (nothing here decodes
// it) leaves this picture grey too, never predicted from wrong samples.
bool takeReferences(DecoderContext* d, Picture* pic, const SliceHeader& h, const PpsRecord& pps, SliceData* s)
{
  if (!d->listsValid) return false;
  const size_t lumaSize = (size_t)d->codedWidth * d->codedHeight;
  const size_t chromaSize = (size_t)d->chromaWidth * d->chromaHeight;
  const int lists = h.slice_type == kSliceB ? 2 : 1;
  for (int l = 0; l < lists; ++l)
  for (uint32_t i = 0; i < s->numRefIdx[l]; ++i) {
    const RefEntry& e = d->lists.entry[l][i];
    if (!e.pic || (d->bytePictures ? e.pic->bytes.size() : e.pic->samples.size()) < lumaSize + 2 * chromaSize)
      return false;
    if (e.pic->needsGrey || e.pic->skipped) pic->needsGrey = true;
    InterRef& r = s->refs[l][i];
    r.progress = e.pic == pic ? nullptr : &e.pic->progress;
    r.mbs = e.pic->mbs.data() + (e.parity == 2 ? e.pic->mbs.size() / 2 : 0);
    r.poc = e.poc;
    r.longTerm = e.longTerm;
    const bool bottom = e.parity == 2;
    const size_t at[3] = {bottom ? d->codedWidth : 0, lumaSize + (bottom ? d->chromaWidth : 0),
                          lumaSize + chromaSize + (bottom ? d->chromaWidth : 0)};
    for (int k = 0; k < 3; ++k) {
      r.planes[k] = d->bytePictures ? nullptr : e.pic->samples.data() + at[k];
      r.bytes[k] = d->bytePictures ? e.pic->bytes.data() + at[k] : nullptr;
    }
    r.parity = e.parity;
    r.id = (int32_t)((e.pic->decodeIndex & 0x1FFFFFFFu) << 2 | e.parity);
    if (e.pic == pic)
      pic->selfReference = true;
    else if (std::find(pic->refsNeeded.begin(), pic->refsNeeded.end(), e.pic) == pic->refsNeeded.end())
      pic->refsNeeded.push_back(e.pic);
  }
  s->poc = d->lists.poc;
  s->directSpatial = h.direct_spatial_mv_pred_flag;
  s->implicitWeights = h.slice_type == kSliceB && pps.s.weighted_bipred_idc == 2;
  s->explicitWeights = h.hasWeights && (h.slice_type == kSliceB ? pps.s.weighted_bipred_idc == 1 : pps.s.weighted_pred_flag);
  if (s->implicitWeights)
    for (uint32_t i = 0; i < s->numRefIdx[0]; ++i)
      for (uint32_t j = 0; j < s->numRefIdx[1]; ++j) {
        const InterRef &a = s->refs[0][i], &b = s->refs[1][j];
        int32_t w0, w1;
        ImplicitWeights((int32_t)s->poc, (int32_t)a.poc, (int32_t)b.poc, a.longTerm != 0, b.longTerm != 0, &w0, &w1);
        s->implicitW1[i][j] = (int16_t)w1;
      }
  if (s->explicitWeights) {
    const PredWeightTable& w = h.weights;
    s->weights.lumaLog2Wd = w.luma_log2_weight_denom;
    s->weights.chromaLog2Wd = w.chroma_log2_weight_denom;
    for (int l = 0; l < lists; ++l)
      for (uint32_t i = 0; i < s->numRefIdx[l]; ++i) {
        s->weights.weight[l][i][0] = w.lumaWeight[l][i];
        s->weights.offset[l][i][0] = w.lumaOffset[l][i];
        for (int k = 0; k < 2; ++k) {
          s->weights.weight[l][i][1 + k] = w.chromaWeight[l][i][k];
          s->weights.offset[l][i][1 + k] = w.chromaOffset[l][i][k];
        }
      }
  }
  return true;
}

// Keeps the slice data of a slice the worker can decode; false when the
// data cannot be placed (no stop bit after the header).
bool keepSliceData(DecoderContext* d, Picture* pic, const SliceHeader& h, const PpsRecord& pps, const BitReader& r)
{
  // CABAC 4:4:4 codes Cb and Cr with contexts of their own, which this
  // decoder does not have: refused rather than decoded as 4:2:0.
  if (h.slice_type == kSliceI && pps.s.entropy_coding_mode_flag && d->chromaFormat == 3) return false;
  if (d->chromaFormat == 0) return false;
  // CABAC P and B slices (no MBAFF) of 4:2:0 and 4:2:2 decode; any other
  // inter slice is refused (its picture an error), never delivered grey
  // as if it were decoded.
  const bool inter = h.slice_type == kSliceP || h.slice_type == kSliceB;
  const bool decodable = inter && pps.s.entropy_coding_mode_flag && !h.MbaffFrameFlag &&
                         (d->chromaFormat == 1 || d->chromaFormat == 2) && h.num_ref_idx_l0_active_minus1 < 32 &&
                         h.num_ref_idx_l1_active_minus1 < 32;
  if (inter && !decodable) return false;
  if (!inter && !cavlcIntraDecodable(d->chromaFormat, d->bitDepth)) {
    pic->needsGrey = true;
    return true;
  }
  const NalUnit& nal = d->nal;
  if (r.overrun || r.shortPayload || nal.size < 4) return false;
  const uint32_t firstWord = (uint32_t)(r.wordPtr - nal.payload);
  const uint32_t startAbs = 32 * firstWord + (uint32_t)(31 - r.bitIndex);
  // The rbsp_stop_one_bit: the lowest one-bit of the last nonzero byte.
  auto byteAt = [&](uint32_t i) { return (uint8_t)(nal.payload[i / 4] >> (8 * (3 - i % 4))); };
  uint32_t last = nal.size;
  while (last > 0 && byteAt(last - 1) == 0) --last;
  if (last == 0) return false;
  const uint8_t b = byteAt(last - 1);
  const uint32_t stopAbs = 8 * (last - 1) + 7 - (uint32_t)__builtin_ctz(b);
  if (stopAbs <= startAbs) return false;
  const uint32_t words = (last + 3) / 4;
  SliceData s;
  s.firstWord = (uint32_t)pic->sliceWords.size();
  s.startBit = startAbs - 32 * firstWord;
  s.endBit = stopAbs - 32 * firstWord;
  s.firstMb = h.first_mb_in_slice;
  s.sliceQp = h.SliceQPY;
  s.field = h.field_pic_flag;
  s.bottom = h.bottom_field_flag;
  s.mbaff = h.MbaffFrameFlag;
  s.disableDeblock = (uint8_t)h.disable_deblocking_filter_idc;
  s.alphaOffset = (int8_t)(2 * h.slice_alpha_c0_offset_div2);
  s.betaOffset = (int8_t)(2 * h.slice_beta_offset_div2);
  s.cabac = pps.s.entropy_coding_mode_flag;
  s.pps = pps.s;
  s.sliceType = (uint8_t)h.slice_type;
  s.cabacInitIdc = (uint8_t)h.cabac_init_idc;
  s.numRefIdx[0] = (uint8_t)(h.num_ref_idx_l0_active_minus1 + 1);
  s.numRefIdx[1] = (uint8_t)(h.num_ref_idx_l1_active_minus1 + 1);
  s.direct8x8Inference = pps.sps ? pps.sps->s.direct_8x8_inference_flag : 1;
  if (inter && !takeReferences(d, pic, h, pps, &s)) return false;
  pic->sliceWords.insert(pic->sliceWords.end(), nal.payload + firstWord, nal.payload + words);
  // Bytes of the last word after the stop bit's byte read as zeros.
  if (last % 4) pic->sliceWords.back() &= ~0u << (8 * (4 - last % 4));
  pic->sliceWords.insert(pic->sliceWords.end(), kSliceDataPadWords, 0u);
  pic->slices.push_back(s);
  return true;
}

PictureGeometry geometryOf(const DecoderContext* d, Picture* p)
{
  PictureGeometry g;
  const size_t at[3] = {0, (size_t)d->codedWidth * d->codedHeight,
                        (size_t)d->codedWidth * d->codedHeight + (size_t)d->chromaWidth * d->chromaHeight};
  for (int k = 0; k < 3; ++k) {
    g.planes[k] = d->bytePictures ? nullptr : p->samples.data() + at[k];
    g.bytes[k] = d->bytePictures ? p->bytes.data() + at[k] : nullptr;
  }
  g.strides[0] = (int32_t)d->codedWidth;
  g.strides[1] = g.strides[2] = (int32_t)d->chromaWidth;
  g.widthMbs = d->codedWidth / 16;
  g.frameHeightMbs = d->codedHeight / 16;
  g.chromaFormat = d->chromaFormat;
  g.bitDepth = d->bitDepth;
  return g;
}

// Whether a picture's rows can be deblocked and published as its slices
// decode: frame slices without MBAFF, in order.
bool rowsInOrder(const Picture* p)
{
  if (p->needsGrey || !p->ordered || p->slices.empty()) return false;
  for (const SliceData& s : p->slices)
    if (s.field || s.mbaff) return false;
  return true;
}

// Before any slice: grey for what has no decoder, every macroblock undecoded.
void preparePicture(DecoderContext* d, Picture* p)
{
  if (p->needsGrey || p->slices.empty()) fillGrey(d, p);
  for (MbRecord& m : p->mbs) m.sliceNum = 0;
  p->rowPass = rowsInOrder(p);
  p->rowDeblock = !(d->openFlags & IDEC_OPEN_NO_DEBLOCK);
  p->rowGeometry = geometryOf(d, p);
  p->keepTopLines = false;
  if (p->rowPass && p->rowDeblock && p->topLines)
    for (const SliceData& s : p->slices)
      if (s.sliceType != kSliceI) p->keepTopLines = true;
  if (p->keepTopLines) {
    PictureGeometry& g = p->rowGeometry;
    const size_t pel = d->bytePictures ? 1 : 2;
    uint8_t* at = reinterpret_cast<uint8_t*>(p->topLines.get());
    for (int k = 0; k < 3; ++k) {
      g.topLines[k] = at;
      at += (size_t)g.frameHeightMbs * g.strides[k] * pel;
    }
  }
  for (uint32_t r = 0; r < p->rowGeometry.frameHeightMbs; ++r) p->rowMbs[r].n.store(0, std::memory_order_relaxed);
  p->rowsComplete = p->rowsDeblocked = 0;
}

// Macroblocks of one row a slice has decoded and not yet counted into the
// row: they go in at the row's last macroblock or when the slice ends, one
// atomic add per row and slice instead of one per macroblock. One per slice
// decode, the callback's context: no thread-local look-up, and the row's
// end kept so that a macroblock costs a compare and an increment.
struct PendingRow {
  static constexpr uint32_t kNone = ~0u;
  Picture* pic = nullptr;
  uint32_t row = 0, first = 0, next = kNone, end = 0; // [first, next) pending, next kNone: none
};

// `n` more macroblocks of row `row` decoded: once the row is complete, the
// rows complete from the top are deblocked up to the one above the last
// (the last's neighbours below still read it unfiltered for intra
// prediction), and the rows no later filtering changes are published: all
// of the last deblocked row but its bottom three luma rows (and the chroma
// row under them), which only the next row's top edge changes. The records
// of every complete row are published at once.
void rowDecoded(Picture* p, uint32_t row, uint32_t n)
{
  const PictureGeometry& g = p->rowGeometry;
  const uint32_t w = g.widthMbs, h = g.frameHeightMbs;
  if (p->rowMbs[row].n.fetch_add(n, std::memory_order_acq_rel) + n != w) return;
  std::lock_guard<std::mutex> lk(p->rowLock);
  uint32_t done = p->rowsComplete;
  while (done < h && p->rowMbs[done].n.load(std::memory_order_acquire) == w) ++done;
  if (done == p->rowsComplete) return;
  p->rowsComplete = done;
  if (!p->rowDeblock) {
    p->progress.publish(16 * (int32_t)done);
    return;
  }
  if (p->keepTopLines) {
    // The rows below predict from the kept lines, not from these samples.
    deblockFrameRows(g, p->mbs.data(), p->rowsDeblocked, done);
    p->rowsDeblocked = done;
    p->progress.publish(16 * (int32_t)done - 3, 16 * (int32_t)done);
    return;
  }
  if (done < 2 || done - 1 <= p->rowsDeblocked) {
    p->progress.publish(0, 16 * (int32_t)done);
    return;
  }
  deblockFrameRows(g, p->mbs.data(), p->rowsDeblocked, done - 1);
  p->rowsDeblocked = done - 1;
  p->progress.publish(16 * (int32_t)(done - 1) - 3, 16 * (int32_t)done);
}

void flushPendingRow(PendingRow& q)
{
  if (q.next == PendingRow::kNone) return;
  const uint32_t n = q.next - q.first;
  q.next = PendingRow::kNone;
  rowDecoded(q.pic, q.row, n);
}

// A slice's first macroblock, one after a gap, or a row's last: the
// pending row counted in, a new one begun.
__attribute__((noinline)) void mbDecodedOutOfRow(PendingRow& q, uint32_t addr)
{
  if (addr != q.next) {
    flushPendingRow(q);
    const uint32_t w = q.pic->rowGeometry.widthMbs;
    q.row = addr / w;
    q.first = q.next = addr;
    q.end = (q.row + 1) * w;
  }
  if (++q.next == q.end) flushPendingRow(q);
}

// A frame's macroblock decoded (frame slices in order, the row pass). A
// slice's macroblocks come in address order, so nearly every one is the
// next of the pending row, not its last: a leaf without a frame.
void mbDecoded(void* ctx, uint32_t addr)
{
  PendingRow& q = *static_cast<PendingRow*>(ctx);
  if (__builtin_expect(addr == q.next && addr + 1 != q.end, 1)) {
    q.next = addr + 1;
    return;
  }
  mbDecodedOutOfRow(q, addr);
}

// The same, keeping the macroblock's bottom lines as decoded, before the
// deblocking of its row (which may start once the row is complete) changes
// them.
template <typename Pel> void mbDecodedKeepingLines(void* ctx, uint32_t addr)
{
  const Picture* p = static_cast<const PendingRow*>(ctx)->pic;
  const PictureGeometry& g = p->rowGeometry;
  const uint32_t mbx = addr % g.widthMbs, mby = addr / g.widthMbs;
  const Pel* const planes[3] = {(const Pel*)g.planes[0], (const Pel*)g.planes[1], (const Pel*)g.planes[2]};
  const Pel* const bytes[3] = {(const Pel*)g.bytes[0], (const Pel*)g.bytes[1], (const Pel*)g.bytes[2]};
  for (int k = 0; k < 3; ++k) {
    const uint32_t w = k ? 8 : 16, h = k && g.chromaFormat == 1 ? 8 : 16;
    const Pel* src = (sizeof(Pel) == 1 ? bytes[k] : planes[k]) + (size_t)(mby * h + h - 1) * g.strides[k] + mbx * w;
    memcpy(static_cast<Pel*>(g.topLines[k]) + (size_t)mby * g.strides[k] + mbx * w, src, w * sizeof(Pel));
  }
  mbDecoded(ctx, addr);
}

// The geometry slices decode with: told of each macroblock in the row pass.
PictureGeometry sliceGeometry(DecoderContext* d, Picture* p)
{
  PictureGeometry g = geometryOf(d, p);
  if (p->rowPass) {
    g.mbDone = !p->keepTopLines ? mbDecoded : d->bytePictures ? mbDecodedKeepingLines<uint8_t>
                                                               : mbDecodedKeepingLines<uint16_t>;
    for (int k = 0; k < 3; ++k) g.topLines[k] = p->rowGeometry.topLines[k];
  }
  return g;
}

// Slice i (its macroblocks are numbered i + 1); false when it failed.
bool decodeSlice(const PictureGeometry& g, Picture* p, size_t i)
{
  SliceData& s = p->slices[i];
  s.mbsDecoded = 0;
  const SliceDecodeFn decode = s.sliceType != kSliceI && !p->needsGrey ? kKernels.cabacInterSlice[detail::kernelLevel]
                               : s.sliceType != kSliceI                ? kKernels.cabacPbParse[detail::kernelLevel]
                               : s.cabac                               ? kKernels.cabacIntraSlice[detail::kernelLevel]
                                                                       : kKernels.cavlcIntraSlice[detail::kernelLevel];
  const uint32_t* words = p->sliceWords.data() + s.firstWord;
  if (!g.mbDone) return decode(g, s, words, (uint32_t)i + 1, p->mbs.data(), &s.mbsDecoded) == 0;
  PendingRow rows;
  rows.pic = p;
  PictureGeometry sg = g;
  sg.mbCtx = &rows;
  const bool ok = decode(sg, s, words, (uint32_t)i + 1, p->mbs.data(), &s.mbsDecoded) == 0;
  // The slice's last row counts in whatever it decoded of it.
  flushPendingRow(rows);
  return ok;
}

// After the slices: every macroblock of each frame or field that has slices
// is decoded, then the deblocking pass over each.
uint32_t finishPicture(DecoderContext* d, Picture* p, const PictureGeometry& g, bool bad)
{
  uint8_t parts = 0;  // bit 0 frame, 1 top field, 2 bottom field
  bool mbaff = false;
  for (const SliceData& s : p->slices) {
    mbaff |= s.mbaff != 0;
    parts |= (uint8_t)(s.field ? (s.bottom ? 4 : 2) : 1);
  }
  if (!p->needsGrey && !p->slices.empty() && p->ordered && !bad) {
    // Slices in order do not overlap, each inside its frame or field: they
    // cover it when their counts add up to its size (no walk over every
    // record on one thread).
    size_t count[3] = {0, 0, 0};
    for (const SliceData& s : p->slices) count[s.field ? (s.bottom ? 2 : 1) : 0] += s.mbsDecoded;
    const size_t whole = p->mbs.size(), half = whole / 2;
    if ((parts & 1) && count[0] != whole) bad = true;
    if ((parts & 2) && count[1] != half) bad = true;
    if ((parts & 4) && count[2] != half) bad = true;
  } else if (!p->needsGrey && !p->slices.empty()) {
    const size_t half = p->mbs.size() / 2;
    for (size_t i = 0; i < p->mbs.size() && !bad; ++i) {
      const bool wanted = (parts & 1) || (i < half ? (parts & 2) : (parts & 4));
      if (wanted && !p->mbs[i].sliceNum) bad = true;
    }
  }
  uint32_t deblocked;
  {
    std::lock_guard<std::mutex> lk(p->rowLock);
    deblocked = p->rowsDeblocked;
  }
  if (!(d->openFlags & IDEC_OPEN_NO_DEBLOCK) && !p->needsGrey) {
    if (deblocked)
      deblockFrameRows(g, p->mbs.data(), deblocked, g.frameHeightMbs);
    else
      for (uint32_t f = 0; f < 3; ++f)
        if (parts & (1u << f)) deblockIntraPicture(g, f, mbaff, p->mbs.data());
  }
  return bad ? IDEC_ERR_DECODE : 0;
}

// A worker's reconstruction of a complete picture by one job: its slices in
// turn, then the finishing pass.
uint32_t reconstructPicture(DecoderContext* d, Picture* p)
{
  preparePicture(d, p);
  const PictureGeometry g = sliceGeometry(d, p);
  bool bad = false;
  for (size_t i = 0; i < p->slices.size(); ++i)
    if (!decodeSlice(g, p, i)) bad = true;
  return finishPicture(d, p, g, bad);
}

// Slices can be decoded side by side when each field's (or the frame's)
// come in order of their first macroblock: each then ends where the next
// begins (set here), so no two write the same samples.
bool sideBySideSlices(Picture* p)
{
  std::vector<SliceData>& sl = p->slices;
  uint8_t seen = 0, prev = 0;
  for (size_t i = 0; i < sl.size(); ++i) {
    const uint8_t which = (uint8_t)(sl[i].field ? (sl[i].bottom ? 4 : 2) : 1);
    if (i > 0 && which == prev) {
      if (sl[i].firstMb <= sl[i - 1].firstMb) return false;
    } else {
      if (seen & which) return false;
      seen |= which;
    }
    prev = which;
  }
  if ((seen & 1) && (seen & 6)) return false;
  for (size_t i = 0; i + 1 < sl.size(); ++i)
    sl[i].endMb = sl[i + 1].field == sl[i].field && sl[i + 1].bottom == sl[i].bottom ? sl[i + 1].firstMb : ~0u;
  return true;
}

// The picture under construction is complete: queue its reconstruction.
void closeBuilding(DecoderContext* d)
{
  Picture* p = d->building;
  if (!p) return;
  d->building = nullptr;
  applyMarking(d, p);
  if (p->error) {
    p->state = kPicDecoded;
    return;
  }
  if (p->skipped) {
    p->state = kPicDecoded;
    return;
  }
  // A free job takes the picture to a worker (the pool holds more jobs than pictures).
  DecodeJob* j = d->scheduler.queue[kQueueParse].pop();
  if (!j) {
    p->error = IDEC_ERR_DECODE;
    p->state = kPicDecoded;
    return;
  }
  j->state = kJobReconstruct;
  j->key = 2 * p->decodeIndex;
  j->pic = p;
  p->state = kPicQueued;
  p->progress.restart();
  p->nextSlice = p->slicesDone = 0;
  p->sliceFailed = false;
  // Slices in order end where the next begins also with one worker: a
  // damaged one that runs on is an error whatever the workers.
  const bool ordered = !p->needsGrey && (p->slices.size() == 1 || sideBySideSlices(p));
  p->ordered = ordered;
  // A second field predicted from its first decodes after it.
  p->sideBySide = ordered && p->slices.size() > 1 && d->workersWanted > 1 && !p->selfReference;
  if (p->needsGrey) p->refsNeeded.clear();
  for (Picture* r : p->refsNeeded) ++r->refPins;
  p->refsPinned = true;
  d->scheduler.queue[kQueueReady].push(j);
  // Its first job makes the records ready outside the lock, then queues
  // the helpers.
  p->prepared = false;
  p->helpersWanted = p->sideBySide ? (uint32_t)std::min<size_t>(p->slices.size(), d->workersWanted) - 1 : 0;
  kvOSSetEvent(d->wake);
}

// Helpers for the other slices of a side-by-side picture, as spare job
// records allow (the parse queue keeps one for each picture record and the
// parser).
void queueHelpers(DecoderContext* d, DecodeJob* j)
{
  Picture* p = j->pic;
  JobQueue& spare = d->scheduler.queue[kQueueParse];
  const size_t keep = d->pictures.size() + 2;
  bool any = false;
  for (uint32_t n = p->helpersWanted; n > 0 && spare.size() > keep; --n) {
    DecodeJob* h = spare.pop();
    h->state = kJobReconstruct;
    h->key = j->key;
    h->pic = p;
    d->scheduler.queue[kQueueReady].push(h);
    any = true;
  }
  if (any) kvOSSetEvent(d->wake);
}

FirstSlice firstSliceOf(const SliceHeader& h)
{
  return FirstSlice{h.frame_num,
                    h.pic_parameter_set_id,
                    h.pic_order_cnt_lsb,
                    h.idr_pic_id,
                    h.delta_pic_order_cnt_bottom,
                    h.delta_pic_order_cnt[0],
                    h.delta_pic_order_cnt[1],
                    h.field_pic_flag,
                    h.bottom_field_flag,
                    (uint8_t)(h.nal_ref_idc == 0),
                    (uint8_t)(h.nal_unit_type == 5)};
}

bool samePicture(const FirstSlice& a, const FirstSlice& b)
{
  return a.frameNum == b.frameNum && a.ppsId == b.ppsId && a.pocLsb == b.pocLsb && a.idrPicId == b.idrPicId &&
         a.deltaBottom == b.deltaBottom && a.delta0 == b.delta0 && a.delta1 == b.delta1 && a.field == b.field &&
         a.bottom == b.bottom && a.refZero == b.refZero && a.idr == b.idr;
}

uint32_t startPicture(DecoderContext* d, const SliceHeader& h, const SpsRecord* sps, Picture** out)
{
  Picture* p = freePicture(d);
  if (!p) return kParseNoBuffer;
  p->state = kPicBuilding;
  p->decodeIndex = d->nextDecodeIndex++;
  p->tag = d->unitTag;
  p->error = 0;
  p->isReference = false;
  p->outputDone = false;
  p->idr = h.nal_unit_type == 5;
  p->fields = h.field_pic_flag ? (uint8_t)(h.bottom_field_flag ? 2 : 1) : 3;
  p->frameNum = h.frame_num;
  p->frameNumWrap = (int32_t)h.frame_num;
  p->mmco5 = h.usesMmco5;
  p->longTerm = false;
  p->longTermFrameIdx = 0;
  p->mark.pending = false;
  p->skipped = false;
  p->codedAsFields = h.field_pic_flag;
  p->fieldsOut = 0;
  p->fieldsShown = d->pendingFieldsShown;
  d->pendingFieldsShown = 2;
  p->timingFromSei = d->pendingTiming;
  p->presentTime = d->pendingPresentTime;
  d->pendingTiming = false;
  p->expectedMb = 0;
  p->sps = sps;
  p->sliceWords.clear();
  p->slices.clear();
  p->needsGrey = false;
  p->refsNeeded.clear();
  p->refsPinned = false;
  p->selfReference = false;
  memset(p->metadata, 0, sizeof p->metadata);
  memset(p->sourceInfo, 0, sizeof p->sourceInfo);
  if (d->seiPending) {
    memcpy(p->metadata, d->sei->metadata, kMetadataSize);
    memcpy(p->sourceInfo, d->sei->sourceInfo, sizeof p->sourceInfo);
    d->seiPending = false;
  }
  if (p->idr) ++d->period;
  p->period = d->period;
  // Frame numbers of the references as seen from this picture (8.2.4.1).
  for (auto& q : d->pictures) {
    if (q.get() == p || q->state == kPicFree) continue;
    q->frameNumWrap = q->frameNum > h.frame_num && sps ? (int32_t)q->frameNum - sps->MaxFrameNum : (int32_t)q->frameNum;
  }
  *out = p;
  return 0;
}

// A new picture's frame_num against the previous reference picture's
// (clause 7.4.3): a jump means reference pictures were lost.
void noteFrameNumGap(DecoderContext* d, const Picture* pic, const SliceHeader& h, const SpsRecord& sps)
{
  if (h.nal_unit_type == 5)
    d->refsLost = false;
  else if (d->refFrameNumKnown && !sps.s.gaps_in_frame_num_value_allowed_flag && h.frame_num != d->prevRefFrameNum &&
           h.frame_num != (d->prevRefFrameNum + 1) % sps.MaxFrameNum)
    d->refsLost = true;
  if (h.nal_ref_idc) {
    d->prevRefFrameNum = pic->mmco5 ? 0 : h.frame_num;
    d->refFrameNumKnown = true;
  }
}

// Features this decoder has no slice handler for.
bool sliceUnsupported(const SliceHeader& h, const PpsRecord& pps)
{
  if (h.slice_type == kSliceI) return false;
  return h.MbaffFrameFlag || !pps.s.entropy_coding_mode_flag;
}

// The lists of a P or B slice (also of one whose slice data has no handler
// yet: its header was read whole); a slice whose lists cannot be made spoils
// its picture.
void sliceLists(DecoderContext* d, Picture* pic, const SliceHeader& h, uint32_t rc)
{
  d->listsValid = false;
  if ((rc != 0 && rc != kParseUnsupported) || (h.slice_type != kSliceP && h.slice_type != kSliceB)) return;
  // Its references may be the lost ones, or stand where they should.
  if (d->refsLost) pic->error = IDEC_ERR_DECODE;
  if (!buildSliceLists(d, pic, h, &d->lists)) {
    pic->error = IDEC_ERR_DECODE;
    return;
  }
  d->listsValid = true;
  if (d->listObserver) d->listObserver(d->listObserverCtx, d->lists);
}

bool sameGeometry(const DecoderContext* d, const SpsRecord& s)
{
  return (uint32_t)s.PicWidthInMbs * 16 == d->codedWidth && (uint32_t)s.FrameHeightInMbs * 16 == d->codedHeight &&
         s.s.chroma_format_idc == d->chromaFormat && s.s.bit_depth_luma_minus8 + 8u == d->bitDepth &&
         s.s.bit_depth_chroma_minus8 == s.s.bit_depth_luma_minus8;
}

void handleSlice(DecoderContext* d, FirstSlice* first)
{
  SliceHeader& h = *d->slice;
  PpsRecord* pps = nullptr;
  BitReader reader;
  const uint32_t stamp = d->nextDecodeIndex;
  uint32_t rc = parseSliceHeader(d->nal, stamp, d->ppsStore, &h, &reader, &pps, nullptr);
  const SpsRecord* sps = pps ? pps->sps : nullptr;
  if (rc == 0 && sps && !sameGeometry(d, *sps)) rc = kParseBadValue;
  if (rc == 0 && sliceUnsupported(h, *pps)) rc = kParseUnsupported;

  // A header too broken to place: it belongs to the picture under construction.
  const bool placeable = rc == 0 || (pps && sps && h.slice_type_raw <= 9 && rc != kParseNoPps && rc != kParseNoSps);
  if (!placeable) {
    // A slice naming a parameter set that never came: its picture cannot be
    // built, but it is still a picture of its own. The first slice of one
    // (or the first slice after a complete picture) closes the picture under
    // construction and is reported once, with the tag of its data.
    const bool noSet = rc == kParseNoPps || rc == kParseNoSps;
    if (noSet && (h.first_mb_in_slice == 0 || !d->building) && !(d->lostPicture && h.first_mb_in_slice != 0)) {
      if (d->building) closeBuilding(d);
      d->lostPicture = true;
      d->streamError = kParseLostPicture;
      d->streamErrorTag = d->unitTag;
    } else if (noSet && d->lostPicture) {
      // A further slice of the picture already reported.
    } else if (d->building) {
      d->building->error = IDEC_ERR_DECODE;
    } else {
      d->streamError = rc;
    }
    return;
  }
  d->lostPicture = false;
  const FirstSlice f = firstSliceOf(h);
  Picture* pic = d->building;
  if (pic && !samePicture(*first, f)) {
    // The second field of a frame joins its first field.
    const bool secondField = pic->fields != 3 && h.field_pic_flag && first->field &&
                             first->bottom != h.bottom_field_flag && first->frameNum == h.frame_num && !f.idr;
    if (secondField) {
      // The first field is marked before the second refers to it.
      applyMarking(d, pic);
      const int64_t firstTop = pic->topPoc, firstBottom = pic->bottomPoc;
      decodePoc(d, pic, h, *sps);
      if (h.bottom_field_flag)
        pic->topPoc = firstTop;
      else
        pic->bottomPoc = firstBottom;
      pic->poc = std::min(pic->topPoc, pic->bottomPoc);
      pic->codedTop = pic->topPoc;
      pic->codedBottom = pic->bottomPoc;
      pic->fields = 3;
      *first = f;
      if (h.first_mb_in_slice != 0) pic->error = IDEC_ERR_DECODE;
      takeMarking(pic, h);
      rememberForNext(d, pic, h);
      sliceLists(d, pic, h, rc);
      pic->expectedMb = h.first_mb_in_slice + 1;
      if (rc != 0 || !keepSliceData(d, pic, h, *pps, reader)) pic->error = IDEC_ERR_DECODE;
      return;
    }
    closeBuilding(d);
    pic = nullptr;
  }
  if (!pic) {
    const uint32_t s = startPicture(d, h, sps, &pic);
    if (s != 0) {
      d->streamError = s;
      return;
    }
    d->building = pic;
    *first = f;
    decodePoc(d, pic, h, *sps);
    pic->codedTop = pic->topPoc;
    pic->codedBottom = pic->bottomPoc;
    if (pic->mmco5) {
      // After the operation the picture counts from 0 and starts a new run.
      const int64_t temp = pic->poc;
      pic->topPoc -= temp;
      pic->bottomPoc -= temp;
      pic->poc = 0;
      pic->period = ++d->period;
    }
    // Without its first slice a picture is incomplete.
    if (h.first_mb_in_slice != 0) pic->error = IDEC_ERR_DECODE;
    takeMarking(pic, h);
    noteFrameNumGap(d, pic, h, *sps);
    rememberForNext(d, pic, h);
  } else {
    if (h.first_mb_in_slice < pic->expectedMb) pic->error = IDEC_ERR_DECODE;  // repeated or out of order
  }
  if ((d->openFlags & IDEC_OPEN_SKIP_B) && h.slice_type == kSliceB && h.nal_unit_type == 1) {
    // Passed over: neither decoded nor delivered, nor reported as an error.
    pic->skipped = true;
    pic->expectedMb = h.first_mb_in_slice + 1;
    return;
  }
  sliceLists(d, pic, h, rc);
  pic->expectedMb = h.first_mb_in_slice + 1;
  if (rc != 0 || !keepSliceData(d, pic, h, *pps, reader)) pic->error = IDEC_ERR_DECODE;
}

// A unit takes the tag of the data its header came in, whichever call
// completes it.
bool noteUnitStart(void* ctx, uint8_t, NalUnit* nal)
{
  DecoderContext* d = static_cast<DecoderContext*>(ctx);
  d->unitTag = d->inputTag;
  return takesNalType(nal->nalUnitType);
}

// An SEI unit's messages for the pictures that follow, read with `sps`.
uint32_t takeSei(DecoderContext* d, const NalUnit& nal, const SpsRecord* sps)
{
  memset(d->sei.get(), 0, sizeof *d->sei);
  const uint32_t rc = parseSei(nal, sps, d->sei.get(), nullptr);
  // The HRD times (Annex D): a buffering period moves the time base to
  // the decode time of its picture; output follows the decode time plus
  // dpb_output_delay (without it for output in decoding order).
  if (d->sei->hasBufferingPeriod) d->bufferingPeriodPending = true;
  // (Only HRD parameters give a picture timing message its delays.)
  if (d->sei->hasPictureTiming && sps && (sps->s.nal_hrd_parameters_present_flag || sps->s.vcl_hrd_parameters_present_flag)) {
    const int64_t decodeTime = d->timeBase + (int64_t)d->sei->cpb_removal_delay;
    d->pendingTiming = true;
    d->pendingPresentTime =
        decodeTime + ((d->openFlags & IDEC_OPEN_DECODE_ORDER) ? 0 : (int64_t)d->sei->dpb_output_delay);
    if (d->bufferingPeriodPending) {
      d->timeBase = decodeTime;
      d->bufferingPeriodPending = false;
    }
  }
  // Frame doubling and tripling show a picture for two or three frame periods.
  if (d->sei->hasPictureTiming && sps && sps->s.pic_struct_present_flag)
    d->pendingFieldsShown = d->sei->pic_struct == 7 ? 4 : d->sei->pic_struct == 8 ? 6 : 2;
  if (d->sei->metadata[kMetaUmidValid]) d->seiPending = true;
  return rc;
}

// SEI units before any sequence parameter set (a remuxer puts the encoder's
// user data first) wait for one: their timing messages need it. Each is kept
// as its size in bytes, then its words; false when the store is full.
constexpr size_t kDeferredSeiWords = 16384;

bool deferSei(DecoderContext* d, const NalUnit& nal)
{
  const size_t words = (nal.size + 3) / 4;
  if (d->deferredSei.size() + 1 + words > kDeferredSeiWords) return false;
  d->deferredSei.push_back(nal.size);
  d->deferredSei.insert(d->deferredSei.end(), nal.payload, nal.payload + words);
  return true;
}

uint32_t takeDeferredSei(DecoderContext* d, const SpsRecord* sps)
{
  uint32_t rc = 0;
  NalUnit u;
  u.nalUnitType = 6;
  for (size_t at = 0; at < d->deferredSei.size();) {
    u.size = d->deferredSei[at];
    u.payload = d->deferredSei.data() + at + 1;
    at += 1 + (u.size + 3) / 4;
    const uint32_t r = takeSei(d, u, sps);
    if (!rc) rc = r;
  }
  d->deferredSei.clear();
  return rc;
}

// Input left from which a unit's extraction is worth releasing the lock for.
constexpr uint32_t kUnlockedExtractBytes = 16384;

// Parses one NAL unit of the pending input under the lock. False when the
// input is used up (or a unit is incomplete until more data comes).
// The extraction (the start-code scan and the copy of the unit without its
// emulation bytes, a pass over each byte of large slices) runs without the
// lock: only the one parser touches the extractor and the unit meanwhile,
// and a decode call waits for it before looking at them.
bool parseUnit(DecoderContext* d, Lock& lk)
{
  d->extractor.completeAtEnd =
      d->drain || d->completeUnit || (d->openFlags & (IDEC_OPEN_COMPLETE_UNITS | IDEC_OPEN_WHOLE_ACCESS_UNITS));
  ExtractResult r;
  if (d->extractor.bytesLeft >= kUnlockedExtractBytes) {
    lk.unlock();
    r = extractNalUnit(&d->extractor, &d->nal, noteUnitStart, d);
    lk.lock();
  } else {
    r = extractNalUnit(&d->extractor, &d->nal, noteUnitStart, d);
  }
  if (d->extractor.bytesLeft == 0) d->inputPending = false;
  if (r != kExtractUnit) return false;
  NalUnit& nal = d->nal;
  const int type = nal.nalUnitType;
  // A parameter set, SEI or delimiter after a slice starts a new access unit;
  // a first field stays open for its second field, which is an access unit
  // of its own.
  const bool firstField = d->building && d->building->codedAsFields && d->building->fields != 3;
  if ((type >= 6 && type <= 9) && (d->lastNalType == 1 || d->lastNalType == 5) && !firstField) closeBuilding(d);
  d->lastNalType = type;
  if (nal.tooLarge) {
    if (type == 1 || type == 5) {
      // The header is in the part kept: the slice joins (or starts) its own
      // picture, which then fails alone.
      handleSlice(d, &d->firstSlice);
      if (d->building) d->building->error = IDEC_ERR_DECODE;
    } else {
      d->streamError = kParseTooLarge;
    }
    return true;
  }
  uint32_t rc = 0;
  switch (type) {
  case 7: {
    SpsRecord* bound = nullptr;
    rc = parseSps(nal, d->nextDecodeIndex, d->spsStore, &bound, nullptr);
    // Another size or depth ends the sequence the decoder was opened for:
    // the pictures before it go out first, then the error.
    if (rc == 0 && bound && !sameGeometry(d, *bound)) {
      rc = kParseBadValue;
      if (!d->streamError) d->streamErrorEndsSequence = true;
    }
    if (rc == 0 && bound && !d->deferredSei.empty()) rc = takeDeferredSei(d, bound);
    break;
  }
  case 8: {
    PpsRecord* bound = nullptr;
    rc = parsePps(nal, d->nextDecodeIndex, d->spsStore, d->ppsStore, &bound, nullptr);
    break;
  }
  case 6: {
    const SpsRecord* sps = d->building ? d->building->sps : findSps(d->spsStore, 0, d->nextDecodeIndex);
    if (!sps && deferSei(d, nal)) break;
    rc = takeSei(d, nal, sps);
    break;
  }
  case 1:
  case 5:
    handleSlice(d, &d->firstSlice);
    break;
  default:
    break;
  }
  // Versions replaced before the picture under construction are never chosen
  // again: a stream that changes its sets keeps only the ones still in use.
  if ((type == 7 || type == 8) && rc == 0) {
    pruneParameterSets(d->spsStore, d->ppsStore, d->nextDecodeIndex, [d](const SpsRecord* v) {
      if (v == d->openedSps) return true;
      for (const auto& p : d->pictures)
        if (p->sps == v) return true;
      return false;
    });
  }
  if (rc != 0 && !d->streamError) d->streamError = rc;
  return true;
}

// A first field waits for its second field, an access unit of its own.
bool awaitsSecondField(const Picture* p) { return p->codedAsFields && p->fields != 3; }

// One unit, as parseUnit. When the caller gives whole access units, the
// picture its buffer completes is queued once the buffer is parsed: left for
// the next buffer's first unit to close, it would wait a whole decode call
// (the caller's copy of an earlier picture included) with workers idle.
bool parseOne(DecoderContext* d, Lock& lk)
{
  const bool more = parseUnit(d, lk);
  if (!d->inputPending && (d->openFlags & IDEC_OPEN_WHOLE_ACCESS_UNITS) && d->building &&
      !awaitsSecondField(d->building))
    closeBuilding(d);
  return more;
}

// ---------------------------------------------------------------------------
// Output

// The next picture to deliver, or null while later pictures may still come
// before every waiting one.
Picture* nextOutput(DecoderContext* d, bool force)
{
  Picture* best = nullptr;
  uint32_t waiting = 0;
  uint32_t maxPeriod = 0;
  bool anyFree = false;
  for (auto& p : d->pictures) {
    if (p->state == kPicFree && !p->refPins) anyFree = true;
    if (p->state == kPicFree || p->outputDone || p.get() == d->building) continue;
    maxPeriod = std::max(maxPeriod, p->period);
    ++waiting;
    if (!best) {
      best = p.get();
      continue;
    }
    // Within a run: by the picture timing when both pictures carry it, else by order count.
    const bool timed = p->timingFromSei && best->timingFromSei;
    const int64_t a = timed ? p->presentTime : p->poc, b = timed ? best->presentTime : best->poc;
    const bool earlier = (d->openFlags & IDEC_OPEN_DECODE_ORDER)
                             ? p->decodeIndex < best->decodeIndex
                             : (p->period < best->period || (p->period == best->period && a < b) ||
                                (p->period == best->period && a == b && p->decodeIndex < best->decodeIndex));
    if (earlier) best = p.get();
  }
  if (!best) return nullptr;
  if (d->building && d->building->period > best->period) force = true;
  if (maxPeriod > best->period) force = true;
  if (d->openFlags & IDEC_OPEN_DECODE_ORDER) force = true;
  // The pool is full: the lowest must go to make room (the standard's bumping).
  if (!anyFree) force = true;
  if (!force && waiting <= d->outputDelay) return nullptr;
  return best;
}

// Layout 0: the cropped planes, of a frame (field 0) or of one field's rows
// (1 top, 2 bottom: half the height); of each plane the rows of one band.
// A row of a picture's samples into the caller's frame: 16-bit samples
// saturated to bytes or kept as words; bytes (8-bit pictures) as they are.
template <bool kWide> inline void convertRow(const uint16_t* s, uint8_t* o, uint32_t n)
{
  if (kWide)
    ConvertRow16Entry(s, o, n);
  else
    ConvertRow8Entry(s, o, n);
}
template <bool kWide> inline void convertRow(const uint8_t* s, uint8_t* o, uint32_t n)
{
  static_assert(!kWide, "pictures of bytes are 8-bit: delivered as bytes");
  memcpy(o, s, n);
}

template <bool kWide, typename Pel>
void copyPlanes(const DecoderContext& d, const Pel* y, uint8_t field, uint8_t* out, uint32_t band, uint32_t bands)
{
  const uint32_t subX = d.chromaFormat == 3 ? 1 : 2, subY = d.chromaFormat == 1 ? 2 : 1;
  const size_t bytes = kWide ? 2 : 1;
  const Pel* cb = y + (size_t)d.codedWidth * d.codedHeight;
  const Pel* cr = cb + (size_t)d.chromaWidth * d.chromaHeight;
  const uint32_t step = field ? 2 : 1, first = field == 2 ? 1 : 0;
  auto plane = [&](const Pel* src, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    const uint32_t rows = h / step, r0 = rows * band / bands, r1 = rows * (band + 1) / bands;
    uint8_t* o = out + (size_t)r0 * w * bytes;
    out += (size_t)rows * w * bytes;
    const Pel* s = src + (size_t)(y0 + r0 * step + first) * stride + x0;
    // Whole rows of a frame lie back to back in both: one run.
    if (step == 1 && w == stride) {
      convertRow<kWide>(s, o, (r1 - r0) * w);
      return;
    }
    for (uint32_t r = r0; r < r1; ++r, s += (size_t)step * stride, o += w * bytes) convertRow<kWide>(s, o, w);
  };
  plane(y, d.codedWidth, d.cropLeft, d.cropTop, d.outWidth, d.outHeight);
  plane(cb, d.chromaWidth, d.cropLeft / subX, d.cropTop / subY, d.outChromaWidth, d.outChromaHeight);
  plane(cr, d.chromaWidth, d.cropLeft / subX, d.cropTop / subY, d.outChromaWidth, d.outChromaHeight);
}

} // namespace

void ConvertPlanarBand8(const DecoderContext& d, const Picture& source, uint8_t field, uint8_t* target, uint32_t band,
                        uint32_t bands)
{
  if (!source.bytes.empty())
    copyPlanes<false>(d, source.bytes.data(), field, target, band, bands);
  else
    copyPlanes<false>(d, source.samples.data(), field, target, band, bands);
}

void ConvertPlanarBand16(const DecoderContext& d, const Picture& source, uint8_t field, uint8_t* target, uint32_t band,
                         uint32_t bands)
{
  copyPlanes<true>(d, source.samples.data(), field, target, band, bands);
}

uint32_t ConvertPlanar8(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  if (!source.bytes.empty())
    copyPlanes<false>(d, source.bytes.data(), field, target, 0, 1);
  else
    copyPlanes<false>(d, source.samples.data(), field, target, 0, 1);
  return 0;
}

uint32_t ConvertPlanar16(const DecoderContext& d, const Picture& source, uint8_t field, const void*, uint8_t* target)
{
  copyPlanes<true>(d, source.samples.data(), field, target, 0, 1);
  return 0;
}

uint32_t ConvertNone(const DecoderContext&, const Picture&, uint8_t, const void*, uint8_t*) { return 0; }

namespace {

bool parseWanted(DecoderContext* d);
void runParse(DecoderContext* d, Lock& lk, DecodeJob* j);

// Delivers or reports one picture; true when the call has its answer. The
// copy into the caller's frame runs outside the lock, so that workers go on
// taking jobs meanwhile; the picture is held until it is done.
// Copies a picture (or one field) into the caller's frame outside the lock;
// a waiting reset or seek hears of the end through done.
void copyOut(DecoderContext* d, Lock& lk, const Picture* p, uint8_t field)
{
  if (!d->frame) return;
  d->delivering = true;
  uint8_t* const target = d->frame;
  if (!d->bandConverter || d->copyBands < 2) {
    lk.unlock();
    d->converter(*d, *p, field, nullptr, target);
    lk.lock();
  } else {
    // One worker copies a large picture at a fraction of the memory's
    // speed: idle workers take bands of it too.
    DecoderContext::BandCopy& c = d->copy;
    c.pic = p;
    c.field = field;
    c.target = target;
    c.bands = d->copyBands;
    c.next = c.done = 0;
    kvOSSetEvent(d->wake);
    while (c.next < c.bands) {
      // The caller parses its input meanwhile: idle workers copy, and its
      // parse no longer waits for the copy (both ~1 ms a 2160p picture).
      if (d->callerCopying && parseWanted(d) && !d->scheduler.queue[kQueueParse].empty()) {
        runParse(d, lk, d->scheduler.queue[kQueueParse].pop());
        continue;
      }
      const uint32_t band = c.next++;
      lk.unlock();
      d->bandConverter(*d, *p, field, target, band, c.bands);
      lk.lock();
      ++c.done;
    }
    while (c.done < c.bands) {
      kvOSResetEvent(d->copyDone);
      d->lock.releaseAndWait(d->copyDone, KV_INFINITE);
    }
    c.pic = nullptr;
    c.bands = 0;
  }
  d->delivering = false;
  kvOSSetEvent(d->done);
}

// A picture queued again by a backward seek; 0x2000 while more follow.
bool redeliver(DecoderContext* d, Lock& lk)
{
  if (d->replayAt >= d->shownTotal) return false;
  const ShownPicture e = d->shown[d->replayAt++ % kShownKept];
  copyOut(d, lk, e.pic, e.field);
  if (d->metadata) memcpy(d->metadata, e.pic->metadata, kMetadataSize);
  d->deliveredTag = e.tag;
  d->status |= IDEC_STATUS_FRAME;
  if (d->replayAt < d->shownTotal) d->status |= IDEC_STATUS_SEEK_PENDING;
  --e.pic->holds;
  return true;
}

void rememberShown(DecoderContext* d, Picture* p, uint8_t field)
{
  d->shown[d->shownTotal % kShownKept] = ShownPicture{p, p->decodeIndex, p->tag, field};
  p->shownAt = ++d->shownTotal;
  d->replayAt = d->shownTotal;
}

// Forgets every delivery (reset, or a seek to pictures no longer held).
void forgetShown(DecoderContext* d)
{
  for (uint64_t i = d->replayAt; i < d->shownTotal; ++i) --d->shown[i % kShownKept].pic->holds;
  d->replayAt = 0;
  d->shownTotal = 0;
}

bool deliver(DecoderContext* d, Lock& lk, bool force)
{
  if (redeliver(d, lk)) return true;
  for (;;) {
    Picture* p = nextOutput(d, force);
    if (!p || p->state != kPicDecoded) return false;
    if (p->skipped) {
      p->outputDone = true;
      releaseIfDone(p);
      continue;
    }
    // A repeated picture stays first in line until it has been shown its times.
    if (!p->error && p->fieldsShown > 2)
      p->fieldsShown -= 2;
    else
      p->outputDone = true;
    if (d->skipFrames > 0 && !p->error) {
      --d->skipFrames;
      releaseIfDone(p);
      continue;
    }
    // Fields on their own: the one shown first, then the other.
    uint8_t field = 0;
    if ((d->openFlags & IDEC_OPEN_SINGLE_FIELDS) && p->codedAsFields && !p->error) {
      const uint8_t left = (uint8_t)(p->fields & ~p->fieldsOut & 3);
      field = left == 3 ? (p->bottomPoc < p->topPoc ? 2 : 1) : left;
      p->fieldsOut |= field;
      p->outputDone = (p->fieldsOut & p->fields) == p->fields;
    }
    d->deliveredTag = p->tag;
    if (p->error) {
      d->errorCode = p->error;
      d->status |= IDEC_STATUS_ERROR;
    } else {
      // Held through the copy: the lock is let go meanwhile, and a parse
      // that marks it unused would otherwise free the record and start the
      // next picture in the samples still being copied.
      ++p->holds;
      copyOut(d, lk, p, field);
      --p->holds;
      if (d->metadata) memcpy(d->metadata, p->metadata, kMetadataSize);
      d->status |= IDEC_STATUS_FRAME;
      rememberShown(d, p, field);
    }
    releaseIfDone(p);
    return true;
  }
}

bool anyUndelivered(DecoderContext* d)
{
  for (auto& p : d->pictures)
    if (p->state != kPicFree && !p->outputDone) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Workers

bool parseWanted(DecoderContext* d)
{
  // A stream error waits for the caller to report it before parsing goes on.
  if (!d->inputPending || d->parsing || !d->callerWaiting || d->streamError) return false;
  // Any unit may start a new picture, which needs a free record; the
  // caller's output makes room.
  return freePicture(d) != nullptr;
}

bool workersIdle(DecoderContext* d)
{
  return d->scheduler.queue[kQueueReady].empty() && d->decodingNow == 0 && !d->parsing;
}

// Pictures go out only while the caller waits for one; in drain mode the
// last ones are forced out once nothing is left to parse or reconstruct.
bool outputWanted(DecoderContext* d)
{
  if (!d->callerWaiting || d->answered || d->delivering || d->streamError) return false;
  if (d->replayAt < d->shownTotal) return true;
  const bool force = d->drain && !d->inputPending && !d->building && workersIdle(d);
  const Picture* p = nextOutput(d, force);
  return p && p->state == kPicDecoded;
}

// Whether every picture p predicts from is being reconstructed by a worker
// or done (pinned, so its record still holds it). Its prediction waits for
// each reference's rows as it needs them; a reference still queued could
// wait behind it for a worker, so it is not started before.
bool referencesReady(const Picture* p)
{
  for (const Picture* r : p->refsNeeded)
    if (r->state != kPicDecoding && r->state != kPicDecoded && r->state != kPicFree) return false;
  return true;
}

enum class Pick { None, Output, Parse, Ready, CopyBand };

// The most urgent work first: the waiting caller's picture (one copy at a
// time), then input to parse (one parser at a time), then the ready queue
// in its order.
Pick pickJob(DecoderContext* d, DecodeJob** job)
{
  JobScheduler& js = d->scheduler;
  if (d->pause) return Pick::None;  // the job in hand is done; nothing new is taken
  if (d->copy.next < d->copy.bands) return Pick::CopyBand;
  if (outputWanted(d)) return Pick::Output;
  if (parseWanted(d) && !js.queue[kQueueParse].empty()) {
    *job = js.queue[kQueueParse].pop();
    return Pick::Parse;
  }
  // The oldest job whose picture has its references reconstructed; those
  // still waiting stay queued in their order.
  DecodeJob* waiting[64];
  size_t held = 0;
  DecodeJob* found = nullptr;
  while (!found && !js.queue[kQueueReady].empty() && held < sizeof waiting / sizeof waiting[0]) {
    DecodeJob* j = js.queue[kQueueReady].pop();
    if (j->state != kJobReconstruct || referencesReady(j->pic))
      found = j;
    else
      waiting[held++] = j;
  }
  for (size_t i = 0; i < held; ++i) js.queue[kQueueReady].push(waiting[i]);
  if (found) {
    *job = found;
    return Pick::Ready;
  }
  return Pick::None;
}

// Whether pickJob would find work now, nothing taken. A wake of the
// workers (every idle one) is only worth it then: waking them for nothing
// makes them contend for the lock with the busy ones and wake the caller
// again as they go back to sleep.
bool jobWaiting(DecoderContext* d)
{
  const JobScheduler& js = d->scheduler;
  if (d->pause) return false;
  if (d->copy.next < d->copy.bands || outputWanted(d)) return true;
  if (parseWanted(d) && !js.queue[kQueueParse].empty()) return true;
  for (const DecodeJob* j : js.queue[kQueueReady].jobs())
    if (j->state != kJobReconstruct || referencesReady(j->pic)) return true;
  return false;
}

// A band of the delivery in progress; the last one done wakes its worker.
void runCopyBand(DecoderContext* d, Lock& lk)
{
  DecoderContext::BandCopy& c = d->copy;
  const uint32_t band = c.next++;
  lk.unlock();
  d->bandConverter(*d, *c.pic, c.field, c.target, band, c.bands);
  lk.lock();
  if (++c.done == c.bands) kvOSSetEvent(d->copyDone);
}

// Delivery into the caller's frame, the copy outside the lock; skipped and
// passed-over pictures free their records, so parsing may go on too.
void runOutput(DecoderContext* d, Lock& lk)
{
  const bool force = d->drain && !d->inputPending && !d->building && workersIdle(d);
  if (deliver(d, lk, force)) d->answered = true;
  kvOSSetEvent(d->done);
}

// A few units a turn, so reconstruction jobs queued meanwhile start. Each
// unit may start a picture: a free record is there before each.
void runParse(DecoderContext* d, Lock& lk, DecodeJob* j)
{
  d->parsing = true;
  for (int i = 0; i < 8 && d->inputPending && !d->streamError && freePicture(d); ++i)
    if (!parseOne(d, lk)) break;
  d->parsing = false;
  d->scheduler.requeue(j, kRequeueParseSame, 0);
  kvOSSetEvent(d->done);
}

// Reconstruction of a picture, or of its slices side by side, then the
// picture's completion.
void runReady(DecoderContext* d, Lock& lk, DecodeJob* j)
{
  JobScheduler& js = d->scheduler;
  Picture* p = j->pic;
  if (j->state != kJobReconstruct) {
    // Picture done: it waits for output; the job is free again.
    unpinReferences(p);
    p->state = kPicDecoded;
    js.requeue(j, kRequeueToParse, 0);
    kvOSSetEvent(d->done);
    kvOSSetEvent(d->wake);  // a worker delivers it
    return;
  }
  // A helper that comes when its picture's slices are all taken (the
  // picture may be done, delivered, even building again) is free.
  const bool current = j->key == 2 * p->decodeIndex && (p->state == kPicQueued || p->state == kPicDecoding);
  if (!current || (p->sideBySide && p->nextSlice >= p->slices.size())) {
    js.requeue(j, kRequeueToParse, 0);
    return;
  }
  // Pictures predicted from it may start now (they wait for its rows).
  if (p->state != kPicDecoding && !js.queue[kQueueReady].empty()) kvOSSetEvent(d->wake);
  p->state = kPicDecoding;
  ++d->decodingNow;
  uint32_t err;
  if (!p->sideBySide) {
    lk.unlock();
    err = reconstructPicture(d, p);
    lk.lock();
  } else {
    // Slices one at a time while any is left; the job that finishes the
    // last one finishes the picture, the others are free again.
    if (!p->prepared) {
      // Clearing every record touches megabytes at 2160p: not under the lock.
      lk.unlock();
      preparePicture(d, p);
      lk.lock();
      p->prepared = true;
      queueHelpers(d, j);
    }
    const PictureGeometry g = sliceGeometry(d, p);
    bool last = false;
    while (p->nextSlice < p->slices.size()) {
      const size_t i = p->nextSlice++;
      lk.unlock();
      const bool ok = decodeSlice(g, p, i);
      lk.lock();
      if (!ok) p->sliceFailed = true;
      last = ++p->slicesDone == p->slices.size();
    }
    if (!last) {
      --d->decodingNow;
      js.requeue(j, kRequeueToParse, 0);
      return;
    }
    const bool bad = p->sliceFailed;
    lk.unlock();
    err = finishPicture(d, p, g, bad);
    lk.lock();
  }
  // Predicted from a picture that failed: its samples are not the stream's.
  // A reference may still be finishing (this picture read only its top);
  // its error is known once it is complete.
  lk.unlock();
  for (const Picture* r : p->refsNeeded) r->progress.waitFor(RowProgress::kComplete);
  lk.lock();
  for (const Picture* r : p->refsNeeded)
    if (r->error) err = IDEC_ERR_DECODE;
  if (err) p->error = err;
  // Its error is set first: a picture predicting from it reads that next.
  p->progress.publish(RowProgress::kComplete);
  if (d->pictureObserver) d->pictureObserver(d->pictureObserverCtx, *p, d->codedWidth / 16, d->bitDepth);
  --d->decodingNow;
  j->state = kJobPictureDone;
  js.requeue(j, kRequeueReady, 0);
}

// Each turn: the job pickJob chooses, its long work outside the lock.
void workerLoop(DecoderContext* d)
{
  Lock lk(d->lock);
  while (!d->stop) {
    DecodeJob* j = nullptr;
    switch (pickJob(d, &j)) {
    case Pick::Output: runOutput(d, lk); continue;
    case Pick::Parse: runParse(d, lk, j); continue;
    case Pick::Ready: runReady(d, lk, j); continue;
    case Pick::CopyBand: runCopyBand(d, lk); continue;
    case Pick::None: break;
    }
    // Nothing any worker could take now (they all choose alike under the
    // lock): the wake is spent, and whoever adds work sets it again. The
    // last worker to go idle tells a pausing caller; the caller hears of it
    // only when the workers' going idle can answer it.
    if (++d->idle == d->workersWanted) kvOSSetEvent(d->allIdle);
    kvOSResetEvent(d->wake);
    if (d->idle == d->workersWanted || workersIdle(d)) kvOSSetEvent(d->done);
    d->lock.releaseAndWait(d->wake, KV_INFINITE);
    --d->idle;
  }
}

// Workers finish the job in hand and leave; none is ended forcibly.
void stopWorkers(DecoderContext* d)
{
  {
    Lock lk(d->lock);
    d->stop = true;
    if (d->wake) kvOSSetEvent(d->wake);
  }
  for (KVHANDLE t : d->workers) {
    kvOSWaitForSingleObject(t, KV_INFINITE);
    kvOSCloseThread(t);
  }
  d->workers.clear();
}

uint32_t workerEntry(void* context)
{
  workerLoop(static_cast<DecoderContext*>(context));
  return 0;
}

// Back to the state right after opening (the lock is held, workers idle).
void resetState(DecoderContext* d)
{
  forgetShown(d);
  for (auto& p : d->pictures) {
    p->shownAt = 0;
    p->state = kPicFree;
    p->progress.publish(RowProgress::kComplete);  // a queued one dropped unstarted
    p->outputDone = false;
    p->isReference = false;
    p->tag = 0;
    p->refPins = 0;
    p->refsPinned = false;
    p->refsNeeded.clear();
  }
  d->scheduler.reset();
  d->building = nullptr;
  d->extractor = NalExtractor();
  d->inputPending = false;
  d->drain = false;
  d->endOfStream = false;
  d->status = 0;
  d->errorCode = 0;
  d->streamError = 0;
  d->streamErrorEndsSequence = false;
  d->streamErrorTag = 0;
  d->lostPicture = false;
  d->seiPending = false;
  d->deferredSei.clear();
  d->pendingFieldsShown = 2;
  d->pendingTiming = false;
  d->timeBase = 0;
  d->bufferingPeriodPending = true;
  d->lastNalType = 0;
  d->period = 0;
  d->prevRefPocMsb = d->prevRefPocLsb = 0;
  d->prevFrameNum = 0;
  d->refFrameNumKnown = false;
  d->refsLost = false;
  d->prevFrameNumOffset = 0;
  d->prevMmco5 = false;
  d->skipFrames = 0;
  d->pause = false;
  resetParameterSets(d->spsStore, d->ppsStore);
}

} // namespace

DecoderContext::~DecoderContext()
{
  freeParameterSets(spsStore, ppsStore);
  if (wake) kvOSCloseEvent(wake);
  if (done) kvOSCloseEvent(done);
  if (allIdle) kvOSCloseEvent(allIdle);
  if (copyDone) kvOSCloseEvent(copyDone);
}

void setSliceListObserver(IdecHandle h, SliceListObserver fn, void* ctx)
{
  DecoderContext* d = static_cast<DecoderContext*>(h);
  if (!d) return;
  std::lock_guard<TimedLock> lk(d->lock);
  d->listObserver = fn;
  d->listObserverCtx = ctx;
}

void setPictureObserver(IdecHandle h, PictureObserver fn, void* ctx)
{
  DecoderContext* d = static_cast<DecoderContext*>(h);
  if (!d) return;
  std::lock_guard<TimedLock> lk(d->lock);
  d->pictureObserver = fn;
  d->pictureObserverCtx = ctx;
}

} // namespace intradec

using namespace intradec;

namespace {

uint32_t affinityWorkers()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int highest = -1;
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) highest = i;
  return highest < 0 ? 1u : (uint32_t)highest + 1;
}

DecoderContext* contextOf(IdecHandle h) { return static_cast<DecoderContext*>(h); }

// The payload buffer starts small and doubles, up to the cap, with the
// units that come (a 2160p intra picture needs the cap, most streams far
// less).
bool growPayload(NalUnit* nal)
{
  DecoderContext* d = static_cast<DecoderContext*>(nal->growCtx);
  const uint32_t bytes = std::min<uint32_t>(kNalBufferBytes, (nal->capacity * 2 + 15) / 16 * 16);
  uint32_t* p = static_cast<uint32_t*>(aligned_alloc(16, bytes));
  if (!p) return false;
  memcpy(p, nal->payload, nal->size);
  d->payload.reset(p);
  nal->payload = p;
  nal->capacity = bytes;
  return true;
}

} // namespace

extern "C" IDEC_API uint32_t idecOpenDecoder(const IdecStreamInfo* info, IdecHandle* out)
{
  if (!info || !out) return IDEC_ERR_NULL;
  // A monochrome stream opens for layout 0 only; its pictures are refused
  // at their first slice (no chroma planes to deliver).
  if (info->chromaFormatIdc > 3 || (info->chromaFormatIdc == 0 && info->layout != IDEC_LAYOUT_PLANAR))
    return IDEC_ERR_LAYOUT;
  const Converter converter = converterFor(info->layout, info->chromaFormatIdc, 8u + info->bitDepthLumaMinus8);
  if (!converter) return IDEC_ERR_LAYOUT;
  // "p422" stands for the caller's frame as the pictures' own planes: only
  // intra-only streams whose units come whole.
  if (info->layout == IDEC_LAYOUT_P422) {
    if (!isIntraProfile(*info) || !(info->openFlags & IDEC_OPEN_COMPLETE_UNITS)) return IDEC_ERR_LAYOUT;
    if (info->chromaFormatIdc != 2) return IDEC_ERR_MEMORY;
  }
  if (info->bitDepthLumaMinus8 > 6 || info->picWidthInMbsMinus1 >= 1024 || info->picHeightInMapUnitsMinus1 >= 1024 ||
      info->width == 0 || info->height == 0)
    return IDEC_ERR_LAYOUT;
  *out = nullptr;
  std::unique_ptr<DecoderContext> d;
  try {
    d.reset(new DecoderContext());
    d->open = *info;
    // The Media SDK path delivers only planar Y, V, U; another layout, or
    // no usable session, takes the software decoder.
    if ((info->openFlags & IDEC_OPEN_MEDIA_SDK) && info->layout == IDEC_LAYOUT_YV12) {
      d->mfx = openMfxDecoder(*info);
      if (d->mfx) {
        *out = d.release();
        return IDEC_OK;
      }
    }
    uint32_t n = info->threadCount ? info->threadCount : affinityWorkers();
    d->workersWanted = std::max<uint32_t>(1, std::min(n, kMaxWorkers));
    d->openFlags = info->openFlags;
    d->timeout = std::chrono::milliseconds(info->timeoutMs);
    d->intraOnly = isIntraProfile(*info);
    d->chromaFormat = info->chromaFormatIdc;
    d->bitDepth = 8u + info->bitDepthLumaMinus8;
    // 8-bit streams in layout 0 and "yv12" keep their pictures as bytes;
    // the other layouts' converters read 16-bit samples.
    d->bytePictures = d->bitDepth == 8 && info->bitDepthChromaMinus8 == 0 &&
                      (info->layout == IDEC_LAYOUT_PLANAR || info->layout == IDEC_LAYOUT_YV12);
    d->converter = converter;
    if (info->layout == IDEC_LAYOUT_PLANAR)
      d->bandConverter = d->bitDepth > 8 ? ConvertPlanarBand16 : ConvertPlanarBand8;
    const uint32_t widthMbs = info->picWidthInMbsMinus1 + 1;
    const uint32_t heightMbs = (info->picHeightInMapUnitsMinus1 + 1) * (2u - (info->frameMbsOnlyFlag ? 1 : 0));
    d->codedWidth = 16 * widthMbs;
    d->codedHeight = 16 * heightMbs;
    const uint32_t subX = d->chromaFormat == 3 ? 1 : 2, subY = d->chromaFormat == 1 ? 2 : 1;
    d->chromaWidth = d->codedWidth / subX;
    d->chromaHeight = d->codedHeight / subY;
    // Crop units of a monochrome stream are whole samples (clause 7.4.2.1.1).
    const uint32_t cropX = d->chromaFormat == 0 ? 1 : subX, cropY = d->chromaFormat == 0 ? 1 : subY;
    const uint32_t cropUnitY = (2u - (info->frameMbsOnlyFlag ? 1 : 0)) * cropY;
    d->cropLeft = cropX * info->frameCropLeftOffset;
    d->cropTop = cropUnitY * info->frameCropTopOffset;
    d->outWidth = info->width;
    d->outHeight = info->height;
    d->sourceWidth = d->outWidth;
    // A 4:2:0 stream opened as "v210" at four thirds of its cropped width
    // (1440 to 1920) is widened by the upscaling step.
    const uint32_t cropRight = cropX * info->frameCropRightOffset;
    const uint32_t cropped = d->codedWidth >= d->cropLeft + cropRight ? d->codedWidth - d->cropLeft - cropRight : 0;
    if (info->layout == IDEC_LAYOUT_V210 && d->chromaFormat == 1 && cropped % 6 == 0 && d->outWidth == cropped / 3 * 4) {
      d->upscale = true;
      d->sourceWidth = cropped;
    }
    if (d->cropLeft + d->sourceWidth > d->codedWidth || d->cropTop + d->outHeight > d->codedHeight)
      return IDEC_ERR_LAYOUT;
    d->outChromaWidth = d->chromaFormat == 0 ? 0 : d->chromaFormat == 3 ? d->outWidth : d->outWidth / 2;
    d->outChromaHeight = d->chromaFormat == 0 ? 0 : d->chromaFormat == 1 ? d->outHeight / 2 : d->outHeight;
    // Pictures held for reordering: the level's DPB; a level without a row
    // of Table A-1 holds the most the standard allows.
    const uint32_t maxMbs = maxDpbMbs(info->levelIdc);
    const uint32_t dpbFrames = maxMbs ? std::max<uint32_t>(1, std::min<uint32_t>(maxMbs / (widthMbs * heightMbs), 16)) : 16;
    d->outputDelay = d->intraOnly ? 0 : dpbFrames;
    // Bands of at least 64 rows, at most one per worker.
    d->copyBands = std::max<uint32_t>(1, std::min<uint32_t>({d->workersWanted, 16, d->outHeight / 64}));
    // References and pictures waiting for output both fit in the DPB; the
    // rest are being built or reconstructed.
    const uint32_t pool = d->intraOnly ? 2 + std::min<uint32_t>(d->workersWanted, 16)
                                       : 2 * dpbFrames + 2 + std::min<uint32_t>(d->workersWanted, 16);
    const size_t samples = (size_t)d->codedWidth * d->codedHeight + 2 * (size_t)d->chromaWidth * d->chromaHeight;
    for (uint32_t i = 0; i < pool; ++i) {
      std::unique_ptr<Picture> p(new Picture());
      // Zero as allocated: sized without a pass over them.
      if (d->bytePictures)
        p->bytes.resize(samples);
      else
        p->samples.resize(samples);
      p->mbs.resize((size_t)widthMbs * heightMbs);
      p->rowMbs.reset(new RowCount[heightMbs]);
      // Each row's bottom lines, kept where predicted pictures are decoded
      // by several workers (4:2:0 and 4:2:2); pages touched only when used.
      if (!d->intraOnly && d->workersWanted > 1 && (d->chromaFormat == 1 || d->chromaFormat == 2))
        p->topLines.reset(new uint16_t[((size_t)d->codedWidth + 2 * (size_t)d->chromaWidth) * heightMbs]);
      d->pictures.push_back(std::move(p));
    }
    // Job records: several in flight per worker, and always one more than
    // the pictures that may wait for reconstruction or output.
    const uint32_t jobs = std::min<uint32_t>(255, std::max<uint32_t>({54, 9 * d->workersWanted, pool + 2}));
    d->scheduler.init(jobs);
    d->payload = std::unique_ptr<uint32_t, void (*)(void*)>(static_cast<uint32_t*>(aligned_alloc(16, kNalFirstBytes)), free);
    d->spsStore = newSpsStore();
    d->ppsStore = newPpsStore();
    if (!d->payload || !d->spsStore || !d->ppsStore) return IDEC_ERR_MEMORY;
    d->nal.payload = d->payload.get();
    d->nal.capacity = kNalFirstBytes;
    d->nal.grow = growPayload;
    d->nal.growCtx = d.get();
    d->wake = kvOSCreateEvent(nullptr, 1, 0, nullptr);
    d->done = kvOSCreateEvent(nullptr, 1, 0, nullptr);
    d->allIdle = kvOSCreateEvent(nullptr, 1, 0, nullptr);
    d->copyDone = kvOSCreateEvent(nullptr, 1, 0, nullptr);
    if (!d->wake || !d->done || !d->allIdle || !d->copyDone) return IDEC_ERR_MEMORY;
    d->workers.reserve(d->workersWanted);
    for (uint32_t i = 0; i < d->workersWanted; ++i) {
      KVHANDLE t = kvOSCreateThread(nullptr, 0, workerEntry, d.get(), 0, nullptr, "intradec");
      if (!t) {
        stopWorkers(d.get());
        return IDEC_ERR_MEMORY;
      }
      d->workers.push_back(t);
    }
    // Open returns with every worker started and waiting for work (a slow
    // start only delays the first decode call, so the wait is bounded).
    Lock lk(d->lock);
    while (d->idle != d->workersWanted) {
      if (d->lock.releaseAndWait(d->allIdle, 2500) != KV_WAIT_OBJECT_0) break;
      kvOSResetEvent(d->allIdle);
    }
  } catch (const std::bad_alloc&) {
    if (d) stopWorkers(d.get());
    return IDEC_ERR_MEMORY;
  }
  *out = d.release();
  return IDEC_OK;
}

extern "C" IDEC_API uint32_t idecDecodeStream(const IdecDecodeCall* call, IdecOutput* out)
{
  if (!call || !call->decoder) return IDEC_STATUS_ERROR;
  DecoderContext* d = contextOf(call->decoder);
  if (call->size > 0 && !call->data) {
    d->errorCode = IDEC_ERR_NULL_DATA;
    return IDEC_STATUS_ERROR;
  }
  if (!out) {
    d->errorCode = IDEC_ERR_NULL;
    return IDEC_STATUS_ERROR;
  }
  out->tag = 0;
  if (d->mfx)
    return decodeMfx(d->mfx.get(), call->data, call->size, call->mode == IDEC_MODE_DRAIN, static_cast<uint8_t*>(out->frame));
  Lock lk(d->lock, std::defer_lock);
  if (!takeLock(lk, d->timeout)) {
    d->errorCode = IDEC_ERR_TIMEOUT;
    return IDEC_STATUS_ERROR | IDEC_STATUS_LOCK_TIMEOUT;
  }
  d->errorCode = 0;
  d->status &= ~(uint32_t)(IDEC_STATUS_FRAME | IDEC_STATUS_SEEK_PENDING | 0x4000 | IDEC_STATUS_ERROR);
  if (d->status & IDEC_STATUS_END) return d->status;
  // A parse begun in the last call may still be extracting a unit.
  while (d->parsing) {
    kvOSResetEvent(d->done);
    d->lock.releaseAndWait(d->done, KV_INFINITE);
  }
  if (call->size > 0) {
    if (!d->inputPending) {
      d->extractor.input = call->data;
      d->extractor.bytesLeft = call->size;
      d->inputTag = call->tag;
      d->inputPending = true;
      d->status &= ~(uint32_t)(IDEC_STATUS_INPUT_USED | IDEC_STATUS_NOT_TAKEN);
    } else if (!(d->status & IDEC_STATUS_NOT_TAKEN)) {
      d->status |= IDEC_STATUS_NOT_TAKEN;
      return d->status;
    }
  }
  d->drain = call->mode == IDEC_MODE_DRAIN;
  d->completeUnit = call->mode == IDEC_MODE_COMPLETE_UNIT;
  // The data ends on a unit boundary: a unit still open is complete.
  if ((d->drain || d->completeUnit) && d->extractor.insideUnit) d->inputPending = true;
  d->frame = static_cast<uint8_t*>(out->frame);
  d->metadata = out->metadata;
  if (d->metadata) d->metadata[0] = 0;
  d->deliveredTag = 0;
  d->callerWaiting = true;
  d->answered = false;
  d->pause = false;
  const auto half = d->timeout / 2;
  // Waits for a worker's done; false when the wait timed out, after any
  // copy into the caller's frame has ended (none is left running behind
  // the call), the time-out answered unless a picture already was.
  const auto awaitDone = [&]() {
    if (d->idle && jobWaiting(d)) kvOSSetEvent(d->wake);
    if (d->lock.releaseAndWait(d->done, waitMs(half)) == KV_WAIT_OBJECT_0) return true;
    while (d->delivering) {
      kvOSResetEvent(d->done);
      d->lock.releaseAndWait(d->done, KV_INFINITE);
    }
    if (!d->answered) {
      d->status |= IDEC_STATUS_ERROR | IDEC_STATUS_LOCK_TIMEOUT;
      d->errorCode = IDEC_ERR_TIMEOUT;
    }
    return false;
  };
  for (;;) {
    // A done set before this look is spent: the look sees its cause.
    kvOSResetEvent(d->done);
    if (d->answered) {
      // A unit used up by the time its picture is out says so in the same
      // answer: the caller's next call brings the next unit, not an empty
      // call only to hear it.
      if (!d->drain && !d->inputPending && !(d->status & IDEC_STATUS_ERROR) &&
          ((d->openFlags & IDEC_OPEN_REPORT_INPUT_USED) || workersIdle(d)))
        d->status |= IDEC_STATUS_INPUT_USED;
      break;
    }
    // A delivery copied in bands goes first: the caller parses while idle
    // workers take the bands, then parses what is left.
    if (d->bandConverter && d->copyBands > 1 && d->frame && outputWanted(d)) {
      d->callerCopying = true;
      runOutput(d, lk);
      d->callerCopying = false;
      while (parseWanted(d) && !d->scheduler.queue[kQueueParse].empty())
        runParse(d, lk, d->scheduler.queue[kQueueParse].pop());
      continue;
    }
    // The caller parses its own input: handed to a worker, each unit would
    // wait for two wake-ups (the worker's, then the caller's), and units
    // parsed late keep fewer pictures in flight than there are workers.
    if (parseWanted(d) && !d->scheduler.queue[kQueueParse].empty()) {
      runParse(d, lk, d->scheduler.queue[kQueueParse].pop());
      continue;
    }
    if (d->streamError) {
      // A copy into the caller's frame under way finishes first and answers
      // this call; at the end of a sequence every picture before the error
      // goes out, one a call, before the error is told.
      const bool before = !d->delivering && d->streamErrorEndsSequence && anyUndelivered(d);
      if (!d->delivering && !before) {
        d->errorCode = mapWorkerError(d->streamError);
        d->streamError = 0;
        d->streamErrorEndsSequence = false;
        d->status |= IDEC_STATUS_ERROR;
        d->deliveredTag = d->streamErrorTag;
        d->streamErrorTag = 0;
        break;
      }
      if (before) {
        if (d->building) closeBuilding(d);
        const Picture* p = nextOutput(d, true);
        if (p && p->state == kPicDecoded) {
          if (deliver(d, lk, true)) d->answered = true;
          continue;
        }
      }
      // The copy, or the next picture's reconstruction, ends with done.
      if (!awaitDone()) break;
      continue;
    }
    const bool inputDone = !d->inputPending && workersIdle(d);
    // Draining: the last picture is complete before anything is forced out.
    if (inputDone && d->drain && d->building) {
      closeBuilding(d);
      continue;
    }
    // The waiting caller delivers its picture itself, idle workers taking
    // bands of the copy: handed to a worker, each picture would wait for
    // two wake-ups (the worker's, then the caller's) with the workers idle.
    if (outputWanted(d)) {
      runOutput(d, lk);
      continue;
    }
    // A worker may be copying one out (it took the job first).
    const bool outputComing = outputWanted(d) || d->delivering;
    if (inputDone && !outputComing) {
      if (d->drain) {
        if (!anyUndelivered(d)) {
          d->status |= IDEC_STATUS_END;
          break;
        }
      } else {
        d->status |= IDEC_STATUS_INPUT_USED;
        break;
      }
    }
    if (!outputComing && !d->inputPending && (d->openFlags & IDEC_OPEN_REPORT_INPUT_USED) && !d->drain) {
      d->status |= IDEC_STATUS_INPUT_USED;
      break;
    }
    // Nothing can move: every picture record is held and none can be output.
    if (!outputComing && d->inputPending && !parseWanted(d) && workersIdle(d) && !d->parsing &&
        d->idle == d->workersWanted) {
      d->streamError = kParseNoBuffer;
      d->inputPending = false;
      continue;
    }
    if (!awaitDone()) break;
  }
  if (d->status & (IDEC_STATUS_FRAME | IDEC_STATUS_ERROR)) out->tag = d->deliveredTag;
  d->callerWaiting = false;
  d->frame = nullptr;
  d->metadata = nullptr;
  return d->status;
}

namespace {

// With the lock held: stops the workers taking jobs and waits, at most
// `limit` (0: no limit), until every one is idle, the job in hand finished.
// A picture being copied out by the caller is waited for too. The pause
// lasts until the next decode call or the reset that follows.
bool pauseWorkers(DecoderContext* d, std::chrono::milliseconds limit)
{
  const auto until = std::chrono::steady_clock::now() + limit;
  d->drain = false;
  d->callerWaiting = false;
  d->status = 0;
  kvOSResetEvent(d->allIdle);
  if (!d->pause) {
    d->pause = true;
    // Idle workers look again: the last one back to sleep sets all-idle.
    kvOSSetEvent(d->wake);
  }
  while (d->idle != d->workersWanted || d->delivering) {
    uint32_t ms = KV_INFINITE;
    if (limit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      ms = (uint32_t)left.count();
    }
    // A copy out ends with done, the last idle worker with all-idle.
    if (d->delivering) {
      kvOSResetEvent(d->done);
      d->lock.releaseAndWait(d->done, ms);
    } else {
      d->lock.releaseAndWait(d->allIdle, ms);
    }
    kvOSResetEvent(d->allIdle);
  }
  return true;
}

// Reset and seek wait for the workers at most half the lock's limit.
std::chrono::milliseconds pauseLimit(const DecoderContext* d)
{
  return std::max(d->timeout, std::chrono::milliseconds(2000)) / 2;
}

} // namespace

extern "C" IDEC_API uint32_t idecResetDecoder(IdecHandle h)
{
  if (!h) return IDEC_ERR_NULL;
  DecoderContext* d = contextOf(h);
  if (d->mfx) return resetMfxDecoder(d->mfx.get());
  Lock lk(d->lock, std::defer_lock);
  if (!takeLock(lk, std::max(d->timeout, std::chrono::milliseconds(2000)))) return IDEC_ERR_TIMEOUT;
  d->inputPending = false;
  if (!pauseWorkers(d, pauseLimit(d))) return IDEC_ERR_TIMEOUT;
  resetState(d);
  return IDEC_OK;
}

extern "C" IDEC_API uint32_t idecSeekStream(IdecHandle h, int32_t frames)
{
  if (!h) return IDEC_ERR_NULL;
  if (frames == 0) return IDEC_OK;
  DecoderContext* d = contextOf(h);
  if (d->mfx) return IDEC_OK;
  if (d->openFlags & IDEC_OPEN_SKIP_B) return IDEC_ERR_SEEK_REFUSED;
  Lock lk(d->lock, std::defer_lock);
  if (!takeLock(lk, std::max(d->timeout, std::chrono::milliseconds(2000)))) return IDEC_ERR_TIMEOUT;
  if (frames > 0) {
    d->skipFrames += (uint32_t)frames;
    return IDEC_OK;
  }
  // Back over the pictures shown last (no further than the first since open
  // or reset). While their records still hold them they go out again,
  // before anything new, and decoding goes on where it was: no pause is
  // needed, records are taken and held under the lock.
  const uint64_t back = (uint64_t)-(int64_t)frames;
  const uint64_t at = d->replayAt;
  const uint64_t from = back >= at ? 0 : at - back;
  const uint64_t oldest = d->shownTotal > kShownKept ? d->shownTotal - kShownKept : 0;
  bool held = from >= oldest;
  for (uint64_t i = from; i < d->shownTotal && held; ++i) {
    const ShownPicture& e = d->shown[i % kShownKept];
    held = e.pic->decodeIndex == e.decodeIndex && (e.pic->state == kPicFree || e.pic->state == kPicDecoded);
  }
  if (held && from == at) return IDEC_OK;  // nothing shown before: already there
  if (held) {
    for (uint64_t i = from; i < at; ++i) ++d->shown[i % kShownKept].pic->holds;
    d->replayAt = from;
    d->status &= ~(uint32_t)IDEC_STATUS_END;
    return IDEC_SEEK_QUEUED;
  }
  // No longer held: the caller feeds from an earlier position into a
  // decoder that keeps only its parameter sets.
  d->inputPending = false;
  if (!pauseWorkers(d, pauseLimit(d))) return IDEC_ERR_TIMEOUT;
  d->pause = false;
  forgetShown(d);
  for (auto& p : d->pictures) {
    p->state = kPicFree;
    p->progress.publish(RowProgress::kComplete);
    p->outputDone = false;
    p->isReference = false;
    p->refPins = 0;
    p->refsPinned = false;
    p->refsNeeded.clear();
  }
  d->scheduler.reset();
  d->building = nullptr;
  d->extractor = NalExtractor();
  d->lastNalType = 0;
  d->status = 0;
  d->refFrameNumKnown = false;
  d->refsLost = false;
  return IDEC_SEEK_NOT_HELD;
}

extern "C" IDEC_API uint32_t idecDecSetThreadAffinityMask(IdecHandle h, uint32_t mask)
{
  if (!h) return IDEC_ERR_NULL;
  DecoderContext* d = contextOf(h);
  // A zero mask would leave a worker nowhere to run: it is not applied.
  if (!mask || d->mfx) return IDEC_OK;
  Lock lk(d->lock);
  d->affinityMask = mask;
  for (KVHANDLE t : d->workers) kvOSSetThreadAffinityMask(t, mask);
  return IDEC_OK;
}

extern "C" IDEC_API uint32_t idecGetDecErrCode(IdecHandle h)
{
  if (!h) return IDEC_ERR_NULL;
  const DecoderContext* d = contextOf(h);
  return d->mfx ? 0u : d->errorCode;
}

extern "C" IDEC_API uint32_t idecCloseDecoder(IdecHandle h)
{
  if (!h) return IDEC_ERR_NULL;
  DecoderContext* d = contextOf(h);
  if (d->mfx) {
    closeMfxDecoder(std::move(d->mfx));
    delete d;
    return IDEC_OK;
  }
  {
    // Workers finish the jobs in hand first; one that does not within half
    // the time-out leaves the decoder open (12), never ended by force.
    Lock lk(d->lock, std::defer_lock);
    if (!takeLock(lk, std::max(d->timeout, std::chrono::milliseconds(2000)))) return IDEC_ERR_TIMEOUT;
    d->inputPending = false;
    if (!pauseWorkers(d, d->timeout / 2)) return IDEC_ERR_TIMEOUT;
  }
  stopWorkers(d);
  delete d;
  return IDEC_OK;
}
