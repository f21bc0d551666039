// Loads Mesa's OpenGL driver for a windowed start before QApplication makes
// its shared context. Qt's first GLX query has Mesa load its driver (one
// file for every gallium driver, with LLVM) into the global scope, and the
// dynamic loader then looks up each of its symbols through the program's
// ~136 libraries first (~20 ms). Loaded here first with its own libraries
// searched first (RTLD_DEEPBIND), the same file takes about half that; Mesa's
// own load then finds it loaded. Only where that file is surely the one
// Mesa loads: every driver in the folder is the same file, nothing chooses
// another vendor or driver folder, and no preloaded library (an allocator)
// needs to see the driver's calls.
#pragma once

#include <functional>
#include <string>

namespace gldriver {

// The folder Mesa's GLX library looks for drivers in by default: "dri"
// beside the loaded libGL (glvnd's); "" when none is loaded.
std::string driverFolder();

// The file every *_dri.so in `folder` names (one device and inode), or ""
// when there is none or they are different files.
std::string sharedDriverFile(const std::string& folder);

// Whether a start with these environment values (`env` answers nullptr for
// one not set) loads Mesa's driver through GLX on X. `nvidiaKernel` is
// whether the NVIDIA kernel driver is loaded (its GLX library is taken then).
bool mesaGlxStart(const std::function<const char*(const char*)>& env, bool nvidiaKernel);

// Loads the driver when both hold (the folder is beside the loaded libGL);
// logs and answers the file loaded, "" when nothing was. Before QApplication.
std::string preload();

}  // namespace gldriver
