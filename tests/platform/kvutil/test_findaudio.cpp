// Companion audio of a video file: none is ever reported, even with audio
// files lying beside the video, and the caller's buffers come back empty.
#include "kvos.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(FindAudioForVideo, AnswersNoneAndEmptiesBuffers) {
  char tmpl[] = "/tmp/kvfindaudioXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir(tmpl);
  for (const char* name : {"take.mov", "take.wav", "take.A01.wav", "take.A02.wav"})
    std::ofstream(dir / name) << "x";

  const std::string video = (dir / "take.mov").string();
  for (const std::string& path : {video, (dir / "missing.mov").string(), std::string()}) {
    char ext[64];
    char result[4096];
    std::memset(ext, 'e', sizeof ext);
    std::memset(result, 'r', sizeof result);
    EXPECT_EQ(FindAudioForVideo(path.c_str(), ext, result), KV_FINDAUDIO_NONE) << path;
    EXPECT_EQ(ext[0], '\0');
    EXPECT_EQ(result[0], '\0');
  }
  EXPECT_EQ(FindAudioForVideo(nullptr, nullptr, nullptr), KV_FINDAUDIO_NONE);
  EXPECT_EQ(FindAudioForVideo(video.c_str(), nullptr, nullptr), KV_FINDAUDIO_NONE);
  fs::remove_all(dir);
}
