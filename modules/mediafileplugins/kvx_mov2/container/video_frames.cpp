// Whole video frames through a track's codec in the caller's colour model:
// when it is not the codec's, frames pass through the track's work rows and
// the colour-model conversion.
#include "kvqt_private.h"

#include "kvqt_codec.h"

namespace {

// The work rows in the codec's model, allocated on first need; null (and
// logged) when memory is short.
uint8_t** work_rows(kvquicktime_t* file, kvquicktime_video_map_t* v, int track, int extra)
{
  // The rows are made once and stay on the track, so later frames reuse the same memory.
  if (!v->temp_rows) {
    int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track) + extra;
    v->temp_rows = lkvqt_rows_alloc(w, h, v->stream_cmodel, &v->stream_row_span, &v->stream_row_span_uv);
    // A row table whose first row is null counts as no memory: the table is freed and the pointer
    // cleared, so the next call tries again instead of handing out unusable rows.
    if (v->temp_rows && !v->temp_rows[0]) {
      lkvqt_rows_free(v->temp_rows);
      v->temp_rows = nullptr;
    }
    if (!v->temp_rows)
      kvquicktime_log_message(file, LKVQT_LOG_ERROR, "codec", "Cannot allocate %dx%d frame rows for conversion", w, h);
  }
  return v->temp_rows;
}

// Whether a frame can pass between the two models; logs when it cannot, so a
// caller asking for an unsupported model gets an error, not untouched rows.
bool convertible(kvquicktime_t* file, int32_t from, int32_t to)
{
  if (lkvqt_cmodel_can_convert(from, to)) return true;
  kvquicktime_log_message(file, LKVQT_LOG_ERROR, "codec", "Cannot convert frames from %s to %s",
                          lkvqt_cmodel_name(from), lkvqt_cmodel_name(to));
  return false;
}

}  // namespace

// Tests the direction of decoding, from the codec's model to the caller's; a track without a map
// gives 0.
extern "C" int lkvqt_cmodel_decodable(kvquicktime_t* file, int32_t cmodel, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  return v ? lkvqt_cmodel_can_convert(v->stream_cmodel, cmodel) : 0;
}

// Tests the direction of encoding, from the caller's model to the codec's.
extern "C" int lkvqt_cmodel_encodable(kvquicktime_t* file, int32_t cmodel, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  return v ? lkvqt_cmodel_can_convert(cmodel, v->stream_cmodel) : 0;
}

// A row span of 0 means that none was set, and then both spans follow from io_cmodel and the frame
// width. With a nonzero io_row_span both are left as they are.
extern "C" void lkvqt_video_default_spans(kvquicktime_t* file, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (v && v->io_row_span == 0)
    lkvqt_cmodel_row_spans(v->io_cmodel, kvquicktime_video_width(file, track), &v->io_row_span, &v->io_row_span_uv);
}

// Returns 0 on success. Once a decoder is found, the track moves on by one frame whether or not
// decoding worked, so a failed frame is passed over rather than tried again.
extern "C" int lkvqt_decode_video(kvquicktime_t* file, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!v || !v->codec || !v->codec->decode_video) return 1;
  int result = 1;
  if (!rows) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "codec", "lkvqt_decode_video: no rows given");
  } else {
    lkvqt_video_default_spans(file, track);
    // With equal models the codec writes straight into the caller's rows, so it must step by the
    // caller's spans.
    if (v->stream_cmodel == v->io_cmodel) {
      v->stream_row_span = v->io_row_span;
      v->stream_row_span_uv = v->io_row_span_uv;
      result = v->codec->decode_video(file, rows, track);
    } else if (convertible(file, v->stream_cmodel, v->io_cmodel)) {
      if (uint8_t** work = work_rows(file, v, track, v->temp_rows_extra)) {
        result = v->codec->decode_video(file, work, track);
        // The height takes in the same extra rows as the allocation. A height of 1080 with 8 extra
        // rows converts 1088 rows, and the caller's rows must have room for them.
        int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track) + v->temp_rows_extra;
        if (result == 0)
          lkvqt_cmodel_convert(rows, work, 0, 0, w, h, w, h, v->stream_cmodel, v->io_cmodel, v->stream_row_span,
                               v->io_row_span, v->stream_row_span_uv, v->io_row_span_uv);
      }
    }
  }
  kvquicktime_advance_video_frame(file, track);
  return result;
}

// Decodes the full frame into the work rows even when the models agree, because cropping and
// scaling to out_w by out_h are left to the conversion, which reads from there.
extern "C" int lkvqt_decode_video_region(kvquicktime_t* file, int in_x, int in_y, int in_w, int in_h, int out_w,
                                         int out_h, int32_t cmodel, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  if (!v || !v->codec || !v->codec->decode_video) return 1;
  int result = 1;
  // The limits below subtract instead of adding, so a large offset can't overflow a sum. In a
  // frame 640 wide, a region 320 wide passes with in_x up to 320 and fails at 321.
  int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track);
  // The conversion reads every position the rectangle names: it must lie in
  // the frame.
  if (in_x < 0 || in_y < 0 || in_w <= 0 || in_h <= 0 || in_x > w - in_w || in_y > h - in_h || out_w <= 0 ||
      out_h <= 0 || !rows) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "codec",
                            "lkvqt_decode_video_region: region %d,%d %dx%d to %dx%d outside the %dx%d frame", in_x,
                            in_y, in_w, in_h, out_w, out_h, w, h);
  } else {
    lkvqt_video_default_spans(file, track);
    // The model stays set on the track after this call, so a following lkvqt_decode_video uses it
    // too.
    v->io_cmodel = cmodel;
    if (convertible(file, v->stream_cmodel, cmodel))
      if (uint8_t** work = work_rows(file, v, track, 0)) {
        result = v->codec->decode_video(file, work, track);
        if (result == 0)
          lkvqt_cmodel_convert(rows, work, in_x, in_y, in_w, in_h, out_w, out_h, v->stream_cmodel, cmodel,
                               v->stream_row_span, v->io_row_span, v->stream_row_span_uv, v->io_row_span_uv);
      }
  }
  kvquicktime_advance_video_frame(file, track);
  return result;
}

extern "C" int lkvqt_encode_video(kvquicktime_t* file, uint8_t** rows, int track)
{
  kvquicktime_video_map_t* v = kvquicktime_video_map(file, track);
  kvquicktime_start_encoding(file);
  if (!v || !v->codec || !v->codec->encode_video) return 1;
  if (!rows) {
    kvquicktime_log_message(file, LKVQT_LOG_ERROR, "codec", "lkvqt_encode_video: no rows given");
    return 1;
  }
  lkvqt_video_default_spans(file, track);
  if (v->stream_cmodel == v->io_cmodel) {
    v->stream_row_span = v->io_row_span;
    v->stream_row_span_uv = v->io_row_span_uv;
    return v->codec->encode_video(file, rows, track);
  }
  if (!convertible(file, v->io_cmodel, v->stream_cmodel)) return 1;
  uint8_t** work = work_rows(file, v, track, v->temp_rows_extra);
  if (!work) return 1;
  int w = kvquicktime_video_width(file, track), h = kvquicktime_video_height(file, track) + v->temp_rows_extra;
  // The target comes first in the arguments: the caller's frame is the source here, and the work
  // rows must be filled before the codec reads them.
  lkvqt_cmodel_convert(work, rows, 0, 0, w, h, w, h, v->io_cmodel, v->stream_cmodel, v->io_row_span,
                       v->stream_row_span, v->io_row_span_uv, v->stream_row_span_uv);
  return v->codec->encode_video(file, work, track);
}
