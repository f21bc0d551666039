// The video surface is built (kv_ctrl_base/videosurface); its callers keep
// this name.
#pragma once

#include "kv_ctrl_base/videosurface/glvideo.h"
