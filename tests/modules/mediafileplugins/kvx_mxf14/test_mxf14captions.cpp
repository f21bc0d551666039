// Captions into AS-11 X2 through the host: libx264's AVC-Intra 100
// pictures handed over with an SCC line's 608 pairs on the first frame
// (as the movie reader hands them) give the file an ancillary-data track
// and every edit unit an ancillary block after its sixteen sound
// elements, counted in the constant edit unit; ffprobe reads it without a
// word, our reader gives the pairs a pair a frame, mediainfo finds
// CEA-608, GStreamer reads to the end, the pictures stay the source's.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "configscratch.h"
#include "hostwrite.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;

TEST(Mxf14Captions, X2EditUnitsCarryTheAncillaryBlock)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  lumrixtest::ConfigScratch scratch("mxf14-captions");
  pt::TempDir dir;
  const std::string src = dir.path() + "/src.mxf", out = dir.path() + "/x2.mxf";
  ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=0.6 -c:v libx264 -avcintra-class 100 "
                "-pix_fmt yuv422p10le -flags +ildct -x264-params interlaced=1:tff=1 -f mxf '" + src + "' 2>&1"),
            "");
  std::vector<uint64_t> sizes;
  for (const std::string& l : lines(run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" +
                                        src + "'")))
    if (!l.empty()) sizes.push_back(std::stoull(l));
  const std::string pics = mxf8test::storedPictures(src);
  ASSERT_EQ(sizes.size(), 15u);

  // All the line's pairs on the first frame, field 1.
  std::string pairs;
  for (const char* p : mxf8test::kSccPairs) {
    const unsigned v = unsigned(std::stoul(p, nullptr, 16));
    pairs += char(v >> 8);
    pairs += char(v & 0xFF);
  }
  {
    MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 207);
    ASSERT_TRUE(h);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    vid.bmi.width = 1920;
    vid.bmi.height = 1080;
    vid.bmi.bitCount = 24;
    vid.fccHandler = vid.bmi.compression = 0x35316961u; // ai15
    vid.rate = 25;
    vid.scale = 1;
    vid.pictureFlags = XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
    XJQINFO xi;
    xjqInfoInit(&xi);
    ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, &xi), 0u);
    size_t at = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
      const std::string frame = pics.substr(at, sizes[k]);
      at += sizes[k];
      DFRAME rec = mxf8test::frameRecord(frame);
      if (k == 0) {
        rec.captionFlags = DFRAME_CC_FIELD1;
        rec.captionLength = uint32_t(pairs.size());
        memcpy(rec.caption, pairs.data(), pairs.size());
      }
      ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << k;
    }
    mfClose(&h);
  }

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  const std::string kinds = run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "'");
  EXPECT_EQ(kinds.substr(kinds.size() - 5), "\ndata") << kinds;
  // Edit units of 661,332 bytes and the block: key, length, the element
  // of one 608 packet (24 bytes) and a fill item's key and length.
  std::vector<uint64_t> starts;
  for (const std::string& l : lines(run("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" +
                                        out + "'")))
    if (!l.empty()) starts.push_back(std::stoull(l));
  ASSERT_EQ(starts.size(), 15u);
  for (size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k] - starts[k - 1], 661332u + 64u) << k;
  EXPECT_EQ(mxf8test::decodedPictureMd5(out, 7), mxf8test::decodedPictureMd5(src, 7));
  mxf8test::expectSccPairsAPairAFrame(out);
  EXPECT_EQ(run("mediainfo --Inform='Text;%Format%' '" + out + "'"), "CEA-608");
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");
}

} // namespace
