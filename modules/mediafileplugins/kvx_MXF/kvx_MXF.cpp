// Entries of the MXF reader plug-in.
#include "kvMXFClass.h"

namespace {

// Every name is offered to the reader: MXF files come with many endings
// (and none), and the parse refuses what is not MXF.
uint32_t CheckFile(const char*, uint32_t) { return MF_CHECK_TAKE; }

const FILETYPEINFO g_fileTypes[] = {
    {73, 0, "*.mxf;*.aaf", "mxf - Media Exchange Format", "MXF .mxf Media Exchange Format reader", 0x10500061u,
     FTI_PREFERENCE_WORD(200), {0}},
};

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CheckFile, CMFMXF)
