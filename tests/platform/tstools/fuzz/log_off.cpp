// The program log of the fuzz target: messages are formatted (so that a
// bad argument still shows) and dropped. Stands in for the utility
// library's log.cpp, whose file and time work would cost more than most
// inputs' parse.
#include "kvlog.h"

#include <cstdarg>
#include <cstdio>

namespace {

void Format(const char* fmt, va_list ap)
{
  char buf[KV_LOG_MESSAGE_MAX];
  if (fmt) std::vsnprintf(buf, sizeof buf, fmt, ap);
}

}  // namespace

extern "C" {

int ErrLogSetFileName(const char*, char**) { return 0; }

void ErrLogClose(void) {}

void ErrOut(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  Format(fmt, ap);
  va_end(ap);
}

void ErrFmtOut(uint32_t, int, int, const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  Format(fmt, ap);
  va_end(ap);
}

uint32_t ErrMsgOut(uint32_t code, const char*, ...) { return code; }

}  // extern "C"
