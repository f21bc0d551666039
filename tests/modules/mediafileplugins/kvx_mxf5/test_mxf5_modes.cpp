// The writer's modes through mfcopy into type 135: a clip of its AAF file
// alone (the setting, or the open's flag 0x80000), track files written in
// the shared-storage creating folder and moved beside the clip at close (a
// file that cannot be moved stays whole where it was written), and the
// legacy timing of the track files. Checked with ffprobe, ffmpeg's decode
// and mediainfo, and the packages as the MXF reader's library reads them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <configscratch.h>
#include <programrun.h>
#include <toolrun.h>

#include "kvcfg.h"
#include "mxf5hostutil.h"
#include "mxf5testutil.h"

#include <set>
#include <string>
#include <vector>

namespace {

using lumrixtest::run;
using lumrixtest::runBytes;
using mxf5test::PackageView;
using mxf5test::q;
using mxf5test::tool;

const char* const kAvid = "Brantor\\PlugIns\\KVAvid";

// Ten DNxHD pictures at 25/s with CHANNELS mono 24-bit tracks of their own
// tones, starting at 10:00:00:00.
std::string makeSource(const lumrixtest::ProgramTempDir& dir, int channels)
{
  const std::string src = dir / "src.mov";
  std::string inputs, maps = "-map 0";
  for (int i = 0; i < channels; ++i) {
    inputs += " -f lavfi -i sine=f=" + std::to_string(440 + 300 * i) + ":r=48000";
    maps += " -map " + std::to_string(i + 1);
  }
  run("ffmpeg -v error -y -f lavfi -i testsrc=s=1920x1080:r=25" + inputs + " " + maps +
      " -t 0.4 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -c:a pcm_s24le -timecode 10:00:00:00 " + q(src));
  return src;
}

void setNumber(const char* name, uint32_t v) { ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, kAvid, name, &v, 1), KV_CFG_OK); }
void save() { ASSERT_EQ(kvCFGClose(KV_CFG_SHARED, 1), KV_CFG_OK); }

std::string copyInto(const std::string& src, const std::string& dst, const char* type = "135")
{
  return run("'" + tool("mfcopy") + "' -i " + q(src) + " " + q(dst) + " " + type + " 2>&1; echo rc=$?");
}
std::string rcOf(const std::string& log) { return log.substr(log.rfind("rc=")); }

// Channel N (1-based) of the source as ffmpeg decodes it, and a track file's.
std::string sourceChannel(const std::string& src, int n)
{
  return runBytes("ffmpeg -v error -i " + q(src) + " -map 0:a:" + std::to_string(n - 1) + " -f s24le -");
}
std::string filePcm(const std::string& path) { return runBytes("ffmpeg -v error -i " + q(path) + " -f s24le -"); }

std::vector<std::string> mediainfoSources(const std::string& aaf)
{
  std::vector<std::string> out;
  const std::string report = run("mediainfo " + q(aaf));
  size_t at = 0;
  while ((at = report.find("\nSource ", at)) != std::string::npos) {
    const size_t colon = report.find(": ", at), end = report.find('\n', at + 1);
    out.push_back(report.substr(colon + 2, end - colon - 2));
    at = end;
  }
  return out;
}

TEST(Mxf5Modes, AnAafOnlyClipIsItsClipFileAlone)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "mediainfo");
  const struct {
    const char* name;
    uint32_t setting;
    const char* type;
  } cases[] = {{"the setting", 1, "135"}, {"the open's flag", 0, "0x80087"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mxf5test::PrivateSettings config;
    setNumber("KVAvid_AAFOnly_On", c.setting);
    save();
    lumrixtest::ProgramTempDir dir("mxf5modes", "LUMRIX_KEEP_MXF5");
    const std::string src = makeSource(dir, 2);
    const std::string log = copyInto(src, dir / "take1.mxf", c.type);
    EXPECT_EQ(rcOf(log), "rc=0") << log;
    EXPECT_EQ(run("ls " + q(dir.path)), "src.mov\ntake1.aaf") << "no track file, nothing left beside";
    const std::string aaf = dir / "take1.aaf";
    EXPECT_EQ(run("mediainfo --Inform='General;%Format_Settings%' " + q(aaf)), "Closed / Complete");
    // It names the files the clip would have, ten frames long.
    EXPECT_EQ(mediainfoSources(aaf), (std::vector<std::string>{"file://" + (dir / "take1_V01.mxf"),
                                                               "file://" + (dir / "take1_A01.mxf"),
                                                               "file://" + (dir / "take1_A02.mxf")}));
    const PackageView v = mxf5test::readPackages(aaf);
    ASSERT_TRUE(v.read);
    ASSERT_EQ(v.tracks.size(), 3u);
    std::set<std::string> files;
    std::vector<int64_t> lengths;
    for (const auto& p : v.sources)
      if (!p.tape) {
        files.insert(p.uid);
        lengths.push_back(p.containerDuration);
      }
    EXPECT_EQ(lengths, (std::vector<int64_t>{10, 19200, 19200})) << "pictures, then samples of each channel";
    for (const auto& t : v.tracks) {
      EXPECT_EQ(t.duration, 10);
      EXPECT_EQ(files.count(t.source), 1u) << t.source;
    }
    EXPECT_EQ(v.startTimecode, 10 * 3600 * 25);
  }
}

TEST(Mxf5Modes, OnSharedStorageTheFilesGrowInTheCreatingFolderAndMoveAtClose)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo");
  mxf5test::PrivateSettings config;
  lumrixtest::ProgramTempDir dir("mxf5modes", "LUMRIX_KEEP_MXF5");
  const std::string creating = dir / "creating", clips = dir / "clips";
  ASSERT_EQ(system(("mkdir " + q(creating) + " " + q(clips)).c_str()), 0);
  setNumber("KVAvid_IsisNexisWrite_On", 1);
  mxf5test::setText(kAvid, "IPWS_CreatePath", creating); // the separator is added
  save();
  const std::string src = makeSource(dir, 2);

  const std::string log = copyInto(src, clips + "/take1.mxf");
  EXPECT_EQ(rcOf(log), "rc=0") << log;
  EXPECT_EQ(run("ls -A " + q(creating)), "") << "nothing left in the creating folder";
  EXPECT_EQ(run("ls " + q(clips)), "take1.aaf\ntake1_A01.mxf\ntake1_A02.mxf\ntake1_V01.mxf");
  EXPECT_EQ(mediainfoSources(clips + "/take1.aaf"),
            (std::vector<std::string>{"file://" + clips + "/take1_V01.mxf", "file://" + clips + "/take1_A01.mxf",
                                      "file://" + clips + "/take1_A02.mxf"}));
  for (const char* f : {"take1_V01.mxf", "take1_A01.mxf", "take1_A02.mxf"})
    EXPECT_EQ(run("ffprobe -v error " + q(clips + "/" + f) + " 2>&1"), "") << f;
  EXPECT_EQ(mxf5test::pictureSums(clips + "/take1_V01.mxf"), mxf5test::pictureSums(src));
  EXPECT_TRUE(filePcm(clips + "/take1_A02.mxf") == sourceChannel(src, 2));

  // A file the move cannot put in place (the name is taken) stays whole in
  // the creating folder; the taken name keeps its file, the copy fails and
  // no AAF names a clip that is not all there.
  ASSERT_EQ(system(("echo keep > " + q(clips + "/take2_A02.mxf")).c_str()), 0);
  const std::string failed = copyInto(src, clips + "/take2.mxf");
  EXPECT_NE(rcOf(failed), "rc=0");
  EXPECT_NE(failed.find("take2_A02.mxf' not moved to"), std::string::npos) << failed;
  EXPECT_EQ(lumrixtest::slurp(clips + "/take2_A02.mxf"), "keep\n");
  EXPECT_EQ(run("ls -A " + q(creating)), "take2_A02.mxf");
  EXPECT_EQ(run("ffprobe -v error " + q(creating + "/take2_A02.mxf") + " 2>&1"), "");
  EXPECT_TRUE(filePcm(creating + "/take2_A02.mxf") == sourceChannel(src, 2));
  EXPECT_TRUE(filePcm(clips + "/take2_A01.mxf") == sourceChannel(src, 1));
  EXPECT_EQ(mxf5test::pictureSums(clips + "/take2_V01.mxf"), mxf5test::pictureSums(src));
  EXPECT_FALSE(lumrixtest::exists(clips + "/take2.aaf"));
}

// Legacy timing puts the track files' tape at 00:00:00:00 and the files at
// their timecode on it; a reader finds the same timecode either way, and
// the AAF keeps the tape at the clip's timecode.
TEST(Mxf5Modes, LegacyTimingStartsTheTapeAtZeroAndTheFilesAtTheirTimecode)
{
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  const int64_t start = 10 * 3600 * 25;
  for (uint32_t legacy : {0u, 1u}) {
    SCOPED_TRACE(legacy ? "legacy" : "default");
    mxf5test::PrivateSettings config;
    setNumber("KVAvid_LegacyTiming_On", legacy);
    save();
    lumrixtest::ProgramTempDir dir("mxf5modes", "LUMRIX_KEEP_MXF5");
    const std::string src = makeSource(dir, 1);
    const std::string log = copyInto(src, dir / "take1.mxf");
    ASSERT_EQ(rcOf(log), "rc=0") << log;
    for (const char* f : {"take1_V01.mxf", "take1_A01.mxf"}) {
      SCOPED_TRACE(f);
      EXPECT_EQ(run("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 " + q(dir / f)), "10:00:00:00");
      const PackageView v = mxf5test::readPackages(dir / f);
      ASSERT_TRUE(v.read);
      EXPECT_EQ(v.startTimecode, legacy ? 0 : start);
      int64_t fileStart = -2;
      for (const auto& p : v.sources)
        if (!p.tape) fileStart = p.startPosition;
      const int64_t expected = f[6] == 'V' ? start : start / 25 * 48000;
      EXPECT_EQ(fileStart, legacy ? expected : 0);
    }
    const PackageView aaf = mxf5test::readPackages(dir / "take1.aaf");
    ASSERT_TRUE(aaf.read);
    EXPECT_EQ(aaf.startTimecode, start);
    for (const auto& p : aaf.sources) {
      if (p.tape) continue;
      EXPECT_EQ(p.startPosition, 0) << p.url;
    }
  }
}

} // namespace
