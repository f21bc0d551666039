// The utility calls of the codec in the fuzz target: the setting reads as
// absent and is not stored, messages are formatted and dropped.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "kvcfg.h"
#include "kvlog.h"

extern "C" {

int kvCFGValueDword(KVCFGHANDLE, const char*, const char*, uint32_t*, int set) { return set ? 0 : -1; }

void ErrOut(const char* fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
}

void ErrFmtOut(uint32_t, int, int, const char* fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
}

} // extern "C"
