// Fragmented MP4 files made by ffmpeg, read through the host: records
// against ffprobe, stored frames against ffmpeg's framemd5 of the copied
// stream (in order and at random positions), key flags and reference
// offsets against ffprobe's packets, sound against ffmpeg's s16le decode.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "kvlog.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

using pt::md5Hex;
using pt::packetMd5;

struct Packet {
  std::string md5;
  bool key = false;
  int64_t pos = 0;
  uint32_t size = 0;
};

std::string Probe(const std::string& file, const std::string& entries, const char* stream = "v:0")
{
  std::string t = pt::runText(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries " + entries +
                              " -of default=nw=1:nk=1 '" + file + "'");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

struct Case {
  const char* name;
  const char* video;   // ffmpeg video options
  const char* rate;
  uint32_t frames;
  bool sound;
  const char* movflags;
};

// Each file and ffmpeg's answers, made once per run.
struct Fixture {
  std::string file;
  std::vector<Packet> packets;
  std::vector<int16_t> pcm; // stereo s16le
  bool ok = false;
};

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

const Fixture& Make(const Case& c)
{
  static std::mutex lock;
  static std::map<std::string, Fixture> made;
  std::lock_guard<std::mutex> l(lock);
  auto it = made.find(c.name);
  if (it != made.end()) return it->second;
  Fixture& f = made[c.name];
  f.file = Dir().file(std::string(c.name) + ".mp4");
  unsigned num = 25, den = 1;
  sscanf(c.rate, "%u/%u", &num, &den);
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.6f", double(c.frames) * den / num);
  std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=") + c.rate;
  if (c.sound) cmd += std::string(" -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=") + seconds + "'";
  cmd += " -frames:v " + std::to_string(c.frames) + " " + c.video;
  if (c.sound) cmd += " -c:a aac -b:a 128k -ac 2";
  cmd += std::string(" -movflags ") + c.movflags + " -y '" + f.file + "'";
  if (pt::run(cmd) != 0) return f;
  for (const std::string& line :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + f.file + "' -map 0:v:0 -c copy -f framemd5 -"))) {
    if (line[0] == '#') continue;
    Packet p;
    p.md5 = packetMd5(line);
    f.packets.push_back(p);
  }
  const std::vector<std::string> rows = pt::lines(pt::runText(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,flags -of csv=p=0 '" + f.file + "'"));
  for (size_t i = 0; i < rows.size() && i < f.packets.size(); ++i) {
    long long pos = 0;
    unsigned size = 0;
    char flags[16] = {};
    if (sscanf(rows[i].c_str(), "%u,%lld,%15s", &size, &pos, flags) == 3) {
      f.packets[i].size = size;
      f.packets[i].pos = pos;
      f.packets[i].key = strchr(flags, 'K') != nullptr;
    }
  }
  if (c.sound) {
    std::vector<uint8_t> raw;
    pt::run("ffmpeg -nostdin -v error -i '" + f.file + "' -map 0:a:0 -f s16le -ac 2 -", &raw);
    f.pcm.resize(raw.size() / 2);
    memcpy(f.pcm.data(), raw.data(), f.pcm.size() * 2);
  }
  f.ok = f.packets.size() == c.frames;
  return f;
}

// Stored frame `frame`: its bytes and frame flags.
uint32_t ReadStored(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out, uint32_t* flags)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0) return 0xE8024024u;
  pt::Frame f(size);
  if (!f.get()) return 0xE8024024u;
  const uint32_t r = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  if (r == 0) {
    *out = f.bytes();
    *flags = f->flags;
  }
  return r;
}

const Case kCases[] = {
    {"h264_bframes_aac", "-c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p", "25", 75, true,
     "frag_keyframe+empty_moov+default_base_moof"},
    {"h264_2997_base_offsets", "-c:v libx264 -preset ultrafast -bf 2 -g 15 -pix_fmt yuv420p", "30000/1001", 60,
     true, "frag_keyframe+empty_moov"},
    {"hevc", "-c:v libx265 -preset ultrafast -x265-params log-level=none:keyint=10:bframes=2 -pix_fmt yuv420p",
     "50", 40, false, "frag_keyframe+empty_moov+default_base_moof"},
    {"h264_48", "-c:v libx264 -preset ultrafast -bf 1 -g 16 -pix_fmt yuv420p", "48", 32, false,
     "frag_keyframe+empty_moov+default_base_moof"},
    {"h264_23", "-c:v libx264 -preset ultrafast -bf 1 -g 10 -pix_fmt yuv420p", "23", 23, false,
     "frag_keyframe+empty_moov+default_base_moof"},
    {"h264_dash_sidx", "-c:v libx264 -preset ultrafast -bf 1 -g 10 -pix_fmt yuv420p", "24", 48, true,
     "frag_keyframe+empty_moov+default_base_moof+global_sidx"},
};

class Fmp4Read : public ::testing::TestWithParam<Case> {};

TEST_P(Fmp4Read, RecordsFramesAndSoundEqualFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Case& c = GetParam();
  const Fixture& fx = Make(c);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.name;
  pt::OpenedFile f(fx.file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, "Fmp4");
  EXPECT_EQ(f.sys.fileType, 147u);
  EXPECT_EQ(std::to_string(f.vid.bmi.width), Probe(fx.file, "stream=width"));
  EXPECT_EQ(std::to_string(f.vid.bmi.height), Probe(fx.file, "stream=height"));
  const std::string rate = Probe(fx.file, "stream=r_frame_rate");
  EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale), rate);
  EXPECT_EQ(f.vid.length, c.frames);
  EXPECT_EQ(f.sys.totalFrames, c.frames);
  // The codec configuration rides behind the picture header, as its box.
  ASSERT_GT(f.vid.bmi.size, 48u);
  const uint8_t* cfg = reinterpret_cast<const uint8_t*>(f.vid.palette);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cfg + 4), 4), strstr(c.name, "hevc") ? "hvcC" : "avcC");
  EXPECT_EQ(f.vid.bmi.size - 40, uint32_t(cfg[0]) << 24 | uint32_t(cfg[1]) << 16 | uint32_t(cfg[2]) << 8 | cfg[3]);

  std::vector<uint8_t> data;
  uint32_t flags = 0;
  for (uint32_t i = 0; i < c.frames; ++i) {
    ASSERT_EQ(ReadStored(&f.h, i, &data, &flags), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.packets[i].md5) << "frame " << i;
    EXPECT_EQ((flags & 0x10000000u) != 0, fx.packets[i].key) << "frame " << i;
  }
  std::mt19937 rng(11);
  for (int n = 0; n < 50; ++n) {
    const uint32_t i = rng() % c.frames;
    ASSERT_EQ(ReadStored(&f.h, i, &data, &flags), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.packets[i].md5) << "random frame " << i;
    // Where the sample lies, as ffprobe's packet says.
    pt::RawFrame ref(64);
    ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, ref.get(), nullptr), 0u);
    EXPECT_EQ(ref.rec.position, fx.packets[i].pos) << "frame " << i;
    EXPECT_EQ(ref.rec.refSize, fx.packets[i].size) << "frame " << i;
    EXPECT_EQ(ref.rec.framesLeft, int32_t(c.frames - i));
  }
  pt::Frame big(1 << 20);
  EXPECT_EQ(mfReadFrame(&f.h, c.frames, 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0xE8024029u);
  EXPECT_EQ(big->length, 0u);
  // Key frames before and after every frame, as ffprobe flags them.
  for (uint32_t i = 0; i < c.frames; ++i) {
    uint32_t before = i, after = i;
    while (before > 0 && !fx.packets[before].key) --before;
    while (after < c.frames && !fx.packets[after].key) ++after;
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, i, 0), before) << "frame " << i;
    EXPECT_EQ(mfFindKeyFrame(&f.h, 1, 1, i, 1), after < c.frames ? after : i) << "frame " << i;
  }
  // Reads after the searches go on where they were asked.
  ASSERT_EQ(ReadStored(&f.h, 1, &data, &flags), 0u);
  EXPECT_EQ(md5Hex(data.data(), data.size()), fx.packets[1].md5);

  if (!c.sound) return;
  const size_t total = fx.pcm.size() / 2;
  ASSERT_GT(total, 4000u);
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(a.wfx.channels, 2u);
  // Positions in order, then jumps back and forth. The last packets are
  // left out after a jump: the encoder fills the cut-off end with noise
  // substitution, whose generator runs on from the decoder's opening (a
  // seek in ffmpeg differs from its decode from the start there too).
  const uint32_t starts[] = {0, 600, 1200, 30000, 1601, 3203, 1000, uint32_t(total - 3000)};
  for (uint32_t s : starts) {
    const uint32_t count = 600;
    pt::RawFrame r(count * 4);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, s, count, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << "at " << s;
    ASSERT_EQ(r.rec.length, count * 4) << "at " << s;
    int worst = 0;
    uint32_t where = 0;
    for (uint32_t i = 0; i < count * 2; ++i) {
      int16_t got;
      memcpy(&got, r.buf.data() + 2 * i, 2);
      const int d = std::abs(int(got) - int(fx.pcm[size_t(s) * 2 + i]));
      if (d > worst) worst = d, where = i;
    }
    EXPECT_LE(worst, 1) << "at " << s << " sample " << where / 2;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Fmp4Read, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// The program log of this test from where the last look ended.
class Log {
public:
  Log()
  {
    static const int opened = ErrLogSetFileName("test_fmp4", nullptr);
    (void)opened;
    m_at = text().size();
  }
  std::string fresh()
  {
    const std::string all = text();
    std::string s = all.size() > m_at ? all.substr(m_at) : std::string();
    m_at = all.size();
    return s;
  }

private:
  static std::string text()
  {
    const char* dir = getenv("LUMRIX_LOG_DIR");
    if (!dir) return std::string();
    const std::vector<uint8_t> b = pt::readFile(std::string(dir) + "/test_fmp4.log");
    return std::string(b.begin(), b.end());
  }
  size_t m_at = 0;
};

// Position of the n-th (from 0) occurrence of a box type's name at or after
// `from`.
size_t FindType(const std::vector<uint8_t>& b, const char* type, size_t from, int n = 0)
{
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (memcmp(b.data() + i, type, 4) == 0 && n-- == 0) return i - 4;
  return std::string::npos;
}

// Cut and damaged copies of an ffmpeg file: either the open fails with a
// message, or the frames before the damage open and equal ffmpeg's, and the
// log says why the rest is missing. Never a crash or invented frames.
TEST(Fmp4BadInput, CutAndDamagedFilesFailOrKeepTheirWholeFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  const std::vector<uint8_t> whole = pt::readFile(fx.file);
  const size_t moof1 = FindType(whole, "moof", 0, 0), moof2 = FindType(whole, "moof", 0, 1),
               moof3 = FindType(whole, "moof", 0, 2);
  ASSERT_NE(moof3, std::string::npos);
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t frames;  // 0: the open fails
    const char* said; // in the log
  };
  std::vector<Row> rows;
  rows.push_back({"cut_in_movie_box", std::vector<uint8_t>(whole.begin(), whole.begin() + 600), 0, "could open"});
  // Cut inside the second fragment's media data: the first fragment's 12 frames.
  rows.push_back({"cut_in_media_data", std::vector<uint8_t>(whole.begin(), whole.begin() + (moof3 + moof2) / 2), 12,
                  "is cut"});
  {
    std::vector<uint8_t> b = whole;
    const size_t run = FindType(b, "trun", moof2);
    b[run + 12] = 0x00, b[run + 13] = 0xFF, b[run + 14] = 0xFF, b[run + 15] = 0xFF; // sample count
    rows.push_back({"run_count_beyond_its_box", b, 12, "claims"});
  }
  {
    std::vector<uint8_t> b = whole;
    const size_t traf = FindType(b, "traf", moof2);
    b[traf] = 0x7F; // a track fragment larger than its fragment
    rows.push_back({"box_past_its_parent", b, 12, "damaged"});
  }
  {
    std::vector<uint8_t> b = whole;
    const size_t mfhd = FindType(b, "mfhd", moof2);
    b[mfhd + 15] = 1; // the second fragment numbered 1 again
    rows.push_back({"fragment_number_again", b, 12, "sequence number 1 after 1"});
  }
  {
    std::vector<uint8_t> b = whole;
    const size_t mfhd = FindType(b, "mfhd", moof1);
    b[mfhd + 12] = 0xFF; // a number the file cannot hold
    rows.push_back({"fragment_number_huge", b, 0, "more than the file can hold"});
  }
  for (const Row& r : rows) {
    const std::string path = Dir().file(std::string("bad_") + r.name + ".mp4");
    ASSERT_TRUE(pt::writeFile(path, r.bytes.data(), r.bytes.size()));
    Log log;
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 147);
    const std::string said = log.fresh();
    EXPECT_NE(said.find(r.said), std::string::npos) << r.name << ": " << said;
    if (!r.frames) {
      EXPECT_EQ(h, nullptr) << r.name;
      if (h) mfClose(&h);
      continue;
    }
    ASSERT_NE(h, nullptr) << r.name;
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr);
    EXPECT_EQ(sys.length, r.frames) << r.name;
    std::vector<uint8_t> data;
    uint32_t flags = 0;
    for (uint32_t i = 0; i < sys.length && i < fx.packets.size(); ++i) {
      ASSERT_EQ(ReadStored(&h, i, &data, &flags), 0u) << r.name << " frame " << i;
      EXPECT_EQ(md5Hex(data.data(), data.size()), fx.packets[i].md5) << r.name << " frame " << i;
    }
    pt::Frame big(1 << 20);
    EXPECT_EQ(mfReadFrame(&h, sys.length, 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0xE8024029u) << r.name;
    mfClose(&h);
  }
}

} // namespace

namespace {

// The file's length as the host sees it, once it is at least `want` or the
// deadline passed.
uint32_t LengthOnceAtLeast(MFHANDLE* h, uint32_t want)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  XJQSYSTEM sys{};
  for (;;) {
    mfGetFileInfo(h, 1, &sys, nullptr, nullptr, nullptr);
    if (sys.length >= want || std::chrono::steady_clock::now() > deadline) return sys.length;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Growing(MFHANDLE* h)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, 14);
  cmd.item = 150;
  cmd.value = 4114;
  return mfSetMode(h, &cmd) == 0x10000000u && (cmd.flags & 0x10000000u);
}

// A writer thread appends the file in three steps, the last one ending in
// the middle of a fragment: the open file follows each completed fragment
// and its frames equal ffmpeg's; closing stops the watcher.
TEST(Fmp4Growing, FramesOfAppendedFragmentsAreRead)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  const std::vector<uint8_t> whole = pt::readFile(fx.file);
  const size_t moof3 = FindType(whole, "moof", 0, 2), moof5 = FindType(whole, "moof", 0, 4);
  ASSERT_NE(moof5, std::string::npos);
  const std::string path = Dir().file("growing.mp4");
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_TRUE(out);
  // First two fragments and the head of the third.
  fwrite(whole.data(), 1, moof3 + 100, out);
  fflush(out);
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LengthOnceAtLeast(&h, 0), 24u);
  EXPECT_TRUE(Growing(&h));
  std::mutex lock;
  std::condition_variable cv;
  int step = 0, seen = 0;
  std::thread writer([&] {
    const size_t ends[] = {moof5 + 50, whole.size()};
    size_t at = moof3 + 100;
    for (int i = 0; i < 2; ++i) {
      fwrite(whole.data() + at, 1, ends[i] - at, out);
      fflush(out);
      at = ends[i];
      std::unique_lock<std::mutex> l(lock);
      step = i + 1;
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(60), [&] { return seen > i; });
    }
  });
  const uint32_t wants[] = {48, 75};
  for (int i = 0; i < 2; ++i) {
    {
      std::unique_lock<std::mutex> l(lock);
      cv.wait_for(l, std::chrono::seconds(60), [&] { return step > i; });
    }
    EXPECT_EQ(LengthOnceAtLeast(&h, wants[i]), wants[i]);
    std::lock_guard<std::mutex> l(lock);
    seen = i + 1;
    cv.notify_all();
  }
  writer.join();
  fclose(out);
  std::vector<uint8_t> data;
  uint32_t flags = 0;
  for (uint32_t i = 0; i < 75; i += 7) {
    ASSERT_EQ(ReadStored(&h, i, &data, &flags), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), fx.packets[i].md5) << "frame " << i;
  }
  EXPECT_EQ(mfClose(&h), 0u);
}

} // namespace

namespace {

// ffmpeg's DASH output (one file a stream, a segment list with index
// ranges) opened through its manifest: the video file's frames and the
// sound file's samples, as ffmpeg reads those files.
TEST(Fmp4Dash, ManifestOpensItsVideoAndSoundFiles)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string mpd = dir.file("clip.mpd");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                    "'sine=frequency=440:sample_rate=48000' -t 3 -c:v libx264 -preset ultrafast -bf 2 -g 12 "
                    "-pix_fmt yuv420p -c:a aac -ac 2 -f dash -single_file 1 -y '" + mpd + "'"),
            0);
  const std::string video = dir.file("clip-stream0.mp4"), sound = dir.file("clip-stream1.mp4");
  std::vector<std::string> md5s;
  for (const std::string& l :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + video + "' -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') md5s.push_back(packetMd5(l));
  ASSERT_EQ(md5s.size(), 75u);
  std::vector<uint8_t> raw;
  pt::run("ffmpeg -nostdin -v error -i '" + sound + "' -map 0:a -f s16le -ac 2 -", &raw);
  ASSERT_GT(raw.size(), 4 * 48000u);

  pt::OpenedFile f(mpd);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, 75u);
  EXPECT_EQ(f.vid.rate, 25u);
  EXPECT_EQ(f.vid.scale, 1u);
  std::vector<uint8_t> data;
  uint32_t flags = 0;
  for (uint32_t i = 0; i < 75; ++i) {
    ASSERT_EQ(ReadStored(&f.h, i, &data, &flags), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), md5s[i]) << "frame " << i;
  }
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  for (uint32_t s : {0u, 20000u, 4000u}) {
    pt::RawFrame r(2000 * 4);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, s, 2000, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << s;
    ASSERT_EQ(r.rec.length, 8000u);
    int worst = 0;
    for (uint32_t i = 0; i < 4000; ++i) {
      int16_t got, want;
      memcpy(&got, r.buf.data() + 2 * i, 2);
      memcpy(&want, raw.data() + size_t(s) * 4 + 2 * i, 2);
      worst = std::max(worst, std::abs(int(got) - int(want)));
    }
    EXPECT_LE(worst, 1) << "at " << s;
  }
}

// A manifest's BaseURL opens only a regular file inside the clip's folder
// tree: a way out of it fails the open with a message.
TEST(Fmp4Dash, BaseUrlStaysInsideTheClipFolder)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  pt::TempDir dir;
  ASSERT_EQ(system(("mkdir -p '" + dir.file("clip/sub") + "' && cp '" + fx.file + "' '" + dir.file("outside.mp4") +
                    "' && cp '" + fx.file + "' '" + dir.file("clip/sub/inside.mp4") + "' && ln -s '" +
                    dir.file("outside.mp4") + "' '" + dir.file("clip/link.mp4") + "'")
                       .c_str()),
            0);
  struct Row {
    const char* base;
    bool opens;
  };
  const Row rows[] = {{"sub/inside.mp4", true}, {"../outside.mp4", false}, {"sub/../../outside.mp4", false},
                      {"link.mp4", false}, {"sub", false}};
  const std::string abs = dir.file("outside.mp4");
  std::vector<Row> all(std::begin(rows), std::end(rows));
  all.push_back({abs.c_str(), false});
  for (const Row& r : all) {
    const std::string mpd = dir.file("clip/clip.mpd");
    ASSERT_TRUE(pt::writeFile(mpd, std::string("<?xml version=\"1.0\"?><MPD><Period><AdaptationSet mimeType=\"video/mp4\">"
                                               "<Representation><BaseURL>") +
                                       r.base + "</BaseURL></Representation></AdaptationSet></Period></MPD>"));
    Log log;
    MFHANDLE h = mfOpen(mpd.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h != nullptr, r.opens) << r.base;
    if (!r.opens) {
      EXPECT_NE(log.fresh().find("BaseURL is no file inside the clip's folder"), std::string::npos) << r.base;
    }
    if (h) mfClose(&h);
  }
}

} // namespace

namespace {

// The codec list, the growing item's other answers and the plug-in's
// line in the log after an open.
TEST(Fmp4Object, CodecListAndOpenLine)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Fixture& fx = Make(kCases[0]);
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  Log log;
  pt::OpenedFile f(fx.file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_NE(log.fresh().find("kvx_fmp4(" + fx.file + ")"), std::string::npos);
  CAMediaFile* o = mfGetObject(&f.h);
  ASSERT_TRUE(o);
  struct Row {
    uint32_t index;
    const char* name;
    uint32_t flags, code;
  };
  const Row rows[] = {{0, "AVC1 h.264", 0x10000023u, 0x61766331u},
                      {5, "AVC1 h.264", 0x10000023u, 0x61766331u},
                      {0xFFFFFFFFu, "AAC", 0x10000040u, 0x6D703461u}};
  for (const Row& r : rows) {
    char name[64] = {}, description[64] = {};
    uint32_t flags = 0, code = 0;
    EXPECT_EQ(o->GetCodecs(r.index, 0, name, description, &flags, &code), r.code);
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(flags, r.flags);
  }
  char name[64];
  EXPECT_EQ(o->GetCodecs(0, 1, name, name, nullptr, nullptr), 0xFFFFFFFFu);
}

} // namespace
