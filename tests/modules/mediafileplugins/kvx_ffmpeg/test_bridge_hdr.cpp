// The HDR text of a clip read through the FFmpeg bridge: the mastering
// display and content light values in its information record are the ones
// ffprobe reads from the clip's first picture, and the pictures are still
// ffmpeg's decode from the first one on.
#include <math.h>

#include "bridge_util.h"
#include "../hdr_probe.h"
#include "../mov_sample_entry.h"
#include "xjqutil.h"

namespace {

using hdrprobe::expectValues;

std::map<std::string, std::string> probeSideData(const std::string& path, bool stream = false)
{
  return hdrprobe::sideData(path, stream);
}

TEST(BridgeHdr, InformationRecordGivesFfprobesMasteringAndLightLevels)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  // A 10-bit HEVC clip of BT.2020 pictures with x265's SEI values `params`.
  const auto hevc = [](const std::string& params, const char* trc) {
    return "-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 3 -pix_fmt yuv422p10le -c:v libx265 -preset ultrafast "
           "-x265-params " + bt::q("log-level=error" + params) +
           " -color_primaries bt2020 -colorspace bt2020nc -color_trc " + trc;
  };
  const struct {
    const char* name;
    std::string args;
    uint32_t present;  // the parts the text must hold
  } cases[] = {
      {"pq_mastering_cll.mkv",
       hevc(":master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400",
            "smpte2084"),
       XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"pq_mastering_cll.mp4",
       hevc(":master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1):max-cll=4000,1200",
            "smpte2084"),
       XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"hlg_cll.mkv", hevc(":max-cll=600,200", "arib-std-b67"), XJQ_HDR_LIGHT_LEVEL},
      {"pq_no_values.mkv", hevc("", "smpte2084"), 0},
      {"untagged.mkv", "-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 3 -c:v libx264 -pix_fmt yuv420p", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = bt::fixture(c.name, c.args);
    if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg with libx265";
    const std::map<std::string, std::string> sd = probeSideData(path);
    // The fixture holds what it claims.
    ASSERT_EQ(sd.count("red_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    ASSERT_EQ(sd.count("max_content") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);

    bt::Source s(path, 187);  // the bridge, not the MOV reader, for .mp4 too
    ASSERT_NE(s.h, nullptr);
    XJQINFO info{};
    ASSERT_EQ(mfGetFileInfo(&s.h, s.videoMask, nullptr, nullptr, nullptr, &info), 0u);
    const std::string text = info.text[XJQID_HDR] ? info.text[XJQID_HDR] : "";
    xjqInfoDelete(&info);
    expectValues(text, c.present, sd);
    // Looking at the first picture leaves the reading where it was.
    const auto want = bt::framemd5(path, s.vid.bmi.compression == XJQ_FCC('0', '1', '2', 'v') ? "-c:v v210" : "-pix_fmt uyvy422");
    ASSERT_EQ(s.vid.length, want.size());
    for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
  }
}

// Stream-level values (a MOV's boxes, a Matroska track's mastering
// metadata) are taken whatever the clip's colour tags say: only the look at
// the first picture is kept to BT.2020, PQ and HLG clips.
TEST(BridgeHdr, StreamValuesOfUntaggedClips)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string mov = bt::fixture("stream_hdr.mov", "-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 3 -c:v libx264 "
                                                        "-pix_fmt yuv420p -color_primaries bt709");
  ASSERT_FALSE(mov.empty());
  std::vector<uint8_t> boxes = movbox::mdcv({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 50);
  const std::vector<uint8_t> cll = movbox::box("clli", {1000, 400}, 2);
  boxes.insert(boxes.end(), cll.begin(), cll.end());
  ASSERT_TRUE(movbox::addToSampleEntry(mov, boxes));
  const std::string mkv = bt::fixtureDir().file("stream_hdr.mkv");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + bt::q(mov) + " -c copy -y " + bt::q(mkv)), 0);
  for (const std::string& path : {mov, mkv}) {
    SCOPED_TRACE(path);
    const std::map<std::string, std::string> sd = probeSideData(path, true);
    ASSERT_EQ(sd.count("red_x"), 1u) << "the fixture has stream mastering values";
    ASSERT_EQ(sd.count("max_content"), 1u);

    bt::Source s(path, 187);
    ASSERT_NE(s.h, nullptr);
    EXPECT_EQ(xjqVideoColour(&s.vid).primaries, 1u) << "tagged BT.709: no look at the first picture";
    XJQINFO info{};
    ASSERT_EQ(mfGetFileInfo(&s.h, s.videoMask, nullptr, nullptr, nullptr, &info), 0u);
    const std::string text = info.text[XJQID_HDR] ? info.text[XJQID_HDR] : "";
    xjqInfoDelete(&info);
    expectValues(text, XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL, sd);
    const auto want = bt::framemd5(path, "-pix_fmt uyvy422");
    ASSERT_EQ(s.vid.length, want.size());
    for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n;
  }
}

} // namespace
