// The display aspect a movie's picture opens with (the information
// record's aspect number, numerator << 16 | denominator): its stored size
// shaped by the track's pixel aspect ('pasp'), as ffprobe shows it; a
// track without one takes the shape of its size (an SD size 4:3).
#include <algorithm>

#include "mov2_test_util.h"

namespace {

using m2t::quoted;

std::string aspectText(uint32_t code) { return std::to_string(code >> 16) + ":" + std::to_string(code & 0xFFFFu); }

uint32_t openedAspect(const std::string& file)
{
  pt::OpenedFile f(file);
  if (!f.h) return 0;
  XJQINFO info;
  xjqInfoInit(&info);
  const uint32_t got = mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info) == 0
                           ? uint32_t(xjqInfoNumber(&info, XJQID_ASPECT_RATIO))
                           : 0;
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  return got;
}

TEST(Mov2Aspect, PixelAspectGivesTheDisplayAspectFfprobeShows)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* size;
    const char* aspect;   // ffmpeg's aspect option
    const char* sar;      // ffprobe's sample aspect of the source, its 'pasp'
    const char* dar;      // ffprobe's display aspect, the one we must open with
  } kCases[] = {
      {"pal_4x3", "720x576", "-aspect 4:3", "16:15", "4:3"},
      {"pal_16x9", "720x576", "-aspect 16:9", "64:45", "16:9"},
      {"ntsc_16x9", "720x480", "-aspect 16:9", "32:27", "16:9"},
      {"pal_square", "720x576", "-vf setsar=1", "1:1", "5:4"},
      {"hd_anamorphic_1440", "1440x1080", "-vf setsar=4/3", "4:3", "16:9"},
      {"hd_4x3", "1920x1080", "-aspect 4:3", "3:4", "4:3"},
      {"hd_square", "1920x1080", "", "1:1", "16:9"},
  };
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=rate=25:size=") + c.size + " " +
                      c.aspect + " -frames:v 2 -c:v mpeg4 -q:v 5 -y " + quoted(file)),
              0);
    ASSERT_EQ(m2t::facts(file, "v:0", "stream=sample_aspect_ratio"), std::string(c.sar) + "\n");
    ASSERT_EQ(m2t::facts(file, "v:0", "stream=display_aspect_ratio"), std::string(c.dar) + "\n");
    EXPECT_EQ(aspectText(openedAspect(file)), c.dar);
  }
}

// Without a 'pasp' atom (the one ffmpeg wrote is renamed away; the 2vuy
// pictures carry no aspect of their own, so ffprobe sees none either) the
// picture's size decides: SD is 4:3,
// other sizes their own ratio.
TEST(Mov2Aspect, WithoutAPixelAspectTheSizeDecides)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* size;
    const char* want;
  } kCases[] = {{"720x576", "4:3"}, {"1280x720", "16:9"}};
  pt::TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    const std::string file = dir.file("nopasp.mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=rate=25:size=") + c.size +
                      " -aspect 16:9 -frames:v 2 -c:v rawvideo -pix_fmt uyvy422 -y " + quoted(file)),
              0);
    std::vector<uint8_t> bytes = pt::readFile(file);
    const char kPasp[] = "pasp";
    const auto at = std::search(bytes.begin(), bytes.end(), kPasp, kPasp + 4);
    ASSERT_NE(at, bytes.end());
    memcpy(&*at, "xpsp", 4);
    ASSERT_TRUE(pt::writeFile(file, bytes.data(), bytes.size()));
    const std::string sar = m2t::facts(file, "v:0", "stream=sample_aspect_ratio");
    EXPECT_TRUE(sar == "N/A\n" || sar == "0:1\n") << sar;
    EXPECT_EQ(aspectText(openedAspect(file)), c.want);
  }
}

} // namespace
