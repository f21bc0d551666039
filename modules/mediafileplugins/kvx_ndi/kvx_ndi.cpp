// Entries of the NDI plug-in: ndi:// names, read (a source found on the
// network) or write (a sender of that name).
#include <strings.h>

#include "ndiClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFNdi::kFileType, 0, "ndi://", "NDI - Network Device Interface", "NDI - Network Device Interface NewTek",
   0x00500063u, FTI_PREFERENCE_WORD(220), {0}},
};

uint32_t ProbeName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "ndi://", 6) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeName, CMFNdi)
