// GXF files ffmpeg makes (MPEG-2 long GOP with B pictures, DV), their
// pictures asked for as 'yuv2': the host decodes the stored frames. Each
// picture against ffmpeg's decode of the file and the frame number drawn
// into it, in order, after seeks, through the threaded reader, mfreadall
// -u yuv2, and mfcopy -u yuv2 into a MOV.
#include <stdlib.h>

#include <map>

#include "decoded_pictures.h"
#include "madeonce.h"

namespace {

// One recipe per row: ffmpeg is told to draw and encode the pictures, and the same row then says
// how many must come back and how close they must be. The rate is pasted into the command as text,
// so a fraction such as 30000/1001 needs no parsing here. The PSNR floor is in decibels and
// applies to each picture by itself, not to an average.
struct Case {
  const char* name;
  const char* size;
  const char* rate;
  const char* pixFmt;
  const char* video;  // ffmpeg encoder options
  uint32_t frames;
  double minPsnr;
};

// The name is the key of the fixture map, the test's suffix and the stem of output files, so it
// has to be unique and made of letters, digits and underscores. 48 pictures with -g 12 span four
// GOPs and 45 with -g 15 span three, so seeks cross GOP borders. With -bf 2 the stored order
// differs from the shown order, which a reader that forgets to reorder would reveal.
const Case kCases[] = {
    {"pal_mpeg2", "720x576", "25", "yuv420p", "-c:v mpeg2video -g 12 -bf 2 -b:v 8M", 48, 40},
    {"ntsc_mpeg2", "720x480", "30000/1001", "yuv420p", "-c:v mpeg2video -g 15 -bf 2 -b:v 6M", 45, 40},
    {"dv50", "720x576", "25", "yuv422p", "-c:v dvvideo", 20, 40},
    {"dv25", "720x576", "25", "yuv420p", "-c:v dvvideo", 20, 40},
};

// An empty file name means the recipe could not be made; reference then stays empty too.
struct Fixture {
  std::string file;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> reference;
};

pt::TempDir& Dir()
{
  static pt::TempDir d;
  return d;
}

// Makes a case's file and reference pictures on first use and hands the same ones to later tests
// of this process. The returned reference stays good because inserting into a std::map does not
// move its other elements.
const Fixture& Make(const Case& c)
{
  static std::map<std::string, Fixture> made;
  auto it = made.find(c.name);
  if (it != made.end()) return it->second;
  // The entry goes in before the work is done, so a failed recipe is remembered as well and not
  // tried again for the next test.
  Fixture& f = made[c.name];
  sscanf(c.size, "%dx%d", &f.width, &f.height);
  // The command stops just before the output path, which the callback appends. One thread and
  // +bitexact keep the encoder's output repeatable.
  const std::string recipe = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                             ":rate=" + c.rate + " -frames:v " + std::to_string(c.frames) + " -vf \"" +
                             dp::numberFilter(c.pixFmt) + "\" " + c.video + " -threads 1 -fflags +bitexact -f gxf -y";
  f.file = lumrixtest::madeOnce(recipe, ".gxf", [&](const std::string& path) {
    return pt::run(recipe + " '" + path + "'") == 0;
  });
  if (!f.file.empty()) f.reference = dp::ffmpegPictures(f.file, f.width, f.height);
  return f;
}

class GxfDecoded : public ::testing::TestWithParam<Case> {
protected:
  // Not null once SetUp has run: without ffmpeg it points to an empty fixture, and the tests skip
  // before they use it.
  const Fixture* fx = nullptr;
  void SetUp() override
  {
    static const Fixture none;
    fx = pt::haveFfmpeg() ? &Make(GetParam()) : &none;
  }
  // Picture `n` as the host gave it against ffmpeg's and its number.
  void Check(const std::vector<uint8_t>& got, uint32_t n, const char* road)
  {
    ASSERT_LT(n, fx->reference.size());
    const std::vector<uint8_t>& ref = fx->reference[n];
    // Has to come before the PSNR, which reads ref.size() bytes from both buffers. ASSERT leaves
    // Check alone; the calling loop goes on to its next picture.
    ASSERT_EQ(got.size(), ref.size()) << road << " frame " << n;
    // The drawn number tells which picture this is, and the PSNR how well it was decoded; a
    // neighbouring picture may score well and still be the wrong one.
    EXPECT_EQ(dp::drawnNumber(got.data(), fx->width), int(n)) << road << " frame " << n;
    EXPECT_GE(pt::psnr(got.data(), ref.data(), ref.size()), GetParam().minPsnr) << road << " frame " << n;
  }
};

TEST_P(GxfDecoded, PicturesInOrderAndAfterSeeksEqualFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Case& c = GetParam();
  ASSERT_FALSE(fx->file.empty()) << "ffmpeg could not make " << c.name;
  ASSERT_EQ(fx->reference.size(), c.frames);
  // ffmpeg's pictures carry their numbers.
  for (uint32_t n = 0; n < c.frames; ++n) ASSERT_EQ(dp::drawnNumber(fx->reference[n].data(), fx->width), int(n));

  dp::DecodedFile f(fx->file);
  ASSERT_TRUE(f.h);
  ASSERT_EQ(f.vid.length, c.frames);
  ASSERT_EQ(f.setResult, 0u);
  EXPECT_EQ(f.given.bmi.compression, XJQ_FCC('y', 'u', 'v', '2'));
  EXPECT_EQ(f.given.bmi.bitCount, 16);
  // Two bytes a pixel: 720x576 gives 829440 bytes.
  EXPECT_EQ(f.given.bmi.sizeImage, uint32_t(fx->width * fx->height * 2));
  std::vector<uint8_t> got;
  for (uint32_t n = 0; n < c.frames; ++n) {
    DFRAME info;
    ASSERT_EQ(f.read(n, &got, &info), 0u) << n;
    EXPECT_EQ(info.frameNumber, int32_t(n));
    Check(got, n, "in order");
  }
  for (uint32_t n : dp::seekOrder(c.frames)) {
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    Check(got, n, "seek");
  }
  // Past the end: a refusal, never a picture.
  EXPECT_EQ(f.read(c.frames, &got), 0xFFFFFFFFu);
}

TEST_P(GxfDecoded, ThreadedReaderGivesTheDecodedPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  ASSERT_FALSE(fx->file.empty());
  dp::DecodedFile f(fx->file);
  ASSERT_TRUE(f.h);
  ASSERT_EQ(f.setResult, 0u);
  MFTRHANDLE r = mftrOpen(f.h);
  ASSERT_TRUE(r);
  // Without a buffer the call answers with the size of a picture; with one, as in the loop below,
  // 0 means success.
  const uint32_t size = mftrReadFrameUnc(r, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  ASSERT_EQ(size, uint32_t(fx->width * fx->height * 2));
  mftrSetReadSpeed(r, 2, 65520);
  for (uint32_t n = 0; n < GetParam().frames; ++n) {
    pt::RawFrame fr(size);
    // Cleared so that the length checked below has to come from the read; if none is set, the
    // picture is empty and fails the size check.
    fr.rec.length = 0;
    ASSERT_EQ(mftrReadFrameUnc(r, n, 1, 1, MF_READ_VIDEO, fr.get(), nullptr, 0), 0u) << n;
    Check(std::vector<uint8_t>(fr.buf.begin(), fr.buf.begin() + fr.rec.length), n, "threaded");
  }
  mftrClose(r);
}

TEST_P(GxfDecoded, MfcopyDecodesIntoAMov)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  ASSERT_FALSE(fx->file.empty());
  // The folder is shared by the cases, so the case name keeps their outputs apart.
  const std::string out = Dir().file(std::string(GetParam().name) + ".mov");
  ASSERT_EQ(pt::run("'" + pt::toolPath("mfcopy") + "' -u yuv2 '" + fx->file + "' '" + out + "' 164"), 0);
  // ffmpeg decodes the copy as it did the source, so this compares what another reader finds in
  // the MOV.
  const std::vector<std::vector<uint8_t>> copied = dp::ffmpegPictures(out, fx->width, fx->height);
  ASSERT_EQ(copied.size(), GetParam().frames);
  for (uint32_t n = 0; n < copied.size(); ++n) Check(copied[n], n, "mfcopy");
}

TEST_P(GxfDecoded, MfreadallReadsTheDecodedPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  ASSERT_FALSE(fx->file.empty());
  const std::string out = Dir().file(std::string(GetParam().name) + ".uyvy");
  const std::string text = pt::runText("'" + pt::toolPath("mfreadall") + "' -q -u yuv2 -o '" + out + "' '" + fx->file + "'");
  EXPECT_NE(text.find("read: " + std::to_string(GetParam().frames) + " frames"), std::string::npos) << text;
  const std::vector<uint8_t> all = pt::readFile(out);
  const size_t n = size_t(fx->width) * fx->height * 2;
  // The slices below rely on this exact size. Pictures lie end to end with no header: for
  // pal_mpeg2, picture 3 takes bytes 2488320 up to 3317760.
  ASSERT_EQ(all.size(), n * GetParam().frames);
  for (uint32_t i = 0; i < GetParam().frames; ++i)
    Check(std::vector<uint8_t>(all.begin() + long(i * n), all.begin() + long((i + 1) * n)), i, "mfreadall");
}

INSTANTIATE_TEST_SUITE_P(Recipes, GxfDecoded, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
