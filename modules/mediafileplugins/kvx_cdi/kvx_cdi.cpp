// Entries of the CDI plug-in: cdi://host:port?options, read (receive on the
// local address and port) or write (transmit to remoteip=).
#include <strings.h>

#include "cdiClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFcdi::kFileType, 0, "*.cdi", "CDI - Amazon uncompressed A/V protocol", "CDI - Amazon uncompressed Audio/Video protocol",
   0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

uint32_t ProbeCdiName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "cdi://", 6) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeCdiName, CMFcdi)
