// A loop followed while it grows: this program records a 12 s loop with
// 2000 of ffmpeg's pictures and sox's sound, and a second process (this
// program again, running only the follower case) reads the same file
// through the host at fixed points of the recording. The follower gets 35
// for frames beyond the recorded mark, the newest and oldest flags where
// the header puts them, and ffmpeg's pictures everywhere else.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvconfigkeys.h"
#include "raw_fixtures.h"

// The recording case copies this list into the follower's environment and adds three variables of
// its own.
extern char** environ;

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;
constexpr uint32_t kLoopType = 221;
constexpr uint32_t kFcc2vuy = 0x32767579u;
constexpr uint32_t kW = 48, kH = 32, kImage = kW * kH * 2;
constexpr uint32_t kFed = 2000;
constexpr uint32_t kL = 361;  // round(12 x 30000 / 1001) + 1

// First sound sample of frame f: 48000 x 1001 / 30000 = 8008 / 5 = 1601.6 samples a frame, cut to
// a whole number. Frames 0 to 3 start at 0, 1601, 3203 and 4804, so the runs are 1601 or 1602 long
// and join without gap or overlap.
uint64_t firstSample(uint64_t f) { return f * 8008 / 5; }

// Latest frame at or before `last` kept in record r.
uint32_t frameIn(uint32_t r, uint32_t last) { return last - (last + kL - r) % kL; }

// Reads a byte at a time, so nothing behind the newline is taken from the pipe and lost to the
// next call. False means end of file or a read error, with any unfinished text left in `line`.
bool readLine(int fd, std::string* line)
{
  line->clear();
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    *line += c;
  }
  return false;
}

void writeLine(int fd, const std::string& s)
{
  std::string t = s + "\n";
  ASSERT_EQ(write(fd, t.data(), t.size()), ssize_t(t.size()));
}

// The follower's checks after `written` frames of a live loop.
void followLive(MFHANDLE* h, const std::vector<uint8_t>& pics, uint32_t written)
{
  // The header was last written with the frame j whose record index is a
  // multiple of 100; it then counted the records before j.
  uint32_t j = written - 1;
  while ((j % kL) % 100 != 0) --j;
  // After 150 frames j goes from 149 back to 100: 100 records are counted and the newest is 99.
  // After 700, j goes from 699 (record 338) back to 661 (record 300): the loop is full and the
  // newest is (661 + 360) % 361 = 299.
  const uint32_t recorded = std::min(j, kL), newest = (j + kL - 1) % kL;
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_STATUS);
  EXPECT_EQ(mfSetMode(h, &cmd), newest) << "after " << written;
  pt::Frame g{kImage + 4096};
  auto expectFrame = [&](uint32_t r) {
    // The bound is one frame short of the last one written, which is checked only after Close.
    // After 362 frames the last, 361, belongs in record 0, yet frameIn(0, 360) = 360 - 721 % 361 =
    // 0: the follower must still get frame 0 there.
    const uint32_t f = frameIn(r, written - 2);
    ASSERT_EQ(mfReadFrame(h, r, 1, 1, kVideo, g.get(), nullptr), 0u) << "record " << r << " after " << written;
    EXPECT_EQ(g->frameNumber, int32_t(r));
    // The recorder stamps tc1 with the running frame number, so it tells which lap a record comes
    // from.
    EXPECT_EQ(g->tc1, 1000 + f) << "record " << r << " after " << written;
    EXPECT_TRUE(g->length == kImage && memcmp(g->data, &pics[size_t(kImage) * f], kImage) == 0)
      << "record " << r << " after " << written;
    const uint32_t flags = g->positionFlags & (DFRAME_POS_FIRST | DFRAME_POS_LAST);
    const uint32_t oldest = recorded < kL ? 0 : (newest + 1) % kL;
    EXPECT_EQ(flags, r == newest ? DFRAME_POS_LAST : r == oldest ? DFRAME_POS_FIRST : 0u)
      << "record " << r << " after " << written;
  };
  if (recorded < kL) {
    for (uint32_t r : {0u, recorded / 2, recorded - 1}) ASSERT_NO_FATAL_FAILURE(expectFrame(r));
    // The limit is the header's mark, not what was written: after 150 frames the records 100 and
    // 135 have been fed to the recorder, but both must still be refused.
    for (uint32_t r : {recorded, recorded + 35}) {
      EXPECT_EQ(mfReadFrame(h, r, 1, 1, kVideo, g.get(), nullptr), 35u) << "frame " << r << " after " << written;
      EXPECT_EQ(g->length, 0u);
    }
  } else {
    // In a full loop no record is out of reach: the newest, the oldest right after it, one 35
    // further on and both ends of the record range are read.
    for (uint32_t r : {newest, (newest + 1) % kL, (newest + 35) % kL, 0u, kL - 1})
      ASSERT_NO_FATAL_FAILURE(expectFrame(r));
  }
}

} // namespace

// Run only by RecordedLoopIsFollowedBySecondProcess, in its own process.
TEST(LoopLive, DISABLED_Follower)
{
  const char* path = getenv("LUMRIX_LOOP_PATH");
  const char* picsPath = getenv("LUMRIX_LOOP_PICTURES");
  const char* fds = getenv("LUMRIX_LOOP_FDS");
  ASSERT_TRUE(path && picsPath && fds);
  int in = -1, out = -1;
  ASSERT_EQ(sscanf(fds, "%d,%d", &in, &out), 2);
  const std::vector<uint8_t> pics = pt::readFile(picsPath);
  ASSERT_EQ(pics.size(), size_t(kImage) * kFed);
  MFHANDLE h = nullptr;
  std::string line;
  // Each line is a frame count, "closed" or "end". End of file stops the loop too, so the follower
  // does not outlive a recorder that has gone.
  while (readLine(in, &line) && line != "end") {
    if (!h) {
      // Opened at the first message, when frames are already in the file, and kept open, so later
      // checks see the growth through the same handle. Write sharing is asked for because the
      // recorder still has the file open.
      h = mfOpen(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr, KV_OPEN_EXISTING, 0, 0);
      XJQVIDEO v{};
      if (h) mfGetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
      EXPECT_EQ(v.length, kL) << "a live loop is as long as the loop";
    }
    EXPECT_NE(h, nullptr);
    if (h && line == "closed") {
      // Every record after Close, the last frame's included.
      pt::Frame g{kImage + 4096};
      for (uint32_t r = 0; r < kL; ++r) {
        // With the last frame now included, record 194 holds frame 1999 and record 195 holds the
        // oldest, 1639.
        const uint32_t f = frameIn(r, kFed - 1);
        EXPECT_EQ(mfReadFrame(&h, r, 1, 1, kVideo, g.get(), nullptr), 0u) << "record " << r;
        EXPECT_TRUE(g->tc1 == 1000 + f && memcmp(g->data, &pics[size_t(kImage) * f], kImage) == 0)
          << "record " << r;
      }
    } else if (h) {
      EXPECT_NO_FATAL_FAILURE(followLive(&h, pics, uint32_t(atoi(line.c_str()))));
    }
    // Sent even when checks failed, because the recorder waits for it; the failures reach the
    // recorder through the exit status.
    writeLine(out, "done");
  }
  if (h) mfClose(&h);
}

TEST(LoopLive, RecordedLoopIsFollowedBySecondProcess)
{
  if (!pt::haveFfmpeg() || pt::run("sox --version >/dev/null") != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox not installed";
  pt::TempDir dir;
  const std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", kW, kH, kFed);
  ASSERT_EQ(pics.size(), size_t(kImage) * kFed);
  const std::string picsPath = dir.file("pictures.uyvy");
  ASSERT_TRUE(pt::writeFile(picsPath, pics.data(), pics.size()));
  std::vector<uint8_t> pcm;
  char cmd[256];
  snprintf(cmd, sizeof cmd, "sox -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth %llus sine 440 sine 660",
           (unsigned long long)firstSample(kFed));
  ASSERT_EQ(pt::run(cmd, &pcm), 0);
  ASSERT_EQ(pcm.size(), firstSample(kFed) * 4);
  const std::string path = dir.file("live.loop");

  uint32_t seconds = 12;
  const std::string key = kvcfgPluginKey("KVLoop");
  // The length has to be taken when the file is created: the setting is changed to 86400 right
  // after that, before the formats are set, and the loop must still be 361 frames long. The change
  // comes before the check of `w`, so a failed creation does not leave 12 behind.
  kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "LoopLengthSec", &seconds, 1);
  MFHANDLE w = rt::createThroughHost(path, kLoopType);
  seconds = 86400;
  kvCFGValueDword(KV_CFG_SHARED, key.c_str(), "LoopLengthSec", &seconds, 1);
  ASSERT_NE(w, nullptr);
  XJQVIDEO v = rt::callerPicture(kW, kH, 16, kFcc2vuy, 30000, 1001);
  ASSERT_EQ(mfSetFileInfo(&w, 1, nullptr, &v, nullptr, nullptr), 0u);
  XJQAUDIO a{};
  xjqAudioInitPcm(&a, 48000, 2, 16);
  ASSERT_EQ(mfSetFileInfo(&w, 3, nullptr, nullptr, &a, nullptr), 0u);

  // The follower: this program again, on pipes of its own. A follower that
  // stops early must fail the case, not kill this program by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  char exe[4096];
  // readlink writes no terminating NUL, hence the spare byte and the explicit zero below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back("LUMRIX_LOOP_PATH=" + path);
  env.push_back("LUMRIX_LOOP_PICTURES=" + picsPath);
  env.push_back("LUMRIX_LOOP_FDS=" + std::to_string(toChild[0]) + "," + std::to_string(fromChild[1]));
  std::vector<char*> envp;
  // Pointers are taken only once `env` is complete; a later push_back could move the strings and
  // leave them dangling.
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=LoopLive.DISABLED_Follower";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe, &filter[0], &disabled[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here, and ours in the child, so that each side sees end of file
  // when the other goes away. Otherwise readLine could wait forever on a dead follower.
  close(toChild[0]);
  close(fromChild[1]);
  ASSERT_EQ(spawned, 0);

  pt::Frame f{kImage + 16384};
  uint32_t next = 0;
  bool childAlive = true;
  // Waits for the answer before more is recorded, so the file stands still during the follower's
  // checks. After one missing answer the later questions are skipped.
  auto ask = [&](const std::string& what) {
    if (!childAlive) return;
    writeLine(toChild[1], what);
    std::string reply;
    childAlive = readLine(fromChild[0], &reply) && reply == "done";
    EXPECT_TRUE(childAlive) << "the follower stopped at " << what;
  };
  // The stops are a partly filled loop, all records written but the header's mark still at 300,
  // the first overwritten record, then the second, fourth and sixth laps.
  for (uint32_t stop : {150u, 361u, 362u, 700u, 1250u, kFed}) {
    for (; next < stop; ++next) {
      memcpy(f->data, &pics[size_t(kImage) * next], kImage);
      f->length = kImage;
      f->tc1 = 1000 + next;
      f->tc2 = 2000 + next;
      ASSERT_EQ(mfWriteFrame(&w, next, 1, 1, kVideo, f.get(), nullptr), 0u) << "frame " << next;
      const uint64_t s = firstSample(next), c = firstSample(next + 1) - s;
      memcpy(f->data, &pcm[s * 4], c * 4);
      f->length = uint32_t(c * 4);
      ASSERT_EQ(mfWriteFrame(&w, uint32_t(s), uint32_t(c), 3, kAudio, f.get(), nullptr), 0u) << "sound " << next;
    }
    ask(std::to_string(stop));
  }
  EXPECT_EQ(mfClose(&w), 0u);
  ask("closed");
  if (childAlive) writeLine(toChild[1], "end");
  close(toChild[1]);
  close(fromChild[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the follower's checks failed";

  // After Close every kept frame, the last included, and its sound.
  pt::OpenedFile r(path);
  ASSERT_NE(r.h, nullptr);
  EXPECT_EQ(r.vid.length, kL);
  pt::Frame g{kImage + 16384};
  // Frames 1639 to 1999 are asked for by their running numbers, far past the length of 361: frame
  // 1639 must come from record 1639 % 361 = 195.
  for (uint32_t fr = kFed - kL; fr < kFed; ++fr) {
    ASSERT_EQ(mfReadFrame(&r.h, fr, 1, 1, kVideo, g.get(), nullptr), 0u) << "frame " << fr;
    EXPECT_TRUE(g->length == kImage && memcmp(g->data, &pics[size_t(kImage) * fr], kImage) == 0) << "frame " << fr;
    const uint64_t s = firstSample(fr), c = firstSample(fr + 1) - s;
    ASSERT_EQ(mfReadFrame(&r.h, uint32_t(s), uint32_t(c), 3, kAudio, g.get(), nullptr), 0u) << "sound " << fr;
    EXPECT_TRUE(g->length == c * 4 && memcmp(g->data, &pcm[s * 4], c * 4) == 0) << "sound of frame " << fr;
  }
}
