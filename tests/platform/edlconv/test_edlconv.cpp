// EDLConv over files of each format: events and clips read back, written
// clip logs and ALE files read back, texts cut to the caller's buffers, and
// bad input refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "edlconv.h"

namespace {

// A temporary folder that lives as long as the object. If mkdtemp fails, dir stays empty and the
// destructor skips its recursive delete, so that command never runs on an empty path.
struct Scratch {
  std::string dir;
  Scratch()
  {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/lumrix-edlconv-XXXXXX";
    if (mkdtemp(t)) dir = t;
  }
  ~Scratch()
  {
    if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
  }
  // Binary mode keeps the CRLF pairs and NUL bytes of the test texts as given. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before its path is
  // returned.
  std::string file(const char* name, const std::string& text) const
  {
    const std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Reads lines until the reader returns something other than 0 and collects one name per line:
// clipPath from the column reader, fileName from the plain one. A failed open gives a one-entry
// marker list, so the caller's comparison fails with a readable text.
std::vector<std::string> readAll(const std::string& path, int format, bool columns)
{
  EDLLIST list;
  edlInitEdlListStruct(&list);
  list.format = format;
  EDLLINE line;
  EDLLINEBUFFERS buffers;
  edlInitEdlLineStruct(&line, &buffers);
  std::vector<std::string> out;
  EDLHANDLE h = edlOpen(path.c_str(), EDL_ACCESS_READ, 0, &list);
  if (!h) return {"<no handle>"};
  while ((columns ? edlReadColumnLine(h, &line) : edlReadLine(h, &line)) == 0)
    out.push_back(columns ? line.clipPath : line.fileName);
  EXPECT_EQ(edlClose(h), 0);
  return out;
}

}  // namespace

TEST(EdlConv, RecordLayout)
{
  // Size and offsets are written as plain numbers so that adding, resizing or reordering a field
  // fails here instead of silently shifting the fields after it.
  EXPECT_EQ(sizeof(EDLLINE), 188u);
  EXPECT_EQ(offsetof(EDLLINE, totalFrames), 4u);
  EXPECT_EQ(offsetof(EDLLINE, index), 20u);
  EXPECT_EQ(offsetof(EDLLINE, channels), 24u);
  EXPECT_EQ(offsetof(EDLLINE, reel), 36u);
  EXPECT_EQ(offsetof(EDLLINE, fileName), 44u);
  EXPECT_EQ(offsetof(EDLLINE, flags), 76u);
  EXPECT_EQ(offsetof(EDLLINE, duration), 88u);
  EXPECT_EQ(offsetof(EDLLINE, clipPath), 176u);
}

TEST(EdlConv, EditDecisionListEvents)
{
  Scratch s;
  // Four events give three names. In 001 the SOURCE FILE comment wins over FROM CLIP NAME; the
  // first 002 is a cut of zero length and yields no line; the second 002 is the dissolve and takes
  // its clip name; 003 has no name comment, so its reel, BL, stands in.
  const std::string edl = s.file("a.edl",
                                 "TITLE: T\r\nFCM: DROP FRAME\r\n\r\n001  R1  V  C  00:00:00;00 00:00:01;00 01:00:00;00 "
                                 "01:00:01;00\r\n* FROM CLIP NAME: first.mov\r\n* SOURCE FILE: /m/first.mov\r\n"
                                 "002  R2  V  C  00:00:00:00 00:00:00:00 01:00:01:00 01:00:01:00\r\n"
                                 "002  R3  V  D 025 00:00:00:00 00:00:01:00 01:00:01:00 01:00:02:00\r\n"
                                 "* FROM CLIP NAME: /m/dissolve.mov\r\n"
                                 "003  BL  V  C  00:00:00:00 00:00:01:00 01:00:02:00 01:00:03:00\r\n");
  EXPECT_EQ(readAll(edl, EDL_FORMAT_EDL, false),
            (std::vector<std::string>{"/m/first.mov", "/m/dissolve.mov", "BL"}));
}

// Writes three lines in each format, closes the file and reads it back through a new handle.
TEST(EdlConv, ClipLogAndAleRoundTrip)
{
  Scratch s;
  for (int format : {EDL_FORMAT_CLIPLOG, EDL_FORMAT_ALE}) {
    const std::string path = s.dir + (format == EDL_FORMAT_ALE ? "/a.ale" : "/a.log");
    EDLLIST list;
    edlInitEdlListStruct(&list);
    list.format = format;
    EDLLINE line;
    EDLLINEBUFFERS buffers;
    edlInitEdlLineStruct(&line, &buffers);
    EDLHANDLE h = edlOpen(path.c_str(), EDL_ACCESS_WRITE, 2, &list);
    ASSERT_NE(h, nullptr);
    // The second name holds a tab, which separates fields in the log, so it has to come back as a
    // space. The third holds two-byte UTF-8 characters, which must survive unchanged.
    const std::vector<std::string> names = {"/m/one.mov", "/m/two\tbad.mov", "/m/\xc3\xa9t\xc3\xa9.mxf"};
    for (size_t i = 0; i < names.size(); ++i) {
      line.index = static_cast<int32_t>(i);
      line.totalFrames = 10 + static_cast<int32_t>(i);
      line.channels[1] = 2;
      snprintf(line.reel, line.reelCapacity, "%03i", static_cast<int>(i));
      // strncpy fills the rest of the buffer with zeros, so nothing of the previous line's name
      // stays behind a shorter one.
      std::strncpy(line.fileName, names[i].c_str(), line.nameCapacity - 1);
      ASSERT_EQ(edlWriteLine(h, &line), 0);
    }
    ASSERT_EQ(edlClose(h), 0);
    const std::vector<std::string> expect = {"/m/one.mov", "/m/two bad.mov", "/m/\xc3\xa9t\xc3\xa9.mxf"};
    // ALE names are read back through the column reader and clipPath, clip log names through the
    // plain reader and fileName.
    EXPECT_EQ(readAll(path, format, format == EDL_FORMAT_ALE), expect) << format;
  }
}

TEST(EdlConv, LongTextsAreCutToTheBuffers)
{
  Scratch s;
  // Three single bytes followed by two-byte characters: any cut between whole characters leaves an
  // odd byte count, and a cut inside one leaves an even count. The parity check below rests on
  // this.
  std::string longName = "/m/";
  while (longName.size() < EDL_NAME_CHARS + 100) longName += "\xc3\xa9";  // two-byte characters
  // The fields are separated by tabs: reel, frame count 5, three numbers of which the second is
  // read as channels[1], the flags, then the name. The flags are hexadecimal text, so "100" reads
  // as 0x100.
  const std::string log = s.file("long.log", "CORVANE CLIP LOG 1\n" + std::string(200, 'R') + "\t5\t1\t2\t0\t100\t" +
                                                 longName + "\n");
  EDLLIST list;
  edlInitEdlListStruct(&list);
  list.format = EDL_FORMAT_CLIPLOG;
  EDLLINE line;
  EDLLINEBUFFERS buffers;
  edlInitEdlLineStruct(&line, &buffers);
  EDLHANDLE h = edlOpen(log.c_str(), EDL_ACCESS_READ, 0, &list);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(edlReadLine(h, &line), 0);
  const size_t n = strlen(line.fileName);
  EXPECT_LT(n, static_cast<size_t>(EDL_NAME_CHARS));
  // The cut may lose a few bytes to the terminator and to a split character, but the buffer has to
  // be filled almost to its end.
  EXPECT_GT(n, static_cast<size_t>(EDL_NAME_CHARS) - 4);
  EXPECT_EQ(n % 2, 1u);  // "/m/" then whole two-byte characters
  // The reel is plain ASCII, so its 200 characters are cut to exactly the buffer less the
  // terminator.
  EXPECT_EQ(strlen(line.reel), static_cast<size_t>(EDL_REEL_CHARS - 1));
  EXPECT_EQ(line.totalFrames, 5);
  EXPECT_EQ(line.channels[1], 2);
  EXPECT_EQ(line.flags, 0x100u);
  // The end of the file answers 1, distinct from the -1 that a null handle gives.
  EXPECT_EQ(edlReadLine(h, &line), 1);
  EXPECT_EQ(edlClose(h), 0);
}

TEST(EdlConv, BadInputIsRefused)
{
  Scratch s;
  EDLLIST list;
  edlInitEdlListStruct(&list);
  list.format = EDL_FORMAT_ALE;
  EXPECT_EQ(edlOpen((s.dir + "/missing.ale").c_str(), EDL_ACCESS_READ, 0, &list), nullptr);
  // The explicit length carries the NUL bytes into the string; built from the literal alone it
  // would end after "Heading" and its line break.
  EXPECT_EQ(edlOpen(s.file("bin.ale", std::string("Heading\n\0\0\x01garbage", 19)).c_str(), EDL_ACCESS_READ, 0, &list),
            nullptr);
  list.format = EDL_FORMAT_CLIPLOG;
  EXPECT_EQ(edlOpen(s.file("notalog.log", "hello\n").c_str(), EDL_ACCESS_READ, 0, &list), nullptr);
  // Opening for writing does not create missing folders; it fails with a null handle.
  EXPECT_EQ(edlOpen((s.dir + "/no/such/folder/x.log").c_str(), EDL_ACCESS_WRITE, 2, &list), nullptr);
  list.format = EDL_FORMAT_EDL;
  EXPECT_EQ(edlOpen((s.dir + "/w.edl").c_str(), EDL_ACCESS_WRITE, 2, &list), nullptr);  // read only
  list.format = 99;
  // The file exists, so the refusal is not a failed lookup.
  EXPECT_EQ(edlOpen(s.file("x.edl", "").c_str(), EDL_ACCESS_READ, 0, &list), nullptr);
  EXPECT_EQ(edlOpen(nullptr, EDL_ACCESS_READ, 0, &list), nullptr);
  EXPECT_EQ(edlReadLine(nullptr, nullptr), -1);
  EXPECT_EQ(edlClose(nullptr), -1);
}
