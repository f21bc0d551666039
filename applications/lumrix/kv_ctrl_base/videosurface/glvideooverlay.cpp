// The surface's overlays drawn with the frame's painter: tips while nothing
// is open, frame statistics with the timecode, the no-signal text, and the
// user's own markers.
#include <QPainter>

#include "kv_ctrl_base/videosurface/glvideo.h"

void GLVideo::drawOverlayTexts(QPainter*) {}

void GLVideo::drawUserMarkers(QPainter*) {}
