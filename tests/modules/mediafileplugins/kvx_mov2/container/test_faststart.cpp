// Fast start: ffmpeg's and the library's own movies rewritten with the movie
// atom first keep every packet (framemd5 of all streams) and read as
// streamable by mediainfo; extra top-level atoms travel along; bad calls
// fail without touching the source.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// Rewrites movies with kvquicktime_make_streamable and compares the copy with its source.
// ExpectStreamableCopy holds the common checks: atom order, an unchanged source, equal packet
// hashes and an equal title. It is fed with ffmpeg's movies, the library's own and one with extra
// atoms put in by hand. AllFrameMd5 hashes packets without decoding them and drops the '#' header
// lines; ffmpeg's error text goes into the same string, so a complaint about one file alone shows
// up as a difference.
std::string AllFrameMd5(const std::string& path)
{
  std::string out;
  for (const std::string& line :
       Lines(Shell("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f framemd5 - 2>&1")))
    if (line[0] != '#') out += line + "\n";
  return out;
}

// Compares the first moov with the first mdat, and is false when either is missing. For ftyp,
// wide, mdat, moov the indexes are 3 and 2, so the answer is false.
bool MoovFirst(const std::string& path)
{
  auto atoms = TopAtoms(ReadAll(path));
  int moov = -1, mdat = -1;
  for (size_t i = 0; i < atoms.size(); i++) {
    // The test for a negative index keeps the first of several atoms of a type; one movie below
    // has two mdat atoms.
    if (atoms[i].first == "moov" && moov < 0) moov = (int)i;
    if (atoms[i].first == "mdat" && mdat < 0) mdat = (int)i;
  }
  return moov >= 0 && mdat >= 0 && moov < mdat;
}

void ExpectStreamableCopy(const std::string& source, const std::string& out)
{
  // A source already in streaming order would prove nothing. A failed ASSERT leaves this helper
  // alone; the calling test carries on after it.
  ASSERT_FALSE(MoovFirst(source));
  std::vector<uint8_t> before = ReadAll(source);
  ASSERT_EQ(kvquicktime_make_streamable(source.c_str(), out.c_str()), 0);
  EXPECT_EQ(ReadAll(source), before);
  EXPECT_TRUE(MoovFirst(out));
  EXPECT_EQ(Trim(Shell("mediainfo --Inform='General;%IsStreamable%' '" + out + "'")), "Yes");
  EXPECT_EQ(Shell("ffprobe -v error '" + out + "' 2>&1"), "");
  std::string md5 = AllFrameMd5(source);
  // Guards the comparison below, which two empty results would pass.
  EXPECT_FALSE(md5.empty());
  EXPECT_EQ(AllFrameMd5(out), md5);
  // A title missing from both files also counts as equal, so sources without one can use this
  // helper.
  EXPECT_EQ(ProbeFacts(out, "-show_format")["TAG:title"], ProbeFacts(source, "-show_format")["TAG:title"]);
}

struct FfmpegSource {
  // Becomes part of the test's name, where googletest accepts letters, digits and underscores.
  const char* name;
  const char* args;
  const char* ext;
};
// None of these asks for +faststart, so ffmpeg puts the movie atom last, as ExpectStreamableCopy
// requires.
constexpr FfmpegSource kSources[] = {
    {"mov_h264_bframes_aac",
     "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 12 -c:a aac", "mov"},
    {"mp4_h264_aac", "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=r=44100 -t 1 -c:v libx264 -c:a aac",
     "mp4"},
    {"mov_timecode_pcm",
     "-f lavfi -i testsrc=size=96x64:rate=30000/1001 -f lavfi -i sine=r=48000 -t 1 -c:v mjpeg -c:a pcm_s24le "
     "-timecode '01:00:00;00'",
     "mov"},
    {"m4a_aac", "-f lavfi -i sine=r=44100 -t 1 -c:a aac -f ipod", "m4a"},
};

class FastStart : public ::testing::TestWithParam<FfmpegSource> {};

TEST_P(FastStart, FfmpegMovie)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("mediainfo");
  const FfmpegSource& s = GetParam();
  TempDir dir;
  // The extension matters: ffmpeg picks the container by it, unless the arguments name one with
  // -f.
  std::string source = dir.File(std::string("in.") + s.ext), out = dir.File(std::string("out.") + s.ext), error;
  ASSERT_TRUE(Make(std::string(s.args) + " -metadata title=Streamed", source, &error)) << error;
  ExpectStreamableCopy(source, out);
}

INSTANTIATE_TEST_SUITE_P(FastStart, FastStart, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<FfmpegSource>& i) { return std::string(i.param.name); });

// The library's own files: 16-byte mdat headers, 64-bit chunk offsets.
TEST(FastStartOwn, WrittenMovies)
{
  KVQT_NEED_TOOL("ffmpeg");
  KVQT_NEED_TOOL("mediainfo");
  TempDir dir;
  for (int type : {1, 16}) {
    std::string source = dir.File("own.mov"), out = dir.File("fast.mov");
    kvquicktime_t* file = OpenRawMovie(source, type, 64, 48, 1, 25, true);
    ASSERT_NE(file, nullptr);
    kvquicktime_set_name(file, "Own");
    kvquicktime_add_timecode_track(file, 0, 0, 25);
    // The start is a frame count: 90000 frames at 25 a second are 3600 seconds, the 01:00:00:00
    // expected below.
    kvquicktime_set_timecode_start(file, 0, 90000);
    ASSERT_TRUE(WriteFrames(file, 64, 48, 8, 1920));
    ASSERT_EQ(kvquicktime_close(file), 0);
    ExpectStreamableCopy(source, out);
    EXPECT_EQ(ProbeFacts(out, "-select_streams v:0 -show_streams")["TAG:timecode"], "01:00:00:00");
    // And the library reads the rewritten file with the same pictures.
    kvquicktime_t* back = kvquicktime_open(out.c_str(), 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(kvquicktime_video_length(back, 0), 8);
    // A frame from the middle, so that the chunk table is used beyond its first entry.
    std::vector<uint8_t> frame((size_t)kvquicktime_frame_size(back, 5, 0));
    kvquicktime_set_video_position(back, 5, 0);
    ASSERT_EQ(kvquicktime_read_frame(back, frame.data(), 0), (int64_t)frame.size());
    EXPECT_EQ(frame, GreyFrame(64, 48, 5));
    kvquicktime_close(back);
  }
}

// Extra top-level atoms (a uuid, a second mdat, free space) are copied in
// their order; every offset still finds its packet.
TEST(FastStartOwn, OtherTopLevelAtoms)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mov"), out = dir.File("out.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=96x64:rate=25 -t 0.5 -c:v mpeg4", source, &error)) << error;
  std::vector<uint8_t> bytes = ReadAll(source);
  auto atoms = TopAtoms(bytes);
  // The insertion below relies on moov being last.
  ASSERT_EQ(atoms.back().first, "moov");
  std::vector<uint8_t> extra;
  std::vector<uint8_t> uuid(16, 0x5A);
  for (const auto& a : {Atom("uuid", uuid), Atom("mdat", std::vector<uint8_t>(100, 7)), Atom("free", {1, 2, 3})})
    extra.insert(extra.end(), a.begin(), a.end());
  // The new atoms go in right before moov, behind the media data. No existing packet moves, so the
  // chunk offsets in moov stay correct.
  bytes.insert(bytes.begin() + (long)atoms.back().second, extra.begin(), extra.end());
  WriteAll(source, bytes);
  // Shows that the library accepts the edited source before the rewrite is judged.
  kvquicktime_t* opened = kvquicktime_open(source.c_str(), 0);
  ASSERT_NE(opened, nullptr);
  kvquicktime_close(opened);
  // Moving moov ahead pushes the packets back: behind a new 1000-byte moov a chunk at 48 lands at
  // 1048. An offset left at 48 would change the packet hashes.
  ExpectStreamableCopy(source, out);
  std::vector<std::string> types;
  for (const auto& a : TopAtoms(ReadAll(out))) types.push_back(a.first);
  // The source order was ftyp, wide, mdat, uuid, mdat, free, moov; moov alone changes its place.
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "moov", "wide", "mdat", "uuid", "mdat", "free"}));
}

TEST(FastStartOwn, BadCalls)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mov"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mjpeg", source, &error)) << error;
  std::vector<uint8_t> bytes = ReadAll(source);
  // The output naming the source: refused, the source intact.
  EXPECT_EQ(kvquicktime_make_streamable(source.c_str(), source.c_str()), 1);
  // Through the link the two paths differ as text but lead to the same file, so comparing names
  // would not be enough to refuse it.
  Shell("ln -s '" + source + "' '" + dir.File("link.mov") + "'");
  EXPECT_EQ(kvquicktime_make_streamable(source.c_str(), dir.File("link.mov").c_str()), 1);
  EXPECT_EQ(ReadAll(source), bytes);
  // An output that cannot be created.
  EXPECT_EQ(kvquicktime_make_streamable(source.c_str(), dir.File("no/such/dir/out.mov").c_str()), 1);
  // A file cut before its movie atom, and one that is no movie.
  auto atoms = TopAtoms(bytes);
  // Keeps 20 bytes of the last atom: its 8-byte header and 12 bytes of content, so its size
  // promises more than the file holds.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)atoms.back().second + 20);
  WriteAll(dir.File("cut.mov"), cut);
  EXPECT_EQ(kvquicktime_make_streamable(dir.File("cut.mov").c_str(), dir.File("out1.mov").c_str()), 1);
  // The failed call must not leave an output file behind.
  EXPECT_NE(access(dir.File("out1.mov").c_str(), F_OK), 0);
  // Read as an atom header, "xxxx" is a size of 0x78787878, about 2 GB, in a file of 100 bytes.
  WriteAll(dir.File("text.mov"), std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(kvquicktime_make_streamable(dir.File("text.mov").c_str(), dir.File("out2.mov").c_str()), 1);
  EXPECT_EQ(kvquicktime_make_streamable(dir.File("missing.mov").c_str(), dir.File("out3.mov").c_str()), 1);
  // A movie already in streaming order is left alone.
  std::string fast = dir.File("fast.mp4");
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -c:v mpeg4 -movflags +faststart", fast, &error));
  // The call reports success here; whether it writes an output file is not checked.
  EXPECT_EQ(kvquicktime_make_streamable(fast.c_str(), dir.File("out4.mp4").c_str()), 0);
}

}  // namespace
