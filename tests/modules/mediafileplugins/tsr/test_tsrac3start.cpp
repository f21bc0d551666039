// The opening of AC-3 and E-AC-3 sound through the host equals ffmpeg's
// plain decode of the file (`ffmpeg -i x.ts -f s16le`, its dither noise as
// a decode from the start makes it) within 1 LSB: read in order, read
// again after a far seek, and read first at a place inside it.
#include <math.h>
#include <string.h>

#include "tsrfixtures.h"

namespace {

struct StartCase {
  const char* name;
  const char* codec;
  int channels, rate;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kCases[] = {
    {"ac3_mono", "-c:a ac3 -b:a 96k", 1, 48000},
    {"eac3_mono", "-c:a eac3 -b:a 96k", 1, 48000},
    {"ac3_mono_44k", "-c:a ac3 -b:a 96k", 1, 44100},
    {"ac3_stereo", "-c:a ac3 -b:a 192k", 2, 48000},
    {"eac3_51", "-c:a eac3 -b:a 384k", 6, 48000},
};

int64_t FirstPts(const std::string& path, const char* which)
{
  const std::string s = pt::runText(std::string("ffprobe -v error -select_streams ") + which +
                                    " -show_entries packet=pts -of csv=p=0 '" + path + "'");
  int64_t best = INT64_MAX;
  int n = 0;
  for (const std::string& line : tsrfix::Split(s, '\n')) {
    if (line.empty() || line == "N/A") continue;
    best = std::min<int64_t>(best, std::stoll(line));
    if (++n > 64) break;
  }
  return best;
}

class TsrAc3Start : public ::testing::TestWithParam<StartCase> {
protected:
  struct Made {
    std::string path;
    std::vector<int16_t> ref;  // ffmpeg's plain decode, interleaved
    int64_t offset = 0;        // its first sample, from the first picture
  };
  void SetUp() override
  {
    static std::map<std::string, Made> made;
    const StartCase& c = GetParam();
    auto it = made.find(c.name);
    if (it == made.end()) {
      Made m;
      static const char* f[] = {"440", "554", "659", "880", "330", "1000"};
      std::string tones = "-f lavfi -i \"aevalsrc=";
      for (int k = 0; k < c.channels; ++k) tones += std::string(k ? "|" : "") + "0.6*sin(" + f[k] + "*2*PI*t)";
      tones += ":s=" + std::to_string(c.rate) + ":d=3\"";
      m.path = tsrfix::Make(std::string("ac3start_") + c.name + ".ts",
                            tsrfix::Ffmpeg(tsrfix::Source(3) + " " + tones +
                                           " -map 0:v -map 1:a -t 3 -c:v libx264 -preset veryfast -bf 2 -g 25 "
                                           "-pix_fmt yuv420p " + c.codec + " -f mpegts {out}"));
      if (!m.path.empty()) {
        std::vector<uint8_t> raw;
        if (pt::run(tsrfix::Ffmpeg("-i '" + m.path + "' -map 0:a:0 -f s16le -"), &raw) == 0) {
          m.ref.resize(raw.size() / 2);
          memcpy(m.ref.data(), raw.data(), m.ref.size() * 2);
        }
        m.offset = llround(double(FirstPts(m.path, "a:0") - FirstPts(m.path, "v:0")) * c.rate / 90000.0);
      }
      it = made.emplace(c.name, m).first;
    }
    m_made = it->second.ref.empty() ? nullptr : &it->second;
  }

  // Reads [a, a + n) of every pair and compares it with ffmpeg's decode;
  // the worst difference.
  int Check(pt::OpenedFile& f, uint32_t a, uint32_t n)
  {
    const StartCase& c = GetParam();
    int worst = 0;
    for (int pair = 0; 2 * pair < c.channels; ++pair) {
      const int outCh = std::min(2, c.channels - 2 * pair);
      pt::RawFrame rec(n * uint32_t(outCh) * 2);
      const uint32_t r = mfReadFrame(&f.h, a, n, 1u << (2 * pair), MF_READ_AUDIO, rec.get(), nullptr);
      EXPECT_EQ(r, 0u) << "samples " << a;
      if (r != 0) return 1 << 20;
      for (uint32_t i = 0; i < n; ++i) {
        const int64_t k = int64_t(a) + i - m_made->offset;
        if (k < 0 || (k + 1) * c.channels > int64_t(m_made->ref.size())) continue;
        for (int ch = 0; ch < outCh; ++ch) {
          int16_t got;
          memcpy(&got, rec.buf.data() + (size_t(i) * outCh + ch) * 2, 2);
          const int want = m_made->ref[size_t(k) * c.channels + 2 * pair + ch];
          const int d = std::abs(int(got) - want);
          if (d > 1 && worst <= 1)
            ADD_FAILURE() << "sample " << a + i << " channel " << 2 * pair + ch << ": " << got << " against " << want;
          worst = std::max(worst, d);
        }
      }
    }
    return worst;
  }

  const Made* m_made = nullptr;
};

TEST_P(TsrAc3Start, OpeningEqualsFfmpegDecode)
{
  if (!m_made) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam().name;
  const StartCase& c = GetParam();
  const uint32_t chunk = uint32_t(c.rate / 25);
  const uint32_t second = uint32_t(c.rate);
  int worst = 0;
  {
    // In order from the start, then again after a far seek.
    pt::OpenedFile f(m_made->path);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
    ASSERT_EQ(aud.wfx.channels, uint32_t(c.channels));
    ASSERT_GT(aud.length, 2 * second);
    for (uint32_t a = 0; a + chunk <= second && worst <= 1; a += chunk) worst = std::max(worst, Check(f, a, chunk));
    pt::RawFrame far(chunk * 4);
    EXPECT_EQ(mfReadFrame(&f.h, aud.length - chunk, chunk, 1, MF_READ_AUDIO, far.get(), nullptr), 0u);
    for (uint32_t a = 0; a + chunk <= second && worst <= 1; a += chunk) worst = std::max(worst, Check(f, a, chunk));
  }
  for (uint32_t at : {second / 2, chunk, second - chunk}) {
    // The first read of a fresh open inside the opening.
    pt::OpenedFile f(m_made->path);
    ASSERT_NE(f.h, nullptr);
    if (worst <= 1) worst = std::max(worst, Check(f, at, chunk));
  }
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsrAc3Start, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
