// Separate essence through the plug-in: OP-Atom sets whose sound lies in one
// file per channel, the sound of DCP and IMF packages found through the
// asset map and the playlists, refused paths, and the secondary file names
// of a clip's folder. Fixtures are made by ffmpeg; where ffmpeg cannot write
// a flavour (AES3 or clip-wrapped sound, OP-Atom with a sound track), the
// labels of its files are rewritten.
#include "kvresult.h"
#include "sidefixtures.h"

#include <map>

namespace {

using namespace side;

struct Fixtures {
  pt::TempDir dir;
  bool ok = false;
  std::string monoA1, monoA2, monoLong, monoExact1, monoExact2, video, cardVideo, legacyVideo, stereo, picture, pictureWithSound, sound24;
  std::string pictureUrn;
};

const Fixtures& Fx()
{
  static Fixtures* f = [] {
    auto* x = new Fixtures;
    if (!pt::haveFfmpeg() || x->dir.path().empty()) return x;
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    const std::string sine2 = "-f lavfi -i sine=frequency=880:sample_rate=48000 ";
    const std::string atom16 = " -c:a pcm_s16le -f mxf_opatom -mxf_audio_edit_rate 25";
    x->monoA1 = x->dir.file("a1.mxf");
    x->monoA2 = x->dir.file("a2.mxf");
    x->monoLong = x->dir.file("along.mxf");
    x->monoExact1 = x->dir.file("e1.mxf");
    x->monoExact2 = x->dir.file("e2.mxf");
    x->video = x->dir.file("v.mxf");
    x->cardVideo = x->dir.file("p2v.mxf");
    x->stereo = x->dir.file("st.mxf");
    x->legacyVideo = x->dir.file("legacy.mxf");
    x->picture = x->dir.file("pic.mxf");
    x->sound24 = x->dir.file("snd.mxf");
    x->pictureWithSound = x->dir.file("picsnd.mxf");
    const std::string op1a = x->dir.file("op1a.mxf");
    bool ok = Ffmpeg(sine + "-t 0.2" + atom16, x->monoA1) && Ffmpeg(sine2 + "-t 0.2" + atom16, x->monoA2) &&
              Ffmpeg(sine + "-t 0.4" + atom16, x->monoLong) &&
              Ffmpeg(sine + "-t 0.2 -fflags +bitexact" + atom16, x->monoExact1) &&
              Ffmpeg(sine2 + "-t 0.2 -fflags +bitexact" + atom16, x->monoExact2) &&
              Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 " + sine +
                         "-frames:v 5 -t 0.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -f mxf",
                     op1a) &&
              // An OP-Atom picture file whose material package has a sound track.
              Relabel(op1a, x->video, kOp1a, kOpAtom) &&
              // The same as clip-wrapped DV of a camera card.
              Relabel(x->video, x->cardVideo, kDvFrame, kDvClip) &&
              // Sound tracks of the older data definition name their source packages.
              Relabel(x->video, x->legacyVideo, kSoundDef, kLegacySoundDef) &&
              // A two-channel AES3 sound file (ffmpeg writes one channel per OP-Atom file).
              Relabel(x->monoA1, x->stereo, kOneChannel, kTwoChannels) && Relabel(x->stereo, x->stereo, kBwfFrame, kAes3Clip) &&
              Ffmpeg("-f lavfi -i testsrc=size=256x144:rate=24 -frames:v 3 -c:v jpeg2000 -pix_fmt yuv422p10le -f mxf",
                     x->picture) &&
              Ffmpeg(sine + "-t 0.125 -c:a pcm_s24le -f mxf_opatom -mxf_audio_edit_rate 24", x->sound24) &&
              Ffmpeg("-f lavfi -i testsrc=size=256x144:rate=24 " + sine +
                         "-frames:v 3 -t 0.125 -c:v jpeg2000 -pix_fmt yuv422p10le -c:a pcm_s24le -f mxf",
                     x->pictureWithSound);
    // The picture's package identifier: bytes 16 to 31 of its UMID.
    std::string umid = pt::runText("ffprobe -v error -show_entries stream_tags=file_package_umid -of csv=p=0 '" +
                                   x->picture + "'");
    if (ok && umid.size() >= 66) {
      std::string m = umid.substr(2 + 32, 32);
      for (char& c : m) c = static_cast<char>(tolower(c));
      x->pictureUrn = "urn:uuid:" + m.substr(0, 8) + "-" + m.substr(8, 4) + "-" + m.substr(12, 4) + "-" +
                      m.substr(16, 4) + "-" + m.substr(20, 12);
      x->ok = true;
    }
    return x;
  }();
  return *f;
}

// Sound-only files open once the sound set-up is in the build.
bool SoundFilesOpen()
{
  static int open = -1;
  if (open < 0) open = Obj(Fx().monoA1, 0x1000000u) ? 1 : 0;
  return open == 1;
}

#define NEED_FIXTURES()                                        \
  do {                                                         \
    if (!Fx().ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg made no fixtures";   \
    ASSERT_TRUE(Mxf().ok());                                   \
  } while (0)
#define NEED_SOUND_FILES()                                                                  \
  do {                                                                                      \
    ASSERT_TRUE(SoundFilesOpen()) << "a sound-only file does not open";                   \
  } while (0)

void Copy(const std::string& from, const std::string& to, const char* a = nullptr, const char* b = nullptr)
{
  ASSERT_TRUE(Relabel(from, to, a, b)) << to;
}

// ---------------------------------------------------------------------------
// Channel-numbered and numbered sibling files.

struct SetRow {
  const char* what;
  const char* open;                                // file of the set that is opened
  // name, source (0 A1, 1 A2, 2 long, 3 exact1, 4 exact2, 5 OP-Atom DV, 6 card DV, 7 stereo AES3)
  std::vector<std::pair<const char*, int>> files;
  const char* label;                               // sound label written (null: as ffmpeg wrote it)
  int children;                                    // audio children attached
  uint16_t channels;
  uint8_t arrangement;
  uint32_t fcc;  // audio code set by the search (0: not tested)
  uint16_t childChannels = 1;
};

void PrintTo(const SetRow& r, std::ostream* os) { *os << r.what; }

class MxfSideSet : public ::testing::TestWithParam<SetRow> {};

TEST_P(MxfSideSet, AttachesTheFilesOfTheClip)
{
  NEED_FIXTURES();
  NEED_SOUND_FILES();
  const SetRow& r = GetParam();
  pt::TempDir d;
  const std::string src[] = {Fx().monoA1,     Fx().monoA2, Fx().monoLong, Fx().monoExact1,
                             Fx().monoExact2, Fx().video,  Fx().cardVideo, Fx().stereo};
  for (const auto& f : r.files) {
    const std::string name = f.first;
    if (name.find('/') != std::string::npos) {
      ASSERT_EQ(pt::run("mkdir -p '" + d.file(name.substr(0, name.rfind('/'))) + "'"), 0);
    }
    if (f.second >= 5) Copy(src[f.second], d.file(f.first));
    else Copy(src[f.second], d.file(f.first), r.label ? kBwfFrame : nullptr, r.label);
  }
  // Every file of the set must open by itself (as a child, without a search
  // of its own) for the search to be judged.
  for (const auto& f : r.files)
    ASSERT_TRUE(Obj(d.file(f.first), 0x1000000u)) << f.first << " does not open by itself";
  Obj o(d.file(r.open));
  ASSERT_TRUE(o) << r.what;
  EXPECT_EQ(o.audioChildren(), r.children) << r.what;
  EXPECT_EQ(o.mxf()->m_audio.wfx.channels, r.channels) << r.what;
  EXPECT_EQ(o.mxf()->SideArrangement(), r.arrangement) << r.what;
  if (r.fcc) {
    EXPECT_EQ(o.mxf()->m_audio.fccHandler, r.fcc) << r.what;
  }
  for (int i = 0; i < r.children; ++i) {
    const CMFMXF* c = o.mxf()->SideFile(i);
    ASSERT_NE(c, nullptr) << r.what << " child " << i;
    EXPECT_EQ(c->m_audio.wfx.channels, r.childChannels) << r.what;
    EXPECT_EQ(c->m_audio.wfx.samplesPerSec, 48000u) << r.what;
  }
  if (r.children > 0) {
    EXPECT_EQ(o.mxf()->m_audio.wfx.samplesPerSec, 48000u) << r.what;
  }
}

const SetRow kSets[] = {
    // Channel files of one size, the opened one among them; a file of
    // another size is passed over and the first missing number ends them.
    {"AES3 channel files", "clip_A02.mxf",
     {{"clip_A01.mxf", 0}, {"clip_A02.mxf", 1}, {"clip_A03.mxf", 0}, {"clip_A04.mxf", 2}, {"clip_A06.mxf", 0}},
     kAes3Clip, 3, 3, 1, 0x61657333},
    // Files of channel pairs: A01, A03, A05 (A02 is not one of them).
    {"stereo channel files", "st_A01.mxf",
     {{"st_A01.mxf", 7}, {"st_A02.mxf", 7}, {"st_A03.mxf", 7}, {"st_A05.mxf", 7}, {"st_A09.mxf", 7}},
     nullptr, 3, 6, 2, 0x61657333, 2},
    {"lower-case channel names", "take_a01.mxf", {{"take_a01.mxf", 0}, {"take_a02.mxf", 1}, {"take_A03.mxf", 0}}, kAes3Clip, 2, 2, 1,
     0x61657333},
    // Broadcast Wave files are taken only when they are of the same material.
    {"wave files of one material", "m_A01.mxf", {{"m_A01.mxf", 3}, {"m_A02.mxf", 4}}, kBwfClip, 2, 2, 1, 0},
    // Of other material only the opened file itself remains, shown as a pair.
    {"wave files of other material", "o_A01.mxf", {{"o_A01.mxf", 0}, {"o_A02.mxf", 1}}, kBwfClip, 2, 2, 1, 0},
    {"one mono file becomes a pair", "solo_A01.mxf", {{"solo_A01.mxf", 0}}, kAes3Clip, 2, 2, 1, 0x61657333},
    // Frame-wrapped wave sound is not taken by the channel search: the own
    // channel stays.
    {"frame-wrapped wave files", "f_A01.mxf", {{"f_A01.mxf", 0}, {"f_A02.mxf", 1}}, nullptr, 0, 1, 0, 0},
    // An OP-Atom picture with a sound track: its numbered siblings, any kind.
    {"numbered siblings of a picture", "clip_v1.mxf", {{"clip_v1.mxf", 5}, {"clip_a1.mxf", 0}, {"clip_a2.mxf", 1}},
     nullptr, 2, 2, 1, 0},
    // Camera cards: the sound of VIDEO/<name> lies in AUDIO/<name><channel>.
    {"card folders", "C/VIDEO/0001AB.MXF",
     {{"C/VIDEO/0001AB.MXF", 6}, {"C/AUDIO/0001AB00.MXF", 0}, {"C/AUDIO/0001AB01.MXF", 1}, {"C/AUDIO/0002XY00.MXF", 0}},
     kAes3Clip, 2, 2, 1, 0},
    {"card folder in lower case", "c/video/0001AB.MXF", {{"c/video/0001AB.MXF", 6}, {"c/audio/0001AB00.MXF", 0}},
     kAes3Clip, 0, 0, 0, 0},
    {"numbered siblings with gaps", "clip_v1.mxf", {{"clip_v1.mxf", 5}, {"clip_a2.mxf", 0}, {"clip_a7.mxf", 1}},
     nullptr, 2, 2, 1, 0},
};
INSTANTIATE_TEST_SUITE_P(Rules, MxfSideSet, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<SetRow>& i) { return CaseName(i.param.what); });

TEST(MxfSideFiles, SourcePackageNamesFindTheSoundFiles)
{
  NEED_FIXTURES();
  NEED_SOUND_FILES();
  pt::TempDir d;
  Copy(Fx().legacyVideo, d.file("take.mxf"));
  std::string ref;
  {
    Obj alone(d.file("take.mxf"), 0x1000000u);
    ASSERT_TRUE(alone);
    ref = alone.mxf()->m_sourceRefName[0];
    ASSERT_GE(alone.mxf()->m_sourceRefCount, 1);
  }
  ASSERT_EQ(ref.size(), 8u);
  Copy(Fx().monoA1, d.file("A1" + ref + ".mxf"), kBwfFrame, kAes3Clip);
  Copy(Fx().monoA2, d.file("x" + ref + "y.mxf"), kBwfFrame, kBwfClip);
  Copy(Fx().monoA1, d.file("other.mxf"), kBwfFrame, kAes3Clip);  // names no package
  Copy(Fx().monoA1, d.file("A3" + ref + ".mxf"));                 // frame-wrapped wave: not taken
  Obj o(d.file("take.mxf"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o.audioChildren(), 2);
  EXPECT_EQ(o.mxf()->m_audio.wfx.channels, 2u);
  EXPECT_EQ(o.mxf()->SideArrangement(), 1);
  ASSERT_NE(o.mxf()->SideFile(1), nullptr);
  EXPECT_EQ(o.mxf()->SideFile(0)->m_openPath, d.file("A1" + ref + ".mxf"));
  EXPECT_EQ(o.mxf()->SideFile(1)->m_openPath, d.file("x" + ref + "y.mxf"));

  // The pair read through the picture file is the two sound files side by
  // side, sample for sample as ffmpeg decodes them.
  std::vector<uint8_t> left, right;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + Fx().monoA1 + "' -f s16le -", &left), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + Fx().monoA2 + "' -f s16le -", &right), 0);
  const uint32_t count = 1000;
  ASSERT_GE(std::min(left.size(), right.size()), size_t(count + 300) * 2);
  for (uint32_t start : {0u, 300u}) {
    pt::RawFrame r(count * 4);
    ASSERT_EQ(o.base()->Read(start, count, 3, MF_READ_AUDIO, r.get(), nullptr), 0u) << start;
    ASSERT_EQ(r.rec.length, count * 4) << start;
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = size_t(start + i) * 2;
      ASSERT_TRUE(std::equal(left.begin() + long(at), left.begin() + long(at + 2), r.buf.begin() + long(i) * 4) &&
                  std::equal(right.begin() + long(at), right.begin() + long(at + 2), r.buf.begin() + long(i) * 4 + 2))
          << "sample " << start + i;
    }
  }
}

TEST(MxfSideFiles, ChildrenNeverSearchAndCloseWithTheParent)
{
  NEED_FIXTURES();
  NEED_SOUND_FILES();
  pt::TempDir d;
  Copy(Fx().monoA1, d.file("x_A01.mxf"), kBwfFrame, kAes3Clip);
  Copy(Fx().monoA2, d.file("x_A02.mxf"), kBwfFrame, kAes3Clip);
  {
    // Opened as a child, the file finds none of its siblings.
    Obj child(d.file("x_A01.mxf"), 0x1000000u);
    ASSERT_TRUE(child);
    EXPECT_EQ(child.audioChildren(), 0);
    // Nor with bit 0x200000.
    Obj quiet(d.file("x_A01.mxf"), 0x200000u);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet.audioChildren(), 0);
  }
  Obj o(d.file("x_A01.mxf"));
  ASSERT_TRUE(o);
  ASSERT_EQ(o.audioChildren(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(o.mxf()->SideFile(i)->SideFile(0), nullptr);
  EXPECT_EQ(o.base()->Close(), 0u);
  EXPECT_EQ(o.audioChildren(), 0);
  EXPECT_EQ(o.mxf()->SideArrangement(), 0);
  EXPECT_EQ(o.base()->Close(), 0u);
}

// ---------------------------------------------------------------------------
// Digital-cinema and interoperable master packages.

enum Playlist { kDcp, kDcpOtherPicture, kImf, kNoPlaylist };

struct PackageRow {
  const char* what;
  const char* assetMapName;
  bool assetMapIsXml;
  Playlist playlist;
  std::string soundPath;   // the asset's chunk path
  bool brokenXmlBeside;    // a document of the folder that does not parse
  const char* soundLabel;  // the sound file's label rewritten (null: Broadcast Wave as written)
  bool linkOut;            // soundPath is a link to a file outside the package
  bool attached;
  const char* logged;      // text the log must show (null: none of the refusals)
};

void PrintTo(const PackageRow& r, std::ostream* os) { *os << r.what; }

class MxfPackage : public ::testing::TestWithParam<PackageRow> {};

std::string AssetMapXml(const std::string& soundPath)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<AssetMap xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\"><Id>urn:uuid:0</Id><AssetList>"
         "<Asset><Id>urn:uuid:c0000000-0000-0000-0000-000000000001</Id><ChunkList><Chunk><Path>CPL_1.xml</Path>"
         "</Chunk></ChunkList></Asset>"
         "<Asset><Id>urn:uuid:50000000-0000-0000-0000-000000000005</Id><ChunkList><Chunk><Path>" +
         soundPath + "</Path></Chunk></ChunkList></Asset></AssetList></AssetMap>\n";
}

std::string PlaylistXml(Playlist p, const std::string& pictureUrn)
{
  const std::string sound = "urn:uuid:50000000-0000-0000-0000-000000000005";
  if (p == kImf)
    return "<?xml version=\"1.0\"?><CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/2067-3/2016\" "
           "xmlns:cc=\"http://www.smpte-ra.org/schemas/2067-2/2016\"><SegmentList><Segment><SequenceList>"
           "<cc:MainImageSequence><Id>urn:uuid:1</Id></cc:MainImageSequence><cc:MainAudioSequence><Id>urn:uuid:2</Id>"
           "<ResourceList><Resource><TrackFileId>" +
           sound + "</TrackFileId></Resource></ResourceList></cc:MainAudioSequence></SequenceList></Segment>"
                   "</SegmentList></CompositionPlaylist>\n";
  const std::string picture = p == kDcp ? pictureUrn : "urn:uuid:99999999-0000-0000-0000-000000000000";
  return "<?xml version=\"1.0\"?><CompositionPlaylist xmlns=\"http://www.digicine.com/PROTO-ASDCP-CPL-20040511#\">"
         "<ReelList><Reel><Id>urn:uuid:r</Id><AssetList><MainPicture><Id>" +
         picture + "</Id><EditRate>24 1</EditRate></MainPicture><MainSound><Id>" + sound +
         "</Id></MainSound></AssetList></Reel></ReelList></CompositionPlaylist>\n";
}

TEST_P(MxfPackage, SoundIsFoundOnlyInsideThePackage)
{
  NEED_FIXTURES();
  const PackageRow& r = GetParam();
  if (r.attached) {
    NEED_SOUND_FILES();
  }
  pt::TempDir d, outside;
  ASSERT_EQ(pt::run("mkdir -p '" + d.file("pkg") + "'"), 0);
  auto in = [&](const std::string& n) { return d.file("pkg/" + n); };
  Copy(Fx().picture, in("pic.mxf"));
  Copy(Fx().sound24, in("snd.mxf"), r.soundLabel ? kBwfFrame : nullptr, r.soundLabel);
  if (r.linkOut) {
    Copy(Fx().sound24, outside.file("snd.mxf"));
    ASSERT_EQ(symlink(outside.file("snd.mxf").c_str(), in(r.soundPath).c_str()), 0);
  }
  ASSERT_TRUE(pt::writeFile(in(r.assetMapName), r.assetMapIsXml ? AssetMapXml(r.soundPath) : "PK\x03\x04 not xml"));
  if (r.playlist != kNoPlaylist) {
    ASSERT_TRUE(pt::writeFile(in("CPL_1.xml"), PlaylistXml(r.playlist, Fx().pictureUrn)));
  }
  if (r.brokenXmlBeside) {
    ASSERT_TRUE(pt::writeFile(in("A_notes.xml"), "<unclosed><x>"));
  }

  if (r.attached) {
    ASSERT_TRUE(Obj(in("snd.mxf"), 0x1000000u)) << "the sound file does not open by itself";
  }
  pt::LogWatch log;
  Obj o(in("pic.mxf"));
  ASSERT_TRUE(o) << r.what;
  std::string text = log.fresh();
  EXPECT_EQ(o.mxf()->SideFile(0) != nullptr, r.attached) << r.what;
  if (r.attached) {
    const CMFMXF* c = o.mxf()->SideFile(0);
    EXPECT_EQ(c->m_essenceKind, r.soundLabel ? 9u : 14u);
    EXPECT_EQ(o.mxf()->m_audio.wfx.channels, 1u);
    EXPECT_EQ(o.mxf()->SideArrangement(), 1);  // mono
    EXPECT_EQ(o.mxf()->m_audio.wfx.bitsPerSample, 24u);
    EXPECT_EQ(o.audioChildren(), 1);
  } else {
    EXPECT_EQ(o.audioChildren(), 0) << r.what;
  }
  if (r.logged) {
    EXPECT_NE(text.find(r.logged), std::string::npos) << r.what << ": " << text;
  } else {
    EXPECT_EQ(text.find("Refused"), std::string::npos) << r.what << ": " << text;
    EXPECT_EQ(text.find("not XML"), std::string::npos) << r.what << ": " << text;
  }
}

const PackageRow kPackages[] = {
    {"DCP playlist of this picture", "ASSETMAP.xml", true, kDcp, "snd.mxf", false, nullptr, false, true, nullptr},
    {"asset map without extension", "assetmap", true, kDcp, "snd.mxf", false, nullptr, false, true, nullptr},
    {"IMF playlist", "ASSETMAP.xml", true, kImf, "snd.mxf", false, nullptr, false, true, nullptr},
    {"clip-wrapped wave sound", "Assetmap.xml", true, kDcp, "snd.mxf", false, kBwfClip, false, true, nullptr},
    {"a broken document beside the playlist", "ASSETMAP.xml", true, kDcp, "snd.mxf", true, nullptr, false, true,
     "Package document is not XML"},
    {"DCP playlist of another picture", "ASSETMAP.xml", true, kDcpOtherPicture, "snd.mxf", false, nullptr, false,
     false, nullptr},
    {"no playlist", "ASSETMAP.xml", true, kNoPlaylist, "snd.mxf", false, nullptr, false, false, nullptr},
    {"AES3 sound is not taken", "ASSETMAP.xml", true, kDcp, "snd.mxf", false, kAes3Clip, false, false, nullptr},
    {"missing sound file", "ASSETMAP.xml", true, kDcp, "gone.mxf", false, nullptr, false, false, nullptr},
    {"asset map that is not XML", "ASSETMAP.xml", false, kDcp, "snd.mxf", false, nullptr, false, false,
     "Asset map is not XML"},
    {"escape by parent folders", "ASSETMAP.xml", true, kDcp, "../../../../../../../etc/passwd", false, nullptr,
     false, false, "Refused a path outside the clip folder"},
    {"escape by Windows separators", "ASSETMAP.xml", true, kDcp, "..\\..\\snd.mxf", false, nullptr, false, false,
     "Refused a path outside the clip folder"},
    {"absolute path", "ASSETMAP.xml", true, kDcp, "/etc/passwd", false, nullptr, false, false,
     "Refused a path outside the clip folder"},
    {"link out of the package", "ASSETMAP.xml", true, kDcp, "snd_link.mxf", false, nullptr, true, false,
     "Refused a path outside the clip folder"},
    {"sound path naming the picture itself", "ASSETMAP.xml", true, kDcp, "./pic.mxf", false, nullptr, false, false,
     "names itself"},
};
INSTANTIATE_TEST_SUITE_P(AssetMaps, MxfPackage, ::testing::ValuesIn(kPackages),
                         [](const ::testing::TestParamInfo<PackageRow>& i) { return CaseName(i.param.what); });

TEST(MxfSideFiles, OwnSoundOfAPictureStaysWhenThePackageHasNoneForIt)
{
  NEED_FIXTURES();
  pt::TempDir d;
  Copy(Fx().pictureWithSound, d.file("picsnd.mxf"));
  Copy(Fx().sound24, d.file("snd.mxf"));
  ASSERT_TRUE(pt::writeFile(d.file("ASSETMAP.xml"), AssetMapXml("snd.mxf")));
  ASSERT_TRUE(pt::writeFile(d.file("CPL_1.xml"), PlaylistXml(kDcpOtherPicture, Fx().pictureUrn)));
  Obj o(d.file("picsnd.mxf"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o.mxf()->SideFile(0), nullptr);
  EXPECT_EQ(o.mxf()->m_audio.wfx.channels, 1u);
  EXPECT_EQ(o.mxf()->m_audio.wfx.bitsPerSample, 24u);
}

// ---------------------------------------------------------------------------
// Secondary file names.

TEST(MxfSideFiles, SecondaryNamesOfThePackageFolderInOrder)
{
  NEED_FIXTURES();
  pt::TempDir d;
  Copy(Fx().picture, d.file("pic.mxf"));
  for (const char* n : {"notes.xml", "PKL_1.xml", "edit.aaf", "CPL_1.xml", "VOLINDEX.xml", "ASSETMAP.xml", "x.txt"})
    ASSERT_TRUE(pt::writeFile(d.file(n), "<x/>"));
  Obj o(d.file("pic.mxf"));
  ASSERT_TRUE(o);
  CAMediaFile* b = o.base();
  const uint32_t ref = MF_READ_SECONDARY_NAME | 0x08000000u;
  pt::Frame f(8192);
  ASSERT_NE(f.get(), nullptr);
  // Without the reference bit nothing is listed.
  EXPECT_EQ(b->Read(0, 1, 1, MF_READ_SECONDARY_NAME, f.get(), nullptr), 0xFFFFFFFFu);
  const std::vector<std::string> want = {"ASSETMAP.xml", "VOLINDEX.xml", "CPL_1.xml", "PKL_1.xml", "notes.xml",
                                         "edit.aaf"};
  for (uint32_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(b->Read(1, 1, i + 1, ref, f.get(), nullptr), 0u) << i;
    EXPECT_STREQ(reinterpret_cast<const char*>(f->data), d.file(want[i]).c_str()) << i;
    EXPECT_EQ(f->refSize, 24u);
    EXPECT_EQ(f->position, 0);
  }
  EXPECT_EQ(b->Read(0, 1, uint32_t(want.size() + 1), ref, f.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(b->Read(0, 1, 0, ref, f.get(), nullptr), 0xFFFFFFFFu);
  // The folder is listed once per object: a file added later is not seen.
  ASSERT_TRUE(pt::writeFile(d.file("late.xml"), "<x/>"));
  EXPECT_EQ(b->Read(0, 1, uint32_t(want.size() + 1), ref, f.get(), nullptr), 0xFFFFFFFFu);
  // A buffer too small for the name gets nothing.
  pt::RawFrame small(4);
  EXPECT_EQ(b->Read(0, 1, 1, ref, small.get(), nullptr), 0xFFFFFFFFu);
}

}  // namespace
