// The wave/vector panel is built: kv_ctrl_base/wavevector.
#pragma once

#include "kv_ctrl_base/wavevector/qwavevectortoolwidget.h"
