// Entries of the real-time index reader plug-in.
#include "ruzuvorClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {CMFruZuvor::kFileType, 0, "*.rtin;*.ruzuvor", "rtin - Real time index redirection file",
     "rtin - Real time index redirection file", 0x10500061u, 0xC8000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFruZuvor::CheckFile, CMFruZuvor)
