// Pictures the host decodes out of stored compressed frames, checked
// against ffmpeg's decode of the same file: clips whose pictures carry their
// frame number (bits in a band across the top), ffmpeg's 8-bit 4:2:2 UYVY
// pictures of a file, and the host's own through mfSetSysInfo('yuv2').
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "plugin_test_util.h"

namespace dp {

constexpr int kBitColumn = 40;  // pixels a bit of the drawn number takes
constexpr int kBits = 12;
constexpr int kBand = 64;       // rows of the band: a 1 white over black

// ffmpeg filter that draws the frame number (plus `first`) into the top
// band of a picture in `pixFmt`, the rest of the picture left as it was.
inline std::string numberFilter(const char* pixFmt, int first = 0)
{
  const std::string bit = "mod(floor((N+" + std::to_string(first) + ")/pow(2,floor(X/" + std::to_string(kBitColumn) +
                          "))),2)";
  return std::string("format=") + pixFmt + ",geq=lum='if(lt(Y," + std::to_string(kBand) + "),if(lt(Y," +
         std::to_string(kBand / 2) + "),16+219*" + bit + ",235-219*" + bit + "),lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'";
}

// The number drawn into a UYVY picture of `width`; -1 when none reads.
inline int drawnNumber(const uint8_t* uyvy, int width)
{
  int n = 0;
  for (int i = 0; i < kBits; ++i) {
    const int x = i * kBitColumn + kBitColumn / 2;
    const int a = uyvy[(size_t(kBand / 4) * width + x) * 2 + 1];
    const int b = uyvy[(size_t(3 * kBand / 4) * width + x) * 2 + 1];
    if (std::abs(a - b) < 100) return -1;
    if (a > b) n |= 1 << i;
  }
  return n;
}

// ffmpeg's pictures of a file, every one as decoded (none repeated or
// dropped for a rate), as 8-bit UYVY.
inline std::vector<std::vector<uint8_t>> ffmpegPictures(const std::string& file, int width, int height)
{
  std::vector<uint8_t> raw;
  pt::run("ffmpeg -nostdin -v error -threads 1 -i '" + file +
              "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt uyvy422 -",
          &raw);
  const size_t n = size_t(width) * height * 2;
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; n && at + n <= raw.size(); at += n) out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + n));
  return out;
}

// A file opened through the host with its pictures asked for as 'yuv2'.
struct DecodedFile {
  MFHANDLE h = nullptr;
  XJQVIDEO vid{};     // the file's record
  XJQVIDEO given{};   // what mfGetSysInfo answers afterwards
  uint32_t setResult = 0xFFFFFFFFu;
  explicit DecodedFile(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return;
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    XJQVIDEO want = vid;
    const uint32_t w = uint32_t(vid.bmi.width), hh = uint32_t(std::abs(vid.bmi.height));
    want.bmi.compression = want.fccHandler = XJQ_FCC('y', 'u', 'v', '2');
    want.bmi.bitCount = 16;
    want.bmi.height = int32_t(hh);
    want.bmi.sizeImage = w * hh * 2;
    want.bytesPerLine = w * 2;
    setResult = mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr);
    mfGetSysInfo(&h, 1, nullptr, &given, nullptr, nullptr);
  }
  ~DecodedFile()
  {
    if (h) mfClose(&h);
  }
  DecodedFile(const DecodedFile&) = delete;
  DecodedFile& operator=(const DecodedFile&) = delete;
  // Picture `frame`: the read's result, the picture into `out`.
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out, DFRAME* info = nullptr)
  {
    const uint32_t size = mfReadFrameUnc(&h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
    if (size == 0 || size == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    pt::RawFrame f(size);
    f.rec.length = 0;
    const uint32_t r = mfReadFrameUnc(&h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0);
    if (r == 0) out->assign(f.buf.begin(), f.buf.begin() + f.rec.length);
    if (info) *info = f.rec;
    return r;
  }
};

// Frames in a reading order that seeks: backwards, into the leading B
// pictures of open GOPs, to the end and back, then at random.
inline std::vector<uint32_t> seekOrder(uint32_t frames)
{
  std::vector<uint32_t> order = {frames - 1, 0, 13, 10, 11, 25, 24, 23, 22, 1, frames / 2, frames - 2, 12, 9};
  uint32_t seed = 12345;
  for (int i = 0; i < 16; ++i) {
    seed = seed * 1103515245u + 12345u;
    order.push_back((seed >> 8) % frames);
  }
  std::vector<uint32_t> out;
  for (uint32_t f : order)
    if (f < frames) out.push_back(f);
  return out;
}

} // namespace dp
