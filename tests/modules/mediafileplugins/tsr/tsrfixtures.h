// Transport streams made by ffmpeg once per test program, and ffmpeg's and
// ffprobe's facts about them.
#pragma once

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_test_util.h"
#include "madeonce.h"

namespace tsrfix {

struct Recipe {
  const char* name;
  const char* file;     // name in the fixture folder
  const char* command;  // ffmpeg arguments after the inputs; {out} is the output path
};

// Frames as ffmpeg copies them: the framemd5 lines of the first video
// stream, with the stream's own PTS and DTS.
struct Packet {
  int64_t dts = 0, pts = 0;
  uint32_t size = 0;
  std::string md5;
  bool key = false;
  char pictType = '?';
};

struct Facts {
  int width = 0, height = 0;
  uint32_t rate = 0, scale = 0;
  std::vector<Packet> packets;
};

inline const std::string& Folder()
{
  static pt::TempDir* dir = new pt::TempDir();  // removed by the process's end handler below
  static bool registered = false;
  if (!registered) {
    registered = true;
    atexit([] { delete dir; });
  }
  return dir->path();
}

inline std::string Ffmpeg(const std::string& args)
{
  return "ffmpeg -nostdin -v error -y " + args;
}

// The source clip of every recipe: a moving test picture.
inline std::string Source(int seconds, const char* size = "320x240", int rate = 25)
{
  std::ostringstream s;
  s << "-f lavfi -i testsrc2=size=" << size << ":rate=" << rate << " -t " << seconds;
  return s.str();
}

inline std::string Make(const std::string& file, const std::string& args)
{
  static std::mutex lock;
  std::lock_guard<std::mutex> l(lock);
  static std::map<std::string, std::string> made;
  auto it = made.find(file);
  if (it != made.end()) return it->second;
  if (!pt::haveFfmpeg()) return std::string();
  // Made once for every process of the run (CTest runs each case in one).
  const std::string out = Folder() + "/" + file;
  const bool ok = lumrixtest::madeOnceAt("tsr fixture " + args, out, [&](const std::string& path) {
    std::string cmd = args;
    const size_t at = cmd.find("{out}");
    if (at != std::string::npos) cmd.replace(at, 5, "'" + path + "'");
    return pt::run(cmd) == 0;
  });
  return made[file] = ok ? out : std::string();
}

// ffmpeg's decode of a file's first sound stream as `fmt` ("s16le",
// "s32le"). AC-3 dither (`dithered`): the first `headBytes` as ffmpeg
// decodes them from the start, then each frame's noise seeded from the
// frame alone, so that a decode after a seek equals one from the start.
inline std::vector<uint8_t> FfmpegSound(const std::string& file, const std::string& fmt, bool dithered,
                                        size_t headBytes)
{
  std::vector<uint8_t> out;
  if (pt::run(Ffmpeg("-i '" + file + "' -map 0:a:0 -f " + fmt + " -"), &out) != 0) out.clear();
  if (dithered) {
    std::vector<uint8_t> seeded;
    pt::run(Ffmpeg("-cons_noisegen 1 -i '" + file + "' -map 0:a:0 -f " + fmt + " -"), &seeded);
    if (seeded.size() == out.size() && headBytes < out.size())
      std::copy(seeded.begin() + headBytes, seeded.end(), out.begin() + headBytes);
  }
  return out;
}

inline std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

inline Facts Probe(const std::string& path)
{
  Facts f;
  std::string s = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                              "-of csv=p=0 '" + path + "'");
  auto v = Split(Split(s, '\n')[0], ',');
  if (v.size() >= 3) {
    f.width = std::stoi(v[0]);
    f.height = std::stoi(v[1]);
    auto r = Split(v[2], '/');
    f.rate = uint32_t(std::stoul(r[0]));
    f.scale = r.size() > 1 ? uint32_t(std::stoul(r[1])) : 1;
  }
  // framemd5 of the stored packets.
  std::string md5 = pt::runText(Ffmpeg("-i '" + path + "' -map 0:v:0 -c copy -f framemd5 -"));
  for (const std::string& line : Split(md5, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    auto c = Split(line, ',');
    if (c.size() < 6) continue;
    Packet p;
    p.dts = std::stoll(c[1]);
    p.pts = std::stoll(c[2]);
    p.size = uint32_t(std::stoul(c[4]));
    std::string m = c[5];
    m.erase(0, m.find_first_not_of(' '));
    p.md5 = m;
    f.packets.push_back(p);
  }
  // Key flags of the packets, and the picture type of each by its PTS (a
  // picture and its packet share it).
  std::string fr = pt::runText("ffprobe -v error -select_streams v:0 -show_entries frame=pts,pict_type "
                               "-of csv=p=0 '" + path + "'");
  std::map<std::string, char> typeOfPts;
  for (const std::string& line : Split(fr, '\n')) {
    auto c = Split(line, ',');
    if (c.size() >= 2 && !c[1].empty()) typeOfPts[c[0]] = c[1][0];
  }
  std::string pk = pt::runText(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,flags -of csv=p=0 '" + path + "'");
  size_t i = 0;
  for (const std::string& line : Split(pk, '\n')) {
    auto c = Split(line, ',');
    if (c.size() < 3) continue;
    if (i < f.packets.size()) {
      // The stream's own times (framemd5 moves them to start near 0).
      f.packets[i].pts = c[0] == "N/A" ? 0 : std::stoll(c[0]);
      f.packets[i].dts = c[1] == "N/A" ? f.packets[i].pts : std::stoll(c[1]);
      f.packets[i].key = c[2].find('K') != std::string::npos;
      auto t = typeOfPts.find(c[0]);
      if (t != typeOfPts.end()) f.packets[i].pictType = t->second;
    }
    ++i;
  }
  return f;
}

// MPEG-2 intra pictures of ffmpeg, one access unit each.
inline std::vector<std::vector<uint8_t>> Mpeg2Pictures(int frames, int rate)
{
  std::vector<uint8_t> es;
  if (pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=" + std::to_string(rate) + " -frames:v " + std::to_string(frames) +
                             " -c:v mpeg2video -g 1 -bf 0 -f mpeg2video -"),
              &es) != 0)
    return {};
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> cur;
  bool picture = false;
  for (size_t i = 0; i < es.size(); ++i) {
    if (i + 3 < es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      const uint8_t c = es[i + 3];
      if ((c == 0xB3 || c == 0xB8 || c == 0x00) && picture) {
        out.push_back(cur);
        cur.clear();
        picture = false;
      }
      if (c == 0x00) picture = true;
    }
    cur.push_back(es[i]);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace tsrfix
