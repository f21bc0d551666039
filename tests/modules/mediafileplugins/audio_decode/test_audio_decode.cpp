// Compressed-audio decoder: streams made by ffmpeg decode to what ffmpeg
// decodes (within the 16-bit rounding of the two conversions), the sample
// buffer's pull, remove and blank rules, the PCM pair extraction, and the
// setting that switches FFmpeg off.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kv_audio_decode.h"
#include "../../../support/scratch_cleanup.h"
#include "kvutil.h"

namespace {

std::string tempDir()
{
  static std::string dir = [] {
    char tmpl[] = "/tmp/audiodec-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string("/tmp");
    lumrixtest::removeAtExit(tmpl);
    return std::string(tmpl);
  }();
  return dir;
}

bool haveFfmpeg() { return system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0; }

std::vector<int16_t> readPcm(const std::string& path)
{
  std::vector<int16_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  int16_t buf[4096];
  size_t n;
  while ((n = fread(buf, 2, 4096, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// The packets of a file's first audio stream, as a demuxer splits them.
std::vector<std::vector<uint8_t>> packets(const std::string& path, std::vector<uint8_t>* extra)
{
  std::vector<std::vector<uint8_t>> out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) != 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int s = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (s >= 0) {
    const AVCodecParameters* par = fmt->streams[s]->codecpar;
    if (extra && par->extradata_size) extra->assign(par->extradata, par->extradata + par->extradata_size);
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fmt, p) == 0) {
      if (p->stream_index == s) out.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
    av_packet_free(&p);
  }
  avformat_close_input(&fmt);
  return out;
}

struct CodecCase {
  const char* name;
  uint32_t fourcc;
  const char* encode; // ffmpeg output options
  const char* ext;
  int channels;
};

class Decodes : public ::testing::TestWithParam<CodecCase> {};

TEST_P(Decodes, LikeFfmpeg)
{
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const CodecCase& c = GetParam();
  const std::string src = tempDir() + "/" + c.name + "." + c.ext;
  const std::string pcm = tempDir() + "/" + c.name + ".s16";
  const std::string gen = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"sine=f=440:r=48000:d=2,volume=0.5\" "
                          "-ac " + std::to_string(c.channels) + " " + c.encode + " " + src;
  ASSERT_EQ(system(gen.c_str()), 0) << gen;
  const std::string dec = "ffmpeg -hide_banner -loglevel error -y -i " + src + " -f s16le -acodec pcm_s16le " + pcm;
  ASSERT_EQ(system(dec.c_str()), 0);
  const std::vector<int16_t> want = readPcm(pcm);

  std::vector<uint8_t> extra;
  const auto pk = packets(src, &extra);
  ASSERT_FALSE(pk.empty());
  XJQAUDIO rec{};
  rec.fccHandler = c.fourcc;
  rec.wfx.channels = uint16_t(c.channels);
  rec.wfx.samplesPerSec = 48000;
  rec.wfx.bitsPerSample = 16;
  rec.wfx.extraSize = uint16_t(std::min<size_t>(extra.size(), sizeof rec.extra));
  if (rec.wfx.extraSize) memcpy(rec.extra, extra.data(), rec.wfx.extraSize);
  KV_Audio_Decode d;
  ASSERT_EQ(d.Init(&rec), 0u);
  for (const auto& p : pk) {
    uint32_t bytes = 0;
    EXPECT_GE(d.DecodeFrameAudioBuffered(p.data(), uint32_t(p.size()), &bytes, 0, 0, 0xFFFFFFFFu), 0);
  }
  ASSERT_GT(d.m_bufferedSamples, 48000u);
  std::vector<int16_t> got(size_t(d.m_bufferedSamples) * c.channels);
  uint32_t len = 0;
  ASSERT_EQ(d.PullAudio(0, uint32_t(d.m_bufferedSamples), reinterpret_cast<uint8_t*>(got.data()), &len), 0u);
  ASSERT_EQ(len, got.size() * 2);
  // ffmpeg rounds x * 32768, the decoder here truncates x * 32767; ffmpeg
  // also drops the encoder's priming samples where the container says so,
  // so the two are lined up first.
  const size_t ch = size_t(c.channels);
  auto diff = [&](size_t skip, size_t frames) {
    int w = 0;
    for (size_t i = 0; i < frames * ch && skip * ch + i < got.size() && i < want.size(); ++i)
      w = std::max(w, abs(int(got[skip * ch + i]) - int(want[i])));
    return w;
  };
  size_t skip = 0;
  for (size_t k = 0; k <= 2112; ++k)
    if (diff(k, 4800) < diff(skip, 4800)) skip = k;
  const size_t n = std::min(got.size() - skip * ch, want.size());
  ASSERT_GT(n, size_t(48000) * ch);
  const int worst = diff(skip, n / ch);
  EXPECT_LE(worst, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decodes,
                         ::testing::Values(CodecCase{"aac", KVAD_FCC_AAC, "-c:a aac -b:a 128k", "m4a", 2},
                                           CodecCase{"aac51", KVAD_FCC_AAC, "-c:a aac -b:a 256k", "m4a", 6},
                                           CodecCase{"ac3", KVAD_FCC_AC3, "-c:a ac3", "ac3", 2},
                                           CodecCase{"eac3", KVAD_FCC_EAC3, "-c:a eac3", "eac3", 2},
                                           CodecCase{"mp2", KVAD_FCC_MP2, "-c:a mp2", "mp2", 2}),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

TEST(AudioDecode, OpusIsMonoOrStereoAndNotOpen)
{
  for (uint16_t ch : {1, 6}) {
    XJQAUDIO rec{};
    rec.fccHandler = KVAD_FCC_OPUS;
    rec.wfx.channels = ch;
    rec.wfx.samplesPerSec = 48000;
    KV_Audio_Decode d;
    ASSERT_EQ(d.Init(&rec), 0u);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.m_channels, ch == 1 ? 1u : 2u);
    // A packet that is not Opus gives nothing, no error result.
    const uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
    int16_t out[5760 * 2];
    uint32_t len = 7;
    EXPECT_EQ(d.DecodeFrameAudio(out, &len, junk, sizeof junk, 0, 0, sizeof out), 0);
    EXPECT_EQ(len, 0u);
  }
  XJQAUDIO bad{};
  bad.fccHandler = KVAD_FCC_OPUS;
  bad.wfx.samplesPerSec = 12345; // not an Opus rate
  KV_Audio_Decode d;
  EXPECT_EQ(int32_t(d.Init(&bad)), -1); // libopus: bad argument
}

// The buffer's rules, on a stream of plain PCM (no decoder).
class Buffer : public ::testing::Test {
protected:
  void SetUp() override
  {
    XJQAUDIO rec{};
    rec.fccHandler = KVAD_FCC_AES3;
    rec.wfx.channels = 2;
    rec.wfx.bitsPerSample = 24;
    ASSERT_EQ(d.Init(&rec), 0u);
  }
  // Frames numbered from first: both channels hold the frame number.
  void fill(uint64_t first, uint32_t count)
  {
    d.m_startSample = first;
    d.m_bufferedSamples = 0;
    ASSERT_EQ(d.CheckBuffer(count), 0u);
    auto* s = reinterpret_cast<int16_t*>(d.m_sampleBuffer);
    for (uint32_t i = 0; i < count; ++i) s[2 * i] = s[2 * i + 1] = int16_t(first + i);
    d.m_bufferedSamples = count;
  }
  KV_Audio_Decode d;
};

TEST_F(Buffer, GrowsAsTheRulesSay)
{
  ASSERT_EQ(d.CheckBuffer(100), 0u);
  EXPECT_EQ(d.m_bufferCapacity, 268288u); // 67,072 frames of 4 bytes
  ASSERT_EQ(d.CheckBuffer(70000), 0u);
  EXPECT_EQ(d.m_bufferCapacity, 560000u);
  ASSERT_EQ(d.CheckBuffer(1000), 0u);
  EXPECT_EQ(d.m_bufferCapacity, 560000u);
  EXPECT_EQ(d.CheckBuffer(uint64_t(1) << 40), KVAD_NO_MEMORY);
}

struct PullCase {
  uint32_t start, count;
  std::vector<int16_t> copied; // first channel of each copied frame
  uint64_t startAfter, bufferedAfter;
};

TEST_F(Buffer, PullTable)
{
  const PullCase cases[] = {
      {90, 5, {}, 90, 0},                // before the buffer: emptied, nothing copied
      {110, 5, {}, 110, 0},              // at the end: the same
      {102, 3, {102, 103, 104}, 105, 5}, // inside: frames up to the copy leave
      {105, 10, {105, 106, 107, 108, 109}, 110, 0}, // past the end: what is there
      {100, 10, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}, 110, 0}, // exactly all
  };
  for (const PullCase& c : cases) {
    fill(100, 10);
    std::vector<int16_t> out(64, -1);
    uint32_t len = 4; // appended after what the caller has
    ASSERT_EQ(d.PullAudio(c.start, c.count, reinterpret_cast<uint8_t*>(out.data()), &len), 0u);
    EXPECT_EQ(len, 4 + c.copied.size() * 4) << c.start;
    for (size_t i = 0; i < c.copied.size(); ++i) EXPECT_EQ(out[2 + 2 * i], c.copied[i]) << c.start;
    EXPECT_EQ(d.m_startSample, c.startAfter) << c.start;
    EXPECT_EQ(d.m_bufferedSamples, c.bufferedAfter) << c.start;
  }
  // What stays after a pull from inside is the rest, moved to the front.
  fill(100, 10);
  uint32_t len = 0;
  int16_t tmp[16];
  d.PullAudio(101, 2, reinterpret_cast<uint8_t*>(tmp), &len);
  EXPECT_EQ(reinterpret_cast<int16_t*>(d.m_sampleBuffer)[0], 103);
}

TEST_F(Buffer, RemoveAndBlank)
{
  EXPECT_EQ(d.RemoveSamples(3), KVAD_EMPTY);
  fill(50, 6);
  ASSERT_EQ(d.RemoveSamples(2), 0u);
  EXPECT_EQ(d.m_startSample, 52u);
  EXPECT_EQ(reinterpret_cast<int16_t*>(d.m_sampleBuffer)[0], 52);
  ASSERT_EQ(d.AddBlankSamples(3), 0u);
  ASSERT_EQ(d.m_bufferedSamples, 7u);
  const auto* s = reinterpret_cast<int16_t*>(d.m_sampleBuffer);
  EXPECT_EQ(s[2 * 3], 55);
  for (int i = 4; i < 7; ++i) EXPECT_EQ(s[2 * i], 0);
  ASSERT_EQ(d.RemoveSamples(100), 0u); // more than there is: all
  EXPECT_EQ(d.m_bufferedSamples, 0u);
  EXPECT_EQ(d.m_startSample, 59u);
  // No decoder: a packet is refused, not read.
  uint32_t len = 0;
  int16_t out[8];
  const uint8_t p[4] = {1, 2, 3, 4};
  EXPECT_EQ(d.DecodeFrameAudio(out, &len, p, 4, 0, 0, sizeof out), -1);
}

TEST(AudioDecode, DamagedPacketsFailWithoutHarm)
{
  XJQAUDIO rec{};
  rec.fccHandler = KVAD_FCC_AC3;
  rec.wfx.channels = 2;
  rec.wfx.samplesPerSec = 48000;
  KV_Audio_Decode d;
  ASSERT_EQ(d.Init(&rec), 0u);
  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  uint32_t bytes = 99;
  const int32_t r = d.DecodeFrameAudioBuffered(junk.data(), uint32_t(junk.size()), &bytes, 0, 0, 0xFFFFFFFFu);
  EXPECT_TRUE(r == -1 || r == 0) << r;
  EXPECT_EQ(d.m_bufferedSamples * 4, bytes);
  EXPECT_EQ(d.DecodeFrameAudioBuffered(nullptr, 10, &bytes, 0, 0, 0xFFFFFFFFu), 10);
  EXPECT_EQ(bytes, 0u);
}

TEST(AudioDecode, PairExtraction)
{
  const uint8_t le[] = {0, 0, 0, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF}; // 3 channels, take 1 and 2
  int32_t out[2];
  ASSERT_EQ(KVAudioDeinterleaveBWF24nchanto32stereo(le, out, 1, 3, 1, 1), 0u);
  EXPECT_EQ(uint32_t(out[0]), 0x12345600u);
  EXPECT_EQ(out[1], -256);
  const uint8_t be[] = {0x12, 0x34, 0x56, 0x80, 0x00, 0x00};
  ASSERT_EQ(KVAudioDeinterleaveBWF24nchanto32stereo(be, out, 0, 2, 1, 0), 0u);
  EXPECT_EQ(uint32_t(out[0]), 0x12345600u);
  EXPECT_EQ(uint32_t(out[1]), 0x80000000u);
  const uint8_t s16[] = {0x34, 0x12, 0xFF, 0xFF};
  ASSERT_EQ(KVAudioDeinterleaveBWF16nchanto32stereo(s16, out, 0, 2, 1, 1), 0u);
  EXPECT_EQ(out[0], 0x123400);
  EXPECT_EQ(out[1], 0xFFFF00);
  out[0] = 7;
  KVAudioDeinterleaveBWF24nchanto32stereo(le, out, 2, 3, 1, 1); // no second channel of the pair
  EXPECT_EQ(out[0], 7);
}

// The setting is read once per process: each case runs in its own child.
TEST(AudioDecodeSetting, SwitchedOffRefusesAndMissingIsCreated)
{
  // A fresh process, not a fork of one that has read the setting already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string dir = tempDir() + "/cfg-off";
        mkdir(dir.c_str(), 0700);
        setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
        uint32_t zero = 0;
        kvCFGValueDword(-1, "Brantor\\Codecs\\FFMPEG", "AllowFFMPEG", &zero, 1);
        kvCFGSave(-1, nullptr, 0);
        XJQAUDIO rec{};
        rec.fccHandler = KVAD_FCC_AAC;
        rec.wfx.channels = 2;
        KV_Audio_Decode d;
        const bool ok = LoadFFmpegLibraries() == -1 && d.Init(&rec) == 0xFFFFFFFFu && !d.IsOpen();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        const std::string dir = tempDir() + "/cfg-new";
        mkdir(dir.c_str(), 0700);
        setenv("LUMRIX_CONFIG_DIR", dir.c_str(), 1);
        const bool loaded = LoadFFmpegLibraries() == 0;
        kvCFGClose(-1, 0);
        uint32_t v = 7;
        const bool stored = kvCFGValueDword(-1, "Brantor\\Codecs\\FFMPEG", "AllowFFMPEG", &v, 0) == 0 && v == 1;
        exit(loaded && stored ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
