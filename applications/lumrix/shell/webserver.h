// Binding of the embedded web server library (xjqhttpd2), loaded at run
// time from the program's own library folders, never from the working
// folder. The main window initialises it, hands it mcmdhttpSetMode and
// starts it when built, and stops it when destroyed; all on the GUI thread.
#pragma once

#include <stdint.h>

#include "mediacmd.h"

namespace webserver {

typedef int32_t (*CommandEntry)(void* context, MEDIACMD* cmd);

// 0 when the library is bound and initialised, non-zero otherwise.
int initialise();
// -1 when httpdSetMediaCmd is not bound, else hands the entry over and 0.
int handOver(int32_t number, CommandEntry entry);
// -1 when the library cannot be bound, else 0 (also when its start failed).
int start();
// -1 when nothing is bound, else the result of xjqQuit; unloads it.
int stop();
// True while the library is bound.
bool isBound();

// The library to bind instead of the program's own (a full path); empty
// restores the default. For tests.
void useLibrary(const char* path);

} // namespace webserver
