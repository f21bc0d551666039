// The command line of lumrix: media names (a lumrix:// URL in the first
// argument, file paths, network sources), option letters, the start options
// and the kind of run they choose. Parsing reads no settings and changes
// nothing; it only asks the file system and the network-name test whether a
// name is a file or a source.
#pragma once

#include <stdint.h>

#include <QString>
#include <QStringList>

// Tags of the folder entries in the names list.
extern const char kPassDirTag[];   // "passdir$"
extern const char kFailDirTag[];   // "faildir$"
extern const char kTargetDirTag[]; // "Targetdir-"

// Options that act once the window shows its first source (and again after
// each hand-over from another instance).
struct StartOptions {
  int32_t startFrame = -1;
  QString startTimecode;   // at most 29 characters, empty when none
  bool fullScreen = false;
  bool timecodeOverlayOff = false;
  int32_t streamPort = -1; // -B: the stream output of this run
  uint32_t remoteClientId = 0;
};

struct RunFlags {
  bool validation = false;    // -v
  bool comparison = false;    // -i
  bool remoteClient = false;  // -x or "wexl"
  bool analysisStart = false; // -a
  bool plainStart = false;    // -m
};

struct CommandLine {
  QStringList names;        // media names and tagged folder entries, in order
  QString analysisFile;     // the name after -a, as given (it may not exist)
  StartOptions options;
  RunFlags flags;
  QString validationOption; // -d, upper case
  QString profile;          // -p
  QString netInterface;     // -n
  // The arguments -i named, each whether or not it exists; the comparison
  // run needs two existing files.
  QStringList compareArgs;
  bool help = false;        // --help
  // Complaints about the arguments (an option without its value); the run
  // logs them.
  QStringList warnings;
  // Names the "lumrix:" form tried that were neither a file nor a source.
  QStringList missingUrlNames;
};

// argv[0] is the program; the arguments follow it.
CommandLine parseCommandLine(int argc, const char* const* argv);

// True unless the options chose a run without the OpenGL check (analysis,
// plain start, remote client) or without a window (validation, comparison).
bool isCheckedWindowedRun(const RunFlags& flags);
// True for the runs that build no window.
bool isHeadlessRun(const RunFlags& flags);
// An analysis run of one file (-a FILE): head-less.
bool isAnalysisRun(const CommandLine& cl);

// The options of this process, set once by the start-up (and by hand-overs
// from another instance); GUI thread.
StartOptions& startOptions();
// Default output folder of report exports, read from the store at start.
QString qcOutputFolder();
void setQcOutputFolder(const QString& folder);

// The usage text of --help.
QString usageText();
