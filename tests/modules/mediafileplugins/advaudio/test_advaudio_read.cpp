// WAV, Broadcast Wave and ADTS files made by sox and ffmpeg, read through
// the host (mfOpen, mfReadFrame) pair by pair and with every channel, in
// order at the 29.97 frame cadence and at random, against ffmpeg's decode.
#include "advaudio_util.h"

namespace {

using namespace aat;

struct Recipe {
  const char* name;
  const char* maker;     // "sox" or "ffmpeg"
  uint32_t channels;
  const char* sample;    // "16", "24", "32", "float"
  uint32_t rate;
};

const Recipe kRecipes[] = {
  {"sox_2ch_16_48k", "sox", 2, "16", 48000},      {"sox_6ch_24_48k", "sox", 6, "24", 48000},
  {"sox_8ch_32_96k", "sox", 8, "32", 96000},      {"sox_4ch_float_44k", "sox", 4, "float", 44100},
  {"ffmpeg_16ch_24_48k", "ffmpeg", 16, "24", 48000}, {"ffmpeg_2ch_float_48k", "ffmpeg", 2, "float", 48000},
  {"ffmpeg_3ch_16_44k", "ffmpeg", 3, "16", 44100},  {"ffmpeg_12ch_32_96k", "ffmpeg", 12, "32", 96000},
};

std::string make(const pt::TempDir& dir, const Recipe& r)
{
  const std::string out = dir.file(std::string(r.name) + ".wav");
  std::string cmd;
  if (std::string(r.maker) == "sox") {
    // Independent noise on every channel: a swapped pair shows.
    const std::string enc = std::string(r.sample) == "float" ? "-e floating-point -b 32" : std::string("-e signed -b ") + r.sample;
    cmd = "sox -D -n -r " + std::to_string(r.rate) + " -c " + std::to_string(r.channels) + " " + enc + " " + q(out) +
          " synth 0.7 whitenoise vol 0.8";
  } else {
    std::string expr;
    for (uint32_t c = 0; c < r.channels; ++c)
      expr += (c ? "|" : "") + std::string("0.9*sin(") + std::to_string(200 + 137 * c) + "*2*PI*t+" + std::to_string(c) + ")";
    const std::string codec = std::string(r.sample) == "float" ? "pcm_f32le" : std::string("pcm_s") + r.sample + "le";
    cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=" + std::to_string(r.rate) + ":d=0.7' -c:a " + codec +
          " " + q(out);
  }
  return pt::run(cmd) == 0 ? out : std::string();
}

class Reads : public ::testing::TestWithParam<Recipe> {};

TEST_P(Reads, PairsAndAllChannelsEqualFfmpegInOrderAndAtRandom)
{
  const Recipe& r = GetParam();
  if (!pt::haveFfmpeg() || (std::string(r.maker) == "sox" && !haveSox())) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or sox";
  pt::TempDir dir;
  const std::string path = make(dir, r);
  ASSERT_FALSE(path.empty()) << r.name;
  const bool isFloat = std::string(r.sample) == "float";
  const bool wide = std::string(r.sample) != "16";
  const uint32_t bytes = wide ? 4 : 2;
  const std::vector<uint8_t> ref = ffmpegSamples(path, wide);
  ASSERT_FALSE(ref.empty());
  const int64_t tolerance = isFloat ? 1 : 0;

  Source s(path);
  ASSERT_NE(s.h, nullptr) << r.name;
  EXPECT_STREQ(s.sys.typeName, "WAVE EX Audio");
  EXPECT_EQ(std::to_string(s.aud.wfx.samplesPerSec), probe(path, "stream=sample_rate"));
  EXPECT_EQ(std::to_string(s.aud.wfx.channels), probe(path, "stream=channels"));
  EXPECT_EQ(std::to_string(s.aud.length), probe(path, "stream=duration_ts"));
  const uint32_t length = s.aud.length;
  ASSERT_EQ(size_t(length) * r.channels * bytes, ref.size());
  EXPECT_EQ(s.audioMask, (1u << r.channels) - 1);

  // In order, in the sample counts of 29.97 frames, every pair and then all.
  const uint32_t pairs = (r.channels + 1) / 2;
  for (uint32_t p = 0; p <= pairs; ++p) {
    const bool all = p == pairs;
    if (all && r.channels <= 2) break;
    const uint32_t mask = all ? s.audioMask : 3u << (2 * p);
    const std::vector<uint8_t> want = all ? ref : pairOf(ref, r.channels, bytes, 2 * p);
    std::vector<uint8_t> got, part;
    uint64_t pos = 0, clock = 0;
    while (pos < length) {
      clock += uint64_t(r.rate) * 1001;
      const uint32_t count = uint32_t(std::min<uint64_t>(clock / 30000, length) - pos);
      ASSERT_EQ(s.read(uint32_t(pos), count, mask, &part), 0u) << r.name << " pair " << p << " at " << pos;
      got.insert(got.end(), part.begin(), part.end());
      pos += count;
    }
    EXPECT_LE(maxDiff(got, want, bytes), tolerance) << r.name << (all ? " all channels" : " pair ") << p;
  }

  // At random: positions, counts and pairs.
  std::mt19937 rng(2024u + r.channels);
  for (int k = 0; k < 40; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, length - 1)(rng);
    const uint32_t count = std::uniform_int_distribution<uint32_t>(1, 4000)(rng);
    const uint32_t p = std::uniform_int_distribution<uint32_t>(0, pairs)(rng);
    const bool all = p == pairs && r.channels > 2;
    const uint32_t mask = all ? s.audioMask : 3u << (2 * std::min(p, pairs - 1));
    std::vector<uint8_t> got;
    ASSERT_EQ(s.read(pos, count, mask, &got), 0u);
    const uint32_t ch = all ? r.channels : 2;
    const std::vector<uint8_t> whole = all ? ref : pairOf(ref, r.channels, bytes, 2 * std::min(p, pairs - 1));
    EXPECT_LE(maxDiff(got, slice(whole, size_t(pos) * ch * bytes, size_t(count) * ch * bytes), bytes), tolerance)
        << r.name << " at " << pos << " count " << count << " pair " << p;
  }

  // The end: a read at the length is the end of the sound, one across it
  // stops there.
  std::vector<uint8_t> tail;
  EXPECT_EQ(s.read(length, 10, 3, &tail), 0xE802400Du);
  ASSERT_EQ(s.read(length - 500, 1000, 3, &tail), 0u);
  EXPECT_EQ(tail.size(), size_t(500) * 2 * bytes);
}

INSTANTIATE_TEST_SUITE_P(Recipes, Reads, ::testing::ValuesIn(kRecipes),
                         [](const ::testing::TestParamInfo<Recipe>& i) { return std::string(i.param.name); });

// The tool reads a pair raw to standard output, as ffmpeg decodes it.
TEST(AdvAudioTool, MfreadallWritesAPairRaw)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const char* tools = getenv("LUMRIX_TOOLS");
  ASSERT_TRUE(tools && *tools);
  pt::TempDir dir;
  const std::string path = make(dir, kRecipes[4]);
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> got, all = ffmpegSamples(path, true);
  ASSERT_EQ(pt::run(std::string(tools) + "/mfreadall -a 3 " + q(path), &got), 0);
  EXPECT_EQ(got, pairOf(all, 16, 4, 6));
  const std::string summary = pt::runText("(" + std::string(tools) + "/mfreadall -a 0 " + q(path) + " 2>&1 >/dev/null)");
  EXPECT_NE(summary.find("type: WAVE EX Audio"), std::string::npos) << summary;
}

// Broadcast Wave: the time reference is the start timecode, the texts are
// the information record's.
struct BextCase {
  const char* name;
  uint32_t rate;
  uint64_t timeReference;
  const char* speed;     // sSPEED line
  uint32_t type;         // timecode type read
  uint32_t fpsNum, fpsDen;
};

TEST(AdvAudioBext, TimecodeAndTextsFromTheBextChunk)
{
  if (!pt::haveFfmpeg() || !haveMediainfo()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg or mediainfo";
  const BextCase cases[] = {
    {"25fps_48k", 48000, 172800000ull, "sSPEED=025.000-ND", 8, 25, 1},
    {"2997df_48k", 48000, 172800374ull, "sSPEED=029.970-DF", 4, 30000, 1001},
    {"2997nd_96k", 96000, 345600000ull + 96000ull * 7, "sSPEED=029.970-ND", 2, 30000, 1001},
    {"24fps_44k", 44100, 44100ull * 3600 * 10 + 44100ull / 2, "sSPEED=024.000-ND", 1, 24, 1},
    {"23976_48k", 48000, 48000ull * 3600, "sSPEED=023.976-ND", 132, 24000, 1001},
  };
  pt::TempDir dir;
  for (const BextCase& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".wav");
    const std::string desc = std::string("sUBITS=00000000\r\n") + c.speed + "\r\nsPROJECT=Lumrix\r\n";
    ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=" +
                      std::to_string(c.rate) + ":d=0.3' -c:a pcm_s24le -write_bext 1 -metadata time_reference=" +
                      std::to_string(c.timeReference) + " -metadata description=" + q(desc) +
                      " -metadata originator=Corvane -metadata originator_reference=REF0042 " + q(path)),
              0);
    ASSERT_EQ(probe(path, "format_tags=time_reference").find(std::to_string(c.timeReference)), 0u) << c.name;
    Source s(path);
    ASSERT_NE(s.h, nullptr) << c.name;
    EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE_TYPE)), c.type) << c.name;
    const int32_t tc = xjqInfoNumber(&s.info, XJQID_TIMECODE);
    // mediainfo's Delay is the time reference in milliseconds; the start
    // timecode is that moment counted in frames of the timecode's rate.
    const double delayMs = atof(pt::runText("mediainfo --Inform='Audio;%Delay%' " + q(path)).c_str());
    const double tcMs = double(tc) * c.fpsDen * 1000.0 / c.fpsNum;
    EXPECT_NEAR(tcMs, delayMs, 1000.0 * c.fpsDen / c.fpsNum / 2 + 1) << c.name;
    const char* d = xjqInfoText(&s.info, 29);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(std::string(d).find(c.speed), std::string::npos);
    EXPECT_NE(std::string(d).find("sPROJECT=Lumrix"), std::string::npos);
    EXPECT_STREQ(xjqInfoText(&s.info, 25), "Corvane");
    EXPECT_STREQ(xjqInfoText(&s.info, 39), "REF0042");
  }
}

// Chunks the reader passes over: 30 KB of JUNK before fmt, a LIST chunk of
// odd size (padded) before data.
TEST(AdvAudioChunks, DataBehindLongAndOddChunksIsFound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string plain = dir.file("plain.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=48000:d=0.4' "
                    "-c:a pcm_s16le -bitexact " + q(plain)),
            0);
  std::vector<uint8_t> b = pt::readFile(plain);
  ASSERT_GT(b.size(), 44u);
  auto u32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  std::vector<uint8_t> out(b.begin(), b.begin() + 12);
  out.insert(out.end(), {'J', 'U', 'N', 'K'});
  u32(out, 30000);
  out.insert(out.end(), 30000, 0);
  // fmt and the chunks after it, with an odd LIST chunk before data.
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    const uint32_t size = uint32_t(b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | uint32_t(b[pos + 7]) << 24);
    if (memcmp(&b[pos], "data", 4) == 0) {
      out.insert(out.end(), {'L', 'I', 'S', 'T'});
      u32(out, 5);
      out.insert(out.end(), {'I', 'N', 'F', 'O', 'x', 0});
    }
    out.insert(out.end(), b.begin() + long(pos), b.begin() + long(std::min(b.size(), pos + 8 + size)));
    pos += 8 + size + (size & 1);
  }
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  const std::string path = dir.file("chunks.wav");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  const std::vector<uint8_t> ref = ffmpegSamples(path, false);
  ASSERT_FALSE(ref.empty());
  Source s(path);
  ASSERT_NE(s.h, nullptr);
  std::vector<uint8_t> got;
  ASSERT_EQ(s.read(0, s.aud.length, 3, &got), 0u);
  EXPECT_EQ(got, ref);
}

// ADTS AAC with two ID3 tags in front: the decode beside ffmpeg's, also
// after jumps.
TEST(AdvAudioAac, AdtsWithTwoId3TagsDecodesAsFfmpegDoes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string one = dir.file("one.aac");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=48000:d=2' "
                    "-c:a aac -b:a 192k -write_id3v2 1 -metadata title=first " + q(one)),
              0);
  // A second tag ahead of ffmpeg's own.
  std::vector<uint8_t> body = pt::readFile(one);
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20};
  tag.insert(tag.end(), {'T', 'I', 'T', '2', 0, 0, 0, 10, 0, 0, 3, 's', 'e', 'c', 'o', 'n', 'd', ' ', ' ', 0});
  tag.insert(tag.end(), body.begin(), body.end());
  const std::string path = dir.file("two.aac");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(tag.data(), 1, tag.size(), f);
  fclose(f);
  const std::vector<uint8_t> ref = ffmpegSamples(path, false);
  ASSERT_FALSE(ref.empty());
  Source s(path);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(s.aud.wfx.channels, 2u);
  EXPECT_EQ(size_t(s.aud.length) * 4, ref.size());
  // The decoder's own float conversion (x times 32767, truncated) stands
  // within 2 of ffmpeg's rounding of x times 32768.
  std::vector<uint8_t> got, part;
  for (uint32_t pos = 0; pos < s.aud.length; pos += 1601) {
    ASSERT_EQ(s.read(pos, std::min<uint32_t>(1601, s.aud.length - pos), 3, &part), 0u);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_LE(maxDiff(got, ref, 2), 2);
  std::mt19937 rng(7);
  for (int k = 0; k < 12; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, s.aud.length - 2000)(rng);
    ASSERT_EQ(s.read(pos, 1920, 3, &part), 0u);
    EXPECT_LE(maxDiff(part, slice(ref, size_t(pos) * 4, 1920 * 4), 2), 2) << "at " << pos;
  }
}

// A playlist of ADTS segments (each opening with an ID3 tag) whose name
// begins with "tams", opened as AAC: the segments decode as one stream,
// equal to ffmpeg's decode of the same playlist, in order and after jumps.
TEST(AdvAudioAac, SegmentedPlaylistDecodesAsFfmpegDoes)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string list = dir.file("tams_take.m3u8");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=48000:d=4' "
                    "-c:a aac -b:a 128k -f segment -segment_format adts -segment_format_options write_id3v2=1 "
                    "-segment_time 1 -segment_list " + q(list) + " -segment_list_type m3u8 " +
                    q(dir.file("tams_take_%03d.aac"))),
            0);
  const std::vector<uint8_t> ref = ffmpegSamples(list, false);
  ASSERT_GT(ref.size(), 48000u * 4 * 3);
  Source s(list, 23);  // the AAC type: the plug-in picks it by its "tams" name
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(s.aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(s.aud.wfx.channels, 2u);
  EXPECT_EQ(size_t(s.aud.length) * 4, ref.size());
  std::vector<uint8_t> got, part;
  for (uint32_t pos = 0; pos < s.aud.length; pos += 1601) {
    ASSERT_EQ(s.read(pos, std::min<uint32_t>(1601, s.aud.length - pos), 3, &part), 0u);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_LE(maxDiff(got, ref, 2), 2);
  std::mt19937 rng(11);
  for (int k = 0; k < 12; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, s.aud.length - 2000)(rng);
    ASSERT_EQ(s.read(pos, 1920, 3, &part), 0u);
    EXPECT_LE(maxDiff(part, slice(ref, size_t(pos) * 4, 1920 * 4), 2), 2) << "at " << pos;
  }
  // A playlist naming a segment outside its folder is refused with a result.
  const std::string bad = dir.file("tams_bad.m3u8");
  ASSERT_TRUE(pt::writeFile(bad, "#EXTM3U\n#EXTINF:1.0,\n../elsewhere.aac\n#EXT-X-ENDLIST\n"));
  Source b(bad, 23);
  EXPECT_EQ(b.h, nullptr);
}

// A 4.5 GiB 24-bit stereo wave file whose RIFF and data sizes say
// 0xFFFFFFFF (a recorder's file past 4 GiB; sparse here, so it costs no
// disk): its length comes from the file's size, and its last samples,
// beyond 4 GiB, read as ffmpeg reads them.
TEST(AdvAudioLarge, SamplesBeyondFourGibRead)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string path = dir.file("large.wav");
  const uint32_t blockAlign = 6, rate = 48000;
  const uint64_t frames = (uint64_t(9) << 29) / blockAlign;  // 4.5 GiB of samples
  std::vector<uint8_t> head = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               16, 0, 0, 0, 1, 0, 2, 0};
  auto le32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) head.push_back(uint8_t(v >> (8 * k)));
  };
  le32(rate);
  le32(rate * blockAlign);
  head.insert(head.end(), {6, 0, 24, 0, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF});
  const uint32_t tail = 4800;
  std::vector<uint8_t> last(size_t(tail) * blockAlign);
  for (size_t k = 0; k < last.size(); ++k) last[k] = uint8_t(k * 37 + 11);
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(head.data(), 1, head.size(), f);
  ASSERT_EQ(fseeko(f, off_t(head.size() + (frames - tail) * blockAlign), SEEK_SET), 0);
  fwrite(last.data(), 1, last.size(), f);
  fclose(f);
  Source s(path);
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(uint64_t(s.aud.length), frames);
  // ffmpeg's decode of the last tenth of a second (it seeks in the file).
  std::vector<uint8_t> ref;
  char at[32];
  snprintf(at, sizeof at, "%.6f", double(frames - tail) / rate);
  pt::run("ffmpeg -v error -ss " + std::string(at) + " -i " + q(path) + " -f s32le -", &ref);
  ASSERT_GE(ref.size(), size_t(tail) * 8);
  const std::vector<uint8_t> want(ref.end() - long(tail) * 8, ref.end());
  std::vector<uint8_t> got;
  ASSERT_EQ(s.read(uint32_t(frames - tail), tail, 3, &got), 0u);
  EXPECT_TRUE(got == want);
  // And the read at the end gives a result, not samples.
  EXPECT_NE(s.read(uint32_t(frames), 10, 3, &got), 0u);
}

} // namespace

// A recording read while it grows: another process appends the samples in
// steps (a recorder's header, sizes left open); every read of what is on
// disk, also at the edge read before each step, equals the final file.
TEST(AdvAudioGrowing, ReadsWhatIsOnDiskAndMoreAsItGrows)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string whole = dir.file("whole.wav"), grow = dir.file("grow.wav");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.8*sin(440*2*PI*t)|0.7*sin(1033*2*PI*t):s=48000:d=3' "
                    "-c:a pcm_s16le -f wav pipe:1 > " + q(whole)),
            0);
  const std::vector<uint8_t> ref = ffmpegSamples(whole, false);
  ASSERT_EQ(ref.size(), size_t(144000) * 4);
  const std::vector<uint8_t> bytes = pt::readFile(whole);
  const size_t dataAt = bytes.size() - ref.size();
  // The header and 0.4 s first, then 0.4 s a step (an odd byte count: a
  // step may end inside a sample).
  const size_t step = 0.4 * 48000 * 4 + 3;
  size_t onDisk = std::min(bytes.size(), dataAt + step);
  ASSERT_EQ(pt::run("head -c " + std::to_string(onDisk) + " " + q(whole) + " > " + q(grow)), 0);
  Source s(grow);
  ASSERT_NE(s.h, nullptr);
  uint32_t read = 0; // samples read and checked so far
  for (int k = 0; k < 16 && read < 144000; ++k) {
    const uint32_t have = uint32_t((onDisk - dataAt) / 4);
    // Up to the edge in 29.97-frame counts, and a read across the edge.
    while (read < have) {
      const uint32_t count = std::min<uint32_t>(1602, have - read);
      std::vector<uint8_t> got;
      ASSERT_EQ(s.read(read, count, 3, &got), 0u) << "at " << read << " with " << have << " on disk";
      ASSERT_EQ(got, slice(ref, size_t(read) * 4, size_t(count) * 4)) << "at " << read << " with " << have << " on disk";
      read += count;
    }
    std::vector<uint8_t> edge;
    s.read(have > 800 ? have - 800 : 0, 1602, 3, &edge);
    if (onDisk == bytes.size())
      break;
    const size_t next = std::min(bytes.size(), onDisk + step);
    ASSERT_EQ(pt::run("dd status=none if=" + q(whole) + " of=" + q(grow) + " bs=1 skip=" + std::to_string(onDisk) +
                      " seek=" + std::to_string(onDisk) + " count=" + std::to_string(next - onDisk) + " conv=notrunc"),
              0);
    onDisk = next;
  }
  EXPECT_EQ(read, 144000u);
}

namespace {

// Inserts a chunk before the data chunk of a RIFF/WAVE file (sizes fixed).
std::vector<uint8_t> withChunk(std::vector<uint8_t> wav, const char* id, const std::vector<uint8_t>& body)
{
  size_t pos = 12;
  while (pos + 8 <= wav.size() && memcmp(&wav[pos], "data", 4) != 0) {
    const uint32_t n = uint32_t(wav[pos + 4]) | uint32_t(wav[pos + 5]) << 8 | uint32_t(wav[pos + 6]) << 16 |
                       uint32_t(wav[pos + 7]) << 24;
    pos += 8 + n + (n & 1);
  }
  std::vector<uint8_t> chunk(id, id + 4);
  const uint32_t n = uint32_t(body.size());
  for (int i = 0; i < 4; ++i) chunk.push_back(uint8_t(n >> (8 * i)));
  chunk.insert(chunk.end(), body.begin(), body.end());
  if (n & 1) chunk.push_back(0);
  wav.insert(wav.begin() + long(pos), chunk.begin(), chunk.end());
  const uint32_t riff = uint32_t(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = uint8_t(riff >> (8 * i));
  return wav;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b)
{
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
  fclose(f);
}

uint32_t timecodeOffset(uint32_t set = 0xFFFFFFFFu)
{
  uint32_t v = set;
  kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVAdvAudio", "TimeCodeOffset", &v, set != 0xFFFFFFFFu ? 1 : 0);
  return v;
}

} // namespace

// A film chunk names the timecode's rate (its text at chunk bytes 278-279);
// the time is the bext's, and "TimeCodeOffset" frames are taken off it.
TEST(AdvAudioFilm, FilmChunkRateAndTimeCodeOffset)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string bwf = dir.file("bwf.wav");
  // 10:00:00 at 48 kHz; the description says 29.97, the film chunk 25.
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=48000:d=0.3' "
                    "-c:a pcm_s24le -write_bext 1 -metadata time_reference=1728000000 "
                    "-metadata description='sSPEED=029.970-ND' " + q(bwf)),
            0);
  const std::vector<uint8_t> ref = ffmpegSamples(bwf, true);
  struct Case {
    const char* rate;
    uint32_t type, start;
  } cases[] = {{"25", 8, 900000}, {"24", 1, 864000}, {"30", 2, 1078921}};
  const uint32_t saved = timecodeOffset();
  for (const Case& c : cases) {
    std::vector<uint8_t> film(280, ' ');
    film[270] = uint8_t(c.rate[0]);
    film[271] = uint8_t(c.rate[1]);
    const std::string path = dir.file(std::string("film") + c.rate + ".wav");
    writeBytes(path, withChunk(pt::readFile(bwf), "film", film));
    for (uint32_t offset : {0u, 100u}) {
      timecodeOffset(offset);
      Source s(path);
      ASSERT_NE(s.h, nullptr) << c.rate;
      EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE_TYPE)), c.type) << c.rate;
      EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE)), c.start - offset) << c.rate << " offset " << offset;
      std::vector<uint8_t> got;
      ASSERT_EQ(s.read(0, s.aud.length, 3, &got), 0u);
      EXPECT_TRUE(got == ref) << "the samples behind the film chunk";
    }
  }
  timecodeOffset(saved == 0xFFFFFFFFu ? 0 : saved);
}

// An HLS sound segment: its first ID3 tag's PRIV frame holds the 90 kHz
// transport-stream time, the start timecode counted at 29.97 drop frame.
TEST(AdvAudioAac, HlsTimestampOfTheId3TagIsTheStartTimecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string adts = dir.file("plain.aac");
  ASSERT_EQ(pt::run("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000:d=1' -ac 2 -c:a aac -f adts " + q(adts)), 0);
  const uint64_t ts = 90000ull * 3600 + 9009;  // 1 h and 3 frames
  static const char kOwner[] = "com.apple.streaming.transportStreamTimestamp";
  std::vector<uint8_t> frame(kOwner, kOwner + sizeof kOwner);
  for (int i = 7; i >= 0; --i) frame.push_back(uint8_t(ts >> (8 * i)));
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0, 'P', 'R', 'I', 'V', 0, 0, 0, uint8_t(frame.size()), 0, 0};
  tag.insert(tag.end(), frame.begin(), frame.end());
  tag[9] = uint8_t(tag.size() - 10);
  std::vector<uint8_t> bytes = tag;
  const std::vector<uint8_t> body = pt::readFile(adts);
  bytes.insert(bytes.end(), body.begin(), body.end());
  const std::string path = dir.file("segment.aac");
  writeBytes(path, bytes);
  Source s(path);
  ASSERT_NE(s.h, nullptr);
  EXPECT_EQ(xjqInfoNumber(&s.info, XJQID_TIMECODE_TYPE), 4);
  EXPECT_EQ(uint32_t(xjqInfoNumber(&s.info, XJQID_TIMECODE)), uint32_t(ts / 3003));
  // The sound is the one ffmpeg decodes behind the tag.
  const std::vector<uint8_t> want = ffmpegSamples(path, false);
  std::vector<uint8_t> got;
  ASSERT_EQ(s.read(0, uint32_t(want.size() / 4), 3, &got), 0u);
  EXPECT_LE(maxDiff(got, want, 2), 1);
}
