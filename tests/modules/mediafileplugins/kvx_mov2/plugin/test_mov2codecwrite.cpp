// The video codecs a movie is written with: pictures from other plug-ins
// keep their layout in the file, every codec family the writer names is
// stored under the sample code players know, ffprobe names it with the
// source's size, rate and timecode, ffmpeg decodes it as the source, and
// the movie reads back here; the codec catalogue the host lists.
#include <cmath>

#include "kvcfg.h"
#include "mov2_test_util.h"
#include "plugin_test_util.h"
#include "realtimeindex.h"

namespace {

using m2t::facts;
using m2t::lines;
using m2t::toolPath;

// The MD5 column of ffmpeg's framemd5.
std::vector<std::string> md5s(const std::string& file, const std::string& args)
{
  std::vector<std::string> out;
  for (const std::string& l : lines(pt::runText("ffmpeg -nostdin -v error -i " + m2t::quoted(file) + " " + args +
                                                    " -f framemd5 -")))
    if (l[0] != '#') out.push_back(l.substr(l.rfind(',') + 1));
  return out;
}

// The first value of ffprobe's answer (MPEG-2 streams add side data after it).
std::string firstValue(const std::string& t) { return t.substr(0, t.find_first_of(",\n")); }

std::string probeErrors(const std::string& file) { return pt::runText("(ffprobe -v error " + m2t::quoted(file) + " 2>&1)"); }

std::string copyCommand(const std::string& src, const std::string& dst, uint32_t type)
{
  return toolPath("mfcopy") + " -p " + m2t::quoted(src) + " " + m2t::quoted(dst) + " " + std::to_string(type) + " 2>/dev/null";
}

// A movie written through the host's write calls from the stored frames
// of `in`: the records given in turn, then every frame with the picture
// type `flagsOf` gives it (none: the type the read gave).
void writeThroughHost(const std::string& dst, pt::OpenedFile& in, const std::vector<const XJQVIDEO*>& records,
                      uint32_t frames, uint32_t (*flagsOf)(uint32_t) = nullptr)
{
  MFHANDLE h = mfOpen(dst.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, 164);
  ASSERT_NE(h, nullptr);
  for (const XJQVIDEO* v : records) {
    XJQVIDEO given = *v;
    ASSERT_EQ(mfSetFileInfo(&h, 1, nullptr, &given, nullptr, nullptr), 0u);
  }
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> picture;
    ASSERT_EQ(in.read(i, &picture), 0u) << i;
    pt::RawFrame f(uint32_t(picture.size()));
    memcpy(f.buf.data(), picture.data(), picture.size());
    if (flagsOf) f.rec.flags = flagsOf(i);
    ASSERT_EQ(mfWriteFrame(&h, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u) << i;
  }
  EXPECT_EQ(mfClose(&h), 0u);
}

// ffprobe has nothing to say about `dst`, its stored frames are `src`'s
// (`frames` of them), and ffmpeg decodes both alike: to its own form
// (""), with the options given (a pixel format), or not compared (null).
void expectSameFrames(const std::string& dst, const std::string& src, uint32_t frames, const char* decoded = "")
{
  EXPECT_EQ(probeErrors(dst), "");
  const std::vector<std::string> stored = md5s(src, "-map 0:v:0 -c copy");
  EXPECT_EQ(stored.size(), size_t(frames));
  EXPECT_EQ(md5s(dst, "-map 0:v:0 -c copy"), stored);
  if (!decoded) return;
  const std::vector<std::string> want = md5s(src, std::string("-map 0:v:0 ") + decoded);
  EXPECT_EQ(want.size(), size_t(frames));
  EXPECT_EQ(md5s(dst, std::string("-map 0:v:0 ") + decoded), want);
}

class Mov2CodecWrite : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_dir = new pt::TempDir; }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static pt::TempDir* s_dir;
};
pt::TempDir* Mov2CodecWrite::s_dir = nullptr;

// Cb Y Cr Y pictures handed over by another plug-in (FFmpeg's, from a
// Matroska file) are stored as '2vuy', the QuickTime code of that layout:
// ffmpeg decodes them bit for bit and they read back here as given.
TEST_F(Mov2CodecWrite, PackedYCbCrFromAnotherPluginKeepsItsLayout)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = s_dir->file("uyvy.mkv"), dst = s_dir->file("uyvy.mov");
  const uint32_t frames = 10;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v rawvideo -pix_fmt uyvy422 -tag:v UYVY -y " + m2t::quoted(src)),
            0);
  ASSERT_EQ(pt::run(copyCommand(src, dst, 164)), 0);
  EXPECT_EQ(facts(dst, "v:0", "stream=codec_tag_string,pix_fmt,width,height,r_frame_rate,nb_frames"),
            "2vuy,320,240,uyvy422,25/1," + std::to_string(frames) + "\n");
  expectSameFrames(dst, src, frames, "-pix_fmt uyvy422");

  std::vector<uint8_t> raw;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + m2t::quoted(src) + " -f rawvideo -pix_fmt uyvy422 -", &raw), 0);
  const size_t image = 320 * 240 * 2;
  ASSERT_EQ(raw.size(), image * frames);
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(i, &got), 0u) << "frame " << i;
    ASSERT_EQ(got.size(), image) << "frame " << i;
    EXPECT_EQ(memcmp(got.data(), raw.data() + image * i, image), 0) << "frame " << i;
  }
}

// An AVC movie created through the host's write calls: the encoder's
// configuration box handed over in a second record (after the track was
// made without one) is the track's, and the rate given in other units
// (29.97 as 2997 / 100) is stored as 30000 / 1001.
TEST_F(Mov2CodecWrite, AvcConfigurationGivenLaterAndRateInOtherUnits)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = s_dir->file("avc.mp4"), dst = s_dir->file("later_box.mov");
  const uint32_t frames = 10;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v " +
                    std::to_string(frames) + " -c:v libx264 -preset ultrafast -bf 0 -g 5 -pix_fmt yuv420p -y " +
                    m2t::quoted(src)),
            0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  XJQVIDEO withBox = in.vid;
  ASSERT_GT(withBox.bmi.size, 48u);
  ASSERT_EQ(memcmp(reinterpret_cast<const uint8_t*>(withBox.palette) + 4, "avcC", 4), 0);
  withBox.rate = 2997;
  withBox.scale = 100;
  XJQVIDEO bare = withBox;
  bare.bmi.size = 40;
  memset(bare.palette, 0, sizeof bare.palette);

  writeThroughHost(dst, in, {&bare, &withBox}, frames, [](uint32_t i) { return i % 5 ? 0x80000000u : 0x10000000u; });
  if (HasFatalFailure()) return;
  EXPECT_EQ(facts(dst, "v:0", "stream=codec_name,codec_tag_string,width,height,r_frame_rate,time_base,nb_frames"),
            "h264,avc1,320,240,30000/1001,1/30000," + std::to_string(frames) + "\n");
  expectSameFrames(dst, src, frames);
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, frames);
  EXPECT_EQ(back.vid.rate, 30000u);
  EXPECT_EQ(back.vid.scale, 1001u);
}

// The index beside a 29.97 movie lists each video frame's sound: 48 kHz
// counts 1601 or 1602 samples a frame, 8008 every five frames, the entries
// one after the other over every sample of the track.
TEST_F(Mov2CodecWrite, IndexSoundFollowsTheFrameCadence)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = s_dir->file("ntsc.mov"), dst = s_dir->file("cadence.mov"), rtin = s_dir->file("cadence.rtin");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=30000/1001 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -frames:v 20 -t 0.6673 -c:v rawvideo -pix_fmt uyvy422 "
                    "-tag:v 2vuy -c:a pcm_s16le -ac 2 -y " + m2t::quoted(src)),
            0);
  uint32_t on = 1;
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1), 0);
  ASSERT_EQ(kvCFGSave(KV_CFG_SHARED, nullptr, 0), 0);
  const int copied = pt::run(copyCommand(src, dst, 164));
  on = 0;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &on, 1);
  kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  ASSERT_EQ(copied, 0);
  EXPECT_EQ(probeErrors(dst), "");

  RuZuvorFile* index = ruZuvorOpen(rtin.c_str(), RUZUVOR_READ, nullptr);
  ASSERT_NE(index, nullptr) << rtin;
  std::vector<uint32_t> counts;
  uint64_t next = 0;
  for (uint32_t k = 0;; ++k) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc1, a, flags, b, c, tc2, samples;
    uint16_t e;
    if (ruZuvorReadEntry(index, 1, k, &offset, &size, &tc1, &a, &flags, &b, &c, &tc2, &samples, &e, &pts) != 0) break;
    if (size == 0 && samples == 0) break;  // frames past the sound's end
    EXPECT_EQ(size, uint64_t(samples) * 4) << "entry " << k;
    // Within a chunk the entries follow each other; a chunk starts after
    // the pictures written before it.
    if (k % 5 != 0) {
      EXPECT_EQ(offset, next) << "entry " << k;
    } else {
      EXPECT_GE(offset, next) << "entry " << k;
    }
    next = offset + size;
    counts.push_back(samples);
  }
  ruZuvorClose(index);
  ASSERT_GE(counts.size(), 10u);
  const uint32_t cadence[] = {1601, 1602, 1601, 1602, 1602};
  for (size_t k = 0; k + 1 < counts.size(); ++k) EXPECT_EQ(counts[k], cadence[k % 5]) << "frame " << k;
  uint64_t total = 0;
  for (uint32_t n : counts) total += n;
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + m2t::quoted(dst) + " -map 0:a:0 -f s16le -", &pcm), 0);
  EXPECT_EQ(total * 4, pcm.size());
}

// AVC-Intra pictures handed over as fields under the generic code: 1080
// lines at 25 frames are the class's 50i code.
TEST_F(Mov2CodecWrite, AvcIntraFieldsTakeTheInterlacedCode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const std::string src = s_dir->file("avci.mov"), dst = s_dir->file("avci_fields.mov");
  const uint32_t frames = 2;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                    std::to_string(frames) + " -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -y " +
                    m2t::quoted(src)),
            0);
  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  XJQVIDEO v = in.vid;
  memcpy(&v.fccHandler, "AVin", 4);
  memcpy(&v.bmi.compression, "AVin", 4);
  v.pictureFlags |= XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST;
  writeThroughHost(dst, in, {&v}, frames);
  if (HasFatalFailure()) return;
  EXPECT_EQ(facts(dst, "v:0", "stream=codec_name,codec_tag_string,width,height,r_frame_rate"),
            "h264,ai15,1920,1080,25/1\n");
  expectSameFrames(dst, src, frames, nullptr);
}

// AVC streams of length-prefixed units given an AVC-Intra code (ffmpeg
// stores x264's AVC-Intra at 29.97 and 59.94 as 'avc1'): the copy keeps
// their configuration box, so ffmpeg decodes it as the source; the host
// reads each frame back (behind the box as header where it repositions).
TEST_F(Mov2CodecWrite, AvcUnderAnAvcIntraCodeKeepsItsBox)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const struct {
    const char* name;
    const char* options;
    const char* size;
    const char* rate;
    const char* code;
  } cases[] = {
      {"avci100_1080p30", "-avcintra-class 100 -pix_fmt yuv422p10le", "1920x1080", "30000/1001", "ai13"},
      {"avci50_720p60", "-avcintra-class 50 -pix_fmt yuv420p10le", "960x720", "60000/1001", "ai5p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t frames = 3;
    const std::string src = s_dir->file(std::string(c.name) + "_src.mov"), dst = s_dir->file(std::string(c.name) + ".mov");
    ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size + ":rate=" + c.rate +
                      " -frames:v " + std::to_string(frames) + " -c:v libx264 " + c.options + " -y " + m2t::quoted(src)),
              0);
    ASSERT_EQ(firstValue(facts(src, "v:0", "stream=codec_tag_string")), "avc1");
    ASSERT_EQ(pt::run(toolPath("mfcopy") + " -v " + c.code + " -p " + m2t::quoted(src) + " " + m2t::quoted(dst) + " 164"), 0);
    EXPECT_EQ(firstValue(facts(dst, "v:0", "stream=codec_tag_string")), c.code);
    expectSameFrames(dst, src, frames);
    pt::OpenedFile back(dst), orig(src);
    ASSERT_NE(back.h, nullptr);
    ASSERT_NE(orig.h, nullptr);
    for (uint32_t i = 0; i < frames; ++i) {
      std::vector<uint8_t> got, expected;
      ASSERT_EQ(back.read(i, &got), 0u) << "frame " << i;
      ASSERT_EQ(orig.read(i, &expected), 0u) << "frame " << i;
      EXPECT_TRUE(got.size() >= expected.size() &&
                  std::equal(expected.begin(), expected.end(), got.end() - long(expected.size())))
          << "frame " << i;
    }
  }
}

// The catalogue the host lists codecs from: rows by index, codes with the
// first character in the most significant byte, the flags of each family;
// rows past the end and codecs nothing here can make answer "none".
TEST(Mov2Codecs, CatalogueRowsAndOptions)
{
  pt::Plugin plugin("kvx_mov2.k3q");
  ASSERT_TRUE(plugin.ok());
  CAMediaFile* o = plugin.create(164);
  ASSERT_NE(o, nullptr);
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Row {
    uint32_t index, code;
    const char* name;
    const char* description;
    uint32_t flags;
  } rows[] = {
      {0, 0x32767579u, "8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr", 0x10000023u},
      {4, 0x32767579u, "8-Bit 4:2:2 Component Y'CbCr", "8-Bit 4:2:2 Component Y'CbCr Standard Definition", 0x10000023u},
      {2, 0x35327664u, "DV-25", "DV-25", 0x10000023u},
      {10, 0x64766833u, "DVCPro100 1080p", "DVCPro100 1080p", 0x10000023u},
      {12, 0x61693133u, "AVCi-100 1080p24/30", "AVCi-100 1080p24/30 4:2:2", 0x10000023u},
      {22, 0x61693570u, "AVCi-50 720p60", "AVCi-50 720p50 4:2:0", 0x10000023u},
      {25, 0x3033446Du, "MPEG IMX 30 Mb/s", "MPEG IMX 30 Mb/s for Avid", 0x10000023u},
      {26, 0x41566436u, "DNxHD 8 Bit 1080i 220", "DNxHD 8 Bit 1920x1080i - (185, 220)", 0x23u},
      {35, 0x41566437u, "DNxHD 10 Bit 720p 220", "DNxHD 10 Bit 1280x720p - (90x, 110x, 185x, 220x)", 0x23u},
      {37, 0x646E7834u, "DNxHD 444 1080p 440", "DNxHD 444 1920x1080p - 440x", 0x23u},
      {38, 0x61706368u, "ProRes 422 HQ", "ProRes 422 HQ", 0x10000023u},
      {43, 0x7231306Bu, "10 Bit RGB Linear", "Aja Log 10 bit linear format", 0x10000023u},
      {54, 0x5647324Au, "JPEG2000 YCbCr", "JPEG 2000 YCbCr", 0x10000023u},
      {42, 0x52313067u, "10 Bit RGB Log", "Aja Log 10 bit log format", 0x10000023u},
      {62, 0x61766334u, "AVCi-Intra 2K / 4K", "AVCi-Intra 2K / 4K 4;2:2", 0x10000023u},
      {70, 0x68766341u, "HEVC h.265 4:2:2 10 bit", "HEVC h.265 4:2:2 10 bit", 0x10000023u},
      {71, 0x78647662u, "Sony XDCam ES 35", "Sony XDCam ES 35", 0x10000023u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    char name[64] = "x", description[64] = "x";
    uint32_t flags = 0, fourth = 7;
    EXPECT_EQ(o->GetCodecs(0, r.index, name, description, &flags, &fourth), r.code);
    EXPECT_STREQ(name, r.name);
    EXPECT_STREQ(description, r.description);
    EXPECT_EQ(flags, r.flags);
    EXPECT_EQ(fourth, 0u);
    EXPECT_LT(strlen(description), 49u);
  }
  char name[64] = "x", description[64] = "x";
  uint32_t flags = 0, fourth = 7;
  // Without a description buffer the ProRes to XAVC rows leave the name.
  EXPECT_EQ(o->GetCodecs(0, 39, name, nullptr, &flags, nullptr), 0x6170636Eu);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(o->GetCodecs(0, 1, name, nullptr, nullptr, nullptr), 0x76323130u);
  EXPECT_STREQ(name, "10-Bit 4:2:2 Component Y'CbCr");
  EXPECT_EQ(o->GetCodecs(0, 72, name, description, &flags, &fourth), kNone);
  // Stereo CineForm and AVC-Intra 200: nothing here makes or reads them.
  for (uint32_t row : {45u, 56u, 57u, 58u, 59u, 60u, 61u})
    EXPECT_EQ(o->GetCodecs(0, row, name, description, &flags, &fourth), kNone) << row;
  // The sound catalogue: one row.
  EXPECT_EQ(o->GetCodecs(kNone, 0, name, description, &flags, &fourth), 0u);
  EXPECT_STREQ(name, "Uncompressed PCM");
  EXPECT_STREQ(description, "Uncompressed PCM audio 1..x channels interleaved");
  EXPECT_EQ(flags, 0x10000040u);
  EXPECT_EQ(fourth, 0u);
  strcpy(name, "x");
  EXPECT_EQ(o->GetCodecs(kNone, 1, name, description, &flags, &fourth), kNone);
  EXPECT_STREQ(name, "x");

  // Options kept for the writer, read back through the item queries.
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, 1280, nullptr), 1280u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 2, 720, nullptr), 720u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 3, kNone, nullptr), 1280u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 2, kNone, nullptr), 720u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 4, 24, nullptr), kNone);
  EXPECT_EQ(o->GetItem(4), 24u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 11, 20, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 11, 24, nullptr), 24u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 44100, nullptr), 48000u);
  for (uint32_t option : {6u, 7u, 8u, 21u, 33u, 34u}) EXPECT_EQ(o->SetCodecOption(0, 0, option, 50, nullptr), 50u);
  for (uint32_t option : {0u, 1u, 5u, 9u, 12u, 20u, 22u, 32u, 35u})
    EXPECT_EQ(o->SetCodecOption(0, 0, option, 50, nullptr), kNone) << option;
  plugin.destroy(o);
}

// One codec family written with the code the host takes from the catalogue
// (a row, or a code of its own): ffmpeg makes the source, mfcopy writes
// the movie with that code as its handler.
struct FamilyCase {
  const char* name;
  const char* source;   // ffmpeg options after the test picture
  const char* size;
  const char* rate;
  int row;              // catalogue row of the handler, -1: `handler`
  const char* handler;  // four characters as the record keeps them
  const char* ext;
  uint32_t type;
  const char* tag;      // sample code written
  const char* fieldOrder; // ffprobe's field order when the family fixes it, else ""
};

const FamilyCase kFamilies[] = {
    {"dv25_ntsc", "-c:v dvvideo -pix_fmt yuv411p", "720x480", "30000/1001", 2, "", "mov", 164, "dvc ", ""},
    {"dv50_pal", "-c:v dvvideo -pix_fmt yuv422p", "720x576", "25", 3, "", "mov", 164, "dv5p", ""},
    // DVCPRO HD pictures are shown 16:9 from their narrower samples.
    {"dv100_1080i50", "-vf setfield=tff -flags +ildct -c:v dvvideo -pix_fmt yuv422p", "1440x1080", "25", 9, "", "mov",
     164, "dvh5", ""},
    {"dv100_1080i60", "-vf setfield=tff -flags +ildct -c:v dvvideo -pix_fmt yuv422p", "1280x1080", "30000/1001", 9, "",
     "mov", 164, "dvh6", ""},
    {"dv100_1080p25", "-c:v dvvideo -pix_fmt yuv422p", "1440x1080", "25", 10, "", "mov", 164, "dvh2", ""},
    {"dv100_720p50", "-c:v dvvideo -pix_fmt yuv422p", "960x720", "50", 8, "", "mov", 164, "dvhq", ""},
    {"avci100_1080p25", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le", "1920x1080", "25", 11, "", "mov", 164,
     "ai12", ""},
    {"avci_generic_720p50", "-c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le", "1280x720", "50", -1, "AVin",
     "mov", 164, "ai1q", ""},
    {"xdcam_1080i50", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -b:v 50M -maxrate 50M -bufsize 17M",
     "1920x1080", "25", 47, "", "mov", 164, "xd5c", ""},
    {"xdcam_720p50", "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -maxrate 50M -bufsize 17M", "1280x720", "50", 47, "",
     "mov", 164, "xd5a", ""},
    {"xdcam_ex_1080i50", "-c:v mpeg2video -pix_fmt yuv420p -flags +ildct+ilme -top 1 -b:v 35M -maxrate 35M -bufsize 10M",
     "1920x1080", "25", 71, "", "mov", 164, "xdvc", ""},
    {"imx50_pal", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -g 1 -b:v 50M -maxrate 50M -bufsize 2M",
     "720x608", "25", 23, "", "mov", 164, "mx5p", ""},
    {"imx40_pal", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -g 1 -b:v 40M -maxrate 40M -bufsize 1600k",
     "720x608", "25", 24, "", "mov", 164, "mx4p", ""},
    {"imx30_ntsc", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 0 -g 1 -b:v 30M -maxrate 30M -bufsize 1001k",
     "720x512", "30000/1001", 25, "", "mov", 164, "mx3n", ""},
    {"avci50_1080p25", "-c:v libx264 -avcintra-class 50 -pix_fmt yuv420p10le", "1440x1080", "25", 18, "", "mov", 164,
     "ai52", ""},
    {"avci50_720p50", "-c:v libx264 -avcintra-class 50 -pix_fmt yuv420p10le", "960x720", "50", 21, "", "mov", 164,
     "ai5q", ""},
    {"avc4_2k", "-c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv422p10le -f mp4", "2048x1080", "25", 62, "", "mov", 164,
     "avc4", ""},
    {"aivi_1080p", "-c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p10le -f mp4", "1920x1080", "25", 66, "", "mp4", 197,
     "avc1", ""},
    {"dnxhr_444", "-c:v dnxhd -profile:v dnxhr_444 -pix_fmt yuv444p10le", "1920x1080", "25", 48, "", "mov", 164, "AVdh", ""},
    {"jpeg2000", "-c:v jpeg2000 -pix_fmt yuv422p", "320x240", "25", 54, "", "mov", 164, "mjp2", ""},
    {"jpeg2000_10", "-c:v jpeg2000 -pix_fmt yuv422p10le", "320x240", "25", 55, "", "mov", 164, "mjp2", ""},
    {"prores_422", "-c:v prores_ks -profile:v 2", "320x240", "25", 39, "", "mov", 164, "apcn", ""},
    {"prores_lt", "-c:v prores_ks -profile:v 1", "320x240", "25", 40, "", "mov", 164, "apcs", ""},
    {"prores_proxy", "-c:v prores_ks -profile:v 0", "320x240", "25", 41, "", "mov", 164, "apco", ""},
    {"prores_4444", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", "320x240", "25", 63, "", "mov", 164, "ap4h", ""},
    {"prores_4444xq", "-c:v prores_ks -profile:v 5 -pix_fmt yuv444p10le", "320x240", "25", 64, "", "mov", 164, "ap4x", ""},
    {"dnxhr_hqx", "-c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le", "640x360", "25", 49, "", "mov", 164, "AVdh", ""},
    {"dnxhr_hq", "-c:v dnxhd -profile:v dnxhr_hq -pix_fmt yuv422p", "640x360", "25", 50, "", "mov", 164, "AVdh", ""},
    {"dnxhr_sq", "-c:v dnxhd -profile:v dnxhr_sq -pix_fmt yuv422p", "640x360", "25", 51, "", "mov", 164, "AVdh", ""},
    {"dnxhr_lb", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p", "640x360", "25", 52, "", "mov", 164, "AVdh", ""},
    // DNxHD is stored as 'AVdn' whatever its row.
    {"dnxhd_1080p_36", "-c:v dnxhd -b:v 36M -pix_fmt yuv422p", "1920x1080", "25", 27, "", "mov", 164, "AVdn", ""},
    {"dnxhd_1080i_120", "-vf setfield=tff -flags +ildct -c:v dnxhd -b:v 120M -pix_fmt yuv422p", "1920x1080", "25", 28, "",
     "mov", 164, "AVdn", ""},
    {"dnxhd_1080i_185x", "-vf setfield=tff -flags +ildct -c:v dnxhd -b:v 185M -pix_fmt yuv422p10le", "1920x1080", "25",
     29, "", "mov", 164, "AVdn", ""},
    {"dnxhd_1080p_185", "-c:v dnxhd -b:v 185M -pix_fmt yuv422p", "1920x1080", "25", 30, "", "mov", 164, "AVdn", ""},
    {"dnxhd_1080p_120", "-c:v dnxhd -b:v 120M -pix_fmt yuv422p", "1920x1080", "25", 31, "", "mov", 164, "AVdn", ""},
    {"dnxhd_1080p_185x", "-c:v dnxhd -b:v 185M -pix_fmt yuv422p10le", "1920x1080", "25", 32, "", "mov", 164, "AVdn", ""},
    {"dnxhd_720p_120", "-c:v dnxhd -b:v 120M -pix_fmt yuv422p", "1280x720", "50", 33, "", "mov", 164, "AVdn", ""},
    {"dnxhd_720p_180x", "-c:v dnxhd -b:v 180M -pix_fmt yuv422p10le", "1280x720", "50", 35, "", "mov", 164, "AVdn", ""},
    {"dnxhd_1440_1080i", "-vf setfield=tff -flags +ildct -c:v dnxhd -b:v 120M -pix_fmt yuv422p", "1440x1080", "25", 36,
     "", "mov", 164, "AVdn", ""},
    {"dnxhd_720p", "-c:v dnxhd -b:v 90M -pix_fmt yuv422p", "1280x720", "50", 34, "", "mov", 164, "AVdn", ""},
    {"uyvy_sd", "-c:v rawvideo -pix_fmt uyvy422", "720x486", "30000/1001", 4, "", "mov", 164, "2vuy", ""},
    {"uyvy_small", "-c:v rawvideo -pix_fmt uyvy422", "320x240", "25", 0, "", "mov", 164, "2vuy", ""},
    {"uyvy_1080i", "-vf setfield=tff -flags +ildct -c:v rawvideo -pix_fmt uyvy422", "1920x1080", "25", 7, "", "mov",
     164, "2vuy", "tb"},
    {"uyvy_1080p", "-c:v rawvideo -pix_fmt uyvy422", "1920x1080", "25", 6, "", "mov", 164, "2vuy", ""},
    // HEVC keeps its parameter sets in the 'hvcC' box: written as 'hvc1'.
    {"hev1", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -tag:v hev1", "320x240", "25", 67, "", "mov",
     164, "hvc1", ""},
    {"hevc_420_10", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le", "320x240", "25", 69, "", "mov",
     164, "hvc1", ""},
    {"xavc_s_422", "-c:v libx264 -preset ultrafast -pix_fmt yuv422p -f mp4", "1920x1080", "30000/1001", 65, "", "mp4",
     197, "avc1", ""},
    {"prores_hq", "-c:v prores_ks -profile:v 3", "320x240", "25", 38, "", "mov", 164, "apch", ""},
    {"dnxhd_1080p", "-c:v dnxhd -b:v 185M -pix_fmt yuv422p", "1920x1080", "25", 26, "", "mov", 164, "AVdn", ""},
    {"r10k", "-c:v r10k", "320x240", "25", 43, "", "mov", 164, "R10k", ""},
    {"r10g", "-c:v r10k", "320x240", "25", 42, "", "mov", 164, "R10g", ""},
    {"uyvy_720p", "-c:v rawvideo -pix_fmt uyvy422", "1280x720", "50", 5, "", "mov", 164, "2vuy", ""},
    {"v210", "-c:v v210", "320x240", "25", 1, "", "mov", 164, "v210", ""},
    {"cineform", "-c:v cfhd", "320x240", "25", 44, "", "mov", 164, "CFHD", ""},
    {"hevc_422_10", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv422p10le", "320x240", "25", 70, "", "mov",
     164, "hvc1", ""},
    // XAVC HD: 25 frames a second are upper field first, 29.97 progressive.
    {"xavc_1080_25", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", "1920x1080", "25", 53, "", "mp4", 197, "avc1",
     "tt"},
    {"xavc_1080_2997", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p", "1920x1080", "30000/1001", 53, "", "mp4", 197,
     "avc1", "progressive"},
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class Mov2CodecFamily : public ::testing::TestWithParam<FamilyCase> {
protected:
  static void SetUpTestSuite() { s_dir = new pt::TempDir; }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  static pt::TempDir* s_dir;
};
pt::TempDir* Mov2CodecFamily::s_dir = nullptr;

// The handler as the record keeps it: the catalogue's code with its first
// character highest, laid out in memory.
std::string handlerOf(const FamilyCase& c)
{
  if (c.row < 0) return c.handler;
  pt::Plugin plugin("kvx_mov2.k3q");
  if (!plugin.ok()) return "";
  CAMediaFile* o = plugin.create(164);
  if (!o) return "";
  const uint32_t code = o->GetCodecs(0, uint32_t(c.row), nullptr, nullptr, nullptr, nullptr);
  plugin.destroy(o);
  std::string t(4, ' ');
  memcpy(&t[0], &code, 4);
  return t;
}

TEST_P(Mov2CodecFamily, WrittenUnderItsCodeAndReadBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const FamilyCase& c = GetParam();
  const uint32_t frames = 4;
  // XAVC movies take an upper-case name when they are closed.
  const std::string src = s_dir->file(std::string(c.name) + "_src.mov");
  std::string dst = s_dir->file(std::string(c.name) + "." + c.ext);
  if (c.type == 197) dst = s_dir->file(std::string("OUT_") + std::to_string(frames) + "_" + c.name + ".MP4");
  const std::string make = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size + ":rate=" +
                           c.rate + " -frames:v " + std::to_string(frames) + " " + c.source +
                           " -timecode 01:00:00:00 -y " + m2t::quoted(src);
  ASSERT_EQ(pt::run(make), 0) << make;
  const std::string handler = handlerOf(c);
  ASSERT_EQ(handler.size(), 4u);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -v " + m2t::quoted(handler) + " -p " + m2t::quoted(src) + " " + m2t::quoted(dst) + " " +
                    std::to_string(c.type) + " 2>/dev/null"),
            0);

  const std::string f = "stream=codec_name,width,height,r_frame_rate,nb_frames";
  EXPECT_EQ(facts(dst, "v:0", f), facts(src, "v:0", f));
  EXPECT_EQ(firstValue(facts(dst, "v:0", "stream=codec_tag_string")), c.tag);
  if (!strncmp(c.tag, "dvh", 3)) {
    EXPECT_EQ(firstValue(facts(dst, "v:0", "stream=display_aspect_ratio")), "16:9");
  }
  if (*c.fieldOrder) {
    EXPECT_EQ(firstValue(facts(dst, "v:0", "stream=field_order")), c.fieldOrder);
  }
  // XAVC keeps its timecode in the clip's XML beside the movie.
  if (c.type != 197) {
    EXPECT_EQ(firstValue(facts(dst, "v:0", "stream_tags=timecode")), "01:00:00:00");
  }

  // The stored pictures are the source's, and ffmpeg decodes them alike.
  expectSameFrames(dst, src, frames);

  // Read back here: the same frames as the source read here.
  pt::OpenedFile back(dst), orig(src);
  ASSERT_NE(back.h, nullptr);
  ASSERT_NE(orig.h, nullptr);
  EXPECT_EQ(back.vid.length, frames);
  for (uint32_t i = 0; i < frames; ++i) {
    std::vector<uint8_t> got, expected;
    ASSERT_EQ(back.read(i, &got), 0u) << "frame " << i;
    ASSERT_EQ(orig.read(i, &expected), 0u) << "frame " << i;
    EXPECT_TRUE(got == expected) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, Mov2CodecFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& i) { return std::string(i.param.name); });

} // namespace
