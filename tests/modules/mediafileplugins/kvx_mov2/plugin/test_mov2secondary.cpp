// The side files of a movie through the host (a read of kind 4): the
// recorder's ".discontinuities" list beside the movie is side file 1, named
// in a reference answer; a movie without one has none, and a data read or
// a number past the list is refused.
#include "mov2_test_util.h"

namespace {

using m2t::quoted;

uint32_t sideFile(MFHANDLE* h, uint32_t frame, uint32_t number, uint32_t extra, DFRAME* rec)
{
  return mfReadFrame(h, frame, 1, number, MF_READ_SECONDARY_NAME | extra, rec, nullptr);
}

TEST(Mov2Secondary, DiscontinuitiesBesideTheMovieIsSideFileOne)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string movie = dir.file("clip.mov"), other = dir.file("alone.mov");
  const std::string side = dir.file("clip.discontinuities");
  for (const std::string& m : {movie, other})
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -c:v prores_ks "
                      "-y " + quoted(m)),
              0);
  ASSERT_TRUE(pt::writeFile(side, "00:00:00:05\n"));
  {
    pt::OpenedFile f(movie);
    ASSERT_NE(f.h, nullptr);
    pt::RawFrame r(64);
    // A data read names nothing.
    EXPECT_EQ(sideFile(&f.h, 3, 1, 0, r.get()), 0xFFFFFFFFu);
    EXPECT_EQ(r.rec.frameNumber, 3);
    pt::RawFrame a(64);
    ASSERT_EQ(sideFile(&f.h, 4, 1, MF_READ_REFERENCE, a.get()), 0u);
    char name[64] = {};
    dframeRefName(&a.rec, name, sizeof name);
    EXPECT_EQ(std::string(name), side);
    EXPECT_EQ(a.rec.refSize, 24u);
    EXPECT_EQ(a.rec.position, 0u);
    EXPECT_EQ(a.rec.framesLeft, 6);
    EXPECT_EQ(a.rec.frameNumber, 4);
    // The same answer again; no second side file.
    pt::RawFrame b(64);
    ASSERT_EQ(sideFile(&f.h, 0, 1, MF_READ_REFERENCE, b.get()), 0u);
    dframeRefName(&b.rec, name, sizeof name);
    EXPECT_EQ(std::string(name), side);
    EXPECT_EQ(b.rec.framesLeft, 10);
    EXPECT_EQ(sideFile(&f.h, 0, 2, MF_READ_REFERENCE, b.get()), 0xFFFFFFFFu);
    EXPECT_EQ(sideFile(&f.h, 0, 1, MF_READ_REFERENCE, nullptr), 0xFFFFFFFFu);
  }
  pt::OpenedFile f(other);
  ASSERT_NE(f.h, nullptr);
  pt::RawFrame r(64);
  EXPECT_EQ(sideFile(&f.h, 0, 1, MF_READ_REFERENCE, r.get()), 0xFFFFFFFFu);
}

} // namespace
