// DV packages whose sound lies at fixed places after 512 bytes (mono
// elements, the 3rd and 5th KLVs for channels 0-1, the 7th and 9th for
// channels 2-3): ffmpeg's DV file with each package rewritten in place to
// that layout, read through the host and checked against the samples put
// there; ffmpeg's own layout stays read by key (the other sound tests).
#include "kvresult.h"
#include "plugin_test_util.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Klv(uint8_t item, uint32_t size)
{
  Bytes v = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, item, 0x01, 0x01, 0x01};
  if (item == 0xFF) v = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
  v.push_back(0x83);
  v.push_back(uint8_t(size >> 16));
  v.push_back(uint8_t(size >> 8));
  v.push_back(uint8_t(size));
  v.resize(v.size() + size, 0);
  return v;
}

// Sample i of channel c in unit u.
int16_t Sample(uint32_t u, uint32_t c, uint32_t i) { return int16_t(u * 1000 + c * 7919 + i * 13 - 20000); }

TEST(MxfDvSoundPlaces, PairsAreTheMonoElementsAtTheirPlaces)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string orig = dir.file("dv.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                    "\"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*50*t)':s=48000\" -t 0.4 -s 720x576 -c:v dvvideo "
                    "-pix_fmt yuv420p -c:a pcm_s16le -f mxf '" + orig + "'"),
            0);
  Bytes file = pt::readFile(orig);
  std::istringstream in(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" +
                                    orig + "'"));
  std::vector<int64_t> packages;
  std::string line;
  while (std::getline(in, line)) {
    long size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%ld,%ld", &size, &pos) == 2 && size == 144000) packages.push_back(pos);
  }
  ASSERT_GE(packages.size(), 8u);
  // ffmpeg's packages open with 512 bytes of system item and fill; each DV
  // element (key, 4-byte length, 144000 bytes) after them becomes nine KLVs
  // with mono sound at the 3rd, 5th, 7th and 9th, and fill.
  for (uint32_t u = 0; u < packages.size(); ++u) {
    const size_t at = size_t(packages[u]);
    ASSERT_EQ(file[at + 16], 0x83) << u;
    Bytes p;
    for (uint32_t k = 1; k <= 9; ++k) {
      if (k % 2 == 0 || k == 1) {
        Bytes d = Klv(0x17, 10);
        p.insert(p.end(), d.begin(), d.end());
        continue;
      }
      const uint32_t c = (k - 3) / 2;  // 3rd: 0, 5th: 1, 7th: 2, 9th: 3
      Bytes s = Klv(0x16, 1920 * 2);
      for (uint32_t i = 0; i < 1920; ++i) {
        const int16_t v = Sample(u, c, i);
        std::memcpy(s.data() + 20 + i * 2, &v, 2);
      }
      p.insert(p.end(), s.begin(), s.end());
    }
    Bytes fill = Klv(0xFF, uint32_t(144020 - p.size() - 20));
    p.insert(p.end(), fill.begin(), fill.end());
    ASSERT_EQ(p.size(), 144020u);
    std::memcpy(file.data() + at, p.data(), p.size());
  }
  const std::string path = dir.file("dvplaces.mxf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));

  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  ASSERT_EQ(aud.wfx.channels, 2u);
  ASSERT_GE(aud.length, 1920u * 6);
  struct Row {
    uint32_t sample, count;
  } rows[] = {{0, 1920}, {5, 10}, {1919, 1922}, {3 * 1920 + 100, 1000}, {2 * 1920, 3 * 1920}};
  for (const Row& row : rows) {
    pt::RawFrame f(row.count * 4 + 64);
    f.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&h, row.sample, row.count, 1, MF_READ_AUDIO, f.get(), nullptr), 0u) << row.sample;
    ASSERT_EQ(f.rec.length, row.count * 4) << row.sample;
    uint32_t bad = 0;
    for (uint32_t i = 0; i < row.count; ++i) {
      const uint32_t s = row.sample + i, u = s / 1920, k = s % 1920;
      int16_t l, r;
      std::memcpy(&l, f.buf.data() + i * 4, 2);
      std::memcpy(&r, f.buf.data() + i * 4 + 2, 2);
      bad += l != Sample(u, 0, k) || r != Sample(u, 1, k);
    }
    EXPECT_EQ(bad, 0u) << "from " << row.sample;
  }
  // The reference names the left mono element of the unit.
  pt::RawFrame r(8192);
  r.rec.flags = 0;
  ASSERT_EQ(mfReadFrame(&h, 1920 + 3, 100, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.refSize, 1920u * 2);
  EXPECT_EQ(r.rec.flags & 0xFF00u, 0x100u);
  ASSERT_LE(size_t(r.rec.position) + 2, file.size());
  int16_t first;
  std::memcpy(&first, file.data() + r.rec.position, 2);
  EXPECT_EQ(first, Sample(1, 0, 0));
  mfClose(&h);
}

}  // namespace
