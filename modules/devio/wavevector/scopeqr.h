// QR-code reading of the scope engine, in the shape of the quirc calls:
// a decoder with a grey image it owns (resized when the scanned band
// changes), a pass that finds the codes in it, and the corners and byte
// payload of a found code. The finding and decoding are ZXing's.
#pragma once

#include <stdint.h>

struct quirc; // decoder and its grey image

struct quirc_point {
  int x, y;
};

// A code found by the last pass: corners top-left, top-right,
// bottom-right, bottom-left in the coordinates of the scanned image.
struct quirc_code {
  quirc_point corners[4];
  int index; // of the pass's results; -1 for none
};

#define QUIRC_MAX_PAYLOAD 8896

struct quirc_data {
  uint8_t payload[QUIRC_MAX_PAYLOAD]; // the rest after payload_len is zero
  int payload_len;
};

enum quirc_decode_error_t { QUIRC_SUCCESS = 0, QUIRC_ERROR_INVALID_GRID_SIZE, QUIRC_ERROR_DATA_UNDERFLOW };

quirc* quirc_new();
void quirc_destroy(quirc* q);
// 0, or -1 for a size of 0 or above 16384 in either direction (or no memory).
int quirc_resize(quirc* q, int w, int h);
// The grey image of the next pass (8 bits a pixel, rows w apart).
uint8_t* quirc_begin(quirc* q, int* w, int* h);
void quirc_end(quirc* q);
int quirc_count(const quirc* q);
void quirc_extract(const quirc* q, int index, quirc_code* code);
quirc_decode_error_t quirc_decode(const quirc* q, const quirc_code* code, quirc_data* data);
