// A transport stream that a writer thread appends to while it is read:
// the length follows the file, the live edge answers "not yet" (997), and
// with the injected clock the source stops being live 30 s after its last
// growth, after which every frame is read as ffmpeg copies it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mediacmd.h"
#include "tsrfixtures.h"
#include "vclock.h"
#include "videomd5.h"

namespace {

std::atomic<uint32_t> g_now{100000};
uint32_t TestClock(void*) { return g_now.load(); }

struct ClockGuard {
  ClockGuard() { vsyncSetMsSource(TestClock, nullptr); }
  ~ClockGuard() { vsyncSetMsSource(nullptr, nullptr); }
};

// Copies `source` into `dest` chunk by chunk, each when the reader asks for
// more (or all at once when told to finish).
class Writer {
public:
  Writer(const std::vector<uint8_t>& source, const std::string& dest) : m_src(source), m_dest(dest) {}
  ~Writer() { Join(); }
  void Start(size_t first, size_t chunk)
  {
    m_chunk = chunk;
    Append(first);
    m_thread = std::thread([this] { Run(); });
  }
  // Asks for one more chunk and waits until it is written (or all is).
  void More()
  {
    std::unique_lock<std::mutex> l(m_lock);
    const size_t want = m_asked + 1;
    m_asked = want;
    m_cv.notify_all();
    m_cv.wait_for(l, std::chrono::seconds(60), [&] { return m_done >= want || m_written >= m_src.size(); });
  }
  bool Finished()
  {
    std::lock_guard<std::mutex> l(m_lock);
    return m_written >= m_src.size();
  }
  void Join()
  {
    {
      std::lock_guard<std::mutex> l(m_lock);
      m_stop = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

private:
  void Append(size_t n)
  {
    FILE* f = fopen(m_dest.c_str(), "ab");
    if (!f) return;
    const size_t at = m_written;
    if (at + n > m_src.size()) n = m_src.size() - at;
    fwrite(m_src.data() + at, 1, n, f);
    fclose(f);
    m_written = at + n;
  }
  void Run()
  {
    std::unique_lock<std::mutex> l(m_lock);
    while (!m_stop && m_written < m_src.size()) {
      m_cv.wait(l, [&] { return m_stop || m_asked > m_done; });
      if (m_stop) break;
      Append(m_chunk);
      ++m_done;
      m_cv.notify_all();
    }
    m_cv.notify_all();
  }
  const std::vector<uint8_t>& m_src;
  std::string m_dest;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cv;
  size_t m_chunk = 0, m_written = 0, m_asked = 0, m_done = 0;
  bool m_stop = false;
};

// The growing-source query of the host (item 150, value 4114), after the
// clock moved on by `ms`.
uint32_t GrowingQuery(MFHANDLE* h, uint32_t ms)
{
  g_now += ms;
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, 150);
  cmd.value = 4114;
  return mfSetMode(h, &cmd);
}

TEST(TsrGrowing, FollowsAFileWhileItIsWrittenAndEndsThirtySecondsAfter)
{
  const std::string full = tsrfix::Make(
      "growing_src.ts", tsrfix::Ffmpeg(tsrfix::Source(10) +
                                       " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 2 -g 25 -f mpegts {out}"));
  if (full.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the source";
  const tsrfix::Facts facts = tsrfix::Probe(full);
  ASSERT_GE(facts.packets.size(), 250u);
  const std::vector<uint8_t> bytes = pt::readFile(full);
  pt::TempDir dir;
  const std::string path = dir.file("growing.ts");
  ClockGuard clock;
  Writer writer(bytes, path);
  writer.Start(bytes.size() * 2 / 5, bytes.size() / 40);
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t openLength = f.vid.length;
  EXPECT_LT(openLength, facts.packets.size());
  // More bytes, then the host's query: the source grows.
  writer.More();
  EXPECT_EQ(GrowingQuery(&f.h, 5001), 0x10000000u);
  XJQSYSTEM sys{};
  mfGetFileInfo(&f.h, 1, &sys, nullptr, nullptr, nullptr);
  EXPECT_GT(sys.totalFrames, 0u);

  const uint32_t size = mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  pt::RawFrame rec(size);
  uint32_t i = 0;
  bool sawPending = false;
  for (int guard = 0; guard < 2000 && !writer.Finished(); ++guard) {
    const uint32_t r = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr);
    if (r == 0) {
      ASSERT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), facts.packets[i].md5) << "frame " << i;
      ++i;
      continue;
    }
    ASSERT_EQ(r, 997u) << "frame " << i;  // the live edge: not yet
    sawPending = true;
    writer.More();
    GrowingQuery(&f.h, 1000);
  }
  EXPECT_TRUE(sawPending);
  EXPECT_GT(i, openLength);
  writer.Join();
  // The last growth is seen, then 30 s pass without any.
  EXPECT_EQ(GrowingQuery(&f.h, 5001), 0x10000000u);
  uint32_t growingAnswers = 0;
  g_now += 30000;
  for (int k = 0; k < 20; ++k)
    if (GrowingQuery(&f.h, 5001) == 0x10000000u) ++growingAnswers;
  EXPECT_EQ(growingAnswers, 10u);  // the grace answers after the source stopped
  mfGetFileInfo(&f.h, 1, &sys, nullptr, nullptr, nullptr);
  EXPECT_EQ(sys.totalFrames, facts.packets.size());
  for (uint32_t k = 0; k < facts.packets.size(); ++k) {
    ASSERT_EQ(mfReadFrame(&f.h, k, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u) << "frame " << k;
    ASSERT_EQ(vmd5::Hex(rec.buf.data(), rec.rec.length), facts.packets[k].md5) << "frame " << k;
  }
}

}  // namespace
