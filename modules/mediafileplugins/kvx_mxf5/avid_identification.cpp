#include "avid_identification.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "avid_tagged_value.h"

namespace {

struct IdentRow {
  const char* company;
  const char* product;
  const char* version;
  uint16_t productVersion[5];
  uint8_t productUid[16];
};
const IdentRow kIdents[] = {
    {"Avid Technology Inc", "Generic Helper", "14.2.65.35447.1", {14, 2, 65, 35447, 1},
     {0xb9, 0xc2, 0x0e, 0x93, 0x3d, 0xb3, 0x97, 0xe6, 0x57, 0x09, 0xd3, 0x5a, 0x66, 0x62, 0x4a, 0x44}},
    {"Avid Technology Inc", "Media Processor", "5.5.1.10106.1", {5, 5, 1, 10106, 1},
     {0xa2, 0x76, 0xf7, 0xd7, 0x53, 0xa5, 0x7e, 0xe8, 0x87, 0xa6, 0xd4, 0xf7, 0x82, 0xbe, 0x4b, 0x5b}},
    {"Corvane tv", "Brantor Interplay", "7.0.0.0", {7, 0, 0, 0, 1},
     {0x00, 0x3e, 0x1f, 0x0f, 0x04, 0x00, 0x2e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x0c, 0x04, 0x3f}},
};
const uint16_t kToolkitVersion[5] = {2, 0, 8, 103, 1};

void setVersion(mxfpp::MetadataSet* s, const mxfKey& item, const uint16_t (&v)[5])
{
  uint8_t b[10];
  for (int i = 0; i < 5; ++i) {
    b[2 * i] = uint8_t(v[i] >> 8);
    b[2 * i + 1] = uint8_t(v[i]);
  }
  s->setRawItem(item, b, sizeof b);
}

// A tagged value "name" = "__AttributeList" appended to the package's
// attribute list; its children follow.
AvidTaggedValue* attributeList(mxfpp::MetadataSet* package, const char* name)
{
  auto* list = new AvidTaggedValue(package->getHeaderMetadata());
  list->setName(name);
  const std::vector<uint8_t> v = avidIndirectString(u"__AttributeList");
  list->setRawItem(g_TaggedValue_Value_item_key, v.data(), uint16_t(v.size()));
  package->appendStrongRefArrayItem(g_GenericPackage_MobAttributeList_item_key, list);
  return list;
}

std::u16string utf16(const std::string& utf8)
{
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = uint8_t(utf8[i++]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) c &= 0x3Fu >> extra;
    while (extra-- > 0 && i < utf8.size()) c = (c << 6) | (uint8_t(utf8[i++]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += char16_t(0xD800 | (c >> 10));
      out += char16_t(0xDC00 | (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

} // namespace

void AddIdentifications(AvidHeaderMetadataEx* header, mxfpp::MetadataSet* preface, const mxfTimestamp& now,
                        bool finalFile)
{
  for (size_t i = 0; i < sizeof kIdents / sizeof kIdents[0]; ++i) {
    const IdentRow& r = kIdents[i];
    mxfpp::MetadataSet* ident = header->createSet(g_Identification_set_key);
    mxfUUID uid;
    mxf_generate_uuid(&uid);
    ident->setUUIDItem(MXF_ITEM_K(Identification, ThisGenerationUID), uid);
    ident->setStringItem(MXF_ITEM_K(Identification, CompanyName), r.company);
    ident->setStringItem(MXF_ITEM_K(Identification, ProductName), r.product);
    ident->setStringItem(MXF_ITEM_K(Identification, VersionString),
                         std::string(r.version) + (finalFile && i == 2 ? " PFR" : ""));
    mxfUUID product;
    std::copy(r.productUid, r.productUid + 16, product.octet);
    ident->setUUIDItem(MXF_ITEM_K(Identification, ProductUID), product);
    ident->setStringItem(MXF_ITEM_K(Identification, Platform), "Lumrix (Linux)");
    setVersion(ident, g_Identification_ProductVersion_item_key, r.productVersion);
    setVersion(ident, g_Identification_ToolkitVersion_item_key, kToolkitVersion);
    ident->setTimestampItem(MXF_ITEM_K(Identification, ModificationDate), now);
    preface->appendStrongRefArrayItem(MXF_ITEM_K(Preface, Identifications), ident);
  }
}

void AddCreateDateAttribute(mxfpp::MetadataSet* package, const mxfTimestamp& now)
{
  AvidTaggedValue* list = attributeList(package, "_AAF CREATE DATE");
  list->appendInt32Attribute("_DATE_DAY", now.day);
  list->appendInt32Attribute("_DATE_MONTH", now.month);
  list->appendInt32Attribute("_DATE_YEAR", now.year);
  list->appendInt32Attribute("_TIME_FRACTION", 0);
  list->appendInt32Attribute("_TIME_HOUR", now.hour);
  list->appendInt32Attribute("_TIME_MINUTE", now.min);
  list->appendInt32Attribute("_TIME_SECOND", now.sec);
}

void AddExportAttribute(mxfpp::MetadataSet* package, const char* child, const std::u16string& text)
{
  attributeList(package, "_EXPORT")->appendStringAttribute(child, text);
}

void AddBundleAttribute(mxfpp::MetadataSet* package)
{
  attributeList(package, "_OMM_BUNDLE")->appendStringAttribute("_AUXILLARY_FILE_MOB_IDS", u"");
}

void AddUserComment(mxfpp::MetadataSet* package, const char* name, const std::string& utf8)
{
  auto* comment = new AvidTaggedValue(package->getHeaderMetadata());
  comment->setName(name);
  const std::vector<uint8_t> v = avidIndirectString(utf16(utf8));
  comment->setRawItem(g_TaggedValue_Value_item_key, v.data(), uint16_t(v.size()));
  package->appendStrongRefArrayItem(g_GenericPackage_UserComments_item_key, comment);
}

void AddClipUserComments(mxfpp::MetadataSet* package, const std::vector<std::pair<std::string, std::string>>& comments)
{
  static const char* const kOwn[] = {"Aspect Ratio", "CaptureFPS", "Capture FPS", "Effective Area Aspect Ratio",
                                     "Encoded By", "Manufacturer", "Source", "SourceFile", "SourceUMID", "UMID",
                                     "VideoCodec"};
  for (const auto& c : comments)
    if (std::find(std::begin(kOwn), std::end(kOwn), c.first) == std::end(kOwn))
      AddUserComment(package, c.first.c_str(), c.second);
}

std::string umidText(const mxfUMID& u)
{
  char text[40];
  const uint8_t* b = u.octet + 16;
  snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[0], b[1], b[2],
           b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string captureFps(const mxfRational& rate)
{
  char text[32];
  snprintf(text, sizeof text, "%3.2f", rate.denominator ? double(float(rate.numerator) / float(rate.denominator)) : 0.0);
  return text;
}
