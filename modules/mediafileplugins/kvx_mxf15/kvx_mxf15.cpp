// Entries of the IMF package writer plug-in.
#include "mxf15Class.h"

namespace {

// Only creates: packages are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {213, 0, "*.mxf", "mxf - IMF JP2K MXF", "MXF Interoperable Master Format writer", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF15)
