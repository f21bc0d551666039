// 16-bit sound into the profile writers by mfcopy -i, without -b: AS-11
// X1 (207) of a D-10 file, XDCAM HD422 (192) and HDF (204) of an HD422
// file, XAVC (198) of an XAVC file, each by ffmpeg with 16-bit PCM. The
// pictures decode as the source's, every channel holds the source's
// samples widened to the file's 24 bits. A depth no profile carries is
// refused before a file is made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "../plugin_test_util.h"
#include "madeonce.h"
#include "mxf8util.h"
#include "toolrun.h"

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf8test::tool;

struct Source {
  const char* recipe; // ffmpeg's arguments before the output
  int tracks;         // mono tracks; 0: one AES3 stream of `channels`
  int channels;
};

const std::string kTones = " -f lavfi -i sine=f=400:r=48000:d=2 -f lavfi -i sine=f=700:r=48000:d=2";

// Noise keeps one thread's constant-rate IMX frames from wanting more
// stuffing than it may write.
const Source kD10 = {"-f lavfi -i testsrc=s=720x576:r=25:d=0.4,noise=alls=30:allf=t -f lavfi -i sine=f=400:r=48000:d=2 -filter_complex "
                     "'[0:v]pad=720:608:0:32,setfield=tff[v];[1:a]pan=4c|c0=0.1*c0|c1=0.2*c0|c2=0.3*c0|c3=0.4*c0[a]' "
                     "-map '[v]' -map '[a]' -threads 1 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M "
                     "-maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay -dc 10 "
                     "-ps 1 -qmin 1 -qmax 12 -top 1 -c:a pcm_s16le -shortest -f mxf_d10",
                     0, 4};
const Source kHd422 = {"-f lavfi -i testsrc=s=1920x1080:r=25:d=0.48" /* + tones */, 2, 2};
const Source kXavc = {"-f lavfi -i testsrc=s=1920x1080:r=60000/1001:d=0.2" /* + tones */, 2, 2};

std::string recipeOf(const Source& s, const char* pictures)
{
  if (!s.tracks) return std::string("ffmpeg -v error -y ") + s.recipe + " -fflags +bitexact ";
  return std::string("ffmpeg -v error -y ") + s.recipe + kTones + " -map 0:v -map 1:a -map 2:a -threads 1 " + pictures +
         " -c:a pcm_s16le -shortest -f mxf -fflags +bitexact ";
}

struct Row {
  const char* name;
  const Source* source;
  const char* pictures; // ffmpeg's picture coding of a source of mono tracks
  int type;
};

const char* const kMpeg2 = "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 4M -g 12 -bf 2 "
                           "-flags +ildct+ilme -top 1";
const char* const kH264 = "-c:v libx264 -pix_fmt yuv422p10le -profile:v high422 -x264-params keyint=1 -b:v 100M "
                          "-maxrate 100M -bufsize 3M";

const Row kRows[] = {
    {"d10_to_as11_x1", &kD10, "", 207},
    {"hd422_to_xdcam", &kHd422, kMpeg2, 192},
    {"hd422_to_hdf", &kHd422, kMpeg2, 204},
    {"xavc_to_xavc", &kXavc, kH264, 198},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string madeSource(const Row& r, const std::string& dir)
{
  const std::string recipe = recipeOf(*r.source, r.pictures), path = dir + "/src.mxf";
  const bool made = lumrixtest::madeOnceAt(recipe, path, [&](const std::string& p) {
    return run(recipe + "'" + p + "' 2>&1") == "";
  });
  return made ? path : std::string();
}

// Channel c of a file as 24-bit samples (ffmpeg widens 16-bit ones).
std::string channelPcm(const std::string& path, int c, bool aes3Stream)
{
  const std::string pick = aes3Stream ? " -map 0:a -af 'pan=mono|c0=c" + std::to_string(c) + "'"
                                      : " -map 0:a:" + std::to_string(c);
  return runBytes("ffmpeg -v error -i '" + path + "'" + pick + " -f s24le -");
}

class Mxf10Sound16 : public ::testing::TestWithParam<Row> {};

TEST_P(Mxf10Sound16, SixteenBitSoundIsWidenedToTheProfilesTwentyFourBits)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  const Row& r = GetParam();
  pt::TempDir dir;
  const std::string src = madeSource(r, dir.path()), out = dir.path() + "/out.mxf";
  ASSERT_FALSE(src.empty());
  ASSERT_EQ(run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_fmt -of csv=p=0 '" + src + "'"), "s16");
  const std::string copy = run("'" + tool("mfcopy") + "' -i '" + src + "' '" + out + "' " + std::to_string(r.type) +
                               " 2>&1; echo status $?");
  ASSERT_NE(copy.find("status 0"), std::string::npos) << copy;
  EXPECT_EQ(run("ffprobe -v error '" + out + "' 2>&1"), "");
  EXPECT_EQ(mxf8test::decodedPictureMd5s(out), mxf8test::decodedPictureMd5s(src));
  const bool x1 = r.type == 207;
  for (int c = 0; c < r.source->channels; ++c) {
    const std::string pcm = channelPcm(out, c, x1), want = channelPcm(src, c, !r.source->tracks);
    ASSERT_FALSE(pcm.empty()) << "channel " << c;
    ASSERT_GE(want.size(), pcm.size()) << "channel " << c;
    EXPECT_GT(pcm.size(), want.size() / 2) << "channel " << c;
    EXPECT_TRUE(want.compare(0, pcm.size(), pcm) == 0) << "channel " << c << " differs";
  }
  EXPECT_NE(run("mediainfo --Inform='Audio;%BitDepth%\\n' '" + out + "' | sort -u").find("24"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Profiles, Mxf10Sound16, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// 8-bit sound has no place in the profiles' 24 bits: the plug-in refuses
// it with the file's format, before it is made.
TEST(Mxf10Sound16Refusals, EightBitSoundIsRefusedBeforeAFileIsMade)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  for (const Row& r : {kRows[0], kRows[1]}) {
    SCOPED_TRACE(r.name);
    pt::TempDir dir;
    const std::string src = madeSource(r, dir.path()), out = dir.path() + "/out.mxf";
    ASSERT_FALSE(src.empty());
    const std::string said = run("'" + tool("mfcopy") + "' -b 8 -i '" + src + "' '" + out + "' " +
                                 std::to_string(r.type) + " 2>&1; echo status $?");
    EXPECT_EQ(said.find("status 0"), std::string::npos) << said;
    EXPECT_NE(said.find("8-bit sound is not carried"), std::string::npos) << said;
    EXPECT_NE(said.find("the target refuses the format"), std::string::npos) << said;
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a file is left";
  }
}

} // namespace
