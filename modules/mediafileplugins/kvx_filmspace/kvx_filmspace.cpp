// Entries of the film-space plug-in.
#include "filmSpaceClass.h"

namespace {

// The only type listed is the ".film" descriptor; the folders of frame and sound files beside it
// are not.
const FILETYPEINFO g_fileTypes[] = {
    {116, 0, "*.film", "film/flm - 24 hour ::Film space",
     "FILM/FLM - 24 hour single frame cache for telecine control/caching", 0x10500063u, 0xE1000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFFilmSpace::CheckFile, CMFFilmSpace)
