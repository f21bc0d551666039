// Numbered testsrc2 pictures (the pattern draws each frame's number) as
// raw frames in a scratch folder, and ffmpeg's bytes of them through a
// filter: what the KONA play tests feed the card and compare its output
// with.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "toolrun.h"

namespace konatest {

// `pictures` of them at w x h (29.97) as raw `pixfmt`.
struct RawPictures {
  RawPictures(int w, int h, const std::string& pixfmt, int pictures = 3) : w_(w), h_(h), pixfmt_(pixfmt)
  {
    char dir[] = "/tmp/konaplayXXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    lumrixtest::run("ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                    ":r=30000/1001 -frames:v " + std::to_string(pictures) + " -pix_fmt " + pixfmt +
                    " -f rawvideo " + path());
  }
  ~RawPictures()
  {
    if (dir_.empty()) return;
    unlink(path().c_str());
    rmdir(dir_.c_str());
  }
  RawPictures(const RawPictures&) = delete;
  RawPictures& operator=(const RawPictures&) = delete;
  std::string path() const { return dir_ + "/pictures.raw"; }
  // ffmpeg's bytes of the pictures through `filter` (none when empty) in
  // `codec` (v210, or rawvideo in the same pixel format).
  std::string through(const std::string& filter, const std::string& codec) const
  {
    return lumrixtest::runBytes("ffmpeg -v error -f rawvideo -pix_fmt " + pixfmt_ + " -s " + std::to_string(w_) + "x" +
                                std::to_string(h_) + " -i " + path() + " -vf \"" + (filter.empty() ? "null" : filter) +
                                "\" -sws_flags neighbor -c:v " + codec + " -pix_fmt " + pixfmt_ + " -f rawvideo -");
  }
  // The pictures with `lines` black lines on top (ffmpeg's pad paints
  // 10-bit chroma 514; black is 64 / 512).
  std::string padded(int lines, const std::string& codec) const
  {
    const std::string pad = "pad=" + std::to_string(w_) + ":" + std::to_string(h_ + lines) + ":0:" +
                            std::to_string(lines) + ":black";
    if (codec != "v210") return through(pad, codec);
    const std::string top = "lt(Y," + std::to_string(lines) + ")";
    return through(pad + ",geq=lum='lum(X,Y)':cb='if(" + top + ",512,cb(X,Y))':cr='if(" + top +
                       ",512,cr(X,Y))':interpolation=nearest",
                   codec);
  }
  int w_, h_;
  std::string pixfmt_, dir_;
};

} // namespace konatest
