// Parameter sets, SEI messages and slice headers built bit by bit: the
// versions of the stores, the scaling-list fall-backs, and the values and
// features the decoder refuses.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "paramsets.h"
#include "sei.h"
#include "slicehdr.h"

using namespace intradec;

namespace {

// Writes RBSP bits; `nal()` gives the payload as the extractor leaves it.
class Bits {
public:
  Bits& u(uint32_t n, uint64_t v)
  {
    for (int i = (int)n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  Bits& ue(uint32_t v)
  {
    const uint64_t x = (uint64_t)v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, x);
  }
  Bits& se(int32_t v) { return ue(v > 0 ? 2u * (uint32_t)v - 1 : 2u * (uint32_t)(-v)); }
  Bits& trailing()
  {
    bits_.push_back(1);
    while (bits_.size() % 8) bits_.push_back(0);
    return *this;
  }
  Bits& bytes(const std::vector<uint8_t>& b)
  {
    for (uint8_t x : b) u(8, x);
    return *this;
  }
  NalUnit nal(int type, int refIdc = 3)
  {
    const size_t size = (bits_.size() + 7) / 8;
    words_.assign(size / 4 + 2, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) words_[i / 32] |= 1u << (31 - i % 32);
    NalUnit n;
    n.nalUnitType = type;
    n.nalRefIdc = (uint8_t)refIdc;
    n.payload = words_.data();
    n.size = (uint32_t)size;
    return n;
  }

private:
  std::vector<int> bits_;
  std::vector<uint32_t> words_;
};

struct SpsFields {
  int profile = 100, level = 30, id = 0, chroma = 1, depth = 0, log2Fn = 0, pocType = 0, pocLsb = 2;
  int width = 10, height = 8, frameMbsOnly = 1, mbaff = 0, bypass = 0;
  bool matrix = false;  // seq_scaling_matrix_present_flag with only list 0 present (delta 1 then 0s)
  int cpbCntMinus1 = -1;  // a NAL HRD block when 0 or more
  int picStruct = 0;
};

Bits spsBits(const SpsFields& f)
{
  Bits b;
  b.u(8, f.profile).u(8, 0).u(8, f.level).ue(f.id);
  if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
    b.ue(f.chroma);
    if (f.chroma == 3) b.u(1, 0);
    b.ue(f.depth).ue(f.depth).u(1, f.bypass).u(1, f.matrix);
    if (f.matrix) {
      b.u(1, 1).se(-6);  // list 0: first entry 2, then every entry 2
      for (int j = 1; j < 16; ++j) b.se(0);
      for (int i = 1; i < 8; ++i) b.u(1, 0);
    }
  }
  b.ue(f.log2Fn).ue(f.pocType);
  if (f.pocType == 0) b.ue(f.pocLsb);
  b.ue(4).u(1, 0).ue(f.width).ue(f.height).u(1, f.frameMbsOnly);
  if (!f.frameMbsOnly) b.u(1, f.mbaff);
  b.u(1, 1).u(1, 0);
  const bool vui = f.cpbCntMinus1 >= 0 || f.picStruct;
  b.u(1, vui);
  if (vui) {
    b.u(1, 0).u(1, 0).u(1, 0).u(1, 0);         // aspect, overscan, signal type, chroma location
    b.u(1, 1).u(32, 1).u(32, 50).u(1, 1);      // timing
    const bool hrd = f.cpbCntMinus1 >= 0;
    b.u(1, hrd);
    if (hrd) {
      b.ue(f.cpbCntMinus1).u(4, 0).u(4, 0);
      for (int i = 0; i <= f.cpbCntMinus1 && i < 40; ++i) b.ue(100).ue(200).u(1, 0);
      b.u(5, 19).u(5, 9).u(5, 5).u(5, 0);
    }
    b.u(1, 0);  // VCL HRD
    if (hrd) b.u(1, 0);
    b.u(1, f.picStruct).u(1, 0);
  }
  return b.trailing();
}

struct Stores {
  SpsRecord* sps = newSpsStore();
  PpsRecord* pps = newPpsStore();
  ~Stores() { freeParameterSets(sps, pps); }
};

Bits ppsBits(int id = 0, int spsId = 0, int groups = 0, int redundant = 0, int numRefIdxL0 = 0, bool tail = true,
             int weighted = 0)
{
  Bits b;
  b.ue(id).ue(spsId).u(1, 1).u(1, 0).ue(groups);
  if (groups) return b.trailing();
  b.ue(numRefIdxL0).ue(0).u(1, weighted).u(2, 0).se(0).se(0).se(-2).u(1, 1).u(1, 0).u(1, redundant);
  if (tail) b.u(1, 1).u(1, 0).se(3);
  return b.trailing();
}

uint32_t addSps(Stores& s, const SpsFields& f, uint32_t stamp = 0, SpsRecord** bound = nullptr)
{
  Bits b = spsBits(f);
  SpsRecord* r = nullptr;
  const uint32_t rc = parseSps(b.nal(7), stamp, s.sps, &r);
  if (bound) *bound = r;
  return rc;
}

uint32_t addPps(Stores& s, Bits b, uint32_t stamp = 0, PpsRecord** bound = nullptr)
{
  PpsRecord* r = nullptr;
  const uint32_t rc = parsePps(b.nal(8), stamp, s.sps, s.pps, &r);
  if (bound) *bound = r;
  return rc;
}

int versions(SpsRecord* head)
{
  int n = 0;
  for (SpsRecord* v = head; v; v = v->nextVersion) ++n;
  return n;
}

} // namespace

TEST(IntradecSps, RepetitionIsDroppedAndAChangeIsANewVersion)
{
  Stores s;
  SpsFields f;
  SpsRecord* a = nullptr;
  SpsRecord* b = nullptr;
  ASSERT_EQ(addSps(s, f, 0, &a), 0u);
  ASSERT_EQ(addSps(s, f, 3, &b), 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(versions(s.sps), 1);
  EXPECT_EQ(a->stamp, 0u);
  ASSERT_EQ(addPps(s, ppsBits(), 1), 0u);
  f.level = 40;
  ASSERT_EQ(addSps(s, f, 5, &b), 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(versions(s.sps), 2);
  EXPECT_EQ(findSps(s.sps, 0, 4), a);
  EXPECT_EQ(findSps(s.sps, 0, 5), b);
  // The set stamped before the change keeps the first version.
  EXPECT_EQ(findPps(s.pps, 0, 9)->sps, a);
  // Another id is a first version of its own.
  f.id = 3;
  ASSERT_EQ(addSps(s, f, 6, &b), 0u);
  EXPECT_EQ(s.sps->nextId, b);
  resetParameterSets(s.sps, s.pps);
  EXPECT_EQ(s.sps->inUse, 0);
  EXPECT_EQ(findSps(s.sps, 0, 9), nullptr);
}

// A stream that changes its sets again and again keeps only the versions a
// later lookup can choose, the first record of each id, and the sequence
// sets something still uses; lookups answer as before.
TEST(IntradecSps, ReplacedVersionsAreFreed)
{
  Stores s;
  SpsFields f;
  SpsRecord* first = nullptr;
  ASSERT_EQ(addSps(s, f, 0, &first), 0u);
  SpsRecord* held = nullptr;
  auto ppsVersions = [&] {
    int n = 0;
    for (PpsRecord* v = s.pps; v; v = v->nextVersion) ++n;
    return n;
  };
  for (uint32_t stamp = 1; stamp <= 200; ++stamp) {
    SCOPED_TRACE(stamp);
    f.level = stamp % 2 ? 40 : 30;
    SpsRecord* sps = nullptr;
    ASSERT_EQ(addSps(s, f, stamp, &sps), 0u);
    if (stamp == 7) held = sps;
    PpsRecord* pps = nullptr;
    ASSERT_EQ(addPps(s, ppsBits(0, 0, 0, 0, (int)(stamp % 3)), stamp, &pps), 0u);
    pruneParameterSets(s.sps, s.pps, stamp, [&](const SpsRecord* v) { return v == held; });
    EXPECT_EQ(findPps(s.pps, 0, stamp), pps);
    EXPECT_EQ(findPps(s.pps, 0, stamp)->s.num_ref_idx_l0_default_active_minus1, stamp % 3);
    EXPECT_EQ(findSps(s.sps, 0, stamp), sps);
    EXPECT_EQ(pps->sps, sps);
    EXPECT_LE(ppsVersions(), 2);
    // The first, the one the first picture set record binds, the newest and the held one.
    EXPECT_LE(versions(s.sps), stamp >= 7 ? 4 : 3);
  }
  EXPECT_EQ(s.sps, first);
  bool heldKept = false;
  for (SpsRecord* v = s.sps; v; v = v->nextVersion) heldKept |= v == held;
  EXPECT_TRUE(heldKept);
  EXPECT_EQ(held->s.level_idc, 40);
}

TEST(IntradecSps, ScalingListsFallBackByRuleA)
{
  Stores s;
  SpsFields f;
  f.matrix = true;
  SpsRecord* r = nullptr;
  ASSERT_EQ(addSps(s, f, 0, &r), 0u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(r->s.ScalingList4x4[0][i], 2);
    EXPECT_EQ(r->s.ScalingList4x4[1][i], 2);
    EXPECT_EQ(r->s.ScalingList4x4[2][i], 2);
    EXPECT_EQ(r->s.ScalingList4x4[3][i], kDefault4x4Inter[i]);
    EXPECT_EQ(r->s.ScalingList4x4[5][i], kDefault4x4Inter[i]);
  }
  EXPECT_EQ(r->s.ScalingList8x8[0][0], 6);   // Default_8x8_Intra
  EXPECT_EQ(r->s.ScalingList8x8[1][0], 9);   // Default_8x8_Inter
  EXPECT_EQ(r->s.ScalingList8x8[0][1], 10);
  // Without a matrix every list is flat.
  SpsFields main;
  main.profile = 77;
  main.id = 1;
  ASSERT_EQ(addSps(s, main, 0, &r), 0u);
  EXPECT_EQ(r->s.chroma_format_idc, 1);
  EXPECT_EQ(r->s.ScalingList8x8[5][63], 16);
}

TEST(IntradecSps, ValuesBeyondTheStandardAreRefused)
{
  struct Case {
    const char* what;
    void (*set)(SpsFields&);
  };
  const Case cases[] = {
      {"bit depth 15", [](SpsFields& f) { f.depth = 7; }},
      {"frame_num of 17 bits", [](SpsFields& f) { f.log2Fn = 13; }},
      {"order count lsb of 17 bits", [](SpsFields& f) { f.pocLsb = 13; }},
      {"33 CPB entries", [](SpsFields& f) { f.cpbCntMinus1 = 32; }},
      {"order count type 3", [](SpsFields& f) { f.pocType = 3; }},
      {"PicWidthInMbs 0 (minus1 wraps)", [](SpsFields& f) { f.width = -1; }},
      {"1025 macroblocks wide", [](SpsFields& f) { f.width = 1024; }},
      {"frame height wraps", [](SpsFields& f) { f.height = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stores s;
    SpsFields f;
    c.set(f);
    EXPECT_EQ(addSps(s, f), (uint32_t)kParseBadValue);
  }
  Stores s;
  SpsFields ok;
  ok.cpbCntMinus1 = 31;
  EXPECT_EQ(addSps(s, ok), 0u);
}

TEST(IntradecPps, RefusalsAndDefaults)
{
  Stores s;
  EXPECT_EQ(addPps(s, ppsBits()), (uint32_t)kParseNoSps);
  ASSERT_EQ(addSps(s, SpsFields()), 0u);
  EXPECT_EQ(addPps(s, ppsBits(1, 0, 1)), (uint32_t)kParseUnsupported);
  EXPECT_EQ(addPps(s, ppsBits(2, 0, 0, 1)), (uint32_t)kParseUnsupported);
  EXPECT_EQ(addPps(s, ppsBits(3, 0, 0, 0, 32)), (uint32_t)kParseBadValue);
  PpsRecord* r = nullptr;
  ASSERT_EQ(addPps(s, ppsBits(4, 0, 0, 0, 0, false), 0, &r), 0u);
  EXPECT_EQ(r->s.second_chroma_qp_index_offset, -2);
  EXPECT_EQ(r->s.transform_8x8_mode_flag, 0);
  EXPECT_EQ(r->s.ScalingList4x4[0][0], 16);
  ASSERT_EQ(addPps(s, ppsBits(5), 0, &r), 0u);
  EXPECT_EQ(r->s.second_chroma_qp_index_offset, 3);
  EXPECT_EQ(r->s.transform_8x8_mode_flag, 1);
  PpsRecord* again = nullptr;
  ASSERT_EQ(addPps(s, ppsBits(5), 2, &again), 0u);
  EXPECT_EQ(again, r);
}

namespace {

struct SeiCase {
  Stores s;
  SpsRecord* sps = nullptr;
  std::unique_ptr<SeiMessages> out{new SeiMessages()};
  explicit SeiCase(SpsFields f = SpsFields()) { addSps(s, f, 0, &sps); }
  uint32_t parse(Bits b) { return parseSei(b.nal(6, 0), sps, out.get()); }
};

Bits& message(Bits& b, uint32_t type, uint32_t size)
{
  while (type >= 255) b.u(8, 255), type -= 255;
  b.u(8, type);
  while (size >= 255) b.u(8, 255), size -= 255;
  return b.u(8, size);
}

const std::vector<uint8_t> kCameraUuid = {0xF7, 0x49, 0x3E, 0xB3, 0xD4, 0x00, 0x47, 0x96,
                                          0x86, 0x86, 0xC9, 0x70, 0x7B, 0x64, 0x37, 0x2A};

// A camera metadata message: uuid, "UMID", 59 units and a tail (497 or
// 503 bytes in all).
Bits cameraMessage(uint8_t firstPack, uint8_t system, size_t tail)
{
  std::vector<uint8_t> body = kCameraUuid;
  for (char c : std::string("UMID")) body.push_back((uint8_t)c);
  auto unit = [&](uint8_t id, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t u[8] = {id, 0, a, b, 0, c, d, 0};
    body.insert(body.end(), u, u + 8);
  };
  unit(firstPack, 0x24, 0x59, 0x58, 0x23);  // 23:58:59:24
  unit(0x14, 0x12, 0x34, 0x56, 0x78);
  unit(0x60, 0x00, system, 0x00, 0x00);
  for (int i = 0; i < 56; ++i) unit(0xFF, 0, 0, 0, 0);
  body.insert(body.end(), tail, 0);
  Bits b;
  message(b, 5, (uint32_t)body.size());
  b.bytes(body);
  return b.trailing();
}

} // namespace

TEST(IntradecSei, MessagesOfOtherTypesAreSkippedAndTheNextIsRead)
{
  SeiCase c;
  Bits b;
  message(b, 4, 3).bytes({0xB5, 0x00, 0x31});
  message(b, 6, 1).u(1, 1).u(1, 1).u(1, 0).u(2, 0).u(3, 4);  // recovery point, 0 frames
  EXPECT_EQ(c.parse(b.trailing()), 0u);
  EXPECT_EQ(c.out->hasRecoveryPoint, 1);
  EXPECT_EQ(c.out->exact_match_flag, 1);
}

TEST(IntradecSei, ShortUserDataIsSkipped)
{
  SeiCase c;
  Bits b;
  message(b, 5, 18).bytes(std::vector<uint8_t>(18, 0x42));
  EXPECT_EQ(c.parse(b.trailing()), 0u);
  EXPECT_EQ(c.out->metadata[0], 0);
}

TEST(IntradecSei, CameraMetadataBlockGivesTheTimeCode)
{
  for (size_t tail : {size_t(11), size_t(5)}) {
    SeiCase c;
    // A tail of 5 bytes goes with system 255 (bits 7 and 4 of the next byte clear).
    EXPECT_EQ(c.parse(cameraMessage(0x13, tail == 5 ? 255 : 25, tail)), 0u) << tail;
    const uint8_t* tc = c.out->metadata + kMetaTimeCode;
    EXPECT_EQ(c.out->metadata[kMetaUmidValid], 1);
    EXPECT_EQ(tc[2] * 10 + tc[3], 24);   // frames
    EXPECT_EQ(tc[5] * 10 + tc[6], 59);   // seconds
    EXPECT_EQ(tc[8] * 10 + tc[9], 58);   // minutes
    EXPECT_EQ(tc[12] * 10 + tc[13], 23); // hours
    EXPECT_EQ(c.out->metadata[kMetaUserBits], 1);
    EXPECT_EQ(c.out->metadata[kMetaUserBits + 7], 8);
  }
  SeiCase wrongPack;
  EXPECT_EQ(wrongPack.parse(cameraMessage(0x12, 25, 11)), (uint32_t)kParseSeiShape);
  EXPECT_EQ(wrongPack.out->metadata[0], 0);
  SeiCase wrongTail;
  EXPECT_EQ(wrongTail.parse(cameraMessage(0x13, 25, 7)), (uint32_t)kParseSeiShape);
}

TEST(IntradecSei, BufferingPeriodAndPictureTiming)
{
  SpsFields f;
  f.cpbCntMinus1 = 0;
  f.picStruct = 1;
  SeiCase c(f);
  Bits b;
  message(b, 0, 6).ue(0).u(20, 90000).u(20, 1234).u(7, 0);
  message(b, 1, 2).u(10, 6).u(6, 2).u(4, 9).u(4, 0);  // pic_struct 9: no timestamps
  EXPECT_EQ(c.parse(b.trailing()), 0u);
  EXPECT_EQ(c.out->initialCpbRemovalDelay[0], 90000u);
  EXPECT_EQ(c.out->initialCpbRemovalDelayOffset[0], 1234u);
  EXPECT_EQ(c.out->cpb_removal_delay, 6u);
  EXPECT_EQ(c.out->dpb_output_delay, 2u);
  EXPECT_EQ(c.out->pic_struct, 9);
  EXPECT_EQ(c.out->numClockTs, 0);
  EXPECT_EQ(numClockTsOf(4), 2);
}

namespace {

struct SliceCase {
  Stores s;
  std::unique_ptr<SliceHeader> h{new SliceHeader()};
  SliceCase()
  {
    SpsFields f;  // 11 x 9 macroblocks, frame_num 4 bits, lsb 6 bits
    addSps(s, f);
    addPps(s, ppsBits());
  }
  uint32_t parse(Bits b, int type = 1, int ref = 2)
  {
    BitReader r;
    return parseSliceHeader(b.nal(type, ref), 0, s.pps, h.get(), &r, nullptr);
  }
};

// A P slice header: list modification, marking and the rest as given.
Bits pSlice(uint32_t firstMb, uint32_t override = 0, uint32_t l0 = 0, std::vector<uint32_t> mmco = {},
           std::vector<uint32_t> modification = {}, int32_t alphaDiv2 = 1, int32_t betaDiv2 = -1)
{
  Bits b;
  b.ue(firstMb).ue(5).ue(0).u(4, 1).u(6, 2);
  b.u(1, override);
  if (override) b.ue(l0);
  b.u(1, modification.empty() ? 0 : 1);
  for (uint32_t v : modification) b.ue(v);
  if (!modification.empty()) b.ue(3);
  b.u(1, mmco.empty() ? 0 : 1);
  for (uint32_t v : mmco) b.ue(v);
  if (!mmco.empty()) b.ue(0);
  b.ue(0).se(-3).ue(0).se(alphaDiv2).se(betaDiv2);  // cabac_init_idc, slice_qp_delta, deblocking
  return b.trailing();
}

} // namespace

TEST(IntradecSliceHeader, AValidPSlice)
{
  SliceCase c;
  ASSERT_EQ(c.parse(pSlice(5)), 0u);
  EXPECT_EQ(c.h->slice_type, kSliceP);
  EXPECT_EQ(c.h->first_mb_in_slice, 5u);
  EXPECT_EQ(c.h->SliceQPY, 23);
  EXPECT_EQ(c.h->slice_beta_offset_div2, -1);
  EXPECT_EQ(c.h->PicSizeInMbs, 99u);
}

TEST(IntradecSliceHeader, RefusalsAfterTheSyntaxIsReadRight)
{
  struct Case {
    const char* what;
    Bits bits;
    uint32_t rc;
  };
  Case cases[] = {
      {"first macroblock past the picture", pSlice(99), kParseBadValue},
      {"17 references in a frame", pSlice(0, 1, 16), kParseBadValue},
      {"long-term: MMCO 2", pSlice(0, 0, 0, {2, 7}), kParseBadValue},
      {"long-term: MMCO 6", pSlice(0, 0, 0, {6, 1}), kParseBadValue},
      {"long-term: MMCO 4", pSlice(0, 0, 0, {4, 2}), kParseBadValue},
      {"alpha offset 7", pSlice(0, 0, 0, {}, {}, 7, 0), kParseBadValue},
      {"beta offset -7", pSlice(0, 0, 0, {}, {}, 0, -7), kParseBadValue},
      {"offsets at their bounds", pSlice(0, 0, 0, {}, {}, -6, 6), 0u},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SliceCase s;
    EXPECT_EQ(s.parse(c.bits), c.rc);
  }
  // The elements behind the refused marking were still read in place.
  SliceCase s;
  EXPECT_EQ(s.parse(pSlice(0, 0, 0, {3, 0, 1})), (uint32_t)kParseBadValue);
  EXPECT_EQ(s.h->slice_qp_delta, -3);
  EXPECT_EQ(s.h->slice_alpha_c0_offset_div2, 1);
  EXPECT_EQ(s.h->mmco[0].longTermFrameIdx, 1u);
  // A long-term entry in the list modification: refused, the rest read in place.
  SliceCase lt;
  EXPECT_EQ(lt.parse(pSlice(0, 0, 0, {}, {0, 1, 2, 4})), (uint32_t)kParseBadValue);
  EXPECT_EQ(lt.h->listOpCount[0], 2u);
  EXPECT_EQ(lt.h->listOps[0][1].idc, 2u);
  EXPECT_EQ(lt.h->slice_qp_delta, -3);
  SliceCase shortTerm;
  EXPECT_EQ(shortTerm.parse(pSlice(0, 0, 0, {}, {0, 1, 1, 0})), 0u);
  EXPECT_EQ(shortTerm.h->listOpCount[0], 2u);
  SliceCase ok;
  EXPECT_EQ(ok.parse(pSlice(0, 1, 15, {1, 0, 5})), 0u);
  EXPECT_EQ(ok.h->usesMmco5, 1);
}

// Coding tools without a decoder here: the header is still read whole (the
// colour plane id in its place), then refused: its picture is an error.
TEST(IntradecSliceHeader, SeparateColourPlanesAndTransformBypassAreRefused)
{
  struct Case {
    const char* what;
    int chroma, bypass;
    bool plane;
  };
  const Case cases[] = {{"transform bypass", 1, 1, false}, {"separate colour planes", 3, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stores s;
    Bits sps;
    sps.u(8, 100).u(8, 0).u(8, 30).ue(0).ue((uint32_t)c.chroma);
    if (c.chroma == 3) sps.u(1, c.plane);
    sps.ue(0).ue(0).u(1, c.bypass).u(1, 0).ue(0).ue(0).ue(2).ue(4).u(1, 0).ue(10).ue(8).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
    SpsRecord* r = nullptr;
    ASSERT_EQ(parseSps(sps.trailing().nal(7), 0, s.sps, &r), 0u);
    ASSERT_EQ(addPps(s, ppsBits()), 0u);
    Bits b;
    b.ue(0).ue(7).ue(0);
    if (c.plane) b.u(2, 2);
    b.u(4, 0).ue(0).u(6, 0).u(1, 0).u(1, 0).se(0).ue(1).trailing();
    std::unique_ptr<SliceHeader> h(new SliceHeader());
    BitReader br;
    EXPECT_EQ(parseSliceHeader(b.nal(5, 3), 0, s.pps, h.get(), &br, nullptr), (uint32_t)kParseBadValue);
    EXPECT_EQ(h->slice_qp_delta, 0);
    EXPECT_EQ(h->disable_deblocking_filter_idc, 1u);
    if (c.plane) {
      EXPECT_EQ(h->colour_plane_id, 2);
    }
  }
}

TEST(IntradecSliceHeader, SpSiAndUnknownPps)
{
  SliceCase c;
  Bits sp;
  sp.ue(0).ue(8).ue(0).trailing();
  EXPECT_EQ(c.parse(sp), (uint32_t)kParseUnsupported);
  Bits si;
  si.ue(0).ue(4).ue(0).trailing();
  EXPECT_EQ(c.parse(si), (uint32_t)kParseUnsupported);
  Bits unknown;
  unknown.ue(0).ue(7).ue(9).trailing();
  EXPECT_EQ(c.parse(unknown), (uint32_t)kParseNoPps);
  // An IDR picture that asks for a long-term reference.
  Bits idr;
  idr.ue(0).ue(7).ue(0).u(4, 0).ue(0).u(6, 0).u(1, 0).u(1, 1).se(0).ue(0).se(0).se(0).trailing();
  EXPECT_EQ(c.parse(idr, 5, 3), (uint32_t)kParseBadValue);
  EXPECT_EQ(c.h->long_term_reference_flag, 1);
}

TEST(IntradecSliceHeader, WeightDenominatorsBeyondSevenAreRefused)
{
  for (uint32_t denom : {7u, 8u, 88u}) {
    SCOPED_TRACE(denom);
    Stores s;
    ASSERT_EQ(addSps(s, SpsFields()), 0u);
    ASSERT_EQ(addPps(s, ppsBits(0, 0, 0, 0, 0, true, 1)), 0u);
    Bits b;
    b.ue(0).ue(5).ue(0).u(4, 1).u(6, 2).u(1, 0).u(1, 0);  // P, no override, no modification
    b.ue(denom).ue(denom).u(1, 0).u(1, 0);                // denominators, one entry without weights
    b.u(1, 0).ue(0).se(0).ue(1).trailing();               // marking, cabac_init_idc, qp, no deblocking
    std::unique_ptr<SliceHeader> h(new SliceHeader());
    BitReader r;
    const uint32_t rc = parseSliceHeader(b.nal(1, 2), 0, s.pps, h.get(), &r, nullptr);
    EXPECT_EQ(rc, denom <= 7 ? 0u : (uint32_t)kParseBadValue);
    if (denom <= 7) {
      EXPECT_EQ(h->weights.lumaWeight[0][0], 128);
    }
  }
}
