// Wide texts of the engine's interface: a file in a folder whose name is not
// ASCII, its metadata text with characters beyond Latin-1, and a snapshot
// written under a non-ASCII name, through KVPreview_* only.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "engineenv.h"
#include "kvpreview.h"
#include "kvutil.h"
#include "recordingoutput.h"

namespace {

using pe_recording::recorder;

std::string run(const std::string& cmd)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class PreviewEngineTexts : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = pe_env::freshConfig("pe-text");
    ASSERT_FALSE(m_dir.empty());
    pe_recording::useFreshRecordingOutput();
  }
  void TearDown() override
  {
    if (m_engine) KVPreview_Close(m_engine);
    if (!pe_env::removeConfig(m_dir)) ADD_FAILURE() << "could not remove " << m_dir;
  }

  std::string m_dir;
  KVPREVIEW m_engine = nullptr;
};

TEST_F(PreviewEngineTexts, PathsAndMetadataCarryTheWholeUnicodeText)
{
  if (system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg and ffprobe are needed";
    GTEST_SKIP() << "ffmpeg or ffprobe missing";
  }
  // Two, three and four UTF-8 bytes a character, in the folder and the text.
  const std::string folder = m_dir + "/B\xC3\xA4nd \xE2\x98\x83";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string clip = folder + "/clip.mxf";
  const std::string name = "F\xC3\xAAte \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 5 -c:v mpeg2video -g 1 "
                    "-an -metadata 'material_package_name=" + name + "' -f mxf '" + clip + "'").c_str()),
            0);
  // The reference: what ffprobe reads back as the material package's name.
  ASSERT_EQ(run("ffprobe -v error -show_entries format_tags=material_package_name -of default=nw=1:nk=1 '" + clip +
                "'"),
            name);

  const std::wstring widePath = L"/B\u00E4nd \u2603/clip.mxf";
  std::wstring path;
  for (unsigned char c : m_dir) path += (wchar_t)c;  // the temporary folder is ASCII
  path += widePath;
  ASSERT_EQ(KVPreview_Open(path.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
  ASSERT_NE(m_engine, nullptr);
  char opened[4096] = "";
  EXPECT_EQ(KVPreview_SourceFileName(m_engine, opened), 0);
  EXPECT_EQ(std::string(opened), clip);

  wchar_t* text = nullptr;
  ASSERT_EQ(KVPreview_SourceMetaDataSTR(m_engine, 33, &text), 0);  // the full name
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), L"F\u00EAte \u65E5\u672C \U0001F3AC");
  KVPreview_Free(nullptr, text);

  // A snapshot under a non-ASCII name lands at that name's UTF-8 bytes
  // (of a y4m clip in the same folder, opened with the same handle).
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -pix_fmt yuv420p '" +
                    folder + "/clip.y4m'").c_str()),
            0);
  const std::wstring y4m = path.substr(0, path.size() - 3) + L"y4m";
  recorder().clear();
  ASSERT_EQ(KVPreview_Open(y4m.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorder().stills().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(recorder().stills().empty());
  const std::wstring bmp = path.substr(0, path.size() - 8) + L"\u00C9t\u00E9 \U0001F4F7.bmp";
  ASSERT_EQ(KVPreview_SaveCurFrame(m_engine, bmp.c_str(), 2), 0);
  struct stat st {};
  const std::string bmpUtf8 = folder + "/\xC3\x89t\xC3\xA9 \xF0\x9F\x93\xB7.bmp";
  ASSERT_EQ(stat(bmpUtf8.c_str(), &st), 0) << bmpUtf8;
  EXPECT_EQ(run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + bmpUtf8 + "'"),
            "64,48");
}

// A text longer than the engine's text buffer is cut between characters,
// never inside one.
TEST_F(PreviewEngineTexts, LongMetadataIsCutBetweenCharacters)
{
  if (system("command -v ffmpeg >/dev/null") != 0) {
    if (getenv("CI") && std::string(getenv("CI")) == "true") FAIL() << "ffmpeg is needed";
    GTEST_SKIP() << "ffmpeg missing";
  }
  std::string name = "a";  // then 1050 bytes of three-byte characters
  for (int i = 0; i < 350; ++i) name += "\xE6\x97\xA5";
  const std::string clip = m_dir + "/long.mxf";
  ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -c:v mpeg2video -g 1 "
                    "-an -metadata 'material_package_name=" + name + "' -f mxf '" + clip + "'").c_str()),
            0);
  std::wstring path(clip.begin(), clip.end());
  ASSERT_EQ(KVPreview_Open(path.c_str(), nullptr, KVPREVIEW_MODE_NORMAL, KVPREVIEW_OPEN_DEFAULT, &m_engine), 0);
  wchar_t* text = nullptr;
  ASSERT_EQ(KVPreview_SourceMetaDataSTR(m_engine, 33, &text), 0);
  ASSERT_NE(text, nullptr);
  const std::wstring got(text);
  KVPreview_Free(nullptr, text);
  EXPECT_EQ(got, L"a" + std::wstring(340, L'\u65E5'));  // 1023 bytes hold "a" and 340 whole characters
}

} // namespace
