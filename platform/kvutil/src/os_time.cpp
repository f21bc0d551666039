// Clocks and date/time texts.
#include "os_internal.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace kvos {
namespace {

uint64_t clockNs(clockid_t id)
{
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Writes `text` with at most cap - 1 characters.
void putText(char* out, const std::string& text)
{
  if (!out) return;
  // The caller's buffer must hold KV_DATETIME_TEXT bytes; longer text is cut to leave room for the
  // terminator. A null buffer means that this text is not wanted.
  size_t n = text.size() < KV_DATETIME_TEXT - 1 ? text.size() : KV_DATETIME_TEXT - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...)
{
  char buf[96];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, which may exceed the buffer; 95 is the most it can
  // have written before the terminator. An error gives an empty string.
  return std::string(buf, n > 0 ? static_cast<size_t>(n < 96 ? n : 95) : 0);
}

// The time text with as many fraction digits as fit into the buffer.
std::string timeText(const std::string& prefix, const struct tm& tm, uint32_t nanos, int digits,
                     const std::string& suffix)
{
  std::string hms = prefix + fmt("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Each round drops one digit until text and terminator fit. Digits are cut, not rounded:
  // 123456789 ns at three digits is divided six times and gives .123, and 5000000 ns gives .005
  // through the zero padding.
  for (int d = digits; d >= 0; --d) {
    std::string frac;
    if (d > 0) {
      uint32_t v = nanos;
      for (int k = d; k < 9; ++k) v /= 10;
      frac = fmt(".%0*u", d, v);
    }
    std::string t = hms + frac + suffix;
    if (t.size() < KV_DATETIME_TEXT) return t;
  }
  return hms + suffix;
}

int format(int64_t seconds, uint32_t nanos, char* date, char* time, uint32_t flags)
{
  // Epoch times are shown in UTC even without the UTC flag.
  bool utc = (flags & (KV_DT_UTC | KV_DT_EPOCH));
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // Fails when the year does not fit; both texts are then emptied, so the caller does not read old
  // content.
  if (!(utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))) {
    putText(date, "");
    putText(time, "");
    return failInt(KV_ERROR_INVALID_PARAMETER);
  }
  // Nanoseconds win when both fraction flags are set.
  int digits = (flags & KV_DT_NS) ? 9 : (flags & KV_DT_MS) ? 3 : 0;
  if (flags & KV_DT_ISO8601) {
    std::string zone = "Z";
    if (!utc) {
      long off = tm.tm_gmtoff / 60;
      // The sign is written apart from the hours, which would lose it for offsets under an hour:
      // -30 minutes has hour part 0 and still gives -00:30. An offset of -210 minutes gives
      // -03:30.
      zone = fmt("%c%02ld:%02ld", off < 0 ? '-' : '+', (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
    }
    // ISO texts carry milliseconds unless a fraction flag says otherwise.
    if (!(flags & (KV_DT_MS | KV_DT_NS))) digits = 3;
    putText(date, fmt("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    putText(time, timeText("T", tm, nanos, digits, zone));
  } else if (flags & (KV_DT_MS | KV_DT_NS | KV_DT_UTC | KV_DT_EPOCH)) {
    putText(date, fmt("%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    putText(time, timeText("", tm, nanos, digits, ""));
  } else {
    // Compact, safe in file names.
    putText(date, fmt("%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
    putText(time, fmt("%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec));
  }
  return 0;
}

}  // namespace
}  // namespace kvos

using namespace kvos;

extern "C" {

// Counts from an arbitrary start and wraps to 0 after about 49.7 days, so compare times by
// unsigned subtraction.
uint32_t kvOSGetMs(void) { return static_cast<uint32_t>(clockNs(CLOCK_MONOTONIC) / 1000000ull); }

uint32_t kvOSGetTimeMs(void) { return kvOSGetMs(); }

uint64_t kvOSGetMicro(void) { return clockNs(CLOCK_MONOTONIC) / 1000ull; }

uint64_t kvOSGetNano(void) { return clockNs(CLOCK_MONOTONIC); }

// Wall-clock time, which can jump when the clock is set; kvOSGetMicro is the one for measuring
// intervals.
uint64_t kvOSGetTimeMicro(void) { return clockNs(CLOCK_REALTIME) / 1000ull; }

uint32_t kvOSGetTimeOfDayMs(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // Milliseconds since local midnight: 12:34:56.789 is 45296 s and gives 45296789.
  return static_cast<uint32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000) +
         static_cast<uint32_t>(ts.tv_nsec / 1000000L);
}

void kvOSGetLocalTime(KV_SYSTEMTIME* out)
{
  if (!out) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  out->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->wDay = static_cast<uint16_t>(tm.tm_mday);
  out->wHour = static_cast<uint16_t>(tm.tm_hour);
  out->wMinute = static_cast<uint16_t>(tm.tm_min);
  // tm_sec may be 60 in a leap second; it is held at 59.
  out->wSecond = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  out->wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000L);
}

int kvOSGetDateTimeString(char* date, char* time, uint32_t flags)
{
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The epoch flag would force UTC, so it is removed: the current time is local unless the caller
  // asks for UTC.
  return format(static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec), date, time,
                flags & ~KV_DT_EPOCH);
}

int kvOSGetEpochDateTimeString(int64_t seconds, char* date, char* time, uint32_t fraction, uint32_t flags)
{
  uint32_t nanos;
  // With the nanosecond flag fraction is in nanoseconds, else in milliseconds: 250 becomes
  // 250000000. The remainder keeps it below one second.
  if (flags & KV_DT_NS) nanos = fraction % 1000000000u;
  else nanos = (fraction % 1000u) * 1000000u;
  return format(seconds, nanos, date, time, flags);
}

}  // extern "C"
