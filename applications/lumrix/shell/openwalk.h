// The window-free rules of the main window's open path: which names of a
// list are opened, which go to the play list and what the title says on the
// way; the wide name the engine takes; the hand-over messages of a second
// instance; the recent network addresses; the file dialog's filters.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

// The source now open: its complete base name and its analysis database;
// both empty while none is open. Set by the open path, emptied by close and
// shutdown; GUI thread.
extern QString g_sourceBaseName;
extern QString g_qcDatabasePath;

// The engine's wide name buffer, terminator included. A longer name is
// refused, never opened cut.
constexpr int kWideNameCapacity = 4096;

// How a name is tested; the defaults ask the utility library.
struct NameTests {
  std::function<bool(const QString&)> fileExists;
  std::function<bool(const QString&)> isNetworkSource;
  std::function<bool(const QString&)> isNetworkStream;
  // A plug-in's record names the name's scheme ("tams://"): it opens by
  // name like a file, though it is no live stream. Unset: none does.
  std::function<bool(const QString&)> hasSchemeReader;
  static NameTests system();
};

enum class NameVerdict {
  NotFound,     // neither an existing file nor a network source
  DoesNotExist, // a network source that is no live stream, whose scheme no reader names
  TooLong,      // does not fit the wide name buffer
  Valid,
};

NameVerdict checkName(const QString& name, const NameTests& tests);
// True when a loaded plug-in's record names the scheme `name` begins with.
bool schemeHasReader(const QString& name);

// What the walk does with one name of the list, in list order.
struct WalkStep {
  enum Action { None, Open, PlayList };
  QString name;
  NameVerdict verdict = NameVerdict::NotFound;
  Action action = None;
  QString title; // the window title this step sets
};

// The titles of the walk ("%1" platform, "%2" version, "%3" name).
QString walkTitle(NameVerdict verdict, const QString& platform, const QString& version, const QString& name);
QString openedTitle(const QString& platform, const QString& version, const QString& shownName);
QString failedTitle(const QString& platform, const QString& version, const QString& name, int32_t result);

// The first valid name is opened, every later valid one goes to the play
// list; every name sets a title.
std::vector<WalkStep> walkNames(const QStringList& names, const QString& platform, const QString& version,
                                const NameTests& tests);

// The name as the engine's NUL-terminated wide text; false (and `out`
// emptied) when it does not fit kWideNameCapacity UTF-16 units with its
// terminator.
bool toWideName(const QString& name, std::vector<wchar_t>& out);

// The analysis database of a source: its absolute folder, the complete base
// name and ".qc.db".
QString qcDatabasePathFor(const QString& name);

// The engine poll interval for a source of rate/scale frames a second
// (whole milliseconds of one frame); 250 for a rate that is not positive.
uint32_t pollIntervalFor(int32_t rate, int32_t scale);

// A hand-over message of another instance: "hello?" or 'key=value' pairs
// joined with "&".
struct HandOver {
  bool hello = false;
  QString file;
  QString startTc;
  bool hasStartFrame = false;
  int32_t startFrame = 0;
  bool fullScreen = false;
  bool noTcOverlay = false;
  bool disableHardware = false;
};
HandOver parseHandOver(const QString& message);

// The recent network addresses after `chosen` was taken: moved to the front
// when known, else put in front with the list cut to 20 entries.
QStringList recentAfterChoice(QStringList recent, const QString& chosen);
constexpr int kRecentSourcesMax = 20;

// The file dialog's filter text.
QString openDialogFilter();
