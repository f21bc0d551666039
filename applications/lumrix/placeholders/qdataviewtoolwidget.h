// The Data View panel is built: kv_ctrl_base/framedataview.
#pragma once

#include "kv_ctrl_base/framedataview/qdataviewtoolwidget.h"
