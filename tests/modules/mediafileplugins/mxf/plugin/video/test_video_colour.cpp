// The colour description of ffmpeg-made MXF files through the host: the
// video record's range, primaries, transfer and matrix words are the codes
// ffprobe reads from the picture descriptor's labels and reference levels,
// 0 where it reads none; the frames are still ffmpeg's packets.
#include "plugin_test_util.h"
#include "videomd5.h"

#include <map>
#include <sstream>

namespace {

std::string entry(const std::string& path, const char* name)
{
  const std::string t = pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=" + std::string(name) +
                                    " -of default=nw=1:nk=1 '" + path + "'");
  return t.substr(0, t.find_first_of("\r\n"));
}

// The H.273 code of ffprobe's name for a primaries, transfer or matrix
// entry (the names the cases use); 0 for "unknown", as the record has it.
uint32_t codeOf(const char* what, const std::string& name)
{
  static const std::map<std::string, uint32_t> kPrimaries = {
      {"bt709", 1}, {"bt470bg", 5}, {"smpte170m", 6}, {"bt2020", 9}, {"smpte431", 11}, {"smpte432", 12}};
  static const std::map<std::string, uint32_t> kTransfers = {
      {"bt709", 1},   {"bt470m", 4},     {"smpte240m", 7},  {"linear", 8},       {"bt1361e", 12},
      {"bt2020-10", 14}, {"smpte2084", 16}, {"smpte428", 17}, {"arib-std-b67", 18}};
  static const std::map<std::string, uint32_t> kMatrices = {
      {"bt709", 1}, {"bt470bg", 5}, {"smpte240m", 7}, {"ycgco", 8}, {"bt2020nc", 9}};
  if (name == "unknown") return 0;
  const auto& m = what[0] == 'p' ? kPrimaries : what[0] == 't' ? kTransfers : kMatrices;
  const auto it = m.find(name);
  return it == m.end() ? 0xFFFFFFFFu : it->second;
}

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
    EXPECT_EQ(entry(path, "color_range") == "pc" ? 1u : 0u, c.want.range);
    EXPECT_EQ(codeOf("primaries", entry(path, "color_primaries")), c.want.primaries);
    EXPECT_EQ(codeOf("transfer", entry(path, "color_transfer")), c.want.transfer);
    EXPECT_EQ(codeOf("matrix", entry(path, "color_space")), c.want.matrix);

    pt::OpenedFile f(path);
    ASSERT_NE(f.h, nullptr);
    const XJQCOLOUR got = xjqVideoColour(&f.vid);
    EXPECT_EQ(got.range, c.want.range);
    EXPECT_EQ(got.primaries, c.want.primaries);
    EXPECT_EQ(got.transfer, c.want.transfer);
    EXPECT_EQ(got.matrix, c.want.matrix);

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

} // namespace
