// What the command bar tests share: the bar's buttons with the tool tips
// that name them, and how two pictures are told apart.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include "kv_ctrl_base/transportcommand/qtransportcommand.h"

namespace bartest {

// Every button the bar may carry, with the tool tip that names it (the
// captions button's names the caption service once the window set it), as
// the bar's own table gives them.
struct Button {
  std::string id;
  QString hint;
};
inline const std::vector<Button>& barButtons()
{
  static const std::vector<Button> list = [] {
    std::vector<Button> out;
    for (const auto& h : QTransportCommand::buttonHints()) out.push_back({h.first.toStdString(), h.second});
    return out;
  }();
  return list;
}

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
