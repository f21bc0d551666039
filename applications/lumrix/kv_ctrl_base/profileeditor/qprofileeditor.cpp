/*
 * Shows one metadata profile as a tree of check boxes, rules and values, and writes edits to the
 * settings store as soon as they are made. The selector's label names the profile, m_params holds
 * its parameters, and the row widgets hold the ticks, rules and file type. Loading fills m_params,
 * rebuilds the tree from it and then applies the stored rules; saving takes the parameters from
 * m_params and the rules from the widgets. Label, source, parameters and tree therefore have to
 * belong to the same profile before saveProfile() runs. New, copy, rename, delete, export and
 * import are built on these steps.
 */
#include "qprofileeditor.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QXmlStreamReader>

#include "kv_app_base/style/kvstylesheet.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/conformqc/qcprofiles.h"
#include "kv_ctrl_base/conformqc/qmetaconform.h"
#include "kv_ctrl_base/filecheck/qflatbutton.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/transportbutton/qtransportbutton.h"
#include "kvlog.h"
#include "startup/prompt.h"

namespace {

const QString kProfiles = QStringLiteral("profiles");
// Subgroup of a profile that holds its rules; saveProfile() therefore refuses this word as a
// parameter key.
const QString kRules = QStringLiteral("rules");
const QString kUniqueName = QStringLiteral("A profile with the same name already exists, please specify a unique name.");

// One set of replacement dialogs shared by every editor in the process. A function left unset
// falls back to the Qt dialog, so a caller may replace just one of the three.
QProfileEditor::Asker& asker()
{
  static QProfileEditor::Asker a;
  return a;
}

QString askOpenFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
  if (asker().openFile) return asker().openFile(parent, caption, dir, filter);
  return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString askSaveFile(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
  if (asker().saveFile) return asker().saveFile(parent, caption, dir, filter);
  return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

// Cancelling and confirming an empty text both come back as an empty string, and the callers take
// either as giving up.
QString askText(QWidget* parent, const QString& title, const QString& label, const QString& text)
{
  if (asker().text) return asker().text(parent, title, label, text);
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
  return ok ? answer : QString();
}

void showError(const QString& text) { promptBox(QMessageBox::Critical, QObject::tr("Error"), text, QMessageBox::Ok); }
void showWarning(const QString& text)
{
  promptBox(QMessageBox::Warning, QObject::tr("Warning"), text, QMessageBox::Ok);
}

struct SectionName {
  int code;
  const char* key;
};
// The codes findRow() accepts, with the key of the top-level row each stands for. 1 and 2 have no
// entry and find nothing; 7 is answered before this table is read.
constexpr SectionName kSections[] = {{0, "Meta"}, {3, "General"}, {4, "Video"}, {5, "Audio"}, {6, "System"}};

// A value as its row's editor kind wants it. The settings store hands
// numbers back as text; a text that is a whole number is a number unless
// the parameter is one of the known texts.
QVariant valueOfKind(const QString& key, const QVariant& value)
{
  if (value.type() != QVariant::String) return value;
  bool known = false;
  const bool text = QProfileEditor::isTextKey(key, &known);
  // Keeps a known text as typed: "007" under video-name stays "007", while " 42 " under
  // video-width goes on to become the number 42.
  if (known && text) return value;
  bool ok = false;
  const int n = value.toString().trimmed().toInt(&ok);
  // A text such as "23.976", or a number too large for an int, fails the conversion and stays
  // text.
  return ok ? QVariant(n) : value;
}

// Null both for a missing row and for a row without such a check box in column 0, so callers need
// a single test.
QTreeWidgetCheckBox* checkOf(QTreeWidget* tree, QTreeWidgetItem* row)
{
  return row ? qobject_cast<QTreeWidgetCheckBox*>(tree->itemWidget(row, 0)) : nullptr;
}

} // namespace

void QProfileEditor::setAsker(const Asker& a) { asker() = a; }

QTransportButton* QProfileEditor::makeSelector(QWidget* parent)
{
  auto* b = new QTransportButton(true, "", parent);
  b->setLabelSized(QString(), 12, true);
  b->setBackground(QColor(234, 234, 234), true);
  b->setFillColor(QColor(0, 0, 0)); // the label's colour
  b->setRounded(true);
  b->setFixedOpacity(1.0, true);
  return b;
}

QProfileEditor::QProfileEditor(const QString& name, QWidget* parent) : QDialog(parent)
{
  // The two lists run in parallel: entry i of m_sources belongs to entry i of m_names. Whatever
  // adds or removes a name has to do the same in the other list.
  m_names = listProfiles(false);
  m_sources = listProfiles(true);
  m_firstRun = m_names.isEmpty();

  m_menu = new QMenu(this);
  m_menu->setStyleSheet(menuStyleSheetSized(10));
  m_fromMedia = new QAction(tr("from media"), this);
  m_fromCopy = new QAction(tr("from copy"), this);
  m_rename = new QAction(tr("rename"), this);
  m_delete = new QAction(tr("delete"), this);
  m_modifyRule = new QAction(tr("modify rule"), this);
  m_export = new QAction(tr("export"), this);
  m_import = new QAction(tr("import"), this);
  m_close = new QAction(tr("close"), this);
  connect(m_fromMedia, &QAction::triggered, this, &QProfileEditor::onNewProfileFileClicked);
  connect(m_fromCopy, &QAction::triggered, this, &QProfileEditor::onNewProfileSystemClicked);
  connect(m_rename, &QAction::triggered, this, &QProfileEditor::onNameProfileClicked);
  connect(m_delete, &QAction::triggered, this, &QProfileEditor::onDelProfileClicked);
  connect(m_modifyRule, &QAction::triggered, this, &QProfileEditor::onModifyRuleClicked);
  connect(m_export, &QAction::triggered, this, &QProfileEditor::onExportProfileClicked);
  connect(m_import, &QAction::triggered, this, &QProfileEditor::onImportProfileClicked);
  connect(m_close, &QAction::triggered, this, &QProfileEditor::onCloseClicked);
  m_modifyRule->setEnabled(false);
  QMenu* fresh = m_menu->addMenu(tr("new"));
  fresh->setStyleSheet(menuStyleSheetSized(10));
  fresh->addAction(m_fromMedia);
  fresh->addAction(m_fromCopy);
  m_menu->addAction(m_rename);
  m_menu->addAction(m_delete);
  m_menu->addSeparator();
  m_menu->addAction(m_export);
  m_menu->addAction(m_import);
  m_menu->addSeparator();
  m_menu->addAction(m_close);

  m_actionButton = new QFlatButton(tr("action"), 10, this);
  connect(m_actionButton, &QPushButton::clicked, this, &QProfileEditor::onMenuClicked);

  // The tree is the editor's own child: its editors report to the slots
  // below.
  m_tree = new QSettingsTreeWidget({QStringLiteral("name"), QStringLiteral("value"), QStringLiteral("rule")}, this);
  m_tree->header()->setSectionResizeMode(QHeaderView::Stretch);
  m_tree->setObjectName(QStringLiteral("list-conform-select"));
  m_tree->setAcceptDrops(false);
  m_tree->setRootIsDecorated(true);
  m_tree->setAlternatingRowColors(true);
  defaultParams(m_tree);

  QString requested = name;
  if (m_firstRun) {
    m_names = QStringList{QStringLiteral("default")};
    // An empty source makes loadProfile() fall back to the profile's own name.
    m_sources = QStringList{QString()};
    requested = QStringLiteral("default");
  }
  connect(m_tree, &QTreeWidget::currentItemChanged, this, &QProfileEditor::itemChanged);

  // Has to exist before the lines below: currentName(), and through it saveProfile() and
  // loadProfile(), reads the selector's label.
  m_selector = makeSelector(this);

  if (!m_names.isEmpty()) {
    // A name that is no stored profile shows the first one.
    setSelectorName(!requested.isEmpty() && m_names.contains(requested, Qt::CaseSensitive) ? requested
                                                                                           : m_names.first());
    // The default profile has to be stored before it is loaded, because loadStoredProfile() gives
    // up on a name that is not in the store. m_params is still empty here, so just the path entry
    // is written, and the load then shows the default parameters.
    if (m_firstRun) {
      m_source = currentName();
      saveProfile();
    }
    loadProfile(QString());
  }
  connect(m_selector, &QPushButton::clicked, this, &QProfileEditor::onProfileSelectClicked);
  setFixedSize(dpiPadding() + 680, 640);
  setResult(0);
}

QProfileEditor::~QProfileEditor() = default;

// The label is the one record of which profile is shown; there is no separate field to keep in
// step.
QString QProfileEditor::currentName() const { return m_selector->label(); }

void QProfileEditor::setSelectorName(const QString& name) { m_selector->setLabel(name, false); }

// A name already listed gets the new source instead of a second entry, since the lookups by
// indexOf() would never reach a duplicate.
void QProfileEditor::addName(const QString& name, const QString& source)
{
  const int at = m_names.indexOf(name);
  if (at >= 0) {
    m_sources[at] = source;
    return;
  }
  m_names.append(name);
  m_sources.append(source);
}

// --- rows

QTreeWidgetItem* QProfileEditor::findRow(int section, const QString& title) const
{
  // 7 asks for the file type row, which is a top-level row of its own and no section; the title is
  // not looked at.
  if (section == 7) {
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
      auto* row = static_cast<QSettingsTreeItem*>(m_tree->topLevelItem(i));
      if (row->key() == QLatin1String("Type")) return row;
    }
    return nullptr;
  }
  const char* key = nullptr;
  for (const SectionName& s : kSections)
    if (s.code == section) key = s.key;
  if (!key) return nullptr;
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    auto* row = static_cast<QSettingsTreeItem*>(m_tree->topLevelItem(i));
    if (row->key() != QLatin1String(key)) continue;
    // Without a title the section row itself is the answer. Section keys are compared exactly, the
    // children's keys without regard to case.
    if (title.isEmpty()) return row;
    for (int c = 0; c < row->childCount(); ++c) {
      auto* child = static_cast<QSettingsTreeItem*>(row->child(c));
      if (child->key().compare(title, Qt::CaseInsensitive) == 0) return child;
    }
    return nullptr;
  }
  return nullptr;
}

// Splits the title at the section's key: for "Video Width" the group "Video" matches, mid(6)
// leaves "Width", and the child with that key is returned. When a matching group has no such
// child, the search goes on with the next group.
QTreeWidgetItem* QProfileEditor::rowForParam(const QString& name) const
{
  const QString title = keyToTitle(name);
  if (title.compare(QLatin1String("type"), Qt::CaseInsensitive) == 0) return findRow(7, QString());
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    auto* group = static_cast<QSettingsTreeItem*>(m_tree->topLevelItem(i));
    const QString word = group->key();
    // The blank after the word keeps a section from matching a longer word that merely begins with
    // it. A group with an empty key is passed over, as it would match a title that starts with a
    // blank.
    if (word.isEmpty() || word == QLatin1String("Type") || !title.startsWith(word + QLatin1Char(' '))) continue;
    const QString rest = title.mid(word.size() + 1);
    for (int c = 0; c < group->childCount(); ++c) {
      auto* child = static_cast<QSettingsTreeItem*>(group->child(c));
      if (child->key().compare(rest, Qt::CaseInsensitive) == 0) return child;
    }
  }
  return nullptr;
}

// Works backwards by asking rowForParam() for every parameter until one leads to this very row. An
// empty result means that the profile does not hold the row's parameter. Each call searches the
// tree once per parameter, which adds up inside loops over rows.
QString QProfileEditor::paramNameOfRow(QTreeWidgetItem* row) const
{
  if (!row) return QString();
  for (const QParam& p : m_params)
    if (rowForParam(p.name) == row) return p.name;
  return QString();
}

// A rule or a type set on a row whose parameter the profile does not hold
// brings that parameter in, so that the save keeps the choice.
void QProfileEditor::ensureParamOfRow(QTreeWidgetItem* row)
{
  if (!row || !paramNameOfRow(row).isEmpty()) return;
  auto* item = static_cast<QSettingsTreeItem*>(row);
  // Of the top-level rows only the file type stands for a parameter; a section row adds nothing.
  if (!row->parent()) {
    if (item->key() == QLatin1String("Type"))
      m_params.append(QParam(QStringLiteral("type"), QString()));
    return;
  }
  auto* group = static_cast<QSettingsTreeItem*>(row->parent());
  // Joins section and row key with a blank, the same form that rowForParam() takes apart, so that
  // the new parameter leads back to this row.
  const QString name = titleToKey(group->key() + QLatin1Char(' ') + item->key());
  QVariant value = rowValue(row);
  // A row with neither a number nor a text editor is stored as an empty text rather than an
  // invalid value.
  if (!value.isValid()) value = QString();
  m_params.append(QParam(name, value));
}

void QProfileEditor::setRowCheckState(QTreeWidgetItem* row, Qt::CheckState state)
{
  if (QTreeWidgetCheckBox* box = checkOf(m_tree, row)) {
    // Silences the box while code sets it; otherwise the change would be reported like a click and
    // would start a save in the middle of a load.
    const QSignalBlocker quiet(box);
    // The third state is allowed just while it is shown, so that a click on a plain row switches
    // between on and off.
    box->setTristate(state == Qt::PartiallyChecked);
    box->setCheckState(state);
  }
}

// Derives a section's box from its rows: of five rows, none ticked gives unchecked, five give
// checked, and one to four give partially checked. A section without rows keeps its state, and
// null is accepted so that callers can pass the parent of a top-level row.
void QProfileEditor::updateSectionState(QTreeWidgetItem* section)
{
  if (!section || section->childCount() == 0) return;
  int on = 0;
  for (int c = 0; c < section->childCount(); ++c) on += isRowChecked(section->child(c)) ? 1 : 0;
  setRowCheckState(section, on == section->childCount() ? Qt::Checked : on == 0 ? Qt::Unchecked
                                                                                 : Qt::PartiallyChecked);
}

bool QProfileEditor::isRowChecked(QTreeWidgetItem* row) const
{
  QTreeWidgetCheckBox* box = checkOf(m_tree, row);
  return box && box->checkState() == Qt::Checked;
}

QString QProfileEditor::rowLabel(QTreeWidgetItem* row) const
{
  QTreeWidgetCheckBox* box = checkOf(m_tree, row);
  return box ? box->text() : QString();
}

// The invalid result for a row without an editor differs from 0 and from an empty text, which are
// real values.
QVariant QProfileEditor::rowValue(QTreeWidgetItem* row) const
{
  if (!row) return QVariant();
  QWidget* w = m_tree->itemWidget(row, 2);
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return spin->value();
  if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
  return QVariant();
}

int QProfileEditor::rowRuleCode(QTreeWidgetItem* row) const
{
  // The combo box in column 1 of a top-level row holds the file type, not a rule, so such rows
  // answer 0.
  if (!row || !row->parent()) return 0;
  auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(row, 1));
  return box && box->currentIndex() >= 0 ? box->currentData().toInt() : 0;
}

void QProfileEditor::applyRule(const QString& name, int code, const QVariant& value, bool checked)
{
  QTreeWidgetItem* row = rowForParam(name);
  // Rules belong to child rows; a rule whose row is not in the tree is passed over.
  if (!row || !row->parent()) return;
  setRowCheckState(row, checked ? Qt::Checked : Qt::Unchecked);
  updateSectionState(row->parent());
  if (auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(row, 1))) {
    const QSignalBlocker quiet(box);
    const int at = box->findData(code);
    // A code the combo box does not offer leaves its present choice as it is.
    if (at >= 0) box->setCurrentIndex(at);
  }
  QWidget* w = m_tree->itemWidget(row, 2);
  if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    const QSignalBlocker quiet(spin);
    const int n = value.toInt();
    // A spin box clamps what it is given. With a maximum of 99, a stored 5000 would show as 99,
    // and the next save would write 99 back; widening the range first keeps the stored number.
    if (n > spin->maximum()) spin->setMaximum(n);
    if (n < spin->minimum()) spin->setMinimum(n);
    spin->setValue(n);
  } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
    const QSignalBlocker quiet(line);
    line->setText(value.toString());
  }
}

// --- load and save

void QProfileEditor::showParams(bool withDefaults)
{
  // Clearing deletes the rows with their widgets, and with them the ticks, rules and file type.
  // Whatever is still needed from them has to be read before this call, and rules have to be
  // applied after it.
  m_tree->clear();
  m_sectionAdded.clear();
  // The defaults fill the tree but not m_params: a row shown this way becomes part of the profile
  // once a rule, a file type or its section's tick brings its parameter in.
  if (m_params.isEmpty() && withDefaults) defaultParams(m_tree);
  else m_tree->loadParams(m_params, true);
  m_tree->expandAll();
}

bool QProfileEditor::loadStoredProfile(const QString& name)
{
  if (!profileExists(name)) return false;
  QParamList params;
  QString type, source;
  {
    auto s = kvSettings();
    s->beginGroup(kProfiles);
    s->beginGroup(name);
    // childKeys() lists direct entries and leaves out subgroups, so the rules do not turn up as
    // parameters; loadProfileRules() fetches them below. The path is the profile's source and is
    // kept apart in m_source.
    for (const QString& k : s->childKeys()) {
      if (k == QLatin1String("path")) continue;
      const QString key = keyOfStoreKey(k);
      params.append(QParam(key, valueOfKind(key, s->value(k))));
    }
    type = s->value(QStringLiteral("type")).toString();
    source = s->value(QStringLiteral("path")).toString();
  }
  m_source = source.isEmpty() ? name : source;
  m_params = params;
  showParams(true);
  // Comes after showParams(), which has just replaced the row widgets. A stored rule implies a
  // tick, since saveProfile() stores rules for ticked rows alone.
  for (const QParamRule& r : loadProfileRules(name)) applyRule(r.name, r.rule, r.value, true);
  if (QTreeWidgetItem* typeRow = findRow(7, QString()))
    if (auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(typeRow, 1))) {
      const QSignalBlocker quiet(box);
      // A type the list does not offer leaves the combo box at its present entry.
      const int at = box->findText(type, Qt::MatchExactly | Qt::MatchCaseSensitive);
      if (at >= 0) box->setCurrentIndex(at);
    }
  return true;
}

// An empty argument means the source listed for the name in the selector, so the selector has to
// be set before the call.
void QProfileEditor::loadProfile(const QString& source)
{
  QString from = source;
  if (from.isEmpty()) {
    const int at = m_names.indexOf(currentName());
    from = at >= 0 && !m_sources.value(at).isEmpty() ? m_sources.at(at) : currentName();
  }
  // Only an absolute path names a report; a profile's own name never does.
  if (QFileInfo(from).isAbsolute() && QFileInfo(from).isFile()) {
    m_source = from;
    showReport(from);
    return;
  }
  // When the source is neither a readable report path nor a stored profile, the profile's own name
  // is tried. If that fails too, the tree, m_params and m_source stay as they were.
  if (!loadStoredProfile(from)) loadStoredProfile(currentName());
}

void QProfileEditor::checkRow(int section, const QString& title)
{
  QTreeWidgetItem* row = findRow(section, title);
  if (!row) return;
  setRowCheckState(row, Qt::Checked);
  updateSectionState(row->parent());
}

void QProfileEditor::addReportRow(int section, const QString& title, const QParamList& attributes)
{
  QTreeWidgetItem* row = findRow(section, title);
  // A title without a row gets a new one, but only under General, Meta, Video or Audio; for other
  // sections it is dropped. General titles go to whichever of General and Meta comes first in the
  // tree.
  if (!row) {
    QTreeWidgetItem* group = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount() && !group; ++i) {
      auto* top = static_cast<QSettingsTreeItem*>(m_tree->topLevelItem(i));
      const QString key = top->key();
      if ((section == SectionGeneral && (key == QLatin1String("General") || key == QLatin1String("Meta"))) ||
          (section == SectionVideo && key == QLatin1String("Video")) ||
          (section == SectionAudio && key == QLatin1String("Audio")))
        group = top;
    }
    if (!group) return;
    row = m_tree->addItem(QString(), QString(), group);
  }
  static_cast<QSettingsTreeItem*>(row)->setKey(title);
  Qt::CheckState state = Qt::Unchecked;
  QWidget* editor = m_tree->itemWidget(row, 2);
  // The attributes are read just for a row that has an editor; without one the row stays unticked.
  if (editor) {
    for (const QParam& a : attributes) {
      if (a.name.compare(QLatin1String("enabled"), Qt::CaseInsensitive) == 0)
        state = a.value.toString().trimmed().toInt() != 0 ? Qt::Checked : Qt::Unchecked;
      else if (a.name.compare(QLatin1String("value"), Qt::CaseInsensitive) == 0) {
        if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
          const QSignalBlocker quiet(spin);
          // Text that is not a whole number counts as 0.
          const int n = a.value.toString().trimmed().toInt();
          if (n > spin->maximum()) spin->setMaximum(n);
          if (n < spin->minimum()) spin->setMinimum(n);
          spin->setValue(n);
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
          const QSignalBlocker quiet(line);
          line->setText(a.value.toString());
        }
      }
    }
  }
  // A fresh box replaces the one in column 0, and setItemWidget() deletes the old one. Pointers to
  // the earlier box are invalid from then on.
  auto* box = new QTreeWidgetCheckBox(row, 0, m_tree);
  box->setText(title);
  // Set before the signal is connected, so that filling the tree from a report does not trigger a
  // save.
  box->setCheckState(state);
  m_tree->setItemWidget(row, 0, box);
  // The slot has four overloads, for a text, a number, a rule and a check state; the cast picks
  // the last.
  connect(box, &QTreeWidgetCheckBox::subItemStateChanged, this,
          static_cast<void (QProfileEditor::*)(QTreeWidgetItem*, int, Qt::CheckState)>(
              &QProfileEditor::onSubItemStateChanged));
  if (row->parent()) updateSectionState(row->parent());
}

void QProfileEditor::showReport(const QString& path)
{
  // The parameters come from the stored profile named in the selector, not from the report. The
  // report supplies values and ticks for the rows, and the loop at the end also ticks the rows of
  // parameters the profile holds.
  m_params = loadProfileParams(currentName());
  m_tree->clear();
  m_sectionAdded.clear();
  defaultParams(m_tree);
  m_tree->expandAll();
  QFile file(path);
  // An unreadable report leaves the default rows on view and skips the ticking at the end.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    showError(tr("The media information report \"%1\" cannot be read: %2.").arg(path, file.errorString()));
    return;
  }
  QXmlStreamReader reader(&file);
  // A report carries no document type; its entities are not expanded.
  reader.setEntityResolver(nullptr);
  bool any = false;
  int tracks = 0;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType t = reader.readNext();
    if (t == QXmlStreamReader::Invalid) break;
    if (t == QXmlStreamReader::DTD) {
      // Raising an error makes the checks below handle this like any other parse failure. A
      // document type precedes the root element, so "any" is still false and the user gets the
      // message box.
      reader.raiseError(tr("a media information report carries no document type"));
      break;
    }
    if (t != QXmlStreamReader::StartElement) continue;
    any = true;
    const ParamSection section = sectionForElement(reader);
    // Meta and file elements are just stepped into: the outer loop goes on with their children as
    // elements of their own. Unknown elements are read to their end by the inner loop, but do not
    // count as a track.
    if (section == SectionMeta || section == SectionFile) continue;
    if (section != SectionUnknown) ++tracks;
    const QString name = reader.name().toString();
    while (!reader.atEnd()) {
      const QXmlStreamReader::TokenType u = reader.readNext();
      if (u == QXmlStreamReader::Invalid || u == QXmlStreamReader::DTD) break;
      // Each element inside the track, at whatever depth, is offered as a row until the end tag
      // with the track's own name.
      if (u == QXmlStreamReader::EndElement && reader.name() == name) break;
      if (u != QXmlStreamReader::StartElement) continue;
      QParamList attributes;
      for (const QXmlStreamAttribute& a : reader.attributes())
        attributes.append(QParam(a.name().toString(), a.value().toString()));
      addReportRow(section, nameToTitle(reader.name().toString()), attributes);
    }
    if (reader.hasError()) break;
  }
  // An error before the first element is shown to the user; a later one goes to the log and the
  // rows read so far stay. A report without errors that holds no track gets its own message
  // further down.
  if (reader.hasError() && !any)
    promptBox(QMessageBox::Critical, QStringLiteral("ProfileEditor::parse"), reader.errorString(), QMessageBox::Ok);
  else if (reader.hasError())
    ErrOut("Profile editor: the report %s ends early: %s\n", path.toUtf8().constData(),
           reader.errorString().toUtf8().constData());
  if (!reader.hasError() && tracks == 0)
    showError(tr("\"%1\" is no media information report: it holds no track.").arg(path));
  for (const QParam& p : m_params) {
    int section = SectionGeneral;
    if (p.name.startsWith(QLatin1String("Video"), Qt::CaseInsensitive)) section = SectionVideo;
    else if (p.name.startsWith(QLatin1String("Audio"), Qt::CaseInsensitive)) section = SectionAudio;
    else if (p.name.startsWith(QLatin1String("System"), Qt::CaseInsensitive)) section = SectionSystem;
    const int blank = p.name.indexOf(QLatin1Char(' '));
    checkRow(section, blank < 0 ? p.name : p.name.mid(blank + 1));
  }
}

// Rewrites the profile named in the selector. Parameter values come from m_params, rules and file
// type from the row widgets, so both have to be up to date and belong to that name. Returns false
// for an unusable name or a failed write; reflectOnParent() is sent after a successful write
// alone.
bool QProfileEditor::saveProfile()
{
  const QString name = currentName();
  QString why;
  if (!isValidProfileName(name, &why)) {
    ErrOut("Profile editor: nothing saved: %s\n", why.toUtf8().constData());
    return false;
  }
  {
    auto s = kvSettings();
    s->beginGroup(kProfiles);
    s->beginGroup(name);
    // Clears the direct entries first, since a parameter dropped from m_params would otherwise
    // stay in the store. The loop runs over a list made beforehand, so removing entries does not
    // disturb it.
    for (const QString& k : s->childKeys()) s->remove(k);
    s->setValue(QStringLiteral("path"), m_source);
    for (const QParam& p : m_params) {
      const QString key = storeKeyOf(p.name);
      // These two names are taken by the profile itself; a parameter stored under "path" would
      // overwrite the source written above.
      if (key == QLatin1String("path") || key == kRules) continue;
      s->setValue(key, p.value);
      QTreeWidgetItem* row = rowForParam(p.name);
      if (!row) continue;
      // A top-level row here is the file type. The combo box's text replaces the value written a
      // few lines up, so the order of the two writes matters.
      if (!row->parent()) {
        if (auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(row, 1)))
          s->setValue(QStringLiteral("type"), box->currentText());
        continue;
      }
      // Relative to the profile's group, a parameter key k with code 3 ends up as rules/k/rule =
      // 3, with the row's value in rules/k/value.
      const QString group = kRules + QLatin1Char('/') + key;
      const int code = rowRuleCode(row);
      // An unchecked row or a blank rule leaves no stored rule behind.
      if (code != 0 && isRowChecked(row)) {
        s->setValue(group + QLatin1String("/rule"), code);
        s->setValue(group + QLatin1String("/value"), rowValue(row));
      } else {
        s->remove(group);
      }
    }
    s->endGroup();
    s->endGroup();
    // Forces the write now, so that status() below can report a store that cannot be written.
    s->sync();
    if (s->status() != QSettings::NoError) {
      showError(tr("The profile \"%1\" could not be saved.").arg(name));
      return false;
    }
  }
  emit reflectOnParent();
  return true;
}

// Works on the profile in the selector, whatever the argument. After the user agrees, the first
// remaining profile is shown; with none left the label, source, parameters and tree are emptied.
void QProfileEditor::deleteProfile(const QString&)
{
  const QString name = currentName();
  if (!profileExists(name)) {
    promptBox(QMessageBox::Critical, tr("Error"), tr("Profile not found on the system?"), QMessageBox::Ok);
    return;
  }
  if (promptBox(QMessageBox::Warning, tr("Warning"), tr("Remove profile \"%1\" from the system?").arg(name),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  removeProfile(name);
  const int at = m_names.indexOf(name);
  if (at >= 0) {
    m_names.removeAt(at);
    m_sources.removeAt(at);
  }
  if (m_names.isEmpty()) {
    setSelectorName(QString());
    m_source.clear();
    m_params.clear();
    m_tree->clear();
    return;
  }
  // Set before loading: an empty source makes loadProfile() look up this name.
  setSelectorName(m_names.first());
  loadProfile(m_sources.first());
}

// --- edits

void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem* item, int, const QString& text)
{
  ErrOut("onSubItemStateChanged(QTreeWidgetItem* pItem, int column, const QString& value)\n");
  // Typing a value ticks the row, because a rule on an unticked row is not stored. Emptying the
  // text leaves the tick alone.
  if (!text.isEmpty()) {
    setRowCheckState(item, Qt::Checked);
    if (item) updateSectionState(item->parent());
  }
  saveProfile();
}

void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem* item, int, int)
{
  ErrOut("onSubItemStateChanged(QTreeWidgetItem* pItem, int column, int value)\n");
  // Any number ticks the row, 0 included.
  if (!isRowChecked(item)) {
    setRowCheckState(item, Qt::Checked);
    if (item) updateSectionState(item->parent());
  }
  saveProfile();
}

void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem* item, int, QParamRule::Rule rule)
{
  if (item && !item->parent()) {
    // The file type of the profile.
    ensureParamOfRow(item);
    saveProfile();
    return;
  }
  if (rule != QParamRule::RuleNone) {
    if (!isRowChecked(item)) {
      setRowCheckState(item, Qt::Checked);
      if (item) updateSectionState(item->parent());
    }
    // Has to precede the save, which walks m_params and would pass over the rule of a parameter
    // that is not listed there.
    ensureParamOfRow(item);
  }
  saveProfile();
}

void QProfileEditor::onSubItemStateChanged(QTreeWidgetItem* item, int, Qt::CheckState state)
{
  if (!item) return;
  if (item->parent()) {
    saveProfile();
    updateSectionState(item->parent());
  } else {
    // A click on a section is all or nothing: the partial state counts as checked, and the rows
    // below follow.
    if (state == Qt::PartiallyChecked) state = Qt::Checked;
    setRowCheckState(item, state);
    const QString section = rowLabel(item);
    bool changed = false;
    // m_sectionAdded remembers which parameters came in through the section's tick. If the profile
    // holds 3 of 10 rows, ticking adds the other 7; unticking removes those 7 and leaves the first
    // 3 as parameters, though their rows are unticked as well.
    for (int c = 0; c < item->childCount(); ++c) {
      QTreeWidgetItem* child = item->child(c);
      setRowCheckState(child, state);
      if (state == Qt::Checked && paramNameOfRow(child).isEmpty()) {
        const QString name = titleToKey(section + QLatin1Char(' ') + static_cast<QSettingsTreeItem*>(child)->key());
        QVariant value = rowValue(child);
        m_params.append(QParam(name, value.isValid() ? value : QVariant(QString())));
        m_sectionAdded.append(name);
        changed = true;
      } else if (state == Qt::Unchecked) {
        const QString name = paramNameOfRow(child);
        if (!name.isEmpty() && m_sectionAdded.contains(name)) {
          removeParam(m_params, name);
          m_sectionAdded.removeAll(name);
          changed = true;
        }
      }
    }
    // The rows' rules follow their check boxes either way.
    saveProfile();
    Q_UNUSED(changed);
  }
  // Selecting a row does not make it the current one, so itemChanged() is called by hand below.
  m_tree->clearSelection();
  item->setSelected(true);
  itemChanged(item, nullptr);
}

void QProfileEditor::itemChanged(QTreeWidgetItem* item, QTreeWidgetItem*)
{
  if (!item) return;
  if (item->parent()) {
    m_modifyRule->setEnabled(true);
    QTreeWidgetCheckBox* own = checkOf(m_tree, item);
    QTreeWidgetCheckBox* parent = checkOf(m_tree, item->parent());
    m_modifyRule->setText(own && parent ? tr("modify rule (%1 %2)").arg(parent->text(), own->text())
                                        : tr("modify rule"));
  } else {
    m_modifyRule->setEnabled(false);
    m_modifyRule->setText(tr("modify rule"));
  }
}

void QProfileEditor::onProfileSelectClicked()
{
  if (m_names.isEmpty()) return;
  QMenu menu(this);
  menu.setStyleSheet(menuStyleSheetSized(11));
  menu.setMinimumWidth(m_selector->width());
  for (const QString& n : m_names) menu.addAction(n);
  QAction* chosen = menu.exec(m_selector->mapToGlobal(m_selector->rect().bottomLeft()));
  if (!chosen) return;
  // The menu was filled in the order of m_names, so the position of the chosen entry also finds
  // its source. Dismissing the menu has already returned above.
  const int at = menu.actions().indexOf(chosen);
  setSelectorName(chosen->text());
  const QString src = m_sources.value(at);
  loadProfile(src.isEmpty() ? chosen->text() : src);
}

// --- actions

void QProfileEditor::onMenuClicked()
{
  // exec() returns when the menu closes, so the button stays lit exactly as long as the menu is
  // open.
  m_actionButton->setHighlighted(true);
  m_menu->setMinimumWidth(m_actionButton->width());
  m_menu->exec(m_actionButton->mapToGlobal(m_actionButton->rect().bottomLeft()));
  m_actionButton->setHighlighted(false);
}

void QProfileEditor::onCloseClicked() { close(); }

void QProfileEditor::onEditProfileClicked() {}

void QProfileEditor::onModifyRuleClicked() {}

// A name that may become a new profile: asked until it is usable and not
// stored yet; false when the user gives none.
bool QProfileEditor::askNewName(const QString& title, const QString& label, const QString& start, QString& name)
{
  QString answer = start;
  for (;;) {
    // The last answer is offered again after a refusal, so the user can correct it instead of
    // starting over. The caller's name is written on success alone.
    answer = askText(this, title, label, answer).trimmed();
    if (answer.isEmpty()) return false;
    QString why;
    if (!isValidProfileName(answer, &why)) {
      showError(tr("\"%1\" cannot name a profile: %2.").arg(answer, why));
      continue;
    }
    if (profileExists(answer)) {
      showWarning(kUniqueName);
      continue;
    }
    name = answer;
    return true;
  }
}

void QProfileEditor::onNewProfileFileClicked()
{
  QString lastPath;
  {
    auto s = kvSettings();
    lastPath = s->value(QStringLiteral("profiles/last_path")).toString();
  }
  const QString file = askOpenFile(this, tr("File Location"), lastPath, tr("Files (*.*);;"));
  if (file.isEmpty()) return;
  const QFileInfo info(file);
  {
    auto s = kvSettings();
    // The folder is remembered as soon as a file is chosen, even if no profile comes of it.
    s->setValue(QStringLiteral("profiles/last_path"), info.absolutePath());
  }
  // Suggests the file name without its last suffix: "clip.v2.mov" gives "clip.v2".
  const QString name = askText(this, tr("Profile Name"), tr("Enter the name for this profile"),
                               info.completeBaseName()).trimmed();
  if (name.isEmpty()) return;
  QString why;
  if (!isValidProfileName(name, &why)) {
    showError(tr("\"%1\" cannot name a profile: %2.").arg(name, why));
    return;
  }
  QMetaConform checker;
  // Read before the question about replacing, so that a file without usable parameters never costs
  // the user a stored profile. A path that is no regular file ends in the same message.
  const QParamList params = info.isFile() ? checker.checkFile(info.absoluteFilePath()) : QParamList();
  if (params.isEmpty()) {
    showError(tr("No media parameters could be read from \"%1\"; no profile was made.").arg(file));
    return;
  }
  if (profileExists(name)) {
    if (promptBox(QMessageBox::Warning, tr("Warning"),
                  tr("A profile named \"%1\" exists already. Replace it with the parameters of this file?").arg(name),
                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    removeProfile(name);
  }
  // Source, parameters, tree and selector all have to be in place before saveProfile() at the end,
  // which reads each of them.
  m_source = name;
  m_params = params;
  showParams(false);
  addName(name, name);
  setSelectorName(name);
  saveProfile();
}

void QProfileEditor::onNewProfileSystemClicked()
{
  QString name;
  if (!askNewName(tr("Profile Name"), tr("Enter the name for this profile"), QString(), name)) return;
  const QString previous = currentName();
  const QParamList params = m_params;
  // The rules are taken from the store and not from the widgets. The file type below has to be
  // read from its combo box now, because showParams() deletes that box.
  QParamRuleList rules = loadProfileRules(previous);
  QString type;
  if (QTreeWidgetItem* typeRow = findRow(7, QString()))
    if (auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(typeRow, 1))) type = box->currentText();
  // The copy starts as the profile shown: its parameters and rules.
  addName(name, name);
  setSelectorName(name);
  m_source = name;
  m_params = params;
  showParams(true);
  for (const QParamRule& r : rules) applyRule(r.name, r.rule, r.value, true);
  if (QTreeWidgetItem* typeRow = findRow(7, QString()))
    if (auto* box = qobject_cast<QComboBox*>(m_tree->itemWidget(typeRow, 1))) {
      const QSignalBlocker quiet(box);
      const int at = box->findText(type);
      if (at >= 0) box->setCurrentIndex(at);
    }
  saveProfile();
}

void QProfileEditor::onNameProfileClicked()
{
  const QString old = currentName();
  if (!profileExists(old)) {
    promptBox(QMessageBox::Critical, tr("Error"), tr("Profile not found on the system?"), QMessageBox::Ok);
    return;
  }
  QString name;
  if (!askNewName(tr("Rename Profile"), tr("Enter a new name for this profile"), QString(), name)) return;
  setSelectorName(name);
  // A profile that is its own source follows the new name; one that came from a report keeps the
  // report's path.
  if (m_source == old) m_source = name;
  // The new name is stored first and the old one removed afterwards, so a failed save leaves the
  // old profile in the store and its name goes back into the selector.
  if (!saveProfile()) {
    setSelectorName(old);
    return;
  }
  removeProfile(old);
  const int at = m_names.indexOf(old);
  // The entry is changed in place, which keeps its position in the list and its pairing with the
  // source.
  if (at >= 0) {
    m_names[at] = name;
    if (m_sources[at] == old) m_sources[at] = name;
  }
}

void QProfileEditor::onDelProfileClicked() { deleteProfile(currentName()); }

void QProfileEditor::onExportProfileClicked()
{
  QString path = askSaveFile(this, tr("File Location"), QString(), tr("Corvane Validation files (*.kvq);;"));
  if (path.isEmpty()) return;
  QcProfile profile;
  profile.name = currentName();
  profile.source = m_source;
  // Exports what the rows show now. A parameter without a child row, such as the file type, is
  // written with hasRow false and carries no tick, rule or value from the tree.
  for (const QParam& p : m_params) {
    QcProfileRow row;
    row.key = p.name;
    QTreeWidgetItem* item = rowForParam(p.name);
    row.hasRow = item && item->parent();
    if (row.hasRow) {
      row.enabled = isRowChecked(item);
      row.rule = rowRuleCode(item);
      row.value = rowValue(item).toString();
    }
    profile.rows.append(row);
  }
  QString why;
  if (!writeKvq(profile, path, &why)) showError(tr("The profile could not be exported: %1.").arg(why));
}

void QProfileEditor::onImportProfileClicked()
{
  const QString path = askOpenFile(this, tr("File Location"), QString(), tr("Corvane Validation files (*.kvq);;"));
  if (path.isEmpty()) return;
  QcProfile profile;
  QString why;
  if (!readKvq(path, profile, &why)) {
    showError(tr("The profile could not be imported: %1.").arg(why));
    return;
  }
  QString name = profile.name;
  // The name in the file is used when it is valid and still free; otherwise the user is asked.
  // Cancelling returns before importProfile(), so nothing is stored.
  if (name.isEmpty() || profileExists(name) || !isValidProfileName(name)) {
    // Just a name already taken gets the warning; an empty or unusable one leads straight to the
    // question.
    if (profileExists(name)) showWarning(kUniqueName);
    if (!askNewName(tr("Profile Name Missing"), tr("Enter the name for this profile"), QString(), name)) return;
  }
  profile.name = name;
  if (!importProfile(profile, &why)) {
    showError(tr("The profile could not be imported: %1.").arg(why));
    return;
  }
  // List and selector are set before loadProfile(), which finds the source through them. If that
  // source is the absolute path of an existing file, the report is shown instead of the stored
  // profile.
  addName(name, profile.source);
  setSelectorName(name);
  m_source = name;
  loadProfile(QString());
}

// --- look

void QProfileEditor::showEvent(QShowEvent* event)
{
  m_firstRun = false;
  QDialog::showEvent(event);
}

void QProfileEditor::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(55, 55, 55));
}

void QProfileEditor::resizeEvent(QResizeEvent*)
{
  // QRect's right() and bottom() are the last pixel inside, here 61 and 27. The selector thus
  // starts at x = 63, and the tree at y = 29; in a 640 high window it is 610 high and ends one
  // pixel above the edge.
  m_actionButton->setGeometry(2, 2, 60, 26);
  const QRect a = m_actionButton->geometry();
  m_selector->setGeometry(a.right() + 2, 4, 240, a.height() - 4);
  m_tree->setGeometry(0, a.bottom() + 2, width(), height() - a.height() - 4);
}

void editProfiles(const QString& name, QObject* receiver, QWidget* parent, bool* accepted)
{
  QProfileEditor editor(name, parent);
  editor.setWindowTitle(QObject::tr("Edit Profiles"));
  // Connected after the constructor has run, so the save of a first run does not reach the
  // receiver, while later ones do. The connection is made by name at run time: a receiver without
  // an onUpdateCurrent() slot gets no calls, and the build does not notice.
  if (receiver) QObject::connect(&editor, SIGNAL(reflectOnParent()), receiver, SLOT(onUpdateCurrent()));
  const int result = editor.exec();
  if (accepted) *accepted = result != 0;
}
