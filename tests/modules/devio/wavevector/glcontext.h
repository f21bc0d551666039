// A GL context on a private Xvfb for the OpenGL scope cases (the X headers
// stay in glcontext.cpp: their macros clash with gtest's).
#pragma once

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define SCOPE_LSAN 1
#endif

namespace scopetest {

// While it lives, the allocations of this thread are not leak-checked:
// Mesa's software renderer keeps compiled vertex programs (with texture
// reads) in memory it never frees, from code that has no frame pointers,
// so the leak suppressions of tests/support/lsan.supp cannot name it. Only
// the GL calls of the test thread run under it; the engine's workers are
// checked as everywhere.
struct GlDriverAllocations {
#if SCOPE_LSAN
  GlDriverAllocations() { __lsan_disable(); }
  ~GlDriverAllocations() { __lsan_enable(); }
#endif
  GlDriverAllocations(const GlDriverAllocations&) = delete;
  GlDriverAllocations& operator=(const GlDriverAllocations&) = delete;
#if !SCOPE_LSAN
  GlDriverAllocations() = default;
#endif
};

// Made once per program; false when no X server with OpenGL could be had.
bool GlContextReady();
// Makes that context current again (after a case made others current).
void GlMakeCurrent();

} // namespace scopetest
