// The steps of a run other than the caption conversion.
#include <stdio.h>

#include "steps.h"

namespace brmetadata {

int runSteps(const Settings& s)
{
  int status = kExitSuccess;
  if (s.ccRun && ccXlatError(s, ccInputType(s.source)) != 0) status = kExitFailed;
  if (s.piconAsked || s.sceneRun || !s.wavePath.empty() || !s.videoPath.empty() || !s.decodedPath.empty() ||
      s.timing) {
    printf("ERROR: picons, scene detection, extracts and timing are not available in this build\n");
    status = kExitFailed;
  }
  return status;
}

int listClipFolder(const Settings& s)
{
  printf("\nListing clips of type Unknown directory type!!!\n");
  (void)s;
  return kExitUsage;
}

} // namespace brmetadata
