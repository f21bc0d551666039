// VITC and RP 215 in blanking lines. The VITC lines come from this test's
// own writer (the SMPTE 12M word: sync pairs, LTC bit places, x^8+1 CRC)
// and from vitcEncode; ffmpeg's readvitc filter reads the same pictures as
// the outside reference. RP 215 packets are laid into v210 VANC lines here.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "kvvitc.h"
#include "scratch_cleanup.h"
#include "tcconv.h"
#include "toolrun.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The 90 bits of a timecode "HH:MM:SS:FF" with user bits, as SMPTE 12M lays
// them (independent of the library's writer).
std::vector<int> vitcBits(int h, int m, int s, int f, uint32_t ub, bool drop)
{
  int d[64] = {};
  auto put = [&](int at, int n, int v) {
    for (int i = 0; i < n; ++i) d[at + i] = (v >> i) & 1;
  };
  put(0, 4, f % 10);
  put(8, 2, f / 10);
  d[10] = drop;
  put(16, 4, s % 10);
  put(24, 3, s / 10);
  put(32, 4, m % 10);
  put(40, 3, m / 10);
  put(48, 4, h % 10);
  put(56, 2, h / 10);
  for (int g = 0; g < 8; ++g) put(4 + 8 * g, 4, int((ub >> (4 * g)) & 15));
  std::vector<int> bits;
  for (int g = 0; g < 8; ++g) {
    bits.push_back(1);
    bits.push_back(0);
    bits.insert(bits.end(), d + 8 * g, d + 8 * g + 8);
  }
  bits.push_back(1);
  bits.push_back(0);
  int crc[8] = {};
  for (size_t q = 0; q < bits.size(); ++q) crc[q % 8] ^= bits[q];
  for (int q = 82; q < 90; ++q) bits.push_back(crc[q % 8]);
  return bits;
}

// A luma line of `width` samples with the bits from `start`, each width/96
// samples wide, at the given black and white levels.
std::vector<int> lumaLine(const std::vector<int>& bits, int width, double start, int black, int white)
{
  std::vector<int> y(size_t(width), black);
  const double cell = width / 96.0;
  for (size_t i = 0; i < bits.size(); ++i)
    for (int x = int(start + double(i) * cell + 0.5); x < int(start + double(i + 1) * cell + 0.5) && x < width; ++x)
      y[size_t(x)] = bits[i] ? white : black;
  return y;
}

// The line in one of the formats (chroma at 128 / 512).
Bytes packed(const std::vector<int>& y, uint32_t format)
{
  const size_t w = y.size();
  Bytes out;
  switch (format) {
  case KVVITC_FMT_Y800:
    for (int v : y) out.push_back(uint8_t(v));
    break;
  case KVVITC_FMT_2VUY:
    for (int v : y) {
      out.push_back(128);
      out.push_back(uint8_t(v));
    }
    break;
  case KVVITC_FMT_YUY2:
    for (int v : y) {
      out.push_back(uint8_t(v));
      out.push_back(128);
    }
    break;
  case KVVITC_FMT_V210: {
    // Samples Cb Y Cr Y ..., three to a little-endian word.
    std::vector<uint32_t> s;
    for (size_t x = 0; x < w; ++x) {
      s.push_back(512);
      s.push_back(uint32_t(y[x]) * 4);
    }
    out.assign((w + 5) / 6 * 16, 0);
    for (size_t i = 0; i < s.size(); ++i) {
      uint32_t word;
      memcpy(&word, out.data() + i / 3 * 4, 4);
      word |= s[i] << (10 * (i % 3));
      memcpy(out.data() + i / 3 * 4, &word, 4);
    }
    break;
  }
  }
  return out;
}

uint32_t framesOf(const char* tc, uint32_t type)
{
  uint32_t n = 0;
  EXPECT_NE(tcconvTextToFrames(tc, type | TCCONV_FMT_TEXT, &n), TCCONV_ERROR) << tc;
  return n;
}

} // namespace

// Lines of every format, width and level the decoder meets; the timecode
// as a count of the type, the user bits, the type by the drop-frame flag.
TEST(Vitc, DecodesLinesOfEveryFormat)
{
  struct Case {
    const char* tc;
    bool drop;
    uint32_t typeIn, typeOut;
    uint32_t format;
    int width;
    double start;
    int black, white;
  };
  const Case cases[] = {
      {"01:02:03:04", false, TCCONV_TYPE_30, TCCONV_TYPE_30, KVVITC_FMT_Y800, 720, 20, 16, 192},
      {"10:00:59;29", true, TCCONV_TYPE_30, TCCONV_TYPE_2997DF, KVVITC_FMT_2VUY, 720, 31.5, 16, 192},
      {"10:01:00;02", true, TCCONV_TYPE_2997DF, TCCONV_TYPE_2997DF, KVVITC_FMT_V210, 720, 8, 16, 235},
      {"23:59:59:24", false, TCCONV_TYPE_25, TCCONV_TYPE_25, KVVITC_FMT_YUY2, 1920, 60, 30, 160},
      {"00:00:00:00", false, TCCONV_TYPE_2997DF, TCCONV_TYPE_30, KVVITC_FMT_V210, 1920, 3, 16, 192},
      {"12:34:56:23", false, TCCONV_TYPE_24, TCCONV_TYPE_24, KVVITC_FMT_2VUY, 1280, 20, 40, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tc);
    int h, m, s, f;
    ASSERT_EQ(sscanf(c.tc, "%d:%d:%d%*c%d", &h, &m, &s, &f), 4);
    const uint32_t ub = 0x9A3C5E71u;
    const Bytes line =
        packed(lumaLine(vitcBits(h, m, s, f, ub, c.drop), c.width, c.start, c.black, c.white), c.format);
    uint32_t frames = 0, bits = 0, type = c.typeIn;
    ASSERT_EQ(vitcDecode(line.data(), c.format, uint32_t(c.width), &frames, &bits, &type), 1);
    EXPECT_EQ(type, c.typeOut);
    EXPECT_EQ(frames, framesOf(c.tc, c.typeOut));
    EXPECT_EQ(bits, ub);
  }
}

// Lines without a good word: nothing decoded, outputs untouched.
TEST(Vitc, RefusesDamagedAndEmptyLines)
{
  const std::vector<int> good = vitcBits(1, 2, 3, 4, 0, false);
  std::vector<Bytes> lines;
  for (int flip : {5, 40, 85}) {   // a data bit, a data bit, a CRC bit
    std::vector<int> b = good;
    b[size_t(flip)] ^= 1;
    lines.push_back(packed(lumaLine(b, 720, 20, 16, 192), KVVITC_FMT_Y800));
  }
  std::vector<int> noSync = good;
  noSync[30] = 1, noSync[31] = 1;   // group 4's sync pair
  lines.push_back(packed(lumaLine(noSync, 720, 20, 16, 192), KVVITC_FMT_Y800));
  lines.push_back(Bytes(720, 16));   // black
  lines.push_back(packed(lumaLine(good, 720, 400, 16, 192), KVVITC_FMT_Y800));   // runs off the line
  for (size_t i = 0; i < lines.size(); ++i) {
    uint32_t frames = 77, bits = 77, type = TCCONV_TYPE_30;
    EXPECT_EQ(vitcDecode(lines[i].data(), KVVITC_FMT_Y800, 720, &frames, &bits, &type), 0) << i;
    EXPECT_EQ(frames, 77u);
    EXPECT_EQ(bits, 77u);
  }
  const Bytes line = packed(lumaLine(good, 720, 20, 16, 192), KVVITC_FMT_Y800);
  EXPECT_EQ(vitcDecode(line.data(), 0x12345678u, 720, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(vitcDecode(nullptr, KVVITC_FMT_Y800, 720, nullptr, nullptr, nullptr), 0);
}

// Pictures through ffmpeg's readvitc: 40 frames of 29.97 drop-frame across
// a minute, the VITC on line 14 written by vitcEncode and on line 16 by
// this test's writer. ffmpeg reads the timecodes the frames were given; our
// decoder reads the same from both lines.
TEST(Vitc, FfmpegReadsTheSameTimecodes)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  char tmpl[] = "/tmp/lumrix-vitc-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  lumrixtest::removeAtExit(dir);
  const int w = 720, h = 486, n = 40;
  const uint32_t type = TCCONV_TYPE_2997DF;
  const uint32_t first = framesOf("00:00:59;10", type);
  std::vector<std::string> expect;
  Bytes encoded, own;   // line 14 by vitcEncode; line 16 by this test's writer
  for (int i = 0; i < n; ++i) {
    Bytes a(size_t(w) * h, 16), b(size_t(w) * h, 16);
    ASSERT_EQ(vitcEncode(a.data() + 14 * w, KVVITC_FMT_Y800, w, 20, first + uint32_t(i), 0x11223344u, type, 0), 1);
    char text[TCCONV_TEXT_MAX];
    tcconvFramesToText(first + uint32_t(i), type | TCCONV_FMT_TEXT, text);
    expect.push_back(text);
    int hh, mm, ss, ff;
    ASSERT_EQ(sscanf(text, "%d:%d:%d%*c%d", &hh, &mm, &ss, &ff), 4);
    const std::vector<int> line = lumaLine(vitcBits(hh, mm, ss, ff, 0x11223344u, true), w, 25, 16, 192);
    for (int x = 0; x < w; ++x) b[size_t(16 * w + x)] = uint8_t(line[size_t(x)]);
    for (const uint8_t* row : {a.data() + 14 * w, b.data() + 16 * w}) {
      uint32_t frames = 0, ub = 0, t = TCCONV_TYPE_30;
      EXPECT_EQ(vitcDecode(row, KVVITC_FMT_Y800, w, &frames, &ub, &t), 1) << text;
      EXPECT_EQ(frames, first + uint32_t(i)) << text;
      EXPECT_EQ(ub, 0x11223344u);
      EXPECT_EQ(t, type);
    }
    encoded.insert(encoded.end(), a.begin(), a.end());
    own.insert(own.end(), b.begin(), b.end());
  }
  for (const Bytes* video : {&encoded, &own}) {
    const std::string raw = dir + (video == &encoded ? "/encoded.gray" : "/own.gray");
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(video->data()), long(video->size()));
    const std::string out = lumrixtest::runBytes("ffmpeg -nostats -f rawvideo -pix_fmt gray -s 720x486 -r 30000/1001 -i '" +
                                                 raw + "' -vf readvitc,metadata=mode=print -f null - 2>&1");
    std::vector<std::string> got;
    const std::string key = "lavfi.readvitc.tc_str=";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
      got.push_back(out.substr(at + key.size(), 11));
    EXPECT_EQ(got, expect) << raw;
  }
}

namespace {

uint32_t withParity(uint32_t b)
{
  const uint32_t p = uint32_t(__builtin_popcount(b & 0xFFu) & 1);
  return (b & 0xFFu) | p << 8 | (p ^ 1u) << 9;
}

// A v210 VANC line of `width` pixels with one ancillary packet at sample
// `at` of the luma (HD) or the whole stream (SD).
Bytes vancLine(int width, uint32_t did, uint32_t sdid, const Bytes& udw, size_t at, int corrupt)
{
  std::vector<uint32_t> words = {0, 0x3FF, 0x3FF, withParity(did), withParity(sdid), withParity(uint32_t(udw.size()))};
  for (uint8_t b : udw) words.push_back(withParity(b));
  uint32_t sum = 0;
  for (size_t i = 3; i < words.size(); ++i) sum += words[i] & 0x1FFu;
  sum &= 0x1FFu;
  words.push_back(sum | ((~sum >> 8) & 1u) << 9);
  if (corrupt) words[size_t(corrupt)] ^= 0x4;
  std::vector<uint32_t> s(size_t(width) * 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i & 1) ? 64 : 512;
  for (size_t i = 0; i < words.size(); ++i) {
    if (width > 720) s[2 * (at + i) + 1] = words[i];
    else s[at + i] = words[i];
  }
  Bytes out(size_t(width + 5) / 6 * 16, 0);
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t word;
    memcpy(&word, out.data() + i / 3 * 4, 4);
    word |= s[i] << (10 * (i % 3));
    memcpy(out.data() + i / 3 * 4, &word, 4);
  }
  return out;
}

} // namespace

TEST(Rp215, FindsTheFilmDataPacket)
{
  Bytes udw(110);
  for (size_t i = 0; i < udw.size(); ++i) udw[i] = uint8_t(i * 37 + 5);
  struct Case {
    const char* name;
    int width;
    uint32_t did, sdid;
    int corrupt;        // word to damage (0: none)
    uint32_t room;
    int found;
  };
  const Case cases[] = {
      {"HD luma", 1920, 0x51, 0x01, 0, 8192, 1},
      {"SD stream", 720, 0x51, 0x01, 0, 8192, 1},
      {"other packet", 1920, 0x61, 0x01, 0, 8192, 0},
      {"damaged data", 1920, 0x51, 0x01, 20, 8192, 0},
      {"damaged DID", 1920, 0x51, 0x01, 3, 8192, 0},
      {"no room", 1920, 0x51, 0x01, 0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes line = vancLine(c.width, c.did, c.sdid, udw, 40, c.corrupt);
    Bytes out(8192, 0);
    uint32_t length = c.room;
    EXPECT_EQ(rp215Decode(line.data(), TCCONV_TYPE_30, KVVITC_FMT_V210, uint32_t(c.width), nullptr, nullptr,
                          out.data(), &length),
              c.found);
    if (c.found) {
      ASSERT_EQ(length, udw.size());
      EXPECT_EQ(memcmp(out.data(), udw.data(), udw.size()), 0);
    } else {
      EXPECT_EQ(length, c.room);
    }
  }
  uint32_t length = 8192;
  Bytes out(8192);
  const Bytes line = vancLine(1920, 0x51, 0x01, udw, 40, 0);
  EXPECT_EQ(rp215Decode(line.data(), 0, KVVITC_FMT_2VUY, 1920, nullptr, nullptr, out.data(), &length), 0);
}
