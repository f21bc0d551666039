// branalyze as its users meet it: the command line, and runs of the program
// on 4:2:2 clips made by ffmpeg, checked against ffmpeg's psnr and ssim
// filters, the sqlite3 program and the files it leaves.
#include <gtest/gtest.h>

#include <math.h>

#include <map>

#include "branalyze.h"
#include "branalyze_test_util.h"
#include "kvvideo.h"

namespace {

using bt::Result;
using bt::runProgram;
using bt::splitFields;
using bt::splitLines;
using bt::sql;

// ---------------------------------------------------------------------------
// Command line

struct ParseCase {
  std::vector<std::string> args;
  branalyze::CommandLine result;
  uint32_t options;
  uint32_t depth, first, comparedFirst, step, limit;
};

TEST(CommandLine, OptionTable)
{
  using branalyze::CommandLine;
  constexpr uint32_t P = KVVA_OPT_PSNR, G = KVVA_OPT_GLOBAL, SQ = KVVA_OPT_SSIM_SQUARE, SG = KVVA_OPT_SSIM_GAUSS,
                     M = KVVA_OPT_MSSSIM, MC = KVVA_OPT_MSSSIM_CHROMA, NL = UINT32_MAX;
  const ParseCase cases[] = {
    {{"-q", "-a", "r", "-b", "c", "-p", "0"}, CommandLine::Run, P, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-g", "2", "-s", "1", "-m", "0"}, CommandLine::Run, G | SG | M, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-s", "0"}, CommandLine::Run, SQ, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-m", "1"}, CommandLine::Run, M | MC, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-m", "x"}, CommandLine::Run, M, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-s", "x"}, CommandLine::Run, SQ, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-s", "10"}, CommandLine::Run, SG, 8, 0, 0, 1, NL},
    // -g takes the next word as its value, whatever it holds.
    {{"-q", "-a", "r", "-b", "c", "-g", "-p"}, CommandLine::Run, G, 8, 0, 0, 1, NL},
    {{"-qf5", "-a", "r", "-b", "c", "-p", "0"}, CommandLine::Run, P, 8, 5, 5, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p0", "-f", "5", "-x", "7", "-n", "3", "-l", "9"}, CommandLine::Run, P, 8, 5, 7, 3, 9},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-n", "0"}, CommandLine::Run, P, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-f", "abc"}, CommandLine::Run, P, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-d", "10"}, CommandLine::Run, P, 10, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "--", "-z"}, CommandLine::Run, P, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "extra", "-z"}, CommandLine::Run, P, 8, 0, 0, 1, NL},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-d", "16"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},
    {{"-q", "-a", "r", "-b", "c"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},            // no check asked for
    {{"-q", "-a", "r", "-p", "0"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},            // no compared file
    {{"-q", "-b", "c", "-p", "0"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},            // no reference
    {{"-q", "-a", "r", "-b", "c", "-p"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},      // value missing
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-z"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},
    {{"-q", "-a", "r", "-b", "c", "-p", "0", "-f", "-3"}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},
    {{"-q", "--help"}, CommandLine::Help, 0, 0, 0, 0, 0, 0},
    {{}, CommandLine::Usage, 0, 0, 0, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> words = c.args;
    words.insert(words.begin(), "branalyze");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    branalyze::Settings s;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const CommandLine r = branalyze::parseCommandLine((int)argv.size(), argv.data(), &s, nullptr);
    ASSERT_EQ(r, c.result) << joined;
    if (r != CommandLine::Run) continue;
    EXPECT_EQ(s.options, c.options) << joined;
    EXPECT_EQ(s.depth, c.depth) << joined;
    EXPECT_EQ(s.first, c.first) << joined;
    EXPECT_EQ(s.comparedFirst, c.comparedFirst) << joined;
    EXPECT_EQ(s.step, c.step) << joined;
    EXPECT_EQ(s.limit, c.limit) << joined;
    EXPECT_EQ(s.reference, "r");
    EXPECT_EQ(s.compared, "c");
  }
}

// What the program prints and answers for command lines that do not run.
TEST(CommandLine, ProgramUsageAndExitStatus)
{
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage;
    bool banner;
  } cases[] = {
    {{}, 255, true, true},
    {{"--help"}, 0, true, true},
    {{"-a", "r", "-b", "c"}, 255, true, true},
    {{"-a", "r", "-b", "c", "-p", "0", "-d", "16"}, 255, true, true},
    {{"-a", "r", "-b", "c", "-p", "0", "-z"}, 255, true, true},
    {{"-a", "r", "-b", "c", "-p"}, 255, true, true},
    {{"-q", "-a", "r", "-b", "c"}, 255, false, false},   // quiet first: nothing at all
    {{"-a", "r", "-q", "-b", "c"}, 255, false, true},    // quiet later: the banner was out already
  };
  bt::TempDir dir;
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Result r = runProgram(dir.path, c.args);
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.out.find("Usage:  ") != std::string::npos, c.usage) << joined << "\n" << r.out;
    EXPECT_EQ(r.out.find("Version: 8.0.154") != std::string::npos, c.banner) << joined;
    if (!c.usage && !c.banner) {
      EXPECT_EQ(r.out, "") << joined;
    }
    if (c.usage) {
      EXPECT_NE(r.out.find("\t-o [targetfile]  Optional, csv or db output name (or '-o i' to generate the file name)\n"),
                std::string::npos);
    }
  }
}

TEST(StereoFile, NameRulesAndEscaping)
{
  const std::pair<const char*, const char*> names[] = {
    {"/qc/clip.qc.db", "/qc/clip.kv3d"}, {"/qc/clip.db", "/qc/clip.kv3d"},
    {"/qc/report.csv", "/qc/report.kv3d"}, {"/qc/x.DB", "/qc/x.kv3d"},
    {"/qc/plain", "/qc/plain.kv3d"},
  };
  for (const auto& n : names) EXPECT_EQ(branalyze::stereoFileName(n.first), n.second) << n.first;

  std::string out;
  ASSERT_TRUE(branalyze::xmlEscape("a&b<c>\"d'e\tf", &out));
  EXPECT_EQ(out, "a&amp;b&lt;c&gt;&quot;d&apos;e&#9;f");
  EXPECT_FALSE(branalyze::xmlEscape(std::string("bell\x07"), &out));
}

// ---------------------------------------------------------------------------
// Runs on clips

class Branalyze : public ::testing::Test {
protected:
  // The clips, made once for all test processes: in a folder of their own
  // that appears complete or not at all.
  static bool makeClips(std::string* folder)
  {
    const std::string cache = BRANALYZE_CLIP_CACHE;
    if (bt::exists(cache + "/complete")) {
      *folder = cache;
      return true;
    }
    std::string tmpl = cache + ".tmpXXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv422p src.y4m"
                       " && cp src.y4m same.y4m"
                       " && ffmpeg -v error -y -f lavfi -i color=c=gray:size=320x240:rate=25 -frames:v 10 -pix_fmt yuv422p gray.y4m"
                       " && ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10 -pix_fmt yuv422p small.y4m";
    // Encoded at several qualities and decoded back to 4:2:2.
    for (int q : kQualities)
      make += " && ffmpeg -v error -y -i src.y4m -c:v mjpeg -q:v " + std::to_string(q) +
              " -f avi - | ffmpeg -v error -y -f avi -i - -pix_fmt yuv422p q" + std::to_string(q) + ".y4m";
    make += " && touch complete";
    const Result r = bt::runShell(tmpl, make);
    if (r.status != 0) {
      fprintf(stderr, "making the clips failed: %s\n", r.err.c_str());
      bt::runShell("/", "rm -rf " + bt::shellQuote(tmpl));
      return false;
    }
    // Another test process may have been faster; its clips are as good.
    if (rename(tmpl.c_str(), cache.c_str()) != 0) bt::runShell("/", "rm -rf " + bt::shellQuote(tmpl));
    *folder = cache;
    return bt::exists(cache + "/complete");
  }

  static void SetUpTestSuite()
  {
    s_ready = false;
    if (bt::runShell("/", "ffmpeg -version && sqlite3 -version").status != 0) return;
    std::string clips;
    if (!makeClips(&clips)) return;
    // Each test process works in a folder of its own, beside links to the clips.
    s_dir = new bt::TempDir;
    const Result r = bt::runShell(s_dir->path, "ln -s " + bt::shellQuote(clips) + "/*.y4m .");
    s_ready = r.status == 0;
  }
  static void TearDownTestSuite()
  {
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override
  {
    if (!s_ready) GTEST_SKIP() << "ffmpeg or sqlite3 missing";
  }

  static std::string path(const std::string& name) { return *s_dir / name; }
  static Result branalyze(const std::vector<std::string>& args, const std::string& env = "")
  {
    return runProgram(s_dir->path, args, env);
  }

  // Per-frame values of an ffmpeg filter through its metadata, by key.
  static std::map<std::string, std::vector<double>> ffmpegMetadata(const std::string& cmp, const char* filter)
  {
    const std::string file = "meta_" + cmp + "_" + filter + ".txt";
    bt::runShell(s_dir->path, "ffmpeg -v error -i " + cmp + " -i src.y4m -lavfi \"" + filter +
                                  ",metadata=mode=print:file=" + file + "\" -f null -");
    std::map<std::string, std::vector<double>> values;
    for (const std::string& line : splitLines(bt::readFile(path(file)))) {
      const size_t eq = line.find('=');
      if (line.rfind("lavfi.", 0) == 0 && eq != std::string::npos)
        values[line.substr(0, eq)].push_back(strtod(line.c_str() + eq + 1, nullptr));
    }
    return values;
  }

  // The summary line of ffmpeg's psnr filter: y, u, v.
  static std::vector<double> ffmpegPsnrSummary(const std::string& cmp)
  {
    const Result r = bt::runShell(s_dir->path, "ffmpeg -hide_banner -i " + cmp + " -i src.y4m -lavfi psnr -f null -");
    std::vector<double> v;
    for (const char* key : {" y:", " u:", " v:"}) {
      const size_t at = r.err.find("PSNR");
      const size_t k = at == std::string::npos ? at : r.err.find(key, at);
      v.push_back(k == std::string::npos ? NAN : strtod(r.err.c_str() + k + 3, nullptr));
    }
    return v;
  }

  struct Csv {
    std::vector<std::string> lines;
    std::vector<std::string> columns;           // of the metric header line
    std::vector<std::vector<double>> frames;    // frame number first
    std::vector<double> averages;
  };
  static Csv readCsv(const std::string& text)
  {
    Csv c;
    c.lines = splitLines(text);
    for (const std::string& l : c.lines) {
      std::vector<std::string> f = splitFields(l);
      if (f[0] == "Frame") {
        c.columns = f;
      } else if (f[0] == "Average") {
        for (size_t i = 1; i < f.size(); ++i)
          if (!f[i].empty()) c.averages.push_back(strtod(f[i].c_str(), nullptr));
      } else if (!c.columns.empty() && !f[0].empty() && isdigit((unsigned char)f[0][0]) && f.size() == c.columns.size()) {
        std::vector<double> row;
        for (const auto& x : f) row.push_back(strtod(x.c_str(), nullptr));
        c.frames.push_back(row);
      }
    }
    return c;
  }

  static constexpr int kQualities[] = {2, 10, 31};
  static bt::TempDir* s_dir;
  static bool s_ready;
};

bt::TempDir* Branalyze::s_dir = nullptr;
bool Branalyze::s_ready = false;
constexpr int Branalyze::kQualities[];

TEST_F(Branalyze, PsnrAndSsimMatchFfmpegAtSeveralQualities)
{
  const char* expectedVerdict[] = {"PASS", "PASS", "WARN"}; // PSNR-Y about 50, 39 and 32 dB
  for (size_t qi = 0; qi < 3; ++qi) {
    const std::string cmp = "q" + std::to_string(kQualities[qi]) + ".y4m";
    const std::string out = path("q" + std::to_string(kQualities[qi]) + ".csv");
    const Result r = branalyze({"-q", "-a", "src.y4m", "-b", cmp, "-p", "0", "-s", "0", "-g", "1", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Csv csv = readCsv(bt::readFile(out));
    ASSERT_EQ(csv.columns, (std::vector<std::string>{"Frame", "PSNR-Y", "PSNR-CB", "PSNR-CR", "SSIM-Y", "SSIM-CB", "SSIM-CR"}));
    ASSERT_EQ(csv.frames.size(), 10u) << cmp;

    auto psnr = ffmpegMetadata(cmp, "psnr");
    auto ssim = ffmpegMetadata(cmp, "ssim");
    const char* psnrKeys[] = {"lavfi.psnr.psnr.y", "lavfi.psnr.psnr.u", "lavfi.psnr.psnr.v"};
    const char* ssimKeys[] = {"lavfi.ssim.Y", "lavfi.ssim.U", "lavfi.ssim.V"};
    for (size_t f = 0; f < 10; ++f) {
      EXPECT_EQ(csv.frames[f][0], (double)f);
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(psnr[psnrKeys[c]].size(), 10u);
        ASSERT_EQ(ssim[ssimKeys[c]].size(), 10u);
        EXPECT_NEAR(csv.frames[f][1 + c], psnr[psnrKeys[c]][f], 0.01) << cmp << " frame " << f << " " << psnrKeys[c];
        EXPECT_NEAR(csv.frames[f][4 + c], ssim[ssimKeys[c]][f], 0.001) << cmp << " frame " << f << " " << ssimKeys[c];
      }
    }
    const std::vector<double> summary = ffmpegPsnrSummary(cmp);
    ASSERT_EQ(csv.averages.size(), 6u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(csv.averages[c], summary[c], 0.01) << cmp << " average " << c;

    // The verdict heads the report, decided by the PSNR-Y average.
    char head[64];
    snprintf(head, sizeof head, "%s,Q=%9f,", expectedVerdict[qi], csv.averages[0]);
    EXPECT_EQ(csv.lines[0].rfind(head, 0), 0u) << csv.lines[0];
    EXPECT_EQ(csv.lines[1], "Reference File,,,,,,,,,, \"" + path("src.y4m") + "\"");
    EXPECT_EQ(csv.lines[4], "Height,240,240,");
    EXPECT_EQ(csv.lines[6], "Video Length,10,10,");
    EXPECT_EQ(csv.lines[7], "FRAME ANALYSIS START");
    EXPECT_EQ(csv.lines[csv.lines.size() - 2], "FRAME ANALYSIS END");
  }
}

TEST_F(Branalyze, IdenticalFilesGiveTheCapValues)
{
  const std::string out = path("same.csv");
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "same.y4m", "-p", "0", "-s", "1", "-m", "0", "-g", "1", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Csv csv = readCsv(bt::readFile(out));
  ASSERT_EQ(csv.frames.size(), 10u);
  ASSERT_EQ(csv.columns.size(), 8u); // Frame, 3 PSNR, 3 SSIM, MS-SSIM-Y
  for (const auto& row : csv.frames) {
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(row[c], KVVA_PSNR_MAX);
    for (int c = 4; c <= 7; ++c) EXPECT_EQ(row[c], 1.0);
  }
  EXPECT_EQ(csv.lines[0], "PASS,Q=148.000000,  ");
  EXPECT_EQ(splitLines(bt::readFile(out)).back(),
            "Average,148.000000,148.000000,148.000000,1.000000,1.000000,1.000000,1.000000,");
}

TEST_F(Branalyze, VerdictFollowsThresholds)
{
  struct Case {
    const char* cmp;
    std::vector<std::string> metrics;
    const char* verdict;
  } cases[] = {
    {"gray.y4m", {"-p", "0"}, "FAIL"},   // PSNR-Y about 13 dB
    {"gray.y4m", {"-m", "0"}, "FAIL"},   // MS-SSIM decides without PSNR
    {"q10.y4m", {"-m", "0"}, "PASS"},
    {"gray.y4m", {"-s", "0"}, "PASS"},   // SSIM alone sets no threshold
  };
  for (const Case& c : cases) {
    const std::string out = path("verdict.csv");
    std::vector<std::string> args = {"-q", "-a", "src.y4m", "-b", c.cmp, "-g", "1", "-o", out};
    args.insert(args.end(), c.metrics.begin(), c.metrics.end());
    const Result r = branalyze(args);
    EXPECT_EQ(r.status, 0) << c.cmp << " " << c.metrics[0];
    const std::string text = bt::readFile(out);
    EXPECT_EQ(text.substr(0, 5), std::string(c.verdict) + ",") << c.cmp << " " << c.metrics[0] << "\n" << text;
  }
}

TEST_F(Branalyze, ReportOnStandardOutputInTheCLocale)
{
  // Quiet as the first word: standard output holds the report alone.
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-l", "3"}, "LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "Frame,PSNR-Y,PSNR-CB,PSNR-CR");
  const std::vector<std::string> f = splitFields(lines[1]);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "0");
  EXPECT_NE(f[1].find('.'), std::string::npos) << f[1];
  EXPECT_EQ(f[1].size() - f[1].find('.'), 7u) << f[1]; // six decimals
}

TEST_F(Branalyze, GeneratedNameAndTenBitComparison)
{
  ASSERT_EQ(bt::runShell(s_dir->path, "mkdir -p gen && cp q10.y4m gen/clip.y4m").status, 0);
  Result r = branalyze({"-q", "-a", "src.y4m", "-b", "gen/clip.y4m", "-p", "0", "-o", "i"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Csv eight = readCsv(bt::readFile(path("gen/clip.csv")));
  ASSERT_EQ(eight.frames.size(), 10u);
  EXPECT_TRUE(bt::exists(path("gen/clip.kv3d")));

  r = branalyze({"-q", "-a", "src.y4m", "-b", "gen/clip.y4m", "-p", "0", "-d", "10", "-o", path("gen/ten.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Csv ten = readCsv(bt::readFile(path("gen/ten.csv")));
  ASSERT_EQ(ten.frames.size(), 10u);
  // The same pictures widened to 10 bits: the same PSNR within the
  // rounding of the widening.
  for (size_t f = 0; f < 10; ++f)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(ten.frames[f][c], eight.frames[f][c], 0.2) << f << " " << c;
}

// ---------------------------------------------------------------------------
// Analysis database

constexpr const char* kLegend =
  "1|PSNR_Y|double|0|148|0|148||0\n2|PSNR_CB|double|0|148|0|148||0\n3|PSNR_CR|double|0|148|0|148||0\n"
  "4|SSIM_Y|double|0|1|0|1||0\n5|SSIM_CB|double|0|1|0|1||0\n6|SSIM_CR|double|0|1|0|1||0\n"
  "7|MS_SSIM_Y|double|0|1|0|1||%d\n8|MS_SSIM_CB|double|0|1|0|1||%d\n9|MS_SSIM_CR|double|0|1|0|1||%d\n";

// The legend after PSNR and SSIM runs, with the rules of the MS-SSIM rows.
std::string legend(int msssimY, int msssimChroma)
{
  char buf[1024];
  snprintf(buf, sizeof buf, kLegend, msssimY, msssimChroma, msssimChroma);
  return buf;
}

TEST_F(Branalyze, DatabaseTablesAndRows)
{
  const std::string db = path("step.qc.db");
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-s", "0", "-m", "0", "-n", "2", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "journal_mode = wal\n\n");
  EXPECT_EQ(sql(db, ".tables"), "qc_fr_data    qc_fr_legend  qc_meta     \n");
  EXPECT_EQ(sql(db, "SELECT typeof(id), typeof(min), typeof(center), typeof(displayrule) FROM qc_fr_legend WHERE id=1"),
            "integer|text|text|integer\n");
  // MS-SSIM of Y only: the chroma curves are not offered.
  EXPECT_EQ(sql(db, "SELECT * FROM qc_fr_legend ORDER BY id"), legend(0, -1));
  EXPECT_EQ(sql(db, "SELECT group_concat(id) FROM qc_fr_data"), "0,2,4,6,8\n");
  EXPECT_EQ(sql(db, "SELECT typeof(id), typeof(PSNR_Y), typeof(SSIM_CR), typeof(MS_SSIM_Y), typeof(MS_SSIM_CB) "
                    "FROM qc_fr_data WHERE id=4"),
            "integer|real|real|real|null\n");
  EXPECT_EQ(sql(db, "SELECT value FROM qc_meta WHERE name='fr_count'"), "8\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM qc_meta WHERE name='updated'"), "1\n");
  EXPECT_EQ(sql(db, "PRAGMA journal_mode"), "wal\n");
  // The stored PSNR is the reported one: frame 4 against ffmpeg.
  const auto psnr = ffmpegMetadata("q10.y4m", "psnr");
  EXPECT_NEAR(strtod(sql(db, "SELECT PSNR_Y FROM qc_fr_data WHERE id=4").c_str(), nullptr),
              psnr.at("lavfi.psnr.psnr.y")[4], 0.01);
  // The stereo file pairs the two files beside the database.
  EXPECT_TRUE(bt::exists(path("step.kv3d")));
}

TEST_F(Branalyze, DatabaseResumesAnInterruptedRun)
{
  const std::string db = path("resume.qc.db");
  // The state a run leaves when it stops after frame 4.
  Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-l", "5", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sql(db, "SELECT count(*), max(id) FROM qc_fr_data"), "5|4\n");
  EXPECT_EQ(sql(db, "SELECT value FROM qc_meta WHERE name='fr_count'"), "4\n");
  // Marks that show which rows the next run writes.
  sql(db, "UPDATE qc_fr_data SET PSNR_Y = -1 WHERE id IN (0, 4)");

  r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sql(db, "SELECT count(*), min(id), max(id) FROM qc_fr_data"), "10|0|9\n");
  EXPECT_EQ(sql(db, "SELECT PSNR_Y FROM qc_fr_data WHERE id = 0"), "-1.0\n");       // not read again
  EXPECT_EQ(sql(db, "SELECT PSNR_Y > 30 FROM qc_fr_data WHERE id = 4"), "1\n");     // the resumed row, written again
  EXPECT_EQ(sql(db, "SELECT value FROM qc_meta WHERE name='fr_count'"), "9\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM qc_meta"), "2\n");
}

TEST_F(Branalyze, DatabaseKeepsTablesItFinds)
{
  const std::string db = path("existing.qc.db");
  ASSERT_EQ(sql(db, "CREATE TABLE qc_fr_legend (id integer primary key, name varchar, type varchar, min varchar, "
                    "max varchar, minlegal varchar, maxlegal varchar, center varchar, displayrule int);"
                    "INSERT INTO qc_fr_legend VALUES (1, 'MINE', 'double', '1', '2', '1', '2', 'c', -1);"
                    "INSERT INTO qc_fr_legend VALUES (7, 'OTHER', 'double', '1', '2', '1', '2', '', -1);"
                    "CREATE TABLE qc_data (x); INSERT INTO qc_data VALUES (42);"),
            "");
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-l", "2", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sql(db, "SELECT * FROM qc_fr_legend ORDER BY id"), "1|MINE|double|1|2|1|2|c|0\n7|OTHER|double|1|2|1|2||-1\n");
  EXPECT_EQ(sql(db, "SELECT * FROM qc_data"), "42\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM qc_fr_data"), "2\n");
}

TEST_F(Branalyze, ReaderProcessReadsWhileTheRunWrites)
{
  const std::string db = path("shared.qc.db");
  Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-l", "2", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  bt::Sqlite3Session reader(db);
  ASSERT_TRUE(reader.running());
  // A read transaction held open all through the next run, which must
  // neither wait for it nor be refused.
  EXPECT_EQ(reader.send("BEGIN; SELECT count(*) FROM qc_fr_data;"), "2\n");
  r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(reader.send("SELECT count(*) FROM qc_fr_data;"), "2\n"); // its snapshot
  EXPECT_EQ(reader.send("COMMIT; SELECT count(*) FROM qc_fr_data;"), "10\n");
  reader.send(".quit");
}

TEST_F(Branalyze, BusyDatabaseFailsTheRunAfterBoundedRetries)
{
  const std::string db = path("busy.qc.db");
  Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-l", "2", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    bt::Sqlite3Session writer(db);
    ASSERT_TRUE(writer.running());
    EXPECT_EQ(writer.send("BEGIN IMMEDIATE; INSERT INTO qc_meta VALUES ('held', '1');"), "");
    r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-o", db});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("database"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("FAIL,"), std::string::npos) << r.out;
    writer.send("ROLLBACK;");
    writer.send(".quit");
  }
  // Nothing of the refused run got in.
  EXPECT_EQ(sql(db, "SELECT count(*), max(id) FROM qc_fr_data"), "2|1\n");
}

// MS-SSIM of Cb and Cr is asked for with -m 1; the legend offers the curves
// measured and no others, and the report has their columns.
TEST_F(Branalyze, MsSsimOfChromaOnAskAndTheLegendShowsOnlyMeasuredCurves)
{
  struct Case {
    const char* value;
    int chromaRule;
    std::vector<std::string> columns;
  } cases[] = {
    {"0", -1, {"Frame", "PSNR-Y", "PSNR-CB", "PSNR-CR", "SSIM-Y", "SSIM-CB", "SSIM-CR", "MS-SSIM-Y"}},
    {"1", 0, {"Frame", "PSNR-Y", "PSNR-CB", "PSNR-CR", "SSIM-Y", "SSIM-CB", "SSIM-CR", "MS-SSIM-Y", "MS-SSIM-CB", "MS-SSIM-CR"}},
  };
  for (const Case& c : cases) {
    const std::string db = path(std::string("msssim") + c.value + ".qc.db");
    const std::string csv = path(std::string("msssim") + c.value + ".csv");
    for (const std::string& out : {db, csv}) {
      const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q31.y4m", "-p", "0", "-s", "0", "-m", c.value, "-l",
                                  "3", "-o", out});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(sql(db, "SELECT * FROM qc_fr_legend ORDER BY id"), legend(0, c.chromaRule)) << c.value;
    const Csv report = readCsv(bt::readFile(csv));
    EXPECT_EQ(report.columns, c.columns) << c.value;
    ASSERT_EQ(report.frames.size(), 3u);
    // The stored curves are the reported figures; chroma of a poor copy is
    // below 1, and a curve not measured has no values.
    const std::string chroma = sql(db, "SELECT MS_SSIM_CB, MS_SSIM_CR FROM qc_fr_data WHERE id = 1");
    if (c.chromaRule == 0) {
      const double cb = strtod(chroma.c_str(), nullptr);
      EXPECT_NEAR(cb, report.frames[1][8], 1e-5);
      EXPECT_GT(cb, 0.5);
      EXPECT_LT(cb, 1.0);
    } else {
      EXPECT_EQ(chroma, "|\n");
    }
  }
  // Identical pictures give 1 in every MS-SSIM column.
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "same.y4m", "-m", "1", "-l", "2", "-o", path("same_ms.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Csv same = readCsv(bt::readFile(path("same_ms.csv")));
  ASSERT_EQ(same.frames.size(), 2u);
  for (const auto& row : same.frames)
    for (size_t i = 1; i < row.size(); ++i) EXPECT_NEAR(row[i], 1.0, 1e-9);
}

// An output that names one of the sources, however it is spelled, is
// refused before anything is written: the source is left whole.
TEST_F(Branalyze, OutputNamingASourceIsRefusedAndTheSourceKept)
{
  ASSERT_EQ(bt::runShell(s_dir->path, "cp src.y4m ref.y4m && cp q10.y4m cmp.y4m && ln -sf ref.y4m alias.y4m && "
                                      "mkdir -p sub").status,
            0);
  const std::string before = bt::readFile(path("ref.y4m")), beforeCmp = bt::readFile(path("cmp.y4m"));
  ASSERT_FALSE(before.empty());
  const std::vector<std::vector<std::string>> cases = {
    {"-o", "ref.y4m"},            // the reference as the CSV target
    {"-o", "cmp.y4m"},            // the compared file
    {"-o", path("ref.y4m")},      // the same file by its full path
    {"-o", "sub/../ref.y4m"},     // and by a detour
    {"-o", "alias.y4m"},          // and through a link
    {"-y", "ref.y4m"},            // the split-screen dump
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-a", "ref.y4m", "-b", "cmp.y4m", "-p", "0", "-g", "1"};
    args.insert(args.end(), c.begin(), c.end());
    const Result r = branalyze(args);
    EXPECT_EQ(r.status, 255) << c[1];
    EXPECT_NE(r.err.find("is not overwritten"), std::string::npos) << c[1] << ": " << r.err;
    EXPECT_EQ(bt::readFile(path("ref.y4m")), before) << c[1];
    EXPECT_EQ(bt::readFile(path("cmp.y4m")), beforeCmp) << c[1];
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Branalyze, FailuresAreReportedAndEndNonZero)
{
  ASSERT_EQ(bt::runShell(s_dir->path, "printf 'not a clip' > broken.y4m").status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string head;
  } cases[] = {
    {{"-a", "missing.y4m", "-b", "q10.y4m"}, "FAIL,Unable to open reference file \"" + path("missing.y4m") + "\","},
    {{"-a", "src.y4m", "-b", "broken.y4m"}, "FAIL,Unable to open comparison file \"" + path("broken.y4m") + "\","},
    {{"-a", "src.y4m", "-b", "small.y4m"}, "FAIL,Picture sizes differ (320x240 and 160x120),"},
    {{"-a", "src.y4m", "-b", "q10.y4m", "-f", "50"}, "FAIL,No frame pair was compared"},
    {{"-a", "src.y4m", "-b", "q10.y4m", "-x", "20"}, "FAIL,No frame pair was compared"},
  };
  for (const Case& c : cases) {
    for (bool global : {true, false}) {
      const std::string out = path("failed.csv");
      unlink(out.c_str());
      unlink(path("failed.kv3d").c_str());
      std::vector<std::string> args = c.args;
      for (const char* a : {"-q", "-p", "0", "-o"}) args.push_back(a);
      args.push_back(out);
      if (global) args.insert(args.end(), {"-g", "1"});
      const Result r = branalyze(args);
      EXPECT_EQ(r.status, 1) << c.head;
      EXPECT_NE(r.err.find(c.head.substr(5)), std::string::npos) << r.err;
      const std::vector<std::string> lines = splitLines(bt::readFile(out));
      ASSERT_FALSE(lines.empty()) << c.head;
      EXPECT_EQ(lines[0].rfind(c.head, 0), 0u) << lines[0];
      EXPECT_EQ(bt::readFile(out).find("PASS"), std::string::npos);
      // The pair is still written, for a look side by side.
      EXPECT_TRUE(bt::exists(path("failed.kv3d"))) << c.head;
    }
  }
}

TEST_F(Branalyze, StereoFileEscapesNamesAndGivesOffsets)
{
  ASSERT_EQ(bt::runShell(s_dir->path, "cp q10.y4m 'a&b<1>.y4m'").status, 0);
  const std::string db = path("pair.qc.db");
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "a&b<1>.y4m", "-p", "0", "-x", "3", "-o", db});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dir = s_dir->path + "/";
  const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                               "<!-- Corvane Stereo file redirector -->\n"
                               "<!-- Documentation:  https://docs.corvane.com/formats/kv3d.html -->\n"
                               "<Stereo>\n"
                               "\t<!-- First/Left file -->\n"
                               "\t<File0>\n"
                               "\t\t<Dir>" + dir + "</Dir>\n"
                               "\t\t<Name>src.y4m</Name>\n"
                               "\t</File0>\n"
                               "\t<!-- Second/Right file -->\n"
                               "\t<File1>\n"
                               "\t\t<Dir>" + dir + "</Dir>\n"
                               "\t\t<Name>a&amp;b&lt;1&gt;.y4m</Name>\n"
                               "\t\t<Offset>3</Offset>\n"
                               "\t</File1>\n"
                               "</Stereo>\n";
  EXPECT_EQ(bt::readFile(path("pair.kv3d")), expected);
  // Compared frames 3 + k against reference frames k, up to the compared
  // file's end.
  EXPECT_EQ(sql(db, "SELECT count(*), max(id) FROM qc_fr_data"), "7|6\n");
}

} // namespace

namespace {

// A redirector that already pairs the two files compared file first (as the
// compare panel keeps its pair) stays as it is, offsets included.
TEST_F(Branalyze, StereoFileOfTheComparePanelIsKept)
{
  const std::string dir = s_dir->path + "/";
  const std::string panel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n"
                            "  <File0><Dir>" + dir + "</Dir><Name>q10.y4m</Name><Offset>2</Offset></File0>\n"
                            "  <File1><Dir>" + dir + "</Dir><Name>src.y4m</Name></File1>\n</Stereo>\n";
  lumrixtest::writeFile(path("kept.kv3d"), panel);
  const Result r = branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-x", "2", "-o", path("kept.qc.db")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bt::readFile(path("kept.kv3d")), panel);
  // Other files in it: replaced by this comparison's pair.
  const std::string other = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Stereo>\n"
                            "  <File0><Dir>" + dir + "</Dir><Name>q10.y4m</Name></File0>\n"
                            "  <File1><Dir>" + dir + "</Dir><Name>other.y4m</Name></File1>\n</Stereo>\n";
  lumrixtest::writeFile(path("kept.kv3d"), other);
  ASSERT_EQ(branalyze({"-q", "-a", "src.y4m", "-b", "q10.y4m", "-p", "0", "-o", path("kept.qc.db")}).status, 0);
  const std::string now = bt::readFile(path("kept.kv3d"));
  EXPECT_NE(now, other);
  EXPECT_LT(now.find("<Name>src.y4m</Name>"), now.find("<Name>q10.y4m</Name>"));
}

} // namespace
