// Fuzz target: an SGI movie header through the header parser, and the
// input's tail decoded as MVC1 and MVC2 blocks into a picture of a size
// taken from its first two bytes.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvlog.h"
#include "sgimovformat.h"

// The parser's warnings go nowhere here.
void ErrFmtOut(uint32_t, int, int, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  sgimov::MovieHeader h;
  std::string why;
  sgimov::parseHeader(data, size, &h, &why);
  if (size < 2) return 0;
  const uint32_t w = uint32_t(data[0] % 64) + 1, ht = uint32_t(data[1] % 64) + 1;
  std::vector<uint8_t> picture(size_t(w) * ht * 4, 0);
  sgimov::decodeMvc1(picture.data(), data + 2, size - 2, w, ht);
  std::fill(picture.begin(), picture.end(), 0);
  sgimov::decodeMvc2(picture.data(), data + 2, size - 2, w, ht);
  return 0;
}
