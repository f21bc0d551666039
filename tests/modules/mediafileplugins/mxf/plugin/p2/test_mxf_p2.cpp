// Clips recorded as several MXF files, read through the host as one clip:
// spanned clips (NAME01, NAME02, ... beside NAME.CIF) and P2 card clips
// (CONTENTS/VIDEO, AUDIO and CLIP folders with clip files written here).
// The segments are cut by ffmpeg from one source with continuing
// timecode; every frame read across the joins is the packet ffmpeg copies
// out of the segment that holds it.
#include "mxf/plugin/relabel.h"
#include "mxffixtures.h"
#include "plugin_test_util.h"

#include <algorithm>
#include <climits>
#include <random>

#include "kvresult.h"
#include "tcconv.h"
#include "xjqutil.h"

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

// Frames [from, to) of the test source as one file.
std::string Cut(const std::string& out, int from, int to, const char* tc, const char* format, bool sound)
{
  char cmd[2048];
  char audio[256] = "";
  if (sound)
    std::snprintf(audio, sizeof audio, ";[1:a]atrim=start_sample=%d:end_sample=%d,asetpts=PTS-STARTPTS[a]", from * 1920,
                  to * 1920);
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=r=48000 "
                "-filter_complex \"[0:v]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS[v]%s\" -map \"[v]\" %s "
                "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s16le -timecode %s -f %s '%s'",
                from, to, audio, sound ? "-map \"[a]\"" : "", tc, format, out.c_str());
  return pt::run(cmd) == 0 ? out : std::string();
}

Packets PacketsOf(const std::string& path)
{
  Packets out;
  std::string data = path + ".bin";
  if (pt::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v -c copy -f data '" + data + "'") != 0) return out;
  std::vector<uint8_t> all = pt::readFile(data);
  size_t at = 0;
  for (const auto& p : mxffix::VideoPackets(path)) {
    size_t n = size_t(p.size);
    if (at + n > all.size()) break;
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    at += n;
  }
  unlink(data.c_str());
  return out;
}

// The "Relation" block of a clip in a shot: its offset, the shot's first
// clip and the clip that follows ("" none).
std::string Rel(int offset, const std::string& top, const std::string& next)
{
  std::string r = "<Relation><OffsetInShot>" + std::to_string(offset) + "</OffsetInShot><Connection><Top><ClipName>" +
                  top + "</ClipName></Top>";
  if (!next.empty()) r += "<Next><ClipName>" + next + "</ClipName></Next>";
  return r + "</Connection></Relation>";
}

// A clip file of the card; `relation` empty makes a clip of its own.
std::string ClipXml(const std::string& name, int duration, const std::string& relation,
                    const std::string& rate = "25p", const char* drop = nullptr,
                    const std::string& tc = "10:00:00:00")
{
  std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main xmlns=\"urn:schemas-Professional-Plug-in:P2:ClipMetadata:v3.1\">\n"
                  "<ClipContent><ClipName>" + name + "</ClipName><GlobalClipID>060A2B340101010501010D43130000" + name +
                  "</GlobalClipID><Duration>" + std::to_string(duration) + "</Duration>\n";
  r += "<EssenceList><Video><Codec>DNxHR</Codec><FrameRate";
  if (drop) r += std::string(" DropFrameFlag=\"") + drop + "\"";
  r += ">" + rate + "</FrameRate><StartTimecode>" + tc +
       "</StartTimecode><StartBinaryGroup>12:34:56:78</StartBinaryGroup></Video></EssenceList>\n";
  r += relation;
  r += "<ClipMetadata><UserClipName>Take " + name + "</UserClipName><Device><Manufacturer>Panasonic</Manufacturer>"
       "<ModelName>AJ-TEST</ModelName></Device></ClipMetadata></ClipContent></P2Main>\n";
  return r;
}

// Files made once per process.
struct Fixtures {
  pt::TempDir dir;
  std::string seg[3];        // OP1a segments with sound: frames 0-24, 25-49, 50-59
  std::string atom[2];       // OP-Atom pictures: frames 0-24, 25-49
  std::string atomSound[2];  // OP-Atom mono sound of the same frames
  // The video packets of a segment (OP1a segments, else OP-Atom pictures),
  // taken out by ffmpeg on first use.
  const Packets& packets(bool op1a, int i)
  {
    Packets& p = (op1a ? segPackets : atomPackets)[i];
    if (p.empty()) p = PacketsOf(op1a ? seg[i] : atom[i]);
    return p;
  }
  // Packet k of a segment; empty when ffmpeg did not give it.
  const std::vector<uint8_t>& packet(bool op1a, int i, size_t k)
  {
    static const std::vector<uint8_t> none;
    const Packets& p = packets(op1a, i);
    return k < p.size() ? p[k] : none;
  }
  Packets segPackets[3], atomPackets[2];
  std::string spanned;       // folder of SHOT01..03.MXF and SHOT.CIF
  std::string card;          // CONTENTS folder of a two-clip shot
  bool ok = false;

  Fixtures()
  {
    if (!pt::haveFfmpeg() || dir.path().empty()) return;
    const char* tcs[3] = {"10:00:00:00", "10:00:01:00", "10:00:02:00"};
    const int cuts[4] = {0, 25, 50, 60};
    for (int i = 0; i < 3; ++i) {
      seg[i] = Cut(dir.file("seg" + std::to_string(i) + ".mxf"), cuts[i], cuts[i + 1], tcs[i], "mxf", true);
      if (seg[i].empty()) return;
    }
    for (int i = 0; i < 2; ++i) {
      atom[i] = Cut(dir.file("atom" + std::to_string(i) + ".mxf"), cuts[i], cuts[i + 1], tcs[i], "mxf_opatom", false);
      if (atom[i].empty()) return;
      char cmd[1024];
      atomSound[i] = dir.file("sound" + std::to_string(i) + ".mxf");
      std::snprintf(cmd, sizeof cmd,
                    "ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000 -af atrim=start_sample=%d:end_sample=%d "
                    "-ac 1 -c:a pcm_s16le -timecode %s -f mxf_opatom '%s'",
                    cuts[i] * 1920, cuts[i + 1] * 1920, tcs[i], atomSound[i].c_str());
      if (pt::run(cmd) != 0) return;
    }
    spanned = dir.file("span");
    mkdir(spanned.c_str(), 0755);
    for (int i = 0; i < 3; ++i)
      if (link(seg[i].c_str(), (spanned + "/SHOT0" + std::to_string(i + 1) + ".MXF").c_str()) != 0) return;
    pt::writeFile(spanned + "/SHOT.CIF", "clip information\n");
    card = MakeCard("card", {{"0001AB", ClipXml("0001AB", 25, Rel(0, "0001AB", "0002AB"))},
                             {"0002AB", ClipXml("0002AB", 25, Rel(25, "0001AB", ""))}});
    ok = !card.empty();
  }

  // A card folder: clip i gets the pictures and sound of segment i (hard
  // links: a symbolic link would lead out of the card) and the clip file
  // given; answers its CONTENTS folder.
  std::string MakeCard(const std::string& name, const std::vector<std::pair<std::string, std::string>>& clips,
                       const std::string& video = "VIDEO", const std::string& clip = "CLIP",
                       const std::string* pictures = nullptr, const std::string* sounds = nullptr)
  {
    if (!pictures) pictures = atom;
    if (!sounds) sounds = atomSound;
    std::string c = dir.file(name);
    std::string contents = c + "/CONTENTS";
    for (std::string sub : {std::string(), std::string("/CONTENTS"), "/CONTENTS/" + video, std::string("/CONTENTS/AUDIO"),
                            "/CONTENTS/" + clip})
      mkdir((c + sub).c_str(), 0755);
    for (size_t i = 0; i < clips.size(); ++i) {
      const std::string& id = clips[i].first;
      if (i < 2) {
        if (link(pictures[i].c_str(), (contents + "/" + video + "/" + id + ".MXF").c_str()) != 0) return "";
        if (link(sounds[i].c_str(), (contents + "/AUDIO/" + id + "00.MXF").c_str()) != 0) return "";
      }
      if (!clips[i].second.empty()) pt::writeFile(contents + "/" + clip + "/" + id + ".XML", clips[i].second);
    }
    return contents;
  }
};

Fixtures& Fix()
{
  static Fixtures f;
  return f;
}

// The pictures and sound of a DV card, frames 0-24 and 25-49 with
// continuing timecode: clip-wrapped DV of OP-Atom whose material package
// has a sound track, as the camera writes it (ffmpeg's OP1a files
// relabelled), and mono AES3 sound of another tone in files of their own.
struct DvCard {
  std::string picture[2], sound[2];
  bool ok = false;
  DvCard()
  {
    Fixtures& fx = Fix();
    const char* tcs[2] = {"10:00:00:00", "10:00:01:00"};
    for (int i = 0; i < 2; ++i) {
      const int from = 25 * i, to = 25 * (i + 1);
      const std::string op1a = fx.dir.file("dv" + std::to_string(i) + "op1a.mxf");
      const std::string wave = fx.dir.file("dv" + std::to_string(i) + "wave.mxf");
      picture[i] = fx.dir.file("dv" + std::to_string(i) + ".mxf");
      sound[i] = fx.dir.file("dv" + std::to_string(i) + "aes3.mxf");
      char cmd[2048];
      std::snprintf(cmd, sizeof cmd,
                    "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 "
                    "-filter_complex \"[0:v]trim=start_frame=%d:end_frame=%d,setpts=PTS-STARTPTS[v];"
                    "[1:a]atrim=start_sample=%d:end_sample=%d,asetpts=PTS-STARTPTS[a]\" -map \"[v]\" -map \"[a]\" "
                    "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 1 -timecode %s -f mxf '%s'",
                    from, to, from * 1920, to * 1920, tcs[i], op1a.c_str());
      if (pt::run(cmd) != 0) return;
      if (!mxfrelabel::Relabel(op1a, picture[i], mxfrelabel::kOp1a, mxfrelabel::kOpAtom) ||
          !mxfrelabel::Relabel(picture[i], picture[i], mxfrelabel::kDvFrame, mxfrelabel::kDvClip))
        return;
      std::snprintf(cmd, sizeof cmd,
                    "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=1000:r=48000 "
                    "-af atrim=start_sample=%d:end_sample=%d -ac 1 -c:a pcm_s16le -timecode %s -f mxf_opatom "
                    "-mxf_audio_edit_rate 25 '%s'",
                    from * 1920, to * 1920, tcs[i], wave.c_str());
      if (pt::run(cmd) != 0) return;
      if (!mxfrelabel::Relabel(wave, sound[i], mxfrelabel::kBwfFrame, mxfrelabel::kAes3Clip)) return;
    }
    ok = true;
  }
};

const DvCard& Dv()
{
  static DvCard d;
  return d;
}

struct Clip {
  MFHANDLE h = nullptr;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  XJQAUDIO aud{};
  uint32_t video = 0, audio = 0;
  explicit Clip(const std::string& path)
  {
    h = mfOpen(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (!h) return;
    mfChannels(&h, &video, &audio, nullptr);
    mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
    if (audio) mfGetFileInfo(&h, audio, nullptr, nullptr, &aud, nullptr);
  }
  ~Clip()
  {
    if (h) mfClose(&h);
  }
  uint32_t read(uint32_t frame, std::vector<uint8_t>* out, DFRAME* info = nullptr)
  {
    uint32_t size = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    if (size == 0) return KVERR_MF_NO_DATA;
    pt::RawFrame f(size);
    uint32_t r = mfReadFrame(&h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
    if (r == 0) out->assign(f.buf.begin(), f.buf.begin() + f.rec.length);
    if (info) *info = f.rec;
    return r;
  }
  std::string text(int id)
  {
    XJQINFO info{};
    mfGetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info);
    std::string t = info.text[id] ? info.text[id] : "";
    xjqInfoDelete(&info);
    return t;
  }
  int32_t number(int id)
  {
    XJQINFO info{};
    mfGetFileInfo(&h, 1, nullptr, nullptr, nullptr, &info);
    int32_t v = xjqInfoNumber(&info, id);
    xjqInfoDelete(&info);
    return v;
  }
};

uint32_t TcFrames(const char* text, uint32_t type)
{
  uint32_t f = 0;
  tcconvTextToFrames(text, type, &f);
  return f;
}

// --- A clip of several files plays as one ------------------------------

struct Layout {
  const char* name;
  const char* open;  // file opened, inside the layout's folder
  bool spanned;
};

class MxfSegmentedClip : public ::testing::TestWithParam<Layout> {};

TEST_P(MxfSegmentedClip, FramesAcrossTheJoinsAreTheSegmentsPackets)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the segments";
  const Layout& l = GetParam();
  Packets expected;
  std::vector<std::string> files;
  for (int i = 0; i < (l.spanned ? 3 : 2); ++i) {
    const Packets& p = fx.packets(l.spanned, i);
    ASSERT_FALSE(p.empty());
    expected.insert(expected.end(), p.begin(), p.end());
    files.push_back(l.spanned ? fx.spanned + "/SHOT0" + std::to_string(i + 1) + ".MXF"
                              : fx.card + "/VIDEO/000" + std::to_string(i + 1) + "AB.MXF");
  }
  Clip c((l.spanned ? fx.spanned : fx.card) + "/" + l.open);
  ASSERT_NE(c.h, nullptr);
  const uint32_t n = uint32_t(expected.size());
  EXPECT_EQ(c.sys.totalFrames, n);
  EXPECT_EQ(c.vid.length, n);
  EXPECT_EQ(mfGetObject(&c.h)->Length(), n);
  EXPECT_EQ(c.vid.bmi.width, 320);

  std::vector<uint8_t> got;
  const uint32_t tc0 = TcFrames("10:00:00:00", 8);
  for (uint32_t i = 0; i < n; ++i) {
    DFRAME rec{};
    ASSERT_EQ(c.read(i, &got, &rec), 0u) << "frame " << i;
    EXPECT_TRUE(got == expected[i]) << "frame " << i << ": " << got.size() << " bytes, ffmpeg " << expected[i].size();
    EXPECT_EQ(rec.frameNumber, int32_t(i));
    EXPECT_EQ(rec.tc1, tc0 + i) << "frame " << i;
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::mt19937 rng(11);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    ASSERT_EQ(c.read(i, &got), 0u) << "frame " << i;
    EXPECT_TRUE(got == expected[i]) << "frame " << i;
  }
  // Reading on continues across the join.
  ASSERT_EQ(c.read(24, &got), 0u);
  pt::RawFrame next(uint32_t(expected[25].size() + 4096));
  ASSERT_EQ(mfReadFrame(&c.h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, next.get(), nullptr), 0u);
  EXPECT_EQ(next.rec.frameNumber, 25);
  EXPECT_TRUE(std::vector<uint8_t>(next.buf.begin(), next.buf.begin() + next.rec.length) == expected[25]);

  // A reference names the segment file and the packet's place in it.
  for (uint32_t i : {3u, 30u, n - 1}) {
    std::vector<char> name(4096);
    DFRAME ref{};
    ref.version = DFRAME_VERSION;
    ref.data = reinterpret_cast<uint8_t*>(name.data());
    ref.capacity = uint32_t(name.size());
    ASSERT_EQ(mfReadFrame(&c.h, i, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &ref, nullptr), 0u) << i;
    const std::string& file = files[i / 25];
    char real[PATH_MAX];
    ASSERT_NE(realpath(file.c_str(), real), nullptr);
    EXPECT_EQ(std::string(name.data()), real) << i;
    std::vector<uint8_t> bytes = pt::readFile(file);
    ASSERT_EQ(ref.refSize, expected[i].size());
    ASSERT_LE(size_t(ref.position) + ref.refSize, bytes.size());
    EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), bytes.begin() + long(ref.position))) << i;
  }
  // Every frame of these files is a key frame, in whichever segment.
  EXPECT_EQ(mfFindKeyFrame(&c.h, 1, 1, 30, 2), 30u);
  EXPECT_EQ(mfFindKeyFrame(&c.h, 1, 1, 7, 1), 7u);

  // The end: a clear result, nothing read.
  pt::RawFrame past(16);
  EXPECT_EQ(mfReadFrame(&c.h, n, 1, 1, MF_READ_VIDEO, past.get(), nullptr), 0xE8023029u);
  EXPECT_EQ(mfReadFrame(&c.h, n + 1000, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, past.get(), nullptr), 0xE8024005u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MxfSegmentedClip,
                         ::testing::Values(Layout{"SpannedFromFirst", "SHOT01.MXF", true},
                                           Layout{"SpannedFromLast", "SHOT03.MXF", true},
                                           Layout{"P2ShotFromFirst", "VIDEO/0001AB.MXF", false},
                                           Layout{"P2ShotFromSecond", "VIDEO/0002AB.MXF", false}),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

// Sound across a join: the samples of both segments, as ffmpeg decodes them.
TEST(MxfSegmentedClipSound, ReadAcrossTheJoinGivesBothSegments)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the segments";
  Clip c(fx.spanned + "/SHOT01.MXF");
  ASSERT_NE(c.h, nullptr);
  ASSERT_NE(c.audio, 0u) << "the segment files offer no sound to read";
  EXPECT_EQ(c.aud.length, 60u * 1920u);
  // Sound comes in pairs: a mono track is on both sides.
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> part;
    pt::run("ffmpeg -nostdin -v error -i '" + fx.seg[i] + "' -map 0:a -f s16le -", &part);
    for (size_t k = 0; k + 1 < part.size(); k += 2)
      pcm.insert(pcm.end(), {part[k], part[k + 1], part[k], part[k + 1]});
  }
  const uint32_t align = 4;
  const uint32_t from = 48000 - 100, count = 300;
  pt::RawFrame f(count * align * 2);
  ASSERT_EQ(mfReadFrame(&c.h, from, count, 3, MF_READ_AUDIO, f.get(), nullptr), 0u);
  ASSERT_EQ(f.rec.length, count * align);
  EXPECT_TRUE(std::equal(f.buf.begin(), f.buf.begin() + f.rec.length, pcm.begin() + long(from * align)));
}

// --- Clip files of a P2 card -------------------------------------------

TEST(MxfP2Card, ClipFileFillsTheInformationAndTimecode)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  Clip c(fx.card + "/VIDEO/0001AB.MXF");
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.text(33), "Take 0001AB");
  EXPECT_EQ(c.text(82), "060A2B340101010501010D431300000001AB");
  EXPECT_EQ(c.text(59), "Panasonic");
  EXPECT_EQ(c.text(63), "AJ-TEST");
  EXPECT_EQ(c.number(XJQID_TIMECODE), int32_t(TcFrames("10:00:00:00", 8)));
  EXPECT_EQ(c.number(XJQID_TIMECODE_TYPE), 8);
  DFRAME rec{};
  std::vector<uint8_t> got;
  ASSERT_EQ(c.read(40, &got, &rec), 0u);
  EXPECT_EQ(rec.tc1, TcFrames("10:00:01:15", 8));
  EXPECT_EQ(rec.ub1, 0x12345678u);
}

TEST(MxfP2Card, SoundFilesBesideThePicturesAreNotClips)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  const DvCard& dv = Dv();
  ASSERT_TRUE(dv.ok) << "ffmpeg could not make the DV card";
  std::string card = fx.MakeCard("dvcard",
                                 {{"0001AB", ClipXml("0001AB", 25, Rel(0, "0001AB", "0002AB"))},
                                  {"0002AB", ClipXml("0002AB", 25, Rel(25, "0001AB", ""))}},
                                 "VIDEO", "CLIP", dv.picture, dv.sound);
  ASSERT_FALSE(card.empty());
  // The sound file opens as the plain file it is, never as the two-clip
  // shot.
  Clip c(card + "/AUDIO/0001AB00.MXF");
  ASSERT_NE(c.h, nullptr);
  EXPECT_LT(c.sys.totalFrames, 50u);
  EXPECT_EQ(c.aud.length, 25u * 1920u);
  // The pictures' sound is the file of each clip in AUDIO beside VIDEO.
  Clip v(card + "/VIDEO/0001AB.MXF");
  ASSERT_NE(v.h, nullptr);
  EXPECT_EQ(v.sys.totalFrames, 50u);
  ASSERT_NE(v.audio, 0u) << "no sound attached to the card's pictures";
  EXPECT_EQ(v.aud.length, 50u * 1920u);
  EXPECT_EQ(v.aud.wfx.samplesPerSec, 48000u);

  // The samples, across the join too, are those of the AUDIO files as
  // ffmpeg decodes them (the mono file on both sides of the pair), not the
  // pictures' own tone.
  std::vector<uint8_t> pcm;
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> part;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + dv.sound[i] + "' -f s16le -", &part), 0);
    ASSERT_EQ(part.size(), 25u * 1920u * 2u);
    for (size_t k = 0; k + 1 < part.size(); k += 2) pcm.insert(pcm.end(), {part[k], part[k + 1], part[k], part[k + 1]});
  }
  const uint32_t align = 4, count = 300;
  for (uint32_t from : {0u, 48000u - 100u, 96000u - count}) {
    pt::RawFrame f(count * align * 2);
    ASSERT_EQ(mfReadFrame(&v.h, from, count, 3, MF_READ_AUDIO, f.get(), nullptr), 0u) << from;
    ASSERT_EQ(f.rec.length, count * align) << from;
    EXPECT_TRUE(std::equal(f.buf.begin(), f.buf.begin() + f.rec.length, pcm.begin() + long(from * align))) << from;
  }
}

// The AVC layout names the clips of a shot by their global identities.
TEST(MxfP2Card, AvcLayoutFollowsGlobalIdentities)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  auto rel = [](int offset, const char* next) {
    std::string r = "<Relation><OffsetInShot>" + std::to_string(offset) +
                    "</OffsetInShot><Connection><Top><GlobalClipID>060A2B340101010501010D4313000000A1</GlobalClipID></Top>";
    if (next) r += std::string("<Next><GlobalClipID>") + next + "</GlobalClipID></Next>";
    return r + "</Connection></Relation>";
  };
  std::string first = ClipXml("00A1", 25, rel(0, "060A2B340101010501010D4313000000B2"));
  first.insert(first.find("</P2Main>"),
               "<UserArea><AcquisitionMetadata><CameraUnitMetadata><Gamma><CaptureGamma>V-Log</CaptureGamma></Gamma>"
               "<Gamut><CaptureGamut>V-Gamut</CaptureGamut></Gamut></CameraUnitMetadata></AcquisitionMetadata>"
               "</UserArea>");
  // The clip files are named after their essence files, not their clips.
  std::string card = fx.MakeCard("avc", {{"SHOTA", first}, {"SHOTB", ClipXml("00B2", 25, rel(25, nullptr))}}, "AVCLIP");
  ASSERT_FALSE(card.empty());
  std::string second = card + "/CLIP/SHOTB.XML";
  pt::writeFile(card + "/CLIP/00B2.XML", "");  // no clip file of that name is looked at
  Clip c(card + "/AVCLIP/SHOTA.MXF");
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.sys.totalFrames, 50u);
  EXPECT_EQ(c.text(51), "DNxHR");
  EXPECT_EQ(c.text(49), "V-Log");
  EXPECT_EQ(c.text(50), "V-Gamut");
  std::vector<uint8_t> got;
  ASSERT_EQ(c.read(26, &got), 0u);
  EXPECT_TRUE(got == fx.packet(false, 1, 1));
}

// A card with a CLIPINF folder and no clip files: the file alone.
TEST(MxfP2Card, ClipInfoCardReadsTheFileAlone)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  std::string card = fx.MakeCard("clipinf", {{"0001AB", ""}, {"0002AB", ""}}, "VIDEO", "CLIPINF");
  ASSERT_FALSE(card.empty());
  Clip c(card + "/VIDEO/0002AB.MXF");
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.sys.totalFrames, 25u);
  std::vector<uint8_t> got;
  ASSERT_EQ(c.read(24, &got), 0u);
  EXPECT_TRUE(got == fx.packet(false, 1, 24));
}

// Decoded pictures across a join are those of the segment read alone.
TEST(MxfSegmentedClipDecoded, PicturesAcrossTheJoinAreTheSegments)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  Clip c(fx.spanned + "/SHOT01.MXF");
  Clip alone(fx.seg[1]);
  ASSERT_NE(c.h, nullptr);
  ASSERT_NE(alone.h, nullptr);
  XJQVIDEO cv{}, av{};
  ASSERT_EQ(mfGetSysInfo(&c.h, 1, nullptr, &cv, nullptr, nullptr), 0u);
  ASSERT_EQ(mfGetSysInfo(&alone.h, 1, nullptr, &av, nullptr, nullptr), 0u);
  EXPECT_EQ(cv.bmi.compression, av.bmi.compression);
  EXPECT_EQ(cv.bmi.sizeImage, av.bmi.sizeImage);
  const uint32_t size = mfReadFrameUnc(&c.h, 30, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
  ASSERT_GT(size, 0u);
  ASSERT_EQ(size, mfReadFrameUnc(&alone.h, 5, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0));
  for (uint32_t f : {24u, 25u, 30u, 26u}) {
    pt::RawFrame a(size), b(size);
    ASSERT_EQ(mfReadFrameUnc(&c.h, f, 1, 1, MF_READ_VIDEO, a.get(), nullptr, 0), 0u) << f;
    EXPECT_EQ(a.rec.frameNumber, int32_t(f));
    if (f < 25) continue;
    ASSERT_EQ(mfReadFrameUnc(&alone.h, f - 25, 1, 1, MF_READ_VIDEO, b.get(), nullptr, 0), 0u) << f;
    ASSERT_EQ(a.rec.length, b.rec.length);
    EXPECT_TRUE(a.buf == b.buf) << f;
  }
}

struct RateCase {
  const char* rate;
  const char* drop;  // DropFrameFlag, null for none
  int32_t type;
};

class MxfP2FrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(MxfP2FrameRate, GivesTheTimecodeType)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  const RateCase& r = GetParam();
  static int n = 0;
  std::string card = fx.MakeCard("rate" + std::to_string(n++),
                                 {{"0001AB", ClipXml("0001AB", 25, "", r.rate, r.drop, "00:00:10:00")}});
  Clip c(card + "/VIDEO/0001AB.MXF");
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.sys.totalFrames, 25u);
  EXPECT_EQ(c.number(XJQID_TIMECODE_TYPE), r.type);
  EXPECT_EQ(c.number(XJQID_TIMECODE), int32_t(TcFrames("00:00:10:00", uint32_t(r.type))));
}

INSTANTIATE_TEST_SUITE_P(Rates, MxfP2FrameRate,
                         ::testing::Values(RateCase{"50i", nullptr, 8}, RateCase{"25p", nullptr, 8},
                                           RateCase{"59.94", "false", 2}, RateCase{"59.94i", "true", 4},
                                           RateCase{"29.97", nullptr, 4}, RateCase{"23.98p", nullptr, 128},
                                           RateCase{"24", nullptr, 1}, RateCase{"12.5", nullptr, 4}),
                         [](const ::testing::TestParamInfo<RateCase>& i) {
                           std::string n = std::string("Rate") + i.param.rate + (i.param.drop ? i.param.drop : "");
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// --- Damaged and hostile cards: a clear result, never a hang -----------

struct HostileCase {
  const char* name;
  std::string first, second;  // clip files of 0001AB and 0002AB ("" none)
  const char* open;           // file opened in CONTENTS
  uint32_t frames;            // frames the clip offers; 0: no open
  const char* logged;         // text the log shows, or null
};

// The absolute name of a clip beside the card ("" before the fixtures).
std::string OutsideStem()
{
  static pt::TempDir d;
  return d.path() + "/outside";
}

std::vector<HostileCase> HostileCases()
{
  const std::string unnamedTop =
      "<Relation><OffsetInShot>0</OffsetInShot><Connection><Top><ClipName></ClipName></Top></Connection></Relation>";
  return {
      {"ClipFileIsNotXml", "this is not XML <<<", "", "VIDEO/0001AB.MXF", 25, "is not XML"},
      {"ClipFileIsOtherXml", "<?xml version=\"1.0\"?><Other/>", "", "VIDEO/0001AB.MXF", 25, "no P2Main"},
      {"NextLeavesTheCard", ClipXml("0001AB", 25, Rel(0, "0001AB", "../../../outside")), "", "VIDEO/0001AB.MXF", 25,
       "Refused a path outside the clip folder"},
      {"NextIsAbsolute", ClipXml("0001AB", 25, Rel(0, "0001AB", OutsideStem())), "", "VIDEO/0001AB.MXF", 25,
       "Refused a path outside the clip folder"},
      {"NextIsALinkOut", ClipXml("0001AB", 25, Rel(0, "0001AB", "0003AB")), "", "VIDEO/0001AB.MXF", 25, "Refused a path outside the clip folder"},
      {"ClipNamesItself", ClipXml("0001AB", 25, Rel(0, "0001AB", "0001AB")), "", "VIDEO/0001AB.MXF", 25, "twice"},
      {"ClipsNameEachOther", ClipXml("0001AB", 25, Rel(0, "0001AB", "0002AB")),
       ClipXml("0002AB", 25, Rel(25, "0001AB", "0001AB")), "VIDEO/0002AB.MXF", 50, "twice"},
      {"NextIsMissing", ClipXml("0001AB", 25, Rel(0, "0001AB", "0009ZZ")), "", "VIDEO/0001AB.MXF", 25, nullptr},
      {"TopIsMissing", ClipXml("0001AB", 25, Rel(0, "0007ZZ", "")), "", "VIDEO/0001AB.MXF", 25, nullptr},
      {"TopWithoutName", ClipXml("0001AB", 25, unnamedTop), "", "VIDEO/0001AB.MXF", 25, nullptr},
      {"DurationBeyondTheFile", ClipXml("0001AB", 1000000, Rel(0, "0001AB", "0002AB")),
       ClipXml("0002AB", 1000000, Rel(25, "0001AB", "")), "VIDEO/0001AB.MXF", 50, nullptr},
      {"NoClipFile", "", "", "VIDEO/0001AB.MXF", 25, nullptr},
      {"ClipFileTooLarge", ClipXml("0001AB", 25, Rel(0, "0001AB", "0002AB")) + "<!--" + std::string(1100000, 'x') + "-->",
       "", "VIDEO/0001AB.MXF", 25, "too large"},
  };
}

class MxfP2Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(MxfP2Hostile, GivesAClearResult)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  const HostileCase& h = GetParam();
  std::string card = fx.MakeCard(std::string("hostile_") + h.name, {{"0001AB", h.first}, {"0002AB", h.second}});
  ASSERT_FALSE(card.empty());
  // A file beside the card, and a link in the card that points out of it.
  for (const std::string& stem : {fx.dir.file("outside"), OutsideStem()}) {
    if (access((stem + ".MXF").c_str(), F_OK) != 0) {
      ASSERT_EQ(link(fx.atom[1].c_str(), (stem + ".MXF").c_str()) == 0 ||
                    std::system(("cp '" + fx.atom[1] + "' '" + stem + ".MXF'").c_str()) == 0,
                true);
    }
    pt::writeFile(stem + ".xml", ClipXml("outside", 25, Rel(25, "0001AB", "")));
  }
  const std::string beside = fx.dir.file("outside.MXF");
  ASSERT_EQ(symlink(beside.c_str(), (card + "/VIDEO/0003AB.MXF").c_str()), 0);
  pt::writeFile(card + "/CLIP/0003AB.XML", ClipXml("0003AB", 25, Rel(25, "0001AB", "")));

  pt::LogWatch log;
  Clip c(card + "/" + h.open);
  if (h.frames == 0) {
    EXPECT_EQ(c.h, nullptr);
  } else {
    ASSERT_NE(c.h, nullptr);
    EXPECT_EQ(c.sys.totalFrames, h.frames);
    std::vector<uint8_t> got;
    EXPECT_EQ(c.read(0, &got), 0u);
    EXPECT_TRUE(got == fx.packet(false, 0, 0));
    if (h.frames == 50) {
      ASSERT_EQ(c.read(49, &got), 0u);
      EXPECT_TRUE(got == fx.packet(false, 1, 24));
    }
  }
  if (h.logged) {
    EXPECT_NE(log.fresh().find(h.logged), std::string::npos) << "log lacks \"" << h.logged << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, MxfP2Hostile, ::testing::ValuesIn(HostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// --- Spanned clips that are not ---------------------------------------

struct SpanCase {
  const char* name;
  // Links to segments 0, 1, 2 in order ("" skips one); a name starting with
  // '>' is a symbolic link to a copy outside the folder.
  std::vector<const char*> files;
  const char* cif;                 // name of the clip-information file, "" none
  const char* open;
  uint32_t frames;
};

class MxfNotSpanned : public ::testing::TestWithParam<SpanCase> {};

TEST_P(MxfNotSpanned, OpensAsThePlainFileOrTheFilesPresent)
{
  Fixtures& fx = Fix();
  if (!fx.ok) PT_SKIP_WITHOUT_TOOL();
  const SpanCase& s = GetParam();
  std::string d = fx.dir.file(std::string("span_") + s.name);
  mkdir(d.c_str(), 0755);
  for (size_t i = 0; i < s.files.size(); ++i) {
    if (s.files[i][0] == '>') {
      ASSERT_EQ(symlink(fx.seg[i].c_str(), (d + "/" + (s.files[i] + 1)).c_str()), 0);
    } else if (*s.files[i]) {
      ASSERT_EQ(link(fx.seg[i].c_str(), (d + "/" + s.files[i]).c_str()), 0);
    }
  }
  if (*s.cif) pt::writeFile(d + "/" + s.cif, "x");
  Clip c(d + "/" + s.open);
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.sys.totalFrames, s.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, MxfNotSpanned,
    ::testing::Values(SpanCase{"WithoutCif", {"SHOT01.MXF", "SHOT02.MXF"}, "", "SHOT01.MXF", 25},
                      SpanCase{"WithoutSecond", {"SHOT01.MXF", "", "SHOT03.MXF"}, "SHOT.CIF", "SHOT01.MXF", 25},
                      SpanCase{"OneDigit", {"SHOT1.MXF", "SHOT2.MXF"}, "SHOT.CIF", "SHOT1.MXF", 25},
                      SpanCase{"CifOfAnotherName", {"SHOT01.MXF", "SHOT02.MXF"}, "OTHER.CIF", "SHOT01.MXF", 25},
                      SpanCase{"StopsAtTheFirstGap", {"SHOT01.MXF", "SHOT02.MXF", "SHOT04.MXF"}, "SHOT.CIF",
                               "SHOT02.MXF", 50},
                      SpanCase{"SecondLinksOut", {"SHOT01.MXF", ">SHOT02.MXF"}, "SHOT.CIF", "SHOT01.MXF", 25},
                      SpanCase{"CifInLowerCase", {"SHOT01.MXF", "SHOT02.MXF"}, "shot.cif", "SHOT01.MXF", 50}),
    [](const ::testing::TestParamInfo<SpanCase>& i) { return std::string(i.param.name); });

}  // namespace
