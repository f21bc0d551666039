// What the picture timing and the open flags do to delivery: frame doubling
// shows a picture twice, skipping B pictures delivers the others only; each
// against ffprobe's view of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "idec_decode.h"

using namespace idectest;

namespace {

struct ProbedFrame {
  uint64_t decodeIndex;
  char type;
  int repeat;  // repeat_pict: 2 for frame doubling, 4 for tripling
};

// ffprobe's frames in output order.
std::vector<ProbedFrame> probeFrames(const std::string& path)
{
  std::vector<ProbedFrame> out;
  std::istringstream in(lumrixtest::run("ffprobe -v error -show_entries frame=coded_picture_number,pict_type,"
                                        "repeat_pict -of compact=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    ProbedFrame f{0, '?', -1};
    bool haveIndex = false;
    std::istringstream fields(line);
    std::string kv;
    while (std::getline(fields, kv, '|')) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "coded_picture_number") {
        f.decodeIndex = std::stoull(v);
        haveIndex = true;
      } else if (k == "pict_type" && !v.empty()) {
        f.type = v[0];
      } else if (k == "repeat_pict") {
        f.repeat = std::stoi(v);
      }
    }
    if (haveIndex) out.push_back(f);
  }
  return out;
}

struct TimingCase {
  const char* stream;
  uint8_t workers;
};

std::string caseName(const ::testing::TestParamInfo<TimingCase>& i)
{
  return std::string(i.param.stream) + "_" + std::to_string(i.param.workers);
}

std::vector<uint64_t> deliveredIndices(const DecodeRun& run)
{
  std::vector<uint64_t> got;
  for (const Delivery& d : run.out) {
    EXPECT_TRUE(d.status & IDEC_STATUS_FRAME) << "tag " << d.tag << " status " << d.status << " error " << d.error;
    got.push_back(d.tag - 1);
  }
  return got;
}

class FrameDoubling : public ::testing::TestWithParam<TimingCase> {};
class SkipBPictures : public ::testing::TestWithParam<TimingCase> {};

} // namespace

// x264's --pulldown double marks every picture pic_struct 7: each is
// delivered by two decode calls in a row, as ffprobe's repeat_pict says.
TEST_P(FrameDoubling, EachPictureTwiceInDisplayOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "x264");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const auto frames = probeFrames(path);
  ASSERT_FALSE(frames.empty());
  std::vector<uint64_t> want;
  for (const ProbedFrame& f : frames) {
    ASSERT_EQ(f.repeat, 2) << "x264 wrote no frame doubling";
    for (int i = 0; i < 1 + f.repeat / 2; ++i) want.push_back(f.decodeIndex);
  }
  const DecodeRun run = decodeAll(bytesOf(path), GetParam().workers);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(deliveredIndices(run), want);
  for (const Delivery& d : run.out) EXPECT_TRUE(d.grey) << "tag " << d.tag;
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameDoubling,
                         ::testing::Values(TimingCase{"x264pd", 1}, TimingCase{"x264pd", 15}, TimingCase{"x264pd1", 1},
                                           TimingCase{"x264pd1", 15}),
                         caseName);

// Open flag 0x40000000: the B pictures ffprobe lists are neither delivered
// nor reported; every other picture is, in display order.
TEST_P(SkipBPictures, OthersDeliveredInDisplayOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "x264");
  const std::string path = stream(GetParam().stream);
  ASSERT_FALSE(path.empty());
  const auto frames = probeFrames(path);
  std::vector<uint64_t> want;
  size_t bPictures = 0;
  for (const ProbedFrame& f : frames) {
    if (f.type == 'B')
      ++bPictures;
    else
      for (int i = 0; i < 1 + std::max(f.repeat, 0) / 2; ++i) want.push_back(f.decodeIndex);
  }
  ASSERT_GT(bPictures, 0u);
  const DecodeRun run = decodeAll(bytesOf(path), GetParam().workers, IDEC_OPEN_SKIP_B);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(deliveredIndices(run), want);
}

INSTANTIATE_TEST_SUITE_P(Streams, SkipBPictures,
                         ::testing::Values(TimingCase{"ipb", 1}, TimingCase{"ipb", 15}, TimingCase{"x264pyr", 1},
                                           TimingCase{"x264pyr", 15}, TimingCase{"x264pd", 1}),
                         caseName);
