// What the command bar tests share: the bar's buttons with the tool tips
// that name them, and how two pictures are told apart.
#pragma once

#include <algorithm>
#include <cstdlib>

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace bartest {

// Every button the bar may carry, with the tool tip that names it (the
// captions button's names the caption service once the window set it).
inline const struct {
  const char* id;
  const char* hint;
} kButtons[] = {
    {"open", "Open"},
    {"mode", "Play Mode"},
    {"lock", "Lock"},
    {"unlock", "Unlock"},
    {"full", "Full Screen"},
    {"restore", "Restore Screen"},
    {"cc", "Captions"},
    {"safe_markers", "Safe Markers"},
    {"display", "Display"},
    {"picture", "Picture"},
    {"vector", "Vectorscope"},
    {"wave", "Waveform"},
    {"wave_rgb", "RGB Parade"},
    {"histogram", "Histogram"},
    {"data", "Data View"},
    {"reverse_fast", "Fast Reverse"},
    {"reverse_five", "Back Five Seconds"},
    {"reverse_one", "Back One Frame"},
    {"reverse_play", "Play Reverse"},
    {"pause", "Pause"},
    {"stop", "Stop"},
    {"forward_play", "Play"},
    {"forward_one", "Forward One Frame"},
    {"forward_five", "Forward Five Seconds"},
    {"forward_fast", "Fast Forward"},
};

// How unlike two pictures are: of both scaled to 32 x 32 over black, the
// number of pixels whose grey differs by more than 40 (0 to 1024).
inline int unlike(const QImage& a, const QImage& b)
{
  const QSize size(32, 32);
  auto norm = [&](const QImage& i) {
    QImage flat(i.size(), QImage::Format_RGB32);
    flat.fill(Qt::black);
    QPainter(&flat).drawImage(0, 0, i);
    return flat.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  };
  const QImage x = norm(a), y = norm(b);
  int n = 0;
  for (int r = 0; r < size.height(); ++r)
    for (int c = 0; c < size.width(); ++c)
      if (std::abs(qGray(x.pixel(c, r)) - qGray(y.pixel(c, r))) > 40) ++n;
  return n;
}

// The part of a button that shows: its geometry cut to its mask.
inline QRect shownRect(const QWidget* w)
{
  if (w->mask().isEmpty()) return w->geometry();
  return w->mask().boundingRect().translated(w->pos()) & w->geometry();
}

}  // namespace bartest
