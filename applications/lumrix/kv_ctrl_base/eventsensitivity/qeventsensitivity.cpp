/*
 * Edits a working list of events, m_events, through one shared set of editor widgets that is
 * refilled for whichever event is selected in the tree. Slot i of the labels, sliders and Reset
 * buttons belongs to parameter i of that event. Values move from event to widgets in onItemChanged
 * and back in storeEditors, which runs before the selection moves on, before a preset is saved and
 * when the dialog closes with OK. Layout and enabled states both depend on the selected event, so
 * resizeEvent doubles as the refresh step.
 */
#include "qeventsensitivity.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "eventlimitdefs.h"
#include "kv_app_base/least/qshaderrange.h"
#include "kv_app_base/style/kvtheme.h"
#include "kvlog.h"
#include "kvos.h"

namespace {

// Editor sets created up front. Loops over parameters stop at this number too, so a thirteenth
// parameter would get no editor and keep its value.
constexpr int kSlots = 12;

QEventSensitivity::FileAsker& openAsker()
{
  // A function-local static is built on first use and shared by all dialogs, so an asker can be
  // set before any dialog exists.
  static QEventSensitivity::FileAsker a;
  return a;
}

QEventSensitivity::FileAsker& saveAsker()
{
  static QEventSensitivity::FileAsker a;
  return a;
}

// Tells the kinds edited with a slider from the event type, which uses the combo box and the check
// box. Other kinds get no editor.
bool rangeKind(int kind)
{
  return kind == eventlimits::KindInt || kind == eventlimits::KindFloat || kind == eventlimits::KindPercent;
}

} // namespace

// Passing an empty function brings the normal file dialog back, because load and save test the
// asker before calling it.
void QEventSensitivity::setFileAskers(FileAsker open, FileAsker save)
{
  openAsker() = std::move(open);
  saveAsker() = std::move(save);
}

QEventSensitivity::QEventSensitivity(QWidget* parent) : QDialog(parent)
{
  m_tree = new QTreeWidget(this);
  m_tree->setColumnCount(1);
  m_tree->setHeaderLabels({tr("Property")});
  m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  m_tree->header()->hide();
  m_tree->setAllColumnsShowFocus(true);
  m_tree->setAlternatingRowColors(true);
  m_tree->setFocusPolicy(Qt::NoFocus);
  m_tree->setIndentation(15);
  QPalette pal = m_tree->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setBrush(g, QPalette::AlternateBase, QBrush(QColor(240, 240, 240)));
    pal.setBrush(g, QPalette::Highlight, QBrush(QColor(180, 180, 180)));
  }
  m_tree->setPalette(pal);

  m_avGroup = new QTreeWidgetItem(m_tree, {tr("Audio/Video")});
  m_ancGroup = new QTreeWidgetItem(m_tree, {tr("Ancillary")});
  for (QTreeWidgetItem* g : {m_avGroup, m_ancGroup}) {
    g->setExpanded(true);
    // The two headings are no events, so they cannot be selected as one; they only hold children.
    g->setFlags(g->flags() & ~Qt::ItemIsSelectable);
  }
  connect(m_tree, &QTreeWidget::currentItemChanged, this, &QEventSensitivity::onItemChanged);

  for (int i = 0; i < kSlots; ++i) {
    auto* label = new QLabel(QString(), this);
    auto* range = new QShaderRange(0, 0, 1000, 0, 1, this);
    auto* reset = new QPushButton(tr("Reset"), this);
    reset->setFocusPolicy(Qt::NoFocus);
    // Push buttons in a QDialog are auto-default, which would let the Enter key trigger one of
    // them; it is turned off here and for the bottom row below.
    reset->setAutoDefault(false);
    reset->setDefault(false);
    connect(reset, &QPushButton::clicked, this, [this, i] { resetSlot(i); });
    // Child widgets appear with their parent unless hidden explicitly; onItemChanged shows the
    // ones an event needs.
    for (QWidget* w : std::initializer_list<QWidget*>{label, range, reset}) w->hide();
    m_labels << label;
    m_ranges << range;
    m_resets << reset;
  }
  m_typeLabel = new QLabel(QStringLiteral("EventType"), this);
  m_typeBox = new QComboBox(this);
  // The index in this list is the stored parameter value, and applyTypeState tests for 0 and 1, so
  // the order must not change.
  m_typeBox->addItems({"Missing", "Present", "Appeared", "Disappeared", "Changed", "Occurred"});
  connect(m_typeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &QEventSensitivity::onValueChangedInt);
  m_critical = new QCheckBox(tr("Critical"), this);
  connect(m_critical, &QCheckBox::stateChanged, this, &QEventSensitivity::onValueChangedCheckBox);
  for (QWidget* w : std::initializer_list<QWidget*>{m_typeLabel, m_typeBox, m_critical}) w->hide();

  m_ok = new QPushButton(tr("OK"), this);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_resetAll = new QPushButton(tr("Reset All"), this);
  m_load = new QPushButton(tr("Load..."), this);
  m_save = new QPushButton(tr("Save..."), this);
  connect(m_ok, &QPushButton::clicked, this, &QEventSensitivity::onOkay);
  connect(m_cancel, &QPushButton::clicked, this, &QEventSensitivity::onCancel);
  connect(m_resetAll, &QPushButton::clicked, this, &QEventSensitivity::onResetAll);
  connect(m_load, &QPushButton::clicked, this, &QEventSensitivity::onLoadPreset);
  connect(m_save, &QPushButton::clicked, this, &QEventSensitivity::onSavePreset);
  for (QPushButton* b : {m_ok, m_cancel, m_resetAll, m_load, m_save}) b->setAutoDefault(false);

  m_enable = new QCheckBox(tr("Enable"), this);
  // An empty rectangle keeps the box out of sight until resizeEvent finds a selected event to
  // place it for.
  m_enable->setGeometry(0, 0, 0, 0);
  connect(m_enable, &QCheckBox::toggled, this, &QEventSensitivity::onEnableCheckBoxToggled);

  m_events = buildEventLimits();
  QList<QTreeWidgetItem*> ancillary;
  for (const EventLimits& e : m_events) {
    auto* item = new QTreeWidgetItem({e.text});
    item->setToolTip(0, e.text);
    if (e.ancillary) ancillary << item;
    else m_avGroup->addChild(item);
  }
  // Only this group is sorted by text; the audio and video events keep the order of the list.
  m_ancGroup->addChildren(ancillary);
  m_ancGroup->sortChildren(0, Qt::AscendingOrder);
  // The limits are written once on opening, before any edit, so a later Cancel does not undo this
  // write.
  saveLimits();

  m_lastPreset.clear();
  m_result = 0;
  setResult(0);
  setFixedSize(700 + dpiPadding(), 440);
}

QEventSensitivity::~QEventSensitivity() = default;

// Searches the audio and video group first and returns the first match, or null when no event has
// that text.
QTreeWidgetItem* QEventSensitivity::eventItem(const QString& text) const
{
  for (QTreeWidgetItem* g : {m_avGroup, m_ancGroup})
    for (int c = 0; c < g->childCount(); ++c)
      if (g->child(c)->text(0) == text) return g->child(c);
  return nullptr;
}

// The tree item and its event are tied together only by their text. Null when nothing is selected
// or the text belongs to no event, so callers have to test it.
EventLimits* QEventSensitivity::currentEvent()
{
  QTreeWidgetItem* item = m_tree->currentItem();
  return item ? findEvent(m_events, item->text(0)) : nullptr;
}

void QEventSensitivity::saveLimits()
{
  // A failed write is logged and goes no further; the refresh signal is sent either way.
  if (!saveEventLimits(m_events)) ErrOut("Event sensitivity: the limits could not be written\n");
  emit refreshEventViewLimits();
}

// Copies the widgets into the event. It reads whatever the slots show now, so it must be given the
// event they were last filled for. The Enable state is not handled here, since its own slot stores
// it at once.
void QEventSensitivity::storeEditors(EventLimits& event)
{
  for (int i = 0; i < event.params.size() && i < kSlots; ++i) {
    LimitParam& p = event.params[i];
    if (rangeKind(p.kind)) {
      p.value = QVariant(m_ranges[i]->floatValue());
      // Whole-number kinds drop the fraction: a slider at 12.7 is stored as 12.
      if (p.kind != eventlimits::KindFloat) p.value = QVariant((int)m_ranges[i]->floatValue());
    } else if (p.kind == eventlimits::KindEventType) {
      p.value = m_typeBox->currentIndex();
      p.critical = m_critical->isChecked();
    }
  }
}

// Slot 1 can be edited only while the type is "Missing" (0) or "Present" (1); with "Appeared" (2)
// and later entries its slider and Reset are greyed out.
void QEventSensitivity::applyTypeState()
{
  const bool timed = m_typeBox->currentIndex() == 0 || m_typeBox->currentIndex() == 1;
  m_ranges[1]->setEnabled(timed);
  m_resets[1]->setEnabled(timed);
}

void QEventSensitivity::onItemChanged(QTreeWidgetItem* item, QTreeWidgetItem* previous)
{
  // The old event has to be saved before the widgets are refilled, or its edits would be lost. A
  // null previous skips this, which onLoadPreset relies on.
  if (previous)
    if (EventLimits* e = findEvent(m_events, previous->text(0))) storeEditors(*e);
  // Everything is hidden first because the next event may use fewer slots or other kinds than the
  // last one.
  for (int i = 0; i < kSlots; ++i)
    for (QWidget* w : std::initializer_list<QWidget*>{m_labels[i], m_ranges[i], m_resets[i]}) w->hide();
  for (QWidget* w : std::initializer_list<QWidget*>{m_typeLabel, m_typeBox, m_critical}) w->hide();
  if (!item) return;
  if (EventLimits* e = findEvent(m_events, item->text(0))) {
    // Filling the editors can fire their change signals; the value slots return early while this
    // is set, so half-filled widgets are not copied into the event.
    m_updating = true;
    {
      // The toggled slot does not look at m_updating, so its signal is blocked instead. The
      // greying it would have done is made up for by the resizeEvent call at the end.
      const QSignalBlocker quiet(m_enable);
      m_enable->setChecked(e->enabled);
    }
    for (int i = 0; i < e->params.size() && i < kSlots; ++i) {
      const LimitParam& p = e->params[i];
      if (rangeKind(p.kind)) {
        m_labels[i]->setText(p.name);
        m_labels[i]->show();
        QShaderRange* r = m_ranges[i];
        // Kind and range come before the value, so the new value is not set against the range left
        // from the previous event.
        r->setKind(p.kind);
        r->setRange(p.minimum, p.maximum);
        if (p.kind == eventlimits::KindFloat) r->setFloatValue((float)p.value.toDouble());
        else r->setIntValue(p.value.toInt());
        r->setToolTip(QStringLiteral("%1 - %2").arg(p.minimum).arg(p.maximum));
        r->show();
        m_resets[i]->show();
      } else if (p.kind == eventlimits::KindEventType) {
        {
          const QSignalBlocker quietType(m_typeBox);
          const QSignalBlocker quietCritical(m_critical);
          m_typeBox->setCurrentIndex(p.value.toInt());
          m_critical->setChecked(p.critical);
        }
        for (QWidget* w : std::initializer_list<QWidget*>{m_typeLabel, m_typeBox, m_critical}) w->show();
        // The combo box signal was blocked above, so the state of slot 1 has to be set by hand.
        applyTypeState();
      }
    }
    m_updating = false;
  }
  // Rows depend on the selected event, not just on the size, so the layout is run again. The
  // handler ignores its argument, which makes null acceptable.
  resizeEvent(nullptr);
}

// Changes the editor, not the event directly; storeEditors copies the value at the latest when the
// selection changes or the dialog is saved or accepted. A parameter without a valid default stays
// as it is.
void QEventSensitivity::resetSlot(int slot)
{
  EventLimits* e = currentEvent();
  if (!e || slot >= e->params.size()) return;
  const LimitParam& p = e->params[slot];
  if (!p.resetDefault.isValid()) return;
  if (p.kind == eventlimits::KindFloat) m_ranges[slot]->setFloatValue((float)p.resetDefault.toDouble());
  else m_ranges[slot]->setIntValue(p.resetDefault.toInt());
}

void QEventSensitivity::onValueChangedFloat(float)
{
  EventLimits* e = currentEvent();
  if (!e || m_updating) return;
  for (int i = 0; i < e->params.size() && i < kSlots; ++i)
    if (e->params[i].kind == eventlimits::KindFloat) e->params[i].value = QVariant(m_ranges[i]->floatValue());
}

// The argument does not say which editor changed, so every slot of the current event is read
// again.
void QEventSensitivity::onValueChangedInt(int)
{
  EventLimits* e = currentEvent();
  if (!e || m_updating) return;
  for (int i = 0; i < e->params.size() && i < kSlots; ++i) {
    LimitParam& p = e->params[i];
    if (p.kind == eventlimits::KindEventType) {
      p.value = m_typeBox->currentIndex();
      applyTypeState();
    } else if (rangeKind(p.kind)) {
      p.value = p.kind == eventlimits::KindFloat ? QVariant(m_ranges[i]->floatValue())
                                                 : QVariant((int)m_ranges[i]->floatValue());
    }
  }
}

void QEventSensitivity::onValueChangedCheckBox(int)
{
  EventLimits* e = currentEvent();
  if (!e || m_updating) return;
  for (LimitParam& p : e->params)
    if (p.kind == eventlimits::KindEventType) p.critical = m_critical->isChecked();
}

void QEventSensitivity::onEnableCheckBoxToggled(bool on)
{
  EventLimits* e = currentEvent();
  if (!e) return;
  for (int i = 0; i < kSlots; ++i)
    for (QWidget* w : std::initializer_list<QWidget*>{m_labels[i], m_resets[i], m_ranges[i]}) w->setEnabled(on);
  for (QWidget* w : std::initializer_list<QWidget*>{m_typeLabel, m_typeBox, m_critical}) w->setEnabled(on);
  // Must come after the loops, which have just enabled slot 1 whatever the type: with "Changed"
  // selected it is switched off again here.
  if (on && m_typeBox->isVisible()) applyTypeState();
  e->enabled = on;
}

// Covers the slider parameters of the selected event only; its type, Critical and Enable states
// and all other events are left alone.
void QEventSensitivity::onResetAll()
{
  EventLimits* e = currentEvent();
  if (!e) return;
  for (int i = 0; i < e->params.size() && i < kSlots; ++i)
    if (rangeKind(e->params[i].kind)) resetSlot(i);
}

// Gives the start path for the file dialogs. Once a preset has been loaded or saved this is that
// file's full path, not a folder. Otherwise it is "lumrix" in the documents directory, or in the
// home directory when the first cannot be found.
QString QEventSensitivity::presetFolder(bool make) const
{
  if (!m_lastPreset.isEmpty()) return m_lastPreset;
  char docs[4096] = {};
  QString folder;
  if (kvOSGetDocumentsDir(docs, sizeof docs) == 0 && docs[0]) folder = QDir(QString::fromUtf8(docs)).filePath("lumrix");
  else folder = QDir::home().filePath(QStringLiteral("lumrix"));
  // Only saving asks for the folder to be made; browsing for a file to load leaves the disk as it
  // is.
  if (make && !QFileInfo(folder).isDir()) kvOSMakeDir(folder.toUtf8().constData(), 0777);
  return folder;
}

void QEventSensitivity::onLoadPreset()
{
  const QString start = presetFolder(false);
  const QString caption = tr("Select a preset file to load");
  const QString filter = tr("Config (*.evt);; All Files (*.*)");
  const QString path = openAsker() ? openAsker()(this, caption, start, filter)
                                   : QFileDialog::getOpenFileName(this, caption, start, filter);
  if (path.isEmpty()) return;
  QString why;
  if (!loadPreset(m_events, path, &why)) {
    // The events stay as they were; the log says why.
    ErrOut("Event sensitivity: preset not loaded: %s\n", why.toUtf8().constData());
    return;
  }
  // Null stands in for the previous item so that the old slider values are not stored over the
  // limits just loaded. With a heading selected there is nothing to refill.
  if (QTreeWidgetItem* item = m_tree->currentItem())
    if (findEvent(m_events, item->text(0))) onItemChanged(item, nullptr);
  m_lastPreset = path;
}

void QEventSensitivity::onSavePreset()
{
  // A remembered preset file proposes itself; otherwise a file in the
  // preset folder.
  const QString proposed = m_lastPreset.isEmpty() ? presetFolder(true) + QLatin1String("/event_sensitivity.evt")
                                                  : m_lastPreset;
  const QString caption = tr("Select name/directory to save the preset");
  const QString filter = tr("Config (*.evt)");
  const QString path = saveAsker() ? saveAsker()(this, caption, proposed, filter)
                                   : QFileDialog::getSaveFileName(this, caption, proposed, filter);
  if (path.isEmpty()) return;
  // The selected event may still have edits that exist only in the widgets, so they are collected
  // before writing.
  if (EventLimits* e = currentEvent()) storeEditors(*e);
  QString why;
  if (!savePreset(m_events, path, &why)) {
    ErrOut("Event sensitivity: preset not saved: %s\n", why.toUtf8().constData());
    return;
  }
  // Reached only after a successful save, so a failed or cancelled one leaves the remembered path
  // unchanged.
  m_lastPreset = path;
}

void QEventSensitivity::onOkay()
{
  // Has to be set before close(), because closeEvent decides by it whether to save.
  m_result = 1;
  close();
}

void QEventSensitivity::onCancel()
{
  m_result = 0;
  close();
}

// OK and Cancel both end here. Closing by the window frame leaves m_result at 0 and so counts as
// Cancel: the edits are dropped with the dialog.
void QEventSensitivity::closeEvent(QCloseEvent* event)
{
  if (m_result == 1) {
    if (EventLimits* e = currentEvent()) storeEditors(*e);
    saveLimits();
  }
  setResult(m_result);
  // Ends exec() with this value, which showEventSensitivity compares with 1.
  done(m_result);
  event->accept();
}

// Lays out one row per editable parameter. At width 700 the tree's right edge is 249, so labels
// start at 265 and end at 384, the slider spans 387 to 626 and Reset 629 to 688. The first
// parameter row is at y 30, below Enable, and the next at 30 + 23 + 3 = 56.
void QEventSensitivity::resizeEvent(QResizeEvent*)
{
  m_tree->setGeometry(0, 0, 250, height());
  const int treeRight = m_tree->geometry().right();
  QRect row(treeRight + 16, 6, 150, 24);
  if (QTreeWidgetItem* item = m_tree->currentItem()) {
    m_enable->setGeometry(0, 0, 0, 0);
    if (EventLimits* e = findEvent(m_events, item->text(0))) {
      m_enable->setGeometry(row);
      row = QRect(row.left(), row.top() + 24, 120, 24);
      for (int i = 0; i < e->params.size() && i < kSlots; ++i) {
        const LimitParam& p = e->params[i];
        QWidget* label = nullptr;
        if (rangeKind(p.kind)) {
          label = m_labels[i];
          label->setGeometry(row);
          m_ranges[i]->setGeometry(label->geometry().right() + 3, label->y() + 2,
                                   width() - label->geometry().right() - 76, 20);
          m_resets[i]->setGeometry(m_ranges[i]->geometry().right() + 3, label->y() + 2, 60, 20);
        } else if (p.kind == eventlimits::KindEventType) {
          label = m_typeLabel;
          label->setGeometry(row);
          // "Critical" is wider than the 60 pixels of a Reset button in most
          // fonts: the combo box gives up what the check box needs.
          const int critical = std::max(60, m_critical->sizeHint().width());
          // If Critical needs 80 pixels, the combo box shrinks from 240 to 220 and the check box
          // still ends at 688, in line with the Reset buttons.
          m_typeBox->setGeometry(label->geometry().right() + 3, label->y() + 2,
                                 width() - label->geometry().right() - 76 - (critical - 60), 20);
          m_critical->setGeometry(m_typeBox->geometry().right() + 3, label->y() + 2, critical, 20);
        } else {
          // A kind without an editor uses no row, so no gap is left for it.
          continue;
        }
        row = QRect(label->x(), label->geometry().bottom() + 3, 120, 24);
      }
    }
  }
  m_cancel->setGeometry(width() - 68, height() - 30, 60, 22);
  m_ok->setGeometry(m_cancel->x() - 68, m_cancel->y(), 60, 22);
  m_resetAll->setGeometry(treeRight + 8, height() - 30, 60, 22);
  m_load->setGeometry(m_resetAll->geometry().right() + 3, height() - 30, 60, 22);
  m_save->setGeometry(m_load->geometry().right() + 3, height() - 30, 60, 22);
  // Sets the enabled states for the current event again; onItemChanged depends on this because it
  // blocks the box's own signal.
  onEnableCheckBoxToggled(m_enable->isChecked());
}

bool showEventSensitivity(QWidget* parent, const QString& title)
{
  QEventSensitivity dialog(parent);
  dialog.setWindowTitle(title);
  return dialog.exec() == 1;
}
