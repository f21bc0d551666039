// TR-01 JPEG 2000 access units: the header in front of ffmpeg's
// codestreams names the rate, the field sizes (the second found by its
// markers in a two-field frame) and order of an interlaced picture, the
// time code and the colour, and the codestreams follow unchanged; the
// video descriptor gives the field size of an interlaced picture.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvjp2k.h"
#include "toolrun.h"

namespace {

std::vector<uint8_t> j2k(const std::string& dir, const char* name, int height, int frame)
{
  const std::string path = dir + "/" + name;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x" + std::to_string(height) +
                          ":rate=25 -vf trim=start_frame=" + std::to_string(frame) + " -frames:v 1 -c:v libopenjpeg -format j2k "
                          "-f image2 '" + path + "'";
  std::vector<uint8_t> b;
  if (system(cmd.c_str()) != 0) return b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// Offset of a box code in the header, or -1.
long box(const std::vector<uint8_t>& au, const char* code)
{
  for (size_t i = 0; i + 4 <= au.size() && i < 64; ++i)
    if (memcmp(au.data() + i, code, 4) == 0) return long(i);
  return -1;
}

}  // namespace

TEST(Jp2kTr01, HeaderNamesRateFieldsAndTimeCodeOfFfmpegCodestreams)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  char tmp[] = "/tmp/lumrix-jp2k.XXXXXX";
  ASSERT_TRUE(mkdtemp(tmp));
  const std::vector<uint8_t> f1 = j2k(tmp, "a.j2k", 120, 0), f2 = j2k(tmp, "b.j2k", 120, 1),
                             whole = j2k(tmp, "c.j2k", 240, 0);
  system(("rm -rf '" + std::string(tmp) + "'").c_str());
  ASSERT_FALSE(f1.empty());
  ASSERT_FALSE(f2.empty());
  ASSERT_FALSE(whole.empty());
  std::vector<uint8_t> pair(f1);
  pair.insert(pair.end(), f2.begin(), f2.end());

  struct Case {
    const char* name;
    const std::vector<uint8_t>* cs;
    int32_t interlaced;
    uint32_t height, rate, scale, num, den, field1, field2, order, colour;
  };
  const Case cases[] = {
      {"progressive 25", &whole, 0, 240, 25, 1, 25, 1, uint32_t(whole.size()), 0, 0, 2},
      {"two fields 29.97", &pair, 1, 1080, 30000, 1001, 30000, 1001, uint32_t(f1.size()), uint32_t(f2.size()), 1, 3},
      {"rate scaled down", &whole, 0, 720, 600000, 10010, 60000, 1001, uint32_t(whole.size()), 0, 0, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> au(c.cs->size() + 1024);
    const uint32_t n = AddHeaderJp2kTR01(au.data(), uint32_t(au.size()), c.cs->data(), uint32_t(c.cs->size()),
                                         0, int32_t(c.height), c.rate, c.scale, 50000, 0x10203040u, c.interlaced, 1);
    ASSERT_GT(n, c.cs->size()) << c.name;
    au.resize(n);
    const uint32_t header = n - uint32_t(c.cs->size());
    EXPECT_EQ(be32(au.data()), header) << c.name;
    EXPECT_EQ(header, c.interlaced ? 52u : 42u) << c.name;
    EXPECT_EQ(memcmp(au.data() + 4, "elsm", 4), 0) << c.name;
    const long frat = box(au, "frat"), brat = box(au, "brat"), fiel = box(au, "fiel"), tcod = box(au, "tcod"),
               bcol = box(au, "bcol");
    ASSERT_TRUE(frat > 0 && brat > 0 && tcod > 0 && bcol > 0) << c.name;
    // The field sizes and order only where there are two fields.
    EXPECT_EQ(fiel > 0, c.interlaced != 0) << c.name;
    EXPECT_EQ(be16(&au[size_t(frat) + 4]), c.den) << c.name;
    EXPECT_EQ(be16(&au[size_t(frat) + 6]), c.num) << c.name;
    EXPECT_EQ(be32(&au[size_t(brat) + 4]), 50000u * 1024) << c.name;
    EXPECT_EQ(be32(&au[size_t(brat) + 8]), c.field1) << c.name;
    if (c.interlaced) {
      EXPECT_EQ(be32(&au[size_t(brat) + 12]), c.field2) << c.name;
      EXPECT_EQ(au[size_t(fiel) + 4], 2) << c.name;
      EXPECT_EQ(au[size_t(fiel) + 5], c.order) << c.name;
    }
    EXPECT_EQ(be32(&au[size_t(tcod) + 4]), 0x10203040u) << c.name;
    EXPECT_EQ(au[size_t(bcol) + 4], c.colour) << c.name;
    EXPECT_EQ(memcmp(au.data() + header, c.cs->data(), c.cs->size()), 0) << c.name;
    // No room for the header and the codestream: nothing written.
    EXPECT_EQ(AddHeaderJp2kTR01(au.data(), uint32_t(c.cs->size()), c.cs->data(), uint32_t(c.cs->size()), 0,
                                int32_t(c.height), c.rate, c.scale, 50000, 0, c.interlaced, 1),
              0u)
        << c.name;
  }

  uint8_t d[64];
  ASSERT_EQ(BuildESInfoJp2kTR01(d, sizeof d, 1920, 1080, 30000, 1001, 150000, 1), 26u);
  EXPECT_EQ(d[0], 0x32);
  EXPECT_EQ(d[1], 24);
  EXPECT_EQ(be32(d + 4), 1920u);
  EXPECT_EQ(be32(d + 8), 540u);  // a field
  EXPECT_EQ(be32(d + 12), 150000000u);
  EXPECT_EQ(be16(d + 20), 1001u);
  EXPECT_EQ(be16(d + 22), 30000u);
  EXPECT_EQ(d[25] & 0x40, 0x40);
  EXPECT_EQ(BuildESInfoJp2kTR01(d, 20, 1920, 1080, 25, 1, 1, 0), 0u);
}
