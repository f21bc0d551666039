// The OpenGL check of a windowed start: the display driver must offer
// OpenGL 2 or later in an off-screen context. When it does not, the user may
// choose Mesa's software renderer, which the next start then asks for
// (LIBGL_ALWAYS_SOFTWARE=1) before Qt loads OpenGL.
#pragma once

// The version an off-screen context of Qt's default format answers; both 0
// when no context can be made current. False then.
bool queryOpenGLVersion(int* major, int* minor);

// Runs the check (logging the version found). Answers -2 when the check
// passed and the start goes on; otherwise the exit status of the process:
// 0 after Yes (the choice of the software renderer stored), -1 after Close.
int runOpenGLCheck();

// True when an earlier start stored the choice of the software renderer.
bool softwareOpenGLChosen();
// Before the application object exists: asks for the software renderer when
// it was chosen (and logs that). True when it set the environment.
bool applySoftwareOpenGLChoice();
