// Reads an MXF costs through the host: a frame-wrapped OP1a file opened in
// a few reads and read frame by frame, each stored picture and every sound
// pair of its frame, reads its file once a content package (counted by the
// kernel's read-call count of this process, /proc/self/io), and the bytes
// are those ffmpeg copies.
#include "mxffixtures.h"
#include "plugin_test_util.h"

#include <cstdio>
#include <cstring>

namespace {

// Read calls this process has made (read and pread alike).
uint64_t ReadCalls()
{
  FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return 0;
  char line[128];
  uint64_t n = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "syscr:", 6) == 0) n = std::strtoull(line + 6, nullptr, 10);
  std::fclose(f);
  return n;
}

struct CountCase {
  const char* name;
  const char* args;  // ffmpeg arguments between the inputs and the output name
  int channels;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase kCountCases[] = {
    {"mpeg2_two_mono_pcm", "-map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s24le -ac 1", 2},
    {"mpeg2_four_mono_pcm",
     "-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -c:v mpeg2video -pix_fmt yuv422p -g 6 -c:a pcm_s16le -ac 1", 4},
    {"dv_stereo_pcm", "-map 0:v -map 1:a -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2", 2},
};

class MxfReadCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(MxfReadCount, OneReadPerContentPackage)
{
  const CountCase& c = GetParam();
  pt::TempDir dir;
  const std::string path = dir.path() + "/" + c.name + ".mxf";
  const std::string size = std::string(c.name).rfind("dv", 0) == 0 ? "720x576" : "320x240";
  if (pt::run("ffmpeg -nostdin -v error -y " + mxffix::Sources(size.c_str(), 2.0) + " " + c.args + " -f mxf '" +
              path + "'") != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  const std::vector<mxffix::Packet> packets = mxffix::VideoPackets(path);
  ASSERT_FALSE(packets.empty());

  // The plug-in loaded by a first open: the second counts the file alone.
  MFHANDLE first = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(first, nullptr);
  mfClose(&first);
  const uint64_t beforeOpen = ReadCalls();
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 3, nullptr, &vid, &aud, nullptr);
  const uint64_t openReads = ReadCalls() - beforeOpen;
  // The partitions' packs, metadata and index segments come in blocks, not
  // a KLV key and length at a time (more than 50 reads so).
  EXPECT_LE(openReads, 20u) << openReads << " reads for the open";
  ASSERT_EQ(vid.length, packets.size());
  ASSERT_EQ(int(aud.wfx.channels), c.channels);
  const uint32_t perFrame = aud.wfx.samplesPerSec * vid.scale / (vid.rate ? vid.rate : 1);
  ASSERT_GT(perFrame, 0u);
  std::vector<uint8_t> picture(size_t(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr)) * 4 + 65536);
  std::vector<uint8_t> pcm(size_t(perFrame + 16) * 8);
  const uint32_t pairs = uint32_t(c.channels + 1) / 2;

  const uint64_t before = ReadCalls();
  std::vector<uint32_t> lengths;
  for (uint32_t i = 0; i < vid.length; ++i) {
    DFRAME rec{};
    rec.version = DFRAME_VERSION;
    rec.data = picture.data();
    rec.capacity = uint32_t(picture.size());
    ASSERT_EQ(mfReadFrame(&h, i, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "frame " << i;
    lengths.push_back(rec.length);
    for (uint32_t pair = 0; pair < pairs; ++pair) {
      DFRAME snd{};
      snd.version = DFRAME_VERSION;
      snd.data = pcm.data();
      snd.capacity = uint32_t(pcm.size());
      ASSERT_EQ(mfReadFrame(&h, i * perFrame, perFrame, 3u << (2 * pair), MF_READ_AUDIO, &snd, nullptr), 0u)
          << "frame " << i << " pair " << pair;
      EXPECT_GT(snd.length, 0u);
    }
  }
  const uint64_t reads = ReadCalls() - before;
  mfClose(&h);

  // Each package read whole, once; a read or two more for the first KLV of
  // the essence (every edit unit looks at it) and a sound read that reaches
  // past a held package.
  EXPECT_LE(reads, uint64_t(vid.length) + 2)
      << reads << " reads for " << vid.length << " content packages";
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(lengths[i], uint32_t(packets[i].size)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfReadCount, ::testing::ValuesIn(kCountCases),
                         [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

}  // namespace
