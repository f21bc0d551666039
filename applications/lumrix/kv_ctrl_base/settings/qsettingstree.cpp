/*
 * Builds and searches a two-column tree of named settings. The adders tag a row with an editor
 * kind, place the matching widget in column 1 and connect it to the caller's slot. Typed lookups
 * walk the top-level rows from the top, compare column 0 with the exact name and check the kind
 * before they cast the widget, so tag and widget have to agree. Rows added under a parent are not
 * found by name. The functions at the end turn parameter names into display titles and order
 * parameters by them.
 */
#include "qsettingstree.h"

#include <QFont>
#include <QHeaderView>

#include "kv_app_base/style/qsmartlabel.h"
#include "kv_ctrl_base/conformqc/qparamrule.h"

QSettingsTreeItem::QSettingsTreeItem(QTreeWidget* tree) : QTreeWidgetItem(tree, 0) {}

QSettingsTreeItem::QSettingsTreeItem(QTreeWidget* tree, QTreeWidgetItem* after) : QTreeWidgetItem(tree, after, 0) {}

QSettingsTreeItem::QSettingsTreeItem(QTreeWidgetItem* parent) : QTreeWidgetItem(parent, 0) {}

QSettingsTreeWidget::QSettingsTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
  // The header is hidden by setUp, but its labels still matter: their number sets the column
  // count, and the editors need column 1.
  setHeaderLabels({QStringLiteral("name"), QStringLiteral("value")});
  setUp();
}

QSettingsTreeWidget::QSettingsTreeWidget(const QStringList& headers, QWidget* parent) : QTreeWidget(parent)
{
  setHeaderLabels(headers);
  setUp();
}

void QSettingsTreeWidget::setUp()
{
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->hide();
  setRootIsDecorated(false);
  setAllColumnsShowFocus(true);
  setAlternatingRowColors(true);
  setFocusPolicy(Qt::WheelFocus);
}

// Passing the tree or the parent to the constructor puts the row into the tree at once. The adders
// rely on that, since setItemWidget works only for an item that already belongs to the tree.
QSettingsTreeItem* QSettingsTreeWidget::newRow(const QString& name, int kind, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = parent ? new QSettingsTreeItem(parent) : new QSettingsTreeItem(this);
  row->setEditorKind(kind);
  row->setText(0, name);
  return row;
}

QSettingsTreeItem* QSettingsTreeWidget::addItem(const QString& name, const QString& value, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Plain, parent);
  row->setText(1, value);
  return row;
}

// The row is tagged Plain although it carries a widget, so findItem returns it too; forEachLabel
// recognises it by the widget's type instead of the kind.
QSettingsTreeItem* QSettingsTreeWidget::addLabelItem(const QString& name)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Plain, nullptr);
  setItemWidget(row, 1, new QSmartLabel(this));
  return row;
}

// Places the row behind row index - 1: index 3 goes after row 2 and becomes row 3. An index equal
// to the row count appends, while a larger or negative one inserts nothing. The new row keeps the
// default kind Plain, so itemValue reads its column 1 text.
void QSettingsTreeWidget::insertItem(int index, const QString& name, const QString& value)
{
  if (index < 0) return;
  QTreeWidgetItem* after = topLevelItem(index == 0 ? 0 : index - 1);
  if (!after) return;
  auto* row = new QSettingsTreeItem(this, after);
  row->setText(0, name);
  row->setText(1, value);
}

void QSettingsTreeWidget::addEmptyItem(const QString&, QTreeWidgetItem* parent)
{
  newRow(QString(), QSettingsTreeItem::Plain, parent);
}

// The two slot forms exclude each other at run time. If both are given, setName switches the box
// to name reports, so only slotByName is called. Both are connected by signature text, so a slot
// with other argument types compiles but fails to connect at run time.
QSettingsTreeCheckBox* QSettingsTreeWidget::addCheckItem(const QString& name, quint32 id, QObject* receiver,
                                                         const char* slot, const char* slotByName,
                                                         QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Check, parent);
  auto* box = new QSettingsTreeCheckBox(this);
  // Unchecked is already the default; the call is needed for the "Disabled" text, which the box's
  // constructor does not set.
  box->setValue(false);
  QFont f = box->font();
  f.setPointSize(10);
  box->setFont(f);
  setItemWidget(row, 1, box);
  if (receiver && slot) {
    box->setId(id);
    connect(box, SIGNAL(clicked(bool, quint32)), receiver, slot);
  }
  if (receiver && slotByName) {
    box->setName(name);
    connect(box, SIGNAL(clicked(QVariant, QString)), receiver, slotByName);
  }
  return box;
}

namespace {

// Shared wiring of the number and text editors. The id signal is passed in because its first
// argument differs, int or QString; the name form carries a QVariant and is the same for both. As
// with the check box, a name set here silences the id form.
QSettingsTreeLineEdit* wireLine(QSettingsTreeLineEdit* edit, const QString& name, quint32 id, QObject* receiver,
                                const char* slot, const char* slotByName, const char* idSignal)
{
  if (receiver && slot) {
    edit->setId(id);
    QObject::connect(edit, idSignal, receiver, slot);
  }
  if (receiver && slotByName) {
    edit->setName(name);
    QObject::connect(edit, SIGNAL(returnPressed(QVariant, QString)), receiver, slotByName);
  }
  return edit;
}

} // namespace

QSettingsTreeLineEdit* QSettingsTreeWidget::addIntItem(const QString& name, quint32 id, QObject* receiver,
                                                       const char* slot, const char* slotByName,
                                                       QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Int, parent);
  auto* edit = new QSettingsTreeLineEdit(this);
  // The mode decides which id signal the editor emits, so it has to agree with the signature
  // handed to wireLine below: int here, QString in addStringItem.
  edit->setIntMode(true);
  setItemWidget(row, 1, edit);
  return wireLine(edit, name, id, receiver, slot, slotByName, SIGNAL(returnPressed(int, quint32)));
}

QSettingsTreeLineEdit* QSettingsTreeWidget::addStringItem(const QString& name, quint32 id, QObject* receiver,
                                                          const char* slot, const char* slotByName,
                                                          QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::String, parent);
  auto* edit = new QSettingsTreeLineEdit(this);
  edit->setIntMode(false);
  setItemWidget(row, 1, edit);
  return wireLine(edit, name, id, receiver, slot, slotByName, SIGNAL(returnPressed(QString, quint32)));
}

QSettingsTreePathWidget* QSettingsTreeWidget::addPathItem(const QString& name, QObject* receiver,
                                                          const char* slotByName, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Path, parent);
  auto* path = new QSettingsTreePathWidget(this);
  setItemWidget(row, 1, path);
  if (receiver && slotByName) {
    path->setName(name);
    connect(path, SIGNAL(edited(QVariant, QString)), receiver, slotByName);
  }
  return path;
}

QDataComboBox* QSettingsTreeWidget::addDataComboItem(const QString& name, quint32 id, QObject* receiver,
                                                     const char* slot, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Choice, parent);
  auto* box = new QDataComboBox(this);
  setItemWidget(row, 1, box);
  if (receiver && slot) {
    box->setId(id);
    connect(box, SIGNAL(currentIndexChanged(int, quint32, quint32)), receiver, slot);
  }
  return box;
}

// Differs from addDataComboItem in its report: the slot receives the row's name where the other
// receives the entry index. Both share the kind Choice, so findComboBox finds either and returns
// it as a plain QComboBox.
QSettingsComboBox* QSettingsTreeWidget::addSettingsComboItem(const QString& name, quint32 id, QObject* receiver,
                                                             const char* slot, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Choice, parent);
  auto* box = new QSettingsComboBox(this);
  setItemWidget(row, 1, box);
  if (receiver && slot) {
    box->setName(name);
    box->setId(id);
    connect(box, SIGNAL(currentIndexChanged(QString, quint32, quint32)), receiver, slot);
  }
  return box;
}

QDataSlider* QSettingsTreeWidget::addSliderItem(const QString& name, quint32 id, const char* signal, QObject* receiver,
                                                const char* slot, QTreeWidgetItem* parent)
{
  QSettingsTreeItem* row = newRow(name, QSettingsTreeItem::Slider, parent);
  auto* slider = new QDataSlider(this);
  slider->setRange(0, 100);
  slider->setValue(0);
  setItemWidget(row, 1, slider);
  // The signal is chosen by the caller, so it is checked for null along with the slot. Range and
  // start value are set before this point and therefore reach no receiver.
  if (receiver && slot && signal) {
    slider->setId(id);
    connect(slider, signal, receiver, slot);
  }
  return slider;
}

// The cast is unchecked: every top-level row has to be a QSettingsTreeItem. Adding a bare
// QTreeWidgetItem at top level would break all lookups by name.
QSettingsTreeItem* QSettingsTreeWidget::topRow(int i) const
{
  return static_cast<QSettingsTreeItem*>(topLevelItem(i));
}

// A row with the right name but another kind is passed over, so a text row and a check row may
// share a name. The default kind2 of -1 equals none of the kinds; findLineEdit passes two kinds
// because numbers and strings use the same widget.
QWidget* QSettingsTreeWidget::findEditor(const QString& name, int kind1, int kind2) const
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name) continue;
    if (row->editorKind() == kind1 || row->editorKind() == kind2) return itemWidget(row, 1);
  }
  return nullptr;
}

QSettingsTreeItem* QSettingsTreeWidget::findItem(const QString& name) const
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) == name && row->editorKind() == QSettingsTreeItem::Plain) return row;
  }
  return nullptr;
}

QSettingsTreeCheckBox* QSettingsTreeWidget::findCheckBox(const QString& name) const
{
  return qobject_cast<QSettingsTreeCheckBox*>(findEditor(name, QSettingsTreeItem::Check));
}

QSettingsTreeLineEdit* QSettingsTreeWidget::findLineEdit(const QString& name) const
{
  return qobject_cast<QSettingsTreeLineEdit*>(findEditor(name, QSettingsTreeItem::Int, QSettingsTreeItem::String));
}

QComboBox* QSettingsTreeWidget::findComboBox(const QString& name) const
{
  return qobject_cast<QComboBox*>(findEditor(name, QSettingsTreeItem::Choice));
}

QDataSlider* QSettingsTreeWidget::findSlider(const QString& name) const
{
  return qobject_cast<QDataSlider*>(findEditor(name, QSettingsTreeItem::Slider));
}

// Changes the first matching row only. The box's setValue does not emit clicked, so the connected
// slot stays quiet.
void QSettingsTreeWidget::setCheckItem(const QString& name, bool checked)
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name || row->editorKind() != QSettingsTreeItem::Check) continue;
    if (auto* box = qobject_cast<QSettingsTreeCheckBox*>(itemWidget(row, 1))) {
      box->setValue(checked);
      return;
    }
  }
}

void QSettingsTreeWidget::setItemNumber(const QString& name, int value)
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name || row->editorKind() != QSettingsTreeItem::Int) continue;
    if (auto* edit = qobject_cast<QSettingsTreeLineEdit*>(itemWidget(row, 1))) {
      edit->setText(QString("%1").arg(value));
      return;
    }
  }
}

void QSettingsTreeWidget::setItemString(const QString& name, const QString& text)
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name || row->editorKind() != QSettingsTreeItem::String) continue;
    if (auto* edit = qobject_cast<QSettingsTreeLineEdit*>(itemWidget(row, 1))) {
      edit->setText(text);
      return;
    }
  }
}

// Despite the loop, f runs at most once, on the first row of that name that holds a QSmartLabel.
// The three badge setters below differ only in the f they pass.
template <class F> void QSettingsTreeWidget::forEachLabel(const QString& name, F f)
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name) continue;
    if (auto* label = dynamic_cast<QSmartLabel*>(itemWidget(row, 1))) {
      f(label);
      return;
    }
  }
}

void QSettingsTreeWidget::setItemInt(const QString& name, int count)
{
  forEachLabel(name, [count](QSmartLabel* l) { l->setInfoCount(count); });
}

void QSettingsTreeWidget::setItemIndex(const QString& name, int count)
{
  forEachLabel(name, [count](QSmartLabel* l) { l->setWarningCount(count); });
}

void QSettingsTreeWidget::setItemChecked(const QString& name, int count)
{
  forEachLabel(name, [count](QSmartLabel* l) { l->setErrorCount(count); });
}

// Unlike the other setters this one does not stop at the first match: all top-level choice rows of
// that name are emptied.
void QSettingsTreeWidget::clearComboItems(const QString& name)
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->editorKind() != QSettingsTreeItem::Choice) continue;
    if (!name.isEmpty() && row->text(0) != name) continue;
    if (auto* box = qobject_cast<QComboBox*>(itemWidget(row, 1))) box->clear();
  }
}

// The first row with the name decides, even if its result is invalid; later rows of the same name
// are not tried. A choice row gives the data of its current entry, not the shown text, and an
// invalid value when nothing is selected.
QVariant QSettingsTreeWidget::itemValue(const QString& name) const
{
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QSettingsTreeItem* row = topRow(i);
    if (row->text(0) != name) continue;
    QWidget* w = itemWidget(row, 1);
    switch (row->editorKind()) {
    case QSettingsTreeItem::Plain:
      return QVariant(row->text(1));
    case QSettingsTreeItem::Check:
      if (auto* box = qobject_cast<QCheckBox*>(w)) return QVariant(box->isChecked());
      return QVariant();
    case QSettingsTreeItem::Int:
      // Text that is not a whole decimal number, such as "12a" or an empty field, reads as 0, not
      // as an invalid value.
      if (auto* edit = qobject_cast<QSettingsTreeLineEdit*>(w)) return QVariant(edit->text().toInt(nullptr, 10));
      return QVariant();
    case QSettingsTreeItem::String:
      if (auto* edit = qobject_cast<QSettingsTreeLineEdit*>(w)) return QVariant(edit->text());
      return QVariant();
    case QSettingsTreeItem::Choice:
      if (auto* box = qobject_cast<QComboBox*>(w))
        return box->currentIndex() >= 0 ? box->itemData(box->currentIndex()) : QVariant();
      return QVariant();
    case QSettingsTreeItem::Slider:
      if (auto* slider = qobject_cast<QDataSlider*>(w)) return QVariant(slider->value());
      return QVariant();
    case QSettingsTreeItem::Path:
      if (auto* path = qobject_cast<QSettingsTreePathWidget*>(w)) return QVariant(path->path());
      return QVariant();
    default:
      return QVariant();
    }
  }
  return QVariant();
}

// The row is looked up again by its name, so the index addresses its own row only while no earlier
// row has the same name.
QVariant QSettingsTreeWidget::itemValueAt(int index) const
{
  if (index < 0 || index >= topLevelItemCount()) return QVariant();
  return itemValue(topLevelItem(index)->text(0));
}

void QSettingsTreeWidget::onEnable(bool value)
{
  // Counting starts at 1 to leave row 0 as it is. Rows without a widget and rows below a parent
  // are not touched.
  for (int i = 1; i < topLevelItemCount(); ++i)
    if (QWidget* w = itemWidget(topLevelItem(i), 1)) w->setEnabled(value);
}

// --- titles

namespace {

// Only the first letter of a part is raised; the rest keeps its case. Empty parts survive the
// split, so a doubled separator leaves two blanks in the result.
QString capitalised(const QString& text, QChar sep)
{
  QStringList parts = text.split(sep);
  for (QString& p : parts)
    if (!p.isEmpty()) p[0] = p[0].toUpper();
  return parts.join(QLatin1Char(' '));
}

// Removes at most one blank per side. Such a blank arises from a separator at the edge of a name:
// "-width" gets the title " Width".
QString trimmedOnce(QString t)
{
  if (t.startsWith(QLatin1Char(' '))) t.remove(0, 1);
  if (t.endsWith(QLatin1Char(' '))) t.chop(1);
  return t;
}

} // namespace

// Underscores are split only if the name also has a "-". "chroma_loc-top" first becomes
// "Chroma_loc Top" and then "Chroma Loc Top", whereas "chroma_loc" alone becomes "Chroma_loc".
QString paramTitle(const QString& name)
{
  if (!name.contains(QLatin1Char('-'))) {
    QString t = name;
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    return t;
  }
  QString t = capitalised(name, QLatin1Char('-'));
  if (t.contains(QLatin1Char('_'))) t = capitalised(t, QLatin1Char('_'));
  return t;
}

// Usable as a sort predicate. Names whose titles differ only in case, or in one blank at an edge,
// count as equal, so an unstable sort may put them in either order.
bool paramTitleLess(const QParam& a, const QParam& b)
{
  return trimmedOnce(paramTitle(a.name)).toUpper() < trimmedOnce(paramTitle(b.name)).toUpper();
}
