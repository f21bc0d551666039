// The shared JPEG file writer (pixconv_jpeg.h).
#include <setjmp.h>
#include <stdio.h>
#include <sys/stat.h>

#include <jpeglib.h>

#include "pixconv_jpeg.h"

namespace {

// libjpeg reports through an error manager whose default exit ends the
// process: ours jumps back to the call instead.
struct JumpError {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

void jumpBack(j_common_ptr c)
{
  longjmp(reinterpret_cast<JumpError*>(c->err)->back, 1);
}

void quietMessage(j_common_ptr) {}

// Kept out of the function that calls setjmp, so no local it changes is
// left unknown after the jump.
int32_t encode(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride, uint32_t layout,
               int32_t quality)
{
  jpeg_compress_struct c;
  JumpError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jumpBack;
  err.mgr.output_message = quietMessage;
  if (setjmp(err.back)) {
    jpeg_destroy_compress(&c);
    return -3;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)width;
  c.image_height = (JDIMENSION)height;
  c.input_components = layout == PC_JPEG_BGRA ? 4 : 3;
  c.in_color_space = layout == PC_JPEG_BGRA ? JCS_EXT_BGRX : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels + (size_t)c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return 0;
}

} // namespace

extern "C" int32_t pcWriteJpegFile(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height,
                                   uint32_t stride, uint32_t layout, int32_t quality)
{
  if (!path || !*path || !pixels || layout > PC_JPEG_BGRA) return -1;
  // JPEG sizes are 16-bit; libjpeg refuses above 65500.
  if (width == 0 || height == 0 || width > 65500 || height > 65500) return -1;
  const uint32_t bpp = layout == PC_JPEG_BGRA ? 4 : 3;
  if (stride == 0) stride = width * bpp;
  if (stride < width * bpp) return -1;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  FILE* f = fopen(path, "wb");
  if (!f) return -2;
  int32_t r = encode(f, pixels, width, height, stride, layout, quality);
  if (r == 0 && ferror(f)) r = -2;
  struct stat st;
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (fclose(f) != 0 && r == 0) r = -2;
  // A cut file is removed; a device or pipe named as the path is left alone.
  if (r != 0 && regular) remove(path);
  return r;
}
