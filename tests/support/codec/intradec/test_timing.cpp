// What the picture timing and the open flags do to delivery: frame doubling
// shows a picture twice, skipping B pictures delivers the others only; each
// against ffprobe's view of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "idec_decode.h"
#include "nal_walk.h"
#include "paff_generator.h"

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

// The stream with every picture timing message's dpb_output_delay set to
// 0: the HRD then outputs each picture at its decode time. The delay
// lengths come from the stream's HRD parameters.
Bytes withoutOutputDelay(const Bytes& in)
{
  using namespace intradec;
  SpsRecord* store = newSpsStore();
  uint32_t cpbLen = 0, dpbLen = 0;
  Bytes out;
  forEachNalUnit(in, [&](const NalUnit& nal) {
    std::vector<uint8_t> rbsp(nal.size);
    for (uint32_t i = 0; i < nal.size; ++i) rbsp[i] = (uint8_t)(nal.payload[i / 4] >> (24 - 8 * (i % 4)));
    if (nal.nalUnitType == 7) {
      SpsRecord* bound = nullptr;
      if (parseSps(nal, 0, store, &bound, nullptr) == 0 && bound) {
        cpbLen = bound->s.hrd.cpb_removal_delay_length_minus1 + 1u;
        dpbLen = bound->s.hrd.dpb_output_delay_length_minus1 + 1u;
      }
    } else if (nal.nalUnitType == 6 && dpbLen) {
      size_t pos = 0;
      while (pos + 2 <= rbsp.size() && rbsp[pos] != 0x80) {
        uint32_t type = 0, size = 0;
        while (pos < rbsp.size() && rbsp[pos] == 0xFF) type += rbsp[pos++];
        type += rbsp[pos++];
        while (pos < rbsp.size() && rbsp[pos] == 0xFF) size += rbsp[pos++];
        size += rbsp[pos++];
        if (type == 1)
          for (uint32_t b = cpbLen; b < cpbLen + dpbLen; ++b) rbsp[pos + b / 8] &= (uint8_t)~(0x80u >> (b % 8));
        pos += size;
      }
    }
    BitWriter w;
    for (uint8_t byte : rbsp) w.bits(byte, 8);
    const auto unit = w.nal((uint8_t)(nal.nalRefIdc << 5 | nal.nalUnitType));
    out.insert(out.end(), unit.begin(), unit.end());
  });
  freeParameterSets(store, nullptr);
  return out;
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
  for (size_t k = 0; k < frames.size(); ++k) {
    const ProbedFrame& f = frames[k];
    ASSERT_EQ(f.repeat, 2) << "x264 wrote no frame doubling";
    for (int i = 0; i < 1 + f.repeat / 2; ++i) want.push_back(f.decodeIndex);
  }
  const DecodeRun run = decodeAll(bytesOf(path), GetParam().workers);
  ASSERT_EQ(run.openResult, 0u);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(deliveredIndices(run), want);
  for (const Delivery& d : run.out) EXPECT_FALSE(d.grey) << "tag " << d.tag;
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

// Picture timing decides the order when the stream has HRD timing: with
// every dpb_output_delay 0 (as trace_headers then shows) the pictures come
// in decoding order, which is not the order counts' order; the original
// stream's delays give ffprobe's order (the DeliveryOrder cases).
TEST(PictureTiming, OutputDelaysOfZeroDeliverInDecodingOrder)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const std::string original = stream("hrd");
  ASSERT_FALSE(original.empty());
  const Bytes patched = withoutOutputDelay(bytesOf(original));
  const std::string path = workDir() + "/hrd-no-output-delay.h264";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(patched.data(), 1, patched.size(), f);
  fclose(f);
  const std::string trace =
      lumrixtest::run("ffmpeg -hide_banner -nostats -i '" + path + "' -c copy -bsf:v trace_headers -f null - 2>&1");
  size_t delays = 0, nonZero = 0;
  for (size_t at = trace.find(" dpb_output_delay "); at != std::string::npos; at = trace.find(" dpb_output_delay ", at + 1)) {
    ++delays;
    const size_t eq = trace.find(" = ", at), end = trace.find('\n', at);
    if (trace.substr(eq + 3, end - eq - 3) != "0") ++nonZero;
  }
  ASSERT_GT(delays, 3u);
  EXPECT_EQ(nonZero, 0u);
  const auto displayOrder = probeOrder(path);
  std::vector<uint64_t> decodeOrder(displayOrder.size());
  for (size_t i = 0; i < decodeOrder.size(); ++i) decodeOrder[i] = i;
  ASSERT_NE(displayOrder, decodeOrder) << "the stream needs B pictures";
  for (uint8_t workers : {1, 15}) {
    SCOPED_TRACE(workers);
    const DecodeRun run = decodeAll(patched, workers);
    ASSERT_EQ(run.openResult, 0u);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(deliveredIndices(run), decodeOrder);
  }
}
