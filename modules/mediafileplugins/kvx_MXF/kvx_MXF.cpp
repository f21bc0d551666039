// Entries of the MXF reader plug-in.
#include "kvMXFClass.h"

namespace {

// Every name is offered to the reader: MXF files come with many endings
// (and none), and the parse refuses what is not MXF.
uint32_t CheckFile(const char*, uint32_t) { return MF_CHECK_TAKE; }

const FILETYPEINFO g_fileTypes[] = {
    {172, 0, "*.mxf", "MXF", "MXF - Material Exchange Format", FTI_READ | FTI_VIDEO, FTI_PREFERENCE_WORD(100), {0}},
};

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF)
