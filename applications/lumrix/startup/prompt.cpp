/*
 * Shows message boxes and logs the question and the answer. Both entry points build the box, let
 * LUMRIX_PROMPT_ANSWER pick a button, arm a timer that will click it, and only then enter exec(),
 * which blocks until the box ends. promptBox() works with standard buttons through the kButtons
 * table, while promptChoice() works with the caller's own buttons and answers by index.
 */
#include "startup/prompt.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include "kvutil.h"

namespace {

// Serves both directions: answerOf() goes from name to button, nameOf() from button to the name
// logged.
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

// NoButton means that the variable is unset or empty and a person must answer. A name counts only
// if the box offers that button; case is ignored.
QMessageBox::StandardButton answerOf(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton fallback)
{
  const char* env = getenv("LUMRIX_PROMPT_ANSWER");
  if (!env || !*env) return QMessageBox::NoButton;
  for (const auto& row : kButtons)
    if (qstricmp(row.name, env) == 0 && (buttons & row.button)) return row.button;
  // A name the box does not offer must not leave the run waiting.
  ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): LUMRIX_PROMPT_ANSWER=%s is no button of the box; its default "
            "is taken\n", env);
  // Without a default, x & -x keeps the lowest set bit: Yes|No is 0x14000, which gives 0x4000,
  // Yes.
  return fallback != QMessageBox::NoButton ? fallback : QMessageBox::StandardButton(int(buttons) & -int(buttons));
}

QByteArray oneLine(const QString& text)
{
  QString t = text;
  t.replace(QLatin1Char('\n'), QLatin1String(" / "));
  return t.toUtf8();
}

} // namespace

namespace {

// Clicks b from the box's own loop once both are on the screen.
void clickWhenShown(QMessageBox& box, QAbstractButton* b)
{
  // The box is the timer's parent, so the timer cannot outlive the box that the lambda holds by
  // reference.
  QTimer* clicker = new QTimer(&box);
  clicker->setInterval(20);
  QObject::connect(clicker, &QTimer::timeout, &box, [&box, b, clicker] {
    if (!box.isVisible() || !b->isVisible()) return;
    // Stopped before the click, so that a later tick cannot click again.
    clicker->stop();
    b->click();
  });
  clicker->start();
}

} // namespace

QMessageBox::StandardButton promptBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
  ErrOut("Prompt: %s: %s\n", oneLine(title).constData(), oneLine(text).constData());
  QMessageBox box(icon, title, text, buttons);
  if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
  const QMessageBox::StandardButton scripted = answerOf(buttons, defaultButton);
  if (scripted != QMessageBox::NoButton && box.button(scripted)) clickWhenShown(box, box.button(scripted));
  const auto answer = QMessageBox::StandardButton(box.exec());
  const char* name = nameOf(answer);
  ErrOut("Prompt answered: %s\n", name ? name : "closed");
  return answer;
}

int promptChoice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 const QList<QPair<QString, QMessageBox::ButtonRole>>& buttons)
{
  ErrOut("Prompt: %s: %s\n", oneLine(title).constData(), oneLine(text).constData());
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  QList<QAbstractButton*> made;
  for (const auto& b : buttons) made << box.addButton(b.first, b.second);
  const char* env = getenv("LUMRIX_PROMPT_ANSWER");
  if (env && *env) {
    QAbstractButton* chosen = nullptr;
    // There is no break, so of several buttons with the same text the last is chosen.
    for (QAbstractButton* b : made)
      if (b->text().compare(QString::fromUtf8(env), Qt::CaseInsensitive) == 0) chosen = b;
    if (!chosen && !made.isEmpty()) {
      // A name the box does not offer must not leave the run waiting.
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(lumrix): LUMRIX_PROMPT_ANSWER=%s is no button of the box; its "
                "last is taken\n", env);
      chosen = made.last();
    }
    if (chosen) clickWhenShown(box, chosen);
  }
  box.exec();
  // exec() gives no usable index for custom buttons, so the clicked one is looked up in the order
  // of creation. A null clickedButton() is not in the list and gives -1.
  const int index = made.indexOf(box.clickedButton());
  ErrOut("Prompt answered: %s\n", index >= 0 ? buttons[index].first.toUtf8().constData() : "closed");
  return index;
}
