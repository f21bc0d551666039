// Entries of the IFX archive plug-in.
#include "IfxArcClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {128, 0, "*.arc", "arc - IfxArc Raw RGB", "ARC - IfxArc .arc file reader writer RGB", 0x10500063u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFIfxArc::CheckFile, CMFIfxArc)
