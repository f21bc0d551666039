// The quirc-shaped QR reader over ZXing's multi-code reader.
#define ZX_USE_UTF8 1
#include "scopeqr.h"

#include <string.h>

#include <new>
#include <vector>

#include <ZXing/ReadBarcode.h>

// A pass runs resize, begin, the caller's filling of the image, end, then count, extract and
// decode. The results are those of the last end() and are looked up by index.
struct quirc {
  std::vector<uint8_t> image;
  int w{}, h{};
  ZXing::Results results;
};

quirc* quirc_new() { return new (std::nothrow) quirc(); }

void quirc_destroy(quirc* q) { delete q; }

int quirc_resize(quirc* q, int w, int h)
{
  if (!q || w <= 0 || h <= 0 || w > 16384 || h > 16384) return -1;
  try {
    q->image.assign(size_t(w) * size_t(h), 0);
  } catch (const std::bad_alloc&) {
    // A failed allocation leaves an empty decoder, for which begin() returns null and end() does
    // nothing.
    q->w = q->h = 0;
    q->image.clear();
    return -1;
  }
  q->w = w;
  q->h = h;
  q->results.clear();
  return 0;
}

uint8_t* quirc_begin(quirc* q, int* w, int* h)
{
  if (!q) return nullptr;
  // Earlier results go now, but the image keeps its old pixels, so the caller must overwrite all
  // of it.
  q->results.clear();
  if (w) *w = q->w;
  if (h) *h = q->h;
  return q->image.empty() ? nullptr : q->image.data();
}

void quirc_end(quirc* q)
{
  if (!q || q->image.empty()) return;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryRotate(false);
  try {
    const ZXing::ImageView view(q->image.data(), q->w, q->h, ZXing::ImageFormat::Lum);
    for (auto& r : ZXing::ReadBarcodes(view, hints))
      if (r.isValid()) q->results.push_back(std::move(r));
  } catch (...) {
    // An exception part way leaves no codes rather than a partial set.
    q->results.clear();
  }
}

int quirc_count(const quirc* q) { return q ? int(q->results.size()) : 0; }

void quirc_extract(const quirc* q, int index, quirc_code* code)
{
  if (!code) return;
  memset(code, 0, sizeof(*code));
  // Zeroed memory would name result 0, so -1 stands until the index proves valid; quirc_decode
  // refuses it.
  code->index = -1;
  if (!q || index < 0 || index >= int(q->results.size())) return;
  const auto& p = q->results[size_t(index)].position();
  for (int i = 0; i < 4; ++i) code->corners[i] = quirc_point{p[size_t(i)].x, p[size_t(i)].y};
  code->index = index;
}

quirc_decode_error_t quirc_decode(const quirc* q, const quirc_code* code, quirc_data* data)
{
  if (!data) return QUIRC_ERROR_DATA_UNDERFLOW;
  memset(data, 0, sizeof(*data));
  if (!q || !code || code->index < 0 || code->index >= int(q->results.size())) return QUIRC_ERROR_INVALID_GRID_SIZE;
  const auto& bytes = q->results[size_t(code->index)].bytes();
  // A payload above the limit is refused, not cut, and data stays zeroed.
  if (bytes.size() > QUIRC_MAX_PAYLOAD) return QUIRC_ERROR_DATA_UNDERFLOW;
  if (!bytes.empty()) memcpy(data->payload, bytes.data(), bytes.size());
  data->payload_len = int(bytes.size());
  return QUIRC_SUCCESS;
}
