// KVJPEG_Transcode and KVJPEG_ChangeField: records into other layouts by
// rewrapping the fields' entropy data, or, to and from the AVR layouts,
// through DCT coefficients requantised and shifted by one block row.
#include <algorithm>
#include <tuple>

#include "glue.h"

extern "C" {
#include <jpegint.h>
}
#include "kvjpeg.h"
#include "kvjpeg_internal.h"

namespace kvjpeg {

int PrimeDecompressor(JpegFrameContext& c, j_decompress_ptr d, uint32_t slotFlags, std::vector<uint8_t>& header,
                      PartsSource* src);

namespace {

bool isAvr(uint32_t flags) { return flags == 0x2100 || flags == 0x2300; }

enum class Shift { None, Down, Up };

int32_t requant(int32_t coef, int32_t from, int32_t to, bool dc)
{
  const int32_t p = coef * from;
  const int32_t q = std::max(1, to);
  int32_t v = p >= 0 ? (p + q / 2) / q : -((-p + q / 2) / q);
  (void)dc;
  return std::clamp(v, -1023, 1023);
}

// Destination block rows from source rows (r, r - 1 with a black row 0, or
// r + 1), coefficients requantised from the source's tables to the
// destination's in 32 bits, rounded and clamped to the baseline range.
void requantize(j_decompress_ptr d, j_compress_ptr cj, jvirt_barray_ptr* srcArrays, jvirt_barray_ptr* dstArrays,
                Shift shift)
{
  for (int ci = 0; ci < cj->num_components && ci < d->num_components; ++ci) {
    const jpeg_component_info* sc = d->comp_info + ci;
    const jpeg_component_info* dc = cj->comp_info + ci;
    const JQUANT_TBL* sq = sc->quant_table;
    const JQUANT_TBL* dq = cj->quant_tbl_ptrs[dc->quant_tbl_no];
    if (!sq || !dq)
      continue;
    const JDIMENSION cols = std::min(sc->width_in_blocks, dc->width_in_blocks);
    // Equal tables of non-zero steps requantise to the coefficient itself:
    // the common rewrap then costs a clamp, not a division, a coefficient.
    bool same = true;
    for (int k = 0; k < DCTSIZE2 && same; ++k)
      same = sq->quantval[k] == dq->quantval[k] && sq->quantval[k] != 0;
    for (JDIMENSION r = 0; r < dc->height_in_blocks; ++r) {
      JBLOCKARRAY out = (*cj->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cj), dstArrays[ci], r, 1, TRUE);
      int64_t sr = int64_t(r) + (shift == Shift::Down ? -1 : shift == Shift::Up ? 1 : 0);
      if (sr >= int64_t(sc->height_in_blocks))
        sr = -2; // past the source: black
      if (sr < 0) {
        for (JDIMENSION b = 0; b < dc->width_in_blocks; ++b) {
          memset(out[0][b], 0, sizeof(JBLOCK));
          if (ci == 0)
            out[0][b][0] = JCOEF(requant(-896, 1, dq->quantval[0], true));
        }
        continue;
      }
      JBLOCKARRAY in =
          (*d->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(d), srcArrays[ci], JDIMENSION(sr), 1, FALSE);
      for (JDIMENSION b = 0; b < dc->width_in_blocks; ++b) {
        const JDIMENSION sb = std::min(b, cols ? cols - 1 : 0);
        if (same) {
          for (int k = 0; k < DCTSIZE2; ++k)
            out[0][b][k] = JCOEF(std::clamp<int32_t>(in[0][sb][k], -1023, 1023));
          continue;
        }
        for (int k = 0; k < DCTSIZE2; ++k)
          out[0][b][k] = JCOEF(requant(in[0][sb][k], sq->quantval[k], dq->quantval[k], k == 0));
      }
    }
  }
}

// Offset of the entropy-coded data in a baseline image: behind its SOS.
size_t findScanData(const uint8_t* p, size_t n)
{
  size_t i = 2;
  while (i + 4 <= n) {
    if (p[i] != 0xFF)
      return 0;
    const uint8_t m = p[i + 1];
    if (m == 0xFF) {
      ++i;
      continue;
    }
    const size_t len = be16(p + i + 2);
    if (m == 0xDA)
      return i + 2 + len <= n ? i + 2 + len : 0;
    i += 2 + len;
  }
  return 0;
}

struct TranscodeState {
  JpegFrameContext* c;
  DFRAME* dst;
  uint32_t srcFlags, dstFlags;
  LayoutWriter writer;
  const uint8_t* luma;
  const uint8_t* chroma;
  int32_t linesRemoved, linesAdded, fieldCount;
  std::vector<uint8_t> header;
  std::vector<uint8_t> temp[2];
  JmpErrorMgr derr, cerr;
  PartsSource src;
  FixedDest dest;
  jpeg_decompress_struct d;
  jpeg_compress_struct cj;
  bool dCreated = false, cCreated = false;
  uint8_t* end = nullptr;
  uint32_t failure = 0;
};

void fieldTail(TranscodeState& st, FieldSlot& sl, uint8_t* data, uint8_t* end, const uint8_t* limit, int l)
{
  auto put = [&](uint8_t*& p, uint8_t b) {
    if (p >= limit)
      longjmp(st.cerr.jump, 2);
    *p++ = b;
  };
  const uint32_t df = st.dstFlags & 0xFF00;
  if (df >= 0x2100 && df <= 0x2400) {
    uint8_t* p = end - 2;
    const uint32_t pad = 4 - uint32_t((end - data) % 4);
    for (uint32_t i = 0; i < pad; ++i)
      put(p, 0xFF);
    put(p, 0xFF);
    if (df == 0x2100) {
      put(p, 0xD1);
    } else if (df == 0x2300) {
      put(p, 0xD1);
      if (l == 1 || st.fieldCount == 1) {
        put(p, 0xFF);
        put(p, 0xD9);
      }
    } else {
      put(p, 0xD9);
    }
    sl.length = uint32_t(p - data);
    sl.fill = 0;
  } else {
    sl.length = uint32_t(end - data);
    uint8_t* p = end;
    uint32_t f = 0;
    while ((sl.length + f) % 4) {
      put(p, 0xFF);
      ++f;
    }
    sl.fill = f;
  }
}

// Room for the coefficient arrays of one field, source and destination
// each: far above a 4096 x 2160 field's 36 MB.
constexpr long kMaxCoefficientBytes = 256L << 20;

// A Huffman-coded block takes at least one bit, so a record of n bytes
// holds at most 8n blocks of 128 bytes each: a frame header claiming far
// more than its data can carry is damaged, and without this bound a few
// hundred bytes would make the call decode and requantise up to the
// bound above. The slack covers any field up to 1920 x 1080.
long CoefficientBudget(size_t recordBytes)
{
  const long need = (16L << 20) + long(std::min<size_t>(recordBytes, size_t(kMaxCoefficientBytes))) * 1024;
  return std::min(need, kMaxCoefficientBytes);
}

uint32_t runTranscode(TranscodeState* st)
{
  JpegFrameContext& c = *st->c;
  if (setjmp(st->cerr.jump)) {
    if (st->dCreated)
      jpeg_destroy_decompress(&st->d);
    if (st->cCreated)
      jpeg_destroy_compress(&st->cj);
    st->dCreated = st->cCreated = false;
    LogIjg("KVJpeg:IJG(0x%lX)", kIjgError);
    return kIjgError;
  }
  st->d.err = jpeg_jmp_error(&st->cerr);
  jpeg_create_decompress(&st->d);
  st->dCreated = true;
  st->cj.err = jpeg_jmp_error(&st->cerr);
  jpeg_create_compress(&st->cj);
  st->cCreated = true;
  // Coefficient arrays follow the frame header's size, which a damaged
  // record may put at 65500 x 65500: past this the library's error exit
  // ends the call instead of the process running out of memory.
  const long budget = CoefficientBudget(size_t(c.recordEnd - c.record));
  st->d.mem->max_memory_to_use = budget;
  st->cj.mem->max_memory_to_use = budget;

  const bool single = c.slot[0].data == c.slot[1].data;
  const int n = (single || st->fieldCount == 1) ? 1 : 2;
  const int32_t U = single ? 1 : 2;
  const bool srcAvr = isAvr(st->srcFlags), dstAvr = isAvr(st->dstFlags);
  // Every field gets the destination geometry, known before the first is
  // coded, so the writer's field order follows the height it writes.
  const uint32_t fieldHeight = c.height;
  Shift shift = Shift::None;
  uint32_t height = fieldHeight;
  if (!srcAvr && dstAvr) {
    const int64_t r = int64_t(fieldHeight) + st->linesAdded - st->linesRemoved / U;
    height = uint32_t(std::clamp<int64_t>(r, 8, 65500));
    shift = Shift::Down;
  } else if (srcAvr && !dstAvr) {
    shift = Shift::Up;
    height = height > 8 ? height - 8 : 8;
  }
  c.height = height;
  int l = int(st->writer(c, nullptr, 0x1000) & 1);
  uintptr_t end = 0;
  for (int k = 0; k < n; ++k) {
    FieldSlot& sl = c.slot[l];
    if (PrimeDecompressor(c, &st->d, uint32_t(l), st->header, &st->src) != 0) {
      const uint8_t* start = sl.fieldStart ? sl.fieldStart : sl.data;
      const size_t nbytes =
          std::min<size_t>(size_t(c.recordEnd - start), size_t(sl.fill) + sl.length + c.headerSize);
      jpeg_parts_src(&st->d, &st->src, start, nbytes);
    }
    jpeg_read_header(&st->d, TRUE);
    jvirt_barray_ptr* srcArrays = jpeg_read_coefficients(&st->d);
    jpeg_copy_critical_parameters(&st->d, &st->cj);
    // Arrays of the destination geometry from the compressor's pool.
    st->cj.image_height = height;
    jvirt_barray_ptr dstArrays[MAX_COMPONENTS] = {};
    int maxV = 1;
    for (int ci = 0; ci < st->cj.num_components; ++ci)
      maxV = std::max(maxV, st->cj.comp_info[ci].v_samp_factor);
    int maxH = 1;
    for (int ci = 0; ci < st->cj.num_components; ++ci)
      maxH = std::max(maxH, st->cj.comp_info[ci].h_samp_factor);
    for (int ci = 0; ci < st->cj.num_components; ++ci) {
      const jpeg_component_info* ci0 = st->cj.comp_info + ci;
      const JDIMENSION wb = JDIMENSION(jdiv_round_up(long(st->cj.image_width) * ci0->h_samp_factor, long(maxH) * 8));
      const JDIMENSION hb = JDIMENSION(jdiv_round_up(long(height) * ci0->v_samp_factor, long(maxV) * 8));
      dstArrays[ci] = (*st->cj.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&st->cj), JPOOL_IMAGE, TRUE,
                                                         JDIMENSION(jround_up(long(wb), ci0->h_samp_factor)),
                                                         JDIMENSION(jround_up(long(hb), ci0->v_samp_factor)),
                                                         JDIMENSION(ci0->v_samp_factor));
    }
    std::vector<uint8_t>& temp = st->temp[k];
    jpeg_mem_stdio_dest(&st->cj, &st->dest, temp.data(), temp.size());
    const uint32_t df = st->dstFlags & 0xFF00;
    if ((df == 0x2100 || df == 0x2200 || df == 0x2400) && st->luma && st->chroma) {
      const uint8_t* t[2] = {st->luma, st->chroma};
      for (int i = 0; i < 2; ++i) {
        if (!st->cj.quant_tbl_ptrs[i])
          st->cj.quant_tbl_ptrs[i] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&st->cj));
        for (int q = 0; q < 64; ++q)
          st->cj.quant_tbl_ptrs[i]->quantval[kZigzagToNatural[q]] = UINT16(std::max<int>(1, t[i][q]));
      }
    }
    jpeg_write_coefficients(&st->cj, dstArrays);
    requantize(&st->d, &st->cj, srcArrays, dstArrays, shift);
    // The field's tables for the layout writer.
    for (int i = 0; i < 2; ++i) {
      sl.tables[i][0] = uint8_t(i);
      const JQUANT_TBL* q = st->cj.quant_tbl_ptrs[i] ? st->cj.quant_tbl_ptrs[i] : st->cj.quant_tbl_ptrs[0];
      for (int z = 0; z < 64; ++z)
        sl.tables[i][1 + z] = uint8_t(std::min<int>(255, q->quantval[kZigzagToNatural[z]]));
    }
    sl.luma = sl.tables[0];
    sl.chroma = sl.tables[1];
    jpeg_finish_compress(&st->cj);
    jpeg_abort_decompress(&st->d);
    c.height = height;
    const uint8_t* written = st->dest.pub.next_output_byte;
    const size_t at = findScanData(temp.data(), size_t(written - temp.data()));
    if (!at)
      longjmp(st->cerr.jump, 3);
    sl.data = temp.data() + at;
    sl.mode = kModeStuffed;
    sl.fill = 0;
    sl.fieldStart = nullptr;
    fieldTail(*st, sl, temp.data() + at, const_cast<uint8_t*>(written), temp.data() + temp.size(), l);
    const uint32_t actions = (k == 0 && !(df == 0x2100 && l == 1)) ? 0x11 : 0x22;
    end = st->writer(c, st->dst->data, actions);
    if (!end)
      longjmp(st->cerr.jump, 4);
    l ^= 1;
  }
  if (n == 1 && st->fieldCount == 2) {
    const uint32_t df = st->dstFlags & 0xFF00;
    int from = 0, to = 1;
    if (st->srcFlags == 0x2100)
      std::tie(from, to) = (df == 0x2400 || df == 0x2200) ? std::pair{1, 0} : std::pair{0, 1};
    else
      std::tie(from, to) = df == 0x2200 ? std::pair{1, 0} : std::pair{0, 1};
    FieldSlot& a = c.slot[from];
    FieldSlot& b = c.slot[to];
    b.luma = a.luma;
    b.chroma = a.chroma;
    b.data = a.data;
    b.length = a.length;
    b.fill = a.fill;
    b.mode = a.mode;
    // The copy is the second field written: a join marker becomes its end.
    if (df == 0x2300 && b.length >= 2 && b.data[b.length - 1] == 0xD1) {
      if (st->temp[1].size() < b.length + 4)
        longjmp(st->cerr.jump, 2);
      memcpy(st->temp[1].data(), b.data, b.length);
      b.data = st->temp[1].data();
      st->temp[1][b.length++] = 0xFF;
      st->temp[1][b.length++] = 0xD9;
    }
    end = st->writer(c, st->dst->data, 0x22);
    if (!end)
      longjmp(st->cerr.jump, 4);
  }
  st->end = reinterpret_cast<uint8_t*>(end);
  jpeg_destroy_decompress(&st->d);
  jpeg_destroy_compress(&st->cj);
  st->dCreated = st->cCreated = false;
  return kOk;
}

} // namespace

uint32_t TranscodeFields(JpegFrameContext& c, DFRAME* dst, uint32_t srcFlags, uint32_t dstFlags, LayoutWriter writer,
                         const uint8_t* luma, const uint8_t* chroma, int32_t linesRemoved, int32_t linesAdded,
                         int32_t fieldCount)
{
  for (int s = 0; s < 2; ++s)
    if (c.slot[s].mode != kModeStuffed) {
      const bool shared = c.slot[1].data == c.slot[0].data;
      ConvertSlotToStuffed(c, s);
      if (s == 0 && shared) {
        ShareFieldSlot(c, 0, 1);
        break;
      }
    }
  TranscodeState st;
  st.c = &c;
  st.dst = dst;
  st.srcFlags = srcFlags;
  st.dstFlags = dstFlags;
  st.writer = writer;
  st.luma = luma;
  st.chroma = chroma;
  st.linesRemoved = linesRemoved;
  st.linesAdded = linesAdded;
  st.fieldCount = fieldCount;
  // Re-coded fields with their standard headers; requantised to finer tables
  // they may grow (past this room the coder's error exit ends the call).
  // Nothing larger than the destination can be written to it.
  const size_t room = std::min(size_t(std::max(c.slot[0].length, c.slot[1].length)) * 4 +
                                   size_t(c.width + 16) * (c.height + 16) / 2 + 65536,
                               size_t(dst->capacity) + 65536);
  st.temp[0].assign(room, 0);
  st.temp[1].assign(room, 0);
  // The new data are coded with the standard tables and no restart interval.
  c.dht = kDefaultDht;
  c.dri = kDefaultDri;
  const uint32_t r = runTranscode(&st);
  if (r == kOk)
    dst->length = uint32_t(st.end - dst->data);
  return r;
}

} // namespace kvjpeg

using namespace kvjpeg;

KVJPEG_API uint32_t KVJPEG_Transcode(DFRAME* src, DFRAME* dst, uint32_t srcFlags, uint32_t dstFlags, uint32_t width,
                                     uint32_t height, uint8_t* lumaTable, uint8_t* chromaTable, int32_t linesRemoved,
                                     int32_t linesAdded, int32_t fieldCount)
{
  const LayoutWriter writer = SelectLayoutWriter(dstFlags);
  FirstFieldSetting();
  JpegFrameContext c;
  InitFrameContext(c);
  if (!src || !dst || !src->data || !dst->data || !ParseFrame(c, src->data, src->length)) {
    LogWarning("Bad Frame On Input");
    return kInvalid;
  }
  MarkLayoutFlags(c, src, dst);
  if (c.height == 0)
    c.height = height > 288 ? height / 2 : height;
  if (c.width == 0)
    c.width = width;
  c.outLimit = dst->data + dst->capacity;
  if (isAvr(srcFlags) || isAvr(dstFlags)) {
    const uint32_t r =
        TranscodeFields(c, dst, srcFlags, dstFlags, writer, lumaTable, chromaTable, linesRemoved, linesAdded, fieldCount);
    if (r == kOk && c.cannotWrite) {
      LogWarning("Tables or segments the layout cannot carry");
      return kInvalid;
    }
    dst->flags |= 0x10020000u;
    return r;
  }
  const uintptr_t end = writer(c, dst->data, fieldCount == 1 ? 0x11 : 0x33);
  if (!end || c.cannotWrite) {
    LogWarning(end ? "Tables or segments the layout cannot carry" : "Output frame too small for the record");
    return kInvalid;
  }
  dst->flags |= 0x10020000u;
  dst->length = uint32_t(reinterpret_cast<uint8_t*>(end) - dst->data);
  return kOk;
}

KVJPEG_API uint32_t KVJPEG_ChangeField(DFRAME* dst, uint32_t operation, DFRAME* src, uint32_t dstFlags, DFRAME* src2)
{
  FirstFieldSetting();
  JpegFrameContext a, b;
  InitFrameContext(a);
  InitFrameContext(b);
  if (!dst || !dst->data || !src || !src->data || !ParseFrame(a, src->data, src->length)) {
    LogWarning("Bad Frame On Input");
    return kInvalid;
  }
  const LayoutWriter writer = SelectLayoutWriter(dstFlags == 0xFFFFFFFFu ? a.layoutClass : dstFlags);
  auto move = [](FieldSlot& to, const FieldSlot& from) {
    to.luma = from.luma;
    to.chroma = from.chroma;
    to.fieldStart = from.fieldStart;
    to.data = from.data;
    to.length = from.length;
    to.fill = from.fill;
    to.mode = from.mode; // the data keep their own form
  };
  if (operation >= 5 && operation <= 8 && !src2)
    operation = 2;
  if (operation >= 5 && operation <= 8 && (!src2->data || !ParseFrame(b, src2->data, src2->length))) {
    LogWarning("Bad Frame On Input");
    return kInvalid;
  }
  switch (operation) {
  case 1: move(a.slot[1], a.slot[0]); break;
  case 2:
  case 4: move(a.slot[0], a.slot[1]); break;
  case 3: {
    FieldSlot t;
    move(t, a.slot[0]);
    move(a.slot[0], a.slot[1]);
    move(a.slot[1], t);
    break;
  }
  case 5: move(a.slot[1], b.slot[1]); break;
  case 6: move(a.slot[1], b.slot[0]); break;
  case 7: move(a.slot[0], b.slot[1]); break;
  case 8: move(a.slot[0], b.slot[0]); break;
  default: break;
  }
  a.outLimit = dst->data + dst->capacity;
  const uintptr_t end = writer(a, dst->data, 0x33);
  if (!end || a.cannotWrite) {
    LogWarning(end ? "Tables or segments the layout cannot carry" : "Output frame too small for the record");
    return kInvalid;
  }
  dst->length = uint32_t(reinterpret_cast<uint8_t*>(end) - dst->data);
  return kOk;
}
