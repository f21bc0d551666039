// MXF files made by ffmpeg once per test process, and what ffprobe says of
// them. Shared by the MXF library and MXF parsing tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_cleanup.h"
#include "../../support/filebytes.h"

// Ends a test for want of an outside tool (ffmpeg, ffprobe) or of a fixture
// such a tool makes: a skip, and a failure on CI (CI=true), where every tool
// the tests use is installed. Streams a reason like PT_SKIP_WITHOUT_TOOL().
#ifndef PT_SKIP_WITHOUT_TOOL
#define PT_SKIP_WITHOUT_TOOL()                                                                                 \
  return ::testing::internal::AssertHelper(                                                                    \
             (std::getenv("CI") && std::string(std::getenv("CI")) == "true") ? ::testing::TestPartResult::kFatalFailure \
                                                                             : ::testing::TestPartResult::kSkip,  \
             __FILE__, __LINE__, "an outside tool is missing") = ::testing::Message()
#endif

namespace {

namespace mxffix {

struct Fixture {
  const char* name;
  const char* args;  // ffmpeg arguments between the inputs and the output name
  int width, height, rateNum, rateDen, frames;
};

// Sources: a test picture and a sine tone.
inline std::string Sources(const char* size, double seconds)
{
  char b[256];
  std::snprintf(b, sizeof b,
                "-f lavfi -i testsrc=size=%s:rate=25 -f lavfi -i sine=r=48000 -t %.2f", size, seconds);
  return b;
}

inline const std::vector<Fixture>& Fixtures()
{
  static const std::vector<Fixture> list = {
      {"op1a_mpeg2_420", "-c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf",
       720, 576, 25, 1, 50},
      {"op1a_mpeg2_422", "-c:v mpeg2video -pix_fmt yuv422p -g 6 -c:a pcm_s24le -timecode 01:02:03:04 -f mxf", 720, 576,
       25, 1, 25},
      {"d10", "-vf scale=720:608 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M "
              "-bufsize 1200000 -rc_init_occupancy 1200000 -dc 10 -intra_vlc 1 -non_linear_quant 1 -qmax 28 "
              "-flags +ildct+ilme -top 1 -c:a pcm_s16le -f mxf_d10",
       720, 608, 25, 1, 25},
      {"dv", "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf", 720, 576, 25, 1, 25},
      {"dnxhd", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -an -f mxf", 1280, 720, 25, 1, 25},
      {"jpeg2000", "-c:v jpeg2000 -pix_fmt yuv422p -an -f mxf", 320, 240, 25, 1, 25},
      {"opatom", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -an -f mxf_opatom", 1280, 720, 25, 1, 25},
  };
  return list;
}

inline const Fixture* Find(const std::string& name)
{
  for (const auto& f : Fixtures())
    if (name == f.name) return &f;
  return nullptr;
}

// A folder of this process's own, removed when the process ends.
struct TempDir {
  std::string path;
  TempDir()
  {
    std::string t = lumrixtest::scratchBase() + "/lumrix_mxf_XXXXXX";
    path = mkdtemp(&t[0]) ? t : "";
  }
  ~TempDir()
  {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

inline const std::string& Dir()
{
  static const TempDir dir;
  return dir.path;
}

inline std::string Run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Path of the fixture, made on first use; "" when ffmpeg failed.
inline std::string Path(const std::string& name)
{
  const Fixture* f = Find(name);
  if (!f) return "";
  std::string path = Dir() + "/" + name + ".mxf";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  std::string size = std::to_string(f->width) + "x" + std::to_string(f->height);
  if (std::string(f->name) == "d10") size = "720x576";
  double seconds = f->frames / 25.0;
  std::string cmd = "ffmpeg -nostdin -v error -y " + Sources(size.c_str(), seconds) + " " + f->args + " '" + path +
                    "' 2>&1";
  Run(cmd);
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return "";
  return path;
}

struct Packet {
  long long pos;
  long long size;
  long long dts;
};

// Video packets in file order as ffprobe reports them.
inline std::vector<Packet> VideoPackets(const std::string& path)
{
  std::vector<Packet> out;
  std::string csv = Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,dts -of csv=p=0 '" + path +
                        "'");
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    Packet p{};
    // Fields in ffprobe's order: dts, size, pos.
    if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &p.dts, &p.size, &p.pos) == 3) out.push_back(p);
  }
  return out;
}

// Where the KLV item at `pos` of `bytes` ends by the length its header
// declares; -1 when the header itself is cut. ffprobe reports a picture the
// cut runs through with the bytes that are left, so only the header tells
// a whole picture from a cut one.
inline long long KlvEnd(const std::vector<uint8_t>& bytes, long long pos)
{
  if (pos < 0 || size_t(pos) + 17 > bytes.size()) return -1;
  const uint8_t first = bytes[size_t(pos) + 16];
  if (first < 0x80) return pos + 17 + first;
  const size_t n = first & 0x7f;
  if (n == 0 || n > 8 || size_t(pos) + 17 + n > bytes.size()) return -1;
  unsigned long long len = 0;
  for (size_t i = 0; i < n; ++i) len = len << 8 | bytes[size_t(pos) + 17 + i];
  return pos + 17 + (long long)n + (long long)len;
}

// Stream 0's digests of an ffmpeg framemd5 run over `args`, in output order.
inline std::vector<std::string> FrameDigests(const std::string& args)
{
  std::vector<std::string> out;
  std::istringstream in(Run("ffmpeg -nostdin -v error " + args + " -f framemd5 - 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.compare(0, 2, "0,") != 0) continue;
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k < 6 && std::getline(fields, field, ','); ++k) {
    }
    field.erase(0, field.find_first_not_of(' '));
    if (field.size() == 32) out.push_back(field);
  }
  return out;
}

// "key=value" lines of ffprobe's format and first video stream sections.
inline std::map<std::string, std::string> Probe(const std::string& path)
{
  std::map<std::string, std::string> m;
  std::string text = Run("ffprobe -v error -show_format -show_streams -select_streams v:0 '" + path + "'");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && !m.count(line.substr(0, eq))) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) { return lumrixtest::fileBytes<std::vector<uint8_t>>(path); }

inline std::string WriteCopy(const std::string& name, const std::vector<uint8_t>& bytes)
{
  std::string path = Dir() + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace mxffix
}  // namespace
