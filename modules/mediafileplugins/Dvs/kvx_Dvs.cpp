// Entries of the DVS clip-file plug-in.
#include "DvsClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {58, 0, "*.dvs", "dvs - DVS 8/10Bit YUV Format", "dvs - DVS 8/10Bit YUV (ClipStation, SDStationOEM, HDStationOEM)",
   0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFDvs::CheckFile, CMFDvs)
