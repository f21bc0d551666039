// 708 caption tracks written through the host (mfWriteFrame with caption
// flag 0x1000): ffprobe reads the movie without complaint and finds a
// 'c708' track; its samples, as ffmpeg demuxes them, are 'ccdp' boxes whose
// 32-bit size is the sample's, one a frame, each holding the frame's
// caption data renumbered in sequence (a blank packet for frames without
// captions and before the first); the index beside the movie lists each
// sample's place and size.
#include <unistd.h>

#include <string>
#include <vector>

#include "kvcfg.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"

namespace {

using m2t::lines;
using m2t::quoted;

// A CDP at 25 fps holding the given 608 field-1 pairs.
std::vector<uint8_t> cdp(const std::vector<std::pair<uint8_t, uint8_t>>& pairs, uint16_t sequence)
{
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x3F, 0x43, uint8_t(sequence >> 8), uint8_t(sequence), 0x72,
                            uint8_t(0xE0 | pairs.size())};
  for (const auto& p : pairs) c.insert(c.end(), {0xFC, p.first, p.second});
  c.insert(c.end(), {0x74, uint8_t(sequence >> 8), uint8_t(sequence), 0});
  c[2] = uint8_t(c.size());
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < c.size(); ++i) sum = uint8_t(sum + c[i]);
  c.back() = uint8_t(-sum);
  return c;
}

// The cc_data triples of a CDP, and whether it is sound.
bool triples(const uint8_t* c, size_t n, std::vector<uint8_t>* out)
{
  if (n < 11 || c[0] != 0x96 || c[1] != 0x69 || c[2] != n) return false;
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + c[i]);
  if (sum != 0 || c[7] != 0x72) return false;
  const size_t cc = c[8] & 0x1F;
  if (9 + 3 * cc + 4 != n || c[9 + 3 * cc] != 0x74) return false;
  out->assign(c + 9, c + 9 + 3 * cc);
  return true;
}

TEST(Mov2Captions, Captions708AreWrittenFrameByFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string out = dir.file("cc708.mov"), rtin = dir.file("cc708.rtin");
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = m2t::uyvyRecord(64, 32);
  const uint32_t set = mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  ASSERT_EQ(set, 0u);
  const uint32_t frames = 10;
  // Captions from frame 2 on, none on frame 5; the source's own sequence
  // numbers start anywhere.
  std::vector<std::vector<uint8_t>> given(frames);
  pt::Frame f(64 * 32 * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    memset(f->data, int(0x20 + 0x10 * i), 64 * 32 * 2);
    f->length = 64 * 32 * 2;
    f->captionFlags = 0;
    f->captionLength = 0;
    if (i >= 2 && i != 5) {
      const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{0x94, uint8_t(0x20 + i)}, {0xC1, uint8_t(0xC2 + i)}};
      const std::vector<uint8_t> c = cdp(pairs, uint16_t(900 + 7 * i));
      const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, uint8_t(c.size())};
      memcpy(f->caption, head, 7);
      memcpy(f->caption + 7, c.data(), c.size());
      f->captionLength = uint32_t(c.size() + 7);
      f->captionFlags = 0x1000;
      for (const auto& p : pairs) given[i].insert(given[i].end(), {0xFC, p.first, p.second});
    }
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  ASSERT_EQ(mfClose(&h), 0u);

  EXPECT_EQ(pt::runText("(ffprobe -v error " + quoted(out) + " 2>&1)"), "");
  std::string stream;
  for (const std::string& l : lines(pt::runText("ffprobe -v error -show_entries stream=index,codec_tag_string -of csv=p=0 " + quoted(out))))
    if (l.find("c708") != std::string::npos) stream = l.substr(0, l.find(','));
  ASSERT_FALSE(stream.empty()) << "no c708 track";
  const std::vector<std::string> packets =
      lines(pt::runText("ffprobe -v error -select_streams " + stream + " -show_entries packet=pts,duration,size,pos -of csv=p=0 " + quoted(out)));
  std::vector<uint8_t> data;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:" + stream + " -c copy -f data -", &data), 0);
  // A blank lead of two frames, then one sample a frame.
  ASSERT_EQ(packets.size(), size_t(frames - 1));
  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr) << rtin;
  uint32_t scale, rate, type;
  char name[4096];
  const int32_t dataTrack = ruZuvorGetDataTrack(index, 0, &scale, &rate, name, &type);
  EXPECT_EQ(dataTrack, 1);  // after the picture
  size_t at = 0;
  int previous = -1;
  for (size_t k = 0; k < packets.size(); ++k) {
    long long pts = 0, duration = 0, size = 0, pos = 0;
    ASSERT_EQ(sscanf(packets[k].c_str(), "%lld,%lld,%lld,%lld", &pts, &duration, &size, &pos), 4) << packets[k];
    const uint32_t frame = k == 0 ? 0 : uint32_t(k + 1);
    EXPECT_EQ(pts, int64_t(frame)) << k;
    EXPECT_EQ(duration, k == 0 ? 2 : 1) << k;
    ASSERT_LE(at + size_t(size), data.size());
    const uint8_t* s = data.data() + at;
    at += size_t(size);
    ASSERT_GE(size, 8);
    EXPECT_EQ(uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3], uint32_t(size)) << k;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s + 4), 4), "ccdp") << k;
    std::vector<uint8_t> cc;
    ASSERT_TRUE(triples(s + 8, size_t(size) - 8, &cc)) << "sample " << k;
    // Renumbered: one sequence for the track.
    const int sequence = s[8 + 5] << 8 | s[8 + 6];
    if (previous >= 0) {
      EXPECT_EQ(sequence, (previous + 1) & 0xFFFF) << k;
    }
    previous = sequence;
    if (!given[frame].empty()) {
      EXPECT_EQ(cc, given[frame]) << "frame " << frame;
    } else {
      // A blank packet: null pairs only.
      ASSERT_FALSE(cc.empty());
      for (size_t i = 0; i + 2 < cc.size(); i += 3) EXPECT_TRUE(cc[i + 1] == 0x80 && cc[i + 2] == 0x80) << "frame " << frame;
    }
    // The index: the sample's place and size at its first frame.
    if (dataTrack >= 0) {
      uint64_t offset = 0, bytes = 0, t = 0;
      uint32_t tc1, a, fl, b, c, tc2, d;
      uint16_t e;
      ASSERT_EQ(ruZuvorReadEntry(index, uint32_t(dataTrack), frame, &offset, &bytes, &tc1, &a, &fl, &b, &c, &tc2, &d, &e, &t), 0)
          << frame;
      EXPECT_EQ(offset, uint64_t(pos)) << frame;
      EXPECT_EQ(bytes, uint64_t(size)) << frame;
    }
  }
  EXPECT_EQ(at, data.size());
  ruZuvorClose(index);
}

} // namespace
