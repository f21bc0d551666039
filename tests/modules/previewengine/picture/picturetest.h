// Shared parts of the picture tests: clips made by ffmpeg, ffmpeg's own
// decode of a frame as BGRA, PSNR, and the engine's thumbnail (item 1000007)
// read back as the user's interface gives it.
#pragma once

#include <gtest/gtest.h>

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvpreview.h"
#include "mediacmd.h"
#include "wholeaccess.h"

namespace picturetest {

inline bool haveTool(const char* tool)
{
  const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Skips the test without ffmpeg, or fails it under CI.
#define PICTURE_NEED_FFMPEG()                                                     \
  do {                                                                            \
    if (!picturetest::haveTool("ffmpeg") || !picturetest::haveTool("ffprobe")) { \
      if (getenv("CI") && std::string(getenv("CI")) == "true")                   \
        FAIL() << "ffmpeg and ffprobe are needed";                                \
      GTEST_SKIP() << "ffmpeg not found";                                         \
    }                                                                             \
  } while (0)

inline std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline bool waitFor(const std::function<bool()>& cond, int ms = 20000)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

inline std::string run(const std::string& cmd)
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

// ffmpeg's decode of frame `n` of `path` as BGRA rows, top row first, at the
// picture's own size. `matrix` is the Y'CbCr matrix ("bt601", "bt709").
// 4:2:0 chroma is made 4:2:2 between lines, then its samples are repeated
// along the line, as the plug-ins and the display do.
inline std::vector<uint8_t> ffmpegFrame(const std::string& path, int n, int w, int h, const std::string& matrix)
{
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\," + std::to_string(n) +
                          "),scale=flags=bilinear+accurate_rnd,format=yuv422p,scale=in_color_matrix=" + matrix +
                          ":flags=neighbor+accurate_rnd+full_chroma_int\"" +
                          " -frames:v 1 -f rawvideo -pix_fmt bgra -";
  std::string out = run(cmd);
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Writes a BGRA picture as a PPM file (to look at a failure).
inline void savePpm(const std::string& path, const std::vector<uint8_t>& bgra, int w, int h)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (size_t i = 0; i + 3 < bgra.size() && i < (size_t)w * h * 4; i += 4) {
    const uint8_t px[3] = {bgra[i + 2], bgra[i + 1], bgra[i]};
    fwrite(px, 1, 3, f);
  }
  fclose(f);
}

// An RGB picture file (a bitmap) as ffmpeg reads it: BGRA, top row first.
inline std::vector<uint8_t> ffmpegPicture(const std::string& path, int w, int h)
{
  std::string out = run("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt bgra -");
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// PSNR of the colour bytes of two BGRA pictures of the same size.
inline double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  if (a.size() != b.size() || a.empty()) return 0.0;
  // Whole pixels (a picture's size is); a last partial one counts its bytes.
  const size_t pixels = a.size() / 4;
  double se = double(lumrixtest::squaredErrorColour(a.data(), b.data(), pixels));
  size_t count = pixels * 3;
  for (size_t i = pixels * 4; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = (double)a[i] - (double)b[i];
    se += d * d;
    ++count;
  }
  if (se == 0) return 99.0;
  return 10.0 * log10(255.0 * 255.0 / (se / count));
}

// The thumbnail of the picture shown, full size, BGRA top row first; the
// number of the frame it shows in `frame` (-1 when none was answered; give
// it the number answered before, which a cached answer repeats).
inline std::vector<uint8_t> thumbnail(KVPREVIEW engine, int w, int h, int32_t* frame)
{
  const uint32_t bytes = (uint32_t)w * h * 4;
  std::vector<uint8_t> block(std::max<size_t>(sizeof(MEDIACMD), MEDIACMD_HEADER_SIZE + MEDIACMD_TAG_SIZE + bytes));
  MEDIACMD* c = reinterpret_cast<MEDIACMD*>(block.data());
  initMediaCmd(c, MCMD_GET_ITEM);
  c->size = (uint32_t)block.size();
  c->item = 1000007;
  c->start = w;
  c->end = h;
  c->value = 0;
  c->flags = 0x10040;
  const int32_t before = *frame;
  *frame = -1;
  KVPreview_SetMode(engine, c);
  if (c->value != 1 || c->size != MEDIACMD_HEADER_SIZE + bytes) return {};
  // A picture from the board's short-lived cache comes without its number:
  // it is the one answered before.
  *frame = c->speed == MEDIACMD_SPEED_UNSET ? before : c->speed;
  return std::vector<uint8_t>(c->data, c->data + bytes);
}

// One field of a picture over the whole frame: the other field's lines
// repeat the kept field's neighbour (field 1 keeps lines 0, 2, 4 ...).
inline std::vector<uint8_t> fieldOf(const std::vector<uint8_t>& frame, int w, int h, int field)
{
  std::vector<uint8_t> out = frame;
  const size_t row = (size_t)w * 4;
  for (int y = field == 1 ? 1 : 0; y < h; y += 2) {
    const int from = field == 1 ? y - 1 : (y + 1 < h ? y + 1 : y);
    memcpy(out.data() + y * row, frame.data() + from * row, row);
  }
  return out;
}

// Test names of parameterised clip cases: the clip's file name, letters and
// digits kept.
struct ClipName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& i) const
  {
    std::string n = i.param.name;
    for (char& ch : n)
      if (!isalnum((unsigned char)ch)) ch = '_';
    return n;
  }
};

} // namespace picturetest
