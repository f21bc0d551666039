// The sound beside a raw picture file (its WAV and the pair files after
// it) read through the host pair by pair: each pair equals the source's
// channels as sox joins them.
#include "plugin_test_util.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

bool haveSox() { return system("sox --version >/dev/null 2>&1") == 0; }

TEST(HdrYuvAudio, SideWavAndPairFilesReadAsTheirChannels)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  const std::string video = dir.file("clip.yuv"), main = dir.file("clip.wav"), pair = dir.file("clip.a34.wav");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -pix_fmt "
                    "uyvy422 -f rawvideo -y " + q(video)),
            0);
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 2 -b 16 " + q(main) + " synth 0.4 sine 440 sine 660"), 0);
  ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 2 -b 16 " + q(pair) + " synth 0.4 sine 880 whitenoise vol 0.5"), 0);
  ASSERT_TRUE(pt::writeFile(dir.file("clip.khdr"),
                            "% Color Format\nYUV422\n% Image Size (NbRows,NbCols)\n120 160\n% Number of Image\n10\n"
                            "% Frame per second\n25\n% Video Name\nclip.yuv\n% Audio Name\nUnknown\n"));
  // sox's join of both files: four channels, 16-bit.
  std::vector<uint8_t> joined;
  ASSERT_EQ(pt::run("sox -M " + q(main) + " " + q(pair) + " -t raw -", &joined), 0);
  const size_t samples = joined.size() / 8;
  ASSERT_EQ(samples, 19200u);

  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 0xFFFFFFFFu, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  for (uint32_t p = 0; p < 2; ++p) {
    SCOPED_TRACE("pair " + std::to_string(p));
    for (uint32_t at : {0u, 1920u, 17280u}) {
      const uint32_t count = 1920;
      pt::RawFrame r(count * 4);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, at, count, 3u << (2 * p), MF_READ_AUDIO, r.get(), nullptr), 0u) << at;
      ASSERT_EQ(r.rec.length, count * 4);
      size_t wrong = 0;
      for (uint32_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < 2; ++c)
          if (memcmp(&r.buf[(i * 2 + c) * 2], &joined[((at + i) * 4 + p * 2 + c) * 2], 2) != 0) ++wrong;
      EXPECT_EQ(wrong, 0u) << "at " << at;
    }
  }
  // All four channels at once: sox's join as it is.
  {
    const uint32_t count = 4800;
    pt::RawFrame r(count * 8);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, 9600, count, 0xF, MF_READ_AUDIO, r.get(), nullptr), 0u);
    ASSERT_EQ(r.rec.length, count * 8);
    EXPECT_EQ(memcmp(r.buf.data(), &joined[9600 * 8], count * 8), 0);
  }
  // A third pair does not exist: no sound is made up for it.
  pt::RawFrame r(1920 * 4);
  EXPECT_NE(mfReadFrame(&f.h, 0, 1920, 3u << 4, MF_READ_AUDIO, r.get(), nullptr), 0u);
}

// One mono WAV a channel beside "take_v1_x.yuv" ("take_a1_x.yuv",
// "take_a2_x.yuv", "take_a3_x.yuv"), named by the descriptor's "Avid
// Audio": pairs and all channels at once equal sox's join of the files
// (an odd last channel's pair has a silent right); reads past the end
// stop, reads of channels not there fail.
TEST(HdrYuvAudio, PerChannelFilesReadAsTheirPairs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  pt::TempDir dir;
  const std::string video = dir.file("take_v1_x.yuv");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -pix_fmt "
                    "uyvy422 -f rawvideo -y " + q(video)),
            0);
  const char* tones[] = {"sine 440", "sine 660", "whitenoise vol 0.3"};
  std::string files;
  for (int i = 0; i < 3; ++i) {
    const std::string f = dir.file(std::string("take_a") + char('1' + i) + "_x.yuv");
    ASSERT_EQ(pt::run("sox -D -n -r 48000 -c 1 -b 16 -t wav " + q(f) + " synth 0.4 " + tones[i]), 0);
    files += " -t wav " + q(f);
  }
  ASSERT_TRUE(pt::writeFile(dir.file("take_v1_x.khdr"),
                            "% Color Format\nYUV422\n% Image Size (NbRows,NbCols)\n120 160\n% Number of Image\n10\n"
                            "% Frame per second\n25\n% Video Name\ntake_v1_x.yuv\n% Avid Audio\n1\n"));
  std::vector<uint8_t> joined;
  ASSERT_EQ(pt::run("sox -M" + files + " -t raw -", &joined), 0);
  ASSERT_EQ(joined.size(), 19200u * 6);
  pt::OpenedFile f(video);
  ASSERT_NE(f.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 0xFFFFFFFFu, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.channels, 3u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.length, 19200u);
  // Each pair, in reads larger than 4096 samples too.
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t at : {0u, 4000u, 12000u}) {
      SCOPED_TRACE("pair " + std::to_string(p) + " at " + std::to_string(at));
      const uint32_t count = 6000;
      pt::RawFrame r(count * 4);
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, at, count, 3u << (2 * p), MF_READ_AUDIO, r.get(), nullptr), 0u);
      ASSERT_EQ(r.rec.length, count * 4);
      size_t wrong = 0;
      for (uint32_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < 2; ++c) {
          const uint32_t ch = p * 2 + c;
          const uint8_t zero[2] = {0, 0};
          const uint8_t* want = ch < 3 ? &joined[((at + i) * 3 + ch) * 2] : zero;
          if (memcmp(&r.buf[(i * 2 + c) * 2], want, 2) != 0) ++wrong;
        }
      EXPECT_EQ(wrong, 0u);
    }
  {
    pt::RawFrame r(4800 * 6);
    r.rec.length = 0;
    ASSERT_EQ(mfReadFrame(&f.h, 9600, 4800, 0x7, MF_READ_AUDIO, r.get(), nullptr), 0u);
    ASSERT_EQ(r.rec.length, 4800u * 6);
    EXPECT_EQ(memcmp(r.buf.data(), &joined[9600 * 6], 4800 * 6), 0);
  }
  // The end: what is left, then nothing.
  pt::RawFrame r(2000 * 4);
  r.rec.length = 0;
  ASSERT_EQ(mfReadFrame(&f.h, 18200, 2000, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  EXPECT_EQ(r.rec.length, 1000u * 4);
  EXPECT_NE(mfReadFrame(&f.h, 19200, 100, 3, MF_READ_AUDIO, r.get(), nullptr), 0u);
  EXPECT_NE(mfReadFrame(&f.h, 0, 100, 3u << 4, MF_READ_AUDIO, r.get(), nullptr), 0u);
}

} // namespace
