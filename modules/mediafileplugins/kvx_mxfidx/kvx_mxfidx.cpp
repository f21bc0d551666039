// Entries of the MXF index reader plug-in.
#include "kvmxfidxClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {CMFMxfIdx::kFileType, 0, "*.mxfidx;*.ftidx;*.sgiidx", "mxfidx - MXF Index File Reader",
     "MXFIDX/FTIDX MXF index file reader for partial file restore", 0x10500061u, 0xC8000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFMxfIdx::CheckFile, CMFMxfIdx)
