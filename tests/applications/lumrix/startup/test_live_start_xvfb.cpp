// lumrix started with a live name, as the real program under Xvfb: an SRT
// caller to ffmpeg's listener and a UDP stream from ffmpeg show their status
// and then the stream's picture in the video area, ffmpeg's decode of the
// same encode (the pattern is still and smooth, so any picture of the
// stream is frame 0's, and the area's scaling keeps it).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "startuptest.h"
#include "udpsender.h"
#include "xvfb.h"

namespace {

using starttest::Scratch;
using starttest::Started;

constexpr int kScreenW = 1600, kScreenH = 1000;
const char* const kSource = "nullsrc=size=1280x720:rate=25,geq=lum=40+X/10+Y/10:cb=128+(X-640)/8:cr=128+(Y-360)/6";
const char* const kCodec = "-pix_fmt yuv420p -c:v mpeg2video -q:v 2 -g 12";

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class LiveStart : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override
  {
    for (const char* tool : {"Xvfb", "ffmpeg"})
      if (!starttest::haveTool(tool)) {
        const char* ci = getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << tool << " is needed";
        GTEST_SKIP() << tool << " is not installed";
      }
    ASSERT_TRUE(m.ok());
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ref = m.dir() + "/ref.ts";
    ASSERT_EQ(starttest::shell(std::string("ffmpeg -v error -y -f lavfi -i '") + kSource + "' -frames:v 3 " + kCodec +
                               " " + starttest::quoted(ref)),
              0);
  }
  std::map<std::string, std::string> display() const
  {
    return {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  }
  std::string grab() const
  {
    return starttest::capture("ffmpeg -v error -f x11grab -draw_mouse 0 -video_size " + std::to_string(kScreenW) + "x" +
                              std::to_string(kScreenH) + " -i " + x.display() +
                              " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  }
  // The video area: the run of lit pixels through the screen's centre
  // (the window's background and the gap above its controls are black).
  static Box videoArea(const std::string& rgb)
  {
    auto lit = [&](int px, int py) {
      const size_t i = (size_t(py) * kScreenW + size_t(px)) * 3;
      return uint8_t(rgb[i]) + uint8_t(rgb[i + 1]) + uint8_t(rgb[i + 2]) > 24;
    };
    Box b;
    const int cx = kScreenW / 2, cy = kScreenH / 2;
    if (rgb.size() != size_t(kScreenW) * kScreenH * 3 || !lit(cx, cy)) return b;
    int l = cx, r = cx, t = cy, bo = cy;
    while (l > 0 && lit(l - 1, cy)) --l;
    while (r + 1 < kScreenW && lit(r + 1, cy)) ++r;
    while (t > 0 && lit(cx, t - 1)) --t;
    while (bo + 1 < kScreenH && lit(cx, bo + 1)) ++bo;
    b = {l, t, r - l + 1, bo - t + 1};
    return b;
  }
  // PSNR of the area's inside (the edges' few pixels blend with the
  // background) against ffmpeg's decode scaled to the area's size.
  double areaPsnr(const std::string& rgb, const Box& b) const
  {
    if (b.w < 200 || b.h < 100) return 0;
    const std::string want = starttest::capture(
        "ffmpeg -v error -i " + starttest::quoted(ref) + " -frames:v 1 -vf scale=" + std::to_string(b.w) + ":" +
        std::to_string(b.h) + ":flags=bilinear:in_color_matrix=bt709,format=rgb24 -f rawvideo - 2>/dev/null");
    if (want.size() != size_t(b.w) * b.h * 3) return 0;
    const int edge = 6;
    double sum = 0;
    size_t n = 0;
    for (int yy = edge; yy < b.h - edge; ++yy)
      for (int xx = edge; xx < b.w - edge; ++xx)
        for (int c = 0; c < 3; ++c) {
          const double d = double(uint8_t(rgb[(size_t(b.y + yy) * kScreenW + size_t(b.x + xx)) * 3 + c])) -
                           double(uint8_t(want[(size_t(yy) * b.w + size_t(xx)) * 3 + c]));
          sum += d * d;
          ++n;
        }
    const double mse = sum / double(n);
    return mse <= 1e-10 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }

  Scratch m;
  lumrixtest::Xvfb x{"1600x1000x24"};
  std::string ref;
};

TEST_P(LiveStart, ShowsTheStatusThenTheSendersPicture)
{
  const bool srt = GetParam();
  lumrixtest::UdpStreamSender sender(kSource, kCodec, 90, srt);
  ASSERT_TRUE(sender.started());
  if (srt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sender.portBound() && sender.running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sender.portBound()) << "ffmpeg's listener did not start";
  }
  Started run(m, {sender.url()}, display());
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(starttest::waitForLog(m, "Main window shown", &run)) << m.logText();
  ASSERT_TRUE(starttest::waitForLog(m, "First picture shown (1280x720)", &run)) << m.logText();
  const std::string log = m.logText();
  EXPECT_NE(log.find(srt ? "SRT connected to " + sender.url() : "CMFWexl status"), std::string::npos) << log;
  EXPECT_NE(log.find("CMFWexl status"), std::string::npos) << "the source's status is reported: " << log;

  double best = 0;
  Box area;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (best < 40.0 && std::chrono::steady_clock::now() < until && !run.finished()) {
    const std::string rgb = grab();
    area = videoArea(rgb);
    best = std::max(best, areaPsnr(rgb, area));
    if (best < 40.0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(best, 40.0) << "PSNR of the video area (" << area.w << "x" << area.h << " at " << area.x << ","
                        << area.y << ") against ffmpeg's decode";
  // The picture stays while the stream plays: no grab in between shows an
  // empty (blue) or other picture.
  double worst = best;
  for (int i = 0; i < 8 && best >= 40.0; ++i) {
    const std::string rgb = grab();
    worst = std::min(worst, areaPsnr(rgb, videoArea(rgb)));
  }
  EXPECT_GE(worst, 40.0) << "a later grab of the video area left ffmpeg's picture";
  RecordProperty("screen_psnr", std::to_string(best));
  RecordProperty("worst_screen_psnr", std::to_string(worst));
  EXPECT_TRUE(sender.running()) << "the stream ended before the checks";
  EXPECT_FALSE(run.finished()) << "the program ended while playing";
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(60), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, LiveStart, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "SrtCaller" : "Udp"); });

#if defined(__SANITIZE_ADDRESS__)
// The live sources' libraries leave many dynamic TLS blocks; with the
// runtime's __tls_get_addr hook on, one that lands 16 bytes into a page
// makes the leak check's tracer fault at exit now and then (status 134 after
// a run that went well). The program keeps the hook off under the options CI
// gives, and an option given still wins.
TEST(LiveStartLeakCheck, RunsWithoutTheTlsHookUnlessAsked)
{
  Scratch m;
  ASSERT_TRUE(m.ok());
  const struct {
    const char* options;
    const char* want;
  } rows[] = {
      {"detect_leaks=1:abort_on_error=1:help=1", "(Current Value: false)"},
      {"detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=1:help=1", "(Current Value: true)"},
  };
  for (const auto& row : rows) {
    const starttest::Run r = m.run({"--help"}, {{"ASAN_OPTIONS", row.options}, {"QT_QPA_PLATFORM", "offscreen"}});
    const size_t at = r.err.find("\tintercept_tls_get_addr\n");
    ASSERT_NE(at, std::string::npos) << row.options << ": " << r.err.substr(0, 2000);
    const std::string line = r.err.substr(at, r.err.find('\n', r.err.find('\n', at) + 1) - at);
    EXPECT_NE(line.find(row.want), std::string::npos) << row.options << ": " << line;
  }
}
#endif

} // namespace
