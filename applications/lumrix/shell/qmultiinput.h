// The modal "Open url" chooser: a label, an editable list of addresses and
// OK and Cancel.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

class QMultiInput : public QDialog {
  Q_OBJECT
public:
  explicit QMultiInput(QWidget* parent);
  ~QMultiInput() override;

  void setup(const QString& title, const QString& label, const QStringList& items);
  QString value() const { return m_value; }
  QComboBox* list() const { return m_list; }

  // Runs the chooser modally: the accepted text, or an empty one.
  static QString getItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items);

public slots:
  void onCancelClicked();
  void onAcceptClicked();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QString m_value;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  QLabel* m_label = nullptr;
  QComboBox* m_list = nullptr;
};
