// The mfreadall tool on a transport stream: -c prints every stored frame's
// MD5 as ffmpeg's framemd5 does, -r the same bytes at random positions.
#include <map>

#include "tsrfixtures.h"

namespace {

// Runs the mfreadall tool on an ffmpeg-made clip and checks each frame line it prints against the
// packet sizes and MD5s that tsrfix::Probe gives. It skips when MFREADALL names no tool.
TEST(TsrMfreadall, StoredFramesAreFramemd5s)
{
  const char* tool = getenv("MFREADALL");
  if (!tool || !*tool) GTEST_SKIP() << "no mfreadall";
  const std::string path = tsrfix::Make(
      "tool.ts", tsrfix::Ffmpeg(tsrfix::Source(2) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 12 "
                                                    "-f mpegts {out}"));
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const tsrfix::Facts facts = tsrfix::Probe(path);
  ASSERT_FALSE(facts.packets.empty());
  const std::string out = pt::runText(std::string(tool) + " -c -r 20 '" + path + "'");
  uint32_t inOrder = 0, random = 0;
  std::map<uint32_t, uint32_t> seen;
  for (const std::string& line : tsrfix::Split(out, '\n')) {
    unsigned n = 0, size = 0;
    char md5[40] = {};
    if (sscanf(line.c_str(), "frame %u: %u bytes md5 %32s", &n, &size, md5) != 3) continue;
    ASSERT_LT(n, facts.packets.size()) << line;
    EXPECT_EQ(size, facts.packets[n].size) << line;
    EXPECT_EQ(std::string(md5), facts.packets[n].md5) << line;
    // The first sight of the next expected number counts as the ordered pass, anything else as a
    // random read: once 0 to 49 have come, a further 7 is random. The sums must be the packet
    // count and the 20 asked for.
    if (seen[n]++ == 0 && n == inOrder) ++inOrder;
    else ++random;
  }
  EXPECT_EQ(inOrder, facts.packets.size());
  EXPECT_EQ(random, 20u);
}

}  // namespace
