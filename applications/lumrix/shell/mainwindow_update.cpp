// Release check: on demand from the View menu, and shortly after start-up
// at most once in 14 days.
#include <QDateTime>
#include <QDesktopServices>
#include <QSettings>
#include <QUrl>

#include "kvutil.h"
#include "shell/mainwindow.h"
#include "shell/updatecheck.h"
#include "startup/prompt.h"

namespace {

// Handed to the library as the running version when it is asked for a newer one.
constexpr uint16_t kMajor = 8, kMinor = 0, kBuild = 154;
constexpr quint64 kDaysBetweenChecks = 14;
// Stays null unless setClock installs a replacement; while it is null, today() reads the system
// clock.
updatecheck::Clock g_clock = nullptr;

// The answer held as QStrings, so nothing after ask() handles the library's raw pointers. A result
// of 1 means a new version can be offered; checkForUpdates shows the message as a warning for -1
// and as information for 0.
struct Reply {
  int32_t result;
  QString newest, download, message;
};

// The three pointers start null and a null becomes an empty string, so a text the query leaves
// unset simply reads as empty.
Reply ask()
{
  const char *newest = nullptr, *download = nullptr, *message = nullptr;
  Reply r;
  r.result = kvOSGetAppVersion("lumrix", kMajor, kMinor, kBuild, &newest, &download, &message);
  r.newest = QString::fromUtf8(newest ? newest : "");
  r.download = QString::fromUtf8(download ? download : "");
  r.message = QString::fromUtf8(message ? message : "");
  return r;
}

void storeToday()
{
  QSettings("Corvane", "lumrix").setValue("LastUpdateTime", updatecheck::today());
}

} // namespace

void updatecheck::setClock(Clock clock) { g_clock = clock; }

// Counts whole days since the 1970 epoch, rounding down: 1000000 seconds give day 11. A clock at
// or below zero gives day 0, which keeps the unsigned conversion from wrapping.
quint64 updatecheck::today()
{
  const qint64 seconds = g_clock ? g_clock() : QDateTime::currentSecsSinceEpoch();
  return seconds > 0 ? quint64(seconds) / 86400u : 0;
}

// Whether the new-version box's first button ("Download") was chosen; the
// address is opened then (the library hands out only safe ones).
static bool offerDownload(QWidget* parent, const Reply& r, const char* otherButton)
{
  const QString text =
      MainWindow::tr("A new version is available.\nVersion: %1 \nWould you like to download now?").arg(r.newest);
  const int chosen = promptChoice(parent, QMessageBox::Information, "Lumrix", text,
                                  {{"Download", QMessageBox::AcceptRole}, {otherButton, QMessageBox::RejectRole}});
  // 0 is the position of "Download" in the list above, so the button order matters here.
  if (chosen != 0) return false;
  if (!r.download.isEmpty()) QDesktopServices::openUrl(QUrl(r.download, QUrl::TolerantMode));
  return true;
}

int MainWindow::checkForUpdates()
{
  const Reply r = ask();
  switch (r.result) {
  case -1: return promptChoice(this, QMessageBox::Warning, "Lumrix", r.message, {{"Ok", QMessageBox::YesRole}});
  case 0: return promptChoice(this, QMessageBox::Information, "Lumrix", r.message, {{"Ok", QMessageBox::YesRole}});
  case 1:
    if (offerDownload(this, r, "Cancel")) {
      // Stored only when the download is chosen; cancelling leaves the date of the automatic check
      // as it was.
      storeToday();
      return 1;
    }
    return 0;
  default: return r.result;
  }
}

void MainWindow::checkForUpdatesAuto()
{
  QSettings settings("Corvane", "lumrix");
  const quint64 today = updatecheck::today();
  if (!settings.contains("LastUpdateTime")) {
    // The first automatic query comes 14 days after the first start.
    settings.setValue("LastUpdateTime", today);
    return;
  }
  const quint64 last = settings.value("LastUpdateTime").toULongLong();
  // The interval is added to the stored day, not subtracted from today, so a clock set back cannot
  // wrap the unsigned value. With 20000 stored, the query runs from day 20014 on.
  if (today < last + kDaysBetweenChecks) return;
  // Written and synced before the query, so a failed query or a "Later" also waits the full
  // interval before the next automatic one.
  settings.setValue("LastUpdateTime", today);
  settings.sync();
  const Reply r = ask();
  if (r.result == 1) offerDownload(this, r, "Later");
}
