// MPEG-2 4:2:2 reference pictures are packed into the caller's buffer on
// FFmpeg's slice threads while they decode. The caller writes that buffer
// before each decode and reads it after: every picture must be ffmpeg's,
// and under the thread checker the hand-over must be one it sees, with
// FFmpeg's own locks out of its sight as they are in every run (the
// checker's run of this case happens in a child whose suppressions leave
// our callbacks on FFmpeg's threads in sight).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecinfo.h"
#include "madeonce.h"
#include "streams.h"
#include "toolrun.h"

using namespace codectest;

namespace {

constexpr int kW = 360, kH = 240, kFrames = 12;
constexpr uint32_t kMpeg2 = 0x6D706732u;
constexpr char kClipEnv[] = "LUMRIX_BANDS_CHILD_CLIP";
constexpr char kRefEnv[] = "LUMRIX_BANDS_CHILD_REF";

// Intra-only. Rows 360 wide end past the packer's 32-pixel steps, so its
// plain stores (which the checker sees) write into every row.
std::string clipCommand()
{
  return "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(kW) + "x" + std::to_string(kH) +
         ":r=25 -frames:v " + std::to_string(kFrames) +
         " -c:v mpeg2video -pix_fmt yuv422p -g 1 -bf 0 -q:v 2 -threads 1 -fflags +bitexact -flags +bitexact ";
}

std::string readAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes every frame into one buffer the caller fills before each call
// and compares after it, as a reader's caller reuses its frames.
void decodeAndCompare(const std::string& clip, const std::string& ref)
{
  Stream s;
  ASSERT_TRUE(ReadPackets(clip, &s));
  const std::string want = readAll(ref);
  const size_t bytes = (size_t)kW * kH * 2;
  ASSERT_EQ(want.size(), bytes * kFrames);
  // Slice threads whatever the machine.
  KVDEC_PARAMS p{kMpeg2, kW, kH, KVCODEC_CS_2VUY, 4, nullptr, 0};
  int32_t why = 0;
  KVDECODER* d = kvdecOpen(&p, &why);
  ASSERT_NE(d, nullptr) << kvcodecResultText(why);
  std::vector<uint8_t> out(bytes);
  int shown = 0;
  auto check = [&](int64_t tag) {
    ASSERT_GE(tag, 0);
    ASSERT_LT(tag, kFrames);
    EXPECT_GE(Psnr(out.data(), reinterpret_cast<const uint8_t*>(want.data()) + (size_t)tag * bytes, bytes), 45.0)
        << "picture " << tag;
    ++shown;
  };
  for (int round = 0; round < 3; ++round) {
    for (const Packet& pk : s.packets) {
      memset(out.data(), 0x5A, bytes);
      uint32_t n = 0;
      int64_t tag = -1;
      const int32_t r = kvdecDecode(d, pk.data.data(), (uint32_t)pk.data.size(), pk.key, pk.index, out.data(),
                                    (uint32_t)bytes, &n, &tag);
      if (r == KVCODEC_PENDING) continue;
      ASSERT_EQ(r, KVCODEC_OK) << kvcodecResultText(r);
      ASSERT_EQ(n, bytes);
      check(tag);
    }
    for (;;) {
      memset(out.data(), 0x5A, bytes);
      uint32_t n = 0;
      int64_t tag = -1;
      if (kvdecDrain(d, out.data(), (uint32_t)bytes, &n, &tag) != KVCODEC_OK) break;
      check(tag);
    }
  }
  kvdecClose(d);
  EXPECT_EQ(shown, 3 * kFrames);
}

} // namespace

TEST(DecoderBands, PicturesPackedOnSliceThreadsReachTheCallerInTheCheckersSight)
{
  const char* childClip = getenv(kClipEnv);
  const char* childRef = getenv(kRefEnv);
  if (childClip && childRef) {
    decodeAndCompare(childClip, childRef);
    return;
  }
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string make = clipCommand();
  const std::string clip = lumrixtest::madeOnce(
      make, ".mov", [&](const std::string& path) { return system((make + "'" + path + "'").c_str()) == 0; });
  ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
  const std::string ref = lumrixtest::madeOnce("uyvy422 of " + make, ".uyvy", [&](const std::string& path) {
    const std::string decode =
        "ffmpeg -nostdin -v error -y -i '" + clip + "' -f rawvideo -pix_fmt uyvy422 '" + path + "'";
    return system(decode.c_str()) == 0;
  });
  ASSERT_FALSE(ref.empty()) << "ffmpeg could not decode the clip";
#if defined(__SANITIZE_THREAD__)
  char tmpl[] = "/tmp/lumrix-bands-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  const std::string supp = std::string(dir) + "/ffmpeg.supp", err = std::string(dir) + "/err";
  {
    // FFmpeg's own locks stay out of sight, as in every run; what it calls
    // of ours on its threads is not suppressed.
    std::ofstream s(supp);
    s << "called_from_lib:libavcodec.so.59\ncalled_from_lib:libavutil.so.57\n";
  }
  const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
  const std::string cmd = "env TSAN_OPTIONS='suppressions=" + supp + ":history_size=7:exitcode=66' " + kClipEnv +
                          "='" + clip + "' " + kRefEnv + "='" + ref + "' " + self + " --gtest_filter=" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + " >'" + err + "' 2>&1";
  const int st = system(cmd.c_str());
  const std::string log = readAll(err);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << log.substr(0, 6000);
  EXPECT_EQ(log.find("WARNING: ThreadSanitizer"), std::string::npos) << log.substr(0, 6000);
  EXPECT_EQ(system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
#else
  decodeAndCompare(clip, ref);
#endif
}
