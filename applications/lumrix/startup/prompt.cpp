#include "startup/prompt.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QTimer>

#include "kvutil.h"

namespace {

constexpr struct {
  const char* name;
  QMessageBox::StandardButton button;
} kButtons[] = {
    {"Ok", QMessageBox::Ok},         {"Save", QMessageBox::Save},   {"Open", QMessageBox::Open},
    {"Yes", QMessageBox::Yes},       {"No", QMessageBox::No},       {"Abort", QMessageBox::Abort},
    {"Retry", QMessageBox::Retry},   {"Ignore", QMessageBox::Ignore}, {"Close", QMessageBox::Close},
    {"Cancel", QMessageBox::Cancel}, {"Discard", QMessageBox::Discard}, {"Apply", QMessageBox::Apply},
};

const char* nameOf(QMessageBox::StandardButton b)
{
  for (const auto& row : kButtons)
    if (row.button == b) return row.name;
  return nullptr;
}

QMessageBox::StandardButton answerOf(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton fallback)
{
  const char* env = getenv("LUMRIX_PROMPT_ANSWER");
  if (!env || !*env) return QMessageBox::NoButton;
  for (const auto& row : kButtons)
    if (qstricmp(row.name, env) == 0 && (buttons & row.button)) return row.button;
  // A name the box does not offer must not leave the run waiting.
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): LUMRIX_PROMPT_ANSWER=%s is no button of the box; its default "
            "is taken\n", env);
  return fallback != QMessageBox::NoButton ? fallback : QMessageBox::StandardButton(int(buttons) & -int(buttons));
}

QByteArray oneLine(const QString& text)
{
  QString t = text;
  t.replace(QLatin1Char('\n'), QLatin1String(" / "));
  return t.toUtf8();
}

} // namespace

QMessageBox::StandardButton promptBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
  ErrOut("Prompt: %s: %s\n", oneLine(title).constData(), oneLine(text).constData());
  QMessageBox box(icon, title, text, buttons);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  const QMessageBox::StandardButton scripted = answerOf(buttons, defaultButton);
  if (scripted != QMessageBox::NoButton) {
    // Clicked from the box's own loop, once it is on the screen.
    QTimer* clicker = new QTimer(&box);
    clicker->setInterval(20);
    QObject::connect(clicker, &QTimer::timeout, &box, [&box, scripted, clicker] {
      QAbstractButton* b = box.button(scripted);
      if (!box.isVisible() || !b || !b->isVisible()) return;
      clicker->stop();
      b->click();
    });
    clicker->start();
  }
  const auto answer = QMessageBox::StandardButton(box.exec());
  const char* name = nameOf(answer);
  ErrOut("Prompt answered: %s\n", name ? name : "closed");
  return answer;
}
