// Entries of the Open Media Transport plug-in: omt:// names, read (a
// discovered source) or write (published under the program's name).
#include <strings.h>

#include "omtClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFomt::kFileType, 0, "*.omt", "OMT - Open Media Transport protocol",
   "OMT - Open Media Transport direct Audio/Video protocol", 0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

uint32_t ProbeOmtName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "omt://", 6) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeOmtName, CMFomt)
