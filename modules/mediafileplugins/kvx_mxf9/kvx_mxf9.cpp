// Entries of the HDCAM SR MXF writer plug-in.
#include "mxf9Class.h"

namespace {

// Only creates: files are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {186, 0, "*.mxf", "mxf - Sony SR", "Sony MXF HDCAM SR writer", 0x10500062u, FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF9)
