// Whether this user has a session bus, decided once before a Qt GUI starts.
// Without one the bus library autolaunches a daemon at the first
// connection, forking a process whose threads are already running (and,
// under the thread checker, a child that hangs on the runtime's locks).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// True when a session bus is there; otherwise points DBUS_SESSION_BUS_ADDRESS
// at an address of no known transport, so a connection fails at once with
// no fork, and programs started from here see the same.
inline bool lumrixPrepareSessionBus()
{
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // The user bus the bus library looks for before it autolaunches: a
  // socket of this user's in the runtime folder.
  if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string bus = std::string(runtime) + "/bus";
    struct stat st{};
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) return true;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  return false;
}
