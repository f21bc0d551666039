// Sound of ffmpeg-made transport streams through the host: every pair of
// every frame's samples, read beside the pictures in order and after video
// seeks, equals ffmpeg's decode of the same stream lined up on the first
// picture (lossy codecs within 1 LSB: the same libavcodec decodes both),
// and PCM equals the WAV it was made from bit for bit.
#include <math.h>

#include <random>

#include "tsrfixtures.h"

namespace {

struct AudioCase {
  const char* name;
  const char* file;
  std::string audioInput;  // ffmpeg input arguments of the sound (or a WAV sox makes: "{wav}")
  std::string codec;       // ffmpeg arguments of the sound and the container
  uint32_t channels, rate;
  bool wide;               // 32-bit samples (24-bit PCM)
};

std::string Tones(int channels, int rate)
{
  static const char* f[] = {"440", "554", "659", "880", "330", "1000", "220", "1500"};
  std::string e = "-f lavfi -i \"aevalsrc=";
  for (int c = 0; c < channels; ++c) e += std::string(c ? "|" : "") + "0.6*sin(" + f[c] + "*2*PI*t)";
  return e + ":s=" + std::to_string(rate) + ":d=3\"";
}

const std::vector<AudioCase>& Cases()
{
  static const std::vector<AudioCase> cases = {
    {"aac_stereo", "a_aac2.ts", Tones(2, 48000), "-c:a aac -aac_pns 0 -b:a 128k -f mpegts", 2, 48000, false},
    {"aac_mono", "a_aac1.ts", Tones(1, 48000), "-c:a aac -aac_pns 0 -b:a 64k -f mpegts", 1, 48000, false},
    {"aac_51", "a_aac6.ts", Tones(6, 48000), "-c:a aac -aac_pns 0 -b:a 256k -f mpegts", 6, 48000, false},
    {"aac_44k", "a_aac44.ts", Tones(2, 44100), "-c:a aac -aac_pns 0 -b:a 128k -f mpegts", 2, 44100, false},
    {"ac3_stereo", "a_ac3.ts", Tones(2, 48000), "-c:a ac3 -b:a 192k -f mpegts", 2, 48000, false},
    {"ac3_51", "a_ac36.ts", Tones(6, 48000), "-c:a ac3 -b:a 384k -f mpegts", 6, 48000, false},
    {"eac3", "a_eac3.ts", Tones(2, 48000), "-c:a eac3 -b:a 192k -f mpegts", 2, 48000, false},
    {"mp2_48k", "a_mp2.ts", Tones(2, 48000), "-c:a mp2 -b:a 192k -f mpegts", 2, 48000, false},
    {"mp2_44k", "a_mp244.ts", Tones(2, 44100), "-c:a mp2 -b:a 192k -f mpegts", 2, 44100, false},
    {"s302m_24bit", "a_302.ts", "{wav}", "-c:a s302m -strict -2 -f mpegts", 4, 48000, true},
    {"lpcm_24bit", "a_lpcm.m2ts", "{wav}", "-c:a pcm_bluray -mpegts_m2ts_mode 1 -f mpegts", 4, 48000, true},
  };
  return cases;
}

const AudioCase& Find(const std::string& name)
{
  for (const AudioCase& c : Cases())
    if (name == c.name) return c;
  return Cases()[0];
}

// A 24-bit four-channel WAV made by sox: a different tone on each channel.
std::string Wav()
{
  static std::string made;
  static bool tried = false;
  if (tried) return made;
  tried = true;
  if (pt::run("sox --version >/dev/null") != 0) return made;
  const std::string out = tsrfix::Folder() + "/tones24.wav";
  if (pt::run("sox -n -r 48000 -c 4 -b 24 '" + out +
              "' synth 3 sine 440 sine 660 sine 880 sine 1200 gain -3") == 0)
    made = out;
  return made;
}

int64_t StartPts(const std::string& path, const char* which)
{
  const std::string s = pt::runText(std::string("ffprobe -v error -select_streams ") + which +
                                    " -show_entries packet=pts -of csv=p=0 '" + path + "'");
  int64_t best = INT64_MAX;
  int n = 0;
  for (const std::string& line : tsrfix::Split(s, '\n')) {
    if (line.empty() || line == "N/A") continue;
    best = std::min<int64_t>(best, std::stoll(line));
    if (++n > 64) break;  // the first pictures hold the lowest time
  }
  return best;
}

class TsrAudio : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override
  {
    const AudioCase& c = Find(GetParam());
    m_case = &c;
    std::string input = c.audioInput;
    if (input == "{wav}") {
      m_wav = Wav();
      if (m_wav.empty()) return;
      input = "-i '" + m_wav + "'";
    }
    m_path = tsrfix::Make(c.file, tsrfix::Ffmpeg(tsrfix::Source(3) + " " + input +
                                                 " -map 0:v -map 1:a -t 3 -c:v libx264 -preset veryfast -bf 2 -g 25 "
                                                 "-pix_fmt yuv420p " + c.codec + " {out}"));
    if (m_path.empty()) return;
    // The reference: ffmpeg's decode of the stream (or the WAV itself).
    const std::string fmt = c.wide ? "s32le" : "s16le";
    const std::string from = c.wide ? m_wav : m_path;
    // AC-3 dither as decoded from the start for the first second.
    m_ref = tsrfix::FfmpegSound(from, fmt, c.codec.find("ac3") != std::string::npos,
                                size_t(c.rate) * c.channels * (c.wide ? 4 : 2));
    const int64_t v = StartPts(m_path, "v:0"), a = StartPts(m_path, "a:0");
    m_offset = llround(double(a - v) * c.rate / 90000.0);
  }
  // Sample `i` (from the first picture) of channel `ch`; 0 outside.
  int32_t Ref(int64_t i, uint32_t ch) const
  {
    const int64_t k = i - m_offset;
    const uint32_t sb = m_case->wide ? 4 : 2;
    if (k < 0 || uint64_t(k + 1) * m_case->channels * sb > m_ref.size()) return 0;
    const uint8_t* p = m_ref.data() + (size_t(k) * m_case->channels + ch) * sb;
    if (sb == 2) return int16_t(uint16_t(p[0] | p[1] << 8));
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
  bool RefHas(int64_t i) const
  {
    const int64_t k = i - m_offset;
    const uint32_t sb = m_case->wide ? 4 : 2;
    return k >= 0 && uint64_t(k + 1) * m_case->channels * sb <= m_ref.size();
  }
  // Reads the sound of video frame `frame` of every pair and compares it.
  void CheckFrame(pt::OpenedFile& f, uint32_t frame, uint32_t vrate, uint32_t vscale, int* worst);

  const AudioCase* m_case = nullptr;
  std::string m_path, m_wav;
  std::vector<uint8_t> m_ref;
  int64_t m_offset = 0;
};

void TsrAudio::CheckFrame(pt::OpenedFile& f, uint32_t frame, uint32_t vrate, uint32_t vscale, int* worst)
{
  const AudioCase& c = *m_case;
  auto at = [&](uint64_t k) { return int64_t(k * c.rate * vscale / vrate); };
  const int64_t a = at(frame), n = at(frame + 1) - a;
  const uint32_t sb = c.wide ? 4 : 2;
  for (uint32_t ch = 0; ch < c.channels; ch += 2) {
    const uint32_t outCh = std::min<uint32_t>(2, c.channels - ch);
    pt::RawFrame rec(uint32_t(n) * outCh * sb);
    ASSERT_EQ(mfReadFrame(&f.h, uint32_t(a), uint32_t(n), 1u << ch, MF_READ_AUDIO, rec.get(), nullptr), 0u)
        << "frame " << frame << " channel " << ch;
    ASSERT_EQ(rec.rec.length, uint32_t(n) * outCh * sb) << "frame " << frame;
    for (int64_t i = 0; i < n; ++i) {
      if (!RefHas(a + i)) continue;
      for (uint32_t k = 0; k < outCh; ++k) {
        const uint8_t* p = rec.buf.data() + (size_t(i) * outCh + k) * sb;
        const int32_t got = sb == 2 ? int16_t(uint16_t(p[0] | p[1] << 8))
                                    : int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                              uint32_t(p[3]) << 24);
        const int d = std::abs(int(int64_t(got) - Ref(a + i, ch + k)));
        if (d > *worst) {
          *worst = d;
          if (d > 1)
            ADD_FAILURE() << "frame " << frame << " sample " << a + i << " channel " << ch + k << ": " << got
                          << " against " << Ref(a + i, ch + k);
        }
      }
    }
  }
}

// Every frame's sound in order beside its picture, then after video seeks.
TEST_P(TsrAudio, EqualsFfmpegDecode)
{
  if (m_path.empty() || m_ref.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox could not make " << GetParam();
  const AudioCase& c = *m_case;
  pt::OpenedFile f(m_path);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.channels, c.channels);
  EXPECT_EQ(aud.wfx.samplesPerSec, c.rate);
  const uint32_t frames = f.vid.length;
  ASSERT_GT(frames, 50u);
  int worst = 0;
  std::vector<uint8_t> pic;
  for (uint32_t k = 0; k < frames && !HasFatalFailure(); ++k) {
    ASSERT_EQ(f.read(k, &pic), 0u) << "picture " << k;
    CheckFrame(f, k, f.vid.rate, f.vid.scale, &worst);
    if (worst > 1) return;
  }
  std::mt19937 rng(5);
  std::uniform_int_distribution<uint32_t> pick(0, frames - 1);
  for (int i = 0; i < 12 && !HasFatalFailure() && worst <= 1; ++i) {
    const uint32_t k = pick(rng);
    ASSERT_EQ(f.read(k, &pic), 0u) << "picture " << k;
    CheckFrame(f, k, f.vid.rate, f.vid.scale, &worst);
    if (k + 1 < frames) CheckFrame(f, k + 1, f.vid.rate, f.vid.scale, &worst);
  }
  EXPECT_LE(worst, c.wide ? 0 : 1);
}

// The sound read alone (no picture asked for): in order, then at far
// places both ways; the reader then leaves the pictures' packets unread.
TEST_P(TsrAudio, SoundAloneEqualsFfmpegDecode)
{
  if (m_path.empty() || m_ref.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox could not make " << GetParam();
  const AudioCase& c = *m_case;
  pt::OpenedFile f(m_path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t frames = f.vid.length;
  ASSERT_GT(frames, 50u);
  int worst = 0;
  for (uint32_t k = 0; k < frames && !HasFatalFailure() && worst <= 1; ++k) CheckFrame(f, k, f.vid.rate, f.vid.scale, &worst);
  for (uint32_t k : {frames - 1, 2u, frames / 2, 1u, frames - 3, 30u, 0u}) {
    if (HasFatalFailure() || worst > 1) break;
    CheckFrame(f, k, f.vid.rate, f.vid.scale, &worst);
  }
  // Pictures after the sound alone are still the stored ones.
  std::vector<uint8_t> pic;
  EXPECT_EQ(f.read(frames / 2, &pic), 0u);
  EXPECT_FALSE(pic.empty());
  CheckFrame(f, frames / 2, f.vid.rate, f.vid.scale, &worst);
  EXPECT_LE(worst, c.wide ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsrAudio,
                         ::testing::Values("aac_stereo", "aac_mono", "aac_51", "aac_44k", "ac3_stereo", "ac3_51",
                                           "eac3", "mp2_48k", "mp2_44k", "s302m_24bit", "lpcm_24bit"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

// Requests the reader refuses with a clear result, and a stream whose sound
// packets are damaged: read through without a crash or a hang.
TEST(TsrAudioBadInput, RefusalsAndDamage)
{
  const std::string path = tsrfix::Make(
      "a_bad_src.ts", tsrfix::Ffmpeg(tsrfix::Source(2) + " " + Tones(2, 48000) +
                                     " -map 0:v -map 1:a -t 2 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                     "-c:a aac -b:a 128k -f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the stream";
  {
    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    XJQAUDIO aud{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
    ASSERT_EQ(aud.wfx.channels, 2u);
    pt::RawFrame rec(1920 * 4);
    EXPECT_EQ(mfReadFrame(&f.h, 0, 1920, 1u << 2, MF_READ_AUDIO, rec.get(), nullptr), 0xFFFFFFFFu);  // no pair 1
    pt::RawFrame small(100);
    EXPECT_EQ(mfReadFrame(&f.h, 0, 1920, 1, MF_READ_AUDIO, small.get(), nullptr), 0xFFFFFFFFu);      // no room
    EXPECT_EQ(mfReadFrame(&f.h, aud.length, 1920, 1, MF_READ_AUDIO, rec.get(), nullptr), 0xFFFFFFFFu);  // past the end
    EXPECT_EQ(mfReadFrame(&f.h, aud.length - 100, 1920, 1, MF_READ_AUDIO, rec.get(), nullptr), 0u);
    EXPECT_EQ(rec.rec.length, 400u);  // cut to the end
    EXPECT_GT(mfReadFrame(&f.h, 0, 1920, 1, MF_READ_AUDIO, nullptr, nullptr), 0u);  // the size query
  }
  // Every other packet of the sound's PID overwritten with noise.
  std::vector<uint8_t> b = pt::readFile(path);
  ASSERT_GT(b.size(), 188u * 100);
  std::mt19937 rng(3);
  uint32_t hit = 0;
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    const uint32_t pid = uint32_t(b[at + 1] & 0x1F) << 8 | b[at + 2];
    if (pid != 0x101 || (hit++ % 2)) continue;
    for (size_t k = 4; k < 188; ++k) b[at + k] = uint8_t(rng());
  }
  ASSERT_GT(hit, 10u);
  const std::string bad = tsrfix::Folder() + "/a_bad.ts";
  ASSERT_TRUE(pt::writeFile(bad, b.data(), b.size()));
  pt::OpenedFile f(bad);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  pt::RawFrame rec(1920 * 4);
  for (uint32_t k = 0; k < f.vid.length; ++k) {
    const uint32_t r = mfReadFrame(&f.h, k * 1920, 1920, 1, MF_READ_AUDIO, rec.get(), nullptr);
    EXPECT_TRUE(r == 0 || r == 0xFFFFFFFFu) << k;
  }
  for (uint32_t k : {40u, 3u, 45u, 0u}) mfReadFrame(&f.h, k * 1920, 1920, 1, MF_READ_AUDIO, rec.get(), nullptr);
}

}  // namespace
