// Answers the next modal dialog (message box or file dialog) the code under
// test opens, from the event loop that dialog runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace panelstest {

class ModalAnswer : public QObject {
public:
  // `answer` gets the dialog; it must close it.
  explicit ModalAnswer(std::function<void(QWidget*)> answer) : m_answer(std::move(answer))
  {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (modal == m_last) {
        // A dialog the answer did not close is closed, so a wrong answer
        // fails the test instead of hanging it.
        if (++m_stuck > 2000) {
          m_stuck = 0;
          ++m_unclosed;
          if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
          else modal->close();
        }
        return;
      }
      m_stuck = 0;
      m_last = modal;
      ++m_seen;
      m_texts << (qobject_cast<QMessageBox*>(modal) ? qobject_cast<QMessageBox*>(modal)->text() : QString("file"));
      if (m_answer) m_answer(modal);
    });
    m_timer.start();
  }
  ~ModalAnswer() override { EXPECT_EQ(m_unclosed, 0) << "a dialog stayed open"; }
  int seen() const { return m_seen; }
  QStringList texts() const { return m_texts; }

private:
  std::function<void(QWidget*)> m_answer;
  QTimer m_timer;
  QPointer<QWidget> m_last;
  int m_seen = 0;
  int m_stuck = 0;
  int m_unclosed = 0;
  QStringList m_texts;
};

// Presses the button of a message box, or puts a name into a file dialog
// and accepts it (an empty name cancels it).
inline std::function<void(QWidget*)> answers(QMessageBox::StandardButton button, const QString& file = QString())
{
  return [button, file](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (QAbstractButton* b = box->button(button)) b->click();
      else box->reject();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      if (file.isEmpty()) {
        dialog->reject();
      } else {
        // Typed into the name field: selectFile() leaves a focused field
        // alone, and the dialog then takes nothing.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(file);
        else dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();
      }
    } else if (auto* d = qobject_cast<QDialog*>(w)) {
      d->reject();
    }
  };
}

}  // namespace panelstest
