// Message boxes of the shell go through here, so that a head-less run (a
// test, a batch system) can answer them: with LUMRIX_PROMPT_ANSWER set to a
// button name ("Yes", "Close", "No", "Ok" ...) the box is shown as usual and
// that button is clicked on the box's own event loop once the box is up.
// Every box is logged with its title and text, and so is the answer.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QString>

QMessageBox::StandardButton promptBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A box with buttons of its own (text and role, in the order given) and the
// parent's modality. Answers the index of the button clicked, -1 when the
// box was closed otherwise. LUMRIX_PROMPT_ANSWER names a button by its text.
int promptChoice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 const QList<QPair<QString, QMessageBox::ButtonRole>>& buttons);
