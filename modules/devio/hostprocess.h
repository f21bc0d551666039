// In the devio core: every back-end (screen capture, network streams, the
// board back-ends) asks it whether the host program parents monitors.
// Host programs: the programs whose window a board's monitor is parented to
// instead of opening its own. Their names come from the settings under
// "XJQ\\Advanced\\DevIO" (comma- or semicolon-separated lists, empty by
// default), compared case-insensitively as prefixes.
#pragma once

#include <stddef.h>

// Answers 0 when name (the caller's own process name from /proc when null)
// begins with one of the names of the "KnownHostPrograms" setting, non-zero
// otherwise (also for an empty name or list).
int IsKnownHostProcess(const char* name);

// True when text begins (case-insensitively) with one of the names listed in
// the text setting `setting`; empty entries never match.
bool DevioHostListMatches(const char* setting, const char* text);

// The caller's process name (/proc/self/comm) into buf; false when unknown.
bool DevioProcessName(char* buf, size_t size);

// Set when a host program asked for a board's monitor (process-wide).
extern int g_hostMonitorParented;
