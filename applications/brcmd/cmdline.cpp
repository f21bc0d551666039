// Command line of brcmd: options, profiles, the usage text and the codec list.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "brcmd.h"
#include "kvconsole.h"
#include "kvutil.h"
#include "tcconv.h"
#include "tranzel.h"

namespace brcmd {

namespace {

// Turns the command line into a Settings record and drives the program from there. run() first
// tells a codec listing from a conversion, since a listing skips option parsing. For a conversion,
// parse() fills the settings, loadProfile() then lays profile values over them, and convert() does
// the work. The order matters: a profile replaces what the options set and may rename the output.
// The engine handle is opened by run(); codecList() closes it itself, while after convert() run()
// does. In the numeric settings -1 stands for "not given".
constexpr const char* kOptionString = "s:e:S:E:q:QtTx:y:b:d:k:mMr:a:c:p:i:f:F:v:n:P:I:O:AVB";
constexpr size_t kMaxText = 63;
// Leaves room for the terminating zero in a PATH_MAX buffer.
constexpr size_t kMaxPath = PATH_MAX - 1;

constexpr const char* kUsageLines[] = {
  "\t-I <inputname>   = Input file path/name (required)\n",
  "\t-O <outputname>  = Output file path/name (required)\n",
  "\t-s #             = Start frame (def: 0)\n",
  "\t-e #             = End frame (def: length of input)\n",
  "\t-S <00:00:00:00> = Start timecode (def: first timecode in file)\n",
  "\t-E <01:00:00:00> = End timecode (def: last timecode in file plus one)\n",
  "\t-t               = Allow transcode stream (def: convert stream)\n",
  "\t-T               = Trascode to matched stream\n",
  "\t-x #             = Horizontal size >1 (def: same as input)\n",
  "\t-y #             = Vertical size >1 (def: same as input)\n",
  "\t-b #             = Bit depth 8/16/24/32 (def: optimal)\n",
  "\t-q #             = Video quality 0..10000 (def: highest)\n",
  "\t-d #             = Video data rate >=0 (def: highest)\n",
  "\t-k #             = Key frame distance (def: 15)\n",
  "\t-M               = Separate audio files (def: internal)\n",
  "\t-m               = Dual mono audio files (def: stereo, requires -s)\n",
  "\t-r #             = Audio frequency/rate (def: same as input)\n",
  "\t-a #             = Audio sample size 8/16 (def: same as input)\n",
  "\t-c #             = Audio channels 1/2/4/5/6/8 (def: same as input)\n",
  "\t-p #             = Audio quality 0..10000 (def: highest)\n",
  "\t-i #             = Output video file ID (from codeclist.txt)\n",
  "\t-f <filetype>    = Output video file type - AVI/MOV/OMF (def: auto sense)\n",
  "\t-F <filetype>    = Output audio file type - WAV/AIF/AU (def: auto sense, requires -T)\n",
  "\t-v <codec>       = Output video codec (text) - MMES/2yuv/DVSD (def: RGB uncompressed)\n",
  "\t-n #             = Output video codec (numeric hex) - 88000001/1/a/f\n",
  "\t-A               = Disable audio output (def: depends on input)\n",
  "\t-V               = Disable video output (def: depends on input)\n",
  "\t-B               = Display byte range of source\n",
  "\t-P <profile>     = Brantor profile file path/name (optional)\n",
};

void banner()
{
  kvconsole::printBanner(stdout, "brcmd - Corvane Brantor Command Line Interface");
}

void usage(const char* program)
{
  kvconsole::printBanner(stdout, "brcmd - Corvane Brantor command-line utility");
  printf("Usage:  %s \n", program);
  // fputs takes the text as it stands, so a percent sign in a usage line would need no escaping.
  for (const char* l : kUsageLines) fputs(l, stdout);
  printf("\nTo get a list of all the file type available in the file codeclist.txt, use\n\tbrcmd -all\n"
         "To get a list of the codecs for a file type, use\n\tbrcmd #\n\n");
  printf("Complete\n");
  fflush(stdout);
}

// Reads decimal digits and ignores what follows them, so "12abc" gives 12. Text without digits
// gives 0, a real value, and not the -1 that means "not given". Results outside the int32_t range
// are clamped to its ends.
int32_t number(const char* v)
{
  char* end = nullptr;
  const long n = strtol(v, &end, 10);
  return end == v ? 0 : (int32_t)std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, n));
}

std::string lower(std::string s)
{
  // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Leaves *out untouched on failure; parse() reports that failure as a path that is too long.
bool fullPath(const char* v, std::string* out)
{
  char buf[KV_MAX_PATH];
  if (!kvOSFullPath(buf, v, sizeof buf)) return false;
  *out = buf;
  return true;
}

// Run goes on to the engine, Usage ends with kExitUsage and a reason on stderr, and Help ends with
// success.
enum class Parse { Run, Usage, Help };

// Stops at the first bad option, with the reason in *why. An option given twice keeps its last
// value. Numbers are stored as given, without range checks, because the defaults depend on an
// input that is opened later in convert().
Parse parse(int argc, char* const* argv, Settings* s, std::string* why)
{
  kvconsole::OptionParser p(argc, argv, kOptionString);
  for (;;) {
    const kvconsole::OptStatus st = p.next();
    if (st == kvconsole::OptStatus::End) break;
    if (st == kvconsole::OptStatus::Help) return Parse::Help;
    if (st == kvconsole::OptStatus::UnknownOption) {
      *why = p.letter() == '?' ? "" : std::string("unknown option -") + (p.letter() ? p.letter() : ' ');
      // A question mark arrives here as an unknown letter but counts as a request for help, so it
      // carries no reason.
      return p.letter() == '?' ? Parse::Help : Parse::Usage;
    }
    if (st == kvconsole::OptStatus::MissingValue) {
      *why = std::string("option -") + p.letter() + " needs a value";
      return Parse::Usage;
    }
    const char* v = p.value();
    const char l = p.letter();
    // Checks the length before copying, so a rejected value leaves the setting as it was.
    auto text = [&](std::string* out, size_t max) {
      if (strlen(v) > max) {
        *why = std::string("-") + l + " value is longer than " + std::to_string(max) + " characters";
        return false;
      }
      *out = v;
      return true;
    };
    switch (l) {
    case 's': s->start = number(v); break;
    case 'e': s->end = number(v); break;
    // Timecodes stay text here: turning them into frames needs the frame rate and first timecode
    // of the input, which convert() reads.
    case 'S': if (!text(&s->startTc, kMaxText)) return Parse::Usage; break;
    case 'E': if (!text(&s->endTc, kMaxText)) return Parse::Usage; break;
    case 'q': s->quality = number(v); break;
    case 'Q': s->quiet = true; break;
    case 't': break;
    case 'T': s->matched = true; break;
    case 'x': s->hsize = number(v); break;
    case 'y': s->vsize = number(v); break;
    case 'b': s->depth = number(v); break;
    case 'd': s->dataRate = number(v); break;
    case 'k': s->keyFrame = number(v); break;
    case 'm': s->dualMono = true; break;
    case 'M': s->separateAudio = true; break;
    case 'r': s->sampleRate = number(v); break;
    case 'a': s->sampleSize = number(v); break;
    case 'c': s->channels = number(v); break;
    case 'p': s->audioQuality = number(v); break;
    case 'i': s->fileId = number(v); break;
    case 'f': if (!text(&s->fileType, kMaxText)) return Parse::Usage; break;
    case 'F': break;
    case 'v': {
      if (!text(&s->codecText, kMaxText)) return Parse::Usage;
      uint32_t c = 0;
      // Packs the first four characters, highest byte first, with blanks for missing ones: "DVSD"
      // becomes 0x44565344 and "ab" becomes 0x61622020. Characters after the fourth do not change
      // the code.
      for (size_t i = 0; i < 4; ++i) c = c << 8 | (uint8_t)(i < s->codecText.size() ? s->codecText[i] : ' ');
      s->codec = (int32_t)c;
      break;
    }
    case 'n': {
      if (!text(&s->codecText, kMaxText)) return Parse::Usage;
      // The second character decides the parser: "0x1F" goes through tcconvTextToUserBits, while
      // "31" is read as decimal by number().
      if (strlen(v) > 1 && (v[1] == 'x' || v[1] == 'X')) {
        uint32_t c = 0;
        if (tcconvTextToUserBits(v, 0x100u, &c) == TCCONV_ERROR) {
          *why = std::string("-n takes a codec number, not \"") + v + "\"";
          return Parse::Usage;
        }
        // The setting is signed so that -1 can mean "no codec chosen"; the bit pattern of the code
        // is kept.
        s->codec = (int32_t)c;
      } else {
        s->codec = number(v);
      }
      break;
    }
    case 'P': if (!text(&s->profile, kMaxPath)) return Parse::Usage; break;
    case 'I':
      if (strlen(v) > kMaxPath || !fullPath(v, &s->input)) {
        *why = "the input path is too long";
        return Parse::Usage;
      }
      break;
    case 'O':
      if (strlen(v) > kMaxPath || !fullPath(v, &s->output)) {
        *why = "the output path is too long";
        return Parse::Usage;
      }
      break;
    case 'A': s->noAudio = true; break;
    case 'V': s->noVideo = true; break;
    case 'B': s->byteRange = true; break;
    default:
      *why = std::string("unknown option -") + l;
      return Parse::Usage;
    }
  }
  return Parse::Run;
}

// Takes the list up to the first semicolon and drops stars and dots: "*.MOV;*.QT" gives "mov". An
// empty list gives an empty string.
std::string firstExtension(const char* list)
{
  std::string e;
  for (const char* p = list; *p && *p != ';'; ++p)
    if (*p != '*' && *p != '.') e += *p;
  return lower(e);
}

// Takes the profile text as a path first, then as a name in the application's profiles folder.
// Found keys overwrite the settings, even those the command line gave. When neither place has the
// file the run goes on without it and profileLoaded stays false.
void loadProfile(Settings* s)
{
  if (s->profile.empty()) return;
  std::string path = s->profile, section;
  if (kvOSFileExists(path.c_str())) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts the last extension, but keeps a name whose only dot is its first character, which would
    // otherwise become empty.
    if (name.rfind('.') != std::string::npos && name.rfind('.') > 0) name = name.substr(0, name.rfind('.'));
    // The section: the name's blank-separated pieces joined with "_".
    std::string piece;
    // The blank added at the end flushes the last piece. Empty pieces are dropped, so "My  HD"
    // with two blanks still gives "My_HD".
    for (char c : name + " ") {
      if (c == ' ') {
        if (!piece.empty()) section += (section.empty() ? "" : "_") + piece;
        piece.clear();
      } else {
        piece += c;
      }
    }
  } else {
    char app[KV_MAX_PATH] = {};
    kvOSGetAppDir(app, sizeof app);
    // No separator is added before "profiles/", so the folder from kvOSGetAppDir has to end in
    // one.
    path = std::string(app) + "profiles/" + s->profile + ".brws";
    if (!kvOSFileExists(path.c_str())) return;
  }
  const KVCFGHANDLE h = kvCFGOpen(path.c_str(), 0);
  struct Key {
    const char* name;
    int32_t* setting;
  };
  // Keys bound to unused are looked up and their values dropped. The two flags start at -1 so that
  // a missing key differs from an explicit 1.
  int32_t unused = 0, sepAudio = -1, dualMono = -1;
  const Key keys[] = {{"filetype", &s->fileId},   {"codecid", &s->codec},        {"width", &s->hsize},
                      {"height", &s->vsize},      {"bitcount", &s->depth},       {"vidquality", &s->quality},
                      {"datarate", &s->dataRate}, {"keyframe", &s->keyFrame},    {"sepaudio", &sepAudio},
                      {"afiletype", &unused},     {"acodecid", &unused},         {"dualmono", &dualMono},
                      {"samplerate", &s->sampleRate}, {"samplesize", &s->sampleSize}, {"audquality", &s->audioQuality},
                      {"outputflags", &unused},   {"procenable", &unused},       {"proctype", &unused},
                      {"paramcount", &unused},    {"procparam1", &unused},       {"procparam2", &unused},
                      {"procparam3", &unused},    {"procparam4", &unused},       {"procparam5", &unused},
                      {"procparam6", &unused}};
  for (const Key& k : keys) {
    // The setting is written back only when the lookup returns 0, so a key the profile lacks
    // leaves the command line's value in place.
    uint32_t v = (uint32_t)*k.setting;
    if (kvCFGValueDword(h, section.c_str(), k.name, &v, 0) == 0) *k.setting = (int32_t)v;
  }
  // Only the value 1 has an effect: a profile can switch these on, but cannot undo -M or -m.
  if (sepAudio == 1) s->separateAudio = true;
  if (dualMono == 1) s->dualMono = true;
  kvCFGClose(h, 0);
  s->profileLoaded = true;
  char ext[1024] = {}, shortName[260] = {}, desc[260] = {};
  uint32_t a = 0, b = 0;
  // Looks up the profile's file type in the engine's list to learn its extension. An answer of -1
  // or 0 ends the list, so a fileId still at -1 matches nothing.
  for (uint32_t i = 1; i < 1024; ++i) {
    const int32_t id = tzlFilesSupported(i, ext, shortName, desc, &a, &b);
    if (id == -1 || id == 0) break;
    if (id != s->fileId) continue;
    s->profileExt = firstExtension(ext);
    if (!s->output.empty() && lower(s->output).find("." + s->profileExt) == std::string::npos) {
      const size_t slash = s->output.rfind('/'), dot = s->output.rfind('.');
      // The dot must come after the last slash, or a folder name would be cut. With "mov",
      // "/a.b/clip.avi" becomes "/a.b/clip.mov" and "/a.b/clip" becomes "/a.b/clip.mov" too.
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) s->output.erase(dot);
      s->output += "." + s->profileExt;
    }
    break;
  }
}

// Writes to codeclist.txt for an argument starting with "-al", otherwise to the console for the
// types that match. It closes the engine on both ways out, so the caller must not use the handle
// afterwards.
int codecList(const char* arg, TZLHANDLE engine)
{
  FILE* file = nullptr;
  const bool all = strncmp(arg, "-al", 3) == 0;
  if (all) {
    char cwd[KV_MAX_PATH] = {};
    kvOSGetCWD(cwd, sizeof cwd);
    file = fopen("codeclist.txt", "w");
    std::string folder = cwd;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The file lands in the current folder, which is what the message names.
    printf("\nCodec Information printing to %s/codeclist.txt", folder.c_str());
    if (!file) {
      printf("\nERROR: cannot create codeclist.txt\n");
      tzlClose(engine, 0);
      return kExitInput;
    }
  } else {
    printf("\nCodec list for:  %s\n", arg);
  }
  const std::string want = lower(arg);
  for (uint32_t i = 1; i < 1024; ++i) {
    char ext[1024] = {}, shortName[260] = {}, desc[260] = {};
    uint32_t a = 0, b = 0;
    const int32_t id = tzlFilesSupported(i, ext, shortName, desc, &a, &b);
    // An index without a type is passed over here and does not end the list, so the loop runs to
    // its bound.
    if (id == -1) continue;
    // Matches part of the extension list without regard to case, so a short argument can select
    // several file types.
    if (!all && lower(ext).find(want) == std::string::npos) continue;
    if (file) fprintf(file, "\n\n------------------FileID<%ld>------------------\nExt:  %s\nDesc: %s - <%s>", (long)id, ext,
                      shortName, desc);
    else printf("\n%s", desc);
    for (uint32_t j = 0;; ++j) {
      char name[260] = {}, cdesc[260] = {};
      const int32_t code = tzlGetCodecs(engine, id, j, name, cdesc, &a, &b);
      if (code == -1) break;
      // Unsigned, so that the shifts below bring in no sign bits.
      const uint32_t c = (uint32_t)code;
      if (file) {
        fprintf(file, "\n\t[-n0x%08X] %s %s", c, name, cdesc);
        continue;
      }
      const uint8_t bytes[4] = {(uint8_t)(c >> 24), (uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c};
      // A code whose four bytes are printable is shown in the -v form, another as hex: 0x44565344
      // prints as -vDVSD, 0x00000001 as -n0x00000001.
      const bool printable = std::all_of(bytes, bytes + 4, [](uint8_t x) { return x >= 0x20 && x <= 0x7E; });
      // Printed in the order -v reads them back: the first character is the highest byte.
      if (printable) printf("\n\t[-v%c%c%c%c] %s %s", bytes[0], bytes[1], bytes[2], bytes[3], name, cdesc);
      else printf("\n\t[-n0x%08X] %s %s", c, name, cdesc);
    }
  }
  tzlClose(engine, 0);
  int status = kExitSuccess;
  // Buffered text may reach the disk only at fclose, so a full disk can first show up here and has
  // to fail the run.
  if (file && fclose(file) != 0) {
    printf("\nERROR: cannot write codeclist.txt");
    status = kExitInput;
  }
  printf("\n");
  return status;
}

} // namespace

int run(int argc, char* const* argv)
{
  ErrLogSetFileName("BrCmd", const_cast<char**>(argv));
  // Unbuffered output makes progress lines that end in a carriage return appear at once. It has to
  // be set before anything is printed.
  setvbuf(stdout, nullptr, _IONBF, 0);
  const char* program = argc > 0 && argv[0] ? argv[0] : "brcmd";
  if (argc < 2) {
    usage(program);
    return kExitUsage;
  }
  // One argument that is no option: the codec list of that file type.
  const bool listOnly = argc == 2 && (strncmp(argv[1], "-al", 3) == 0 || kvconsole::introducerLength(argv[1]) == 0);
  Settings s;
  std::string why;
  if (!listOnly) {
    const Parse pr = parse(argc, argv, &s, &why);
    if (pr == Parse::Help) {
      usage(program);
      return kExitSuccess;
    }
    if (pr == Parse::Usage) {
      usage(program);
      // The reason goes to stderr, apart from the usage text on stdout.
      fprintf(stderr, "brcmd: %s\n", why.c_str());
      return kExitUsage;
    }
  }
  // Waits until parsing is done, because -Q is not known before. A listing has no options and so
  // prints the banner.
  if (!s.quiet) banner();
  TZLHANDLE engine = tzlOpen();
  if (!engine) return kExitUsage;
  if (listOnly) return codecList(argv[1], engine);
  // Has to come after parse(), which supplies the profile name and the output path that may get a
  // new extension here.
  loadProfile(&s);
  const int status = convert(s, engine);
  tzlClose(engine, 0);
  return status;
}

} // namespace brcmd
