// libFuzzer target over the ST 2110 frame assembly. The first byte picks
// the picture and the ancillary data's form (element list or 10-bit
// words); then each packet is a 4-byte record (flow kind, payload and
// header size) and its 20 header bytes and payload from the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "st2110assembly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4) return 0;
  static const uint32_t kPictures[][3] = {{8, 4, 0}, {8, 4, 1}, {1920, 1080, 0}, {64, 16, 1}};
  const uint32_t* pic = kPictures[data[0] & 3];
  St2110Assembly a;
  a.SetPicture(pic[0], pic[1], pic[2] != 0);
  a.SetAncWords10((data[0] & 4) != 0);
  const uint32_t flows[] = {ST2110_FLOW_VIDEO | 2, ST2110_FLOW_AUDIO | 3, ST2110_FLOW_ANC | 4, ST2110_FLOW_AUDIO | 5,
                            ST2110_FLOW_VIDEO | 9};
  for (int i = 0; i < 4; i++) a.AttachFlow(flows[i]);
  size_t pos = 1;
  constexpr uint32_t kStride = 2048;
  std::vector<uint8_t> headers, payloads;
  std::vector<uint16_t> hs, ps;
  std::vector<uint32_t> ids;
  std::vector<uint64_t> ts;
  while (pos + 4 + 20 <= size && ids.size() < 256) {
    const uint8_t* r = data + pos;
    const uint32_t flow = flows[r[0] % 5];
    uint16_t payload = (uint16_t)(((r[1] << 8) | r[2]) % (kStride + 16));  // some past the stride
    const uint16_t header = (uint16_t)(r[3] % 24);
    pos += 4;
    size_t i = ids.size();
    headers.resize((i + 1) * 20);
    memcpy(headers.data() + i * 20, data + pos, 20);
    pos += 20;
    payloads.resize((i + 1) * kStride);
    size_t take = std::min<size_t>({payload, size - pos, kStride});
    memcpy(payloads.data() + i * kStride, data + pos, take);
    pos += take;
    hs.push_back(header);
    ps.push_back(payload);
    ids.push_back(flow);
    ts.push_back(i * 1000);
  }
  St2110Completion c;
  c.count = (uint32_t)ids.size();
  c.headerBase = headers.empty() ? nullptr : headers.data();
  c.payloadBase = payloads.empty() ? nullptr : payloads.data();
  c.headerStride = 20;
  c.payloadStride = kStride;
  c.headerSizes = hs.data();
  c.payloadSizes = ps.data();
  c.flowIds = ids.data();
  c.timestamps = ts.data();
  a.ProcessChunk(c, 1);
  uint32_t flags = 0;
  while (auto f = a.TakeVideoFrame()) {
    if (f->length > f->data.size()) __builtin_trap();
    // Each picture's ancillary data, matched by its time and reduced.
    if (auto anc = a.TakeAncFrameFor(f->rtpTimestamp, f->rtpSpan(), &flags))
      if (anc->length > anc->data.size()) __builtin_trap();
  }
  for (uint32_t s = 0; s < 8; s++)
    while (auto f = a.TakeAudioFrame(s))
      if (f->length > f->data.size()) __builtin_trap();
  while (auto f = a.TakeAncFrame(&flags))
    if (f->length > f->data.size()) __builtin_trap();
  return 0;
}
