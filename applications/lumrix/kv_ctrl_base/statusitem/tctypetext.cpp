#include "tctypetext.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

bool tcTypeWordFor(const QString& text, int& word)
{
  static const struct {
    const char* text;
    int word;
  } table[] = {{"NDF", 2}, {"DF", 4},        {"PAL", 8}, {"24", 1},    {"FILM", 1},  {"23.98", 128},
               {"NTSCFILM", 128}, {"30", 2}, {"50", 16}, {"59", 32},   {"59.94", 32}, {"5994", 32},
               {"60", 64}};
  for (const auto& row : table)
    if (text == QLatin1String(row.text)) {
      word = row.word;
      return true;
    }
  return false;
}

namespace {

bool timecodeFits(QFont& font, int points, const QRect& box)
{
  font.setPointSize(points);
  const QRect text = QFontMetrics(font).boundingRect(QStringLiteral("88:88:88:88"));
  return text.width() <= box.width() && text.height() <= box.height();
}

} // namespace

int fitTimecodeFontSize(const QWidget* label)
{
  // The largest size from 38 down whose text fits, one point less. The text
  // grows with the size, so the size the largest one's text scales to is
  // tried first and the search steps from there: each size tried loads a
  // font of its own, which a scan down from 38 did some thirty times.
  constexpr int kLargest = 38;
  const QRect box = label->rect();
  QFont font = label->font();
  font.setPointSize(kLargest);
  const QRect largest = QFontMetrics(font).boundingRect(QStringLiteral("88:88:88:88"));
  int points = kLargest;
  if (largest.width() > 0 && largest.height() > 0) {
    const double scale = std::min(double(box.width()) / largest.width(), double(box.height()) / largest.height());
    points = std::max(2, std::min(kLargest, int(kLargest * scale)));
  }
  if (timecodeFits(font, points, box)) {
    while (points < kLargest && timecodeFits(font, points + 1, box)) ++points;
  } else {
    do {
      if (--points < 2) return 1;
    } while (!timecodeFits(font, points, box));
  }
  return points > 2 ? points - 1 : 1;
}
