// The dialog that adds a text value, a number value or a sub-key under the
// editor's current key.
#pragma once

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;

class NewValueDialog : public QDialog {
  Q_OBJECT
public:
  enum Type { String = 0, Numeric = 1, SubKey = 2 };
  explicit NewValueDialog(QWidget* parent = nullptr);

  QComboBox* typeComboBox = nullptr;
  QLineEdit* nameLineEdit = nullptr;
  QLineEdit* valueLineEdit = nullptr;
  QDialogButtonBox* buttonBox = nullptr;

signals:
  void AddNewValue(NewValueDialog::Type type, const QString& name, const QString& data);

private slots:
  void onOk();
};
