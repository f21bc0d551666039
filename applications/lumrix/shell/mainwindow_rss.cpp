// News indicator and version splash. Nothing in the suite announces news
// numbers yet: a feed announces its newest item through onRssVersion.
#include <QSettings>
#include <QSplashScreen>
#include <QTimer>

#include "kv_ctrl_base/appcontrol/qappcontrol.h"
#include "shell/mainwindow.h"
#include "shell/qrsswidget.h"

namespace {
const char* const kNewPicture = ":/images/rss.png";
const char* const kSeenPicture = ":/images/rss_old.png";
}  // namespace

void MainWindow::onRssVersion(int version)
{
  if (!m_appControl) return;
  if (version == -1) {
    m_appControl->setRssHidden(true);
    return;
  }
  m_appControl->setRssHidden(false);
  QSettings settings("Corvane", "lumrix");
  if (!settings.contains("rssversion")) {
    m_appControl->setRssVersion(kNewPicture);
    m_rssVersion = version;
    return;
  }
  m_rssVersion = settings.value("rssversion").toInt();
  if (m_rssVersion < version) {
    m_appControl->setRssVersion(kNewPicture);
    m_rssVersion = version;
  }
}

void MainWindow::onShowRss()
{
  if (m_rssWidget) m_rssWidget->show();
  QSettings settings("Corvane", "lumrix");
  const int stored = settings.contains("rssversion") ? settings.value("rssversion").toInt() : -1;
  if (stored == -1 && m_rssVersion == -1) return;
  if (m_rssVersion < stored || m_rssVersion != -1) {
    settings.setValue("rssversion", QString::number(m_rssVersion));
    if (m_appControl) m_appControl->setRssVersion(kSeenPicture);
  }
}

void MainWindow::showVersion()
{
  buildSplash();
  if (!m_splashScreen || m_splashScreen->isVisible()) return;
  m_splashScreen->show();
  QTimer::singleShot(5000, m_splashScreen, SLOT(close()));
}
