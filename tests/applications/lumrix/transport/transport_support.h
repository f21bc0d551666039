// The transport tests use the window-side tests' shared set-up.
#pragma once

#include "../uisupport/ui_support.h"

namespace transporttest {
using uitest::app;
using uitest::clearSettings;
using uitest::ThemeScope;
}  // namespace transporttest
