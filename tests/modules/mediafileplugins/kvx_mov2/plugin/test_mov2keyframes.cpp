// Key-frame search through the host (mfFindKeyFrame) on ffmpeg's movies:
// with a sync-sample list a forward step lands on the first key frame at
// least 15 frames ahead, a back step (mode 2) passes over a key frame less
// than two frames back; with only a partial-sync list (an open-GOP MPEG-2
// movie whose sync list is taken out) its I frames serve; CineForm frames
// each stand alone (the frame before); movies of intra frames only answer
// the frame asked. The key frames are those ffprobe flags, the I frames
// those of ffmpeg's partial-sync list.
#include "mov2_test_util.h"

#include <algorithm>

namespace {

using m2t::quoted;

// The frames ffprobe flags as key frames.
std::vector<int64_t> keyFrames(const std::string& file)
{
  std::vector<int64_t> keys;
  int64_t i = 0;
  for (const std::string& l : m2t::lines(m2t::facts(file, "v:0", "packet=flags"))) {
    if (l.find('K') != std::string::npos) keys.push_back(i);
    ++i;
  }
  return keys;
}

// The answer the rules give for a list of key (or I) frames.
uint32_t expected(const std::vector<int64_t>& keys, uint32_t frame, uint32_t mode, bool partial)
{
  const auto atOrBefore = [&](int64_t f) -> int64_t {
    int64_t r = -1;
    for (int64_t k : keys)
      if (k <= f) r = k;
    return r;
  };
  int64_t r = -1;
  if (mode == 1) {
    const int64_t from = partial ? frame : int64_t(frame) + 15;
    for (int64_t k : keys)
      if (k >= from) {
        r = k;
        break;
      }
  } else {
    r = atOrBefore(frame);
    if (!partial && mode == 2 && r > 1 && int64_t(frame) - r < 2) r = atOrBefore(r - 1);
  }
  return r < 0 ? frame : uint32_t(r);
}

// `file` with its first atom of type `from` renamed `to` (same size).
bool renameAtom(const std::string& file, const char* from, const char* to)
{
  std::vector<uint8_t> d = pt::readFile(file);
  for (size_t at = 4; at + 4 <= d.size(); ++at)
    if (!memcmp(&d[at], from, 4)) {
      memcpy(&d[at], to, 4);
      return pt::writeFile(file, d.data(), d.size());
    }
  return false;
}

TEST(Mov2KeyFrames, SyncSamplesForwardFifteenAndBackPastANearOne)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("gop10.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 2.4 -c:v libx264 "
                    "-preset ultrafast -x264-params keyint=10:min-keyint=10:scenecut=0 -y " + quoted(file)),
            0);
  const std::vector<int64_t> keys = keyFrames(file);
  ASSERT_EQ(keys, (std::vector<int64_t>{0, 10, 20, 30, 40, 50}));
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  // The rules' own examples first.
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 3, 1), 20u);   // from 18 on
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 40, 1), 40u);  // none from 55 on
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 11, 0), 10u);
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 11, 2), 0u);
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 12, 2), 10u);
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, 1, 2), 0u);
  // Sound and other kinds do not search.
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_AUDIO, 13, 0), 13u);
  for (uint32_t frame = 0; frame < 60; ++frame)
    for (uint32_t mode : {0u, 1u, 2u})
      EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, frame, mode), expected(keys, frame, mode, false))
          << "frame " << frame << " mode " << mode;
}

TEST(Mov2KeyFrames, PartialSyncSamplesServeWithoutASyncList)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("opengop.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 2.4 -c:v mpeg2video "
                    "-g 10 -bf 2 -flags -cgop -y " + quoted(file)),
            0);
  // ffmpeg lists the open-GOP I frames as partial sync samples ('stps',
  // 1-based stored frame numbers) beside a sync list of frame 0; without
  // that list they alone remain.
  std::vector<int64_t> partial;
  {
    const std::vector<uint8_t> d = pt::readFile(file);
    const auto be32 = [&](size_t at) {
      return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
    };
    for (size_t at = 4; at + 12 <= d.size() && partial.empty(); ++at)
      if (!memcmp(&d[at], "stps", 4))
        for (uint32_t i = 0, n = be32(at + 8); i < n && at + 16 + 4 * i <= d.size(); ++i)
          partial.push_back(int64_t(be32(at + 12 + 4 * i)) - 1);
  }
  ASSERT_GE(partial.size(), 4u);
  ASSERT_TRUE(renameAtom(file, "stss", "free"));
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  ASSERT_GE(f.vid.length, 50u);
  for (uint32_t frame = 0; frame < f.vid.length; ++frame)
    for (uint32_t mode : {0u, 1u, 2u})
      EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, frame, mode), expected(partial, frame, mode, true))
          << "frame " << frame << " mode " << mode;
  // Forward from a frame between two I frames: the next one, not 15 on.
  EXPECT_EQ(mfFindKeyFrame(&f.h, 1, MF_READ_VIDEO, uint32_t(partial[0] + 1), 1), uint32_t(partial[1]));
}

TEST(Mov2KeyFrames, CineFormFramesStandAloneAndIntraMoviesAnswerTheFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string cf = dir.file("cineform.mov"), intra = dir.file("prores.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v cfhd -y " +
                    quoted(cf)),
            0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 -c:v prores_ks -y " +
                    quoted(intra)),
            0);
  pt::OpenedFile c(cf);
  ASSERT_NE(c.h, nullptr);
  pt::OpenedFile p(intra);
  ASSERT_NE(p.h, nullptr);
  for (uint32_t mode : {0u, 1u, 2u}) {
    EXPECT_EQ(mfFindKeyFrame(&c.h, 1, MF_READ_VIDEO, 0, mode), 0u);
    EXPECT_EQ(mfFindKeyFrame(&c.h, 1, MF_READ_VIDEO, 7, mode), 6u);
    EXPECT_EQ(mfFindKeyFrame(&p.h, 1, MF_READ_VIDEO, 7, mode), 7u);
  }
}

} // namespace
