// Where the picture sits in a video surface and the broadcast marker frames
// laid over it: title, action and graphic safe, the picture frame and the
// two 4:3 frames, computed from the buffer and widget sizes and the stored
// safe-area insets.
#pragma once

#include <QRect>

class QSettings;

namespace safeareas {

// Fractions of the picture's width (left, right) or height (top, bottom).
struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
};

struct Layout {
  int padLeft = 0, padTop = 0;  // bars left and right, or top and bottom
  int extraLines = 0;           // buffer lines below the standard picture, in window lines
  QRect titleSafeRect, actionSafeRect, graphicSafeRect, pictureRect, frameRect, widgetRect, sdSafeRect, sdOuterRect;
};

// The standard picture height of a buffer width (0: none known).
int standardHeight(int bufferWidth, int bufferHeight);

// The marker frames for a buffer shown in a widget of the given size; sizes
// of 0 or less give an empty layout rather than a division by zero.
Layout compute(int bufferWidth, int bufferHeight, int widgetWidth, int widgetHeight, const Insets& graphic,
               const Insets& action, const Insets& title);

// The three stored inset groups ("SafeGraphic", "SafeAction",
// "TitleAction"), writing their defaults where a group has no "left". With
// writeDefaults false the defaults are answered but the store is left as
// it is (its owner writes them later). Answers whether a group had none.
bool readInsets(QSettings& s, Insets* graphic, Insets* action, Insets* title, bool writeDefaults = true);

// The width correction of a picture size for display: non-square and
// subsampled sources are widened to the picture they stand for.
int displayWidth(int width, int height, int sourceWidth);

}  // namespace safeareas
