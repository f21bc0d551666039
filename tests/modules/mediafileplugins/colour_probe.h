// Test helper: ffprobe's colour description of a clip's first video stream
// as the video record's colour words, and their check.
#pragma once

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_test_util.h"

namespace colourprobe {

inline std::string entry(const std::string& path, const char* name)
{
  const std::string t = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(name) +
                                    " -of default=nw=1:nk=1 '" + path + "'");
  return t.substr(0, t.find_first_of("\r\n"));  // a stream's, not its program's
}

// The H.273 code of ffprobe's name; 0 (not known) for "unknown",
// 0xFFFFFFFF for a name not listed.
inline uint32_t codeOf(char kind, const std::string& name)
{
  static const std::map<std::string, uint32_t> kPrimaries = {
      {"bt709", 1},     {"bt470m", 4},    {"bt470bg", 5},   {"smpte170m", 6}, {"smpte240m", 7}, {"film", 8},
      {"bt2020", 9},    {"smpte428", 10}, {"smpte431", 11}, {"smpte432", 12}, {"jedec-p22", 22}};
  static const std::map<std::string, uint32_t> kTransfers = {
      {"bt709", 1},         {"bt470m", 4},     {"bt470bg", 5},       {"smpte170m", 6},      {"smpte240m", 7},
      {"linear", 8},        {"log100", 9},     {"log316", 10},       {"iec61966-2-4", 11},  {"bt1361e", 12},
      {"iec61966-2-1", 13}, {"bt2020-10", 14}, {"bt2020-12", 15},    {"smpte2084", 16},     {"smpte428", 17},
      {"arib-std-b67", 18}};
  static const std::map<std::string, uint32_t> kMatrices = {
      {"gbr", 0},       {"bt709", 1},     {"fcc", 4},       {"bt470bg", 5},   {"smpte170m", 6},
      {"smpte240m", 7}, {"ycgco", 8},     {"bt2020nc", 9},  {"bt2020c", 10},  {"smpte2085", 11},
      {"ictcp", 14}};
  if (name == "unknown") return 0;
  const auto& m = kind == 'p' ? kPrimaries : kind == 't' ? kTransfers : kMatrices;
  const auto it = m.find(name);
  return it == m.end() ? 0xFFFFFFFFu : it->second;
}

// ffprobe's reading as the record's words: range 1 for "pc", else 0.
inline XJQCOLOUR probed(const std::string& path)
{
  XJQCOLOUR c{};
  c.range = entry(path, "color_range") == "pc" ? 1u : 0u;
  c.primaries = codeOf('p', entry(path, "color_primaries"));
  c.transfer = codeOf('t', entry(path, "color_transfer"));
  c.matrix = codeOf('m', entry(path, "color_space"));
  return c;
}

inline void expectWords(const XJQCOLOUR& got, const XJQCOLOUR& want)
{
  EXPECT_EQ(got.range, want.range);
  EXPECT_EQ(got.primaries, want.primaries);
  EXPECT_EQ(got.transfer, want.transfer);
  EXPECT_EQ(got.matrix, want.matrix);
}

// Every step-th decoded picture of the open file f ('yuv2', `bytes` each)
// is ffmpeg's decode of the stream (full range unless `coded` says 0, video
// range) into `range` (0 video, 1 full), byte for byte.
inline void expectDecodedInRange(pt::OpenedFile& f, const std::string& path, size_t bytes, uint32_t range,
                                 uint32_t step, uint32_t coded = 1)
{
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + path +
                        "' -map 0:v:0 -vsync passthrough -vf scale=flags=bicubic:in_range=" + (coded ? "pc" : "tv") +
                        ":out_range=" + (range ? "pc" : "tv") + " -pix_fmt uyvy422 -f rawvideo -",
                    &all),
            0);
  ASSERT_EQ(all.size(), bytes * f.vid.length);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n = 0; n < f.vid.length; n += step) {
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_EQ(memcmp(r.buf.data(), all.data() + bytes * n, bytes), 0)
        << "frame " << n << " psnr " << pt::psnr(r.buf.data(), all.data() + bytes * n, bytes);
  }
}

}  // namespace colourprobe
