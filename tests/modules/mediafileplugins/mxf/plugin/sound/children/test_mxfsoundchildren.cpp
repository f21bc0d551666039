// Sound in files of its own beside the main file: one file a channel, one a
// pair, or one of all channels, read through the parent as one source.
#include "kvMXFClass.h"
#include "kvresult.h"
#include "plugin_test_util.h"

#include <cstring>

struct MxfSoundChildrenTest {
  static void attach(CMFMXF& parent, int slot, CMFMXF* child) { parent.m_sideFile[slot] = child; }
  // The parent as a bundle whose sound lies in a raw file of its folder.
  static void rawSound(CMFMXF& parent, const std::string& folder, const std::string& path)
  {
    parent.m_essenceKind = 11;
    parent.m_separateVideo = 1;
    parent.m_folder = folder;
    parent.m_soundPaths = {path};
  }
  // The parent as a file whose channels lie in spans of streams of their
  // own: the span lists of two channels.
  static void spans(CMFMXF& parent, const std::vector<MxfIndexRange>& left, const std::vector<MxfIndexRange>& right)
  {
    parent.m_essenceKind = 26;
    parent.m_audio.wfx.channels = 2;
    const std::vector<MxfIndexRange>* lists[2] = {&left, &right};
    for (int c = 0; c < 2; ++c) {
      parent.m_streamRanges[c] = *lists[c];
      parent.m_streamRangeCount[c] = int32_t(lists[c]->size());
    }
  }
  // The sound set-up of an open of a 25-frame picture at 25 frames a second
  // whose stereo sound claims `samples`: its result, the length it keeps.
  static uint32_t setUpSound(CMFMXF& o, uint32_t samples, uint32_t* kept)
  {
    o.m_hasVideo = 1;
    o.m_video.rate = 25;
    o.m_video.scale = 1;
    o.m_video.length = 25;
    o.m_audio.wfx.channels = 2;
    o.m_audio.wfx.samplesPerSec = 48000;
    o.m_audio.wfx.bitsPerSample = 16;
    o.m_audio.length = samples;
    const uint32_t r = o.SetUpSound(0);
    *kept = o.m_audio.length;
    return r;
  }
  static void arrange(CMFMXF& parent, uint8_t mono, uint8_t stereo, uint8_t multi)
  {
    parent.m_audioFilesMono = mono;
    parent.m_audioFilesStereo = stereo;
    parent.m_audioFilesMulti = multi;
  }
};

namespace {

std::string& Dir()
{
  static pt::TempDir dir;
  static std::string path = dir.path();
  return path;
}

// A file of `channels` tones (first tone by `seed`), made once.
std::string Make(const std::string& name, const std::string& format, int channels, int seed, int bits = 16,
                 const std::string& seconds = "0.3")
{
  const std::string pcm = bits == 16 ? "pcm_s16le" : "pcm_s24le";
  std::string path = Dir() + "/" + name + ".mxf";
  if (!pt::readFile(path).empty()) return path;
  std::string e;
  for (int c = 0; c < channels; ++c) e += (c ? "|" : "") + std::string("0.5*sin(2*PI*") + std::to_string(200 + 50 * (seed + c)) + "*t)";
  std::string cmd = "ffmpeg -nostdin -v error -y ";
  if (format == "mxf_opatom")
    cmd += "-f lavfi -i \"aevalsrc='" + e + "':s=48000\" -t " + seconds + " -c:a " + pcm + " -f mxf_opatom";
  else
    cmd += "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i \"aevalsrc='" + e +
           "':s=48000\" -t 0.3 -c:v mpeg2video -c:a " + pcm + " -f mxf";
  if (pt::run(cmd + " '" + path + "'") != 0) return "";
  return path;
}

// ffmpeg's 16-bit decode, all channels interleaved.
std::vector<int16_t> Pcm(const std::string& path)
{
  std::vector<uint8_t> b;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le -", &b);
  std::vector<int16_t> out(b.size() / 2);
  std::memcpy(out.data(), b.data(), out.size() * 2);
  return out;
}

struct Object {
  CMFMXF* o = new CMFMXF(0);
  bool ok = false;
  explicit Object(const std::string& path)
  {
    ok = o->Open(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0) == 0;
  }
  ~Object() { delete o; }
};

// Reads `count` frames of the pair of `channel` through the parent.
uint32_t Read(CMFMXF& parent, uint32_t sample, uint32_t count, uint32_t channel, std::vector<int16_t>* out,
              uint32_t type = MF_READ_AUDIO)
{
  pt::RawFrame f(count * 4 + 64);
  f.rec.length = 0;
  uint32_t r = parent.Read(sample, count, 1u << channel, type, f.get(), nullptr);
  out->assign(f.rec.length / 2, 0);
  if (!(type & MF_READ_REFERENCE) && !out->empty()) std::memcpy(out->data(), f.buf.data(), out->size() * 2);
  return r;
}

class MxfSoundChildren : public ::testing::Test {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    parentPath = Make("parent", "mxf", 4, 0);
    ASSERT_FALSE(parentPath.empty());
  }
  void TearDown() override
  {
    if (parent) {
      for (int i = 0; i < 4; ++i) MxfSoundChildrenTest::attach(*parent->o, i, nullptr);
      delete parent;
    }
  }
  Object* openParent()
  {
    parent = new Object(parentPath);
    EXPECT_TRUE(parent->ok);
    return parent;
  }
  std::string parentPath;
  Object* parent = nullptr;
};

TEST_F(MxfSoundChildren, MonoFilesMakeThePairSideBySide)
{
  const std::string a = Make("mono_a", "mxf_opatom", 1, 3), b = Make("mono_b", "mxf_opatom", 1, 7);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  Object left(a), right(b);
  ASSERT_TRUE(left.ok && right.ok);
  Object* p = openParent();
  MxfSoundChildrenTest::attach(*p->o, 0, left.o);
  MxfSoundChildrenTest::attach(*p->o, 1, right.o);
  MxfSoundChildrenTest::arrange(*p->o, 1, 0, 0);
  const std::vector<int16_t> l = Pcm(a), r = Pcm(b);
  std::vector<int16_t> got;
  for (uint32_t at : {0u, 1920u, 5000u}) {
    ASSERT_EQ(Read(*p->o, at, 1920, 0, &got), 0u) << at;
    ASSERT_EQ(got.size(), 1920u * 2);
    for (uint32_t i = 0; i < 1920; ++i) {
      ASSERT_EQ(got[2 * i], l[at + i]) << at + i;
      ASSERT_EQ(got[2 * i + 1], r[at + i]) << at + i;
    }
  }
  // Only the left file: its channel alone; the right file without the left: nothing.
  MxfSoundChildrenTest::attach(*p->o, 1, nullptr);
  ASSERT_EQ(Read(*p->o, 0, 100, 0, &got), 0u);
  EXPECT_EQ(got[0], l[0]);
  MxfSoundChildrenTest::attach(*p->o, 0, nullptr);
  MxfSoundChildrenTest::attach(*p->o, 1, right.o);
  EXPECT_EQ(Read(*p->o, 0, 100, 0, &got), KVERR_MF_NO_DATA);
  // A reference without the file of the channel.
  EXPECT_EQ(Read(*p->o, 0, 100, 0, &got, MF_READ_AUDIO | MF_READ_REFERENCE), 0xE8024005u);
  MxfSoundChildrenTest::attach(*p->o, 1, nullptr);
}

TEST_F(MxfSoundChildren, PairFilesAndOneFileOfAllChannels)
{
  const std::string s0 = Make("stereo_0", "mxf", 2, 11), s1 = Make("stereo_1", "mxf", 2, 13);
  ASSERT_FALSE(s0.empty());
  ASSERT_FALSE(s1.empty());
  Object c0(s0), c1(s1);
  ASSERT_TRUE(c0.ok && c1.ok);
  Object* p = openParent();
  MxfSoundChildrenTest::attach(*p->o, 0, c0.o);
  MxfSoundChildrenTest::attach(*p->o, 1, c1.o);
  MxfSoundChildrenTest::arrange(*p->o, 0, 1, 0);
  const std::vector<int16_t> p1 = Pcm(s1);
  std::vector<int16_t> got;
  // Channel 2 is the second file's pair.
  ASSERT_EQ(Read(*p->o, 100, 1920, 2, &got), 0u);
  ASSERT_EQ(got.size(), 1920u * 2);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), p1.begin() + 200));
  // One file of all channels: the parent's channel 2 is its channel 2.
  const std::string m = Make("multi", "mxf", 4, 17);
  Object all(m);
  ASSERT_TRUE(all.ok);
  MxfSoundChildrenTest::attach(*p->o, 0, all.o);
  MxfSoundChildrenTest::attach(*p->o, 1, nullptr);
  MxfSoundChildrenTest::arrange(*p->o, 0, 0, 1);
  const std::vector<int16_t> pm = Pcm(m);
  ASSERT_EQ(Read(*p->o, 0, 1000, 2, &got), 0u);
  ASSERT_EQ(got.size(), 2000u);
  for (uint32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(got[2 * i], pm[i * 4 + 2]) << i;
    ASSERT_EQ(got[2 * i + 1], pm[i * 4 + 3]) << i;
  }
  MxfSoundChildrenTest::attach(*p->o, 0, nullptr);
}

// Fewer samples than pictures fail the open; a length the file does not
// give, or one of the picture count, is taken from the pictures.
TEST(MxfSoundLength, FewerSamplesThanPicturesFailTheOpen)
{
  const struct {
    uint32_t samples, result, kept;
  } rows[] = {{7, 0xFFFFFFFFu, 7}, {24, 0xFFFFFFFFu, 24}, {0, 0, 48000}, {25, 0, 48000}, {47000, 0, 47000}};
  for (const auto& r : rows) {
    CMFMXF o(73);
    uint32_t kept = 0;
    EXPECT_EQ(MxfSoundChildrenTest::setUpSound(o, r.samples, &kept), r.result) << r.samples;
    EXPECT_EQ(kept, r.kept) << r.samples;
  }
}

TEST(MxfRawSideSound, PackedStereoAfterTheHeaderAndItsReferences)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const std::string parentPath = Make("parent24", "mxf", 2, 5, 24);
  ASSERT_FALSE(parentPath.empty());
  // 80 header bytes, then packed 24-bit stereo.
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)':s=48000\" "
                    "-t 0.3 -f s24le -", &pcm), 0);
  std::vector<uint8_t> raw(80 + pcm.size(), 0x55);
  std::copy(pcm.begin(), pcm.end(), raw.begin() + 80);
  const std::string folder = Dir() + "/", rawPath = folder + "sound.raw";
  ASSERT_TRUE(pt::writeFile(rawPath, raw.data(), raw.size()));
  Object p(parentPath);
  ASSERT_TRUE(p.ok);
  MxfSoundChildrenTest::rawSound(*p.o, folder, rawPath);
  const uint32_t frames = uint32_t(pcm.size() / 6);
  pt::RawFrame f(1000 * 8);
  f.rec.length = 0;
  ASSERT_EQ(p.o->Read(123, 1000, 1, MF_READ_AUDIO, f.get(), nullptr), 0u);
  ASSERT_EQ(f.rec.length, 8000u);
  for (uint32_t i = 0; i < 1000; ++i)
    for (int k = 0; k < 2; ++k) {
      const uint8_t* s = pcm.data() + (size_t(123 + i) * 2 + k) * 3;
      const uint32_t want = uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24;
      uint32_t got;
      std::memcpy(&got, f.buf.data() + i * 8 + k * 4, 4);
      ASSERT_EQ(got, want) << i;
    }
  // The reference names the raw file, its bytes and the layout.
  pt::RawFrame r(4096);
  ASSERT_EQ(p.o->Read(frames - 10, 1000, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.position, 80 + int64_t(frames - 10) * 6);
  EXPECT_EQ(r.rec.refSize, 60u);
  EXPECT_EQ((r.rec.flags >> 8) & 0xFF, 2u);
  EXPECT_NE(r.rec.flags & 0x80000u, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r.buf.data())), rawPath);
  // A name that climbs out of the bundle's folder is not opened.
  Object q(parentPath);
  ASSERT_TRUE(q.ok);
  MxfSoundChildrenTest::rawSound(*q.o, folder + "sub/", folder + "sub/../sound.raw");
  f.rec.length = 0;
  EXPECT_EQ(q.o->Read(0, 100, 1, MF_READ_AUDIO, f.get(), nullptr), KVERR_MF_NO_DATA);
}

// Sound in spans: each channel a list of spans (first and end sample, the
// element holding them). A pair joins the channel's span and the next one's;
// a read ends with the shorter span; a sample no span holds reads nothing.
// The element is longer than the half megabyte the reader keeps of a span,
// so reads near its end and across that boundary load the bytes anew.
TEST(MxfSoundSpans, PairsComeFromEachChannelsSpan)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const std::string path = Make("spans16", "mxf_opatom", 1, 3, 16, "6");
  ASSERT_FALSE(path.empty());
  const std::vector<int16_t> mono = Pcm(path);
  ASSERT_GT(mono.size(), 280000u);
  // The file's sound element: its key.
  const std::vector<uint8_t> file = pt::readFile(path);
  const uint8_t prefix[12] = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01};
  int64_t element = -1;
  for (size_t i = 0; i + 16 < file.size() && element < 0; ++i)
    if (std::memcmp(file.data() + i, prefix, 12) == 0 && (file[i + 12] == 0x16 || file[i + 12] == 0x06))
      element = int64_t(i);
  ASSERT_GT(element, 0);
  // The value follows the key and the BER length.
  const uint8_t ber = file[size_t(element) + 16];
  const int64_t value = element + 17 + (ber & 0x80 ? ber & 0x7F : 0);
  Object o(path);
  ASSERT_TRUE(o.ok);
  const int32_t n = int32_t(mono.size());
  // Left: one span of the whole element; right: the element seen as two
  // spans, the second starting again at the element's first sample.
  MxfSoundChildrenTest::spans(*o.o, {{0, n, element}}, {{0, 4000, element}, {4000, n, element}});
  struct Row {
    uint32_t sample, count, frames;
    uint32_t rightFrom;  // right side's first element sample
  } rows[] = {{100, 500, 500, 100},
              {3900, 500, 100, 3900},
              {4010, 300, 300, 10},
              {255000, 20000, 20000, 251000},
              {uint32_t(n) - 5, 100, 5, uint32_t(n) - 4005},
              {100, 50, 50, 100}};
  for (const Row& r : rows) {
    std::vector<int16_t> got;
    ASSERT_EQ(Read(*o.o, r.sample, r.count, 0, &got), 0u) << r.sample;
    ASSERT_EQ(got.size(), size_t(r.frames) * 2) << r.sample;
    for (uint32_t i = 0; i < r.frames; ++i) {
      ASSERT_EQ(got[2 * i], mono[r.sample + i]) << r.sample << "+" << i;
      ASSERT_EQ(got[2 * i + 1], mono[r.rightFrom + i]) << r.sample << "+" << i;
    }
  }
  // A reference names the channel's bytes in its span, up to the span's end.
  MxfSoundChildrenTest::spans(*o.o, {{0, 4000, element}, {4000, n, element}}, {{0, n, element}});
  struct RefRow {
    uint32_t sample, count;
    int64_t at;
    uint32_t size;
  } refs[] = {{1000, 200, value + 2000, 400}, {3990, 200, value + 7980, 20}, {4000, 200, value, 400}};
  for (const RefRow& r : refs) {
    pt::RawFrame f(4096);
    ASSERT_EQ(o.o->Read(r.sample, r.count, 1, MF_READ_AUDIO | MF_READ_REFERENCE, f.get(), nullptr), 0u) << r.sample;
    EXPECT_EQ(f.rec.position, r.at) << r.sample;
    EXPECT_EQ(f.rec.refSize, r.size) << r.sample;
    EXPECT_EQ((f.rec.flags >> 8) & 0xFF, 1u);
    EXPECT_EQ(f.rec.framesLeft, n - int32_t(r.sample));
  }
  // No span holds the sample: nothing is read and nothing is named.
  MxfSoundChildrenTest::spans(*o.o, {{0, 100, element}}, {{0, 100, element}});
  std::vector<int16_t> got;
  EXPECT_NE(Read(*o.o, 200, 10, 0, &got), 0u);
  pt::RawFrame f(4096);
  EXPECT_EQ(o.o->Read(200, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, f.get(), nullptr), 0u);
  EXPECT_EQ(f.rec.refSize, 0u);
}

}  // namespace
