// The area of the picture the frame-data panel shows: written by the
// panel, outlined on the picture by the video surface (GUI thread).
#pragma once

struct FrameDataArea {
  bool show = false;
  int x = 0, y = 0, width = 0, height = 0;
};

extern FrameDataArea frameDataArea;
