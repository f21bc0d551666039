// Labels of ffmpeg's MXF files and their rewriting in place, for layouts
// that ffmpeg does not write (AES3 or clip-wrapped sound, OP-Atom pictures
// with a sound track, clip-wrapped DV).
#pragma once

#include <string>

#include "plugin_test_util.h"

namespace mxfrelabel {

// Labels rewritten in ffmpeg's files.
constexpr char kBwfFrame[] = "060e2b34040101010d01030102060100";
constexpr char kBwfClip[] = "060e2b34040101010d01030102060200";
constexpr char kAes3Clip[] = "060e2b34040101010d01030102060400";
constexpr char kOp1a[] = "060e2b34040101010d01020101010900";
constexpr char kOpAtom[] = "060e2b34040101020d01020110030000";
constexpr char kOneChannel[] = "3d07000400000001";  // the sound descriptor's channel count
constexpr char kTwoChannels[] = "3d07000400000002";
constexpr char kSoundDef[] = "060e2b34040101010103020201000000";
constexpr char kLegacySoundDef[] = "807d006008143e6f78e1ebe16cef11d2";
constexpr char kDvFrame[] = "060e2b34040101010d01030102020201";
constexpr char kDvClip[] = "060e2b34040101010d01030102024102";

inline std::string HexBytes(const char* hex)
{
  std::string b;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) b.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return b;
}

// Copies `from` to `to` with every occurrence of label `a` replaced by `b`.
inline bool Relabel(const std::string& from, const std::string& to, const char* a = nullptr, const char* b = nullptr)
{
  auto d = pt::readFile(from);
  if (d.empty()) return false;
  std::string s(d.begin(), d.end());
  if (a) {
    const std::string x = HexBytes(a), y = HexBytes(b);
    for (size_t at = s.find(x); at != std::string::npos; at = s.find(x, at + y.size())) s.replace(at, x.size(), y);
  }
  return pt::writeFile(to, s);
}

}  // namespace mxfrelabel
