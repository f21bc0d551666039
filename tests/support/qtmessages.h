// The process's Qt debug lines, kept to be read back: a window test checks
// the lines the program logs (its handler writes them into the log file)
// where the program's own handler would have taken them.
#pragma once

#include <mutex>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace lumrixtest {

namespace qtmessages_detail {
inline std::mutex& lock()
{
  static std::mutex* m = new std::mutex;
  return *m;
}
// Never destroyed: a thread may still log while the process exits.
inline QStringList& lines()
{
  static QStringList* l = new QStringList;
  return *l;
}
inline void keep(QtMsgType, const QMessageLogContext&, const QString& text)
{
  std::lock_guard<std::mutex> g(lock());
  lines() << text;
}
}  // namespace qtmessages_detail

// From now on every Qt message of the process is kept.
inline void keepQtMessages() { qInstallMessageHandler(qtmessages_detail::keep); }
// The messages kept so far, in order.
inline QStringList keptQtMessages()
{
  std::lock_guard<std::mutex> g(qtmessages_detail::lock());
  return qtmessages_detail::lines();
}
inline void clearQtMessages()
{
  std::lock_guard<std::mutex> g(qtmessages_detail::lock());
  qtmessages_detail::lines().clear();
}

}  // namespace lumrixtest
