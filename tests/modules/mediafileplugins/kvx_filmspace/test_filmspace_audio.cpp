// Sound in a film space, written and read through the host: a write for
// video frame n starts at that frame's first sample (frame 10 of 29.97 at
// 48 kHz: sample 16016), a write at the write cursor goes on; each
// half hour's samples lie in its folder's WAV, which sox reads as the
// source's samples; reads run across a folder's end, pick channels by
// mask and give silence where nothing was written.
#include "../../../support/configscratch.h"
#include "plugin_test_util.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

bool haveSox() { return system("sox --version >/dev/null 2>&1") == 0; }

void setNumber(const char* name, uint32_t value)
{
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVFilmSpace", name, &value, 1), 0);
}

// Sample frames [from, from + n) of a WAV as sox decodes them.
std::vector<uint8_t> soxSamples(const std::string& wav, uint64_t from, uint64_t n)
{
  std::vector<uint8_t> out;
  pt::run("sox " + q(wav) + " -t raw - trim " + std::to_string(from) + "s " + std::to_string(n) + "s", &out);
  return out;
}

class FilmSpaceAudio : public ::testing::Test {
protected:
  static constexpr uint32_t kRate = 48000, kSpan = 48000u * 1800u;  // samples of a half-hour folder
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
    ASSERT_FALSE(config.dir().empty());
    setNumber("UseFrameNaming", 1);
    kvCFGClose(KV_CFG_SHARED, 1);
    // sox's source: 6000 stereo 16-bit samples.
    ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 2 -b 16 " + q(dir.file("src.wav")) +
                      " synth 6000s sine 440 sine 660 gain -3"),
              0);
    ASSERT_EQ(pt::run("sox " + q(dir.file("src.wav")) + " -t raw -", &src), 0);
    ASSERT_EQ(src.size(), 6000u * 4);
  }
  // The film made through the host: 29.97 pictures, the source's sound
  // written as frame 10's (in two blocks) and frame 53945's (across the
  // end of folder 0).
  void writeFilm(const std::string& film, uint32_t* crossing)
  {
    MFHANDLE out = mfOpen(film.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 116);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.size = 40;
    vid.bmi.width = 320;
    vid.bmi.height = 240;
    vid.bmi.bitCount = 16;
    vid.bmi.compression = vid.fccHandler = 0x32767579u;  // yuv2
    vid.bmi.sizeImage = 320 * 240 * 2;
    vid.rate = 30000;
    vid.scale = 1001;
    XJQAUDIO aud{};
    aud.wfx.formatTag = 1;
    aud.wfx.channels = 2;
    aud.wfx.samplesPerSec = kRate;
    aud.wfx.bitsPerSample = 16;
    aud.wfx.blockAlign = 4;
    aud.wfx.avgBytesPerSec = kRate * 4;
    ASSERT_EQ(mfSetFileInfo(&out, 0xFFFFFFFFu, &sys, &vid, &aud, nullptr), 0u);
    auto write = [&](uint32_t frame, size_t from, uint32_t n) {
      pt::RawFrame r(n * 4);
      memcpy(r.buf.data(), src.data() + from * 4, n * 4);
      r.rec.length = n * 4;
      return mfWriteFrame(&out, frame, n, 3, MF_READ_AUDIO, r.get(), nullptr);
    };
    ASSERT_EQ(write(10, 0, 1000), 0u);
    ASSERT_EQ(write(16016 + 1000, 1000, 602), 0u);  // at the write cursor: frame 10's second block
    *crossing = uint32_t(53945ull * kRate * 1001 / 30000);
    ASSERT_LT(*crossing, kSpan);
    ASSERT_GT(*crossing + 3000, kSpan);
    ASSERT_EQ(write(53945, 2000, 3000), 0u);
    // Past the day's sound: refused.
    EXPECT_NE(write(3000000, 0, 100), 0u);
    ASSERT_EQ(mfClose(&out), 0u);
  }
  lumrixtest::ConfigScratch config{"filmspace-audio"};
  pt::TempDir dir;
  std::vector<uint8_t> src;
};

TEST_F(FilmSpaceAudio, FramesSoundLandsInItsFoldersWavsAndReadsBack)
{
  const std::string film = dir.file("day.film");
  uint32_t crossing = 0;
  ASSERT_NO_FATAL_FAILURE(writeFilm(film, &crossing));
  const std::string first = dir.file("00h00m/frame.wav"), second = dir.file("00h30m/frame.wav");
  // sox reads each folder's WAV as the film's sound.
  for (const std::string& w : {first, second}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(pt::runText("sox --i -r " + q(w)), "48000\n");
    EXPECT_EQ(pt::runText("sox --i -c " + q(w)), "2\n");
    EXPECT_EQ(pt::runText("sox --i -b " + q(w)), "16\n");
  }
  const uint32_t inFirst = kSpan - crossing;
  EXPECT_EQ(pt::runText("sox --i -s " + q(second)), std::to_string(3000 - inFirst) + "\n");
  const std::vector<uint8_t> frame10 = soxSamples(first, 16016, 1602);
  EXPECT_TRUE(frame10.size() == 1602u * 4 && std::equal(frame10.begin(), frame10.end(), src.begin()));
  const std::vector<uint8_t> before = soxSamples(first, 16015, 1);
  EXPECT_EQ(before, std::vector<uint8_t>(4, 0));  // nothing written there: silence
  const std::vector<uint8_t> tail = soxSamples(first, crossing, inFirst);
  EXPECT_TRUE(tail.size() == inFirst * 4u && std::equal(tail.begin(), tail.end(), src.begin() + 2000 * 4));
  const std::vector<uint8_t> head = soxSamples(second, 0, 3000 - inFirst);
  EXPECT_TRUE(head.size() == (3000u - inFirst) * 4 &&
              std::equal(head.begin(), head.end(), src.begin() + ptrdiff_t(2000 + inFirst) * 4));

  // Read back through the host.
  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 0xFFFFFFFFu, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.samplesPerSec, kRate);
  EXPECT_EQ(aud.wfx.channels, 2u);
  EXPECT_EQ(aud.wfx.bitsPerSample, 16u);
  {
    // 100 samples before folder 0's end on into folder 1, both channels.
    pt::RawFrame r(1000 * 4);
    ASSERT_EQ(mfReadFrame(&f.h, kSpan - 100, 1000, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
    ASSERT_EQ(r.rec.length, 1000u * 4);
    const size_t from = 2000 + (kSpan - 100 - crossing);
    EXPECT_TRUE(std::equal(r.buf.begin(), r.buf.begin() + 1000 * 4, src.begin() + ptrdiff_t(from) * 4));
  }
  {
    // The right channel alone of frame 10's samples, and silence before them.
    pt::RawFrame r(1700 * 2);
    ASSERT_EQ(mfReadFrame(&f.h, 16016 - 98, 1700, 2, MF_READ_AUDIO, r.get(), nullptr), 0u);
    ASSERT_EQ(r.rec.length, 1700u * 2);
    size_t differ = 0;
    for (size_t i = 0; i < 1700; ++i) {
      const uint8_t* want = i < 98 ? nullptr : &src[(i - 98) * 4 + 2];
      differ += want ? memcmp(&r.buf[i * 2], want, 2) != 0 : (r.buf[i * 2] | r.buf[i * 2 + 1]) != 0;
    }
    EXPECT_EQ(differ, 0u);
  }
}

// mfcopy of an ffmpeg clip with PCM sound into a new film space, all
// channels at once and pair by pair: its sound (handed on block after
// block at the write cursor, each pair of a block under the same number)
// lies from sample 0 in "00h00m/frame.wav" as the source's samples, its
// pictures as ffmpeg's.
TEST_F(FilmSpaceAudio, MfcopyOfAClipWithSound)
{
  const struct {
    const char* name;
    uint32_t channels;
    const char* options;
  } kCases[] = {{"stereo", 2, ""}, {"four_channels_pair_by_pair", 4, "-p "}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    pt::TempDir here;
    const std::string wavIn = here.file("src.wav"), mov = here.file("clip.mov"), film = here.file("copy.film");
    ASSERT_EQ(pt::run("sox -D -n -r 48000 -c " + std::to_string(k.channels) + " -b 16 " + q(wavIn) +
                      " synth 6000s sine 440 sine 660 whitenoise sine 1000 gain -3"),
              0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=0.2 -i " +
                      q(wavIn) + " -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -y " + q(mov)),
              0);
    std::vector<uint8_t> sound, pictures;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(mov) + " -map 0:a -f s16le -", &sound), 0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(mov) + " -map 0:v -c copy -f rawvideo -", &pictures), 0);
    ASSERT_EQ(sound.size(), 6000u * 2 * k.channels);
    const char* tools = getenv("LUMRIX_TOOLS");
    ASSERT_NE(tools, nullptr);
    ASSERT_EQ(pt::run(std::string(tools) + "/mfcopy " + k.options + q(mov) + " " + q(film) + " 116"), 0);
    const std::string wav = here.file("00h00m/frame.wav");
    EXPECT_EQ(pt::runText("sox --i -r " + q(wav)), "48000\n");
    EXPECT_EQ(pt::runText("sox --i -c " + q(wav)), std::to_string(k.channels) + "\n");
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("sox " + q(wav) + " -t raw -", &got), 0);
    EXPECT_TRUE(got == sound) << got.size() << " bytes";
    for (uint32_t f = 0; f < 3; ++f) {
      std::vector<uint8_t> frame;
      ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " +
                            q(here.file("00h00m/frame000000" + std::to_string(f) + ".yuv")) + " -f rawvideo -",
                        &frame),
                0);
      EXPECT_TRUE(frame.size() == 320u * 240 * 2 &&
                  std::equal(frame.begin(), frame.end(), pictures.begin() + ptrdiff_t(f) * 320 * 240 * 2))
          << "frame " << f;
    }
  }
}

// With DisableFilmAudio the film's sound reads fail; its pictures do not.
TEST_F(FilmSpaceAudio, DisabledSoundReadsFail)
{
  const std::string film = dir.file("day.film");
  uint32_t crossing = 0;
  ASSERT_NO_FATAL_FAILURE(writeFilm(film, &crossing));
  setNumber("DisableFilmAudio", 1);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::OpenedFile f(film);
  ASSERT_NE(f.h, nullptr);
  pt::RawFrame r(1000 * 4);
  EXPECT_NE(mfReadFrame(&f.h, 16016, 1000, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  std::vector<uint8_t> got;
  EXPECT_EQ(f.read(10, &got), 0u);
}

} // namespace
