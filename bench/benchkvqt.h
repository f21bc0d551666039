// What the container library's benchmarks share: the description of an own
// uncompressed video format, the long files of tiny pictures they open, and
// the wall time of one run of an outside tool beside them.
#ifndef BENCHKVQT_H
#define BENCHKVQT_H

#include "kvqt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchkvqt {

// A video codec description naming just `tag`; freed with lkvqt_codec_info_free.
inline lkvqt_codec_info_t* OwnDescription(const char* tag)
{
  auto* info = static_cast<lkvqt_codec_info_t*>(calloc(1, sizeof(lkvqt_codec_info_t)));
  info->name = strdup(tag);
  info->type = LKVQT_CODEC_VIDEO;
  info->num_fourccs = 1;
  info->fourccs = static_cast<char**>(calloc(2, sizeof(char*)));
  info->fourccs[0] = strdup(tag);
  return info;
}

// `frames` uncompressed 4x2 "2vuy" pictures (16 bytes each) at 50 per second,
// written by the library itself as `fileType` (OpenDML when `odml`); `path`,
// or "" when it cannot be written.
inline std::string TinyPictureFile(const std::string& path, int fileType, bool odml, int frames)
{
  kvquicktime_t* file = kvquicktime_open_write(path.c_str(), fileType, 0);
  if (!file) return std::string();
  if (odml) kvquicktime_set_avi_odml(file, 1);
  lkvqt_codec_info_t* info = OwnDescription("2vuy");
  lkvqt_add_video_tracks(file, 1, 4, 2, 1, 50, info);
  lkvqt_codec_info_free(info);
  std::vector<uint8_t> sample(16, 0x80);
  for (int n = 0; n < frames; n++) {
    sample[0] = (uint8_t)n;
    kvquicktime_write_frame(file, sample.data(), 16, 0, 32);
  }
  return kvquicktime_close(file) == 0 ? path : std::string();
}

// Times each iteration as one run of the shell `command` (process start
// included), for benchmarks registered with UseManualTime().
inline void Tool(benchmark::State& state, const std::string& command)
{
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the tool failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The library's open of `path` up to the video length, beside
// OpenWithFfprobe on the same file.
inline void OpenLength(benchmark::State& state, const std::string& path)
{
  if (path.empty()) return state.SkipWithError("no file");
  for (auto _ : state) {
    kvquicktime_t* file = kvquicktime_open_read(path.c_str(), 1, 0, 0);
    benchmark::DoNotOptimize(kvquicktime_video_length(file, 0));
    kvquicktime_close(file);
  }
}

// `ffprobe -v error -show_streams` of `path`, for UseManualTime() benchmarks.
inline void OpenWithFfprobe(benchmark::State& state, const std::string& path)
{
  if (path.empty()) return state.SkipWithError("no file");
  Tool(state, "ffprobe -v error -show_streams '" + path + "' >/dev/null");
}

}  // namespace benchkvqt

#endif
