/*
 * Turns the argument vector into one CommandLine record, classifies the run that record describes
 * and keeps two process-wide settings. parseCommandLine takes a URL in the first argument as the
 * whole line; otherwise it walks the arguments once, left to right, letting kOptions say how many
 * values an option consumes and testing other words as files or sources. Folders given by options
 * share the names list with media and are told apart by a tag prefix. The start options and the
 * report folder live in function-local statics that callers reach through accessors.
 */
#include "startup/cmdline.h"

#include <stdlib.h>
#include <string.h>

#include <QByteArray>

#include "kvutil.h"

// Readers such as runValidation recognise a folder entry by its prefix and cut it off by the tag's
// length, so parser and readers must share these constants.
const char kPassDirTag[] = "passdir$";
const char kFailDirTag[] = "faildir$";
const char kTargetDirTag[] = "Targetdir-";

namespace {

constexpr int kTimecodeChars = 29;
constexpr uint32_t kUrlBuffer = 8191;

enum class Value { None, One, Two };

// The value column also counts for letters without any effect, because the parser still has to
// step over their arguments.
struct OptionRow {
  char letter;
  Value value;
};

// Every letter the program takes; any other is skipped.
constexpr OptionRow kOptions[] = {
    {'a', Value::None}, {'b', Value::One},  {'B', Value::One},  {'c', Value::One},  {'C', Value::None},
    {'d', Value::One},  {'f', Value::None}, {'F', Value::One},  {'g', Value::One},  {'h', Value::None},
    {'i', Value::Two},  {'m', Value::None}, {'n', Value::One},  {'o', Value::None}, {'p', Value::One},
    {'P', Value::None}, {'s', Value::One},  {'t', Value::One},  {'T', Value::One},  {'v', Value::None},
    {'w', Value::None}, {'x', Value::One},  {'X', Value::None},
};

// The match is case-sensitive: -b and -B are different options. The pointer leads into the
// constant table and is nullptr for an unknown letter.
const OptionRow* findOption(char letter)
{
  for (const OptionRow& row : kOptions)
    if (row.letter == letter) return &row;
  return nullptr;
}

bool isFileOrSource(const QByteArray& name)
{
  return !name.isEmpty() && (kvOSFileExists(name.constData()) || kvOSIsNetworkSource(name.constData()));
}

// The text of a lumrix:// URL given as the first argument (with the rest of
// a split command line), decoded, without a trailing separator.
QString urlName(int argc, const char* const* argv)
{
  const QByteArray first(argv[1]);
  QByteArray text = first.mid(first.indexOf("://") + 3);
  // Only a lumrix: URL takes in the remaining arguments, options included, each joined with one
  // blank; after another scheme they are dropped.
  if (argc > 2 && first.contains("lumrix:"))
    for (int i = 2; i < argc; ++i) text += ' ' + QByteArray(argv[i]);
  // The zero fill lets strlen find the end of the decoded text in the fixed-size array; when
  // decoding fails, the raw text is used instead.
  QByteArray decoded(kUrlBuffer, '\0');
  if (kvDecodeURLString(text.constData(), decoded.data(), kUrlBuffer) < 0) decoded = text;
  decoded.truncate(int(strlen(decoded.constData())));
  if (decoded.endsWith('/') || decoded.endsWith('\\')) decoded.chop(1);
  // Linux paths have no drive letter: 'C/Media' stays as it is.
  return QString::fromLocal8Bit(decoded);
}

// What follows "lumrix:" and its slashes.
QByteArray afterScheme(const QByteArray& arg)
{
  int at = arg.indexOf("lumrix:") + 7;
  int slashes = 0;
  while (at < arg.size() && arg.at(at) == '/' && slashes < 2) ++at, ++slashes;
  return arg.mid(at);
}

} // namespace

CommandLine parseCommandLine(int argc, const char* const* argv)
{
  CommandLine cl;
  if (argc < 1 || !argv) return cl;
  // A URL in the first argument stands for the whole command line.
  if (argc > 1 && argv[1] && strstr(argv[1], "://") && !kvOSIsNetworkSource(argv[1])) {
    cl.names.append(urlName(argc, argv));
    return cl;
  }
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i] ? argv[i] : "");
    if (arg == "--help") {
      cl.help = true;
      continue;
    }
    if (arg.startsWith('-')) {
      // Only the letter after the dash counts: -full acts as -f, and a value must be an argument
      // of its own. A lone dash or an unknown letter is skipped, and the argument after it is
      // parsed as usual.
      const OptionRow* row = arg.size() > 1 ? findOption(arg.at(1)) : nullptr;
      if (!row) continue;
      const char letter = row->letter;
      const int needed = row->value == Value::None ? 0 : row->value == Value::One ? 1 : 2;
      // With argc 4 and i 2, one argument is left: enough for -c, too few for -i.
      const int available = argc - 1 - i;
      if (available < needed) {
        cl.warnings.append(QStringLiteral("option -%1 needs %2 value%3").arg(letter).arg(needed).arg(needed > 1 ? "s" : ""));
        // An incomplete -i still marks a comparison, so the run stays without a window and
        // runComparison reports the wrong count.
        if (letter == 'i') {
          cl.flags.comparison = true;
          for (int k = i + 1; k < argc; ++k) cl.compareArgs.append(QString::fromLocal8Bit(argv[k]));
          for (int k = i + 1; k < argc; ++k)
            if (kvOSFileExists(argv[k])) cl.names.append(QString::fromLocal8Bit(argv[k]));
        }
        // Leaves the argument loop. No argument is lost: a one-value option fails only at the end
        // of the line, and -i has just collected what was left.
        break;
      }
      const QByteArray value = needed ? QByteArray(argv[i + 1]) : QByteArray();
      const QString text = QString::fromLocal8Bit(value);
      switch (letter) {
      case 'a':
        // The table lists -a without a value because its file is optional, so the index is
        // advanced by hand here. In "-a -f" the file stays empty and -f is parsed as the next
        // option.
        cl.flags.analysisStart = true;
        // The file to analyse follows; a missing one is still this run's.
        if (i + 1 < argc && argv[i + 1] && argv[i + 1][0] && argv[i + 1][0] != '-') {
          cl.analysisFile = QString::fromLocal8Bit(argv[i + 1]);
          ++i;
        }
        break;
      case 'b': cl.names.append(QLatin1String(kFailDirTag) + text); break;
      case 'B': cl.options.streamPort = int32_t(atoi(value.constData())); break;
      case 'c': cl.options.startFrame = int32_t(atoi(value.constData())); break;
      case 'd': cl.validationOption = text.toUpper(); break;
      case 'f': cl.options.fullScreen = true; break;
      case 'g': cl.names.append(QLatin1String(kPassDirTag) + text); break;
      case 'i':
        cl.flags.comparison = true;
        for (int k = 1; k <= 2; ++k) {
          const char* name = argv[i + k];
          cl.compareArgs.append(QString::fromLocal8Bit(name));
          if (kvOSFileExists(name)) cl.names.append(QString::fromLocal8Bit(name));
        }
        break;
      case 'm': cl.flags.plainStart = true; break;
      case 'n': cl.netInterface = text; break;
      case 'o': cl.options.timecodeOverlayOff = true; break;
      case 'p': cl.profile = text; break;
      case 's': cl.names.append(text); break;
      case 't': cl.options.startTimecode = text.left(kTimecodeChars); break;
      case 'T': cl.names.append(QLatin1String(kTargetDirTag) + text); break;
      case 'v': cl.flags.validation = true; break;
      case 'x':
        cl.flags.remoteClient = true;
        cl.options.remoteClientId = uint32_t(strtoul(value.constData(), nullptr, 10));
        break;
      default: break; // accepted, no effect
      }
      // Steps over the values just used. This matters for -F too: it has no effect, but its value
      // would otherwise be tried as a media name.
      i += needed;
      continue;
    }
    if (arg.compare("wexl", Qt::CaseInsensitive) == 0) {
      cl.flags.remoteClient = true;
      continue;
    }
    // Tested before the "lumrix:" form, so an existing file whose name contains that text opens
    // under its full name.
    if (isFileOrSource(arg)) {
      cl.names.append(QString::fromLocal8Bit(arg));
      continue;
    }
    if (arg.contains("lumrix:")) {
      QByteArray name = afterScheme(arg);
      if (isFileOrSource(name)) {
        cl.names.append(QString::fromLocal8Bit(name));
      } else if (i + 1 < argc) {
        cl.missingUrlNames.append(QString::fromLocal8Bit(name));
        // The shell split a name with blanks: join the rest and try again.
        for (int k = i + 1; k < argc; ++k) name += ' ' + QByteArray(argv[k]);
        // The index stays where it is, so the joined words are also parsed as arguments of their
        // own afterwards.
        if (isFileOrSource(name)) cl.names.append(QString::fromLocal8Bit(name));
      }
    }
  }
  return cl;
}

// Analysis runs are not covered here: they also depend on the file name, which RunFlags does not
// hold, so isAnalysisRun answers for them.
bool isHeadlessRun(const RunFlags& f) { return f.validation || f.comparison; }

// With -a but no file this is false, while isCheckedWindowedRun is false as well because it looks
// at the flag alone.
bool isAnalysisRun(const CommandLine& cl) { return cl.flags.analysisStart && !cl.analysisFile.isEmpty(); }

bool isCheckedWindowedRun(const RunFlags& f)
{
  return !(f.analysisStart || f.plainStart || f.remoteClient || f.validation || f.comparison);
}

// Hands out the one shared object, created with its defaults on the first call; a change through
// the reference is seen by later callers.
StartOptions& startOptions()
{
  static StartOptions options;
  return options;
}

namespace {
// Single storage behind the getter and setter below; empty until setQcOutputFolder is called.
QString& qcFolder()
{
  static QString folder;
  return folder;
}
} // namespace

QString qcOutputFolder() { return qcFolder(); }
void setQcOutputFolder(const QString& folder) { qcFolder() = folder; }

QString usageText()
{
  return QStringLiteral(
      "usage: lumrix [options] [media ...]\n"
      "       lumrix lumrix://<path>\n"
      "  media         files or network sources (srt://, udp://, http:// ...) to open\n"
      "  -v            validate the last media file (with -p and/or -d), no window;\n"
      "                exit status 0 when it passes\n"
      "  -p profile    QC profile of the validation\n"
      "  -d text       MXF validation option text\n"
      "  -g folder     move a file that passes into this folder\n"
      "  -b folder     move a file that fails into this folder\n"
      "  -i a b        compare two media files, no window; writes b's .ack file;\n"
      "                exit status 0 when they match\n"
      "  -c frame      start at this frame\n"
      "  -t timecode   start at this timecode\n"
      "  -f            full screen after start\n"
      "  -o            timecode overlay off after start\n"
      "  -s name       open this name as it is (no test)\n"
      "  -B port       stream output on webrtc://0.0.0.0:port for this run only\n"
      "  -x id         remote-client run with this client id; -n interface\n"
      "  -m            start without the OpenGL check\n"
      "  -a file       read every frame of the file, no window; exit status 0\n"
      "                when all read, 1 when damaged, 2 when it cannot be opened\n"
      "  --help        this text\n"
      "While lumrix shows a window on the display, a start with one media file (or\n"
      "none) hands the file and -c, -t, -f, -o to that window and ends with 0; -m, -a\n"
      "and -x starts, and a start with several names or a network source, open a\n"
      "window of their own.\n");
}
