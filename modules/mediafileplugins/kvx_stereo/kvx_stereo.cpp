// Entries of the stereo redirector plug-in.
#include "StereoClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {176, 0, "*.kv3d;*.stereo", "KV3D/Stereo - XML stereo stream",
   "KV3D/Stereo - XML stereo encapsulation and redirection file", 0x10500061u, FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFStereo::CheckFile, CMFStereo)
