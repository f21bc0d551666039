// MPEG-4 Part 2 visual helpers: a minimal video object layer header, its
// recognition, and the intra test of a video object plane.
#include "kvqt_private.h"

#include <math.h>

extern "C" void lkvqt_bits_put(lkvqt_bits_t* w, int n, uint32_t value)
{
  if (n < 1 || n > 32) return;
  while (64 - w->held < n) {
    *w->out++ = (uint8_t)(w->acc >> 56);
    w->acc <<= 8;
    w->held -= 8;
  }
  uint64_t v = (uint64_t)value & (n == 32 ? 0xFFFFFFFFull : ((1ull << n) - 1));
  w->acc |= v << (64 - w->held - n);
  w->held += n;
  w->total += n;
}

extern "C" void lkvqt_bits_flush(lkvqt_bits_t* w)
{
  while (w->held > 0) {
    *w->out++ = (uint8_t)(w->acc >> 56);
    w->acc <<= 8;
    w->held -= 8;
  }
  w->held = 0;
}

extern "C" int lkvqt_mpeg4_write_vol_header(uint8_t* out, int width, int height, int resolution, double rate)
{
  if (!out || resolution < 1 || resolution > 65535 || !(rate > 0)) return 0;
  lkvqt_bits_t w = {out, 0, 0, 0};
  lkvqt_bits_put(&w, 32, 0x00000100);
  lkvqt_bits_put(&w, 32, 0x00000120);
  lkvqt_bits_put(&w, 1, 0);   // random_accessible_vol
  lkvqt_bits_put(&w, 8, 1);   // video_object_type_indication: simple
  lkvqt_bits_put(&w, 1, 1);   // is_object_layer_identifier
  lkvqt_bits_put(&w, 4, 2);   // video_object_layer_verid
  lkvqt_bits_put(&w, 3, 1);   // video_object_layer_priority
  lkvqt_bits_put(&w, 4, 1);   // aspect_ratio_info: square
  lkvqt_bits_put(&w, 1, 0);   // vol_control_parameters
  lkvqt_bits_put(&w, 2, 0);   // video_object_layer_shape: rectangular
  lkvqt_bits_put(&w, 1, 1);
  lkvqt_bits_put(&w, 16, (uint32_t)resolution);
  lkvqt_bits_put(&w, 1, 1);
  lkvqt_bits_put(&w, 1, 1);   // fixed_vop_rate
  int g = 1;
  while (resolution > 2 && (1 << g) < resolution) g++;
  lkvqt_bits_put(&w, g, (uint32_t)(resolution / rate + 0.1));
  lkvqt_bits_put(&w, 1, 1);
  lkvqt_bits_put(&w, 13, (uint32_t)(int)(width * 0.0625 + 0.5) * 16);
  lkvqt_bits_put(&w, 1, 1);
  lkvqt_bits_put(&w, 13, (uint32_t)(int)(height * 0.0625 + 0.5) * 16);
  lkvqt_bits_put(&w, 1, 1);
  lkvqt_bits_put(&w, 1, 0);   // interlaced
  lkvqt_bits_put(&w, 1, 1);   // obmc_disable
  lkvqt_bits_put(&w, 2, 0);   // sprite_enable
  lkvqt_bits_put(&w, 1, 0);   // not_8_bit
  lkvqt_bits_put(&w, 1, 0);   // quant_type
  lkvqt_bits_put(&w, 1, 0);   // quarter_sample
  lkvqt_bits_put(&w, 1, 1);   // complexity_estimation_disable
  lkvqt_bits_put(&w, 1, 1);   // resync_marker_disable
  lkvqt_bits_put(&w, 1, 0);   // data_partitioned
  lkvqt_bits_put(&w, 1, 0);   // newpred_enable
  // A version-2 layer carries these two as well: without them a decoder
  // takes the next start code's first bits for them and loses the stream.
  lkvqt_bits_put(&w, 1, 0);   // reduced_resolution_vop_enable
  lkvqt_bits_put(&w, 1, 0);   // scalability
  lkvqt_bits_flush(&w);
  return (int)(w.out - out);
}

extern "C" int lkvqt_mpeg4_is_vol_header(const uint8_t* b)
{
  static const uint8_t kHeader[8] = {0, 0, 1, 0, 0, 0, 1, 0x20};
  return b && memcmp(b, kHeader, 8) == 0 ? 1 : 0;
}

// A plane counts when its coding byte (after the start code) lies inside
// the buffer.
extern "C" int lkvqt_mpeg4_is_keyframe(const uint8_t* b, int length)
{
  if (!b) return 0;
  for (int i = 0; i + 4 < length; i++)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB6) return (b[i + 4] & 0xC0) == 0 ? 1 : 0;
  return 0;
}
