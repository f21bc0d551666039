// One process-wide log of the calls made on the stand-in classes of this
// folder, so that tests can see what the window asked of its neighbours.
// Each entry is "Class::operation(arguments)". The log keeps the newest
// kCapacity entries: a running program calls some of them on a timer (the
// window's source status every 300 ms) for as long as it runs.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

namespace calllog {

constexpr int kCapacity = 16384;

void add(const QString& entry);
QStringList entries();
void clear();
// Entries that begin with the text given.
QStringList matching(const QString& prefix);
int count(const QString& prefix);

inline QString text(bool v) { return v ? "true" : "false"; }
inline QString text(int v) { return QString::number(v); }
inline QString text(unsigned v) { return QString::number(v); }
inline QString text(long v) { return QString::number(v); }
inline QString text(unsigned long v) { return QString::number(v); }
inline QString text(double v) { return QString::number(v); }
inline QString text(const QString& v) { return "\"" + v + "\""; }
inline QString text(const char* v) { return text(QString::fromUtf8(v ? v : "")); }
inline QString text(const QStringList& v) { return "[" + v.join(",") + "]"; }
inline QString text(const QRect& r)
{
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
inline QString text(const QPoint& p) { return QString("%1,%2").arg(p.x()).arg(p.y()); }
template <class T> QString text(T* p) { return p ? "ptr" : "null"; }

inline void join(QStringList&) {}
template <class A, class... R> void join(QStringList& out, const A& a, const R&... rest)
{
  out << text(a);
  join(out, rest...);
}

// Logs "op(a, b, ...)".
template <class... A> void call(const char* op, const A&... args)
{
  QStringList parts;
  join(parts, args...);
  add(QString::fromUtf8(op) + "(" + parts.join(", ") + ")");
}

} // namespace calllog
