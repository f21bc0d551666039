#include "qmaskedit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "kv_app_base/least/appengine.h"
#include "tcconv.h"

namespace {

// Every timecode text of the editor is built with these form bits.
constexpr uint32_t kTextForm = 0x32100u;
constexpr int kTimecodeLength = 11;

QString framesToText(int32_t frames, int type)
{
  char text[15] = {};
  auto fn = (TcconvFramesToTextFn)tcconvProc(7);
  if (fn) fn((uint32_t)frames, (uint32_t)type | kTextForm, text);
  return QString::fromLatin1(text);
}

// True when the library read the text; the count is written into *frames.
bool textToFrames(const QString& text, int type, int32_t* frames)
{
  auto fn = (TcconvTextToFramesFn)tcconvProc(6);
  if (!fn) return false;
  const QByteArray latin = text.toLatin1();
  return fn(latin.constData(), (uint32_t)type, (uint32_t*)frames) != TCCONV_ERROR;
}

} // namespace

int getTcType()
{
  if (!g_previewEngine) return 4;
  return KVPreview_CurTcType(g_previewEngine, 0);
}

void sendClick(QWidget* widget, QPoint pos)
{
  if (!widget) return;
  QMouseEvent press(QEvent::MouseButtonPress, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, pos, widget->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

QMaskEdit::QMaskEdit(const QString& contents, QWidget* parent) : QLineEdit(contents, parent) { init(); }

QMaskEdit::QMaskEdit(QWidget* parent) : QLineEdit(parent) { init(); }

void QMaskEdit::init()
{
  m_savedInputMask = inputMask();
  setFocusPolicy(Qt::WheelFocus);
  setContextMenuPolicy(Qt::NoContextMenu);
  m_mask = tr("##:##:##:##");
  setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  connect(this, SIGNAL(textChanged(QString)), this, SLOT(onUpdate(QString)));
  connect(this, SIGNAL(cursorPositionChanged(int,int)), this, SLOT(onCursorPositionChanged(int,int)));
  connect(this, SIGNAL(selectionChanged()), this, SLOT(onSelectionChanged()));
  connect(this, SIGNAL(editingFinished()), this, SLOT(onEditingDone()));
  installEventFilter(this);
}

int QMaskEdit::modeOffset() const
{
  return m_displayMode == Ltc ? m_ltcOffset : m_displayMode == Vitc ? m_vitcOffset : 0;
}

bool QMaskEdit::isLiteral(int pos) const
{
  if (pos < 0 || pos >= m_mask.size()) return false;
  const QChar m = m_mask.at(pos);
  return m != QLatin1Char('#') && m != QLatin1Char('?');
}

int QMaskEdit::nextEditable(int pos) const
{
  if (m_backspacePressed) {
    while (pos > 0 && isLiteral(pos - 1)) --pos;
  } else {
    while (pos < m_mask.size() && isLiteral(pos)) ++pos;
  }
  return pos;
}

void QMaskEdit::setTextQuietly(const QString& text)
{
  disconnect(this, SIGNAL(textChanged(QString)), this, SLOT(onUpdate(QString)));
  setText(text);
  connect(this, SIGNAL(textChanged(QString)), this, SLOT(onUpdate(QString)));
}

void QMaskEdit::setTimecode(int frames)
{
  m_value = frames;
  if (m_displayMode == Frames) {
    setText(QString::asprintf("%08i", frames));
  } else {
    const QString tc = framesToText(frames + modeOffset(), getTcType());
    QString shown = m_mask;
    for (int i = 0; i < m_mask.size(); ++i)
      if (!isLiteral(i)) shown[i] = i < tc.size() ? tc.at(i) : QLatin1Char(m_fill);
    m_displayText = shown;
    setText(shown);
  }
  setCursorPosition(0);
}

int QMaskEdit::getTimecode()
{
  if (m_displayMode == Frames) {
    bool ok = false;
    const int v = text().toInt(&ok, 10);
    return ok ? v : 0;
  }
  const QString t = text();
  // A text the library cannot read leaves the value as it was; the offset
  // is taken off only what was read.
  if (!t.isEmpty() && textToFrames(t, getTcType(), &m_value)) m_value -= modeOffset();
  return m_value;
}

void QMaskEdit::setDisplayMode(int mode)
{
  if (mode == m_displayMode) return;
  m_value = getTimecode();
  m_displayMode = mode;
  disconnect(this, SIGNAL(textChanged(QString)), this, SLOT(onUpdate(QString)));
  setInputMask(mode == Frames ? QStringLiteral("NNNNNNNN") : m_savedInputMask);
  connect(this, SIGNAL(textChanged(QString)), this, SLOT(onUpdate(QString)));
  setTimecode(m_value);
}

void QMaskEdit::setLtcOffset(int frames)
{
  if (frames == m_ltcOffset) return;
  m_value = getTimecode();
  m_ltcOffset = frames;
  setTimecode(m_value);
}

void QMaskEdit::setVitcOffset(int frames)
{
  if (frames == m_vitcOffset) return;
  m_value = getTimecode();
  m_vitcOffset = frames;
  setTimecode(m_value);
}

void QMaskEdit::refresh() { setTimecode(m_value); }

void QMaskEdit::setMaskText(const QString& mask, char fill)
{
  m_mask = mask;
  m_fill = fill;
  QString shown = mask;
  for (int i = 0; i < mask.size(); ++i)
    if (!isLiteral(i)) shown[i] = QLatin1Char(fill);
  m_displayText = shown;
  setText(shown);
}

int QMaskEdit::ltcValue() { return getTimecode() + m_ltcOffset; }

int QMaskEdit::vitcValue() { return getTimecode() + m_vitcOffset; }

QString QMaskEdit::enteredText() const
{
  QString out;
  for (int i = 0; i < m_displayText.size() && i < m_mask.size(); ++i)
    if (!isLiteral(i)) out.append(m_displayText.at(i));
  return out;
}

QString QMaskEdit::maskedTimecode(int tcType)
{
  return framesToText(getTimecode(), tcType).replace(QLatin1Char('0'), QLatin1Char('#'));
}

void QMaskEdit::keyPressEvent(QKeyEvent* event)
{
  event->accept();
  const int key = event->key();
  m_deletePressed = key == Qt::Key_Delete;
  m_backspacePressed = key == Qt::Key_Backspace;
  m_minusPressed = key == Qt::Key_Minus;
  m_plusPressed = key == Qt::Key_Plus;
  const int c = cursorPosition();
  const QString t = text();
  switch (key) {
  case Qt::Key_Space:
    // No relative entry is offered: Space re-reads the text into the value.
    getTimecode();
    setCursorPosition(0);
    return;
  case Qt::Key_Home: setCursorPosition(0); return;
  case Qt::Key_Escape: emit escapePressed(); return;
  case Qt::Key_Return:
  case Qt::Key_Enter: emit returnPressed(); return;
  case Qt::Key_End: setCursorPosition(t.size()); return;
  case Qt::Key_Left: setCursorPosition(c - 1); return;
  case Qt::Key_Right:
    if (m_displayMode != Frames || c + 1 <= t.size()) setCursorPosition(c + 1);
    return;
  case Qt::Key_Up: setTimecode(getTimecode() + 1); return;
  case Qt::Key_Down: {
    const int v = getTimecode();
    setTimecode(v != 0 ? v - 1 : v);
    return;
  }
  default: break;
  }
  if (m_displayMode != Frames && key != Qt::Key_Backspace && c >= t.size()) return;
  if (key == Qt::Key_Backspace) backspaceStep(c, t);
  else if (key >= Qt::Key_0 && key <= Qt::Key_9) digitStep(QLatin1Char(char('0' + (key - Qt::Key_0))), c, t);
}

void QMaskEdit::digitStep(QChar digit, int c, QString t)
{
  if (m_displayMode == Frames) {
    if (c < t.size()) t.remove(c, 1);
    t.insert(qMin(c, t.size()), digit);
    setTextQuietly(t);
    setCursorPosition(c + 1);
    return;
  }
  if (isLiteral(c)) ++c;
  if (c >= t.size()) return;
  if (t.at(c) != digit) {
    t[c] = digit;
    setTextQuietly(t);
  }
  setCursorPosition(nextEditable(c + 1));
}

void QMaskEdit::backspaceStep(int c, QString t)
{
  if (c <= 0) return;
  if (m_displayMode != Frames && (c == 3 || c == 6 || c == 9)) --c;
  const int p = c - 1;
  if (p < 0 || p >= t.size()) return;
  t[p] = QLatin1Char('0');
  setTextQuietly(t);
  setCursorPosition(p);
}

void QMaskEdit::onCursorPositionChanged(int last, int cur)
{
  if (m_displayMode == Frames) return;
  if (cur == 2 || cur == 5 || cur == 8) setCursorPosition(last == cur + 1 ? cur - 1 : cur + 1);
}

void QMaskEdit::onSelectionChanged()
{
  if (m_displayMode != Frames && hasSelectedText()) deselect();
}

void QMaskEdit::onEditingDone() { emit returnPressed(); }

void QMaskEdit::wheelEvent(QWheelEvent* event)
{
  event->accept();
  const int v = getTimecode();
  if (event->angleDelta().y() > 1) setTimecode(v + 1);
  else if (v != 0) setTimecode(v - 1);
}

bool QMaskEdit::eventFilter(QObject* object, QEvent* event)
{
  if (m_cancelOnFocusOut && event->type() == QEvent::FocusOut) emit escapePressed();
  return QLineEdit::eventFilter(object, event);
}

void QMaskEdit::onUpdate(QString strEditText)
{
  if (m_displayMode == Frames) return;
  if (strEditText == m_displayText) return;
  const int c = cursorPosition();
  auto restoreAt = [this](int pos) {
    if (pos >= 0 && pos < m_displayText.size() && pos < m_mask.size())
      m_displayText[pos] = isLiteral(pos) ? m_mask.at(pos) : QLatin1Char(m_fill);
  };
  if (m_backspacePressed) {
    restoreAt(c);
    setText(m_displayText);
    setCursorPosition(nextEditable(c));
  } else if (m_deletePressed) {
    restoreAt(c);
    setText(m_displayText);
    setCursorPosition(nextEditable(c + 1));
  } else if (m_minusPressed || m_plusPressed) {
    // No relative entry is offered: the foreign text is refused.
    setTextQuietly(m_displayText);
    setCursorPosition(qMin(c, m_displayText.size()));
  } else {
    if (c == 0) return;
    const int p = c - 1;
    if (p < strEditText.size() && p < m_displayText.size() && p < m_mask.size()) {
      const QChar ch = strEditText.at(p), m = m_mask.at(p);
      if (m == QLatin1Char('#')) {
        if (ch.isDigit()) m_displayText[p] = ch;
      } else if (m == QLatin1Char('?')) {
        if (ch.isLetter()) m_displayText[p] = ch;
      } else {
        m_displayText[p] = m;
      }
    }
    setTextQuietly(m_displayText);
    setCursorPosition(nextEditable(c));
  }
  if (c == kTimecodeLength) {
    const int keep = cursorPosition();
    setTimecode(getTimecode());
    setCursorPosition(keep);
  }
}
