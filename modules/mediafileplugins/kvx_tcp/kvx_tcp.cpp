// Entries of the TCP live plug-in: tcp:// names, read (listen) or write
// (connect).
#include <strings.h>

#include "tcpClass.h"

namespace {

// The scheme among the patterns: a tcp:// name opened by name comes here,
// not to a catch-all reader that would connect where this one listens.
const FILETYPEINFO g_fileTypes[] = {
  {CMFtcp::kFileType, 0, "*.tcp;tcp://", "TCP - TCP uncompressed A/V protocol", "TCP - TCP direct Audio/Video protocol",
   0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

uint32_t ProbeName(const char* name, uint32_t)
{
  if (!name || !*name) return MF_CHECK_TAKE;
  return strncasecmp(name, "tcp://", 6) == 0 ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeName, CMFtcp)
