// Entries of the audio channel routing plug-in.
#include "AudioClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {CMFAudio::kFileType, 0, "*.audio", "*.audio - Audio selection and mixing",
   "*.audio - Audio selection and mixing https://lumrix.example/formats/audio-selection", 0x10500061u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFAudio::CheckFile, CMFAudio)
