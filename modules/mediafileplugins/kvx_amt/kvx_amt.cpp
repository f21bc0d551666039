// Entries of the Avid media toolkit writer plug-in.
#include "amtClass.h"

namespace {

// Only creates: the files it writes are read by the MXF reader plug-in.
uint32_t CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return 0;
  if (CMFAMT::openingBackup()) return MF_CHECK_REFUSE;  // a back-up copy is another writer's file
  return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

const FILETYPEINFO g_fileTypes[] = {
    {217, 0, "*.mxf;*.aaf", "AMT - OP Atom Avid Media Toolkit Writer", "AMT - OP Atom Avid Media Toolkit Writer", 0x10500062u,
     FTI_PREFERENCE_WORD(200), {0}},
    {219, 0, "*.mxf", "AMT - OP1a Avid Media Toolkit Writer", "AMT - OP1a Avid Media Toolkit Writer", 0x10500062u,
     FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFAMT)
