// Avid tagged values with nested attributes and the wave-audio descriptor's
// private DataOffset, on a header with the Avid metadictionary.
#include <avid_header_metadata.h>
#include <avid_descriptors.h>
#include <avid_tagged_value.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The model is declared before the metadata that takes its address, so it is built first and
// destroyed last.
struct Header {
  mxfpp::DataModel dm;
  AvidHeaderMetadataEx hm{&dm};
  // A constructor cannot use ASSERT_NE, which returns from the function, so a failure here is
  // recorded and the test carries on.
  Header() { EXPECT_NE(hm.buildMetaDictionaryA(), 0); }
};

::MXFMetadataSet* child(::MXFMetadataSet* parent, uint32_t i)
{
  uint32_t size = 0;
  const uint8_t* uid =
      mxf_get_array_item_element(parent, &g_TaggedValue_TaggedValueAttributeList_item_key, i, &size);
  ::MXFMetadataSet* s = nullptr;
  // A strong reference is a 16-byte UID. A missing element or another size leaves the result null,
  // which the caller has to check.
  if (uid && size == 16) mxf_get_strongref(mxf_set_header_metadata(parent), uid, &s);
  return s;
}

TEST(AvidTaggedValue, AttributesKeepOrderAndTheIndirectEncoding)
{
  Header h;
  auto* list = new AvidTaggedValue(&h.hm);
  list->appendInt32Attribute("_IMPORTSETTING", 1);
  list->appendStringAttribute("_EMPTY", u"");
  list->appendStringAttribute("_USER", u"abc");
  // Longer than the old 256-byte staging buffer held.
  const std::u16string longText(5000, u'x');
  list->appendStringAttribute("_LONG", longText);
  uint32_t n = 0;
  ASSERT_TRUE(mxf_get_array_item_count(list->getCMetadataSet(), &g_TaggedValue_TaggedValueAttributeList_item_key, &n));
  // The loop below indexes cases by i, so a count other than four has to stop the test here.
  ASSERT_EQ(n, 4u);
  struct Case {
    const char* name;
    Bytes valueTail; // after the marker and the type
    // Length of the whole value: 17 bytes of marker and type, then the payload. "abc" gives 17 + 3
    // * 2 = 23, and the empty string stays at 17 because no terminator is stored.
    size_t size;
  } cases[] = {{"_IMPORTSETTING", {0x01, 0x00, 0x00, 0x00}, 21}, {"_EMPTY", {}, 17}, {"_USER", {0x61, 0, 0x62, 0, 0x63, 0}, 23},
               {"_LONG", {}, 17 + 10000}};
  const Bytes int32Head = {0x4c, 0x00, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
  const Bytes stringHead = {0x4c, 0x00, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x01, 0x04, 0x01, 0x01};
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    ::MXFMetadataSet* c = child(list->getCMetadataSet(), i);
    ASSERT_NE(c, nullptr);
    uint16_t len = 0;
    const uint8_t* name = mxf_get_item(c, &g_TaggedValue_Name_item_key, &len);
    std::string got;
    // Names are big-endian UTF-16, so the low byte of each character sits at the odd offsets; this
    // is enough for ASCII names. A null name leaves the string empty and fails the comparison.
    for (uint16_t k = 1; name && k < len; k += 2) got += char(name[k]);
    EXPECT_EQ(got, cases[i].name);
    const uint8_t* v = mxf_get_item(c, &g_TaggedValue_Value_item_key, &len);
    ASSERT_EQ(len, cases[i].size);
    EXPECT_EQ(Bytes(v, v + 17), i == 0 ? int32Head : stringHead);
    // An empty tail skips the byte comparison: "_EMPTY" has no payload, and "_LONG" is checked by
    // its length and last character.
    if (!cases[i].valueTail.empty()) {
      EXPECT_EQ(Bytes(v + 17, v + len), cases[i].valueTail);
    }
    if (i == 3) {
      // String values are little-endian, unlike the names: with len 10017 the last character's low
      // byte is at 10015 and its zero high byte at 10016.
      EXPECT_EQ(v[len - 2], 'x');
    }
  }
}

// Sets read back through the header become the Avid classes: wave-audio
// descriptors by their own key, tagged values (and any set without a
// factory of its own) by the root's.
TEST(AvidTaggedValue, FactoriesWrapSetsInTheAvidClasses)
{
  Header h;
  ::MXFMetadataSet* wave = h.hm.createCSet(g_WaveAudioDescriptor_set_key);
  ::MXFMetadataSet* tagged = h.hm.createCSet(g_TaggedValue_set_key);
  ::MXFMetadataSet* other = h.hm.createCSet(g_Identification_set_key);
  EXPECT_NE(dynamic_cast<AvidWaveAudioDescriptor*>(h.hm.wrap(wave)), nullptr);
  EXPECT_NE(dynamic_cast<AvidTaggedValue*>(h.hm.wrap(tagged)), nullptr);
  EXPECT_NE(dynamic_cast<AvidTaggedValue*>(h.hm.wrap(other)), nullptr);
  // Wrapping a set again has to give the same object, not a second wrapper for one set.
  EXPECT_EQ(h.hm.wrap(wave), h.hm.wrap(wave));
}

TEST(AvidWaveAudioDescriptor, DataOffsetIsABigEndianPrivateItem)
{
  Header h;
  auto* d = new AvidWaveAudioDescriptor(&h.hm);
  d->setAvidPrivateItem(0);
  // The second call has to replace the first value; the length of 4 below shows that nothing was
  // appended.
  d->setAvidPrivateItem(0x01020304);
  EXPECT_EQ(d->getAvidPrivateItem(), 0x01020304u);
  uint16_t len = 0;
  // The raw bytes are read as well, since a setter and getter sharing one wrong byte order would
  // still agree with each other.
  const uint8_t* v = mxf_get_item(d->getCMetadataSet(), &g_WaveAudioDescriptor_AvidDataOffset_item_key, &len);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(Bytes(v, v + 4), (Bytes{1, 2, 3, 4}));
  // The item's tag is the one the metadictionary's PCMDescriptor.DataOffset
  // definition carries.
  const MXFItemDef* def = mxf_find_item_def(h.dm.getCDataModel(), &g_WaveAudioDescriptor_AvidDataOffset_item_key);
  ASSERT_NE(def, nullptr);
  bool found = false;
  for (size_t i = 0; i < mxf_get_num_sets(h.hm.getCHeaderMetadata()); ++i) {
    ::MXFMetadataSet* s = mxf_get_set(h.hm.getCHeaderMetadata(), i);
    const uint8_t* id = mxf_get_item(s, &g_MetaDefinition_Identification_item_key, &len);
    // The null test comes before the comparison because sets without an Identification item are
    // walked here too.
    if (!mxf_equals_key(mxf_set_key(s), &g_PropertyDefinition_set_key) || !id ||
        !std::equal(id, id + 16, g_WaveAudioDescriptor_AvidDataOffset_item_key.octet))
      continue;
    uint16_t tag = 0;
    ASSERT_TRUE(mxf_get_uint16_item(s, &g_PropertyDefinition_LocalIdentification_item_key, &tag));
    EXPECT_EQ(tag, def->tag);
    found = true;
  }
  // Without this the test would pass even if the loop met no matching definition.
  EXPECT_TRUE(found);
}

} // namespace

namespace {

// The writer's descriptor classes wrap their sets; the picture descriptor
// writes its bounds boxes as four big-endian rationals.
TEST(AvidDescriptors, FactoriesAndBoundsBoxes)
{
  Header h;
  EXPECT_NE(dynamic_cast<TapeDescriptor*>(h.hm.wrap(h.hm.createCSet(g_TapeDescriptor_set_key))), nullptr);
  EXPECT_NE(dynamic_cast<ImportDescriptor*>(h.hm.wrap(h.hm.createCSet(g_ImportDescriptor_set_key))), nullptr);
  // Here createSet has to return the Avid class directly, without a separate wrap call.
  auto* cdci = dynamic_cast<AvidCDCIEssenceDescriptor*>(h.hm.createSet(g_CDCIEssenceDescriptor_set_key));
  ASSERT_NE(cdci, nullptr);
  cdci->setSourceBox({{-800, 1}, {-450, 1}, {1600, 1}, {2720, 3}});
  uint16_t len = 0;
  const uint8_t* v = mxf_get_item(cdci->getCMetadataSet(), &g_CDCIEssenceDescriptor_SourceBox_item_key, &len);
  // Four rationals of two 32-bit numbers each: 4 * 8 = 32 bytes.
  ASSERT_EQ(len, 32);
  // -800 in two's complement is 0xfffffce0, followed by the denominator 1.
  EXPECT_EQ(Bytes(v, v + 8), (Bytes{0xff, 0xff, 0xfc, 0xe0, 0, 0, 0, 1}));
  // The last rational starts at 3 * 8 = 24: 2720 is 0x0aa0, and the denominator 3 shows that
  // fractions are kept.
  EXPECT_EQ(Bytes(v + 24, v + 32), (Bytes{0, 0, 0x0a, 0xa0, 0, 0, 0, 3}));
}

} // namespace
