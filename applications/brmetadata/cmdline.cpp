// Command line of brmetadata: the option table, the usage text, and the run
// of the steps from banner to exit status.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "brmetadata.h"
#include "clipcore.h"
#include "kvccconvert.h"
#include "kvconsole.h"
#include "kvutil.h"
#include "steps.h"

namespace brmetadata {

namespace {

// A letter followed by a colon takes a value and the rest are plain flags. A new option needs an
// entry here and a case in parse(), or it ends as an unknown option.
constexpr const char* kOptionString = "i:t:o:c:a:f:g:r:R:M:h:j:e:k:N:n:d:w:p:v:V:S:T:m:qlxXs01CBzbu";
constexpr const char* kTitle = "\nbrmetadata - Extract metadata information from GXF, MXF, AVI, etc";
// Longest path and timecode text taken from the command line.
constexpr size_t kMaxPathText = PATH_MAX - 1;
// An offset such as -00:30:00:00 is 12 characters, so signed timecodes fit with room to spare.
constexpr size_t kMaxTimecodeText = 15;

// The usage text is split in two because printUsage() puts the caption types reported by the
// library between the halves. The last line here therefore has to stay the fixed part of the -c
// list.
constexpr const char* kUsageHead[] = {
  "\t-i <sourcefile>     File to be referenced\n",
  "\tOptional paramaters:\n",
  "\t-t <targetfile>    File and path to write to\n",
  "\t-q                  Quiet mode.\n",
  "\t-l                  Loud mode.\n",
  "\t-x                  Export metadata XMLS\n",
  "\t-r 01:00:00:00      Override timecode start\n",
  "\t-R -00:30:00:00     Offset timecodes (eg. subtract half an hour)\n",
  "\t-0                  Zero based timecode output\n",
  "\t-1                  Mark this first timecode in file\n",
  "\t-j #                Create a JPEG picon from frame #\n",
  "\t-k <picon.jpg>      Filename for JPEG picon frame\n",
  "\t-e #                Extract a JPEG picon for every # frame\n",
  "\t-h #                vORE source clip ID\n",
  "\t-s                  Force CC in video stream\n",
  "\t-X                  Extract CC from line 21 (SD only)\n",
  "\t-M #                CC channel to extract (def: 1)\n",
  "\t-C                  Use 608 compatibility bytes (not 708)\n",
  "\t-c #                Convert closed captioning to\n",
  "\t  0=MCC, 1=AAF, 2=TEXT, 3=SCC, 4=SCCDF, 5=N0, 6=SCCAUTO,\n",
};
constexpr const char* kUsageTail[] = {
  "\t-f #                Force output frame rate (23, 24, 25, 29, 30)\n",
  "\t-g #                Compensate conversion (2324, 2423, 2930, 3029)\n",
  "\t-o <out-dir>        CC output directory\n",
  "\t-a #                Interpret input file using encoding\n",
  "\t  0=Auto, 1=UTF-8, 2=UTF-16, 3=IBM-850, 4=IBM-860, 5=Windows-1252\n",
  "\t-n #                Scene change detection (# = threshold)\n",
  "\t-d #                Scene change output type, 0-XML, 1-ALE, 2-EDL\n",
  "\t-p #                First channel of source audio for wave file (0,2,4)\n",
  "\t-w <output.wav>     Extract audio to a wave file\n",
  "\t-v <outputvideo.raw>Extract video to raw stream file\n",
  "\t-T                  Time reading the file file\n",
  "\t-B                  AnnexB convert mp4 to marker\n",
  "Complete\n",
};

void printUsage(const char* program)
{
  kvconsole::printBanner(stdout, kTitle);
  printf("Usage: %s -i <sourcefile> -t <targetfile> [-qlx -r <01:00:00:00> -R <-00:30:00:00>  -j # -k <picon.jpg> -e # "
         "-c # -a # -o <outputdir> -f # -s # -X -T -t # -n 1 -p # -n # -h # -M # -w <output.wav> -v "
         "<outputvideo.raw> -m <reference.mov>]\n",
         program);
  for (const char* l : kUsageHead) fputs(l, stdout);
  const CcTypeList& types = ccLibraryTypes();
  fputs("\t  ", stdout);
  size_t onLine = 0;
  for (size_t i = 0; i < types.names.size(); ++i) {
    const size_t len = types.names[i].size();
    // The width counts only the names, not their numbers and commas. After names of 18 and 15
    // characters onLine is 33, so a name of 10 gives 43 and starts a new line. The onLine > 0 test
    // keeps a name of 40 or more from leaving an empty line before it.
    if (onLine > 0 && onLine + len >= 40) {
      fputs("\n\t  ", stdout);
      onLine = 0;
    }
    // Library types are numbered by list position plus 100, which keeps them apart from the fixed
    // types 0 to 6.
    printf("%d=%s, ", (int)(100 + i), types.names[i].c_str());
    onLine += len;
  }
  fputs("\n", stdout);
  for (const char* l : kUsageTail) fputs(l, stdout);
  fflush(stdout);
}

// What run() does after parsing: carry on, refuse with a reason, print the help as a success, or
// print the clock and leave.
enum class Parse { Run, Usage, Help, Time };

// Overlong text is refused, not cut, since a shortened path would name another file. On refusal
// the setting keeps its former value and why holds the message for the user.
bool takeText(const char* v, size_t max, char letter, std::string* out, std::string* why)
{
  if (strlen(v) > max) {
    *why = std::string("-") + letter + " value is longer than " + std::to_string(max) + " characters";
    return false;
  }
  *out = v;
  return true;
}

// Decimal number, possibly negative; text that is no number reads as 0.
int64_t number(const char* v)
{
  // strtoll leaves end at the start when it finds no digits. Trailing text is ignored, so 12abc
  // reads as 12, and a value too large is clamped to the 64-bit limit, which the range checks of
  // the callers then see.
  char* end = nullptr;
  const long long n = strtoll(v, &end, 10);
  return end == v ? 0 : (int64_t)n;
}

// Stricter than number(): text that parseCount does not accept is an error, not 0. The limit of
// 4294967294 keeps the all-ones 32-bit value out of the settings, and the message quotes at most
// 32 characters of the input.
bool takeCount(const char* v, char letter, uint32_t* out, std::string* why)
{
  uint64_t n = 0;
  if (!kvconsole::parseCount(v, UINT32_MAX - 1ull, &n)) {
    *why = std::string("-") + letter + " needs a number from 0 to " + std::to_string(UINT32_MAX - 1ull) + ", not \"" +
           std::string(v).substr(0, 32) + "\"";
    return false;
  }
  *out = (uint32_t)n;
  return true;
}

// Options are applied in the order given, so the last of a repeated option wins. The first bad one
// ends the parse with the settings only partly filled, which is why run() must look at the result
// before it uses them.
Parse parse(int argc, char* const* argv, Settings* s, std::string* why)
{
  if (argc < 2) {
    *why = "no arguments";
    return Parse::Usage;
  }
  kvconsole::OptionParser p(argc, argv, kOptionString);
  for (;;) {
    const kvconsole::OptStatus st = p.next();
    if (st == kvconsole::OptStatus::End) break;
    if (st == kvconsole::OptStatus::Help) return Parse::Help;
    // A null letter or a colon cannot be shown as an option name, so those two cases get their own
    // wording.
    if (st == kvconsole::OptStatus::UnknownOption) {
      *why = p.letter() && p.letter() != ':' ? std::string("unknown option -") + p.letter() : "option letter missing";
      return Parse::Usage;
    }
    if (st == kvconsole::OptStatus::MissingValue) {
      *why = std::string("option -") + p.letter() + " needs a value";
      return Parse::Usage;
    }
    const char* v = p.value();
    const char l = p.letter();
    switch (l) {
    case 'i':
      if (!takeText(v, kMaxPathText, l, &s->source, why)) return Parse::Usage;
      break;
    case 't':
      if (!takeText(v, kMaxPathText, l, &s->target, why)) return Parse::Usage;
      break;
    case 'o':
      if (!takeText(v, kMaxPathText, l, &s->outputFolder, why)) return Parse::Usage;
      break;
    case 'k':
    case 'N':
      if (!takeText(v, kMaxPathText, l, &s->piconPath, why)) return Parse::Usage;
      // Both letters set the path, but only -k also asks for a picon. With -N the picon is made
      // only if -j, -e or -k is given too.
      if (l == 'k') s->piconAsked = true;
      break;
    case 'w':
      if (!takeText(v, kMaxPathText, l, &s->wavePath, why)) return Parse::Usage;
      break;
    case 'v':
      if (!takeText(v, kMaxPathText, l, &s->videoPath, why)) return Parse::Usage;
      break;
    case 'V':
      if (!takeText(v, kMaxPathText, l, &s->decodedPath, why)) return Parse::Usage;
      break;
    case 'r':
      if (!takeText(v, kMaxTimecodeText, l, &s->startTc, why)) return Parse::Usage;
      break;
    case 'R':
      if (!takeText(v, kMaxTimecodeText, l, &s->offsetTc, why)) return Parse::Usage;
      break;
    case 'c': {
      const int64_t n = number(v);
      // The range is tested on the 64-bit value, before the cast to int could change it.
      if (n < 0 || n > 100000) {
        *why = std::string("-c takes a caption type, not \"") + std::string(v).substr(0, 32) + "\"";
        return Parse::Usage;
      }
      s->ccRun = true;
      s->ccType = (int)n;
      break;
    }
    case 'a': {
      const int64_t n = number(v);
      // An encoding outside 0 to 5 falls back to 0, which the usage text lists as automatic.
      s->encoding = n >= 0 && n <= 5 ? (uint32_t)n : 0;
      break;
    }
    case 'f':
      // 23, 29 and 59 stand for the fractional rates, so 23 becomes 24000/1001, about 23.976.
      // Another number leaves the rate as it was.
      switch (number(v)) {
      case 23: s->forcedRate = 24000.0 / 1001; break;
      case 24: s->forcedRate = 24.0; break;
      case 25: s->forcedRate = 25.0; break;
      case 29: s->forcedRate = 30000.0 / 1001; break;
      case 30: s->forcedRate = 30.0; break;
      case 50: s->forcedRate = 50.0; break;
      case 59: s->forcedRate = 60000.0 / 1001; break;
      case 60: s->forcedRate = 60.0; break;
      default: break;
      }
      break;
    case 'g':
      // The digits are a pair of rates. 24 divided by 24000/1001 is 1.001, and 30 against
      // 30000/1001 gives the same ratio, so 2324 and 2930 share a factor. An unlisted pair changes
      // nothing.
      switch (number(v)) {
      case 2324: case 2930: s->factor = 1.001; break;
      case 2423: case 3029: s->factor = 0.999; break;
      case 2425: s->factor = 1.04167; break;
      case 2524: s->factor = 0.96; break;
      case 2529: s->factor = 0.834167; break;
      case 2925: s->factor = 1.1988; break;
      default: break;
      }
      break;
    case 'M':
      if (!takeCount(v, l, &s->ccChannel, why)) return Parse::Usage;
      break;
    case 'h':
      s->voreId = number(v);
      break;
    case 'j':
      if (!takeCount(v, l, &s->piconFrame, why)) return Parse::Usage;
      s->piconAsked = true;
      break;
    case 'e': {
      uint32_t n = 0;
      if (!takeCount(v, l, &n, why)) return Parse::Usage;
      // picons() advances by this interval, so a zero would keep it on frame 0 forever.
      if (n == 0) {
        *why = "-e needs an interval of at least one frame";
        return Parse::Usage;
      }
      s->piconInterval = n;
      s->piconAsked = true;
      break;
    }
    case 'n':
      if (!takeCount(v, l, &s->sceneThreshold, why)) return Parse::Usage;
      s->sceneRun = true;
      break;
    case 'd':
      break; // scene output type: read, not used
    case 'p':
      if (!takeCount(v, l, &s->audioChannel, why)) return Parse::Usage;
      // Audio is extracted as a pair that starts on an even channel, so 3 is lowered to 2.
      s->audioChannel &= ~1u;
      break;
    case 'S':
      if (!takeCount(v, l, &s->videoFirst, why)) return Parse::Usage;
      break;
    case 'T':
      if (!takeCount(v, l, &s->timingFrames, why)) return Parse::Usage;
      // A count of 0 asks for the default of 10000 frames; timing() later lowers it to the length
      // of the clip.
      if (s->timingFrames == 0) s->timingFrames = 10000;
      s->timing = true;
      break;
    // Both are accepted without effect. The value of -m is still consumed, so it is not taken for
    // the next option.
    case 'm':
    case 'u':
      break;
    case 'q': s->quiet = true; break;
    case 'l': s->loud = true; break;
    case 'x': s->exportXml = true; break;
    case 'X': s->line21 = true; break;
    case 's': s->decodedCaptions = true; break;
    case '0': s->zeroBased = true; break;
    case '1': s->markFirst = true; break;
    case 'C': s->use708 = false; break;
    case 'B': s->annexB = true; break;
    case 'z': s->listFolder = true; break;
    // Leaves at once: later options are not read, and no source is needed.
    case 'b': return Parse::Time;
    default:
      *why = std::string("unknown option -") + l;
      return Parse::Usage;
    }
  }
  return Parse::Run;
}

// Lets run() pass a pattern on to the steps, since a pattern is not itself the name of an existing
// file.
bool hasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

} // namespace

// The exits for clock, help and usage come before the banner and before the source is touched.
// After them, one of the folder listing, the missing file message or runSteps() decides the status
// that is returned.
int run(int argc, char* const* argv)
{
  ErrLogSetFileName("BrMetadata", const_cast<char**>(argv));
  // The command line is logged unless the first argument has q or Q as its second character, as in
  // -q. A -q further along does not stop the logging. The length test comes first so that this
  // character exists.
  if (argc > 1 && argv[1] && strlen(argv[1]) > 1 && argv[1][1] != 'q' && argv[1][1] != 'Q') {
    std::string line = "argc = " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) line += std::string(argv[i] ? argv[i] : "") + " ";
    // The text goes through %s because an argument may itself contain percent signs.
    ErrFmtOut(KV_SEV_STATUS, 0, 0, "%s", line.c_str());
  }
  // Without buffering, progress shows at once and keeps its order relative to stderr.
  setvbuf(stdout, nullptr, _IONBF, 0);
  const char* program = argc > 0 && argv[0] ? argv[0] : "brmetadata";

  Settings s;
  std::string why;
  const Parse pr = parse(argc, argv, &s, &why);
  if (pr == Parse::Time) {
    const uint64_t ms = kvOSGetMs();
    // The 64-bit value is printed as two 32-bit halves, so 4294967301 appears as
    // 0x0000000100000005.
    printf("\n0x%08X%08X \n", (unsigned)(ms >> 32), (unsigned)ms);
    return kExitSuccess;
  }
  if (pr == Parse::Help) {
    printUsage(program);
    return kExitSuccess;
  }
  if (pr == Parse::Usage || s.source.empty()) {
    // Only a parse that succeeded lacks a reason here; a refused option keeps its own message.
    if (s.source.empty() && pr == Parse::Run) why = "no source (-i)";
    printUsage(program);
    fprintf(stderr, "brmetadata: %s\n", why.c_str());
    ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(brmetadata): command line refused: %s", why.c_str());
    return kExitUsage;
  }
  if (!s.quiet) kvconsole::printBanner(stdout, kTitle);

  char full[KV_MAX_PATH];
  if (!kvOSFullPath(full, s.source.c_str(), sizeof full)) {
    printf("ERROR:  Source path <%s> is too long\n", s.source.c_str());
    return kExitUsage;
  }
  // From here on the steps and messages work with the full path, including the names derived from
  // it for picons.
  s.source = full;

  int status = kExitSuccess;
  // A folder listing skips the existence test, as listClipFolder() judges the path itself.
  if (s.listFolder) {
    status = listClipFolder(s);
  } else if (!kvOSFileExists(s.source.c_str()) && !hasWildcard(s.source)) {
    printf("ERROR:  Source file <%s> does not exist\n", s.source.c_str());
    status = kExitUsage;
  } else {
    status = runSteps(s);
  }
  // Quiet drops the closing line only; the exit status still tells the caller how the run ended.
  if (!s.quiet) {
    if (status == 0) printf("\nComplete\n");
    else printf("Error %d (0x%08X) extracting metadata from <%s>\n", status, (unsigned)status, s.source.c_str());
  }
  fflush(stdout);
  return status;
}

} // namespace brmetadata
