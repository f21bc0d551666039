// `mfcopy` of ffmpeg sources (2vuy with PCM and timecode, DV25, MJPEG) into
// the three OMF types with sound in AIFF or WAV files beside them or in the
// OMF file, reopened through the host: size, rate, length, timecode and
// tape name as the source's; pictures equal to the source's stored frames
// as ffmpeg copies them; samples equal to ffmpeg's decode of the source;
// side files as sox reads them; omfdump's mobs, codec ids and edit rates.
// Then files cut short or with garbage objects: a clear error.
#include <string.h>

#include <algorithm>

#include "../../../support/configscratch.h"
#include "clipcore.h"
#include "kvcfg.h"
#include "omfmodel.h"
#include "bentolayout.h"
#include "packet_md5.h"
#include "plugin_test_util.h"

namespace {

struct Source {
  const char* name;
  const char* file;
  const char* ffmpeg;          // inputs and codec options
  uint32_t width, height, rate, scale, frames;
  const char* tape;
  const char* timecode;        // as ffprobe shows it, empty: none
  int32_t tcFrames;
  const char* codecId;         // of the picture file mob
  const char* editRate;
};

const Source kSources[] = {
  {"Uyvy", "src.mov",
   "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 "
   "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s16le -timecode '01:00:00;00' -shortest",
   320, 240, 30000, 1001, 12, "TAPE01", "01:00:00;00", 107892, "CDCI", "2997/100"},
  {"Dv25", "dv.mov",
   "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=600:sample_rate=48000 -ac 2 "
   "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -timecode 10:00:00:00 -shortest",
   720, 576, 25, 1, 8, "DV REEL", "10:00:00:00", 900000, "DV/C", "25/1"},
  {"Mjpeg", "mjpeg.mov",
   "-f lavfi -i testsrc2=size=320x240:rate=24 -f lavfi -i sine=frequency=300:sample_rate=48000 -ac 2 "
   "-c:v mjpeg -q:v 3 -c:a pcm_s16le -timecode 00:10:00:00 -shortest",
   320, 240, 24, 1, 10, "JPG", "00:10:00:00", 14400, "CODEC_AVID_JFIF_VIDEO", "24/1"},
};

struct Target {
  const char* name;
  uint32_t type;
  uint32_t audio;              // "OMFExternalAudioFileType"
  const char* side;            // side file extension, empty: sound in the OMF file
};

const Target kTargets[] = {
  {"Rev2Aiff", 4, 20, "aiff"},
  {"Rev1Wav", 5, 1, "wav"},
  {"ExternalInFile", 6, 4, ""},
  {"Rev2InFileKept", 4, 107, ""},
};

// Where the writer puts the sound ("OMFExternalAudioFileType"). The store is
// saved and closed, as mfcopy, a process of its own, reads it from its file.
int setSoundFileType(uint32_t type)
{
  const int r = kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Advanced\\clipcore\\Omfi", "OMFExternalAudioFileType", &type, 1);
  kvCFGClose(KV_CFG_SHARED, 1);
  return r;
}

// The first source's clip of `frames` pictures, written by ffmpeg.
int makeSource(const std::string& src, int frames)
{
  return pt::run(std::string("ffmpeg -nostdin -v error -y ") + kSources[0].ffmpeg + " -frames:v " +
                 std::to_string(frames) + " '" + src + "'");
}

// `src` copied into an OMF file (Rev 2) by mfcopy.
int copyToOmf(const std::string& src, const std::string& omf)
{
  return pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + omf + "' 4");
}

// An OMF writer of 64x48 2vuy pictures at 25 frames a second with 48 kHz
// 16-bit stereo sound; null when the open or the format is refused.
MFHANDLE openSmallWriter(const std::string& path)
{
  MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 4);
  if (!h) return h;
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = 64;
  vid.bmi.height = 48;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('2', 'v', 'u', 'y');
  vid.bmi.sizeImage = 64 * 48 * 2;
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud;
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  sys.rate = 25;
  sys.scale = 1;
  if (mfSetFileInfo(&h, 3, &sys, &vid, &aud, nullptr) != 0) mfClose(&h);
  return h;
}

struct Case {
  const Source* src;
  const Target* dst;
};

std::vector<Case> allCases()
{
  std::vector<Case> v;
  for (const Source& s : kSources)
    for (const Target& t : kTargets) v.push_back({&s, &t});
  return v;
}

// One channel of a file's sound as ffmpeg decodes it, 16-bit.
std::vector<uint8_t> channel(const std::string& file, int c)
{
  std::vector<uint8_t> out;
  pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -af 'pan=mono|c0=c" + std::to_string(c) +
              "' -f s16le -",
          &out);
  return out;
}

std::vector<std::string> storedFrames(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l :
       pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -c copy -f framemd5 -")))
    if (l[0] != '#') out.push_back(pt::packetMd5(l));
  return out;
}

// A case in a configuration of its own, its target's sound file type set.
class OmfCase : public ::testing::TestWithParam<Case> {
protected:
  explicit OmfCase(const char* config) : m_config(config) {}
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
    ASSERT_EQ(setSoundFileType(GetParam().dst->audio), 0);
  }
  // The case's source clip, made by ffmpeg at path.
  static void makeSource(const Source& s, const std::string& path)
  {
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -y ") + s.ffmpeg + " -frames:v " + std::to_string(s.frames) +
                      " '" + path + "'"),
              0);
  }
  lumrixtest::ConfigScratch m_config;
};

class OmfCopy : public OmfCase {
protected:
  OmfCopy() : OmfCase("omftest") {}
};

TEST_P(OmfCopy, ReopensAsTheSourceWithEveryFrameAndSample)
{
  const Source& s = *GetParam().src;
  const Target& t = *GetParam().dst;
  pt::TempDir dir;
  const std::string src = dir.file(s.file), dst = dir.file("clip.omf");
  ASSERT_NO_FATAL_FAILURE(makeSource(s, src));
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " -m '65=" + s.tape + "' -m '13=Take 3, " + s.name + "' '" + src + "' '" + dst + "' " +
                    std::to_string(t.type)),
            0);

  // The composition as omfdump lists it.
  const std::string dump = pt::runText(pt::toolPath("omfdump") + " '" + dst + "'");
  EXPECT_NE(dump.find(std::string("revision ") + (t.type == 4 ? "2" : "0")), std::string::npos) << dump;
  EXPECT_NE(dump.find("mob master \"clip\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("codec \"") + s.codecId + "\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("omfi:data:Picture editrate ") + s.editRate), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("mob tape \"") + s.tape + "\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("comment Comments: Take 3, ") + s.name), std::string::npos) << dump;
  const bool side = *t.side;
  EXPECT_NE(dump.find(side ? "mob file \"MONO SOUND 2\"" : "mob file \"Audio Channel 2\""), std::string::npos) << dump;
  if (side) {
    const std::string leaf = std::string("clip.a1.") + t.side;
    EXPECT_NE(dump.find("locator DOSL " + leaf), std::string::npos) << dump;
    EXPECT_NE(dump.find("locator UNXL " + leaf), std::string::npos) << dump;
  }

  pt::OpenedFile in(src), out(dst);
  ASSERT_TRUE(in.h);
  ASSERT_TRUE(out.h);
  EXPECT_EQ(out.sys.width, int32_t(s.width));
  EXPECT_EQ(out.sys.height, int32_t(s.height));
  EXPECT_EQ(out.vid.rate, s.rate);
  EXPECT_EQ(out.vid.scale, s.scale);
  EXPECT_EQ(out.vid.length, s.frames);
  EXPECT_EQ(out.sys.totalFrames, s.frames);
  EXPECT_STREQ(out.sys.typeName, "OMF clipcore Xlat");
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&out.h, 0xFFFFFFFFu, nullptr, nullptr, nullptr, &info), 0u);
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), s.tcFrames);
  // The display aspect ffprobe gives the source's pictures (DV's from its
  // frames' own aspect flag, which the container does not repeat).
  std::string probed = src;
  if (std::string(s.codecId) == "DV/C") {
    probed = dir.file("pictures.dv");
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -i '" + src + "' -map 0:v -c copy -f dv '" + probed + "'"), 0);
  }
  const std::string dar = pt::runText(
    "ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0 '" + probed + "'");
  unsigned an = 0, ad = 0;
  ASSERT_EQ(sscanf(dar.c_str(), "%u:%u", &an, &ad), 2) << dar;
  EXPECT_EQ(uint32_t(xjqInfoNumber(&info, XJQID_ASPECT_RATIO)), an << 16 | ad) << dar;
  ASSERT_TRUE(info.text[65]);
  EXPECT_STREQ(info.text[65], s.tape);
  ASSERT_TRUE(info.text[13]);
  EXPECT_EQ(std::string(info.text[13]), std::string("Take 3, ") + s.name);
  for (char*& p : info.text) {
    KVFree(p);
    p = nullptr;
  }

  // Pictures: each as the source stores it (and as ffmpeg copies it out).
  const std::vector<std::string> want = storedFrames(src);
  ASSERT_EQ(want.size(), s.frames);
  for (uint32_t f = 0; f < s.frames; ++f) {
    std::vector<uint8_t> a, b;
    ASSERT_EQ(in.read(f, &a), 0u) << f;
    ASSERT_EQ(out.read(f, &b), 0u) << f;
    EXPECT_EQ(pt::md5Hex(b.data(), b.size()), want[f]) << "frame " << f;
    EXPECT_TRUE(a == b) << "frame " << f;
  }

  // Sound: both channels sample for sample as ffmpeg decodes the source.
  const std::vector<uint8_t> left = channel(src, 0), right = channel(src, 1);
  ASSERT_GT(left.size(), 1000u);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&out.h, 3, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  EXPECT_STREQ(aud.name, std::string(t.side) == "wav" ? "WAVE OMFI-Audio" : "AIFC OMFI-Audio");
  EXPECT_EQ(aud.length, left.size() / 2);
  pt::RawFrame fr(uint32_t(left.size() * 2 + 64));
  ASSERT_EQ(mfReadFrame(&out.h, 0, uint32_t(left.size() / 2), 3, MF_READ_AUDIO, fr.get(), nullptr), 0u);
  ASSERT_EQ(fr.rec.length, left.size() * 2);
  std::vector<uint8_t> gotL, gotR;
  for (size_t i = 0; i < left.size() / 2; ++i) {
    gotL.insert(gotL.end(), fr.buf.begin() + ptrdiff_t(4 * i), fr.buf.begin() + ptrdiff_t(4 * i + 2));
    gotR.insert(gotR.end(), fr.buf.begin() + ptrdiff_t(4 * i + 2), fr.buf.begin() + ptrdiff_t(4 * i + 4));
  }
  EXPECT_TRUE(gotL == left);
  EXPECT_TRUE(gotR == right);

  if (side) {
    if (pt::run("sox --version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "sox";
    for (int c = 0; c < 2; ++c) {
      const std::string f = dir.file(std::string("clip.a") + std::to_string(c + 1) + "." + t.side);
      EXPECT_EQ(pt::runText("sox --i -c '" + f + "'"), "1\n");
      EXPECT_EQ(pt::runText("sox --i -r '" + f + "'"), "48000\n");
      EXPECT_EQ(pt::runText("sox --i -b '" + f + "'"), "16\n");
      EXPECT_EQ(pt::runText("sox --i -s '" + f + "'"), std::to_string(left.size() / 2) + "\n");
      EXPECT_TRUE(channel(f, 0) == (c ? right : left)) << f;
    }
  } else {
    EXPECT_FALSE(pt::readFile(dir.file("clip.a1.aiff")).size());
    // One OMF file a channel: deleted once the main file holds its
    // samples (4), kept with them (107) as a file of its own sound.
    for (int c = 0; c < 2; ++c) {
      const std::string f = dir.file("clipA" + std::to_string(c) + ".omf");
      if (t.audio == 4) {
        EXPECT_TRUE(pt::readFile(f).empty()) << f;
        continue;
      }
      ASSERT_FALSE(pt::readFile(f).empty()) << f;
      const std::string chanDump = pt::runText(pt::toolPath("omfdump") + " '" + f + "'");
      EXPECT_NE(chanDump.find("Audio Channel " + std::to_string(c + 1)), std::string::npos) << chanDump;
      EXPECT_NE(chanDump.find("AIFC"), std::string::npos) << chanDump;
      pt::OpenedFile cf(f);
      ASSERT_TRUE(cf.h) << f;
      const std::vector<uint8_t>& want = c ? right : left;
      pt::RawFrame cr(uint32_t(want.size() * 2 + 64));
      ASSERT_EQ(mfReadFrame(&cf.h, 0, uint32_t(want.size() / 2), 3, MF_READ_AUDIO, cr.get(), nullptr), 0u);
      ASSERT_EQ(cr.rec.length, want.size() * 2);
      std::vector<uint8_t> got;
      for (size_t i = 0; i < want.size() / 2; ++i) got.insert(got.end(), cr.buf.begin() + ptrdiff_t(4 * i), cr.buf.begin() + ptrdiff_t(4 * i + 2));
      EXPECT_TRUE(got == want) << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Omf, OmfCopy, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.src->name) + "To" + i.param.dst->name;
                         });

// Interchange: what our writer put into an OMF file (2.1 and 1.0 object
// models, sound beside it or inside) leaves again through our reader into a
// QuickTime movie that ffmpeg decodes to the source's own pictures, sound
// and timecode. Each source's decode is what the far end is judged by.
std::vector<std::string> decodedFrames(const std::string& file)
{
  std::vector<std::string> out;
  for (const std::string& l : pt::lines(pt::runText("ffmpeg -nostdin -v error -i '" + file +
                                                    "' -map 0:v -pix_fmt yuv422p -f framemd5 -")))
    if (l[0] != '#') out.push_back(pt::packetMd5(l));
  return out;
}

// Every sound stream's channels, interleaved in stream order (a movie may
// carry a stereo pair or a track a channel).
std::vector<uint8_t> decodedSound(const std::string& file)
{
  const std::vector<std::string> streams =
      pt::lines(pt::runText("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + file + "'"));
  std::string inputs;
  for (size_t i = 0; i < streams.size(); ++i) inputs += "[0:a:" + std::to_string(i) + "]";
  const std::string pick = streams.size() > 1 ? " -filter_complex '" + inputs + "amerge=inputs=" +
                                                    std::to_string(streams.size()) + "'"
                                              : " -map 0:a:0";
  std::vector<uint8_t> out;
  pt::run("ffmpeg -nostdin -v error -i '" + file + "'" + pick + " -f s16le -", &out);
  return out;
}

std::string timecodeOf(const std::string& file)
{
  return pt::runText("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 '" + file +
                     "' | grep -v '^$' | head -1");
}

class OmfInterchange : public OmfCase {
protected:
  OmfInterchange() : OmfCase("omfswap") {}
};

TEST_P(OmfInterchange, MovieCopiedOutOfTheFileDecodesAsTheSource)
{
  const Source& s = *GetParam().src;
  const Target& t = *GetParam().dst;
  pt::TempDir dir;
  const std::string src = dir.file(s.file), omf = dir.file("clip.omf"), back = dir.file("back.mov");
  ASSERT_NO_FATAL_FAILURE(makeSource(s, src));
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + src + "' '" + omf + "' " + std::to_string(t.type)), 0);
  ASSERT_EQ(pt::run(pt::toolPath("mfcopy") + " '" + omf + "' '" + back + "' 164"), 0);

  EXPECT_EQ(pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                        "-of csv=p=0 '" + back + "'"),
            pt::runText("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                        "-of csv=p=0 '" + src + "'"));
  const std::vector<std::string> want = decodedFrames(src), got = decodedFrames(back);
  ASSERT_EQ(want.size(), s.frames);
  EXPECT_EQ(got, want);
  const std::vector<uint8_t> wantSound = decodedSound(src), gotSound = decodedSound(back);
  ASSERT_GT(wantSound.size(), 1000u);
  EXPECT_EQ(gotSound.size(), wantSound.size());
  EXPECT_TRUE(gotSound == wantSound);
  EXPECT_EQ(timecodeOf(back), std::string(s.timecode) + "\n");
}

// Both object models, sound beside the file and inside it.
std::vector<Case> interchangeCases()
{
  std::vector<Case> v;
  for (const Source& s : kSources)
    for (const Target& t : kTargets)
      if (t.audio == 20 || t.audio == 1 || t.audio == 4) v.push_back({&s, &t});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Omf, OmfInterchange, ::testing::ValuesIn(interchangeCases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.src->name) + "Through" + i.param.dst->name;
                         });

// A written file cut at 20 points, and with objects of its table pointing
// at garbage: no open succeeds silently and none reads past its bytes.
class OmfDamaged : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_config = new lumrixtest::ConfigScratch("omfcut");
    setSoundFileType(4);
    s_dir = new pt::TempDir;
    if (!pt::haveFfmpeg()) return;
    const std::string src = s_dir->file("src.mov");
    if (makeSource(src, 4) != 0)
      return;
    if (copyToOmf(src, s_dir->file("whole.omf")) != 0) return;
    s_whole = pt::readFile(s_dir->file("whole.omf"));
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    delete s_config;
  }
  // Opens the bytes as an OMF file: the open's success, the log's words.
  static bool opens(const std::vector<uint8_t>& bytes, const std::string& name)
  {
    const std::string p = s_dir->file(name);
    pt::writeFile(p, bytes.empty() ? static_cast<const void*>("") : bytes.data(), bytes.size());
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 4);
    if (!h) return false;
    // Whatever opens reads every frame and sample without a fault.
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, nullptr, &vid, nullptr, nullptr);
    for (uint32_t f = 0; f < vid.length && f < 8; ++f) {
      const uint32_t size = mfReadFrame(&h, f, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      if (size == 0 || size > (1u << 26)) continue;
      pt::RawFrame fr(size);
      mfReadFrame(&h, f, 1, 1, MF_READ_VIDEO, fr.get(), nullptr);
    }
    pt::RawFrame a(48000 * 4);
    mfReadFrame(&h, 0, 48000, 3, MF_READ_AUDIO, a.get(), nullptr);
    mfClose(&h);
    return true;
  }
  static lumrixtest::ConfigScratch* s_config;
  static pt::TempDir* s_dir;
  static std::vector<uint8_t> s_whole;
};
lumrixtest::ConfigScratch* OmfDamaged::s_config = nullptr;
pt::TempDir* OmfDamaged::s_dir = nullptr;
std::vector<uint8_t> OmfDamaged::s_whole;

TEST_F(OmfDamaged, CutFilesAreRefusedWithTheReason)
{
  if (s_whole.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  ASSERT_TRUE(opens(s_whole, "whole.omf"));
  std::string text;
  for (int i = 0; i < 20; ++i) {
    // Cuts through the samples, the table and the label.
    const size_t at = i < 16 ? s_whole.size() * size_t(i) / 16 : s_whole.size() - size_t(24 - 5 * (i - 16));
    const std::vector<uint8_t> cut(s_whole.begin(), s_whole.begin() + ptrdiff_t(at));
    EXPECT_FALSE(opens(cut, "cut.omf")) << "cut at " << at;
    // The reason, as the reader gives it.
    std::vector<uint8_t> err;
    EXPECT_NE(pt::run("{ " + pt::toolPath("omfdump") + " '" + s_dir->file("cut.omf") + "' 2>&1; }", &err), 0);
    text.append(err.begin(), err.end());
  }
  EXPECT_NE(text.find("no container label at the end of the file"), std::string::npos) << text;
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_NE(text.find("too short for a container label"), std::string::npos) << text;
}

TEST_F(OmfDamaged, GarbageObjectsAreRefusedOrReadWithinTheFile)
{
  if (s_whole.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const size_t n = s_whole.size();
  bentolayout::Walk w;
  ASSERT_TRUE(bentolayout::walk(s_whole, &w)) << w.error;
  const size_t toc = w.label.tocOffset;
  // Damage to chosen entries of the table: a code, an operand (its byte
  // from the code) set to a value.
  struct Damage {
    const char* what;
    uint8_t code;             // entries of this code
    size_t operand;
    uint32_t value;
    int bytes;                // 1: the code itself
  };
  const Damage kDamage[] = {
    {"offset past the data", 5, 1, 0x7FFFFFF0u, 4},
    {"length past the data", 5, 5, 0x7FFFFFF0u, 4},
    {"unnamed property", 1, 5, 0x00FFFFFEu, 4},
    {"unnamed type", 2, 5, 0x00FFFFFEu, 4},
    {"reserved object", 1, 1, 3, 4},
    {"unknown code", 5, 0, 0x30, 1},
    {"entry cut by the table's end", 13, 0, 1, 1},
  };
  int refused = 0, tried = 0;
  for (const Damage& d : kDamage) {
    std::vector<size_t> at;
    // Types of the container's own values are not read: content entries only.
    for (const bentolayout::Entry& e : w.entries)
      if (e.code == d.code && e.property >= 100) at.push_back(toc + e.at);
    ASSERT_GT(at.size(), 2u) << d.what;
    for (size_t k = 0; k < at.size(); k += std::max<size_t>(1, at.size() / 6)) {
      std::vector<uint8_t> b = s_whole;
      uint8_t* p = b.data() + at[k] + d.operand;
      for (int i = 0; i < d.bytes; ++i) p[i] = uint8_t(d.value >> (8 * (d.bytes - 1 - i)));
      if (d.code == 13 && d.bytes == 1) {
        // The table ends inside the entry: the label's table size cut to it.
        const uint32_t size = uint32_t(at[k] - toc + 3);
        for (int i = 0; i < 4; ++i) b[n - 4 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        b[at[k]] = 13;
      }
      ++tried;
      if (!opens(b, "bad.omf")) ++refused;
      else ADD_FAILURE() << d.what << " at byte " << at[k] << " opened";
    }
  }
  EXPECT_GT(tried, 30);
  EXPECT_EQ(refused, tried);
  // The label's table pointing outside the file.
  std::vector<uint8_t> b = s_whole;
  b[n - 4] = 0x7F;
  EXPECT_FALSE(opens(b, "label.omf"));
  b = s_whole;
  b[n - 24] ^= 0xFF;
  EXPECT_FALSE(opens(b, "magic.omf"));
}

// A locator that names a file outside the OMF file's folder is not followed.
TEST(OmfLocators, OnlyFilesBesideTheOmfFileAreOpened)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("omfloc");
  setSoundFileType(20);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(makeSource(src, 2), 0);
  ASSERT_EQ(pt::run("mkdir -p '" + dir.file("sub") + "'"), 0);
  ASSERT_EQ(copyToOmf(src, dir.file("sub/clip.omf")), 0);
  std::vector<uint8_t> b = pt::readFile(dir.file("sub/clip.omf"));
  // Same length, so the table stays valid: "clip.a1.aiff" -> "../a1x.aiff".
  const std::string from = "clip.a1.aiff", to = "../a1xx.aiff";
  ASSERT_EQ(from.size(), to.size());
  int replaced = 0;
  for (size_t i = 0; i + from.size() <= b.size(); ++i)
    if (memcmp(b.data() + i, from.data(), from.size()) == 0) {
      memcpy(b.data() + i, to.data(), to.size());
      ++replaced;
    }
  ASSERT_EQ(replaced, 2);
  ASSERT_EQ(pt::run("cp '" + dir.file("sub/clip.a1.aiff") + "' '" + dir.file("a1xx.aiff") + "'"), 0);
  pt::writeFile(dir.file("sub/clip.omf"), b.data(), b.size());
  pt::OpenedFile f(dir.file("sub/clip.omf"));
  ASSERT_TRUE(f.h);
  // Only the second channel remains: one pair, its right side from clip.a2.
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, nullptr), 0u);
  EXPECT_EQ(a.wfx.channels, 1);
}

// 24-bit sound: stored as 24 bits (AIFF beside the file and in the file),
// read back as 32-bit words with the samples at the top, as ffmpeg decodes
// the source; a read never writes past the record's capacity.
class Omf24Bit : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Omf24Bit, SamplesWidenedWithinTheCapacity)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("omf24");
  setSoundFileType(GetParam());
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("clip.omf");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                    "'aevalsrc=0.8*sin(440*2*PI*t)|0.5*sin(700*2*PI*t):s=48000' -t 0.2 -c:v rawvideo "
                    "-pix_fmt uyvy422 -tag:v 2vuy -c:a pcm_s24le '" + src + "'"),
            0);
  ASSERT_EQ(copyToOmf(src, dst), 0);
  std::vector<uint8_t> want;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:a -f s32le -", &want), 0);
  ASSERT_GT(want.size(), 8000u);
  if (GetParam() == 20) {
    if (pt::run("sox --version >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "sox";
    EXPECT_EQ(pt::runText("sox --i -b '" + dir.file("clip.a1.aiff") + "'"), "24\n");
  }
  pt::OpenedFile f(dst);
  ASSERT_TRUE(f.h);
  const uint32_t samples = uint32_t(want.size() / 8);
  pt::RawFrame all(samples * 8);
  ASSERT_EQ(mfReadFrame(&f.h, 0, samples, 3, MF_READ_AUDIO, all.get(), nullptr), 0u);
  ASSERT_EQ(all.rec.length, want.size());
  EXPECT_TRUE(all.buf == want);
  // Asked for 1000 samples with room for 100: 100 come, nothing beyond.
  pt::RawFrame part(4000 * 8);
  memset(part.buf.data(), 0xA5, part.buf.size());
  part.rec.capacity = 100 * 8;
  ASSERT_EQ(mfReadFrame(&f.h, 10, 1000, 3, MF_READ_AUDIO, part.get(), nullptr), 0u);
  EXPECT_EQ(part.rec.length, 800u);
  EXPECT_EQ(memcmp(part.buf.data(), want.data() + 80, 800), 0);
  for (size_t i = 800; i < part.buf.size(); ++i)
    if (part.buf[i] != 0xA5) {
      ADD_FAILURE() << "byte " << i << " past the capacity written";
      break;
    }
}

INSTANTIATE_TEST_SUITE_P(Omf, Omf24Bit, ::testing::Values(20u, 107u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                           return i.param == 20 ? std::string("Aiff") : std::string("InFile");
                         });

// Write leaves the caller's pictures and samples as they were given.
TEST(OmfWrite, CallersFramesAreNotChanged)
{
  lumrixtest::ConfigScratch config("omfwr");
  setSoundFileType(107);
  pt::TempDir dir;
  const std::string path = dir.file("w.omf");
  MFHANDLE h = openSmallWriter(path);
  ASSERT_TRUE(h);
  pt::RawFrame pic(64 * 48 * 2), snd(1920 * 4);
  for (size_t i = 0; i < pic.buf.size(); ++i) pic.buf[i] = uint8_t(i * 7);
  for (size_t i = 0; i < snd.buf.size(); ++i) snd.buf[i] = uint8_t(i * 13);
  const std::vector<uint8_t> p0 = pic.buf, s0 = snd.buf;
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
    ASSERT_EQ(mfWriteFrame(&h, uint32_t(f * 1920), 1920, 3, MF_READ_AUDIO, snd.get(), nullptr), 0u);
    EXPECT_TRUE(pic.buf == p0);
    EXPECT_TRUE(snd.buf == s0);
  }
  ASSERT_EQ(mfClose(&h), 0u);
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.length, 3u);
  std::vector<uint8_t> got;
  ASSERT_EQ(f.read(2, &got), 0u);
  EXPECT_TRUE(got == p0);
  pt::RawFrame back(1920 * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 1920, 1920, 3, MF_READ_AUDIO, back.get(), nullptr), 0u);
  EXPECT_TRUE(back.buf == s0);
}

// Sound file mobs without locators: the OMF file's folder is searched for
// sound files named like it (".aif" first), one a channel, in name order;
// files of other names and in other folders are not taken. The sound mob's
// name is the clip's information entry 8.
TEST(OmfLocators, WithoutLocatorsSoundFilesNamedLikeTheClipAreFound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("omfwild");
  setSoundFileType(20);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), omf = dir.file("clip.omf");
  ASSERT_EQ(makeSource(src, 3), 0);
  ASSERT_EQ(copyToOmf(src, omf), 0);
  // The locator property renamed (same length): the mobs have none.
  std::vector<uint8_t> b = pt::readFile(omf);
  const std::string from = "OMFI:MDES:Locator", to = "OMFI:MDES:Locatox";
  int replaced = 0;
  for (size_t i = 0; i + from.size() <= b.size(); ++i)
    if (memcmp(b.data() + i, from.data(), from.size()) == 0) {
      memcpy(b.data() + i, to.data(), to.size());
      ++replaced;
    }
  ASSERT_GE(replaced, 1);
  ASSERT_TRUE(pt::writeFile(omf, b.data(), b.size()));
  ASSERT_EQ(pt::run("mkdir -p '" + dir.file("sub") + "'"), 0);
  // Decoys: another name, another folder; the channels as ".aif" files.
  ASSERT_EQ(pt::run("cp '" + dir.file("clip.a2.aiff") + "' '" + dir.file("other.aif") + "'"), 0);
  ASSERT_EQ(pt::run("cp '" + dir.file("clip.a2.aiff") + "' '" + dir.file("sub/clip-0.aif") + "'"), 0);
  ASSERT_EQ(pt::run("mv '" + dir.file("clip.a1.aiff") + "' '" + dir.file("clip-left.aif") + "'"), 0);
  ASSERT_EQ(pt::run("mv '" + dir.file("clip.a2.aiff") + "' '" + dir.file("clip-right.aif") + "'"), 0);
  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  XJQAUDIO a{};
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 3, nullptr, nullptr, &a, &info), 0u);
  EXPECT_EQ(a.wfx.channels, 2);
  ASSERT_TRUE(info.text[8]);
  EXPECT_STREQ(info.text[8], "clip");
  for (char*& t : info.text) {
    KVFree(t);
    t = nullptr;
  }
  const std::vector<uint8_t> left = channel(src, 0), right = channel(src, 1);
  ASSERT_FALSE(left.empty());
  const uint32_t n = uint32_t(left.size() / 2);
  pt::RawFrame rec(n * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, n, 3, MF_READ_AUDIO, rec.get(), nullptr), 0u);
  ASSERT_EQ(rec.rec.length, n * 4);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(memcmp(&rec.buf[i * 4], &left[i * 2], 2), 0) << i;
    ASSERT_EQ(memcmp(&rec.buf[i * 4 + 2], &right[i * 2], 2), 0) << i;
  }
  // The side files found are the clip's secondary files.
  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  ref.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &ref, nullptr), 0u);
  char name[512];
  dframeRefName(&ref, name, sizeof name);
  EXPECT_EQ(std::string(name), dir.file("clip-left.aif"));
}

// A writer answers a reference request with the side file it names; the
// reader of the file lists the same side files.
TEST(OmfWrite, ReferencesNameTheSideFiles)
{
  lumrixtest::ConfigScratch config("omfref");
  setSoundFileType(20);
  pt::TempDir dir;
  const std::string path = dir.file("ref.omf");
  MFHANDLE h = openSmallWriter(path);
  ASSERT_TRUE(h);
  pt::RawFrame pic(64 * 48 * 2), snd(1920 * 4);
  for (int f = 0; f < 5; ++f) {
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
    ASSERT_EQ(mfWriteFrame(&h, uint32_t(f * 1920), 1920, 3, MF_READ_AUDIO, snd.get(), nullptr), 0u);
  }
  struct Ask {
    uint32_t mask, type, frame;
    uint32_t result;
    const char* leaf;     // the name's file, empty: none
    int32_t framesLeft;
  };
  const Ask asks[] = {
    {1, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, 2, 0, "ref.a1.aiff", 3},
    {2, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, 0, 0, "ref.a2.aiff", 5},
    {3, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, 0, 0xFFFFFFFFu, "", 0},
    {0, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, 0, 0xFFFFFFFFu, "", 0},
    {1, MF_READ_SECONDARY_NAME, 0, 0xFFFFFFFFu, "", 0},
    {1, 7, 4, 0, "", 0},
  };
  for (const Ask& a : asks) {
    DFRAME rec;
    memset(&rec, 0, sizeof rec);
    rec.version = DFRAME_VERSION;
    EXPECT_EQ(mfWriteFrame(&h, a.frame, 1, a.mask, a.type, &rec, nullptr), a.result) << a.mask << " " << a.type;
    EXPECT_EQ(rec.frameNumber, int32_t(a.frame));
    if (!*a.leaf) continue;
    char name[512];
    dframeRefName(&rec, name, sizeof name);
    EXPECT_EQ(std::string(name), dir.file(a.leaf));
    EXPECT_EQ(rec.refSize, 24u);
    EXPECT_EQ(rec.position, 0);
    EXPECT_EQ(rec.framesLeft, a.framesLeft);
  }
  // A picture reference while writing names the file being written.
  DFRAME whole;
  memset(&whole, 0, sizeof whole);
  whole.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, &whole, nullptr), 0xE8024025u);
  char written[64];
  dframeRefName(&whole, written, sizeof written);
  EXPECT_EQ(std::string(written), path);
  EXPECT_EQ(whole.position, -1);
  ASSERT_EQ(mfClose(&h), 0u);
  pt::OpenedFile f(path);
  ASSERT_TRUE(f.h);
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&f.h, 0, 1, 2, MF_READ_SECONDARY_NAME | MF_READ_REFERENCE, &rec, nullptr), 0u);
  char name[512];
  dframeRefName(&rec, name, sizeof name);
  EXPECT_EQ(std::string(name), dir.file("ref.a2.aiff"));
}

// Pictures read in order and past the end: the next frame follows the last
// one read, the first and last carry their position flags, and a read past
// the last picture fails with the past-the-end code while a size request
// there needs no room. Every picture read is the source's as ffmpeg copies it.
TEST(OmfRead, PicturesInOrderAndPastTheEnd)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("omfend");
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), omf = dir.file("end.omf");
  ASSERT_EQ(makeSource(src, 3), 0);
  ASSERT_EQ(copyToOmf(src, omf), 0);
  const std::vector<std::string> want = storedFrames(src);
  ASSERT_EQ(want.size(), 3u);
  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  struct Ask {
    uint32_t frame;
    bool record;          // with a frame record, else a size request
    uint32_t result;      // for a size request: 0, or any non-zero size
    int32_t read;         // frame delivered, -1: none
    uint32_t positionFlags;
  };
  const Ask asks[] = {
    {MF_FRAME_CONTINUE, true, 0, 0, 2},
    {MF_FRAME_CONTINUE, true, 0, 1, 0},
    {MF_FRAME_CONTINUE, true, 0, 2, 4},
    {MF_FRAME_CONTINUE, true, 0xE8024001u, -1, 0},
    {MF_FRAME_CONTINUE, false, 0, -1, 0},
    {3, true, 0xE8024001u, -1, 0},
    {3, false, 0, -1, 0},
    {1, false, 1, -1, 0},
    {1, true, 0, 1, 0},
    {0, true, 0, 0, 2},
  };
  pt::RawFrame fr(1 << 20);
  for (const Ask& a : asks) {
    SCOPED_TRACE(std::to_string(a.frame) + (a.record ? " read" : " size"));
    if (!a.record) {
      const uint32_t r = mfReadFrame(&f.h, a.frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
      EXPECT_EQ(r != 0, a.result != 0) << r;
      continue;
    }
    fr.rec.capacity = uint32_t(fr.buf.size());
    fr.rec.positionFlags = 0;
    EXPECT_EQ(mfReadFrame(&f.h, a.frame, 1, 1, MF_READ_VIDEO, fr.get(), nullptr), a.result);
    if (a.read < 0) continue;
    EXPECT_EQ(fr.rec.frameNumber, a.read);
    EXPECT_EQ(fr.rec.positionFlags, a.positionFlags);
    EXPECT_EQ(pt::md5Hex(fr.rec.data, fr.rec.length), want[size_t(a.read)]);
  }
}

// Picture and sound references name the whole OMF file (its samples may
// lie in several segments or in other files): offset -1, size 0, flags
// and frames left cleared. They leave the read position alone, so the
// next picture is still the source's first as ffmpeg copies it. A record
// of another version, or a name too long for the record, gets no name.
TEST(OmfRead, PictureAndSoundReferencesNameTheWholeFile)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("omfwhole");
  setSoundFileType(20);
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), omf = dir.file("clip.omf");
  ASSERT_EQ(makeSource(src, 3), 0);
  ASSERT_EQ(copyToOmf(src, omf), 0);
  const std::vector<std::string> want = storedFrames(src);
  ASSERT_EQ(want.size(), 3u);
  pt::OpenedFile f(omf);
  ASSERT_TRUE(f.h);
  struct Ask {
    uint32_t frame, mask, type, version;
    uint32_t result;
    bool named;
  };
  const Ask asks[] = {
    {2, 1, MF_READ_VIDEO | MF_READ_REFERENCE, DFRAME_VERSION, 0xE8024025u, true},
    {MF_FRAME_CONTINUE, 1, MF_READ_VIDEO | MF_READ_REFERENCE, DFRAME_VERSION, 0xE8024025u, true},
    {1920, 3, MF_READ_AUDIO | MF_READ_REFERENCE, DFRAME_VERSION, 0xE8024025u, true},
    {0, 1, MF_READ_VIDEO | MF_READ_REFERENCE, 1, 0xE8024018u, false},
    {0, 3, MF_READ_AUDIO | MF_READ_REFERENCE, 1, 0xE8024018u, false},
  };
  for (const Ask& a : asks) {
    pt::RawFrame rec(16);
    rec.rec.version = a.version;
    rec.rec.flags = 7;
    rec.rec.framesLeft = 9;
    rec.rec.position = 123;
    rec.rec.refSize = 5;
    EXPECT_EQ(mfReadFrame(&f.h, a.frame, 1, a.mask, a.type, rec.get(), nullptr), a.result) << a.frame << " " << a.type;
    if (!a.named) {
      const uint8_t* data = rec.rec.data; // a packed member: compared by value
      EXPECT_EQ(data, rec.buf.data());
      EXPECT_EQ(rec.rec.position, 123);
      continue;
    }
    char name[64];
    dframeRefName(rec.get(), name, sizeof name);
    EXPECT_EQ(std::string(name), omf);
    EXPECT_EQ(rec.rec.position, -1);
    EXPECT_EQ(rec.rec.refSize, 0u);
    EXPECT_EQ(rec.rec.flags, 0u);
    EXPECT_EQ(rec.rec.framesLeft, 0);
  }
  const uint32_t size = mfReadFrame(&f.h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  ASSERT_GT(size, 0u);
  pt::RawFrame pic(size);
  ASSERT_EQ(mfReadFrame(&f.h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, pic.get(), nullptr), 0u);
  EXPECT_EQ(pic.rec.frameNumber, 0);
  EXPECT_EQ(pt::md5Hex(pic.buf.data(), pic.rec.length), want[0]);

  // The same clip where its name does not fit the record's 51 bytes:
  // refused, and nothing written past the record.
  const std::string deep = dir.file(std::string(40, 'd'));
  ASSERT_EQ(pt::run("mkdir '" + deep + "' && cp '" + dir.file("clip") + "'.* '" + deep + "'"), 0);
  pt::OpenedFile g(deep + "/clip.omf");
  ASSERT_TRUE(g.h);
  std::vector<uint8_t> room(sizeof(DFRAME) + 64, 0xA5);
  DFRAME* rec = reinterpret_cast<DFRAME*>(room.data());
  memset(rec, 0, sizeof(DFRAME));
  rec->version = DFRAME_VERSION;
  EXPECT_EQ(mfReadFrame(&g.h, 0, 1, 1, MF_READ_VIDEO | MF_READ_REFERENCE, rec, nullptr), 0xFFFFFFFFu);
  for (size_t i = sizeof(DFRAME); i < room.size(); ++i) ASSERT_EQ(room[i], 0xA5) << i;
  const uint8_t* data = rec->data;
  EXPECT_EQ(data, nullptr);
}

// A master mob whose picture and sound tracks are sequences (a fill, then
// the clip), as editing systems write compositions: the clip's media is
// found through the sequence and plays after the fill, which is black and
// silent, and the timecode at its start is the tape's at the clip less the
// fill; fill among pictures of a coded form (DV) has no picture to give
// and its read fails clearly; a sequence whose parts do not add up to its
// length is refused.
TEST(OmfSequences, ClipsInsideSequencesAreFollowed)
{
  pt::TempDir dir;
  const auto make = [&](const std::string& path, int64_t declared, bool dv = false) {
    omf::Writer w;
    std::string error;
    if (!w.create(path, 2, &error)) return false;
    omf::File& m = w.model();
    omf::Mob pic, snd, master, tape;
    pic.kind = snd.kind = omf::MobKind::File;
    master.kind = omf::MobKind::Master;
    tape.kind = omf::MobKind::Tape;
    tape.id = w.newMobId();
    tape.name = "REEL 75";
    omf::Track tc;
    tc.id = 1;
    tc.datakind = "omfi:data:Timecode";
    tc.editRate = {25, 1};
    tc.length = 1000;
    tc.segment = omf::Segment::Timecode;
    tc.timecode = {90000, 0, 25};
    tape.tracks.push_back(tc);
    omf::Track fromTape;
    fromTape.id = 1;
    fromTape.datakind = "omfi:data:Picture";
    fromTape.editRate = {25, 1};
    fromTape.length = 2;
    fromTape.source = tape.id;
    fromTape.sourceTrack = 1;
    fromTape.startTime = 100;
    pic.tracks.push_back(fromTape);
    pic.id = w.newMobId();
    snd.id = w.newMobId();
    master.id = w.newMobId();
    master.name = "edit";
    pic.descriptor.codec = dv ? "DV/C" : "CDCI";
    pic.descriptor.sampleRate = {25, 1};
    pic.descriptor.width = dv ? 720 : 16;
    pic.descriptor.height = dv ? 576 : 8;
    pic.descriptor.compression = dv ? XJQ_FCC('d', 'v', 's', 'd') : XJQ_FCC('2', 'v', 'u', 'y');
    snd.descriptor.codec = "AIFC";
    snd.descriptor.sampleRate = {48000, 1};
    snd.descriptor.bits = 16;
    snd.descriptor.channels = 1;
    snd.descriptor.length = 3840;
    const size_t pm = w.addMedia(pic.id), sm = w.addMedia(snd.id);
    for (int f = 0; f < 2; ++f) {
      std::vector<uint8_t> frame(dv ? 144000 : 16 * 8 * 2, uint8_t(0x40 + f));
      if (!w.appendSample(pm, frame.data(), uint32_t(frame.size()))) return false;
    }
    std::vector<uint8_t> samples(3840 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i);
    if (!w.appendSound(sm, samples.data(), uint32_t(samples.size()))) return false;
    const auto track = [](uint32_t id, const char* kind, const omf::MobId& src, int64_t len) {
      omf::Track t;
      t.id = id;
      t.datakind = kind;
      t.editRate = {25, 1};
      t.length = len;
      t.segment = omf::Segment::Sequence;
      omf::Track fill;
      fill.datakind = kind;
      fill.segment = omf::Segment::Fill;
      fill.length = 1;
      omf::Track clip;
      clip.datakind = kind;
      clip.segment = omf::Segment::SourceClip;
      clip.length = 2;
      clip.source = src;
      clip.sourceTrack = 1;
      t.components = {fill, clip};
      return t;
    };
    master.tracks.push_back(track(1, "omfi:data:Picture", pic.id, declared));
    master.tracks.push_back(track(2, "omfi:data:Sound", snd.id, declared));
    m.mobs = {master, pic, snd, tape};
    return w.finish(&error);
  };
  ASSERT_TRUE(make(dir.file("seq.omf"), 3));
  const std::string dump = pt::runText(pt::toolPath("omfdump") + " '" + dir.file("seq.omf") + "'");
  EXPECT_NE(dump.find("omfi:data:Picture editrate 25/1 length 3 sequence of 2"), std::string::npos) << dump;
  EXPECT_NE(dump.find("    fill length 1"), std::string::npos) << dump;
  pt::OpenedFile f(dir.file("seq.omf"));
  ASSERT_TRUE(f.h);
  EXPECT_EQ(f.vid.bmi.width, 16);
  EXPECT_EQ(f.vid.length, 3u);
  XJQINFO info;
  xjqInfoInit(&info);
  ASSERT_EQ(mfGetFileInfo(&f.h, 0xFFFFFFFFu, nullptr, nullptr, nullptr, &info), 0u);
  EXPECT_EQ(xjqInfoNumber(&info, XJQID_TIMECODE), 90000 + 100 - 1);
  EXPECT_STREQ(info.text[65] ? info.text[65] : "(none)", "REEL 75");
  for (char*& p : info.text) {
    KVFree(p);
    p = nullptr;
  }
  std::vector<uint8_t> got, black;
  for (int i = 0; i < 16 * 8; ++i) black.insert(black.end(), {0x80, 0x10});
  ASSERT_EQ(f.read(0, &got), 0u);
  EXPECT_TRUE(got == black);
  for (uint32_t n = 1; n < 3; ++n) {
    ASSERT_EQ(f.read(n, &got), 0u);
    EXPECT_TRUE(got == std::vector<uint8_t>(16 * 8 * 2, uint8_t(0x40 + n - 1))) << n;
  }
  pt::RawFrame a(3 * 1920 * 4);
  ASSERT_EQ(mfReadFrame(&f.h, 0, 3 * 1920, 3, MF_READ_AUDIO, a.get(), nullptr), 0u);
  EXPECT_EQ(a.rec.length, 3u * 1920 * 4);
  EXPECT_TRUE(std::all_of(a.buf.begin(), a.buf.begin() + 1920 * 4, [](uint8_t x) { return x == 0; }));
  // Big-endian stored samples come out little-endian on the left.
  EXPECT_EQ(a.buf[1920 * 4 + 0], 1);
  EXPECT_EQ(a.buf[1920 * 4 + 1], 0);
  EXPECT_EQ(a.buf[1920 * 4 + 4], 3);
  EXPECT_EQ(a.buf[1920 * 4 + 5], 2);

  ASSERT_TRUE(make(dir.file("dv.omf"), 3, true));
  pt::OpenedFile g(dir.file("dv.omf"));
  ASSERT_TRUE(g.h);
  EXPECT_EQ(g.vid.length, 3u);
  pt::RawFrame dvFrame(144000);
  EXPECT_EQ(mfReadFrame(&g.h, 0, 1, 1, MF_READ_VIDEO, dvFrame.get(), nullptr), 0xE8028005u);
  EXPECT_EQ(dvFrame.rec.length, 0u);
  ASSERT_EQ(g.read(2, &got), 0u);
  EXPECT_TRUE(got == std::vector<uint8_t>(144000, 0x41));

  ASSERT_TRUE(make(dir.file("bad.omf"), 5));
  MFHANDLE h = mfOpen(dir.file("bad.omf").c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 4);
  EXPECT_FALSE(h);
  if (h) mfClose(&h);
  std::vector<uint8_t> err;
  EXPECT_NE(pt::run("{ " + pt::toolPath("omfdump") + " '" + dir.file("bad.omf") + "' 2>&1; }", &err), 0);
  EXPECT_NE(std::string(err.begin(), err.end()).find("a sequence of length 5 has components of 3"), std::string::npos);
}


// Pictures through the toolkit's codec (file type 6): 32-bit pictures of
// ffmpeg's decode of a source are written as AVR fields or as uncompressed
// RGB, and read back through the host decoded again; the stored AVR fields
// read without the codec are JPEG fields with their headers that ffmpeg
// decodes.
struct CodecCase {
  const char* name;
  uint32_t code;         // the picture code asked of the writer
  const char* codecId;   // omfdump's codec id
  const char* more;      // and what omfdump lists after it
  double minPsnr;        // against ffmpeg's decode of the source; 99: exact
};

const CodecCase kCodecCases[] = {
  {"Avr77", 0x88000005u, "AJPG:AVR77:NTSC", "fields 2 jpeg table 20 avr format AVR77", 50.0},
  {"Avr75", 0x88000004u, "AJPG:AVR75:NTSC", "fields 2 jpeg table 23 avr format AVR75", 45.0},
  {"Rgb", 0, "RGBA", "layout 1 compression '....' pixel 24 bits", 99.0},
  {"TiffRgb", XJQ_FCC('R', 'G', 'B', 'A'), "TIFF", "pixel 24 bits tiff kind 0", 99.0},
  {"TiffJfif", XJQ_FCC('T', 'V', 'M', 'J'), "TIFF", "tiff kind 2 fields 2 jpeg table 22", 40.0},
};

// The host's protected slot 81 of a plug-in object.
struct PrivateDataSlot : CAMediaFile {
  static uint32_t call(CAMediaFile* o, XJQVIDEO** data, uint32_t* size)
  {
    return (o->*(&PrivateDataSlot::m_GetCodecPrivateData))(data, size);
  }
};

class OmfCodec : public ::testing::TestWithParam<CodecCase> {
protected:
  static constexpr uint32_t kW = 720, kH = 486, kFrames = 4;
  void SetUp() override
  {
    if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  }
  // ffmpeg's B, G, R, A decode of the source, frame by frame.
  static std::vector<std::vector<uint8_t>> sourcePictures(const std::string& src)
  {
    std::vector<uint8_t> all;
    pt::run("ffmpeg -nostdin -v error -i '" + src + "' -f rawvideo -pix_fmt bgra -", &all);
    std::vector<std::vector<uint8_t>> out;
    const size_t n = size_t(kW) * kH * 4;
    for (size_t at = 0; at + n <= all.size(); at += n) out.emplace_back(all.begin() + long(at), all.begin() + long(at + n));
    return out;
  }
  // B, G, R of two 32-bit pictures.
  static double psnrBgr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
  {
    std::vector<uint8_t> x, y;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
      x.insert(x.end(), a.begin() + long(i), a.begin() + long(i + 3));
      y.insert(y.end(), b.begin() + long(i), b.begin() + long(i + 3));
    }
    return x.size() == size_t(kW) * kH * 3 ? pt::psnr(x.data(), y.data(), x.size()) : 0.0;
  }
  lumrixtest::ConfigScratch m_config{"omfcodec"};
};

TEST_P(OmfCodec, PicturesEncodedAndDecodedByTheToolkit)
{
  const CodecCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("codec.omf");
  // A smooth picture of soft colours: what 4:2:2 JPEG at its finest keeps
  // within 50 dB.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i "
                    "'testsrc2=size=720x486:rate=30000/1001,gblur=sigma=5,eq=contrast=0.8:saturation=0.25' "
                    "-frames:v " + std::to_string(kFrames) + " -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy '" + src + "'"),
            0);
  const auto pictures = sourcePictures(src);
  ASSERT_EQ(pictures.size(), size_t(kFrames));

  MFHANDLE h = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 6);
  ASSERT_TRUE(h);
  // The writer offers the AVR formats.
  CAMediaFile* o = mfGetObject(&h);
  ASSERT_TRUE(o);
  char name[64] = {}, text[64] = {};
  uint32_t flags = 0, extra = 0;
  EXPECT_EQ(o->GetCodecs(5, 0, name, text, &flags, &extra), 0x88000005u);
  EXPECT_STREQ(name, "AVR77 720 x 486(576P) x 2F ");
  EXPECT_EQ(flags, 0x23u);
  EXPECT_EQ(o->GetCodecs(99, 0, name, text, &flags, &extra), 0xFFFFFFFFu);
  XJQSYSTEM sys{};
  XJQVIDEO vid{};
  vid.bmi.size = 40;
  vid.bmi.width = int32_t(kW);
  vid.bmi.height = int32_t(kH);
  vid.bmi.bitCount = c.code ? 24 : 32;
  vid.bmi.compression = vid.fccHandler = c.code;
  vid.rate = 30000;
  vid.scale = 1001;
  sys.rate = 30000;
  sys.scale = 1001;
  // Shown from line 6: the displayed part the descriptor keeps.
  vid.frame = {0, 6, int32_t(kW), int32_t(kH)};
  ASSERT_EQ(mfSetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr), 0u);
  // The caller hands over top-first 32-bit pictures.
  XJQVIDEO bgra = vid;
  bgra.bmi.bitCount = 32;
  bgra.bmi.compression = bgra.fccHandler = 0;
  bgra.bmi.height = -int32_t(kH);
  bgra.bmi.sizeImage = kW * kH * 4;
  ASSERT_EQ(mfSetSysInfo(&h, 1, nullptr, &bgra, nullptr, nullptr), 0u);
  // Room the writer asks for: the picture with 16 lines to spare.
  EXPECT_EQ(o->WriteUnc(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), (kH + 16) * kW * 4);
  for (const auto& p : pictures) {
    pt::RawFrame f(uint32_t(p.size()));
    f.buf = p;
    f.rec.data = f.buf.data();
    ASSERT_EQ(mfWriteFrameUnc(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), 0u);
    EXPECT_TRUE(f.buf == p); // the caller's picture is left as it was
  }
  ASSERT_EQ(mfClose(&h), 0u);

  const std::string dump = pt::runText(pt::toolPath("omfdump") + " '" + dst + "'");
  EXPECT_NE(dump.find(std::string("codec \"") + c.codecId + "\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(c.more), std::string::npos) << dump;
  EXPECT_NE(dump.find("omfi:data:Picture editrate 2997/100"), std::string::npos) << dump;

  // The stored geometry read back by our reader: the displayed part, the
  // AVR formats' line map (field mode 1: from line 15) and the field order
  // of the memory format (upper first below the AVR codes).
  {
    FILE* fp = fopen(dst.c_str(), "rb");
    ASSERT_TRUE(fp);
    fseek(fp, 0, SEEK_END);
    const uint64_t size = uint64_t(ftell(fp));
    omf::File model;
    std::string error;
    const bool read = omf::read(
      [fp](uint64_t at, void* b, uint32_t n) { return fseek(fp, long(at), SEEK_SET) == 0 && fread(b, 1, n, fp) == n; }, size,
      &model, &error);
    fclose(fp);
    ASSERT_TRUE(read) << error;
    const omf::Descriptor* d = nullptr;
    for (const omf::Mob& m : model.mobs)
      if (m.kind == omf::MobKind::File && m.descriptor.width) d = &m.descriptor;
    ASSERT_TRUE(d);
    EXPECT_EQ(std::vector<int32_t>({d->displayX, d->displayY, d->displayWidth, d->displayHeight}),
              std::vector<int32_t>({0, 6, int32_t(kW), int32_t(kH) - 6}));
    const bool avr = (c.code & 0xFF000000u) == 0x88000000u;
    EXPECT_EQ(d->lineMap, avr ? std::vector<int32_t>({15, 0}) : std::vector<int32_t>());
    EXPECT_EQ(d->fieldDominance, c.code < 0x8800001Fu ? 1 : 0);
  }

  // Decoded again by the toolkit: 32-bit pictures near the source's.
  MFHANDLE r = mfOpen(dst.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 6);
  ASSERT_TRUE(r);
  XJQVIDEO rv{};
  mfGetFileInfo(&r, 1, nullptr, &rv, nullptr, nullptr);
  EXPECT_EQ(rv.bmi.width, int32_t(kW));
  EXPECT_EQ(std::abs(rv.bmi.height), int32_t(kH));
  EXPECT_EQ(rv.bmi.bitCount, 32);
  EXPECT_EQ(rv.bmi.compression, 0u);
  EXPECT_EQ(rv.length, kFrames);
  EXPECT_EQ(std::vector<int32_t>({rv.frame.left, rv.frame.top, rv.frame.right, rv.frame.bottom}),
            std::vector<int32_t>({0, 6, int32_t(kW), int32_t(kH)}));
  for (uint32_t i = 0; i < kFrames; ++i) {
    const uint32_t size = mfReadFrameUnc(&r, i, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0);
    ASSERT_GE(size, kW * kH * 4);
    pt::RawFrame f(size);
    ASSERT_EQ(mfReadFrameUnc(&r, i, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), 0u) << i;
    ASSERT_EQ(f.rec.length, kW * kH * 4);
    const double db = psnrBgr(f.buf, pictures[i]);
    if (c.minPsnr >= 99) EXPECT_EQ(db, 99.0) << i;
    else EXPECT_GE(db, c.minPsnr) << i;
  }
  // The private data slot hands out the picture record.
  uint32_t psize = 0;
  CAMediaFile* ro = mfGetObject(&r);
  EXPECT_EQ(ro->ReadUnc(0, 1, 1, MF_READ_VIDEO, nullptr, nullptr, 0), kW * kH * 4);
  EXPECT_EQ(PrivateDataSlot::call(ro, nullptr, &psize), 0x1000000u);
  EXPECT_EQ(psize, uint32_t(sizeof(XJQVIDEO)));
  EXPECT_EQ(PrivateDataSlot::call(ro, nullptr, nullptr), 0xE8023004u);
  XJQVIDEO* record = nullptr;
  EXPECT_EQ(PrivateDataSlot::call(ro, &record, &psize), 0u);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->bmi.width, int32_t(kW));
  EXPECT_EQ(record->pictureFlags & 0x0F000000u, 0x01000000u);
  mfClose(&r);

  if (c.code == XJQ_FCC('R', 'G', 'B', 'A')) {
    // Stored TIFF RGB read as it is: the source's B, G, R exactly.
    pt::OpenedFile stored(dst);
    ASSERT_TRUE(stored.h);
    EXPECT_EQ(stored.vid.bmi.compression, 0u);
    EXPECT_EQ(stored.vid.bmi.bitCount, 24);
    for (uint32_t i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> bgr, want;
      ASSERT_EQ(stored.read(i, &bgr), 0u) << i;
      for (size_t k = 0; k < pictures[i].size(); k += 4)
        want.insert(want.end(), pictures[i].begin() + long(k), pictures[i].begin() + long(k + 3));
      EXPECT_TRUE(bgr == want) << i;
    }
    return;
  }
  if ((c.code & 0xFF000000u) != 0x88000000u) return;
  // Stored AVR fields with their headers: ffmpeg decodes each frame's
  // first field as every other line of the picture.
  pt::OpenedFile stored(dst);
  ASSERT_TRUE(stored.h);
  EXPECT_EQ(stored.vid.bmi.compression, XJQ_FCC(' ', 'r', 'v', 'a'));
  {
    // Room for the stored fields and a header, short of the whole frame:
    // refused, and nothing written past the room given.
    const uint32_t asked = mfReadFrame(&stored.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
    std::vector<uint8_t> whole;
    ASSERT_EQ(stored.read(0, &whole), 0u);
    ASSERT_GT(whole.size(), 3 * 607u);
    const uint32_t room = uint32_t(whole.size()) - 16;
    pt::RawFrame small(asked);
    std::fill(small.buf.begin(), small.buf.end(), 0xEE);
    small.rec.capacity = room;
    small.rec.length = 0;
    EXPECT_EQ(mfReadFrame(&stored.h, 0, 1, 1, MF_READ_VIDEO, small.get(), nullptr), 0xFFFFFFFEu);
    for (uint32_t k = room; k < asked; ++k) ASSERT_EQ(small.buf[k], 0xEE) << k;
  }
  for (uint32_t i = 0; i < kFrames; ++i) {
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(stored.read(i, &jpeg), 0u) << i;
    ASSERT_GT(jpeg.size(), 2 * 607u);
    EXPECT_EQ(jpeg[6], 'A');
    EXPECT_EQ(jpeg[9], '1');
    const std::string jf = dir.file("field.jpg");
    const uint32_t first = uint32_t(jpeg[12]) << 24 | uint32_t(jpeg[13]) << 16 | uint32_t(jpeg[14]) << 8 | jpeg[15];
    ASSERT_LE(first, jpeg.size());
    ASSERT_TRUE(pt::writeFile(jf, jpeg.data(), first));
    std::vector<uint8_t> field;
    pt::run("ffmpeg -nostdin -v error -i '" + jf + "' -f rawvideo -pix_fmt bgra -", &field);
    ASSERT_EQ(field.size(), size_t(kW) * (kH / 2) * 4) << i;
    std::vector<uint8_t> even;
    for (uint32_t y = 0; y < kH; y += 2)
      even.insert(even.end(), pictures[i].begin() + long(size_t(y) * kW * 4),
                  pictures[i].begin() + long(size_t(y + 1) * kW * 4));
    std::vector<uint8_t> a, b;
    for (size_t k = 0; k + 3 < field.size(); k += 4) {
      a.insert(a.end(), field.begin() + long(k), field.begin() + long(k + 3));
      b.insert(b.end(), even.begin() + long(k), even.begin() + long(k + 3));
    }
    // ffmpeg's own inverse DCT and upsampling: a little below ours.
    EXPECT_GE(pt::psnr(a.data(), b.data(), a.size()), c.minPsnr - 4) << i;
  }
}

// The codec tables a host reads before it sets a format: DV codes for
// stored pictures, AVR formats and their options with the toolkit's codec.
TEST(OmfCodecTables, CodesAndOptionsByTheFileType)
{
  lumrixtest::ConfigScratch config("omftables");
  pt::TempDir dir;
  struct Row {
    uint32_t type, index, code;
    const char* name;
  };
  const Row rows[] = {
    {4, 0, XJQ_FCC('d', 'v', 's', 'd'), "Avid DVSD 720xx480(576)"},
    {4, 2, XJQ_FCC('d', 'v', '5', '0'), "Avid DVCPro-50 720xx480(576)"},
    {4, 3, 0xFFFFFFFFu, ""},
    {6, 0, 0x88000000u, "AVR1s 352 x 243(288P) x 1F "},
    {6, 4, 0x88000004u, "AVR75 720 x 486(576P) x 2F "},
    {6, 6, 0xFFFFFFFFu, ""},
  };
  for (const Row& r : rows) {
    const std::string path = dir.file("t" + std::to_string(r.type) + ".omf");
    MFHANDLE h = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, r.type);
    ASSERT_TRUE(h);
    CAMediaFile* o = mfGetObject(&h);
    char name[64] = {}, text[64] = {};
    uint32_t flags = 0, extra = 0;
    EXPECT_EQ(o->GetCodecs(r.index, 0, name, text, &flags, &extra), r.code) << r.type << " " << r.index;
    EXPECT_STREQ(name, r.name);
    if (r.type == 6 && r.code != 0xFFFFFFFFu) {
      uint32_t type = 0, lo = 0, hi = 0, supported = 0;
      char oname[64], unit[64];
      EXPECT_EQ(o->GetCodecOptions(r.code, 0, 2, &type, &lo, &hi, oname, unit, &supported), 2u);
      EXPECT_STREQ(oname, "Height");
      EXPECT_EQ(lo, r.index == 0 ? 243u : 486u);
      EXPECT_EQ(hi, r.index == 0 ? 288u : 576u);
      EXPECT_EQ(supported, 1u);
      EXPECT_EQ(o->GetCodecOptions(r.code, 0, 12, &type, &lo, &hi, oname, unit, &supported), 0xFFFFFFFFu);
      EXPECT_STREQ(oname, "");
      CODEC_DESCRIPTION desc{};
      // A PAL height selects the PAL form of the format.
      EXPECT_EQ(o->SetCodecOption(0, r.code, 2, 576, &desc), r.index == 0 ? 288u : 576u);
      EXPECT_EQ(o->SetCodecOption(0, r.code, 3, 0, &desc), r.index == 0 ? 352u : 720u);
      EXPECT_EQ(o->SetCodecOption(0, r.code, 10, 0, &desc), 48000u);
    }
    if (r.type == 4) {
      uint32_t type = 0, lo = 0, hi = 0, supported = 0;
      EXPECT_EQ(o->GetCodecOptions(0x88000000u, 0, 2, &type, &lo, &hi, nullptr, nullptr, &supported), 0xFFFFFFFFu);
    }
    mfClose(&h);
  }
}

INSTANTIATE_TEST_SUITE_P(Omf, OmfCodec, ::testing::ValuesIn(kCodecCases),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

} // namespace
