// The user's road: a 1080p60 y4m played through the preview engine to the
// display board (memory renderer) with four scopes shown through the
// engine's mode items (pe_play --scopes): the output gets every frame in
// order and each scope's worker takes the played frames.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "kvcfg.h"
#include "scopetest.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The board drops a frame that comes too late to show before the scopes
// see it. Under either checker's instrumentation on a loaded machine the
// frames (a 30 Mb/s MPEG-2 clip's most) miss their time at 1x, so the
// every-frame cases play slower there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kRealTimeSpeed = "0.2";
#else
constexpr const char* kRealTimeSpeed = "1";
#endif

class ScopePlay : public DevioStoreTest {};

TEST_F(ScopePlay, FourScopesSeeThePlayedFrames)
{
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  const std::string clip = m_dir + "/clip.y4m";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -frames:v 12 "
                         "-pix_fmt yuv422p '" + clip + "'").c_str()),
            0);
  // A tenth of the rate: the workers keep up with the frames on a loaded
  // machine (their queue keeps only the newest frame by design, and the
  // display board itself drops a frame that comes too late to show).
  const std::string cmd = std::string("env -u DISPLAY LUMRIX_CONFIG_DIR='") + m_dir + "' '" + tool +
                          "' --output=memory --speed=0.1 --timeout=90 --scopes=3,2,6,4 '" + clip + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<int32_t> frames;
  std::map<int, std::pair<unsigned, unsigned>> scopes; // slot: type, frames
  char line[128];
  while (fgets(line, sizeof line, p)) {
    int n;
    unsigned slot, type, taken;
    if (sscanf(line, "scope slot %u type %u frames %u", &slot, &type, &taken) == 3) scopes[int(slot)] = {type, taken};
    else if (sscanf(line, "frame %d", &n) == 1) frames.push_back(n);
  }
  ASSERT_EQ(pclose(p), 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(frames.back(), 11);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i], frames[i - 1]) << i;
  const unsigned types[4] = {3, 2, 6, 4};
  ASSERT_EQ(scopes.size(), 4u);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(scopes[s].first, types[s]);
    EXPECT_GE(scopes[s].second, kSanitized ? 1u : 10u) << "slot " << s;
    EXPECT_LE(scopes[s].second, 13u) << "slot " << s << ": a frame taken twice";
  }
}

// An 8-bit MPEG-2 MXF of SMPTE bars with luma 250 over the left quarter,
// and ffmpeg signalstats' YMAX of its first frame (-1 when unread).
double superWhiteClip(const std::string& clip)
{
  if (std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"smptebars=size=720x576:rate=25,format=yuv422p,"
                   "geq=lum='if(lt(X,W/4),250,lum(X,Y))':cb='cb(X,Y)':cr='cr(X,Y)'\" -frames:v 5 "
                   "-c:v mpeg2video -g 12 -bf 2 -b:v 30M -pix_fmt yuv422p '" + clip + "'")
                      .c_str()) != 0)
    return -1;
  double ymax = -1;
  FILE* p = popen(("ffmpeg -nostdin -loglevel error -i '" + clip +
                   "' -frames:v 1 -vf signalstats,metadata=print:file=- -f null - 2>/dev/null")
                      .c_str(),
                  "r");
  if (!p) return -1;
  char line[256];
  while (fgets(line, sizeof line, p)) sscanf(line, "lavfi.signalstats.YMAX=%lf", &ymax);
  pclose(p);
  return ymax;
}

// What pe_play --paused with a status and a histogram scope printed: the
// first frame judged with its luma maximum, the last histogram line, the
// position, and the program's exit status.
struct PausedJudgment {
  int status = -1, position = -1, first = -1, histSlot = -1, histFrame = -1, histPeak = -1;
  double firstYmax = -1;
};

PausedJudgment runPaused(const char* tool, const std::string& dir, const std::string& clip, const std::string& extra)
{
  PausedJudgment r;
  const std::string cmd = std::string("env -u DISPLAY LUMRIX_CONFIG_DIR='") + dir + "' '" + tool +
                          "' --output=memory --paused --timeout=60 --scopes=12,6 " + extra + "'" + clip +
                          "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    int n, hp;
    unsigned slot, e;
    double y, b;
    if (sscanf(line, "quality frame %d ymax %lf brng %lf events %x", &n, &y, &b, &e) == 4) {
      if (r.first < 0) {
        r.first = n;
        r.firstYmax = y;
      }
    } else if (sscanf(line, "histogram slot %u frame %d peak %d", &slot, &n, &hp) == 3) {
      r.histSlot = int(slot);
      r.histFrame = n;
      r.histPeak = hp;
    } else {
      sscanf(line, "frame %d", &r.position);
    }
  }
  r.status = pclose(p);
  return r;
}

// The picture shown at open of an 8-bit MPEG-2 MXF (luma 250 over the left
// quarter of SMPTE bars), paused and never played, as a status and a
// histogram scope judge it through the engine and the display board
// (memory renderer): the first frame judged is frame 0, and its luma
// maximum is ffmpeg signalstats' YMAX of that frame (the super-whites, not
// the 235 of a picture converted to RGB).
TEST_F(ScopePlay, PausedPictureAtOpenIsJudgedOnItsOwnSamples)
{
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  const std::string clip = m_dir + "/superwhite.mxf";
  const double ymax = superWhiteClip(clip);
  ASSERT_GE(ymax, 249);
  const PausedJudgment r = runPaused(tool, m_dir, clip, "");
  ASSERT_EQ(r.status, 0) << "no frame judged";
  EXPECT_EQ(r.position, 0) << "never played";
  EXPECT_EQ(r.first, 0);
  EXPECT_NEAR(r.firstYmax, ymax, 1) << "235 is the RGB-clipped maximum";
  EXPECT_EQ(r.histFrame, 0);
  EXPECT_NEAR(r.histPeak, ymax, 1);
}

// Scopes turned on while the picture shown at open stands, after the board
// handed that picture to its scope engine while the engine was still off:
// the still is shown again for them, so the status scope judges frame 0
// with ffmpeg signalstats' YMAX of it and the histogram's peak is that
// YMAX. Before, the picture never reached them and nothing was judged.
TEST_F(ScopePlay, ScopeTurnedOnWhilePausedTakesTheStandingPicture)
{
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  const std::string clip = m_dir + "/superwhite.mxf";
  const double ymax = superWhiteClip(clip);
  ASSERT_GE(ymax, 249);
  const PausedJudgment r = runPaused(tool, m_dir, clip, "--scopes-after-shown ");
  ASSERT_EQ(r.status, 0) << "the scopes turned on later never judged the picture";
  EXPECT_EQ(r.position, 0) << "never played";
  EXPECT_EQ(r.first, 0);
  EXPECT_NEAR(r.firstYmax, ymax, 1);
  EXPECT_EQ(r.histSlot, 1);
  EXPECT_EQ(r.histFrame, 0);
  EXPECT_NEAR(r.histPeak, ymax, 1);
}

} // namespace

namespace {

// 8-bit clips played at 1x (slower under a checker, see above) through the
// engine to the display board (memory renderer) with a status and a
// histogram scope: the analysis reads the
// picture's own Y'CbCr samples, so its luma maximum and broadcast-illegal
// share are ffmpeg signalstats' YMAX and BRNG on every frame (RGB would
// clip the super-whites at 235 and leave the analysis nothing to read), it
// judges every frame played, and the BroadcastIllegal event is written on
// exactly the frames above the 3 % limit. Frame n has luma 250 over the
// left 25 %, 1 %, none or 10 % of its width (n mod 4) on SMPTE bars.
struct EightBitClip {
  const char* name;
  const char* file;
  const char* codec; // ffmpeg's options for the clip
  double ymaxTolerance, brngTolerance; // decoders of long-GOP clips differ a little from ffmpeg's
};

const EightBitClip kEightBitClips[] = {
    {"mpeg2_422_mxf", "bars.mxf", "-c:v mpeg2video -g 12 -bf 2 -b:v 30M -pix_fmt yuv422p", 1, 0.05},
    {"y4m_422", "bars.y4m", "-pix_fmt yuv422p", 0, 0.001},
    {"h264_420_mov", "bars.mov", "-c:v libx264 -preset ultrafast -g 25 -bf 2 -crf 10 -pix_fmt yuv420p", 1, 0.05},
};

class ScopePlayEightBit : public DevioStoreTest, public ::testing::WithParamInterface<EightBitClip> {};

TEST_P(ScopePlayEightBit, StatusJudgesEveryFrameOnItsOwnSamples)
{
  if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
  const EightBitClip& c = GetParam();
  const char* tool = getenv("PE_PLAY");
  ASSERT_NE(tool, nullptr);
  const int N = 50;
  const std::string clip = m_dir + "/" + c.file, stats = m_dir + "/stats.txt";
  const std::string graph =
      "smptebars=size=720x576:rate=25,format=yuv422p,"
      "geq=lum='if(lt(X,W*(0.25*eq(mod(N,4),0)+0.01*eq(mod(N,4),1)+0.1*eq(mod(N,4),3))),250,lum(X,Y))':"
      "cb='cb(X,Y)':cr='cr(X,Y)'";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"" + graph + "\" -frames:v " +
                         std::to_string(N) + " " + c.codec + " '" + clip + "'")
                            .c_str()),
            0);
  // ffmpeg's own reading of the clip, frame by frame.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + clip +
                         "' -vf signalstats=stat=brng,metadata=print:file='" + stats + "' -f null -")
                            .c_str()),
            0);
  std::vector<double> ymax, brng;
  {
    FILE* f = fopen(stats.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    double v;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "lavfi.signalstats.YMAX=%lf", &v) == 1) ymax.push_back(v);
      if (sscanf(line, "lavfi.signalstats.BRNG=%lf", &v) == 1) brng.push_back(100 * v);
    }
    fclose(f);
  }
  ASSERT_EQ(ymax.size(), size_t(N));
  ASSERT_EQ(brng.size(), size_t(N));
  // The broadcast-illegal check on at 3 %, as the event dialog stores it.
  setString("XJQ\\Advanced\\Limits\\BroadcastIllegal", "BroadcastIllegal", "3.0");
  setDword("XJQ\\Advanced\\Limits\\BroadcastIllegal", "Enabled", 1);
  kvCFGClose(KV_CFG_SHARED, 1); // saved for the player

  const std::string cmd = std::string("env -u DISPLAY LUMRIX_CONFIG_DIR='") + m_dir + "' '" + tool +
                          "' --output=memory --timeout=90 --speed=" + std::string(kRealTimeSpeed) +
                          " --scopes=12,6 '" + clip + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<int, int> judged;   // frame: times analysed
  int illegalFrames = 0;       // analyses that wrote the BroadcastIllegal event
  int illegalEvents = 0;       // BroadcastIllegal events in the log
  unsigned analysed = 0, dropped = 1;
  int histFrame = -1, histPeak = -1;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    int n, hp;
    unsigned slot, e;
    double y, b;
    char key[64], tc[32];
    if (sscanf(line, "quality frame %d ymax %lf brng %lf events %x", &n, &y, &b, &e) == 4) {
      ASSERT_GE(n, 0);
      ASSERT_LT(n, N);
      ++judged[n];
      EXPECT_NEAR(y, ymax[size_t(n)], c.ymaxTolerance) << "frame " << n;
      EXPECT_NEAR(b, brng[size_t(n)], c.brngTolerance) << "frame " << n;
      const bool event = (e & 0x8u) != 0;
      EXPECT_EQ(event, brng[size_t(n)] > 3.0) << "frame " << n << " BRNG " << brng[size_t(n)] << " %";
      illegalFrames += event;
    } else if (sscanf(line, "analysed %u dropped %u", &analysed, &dropped) == 2) {
    } else if (sscanf(line, "histogram slot %u frame %d peak %d", &slot, &n, &hp) == 3) {
      histFrame = n;
      histPeak = hp;
    } else if (sscanf(line, "event %63s %31s", key, tc) == 2) {
      illegalEvents += std::string(key) == "BroadcastIllegal";
    }
  }
  ASSERT_EQ(pclose(p), 0);
  // Every frame played was judged (the paused first picture may be judged
  // once more when play starts), none dropped.
  EXPECT_EQ(judged.size(), size_t(N));
  for (const auto& j : judged) EXPECT_LE(j.second, 2) << "frame " << j.first;
  EXPECT_GE(analysed, unsigned(N));
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(illegalEvents, illegalFrames) << "the events the log holds are the analyses' own";
  EXPECT_GT(illegalFrames, 0);
  // The histogram's luma peak of its last frame is the frame's own YMAX.
  ASSERT_GE(histFrame, 0);
  ASSERT_LT(histFrame, N);
  EXPECT_NEAR(histPeak, ymax[size_t(histFrame)], c.ymaxTolerance);
}

INSTANTIATE_TEST_SUITE_P(Clips, ScopePlayEightBit, ::testing::ValuesIn(kEightBitClips),
                         [](const ::testing::TestParamInfo<EightBitClip>& i) { return std::string(i.param.name); });

} // namespace
