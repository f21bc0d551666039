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

// Every version-and-file call first runs the toolkit preload.
extern "C" __attribute__((visibility("default"))) uint32_t xCheckVersionAndFile(const char* path, uint32_t indexOrFlags, void* out)
{
  CMFAMT::preloadToolkit();
  return kvx::checkVersionAndFile(g_fileTypes, uint32_t(sizeof(g_fileTypes) / sizeof(g_fileTypes[0])), CheckFile, path, indexOrFlags,
                                  out);
}
extern "C" __attribute__((visibility("default"))) intptr_t xMediaFile(CAMediaFile* object, uint32_t command, void* argument)
{
  return kvx::mediaFile<CMFAMT>(object, command, argument);
}
