// Helpers shared by the OpenGL renderer's sources.
#pragma once

#include "vdraw.h"
#include "vdrawconv.h"

class CVGAVideoWindow;

// true when a GL context is current on the calling thread.
bool VDrawHaveCurrentGL();

// For command calls: when the caller has no GL context current, makes the
// display window's surface context current for the scope.
class VDrawScopedGL {
 public:
  explicit VDrawScopedGL(IVDrawHost* owner);
  ~VDrawScopedGL();
  VDrawScopedGL(const VDrawScopedGL&) = delete;
  VDrawScopedGL& operator=(const VDrawScopedGL&) = delete;

 private:
  CVGAVideoWindow* m_window = nullptr;
};

// The short GL check: logs "\nglError (%d), line %d %s".
uint32_t VDrawShortCheck(int line, const char* file);
#define VDRAW_GLCHECK() VDrawShortCheck(__LINE__, __FILE__)
