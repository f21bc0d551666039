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

#include "scopetest.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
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

} // namespace
