// Entries of the GXF (SMPTE 360) reader.
#include "kvGXF360Class.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFGxf::kFileType, 0, "*.gxf", "gxf - SMPTE 360 Interchange Format",
   "gxf - SMPTE 360 Interchange Format (Grass Valley) ISO/IEC 13818-2 (MPEG-2)", 0x10500061u, 0xD2000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFGxf::CheckFile, CMFGxf)
