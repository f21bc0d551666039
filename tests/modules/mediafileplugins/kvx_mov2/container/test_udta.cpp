// User data: texts of ffmpeg MOV and M4A files read back, texts written
// here as ffprobe shows them, hand-made items in Macintosh character sets,
// track languages both ways, and damaged items.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// One row per container. `name` becomes the test's suffix and also switches on the track and genre
// checks for "m4a"; `ext` completes the file name "in." that ffmpeg is told to write.
struct MetaCase {
  const char* name;
  const char* ffmpeg;   // picture/sound and container arguments
  const char* ext;
};

constexpr MetaCase kFfmpegMeta[] = {
    {"mov", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mjpeg", "mov"},
    {"m4a", "-f lavfi -i sine=r=44100 -t 0.2 -c:a aac -f ipod", "m4a"},
    {"mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg4", "mp4"},
};

class FfmpegTexts : public ::testing::TestWithParam<MetaCase> {};

TEST_P(FfmpegTexts, ReadBackEqual)
{
  KVQT_NEED_TOOL("ffmpeg");
  const MetaCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File(std::string("in.") + c.ext), error;
  ASSERT_TRUE(Make(std::string(c.ffmpeg) +
                       " -metadata title='A title' -metadata artist='Ann Artist' -metadata comment='Said: é ü'"
                       " -metadata album='Best of' -metadata genre=Jazz -metadata track=7",
                   path, &error))
      << error;
  kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  // What ffprobe reads from the same file is the reference.
  std::map<std::string, std::string> tags = ProbeFacts(path, "-show_format");
  auto text = [](const char* s) { return std::string(s ? s : "(none)"); };
  EXPECT_EQ(text(kvquicktime_get_name(file)), tags["TAG:title"]);
  EXPECT_EQ(text(kvquicktime_get_artist(file)), tags["TAG:artist"]);
  EXPECT_EQ(text(kvquicktime_get_comment(file)), tags["TAG:comment"]);
  EXPECT_EQ(text(kvquicktime_get_album(file)), tags["TAG:album"]);
  // Comparing with ffprobe alone would pass if both readers garbled a text in the same way, so two
  // texts are also held against the words given to ffmpeg, one of them with non-ASCII letters.
  EXPECT_EQ(text(kvquicktime_get_name(file)), "A title");
  EXPECT_EQ(text(kvquicktime_get_comment(file)), "Said: é ü");
  if (std::string(c.name) == "m4a") {
    EXPECT_EQ(text(kvquicktime_get_track(file)), "7");
    EXPECT_EQ(text(kvquicktime_get_genre(file)), "Jazz");
  }
  kvquicktime_close(file);
}

// The generator returns the row's name, so a failure reads Udta/FfmpegTexts.ReadBackEqual/m4a.
// googletest wants these names unique and made of letters, digits and underscores, which new rows
// must respect.
INSTANTIATE_TEST_SUITE_P(Udta, FfmpegTexts, ::testing::ValuesIn(kFfmpegMeta),
                         [](const ::testing::TestParamInfo<MetaCase>& i) { return std::string(i.param.name); });

// `file_type` goes straight to OpenRawMovie; the value 32 also leaves out the read-back of the
// info text further down.
struct WriteCase {
  const char* name;
  int file_type;
  const char* ext;
};
constexpr WriteCase kWriteMeta[] = {{"qt", 1, "mov"}, {"mp4", 16, "mp4"}, {"m4a", 32, "m4a"}};

class WrittenTexts : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenTexts, FfprobeShowsThem)
{
  KVQT_NEED_TOOL("ffprobe");
  const WriteCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File(std::string("out.") + c.ext);
  kvquicktime_t* file = OpenRawMovie(path, c.file_type, 64, 48, 1, 25, true);
  ASSERT_NE(file, nullptr);
  kvquicktime_set_name(file, "Written title");
  kvquicktime_set_artist(file, "Ünïcode Ärtist");
  kvquicktime_set_comment(file, "日本語のコメント");
  kvquicktime_set_album(file, "Album");
  kvquicktime_set_copyright(file, "(c) nobody");
  kvquicktime_set_genre(file, "Drone");
  kvquicktime_set_track(file, "12");
  kvquicktime_set_info(file, "Some info");
  // A return of 1 means the language was taken and 0 that it was refused. The refused "xyz" comes
  // second on purpose: the file must still say "ger" afterwards, which both readers check below.
  EXPECT_EQ(kvquicktime_set_audio_language(file, 0, "ger"), 1);
  EXPECT_EQ(kvquicktime_set_audio_language(file, 0, "xyz"), 0);
  ASSERT_TRUE(WriteFrames(file, 64, 48, 3, 1920));
  // ffprobe and the second open need the finished file, so the close has to succeed before
  // anything is read.
  ASSERT_EQ(kvquicktime_close(file), 0);

  // With stderr joined to stdout and only errors printed, an empty string means ffprobe had no
  // complaint about the structure of the file.
  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  std::map<std::string, std::string> tags = ProbeFacts(path, "-show_format");
  EXPECT_EQ(tags["TAG:title"], "Written title");
  EXPECT_EQ(tags["TAG:artist"], "Ünïcode Ärtist");
  EXPECT_EQ(tags["TAG:comment"], "日本語のコメント");
  EXPECT_EQ(tags["TAG:album"], "Album");
  EXPECT_EQ(tags["TAG:copyright"], "(c) nobody");
  EXPECT_EQ(tags["TAG:genre"], "Drone");
  EXPECT_EQ(tags["TAG:track"], "12");
  // The language belongs to the track and not to the movie, so it is asked for per stream and not
  // from the format tags.
  std::map<std::string, std::string> sound = ProbeFacts(path, "-select_streams a:0 -show_streams");
  EXPECT_EQ(sound["TAG:language"], "ger");

  // And the library reads its own texts back.
  kvquicktime_t* back = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(kvquicktime_get_artist(back), "Ünïcode Ärtist");
  EXPECT_STREQ(kvquicktime_get_comment(back), "日本語のコメント");
  EXPECT_STREQ(kvquicktime_get_track(back), "12");
  if (c.file_type != 32) {
    EXPECT_STREQ(kvquicktime_get_info(back), "Some info");
  }
  // Three letters and their terminator fit with a byte to spare; zeroing the array keeps it a
  // valid string even if the call writes nothing.
  char language[5] = {0};
  EXPECT_EQ(kvquicktime_get_audio_language(back, 0, language), 1);
  EXPECT_STREQ(language, "ger");
  kvquicktime_close(back);
}

INSTANTIATE_TEST_SUITE_P(Udta, WrittenTexts, ::testing::ValuesIn(kWriteMeta),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// Builds the body as a big-endian 16-bit text length, a 16-bit language code and the bare text
// without terminator. "Pop" in language 0 gives 00 03 00 00 'P' 'o' 'p'. The length field has two
// bytes, so a text must stay below 65536 bytes.
std::vector<uint8_t> ClassicItem(const char* code, uint16_t language, const std::vector<uint8_t>& text)
{
  std::vector<uint8_t> body = {(uint8_t)(text.size() >> 8), (uint8_t)text.size(), (uint8_t)(language >> 8),
                               (uint8_t)language};
  body.insert(body.end(), text.begin(), text.end());
  return Atom(code, body);
}

// Sink is static so that it fits a plain callback pointer; the object comes back through `data`.
// The Logged object must therefore outlive the file it was opened with.
struct Logged {
  std::vector<std::string> lines;
  static void Sink(int32_t, const char* domain, const char* message, void* data)
  {
    static_cast<Logged*>(data)->lines.push_back(std::string(domain) + ": " + message);
  }
};

// Items in the character set of their Macintosh language code read as UTF-8.
TEST(Udta, MacintoshCharacterSets)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string path = dir.File("in.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -c:v mjpeg -fflags +bitexact", path, &error))
      << error;
  // The movie is patched in memory: the hand-made items are collected in one buffer, wrapped in a
  // single udta atom, put into moov and written back over the same path.
  std::vector<uint8_t> bytes = ReadAll(path);
  std::vector<uint8_t> items;
  auto add = [&](const std::vector<uint8_t>& a) { items.insert(items.end(), a.begin(), a.end()); };
  // The string may run on after \xA9 here because 'n' is no hex digit. In the lines below the
  // literal is split, since the 'c' of "cmt" or the 'a' of "alb" would otherwise be taken into the
  // escape.
  add(ClassicItem("\xA9nam", 0, {'C', 'a', 'f', 0x8E}));                           // Mac Roman é
  add(ClassicItem("\xA9" "cmt", 11, {0x93, 0xFA, 0x96, 0x7B}));                    // Shift-JIS 日本
  add(ClassicItem("\xA9" "alb", 14, {'G', 0xE1}));                                 // Greek: no set, kept
  add(ClassicItem("\xA9" "ART", 32, {0x8F, 0xF8}));                                // Mac Cyrillic Пш
  add(Atom("trkn", {0, 0, 0, 8, 'f', 'r', 'e', 'e'}));                             // no data: only it is lost
  add(ClassicItem("\xA9" "gen", 0, {'P', 'o', 'p'}));
  ASSERT_TRUE(AppendToMoov(bytes, Atom("udta", items)));
  WriteAll(path, bytes);
  Logged log;
  kvquicktime_t* file = kvquicktime_open_with_log(path.c_str(), Logged::Sink, &log, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(kvquicktime_get_name(file), "Café");
  EXPECT_STREQ(kvquicktime_get_comment(file), "日本");
  // The byte E1 comes out unchanged, so this album text is not valid UTF-8; the caller gets the
  // raw bytes along with the warning checked below.
  EXPECT_STREQ(kvquicktime_get_album(file), "G\xE1");
  EXPECT_STREQ(kvquicktime_get_artist(file), "Пш");
  // The genre item lies behind the trkn item without data, so finding it shows that the reader
  // stepped over the bad item by its size and went on.
  EXPECT_STREQ(kvquicktime_get_genre(file), "Pop");
  EXPECT_EQ(kvquicktime_get_track(file), nullptr);
  // Sink stores "domain: message", and the whole line must match. Other messages may come before
  // or after it.
  bool warned = false;
  for (const std::string& l : log.lines)
    warned |= l == "udta: Unknown character set for language code 14, will copy the string verbatim";
  EXPECT_TRUE(warned);
  // ffmpeg's reading of the same Mac Roman item agrees.
  EXPECT_EQ(ProbeFacts(path, "-show_format")["TAG:title"], "Café");
  kvquicktime_close(file);
}

// Cut and oversized items inside the user data: the movie still opens and
// the items before the damage are kept.
TEST(Udta, DamagedItems)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -c:v mjpeg -fflags +bitexact", source, &error))
      << error;
  const std::vector<uint8_t> original = ReadAll(source);
  // `tail` is placed directly behind one good item, and `what` names the case in a failure
  // message.
  struct Damage {
    const char* what;
    std::vector<uint8_t> tail;
  };
  std::vector<uint8_t> good = ClassicItem("\xA9nam", 0, {'o', 'k'});
  std::vector<uint8_t> long_text = ClassicItem("\xA9" "cmt", 0, {'x'});
  // After the 8-byte atom header the text length sits in bytes 8 and 9, so this claims 200 bytes
  // of text where one is present. The item's own size stays correct.
  long_text[9] = 200;   // text length past the item
  std::vector<uint8_t> huge = {0x7F, 0xFF, 0xFF, 0xFF, 0xA9, 'a', 'l', 'b', 0, 1};   // item past the atom
  std::vector<uint8_t> tiny = {0, 0, 0, 3, 0xA9, 'a', 'l', 'b'};                     // size below its header
  std::vector<uint8_t> data_short = Atom("\xA9" "cmt", Atom("data", {0, 0, 0}));      // data without its words
  const Damage cases[] = {{"text length", long_text}, {"item size", huge}, {"tiny size", tiny},
                          {"short data", data_short}};
  for (const Damage& d : cases) {
    // Each round starts from the untouched movie and the good item, so damage from one case never
    // reaches the next. The path is reused, which works because the file is closed at the end of
    // the round.
    std::vector<uint8_t> bytes = original, items = good;
    items.insert(items.end(), d.tail.begin(), d.tail.end());
    ASSERT_TRUE(AppendToMoov(bytes, Atom("udta", items)));
    std::string path = dir.File("damaged.mov");
    WriteAll(path, bytes);
    kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
    ASSERT_NE(file, nullptr) << d.what;
    EXPECT_STREQ(kvquicktime_get_name(file), "ok") << d.what;
    // Two frames still being counted shows that the damage did not spoil the reading of the tracks
    // that share the moov atom.
    EXPECT_EQ(kvquicktime_video_length(file, 0), 2) << d.what;
    kvquicktime_close(file);
  }
}

// Languages of ffmpeg tracks: Macintosh codes in MOV, packed codes in MP4.
TEST(Udta, FfmpegTrackLanguages)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  for (const char* ext : {"mov", "mp4"}) {
    std::string path = dir.File(std::string("lang.") + ext), error;
    // The AAC command runs only if the PCM one fails, as a container may refuse PCM. Either file
    // will do, because only the language of the sound track matters here.
    ASSERT_TRUE(Make("-f lavfi -i sine=r=48000 -t 0.1 -c:a pcm_s16be -metadata:s:a:0 language=fra", path, &error) ||
                    Make("-f lavfi -i sine=r=48000 -t 0.1 -c:a aac -metadata:s:a:0 language=fra", path, &error))
        << error;
    kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
    ASSERT_NE(file, nullptr) << ext;
    char language[5] = {0};
    EXPECT_EQ(kvquicktime_get_audio_language(file, 0, language), 1);
    EXPECT_STREQ(language, "fra") << ext;
    // There is no track 5, and the call answers 0 instead of reading past the track list.
    EXPECT_EQ(kvquicktime_get_audio_language(file, 5, language), 0);
    kvquicktime_close(file);
  }
}

TEST(Udta, ConverterAutomaticMode)
{
  lkvqt_text_converter_t* c = lkvqt_open_text_converter(nullptr, "lkvqt_utf_8_16", "UTF-8");
  ASSERT_NE(c, nullptr);
  // The mark FF FE announces little-endian UTF-16. The zero bytes in the text rule out a length
  // found by terminator, so 6 is passed explicitly.
  const char utf16[] = {'\xFF', '\xFE', 'h', 0, 'i', 0};
  char* out = nullptr;
  int capacity = 0, length = 0;
  ASSERT_EQ(lkvqt_convert_text_copy(c, utf16, 6, &out, &capacity, &length), 1);
  // The byte-order mark is converted with the text.
  EXPECT_EQ(std::string(out, (size_t)length), "\xEF\xBB\xBFhi");
  lkvqt_close_text_converter(c);
  c = lkvqt_open_text_converter(nullptr, "lkvqt_utf_8_16", "UTF-8");
  // Unmarked bytes pass through as UTF-8, and -1 lets the length come from the terminator. `out`
  // and `capacity` carry over from the first call, so the buffer is reused and freed once at the
  // end.
  ASSERT_EQ(lkvqt_convert_text_copy(c, "plain", -1, &out, &capacity, &length), 1);
  EXPECT_STREQ(out, "plain");
  lkvqt_close_text_converter(c);
  free(out);
  EXPECT_EQ(lkvqt_open_text_converter(nullptr, "NO-SUCH-SET", "UTF-8"), nullptr);
  c = lkvqt_open_text_converter(nullptr, "UTF-8", "UTF-16LE");
  // The text is handed over by address and must be on the heap. After a failure the pointer still
  // holds the old text, and the caller still has to free it.
  char* text = strdup("\xC3");   // cut sequence: kept, conversion fails
  EXPECT_EQ(lkvqt_convert_text(c, &text, -1, nullptr), 0);
  EXPECT_STREQ(text, "\xC3");
  free(text);
  lkvqt_close_text_converter(c);
}

}  // namespace
