// Reading clips stored as one file per plane through the host: planes cut
// out by ffmpeg's extractplanes, bare and behind 256-byte headers, read as
// ffmpeg's own packed 4:2:2 and BGRA of the same clip; cut and hostile sets.
#include "plugin_test_util.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;

struct Clip {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  explicit Clip(const std::string& path, uint32_t type = 0)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, type);
    if (h) mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
  }
  ~Clip() { mfClose(&h); }
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out)
  {
    uint32_t size = mfReadFrameUnc(&h, frame, 1, 1, kVideo, nullptr, nullptr, 0);
    pt::Frame f(size ? size : 16);
    uint32_t r = mfReadFrameUnc(&h, frame, 1, 1, kVideo, f.get(), nullptr, 0);
    if (r == 0 && out) *out = f.bytes();
    return r;
  }
};

void put32(std::vector<uint8_t>& h, size_t at, uint32_t v)
{
  h[at] = uint8_t(v >> 24);
  h[at + 1] = uint8_t(v >> 16);
  h[at + 2] = uint8_t(v >> 8);
  h[at + 3] = uint8_t(v);
}

// A big-endian channel-file header for a plane of planeWidth x height.
std::vector<uint8_t> header(uint32_t planeWidth, uint32_t height, uint32_t frames, uint32_t planeBytes,
                            uint32_t divisor, uint32_t rate1000)
{
  std::vector<uint8_t> h(256, 0);
  put32(h, 0, planeWidth);
  put32(h, 4, height);
  put32(h, 8, frames);
  put32(h, 12, 8);
  put32(h, 20, 136);
  put32(h, 24, divisor);
  memcpy(h.data() + 40, "DDDVS Standard File Format", 26);
  put32(h, 120, 256);
  put32(h, 124, planeBytes);
  put32(h, 128, frames);
  put32(h, 132, 8);
  put32(h, 140, height);
  put32(h, 156, height);
  put32(h, 160, rate1000);
  put32(h, 164, 1);
  put32(h, 168, 18);
  return h;
}

bool prepend(const std::string& path, const std::vector<uint8_t>& head)
{
  std::vector<uint8_t> body = pt::readFile(path);
  std::vector<uint8_t> all(head);
  all.insert(all.end(), body.begin(), body.end());
  return pt::writeFile(path, all.data(), all.size());
}

// A test clip in ffmpeg's pixel format, its planes split into base.<ext>
// files, and ffmpeg's conversion of the clip to refFmt.
struct Planes {
  std::string base;
  std::vector<uint8_t> ref;
};

bool makePlanes(const pt::TempDir& dir, const char* name, uint32_t w, uint32_t h, uint32_t n, const char* pixFmt,
                const char* planes, const char* const exts[3], const char* refFmt, Planes* out)
{
  char cmd[2048];
  std::string src = dir.file(std::string(name) + ".raw");
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f lavfi -i testsrc2=size=%ux%u:rate=25 -frames:v %u -pix_fmt %s -f rawvideo -y '%s'", w,
           h, n, pixFmt, src.c_str());
  if (pt::run(cmd) != 0) return false;
  out->base = dir.file(name);
  snprintf(cmd, sizeof cmd,
           "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' -filter_complex 'extractplanes=%s[a][b][c]' "
           "-map '[a]' -f rawvideo -y '%s.%s' -map '[b]' -f rawvideo -y '%s.%s' -map '[c]' -f rawvideo -y '%s.%s'",
           pixFmt, w, h, src.c_str(), planes, out->base.c_str(), exts[0], out->base.c_str(), exts[1],
           out->base.c_str(), exts[2]);
  if (pt::run(cmd) != 0) return false;
  snprintf(cmd, sizeof cmd, "ffmpeg -v error -f rawvideo -pix_fmt %s -s %ux%u -i '%s' -f rawvideo -pix_fmt %s -",
           pixFmt, w, h, src.c_str(), refFmt);
  return pt::run(cmd, &out->ref) == 0 && !out->ref.empty();
}

const char* const kLumExts[3] = {"lum", "bmy", "rmy"};
const char* const kRgbExts[3] = {"red", "grn", "blu"};

} // namespace

// Every frame of each set equals ffmpeg's conversion of the clip the planes
// came from, byte for byte.
TEST(SepChannelsRead, PlanesFromFfmpegReadAsFfmpegsPackedPictures)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  struct Case {
    const char* name;
    uint32_t w, h, frames;
    bool rgb;
    bool withHeader;
    const char* open;     // extension of the name opened
  } cases[] = {
    {"lum_bare", 320, 240, 5, false, false, "lum"},
    {"lum_header", 328, 240, 7, false, true, "rmy"},   // a size only the header gives
    {"lum_1080", 1920, 1080, 2, false, false, "bmy"},
    {"rgb_bare", 704, 480, 3, true, false, "red"},
    {"rgb_header", 200, 120, 6, true, true, "blu"},
  };
  pt::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Planes p;
    ASSERT_TRUE(makePlanes(dir, c.name, c.w, c.h, c.frames, c.rgb ? "gbrp" : "yuv422p", c.rgb ? "r+g+b" : "y+u+v",
                           c.rgb ? kRgbExts : kLumExts, c.rgb ? "bgra" : "uyvy422", &p));
    if (c.withHeader) {
      const char* const* exts = c.rgb ? kRgbExts : kLumExts;
      for (int i = 0; i < 3; ++i) {
        uint32_t pw = (i == 0 || c.rgb) ? c.w : c.w / 2;
        ASSERT_TRUE(prepend(p.base + "." + exts[i], header(pw, c.h, c.frames, pw * c.h, i ? 2 : 1, 25000)));
      }
    }
    Clip clip(p.base + "." + c.open);
    ASSERT_NE(clip.h, nullptr);
    EXPECT_EQ(clip.vid.bmi.width, int32_t(c.w));
    EXPECT_EQ(std::abs(clip.vid.bmi.height), int32_t(c.h));
    EXPECT_EQ(clip.vid.length, c.frames);
    EXPECT_EQ(clip.vid.bmi.compression, c.rgb ? 0u : 0x32767579u);
    EXPECT_EQ(clip.vid.bmi.bitCount, c.rgb ? 32 : 16);
    if (c.rgb) {
      EXPECT_LT(clip.vid.bmi.height, 0) << "RGB is handed out top line first";
    }
    if (c.withHeader) {
      EXPECT_EQ(clip.vid.rate, 25u);
      EXPECT_EQ(clip.vid.scale, 1u);
    }
    const size_t frameBytes = size_t(c.w) * c.h * (c.rgb ? 4 : 2);
    ASSERT_EQ(p.ref.size(), frameBytes * c.frames);
    // Backwards first: each step leaves the block held.
    for (uint32_t i = c.frames; i-- > 0;) {
      std::vector<uint8_t> got;
      ASSERT_EQ(clip.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(got.size(), frameBytes);
      EXPECT_TRUE(memcmp(got.data(), p.ref.data() + i * frameBytes, frameBytes) == 0) << "frame " << i;
    }
    std::vector<uint8_t> got;
    EXPECT_EQ(clip.read(c.frames, &got), 0xFFFFFFFFu);
  }
}

// A set with a missing sibling, files cut short, an empty file and headers
// giving impossible sizes or counts: a clear result, never a read outside.
TEST(SepChannelsRead, CutAndHostileSetsGiveClearResults)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  pt::TempDir dir;
  Planes p;
  ASSERT_TRUE(makePlanes(dir, "clip", 320, 240, 5, "yuv422p", "y+u+v", kLumExts, "uyvy422", &p));
  const std::vector<uint8_t> y = pt::readFile(p.base + ".lum");
  const std::vector<uint8_t> u = pt::readFile(p.base + ".bmy");
  const std::vector<uint8_t> v = pt::readFile(p.base + ".rmy");
  const size_t frameBytes = 320 * 240 * 2;

  auto writeSet = [&](const std::string& base, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                      const std::vector<uint8_t>& c) {
    static const uint8_t none = 0;
    ASSERT_TRUE(pt::writeFile(base + ".lum", a.empty() ? &none : a.data(), a.size()));
    ASSERT_TRUE(pt::writeFile(base + ".bmy", b.empty() ? &none : b.data(), b.size()));
    ASSERT_TRUE(pt::writeFile(base + ".rmy", c.empty() ? &none : c.data(), c.size()));
  };
  auto withHead = [](const std::vector<uint8_t>& h, const std::vector<uint8_t>& body, size_t keep) {
    std::vector<uint8_t> all(h);
    all.insert(all.end(), body.begin(), body.begin() + std::min(keep, body.size()));
    return all;
  };

  {
    // No third file: refused by the probe and by the open.
    const std::string base = dir.file("two");
    ASSERT_TRUE(pt::writeFile(base + ".lum", y.data(), y.size()));
    ASSERT_TRUE(pt::writeFile(base + ".bmy", u.data(), u.size()));
    Clip clip(base + ".lum", 113);
    EXPECT_EQ(clip.h, nullptr);
  }
  {
    // An empty luma file and an empty set.
    const std::string base = dir.file("empty");
    writeSet(base, {}, {}, {});
    Clip clip(base + ".lum", 113);
    EXPECT_EQ(clip.h, nullptr);
  }
  {
    // A header of a 60000-pixel-wide picture.
    const std::string base = dir.file("wide");
    writeSet(base, withHead(header(60000, 240, 5, 60000 * 240, 1, 25000), y, y.size()),
             withHead(header(30000, 240, 5, 30000 * 240, 2, 25000), u, u.size()),
             withHead(header(30000, 240, 5, 30000 * 240, 2, 25000), v, v.size()));
    Clip clip(base + ".lum", 113);
    EXPECT_EQ(clip.h, nullptr);
  }
  {
    // A header claiming 1000 frames over files cut in the middle of frame
    // 3 of the luma and frame 4 of the Cr plane: the three whole frames.
    const std::string base = dir.file("cut");
    const size_t lp = 320 * 240, cp = lp / 2;
    writeSet(base, withHead(header(320, 240, 1000, lp, 1, 25000), y, 3 * lp + 100),
             withHead(header(160, 240, 1000, cp, 2, 25000), u, u.size()),
             withHead(header(160, 240, 1000, cp, 2, 25000), v, 4 * cp + 7));
    Clip clip(base + ".lum", 113);
    ASSERT_NE(clip.h, nullptr);
    EXPECT_EQ(clip.vid.length, 3u);
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_EQ(clip.read(i, &got), 0u);
      EXPECT_TRUE(memcmp(got.data(), p.ref.data() + i * frameBytes, frameBytes) == 0) << "frame " << i;
    }
    EXPECT_EQ(clip.read(3, &got), 0xFFFFFFFFu);
  }
  {
    // Files that shrink after the open: the block read fails and so does
    // the frame, instead of handing out stale or missing bytes.
    const std::string base = dir.file("shrink");
    writeSet(base, y, u, v);
    Clip clip(base + ".lum", 113);
    ASSERT_NE(clip.h, nullptr);
    ASSERT_EQ(clip.vid.length, 5u);
    ASSERT_EQ(truncate((base + ".rmy").c_str(), 100), 0);
    std::vector<uint8_t> got;
    EXPECT_NE(clip.read(0, &got), 0u);
    EXPECT_NE(clip.read(4, &got), 0u);
  }
}
