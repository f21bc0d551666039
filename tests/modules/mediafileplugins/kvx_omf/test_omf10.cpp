// OMF 1.0 files, laid out here from the 1.0 object model (classes named by
// OMFI:ObjID; a header whose spine lists the mobs; MOBJ mobs with TRKG
// tracks of TRAK objects; components with a track kind, an edit rate and a
// clip length; physical media descriptors TIFD, AIFD and MDTP; media data
// TIFF and AIFC holding whole TIFF and AIFF-C files), not through our
// writer. They open through the host with the pictures ffmpeg decodes from
// the same TIFF bytes and the samples sox decodes from the same AIFF-C
// bytes; damaged ones are refused with the reason.
#include <string.h>

#include <functional>

#include "../../../support/configscratch.h"
#include "bento.h"
#include "bentolayout.h"
#include "clipcore.h"
#include "kvcfg.h"
#include "omfmodel.h"
#include "plugin_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes be(uint32_t v, int n)
{
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cstr(const std::string& s)
{
  Bytes b = text(s);
  b.push_back(0);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes refs(std::initializer_list<uint32_t> objs)
{
  Bytes b = be(uint32_t(objs.size()), 2);
  for (uint32_t o : objs) b = cat({b, be(o, 4)});
  return b;
}
Bytes rate(uint32_t num, uint32_t den) { return cat({be(num, 4), be(den, 4)}); }

constexpr uint32_t kW = 32, kH = 16, kFrames = 20, kSamples = 38400; // 20 frames at 25 fps, 48 kHz, per channel
constexpr uint32_t kTcStart = 90000;                                 // 01:00:00:00 at 25 fps

// A big-endian TIFF header and directory for uncompressed 8-bit RGB
// pictures of kW x kH, one strip right after the directory.
Bytes tiffHeader()
{
  const auto entry = [](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    return cat({be(tag, 2), be(type, 2), be(count, 4), type == 3 && count == 1 ? cat({be(value, 2), be(0, 2)}) : be(value, 4)});
  };
  const uint32_t entries = 9, bitsAt = 8 + 2 + entries * 12 + 4, first = bitsAt + 6;
  return cat({text("MM"), be(42, 2), be(8, 4), be(entries, 2), entry(256, 4, 1, kW), entry(257, 4, 1, kH),
              entry(258, 3, 3, bitsAt), entry(259, 3, 1, 1), entry(262, 3, 1, 2), entry(273, 4, 1, first),
              entry(277, 3, 1, 3), entry(278, 4, 1, kH), entry(279, 4, 1, kW * kH * 3), be(0, 4), be(8, 2), be(8, 2),
              be(8, 2)});
}

// An AIFF-C file's header for kSamples frames of 16-bit mono at 48 kHz.
Bytes aifcHeader()
{
  const uint32_t data = kSamples * 2;
  return cat({text("FORM"), be(4 + 12 + 8 + 24 + 16 + data, 4), text("AIFC"), text("FVER"), be(4, 4),
              be(0xA2805140u, 4), text("COMM"), be(24, 4), be(1, 2), be(kSamples, 4), be(16, 2),
              Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, text("NONE"), Bytes{0, 0}, text("SSND"), be(8 + data, 4),
              be(0, 4), be(0, 4)});
}

enum : uint32_t {
  kMaster = 300, kPicFile, kSndFile, kTape, kPicDesc, kSndDesc, kTapeDesc, kPicData, kSndData, kComments, kComment,
  kSndFile2, kSndDesc2, kSndData2,
  kTrak = 400, // tracks from here, their components from 500
};
const Bytes kMasterId = cat({be(0x4B565431, 4), be(75, 4), be(1, 4)});
const Bytes kPicId = cat({be(0x4B565431, 4), be(75, 4), be(2, 4)});
const Bytes kSndId = cat({be(0x4B565431, 4), be(75, 4), be(3, 4)});
const Bytes kTapeId = cat({be(0x4B565431, 4), be(75, 4), be(4, 4)});
const Bytes kSndId2 = cat({be(0x4B565431, 4), be(75, 4), be(5, 4)});

// The rows of an OMF 1.0 file: a master mob (usage code 7) playing a
// picture and two mono sound file mobs, all from a tape mob with a
// timecode track; the master carries a comment; the media data are a TIFF
// file of the pictures and an AIFF-C file of each channel. The master's
// clips start `start` frames into the media: the picture's and the
// second channel's counted in frames (edit rate 25), the first channel's
// in samples (edit rate 48000).
std::vector<bentolayout::Row> omf10File(const Bytes& rgb, const Bytes& left, const Bytes& right, uint32_t start = 0)
{
  std::vector<bentolayout::Row> rows = {
    {1, "OMFI:ObjID", "omfi:ObjectTag", text("HEAD")},
    {1, "OMFI:ByteOrder", "omfi:Short", text("MM")},
    {1, "OMFI:Version", "omfi:VersionType", Bytes{1, 0}},
    {1, "OMFI:ObjectSpine", "omfi:ObjRefArray", refs({kMaster, kPicFile, kSndFile, kSndFile2, kTape})},
    {kPicDesc, "OMFI:ObjID", "omfi:ObjectTag", text("TIFD")},
    {kPicDesc, "OMFI:MDFL:IsOMFI", "omfi:Boolean", Bytes{1}},
    {kPicDesc, "OMFI:MDFL:SampleRate", "omfi:ExactEditRate", rate(25, 1)},
    {kPicDesc, "OMFI:MDFL:Length", "omfi:Long", be(kFrames, 4)},
    {kPicDesc, "OMFI:TIFD:IsUniform", "omfi:Boolean", Bytes{1}},
    {kPicDesc, "OMFI:TIFD:IsContiguous", "omfi:Boolean", Bytes{1}},
    {kPicDesc, "OMFI:TIFD:Summary", "omfi:DataValue", tiffHeader()},
    {kSndDesc, "OMFI:ObjID", "omfi:ObjectTag", text("AIFD")},
    {kSndDesc, "OMFI:MDFL:IsOMFI", "omfi:Boolean", Bytes{1}},
    {kSndDesc, "OMFI:MDFL:SampleRate", "omfi:ExactEditRate", rate(48000, 1)},
    {kSndDesc, "OMFI:MDFL:Length", "omfi:Long", be(kSamples, 4)},
    {kSndDesc, "OMFI:AIFD:Summary", "omfi:DataValue", aifcHeader()},
    {kSndDesc2, "OMFI:ObjID", "omfi:ObjectTag", text("AIFD")},
    {kSndDesc2, "OMFI:MDFL:SampleRate", "omfi:ExactEditRate", rate(48000, 1)},
    {kSndDesc2, "OMFI:MDFL:Length", "omfi:Long", be(kSamples, 4)},
    {kSndDesc2, "OMFI:AIFD:Summary", "omfi:DataValue", aifcHeader()},
    {kTapeDesc, "OMFI:ObjID", "omfi:ObjectTag", text("MDTP")},
    {kPicData, "OMFI:ObjID", "omfi:ObjectTag", text("TIFF")},
    {kPicData, "OMFI:MDAT:MobID", "omfi:UID", kPicId},
    {kPicData, "OMFI:TIFF:ImageData", "omfi:DataValue", cat({tiffHeader(), rgb}), {200}},
    {kSndData, "OMFI:ObjID", "omfi:ObjectTag", text("AIFC")},
    {kSndData, "OMFI:MDAT:MobID", "omfi:UID", kSndId},
    {kSndData, "OMFI:AIFC:AudioData", "omfi:DataValue", cat({aifcHeader(), left})},
    {kSndData2, "OMFI:ObjID", "omfi:ObjectTag", text("AIFC")},
    {kSndData2, "OMFI:MDAT:MobID", "omfi:UID", kSndId2},
    {kSndData2, "OMFI:AIFC:AudioData", "omfi:DataValue", cat({aifcHeader(), right})},
    {kComments, "OMFI:ObjID", "omfi:ObjectTag", text("ATTR")},
    {kComments, "OMFI:ATTR:AttrRefs", "omfi:ObjRefArray", refs({kComment})},
    {kComment, "OMFI:ObjID", "omfi:ObjectTag", text("ATTB")},
    {kComment, "OMFI:ATTB:Kind", "omfi:AttrKind", be(2, 2)},
    {kComment, "OMFI:ATTB:Name", "omfi:String", cstr("Comments")},
    {kComment, "OMFI:ATTB:StringAttribute", "omfi:String", cstr("shot in 1.0")},
  };
  uint32_t next = kTrak;
  // A mob: class, id, name, usage, its tracks (kind, rate, length, class
  // and source of each component), its descriptor.
  struct Tr {
    uint32_t label, kind, rateNum, length;
    const char* cls;
    Bytes source;
    uint32_t sourceTrack;
    uint32_t start = 0;
  };
  const auto mob = [&](uint32_t obj, const Bytes& id, const char* name, uint32_t usage, uint32_t desc,
                       std::vector<Tr> tracks) {
    Bytes list = be(uint32_t(tracks.size()), 2);
    for (const Tr& t : tracks) {
      const uint32_t trak = next++, comp = trak + 100;
      list = cat({list, be(trak, 4)});
      rows.push_back({trak, "OMFI:ObjID", "omfi:ObjectTag", text("TRAK")});
      rows.push_back({trak, "OMFI:TRAK:LabelNumber", "omfi:Short", be(t.label, 2)});
      rows.push_back({trak, "OMFI:TRAK:TrackComponent", "omfi:ObjRef", be(comp, 4)});
      rows.push_back({comp, "OMFI:ObjID", "omfi:ObjectTag", text(t.cls)});
      rows.push_back({comp, "OMFI:CPNT:TrackKind", "omfi:TrackType", be(t.kind, 2)});
      rows.push_back({comp, "OMFI:CPNT:EditRate", "omfi:ExactEditRate", rate(t.rateNum, 1)});
      rows.push_back({comp, "OMFI:CLIP:Length", "omfi:Long", be(t.length, 4)});
      if (!strcmp(t.cls, "SCLP")) {
        rows.push_back({comp, "OMFI:SCLP:SourceID", "omfi:UID", t.source});
        rows.push_back({comp, "OMFI:SCLP:SourceTrack", "omfi:Short", be(t.sourceTrack, 2)});
        rows.push_back({comp, "OMFI:SCLP:SourcePosition", "omfi:Long", be(t.start, 4)});
      } else if (!strcmp(t.cls, "TCCP")) {
        rows.push_back({comp, "OMFI:TCCP:StartTC", "omfi:Long", be(kTcStart, 4)});
        rows.push_back({comp, "OMFI:TCCP:FPS", "omfi:Short", be(25, 2)});
        rows.push_back({comp, "OMFI:TCCP:Flags", "omfi:Long", be(0, 4)});
      }
    }
    rows.push_back({obj, "OMFI:ObjID", "omfi:ObjectTag", text("MOBJ")});
    rows.push_back({obj, "OMFI:MOBJ:MobID", "omfi:UID", id});
    rows.push_back({obj, "OMFI:CPNT:Name", "omfi:String", cstr(name)});
    rows.push_back({obj, "OMFI:MOBJ:UsageCode", "omfi:UsageCodeType", be(usage, 4)});
    rows.push_back({obj, "OMFI:TRKG:Tracks", "omfi:ObjRefArray", list});
    if (desc) rows.push_back({obj, "OMFI:MOBJ:PhysicalMedia", "omfi:ObjRef", be(desc, 4)});
  };
  const Bytes none(12, 0);
  mob(kMaster, kMasterId, "take one", 7, 0,
      {{1, 1, 25, kFrames - start, "SCLP", kPicId, 1, start},
       {2, 2, 48000, kSamples - start * 1920, "SCLP", kSndId, 1, start * 1920},
       {3, 2, 25, kFrames - start, "SCLP", kSndId2, 1, start}});
  rows.push_back({kMaster, "OMFI:CPNT:Attributes", "omfi:ObjRef", be(kComments, 4)});
  mob(kPicFile, kPicId, "take one", 0, kPicDesc, {{1, 1, 25, kFrames, "SCLP", kTapeId, 1}});
  mob(kSndFile, kSndId, "take one", 0, kSndDesc, {{1, 2, 48000, kSamples, "SCLP", kTapeId, 2}});
  mob(kSndFile2, kSndId2, "take one", 0, kSndDesc2, {{1, 2, 48000, kSamples, "SCLP", kTapeId, 4}});
  mob(kTape, kTapeId, "REEL 1.0", 0, kTapeDesc,
      {{1, 1, 25, 1000, "SCLP", none, 0}, {2, 2, 48000, 1000 * 1920, "SCLP", none, 0}, {3, 3, 25, 1000, "TCCP", {}, 0},
       {4, 2, 48000, 1000 * 1920, "SCLP", none, 0}});
  return rows;
}

struct Media {
  Bytes rgb, bgr, left, right; // sound: big-endian, as AIFF-C holds it
};
bool haveSox() { return pt::run("sox --version >/dev/null 2>&1") == 0; }

bool makeMedia(Media* m)
{
  const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=32x16:rate=25 -frames:v 20 -f rawvideo ";
  const std::string tone = "sox -D -n -t raw -e signed -b 16 -B -r 48000 -c 1 - synth 0.8 sine ";
  return pt::run(src + "-pix_fmt rgb24 -", &m->rgb) == 0 && pt::run(src + "-pix_fmt bgr24 -", &m->bgr) == 0 &&
         pt::run(tone + "440", &m->left) == 0 && pt::run(tone + "660", &m->right) == 0 &&
         m->rgb.size() == kFrames * kW * kH * 3 && m->left.size() == kSamples * 2 && m->right.size() == kSamples * 2;
}

auto memoryReader(const Bytes& b)
{
  return [&b](uint64_t at, void* out, uint32_t n) {
    if (at > b.size() || n > b.size() - at) return false;
    memcpy(out, b.data() + at, n);
    return true;
  };
}


// The 1.0 file through the host, its master clips starting `start`
// frames into the media: pictures, samples, length and timecode from there.
// `wide`: its references 8 bytes each.
void checkOmf10(uint32_t start, bool wide = false)
{
  pt::TempDir dir;
  Media m;
  ASSERT_TRUE(makeMedia(&m));
  const uint32_t frames = kFrames - start, samples = kSamples - start * 1920;
  bentolayout::Keyed keyed;
  keyed.on = true;
  keyed.wide = wide;
  const Bytes file = bentolayout::layout(omf10File(m.rgb, m.left, m.right, start), false, keyed);
  const std::string path = dir.file("take10.omf");
  ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));

  // The references: what ffmpeg decodes from the first picture's TIFF
  // bytes and sox from the AIFF-C bytes (from the clip's start), both as
  // the media data hold them.
  const size_t frameBytes = kW * kH * 3;
  const Bytes tif = cat({tiffHeader(), Bytes(m.rgb.begin() + start * frameBytes, m.rgb.begin() + (start + 1) * frameBytes)});
  ASSERT_TRUE(pt::writeFile(dir.file("first.tif"), tif.data(), tif.size()));
  Bytes firstBgr, channels[2];
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + dir.file("first.tif") + "' -f rawvideo -pix_fmt bgr24 -", &firstBgr), 0);
  ASSERT_EQ(firstBgr.size(), size_t(kW * kH * 3));
  for (int c = 0; c < 2; ++c) {
    const Bytes aifc = cat({aifcHeader(), c ? m.right : m.left});
    const std::string p = dir.file("a" + std::to_string(c) + ".aifc");
    ASSERT_TRUE(pt::writeFile(p, aifc.data(), aifc.size()));
    ASSERT_EQ(pt::run("sox -D '" + p + "' -t raw -e signed -b 16 -L - trim " + std::to_string(start * 1920) + "s",
                      &channels[c]),
              0);
    ASSERT_EQ(channels[c].size(), size_t(samples * 2));
  }

  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, int32_t(kW));
  EXPECT_EQ(f.vid.bmi.height, int32_t(kH));
  EXPECT_EQ(f.vid.bmi.bitCount, 24);
  EXPECT_EQ(f.vid.bmi.compression, 0u);
  EXPECT_EQ(f.vid.rate, 25u);
  EXPECT_EQ(f.vid.scale, 1u);
  EXPECT_EQ(f.vid.length, frames);
  EXPECT_EQ(f.sys.totalFrames, frames);
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 0xFFFFFFFFu, nullptr, nullptr, nullptr, &info), 0u);
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), kTcStart + start);
  ASSERT_TRUE(info.text[65]);
  EXPECT_STREQ(info.text[65], "REEL 1.0");
  ASSERT_TRUE(info.text[13]);
  EXPECT_STREQ(info.text[13], "shot in 1.0");
  ASSERT_TRUE(info.text[8]);
  EXPECT_STREQ(info.text[8], "take one");
  for (char*& p : info.text) {
    KVFree(p);
    p = nullptr;
  }
  for (uint32_t n = 0; n < frames; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    const uint32_t k = start + n;
    const Bytes want = n == 0 ? firstBgr : Bytes(m.bgr.begin() + k * frameBytes, m.bgr.begin() + (k + 1) * frameBytes);
    EXPECT_TRUE(got == want) << "frame " << n << ": " << got.size() << " bytes, first " << int(got[0]) << " " << int(got[1])
                             << " " << int(got[2]) << ", want " << int(want[0]) << " " << int(want[1]) << " "
                             << int(want[2]);
  }
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(aud.length, samples);
  pt::RawFrame a(samples * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, samples, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, samples * 4);
  Bytes got[2];
  for (size_t i = 0; i < samples; ++i)
    for (int c = 0; c < 2; ++c) got[c].insert(got[c].end(), a.buf.begin() + ptrdiff_t(4 * i + 2 * c), a.buf.begin() + ptrdiff_t(4 * i + 2 * c + 2));
  EXPECT_TRUE(got[0] == channels[0]);
  EXPECT_TRUE(got[1] == channels[1]);
}

} // namespace

TEST(Omf10, FileOfThe10ObjectModelOpensThroughTheHostAsFfmpegAndSoxDecodeIt)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  checkOmf10(0);
}

// A trimmed master clip (frame 7 of 20; one channel's start counted in
// samples, the other's in frames) plays from its start.
TEST(Omf10, TrimmedMasterClipReadsFromItsStartInTheMedia)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  checkOmf10(7);
}

// References of 8 bytes (the key, then a zero word), as OMF 1.0 files
// hold them, read as those of 4.
TEST(Omf10, EightByteReferencesReadAsTheFourByteOnes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  checkOmf10(0, true);
}

// Damaged 1.0 files: each refused, the model saying why, the host's open
// failing with no crash.
TEST(Omf10, DamagedFilesAreRefusedWithTheReason)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  Media m;
  ASSERT_TRUE(makeMedia(&m));
  using Rows = std::vector<bentolayout::Row>;
  const auto change = [](uint32_t obj, const char* prop, std::function<void(bentolayout::Row&)> how) {
    return [=](Rows& rows) {
      for (bentolayout::Row& r : rows)
        if (r.object == obj && !strcmp(r.property, prop)) how(r);
    };
  };
  const auto drop = [](uint32_t obj, const char* prop) {
    return [=](Rows& rows) {
      Rows out;
      for (const bentolayout::Row& r : rows)
        if (!(r.object == obj && !strcmp(r.property, prop))) out.push_back(r);
      rows = out;
    };
  };
  const struct {
    const char* name;
    std::function<void(Rows&)> damage;
    const char* reason;
  } cases[] = {
    {"no spine", drop(1, "OMFI:ObjectSpine"), "has no OMFI:ObjectSpine"},
    {"a 2.x version", change(1, "OMFI:Version", [](bentolayout::Row& r) { r.bytes = {2, 1}; }), "says version 2"},
    {"TIFF compressed", change(kPicDesc, "OMFI:TIFD:Summary", [](bentolayout::Row& r) { r.bytes[8 + 2 + 3 * 12 + 9] = 5; }),
     "TIFF compression 5, not read"},
    {"not a TIFF", change(kPicDesc, "OMFI:TIFD:Summary", [](bentolayout::Row& r) { r.bytes[0] = 'X'; }),
     "is not a TIFF header"},
    {"pictures short", change(kPicData, "OMFI:TIFF:ImageData", [](bentolayout::Row& r) { r.bytes.resize(r.bytes.size() - 1); }),
     "too few for 20 pictures"},
    {"non-uniform", change(kPicDesc, "OMFI:TIFD:IsUniform", [](bentolayout::Row& r) { r.bytes = {0}; }),
     "pictures of different sizes"},
    {"track without a component", drop(kTrak, "OMFI:TRAK:TrackComponent"), "has no OMFI:TRAK:TrackComponent"},
    {"clip without a length", drop(kTrak + 100, "OMFI:CLIP:Length"), "has no OMFI:CLIP:Length"},
    {"no edit rate", drop(kTrak + 100, "OMFI:CPNT:EditRate"), "has edit rate 0/1"},
    {"spine names a missing object",
     change(1, "OMFI:ObjectSpine", [](bentolayout::Row& r) { r.bytes = cat({be(6, 2), Bytes(r.bytes.begin() + 2, r.bytes.end()), be(999, 4)}); }),
     "spine object 999 is missing"},
  };
  pt::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows = omf10File(m.rgb, m.left, m.right);
    c.damage(rows);
    const Bytes file = bentolayout::layout(rows, false, bentolayout::Keyed{true, 0});
    omf::File model;
    std::string error;
    EXPECT_FALSE(omf::read(memoryReader(file), file.size(), &model, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    const std::string path = dir.file("damaged.omf");
    ASSERT_TRUE(pt::writeFile(path, file.data(), file.size()));
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    EXPECT_EQ(h, nullptr);
    if (h) mfClose(&h);
  }
}

// Revision-1 files (type 5) are written in the 1.0 object model: read by
// the tests' own container reader they hold classes named by OMFI:ObjID, a
// header of version 1.0 whose spine lists MOBJ mobs, tracks as TRAK
// objects with components carrying their track kind and edit rate; read
// back through the host they give ffmpeg's pictures and sox's samples of
// the source.
TEST(Omf10, Revision1FilesAreWrittenInThe10ObjectModel)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  lumrixtest::ConfigScratch config("omf10write");
  uint32_t type = 20;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\clipcore\\Omfi", "OMFExternalAudioFileType", &type, 1), 0);
  kvCFGClose(KV_CFG_SHARED, 1);
  pt::TempDir dir;
  const std::string wav = dir.file("snd.wav"), src = dir.file("src.mov"), omf = dir.file("rev1.omf");
  ASSERT_EQ(pt::run("sox -n -r 48000 -b 16 -c 2 '" + wav + "' synth 0.2 sine 440 sine 660"), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x32:rate=25 -i '" + wav +
                    "' -t 0.2 -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s16le '" + src + "'"),
            0);
  Bytes pictures, samples;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -f rawvideo -pix_fmt uyvy422 -", &pictures), 0);
  ASSERT_EQ(pictures.size(), 5u * 64 * 32 * 2);
  // The source's sound as ffmpeg decodes it from the clip.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -vn -f s16le -", &samples), 0);
  ASSERT_GE(samples.size(), 4096u * 4);
  const uint32_t count = uint32_t(samples.size() / 4);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + omf + "' 5"), 0);

  const Bytes file = pt::readFile(omf);
  bentolayout::Walk w;
  ASSERT_TRUE(bentolayout::walk(file, &w)) << w.error;
  const bentolayout::Values vals = bentolayout::values(file, w);
  const auto prop = [&](uint32_t o, const char* p) {
    const auto i = vals.objects.find(o);
    if (i == vals.objects.end()) return Bytes();
    const auto j = i->second.find(p);
    return j == i->second.end() ? Bytes() : j->second;
  };
  const auto num = [&](uint32_t o, const char* p) {
    uint64_t v = 0;
    for (uint8_t b : prop(o, p)) v = v << 8 | b;
    return v;
  };
  // References hold keys the value's reference list maps to objects.
  const auto target = [&](uint32_t o, const char* p, uint32_t k) {
    const auto l = vals.refs.find({o, p});
    if (l == vals.refs.end()) return k;
    const auto i = l->second.find(k);
    return i == l->second.end() ? 0u : i->second;
  };
  // A 1.0 file gives each reference 8 bytes: the key, then a zero word.
  const auto word = [](const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  const auto refs = [&](uint32_t o, const char* p) {
    const Bytes b = prop(o, p);
    std::vector<uint32_t> out;
    const size_t n = b.size() >= 2 ? size_t(b[0]) << 8 | b[1] : 0;
    EXPECT_EQ(b.size(), 2 + 8 * n) << o << " " << p;
    for (size_t i = 0; i < n && 10 + 8 * i <= b.size(); ++i) {
      EXPECT_EQ(word(b, 6 + 8 * i), 0u) << o << " " << p;
      out.push_back(target(o, p, word(b, 2 + 8 * i)));
    }
    return out;
  };
  const auto ref = [&](uint32_t o, const char* p) {
    const Bytes b = prop(o, p);
    EXPECT_EQ(b.size(), 8u) << o << " " << p;
    if (b.size() != 8) return 0u;
    EXPECT_EQ(word(b, 4), 0u) << o << " " << p;
    return target(o, p, word(b, 0));
  };
  const auto cls = [&](uint32_t o) {
    const Bytes b = prop(o, "OMFI:ObjID");
    return std::string(b.begin(), b.end());
  };
  for (const auto& o : vals.objects) EXPECT_EQ(o.second.count("OMFI:OOBJ:ObjClass"), 0u) << "object " << o.first;
  uint32_t head = 0;
  for (const auto& o : vals.objects)
    if (cls(o.first) == "HEAD") head = o.first;
  ASSERT_NE(head, 0u);
  EXPECT_EQ(prop(head, "OMFI:Version"), (Bytes{1, 0}));
  EXPECT_EQ(prop(head, "OMFI:ByteOrder"), text("MM"));
  const std::vector<uint32_t> spine = refs(head, "OMFI:ObjectSpine");
  ASSERT_EQ(spine.size(), 5u); // master, pictures, two sound files, tape
  uint32_t master = 0;
  for (uint32_t m : spine) {
    EXPECT_EQ(cls(m), "MOBJ") << m;
    if (num(m, "OMFI:MOBJ:UsageCode") == 7) master = m;
  }
  ASSERT_NE(master, 0u);
  EXPECT_EQ(prop(master, "OMFI:MOBJ:PhysicalMedia"), Bytes());
  const std::vector<uint32_t> tracks = refs(master, "OMFI:TRKG:Tracks");
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(cls(tracks[0]), "TRAK");
  EXPECT_EQ(num(tracks[0], "OMFI:TRAK:LabelNumber"), 1u);
  const uint32_t clip = ref(tracks[0], "OMFI:TRAK:TrackComponent");
  EXPECT_EQ(cls(clip), "SCLP");
  EXPECT_EQ(num(clip, "OMFI:CPNT:TrackKind"), 1u);
  EXPECT_EQ(prop(clip, "OMFI:CPNT:EditRate"), cat({be(25, 4), be(1, 4)}));
  EXPECT_EQ(num(clip, "OMFI:CLIP:Length"), 5u);
  uint32_t pictureMob = 0;
  for (uint32_t m : spine)
    if (prop(m, "OMFI:MOBJ:MobID") == prop(clip, "OMFI:SCLP:SourceID")) pictureMob = m;
  ASSERT_NE(pictureMob, 0u);
  EXPECT_EQ(cls(ref(pictureMob, "OMFI:MOBJ:PhysicalMedia")), "CDCI");
  EXPECT_EQ(num(ref(tracks[1], "OMFI:TRAK:TrackComponent"), "OMFI:CPNT:TrackKind"), 2u);

  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.length, 5u);
  for (uint32_t n = 0; n < 5; ++n) {
    Bytes got;
    ASSERT_EQ(f.read(n, &got), 0u) << n;
    EXPECT_TRUE(got == Bytes(pictures.begin() + n * 4096, pictures.begin() + (n + 1) * 4096)) << "frame " << n;
  }
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.length, count);
  pt::RawFrame a(count * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, count, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec.length, count * 4);
  EXPECT_TRUE(Bytes(a.buf.begin(), a.buf.begin() + count * 4) == samples);
}
