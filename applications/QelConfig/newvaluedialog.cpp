#include "newvaluedialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "qelconfig.h"

NewValueDialog::NewValueDialog(QWidget* parent) : QDialog(parent)
{
  setObjectName("NewValueDialogClass");
  setWindowTitle("NewValueDialog");
  resize(325, 133);
  setStyleSheet(QelConfig::styleSheetText());

  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(6);
  outer->setContentsMargins(11, 11, 11, 11);
  auto* form = new QFormLayout;
  form->setObjectName("formLayout");
  form->setSpacing(6);
  typeComboBox = new QComboBox(this);
  typeComboBox->setObjectName("typeComboBox");
  typeComboBox->addItems({"String", "Numeric", "Sub Key"});
  nameLineEdit = new QLineEdit(this);
  nameLineEdit->setObjectName("nameLineEdit");
  valueLineEdit = new QLineEdit(this);
  valueLineEdit->setObjectName("valueLineEdit");
  auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  form->addRow(label("typeLabel", "Type"), typeComboBox);
  form->addRow(label("nameLabel", "Name"), nameLineEdit);
  form->addRow(label("valueLabel", "Value"), valueLineEdit);
  outer->addLayout(form);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttonBox->setObjectName("buttonBox");
  row->addWidget(buttonBox);
  outer->addLayout(row);

  connect(buttonBox, &QDialogButtonBox::accepted, this, &NewValueDialog::onOk);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::close);
}

void NewValueDialog::onOk()
{
  const Type type = Type(typeComboBox->currentIndex());
  const QString name = nameLineEdit->text();
  const QString data = valueLineEdit->text();
  emit AddNewValue(type, name, data);
  close();
  typeComboBox->setCurrentIndex(String);
  nameLineEdit->clear();
  valueLineEdit->clear();
}
