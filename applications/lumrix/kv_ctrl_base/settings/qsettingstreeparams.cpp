// loadParams: a parameter list shown in a settings tree, grouped by the
// first word of each parameter's title.
#include <QMetaObject>

#include "kv_app_base/style/qsmartlabel.h"
#include "kv_ctrl_base/conformqc/qparamrule.h"
#include "qsettingstree.h"

namespace {

const char kLineStyle[] =
    "QLineEdit { border: 0px solid none; border-radius: 0px; padding: 0 3px; background: transparent; "
    "selection-background-color: rgb(51,153,255); }";
const char kSpinStyle[] =
    "QSpinBox { padding-left: 3px; padding-right: 3px; border-color: none; border-style: solid; border-radius: 0; "
    "border-width: 0; background: transparent; selection-background-color: rgb(51,153,255); }";

// Connects an editor's report to the parent's slot of the same signature,
// when the parent has one.
void wire(QWidget* tree, QObject* editor, const char* signal, const char* slot)
{
  // The reports go to the tree's parent as it is at this moment. A tree without a parent, or a
  // parent that lacks the slot, leaves the editor unconnected; giving the tree a parent later does
  // not make up for it.
  QWidget* owner = tree->parentWidget();
  if (!owner) return;
  // SLOT() puts one code character before the signature, which slot + 1 skips. indexOfSlot wants
  // the normalized form, where "const QString&" has become "QString"; the raw text would not be
  // found.
  const QByteArray sig = QMetaObject::normalizedSignature(slot + 1);
  if (owner->metaObject()->indexOfSlot(sig.constData()) < 0) return;
  QObject::connect(editor, signal, owner, slot);
}

// The owner's slots share one name and differ only in the last argument. Each signature is looked
// up by itself, so an owner may take check changes and no rule changes.
void wireCheck(QWidget* tree, QTreeWidgetCheckBox* box)
{
  wire(tree, box, SIGNAL(subItemStateChanged(QTreeWidgetItem*, int, Qt::CheckState)),
       SLOT(onSubItemStateChanged(QTreeWidgetItem*, int, Qt::CheckState)));
}

void wireRule(QWidget* tree, QTreeWidgetComboBox* box)
{
  wire(tree, box, SIGNAL(subItemStateChanged(QTreeWidgetItem*, int, QParamRule::Rule)),
       SLOT(onSubItemStateChanged(QTreeWidgetItem*, int, QParamRule::Rule)));
}

QString groupWord(const QString& title)
{
  // "Video Frame Rate" gives "Video"; a title of one word is its own group.
  const int blank = title.indexOf(QLatin1Char(' '));
  return blank < 0 ? title : title.left(blank);
}

// The code travels as the entry's data, so the order of the entries is free to change.
void addRule(QComboBox* box, const char* text, int code) { box->addItem(QString::fromLatin1(text), code); }

} // namespace

QSettingsTreeItem* QSettingsTreeWidget::addTypeItem(bool editable)
{
  QSettingsTreeItem* row = addLabelItem(QStringLiteral("Type"));
  row->setKey(QStringLiteral("Type"));
  if (editable) {
    auto* box = new QTreeWidgetComboBox(row, 1, this);
    // Every entry carries the data 0, so only its text tells one type from another. The blank
    // first entry stands for no choice.
    for (const char* t : {" ", "DCP", "IMF", "XDCAM"}) box->addItem(QString::fromLatin1(t), 0);
    box->setCurrentIndex(0);
    setItemWidget(row, 1, box);
    wireRule(this, box);
  }
  return row;
}

void QSettingsTreeWidget::loadParams(QParamList& params, bool editable)
{
  // An empty system file type takes the video file type.
  const QString systemType = QStringLiteral("system-file-type-string");
  const int s = indexOfParam(params, systemType);
  // The type test leaves a missing or non-string value alone. params is a reference, so the
  // replacement is also seen by the caller.
  if (s >= 0 && params.at(s).value.type() == QVariant::String && params.at(s).value.toString().isEmpty())
    setParamValue(params, systemType, getParam(params, QStringLiteral("video-file-type-string")).value);

  // Added before the groups, and the reason why the word "Type" makes no group below.
  QSettingsTreeItem* typeRow = addTypeItem(editable);

  // The first pass makes one top row for each new first word, in the order of appearance. All
  // groups must exist before the second pass looks for a parent row.
  QStringList seen;
  QList<QSettingsTreeItem*> groups;
  for (const QParam& p : params) {
    const QString word = groupWord(keyToTitle(p.name));
    if (seen.contains(word) || word == QLatin1String("Type")) continue;
    seen.append(word);
    QSettingsTreeItem* row;
    if (editable) {
      row = addLabelItem(QString());
      // The check box shows the word here, so the item's own text stays empty.
      auto* box = new QTreeWidgetCheckBox(row, 0, this);
      box->setText(word);
      box->setChecked(false);
      setItemWidget(row, 0, box);
      wireCheck(this, box);
    } else {
      row = addLabelItem(word);
    }
    // The second pass finds its group by this key, which is set in both modes because an editable
    // row has no text to compare.
    row->setKey(word);
    groups.append(row);
  }

  for (const QParam& p : params) {
    if (!p.text().isEmpty()) continue;
    // QVariant would write a bool as "true" or "false"; the tree shows it with a capital.
    const QString valueText =
        p.value.type() == QVariant::Bool ? QString(p.value.toBool() ? "True" : "False") : p.value.toString();
    QString title = keyToTitle(p.name);

    if (title.compare(QLatin1String("type"), Qt::CaseInsensitive) == 0) {
      if (editable) {
        // The match is exact, so "dcp" does not find "DCP". A value outside the list gives -1,
        // which leaves the box without a selection.
        if (auto* box = qobject_cast<QComboBox*>(itemWidget(typeRow, 1)))
          box->setCurrentIndex(box->findText(valueText, Qt::MatchExactly | Qt::MatchCaseSensitive));
      } else {
        typeRow->setText(1, valueText);
      }
      continue;
    }

    QSettingsTreeItem* group = nullptr;
    for (QSettingsTreeItem* g : groups)
      if (title.contains(g->key(), Qt::CaseSensitive)) {
        group = g;
        break;
      }
    if (!group) continue;
    // "Video Frame Rate" in the group "Video" becomes " Frame Rate" and then, without its leading
    // blank, "Frame Rate".
    QString rest = title;
    rest.remove(group->key(), Qt::CaseSensitive);
    if (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);

    if (!editable) {
      addItem(rest, valueText, group)->setKey(rest);
      continue;
    }

    QSettingsTreeItem* row = addItem(QString(), valueText, group);
    row->setKey(rest);
    auto* check = new QTreeWidgetCheckBox(row, 0, this);
    check->setText(rest);
    check->setChecked(false);
    setItemWidget(row, 0, check);

    // The comparisons by size are added only for values that are not strings. The existence rules
    // come last for both kinds.
    auto* rule = new QTreeWidgetComboBox(row, 1, this);
    addRule(rule, " ", QParamRule::RuleNone);
    addRule(rule, "Equals", QParamRule::RuleEqual);
    addRule(rule, "Not Equal To", QParamRule::RuleNotEqual);
    QWidget* editor;
    if (p.value.type() == QVariant::String) {
      auto* line = new QTreeWidgetLineEdit(row, 2, this);
      line->setObjectName(QStringLiteral("QTreeWidgetLineEdit"));
      line->setStyleSheet(QString::fromLatin1(kLineStyle));
      line->setText(p.value.toString());
      editor = line;
    } else {
      auto* spin = new QTreeWidgetSpinBox(row, 2, this);
      spin->setObjectName(QStringLiteral("QTreeWidgetSpinBox"));
      spin->setStyleSheet(QString::fromLatin1(kSpinStyle));
      // Whatever is not a string is edited as a number, so true becomes 1. A value of 100 gets the
      // range 0 to 2048, -5 gets -5 to 2048 and 3000 gets 0 to 3000.
      const int v = p.value.toInt();
      // A negative reference value is a value too: the range reaches down
      // to it rather than clamping it to 0.
      spin->setRange(qMin(0, v), v < 2049 ? 2048 : v);
      // The range has to be set first: a spin box clamps to its current range, which by default
      // ends at 99.
      spin->setValue(v);
      editor = spin;
      addRule(rule, "Greater Than", QParamRule::RuleGreater);
      addRule(rule, "Greater Or Equal", QParamRule::RuleGreaterOrEqual);
      addRule(rule, "Less Than", QParamRule::RuleLess);
      addRule(rule, "Less Or Equal", QParamRule::RuleLessOrEqual);
    }
    addRule(rule, "Exists", QParamRule::RuleExists);
    addRule(rule, "Doesn't Exist", QParamRule::RuleNotExists);
    rule->setCurrentIndex(0);
    setItemWidget(row, 1, rule);
    setItemWidget(row, 2, editor);

    // Wired last, so that filling in the starting text, value and rule does not reach the owner as
    // a user's change.
    wireCheck(this, check);
    wireRule(this, rule);
    // The connection is made by signature text, so a line edit and a spin box each need their own
    // pair.
    if (auto* line = qobject_cast<QTreeWidgetLineEdit*>(editor))
      wire(this, line, SIGNAL(subItemStateChanged(QTreeWidgetItem*, int, const QString&)),
           SLOT(onSubItemStateChanged(QTreeWidgetItem*, int, const QString&)));
    else
      wire(this, editor, SIGNAL(subItemStateChanged(QTreeWidgetItem*, int, int)),
           SLOT(onSubItemStateChanged(QTreeWidgetItem*, int, int)));
  }
}
