// Pictures written through the host for several frames (a write of count
// n), and empty frames (a frame the caller owes: the last picture again):
// the movie holds one stored frame for each, ffmpeg's frames (stored and
// decoded) are the pictures given in that order, and the host reads the
// movie back the same.
#include "mov2_test_util.h"

namespace {

using m2t::facts;
using m2t::quoted;
using m2t::uyvyRecord;

constexpr int kWidth = 64, kHeight = 32;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;

struct RepeatStep {
  int picture;     // source picture given, -1 an empty frame
  uint32_t count;  // frames it stands for
};

struct RepeatCase {
  const char* name;
  std::vector<RepeatStep> steps;
};

const RepeatCase kRepeatCases[] = {
    {"one_picture_for_three", {{0, 1}, {1, 1}, {2, 3}, {3, 1}, {4, 1}}},
    {"empty_frames", {{0, 1}, {1, 1}, {-1, 1}, {-1, 2}, {2, 1}}},
    {"both_at_the_end", {{0, 2}, {1, 1}, {4, 4}, {-1, 2}}},
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Mov2Repeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Mov2Repeat, EveryFrameHoldsThePictureItStandsFor)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const RepeatCase& c = GetParam();
  pt::TempDir dir;
  std::vector<uint8_t> source;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x32:rate=25 -frames:v 5 -f rawvideo "
                    "-pix_fmt uyvy422 -",
                    &source),
            0);
  ASSERT_EQ(source.size(), 5 * kFrameBytes);

  const std::string out = dir.file(std::string(c.name) + ".mov");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = uyvyRecord(kWidth, kHeight);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  std::vector<int> want;  // the source picture of each frame of the movie
  int last = -1;
  for (const RepeatStep& s : c.steps) {
    pt::Frame picture{uint32_t(kFrameBytes)};
    picture->length = 0;
    if (s.picture >= 0) {
      memcpy(picture->data, source.data() + size_t(s.picture) * kFrameBytes, kFrameBytes);
      picture->length = uint32_t(kFrameBytes);
      last = s.picture;
    }
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, s.count, 1, MF_READ_VIDEO, picture.get(), nullptr), 0u)
        << "picture " << s.picture << " for " << s.count;
    want.insert(want.end(), s.count, last);
  }
  ASSERT_EQ(mfClose(&h), 0u);

  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(out) + " 2>&1"), "");
  EXPECT_EQ(facts(out, "v:0", "stream=nb_frames"), std::to_string(want.size()) + "\n");
  // framemd5 of the stored and of the decoded frames: one line a frame,
  // each the picture it stands for.
  for (const char* how : {"-c copy", "-pix_fmt uyvy422"}) {
    SCOPED_TRACE(how);
    const std::vector<std::string> md5 =
        m2t::lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:v:0 " + how + " -f framemd5 - | grep -v '^#'"));
    std::vector<std::string> pictureMd5;
    for (int p = 0; p < 5; ++p) {
      const std::string raw = dir.file("p" + std::to_string(p) + ".yuv");
      ASSERT_TRUE(pt::writeFile(raw, source.data() + size_t(p) * kFrameBytes, kFrameBytes));
      const std::vector<std::string> l = m2t::lines(pt::runText(
          "ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 64x32 -i " + quoted(raw) + " -f framemd5 - | grep -v '^#'"));
      ASSERT_EQ(l.size(), 1u);
      pictureMd5.push_back(l[0].substr(l[0].rfind(',') + 1));
    }
    ASSERT_EQ(md5.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(md5[i].substr(md5[i].rfind(',') + 1), pictureMd5[size_t(want[i])]) << "frame " << i;
  }
  // The host reads the same frames back.
  pt::OpenedFile back(out);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(uint32_t(i), &got), 0u) << "frame " << i;
    EXPECT_TRUE(got.size() == kFrameBytes &&
                memcmp(got.data(), source.data() + size_t(want[i]) * kFrameBytes, kFrameBytes) == 0)
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Repeat, ::testing::ValuesIn(kRepeatCases),
                         [](const ::testing::TestParamInfo<RepeatCase>& i) { return std::string(i.param.name); });

// An empty frame before any picture has nothing to show again: refused,
// and the movie still closes.
TEST(Mov2Repeat, AnEmptyFirstFrameIsRefused)
{
  pt::TempDir dir;
  const std::string out = dir.file("empty.mov");
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = uyvyRecord(kWidth, kHeight);
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  pt::Frame picture{uint32_t(kFrameBytes)};
  picture->length = 0;
  EXPECT_NE(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, picture.get(), nullptr), 0u);
  mfClose(&h);
}

// A predicted AVC picture is not repeated (it would be predicted from
// itself): a write of it for two frames, or an empty frame after it, is
// refused; an intra picture is repeated, and the movie ffmpeg decodes
// holds every frame written.
TEST(Mov2Repeat, PredictedPicturesAreNotRepeated)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("avc.mp4"), out = dir.file("avc.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 3 -c:v libx264 "
                    "-preset ultrafast -bf 0 -g 2 -pix_fmt yuv420p -y " + quoted(src)),
            0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE h = mfOpen(out.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  XJQVIDEO v = in.vid;
  ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr), 0u);
  // Frame 0 intra, written for two frames; frame 1 predicted.
  const uint32_t types[] = {0x10000000u, 0x80000000u};
  const uint32_t counts[] = {2, 1};
  for (uint32_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> picture;
    ASSERT_EQ(in.read(i, &picture), 0u) << i;
    pt::RawFrame f(uint32_t(picture.size()));
    memcpy(f.buf.data(), picture.data(), picture.size());
    f.rec.flags = types[i];
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, counts[i], 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
    if (i == 1) {
      EXPECT_NE(mfWriteFrame(&h, MF_FRAME_CONTINUE, 2, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
      f.rec.length = 0;
      EXPECT_NE(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
    }
  }
  EXPECT_EQ(mfClose(&h), 0u);
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(out) + " 2>&1"), "");
  // Frame 0, frame 0 again, frame 1; the refused writes left nothing.
  const std::vector<std::string> stored =
      m2t::lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(out) + " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#'"));
  const std::vector<std::string> source =
      m2t::lines(pt::runText("ffmpeg -nostdin -v error -i " + quoted(src) + " -map 0:v:0 -c copy -f framemd5 - | grep -v '^#'"));
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(source.size(), 3u);
  const auto md5 = [](const std::string& l) { return l.substr(l.rfind(',') + 1); };
  EXPECT_EQ(md5(stored[0]), md5(source[0]));
  EXPECT_EQ(md5(stored[1]), md5(source[0]));
  EXPECT_EQ(md5(stored[2]), md5(source[1]));
}

} // namespace
