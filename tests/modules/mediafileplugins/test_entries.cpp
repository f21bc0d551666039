// The exported entries of kvx_y4m and kvx_null, and the codec-option family
// of their objects.
#include "plugin_test_util.h"

namespace {

struct Expected {
  const char* file;
  uint32_t type;
  const char* patterns;
  const char* shortName;
  const char* longName;
};

const Expected kPlugins[] = {
  {"kvx_y4m.k3q", 184, "*.y4m", "y4m - Uncompressed YCbCr", "y4m - Uncompressed YCbCr 4:2:0, 4:2:2 and 4:4:4"},
  {"kvx_null.k3q", 189, "*.NULLYCBCR;*.NULLYCRCB;*.NULLYUV;*.NULLRGBA", "NULL* - Null file YCbCr and RGB",
   "NULL* - Null file YCbCr and RGB mostly for testing"},
};

TEST(PluginEntries, VersionRecordsAndProbe)
{
  for (const Expected& e : kPlugins) {
    pt::Plugin p(e.file);
    ASSERT_TRUE(p.ok()) << e.file << ": " << dlerror();
    uint32_t count = 0;
    // Without a name the second argument selects the answer: 0xFFFFFFFF gives the version and
    // stores the number of records, 0 gives the first record, and an index past the last one gives
    // an error. The count pointer may be null, as the call after next shows.
    EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, &count), 23u) << e.file;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(p.check(nullptr, 0xFFFFFFFFu, nullptr), 23u);

    FILETYPEINFO rec;
    // Filled with a nonzero pattern first, so the zero checks on the reserved fields prove that
    // the plug-in wrote them and did not just leave them alone.
    memset(&rec, 0xAB, sizeof rec);
    ASSERT_EQ(p.check(nullptr, 0, &rec), 0u);
    EXPECT_EQ(rec.fileType, e.type);
    EXPECT_EQ(rec.reserved0, 0u);
    EXPECT_STREQ(rec.patterns, e.patterns);
    EXPECT_STREQ(rec.shortName, e.shortName);
    EXPECT_STREQ(rec.longName, e.longName);
    EXPECT_EQ(rec.flags1, 0x10500063u);
    EXPECT_EQ(FTI_PREFERENCE(rec.flags2), 200u);
    for (uint8_t b : rec.reserved) EXPECT_EQ(b, 0);
    EXPECT_EQ(p.check(nullptr, 1, &rec), 0xE8023026u);

    // Every name is taken; Open decides.
    EXPECT_EQ(p.check("/no/such/file.y4m", 0x80000000u, nullptr), 0u);
    EXPECT_EQ(p.check("", MF_CHECK_CREATE, nullptr), 0u);
    EXPECT_EQ(p.media(nullptr, MFX_OPEN, nullptr), 0);
    EXPECT_EQ(p.media(nullptr, MFX_CREATE, nullptr), 0);
  }
}

TEST(PluginEntries, Y4mCodecFamilyIsVariantY)
{
  pt::Plugin p("kvx_y4m.k3q");
  ASSERT_TRUE(p.ok());
  CAMediaFile* o = p.create(184);
  ASSERT_NE(o, nullptr);
  // Constructor defaults: 720 x 480, 24 bits.
  EXPECT_EQ(o->GetItem(3), 720u);
  EXPECT_EQ(o->GetItem(2), 480u);
  // The steps run on one object and their order matters, because the result depends on the size
  // already set: a width of 1500 gives 1920 when coming from 720 but 1280 when coming from 2048.
  // Item 4 stays at 24 whatever is asked, and item 9 cannot be set.
  struct Step {
    uint32_t item, value, expected;
  } steps[] = {
    {3, 1500, 1920}, {3, 0xFFFFFFFFu, 1920}, {3, 2048, 2048}, {3, 1500, 1280}, {2, 2000, 1536},
    {2, 1536, 1536}, {2, 500, 486},          {4, 16, 24},     {9, 5, 0xFFFFFFFFu},
  };
  for (const Step& s : steps) EXPECT_EQ(o->SetItem(s.item, s.value), s.expected) << s.item << " " << s.value;
  EXPECT_EQ(o->GetItem(4), 24u);
  EXPECT_EQ(o->GetItem(5), 1u);
  EXPECT_EQ(o->GetItem(9), 0u);
  EXPECT_EQ(o->GetItem(10), 48000u);
  EXPECT_EQ(o->GetItem(11), 16u);
  EXPECT_EQ(o->GetItem(12), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetAudItem(10, 0), 48000u);
  EXPECT_EQ(o->SetGraphicItem(1, 2, 3), 0xFFFFFFFFu);
  EXPECT_EQ(o->SetAudioItem(1, 2, 3, 4), 0xFFFFFFFFu);
  char name[64];
  EXPECT_EQ(o->GetCodecs(0, 0, name, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "RGB Uncompressed");
  EXPECT_EQ(o->GetOverlappedResult(nullptr, nullptr, 1), 1u);
  // The object came from the plug-in, so it goes back through the plug-in.
  p.destroy(o);
}

TEST(PluginEntries, NullCodecFamilyIsVariantN)
{
  pt::Plugin p("kvx_null.k3q");
  ASSERT_TRUE(p.ok());
  CAMediaFile* o = p.open(nullptr, "", KV_GENERIC_READ, KV_OPEN_EXISTING, 189);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->GetItem(3), 720u);
  // This family tops out lower than the y4m one: 3000 ends at 1920, where y4m accepts 2048. The
  // next call asks for less than the smallest width and gets 720.
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 3000, nullptr), 1920u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 600, nullptr), 720u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 2, uint32_t(-1080), nullptr), 1080u); // made positive first
  // Bit depth and sample rate are fixed: another value is not an error, the call just answers the
  // one in force. Item 6, by contrast, is refused with 0xFFFFFFFF.
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 24, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 44100, nullptr), 48000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 6, 5, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetItem(4), 16u);
  EXPECT_EQ(o->GetItem(5), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetCodecs(0, 0, nullptr, nullptr, nullptr, nullptr), 0x32767579u);
  // An index past the last codec answers 0xFFFFFFFF, which lets a caller list codecs until it sees
  // that value.
  EXPECT_EQ(o->GetCodecs(0, 2, nullptr, nullptr, nullptr, nullptr), 0xFFFFFFFFu);
  // Both start at 0, so the checks show that the call filled them in.
  uint32_t mn = 0, mx = 0;
  EXPECT_EQ(o->GetCodecOptions(0, 0, 1, nullptr, &mn, &mx, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(mn, 2398u);
  EXPECT_EQ(mx, 6000u);
  p.destroy(o);
}

} // namespace
