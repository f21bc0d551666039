// Small helpers the QuickTime plug-in's host tests share: shell quoting,
// the tools built beside the test, ffprobe's facts, the 2vuy picture
// record of movies written frame by frame, and ffmpeg's movie with a 608
// caption track.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvlog.h"
#include "plugin_test_util.h"

namespace m2t {

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The type name this plug-in gives a movie: MP4 and AVI files by their
// format's name.
inline std::string typeNameOf(const std::string& path)
{
  const auto ends = [&](const char* e) {
    const size_t n = strlen(e);
    return path.size() >= n && path.compare(path.size() - n, n, e) == 0;
  };
  if (ends(".mp4")) return "MPEG 4";
  if (ends(".avi")) return "AVI";
  return "QuickTime MOV2";
}

// The file type a movie opened by the host's choice reports: the type the
// host ranks first for its name (MP4 231, QuickTime 164), AVI 3.
inline uint32_t fileTypeOf(const std::string& path)
{
  const std::string name = typeNameOf(path);
  return name == "MPEG 4" ? 231u : name == "AVI" ? 3u : 164u;
}

// A tool (mfcopy, mfreadall) built beside this test.
inline std::string toolPath(const char* name) { return pt::toolPath(name); }

// The non-empty lines of a tool's output.
inline std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// ffprobe's entries of one stream, one line per packet or stream.
// ffmpeg's MD5 of each picture of a file's first video stream decoded to
// UYVY (framemd5's last column).
inline std::vector<std::string> uyvyFrameMd5s(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) +
                                                " -map 0:v:0 -c:v rawvideo -pix_fmt uyvy422 -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.find_first_not_of(' ', l.rfind(',') + 1)));
  return out;
}

inline std::string facts(const std::string& file, const std::string& stream, const std::string& entries)
{
  return pt::runText("ffprobe -v error -select_streams " + stream + " -show_entries " + entries + " -of csv=p=0 " +
                     quoted(file));
}

// The picture record of a 2vuy movie written frame by frame.
inline XJQVIDEO uyvyRecord(int32_t w, int32_t h, const char* handler = "2vuy", uint32_t rate = 25, uint32_t scale = 1)
{
  XJQVIDEO v{};
  v.bmi.size = 40;
  v.bmi.width = w;
  v.bmi.height = h;
  v.bmi.planes = 1;
  v.bmi.bitCount = 16;
  memcpy(&v.bmi.compression, "2vuy", 4);
  memcpy(&v.fccHandler, handler, 4);
  v.rate = rate;
  v.scale = scale;
  return v;
}

// ffmpeg's 3.5 s ProRes movie (the given profile) at 29.97 fps with the
// 608 captions of a three-caption SCC file written to `scc`: captions from
// frame 5 on. True when ffmpeg made it.
inline bool captionMovie(const std::string& scc, const std::string& src, int profile)
{
  if (!pt::writeFile(scc, "Scenario_V1.0\n\n"
                          "00:00:00:05\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942c 942c 942f 942f\n\n"
                          "00:00:01:10\t9420 9420 9470 9470 d9c5 d380 942f 942f\n\n"
                          "00:00:02:20\t942c 942c\n"))
    return false;
  return pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -i '" + scc +
                 "' -t 3.5 -map 0:v -map 1 -c:v prores_ks -profile:v " + std::to_string(profile) +
                 " -c:s copy -y '" + src + "'") == 0;
}

// Each log file of the test's log folder, by name, with its bytes. The
// program log is started under `program` on the first call.
template <class F>
inline void eachLog(const char* program, F f)
{
  static const int started = ErrLogSetFileName(program, nullptr);
  (void)started;
  const char* dir = getenv("LUMRIX_LOG_DIR");
  if (!dir) return;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0)
        f(n, pt::readFile(std::string(dir) + "/" + n));
    }
    closedir(d);
  }
}

// Everything this process logged: the program log and any other log there.
inline std::string loggedAs(const char* program)
{
  std::string all;
  eachLog(program, [&](const std::string&, const std::vector<uint8_t>& b) { all.append(b.begin(), b.end()); });
  return all;
}

// Each log's size at a moment. What came after is read log by log, so a line
// one log gained is never hidden by another log's growth.
using LogMark = std::map<std::string, size_t>;

inline LogMark logMark(const char* program)
{
  LogMark m;
  eachLog(program, [&](const std::string& n, const std::vector<uint8_t>& b) { m[n] = b.size(); });
  return m;
}

inline std::string loggedSince(const char* program, const LogMark& mark)
{
  std::string added;
  eachLog(program, [&](const std::string& n, const std::vector<uint8_t>& b) {
    const auto at = mark.find(n);
    const size_t from = at == mark.end() ? 0 : std::min(at->second, b.size());
    added.append(b.begin() + from, b.end());
  });
  return added;
}

} // namespace m2t
