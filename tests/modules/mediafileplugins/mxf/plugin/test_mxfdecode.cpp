// Decoded reads through the host: every picture read as 'yuv2', in order and
// after random seeks, is ffmpeg's decode of the same display frame converted
// to UYVY, byte for byte (4:2:0 sources included: their chroma upsampling is
// the scaler's, as in ffmpeg's conversion).
#include "mxffixtures.h"
#include "plugin_test_util.h"
#include "kvresult.h"
#include "pixconv.h"

#include <fstream>
#include <iterator>
#include <random>

namespace {

// One row of the parameter table. With args null the row names a shared fixture, and CasePath only
// looks it up; with args set, CasePath makes the file itself. The fixture name also becomes the
// test's name in the instantiation below, so it has to be unique there and hold only letters,
// digits and underscores.
struct DecodeCase {
  const char* fixture;
  // True asks for equal bytes; false settles for a PSNR above 40 against ffmpeg's picture.
  bool exact;
  const char* args = nullptr;  // ffmpeg's coding of a file of the test's own, else a shared fixture
  // Reaches ffmpeg only when args is set; a shared fixture keeps its own size.
  const char* size = "320x240";
};

// An empty string means ffmpeg failed, which the test turns into a skip and not a failure.
std::string CasePath(const DecodeCase& c)
{
  if (!c.args) return mxffix::Path(c.fixture);
  const std::string path = mxffix::Dir() + "/decode_" + c.fixture + ".mxf";
  // A non-empty file already at this path is reused, so changed args under the same fixture name
  // take effect only once the old file is gone.
  if (!pt::readFile(path).empty()) return path;
  // The args follow "-t 1", so a row can override it: ffmpeg takes the last value given. By
  // default a row gets 25 pictures (1 s at 25 a second), while "-t 8" in a row makes it 200.
  if (pt::run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=") + c.size + ":rate=25 -t 1 " + c.args +
              " '" + path + "'") != 0)
    return "";
  return path;
}

// ffmpeg's pictures of the file as UYVY, one vector each.
std::vector<std::vector<uint8_t>> FfmpegPictures(const std::string& path, size_t bytes)
{
  std::vector<std::vector<uint8_t>> out;
  std::string raw = path + ".uyvy";
  // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the timing, so entry
  // n of the result stays display frame n. On failure the result is empty, and the callers' size
  // checks catch that.
  if (pt::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -vsync passthrough -pix_fmt uyvy422 -f rawvideo '" + raw + "'") != 0)
    return out;
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A tail shorter than one picture is left out. At 320x240 a picture is 153600 bytes, so the
  // slices start at 0, 153600, 307200 and so on.
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) out.emplace_back(all.begin() + at, all.begin() + at + bytes);
  return out;
}

class MxfDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MxfDecode, PicturesMatchFfmpegInOrderAndAfterSeeks)
{
  std::string path = CasePath(GetParam());
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << GetParam().fixture;
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  // UYVY takes two bytes a pixel. The height can be negative, as its sign gives the row order, so
  // only its magnitude counts here.
  const size_t bytes = size_t(vid.bmi.width) * size_t(std::abs(vid.bmi.height)) * 2;
  auto want = FfmpegPictures(path, bytes);
  // Besides checking the length, this makes every index used below valid in want.
  ASSERT_EQ(want.size(), vid.length);
  // Must come before the distribution is built: with no pictures, size() - 1 would wrap round to a
  // huge upper bound.
  ASSERT_GT(want.size(), 0u);

  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < want.size(); ++i) order.push_back(i);
  // The fixed seed repeats the same seeks on each run with a given standard library, so a failure
  // at some frame can be reproduced.
  std::mt19937 rng(11);
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(want.size() - 1));
  for (int i = 0; i < 20; ++i) order.push_back(pick(rng));
  // Ending on the last frame and then the first adds the longest jump back the file allows.
  order.push_back(uint32_t(want.size() - 1));
  order.push_back(0);

  pt::RawFrame r(static_cast<uint32_t>(bytes));
  for (uint32_t n : order) {
    // The read leaves its byte count in length, which is checked right after it. Setting it back
    // to the full capacity keeps one read's count out of the next.
    r.rec.length = r.rec.capacity;
    ASSERT_EQ(mfReadFrameUnc(&h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
    ASSERT_EQ(r.rec.length, bytes);
    if (GetParam().exact)
      EXPECT_TRUE(r.buf == want[n]) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), want[n].data(), bytes);
    else
      EXPECT_GT(pt::psnr(r.buf.data(), want[n].data(), bytes), 40.0) << "frame " << n;
  }
  // Frame numbers start at 0, so the picture count is the first number past the end: 25 for a file
  // of 25 pictures.
  EXPECT_NE(mfReadFrameUnc(&h, uint32_t(want.size()), 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  mfClose(&h);
}

// The rows differ in how far a seek must go back to find a picture that decodes alone. In
// mpeg2_gop250, "-t 8" gives 200 pictures: more than an offset of -128 can span, yet fewer than
// the 250 at which -g would force another key frame.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfDecode,
                         ::testing::Values(DecodeCase{"op1a_mpeg2_420", true}, DecodeCase{"op1a_mpeg2_422", true},
                                           DecodeCase{"dv", true}, DecodeCase{"dnxhd", true},
                                           DecodeCase{"jpeg2000", true}, DecodeCase{"d10", true},
                                           DecodeCase{"opatom", true},
                                           DecodeCase{"h264_gop", true, "-c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -an -f mxf"},
                                           // Open GOPs: B-pictures before each key frame in display
                                           // order refer to the GOP before.
                                           DecodeCase{"h264_open_gop", true,
                                                      "-c:v libx264 -g 6 -bf 2 -x264-params open-gop=1 -pix_fmt yuv420p "
                                                      "-an -f mxf"},
                                           DecodeCase{"h264_intra422", true,
                                                      "-c:v libx264 -profile:v high422 -pix_fmt yuv422p10le "
                                                      "-x264-params keyint=1 -an -f mxf"},
                                           // Long-GOP 1080i 4:2:2, whose reference pictures are
                                           // packed on the decoder's slice threads.
                                           DecodeCase{"mpeg2_422_1080i", true,
                                                      "-frames:v 13 -c:v mpeg2video -pix_fmt yuv422p -g 6 -bf 2 "
                                                      "-flags +ildct+ilme -top 1 -b:v 30M -an -f mxf",
                                                      "1920x1080"},
                                           // A GOP longer than the index's key-frame offset can
                                           // reach (-128 at the most).
                                           DecodeCase{"mpeg2_gop250", true,
                                                      "-t 8 -c:v mpeg2video -g 250 -bf 2 -pix_fmt yuv422p -q:v 6 "
                                                      "-an -f mxf"},
                                           // AVC-Intra 100 1080i as ffmpeg labels it.
                                           DecodeCase{"avc_intra100", true,
                                                      "-frames:v 8 -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le "
                                                      "-flags +ildct+ilme -x264-params interlaced=1:tff=1 -an -f mxf",
                                                      "1920x1080"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// Asked for v210, the host converts the decoded picture: the answer is the
// 'yuv2' picture of the same frame through the pixel layer.
TEST(MxfDecodeForms, V210IsTheConvertedDecodedPicture)
{
  std::string path = mxffix::Path("dnxhd");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  const int32_t w = vid.bmi.width, ht = std::abs(vid.bmi.height);
  PCFRAMEDESC from{PC_FMT_2VUY, w, ht, 0, 0, 0};
  PCFRAMEDESC to{PC_FMT_V210, w, ht, 0, 0, 0};
  pt::RawFrame yuv(pcFrameBytes(&from));
  // This read has to come before mfSetSysInfo below, which changes the form in which the same
  // handle delivers its pictures.
  ASSERT_EQ(mfReadFrameUnc(&h, 5, 1, 1, MF_READ_VIDEO, yuv.get(), nullptr, 0), 0u);
  std::vector<uint8_t> expected(pcFrameBytes(&to));
  ASSERT_EQ(pcConvertFrame(&from, yuv.buf.data(), &to, expected.data()), PC_OK);

  XJQVIDEO want{};
  want.bmi.compression = PC_FMT_V210;
  want.bmi.bitCount = 20;
  want.bmi.width = w;
  want.bmi.height = ht;
  ASSERT_EQ(mfSetSysInfo(&h, 1, nullptr, &want, nullptr, nullptr), 0u);
  // Without a record the call returns the size the picture needs instead of 0, and that must agree
  // with the pixel layer's own figure for v210.
  ASSERT_EQ(mfReadFrameUnc(&h, 5, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), uint32_t(expected.size()));
  pt::RawFrame v210(uint32_t(expected.size()));
  ASSERT_EQ(mfReadFrameUnc(&h, 5, 1, 1, MF_READ_VIDEO, v210.get(), nullptr, 0), 0u);
  EXPECT_TRUE(v210.buf == expected);
  mfClose(&h);
}

// A frame whose bytes are wiped reads as a failure, and the frames around
// it still decode.
TEST(MxfDecodeDamage, WipedFrameFailsAndItsNeighboursDecode)
{
  std::string path = mxffix::Path("jpeg2000");
  if (path.empty()) PT_SKIP_WITHOUT_TOOL();
  std::vector<uint8_t> file = pt::readFile(path);
  DFRAME ref{};
  std::vector<char> name(4096);
  {
    // The intact file is opened only to learn where frame 3 lies, and is closed again before the
    // damaged copy is read.
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(h, nullptr);
    ref.version = DFRAME_VERSION;
    ref.data = reinterpret_cast<uint8_t*>(name.data());
    ref.capacity = uint32_t(name.size());
    // With MF_READ_REFERENCE the record gets the place of the frame's bytes in the file, as
    // position and refSize, and the data buffer receives the file's name, not picture data.
    ASSERT_EQ(mfReadFrame(&h, 3, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u);
    mfClose(&h);
  }
  // Keeps the fill below inside the vector.
  ASSERT_LE(size_t(ref.position) + ref.refSize, file.size());
  // Zeros overwrite the bytes in place, so the file keeps its length and the other frames stay at
  // the offsets its index gives.
  std::fill(file.begin() + long(ref.position), file.begin() + long(ref.position + ref.refSize), uint8_t(0));
  // The damage goes into a copy, since other tests read the shared fixture.
  pt::TempDir dir;
  std::string bad = dir.path() + "/wiped.mxf";
  ASSERT_TRUE(pt::writeFile(bad, file.data(), file.size()));
  MFHANDLE h = mfOpen(bad.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  pt::RawFrame r(uint32_t(vid.bmi.width) * uint32_t(std::abs(vid.bmi.height)) * 2u);
  // The order matters: 2 shows the copy decodes at all, 4 comes straight after the failure, and 1
  // is a seek back past it. JPEG 2000 codes each picture by itself, so losing frame 3 takes
  // nothing from the others.
  EXPECT_EQ(mfReadFrameUnc(&h, 2, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  EXPECT_EQ(mfReadFrameUnc(&h, 3, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0xFFFFFFFFu);
  // The buffer was last filled by frame 2, so a length of 0 is what tells a caller that no picture
  // came back.
  EXPECT_EQ(r.rec.length, 0u);
  EXPECT_EQ(mfReadFrameUnc(&h, 4, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  EXPECT_EQ(mfReadFrameUnc(&h, 1, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  mfClose(&h);
}

// A seek deep into a long GOP decodes every picture from the key frame on;
// once the host's loads are aborted the seek gives up with an error, while
// a player's next frame still reads. With the word lowered the same seek
// gives ffmpeg's picture.
TEST(MxfDecodeAbort, ALongSeekGivesUpOnceLoadsAreAbortedAndTheNextFrameStillReads)
{
  // The file is made here and not by CasePath, whose "-t 1" would stop at 25 pictures. With 120
  // pictures and "-g 120" the whole file can be one GOP, which puts frame 100 a hundred pictures
  // from its key frame.
  const DecodeCase c{"mpeg2_long_gop", true, "-c:v mpeg2video -g 120 -bf 2 -pix_fmt yuv422p -q:v 4 -an -f mxf"};
  std::string path = mxffix::Dir() + "/decode_mpeg2_long_gop.mxf";
  if (pt::readFile(path).empty() &&
      pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 120 " + std::string(c.args) +
              " '" + path + "'") != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make " << c.fixture;
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, nullptr);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  const size_t bytes = size_t(vid.bmi.width) * size_t(std::abs(vid.bmi.height)) * 2;
  const auto want = FfmpegPictures(path, bytes);
  // The reads below go up to frame 103, so a shorter file would leave them nothing to compare
  // with.
  ASSERT_EQ(want.size(), 120u);
  pt::RawFrame r(static_cast<uint32_t>(bytes));
  // The word is global to the process. Clearing it in the destructor covers the early return of a
  // failed ASSERT too, so later tests do not open their files with loads still aborted.
  struct Raised {
    Raised() { __atomic_store_n(&gdwAbortClipcoreLoad, 1u, __ATOMIC_RELAXED); }
    ~Raised() { __atomic_store_n(&gdwAbortClipcoreLoad, 0u, __ATOMIC_RELAXED); }
  };
  {
    Raised raised;
    r.rec.length = r.rec.capacity;
    // No picture has been read from this handle yet, so nothing decoded earlier can shorten the
    // way to frame 100.
    EXPECT_NE(mfReadFrameUnc(&h, 100, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "the seek went on";
  }
  r.rec.length = r.rec.capacity;
  // This read also sets up the next block: it leaves the handle at frame 100, which makes 101 the
  // next frame and not a seek.
  ASSERT_EQ(mfReadFrameUnc(&h, 100, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u);
  EXPECT_TRUE(r.buf == want[100]) << "psnr " << pt::psnr(r.buf.data(), want[100].data(), bytes);
  {
    Raised raised;
    // Each number follows the frame just read, so no read needs the long run from the key frame
    // that gave up above. Starting anywhere but 101 would turn the first read into a seek.
    for (uint32_t n = 101; n < 104; ++n) {
      r.rec.length = r.rec.capacity;
      ASSERT_EQ(mfReadFrameUnc(&h, n, 1, 1, MF_READ_VIDEO, r.get(), nullptr, 0), 0u) << "frame " << n;
      EXPECT_TRUE(r.buf == want[n]) << "frame " << n << " psnr " << pt::psnr(r.buf.data(), want[n].data(), bytes);
    }
  }
  mfClose(&h);
}

}  // namespace
