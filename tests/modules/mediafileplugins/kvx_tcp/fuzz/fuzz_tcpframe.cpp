// libFuzzer target over the frame header of kvx_tcp's connection: the bytes
// are a sender's stream, cut into frames as the receiver cuts them (marker
// sought, header, lengths bounded by a buffer); each complete frame is
// checked, and a frame the check passes is read as the host reads it
// (picture, captions, every stereo pair) from a copy of exactly its size.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "dframe.h"
#include "tcpframe.h"

using namespace tcpframe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  size_t at = 0;
  std::vector<uint8_t> header(kHeaderBytes);
  for (int frames = 0; frames < 16 && at < size; ++frames) {
    // The receiver looks for the marker in header-sized reads.
    const uint32_t window = uint32_t(std::min<size_t>(size - at, kHeaderBytes));
    const long m = findMarker(data + at, window);
    if (m < 0) {
      at += window > kMarkerBytes - 1 ? window - (kMarkerBytes - 1) : window;
      if (window < kMarkerBytes) return 0;
      continue;
    }
    at += size_t(m);
    if (size - at < kHeaderBytes) return 0;
    memcpy(header.data(), data + at, kHeaderBytes);
    if (!headerUsable(header.data())) {
      at += kHeaderBytes;
      continue;
    }
    const uint64_t total = frameBytes(header.data());
    if (total > kBufferBytes) {
      at += kHeaderBytes;
      continue;
    }
    if (size - at < total) return 0;
    std::vector<uint8_t> frame(data + at, data + at + total);
    at += size_t(total);
    if (checkFrame(frame.data())) continue;
    const uint8_t* f = frame.data();
    static DFRAME rec;
    const uint32_t captions = get32(f, kVCaptionLength);
    if (captions >= 1 && captions <= kCaptionRoom) dframeSetCaptions(&rec, get32(f, kVCaptionFlags), f + kVCaptionBytes, captions);
    (void)wireCode(get32(f, kVFourCC));
    const uint32_t video = get32(f, kVLength);
    std::vector<uint8_t> picture(f + kHeaderBytes, f + kHeaderBytes + video);
    const uint32_t channels = get32(f, kAChannels), bits = get32(f, kABits), samples = get32(f, kASamples);
    const uint32_t b = bits == 16 ? 2 : 4;
    // A frame without channels says nothing of its samples; the host reads
    // no pair of it.
    if (channels < 2) continue;
    std::vector<uint8_t> pairData(size_t(samples) * 2 * b);
    for (uint32_t pair = 0; 2 * pair + 2 <= channels; ++pair)
      deinterleavePair(f + kHeaderBytes + video, pairData.data(), pair, bits, channels, samples);
  }
  return 0;
}
