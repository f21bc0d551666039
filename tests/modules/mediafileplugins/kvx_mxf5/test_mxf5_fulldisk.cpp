// The OP-Atom writer (135) on a disk that fills while pictures of varying
// size (MPEG-2 long GOP, ProRes) are written, on a 3 MiB tmpfs of a mount
// namespace of the test's own: the picture file ends at its last whole
// picture, and its header and footer index name exactly those pictures, so
// ffprobe and ffmpeg read it without complaint and it decodes to the
// source's first pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "madeonce.h"
#include "mxf5testutil.h"
#include "mxf8util.h"
#include "programrun.h"
#include "smalldisk.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using mxf5test::pictureSums;
using mxf5test::q;
using mxf8test::tool;

struct Row {
  const char* name;
  const char* coding; // ffmpeg's picture coding of the MOV source
  const char* disk;   // the tmpfs size
};

// 3300k cuts the long GOP just after an anchor whose B pictures, shown
// before it, did not fit.
const Row kRows[] = {
    {"mpeg2_long_gop", "-c:v mpeg2video -b:v 40M -maxrate 40M -bufsize 8M -g 12 -bf 2", "3m"},
    {"mpeg2_long_gop_anchor_cut", "-c:v mpeg2video -b:v 40M -maxrate 40M -bufsize 8M -g 12 -bf 2", "3300k"},
    {"prores_422", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", "3m"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Mxf5FullDisk : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf5FullDisk, ThePictureFileAndItsIndexEndAtTheLastWholePicture)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "unshare");
  const Row& r = GetParam();
  lumrixtest::ProgramTempDir dir("mxf5full", "LUMRIX_KEEP_MXF5");
  const std::string recipe = std::string("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=s=1280x720:r=25 -frames:v 100 ") +
                             r.coding + " -fflags +bitexact -f mov ";
  const std::string src = dir / "src.mov", disk = dir / "disk", got = dir / "got";
  ASSERT_TRUE(lumrixtest::madeOnceAt(recipe, src, [&](const std::string& path) {
    return run(recipe + q(path) + " 2>&1") == "";
  }));
  ASSERT_EQ(system(("mkdir -p " + q(disk) + " " + q(got)).c_str()), 0);
  const int rc = lumrixtest::runOnSmallDisk(disk, r.disk,
                                            "'" + tool("mfcopy") + "' -i '" + src + "' '" + disk + "/t.mxf' 135 >'" +
                                                got + "/log' 2>&1; echo $? >'" + got + "/status'; cp '" + disk +
                                                "'/*.mxf '" + got + "'");
  ASSERT_EQ(rc, 0);
  const std::string log = lumrixtest::slurp(got + "/log");
  EXPECT_NE(lumrixtest::slurp(got + "/status"), "0\n") << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;

  const std::string video = got + "/t_V01.mxf";
  EXPECT_EQ(run("ffprobe -v error " + q(video) + " 2>&1; ffmpeg -v error -i " + q(video) + " -f null - 2>&1"), "");
  EXPECT_NE(run("mediainfo " + q(video)).find("Closed / Complete"), std::string::npos);
  const std::string sums = pictureSums(video), all = pictureSums(src);
  const size_t frames = size_t(std::count(sums.begin(), sums.end(), '\n'));
  ASSERT_GT(frames, 0u);
  ASSERT_LT(frames, 100u);
  EXPECT_EQ(all.compare(0, sums.size(), sums), 0);
  // The header's duration and the index's entries: the pictures decoded.
  EXPECT_EQ(mxf8test::mediainfoField(video, "Video;%FrameCount%"), std::to_string(frames));
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
                "-of default=nw=1:nk=1 " + q(video)),
            std::to_string(frames));
  // The last picture is reached by a seek too.
  EXPECT_EQ(mxf8test::seekedPictureMd5(video, double(frames - 1) / 25),
            run("ffmpeg -v error -i " + q(src) + " -vf 'select=eq(n\\," + std::to_string(frames - 1) +
                ")' -frames:v 1 -f rawvideo - | md5sum"));
}

INSTANTIATE_TEST_SUITE_P(Codings, Mxf5FullDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
