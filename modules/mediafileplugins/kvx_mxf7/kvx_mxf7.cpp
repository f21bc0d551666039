// Entries of the digital cinema package writer plug-in.
#include "mxf7Class.h"

namespace {

// Only creates: packages are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {167, 0, "*.mxf", "mxf - DCI DCP JP2K MXF", "DCI DCP JPEG2000 XYZ MXF (Media Exchange Format) writer", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF7)
