// Block reads of the separate-plane plug-in follow the play direction the
// host sets: forward blocks start at the frame read, reverse blocks end at
// it, a pause drops the block, and "DefaultFrameLoad" sets the block's
// length. Frames served from a held block keep the pictures they had when
// the block was read, which shows where each block begins and ends.
#include "raw_fixtures.h"

namespace {

constexpr uint32_t kVideo = MF_READ_VIDEO;

MEDIACMD command(int32_t cmd, int32_t speed = 0, uint32_t flags = 0)
{
  MEDIACMD c{};
  c.marker = MEDIACMD_MARKER;
  c.size = sizeof c;
  c.channel = -1;
  c.command = cmd;
  c.speed = speed;
  c.flags = flags;
  return c;
}

} // namespace

TEST(SepChannelsPlay, BlocksFollowThePlayDirection)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg not installed";
  const char* key = "Brantor\\PlugIns\\KVSepChannels";
  uint32_t saved = 5, four = 4;
  kvCFGValueDword(KV_CFG_SHARED, key, "DefaultFrameLoad", &saved, 0);
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, "DefaultFrameLoad", &four, 1), 0);

  pt::TempDir dir;
  const uint32_t w = 64, h = 32, frames = 20, image = w * h * 2;
  std::vector<uint8_t> pics = rt::ffmpegFrames(dir, "uyvy422", w, h, frames);
  ASSERT_EQ(pics.size(), size_t(image) * frames);
  const std::string base = dir.file("clip");
  {
    MFHANDLE wh = mfOpen((base + ".lum").c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS,
                         0, 113);
    ASSERT_NE(wh, nullptr);
    XJQVIDEO v{};
    v.bmi.size = 40;
    v.bmi.width = int32_t(w);
    v.bmi.height = int32_t(h);
    v.bmi.bitCount = 16;
    v.bmi.compression = 0x32767579u;
    v.rate = 25;
    v.scale = 1;
    ASSERT_EQ(mfSetFileInfo(&wh, 1, nullptr, &v, nullptr, nullptr), 0u);
    pt::Frame f{image};
    for (uint32_t i = 0; i < frames; ++i) {
      memcpy(f->data, &pics[size_t(image) * i], image);
      f->length = image;
      ASSERT_EQ(mfWriteFrame(&wh, i, 1, 1, kVideo, f.get(), nullptr), 0u);
    }
    mfClose(&wh);
  }
  const std::vector<uint8_t> lum = pt::readFile(base + ".lum");
  ASSERT_EQ(lum.size(), 256 + size_t(w) * h * frames);
  // Every luma sample of the file becomes 0xFF: frames read from the file
  // from now on differ from ffmpeg's, frames of a held block do not.
  auto spoil = [&] {
    std::vector<uint8_t> white = lum;
    memset(&white[256], 0xFF, white.size() - 256);
    ASSERT_TRUE(pt::writeFile(base + ".lum", white.data(), white.size()));
  };
  auto restore = [&] { ASSERT_TRUE(pt::writeFile(base + ".lum", lum.data(), lum.size())); };
  struct Case {
    const char* name;
    int32_t speed;        // 0: no play command
    uint32_t first;       // the frame that loads the block
    uint32_t held[2];     // frames still ffmpeg's after the spoiling
    uint32_t fresh;       // a frame outside the block
  } cases[] = {
    {"forward", 65520, 6, {6, 9}, 10},
    {"reverse", -65520, 12, {9, 12}, 8},
    {"reverse_near_start", -65520, 2, {0, 3}, 4},
    {"forward_near_end", 65520, 18, {16, 19}, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restore();
    pt::OpenedFile r(base + ".lum");
    ASSERT_NE(r.h, nullptr);
    MEDIACMD play = command(MCMD_PLAY, c.speed, MCMDF_SPEED);
    mfSetMode(&r.h, &play);
    std::vector<uint8_t> got;
    ASSERT_EQ(r.read(c.first, &got), 0u);
    EXPECT_TRUE(memcmp(got.data(), &pics[size_t(image) * c.first], image) == 0);
    spoil();
    for (uint32_t i = c.held[0]; i <= c.held[1]; ++i) {
      ASSERT_EQ(r.read(i, &got), 0u);
      EXPECT_TRUE(memcmp(got.data(), &pics[size_t(image) * i], image) == 0) << "frame " << i << " is in the block";
    }
    ASSERT_EQ(r.read(c.fresh, &got), 0u);
    EXPECT_EQ(got[1], 0xFF) << "frame " << c.fresh << " is read from the file";
    // A pause drops the block: the frames read again come from the file.
    MEDIACMD pause = command(MCMD_PAUSE);
    mfSetMode(&r.h, &pause);
    ASSERT_EQ(r.read(c.held[0], &got), 0u);
    EXPECT_EQ(got[1], 0xFF);
  }
  restore();

  // The picture items of the metadata request.
  pt::OpenedFile r(base + ".lum");
  ASSERT_NE(r.h, nullptr);
  struct Item {
    int32_t id, value;
  } items[] = {{0x10000, int32_t(w)}, {0x10001, int32_t(h)}, {0x10014, int32_t(frames)}, {0x10012, 25}};
  for (const Item& it : items) {
    MEDIACMD q = command(MCMD_GET_ITEM);
    q.item = MCMD_ITEM_METADATA;
    q.value = it.id;
    mfSetMode(&r.h, &q);
    EXPECT_EQ(q.start, it.value) << std::hex << it.id;
    EXPECT_EQ(q.end, 1);
  }
  kvCFGValueDword(KV_CFG_SHARED, key, "DefaultFrameLoad", &saved, 1);
}
