// The update check's clock: seconds since 1970 (UTC). Tests set their own.
#pragma once

#include <QtGlobal>

namespace updatecheck {
using Clock = qint64 (*)();
// Null goes back to the system clock.
void setClock(Clock clock);
// Today's day number: the clock's seconds divided by 86 400.
quint64 today();
} // namespace updatecheck
