// Entries of the LXF reader.
#include "kvlxfClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFLxf::kFileType, 0, "*.lxf", "lxf - Leitch Audio Video", "LXF - Leitch Audio Video 2.0", 0x10500021u, 0xDC000000u,
   {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFLxf::CheckFile, CMFLxf)
