// Raw picture files written through the host (mfcopy into type 106): the
// frames end to end as ffmpeg decodes the source, the descriptor beside
// them, the copy read back through the host; what cannot be written is
// refused with a non-zero exit.
#include "plugin_test_util.h"
#include "realtimeindex.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

std::string toolPath(const char* name)
{
  const char* dir = getenv("LUMRIX_TOOLS");
  return std::string(dir && *dir ? dir : pt::pluginDir() + "/../tests") + "/" + name;
}

std::string md5s(const std::string& cmd)
{
  std::string out = pt::runText(cmd);
  std::string sums;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') sums += line.substr(line.rfind(',') + 1) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return sums;
}

// An ffmpeg clip of `frames` packed 4:2:2 pictures from a lavfi source
// ("testsrc2=size=320x240:rate=25"); ffmpeg's exit status.
int makeClip(const std::string& path, const std::string& source, uint32_t frames)
{
  return pt::run("ffmpeg -nostdin -v error -f lavfi -i " + source + " -frames:v " + std::to_string(frames) +
                 " -c:v rawvideo -pix_fmt uyvy422 -y " + q(path));
}

// A number setting of the raw picture plug-in, stored for this process and
// the programs it starts.
bool setSetting(const char* name, uint32_t value)
{
  const bool ok = kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", name, &value, 1) == 0;
  kvCFGClose(KV_CFG_SHARED, 1);
  return ok;
}

// A raw picture recording through the host (type 106), opened with
// `creation` and told the picture of `vid`; null when either is refused.
MFHANDLE openRecording(const std::string& path, uint32_t creation, const XJQVIDEO& vid)
{
  MFHANDLE out = mfOpen(path.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, creation, 0, 106);
  XJQSYSTEM sys{};
  XJQVIDEO v = vid;
  if (out && mfSetFileInfo(&out, 1, &sys, &v, nullptr, nullptr) != 0) mfClose(&out), out = nullptr;
  return out;
}

// Frames [from, to) of `in` written at the recording's cursor.
void writeFrames(MFHANDLE* out, pt::OpenedFile& in, uint32_t from, uint32_t to)
{
  for (uint32_t n = from; n < to; ++n) {
    std::vector<uint8_t> pic;
    ASSERT_EQ(in.read(n, &pic), 0u) << n;
    pt::RawFrame r(uint32_t(pic.size()));
    memcpy(r.buf.data(), pic.data(), pic.size());
    r.rec.length = uint32_t(pic.size());
    ASSERT_EQ(mfWriteFrame(out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << n;
  }
}

// Where an index lists its video frames: offset and size of each entry
// up to the first empty one; empty when the index does not open.
std::vector<std::pair<uint64_t, uint64_t>> indexEntries(const std::string& path)
{
  std::vector<std::pair<uint64_t, uint64_t>> out;
  RuZuvorFile* index = ruZuvorOpen(path.c_str(), RUZUVOR_READ, nullptr);
  if (!index) return out;
  for (uint32_t n = 0;; ++n) {
    uint64_t offset = 0, size = 0, pts = 0;
    uint32_t tc = 0, word = 0, flags = 0, e2 = 0, e1 = 0, tc2 = 0, word2 = 0;
    uint16_t e3 = 0;
    if (ruZuvorReadFrame(index, 0, n, &offset, &size, &tc, &word, &flags, &e2, &e1, &tc2, &word2, &e3, &pts) < 0 ||
        size == 0)
      break;
    out.emplace_back(offset, size);
  }
  ruZuvorClose(index);
  return out;
}

// Entries of `count` frames of `bytes` end to end.
std::vector<std::pair<uint64_t, uint64_t>> packedEntries(uint32_t count, uint64_t bytes)
{
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (uint32_t n = 0; n < count; ++n) out.emplace_back(n * bytes, bytes);
  return out;
}

struct WriteCase {
  const char* name;
  const char* codec;   // ffmpeg's for the source MOV
  const char* size;
  const char* field;   // setfield
  const char* ext;     // the copy's
  const char* rawFmt;  // ffmpeg's reading of the copy
  int32_t width, height;
  uint32_t frames;
};

const WriteCase kWriteCases[] = {
    {"uyvy_486_bff", "-c:v rawvideo -pix_fmt uyvy422", "720x486", "bff", ".yuv", "-f rawvideo -pix_fmt uyvy422", 720,
     486, 10},
    {"v210_1080_tff", "-c:v v210", "1920x1080", "tff", ".v210", "-f v210", 1920, 1080, 3},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class HdrYuvWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HdrYuvWrite, CopiedFramesEqualTheSourcesAndReadBack)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const WriteCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file(std::string("copy") + c.ext);
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=") + c.size +
                    ":rate=30000/1001 -frames:v " + std::to_string(c.frames) + " -vf setfield=" + c.field + " " +
                    c.codec + " -timecode 01:00:00:00 -y " + q(src)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(src) + " " + q(dst) + " 106"), 0);
  const std::string want = md5s("ffmpeg -nostdin -v error -i " + q(src) + " -map 0:v -c copy -f framemd5 -");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(md5s(std::string("ffmpeg -nostdin -v error ") + c.rawFmt + " -s " + c.size + " -i " + q(dst) +
                 " -c copy -f framemd5 -"),
            want);
  const std::string khdr = pt::runText("cat " + q(dir.file("copy.khdr")));
  EXPECT_NE(khdr.find("01:00:00:00"), std::string::npos) << khdr;
  EXPECT_NE(khdr.find("interlaced"), std::string::npos) << khdr;

  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.bmi.width, c.width);
  EXPECT_EQ(std::abs(back.vid.bmi.height), c.height);
  EXPECT_EQ(back.vid.rate, 30000u);
  EXPECT_EQ(back.vid.scale, 1001u);
  EXPECT_EQ(back.vid.length, c.frames);
  EXPECT_EQ(back.vid.pictureFlags & (XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST),
            XJQVID_FRAMETYPE_FIELDS | (strcmp(c.field, "tff") == 0 ? XJQVID_UPPER_FIELD_FIRST : 0u));
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run(std::string("ffmpeg -nostdin -v error ") + c.rawFmt + " -s " + c.size + " -i " + q(dst) +
                        " -c copy -f rawvideo -",
                    &all),
            0);
  const size_t each = all.size() / c.frames;
  // The index beside it lists every frame where it lies, and nothing past
  // the last.
  EXPECT_EQ(indexEntries(dir.file("copy.rtin")), packedEntries(c.frames, each));
  for (uint32_t n = 0; n < c.frames; ++n) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(n, &got), 0u);
    EXPECT_TRUE(got == std::vector<uint8_t>(all.begin() + ptrdiff_t(n * each), all.begin() + ptrdiff_t((n + 1) * each)))
        << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, HdrYuvWrite, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// A picture layout that is not written here fails the copy with a
// non-zero exit instead of writing something else.
TEST(HdrYuvWrite, WhatCannotBeWrittenFailsTheCopy)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string jpeg = dir.file("jpeg.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -c:v mjpeg -y " +
                    q(jpeg)),
            0);
  EXPECT_NE(pt::run(toolPath("mfcopy") + " " + q(jpeg) + " " + q(dir.file("b.yuv")) + " 106"), 0);
}

// The sound of a recording lies beside its pictures: "name.wav" for the
// first pair of channels, "name.a34.wav" for the second; each as sox
// reads it holds the source's samples, and the copy reads back through
// the host with them.
struct SoundCase {
  const char* name;
  uint32_t channels;
  const char* options;  // mfcopy's
};

const SoundCase kSoundCases[] = {
    {"stereo", 2, ""},
    {"four_channels_at_once", 4, ""},
    {"four_channels_pair_by_pair", 4, "-p "},
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class HdrYuvSound : public ::testing::TestWithParam<SoundCase> {};

bool haveSox() { return system("sox --version >/dev/null 2>&1") == 0; }

TEST_P(HdrYuvSound, RecordedSoundLiesBesideThePicturesInPairs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (!haveSox()) PT_SKIP_WITHOUT_TOOL() << "sox";
  const SoundCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("rec.yuv");
  // 1080i 2vuy with PCM and a timecode, as a capture gives it.
  std::string tones;
  for (uint32_t k = 0; k < c.channels; ++k)
    tones += " -f lavfi -i sine=frequency=" + std::to_string(300 + 170 * k) + ":sample_rate=48000";
  std::string join = c.channels == 2 ? "[1:a][2:a]amerge=inputs=2[a]" : "[1:a][2:a][3:a][4:a]amerge=inputs=4[a]";
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001" + tones +
                    " -filter_complex '" + join + ";[0:v]setfield=tff[v]' -map '[v]' -map '[a]' -frames:v 4 -t "
                    "0.1335 -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -timecode 01:00:00:00 -y " + q(src)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + c.options + q(src) + " " + q(dst) + " 106"), 0);
  EXPECT_EQ(md5s("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -i " + q(dst) +
                 " -c copy -f framemd5 -"),
            md5s("ffmpeg -nostdin -v error -i " + q(src) + " -map 0:v -c copy -f framemd5 -"));
  std::vector<uint8_t> want;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -map 0:a -f s16le -", &want), 0);
  const size_t samples = want.size() / (2 * c.channels);
  ASSERT_GT(samples, 5000u);
  const std::vector<std::string> files = c.channels == 2
                                             ? std::vector<std::string>{dir.file("rec.wav")}
                                             : std::vector<std::string>{dir.file("rec.wav"), dir.file("rec.a34.wav")};
  std::string joined;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    EXPECT_EQ(pt::runText("sox --i -c " + q(f)), "2\n");
    EXPECT_EQ(pt::runText("sox --i -r " + q(f)), "48000\n");
    EXPECT_EQ(pt::runText("sox --i -s " + q(f)), std::to_string(samples) + "\n");
    joined += " " + q(f);
  }
  std::vector<uint8_t> got;
  ASSERT_EQ(pt::run("sox " + std::string(files.size() > 1 ? "-M" : "") + joined + " -t raw -", &got), 0);
  EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
  const std::string khdr = pt::runText("cat " + q(dir.file("rec.khdr")));
  EXPECT_NE(khdr.find("rec.wav"), std::string::npos) << khdr;

  // The copy through the host: every channel's samples as the source's.
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  XJQAUDIO aud{};
  ASSERT_EQ(mfGetFileInfo(&back.h, 0xFFFFFFFFu, nullptr, nullptr, &aud, nullptr), 0u);
  EXPECT_EQ(aud.wfx.channels, c.channels);
  EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
  const uint32_t count = 3000, mask = (1u << c.channels) - 1;
  pt::RawFrame r(count * c.channels * 2);
  r.rec.length = 0;
  ASSERT_EQ(mfReadFrame(&back.h, 1000, count, mask, MF_READ_AUDIO, r.get(), nullptr), 0u);
  ASSERT_EQ(r.rec.length, count * c.channels * 2);
  EXPECT_EQ(memcmp(r.buf.data(), &want[1000 * c.channels * 2], count * c.channels * 2), 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HdrYuvSound, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& i) { return std::string(i.param.name); });

} // namespace

#include "../../../support/configscratch.h"

namespace {

// With "MaxSegment" set, a recording is cut into segment files of that
// many frames ("clip.yuv", "clip_001.yuv", ...), each with its own index;
// each segment holds the source's frames in order, and the recording reads
// back whole.
TEST(HdrYuvWrite, SegmentsHoldTheirFramesAndReadBackAsOneClip)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("hdryuv-segments");
  ASSERT_FALSE(config.dir().empty());
  ASSERT_TRUE(setSetting("MaxSegment", 4));
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("clip.yuv");
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", 10), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(src) + " " + q(dst) + " 106"), 0);
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &all), 0);
  const size_t frame = 320 * 240 * 2;
  ASSERT_EQ(all.size(), 10 * frame);
  const struct {
    const char* name;
    uint32_t first, count;
  } kSegments[] = {{"clip", 0, 4}, {"clip_001", 4, 4}, {"clip_002", 8, 2}};
  for (const auto& k : kSegments) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string(k.name) + ".yuv";
    const std::vector<uint8_t> got = pt::readFile(dir.file(name));
    ASSERT_EQ(got.size(), k.count * frame);
    // Its own index lists its frames where they lie in it.
    EXPECT_EQ(indexEntries(dir.file(std::string(k.name) + ".rtin")), packedEntries(k.count, frame));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(k.first * frame)));
    EXPECT_EQ(md5s("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(dir.file(name)) +
                   " -c copy -f framemd5 -"),
              md5s("ffmpeg -nostdin -v error -i " + q(src) + " -vf trim=start_frame=" + std::to_string(k.first) +
                   ":end_frame=" + std::to_string(k.first + k.count) + " -c:v rawvideo -f framemd5 -"));
  }
  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, 10u);
  for (uint32_t n : {0u, 5u, 3u, 9u, 4u, 8u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(n, &got), 0u) << n;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(n * frame))) << "frame " << n;
  }
}

} // namespace

namespace {

// A recording named as 8-bit 4:2:2 planes ("422P" Y, Cb, Cr; "P422" Y, Cr,
// Cb): the host hands interleaved pictures, the file holds the planes as
// ffmpeg's yuv422p lays them out (in the code's chroma order), the
// descriptor names the same code, and the copy reads back as the source.
struct PlanarCase {
  const char* code;
  bool crFirst;
  const char* named;  // in the descriptor
};

const PlanarCase kPlanarCases[] = {{"422P", false, "YUV422P"}, {"P422", true, "YVU422P"}};

void PrintTo(const PlanarCase& c, std::ostream* os) { *os << c.code; }

class HdrYuvPlanes : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(HdrYuvPlanes, StoredAsThePlanesTheCodeNamesAndReadBackInterleaved)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const PlanarCase& c = GetParam();
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("planes.yuv");
  const uint32_t w = 720, h = 486, frames = 5;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x486:rate=30000/1001 -frames:v 5 -c:v "
                    "rawvideo -pix_fmt uyvy422 -y " + q(src)),
            0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " -v " + c.code + " " + q(src) + " " + q(dst) + " 106"), 0);
  std::vector<uint8_t> planes, packed;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -f rawvideo -pix_fmt yuv422p -", &planes), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &packed), 0);
  const size_t each = size_t(w) * h * 2, luma = size_t(w) * h, chroma = luma / 2;
  ASSERT_EQ(planes.size(), frames * each);
  if (c.crFirst)
    for (uint32_t n = 0; n < frames; ++n) {
      uint8_t* at = planes.data() + n * each + luma;
      std::swap_ranges(at, at + chroma, at + chroma);
    }
  const std::vector<uint8_t> stored = pt::readFile(dst);
  EXPECT_TRUE(stored == planes) << stored.size() << " bytes against " << planes.size();
  const std::string khdr = pt::runText("cat " + q(dir.file("planes.khdr")));
  EXPECT_NE(khdr.find(std::string("\n") + c.named + "\n"), std::string::npos) << khdr;

  pt::OpenedFile back(dst);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.bmi.compression, 0x32767579u);  // interleaved Cb Y Cr Y
  EXPECT_EQ(back.vid.length, frames);
  for (uint32_t n : {0u, 3u, 1u, 4u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(n, &got), 0u) << n;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), packed.begin() + ptrdiff_t(n * each)) && got.size() == each)
        << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, HdrYuvPlanes, ::testing::ValuesIn(kPlanarCases),
                         [](const ::testing::TestParamInfo<PlanarCase>& i) { return std::string(i.param.code); });

} // namespace

namespace {

// Loop recording through the host: with a loop of L frames, frame n lands
// in slot n mod L, so the file holds the last L frames; the descriptor
// counts L and names the slot of the oldest. Loop off records every frame.
struct LoopCase {
  const char* name;
  uint32_t flags;
  int32_t start, end;
  uint32_t setting;  // DefaultLoopLength, 0 = unset
  uint32_t loop;     // expected length, 0 = no loop
};

const LoopCase kLoopCases[] = {
    {"length_from_the_command", 0x400000u | 0x400u, 0, 4, 0, 4},
    {"length_between_start_and_end", 0x400000u | 0x400u | 0x100u, 3, 6, 0, 3},
    {"length_from_the_setting", 0x400000u, 0, 0, 4, 4},
    {"loop_off", 0, 0, 4, 0, 0},
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class HdrYuvLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(HdrYuvLoop, TheFileHoldsTheLastFramesOfTheLoop)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const LoopCase& c = GetParam();
  lumrixtest::ConfigScratch config("hdryuv-loop");
  ASSERT_FALSE(config.dir().empty());
  if (c.setting) {
    ASSERT_TRUE(setSetting("DefaultLoopLength", c.setting));
  }
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("loop.yuv");
  const uint32_t frames = 10, each = 320 * 240 * 2;
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", frames), 0);
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &all), 0);
  ASSERT_EQ(all.size(), size_t(frames) * each);

  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE out = openRecording(dst, KV_CREATE_ALWAYS, in.vid);
  ASSERT_NE(out, nullptr);
  MEDIACMD cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.marker = MEDIACMD_MARKER;
  cmd.size = sizeof cmd;
  cmd.channel = -1;
  cmd.command = 3;
  cmd.flags = c.flags;
  cmd.start = c.start;
  cmd.end = c.end;
  mfSetMode(&out, &cmd);
  writeFrames(&out, in, 0, frames);
  ASSERT_EQ(mfClose(&out), 0u);

  const uint32_t slots = c.loop ? c.loop : frames;
  const std::vector<uint8_t> stored = pt::readFile(dst);
  ASSERT_EQ(stored.size(), size_t(slots) * each);
  for (uint32_t k = 0; k < slots; ++k) {
    // The newest frame written into slot k.
    uint32_t n = k;
    while (n + slots < frames) n += slots;
    EXPECT_TRUE(std::equal(stored.begin() + ptrdiff_t(k * each), stored.begin() + ptrdiff_t((k + 1) * each),
                           all.begin() + ptrdiff_t(n * each)))
        << "slot " << k << " should hold frame " << n;
  }
  const std::string khdr = pt::runText("cat " + q(dir.file("loop.khdr")));
  EXPECT_NE(khdr.find("% Number of Image\n" + std::to_string(slots) + "\n"), std::string::npos) << khdr;
  EXPECT_NE(khdr.find("% Start Frame\n" + std::to_string(c.loop ? frames % c.loop : 0) + "\n"), std::string::npos)
      << khdr;
}

INSTANTIATE_TEST_SUITE_P(Loops, HdrYuvLoop, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// "frame <n>: <size> bytes md5 <hex>" lines of mfreadall -c: the sums in
// frame order, and the error that ended the run ("" when none).
std::vector<std::string> followerSums(const std::string& path, std::string* error)
{
  const std::string out = pt::runText("{ " + toolPath("mfreadall") + " -c " + q(path) + " 2>&1; }");
  std::vector<std::string> sums;
  error->clear();
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t md5 = line.find(" md5 ");
    if (line.rfind("frame ", 0) == 0 && md5 != std::string::npos) sums.push_back(line.substr(md5 + 5));
    if (line.find("error") != std::string::npos || line.find("cannot") != std::string::npos) *error = line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return sums;
}

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    out.push_back(line.substr(line.find_first_not_of(' ')));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// A second program follows a recording while it is made: from the first
// frame on the descriptor says the file is being recorded, every frame
// written reads as the source's, the next one answers "not yet" (never
// old bytes); once the recording closes the whole clip reads with its
// real length.
TEST(HdrYuvWrite, ASecondProgramFollowsTheRecordingAsItGrows)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), dst = dir.file("rec.yuv");
  const uint32_t frames = 40;
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", frames), 0);
  const std::vector<std::string> want =
      lines(md5s("ffmpeg -nostdin -v error -i " + q(src) + " -map 0:v -c copy -f framemd5 -"));
  ASSERT_EQ(want.size(), frames);

  pt::OpenedFile in(src);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE out = openRecording(dst, KV_CREATE_ALWAYS, in.vid);
  ASSERT_NE(out, nullptr);
  uint32_t written = 0;
  for (uint32_t upTo : {5u, 33u}) {
    SCOPED_TRACE(std::to_string(upTo) + " frames written");
    writeFrames(&out, in, written, upTo);
    written = upTo;
    EXPECT_NE(pt::runText("cat " + q(dir.file("rec.khdr"))).find("% Is Recording\n1\n"), std::string::npos);
    std::string error;
    const std::vector<std::string> got = followerSums(dst, &error);
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + upTo));
    EXPECT_NE(error.find("frame " + std::to_string(upTo) + ": error 0x00000080"), std::string::npos) << error;
  }
  writeFrames(&out, in, written, frames);
  ASSERT_EQ(mfClose(&out), 0u);
  EXPECT_NE(pt::runText("cat " + q(dir.file("rec.khdr"))).find("% Is Recording\n0\n"), std::string::npos);
  std::string error;
  EXPECT_EQ(followerSums(dst, &error), want);
  EXPECT_EQ(error, "");
}

} // namespace

namespace {

// A recording opened again for writing keeps its frames and goes on after
// them: the file holds both takes as ffmpeg reads them, the descriptor
// counts them all, the index lists every frame where it lies; another
// format or sound is refused, and the frames stay.
TEST(HdrYuvWrite, AReopenedRecordingResumesAfterItsLastFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string a = dir.file("a.mov"), b = dir.file("b.mov"), other = dir.file("other.mov"), rec = dir.file("rec.yuv");
  ASSERT_EQ(makeClip(a, "testsrc2=size=320x240:rate=25", 5), 0);
  ASSERT_EQ(makeClip(b, "mandelbrot=size=320x240:rate=25", 3), 0);
  ASSERT_EQ(makeClip(other, "testsrc2=size=160x120:rate=25", 1), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(a) + " " + q(rec) + " 106"), 0);
  const std::string want = md5s("ffmpeg -nostdin -v error -i " + q(a) + " -c copy -f framemd5 -") +
                           md5s("ffmpeg -nostdin -v error -i " + q(b) + " -c copy -f framemd5 -");
  {
    // Another picture size or sound: refused, nothing written.
    pt::OpenedFile o(other);
    ASSERT_NE(o.h, nullptr);
    MFHANDLE out = mfOpen(rec.c_str(), KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_OPEN_EXISTING, 0, 106);
    ASSERT_NE(out, nullptr);
    XJQSYSTEM sys{};
    XJQVIDEO vid = o.vid;
    XJQAUDIO aud{};
    xjqAudioInitPcm(&aud, 48000, 2, 16);
    EXPECT_NE(mfSetFileInfo(&out, 1, &sys, &vid, nullptr, nullptr), 0u);
    EXPECT_NE(mfSetFileInfo(&out, 3, &sys, nullptr, &aud, nullptr), 0u);
    ASSERT_EQ(mfClose(&out), 0u);
    EXPECT_EQ(pt::readFile(rec).size(), 5u * 320 * 240 * 2);
  }
  pt::OpenedFile in(b);
  ASSERT_NE(in.h, nullptr);
  MFHANDLE out = openRecording(rec, KV_OPEN_EXISTING, in.vid);
  ASSERT_NE(out, nullptr);
  writeFrames(&out, in, 0, 3);
  ASSERT_EQ(mfClose(&out), 0u);
  EXPECT_EQ(md5s("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(rec) +
                 " -c copy -f framemd5 -"),
            want);
  const std::string khdr = pt::runText("cat " + q(dir.file("rec.khdr")));
  EXPECT_NE(khdr.find("% Number of Image\n8\n"), std::string::npos) << khdr;
  EXPECT_EQ(indexEntries(dir.file("rec.rtin")), packedEntries(8, 320 * 240 * 2));
}

// A segmented recording opened again goes on in its last segment and then
// in new ones: each segment holds the frames of both takes that fall in it
// as ffmpeg reads them, each index lists its own, and the whole reads back.
TEST(HdrYuvWrite, AReopenedSegmentedRecordingGoesOnInItsSegments)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("hdryuv-segment-resume");
  ASSERT_FALSE(config.dir().empty());
  ASSERT_TRUE(setSetting("MaxSegment", 4));
  pt::TempDir dir;
  const std::string a = dir.file("a.mov"), b = dir.file("b.mov"), rec = dir.file("seg.yuv");
  ASSERT_EQ(makeClip(a, "testsrc2=size=320x240:rate=25", 6), 0);
  ASSERT_EQ(makeClip(b, "mandelbrot=size=320x240:rate=25", 5), 0);
  ASSERT_EQ(pt::run(toolPath("mfcopy") + " " + q(a) + " " + q(rec) + " 106"), 0);
  {
    pt::OpenedFile in(b);
    ASSERT_NE(in.h, nullptr);
    MFHANDLE out = openRecording(rec, KV_OPEN_EXISTING, in.vid);
    ASSERT_NE(out, nullptr);
    writeFrames(&out, in, 0, 5);
    ASSERT_EQ(mfClose(&out), 0u);
  }
  std::vector<uint8_t> all, second;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(a) + " -c copy -f rawvideo -", &all), 0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(b) + " -c copy -f rawvideo -", &second), 0);
  all.insert(all.end(), second.begin(), second.end());
  const size_t frame = 320 * 240 * 2;
  ASSERT_EQ(all.size(), 11 * frame);
  const struct {
    const char* name;
    uint32_t first, count;
  } kSegments[] = {{"seg", 0, 4}, {"seg_001", 4, 4}, {"seg_002", 8, 3}};
  for (const auto& k : kSegments) {
    SCOPED_TRACE(k.name);
    const std::string path = dir.file(std::string(k.name) + ".yuv");
    std::vector<uint8_t> got;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(path) +
                          " -c copy -f rawvideo -",
                      &got),
              0);
    ASSERT_EQ(got.size(), k.count * frame);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(k.first * frame)));
    EXPECT_EQ(indexEntries(dir.file(std::string(k.name) + ".rtin")), packedEntries(k.count, frame));
  }
  const std::string khdr = pt::runText("cat " + q(dir.file("seg.khdr")));
  EXPECT_NE(khdr.find("% Number of Image\n11\n"), std::string::npos) << khdr;
  pt::OpenedFile back(rec);
  ASSERT_NE(back.h, nullptr);
  EXPECT_EQ(back.vid.length, 11u);
  for (uint32_t n : {10u, 0u, 5u, 3u, 8u}) {
    std::vector<uint8_t> got;
    ASSERT_EQ(back.read(n, &got), 0u) << n;
    EXPECT_TRUE(got.size() == frame && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(n * frame)))
        << "frame " << n;
  }
}

} // namespace

#include "../../../support/toolrun.h"

namespace {

void setBuilder(const std::string& program)
{
  ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, "Brantor\\PlugIns\\KVHdrYuv", "ReferenceMovieBuilder",
                             const_cast<char*>(program.c_str()), nullptr, 1),
            0);
  kvCFGClose(KV_CFG_SHARED, 1);
}

// After a recording the reference-movie builder named by its full path is
// started on it, "-i" and the recording's name its own arguments (no
// shell between). Planes it does not take, a recording that neither grew
// nor lacks its movie, and a name that is not a full path start nothing.
TEST(HdrYuvWrite, TheReferenceMovieBuilderStartsAfterARecording)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config("hdryuv-builder");
  ASSERT_FALSE(config.dir().empty());
  pt::TempDir dir;
  const std::string log = dir.file("started.txt"), stub = dir.file("builder.sh");
  ASSERT_TRUE(pt::writeFile(stub, "#!/bin/sh\nline=$(printf '%s|' \"$@\")\necho \"$line\" >> " + q(log) + "\n"));
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
  const std::string src = dir.file("src.mov"), take = dir.file("take $one;.yuv"), last = dir.file("last.yuv");
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", 3), 0);
  const std::string copy = toolPath("mfcopy") + " ";

  setBuilder("builder.sh");
  ASSERT_EQ(pt::run(copy + q(src) + " " + q(dir.file("relative.yuv")) + " 106"), 0);
  setBuilder(stub);
  ASSERT_EQ(pt::run(copy + "-v 422P " + q(src) + " " + q(dir.file("planes.yuv")) + " 106"), 0);
  ASSERT_EQ(pt::run(copy + q(src) + " " + q(take) + " 106"), 0);
  ASSERT_TRUE(pt::writeFile(dir.file("take $one;.mov"), "movie"));
  {
    // Reopened and closed again without a frame: its movie stands.
    pt::OpenedFile in(src);
    ASSERT_NE(in.h, nullptr);
    MFHANDLE out = openRecording(take, KV_OPEN_EXISTING, in.vid);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(mfClose(&out), 0u);
  }
  ASSERT_EQ(pt::run(copy + q(src) + " " + q(last) + " 106"), 0);
  const auto started = [&] {
    const std::string text = lumrixtest::slurp(log);
    return size_t(std::count(text.begin(), text.end(), '\n'));
  };
  ASSERT_TRUE(lumrixtest::waitFor([&] { return started() >= 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(lumrixtest::slurp(log), "-i|" + take + "|\n-i|" + last + "|\n");
}

} // namespace

namespace {

// Every 30 frames a recording that ran more than five frames past what it
// last made known makes its size known: flushed by default; with
// "SetFileEndInsteadOfFlush" its end is set there instead, which the
// frames written already are (nothing is cut). Seen in the copy's own
// calls on the picture file.
TEST(HdrYuvWrite, GrowthIsMadeKnownByAFlushOrByTheFileEnd)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  if (system("strace -V >/dev/null 2>&1") != 0) PT_SKIP_WITHOUT_TOOL() << "strace";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov");
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", 40), 0);
  for (const bool setEnd : {false, true}) {
    SCOPED_TRACE(setEnd ? "file end" : "flush");
    lumrixtest::ConfigScratch config("hdryuv-growth");
    ASSERT_FALSE(config.dir().empty());
    ASSERT_TRUE(setSetting("SetFileEndInsteadOfFlush", setEnd));
    const std::string rec = dir.file(setEnd ? "end.yuv" : "flush.yuv"), trace = rec + ".trace";
    // The leak checker stops the world through ptrace, which a traced
    // process cannot: it is off for this run.
    ASSERT_EQ(pt::run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -y -e "
                      "trace=fsync,fdatasync,ftruncate -o " + q(trace) + " " + toolPath("mfcopy") + " " + q(src) +
                      " " + q(rec) + " 106 >/dev/null 2>&1"),
              0);
    const std::string calls = lumrixtest::slurp(trace);
    size_t flushes = 0, ends = 0;
    for (size_t at = calls.find(rec + ">"); at != std::string::npos; at = calls.find(rec + ">", at + 1)) {
      const size_t line = calls.rfind('\n', at) + 1;
      const std::string call = calls.substr(line, calls.find('\n', at) - line);
      if (call.find("fsync(") != std::string::npos || call.find("fdatasync(") != std::string::npos) ++flushes;
      if (call.find("ftruncate(") != std::string::npos) ++ends;
    }
    EXPECT_EQ(flushes, setEnd ? 0u : 1u) << calls;
    EXPECT_EQ(ends, 0u) << calls;
    EXPECT_EQ(md5s("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(rec) +
                   " -c copy -f framemd5 -"),
              md5s("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f framemd5 -"));
  }
}

} // namespace

namespace {

// A recording whose timecodes jump (a capture that lost five frames):
// with "MakeFileContiguous" the clip runs from its first timecode to its
// last, the skipped frames read as missing and every other as the source
// frame recorded at that timecode; without it the frames follow the file.
TEST(HdrYuvWrite, TimecodeGapsReadAsMissingFramesWhenMadeContiguous)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("src.mov"), rec = dir.file("gap.yuv");
  ASSERT_EQ(makeClip(src, "testsrc2=size=320x240:rate=25", 10), 0);
  std::vector<uint8_t> all;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f rawvideo -", &all), 0);
  const size_t frame = 320 * 240 * 2;
  ASSERT_EQ(all.size(), 10 * frame);
  {
    pt::OpenedFile in(src);
    ASSERT_NE(in.h, nullptr);
    MFHANDLE out = openRecording(rec, KV_CREATE_ALWAYS, in.vid);
    ASSERT_NE(out, nullptr);
    for (uint32_t n = 0; n < 10; ++n) {
      pt::RawFrame r(static_cast<uint32_t>(frame));
      memcpy(r.buf.data(), all.data() + n * frame, frame);
      r.rec.tc1 = r.rec.tc2 = 90000 + n + (n >= 5 ? 5 : 0);  // 01:00:00:00 on, 5 frames lost after the fifth
      ASSERT_EQ(mfWriteFrame(&out, MF_FRAME_CONTINUE, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0u) << n;
    }
    ASSERT_EQ(mfClose(&out), 0u);
  }
  EXPECT_EQ(md5s("ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 320x240 -i " + q(rec) +
                 " -c copy -f framemd5 -"),
            md5s("ffmpeg -nostdin -v error -i " + q(src) + " -c copy -f framemd5 -"));
  for (const bool contiguous : {false, true}) {
    SCOPED_TRACE(contiguous ? "made contiguous" : "as the file");
    lumrixtest::ConfigScratch config("hdryuv-contiguous");
    ASSERT_FALSE(config.dir().empty());
    ASSERT_TRUE(setSetting("MakeFileContiguous", contiguous));
    pt::OpenedFile back(rec);
    ASSERT_NE(back.h, nullptr);
    EXPECT_EQ(back.vid.length, contiguous ? 15u : 10u);
    for (uint32_t n : {0u, 4u, 5u, 7u, 9u, 10u, 14u, 12u, 2u}) {
      if (n >= back.vid.length) continue;
      // The source frame at this position, -1 for a lost one.
      const int want = !contiguous ? int(n) : n < 5 ? int(n) : n < 10 ? -1 : int(n) - 5;
      std::vector<uint8_t> got;
      const uint32_t r = back.read(n, &got);
      if (want < 0) {
        EXPECT_NE(r, 0u) << "frame " << n << " was lost";
        continue;
      }
      ASSERT_EQ(r, 0u) << n;
      EXPECT_TRUE(got.size() == frame && std::equal(got.begin(), got.end(), all.begin() + ptrdiff_t(want * frame)))
          << "frame " << n << " should be source frame " << want;
    }
  }
}

} // namespace
