// libFuzzer target over the MXF index reader's own parsing: the form
// check, the bounded inflate, the header fill repair, the header partition
// read and walk, the KLV body walk in both layouts and the frame table.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kvmxfidxmeta.h"
#include "kvmxfidxutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace mxfidx;
  std::vector<uint8_t> body;
  std::string why;
  const Form form = identify(data, size < 512 ? size : 512);
  if (form == Form::GzipKlv) {
    if (inflateIndex(data, size, body, why) != 0) return 0;
    repairHeader(body);
  } else if (form == Form::FrameTable) {
    FrameTable t;
    if (parseFrameTable(data, size, t, why)) {
      FrameTableEntry e;
      for (uint32_t f = 0; f < t.frames && f < 64; ++f) frameTableEntry(data, size, t, f, e);
      frameTableEntry(data, size, t, t.frames - 1, e);
    }
    // The media file's bytes after a pair's first element, as read.
    int64_t valueAt = 0, length = 0;
    if (size > 96) soundElementAt(data + 96, size - 96 < 20 ? size - 96 : 20, &valueAt, &length);
    return 0;
  } else {
    body.assign(data + (form == Form::PlainKlv && size >= 16 ? 16 : 0), data + size);
  }
  Header header;
  size_t end = 0;
  HeaderInfo info;
  const bool read = header.read(body.data(), body.size(), &end);
  if (read) header.walk(info);
  for (bool general : {true, false}) {
    KlvScan scan;
    const int64_t expected = info.pictureDuration > 0 ? info.pictureDuration : int64_t(body.size() / 9000) * 300 + 16;
    if (locateFirst(body.data(), body.size(), read ? end : 0, general, scan))
      buildFrameTable(body.data(), body.size(), general, expected, scan);
  }
  return 0;
}
