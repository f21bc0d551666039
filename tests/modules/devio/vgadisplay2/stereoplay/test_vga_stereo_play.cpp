// A stereo pair played in a loop while the caller changes how its eyes are
// composed, as the compare panel does from the window's thread: each new
// choice reaches the frames played after it, and the play thread's reading
// of the choices never races the caller's writing (run under the thread
// checker).
#include <set>

#include "stereotest.h"

namespace {

using namespace picturetest;
using namespace stereotest;

// Every frame of one eye as ffmpeg's BGRA picture, in order.
std::vector<std::vector<uint8_t>> eyeFrames(const std::string& path)
{
  const std::string cmd = "ffmpeg -v error -i '" + path +
                          "' -vf format=yuv422p,scale=in_color_matrix=bt601:flags=neighbor+accurate_rnd+full_chroma_int,"
                          "format=bgra -f rawvideo -pix_fmt bgra -";
  const std::string out = run(cmd);
  const size_t one = (size_t)kW * kH * 4;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + one <= out.size(); at += one) frames.emplace_back(out.begin() + long(at), out.begin() + long(at + one));
  return frames;
}

class StereoPlay : public StereoDisplay {};

TEST_F(StereoPlay, ModesChangedDuringPlayShowOnTheFramesPlayedAfter)
{
  const std::vector<std::vector<uint8_t>> left = eyeFrames(path(kLeft)), right = eyeFrames(path(kRight));
  ASSERT_EQ(left.size(), (size_t)kFrames);
  ASSERT_EQ(right.size(), (size_t)kFrames);
  openPair(kLeft, kRight, "play.kv3d");
  KVPreview_SetPlayMode(m_engine, KVPREVIEW_MODE_LOOP);
  ASSERT_EQ(KVPreview_Play(m_engine), 0);
  std::set<int32_t> played;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A burst of changes while frames are composed: every setting the
    // panel's rows write, then the mode to be seen.
    for (int k = 0; k < 20; ++k) {
      setItem(64256, k % 2 ? 0x400 : 0x200);
      setItem(64257, k % 4);
      setItem(64258, 0x1000 * k);
      setItem(64259, 0x800 * k);
      setItem(64260, 8 * k);
      setItem(64261, 6 * k);
      setItem(64263, k % 3);
    }
    // Back to a plain picture: no grid over it.
    setItem(64263, 0);
    const bool leftEye = round % 2 == 0;
    const int32_t mode = leftEye ? 0x1 : 0x2;
    ASSERT_EQ(setItem(64256, mode), mode);
    const auto& eye = leftEye ? left : right;
    int32_t frame = -1;
    double best = 0;
    const bool seen = waitFor(
        [&] {
          int32_t n = frame;
          const std::vector<uint8_t> p = thumbnail(m_engine, kW, kH, &n);
          if (p.empty() || n < 0 || n >= kFrames) return false;
          played.insert(n);
          const double q = psnr(p, eye[(size_t)n]);
          best = std::max(best, q);
          frame = n;
          return q >= 40.0;
        },
        20000);
    EXPECT_TRUE(seen) << (leftEye ? "left" : "right") << " eye never shown alone; best " << best << " dB";
  }
  KVPreview_Stop(m_engine);
  // The pictures compared came from play, not from one paused frame.
  EXPECT_GE(played.size(), 3u);
}

} // namespace
