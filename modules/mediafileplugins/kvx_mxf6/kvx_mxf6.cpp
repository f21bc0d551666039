// Entries of the P2 card writer plug-in.
#include "kvMXF6Class.h"

namespace {

// Only creates: cards are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {163, 0, "*.mxf", "mxf - P2 AVCi MXF", "Panasonic P2 AVCi Media Exchange Format writer", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
    {134, 0, "*.mxf", "mxf - P2 DVCPRO HD MXF", "Panasonic P2 DVCPRO HD Media Exchange Format writer", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF6)
