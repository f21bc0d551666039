// QuickTime movies and MP4 files made by ffmpeg, read through the host:
// records against ffprobe, stored frames against ffmpeg's framemd5 of the
// copied stream, sound pairs against ffmpeg's decode.
#include <algorithm>
#include <random>

#include "mov2_test_util.h"
#include "packet_md5.h"

namespace {

using pt::lines;
using pt::md5Hex;
using pt::packetMd5;

struct Packet {
  std::string md5;
  bool key;
};

// The stored video packets in file order: their framemd5 and key flag.
std::vector<Packet> videoPackets(const std::string& file)
{
  std::vector<Packet> out;
  for (const std::string& l :
       lines(pt::runText("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -c copy -f framemd5 -"))) {
    // Lines that start with # are framemd5's header and describe no packet. Counting them would
    // shift each later index.
    if (l[0] == '#') continue;
    out.push_back({packetMd5(l), false});
  }
  std::vector<std::string> flags =
      lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + file + "'"));
  // Checksums and flags come from two separate runs and are joined by position. If ffprobe lists
  // fewer packets, the rest keep key = false.
  for (size_t i = 0; i < out.size() && i < flags.size(); ++i) out[i].key = flags[i].find('K') != std::string::npos;
  return out;
}

// The output options leave the bare value without section or key names, and the line end is cut
// off, so the result compares directly with numbers turned to text. An entry the file does not
// have gives an empty string.
std::string probe(const std::string& file, const std::string& entries, const char* stream = "v:0")
{
  std::string t = pt::runText(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries " + entries +
                              " -of default=nw=1:nk=1 '" + file + "'");
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

struct MovieCase {
  const char* name;
  const char* ext;
  const char* video;     // ffmpeg video options
  const char* rate;
  uint32_t frames;
  const char* audio;     // ffmpeg audio options, or ""
  // 0 leaves out the sound input, its codec options and the sound checks at the end of the test.
  int channels;
  // 16 is read as 16-bit samples. Any other value, here 24, is read and compared as 32-bit
  // samples.
  int bits;
  const char* timecode;  // -timecode value, or ""
  int tcFps;             // frames a second the timecode counts
  uint32_t firstCompared = 0; // first frame whose bytes are compared
};

// The rows with B-pictures have a file order that differs from the display order, the two
// interlaced rows differ in which field comes first, and the one-channel row has a pair with an
// empty side.
const MovieCase kCases[] = {
    {"prores_hq", "mov", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le", "25", 12, "-c:a pcm_s24le", 2, 24,
     "01:00:00:00", 25},
    {"prores_4444", "mov", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", "24", 6, "", 0, 0, "", 0},
    {"h264_bframes_mov", "mov", "-c:v libx264 -preset ultrafast -bf 2 -g 6 -pix_fmt yuv420p", "30000/1001", 20,
     "-c:a pcm_s16le", 4, 16, "10:00:00:00", 30},
    {"h264_bframes_mp4", "mp4", "-c:v libx264 -preset ultrafast -bf 3 -g 8 -pix_fmt yuv420p", "50", 24, "", 0, 0,
     "", 0},
    {"h264_faststart_mp4", "mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 5 -movflags +faststart", "25", 15, "", 0,
     0, "", 0},
    {"v210", "mov", "-c:v v210", "25", 8, "-c:a pcm_s16le", 1, 16, "00:59:59:24", 25},
    {"mpeg2_tff", "mov", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1", "25", 6, "", 0, 0, "", 0},
    {"mpeg2_bff", "mov", "-c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 0", "30000/1001", 6, "", 0, 0,
     "", 0},
    {"2vuy", "mov", "-c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy", "30000/1001", 5, "-c:a pcm_s24le", 6, 24,
     "", 0},
    // Double-rate film: the movie's own 48 frames a second, never half of them.
    {"h264_48", "mov", "-c:v libx264 -preset ultrafast -bf 2 -g 8 -pix_fmt yuv420p", "48", 16, "-c:a pcm_s16le", 2,
     16, "", 0},
    {"h264_47_95", "mp4", "-c:v libx264 -preset ultrafast -bf 0 -g 8 -pix_fmt yuv420p", "48000/1001", 16, "", 0, 0,
     "", 0},
    {"hevc_bframes", "mov", "-c:v libx265 -x265-params log-level=none -tag:v hvc1 -pix_fmt yuv420p", "25", 12,
     "-c:a pcm_s16le", 2, 16, "", 0},
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

class Mov2Read : public ::testing::TestWithParam<MovieCase> {};

// Reads one stored frame in two calls: the first passes no record and returns the size needed, the
// second fills a record of that size. A size of 0 or a record that could not be had gives
// 0xE8024024. The three outputs are written on success alone, so after a failure they still hold
// the previous frame's values.
uint32_t readStored(MFHANDLE* h, uint32_t frame, std::vector<uint8_t>* out, uint32_t* flags, uint32_t* tc)
{
  const uint32_t size = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, nullptr, nullptr);
  if (size == 0) return 0xE8024024u;
  pt::Frame f(size);
  if (!f.get()) return 0xE8024024u;
  const uint32_t r = mfReadFrame(h, frame, 1, 1, MF_READ_VIDEO, f.get(), nullptr);
  if (r == 0) {
    *out = f.bytes();
    *flags = f->flags;
    *tc = f->tc1;
  }
  return r;
}

TEST_P(Mov2Read, RecordsFramesAndSoundEqualFfmpeg)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const MovieCase& c = GetParam();
  pt::TempDir dir;
  const std::string file = dir.file(std::string(c.name) + "." + c.ext);
  std::string cmd = std::string("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=") + c.rate;
  // Sound as long as the pictures, so the file's lengths do not depend on
  // when ffmpeg stops.
  unsigned num = 0, den = 1;
  // A plain "25" fills num and leaves den at 1, while "30000/1001" fills both. A zero numerator is
  // turned away because it is the divisor below.
  if (sscanf(c.rate, "%u/%u", &num, &den) < 1 || !num) FAIL() << c.rate;
  char seconds[32];
  // For 20 frames at 30000/1001 this is 20 * 1001 / 30000, written as 0.667333 seconds.
  snprintf(seconds, sizeof seconds, "%.6f", double(c.frames) * den / num);
  // The pictures end by a trim, not by a frame count, so the sound is
  // muxed whole.
  std::string graph = "[0:v]trim=end_frame=" + std::to_string(c.frames) + "[v]";
  if (c.channels) {
    cmd += std::string(" -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=") + seconds + "'";
    graph += ";[1:a]volume=0.7,pan=" + std::to_string(c.channels) + "c";
    // Each channel is the same tone at its own level, from 0.9 for channel 0 down to 0.4 for the
    // sixth, so an exchanged channel shows up in the byte comparison.
    for (int i = 0; i < c.channels; ++i) graph += "|c" + std::to_string(i) + "=" + std::to_string(0.9 - 0.1 * i) + "*c0";
    graph += "[a]";
  }
  cmd += " -filter_complex '" + graph + "' -map '[v]'" + (c.channels ? std::string(" -map '[a]' ") + c.audio : "");
  cmd += std::string(" ") + c.video;
  if (*c.timecode) cmd += std::string(" -timecode ") + c.timecode;
  cmd += " -y '" + file + "'";
  ASSERT_EQ(pt::run(cmd), 0) << cmd;

  const std::vector<Packet> packets = videoPackets(file);
  // Later checks index packets by frame number, so the test has to stop here if the counts differ.
  ASSERT_EQ(packets.size(), c.frames);
  pt::OpenedFile f(file);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.typeName, m2t::typeNameOf(file)); // this plug-in, not the FFmpeg bridge
  EXPECT_EQ(f.sys.fileType, m2t::fileTypeOf(file));
  EXPECT_EQ(f.vid.fileType, f.sys.fileType);
  EXPECT_EQ(std::to_string(f.vid.bmi.width), probe(file, "stream=width"));
  EXPECT_EQ(std::to_string(f.vid.bmi.height), probe(file, "stream=height"));
  // Both sides are compared as text, such as "30000/1001" or "25/1". If ffprobe's answer has no
  // slash, the expected text becomes empty and the check fails.
  EXPECT_EQ(std::to_string(f.vid.rate) + "/" + std::to_string(f.vid.scale),
            probe(file, "stream=r_frame_rate").find('/') != std::string::npos ? probe(file, "stream=r_frame_rate")
                                                                              : "");
  EXPECT_EQ(f.vid.length, c.frames);
  EXPECT_EQ(f.sys.totalFrames, c.frames);
  const std::string order = probe(file, "stream=field_order");
  // A first letter of t means the upper field comes first, b the lower one. The lower case sets
  // the fields flag alone, and a progressive or unnamed order expects neither flag.
  const uint32_t fields = order == "tt" || order == "tb"   ? XJQVID_FRAMETYPE_FIELDS | XJQVID_UPPER_FIELD_FIRST
                          : order == "bb" || order == "bt" ? XJQVID_FRAMETYPE_FIELDS
                                                           : 0u;
  EXPECT_EQ(f.vid.pictureFlags & (XJQVID_FRAMETYPE_MASK | XJQVID_UPPER_FIELD_FIRST), fields) << order;
  const std::string tag = probe(file, "stream=codec_tag_string");
  uint32_t code = f.vid.bmi.compression;
  // The code's four bytes are taken in memory order as characters, so a little-endian value has
  // its first letter in the lowest byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&code), 4), tag);

  // Start timecode as the frame count of ffprobe's text.
  uint32_t tcStart = 0;
  if (*c.timecode) {
    std::string text = probe(file, "stream_tags=timecode");
    // The timecode is looked for on the video stream first, then among the file's own tags when
    // the stream has none.
    if (text.empty()) text = probe(file, "format_tags=timecode", "d");
    int hh, mm, ss, ff;
    // The skipped character before the frames can be a colon or a semicolon, so both ways of
    // writing a timecode parse.
    ASSERT_EQ(sscanf(text.c_str(), "%d:%d:%d%*c%d", &hh, &mm, &ss, &ff), 4) << text;
    // This is a plain count without dropped numbers: "00:59:59:24" at 25 gives 3599 * 25 + 24 =
    // 89999, and the next frame, 90000, is the full hour. Rows with a timecode therefore need a
    // start that counts without drops.
    tcStart = uint32_t(((hh * 60 + mm) * 60 + ss) * c.tcFps + ff);
  }

  std::vector<uint8_t> data;
  uint32_t flags = 0, tc = 0;
  for (uint32_t i = 0; i < c.frames; ++i) {
    // Frame i is the i-th packet in file order, not the i-th picture shown. That is why the
    // checksums and key flags of B-picture movies can be compared index by index.
    ASSERT_EQ(readStored(&f.h, i, &data, &flags, &tc), 0u) << "frame " << i;
    if (i >= c.firstCompared) {
      EXPECT_EQ(md5Hex(data.data(), data.size()), packets[i].md5) << "frame " << i;
    }
    EXPECT_EQ((flags & 0x10000000u) != 0, packets[i].key) << "frame " << i;
    if (*c.timecode) {
      // The timecode goes up by one with each stored frame, also where B-pictures make the display
      // order different.
      EXPECT_EQ(tc, tcStart + i) << "frame " << i;
    }
  }
  // The fixed seed gives the same sequence of seeks on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int n = 0; n < 12; ++n) {
    // The remainder is taken over the compared frames and then shifted by the first of them, so
    // the index stays below c.frames.
    const uint32_t i = c.firstCompared + rng() % (c.frames - c.firstCompared);
    ASSERT_EQ(readStored(&f.h, i, &data, &flags, &tc), 0u) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), packets[i].md5) << "random frame " << i;
  }
  // Past the end: nothing, and the frame's error.
  pt::Frame big(1 << 20);
  EXPECT_EQ(mfReadFrame(&f.h, c.frames + 1, 1, 1, MF_READ_VIDEO, big.get(), nullptr), 0xE8024029u);

  if (!c.channels) return;
  std::vector<uint8_t> pcm;
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f " + (c.bits == 16 ? "s16le" : "s32le") +
                        " -",
                    &pcm),
            0);
  const size_t sampleBytes = c.bits == 16 ? 2 : 4;
  const size_t total = pcm.size() / (sampleBytes * size_t(c.channels));
  // The fixed starts below reach as far as 3203 + 600 = 3803, and total - 700 must not wrap around
  // as an unsigned number. More than 4000 samples covers both.
  ASSERT_GT(total, 4000u);
  EXPECT_EQ(std::to_string(f.sys.totalFrames), probe(file, "stream=nb_frames"));
  // At 30000/1001 frames a second a picture lasts 1601.6 samples, so 1601 and 3203 are where the
  // second and third pictures begin, rounded down. Going back to 1000 is a backward seek, and the
  // last read ends 100 samples before the end.
  const uint32_t starts[] = {0, 1601, 3203, 1000, uint32_t(total - 700)};
  // Rounding up gives a single channel a pair of its own: (1 + 1) / 2 = 1, and six channels give
  // 3.
  for (int pair = 0; pair < (c.channels + 1) / 2; ++pair) {
    for (uint32_t s : starts) {
      const uint32_t count = 600;
      pt::RawFrame r(count * 2 * uint32_t(sampleBytes));
      r.rec.length = 0;
      ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u)
          << "pair " << pair << " at " << s;
      ASSERT_EQ(r.rec.length, count * 2 * sampleBytes);
      for (uint32_t i = 0; i < count; ++i)
        for (int side = 0; side < 2; ++side) {
          const int ch = pair * 2 + side;
          // The expected sample starts as zeros and is overwritten only for a channel that exists,
          // so the second side of a mono pair must come back as silence.
          std::vector<uint8_t> want(sampleBytes, 0);
          if (ch < c.channels)
            memcpy(want.data(), pcm.data() + ((s + i) * size_t(c.channels) + size_t(ch)) * sampleBytes, sampleBytes);
          ASSERT_EQ(memcmp(r.buf.data() + (i * 2 + size_t(side)) * sampleBytes, want.data(), sampleBytes), 0)
              << "pair " << pair << " sample " << s + i << " side " << side;
        }
    }
  }
  // A record too small for the request is refused, with nothing written.
  pt::RawFrame small(100);
  small.rec.length = 0;
  EXPECT_EQ(mfReadFrame(&f.h, 0, 600, 3, MF_READ_AUDIO, small.get(), nullptr), 0xFFFFFFFEu);
}

INSTANTIATE_TEST_SUITE_P(Movies, Mov2Read, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MovieCase>& i) { return std::string(i.param.name); });

TEST(Mov2Read, SmallRecordAndDamagedMovie)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("small.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v v210 -y '" +
                    file + "'"),
            0);
  {
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr);
    // A record that cannot hold the frame and the alignment room is refused.
    pt::RawFrame r(320 * 240 * 8 / 3);
    EXPECT_EQ(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, r.get(), nullptr), 0xFFFFFFFEu);
    EXPECT_EQ(r.rec.length, 0u);
  }
  // The movie cut in its middle: no open, no crash.
  std::vector<uint8_t> bytes = pt::readFile(file);
  const std::string cut = dir.file("cut.mov");
  ASSERT_TRUE(pt::writeFile(cut, bytes.data(), bytes.size() / 2));
  MFHANDLE h = mfOpen(cut.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, 0);
  // Either outcome is accepted: no handle at all, or a handle from some other reader. What must
  // not happen is that half a movie opens under this type name.
  if (h) {
    XJQSYSTEM sys{};
    mfGetFileInfo(&h, 1, &sys, nullptr, nullptr, nullptr);
    EXPECT_STRNE(sys.typeName, "QuickTime MOV2");
    mfClose(&h);
  }
}

} // namespace

namespace {

// AAC sound is decoded here: pairs within 1 LSB of ffmpeg's decode (which
// applies the edit list's priming skip), in order and after seeks.
// An MP4 is file type 197, or 231 when opened as that type (the type the
// host picks for an MP4 it is not told the type of); the records say so
// too.
TEST(Mov2Read, MpegFourFileTypeIsTheOneAskedFor)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string file = dir.file("clip.mp4");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 5 -c:v libx264 "
                    "-preset ultrafast -y '" + file + "'"),
            0);
  // Type 0 leaves the choice to the host. In the last row the extra bit 0x800000 is part of the
  // request, but the type reported is the bare 231.
  const struct {
    uint32_t asked, reported;
  } kTypes[] = {{0, 231}, {197, 197}, {231, 231}, {0x800000u | 231, 231}};
  for (const auto& t : kTypes) {
    MFHANDLE h = mfOpen(file.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, t.asked);
    ASSERT_NE(h, nullptr) << t.asked;
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    mfGetFileInfo(&h, 1, &sys, &vid, nullptr, nullptr);
    EXPECT_STREQ(sys.typeName, "MPEG 4") << t.asked;
    EXPECT_EQ(sys.fileType, t.reported) << t.asked;
    EXPECT_EQ(vid.fileType, t.reported) << t.asked;
    mfClose(&h);
  }
}

TEST(Mov2Read, AacSoundEqualsFfmpegDecode)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  struct Aac {
    const char* ext;
    int channels;
  };
  // Six channels make three full pairs, and one channel makes a pair whose second side has to be
  // silent.
  for (const Aac& c : {Aac{"mov", 2}, Aac{"mp4", 6}, Aac{"mp4", 1}}) {
    const std::string file = dir.file("aac" + std::to_string(c.channels) + "." + c.ext);
    std::string graph = "[1:a]pan=" + std::to_string(c.channels) + "c";
    // Levels fall by 0.1 a channel, from 0.8 to 0.3 with six channels, far more than the one step
    // of tolerance below, so a wrong channel order cannot pass as rounding.
    for (int i = 0; i < c.channels; ++i) graph += "|c" + std::to_string(i) + "=" + std::to_string(0.8 - 0.1 * i) + "*c0";
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                      "'sine=frequency=330:sample_rate=48000:duration=1' -filter_complex '" + graph +
                      "[a]' -map 0:v -map '[a]' -t 1 -c:v libx264 -preset ultrafast -c:a aac -b:a 192k -y '" + file + "'"),
              0)
        << file;
    std::vector<uint8_t> pcm;
    ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -", &pcm), 0);
    const size_t total = pcm.size() / (2 * size_t(c.channels));
    ASSERT_GT(total, 40000u);
    pt::OpenedFile f(file);
    ASSERT_NE(f.h, nullptr) << file;
    EXPECT_EQ(f.sys.typeName, m2t::typeNameOf(file)) << file;
    XJQAUDIO aud{};
    mfGetFileInfo(&f.h, 3, nullptr, nullptr, &aud, nullptr);
    EXPECT_EQ(aud.wfx.channels, c.channels) << file;
    EXPECT_EQ(aud.wfx.samplesPerSec, 48000u);
    // In order from the start, then at positions out of order (packet
    // boundaries and between them).
    std::vector<uint32_t> starts;
    // These are up to eight reads that follow on from one another, at 0, 1920 and so on to 13440,
    // each required to end within the reference.
    for (uint32_t s = 0; s + 1920 <= total && starts.size() < 8; s += 1920) starts.push_back(s);
    // An AAC packet commonly holds 1024 samples, so 1023 and 1024 fall on either side of a
    // boundary, and a read of 1920 samples needs more than one packet.
    for (uint32_t s : {30000u, 1024u, 20000u, 1023u, 40000u, 5u}) starts.push_back(s);
    const int pairs = (c.channels + 1) / 2;
    // All pairs of one start are read before the next start, so with six channels the reader must
    // return to the same samples twice.
    for (uint32_t s : starts)
      for (int pair = 0; pair < pairs; ++pair) {
        const uint32_t count = 1920;
        pt::RawFrame r(count * 4);
        r.rec.length = 0;
        ASSERT_EQ(mfReadFrame(&f.h, s, count, 3u << (2 * pair), MF_READ_AUDIO, r.get(), nullptr), 0u)
            << file << " pair " << pair << " at " << s;
        ASSERT_EQ(r.rec.length, count * 4);
        int worst = 0;
        for (uint32_t i = 0; i < count; ++i)
          for (int side = 0; side < 2; ++side) {
            const int ch = pair * 2 + side;
            int16_t want = 0, got = 0;
            if (ch < c.channels) memcpy(&want, &pcm[((s + i) * size_t(c.channels) + size_t(ch)) * 2], 2);
            memcpy(&got, &r.buf[(i * 2 + size_t(side)) * 2], 2);
            // The whole read is reduced to its largest difference, which gives one result and one
            // message for 3840 samples.
            worst = std::max(worst, std::abs(int(want) - int(got)));
          }
        EXPECT_LE(worst, 1) << file << " pair " << pair << " at " << s;
      }
  }
  // AC-3 sound is decoded here too (its samples: test_mov2sound.cpp).
  const std::string ac3 = dir.file("ac3.mov");
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
                    "sine=duration=0.4 -t 0.4 -c:v libx264 -preset ultrafast -c:a ac3 -y '" + ac3 + "'"),
            0);
  pt::OpenedFile f(ac3);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, "QuickTime MOV2");
}

} // namespace

namespace {

// A copy cut by ffmpeg at a picture that is no key frame keeps the pictures
// from the key frame before, behind an edit list: exactly those ffmpeg
// gives a time before 0 are flagged as not shown, in order and after seeks.
TEST(Mov2Read, FramesBeforeTheEditStartAreFlagged)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  pt::TempDir dir;
  const std::string src = dir.file("long.mov"), cut = dir.file("cut.mov");
  // At 25 pictures a second with a key frame distance of 25, the cut at 0.4 seconds falls at
  // picture 10, inside the first group. The copy must therefore begin with pictures from before
  // the cut.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 50 -c:v libx264 "
                    "-preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -y '" + src + "'"),
            0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -ss 0.4 -i '" + src + "' -c copy -y '" + cut + "'"), 0);
  std::vector<bool> hidden;
  // The expectation comes from ffprobe's packet times in file order: a negative time lies before
  // the edit start and marks that index as hidden.
  for (const std::string& l :
       lines(pt::runText("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + cut + "'")))
    hidden.push_back(std::stoll(l) < 0);
  // Without at least one hidden picture the flag comparison would pass even for a reader that does
  // not set the flag.
  ASSERT_GT(std::count(hidden.begin(), hidden.end(), true), 0);
  const std::vector<Packet> packets = videoPackets(cut);
  ASSERT_EQ(packets.size(), hidden.size());
  pt::OpenedFile f(cut);
  ASSERT_NE(f.h, nullptr);
  EXPECT_STREQ(f.sys.typeName, "QuickTime MOV2");
  std::vector<uint8_t> data;
  uint32_t flags = 0, tc = 0;
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < hidden.size(); ++i) order.push_back(i);
  // After the run in order, these indexes jump from the shown part back into the pictures around
  // the cut, so the flag cannot depend on the frame read just before.
  for (uint32_t i : {30u, 3u, 11u, 0u, 9u, 10u}) order.push_back(i);
  for (uint32_t i : order) {
    ASSERT_EQ(readStored(&f.h, i, &data, &flags, &tc), 0u) << "frame " << i;
    EXPECT_EQ((flags & 0x40000000u) != 0, bool(hidden[i])) << "frame " << i;
    EXPECT_EQ(md5Hex(data.data(), data.size()), packets[i].md5) << "frame " << i;
  }
  // A movie written by ffmpeg with B-pictures shows every frame.
  pt::OpenedFile whole(src);
  ASSERT_NE(whole.h, nullptr);
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_EQ(readStored(&whole.h, i, &data, &flags, &tc), 0u);
    EXPECT_EQ(flags & 0x40000000u, 0u) << "frame " << i;
  }
}

} // namespace
