// Helpers of the separate-essence tests: labels rewritten in ffmpeg's
// files, ffmpeg runs and objects of the plug-in opened on a file.
#pragma once

#include <cctype>
#include <string>

#include "kvMXFClass.h"
#include "plugin_test_util.h"

namespace side {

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

inline bool Ffmpeg(const std::string& args, const std::string& out)
{
  return pt::run("ffmpeg -nostdin -v error -y " + args + " '" + out + "'") == 0;
}

inline pt::Plugin& Mxf()
{
  static pt::Plugin p("kvx_MXF.k3q");
  return p;
}

// An object of the plug-in opened on a file, null when the open failed.
class Obj {
public:
  explicit Obj(const std::string& path, uint32_t fileType = 0)
  {
    CAMediaFile* o = Mxf().create(fileType);
    if (o) m_o = Mxf().open(o, path.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, fileType);
  }
  ~Obj()
  {
    if (m_o) Mxf().destroy(m_o);
  }
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  explicit operator bool() const { return m_o != nullptr; }
  CAMediaFile* base() const { return m_o; }
  const CMFMXF* mxf() const { return static_cast<const CMFMXF*>(m_o); }
  int audioChildren() const
  {
    int n = 0;
    for (int i = 0; i < 34; ++i) n += mxf()->SideFile(i) != nullptr;
    return n;
  }

private:
  CAMediaFile* m_o = nullptr;
};

inline std::string CaseName(const char* what)
{
  std::string n;
  for (const char* c = what; *c; ++c) n += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
}

}  // namespace side
