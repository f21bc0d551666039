/*
 * Sets and reads the media host's abort-loads item, each time through a MEDIACMD given to
 * mfSetMode with a null handle.
 */
#include "hostitems.h"

#include "clipcore.h"
#include "mediacmd.h"

namespace browser {

void setAbortLoads(bool raised)
{
  MFHANDLE none = nullptr;
  MEDIACMD cmd;
  mcmdBuildSetItem(&cmd, MF_ITEM_ABORT_LOADS, raised ? 1 : 0);
  mfSetMode(&none, &cmd);
}

bool abortLoadsRaised()
{
  MFHANDLE none = nullptr;
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MF_ITEM_ABORT_LOADS);
  // A failed call reads as not raised.
  return mfSetMode(&none, &cmd) == 0 && cmd.value != 0;
}

} // namespace browser
