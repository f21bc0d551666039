// Captions written with the frames on an ancillary data track (SMPTE ST
// 436): CEA-608 pairs of an SCC file (in a movie ffmpeg makes, read back by
// the movie reader as one record of all the line's pairs) go out a pair a
// frame; CEA-708 CDPs go out as they are. ffprobe reads the file silently
// with a data stream, mediainfo lists the captions, GStreamer's demuxer
// reaches its end and our reader gives each frame's bytes back.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "../plugin_test_util.h"
#include "clipcore.h"
#include "kvcaption.h"
#include "mxf8util.h"
#include "realtimeindex.h"
#include "rtinutil.h"
#include "tcconv.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf8test::lines;
using mxf8test::ourCaptions;
using mxf8test::tool;

struct CaptionRow {
  const char* name;
  const char* video; // ffmpeg's picture options of the movie
};

const CaptionRow kRows[] = {
    {"dv25_2997", "-c:v dvvideo -pix_fmt yuv411p"},                  // units of one size, an ANC slot each
    {"mpeg2_long_gop", "-c:v mpeg2video -pix_fmt yuv422p -bf 2 -g 12"}, // units as the pictures come
};

void PrintTo(const CaptionRow& r, std::ostream* os) { *os << r.name; }

class Mxf8Captions : public ::testing::TestWithParam<CaptionRow> {};

TEST_P(Mxf8Captions, SccPairsGoOutAPairAFrameOnTheAncillaryTrack)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-launch-1.0");
  const CaptionRow& r = GetParam();
  pt::TempDir dir;
  const std::string scc = dir.path() + "/cc.scc", src = dir.path() + "/cc.mov", out = dir.path() + "/cc.mxf";
  ASSERT_TRUE(mxf8test::writeScc(scc));
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=720x480:r=30000/1001:d=1 -i '" + scc + "' " + r.video +
      " -c:s copy -map 0 -map 1 -timecode '01:00:00;00' '" + src + "'");
  {
    mxf8test::ScratchStore store("mxf8captions");
    store.set("Brantor\\Advanced", "WriteRUZuvorFile", 1);
    ASSERT_EQ(system(("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' 172 2>/dev/null").c_str()), 0);
  }

  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  // The index's data track (after the picture's): each frame's ancillary
  // element value where ffprobe puts the data packet, plus key and length;
  // both tracks' timecodes packed as 29.97 drop-frame (01:00:00;00 is frame
  // 107892), the type in the flags' low byte.
  EXPECT_EQ(mxf8test::expectAncEntriesAtDataPackets(out, dir.path() + "/cc.rtin", 1, 107892, 4, true), 30u);
  const std::string kinds = run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "'");
  EXPECT_EQ(kinds.rfind("video", 0), 0u) << kinds;
  EXPECT_EQ(kinds.substr(kinds.size() - 5), "\ndata") << kinds;
  EXPECT_EQ(mxf8test::packetMd5s(out), mxf8test::packetMd5s(src));
  const std::string info = run("mediainfo --Inform='Text;%Format%,%MuxingMode%' '" + out + "'");
  EXPECT_NE(info.find("CEA-608"), std::string::npos) << info;
  EXPECT_NE(run("mediainfo '" + out + "'").find("Closed / Complete"), std::string::npos);
  EXPECT_EQ(mxf8test::gstreamerEnd(out), "eos");

  mxf8test::expectSccPairsAPairAFrame(out);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Mxf8Captions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CaptionRow>& i) { return std::string(i.param.name); });

// CEA-708 CDPs through the host (each frame its own, numbered by the frame,
// with a pop-on "HI" on field 1): our reader returns each frame's packet byte for
// byte, mediainfo lists the CDPs' caption service. A caption length past
// the area and a 0x2000 record shorter than its 4-byte word are bounded:
// the frames stand, their elements carry no packet.
TEST(Mxf8CaptionsCdp, EveryFramesCdpComesBackFromTheAncillaryTrack)
{
  LUMRIX_NEED_TOOLS("ffprobe", "mediainfo");
  pt::TempDir dir;
  const std::string path = dir.path() + "/cdp.mxf";
  MFHANDLE h = mxf8test::openSmallPictureTarget(path, XJQ_FCC('2', 'v', 'u', 'y'), 16, 30000, 1001);
  ASSERT_TRUE(h);
  std::vector<uint8_t> pic(64 * 48 * 2, 0x80);
  std::vector<std::vector<uint8_t>> written;
  const uint32_t frames = 8;
  for (uint32_t n = 0; n < frames; ++n) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    rec.data = pic.data();
    rec.capacity = rec.length = uint32_t(pic.size());
    if (n < 6) {
      // Pop-on "HI": load, text, end of caption (each command twice).
      static const uint16_t kField1[6] = {0x9420, 0x9420, 0xC849, 0x942F, 0x942F, 0x8080};
      const KvCCTriple t[2] = {{1, 0, uint8_t(kField1[n] >> 8), uint8_t(kField1[n])}, {1, 1, 0x80, 0x80}};
      uint8_t* area = rec.caption;
      const uint8_t head[7] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0};
      memcpy(area, head, sizeof head);
      const size_t cdp = kvBuildCdp(t, 2, 4, uint16_t(n), area + 7, sizeof rec.caption - 7);
      ASSERT_GT(cdp, 0u);
      area[6] = uint8_t(cdp);
      rec.captionFlags = 0x1000;
      rec.captionLength = uint32_t(cdp + 7);
      written.emplace_back(area + 4, area + 7 + cdp);
    } else if (n == 6) {
      rec.captionFlags = 0x1000;
      rec.captionLength = 0xFFFFFFFFu; // past the area: only the area is read
      memset(rec.caption, 0, sizeof rec.caption);
      rec.caption[4] = 0x61;
      rec.caption[5] = 0x01;
      rec.caption[6] = 0xFF; // a count past what the words hold is cut to them
    } else {
      rec.captionFlags = 0x2000;
      rec.captionLength = 3; // shorter than its word: no element value
    }
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << n;
  }
  ASSERT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(run("ffprobe -v error '" + path + "' 2>&1"), "");
  const std::string count =
      run("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'");
  EXPECT_EQ(count, std::to_string(frames));
  const std::string listed = run("mediainfo '" + path + "'");
  EXPECT_NE(listed.find("Closed / Complete"), std::string::npos);
  EXPECT_NE(listed.find("Ancillary data / CDP"), std::string::npos) << listed; // its 608 service, CC1

  uint32_t flags = 0;
  const auto got = ourCaptions(path, &flags);
  ASSERT_GE(got.size(), written.size());
  EXPECT_EQ(flags & 0x21000u, 0x21000u);
  for (uint32_t k = 0; k < written.size(); ++k) {
    EXPECT_EQ(got[k].first, k);
    // The packet as the area holds it: source word, then DID, SDID, count, CDP.
    ASSERT_GE(got[k].second.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(got[k].second.begin() + 4, got[k].second.end()), written[k]) << "frame " << k;
  }
  // Frame 6: one packet, its count cut to the area's words; frame 7 none.
  for (uint32_t k = uint32_t(written.size()); k < got.size(); ++k) {
    EXPECT_EQ(got[k].first, 6u);
    ASSERT_GE(got[k].second.size(), 7u);
    EXPECT_EQ(got[k].second[6], uint8_t(got[k].second.size() - 7));
  }
}

} // namespace
