/*
 * Connects libjpeg's callback tables to memory blocks and to an error path that leaves by long
 * jump. The jpeg_* functions fill structs owned by the caller; libjpeg then calls the local
 * callbacks, which get back to their struct by casting the pointer to its pub member. Input passes
 * block by block through srcFill and ends in a fake EOI, so cut-off data gives a warning, while
 * output that outgrows its buffer takes the error exit.
 */
#include "glue.h"

#include <jerror.h>
extern "C" {
#include <jpegint.h>
}

namespace kvjpeg {

namespace {

// The cast works because pub is the first member of JmpErrorMgr. The caller must have run setjmp
// on jump, in a function that is still active, before a libjpeg call can fail.
void jmpErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JmpErrorMgr*>(c->err)->jump, 1); }

void quietOutput(j_common_ptr) {}

void keepWarning(j_common_ptr c, int level)
{
  if (level < 0)
    c->err->num_warnings++;
}

void srcInit(j_decompress_ptr) {}
void srcTerm(j_decompress_ptr) {}

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

boolean srcFill(j_decompress_ptr d)
{
  PartsSource* s = reinterpret_cast<PartsSource*>(d->src);
  // Empty blocks are stepped over, since TRUE promises libjpeg at least one new byte.
  while (s->next < 3 && s->size[s->next] == 0)
    s->next++;
  if (s->next < 3) {
    s->pub.next_input_byte = s->part[s->next];
    s->pub.bytes_in_buffer = s->size[s->next];
    s->next++;
    return TRUE;
  }
  WARNMS(d, JWRN_JPEG_EOF);
  s->pub.next_input_byte = kFakeEoi;
  s->pub.bytes_in_buffer = 2;
  return TRUE;
}

void srcSkip(j_decompress_ptr d, long n)
{
  if (n <= 0)
    return;
  // Ends even for a skip far past the data, because srcFill supplies at least one byte per call.
  while (n > long(d->src->bytes_in_buffer)) {
    n -= long(d->src->bytes_in_buffer);
    srcFill(d);
  }
  d->src->next_input_byte += n;
  d->src->bytes_in_buffer -= size_t(n);
}

void dstInit(j_compress_ptr) {}

boolean dstEmpty(j_compress_ptr c)
{
  ERREXIT(c, JERR_BUFFER_SIZE);
  return FALSE;
}

void dstTerm(j_compress_ptr) {}

void noFrameHeader(j_compress_ptr) {}
void noScanHeader(j_compress_ptr) {}
void noTrailer(j_compress_ptr) {}
void noTables(j_compress_ptr) {}

} // namespace

jpeg_error_mgr* jpeg_jmp_error(JmpErrorMgr* m)
{
  // Fills in the whole table, so the three overrides have to come after it.
  jpeg_std_error(&m->pub);
  m->pub.error_exit = jmpErrorExit;
  m->pub.output_message = quietOutput;
  m->pub.emit_message = keepWarning;
  return &m->pub;
}

void jpeg_parts_src(j_decompress_ptr d, PartsSource* s, const void* a, size_t na, const void* b, size_t nb,
                    const void* c, size_t nc)
{
  s->pub.init_source = srcInit;
  s->pub.fill_input_buffer = srcFill;
  s->pub.skip_input_data = srcSkip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = srcTerm;
  s->pub.next_input_byte = nullptr;
  s->pub.bytes_in_buffer = 0;
  s->part[0] = static_cast<const JOCTET*>(a);
  s->size[0] = a ? na : 0;
  s->part[1] = static_cast<const JOCTET*>(b);
  s->size[1] = b ? nb : 0;
  s->part[2] = static_cast<const JOCTET*>(c);
  s->size[2] = c ? nc : 0;
  s->next = 0;
  d->src = &s->pub;
}

void jpeg_mem_stdio_dest(j_compress_ptr c, FixedDest* d, void* address, size_t capacity)
{
  d->pub.init_destination = dstInit;
  d->pub.empty_output_buffer = dstEmpty;
  d->pub.term_destination = dstTerm;
  d->start = static_cast<JOCTET*>(address);
  d->capacity = capacity;
  d->pub.next_output_byte = d->start;
  d->pub.free_in_buffer = capacity;
  c->dest = &d->pub;
}

void jinit_no_marker_writer(j_compress_ptr c)
{
  c->marker->write_frame_header = noFrameHeader;
  c->marker->write_scan_header = noScanHeader;
  c->marker->write_file_trailer = noTrailer;
  c->marker->write_tables_only = noTables;
}

} // namespace kvjpeg
