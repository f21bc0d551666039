// A programme whose sound changes on the same PIDs halfway through (stereo
// AAC, then 5.1 AC-3; 5.1 AC-3, then stereo AC-3 ...), as two ffmpeg-made
// transport streams joined: the sound read through the host keeps the
// layout it was opened with, follows the change, and every sample of each
// half equals ffmpeg's decode of that half (within 1 LSB), in order and
// after far seeks both ways; where the new sound has fewer channels the
// rest are silent.
#include <math.h>
#include <string.h>

#include "tsrfixtures.h"
#include "videomd5.h"

namespace {

struct Half {
  const char* codec;  // ffmpeg arguments of the sound
  int channels;
};

struct ChangeCase {
  const char* name;
  Half first, second;
};

const ChangeCase kCases[] = {
    {"aac_stereo_to_ac3_51", {"-c:a aac -aac_pns 0 -b:a 128k", 2}, {"-c:a ac3 -b:a 384k", 6}},
    {"ac3_stereo_to_ac3_51", {"-c:a ac3 -b:a 192k", 2}, {"-c:a ac3 -b:a 384k", 6}},
    {"ac3_51_to_ac3_stereo", {"-c:a ac3 -b:a 384k", 6}, {"-c:a ac3 -b:a 192k", 2}},
    {"ac3_51_to_aac_stereo", {"-c:a ac3 -b:a 384k", 6}, {"-c:a aac -aac_pns 0 -b:a 128k", 2}},
    {"aac_stereo_to_aac_51", {"-c:a aac -aac_pns 0 -b:a 128k", 2}, {"-c:a aac -aac_pns 0 -b:a 256k", 6}},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

constexpr int kRate = 48000;

std::string Tones(int channels, int first)
{
  static const char* f[] = {"440", "554", "659", "880", "330", "1000", "220", "1500", "770", "1200", "300", "600"};
  std::string e = "-f lavfi -i \"aevalsrc=";
  for (int c = 0; c < channels; ++c) e += std::string(c ? "|" : "") + "0.6*sin(" + f[first + c] + "*2*PI*t)";
  // The sound stops a little before its pictures: the halves do not overlap.
  return e + ":s=48000:d=3.7\"";
}

struct Decoded {
  std::vector<int16_t> samples;  // interleaved, ffmpeg's decode
  int channels = 0;
  int64_t start = 0;  // its first sample, counted from the joined file's first picture
  int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
};

// The least (or, `last`, the greatest) `field` of the first 64 (or all)
// packets of stream `which`.
int64_t Stamp(const std::string& path, const char* which, const char* field = "pts", bool last = false)
{
  const std::string s = pt::runText(std::string("ffprobe -v error -select_streams ") + which +
                                    " -show_entries packet=" + field + " -of csv=p=0 '" + path + "'");
  int64_t best = last ? INT64_MIN : INT64_MAX;
  int n = 0;
  for (const std::string& line : tsrfix::Split(s, '\n')) {
    if (line.empty() || line == "N/A") continue;
    best = last ? std::max<int64_t>(best, std::stoll(line)) : std::min<int64_t>(best, std::stoll(line));
    if (!last && ++n > 64) break;
  }
  return best;
}

int64_t FirstPts(const std::string& path, const char* which) { return Stamp(path, which); }

// ffmpeg's decode of one half. AC-3 dither as the reader gives it: the
// file's first second as a decode from the start has it, the rest (and the
// sound after the change, whose decoding starts there) with each frame's
// noise seeded from the frame.
Decoded Decode(const std::string& path, const Half& h, int64_t videoStart, bool fileStart)
{
  Decoded d;
  d.channels = h.channels;
  std::vector<uint8_t> raw;
  const bool ac3 = std::string(h.codec).find("ac3") != std::string::npos;
  if (pt::run(tsrfix::Ffmpeg(std::string(ac3 ? "-cons_noisegen 1 " : "") + "-i '" + path + "' -map 0:a:0 -f s16le -"),
              &raw) != 0)
    return Decoded();
  if (ac3 && fileStart) {
    std::vector<uint8_t> plain;
    pt::run(tsrfix::Ffmpeg("-i '" + path + "' -map 0:a:0 -f s16le -"), &plain);
    const size_t head = size_t(kRate) * h.channels * 2;
    if (plain.size() == raw.size() && head < raw.size()) std::copy(plain.begin(), plain.begin() + head, raw.begin());
  }
  d.samples.resize(raw.size() / 2);
  memcpy(d.samples.data(), raw.data(), d.samples.size() * 2);
  d.start = llround(double(FirstPts(path, "a:0") - videoStart) * kRate / 90000.0);
  return d;
}

class TsrSoundChange : public ::testing::TestWithParam<ChangeCase> {
protected:
  struct Made {
    std::string joined;
    Decoded first, second;
    size_t firstPictures = 0;
    std::string secondFirstMd5;  // the second half's first stored picture
  };
  static std::map<std::string, Made>& All()
  {
    static std::map<std::string, Made> made;
    return made;
  }
  // Each case's files once per test program.
  static const Made* MakeCase(const ChangeCase& c)
  {
    auto it = All().find(c.name);
    if (it != All().end()) return it->second.joined.empty() ? nullptr : &it->second;
    Made& m = All()[c.name];
    const std::string name = c.name;
    auto half = [&](const Half& h, int index) {
      // The same PIDs in both; the second half's clock goes on from the
      // first's end.
      return tsrfix::Make("chg_" + name + "_" + std::to_string(index) + ".ts",
                          tsrfix::Ffmpeg(tsrfix::Source(4) + " " + Tones(h.channels, 6 * index) +
                                         " -map 0:v -map 1:a -t 4 -c:v libx264 -preset veryfast -bf 2 -g 25 "
                                         "-pix_fmt yuv420p " + h.codec + " -streamid 0:256 -streamid 1:257" +
                                         (index ? " -output_ts_offset 4" : "") + " -f mpegts {out}"));
    };
    const std::string a = half(c.first, 0), b = half(c.second, 1);
    if (a.empty() || b.empty()) return nullptr;
    const std::string joined = tsrfix::Folder() + "/chg_" + name + ".ts";
    if (pt::run("cat '" + a + "' '" + b + "' > '" + joined + "'") != 0) return nullptr;
    const int64_t v0 = FirstPts(a, "v:0");
    m.first = Decode(a, c.first, v0, true);
    m.second = Decode(b, c.second, v0, false);
    // The second half's clock starts a frame before the first's ends
    // (ffmpeg's offset counts from the first picture's time, not its DTS):
    // the reader numbers the second half's pictures on from the first's,
    // and its sound moves with them, keeping that half's own sync.
    const int64_t lastDts = Stamp(a, "v:0", "dts", true), nextDts = Stamp(b, "v:0", "dts");
    if (nextDts <= lastDts) m.second.start += llround(double(lastDts + 3600 - nextDts) * kRate / 90000.0);
    const tsrfix::Facts fa = tsrfix::Probe(a), fb = tsrfix::Probe(b);
    if (fa.packets.empty() || fb.packets.empty()) return nullptr;
    m.firstPictures = fa.packets.size();
    m.secondFirstMd5 = fb.packets[0].md5;
    if (m.first.samples.empty() || m.second.samples.empty()) return nullptr;
    m.joined = joined;
    return &m;
  }
  void SetUp() override { m_made = MakeCase(GetParam()); }

  // ffmpeg's sample `i` of channel `ch` of the joined sound, as the host's
  // layout of `hostChannels` holds it; false where neither half has sound.
  bool Expected(int64_t i, int ch, int32_t* v) const
  {
    for (const Decoded* d : {&m_made->first, &m_made->second}) {
      const int64_t k = i - d->start;
      if (k < 0 || k >= d->frames()) continue;
      *v = ch < d->channels ? d->samples[size_t(k) * d->channels + ch] : 0;
      return true;
    }
    return false;
  }

  // Reads [a, a + n) of pair `pair` and compares; the worst difference.
  int Check(pt::OpenedFile& f, uint32_t a, uint32_t n, uint32_t pair, uint32_t hostChannels, int64_t* compared)
  {
    const uint32_t outCh = std::min<uint32_t>(2, hostChannels - 2 * pair);
    pt::RawFrame rec(n * outCh * 2);
    const uint32_t r = mfReadFrame(&f.h, a, n, 1u << (2 * pair), MF_READ_AUDIO, rec.get(), nullptr);
    EXPECT_EQ(r, 0u) << "samples " << a << " pair " << pair;
    if (r != 0) return 1 << 20;
    EXPECT_EQ(rec.rec.length, n * outCh * 2);
    int worst = 0;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < outCh; ++k) {
        int32_t want = 0;
        if (!Expected(int64_t(a) + i, int(2 * pair + k), &want)) continue;
        int16_t got;
        memcpy(&got, rec.buf.data() + (size_t(i) * outCh + k) * 2, 2);
        const int d = std::abs(int(got) - int(want));
        if (d > 1 && worst <= 1)
          ADD_FAILURE() << "sample " << a + i << " channel " << 2 * pair + k << ": " << got << " against " << want;
        worst = std::max(worst, d);
        ++*compared;
      }
    return worst;
  }

  const Made* m_made = nullptr;
};

TEST_P(TsrSoundChange, EveryPairFollowsTheChange)
{
  if (!m_made) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam().name;
  const ChangeCase& c = GetParam();
  pt::OpenedFile f(m_made->joined);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  // The layout of the sound the file starts with.
  ASSERT_EQ(aud.wfx.channels, uint32_t(c.first.channels));
  const uint32_t hostChannels = aud.wfx.channels;
  {
    // The picture the second half's sound is placed against.
    pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    ASSERT_EQ(mfReadFrame(&f.h, uint32_t(m_made->firstPictures), 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
    EXPECT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), m_made->secondFirstMd5);
  }
  // The second half's sound is there to be read.
  const int64_t secondEnd = m_made->second.start + m_made->second.frames();
  ASSERT_GE(int64_t(aud.length), secondEnd - kRate / 2) << "the sound ends before the second half's";
  const uint32_t chunk = kRate / 25;
  int worst = 0;
  int64_t compared = 0, comparedSecond = 0;
  for (uint32_t pair = 0; 2 * pair < hostChannels && worst <= 1; ++pair) {
    pt::OpenedFile g(m_made->joined);
    ASSERT_NE(g.h, nullptr);
    for (uint32_t a = 0; a < aud.length && worst <= 1; a += chunk) {
      const int64_t before = compared;
      worst = std::max(worst, Check(g, a, std::min(chunk, aud.length - a), pair, hostChannels, &compared));
      if (int64_t(a) >= m_made->second.start) comparedSecond += compared - before;
    }
  }
  EXPECT_GT(comparedSecond, int64_t(3 * kRate)) << "too little of the second half was compared";
  // Far both ways: into the second half, back into the first, and across
  // the change.
  const uint32_t change = uint32_t(m_made->second.start);
  for (uint32_t a : {change + uint32_t(kRate), 4800u, change - 3 * chunk, uint32_t(kRate), change + 2 * uint32_t(kRate)}) {
    if (worst > 1 || a + 4 * chunk > aud.length) continue;
    for (uint32_t pair = 0; 2 * pair < hostChannels; ++pair)
      for (uint32_t k = 0; k < 4; ++k)
        worst = std::max(worst, Check(f, a + k * chunk, chunk, pair, hostChannels, &compared));
  }
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Joined, TsrSoundChange, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
