// The media file the player has open, as the panels see it: the main window
// sets it after a successful open and empties it when the media is closed
// (or an open fails). GUI thread.
#pragma once

#include <QString>

// A copy of the path; empty while no media is open.
QString getMediaFile();
void setMediaFile(const QString& path);
