// The clip-file reader of P2 card clips on its own: damaged and unusual
// documents, and the coordinate texts.
#include <gtest/gtest.h>

#include <string>

#include "mxfp2clip.h"
#include "tcconv.h"

namespace {

// Feeds in-memory clip documents and small texts to the P2 clip reader and checks what comes back.
// Two tables drive parameterised tests, one for whole documents and one for coordinate texts; the
// plain tests between them cover the timecode choice and the fields of a single larger document.
// The document tests share a head and a tail, so the text placed between them lands inside
// ClipContent.
struct DocCase {
  const char* name;
  std::string text;
  bool ok;
  const char* why;  // part of the reason when refused
};

const std::string kHead = "<?xml version=\"1.0\"?><P2Main><ClipContent>";
const std::string kTail = "</ClipContent></P2Main>";

class MxfP2ClipDocument : public ::testing::TestWithParam<DocCase> {};

TEST_P(MxfP2ClipDocument, IsTakenOrRefusedWithAReason)
{
  const DocCase& d = GetParam();
  MxfP2ClipFile c;
  std::string why;
  EXPECT_EQ(MxfReadP2ClipFile(d.text.data(), d.text.size(), &c, &why), d.ok);
  // The reason is searched only on refusal; rows that succeed carry an empty string, which any
  // text would contain.
  if (!d.ok) {
    EXPECT_NE(why.find(d.why), std::string::npos) << why;
  }
}

// "Cut" keeps 40 of the head's 42 characters, so it ends inside the ClipContent start tag and is
// not well-formed. "NoContent" has the root but no ClipContent, and is refused with the same
// reason as a wrong root.
INSTANTIATE_TEST_SUITE_P(
    Documents, MxfP2ClipDocument,
    ::testing::Values(DocCase{"Empty", "", false, "not XML"}, DocCase{"Text", "plain words", false, "not XML"},
                      DocCase{"Cut", (kHead + kTail).substr(0, 40), false, "not XML"},
                      DocCase{"OtherRoot", "<?xml version=\"1.0\"?><Other><ClipContent/></Other>", false, "no P2Main"},
                      DocCase{"NoContent", "<P2Main/>", false, "no P2Main"},
                      DocCase{"ByteOrderMark", "\xEF\xBB\xBF" + kHead + kTail, true, ""},
                      DocCase{"Minimal", kHead + kTail, true, ""}),
    [](const ::testing::TestParamInfo<DocCase>& i) { return std::string(i.param.name); });

// A clip's frame-rate text and drop-frame flag give the timecode the
// card's pictures count: progressive 50 never drops, progressive 59.94
// counts 60 a second (drop-frame only when the clip says so), 29.97 as
// its flag says.
TEST(MxfP2ClipTimecodeType, FollowsTheRateTextAndItsFlag)
{
  // A missing flag is not the same as "false": 59.94p without one counts drop-frame, with "false"
  // it counts 60. An unknown rate gives 29.97 drop-frame even though its flag says "false".
  struct Case {
    const char* rate;
    const char* flag;  // null: no attribute
    uint32_t type;
  } cases[] = {
      {"50p", "false", TCCONV_TYPE_50},      {"50p", "true", TCCONV_TYPE_50},      {"50p", nullptr, TCCONV_TYPE_50},
      {"59.94p", "false", TCCONV_TYPE_60},   {"59.94p", "true", TCCONV_TYPE_5994DF}, {"59.94p", nullptr, TCCONV_TYPE_5994DF},
      {"29.97p", "false", TCCONV_TYPE_30},   {"29.97p", "true", TCCONV_TYPE_2997DF}, {"59.94i", "false", TCCONV_TYPE_30},
      {"59.94i", "true", TCCONV_TYPE_2997DF}, {"50i", "true", TCCONV_TYPE_25},       {"25p", "false", TCCONV_TYPE_25},
      {"23.98p", "false", TCCONV_TYPE_23976}, {"24p", "false", TCCONV_TYPE_24}, {"unknown", "false", TCCONV_TYPE_2997DF},
  };
  for (const Case& c : cases) {
    // The null flag needs its own text here, as a string cannot be built from a null pointer.
    SCOPED_TRACE(std::string(c.rate) + " " + (c.flag ? c.flag : "(none)"));
    EXPECT_EQ(MxfP2TimecodeType(c.rate, c.flag), c.type);
  }
}

TEST(MxfP2ClipFields, ReadAsTheReaderUsesThem)
{
  // Odd values are mixed with good ones, so the test also shows that a bad field does not refuse
  // the document.
  const std::string text =
      kHead +
      "<GlobalClipID>0123456789012345678901234567890123456789012345678901234567890123456789</GlobalClipID>"
      "<Duration>-5</Duration><EssenceList><Video><Codec>AVC-I</Codec>"
      "<FrameRate DropFrameFlag=\"false\">59.94i</FrameRate><StartTimecode>01:00:00:00</StartTimecode>"
      "<StartBinaryGroup>not bits</StartBinaryGroup></Video></EssenceList>"
      "<Relation><OffsetInShot>100</OffsetInShot><Connection><Top><ClipName/></Top>"
      "<Next><GlobalClipID>NEXTID</GlobalClipID></Next></Connection></Relation>"
      "<ClipMetadata><Access><LastUpdateDate>late</LastUpdateDate><CreationDate>early</CreationDate></Access>"
      "<Shoot><Location><Longitude>W0.12</Longitude></Location></Shoot></ClipMetadata>" +
      kTail;
  MxfP2ClipFile c;
  ASSERT_TRUE(MxfReadP2ClipFile(text.data(), text.size(), &c, nullptr));
  // The ID in the text is longer; 64 characters of it are kept.
  EXPECT_EQ(c.globalClipId.size(), 64u);
  EXPECT_FALSE(c.hasDuration);  // a negative count is no duration
  EXPECT_TRUE(c.hasOffsetInShot);
  EXPECT_EQ(c.offsetInShot, 100u);
  // A Top element with an empty ClipName still counts as present; the empty name is reported
  // separately.
  EXPECT_TRUE(c.hasTop);
  EXPECT_TRUE(c.topNameEmpty);
  EXPECT_EQ(c.nextId, "NEXTID");
  EXPECT_EQ(c.tcType, 2u);
  uint32_t hour = 0;
  // Type 2 is the clip's own tcType checked above, so both frame counts use the same timecode.
  tcconvTextToFrames("01:00:00:00", 2, &hour);
  EXPECT_TRUE(c.hasStartTimecode);
  EXPECT_EQ(c.startTimecode, hour);
  EXPECT_FALSE(c.hasUserBits);
  // The last update date is applied after the creation date.
  ASSERT_GE(c.texts.size(), 3u);
  std::string date;
  // The loop has no break, so the last entry with id 28 wins. In the document "late" stands before
  // "early", so document order alone would give "early".
  for (const auto& t : c.texts)
    if (t.first == 28) date = t.second;
  EXPECT_EQ(date, "late");
  EXPECT_EQ(c.longitude, "W0.12");
  ASSERT_EQ(c.ownTexts.size(), 1u);
  EXPECT_EQ(c.ownTexts[0].second, "AVC-I");
}

struct CoordCase {
  const char* text;
  bool ok;
  int32_t value;
};

class MxfP2CoordinateText : public ::testing::TestWithParam<CoordCase> {};

TEST_P(MxfP2CoordinateText, InTenMillionthsOfADegree)
{
  // No accepted row expects -1, so a call that returns true without storing a value fails.
  int32_t v = -1;
  EXPECT_EQ(MxfP2Coordinate(GetParam().text, &v), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(v, GetParam().value);
  }
}

// E139.6917 times 10,000,000 is 1396917000. In S-0.25 the minus sign already makes the value
// negative and S does not turn it back. E215 would be 2150000000, above the int32_t maximum of
// 2147483647, so it is refused.
INSTANTIATE_TEST_SUITE_P(Texts, MxfP2CoordinateText,
                         ::testing::Values(CoordCase{"E139.6917", true, 1396917000}, CoordCase{"N35.5", true, 355000000},
                                           CoordCase{"S-0.25", true, -2500000}, CoordCase{"E", false, 0},
                                           CoordCase{"", false, 0}, CoordCase{"Eabc", false, 0},
                                           CoordCase{"E1e300", false, 0}, CoordCase{"Enan", false, 0},
                                           CoordCase{"E215", false, 0}),
                         [](const ::testing::TestParamInfo<CoordCase>& i) { return "Case" + std::to_string(i.index); });

}  // namespace
