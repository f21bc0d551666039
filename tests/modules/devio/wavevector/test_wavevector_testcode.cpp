// The test-video code reader on frames as the board hands them over: a
// python3-qrcode PNG of a test-video payload laid over a 1920 x 1080
// picture by ffmpeg, in UYVY and v210; the fields read are compared with
// what zbarimg reads from the same PNG.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scopeqr.h"
#include "scopetest.h"

using namespace scopetest;

namespace {

// Gives each test its own scratch directory and the helpers that turn a payload into a frame:
// qrPng() writes the PNG, overlay() turns it into raw picture bytes, and zbar() reads the same PNG
// independently. The helpers depend on m_dir and m_py, which SetUp() fills in.
class ScopeTestCode : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/scopecodeXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    // The Debian python, which python3-qrcode installs into.
    m_py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // A skip in SetUp() keeps the test body from running, but TearDown() still runs and removes
    // the directory made above.
    for (const std::string& tool : {std::string("ffmpeg -hide_banner -version"), std::string("zbarimg --version"),
                                   m_py + " -c 'import qrcode'"})
      if (std::system((tool + " > /dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << tool << " not available";
  }
  void TearDown() override
  {
    // m_dir stays empty when mkdtemp() failed, and then there is nothing to remove.
    if (!m_dir.empty()) std::system(("rm -rf " + m_dir).c_str());
  }
  std::string path(const std::string& n) const { return m_dir + "/" + n; }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only run(); the calling
  // helper carries on with its next statement.
  static void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  // A QR code PNG of the payload bytes (byte mode), 6 pixels a module.
  std::string qrPng(const Bytes& payload, const std::string& name)
  {
    // The payload travels through a file because it contains zero bytes, which a command line
    // argument cannot carry.
    const std::string bin = path(name + ".bin"), png = path(name + ".png");
    FILE* f = fopen(bin.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return png;
    fwrite(payload.data(), 1, payload.size(), f);
    fclose(f);
    // The border of 4 modules at 6 pixels puts 24 white pixels around the code, an offset the band
    // checks count on.
    run(m_py + " -c \"import qrcode,sys; d=open(sys.argv[1],'rb').read(); q=qrcode.QRCode(box_size=6, border=4); "
        "q.add_data(d); q.make(fit=True); q.make_image().save(sys.argv[2])\" " + bin + " " + png);
    return png;
  }
  // The PNG over a grey 1920 x 1080 picture at (x, y), as raw UYVY or v210.
  Bytes overlay(const std::string& png, int x, int y, bool v210)
  {
    // Calls with the same format share one file name; -y lets ffmpeg overwrite it, and the bytes
    // are returned before the next call replaces them.
    const std::string raw = path(v210 ? "frame.v210" : "frame.uyvy");
    run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x606060:s=1920x1080:d=0.04 -i " + png +
        " -filter_complex \"[0][1]overlay=" + std::to_string(x) + ":" + std::to_string(y) + ",format=" +
        (v210 ? "yuv422p10le" : "uyvy422") + "\" -frames:v 1 " + (v210 ? "-c:v v210 " : "-pix_fmt uyvy422 ") +
        "-f rawvideo " + raw);
    return readAll(raw);
  }
  // zbarimg's raw bytes of the code in a PNG.
  Bytes zbar(const std::string& png)
  {
    const std::string out = path("zbar.bin");
    run("zbarimg --quiet --raw -Sbinary " + png + " > " + out + " 2> /dev/null");
    Bytes b = readAll(out);
    // zbarimg ends its output with a newline of its own.
    if (!b.empty() && b.back() == '\n') b.pop_back();
    return b;
  }
  std::string m_dir, m_py;
};

// Builds the payload at no less than 45 bytes, so that the last field (41 to 44) fits, and only
// then cuts it to the wanted length. The multi-byte fields are copied in host order, which must be
// little-endian for le() to read them back.
Bytes payloadOf(uint16_t w, uint16_t h, uint8_t rate, uint8_t colour, uint8_t source, uint32_t sec, uint32_t usec,
                size_t length = 45, const char* prefix = kTestVideoPrefix)
{
  Bytes p(std::max<size_t>(length, 45), 0);
  // Exactly 11 bytes are copied, so a replacement prefix must have at least that many, as
  // "example.org" does.
  memcpy(p.data(), prefix, 11);
  for (size_t i = 11; i < 25; ++i) p[i] = uint8_t('a' + i); // unused bytes
  memcpy(&p[25], &w, 2);
  memcpy(&p[27], &h, 2);
  p[29] = rate;
  p[30] = colour;
  p[34] = source;
  memcpy(&p[37], &sec, 4);
  memcpy(&p[41], &usec, 4);
  // A length of 39 keeps bytes 0 to 38: the low two bytes of the seconds remain, and the
  // microseconds are gone.
  p.resize(length);
  return p;
}

// Reads n bytes, at most 4, lowest byte first: 0x80 0x07 gives 1920. Bytes past the end count as
// 0.
uint32_t le(const Bytes& b, size_t off, size_t n)
{
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i)
    if (off + i < b.size()) v |= uint32_t(b[off + i]) << (8 * i);
  return v;
}

DFRAME* frameOfBytes(const Bytes& b) { return frameOf(b.data(), uint32_t(b.size())); }

TEST_F(ScopeTestCode, FieldsAreThoseZbarReads)
{
  // The sizes here are payload fields, independent of the 1920 x 1080 picture that carries the
  // code. 3000000000 seconds does not fit a signed 32-bit integer, so that row also checks
  // unsigned handling.
  const struct {
    const char* name;
    bool v210;
    uint16_t w, h;
    uint8_t rate, colour, source;
    uint32_t sec, usec;
    const char *size, *colourText, *sourceText;
    float frameRate;
  } cases[] = {
      {"UYVY, 29.97, ptp", false, 1920, 1080, 29, 0x10, 3, 1766212345, 654321, "1920x1080", "YCbCr 4:2:2", "ptp", 29.97f},
      {"v210, 59.97, ntp", true, 3840, 2160, 59, 0x20, 2, 1700000000, 999999, "3840x2160", "YCbCr 4:2:0", "ntp", 59.97f},
      {"UYVY, 25, RGB, gps", false, 1280, 720, 25, 0x80, 4, 12, 5, "1280x720", "RGB", "gps", 25.0f},
      {"v210, 50, 4:4:4, local", true, 720, 576, 50, 0, 1, 3000000000u, 0, "720x576", "YCbCr 4:4:4", "local", 50.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = qrPng(payloadOf(c.w, c.h, c.rate, c.colour, c.source, c.sec, c.usec), "code");
    const Bytes z = zbar(png);
    // le() would turn missing bytes into zeros, so a short zbarimg result has to stop the test
    // here.
    ASSERT_GE(z.size(), 45u);
    // The cast comes before the multiplication, which would overflow 32 bits: 1766212345 s and
    // 654321 us become 1766212345654321.
    const uint64_t want = uint64_t(le(z, 37, 4)) * 1000000u + le(z, 41, 4);
    CWaveVector e(nullptr);
    // The last argument is the row length in bytes: UYVY takes 2 bytes a pixel, 1920 * 2 = 3840,
    // and v210 packs 6 pixels into 16 bytes, 1920 / 6 * 16 = 5120.
    const XJQVIDEO vid = c.v210 ? videoFormat(1920, 1080, 0x30313276u, 20, 5120) : videoFormat(1920, 1080, 0x59565955u, 16, 3840);
    e.SetVideoInfo(&vid);
    const Bytes raw = overlay(png, 700, 300, c.v210);
    ASSERT_EQ(raw.size(), size_t(c.v210 ? 5120 : 3840) * 1080);
    DFRAME* f = frameOfBytes(raw);
    ASSERT_NE(f, nullptr);
    // Read twice: the whole frame, then the band the first read kept.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "whole frame" : "band");
      EXPECT_EQ(e.ReadTimeStampCode(f), want);
      EXPECT_EQ(e.m_code.valid, 1);
      EXPECT_EQ(e.m_code.seconds, le(z, 37, 4));
      EXPECT_EQ(e.m_code.micros, le(z, 41, 4));
      EXPECT_EQ(std::string(e.m_code.frameSize), std::to_string(le(z, 25, 2)) + "x" + std::to_string(le(z, 27, 2)));
      EXPECT_EQ(std::string(e.m_code.frameSize), c.size);
      EXPECT_FLOAT_EQ(e.m_code.frameRate, c.frameRate);
      EXPECT_EQ(std::string(e.m_code.colourFormat), c.colourText);
      EXPECT_EQ(std::string(e.m_code.timeSource), c.sourceText);
      // The band holds the code's rows (it sits at rows 300 on).
      EXPECT_GT(e.m_code.bandBottom, e.m_code.bandTop);
      // The first dark row lies below the 24 pixel border, at 324, so the band may not start
      // later; it must also reach at least 25 modules further, to 474.
      EXPECT_LE(e.m_code.bandTop, 300 + 24);
      EXPECT_GE(e.m_code.bandBottom, 300 + 24 + 25 * 6);
    }
    freeFrame(f);
  }
}

TEST_F(ScopeTestCode, BandAndValidFlagFollowTheFrames)
{
  // One reader serves the blocks below, and their order matters: they check what it keeps from
  // earlier frames.
  CWaveVector e(nullptr);
  const XJQVIDEO vid = videoFormat(1920, 1080, 0x59565955u, 16, 3840);
  e.SetVideoInfo(&vid);
  const std::string good = qrPng(payloadOf(1920, 1080, 25, 0x10, 3, 100, 7), "good");
  const Bytes goodFrame = overlay(good, 100, 500, false);
  DFRAME* f = frameOfBytes(goodFrame);
  ASSERT_EQ(e.ReadTimeStampCode(f), 100000007u);
  const int32_t top = e.m_code.bandTop, bottom = e.m_code.bandBottom;
  ASSERT_GT(bottom, top);
  freeFrame(f);
  {
    SCOPED_TRACE("another prefix: no time, valid flag cleared, band kept");
    // The code sits at the same place as the good one, so the kept band still covers it and only
    // the prefix differs.
    const Bytes other = overlay(qrPng(payloadOf(1920, 1080, 25, 0x10, 3, 100, 7, 45, "example.org"), "other"), 100, 500,
                                false);
    f = frameOfBytes(other);
    EXPECT_EQ(e.ReadTimeStampCode(f), ~uint64_t(0));
    EXPECT_EQ(e.m_code.valid, 0);
    EXPECT_EQ(e.m_code.bandTop, top);
    EXPECT_EQ(e.m_code.bandBottom, bottom);
    freeFrame(f);
  }
  {
    SCOPED_TRACE("time source 7 keeps the last text; a short text reads its missing bytes as 0");
    const Bytes shortCode = overlay(qrPng(payloadOf(640, 480, 29, 0, 7, 5, 6, 39), "short"), 100, 500, false);
    f = frameOfBytes(shortCode);
    EXPECT_EQ(e.ReadTimeStampCode(f), 5000000u); // seconds from 2 bytes, no microseconds
    // Left over from the first frame, whose time source was 3.
    EXPECT_EQ(std::string(e.m_code.timeSource), "ptp");
    EXPECT_EQ(std::string(e.m_code.frameSize), "640x480");
    EXPECT_FLOAT_EQ(e.m_code.frameRate, 29.97f);
    freeFrame(f);
  }
  {
    SCOPED_TRACE("no code: the band is forgotten, then the whole frame is read again");
    Bytes blank(goodFrame.size());
    // In UYVY the even bytes are chroma, 128 being neutral, and the odd ones luma, so this is an
    // even grey.
    for (size_t i = 0; i < blank.size(); i += 2) blank[i] = 128, blank[i + 1] = 100;
    f = frameOfBytes(blank);
    EXPECT_EQ(e.ReadTimeStampCode(f), ~uint64_t(0));
    EXPECT_EQ(e.m_code.bandBottom, 0);
    freeFrame(f);
    // Row 20 is far above the old band near row 500, so finding this code takes a search outside
    // it.
    const Bytes elsewhere = overlay(good, 1500, 20, false);
    f = frameOfBytes(elsewhere);
    EXPECT_EQ(e.ReadTimeStampCode(f), 100000007u);
    EXPECT_LT(e.m_code.bandTop, 60);
    freeFrame(f);
  }
  {
    SCOPED_TRACE("frames shorter than the format, none, no format");
    // Keeps 1000 of the 1080 rows. The code starting at row 500 is still complete, so the refusal
    // comes from the frame's length.
    Bytes cut(goodFrame.begin(), goodFrame.begin() + 3840 * 1000);
    f = frameOfBytes(cut);
    EXPECT_EQ(e.ReadTimeStampCode(f), ~uint64_t(0));
    freeFrame(f);
    EXPECT_EQ(e.ReadTimeStampCode(nullptr), ~uint64_t(0));
    // This reader never gets SetVideoInfo(), so even a good frame yields no time.
    CWaveVector none(nullptr);
    f = frameOfBytes(goodFrame);
    EXPECT_EQ(none.ReadTimeStampCode(f), ~uint64_t(0));
    freeFrame(f);
  }
}

TEST(ScopeQr, ReaderShapeAnswersOddCalls)
{
  EXPECT_EQ(quirc_resize(nullptr, 10, 10), -1);
  quirc* q = quirc_new();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(quirc_resize(q, 0, 10), -1);
  EXPECT_EQ(quirc_resize(q, 100000, 10), -1);
  int w = 1, h = 1;
  // No resize has succeeded yet, so there is no image to hand out; w starts at 1 to show that the
  // call sets it to 0.
  EXPECT_EQ(quirc_begin(q, &w, &h), nullptr);
  EXPECT_EQ(w, 0);
  quirc_end(q);
  ASSERT_EQ(quirc_resize(q, 64, 64), 0);
  uint8_t* g = quirc_begin(q, &w, &h);
  ASSERT_NE(g, nullptr);
  // A uniform picture has no finder patterns, so quirc_end() leaves a count of 0.
  memset(g, 200, 64 * 64);
  quirc_end(q);
  EXPECT_EQ(quirc_count(q), 0);
  quirc_code code;
  // Index 0 is already out of range with a count of 0; the -1 marks the code as unusable, and
  // decoding it must then fail with an empty payload.
  quirc_extract(q, 0, &code);
  EXPECT_EQ(code.index, -1);
  static quirc_data data;
  EXPECT_NE(quirc_decode(q, &code, &data), QUIRC_SUCCESS);
  EXPECT_EQ(data.payload_len, 0);
  quirc_destroy(q);
}

} // namespace
