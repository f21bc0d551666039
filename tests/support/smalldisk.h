// A full disk for a writer test: a shell script run in a user and mount
// namespace of its own (unshare -rm) with a small tmpfs mounted on a
// folder. The tmpfs goes away with the namespace, so the script copies out
// what the test looks at. Needs "unshare" (LUMRIX_NEED_TOOLS).
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

namespace lumrixtest {

// Runs `script` (sh) with a tmpfs of `size` (tmpfs's words: "3m") on the
// existing folder `disk`; the script's exit status, -1 when the namespace
// or the mount could not be made.
inline int runOnSmallDisk(const std::string& disk, const std::string& size, const std::string& script)
{
  const std::string file = disk + ".sh";
  std::ofstream(file) << script << "\n";
  const std::string cmd = "unshare -rm sh -c 'mount -t tmpfs -o size=" + size +
                          " none \"$0\" || exit 125; sh \"$1\"' '" + disk + "' '" + file + "'";
  const int rc = system(cmd.c_str());
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 125) return -1;
  return WEXITSTATUS(rc);
}

} // namespace lumrixtest
