/*
 * Paints two kinds of picture button and forwards the mouse moves of one. Both get their pixmap
 * from browser::picture and own it until the next setImage or their destruction. The roll-over
 * kind shows or hides itself by its opacity, which paintEvent then applies to background and
 * picture alike.
 */
#include "browserbuttons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "browserpictures.h"

QFolderButton::QFolderButton(const QString& picturePath, QWidget* parent) : QPushButton(parent)
{
  if (!picturePath.isEmpty()) setImage(picturePath);
}

QFolderButton::~QFolderButton() { delete m_picture; }

void QFolderButton::setImage(const QString& path)
{
  delete m_picture;
  m_picture = new QPixmap(browser::picture(path));
  update();
}

void QFolderButton::mouseMoveEvent(QMouseEvent* event) { emit mouseMove(event); }

void QFolderButton::paintEvent(QPaintEvent*)
{
  if (!m_picture || m_picture->isNull()) return;
  QPainter p(this);
  p.drawPixmap((width() - m_picture->width()) / 2, (height() - m_picture->height()) / 2, *m_picture);
}

QRollOverButton::QRollOverButton(QWidget* parent) : QPushButton(parent)
{
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

QRollOverButton::~QRollOverButton() { delete m_picture; }

void QRollOverButton::setCornerFlags(bool a, bool b, bool c, bool d)
{
  m_cornerA = a;
  m_cornerB = b;
  m_cornerC = c;
  m_cornerD = d;
}

void QRollOverButton::setImage(const QString& path)
{
  delete m_picture;
  m_picture = new QPixmap(browser::picture(path));
}

void QRollOverButton::setOpacity(double x)
{
  // With the default maximum of 0.4, a call with 1.0 stores 0.4; only exactly 0.0 hides the
  // widget.
  m_opacity = qBound(0.0, x, m_maxOpacity);
  if (m_opacity != 0.0 && isHidden()) show();
  if (m_opacity == 0.0 && isVisible()) hide();
  update();
}

void QRollOverButton::paintEvent(QPaintEvent*)
{
  QRect r = rect();
  // Growing the rectangle 10 pixels past two edges lets the widget clip nearly all the 12 pixel
  // rounding there: a or b keeps the bottom right corner round, c the top right, d the bottom
  // left.
  if (m_cornerA || m_cornerB)
    r.adjust(-10, -10, 0, 0);
  else if (m_cornerC)
    r.adjust(-10, 0, 0, 10);
  else if (m_cornerD)
    r.adjust(0, -10, 10, 0);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(m_opacity);
  QPainterPath path;
  path.addRoundedRect(r, 12, 12, Qt::AbsoluteSize);
  p.fillPath(path, QColor(20, 20, 20));
  if (m_picture && !m_picture->isNull())
    p.drawPixmap((width() - m_picture->width()) / 2, (height() - m_picture->height()) / 2, *m_picture);
}

void connectOverlayMouseMove(QFolderButton* button, QObject* receiver)
{
  QObject::connect(button, SIGNAL(mouseMove(QMouseEvent*)), receiver, SLOT(onMouseMove(QMouseEvent*)));
  // Without tracking, Qt sends moves only while a mouse button is held.
  button->setMouseTracking(true);
}
