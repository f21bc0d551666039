// Transport streams that hold only sound (ffmpeg's "-map 1:a" segments):
// the clip starts at the first sound unit, its length is the sound's span
// at the frame rate the reader announces, and every sample read through the
// host, in order and after seeks, equals ffmpeg's decode (within 1 LSB: the
// same libavcodec decodes both).
#include <math.h>

#include "tsrfixtures.h"

namespace {

struct SoundOnlyCase {
  const char* name;
  const char* codec;  // ffmpeg's sound arguments
  int seconds;        // 20 s hold more sound units than a stream queues
};

void PrintTo(const SoundOnlyCase& c, std::ostream* os) { *os << c.name; }

const SoundOnlyCase kCases[] = {
    {"mp2", "-c:a mp2 -b:a 192k", 4},
    {"aac", "-c:a aac -aac_pns 0 -b:a 128k", 4},
    {"ac3", "-c:a ac3 -b:a 192k", 4},
    {"eac3", "-c:a eac3 -b:a 192k", 4},
    {"aac_20s", "-c:a aac -aac_pns 0 -b:a 128k", 20},
};

// The span of a stream's packets as ffprobe lists them: the first time to
// the end of the last packet, in seconds. (Its format duration of a
// transport stream ends at the last PES packet's time, which for sound
// packed several frames a packet falls short of the last frames.)
double PacketSpan(const std::string& path)
{
  double first = 1e30, end = -1e30;
  for (const std::string& line : tsrfix::Split(pt::runText(
           "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path +
           "'"), '\n')) {
    const std::vector<std::string> f = tsrfix::Split(line, ',');
    if (f.size() < 2 || f[0].empty() || f[0] == "N/A") continue;
    const double t = atof(f[0].c_str()), d = f[1] == "N/A" ? 0 : atof(f[1].c_str());
    first = std::min(first, t);
    end = std::max(end, t + d);
  }
  return end > first ? end - first : 0;
}

int16_t Sample(const std::vector<uint8_t>& pcm, size_t i)
{
  return int16_t(uint16_t(pcm[2 * i] | pcm[2 * i + 1] << 8));
}

class TsrSoundOnly : public ::testing::TestWithParam<SoundOnlyCase> {};

TEST_P(TsrSoundOnly, StartLengthAndSamplesAreFfmpegs)
{
  const SoundOnlyCase& c = GetParam();
  const std::string path = tsrfix::Make(
      std::string("soundonly_") + c.name + ".ts",
      tsrfix::Ffmpeg(tsrfix::Source(c.seconds) + " -f lavfi -i \"aevalsrc=0.6*sin(440*2*PI*t)|0.6*sin(660*2*PI*t):s=48000:d=" +
                     std::to_string(c.seconds) + "\" -map 1:a -t " + std::to_string(c.seconds) + " " + c.codec +
                     " -f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the " << c.name << " stream";
  // AC-3 dither as decoded from the start for the first second.
  const std::vector<uint8_t> ref =
      tsrfix::FfmpegSound(path, "s16le", std::string(c.codec).find("ac3") != std::string::npos, 48000 * 4);
  ASSERT_GT(ref.size(), size_t(48000 * 4) * (c.seconds - 1));

  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.channels, 2u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  ASSERT_NE(f.vid.scale, 0u);
  // The length: the frames the sound's span fills at the announced rate.
  const double span = PacketSpan(path);
  ASSERT_GT(span, c.seconds - 0.5);
  EXPECT_EQ(f.vid.length, uint32_t(floor(span * f.vid.rate / f.vid.scale + 1e-9))) << "span " << span << " s";
  EXPECT_EQ(f.sys.length, f.vid.length);
  const auto sampleOf = [&](uint64_t frame) { return uint32_t(frame * 48000 * f.vid.scale / f.vid.rate); };
  EXPECT_EQ(aud.length, sampleOf(f.vid.length));
  ASSERT_LE(size_t(aud.length) * 4, ref.size()) << "more sound announced than ffmpeg decodes";

  // Frame `k`'s samples against ffmpeg's, sample 0 at the first sound unit.
  int worst = 0;
  const auto check = [&](uint32_t k) {
    const uint32_t a = sampleOf(k), n = sampleOf(k + 1) - a;
    pt::RawFrame rec(n * 4);
    ASSERT_EQ(mfReadFrame(&f.h, a, n, 1, MF_READ_AUDIO, rec.get(), nullptr), 0u) << "frame " << k;
    ASSERT_EQ(rec.rec.length, n * 4) << "frame " << k;
    for (uint32_t i = 0; i < 2 * n; ++i) {
      const int d = std::abs(int(Sample(rec.buf, i)) - int(Sample(ref, 2 * size_t(a) + i)));
      if (d > worst) {
        worst = d;
        if (d > 1)
          ADD_FAILURE() << "frame " << k << " sample " << a + i / 2 << " channel " << i % 2 << ": "
                        << Sample(rec.buf, i) << " against " << Sample(ref, 2 * size_t(a) + i);
      }
    }
  };
  for (uint32_t k = 0; k < f.vid.length && !HasFatalFailure() && worst <= 1; ++k) check(k);
  for (uint32_t k : {f.vid.length - 1, 3u, f.vid.length / 2, 0u, f.vid.length - 2, 40u}) {
    if (HasFatalFailure() || worst > 1) break;
    check(k);
  }
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TsrSoundOnly, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
