// File references of D-10 sound through the host: the element of the unit
// holding the sample, its header and the frames up to the last sample asked
// for, against the elements found by walking ffmpeg's file.
#include "kvresult.h"
#include "mxfsoundelements.h"
#include "plugin_test_util.h"

#include <algorithm>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Element {
  int64_t value;
  uint64_t length;
};

// The sound elements of a file, in order, by walking all of its KLVs.
std::vector<Element> SoundElements(const std::vector<uint8_t>& f)
{
  std::vector<Element> out;
  size_t at = 0;
  while (at + 17 <= f.size() && f[at] == 0x06 && f[at + 1] == 0x0e) {
    uint64_t len = 0;
    uint32_t coded = 0;
    if (!MxfReadBerLength(f.data() + at + 16, f.size() - at - 16, &len, &coded)) break;
    const size_t value = at + 16 + coded;
    if (f[at + 4] == 0x01 && f[at + 5] == 0x02 && MxfIsSoundKey(f.data() + at)) out.push_back({int64_t(value), len});
    at = value + size_t(len);
  }
  return out;
}

TEST(MxfD10References, NameTheHeaderAndTheFramesAskedFor)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("d10.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                    "\"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*50*t)':s=48000\" -t 0.2 -vf scale=720:608 "
                    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 "
                    "-rc_init_occupancy 1200000 -dc 10 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -flags +ildct+ilme "
                    "-top 1 -ac 8 -c:a pcm_s16le -f mxf_d10 '" + path + "'"),
            0);
  const std::vector<Element> els = SoundElements(pt::readFile(path));
  ASSERT_GE(els.size(), 4u);
  ASSERT_EQ(els[0].length, 4u + 1920u * 32u);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(h);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
  const uint32_t total = aud.length;
  ASSERT_GE(total, 1920u * 4);
  pt::RawFrame r(8192);
  struct Row {
    uint32_t sample, count;
  } rows[] = {{0, 1}, {0, 1920}, {5, 10}, {1919, 2000}, {1920 + 100, 300}, {3 * 1920 + 1500, 1000}};
  for (const Row& row : rows) {
    for (uint32_t pair : {0u, 4u}) {
      r.rec.flags = 0;
      ASSERT_EQ(mfReadFrame(&h, row.sample, row.count, 1u << pair, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr),
                0u);
      const uint32_t unit = row.sample / 1920, in = row.sample % 1920;
      const uint32_t count = std::min(row.count, total - row.sample);
      EXPECT_EQ(r.rec.position, els[unit].value) << row.sample;
      EXPECT_EQ(uint64_t(r.rec.refSize), std::min<uint64_t>(els[unit].length, 4u + uint64_t(in + count) * 32u))
          << row.sample << " " << row.count;
      EXPECT_EQ(r.rec.flags & 0xFF00u, 0x200u);
      EXPECT_EQ(r.rec.framesLeft, int32_t(total - row.sample));
    }
  }
  // Each reference goes on from the sample after the last one it named.
  r.rec.flags = 0;
  ASSERT_EQ(mfReadFrame(&h, 5, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  ASSERT_EQ(mfReadFrame(&h, MF_FRAME_CONTINUE, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.position, els[0].value);
  EXPECT_EQ(r.rec.refSize, 4u + 25u * 32u);
  ASSERT_EQ(mfReadFrame(&h, MF_FRAME_CONTINUE, 1920, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.refSize, uint32_t(els[0].length));
  ASSERT_EQ(mfReadFrame(&h, MF_FRAME_CONTINUE, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.position, els[1].value);
  mfClose(&h);
}

// A package whose first sound element holds no real sound (254 bytes or
// less): the reference names the third KLV after the package's first 512
// bytes instead, at most (count + 1) stereo frames of it. ffmpeg's packages
// are rewritten in place: the picture takes up all but 220 bytes of the
// fill before the sound, and a 200-byte sound element those 220.
TEST(MxfD10References, ASmallElementGivesWayToTheThirdKlv)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string orig = dir.file("d10.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                    "\"aevalsrc='0.5*sin(2*PI*440*t)':s=48000\" -t 0.2 -vf scale=720:608 "
                    "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M -bufsize 1200000 "
                    "-rc_init_occupancy 1200000 -dc 10 -intra_vlc 1 -non_linear_quant 1 -qmax 28 -flags +ildct+ilme "
                    "-top 1 -ac 8 -c:a pcm_s16le -f mxf_d10 '" + orig + "'"),
            0);
  std::vector<uint8_t> file = pt::readFile(orig);
  const std::vector<Element> sound = SoundElements(file);
  ASSERT_GE(sound.size(), 4u);
  std::vector<int64_t> pictures;
  {
    std::istringstream in(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" +
                                      orig + "'"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) pictures.push_back(std::stoll(line));
  }
  ASSERT_GE(pictures.size(), sound.size());
  // Each picture KLV (4-byte length) runs up to 220 bytes before the sound's key.
  for (const Element& e : sound) {
    const size_t soundKey = size_t(e.value) - 20;
    // The picture: the last picture key before the sound.
    size_t at = 0;
    for (size_t k = 0; k < pictures.size(); ++k)
      if (pictures[k] < int64_t(soundKey)) at = size_t(pictures[k]);
    ASSERT_GT(at, 0u);
    const uint32_t len = uint32_t(soundKey - 220 - (at + 20));
    file[at + 17] = uint8_t(len >> 16);
    file[at + 18] = uint8_t(len >> 8);
    file[at + 19] = uint8_t(len);
    uint8_t* small = file.data() + soundKey - 220;
    std::memcpy(small, file.data() + soundKey, 16);  // a sound key
    small[16] = 0x83;
    small[17] = 0;
    small[18] = 0;
    small[19] = 200;
    std::memset(small + 20, 0, 200);
  }
  const std::string path = dir.file("d10small.mxf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_TRUE(h);
  pt::RawFrame r(8192);
  struct Row {
    uint32_t sample, count;
  } rows[] = {{0, 100}, {1920 + 7, 1}, {2 * 1920, 5000}};
  for (const Row& row : rows) {
    r.rec.flags = 0;
    ASSERT_EQ(mfReadFrame(&h, row.sample, row.count, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
    const Element& e = sound[row.sample / 1920];
    EXPECT_EQ(r.rec.position, e.value) << row.sample;
    EXPECT_EQ(uint64_t(r.rec.refSize), std::min<uint64_t>(e.length, 2u * (uint64_t(row.count) + 1) * 2)) << row.sample;
    EXPECT_EQ(r.rec.flags & 0xFF00u, 0x200u);
  }
  mfClose(&h);
}

}  // namespace
