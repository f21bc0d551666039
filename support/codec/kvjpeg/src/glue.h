// The libjpeg extras the codec needs, built over stock libjpeg-turbo: an
// error manager that leaves by a long jump, memory sources and a
// fixed-capacity memory destination, and a marker writer that writes SOI only.
#pragma once

#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>

#include <jpeglib.h>

namespace kvjpeg {

struct JmpErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// The standard error manager with error_exit by longjmp to m->jump; messages
// are not printed, the last warning code stays in pub.msg_code.
jpeg_error_mgr* jpeg_jmp_error(JmpErrorMgr* m);

// Reads up to three memory blocks in turn (header, data, trailer), then
// a fake EOI. The struct must outlive the decompressor's use of it.
struct PartsSource {
  jpeg_source_mgr pub;
  const JOCTET* part[3];
  size_t size[3];
  int next;
};
void jpeg_parts_src(j_decompress_ptr d, PartsSource* s, const void* a, size_t na, const void* b = nullptr,
                    size_t nb = 0, const void* c = nullptr, size_t nc = 0);
inline void jpeg_mem_stdio_src(j_decompress_ptr d, const void* address, size_t count)
{
  jpeg_mem_src(d, static_cast<const unsigned char*>(address), static_cast<unsigned long>(count));
}

// Writes into [address, address + capacity); overflow takes the error exit.
struct FixedDest {
  jpeg_destination_mgr pub;
  JOCTET* start;
  size_t capacity;
};
void jpeg_mem_stdio_dest(j_compress_ptr c, FixedDest* d, void* address, size_t capacity);

// After jpeg_start_compress: frame, scan and trailer markers are no longer
// written (the SOI already is), so the stream is the entropy-coded data.
void jinit_no_marker_writer(j_compress_ptr c);

} // namespace kvjpeg
