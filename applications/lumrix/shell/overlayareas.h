// Where the three overlays over the window's left edge go (the control
// panel and the two select bars), and the strip along that edge where the
// pointer calls the control panel up. Screen-independent so that any
// desktop can be worked out.
#pragma once

#include <QRect>
#include <QSize>

constexpr int kOverlayWidth = 150;

struct OverlayPlacement {
  QRect control; // the control panel
  QRect bars;    // the mode and caption select bars
};

// `window` in screen coordinates; `transportHeight` the transport widget's
// height; `desktop` all screens together.
inline OverlayPlacement placeOverlays(const QRect& window, int transportHeight, const QSize& desktop,
                                      bool panelOpen, int panelTop)
{
  const int w = desktop.width() >= 3840 && desktop.height() >= 2160 ? kOverlayWidth * 3 / 2 : kOverlayWidth;
  const int free = window.height() - transportHeight;
  const int least = panelOpen ? 600 : 560;
  const int h = free / 2 < least ? least : free / 2;
  const int y = window.top() + (free - h) / 2;
  const int x = window.left();
  OverlayPlacement p;
  p.control = QRect(x, y, w, h);
  // The bars sit beside the panel's usual width also when it is wider.
  p.bars = QRect(x + kOverlayWidth, y + panelTop, w, h - 60);
  return p;
}

// The strip, in window coordinates: from the top to the transport, 171
// pixels wide, or 321 while a select bar is open; edges included.
inline QRect controlStrip(const QRect& window, bool barOpen, int transportHeight)
{
  QRect r = window;
  r.setRight(r.left() + (barOpen ? kOverlayWidth : 0) + 170);
  r.setBottom(r.bottom() - transportHeight);
  return r;
}
