// Entries of the playlist plug-in.
#include "XmlClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFXml::kCardType, 0, "*.xml;*.smi", "xml - XML file set reader", "xml - XML file set reader (Sony, etc)",
   0x00500061u, FTI_PREFERENCE_WORD(220), {0}},
  {CMFXml::kClipType, 0, "*.clip", "clip - OpenClip file reader",
   "clip - OpenClip XML file set reader (Autodesk, TAMS)", 0x00500061u, FTI_PREFERENCE_WORD(220), {0}},
  // The schemes among the patterns: a flow opened by name (no file type)
  // comes here.
  {CMFXml::kTamsType, 0, "*.tams;tams://;tamss://", "tams - TAMS file reader", "tams - TAMS file set reader", 0x00500061u,
   FTI_PREFERENCE_WORD(240), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFXml::CheckFile, CMFXml)
