// libFuzzer target over the LXF packet walk: the input is the file, walked
// as the reader walks it (tag resync, header checks), each packet going to
// its header reader; the header packet's first bytes are read back through
// the source as the reader reads them.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lxfformat.h"

namespace {

class MemorySource : public lxf::Source {
public:
  MemorySource(const uint8_t* d, size_t n) : m_d(d), m_n(int64_t(n)) {}
  int64_t size() const override { return m_n; }
  bool read(int64_t at, void* buf, uint32_t n, uint32_t* got) override
  {
    *got = 0;
    if (at < 0 || at > m_n) return false;
    const int64_t left = m_n - at;
    *got = uint32_t(left < int64_t(n) ? left : int64_t(n));
    if (*got) memcpy(buf, m_d + at, *got);
    return true;
  }

private:
  const uint8_t* m_d;
  int64_t m_n;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  MemorySource src(data, size);
  unsigned packets = 0;
  lxf::walk(src, [&](const lxf::Packet& p) -> int64_t {
    if (++packets > 100000) return -1;
    switch (p.type) {
    case 0: return lxf::parseVideo(p, src.size()).end;
    case 1: return lxf::parseAudio(p, src.size()).end;
    case 2: {
      uint8_t info[130] = {};
      uint32_t got = 0;
      src.read(p.payload, info, sizeof info, &got);
      int32_t kind = 0;
      uint32_t start = 0;
      lxf::parseHeaderInfo(info, got, p.v1, &kind, &start);
      const int64_t end = lxf::headerPacketEnd(p, src.size());
      if (p.v1 && end > 0) {
        // The extension, read as the reader reads it.
        uint8_t ext[20 * 256];
        const uint32_t bytes = lxf::le32(p.header + 48);
        if (src.read(p.payload + lxf::le32(p.header + 44), ext, bytes < sizeof ext ? bytes : sizeof ext, &got))
          lxf::parseFormatMask(ext, got);
      }
      return end;
    }
    default: return p.payload;
    }
  });
  return 0;
}
