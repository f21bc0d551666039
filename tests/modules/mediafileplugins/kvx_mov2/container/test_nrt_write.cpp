// The non-real-time document written for XAVC movies: at the end of the
// movie and beside it as NAMEM01.XML, well-formed for xmllint, with the
// frame count, rate and start timecode that ffprobe reads from the movie,
// and read back by the library.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

std::string XPath(const std::string& file, const std::string& path)
{
  return Trim(Shell("xmllint --xpath 'string(" + path + ")' '" + file + "' 2>/dev/null"));
}

// ffprobe's "hh:mm:ss:ff" as the document's hexadecimal BCD bytes
// (frames, seconds, minutes, hours).
std::string BcdText(const std::string& timecode)
{
  std::vector<std::string> parts = Split(timecode, ':');
  if (parts.size() != 4) return "?";
  return parts[3] + parts[2] + parts[1] + parts[0];
}

std::string LastAtom(const std::vector<uint8_t>& bytes)
{
  auto atoms = TopAtoms(bytes);
  return atoms.empty() ? "" : atoms.back().first;
}

TEST(NrtWrite, XavcMovieCarriesItsDocument)
{
  KVQT_NEED_TOOL("ffprobe");
  KVQT_NEED_TOOL("xmllint");
  TempDir dir;
  std::string path = dir.File("clip01.mp4");
  kvquicktime_t* file = OpenRawMovie(path, 128, 64, 48, 1, 25, false);
  ASSERT_NE(file, nullptr);
  kvquicktime_add_timecode_track(file, 0, 0, 25);
  kvquicktime_set_timecode_start(file, 0, 90000 + 25 * 61 + 7);  // 01:01:01:07
  ASSERT_TRUE(WriteFrames(file, 64, 48, 250));
  ASSERT_EQ(kvquicktime_close(file), 0);

  EXPECT_EQ(Shell("ffprobe -v error '" + path + "' 2>&1"), "");
  std::vector<uint8_t> bytes = ReadAll(path);
  EXPECT_EQ(LastAtom(bytes), "meta");
  std::string timecode = ProbeFacts(path, "-select_streams v:0 -show_streams")["TAG:timecode"];
  ASSERT_EQ(timecode, "01:01:01:07");

  std::string side = dir.File("CLIP01M01.XML");
  ASSERT_EQ(Shell("xmllint --noout '" + side + "' 2>&1 && echo fine"), "fine\n");
  const std::string root = "/*[local-name()=\"NonRealTimeMeta\"]";
  EXPECT_EQ(XPath(side, root + "/*[local-name()=\"Duration\"]/@value"), "250");
  EXPECT_EQ(XPath(side, root + "/*[local-name()=\"LtcChangeTable\"]/@tcFps"), "25");
  const std::string change = root + "/*[local-name()=\"LtcChangeTable\"]/*[local-name()=\"LtcChange\"]";
  EXPECT_EQ(XPath(side, change + "[1]/@frameCount"), "0");
  EXPECT_EQ(XPath(side, change + "[1]/@value"), BcdText(timecode));
  EXPECT_EQ(XPath(side, change + "[2]/@frameCount"), "249");
  EXPECT_EQ(XPath(side, change + "[2]/@value"), BcdText("01:01:11:06"));  // 249 frames on
  std::string umid = XPath(side, root + "/*[local-name()=\"TargetMaterial\"]/@umidRef");
  EXPECT_EQ(umid.size(), 64u);
  EXPECT_EQ(umid.substr(0, 32), "060A2B340101010501010D4313000000");
  // The creation date is the movie's last access (UTC), milliseconds 000.
  std::string accessed = Trim(Shell("date -u -d @$(stat -c %X '" + path + "') +%Y-%m-%dT%H:%M:%S"));
  std::string created = XPath(side, root + "/*[local-name()=\"CreationDate\"]/@value");
  EXPECT_EQ(created.substr(0, 10), accessed.substr(0, 10));
  EXPECT_EQ(created.substr(19), ".000");

  // The atom holds the same document, with its terminating zero.
  std::vector<uint8_t> document = ReadAll(side);
  auto at = std::search(bytes.begin(), bytes.end(), document.begin(), document.end());
  ASSERT_NE(at, bytes.end());
  EXPECT_EQ(at + (long)document.size() + 1, bytes.end());
  EXPECT_EQ(*(at + (long)document.size()), 0);

  // Read back: the start and rate of the document.
  kvquicktime_t* in = kvquicktime_open(path.c_str(), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->nrt_start_frames, 90000 + 25 * 61 + 7);
  EXPECT_EQ(in->nrt_rate_flags, 0x08);
  kvquicktime_close(in);
}

TEST(NrtWrite, OtherMoviesCarryNone)
{
  TempDir dir;
  for (int type : {16, 2}) {
    std::string path = dir.File(type == 16 ? "clip.mp4" : "clip.mov");
    kvquicktime_t* file = OpenRawMovie(path, type, 64, 48, 1, 25, false);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteFrames(file, 64, 48, 5));
    ASSERT_EQ(kvquicktime_close(file), 0);
    EXPECT_EQ(LastAtom(ReadAll(path)), "moov") << type;
    EXPECT_EQ(Shell("ls '" + dir.File("") + "' | grep -c M01"), "0\n") << type;
  }
}

}  // namespace
