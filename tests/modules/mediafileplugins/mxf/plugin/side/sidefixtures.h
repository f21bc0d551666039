// Helpers of the separate-essence tests: ffmpeg runs and objects of the
// plug-in opened on a file.
#pragma once

#include <cctype>
#include <string>

#include "kvMXFClass.h"
#include "mxf/plugin/relabel.h"
#include "plugin_test_util.h"

namespace side {

using namespace mxfrelabel;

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
