// libFuzzer target over the container reader: the input is the whole file,
// read into the object model as the plug-in reads it; every picture and
// sound value is then read through its segments, and the input is also
// taken as a side sound file.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "omfmodel.h"
#include "soundfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const bento::ReadAt read = [data, size](uint64_t at, void* buf, uint32_t n) {
    if (at > size || n > size - at) return false;
    memcpy(buf, data + at, n);
    return true;
  };
  omf::File file;
  std::string error;
  if (omf::read(read, size, &file, &error)) {
    uint8_t buf[256];
    for (const omf::MediaData& m : file.media) {
      for (size_t i = 0; i + 1 < m.offsets.size() && i < 64; ++i) {
        const uint64_t n = m.offsets[i + 1] - m.offsets[i];
        bento::readValueRange(read, m.data, m.offsets[i], buf, uint32_t(n < sizeof buf ? n : sizeof buf));
      }
      bento::readValueRange(read, m.data, m.data.size() / 2, buf, 16);
    }
    for (const omf::Mob& mob : file.mobs) {
      file.resolveTapeMob(mob);
      for (const omf::Track& t : mob.tracks) file.resolveFileMob(mob, t.id);
    }
  }
  soundfile::Info info;
  soundfile::readHeader(read, size, &info, &error);
  return 0;
}
