// What the export window tests share: the application with a store of its
// own, and an answerer for the modal windows (input dialogs, folder
// dialogs, step dialogs, menus) that records and closes every warning box.
#pragma once

#include <deque>
#include <functional>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace exportui {

QTemporaryDir& store();
void app();
void clearGroups();

// Answers the modal windows in the order they come.
class Modals {
public:
  Modals()
  {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start(5);
  }
  void then(std::function<void(QWidget*)> act) { m_acts.push_back(std::move(act)); }
  // A name or address typed into the input dialog (empty: cancelled).
  void type(const QString& text)
  {
    then([text](QWidget* w) {
      auto* d = qobject_cast<QInputDialog*>(w);
      if (!d) return;
      if (text.isEmpty()) return d->reject();
      d->setTextValue(text);
      d->accept();
    });
  }
  // A folder chosen in the folder dialog (empty: cancelled).
  void folder(const QString& path)
  {
    then([path](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      if (!d) return;
      if (path.isEmpty()) return d->reject();
      d->setDirectory(path);
      d->selectFile(path);
      static_cast<QDialog*>(d)->accept();
    });
  }
  // The menu entry of that text chosen (empty: dismissed).
  void choose(const QString& entry)
  {
    then([entry](QWidget* w) {
      auto* m = qobject_cast<QMenu*>(w);
      if (!m) return;
      for (QAction* a : m->actions())
        if (!entry.isEmpty() && a->text() == entry) {
          m->setActiveAction(a);
          QTest::keyClick(m, Qt::Key_Return);
          return;
        }
      m->close();
    });
  }
  QStringList warnings;
  bool done() const { return m_acts.empty(); }

private:
  void tick()
  {
    QWidget* w = QApplication::activePopupWidget();
    if (!w) w = QApplication::activeModalWidget();
    if (!w || (w == m_last && w->isVisible())) return;
    m_last = w;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      warnings << box->text();
      box->done(QMessageBox::Ok);
      return;
    }
    if (m_acts.empty()) return;
    auto act = std::move(m_acts.front());
    m_acts.pop_front();
    act(w);
  }
  QTimer m_timer;
  QPointer<QWidget> m_last;
  std::deque<std::function<void(QWidget*)>> m_acts;
};

} // namespace exportui
