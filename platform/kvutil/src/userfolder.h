// Per-user folders of the settings store and the log.
#pragma once

#include <string>

namespace kvos {

// The folder named by the variable `overrideVar` when set; else the XDG
// folder `xdgVar` (absolute only) followed by `xdgSub`; else the home
// folder followed by `homeSub`.
std::string userFolder(const char* overrideVar, const char* xdgVar, const char* xdgSub, const char* homeSub);

} // namespace kvos
