// A GL context on a private Xvfb for the OpenGL scope cases (the X headers
// stay in glcontext.cpp: their macros clash with gtest's).
#pragma once

namespace scopetest {

// Made once per program; false when no X server with OpenGL could be had.
bool GlContextReady();

} // namespace scopetest
