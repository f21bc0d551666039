// MXF files of the kinds users bring from outside, made by ffmpeg at test
// time, whole or cut as a copy stopped early leaves them. Through the host,
// each reports ffprobe's picture size, rate and frame count; its stored
// frames are ffmpeg's packets (-c copy framemd5), its decoded pictures
// ffmpeg's UYVY or v210 decode, its sound ffmpeg's PCM; a file without
// sound has no sound length.
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvresult.h"
#include "pixconv.h"
#include "videomd5.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace {

enum Check : unsigned { kStored = 1, kDecoded = 2, kV210 = 4, kSound = 8 };

enum class Damage {
  kNone,
  kCutInLastFrame,  // the file ends inside its last picture
  kCutFooter,       // the file ends inside its footer partition pack
  // Sound as long as the pictures asked for and -shortest: ffmpeg ends at
  // the sound's end and drops the pictures of the last GOP it still held,
  // while its index lists them (the last entries point past the essence).
  kIndexPastEssence,
};

struct OutsideCase {
  const char* name;
  const char* size;  // picture of the test source
  const char* rate;
  int frames;
  const char* coding;  // ffmpeg output arguments; "-an" for a file without sound
  unsigned checks;
  Damage damage = Damage::kNone;
};

const OutsideCase kCases[] = {
    // ffmpeg starts a body partition and an index segment every 250 frames.
    {"sd422_intra_625_parts", "720x576", "25", 256,
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -q:v 28 -c:a pcm_s16le -f mxf", kStored | kDecoded | kSound},
    {"sd420_gop_525_parts", "720x480", "30000/1001", 257,
     "-c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2 -q:v 28 -c:a pcm_s16le -f mxf", kStored | kDecoded | kSound},
    {"h264_sd", "720x576", "25", 12, "-c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -an -f mxf", kStored | kDecoded},
    {"h264_sd_intra422", "720x576", "25", 6,
     "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le -x264-params keyint=1 -an -f mxf",
     kStored | kDecoded | kV210},
    // Pictures stored taller than they are shown.
    {"dnxhr_1440x1080", "1440x1080", "25", 4, "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -an -f mxf",
     kStored | kDecoded},
    {"jpeg2000_720x486", "720x486", "30000/1001", 4, "-c:v jpeg2000 -pix_fmt yuv422p -an -f mxf", kStored | kDecoded},
    // DVCPRO HD: stored narrower than it is shown.
    {"dvcprohd_1080i", "1920x1080", "25", 4, "-vf scale=1440:1080 -c:v dvvideo -pix_fmt yuv422p -an -f mxf",
     kStored | kDecoded},
    {"dvcprohd_720p", "1280x720", "60000/1001", 4, "-vf scale=960:720 -c:v dvvideo -pix_fmt yuv422p -an -f mxf",
     kStored | kDecoded},
    // Sound at the 1602/1601 cadence, the frame count not a multiple of it.
    {"sound_2997", "320x240", "30000/1001", 13, "-c:v mpeg2video -g 1 -c:a pcm_s16le -f mxf", kSound},
    {"sound_5994", "320x240", "60000/1001", 13, "-c:v mpeg2video -g 1 -c:a pcm_s16le -f mxf", kSound},
    {"no_sound", "320x240", "25", 5, "-c:v mpeg2video -g 1 -an -f mxf", kStored},
    // The last pictures of a long GOP whose index points past the essence.
    {"mpeg2_gop_index_past_essence", "720x576", "25", 16,
     "-c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2 -c:a pcm_s16le -f mxf", kStored | kDecoded | kSound,
     Damage::kIndexPastEssence},
    // Ten bits decoded at ten bits.
    {"dnxhr_hqx_10bit", "1920x1080", "25", 3, "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le -an -f mxf",
     kDecoded | kV210},
    // Cut files: what is there is read.
    {"dv_cut_in_last_frame", "720x576", "25", 10, "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf",
     kStored | kDecoded, Damage::kCutInLastFrame},
    {"mpeg2_cut_footer", "720x576", "25", 15, "-c:v mpeg2video -pix_fmt yuv420p -g 6 -bf 2 -an -f mxf",
     kStored | kDecoded, Damage::kCutFooter},
    {"h264_cut_footer", "320x240", "25", 15, "-c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -an -f mxf",
     kStored | kDecoded, Damage::kCutFooter},
    // Their sound is there too, and the seeks start at a key frame.
    {"mpeg2_cut_footer_sound", "720x576", "25", 40,
     "-c:v mpeg2video -pix_fmt yuv420p -g 6 -bf 2 -c:a pcm_s16le -f mxf", kStored | kDecoded | kSound,
     Damage::kCutFooter},
    {"h264_cut_footer_sound_2997", "320x240", "30000/1001", 40,
     "-c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -c:a pcm_s16le -f mxf", kStored | kDecoded | kSound,
     Damage::kCutFooter},
    {"dv_cut_footer_sound", "720x576", "25", 10, "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf",
     kStored | kDecoded | kSound, Damage::kCutFooter},
};

// Seconds of `frames` pictures at the case's rate (less `early` of a picture).
std::string Seconds(const OutsideCase& c, double early)
{
  unsigned num = 0, den = 1;
  if (std::sscanf(c.rate, "%u/%u", &num, &den) < 1 || num == 0) return "0";
  char d[64];
  std::snprintf(d, sizeof d, "%.6f", (c.frames - early) * den / num);
  return d;
}

// The test picture, and two tones, one a side, so that a swapped or
// doubled side shows; both as long as the pictures, so that ffmpeg writes
// every picture with its sound.
std::string Sources(const OutsideCase& c)
{
  return std::string("-f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate + ":d=" + Seconds(c, 0.5) +
         " -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1013*t)':s=48000:d=" + Seconds(c, 0) + "\"";
}

// A missing ffmpeg skips the test, except on CI, where it fails.
bool ToolMissing()
{
  if (pt::haveFfmpeg()) return false;
  const char* ci = getenv("CI");
  if (ci && std::string(ci) == "true") ADD_FAILURE() << "ffmpeg and ffprobe are needed on CI";
  return true;
}

const uint8_t kPartitionKey[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};

// Offset of the footer partition pack, -1 when there is none.
long long FooterAt(const std::vector<uint8_t>& f)
{
  for (size_t at = f.size() >= 16 ? f.size() - 16 : 0; at-- > 0;)
    if (std::memcmp(f.data() + at, kPartitionKey, 13) == 0 && f[at + 13] == 0x04) return (long long)at;
  return -1;
}

std::string FileFor(const OutsideCase& c)
{
  const std::string path = mxffix::Dir() + "/outside_" + c.name + ".mxf";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  const bool cut = c.damage == Damage::kCutInLastFrame || c.damage == Damage::kCutFooter;
  const std::string whole = cut ? path + ".whole.mxf" : path;
  std::string sources = Sources(c);
  if (c.damage == Damage::kIndexPastEssence)
    sources = std::string("-f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate +
              " -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.3*sin(2*PI*1013*t)':s=48000\" -frames:v " +
              std::to_string(c.frames) + " -shortest";
  const std::string cmd = "ffmpeg -nostdin -v error -y " + sources + " " + c.coding + " '" + whole + "'";
  if (pt::run(cmd) != 0) return "";
  if (c.damage == Damage::kNone || c.damage == Damage::kIndexPastEssence) return path;
  std::vector<uint8_t> f = pt::readFile(whole);
  size_t keep = 0;
  if (c.damage == Damage::kCutFooter) {
    const long long footer = FooterAt(f);
    if (footer < 0) return "";
    keep = size_t(footer) + 40;
  } else {
    auto packets = mxffix::VideoPackets(whole);
    if (packets.empty()) return "";
    keep = size_t(packets.back().pos + packets.back().size / 2);
  }
  if (keep >= f.size() || !pt::writeFile(path, f.data(), keep)) return "";
  return path;
}

// What ffmpeg and ffprobe say of a file.
struct Reference {
  int width = 0, height = 0;
  uint32_t rateNum = 0, rateDen = 0;
  std::vector<std::string> stored, decoded, v210;
  int channels = 0;
  std::vector<uint8_t> pcm;  // s16le, all channels interleaved
  uint32_t samples() const { return channels ? uint32_t(pcm.size() / (2 * size_t(channels))) : 0; }
};

// ffmpeg's answers for the file at `path`; the sound from `soundPath`.
const Reference& ReferenceOf(const OutsideCase& c, const std::string& path, const std::string& soundPath)
{
  static std::map<std::string, Reference> cache;
  auto it = cache.find(c.name);
  if (it != cache.end()) return it->second;
  Reference& r = cache[c.name];
  auto v = mxffix::Probe(path);
  r.width = std::atoi(v["width"].c_str());
  r.height = std::atoi(v["height"].c_str());
  std::sscanf(v["r_frame_rate"].c_str(), "%u/%u", &r.rateNum, &r.rateDen);
  const std::string in = "-i '" + path + "' -map 0:v:0";
  r.stored = mxffix::FrameDigests(in + " -c copy");
  if (c.checks & kDecoded) r.decoded = mxffix::FrameDigests(in + " -vsync passthrough -pix_fmt uyvy422");
  if (c.checks & kV210) r.v210 = mxffix::FrameDigests(in + " -vsync passthrough -pix_fmt yuv422p10le -c:v v210");
  r.channels = std::atoi(pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" +
                                     soundPath + "'").c_str());
  if (r.channels > 0) pt::run("ffmpeg -nostdin -v error -i '" + soundPath + "' -map 0:a:0 -f s16le -", &r.pcm);
  return r;
}

class MxfOutside : public ::testing::TestWithParam<OutsideCase> {
protected:
  void SetUp() override
  {
    if (ToolMissing()) GTEST_SKIP() << "no ffmpeg";
    path = FileFor(GetParam());
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << GetParam().name;
    // ffmpeg does not read a file whose footer is cut: its answers are
    // those of the whole file, whose pictures and sound are all there. A
    // file cut in its last picture promises the whole file's sound (its
    // index and tracks say so), of which the cut part does not read.
    const Damage d = GetParam().damage;
    const std::string whole = path + ".whole.mxf";
    ref = &ReferenceOf(GetParam(), d == Damage::kCutFooter ? whole : path,
                       d == Damage::kCutFooter || d == Damage::kCutInLastFrame ? whole : path);
    ASSERT_FALSE(ref->stored.empty());
  }
  std::string path;
  const Reference* ref = nullptr;
};

TEST_P(MxfOutside, ReportsFfprobesPictureRateAndLength)
{
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.vid.bmi.width, ref->width);
  EXPECT_EQ(std::abs(f.vid.bmi.height), ref->height);
  EXPECT_EQ(uint64_t(f.vid.rate) * ref->rateDen, uint64_t(ref->rateNum) * f.vid.scale)
      << f.vid.rate << "/" << f.vid.scale;
  EXPECT_EQ(f.vid.length, ref->stored.size());
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.length, ref->samples());
}

// Every stored frame, in order and after seeks, is ffmpeg's packet; a
// frame cut by the end of the file is a clear failure (ffmpeg hands on
// the part that is there).
void CompareStored(const std::string& path, const Reference* ref, bool lastCut)
{
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, ref->stored.size());
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < ref->stored.size(); ++i) order.push_back(i);
  order.push_back(uint32_t(ref->stored.size() - 1));
  order.push_back(0);
  std::vector<uint8_t> got;
  for (uint32_t i : order) {
    if (lastCut && i + 1 == ref->stored.size()) {
      EXPECT_NE(f.read(i, &got), 0u) << "frame " << i;
      continue;
    }
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), ref->stored[i]) << "frame " << i;
  }
}

// Pictures `want` (display order) read through the host in the form set
// before: in order, then after seeks; pictures past ffmpeg's last give a
// clear failure.
void ComparePictures(pt::OpenedFile& f, const std::vector<std::string>& want, size_t bytes)
{
  ASSERT_FALSE(want.empty());
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < want.size(); ++i) order.push_back(i);
  const uint32_t last = uint32_t(want.size() - 1);
  for (uint32_t i : {last, 0u, last / 2, last, 1u})
    if (i <= last) order.push_back(i);
  pt::RawFrame r{uint32_t(bytes)};
  for (uint32_t n : order) {
    r.rec.length = r.rec.capacity;
    ASSERT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    EXPECT_EQ(vmd5::Hex(r.buf.data(), bytes), want[n]) << "frame " << n;
  }
  for (uint32_t n = uint32_t(want.size()); n < f.vid.length; ++n)
    EXPECT_EQ(mfReadFrameUnc(&f.h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0xFFFFFFFFu) << "frame " << n;
}

void CompareUyvy(const std::string& path, const Reference* ref)
{
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ComparePictures(f, ref->decoded, size_t(ref->width) * size_t(ref->height) * 2);
}

void CompareV210(const std::string& path, const Reference* ref)
{
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  XJQVIDEO want{};
  want.bmi.compression = PC_FMT_V210;
  want.bmi.bitCount = 20;
  want.bmi.width = ref->width;
  want.bmi.height = ref->height;
  ASSERT_EQ(mfSetSysInfo(&f.h, 1, nullptr, &want, nullptr, nullptr), 0u);
  PCFRAMEDESC to{PC_FMT_V210, ref->width, ref->height, 0, 0, 0};
  ComparePictures(f, ref->v210, pcFrameBytes(&to));
}

// The first pair, read in runs from the start to the end, is ffmpeg's PCM.
void CompareSound(const std::string& path, const Reference* ref)
{
  ASSERT_EQ(ref->channels, 2);
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t total = ref->samples();
  std::vector<uint8_t> got;
  pt::RawFrame r(4000 * 4);
  for (uint32_t at = 0; at < total;) {
    const uint32_t n = std::min<uint32_t>(4000, total - at);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, at, n, 1, MF_READ_AUDIO, r.get(), nullptr), 0u) << "sample " << at;
    ASSERT_EQ(r.rec.length, n * 4) << "sample " << at;
    got.insert(got.end(), r.buf.begin(), r.buf.begin() + r.rec.length);
    at += n;
  }
  ASSERT_EQ(got.size(), ref->pcm.size());
  for (size_t i = 0; i < got.size(); i += 4)
    if (std::memcmp(got.data() + i, ref->pcm.data() + i, 4) != 0) {
      ADD_FAILURE() << "first differing sample " << i / 4 << " of " << total;
      break;
    }
}

TEST_P(MxfOutside, FramesPicturesAndSoundAreFfmpegs)
{
  const unsigned checks = GetParam().checks;
  if (checks & kStored) {
    SCOPED_TRACE("stored frames");
    CompareStored(path, ref, GetParam().damage == Damage::kCutInLastFrame);
  }
  if (checks & kDecoded) {
    SCOPED_TRACE("decoded as UYVY");
    CompareUyvy(path, ref);
  }
  if (checks & kV210) {
    SCOPED_TRACE("decoded as v210");
    CompareV210(path, ref);
  }
  if (checks & kSound) {
    SCOPED_TRACE("sound");
    CompareSound(path, ref);
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfOutside, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every IndexDuration (local tag 3F0D) of the file's index table segments
// set to all ones; the number of segments changed.
int WithAllOnesIndexDuration(std::vector<uint8_t>* f)
{
  static const uint8_t kSegment[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                       0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
  int changed = 0;
  std::vector<uint8_t>& b = *f;
  for (size_t at = 0; at + 17 < b.size(); ++at) {
    if (std::memcmp(b.data() + at, kSegment, 16) != 0) continue;
    size_t v = at + 16, len = b[v];
    if (len & 0x80) {
      const size_t n = len & 0x7f;
      len = 0;
      for (size_t i = 1; i <= n && v + i < b.size(); ++i) len = len << 8 | b[v + i];
      v += 1 + n;
    } else {
      v += 1;
    }
    for (size_t p = v; p + 4 <= v + len && p + 4 <= b.size();) {
      const size_t tag = size_t(b[p]) << 8 | b[p + 1], n = size_t(b[p + 2]) << 8 | b[p + 3];
      if (tag == 0x3F0D && n == 8 && p + 12 <= b.size()) {
        std::memset(b.data() + p + 4, 0xFF, 8);
        ++changed;
      }
      p += 4 + n;
    }
  }
  return changed;
}

// A constant-size index whose segment says its duration is all ones (a
// damaged or unfinished file) is bounded by the essence the file holds:
// the open ends with the file's frames, each of them ffmpeg's packet.
TEST(MxfOutsideDamage, AllOnesIndexDurationIsBoundedByTheEssence)
{
  if (ToolMissing()) GTEST_SKIP() << "no ffmpeg";
  const std::string path = mxffix::Path("d10");
  ASSERT_FALSE(path.empty());
  const std::vector<std::string> want = mxffix::FrameDigests("-i '" + path + "' -map 0:v:0 -c copy");
  ASSERT_FALSE(want.empty());
  std::vector<uint8_t> bytes = pt::readFile(path);
  ASSERT_GT(WithAllOnesIndexDuration(&bytes), 0);
  const std::string bad = mxffix::WriteCopy("d10_all_ones_duration.mxf", bytes);
  pt::OpenedFile f(bad);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, want.size());
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(f.read(i, &got), 0u) << "frame " << i;
    EXPECT_EQ(vmd5::Hex(got.data(), got.size()), want[i]) << "frame " << i;
  }
  EXPECT_NE(f.read(uint32_t(want.size()), &got), 0u);
}

}  // namespace
