// Entries of the separate-channel raw plug-in.
#include "SepChannelsClass.h"

namespace {

// Describes three groups of raw plane files by extension, one for luma and colour-difference
// planes and two for red, green, blue and alpha, and passes them with CheckFile to the entry
// macro. Both RGB rows start with 112 and differ only in patterns and texts.
const FILETYPEINFO g_fileTypes[] = {
  {113, 0, "*.lum;*.luma;*.bmy;*.cb;*.bmr;*.cr;*.rmy;*.yyy;*.bbb;*.rrr",
   "lum/bmy/rmy - Seperate channel YCbCr (Y R-Y B-Y)",
   "lum/bmy/rmy- YCbCr (Y R-Y B-Y) streams each in it own channel file on disk", 0x10500063u,
   FTI_PREFERENCE_WORD(200), {0}},
  {112, 0, "*.blu;*.blue;*.grn;*.green;*.red;*.alp;*.alpha", "red/grn/blu - Seperate channel RGB(A)",
   "red/grn/blu - RGB(A) streams each in it own channel file on disk", 0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
  {112, 0, "*.b;*.g;*.r", "r/g/b - Seperate channel RGB(A)", "r/g/b - RGB(A) streams each in it own channel file on disk",
   0x10500063u, FTI_PREFERENCE_WORD(200), {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFSepChannels::CheckFile, CMFSepChannels)
