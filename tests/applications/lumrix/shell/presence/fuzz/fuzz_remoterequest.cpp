// libFuzzer target over a controller's datagram to lumrix's presence
// notifier: read as UTF-8, told apart as the notifier tells them
// (acknowledgement, goodbye, termination, request), and a request read as
// the main window reads it (value, number, command parts, log line).
#include <stddef.h>
#include <stdint.h>

#include <QString>
#include <QStringList>

#include "shell/remoterequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A UDP datagram holds at most 65507 bytes.
  if (size > 65507) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
  if (text.contains("imhere") || text.contains("imgone")) return 0;
  if (text.contains("terminate") && text.contains("flags=kill")) return 0;
  const QString line = remoterequest::oneLine(text);
  if (line.size() != text.size()) __builtin_trap();
  for (const QChar ch : line)
    if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) __builtin_trap();
  QString value;
  if (!remoterequest::requestValue(text, &value)) return 0;
  (void)remoterequest::decimal(value);
  const QStringList parts = value.split(',');
  (void)(parts.size() > 1 ? parts.at(1) : QString());
  return 0;
}
