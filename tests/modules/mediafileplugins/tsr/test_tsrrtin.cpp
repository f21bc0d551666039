// A real-time index beside a recording: while it says the recorder writes,
// the source is live and offers the index's frames less the last 100; once
// it says the recording is finished, its frame count is the length.
#include <random>

#include "realtimeindex.h"
#include "tcconv.h"
#include "tsrClass.h"
#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

// A new index at path with the clip's picture track, or a fatal failure.
void OpenVideoIndex(const std::string& path, const tsrfix::Facts& facts, RuZuvorFile** out)
{
  *out = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, nullptr);
  ASSERT_NE(*out, nullptr);
  XJQBITMAPHEADER b{};
  b.size = 40;
  b.width = facts.width;
  b.height = facts.height;
  ASSERT_EQ(ruZuvorAddVideoTrack(*out, &b, facts.scale, facts.rate, path.c_str(), 155), 0);
}

// The first frame's entry carries the earliest time of the clip.
template <typename Frame>
int64_t EarliestPts(const std::vector<Frame>& frames)
{
  int64_t first = frames[0].pts;
  for (const auto& p : frames) first = std::min<int64_t>(first, p.pts);
  return first;
}

void WriteIndex(const std::string& path, const tsrfix::Facts& facts, uint32_t frames, bool close, RuZuvorFile** open)
{
  RuZuvorFile* x = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVideoIndex(path, facts, &x));
  const int64_t first = EarliestPts(facts.packets);
  for (uint32_t f = 0; f < frames; ++f)
    ASSERT_EQ(ruZuvorAddFrame(x, 0, f, 0, facts.packets[f].size, 0xFFFFFFFFu, 0, facts.packets[f].key ? 0x10000000u : 0,
                              0, 0, 0xFFFFFFFFu, 0, 0, uint64_t(f == 0 ? first : facts.packets[f].pts)),
              0);
  if (close) {
    ruZuvorClose(x);
    *open = nullptr;
  } else {
    ruZuvorWriteHeader(x, 1);
    *open = x;
  }
}

TEST(TsrRealtimeIndex, TheIndexSaysHowFarTheRecordingGot)
{
  const std::string src = tsrfix::Make(
      "rtin_src.ts", tsrfix::Ffmpeg(tsrfix::Source(8) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g 25 "
                                                        "-f mpegts {out}"));
  if (src.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const tsrfix::Facts facts = tsrfix::Probe(src);
  ASSERT_GE(facts.packets.size(), 200u);
  pt::TempDir dir;
  const std::string ts = dir.file("rec.ts"), rtin = dir.file("rec.rtin");
  pt::run("cp '" + src + "' '" + ts + "'");
  // Still being written: 192 frames indexed (the header carries the count
  // from the 128th frame on).
  RuZuvorFile* writer = nullptr;
  WriteIndex(rtin, facts, 192, false, &writer);
  {
    pt::OpenedFile f(ts);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.sys.totalFrames, 192u - 100u);
    pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    EXPECT_EQ(mfReadFrame(&f.h, 91, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 997u);
    EXPECT_EQ(mfReadFrame(&f.h, 10, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  }
  ruZuvorClose(writer);
  // Finished: the whole count.
  WriteIndex(rtin, facts, uint32_t(facts.packets.size()), true, &writer);
  pt::OpenedFile f(ts);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.totalFrames, facts.packets.size());
  pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
  const uint32_t last = uint32_t(facts.packets.size() - 1);
  ASSERT_EQ(mfReadFrame(&f.h, last, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  EXPECT_EQ(rec.rec.length, facts.packets[last].size);
}

// ffprobe's place of every video packet in the file, in stored order.
struct Place {
  uint64_t pos = 0;
  uint32_t size = 0;
  int64_t pts = 0;
  char type = '?';
};

std::vector<Place> Places(const std::string& path, const tsrfix::Facts& facts)
{
  std::vector<Place> out;
  const std::string pk =
      pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,pts -of csv=p=0 '" + path + "'");
  for (const std::string& line : tsrfix::Split(pk, '\n')) {
    auto c = tsrfix::Split(line, ',');
    if (c.size() < 3 || c[0] == "N/A" || c[2] == "N/A") continue;
    Place p;
    p.pts = std::stoll(c[0]);
    p.size = uint32_t(std::stoul(c[1]));
    p.pos = std::stoull(c[2]);
    if (out.size() < facts.packets.size()) p.type = facts.packets[out.size()].pictType;
    out.push_back(p);
  }
  return out;
}

uint32_t TypeFlags(char t) { return t == 'I' ? 0x10000000u : t == 'P' ? 0x80000000u : t == 'B' ? 0x20000000u : 0; }

// A finished index of a recording at 25 fps: each frame's place and size as
// ffprobe gives them, its picture type, timecode 10:00:00:00 + frame as a
// SMPTE word (and the VITC one hour on), user bits naming the frame.
void WriteFullIndex(const std::string& path, const tsrfix::Facts& facts, const std::vector<Place>& places)
{
  RuZuvorFile* x = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenVideoIndex(path, facts, &x));
  const int64_t first = EarliestPts(places);
  for (uint32_t f = 0; f < places.size(); ++f) {
    uint32_t tc1 = 0, tc2 = 0;
    ASSERT_EQ(tcconvFramesToText(900000 + f, 8 | 0x1000, reinterpret_cast<char*>(&tc1)), 4u);
    ASSERT_EQ(tcconvFramesToText(990000 + f, 8 | 0x1000, reinterpret_cast<char*>(&tc2)), 4u);
    ASSERT_EQ(ruZuvorAddEntry(x, 0, f, places[f].pos, places[f].size, tc1, 0xAB000000u | f, TypeFlags(places[f].type),
                              0xFFFFFFFFu, 0xFFFFFFFFu, tc2, 0xCD000000u | f, 0, uint64_t(f == 0 ? first : places[f].pts)),
              0);
  }
  ruZuvorClose(x);
}

class TsrIndexed : public ::testing::Test {
protected:
  void SetUp() override
  {
    const std::string src = tsrfix::Make(
        "rtin_full.ts", tsrfix::Ffmpeg(tsrfix::Source(10) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 "
                                                            "-g 25 -f mpegts {out}"));
    if (src.empty()) GTEST_SKIP();
    m_facts = tsrfix::Probe(src);
    m_places = Places(src, m_facts);
    ts = dir.file("rec.ts");
    pt::run("cp '" + src + "' '" + ts + "'");
    WriteFullIndex(dir.file("rec.rtin"), m_facts, m_places);
  }
  pt::TempDir dir;
  std::string ts;
  tsrfix::Facts m_facts;
  std::vector<Place> m_places;
};

// Reference answers come from the index: ffprobe's place and size of the
// frame, its timecodes as frame counts, user bits, and flags with the
// picture type.
TEST_F(TsrIndexed, ReferenceAnswersComeFromTheIndex)
{
  if (ts.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  ASSERT_EQ(m_places.size(), m_facts.packets.size());
  pt::OpenedFile f(ts);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.sys.totalFrames, m_places.size());
  pt::RawFrame rec{4096};
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(m_places.size() - 1));
  std::vector<uint32_t> frames = {0, 1, 2, 3, uint32_t(m_places.size() - 1)};
  for (int i = 0; i < 20; ++i) frames.push_back(pick(rng));
  for (uint32_t n : frames) {
    memset(rec.buf.data(), 0, rec.buf.size());
    ASSERT_EQ(mfReadFrame(&f.h, n, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, rec.get(), nullptr), 0u) << n;
    EXPECT_EQ(uint64_t(rec.rec.position), m_places[n].pos) << n;
    EXPECT_EQ(rec.rec.refSize, m_places[n].size) << n;
    EXPECT_EQ(rec.rec.frameNumber, int32_t(n));
    EXPECT_EQ(rec.rec.framesLeft, int32_t(m_places.size() - n));
    EXPECT_EQ(rec.rec.tc1, 900000u + n) << n;
    EXPECT_EQ(rec.rec.tc2, 990000u + n) << n;
    EXPECT_EQ(rec.rec.ub1, 0xAB000000u | n);
    EXPECT_EQ(rec.rec.ub2, 0xCD000000u | n);
    EXPECT_EQ(rec.rec.flags, (TypeFlags(m_places[n].type) ? TypeFlags(m_places[n].type) : 0x10000000u) | 5u) << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.buf.data())), ts);
  }
  // The stored bytes at that place are ffmpeg's packet.
  std::vector<uint8_t> data;
  ASSERT_EQ(f.read(40, &data), 0u);
  EXPECT_EQ(vmd5::Hex(data.data(), data.size()), m_facts.packets[40].md5);
  EXPECT_NE(mfReadFrame(&f.h, uint32_t(m_places.size()), 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, rec.get(), nullptr), 0u);
}

// Seeks start at the index's packet of the frame (ffprobe's place of it),
// and every frame read after a seek is ffmpeg's packet.
TEST_F(TsrIndexed, SeeksStartAtTheIndexedPacket)
{
  if (ts.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  tsr::CMFTsr reader(tsr::kFileType);
  ASSERT_EQ(reader.Open(ts.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, tsr::kFileType), 0u);
  pt::RawFrame rec{1 << 20};
  std::mt19937 rng(9);
  std::uniform_int_distribution<uint32_t> pick(20, uint32_t(m_places.size() - 1));
  for (int i = 0; i < 30; ++i) {
    const uint32_t n = i == 0 ? 100 : pick(rng);
    rec.rec.length = 0;
    ASSERT_EQ(reader.Read(n, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << n;
    const std::vector<uint8_t> got(rec.buf.begin(), rec.buf.begin() + rec.rec.length);
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), m_facts.packets[n].md5) << n;
    // Every request here lies more than ten frames from the last.
    EXPECT_EQ(reader.SeekPacket(), m_places[n].pos / 188) << "frame " << n;
    const uint32_t next = n + 1 < m_places.size() ? n + 1 : n;
    if (next != n) {
      ASSERT_EQ(reader.Read(next, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
      EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length),
                m_facts.packets[next].md5);
    }
  }
  reader.Close();
}

// The host's "length without the end scan" open flag: the index's frame
// count; without an index a whole day of frames at 30 fps, and the frames
// of the file still read.
TEST_F(TsrIndexed, LengthWithoutTheEndScan)
{
  if (ts.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  for (bool indexed : {true, false}) {
    if (!indexed) {
      ASSERT_EQ(remove(dir.file("rec.rtin").c_str()), 0);
    }
    MFHANDLE h = mfOpen(ts.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0x80000, 0);
    ASSERT_NE(h, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
    EXPECT_EQ(vid.length, indexed ? uint32_t(m_places.size()) : tcconvDayLastFrame(2)) << indexed;
    pt::RawFrame rec{1 << 20};
    for (uint32_t n : {0u, 1u, 2u, 30u, 31u}) {
      ASSERT_EQ(mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << n;
      EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length),
                m_facts.packets[n].md5)
          << n;
    }
    mfClose(&h);
  }
}

}  // namespace
