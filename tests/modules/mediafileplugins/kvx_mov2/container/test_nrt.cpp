// Non-real-time metadata: a top-level "meta" atom with its XML document
// gives the timecode of a movie without a timecode track.
#include "kvqt_movie_util.h"

using namespace kvqttest;

namespace {

// A valid movie gets a hand-built metadata atom appended to its end, and the library must take the
// start timecode from it while the movie itself reads as before. Document makes the XML for a rate
// and a start value, NrtMeta wraps it as a handler atom followed by a zero-terminated text atom,
// and the test writes the joined bytes and opens them. The same source movie is reused for damaged
// metadata, which must leave the start at zero without making the open fail.
std::vector<uint8_t> NrtMeta(const std::string& xml)
{
  std::vector<uint8_t> hdlr = {0, 0, 0, 0, 'd', 'h', 'l', 'r', 'n', 'r', 't', 'm', 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,   0,   0};
  std::vector<uint8_t> body = {0, 0, 0, 0};
  std::vector<uint8_t> text = {0, 0, 0, 0};
  text.insert(text.end(), xml.begin(), xml.end());
  text.push_back(0);
  for (const auto& a : {Atom("hdlr", hdlr), Atom("xml ", text)}) body.insert(body.end(), a.begin(), a.end());
  return Atom("meta", body);
}

// The second change entry, at the last of the 20 frames, carries 99999999, so a reader that took
// its value instead of the first one's would give a wrong start.
std::string Document(const char* fps, const char* value)
{
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:"
                     "nonRealTimeMeta:ver.2.00\">\n\t<Duration value=\"20\"/>\n\t<LtcChangeTable tcFps=\"") +
         fps + "\" halfStep=\"false\">\n\t\t<LtcChange frameCount=\"0\" value=\"" + value +
         "\" status=\"increment\"/>\n\t\t<LtcChange frameCount=\"19\" value=\"99999999\" status=\"end\"/>\n\t"
         "</LtcChangeTable>\n</NonRealTimeMeta>\n";
}

struct NrtCase {
  const char* fps;
  const char* value;   // frames, seconds, minutes, hours as BCD bytes
  int32_t rate_flags;
  int64_t start;
};
// One hour at 25 is 3600 x 25 = 90000. At 29 the count is drop-frame: one hour and two frames is
// 108002, less 2 for each of the 54 minutes that drop, giving 107894. Ten seconds at 60 is 600.
constexpr NrtCase kNrt[] = {
    {"25", "00000001", 0x08, 90000},
    {"29", "02000001", 0x04, 107894},
    {"60", "00100000", 0x20, 600},
};

TEST(Nrt, StartTimecodeWithoutTimecodeTrack)
{
  KVQT_NEED_TOOL("ffmpeg");
  TempDir dir;
  std::string source = dir.File("in.mp4"), error;
  ASSERT_TRUE(Make("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 20 -c:v mpeg4", source, &error)) << error;
  const std::vector<uint8_t> original = ReadAll(source);
  for (const NrtCase& c : kNrt) {
    std::vector<uint8_t> bytes = original;
    std::vector<uint8_t> meta = NrtMeta(Document(c.fps, c.value));
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    std::string path = dir.File("nrt.mp4");
    WriteAll(path, bytes);
    kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
    ASSERT_NE(file, nullptr) << c.fps;
    EXPECT_EQ(file->nrt_rate_flags, c.rate_flags) << c.fps;
    EXPECT_EQ(file->nrt_start_frames, c.start) << c.fps;
    EXPECT_EQ(kvquicktime_video_length(file, 0), 20);
    kvquicktime_set_video_position(file, 5, 0);
    int64_t value = 0;
    kvquicktime_read_timecode(file, 0, &value, 0);
    // The document's start is added to the frame position, so the first case gives 90005 at
    // position 5.
    EXPECT_EQ(value, c.start + 5);
    kvquicktime_close(file);
  }
  // A document too large or a meta atom without its xml child: passed over.
  for (const std::vector<uint8_t>& meta :
       {NrtMeta(std::string((1 << 20) + 10, ' ') + Document("25", "00000001")), Atom("meta", {0, 0, 0, 0, 0, 0, 0, 9})}) {
    // The first bad atom puts more than 1 MiB of spaces before a valid document, so only its size
    // can rule it out. The second declares a child of 9 bytes but ends after the 4-byte size
    // field.
    std::vector<uint8_t> bytes = original;
    bytes.insert(bytes.end(), meta.begin(), meta.end());
    std::string path = dir.File("bad.mp4");
    WriteAll(path, bytes);
    kvquicktime_t* file = kvquicktime_open(path.c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->nrt_start_frames, 0);
    kvquicktime_close(file);
  }
}

}  // namespace
