// libFuzzer target over the receive modules' packet parsing: RTP, RFC 4175
// video (its size learnt and relearnt from the flow), L24 sound and ST
// 2022-6 rasters. The input is a run of datagrams, each a byte naming the
// input (video, sound, ST 2022-6), two bytes of length and the datagram;
// every frame handed out is read whole and released.
#include <stddef.h>
#include <stdint.h>

#include "vmi.h"

namespace {

void onEvent(void*, int32_t event, int32_t, int32_t, int32_t frame)
{
  if (event != VMI_EVENT_FRAME) return;
  int32_t bytes = 0;
  if (libVMI_get_frame_headers(frame, VMI_HDR_PAYLOAD, &bytes) != 0 || bytes < 0) __builtin_trap();
  int32_t kind = 0, width = 0, height = 0;
  libVMI_get_frame_headers(frame, VMI_HDR_KIND, &kind);
  libVMI_get_frame_headers(frame, VMI_HDR_WIDTH, &width);
  libVMI_get_frame_headers(frame, VMI_HDR_HEIGHT, &height);
  // A picture's payload is its whole raster (5 bytes a pixel pair).
  if (kind == 1 && (int64_t)width * height * 5 / 2 != bytes) __builtin_trap();
  const uint8_t* p = libVMI_get_frame_buffer(frame);
  if (bytes && !p) __builtin_trap();
  volatile uint8_t sum = 0;
  for (int32_t i = 0; i < bytes; i++) sum = (uint8_t)(sum + p[i]);
  libVMI_audio_mark marks[4];
  libVMI_get_audio_marks(frame, marks, 4);
  libvmi_frame_release(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int32_t m =
      libVMI_create_module_ext(onEvent, "in_type=tr03,port=5004,in_type=aes67,port=5006,in_type=smpte,port=5008",
                               nullptr);
  if (m < 0) __builtin_trap();
  size_t pos = 0;
  while (pos + 3 <= size) {
    const int32_t input = data[pos] % 3;
    size_t n = (size_t)data[pos + 1] << 8 | data[pos + 2];
    pos += 3;
    if (n > size - pos) n = size - pos;
    if (libVMI_feed_packet(m, input, data + pos, n) != 0) __builtin_trap();
    pos += n;
  }
  libVMI_close(m);
  if (libVMI_live_frames() != 0) __builtin_trap();
  return 0;
}
