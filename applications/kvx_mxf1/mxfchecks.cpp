/*
 * Reads the header metadata of an MXF file into plain facts and tests those facts against the
 * rules of a delivery type. readFacts goes first and, with its helpers, does the work with mxflib;
 * check then uses the filled Facts alone and adds one text per broken rule. The coding names link
 * both halves: codingName makes them from label bytes and the rules compare them as strings. A
 * number the file does not give stays 0, which some rules let pass and others report.
 */
#include "mxfchecks.h"

#include <cstdio>
#include <cstring>

#include "mxflib.h"

namespace mxfcheck {

namespace {

// Picture coding families by the label bytes after the registry prefix
// (byte 8 on): 04.01.02.02.<family>.<kind>.
struct CodingFamily {
  uint8_t b12, b13; // bytes 12 and 13; 0xFF in b13: any
  // The rules compare these names as strings, so a changed spelling here needs the same change in
  // isMpeg2, checkImf and checkDcp.
  const char* name;
};
// The first match wins, so entries with a fixed b13 stand before the 0xFF entry of the same b12:
// 01.31 is H.264, 01.02 falls through to MPEG-2.
constexpr CodingFamily kCodings[] = {
    {0x01, 0x31, "H.264"},   {0x01, 0x32, "H.264"},    {0x01, 0x20, "MPEG-4 Visual"}, {0x01, 0xFF, "MPEG-2"},
    {0x02, 0xFF, "DV"},      {0x03, 0x01, "JPEG 2000"}, {0x03, 0x06, "ProRes"},         {0x03, 0xFF, "JPEG family"},
    {0x71, 0xFF, "DNxHD"},
};

bool isMpeg2(const Picture& p) { return p.coding == "MPEG-2"; }

std::string rateText(int32_t n, int32_t d)
{
  char b[48];
  if (d == 1) snprintf(b, sizeof b, "%d", n);
  else snprintf(b, sizeof b, "%d/%d", n, d);
  return b;
}

// Compares by cross-multiplying in 64 bits, so unreduced fractions match: 50/2 is 25/1, as 50*1 =
// 25*2. A zero denominator, the rate of a file that gives none, matches nothing.
bool rateIs(const Picture& p, int32_t n, int32_t d)
{
  return p.rateDen != 0 && (int64_t)p.rateNum * d == (int64_t)n * p.rateDen;
}

std::string sizeText(const Picture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

void checkOp(const Facts& f, const char* want, std::vector<std::string>& out)
{
  if (f.op != want) out.push_back("operational pattern is " + (f.op.empty() ? std::string("unknown") : f.op) + ", not " + want);
}

// Checks each sound track on its own, up to three texts per track, numbered from 1 in the order of
// the metadata. A file without sound adds nothing.
void checkPcm(const Facts& f, std::initializer_list<uint32_t> rates, std::initializer_list<uint32_t> bits,
              std::vector<std::string>& out)
{
  int n = 0;
  for (const Sound& s : f.sounds) {
    ++n;
    const std::string which = "audio track " + std::to_string(n);
    if (!s.pcm) out.push_back(which + " is not PCM");
    bool rateOk = false, bitsOk = false;
    for (uint32_t r : rates) rateOk |= s.rate == r;
    for (uint32_t b : bits) bitsOk |= s.bits == b;
    if (!rateOk) out.push_back(which + " samples at " + std::to_string(s.rate) + " Hz");
    if (!bitsOk) out.push_back(which + " has " + std::to_string(s.bits) + "-bit samples");
  }
}

void checkXdcam(const Facts& f, std::vector<std::string>& out)
{
  checkOp(f, "OP1a", out);
  if (f.pictures.size() != 1) {
    out.push_back("holds " + std::to_string(f.pictures.size()) + " picture tracks, not one");
    return;
  }
  const Picture& p = f.pictures[0];
  if (!isMpeg2(p)) {
    out.push_back("video coding is " + p.coding + ", not MPEG-2");
    return;
  }
  // Horizontal 2 with vertical 1 is 4:2:2. Subsampling that is not given reads 0 and 0 and so
  // counts as the other case: the 1440 width is allowed and the lower bit rate limit holds.
  const bool hd422 = p.hSub == 2 && p.vSub == 1;
  const bool sizeOk = (p.width == 1920 && p.height == 1080) || (p.width == 1280 && p.height == 720) ||
                      (!hd422 && p.width == 1440 && p.height == 1080);
  if (!sizeOk) out.push_back("picture size " + sizeText(p) + " is none of XDCAM HD's");
  const bool rateOk = rateIs(p, 25, 1) || rateIs(p, 30000, 1001) || rateIs(p, 24000, 1001) || rateIs(p, 50, 1) ||
                      rateIs(p, 60000, 1001);
  if (!rateOk) out.push_back("frame rate " + rateText(p.rateNum, p.rateDen) + " is none of XDCAM HD's");
  if (p.height == 720 && p.interlaced) out.push_back("720-line pictures are interlaced");
  if (p.depth && p.depth != 8) out.push_back("samples of " + std::to_string(p.depth) + " bits, not 8");
  const uint32_t limit = hd422 ? 50000000u : 35000000u;
  // One percent of tolerance: 50000000 allows up to 50500000, 35000000 up to 35350000. A bit rate
  // not given is 0 and passes.
  if (p.bitRate > limit + limit / 100)
    out.push_back("video bit rate " + std::to_string(p.bitRate) + " exceeds " + std::to_string(limit));
  uint32_t channels = 0;
  // A track that gives no channel count is taken as one channel, so nine such tracks already
  // exceed the limit of 8.
  for (const Sound& s : f.sounds) channels += s.channels ? s.channels : 1;
  if (channels > 8) out.push_back(std::to_string(channels) + " audio channels, more than 8");
  checkPcm(f, {48000}, {16, 24}, out);
}

void checkImf(const Facts& f, std::vector<std::string>& out)
{
  checkOp(f, "OP1a", out);
  if (f.essenceTracks != 1) out.push_back("holds " + std::to_string(f.essenceTracks) + " essence tracks, not one");
  for (const Picture& p : f.pictures)
    if (p.coding != "JPEG 2000" && p.coding != "ProRes") out.push_back("video coding is " + p.coding + ", not JPEG 2000 or ProRes");
  checkPcm(f, {48000, 96000}, {24}, out);
}

void checkDcp(const Facts& f, std::vector<std::string>& out)
{
  checkOp(f, "OP-Atom", out);
  if (f.essenceTracks != 1) out.push_back("holds " + std::to_string(f.essenceTracks) + " essence tracks, not one");
  for (const Picture& p : f.pictures) {
    if (p.coding != "JPEG 2000") out.push_back("video coding is " + p.coding + ", not JPEG 2000");
    static const uint32_t sizes[][2] = {{2048, 1080}, {1998, 1080}, {2048, 858}, {4096, 2160}, {3996, 2160}, {4096, 1716}};
    bool sizeOk = false;
    for (const auto& s : sizes) sizeOk |= p.width == s[0] && p.height == s[1];
    if (!sizeOk) out.push_back("picture size " + sizeText(p) + " is none of a DCP's");
    if (!(rateIs(p, 24, 1) || rateIs(p, 25, 1) || rateIs(p, 30, 1) || rateIs(p, 48, 1) || rateIs(p, 50, 1) ||
          rateIs(p, 60, 1)))
      out.push_back("frame rate " + rateText(p.rateNum, p.rateDen) + " is none of a DCP's");
    if (p.interlaced) out.push_back("pictures are interlaced");
  }
  checkPcm(f, {48000, 96000}, {24}, out);
}

bool rational(const mxflib::MDObjectPtr& o, const char* name, int32_t& n, int32_t& d)
{
  if (!o) return false;
  const mxflib::MDObjectPtr r = o->Child(name);
  if (!r) return false;
  r->ExpandValue();
  n = r->GetInt("Numerator", 0);
  d = r->GetInt("Denominator", 0);
  // Where the expanded value yields no denominator, the eight raw bytes are read as two big-endian
  // 32-bit numbers: 00 00 75 30 00 00 03 E9 gives 30000/1001.
  if (d == 0 && r->Size() == 8) {
    const auto& v = r->GetData();
    n = (int32_t)((uint32_t)v[0] << 24 | (uint32_t)v[1] << 16 | (uint32_t)v[2] << 8 | v[3]);
    d = (int32_t)((uint32_t)v[4] << 24 | (uint32_t)v[5] << 16 | (uint32_t)v[6] << 8 | v[7]);
  }
  return d != 0;
}

std::string opName(const mxflib::MDObjectPtr& op)
{
  if (!op || op->Size() != 16) return std::string();
  const uint8_t* u = op->GetData().data();
  static const uint8_t prefix[12] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01};
  // Bytes 4 to 7 are left out of the comparison, so labels that differ only there are still
  // recognised.
  if (memcmp(u, prefix, 4) != 0 || memcmp(u + 8, prefix + 8, 4) != 0) return std::string();
  if (u[12] == 0x10) return "OP-Atom";
  if (u[12] >= 1 && u[12] <= 3 && u[13] >= 1 && u[13] <= 3) {
    char b[8];
    // Byte 12 gives the digit and byte 13 the letter: 1 and 1 make OP1a, 3 and 2 make OP3b.
    snprintf(b, sizeof b, "OP%u%c", u[12], "abc"[u[13] - 1]);
    return b;
  }
  return std::string();
}

} // namespace

// Reads bytes 8 to 13, so the caller must have checked the length; readFacts accepts only 16-byte
// labels.
std::string codingName(const uint8_t* ul)
{
  if (ul[8] != 0x04 || ul[9] != 0x01 || ul[10] != 0x02) return "unknown";
  if (ul[11] == 0x01) return "uncompressed";
  if (ul[11] != 0x02) return "unknown";
  for (const CodingFamily& c : kCodings)
    if (ul[12] == c.b12 && (c.b13 == 0xFF || ul[13] == c.b13)) return c.name;
  return "unknown";
}

// Adds to facts without clearing them, so the caller passes a fresh object. On false, facts may be
// partly filled and why holds the reason.
bool readFacts(const char* path, Facts& facts, std::string& why)
{
  auto file = std::make_shared<mxflib::MXFFile>();
  if (!file->Open(path)) {
    why = "not an MXF file (no header partition)";
    return false;
  }
  if (file->Seek(0) != 0) {
    why = "the header partition does not read";
    return false;
  }
  mxflib::PartitionPtr header = file->ReadPartition();
  if (!header) {
    why = "the header partition does not read";
    return false;
  }
  facts.op = opName(header->Child("OperationalPattern"));
  if (header->ReadMetadata() == 0) {
    why = "the header partition holds no metadata";
    return false;
  }
  bool any = false;
  for (const mxflib::MDObjectPtr& o : header->AllMetadata()) {
    // A MultipleDescriptor only groups the others and would count once too often: one picture and
    // eight sound descriptors under it make nine essence tracks, not ten.
    if (!o || !o->IsA("FileDescriptor") || o->IsA("MultipleDescriptor")) continue;
    any = true;
    ++facts.essenceTracks;
    if (o->IsA("GenericPictureEssenceDescriptor")) {
      Picture p;
      const mxflib::MDObjectPtr coding = o->Child("PictureEssenceCoding");
      if (coding && coding->Size() == 16) {
        memcpy(p.codingUL, coding->GetData().data(), 16);
        p.coding = codingName(p.codingUL);
      } else {
        p.coding = "unknown";
      }
      const uint32_t layout = o->GetUInt("FrameLayout", 0);
      p.interlaced = layout == 1 || layout == 4;
      // The picture shown: the displayed area, else the sampled one, else
      // the stored one (stored 1080-line pictures have 1088 lines).
      uint32_t h = o->GetUInt("DisplayHeight", 0);
      if (!h) h = o->GetUInt("SampledHeight", 0);
      if (!h) h = o->GetUInt("StoredHeight", 0);
      // Layouts 1 and 4 are taken to give the height of one field, so 540 lines become 1080.
      p.height = layout == 1 || layout == 4 ? h * 2 : h;
      p.width = o->GetUInt("DisplayWidth", 0);
      if (!p.width) p.width = o->GetUInt("SampledWidth", 0);
      if (!p.width) p.width = o->GetUInt("StoredWidth", 0);
      rational(o, "SampleRate", p.rateNum, p.rateDen);
      p.hSub = o->GetUInt("HorizontalSubsampling", 0);
      p.vSub = o->GetUInt("VerticalSubsampling", 0);
      p.depth = o->GetUInt("ComponentDepth", 0);
      p.bitRate = o->GetUInt("BitRate", 0);
      facts.pictures.push_back(p);
    } else if (o->IsA("GenericSoundEssenceDescriptor")) {
      Sound s;
      int32_t n = 0, d = 0;
      // Whole Hz, the fraction cut off: 48000000/1001 becomes 47952 and so fails a 48000 rule.
      if (rational(o, "AudioSamplingRate", n, d) && d > 0) s.rate = (uint32_t)(n / d);
      s.bits = o->GetUInt("QuantizationBits", 0);
      s.channels = o->GetUInt("ChannelCount", 0);
      s.pcm = o->IsA("WaveAudioDescriptor");
      facts.sounds.push_back(s);
    }
  }
  if (!any) {
    why = "the header metadata describes no essence";
    return false;
  }
  return true;
}

// True means the type was judged, not that the file passed; that is an empty failures list. Type
// names are case-sensitive.
bool check(const std::string& type, const Facts& facts, std::vector<std::string>& failures)
{
  failures.clear();
  if (type == "XDCAM") checkXdcam(facts, failures);
  else if (type == "IMF") checkImf(facts, failures);
  else if (type == "DCP") checkDcp(facts, failures);
  else return false;
  return true;
}

} // namespace mxfcheck
