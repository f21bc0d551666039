// Cut, damaged and refused files: a clear result, never a crash or a read
// outside a buffer; and the header walk itself over crafted bytes.
#include "advaudio_util.h"
#include "wavfile.h"

namespace {

using namespace aat;

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& tag(const char* t)
  {
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Bytes& u16(uint32_t v)
  {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& zeros(size_t n)
  {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // fmt chunk of integer PCM.
  Bytes& fmt(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t blockAlign, uint16_t tag = 1)
  {
    return this->tag("fmt ").u32(16).u16(tag).u16(channels).u32(rate).u32(rate * blockAlign).u16(blockAlign).u16(bits);
  }
};

Bytes riff() { return std::move(Bytes().tag("RIFF").u32(0).tag("WAVE")); }

uint32_t walk(const std::vector<uint8_t>& b, advaudio::WaveLayout* w)
{
  return advaudio::ParseWave(
      [&b](int64_t o, uint8_t* out, uint32_t n, uint32_t* got) {
        *got = 0;
        if (o < 0 || uint64_t(o) >= b.size()) return true;
        *got = uint32_t(std::min<uint64_t>(n, b.size() - uint64_t(o)));
        memcpy(out, &b[size_t(o)], *got);
        return true;
      },
      b.size(), w);
}

TEST(AdvAudioHeader, ChunkWalkOverCraftedHeaders)
{
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t result;
  } cases[] = {
    {"empty", {}, advaudio::kNotWave},
    {"not riff", Bytes().tag("RIFX").u32(0).tag("WAVE").b, advaudio::kNotWave},
    {"no fmt", riff().tag("data").u32(4).u32(0).b, advaudio::kNotWave},
    {"cut fmt", riff().tag("fmt ").u32(16).u16(1).u16(2).b, advaudio::kNotWave},
    {"fmt, no data", riff().fmt(2, 16, 48000, 4).b, advaudio::kNoData},
    {"adpcm", riff().fmt(2, 4, 48000, 4, 2).tag("data").u32(0).b, advaudio::kNotOurs},
    {"extensible too short", riff().fmt(2, 16, 48000, 4, 0xFFFE).tag("data").u32(0).b, advaudio::kNotOurs},
    {"huge chunk before data", riff().fmt(2, 16, 48000, 4).tag("LIST").u32(0xFFFFFFF0u).tag("data").u32(8).zeros(8).b,
     advaudio::kNoData},
    {"pcm", riff().fmt(2, 16, 48000, 4).tag("data").u32(8).zeros(8).b, 0},
  };
  for (const auto& c : cases) {
    advaudio::WaveLayout w;
    EXPECT_EQ(walk(c.bytes, &w), c.result) << c.name;
  }
  // An extensible float sub-format reads as float; another one is left to
  // other readers.
  Bytes ext = riff();
  ext.tag("fmt ").u32(40).u16(0xFFFE).u16(4).u32(48000).u32(48000 * 16).u16(16).u16(32).u16(22).u16(32).u32(0xF);
  Bytes other = ext;
  ext.u16(3).u16(0).u32(0x00100000).u32(0xAA000080).u32(0x719B3800).tag("data").u32(0);
  other.u16(3).u16(0).u32(0x00100000).u32(0xAA000080).u32(0x719B3801).tag("data").u32(0);
  advaudio::WaveLayout w;
  ASSERT_EQ(walk(ext.b, &w), 0u);
  EXPECT_EQ(w.formatTag, advaudio::kTagFloat);
  EXPECT_EQ(w.channelMask, 0xFu);
  advaudio::WaveLayout w2;
  EXPECT_EQ(walk(other.b, &w2), advaudio::kNotOurs);
  // Many tiny chunks end the walk.
  Bytes many = riff();
  many.fmt(2, 16, 48000, 4);
  for (int i = 0; i < 200; ++i) many.tag("pad ").u32(0);
  many.tag("data").u32(0);
  advaudio::WaveLayout w3;
  EXPECT_EQ(walk(many.b, &w3), advaudio::kNoData);
}

TEST(AdvAudioHeader, AdtsAndId3Headers)
{
  const uint8_t adts[] = {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC};
  advaudio::AdtsHeader h;
  ASSERT_TRUE(advaudio::ParseAdts(adts, sizeof adts, &h));
  EXPECT_EQ(advaudio::AdtsSampleRate(h.frequencyIndex), 48000u);
  EXPECT_EQ(h.channelConfig, 2u);
  EXPECT_EQ(h.frameLength, 371u);
  const uint8_t shortFrame[] = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};
  EXPECT_FALSE(advaudio::ParseAdts(shortFrame, sizeof shortFrame, &h));
  EXPECT_FALSE(advaudio::ParseAdts(adts, 6, &h));
  const uint8_t id3[] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0};
  EXPECT_EQ(advaudio::Id3TagSize(id3, sizeof id3), 10u + 128u + 10u);
  const uint8_t bad[] = {'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(advaudio::Id3TagSize(bad, sizeof bad), 0u);
}

TEST(AdvAudioHeader, TimeReferenceAndSpeedLines)
{
  EXPECT_EQ(advaudio::TimecodeTypeOfDescription("sSPEED=029.970-ND\r\n"), 2u);
  EXPECT_EQ(advaudio::TimecodeTypeOfDescription("sSPEED=029.970-DF\r\n"), 4u);
  EXPECT_EQ(advaudio::TimecodeTypeOfDescription("sSPEED=025.000-ND\r\n"), 8u);
  EXPECT_EQ(advaudio::TimecodeTypeOfDescription(""), 2u);
  // 01:00:00:00 at 25 is 90000 frames, 172,800,000 samples at 48 kHz and
  // twice that at 96 kHz.
  EXPECT_EQ(advaudio::TimeReferenceOfFrames(90000, 48000, 8), 172800000ull);
  EXPECT_EQ(advaudio::TimeReferenceOfFrames(90000, 96000, 8), 345600000ull);
  EXPECT_EQ(advaudio::FramesOfTimeReference(345600000ull, 96000, 8), 90000u);
  // Drop-frame 01:00:00;00 (107892 frames) comes back to its frame.
  EXPECT_EQ(advaudio::FramesOfTimeReference(advaudio::TimeReferenceOfFrames(107892, 48000, 4), 48000, 4), 107892u);
  std::string d;
  for (int i = 0; i < 20; ++i) advaudio::AppendDescriptionLine(&d, "sNOTE=0123456789\r\n");
  EXPECT_LE(d.size(), 255u);
  EXPECT_EQ(d.size() % 18, 0u);
}

// Files the host gets: refused with a result, or read without touching
// anything past the file's bytes.
TEST(AdvAudioHostile, DamagedFilesThroughTheHost)
{
  pt::TempDir dir;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& b) {
    const std::string p = dir.file(name);
    FILE* f = fopen(p.c_str(), "wb");
    if (f) {
      if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
      fclose(f);
    }
    return p;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } refused[] = {
    {"cut.wav", riff().tag("fmt ").u32(16).u16(1).b},
    {"zero_align.wav", riff().fmt(2, 16, 48000, 0).tag("data").u32(400).zeros(400).b},
    {"mono.wav", riff().fmt(1, 16, 48000, 2).tag("data").u32(400).zeros(400).b},
    {"eight.wav", riff().fmt(2, 8, 48000, 2).tag("data").u32(400).zeros(400).b},
    {"zero_rate.wav", riff().fmt(2, 16, 0, 4).tag("data").u32(400).zeros(400).b},
    {"wide.wav", riff().fmt(2, 64, 48000, 16).tag("data").u32(400).zeros(400).b},
    {"nodata.wav", riff().fmt(2, 16, 48000, 4).tag("LIST").u32(0x7FFFFFFF).zeros(64).b},
    {"empty.wav", {}},
    {"garbage.aac", std::vector<uint8_t>(3000, 0x55)},
  };
  for (const auto& c : refused) {
    const std::string p = write(c.name, c.bytes);
    // The audio file plug-in refuses it (another plug-in, the FFmpeg
    // bridge, may still read what FFmpeg reads: mono, 8-bit).
    MFHANDLE h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
    if (h) {
      XJQSYSTEM sys{};
      mfGetFileInfo(&h, 0, &sys, nullptr, nullptr, nullptr);
      EXPECT_STRNE(sys.typeName, "WAVE EX Audio") << c.name;
      mfClose(&h);
    }
    h = mfOpen(p.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 107);
    EXPECT_EQ(h, nullptr) << c.name;
    if (h) mfClose(&h);
  }
  // A data chunk that claims more than the file holds: the samples there
  // are read, the missing rest is silence.
  Bytes cut = riff();
  cut.fmt(2, 16, 48000, 4).tag("data").u32(40000);
  for (int i = 0; i < 1000; ++i) cut.u16(uint32_t(i)).u16(uint32_t(-i));
  const std::string p = write("claims_more.wav", cut.b);
  Source s(p);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.aud.length, 10000u);
  std::vector<uint8_t> got;
  ASSERT_EQ(s.read(990, 20, 3, &got), 0u);
  ASSERT_EQ(got.size(), 80u);
  int16_t v[40];
  memcpy(v, got.data(), 80);
  EXPECT_EQ(v[0], 990);
  EXPECT_EQ(v[1], -990);
  EXPECT_EQ(v[20], 0);
  // A frame record too small for the request is refused, its buffer kept.
  DFRAME rec;
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  std::vector<uint8_t> small(16, 0xAB);
  rec.data = small.data();
  rec.capacity = uint32_t(small.size());
  EXPECT_NE(mfReadFrame(&s.h, 0, 100, 3, MF_READ_AUDIO, &rec, nullptr), 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(16, 0xAB));
  // No pair there, and video from a sound file.
  EXPECT_NE(mfReadFrame(&s.h, 0, 10, 0xC, MF_READ_AUDIO, &rec, nullptr), 0u);
  EXPECT_EQ(mfReadFrame(&s.h, 0, 1, 1, MF_READ_VIDEO, &rec, nullptr), 0xFFFFFFFFu);
  // A reference answer names the stored bytes.
  memset(&rec, 0, sizeof rec);
  rec.version = DFRAME_VERSION;
  const std::string ref = write("r.wav", cut.b);
  Source r(ref);
  ASSERT_NE(r.h, nullptr);
  if (ref.size() < DFRAME_REF_NAME_BYTES) {
    ASSERT_EQ(mfReadFrame(&r.h, 100, 50, 3, MF_READ_AUDIO | MF_READ_REFERENCE, &rec, nullptr), 0u);
    EXPECT_EQ(rec.position, 44 + 100 * 4);
    EXPECT_EQ(rec.refSize, 200u);
    char name[64];
    dframeRefName(&rec, name, sizeof name);
    EXPECT_EQ(ref, name);
  }
  rec.version = 12523;
  EXPECT_EQ(mfReadFrame(&r.h, 0, 50, 3, MF_READ_AUDIO | MF_READ_REFERENCE, &rec, nullptr), 0xE8024018u);
}

} // namespace

namespace {

// The codec face of an open file: the one codec, the option table and the
// rate and depth snapping.
TEST(AdvAudioCodec, CodecsOptionsAndSnapping)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("c.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=r=44100:d=0.2' -ac 2 -c:a pcm_s16le " + aat::q(path)), 0);
  aat::Source s(path);
  ASSERT_NE(s.h, nullptr);
  CAMediaFile* o = mfGetObject(&s.h);
  ASSERT_NE(o, nullptr);
  char name[256] = {0}, desc[256] = {0};
  uint32_t flags = 0, code = 1;
  EXPECT_EQ(o->GetCodecs(0xFFFFFFFFu, 0, name, desc, &flags, &code), 0u);
  EXPECT_STREQ(name, "Uncompressed PCM");
  EXPECT_STREQ(desc, "Uncompressed PCM audio 1..x channels interleaved");
  EXPECT_EQ(flags, 0x10000040u);
  EXPECT_EQ(o->GetCodecs(0, 0, name, desc, &flags, &code), 0xFFFFFFFFu);
  uint32_t type = 0, lo = 0, hi = 0, supported = 9;
  char unit[256] = {0};
  EXPECT_EQ(o->GetCodecOptions(0, 0, 10, &type, &lo, &hi, name, unit, &supported), 10u);
  EXPECT_STREQ(name, "Audio Sample Rate");
  EXPECT_EQ(lo, 44100u);
  EXPECT_EQ(hi, 96000u);
  EXPECT_EQ(o->GetCodecOptions(0, 0, 12, &type, &lo, &hi, name, unit, &supported), 0xFFFFFFFFu);
  EXPECT_EQ(o->GetItem(10), 44100u);
  EXPECT_EQ(o->GetItem(11), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 44101, nullptr), 48000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 44099, nullptr), 32000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 10, 0xFFFFFFFFu, nullptr), 32000u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 11, 20, nullptr), 20u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 11, 17, nullptr), 16u);
  EXPECT_EQ(o->SetCodecOption(0, 0, 12, 5, nullptr), 0xFFFFFFFFu);
}

} // namespace

namespace {

// Mode items: the file the reads come from, and the frames per segment
// file (a negative count refused).
TEST(AdvAudioMode, ReadFileItemAndSegmentFrames)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000:d=0.2' -ac 2 -c:a pcm_s16le " + aat::q(a)), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=880:r=48000:d=0.2' -ac 2 -c:a pcm_s16le " + aat::q(b)), 0);
  aat::Source s(a);
  ASSERT_NE(s.h, nullptr);
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.command = 14;
  cmd.item = 231;
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cmd.data) + 9), a);
  cmd.command = 15;
  snprintf(reinterpret_cast<char*>(cmd.data) + 9, 4000, "%s", b.c_str());
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 1u);
  std::vector<uint8_t> got;
  ASSERT_EQ(s.read(0, 9600, 3, &got), 0u);
  EXPECT_EQ(got, aat::ffmpegSamples(b, false));
  snprintf(reinterpret_cast<char*>(cmd.data) + 9, 4000, "%s", dir.file("missing.wav").c_str());
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 0u);
  cmd.item = 1100020;
  cmd.value = 250;
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 1u);
  cmd.value = -5;
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 0xFFFFFFFFu);
  cmd.command = 14;
  cmd.value = 7;
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 1u);
  EXPECT_EQ(cmd.value, 250);
}

} // namespace

namespace {

MEDIACMD reopenCommand(const std::string& path)
{
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.command = 21;
  snprintf(reinterpret_cast<char*>(cmd.data), sizeof cmd.data, "%s", path.c_str());
  return cmd;
}

// Command 21 opens the object again on another file with the first open's
// arguments: a WAV, then an AAC stream (the decoder set up afresh), read as
// ffmpeg decodes them; a name that is empty or fills the whole data area is
// refused and leaves the open file readable; a file that does not open
// answers its error in the value and later reads fail cleanly.
TEST(AdvAudioMode, ReopenOnAnotherFile)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), c = dir.file("c.aac");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000:d=0.2' -ac 2 -c:a pcm_s16le " + aat::q(a)), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=880:r=48000:d=0.3' -ac 2 -c:a pcm_s16le " + aat::q(b)), 0);
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=660:r=48000:d=0.5' -ac 2 -c:a aac -b:a 192k " + aat::q(c)), 0);
  aat::Source s(a);
  ASSERT_NE(s.h, nullptr);
  std::vector<uint8_t> got;

  MEDIACMD cmd = reopenCommand("");
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 0xFFFFFFFFu);
  memset(cmd.data, 'x', sizeof cmd.data);
  EXPECT_EQ(mfSetMode(&s.h, &cmd), 0xFFFFFFFFu);
  ASSERT_EQ(s.read(0, 9600, 3, &got), 0u);
  EXPECT_EQ(got, aat::ffmpegSamples(a, false));

  cmd = reopenCommand(b);
  mfSetMode(&s.h, &cmd);
  EXPECT_EQ(cmd.value, 0);
  const std::vector<uint8_t> refB = aat::ffmpegSamples(b, false);
  ASSERT_EQ(s.read(0, 14400, 3, &got), 0u);
  EXPECT_EQ(got, refB);

  cmd = reopenCommand(c);
  mfSetMode(&s.h, &cmd);
  EXPECT_EQ(cmd.value, 0);
  const std::vector<uint8_t> refC = aat::ffmpegSamples(c, false);
  ASSERT_GE(refC.size(), size_t(19200) * 4);
  ASSERT_EQ(s.read(0, 19200, 3, &got), 0u);
  EXPECT_LE(aat::maxDiff(got, aat::slice(refC, 0, 19200 * 4), 2), 2);

  cmd = reopenCommand(dir.file("missing.wav"));
  mfSetMode(&s.h, &cmd);
  EXPECT_NE(cmd.value, 0);
  EXPECT_NE(s.read(0, 4800, 3, &got), 0u);
}

} // namespace
