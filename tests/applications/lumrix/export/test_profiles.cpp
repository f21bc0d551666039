// Copy profiles as the export views see them: the verbs and the built-in
// profile files in order, the profile file reader, the look-up by name or
// description, and the step made from a chosen process.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "toolrun.h"
#include "export/wexlprofile.h"

namespace {

// Loads into a new list on each call, so one test cannot change the profiles another one sees.
WexlProfileList builtIn()
{
  WexlProfileList list;
  loadWexlProfiles(list);
  return list;
}

// Writes text to a file in dir; its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
  const QString path = dir.filePath(name);
  QFile f(path);
  // An empty path tells the caller that the file could not be created. On success the file is
  // flushed and closed when f goes out of scope, before the caller uses the path.
  if (!f.open(QIODevice::WriteOnly)) return QString();
  f.write(text);
  return path;
}

// Each row is name, description and extension. The rows stand in list order, so row i is entry i
// of the loaded list.
const char* const kVerbs[][3] = {
    {"copy", "copy the whole file", ""},
    {"wrap", "re wrap file or part of a file", ""},
    {"index", "create an RUZuvor for a file", "rtin"},
    {"mp4faststart", "re wrap mp4 for fast start playback online", ""},
    {"caption", "#- Extract captions from a file(see types below)", "cc"},
    {"cardinfo", "cardinfo", ""},
    {"dir", "dir", ""},
    {"mkdir", "mkdir", ""},
    {"clipfiles", "clipfiles", ""},
    {"md5", "create md5", ""},
    {"xmp", "create xmp", ""},
    {"picon", "create picon", ""},
    {"metadata", "show metadata", ""},
    {"getCopyInOut", "get the extents required for a pfr, or use them with a temp file", ""},
    {"examine", "Show file info", ""},
};

// Position n belongs to the resource profile%03i.xml with that number and to list entry 15 + n, as
// the 15 verbs come first. A new name goes at the end: inserting one would shift the indexes used
// in the tests below.
const char* const kProfileNames[] = {
    "mov-YCbCr8Bit", "mov-dvcprohd", "mp4-h264", "mxf-xdcam-720p", "mxf-dvcprohd-720p", "mxf-xdcam-1080i",
    "mxf-dvcprohd-1080i", "mov-prores422", "mov-proreshq", "mxf-OP1a-MPEG", "mxf-OP1a-h264", "mxf-OP1a-HDF",
    "mxf-as-11-hd-dpp", "scaledown2000k", "scaledown500k", "mxf-as-11-sd-pal-dpp", "mxf-as-11-sd-ntsc-dpp",
    "hd1080-5000kbs", "hd720-2500kbs", "hd360-1250kbs", "h264-7500kbs", "Proxy-h264-5000kbs", "LBR-h264-10000kbs",
    "mxf-OP1a-JPEG2K", "mxf-AS-02-h264-10", "DASH-MP4-Multibitrate", "HLS-TS-Multibitrate", "TS-TR-01-JPEG-2000",
    "mxf-OP1a_HBR_50", "mp3-128kbps", "mp4-XAVC-S_4_2_0", "mp4-XAVC-S_4_2_2", "mov-prores444", "mov-proresxq", "aces",
    "dnxhd-mxf-720p", "dnxhd-mxf-1080p", "dnxhd-mxf-1080i", "dnxhr-mxf-10-hq", "dnxhr-mxf-sq", "dnxhr-mxf-lq",
    "TS-MPEG2", "TS-h264", "wave", "MXF-RDD-25", "amt3-LowQuality", "amt3-StandardQuality", "amt3-HiQuality",
    "amt3-HQX_10", "amt3-DNxHD36", "MP4-MultiOutput", "HEVC-h265-10000kbs", "mov-xdcam", "mkv-ffv1", "dnxhr-mxf-hq",
    "mov-proreslt", "mov-proresproxy", "mp4-vtt-h264", "kipro-prores-lt", "amt3-XDCam", "amt3-Proxy",
    "amt3-Uncompressed", "transport_stream", "mxf-xdcam35-1080i", "mxf-xdcam35-1080p", "mxf-xdcam35-720p",
    "mxf-avid-alpha", "mxf-jpegxs-main10", "mxf-jpegxs-light8", "ts-jpegxs-main10", "ts-jpegxs-light8",
    "mxf-avci-x00", "fmp4-h264", "ts-hevc", "ts-10bit", "amt3-AVCi100", "mxf-op1a-XAVC300", "mxf-op1a-XAVC480",
    "mov-YCbCr10Bit",
};

// The list has 94 entries: 15 verbs, then 79 profiles. loaded tells them apart, as it is set for
// an entry read from a file and stays false for a verb.
TEST(CopyProfiles, VerbsThenEveryBuiltInProfileInNumberOrder)
{
  const WexlProfileList list = builtIn();
  ASSERT_EQ(list.size(), 94);
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(kVerbs[i][0]);
    EXPECT_EQ(list[i].name, kVerbs[i][0]);
    EXPECT_EQ(list[i].desc, kVerbs[i][1]);
    EXPECT_EQ(list[i].ext, kVerbs[i][2]);
    EXPECT_FALSE(list[i].loaded);
  }
  for (int i = 0; i < 79; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[15 + i].name, kProfileNames[i]);
    EXPECT_TRUE(list[15 + i].loaded);
    EXPECT_FALSE(list[15 + i].desc.isEmpty());
  }
  // Every call reads the files again and gives the same list.
  EXPECT_EQ(builtIn().size(), 94);
}

// The export views offer descriptions, so a chosen text has to lead to exactly one profile.
TEST(CopyProfiles, EveryChoiceMapsBackToItsOwnProfile)
{
  // Each description leads back to its own entry, so no two profiles share
  // a description (or a name) in any letter case.
  const WexlProfileList list = builtIn();
  QSet<QString> names, descs;
  for (const WexlProfile& p : list) {
    // Names and descriptions are compared in lower case because the look-up ignores case; two that
    // differ in case alone would clash there.
    EXPECT_FALSE(names.contains(p.name.toLower())) << p.name.toStdString();
    EXPECT_FALSE(descs.contains(p.desc.toLower())) << p.desc.toStdString();
    names << p.name.toLower();
    descs << p.desc.toLower();
    EXPECT_EQ(findWexlProfile(list, p.desc).name, p.name) << p.desc.toStdString();
  }
  // The 10-bit MOV profile and the MOV h264-with-captions profile.
  EXPECT_EQ(findWexlProfile(list, "QuickTime MOV YCbCr 10 Bit").name, "mov-YCbCr10Bit");
  EXPECT_EQ(findWexlProfile(list, "QuickTime MOV h264").name, "mp4-h264");
  // Entries 57 and 2 are mp4-vtt-h264 and mp4-h264. The step made from the first one's description
  // must not end up with the second.
  EXPECT_NE(list[15 + 57].desc, list[15 + 2].desc);
  EXPECT_EQ(exportStepFromChoice("Direct Local Process", list[15 + 57].desc, "/out").wexlProfile, "mp4-vtt-h264");
}

// The profiles are Qt resources, which an outside program cannot open, so each one is copied to a
// temporary folder and all of them are checked with a single xmllint call.
TEST(CopyProfiles, BuiltInFilesAreWellFormedXml)
{
  LUMRIX_NEED_TOOLS("xmllint");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WexlProfileList list;
  loadWexlProfiles(list); // registers the resources
  QStringList paths;
  for (int n = 0; n < 79; ++n) {
    const QString res = QString::asprintf(":/profile%03i.xml", n);
    QFile in(res);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << res.toStdString();
    const QByteArray text = in.readAll();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << res.toStdString();
    const QString path = writeFile(dir, QString::asprintf("profile%03i.xml", n), text);
    ASSERT_FALSE(path.isEmpty());
    paths << path;
  }
  // The numbers run from 000 to 078. A further profile would need the counts in these tests
  // raised, and this line catches it.
  EXPECT_FALSE(QFile::exists(":/profile079.xml"));
  std::string cmd = "xmllint --noout";
  for (const QString& p : paths) cmd += " '" + p.toStdString() + "'";
  // Errors are merged into the output and the exit code is printed last, so "rc=0" alone means
  // that xmllint succeeded without a message.
  cmd += " 2>&1; echo rc=$?";
  EXPECT_EQ(lumrixtest::run(cmd), "rc=0");
}

// Spot checks of fields read from the files. The index is written as 15 + n to keep the profile's
// file number visible.
TEST(CopyProfiles, BuiltInValuesAreRead)
{
  const WexlProfileList list = builtIn();
  const WexlProfile& p000 = list[15 + 0];
  EXPECT_EQ(p000.desc, "QuickTime MOV YCbCr 8 Bit");
  EXPECT_EQ(p000.codec, "QuickTime MOV YCbCr 4:2:2 8 Bit");
  EXPECT_EQ(p000.ext, "mov");
  EXPECT_EQ(p000.filetype, 164);
  EXPECT_EQ(p000.codecid, 846624121);
  EXPECT_EQ(p000.samplerate, 48000);
  const WexlProfile& p013 = list[15 + 13];
  EXPECT_EQ(p013.width, 960);
  EXPECT_EQ(p013.height, 540);
  EXPECT_EQ(p013.keyframe, 15);
  EXPECT_EQ(p013.kilobyterate, 2000);
  const WexlProfile& p021 = list[15 + 21];
  EXPECT_EQ(p021.profile, 100);
  EXPECT_EQ(p021.level, 4);
  EXPECT_EQ(p021.kilobyterate, 4000);
  const WexlProfile& p029 = list[15 + 29];
  EXPECT_EQ(p029.codecid, -1);
  EXPECT_EQ(p029.samplerate, 0);
  EXPECT_EQ(p029.kilobyterate, 128000);
  EXPECT_EQ(list[15 + 43].samplerate, 0);
  EXPECT_EQ(list[15 + 34].bitcount, 64);
  EXPECT_EQ(list[15 + 58].flags, "forceAudioMono,audioforce8channels");
  EXPECT_EQ(list[15 + 58].ext, "mov");
  EXPECT_EQ(list[15 + 66].codecid, 2019833186);
  // 0 is what the reader gives for an element that is absent, empty or not a number, as the
  // ProfileFileReader test shows.
  for (int n = 66; n <= 70; ++n) EXPECT_EQ(list[15 + n].bitcount, 0) << n;
  for (int n : {34, 35, 36, 37, 38, 39, 40, 52, 53, 54}) {
    EXPECT_EQ(list[15 + n].keyframe, 0) << n;
    EXPECT_EQ(list[15 + n].kilobyterate, 0) << n;
  }
  // Counts entries with flags over the whole list, verbs included: the one at 58, checked above,
  // must be the only one.
  int flagged = 0;
  for (const WexlProfile& p : list) flagged += p.flags.isEmpty() ? 0 : 1;
  EXPECT_EQ(flagged, 1);
}

// Feeds small documents to the reader. Only direct children of the document element count, so a
// width inside another element stays 0, while text nested in a name is joined, "a" and "c" giving
// "ac". A profile may be a word or a number: "high" gives 100, "high444" 244, and "High" gives 0.
TEST(CopyProfiles, ProfileFileReader)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const struct {
    const char* why;
    QByteArray text;
    bool loaded;
    const char* name;
    int32_t profile;
    int32_t bitcount;
    int32_t width;
  } cases[] = {
      {"any document element", "<settings><name>a</name><profile>high</profile><width>1920</width></settings>", true,
       "a", 100, 0, 1920},
      {"element names are case-sensitive", "<profile><NAME>x</NAME><Width>5</Width></profile>", true, "", 0, 0, 0},
      {"a capital H is no profile word", "<profile><profile>High</profile></profile>", true, "", 0, 0, 0},
      {"a number is kept", "<profile><profile>100</profile><bitcount>24</bitcount></profile>", true, "", 100, 24, 0},
      {"every profile word", "<profile><profile>high444</profile></profile>", true, "", 244, 0, 0},
      {"empty text reads 0", "<profile><bitcount></bitcount><width> </width></profile>", true, "", 0, 0, 0},
      {"not a number reads 0", "<profile><bitcount>24bit</bitcount><width>0x10</width></profile>", true, "", 0, 0, 0},
      {"the later element wins", "<profile><name>a</name><name>b</name><width>1</width><width>2</width></profile>",
       true, "b", 0, 0, 2},
      {"nested text belongs to its element", "<profile><name>a<b>c</b></name><x><width>7</width></x></profile>", true,
       "ac", 0, 0, 0},
      {"unknown and non-element children", "<profile><!-- c --><fpsdivisor>2</fpsdivisor>t<name>n</name></profile>",
       true, "n", 0, 0, 0},
      {"not well-formed", "<profile><name>a</name>", false, "", 0, 0, 0},
      {"empty file", "", false, "", 0, 0, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each row gets a file of its own. For the document that is not well-formed the name must be
    // empty although it was complete before the break, so a failed read leaves no partial values.
    const WexlProfile p(writeFile(dir, QString("p%1.xml").arg(i++), c.text));
    EXPECT_EQ(p.loaded, c.loaded);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.profile, c.profile);
    EXPECT_EQ(p.bitcount, c.bitcount);
    EXPECT_EQ(p.width, c.width);
  }
  // A missing file leaves the record as it was.
  WexlProfile p;
  // A name set beforehand shows that load() does not clear the record when the file cannot be
  // opened.
  p.name = "kept";
  p.load(dir.filePath("missing.xml"));
  EXPECT_FALSE(p.loaded);
  EXPECT_EQ(p.name, "kept");
  EXPECT_FALSE(WexlProfile(QString()).loaded);
}

// A text that matches nothing, the empty one included, gives "copy", so a caller cannot tell a
// failed look-up from a chosen copy by the result.
TEST(CopyProfiles, LookUpByNameOrDescriptionIgnoringCase)
{
  const WexlProfileList list = builtIn();
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"COPY THE WHOLE FILE", "copy"}, {"mp4-H264", "mp4-h264"}, {"", "copy"},
      {"no such process", "copy"},     {"show FILE info", "examine"}, {"dnxhr sq", "dnxhr-mxf-sq"},
  };
  for (const auto& c : cases) EXPECT_EQ(findWexlProfile(list, c.text).name, c.name) << c.text;
  // With an empty list there is no copy entry to fall back on, and the result is a record without
  // a name.
  EXPECT_EQ(findWexlProfile(WexlProfileList(), "copy").name, "");
}

// The texts are the fixed wrap entry, 12 verbs and the 79 profiles. Of the 15 verbs the first
// three, copy, wrap and index, are left out, so the verbs fill places 1 to 12 and the first
// profile stands at 13.
TEST(CopyProfiles, ProcessTextsOffered)
{
  const WexlProfileList list = builtIn();
  const QStringList texts = exportProcessTexts(list);
  ASSERT_EQ(texts.size(), 1 + 12 + 79);
  EXPECT_EQ(texts[0], "Wrap clip - Same as source");
  EXPECT_EQ(texts[1], "re wrap mp4 for fast start playback online");
  EXPECT_EQ(texts[13], "QuickTime MOV YCbCr 8 Bit");
  EXPECT_FALSE(texts.contains("copy the whole file"));
  EXPECT_FALSE(texts.contains("create an RUZuvor for a file"));
}

// The fixed wrap text is matched exactly: in lower case it is no longer recognised, matches no
// description either and falls back to "copy". Other texts go through the look-up by name or
// description.
TEST(CopyProfiles, StepFromAChosenProcess)
{
  const struct {
    const char* process;
    const char* wexlProfile;
  } cases[] = {
      {"Wrap clip - Same as source", "wrap"},
      {"wrap clip - same as source", "copy"},
      {"MXF OP1a XDCam 1080i 50 4:2:2", "mxf-xdcam-1080i"},
      {"create md5", "md5"},
      {"nothing offered", "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process);
    const QExportValues s = exportStepFromChoice("10.0.0.7", c.process, "/mnt/out", true);
    EXPECT_EQ(s.wexlProfile, c.wexlProfile);
    // The step keeps the chosen text as its profile, even one that matched nothing; the name for
    // the tool is in wexlProfile.
    EXPECT_EQ(s.profile, c.process);
    EXPECT_EQ(s.server, "10.0.0.7");
    EXPECT_EQ(s.target, "/mnt/out");
    // The last argument sets verify. The master flag is not set here, even for the rows that end
    // up as "copy".
    EXPECT_FALSE(s.master);
    EXPECT_TRUE(s.verify);
  }
  EXPECT_FALSE(exportStepFromChoice("Direct Local Process", "create md5", "/o").verify);
}

// The first step alone decides. A master step enables the path while it is first, and putting a
// plain step before it disables the path again; an empty group gives false.
TEST(ExportGroup, MasterCopyFirstEnablesTheMasterPath)
{
  QExportGroup g;
  EXPECT_FALSE(firstProfileEnabled(g));
  QExportValues step;
  g.steps << step;
  EXPECT_FALSE(firstProfileEnabled(g));
  g.steps.first().master = true;
  EXPECT_TRUE(firstProfileEnabled(g));
  g.steps.prepend(QExportValues());
  EXPECT_FALSE(firstProfileEnabled(g));
  // A new step starts with both flags off and empty texts, which the helpers that fill in only
  // some fields rely on.
  const QExportValues fresh;
  EXPECT_FALSE(fresh.master || fresh.verify);
  EXPECT_TRUE(fresh.server.isEmpty() && fresh.profile.isEmpty() && fresh.wexlProfile.isEmpty() &&
              fresh.target.isEmpty());
}

} // namespace
