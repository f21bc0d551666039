// KVJPEG_Encode: 2vuy or 32-bit frames into records of any layout; libjpeg
// writes entropy-coded data only and the layout writer every header.
#include <algorithm>

#include "glue.h"
#include "kvjpeg.h"
#include "kvjpeg_internal.h"
#include "pixconv.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvjpeg {

namespace {

// Studio to full range for 2vuy rows of layouts whose decodes rescale.
struct ToFull {
  uint8_t y[256], c[256];
  ToFull()
  {
    for (int v = 0; v < 256; ++v) {
      uint8_t p[2] = {uint8_t(v), uint8_t(v)};
      ccnvt_2vuy_scale(p, 2, 1);
      c[v] = p[0];
      y[v] = p[1];
    }
  }
};

struct EncodeState {
  JpegFrameContext* c;
  DFRAME* dst;
  DFRAME* src;
  uint32_t flags, width, height;
  LayoutWriter writer;
  const uint8_t* luma;
  const uint8_t* chroma;
  int32_t blackLines, fieldCount;
  uint32_t codecCode, quality, singleFieldHeight;
  bool rescale;
  bool raw = false;             // 2vuy handed to libjpeg as planes
  std::vector<uint8_t> row;     // one input row as libjpeg reads it
  std::vector<uint8_t> planes;  // 8 rows of Y, Cb and Cr for raw input
  std::vector<uint8_t> scratch; // output of a field that cannot start inside dst
  JmpErrorMgr err;
  FixedDest dest;
  jpeg_compress_struct cj;
  bool created = false;
  uint8_t* end = nullptr;
};

bool avrJoinCode(uint32_t code)
{
  return (code >= 0x88000000u && code <= 0x8800001Eu) || (code >= 0x88100000u && code <= 0x8810001Eu);
}

void callerTables(EncodeState& st, FieldSlot& slot)
{
  if (st.codecCode < 0x88000000u)
    return;
  const uint8_t* t[2] = {st.luma, st.chroma};
  for (int i = 0; i < 2; ++i) {
    if (!t[i] || !st.cj.quant_tbl_ptrs[i])
      continue;
    for (int k = 0; k < 64; ++k)
      st.cj.quant_tbl_ptrs[i]->quantval[kZigzagToNatural[k]] = UINT16(std::max<int>(1, t[i][k]));
    slot.tables[i][0] = uint8_t(i);
    memcpy(slot.tables[i] + 1, t[i], 64);
  }
}

// The compressor's tables (natural order) into the slot's buffers, zigzag.
void keepTables(EncodeState& st, FieldSlot& slot)
{
  for (int i = 0; i < 2; ++i) {
    slot.tables[i][0] = uint8_t(i);
    const JQUANT_TBL* q = st.cj.quant_tbl_ptrs[i];
    for (int k = 0; k < 64; ++k)
      slot.tables[i][1 + k] = uint8_t(q ? std::min<int>(255, q->quantval[kZigzagToNatural[k]]) : 1);
  }
  slot.luma = slot.tables[0];
  slot.chroma = slot.tables[1];
  slot.hasTables = true;
}

// One input row from the source (or black) in libjpeg's input form.
void inputRow(EncodeState& st, const uint8_t* in)
{
  const uint32_t iw = st.cj.image_width;
  uint8_t* o = st.row.data();
  static const ToFull full;
  if (!(st.flags & 1)) {
    if (!in) {
      memset(o, 0, size_t(iw) * 4);
      return;
    }
    memcpy(o, in, size_t(st.width) * 4);
    for (uint32_t x = st.width; x < iw; ++x)
      memcpy(o + x * 4, in + (st.width - 1) * 4, 4);
    return;
  }
  for (uint32_t x = 0; x < iw; ++x) {
    const uint32_t sx = std::min(x, st.width - 1);
    uint8_t y, cb, cr;
    if (!in) {
      y = 16;
      cb = cr = 128;
    } else {
      const uint8_t* p = in + (sx & ~1u) * 2;
      cb = p[0];
      cr = p[2];
      y = (sx & 1) ? p[3] : p[1];
      if (sx + 1 == st.width && (sx & 1) == 0 && (st.width & 1)) {
        y = p[1];
        cr = sx >= 2 ? p[-2] : 128; // an odd last column has no Cr of its own
      }
    }
    if (st.rescale) {
      y = full.y[y];
      cb = full.c[cb];
      cr = full.c[cr];
    }
    o[x * 3] = y;
    o[x * 3 + 1] = cb;
    o[x * 3 + 2] = cr;
  }
}

// One 2vuy row (or black) as planes: Y at full width, Cb and Cr at half,
// right edge repeated to the coded width. The same samples libjpeg's own
// conversion and 2:1 averaging take from inputRow's row, since both columns
// of a pair carry the pair's chroma. An odd last column has no Cr of its
// own: it takes the pair before it (grey when there is none).
void inputPlanes(EncodeState& st, const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr)
{
  static const ToFull full;
  const uint32_t iw = st.cj.image_width;
  const uint32_t w = st.width;
  if (!in) {
    memset(y, st.rescale ? full.y[16] : 16, iw);
    memset(cb, st.rescale ? full.c[128] : 128, iw / 2);
    memset(cr, st.rescale ? full.c[128] : 128, iw / 2);
    return;
  }
  const uint32_t pairs = w / 2;
  uint32_t j = 0;
  if (st.rescale) {
    for (; j < pairs; ++j) {
      const uint8_t* p = in + 4 * j;
      cb[j] = full.c[p[0]];
      y[2 * j] = full.y[p[1]];
      cr[j] = full.c[p[2]];
      y[2 * j + 1] = full.y[p[3]];
    }
  } else {
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi16(0x00FF);
    for (; j + 8 <= pairs; j += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * j + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * j),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
      const __m128i c = _mm_packus_epi16(_mm_and_si128(a, lo), _mm_and_si128(b, lo)); // Cb Cr Cb Cr ...
      const __m128i both = _mm_packus_epi16(_mm_and_si128(c, lo), _mm_srli_epi16(c, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + j), both);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + j), _mm_unpackhi_epi64(both, both));
    }
#endif
    for (; j < pairs; ++j) {
      const uint8_t* p = in + 4 * j;
      cb[j] = p[0];
      y[2 * j] = p[1];
      cr[j] = p[2];
      y[2 * j + 1] = p[3];
    }
  }
  auto map = [&](const uint8_t* t, uint8_t v) { return st.rescale ? t[v] : v; };
  uint32_t x = 2 * pairs;
  if (w & 1) {
    const uint8_t* p = in + 2 * (w - 1);
    cb[pairs] = map(full.c, p[0]);
    cr[pairs] = w >= 3 ? map(full.c, p[-2]) : map(full.c, 128);
    y[w - 1] = map(full.y, p[1]);
    x = w + 1;
  }
  // Past the picture: the last column repeated.
  for (uint32_t k = w; k < iw; ++k)
    y[k] = y[w - 1];
  for (uint32_t k = (x + 1) / 2; k < iw / 2; ++k) {
    cb[k] = cb[(w - 1) / 2];
    cr[k] = cr[(w - 1) / 2];
  }
}

// Trailer of a field: the data length grows by what is added.
void trailer(EncodeState& st, FieldSlot& slot, bool secondField)
{
  uint8_t* p = slot.dataStart + slot.length;
  uint8_t* limit = st.c->outLimit;
  auto put = [&](uint8_t b) {
    if (p < limit)
      *p++ = b;
    else
      longjmp(st.err.jump, 2);
  };
  const uint32_t code = st.codecCode;
  const bool avr1 = code >= 0x88000000u && code <= 0x8800001Eu;
  const bool avr3 = code >= 0x88100000u && code <= 0x8810001Eu;
  if (avr1 || avr3) {
    const uint32_t pad = 4 - ((slot.length + 2) & 3);
    for (uint32_t i = 0; i < pad; ++i)
      put(0xFF);
    put(0xFF);
    put(0xD1);
    if (avr3 && (secondField || st.fieldCount == 1)) {
      put(0xFF);
      put(0xD9);
    }
    slot.length = uint32_t(p - slot.dataStart);
    slot.fill = 0;
  } else if ((code & 0xFF0FFF00u) == 0x88000000u) {
    put(0xFF);
    put(0xD9);
    slot.length = uint32_t(p - slot.dataStart);
    slot.fill = 0;
  } else {
    put(0xFF);
    put(0xD9);
    slot.length = uint32_t(p - slot.dataStart);
    uint32_t f = 0;
    while ((slot.length + f) % 4) {
      put(0xFF);
      ++f;
    }
    slot.fill = f;
  }
}

// Compresses one field of the source into slot s with its data at dataStart.
void compressField(EncodeState& st, int s, uint8_t* dataStart, const uint8_t* srcPos, size_t step, uint32_t black,
                   bool joinRst1, bool secondField)
{
  JpegFrameContext& c = *st.c;
  FieldSlot& slot = c.slot[s];
  uint8_t* dst0 = st.dst->data;
  uint8_t* outAt = dataStart - 2;
  uint8_t* limit = c.outLimit;
  if (dataStart < dst0 + 2) { // no room for the SOI in front: compress aside
    outAt = st.scratch.data();
    limit = outAt + st.scratch.size();
  }
  jpeg_mem_stdio_dest(&st.cj, &st.dest, outAt, size_t(limit - outAt));
  jpeg_start_compress(&st.cj, TRUE);
  if (joinRst1 && outAt == dataStart - 2)
    dataStart[-1] = 0xD1;
  jinit_no_marker_writer(&st.cj);
  const uint8_t* srcEnd = st.src->data + st.src->length;
  const size_t rowIn = size_t(st.width) * ((st.flags & 1) ? 2 : 4);
  if (st.raw) {
    const size_t iw = st.cj.image_width;
    JSAMPROW yRows[DCTSIZE], cbRows[DCTSIZE], crRows[DCTSIZE];
    for (int i = 0; i < DCTSIZE; ++i) {
      yRows[i] = st.planes.data() + iw * i;
      cbRows[i] = st.planes.data() + iw * DCTSIZE + iw / 2 * i;
      crRows[i] = st.planes.data() + iw * DCTSIZE + iw / 2 * (DCTSIZE + i);
    }
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    while (st.cj.next_scanline < st.cj.image_height) {
      for (uint32_t i = 0; i < DCTSIZE; ++i) {
        const bool useBlack =
            st.cj.next_scanline + i < black || srcPos >= srcEnd || size_t(srcEnd - srcPos) < rowIn;
        inputPlanes(st, useBlack ? nullptr : srcPos, yRows[i], cbRows[i], crRows[i]);
        if (!useBlack)
          srcPos += step;
      }
      jpeg_write_raw_data(&st.cj, planes, DCTSIZE);
    }
  } else {
    // 32-bit rows as wide as the coded picture go to libjpeg where they are.
    const bool direct = !(st.flags & 1) && st.cj.image_width == st.width;
    JSAMPROW rows[1] = {st.row.data()};
    while (st.cj.next_scanline < st.cj.image_height) {
      const bool useBlack = st.cj.next_scanline < black || srcPos >= srcEnd || size_t(srcEnd - srcPos) < rowIn;
      if (direct && !useBlack)
        rows[0] = const_cast<JSAMPROW>(srcPos);
      else {
        rows[0] = st.row.data();
        inputRow(st, useBlack ? nullptr : srcPos);
      }
      if (!useBlack)
        srcPos += step;
      jpeg_write_scanlines(&st.cj, rows, 1);
    }
  }
  jpeg_finish_compress(&st.cj);
  const uint8_t* written = st.dest.pub.next_output_byte;
  if (outAt != dataStart - 2) {
    // Data compressed aside: the slot reads it from there; the writer copies it.
    slot.data = outAt + 2;
    slot.dataStart = const_cast<uint8_t*>(slot.data);
    slot.length = uint32_t(written - slot.data);
    uint8_t* const keepLimit = c.outLimit;
    c.outLimit = st.scratch.data() + st.scratch.size();
    trailer(st, slot, secondField);
    c.outLimit = keepLimit;
  } else {
    slot.data = dataStart;
    slot.dataStart = dataStart;
    slot.length = uint32_t(written - dataStart);
    trailer(st, slot, secondField);
  }
  slot.mode = kModeStuffed;
  slot.hasScan = true;
  keepTables(st, slot);
}

uint32_t runEncode(EncodeState* st)
{
  JpegFrameContext& c = *st->c;
  if (setjmp(st->err.jump)) {
    if (st->created)
      jpeg_destroy_compress(&st->cj);
    st->created = false;
    LogIjg("KVJpeg:IJG(0x%lX)", kIjgError);
    return kIjgError;
  }
  const int fields = st->fieldCount >= 2 ? 2 : 1;
  const int32_t black = st->fieldCount >= 2 ? st->blackLines / 2 : st->blackLines;
  const int32_t fieldLines = int32_t(st->height) / std::max(1, st->fieldCount);
  const int32_t coded = black + fieldLines;
  st->cj.err = jpeg_jmp_error(&st->err);
  jpeg_create_compress(&st->cj);
  st->created = true;
  st->cj.image_width = (st->width + 15) / 16 * 16;
  st->cj.image_height = (uint32_t(std::abs(coded)) + 7) / 8 * 8;
  if (st->flags & 1) {
    st->cj.input_components = 3;
    st->cj.in_color_space = JCS_YCbCr;
  } else {
    st->cj.input_components = 4;
    st->cj.in_color_space = JCS_EXT_BGRX;
  }
  jpeg_set_defaults(&st->cj);
  int q = int(st->quality > 0x7FFFFFFFu ? 0 : st->quality) / 100;
  if (q <= 0)
    q = 100;
  jpeg_set_quality(&st->cj, std::min(q, 100), TRUE);
  jpeg_default_colorspace(&st->cj);
  st->cj.comp_info[0].v_samp_factor = 1;
  st->cj.dct_method = JDCT_ISLOW;
  st->cj.write_JFIF_header = FALSE;
  st->cj.write_Adobe_marker = FALSE;
  st->row.assign(size_t(st->cj.image_width) * 4 + 16, 0);
  // 2vuy is 4:2:2 already: libjpeg takes the planes, no conversion or
  // downsampling of its own (image width and height are whole blocks).
  const jpeg_component_info* ci = st->cj.comp_info;
  st->raw = (st->flags & 1) && st->cj.num_components == 3 && ci[0].h_samp_factor == 2 &&
            ci[0].v_samp_factor == 1 && ci[1].h_samp_factor == 1 && ci[1].v_samp_factor == 1 &&
            ci[2].h_samp_factor == 1 && ci[2].v_samp_factor == 1 && st->cj.image_height % DCTSIZE == 0;
  st->cj.raw_data_in = st->raw ? TRUE : FALSE;
  if (st->raw)
    st->planes.assign(size_t(st->cj.image_width) * 2 * DCTSIZE + 64, 0);

  const int first = int(st->writer(c, nullptr, 0x1000) & 1);
  const uint32_t headerSize = uint32_t(st->writer(c, nullptr, 0));
  uint8_t* dst0 = st->dst->data;
  const bool single2vuy = (st->flags & 1) && st->fieldCount == 1 && st->singleFieldHeight > st->height;
  const size_t stride = size_t(st->width) * ((st->flags & 1) ? (single2vuy ? 4 : 2) : 4);
  FieldSlot& a = c.slot[first];
  a.fieldStart = dst0;
  if (headerSize + 2 > st->dst->capacity)
    longjmp(st->err.jump, 2);
  callerTables(*st, a);
  compressField(*st, first, dst0 + headerSize, st->src->data + (first == 1 ? stride : 0),
                size_t(std::max(1, st->fieldCount)) * stride, uint32_t(std::max(0, black)), false, false);
  uintptr_t end = st->writer(c, dst0, 0x11);
  if (!end)
    longjmp(st->err.jump, 3);
  if (fields == 2) {
    const int second = first ^ 1;
    FieldSlot& b = c.slot[second];
    b.fieldStart = reinterpret_cast<uint8_t*>(end);
    uint8_t* dataStart = reinterpret_cast<uint8_t*>(end) + st->writer(c, nullptr, uint32_t(second));
    if (dataStart + 2 > c.outLimit)
      longjmp(st->err.jump, 2);
    callerTables(*st, b);
    const size_t step2 = size_t(st->width) * ((st->flags & 1) ? 2 : 4);
    // Fields without a header of their own continue the first field's
    // stream behind an RST1 marker (the AVR codes join them so always).
    const bool join = avrJoinCode(st->codecCode) || st->writer(c, nullptr, 1) == 0;
    compressField(*st, second, dataStart, st->src->data + (second == 1 ? step2 : 0), 2 * step2,
                  uint32_t(std::max(0, black)), join, true);
    end = st->writer(c, dst0, 0x22);
    if (!end)
      longjmp(st->err.jump, 3);
  }
  st->end = reinterpret_cast<uint8_t*>(end);
  jpeg_destroy_compress(&st->cj);
  st->created = false;
  return kOk;
}

} // namespace

uint32_t EncodeFields(JpegFrameContext& c, DFRAME* dst, DFRAME* src, uint32_t flags, uint32_t width, uint32_t height,
                      LayoutWriter writer, const uint8_t* luma, const uint8_t* chroma, int32_t blackLines,
                      int32_t fieldCount, uint32_t codecCode, uint32_t quality, uint32_t singleFieldHeight)
{
  InitFrameContext(c);
  const int32_t fc = std::max(1, fieldCount);
  c.width = width;
  c.height = (uint32_t(int32_t(height) / fc + blackLines / fc) + 7) / 8 * 8;
  c.outLimit = dst->data + dst->capacity;
  EncodeState st;
  st.c = &c;
  st.dst = dst;
  st.src = src;
  st.flags = flags;
  st.width = width;
  st.height = height;
  st.writer = writer;
  st.luma = luma;
  st.chroma = chroma;
  st.blackLines = blackLines;
  st.fieldCount = fieldCount;
  st.codecCode = codecCode;
  st.quality = quality;
  st.singleFieldHeight = singleFieldHeight;
  // 2vuy samples of layouts whose decodes map full to studio range are
  // mapped back while they are read (the caller's frame stays as it is).
  JpegFrameContext probe;
  probe.layoutClass = flags & 0xFF00;
  probe.width = width;
  st.rescale = (flags & 1) && NeedsNoRescale(probe) == 0;
  st.scratch.assign(size_t(width + 16) * 16 * ((height / 8) + 4) + 65536, 0);
  const uint32_t r = runEncode(&st);
  if (r == kOk && !c.cannotWrite)
    dst->length = uint32_t(st.end - dst->data);
  if (r == kOk && c.cannotWrite) {
    LogWarning("Tables or segments the layout cannot carry");
    return kInvalid;
  }
  return r;
}

} // namespace kvjpeg

using namespace kvjpeg;

KVJPEG_API uint32_t KVJPEG_Encode(DFRAME* src, DFRAME* dst, uint32_t flags, uint32_t width, uint32_t height,
                                  uint32_t ignored, uint8_t* lumaTable, uint8_t* chromaTable, int32_t blackLines,
                                  int32_t fieldCount, uint32_t codecCode, uint32_t quality, uint32_t singleFieldHeight)
{
  (void)ignored;
  FirstFieldSetting();
  if (!src || !dst || !src->data || !dst->data || width == 0 || width > 65500 || height == 0 || height > 65500)
    return kInvalid;
  JpegFrameContext c;
  const uint32_t r = EncodeFields(c, dst, src, flags, width, height, SelectLayoutWriter(flags), lumaTable,
                                  chromaTable, blackLines, fieldCount, codecCode, quality, singleFieldHeight);
  dst->flags |= 0x10020000u;
  return r;
}
