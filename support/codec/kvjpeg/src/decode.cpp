// KVJPEG_Decode: records of any layout to 2vuy or 32-bit frames, field by
// field into alternate lines, single fields line-doubled, black lines cropped.
#include <algorithm>

#include "glue.h"
#include "kvjpeg.h"
#include "kvjpeg_internal.h"
#include "kvlog.h"
#include "kvtypes.h"
#include "pixconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvjpeg {

namespace {

// Checks a Huffman segment the way libjpeg would read it: 8 for counts that
// do not fit, 30 for a table id above 3.
int checkDht(const uint8_t* seg)
{
  const uint32_t len = be16(seg + 2);
  const uint8_t* p = seg + 4;
  const uint8_t* e = seg + 2 + len;
  // The difference is signed, so a length field below 2 gives a negative value and the loop is not
  // entered. A table needs 17 bytes before its values; the test also keeps the subtraction of 17
  // below from wrapping.
  while (e - p > 16) {
    uint32_t count = 0;
    for (int i = 1; i <= 16; ++i)
      count += p[i];
    if (count > 256 || count > size_t(e - p) - 17)
      return 8;
    // Clears the AC class bit and tests what is left: 0x11 becomes 1 and passes, while 0x14
    // becomes 4 and 0x20 stays 0x20, so both are refused.
    if ((p[0] & ~0x10) > 3)
      return 30;
    p += 17 + count;
  }
  return 0;
}

} // namespace

// Readies d for slot (slotFlags bit 0)'s entropy data alone: an abbreviated
// header is synthesized from the slot's tables and the context's segments
// and read by libjpeg, then the data follows. 8 or 30 when the Huffman
// segment is unusable (nothing is set up then).
int PrimeDecompressor(JpegFrameContext& c, j_decompress_ptr d, uint32_t slotFlags, std::vector<uint8_t>& header,
                      PartsSource* src)
{
  const FieldSlot& s = c.slot[slotFlags & 1];
  // Both segments are checked before anything is changed, so a non-zero return leaves header and d
  // untouched and prepareSlot can choose another source.
  for (const uint8_t* t : {c.dht, s.dht}) {
    if (t && t != kDefaultDht) {
      const int r = checkDht(t);
      if (r)
        return r;
    }
  }
  header.clear();
  auto put = [&](const uint8_t* p, size_t n) { header.insert(header.end(), p, p + n); };
  put(kDefaultSoi, 2);
  // Length 0x84 = 132 = 2 + 2 * 65: one segment with both tables. The ids 0 and 1 are written
  // here, and the id byte at the front of each slot table is skipped.
  const uint8_t dqt[4] = {0xFF, 0xDB, 0x00, 0x84};
  put(dqt, 4);
  header.push_back(0);
  put(s.luma + 1, 64);
  header.push_back(1);
  put(s.chroma + 1, 64);
  // The standard tables go first so that streams without Huffman tables decode. A later table of
  // the same class and id replaces an earlier one, so the record's segment and then the field's
  // own win.
  put(kDefaultDht, sizeof kDefaultDht);
  if (c.dht != kDefaultDht)
    put(c.dht, 2 + be16(c.dht + 2));
  // A field's own tables follow, replacing those of the same class and id.
  if (s.dht)
    put(s.dht, 2 + be16(s.dht + 2));
  if (c.dri && be16(c.dri + 4) != 0)
    put(c.dri, 6);
  // Kept as an index, not a pointer, because later insertions can move the vector's storage.
  const size_t sofAt = header.size();
  put(c.sof, 2 + be16(c.sof + 2));
  uint32_t h = be16(c.sof + 5), w = be16(c.sof + 7);
  if (c.sof == kDefaultSof || h == 0)
    h = c.height;
  if (c.sof == kDefaultSof || w == 0)
    w = c.width;
  // Bit 27 asks for whole blocks: a height of 243 becomes 248, so the coded lines above the
  // picture are decoded too.
  if ((slotFlags & 0x8000000u) && h % 8)
    h = (h + 7) / 8 * 8;
  h = std::min<uint32_t>(h, 0xFFFF);
  w = std::min<uint32_t>(w, 0xFFFF);
  // Offset 5 skips the marker, the length and the precision byte; height comes before width, both
  // big-endian. Only the copy in header is patched, c.sof stays as it was.
  header[sofAt + 5] = uint8_t(h >> 8);
  header[sofAt + 6] = uint8_t(h);
  header[sofAt + 7] = uint8_t(w >> 8);
  header[sofAt + 8] = uint8_t(w);
  put(c.sos, 2 + be16(c.sos + 2));
  static const uint8_t kEoi[2] = {0xFF, 0xD9};
  // Data without an end marker gets one supplied, so that libjpeg finds a proper end. The length
  // test comes first because the last two bytes are read.
  const bool endsWithEoi = s.length >= 2 && s.data[s.length - 2] == 0xFF && s.data[s.length - 1] == 0xD9;
  jpeg_parts_src(d, src, header.data(), header.size(), s.data, s.length, endsWithEoi ? nullptr : kEoi, 2);
  return 0;
}

namespace {

// Everything that must survive a longjmp lives here, in DecodeFields' frame, not in runDecode.
// Locals changed after setjmp would have no reliable value, and vectors owned by a skipped frame
// would not be destroyed.
struct DecodeState {
  JpegFrameContext* c;
  uint8_t* dst;
  uint32_t width;
  uint32_t lines;
  uint32_t flags;
  int32_t blackArg;
  uint32_t rowBytes;
  // Set once the first field is in place, so DecodeFields reports a length even if the second
  // field then fails.
  bool wroteLength = false;
  std::vector<uint8_t> header;
  std::vector<uint8_t> row;
  std::vector<uint8_t> planes; // 4:2:2 pictures read raw: 8 rows of Y, Cb, Cr
  bool raw = false;
  JmpErrorMgr err;
  PartsSource src;
  jpeg_decompress_struct d;
  bool created = false;
  // Log format for the step in progress; null selects the general text.
  const char* failure = nullptr;
};

// One decoded row into the output line: cropped to the caller's width, black
// where the picture is narrower.
void placeRow(DecodeState& st, const uint8_t* in, uint8_t* out)
{
  const uint32_t decoded = st.d.output_width;
  const uint32_t w = std::min(decoded, st.width);
  if (st.flags & 1) {
    const int comps = st.d.output_components;
    for (uint32_t x = 0; x < st.width; x += 2) {
      uint8_t* o = out + x * 2;
      if (x >= w) {
        o[0] = 0x80;
        o[1] = 0x10;
        if (x + 1 < st.width) {
          o[2] = 0x80;
          o[3] = 0x10;
        }
        continue;
      }
      // With an odd picture width the last column has no partner and is paired with itself, so
      // nothing beyond the picture is read.
      const uint32_t x1 = std::min(x + 1, w - 1);
      const uint8_t* p0 = in + size_t(x) * comps;
      const uint8_t* p1 = in + size_t(x1) * comps;
      if (comps == 3) {
        // The 2vuy byte order is Cb Y Cr Y. Each pair shares one chroma sample, the rounded mean
        // of its two columns: 100 and 101 give (100 + 101 + 1) >> 1 = 101.
        o[0] = uint8_t((p0[1] + p1[1] + 1) >> 1);
        o[1] = p0[0];
        // With an odd output width the last pair has only two bytes of room: at width 5 the line
        // is 10 bytes, and x = 4 may write bytes 8 and 9 only.
        if (x + 1 < st.width) {
          o[2] = uint8_t((p0[2] + p1[2] + 1) >> 1);
          o[3] = p1[0];
        }
      } else {
        // Gray pictures have no chroma, so the neutral value 0x80 is used.
        o[0] = 0x80;
        o[1] = p0[0];
        if (x + 1 < st.width) {
          o[2] = 0x80;
          o[3] = p1[0];
        }
      }
    }
  } else {
    memcpy(out, in, size_t(w) * 4);
    if (st.width > w)
      memset(out + size_t(w) * 4, 0, size_t(st.width - w) * 4);
  }
}

// A 4:2:2 picture read raw: upsampling by repetition and the 2vuy pair
// averaging of placeRow give each pair its own Cb and Cr, so the line is
// the planes interleaved.
void placeRawRow(const DecodeState& st, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out)
{
  const uint32_t w = std::min<uint32_t>(st.d.output_width, st.width);
  const uint32_t pairs = w / 2;
  uint32_t j = 0;
#if defined(__SSE2__)
  // Eight pairs at a time: Cb and Cr are interleaved first, then that result with Y, giving 32
  // bytes of Cb Y Cr Y. For 360 columns this covers 176 of the 180 pairs, and the loop below does
  // the last 4, or all of them without SSE2.
  for (; j + 8 <= pairs; j += 8) {
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * j));
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + j)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + j)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_unpacklo_epi8(c, yy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), _mm_unpackhi_epi8(c, yy));
  }
#endif
  for (; j < pairs; ++j) {
    uint8_t* o = out + 4 * j;
    o[0] = cb[j];
    o[1] = y[2 * j];
    o[2] = cr[j];
    o[3] = y[2 * j + 1];
  }
  // An odd last column repeats its own luma; past the picture is black.
  for (uint32_t x = 2 * pairs; x < st.width; x += 2) {
    uint8_t* o = out + x * 2;
    if (x < w) {
      o[0] = cb[x / 2];
      o[1] = y[x];
      if (x + 1 < st.width) {
        o[2] = cr[x / 2];
        o[3] = y[x];
      }
    } else {
      o[0] = 0x80;
      o[1] = 0x10;
      if (x + 1 < st.width) {
        o[2] = 0x80;
        o[3] = 0x10;
      }
    }
  }
}

// Black-line count of coded lines above the picture, as the capture side
// states it.
int32_t mapBlackLines(int32_t black, bool interlaced, uint32_t outputHeight, int32_t blackArg, uint32_t lines)
{
  // Counts up to 8 are used as they are and skip the height test below.
  if (black > 8) {
    switch (black) {
    case 10: black = 5; break;
    case 13:
    case 26: black = 13; break;
    case 16: black = interlaced ? 8 : 16; break;
    case 32: black = 16; break;
    default:
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(gen): %s\n", "Bad black line count");
      black = 0;
      break;
    }
    // Fewer lines are dropped when two coded fields cannot hold picture and black lines together.
    // With 32 black lines, 480 picture lines and fields of 248, 496 < 512 turns 16 into 8; with
    // fields of 256 it stays 16. The 64-bit sum cannot wrap.
    if (int64_t(outputHeight) * 2 < int64_t(blackArg) + lines)
      black = std::max(0, black - 8);
  }
  return black < 0 ? 0 : black;
}

// Must run between jpeg_read_header, which fills in the components and default output settings,
// and jpeg_start_decompress, which fixes them. It runs again for the second field, whose sampling
// may differ from the first.
void setOutput(DecodeState& st)
{
  j_decompress_ptr d = &st.d;
  if (st.flags & 1) {
    // libjpeg has no conversion from gray to YCbCr, so one-component pictures stay gray and
    // placeRow adds the chroma.
    d->out_color_space = d->num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    d->do_fancy_upsampling = FALSE;
    d->do_block_smoothing = FALSE;
    // 4:2:2 YCbCr (luma blocks 2x1 or 2x2), the common case, skips libjpeg's upsampling and
    // interleaving: the planes go straight into 2vuy.
    const jpeg_component_info* ci = d->comp_info;
    const int v = d->max_v_samp_factor;
    // The component count is tested first because ci[1] and ci[2] exist only with three
    // components. Equal vertical factors mean each luma row has its own chroma row, which
    // placeRawRow depends on.
    st.raw = d->num_components == 3 && d->jpeg_color_space == JCS_YCbCr && v <= 2 && ci[0].h_samp_factor == 2 &&
             ci[0].v_samp_factor == v && ci[1].h_samp_factor == 1 && ci[1].v_samp_factor == v &&
             ci[2].h_samp_factor == 1 && ci[2].v_samp_factor == v && d->scale_num == d->scale_denom;
    d->raw_data_out = st.raw ? TRUE : FALSE;
  } else {
    d->out_color_space = JCS_EXT_BGRX;
    st.raw = false;
    d->raw_data_out = FALSE;
  }
  d->dct_method = JDCT_IFAST;
}

// Readies the decompressor for slot s: the primed path, or libjpeg reading
// the field's own markers when the Huffman segment is unusable.
void prepareSlot(DecodeState& st, uint32_t slotFlags)
{
  JpegFrameContext& c = *st.c;
  const FieldSlot& s = c.slot[slotFlags & 1];
  const int r = PrimeDecompressor(c, &st.d, slotFlags, st.header, &st.src);
  if (r != 0) {
    // The length is capped at the end of the record, since fill, data and header sizes added
    // together may reach past it.
    const uint8_t* start = s.fieldStart ? s.fieldStart : s.data;
    const size_t room = size_t(c.recordEnd - start);
    const size_t n = std::min<size_t>(room, size_t(s.fill) + s.length + c.headerSize);
    jpeg_parts_src(&st.d, &st.src, start, n);
  } else if (c.slot[0].data == c.slot[1].data && s.fieldStart && s.fieldStart[0] == 0xFF && s.fieldStart[1] == 0xD8 &&
             s.mode == kModeStuffed) {
    // A single image: libjpeg reads it whole.
    jpeg_abort_decompress(&st.d);
    jpeg_parts_src(&st.d, &st.src, s.fieldStart, size_t(c.recordEnd - s.fieldStart));
  }
  jpeg_read_header(&st.d, TRUE);
}

// readLines for a picture read raw, one row of blocks (8 or 16 rows) a call.
void readRawLines(DecodeState& st, bool interlaced, bool doubled, uint32_t firstLine, int32_t black, uint32_t limit)
{
  j_decompress_ptr d = &st.d;
  // Raw output comes in whole blocks, so rows are as wide as the blocks and not the picture: 700
  // luma columns take 88 blocks, or 704 bytes.
  const size_t yw = size_t(d->comp_info[0].width_in_blocks) * DCTSIZE;
  const size_t cw = size_t(d->comp_info[1].width_in_blocks) * DCTSIZE;
  const size_t cw2 = size_t(d->comp_info[2].width_in_blocks) * DCTSIZE;
  const uint32_t n = uint32_t(d->max_v_samp_factor) * DCTSIZE; // rows a call
  st.planes.resize((yw + cw + cw2) * n + 64);
  JSAMPROW yRows[2 * DCTSIZE], cbRows[2 * DCTSIZE], crRows[2 * DCTSIZE];
  for (uint32_t i = 0; i < n; ++i) {
    yRows[i] = st.planes.data() + yw * i;
    cbRows[i] = st.planes.data() + yw * n + cw * i;
    crRows[i] = st.planes.data() + (yw + cw) * n + cw2 * i;
  }
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
  uint32_t line = firstLine;
  const uint32_t step = interlaced ? 2 : 1;
  const uint32_t end = std::min<uint32_t>(d->output_height, uint32_t(black) + limit);
  while (d->output_scanline < end) {
    // Read before the call, which moves output_scanline on by a whole row of blocks.
    const uint32_t first = d->output_scanline;
    if (jpeg_read_raw_data(d, planes, n) == 0)
      break;
    d->err->msg_code = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = first + i;
      // The last call can deliver padding rows: with 243 lines it covers rows 240 to 247, and 243
      // onwards are dropped.
      if (r >= end)
        break;
      if (r < uint32_t(black))
        continue;
      if (line < st.lines) {
        uint8_t* out = st.dst + size_t(line) * st.rowBytes;
        placeRawRow(st, yRows[i], cbRows[i], crRows[i], out);
        // With one field only, each row also fills the line below it, which belongs to the missing
        // field.
        if (interlaced && doubled && line + 1 < st.lines)
          memcpy(out + st.rowBytes, out, st.rowBytes);
      }
      line += step;
    }
  }
}

// Reads one field into every second line (interlaced) or every line.
void readLines(DecodeState& st, bool interlaced, bool doubled, uint32_t firstLine, int32_t black, uint32_t limit)
{
  j_decompress_ptr d = &st.d;
  uint32_t line = firstLine;
  const uint32_t step = interlaced ? 2 : 1;
  if (st.raw) {
    readRawLines(st, interlaced, doubled, firstLine, black, limit);
    return;
  }
  JSAMPROW rows[1] = {st.row.data()};
  while (d->output_scanline < d->output_height && d->output_scanline < uint32_t(black) + limit) {
    jpeg_read_scanlines(d, rows, 1);
    d->err->msg_code = 0;
    // The counter has already moved past the row just read. With 5 black lines, rows 0 to 4 are
    // read and dropped, and row 5 is the first one placed. They cannot be skipped unread, as the
    // entropy data is sequential.
    if (d->output_scanline <= uint32_t(black))
      continue;
    if (line < st.lines) {
      uint8_t* out = st.dst + size_t(line) * st.rowBytes;
      placeRow(st, st.row.data(), out);
      if (interlaced && doubled && line + 1 < st.lines)
        memcpy(out + st.rowBytes, out, st.rowBytes);
    }
    line += step;
  }
}

uint32_t runDecode(DecodeState* st)
{
  JpegFrameContext& c = *st->c;
  // libjpeg errors land here from any call below. The functions in between must keep no local
  // objects that need destructors, because longjmp skips them.
  if (setjmp(st->err.jump)) {
    char msg[JMSG_LENGTH_MAX];
    (void)msg;
    if (st->created)
      jpeg_destroy_decompress(&st->d);
    st->created = false;
    LogIjg(st->failure ? st->failure : "KVJpeg:IJG(0x%lX)", kIjgError);
    return kIjgError;
  }
  // The error manager has to be in place before the decompressor is created, as creation can
  // already raise an error.
  st->d.err = jpeg_jmp_error(&st->err);
  jpeg_create_decompress(&st->d);
  st->created = true;
  const uint32_t roundFlag = st->blackArg != 0 ? 0x8000000u : 0;
  prepareSlot(*st, roundFlag);
  setOutput(*st);
  st->failure = "videoUtil:JPEG(0x%lX)";
  if (!jpeg_start_decompress(&st->d))
    longjmp(st->err.jump, 1);
  st->failure = nullptr;
  st->row.resize(size_t(st->d.output_width) * st->d.output_components + 16);
  // A picture shorter than the output is taken as one field: 248 coded lines for 486 output lines
  // means interlaced.
  const bool interlaced = st->d.output_height < st->lines;
  const bool doubled = c.slot[1].data == c.slot[0].data || !c.slot[1].data || c.slot[1].length == 0;
  if (interlaced && doubled)
    st->flags |= 0x80000000u;
  const int32_t black = mapBlackLines(st->blackArg, interlaced, st->d.output_height, st->blackArg, st->lines);
  readLines(*st, interlaced, doubled, 0, black, interlaced ? st->lines / 2 : st->lines);
  st->wroteLength = true;
  if (interlaced && !doubled) {
    jpeg_abort_decompress(&st->d);
    prepareSlot(*st, roundFlag | 1);
    setOutput(*st);
    st->failure = "videoUtil:JPEG(0x%lX)";
    if (!jpeg_start_decompress(&st->d))
      longjmp(st->err.jump, 1);
    st->failure = nullptr;
    st->row.resize(std::max(st->row.size(), size_t(st->d.output_width) * st->d.output_components + 16));
    readLines(*st, true, false, 1, black, st->lines / 2);
  }
  jpeg_destroy_decompress(&st->d);
  st->created = false;
  return kOk;
}

} // namespace

uint32_t DecodeFields(JpegFrameContext& c, DFRAME* dst, uint32_t flags, uint32_t width, uint32_t height,
                      int32_t blackLines)
{
  DecodeState st;
  st.c = &c;
  st.dst = dst->data;
  st.width = width;
  // KVJPEG_Decode applies the same change from 248 to 243 in its capacity check; the two must
  // agree, or rows could be written past the buffer.
  st.lines = height == 248 ? 243 : height;
  st.flags = flags;
  st.blackArg = blackLines;
  st.rowBytes = width * ((flags & 1) ? 2 : 4);
  const uint32_t r = runDecode(&st);
  if (st.wroteLength)
    dst->length = st.lines * st.rowBytes;
  return r;
}

} // namespace kvjpeg

using namespace kvjpeg;

KVJPEG_API uint32_t KVJPEG_Decode(DFRAME* src, DFRAME* dst, uint32_t flags, int32_t blackLines, uint32_t width,
                                  uint32_t height)
{
  FirstFieldSetting();
  if (!src || !dst || !src->data || !dst->data) {
    LogWarning("Not a valid JPEG frame");
    return kInvalid;
  }
  JpegFrameContext c;
  InitFrameContext(c);
  c.width = width;
  // Heights above 288 are taken as two fields, so 486 gives 243. ParseFrame may replace these
  // values; if it leaves a zero, they are filled in again below.
  c.height = height <= 288 ? height : height / 2;
  if (!ParseFrame(c, src->data, src->length)) {
    LogWarning("Not a valid JPEG frame");
    return kInvalid;
  }
  MarkLayoutFlags(c, src, dst);
  if (c.width == 0)
    c.width = width;
  if (c.height == 0)
    c.height = height <= 288 ? height : height / 2;
  const uint32_t lines = height == 248 ? 243 : height;
  // Computed in 64 bits so that a large width and height cannot wrap and pass the capacity test.
  const uint64_t need = uint64_t(width) * lines * ((flags & 1) ? 2 : 4);
  if (width == 0 || width > 65535 || lines == 0 || need > dst->capacity) {
    LogWarning("Output frame too small for the picture");
    return kInvalid;
  }
  if (c.slot[0].mode & 0x30000) {
    // Tested before the conversion, which works on slot 0. Sharing again afterwards keeps the two
    // data pointers equal, so runDecode still sees a single image.
    const bool shared = c.slot[1].data == c.slot[0].data;
    ConvertSlotToStuffed(c, 0);
    if (shared)
      ShareFieldSlot(c, 0, 1);
    else
      ConvertSlotToStuffed(c, 1);
  } else if (c.slot[1].mode & 0x30000) {
    ConvertSlotToStuffed(c, 1);
  }
  const uint32_t r = DecodeFields(c, dst, flags, width, height, blackLines);
  // Works in place over dst->length bytes, so it must follow DecodeFields, which sets that length.
  // Failed decodes and 32-bit output are left alone.
  if ((flags & 1) && NeedsNoRescale(c) == 0 && r == kOk)
    ccnvt_2vuy_scale(dst->data, dst->length, 0);
  dst->flags |= 0x10020000u;
  return r;
}
