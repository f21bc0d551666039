// The export plug-in loaded by a test host the way the editing host loads
// it: registration, factories and unloading, the parameter descriptions,
// and whole exports (project 1080p25, 8 mono 24-bit channels) read back
// with ffprobe and ffmpeg.
#include <math.h>

#include <fstream>
#include <string>
#include <vector>

#include "Components.h"
#include "amahost.h"
#include "plugin_test_util.h"

namespace {

using amahost::uidText;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

class AmaHost : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(host.load(AMA_PLUGIN_PATH), "") << AMA_PLUGIN_PATH; }
  amahost::Host host;
};

TEST_F(AmaHost, RegistersThePluginAndItsThreeComponents)
{
  amahost::PluginInfo p;
  ASSERT_EQ(host.registerPlugin(&p), 0);
  EXPECT_EQ(uidText(p.id), "6900F1F9-564C-4B6A-8B1F-BFF62AC34C82");
  EXPECT_EQ(uidText(p.vendorId), "ED75C3CF-E649-4F97-A04B-58B9EAEB150A");
  EXPECT_EQ(p.name, "AMA_BRExport");
  EXPECT_EQ(p.vendor, "Corvane");
  EXPECT_EQ(p.major, 1u);
  EXPECT_EQ(p.minor, 154u);
  EXPECT_EQ(p.components, 3u);
  EXPECT_EQ(p.description, "BRExport * Media Stream Plug-in (AMA)");
  const char* names[3] = {"BRExportMediaContainerWriter", "BRExportSampleConsumer", "BRExportUncompressedImageConsumer"};
  const char* ids[3] = {"772863E1-B073-40A7-B3E5-CE41B6192462", "DB945A72-BEB2-4920-97FB-964507355F0A",
                        "D716F897-5AD3-47B4-9ADE-534227FDAA34"};
  for (uint32_t i = 0; i < 3; ++i) {
    amahost::ComponentInfo c;
    ASSERT_EQ(host.registerComponent(i, &c), 0);
    EXPECT_EQ(c.name, names[i]);
    EXPECT_EQ(uidText(c.id), ids[i]);
    EXPECT_EQ(uidText(c.clsid), ids[i]);
    EXPECT_EQ(uidText(c.type), "D5906204-709B-11D6-91B2-0030658A6504");
    EXPECT_EQ(c.major * 1000 + c.minor, 1154u);
  }
  amahost::ComponentInfo none;
  EXPECT_EQ(uint32_t(host.registerComponent(3, &none)), 0x80000003u);
}

TEST_F(AmaHost, FactoriesAggregationAndUnloading)
{
  EXPECT_EQ(host.canUnloadNow(), 0);
  void* out = nullptr;
  EXPECT_EQ(uint32_t(host.getClassFactory(IID_IACFUnknown, IID_IACFClassFactory, &out)), 0x80040111u);
  EXPECT_EQ(uint32_t(host.getClassFactory(AMA::kSampleConsumerId, AMA::IID_IMediaWriter, &out)), 0x80000004u);
  EXPECT_EQ(host.canUnloadNow(), 0);
  acfPtr<IACFClassFactory> f;
  ASSERT_EQ(host.getClassFactory(AMA::kContainerWriterId, IID_IACFClassFactory, f.putVoid()), 0);
  EXPECT_EQ(uint32_t(host.canUnloadNow()), 0x80000008u);
  // An outer object may ask only for the inner unknown.
  IACFUnknown* outer = host.unknown();
  EXPECT_EQ(uint32_t(f->CreateInstance(host.unknown(), outer, AMA::IID_IMediaContainerWriter, &out)), 0x80040110u);
  acfPtr<IACFUnknown> inner;
  ASSERT_EQ(f->CreateInstance(host.unknown(), outer, IID_IACFUnknown, inner.putVoid()), 0);
  acfPtr<IACFUnknown> writerFace;
  ASSERT_EQ(inner->QueryInterface(AMA::IID_IMediaContainerWriter, writerFace.putVoid()), 0);
  writerFace.reset();
  inner.reset();
  f.reset();
  EXPECT_EQ(host.canUnloadNow(), 0);
  // Each of the three classes is made and answers its faces.
  for (const acfUID* id : {&AMA::kContainerWriterId, &AMA::kSampleConsumerId, &AMA::kImageConsumerId}) {
    acfPtr<IACFUnknown> o;
    ASSERT_EQ(host.factory()->CreateInstance(*id, nullptr, IID_IACFUnknown, o.putVoid()), 0) << uidText(*id);
  }
  acfPtr<AMA::IUncompressedImageConsumer> image;
  ASSERT_EQ(host.factory()->CreateInstance(AMA::kImageConsumerId, nullptr, AMA::IID_IUncompressedImageConsumer,
                                           image.putVoid()),
            0);
  uint32_t v[8] = {};
  EXPECT_EQ(image->GetImageFormat(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], nullptr), 0);
  EXPECT_EQ(std::vector<uint32_t>(v, v + 8), (std::vector<uint32_t>{8, 4, 1, 1, 2, 256, 256, 0}));
  image.reset();
  EXPECT_EQ(host.canUnloadNow(), 0);
  EXPECT_EQ(host.startup(), 0);
  EXPECT_EQ(host.shutdown(), 0);
}

TEST_F(AmaHost, TheBuilderReceivesTheParameterDescriptions)
{
  ASSERT_EQ(host.startup(), 0);
  {
    acfPtr<AMA::IACFParametersXML> params;
    ASSERT_EQ(host.factory()->CreateInstance(AMA::kContainerWriterId, nullptr, AMA::IID_IACFParametersXML,
                                             params.putVoid()),
              0);
    acfPtr<IACFString> xml;
    ASSERT_EQ(params->GetParameterInfoXML(xml.put()), 0);
    const auto& c = host.builderCalls;
    auto has = [&](const std::string& line) { return std::find(c.begin(), c.end(), line) != c.end(); };
    EXPECT_TRUE(has("describe 65931CB0-6526-4DF3-AEC2-ED10CDB55EA3 VideoType|VideoType|Type "
                    "4AA0FBA6-F8E2-400F-A4A1-E8575B6EF887"));
    EXPECT_TRUE(has("choice 8 QuickTime MOV YCbCr 8bit default"));
    EXPECT_TRUE(has("choice 11 P2 MXF DVHD"));
    EXPECT_TRUE(has("describe B1633426-A959-4ABE-83B4-170C77626CCA DataRate|Data Rate (mbps)|mbps "
                    "4EB1A950-7103-11D6-A663-0030658A6504"));
    EXPECT_TRUE(has("range 25 1 50"));
    EXPECT_TRUE(has("range 30 1 100"));
    EXPECT_TRUE(has("range 2 1 5"));
    // Marks for every value a set can hand back (the place of an entry, 0
    // the first): 4 where its format takes data rate, GOP and I-P distance
    // (XAVC-S, the two h.264/AAC movies).
    for (int v = 0; v <= 10; ++v) {
      const bool encoded = v == 0 || v == 1 || v == 6;
      for (const char* p : {"B1633426-A959-4ABE-83B4-170C77626CCA", "D0FF95D4-FED9-4E9D-ABAB-AE7B2F813309",
                            "CE4DA4E5-AE1E-4E98-AF47-1DB09B6D60A6"})
        EXPECT_TRUE(has(std::string("depends ") + (encoded ? "4 " : "8 ") + p + " " + std::to_string(v) + " 1"))
            << v << " " << p;
    }
    EXPECT_EQ(std::count_if(c.begin(), c.end(), [](const std::string& l) { return l.rfind("depends ", 0) == 0; }), 33);
    // The default set names the entry marked default by its place.
    EXPECT_TRUE(has("value 65931CB0-6526-4DF3-AEC2-ED10CDB55EA3 7"));
    EXPECT_TRUE(has("set 00113269-365D-4ACB-8F4D-805030862B46 ParamSetDefault 1.0 1 0"));
    EXPECT_TRUE(has("value B1633426-A959-4ABE-83B4-170C77626CCA 15"));
    EXPECT_TRUE(has("value 4795036A-AB2C-446C-A945-F8171DC01348 Title"));
    EXPECT_NE(amahost::Host::text(xml.get()).find("parameterSet id=\"00113269-365D-4ACB-8F4D-805030862B46\""), std::string::npos);
    acfPtr<IACFString> components;
    ASSERT_EQ(params->GetComponentsXML(components.put()), 0);
    EXPECT_EQ(amahost::Host::text(components.get()), "<?xml version=\"1.0\"?><acfComponents />");
  }
  EXPECT_EQ(host.canUnloadNow(), 0);
  host.shutdown();
}

// Tracks are asked for in order, a cancel closes what was opened, and the
// attributes without project settings or of unknown ids answer so.
TEST_F(AmaHost, CancelClosesTracksAndAttributesAnswerClearly)
{
  ASSERT_EQ(host.startup(), 0);
  pt::TempDir dir;
  {
    acfPtr<AMA::IMediaContainerWriter> writer;
    ASSERT_EQ(host.factory()->CreateInstance(AMA::kContainerWriterId, nullptr, AMA::IID_IMediaContainerWriter,
                                             writer.putVoid()),
              0);
    acfPtr<IACFString> dest;
    *dest.put() = host.string(dir.path());
    ASSERT_EQ(writer->SetDestination(dest.get()), 0);
    const uint32_t before = mfOpenHandles();
    ASSERT_EQ(writer->BeginWrite(), 0);
    acfPtr<IACFUnknown> track, skipped;
    ASSERT_EQ(writer->CreateTrack(0, track.put()), 0);
    EXPECT_EQ(uint32_t(writer->CreateTrack(2, skipped.put())), 0x80000003u);
    EXPECT_FALSE(skipped);
    EXPECT_EQ(mfOpenHandles(), before + 1);
    EXPECT_EQ(writer->CancelWrite(), 0);
    EXPECT_EQ(mfOpenHandles(), before);
    EXPECT_EQ(uint32_t(writer->EndWrite()), 0xA0000068u);
    track.reset();

    acfPtr<IACFValue> v;
    EXPECT_EQ(uint32_t(writer->GetAttribute(acfUID{1, 2, 3, {4}}, v.put())), 0xA000006Au);
    const acfUID silent = {0x15049E0F, 0x8721, 0x42D1, {0x86, 0xF4, 0x19, 0x81, 0x95, 0x67, 0x92, 0x40}};
    EXPECT_EQ(writer->GetAttribute(silent, v.put()), 0);
    EXPECT_FALSE(v);
    host.offerProjectSettings = false;
    EXPECT_EQ(uint32_t(writer->GetAttribute(AMA::kAttrFormat, v.put())), 0xA0000069u);
  }
  EXPECT_EQ(host.canUnloadNow(), 0);
  host.shutdown();
}

// The document the editing host hands back with a chosen format.
std::string chosenSet(const std::string& formatId, uint32_t value, const std::string& setId =
                                                                        "00113269-365d-4acb-8f4d-805030862b46")
{
  return "<?xml version=\"1.0\"?><acfComponents><component id=\"772863E1-B073-40a7-B3E5-CE41B6192462\"><track "
         "number=\"0\"><parameterSet id=\"" + setId + "\"><parameter id=\"" + formatId + "\"><valueUInt32>" +
         std::to_string(value) + "</valueUInt32></parameter><parameter id=\"b1633426-a959-4abe-83b4-170c77626cca\">"
         "<valueUInt32>40</valueUInt32></parameter><parameter id=\"1818F4FA-8692-4BB5-9517-5FFA4B44D5FF\">"
         "<valueString>An owner</valueString></parameter></parameterSet></track></component></acfComponents>";
}

struct SetCase {
  const char* name;
  std::string xml;
  int32_t format, dataRate;
  const char* owner;
};

TEST_F(AmaHost, ReturnedSetsChooseTheFormat)
{
  ASSERT_EQ(host.startup(), 0);
  const std::string id = "65931cb0-6526-4df3-aec2-ed10cdb55ea3";
  const SetCase cases[] = {
      // The place of the entry picked, 0 the first, is the format's number
      // less one; a value past the last entry keeps the format.
      {"first", chosenSet(id, 0), 1, 40, "An owner"},
      {"last", chosenSet(id, 10), 11, 40, "An owner"},
      {"past the last", chosenSet(id, 11), 8, 40, "An owner"},
      {"outside", chosenSet(id, 12), 8, 40, "An owner"},
      {"upper case", chosenSet("65931CB0-6526-4DF3-AEC2-ED10CDB55EA3", 2), 3, 40, "An owner"},
      // An id that only begins like the format's is not it.
      {"prefix", chosenSet("65931CB0-6526", 2), 8, 40, "An owner"},
      {"other set", chosenSet(id, 2, "00113269-365D-4ACB-8F4D-805030862B47"), 8, 25, ""},
      {"no root", "not xml", 8, 25, ""},
  };
  for (const SetCase& c : cases) {
    acfPtr<IACFUnknown> o;
    ASSERT_EQ(host.factory()->CreateInstance(AMA::kContainerWriterId, nullptr, IID_IACFUnknown, o.putVoid()), 0);
    acfPtr<AMA::IACFParametersXML> params;
    ASSERT_EQ(o->QueryInterface(AMA::IID_IACFParametersXML, params.putVoid()), 0);
    acfPtr<IACFString> s;
    *s.put() = host.string(c.xml);
    EXPECT_EQ(params->SetParametersXML(s.get()), 0) << c.name;
    acfPtr<AMA::IMediaContainerWriter> face;
    ASSERT_EQ(o->QueryInterface(AMA::IID_IMediaContainerWriter, face.putVoid()), 0);
    auto* w = static_cast<AMA::Impl::AMA_BRExport_ContainerWriter*>(face.get());
    EXPECT_EQ(w->formatIndex(), c.format) << c.name;
    EXPECT_EQ(w->dataRate(), c.dataRate) << c.name;
    EXPECT_STREQ(w->text(1), c.owner) << c.name;
  }
  // Every entry described, picked by its label, chooses the format of its
  // place in the list; the default set handed back unchanged keeps the
  // entry marked as the default.
  acfPtr<IACFUnknown> o;
  ASSERT_EQ(host.factory()->CreateInstance(AMA::kContainerWriterId, nullptr, IID_IACFUnknown, o.putVoid()), 0);
  acfPtr<AMA::IACFParametersXML> params;
  ASSERT_EQ(o->QueryInterface(AMA::IID_IACFParametersXML, params.putVoid()), 0);
  acfPtr<AMA::IMediaContainerWriter> face;
  ASSERT_EQ(o->QueryInterface(AMA::IID_IMediaContainerWriter, face.putVoid()), 0);
  auto* w = static_cast<AMA::Impl::AMA_BRExport_ContainerWriter*>(face.get());
  acfPtr<IACFString> info, defaults;
  ASSERT_EQ(params->GetParameterInfoXML(info.put()), 0);
  ASSERT_EQ(params->GetParameterSetXML(defaults.put()), 0);
  const char* labels[11] = {"XAVC-S MP4", "h.264/AAC MP4", "FFMPEG MOV ProRes HQ", "FFMPEG MOV ProRes LT",
                            "FFMPEG MOV ProRes Proxy", "FFMPEG MOV ProRes", "QuickTime MOV h.264/AAC",
                            "QuickTime MOV YCbCr 8bit", "QuickTime MOV YCbCr 10bit", "MXF OP1a YCbCr Uncompressed",
                            "P2 MXF DVHD"};
  for (int i = 0; i < 11; ++i) {
    const int64_t n = host.choicePosition(labels[i]);
    ASSERT_EQ(n, i) << labels[i];
    acfPtr<IACFString> s;
    *s.put() = host.string(chosenSet(id, uint32_t(n)));
    ASSERT_EQ(params->SetParametersXML(s.get()), 0);
    EXPECT_EQ(w->formatIndex(), i + 1) << labels[i];
  }
  ASSERT_EQ(params->SetParametersXML(defaults.get()), 0) << amahost::Host::text(defaults.get());
  EXPECT_EQ(w->formatIndex(), 8) << amahost::Host::text(defaults.get());
  host.shutdown();
}

// Packed 24-bit sample of channel ch at i.
uint32_t sample24(int ch, uint32_t i) { return ((i + 3) * 2246822519u ^ uint32_t(ch + 5) * 3266489917u) >> 8; }

// How the file's sound compares with what was delivered.
enum class Sound {
  kExact,  // every sample
  kTop16,  // 16-bit PCM: the top 16 bits of every sample
  kAac,    // AAC: codec, length, and each channel the one delivered
};

// What the host hands back as the export format: the place of the entry
// with this label, or the writer's own default set unchanged.
const char* const kDefaultSet = nullptr;

struct ExportCase {
  const char* name;
  const char* pick;
  const char* file;
  const char* probe;  // ffprobe codec_name,codec_tag_string,width,height,r_frame_rate
  double minPsnr;
  Sound sound = Sound::kExact;
  // Uncompressed YCbCr: the planar form its codes unpack to, compared code
  // by code with zimg's conversion of the source pictures.
  const char* planar = nullptr;
};

const ExportCase kExports[] = {
    {"ycbcr_8bit", kDefaultSet, "brantor_0.mov", "rawvideo,2vuy,1920,1080,25/1", 40, Sound::kExact, "yuv422p"},
    {"prores_hq", "FFMPEG MOV ProRes HQ", "brantor_0.mov", "prores,apch,1920,1080,25/1", 40},
    {"prores_lt", "FFMPEG MOV ProRes LT", "brantor_0.mov", "prores,apcs,1920,1080,25/1", 40},
    {"prores_proxy", "FFMPEG MOV ProRes Proxy", "brantor_0.mov", "prores,apco,1920,1080,25/1", 35},
    {"prores", "FFMPEG MOV ProRes", "brantor_0.mov", "prores,apcn,1920,1080,25/1", 40},
    {"ycbcr_10bit", "QuickTime MOV YCbCr 10bit", "brantor_0.mov", "v210,v210,1920,1080,25/1", 40, Sound::kExact,
     "yuv422p10le"},
    {"mxf_op1a", "MXF OP1a YCbCr Uncompressed", "brantor_0.mxf", "rawvideo,UYVY,1920,1080,25/1", 40},
    {"xavc_s", "XAVC-S MP4", "brantor_0.mp4", "h264,avc1,1920,1080,25/1", 40, Sound::kTop16},
    {"h264_aac_mp4", "h.264/AAC MP4", "brantor_0.mp4", "h264,avc1,1920,1080,25/1", 40, Sound::kAac},
    {"h264_aac_mov", "QuickTime MOV h.264/AAC", "brantor_0.mov", "h264,avc1,1920,1080,25/1", 40, Sound::kAac},
};

// The whole road through the host: the format the host hands back (see
// ExportCase::pick), the destination, the format and rate attributes, a
// composition of 8 mono 24-bit sound slots, then 50 bottom-up pictures of
// `pictures` (top-down BGRA 1920x1080) and each channel's sample24 sound
// of their time, flushed frame by frame.
void exportThroughHost(amahost::Host& host, const std::string& dirPath, const char* pick,
                       const std::vector<uint8_t>& pictures)
{
  const size_t line = 1920 * 4, picture = line * 1080;
  constexpr uint32_t kSamples = 1920;
  ASSERT_EQ(host.startup(), 0);
  {
    acfPtr<AMA::IMediaContainerWriter> writer;
    ASSERT_EQ(host.factory()->CreateInstance(AMA::kContainerWriterId, nullptr, AMA::IID_IMediaContainerWriter,
                                             writer.putVoid()),
              0);
    acfPtr<AMA::IACFParametersXML> params;
    ASSERT_EQ(writer->QueryInterface(AMA::IID_IACFParametersXML, params.putVoid()), 0);
    acfPtr<IACFString> info, xml, dest;
    ASSERT_EQ(params->GetParameterInfoXML(info.put()), 0);
    if (pick == kDefaultSet) {
      ASSERT_EQ(params->GetParameterSetXML(xml.put()), 0);
    } else {
      const int64_t n = host.choicePosition(pick);
      ASSERT_GE(n, 0) << pick;
      *xml.put() = host.string(chosenSet("65931CB0-6526-4DF3-AEC2-ED10CDB55EA3", uint32_t(n)));
    }
    ASSERT_EQ(params->SetParametersXML(xml.get()), 0);
    *dest.put() = host.string(dirPath);
    ASSERT_EQ(writer->SetDestination(dest.get()), 0);
    acfPtr<IACFValue> format, rate;
    ASSERT_EQ(writer->GetAttribute(AMA::kAttrFormat, format.put()), 0);
    EXPECT_EQ(amahost::Host::valueBytes(format.get()), (std::vector<uint8_t>{1, 0, 0, 0}));
    ASSERT_EQ(writer->GetAttribute(AMA::kAttrFrameRate, rate.put()), 0);
    EXPECT_EQ(amahost::Host::valueBytes(rate.get()), (std::vector<uint8_t>{25, 0, 0, 0, 1, 0, 0, 0}));
    amahost::Composition comp;
    comp.videoLength = 50;
    for (int i = 0; i < 8; ++i) comp.sounds.push_back({1, 50 * kSamples, {48000, 1}, 24});
    acfPtr<IACFUnknown> composition;
    *composition.put() = host.composition(comp);
    ASSERT_EQ(writer->SetComposition(composition.get()), 0);
    acfPtr<IACFUnknown> none;
    EXPECT_EQ(uint32_t(writer->CreateTrack(0, none.put())), 0xA0000068u);
    ASSERT_EQ(writer->BeginWrite(), 0);
    EXPECT_EQ(uint32_t(writer->BeginWrite()), 0xA0000066u);
    acfPtr<IACFUnknown> made;
    ASSERT_EQ(writer->CreateTrack(0, made.put()), 0);
    acfPtr<AMA::ISampleConsumer> consumer;
    ASSERT_EQ(made->QueryInterface(AMA::IID_ISampleConsumer, consumer.putVoid()), 0);
    std::vector<uint8_t> flipped(picture), mono(kSamples * 3);
    for (uint32_t n = 0; n < 50; ++n) {
      for (size_t y = 0; y < 1080; ++y)
        memcpy(&flipped[line * y], &pictures[picture * n + line * (1079 - y)], line);
      acfPtr<IACFSample> pic;
      *pic.put() = host.sample(false, n, flipped);
      ASSERT_EQ(consumer->ConsumeSamples(pic.get()), 0);
      for (int ch = 0; ch < 8; ++ch) {
        for (uint32_t i = 0; i < kSamples; ++i) {
          const uint32_t v = sample24(ch, n * kSamples + i);
          mono[3 * i] = uint8_t(v), mono[3 * i + 1] = uint8_t(v >> 8), mono[3 * i + 2] = uint8_t(v >> 16);
        }
        acfPtr<IACFSample> snd;
        *snd.put() = host.sample(true, n, mono);
        ASSERT_EQ(consumer->ConsumeSamples(snd.get()), 0);
      }
      ASSERT_EQ(consumer->FlushFrame(nullptr), 0);
    }
    EXPECT_EQ(consumer->ReleaseFile(0), 0);
    ASSERT_EQ(writer->EndWrite(), 0);
    EXPECT_EQ(uint32_t(writer->EndWrite()), 0xA0000068u);
  }
  EXPECT_EQ(host.canUnloadNow(), 0);
  host.shutdown();
}

class AmaHostExport : public AmaHost, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(AmaHostExport, TwoSecondsOf1080p25With8MonoChannels)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const ExportCase& c = GetParam();
  pt::TempDir dir;
  const std::string raw = dir.file("src.bgra");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -pix_fmt bgra "
                    "-f rawvideo -y " + quoted(raw)),
            0);
  std::vector<uint8_t> pictures = pt::readFile(raw);
  const size_t line = 1920 * 4, picture = line * 1080;
  ASSERT_EQ(pictures.size(), picture * 50);
  constexpr uint32_t kSamples = 1920;
  if (c.planar) {
    // The first 4 pictures with each pair of pixels in one colour (see below).
    const std::string pairs = dir.file("pairs.bgra");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i " + quoted(raw) +
                      " -frames:v 4 -vf 'scale=960:1080:flags=neighbor,scale=1920:1080:flags=neighbor' -f rawvideo "
                      "-y " + quoted(pairs)),
              0);
    const std::vector<uint8_t> paired = pt::readFile(pairs);
    ASSERT_EQ(paired.size(), picture * 4);
    std::copy(paired.begin(), paired.end(), pictures.begin());
    ASSERT_TRUE(pt::writeFile(raw, pictures.data(), pictures.size()));
  }
  exportThroughHost(host, dir.path(), c.pick, pictures);
  if (HasFatalFailure()) return;

  const std::string file = dir.file(c.file);
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=codec_name,codec_tag_string,width,height,r_frame_rate -of csv=p=0 " + quoted(file)),
            std::string(c.probe) + "\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                        "csv=p=0 " + quoted(file)),
            "50\n");
  const std::string psnr = pt::runText(
      "ffmpeg -nostdin -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i " + quoted(raw) + " -i " + quoted(file) +
      " -lavfi '[0:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv422p[a];[1:v]format=yuv422p[b];[a][b]psnr' "
      "-f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
  ASSERT_FALSE(psnr.empty());
  EXPECT_GE(psnr.rfind("inf", 0) == 0 ? 99.0 : std::stod(psnr), c.minPsnr) << psnr;
  if (c.planar) {
    // The stored codes of the first pictures against zimg's BT.709
    // limited-range conversion (no dither; the chroma of a pair sited on
    // its pair, source pictures whose pairs share their colour). Two
    // conversions of BGRA round their ties apart, so a code may be one
    // off, and few are.
    const std::string ours = dir.file("ours.yuv"), ref = dir.file("ref.yuv");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -frames:v 4 -f rawvideo -pix_fmt " +
                      c.planar + " -y " + quoted(ours)),
              0);
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i " + quoted(raw) +
                      " -frames:v 4 -vf zscale=matrix=709:range=limited:filter=point:dither=none,format=" + c.planar +
                      " -f rawvideo -y " + quoted(ref)),
              0);
    const std::vector<uint8_t> a = pt::readFile(ours), b = pt::readFile(ref);
    const bool wide = strcmp(c.planar, "yuv422p") != 0;
    ASSERT_EQ(a.size(), size_t(1920) * 1080 * 2 * 4 * (wide ? 2 : 1));
    ASSERT_EQ(a.size(), b.size());
    size_t off = 0, far = 0;
    const size_t codes = wide ? a.size() / 2 : a.size();
    for (size_t i = 0; i < codes; ++i) {
      const int x = wide ? a[2 * i] | a[2 * i + 1] << 8 : a[i], y = wide ? b[2 * i] | b[2 * i + 1] << 8 : b[i];
      off += x != y;
      far += abs(x - y) > 1;
    }
    EXPECT_EQ(far, 0u);
    EXPECT_LT(off, codes / 1000) << off << " of " << codes;
  }
  // Every channel of every sound stream, in order, equals what was delivered.
  const std::string counts =
      pt::runText("ffprobe -v error -select_streams a -show_entries stream=channels -of csv=p=0 " + quoted(file));
  std::istringstream ls(counts);
  int channel = 0, stream = 0;
  for (std::string l; std::getline(ls, l); ++stream) {
    const int n = atoi(l.c_str());
    const std::string pcm = dir.file("a" + std::to_string(stream) + ".s32");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:" + std::to_string(stream) +
                      " -f s32le -y " + quoted(pcm)),
              0);
    const std::vector<uint8_t> b = pt::readFile(pcm);
    const size_t want = size_t(n) * 4 * 50 * kSamples;
    if (c.sound == Sound::kAac) {
      EXPECT_EQ(pt::runText("ffprobe -v error -select_streams a:" + std::to_string(stream) +
                            " -show_entries stream=codec_name -of csv=p=0 " + quoted(file)),
                "aac\n");
    }
    // AAC too decodes to the samples delivered, not to a whole last unit.
    ASSERT_EQ(b.size(), want) << "stream " << stream;
    const uint32_t mask = c.sound == Sound::kTop16 ? 0xFFFF0000u : 0xFFFFFFFFu;
    for (int k = 0; k < n; ++k, ++channel) {
      size_t bad = 0;
      double sentSum = 0, gotSum = 0, cross = 0;
      for (uint32_t i = 0; i < 50 * kSamples; ++i) {
        int32_t v;
        memcpy(&v, &b[(size_t(i) * size_t(n) + size_t(k)) * 4], 4);
        const int32_t sent = int32_t(sample24(channel, i) << 8);
        bad += (uint32_t(v) & mask) != (uint32_t(sent) & mask);
        sentSum += double(sent) * double(sent);
        gotSum += double(v) * double(v);
        cross += double(sent) * double(v);
      }
      // Lossy sound of full-band noise (AAC keeps its lower band, about
      // 0.5 correlation): the channel is the one delivered, in time
      // (another channel, silence or a shift correlate near 0).
      if (c.sound == Sound::kAac) EXPECT_GE(cross / sqrt(sentSum * gotSum + 1), 0.3) << "channel " << channel;
      else EXPECT_EQ(bad, 0u) << "channel " << channel;
    }
  }
  EXPECT_EQ(channel, 8);
  // mediainfo's reading of the raster, rate and counts.
  if (pt::run("mediainfo --Version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "mediainfo";
  EXPECT_EQ(pt::runText("mediainfo --Inform='Video;%Width%x%Height% %FrameRate% %FrameCount%' " + quoted(file)),
            "1920x1080 25.000 50\n");
  if (c.sound != Sound::kAac) {
    const std::string sampled = pt::runText("mediainfo --Inform='Audio;%SamplingCount% ' " + quoted(file));
    std::istringstream cs(sampled);
    int streams = 0;
    for (std::string n; cs >> n; ++streams) EXPECT_EQ(n, "96000") << sampled;
    EXPECT_GE(streams, 1) << sampled;
  }
}

// "P2 MXF DVHD" through the host: the 1920-wide pictures are scaled to
// DVCPRO HD's 1440 samples a line and encoded as DV frames of a P2 card
// clip in the destination folder, each channel in a file of its own.
TEST_F(AmaHost, P2DvcproHdExportIsACardClip)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string raw = dir.file("src.bgra");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 50 -pix_fmt bgra "
                    "-f rawvideo -y " + quoted(raw)),
            0);
  const std::vector<uint8_t> pictures = pt::readFile(raw);
  ASSERT_EQ(pictures.size(), size_t(1920) * 4 * 1080 * 50);
  exportThroughHost(host, dir.path(), "P2 MXF DVHD", pictures);
  if (HasFatalFailure()) return;

  const std::string clips = pt::runText("ls " + quoted(dir.file("CONTENTS/VIDEO")));
  ASSERT_EQ(clips.size(), 11u) << clips;  // one "NNNNXX.MXF"
  const std::string name = clips.substr(0, 6), video = dir.file("CONTENTS/VIDEO/" + name + ".MXF");
  EXPECT_EQ(pt::runText("ffprobe -v error " + quoted(video) + " 2>&1"), "");
  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate "
                        "-of csv=p=0 " + quoted(video)),
            "dvvideo,1440,1080,25/1\n");
  EXPECT_EQ(pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                        "csv=p=0 " + quoted(video)),
            "50\n");
  EXPECT_EQ(pt::runText("xmllint --xpath \"string(//*[local-name()='Codec'])\" " +
                        quoted(dir.file("CONTENTS/CLIP/" + name + ".XML")) + " 2>&1"),
            "DV100_1080/50i\n");
  // Against ffmpeg's own scaling of the source to the stored raster.
  const std::string psnr = pt::runText(
      "ffmpeg -nostdin -f rawvideo -pix_fmt bgra -s 1920x1080 -r 25 -i " + quoted(raw) + " -i " + quoted(video) +
      " -lavfi '[0:v]scale=1440:1080:flags=bilinear:out_color_matrix=bt709:out_range=tv,format=yuv422p[a];"
      "[1:v]format=yuv422p[b];[a][b]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
  ASSERT_FALSE(psnr.empty());
  EXPECT_GE(std::stod(psnr), 40.0) << psnr;
  // Every channel, 24 bits, sample for sample.
  for (int ch = 0; ch < 8; ++ch) {
    const std::string sound = dir.file("CONTENTS/AUDIO/" + name + "0" + std::to_string(ch) + ".MXF");
    const std::string pcm = dir.file("c" + std::to_string(ch) + ".s32");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + quoted(sound) + " -map 0:a:0 -f s32le -y " + quoted(pcm)), 0)
        << sound;
    const std::vector<uint8_t> b = pt::readFile(pcm);
    ASSERT_EQ(b.size(), size_t(4) * 50 * 1920) << "channel " << ch;
    size_t bad = 0;
    for (uint32_t i = 0; i < 50 * 1920; ++i) {
      int32_t v;
      memcpy(&v, &b[size_t(i) * 4], 4);
      bad += uint32_t(v) != (sample24(ch, i) << 8);
    }
    EXPECT_EQ(bad, 0u) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Export, AmaHostExport, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportCase>& i) { return std::string(i.param.name); });

} // namespace
