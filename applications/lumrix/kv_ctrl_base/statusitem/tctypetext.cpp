#include "tctypetext.h"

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

int fitTimecodeFontSize(const QWidget* label)
{
  const QRect box = label->rect();
  QFont font = label->font();
  for (int points = 38; points > 1; --points) {
    font.setPointSize(points);
    const QRect text = QFontMetrics(font).boundingRect(QStringLiteral("88:88:88:88"));
    if (text.width() <= box.width() && text.height() <= box.height()) return points > 2 ? points - 1 : 1;
  }
  return 1;
}
