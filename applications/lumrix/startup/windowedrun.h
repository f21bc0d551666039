// The windowed run of lumrix: the main window with the named media, the
// event loop, and an orderly end when the window closes or the process is
// asked to stop (SIGTERM, SIGINT, SIGHUP).
#pragma once

#include <QStringList>

class InstanceChannel;
class KVQApplication;
struct CommandLine;

// Answers the event loop's result. The channel, when given, hands the
// messages of later starts to the window.
int runWindowed(KVQApplication& app, const CommandLine& cl, InstanceChannel* channel = nullptr);

// Decides, before the process starts any thread, whether this session has
// a bus to connect to: `DBUS_SESSION_BUS_ADDRESS` set, or the user bus
// socket `$XDG_RUNTIME_DIR/bus`. Without one, the bus library would
// autolaunch (fork and exec dbus-launch) from whichever thread connects
// first, which can deadlock the child of a threaded process; the address
// is then set to a disabled one, so neither this code nor Qt's
// accessibility bridge ever autolaunches. Answers whether there is a bus.
bool prepareSessionBus();

// Opens the command line's one local file in the preview engine's library
// beside QApplication's start and the window's construction (the OpenGL
// driver load alone is ~70 ms): the window's first open of that file then
// starts from the opened, probed source. A run that opens something else
// first, or nothing, has it closed.
class StartFileAhead {
public:
  explicit StartFileAhead(const QStringList& names);
  ~StartFileAhead() { finish(); }
  StartFileAhead(const StartFileAhead&) = delete;
  StartFileAhead& operator=(const StartFileAhead&) = delete;
  // Closes it when nothing took it; before the log closes, so its line is
  // in it.
  void finish();

private:
  bool m_started = false;
};
