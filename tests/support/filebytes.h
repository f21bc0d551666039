// A whole file's bytes into a string or a byte vector, read in large blocks,
// and part of a tool's output as a byte vector in one copy.
// A stream copy through istreambuf_iterator moves one byte a call, and
// under the sanitizers each of those is a checked access: a 20 MB fixture
// took seconds of processor time to read. Header only.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace lumrixtest {

// Empty when the file cannot be read.
template <class Bytes = std::string>
inline Bytes fileBytes(const std::string& path)
{
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  struct stat st {};
  // A regular file is read into its size at once; a pipe or a file that
  // grows meanwhile takes more rounds.
  const size_t guess = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : 65536;
  out.resize(guess);
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const size_t n = fread(&out[used], 1, out.size() - used, f);
    if (n == 0) break;
    used += n;
  }
  fclose(f);
  out.resize(used);
  return out;
}

// `n` bytes of `s` from `at` as a byte vector: one block copy (a copy by
// iterators from char to uint8_t goes a checked byte at a time).
inline std::vector<uint8_t> bytesOf(const std::string& s, size_t at, size_t n)
{
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
  return std::vector<uint8_t>(p, p + n);
}

} // namespace lumrixtest
