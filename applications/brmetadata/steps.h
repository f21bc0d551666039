// The steps of a brmetadata run after the command line.
#pragma once

#include "brmetadata.h"

namespace brmetadata {

// Every step the settings ask for, in their fixed order; the run's status
// (0, or kExitFailed when a step failed).
int runSteps(const Settings& s);
// -z: the clips of the folder named by the source; kExitUsage for a folder
// of no known kind.
int listClipFolder(const Settings& s);

} // namespace brmetadata
