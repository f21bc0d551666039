// The browser's list of the last twelve activated files, in the settings of
// organisation "Corvane", application "voVozoVedorev", keys "recent/000"
// (the newest) to "recent/011".
#pragma once

#include <QString>

namespace browser {

constexpr int kRecentMax = 12;

// Position of the file in the list (compared ignoring case), -1 when absent.
int recentIndex(const QString& file);

// Puts a file not yet listed in front; the oldest falls off past twelve. A
// listed file leaves the list as it is.
void addRecent(const QString& file);

// Whether the settings hold any recent file.
bool hasRecent();

} // namespace browser
