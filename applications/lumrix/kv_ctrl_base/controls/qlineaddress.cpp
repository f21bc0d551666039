#include "qlineaddress.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegExpValidator>
#include <QStringList>

#include "kv_app_base/style/kvstylesheet.h"

namespace {

QString styleColor(const char* property, const QColor& c)
{
  QString sheet;
  appendStyleColor(sheet, property, c);
  return sheet;
}

const char kOctetPattern[] = "^(0|[1-9]|[1-9][0-9]|1[0-9][0-9]|2([0-4][0-9]|5[0-5]))$";

} // namespace

QLineAddress::QLineAddress(QWidget* parent) : QFrame(parent)
{
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setFocusPolicy(Qt::NoFocus);
  QHBoxLayout* row = new QHBoxLayout(this);
  row->setContentsMargins(40, 0, 40, 0);
  row->setSpacing(0);
  setStyleSheet(styleColor("background-color", Qt::white));
  const QRegExp octet(QString::fromLatin1(kOctetPattern), Qt::CaseSensitive);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      QLabel* dot = new QLabel(QStringLiteral("."), this);
      dot->setStyleSheet(styleColor("background-color", Qt::transparent));
      row->addWidget(dot, 0);
    }
    QLineEdit* e = new QLineEdit(this);
    m_octets[i] = e;
    row->addWidget(e, 1);
    e->installEventFilter(this);
    e->setFrame(false);
    e->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont f = e->font();
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    e->setFont(f);
    e->setValidator(new QRegExpValidator(octet, e));
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!m_setting) noteAddress();
    });
  }
  setAddress(QStringLiteral("1.0.0.0"));
  connect(this, SIGNAL(signalTextChanged(QLineEdit*)), this, SLOT(slotTextChanged(QLineEdit*)), Qt::QueuedConnection);
}

void QLineAddress::setAddress(const QString& text)
{
  if (text.isEmpty()) {
    setAddress(m_multicast == 1 ? QStringLiteral("239.0.0.0") : QStringLiteral("1.0.0.0"));
    return;
  }
  const QStringList parts = text.split(QLatin1Char('.'));
  m_setting = true;
  for (int i = 0; i < 4 && i < parts.size(); ++i) m_octets[i]->setText(parts.at(i));
  m_setting = false;
  noteAddress();
}

void QLineAddress::noteAddress()
{
  const QString now = address();
  if (now == m_lastAddress) return;
  m_lastAddress = now;
  emit addressChanged();
}

QString QLineAddress::address() const
{
  QStringList parts;
  for (QLineEdit* e : m_octets) parts.append(e->text());
  return parts.join(QLatin1Char('.'));
}

void QLineAddress::setEditFont(const QFont& font)
{
  for (QLineEdit* e : m_octets) e->setFont(font);
  setFont(font);
}

int QLineAddress::indexOf(QObject* object) const
{
  for (int i = 0; i < 4; ++i)
    if (m_octets[i] == object) return i;
  return -1;
}

void QLineAddress::goTo(int i)
{
  if (i < 0 || i > 3) return;
  m_octets[i]->setFocus();
  m_octets[i]->setCursorPosition(0);
  m_octets[i]->selectAll();
}

void QLineAddress::fillEmpty(QLineEdit* e)
{
  if (!e->text().isEmpty()) return;
  // The caret before the 0, so the key that follows (a Backspace) keeps it.
  e->setText(QStringLiteral("0"));
  e->setCursorPosition(0);
}

void QLineAddress::slotTextChanged(QLineEdit* pEdit)
{
  const int i = indexOf(pEdit);
  if (i < 0 || i == 3) return;
  const QString t = pEdit->text();
  if ((t.size() == 3 && pEdit->cursorPosition() == 3) || t == QLatin1String("0")) {
    goTo(i + 1);
    m_advancedInto = i + 1;
  }
}

bool QLineAddress::eventFilter(QObject* object, QEvent* event)
{
  const int i = indexOf(object);
  if (i < 0) return QFrame::eventFilter(object, event);
  QLineEdit* e = m_octets[i];
  switch (event->type()) {
  case QEvent::MouseButtonRelease:
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      e->setFocus();
      e->selectAll();
    }
    break;
  case QEvent::KeyPress: {
    const QKeyEvent* k = static_cast<QKeyEvent*>(event);
    const bool advanced = m_advancedInto == i;
    m_advancedInto = -1;
    switch (k->key()) {
    case Qt::Key_Comma:
    case Qt::Key_Period:
      fillEmpty(e);
      if (!advanced) goTo(i + 1);
      break;
    case Qt::Key_0:
      if (e->text().isEmpty() || e->text() == QLatin1String("0")) {
        e->setText(QStringLiteral("0"));
        goTo(i + 1);
        if (i < 3) m_advancedInto = i + 1;
      }
      emit signalTextChanged(e);
      break;
    case Qt::Key_Backspace:
      if (e->text().isEmpty() || e->cursorPosition() == 0) {
        fillEmpty(e);
        goTo(i - 1);
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      fillEmpty(e);
      emit signalTextChanged(e);
      if (parentWidget()) parentWidget()->setFocus();
      break;
    case Qt::Key_Left:
      if (e->cursorPosition() == 0 || (e->hasSelectedText() && e->selectedText() == e->text())) {
        fillEmpty(e);
        goTo(i - 1);
      }
      break;
    case Qt::Key_Right:
      if (e->text().isEmpty() || e->cursorPosition() == e->text().size()) {
        fillEmpty(e);
        goTo(i + 1);
      }
      break;
    default: emit signalTextChanged(e); break;
    }
    break;
  }
  case QEvent::FocusOut: {
    bool inside = false;
    for (int j = 0; j < 4; ++j)
      if (j != i && m_octets[j]->hasFocus()) inside = true;
    if (!inside) emit processReturn();
    break;
  }
  default: break;
  }
  return QFrame::eventFilter(object, event);
}
