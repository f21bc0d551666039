// The real-time index beside a written file (WriteRUZuvorFile 1): one
// entry a picture, at the picture's bytes in the file (ffprobe's packet
// position plus key and length) with its size, for constant-size and
// long-GOP pictures; none without the setting.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "configscratch.h"
#include "kvcfg.h"
#include "mxf8util.h"
#include "realtimeindex.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;
using mxf8test::tool;

// A store of the test's own holding WriteRUZuvorFile; the program's store
// again afterwards.
class IndexStore {
public:
  explicit IndexStore(uint32_t on)
      : m_config(getenv("LUMRIX_CONFIG_DIR") ? getenv("LUMRIX_CONFIG_DIR") : ""),
        m_log(getenv("LUMRIX_LOG_DIR") ? getenv("LUMRIX_LOG_DIR") : ""),
        m_scratch(new lumrixtest::ConfigScratch("mxf8rtin"))
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  ~IndexStore()
  {
    m_scratch.reset();
    setenv("LUMRIX_CONFIG_DIR", m_config.c_str(), 1);
    setenv("LUMRIX_LOG_DIR", m_log.c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
  }
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

private:
  std::string m_config, m_log;
  std::unique_ptr<lumrixtest::ConfigScratch> m_scratch;
};

struct RtinRow {
  const char* name;
  const char* make; // ffmpeg's output options of the source
  const char* source;
  int frames;
};

const RtinRow kRows[] = {
    {"dv25", "-s 720x576 -c:v dvvideo -pix_fmt yuv420p", "src.mov", 12},
    {"mpeg2_long_gop", "-s 1920x1080 -c:v mpeg2video -pix_fmt yuv422p -b:v 30M -g 12 -bf 2", "src.mxf", 30},
};

void PrintTo(const RtinRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Rtin : public ::testing::TestWithParam<RtinRow> {};

TEST_P(Mxf8Rtin, EveryPictureIsIndexedAtItsBytes)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const RtinRow& r = GetParam();
  pt::TempDir dir;
  const std::string src = dir.path() + "/" + r.source, out = dir.path() + "/out.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=r=25:d=" + std::to_string(r.frames / 25.0) + " " + r.make + " '" + src +
      "'");
  {
    IndexStore store(1);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  }
  std::vector<std::pair<uint64_t, uint64_t>> packets; // position + 20, size
  for (const std::string& l :
       lines(run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + out + "'"))) {
    const size_t comma = l.find(',');
    if (comma == std::string::npos) continue;
    packets.push_back({std::stoull(l.substr(comma + 1)) + 20, std::stoull(l.substr(0, comma))});
  }
  ASSERT_EQ(packets.size(), size_t(r.frames));
  RuZuvorFile* index = ruZuvorOpen((dir.path() + "/out.rtin").c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr);
  for (uint32_t i = 0; i < packets.size(); ++i) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, d;
    uint16_t e;
    ASSERT_EQ(ruZuvorReadEntry(index, 0, i, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &d, &e, &pts), 0) << i;
    EXPECT_EQ(std::make_pair(offset, size), packets[i]) << "picture " << i;
  }
  ruZuvorClose(index);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Mxf8Rtin, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RtinRow>& i) { return std::string(i.param.name); });

TEST(Mxf8RtinOff, NoIndexWithoutTheSetting)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mov", out = dir.path() + "/out.mxf";
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p '" + src + "'");
  IndexStore store(0);
  ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  EXPECT_NE(access((dir.path() + "/out.rtin").c_str(), F_OK), 0);
  EXPECT_EQ(access(out.c_str(), F_OK), 0);
}

} // namespace
