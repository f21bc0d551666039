// libFuzzer target over the audio file plug-in's header code: the RIFF/WAVE
// chunk walk, the bext fields and the ADTS and ID3 headers of the bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  advaudio::WaveLayout w;
  const uint32_t r = advaudio::ParseWave(
      [data, size](int64_t o, uint8_t* out, uint32_t n, uint32_t* got) {
        *got = 0;
        if (o < 0 || uint64_t(o) >= size) return true;
        *got = uint32_t(n < size - size_t(o) ? n : size - size_t(o));
        memcpy(out, data + o, *got);
        return true;
      },
      size, &w);
  if (r == 0 && !w.bext.empty()) {
    advaudio::BextFields b;
    if (advaudio::ParseBext(w.bext, &b)) {
      const uint32_t type = advaudio::TimecodeTypeOfDescription(b.description);
      advaudio::FramesOfTimeReference(b.timeReference, w.sampleRate, type);
    }
  }
  // Every place of the bytes as an ADTS frame and an ID3 tag.
  for (size_t i = 0; i < size && i < 4096; ++i) {
    advaudio::AdtsHeader h;
    advaudio::ParseAdts(data + i, size - i, &h);
    advaudio::Id3TagSize(data + i, size - i);
  }
  return 0;
}
