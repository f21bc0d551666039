// The windowed run of lumrix: the main window with the named media, the
// event loop, and an orderly end when the window closes or the process is
// asked to stop (SIGTERM, SIGINT, SIGHUP).
#pragma once

class InstanceChannel;
class KVQApplication;
struct CommandLine;

// Answers the event loop's result. The channel, when given, hands the
// messages of later starts to the window.
int runWindowed(KVQApplication& app, const CommandLine& cl, InstanceChannel* channel = nullptr);
