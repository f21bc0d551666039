// Entries of the IHSS stream-file plug-in.
#include "IHSSClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {83, 0, "*.ihss", "ihss - Uncompressed RGB For FrameCycler", "ihss - Uncompressed RGB For FrameCycler", 0x10500061u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, rawframe::checkFileAcceptAll, CMFIHSS)
