// Entries of the null plug-in.
#include "kvnullClass.h"

namespace {

// The leading 189 equals the type code in kTraits, which Open puts in its records; change both
// together.
const FILETYPEINFO g_fileTypes[] = {
  {189, 0, "*.NULLYCBCR;*.NULLYCRCB;*.NULLYUV;*.NULLRGBA", "NULL* - Null file YCbCr and RGB",
   "NULL* - Null file YCbCr and RGB mostly for testing", 0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, rawframe::checkFileAcceptAll, CMFNull)
