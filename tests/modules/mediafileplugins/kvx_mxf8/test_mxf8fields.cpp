// Interlaced pictures through mfcopy into OP1a: the copy keeps its field
// order (ffprobe, mediainfo), its bytes (stream copy) and its pixels, and
// our reader gives the same stored frames at the frame's size.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::ourPacketMd5s;
using mxf8test::packetMd5s;
using mxf8test::tool;

struct FieldRow {
  const char* name;
  int width, height;
  const char* rate;
  const char* order;     // ffmpeg's field order; "progressive" for none
  const char* scanType;  // mediainfo's
  const char* scanOrder; // mediainfo's, or "" for none
};

const FieldRow kFieldRows[] = {
    {"pal_upper_first", 720, 576, "25", "tt", "Interlaced", "Top Field First"},
    {"pal_lower_first", 720, 576, "25", "bb", "Interlaced", "Bottom Field First"},
    {"ntsc_lower_first", 720, 486, "30000/1001", "bb", "Interlaced", "Bottom Field First"},
    {"ntsc_upper_first", 720, 486, "30000/1001", "tt", "Interlaced", "Top Field First"},
    {"hd_upper_first", 1920, 1080, "25", "tt", "Interlaced", "Top Field First"},
    {"pal_progressive", 720, 576, "25", "progressive", "Progressive", ""},
};

void PrintTo(const FieldRow& r, std::ostream* os) { *os << r.name; }

std::string fieldOrder(const std::string& path)
{
  return run("ffprobe -v error -select_streams v -show_entries stream=field_order,height -of csv=p=0 '" + path + "'");
}

class Mxf8Fields : public ::testing::TestWithParam<FieldRow> {
protected:
  static void SetUpTestSuite() { s_dir = new pt::TempDir(); }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static pt::TempDir* s_dir;
};

pt::TempDir* Mxf8Fields::s_dir = nullptr;

TEST_P(Mxf8Fields, FieldOrderBytesAndPixelsAreTheSources)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const FieldRow& r = GetParam();
  const std::string src = s_dir->path() + "/" + r.name + ".mov", out = s_dir->path() + "/" + r.name + ".mxf";
  const bool fields = std::string(r.order) != "progressive";
  const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
  // A moving picture with each field's own content, so a field or line
  // slip shows; the MOV's field atom carries the order.
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=" + size + ":r=" + r.rate + ":d=8" +
      (fields ? std::string(",setfield=") + (r.order[0] == 't' ? "tff" : "bff") : std::string()) +
      " -frames:v 8 -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy" +
      (fields ? std::string(" -field_order ") + r.order : std::string()) + " '" + src + "'");
  ASSERT_EQ(fieldOrder(src), std::to_string(r.height) + "," + r.order) << "the source is not as meant";
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(fieldOrder(out), fieldOrder(src));
  const std::vector<std::string> want = packetMd5s(src);
  ASSERT_EQ(want.size(), 8u);
  EXPECT_EQ(packetMd5s(out), want);
  // Decoded as a frame, the lines stand where the source has them.
  EXPECT_TRUE(runBytes("ffmpeg -v error -i '" + out + "' -f rawvideo -pix_fmt uyvy422 -") ==
              runBytes("ffmpeg -v error -i '" + src + "' -f rawvideo -pix_fmt uyvy422 -"))
      << "the decoded pictures differ";
  const std::string info = run("mediainfo '" + out + "'");
  EXPECT_NE(info.find("Scan type                                : " + std::string(r.scanType)), std::string::npos)
      << info;
  if (*r.scanOrder)
    EXPECT_NE(info.find("Scan order                               : " + std::string(r.scanOrder)), std::string::npos)
        << info;
  else
    EXPECT_EQ(info.find("Scan order"), std::string::npos) << info;

  // Our reader: the frame's size and the stored frames.
  const std::string ours = run("'" + tool("mfreadall") + "' -c '" + out + "' 2>/dev/null");
  EXPECT_NE(ours.find("size: " + size + "\n"), std::string::npos) << ours;
  EXPECT_EQ(ourPacketMd5s(out), want);
}

INSTANTIATE_TEST_SUITE_P(Orders, Mxf8Fields, ::testing::ValuesIn(kFieldRows),
                         [](const ::testing::TestParamInfo<FieldRow>& i) { return std::string(i.param.name); });

} // namespace
