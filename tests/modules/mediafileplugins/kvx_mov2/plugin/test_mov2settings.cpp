// The plug-in's settings and sound-track languages, through the host:
// ffmpeg-made movies opened with mfOpen and copied with mfcopy, checked
// against ffprobe.
#include <dirent.h>

#include <map>

#include "kvcfg.h"
#include "kvlang.h"
#include "mediacmd.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"

namespace {

using m2t::facts;
using m2t::quoted;
using m2t::toolPath;

constexpr const char* kAdvanced = "Brantor\\Advanced";
constexpr const char* kPlugin = "Brantor\\PlugIns\\QTMovie";

void set(const char* root, const char* name, uint32_t value)
{
  kvCFGValueDword(KV_CFG_SHARED, root, name, &value, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
}

uint32_t get(const char* root, const char* name)
{
  uint32_t v = 0xDEADBEEFu;
  if (kvCFGValueDword(KV_CFG_SHARED, root, name, &v, 0) != 0) return 0xDEADBEEFu;
  return v;
}

// What this process logged after a mark (the program log in the test's folder).
m2t::LogMark logMark() { return m2t::logMark("test_mov2settings"); }
std::string loggedSince(const m2t::LogMark& m) { return m2t::loggedSince("test_mov2settings", m); }

// A movie of `frames` pictures with one PCM track per entry of `tracks`
// (channels and language, "" for none).
std::string makeMovie(const pt::TempDir& dir, const std::string& name, const std::string& video,
                      const std::vector<std::pair<int, std::string>>& tracks, int frames = 5)
{
  const std::string file = dir.file(name);
  std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25";
  std::string graph = "[0:v]trim=end_frame=" + std::to_string(frames) + "[v]";
  std::string maps = " -map '[v]'";
  for (size_t t = 0; t < tracks.size(); ++t) {
    cmd += " -f lavfi -i 'sine=frequency=" + std::to_string(300 + 100 * t) + ":sample_rate=48000:duration=" +
           std::to_string(frames / 25.0) + "'";
    const std::string i = std::to_string(t + 1);
    graph += ";[" + i + ":a]pan=" + std::to_string(tracks[t].first) + "c";
    for (int c = 0; c < tracks[t].first; ++c) graph += "|c" + std::to_string(c) + "=c0";
    graph += "[a" + i + "]";
    maps += " -map '[a" + i + "]'";
  }
  cmd += " -filter_complex '" + graph + "'" + maps + " " + video;
  // MP4 keeps no PCM: AAC there.
  cmd += name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0 ? " -c:a aac" : " -c:a pcm_s16le";
  for (size_t t = 0; t < tracks.size(); ++t)
    if (!tracks[t].second.empty()) cmd += " -metadata:s:a:" + std::to_string(t) + " language=" + tracks[t].second;
  cmd += " -y " + quoted(file);
  return pt::run(cmd) == 0 ? file : "";
}

MFHANDLE openMovie(const std::string& file)
{
  return mfOpen(file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
}

// Each sound track's language as ffprobe reads it ("" for none or "und").
std::vector<std::string> probedLanguages(const std::string& file)
{
  std::vector<std::string> out;
  std::istringstream in(facts(file, "a", "stream_tags=language"));
  for (std::string l; std::getline(in, l);) out.push_back(l == "und" ? "" : l);
  return out;
}

// Languages of the sound tracks reach the audio record (the first track's)
// as ffprobe reads them; with DiscoveryFailOnNoLanguage a movie whose track
// has no language, or the English that QuickTime assumes, fails to open and
// says why, as does a first track of more than two channels.
struct LanguageCase {
  const char* name;
  const char* ext;
  std::vector<std::pair<int, std::string>> tracks;
  const char* failure;  // what the open logs with the check on; "" opens
};

const LanguageCase kLanguageCases[] = {
    {"mov_fra_ger", "mov", {{2, "fra"}, {2, "ger"}}, ""},
    {"mp4_jpn", "mp4", {{2, "jpn"}}, ""},
    {"mono_spa", "mov", {{1, "spa"}, {1, "spa"}}, ""},
    {"second_english", "mov", {{2, "fra"}, {2, "eng"}}, "does not include a language"},
    {"none", "mov", {{2, ""}}, "does not include a language"},
    {"none_mp4", "mp4", {{2, ""}}, "does not include a language"},
    {"six_channels", "mov", {{6, "ita"}}, "has too many channels"},
};

TEST(Mov2Settings, TrackLanguagesAndTheLanguageCheck)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const pt::Plugin plugin("kvx_mov2.k3q");
  ASSERT_TRUE(plugin.ok());
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.name);
    const std::string file = makeMovie(dir, std::string(c.name) + "." + c.ext,
                                       std::string(c.ext) == "mp4" ? "-c:v libx264 -preset ultrafast" : "-c:v prores_ks",
                                       c.tracks);
    ASSERT_FALSE(file.empty());
    const std::vector<std::string> languages = probedLanguages(file);
    ASSERT_EQ(languages.size(), c.tracks.size());
    set(kAdvanced, "DiscoveryFailOnNoLanguage", 0);
    {
      MFHANDLE h = openMovie(file);
      ASSERT_NE(h, nullptr);
      XJQAUDIO a{};
      ASSERT_EQ(mfGetFileInfo(&h, 1, nullptr, nullptr, &a, nullptr), 0u);
      EXPECT_EQ(a.language, kvOSLangStrToID(languages[0].c_str())) << languages[0];
      char text[8];
      if (!languages[0].empty()) {
        ASSERT_EQ(kvOSLangIDToStr(a.language, text, sizeof text), 1);
        EXPECT_EQ(text, languages[0]);
      }
      mfClose(&h);
    }
    // The plug-in's own open (the host would go on to another plug-in).
    set(kAdvanced, "DiscoveryFailOnNoLanguage", 1);
    const m2t::LogMark before = logMark();
    CAMediaFile* object = plugin.open(plugin.create(164), file.c_str(), KV_GENERIC_READ, KV_OPEN_EXISTING, 164);
    const std::string log = loggedSince(before);
    if (*c.failure) {
      EXPECT_EQ(object, nullptr);
      EXPECT_NE(log.find(std::string("ERROR:  <") + file + "> " + c.failure), std::string::npos) << log;
    } else {
      EXPECT_NE(object, nullptr) << log;
      EXPECT_EQ(log.find("ERROR:  <"), std::string::npos) << log;
    }
    if (object) plugin.destroy(object);
    // The host's open holds to the refusal: no other plug-in takes the
    // movie instead.
    MFHANDLE h = openMovie(file);
    if (*c.failure) {
      EXPECT_EQ(h, nullptr);
    } else {
      ASSERT_NE(h, nullptr);
      XJQSYSTEM sys{};
      ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr), 0u);
      EXPECT_EQ(sys.typeName, m2t::typeNameOf(file));
    }
    if (h) mfClose(&h);
  }
  // Files the QuickTime plug-in does not take still open through the
  // others with the check on: Matroska named .mov, and a WAV file.
  for (const char* name : {"matroska.mov", "sound.wav"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.file(name);
    const std::string format = std::string(name).find(".mov") != std::string::npos ? "-f matroska " : "";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                      "sine=duration=0.2 -t 0.2 -c:v mpeg4 -c:a pcm_s16le " +
                      std::string(format.empty() ? "-vn " : format) + "-y " + quoted(file)),
              0);
    MFHANDLE h = openMovie(file);
    ASSERT_NE(h, nullptr);
    XJQSYSTEM sys{};
    ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr), 0u);
    EXPECT_STRNE(sys.typeName, "QuickTime MOV2");
    mfClose(&h);
  }
  set(kAdvanced, "DiscoveryFailOnNoLanguage", 0);
}

// Written sound tracks take the record's language; without one the first
// takes FirstAudioLanguage (AllAudioLanguage when that is 0) and the others
// AllAudioLanguage. ffprobe reads each copy's tracks.
struct WrittenCase {
  const char* name;
  const char* source;  // language of the source's first track
  uint32_t first, all;
  std::vector<std::string> expected;
};

TEST(Mov2Settings, WrittenTracksTakeTheLanguageSettings)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const uint16_t fra = kvOSLangStrToID("fra"), ger = kvOSLangStrToID("ger");
  const WrittenCase cases[] = {
      {"none", "", 0, 0, {"eng", "eng"}}, // the container's default
      {"first_and_all", "", fra, ger, {"fra", "ger"}},
      {"all_only", "", 0, ger, {"ger", "ger"}},
      {"record_wins", "jpn", fra, ger, {"jpn", "jpn"}},
  };
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src =
        makeMovie(dir, std::string(c.name) + "_src.mov", "-c:v libx264 -preset ultrafast", {{2, c.source}, {2, ""}});
    ASSERT_FALSE(src.empty());
    set(kPlugin, "FirstAudioLanguage", c.first);
    set(kPlugin, "AllAudioLanguage", c.all);
    for (const char* ext : {".mov", ".mp4"}) {
      const std::string dst = dir.file(std::string(c.name) + ext);
      const std::string type = std::string(ext) == ".mov" ? " 164" : " 197";
      ASSERT_EQ(pt::run(toolPath("mfcopy") + " -p " + quoted(src) + " " + quoted(dst) + type), 0) << ext;
      EXPECT_EQ(pt::runText("ffprobe -v error -i " + quoted(dst) + " 2>&1"), "") << ext;
      EXPECT_EQ(probedLanguages(dst), c.expected) << ext;
    }
  }
  set(kPlugin, "FirstAudioLanguage", 0);
  set(kPlugin, "AllAudioLanguage", 0);
}

// The settings Open reads are written back with their defaults when the
// store lacks them; IndieCamV210 names the code a 'v210' movie reports,
// ShowFilePlugin the line an open logs, and UseCachedTimecode how the start
// timecode is found (either way ffprobe's).
TEST(Mov2Settings, OpenSettingsWrittenBackAndApplied)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("v210.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v v210 "
                    "-timecode 10:00:00:12 -y " + quoted(file)),
            0);
  const struct {
    const char* root;
    const char* name;
    uint32_t value;
  } defaults[] = {
      {kAdvanced, "DiscoveryFailOnNoLanguage", 0}, {kPlugin, "FirstAudioLanguage", 0},
      {kPlugin, "AllAudioLanguage", 0},            {kPlugin, "EnableAudioReadCache", 1},
      {kPlugin, "IndieCamV210", 0x76323130u},      {kPlugin, "UseCachedTimecode", 0},
      {kAdvanced, "ShowFilePlugin", 1},
  };
  for (const auto& d : defaults) kvCFGDeleteValue(KV_CFG_SHARED, d.root, d.name);
  m2t::LogMark before = logMark();
  {
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, 0x30313276u); // 'v210'
  }
  for (const auto& d : defaults) EXPECT_EQ(get(d.root, d.name), d.value) << d.name;
  EXPECT_NE(loggedSince(before).find("kvx_mov2(" + file + ")  "), std::string::npos);

  // The frames' bytes stay ffmpeg's whatever code is reported.
  const std::string md5 = pt::runText("ffmpeg -nostdin -v error -i " + quoted(file) +
                                      " -map 0:v -c copy -f md5 - 2>/dev/null");
  const struct {
    uint32_t setting;
    uint32_t code;  // reported
    int width;
  } codes[] = {
      {0x32314349u, 0x32314349u, 2048}, // IC12
      {0x4B324349u, 0x4B324349u, 2048}, // IC2K
      {0x56504349u, 0x56504349u, 320},  // ICPV
      {0x58324349u, 0x58324349u, 320},  // IC2X
      {0x12345678u, 0x30313276u, 320},  // not an IndieCam code: 'v210'
  };
  const std::string tc = facts(file, "v:0", "stream_tags=timecode");
  int hh = 0, mm = 0, ss = 0, ff = 0;
  ASSERT_EQ(sscanf(tc.c_str(), "%d:%d:%d%*c%d", &hh, &mm, &ss, &ff), 4) << tc;
  const uint32_t start = uint32_t(((hh * 60 + mm) * 60 + ss) * 25 + ff);
  for (const auto& c : codes) {
    SCOPED_TRACE(c.setting);
    set(kPlugin, "IndieCamV210", c.setting);
    set(kPlugin, "UseCachedTimecode", c.width == 2048 ? 1 : 0);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.vid.bmi.compression, c.code);
    EXPECT_EQ(f.vid.fccHandler, c.code);
    EXPECT_EQ(f.vid.bmi.width, c.width);
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t size = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      ASSERT_GT(size, 0u);
      pt::Frame fr(size);
      ASSERT_EQ(mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, fr.get(), nullptr), 0u) << i;
      EXPECT_EQ(fr->tc1, start + i) << i;
      const std::vector<uint8_t> b = fr.bytes();
      all.insert(all.end(), b.begin(), b.end());
    }
    pt::TempDir out;
    ASSERT_TRUE(pt::writeFile(out.file("frames"), all.data(), all.size()));
    EXPECT_EQ(pt::runText("md5sum < " + quoted(out.file("frames")) + " | cut -d' ' -f1"), md5.substr(4));
  }
  set(kPlugin, "IndieCamV210", 0x76323130u);
  set(kPlugin, "UseCachedTimecode", 0);

  set(kAdvanced, "ShowFilePlugin", 0);
  before = logMark();
  {
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
  }
  EXPECT_EQ(loggedSince(before).find("kvx_mov2("), std::string::npos);
  set(kAdvanced, "ShowFilePlugin", 1);
}

// Metadata query 78 answers the text the movie keeps under id 79; without
// one the query is not answered.
TEST(Mov2Settings, MetadataQueryOfText79)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = makeMovie(dir, "texts.mov", "-c:v prores_ks", {{2, "fra"}}, 2);
  ASSERT_FALSE(file.empty());
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  MEDIACMD c;
  mcmdBuildGetItem(&c, MCMD_ITEM_METADATA);
  c.value = 78;
  EXPECT_NE(mfSetMode(&f.h, &c), 0u);
  EXPECT_NE(c.start, 1);
  mcmdBuildSetItem(&c, MCMD_ITEM_METADATA, 79);
  ASSERT_TRUE(mcmdSetName(&c, "test", "Reel A007"));
  ASSERT_EQ(mfSetMode(&f.h, &c), 0u);
  mcmdBuildSetItem(&c, MCMD_ITEM_METADATA, 78);
  ASSERT_TRUE(mcmdSetName(&c, "test", "another text"));
  ASSERT_EQ(mfSetMode(&f.h, &c), 0u);
  mcmdBuildGetItem(&c, MCMD_ITEM_METADATA);
  c.value = 78;
  ASSERT_EQ(mfSetMode(&f.h, &c), 0u);
  EXPECT_EQ(c.start, 1);
  char text[64];
  ASSERT_GE(mcmdGetName(&c, text, sizeof text), 0);
  EXPECT_STREQ(text, "Reel A007");
}

// The movie's texts reach the information record (and the metadata query)
// as ffprobe reads them from ffmpeg's MOV user data and MP4 item list.
TEST(Mov2Settings, MovieTextsReachTheInformationRecord)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const struct {
    int id;
    const char* tag;
    const char* text;
  } texts[] = {{13, "comment", "A comment"}, {25, "artist", "An artist"}, {24, "album", "An album"},
               {34, "genre", "Drama"}};
  for (const char* ext : {"mov", "mp4"}) {
    SCOPED_TRACE(ext);
    const std::string file = dir.file(std::string("texts.") + ext);
    std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -c:v libx264 "
                      "-preset ultrafast";
    for (const auto& t : texts) cmd += std::string(" -metadata ") + t.tag + "='" + t.text + "'";
    ASSERT_EQ(pt::run(cmd + " -y " + quoted(file)), 0);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    XJQINFO info{};
    ASSERT_EQ(mfGetFileInfo(&f.h, 1, nullptr, nullptr, nullptr, &info), 0u);
    for (const auto& t : texts) {
      std::string probed = facts(file, "v:0", std::string("format_tags=") + t.tag);
      while (!probed.empty() && probed.back() == '\n') probed.pop_back();
      EXPECT_EQ(probed, t.text) << t.tag;
      EXPECT_STREQ(info.text[t.id] ? info.text[t.id] : "", probed.c_str()) << t.tag;
      MEDIACMD c;
      mcmdBuildGetItem(&c, MCMD_ITEM_METADATA);
      c.value = t.id;
      ASSERT_EQ(mfSetMode(&f.h, &c), 0u) << t.tag;
      char text[64];
      ASSERT_GE(mcmdGetName(&c, text, sizeof text), 0);
      EXPECT_STREQ(text, t.text) << t.tag;
    }
    for (char*& t : info.text) {
      KVFree(t);
      t = nullptr;
    }
  }
}

} // namespace
