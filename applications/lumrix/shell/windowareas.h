// Where the main window puts its transport strip and its video: the strip
// along the bottom (54 pixels in its mini form, the theme's height
// otherwise), the video above a locked strip or under a floating one.
#pragma once

#include <QRect>

constexpr int kMiniTransportHeight = 54;

struct TransportPlacement {
  bool fadedOut = false; // the strip has been faded out: it is not placed
  bool mini = false;
  bool locked = false;   // a locked strip takes its height from the video
  int fullHeight = 132;  // the theme's height of the full strip
};

inline int transportHeight(const TransportPlacement& t) { return t.mini ? kMiniTransportHeight : t.fullHeight; }

// The strip: the bottom rows of the window, empty while faded out.
inline QRect transportArea(const QRect& window, const TransportPlacement& t)
{
  if (t.fadedOut) return QRect(0, 0, 0, 0);
  QRect r = window;
  r.setTop(window.bottom() + 1 - transportHeight(t));
  return r;
}

// The video: the window above a locked strip, the whole window otherwise.
inline QRect videoArea(const QRect& window, const TransportPlacement& t)
{
  QRect r = window;
  if (t.locked) r.setBottom(window.bottom() - transportHeight(t));
  return r;
}
