// Fixtures of the JPEG codec tests: records made at test time by ffmpeg and
// cjpeg, reference decodes by ffmpeg and djpeg, and picture comparisons.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dframe.h"
#include "kvjpeg.h"
#include "../../filebytes.h"

namespace kvjpegtest {

using Bytes = std::vector<uint8_t>;

inline bool haveTool(const char* name)
{
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

#define KVJPEG_NEED_TOOL(t)                                                                                            \
  do {                                                                                                                 \
    if (!kvjpegtest::haveTool(t))                                                                                      \
      GTEST_SKIP() << t << " not installed";                                                                           \
  } while (0)

inline bool run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

inline Bytes readFile(const std::string& path) { return lumrixtest::fileBytes<Bytes>(path); }

inline void writeFile(const std::string& path, const Bytes& b)
{
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// One folder per test program run, removed at exit.
inline const std::string& workDir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/kvjpegtest-XXXXXX";
    const char* d = mkdtemp(tmpl);
    std::string s = d ? d : "/tmp";
    static std::string keep = s;
    atexit([] { (void)!system(("rm -rf '" + keep + "'").c_str()); });
    return s;
  }();
  return dir;
}

inline std::string path(const std::string& name) { return workDir() + "/" + name; }

// ffmpeg's motion-JPEG of one testsrc2 picture, with optional filters.
inline Bytes ffmpegJpeg(const std::string& name, int w, int h, const std::string& vf = "", int frame = 0,
                        const std::string& extra = "-huffman default")
{
  const std::string out = path(name + ".jpg");
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                    std::to_string(h) + ":rate=25 -vf 'select=eq(n\\," + std::to_string(frame) + ")" +
                    (vf.empty() ? "" : "," + vf) + "' -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg -q:v 2 " + extra +
                    " '" + out + "'";
  if (!run(cmd))
    return {};
  return readFile(out);
}

// ffmpeg's decode of a JPEG file to planar yuvj422p, packed as 2vuy.
inline Bytes ffmpegDecode2vuy(const Bytes& jpeg, int* w, int* h, const std::string& decoder = "",
                              const std::string& demux = "")
{
  static int n = 0;
  const std::string in = path("dec" + std::to_string(n) + ".bin");
  const std::string out = path("dec" + std::to_string(n++) + ".yuv");
  writeFile(in, jpeg);
  // ffprobe takes no decoder option: with one, the caller names the width
  // and the height follows from the decoded size.
  int pw = decoder.empty() ? 0 : *w, ph = 0;
  if (decoder.empty()) {
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                              demux + " '" + in + "'";
    FILE* p = popen(probe.c_str(), "r");
    if (!p)
      return {};
    if (fscanf(p, "%d,%d", &pw, &ph) != 2)
      pw = ph = 0;
    pclose(p);
  }
  if (pw <= 0)
    return {};
  if (!run("ffmpeg -nostdin -v error -y " + demux + " " + decoder + " -i '" + in +
           "' -frames:v 1 -f rawvideo -pix_fmt yuvj422p '" + out + "'"))
    return {};
  const Bytes planar = readFile(out);
  const size_t cw = size_t(pw + 1) / 2;
  if (ph <= 0)
    ph = int(planar.size() / (size_t(pw) + 2 * cw));
  if (planar.size() < size_t(pw) * ph + 2 * cw * ph)
    return {};
  Bytes packed(size_t(pw) * ph * 2);
  const uint8_t* Y = planar.data();
  const uint8_t* U = Y + size_t(pw) * ph;
  const uint8_t* V = U + cw * ph;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; x += 2) {
      uint8_t* o = &packed[(size_t(y) * pw + x) * 2];
      o[0] = U[y * cw + x / 2];
      o[1] = Y[size_t(y) * pw + x];
      o[2] = V[y * cw + x / 2];
      o[3] = Y[size_t(y) * pw + std::min(x + 1, pw - 1)];
    }
  *w = pw;
  *h = ph;
  return packed;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - b[i];
    se += d * d;
  }
  if (se == 0)
    return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Lines of a packed picture: rows [first, first + count) stepping `step`.
inline Bytes rows(const Bytes& pic, size_t rowBytes, size_t first, size_t step, size_t count)
{
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    const size_t r = first + i * step;
    if ((r + 1) * rowBytes > pic.size())
      break;
    out.insert(out.end(), pic.begin() + long(r * rowBytes), pic.begin() + long((r + 1) * rowBytes));
  }
  return out;
}

// Full to studio range, as the decoder maps pictures it rescales.
inline Bytes toStudio(Bytes b)
{
  for (size_t i = 0; i < b.size(); ++i) {
    const int v = b[i];
    b[i] = (i % 2) ? uint8_t(16 + (v * 219 + 127) / 255) : uint8_t(128 + std::lround((v - 128) * 224 / 255.0));
  }
  return b;
}

// A DFRAME around bytes.
struct Frame {
  DFRAME f{};
  Bytes buf;
  explicit Frame(size_t capacity) : buf(capacity)
  {
    f.data = buf.data();
    f.capacity = uint32_t(capacity);
  }
  explicit Frame(const Bytes& b) : buf(b)
  {
    f.data = buf.data();
    f.capacity = uint32_t(b.size());
    f.length = uint32_t(b.size());
  }
  Bytes out() const { return Bytes(buf.begin(), buf.begin() + f.length); }
};

inline Bytes cat(const Bytes& a, const Bytes& b)
{
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Decodes a record to 2vuy (flags 1) or 32-bit; the result code in *rc.
inline Bytes decode(const Bytes& rec, uint32_t w, uint32_t h, uint32_t flags = 1, int32_t black = 0,
                    uint32_t* rc = nullptr)
{
  Frame src(rec);
  const uint32_t lines = h == 248 ? 243 : h;
  Frame dst(size_t(w) * lines * ((flags & 1) ? 2 : 4));
  const uint32_t r = KVJPEG_Decode(&src.f, &dst.f, flags, black, w, h);
  if (rc)
    *rc = r;
  return r == 0 ? dst.out() : Bytes{};
}

} // namespace kvjpegtest
