/*
 * Turns a parameter list into rows of a settings tree and carries edits back into a copy of that
 * list. setParams chooses a row kind by the type of each value and shows a title made from the
 * parameter's name; the slots are called with a row's title and look the parameter up again, so
 * the title is the link between row and list. Some rows also act at once, on the engine when one
 * is present or on stored settings. The dialog hosts one widget, frees its tree on closing and
 * leaves the edited list readable.
 */
#include "kvcapture/qtpropertybrowser/kvconfigpropertywidget.h"

#include <QCloseEvent>
#include <QDebug>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include "kv_app_base/least/appengine.h"
#include "kv_ctrl_base/settings/qsettingstree.h"
#include "kv_ctrl_base/settings/qsettingstreeitems.h"
#include "kvutil.h"
#include "startup/prompt.h"

namespace {

// A set-item block with every word unset; the caller fills what it sends.
MEDIACMD itemBlock(quint32 item)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = (int32_t)item;
  return cmd;
}

void storeDword(const char* key, const char* name, quint32 value)
{
  uint32_t v = value;
  kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1);
}

// Rows whose numbers the network server and the board layer cannot take
// outside a range: title, lowest, highest.
struct NumberRange {
  const char* title;
  qint64 low;
  qint64 high;
};
// The titles must be spelled as titleFromParts makes them: "HTTP-port" is joined to "HTTPPort" and
// split to "HTTP Port". The upper limit of "Skip Boards" is the largest value an int parameter can
// keep.
const NumberRange kRanges[] = {
    {"Port", 0, 65535},
    {"HTTP Port", 0, 65535},
    {"Skip Boards", 0, 0x7FFFFFFF},
};

} // namespace

kvConfigPropertyWidget::kvConfigPropertyWidget(QWidget* parent) : QWidget(parent)
{
  qRegisterMetaType<QConfigChoices>("QConfigChoices");
  m_tree = new QSettingsTreeWidget(this);
  m_tree->setGeometry(rect());
}

kvConfigPropertyWidget::kvConfigPropertyWidget(const QParamList& params, QWidget* parent)
    : kvConfigPropertyWidget(parent)
{
  setParams(params);
}

kvConfigPropertyWidget::~kvConfigPropertyWidget() { release(); }

namespace {

// Words of the store's value names that the splitting by letter case and
// digits would cut wrongly, or that a reader writes otherwise.
struct TitleWord {
  const char* inName;
  const char* shown;
};
constexpr TitleWord kTitleWords[] = {
    {"AjaKona", "AJA Kona"},   {"BlueFish444", "Bluefish444"}, {"Decklink", "DeckLink"}, {"DekTec", "DekTec"},
    {"DeltaCast", "Deltacast"}, {"OP47", "OP-47"},             {"16by9", "16:9"},        {"8Bit", "8-Bit"},
};

// One word of a row's name in its value-name form ("DisableIPVideo") as
// the words a reader reads ("Disable IP Video").
QStringList splitWords(const QString& word)
{
  QStringList out;
  QString cur;
  auto flush = [&] {
    if (!cur.isEmpty()) out << cur;
    cur.clear();
  };
  // The table is tried at each position before the letter rules. In "Ratio16by9" the match at
  // "16by9" first flushes "Ratio" and then adds "16:9"; the digit rule would have cut it into
  // "16", "by" and "9".
  for (int i = 0; i < word.size();) {
    bool known = false;
    for (const TitleWord& t : kTitleWords) {
      const QString in = QLatin1String(t.inName);
      if (word.midRef(i, in.size()) == in) {
        flush();
        out << QString::fromLatin1(t.shown);
        i += in.size();
        known = true;
        break;
      }
    }
    if (known) continue;
    const QChar c = word[i];
    if (!cur.isEmpty()) {
      const QChar prev = cur.back();
      const bool next = i + 1 < word.size() && word[i + 1].isLower();
      // A new word starts at a capital after a small letter or digit, at the last capital of a run
      // when a small letter follows, and between letters and digits. "DisableIPVideo" is cut
      // before I, as e is small, and before V, as a small i follows it.
      if ((c.isUpper() && (prev.isLower() || prev.isDigit())) || (c.isUpper() && prev.isUpper() && next) ||
          (c.isDigit() && prev.isLetter()) || (c.isLetter() && prev.isDigit()))
        flush();
    }
    cur += c;
    ++i;
  }
  flush();
  return out;
}

} // namespace

QString kvConfigPropertyWidget::titleFromParts(const QString& name)
{
  // Back to the value-name form, then split as it reads.
  QStringList words;
  for (QString part : QString(name).replace('_', ' ').split(' ', Qt::SkipEmptyParts)) {
    QString joined;
    for (QString piece : part.split('-')) {
      if (!piece.isEmpty()) piece[0] = piece[0].toUpper();
      joined += piece;
    }
    words += splitWords(joined);
  }
  return words.join(' ');
}

QString kvConfigPropertyWidget::checkLabel(const QString& title)
{
  // The row's own verb when it starts with one, so that a "Disable" row
  // reads "Disable" beside its box and never as a double negative.
  static const char* const kVerbs[] = {"Disable", "Enable", "Ignore", "Allow", "Show", "Use", "Check"};
  // The whole first word must match: a title starting with "User" does not count as "Use" and gets
  // "On".
  const QString first = title.section(' ', 0, 0);
  for (const char* v : kVerbs)
    if (first == QLatin1String(v)) return tr(v);
  return tr("On");
}

// A title cannot be turned back into its name, since dashes and letter case are lost, so the names
// are titled again and compared. Two names with the same title resolve to the first in the list;
// with no match the lowercase dashed form is returned.
QString kvConfigPropertyWidget::paramNameOf(const QString& title) const
{
  for (const QParam& p : m_params)
    if (titleFromParts(p.name) == title) return p.name;
  return keyFromTitle(title);
}

QString kvConfigPropertyWidget::keyFromTitle(const QString& title)
{
  QStringList parts = title.split(' ');
  for (QString& p : parts) p = p.toLower();
  return parts.join('-');
}

void kvConfigPropertyWidget::clear()
{
  if (m_tree) m_tree->clear();
}

// Only the tree goes; m_params stays, so editedParams still answers after the dialog has closed.
void kvConfigPropertyWidget::release()
{
  clear();
  delete m_tree;
  m_tree = nullptr;
}

void kvConfigPropertyWidget::setParams(const QParamList& params)
{
  m_params = params;
  clear();
  if (!m_tree) return;
  for (const QParam& p : m_params) {
    const QString title = titleFromParts(p.name);
    if (isConfigChoice(p.value)) {
      // A choice row keeps its engine item in the parameter's text and the chosen code in its key,
      // both as decimal strings; the choices themselves are the value.
      QSettingsComboBox* box =
          m_tree->addSettingsComboItem(title, p.text().toUInt(), this, SLOT(onValueChanged(QString, quint32, quint32)));
      // Filling and selecting are not edits.
      const bool blocked = box->blockSignals(true);
      for (const auto& entry : p.value.value<QConfigChoices>()) box->addItem(entry.first, entry.second);
      box->setCurrentData(p.key.toUInt());
      box->blockSignals(blocked);
    } else if (p.value.type() == QVariant::Bool) {
      QSettingsTreeCheckBox* box = m_tree->addCheckItem(title, 0, this, nullptr, SLOT(onValueChanged(QVariant, QString)));
      box->setFixedLabel(checkLabel(title));
      box->setValue(p.value.toBool());
    } else if (p.value.type() == QVariant::Int) {
      m_tree->addIntItem(title, 0, this, nullptr, SLOT(onValueChanged(QVariant, QString)))
          ->setText(QString::number(p.value.toInt()));
    } else if (p.type() == 17) {
      m_tree->addPathItem(title, this, SLOT(onValueChanged(QVariant, QString)))->setPath(p.value.toString());
    } else {
      m_tree->addStringItem(title, 0, this, nullptr, SLOT(onValueChanged(QVariant, QString)))
          ->setText(p.value.toString());
    }
  }
  // Cleared last, so a change signal raised while the rows were being filled does not count as an
  // edit.
  m_changed = false;
}

// Checks the text in the row's editor, not the value passed in. For "Port", "65535" is taken,
// while "70000", "-1" and "12a" are refused; empty text is no number and is refused too. Rows
// without an entry in kRanges pass.
bool kvConfigPropertyWidget::refused(const QString& title, const QVariant&, const QParam& kept)
{
  for (const NumberRange& r : kRanges) {
    if (title != QLatin1String(r.title)) continue;
    QSettingsTreeLineEdit* edit = m_tree ? m_tree->findLineEdit(title) : nullptr;
    if (!edit) return false;
    bool ok = false;
    const qint64 v = edit->text().trimmed().toLongLong(&ok);
    if (ok && v >= r.low && v <= r.high) return false;
    const QString text =
        tr("%1 must be a whole number from %2 to %3; \"%4\" is not taken.").arg(title).arg(r.low).arg(r.high).arg(edit->text());
    qWarning().noquote() << text;
    // Put back before the message box opens, so the row behind it already shows the number that
    // stays in m_params.
    edit->setText(QString::number(kept.value.toInt()));
    promptBox(QMessageBox::Warning, tr("Settings"), text, QMessageBox::Ok);
    return true;
  }
  return false;
}

void kvConfigPropertyWidget::onValueChanged(QVariant value, QString name)
{
  // A copy: nothing reaches m_params until refused has passed the value and its type has been
  // settled.
  QParam p = getParam(m_params, paramNameOf(name));
  if (refused(name, value, p)) return;
  if (g_previewEngine && name.contains("Superimpose")) {
    MEDIACMD cmd = itemBlock(306);
    cmd.value = value.toInt();
    cmd.flags = 0x10040;
    mcmdSetMode(nullptr, &cmd);
  } else if (p.name == QLatin1String("SD-aspect-ratio16by9")) {
    QSettings("Corvane", "lumrix").setValue(QStringLiteral("SDAspectRatio16by9"), value.toInt());
  }
  // A number row keeps an int, a check row a bool, whatever the editor sent.
  if (p.value.type() == QVariant::Bool)
    p.value = value.toBool();
  else if (p.value.type() == QVariant::Int)
    p.value = value.toInt();
  else
    p.value = value;
  setParam(m_params, p);
  m_changed = true;
}

void kvConfigPropertyWidget::onValueChanged(int, quint32) {}

// Keeps the chosen code in the parameter's key: code 2 is stored as "2". With an engine the choice
// is sent to it at once, and only the two colour rows ask for a reopen; without one, the other two
// choices are written to the shared store.
void kvConfigPropertyWidget::onValueChanged(QString name, quint32 gsValue, quint32 value)
{
  QParam p = getParam(m_params, name);
  p.key = QString::number(value);
  setParam(m_params, p);
  if (g_previewEngine) {
    MEDIACMD cmd = itemBlock(gsValue);
    if (name == "Color Space") {
      cmd.value = cmd.end = (int32_t)value;
      cmd.flags = 0x440;
      mcmdSetMode(nullptr, &cmd);
      m_changed = true;
    } else if (name == "Color Transfer") {
      cmd.start = (int32_t)value;
      cmd.flags = 0x100;
      mcmdSetMode(nullptr, &cmd);
      m_changed = true;
    } else if (name == "De Interlace Type") {
      cmd.value = (int32_t)value;
      cmd.flags = 0x40;
      mcmdSetMode(nullptr, &cmd);
    } else if (name == "Superimpose Type") {
      cmd.start = (int32_t)value;
      cmd.flags = 0x100;
      mcmdSetMode(nullptr, &cmd);
    }
    return;
  }
  if (name == "De Interlace Type")
    storeDword("XJQ\\Advanced\\VGA", "DeInterlaceType", value);
  else if (name == "Superimpose Type")
    storeDword("XJQ\\Advanced\\DevIO", "SuperimposeType", value);
}

void kvConfigPropertyWidget::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  if (m_tree) m_tree->setGeometry(rect());
}

// --- dialog

kvConfigPropertyDialog::kvConfigPropertyDialog(const QParamList& params)
    : QDialog(nullptr), m_accept(new QPushButton("Accept", this)), m_close(new QPushButton("Close", this)),
      m_widget(new kvConfigPropertyWidget(params, this))
{
  connect(m_accept, SIGNAL(clicked()), this, SLOT(onAccept()));
  connect(m_close, SIGNAL(clicked()), this, SLOT(onCancel()));
  setMinimumSize(400, 400);
  resize(400, 400);
  // Closing by the window frame sets no result, so it reads as this 0, the same as "Close".
  setResult(0);
}

void kvConfigPropertyDialog::onAccept()
{
  setResult(1);
  close();
}

void kvConfigPropertyDialog::onCancel()
{
  setResult(0);
  close();
}

void kvConfigPropertyDialog::closeEvent(QCloseEvent* event)
{
  m_widget->release();
  // Not QDialog's, which rejects and so undoes the result Accept has set.
  QWidget::closeEvent(event);
}

void kvConfigPropertyDialog::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.fillRect(rect(), QColor(60, 60, 60));
}

void kvConfigPropertyDialog::resizeEvent(QResizeEvent* event)
{
  QDialog::resizeEvent(event);
  // At 400 by 400 the widget ends at y 375 and the buttons stand from 377 to 398.
  m_widget->setGeometry(0, 0, width(), height() - 24);
  const int y = m_widget->geometry().bottom() + 2;
  m_accept->setGeometry(2, y, 80, 22);
  m_close->setGeometry(width() - 82, y, 80, 22);
}
