// Test helper: ffprobe's mastering display and content light level values
// of a clip, and the check that an HDR text (XJQID_HDR) holds them.
#pragma once

#include <math.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin_test_util.h"
#include "xjqutil.h"

namespace hdrprobe {

// ffprobe's side data of the first video stream's first picture, or of the
// stream itself: "red_x" -> "34000/50000", "max_content" -> "1000", ...
inline std::map<std::string, std::string> sideData(const std::string& path, bool stream)
{
  std::map<std::string, std::string> out;
  std::istringstream lines(pt::runText(
      "ffprobe -v error -select_streams v:0 " +
      std::string(stream ? "-show_streams -show_entries stream_side_data"
                         : "-read_intervals %+#1 -show_frames -show_entries frame_side_data") +
      " -of flat '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('='), dot = line.rfind('.', eq);
    if (eq == std::string::npos || dot == std::string::npos || line.find("side_data_list") == std::string::npos)
      continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    out[line.substr(dot + 1, eq - dot - 1)] = v;
  }
  return out;
}

// The HDR text (XJQID_HDR) of an opened clip's information record, "" when
// it has none, "(no record)" when the record cannot be had.
inline std::string hdrText(MFHANDLE* h, uint32_t channels = 1)
{
  XJQINFO info{};
  std::string text = "(no record)";
  if (mfGetFileInfo(h, channels, nullptr, nullptr, nullptr, &info) == 0)
    text = info.text[XJQID_HDR] ? info.text[XJQID_HDR] : "";
  xjqInfoDelete(&info);
  return text;
}

// A rational "a/b" of ffprobe in units of 1/unit, rounded.
inline uint32_t inUnits(const std::string& ratio, double unit)
{
  double a = 0, b = 1;
  if (sscanf(ratio.c_str(), "%lf/%lf", &a, &b) != 2 || b == 0) return 0xFFFFFFFFu;
  return uint32_t(llround(a * unit / b));
}

// The HDR text holds the parts `present` (none: no text) with ffprobe's
// values `sd`, read the way the players read it.
inline void expectValues(const std::string& text, uint32_t present, const std::map<std::string, std::string>& sd)
{
  if (!present) {
    EXPECT_EQ(text, "");
    return;
  }
  XJQ_HDR h{};
  ASSERT_EQ(xjqutilParseHdr(text.c_str(), &h), present) << text;
  if (present & XJQ_HDR_MASTERING) {
    const char* const names[4] = {"green", "blue", "red", "white_point"};
    for (int i = 0; i < 4; ++i) {
      const uint16_t* xy = i < 3 ? h.primaries[i] : h.whitePoint;
      EXPECT_EQ(xy[0], inUnits(sd.at(std::string(names[i]) + "_x"), 50000)) << names[i] << " " << text;
      EXPECT_EQ(xy[1], inUnits(sd.at(std::string(names[i]) + "_y"), 50000)) << names[i] << " " << text;
    }
    EXPECT_EQ(h.maxLuminance, inUnits(sd.at("max_luminance"), 10000)) << text;
    EXPECT_EQ(h.minLuminance, inUnits(sd.at("min_luminance"), 10000)) << text;
  }
  if (present & XJQ_HDR_LIGHT_LEVEL) {
    EXPECT_EQ(std::to_string(h.maxContentLight), sd.at("max_content")) << text;
    EXPECT_EQ(std::to_string(h.maxAverageLight), sd.at("max_average")) << text;
  }
}

}  // namespace hdrprobe
