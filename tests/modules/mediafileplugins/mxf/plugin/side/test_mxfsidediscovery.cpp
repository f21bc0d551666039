// Separate essence found beside pictures whose own kind picks the search:
// MPEG-2 of the private label (kind 11) searched in its own folder, long-GOP
// MPEG-2 of camera folders (kind 22) whose picture names carry a V in the
// fifth place, ancillary-data files taken by the general folder search, and
// ancillary-data files listed by AS-02 bundles and AAF files. Pictures and
// sound are made by ffmpeg and relabelled in place; ancillary-data files by
// the writer of the ancillary-data tests.
#include "kvresult.h"
#include "mxfanc.h"
#include "mxf/plugin/anc/ancmxf.h"
#include "mxf/plugin/open/listfile.h"
#include "sidefixtures.h"

#include <sys/stat.h>

#include <climits>
#include <memory>

namespace {

using namespace side;

// Essence labels rewritten (version byte included, as ffmpeg writes them).
constexpr char kMpegFrame[] = "060e2b34040101020d01030102046001";
constexpr char kMpegClip[] = "060e2b34040101020d01030102046002";     // long GOP, clip-wrapped
constexpr char kMpegPrivate[] = "060e2b34040101020d01030102046101";  // MPEG-2 of the private label

constexpr uint32_t kChild = 0x1000000u;
constexpr uint32_t kFrames = 5;

// The UMID of a file's own package, as ffprobe reports it.
ancmxf::Bytes PackageUmid(const std::string& path)
{
  const std::string t =
      pt::runText("ffprobe -v error -show_entries stream_tags=file_package_umid -of csv=p=0 '" + path + "'");
  ancmxf::Bytes b;
  if (t.size() < 66 || t.compare(0, 2, "0x") != 0) return b;
  for (size_t i = 2; i + 1 < 66; i += 2) b.push_back(uint8_t(std::stoi(t.substr(i, 2), nullptr, 16)));
  return b;
}

// The data element of frame n of the ancillary-data files: one packet whose
// user data name the frame.
ancmxf::Bytes AncElement(uint32_t n)
{
  return ancmxf::element436({{9, 0x41, 0x05, {0x24, uint8_t(0xA0 + n), 0x5A, uint8_t(n), 0, 0, 0, 0}}});
}

struct Fixtures {
  pt::TempDir dir;
  bool ok = false;
  std::string soundA, soundB;  // AES3 clip-wrapped mono sound, 440 and 880 Hz
  std::string waveClip;        // Broadcast Wave clip-wrapped mono sound
  std::string waveFrame;       // Broadcast Wave frame-wrapped (taken by no rule here)
  std::string privateMpeg;     // kind 11: no sound track
  std::string privateMpegAtom; // kind 11: OP-Atom with a sound track
  std::string longGop;         // kind 22: OP-Atom with a sound track
  std::string cardDv;          // kind 6: OP-Atom with a sound track
  std::string dvAtom;          // DV frame-wrapped OP-Atom with a sound track
  std::string picture;         // MPEG-2 OP1a picture without sound
  std::string ancOfDv;         // ancillary data of the DV picture's material
  std::string ancOfPicture;    // ancillary data of the MPEG-2 picture's material
  std::string ancOther;        // ancillary data of some other material
};

const Fixtures& Fx()
{
  static Fixtures* f = [] {
    auto* x = new Fixtures;
    if (!pt::haveFfmpeg() || x->dir.path().empty()) return x;
    auto in = [&](const char* n) { return x->dir.file(n); };
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string sine2 = "-f lavfi -i sine=frequency=880:sample_rate=48000 ";
    const std::string atom16 = " -t 0.2 -c:a pcm_s16le -f mxf_opatom -mxf_audio_edit_rate 25";
    const std::string withSound = " -t 0.2 -c:a pcm_s16le -ac 1 -f mxf";
    x->soundA = in("sa.mxf");
    x->soundB = in("sb.mxf");
    x->waveClip = in("wc.mxf");
    x->waveFrame = in("wf.mxf");
    x->privateMpeg = in("p11.mxf");
    x->privateMpegAtom = in("p11a.mxf");
    x->longGop = in("lg.mxf");
    x->cardDv = in("card.mxf");
    x->dvAtom = in("dva.mxf");
    x->picture = in("pic.mxf");
    x->ancOfDv = in("ancdv.mxf");
    x->ancOfPicture = in("ancpic.mxf");
    x->ancOther = in("ancother.mxf");
    bool ok =
        Ffmpeg(sine + atom16, x->waveFrame) && Relabel(x->waveFrame, x->soundA, kBwfFrame, kAes3Clip) &&
        Ffmpeg(sine2 + atom16, in("s2.mxf")) && Relabel(in("s2.mxf"), x->soundB, kBwfFrame, kAes3Clip) &&
        Relabel(in("s2.mxf"), x->waveClip, kBwfFrame, kBwfClip) &&
        // NTSC MPEG-2 under the private label.
        Ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 5 -c:v mpeg2video -g 1 -f mxf", in("n.mxf")) &&
        Relabel(in("n.mxf"), x->privateMpeg, kMpegFrame, kMpegPrivate) &&
        Ffmpeg("-f lavfi -i testsrc=size=720x480:rate=30000/1001 " + sine +
                   "-c:v mpeg2video -g 1" + withSound,
               in("ns.mxf")) &&
        Relabel(in("ns.mxf"), in("nsa.mxf"), kOp1a, kOpAtom) &&
        Relabel(in("nsa.mxf"), x->privateMpegAtom, kMpegFrame, kMpegPrivate) &&
        // Long-GOP MPEG-2 pictures of a camera folder.
        Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 " + sine + "-c:v mpeg2video -g 12 -bf 2" + withSound,
               in("m.mxf")) &&
        Relabel(in("m.mxf"), in("ma.mxf"), kOp1a, kOpAtom) && Relabel(in("ma.mxf"), x->longGop, kMpegFrame, kMpegClip) &&
        // DV pictures whose material package has a sound track.
        Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 " + sine +
                   "-c:v dvvideo -pix_fmt yuv420p" + withSound,
               in("dv.mxf")) &&
        Relabel(in("dv.mxf"), x->dvAtom, kOp1a, kOpAtom) && Relabel(x->dvAtom, x->cardDv, kDvFrame, kDvClip) &&
        Ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 5 -c:v mpeg2video -g 1 -b:v 1M -f mxf", x->picture);
    if (!ok) return x;
    const ancmxf::Template t = ancmxf::readTemplate(x->picture);
    ancmxf::Spec s;
    s.picture = false;
    s.frames = kFrames;
    s.data = AncElement;
    s.material = PackageUmid(x->dvAtom);
    if (!t.ok() || s.material.size() != 32 || !ancmxf::write(x->ancOfDv, t, s)) return x;
    s.material = PackageUmid(x->picture);
    if (s.material.size() != 32 || !ancmxf::write(x->ancOfPicture, t, s)) return x;
    s.material = ancmxf::umid(0x33);
    x->ok = ancmxf::write(x->ancOther, t, s);
    return x;
  }();
  return *f;
}

#define NEED_FIXTURES()                                      \
  do {                                                       \
    if (!Fx().ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg made no fixtures"; \
    ASSERT_TRUE(Mxf().ok());                                 \
  } while (0)

// A setting of the configuration store for the length of a test.
class Setting {
public:
  Setting(const char* key, const char* name, uint32_t value) : m_key(key), m_name(name)
  {
    m_had = kvCFGValueDword(KV_CFG_SHARED, key, name, &m_old, 0) == 0;
    kvCFGValueDword(KV_CFG_SHARED, key, name, &value, 1);
  }
  ~Setting()
  {
    if (m_had) kvCFGValueDword(KV_CFG_SHARED, m_key, m_name, &m_old, 1);
    else kvCFGDeleteValue(KV_CFG_SHARED, m_key, m_name);
  }

private:
  const char* m_key;
  const char* m_name;
  uint32_t m_old = 0;
  bool m_had = false;
};

// Pictures of the private MPEG-2 label are of kind 11 only while the own
// index is not used.
struct NoNewIndex : Setting {
  NoNewIndex() : Setting("Brantor\\Advanced", "MXFUseNewIndex", 0) {}
};

void Place(const pt::TempDir& d, const std::string& name, const std::string& from)
{
  if (name.find('/') != std::string::npos) {
    ASSERT_EQ(pt::run("mkdir -p '" + d.file(name.substr(0, name.rfind('/'))) + "'"), 0);
  }
  ASSERT_TRUE(Relabel(from, d.file(name))) << name;
}

// Mono sound of a file as ffmpeg decodes it.
std::vector<uint8_t> Pcm(const std::string& path)
{
  std::vector<uint8_t> out;
  pt::run("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -", &out);
  return out;
}

// The parent's pair of channels, read sample for sample against ffmpeg's
// decode of the files of its left and right channel.
void ExpectPair(const Obj& o, const std::string& left, const std::string& right)
{
  const std::vector<uint8_t> l = Pcm(left), r = Pcm(right);
  const uint32_t count = 1000;
  ASSERT_GE(std::min(l.size(), r.size()), size_t(count) * 2);
  pt::RawFrame f(count * 4);
  ASSERT_EQ(o.base()->Read(0, count, 3, MF_READ_AUDIO, f.get(), nullptr), 0u);
  ASSERT_EQ(f.rec.length, count * 4);
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(std::equal(l.begin() + long(i) * 2, l.begin() + long(i) * 2 + 2, f.buf.begin() + long(i) * 4) &&
                std::equal(r.begin() + long(i) * 2, r.begin() + long(i) * 2 + 2, f.buf.begin() + long(i) * 4 + 2))
        << "sample " << i;
  }
}

// ---------------------------------------------------------------------------
// Sound files found by the picture's kind.

enum Source { kPrivate, kPrivateAtom, kLongGop, kCardDv, kSoundA, kSoundB, kWaveClip, kWaveFrame };

struct KindRow {
  const char* what;
  const char* open;
  std::vector<std::pair<const char*, Source>> files;
  std::vector<const char*> attached;  // files of the children, in order (a mono file shows twice)
  uint8_t arrangement;
};

void PrintTo(const KindRow& r, std::ostream* os) { *os << r.what; }

class MxfSideKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(MxfSideKind, AttachesTheSoundFilesOfItsRule)
{
  NEED_FIXTURES();
  const KindRow& r = GetParam();
  const std::string src[] = {Fx().privateMpeg, Fx().privateMpegAtom, Fx().longGop,   Fx().cardDv,
                             Fx().soundA,      Fx().soundB,          Fx().waveClip, Fx().waveFrame};
  const Source picture = r.files[0].second;
  std::unique_ptr<NoNewIndex> noIndex;
  if (picture == kPrivate || picture == kPrivateAtom) noIndex.reset(new NoNewIndex);
  pt::TempDir d;
  for (const auto& f : r.files) Place(d, f.first, src[f.second]);
  {
    // The picture is of the kind the row is about.
    Obj alone(d.file(r.open), kChild);
    ASSERT_TRUE(alone) << r.what;
    ASSERT_EQ(alone.mxf()->m_essenceKind, picture == kLongGop ? 22u : picture == kCardDv ? 6u : 11u) << r.what;
  }
  Obj o(d.file(r.open));
  ASSERT_TRUE(o) << r.what;
  ASSERT_EQ(o.audioChildren(), int(r.attached.size())) << r.what;
  for (size_t i = 0; i < r.attached.size(); ++i) {
    const CMFMXF* c = o.mxf()->SideFile(int(i));
    ASSERT_NE(c, nullptr) << r.what << " child " << i;
    EXPECT_EQ(c->m_openPath, d.file(r.attached[i])) << r.what << " child " << i;
  }
  EXPECT_EQ(o.mxf()->m_audio.wfx.channels, r.attached.size()) << r.what;
  EXPECT_EQ(o.mxf()->SideArrangement(), r.arrangement) << r.what;
  if (r.attached.empty()) return;
  EXPECT_EQ(o.mxf()->m_audio.wfx.samplesPerSec, 48000u) << r.what;
  EXPECT_EQ(o.mxf()->m_audio.wfx.bitsPerSample, 16u) << r.what;
  ExpectPair(o, d.file(r.attached[0]), d.file(r.attached[1]));
}

const KindRow kKinds[] = {
    // Kind 11: the own folder, the name with its last character starred;
    // AES3 and clip-wrapped wave sound are taken, frame-wrapped wave is not.
    {"private MPEG-2 in its own folder", "CLIP0001.MXF",
     {{"CLIP0001.MXF", kPrivate},
      {"CLIP000A.MXF", kSoundA},
      {"CLIP000B.MXF", kWaveClip},
      {"CLIP000C.MXF", kWaveFrame},
      {"CLIP0011.MXF", kSoundB},
      {"CLIPX.MXF", kSoundB},
      {"OTHER.MXF", kSoundB}},
     {"CLIP000A.MXF", "CLIP000B.MXF"},
     1},
    {"private MPEG-2 OP-Atom with a sound track", "CLIP0001.MXF",
     {{"CLIP0001.MXF", kPrivateAtom}, {"CLIP000A.MXF", kSoundA}, {"CLIP000B.MXF", kSoundB}, {"CLIPX.MXF", kSoundB}},
     {"CLIP000A.MXF", "CLIP000B.MXF"},
     1},
    // Not the card folders: the sound beside VIDEO is not looked for.
    {"private MPEG-2 in a card folder", "C/VIDEO/CLIP0001.MXF",
     {{"C/VIDEO/CLIP0001.MXF", kPrivate}, {"C/AUDIO/CLIP000A.MXF", kSoundA}, {"C/AUDIO/CLIP000B.MXF", kSoundB}},
     {},
     0},
    // Nor the numbered siblings: clip_v* names no sound file.
    {"private MPEG-2 with a numbered name", "clip_v1.MXF",
     {{"clip_v1.MXF", kPrivate}, {"clip_a1.MXF", kSoundA}, {"clip_a2.MXF", kSoundB}},
     {},
     0},
    // One mono file is served as a pair.
    {"private MPEG-2 with one sound file", "TAKE1.MXF", {{"TAKE1.MXF", kPrivate}, {"TAKEA.MXF", kSoundA}, {"TAX.MXF", kSoundB}},
     {"TAKEA.MXF", "TAKEA.MXF"},
     1},

    // Kind 22 in a VIDEO folder: the AUDIO folder beside it, and a picture
    // name with V in its fifth place is cut to its first four characters.
    {"long GOP with V in the fifth place", "C/VIDEO/ABCDV01.MXF",
     {{"C/VIDEO/ABCDV01.MXF", kLongGop},
      {"C/AUDIO/ABCDA01.MXF", kSoundA},
      {"C/AUDIO/ABCDA02.MXF", kSoundB},
      {"C/AUDIO/ABCEA01.MXF", kSoundB},
      {"C/VIDEO/ABCDA03.MXF", kSoundB}},
     {"C/AUDIO/ABCDA01.MXF", "C/AUDIO/ABCDA02.MXF"},
     1},
    {"long GOP without V in the fifth place", "C/VIDEO/ABCDX01.MXF",
     {{"C/VIDEO/ABCDX01.MXF", kLongGop}, {"C/AUDIO/ABCDX0A.MXF", kSoundA}, {"C/AUDIO/ABCDA01.MXF", kSoundB}},
     {"C/AUDIO/ABCDX0A.MXF", "C/AUDIO/ABCDX0A.MXF"},
     1},
    // VIDEO in the path but not the folder's name: the own folder.
    {"long GOP below a folder named VIDEO", "VIDEO/C/ABCDV01.MXF",
     {{"VIDEO/C/ABCDV01.MXF", kLongGop}, {"VIDEO/C/ABCDA01.MXF", kSoundA}, {"VIDEO/C/ABCDA02.MXF", kSoundB}},
     {"VIDEO/C/ABCDA01.MXF", "VIDEO/C/ABCDA02.MXF"},
     1},
    // No VIDEO in the path: not a camera folder, and no other rule names
    // these files.
    {"long GOP in a lower-case folder", "c/video/ABCDV01.MXF",
     {{"c/video/ABCDV01.MXF", kLongGop}, {"c/audio/ABCDA01.MXF", kSoundA}, {"c/video/ABCDA01.MXF", kSoundB}},
     {},
     0},
    // The cut is of kind 22 alone: DV pictures of the same name star only
    // their last character.
    {"DV with V in the fifth place", "C/VIDEO/ABCDV01.MXF",
     {{"C/VIDEO/ABCDV01.MXF", kCardDv}, {"C/AUDIO/ABCDA01.MXF", kSoundA}, {"C/AUDIO/ABCDV0A.MXF", kSoundB}},
     {"C/AUDIO/ABCDV0A.MXF", "C/AUDIO/ABCDV0A.MXF"},
     1},
};
INSTANTIATE_TEST_SUITE_P(Rules, MxfSideKind, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindRow>& i) { return CaseName(i.param.what); });

// ---------------------------------------------------------------------------
// Ancillary-data files found by the general folder search.

// The frame's ancillary data, read through `o`, are those of the element
// written for that frame.
void ExpectAncOfFrames(const Obj& o)
{
  const CMFMXF* anc = o.mxf()->SideFile(34);
  ASSERT_NE(anc, nullptr);
  const uint32_t size = o.base()->Read(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  for (uint32_t n : {0u, 3u, 1u}) {
    const ancmxf::Bytes e = AncElement(n);
    const std::string udw = {char(0x24), char(0xA0 + n), char(0x5A), char(n)};
    pt::RawFrame f(size);
    ASSERT_EQ(o.base()->Read(n, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << n;
    ASSERT_GT(f.rec.captionLength, 0u) << n;
    const std::string cap(reinterpret_cast<const char*>(f.rec.caption), f.rec.captionLength);
    EXPECT_NE(cap.find(udw), std::string::npos) << "frame " << n;
    // A reference answer names the element in the ancillary-data file.
    std::vector<char> name(4096);
    DFRAME ref{};
    ref.version = DFRAME_VERSION;
    ref.data = reinterpret_cast<uint8_t*>(name.data());
    ref.capacity = uint32_t(name.size());
    ASSERT_EQ(o.base()->Read(n, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u) << n;
    ASSERT_EQ(ref.captionLength, e.size()) << n;
    const std::string file = MxfAncFileName(&ref);
    EXPECT_EQ(file, anc->m_openPath) << n;
    const std::vector<uint8_t> bytes = pt::readFile(file);
    const int64_t at = MxfAncPosition(&ref);
    ASSERT_GT(at, 0) << n;
    ASSERT_LE(size_t(at) + e.size(), bytes.size()) << n;
    EXPECT_TRUE(std::equal(e.begin(), e.end(), bytes.begin() + at)) << "frame " << n;
  }
}

struct AncRow {
  const char* what;
  std::vector<const char*> sound;  // AES3 files beside the picture (first 440 Hz, then 880 Hz)
  std::vector<const char*> anc;    // ancillary-data files of the picture's material
  const char* other;               // an ancillary-data file of other material (null: none)
  const char* attachedAnc;         // the ancillary child (null: none)
  std::vector<const char*> pair;   // files of the left and right channel
};

void PrintTo(const AncRow& r, std::ostream* os) { *os << r.what; }

class MxfSideAnc : public ::testing::TestWithParam<AncRow> {};

// A DV picture of OP-Atom with a sound track, named neither by channel nor
// by V0: every file starting with its first six characters is opened.
TEST_P(MxfSideAnc, GeneralSearchTakesTheAncillaryFileOfTheMaterial)
{
  NEED_FIXTURES();
  const AncRow& r = GetParam();
  pt::TempDir d;
  Place(d, "TAKE01PIC.MXF", Fx().dvAtom);
  for (size_t i = 0; i < r.sound.size(); ++i) Place(d, r.sound[i], i == 0 ? Fx().soundA : Fx().soundB);
  for (const char* a : r.anc) Place(d, a, Fx().ancOfDv);
  if (r.other) Place(d, r.other, Fx().ancOther);
  {
    Obj alone(d.file(r.anc.empty() ? r.other : r.anc[0]), kChild);
    ASSERT_TRUE(alone);
    ASSERT_EQ(alone.mxf()->m_essenceKind, 23u);
  }
  Obj o(d.file("TAKE01PIC.MXF"));
  ASSERT_TRUE(o) << r.what;
  const CMFMXF* m = o.mxf();
  if (r.attachedAnc) {
    ASSERT_NE(m->SideFile(34), nullptr) << r.what;
    EXPECT_EQ(m->SideFile(34)->m_openPath, d.file(r.attachedAnc)) << r.what;
    EXPECT_EQ(m->SideFile(34)->m_essenceKind, 23u);
  } else {
    EXPECT_EQ(m->SideFile(34), nullptr) << r.what;
  }
  // The ancillary-data files add no channels, and no sound is read from
  // them: the sound children are the sound files alone.
  EXPECT_EQ(m->m_audio.wfx.channels, 2u) << r.what;
  EXPECT_EQ(m->m_audio.wfx.samplesPerSec, 48000u) << r.what;
  EXPECT_EQ(m->m_audio.wfx.bitsPerSample, 16u) << r.what;
  EXPECT_EQ(m->m_audio.fccHandler, 0x61657333u) << r.what;
  for (int i = 0; i < 34; ++i) {
    const CMFMXF* c = m->SideFile(i);
    if (c) {
      EXPECT_NE(c->m_essenceKind, 23u) << r.what << ": audio position " << i;
    }
  }
  ExpectPair(o, d.file(r.pair[0]), d.file(r.pair[1]));
  if (r.attachedAnc) ExpectAncOfFrames(o);
  // Closing closes every child once.
  EXPECT_EQ(o.base()->Close(), 0u);
  EXPECT_EQ(m->SideFile(34), nullptr);
  EXPECT_EQ(o.audioChildren(), 0);
}

const AncRow kAnc[] = {
    {"ancillary file after the sound", {"TAKE01A1.MXF", "TAKE01A2.MXF"}, {"TAKE01ZANC.MXF"}, nullptr,
     "TAKE01ZANC.MXF", {"TAKE01A1.MXF", "TAKE01A2.MXF"}},
    {"ancillary file before the sound", {"TAKE01B1.MXF", "TAKE01B2.MXF"}, {"TAKE01-ANC.MXF"}, nullptr,
     "TAKE01-ANC.MXF", {"TAKE01B1.MXF", "TAKE01B2.MXF"}},
    // One mono file is still served as a pair beside an ancillary file.
    {"one sound file and an ancillary file", {"TAKE01A1.MXF"}, {"TAKE01ZANC.MXF"}, nullptr, "TAKE01ZANC.MXF",
     {"TAKE01A1.MXF", "TAKE01A1.MXF"}},
    // The first ancillary file of the material is taken, a second is not.
    {"two ancillary files", {"TAKE01A1.MXF", "TAKE01A2.MXF"}, {"TAKE01X.MXF", "TAKE01Y.MXF"}, nullptr,
     "TAKE01X.MXF", {"TAKE01A1.MXF", "TAKE01A2.MXF"}},
    // Of other material: passed over.
    {"ancillary file of other material", {"TAKE01A1.MXF", "TAKE01A2.MXF"}, {}, "TAKE01-ANC.MXF", nullptr,
     {"TAKE01A1.MXF", "TAKE01A2.MXF"}},
    {"ancillary files of two materials", {"TAKE01A1.MXF", "TAKE01A2.MXF"}, {"TAKE01Y.MXF"}, "TAKE01X.MXF",
     "TAKE01Y.MXF", {"TAKE01A1.MXF", "TAKE01A2.MXF"}},
};
INSTANTIATE_TEST_SUITE_P(Folders, MxfSideAnc, ::testing::ValuesIn(kAnc),
                         [](const ::testing::TestParamInfo<AncRow>& i) { return CaseName(i.param.what); });

// ---------------------------------------------------------------------------
// Ancillary-data files listed by AS-02 bundles and AAF files.

struct ListRow {
  const char* what;
  const char* listName;
  uint32_t fileType;
  const char* dataUrl;   // the data track's locator
  const char* ancAt;     // where the ancillary-data file lies, in the bundle's folder
  const char* soundUrl;  // a sound track's locator (null: none)
  bool attached;
  uint8_t dataKind = 3;  // the data track's kind
  bool refused = false;  // the path is refused as outside the bundle's folder
};

void PrintTo(const ListRow& r, std::ostream* os) { *os << r.what; }

class MxfSideList : public ::testing::TestWithParam<ListRow> {};

TEST_P(MxfSideList, DataTrackNamesTheAncillaryChild)
{
  NEED_FIXTURES();
  const ListRow& r = GetParam();
  // The bundle lies in clip/; a path may lead out of it to the folder above.
  pt::TempDir d;
  auto in = [](const std::string& n) { return "clip/" + n; };
  Place(d, in("media/clip.mxf"), Fx().picture);
  Place(d, in(r.ancAt), Fx().ancOfPicture);
  std::vector<listfile::Package> packages = {{{1}, "media/clip.mxf"}, {{r.dataKind}, r.dataUrl}};
  if (r.soundUrl) {
    packages.push_back({{2}, r.soundUrl});
    Place(d, in(r.soundUrl), Fx().soundA);
  }
  const std::vector<uint8_t> list = listfile::ListFile(packages);
  ASSERT_TRUE(pt::writeFile(d.file(in(r.listName)), list.data(), list.size()));

  pt::LogWatch log;
  Obj o(d.file(in(r.listName)), r.fileType);
  ASSERT_TRUE(o) << r.what;
  const std::string text = log.fresh();
  const CMFMXF* m = o.mxf();
  EXPECT_EQ(m->m_openPath, d.file(in("media/clip.mxf")));
  // Listed sound whose path names vanc is never opened as sound.
  EXPECT_EQ(o.audioChildren(), 0) << r.what;
  EXPECT_EQ(text.find("Refused a path outside the clip folder") != std::string::npos, r.refused) << r.what << ": "
                                                                                                   << text;
  if (!r.attached) {
    EXPECT_EQ(m->SideFile(34), nullptr) << r.what;
    // The frames are read all the same, without ancillary data.
    pt::RawFrame f(o.base()->Read(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    EXPECT_EQ(o.base()->Read(1, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
    EXPECT_EQ(f.rec.captionLength, 0u);
    return;
  }
  ASSERT_NE(m->SideFile(34), nullptr) << r.what;
  EXPECT_EQ(m->SideFile(34)->m_essenceKind, 23u);
  char real[PATH_MAX];
  ASSERT_NE(realpath(d.file(in(r.ancAt)).c_str(), real), nullptr);
  EXPECT_EQ(m->SideFile(34)->m_openPath, real) << r.what;
  ExpectAncOfFrames(o);
  EXPECT_EQ(o.base()->Close(), 0u);
  EXPECT_EQ(m->SideFile(34), nullptr);
}

const ListRow kLists[] = {
    {"AS-02 bundle", "bundle.mxf", 0, "media/clip_anc.mxf", "media/clip_anc.mxf", nullptr, true},
    {"AAF file", "bundle.aaf", 172, "media/clip_anc.mxf", "media/clip_anc.mxf", nullptr, true},
    // A data file not where its locator says is looked for beside the list.
    {"AS-02 data file beside the list", "bundle.mxf", 0, "gone/clip_anc.mxf", "clip_anc.mxf", nullptr, true},
    {"AAF data file beside the list", "bundle.aaf", 172, "gone/clip_anc.mxf", "clip_anc.mxf", nullptr, true},
    {"listed sound naming vanc", "bundle.mxf", 0, "media/clip_anc.mxf", "media/clip_anc.mxf", "media/clip_vanc.mxf",
     true},
    {"data file missing", "bundle.mxf", 0, "media/gone.mxf", "media/clip_anc.mxf", nullptr, false},
    // Other data: an AAF file names the file as it is; an AS-02 bundle
    // names none.
    {"AAF other data", "bundle.aaf", 172, "media/clip_anc.mxf", "media/clip_anc.mxf", nullptr, true,
     listfile::kOtherData},
    {"AAF other data not at its place", "bundle.aaf", 172, "gone/clip_anc.mxf", "clip_anc.mxf", nullptr, false,
     listfile::kOtherData},
    {"AS-02 other data", "bundle.mxf", 0, "media/clip_anc.mxf", "media/clip_anc.mxf", nullptr, false,
     listfile::kOtherData},
    // Paths out of the bundle's folder are never opened.
    {"AS-02 data file above the bundle", "bundle.mxf", 0, "../clip_anc.mxf", "../clip_anc.mxf", nullptr, false, 3,
     true},
    {"AAF data file by an absolute path", "bundle.aaf", 172, "/etc/passwd", "media/clip_anc.mxf", nullptr, false, 3,
     true},
    {"AAF other data above the bundle", "bundle.aaf", 172, "../clip_anc.mxf", "../clip_anc.mxf", nullptr, false,
     listfile::kOtherData, true},
};
INSTANTIATE_TEST_SUITE_P(Lists, MxfSideList, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListRow>& i) { return CaseName(i.param.what); });

}  // namespace
