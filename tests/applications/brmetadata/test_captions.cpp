// brmetadata's caption conversions, run as a user runs the program and
// checked with what ffmpeg and ffprobe read from the same files.
#include <gtest/gtest.h>

#include <sstream>

#include "brmetadata_test_util.h"
#include "clipcore.h"
#include "kvos.h"
#include "kvresult.h"
#include "kvcaption.h"

namespace {

using bmt::Result;

// Runs brmetadata on caption files and judges its output by a second reading, mostly that of
// ffmpeg or ffprobe, with olefile and mediainfo added for AAF. The usual path is a source file,
// one conversion started through brm, then a comparison of packets, cues or text with a reference
// built from the same source. fixture() names the shared SCC source, and fixturePairs() breaks it
// into one pair per frame for formats that store captions by frame. The N0 and sink tests also
// call the media file functions inside the test process, to reach records and refusals that a
// program run doesn't show. Files are written to the test's own directory, so the shared source
// stays unchanged.
const std::string kProgram = BRMETADATA_PROGRAM;

// LUMRIX_TEST_DATA must be set before the tests run, since the path is built straight from its
// value.
std::string fixture() { return std::string(getenv("LUMRIX_TEST_DATA")) + "/captions/two_captions.scc"; }

Result brm(const std::string& cwd, const std::vector<std::string>& args) { return bmt::runProgram(kProgram, cwd, args); }

// An ASSERT in a helper leaves only the helper, so a wrong cue count is reported and the calling
// test carries on. The count must be checked first because the loop indexes both lists by the
// length of want.
void expectSameCues(const std::vector<bmt::Cue>& got, const std::vector<bmt::Cue>& want, const std::string& what)
{
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << what << " cue " << i;
    // SCC timecodes count frames: a time may differ by less than one frame.
    EXPECT_NEAR((double)got[i].startMs, (double)want[i].startMs, 34.0) << what << " cue " << i;
    // A frame lasts 33.3 ms at 30 frames a second, so 34.0 allows one frame of rounding: an end
    // expected at 3000 may read back as 3033 but not as 3067.
    EXPECT_NEAR((double)got[i].endMs, (double)want[i].endMs, 34.0) << what << " cue " << i;
  }
}

// GoogleTest builds a new object for each test, so dir is not shared between tests and reused
// names such as out.scc don't collide.
class Captions : public testing::Test {
protected:
  void SetUp() override
  {
    // A skip or fatal failure in SetUp keeps the test body from running, so the bodies can use the
    // tools and dir without checking them again.
    if (!bmt::haveTool("ffmpeg") || !bmt::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    ASSERT_FALSE(dir.path.empty());
  }
  bmt::TempDir dir;
};

// Compares source and output through ffprobe, then checks the raw text for layout that a demuxer
// would not report.
TEST_F(Captions, SccToSccKeepsEveryPairAndTime)
{
  const Result r = brm(dir.path, {"-c", "3", "-i", fixture(), "-t", dir / "out.scc"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The progress text appears here because -q is left out. The / operator binds tighter than +, so
  // dir / "out.scc" is joined into a path before the message is put together.
  EXPECT_NE(r.out.find("Extract CC <" + fixture() + "> to <" + dir / "out.scc" + "> CCType 3"), std::string::npos);
  EXPECT_NE(r.out.find("\nComplete\n"), std::string::npos);
  const auto want = bmt::probePackets(fixture());
  const auto got = bmt::probePackets(dir / "out.scc");
  // The fixed count keeps the test from passing when ffprobe reads nothing from either file.
  ASSERT_EQ(want.size(), 6u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Times are compared without a frame's tolerance, since SCC to SCC has no change of time unit
    // to round.
    EXPECT_DOUBLE_EQ(got[i].pts, want[i].pts) << "packet " << i;
    EXPECT_EQ(got[i].data, want[i].data) << "packet " << i;
  }
  const std::string text = bmt::readFile(dir / "out.scc");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("Scenarist_SCC V1.0\r\n\r\n00:00:01:00\t94ae 94ae", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 8), "\r\n\r\n\r\n\r\n");
}

TEST_F(Captions, SccDropFrameAndAutoTypes)
{
  // Type 4 writes ';' before the frames; type 6 follows the source (non-drop
  // timecode here, so ':').
  struct Case {
    const char* type;
    char separator;
  } cases[] = {{"4", ';'}, {"6", ':'}};
  for (const Case& c : cases) {
    const std::string out = dir / (std::string("t") + c.type + ".scc");
    const Result r = brm(dir.path, {"-q", "-c", c.type, "-i", fixture(), "-t", out});
    ASSERT_EQ(r.status, 0) << r.out;
    // With -q a successful run prints nothing at all, so any output counts as a failure.
    EXPECT_EQ(r.out, "") << "quiet";
    const std::string text = bmt::readFile(out);
    const size_t at = text.find("00:00:01");
    ASSERT_NE(at, std::string::npos) << text;
    // "00:00:01" is eight characters long, so at + 8 is the character between seconds and frames.
    // If the text ended there, the index would give the string's terminating null and the
    // comparison would fail.
    EXPECT_EQ(text[at + 8], c.separator) << c.type;
  }
}

// The target is given as "ours" without an extension, and the file is then looked for under the
// extension of the type.
TEST_F(Captions, SccToSubRipAndWebVttAsFfmpegReadsThem)
{
  const struct {
    const char* type;
    const char* ext;
  } cases[] = {{"100", "srt"}, {"101", "vtt"}};
  for (const auto& c : cases) {
    const std::string ref = dir / (std::string("ffmpeg.") + c.ext);
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + bmt::shellQuote(fixture()) + " " + ref).status, 0);
    const Result r = brm(dir.path, {"-q", "-c", c.type, "-i", fixture(), "-t", dir / "ours"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string ours = dir / (std::string("ours.") + c.ext);
    ASSERT_TRUE(bmt::exists(ours)) << "the output takes the type's extension";
    const auto want = bmt::readCues(ref);
    // Two cues are required of the reference itself, so an empty ffmpeg result can't match an
    // empty result of ours.
    ASSERT_EQ(want.size(), 2u);
    expectSameCues(bmt::readCues(ours), want, c.ext);
    // And ffmpeg reads ours back to the same cues.
    const std::string again = dir / (std::string("again.") + c.ext);
    // Reading our file with readCues alone would not show that ffmpeg accepts it, so ffmpeg
    // rewrites it and the cues are compared once more.
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + ours + " " + again).status, 0);
    expectSameCues(bmt::readCues(again), want, std::string(c.ext) + " through ffmpeg");
  }
}

// Both inputs describe the same three cues, so one expected list serves for both. They go to SCC
// and come back to SubRip through ffmpeg, which checks the encoded captions by the text and times
// they show.
TEST_F(Captions, SubRipAndWebVttToSccShowTheSameCuesInFfmpeg)
{
  // Cues of several rows, accents, a long row that wraps, an entity.
  const std::string srt = "1\r\n00:00:01,500 --> 00:00:03,000\r\n<i>First</i> caption\r\n\r\n"
                          "2\r\n00:00:03,000 --> 00:00:04,200\r\nRight after, Ni\xC3\xB1o & caf\xC3\xA9\r\n\r\n"
                          "3\r\n00:01:00,000 --> 00:01:02,500\r\nline one\r\nline two\r\n";
  bmt::writeFile(dir / "in.srt", srt);
  // The WebVTT text adds syntax that must not reach the captions: a NOTE block, a cue setting
  // after the times, a cue identifier and times without hours. Its &amp; must come out as the
  // plain & that the SubRip input already has.
  const std::string vtt = "WEBVTT\n\nNOTE a comment\n\n00:01.500 --> 00:03.000 align:start\n<i>First</i> caption\n\n"
                          "cue-2\n00:03.000 --> 00:04.200\nRight after, Ni\xC3\xB1o &amp; caf\xC3\xA9\n\n"
                          "01:00.000 --> 01:02.500\nline one\nline two\n";
  bmt::writeFile(dir / "in.vtt", vtt);
  for (const char* in : {"in.srt", "in.vtt"}) {
    const std::string out = dir / (std::string(in) + ".scc");
    const Result r = brm(dir.path, {"-q", "-c", "3", "-i", dir / in, "-t", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(bmt::exists(out));
    const std::string back = dir / (std::string(in) + ".back.srt");
    ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + bmt::shellQuote(out) + " " + back).status, 0);
    // The first cue ends at 3000, exactly where the second starts, so the change between cues
    // without a gap is covered too. The <i> tags are expected to be gone, and the two rows of the
    // last cue to stay separate.
    const std::vector<bmt::Cue> want = {{1500, 3000, "First caption"},
                                        {3000, 4200, "Right after, Ni\xC3\xB1o & caf\xC3\xA9"},
                                        {60000, 62500, "line one\nline two"}};
    expectSameCues(bmt::readCues(back), want, in);
  }
  // SubRip to WebVTT directly.
  ASSERT_EQ(brm(dir.path, {"-q", "-c", "101", "-i", dir / "in.srt", "-t", dir / "direct"}).status, 0);
  // The direct route is checked only for its header and for the number of cues.
  EXPECT_EQ(bmt::readFile(dir / "direct.vtt").rfind("WEBVTT\n", 0), 0u);
  ASSERT_EQ(bmt::readCues(dir / "direct.vtt").size(), 3u);
}

// The fixture's pairs with the frame (30 a second, non-drop) each is sent on.
std::vector<std::pair<uint32_t, std::string>> fixturePairs()
{
  // Entries keep the order of the file. Callers take back() as the last frame and walk the list
  // forwards, so the timecodes in the source must ascend.
  std::vector<std::pair<uint32_t, std::string>> out;
  std::istringstream in(bmt::readFile(fixture()));
  std::string line;
  while (std::getline(in, line)) {
    int h, m, s, f;
    // The header and blank lines don't give four numbers and are passed over. A timecode with ';'
    // before the frames would give three and be skipped as well.
    if (sscanf(line.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) continue;
    // 00:00:01:00 gives (1 * 30) + 0 = 30. The words on the line then take frames 30, 31, 32 and
    // so on, one pair per frame.
    uint32_t frame = (uint32_t)(((h * 60 + m) * 60 + s) * 30 + f);
    // The timecode takes 11 characters and the tab one, so the first word starts at index 12.
    std::istringstream words(line.substr(12));
    std::string w;
    while (words >> w) out.push_back({frame++, w});
  }
  return out;
}

// The first Python that has olefile.
std::string olePython()
{
  // The python3 found through PATH can be a different installation from the one in /usr/bin and
  // lack the module, so each is tried by importing it. An empty result makes the caller skip its
  // test.
  for (const char* py : {"python3", "/usr/bin/python3"})
    if (bmt::runShell("/", std::string(py) + " -c 'import olefile' 2>/dev/null").status == 0) return py;
  return "";
}

TEST_F(Captions, AafHoldsOneElementPerFrameAndReadsBack)
{
  const std::string py = olePython();
  if (py.empty()) GTEST_SKIP() << "python3-olefile missing";
  if (!bmt::haveTool("mediainfo")) GTEST_SKIP() << "mediainfo missing";
  const Result r = brm(dir.path, {"-q", "-c", "1", "-i", fixture(), "-t", dir / "cc"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string aaf = dir / "cc.aaf";
  ASSERT_TRUE(bmt::exists(aaf));
  const auto pairs = fixturePairs();
  // Elements run from frame 0 to the last pair's frame, including frames without a pair, hence the
  // + 1.
  const uint32_t frames = pairs.back().first + 1;
  // The script prints the root class id, the size of the essence stream and two byte ranges from
  // its first element, which the test compares as one text.
  bmt::writeFile(dir / "ole.py",
                 "import olefile, sys\n"
                 "o = olefile.OleFileIO(sys.argv[1])\n"
                 "print(o.root.clsid)\n"
                 "print(o.get_size('Header-2/EssenceData-1902{0}/Data-2702'))\n"
                 "d = o.openstream('Header-2/EssenceData-1902{0}/Data-2702').read()\n"
                 "print(d[0:16].hex(), d[36:41].hex())\n");
  const Result ole = bmt::runShell(dir.path, py + " ole.py cc.aaf");
  ASSERT_EQ(ole.status, 0) << ole.err;
  // The stream holds 256 bytes for each frame, so its size follows from the frame count: a last
  // pair on frame 299 would mean 300 * 256 = 76800.
  EXPECT_EQ(ole.out, "42464141-000D-4D4F-060E-2B34010101FF\n" + std::to_string(256 * frames) +
                       "\n060e2b34010201010d01030117010201 6101139669\n");
  // The single quotes keep the shell from treating the ';' in the template as the end of the
  // command.
  const Result mi = bmt::runShell(dir.path, "mediainfo --Inform='General;%Format%' cc.aaf");
  EXPECT_EQ(mi.status, 0);
  EXPECT_EQ(mi.out, "AAF\n");
  // And back: the same pairs at the same times.
  ASSERT_EQ(brm(dir.path, {"-q", "-c", "3", "-i", aaf, "-t", dir / "back.scc"}).status, 0);
  const auto want = bmt::probePackets(fixture());
  const auto got = bmt::probePackets(dir / "back.scc");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << "packet " << i;
  // The AAF is not written over itself.
  const std::string before = bmt::readFile(aaf);
  // The refusal must show in the status, and the bytes are compared afterwards because a run could
  // fail after it had already cut the file short.
  EXPECT_NE(brm(dir.path, {"-q", "-c", "1", "-i", aaf, "-t", aaf}).status, 0);
  EXPECT_TRUE(bmt::readFile(aaf) == before);
}

// The expected count is that of the pairs, not of the SCC lines: ffprobe gives a packet per line
// for SCC, but here one for each frame that carries a pair.
TEST_F(Captions, MccCarriesEachPairAtItsTimeAsFfmpegReadsIt)
{
  const Result r = brm(dir.path, {"-q", "-c", "0", "-i", fixture(), "-t", dir / "cc"});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto got = bmt::probePackets(dir / "cc.mcc");
  const auto pairs = fixturePairs();
  ASSERT_EQ(got.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    // A pair on frame 45 is due at 45 / 30.0 = 1.5 s. The half millisecond covers rounding of the
    // printed time and is far less than a frame.
    EXPECT_NEAR(got[i].pts, pairs[i].first / 30.0, 0.0005) << i;
    // The three bytes read below must exist, so a short packet ends the test here.
    ASSERT_GE(got[i].data.size(), 3u) << i;
    char hex[8];
    // The pair follows the leading byte. It is printed as four lower-case digits to match the
    // words of the SCC, and the comparison with a std::string is by content, not by pointer.
    snprintf(hex, sizeof hex, "%02x%02x", got[i].data[1], got[i].data[2]);
    EXPECT_EQ(got[i].data[0], 0xFC) << i;
    EXPECT_EQ(hex, pairs[i].second) << i;
  }
}

// N0 goes through the null plug-in's caption sink; the records it keeps are
// read back the way a plug-in reads caption side files, by frame: each holds
// the CDP of the fixture's pair at that pair's frame, and no other frame has
// a record.
TEST_F(Captions, N0RecordsHoldEachPairAtItsFrame)
{
  const Result r = brm(dir.path, {"-q", "-c", "5", "-i", fixture(), "-t", dir / "cc"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("No compatible writer"), std::string::npos) << r.out;
  ASSERT_TRUE(bmt::exists(dir / "cc.N0"));
  // Nothing in the test writes this file. The handle opened on the name gives access to the object
  // whose ccOpenFile then opens the real side file, cc.N0.
  const std::string reader = dir / "reader.nullycbcr";
  MFHANDLE h = mfOpen(reader.c_str(), 0x80000000u, 0, nullptr, 3, 0, 189);
  ASSERT_NE(h, nullptr);
  CAMediaFile* o = mfGetObject(&h);
  ASSERT_NE(o, nullptr);
  std::string n0 = dir / "cc.N0";
  ASSERT_EQ(o->ccOpenFile(n0.data(), KV_OPEN_EXISTING), 0u);
  const auto pairs = fixturePairs();
  // One record is reused for every frame, so the return status has to be checked before the
  // fields, which could otherwise be left from an earlier frame.
  auto rec = std::make_unique<DFRAME>();
  uint32_t next = 0;
  // The loop goes five frames past the last pair to show that no records follow it.
  for (uint32_t frame = 0; frame <= pairs.back().first + 5; ++frame) {
    // next is the first pair not yet seen, and moves on only after its frame has been checked.
    // Both sequences ascend, so a single pass is enough.
    const bool want = next < pairs.size() && pairs[next].first == frame;
    const uint32_t got = o->ccReadFile(rec.get(), frame);
    if (!want) {
      EXPECT_EQ(got, KVERR_MF_NO_DATA) << "frame " << frame;
      continue;
    }
    ASSERT_EQ(got, 0u) << "frame " << frame;
    EXPECT_EQ(rec->captionFlags, 0x80000u) << frame;
    // More than seven bytes must be present before captionLength - 7 is used below, as the
    // unsigned subtraction would wrap on a shorter record.
    ASSERT_GT(rec->captionLength, 7u) << frame;
    EXPECT_EQ(rec->caption[4], 0x61) << frame;
    EXPECT_EQ(rec->caption[5], 0x01) << frame;
    // Byte 6 counts the bytes after the seven-byte head, so a count of 73 requires a captionLength
    // of 80.
    ASSERT_EQ((uint32_t)rec->caption[6] + 7, rec->captionLength) << frame;
    KvCCTriple t[32];
    size_t n = 0;
    uint8_t rate = 0;
    uint16_t seq = 0;
    ASSERT_TRUE(kvParseCdp(rec->caption + 7, rec->captionLength - 7, t, 32, &n, &rate, &seq)) << frame;
    // Stays empty when no valid triple of type 0 is found, and the comparison below then fails.
    std::string field1;
    for (size_t i = 0; i < n; ++i)
      if (t[i].valid && t[i].type == 0) {
        char hex[8];
        snprintf(hex, sizeof hex, "%02x%02x", t[i].b1, t[i].b2);
        field1 = hex;
      }
    EXPECT_EQ(field1, pairs[next].second) << "frame " << frame;
    ++next;
  }
  // Shows that every pair was met. Two pairs on one frame, or a frame out of order, would leave
  // next stuck and be caught here.
  EXPECT_EQ(next, pairs.size());
  // The caption file is closed while the handle that o was obtained from is still open; o is not
  // used after mfClose.
  o->ccCloseFile();
  mfClose(&h);
}

// The caption sink takes only what it can write: a packet whose count runs
// past the area, a sink opened for reading and a handle that is none are
// refused; the MCC written before the refusal still reads in ffmpeg.
TEST_F(Captions, CaptionSinkRefusesWhatItCannotWrite)
{
  // The refusals go from a null handle and a null record to bad lengths and a wrong open mode. One
  // good packet is written in between, so that the file can show the refused ones left nothing
  // behind.
  auto rec = std::make_unique<DFRAME>();
  EXPECT_NE(mfWriteCC(nullptr, 0, rec.get()), 0u);
  const std::string sink = dir / "s.nullycbcr";
  MFHANDLE h = mfOpen(sink.c_str(), 0x40000000u, 0, nullptr, 1, 0, 189);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(mfWriteCC(&h, 0, nullptr), 0u);
  // One whole packet: the fixture's first pair in a CDP at 29.97.
  const KvCCTriple t[2] = {{1, 0, 0x94, 0x2c}, {1, 1, 0x80, 0x80}};
  uint8_t cdp[256];
  const size_t n = kvBuildCdp(t, 2, 4, 0, cdp, sizeof cdp);
  ASSERT_GT(n, 0u);
  // Builds the layout that the N0 test reads back: four leading bytes, two identifying bytes, a
  // count, then the CDP from byte 7.
  memset(rec->caption, 0x80, 4);
  rec->caption[4] = 0x61;
  rec->caption[5] = 0x01;
  rec->caption[6] = (uint8_t)n;
  memcpy(rec->caption + 7, cdp, n);
  rec->captionLength = (uint32_t)n + 7;
  rec->captionFlags = 0x1000;
  rec->tc1 = 30;
  EXPECT_EQ(mfWriteCC(&h, 30, rec.get()), 0u);
  // The lengths are an empty record, one that ends inside the seven-byte head, and one a single
  // byte short of what the count in byte 6 promises.
  for (uint32_t cut : {0u, 5u, (uint32_t)n + 6}) {
    rec->captionLength = cut;
    EXPECT_NE(mfWriteCC(&h, 31, rec.get()), 0u) << cut;
  }
  // This is one byte more than the caption area holds, so it has to be refused by the length
  // alone, before anything is copied.
  rec->captionLength = DFRAME_CAPTION_BYTES + 1;
  EXPECT_NE(mfWriteCC(&h, 31, rec.get()), 0u);
  // Closing must still succeed after the refusals, and it comes before ffprobe opens the MCC.
  EXPECT_EQ(mfClose(&h), 0u);
  const auto got = bmt::probePackets(dir / "s.mcc");
  ASSERT_EQ(got.size(), 1u);
  // The packet went in at frame 30, which at 30 frames a second is 1.0 s. Counting at 30000/1001
  // would give 1.001 s, outside the tolerance.
  EXPECT_NEAR(got[0].pts, 1.0, 0.0005);

  MFHANDLE r = mfOpen(sink.c_str(), 0x80000000u, 0, nullptr, 3, 0, 189);
  ASSERT_NE(r, nullptr);
  // The length is made valid again, so the open mode is the only thing left to refuse.
  rec->captionLength = (uint32_t)n + 7;
  EXPECT_NE(mfWriteCC(&r, 0, rec.get()), 0u);
  mfClose(&r);

  // A target the sink cannot create fails the job with a message.
  bmt::writeFile(dir / "file", "x");
  // "file" is a regular file, so no path below it can be created, whoever runs the test.
  for (const char* type : {"0", "5"}) {
    const Result bad = brm(dir.path, {"-q", "-c", type, "-i", fixture(), "-t", dir / "file/cc"});
    EXPECT_NE(bad.status, 0) << type;
    EXPECT_NE(bad.out.find("Error writing CC to wave output"), std::string::npos) << type << bad.out;
  }
}

// A movie whose 608 track ffmpeg muxed from the fixture: the SCC written
// from it holds what ffmpeg demuxes from that track, each sample's whole
// line of pairs at its time, and the last caption too, which ffmpeg's
// demux of the movie leaves out (its muxer ends the track's edit where
// that sample starts) but its demux of the fixture gives; the text dump
// reads the words of every pair.
TEST_F(Captions, MovieCaptionTrackGivesTheSccFfmpegDemuxes)
{
  const std::string mov = dir / "c608.mov";
  // The subtitle stream is copied, not encoded again, so the movie's samples carry the fixture's
  // own pairs.
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=30000/1001:d=8 -i " +
                                        bmt::shellQuote(fixture()) +
                                        " -map 0:v -map 1 -c:v mpeg2video -c:s copy " + bmt::shellQuote(mov))
                .status,
            0);
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -i " + bmt::shellQuote(mov) + " -map 0:s -c copy " +
                                        bmt::shellQuote(dir / "ref.scc"))
                .status,
            0);
  const Result r = brm(dir.path, {"-q", "-c", "3", "-i", mov, "-t", dir / "out.scc"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto want = bmt::probePackets(dir / "ref.scc");
  const auto got = bmt::probePackets(dir / "out.scc");
  ASSERT_GE(want.size(), 5u);
  const auto source = bmt::probePackets(fixture());
  // Pins the difference to exactly one packet before the last one is added from the fixture. If
  // ffmpeg gave the whole track, this would fail rather than let a duplicate into the reference.
  ASSERT_EQ(source.size(), want.size() + 1);
  want.push_back(source.back());
  ASSERT_EQ(got.size(), want.size()) << bmt::readFile(dir / "out.scc");
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].pts, want[i].pts, 0.0005) << "packet " << i;
    EXPECT_EQ(got[i].data, want[i].data) << "packet " << i;
  }
  const Result t = brm(dir.path, {"-q", "-c", "2", "-i", mov, "-t", dir / "movdump"});
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  const std::string text = bmt::readFile(dir / "movdump.txt");
  EXPECT_NE(text.find("HELLO WORLD"), std::string::npos) << text;
  EXPECT_NE(text.find("Second caption"), std::string::npos) << text;
}

TEST_F(Captions, Line21OfDecodedPicturesAsReadeia608ReadsIt)
{
  // Standard-definition pictures with caption waveforms on their second
  // line, made with the caption kit's encoder and carried by a y4m.
  const uint8_t pairs[][2] = {{0x94, 0x2C}, {0x94, 0x20}, {0xC8, 0x45}, {0x4C, 0x4C}, {0x4F, 0x80}, {0x94, 0x2F}};
  CNTV2Line21Captioner enc;
  std::string raw;
  // UYVY takes two bytes per pixel, so a frame is 720 * 486 * 2 = 699840 bytes.
  std::string frame(720 * 486 * 2, '\0');
  for (int n = 0; n < 12; ++n) {
    // Even bytes are chroma and odd bytes are luma in this layout, so 128 and 16 make a black
    // picture.
    for (size_t i = 0; i < frame.size(); i += 2) frame[i] = (char)128, frame[i + 1] = 16;
    // Twelve frames over six pairs send the sequence twice, which makes the first pair follow the
    // last one at frame 6.
    const uint8_t* line = enc.EncodeLine21Captioning(pairs[n % 6][0], pairs[n % 6][1]);
    // A row is 720 * 2 = 1440 bytes, so this offset is the start of the second row.
    memcpy(&frame[720 * 2], line, kLine21Bytes);
    raw += frame;
  }
  bmt::writeFile(dir / "l21.uyvy", raw);
  // Raw video has no header, so format, size and rate are all given on the command line and must
  // match the frames built above.
  ASSERT_EQ(bmt::runShell(dir.path, "ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x486 -r 30000/1001 -i "
                                    "l21.uyvy -pix_fmt yuv422p l21.y4m").status, 0);
  const Result ref = bmt::runShell(dir.path, "ffprobe -v error -f lavfi -i movie=l21.y4m,readeia608 -show_entries "
                                             "frame_tags=lavfi.readeia608.0.cc -of csv=p=0");
  std::vector<std::string> want;
  std::istringstream in(ref.out);
  std::string line;
  // The filter's tag reads like 0x942C, six characters, of which the last four are the pair.
  // Frames without a tag give no such line, and the count below would then fall short of 12.
  while (std::getline(in, line))
    if (line.size() == 6) want.push_back(line.substr(2, 4));
  ASSERT_EQ(want.size(), 12u) << ref.out;
  const Result r = brm(dir.path, {"-q", "-X", "-c", "3", "-i", "l21.y4m", "-t", "l21.scc"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> got;
  std::istringstream scc(bmt::readFile(dir / "l21.scc"));
  std::string word;
  // Keeps the four-character words, which are the pairs. Timecodes and the first header word are
  // longer, and V1.0, which has the same length, is left out by name.
  while (scc >> word)
    if (word.size() == 4 && word.find(':') == std::string::npos && word != "V1.0") got.push_back(word);
  // The filter prints upper-case digits and the SCC holds lower-case ones, so the case is levelled
  // before comparing.
  for (std::string& w : want)
    for (char& c : w) c = (char)tolower((unsigned char)c);
  EXPECT_EQ(got, want);
  // One line per frame run: the pairs sit on consecutive frames.
  EXPECT_NE(bmt::readFile(dir / "l21.scc").find("\t942c 9420 c845 4c4c 4f80 942f 942c"), std::string::npos)
    << bmt::readFile(dir / "l21.scc");
}

TEST_F(Captions, TextDumpOfThe608Pairs)
{
  const Result r = brm(dir.path, {"-q", "-c", "2", "-i", fixture(), "-t", dir / "dump"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = bmt::readFile(dir / "dump.txt");
  EXPECT_NE(text.find("HELLO WORLD"), std::string::npos) << text;
  EXPECT_NE(text.find("Second caption"), std::string::npos) << text;
  EXPECT_NE(text.find("two rows"), std::string::npos) << text;
  // The same through a text input: SubRip to a temporary SCC to the dump;
  // the temporary file goes at the end.
  bmt::writeFile(dir / "cues.srt", "1\n00:00:01,000 --> 00:00:02,000\nTEXT IN\n");
  ASSERT_EQ(brm(dir.path, {"-q", "-c", "2", "-i", dir / "cues.srt", "-t", dir / "fromsrt"}).status, 0);
  EXPECT_NE(bmt::readFile(dir / "fromsrt.txt").find("TEXT IN"), std::string::npos);
  // No source or target in this directory is named .scc, so any such name in the listing is a
  // temporary file left behind.
  const Result ls = bmt::runShell(dir.path, "ls");
  EXPECT_EQ(ls.out.find(".scc"), std::string::npos) << ls.out;
}

TEST_F(Captions, OutputOverTheSourceIsRefused)
{
  // Works on a copy, because a failed refusal would otherwise destroy the shared fixture.
  const std::string copy = dir / "same.scc";
  bmt::writeFile(copy, bmt::readFile(fixture()));
  const std::string before = bmt::readFile(copy);
  for (const char* type : {"3", "124"}) {
    const Result r = brm(dir.path, {"-q", "-c", type, "-i", copy, "-t", copy});
    EXPECT_NE(r.status, 0) << type;
    // The content is compared for both types with the one read before the loop, so damage from
    // either run shows.
    EXPECT_EQ(bmt::readFile(copy), before) << type;
  }
}

TEST_F(Captions, HostileCaptionFilesGetAMessageAndAStatus)
{
  // One mebibyte of a valid hex digit, so only the word's length is wrong, not its characters.
  const std::string big(1 << 20, 'f');
  const struct {
    const char* name;
    // A std::string rather than a pointer, because the binary case has null bytes at its start and
    // end and is built with an explicit length of 12.
    std::string text;
  } cases[] = {
    {"noheader.scc", "00:00:01:00\t9420\r\n"},
    {"badtc.scc", "Scenarist_SCC V1.0\r\n\r\n00:00:61:00\t9420 9420\r\n"},
    {"badframes.scc", "Scenarist_SCC V1.0\r\n\r\n00:00:01:45\t9420\r\n"},
    {"cuttc.scc", "Scenarist_SCC V1.0\r\n\r\n00:00:0"},
    {"badword.scc", "Scenarist_SCC V1.0\r\n\r\n00:00:01:00\t94z0 9420\r\n"},
    {"longword.scc", "Scenarist_SCC V1.0\r\n\r\n00:00:01:00\t" + big + "\r\n"},
    {"binary.scc", std::string("\x00\xff\x13\x80garbage\x00", 12)},
    {"empty.scc", ""},
    {"badtimes.srt", "1\n00:00:xx,000 --> 00:00:02,000\nText\n"},
    {"cut.srt", "1\n00:00:01,000 --> 00:0"},
    {"noheader.vtt", "00:01.000 --> 00:02.000\nText\n"},
    {"latin.srt", "1\n00:00:01,000 --> 00:00:02,000\n\xE9t\xE9\n"}, // not UTF-8 with -a 1
  };
  for (const auto& c : cases) {
    bmt::writeFile(dir / c.name, c.text);
    for (const char* type : {"3", "100", "2"}) {
      // -q is left out so that the error text can be checked. Twelve files by three types make 36
      // runs, each of which must end by itself with a failure status.
      const Result r = brm(dir.path, {"-a", "1", "-c", type, "-i", dir / c.name, "-t", dir / "hostile"});
      EXPECT_NE(r.status, 0) << c.name << " -c " << type << "\n" << r.out;
      EXPECT_NE(r.status, -1) << "did not exit: " << c.name;
      // The excerpt is cut to 400 characters, which keeps a report short if the program echoes the
      // very long word.
      EXPECT_NE(r.out.find("ERROR"), std::string::npos) << c.name << " -c " << type << "\n" << r.out.substr(0, 400);
    }
  }
}

} // namespace
