// Shared rules of the status displays: the timecode type text to the type
// word of the timecode library, and the point size of the large timecode
// digits that fits a label.
#ifndef LUMRIX_TCTYPETEXT_H
#define LUMRIX_TCTYPETEXT_H

#include <QString>

class QWidget;

// Sets `word` from the type text ("NDF" 2, "DF" 4, "PAL" 8, ...); false,
// with `word` unchanged, for a text the table lacks.
bool tcTypeWordFor(const QString& text, int& word);

// From 38 points down, the first size at which "88:88:88:88" fits the
// label's rectangle, less one; never below 1 point.
int fitTimecodeFontSize(const QWidget* label);

#endif
