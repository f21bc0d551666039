#include "placeholders/calllog.h"

#include <mutex>

namespace {

struct Log {
  std::mutex lock;
  QStringList entries;
};

Log& theLog()
{
  static Log* log = new Log; // kept to the end: calls may come from late destructors
  return *log;
}

} // namespace

namespace calllog {

void add(const QString& entry)
{
  Log& l = theLog();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.entries.size() >= kCapacity) l.entries.removeFirst();
  l.entries << entry;
}

QStringList entries()
{
  Log& l = theLog();
  std::lock_guard<std::mutex> g(l.lock);
  return l.entries;
}

void clear()
{
  Log& l = theLog();
  std::lock_guard<std::mutex> g(l.lock);
  l.entries.clear();
}

QStringList matching(const QString& prefix)
{
  QStringList out;
  for (const QString& e : entries())
    if (e.startsWith(prefix)) out << e;
  return out;
}

int count(const QString& prefix) { return matching(prefix).size(); }

} // namespace calllog
