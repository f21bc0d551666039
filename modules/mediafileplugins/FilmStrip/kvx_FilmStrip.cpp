// Entries of the Photoshop film-strip plug-in.
#include "FilmStripClass.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
  {64, 0, "*.flm", "flm - FilmStrip RGB", "FLM - Filmstrip .flm Video for Photoshop", 0x10500061u,
   FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFFilmStrip::CheckFile, CMFFilmStrip)
