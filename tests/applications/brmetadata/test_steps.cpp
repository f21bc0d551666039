// brmetadata's steps beside the captions, run as a user runs them on files
// that ffmpeg makes, and checked with ffmpeg, ffprobe and a loopback server.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "brmetadata_test_util.h"
#include "kvutil.h"

namespace {

using bmt::Result;
using bmt::shellQuote;

// The path of the program under test, fixed when the tests are compiled.
const std::string kProgram = BRMETADATA_PROGRAM;

// Runs the program with `cwd` as its working folder, so plain file names in `args` mean files in
// that folder. The arguments are a list here, while a runShell command is one string whose paths
// need shellQuote.
Result brm(const std::string& cwd, const std::vector<std::string>& args) { return bmt::runProgram(kProgram, cwd, args); }

// Pastes `args` into a shell command as it stands, so the caller quotes filter expressions. A
// failure is recorded here with ffmpeg's own words and also returned, which lets a caller stop at
// once through ASSERT_TRUE.
bool ffmpeg(const std::string& cwd, const std::string& args)
{
  const Result r = bmt::runShell(cwd, "ffmpeg -v error -y " + args);
  if (r.status != 0) ADD_FAILURE() << "ffmpeg " << args << "\n" << r.err;
  return r.status == 0;
}

// Likeness of two pictures in dB, higher being closer. Both are turned into rgb24 first, because a
// JPEG and a PNG would otherwise reach the filter in different pixel formats.
double psnr(const std::string& cwd, const std::string& a, const std::string& b)
{
  // The psnr filter logs its summary at info level on stderr, so the command needs both -v info
  // and 2>&1.
  const Result r = bmt::runShell(cwd, "ffmpeg -v info -i " + shellQuote(a) + " -i " + shellQuote(b) +
                                        " -lavfi '[0]format=rgb24[x];[1]format=rgb24[y];[x][y]psnr' -f null - 2>&1");
  const size_t at = r.out.find("average:");
  // Without a summary the result is -1, which fails a lower bound such as 30.
  if (at == std::string::npos) return -1;
  // The number starts 8 characters on, after "average:". Identical pictures print "inf", which
  // becomes 1000 so that it still compares as an ordinary large number.
  return r.out.compare(at + 8, 3, "inf") == 0 ? 1000.0 : atof(r.out.c_str() + at + 8);
}

// Gives each test a scratch folder of its own, made with the fixture object before SetUp runs. A
// skip or a failed assertion in SetUp keeps the test body from running, so the bodies may count on
// both tools and the folder.
class Steps : public testing::Test {
protected:
  void SetUp() override
  {
    if (!bmt::haveTool("ffmpeg") || !bmt::haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    ASSERT_FALSE(dir.path.empty());
  }
  bmt::TempDir dir;
};

// Ten seconds at 25 frames a second are 250 frames, so a picon every 100 frames means frames 0,
// 100 and 200, written as clip_0.jpg to clip_2.jpg.
TEST_F(Steps, PiconsEveryHundredFramesLookLikeFfmpegsFrames)
{
  ASSERT_TRUE(ffmpeg(dir.path, "-f lavfi -i testsrc2=s=320x240:r=25:d=10 -pix_fmt yuv420p clip.y4m"));
  const Result r = brm(dir.path, {"-q", "-e", "100", "-i", "clip.y4m"});
  ASSERT_EQ(r.status, 0) << r.out;
  // A fourth picon would need frame 300, which the clip does not have.
  EXPECT_FALSE(bmt::exists(dir / "clip_3.jpg"));
  for (int k = 0; k < 3; ++k) {
    const std::string jpg = dir / ("clip_" + std::to_string(k) + ".jpg");
    ASSERT_TRUE(bmt::exists(jpg)) << k;
    const Result probe = bmt::runShell(dir.path, "ffprobe -v error -show_entries stream=codec_name,width,height -of "
                                                 "default=nw=1 " + shellQuote(jpg));
    EXPECT_EQ(probe.out, "codec_name=mjpeg\nwidth=320\nheight=240\n") << k;
    const std::string ref = dir / ("ref_" + std::to_string(k) + ".png");
    // The comma inside eq() is escaped, since a bare one would end the filter in ffmpeg's syntax.
    // The reference is a PNG, so it adds no loss of its own to the comparison.
    ASSERT_TRUE(ffmpeg(dir.path, "-i clip.y4m -vf 'select=eq(n\\," + std::to_string(k * 100) + ")' -frames:v 1 " + ref));
    // JPEG is lossy, so the picon is held to a closeness of 30 dB and not to equal pixels.
    EXPECT_GE(psnr(dir.path, jpg, ref), 30.0) << "picon " << k;
  }
  // One picon of a chosen frame under a chosen name; frame 7, not frame 0.
  ASSERT_EQ(brm(dir.path, {"-q", "-j", "7", "-k", "seven.jpg", "-i", "clip.y4m"}).status, 0);
  ASSERT_TRUE(ffmpeg(dir.path, "-i clip.y4m -vf 'select=eq(n\\,7)' -frames:v 1 ref7.png"));
  ASSERT_TRUE(ffmpeg(dir.path, "-i clip.y4m -vf 'select=eq(n\\,0)' -frames:v 1 ref0.png"));
  EXPECT_GE(psnr(dir.path, dir / "seven.jpg", dir / "ref7.png"), 30.0);
  // A good match with frame 7 alone could hide a wrong pick among similar frames, so frame 0 must
  // also match less well.
  EXPECT_LT(psnr(dir.path, dir / "seven.jpg", dir / "ref0.png"), psnr(dir.path, dir / "seven.jpg", dir / "ref7.png"));
  // A frame past the end: a message and a status.
  const Result past = brm(dir.path, {"-q", "-j", "999", "-k", "past.jpg", "-i", "clip.y4m"});
  EXPECT_NE(past.status, 0);
  EXPECT_NE(past.out.find("Error creating picon"), std::string::npos) << past.out;
}

// Joins three unlike sources of two seconds each. At 25 frames a second that is 50 frames apiece,
// which puts the cuts at frames 50 and 100.
TEST_F(Steps, SceneChangesAreTheCutsScdetFinds)
{
  // The mandelbrot source has no end of its own, so trim gives it one before concat takes it as
  // the last part.
  ASSERT_TRUE(ffmpeg(dir.path, "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i smptebars=s=320x240:r=25:d=2 "
                               "-f lavfi -i mandelbrot=s=320x240:r=25 -filter_complex "
                               "'[2]trim=duration=2,setpts=PTS-STARTPTS[m];[0][1][m]concat=n=3' -pix_fmt yuv420p cuts.y4m"));
  // scdet sets lavfi.scd.time just on frames where it finds a change, and metadata=print logs the
  // frames that carry that key, so each hit in the log is one cut.
  const Result ref = bmt::runShell(dir.path, "ffmpeg -v info -i cuts.y4m -vf scdet=threshold=10,metadata=print:key="
                                             "lavfi.scd.time -f null - 2>&1");
  std::vector<int> want;
  // The key with its equals sign is 15 characters long. Seconds become a frame number by rounding:
  // 2 gives 2 * 25 + 0.5 = 50.5, cut to 50, and a time printed slightly under 2 still gives 50.
  // Stepping `at` on by one keeps find from returning the same hit.
  for (size_t at = 0; (at = ref.out.find("lavfi.scd.time=", at)) != std::string::npos; ++at)
    want.push_back((int)(atof(ref.out.c_str() + at + 15) * 25 + 0.5));
  // The reference is checked against the known cuts first, so a change in ffmpeg's detection shows
  // up here and is not blamed on the program.
  ASSERT_EQ(want, (std::vector<int>{50, 100})) << ref.out;
  const Result r = brm(dir.path, {"-n", "10", "-i", "cuts.y4m"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<int> got;
  // The frame number follows the four characters of "S-> ", and atoi stops at the first character
  // that is not a digit.
  for (size_t at = 0; (at = r.out.find("S-> ", at)) != std::string::npos; ++at) got.push_back(atoi(r.out.c_str() + at + 4));
  EXPECT_EQ(got, want) << r.out;
  EXPECT_NE(r.out.find(", LTC-"), std::string::npos);
  // Quiet prints none of them.
  EXPECT_EQ(brm(dir.path, {"-q", "-n", "10", "-i", "cuts.y4m"}).out, "");
}

// One MXF of 25 frames with a stereo pair serves the whole test: compressed video, single decoded
// pictures, audio and timing are taken from it, then a cut copy and a junk file go through the
// same options.
TEST_F(Steps, RawAndDecodedExtractsEqualFfmpegs)
{
  // With -g 12 frame 1 is predicted from frame 0, so decoding it also proves that the program
  // starts from the earlier frame. The sine source is mono, and -ac 2 makes it the pair that -w
  // needs.
  ASSERT_TRUE(ffmpeg(dir.path, "-f lavfi -i testsrc2=s=720x576:r=25:d=1 -f lavfi -i sine=f=440:r=48000:d=1 -ac 2 "
                               "-c:v mpeg2video -b:v 5M -g 12 -pix_fmt yuv422p -c:a pcm_s16le -f mxf clip.mxf"));
  ASSERT_EQ(brm(dir.path, {"-q", "-v", "ours.m2v", "-i", "clip.mxf"}).status, 0);
  // Stream copy passes the compressed pictures through without encoding them again, which is what
  // allows a comparison byte by byte.
  ASSERT_TRUE(ffmpeg(dir.path, "-i clip.mxf -map 0:v -c copy -f mpeg2video ref.m2v"));
  const std::string ours = bmt::readFile(dir / "ours.m2v");
  // Two empty files would also compare equal, hence the lower bound on the size.
  EXPECT_GT(ours.size(), 10000u);
  // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure's message; the
  // size is printed in their place.
  EXPECT_TRUE(ours == bmt::readFile(dir / "ref.m2v")) << ours.size();

  // -V: frame 1 decoded, in the form of its extension; -v beside it is not run.
  const struct {
    // The output name, whose extension picks the form of the picture.
    const char* name;
    // What makes ffmpeg write the same layout without a header: 720x576 is 1105920 bytes as v210
    // and 829440 as uyvy422.
    const char* ffmpegArgs;
  } pictures[] = {{"pic.v210", "-c:v v210 -f rawvideo"}, {"pic.yuv", "-pix_fmt uyvy422 -f rawvideo"}};
  for (const auto& p : pictures) {
    // A fresh folder for each form, so neither "ref" nor a notrun.m2v can be left over from the
    // round before.
    bmt::TempDir sub;
    // The program runs in `sub`, so the clip is named through `dir`.
    const Result r = brm(sub.path, {"-q", "-V", p.name, "-v", "notrun.m2v", "-i", dir / "clip.mxf"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(bmt::exists(sub / "notrun.m2v"));
    // Frames count from 0, so n equal to 1 selects the second frame.
    ASSERT_TRUE(ffmpeg(sub.path, "-i " + dir / "clip.mxf" + " -vf 'select=eq(n\\,1)' -frames:v 1 " + p.ffmpegArgs + " ref"));
    const std::string got = bmt::readFile(sub / p.name), want = bmt::readFile(sub / "ref");
    EXPECT_EQ(got.size(), want.size()) << p.name;
    EXPECT_TRUE(got == want) << p.name;
  }

  // -w: the first audio pair as a wave file, the samples ffmpeg decodes.
  ASSERT_EQ(brm(dir.path, {"-q", "-w", "pair.wav", "-p", "1", "-i", "clip.mxf"}).status, 0);
  // The hashes cover decoded 16-bit samples and not the files, whose containers differ.
  const Result a = bmt::runShell(dir.path, "ffmpeg -v error -i clip.mxf -map 0:a -f s16le - | md5sum");
  const Result b = bmt::runShell(dir.path, "ffmpeg -v error -i pair.wav -f s16le - | md5sum");
  EXPECT_EQ(a.out, b.out);
  // One second of two 16-bit channels at 48000 is 192000 bytes. The bound shows that the wave file
  // holds about the whole second, which two equal hashes alone would not.
  EXPECT_GT(bmt::readFile(dir / "pair.wav").size(), 190000u);

  // -T 0 times every frame (at most 10000) and reports them.
  const Result t = brm(dir.path, {"-q", "-T", "0", "-i", "clip.mxf"});
  ASSERT_EQ(t.status, 0);
  EXPECT_NE(t.out.find("\nTiming in ms:\nOpen:     "), std::string::npos) << t.out;
  // The clip has 25 frames, well under the limit, so each is timed once. The report is printed in
  // spite of -q.
  EXPECT_NE(t.out.find("\nFrames:   25\nPerFrame: "), std::string::npos) << t.out;

  // Cut media: a message and a status, no crash.
  const std::string whole = bmt::readFile(dir / "clip.mxf");
  // The first third keeps the head of the MXF, while the end with its footer is gone and the
  // picture data stops part way.
  bmt::writeFile(dir / "cut.mxf", whole.substr(0, whole.size() / 3));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
         {"-q", "-v", "cut.m2v", "-i", "cut.mxf"}, {"-q", "-V", "cut.v210", "-i", "cut.mxf"},
         {"-q", "-e", "5", "-i", "cut.mxf"}, {"-q", "-c", "3", "-i", "cut.mxf"}}) {
    const Result c = brm(dir.path, args);
    // These runs may end with 0 or with an error status; a negative status is what fails. The
    // option under test, args[1], names the case in the message.
    EXPECT_GE(c.status, 0) << args[1];
  }
  // Nothing in this file can be read as MXF, so here, unlike with the cut file, an error status
  // and a message are required.
  bmt::writeFile(dir / "junk.mxf", std::string(4096, '\x06'));
  const Result j = brm(dir.path, {"-q", "-V", "j.v210", "-i", "junk.mxf"});
  EXPECT_NE(j.status, 0);
  EXPECT_NE(j.out.find("ERROR"), std::string::npos) << j.out;
}

// Builds small folder trees in the layouts of many cameras and recorders, lists each with -z and
// compares the printed kind and clips with a table.
TEST_F(Steps, CardFoldersListTheirClips)
{
  // 0.2 seconds are five frames, enough for a file that opens and small enough to copy many times.
  ASSERT_TRUE(ffmpeg(dir.path, "-f lavfi -i testsrc2=s=320x240:r=25:d=0.2 -c:v mpeg2video -f mxf clip.mxf"));
  // Each kind's folder tree; "f" files are copies of the MXF, others are
  // made empty (the listing reads names, not contents).
  const char* tree[] = {
    "p2/CONTENTS/VIDEO/0001AB.MXF:f", "p2/CONTENTS/VIDEO/0002CD.MXF:f", "p2/CONTENTS/CLIP/0001AB.XML",
    "p2/CONTENTS/CLIP/0002CD.XML", "p2/CONTENTS/AUDIO/0001AB00.MXF",
    "xd/Clip/C0001.MXF:f", "xd/Clip/C0002.MXF:f", "xd/MEDIAPRO.XML", "xd/Sub/C0001S01.MXF",
    "plain/a.mxf:f",
    "p2b/CONTENTS/AVCLIP/0001XY.MXF:f", "p2b/CONTENTS/AVCLIP/0002XY.MXF:f", "p2b/CONTENTS/CLIP/0001XY.XML",
    "xf/CONTENTS/CLIPS001/AA0001/AA000101.MXF:f", "xf/CONTENTS/CLIPS001/AA0001/AA000102.MXF",
    "xf/CONTENTS/CLIPS001/AA0001/AA0001.XML", "xf/CONTENTS/CLIPS001/AA0002/AA000201.MXF",
    "gf/VIDEO/CLIP0001.MXF:f", "gf/AUDIO/CLIP0001A1.MXF", "gf/GFPACK.XML",
    "xs/PRIVATE/M4ROOT/CLIP/C0001.MP4", "xs/PRIVATE/M4ROOT/CLIP/C0002.MP4", "xs/PRIVATE/M4ROOT/CLIP/C0001M01.XML",
    "avchd/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "avchd/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS",
    "avchd/PRIVATE/AVCHD/BDMV/index.bdmv",
    "bd/BDMV/STREAM/00000.m2ts", "bd/BDMV/index.bdmv",
    "red/A001_0101.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D",
    "red/A001_0101.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_002.R3D",
    "red/A001_0101.RDM/A001_C002_0101CD.RDC/A001_C002_0101CD_001.R3D",
    "gem/GEMINI/CLIP001/CLIP001_000000.dpx", "gem/GEMINI/CLIP001/CLIP001_000001.dpx",
    "gem/GEMINI/CLIP002/CLIP002_000000.dpx",
    "ari/A001C001/A001C001.0000001.ari", "ari/A001C001/A001C001.0000002.ari",
    "ari/A001C002/A001C002.0000001.ari",
    "cdx/A002C003_0001.arx", "cdx/A002C003_0002.arx",
    "rmf/AA0001/AA0001_000001.rmf", "rmf/AA0001/AA0001_000002.rmf",
    "j2k/take_0001.j2c", "j2k/take_0002.j2c", "j2k/other_0001.j2c",
    "hdv/tape01.m2t", "hdv/tape02.m2t",
    "seq/shot_0001.dpx", "seq/shot_0002.dpx", "seq/shot_0003.dpx",
    "lc/contents/clips001/bb0001/bb000101.mxf",
  };
  for (const char* t : tree) {
    std::string path = t;
    // The mark is looked for at the end and then cut off, so "plain/a.mxf:f" becomes a copy at
    // "plain/a.mxf". The length test comes first because size() - 2 would wrap around for a
    // shorter string.
    const bool full = path.size() > 2 && path.compare(path.size() - 2, 2, ":f") == 0;
    if (full) path.resize(path.size() - 2);
    const std::string at = dir / path;
    // The tree names files alone, so the folders above each one are made here. mkdir -p accepts
    // those that an earlier entry has made.
    ASSERT_EQ(bmt::runShell(dir.path, "mkdir -p " + shellQuote(at.substr(0, at.rfind('/')))).status, 0);
    if (full) ASSERT_EQ(bmt::runShell(dir.path, "cp clip.mxf " + shellQuote(at)).status, 0);
    else bmt::writeFile(at, "");
  }
  // One row for each run. A clip of several files appears once, under its first file:
  // CLIP001_000000.dpx stands for the frame after it too, and AA000101.MXF for AA000102.MXF. Side
  // files such as XML and separate audio do not appear.
  const struct {
    // Given to -i relative to the scratch folder. The red tree is listed from two levels, with the
    // same clips expected from both.
    const char* folder;
    const char* kind;
    // In the order of the listing, which follows the names: other_0001.j2c comes before
    // take_0001.j2c although it is made later.
    std::vector<std::string> clips;
  } cases[] = {
    {"p2", "dkvP2Atom", {"p2/CONTENTS/VIDEO/0001AB.MXF", "p2/CONTENTS/VIDEO/0002CD.MXF"}},
    {"xd", "dkvXDCam", {"xd/Clip/C0001.MXF", "xd/Clip/C0002.MXF"}},
    {"plain", "dkvFileDir", {"plain/a.mxf"}},
    {"p2b", "dkvP2OP1b", {"p2b/CONTENTS/AVCLIP/0001XY.MXF", "p2b/CONTENTS/AVCLIP/0002XY.MXF"}},
    {"xf", "dkvCanonXF", {"xf/CONTENTS/CLIPS001/AA0001/AA000101.MXF", "xf/CONTENTS/CLIPS001/AA0002/AA000201.MXF"}},
    {"gf", "dkvGF", {"gf/VIDEO/CLIP0001.MXF"}},
    {"xs", "dkvXAVCS", {"xs/PRIVATE/M4ROOT/CLIP/C0001.MP4", "xs/PRIVATE/M4ROOT/CLIP/C0002.MP4"}},
    {"avchd", "dkvAVCHD", {"avchd/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "avchd/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS"}},
    {"bd", "dkvBDMV", {"bd/BDMV/STREAM/00000.m2ts"}},
    {"red", "dkvRed", {"red/A001_0101.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D",
                       "red/A001_0101.RDM/A001_C002_0101CD.RDC/A001_C002_0101CD_001.R3D"}},
    {"red/A001_0101.RDM", "dkvRed", {"red/A001_0101.RDM/A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D",
                                     "red/A001_0101.RDM/A001_C002_0101CD.RDC/A001_C002_0101CD_001.R3D"}},
    {"gem", "dkvGemini", {"gem/GEMINI/CLIP001/CLIP001_000000.dpx", "gem/GEMINI/CLIP002/CLIP002_000000.dpx"}},
    {"ari", "dkvArriRaw", {"ari/A001C001/A001C001.0000001.ari", "ari/A001C002/A001C002.0000001.ari"}},
    {"cdx", "dkvCodex", {"cdx/A002C003_0001.arx"}},
    {"rmf", "dkvC500", {"rmf/AA0001/AA0001_000001.rmf"}},
    {"j2k", "dkvGVJpeg2000", {"j2k/other_0001.j2c", "j2k/take_0001.j2c"}},
    {"hdv", "dkvHDV", {"hdv/tape01.m2t", "hdv/tape02.m2t"}},
    {"seq", "dkvHasSequences", {"seq/shot_0001.dpx"}},
    // Names in another letter case are the same card; a card's inner
    // folder without files is a plain folder of no clips.
    {"lc", "dkvCanonXF", {"lc/contents/clips001/bb0001/bb000101.mxf"}},
    {"xf/CONTENTS", "dkvFileDir", {}},
  };
  for (const auto& c : cases) {
    const Result r = brm(dir.path, {"-q", "-z", "-i", c.folder});
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole output is built and compared, so a surplus line fails as well as a missing one.
    // Paths are expected in full although -i was relative, and a row without clips expects the
    // heading alone.
    std::string want = std::string("\nListing clips of type ") + c.kind + " type from <" + dir / c.folder + ">\n";
    // Clips are numbered from 0, so the second one of "xd" is expected as "1: <" and the full path
    // of C0002.MXF.
    for (size_t i = 0; i < c.clips.size(); ++i) want += std::to_string(i) + ": <" + dir / c.clips[i] + ">\n";
    EXPECT_EQ(r.out, want) << c.folder;
  }
  // The listed clips are the files themselves: the first P2 clip opens.
  const Result probe = bmt::runShell(dir.path, "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1:nk=1 "
                                               "p2/CONTENTS/VIDEO/0001AB.MXF");
  EXPECT_EQ(probe.out, "mpeg2video\n");
  const Result none = brm(dir.path, {"-q", "-z", "-i", "nofolder"});
  // A folder without clips ends with 0, as the last row above shows, but one that does not exist
  // is an error.
  EXPECT_EQ(none.status, 255);
  EXPECT_NE(none.out.find("Unknown directory type!!!"), std::string::npos);
}

// A loopback HTTP server (python3) that records every request it gets.
class RecordingServer {
public:
  // Starts the server and returns once it has told its port. The script binds to port 0, so the
  // system picks a free one and parallel runs do not collide. It writes the number to port.tmp and
  // renames that to "port", so the wait below cannot read a half-written number. By then the
  // socket is listening and a request can be sent at once.
  explicit RecordingServer(const std::string& folder) : m_folder(folder)
  {
    const std::string script = folder + "/server.py";
    bmt::writeFile(script,
                   "import http.server, json, sys, os\n"
                   "class H(http.server.BaseHTTPRequestHandler):\n"
                   "    def do_PATCH(self):\n"
                   "        n = int(self.headers.get('Content-Length', 0))\n"
                   "        body = self.rfile.read(n).decode('utf-8', 'replace')\n"
                   "        with open(sys.argv[1] + '/requests.jsonl', 'a') as f:\n"
                   "            f.write(json.dumps({'method': 'PATCH', 'path': self.path, 'body': body}) + '\\n')\n"
                   "        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers()\n"
                   "        self.wfile.write(b'ok')\n"
                   "    do_GET = do_PUT = do_POST = do_PATCH\n"
                   "    def log_message(self, *a): pass\n"
                   "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                   "open(sys.argv[1] + '/port.tmp', 'w').write(str(s.server_address[1]))\n"
                   "os.rename(sys.argv[1] + '/port.tmp', sys.argv[1] + '/port')\n"
                   "s.serve_forever()\n");
    // The child turns into python3. If that fails it leaves through _exit, since exit would run
    // the test program's own exit handlers a second time, in the child.
    m_pid = fork();
    if (m_pid == 0) {
      execlp("python3", "python3", script.c_str(), folder.c_str(), (char*)nullptr);
      _exit(127);
    }
    // Generous: python starts slowly on a loaded machine under sanitizers.
    for (int i = 0; i < 1200 && !bmt::exists(folder + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The wait is at most 1200 times 50 ms, one minute. A text without a number gives 0, which the
    // test takes as a server that did not start.
    port = atoi(bmt::readFile(folder + "/port").c_str());
  }
  ~RecordingServer()
  {
    // The pid is -1 when fork failed, and kill with -1 would signal every process the user may
    // signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int st = 0;
      // Waiting collects the ended child, and the server has stopped using the folder by the time
      // its owner removes it.
      waitpid(m_pid, &st, 0);
    }
  }
  // One JSON object a line, in order of arrival. The script closes the file before it answers, so
  // a request is in here by the time its sender has the reply.
  std::string requests() const { return bmt::readFile(m_folder + "/requests.jsonl"); }
  int port = 0;

private:
  std::string m_folder;
  pid_t m_pid = -1;
};

// Runs a caption conversion with -h 0, with -h 7 and against an address where no server answers.
// The program is a process of its own, so it learns the address from the store's file, which this
// test writes first.
TEST_F(Steps, ClipIdentifierPatchesTheAssetWithJson)
{
  if (!bmt::haveTool("python3")) GTEST_SKIP() << "python3 missing";
  bmt::TempDir server;
  // Declared after its folder and so destroyed before it: the server stops first, then the folder
  // goes.
  RecordingServer srv(server.path);
  ASSERT_GT(srv.port, 0);
  // The server address comes from the shared configuration store.
  bmt::TempDir config;
  const char* before = getenv("LUMRIX_CONFIG_DIR");
  // Copied, because the text getenv returns may change with the setenv below. An empty string
  // stands for a variable that was not set.
  const std::string storeBefore = before ? before : "";
  setenv("LUMRIX_CONFIG_DIR", config.path.c_str(), 1);
  kvCFGClose(KV_CFG_SHARED, 0);  // an earlier case may have opened the store elsewhere
  const std::string address = "http://127.0.0.1:" + std::to_string(srv.port);
  char text[256];
  snprintf(text, sizeof text, "%s", address.c_str());
  // The length counts the ending zero.
  uint32_t len = (uint32_t)strlen(text) + 1;
  ASSERT_EQ(kvCFGValueString(-1, "XJQ\\Config", "vOREServer", text, &len, 1), 0);
  // Without the save the address would stay in this process, where the program cannot see it.
  ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);

  const std::string fixture = std::string(getenv("LUMRIX_TEST_DATA")) + "/captions/two_captions.scc";
  // A name with characters JSON must escape.
  const std::string out = dir / "q\"uote\\d.scc";
  // Set in front of the command, the variable holds for that one run and leads the program to the
  // store written above.
  const std::string env = "LUMRIX_CONFIG_DIR=" + shellQuote(config.path) + " ";
  Result r = bmt::runShell(dir.path, env + shellQuote(kProgram) + " -q -c 3 -h 0 -i " + shellQuote(fixture) + " -t " +
                                       shellQuote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(srv.requests(), "") << "-h 0 sends nothing";
  r = bmt::runShell(dir.path, env + shellQuote(kProgram) + " -q -c 3 -h 7 -i " + shellQuote(fixture) + " -t " +
                                shellQuote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string reqs = srv.requests();
  ASSERT_FALSE(reqs.empty());
  // Python parses twice, first the recorded line and then the body inside it. A quote or backslash
  // sent without escaping makes the second parse fail, and so the script's status. It also insists
  // on a single request, which shows that the -h 0 run added none.
  const std::string script = "import json,sys\n"
                             "r=[json.loads(l) for l in open(sys.argv[1])]\n"
                             "assert len(r)==1, r\n"
                             "b=json.loads(r[0]['body'])\n"
                             "print(r[0]['method'], r[0]['path'])\n"
                             "print(b['subtitle']['title'])\n"
                             "print(b['subtitle']['subtitleFile'])\n";
  bmt::writeFile(server / "check.py", script);
  const Result check = bmt::runShell(server.path, "python3 check.py requests.jsonl");
  ASSERT_EQ(check.status, 0) << check.err << reqs;
  // The number given to -h ends the path. The title is the bare file name, while subtitleFile is
  // the full path.
  EXPECT_EQ(check.out, "PATCH /emamrestapi/api/v1/assets/7\nq\"uote\\d.scc\n" + out + "\n");

  // A dead server: the conversion is written, the run reports the failure.
  len = sizeof "http://127.0.0.1:1";
  snprintf(text, sizeof text, "http://127.0.0.1:1");
  ASSERT_EQ(kvCFGValueString(-1, "XJQ\\Config", "vOREServer", text, &len, 1), 0);
  ASSERT_EQ(kvCFGSave(-1, nullptr, 0), 0);
  r = bmt::runShell(dir.path, env + shellQuote(kProgram) + " -q -c 3 -h 8 -i " + shellQuote(fixture) + " -t " +
                                shellQuote(dir / "dead.scc"));
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(bmt::exists(dir / "dead.scc"));
  // Closed before the variable is put back, so that a later test opens the store in its own place
  // and does not go on with this one.
  kvCFGClose(KV_CFG_SHARED, 0);
  if (storeBefore.empty())
    unsetenv("LUMRIX_CONFIG_DIR");
  else
    setenv("LUMRIX_CONFIG_DIR", storeBefore.c_str(), 1);
}

} // namespace
