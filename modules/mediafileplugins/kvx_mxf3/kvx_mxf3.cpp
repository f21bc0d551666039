// Entries of the XDCAM MPEG-2 4:2:0 HD MXF writer plug-in.
#include "mxf3Class.h"
#include "xdcamframe.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {127, 0, "*.mxf", "mxf - XDCAM 420 HD MXF", "XDCAM 420 HD Media Exchange Format writer", 0x10500062u,
     0x0A000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, xdcam::CheckFile, CMFMXF3)
