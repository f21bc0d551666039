// YUV4MPEG2 reading through the host's threaded reader: a 1080p 4:2:2 file
// made by ffmpeg at start (LUMRIX_BENCH_Y4M_FRAMES frames, 200 unless set),
// read from first to last frame into packed 4:2:2 per iteration, with the
// reader's default read-ahead (8 frames) and with 4. Reports frames and
// bytes a second; the file is in the page cache after the first pass, so
// this measures parsing, conversion and the reader's hand-over (frames are
// read on the handle and on second handles of the file side by side).
//
// In the same run, the floor for the same bytes: each frame's stored bytes
// copied from the page cache into one record (pread) and from a resident
// mapping of the file (memcpy). The README gives the read as a ratio of
// these, so a loaded machine slows both sides alike. Direct reads (no
// threaded reader) show what the read-ahead adds or costs.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving
// so they alternate on a loaded machine; "threads" is what the shared
// pool offers a run (the plug-in reads a picture on at most four of them).
//
// The bench target links clipcore (which brings its header); without it the
// program only says what it lacks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchscratch.h"

#if __has_include("clipcore.h")
#include "clipcore.h"
#include "framemem.h"
#include "kvpool.h"
#include "kvutil.h"

namespace {

std::string g_dir;
std::string g_file;
uint32_t g_frames = 200;

bool makeFixture()
{
  const char* n = getenv("LUMRIX_BENCH_Y4M_FRAMES");
  if (n && atoi(n) > 0) g_frames = uint32_t(atoi(n));
  char tmpl[] = "/tmp/lumrix_bench_y4m_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_file = g_dir + "/bench_1080p422.y4m";
  std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                    std::to_string(g_frames) + " -pix_fmt yuv422p -y '" + g_file + "'";
  return system(cmd.c_str()) == 0;
}

void removeFixture()
{
  if (g_dir.empty()) return;
  std::string cmd = "rm -rf '" + g_dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

void BM_Y4mThreadedRead(benchmark::State& state)
{
  MFHANDLE h = mfOpen(g_file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("mfOpen failed");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  MFTRHANDLE r = mftrOpen(h);
  // Frames read ahead: the reader's default (8), which keeps every reader
  // of the file busy while the oldest frame is read, and a window of 4.
  if (r && mftrSetReadAhead(r, uint32_t(state.range(0))) != 0) {
    state.SkipWithError("read-ahead depth refused");
    mftrClose(r);
    mfClose(&h);
    return;
  }
  uint32_t size = r ? mftrReadFrameUnc(r, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0) : 0;
  DFRAME* rec = nullptr;
  if (!r || !size || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("reader set-up failed");
  } else {
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
      mftrSetReadSpeed(r, 2, 65520);  // playing forward: the reader reads ahead
      for (uint32_t i = 0; i < vid.length; ++i) {
        if (mftrReadFrameUnc(r, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        benchmark::DoNotOptimize(rec->data[0]);
        ++frames;
        bytes += rec->length;
      }
    }
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["threads"] = kvPoolParticipants();
    state.counters["depth"] = double(state.range(0));
  }
  if (rec) DFrameMem(DFM_FREE, 0, 0, &rec);
  if (r) mftrClose(r);
  mfClose(&h);
}
BENCHMARK(BM_Y4mThreadedRead)->ArgName("depth")->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// mfReadFrameUnc on the handle itself, frame after frame.
void BM_Y4mDirectRead(benchmark::State& state)
{
  MFHANDLE h = mfOpen(g_file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  if (!h) {
    state.SkipWithError("mfOpen failed");
    return;
  }
  XJQVIDEO vid{};
  mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
  uint32_t size = mfReadFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  DFRAME* rec = nullptr;
  if (!size || size == 0xFFFFFFFFu || DFrameMem(DFM_ALLOC_HEAP, size, DFRAME_RECORD_SIZE, &rec) != 0) {
    state.SkipWithError("set-up failed");
  } else {
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
      for (uint32_t i = 0; i < vid.length; ++i) {
        if (mfReadFrameUnc(&h, i, 1, 1, MF_READ_VIDEO, rec, nullptr, 0) != 0) {
          state.SkipWithError("read failed");
          break;
        }
        benchmark::DoNotOptimize(rec->data[0]);
        ++frames;
        bytes += rec->length;
      }
    }
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["threads"] = kvPoolParticipants();
  }
  if (rec) DFrameMem(DFM_FREE, 0, 0, &rec);
  mfClose(&h);
}
BENCHMARK(BM_Y4mDirectRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where each frame's stored bytes start in the file ("FRAME" line skipped).
struct Layout {
  std::vector<off_t> offsets;
  size_t frameBytes = 0;
  size_t fileBytes = 0;
};

bool layout(Layout& l)
{
  const int fd = open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  fstat(fd, &st);
  l.fileBytes = size_t(st.st_size);
  std::vector<char> head(4096);
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  if (n <= 0) return false;
  const std::string h(head.data(), size_t(n));
  const size_t eol = h.find('\n');
  const size_t w = h.find(" W"), ht = h.find(" H");
  if (eol == std::string::npos || w == std::string::npos || ht == std::string::npos) return false;
  l.frameBytes = size_t(atoi(h.c_str() + w + 2)) * size_t(atoi(h.c_str() + ht + 2)) * 2; // 4:2:2, 8 bits
  const off_t frameLine = 6; // "FRAME\n"
  for (off_t at = off_t(eol + 1); at + frameLine + off_t(l.frameBytes) <= off_t(l.fileBytes);
       at += frameLine + off_t(l.frameBytes))
    l.offsets.push_back(at + frameLine);
  return !l.offsets.empty();
}

void BM_PreadSameBytes(benchmark::State& state)
{
  Layout l;
  const int fd = layout(l) ? open(g_file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    state.SkipWithError("cannot open the file");
    return;
  }
  std::vector<uint8_t> rec(l.frameBytes);
  uint64_t frames = 0;
  for (auto _ : state) {
    for (off_t at : l.offsets) {
      if (pread(fd, rec.data(), rec.size(), at) != ssize_t(rec.size())) {
        state.SkipWithError("short read");
        break;
      }
      benchmark::DoNotOptimize(rec[0]);
      ++frames;
    }
  }
  close(fd);
  state.SetItemsProcessed(int64_t(frames));
  state.SetBytesProcessed(int64_t(frames * l.frameBytes));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state)
{
  Layout l;
  const int fd = layout(l) ? open(g_file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  void* map = fd >= 0 ? mmap(nullptr, l.fileBytes, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
  if (fd >= 0) close(fd);
  if (map == MAP_FAILED) {
    state.SkipWithError("cannot map the file");
    return;
  }
  const auto* file = static_cast<const uint8_t*>(map);
  std::vector<uint8_t> rec(l.frameBytes);
  uint64_t frames = 0;
  for (auto _ : state) {
    for (off_t at : l.offsets) {
      memcpy(rec.data(), file + at, rec.size());
      benchmark::DoNotOptimize(rec[0]);
      ++frames;
    }
  }
  munmap(map, l.fileBytes);
  state.SetItemsProcessed(int64_t(frames));
  state.SetBytesProcessed(int64_t(frames * l.frameBytes));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
  return benchscratch::runWithFixture(argc, argv, "ffmpeg could not make the test file", makeFixture, removeFixture);
}

#else

int main()
{
  fprintf(stderr, "bench_y4m_reader: built without clipcore; link the bench target with clipcore\n");
  return 0;
}

#endif
