// The tables and helpers of the raw plug-in frame.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rawframe.h"

using namespace rawframe;

namespace {

// Exercises the free functions behind the raw plug-ins without opening a plug-in. Size snapping,
// codec option and codec list queries, file probes and small arithmetic helpers are each called
// directly and compared with literal answers. Most tests walk a table of cases, so a new rule is
// covered by adding a row. The probe test also hands in a callback, whose answer and call count
// pass through two globals that are reset for each row.
TEST(RawFrameSnap, StandardSizesFollowTheDirectionOfTheRequest)
{
  static constexpr uint32_t kWidthsY[] = {720, 1280, 1920, 2048};
  static constexpr uint32_t kWidthsN[] = {720, 1280, 1920};
  static constexpr uint32_t kHeightsY[] = {486, 576, 720, 1080, 1536};
  struct Case {
    // The count is typed by hand beside the list, so a list that gains or loses a size needs its
    // rows changed too.
    const uint32_t* sizes;
    size_t count;
    uint32_t current, requested, expected;
  } cases[] = {
    {kWidthsY, 4, 720, 1500, 1920},   // larger: the smallest size not below
    {kWidthsY, 4, 2048, 1500, 1280},  // smaller: the largest size not above
    {kWidthsY, 4, 720, 720, 720},     // unchanged
    {kWidthsY, 4, 720, 1920, 1920},
    {kHeightsY, 5, 2000, 1536, 1536},
    {kWidthsN, 3, 720, 3000, 1920},   // beyond every size: the largest
    {kWidthsN, 3, 1280, 600, 720},    // below every size: the smallest
    {kWidthsN, 3, 0xFFFFFC18u, 1000, 720}, // unsigned: a negative height is "larger"
  };
  // The current size only picks the direction. From 720 a request for 1500 goes up to 1920
  // although 1280 is nearer; from 2048 the same 1500 goes down to 1280.
  for (const Case& c : cases)
    EXPECT_EQ(snapToStandard(c.current, c.requested, c.sizes, c.count), c.expected)
      << c.current << " -> " << c.requested;
}

TEST(RawFrameCodecOptions, VariantsGiveTheirRangesAndAnswers)
{
  struct Case {
    CodecVariant variant;
    uint32_t option;
    // The result is the option number when the request is granted and 0xFFFFFFFF when it is
    // refused. Ranges and texts are filled in either way: option 7 of Y is refused and still
    // reports 200 to 15000.
    uint32_t result, minimum, maximum, adjustable;
    const char* name;
    const char* unit;
  } cases[] = {
    {CodecVariant::N, 1, 1, 2398, 6000, 1, "Frame Rate", "FPS"},
    {CodecVariant::Y, 1, 1, 2400, 3000, 1, "Frame Rate", "FPS"},
    {CodecVariant::F, 1, 1, 2500, 2997, 1, "Frame Rate", "FPS"},
    {CodecVariant::Y, 2, 2, 480, 1536, 1, "Height", "Pixels"},
    {CodecVariant::N, 3, 3, 720, 1920, 1, "Width", "Pixels"},
    {CodecVariant::Y, 4, 4, 24, 32, 1, "Bit Count", "Bits"},
    {CodecVariant::N, 7, 7, 20000000, 200000000, 0, "Data Rate", "KBytes / Sec"},
    {CodecVariant::Y, 7, 0xFFFFFFFFu, 200, 15000, 0, "Data Rate", "KBytes / Sec"},  // written, refused
    {CodecVariant::Y, 14, 0xFFFFFFFFu, 0, 10000, 0, "Audio Interleave", "Frames"},
    {CodecVariant::Y, 15, 15, 0, 0, 0, "Codec Description", "Text"},
    {CodecVariant::Y, 10, 0xFFFFFFFFu, 44100, 44100, 0, "Audio Sample Rate", "Samples / Sec."},
    {CodecVariant::F, 8, 8, 1, 1, 0, "KeyFrame Interval", "Frames"},
  };
  for (const Case& c : cases) {
    // The start values differ from the expected ones for type, adj and both texts, so an output
    // left untouched fails the test.
    uint32_t type = 0, mn = 0, mx = 0, adj = 9;
    char name[64] = "x", unit[64] = "x";
    EXPECT_EQ(getCodecOptions(c.variant, c.option, &type, &mn, &mx, name, unit, &adj), c.result) << c.option;
    EXPECT_EQ(type, 32u);
    EXPECT_EQ(mn, c.minimum) << c.option;
    EXPECT_EQ(mx, c.maximum) << c.option;
    EXPECT_EQ(adj, c.adjustable) << c.option;
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(unit, c.unit);
  }
  uint32_t type = 5, adj = 5;
  char name[64] = "x", unit[64] = "x";
  // An option without an entry is refused and its outputs are cleared, not left at 5 or "x". The
  // two null pointers show that a caller may leave out the limits.
  EXPECT_EQ(getCodecOptions(CodecVariant::N, 12, &type, nullptr, nullptr, name, unit, &adj), 0xFFFFFFFFu);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(adj, 0u);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(unit, "");
}

TEST(RawFrameCodecs, OneAndTwoCodecLists)
{
  char name[64], desc[64];
  uint32_t flags = 0, reserved = 7;
  // Here 0 is a real answer, the RGB codec, so a caller that walks the list has to stop on
  // 0xFFFFFFFF and not on 0.
  EXPECT_EQ(getCodecs(CodecList::One, 0, 0, name, desc, &flags, &reserved), 0u);
  EXPECT_STREQ(name, "RGB Uncompressed");
  EXPECT_STREQ(desc, "24 (32) Bit RGB Uncompressed");
  EXPECT_EQ(flags, 0x10000021u);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(getCodecs(CodecList::One, 0, 1, name, desc, &flags, &reserved), 0xFFFFFFFFu);
  EXPECT_EQ(getCodecs(CodecList::One, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);

  EXPECT_EQ(getCodecs(CodecList::Two, 0, 0, name, desc, &flags, &reserved), 0x32767579u);
  EXPECT_STREQ(name, "8-Bit 4:2:2 Component Y'CbCr");
  EXPECT_STREQ(desc, "8-Bit 4:2:2 Component Y'CbCr");
  EXPECT_EQ(flags, 0x10000023u);
  // RGB moves to index 1 in the longer list, so an index means nothing without its list.
  EXPECT_EQ(getCodecs(CodecList::Two, 0, 1, name, desc, &flags, &reserved), 0u);
  EXPECT_STREQ(name, "RGB Uncompressed");
  EXPECT_EQ(getCodecs(CodecList::Two, 0, 2, name, desc, &flags, &reserved), 0xFFFFFFFFu);
}

// The callback has no context argument, hence globals for its answer and its call count.
bool g_matchAnswer = false;
int g_matchCalls = 0;
bool fakeMatch(const char*, KVHANDLE file)
{
  ++g_matchCalls;
  // The probe passes no open file, so a matcher has to work from the path.
  EXPECT_EQ(file, KV_INVALID_HANDLE_VALUE);
  return g_matchAnswer;
}

TEST(RawFrameProbe, ShapesAcceptRefuseOrAskTheSignature)
{
  struct Case {
    int shape; // 0 A, 1 B, 2 C
    const char* path;
    uint32_t flags;
    bool signature;
    // 0 accepts the file and 0xFFFFFFFF refuses it; asks tells whether the callback must have run
    // on the way.
    uint32_t expected;
    bool asks;
  } cases[] = {
    {0, "/no/such.y4m", 0, false, 0, false},
    {0, "", 0xC0000000u, false, 0, false},
    {1, nullptr, 0, false, 0, false},
    {1, "", 0, false, 0, false},
    {1, "/x.flm", MF_CHECK_CREATE, false, 0, false},
    {1, "/x.flm", 0x80000000u, true, 0, true},
    {1, "/x.flm", 0x80000000u, false, 0xFFFFFFFFu, true},
    {2, "", 0x40000000u, false, 0, false},
    // A file that is there: write access alone is refused, else its
    // signature decides.
    {2, "EXISTING", 0x40000000u, true, 0xFFFFFFFFu, false},
    {2, "EXISTING", 0xC0000000u, true, 0, true},
    {2, "EXISTING", 0xC0000000u, false, 0xFFFFFFFFu, true},
    {2, "EXISTING", 0x80000000u, true, 0, true},
    // One that is not there yet: a create, which the writer takes.
    {2, "/no/such/x.arc", 0x40000000u, false, 0, false},
    {2, "/no/such/x.arc", 0xC0000000u, false, 0, false},
    {2, "/no/such/x.arc", 0x80000000u, false, 0xFFFFFFFFu, true},
  };
  // mkstemp writes the final name into this array, so it cannot be a string literal. It also
  // creates the file, which is all the EXISTING rows need.
  char existing[] = "/tmp/lumrix_probe_XXXXXX";
  const int fd = mkstemp(existing);
  ASSERT_GE(fd, 0);
  close(fd);
  // Taken by value because the placeholder path is replaced by the name known only at run time.
  for (Case c : cases) {
    if (c.path && strcmp(c.path, "EXISTING") == 0) c.path = existing;
    g_matchAnswer = c.signature;
    g_matchCalls = 0;
    uint32_t r = c.shape == 0   ? checkFileAcceptAll(c.path, c.flags)
                 : c.shape == 1 ? checkFileSignature(c.path, c.flags, fakeMatch)
                                : checkFileNoWriteOnly(c.path, c.flags, fakeMatch);
    EXPECT_EQ(r, c.expected) << c.shape << " " << (c.path ? c.path : "(null)") << " " << std::hex << c.flags;
    EXPECT_EQ(g_matchCalls > 0, c.asks) << c.shape << " " << (c.path ? c.path : "(null)");
  }
  // The loop uses EXPECT, not ASSERT, so a failed row still lets the file be removed.
  unlink(existing);
}

TEST(RawFrameHelpers, ChannelsAspectsAndRounding)
{
  EXPECT_EQ(findChannel(1), 0u);
  EXPECT_EQ(findChannel(2), 1u);
  // With several bits set the lowest one counts: 0xC has bits 2 and 3, giving 2. The pair slots
  // start at 64, so 0xC, the second pair, gives 65.
  EXPECT_EQ(findChannel(0xC), 2u);
  EXPECT_EQ(audioSlot(3), 64u);
  EXPECT_EQ(audioSlot(0xC), 65u);

  struct Case {
    int32_t w, h;
    // The ratio is packed with its width part in the upper 16 bits, so 16:9 is 0x00100009. The
    // sign of the height plays no part, and a zero width gives 0.
    uint32_t code;
  } cases[] = {
    {1920, 1080, (16u << 16) | 9}, {720, 480, (4u << 16) | 3}, {720, -576, (4u << 16) | 3},
    {320, 240, (4u << 16) | 3},    {0, 480, 0},
  };
  for (const Case& c : cases) {
    XJQVIDEO v{};
    v.bmi.width = c.w;
    v.bmi.height = c.h;
    EXPECT_EQ(aspectCode(v), c.code) << c.w << "x" << c.h;
  }
  EXPECT_EQ(roundUp(1, 4096), 4096u);
  EXPECT_EQ(roundUp(8192, 4096), 8192u);
  EXPECT_EQ(roundUp(5, 0), 5u);
  // The next multiple of 4096 would be 0x100000000, one more than 32 bits hold; the result stays
  // at the maximum instead of wrapping to 0.
  EXPECT_EQ(roundUp(0xFFFFFFFFull, 4096), 0xFFFFFFFFu);
}

} // namespace
