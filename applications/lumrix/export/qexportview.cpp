/*
 * Edits export groups through three layers: the stored groups, a working copy of the shown group,
 * and the step list drawn from it. A click in the actions bar becomes a signal that the editor
 * answers by changing the rows and the working copy, then saving. A row's index is used directly
 * as the index into the group's steps, so both must change together and in the same order.
 * Switching groups first writes the working copy back to the group list. The master step lives at
 * index 0, and the check box adds or removes it there.
 */
#include "qexportview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

#include "kv_ctrl_base/conformqc/exportgroup.h"
#include "qexportselection.h"
#include "wexlprofile.h"

// Stays outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// cannot be used inside a namespace. The call makes the ":/img" icons available even when the
// resources are linked in from a static library.
static void registerExportImages() { Q_INIT_RESOURCE(exportimages); }

namespace {

// addMasterCopy writes this text into the step and isMasterItem compares rows with it. With a
// different text, master steps already in the store would show up as ordinary rows.
const char kLocal[] = "Direct Local Process";
const char kTitle[] = "Export Options";

QString rowTip(const QString& server, const QString& process, const QString& target)
{
  // The three-argument arg() fills all places in one pass, so a folder name that itself contains
  // "%1" is shown as it is.
  return QStringLiteral("%1\n%2\n%3").arg(server, process, target);
}

// Rewrites all three columns together, because each cell's tip repeats the whole row. Setting a
// single text would leave old values in the tips of the other two.
void setRowTexts(QTreeWidgetItem* row, const QString& server, const QString& process, const QString& target)
{
  const QString tip = rowTip(server, process, target);
  const QString texts[3] = {server, process, target};
  for (int c = 0; c < 3; ++c) {
    row->setText(c, texts[c]);
    row->setToolTip(c, tip);
  }
}

} // namespace

// ---- actions bar ----------------------------------------------------------

QExportActions::QExportActions(QWidget* parent) : QWidget(parent)
{
  registerExportImages();
  // The icon, tip and handler arrays run in step: index 0 adds, 1 deletes, 2 moves up and 3 moves
  // down. button(i) promises the same order, so a reordering has to cover all of them.
  static const char* const icons[4] = {":/img/view_plus.png", ":/img/view_minus.png", ":/img/view_up.png",
                                       ":/img/view_down.png"};
  static const char* const tips[4] = {"Add a step", "Delete the step", "Move the step up", "Move the step down"};
  const char* const handlers[4] = {SLOT(onClickedAdd()), SLOT(onClickedDel()), SLOT(onClickedUp()),
                                SLOT(onClickedDown())};
  for (int i = 0; i < 4; ++i) {
    m_buttons[i] = new QPushButton(this);
    m_buttons[i]->setIcon(QIcon(QString::fromLatin1(icons[i])));
    m_buttons[i]->setToolTip(tr(tips[i]));
    m_buttons[i]->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0.2, x2:1, y2:1, stop:0 "
                                               "#7D7D7D, stop: 1 #737373);border-radius: 0px;"));
    connect(m_buttons[i], SIGNAL(clicked()), this, handlers[i]);
  }
}

void QExportActions::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(120, 120, 120));
}

// Each button is 24 high but placed 23 further down: the first covers rows 0 to 23, the second
// starts at row 23, and the four together take 3 * 23 + 24 = 93 pixels.
void QExportActions::resizeEvent(QResizeEvent*)
{
  // One column, each button starting on the previous one's last pixel row.
  for (int i = 0; i < 4; ++i) m_buttons[i]->setGeometry(0, i * 23, width(), 24);
}

// ---- step list ------------------------------------------------------------

QExportSummary::QExportSummary(QWidget* parent) : QWidget(parent)
{
  m_tree = new QTreeWidget(this);
  m_tree->setHeaderLabels({tr("Server"), tr("Process"), tr("Target")});
  m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_tree->setRootIsDecorated(false);
  m_tree->setAllColumnsShowFocus(true);
  m_tree->setAlternatingRowColors(true);
  m_tree->setFocusPolicy(Qt::WheelFocus);
  m_tree->setFrameShape(QFrame::NoFrame);
  // Delete, up and down work on the tree's one current row, so selecting several rows would have
  // no meaning here.
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_actions = new QExportActions(this);
  connect(m_tree, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
          SLOT(onItemDoubleClicked(QTreeWidgetItem*, int)));
}

int QExportSummary::rowCount() const { return m_tree->topLevelItemCount(); }

void QExportSummary::clear() { m_tree->clear(); }

// Position counts as well as text: a row reading "Direct Local Process" and "Copy" is the master
// only at index 0, and the same texts further down are an ordinary step. A null row gives false,
// which lets callers pass the result of topLevelItem unchecked.
bool QExportSummary::isMasterItem(QTreeWidgetItem* row) const
{
  return row && m_tree->indexOfTopLevelItem(row) == 0 && row->text(0) == QLatin1String(kLocal) &&
         row->text(1) == QLatin1String("Copy");
}

bool QExportSummary::isMaster(int index) const { return isMasterItem(m_tree->topLevelItem(index)); }

// Constructing the item with the tree as parent appends it and gives the tree ownership. The
// master test comes last because it reads the row's texts and position, so true can only come back
// for a row added to an empty list.
bool QExportSummary::addProcess(const QString& server, const QString& process, const QString& target)
{
  if (server.isEmpty() || process.isEmpty()) return false;
  auto* row = new QTreeWidgetItem(m_tree);
  setRowTexts(row, server, process, target);
  return isMasterItem(row);
}

void QExportSummary::insertMaster(const QString& server, const QString& process, const QString& target)
{
  // Created without a parent, since an item built on the tree would land at the end. The tree
  // takes ownership with the insertion.
  auto* row = new QTreeWidgetItem;
  setRowTexts(row, server, process, target);
  m_tree->insertTopLevelItem(0, row);
}

// Does nothing when the list is empty or its first row is an ordinary step.
void QExportSummary::setMasterTarget(const QString& target)
{
  QTreeWidgetItem* row = m_tree->topLevelItem(0);
  if (isMasterItem(row)) setRowTexts(row, row->text(0), row->text(1), target);
}

void QExportSummary::setRow(int index, const QString& server, const QString& process, const QString& target)
{
  if (QTreeWidgetItem* row = m_tree->topLevelItem(index)) setRowTexts(row, server, process, target);
}

void QExportSummary::removeProcess(int index)
{
  if (index >= 0 && index < rowCount()) delete m_tree->takeTopLevelItem(index);
}

// Returns the index the row had before it was removed, so that the caller can drop the step at the
// same place, or -1 when no row is current. takeTopLevelItem hands the item over, which is why it
// is deleted here.
int QExportSummary::removeCurrent()
{
  QTreeWidgetItem* row = m_tree->currentItem();
  if (!row) return -1;
  const int index = m_tree->indexOfTopLevelItem(row);
  delete m_tree->takeTopLevelItem(index);
  return index;
}

// Swaps the texts and leaves the items where they are. The texts of a are copied first because the
// next call overwrites them. Row b then becomes current, so the selection follows the moved step
// and repeated clicks keep moving the same one. Both indexes must be valid.
void QExportSummary::exchange(int a, int b)
{
  QTreeWidgetItem* ra = m_tree->topLevelItem(a);
  QTreeWidgetItem* rb = m_tree->topLevelItem(b);
  const QString sa = ra->text(0), pa = ra->text(1), ta = ra->text(2);
  setRowTexts(ra, rb->text(0), rb->text(1), rb->text(2));
  setRowTexts(rb, sa, pa, ta);
  m_tree->setCurrentItem(rb);
}

// Moves the current row one place up and reports both indexes for the same swap in the group; on
// false they are left unset. With no current row i is -1, which the first test catches along with
// the top row. Nothing may pass the master: with master, A and B in rows 0 to 2, B can move to 1
// but A stays.
bool QExportSummary::moveUp(int& from, int& to)
{
  const int i = m_tree->indexOfTopLevelItem(m_tree->currentItem());
  if (i <= 0 || isMaster(i - 1)) return false;
  exchange(i, i - 1);
  from = i;
  to = i - 1;
  return true;
}

// The counterpart of moveUp: the master row stays on top and the last row has nowhere to go. In a
// list of three rows only indexes 0 and 1 can move down, and 0 only when it is not the master.
bool QExportSummary::moveDown(int& from, int& to)
{
  const int i = m_tree->indexOfTopLevelItem(m_tree->currentItem());
  if (i < 0 || isMaster(i) || i >= rowCount() - 1) return false;
  exchange(i, i + 1);
  from = i;
  to = i + 1;
  return true;
}

void QExportSummary::onItemDoubleClicked(QTreeWidgetItem* item, int)
{
  const int index = m_tree->indexOfTopLevelItem(item);
  if (index >= 0) emit processEdit(index);
}

// The tree and the bar share one pixel column. At a width of 300 the tree covers columns 6 to 269
// and the bar starts at 269, ending 7 pixels before the right edge.
void QExportSummary::resizeEvent(QResizeEvent*)
{
  m_tree->setGeometry(6, 6, width() - 36, height() - 12);
  m_actions->setGeometry(width() - 31, 6, 24, height() - 12);
}

// ---- group operations -----------------------------------------------------

void addMasterCopy(QExportGroup& group, const QString& folder)
{
  // When this already holds, the group keeps its first step and the given folder is not used.
  if (firstProfileEnabled(group)) return;
  QExportValues master;
  master.master = true;
  master.server = QLatin1String(kLocal);
  master.profile = QStringLiteral("Copy");
  master.target = folder;
  // Index 0 is required: isMasterItem accepts no other row, and removeMasterCopy takes away the
  // step at 0.
  group.steps.insert(0, master);
  group.save();
}

bool removeMasterCopy(QExportGroup& group)
{
  if (!firstProfileEnabled(group)) return false;
  removeExportStep(group, 0);
  return true;
}

// Erases the group's stored entry, drops the step from the working copy and saves what is left.
// The erasing is needed because save() writes nothing for a group without steps, so the last
// deleted step would otherwise stay in the store. For steps A and B and index 0, the entry goes
// and only B is written back. An index out of range just rewrites the group.
bool removeExportStep(QExportGroup& group, int index)
{
  QList<QExportGroup> stored;
  readExportGroups(stored);
  for (const QExportGroup& g : stored) {
    // Names match without regard to case, but the entry is removed under its stored spelling,
    // since settings keys can be case-sensitive.
    if (g.name.compare(group.name, Qt::CaseInsensitive) != 0) continue;
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("lumrix"));
    s.beginGroup(QStringLiteral("ExportProfiles"));
    s.remove(g.name); // the group's steps and the group itself
    s.endGroup();
    s.sync();
    break;
  }
  if (index >= 0 && index < group.steps.size()) group.steps.removeAt(index);
  return group.save();
}

// ---- editor ---------------------------------------------------------------

QExportView::QExportView(QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("Export"));
  m_close = new QPushButton(tr("Close"), this);
  m_create = new QPushButton(tr("Create"), this);
  m_summary = new QExportSummary(this);
  m_master = new QCheckBox(tr("Master Copy"), this);
  // Without a parent, the Close button and closeParent() are left unconnected here.
  if (parent) {
    connect(m_close, SIGNAL(clicked()), parent, SLOT(close()));
    connect(this, SIGNAL(closeParent()), parent, SLOT(close()));
  }
  connect(m_create, SIGNAL(clicked()), this, SLOT(onCreateClicked()));
  connect(m_summary, SIGNAL(processEdit(int)), this, SLOT(onProcessEdit(int)));
  connect(m_summary->actions(), SIGNAL(add()), this, SLOT(onProcessAdd()));
  connect(m_summary->actions(), SIGNAL(del()), this, SLOT(onProcessDel()));
  connect(m_summary->actions(), SIGNAL(up()), this, SLOT(onProcessUp()));
  connect(m_summary->actions(), SIGNAL(down()), this, SLOT(onProcessDown()));
  // Only the user's clicks: the view's own setChecked does not come here.
  connect(m_master, SIGNAL(clicked(bool)), this, SLOT(onCheckMasterCopy(bool)));
  readExportGroups(m_groupList);
  m_groups = new QComboBox(this);
  // Connected before the combo box is filled, because the first added item becomes current and its
  // signal loads the first group. That slot uses the step list, the check box and the group list,
  // so these have to exist by now.
  connect(m_groups, SIGNAL(currentIndexChanged(int)), this, SLOT(onProfileChanged(int)));
  fillGroups(true);
}

// Only stores the lists. They are handed to the step dialog each time it opens, so a change shows
// with the next add or edit.
void QExportView::setLists(QStringList clients, QStringList processes)
{
  m_clients = clients;
  m_processes = processes;
}

void QExportView::resizeEvent(QResizeEvent*) { layoutControls(); }

// Places the controls by hand. At a width of 600 the step list covers columns 6 to 507 and the
// button column starts at 514, which leaves a gap of 6.
void QExportView::layoutControls()
{
  const int W = width(), H = height();
  m_groups->setGeometry(6, 6, 160, 24);
  m_master->setGeometry(171, 6, 160, 24);
  m_create->setGeometry(W - 86, 6, 80, 24);
  m_close->setGeometry(W - 86, H - 30, 80, 24);
  m_summary->setGeometry(6, 35, W - 98, H - 36);
}

// Rebuilds the combo box from the group list, whose order must match because the combo index
// selects the group. Clearing sends index -1, which onProfileChanged ignores.
void QExportView::fillGroups(bool selectFirst)
{
  m_groups->clear();
  for (const QExportGroup& g : m_groupList) m_groups->addItem(g.name);
  // With no groups the name prompt is delayed by a timer, because this also runs in the
  // constructor and a modal prompt there would block before the view is finished.
  if (m_groups->count() == 0)
    QTimer::singleShot(10, this, SLOT(onCreateClicked()));
  else if (selectFirst)
    m_groups->setCurrentIndex(0);
}

// Refuses a trailing space as well as the listed signs: "Cam A" passes, "Cam A " and "Cam/A" do
// not. The name is used as a settings key, where a slash would start a subgroup. An empty name
// counts as legal here; onCreateClicked handles it before asking.
bool QExportView::hasIllegalCharacters(const QString& name)
{
  static const QString illegal = QStringLiteral("`~!@#$%^&*()+=|\\[]{};:'\",.<>/?");
  for (const QChar c : name)
    if (illegal.contains(c)) return true;
  return !name.isEmpty() && name.endsWith(QLatin1Char(' '));
}

void QExportView::onCreateClicked()
{
  for (;;) {
    const QString name = QInputDialog::getText(this, tr("Create Profile"), tr("Enter a profile name"),
                                               QLineEdit::Normal, QString());
    // Cancel and an empty entry look the same. Without any group there is nothing to edit, so the
    // parent is asked to close.
    if (name.isEmpty()) {
      if (m_groups->count() == 0) emit closeParent();
      return;
    }
    bool exists = false;
    for (const QExportGroup& g : m_groupList) exists = exists || g.name.compare(name, Qt::CaseInsensitive) == 0;
    if (exists) {
      QMessageBox::warning(this, tr("Create Profile"), tr("A profile with the specified name already exists."),
                           QMessageBox::Ok);
      continue;
    }
    if (hasIllegalCharacters(name)) {
      QMessageBox::warning(this, tr("Create Profile"), tr("The specified name contains illegal characters."),
                           QMessageBox::Ok);
      continue;
    }
    QExportGroup group;
    group.name = name;
    group.save(); // writes nothing until the group has a step
    // Appending keeps the indexes of the other groups, so m_index still names the shown group when
    // the refilled combo box sends its signals.
    m_groupList.append(group);
    fillGroups(false);
    m_groups->setCurrentIndex(m_groups->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    return;
  }
}

// Returning on -1 keeps m_index on the shown group while the combo box is refilled, so its working
// copy can still be written back at the next real change.
void QExportView::onProfileChanged(int index)
{
  if (index == -1 || index == m_index) return;
  if (m_index >= 0 && m_index < m_groupList.size()) {
    m_group.save();
    // Without this the list would keep the steps as first read, and coming back to the group would
    // show them without the later edits.
    m_groupList[m_index] = m_group;
  }
  m_index = index;
  m_summary->clear();
  m_group = index < m_groupList.size() ? m_groupList[index] : QExportGroup();
  m_master->setChecked(false);
  for (const QExportValues& step : m_group.steps)
    if (m_summary->addProcess(step.server, step.profile, step.target)) m_master->setChecked(true);
}

// An empty result means the user cancelled; both callers then leave the group as it was.
QString QExportView::askFolder(const QString& start)
{
  return QFileDialog::getExistingDirectory(this, tr("Select Target Location"), start,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

void QExportView::onCheckMasterCopy(bool checked)
{
  if (checked) {
    const QString folder = askFolder(QString());
    if (folder.isEmpty()) {
      // The click has already ticked the box, so a cancelled folder choice has to untick it again.
      m_master->setChecked(false);
      return;
    }
    addMasterCopy(m_group, folder);
    const QExportValues& first = m_group.steps.first();
    m_summary->insertMaster(first.server, first.profile, first.target);
  } else if (removeMasterCopy(m_group)) {
    m_summary->removeProcess(0);
  }
}

void QExportView::onProcessEdit(int index)
{
  if (index < 0 || index >= m_group.steps.size()) return;
  QExportValues step = m_group.steps[index];
  // For the master only the folder can change. The step is a copy with just its target replaced,
  // so its other values survive, whereas an ordinary step is rebuilt from the dialog's choice.
  if (m_summary->isMaster(index)) {
    const QString folder = askFolder(step.target);
    if (folder.isEmpty()) return;
    step.target = folder;
    m_group.steps[index] = step;
    m_group.save();
    m_summary->setMasterTarget(folder);
    return;
  }
  ExportStepChoice c;
  if (!execStepDialogForEdit(this, tr(kTitle), step.server, step.profile, m_clients, m_processes, 0, step.target,
                             step.verify, c))
    return;
  if (c.process.isEmpty() || c.location.isEmpty()) return;
  const QExportValues edited = exportStepFromChoice(c.client, c.process, c.location, c.verify);
  m_group.steps[index] = edited;
  m_group.save();
  m_summary->setRow(index, edited.server, edited.profile, edited.target);
}

void QExportView::onProcessAdd()
{
  ExportStepChoice c;
  if (!execStepDialog(this, tr(kTitle), m_clients, m_processes, 0, QString(), false, c)) return;
  if (c.process.isEmpty() || c.location.isEmpty()) return;
  const QExportValues step = exportStepFromChoice(c.client, c.process, c.location, c.verify);
  m_group.steps.append(step);
  m_group.save();
  m_summary->addProcess(step.server, step.profile, step.target);
}

void QExportView::onProcessDel()
{
  if (m_summary->isMaster(0)) return;
  const int index = m_summary->removeCurrent();
  // The first row's step goes too: a row gone from the list but kept in the
  // store would run again with the next export.
  if (index >= 0) removeExportStep(m_group, index);
}

void QExportView::onProcessUp()
{
  // The list decides whether the move is allowed and returns the indexes; the group repeats the
  // same swap, which keeps row and step aligned.
  int from = 0, to = 0;
  if (!m_summary->moveUp(from, to)) return;
  m_group.steps.swapItemsAt(from, to);
  m_group.save();
}

void QExportView::onProcessDown()
{
  int from = 0, to = 0;
  if (!m_summary->moveDown(from, to)) return;
  m_group.steps.swapItemsAt(from, to);
  m_group.save();
}
