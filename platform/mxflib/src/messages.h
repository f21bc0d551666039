// Message functions set by the program (see SetMessageFunctions).
#pragma once

#include "mxflib.h"

namespace mxflib {

// Library code reports through these macros, which call the function pointer the program set and
// do nothing while it is null.
extern MessageFunction g_debug;
extern MessageFunction g_warning;
extern MessageFunction g_error;

// The arguments are not evaluated while the pointer is null, so they must have no side effects.
#define LibWarning(...)                           \
  do {                                            \
    if (::mxflib::g_warning) ::mxflib::g_warning(__VA_ARGS__); \
  } while (0)
#define LibError(...)                           \
  do {                                          \
    if (::mxflib::g_error) ::mxflib::g_error(__VA_ARGS__); \
  } while (0)

}  // namespace mxflib
