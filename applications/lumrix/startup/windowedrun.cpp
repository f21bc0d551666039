#include "startup/windowedrun.h"

#include <stdio.h>

#include "kvutil.h"
#include "startup/cmdline.h"
#include "startup/kvqapplication.h"

int runWindowed(KVQApplication&, const CommandLine&)
{
  ErrFmtOut(KV_SEV_ERROR, 0, 0, "ERROR(lumrix): this build has no main window yet\n");
  fprintf(stderr, "lumrix: this build has no main window yet; -v and -i work\n");
  return 1;
}
