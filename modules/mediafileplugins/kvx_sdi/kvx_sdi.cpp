// Entries of the SDI input plug-in. The host asks the probe even for a
// name given with the file-type code, so the probe takes "sdi://" names
// (any case) and no file.
#include <strings.h>

#include "sdiClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFSdi::kFileType, 0, "sdi://", "SDI - SDI HD-SDI 3G Input", "SDI - SDI HD-SDI 3G Input", 0x00500061u,
   FTI_PREFERENCE_WORD(220), {0}},
};

uint32_t ProbeName(const char* name, uint32_t)
{
  return name && strncasecmp(name, "sdi://", 6) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeName, CMFSdi)
