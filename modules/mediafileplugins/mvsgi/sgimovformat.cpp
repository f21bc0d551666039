// The SGI movie format: header text values, tables and the MVC1/MVC2
// block decoders, free of the plug-in object (and so fuzzable alone).
#include "sgimovformat.h"

#include <stdlib.h>
#include <string.h>
#include <functional>

#include <string>
#include <vector>

#include "kvlog.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void putBe(std::vector<uint8_t>& b, uint32_t v)
{
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}

// One variable: name, NUL, spaces, a 4-byte length, the value text.
struct Cursor {
  const uint8_t* p;
  size_t n, at;
  bool ok = true;
  int get()
  {
    if (at >= n) {
      ok = false;
      return -1;
    }
    return p[at++];
  }
};

bool readVariable(Cursor& c, std::string* name, std::string* value)
{
  name->clear();
  for (;;) {
    int b = c.get();
    if (b < 0) return false;
    if (b == 0) break;
    if (name->size() >= 15) return false;
    name->push_back(char(b));
  }
  int b;
  do b = c.get();
  while (b == ' ');
  if (b < 0) return false;
  // Steps back onto the first length byte. That byte cannot be mistaken for padding: a length up
  // to 4096 starts with 0, not with a space.
  --c.at;
  if (c.at + 4 > c.n) return false;
  uint32_t len = be32(c.p + c.at);
  c.at += 4;
  if (len > 4096 || c.at + len > c.n) return false;
  value->assign(reinterpret_cast<const char*>(c.p + c.at), len);
  // The length may count a terminating NUL, so the text is cut there: 320 is stored with length 4
  // and read back as three characters.
  size_t z = value->find('\0');
  if (z != std::string::npos) value->erase(z);
  c.at += len;
  return true;
}

// The count byte ahead of a table: -1 when none was seen.
int scanTable(Cursor& c)
{
  int count = -1;
  for (;;) {
    // The last non-zero byte up to 32 wins. The twelve bytes of tableHead(b, 6) are zero but for
    // one 6, so the answer is 6. A byte above 32 starts the first name and is put back.
    int b = c.get();
    if (b < 0) return -2;
    if (b > 32) {
      --c.at;
      return count;
    }
    if (b != 0) count = b;
  }
}

// One track table: its variables handed to `take`; a table without a count
// byte holds `defaultCount` of them.
bool readTable(Cursor& c, const char* what, int defaultCount, std::string* why,
               const std::function<void(const std::string&, const std::string&)>& take)
{
  int count = scanTable(c);
  if (count == -2) {
    *why = std::string("the ") + what + " table is missing";
    return false;
  }
  if (count == -1) count = defaultCount;
  std::string name, value;
  for (int i = 0; i < count; ++i) {
    if (!readVariable(c, &name, &value)) {
      *why = std::string("the ") + what + " table is cut or damaged";
      return false;
    }
    take(name, value);
  }
  return true;
}

// Decimal text; values beyond 32 bits read as -1, which every check refuses.
int32_t toInt(const std::string& v)
{
  long long n = strtoll(v.c_str(), nullptr, 10);
  return (n < INT32_MIN || n > INT32_MAX) ? -1 : int32_t(n);
}
// Decimal text with a fraction, cut to its whole part; as above, values
// beyond 32 bits (and NaN, which fails both tests) read as -1.
int32_t toIntF(const std::string& v)
{
  // 29.97 becomes 29. The bounds lie one beyond the int32_t range because the fraction is dropped:
  // 2147483647.5 still fits.
  const double d = strtod(v.c_str(), nullptr);
  return (d > -2147483649.0 && d < 2147483648.0) ? int32_t(d) : -1;
}
bool isDirCount(const std::string& n) { return n == "_DIR_COUNT" || n == "__DIR_COUNT"; }

// Mirrors readVariable, with the name padded to 16 bytes. WIDTH 320 gives 5 letters, a NUL, 10
// spaces, length 4 and the text with its NUL, 24 bytes in all.
void variable(std::vector<uint8_t>& b, const char* name, int64_t value)
{
  size_t len = strlen(name);
  b.insert(b.end(), name, name + len);
  b.push_back(0);
  while (len + 1 < 16) b.push_back(' '), ++len;
  std::string text = std::to_string(value);
  putBe(b, uint32_t(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

void tableHead(std::vector<uint8_t>& b, uint32_t count)
{
  // The zero words around the count let scanTable find it. The count has to stay between 1 and 32,
  // since a larger last byte would be taken for the start of a name.
  putBe(b, 0);
  putBe(b, count);
  putBe(b, 0);
}

void putPixel(uint8_t* picture, uint32_t width, uint32_t height, int64_t x, int64_t y, uint32_t pixel)
{
  // Drops pixels outside the picture, so the decoders can draw whole 4x4 blocks when the width or
  // height is no multiple of 4.
  if (x < 0 || y < 0 || x >= int64_t(width) || y >= int64_t(height)) return;
  uint8_t* d = picture + (size_t(y) * width + size_t(x)) * 4;
  d[0] = uint8_t(pixel);
  d[1] = uint8_t(pixel >> 8);
  d[2] = uint8_t(pixel >> 16);
  d[3] = 0;
}

uint32_t rgbPixel(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF); }
// Widens 6 bits to 8 by repeating the top two bits below: 63 gives 252 + 3 = 255 and 32 gives 128
// + 2 = 130.
uint32_t six(uint32_t g) { return (g & 0x3F) * 4 + (g & 0x3F) / 16; }

} // namespace


namespace sgimov {

uint32_t rgb555ToPixel(uint32_t c)
{
  // Widens 5 bits to 8 by repeating the top three: 31 gives 248 + 7 = 255, 16 gives 128 + 4 = 132.
  // Bit 15 is masked off, so decodeMvc1 can pass a colour with its flag still set.
  uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
  return rgbPixel(r * 8 + r / 4, g * 8 + g / 4, b * 8 + b / 4);
}

int32_t compressionCode(const char* t)
{
  // Matches prefixes, so text after the name does not matter. Other text is read as a decimal
  // code, the form buildHeader writes.
  if (!strncmp(t, "UNK", 3) || !strncmp(t, "unk", 3)) return 0;
  if (!strncmp(t, "MVC1", 4) || !strncmp(t, "mvc1", 4)) return 1;
  if (!strncmp(t, "RGB32", 5) || !strncmp(t, "rgb32", 5)) return 2;
  if (!strncmp(t, "JPEG", 4) || !strncmp(t, "jpeg", 4)) return 10;
  if (!strncmp(t, "MVC2", 4) || !strncmp(t, "mvc2", 4)) return 11;
  if (!strncmp(t, "RLE24", 5) || !strncmp(t, "rle24", 5)) return 31;
  return toInt(t);
}

bool parseHeader(const uint8_t* data, size_t size, MovieHeader* h, std::string* why)
{
  *h = MovieHeader();
  if (size < 4 || memcmp(data, "MOVI", 4) != 0) {
    *why = "no MOVI signature";
    return false;
  }
  // Jumps to the first underscore after the signature, which has to be the start of the first
  // global name, as in __NUM_I_TRACKS.
  Cursor c{data, size, 4};
  while (c.at < c.n && c.p[c.at] != '_') ++c.at;
  std::string name, value;
  for (int i = 0; i < 5; ++i) {
    if (!readVariable(c, &name, &value)) {
      *why = "the global table is cut or damaged";
      return false;
    }
    if (name == "__NUM_I_TRACKS") h->imageTracks = toInt(value);
    else if (name == "__NUM_A_TRACKS") h->audioTracks = toInt(value);
    else if (name == "LOOP_MODE") h->loopMode = toInt(value);
    else if (name == "NUM_LOOPS") h->loops = toInt(value);
    else if (name == "OPTIMIZED") h->optimized = toInt(value);
    else ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(kvx_MvSGI): %s\n", "error reading sgi .mv file header");
  }
  if (h->imageTracks < 0 || h->imageTracks > 1 || h->audioTracks < 0 || h->audioTracks > 1) {
    *why = "only one image and one audio track are read";
    return false;
  }
  // Audio comes before image, as buildHeader writes them. Unknown names are skipped without a
  // warning, and fields not named stay 0.
  if (h->audioTracks > 0 && !readTable(c, "audio", 6, why, [&](const std::string& n, const std::string& v) {
        if (isDirCount(n)) h->audioEntries = toInt(v);
        else if (n == "SAMPLE_WIDTH") h->sampleWidth = toInt(v);
        else if (n == "NUM_CHANNELS") h->channels = toInt(v);
        else if (n == "AUDIO_FORMAT") h->audioFormat = toInt(v);
        else if (n == "SAMPLE_RATE") h->sampleRate = toIntF(v);
        else if (n == "COMPRESSION") h->audioCompression = toInt(v);
      }))
    return false;
  if (h->imageTracks > 0 && !readTable(c, "image", 11, why, [&](const std::string& n, const std::string& v) {
        if (isDirCount(n)) h->imageEntries = toInt(v);
        else if (n == "WIDTH") h->width = toInt(v);
        else if (n == "HEIGHT") h->height = toInt(v);
        else if (n == "INTERLACING") h->interlacing = toInt(v);
        else if (n == "PACKING") h->packing = toInt(v);
        else if (n == "ORIENTATION") h->orientation = toInt(v);
        else if (n == "PIXEL_ASPECT") h->pixelAspect = toIntF(v);
        else if (n == "FPS") h->fps = toIntF(v);
        else if (n == "Q_SPATIAL") h->qSpatial = toIntF(v);
        else if (n == "Q_TEMPORAL") h->qTemporal = toIntF(v);
        else if (n == "COMPRESSION") h->compression = compressionCode(v.c_str());
      }))
    return false;
  h->dataOffset = int64_t(c.at);
  return true;
}

// The counts 5, 6 and 11 have to equal the number of variable() calls that follow, or parseHeader
// loses its place. Values are decimal text, so the header's length changes with them: an entry
// count going from 99 to 100 adds a byte.
std::vector<uint8_t> buildHeader(const MovieHeader& h)
{
  std::vector<uint8_t> b;
  b.reserve(1024);
  for (char m : {'M', 'O', 'V', 'I'}) b.push_back(uint8_t(m));
  putBe(b, 3);
  putBe(b, 0);
  tableHead(b, 5);
  variable(b, "__NUM_I_TRACKS", h.imageTracks);
  variable(b, "__NUM_A_TRACKS", h.audioTracks);
  variable(b, "LOOP_MODE", h.loopMode);
  variable(b, "OPTIMIZED", h.optimized);
  variable(b, "NUM_LOOPS", h.loops);
  if (h.audioTracks > 0) {
    tableHead(b, 6);
    variable(b, "SAMPLE_WIDTH", h.sampleWidth);
    variable(b, "COMPRESSION", h.audioCompression);
    variable(b, "__DIR_COUNT", h.audioEntries);
    variable(b, "AUDIO_FORMAT", h.audioFormat);
    variable(b, "SAMPLE_RATE", h.sampleRate);
    variable(b, "NUM_CHANNELS", h.channels);
  }
  if (h.imageTracks > 0) {
    tableHead(b, 11);
    variable(b, "WIDTH", h.width);
    variable(b, "COMPRESSION", h.compression);
    variable(b, "ORIENTATION", h.orientation);
    variable(b, "Q_TEMPORAL", h.qTemporal);
    variable(b, "HEIGHT", h.height);
    variable(b, "PIXEL_ASPECT", h.pixelAspect);
    variable(b, "__DIR_COUNT", h.imageEntries);
    variable(b, "INTERLACING", h.interlacing);
    variable(b, "FPS", h.fps);
    variable(b, "Q_SPATIAL", h.qSpatial);
    variable(b, "PACKING", h.packing);
  }
  return b;
}

// Walks the picture in 4x4 blocks from the top left. Data that runs out ends the decode and leaves
// the remaining blocks as they were.
void decodeMvc1(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height)
{
  size_t at = 0;
  for (uint32_t y = 0; y < height; y += 4) {
    for (uint32_t x = 0; x < width; x += 4) {
      if (at + 6 > bytes) return;
      uint32_t mask = be16(data + at), c0 = be16(data + at + 2);
      uint32_t colour[8];
      // Bit 15 of the first colour picks the block form: 6 bytes with a mask and 2 colours, or 18
      // bytes with a mask and 8 colours.
      bool eight = (c0 & 0x8000) != 0;
      if (eight) {
        if (at + 18 > bytes) return;
        for (int i = 0; i < 8; ++i) colour[i] = rgb555ToPixel(be16(data + at + 2 + 2 * i));
        at += 18;
      } else {
        colour[0] = rgb555ToPixel(c0);
        colour[1] = rgb555ToPixel(be16(data + at + 4));
        at += 6;
      }
      for (uint32_t k = 0; k < 16; ++k) {
        uint32_t px = k & 3, py = k >> 2;
        bool set = (mask >> k) & 1;
        // In the 8-colour form each 2x2 quarter has its own pair: k = 6 is px 2, py 1, the top
        // right quarter, so q is 2 and the mask bit chooses colour 2 (set) or 3 (clear).
        uint32_t q = eight ? ((py >= 2) * 2 + (px >= 2)) * 2 : 0;
        putPixel(picture, width, height, x + px, y + py, colour[q + (set ? 0 : 1)]);
      }
    }
  }
}

void decodeMvc2(uint8_t* picture, const uint8_t* data, size_t bytes, uint32_t width, uint32_t height)
{
  if (bytes < 5) return;
  uint32_t a = be16(data), b = be16(data + 2);
  size_t at = 4;
  uint8_t flag = data[at++];
  // Skips one bit per 4x4 block, rounded up to bytes: 160 by 120 gives 1200 blocks and 150 bytes.
  // With no blocks the subtraction wraps to a huge skip, and the next test ends the decode.
  if (flag) at += (size_t(a / 4) * (b / 4) - 1) / 8 + 1;
  if (at >= bytes) return;
  uint32_t n = data[at++];
  // Zeroed because block codes can name up to 128 entries while n may be smaller; the missing ones
  // draw black.
  uint32_t palette[256] = {0};
  if (at + 3 * size_t(n) > bytes) return;
  for (uint32_t i = 0; i < n; ++i, at += 3) palette[i] = rgbPixel(data[at], data[at + 1], data[at + 2]);
  // Blocks are stored from the bottom row upwards. The signed type lets r pass below zero and end
  // the loop; rows of the last band that fall above the picture are dropped by putPixel.
  int64_t r = int64_t(height) - 1;
  for (; r >= 0; r -= 4) {
    for (uint32_t x = 0; x < width; x += 4) {
      if (at >= bytes) return;
      uint8_t g = data[at];
      uint32_t fill[16];
      if ((g & 0xC0) == 0xC0) {
        uint32_t v = six(g);
        std::fill(fill, fill + 16, rgbPixel(v, v, v));
        at += 1;
      } else if (g & 0x80) {
        if (at + 3 > bytes) return;
        std::fill(fill, fill + 16, rgbPixel(data[at + 2], data[at + 1], six(g)));
        at += 3;
      } else {
        if (at + 2 > bytes) return;
        uint8_t h = data[at + 1];
        // The same index twice, with the top bit set on the second, is a single-colour block in 2
        // bytes. Different indices fall to the next case and need a mask.
        if ((h & 0x80) && (h & 0x7F) == (g & 0x7F)) {
          std::fill(fill, fill + 16, palette[g & 0x7F]);
          at += 2;
        } else if (h & 0x80) {
          if (at + 4 > bytes) return;
          uint32_t mask = data[at + 2] | uint32_t(data[at + 3]) << 8;
          for (uint32_t k = 0; k < 16; ++k) fill[k] = palette[((mask >> k) & 1) ? (h & 0x7F) : (g & 0x7F)];
          at += 4;
        } else {
          if (at + 10 > bytes) return;
          const uint8_t* p = data + at;
          uint32_t mask = p[8] | uint32_t(p[9]) << 8;
          for (uint32_t k = 0; k < 16; ++k) {
            // Eight indices in pairs, one pair per 2x2 quarter: k = 9 is column 1, row 2, so q is
            // 2 and the pair is p[4] and p[5].
            uint32_t q = ((k >> 2) >= 2) * 2 + ((k & 3) >= 2);
            fill[k] = palette[p[2 * q + (((mask >> k) & 1) ? 1 : 0)] & 0x7F];
          }
          at += 10;
        }
      }
      for (uint32_t k = 0; k < 16; ++k) putPixel(picture, width, height, x + (k & 3), r - int64_t(k >> 2), fill[k]);
    }
  }
}

} // namespace sgimov
