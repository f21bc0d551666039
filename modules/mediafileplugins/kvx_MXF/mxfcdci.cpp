// CDCI picture essence descriptor reading.
#include "mxfparse.h"

#include "kvfcc.h"
#include "kvlog.h"

#include <cstdlib>
#include <cstring>

using namespace mxflib;

namespace {

const char kCdciKey[] = "[060e2b34.0253.0101.0d010101.01012800]";
const char kSonyContainer[] = "[060e2b34.0101.01ff.4b464141.000d4d4f]";

enum Action : uint8_t {
  kCodeDepthBuffer,  // codes, optional depth, buffer 25,000,000
  kPitch10,          // codes and the 10-bit pitch rule
  kJpeg2000,
  kJpeg2000Generic,  // the first frame's codestreams tell fields from frames
  kAvc,
  kAvcIntra2,
  kAvcIntra1,
  kDv25,
  kDvCode,
  kMpeg2,
  kH264,
  kSonyLongGop,
  kM701,
  kMx3n,
  kMp4v,
  kYuv2,
  kJxs,
  kUyvy,
};

struct CodingRow {
  const char* label;
  bool exact;
  Action action;
  uint32_t code;
  uint32_t depth;   // 0: unchanged
  uint32_t chroma;  // 0: unchanged
  uint32_t buffer;  // 0: unchanged
  bool fieldsOff;
};

#define L(g, x) "[060e2b34.0401." g "." x "]"
const CodingRow kRows[] = {
    {L("0103", "04010202.01201002"), false, kCodeDepthBuffer, 0x48445352, 10, 0, 25000000, true},
    {L("0103", "04010202.01201003"), false, kCodeDepthBuffer, 0x48445352, 10, 0, 25000000, true},
    {L("010a", "04010202.0301017f"), false, kJpeg2000, 0, 10, 0, 25000000, false},
    {L("010a", "04010202.03010102"), false, kJpeg2000, 0, 10, 0, 25000000, false},
    {L("0107", "04010202.03010100"), false, kJpeg2000Generic, 0, 0, 0, 25000000, false},
    {L("010a", "04010202.71070000"), false, kPitch10, 0x41566434, 0, 0, 0, false},
    {L("010a", "04010202.71010000"), false, kPitch10, 0x41563130, 0, 0, 0, false},
    {L("010a", "04010202.71030000"), false, kCodeDepthBuffer, 0x41566432, 8, 0, 25000000, false},
    {L("010a", "04010202.71040000"), false, kCodeDepthBuffer, 0x41566433, 8, 0, 25000000, false},
    {L("010a", "04010202.71080000"), false, kCodeDepthBuffer, 0x41566435, 8, 0, 25000000, false},
    {L("010a", "04010202.71090000"), false, kCodeDepthBuffer, 0x41566436, 8, 0, 25000000, false},
    {L("010a", "04010202.710a0000"), false, kCodeDepthBuffer, 0x646E3169, 8, 0, 25000000, false},
    {L("010a", "04010202.71100000"), false, kPitch10, 0x41566437, 0, 0, 0, false},
    {L("010a", "04010202.71110000"), false, kCodeDepthBuffer, 0x41566438, 8, 0, 25000000, false},
    {L("010a", "04010202.71120000"), false, kCodeDepthBuffer, 0x41566439, 8, 0, 25000000, false},
    {L("010a", "04010202.71130000"), false, kCodeDepthBuffer, 0x41566430, 8, 0, 25000000, false},
    {L("010a", "04010202.71160000"), false, kCodeDepthBuffer, 0x646E7241, 0, 0, 25000000, false},
    {L("010a", "04010202.71180000"), false, kCodeDepthBuffer, 0x646E3770, 8, 0, 25000000, false},
    {L("010a", "04010202.71190000"), false, kCodeDepthBuffer, 0x646E3170, 8, 0, 25000000, false},
    {L("010a", "04010202.711a0000"), false, kCodeDepthBuffer, 0x646E3169, 8, 0, 25000000, false},
    {L("010a", "04010202.71240000"), false, kCodeDepthBuffer, 0x646E7241, 0, 0, 25000000, false},
    {L("010a", "04010202.71250000"), false, kPitch10, 0x646E7271, 0, 0, 0, false},
    {L("010a", "04010202.71260000"), false, kCodeDepthBuffer, 0x646E7268, 8, 0, 25000000, false},
    {L("010a", "04010202.71270000"), false, kCodeDepthBuffer, 0x646E7273, 0, 0, 25000000, false},
    {L("010a", "04010202.71280000"), false, kCodeDepthBuffer, 0x646E726C, 0, 0, 25000000, false},
    {L("010a", "04010201.01020201"), false, kCodeDepthBuffer, 0x76323130, 0, 0, 25000000, false},
    // 8-bit UYVY, stored as the host's own 4:2:2 layout.
    {L("010a", "04010201.01020101"), false, kUyvy, 0x32767579, 8, 0x422, 0, false},
    // AVC: writers differ in the label's version byte (0a or 0d), which
    // says nothing of the coding.
    {L("010a", "04010202.01323001"), false, kAvc, 0, 0, 0x422, 0, false},
    {L("010a", "04010202.01323003"), false, kAvc, 0, 0, 0x422, 0, false},
    {L("010d", "04010202.01316001"), false, kAvc, 0, 0, 0x422, 0, false},
    {L("010d", "04010202.01315001"), false, kAvc, 0, 0, 0x444, 0, false},
    {L("010d", "04010202.01314001"), false, kAvc, 0, 0, 0x420, 0, false},
    // Baseline, constrained baseline, main and extended: 4:2:0 as high.
    {L("010a", "04010202.01311001"), false, kAvc, 0, 0, 0x420, 0, false},
    {L("010a", "04010202.01311101"), false, kAvc, 0, 0, 0x420, 0, false},
    {L("010a", "04010202.01312001"), false, kAvc, 0, 0, 0x420, 0, false},
    {L("010a", "04010202.01313001"), false, kAvc, 0, 0, 0x420, 0, false},
    {L("010d", "04010202.01323201"), true, kAvcIntra2, 0x61693236, 10, 0x422, 25000000, false},
    {L("010d", "04010202.01323202"), true, kAvcIntra2, 0x61693235, 10, 0x422, 25000000, false},
    {L("010d", "04010202.01323203"), true, kAvcIntra2, 0x61693233, 10, 0x422, 25000000, false},
    {L("010d", "04010202.01323204"), true, kAvcIntra2, 0x61693232, 10, 0x422, 25000000, false},
    {L("010d", "04010202.01323208"), true, kAvcIntra2, 0x61693270, 10, 0x422, 25000000, false},
    {L("010d", "04010202.01323209"), true, kAvcIntra2, 0x61693271, 10, 0x422, 25000000, false},
    {L("010a", "04010202.01322101"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01322102"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01322103"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01322104"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01322108"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01322109"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323101"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323102"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323103"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323104"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323108"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01323109"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("010a", "04010202.01300000"), true, kAvcIntra1, 0, 0, 0, 12500000, false},
    {L("0101", "04010202.02020200"), true, kDv25, 0, 8, 0x420, 3125000, true},
    {L("0101", "04010202.02020100"), true, kDv25, 0, 8, 0x420, 3125000, true},
    {L("0101", "04010202.02010200"), true, kDv25, 0, 8, 0x420, 3125000, true},
    {L("0101", "04010202.02020400"), true, kDvCode, 0x30357664, 8, 0x422, 6250000, true},
    {L("0101", "04010202.02020300"), true, kDvCode, 0x30357664, 8, 0x422, 6250000, true},
    {L("0101", "04010202.02020600"), true, kDvCode, 0x64766835, 8, 0x422, 12500000, true},
    {L("0101", "04010202.02020500"), true, kDvCode, 0x64766836, 8, 0x422, 12500000, true},
    {L("0103", "04010202.01040300"), false, kMpeg2, 0x7667706D, 8, 0x422, 6250000, false},
    {L("0103", "04010202.01020300"), false, kMpeg2, 0x7667706D, 8, 0x422, 6250000, false},
    {L("0103", "0e040201.02030102"), true, kH264, 0x34363268, 8, 0x420, 0, false},
    {L("0101", "0e040201.02040100"), false, kSonyLongGop, 0x3130374D, 8, 0x422, 6250000, false},
    {L("0101", "0e040201.02030000"), false, kM701, 0x3130374D, 0, 0, 0, false},
    {L("0101", "0e040301.02030000"), false, kM701, 0x3130374D, 0, 0, 0, false},
    {L("0103", "04010202.01011100"), false, kM701, 0x3130374D, 0, 0, 0, false},
    {L("0103", "04010202.01030300"), false, kM701, 0x3130374D, 0, 0, 0, false},
    {L("0101", "04010202.01020106"), true, kMx3n, 0x6D78336E, 0, 0, 6250000, false},
    {L("0101", "04010202.01020102"), true, kMx3n, 0x6D78336E, 0, 0, 6250000, false},
    {L("0103", "04010202.01200204"), false, kMp4v, 0x6D703476, 0, 0, 0, false},
    {L("0101", "0e040301.01030200"), false, kYuv2, 0x32767579, 0, 0, 0, false},
    {L("010d", "04010202.03080500"), false, kJxs, 0x6A78796C, 0, 0, 0, false},
    {L("010d", "04010202.03080200"), false, kJxs, 0x6A78796D, 0, 0, 0, false},
};
#undef L

uint32_t Pitch10(int32_t width) { return static_cast<uint32_t>((std::abs(width) + 47) / 48 * 48 * 8 / 3); }

void Codes(MxfParseState& s, uint32_t code)
{
  s.m_video.bmi.compression = code;
  s.m_video.fccHandler = code;
}

}  // namespace

int32_t GetMXFCDCIEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  v.bmi.planes = 1;
  v.bmi.sizeImage = static_cast<uint32_t>(std::abs(v.bmi.width) * std::abs(v.bmi.height) * 3);
  v.bmi.xPelsPerMeter = v.bmi.yPelsPerMeter = 0;
  v.bmi.clrUsed = v.bmi.clrImportant = 0;
  v.frame.left = v.frame.top = 0;
  MDObjectPtr d = MxfFindDescriptorSet(s, kCdciKey, endOffset);
  if (!d) return -1;

  if (auto sr = d->Child("SampleRate")) {
    auto n = sr->Child("Numerator"), de = sr->Child("Denominator");
    v.rate = n ? static_cast<uint32_t>(n->GetInt()) : 0;
    v.scale = de ? static_cast<uint32_t>(de->GetInt()) : 0;
    if (v.rate && v.scale) {
      s.m_sys.rate = v.rate;
      s.m_sys.scale = v.scale;
    } else {
      v.rate = s.m_sys.rate;
      v.scale = s.m_sys.scale;
    }
  }
  std::string container;
  if (auto ec = d->Child("EssenceContainer")) {
    container = MxfUlText(ec, "");
    s.m_privateCodec = container.compare(0, 12, "[060e2b34.04") == 0 ? 0 : 25;
    if (container == "[060e2b34.0401.0107.0d010301.020c0100]") s.m_fieldPerEditUnit = 1;
  }
  if (auto codec = d->Child("Codec")) {
    std::string t = MxfUlText(codec, "");
    if (t.compare(0, 16, std::string("{d13e0248-bad3-11dc-95ff-0016cb934dd1}"), 0, 16) == 0) s.m_privateCodec = 25;
  }
  // Codec private data goes into the palette area after the picture header;
  // data that does not fit is ignored.
  if (auto extra = d->Child("ExtraData")) {
    size_t n = extra->Size();
    if (n < sizeof v.palette) {
      v.bmi.size = static_cast<uint32_t>(n + 86);
      std::memset(v.palette, 0, sizeof v.palette);
      if (n) std::memcpy(v.palette, extra->GetData().data(), n);
      v.pictureFlags = (v.pictureFlags & ~0x0D000000u) | 0x02000000u;
    }
  }
  uint32_t layout = 0;
  bool haveLayout = false;
  if (auto fl = d->Child("FrameLayout")) {
    layout = fl->GetUInt();
    haveLayout = true;
  }
  auto hp = d->Child(v.bmi.compression == 0x4156444A ? "DisplayHeight" : "StoredHeight");
  if (haveLayout && hp && hp->Size() > 0) {
    int32_t h = static_cast<int32_t>(hp->GetUInt());
    if (h > 0 && h <= 65536) {
      if (layout == 1) {
        if (s.m_fieldPerEditUnit) {
          v.bmi.height = h;
          if (h < 525) {
            v.bmi.height = 2 * h;
            s.m_fieldHeightDoubled = 1;
          }
        } else {
          v.bmi.height = 2 * h;
        }
        v.pictureFlags = (v.pictureFlags & ~0x201u) | 0x100u;
        if (!fccIsJPEG2000(v.bmi.compression)) {
          if (v.bmi.height > 524) v.pictureFlags |= 0x4;
          else v.pictureFlags &= ~0x4u;
        }
      } else if (layout == 3 || layout == 4) {
        v.bmi.height = h;
        v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
        if (h > 524) v.pictureFlags |= 0x4;
      } else {
        s.m_fieldPerEditUnit = 0;
        v.bmi.height = h;
        v.pictureFlags &= ~0x300u;
      }
    }
  }
  uint32_t depth = 8;
  if (auto cd = d->Child("ComponentDepth")) {
    depth = cd->GetUInt();
    s.m_componentDepth = depth;
    v.bmi.bitCount = static_cast<uint16_t>(depth == 10 ? 30 : depth);
  }
  if (auto sw = d->Child("StoredWidth")) {
    uint32_t w = sw->GetUInt();
    if (w <= 65536) v.bmi.width = static_cast<int32_t>(w);
  }
  MxfAspectCode(s, d, false);
  if (auto pec = d->Child("PictureEssenceCoding")) {
    std::string label = MxfUlText(pec, "");
    const CodingRow* row = nullptr;
    for (const auto& r : kRows) {
      if (r.action == kSonyLongGop && s.m_opAtom) continue;
      if (r.exact ? label == r.label : MxfLabelEquals(label, r.label)) {
        row = &r;
        break;
      }
    }
    if (!row) {
      ErrOut("Unknown CDCI codec: <%s>. Please send a sample of this file to the support address.", label.c_str());
    } else {
      if (row->depth) s.m_componentDepth = row->depth;
      if (row->chroma) s.m_chromaCode = row->chroma;
      if (row->buffer) v.suggestedBufferSize = row->buffer;
      if (row->fieldsOff) s.m_fieldPerEditUnit = 0;
      int32_t w = v.bmi.width;
      switch (row->action) {
      case kCodeDepthBuffer:
      case kDvCode:
      case kMpeg2:
      case kH264:
      case kM701:
      case kMp4v:
      case kAvcIntra2:
        Codes(s, row->code);
        break;
      case kPitch10:
        Codes(s, row->code);
        v.bytesPerLine = Pitch10(w);
        s.m_componentDepth = 10;
        v.suggestedBufferSize = 25000000;
        break;
      case kJpeg2000:
        if (layout == 1) s.m_fieldPerEditUnit = 1;
        break;
      case kJpeg2000Generic:
        break;
      case kAvc: {
        const bool lowChroma = row->chroma == 0x420;
        if (s.m_op1b) {
          Codes(s, w < 2048 ? 0x61764C54 : 0x61766334);
          if (w <= 720) Codes(s, 0x34363268);
        } else {
          s.m_avcCoding = 1;
          if (w >= 2048) {
            Codes(s, 0x78617634);
          } else {
            Codes(s, 0x78617663);
            if (w <= 720) Codes(s, 0x34363268);
          }
        }
        if (depth == 8 && !lowChroma) Codes(s, 0x34363268);
        v.suggestedBufferSize = 25000000;
        break;
      }
      case kAvcIntra1:
        if (container == kSonyContainer) {
          Codes(s, 0x78617663);
          s.m_xavcContainer = 1;
          s.m_fieldPerEditUnit = 0;
        } else {
          uint32_t code = 0x61693136;
          if (std::abs(v.bmi.height) == 720) code = v.rate == 50 ? 0x61693171 : 0x61693170;
          Codes(s, code);
          s.m_componentDepth = 10;
          s.m_chromaCode = 0x422;
          s.m_fieldPerEditUnit = 0;
        }
        break;
      case kDv25:
        Codes(s, s.m_privateCodec ? 0x41563264 : 0x35327664);
        break;
      case kSonyLongGop:
        if (MxfLabelEquals(container, kSonyContainer)) {
          s.m_componentDepth = 8;
          s.m_chromaCode = 0x422;
          Codes(s, 0x3130374D);
          v.suggestedBufferSize = 6250000;
          s.m_descriptorError = 1;
        }
        break;
      case kMx3n:
        Codes(s, row->code);
        if (s.m_editUnitBytes == 0) s.m_editUnitBytes = 0x2B800;
        break;
      case kYuv2:
        v.bmi.compression = row->code;
        v.bytesPerLine = Pitch10(w);
        v.suggestedBufferSize = v.bytesPerLine * static_cast<uint32_t>(std::abs(v.bmi.height));
        v.bmi.bitCount = 16;
        s.m_elementOffset = 853991;
        s.m_editUnitBytes = 0x234000;
        break;
      case kJxs:
        Codes(s, row->code);
        v.bmi.bitCount = static_cast<uint16_t>(depth);
        break;
      case kUyvy:
        Codes(s, row->code);
        v.bmi.bitCount = 16;
        v.bytesPerLine = static_cast<uint32_t>(std::abs(w)) * 2;
        v.suggestedBufferSize = v.bytesPerLine * static_cast<uint32_t>(std::abs(v.bmi.height));
        v.bmi.sizeImage = v.suggestedBufferSize;
        break;
      }
    }
  }
  if (v.bmi.compression == 0x76323130) {
    v.bytesPerLine = Pitch10(v.bmi.width);
    v.suggestedBufferSize = v.bytesPerLine * static_cast<uint32_t>(std::abs(v.bmi.height));
    v.bmi.bitCount = 16;
  }
  return 0;
}
