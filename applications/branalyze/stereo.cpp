// Stereo redirector file (.kv3d): pairs the reference (left) and the
// compared file (right), each with the frame the comparison started at, so
// the stereo plug-in can open the pair as one clip.
#include <stdio.h>
#include <string.h>

#include "branalyze.h"
#include "kvutil.h"
#include "stereoredirector.h"

namespace branalyze {

namespace {

bool endsWith(const std::string& s, const char* tail)
{
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

std::string stereoFileName(const std::string& t)
{
  if (t.size() > 6 && endsWith(t, ".qc.db")) return t.substr(0, t.size() - 6) + ".kv3d";
  if (t.size() > 4 && endsWith(t, ".db")) return t.substr(0, t.size() - 3) + ".kv3d";
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
  char path[KV_MAX_PATH];
  if (kvOSSplitPath(t.c_str(), drive, folder, name, ext) != 0) return std::string();
  if (kvOSMakePath(path, drive, folder, name, ".kv3d") != 0) return std::string();
  return path;
}

bool xmlEscape(const std::string& text, std::string* out) { return stereoredirector::xmlEscape(text, out); }

bool writeStereoFile(const std::string& stereoPath, const std::string& referenceFullPath,
                     const std::string& comparedFullPath, uint32_t first, uint32_t comparedFirst)
{
  // Not being able to pair the files does not spoil the comparison (the
  // writer logs why).
  return stereoredirector::write(stereoPath, {referenceFullPath, first}, {comparedFullPath, comparedFirst}, "", true,
                                 "branalyze");
}

} // namespace branalyze
