/*
 * Provides the editor widgets that sit in the rows of a settings tree. Each listens to a Qt
 * widget's own signal in a private slot and emits a richer signal that adds the id, the name or
 * the tree item the editor was given. The setters of the check, choice and slider editors change
 * the value without such a report, by using signals that only user action raises or by cutting the
 * connection for a moment. The rule editors at the end send their tree item and column along.
 */
#include "qsettingstreeitems.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>

#include "kv_app_base/style/kvstylesheet.h"

namespace {

// One chooser serves all path editors. It is returned by reference so that setFileChooser can
// replace it; while it is empty, onBrowse opens Qt's file dialog.
QSettingsTreePathWidget::FileChooser& fileChooser()
{
  static QSettingsTreePathWidget::FileChooser chooser;
  return chooser;
}

// Item data of a choice entry as an unsigned number; 0 when it holds none.
quint32 entryData(const QComboBox* box, int index)
{
  // Qt passes index -1 when a box loses its selection, for example on being emptied.
  if (index < 0) return 0;
  bool ok = false;
  const quint32 v = box->itemData(index).toUInt(&ok);
  return ok ? v : 0;
}

// Selects the first entry from index 0 whose data is `data`, with the box's
// own report cut meanwhile.
template <class Box> void selectData(Box* box, quint32 data, const char* slot)
{
  for (int i = 0; i < box->count(); ++i) {
    bool ok = false;
    const quint32 v = box->itemData(i).toUInt(&ok);
    // Entries without numeric data are skipped, so a search for 0 does not stop at an entry that
    // has no data. If nothing matches, the selection stays as it is.
    if (!ok || v != data) continue;
    // Only the link to the box's own slot is cut; others connected to currentIndexChanged(int)
    // still hear of the change. The slot text has to equal the one used in the constructor, or the
    // disconnect finds nothing and the box reports.
    QObject::disconnect(box, SIGNAL(currentIndexChanged(int)), box, slot);
    box->setCurrentIndex(i);
    QObject::connect(box, SIGNAL(currentIndexChanged(int)), box, slot);
    return;
  }
}

} // namespace

// --- check editor

QSettingsTreeCheckBox::QSettingsTreeCheckBox(QWidget* parent) : QCheckBox(parent)
{
  // clicked comes from the user only, setChecked does not raise it. That keeps setValue silent,
  // and is why setValue has to refresh the label itself.
  connect(this, SIGNAL(clicked(bool)), this, SLOT(onValueChanged(bool)));
}

void QSettingsTreeCheckBox::setValue(bool checked)
{
  setChecked(checked);
  relabel();
}

// An empty label brings back the text that follows the check state.
void QSettingsTreeCheckBox::setFixedLabel(const QString& label)
{
  m_fixedLabel = label;
  relabel();
}

void QSettingsTreeCheckBox::relabel()
{
  if (!m_fixedLabel.isEmpty())
    setText(m_fixedLabel);
  else
    setText(isChecked() ? tr("Enabled") : tr("Disabled"));
}

void QSettingsTreeCheckBox::setName(const QString& name)
{
  m_name = name;
  m_byName = true;
}

void QSettingsTreeCheckBox::onValueChanged(bool checked)
{
  if (m_byName)
    emit clicked(QVariant(checked), m_name);
  else
    emit clicked(checked, m_id);
  // Runs after the report and reads the box's state anew, so the label is right even if the
  // receiver has reset the box through setValue. The receiver must not delete the box directly in
  // its slot.
  relabel();
}

// --- line editor

QSettingsTreeLineEdit::QSettingsTreeLineEdit(QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this))
{
  // The inner field gets the focus events, not this wrapper, so they have to be caught by a
  // filter.
  m_edit->installEventFilter(this);
  connect(m_edit, SIGNAL(returnPressed()), this, SLOT(onReturnPressed()));
}

void QSettingsTreeLineEdit::setName(const QString& name)
{
  m_name = name;
  m_byName = true;
}

void QSettingsTreeLineEdit::setText(const QString& text) { m_edit->setText(text); }

QString QSettingsTreeLineEdit::text() const { return m_edit->text(); }

bool QSettingsTreeLineEdit::eventFilter(QObject* watched, QEvent* event)
{
  if (watched == m_edit) {
    if (event->type() == QEvent::FocusIn) {
      // Remembers the text at entry, so that leaving the field unchanged reports nothing.
      m_committed = m_edit->text();
      m_edit->selectAll();
    } else if (event->type() == QEvent::FocusOut) {
      onReturnPressed();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void QSettingsTreeLineEdit::resizeEvent(QResizeEvent* event)
{
  m_edit->setGeometry(0, 0, event->size().width(), event->size().height());
  QWidget::resizeEvent(event);
}

void QSettingsTreeLineEdit::onReturnPressed()
{
  const QString t = m_edit->text();
  if (t == m_committed) return;
  // Stored before the signal goes out. After Enter has reported "8", the later loss of focus finds
  // the same text and stays quiet, even if it happens while the receiver is still running, say
  // because it opened a dialog.
  m_committed = t;
  if (m_intMode) {
    const int v = t.toInt(nullptr, 10); // 0 when the text is no number
    if (m_byName)
      emit returnPressed(QVariant(v), m_name);
    else
      emit returnPressed(v, m_id);
  } else {
    if (m_byName)
      emit returnPressed(QVariant(t), m_name);
    else
      emit returnPressed(t, m_id);
  }
}

// --- path editor

void QSettingsTreePathWidget::setFileChooser(FileChooser chooser) { fileChooser() = std::move(chooser); }

QSettingsTreePathWidget::QSettingsTreePathWidget(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QPushButton(QStringLiteral("..."), this))
{
  connect(m_button, SIGNAL(clicked()), this, SLOT(onBrowse()));
  connect(m_edit, SIGNAL(returnPressed()), this, SLOT(onReturnPressed()));
}

void QSettingsTreePathWidget::setPath(const QString& path) { m_edit->setText(path); }

QString QSettingsTreePathWidget::path() const { return m_edit->text(); }

void QSettingsTreePathWidget::resizeEvent(QResizeEvent* event)
{
  const int w = event->size().width(), h = event->size().height();
  m_button->setGeometry(0, 0, 20, h);
  m_edit->setGeometry(m_button->geometry().right(), 0, w - 20, h);
  QWidget::resizeEvent(event);
}

// Starts in the folder of the current path: "/a/b.bin" opens "/a". A cancelled dialog returns an
// empty string, which leaves the path alone and reports nothing.
void QSettingsTreePathWidget::onBrowse()
{
  const QString current = m_edit->text();
  const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  // "*.*" would hide the many Linux files without a dot.
  const QString filter = QStringLiteral("All Files (*)");
  const QString caption = tr("Profile Location");
  const QString chosen = fileChooser() ? fileChooser()(caption, folder, filter)
                                       : QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
  if (chosen.isEmpty()) return;
  m_edit->setText(chosen);
  emit edited(QVariant(chosen), m_name);
}

// Reports on each Enter, even for unchanged text, and not on loss of focus, unlike the line
// editor.
void QSettingsTreePathWidget::onReturnPressed() { emit edited(QVariant(m_edit->text()), m_name); }

// --- choice editors

QDataComboBox::QDataComboBox(QWidget* parent) : QComboBox(parent)
{
  connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(onCurrentIndexChanged(int)));
}

void QDataComboBox::setCurrentData(quint32 data) { selectData(this, data, SLOT(onCurrentIndexChanged(int))); }

void QDataComboBox::onCurrentIndexChanged(int index) { emit currentIndexChanged(index, m_id, entryData(this, index)); }

QSettingsComboBox::QSettingsComboBox(QWidget* parent) : QComboBox(parent)
{
  connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(onCurrentIndexChanged(int)));
}

void QSettingsComboBox::setCurrentData(quint32 data) { selectData(this, data, SLOT(onCurrentIndexChanged(int))); }

void QSettingsComboBox::onCurrentIndexChanged(int index)
{
  emit currentIndexChanged(m_name, m_id, entryData(this, index));
}

// --- slider editor

QDataSlider::QDataSlider(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_text(new QLineEdit(this))
{
  m_slider->setPageStep(1);
  m_text->setReadOnly(true);
  m_text->setFrame(false);
  m_text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  QString style = QStringLiteral("QLineEdit{");
  appendStyleColor(style, "background-color", QColor(74, 74, 74, 0));
  style += QLatin1Char('}');
  m_text->setStyleSheet(style);
  m_text->setText(QString::number(m_slider->value()));
  connectSlider();
}

void QDataSlider::connectSlider()
{
  // These two connections must mirror those in disconnectSlider; a connection missing there would
  // let setValue report.
  connect(m_slider, SIGNAL(valueChanged(int)), this, SLOT(onValueChanged(int)));
  connect(m_slider, SIGNAL(sliderReleased()), this, SLOT(onSliderReleased()));
}

void QDataSlider::disconnectSlider()
{
  disconnect(m_slider, SIGNAL(valueChanged(int)), this, SLOT(onValueChanged(int)));
  disconnect(m_slider, SIGNAL(sliderReleased()), this, SLOT(onSliderReleased()));
}

// The slider stays connected here, so a range that excludes the current value is reported: at
// value 80, a new maximum of 50 moves it to 50 and emits valueChanged.
void QDataSlider::setRange(int min, int max) { m_slider->setRange(min, max); }

void QDataSlider::setMaximum(int max) { m_slider->setMaximum(max); }

int QDataSlider::maximum() const { return m_slider->maximum(); }

int QDataSlider::value() const { return m_slider->value(); }

void QDataSlider::setValue(int value)
{
  disconnectSlider();
  m_slider->setValue(value);
  // Written by hand because onValueChanged is cut off. The value is read back since the slider
  // clamps it: 150 in a range of 0 to 100 shows "100".
  m_text->setText(QString("%1").arg(m_slider->value()));
  connectSlider();
}

void QDataSlider::resizeEvent(QResizeEvent* event)
{
  const int w = event->size().width(), h = event->size().height();
  m_text->setGeometry(0, 0, 36, h);
  m_slider->setGeometry(36, 0, w - 36, h);
  QWidget::resizeEvent(event);
}

void QDataSlider::onValueChanged(int value)
{
  m_text->setText(QString("%1").arg(value));
  emit valueChanged(value, m_id);
}

// Takes the number from the text field, which therefore has to hold bare digits; with a unit
// added, toInt would give 0. Key presses raise valueChanged but not this signal.
void QDataSlider::onSliderReleased() { emit sliderReleased(m_text->text().toInt(nullptr, 10), m_id); }

// --- rule editors

QTreeWidgetCheckBox::QTreeWidgetCheckBox(QTreeWidgetItem* item, int column, QWidget* parent)
    : QCheckBox(parent), m_item(item), m_column(column)
{
  setFocusPolicy(Qt::NoFocus);
  // As clicked is used, setting the state in code reports nothing. The other three rule editors
  // listen to change signals and also report values set in code, so fill them before connecting a
  // receiver.
  connect(this, SIGNAL(clicked()), this, SLOT(emitItemStateChanged()));
}

void QTreeWidgetCheckBox::emitItemStateChanged() { emit subItemStateChanged(m_item, m_column, checkState()); }

QTreeWidgetComboBox::QTreeWidgetComboBox(QTreeWidgetItem* item, int column, QWidget* parent)
    : QComboBox(parent), m_item(item), m_column(column)
{
  // Lets the rule type travel through queued connections, which look it up by this name.
  qRegisterMetaType<QParamRule::Rule>("QParamRule::Rule");
  setFocusPolicy(Qt::NoFocus);
  connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(emitItemStateChanged(int)));
}

void QTreeWidgetComboBox::emitItemStateChanged(int index)
{
  // With no entry selected, rule code 0 is reported.
  const int code = index >= 0 ? itemData(index).toInt() : 0;
  emit subItemStateChanged(m_item, m_column, QParamRule::Rule(code));
}

QTreeWidgetLineEdit::QTreeWidgetLineEdit(QTreeWidgetItem* item, int column, QWidget* parent)
    : QLineEdit(parent), m_item(item), m_column(column)
{
  // Fires on every edit of the text, not just on Enter, so receivers see unfinished input.
  connect(this, SIGNAL(textChanged(const QString&)), this, SLOT(emitItemStateChanged(const QString&)));
}

void QTreeWidgetLineEdit::emitItemStateChanged(const QString& text)
{
  emit subItemStateChanged(m_item, m_column, text);
}

QTreeWidgetSpinBox::QTreeWidgetSpinBox(QTreeWidgetItem* item, int column, QWidget* parent)
    : QSpinBox(parent), m_item(item), m_column(column)
{
  connect(this, SIGNAL(valueChanged(int)), this, SLOT(emitItemStateChanged(int)));
}

void QTreeWidgetSpinBox::emitItemStateChanged(int value) { emit subItemStateChanged(m_item, m_column, value); }
