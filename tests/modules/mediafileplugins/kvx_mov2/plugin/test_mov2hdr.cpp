// The HDR text of a movie read through the host: the mastering display and
// content light level boxes of the track's sample description give the
// values ffprobe reads from them (its stream side data), a damaged box
// gives none of its part, and the pictures are still ffmpeg's decode. A
// copy through the host (mfcopy) writes the boxes of the parts the text
// holds: ffprobe and the reader read the source's values from the copy.
#include <math.h>

#include <map>

#include "mov2_test_util.h"
#include "hdr_probe.h"
#include "mov_sample_entry.h"
#include "xjqutil.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace {

using m2t::quoted;

using movbox::addToSampleEntry;
using movbox::box;

std::string md5(const uint8_t* p, size_t n)
{
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  char t[33];
  for (int i = 0; i < 16; ++i) snprintf(t + 2 * i, 3, "%02x", d[i]);
  return t;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct BoxCase {
  const char* name;
  std::vector<uint8_t> boxes;
  uint32_t present;  // the parts the text holds (and ffprobe reads)
};

const std::vector<uint8_t>& p3Mdcv()
{
  static const std::vector<uint8_t> b =
      movbox::mdcv({13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 50);
  return b;
}
const std::vector<uint8_t>& cllBox()
{
  static const std::vector<uint8_t> b = box("clli", {1000, 400}, 2);
  return b;
}

const std::vector<BoxCase>& boxCases()
{
  static const std::vector<BoxCase> cases = {
      {"both", join(p3Mdcv(), cllBox()), XJQ_HDR_MASTERING | XJQ_HDR_LIGHT_LEVEL},
      {"mastering", movbox::mdcv({8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450}, 40000000, 1),
       XJQ_HDR_MASTERING},
      {"light", cllBox(), XJQ_HDR_LIGHT_LEVEL},
      {"none", {}, 0},
  };
  return cases;
}

// An ffmpeg movie of three uncompressed PQ/BT.2020 pictures with `boxes`
// added to its sample description.
void makeSource(const std::string& path, const std::vector<uint8_t>& boxes)
{
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v rawvideo "
                    "-pix_fmt uyvy422 -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -y " +
                    quoted(path)),
            0);
  if (!boxes.empty()) {
    ASSERT_TRUE(addToSampleEntry(path, boxes));
  }
}

// The movie's HDR text as the reader gives it.
std::string hdrText(const std::string& path)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 164);
  if (!h) return "(no open)";
  uint32_t vm = 0;
  mfChannels(&h, &vm, nullptr, nullptr);
  const std::string text = hdrprobe::hdrText(&h, vm);
  mfClose(&h);
  return text;
}

TEST(Mov2Hdr, MasteringAndLightLevelBoxesGiveFfprobesValues)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  std::vector<uint8_t> shortMdcv(p3Mdcv().begin(), p3Mdcv().end() - 4);
  movbox::put32(shortMdcv.data(), uint32_t(shortMdcv.size()));
  const std::vector<BoxCase>& cases = boxCases();
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + ".mov");
    ASSERT_NO_FATAL_FAILURE(makeSource(src, c.boxes));
    const std::map<std::string, std::string> sd = hdrprobe::sideData(src, true);
    // The movie holds what the case says, as ffprobe reads it.
    ASSERT_EQ(sd.count("red_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    ASSERT_EQ(sd.count("max_content") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);

    MFHANDLE h = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 164);
    ASSERT_NE(h, nullptr);
    uint32_t vm = 0;
    mfChannels(&h, &vm, nullptr, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    ASSERT_EQ(mfGetFileInfo(&h, vm, &sys, &vid, nullptr, nullptr), 0u);
    hdrprobe::expectValues(hdrprobe::hdrText(&h, vm), c.present, sd);

    // The pictures are ffmpeg's decode of the movie.
    const std::vector<std::string> want = m2t::uyvyFrameMd5s(src);
    ASSERT_EQ(want.size(), 3u);
    std::vector<uint8_t> buf(vid.bmi.sizeImage + 4096);
    for (uint32_t n = 0; n < 3; ++n) {
      DFRAME rec;
      memset(&rec, 0, sizeof rec);
      rec.version = DFRAME_VERSION;
      rec.data = buf.data();
      rec.capacity = uint32_t(buf.size());
      ASSERT_EQ(mfReadFrame(&h, n, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0u) << "picture " << n;
      EXPECT_EQ(md5(buf.data(), rec.length), want[n]) << "picture " << n;
    }
    mfClose(&h);
  }

  // A mastering box cut short: ffprobe gives up on the description; the
  // reader keeps the light levels beside it and opens the movie.
  const std::string src = dir.file("short_mdcv.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v rawvideo "
                    "-pix_fmt uyvy422 -y " + quoted(src)),
            0);
  ASSERT_TRUE(addToSampleEntry(src, join(cllBox(), shortMdcv)));
  EXPECT_EQ(hdrprobe::sideData(src, true).count("red_x"), 0u);
  MFHANDLE h = mfOpen(src.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 164);
  ASSERT_NE(h, nullptr);
  uint32_t vm = 0;
  mfChannels(&h, &vm, nullptr, nullptr);
  EXPECT_EQ(hdrprobe::hdrText(&h, vm), "CLL(1000,400)");
  mfClose(&h);
}

TEST(Mov2Hdr, CopiesCarryTheBoxesOfTheirHdrText)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  for (const BoxCase& c : boxCases()) {
    SCOPED_TRACE(c.name);
    const std::string src = dir.file(std::string(c.name) + ".mov"), dst = dir.file(std::string(c.name) + "_copy.mov");
    ASSERT_NO_FATAL_FAILURE(makeSource(src, c.boxes));
    ASSERT_EQ(pt::run(m2t::toolPath("mfcopy") + " " + quoted(src) + " " + quoted(dst) + " 164 >/dev/null"), 0);

    // ffprobe reads the source's values from the copy, only the parts given.
    const std::map<std::string, std::string> want = hdrprobe::sideData(src, true), got = hdrprobe::sideData(dst, true);
    ASSERT_EQ(want.count("red_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    ASSERT_EQ(want.count("max_content") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);
    EXPECT_EQ(got, want);
    hdrprobe::expectValues(hdrText(dst), c.present, want);
    EXPECT_EQ(hdrText(dst), hdrText(src));
    // The pictures are the source's.
    const std::vector<std::string> pictures = m2t::uyvyFrameMd5s(dst);
    EXPECT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures, m2t::uyvyFrameMd5s(src));
  }
}

// A text given to the copy (mfcopy -m 86=...) in place of the source's: the
// boxes of its parts; a malformed one writes none, with a warning, and the
// copy is still made.
TEST(Mov2Hdr, CopiesOfAGivenTextCarryItsPartsOnly)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* text;
    uint32_t present;
  } kCases[] = {
      {"light", "CLL(500,100)", XJQ_HDR_LIGHT_LEVEL},
      {"mastering", "G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(40000000,1)", XJQ_HDR_MASTERING},
      {"malformed", "G(8500,39850)L(1,2)", 0},
  };
  pt::TempDir dir;
  const std::string src = dir.file("source.mov");
  ASSERT_NO_FATAL_FAILURE(makeSource(src, boxCases()[0].boxes));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dst = dir.file(std::string(c.name) + ".mov");
    // Every log line on the standard error, through a pipe of its own.
    const std::string log = pt::runText("{ LUMRIX_LOG_STDERR=1 " + m2t::toolPath("mfcopy") + " -m '86=" + c.text +
                                        "' " + quoted(src) + " " + quoted(dst) + " 164; echo status $?; } 2>&1 | cat");
    EXPECT_NE(log.find("status 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("no mastering boxes written") != std::string::npos, c.present == 0) << log;
    const std::map<std::string, std::string> got = hdrprobe::sideData(dst, true);
    EXPECT_EQ(got.count("red_x") == 1, (c.present & XJQ_HDR_MASTERING) != 0);
    EXPECT_EQ(got.count("max_content") == 1, (c.present & XJQ_HDR_LIGHT_LEVEL) != 0);
    if (c.present) {
      hdrprobe::expectValues(c.text, c.present, got);
      EXPECT_EQ(hdrText(dst), c.text);
    }
    EXPECT_EQ(m2t::uyvyFrameMd5s(dst), m2t::uyvyFrameMd5s(src));
  }
}

} // namespace
