// Entries of the raw YUV plug-in.
#include "kvHdrYuvClass.h"

namespace {

// Both rows carry the same leading number, 106, and the same flags; only the name patterns and the
// texts differ. The patterns of a row form one string, separated by semicolons, so a new extension
// goes inside that string.
const FILETYPEINFO g_fileTypes[] = {
    {106, 0, "*.khdr;*.hdr;*.yuv;*.v210;*.bin;*.rgb;*.bgr;*.rgba;*.bgra;*.argb;*.abgr;*.yuv10;*.yuva;*.yuva10;*.420;*.422;*.raw;*.rgb10;*.fuld;*.avci;",
     "khdr - Raw stream of frames with header",
     "khdr - Raw stream of frames with header description of file and optional sidebar audio", 0x10500063u,
     0xE1000000u, {0}},
    {106, 0, "*.vcap;*.vcap10;*.dnxhd;*.bggr;*.rggb;*.grbg;*.gbrg;*.dv50;*.dvhd;*.cfhd;*.omv",
     "vcap - Raw stream of frames with header",
     "vcap - Raw stream of frames with header description of file and optional sidebar audio", 0x10500063u,
     0xE1000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFHdrYuv::CheckFile, CMFHdrYuv)
