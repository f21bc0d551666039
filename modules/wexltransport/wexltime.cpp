#include "wexltime.h"

#include <stdio.h>
#include <stdlib.h>

namespace wexl {

uint32_t TimecodeTypeOfRate(uint32_t rate, uint32_t scale)
{
  if (rate == 50) return 16;
  if (rate == 60) return 64;
  if (rate == 60000) return 32;
  const double f = scale ? double(rate) / scale : 25.0;
  if (f < 23.99) return 128;
  if (f < 24.01) return 1;
  if (f <= 25.0) return 8;
  if (f < 29.99) return 4;
  if (f <= 30.0) return 2;
  if (f <= 50.0) return 16;
  if (f < 59.99) return 32;
  return 64;
}

double TimecodeTypeFps(uint32_t type)
{
  switch (type & 0xFF) {
  case 1: return 24.0;
  case 2: return 30.0;
  case 4: return 30000.0 / 1001.0;
  case 8: return 25.0;
  case 16: return 50.0;
  case 32: return 60000.0 / 1001.0;
  case 64: return 60.0;
  case 128: return 24000.0 / 1001.0;
  default: return 25.0;
  }
}

char TimecodeTypeLetter(int32_t type)
{
  switch (type) {
  case 1: return 'F';
  case 2: return 'N';
  case 8: return 'P';
  case 16: return 'p';
  case 32: case 34: return 'd';
  case 64: return 'n';
  case 68: return '0';
  case 69: return 'I';
  case 128: return 'f';
  case 132: return 't';
  default: return 'D';
  }
}

std::string UtcOffsetText(time_t when)
{
  struct tm lt;
  localtime_r(&when, &lt);
  const long off = lt.tm_gmtoff;
  const long a = labs(off);
  char text[16];
  snprintf(text, sizeof text, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600 % 100, a / 60 % 60);
  return text;
}

std::string LogUtcOffsetText(time_t when)
{
  struct tm lt;
  localtime_r(&when, &lt);
  if (lt.tm_gmtoff == 0) return "000:00";
  return UtcOffsetText(when);
}

std::string ProgramDateTime(time_t when)
{
  struct tm lt;
  localtime_r(&when, &lt);
  char text[64];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
           lt.tm_hour, lt.tm_min, lt.tm_sec, UtcOffsetText(when).c_str());
  return text;
}

}  // namespace wexl
