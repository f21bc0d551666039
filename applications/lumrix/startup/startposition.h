// The start options that act once the window shows its first source, and
// again after each hand-over from another instance: start timecode or
// frame, full screen, timecode overlay off.
#pragma once

class MainWindow;

// Does nothing while no source is open.
void runStartPosition(MainWindow* window);
