/*
 * Fits a buffer into a window with its aspect kept and derives the marker rectangles from that
 * fit, in window pixels. The insets are read from the settings by a separate function and handed
 * in as arguments, so the geometry itself touches no store. Nothing is kept between calls. A width
 * lookup, independent of the rest, widens certain picture sizes for display.
 */
#include "kv_ctrl_base/videosurface/safeareas.h"

#include <QSettings>
#include <QString>

namespace safeareas {

int standardHeight(int bufferWidth, int bufferHeight)
{
  switch (bufferWidth) {
  case 1920: return 1080;
  case 1280: return 720;
  case 720: return bufferHeight < 515 ? 486 : 576;
  default: return 0;
  }
}

namespace {

// r moved in by fractions of its own width and height, each product
// truncated towards zero.
QRect inset(const QRect& r, double l, double t, double rt, double b)
{
  const double W = r.width(), H = r.height();
  return r.adjusted(int(W * l), int(H * t), -int(W * rt), -int(H * b));
}

QRect inset(const QRect& r, const Insets& i) { return inset(r, i.left, i.top, i.right, i.bottom); }

}  // namespace

Layout compute(int bw, int bh, int ww, int wh, const Insets& graphic, const Insets& action, const Insets& title)
{
  Layout L;
  if (bw <= 0 || bh <= 0 || ww <= 0 || wh <= 0) return L;
  const double windowAspect = double(ww) / wh, bufferAspect = double(bw) / bh;
  if (bufferAspect > windowAspect) {
    const int h = int(double(ww) * bh / bw);
    // A 1920x1080 buffer in an 800x600 window gets h = 450 and bars of 75 lines; an odd remainder
    // is halved downwards, leaving the picture one line taller than h.
    L.padTop = (wh - h) / 2;
  } else {
    const int w = int(double(wh) * bw / bh);
    L.padLeft = (ww - w) / 2;
  }
  const int sh = standardHeight(bw, bh);
  // A 1920x1112 buffer in a window 960 wide has 32 lines too many, which become 16 here; the
  // 64-bit product cannot overflow.
  if (sh > 0 && bh > sh) L.extraLines = int((long long)(bh - sh) * ww / bw);
  const QRect all(0, 0, ww, wh);
  const QRect P = all.adjusted(L.padLeft, L.padTop, -L.padLeft, -L.padTop);
  L.graphicSafeRect = inset(all.adjusted(L.padLeft, L.padTop, -L.padLeft, -L.padTop - L.extraLines), graphic);
  L.actionSafeRect = inset(P, action);
  L.titleSafeRect = inset(P, title);
  L.frameRect = all.adjusted(0, 0, 0, -L.extraLines);
  L.widgetRect = all;
  L.pictureRect = all.adjusted(L.padLeft, L.padTop, -L.padLeft, -L.padTop - L.extraLines);
  // Single-precision factors, as the frames have always been drawn.
  L.sdSafeRect = inset(P, double(0.2f), double(0.1f), double(0.2f), double(0.1f));
  L.sdOuterRect = inset(P, double(0.15f), 0, double(0.15f), 0);
  return L;
}

bool readInsets(QSettings& s, Insets* graphic, Insets* action, Insets* title, bool writeDefaults)
{
  const struct {
    const char* group;
    const char* fallback;
    Insets* out;
  } groups[] = {{"SafeGraphic", "0.035", graphic}, {"SafeAction", "0.05", action}, {"TitleAction", "0.01", title}};
  bool missing = false;
  for (const auto& g : groups) {
    s.beginGroup(g.group);
    // "left" alone decides: without it all four keys are overwritten when defaults are written,
    // and with it any other absent key reads as 0.
    if (!s.contains("left")) {
      missing = true;
      if (!writeDefaults) {
        const float v = QString(g.fallback).toFloat();
        *g.out = Insets{v, v, v, v};
        // Close the group before moving on, or the next one would be opened nested inside it.
        s.endGroup();
        continue;
      }
      for (const char* k : {"left", "right", "top", "bottom"}) s.setValue(k, QString(g.fallback));
    }
    g.out->left = s.value("left").toFloat();
    g.out->right = s.value("right").toFloat();
    g.out->top = s.value("top").toFloat();
    g.out->bottom = s.value("bottom").toFloat();
    s.endGroup();
  }
  return missing;
}

int displayWidth(int width, int height, int sourceWidth)
{
  switch (height) {
  case 720:
    return width == 960 && sourceWidth == 960 ? 1280 : width;
  case 1080:
    return (width == 1280 || width == 1440) && sourceWidth == width ? 1920 : width;
  case 608:
  case 576:
  case 486:
  case 480:
    if (width == 320) return 640;
    if (width == 352) return 704;
    if (width == 360) return 720;
    // Reached only after the exact widths above, so 352 gives 704 while 544 gives 720.
    if (width > 320 && width < 640) return 720;
    return width;
  default:
    return width;
  }
}

}  // namespace safeareas
