// The OP1a writer given a timecode type through the host: drop-frame
// numbering is written at 29.97 and 59.94 only; a drop-frame type at 25 or
// 50 frames a second (a source whose reader named the wrong family) counts
// every frame, so ffprobe reads the file without complaint and gives the
// start as it was counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "mxf8util.h"
#include "tcconv.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;

struct Row {
  const char* name;
  uint32_t rate, scale, type;
  const char* timecode;  // ffprobe's of a start 1000 frames in
};

const Row kRows[] = {
    {"df_type_at_50", 50, 1, TCCONV_TYPE_2997DF, "00:00:20:00"},
    {"df60_type_at_50", 50, 1, TCCONV_TYPE_5994DF, "00:00:20:00"},
    {"df_type_at_25", 25, 1, TCCONV_TYPE_2997DF, "00:00:40:00"},
    {"df_at_2997", 30000, 1001, TCCONV_TYPE_2997DF, "00:00:33;10"},
    {"df_at_5994", 60000, 1001, TCCONV_TYPE_5994DF, "00:00:16;40"},
    {"ndf_at_5994", 60000, 1001, TCCONV_TYPE_60, "00:00:16:40"},
};

class Mxf8Timecode : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf8Timecode, DropFrameOnlyAtItsRates)
{
  LUMRIX_NEED_TOOLS("ffprobe");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string path = dir.path() + "/tc.mxf";
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 172);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.width = 64;
  vid.bmi.height = 48;
  vid.bmi.bitCount = 16;
  vid.fccHandler = vid.bmi.compression = XJQ_FCC('2', 'v', 'u', 'y');
  vid.rate = r.rate;
  vid.scale = r.scale;
  XJQINFO info;
  xjqInfoInit(&info);
  xjqInfoSetNumber(&info, XJQID_TIMECODE, 1000);
  xjqInfoSetNumber(&info, XJQID_TIMECODE_TYPE, int32_t(r.type));
  ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &info), 0u);
  std::vector<uint8_t> pic(64 * 48 * 2, 0x80);
  for (int f = 0; f < 3; ++f) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pic.data();
    rec.capacity = rec.length = uint32_t(pic.size());
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << f;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + path + "' 2>&1"), "");
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 '" + path + "' 2>&1"),
            r.timecode);
}

INSTANTIATE_TEST_SUITE_P(Rates, Mxf8Timecode, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
