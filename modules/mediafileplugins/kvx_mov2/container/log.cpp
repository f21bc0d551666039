// Message sink, dump output and the zeroing block allocator.
#include "kvqt_private.h"

#include <stdarg.h>
#include <stdio.h>

namespace {
// Log messages are formatted once and delivered to a single callback, the movie's own or else this
// process-wide one, and zeroed blocks are handed out that report failed allocations through the
// same path.
kvquicktime_log_callback_t g_callback = nullptr;
void* g_callback_data = nullptr;
}  // namespace

extern "C" void kvquicktime_set_log_callback(kvquicktime_log_callback_t callback, void* data)
{
  g_callback = callback;
  g_callback_data = data;
}

static void kvquicktime_log_deliver(kvquicktime_t* file, int32_t level, const char* domain, const char* text)
{
  if (file && file->log_callback)
    file->log_callback(level, domain, text, file->log_data);
  else if (g_callback)
    g_callback(level, domain, text, g_callback_data);
}

extern "C" void kvquicktime_log_message(kvquicktime_t* file, int32_t level, const char* domain, const char* format,
                                        ...)
{
  if (!(file && file->log_callback) && !g_callback) return;
  char* text = static_cast<char*>(malloc(1025));
  if (!text) return;
  va_list args;
  va_start(args, format);
  // Text past 1024 characters is cut. The buffer is freed right after delivery, so a callback that
  // keeps the text must copy it.
  vsnprintf(text, 1025, format, args);
  va_end(args);
  kvquicktime_log_deliver(file, level, domain, text);
  free(text);
}

extern "C" void kvquicktime_dump_print(const char*, ...) {}

extern "C" void kvquicktime_dump_format(const char* format, ...)
{
  char scratch[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
}

extern "C" void* kvquicktime_bufalloc(uint64_t size)
{
  // Rounds up past the next 4096 boundary: 1 gives 4096, 4096 gives 8192. A sum that wraps round
  // comes out below size and counts as a failure. Just the first size bytes are zeroed.
  uint64_t rounded = (size & ~(uint64_t)0xfff) + 4096;
  void* block = rounded < size ? nullptr : malloc((size_t)rounded);
  if (!block) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_ERROR, "bufalloc", "malloc of %d bytes failed", (int)size);
    return nullptr;
  }
  memset(block, 0, (size_t)size);
  return block;
}
