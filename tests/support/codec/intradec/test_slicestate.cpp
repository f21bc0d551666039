// The deblocking settings of each slice reach every one of its macroblocks:
// pictures decoded into buffers that last held pictures of other settings
// (filter off, other offsets, several slices) are filtered as their own
// slices say, as ffmpeg filters the same stream.
#include <gtest/gtest.h>

#include <stdio.h>

#include "idec_decode.h"

using namespace idectest;

TEST(SliceDeblockState, PicturesOfOtherSettingsBeforeDoNotLeak)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  // The same picture size and tools; x264 writes the parameter sets again
  // before each part.
  const char* parts[] = {"no-deblock=1", "deblock=-2,1:slices=3", "no-deblock=1:slices=2", "deblock=3,-3",
                         "slices=4", "no-deblock=1"};
  Bytes all;
  int n = 0;
  for (const char* params : parts) {
    const std::string part = workDir() + "/slicestate-" + std::to_string(n++) + ".h264";
    ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 2 "
                      "-c:v libx264 -preset medium -x264-params keyint=1:cabac=0:qp=36:" + std::string(params) +
                      " -y '" + part + "' >/dev/null 2>&1")
                         .c_str()),
              0);
    const Bytes b = bytesOf(part);
    all.insert(all.end(), b.begin(), b.end());
  }
  const std::string path = workDir() + "/slicestate.h264";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(all.data(), 1, all.size(), f);
  fclose(f);
  // Two pictures a part: a frame differing at k belongs to part k / 2.
  expectFramesAsFfmpegs(all, ffmpegFrames(path), 12, {1, 2, 15});
}
