// YUV4MPEG2 text headers: the stream header ("YUV4MPEG2 W720 H480 F30000:1001
// Ip A10:11 C420jpeg\n"), the frame markers ("FRAME\n", "FRAME Ixx\n") and
// the plane layout of each colour space.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace y4m {

enum class Chroma { C420, C422, C444, C444Alpha, Mono, C411 };

// Largest width or height taken: every plane size then fits 32 bits.
constexpr uint32_t kMaxDimension = 16384;
// Bytes searched for the end of the stream header or of a frame marker.
constexpr uint32_t kMaxLine = 512;

struct StreamHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rate = 30000;     // F numerator
  uint32_t scale = 1001;     // F denominator
  char interlace = 'p';      // t, b, p, m ('?' read as p)
  Chroma chroma = Chroma::C420;
  bool fullRange = false;    // XCOLORRANGE=FULL
  uint32_t length = 0;       // bytes of the header line with its line feed
};

enum class Parse {
  Ok,
  NotY4m,   // no signature
  Bad,      // signature, but a header that cannot be used (text says why)
};

// Parses the stream header at the start of buf (n bytes).
Parse parseStreamHeader(const uint8_t* buf, size_t n, StreamHeader* out, std::string* why);

enum class Marker {
  Ok,       // a marker line; *length its bytes with the line feed
  End,      // the file ends before a whole marker line
  Garbled,  // something else where a marker belongs
};

// A frame marker at the start of buf (n bytes read, `atEnd` true when the
// file ends after them).
Marker parseMarker(const uint8_t* buf, size_t n, bool atEnd, uint32_t* length);

struct Layout {
  uint32_t luma;       // bytes of the Y plane
  uint32_t chromaW;    // chroma plane width and height (0 for mono)
  uint32_t chromaH;
  uint32_t chroma;     // bytes of one chroma plane
  uint32_t frame;      // bytes of a whole frame in the file (alpha included)
};
Layout layoutOf(Chroma chroma, uint32_t width, uint32_t height);

// Header a writer puts before frame 0 (4:2:0, 4:2:2 or 4:4:4).
std::string streamHeaderText(uint32_t width, uint32_t height, uint32_t rate, uint32_t scale, char interlace,
                             uint32_t sarNum, uint32_t sarDen, Chroma chroma = Chroma::C422);

} // namespace y4m
