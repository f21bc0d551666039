// Picture descriptor readers: the MPEG video descriptor (AVC-Intra, D-10 and
// MPEG-2 flavours), the reduced server MPEG-2 reader and the camera-maker's
// raw picture descriptor. Each finds its set by a KLV scan from the file
// start and writes the video record and the fields of the parse state.
#include "mxfparse.h"

#include "kvfcc.h"
#include "kvlog.h"
#include "xjqutil.h"

#include <cstdlib>
#include <cstring>

using namespace mxflib;

namespace {

const char kMpegKey[] = "[060e2b34.0253.0101.0d010101.01015100]";
// AVC-Intra pictures are described by an MPEG descriptor (P2 cameras) or
// a CDCI one (SMPTE ST 381-3 writers, ours among them).
const char kAvcCdciKey[] = "[060e2b34.0253.0101.0d010101.01012800]";
const char kArriKey[] = "[060e2b34.0253.010d.0f010101.01010100]";

// Heights and widths beyond this are damaged values, not pictures.
constexpr uint32_t kMaxDimension = 65536;
// A descriptor set longer than this is damage.
constexpr Length kMaxSetBytes = 1 << 20;
// A frame-wrapped MPEG picture element: the AVC-Intra reader's scan stops
// at the first one too (a file without the descriptor).
const char kPictureElementKey[] = "[060e2b34.0102.0101.0d010301.15010500]";

void Codes(MxfParseState& s, uint32_t code)
{
  s.m_video.bmi.compression = code;
  s.m_video.fccHandler = code;
}

void ImageSize(MxfParseState& s)
{
  XJQBITMAPHEADER& b = s.m_video.bmi;
  b.sizeImage = static_cast<uint32_t>(std::abs(b.width)) * static_cast<uint32_t>(std::abs(b.height)) * 3u;
}

void StartValues(MxfParseState& s, uint16_t bits)
{
  XJQVIDEO& v = s.m_video;
  v.bmi.planes = 1;
  v.bmi.bitCount = bits;
  ImageSize(s);
  v.bmi.xPelsPerMeter = v.bmi.yPelsPerMeter = 0;
  v.bmi.clrUsed = v.bmi.clrImportant = 0;
  v.frame.left = v.frame.top = 0;
}

// A bounded dimension property: false when absent or out of range.
bool Dimension(const MDObjectPtr& d, const char* name, int32_t* out)
{
  auto p = d->Child(name);
  if (!p || p->Size() == 0) return false;
  uint32_t x = p->GetUInt(0);
  if (x > kMaxDimension) return false;
  *out = static_cast<int32_t>(x);
  return true;
}

// Separated fields double the read height; other layouts take it as read.
void FieldHeight(MxfParseState& s, uint32_t layout, int32_t h)
{
  XJQVIDEO& v = s.m_video;
  if (layout == 1) {
    v.bmi.height = 2 * h;
    v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
    if (v.bmi.height >= 525) v.pictureFlags |= 0x4;
  } else {
    v.bmi.height = h;
    v.pictureFlags &= ~0x300u;
  }
}

struct AvciRow {
  const char* label;
  uint32_t code;
  uint32_t altCode;   // applies when the descriptor's width equals altWidth
  int32_t altWidth;
  int32_t setWidth;   // 0: unchanged
  uint32_t rate, scale;  // 0: unchanged
  uint16_t bits;      // 0: unchanged
  double spf;         // 0: unchanged
};

#define A(x) "[060e2b34.0401.010a." x "]"
#define D(x) "[060e2b34.0401.010d." x "]"
const AvciRow kAvciRows[] = {
    {A("04010202.01311101"), 0x34363268, 0, 0, 0, 0, 0, 0, 1601.6},
    {A("0d010301.020f6101"), 0x34363268, 0, 0, 0, 0, 0, 0, 1601.6},
    {A("04010202.01322101"), 0x61693536, 0, 0, 1440, 30000, 1001, 10, 1601.6},
    {A("04010202.01322102"), 0x61693535, 0, 0, 1440, 25, 1, 10, 1920},
    {A("04010202.01322103"), 0x61693533, 0, 0, 1440, 30000, 1001, 10, 1601.6},
    {A("04010202.01322104"), 0x61693532, 0, 0, 1440, 25, 1, 10, 1920},
    {A("04010202.01322108"), 0x61693570, 0, 0, 960, 60000, 1001, 10, 800.8},
    {A("04010202.01322109"), 0x61693571, 0, 0, 960, 50, 1, 10, 960},
    {A("04010202.01323101"), 0x61693136, 0x61693536, 1440, 0, 30000, 1001, 10, 1601.6},
    {A("04010202.01323102"), 0x61693135, 0x61693535, 1440, 0, 25, 1, 10, 1920},
    {A("04010202.01323103"), 0x61693133, 0x61693533, 1440, 0, 30000, 1001, 10, 1601.6},
    {A("04010202.01323104"), 0x61693132, 0x61693532, 1440, 0, 25, 1, 10, 1920},
    {A("04010202.01323108"), 0x61693170, 0x61693570, 960, 0, 60000, 1001, 10, 800.8},
    {A("04010202.01323109"), 0x61693171, 0x61693571, 960, 0, 50, 1, 10, 960},
    {"[060e2b34.0401.0103.04010202.01020200]", 0x3031446D, 0, 0, 720, 25, 1, 24, 1920},
    {D("04010202.01323201"), 0x61693236, 0, 0, 0, 0, 0, 10, 0},
    {D("04010202.01323202"), 0x61693235, 0, 0, 0, 0, 0, 10, 0},
    {D("04010202.01323203"), 0x61693233, 0, 0, 0, 0, 0, 10, 0},
    {D("04010202.01323204"), 0x61693232, 0, 0, 0, 0, 0, 10, 0},
    {D("04010202.01323208"), 0x61693270, 0, 0, 0, 0, 0, 10, 0},
    {D("04010202.01323209"), 0x61693271, 0, 0, 0, 0, 0, 10, 0},
};

// The AVC-Intra labels that the MPEG-2 reader hands to the AVC rule.
const char* const kAvcIntraLabels[] = {
    A("04010202.01322101"), A("04010202.01322102"), A("04010202.01322103"), A("04010202.01322104"),
    A("04010202.01322108"), A("04010202.01322109"), A("04010202.01323101"), A("04010202.01323102"),
    A("04010202.01323103"), A("04010202.01323104"), A("04010202.01323108"), A("04010202.01323109"),
    D("04010202.01323201"), D("04010202.01323202"), D("04010202.01323203"), D("04010202.01323204"),
    D("04010202.01323208"), D("04010202.01323209"),
};
#undef A
#undef D

// Class-100 and class-50 AVC-Intra codes by height, scan and rate.
uint32_t AvcIntraClassCode(const XJQVIDEO& v, bool class50)
{
  bool rate25 = v.rate == 25 || v.rate == 50;
  if (std::abs(v.bmi.height) == 720) return v.rate == 50 ? (class50 ? 0x61693571 : 0x61693171) : (class50 ? 0x61693570 : 0x61693170);
  if ((v.pictureFlags & 0x300u) == 0x100u) return rate25 ? (class50 ? 0x61693535 : 0x61693135) : (class50 ? 0x61693536 : 0x61693136);
  return rate25 ? (class50 ? 0x61693532 : 0x61693132) : (class50 ? 0x61693533 : 0x61693133);
}

}  // namespace

int64_t MxfScanForSet(MxfParseState& s, const char* const* keys, size_t keyCount, uint32_t endOffset, bool recoverKeys,
                      size_t* which)
{
  if (!s.m_mxfFile || endOffset == 0 || keyCount == 0) return -1;
  MXFFile& f = *s.m_mxfFile;
  // The end offset counts from the end of the header partition pack (the
  // header byte count does), so the first KLV, that pack, moves the bound.
  int64_t limit = endOffset;
  int64_t p = 0;
  for (bool first = true;; first = false) {
    if (s.Aborted()) return -1;
    UL key;
    if (f.Seek(p) != 0 || !f.ReadKey(key)) return -1;
    std::string text = key.GetString();
    if (recoverKeys) {
      // A damaged key: go on at the next SMPTE key within the bound; with
      // none there is nothing left to find.
      int64_t d = 0;
      if (!MxfFindNextKey(s, text, p, limit, &d)) {
        if (d <= 0) return -1;
        p += d;
        if (f.Seek(p) != 0 || !f.ReadKey(key)) return -1;
        text = key.GetString();
      }
    }
    // The key is compared before the bound is tested: a set that begins
    // exactly at the end offset is still found.
    for (size_t i = 0; i < keyCount; ++i)
      if (text == keys[i]) {
        if (which) *which = i;
        return p;
      }
    Length len = f.ReadBER();
    if (len <= 0) return -1;
    int64_t next = f.Tell() + len;
    if (first && IsPartitionPackKey(key.b)) limit += next;
    if (p >= limit) return -1;
    p = next;
  }
}

MDObjectPtr MxfReadSetAt(MxfParseState& s, int64_t at)
{
  if (!s.m_mxfFile || at < 0) return nullptr;
  // The set as the header metadata parse read it (primer and references
  // resolved), when it is one of those.
  const PartitionPtr& part = s.m_metadataPartition;
  if (part)
    for (const auto& set : part->AllMetadata())
      if (set->GetLocation() == at) return set;
  // Else read here, naming the items through that header's primer.
  MXFFile& f = *s.m_mxfFile;
  UL key;
  if (f.Seek(at) != 0 || !f.ReadKey(key)) return nullptr;
  Length len = f.ReadBER();
  if (len <= 0 || len > kMaxSetBytes) return nullptr;
  DataChunk v = f.Read(static_cast<size_t>(len));
  if (static_cast<Length>(v.size()) != len) return nullptr;
  const Primer* primer = part && part->GetPrimer() ? part->GetPrimer().get() : nullptr;
  MDObjectPtr set = ParseLocalSet(key, v.data(), v.size(), primer, nullptr);
  if (set) set->SetLocation(at);
  return set;
}

MDObjectPtr MxfFindDescriptorSet(MxfParseState& s, const char* key, uint32_t endOffset)
{
  const char* keys[] = {key};
  return MxfReadSetAt(s, MxfScanForSet(s, keys, 1, endOffset, false, nullptr));
}

void MxfAspectCode(MxfParseState& s, const MDObjectPtr& d, bool rejectPictureDimensions)
{
  uint32_t num = 0, den = 0;
  bool have = false;
  if (auto ar = d ? d->Child("AspectRatio") : nullptr) {
    auto n = ar->Child("Numerator"), de = ar->Child("Denominator");
    num = n ? static_cast<uint32_t>(n->GetInt()) : 0;
    den = de ? static_cast<uint32_t>(de->GetInt()) : 0;
    have = true;
  }
  if (have && rejectPictureDimensions) {
    uint32_t h = static_cast<uint32_t>(std::abs(s.m_video.bmi.height));
    if (num >= h || den >= h) have = false;
  }
  if (have) {
    s.m_aspectCode = num * 65536u + den;
  } else {
    XJQVIDEO copy = s.m_video;
    s.m_aspectCode = vidGetAspectRatio(&copy);
  }
}

int32_t GetMXFAVCiEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  StartValues(s, 24);
  const char* keys[] = {kMpegKey, kPictureElementKey, kAvcCdciKey};
  size_t which = 0;
  int64_t at = MxfScanForSet(s, keys, 3, endOffset, false, &which);
  if (at < 0) return -1;
  // A picture element before any descriptor: no properties to read, only
  // the start values stand. Its bytes are not parsed as a set.
  if (which == 1) {
    ImageSize(s);
    return 0;
  }
  MDObjectPtr d = MxfReadSetAt(s, at);
  if (!d) return -1;
  const bool cdci = which == 2;
  const MDObjectPtr coding = d->Child("PictureEssenceCoding");
  const std::string codingLabel = coding ? MxfUlText(coding, "") : std::string();
  const AvciRow* row = nullptr;
  for (const auto& r : kAvciRows)
    if (codingLabel == r.label) {
      row = &r;
      break;
    }
  // A CDCI descriptor of other H.264 is not this reader's.
  if (cdci && !row) return -1;
  uint32_t layout = MxfGetUIntByName(d, "FrameLayout", 0);
  int32_t h = 0, w = 0;
  if (Dimension(d, "DisplayHeight", &h) || Dimension(d, "StoredHeight", &h)) FieldHeight(s, layout, h);
  bool haveWidth = Dimension(d, "DisplayWidth", &w) || Dimension(d, "StoredWidth", &w);
  if (haveWidth) v.bmi.width = w;
  if (coding) {
    if (row) {
      if (row->setWidth) v.bmi.width = row->setWidth;
      if (row->code == 0x3031446D) {
        v.bmi.height = 608;
        v.frame.right = 720;
        v.frame.bottom = 608;
      }
      uint32_t code = row->code;
      if (row->altWidth && haveWidth && w == row->altWidth) code = row->altCode;
      Codes(s, code);
      if (row->rate) {
        v.rate = row->rate;
        v.scale = row->scale;
      }
      if (row->bits) v.bmi.bitCount = row->bits;
      if (row->spf != 0) s.m_samplesPerFrame = row->spf;
    } else {
      Codes(s, v.bmi.width == 960 ? 0x61693536 : 0x61693236);
      v.bmi.bitCount = 10;
      s.m_samplesPerFrame = 1601.6;
    }
  }
  ImageSize(s);
  return 0;
}

int32_t GetMXFMPEG2EssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  StartValues(s, 24);
  // Damaged keys on the way are stepped over to the next SMPTE key.
  const char* keys[] = {kMpegKey};
  MDObjectPtr d = MxfReadSetAt(s, MxfScanForSet(s, keys, 1, endOffset, true, nullptr));
  if (!d) return -1;
  uint32_t depth = 0;
  if (auto cd = d->Child("ComponentDepth")) {
    depth = cd->GetUInt(0);
    s.m_componentDepth = depth;
    if (depth == 8) v.bmi.bitCount = 24;
    else if (depth == 10) v.bmi.bitCount = 30;
  }
  uint32_t layout = MxfGetUIntByName(d, "FrameLayout", 0);
  uint32_t dominance = MxfGetUIntByName(d, "FieldDominance", 0);
  int32_t stored = 0, display = 0;
  bool haveStored = Dimension(d, "StoredHeight", &stored);
  if (!Dimension(d, "DisplayHeight", &display)) {
    if (haveStored) {
      if (layout == 1) {
        v.bmi.height = (stored == 608 || stored == 486) ? stored : 2 * stored;
        v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
        if (v.bmi.height >= 525) v.pictureFlags |= 0x4;
      } else {
        s.m_fieldPerEditUnit = 0;
        v.bmi.height = stored;
        v.pictureFlags &= ~0x300u;
      }
    }
  } else {
    int32_t h = display;
    if (layout == 1) {
      h = 2 * h;
      v.pictureFlags = (v.pictureFlags & ~0x205u) | 0x100u;
      if (dominance == 1 || (dominance != 2 && ((h >= 244 && h <= 288) || h >= 525))) v.pictureFlags |= 0x4;
    } else {
      s.m_fieldPerEditUnit = 0;
      v.pictureFlags &= ~0x300u;
    }
    // A height set by the caller with its vertical-blanking lines survives
    // a display height without them.
    int32_t cur = v.bmi.height;
    bool keep = (h >= 576 && h <= 625 && cur >= 577 && cur <= 625) || (h >= 480 && h <= 525 && cur >= 481 && cur <= 525);
    if (!keep) v.bmi.height = h;
  }
  if (layout == 1 && haveStored) {
    int32_t cur = v.bmi.height;
    if (cur == 576 && 2 * stored == 608) v.bmi.height = 608;
    else if ((cur == 480 || cur == 486) && 2 * stored == 512) v.bmi.height = 512;
  }
  int32_t w = 0, sw = 0;
  bool haveSw = Dimension(d, "StoredWidth", &sw);
  if (Dimension(d, "DisplayWidth", &w)) {
    if (haveSw && sw <= w) w = sw;
    v.bmi.width = w;
  } else if (haveSw) {
    v.bmi.width = sw;
  }
  if (v.bmi.width == 768) v.bmi.width = 720;
  if (v.bmi.height == 2160 && v.bmi.width == 1920) v.bmi.height = 1080;
  else if (v.bmi.height == 960 && v.bmi.width == 720) v.bmi.height = 480;
  else if (v.bmi.height == 1152 && v.bmi.width == 720) v.bmi.height = 576;

  uint64_t r = 50000000;
  const char* rateNames[] = {"BitRate", "BitRate2", "BitRate3"};
  for (const char* n : rateNames)
    if (auto br = d->Child(n)) {
      r = br->GetUInt(0);
      v.suggestedBufferSize = static_cast<uint32_t>(r >> 3);
      v.sampleSize = static_cast<uint32_t>(r / 1000);
      break;
    }
  ErrOut("\nMXF-DataRateKiloBitsSec=%d ", static_cast<int>(v.sampleSize));
  if (auto g = d->Child("MaxGOP")) {
    uint32_t gop = g->GetUInt(0);
    s.m_gopLength = gop ? gop : 15;
  } else {
    if (v.sampleSize >= 30000 && v.sampleSize <= 50000) Codes(s, 0x3031446D);
    s.m_gopLength = 15;
  }
  uint32_t profile = MxfGetUIntByName(d, "ProfileAndLevel", 130);
  if (r == 17500000) {
    if (layout == 0) s.m_fieldPerEditUnit = 0;
    Codes(s, layout == 0 ? 0x3731766D : 0x3731636D);
  } else if (r == 25000000) {
    if (layout == 0) {
      s.m_fieldPerEditUnit = 0;
      Codes(s, profile == 70 ? 0x3263676D : 0x3532766D);
    } else {
      Codes(s, profile == 70 ? 0x3163676D : 0x3532636D);
    }
  } else if (r == 35000000) {
    if (layout == 0) s.m_fieldPerEditUnit = 0;
    Codes(s, layout == 0 ? 0x3533766D : 0x3533636D);
  } else if (!fccIsMpeg(v.bmi.compression)) {
    Codes(s, 0x3130374D);
  }

  auto pec = d->Child("PictureEssenceCoding");
  if (!pec || pec->Size() < 16) {
    Codes(s, 0x3130374D);
  } else {
    std::string label = MxfUlText(pec, "");
    bool avcIntra = false;
    for (const char* l : kAvcIntraLabels)
      if (label == l) avcIntra = true;
    if (label == "[060e2b34.0401.0103.04010202.01040300]" || label == "[060e2b34.0401.0103.04010202.01020300]") {
      Codes(s, 0x7667706D);
    } else if (label == "[060e2b34.0401.010a.04010202.01300000]") {
      Codes(s, 0x4156696E);
    } else if (avcIntra) {
      if (d->Child("ColorRange")) {
        Codes(s, v.bmi.width > 2048 ? 0x78617634 : 0x78617663);
      } else if (auto ec = d->Child("EssenceContainer")) {
        if (MxfUlText(ec, "") == "[060e2b34.0401.010a.0d010301.02106001]" && depth == 8) Codes(s, 0x34363268);
        else if (r == 100 || r == 100000000) Codes(s, AvcIntraClassCode(v, false));
        else if (r == 50000000) Codes(s, AvcIntraClassCode(v, true));
        else Codes(s, 0x4156696E);
      } else {
        Codes(s, 0x4156696E);
      }
    } else if (label == "[060e2b34.0401.010a.04010202.0130007f]" || label == "[060e2b34.0401.010a.04010202.01323001]") {
      Codes(s, v.bmi.width > 2048 ? 0x78617634 : 0x78617663);
    } else if (label == "[060e2b34.0401.010d.04010202.01316001]" || label == "[060e2b34.0401.010d.04010202.01315001]") {
      Codes(s, 0x78617663);
      if (depth == 10) {
        v.bmi.bitCount = 10;
        Codes(s, 0x61323634);
      }
    } else if (label == "[060e2b34.0401.0103.04010202.01201002]" || label == "[060e2b34.0401.0103.04010202.01201003]") {
      Codes(s, 0x48445352);
    } else if (!fccIsMpeg(v.fccHandler)) {
      Codes(s, 0x3130374D);
    }
  }
  MxfAspectCode(s, d, false);
  ImageSize(s);
  return 0;
}

int32_t GetMXFOmneonMPEG2EssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  StartValues(s, 24);
  MDObjectPtr d = MxfFindDescriptorSet(s, kMpegKey, endOffset);
  if (!d) return -1;
  uint32_t layout = MxfGetUIntByName(d, "FrameLayout", 0);
  int32_t h = 0, w = 0;
  if (Dimension(d, "DisplayHeight", &h)) {
    FieldHeight(s, layout, h);
    if (layout != 1) s.m_fieldPerEditUnit = 0;
  }
  if (Dimension(d, "DisplayWidth", &w)) v.bmi.width = w;
  Codes(s, 0x3130374D);
  ImageSize(s);
  return 0;
}

int32_t GetMXFArriEssenceDescriptors(MxfParseState& s, uint32_t endOffset)
{
  XJQVIDEO& v = s.m_video;
  StartValues(s, 12);
  MDObjectPtr d = MxfFindDescriptorSet(s, kArriKey, endOffset);
  if (!d) return -1;
  uint32_t layout = MxfGetUIntByName(d, "FrameLayout", 0);
  if (auto iso = d->Child("ImageStartOffset")) s.m_imageStartOffset = iso->GetUInt(0);
  int32_t h = 0, w = 0;
  if (layout <= 3 && Dimension(d, "StoredHeight", &h)) {
    FieldHeight(s, layout, h);
    if (layout == 0) s.m_fieldPerEditUnit = 0;
  }
  if (Dimension(d, "StoredWidth", &w)) v.bmi.width = w;
  MxfAspectCode(s, d, true);
  ImageSize(s);
  return 0;
}
