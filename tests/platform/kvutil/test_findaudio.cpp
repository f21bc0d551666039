// Companion audio of a picture file: the audio file of the same name beside
// it, in any case, and the pair files after it, in folders made for each case.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* what;
  std::vector<const char*> files;  // made in the folder
  const char* asked;               // the picture file
  const char* ext;                 // extension list given
  uint32_t answer;
  const char* name;                // expected result below the folder ("" for none)
  const char* foundExt;
};

const Case kCases[] = {
    {"stereo beside", {"take.mov", "take.wav"}, "take.mov", ".wav", KV_FINDAUDIO_FOUND, "take", ".wav"},
    {"other case", {"take.mov", "take.WAV"}, "take.mov", ".wav", KV_FINDAUDIO_FOUND_ALT, "take", ".WAV"},
    {"no audio", {"take.mov", "other.wav"}, "take.mov", ".wav", KV_FINDAUDIO_NONE, "", ""},
    {"four channels", {"c.yuv", "c.wav", "c.a34.wav"}, "c.yuv", ".wav", KV_FINDAUDIO_PAIRS_4, "c", ".wav"},
    {"eight channels", {"c.yuv", "c.wav", "c.a34.wav", "c.a56.wav", "c.a78.wav"}, "c.yuv", ".wav",
     KV_FINDAUDIO_PAIRS_8, "c", ".wav"},
    {"sixteen channels",
     {"c.hdr", "c.wav", "c.a34.wav", "c.a56.wav", "c.a78.wav", "c.a9a.wav", "c.abc.wav", "c.ade.wav", "c.afg.wav"},
     "c.hdr", ".wav", KV_FINDAUDIO_PAIRS_16, "c", ".wav"},
    {"gap stops the pairs", {"c.yuv", "c.wav", "c.a56.wav"}, "c.yuv", ".wav", KV_FINDAUDIO_FOUND, "c", ".wav"},
    {"pattern list", {"take.mxf", "take.bwf"}, "take.mxf", ".wav;*.bwf", KV_FINDAUDIO_FOUND, "take", ".bwf"},
    {"default extension", {"take.mov", "take.wav"}, "take.mov", "", KV_FINDAUDIO_FOUND, "take", ".wav"},
    {"audio file itself", {"take.mov", "take.wav"}, "take.wav", ".wav", KV_FINDAUDIO_NONE, "", ""},
    {"missing picture", {"take.wav"}, "take.mov", ".wav", KV_FINDAUDIO_NONE, "", ""},
    {"folder named like audio", {"take.mov"}, "take.mov", ".wav", KV_FINDAUDIO_NONE, "", ""},
    {"no extension", {"take", "take.wav"}, "take", ".wav", KV_FINDAUDIO_NONE, "", ""},
};

class FindAudio : public ::testing::TestWithParam<Case> {};

TEST_P(FindAudio, AnswersAndNames)
{
  const Case& c = GetParam();
  char tmpl[] = "/tmp/kvfindaudioXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir(tmpl);
  for (const char* name : c.files) std::ofstream(dir / name) << "x";
  if (std::string(c.what) == "folder named like audio") fs::create_directory(dir / "take.wav");

  const std::string path = (dir / c.asked).string();
  char ext[64];
  char result[4096];
  std::memset(result, 'r', sizeof result);
  std::strcpy(ext, c.ext);
  EXPECT_EQ(FindAudioForVideo(path.c_str(), ext, result), c.answer) << c.what;
  const std::string want = *c.name ? (dir / c.name).string() : std::string();
  EXPECT_EQ(std::string(result), want) << c.what;
  EXPECT_EQ(std::string(ext), std::string(c.foundExt)) << c.what;
  if (c.answer != KV_FINDAUDIO_NONE) {
    EXPECT_TRUE(fs::is_regular_file(std::string(result) + ext)) << c.what;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindAudio, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.what;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(FindAudioForVideo, NullAndEmptyArguments)
{
  char ext[8] = ".wav";
  char result[16];
  EXPECT_EQ(FindAudioForVideo(nullptr, nullptr, nullptr), KV_FINDAUDIO_NONE);
  EXPECT_EQ(FindAudioForVideo("", ext, result), KV_FINDAUDIO_NONE);
  EXPECT_EQ(ext[0], '\0');
  EXPECT_EQ(result[0], '\0');
  EXPECT_EQ(FindAudioForVideo("/nonexistent/take.mov", nullptr, nullptr), KV_FINDAUDIO_NONE);
}

}  // namespace
