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

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avndi.h"
#include "capturetest.h"
#include "devio.h"
#include "deviomode.h"
#include "fakeboard.h"
#include "framemem.h"
#include "kvcfg.h"
#include "ndi.h"
#include "vclock.h"
#include "xjqutil.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace {

using lumrixtest::runBytes;

std::string picture(int w, int h, const std::string& pixfmt, const std::string& source = "testsrc2",
                    const std::string& filter = "")
{
  return runBytes("ffmpeg -nostdin -v error -f lavfi -i " + source + "=size=" + std::to_string(w) + "x" + std::to_string(h) +
                  ":rate=25 -frames:v 1 " + (filter.empty() ? "" : "-vf " + filter + " ") + "-pix_fmt " + pixfmt +
                  " -f rawvideo -");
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
         int rateD, int format, int channels, int64_t timecode, const std::string& metadata = "")
      : m_pic(pic), m_metadata(metadata)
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
        v.p_metadata = m_metadata.empty() ? nullptr : m_metadata.c_str();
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
  std::string m_pic, m_metadata;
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
  // Item 738 asks for pairs of the bits; the first pair of that length
  // (older ones drained), or null.
  DFRAME* pairAfterBits(int32_t bits, uint32_t length)
  {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 738;
    c.value = bits;
    avSetMode(&m_h, &c);
    for (int i = 0; i < 40; ++i) {
      DFRAME* a = next(3, 0);
      if (!a || a->length == length) return a;
      avPutRecFrame(&m_h, 3, 0, a);
    }
    return nullptr;
  }
  std::string m_dir;
  AvHandle* m_h = nullptr;
};

// libavutil's frame count of a time of day at a picture rate: SMPTE
// timecode counts at most 30 frames a second (faster rates in frame pairs),
// 29.97 with dropped frame numbers.
int refCount(int rateN, int rateD, int h, int m, int s, int ff)
{
  AVRational r{rateN, rateD};
  if (double(rateN) / rateD > 31) r.den *= 2;
  const int flags = av_cmp_q(r, AVRational{30000, 1001}) == 0 ? AV_TIMECODE_FLAG_DROPFRAME : 0;
  AVTimecode t{};
  if (av_timecode_init_from_components(&t, r, flags, h, m, s, ff, nullptr) != 0) return -1;
  return t.start;
}

// ffmpeg's s16 (or s32) of the senders' float sound, two channels.
std::string pcmOf(const Sender& s, const std::string& format = "s16")
{
  std::string floats;
  for (int i = 0; i < Sender::kSamples; ++i)
    for (int ch = 0; ch < 2; ++ch)
      floats.append(reinterpret_cast<const char*>(&s.m_sound[size_t(ch) * Sender::kSamples + size_t(i)]), 4);
  return convert(floats, "-f f32le -ar 48000 -ac 2", "-f " + format + "le -c:a pcm_" + format + "le");
}

struct PictureCase {
  const char* name;
  uint32_t fourcc;
  const char* pixfmt; // what the sender sends
  int w, h, rateN, rateD, format;
  int kind;           // 0 exact against ffmpeg's uyvy422, 1 4:2:0, 2 BGRA kept, 3 exact v210 board
  int alpha;          // bytes a pixel of an alpha plane sent behind the picture
  const char* filter; // ffmpeg filter making the picture (16-bit: low bits that matter)
};
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class NdiPictures : public NdiBoardTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(NdiPictures, FramesMatchFfmpeg)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const PictureCase& c = GetParam();
  const std::string pic = picture(c.w, c.h, c.pixfmt, "testsrc2", c.filter ? c.filter : "");
  ASSERT_FALSE(pic.empty());
  // The alpha plane (a ramp) goes to the board, not to ffmpeg.
  std::string sent = pic;
  for (size_t i = 0; i < size_t(c.w) * size_t(c.h) * size_t(c.alpha); ++i) sent.push_back(char(i * 7));
  const int stride = c.kind == 2 ? 4 * c.w : c.kind == 1 ? c.w : 2 * c.w;
  const int64_t tc = int64_t(3600) * 10000000; // one hour
  Sender s(c.name, sent, c.fourcc, c.w, c.h, stride, c.rateN, c.rateD, c.format, 2, tc);
  ASSERT_TRUE(s.Made());
  if (c.kind == 3) setDword("XJQ\\Config", "DefaultBits", 10);
  CKVAVNDI* b = open(c.name);
  ASSERT_NE(b, nullptr);
  const std::string size = " -s " + std::to_string(c.w) + "x" + std::to_string(c.h);
  // One filter thread: swscale's sliced yuv420p to uyvy422 takes the chroma
  // row of a slice that starts on an odd row one row early (720 rows in 16
  // slices of 45), so the reference would depend on the machine's cores.
  const std::string want =
      c.kind == 2 ? pic
                  : convert(pic, std::string("-f rawvideo -pix_fmt ") + c.pixfmt + size,
                            c.kind == 3 ? "-filter_threads 1 -sws_flags neighbor -c:v v210 -f rawvideo"
                                        : "-filter_threads 1 -sws_flags neighbor -pix_fmt uyvy422 -f rawvideo");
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
  // The sender's timecode (01:00:00:00 UTC), as the count libavutil gives.
  EXPECT_EQ(f->tc1, uint32_t(refCount(c.rateN, c.rateD, 1, 0, 0, 0)));
  EXPECT_EQ(f->tc2, f->tc1);
  avPutRecFrame(&m_h, 1, 1, f);

  // Pairs: ffmpeg's s16 of the same float samples.
  const std::string s16 = pcmOf(s);
  ASSERT_EQ(s16.size(), size_t(Sender::kSamples) * 4);
  DFRAME* a = next(3, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->length, uint32_t(s16.size()));
  EXPECT_EQ(memcmp(a->data, s16.data(), s16.size()), 0);
  avPutRecFrame(&m_h, 3, 0, a);

  // 32-bit pairs (item 738): ffmpeg's s32 of the same float.
  const std::string s32 = pcmOf(s, "s32");
  ASSERT_EQ(s32.size(), size_t(Sender::kSamples) * 8);
  a = pairAfterBits(32, uint32_t(s32.size()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(memcmp(a->data, s32.data(), s32.size()), 0);
  avPutRecFrame(&m_h, 3, 0, a);
  s.Stop();
}

const PictureCase kPictures[] = {
    {"uyvy_1080i", NDIlib_FourCC_video_type_UYVY, "uyvy422", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 0, 0, nullptr},
    {"uyvy_720p", NDIlib_FourCC_video_type_UYVY, "uyvy422", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 0, 0, nullptr},
    {"nv12_1080i", NDI_FOURCC('N', 'V', '1', '2'), "nv12", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 1, 0, nullptr},
    {"i420_1080p", NDI_FOURCC('I', '4', '2', '0'), "yuv420p", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_progressive, 1, 0, nullptr},
    {"bgra_720p", NDIlib_FourCC_video_type_BGRA, "bgra", 1280, 720, 60000, 1001, NDIlib_frame_format_type_progressive,
     2, 0, nullptr},
    // Each of the four at the other raster too.
    {"bgra_1080i", NDIlib_FourCC_video_type_BGRA, "bgra", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 2, 0, nullptr},
    {"nv12_720p", NDI_FOURCC('N', 'V', '1', '2'), "nv12", 1280, 720, 60000, 1001, NDIlib_frame_format_type_progressive,
     1, 0, nullptr},
    {"i420_1080i", NDI_FOURCC('I', '4', '2', '0'), "yuv420p", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 1, 0, nullptr},
    {"i420_720p", NDI_FOURCC('I', '4', '2', '0'), "yuv420p", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 1, 0, nullptr},
    {"p216_1080i", NDI_FOURCC('P', '2', '1', '6'), "p216le", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 0, 0, "format=yuv422p16le,gblur=sigma=1.5"},
    {"pa16_720p", NDI_FOURCC('P', 'A', '1', '6'), "p216le", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 0, 2, "format=yuv422p16le,gblur=sigma=1.5"},
    {"uyva_720p", NDI_FOURCC('U', 'Y', 'V', 'A'), "uyvy422", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 0, 1, nullptr},
    {"uyvy_v210_1080i", NDIlib_FourCC_video_type_UYVY, "uyvy422", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 3, 0, nullptr},
    {"p216_v210_720p", NDI_FOURCC('P', '2', '1', '6'), "p216le", 1280, 720, 60000, 1001,
     NDIlib_frame_format_type_progressive, 3, 0, "format=yuv422p16le,gblur=sigma=1.5"},
    {"pa16_v210_1080i", NDI_FOURCC('P', 'A', '1', '6'), "p216le", 1920, 1080, 30000, 1001,
     NDIlib_frame_format_type_interleaved, 3, 2, "format=yuv422p16le,gblur=sigma=1.5"},
};
INSTANTIATE_TEST_SUITE_P(Ndi, NdiPictures, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& i) { return std::string(i.param.name); });

// The sender's time of day and date, and the colour description in its
// pictures' metadata, as the board's status words (avFrame, item 1039) and
// the recorded frame's: the timecode against libavutil's count, the date
// against date(1) of the same instant.
struct StatusCase {
  const char* name;
  int w, h, rateN, rateD, format;
  const char* metadata;
  uint32_t primaries, transfer, matrix;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class NdiStatus : public NdiBoardTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NdiStatus, TimecodeDateAndColourWords)
{
  CAPTURE_SKIP_WITHOUT("date");
  const StatusCase& c = GetParam();
  const int64_t secs = 1798638441; // a minute whose first frame numbers drop at 29.97
  const int64_t tc = secs * 10000000 + 2500000;
  const std::string when = runBytes("date -u -d @" + std::to_string(secs) + " '+%H %M %S %d%m%Y %Y'");
  int hh = -1, mm = -1, ss = -1, year = -1;
  char date[16] = {};
  ASSERT_EQ(sscanf(when.c_str(), "%d %d %d %15s %d", &hh, &mm, &ss, date, &year), 5) << when;
  // A quarter second into it, counted as the timecode counts (pairs above 30).
  const double fps = double(c.rateN) / c.rateD;
  const int ff = int(0.25 * (fps > 31 ? fps / 2 : fps));
  const uint32_t count = uint32_t(refCount(c.rateN, c.rateD, hh, mm, ss, ff));
  const uint32_t bcdDate = uint32_t(strtoul(date, nullptr, 16)); // DDMMYYYY as BCD digits

  const std::string pic(size_t(c.w) * c.h * 2, '\x80');
  Sender s(c.name, pic, NDIlib_FourCC_video_type_UYVY, c.w, c.h, 2 * c.w, c.rateN, c.rateD, c.format, 2, tc,
           c.metadata);
  ASSERT_TRUE(s.Made());
  ASSERT_NE(open(c.name), nullptr);
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  const AvFrameStatus* fs = avFrameStatusOf(f);
  EXPECT_EQ(fs->tc1, count);
  EXPECT_EQ(fs->tc2, count);
  EXPECT_EQ(fs->ub1, bcdDate);
  EXPECT_EQ(fs->ub2, uint32_t(year));
  EXPECT_EQ(fs->colourPrimaries, c.primaries);
  EXPECT_EQ(fs->colourTransfer, c.transfer);
  EXPECT_EQ(fs->colourMatrix, c.matrix);
  avPutRecFrame(&m_h, 1, 1, f);

  AvFrameStatus st{};
  avFrame(m_h, 1, 1, &st, 0);
  EXPECT_EQ(st.tc1, count);
  EXPECT_EQ(st.tc2, count);
  EXPECT_EQ(st.ub1, bcdDate);
  EXPECT_EQ(st.ub2, uint32_t(year));
  EXPECT_EQ(st.colourPrimaries, c.primaries);
  EXPECT_EQ(st.colourTransfer, c.transfer);
  EXPECT_EQ(st.colourMatrix, c.matrix);

  MEDIACMD m;
  initMediaCmd(&m, 14);
  m.item = 1039;
  EXPECT_EQ(avSetMode(&m_h, &m), 0u);
  EXPECT_EQ(uint32_t(m.value), count);
  EXPECT_EQ(uint32_t(m.start), bcdDate);
  EXPECT_EQ(m.videoMask, count);
  EXPECT_EQ(m.audioMask, uint32_t(year));
  EXPECT_EQ(m.end, int32_t(m.dataMask));
  EXPECT_EQ(m.end, c.rateD == 1001 ? 4 : 8); // 29.97/59.94 and 25 timecode
  EXPECT_EQ(m.flags & 0x560u, 0x560u);
  initMediaCmd(&m, 14);
  m.item = 1043;
  m.flags |= 0x570u;
  EXPECT_EQ(avSetMode(&m_h, &m), 0u);
  EXPECT_EQ(m.flags & 0x570u, 0u);
  EXPECT_EQ(m.value, -1);
  EXPECT_EQ(m.start, -1);
  EXPECT_EQ(m.end, -1);
  EXPECT_EQ(m.videoMask, 0xFFFFFFFFu);
  s.Stop();
}

const StatusCase kStatus[] = {
    {"hlg_1080i", 1920, 1080, 30000, 1001, NDIlib_frame_format_type_interleaved,
     "<ndi_color_info transfer=\"bt_2100_hlg\" primaries=\"bt_2100\" matrix=\"bt_2100\"/>", 9, 18, 13},
    // Keys are found whatever their case; words without a key stay as they were.
    {"pq_720p", 1280, 720, 60000, 1001, NDIlib_frame_format_type_progressive, "<ndi_color_info Transfer=BT_2100_PQ/>", 0,
     16, 0},
    // Other values: the codes of the raster's standard.
    {"sdr_576i", 720, 576, 25, 1, NDIlib_frame_format_type_interleaved,
     "<ndi_color_info transfer=\"bt_709\" primaries=\"bt_709\" matrix=\"bt_709\"/>", 5, 1, 6},
    {"sdr_1080p25", 1920, 1080, 25, 1, NDIlib_frame_format_type_progressive,
     "<ndi_color_info transfer='bt_2100_hlgx' primaries='x' matrix='bt_2100'/>", 1, 1, 13},
};
INSTANTIATE_TEST_SUITE_P(Ndi, NdiStatus, ::testing::ValuesIn(kStatus),
                         [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// The rate is set again (as an audio open does) while the receive thread
// stamps pictures with it: each picture keeps the sender's timecode.
TEST_F(NdiBoardTest, RateSetAgainWhilePicturesArriveKeepsTheirTimecode)
{
  const int64_t tc = int64_t(1798638441) * 10000000 + 2500000;
  const std::string pic(size_t(1280) * 720 * 2, '\x80');
  Sender s("rate_again", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2 * 1280, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, tc);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open("rate_again");
  ASSERT_NE(b, nullptr);
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  const uint32_t count = avFrameStatusOf(f)->tc1;
  avPutRecFrame(&m_h, 1, 1, f);
  for (int i = 0; i < 4; ++i) {
    b->SetVideoRate(b->GetSignalFormat());
    const uint32_t seen = b->m_pictures;
    ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_pictures > seen + 2; }));
  }
  AvFrameStatus st{};
  avFrame(m_h, 1, 1, &st, 0);
  EXPECT_EQ(st.tc1, count);
  ASSERT_NE(b->m_vid.scale, 0u);   // this thread's own last store
  EXPECT_NEAR(double(b->m_vid.rate) / b->m_vid.scale, 60000.0 / 1001, 0.001);
  s.Stop();
}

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
  const uint32_t shortLength = a->length;
  avPutRecFrame(&m_h, 3, 0, a);
  // With 32-bit pairs the silence is the size of 32-bit frames.
  a = pairAfterBits(32, 2 * shortLength);
  ASSERT_NE(a, nullptr);
  silent = true;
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

int32_t item(AvHandle** h, int32_t command, int32_t number, MEDIACMD* c)
{
  initMediaCmd(c, command);
  c->item = number;
  return avSetMode(h, c);
}

TEST_F(NdiBoardTest, LevelAndChannelItemsKeepTheirTables)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("levels", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  ASSERT_NE(open("levels"), nullptr);
  DFRAME* a = next(3, 0);
  ASSERT_NE(a, nullptr);
  avPutRecFrame(&m_h, 3, 0, a);
  // The levels are the peaks of ffmpeg's s16 of the same sound.
  const std::string s16 = pcmOf(s);
  ASSERT_EQ(s16.size(), size_t(Sender::kSamples) * 4);
  int32_t peak[2] = {0, 0};
  for (size_t i = 0; i < s16.size() / 2; ++i) {
    int16_t v;
    memcpy(&v, s16.data() + 2 * i, 2);
    peak[i & 1] = std::max(peak[i & 1], abs(int32_t(v)));
  }
  struct LevelCase {
    int32_t speed;
    uint32_t flags, mask;
    int32_t answer, value;
  };
  CKVAVNDI* b = dynamic_cast<CKVAVNDI*>(m_h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  b->m_loudValue[0] = -23.0;
  b->m_loudValue[31] = -31.0;
  const LevelCase levels[] = {
      {0, 0, 0, 0, -23},                     // mask flag clear: pair 1
      {31, 0x20, 3, 0, -31},                 // last loudness group
      {32, 0x20, 3, 0, 12345},               // past the table: value kept
      {-1, 0x20, 3, 0, 12345},               // negative: value kept
      {int32_t(0x80000000), 0, 0, 0, 12345}, // most negative
      {0, 0x20, 0x0C, -1, 12345},            // pair 2 not offered
  };
  for (const LevelCase& l : levels) {
    MEDIACMD c;
    initMediaCmd(&c, 14);
    c.item = 214;
    c.speed = l.speed;
    c.flags |= l.flags;
    c.audioMask = l.mask;
    c.value = 12345;
    EXPECT_EQ(avSetMode(&m_h, &c), l.answer) << l.speed;
    EXPECT_EQ(c.value, l.value) << l.speed;
    if (l.answer == 0) {
      EXPECT_EQ(c.start, peak[0]);
      EXPECT_EQ(c.end, peak[1]);
    }
  }
  struct ChannelCase {
    int32_t number;
    uint32_t index;
    int32_t answer;
  };
  const ChannelCase channels[] = {{226, 0, 77}, {226, 31, 108}, {227, 31, 108}, {226, 32, -1}, {227, 0xFFFFFFFFu, -1}};
  for (const ChannelCase& k : channels) {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = k.number;
    c.audioMask = k.index;
    c.value = 77 + int32_t(k.index % 32);
    EXPECT_EQ(avSetMode(&m_h, &c), k.answer) << k.number << " " << k.index;
    if (k.answer != -1) {
      EXPECT_EQ((k.number == 226 ? b->m_audioMapIn : b->m_audioMapOut)[k.index], uint32_t(c.value));
    }
  }
  s.Stop();
}

TEST_F(NdiBoardTest, SourceListAndSwitchToAnotherSource)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string first = picture(1280, 720, "uyvy422");
  const std::string second = picture(1280, 720, "uyvy422", "smptehdbars");
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), second.size());
  ASSERT_NE(first, second);
  Sender a("one", first, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  Sender b("two", second, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  // A third source that is listed but never sends.
  NDIlib_send_create_t quiet{};
  quiet.p_ndi_name = "three";
  std::unique_ptr<void, void (*)(void*)> third(NDIlib_send_create(&quiet), [](void* p) {
    if (p) NDIlib_send_destroy(p);
  });
  ASSERT_TRUE(a.Made() && b.Made() && third);
  ASSERT_NE(open("two"), nullptr);

  MEDIACMD c;
  ASSERT_EQ(item(&m_h, 14, 20004, &c), 0);
  EXPECT_EQ(c.end, 3);
  std::vector<std::string> names;
  for (const char* p = reinterpret_cast<const char*>(c.data); *p && names.size() < 3; p += strlen(p) + 1)
    names.push_back(p);
  ASSERT_EQ(names.size(), 3u);
  ASSERT_GE(c.value, 0);
  ASSERT_LT(c.value, 3);
  EXPECT_EQ(names[size_t(c.value)], "LUMRIXTEST (two)");

  // Unknown names and names that run off the block are refused; the board
  // keeps its source.
  initMediaCmd(&c, 15);
  c.item = 20004;
  c.flags |= 0x2000u;
  strcpy(reinterpret_cast<char*>(c.data), "LUMRIXTEST (none)");
  EXPECT_EQ(avSetMode(&m_h, &c), -1);
  memset(c.data, 'x', sizeof(c.data));
  EXPECT_EQ(avSetMode(&m_h, &c), -1);
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(memcmp(f->data, second.data(), second.size()), 0);
  avPutRecFrame(&m_h, 1, 1, f);

  // The switch: the receive thread goes on with the new source's pictures.
  initMediaCmd(&c, 15);
  c.item = 20004;
  c.flags |= 0x2000u;
  strcpy(reinterpret_cast<char*>(c.data), "ndi://LUMRIXTEST (one)");
  ASSERT_EQ(avSetMode(&m_h, &c), 0);
  EXPECT_EQ(getString("XJQ\\Internal0\\IpConfig", "ndiSource"), "LUMRIXTEST (one)");
  bool switched = false;
  for (int i = 0; i < 20 && !switched; ++i) {
    f = next(1, 1);
    ASSERT_NE(f, nullptr);
    switched = f->length == first.size() && memcmp(f->data, first.data(), first.size()) == 0;
    avPutRecFrame(&m_h, 1, 1, f);
  }
  EXPECT_TRUE(switched);
  f = next(1, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(memcmp(f->data, first.data(), first.size()), 0);
  avPutRecFrame(&m_h, 1, 1, f);
  ASSERT_EQ(item(&m_h, 14, 20004, &c), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data) + [&] {
              size_t at = 0;
              for (int32_t i = 0; i < c.value; ++i) at += strlen(reinterpret_cast<const char*>(c.data) + at) + 1;
              return at;
            }()),
            "LUMRIXTEST (one)");
}

// A source of another raster after a switch: half the width is doubled,
// a wider one gives its middle; both against ffmpeg's of the same picture.
TEST_F(NdiBoardTest, OtherRastersFitTheBoard)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string board = picture(1920, 1080, "uyvy422");
  Sender first("board", board, NDIlib_FourCC_video_type_UYVY, 1920, 1080, 3840, 30000, 1001,
               NDIlib_frame_format_type_interleaved, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(first.Made());
  ASSERT_NE(open("board"), nullptr);
  struct FitCase {
    const char* name;
    int w;
    const char* filter;
  };
  const FitCase cases[] = {{"half", 960, "scale=1920:1080"}, {"wider", 2048, "crop=1920:1080:64:0"}};
  for (const FitCase& k : cases) {
    const std::string pic = picture(k.w, 1080, "uyvy422", "smptehdbars");
    ASSERT_FALSE(pic.empty());
    const std::string want = convert(pic, "-f rawvideo -pix_fmt uyvy422 -s " + std::to_string(k.w) + "x1080",
                                     std::string("-filter_threads 1 -sws_flags neighbor -vf ") + k.filter +
                                         " -pix_fmt uyvy422 -f rawvideo");
    ASSERT_EQ(want.size(), board.size()) << k.name;
    Sender other(k.name, pic, NDIlib_FourCC_video_type_UYVY, k.w, 1080, 2 * k.w, 30000, 1001,
                 NDIlib_frame_format_type_interleaved, 2, NDIlib_send_timecode_synthesize);
    ASSERT_TRUE(other.Made());
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 20004;
    c.flags |= 0x2000u;
    snprintf(reinterpret_cast<char*>(c.data), sizeof(c.data), "LUMRIXTEST (%s)", k.name);
    ASSERT_EQ(avSetMode(&m_h, &c), 0) << k.name;
    bool fitted = false;
    for (int i = 0; i < 20 && !fitted; ++i) {
      DFRAME* f = next(1, 1);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->length, uint32_t(want.size()));
      fitted = memcmp(f->data, board.data(), board.size()) != 0;
      if (fitted) {
        EXPECT_EQ(memcmp(f->data, want.data(), want.size()), 0) << k.name;
      }
      avPutRecFrame(&m_h, 1, 1, f);
    }
    EXPECT_TRUE(fitted) << k.name;
    // Back to the board's own source before this one stops.
    snprintf(reinterpret_cast<char*>(c.data), sizeof(c.data), "LUMRIXTEST (board)");
    ASSERT_EQ(avSetMode(&m_h, &c), 0);
  }
}

// NTSC's DV-sized 480 lines on a board opened for 486: the picture keeps
// its lines at the top and black lines after it make up the board's height,
// as ffmpeg's pad of the same picture; on a 10-bit board the padded
// picture is ffmpeg's v210 of that pad.
TEST_F(NdiBoardTest, ShorterNtscPictureIsPaddedWithBlackLines)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  struct PadCase {
    const char* name;
    uint32_t bits;
    const char* codec;   // ffmpeg's output of the reference
  } cases[] = {{"yuv8", 8, "-pix_fmt uyvy422"}, {"yuv10", 10, "-c:v v210"}};
  const std::string board = picture(720, 486, "uyvy422");
  const std::string pic = picture(720, 480, "uyvy422", "smptebars");
  ASSERT_FALSE(board.empty());
  ASSERT_FALSE(pic.empty());
  Sender first("ntsc486", board, NDIlib_FourCC_video_type_UYVY, 720, 486, 1440, 30000, 1001,
               NDIlib_frame_format_type_interleaved, 2, NDIlib_send_timecode_synthesize);
  Sender other("ntsc480", pic, NDIlib_FourCC_video_type_UYVY, 720, 480, 1440, 30000, 1001,
               NDIlib_frame_format_type_interleaved, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(first.Made());
  ASSERT_TRUE(other.Made());
  for (const PadCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string want = convert(pic, "-f rawvideo -pix_fmt uyvy422 -s 720x480",
                                     std::string("-vf pad=720:486:0:0:black ") + k.codec + " -f rawvideo");
    setDword("XJQ\\Config", "DefaultBits", k.bits);
    CKVAVNDI* b = open("ntsc486");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(abs(b->m_vid.bmi.height), 486);
    ASSERT_EQ(b->m_vid.bmi.sizeImage, uint32_t(want.size()));
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = 20004;
    c.flags |= 0x2000u;
    snprintf(reinterpret_cast<char*>(c.data), sizeof(c.data), "LUMRIXTEST (ntsc480)");
    ASSERT_EQ(avSetMode(&m_h, &c), 0);
    // The board's own source's pictures until the switch, then the padded
    // ones: the first frame unlike the board source's must be the pad.
    const size_t lastLine = want.size() - want.size() / 486;
    bool padded = false;
    for (int i = 0; i < 40 && !padded; ++i) {
      DFRAME* f = next(1, 1);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(f->length, uint32_t(want.size()));
      padded = memcmp(f->data + lastLine, want.data() + lastLine, want.size() - lastLine) == 0;
      if (padded) {
        EXPECT_EQ(memcmp(f->data, want.data(), want.size()), 0);
      }
      avPutRecFrame(&m_h, 1, 1, f);
    }
    EXPECT_TRUE(padded) << "no picture of the 480-line source shown";
    avClose(&m_h);
    m_h = nullptr;
  }
}

// Record timing: an armed start time holds pictures back until it; an end
// records that many pictures and then no more.
TEST_F(NdiBoardTest, RecordStartsAtItsTimeAndStopsAfterItsFrames)
{
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("timed", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  ASSERT_NE(open("timed"), nullptr);
  auto drain = [&] {
    DFRAME* f = nullptr;
    while (avGetRecFrame(&m_h, 1, 1, &f) == 0 && f) avPutRecFrame(&m_h, 1, 1, f);
  };
  MEDIACMD c;
  initMediaCmd(&c, 3);
  const uint32_t at = vsyncGetCurMs() + 400;
  c.flags |= 0x10006u;
  c.item = int32_t(at);
  avSetMode(&m_h, &c);
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(vsyncMsDiff(f->ms, at), 0) << "recorded before its start time";
  avPutRecFrame(&m_h, 1, 1, f);

  struct EndCase {
    int32_t end;
  };
  for (const EndCase& e : {EndCase{3}, EndCase{1}}) {
    initMediaCmd(&c, 0);
    avSetMode(&m_h, &c);
    drain();
    initMediaCmd(&c, 4);
    c.flags |= 0x500u;
    c.start = 0;
    c.end = e.end;
    avSetMode(&m_h, &c);
    int32_t got = 0;
    while ((f = next(1, 1)) != nullptr) {
      ++got;
      avPutRecFrame(&m_h, 1, 1, f);
      if (got == e.end) break;
    }
    EXPECT_EQ(got, e.end);
    // Pictures keep arriving (the monitors see them), none is recorded.
    const uint32_t seen = dynamic_cast<CKVAVNDI*>(m_h->videoBoards[0])->m_pictures;
    ASSERT_TRUE(lumrixtest::waitFor(
        [&] { return dynamic_cast<CKVAVNDI*>(m_h->videoBoards[0])->m_pictures > seen + 5; }));
    f = nullptr;
    EXPECT_NE(avGetRecFrame(&m_h, 1, 1, &f) == 0 && f, true) << e.end;
    if (f) avPutRecFrame(&m_h, 1, 1, f);
  }
  s.Stop();
}

std::string dataText(const MEDIACMD& c)
{
  return std::string(reinterpret_cast<const char*>(c.data), strnlen(reinterpret_cast<const char*>(c.data), sizeof(c.data)));
}

std::string formatName(uint32_t sf)
{
  char name[64];
  return DevioSignalFormatName(sf, name, sizeof(name));
}

// Items 417 and 1028 name the format of the pictures arriving, 1029 the
// board's; the texts and fixed answers of the board's own table, and the
// source item 800 keeps for the next open.
TEST_F(NdiBoardTest, FormatItemsNameTheArrivingAndTheBoardsFormat)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("formats", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open("formats");
  ASSERT_NE(b, nullptr);
  DFRAME* f = next(1, 1);
  ASSERT_NE(f, nullptr);
  avPutRecFrame(&m_h, 1, 1, f);
  s.Stop();
  const uint32_t p720 = vidGetSignalFormat(60000, 1001, 1280, 720, 1);
  const uint32_t i1080 = vidGetSignalFormat(30000, 1001, 1920, 1080, 0);
  ASSERT_NE(p720, i1080);
  ASSERT_EQ(b->m_signalFormat, p720);

  struct ItemCase {
    int32_t command, number;
    int32_t answer, value, start;
    const char* text; // nullptr: not looked at
  };
  auto check = [&](const ItemCase* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const ItemCase& k = cases[i];
      MEDIACMD c;
      initMediaCmd(&c, k.command);
      c.item = k.number;
      c.value = 4242;
      c.start = 4343;
      EXPECT_EQ(int32_t(avSetMode(&m_h, &c)), k.answer) << k.number;
      EXPECT_EQ(c.value, k.value) << k.number;
      EXPECT_EQ(c.start, k.start) << k.number;
      if (k.text) {
        EXPECT_EQ(dataText(c), k.text) << k.number;
      }
    }
  };
  const std::string n720 = formatName(p720), n1080 = formatName(i1080);
  const std::string describe = n720 + " AVNDI", title = "AVNDI - LUMRIXTEST (formats)";
  const ItemCase before[] = {
      {14, 417, int32_t(p720), int32_t(p720), int32_t(p720), n720.c_str()},
      {14, 1028, 1, 1, int32_t(p720), n720.c_str()},
      {14, 1029, 1, 1, int32_t(p720), nullptr},
      {14, 60002, 1, 4242, 4343, title.c_str()},
      {14, 60003, 1, 1, 4343, describe.c_str()},
      {14, 602, 2, 2, 3, "Input"},
      {14, 601, 0, 0, 1, nullptr},
      {14, 600, 4242, 4242, 256, nullptr},
      {14, 730, 1, 1, 1, nullptr},
      {14, 744, 0, 0, 0, nullptr},
      {14, 228, -1, -1, 4343, nullptr},
      {15, 405, -1, -1, 4343, nullptr},
      {14, 903, 4242, 4242, 4343, nullptr},
      {14, 200, 1024, 1024, 1024, nullptr},
      {14, 201, 1024, 1024, 1584, nullptr},
      {15, 201, -1, 4242, 4343, nullptr},
      {14, 400, 256, 256, 0x3002100, nullptr},
      {15, 400, 1, 1, 4343, nullptr},
      {14, 800, 128, 128, 1, "ndi://LUMRIXTEST (formats)"},
  };
  check(before, sizeof(before) / sizeof(before[0]));

  // Item 800 keeps a source for the next open, without its "ndi://"; set
  // without a name it is refused.
  MEDIACMD set;
  initMediaCmd(&set, 15);
  set.item = 800;
  EXPECT_EQ(int32_t(avSetMode(&m_h, &set)), -1);
  DevioModeCopyText(&set, 0, "ndi://OTHER (next)");
  set.flags |= 0x2000u;
  EXPECT_EQ(int32_t(avSetMode(&m_h, &set)), 0);
  char stored[260] = {};
  uint32_t len = sizeof(stored);
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "XJQ\\Internal0\\IpConfig", "ndiSource", stored, &len, 0), 0);
  EXPECT_STREQ(stored, "OTHER (next)");

  // An interlaced 1080 picture arrives: the arriving format follows it,
  // the board's stays.
  const std::string big(1920 * 1080 * 2, '\x80');
  NDIlib_video_frame_v2_t v{};
  v.xres = 1920;
  v.yres = 1080;
  v.FourCC = NDIlib_FourCC_video_type_UYVY;
  v.frame_rate_N = 30000;
  v.frame_rate_D = 1001;
  v.frame_format_type = NDIlib_frame_format_type_interleaved;
  v.p_data = reinterpret_cast<uint8_t*>(const_cast<char*>(big.data()));
  v.line_stride_in_bytes = 3840;
  b->TakeVideo(v);
  const ItemCase after[] = {
      {14, 417, int32_t(i1080), int32_t(i1080), int32_t(i1080), n1080.c_str()},
      {14, 1028, 1, 1, int32_t(i1080), n1080.c_str()},
      {14, 1029, 1, 1, int32_t(p720), nullptr},
  };
  check(after, sizeof(after) / sizeof(after[0]));
}

// Playing, the board's status is the newest of its frame-status ring; a
// pause keeps it, and with flag 0x10 the frames still queued to play count.
TEST_F(NdiBoardTest, PlayAnswersTheNewestRingStatusAndPauseKeepsIt)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("ring", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 0, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open("ring");
  ASSERT_NE(b, nullptr);
  s.Stop();
  ASSERT_NE(b->m_playQ, nullptr);
  MEDIACMD c;
  initMediaCmd(&c, 2);
  avSetMode(&m_h, &c);
  std::unique_ptr<AvFrameStatus> st(new AvFrameStatus());
  for (int32_t n = 10; n <= 12; ++n) {
    st->frameNumber = n;
    st->tc1 = uint32_t(100 + n);
    b->m_frameAdd(st.get(), uint32_t(n), 0);
  }
  std::unique_ptr<AvFrameStatus> got(new AvFrameStatus());
  EXPECT_EQ(avFrame(m_h, 1, 1, got.get(), 0), 12u);
  EXPECT_EQ(got->tc1, 112u);
  // Frames queued to play when the pause comes are flushed.
  for (int32_t n = 13; n <= 14; ++n) ASSERT_TRUE(d_ListAddHead(b->m_playQ, fakeFrame(n)));
  initMediaCmd(&c, 1);
  avSetMode(&m_h, &c);
  EXPECT_EQ(d_ListCount(b->m_playQ), 0u);
  EXPECT_EQ(avFrame(m_h, 1, 1, got.get(), 0), 12u);
  EXPECT_EQ(got->tc1, 112u);
  for (int32_t n = 13; n <= 14; ++n) ASSERT_TRUE(d_ListAddHead(b->m_playQ, fakeFrame(n)));
  EXPECT_EQ(avFrame(m_h, 1, 1, got.get(), 0x10), 14u);
  EXPECT_EQ(avFrame(m_h, 1, 1, got.get(), 0x20), 3u);
  b->ClearPlayQ();
}

TEST_F(NdiBoardTest, UnnamedOpenTakesNoSource)
{
  CKVAVNDI b(0);
  EXPECT_EQ(b.Open(1, 0, 0, nullptr), -1);
}

} // namespace

// Item -3 sets the board's frame data offset: a multiple of 8 below 0x8000,
// anything else none (and the caller is told 0).
TEST_F(NdiBoardTest, FrameOffsetItemTakesOnlyWordAlignedOffsets)
{
  const std::string pic(1280 * 720 * 2, '\x80');
  Sender s("offsets", pic, NDIlib_FourCC_video_type_UYVY, 1280, 720, 2560, 60000, 1001,
           NDIlib_frame_format_type_progressive, 2, NDIlib_send_timecode_synthesize);
  ASSERT_TRUE(s.Made());
  CKVAVNDI* b = open("offsets");
  ASSERT_NE(b, nullptr);
  struct Case {
    int32_t value, answer, stored;
  };
  const Case cases[] = {
      {16, 16, 16}, {12, 0, 0}, {0x7FF8, 0x7FF8, 0x7FF8}, {0x8000, 0, 0}, {-8, 0, 0}, {8, 8, 8}, {0, 0, 0}, {7, 0, 0},
  };
  for (const Case& k : cases) {
    MEDIACMD c;
    initMediaCmd(&c, 15);
    c.item = -3;
    c.value = k.value;
    EXPECT_EQ(int32_t(avSetMode(&m_h, &c)), k.answer) << k.value;
    EXPECT_EQ(c.value, k.answer) << k.value;
    EXPECT_EQ(b->GetFrameTagWord(), k.stored) << k.value;
  }
  s.Stop();
}
