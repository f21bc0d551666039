// Frame grabs (request, raw and JPEG files) and still pictures loaded from
// raw files.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fakeboard.h"
#include "framemem.h"

namespace {

constexpr uint32_t kYuv2 = 0x32767579u;
// Written high byte first, so the value spells 'v210', whereas kYuv2 spells 'yuv2' from the low
// byte up. The two constants cannot be built by the same rule.
constexpr uint32_t kV210 = 0x76323130u;

// Gives each test its own board, created after the base fixture is up and deleted before that is
// torn down.
class GrabTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    m_board = new FakeBoard(0, DEVIO_KIND_DECKLINK);
  }
  void TearDown() override
  {
    delete m_board;
    DevioStoreTest::TearDown();
  }
  // Sets the picture layout that grabs and stills are measured against. A positive height means
  // the bottom row comes first in memory, a negative one the top row; pitch is in bytes.
  void board(int32_t w, int32_t h, uint32_t fcc, uint32_t pitch, uint16_t bits)
  {
    m_board->m_vid.bmi.width = w;
    m_board->m_vid.bmi.height = h;
    m_board->m_vid.bmi.compression = fcc;
    m_board->m_vid.bmi.bitCount = bits;
    m_board->m_vid.bytesPerLine = pitch;
  }
  // Copies the bytes into a newly allocated DFRAME, which the caller releases with DFM_FREE. It
  // uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  DFRAME* frame(const std::vector<uint8_t>& bytes)
  {
    DFRAME* f = nullptr;
    EXPECT_EQ(DFrameMem(DFM_ALLOC, (uint32_t)bytes.size(), sizeof(DFRAME), &f), 0);
    memcpy(f->data, bytes.data(), bytes.size());
    f->length = (uint32_t)bytes.size();
    return f;
  }
  // A file that cannot be opened gives an empty vector, which then fails the caller's comparison.
  static std::vector<uint8_t> readAll(const std::string& path)
  {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
  }
  static void writeAll(const std::string& path, const std::vector<uint8_t>& bytes)
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // The JPEG decoded by ffmpeg as RGB rows.
  static std::vector<uint8_t> decodeJpeg(const std::string& path)
  {
    // Error output is discarded, so a missing ffmpeg or a broken file shows only as too few bytes;
    // the callers check the size first for that reason.
    std::string cmd = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
  }
  // Needs b to be at least as long as a. Equal pictures return 99 because the ratio would divide
  // by zero. The limit of 30 used below corresponds to a mean squared error of about 65.
  static double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
  {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) se += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
    double mse = se / (double)a.size();
    return mse == 0 ? 99.0 : 10.0 * log10(255.0 * 255.0 / mse);
  }
  FakeBoard* m_board = nullptr;
};

// A path in m_grabPath marks a request as pending. The refused call must leave path, format and
// value alone, not just the path.
TEST_F(GrabTest, SecondRequestWhilePendingIsRefusedAndKeepsTheFirst)
{
  EXPECT_EQ(m_board->RequestFrameGrab((m_dir + "/a.jpg").c_str(), "JPG", 80), 1);
  EXPECT_EQ(m_board->RequestFrameGrab((m_dir + "/b.jpg").c_str(), "raw", 10), 0);
  EXPECT_EQ(std::string(m_board->m_grabPath), m_dir + "/a.jpg");
  EXPECT_STREQ(m_board->m_grabFormat, "JPG");
  EXPECT_EQ(m_board->m_grabValue, 80);
}

TEST_F(GrabTest, UnsafePathsAreRefused)
{
  // The path is refused for its ".." part, and a refused request leaves m_grabPath empty, so
  // nothing is pending.
  EXPECT_EQ(m_board->RequestFrameGrab((m_dir + "/../x.jpg").c_str(), "JPG", 80), 0);
  EXPECT_EQ(m_board->RequestFrameGrab("", "JPG", 80), 0);
  EXPECT_EQ(m_board->m_grabPath[0], 0);
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/../s.yuv").c_str()), -1);
}

TEST_F(GrabTest, RawGrabsTakeTheExtensionOfTheirLayout)
{
  board(16, 4, kYuv2, 32, 16);
  struct Case {
    uint32_t fourcc;
    const char* ext;
  } cases[] = {{0, ".bgra"},          {0x41523634u, ".bgra64"}, {0x42473438u, ".rgb48"}, {0x42473634u, ".argb64"},
               {0x52473438u, ".bgr48"}, {kV210, ".v210"},        {kYuv2, ".yuv"},        {0xFFFFFFFFu, ".yuv"}};
  // 16 x 4 pixels at a pitch of 32 would be 128 bytes; a raw grab writes the 100 bytes the frame
  // holds, whatever the board's size.
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7);
  DFRAME* f = frame(bytes);
  for (const Case& c : cases) {
    // The directories do not exist yet, so saving has to create them. The fourcc in the name keeps
    // the two ".yuv" cases from reading each other's file.
    const std::string base = m_dir + "/sub/dir/grab" + std::to_string(c.fourcc);
    ASSERT_EQ(m_board->RequestFrameGrab((base + ".png").c_str(), "raw", 0), 1);
    // 0 is also the answer when nothing is pending or nothing gets written, so the file's content
    // is the real check.
    EXPECT_EQ(m_board->SaveFrameGrab(f, c.fourcc), 0);
    EXPECT_EQ(m_board->m_grabPath[0], 0) << "the request is consumed";
    EXPECT_EQ(readAll(base + c.ext), bytes) << c.ext;
  }
  // Nothing pending: nothing written.
  EXPECT_EQ(m_board->SaveFrameGrab(f, 0), 0);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(GrabTest, JpegOfBgraDecodesToThePicture)
{
  const int W = 64, H = 48;
  board(W, H, 0, W * 4, 32); // positive height: bottom row first
  std::vector<uint8_t> bgra((size_t)W * H * 4), rgb((size_t)W * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The ranges stay within a byte: red reaches 252, green 235, and blue runs from 81 to 191. A
      // wrap would put hard edges into the picture and spoil the JPEG comparison.
      uint8_t r = (uint8_t)(x * 4), g = (uint8_t)(y * 5), b = (uint8_t)(128 + x - y);
      // Stores picture row y at H - 1 - y, so row 0 lands in row 47, while the reference below
      // keeps the top row first as ffmpeg delivers it.
      uint8_t* p = &bgra[((size_t)(H - 1 - y) * W + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      uint8_t* q = &rgb[((size_t)y * W + x) * 3];
      q[0] = r, q[1] = g, q[2] = b;
    }
  DFRAME* f = frame(bgra);
  const std::string path = m_dir + "/jpg/grab.jpg";
  ASSERT_EQ(m_board->RequestFrameGrab(path.c_str(), "jpg", 95), 1);
  EXPECT_EQ(m_board->SaveFrameGrab(f, 0), 0);
  DFrameMem(DFM_FREE, 0, 0, &f);
  std::vector<uint8_t> got = decodeJpeg(path);
  ASSERT_EQ(got.size(), rgb.size());
  EXPECT_GE(psnr(got, rgb), 30.0);
}

TEST_F(GrabTest, JpegOfYuvDecodesToThePicture)
{
  const int W = 96, H = 32;
  // Negative height: rows are stored top first, so no flip is needed here.
  board(W, -H, kYuv2, W * 2, 16);
  std::vector<uint8_t> yuv((size_t)W * H * 2), rgb((size_t)W * H * 3);
  auto clip = [](double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; x += 2) {
      // Two pixels share one u and v, hence the step of 2 in x. The values stay in range: u up to
      // 158, v from 200 down to 107, luma up to 210.
      uint8_t u = (uint8_t)(64 + x), v = (uint8_t)(200 - 3 * y), y0 = (uint8_t)(20 + 2 * x), y1 = (uint8_t)(22 + 2 * x);
      uint8_t* p = &yuv[((size_t)y * W + x) * 2];
      p[0] = u, p[1] = y0, p[2] = v, p[3] = y1;
      for (int k = 0; k < 2; ++k) { // BT.601, legal range
        double Y = 1.164 * ((k ? y1 : y0) - 16), Cb = u - 128.0, Cr = v - 128.0;
        uint8_t* q = &rgb[((size_t)y * W + x + k) * 3];
        q[0] = clip(Y + 1.596 * Cr);
        q[1] = clip(Y - 0.392 * Cb - 0.813 * Cr);
        q[2] = clip(Y + 2.017 * Cb);
      }
    }
  DFRAME* f = frame(yuv);
  const std::string path = m_dir + "/grab.jpg";
  ASSERT_EQ(m_board->RequestFrameGrab(path.c_str(), "JPG", 95), 1);
  EXPECT_EQ(m_board->SaveFrameGrab(f, 0xFFFFFFFFu), 0);
  DFrameMem(DFM_FREE, 0, 0, &f);
  std::vector<uint8_t> got = decodeJpeg(path);
  ASSERT_EQ(got.size(), rgb.size());
  EXPECT_GE(psnr(got, rgb), 30.0);
}

// 48 rows of 128 bytes need 6144 bytes and the frame has 100, so encoding it would read past its
// end. The call still answers 0, and the absent file is what shows the refusal.
TEST_F(GrabTest, JpegOfAShortFrameWritesNothing)
{
  board(64, 48, kYuv2, 128, 16);
  DFRAME* f = frame(std::vector<uint8_t>(100));
  const std::string path = m_dir + "/short.jpg";
  ASSERT_EQ(m_board->RequestFrameGrab(path.c_str(), "JPG", 90), 1);
  EXPECT_EQ(m_board->SaveFrameGrab(f, kYuv2), 0);
  DFrameMem(DFM_FREE, 0, 0, &f);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(GrabTest, MissingStillSwitchesTheStillEffectsOff)
{
  // Any value but 0 would do; a failed load has to clear it.
  m_board->m_value300 = 3;
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/none.yuv").c_str()), -1);
  EXPECT_EQ(m_board->m_value300, 0);
  EXPECT_EQ(m_board->m_freezeFrame, nullptr);
}

TEST_F(GrabTest, StillOfTheBoardsSizeIsUsedAsItIs)
{
  board(720, 486, kYuv2, 1440, 16);
  // 1440 bytes x 486 lines, exactly one board frame.
  std::vector<uint8_t> bytes(699840);
  // The product alone repeats after 256 bytes; the shifted term changes it every 2048, so
  // displaced data does not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 13 + (i >> 11));
  writeAll(m_dir + "/still.raw", bytes);
  // -1 is returned for a loaded still as well as for a missing file, so the tests look at
  // m_freezeFrame to tell the two apart.
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/still.raw").c_str()), -1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  ASSERT_EQ(m_board->m_freezeFrame->length, 699840u);
  EXPECT_EQ(memcmp(m_board->m_freezeFrame->data, bytes.data(), bytes.size()), 0);
}

TEST_F(GrabTest, SetItem64013LoadsTheStill)
{
  board(720, 486, kYuv2, 1440, 16);
  std::vector<uint8_t> bytes(699840, 0x5A);
  writeAll(m_dir + "/set.raw", bytes);
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 64013;
  cmd.flags = 0x40 | 0x2000;
  ASSERT_TRUE(mcmdSetName(&cmd, "raw", (m_dir + "/set.raw").c_str()));
  EXPECT_EQ(m_board->SetMode(&cmd), -1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  EXPECT_EQ(m_board->m_freezeFrame->data[100], 0x5A);
  // Shows that the item took the loading path, although it carries a format and a file name just
  // as a grab request does.
  EXPECT_EQ(m_board->m_grabPath[0], 0); // no grab was requested
}

TEST_F(GrabTest, StillHeightsWithin48LinesKeepTheBottomOrPadTheTop)
{
  board(720, 486, kYuv2, 1440, 16);
  // 720 x 480: six lines missing, blanked at the top.
  std::vector<uint8_t> small(691200, 0x55);
  writeAll(m_dir + "/s480.raw", small);
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/s480.raw").c_str()), -1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  DFRAME* s = m_board->m_freezeFrame;
  ASSERT_EQ(s->length, 1440u * 486);
  // Chroma 0x80 and luma 0x10 make black. The six added lines fill bytes 0 to 8639, and the file's
  // first byte follows at 1440 * 6.
  EXPECT_EQ(s->data[0], 0x80);
  EXPECT_EQ(s->data[1], 0x10);
  EXPECT_EQ(s->data[1440 * 6 - 1], 0x10);
  EXPECT_EQ(s->data[1440 * 6], 0x55);
  EXPECT_EQ(s->data[1440 * 486 - 1], 0x55);

  // 720 x 576 on a 720 x 608 board: the bottom 576 of 608 lines are the file's.
  board(720, 608, kYuv2, 1440, 16);
  writeAll(m_dir + "/s576.raw", std::vector<uint8_t>(829440, 0x66));
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/s576.raw").c_str()), -1);
  EXPECT_EQ(m_board->m_freezeFrame->length, 1440u * 608);
  EXPECT_EQ(m_board->m_freezeFrame->data[1440 * 32], 0x66);

  // 720 x 608 'v210' file on a 720 x 576 8-bit board: converted, bottom lines kept.
  board(720, 576, kYuv2, 1440, 16);
  // A 'v210' row of 720 pixels takes 1920 bytes, six pixels in 16, and 608 rows make 1167360.
  std::vector<uint8_t> v(1167360, 0);
  for (size_t i = 0; i + 3 < v.size(); i += 4) {
    uint32_t line = (uint32_t)(i / 1920);
    uint32_t y = line < 32 ? 64u : 940u; // top extra lines black, the rest white
    // Each word packs three 10-bit samples, alternating chroma-luma-chroma and luma-chroma-luma.
    // Both chroma channels are 512, so two patterns are enough, and 480 words a row keep the
    // alternation in step from line to line.
    uint32_t w = ((i / 4) & 1) ? (y | 512u << 10 | y << 20) : (512u | y << 10 | 512u << 20);
    memcpy(&v[i], &w, 4);
  }
  writeAll(m_dir + "/s608.v210", v);
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/s608.v210").c_str()), -1);
  ASSERT_EQ(m_board->m_freezeFrame->length, 1440u * 576);
  EXPECT_EQ(m_board->m_freezeFrame->data[1], 235) << "the black lines above were dropped";
  EXPECT_EQ(m_board->m_freezeFrame->data[0], 128);
}

TEST_F(GrabTest, StillOfAnotherSizeIsRescaled)
{
  board(720, 486, kYuv2, 1440, 16);
  // 576 - 486 = 90 exceeds the 48 lines that are padded or cropped, so the picture is scaled. An
  // even fill has to come out unchanged, which allows a check at an arbitrary byte.
  writeAll(m_dir + "/pal.yuv", std::vector<uint8_t>(829440, 0x70)); // 720 x 576: 90 lines apart
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/pal.yuv").c_str()), -1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  EXPECT_EQ(m_board->m_freezeFrame->length, 1440u * 486);
  EXPECT_EQ(m_board->m_freezeFrame->data[1440 * 300 + 17], 0x70);

  // Rescaled onto a 'v210' board: packed, |H| x the 'v210' row.
  board(1280, 720, kV210, 3456, 10);
  writeAll(m_dir + "/sd.yuv", std::vector<uint8_t>(691200, 0x80));
  EXPECT_EQ(m_board->LoadStillFile((m_dir + "/sd.yuv").c_str()), -1);
  ASSERT_NE(m_board->m_freezeFrame, nullptr);
  EXPECT_EQ(m_board->m_freezeFrame->length, 720u * 3456);
  uint32_t w0;
  memcpy(&w0, m_board->m_freezeFrame->data, 4);
  // The lowest ten bits are the first chroma sample: 0x80 in 8 bits is 512 in 10.
  EXPECT_EQ(w0 & 0x3FF, 512u);
}

} // namespace
