// MXF files the size and shape users bring, made by ffmpeg once per test
// program: long GOPs over many body partitions (an index segment in each),
// pictures of a few hundred bytes, files cut part way. Through the host,
// each reports ffprobe's frame count; its stored frames are ffmpeg's packets
// (-c copy framemd5), its decoded pictures ffmpeg's UYVY decode in order and
// at random seeks, its sound ffmpeg's PCM.
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvresult.h"
#include "kvutil.h"
#include "videomd5.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

namespace {

// A missing ffmpeg skips the test, except on CI, where it fails.
bool ToolMissing()
{
  if (pt::haveFfmpeg()) return false;
  const char* ci = getenv("CI");
  if (ci && std::string(ci) == "true") ADD_FAILURE() << "ffmpeg and ffprobe are needed on CI";
  return true;
}

// The picture of frame N: bit i of N in column i, white over black in the
// upper half for a 1 and the inverse below (pictures of a few hundred
// bytes once coded). Its input, and its filter (an output option).
std::string NumberedInput(int width, int height, const char* rate)
{
  return "-f lavfi -i color=c=black:size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate;
}

std::string NumberedFilter(int height)
{
  const std::string bit = "mod(floor(N/pow(2,floor(X/32))),2)";
  const std::string half = std::to_string(height / 2);
  return "-vf \"format=yuv444p,geq=lum='if(lt(Y," + half + "),16+219*" + bit + ",235-219*" + bit +
         ")':cb=128:cr=128\"";
}

// `channels` tones, one a channel, so that a swapped or doubled channel shows.
std::string Tones(int channels, double seconds)
{
  std::string e;
  for (int c = 0; c < channels; ++c) {
    if (c) e += "|";
    e += "0.5*sin(2*PI*" + std::to_string(300 + 211 * c) + "*t)";
  }
  return "-f lavfi -i \"aevalsrc='" + e + "':s=48000:d=" + std::to_string(seconds) + "\"";
}

struct LongCase {
  const char* name;
  std::string inputs;  // ffmpeg inputs (and picture filter)
  std::string coding;  // ffmpeg output arguments
  int channels;        // sound channels, 0 for none
  double cut = 0;      // share of the file kept, 0 for the whole file
  int seeks = 12;      // random decoded reads
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

// What ffmpeg and ffprobe say of a file, made once per program.
struct Made {
  std::string path;
  uint32_t frames = 0;  // ffprobe's packets (whole ones for a cut file)
  std::vector<std::string> stored, decoded;
  std::vector<uint8_t> pcm;  // s16le, all channels interleaved
  int channels = 0;
  int width = 0, height = 0;
  uint32_t samples() const { return channels ? uint32_t(pcm.size() / (2 * size_t(channels))) : 0; }
};

std::string ReadText(const std::string& path)
{
  const std::vector<uint8_t> b = pt::readFile(path);
  return std::string(b.begin(), b.end());
}

std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t;
}

// The file of a case and ffmpeg's answers on it, made once for every run of
// this program (CTest runs each case in a process of its own): kept in the
// test's working folder under the command that made them, made under a
// lock so that parallel cases wait for one maker.
bool MakeFiles(const LongCase& c, const std::string& dir, const std::string& recipe)
{
  const std::string whole = dir + "/whole.mxf", path = dir + "/file.mxf";
  if (pt::run("ffmpeg -nostdin -v error -y " + c.inputs + " " + c.coding + " '" + whole + "' 2>/dev/null") != 0)
    return false;
  if (c.cut > 0) {
    // A copy stopped at that share of the file: footer and last index gone.
    std::vector<uint8_t> bytes = pt::readFile(whole);
    if (!pt::writeFile(path, bytes.data(), size_t(double(bytes.size()) * c.cut))) return false;
    std::remove(whole.c_str());
  } else if (std::rename(whole.c_str(), path.c_str()) != 0) {
    return false;
  }
  // ffprobe counts the picture the cut runs through too (with the bytes
  // left); the frames are the pictures whose whole element the file holds,
  // whatever is cut of the sound after them.
  const std::vector<uint8_t> bytes = pt::readFile(path);
  const long long size = (long long)bytes.size();
  uint32_t frames = 0;
  for (const auto& p : mxffix::VideoPackets(path)) {
    const long long end = mxffix::KlvEnd(bytes, p.pos);
    if (end >= 0 && end <= size) ++frames;
  }
  if (c.cut == 0) {
    const uint32_t counted = uint32_t(std::atoi(pt::runText("ffprobe -v error -count_packets -select_streams v:0 "
                                                            "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                                            path + "' 2>/dev/null").c_str()));
    if (counted != frames) return false;
  }
  const std::string in = "-i '" + path + "' -map 0:v:0";
  std::vector<std::string> stored = mxffix::FrameDigests(in + " -c copy");
  std::vector<std::string> decoded = mxffix::FrameDigests(in + " -vsync passthrough -pix_fmt uyvy422");
  stored.resize(std::min<size_t>(stored.size(), frames));
  decoded.resize(std::min<size_t>(decoded.size(), frames));
  auto v = mxffix::Probe(path);
  std::vector<uint8_t> pcm;
  if (c.channels > 0) pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f s16le - 2>/dev/null", &pcm);
  return pt::writeFile(dir + "/stored.txt", Joined(stored)) && pt::writeFile(dir + "/decoded.txt", Joined(decoded)) &&
         pt::writeFile(dir + "/sound.s16", std::string(pcm.begin(), pcm.end())) &&
         pt::writeFile(dir + "/facts.txt", std::to_string(frames) + " " + v["width"] + " " + v["height"] + "\n") &&
         pt::writeFile(dir + "/recipe.txt", recipe);
}

const Made& MakeOnce(const LongCase& c)
{
  static std::map<std::string, Made> made;
  auto it = made.find(c.name);
  if (it != made.end()) return it->second;
  Made& m = made[c.name];
  const std::string dir = std::string("long_fixtures/") + c.name;
  if (pt::run("mkdir -p '" + dir + "'") != 0) return m;
  const std::string recipe = c.inputs + "\n" + c.coding + "\n" + std::to_string(c.cut) + "\n" +
                             std::to_string(c.channels) + "\n";
  const int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0) return m;
  flock(lock, LOCK_EX);
  bool ok = ReadText(dir + "/recipe.txt") == recipe;
  if (!ok) {
    std::remove((dir + "/recipe.txt").c_str());
    ok = MakeFiles(c, dir, recipe);
  }
  flock(lock, LOCK_UN);
  close(lock);
  if (!ok) return m;
  std::istringstream facts(ReadText(dir + "/facts.txt"));
  facts >> m.frames >> m.width >> m.height;
  m.stored = Lines(ReadText(dir + "/stored.txt"));
  m.decoded = Lines(ReadText(dir + "/decoded.txt"));
  m.pcm = pt::readFile(dir + "/sound.s16");
  m.channels = c.channels;
  m.path = dir + "/file.mxf";
  return m;
}

// The pair from channel `ch` of ffmpeg's PCM, frames [first, first + n).
std::vector<uint8_t> Pair(const Made& m, int ch, uint32_t first, uint32_t n)
{
  std::vector<uint8_t> out;
  for (uint32_t i = first; i < first + n && i < m.samples(); ++i)
    for (int k = 0; k < 2; ++k) {
      const int c = ch + k < m.channels ? ch + k : ch;
      const uint8_t* s = m.pcm.data() + (size_t(i) * size_t(m.channels) + size_t(c)) * 2;
      out.insert(out.end(), s, s + 2);
    }
  return out;
}

class MxfLong : public ::testing::TestWithParam<LongCase> {
protected:
  void SetUp() override
  {
    if (ToolMissing()) GTEST_SKIP() << "no ffmpeg";
    made = &MakeOnce(GetParam());
    ASSERT_FALSE(made->path.empty()) << "ffmpeg could not make " << GetParam().name;
    ASSERT_GT(made->frames, 0u);
    ASSERT_EQ(made->stored.size(), made->frames);
  }
  const Made* made = nullptr;
};

TEST_P(MxfLong, OpensWithFfprobesFramesAndFfmpegsSound)
{
  // The program log under the name the log watch reads.
  static const int named = ErrLogSetFileName("test_mediafileplugins", nullptr);
  (void)named;
  pt::LogWatch log;
  pt::OpenedFile f(made->path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.length, made->frames);
  EXPECT_EQ(f.sys.totalFrames, made->frames);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.length, made->samples());
  // A cut file says so.
  const bool saysCut = log.fresh().find("MXF file is cut") != std::string::npos;
  EXPECT_EQ(saysCut, GetParam().cut > 0);
}

// Every stored frame in order, then at random, is ffmpeg's packet; the frame
// after the last is a clear failure.
TEST_P(MxfLong, StoredFramesAreFfmpegsPacketsInOrderAndAfterSeeks)
{
  pt::OpenedFile f(made->path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, made->frames);
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < made->frames; ++i) order.push_back(i);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) order.push_back(uint32_t(rng() % made->frames));
  order.push_back(made->frames - 1);
  order.push_back(0);
  std::vector<uint8_t> got;
  int bad = 0;
  for (uint32_t i : order) {
    const uint32_t r = f.read(i, &got);
    if (r != 0 || vmd5::Hex(got.data(), got.size()) != made->stored[i]) {
      ADD_FAILURE() << "frame " << i << " result " << std::hex << r;
      if (++bad == 5) break;
    }
  }
  EXPECT_NE(f.read(made->frames, &got), 0u);
}

// Decoded pictures at random seeks, each followed by the two frames after
// it, and the first and last frames: ffmpeg's pictures of those frames.
TEST_P(MxfLong, DecodedPicturesAtRandomSeeksAreFfmpegs)
{
  ASSERT_EQ(made->decoded.size(), made->frames);
  pt::OpenedFile f(made->path);
  ASSERT_NE(f.h, nullptr);
  const size_t bytes = size_t(made->width) * size_t(made->height) * 2;
  std::vector<uint32_t> order = {0, 1, 2};
  std::mt19937 rng(13);
  for (int i = 0; i < GetParam().seeks; ++i) {
    const uint32_t at = uint32_t(rng() % made->frames);
    for (uint32_t k = at; k < at + 3 && k < made->frames; ++k) order.push_back(k);
  }
  order.push_back(made->frames - 1);
  order.push_back(made->frames / 2);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : order) {
    r.rec.length = r.rec.capacity;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_EQ(vmd5::Hex(r.buf.data(), bytes), made->decoded[n]) << "frame " << n;
  }
  EXPECT_NE(mfReadFrameUnc(&f.h, made->frames, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
}

// Every pair read in runs from the start to the end, then runs at random
// places: ffmpeg's PCM.
TEST_P(MxfLong, SoundOfEveryPairIsFfmpegsInOrderAndAfterSeeks)
{
  // A file without sound has no sound length (checked at open).
  if (made->channels == 0) return;
  pt::OpenedFile f(made->path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t total = made->samples();
  ASSERT_GT(total, 0u);
  constexpr uint32_t kRun = 6000;
  pt::RawFrame r(kRun * 8);
  for (int ch = 0; ch < made->channels; ch += 2) {
    SCOPED_TRACE("pair from channel " + std::to_string(ch));
    std::vector<uint8_t> got;
    for (uint32_t at = 0; at < total;) {
      const uint32_t n = std::min(kRun, total - at);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, at, n, 1u << ch, MF_READ_AUDIO, r.get(), nullptr), 0u) << "sample " << at;
      ASSERT_EQ(r.rec.length, n * 4) << "sample " << at;
      got.insert(got.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
      at += n;
    }
    const std::vector<uint8_t> want = Pair(*made, ch, 0, total);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i += 4)
      if (std::memcmp(got.data() + i, want.data() + i, 4) != 0) {
        ADD_FAILURE() << "first differing sample " << i / 4 << " of " << total;
        break;
      }
    std::mt19937 rng(uint32_t(ch) + 3);
    for (int k = 0; k < 20; ++k) {
      const uint32_t at = uint32_t(rng() % total);
      const uint32_t n = std::min<uint32_t>(1 + rng() % kRun, total - at);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, at, n, 1u << ch, MF_READ_AUDIO, r.get(), nullptr), 0u) << "sample " << at;
      ASSERT_EQ(r.rec.length, n * 4) << "sample " << at;
      EXPECT_TRUE(std::equal(r.buf.begin(), r.buf.begin() + r.rec.length, Pair(*made, ch, at, n).begin()))
          << "run of " << n << " from sample " << at;
    }
  }
}

const std::string kGop = "-c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2";

const LongCase kCases[] = {
    // Pictures of a few hundred bytes, a long GOP past the decoder's
    // look-ahead, at 25p and 59.94p.
    {"numbered_mpeg2_25p", NumberedInput(320, 96, "25") + " " + Tones(2, 3.2),
     NumberedFilter(96) + " " + kGop + " -frames:v 80 -c:a pcm_s16le -f mxf", 2, 0, 20},
    {"numbered_mpeg2_5994p", NumberedInput(320, 96, "60000/1001") + " " + Tones(2, 2.6),
     NumberedFilter(96) + " " + kGop + " -frames:v 150 -c:a pcm_s16le -f mxf", 2, 0, 30},
    {"numbered_dnxhr_25p", NumberedInput(320, 128, "25"),
     NumberedFilter(128) + " -frames:v 80 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf", 0, 0, 20},
    // 101 s of 29.97 drop-frame SD over twelve body partitions, each with
    // the index segment of the essence before it, the last in the footer.
    {"sd525_2997df_gop_101s", "-f lavfi -i testsrc2=s=720x480:r=30000/1001 " + Tones(2, 101.2),
     "-frames:v 3030 -c:v mpeg2video -b:v 4M -g 15 -bf 2 -c:a pcm_s16le -timecode '00:00:30;00' -f mxf", 2},
    // Cut at 60 %: the essence after the last index segment written (in
    // the second body partition) still holds 150 whole frames.
    {"sd625_gop_cut60", "-f lavfi -i testsrc2=s=720x576:r=25 " + Tones(2, 30),
     "-frames:v 750 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -c:a pcm_s16le -f mxf", 2, 0.6},
    // 625-line interlaced long GOP with four channels of sound.
    {"sd625_25i_gop_4ch_30s", "-f lavfi -i testsrc2=s=720x576:r=25 " + Tones(4, 30),
     "-frames:v 750 -c:v mpeg2video -pix_fmt yuv420p -b:v 5M -g 12 -bf 2 -flags +ildct+ilme -top 1 "
     "-c:a pcm_s16le -f mxf", 4},
    // 1080i 4:2:2 long GOP, the one HD file.
    {"hd1080_25i_gop422_25s", "-f lavfi -i testsrc2=s=1920x1080:r=25 " + Tones(2, 25),
     "-frames:v 625 -c:v mpeg2video -pix_fmt yuv422p -b:v 10M -g 12 -bf 2 -flags +ildct+ilme -top 1 "
     "-c:a pcm_s16le -f mxf", 2, 0, 8},
    // DNxHR intra frames, without sound.
    {"dnxhr_lb_540p25_25s", "-f lavfi -i testsrc2=s=960x540:r=25",
     "-frames:v 625 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf", 0},
    // D-10 (IMX 30) from ffmpeg's D-10 muxer, constant-size packages with
    // four channels of AES3 sound; 10 s (its packages are 200 kB each).
    {"d10_imx30_10s", "-f lavfi -i testsrc2=s=720x576:r=25 " + Tones(4, 10),
     "-frames:v 250 -vf scale=720:608 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M "
     "-bufsize 1200000 -rc_init_occupancy 1200000 -dc 10 -intra_vlc 1 -non_linear_quant 1 -qmax 28 "
     "-flags +ildct+ilme -top 1 -c:a pcm_s16le -f mxf_d10", 4},
};

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfLong, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
