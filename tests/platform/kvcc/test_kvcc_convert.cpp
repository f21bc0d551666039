// Caption file conversions of the kvcc layer: SCC timecodes, reading SCC,
// cues to pop-on pairs and back, and the conversions it refuses.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kvccconvert.h"

namespace {

// Writes the text under a fresh directory from mkdtemp, so fixed names such as a.srt cannot
// collide between runs. mkdtemp fills in the X's in place, hence a writable array and not a
// literal pointer.
std::string tempFile(const char* name, const std::string& text)
{
  char tmpl[] = "/tmp/kvcc_convert_XXXXXX";
  const char* d = mkdtemp(tmpl);
  const std::string path = std::string(d ? d : "/tmp") + "/" + name;
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // path is returned. Binary mode keeps \r\n as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Order matters: rmdir only takes an empty directory, so the file must go first.
void removeFile(const std::string& path)
{
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

// Drop-frame skips two frame numbers each minute except every tenth. Ten minutes is 18000 - 9 * 2
// = 17982 frames, and 00:01:00;02 is 1800 + 2 - 2 = 1800, the frame right after 00:00:59;29.
TEST(KvccSccTimecode, NonDropAndDropFrameCounts)
{
  const struct {
    const char* text;
    uint32_t frames;
    bool drop;
  } cases[] = {{"00:00:00:00", 0, false},     {"00:00:01:00", 30, false},   {"01:00:00:00", 108000, false},
               {"00:01:00;02", 1800, true},   {"00:10:00;00", 17982, true}, {"01:00:00;00", 107892, true},
               {"23:59:59;29", 2589407, true}};
  for (const auto& c : cases) {
    uint32_t f = 0;
    bool drop = false;
    ASSERT_TRUE(kvccSccTimecode(c.text, &f, &drop)) << c.text;
    EXPECT_EQ(f, c.frames) << c.text;
    EXPECT_EQ(drop, c.drop) << c.text;
    EXPECT_EQ(kvccSccTimecodeText(f, drop), std::string(c.text)) << c.text;
  }
  // 00:01:00;00 is well formed but is one of the numbers drop-frame skips. The preset 7 shows that
  // a refused text leaves the output alone.
  for (const char* bad : {"", "00:00:00", "00:00:60:00", "00:00:00:30", "24:00:00:00", "00:01:00;00", "0a:00:00:00",
                          "00:00:00:000"}) {
    uint32_t f = 7;
    EXPECT_FALSE(kvccSccTimecode(bad, &f, nullptr)) << bad;
    EXPECT_EQ(f, 7u) << bad;
  }
}

// The first line starts at frame 30 and its three pairs take frames 30, 31 and 32. The second is
// stamped frame 31, already taken, so its pair moves to 33. The input also carries a byte order
// mark and CRLF line ends.
TEST(KvccScc, OverlappingLinesMoveOn)
{
  const std::string path = tempFile("o.scc", "\xEF\xBB\xBFScenarist_SCC V1.0\r\n\r\n00:00:01:00\t9420 9420 c1c2\r\n"
                                             "00:00:01:01\t942f\r\n");
  KvccSccFile f;
  std::string why;
  ASSERT_TRUE(kvccReadScc(path.c_str(), &f, &why)) << why;
  ASSERT_EQ(f.pairs.size(), 4u);
  EXPECT_EQ(f.pairs[3].frame, 33u) << "after the three pairs of the first line";
  EXPECT_EQ(f.pairs[3].b2, 0x2F);
  removeFile(path);
}

TEST(KvccCues, PopOnRoundTrip)
{
  KVCCSettings s;
  // A short cue straight after another fits its loading in between; long
  // texts need their time (one pair a frame), so they come later.
  std::vector<KvccCue> cues = {
    {1000, 2000, {"First"}},
    {2000, 3000, {"Next"}},
    {5000, 6500, {"A row that is longer than thirty-two characters, wrapped"}},
    {8000, 9000, {"one", "two", "three", "four", "five"}},
  };
  const KvccSccFile scc = kvccCuesToScc(cues, s);
  const std::vector<KvccCue> back = kvccSccToCues(scc, s);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].rows, std::vector<std::string>{"First"});
  EXPECT_EQ(back[1].rows, std::vector<std::string>{"Next"});
  // Adding "thirty-two" to the first row would make 36 characters, past the 32 columns, so the
  // break falls before it.
  EXPECT_EQ(back[2].rows, (std::vector<std::string>{"A row that is longer than", "thirty-two characters, wrapped"}));
  // The surplus row is lost from the top: "one" goes and the last four stay.
  EXPECT_EQ(back[3].rows, (std::vector<std::string>{"two", "three", "four", "five"})) << "four rows at most";
  for (size_t i = 0; i < back.size(); ++i) {
    // 34 ms allows one frame of rounding, about 33.4 ms at 29.97 frames a second.
    EXPECT_NEAR((double)back[i].startMs, (double)cues[i].startMs, 34.0) << i;
    EXPECT_NEAR((double)back[i].endMs, (double)cues[i].endMs, 34.0) << i;
  }
  // With a start timecode, text time 0 is that timecode.
  s.startFrames = 108000;
  const KvccSccFile late = kvccCuesToScc(cues, s);
  ASSERT_FALSE(late.pairs.empty());
  EXPECT_GE(late.pairs.front().frame, 108000u);
  // Reading back with the same settings takes the offset off again, so cue times match the run
  // without one.
  EXPECT_EQ(kvccSccToCues(late, s).front().startMs, back.front().startMs);
}

// The codes tell the refusals apart: -1 for a pair of types not converted, -2 for an unreadable
// input, -3 for an output that cannot be created, -4 for a null path or an output equal to the
// input.
TEST(KvccConvert, RefusalsAndUnconvertedTypes)
{
  KVCCSettings* s = getDefaultSettings();
  const std::string in = tempFile("a.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  EXPECT_EQ(kvccConvertCC(L"/tmp/x.srt", L"SAMI", L"/tmp/x.smi", s), -1);
  EXPECT_EQ(kvccConvertCC(L"/tmp/x.stl", L"SubRip", L"/tmp/x.srt", s), -1);
  // Widening byte by byte is enough because the temporary path is plain ASCII.
  std::wstring win(in.begin(), in.end());
  EXPECT_EQ(kvccConvertCC(win.c_str(), L"SubRip", win.c_str(), s), -4) << "never over its input";
  EXPECT_EQ(kvccConvertCC(L"/nonexistent/a.srt", L"DVD_SCC", L"/tmp/never.scc", s), -2);
  EXPECT_EQ(kvccConvertCC(win.c_str(), L"DVD_SCC", L"/nonexistent/dir/out.scc", s), -3);
  EXPECT_EQ(kvccConvertCC(nullptr, L"DVD_SCC", L"/tmp/x.scc", s), -4);
  kvccFreeSettings(s);
  removeFile(in);

  wchar_t** names = nullptr;
  wchar_t** exts = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(kvccOutputTypes(&names, &exts, &count), 0u);
  ASSERT_EQ(count, 26u);
  EXPECT_EQ(std::wstring(names[24]), L"DVD_SCC");
  EXPECT_EQ(std::wstring(names[25]), L"DVD_SCC_DF");
  EXPECT_EQ(std::wstring(exts[0]), L"srt");
  // The call allocates both arrays, so they go back together with the count it reported.
  kvccFreeOutputTypes(names, exts, count);
}

} // namespace
