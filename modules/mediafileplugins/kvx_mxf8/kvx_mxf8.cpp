// Entries of the OP1a MXF writer plug-in.
#include "mxf8Class.h"

namespace {

// Only creates: files are read by the MXF reader plug-in.
uint32_t CheckFile(const char*, uint32_t flags) { return (flags & MF_CHECK_CREATE) ? MF_CHECK_TAKE : MF_CHECK_REFUSE; }

const FILETYPEINFO g_fileTypes[] = {
    {172, 0, "*.mxf", "mxf - MXF OP1a", "MXF OP1a writer: frame-wrapped pictures, PCM sound, timecode", 0x10500062u,
     FTI_PREFERENCE_WORD(100), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFmxf8)
