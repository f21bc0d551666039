// Entries of the HDF MXF writer plug-in.
#include "mxf10Class.h"

namespace {

// Only creates: files are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {204, 0, "*.mxf", "mxf - HDF MPEG2 MXF", "MXF - HDF MPEG-422 HD Media Exchange Format writer", 0x10500062u,
     FTI_PREFERENCE_WORD(110), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF10)
