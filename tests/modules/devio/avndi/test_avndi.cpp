// The NDI receive board through avOpen, fed by senders of the stand-in NDI
// runtime in this process: pictures against ffmpeg's of the same source,
// pairs against ffmpeg's s16 of the same float sound, the sender's
// timecode, silence for a source without sound, a source that stops.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "avndi.h"
#include "capturetest.h"
#include "devio.h"
#include "fakeboard.h"
#include "framemem.h"
#include "ndi.h"

namespace {

using lumrixtest::runBytes;

std::string picture(int w, int h, const std::string& pixfmt)
{
  return runBytes("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":rate=25 -frames:v 1 -pix_fmt " + pixfmt + " -f rawvideo -");
}

// ffmpeg's conversion of a file's bytes read with inputArgs.
std::string convert(const std::string& bytes, const std::string& inputArgs, const std::string& outputArgs)
{
  char path[] = "/tmp/ndiboard-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  std::string out;
  if (ok) out = runBytes("ffmpeg -nostdin -v error " + inputArgs + " -i " + path + " " + outputArgs + " -");
  unlink(path);
  return out;
}

// A sender of the stand-in runtime that sends one picture (and, with
// channels, one block of planar float sound) again and again.
class Sender {
public:
  Sender(const std::string& name, const std::string& pic, uint32_t fourcc, int w, int h, int stride, int rateN,
         int rateD, int format, int channels, int64_t timecode)
      : m_pic(pic)
  {
    NDIlib_send_create_t c{};
    c.p_ndi_name = name.c_str();
    m_send = NDIlib_send_create(&c);
    for (int ch = 0; ch < channels; ++ch)
      for (int s = 0; s < kSamples; ++s)
        m_sound.push_back(float(0.6 * sin(2 * M_PI * (300 + 110 * ch) * s / 48000.0)) + (ch == 1 ? 0.45f : 0.0f));
    m_thread = std::thread([=] {
      while (m_run && m_send) {
        NDIlib_video_frame_v2_t v{};
        v.xres = w;
        v.yres = h;
        v.FourCC = fourcc;
        v.frame_rate_N = rateN;
        v.frame_rate_D = rateD;
        v.frame_format_type = format;
        v.timecode = timecode;
        v.p_data = reinterpret_cast<uint8_t*>(const_cast<char*>(m_pic.data()));
        v.line_stride_in_bytes = stride;
        NDIlib_send_send_video_v2(m_send, &v);
        if (channels) {
          NDIlib_audio_frame_v2_t a{};
          a.sample_rate = 48000;
          a.no_channels = channels;
          a.no_samples = kSamples;
          a.timecode = timecode;
          a.p_data = m_sound.data();
          a.channel_stride_in_bytes = kSamples * 4;
          NDIlib_send_send_audio_v2(m_send, &a);
        }
        std::this_thread::yield();
      }
    });
  }
  ~Sender() { Stop(); }
  void Stop()
  {
    m_run = 0;
    if (m_thread.joinable()) m_thread.join();
    if (m_send) NDIlib_send_destroy(m_send);
    m_send = nullptr;
  }
  bool Made() const { return m_send != nullptr; }
  static constexpr int kSamples = 1601;
  std::vector<float> m_sound;

private:
  std::string m_pic;
  NDIlib_send_instance_t m_send = nullptr;
  std::atomic<int> m_run{1};
  std::thread m_thread;
};

class NdiBoardTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    char d[] = "/tmp/ndiboard-dir-XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    m_dir = d;
    setenv("TESTNDI_DIR", m_dir.c_str(), 1);
    ASSERT_TRUE(ndiHasMedia()) << "the stand-in runtime did not bind";
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    m_h = nullptr;
    if (system(("rm -rf '" + m_dir + "'").c_str()) != 0) ADD_FAILURE();
    DevioStoreTest::TearDown();
  }
  CKVAVNDI* open(const std::string& name)
  {
    const std::string source = "ndi://LUMRIXTEST (" + name + ")";
    m_h = avOpen(1, 0xFF, AV_OPEN_NAME, const_cast<char*>(source.c_str()), nullptr, 0, nullptr);
    if (!m_h || !m_h->videoBoards[0] || m_h->videoBoards[0]->m_boardKind != DEVIO_KIND_NDI) return nullptr;
    MEDIACMD c;
    initMediaCmd(&c, 3);
    avSetMode(&m_h, &c);
    return dynamic_cast<CKVAVNDI*>(m_h->videoBoards[0]);
  }
  DFRAME* next(uint32_t mask, uint32_t flags)
  {
    DFRAME* f = nullptr;
    lumrixtest::waitFor([&] { return avGetRecFrame(&m_h, mask, flags, &f) == 0 && f; }, std::chrono::seconds(30));
    return f;
  }
  std::string m_dir;
  AvHandle* m_h = nullptr;
};

struct PictureCase {
  const char* name;
  uint32_t fourcc;
  const char* pixfmt; // what the sender sends
  int w, h, rateN, rateD, format;
  int kind; // 0 exact against ffmpeg's uyvy422, 1 4:2:0, 2 BGRA kept
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class NdiPictures : public NdiBoardTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(NdiPictures, FramesMatchFfmpeg)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const PictureCase& c = GetParam();
  const std::string pic = picture(c.w, c.h, c.pixfmt);
  ASSERT_FALSE(pic.empty());
  const int stride = c.kind == 2 ? 4 * c.w : c.kind == 1 ? c.w : 2 * c.w;
  const int64_t tc = int64_t(3600) * 10000000; // one hour
  Sender s(c.name, pic, c.fourcc, c.w, c.h, stride, c.rateN, c.rateD, c.format, 2, tc);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open(c.name);
  ASSERT_NE(b, nullptr);
  const std::string size = " -s " + std::to_string(c.w) + "x" + std::to_string(c.h);
  const std::string want =
      c.kind == 2 ? pic
                  : convert(pic, std::string("-f rawvideo -pix_fmt ") + c.pixfmt + size,
                            "-sws_flags neighbor -pix_fmt uyvy422 -f rawvideo");
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->length, uint32_t(want.size()));
  if (c.kind == 1) {
    int luma = 0, chroma = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const int d = abs(int(f->data[i]) - int(uint8_t(want[i])));
      int& m = (i & 1) ? luma : chroma;
      if (d > m) m = d;
    }
    EXPECT_EQ(luma, 0);
    EXPECT_LE(chroma, 2);
  } else {
    EXPECT_EQ(memcmp(f->data, want.data(), want.size()), 0);
  }
  // The sender's timecode, as frames at the source's rate.
  EXPECT_EQ(f->tc1, uint32_t(uint64_t(tc) * uint64_t(c.rateN) / (uint64_t(c.rateD) * 10000000ull)));
  avPutRecFrame(&m_h, 1, 1, f);

  // Pairs: ffmpeg's s16 of the same float samples.
  std::string floats;
  for (int i = 0; i < Sender::kSamples; ++i)
    for (int ch = 0; ch < 2; ++ch)
      floats.append(reinterpret_cast<const char*>(&s.m_sound[size_t(ch) * Sender::kSamples + size_t(i)]), 4);
  const std::string s16 = convert(floats, "-f f32le -ar 48000 -ac 2", "-f s16le -c:a pcm_s16le");
  ASSERT_EQ(s16.size(), size_t(Sender::kSamples) * 4);
  DFRAME* a = next(3, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->length, uint32_t(s16.size()));
  EXPECT_EQ(memcmp(a->data, s16.data(), s16.size()), 0);
  avPutRecFrame(&m_h, 3, 0, a);
  s.Stop();
}

const PictureCase kPictures[] = {
    {"uyvy_1080i", NDIlib_FourCC_video_type_UYVY, "uyvy422", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 0},
    {"uyvy_720p", NDIlib_FourCC_video_type_UYVY, "uyvy422", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 0},
    {"nv12_1080i", NDI_FOURCC('N', 'V', '1', '2'), "nv12", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 1},
    {"i420_1080p", NDI_FOURCC('I', '4', '2', '0'), "yuv420p", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_progressive, 1},
    {"bgra_720p", NDIlib_FourCC_video_type_BGRA, "bgra", 1280, 720, 60000, 1001, NDIlib_frame_format_type_progressive,
     2},
};
INSTANTIATE_TEST_SUITE_P(Ndi, NdiPictures, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

TEST_F(NdiBoardTest, NoSoundGivesSilenceAndAStoppedSourceNoCrash)
{
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("mute", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 0, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open("mute");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->m_noAudio);
  DFRAME* a = next(3, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_GT(a->length, 0u);
  bool silent = true;
  for (uint32_t i = 0; i < a->length; ++i) silent = silent && a->data[i] == 0;
  EXPECT_TRUE(silent);
  avPutRecFrame(&m_h, 3, 0, a);
  // The source goes away: the board keeps running and the queue runs dry.
  s.Stop();
  ASSERT_TRUE(lumrixtest::waitFor([&] {
    DFRAME* f = nullptr;
    if (avGetRecFrame(&m_h, 1, 1, &f) == 0 && f) {
      avPutRecFrame(&m_h, 1, 1, f);
      return false;
    }
    return true;
  }));
}

TEST_F(NdiBoardTest, UnnamedOpenTakesNoSource)
{
  CKVAVNDI b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
}

} // namespace
