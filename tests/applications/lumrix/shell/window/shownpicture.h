// ffmpeg's frame of a clip as the video surface shows it, and the PSNR of
// a grabbed picture against it: chroma made 4:2:2 and sited as the
// display's conversion sites it, full range, BGRA rows, top row first.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <QImage>

#include "toolrun.h"

namespace shelltest {

// Empty when ffmpeg gives no picture of w x h.
inline std::vector<uint8_t> shownReference(const std::string& path, int n, int w, int h,
                                           const char* matrix = "bt709")
{
  const std::string cmd = "ffmpeg -v error -i '" + path + "' -vf \"select=eq(n\\," + std::to_string(n) +
                          "),scale=flags=bilinear+accurate_rnd,format=yuv422p,scale=in_color_matrix=" + matrix +
                          ":in_range=tv:out_range=pc:in_h_chr_pos=0:flags=bilinear+accurate_rnd+bitexact+"
                          "full_chroma_int\" -frames:v 1 -f rawvideo -pix_fmt bgra -";
  const std::string out = lumrixtest::runBytes(cmd);
  if (out.size() != (size_t)w * h * 4) return {};
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Over the colour channels; 0 when the sizes differ, 99 for equal pictures.
inline double psnr(const QImage& shown, const std::vector<uint8_t>& ref)
{
  const QImage img = shown.convertToFormat(QImage::Format_RGB32);
  if (img.isNull() || ref.size() != (size_t)img.width() * img.height() * 4) return 0;
  double se = 0;
  for (int y = 0; y < img.height(); ++y) {
    const uint8_t* row = img.constScanLine(y);
    const uint8_t* r = ref.data() + (size_t)y * img.width() * 4;
    for (int x = 0; x < img.width() * 4; x += 4)
      for (int k = 0; k < 3; ++k) {
        const double d = (double)row[x + k] - r[x + k];
        se += d * d;
      }
  }
  const double mse = se / ((double)img.width() * img.height() * 3);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace shelltest
