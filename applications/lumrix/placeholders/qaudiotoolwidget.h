// The real class now lives with the audio panels; this name stays for
// the includes that still use it.
#pragma once

#include "kv_ctrl_base/audio/qaudiotoolwidget.h"
