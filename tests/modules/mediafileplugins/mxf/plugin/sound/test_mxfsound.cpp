// Sound of MXF files through the host: every pair read, in order, after
// seeks and across the end, is ffmpeg's own PCM decode of the same file;
// file references name ffmpeg's packets; damaged files give clear results.
#include "kvaudio.h"
#include "kvresult.h"
#include "mxfsoundelements.h"
#include "plugin_test_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

namespace {

struct SoundCase {
  const char* name;
  const char* format;  // ffmpeg muxer
  const char* rate;    // picture rate, "" for a file without pictures
  int channels;
  int bits;
  double seconds;
  const char* video = "-s 320x240 -c:v mpeg2video";  // picture coding of an OP1a file
  const char* editRate = "";  // edit rate of a file of sound alone, "" for ffmpeg's own
};

// Frames a second of a picture or edit rate ("30000/1001"); 0 for "".
double Fps(const char* rate)
{
  unsigned num = 0, den = 1;
  if (std::sscanf(rate, "%u/%u", &num, &den) < 1 || den == 0) return 0;
  return double(num) / den;
}

// The rate code of audSamplesPerFrame48kHz for a picture rate.
uint32_t CadenceCode(const char* rate)
{
  const double fps = Fps(rate);
  return fps == 0 ? 29 : uint32_t(fps);
}

const SoundCase kCases[] = {
    {"op1a_2ch16_25", "mxf", "25", 2, 16, 0.4},
    {"op1a_4ch16_25", "mxf", "25", 4, 16, 0.4},
    {"op1a_8ch24_25", "mxf", "25", 8, 24, 0.4},
    {"op1a_2ch24_2997", "mxf", "30000/1001", 2, 24, 0.5},
    {"op1a_2ch16_2997", "mxf", "30000/1001", 2, 16, 0.5},
    {"op1a_4ch24_2997", "mxf", "30000/1001", 4, 24, 0.5},
    {"op1a_8ch16_2997", "mxf", "30000/1001", 8, 16, 0.5},
    {"d10_8ch16", "mxf_d10", "25", 8, 16, 0.2},
    {"d10_4ch24", "mxf_d10", "25", 4, 24, 0.2},
    {"opatom_1ch16", "mxf_opatom", "", 1, 16, 0.3},
    {"opatom_1ch24", "mxf_opatom", "", 1, 24, 0.3},
    // Sound alone at every edit rate ffmpeg is asked for, and sound with
    // pictures at the field rates: no length short of ffmpeg's samples.
    {"opatom_1ch16_2997", "mxf_opatom", "", 1, 16, 0.3, "", "30000/1001"},
    {"opatom_1ch16_50", "mxf_opatom", "", 1, 16, 0.37, "", "50"},
    {"opatom_1ch24_5994", "mxf_opatom", "", 1, 24, 0.37, "", "60000/1001"},
    {"op1a_2ch16_50", "mxf", "50", 2, 16, 0.37},
    {"op1a_2ch16_5994", "mxf", "60000/1001", 2, 16, 0.37},
    {"op1a_4ch24_5994", "mxf", "60000/1001", 4, 24, 0.41},
    {"dv_2ch16", "mxf", "25", 2, 16, 0.4, "-s 720x576 -c:v dvvideo -pix_fmt yuv420p"},
    {"dnxhd_2ch24", "mxf", "25", 2, 24, 0.4, "-s 1280x720 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p"},
    {"jpeg2000_4ch16", "mxf", "25", 4, 16, 0.4, "-s 320x240 -c:v jpeg2000 -pix_fmt yuv422p"},
};

std::string& Dir()
{
  static pt::TempDir dir;
  static std::string path = dir.path();
  return path;
}

std::string Tone(int channels)
{
  std::string e;
  for (int c = 0; c < channels; ++c) {
    if (c) e += "|";
    e += "0.6*sin(2*PI*" + std::to_string(300 + 97 * c) + "*t)+0.2*sin(2*PI*" + std::to_string(41 + 13 * c) + "*t)";
  }
  return "aevalsrc='" + e + "':s=48000";
}

std::string MakeFile(const SoundCase& c)
{
  std::string path = Dir() + "/" + c.name + ".mxf";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  std::string pcm = c.bits == 16 ? "pcm_s16le" : "pcm_s24le";
  char t[32];
  std::snprintf(t, sizeof t, "%.2f", c.seconds);
  std::string cmd = "ffmpeg -nostdin -v error -y ";
  if (std::string(c.format) == "mxf_d10") {
    cmd += "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i \"" + Tone(c.channels) + "\" -t " + t +
           " -vf scale=720:608 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M "
           "-bufsize 1200000 -rc_init_occupancy 1200000 -dc 10 -intra_vlc 1 -non_linear_quant 1 -qmax 28 "
           "-flags +ildct+ilme -top 1 -c:a " + pcm + " -f mxf_d10";
  } else if (*c.rate) {
    cmd += std::string("-f lavfi -i testsrc=size=720x576:rate=") + c.rate + " -f lavfi -i \"" + Tone(c.channels) +
           "\" -t " + t + " " + c.video + " -c:a " + pcm + " -f " + c.format;
  } else {
    cmd += "-f lavfi -i \"" + Tone(c.channels) + "\" -t " + t + " -c:a " + pcm + " -f " + c.format;
    if (*c.editRate) cmd += std::string(" -mxf_audio_edit_rate ") + c.editRate;
  }
  cmd += " '" + path + "'";
  if (pt::run(cmd) != 0) return "";
  return path;
}

// ffmpeg's decode: interleaved frames of all channels, 16-bit or 32-bit
// (24-bit sound left-justified).
struct Reference {
  std::vector<uint8_t> pcm;
  int channels = 0;
  int sampleBytes = 2;
  uint32_t frames() const { return uint32_t(pcm.size() / (size_t(channels) * sampleBytes)); }
  // Output frames of the pair starting at channel ch, from `first`.
  std::vector<uint8_t> pair(int ch, uint32_t first, uint32_t count) const
  {
    std::vector<uint8_t> out;
    for (uint32_t i = first; i < first + count && i < frames(); ++i)
      for (int k = 0; k < 2; ++k) {
        int c = ch + k < channels ? ch + k : ch;
        const uint8_t* s = pcm.data() + (size_t(i) * channels + c) * sampleBytes;
        out.insert(out.end(), s, s + sampleBytes);
      }
    return out;
  }
};

const Reference& Decoded(const SoundCase& c, const std::string& path)
{
  static std::map<std::string, Reference> cache;
  auto it = cache.find(c.name);
  if (it != cache.end()) return it->second;
  Reference& r = cache[c.name];
  r.channels = c.channels;
  r.sampleBytes = c.bits == 16 ? 2 : 4;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f " + (c.bits == 16 ? "s16le" : "s32le") + " -",
          &r.pcm);
  return r;
}

struct Opened {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  uint32_t audioMask = 0;
  explicit Opened(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return;
    mfGetFileInfo(&h, 1, &sys, &vid, &aud, nullptr);
    uint32_t v = 0, i = 0;
    mfChannels(&h, &v, &audioMask, &i);
  }
  ~Opened()
  {
    if (h) mfClose(&h);
  }
  // Reads pair `ch` from `sample`: the result and the bytes.
  uint32_t read(int ch, uint32_t sample, uint32_t count, std::vector<uint8_t>* out, uint32_t capacity = 0)
  {
    pt::RawFrame f(capacity ? capacity : count * 8 + 64);
    f.rec.length = 0;
    uint32_t r = mfReadFrame(&h, sample, count, 1u << ch, MF_READ_AUDIO, f.get(), nullptr);
    out->assign(f.buf.begin(), f.buf.begin() + std::min<size_t>(f.rec.length, f.buf.size()));
    return r;
  }
};

class MxfSound : public ::testing::TestWithParam<SoundCase> {
protected:
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
    path = MakeFile(GetParam());
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam().name;
    ref = &Decoded(GetParam(), path);
    ASSERT_GT(ref->frames(), 1000u);
  }
  std::string path;
  const Reference* ref = nullptr;
};

TEST_P(MxfSound, OpensWithTheChannelsAndLengthFfmpegDecodes)
{
  const SoundCase& c = GetParam();
  Opened f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.aud.wfx.channels, c.channels);
  EXPECT_EQ(f.aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(f.aud.length, ref->frames());
  EXPECT_EQ(f.audioMask, MxfChannelMask(uint32_t(c.channels)));
  if (!*c.rate) {
    // A file of sound alone is offered at 29.97 frames a second.
    EXPECT_EQ(f.vid.rate, 30000u);
    EXPECT_EQ(f.vid.scale, 1001u);
    EXPECT_EQ(f.sys.totalFrames, uint32_t(ref->frames() / 1601.6 + 0.5));
  }
  // A size request holds the largest frame of the cadence.
  uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_AUDIO, nullptr, nullptr);
  const uint32_t spf = uint32_t(std::ceil(48000 / (*c.rate ? Fps(c.rate) : 30000 / 1001.0)));
  EXPECT_GE(size, spf * (c.bits == 16 ? 4u : 8u));
  EXPECT_LT(size, (spf + 2) * (c.bits == 16 ? 4u : 8u));
}

TEST_P(MxfSound, EveryPairInOrderIsFfmpegsDecode)
{
  const SoundCase& c = GetParam();
  Opened f(path);
  ASSERT_TRUE(f.h);
  const uint32_t total = ref->frames();
  for (int ch = 0; ch < c.channels; ch += 2) {
    std::vector<uint8_t> all, got;
    uint32_t at = 0;
    // Frame-sized reads; after the first the reader continues by itself.
    for (uint32_t n = 0; at < total; ++n) {
      uint32_t want = 0;
      audSamplesPerFrame48kHz(n, CadenceCode(c.rate), 2, nullptr, &want);
      ASSERT_EQ(f.read(ch, n == 0 ? 0 : MF_FRAME_CONTINUE, want, &got), 0u) << "pair " << ch << " at " << at;
      ASSERT_FALSE(got.empty());
      all.insert(all.end(), got.begin(), got.end());
      at += uint32_t(got.size() / (c.bits == 16 ? 4 : 8));
    }
    EXPECT_EQ(at, total);
    EXPECT_TRUE(all == ref->pair(ch, 0, total)) << "pair " << ch;
  }
}

TEST_P(MxfSound, ReadsAfterSeeksAndAcrossTheEnd)
{
  const SoundCase& c = GetParam();
  Opened f(path);
  ASSERT_TRUE(f.h);
  const uint32_t total = ref->frames();
  const uint32_t fb = c.bits == 16 ? 4 : 8;
  std::mt19937 rng(7);
  std::vector<uint8_t> got;
  for (int i = 0; i < 30; ++i) {
    const int ch = 2 * int(rng() % uint32_t((c.channels + 1) / 2));
    // Starts near unit boundaries are where a cadence slip would show.
    uint32_t start = rng() % total;
    if (i % 3 == 0) start = uint32_t(std::min<double>(total - 1, (rng() % 8) * 1601.6 + (rng() % 17) - 8 + 20));
    const uint32_t count = 1 + rng() % 3000;
    ASSERT_EQ(f.read(ch, start, count, &got), 0u) << start << " " << count;
    const uint32_t expect = std::min(count, total - start);
    EXPECT_EQ(got.size(), size_t(expect) * fb) << start << " " << count;
    EXPECT_TRUE(got == ref->pair(ch, start, expect)) << "pair " << ch << " from " << start << " count " << count;
  }
  // A count past the end is shortened; a start at the end is refused.
  ASSERT_EQ(f.read(0, total - 100, 500, &got), 0u);
  EXPECT_EQ(got.size(), size_t(100) * fb);
  EXPECT_TRUE(got == ref->pair(0, total - 100, 100));
  EXPECT_EQ(f.read(0, total, 10, &got), 0xE8024029u);
  // A pair the file does not have.
  EXPECT_EQ(f.read(c.channels + 2 - c.channels % 2, 0, 10, &got), KVERR_MF_NO_CHANNELS);
  // A record smaller than the count gets what it holds, no more.
  ASSERT_EQ(f.read(0, 10, 1000, &got, 100 * fb + 3), 0u);
  EXPECT_EQ(got.size(), size_t(100) * fb);
  EXPECT_TRUE(got == ref->pair(0, 10, 100));
}

// 24-bit sound travels in 32-bit words; a caller that asks for packed 24 or
// for 16 bits gets the top bytes of each word.
TEST(MxfSoundWidths, OtherWidthsAreTheTopBytesOfFfmpegsDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  for (const SoundCase& c : kCases) {
    if (c.bits != 24) continue;
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile(c);
    if (path.empty()) continue;
    const std::vector<uint8_t> words = Decoded(c, path).pair(0, 1000, 2500);
    Opened f(path);
    ASSERT_TRUE(f.h);
    for (uint32_t wantBits : {24u, 16u}) {
      SCOPED_TRACE(wantBits);
      XJQAUDIO want = f.aud;
      want.wfx.bitsPerSample = uint16_t(wantBits);
      want.wfx.channels = 2;
      want.wfx.blockAlign = uint16_t(2 * wantBits / 8);
      ASSERT_EQ(mfSetSysInfo(&f.h, 3, nullptr, nullptr, &want, nullptr), 0u);
      const uint32_t wb = wantBits / 8;
      pt::RawFrame r(2500 * 2 * wb + 64);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrameUnc(&f.h, 1000, 2500, 1, MF_READ_AUDIO, r.get(), nullptr, 0), 0u);
      ASSERT_EQ(r.rec.length, 2500 * 2 * wb);
      std::vector<uint8_t> expect;
      for (size_t w = 0; w < words.size(); w += 4)
        expect.insert(expect.end(), words.begin() + w + 4 - wb, words.begin() + w + 4);
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), r.buf.begin()));
    }
  }
}

// ffprobe's audio packets: position of the key and value size.
std::vector<std::pair<int64_t, int64_t>> AudioPackets(const std::string& path)
{
  std::vector<std::pair<int64_t, int64_t>> out;
  std::istringstream in(pt::runText("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of csv=p=0 '" +
                                    path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    int64_t size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "%ld,%ld", &size, &pos) == 2) out.emplace_back(pos, size);
  }
  return out;
}

TEST_P(MxfSound, ReferencesNameTheSoundBytes)
{
  const SoundCase& c = GetParam();
  Opened f(path);
  ASSERT_TRUE(f.h);
  std::vector<uint8_t> file = pt::readFile(path);
  auto valueOf = [&](int64_t key) {
    uint64_t len = 0;
    uint32_t coded = 0;
    EXPECT_TRUE(MxfReadBerLength(file.data() + key + 16, file.size() - size_t(key) - 16, &len, &coded));
    return key + 16 + coded;
  };
  const uint32_t total = ref->frames();
  pt::RawFrame r(8192);
  if (std::string(c.format) == "mxf_opatom") {
    // One element: the reference is the sample's bytes inside it (ffmpeg's
    // packets are pieces of it, the first at the value's start).
    auto packets = AudioPackets(path);
    ASSERT_FALSE(packets.empty());
    const int64_t value = packets[0].first;
    EXPECT_EQ(packets[1].first, value + packets[0].second);
    for (uint32_t s : {0u, 1u, 4000u, total - 10}) {
      r.rec.flags = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, 2000, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
      const int64_t fb = c.bits == 16 ? 2 : 3;
      EXPECT_EQ(r.rec.position, value + int64_t(s) * fb);
      EXPECT_EQ(r.rec.refSize, std::min(2000u, total - s) * fb);
      EXPECT_EQ(r.rec.framesLeft, int32_t(total - s));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(r.buf.data())), path);
    }
  } else {
    // Frame-wrapped: the element of the unit holding the sample. ffmpeg's
    // D-10 packets are converted, so its positions are checked for OP1a only.
    if (std::string(c.format) == "mxf") {
      auto packets = AudioPackets(path);
      ASSERT_GT(packets.size(), 5u);
      uint32_t first = 0;
      for (size_t u = 0; u < packets.size(); ++u) {
        r.rec.flags = 0;
        ASSERT_EQ(mfReadFrame(&f.h, first + 3, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
        EXPECT_EQ(r.rec.position, valueOf(packets[u].first)) << "unit " << u;
        EXPECT_EQ(int64_t(r.rec.refSize), packets[u].second) << "unit " << u;
        EXPECT_EQ((r.rec.flags & 0x400000u) != 0, c.bits == 24);
        uint32_t n = 0;
        audSamplesPerFrame48kHz(uint32_t(u), CadenceCode(c.rate), 2, nullptr, &n);
        first += n;
      }
      // From the first unit on, each reference continues with the next unit.
      r.rec.flags = 0;
      ASSERT_EQ(mfReadFrame(&f.h, 5, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0u);
      for (size_t u = 1; u < packets.size(); ++u) {
        ASSERT_EQ(mfReadFrame(&f.h, MF_FRAME_CONTINUE, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr),
                  0u);
        EXPECT_EQ(r.rec.position, valueOf(packets[u].first)) << "unit " << u;
      }
    }
  }
  // Past the end; a record of another version.
  EXPECT_EQ(mfReadFrame(&f.h, total, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), 0xE8024029u);
  r.rec.version = 12000;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 10, 1, MF_READ_AUDIO | MF_READ_REFERENCE, r.get(), nullptr), KVERR_MF_FRAME_VERSION);
}

TEST(MxfSoundOpen, SoundSwitchedOffByTheOpenIsRefused)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  const std::string path = MakeFile(kCases[0]);
  ASSERT_FALSE(path.empty());
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0,
                      MF_TYPE_HOST_PICKS | 0x200000u);
  ASSERT_TRUE(h);
  pt::RawFrame f(8192);
  EXPECT_EQ(mfReadFrame(&h, 0, 100, 1, MF_READ_AUDIO, f.get(), nullptr), KVERR_MF_NO_CHANNELS);
  EXPECT_EQ(mfReadFrame(&h, 0, 100, 1, MF_READ_AUDIO, nullptr, nullptr), 0u);
  mfClose(&h);
}

INSTANTIATE_TEST_SUITE_P(Files, MxfSound, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SoundCase>& i) { return std::string(i.param.name); });

// Damaged copies of a good file: every read gives data or a clear error,
// within the record.
TEST(MxfSoundDamaged, CutAndCorruptFilesGiveClearResults)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  for (const SoundCase& c : kCases) {
    if (std::string(c.name) != "op1a_4ch24_2997" && std::string(c.name) != "opatom_1ch16" &&
        std::string(c.name) != "d10_8ch16")
      continue;
    std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> file = pt::readFile(path);
    std::vector<std::vector<uint8_t>> damaged;
    // Cut in the body.
    for (double at : {0.3, 0.55, 0.8}) damaged.emplace_back(file.begin(), file.begin() + long(file.size() * at));
    // Sound elements whose lengths run past the file.
    {
      std::vector<uint8_t> d = file;
      MxfKlvSpan spans[4096];
      size_t n = MxfSplitSoundElements(d.data(), d.size(), spans, 4096);
      for (size_t i = 0; i < n; i += 2) {
        uint8_t* ber = d.data() + spans[i].keyOffset + 16;
        if (ber[0] == 0x83) ber[1] = ber[2] = ber[3] = 0xFF;
        if (ber[0] == 0x84 || ber[0] == 0x88) std::memset(ber + 1, 0x7F, ber[0] & 0x0F);
      }
      damaged.push_back(d);
    }
    // A channel count that does not match the elements (descriptor tag 3d07).
    {
      std::vector<uint8_t> d = file;
      for (size_t i = 0; i + 8 < d.size() && i < 40000; ++i)
        if (d[i] == 0x3D && d[i + 1] == 0x07 && d[i + 2] == 0 && d[i + 3] == 4) d[i + 7] = uint8_t(d[i + 7] * 2 + 3);
      damaged.push_back(d);
    }
    const size_t mismatched = damaged.size() - 1;
    for (size_t k = 0; k < damaged.size(); ++k) {
      std::string p = Dir() + "/damaged_" + std::to_string(k) + "_" + c.name + ".mxf";
      ASSERT_TRUE(pt::writeFile(p, damaged[k].data(), damaged[k].size()));
      Opened f(p);
      if (!f.h) continue;  // refused at open is a clear result too
      std::vector<uint8_t> got;
      const uint32_t len = f.aud.length;
      for (int ch = 0; ch < std::max<int>(2, f.aud.wfx.channels); ch += 2)
        for (uint32_t s : {0u, 1700u, len / 2, len > 10 ? len - 10 : 0u, len, len + 5000}) {
          uint32_t cap = 2000 * 8;
          uint32_t r = f.read(ch, s, 2000, &got, cap);
          EXPECT_TRUE(r == 0 || r == KVERR_MF_NO_DATA || r == 0xE8024029u || r == KVERR_MF_NO_CHANNELS)
              << std::hex << r;
          if (r == 0) {
            EXPECT_FALSE(got.empty());
          }
          // Elements of 2 or 4 channels do not divide into 7 or 11.
          if (k == mismatched && c.channels > 1 && std::string(c.format) == "mxf" && f.aud.wfx.channels != c.channels) {
            EXPECT_NE(r, 0u) << "pair " << ch << " at " << s;
          }
          EXPECT_LE(got.size(), cap);
          pt::RawFrame ref(4096);
          mfReadFrame(&f.h, s, 2000, 1u << ch, MF_READ_AUDIO | MF_READ_REFERENCE, ref.get(), nullptr);
          EXPECT_LE(ref.rec.position + int64_t(ref.rec.refSize), int64_t(damaged[k].size()));
        }
    }
  }
}

// The byte-buffer element parsers.
TEST(MxfSoundElements, D10ElementsAndPairs)
{
  // Two frames of eight AES3 words: channel k of frame i holds the 16-bit
  // sample i*8+k+1 in bits 12-27 and its channel number in bits 0-2.
  std::vector<uint8_t> v(4 + 2 * 32);
  v[1] = 2;
  v[3] = 0xFF;
  for (uint32_t i = 0; i < 2; ++i)
    for (uint32_t k = 0; k < 8; ++k) {
      uint32_t w = (i * 8 + k + 1) << 12 | k;
      std::memcpy(v.data() + 4 + i * 32 + k * 4, &w, 4);
    }
  MxfAes3Element e{};
  ASSERT_TRUE(MxfParseAes3Element(v.data(), v.size(), &e));
  EXPECT_EQ(e.frames, 2u);
  EXPECT_EQ(e.validChannels, 0xFF);
  EXPECT_FALSE(MxfParseAes3Element(v.data(), v.size() - 1, &e));
  v[1] = 3;  // states more frames than it holds
  EXPECT_FALSE(MxfParseAes3Element(v.data(), v.size(), &e));
  v[1] = 2;
  v[4 + 3 * 4] ^= 1;  // a word with the wrong channel: PCM that happens to fit the length
  EXPECT_FALSE(MxfParseAes3Element(v.data(), v.size(), &e));
  v[4 + 3 * 4] ^= 1;
  MxfSoundLayout l{8, 16, true, false};
  uint8_t out[16] = {};
  ASSERT_EQ(MxfSoundPairToStereo(v.data(), v.size(), l, 4, nullptr, 0, 0, 5, out, sizeof out), 2u);
  const uint16_t expect[4] = {5, 6, 13, 14};
  EXPECT_EQ(std::memcmp(out, expect, 8), 0);
  // The output stops at the buffer.
  EXPECT_EQ(MxfSoundPairToStereo(v.data(), v.size(), l, 0, nullptr, 0, 0, 5, out, 7), 1u);
  EXPECT_EQ(MxfSoundPairToStereo(v.data(), v.size(), l, 8, nullptr, 0, 0, 5, out, sizeof out), 0u);
}

TEST(MxfSoundElements, PackedPcmMonoAndSplitting)
{
  // 24-bit packed, three channels, two frames.
  const uint8_t pcm[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  MxfSoundLayout l{3, 24, false, false};
  uint32_t out[4] = {};
  ASSERT_EQ(MxfSoundPairToStereo(pcm, sizeof pcm, l, 2, nullptr, 0, 0, 9, reinterpret_cast<uint8_t*>(out), 16), 2u);
  // The last channel of an odd count pairs with itself.
  EXPECT_EQ(out[0], 0x09080700u);
  EXPECT_EQ(out[1], 0x09080700u);
  EXPECT_EQ(out[2], 0x12111000u);
  // Mono elements: right from a second element, bounded by the shorter.
  const uint8_t left[6] = {1, 0, 2, 0, 3, 0}, right[4] = {9, 0, 8, 0};
  MxfSoundLayout m{1, 16, false, false};
  uint16_t o[8] = {};
  ASSERT_EQ(MxfSoundPairToStereo(left, 6, m, 0, right, 4, 0, 8, reinterpret_cast<uint8_t*>(o), sizeof o), 2u);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[1], 9);
  EXPECT_EQ(o[3], 8);
  // A package: system item, picture, two sound elements, the last cut short.
  std::vector<uint8_t> pkg;
  auto klv = [&](uint8_t item, size_t len, bool cut) {
    uint8_t key[16] = {0x06, 0x0e, 0x2b, 0x34, 1, 2, 1, 1, 0x0d, 1, 3, 1, item, 1, 1, 0};
    pkg.insert(pkg.end(), key, key + 16);
    pkg.push_back(0x83);
    pkg.push_back(uint8_t(len >> 16));
    pkg.push_back(uint8_t(len >> 8));
    pkg.push_back(uint8_t(len));
    pkg.insert(pkg.end(), cut ? len / 2 : len, 0);
  };
  klv(0x04, 20, false);
  klv(0x15, 100, false);
  klv(0x16, 64, false);
  klv(0x16, 64, true);
  MxfKlvSpan spans[8];
  ASSERT_EQ(MxfSplitSoundElements(pkg.data(), pkg.size(), spans, 8), 2u);
  EXPECT_EQ(spans[0].valueOffset, 20u + 20 + 20 + 100 + 20);
  EXPECT_EQ(spans[1].length, 64u);
  EXPECT_EQ(MxfSplitSoundElements(pkg.data(), 30, spans, 8), 0u);
}

TEST(MxfSoundElements, CadenceAndChannelMask)
{
  // Samples per picture are num / den: the 1000/1001 rates keep their
  // exact ratio, integer rates give whole numbers; no rate leaves it unset.
  struct Row {
    uint32_t samples, rate, scale;
    int64_t num, den;
  } rows[] = {{48000, 30000, 1001, 48048, 30}, {48000, 24000, 1001, 48048, 24}, {48000, 25, 1, 1920, 1},
              {48000, 50, 1, 960, 1},          {48000, 60000, 1001, 48048, 60}, {48000, 30, 1, 1600, 1},
              {44100, 25, 1, 1764, 1},         {48000, 2997, 100, 48048, 30},   {48000, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    int64_t pos = 5, rem = 5, den = 0, num = 0;
    uint32_t spf = 9;
    MxfCadence c{pos, rem, den, num, spf};
    MxfSetAudioCadence(c, r.samples, r.rate, r.scale);
    EXPECT_EQ(num, r.num) << r.samples << " at " << r.rate << "/" << r.scale;
    EXPECT_EQ(den, r.den) << r.samples << " at " << r.rate << "/" << r.scale;
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(spf, 0u);
  }
  const std::pair<uint32_t, uint32_t> masks[] = {{0, 0}, {1, 1}, {2, 3}, {8, 255}, {31, 0x7FFFFFFFu}, {32, 0xFFFFFFFFu}};
  for (const auto& m : masks) EXPECT_EQ(MxfChannelMask(m.first), m.second) << m.first;
  // Units of 1602 1601 1602 1601 1602 samples at 29.97.
  const int64_t starts[] = {0, 1602, 3203, 4805, 6406, 8008};
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(MxfUnitFirstSample(n, 1601.6), starts[n]);
    int64_t off = -1;
    EXPECT_EQ(MxfUnitOfSample(starts[n], 1601.6, &off), n);
    EXPECT_EQ(off, 0);
    if (n) {
      EXPECT_EQ(MxfUnitOfSample(starts[n] - 1, 1601.6, &off), n - 1);
      EXPECT_EQ(off, starts[n] - 1 - starts[n - 1]);
    }
  }
}

}  // namespace
