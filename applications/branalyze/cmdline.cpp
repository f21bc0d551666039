// Command line of branalyze: the option table, the usage text, and the run
// of the program from banner to exit status.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "branalyze.h"
#include "kvconsole.h"
#include "kvutil.h"
#include "kvvideo.h"

namespace branalyze {

namespace {

constexpr const char* kOptionString = "a:b:o:qg:p:s:m:d:f:x:l:n:y:";
constexpr const char* kTitle = "branalyze - Video/Audio analysis tool";
// Longest path taken from the command line (PATH_MAX with its NUL).
constexpr size_t kMaxPathText = PATH_MAX - 1;

constexpr const char* kUsageLines[] = {
  "\t-a <source a>    Original file.\n",
  "\t-b <source b>    Compressed file.\n",
  "\t-q               Quiet (no output) must be first argument.\n",
  "\t-p #             PSNR type\n",
  "\t-s #             SSIM type (0-Square, 1=Gaussian)\n",
  "\t-m #             MS-SSIM type\n",
  "\t                 (0-Y only, 1=Y, Cb and Cr)\n",
  "\t-d #             Sample depth (8 or 10, def 8)\n",
  "\t-g #             Global checks (0-none, 1-basic, 2-advanced)\n",
  "\t-f #             First frame to check\n",
  "\t-l #             Last frame to check\n",
  "\t-x #             B source first frame to check\n",
  "\t-n #             Next frame distance (def 1 = every frame)\n",
  "\t-o [targetfile]  Optional, csv or db output name (or '-o i' to generate the file name)\n",
};

bool takePath(const char* value, const char* what, std::string* out, std::string* why)
{
  if (strlen(value) > kMaxPathText) {
    *why = std::string(what) + " path is longer than " + std::to_string(kMaxPathText) + " characters";
    return false;
  }
  *out = value;
  return true;
}

bool takeFrame(const char* value, char letter, uint32_t* out, std::string* why)
{
  uint64_t v = 0;
  if (!kvconsole::parseCount(value, UINT32_MAX - 1ull, &v)) {
    *why = std::string("-") + letter + " needs a frame number from 0 to " + std::to_string(UINT32_MAX - 1ull) +
           ", not \"" + value + "\"";
    return false;
  }
  *out = (uint32_t)v;
  return true;
}

// Generated target: the compared file's folder and name with ".csv".
bool generatedTarget(const std::string& comparedFull, std::string* out)
{
  char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
  char path[KV_MAX_PATH];
  if (kvOSSplitPath(comparedFull.c_str(), drive, folder, name, ext) != 0) return false;
  if (kvOSMakePath(path, drive, folder, name, ".csv") != 0) return false;
  *out = path;
  return true;
}

bool fullPath(const std::string& path, std::string* out)
{
  char buf[KV_MAX_PATH];
  if (!kvOSFullPath(buf, path.c_str(), sizeof buf)) return false;
  *out = buf;
  return true;
}

// The canonical form of a path that may not exist yet: its folder resolved,
// its name kept.
std::string canonicalPath(const std::string& path)
{
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!realpath(folder.c_str(), buf)) return path;
  return std::string(buf) + (buf[strlen(buf) - 1] == '/' ? "" : "/") + name;
}

} // namespace

bool namesSameFile(const std::string& a, const std::string& b)
{
  if (a.empty() || b.empty()) return false;
  struct stat sa, sb;
  // Links and hard links name one file under two paths.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return canonicalPath(a) == canonicalPath(b);
}

void printUsage(FILE* out, const char* program)
{
  fprintf(out, "Usage:  %s -a <source a> -b <source b> -q -p # -s # -m # -d # -g # -f # -l # -x # -n # [-o <targetfile>]\n",
          program && *program ? program : "branalyze");
  for (const char* line : kUsageLines) fputs(line, out);
}

CommandLine parseCommandLine(int argc, char* const* argv, Settings* s, std::string* why)
{
  std::string dummy;
  if (!why) why = &dummy;
  if (argc < 2) {
    *why = "no arguments";
    return CommandLine::Usage;
  }
  kvconsole::OptionParser parser(argc, argv, kOptionString);
  for (;;) {
    const kvconsole::OptStatus st = parser.next();
    if (st == kvconsole::OptStatus::End) break;
    if (st == kvconsole::OptStatus::Help) return CommandLine::Help;
    if (st == kvconsole::OptStatus::UnknownOption) {
      *why = parser.letter() ? std::string("unknown option -") + parser.letter() : std::string("option letter missing");
      return CommandLine::Usage;
    }
    if (st == kvconsole::OptStatus::MissingValue) {
      *why = std::string("option -") + parser.letter() + " needs a value";
      return CommandLine::Usage;
    }
    const char* v = parser.value();
    switch (parser.letter()) {
    case 'a':
      if (!takePath(v, "reference", &s->reference, why)) return CommandLine::Usage;
      if (!s->quiet) printf("\nSource : %s", s->reference.c_str());
      break;
    case 'b':
      if (!takePath(v, "compared", &s->compared, why)) return CommandLine::Usage;
      if (!s->quiet) printf("\nSource : %s", s->compared.c_str());
      break;
    case 'o':
      if (!takePath(v, "target", &s->target, why)) return CommandLine::Usage;
      break;
    case 'y':
      if (!takePath(v, "dump", &s->dump, why)) return CommandLine::Usage;
      break;
    case 'q':
      s->quiet = true;
      break;
    // The values of -g, -p and -m are consumed and not read.
    case 'g':
      s->options |= KVVA_OPT_GLOBAL;
      break;
    case 'p':
      s->options |= KVVA_OPT_PSNR;
      break;
    case 'm':
      // A value beginning with "1" measures the two chroma planes too.
      s->options |= KVVA_OPT_MSSSIM | (v[0] == '1' ? KVVA_OPT_MSSSIM_CHROMA : 0u);
      break;
    case 's':
      s->options |= v[0] == '1' ? KVVA_OPT_SSIM_GAUSS : KVVA_OPT_SSIM_SQUARE;
      break;
    case 'd': {
      uint64_t d = 0;
      if (!kvconsole::parseCount(v, 64, &d) || (d != 8 && d != 10)) {
        *why = std::string("-d takes 8 or 10, not \"") + v + "\"";
        return CommandLine::Usage;
      }
      s->depth = (uint32_t)d;
      break;
    }
    case 'f':
      if (!takeFrame(v, 'f', &s->first, why)) return CommandLine::Usage;
      break;
    case 'x':
      if (!takeFrame(v, 'x', &s->comparedFirst, why)) return CommandLine::Usage;
      s->comparedFirstGiven = true;
      break;
    case 'l':
      if (!takeFrame(v, 'l', &s->limit, why)) return CommandLine::Usage;
      break;
    case 'n':
      if (!takeFrame(v, 'n', &s->step, why)) return CommandLine::Usage;
      if (s->step == 0) s->step = 1;
      break;
    default:
      *why = std::string("unknown option -") + parser.letter();
      return CommandLine::Usage;
    }
  }
  if (s->reference.empty() || s->compared.empty()) {
    *why = s->reference.empty() ? "no reference file (-a)" : "no compared file (-b)";
    return CommandLine::Usage;
  }
  if (s->options == 0) {
    *why = "no check asked for (-g, -p, -s or -m)";
    return CommandLine::Usage;
  }
  if (!s->comparedFirstGiven) s->comparedFirst = s->first;
  return CommandLine::Run;
}

int run(int argc, char* const* argv)
{
  ErrLogSetFileName("BrAnalyze", const_cast<char**>(argv));
  const char* program = argc > 0 && argv[0] ? argv[0] : "branalyze";
  Settings s;
  s.quiet = kvconsole::quietRequested(argc, argv);
  if (!s.quiet) kvconsole::printBanner(stdout, kTitle);

  std::string why;
  const CommandLine cl = parseCommandLine(argc, argv, &s, &why);
  if (cl == CommandLine::Help) {
    printUsage(stdout, program);
    return kExitSuccess;
  }
  if (cl == CommandLine::Usage) {
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): command line refused: %s", why.c_str());
    if (!s.quiet) {
      printf("\n");
      printUsage(stdout, program);
      fprintf(stderr, "branalyze: %s\n", why.c_str());
    }
    fflush(stdout);
    return kExitUsage;
  }

  if (!fullPath(s.reference, &s.reference) || !fullPath(s.compared, &s.compared)) {
    ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): the source paths do not fit %u characters", (unsigned)KV_MAX_PATH);
    return kExitUsage;
  }
  // Only the target "i" itself asks for a generated name; "images/x.db" is
  // a path like any other.
  if (s.target == "i" || s.target == "I") {
    if (!generatedTarget(s.compared, &s.target)) {
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): cannot make a report name from %s", s.compared.c_str());
      return kExitUsage;
    }
  }
  // Every file this run writes is checked against both sources before any
  // is opened: a report, database or dump written over a source destroys it.
  const struct {
    const std::string* path;
    const char* what;
  } outputs[] = {{&s.target, "target (-o)"}, {&s.dump, "dump (-y)"}};
  for (const auto& o : outputs) {
    for (const std::string* source : {&s.reference, &s.compared}) {
      if (!namesSameFile(*o.path, *source)) continue;
      const char* which = source == &s.reference ? "reference (-a)" : "compared file (-b)";
      ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(branalyze): the %s %s is the %s; nothing was written", o.what,
                o.path->c_str(), which);
      if (!s.quiet) fprintf(stderr, "branalyze: the %s %s is the %s; it is not overwritten\n", o.what,
                            o.path->c_str(), which);
      fflush(stdout);
      return kExitUsage;
    }
  }
  if (!s.quiet) printf("\nTarget : %s", s.target.c_str());
  fflush(stdout);

  const RunResult r = compareFiles(s);

  // The stereo file goes beside the target; with the report on standard
  // output, beside the compared file.
  std::string base = s.target;
  if (base.empty()) {
    char drive[KV_MAX_DRIVE], folder[KV_MAX_DIR], name[KV_MAX_FNAME], ext[KV_MAX_EXT];
    char path[KV_MAX_PATH];
    if (kvOSSplitPath(s.compared.c_str(), drive, folder, name, ext) == 0 &&
        kvOSMakePath(path, drive, folder, name, nullptr) == 0)
      base = path;
  }
  std::string targetFull;
  if (!base.empty() && fullPath(base, &targetFull)) {
    const std::string stereo = stereoFileName(targetFull);
    std::string first, second;
    if (namesSameFile(stereo, s.reference) || namesSameFile(stereo, s.compared))
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(branalyze): stereo file %s would replace a source; not written",
                stereo.c_str());
    else if (readStereoEyes(stereo, &first, &second) && namesSameFile(first, s.compared) &&
             namesSameFile(second, s.reference))
      // The compare panel keeps its pair compared file first, with the
      // offsets its user set: rewritten the other way round, the panel
      // would show the files in each other's places.
      ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(branalyze): stereo file %s already pairs the two files; kept", stereo.c_str());
    else
      writeStereoFile(stereo, s.reference, s.compared, s.first, s.comparedFirst);
  }

  if (!s.quiet && !r.headOnStdout) printf("\nVerdict : %s\n", r.verdictText.c_str());
  fflush(stdout);
  // The reason of a failure is already on standard error (the log copies
  // its error lines there).
  return r.ok ? kExitSuccess : kExitFailed;
}

} // namespace branalyze
