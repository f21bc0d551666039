// The two index forms of an MXF file kept apart from its essence, read
// without the host: recognising them, inflating a compressed KLV index
// (bounded), restoring its shortened header fill, walking the body's keys
// into one entry per frame, and the fixed-size frame-table form. Every
// length read from an index is checked against the bytes it holds.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace mxfidx {

enum class Form { Unknown, PlainKlv, GzipKlv, FrameTable };

// The form the first bytes (up to 512) show.
Form identify(const uint8_t* head, size_t n);

// Largest body a compressed index may inflate to: an index of a long
// recording stays far below it, a gzip bomb stops there.
constexpr uint32_t kMaxBody = 256u << 20;

// Inflates a compressed KLV index into `body` (the 16-byte head dropped):
// one try into a block sized from the compressed size (times eight), one
// more at ten times that, never above kMaxBody. 0 on success, else the
// negative code (`error` says why).
int inflateIndex(const uint8_t* in, size_t n, std::vector<uint8_t>& body, std::string& error);

// Restores the header fill a compressed index keeps with eight value bytes
// (0xC3 at body byte 172): the fill ends at 512 again. False when the body
// is too short for it.
bool repairHeader(std::vector<uint8_t>& body);

// One length field of the body. `valueOmitted` takes 0xC0-0xC3 (the
// media file's length with the value left out of the index), else
// 0x81-0x83; 0x00-0x7F and 0x80 in both. -1 for any other field or one
// that runs past `avail`. *fieldSize: the bytes counted for the field.
int64_t readLength(const uint8_t* p, size_t avail, bool valueOmitted, size_t* fieldSize);

struct FrameEntry {
  int64_t pictureOffset = 0, pictureSize = 0;
  int64_t dataOffset = 0, dataSize = 0;
  int64_t soundOffset[8] = {}, soundSize[8] = {};
  int64_t pictureFrame = 0, soundFrame = 0;
  uint8_t hasData = 0, hasPicture = 0;
  uint8_t soundAes3 = 0;  // one D-10 AES3 element holds every channel
};

struct KlvScan {
  size_t firstItem = 0;      // index position of the first frame item (picture, data or system item)
  int64_t bodyOffset = 0;    // its position in the media file
  std::vector<FrameEntry> frames;
  std::string error;
};

// Finds the first frame item from `start` (the end of the header
// metadata), passing over fills, partition packs and system items by
// their whole media length. The system-item layout needs a system item
// first. False (scan.error says why) when there is none.
bool locateFirst(const uint8_t* body, size_t size, size_t start, bool generalLayout, KlvScan& scan);

// Walks the keys from scan.firstItem to the end, at most `expected`
// frames. False (scan.error) on a length field the index cannot hold or a
// frame element too large for any frame.
bool buildFrameTable(const uint8_t* body, size_t size, bool generalLayout, int64_t expected, KlvScan& scan);

// The sound element whose key begins at p (n bytes read of the media
// file): *valueAt the value's distance from p, *length its length. False
// for anything but a generic-container sound element with a length the
// bytes hold.
bool soundElementAt(const uint8_t* p, size_t n, int64_t* valueAt, int64_t* length);

// True when the n bytes of the media file just before an element's value
// end in the key of a picture (`picture`) or sound element and a length
// field that gives `length`: the index's place for the element holds one.
bool elementEndsAt(const uint8_t* p, size_t n, int64_t length, bool picture);

// Frame-table ("XFT1") index.
struct FrameTable {
  uint32_t frames = 0, rate = 0, scale = 0;
  uint32_t entryOffset = 96, entrySize = 23;
  bool layoutA = true;
  uint32_t bitRate = 0, width = 0, height = 0, imageSize = 0;
  uint32_t sampleRate = 0, bits = 0, bytesPerSample = 0;
  uint32_t pairs = 0;  // pairs present, from the first
  uint32_t pairMask = 0;
};
struct FrameTableEntry {
  int64_t video = 0;
  uint32_t videoSize = 0;
  int64_t pairPosition[4] = {};  // relative to the video position
  uint32_t pairSize[4] = {};
};
bool parseFrameTable(const uint8_t* p, size_t n, FrameTable& t, std::string& error);
bool frameTableEntry(const uint8_t* p, size_t n, const FrameTable& t, uint32_t frame, FrameTableEntry& e);

}  // namespace mxfidx
