// The stream decoder's look-ahead (sequential reads): each picture handed
// out is packed while the next frame decodes, on a helper thread and the
// caller's. Pictures must stay the bytes of ffmpeg's own decode and come
// out in display order, whatever the switching and seeking in between.
// Frames may also be given in place (padded), read without a copy.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../streams.h"
#include "codecinfo.h"

using namespace codectest;

namespace {

struct Format {
  const char* name;
  uint32_t code;
  int w, h, frames;
  const char* args;
  const char* file;
};

// Reordered interlaced 4:2:2 MPEG-2 (packed in bands), frame-threaded
// 4:2:0 H.264 and 10-bit ProRes (packed whole, through the scaler).
const Format kFormats[] = {
    {"mpeg2_422_longgop_1080i", 0x6D706732u, 1920, 1080, 12,
     "-c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 2 -flags +ilme+ildct -top 1 -q:v 2", "mpeg2.mov"},
    {"h264_longgop", 0x61766331u, 640, 360, 16, "-c:v libx264 -g 8 -bf 2 -crf 16 -pix_fmt yuv420p", "h264.mov"},
    {"prores_1080", 0x6170636Eu, 1920, 1080, 3, "-c:v prores_ks -profile:v 2", "prores.mov"},
};

struct Made {
  Stream stream;
  std::vector<uint8_t> uyvy; // ffmpeg's decode, display order
};

class LookAhead : public ::testing::TestWithParam<Format> {
protected:
  static void SetUpTestSuite() { s_dir = TempDir(); }
  static void TearDownTestSuite()
  {
    s_made.clear();
    RemoveDir(s_dir);
  }
  // Made once for the program; null when ffmpeg cannot make it.
  static const Made* Get(const Format& f)
  {
    auto it = s_made.find(f.name);
    if (it != s_made.end()) return it->second.get();
    auto m = std::make_unique<Made>();
    const std::string path = s_dir + "/" + f.file;
    if (!MakeStream(path, f.w, f.h, f.frames, f.args) || !ReadPackets(path, &m->stream) ||
        !Reference(path, "uyvy422", &m->uyvy) || m->uyvy.size() != (size_t)f.w * f.h * 2 * f.frames)
      m.reset();
    return (s_made[f.name] = std::move(m)).get();
  }
  void SetUp() override
  {
    m_made = Get(GetParam());
    if (!m_made) {
      if (std::getenv("CI")) FAIL() << "ffmpeg cannot make " << GetParam().name;
      GTEST_SKIP() << "ffmpeg cannot make " << GetParam().name;
    }
  }
  KVDECODER* Open() const
  {
    const Format& f = GetParam();
    KVDEC_PARAMS p{f.code, f.w, f.h, KVCODEC_CS_2VUY, 0, m_made->stream.extra.data(),
                   (uint32_t)m_made->stream.extra.size()};
    return kvdecOpen(&p, nullptr);
  }
  // Pictures as the decoder hands them out into out: each ffmpeg's, in
  // display order.
  struct InOrder {
    const Format& f;
    const Made& m;
    size_t bytes;
    std::vector<uint8_t> out = std::vector<uint8_t>(bytes);
    int64_t next = 0;
    void check(int64_t tag)
    {
      ASSERT_EQ(tag, next) << "display order";
      ASSERT_LT(tag, f.frames);
      EXPECT_TRUE(memcmp(out.data(), m.uyvy.data() + (size_t)tag * bytes, bytes) == 0) << "picture " << tag;
      ++next;
    }
    // The pictures still held, then every one handed out.
    void drain(KVDECODER* d)
    {
      for (;;) {
        memset(out.data(), 0x5A, bytes);
        uint32_t n = 0;
        int64_t tag = -1;
        if (kvdecDrain(d, out.data(), (uint32_t)bytes, &n, &tag) != KVCODEC_OK) break;
        check(tag);
      }
      EXPECT_EQ(next, f.frames);
    }
  };
  const Made* m_made = nullptr;
  static std::string s_dir;
  static std::map<std::string, std::unique_ptr<Made>> s_made;
};
std::string LookAhead::s_dir;
std::map<std::string, std::unique_ptr<Made>> LookAhead::s_made;

// Look-ahead on from the start, on and then off halfway, off and then on:
// every picture once, in display order, byte for byte.
TEST_P(LookAhead, PicturesAreFfmpegsInOrder)
{
  const Format& f = GetParam();
  const Made* m = m_made;
  const size_t bytes = (size_t)f.w * f.h * 2;
  const size_t half = m->stream.packets.size() / 2;
  struct Mode {
    const char* what;
    bool first, second; // look-ahead for the first and second half of the frames
  };
  for (const Mode& mode : {Mode{"on", true, true}, Mode{"on, then off", true, false}, Mode{"off, then on", false, true}}) {
    SCOPED_TRACE(std::string(f.name) + ", look-ahead " + mode.what);
    KVDECODER* d = Open();
    ASSERT_NE(d, nullptr);
    InOrder got{f, *m, bytes};
    std::vector<uint8_t>& out = got.out;
    for (size_t i = 0; i < m->stream.packets.size(); ++i) {
      ASSERT_EQ(kvdecLookAhead(d, (i < half ? mode.first : mode.second) ? 1 : 0), KVCODEC_OK);
      const Packet& pk = m->stream.packets[i];
      // A stale picture in the buffer must not pass for a packed one.
      memset(out.data(), 0x5A, bytes);
      uint32_t n = 0;
      int64_t tag = -1;
      const int32_t r = kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(),
                                    (uint32_t)bytes, &n, &tag);
      ASSERT_TRUE(r == KVCODEC_OK || r == KVCODEC_PENDING) << kvcodecResultText(r);
      if (r == KVCODEC_OK) {
        EXPECT_EQ(n, (uint32_t)bytes);
        got.check(tag);
      }
    }
    got.drain(d);
    kvdecClose(d);
  }
}

// A reset drops the pictures held ahead; decoding on from a key frame
// gives that frame's pictures, not ones held from before.
TEST_P(LookAhead, ResetDropsHeldPictures)
{
  const Format& f = GetParam();
  const Made* m = m_made;
  const size_t bytes = (size_t)f.w * f.h * 2;
  KVDECODER* d = Open();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(kvdecLookAhead(d, 1), KVCODEC_OK);
  std::vector<uint8_t> out(bytes);
  uint32_t n = 0;
  int64_t tag = -1;
  // The last key frame's stored position.
  size_t key = 0;
  for (size_t i = 1; i < m->stream.packets.size(); ++i)
    if (m->stream.packets[i].key) key = i;
  for (size_t i = 0; i < 3 && i < m->stream.packets.size(); ++i) {
    const Packet& pk = m->stream.packets[i];
    kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(), (uint32_t)bytes, &n, &tag);
  }
  ASSERT_EQ(kvdecReset(d), KVCODEC_OK);
  std::vector<int64_t> seen;
  for (size_t i = key; i < m->stream.packets.size(); ++i) {
    const Packet& pk = m->stream.packets[i];
    if (kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(), (uint32_t)bytes, &n,
                    &tag) == KVCODEC_OK) {
      seen.push_back(tag);
      EXPECT_TRUE(memcmp(out.data(), m->uyvy.data() + (size_t)tag * bytes, bytes) == 0) << "picture " << tag;
    }
  }
  while (kvdecDrain(d, out.data(), (uint32_t)bytes, &n, &tag) == KVCODEC_OK) {
    seen.push_back(tag);
    EXPECT_TRUE(memcmp(out.data(), m->uyvy.data() + (size_t)tag * bytes, bytes) == 0) << "picture " << tag;
  }
  ASSERT_FALSE(seen.empty());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_GE(seen[i], m->stream.packets[key].index) << "held from before";
  kvdecClose(d);
}

// A held picture asked for without room gives an error (the picture is
// lost, nothing is written), and the pictures after it still come out.
TEST_P(LookAhead, HeldPictureWithoutRoomIsAnError)
{
  const Format& f = GetParam();
  const Made* m = m_made;
  const size_t bytes = (size_t)f.w * f.h * 2;
  KVDECODER* d = Open();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(kvdecLookAhead(d, 1), KVCODEC_OK);
  std::vector<uint8_t> out(bytes);
  bool refused = false;
  int64_t last = -1;
  // Once a picture came out, the next one is asked for with too small a
  // buffer; false when nothing came out.
  auto got = [&](bool small, int32_t r, int64_t tag) {
    if (small && r != KVCODEC_PENDING) {
      EXPECT_EQ(r, KVCODEC_ERR_SPACE);
      refused = true;
      return true;
    }
    if (r != KVCODEC_OK) return false;
    EXPECT_GT(tag, last);
    EXPECT_TRUE(memcmp(out.data(), m->uyvy.data() + (size_t)tag * bytes, bytes) == 0) << "picture " << tag;
    last = tag;
    return true;
  };
  for (size_t i = 0; i < m->stream.packets.size(); ++i) {
    const Packet& pk = m->stream.packets[i];
    uint32_t n = 0;
    int64_t tag = -1;
    const bool small = last == 0 && !refused;
    const int32_t r = kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(),
                                  small ? (uint32_t)bytes / 2 : (uint32_t)bytes, &n, &tag);
    ASSERT_TRUE(r == KVCODEC_OK || r == KVCODEC_PENDING || (small && r == KVCODEC_ERR_SPACE)) << kvcodecResultText(r);
    got(small, r, tag);
  }
  for (;;) {
    uint32_t n = 0;
    int64_t tag = -1;
    const bool small = last == 0 && !refused;
    const int32_t r = kvdecDrain(d, out.data(), small ? (uint32_t)bytes / 2 : (uint32_t)bytes, &n, &tag);
    if (!got(small, r, tag)) break;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(last, f.frames - 1);
  kvdecClose(d);
}

// Work handed in beside a decode runs once, before that call returns,
// with look-ahead on or off; a call that decodes nothing and a reset drop
// it unrun.
TEST_P(LookAhead, BesideWorkRunsOnceWithItsDecode)
{
  const Format& f = GetParam();
  const Made* m = m_made;
  const size_t bytes = (size_t)f.w * f.h * 2;
  KVDECODER* d = Open();
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> out(bytes);
  // What the work saw: the packet it copied must be whole when the call returns.
  struct Beside {
    const Packet* source = nullptr;
    std::vector<uint8_t> copy;
    int runs = 0;
  } b;
  auto work = [](void* c) {
    Beside& w = *static_cast<Beside*>(c);
    w.copy = w.source->data;
    ++w.runs;
  };
  uint32_t n = 0;
  int64_t tag = -1;
  for (size_t i = 0; i + 1 < m->stream.packets.size(); ++i) {
    ASSERT_EQ(kvdecLookAhead(d, i % 2), KVCODEC_OK);
    b.source = &m->stream.packets[i + 1];
    b.runs = 0;
    b.copy.clear();
    ASSERT_EQ(kvdecBeside(d, work, &b), KVCODEC_OK);
    const Packet& pk = m->stream.packets[i];
    kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(), (uint32_t)bytes, &n, &tag);
    EXPECT_EQ(b.runs, 1) << "frame " << i;
    EXPECT_TRUE(b.copy == b.source->data) << "frame " << i;
  }
  // Dropped by a reset, and by a frame skipped for want of a key frame.
  const Packet& first = m->stream.packets[0];
  b.runs = 0;
  ASSERT_EQ(kvdecBeside(d, work, &b), KVCODEC_OK);
  ASSERT_EQ(kvdecReset(d), KVCODEC_OK);
  kvdecDecode(d, first.data.data(), (uint32_t)first.data.size(), 1, first.index, out.data(), (uint32_t)bytes, &n, &tag);
  EXPECT_EQ(b.runs, 0) << "after a reset";
  size_t predicted = 1;
  while (predicted < m->stream.packets.size() && m->stream.packets[predicted].key) ++predicted;
  if (predicted < m->stream.packets.size()) {
    ASSERT_EQ(kvdecReset(d), KVCODEC_OK);
    ASSERT_EQ(kvdecBeside(d, work, &b), KVCODEC_OK);
    const Packet& pk = m->stream.packets[predicted];
    EXPECT_EQ(kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), 0, pk.index, out.data(), (uint32_t)bytes, &n,
                          &tag),
              KVCODEC_PENDING);
    kvdecDecode(d, first.data.data(), (uint32_t)first.data.size(), 1, first.index, out.data(), (uint32_t)bytes, &n,
                &tag);
    EXPECT_EQ(b.runs, 0) << "after a skipped frame";
  }
  kvdecClose(d);
}

// Frames given in place (padded, as the MXF plug-in reads them), each in
// its own buffer that is spoilt and freed as soon as its call returns:
// every picture is still ffmpeg's, in display order, with look-ahead on and
// off by turns. A decoder that kept a frame past its call would read the
// spoilt bytes (or freed memory, under the address sanitizer).
TEST_P(LookAhead, InPlaceFramesAreNotKeptPastTheirCall)
{
  const Format& f = GetParam();
  const Made* m = m_made;
  const size_t bytes = (size_t)f.w * f.h * 2;
  KVDECODER* d = Open();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(kvdecInPlace(d, 1), KVCODEC_OK);
  InOrder got{f, *m, bytes};
  std::vector<uint8_t>& out = got.out;
  for (size_t i = 0; i < m->stream.packets.size(); ++i) {
    ASSERT_EQ(kvdecLookAhead(d, (int32_t)(i / 3 % 2)), KVCODEC_OK);
    const Packet& pk = m->stream.packets[i];
    std::unique_ptr<std::vector<uint8_t>> frame(new std::vector<uint8_t>(pk.data.size() + KVDEC_INPUT_PADDING, 0));
    memcpy(frame->data(), pk.data.data(), pk.data.size());
    memset(out.data(), 0x5A, bytes);
    uint32_t n = 0;
    int64_t tag = -1;
    const int32_t r = kvdecDecode(d, frame->data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(),
                                  (uint32_t)bytes, &n, &tag);
    memset(frame->data(), 0xFF, frame->size());
    frame.reset();
    ASSERT_TRUE(r == KVCODEC_OK || r == KVCODEC_PENDING) << kvcodecResultText(r);
    if (r == KVCODEC_OK) got.check(tag);
  }
  got.drain(d);
  kvdecClose(d);
}

TEST(LookAheadArgs, NullDecoder)
{
  EXPECT_EQ(kvdecLookAhead(nullptr, 1), KVCODEC_ERR_ARG);
  EXPECT_EQ(kvdecBeside(nullptr, nullptr, nullptr), KVCODEC_ERR_ARG);
  EXPECT_EQ(kvdecInPlace(nullptr, 1), KVCODEC_ERR_ARG);
}

INSTANTIATE_TEST_SUITE_P(Formats, LookAhead, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

} // namespace
