// FFmpeg's libraries opened with their own dependencies searched first
// (RTLD_DEEPBIND), as lumrix's windowed start opens them: the choice is
// taken only before the first library is opened and refused where a
// preloaded library must see their calls; the decodes through them are
// ffmpeg's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "codecinfo.h"
#include "ffcalls.h"
#include "framemem.h"
#include "../streams.h"

using namespace codectest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

std::vector<uint8_t> fileBytes(const std::string& path)
{
  std::vector<uint8_t> data;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    fclose(f);
  }
  return data;
}

// Whether the choice was taken; made before any test, so before the first
// FFmpeg call of the process.
bool g_taken = false;

class OwnDependenciesFirstEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    const char* given = getenv("LD_PRELOAD");
    const std::string before = given ? given : "";
    // A preloaded library (an allocator, a tracer) must see their calls.
    setenv("LD_PRELOAD", "libnot-loaded-here.so", 1);
    m_refusedWithPreload = !ffcalls::SetOwnDependenciesFirst(true);
    if (given) setenv("LD_PRELOAD", before.c_str(), 1);
    else unsetenv("LD_PRELOAD");
    m_preloaded = !before.empty();
    g_taken = ffcalls::SetOwnDependenciesFirst(true);
  }
  static bool refusedWithPreload() { return m_refusedWithPreload; }
  static bool preloaded() { return m_preloaded; }

private:
  static inline bool m_refusedWithPreload = false;
  static inline bool m_preloaded = false;
};

[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new OwnDependenciesFirstEnvironment);

TEST(OwnDependenciesFirst, TakenBeforeTheFirstOpenOnlyAndRefusedWithAPreload)
{
  EXPECT_TRUE(OwnDependenciesFirstEnvironment::refusedWithPreload());
  EXPECT_EQ(g_taken, !kSanitizer && !OwnDependenciesFirstEnvironment::preloaded());
  EXPECT_EQ(ffcalls::OwnDependenciesFirst(), g_taken);
  // Nothing loaded libavcodec before: the open below is the first.
  EXPECT_EQ(dlopen(ffcalls::FileName(ffcalls::Library::AvCodec), RTLD_NOW | RTLD_NOLOAD), nullptr);
  ffcalls::avcodec();
  ASSERT_TRUE(ffcalls::IsOpen(ffcalls::Library::AvCodec));
  // Once a library is open neither way can be chosen any more.
  EXPECT_FALSE(ffcalls::SetOwnDependenciesFirst(false));
  EXPECT_FALSE(ffcalls::SetOwnDependenciesFirst(true));
  EXPECT_EQ(ffcalls::OwnDependenciesFirst(), g_taken);
}

// Pictures ffmpeg encodes to Motion-JPEG files, one packet each, decoded
// through libavcodec as opened here against ffmpeg's own decode. Only
// ffmpeg's programs are used beside it: the libraries are not linked, so
// this program's own open is their first.
TEST(OwnDependenciesFirst, MotionJpegPicturesAreFfmpegsDecode)
{
  const int w = 352, h = 288, frames = 4;
  const std::string dir = TempDir();
  const std::string pattern = dir + "/picture%d.jpg", raw = dir + "/reference.uyvy";
  if (!MakeStream(pattern, w, h, frames, "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p -f image2") ||
      !codectest::Run("ffmpeg -nostdin -y -loglevel error -i '" + pattern + "' -f rawvideo -pix_fmt uyvy422 '" + raw + "'")) {
    RemoveDir(dir);
    GTEST_SKIP() << "ffmpeg is missing";
  }
  const std::vector<uint8_t> reference = fileBytes(raw);
  const size_t bytes = (size_t)w * h * 2;
  ASSERT_EQ(reference.size(), bytes * frames);
  KVDEC_PARAMS p{0x47504A4Du /* Motion-JPEG */, w, h, KVCODEC_CS_2VUY, 0, nullptr, 0};
  int32_t res = -1;
  KVDECODER* d = kvdecOpen(&p, &res);
  ASSERT_NE(d, nullptr) << kvcodecResultText(res);
  std::vector<uint8_t> out(bytes);
  int shown = 0;
  auto check = [&](int64_t tag) {
    ASSERT_EQ(tag, shown) << "display order";
    EXPECT_GE(Psnr(out.data(), reference.data() + (size_t)tag * bytes, bytes), 45.0) << "picture " << tag;
    ++shown;
  };
  Stream stream;
  for (int i = 0; i < frames; ++i) {
    Packet pk;
    pk.data = fileBytes(dir + "/picture" + std::to_string(i + 1) + ".jpg");
    ASSERT_FALSE(pk.data.empty());
    pk.key = true;
    pk.index = i;
    stream.packets.push_back(std::move(pk));
  }
  const int32_t r = DecodeAll(d, stream, out, check);
  EXPECT_EQ(r, KVCODEC_OK) << kvcodecResultText(r);
  kvdecClose(d);
  RemoveDir(dir);
  EXPECT_EQ(shown, frames);
  EXPECT_EQ(ffcalls::OwnDependenciesFirst(), g_taken);
}

} // namespace
