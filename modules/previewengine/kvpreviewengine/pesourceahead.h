// A source opened ahead of the engine's open of it: the media host's open
// and probe of a local file needs no output or window, so a program can
// run it on a thread while it builds its window, and the engine's open of
// that name then starts from the opened handle.
#pragma once

#include <string>

#include "clipcore.h"

namespace pe {

// Starts opening name on a thread of the library; a source opened ahead
// before (taken or not) is closed first.
void openSourceAhead(const std::string& name);

// The handle opened ahead for name, waited for; null when none was opened
// ahead, its open failed (the caller opens it itself and reports why), or
// it was opened for another name (then closed).
MFHANDLE takeSourceAhead(const std::string& name);

// Closes a source opened ahead and not taken.
void dropSourceAhead();

} // namespace pe
