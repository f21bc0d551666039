// Jumps in long MPEG streams through the host: a small-picture program
// stream (many packets without a presentation time) and elementary
// MPEG-2 and H.264 streams (none at all), four minutes each, read at seeded
// random frames forwards and backwards. Every picture is ffmpeg's decode of
// that frame, and a jump far into the stream reads a small part of the file
// rather than everything before the frame.
#include <random>
#include <sstream>

#include "../../kvx_ffmpeg/bridge_util.h"

namespace {

struct SeekCase {
  const char* name;
  uint32_t type;     // the record that opens it
  const char* args;  // ffmpeg's inputs and options
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

const char* const kLong = "-f lavfi -i testsrc2=s=176x144:r=25:d=240 ";
const char* const kExact = "-threads 1 -fflags +bitexact ";

const SeekCase kSeekCases[] = {
    {"long.vob", 154, "-f lavfi -i sine=r=48000:d=240 -map 0:v -map 1:a -c:v mpeg2video -g 15 -bf 2 -c:a mp2 -f vob"},
    {"long.m2v", 152, "-c:v mpeg2video -g 15 -bf 2 -f mpeg2video"},
    {"long.264", 123, "-c:v libx264 -g 25 -bf 3 -pix_fmt yuv420p -f h264"},
};

// Bytes this process has read so far (every thread, every file).
uint64_t bytesRead()
{
  const std::vector<uint8_t> b = pt::readFile("/proc/self/io");
  const std::string io(b.begin(), b.end());
  const size_t at = io.find("rchar:");
  return at == std::string::npos ? 0 : strtoull(io.c_str() + at + 6, nullptr, 10);
}

class IStreamSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(IStreamSeek, FramesFarIntoALongStreamAreFfmpegsAndReadLittleOfIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const SeekCase& c = GetParam();
  const std::string path = bt::fixture(c.name, std::string(kLong) + kExact + c.args);
  ASSERT_FALSE(path.empty());
  const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
  ASSERT_EQ(want.size(), 6000u);
  const uint64_t size = pt::readFile(path).size();
  // What the streams are for: more than a tenth of their pictures come
  // without a presentation time.
  const std::string pts = pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
                                      bt::q(path));
  size_t packets = 0, untimed = 0;
  std::istringstream lines(pts);
  for (std::string line; std::getline(lines, line); ++packets) untimed += line.find_first_of("0123456789") == std::string::npos;
  ASSERT_EQ(packets, 6000u);
  ASSERT_GT(untimed * 10, packets);

  bt::Source s(path, c.type);
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(s.vid.length, want.size());
  // Far in, first thing after the open: a decode from the start would read
  // nearly the whole file.
  const uint64_t before = bytesRead();
  ASSERT_EQ(s.picture(5869), want[5869]) << "picture 5869";
  EXPECT_LT(bytesRead() - before, size / 20) << "bytes read for picture 5869 of a " << size << "-byte file";

  std::mt19937 rng(133);
  std::vector<uint32_t> at;
  for (int i = 0; i < 24; ++i) at.push_back(std::uniform_int_distribution<uint32_t>(0, 5999)(rng));
  for (uint32_t n : at) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " forwards";
  std::sort(at.begin(), at.end());
  for (auto n = at.rbegin(); n != at.rend(); ++n) EXPECT_EQ(s.picture(*n), want[*n]) << "picture " << *n << " backwards";
  // The ends, and a few steps on from a jump.
  for (uint32_t n : {5999u, 0u, 5998u, 1u, 3001u, 3002u, 3004u, 3010u, 3000u})
    EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
}

INSTANTIATE_TEST_SUITE_P(Long, IStreamSeek, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

}  // namespace
