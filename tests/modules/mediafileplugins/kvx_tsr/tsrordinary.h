// Transport streams of the size users have (25-100 s, B-pictures, cuts,
// joined pieces), made by ffmpeg, and ffmpeg's own view of each: its
// stored packets, its decoded pictures and ffprobe's packet count. Each
// test case runs in a process of its own, so each makes only its own row.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "plugin_test_util.h"
#include "videomd5.h"

namespace tsrord {

inline std::string Ffmpeg(const std::string& args) { return "ffmpeg -nostdin -v error -y " + args; }

// A moving test picture of `seconds`.
inline std::string Source(int seconds, const char* size = "320x240", const char* rate = "25",
                          const char* pattern = "testsrc2")
{
  std::ostringstream s;
  s << "-f lavfi -i " << pattern << "=size=" << size << ":rate=" << rate << " -t " << seconds;
  return s.str();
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
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Bytes with the zero bytes around them left out: ffmpeg's parsers hand the
// leading zero of a four-byte start code to the unit before.
inline std::string Canonical(const uint8_t* p, size_t n)
{
  size_t b = 0, e = n;
  while (b < e && p[b] == 0) ++b;
  while (e > b && p[e - 1] == 0) --e;
  return vmd5::Hex(p + b, e - b);
}

struct Facts {
  uint32_t countPackets = 0;           // ffprobe -count_packets
  std::vector<std::string> stored;     // ffmpeg's -c copy packets (canonical MD5)
  std::vector<std::string> decoded;    // ffmpeg's pictures as uyvy422 (MD5)
  int width = 0, height = 0;
};

inline Facts Probe(const std::string& path, bool decode = true)
{
  Facts f;
  const std::string q = "'" + path + "'";
  f.countPackets = uint32_t(std::strtoul(
      pt::runText("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets "
                  "-of csv=p=0 " + q).c_str(),
      nullptr, 10));
  auto wh = Split(Split(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                                    "csv=p=0 " + q),
                        '\n')
                      .front(),
                  ',');
  if (wh.size() >= 2) {
    f.width = std::stoi(wh[0]);
    f.height = std::stoi(wh[1]);
  }
  // The packets' sizes, then their bytes one after the other.
  std::vector<uint32_t> sizes;
  for (const std::string& line : Split(pt::runText(Ffmpeg("-i " + q + " -map 0:v:0 -c copy -f framemd5 -")), '\n')) {
    if (line.empty() || line[0] == '#') continue;
    auto c = Split(line, ',');
    if (c.size() >= 6) sizes.push_back(uint32_t(std::stoul(c[4])));
  }
  std::vector<uint8_t> bytes;
  pt::run(Ffmpeg("-i " + q + " -map 0:v:0 -c copy -f data -"), &bytes);
  size_t at = 0;
  for (uint32_t n : sizes) {
    if (at + n > bytes.size()) break;
    f.stored.push_back(Canonical(bytes.data() + at, n));
    at += n;
  }
  if (decode) {
    for (const std::string& line : Split(
             pt::runText(Ffmpeg("-i " + q + " -map 0:v:0 -vsync passthrough -pix_fmt uyvy422 -f framemd5 -")), '\n')) {
      if (line.empty() || line[0] == '#') continue;
      auto c = Split(line, ',');
      if (c.size() < 6) continue;
      std::string m = c[5];
      m.erase(0, m.find_first_not_of(' '));
      f.decoded.push_back(m);
    }
  }
  return f;
}

inline bool Concat(const std::vector<std::string>& parts, const std::string& out)
{
  std::vector<uint8_t> all;
  for (const std::string& p : parts) {
    const std::vector<uint8_t> b = pt::readFile(p);
    if (b.empty()) return false;
    all.insert(all.end(), b.begin(), b.end());
  }
  return pt::writeFile(out, all.data(), all.size());
}

// Whole packets [skip, skip + count) of a file (count 0: to the end).
inline bool Cut(const std::string& in, const std::string& out, size_t packet, size_t skip, size_t count)
{
  const std::vector<uint8_t> b = pt::readFile(in);
  const size_t from = skip * packet;
  if (from >= b.size()) return false;
  size_t to = count ? std::min(b.size(), from + count * packet) : b.size();
  return pt::writeFile(out, b.data() + from, to - from);
}

// The video PES starts of a file: their byte offsets and whether they
// carry a DTS (188-byte packets).
inline std::vector<std::pair<size_t, bool>> VideoPesStarts(const std::vector<uint8_t>& d, uint32_t pid)
{
  std::vector<std::pair<size_t, bool>> out;
  for (size_t i = 0; i + 188 <= d.size(); i += 188) {
    const uint8_t* p = d.data() + i;
    if (p[0] != 0x47 || !(p[1] & 0x40) || ((uint32_t(p[1] & 0x1F) << 8 | p[2]) != pid)) continue;
    const uint32_t afc = (p[3] >> 4) & 3;
    const size_t s = 4 + ((afc & 2) ? 1u + p[4] : 0u);
    if (s + 19 > 188 || p[s] != 0 || p[s + 1] != 0 || p[s + 2] != 1) continue;
    out.push_back({i + s, (p[s + 7] >> 6) == 3});
  }
  return out;
}

}  // namespace tsrord
