// Entries of the XDCAM IMX (D-10) MXF writer plug-in.
#include "mxf2Class.h"
#include "xdcamframe.h"

namespace {

const FILETYPEINFO g_fileTypes[] = {
    {110, 0, "*.mxf", "mxf - Sony XDCAM IMX MXF", "Sony XDCAM IMX Media Exchange Format writer", 0x10500062u,
     0x65000000u, {0}},
};

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, xdcam::CheckFile, CMFMXF2)
