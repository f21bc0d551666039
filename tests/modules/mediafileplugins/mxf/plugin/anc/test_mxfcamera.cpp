// Camera sidecars beside clips: Sony M01 XML, Panasonic clip XML, slate
// text, found by their names and copied into the info record.
#include <gtest/gtest.h>

#include <string>

#include "kvmem.h"
#include "mxfanc.h"
#include "plugin_test_util.h"

namespace {

// An info record that owns its texts. The destructor passes every slot to KVFree, set or not, so a
// test must not store a literal in one.
struct Info {
  XJQINFO info;
  Info() { xjqInfoInit(&info); }
  ~Info()
  {
    for (auto& t : info.text) KVFree(t);
  }
  // Shows an unset slot as (none), which keeps it distinct from a slot holding an empty text.
  std::string text(int id) const { return info.text[id] ? info.text[id] : "(none)"; }
};

// Values sit in attributes here: Item pairs name with value, Meta pairs name with content. Lonely
// has no content, to show that such an entry is still listed, with an empty value.
const char* kSony = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00" lastUpdate="2026-01-01">
  <TargetMaterial umidRef="060A2B340101010501010D4313000000"/>
  <CreationDate value="2026-01-01T10:00:00Z"/>
  <VideoFormat>
    <VideoFrame videoCodec="AVC_3840_2160_HP@L51" captureFps="25p"/>
  </VideoFormat>
  <Device manufacturer="Sony" modelName="ILME-FX6" serialNo="123"/>
  <AcquisitionRecord>
    <Group name="CameraUnitMetadataSet">
      <Item name="ISOSensitivity" value="800"/>
      <Item name="WhiteBalance" value="5600"/>
    </Group>
    <Meta name="Reel" content="A001"/>
    <Meta name="Lonely"/>
  </AcquisitionRecord>
</NonRealTimeMeta>
)";

// Values are element text here, not attributes. Some names end in a dot, which XML allows, and a
// second device element in lower case checks that matching respects case.
const char* kP2 = R"(<?xml version="1.0" encoding="UTF-8"?>
<P2Main xmlns="urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1">
  <ClipContent>
    <ClipName>0001AB</ClipName>
    <ClipMetadata>
      <Access><Device><Manufacturer>Panasonic</Manufacturer><ModelName>AJ-PX270</ModelName><SerialNo.>C1</SerialNo.></Device></Access>
      <device><Manufacturer>Other</Manufacturer></device>
      <CameraUnitMetadata><Gamma><MasterGamma>45</MasterGamma></Gamma><RGain>12</RGain></CameraUnitMetadata>
      <Scenario><SceneNo.>7</SceneNo.><TakeNo.>3</TakeNo.></Scenario>
    </ClipMetadata>
  </ClipContent>
</P2Main>
)";

TEST(MxfCamera, SonyM01BesideTheClip)
{
  pt::TempDir dir;
  ASSERT_TRUE(pt::writeFile(dir.file("C0001M01.XML"), std::string(kSony)));
  // The clip is a single byte and no real MXF, so everything checked below can come only from the
  // sidecar, found by putting M01.XML after the clip's base name.
  ASSERT_TRUE(pt::writeFile(dir.file("C0001.MXF"), std::string("x")));
  Info i;
  // The result is 0 for missing and broken sidecars as well, so the slots are the real check.
  EXPECT_EQ(ReadDeviceMetadataSidecar(dir.file("C0001.MXF").c_str(), &i.info), 0);
  EXPECT_EQ(i.text(59), "Sony");
  EXPECT_EQ(i.text(38), "ILME-FX6");
  EXPECT_EQ(i.text(64), "123");
  EXPECT_EQ(i.text(18), "AVC_3840_2160_HP@L51");
  EXPECT_EQ(i.text(28), "2026-01-01T10:00:00Z");
  EXPECT_EQ(i.text(82), "060A2B340101010501010D4313000000");
  EXPECT_EQ(i.text(65), "A001");
  // ISO and white balance are read back as integers, not from text slots.
  EXPECT_EQ(MxfInfoInt(&i.info, 964), 800);
  EXPECT_EQ(MxfInfoInt(&i.info, 956), 5600);
  const std::string t = i.text(84);
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(t.rfind("<KVDeviceMetadata>\n\t<KVDeviceMetadataType>SONY</KVDeviceMetadataType>\n", 0), 0u) << t;
  // Device attributes are named element-attribute, while Item and Meta lines take the name
  // attribute as the second part. The Group's own name appears under its parent,
  // AcquisitionRecord.
  for (const char* line : {"\t<Device-manufacturer>Sony</Device-manufacturer>\n",
                           "\t<Device-modelName>ILME-FX6</Device-modelName>\n",
                           "\t<Item-ISOSensitivity>800</Item-ISOSensitivity>\n", "\t<Meta-Reel>A001</Meta-Reel>\n",
                           "\t<Meta-Lonely></Meta-Lonely>\n", "\t<AcquisitionRecord-name>CameraUnitMetadataSet</AcquisitionRecord-name>\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line << t;
  // The closing tag is 19 characters long, and no line break may follow it.
  EXPECT_EQ(t.substr(t.size() - 19), "</KVDeviceMetadata>");

  // Without a Device element the manufacturer is still Sony.
  Info j;
  const char* bare = "<NonRealTimeMeta><Meta name=\"Take\" content=\"2\"/></NonRealTimeMeta>";
  MxfDeviceMetadataFromXml(bare, strlen(bare), &j.info);
  EXPECT_EQ(j.text(59), "Sony");
  EXPECT_EQ(j.text(67), "2");
}

TEST(MxfCamera, PanasonicClipXml)
{
  Info i;
  EXPECT_EQ(MxfDeviceMetadataFromXml(kP2, strlen(kP2), &i.info), 0);
  EXPECT_EQ(i.text(59), "Panasonic");  // the lower-case "device" does not match
  EXPECT_EQ(i.text(38), "AJ-PX270");
  EXPECT_EQ(i.text(64), "C1");
  EXPECT_EQ(i.text(71), "7");
  EXPECT_EQ(i.text(67), "3");
  // The gamma and gain are nested at different depths inside CameraUnitMetadata, yet both reach
  // their integer fields.
  EXPECT_EQ(MxfInfoInt(&i.info, 892), 45);
  EXPECT_EQ(MxfInfoInt(&i.info, 948), 12);
  const std::string t = i.text(84);
  EXPECT_NE(t.find("\t<KVDeviceMetadataType>PANASONICP2</KVDeviceMetadataType>\n"), std::string::npos);
  EXPECT_NE(t.find("\t<Device-Manufacturer>Panasonic</Device-Manufacturer>\n"), std::string::npos) << t;
  // The lower-case element sets no slot but is still listed in the text, under its own spelling.
  EXPECT_NE(t.find("\t<device-Manufacturer>Other</device-Manufacturer>\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\t<ClipContent-ClipName>0001AB</ClipContent-ClipName>\n"), std::string::npos) << t;
}

TEST(MxfCamera, FindingAndMissingSidecars)
{
  pt::TempDir dir;
  // A comment, an empty line, names padded with dots, one CR LF ending and a line without a colon.
  const std::string slate = "# camera slate\n\nCamera Model........: CAM 2\nISO/ASA.............: 800\r\nLens (mm)...........: 35\nNoColon\n";
  ASSERT_TRUE(pt::writeFile(dir.file("slate.txt"), slate));
  struct Case {
    const char* what;
    std::string path;
    std::string text84;
  };
  // The padding dots go, and a slash ends the name, so ISO/ASA becomes ISO. Spaces and brackets
  // each turn into a hyphen: Lens (mm) gives Lens--mm-, and the value CAM 2 gives CAM-2. The line
  // without a colon is listed under its whole text, with the value starting at its second
  // character.
  const std::string slateText =
      "<KVDeviceMetadata>\n\t<KVDeviceMetadataType>KINERAW</KVDeviceMetadataType>\n\t<Camera-Model>CAM-2</Camera-Model>\n"
      "\t<ISO>800</ISO>\n\t<Lens--mm->35</Lens--mm->\n\t<NoColon>oColon</NoColon>\n</KVDeviceMetadata>";
  ASSERT_TRUE(pt::writeFile(dir.file("odd.xml"), std::string("<Something><A>1</A></Something>")));
  ASSERT_TRUE(pt::writeFile(dir.file("broken.xml"), std::string("<P2Main><open>")));
  // The first two paths name files that are never created; only the names steer the search. Both
  // have slate.txt beside them, but a path that already ends in .XML does not fall back to it. An
  // unknown root still yields an empty frame, whereas XML that fails to load leaves the slot
  // unset.
  const std::vector<Case> cases = {
      {"slate beside a clip without M01", dir.file("K0001.krw"), slateText},
      {"missing .XML path tries no slate", dir.file("C0002M01.XML"), "(none)"},
      {"unknown root", dir.file("odd.xml"), "<KVDeviceMetadata>\n</KVDeviceMetadata>"},
      {"XML that does not load", dir.file("broken.xml"), "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Info i;
    EXPECT_EQ(ReadDeviceMetadataSidecar(c.path.c_str(), &i.info), 0);
    EXPECT_EQ(i.text(84), c.text84);
  }
  Info none;
  // With no folder there is neither a sidecar nor a slate to find; the call still returns 0 and
  // the slot stays null.
  EXPECT_EQ(ReadDeviceMetadataSidecar("/nonexistent/dir/clip.mxf", &none.info), 0);
  EXPECT_EQ(none.info.text[84], nullptr);
}

}  // namespace
