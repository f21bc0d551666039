// Helpers of the FFmpeg bridge tests: fixtures made by ffmpeg once per
// program, a source opened through the host, pictures compared with
// ffmpeg's framemd5 and sound with ffmpeg's full decode.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "../plugin_test_util.h"
#include "madeonce.h"

namespace bt {

inline std::string q(const std::string& s) { return "'" + s + "'"; }

// The folder of the program's fixtures, kept until the program ends.
inline pt::TempDir& fixtureDir()
{
  static pt::TempDir* dir = new pt::TempDir();
  return *dir;
}

// A file ffmpeg makes from `args` (inputs and options, no output), made on
// first use and kept for the program; "" when ffmpeg cannot make it.
inline std::string fixture(const std::string& name, const std::string& args)
{
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  // Made once for every process of the run (CTest runs each case in one).
  const std::string path = fixtureDir().file(name);
  const bool ok = lumrixtest::madeOnceAt("bridge fixture " + name + " " + args, path, [&](const std::string& out) {
    return pt::run("ffmpeg -v error -y " + args + " " + q(out)) == 0;
  });
  return made[name] = ok && !pt::readFile(path).empty() ? path : std::string();
}

inline std::string md5(const uint8_t* p, size_t n)
{
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  char t[33];
  for (int i = 0; i < 16; ++i) snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

// ffmpeg's framemd5 of the first video stream in a raw layout
// ("-pix_fmt uyvy422", "-pix_fmt bgra", "-c:v v210"): one hash a picture, in
// presentation order.
inline std::vector<std::string> framemd5(const std::string& path, const std::string& layout)
{
  const std::string text = pt::runText("ffmpeg -v error -i " + q(path) + " -map 0:v:0 -fps_mode passthrough " +
                                       (layout.find("-c:v") == std::string::npos ? "-c:v rawvideo " : "") + layout +
                                       " -f framemd5 -");
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t c = line.rfind(',');
    if (c != std::string::npos) out.push_back(line.substr(line.find_first_not_of(' ', c + 1)));
  }
  return out;
}

// ffmpeg's decode of the first sound stream as 16-bit samples of its own
// channels, and that count.
inline std::vector<int16_t> decodeSound(const std::string& path, int* channels, const std::string& stream = "0:a:0")
{
  const std::string ch = pt::runText("ffprobe -v error -select_streams " + stream.substr(2) +
                                     " -show_entries stream=channels -of csv=p=0 " + q(path));
  *channels = atoi(ch.c_str());
  std::vector<uint8_t> raw;
  pt::run("ffmpeg -v error -i " + q(path) + " -map " + stream + " -f s16le -acodec pcm_s16le -", &raw);
  std::vector<int16_t> s(raw.size() / 2);
  if (!s.empty()) memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

// A file opened through the host (by the bridge's own file-type code when
// the type is given).
struct Source {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  uint32_t videoMask = 0, audioMask = 0;
  explicit Source(const std::string& path, uint32_t type = 0)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, type);
    if (!h) return;
    mfChannels(&h, &videoMask, &audioMask, nullptr);
    mfGetFileInfo(&h, videoMask | audioMask, &sys, &vid, &aud, nullptr);
  }
  ~Source()
  {
    if (h) mfClose(&h);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  // Picture n's md5, "" when the read fails.
  std::string picture(uint32_t n, std::vector<uint8_t>* bytes = nullptr)
  {
    std::vector<uint8_t> buf(vid.bmi.sizeImage + 4096);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = buf.data();
    rec.capacity = uint32_t(buf.size());
    if (mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr) != 0 || !rec.length) return "";
    if (bytes) bytes->assign(buf.begin(), buf.begin() + rec.length);
    return md5(buf.data(), rec.length);
  }
  // `count` stereo samples of the pair of `mask` from `pos`; false when the
  // read fails.
  bool sound(uint32_t pos, uint32_t count, std::vector<int16_t>* out, uint32_t mask = 3, uint32_t channels = 2)
  {
    out->assign(size_t(count) * channels, 0);
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = reinterpret_cast<uint8_t*>(out->data());
    rec.capacity = uint32_t(out->size() * 2);
    if (mfReadFrame(&h, pos, count, mask, MF_READ_AUDIO, &rec, nullptr) != 0) return false;
    out->resize(rec.length / 2);
    return true;
  }
};

// The largest difference of a delivered stereo run at `pos` from ffmpeg's
// decode (`ref`, `channels` interleaved): a mono source fills the first
// place only. 100000 when the read fails or is short.
inline int soundError(Source& s, const std::vector<int16_t>& ref, int channels, uint32_t pos, uint32_t count)
{
  std::vector<int16_t> got;
  if (!s.sound(pos, count, &got) || got.size() != size_t(count) * 2) return 100000;
  int worst = 0;
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 2; ++c) {
      const size_t k = size_t(pos + i) * size_t(channels) + size_t(c);
      const int want = c < channels && k < ref.size() ? ref[k] : 0;
      worst = std::max(worst, abs(want - int(got[size_t(i) * 2 + size_t(c)])));
    }
  return worst;
}

} // namespace bt
