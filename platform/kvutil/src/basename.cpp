// Numbered frame names: a name, a run of digits and a still-picture
// extension, as the files of one picture sequence are named.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "kvos.h"

namespace {

const char* const kStillExtensions[] = {".dpx", ".tif", ".tiff", ".tga", ".png", ".jpg", ".jpeg",
                                        ".exr", ".bmp", ".cin", ".sgi", ".rgb", ".j2c", ".jp2"};

size_t stillExtensionLength(const char* name, size_t len)
{
  for (const char* e : kStillExtensions) {
    const size_t n = strlen(e);
    if (len > n && strcasecmp(name + len - n, e) == 0) return n;
  }
  return 0;
}

} // namespace

extern "C" {

int GetBaseName(const char* path, char* out, uint32_t capacity)
{
  if (out && capacity) out[0] = 0;
  if (!path || !out || capacity == 0) return 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t len = strlen(name);
  const size_t ext = stillExtensionLength(name, len);
  if (!ext) return 0;
  size_t end = len - ext, start = end;
  while (start > 0 && isdigit((unsigned char)name[start - 1])) --start;
  if (start == end) return 0; // no digits before the extension
  if (start + 1 > capacity) return 0;
  memcpy(out, name, start);
  out[start] = 0;
  return 1;
}

} // extern "C"
