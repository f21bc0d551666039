// Entries of the Avid OP-Atom writer plug-in.
#include "mxf5Class.h"

namespace {

// Only creates: the clip's files are read by the MXF reader plug-in.
uint32_t CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return 0;
  return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

const FILETYPEINFO g_fileTypes[] = {
    {135, 0, "*.mxf", "mxf - Avid direct MXF", "MXF - Avid Media Exchange Format writer", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF5)
