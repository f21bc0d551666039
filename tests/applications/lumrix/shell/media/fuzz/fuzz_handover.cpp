// libFuzzer target over the hand-over message a second start of lumrix
// sends the running one: the bytes up to the line end (as the instance
// channel cuts them, at most 64 KiB) read as UTF-8 and parsed into the
// start options the running window takes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <QString>

#include "clipcore.h"
#include "kvos.h"
#include "shell/openwalk.h"

// The file tests of the name rules, which the parse does not call.
extern "C" {
int kvOSFileExists(const char*) { return 0; }
int kvOSIsNetworkSource(const char*) { return 0; }
int kvOSIsNetworkStream(const char*) { return 0; }
uint32_t mfGetFileTypeRecord(uint32_t, FILETYPEINFO*) { return 1; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  constexpr size_t kMaxMessage = 64 * 1024;
  if (size > kMaxMessage) return 0;
  const void* eol = memchr(data, '\n', size);
  const size_t n = eol ? size_t(static_cast<const uint8_t*>(eol) - data) : size;
  const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), int(n));
  const HandOver h = parseHandOver(message);
  if (h.hello && (!h.file.isEmpty() || h.hasStartFrame)) __builtin_trap();
  // The running window keeps at most 29 characters of a start timecode.
  (void)h.startTc.left(29);
  (void)recentAfterChoice(QStringList() << h.file << h.startTc, h.file);
  return 0;
}
