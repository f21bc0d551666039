#include "startup/qsplashframe.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSettings>

#include "kv_app_base/appstate/appstate.h"
#include "kv_app_base/style/kvtheme.h"
#include "kv_ctrl_base/controls/qfontbutton.h"
#include "kvutil.h"
#include "vclock.h"

QUpdateSplash::QUpdateSplash(QObject* parent) : QThread(parent) {}

QUpdateSplash::~QUpdateSplash() { end(); }

void QUpdateSplash::begin(uint32_t intervalMs)
{
  if (isRunning()) return;
  m_interval = intervalMs;
  m_timeout = 0;
  m_stop = 0;
  start(QThread::NormalPriority);
}

void QUpdateSplash::setTimeout(uint32_t ms)
{
  m_startTime = vsyncGetCurMs();
  m_timeout = ms;
}

void QUpdateSplash::end()
{
  if (!isRunning()) return;
  {
    QMutexLocker locker(&m_lock);
    m_timeout = 0;
    m_stop = 1;
  }
  if (!wait(1000)) qDebug() << "UpdateSplash->wait() TIMEDOUT";
}

void QUpdateSplash::run()
{
  m_startTime = vsyncGetCurMs();
  while (!m_stop) {
    const uint32_t limit = m_timeout;
    if (limit > 0 && uint32_t(vsyncGetCurMs() - m_startTime) > limit) {
      m_stop = 1;
      emit complete();
    }
    msleep(m_interval);
    emit timeout();
  }
  ErrOut("Splash Thread Ended\n");
}

QSplashFrame::QSplashFrame(const QString& picturePath) : QFrame(nullptr), m_picturePath(picturePath)
{
  setWindowFlags(Qt::FramelessWindowHint | Qt::SplashScreen);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  m_update = new QUpdateSplash(this);
  connect(m_update, SIGNAL(timeout()), this, SLOT(refresh()));
  connect(m_update, SIGNAL(complete()), this, SLOT(goAway()));
  m_picture = readPicture(picturePath);
  setFixedSize(m_picture.isNull() ? QSize(1, 1) : m_picture.size());
  m_button = new QFontButton(this);
  connect(m_button, SIGNAL(clicked()), this, SLOT(goAway()));
  m_button->setLabel(QString());
  m_button->setHoverColor(QColor(35, 225, 215, 255));
  m_button->setTextColor(QColor(35, 225, 215, 255));
  m_button->setSelected(true);
  m_button->hide();
}

QSplashFrame::~QSplashFrame() { m_update->end(); }

void QSplashFrame::setMessage(const QString& text, const QColor& color)
{
  m_message = text;
  m_messageColor = color;
  m_button->setLabel(text);
  placeMessage();
  m_button->show();
  update();
}

void QSplashFrame::clearMessage()
{
  m_message.clear();
  m_button->setLabel(QString());
  m_button->hide();
  update();
}

void QSplashFrame::showSplash(uint32_t intervalMs)
{
  show();
  m_update->begin(intervalMs);
  update();
}

void QSplashFrame::setTimeout(uint32_t ms) { m_update->setTimeout(ms); }

void QSplashFrame::refresh() { repaint(); }

void QSplashFrame::goAway()
{
  m_update->end();
  hide();
}

void QSplashFrame::paintEvent(QPaintEvent*)
{
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawPixmap(rect(), m_picture);
  p.setFont(getTitleFont());
  p.setPen(QColor(20, 164, 210));
  p.drawText(rect(), Qt::AlignCenter, appVersionString());
}

void QSplashFrame::mousePressEvent(QMouseEvent*) { goAway(); }

void QSplashFrame::placeMessage()
{
  QRect r = rect();
  r.setTop(r.bottom() - 24);
  r.setWidth(m_button->width());
  r.moveLeft((width() - m_button->width()) / 2);
  m_button->setGeometry(r);
  centerOnRect(QRect());
}

void QSplashFrame::centerOnScreen()
{
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    if (g.contains(m_screenPoint)) move(g.center().x() - width() / 2, g.center().y() - height() / 2);
  }
}

void QSplashFrame::centerOnRect(const QRect& rect)
{
  if (rect.width() <= 0 || rect.height() <= 0) {
    centerOnScreen();
    return;
  }
  move(rect.center().x() - width() / 2, rect.center().y() - height() / 2);
}

void QSplashFrame::centerOn(QWidget* widget)
{
  if (widget) centerOnRect(widget->geometry());
}

void QSplashFrame::restorePosition(const QString& applicationName)
{
  QSettings settings(QStringLiteral("Corvane"), applicationName);
  if (!settings.contains(QStringLiteral("position"))) return;
  const QPoint centre = settings.value(QStringLiteral("position")).toRect().center();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect g = screen->geometry();
    if (g.contains(centre)) move(g.center().x() - width() / 2, g.center().y() - height() / 2);
  }
}
