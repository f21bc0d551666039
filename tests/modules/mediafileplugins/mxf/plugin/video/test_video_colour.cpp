// The colour description of ffmpeg-made MXF files through the host: the
// video record's range, primaries, transfer and matrix words are the codes
// ffprobe reads from the picture descriptor's labels and reference levels,
// 0 where it reads none; the frames are still ffmpeg's packets; the
// descriptor's mastering display items give the HDR text with ffprobe's values.
#include "colour_probe.h"
#include "hdr_probe.h"
#include "mov_sample_entry.h"
#include "plugin_test_util.h"
#include "videomd5.h"

#include <sstream>

namespace {

TEST(MxfVideoColour, RecordWordsAreFfprobesCodes)
{
  const std::string j2k = "-c:v jpeg2000 -pix_fmt yuv422p ";
  const struct {
    const char* name;
    std::string args;
    XJQCOLOUR want;  // ffprobe must read these too: the fixture is what it claims
  } kCases[] = {
      {"j2k_709", j2k + "-color_primaries bt709 -color_trc bt709 -colorspace bt709", {0, 1, 1, 1}},
      {"j2k_pq2020", j2k + "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc", {0, 9, 16, 9}},
      {"j2k_hlg2020", j2k + "-color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc", {0, 9, 18, 9}},
      {"j2k_625", j2k + "-color_primaries bt470bg -color_trc gamma28 -colorspace bt470bg", {0, 5, 4, 5}},
      {"j2k_525", j2k + "-color_primaries smpte170m -color_trc smpte240m -colorspace smpte240m", {0, 6, 7, 7}},
      {"j2k_p3", j2k + "-color_primaries smpte432 -color_trc linear -colorspace ycgco", {0, 12, 8, 8}},
      {"j2k_dci", j2k + "-color_primaries smpte431 -color_trc smpte428 -colorspace bt2020nc", {0, 11, 17, 9}},
      {"j2k_2020_10", j2k + "-color_primaries bt2020 -color_trc bt2020-10 -colorspace bt709", {0, 9, 14, 1}},
      {"j2k_1361", j2k + "-color_primaries bt709 -color_trc bt1361e -colorspace bt709", {0, 1, 12, 1}},
      {"j2k_full", j2k + "-color_range pc", {1, 0, 0, 0}},
      {"j2k_untagged", j2k, {0, 0, 0, 0}},
      {"h264_pq2020", "-c:v libx264 -pix_fmt yuv420p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc",
       {0, 9, 16, 9}},
  };
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".mxf");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 " + c.args +
                      " -an -f mxf '" + path + "'"),
              0);
    colourprobe::expectWords(colourprobe::probed(path), c.want);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    colourprobe::expectWords(xjqVideoColour(&f.vid), c.want);

    std::vector<std::string> want;
    std::istringstream in(pt::runText("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -c copy -f framemd5 -"));
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && l[0] != '#') want.push_back(l.substr(l.find_first_not_of(' ', l.rfind(',') + 1)));
    ASSERT_EQ(f.vid.length, want.size());
    std::vector<uint8_t> got8;
    for (uint32_t n = 0; n < want.size(); ++n) {
      ASSERT_EQ(f.read(n, &got8), 0u) << "frame " << n;
      EXPECT_EQ(vmd5::Hex(got8.data(), got8.size()), want[n]) << "frame " << n;
    }
  }
}

// ffmpeg writes the mastering display items of a stream that has them: a
// MOV with an 'mdcv' box copied into MXF.
TEST(MxfVideoColour, MasteringItemsGiveTheHdrText)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string mov = dir.file("mastering.mov"), mxf = dir.file("mastering.mxf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -c:v jpeg2000 "
                    "-pix_fmt yuv422p -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc '" + mov + "'"),
            0);
  ASSERT_TRUE(movbox::addToSampleEntry(
      mov, movbox::mdcv({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 50)));
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -r 25 -i '" + mov + "' -c copy -strict unofficial -f mxf '" + mxf + "'"),
            0);
  const std::map<std::string, std::string> sd = hdrprobe::sideData(mxf, true);
  ASSERT_EQ(sd.count("red_x"), 1u) << "ffmpeg wrote no mastering display items";
  pt::OpenedFile f(mxf);
  ASSERT_NE(f.h, nullptr);
  XJQINFO info{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
  const std::string text = info.text[XJQID_HDR] ? info.text[XJQID_HDR] : "";
  xjqInfoDelete(&info);
  hdrprobe::expectValues(text, XJQ_HDR_MASTERING, sd);
  colourprobe::expectWords(xjqVideoColour(&f.vid), {0, 9, 16, 9});
}

} // namespace
