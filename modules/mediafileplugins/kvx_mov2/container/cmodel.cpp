// Colour models: ids, names and properties, the conversions the converters
// perform and their prices, the choice of the cheapest model, and frame rows
// allocated, cleared and copied in a model.
#include "kvqt_private.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

// For planar models, bytes is the size of one sample in a plane, not of a whole pixel. Bits can
// also differ from the storage size: model 5 has 24 bits in 4 bytes.
struct Model {
  int32_t id;
  const char* name;
  int bits, bytes;
  int h, v;   // chroma subsampling
};

// Row order matters to the index functions and does not follow the ids: index 10 holds id 13. The
// last row is the fallback for failed lookups, so the scans stop at 22. A new row must go before
// it, and the literal 22 and 23 bounds in this file must grow with it.
constexpr Model kModels[23] = {
    {1, "Compressed", 0, 1, 1, 1},
    {2, "16 bpp RGB 565", 16, 2, 1, 1},
    {3, "16 bpp BGR 565", 16, 2, 1, 1},
    {4, "24 bpp BGR", 24, 3, 1, 1},
    {5, "32 bpp BGR", 24, 4, 1, 1},
    {6, "24 bpp RGB", 24, 3, 1, 1},
    {7, "32 bpp RGBA", 32, 4, 1, 1},
    {8, "48 bpp RGB", 48, 6, 1, 1},
    {9, "64 bpp RGBA", 64, 8, 1, 1},
    {10, "32 bpp YUVA", 32, 4, 1, 1},
    {13, "YUV 4:2:2 packed (YUY2)", 24, 2, 2, 1},
    {14, "YUV 4:2:0 planar", 24, 1, 2, 2},
    {15, "YUV 4:2:2 planar", 24, 1, 2, 1},
    {16, "YUV 4:4:4 planar", 24, 1, 1, 1},
    {21, "YUV 4:2:2 planar (16 bit)", 48, 2, 2, 1},
    {22, "YUV 4:4:4 planar (16 bit)", 48, 2, 1, 1},
    {23, "YUV 4:2:2 planar (10 bit)", 30, 2, 2, 1},
    {24, "YUV 4:2:2 planar (10 bit, jpeg)", 30, 2, 2, 1},
    {18, "YUV 4:2:0 planar (jpeg)", 24, 1, 2, 2},
    {19, "YUV 4:2:2 planar (jpeg)", 24, 1, 2, 1},
    {20, "YUV 4:4:4 planar (jpeg)", 24, 1, 1, 1},
    {17, "YUV 4:1:1 planar", 24, 1, 4, 1},
    {-1, "Undefined", 0, 1, 1, 1},
};

// Returns null for -1 as well as for unlisted ids, because the scan leaves out the fallback row.
const Model* find(int32_t id)
{
  for (int i = 0; i < 22; i++)
    if (kModels[i].id == id) return &kModels[i];
  return nullptr;
}

bool in(int v, std::initializer_list<int> list) { return std::find(list.begin(), list.end(), v) != list.end(); }
bool range(int v, int a, int b) { return v >= a && v <= b; }

}  // namespace

extern "C" int lkvqt_num_cmodels(void) { return 22; }
// Index 22 is accepted although the reported count is 22. It reaches the fallback row and so gives
// -1, the same as an index out of range.
extern "C" int32_t lkvqt_cmodel_by_index(int index) { return index >= 0 && index <= 22 ? kModels[index].id : -1; }
extern "C" const char* lkvqt_cmodel_name_by_index(int index)
{
  return index >= 0 && index <= 22 ? kModels[index].name : kModels[22].name;
}

extern "C" const char* lkvqt_cmodel_name(int32_t id)
{
  const Model* m = find(id);
  return m ? m->name : kModels[22].name;
}

// The match is exact and case-sensitive, against the full display name. The fallback name
// "Undefined" gives -1 because its row is not scanned.
extern "C" int32_t lkvqt_cmodel_from_name(const char* name)
{
  if (!name) return -1;
  for (int i = 0; i < 22; i++)
    if (!strcmp(kModels[i].name, name)) return kModels[i].id;
  return -1;
}

extern "C" int lkvqt_cmodel_bits(int32_t id)
{
  const Model* m = find(id);
  // Model 1 is in the table but has no fixed depth, so it takes the same warning and zero result
  // as an unlisted id.
  if (!m || id == 1) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_WARNING, "color", "Unknown colormodel (%d)\n", id);
    return 0;
  }
  return m->bits;
}

extern "C" int lkvqt_cmodel_bytes_per_pixel(int32_t id)
{
  const Model* m = find(id);
  // Unlisted ids give 1, never 0, so row sizes computed from this stay nonzero for a nonzero
  // width.
  return m && in(m->bytes, {2, 3, 4, 6, 8}) ? m->bytes : 1;
}

// For planar models this is the length of a luma row only: width 720 gives 720 for model 14 and
// 1440 for model 21.
extern "C" int lkvqt_cmodel_bytes_per_line(int32_t id, int width) { return width * lkvqt_cmodel_bytes_per_pixel(id); }
extern "C" int lkvqt_cmodel_has_alpha(int32_t id) { return in(id, {7, 9, 10}) ? 1 : 0; }
extern "C" int lkvqt_cmodel_is_rgb(int32_t id) { return range(id, 2, 9) ? 1 : 0; }
extern "C" int lkvqt_cmodel_is_yuv(int32_t id) { return id == 10 || range(id, 13, 24) ? 1 : 0; }
// Relies on the planar ids being contiguous from 14 to 24. The allocating, clearing and copying
// code branches on this to decide whether rows holds three planes or packed rows.
extern "C" int lkvqt_cmodel_planar(int32_t id) { return range(id, 14, 24) ? 1 : 0; }

extern "C" void lkvqt_cmodel_subsampling(int32_t id, int* h, int* v)
{
  const Model* m = find(id);
  if (h) *h = m ? m->h : 1;
  if (v) *v = m ? m->v : 1;
}

// The relation has a direction: 4 converts to 2, but 2 does not convert to 4. Equal ids pass
// before the switch, even when the id is unlisted.
extern "C" int lkvqt_cmodel_can_convert(int32_t a, int32_t b)
{
  if (a == b) return 1;
  switch (a) {
    case 2:
    case 3: return in(b, {6, 7});
    case 4: return in(b, {2, 3, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16});
    case 5: return in(b, {6, 7, 14});
    case 6: return in(b, {2, 3, 4, 5, 7, 8, 9, 10}) || range(b, 13, 24);
    case 7: return range(b, 2, 6) || in(b, {8, 9, 10}) || range(b, 13, 22);
    case 8: return range(b, 2, 7) || in(b, {10, 13, 14, 15, 16, 21, 22, 23, 24});
    case 9: return range(b, 2, 7) || in(b, {14, 15, 16});
    case 10: return range(b, 2, 7) || in(b, {13, 14, 15, 16});
    case 13: return range(b, 2, 8) || in(b, {10, 14, 15, 19});
    case 14: return range(b, 2, 10) || in(b, {13, 15, 16});
    case 15: return range(b, 2, 10) || in(b, {13, 14, 16, 19});
    case 16: return range(b, 2, 10) || in(b, {13, 14, 15});
    case 17:
    case 18:
    case 20: return in(b, {6, 7});
    case 19: return in(b, {6, 7, 13, 14, 15});
    case 21: return in(b, {6, 7, 8, 15});
    case 22: return in(b, {6, 7, 8, 16});
    case 23:
    case 24: return in(b, {6, 8});
    default: return 0;
  }
}

// Bit depth for the price rule without the unknown-model warning.
static int depth(int32_t id)
{
  const Model* m = find(id);
  return m ? m->bits : 0;
}

// Lower is cheaper, and the result says nothing about whether the conversion exists; best() checks
// that first. Going from 14 to 15 costs 1, from 14 to 6 costs 4, and from 21 to 6 costs 5 because
// 48 and 24 bits differ.
extern "C" int lkvqt_cmodel_price(int32_t a, int32_t b)
{
  if (a == b) return 0;
  bool a_known = lkvqt_cmodel_is_rgb(a) || lkvqt_cmodel_is_yuv(a), b_known = lkvqt_cmodel_is_rgb(b) || lkvqt_cmodel_is_yuv(b);
  if (!a_known) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_WARNING, "color",
                            "Input colorspace is neither RGB nor YUV, can't predict conversion price");
    return 7;
  }
  if (!b_known) {
    kvquicktime_log_message(nullptr, LKVQT_LOG_WARNING, "color",
                            "Output colorspace is neither RGB nor YUV, can't predict conversion price");
    return 7;
  }
  // Tested before the colour family, so gaining or losing alpha costs more than crossing between
  // RGB and YUV: 7 to 6 costs 6, while 14 to 6 costs 4.
  if (lkvqt_cmodel_has_alpha(a) != lkvqt_cmodel_has_alpha(b)) return 6;
  int extra = depth(a) != depth(b) ? 1 : 0;
  if (lkvqt_cmodel_is_rgb(a) != lkvqt_cmodel_is_rgb(b)) return 4 + extra;
  return 1 + extra;
}

// The list must end with -1. With source set, list entries convert to the stream model; otherwise
// the stream model converts to them. For stream 14 as the source and the list 7, 6, 15, the prices
// are 6, 4 and 1, so 15 is chosen.
static int32_t best(const int32_t* list, int32_t stream, bool source)
{
  if (!list) return -1;
  int32_t chosen = -1;
  int price = 1 << 30;
  for (const int32_t* c = list; *c != -1; c++) {
    if (*c == stream) return *c;
    bool ok = source ? lkvqt_cmodel_can_convert(*c, stream) : lkvqt_cmodel_can_convert(stream, *c);
    if (!ok) continue;
    int p = source ? lkvqt_cmodel_price(*c, stream) : lkvqt_cmodel_price(stream, *c);
    // The strict comparison keeps the earlier entry on equal prices, so list order acts as the
    // caller's preference.
    if (p < price) {
      price = p;
      chosen = *c;
    }
  }
  return chosen;
}

extern "C" int32_t lkvqt_cmodel_best_source(const int32_t* list, int32_t stream) { return best(list, stream, true); }
extern "C" int32_t lkvqt_cmodel_best_target(int32_t stream, const int32_t* list) { return best(list, stream, false); }

extern "C" int32_t lkvqt_get_stream_cmodel(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  return v ? v->stream_cmodel : -1;
}

extern "C" int32_t lkvqt_get_best_cmodel(kvquicktime_t* file, int track, const int32_t* list)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!v) return -1;
  // When writing, the caller's frames are converted to the stream model; when reading, the stream
  // is converted to the caller's. The direction matters because conversions are not symmetric.
  int32_t chosen = file->wr ? lkvqt_cmodel_best_source(list, v->stream_cmodel) : lkvqt_cmodel_best_target(v->stream_cmodel, list);
  // Model 6 is returned when nothing in the list is convertible, even if the list does not contain
  // it.
  return chosen == -1 ? 6 : chosen;
}

// Chroma is written only for planar models; for packed ones the caller's value stays as it was. It
// is rounded up, so model 14 at width 5 gives a span of 5 and a chroma span of 3.
extern "C" void lkvqt_cmodel_row_spans(int32_t id, int width, int* span, int* chroma)
{
  int s = lkvqt_cmodel_bytes_per_line(id, width);
  if (span) *span = s;
  if (lkvqt_cmodel_planar(id) && chroma) {
    int h, v;
    lkvqt_cmodel_subsampling(id, &h, &v);
    *chroma = (s + h - 1) / h;
  }
}

// Spans are in and out: a value of zero or less is replaced by the computed one. If the sample
// block cannot be allocated, the pointer array is still returned with null entries, so callers
// must test rows[0] as well as the result.
extern "C" uint8_t** lkvqt_rows_alloc(int width, int height, int32_t id, int* span, int* chroma)
{
  if (width <= 0 || height <= 0 || !span || !chroma) return nullptr;
  if (lkvqt_cmodel_planar(id)) {
    int h, v;
    lkvqt_cmodel_subsampling(id, &h, &v);
    if (*span <= 0) *span = lkvqt_cmodel_bytes_per_line(id, width);
    if (*chroma <= 0) *chroma = (*span + h - 1) / h;
    // The casts widen before multiplying, so large frames do not overflow int. For model 14 at 5
    // by 3, each chroma plane is 3 * 2 = 6 bytes and the total is 15 + 12 = 27, with the planes at
    // offsets 0, 15 and 21.
    int64_t plane = (int64_t)*chroma * ((height + v - 1) / v);
    int64_t total = (int64_t)height * *span + 2 * plane;
    auto** rows = static_cast<uint8_t**>(calloc(3, sizeof(uint8_t*)));
    if (!rows) return nullptr;
    rows[0] = static_cast<uint8_t*>(malloc((size_t)total));
    if (rows[0]) {
      rows[1] = rows[0] + (int64_t)height * *span;
      rows[2] = rows[1] + plane;
    }
    return rows;
  }
  int line = lkvqt_cmodel_bytes_per_line(id, width);
  if (*span <= 0) *span = line;
  auto** rows = static_cast<uint8_t**>(calloc((size_t)height, sizeof(uint8_t*)));
  if (!rows) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(malloc((size_t)height * (size_t)line));
  if (block)
    for (int y = 0; y < height; y++) rows[y] = block + (int64_t)y * line;
  return rows;
}

extern "C" void lkvqt_rows_free(uint8_t** rows)
{
  if (!rows) return;
  // All samples live in one block that rows[0] owns; the other entries point inside it. rows[0]
  // must therefore still hold the pointer set at allocation.
  free(rows[0]);
  free(rows);
}

// Rows of a packed frame: from the pointer array when it holds one pointer a
// row (a second pointer set), else from the first at the span.
static uint8_t* packed_row(uint8_t** rows, int h, int y, int span)
{
  // h must count the rows the pointer array covers. Testing it first avoids reading rows[1] from
  // an array with a single entry.
  return h > 1 && rows[1] ? rows[y] : rows[0] + (int64_t)y * span;
}

static void fill16(uint8_t* p, int n, uint16_t value)
{
  // Copying through memcpy puts no alignment demand on p and stores the value in native byte
  // order.
  for (int i = 0; i < n; i++) memcpy(p + 2 * i, &value, 2);
}

// Fills the frame with black. Only the visible width is written, so padding up to the span keeps
// its contents.
extern "C" void lkvqt_rows_clear(uint8_t** rows, int w, int h, int span, int chroma, int32_t id)
{
  if (!rows || !rows[0] || w <= 0 || h <= 0) return;
  if (lkvqt_cmodel_is_rgb(id)) {
    for (int y = 0; y < h; y++) memset(packed_row(rows, h, y, span), 0, (size_t)w * lkvqt_cmodel_bytes_per_pixel(id));
    return;
  }
  if (id == 10 || id == 13) {
    for (int y = 0; y < h; y++) {
      uint8_t* p = packed_row(rows, h, y, span);
      for (int x = 0; x < w; x++) {
        if (id == 10) {
          // Black luma, neutral chroma and zero alpha, so a cleared frame is fully transparent.
          p[4 * x] = 16, p[4 * x + 1] = 128, p[4 * x + 2] = 128, p[4 * x + 3] = 0;
        } else {
          p[2 * x] = 16, p[2 * x + 1] = 128;
        }
      }
    }
    return;
  }
  if (!lkvqt_cmodel_planar(id)) return;
  int hs, vs;
  lkvqt_cmodel_subsampling(id, &hs, &vs);
  int cw = w / hs, ch = h / vs;
  bool wide = id >= 21 && id <= 24;
  // These are the 8-bit levels scaled up: 16 * 256 = 4096 for 16 bits and 16 * 4 = 64 for 10 bits.
  // Model 24 is full range, so its black is 0. Neutral chroma scales likewise from 128 to 32768
  // and 512.
  uint16_t luma16 = id == 21 || id == 22 ? 4096 : id == 23 ? 64 : 0;
  uint16_t chroma16 = id == 21 || id == 22 ? 32768 : 512;
  uint8_t luma8 = range(id, 18, 20) ? 0 : 16;
  for (int y = 0; y < h; y++) {
    uint8_t* p = rows[0] + (int64_t)y * span;
    if (wide)
      fill16(p, w, luma16);
    else
      memset(p, luma8, (size_t)w);
  }
  for (int plane = 1; plane <= 2; plane++)
    for (int y = 0; y < ch; y++) {
      uint8_t* p = rows[plane] + (int64_t)y * chroma;
      if (wide)
        fill16(p, cw, chroma16);
      else
        memset(p, 128, (size_t)cw);
    }
}

// Nothing is clamped: the caller must keep the region inside both frames. The two regions must not
// overlap, because rows are moved with memcpy.
extern "C" void lkvqt_rows_copy_region(uint8_t** dst, uint8_t** src, int w, int h, int src_span, int src_chroma,
                                       int dst_span, int dst_chroma, int32_t id, int sx, int sy, int dx, int dy)
{
  if (!dst || !src || !dst[0] || !src[0] || w <= 0 || h <= 0) return;
  int bpp = lkvqt_cmodel_bytes_per_pixel(id);
  int line = lkvqt_cmodel_bytes_per_line(id, w);
  if (lkvqt_cmodel_planar(id)) {
    int hs, vs;
    lkvqt_cmodel_subsampling(id, &hs, &vs);
    // Moves the source start left to a whole chroma sample, so luma and chroma begin at the same
    // picture column: with hs of 2, sx 5 becomes 4.
    sx -= sx % hs;
    for (int y = 0; y < h; y++)
      memcpy(dst[0] + (int64_t)(dy + y) * dst_span + (int64_t)dx * bpp, src[0] + (int64_t)(sy + y) * src_span + (int64_t)sx * bpp,
             (size_t)line);
    // Rounding up keeps the last partial chroma sample: a 5 by 3 region of model 14 copies 2
    // chroma rows of 3 bytes.
    int rows = (h + vs - 1) / vs, bytes = (line + hs - 1) / hs;
    for (int plane = 1; plane <= 2; plane++)
      for (int y = 0; y < rows; y++)
        memcpy(dst[plane] + (int64_t)(dy / vs + y) * dst_chroma + (int64_t)dx / hs * bpp,
               src[plane] + (int64_t)(sy / vs + y) * src_chroma + (int64_t)sx / hs * bpp, (size_t)bytes);
    return;
  }
  for (int y = 0; y < h; y++)
    memcpy(packed_row(dst, dy + h, dy + y, dst_span) + (int64_t)dx * bpp,
           packed_row(src, sy + h, sy + y, src_span) + (int64_t)sx * bpp,
           (size_t)line);
}

extern "C" void lkvqt_rows_copy(uint8_t** dst, uint8_t** src, int w, int h, int src_span, int src_chroma, int dst_span,
                                int dst_chroma, int32_t id)
{
  lkvqt_rows_copy_region(dst, src, w, h, src_span, src_chroma, dst_span, dst_chroma, id, 0, 0, 0, 0);
}

// The caller's colour model and row spans of a video track.

extern "C" int32_t lkvqt_get_cmodel(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  return v ? v->io_cmodel : -1;
}

extern "C" void lkvqt_set_cmodel(kvquicktime_t* file, int track, int32_t id)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!v) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "core", "lkvqt_set_cmodel: No track No. %d", track);
    return;
  }
  v->io_cmodel = id;
  // The stream model may follow the caller's only until encoding starts; after that just io_cmodel
  // changes.
  if (file->wr && !file->encoding_started && v->codec && v->codec->info) {
    const lkvqt_codec_info_t* info = v->codec->info;
    if (info->encoding_colormodels && info->num_encoding_colormodels > 0) {
      // The description's list ends with -1.
      std::vector<int32_t> list(info->encoding_colormodels, info->encoding_colormodels + info->num_encoding_colormodels);
      // best() stops only at -1, and the codec's list comes with a count, so the copy is given its
      // own terminator.
      list.push_back(-1);
      int32_t stream = lkvqt_cmodel_best_target(id, list.data());
      // With no convertible entry the stream keeps its earlier model.
      if (stream != -1) v->stream_cmodel = stream;
    }
  }
}

extern "C" void kvquicktime_set_all_cmodels(kvquicktime_t* file, int32_t id)
{
  for (int i = 0; i < file->total_vtracks; i++) lkvqt_set_cmodel(file, i, id);
}

extern "C" void kvquicktime_set_row_span(kvquicktime_t* file, int track, int32_t span)
{
  // An unknown track is ignored silently, unlike in lkvqt_set_cmodel, which logs an error.
  if (kvquicktime_video_map_t* v = kvquicktime_video_map(file, track)) v->io_row_span = span;
}

extern "C" void kvquicktime_set_row_span2(kvquicktime_t* file, int track, int32_t span)
{
  if (kvquicktime_video_map_t* v = kvquicktime_video_map(file, track)) v->io_row_span_uv = span;
}

// Sets only the first span of each track; the chroma span set by kvquicktime_set_row_span2 is left
// alone.
extern "C" void kvquicktime_set_all_row_spans(kvquicktime_t* file, int32_t span)
{
  for (int i = 0; i < file->total_vtracks; i++) kvquicktime_set_row_span(file, i, span);
}
