// H.264 MXF files for the probe tests: made by ffmpeg/libx264 once per
// process, some with labels patched in place (same lengths) so that the
// parse takes them for the camera flavours whose first frame is probed.
#pragma once

#include "mxffixtures.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
namespace probefix {

// Replaces every occurrence of `from` with `to` (same length); the count.
inline int Replace(std::vector<uint8_t>& b, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to)
{
  int n = 0;
  for (auto it = b.begin(); (it = std::search(it, b.end(), from.begin(), from.end())) != b.end(); it += long(from.size())) {
    std::copy(to.begin(), to.end(), it);
    ++n;
  }
  return n;
}

inline std::vector<uint8_t> Hex(const char* s)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoul(std::string(s + i, 2), nullptr, 16)));
  return out;
}

// Offset of the first frame-wrapped picture element's value; 0 when none.
inline size_t FirstPictureValue(const std::vector<uint8_t>& b)
{
  const std::vector<uint8_t> key = Hex("060e2b34010201010d01030115010500");
  auto it = std::search(b.begin(), b.end(), key.begin(), key.end());
  if (it == b.end()) return 0;
  size_t at = size_t(it - b.begin()) + 16;
  if (at >= b.size()) return 0;
  uint8_t l = b[at];
  return at + ((l & 0x80) ? 1 + (l & 0x7F) : 1);
}

// The AVC byte-stream container label ffmpeg writes, and the labels the
// parse reads as camera XAVC and as the Sony AVC-Intra container.
const char kAvcContainer[] = "060e2b340401010a0d01030102106001";
const char kRule7Container[] = "060e2b34040101010e04020102030000";
const char kSonyContainer[] = "060e2b34010101ff4b464141000d4d4f";
const char kAvcHigh422Intra[] = "060e2b340401010a0401020201323001";
const char kAvcIntraClass100[] = "060e2b340401010a0401020201323104";

enum Patch : unsigned {
  kNone = 0,
  kRule7 = 1,        // container label: camera XAVC
  kSony = 2,         // container and coding labels: Sony AVC-Intra container
  kSeiFirst = 4,     // the first frame's byte 10 becomes an SEI type (no parameter set)
  kSonyCompany = 8,  // the identification's company name becomes "SONY"
  kWide = 16,        // the picture descriptor's widths of 80 become 1920
  kSliceAsSps = 32,  // in the first frame the SPS becomes filler and the first slice an SPS
};

// Makes `name`.mxf: `frames` pictures of `size` at `rate` through libx264
// with `args`, then the patches. "" when ffmpeg fails or a patch finds
// nothing to change.
inline std::string Make(const std::string& name, const std::string& size, const std::string& rate,
                        const std::string& args, unsigned patch, int frames = 3)
{
  std::string raw = mxffix::Dir() + "/" + name + ".raw.mxf";
  struct stat st {};
  std::string out = mxffix::Dir() + "/" + name + ".mxf";
  if (stat(out.c_str(), &st) == 0 && st.st_size > 0) return out;
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + size + ":r=" + rate + " -frames:v " +
                    std::to_string(frames) + " -c:v libx264 " + args + " -an -f mxf '" + raw + "' 2>&1";
  mxffix::Run(cmd);
  std::vector<uint8_t> b = mxffix::ReadAll(raw);
  if (b.empty()) return "";
  if ((patch & kRule7) && Replace(b, Hex(kAvcContainer), Hex(kRule7Container)) == 0) return "";
  if (patch & kSony) {
    if (Replace(b, Hex(kAvcContainer), Hex(kSonyContainer)) == 0) return "";
    if (Replace(b, Hex(kAvcHigh422Intra), Hex(kAvcIntraClass100)) == 0) return "";
  }
  if (patch & kSeiFirst) {
    size_t v = FirstPictureValue(b);
    if (v == 0 || v + 11 > b.size() || b[v + 10] != 0x67) return "";
    b[v + 10] = 0x06;
  }
  if (patch & kSliceAsSps) {
    size_t v = FirstPictureValue(b);
    const std::vector<uint8_t> sps = {0, 0, 1, 0x67}, idr = {0, 0, 1, 0x65};
    auto at = std::search(b.begin() + long(v), b.end(), sps.begin(), sps.end());
    auto slice = std::search(b.begin() + long(v), b.end(), idr.begin(), idr.end());
    if (v == 0 || at == b.end() || slice == b.end()) return "";
    at[3] = 0x6C;
    slice[3] = 0x67;
  }
  if (patch & kSonyCompany) {
    // "FFmpeg" in UTF-16 becomes "SONY" and two terminating zeros.
    const std::vector<uint8_t> from = {0, 'F', 0, 'F', 0, 'm', 0, 'p', 0, 'e', 0, 'g'};
    const std::vector<uint8_t> to = {0, 'S', 0, 'O', 0, 'N', 0, 'Y', 0, 0, 0, 0};
    if (Replace(b, from, to) == 0) return "";
  }
  if (patch & kWide) {
    // Stored, sampled and display width items (local tag, length 4, value).
    for (const char* tag : {"3203", "3205", "3209"})
      if (Replace(b, Hex((std::string(tag) + "000400000050").c_str()), Hex((std::string(tag) + "000400000780").c_str())) == 0)
        return "";
  }
  std::string path = mxffix::WriteCopy(name + ".mxf", b);
  std::remove(raw.c_str());
  return path;
}

}  // namespace probefix
}  // namespace
