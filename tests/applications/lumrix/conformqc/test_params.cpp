// Parameter lists of ffmpeg-made files through qccheck, the way an
// operator runs it, against ffprobe's and mediainfo's facts; verdicts of
// .kvq profiles with their reasons; a media-information report read as a
// file's own XML description.
#include <gtest/gtest.h>

#include <math.h>

#include <QFile>

#include "qctestenv.h"
#include "qmetaconform.h"

namespace {

using qctest::quoted;
using qctest::run;
using qctest::trimmed;

// One ffmpeg run for Params::make. The video text goes into the shell command unquoted and must
// bring its own -i input; a null timecode leaves out the -timecode option.
struct Recipe {
  const char* name;  // file name; the extension picks the container
  const char* video; // ffmpeg arguments of the video
  int audioTracks;   // mono 24-bit PCM tracks
  const char* timecode;
};

// Entry 0 is also used by index: the verdict test counts on its width of 1920, its interlaced
// pictures and its eight audio channels. New entries belong after it.
const Recipe kRecipes[] = {
    // XDCAM HD422-like: MPEG-2 4:2:2 1080i, eight 24-bit PCM tracks.
    {"hd422.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M "
     "-bufsize 17M -flags +ildct+ilme -top 1 -g 12",
     8, "10:00:00:00"},
    {"sd.mxf", "-f lavfi -i testsrc=size=720x576:rate=25 -c:v mpeg2video -pix_fmt yuv422p -b:v 10M", 2, nullptr},
    {"cif.y4m", "-f lavfi -i testsrc=size=352x288:rate=25 -pix_fmt yuv420p", 0, nullptr},
    {"ntsc.y4m", "-f lavfi -i testsrc=size=640x480:rate=30000/1001 -pix_fmt yuv422p", 0, nullptr},
};

// A frame rate as the list gives it: whole rates as integers, others to
// three decimals without trailing zeros (30000/1001 is "29.97").
std::string rateText(int num, int den)
{
  // The zero test comes first because num % den is undefined for den 0; such a rate falls through
  // to 0.0, whose text "0.000" is cut down to "0".
  if (den != 0 && num % den == 0) return std::to_string(num / den);
  char b[32];
  snprintf(b, sizeof b, "%.3f", den ? double(num) / den : 0.0);
  std::string t = b;
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The point goes only once no digit is left behind it: "29.970" keeps it as "29.97", while a
  // value rounded to "25.000" shrinks to "25." and then "25".
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

class Params : public ::testing::Test {
protected:
  void SetUp() override
  {
    QC_NEED_TOOL("ffmpeg");
    QC_NEED_TOOL("ffprobe");
    // A fatal failure in SetUp keeps the test body from running, so the tests use m_scratch
    // without asking again.
    ASSERT_TRUE(m_scratch.ok());
  }

  // Returns the path of the clip, or an empty string when ffmpeg reports an error, so callers
  // check for empty before they go on.
  std::string make(const Recipe& r)
  {
    const std::string path = m_scratch.path(r.name);
    std::string cmd = "ffmpeg -v error -y " + std::string(r.video);
    // The sine source goes before the video arguments, which makes it input 0 and the picture
    // input 1; the -map options below rely on this. Behind r.video its -i would turn the encoder
    // options there into options of that input.
    if (r.audioTracks) cmd = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 " + std::string(r.video);
    cmd += " -frames:v 6";
    if (r.audioTracks) {
      cmd += " -map 1:v";
      for (int i = 0; i < r.audioTracks; ++i) cmd += " -map 0:a";
      // The sine source has no end of its own; -shortest stops the sound with the six pictures.
      cmd += " -c:a pcm_s24le -shortest";
    }
    if (r.timecode) cmd += std::string(" -timecode ") + r.timecode;
    cmd += " " + quoted(path);
    return system(cmd.c_str()) == 0 ? path : std::string();
  }

  // Returns the bare value without key or wrapper, so that it compares directly with a value from
  // qccheck. The entries text is not quoted, so a caller can add another option after a space, as
  // the frame count check does.
  std::string probe(const std::string& file, const std::string& entries, const char* stream = "v:0")
  {
    return trimmed(run("ffprobe -v error -select_streams " + std::string(stream) + " -show_entries " + entries +
                       " -of default=nw=1:nk=1 " + quoted(file)));
  }

  qctest::Scratch m_scratch;
};

TEST_F(Params, ListsAgreeWithFfprobeAndMediainfo)
{
  // mediainfo is optional here: without it the ffprobe comparisons still run and only the block at
  // the end of the loop is left out.
  const bool haveMediainfo = qctest::haveTool("mediainfo");
  for (const Recipe& r : kRecipes) {
    SCOPED_TRACE(r.name);
    const std::string file = make(r);
    ASSERT_FALSE(file.empty());
    int status = -1;
    auto kv = qctest::keyValues(run(qctest::toolCommand("qccheck") + " " + quoted(file) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["video-width"], probe(file, "stream=width"));
    EXPECT_EQ(kv["video-height"], probe(file, "stream=height"));
    // The rate as ffprobe gives it (30000/1001 is 29.97).
    const std::string rate = probe(file, "stream=r_frame_rate");
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(rate.c_str(), "%d/%d", &num, &den), 2);
    EXPECT_EQ(kv["video-framerate"], rateText(num, den));
    const std::string order = probe(file, "stream=field_order");
    // Other text from ffprobe, such as "unknown", counts as progressive here.
    const bool interlaced = order == "tt" || order == "bb" || order == "tb" || order == "bt";
    EXPECT_EQ(kv["video-scan-string"], interlaced ? "Interlaced" : "Progressive") << order;
    if (interlaced) {
      EXPECT_EQ(kv["video-field-temporal"], order[0] == 't' ? "Upper Field First" : "Lower Field First");
    }
    // ffprobe fills nb_read_frames only when it counts by reading the stream, hence the added
    // -count_frames; the expected length is counted and not taken from a header.
    EXPECT_EQ(kv["system-length"], probe(file, "stream=nb_read_frames -count_frames"));
    if (r.audioTracks) {
      // ffprobe prints one line per audio stream; paste joins them with plus signs and bc adds
      // them up, so eight mono tracks give 1+1+1+1+1+1+1+1 and then 8. The key is a total over all
      // tracks.
      const std::string channels = run("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " +
                                       quoted(file) + " | paste -sd+ | bc");
      EXPECT_EQ(kv["audio-channels"], trimmed(channels));
      EXPECT_EQ(kv["audio-samples-per-sec"], probe(file, "stream=sample_rate", "a:0"));
      EXPECT_EQ(kv["audio-bits-per-sample"], probe(file, "stream=bits_per_raw_sample", "a:0"));
    } else {
      // A clip without sound must lack the key altogether; a value of 0 would fail.
      EXPECT_EQ(kv.count("audio-channels"), 0u);
    }
    // The time code as ffprobe reports it; no key where it reports none.
    const std::string tc = probe(file, "format_tags=timecode", "v:0");
    // Makes sure that the requested time code is in the file; otherwise an empty tc would lead to
    // the no-key branch below and pass unnoticed.
    if (r.timecode) {
      EXPECT_EQ(tc, r.timecode);
    }
    if (tc.empty()) {
      EXPECT_EQ(kv.count("meta-time-code"), 0u);
    } else {
      EXPECT_EQ(kv["meta-time-code"], tc);
    }
    if (haveMediainfo) {
      // The single quotes keep the shell from taking the semicolon and the bars as its own.
      const std::string mi = run("mediainfo --Inform='Video;%Width%|%Height%|%ScanType%' " + quoted(file));
      EXPECT_EQ(trimmed(mi), kv["video-width"] + "|" + kv["video-height"] + "|" +
                                 (interlaced ? "Interlaced" : "Progressive"));
      const std::string fps = trimmed(run("mediainfo --Inform='Video;%FrameRate%' " + quoted(file)));
      // The decimal text is turned into thousandths so that rateText can shape it like the value
      // from qccheck: "29.970" becomes 29970/1000 and then "29.97". lround keeps a product just
      // under a whole number from losing one.
      EXPECT_EQ(rateText(int(lround(atof(fps.c_str()) * 1000)), 1000), kv["video-framerate"]) << fps;
      if (r.audioTracks) {
        const std::string audio = run("mediainfo --Inform='Audio;%Channel(s)% %SamplingRate% %BitDepth%\\n' " + quoted(file));
        int tracks = 0, ch = 0, sr = 0, bits = 0;
        const char* p = audio.c_str();
        int n = 0, sum = 0;
        // Reads one track per round. %n stores the characters used and is not counted in the
        // result, so a full match gives 3; p moves on by n and the next %d skips the line break.
        // At the end of the text sscanf gives EOF.
        while (sscanf(p, "%d %d %d%n", &ch, &sr, &bits, &n) == 3) {
          ++tracks;
          sum += ch;
          EXPECT_EQ(std::to_string(sr), kv["audio-samples-per-sec"]);
          EXPECT_EQ(std::to_string(bits), kv["audio-bits-per-sample"]);
          p += n;
        }
        // The loop stops without a word at the first line that does not match, so the count shows
        // whether every track was compared.
        EXPECT_EQ(tracks, r.audioTracks);
        EXPECT_EQ(std::to_string(sum), kv["audio-channels"]);
      }
    }
  }
}

// The compression code reads as the file names it, whichever byte order
// the reader hands it in: XDCAM HD422 720p59.94 in MXF (its reader hands
// the code highest byte first) and in MOV (tag "xd59", as ffprobe reads it).
TEST_F(Params, CompressionCodeReadsInOneOrder)
{
  // Both clips use the same encoder settings; container and explicit tag are what differs, so one
  // expected code serves both.
  const Recipe recipes[] = {
      {"xd59.mxf",
       "-f lavfi -i testsrc2=size=1280x720:rate=60000/1001 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M "
       "-maxrate 50M -bufsize 17M -g 12",
       0, nullptr},
      {"xd59.mov",
       "-f lavfi -i testsrc2=size=1280x720:rate=60000/1001 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M "
       "-maxrate 50M -bufsize 17M -g 12 -tag:v xd59",
       0, nullptr},
  };
  for (const Recipe& r : recipes) {
    SCOPED_TRACE(r.name);
    const std::string file = make(r);
    ASSERT_FALSE(file.empty());
    // Confirms that ffmpeg kept the tag it was given, so a mismatch further down comes from the
    // reading side.
    if (std::string(r.name).find(".mov") != std::string::npos) {
      ASSERT_EQ(probe(file, "stream=codec_tag_string"), "xd59");
    }
    int status = -1;
    auto kv = qctest::keyValues(run(qctest::toolCommand("qccheck") + " " + quoted(file) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["video-compression"], "xd59");
  }
}

TEST_F(Params, MovPicturesAgreeWithFfprobe)
{
  const struct {
    const char *name, *args;
  } cases[] = {
      {"p50.mov", "-f lavfi -i testsrc=size=1280x720:rate=50 -c:v prores"},
      {"i25.mov", "-f lavfi -i testsrc=size=1920x1080:rate=25 -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_scratch.path(c.name);
    ASSERT_EQ(system(("ffmpeg -v error -y " + std::string(c.args) + " -frames:v 5 " + quoted(file)).c_str()), 0);
    int status = -1;
    auto kv = qctest::keyValues(run(qctest::toolCommand("qccheck") + " " + quoted(file) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["video-width"], probe(file, "stream=width"));
    EXPECT_EQ(kv["video-height"], probe(file, "stream=height"));
    const std::string rate = probe(file, "stream=r_frame_rate");
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(rate.c_str(), "%d/%d", &num, &den), 2);
    EXPECT_EQ(kv["video-framerate"], rateText(num, den));
    // nb_frames is the count the MOV file itself states, so no counting pass is needed here.
    EXPECT_EQ(kv["system-length"], probe(file, "stream=nb_frames"));
    const std::string order = probe(file, "stream=field_order");
    // The default is the reverse of the one in ListsAgreeWithFfprobeAndMediainfo: anything but
    // "progressive", even "unknown", is expected to read as interlaced.
    EXPECT_EQ(kv["video-scan-string"], order == "progressive" ? "Progressive" : "Interlaced") << order;
  }
}

// The rates of broadcast and film clips as ffprobe gives them, and a
// profile rule that asks for 29.97 passes a 29.97 clip and fails a 30 one.
TEST_F(Params, FrameRatesAsFfprobeGivesThem)
{
  const struct {
    const char *name, *rate, *want;
  } cases[] = {{"r23976.y4m", "24000/1001", "23.976"}, {"r25.y4m", "25", "25"},
               {"r2997.y4m", "30000/1001", "29.97"},   {"r30.y4m", "30", "30"},
               {"r50.mov", "50", "50"},                {"r5994.mov", "60000/1001", "59.94"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_scratch.path(c.name);
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=" + std::string(c.rate) +
                      " -frames:v 3 -pix_fmt yuv420p " + quoted(file))
                         .c_str()),
              0);
    int num = 0, den = 1;
    ASSERT_EQ(sscanf(probe(file, "stream=r_frame_rate").c_str(), "%d/%d", &num, &den), 2);
    // Pins rateText to a written-out text, since other tests build their expected values with it:
    // 60000/1001 is about 59.94006, prints as "59.940" and ends as "59.94".
    EXPECT_EQ(rateText(num, den), c.want);
    int status = -1;
    auto kv = qctest::keyValues(run(qctest::toolCommand("qccheck") + " " + quoted(file) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["video-framerate"], c.want);
    // The profile rule compares the number: "Equals 29.97" holds only at 29.97.
    const std::string kvq = m_scratch.path("rate.kvq");
    qctest::writeFile(kvq, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<qcprofile profile=\"rate\">\n"
                           "    <path></path>\n<video-framerate enabled=\"1\" rule=\"1\" value=\"29.97\"/></qcprofile>\n");
    run(qctest::toolCommand("qccheck") + " " + quoted(file) + " --kvq " + quoted(kvq) + " >/dev/null 2>&1", &status);
    // qccheck ends with 0 for a pass and 1 for a failed verdict. The clip at 30 is off by only
    // 0.03 and must still fail, so the comparison cannot be a loose one.
    EXPECT_EQ(status, std::string(c.want) == "29.97" ? 0 : 1);
  }
}

TEST_F(Params, SoundFilesAgreeWithFfprobe)
{
  const struct {
    const char* name;
    int channels;
    const char* codec;
    int bits;
  } cases[] = {{"stereo24.wav", 2, "pcm_s24le", 24}, {"six16.wav", 6, "pcm_s16le", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = m_scratch.path(c.name);
    // -ac spreads the mono sine over the wanted channels of one stream, so the count checked here
    // belongs to a single stream and is no sum.
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000:duration=0.5 -ac " +
                      std::to_string(c.channels) + " -c:a " + c.codec + " " + quoted(file))
                         .c_str()),
              0);
    int status = -1;
    auto kv = qctest::keyValues(run(qctest::toolCommand("qccheck") + " " + quoted(file) + " 2>/dev/null", &status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(kv["audio-channels"], probe(file, "stream=channels", "a:0"));
    EXPECT_EQ(kv["audio-samples-per-sec"], probe(file, "stream=sample_rate", "a:0"));
    EXPECT_EQ(kv["audio-bits-per-sample"], probe(file, "stream=bits_per_sample", "a:0"));
    // duration_ts counts in the stream's time base, which for WAV is one sample: half a second at
    // 48000 gives 24000, so audio-length is in samples and not in seconds.
    EXPECT_EQ(kv["audio-length"], probe(file, "stream=duration_ts", "a:0"));
    EXPECT_EQ(kv["video-channels"], "0"); // no picture
  }
}

TEST_F(Params, ProfileVerdictsWithTheirReasons)
{
  const std::string file = make(kRecipes[0]);
  ASSERT_FALSE(file.empty());
  const std::string width = probe(file, "stream=width");
  // The rows go in as raw XML, so their values must be escaped already. A name used twice gives
  // the same path, as with good.kvq further down.
  auto kvq = [&](const std::string& name, const std::string& rows) {
    const std::string path = m_scratch.path(name);
    qctest::writeFile(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<qcprofile profile=\"" + name +
                                "\">\n    <path></path>\n" + rows + "</qcprofile>\n");
    return path;
  };
  // The rules are tried where value and reference are equal: 1920 against 1920 fails rule 4, and 8
  // against 8 fails rule 3 but passes rule 5. A rule that is switched off counts as no rule, and a
  // profile without rules fails instead of passing for want of anything to check.
  const struct {
    const char* name;
    std::string rows;
    int exit;
    const char* reason; // a reason line qccheck prints, or null
  } cases[] = {
      {"good.kvq",
       "<video-width enabled=\"1\" rule=\"1\" value=\"" + width + "\"/><audio-channels enabled=\"1\" rule=\"5\" value=\"8\"/>"
       "<video-scan-string enabled=\"1\" rule=\"1\" value=\"Interlaced\"/>",
       0, nullptr},
      {"narrow.kvq", "<video-width enabled=\"1\" rule=\"4\" value=\"" + width + "\"/>", 1,
       "reason: Video Width: 1920"},
      {"more.kvq", "<audio-channels enabled=\"1\" rule=\"3\" value=\"8\"/>", 1, "reason: Audio Channels: 8"},
      {"absent.kvq", "<video-afd enabled=\"1\" rule=\"7\" value=\"\"/>", 1, "reason: Video Afd: "},
      {"nonum.kvq", "<video-width enabled=\"1\" rule=\"3\" value=\"wide\"/>", 1,
       "reason: Video Width: 1920 (reference \"wide\" is not a number)"},
      {"off.kvq", "<video-width enabled=\"0\" rule=\"1\" value=\"1\"/>", 1, "reason: the profile has no rules"},
      {"empty.kvq", "", 1, "reason: the profile has no rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string out =
        run(qctest::toolCommand("qccheck") + " " + quoted(file) + " --kvq " + quoted(kvq(c.name, c.rows)) + " 2>/dev/null", &status);
    EXPECT_EQ(status, c.exit);
    EXPECT_NE(out.find(c.exit == 0 ? "verdict: pass" : "verdict: fail"), std::string::npos);
    if (c.reason) {
      // The line break is part of the search, so the reason has to end there; otherwise "Video
      // Width: 1920" would also match the longer line about a reference that is not a number.
      EXPECT_NE(out.find(std::string(c.reason) + "\n"), std::string::npos) << out.substr(out.find("verdict"));
    }
  }
  // A file that does not open and a profile file that is no profile: errors.
  int status = -1;
  // Exit code 2 is kept apart from 1, the failed verdict: here the profile is well-formed, but
  // there is no media file to judge.
  run(qctest::toolCommand("qccheck") + " " + quoted(m_scratch.path("none.mxf")) + " --kvq " +
          quoted(kvq("good.kvq", "<video-width enabled=\"1\" rule=\"1\" value=\"1\"/>")) + " >/dev/null 2>&1",
      &status);
  EXPECT_EQ(status, 2);
  qctest::writeFile(m_scratch.path("cut.kvq"), "<?xml version=\"1.0\"?><qcprofile profile=\"x\"><video-w");
  run(qctest::toolCommand("qccheck") + " " + quoted(file) + " --kvq " + quoted(m_scratch.path("cut.kvq")) +
          " >/dev/null 2>&1",
      &status);
  EXPECT_EQ(status, 2);
  run(qctest::toolCommand("qccheck") + " " + quoted(file) + " --profile missing >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 1);
}

TEST_F(Params, MediainfoReportAsXmlDescription)
{
  QC_NEED_TOOL("mediainfo");
  QC_NEED_TOOL("xmllint");
  const std::string file = make(kRecipes[0]);
  ASSERT_FALSE(file.empty());
  const std::string report = m_scratch.path("mi.xml");
  ASSERT_EQ(system(("mediainfo --Output=OLDXML " + quoted(file) + " > " + quoted(report)).c_str()), 0);
  const int count = atoi(run("xmllint --xpath 'count(/*/File/track/*)' " + quoted(report)).c_str());
  // atoi gives 0 when xmllint prints nothing, and an empty list would then match; the lower bound
  // rules that out.
  ASSERT_GT(count, 10);
  QFile f(QString::fromStdString(report));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QMetaConform checker;
  const QParamList list = checker.paramsFromXml(QString::fromUtf8(f.readAll()));
  // One parameter per child element of each track, repeats included: the eight audio tracks share
  // element names, and their entries must not be merged.
  EXPECT_EQ(list.size(), count);
  const std::string width =
      trimmed(run("xmllint --xpath 'string(/*/File/track[@type=\"Video\"]/Width)' " + quoted(report)));
  // The key joins the track type and the element name in lower case, so Width in the Video track
  // is video-width.
  EXPECT_EQ(getParam(list, "video-width").value.toString().toStdString(), width);
  EXPECT_TRUE(hasParam(list, "general-format"));
  // Not well-formed, or with a document type: nothing.
  EXPECT_TRUE(checker.paramsFromXml("<Mediainfo><File><track type=\"Video\"><Width>1</Wid").isEmpty());
  // The entity is declared and the rest is well-formed, so the document type alone is what empties
  // the list.
  EXPECT_TRUE(checker.paramsFromXml("<!DOCTYPE x [<!ENTITY e \"1\">]><x><File><track type=\"a\"><b>&e;</b></track></File></x>")
                  .isEmpty());
}

TEST_F(Params, MetadataNamesAndKeys)
{
  // 4121 and 4122 are neighbours with unrelated keys, so numbering shifted by one shows up here.
  EXPECT_EQ(metaKey(0), QString("meta-file-name"));
  EXPECT_EQ(metaKey(47), QString("meta-url-link"));
  EXPECT_EQ(metaKey(4121), QString("meta-gamma-1000"));
  EXPECT_EQ(metaKey(4122), QString("meta-tagnumber"));
  EXPECT_EQ(metaFieldName(65542), QString("Video X Pixels/Meter"));
  EXPECT_EQ(metaFieldName(82), QString());
  QMetaConform checker;
  EXPECT_TRUE(checker.checkFile(m_scratch.qdir() + "/missing.mxf").isEmpty());
  // The path is taken over even though the check yields nothing: it names the file that was asked
  // for, not one that opened.
  EXPECT_EQ(checker.path, m_scratch.qdir() + "/missing.mxf");
}

} // namespace
