// Text-kind tracks: ffmpeg's c608 captions and mov_text subtitles read back
// as ffprobe shows them, caption, subtitle and chapter tracks written here
// as ffmpeg decodes them.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// The array also holds the literal's terminating zero, which is not part of the caption file, so
// users of it write sizeof kScc - 1 bytes.
const char kScc[] =
    "Scenarist_SCC V1.0\n\n"
    "00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 c845 4c4c cf80 942c 942c 942f 942f\n\n";

// Collects the hex digits of the text and ignores everything else, so the spaces between the
// groups of a dump do no harm. Digits are paired from the front and an odd one at the end is
// dropped: "94 20 f" gives the two bytes 0x94 and 0x20.
std::vector<uint8_t> Hex(const std::string& text)
{
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (isxdigit((unsigned char)c)) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back((uint8_t)std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}

// The byte pairs of ffprobe's caption packets (cc_data triplets, the 0xfc
// marker dropped) and their positions.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> ProbeCaptions(const std::string& path)
{
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> out;
  // s:0 picks the first subtitle stream, and -show_data adds the hex dump that the loop below
  // takes apart.
  std::string text = Shell("ffprobe -v error -select_streams s:0 -show_packets -show_data '" + path + "'");
  size_t at = 0;
  // Each round handles one packet and goes on from its closing tag. "[/PACKET]" does not contain
  // "[PACKET]", so the closing tag is not taken for another start.
  while ((at = text.find("[PACKET]", at)) != std::string::npos) {
    size_t end = text.find("[/PACKET]", at);
    std::string packet = text.substr(at, end - at);
    // stoll stops at the first character that is not a digit, so the rest of the packet text may
    // follow the number.
    int64_t pos = std::stoll(packet.substr(packet.find("pos=") + 4));
    std::string hex;
    // A dump line is an eight-digit offset, a colon, a space, 40 columns of hex groups and then
    // the same bytes as characters. Only the 40 columns may reach Hex(), because letters such as
    // "a" or "E" in the character part would count as digits.
    for (const std::string& line : Lines(packet.substr(packet.find("data=") + 5)))
      if (line.size() > 10 && line[8] == ':') hex += line.substr(10, 40);
    std::vector<uint8_t> triplets = Hex(hex), pairs;
    // Of each triplet the first byte is skipped and the other two are kept: fc 94 20 becomes 94
    // 20. Bytes at the end that do not fill a triplet are left out.
    for (size_t i = 0; i + 2 < triplets.size(); i += 3) {
      pairs.push_back(triplets[i + 1]);
      pairs.push_back(triplets[i + 2]);
    }
    // The position is kept beside the pairs so that a test can compare it with the offset the
    // library reports for the same sample.
    out.push_back({pos, pairs});
    at = end;
  }
  return out;
}

TEST(Text, FfmpegC608Captions)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string scc = dir.File("in.scc"), path = dir.File("c608.mov"), error;
  WriteAll(scc, std::vector<uint8_t>(kScc, kScc + sizeof kScc - 1));
  // The captions are stream-copied, so the bytes of the SCC text reach the c608 track without
  // being decoded and encoded again.
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=30000/1001 -f scc -i '" + scc +
                       "' -map 0 -map 1 -c:v mjpeg -c:s copy -t 3",
                   path, &error))
      << error;
  auto reference = ProbeCaptions(path);
  ASSERT_FALSE(reference.empty());
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->total_ttracks, 1);
  EXPECT_EQ(kvquicktime_is_caption_track(file, 0), 1);
  // The library must count one text sample for each packet ffprobe lists; the loop below relies on
  // this to pair sample n with reference[n].
  ASSERT_EQ(kvquicktime_text_length(file, 0), (int64_t)reference.size());
  for (size_t n = 0; n < reference.size(); n++) {
    char* text = nullptr;
    int32_t size = 0;
    int64_t time = -1, duration = -1;
    ASSERT_EQ(kvquicktime_read_text(file, 0, &text, &size, &time, &duration), 1);
    // The size and type fields take eight bytes, so this has to hold before they are looked at.
    ASSERT_GE(size, 8);
    const uint8_t* sample = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(memcmp(sample + 4, "cdat", 4), 0);
    // The size is big-endian and counts its own eight header bytes: an atom with 12 payload bytes
    // carries 20.
    uint32_t cdat = ((uint32_t)sample[0] << 24) | ((uint32_t)sample[1] << 16) | ((uint32_t)sample[2] << 8) | sample[3];
    // The size comes from the file and becomes the end pointer of the next comparison, so it must
    // not pass the end of the sample.
    ASSERT_LE(cdat, (uint32_t)size);
    // The payload runs from byte 8 to the end of the cdat atom, not of the sample, so whatever
    // follows that atom is not compared.
    EXPECT_EQ(std::vector<uint8_t>(sample + 8, sample + cdat), reference[n].second) << "sample " << n;
  }
  char* none = nullptr;
  int32_t none_size = 0;
  // With every sample read the next call reports 0, which is what ends a caller's read loop. The
  // time and duration pointers may be null.
  EXPECT_EQ(kvquicktime_read_text(file, 0, &none, &none_size, nullptr, nullptr), 0);
  // The reads above have moved the track to its end, so it is set back to sample 0 before the
  // first caption sample is asked for.
  kvquicktime_set_text_position(file, 0, 0);
  int64_t offset = 0;
  int32_t size = 0;
  ASSERT_EQ(kvquicktime_next_caption_sample(file, 0, &offset, &size), 1);
  EXPECT_EQ(offset, reference[0].first);
  kvquicktime_close(file);
}

// ffmpeg's subtitles of a file, without carriage returns and font tags (the
// descriptions written here name their own font).
std::string Srt(const std::string& path)
{
  // Error output is merged into the text, so a complaint from ffmpeg shows up as a difference in
  // the comparisons of the callers.
  std::string srt = Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0:s:0 -f srt - 2>&1"), out;
  for (size_t i = 0; i < srt.size(); i++) {
    if (srt[i] == '\r') continue;
    // Jumping to the closing '>' and letting the loop step past it removes the tag but keeps the
    // text between tags: "<font size=1>Hi</font>" becomes "Hi". A tag that is never closed ends
    // the result there.
    if (srt.compare(i, 5, "<font") == 0 || srt.compare(i, 6, "</font") == 0) {
      i = srt.find('>', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += srt[i];
  }
  return out;
}

// Caption samples written here decode as ffmpeg's own file of the same
// pairs does.
TEST(Text, WrittenC608Captions)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string scc = dir.File("in.scc"), source = dir.File("c608.mov"), error;
  WriteAll(scc, std::vector<uint8_t>(kScc, kScc + sizeof kScc - 1));
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=30000/1001 -f scc -i '" + scc +
                       "' -map 0 -map 1 -c:v mjpeg -c:s copy -t 3",
                   source, &error))
      << error;
  // Only the pairs of the first packet are used; at() throws instead of reading out of range if
  // ffprobe found none.
  std::vector<uint8_t> pairs = ProbeCaptions(source).at(0).second;
  // The sample is built as the library takes it: a big-endian size, the type "cdat", then the
  // pairs. The size covers the header too, hence 8 + pairs.size().
  std::vector<uint8_t> sample(8);
  PutBE32(sample, 0, (uint32_t)(8 + pairs.size()));
  memcpy(&sample[4], "cdat", 4);
  sample.insert(sample.end(), pairs.begin(), pairs.end());

  // Type 1 is written as .mov and type 16 as .mp4; the same sample goes through both.
  for (int type : {1, 16}) {
    std::string path = dir.File(type == 1 ? "out.mov" : "out.mp4");
    kvquicktime_t* file = OpenRawMovie(path, type, 64, 48, 1001, 30000, false);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(kvquicktime_add_608_track(file, 30000), 0);
    ASSERT_EQ(file->total_ttracks, 1);
    ASSERT_TRUE(WriteFrames(file, 64, 48, 90));
    // The caption lasts as long as the video: 90 frames of 1001 ticks are 90090 at the track's
    // time scale of 30000.
    ASSERT_EQ(kvquicktime_write_text(file, 0, sample.data(), 90090), 0);
    ASSERT_EQ(kvquicktime_close(file), 0);
    // At this log level ffprobe prints only errors, so empty output means it read the file without
    // any.
    EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
    EXPECT_EQ(ProbeFacts(path, "-select_streams s:0 -show_streams")["codec_tag_string"], "c608");
    EXPECT_EQ(ProbeCaptions(path).at(0).second, pairs);
    // The SRT text carries the cue times as well, so this compares timing and content with
    // ffmpeg's own file.
    EXPECT_EQ(Srt(path), Srt(source)) << type;
    EXPECT_NE(Srt(path).find("HELL"), std::string::npos);
  }
}

TEST(Text, FfmpegMovTextAndWrittenSubtitles)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string srt = dir.File("in.srt"), path = dir.File("sub.mp4"), error;
  // The cues cover three cases: a text of two lines, a gap from 1000 to 1500 ms, and characters
  // outside ASCII.
  const std::string cues =
      "1\n00:00:00,000 --> 00:00:01,000\nFirst line\nsecond line\n\n2\n00:00:01,500 --> 00:00:02,000\nÜber "
      "café\n\n";
  WriteAll(srt, std::vector<uint8_t>(cues.begin(), cues.end()));
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -i '" + srt + "' -map 0 -map 1 -t 2.5 -c:v mpeg4 -c:s mov_text",
                   path, &error))
      << error;
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->total_ttracks, 1);
  EXPECT_EQ(kvquicktime_is_caption_track(file, 0), 0);
  // Not a caption track: the loop of a caption reader ends at once.
  EXPECT_EQ(kvquicktime_next_caption_sample(file, 0, nullptr, nullptr), 0);
  std::vector<std::string> texts;
  std::vector<int64_t> times;
  char* text = nullptr;
  int32_t size = 0;
  int64_t time = 0, duration = 0;
  // The same text and size variables go into every call, so the buffer is carried from one read to
  // the next and freed once after the loop.
  while (kvquicktime_read_text(file, 0, &text, &size, &time, &duration)) {
    // An empty text stands for a gap between cues and is not collected.
    if (text[0]) {
      texts.push_back(text);
      // Multiplying before the integer division keeps fractions of a second: 900 ticks at a scale
      // of 600 give 1500 ms, while dividing first would give 1000.
      times.push_back(time * 1000 / kvquicktime_text_time_scale(file, 0));
    }
  }
  free(text);
  kvquicktime_close(file);
  EXPECT_EQ(texts, (std::vector<std::string>{"First line\nsecond line", "Über café"}));
  EXPECT_EQ(times, (std::vector<int64_t>{0, 1500}));

  // The same texts written here, in both forms, read by ffmpeg (which takes
  // QuickTime texts as UTF-8, where they are Mac Roman: ASCII there).
  for (int type : {1, 16}) {
    const char* second = type == 1 ? "Uber cafe" : "Über café";
    std::string out = dir.File(type == 1 ? "written.mov" : "written.mp4");
    kvquicktime_t* w = OpenRawMovie(out, type, 64, 48, 1, 25, false);
    ASSERT_NE(w, nullptr);
    // A time scale of 1000 makes the durations below milliseconds. They add up to 2000, the length
    // of the 50 frames at 25 per second.
    ASSERT_EQ(kvquicktime_add_subtitle_track(w, 1000), 0);
    ASSERT_TRUE(WriteFrames(w, 64, 48, 50));
    ASSERT_EQ(kvquicktime_write_text_string(w, 0, "First line\nsecond line", 1000), 0);
    // A null text writes an empty sample. It fills the 500 ms between the cues, so the second one
    // starts at 1500, and it is read back below as "".
    ASSERT_EQ(kvquicktime_write_text_string(w, 0, nullptr, 500), 0);
    ASSERT_EQ(kvquicktime_write_text_string(w, 0, second, 500), 0);
    ASSERT_EQ(kvquicktime_close(w), 0);
    EXPECT_EQ(Shell("ffprobe -v error '" + out + "' 2>&1"), "");
    // The empty sample yields no cue, so the second text is numbered 2 and not 3.
    EXPECT_EQ(Srt(out), "1\n00:00:00,000 --> 00:00:01,000\nFirst line\nsecond line\n\n2\n00:00:01,500 --> 00:00:02,000\n" +
                            std::string(second) + "\n\n")
        << type;
    kvquicktime_t* back = kvquicktime_open(out.c_str(), 0);
    ASSERT_NE(back, nullptr);
    char* t = nullptr;
    int32_t cap = 0;
    ASSERT_EQ(kvquicktime_read_text(back, 0, &t, &cap, nullptr, nullptr), 1);
    EXPECT_STREQ(t, "First line\nsecond line");
    ASSERT_EQ(kvquicktime_read_text(back, 0, &t, &cap, nullptr, nullptr), 1);
    EXPECT_STREQ(t, "");
    ASSERT_EQ(kvquicktime_read_text(back, 0, &t, &cap, nullptr, nullptr), 1);
    EXPECT_STREQ(t, second);
    free(t);
    kvquicktime_close(back);
  }
}

// A text track marked as chapters before its first sample gets a "chap"
// reference from the video track: ffprobe lists the chapters.
TEST(Text, Chapters)
{
  KVQT_NEED_TOOL("ffprobe");
  TempDir dir;
  std::string path = dir.File("chapters.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kvquicktime_add_subtitle_track(file, 600), 0);
  // The track is marked before any text is written to it, as the chapter reference depends on that
  // order.
  kvquicktime_set_chapter_track(file, 0);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 50));
  // 600 ticks at a scale of 600 make each chapter one second long, together the two seconds of the
  // 50 frames.
  ASSERT_EQ(kvquicktime_write_text_string(file, 0, "Opening", 600), 0);
  ASSERT_EQ(kvquicktime_write_text_string(file, 0, "Ending", 600), 0);
  ASSERT_EQ(kvquicktime_close(file), 0);
  std::vector<std::string> titles;
  // rfind with position 0 is a test for the prefix, and 10 is the length of "TAG:title=".
  for (const std::string& line : Lines(Shell("ffprobe -v error -show_chapters '" + path + "'")))
    if (line.rfind("TAG:title=", 0) == 0) titles.push_back(line.substr(10));
  EXPECT_EQ(titles, (std::vector<std::string>{"Opening", "Ending"}));
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(kvquicktime_is_chapter_track(back, 0), 1);
  kvquicktime_close(back);
}

// Caption samples of any size are written whole and delivered whole; a text
// with carriage returns is delivered with line feeds.
TEST(Text, LargeCaptionsAndLineEnds)
{
  TempDir dir;
  std::string path = dir.File("big.mov");
  kvquicktime_t* file = OpenRawMovie(path, 1, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  // Text tracks are numbered in the order they are added: the captions are track 0 and the
  // subtitles track 1. Both use the video's scale of 25, so durations count frames.
  ASSERT_EQ(kvquicktime_add_608_track(file, 25), 0);
  ASSERT_EQ(kvquicktime_add_subtitle_track(file, 25), 0);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 4));
  std::vector<uint8_t> big(2000, 0x80);
  // The size field has to agree with the bytes that follow, because kvquicktime_write_text() is
  // given no length and can learn it only from the sample.
  PutBE32(big, 0, 2000);
  memcpy(&big[4], "cdat", 4);
  std::vector<uint8_t> small = {0, 0, 0, 20, 'c', 'd', 'a', 't', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(kvquicktime_write_text(file, 0, big.data(), 2), 0);
  ASSERT_EQ(kvquicktime_write_text(file, 0, small.data(), 2), 0);
  // The length is that of the second sample alone, 20 and not 2020.
  EXPECT_EQ(file->ttracks[0].track->last_chunk_length, 20u);
  // A size of 3 is smaller than the header it is part of. The write is refused with 1 and leaves
  // no sample behind, which the third read of track 0 confirms below.
  std::vector<uint8_t> bad = {0, 0, 0, 3};
  EXPECT_EQ(kvquicktime_write_text(file, 0, bad.data(), 2), 1);
  ASSERT_EQ(kvquicktime_write_text_string(file, 1, "a\rb", 4), 0);
  ASSERT_EQ(kvquicktime_write_text_string(file, 1, "Über", 4), 0);   // Mac Roman in the file
  ASSERT_EQ(kvquicktime_close(file), 0);
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  char* text = nullptr;
  int32_t size = 0;
  ASSERT_EQ(kvquicktime_read_text(back, 0, &text, &size, nullptr, nullptr), 1);
  ASSERT_EQ(size, 2000);
  EXPECT_EQ(std::vector<uint8_t>(text, text + size), big);
  ASSERT_EQ(kvquicktime_read_text(back, 0, &text, &size, nullptr, nullptr), 1);
  // For captions the size is the length of the sample just read, so it falls from 2000 to 20
  // although the same variables are passed in.
  EXPECT_EQ(size, 20);
  EXPECT_EQ(kvquicktime_read_text(back, 0, &text, &size, nullptr, nullptr), 0);
  // Track 1 has a reading position of its own: it starts at its first text although track 0 is
  // already at its end.
  char* line = nullptr;
  int32_t capacity = 0;
  ASSERT_EQ(kvquicktime_read_text(back, 1, &line, &capacity, nullptr, nullptr), 1);
  EXPECT_STREQ(line, "a\nb");
  ASSERT_EQ(kvquicktime_read_text(back, 1, &line, &capacity, nullptr, nullptr), 1);
  EXPECT_STREQ(line, "Über");
  free(line);
  kvquicktime_close(back);
}

// Subtitle colours set before the track is written come back from the file:
// a tx3g description keeps the high byte of each word, alpha included; the
// QuickTime text description keeps whole words, and of the alpha only
// whether the background is transparent.
TEST(Text, SubtitleColoursSurviveTheFile)
{
  struct Row {
    int type;
    const char* name;
    uint16_t bg[4], fg[4];          // read back
    uint16_t freshBg[4], freshFg[4];  // as the new track has them
  };
  // Both rows are given the same colours and differ in what survives. In tx3g 0x1234 keeps its
  // high byte 0x12 and is read back as 0x1212, and alpha 0x8000 as 0x8080. In the QuickTime
  // description 0x1234 stays whole, while the foreground's alpha 0x8000 comes back as 0xFFFF.
  const Row rows[] = {
      {1, "text.mov", {0x1234, 0x5678, 0x9ABC, 0}, {0xFEDC, 0xBA98, 0x7654, 0xFFFF}, {0, 0, 0, 0xFFFF},
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {16, "tx3g.mp4", {0x1212, 0x5656, 0x9A9A, 0}, {0xFEFE, 0xBABA, 0x7676, 0x8080}, {0, 0, 0, 0},
       {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.File(row.name);
    kvquicktime_t* w = OpenRawMovie(path, row.type, 64, 48, 1, 25, false);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kvquicktime_add_subtitle_track(w, 1000), 0);
    uint16_t c[4];
    // A new QuickTime text track starts with an opaque black background and a new tx3g track with
    // a transparent one; the foreground is opaque white in both.
    kvquicktime_get_text_bg_color(w, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 4), std::vector<uint16_t>(row.freshBg, row.freshBg + 4));
    kvquicktime_get_text_fg_color(w, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 4), std::vector<uint16_t>(row.freshFg, row.freshFg + 4));
    // The colours are set before the first text is written, and both alphas differ from the
    // foreground and QuickTime background defaults.
    kvquicktime_set_text_bg_color(w, 0, 0x1234, 0x5678, 0x9ABC, 0x0000);
    kvquicktime_set_text_fg_color(w, 0, 0xFEDC, 0xBA98, 0x7654, 0x8000);
    ASSERT_TRUE(WriteFrames(w, 64, 48, 2));
    ASSERT_EQ(kvquicktime_write_text_string(w, 0, "Colour", 1000), 0);
    ASSERT_EQ(kvquicktime_close(w), 0);

    kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
    ASSERT_NE(back, nullptr);
    kvquicktime_get_text_bg_color(back, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 4), std::vector<uint16_t>(row.bg, row.bg + 4));
    kvquicktime_get_text_fg_color(back, 0, &c[0], &c[1], &c[2], &c[3]);
    EXPECT_EQ(std::vector<uint16_t>(c, c + 4), std::vector<uint16_t>(row.fg, row.fg + 4));
    kvquicktime_close(back);
  }
}

}  // namespace
