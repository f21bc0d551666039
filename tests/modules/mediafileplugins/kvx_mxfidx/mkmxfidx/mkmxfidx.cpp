// mkmxfidx: makes the index forms of an MXF file that the index reader
// takes, for its tests. The KLV index copies the header partition whole
// and keeps only the key and length (the media file's length, in the
// value-omitted form for essence elements) of every later item; the frame
// table lists each frame's picture and sound places.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <zlib.h>

namespace {

void usage(FILE* to)
{
  fprintf(to,
          "usage: mkmxfidx MEDIA.mxf OUT FORM\n"
          "  FORM: klv      plain KLV index (\"MXFIndex\")\n"
          "        gzip     the KLV index gzip-compressed\n"
          "        gzip172  compressed, the header fill kept with 8 value bytes (0xC3 at body byte 172)\n"
          "        xft1a    frame table, header layout A (two sound pairs)\n"
          "        xft1b    frame table, header layout B (four sound pairs)\n"
          "MEDIA: OP1a with generic-container elements, or D-10 (frame tables refused: they\n"
          "have no place for its AES3 sound element).\n"
          "Exit 0 on success.\n");
}

// The value starts at at + 16 + field, where field counts the length field's own bytes, 1 to 9.
// The key points into the file buffer, so it holds only while that buffer is neither resized nor
// freed.
struct Klv {
  size_t at = 0, field = 0;
  uint64_t length = 0;
  const uint8_t* key = nullptr;
};

// Returns false at the end of the data as well as for an item that doesn't fit, which is what ends
// the walks in main.
bool readKlv(const std::vector<uint8_t>& f, size_t at, Klv& k)
{
  if (at + 17 > f.size()) return false;
  k.at = at;
  k.key = f.data() + at;
  const uint8_t b = f[at + 16];
  // A first byte below 0x80 is the length itself; otherwise its low seven bits count the
  // big-endian length bytes that follow. 83 00 12 34 gives field 4 and length 4,660.
  if (b < 0x80) {
    k.field = 1;
    k.length = b;
  } else {
    const size_t n = b & 0x7f;
    // A count of zero announces no length at all, and more than eight bytes would not fit the
    // 64-bit length.
    if (n < 1 || n > 8 || at + 17 + n > f.size()) return false;
    k.field = n + 1;
    k.length = 0;
    for (size_t i = 0; i < n; ++i) k.length = (k.length << 8) | f[at + 17 + i];
  }
  // The checks above keep the right side from going below zero, and comparing this way avoids
  // adding a huge length to an offset, which could wrap.
  return k.length <= f.size() - at - 16 - k.field;
}

uint64_t be(const uint8_t* p, size_t n)
{
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

void put(std::vector<uint8_t>& o, uint64_t v, size_t n)
{
  for (size_t i = n; i-- > 0;) o.push_back(uint8_t(v >> (8 * i)));
}

// Generic container elements (items 15-17) and D-10's content-package
// items (05-07).
bool isEssence(const uint8_t* k)
{
  return k[4] == 0x01 && k[5] == 0x02 && ((k[12] >= 0x15 && k[12] <= 0x17) || (k[12] >= 0x05 && k[12] <= 0x07));
}
bool isPicture(const uint8_t* k) { return k[12] == 0x15 || k[12] == 0x05; }
bool isSound(const uint8_t* k) { return k[12] == 0x16 || k[12] == 0x06; }

bool writeFile(const std::string& path, const std::vector<uint8_t>& d)
{
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(d.data(), 1, d.size(), f) == d.size();
  // Closing comes first so the file is closed after a short write too; fclose also reports errors
  // from flushing buffered bytes.
  return fclose(f) == 0 && ok;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& in)
{
  z_stream z = {};
  std::vector<uint8_t> out;
  // Window bits 31 are zlib's largest window (15) plus 16, which asks for a gzip wrapper instead
  // of a zlib one.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  // The bound is taken after the init because it depends on the stream's settings; it leaves room
  // for the single Z_FINISH call to complete.
  out.resize(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    usage(stdout);
    return 0;
  }
  if (argc != 4) {
    usage(stderr);
    return 2;
  }
  const std::string form = argv[3];
  std::vector<uint8_t> f;
  if (FILE* in = fopen(argv[1], "rb")) {
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) f.insert(f.end(), buf, buf + n);
    fclose(in);
  } else {
    fprintf(stderr, "mkmxfidx: cannot read %s\n", argv[1]);
    return 1;
  }
  // Header partition: pack, fills, then the header byte count from the primer.
  Klv k;
  if (!readKlv(f, 0, k) || k.length < 88) {
    fprintf(stderr, "mkmxfidx: %s does not start with a partition pack\n", argv[1]);
    return 1;
  }
  // The count is eight bytes at value offset 32, which the minimum length checked above guarantees
  // are there.
  const uint64_t headerBytes = be(f.data() + k.at + 16 + k.field + 32, 8);
  size_t at = k.at + 16 + k.field + size_t(k.length);
  while (readKlv(f, at, k) && k.key[5] == 0x01 && k.key[12] == 0x01 && k.key[11] == 0x10) at += 16 + k.field + size_t(k.length);
  // The count runs from the first item after the fills, where the loop above stopped.
  const size_t headerEnd = at + size_t(headerBytes);
  if (headerEnd > f.size()) {
    fprintf(stderr, "mkmxfidx: the header byte count runs past the file\n");
    return 1;
  }
  // Places are offsets of element values in the media file, not in the index. The two sound
  // vectors run in parallel, in file order.
  struct Frame {
    uint64_t video = 0, videoSize = 0;
    std::vector<uint64_t> sound, soundSize;
  };
  std::vector<Frame> frames;
  bool aes3 = false;
  std::vector<uint8_t> body(f.begin(), f.begin() + long(headerEnd));
  for (at = headerEnd; readKlv(f, at, k); at += 16 + k.field + size_t(k.length)) {
    body.insert(body.end(), k.key, k.key + 16);
    const bool essence = isEssence(k.key);
    if (k.length > 0xFFFFFF) {
      fprintf(stderr, "mkmxfidx: an item at %zu is too long for the index\n", k.at);
      return 1;
    }
    // Both forms announce a three-byte length, hence the 0xFFFFFF limit; bit 0x40 marks the
    // omitted value. A non-empty item takes 21 bytes here: an essence element of 100,000 bytes
    // becomes its key, then C3 01 86 A0 and one zero byte.
    body.push_back(essence ? 0xC3 : 0x83);
    put(body, k.length, 3);
    if (k.length) body.push_back(0);
    const uint64_t value = k.at + 16 + k.field;
    if (essence && k.key[12] == 0x06) aes3 = true;
    // A picture opens a frame and later sounds join the newest one, so sound ahead of the first
    // picture enters no frame, though its key and length are still in the body.
    if (essence && isPicture(k.key)) {
      frames.emplace_back();
      frames.back().video = value;
      frames.back().videoSize = k.length;
    } else if (essence && isSound(k.key) && !frames.empty()) {
      frames.back().sound.push_back(value);
      frames.back().soundSize.push_back(k.length);
    }
  }
  std::vector<uint8_t> out;
  if (form == "klv" || form == "gzip" || form == "gzip172") {
    const char head[17] = "MXFIndex\0\0\0\0\0\0\0\1";
    out.assign(head, head + 16);
    if (form == "gzip172") {
      // The fill's length field fills bytes 172 to 175, so a value of 336 bytes from 176 ends
      // exactly at 512. The size test must come first to keep the indexing in range.
      if (body.size() < 512 || body[172] != 0x83 || be(&body[173], 3) != 512 - 176) {
        fprintf(stderr, "mkmxfidx: the header fill does not end at byte 512; no byte-172 form\n");
        return 1;
      }
      // Keeps eight value bytes (176 to 183) and resumes at 512, dropping 328 bytes while the
      // length field still says 336.
      std::vector<uint8_t> cut(body.begin(), body.begin() + 184);
      cut[172] = 0xC3;
      cut.insert(cut.end(), body.begin() + 512, body.end());
      body.swap(cut);
    }
    out.insert(out.end(), body.begin(), body.end());
    if (form != "klv") out = gzip(out);
  } else if ((form == "xft1a" || form == "xft1b") && aes3) {
    fprintf(stderr, "mkmxfidx: a frame table has no place for D-10's AES3 sound elements\n");
    return 1;
  } else if (form == "xft1a" || form == "xft1b") {
    const bool a = form == "xft1a";
    // The header's size is also the offset of the first entry, and is stored in the header as
    // such.
    const size_t first = a ? 96 : 160, entry = 31;
    out.assign(first, 0);
    memcpy(out.data(), "XFT1", 4);
    auto set = [&](size_t off, uint64_t v, size_t n) {
      for (size_t i = 0; i < n; ++i) out[off + i] = uint8_t(v >> (8 * (n - 1 - i)));
    };
    // The tests' MXF files run at 25 frames/s with 48 kHz 24-bit sound;
    // the header's picture size is not read back (the media file's header
    // gives it).
    const uint64_t rate = 25;
    set(13, frames.size(), 3);
    set(18, rate, 2);
    set(22, 1, 2);
    set(24, first, 2);
    set(28, entry, 2);
    uint64_t largest = 0;
    for (const Frame& fr : frames) largest = fr.videoSize > largest ? fr.videoSize : largest;
    set(48, largest * 8, 4);
    // Layout B has an extra four-byte field at 52, which moves the fields after it by four.
    const size_t b = a ? 0 : 4;
    if (!a) set(52, 50000000, 4);
    set(52 + b, 1920, 2);
    set(54 + b, 1080, 2);
    set(70 + b, 48000, 2);
    out[72 + b] = 24;
    out[74 + b] = 3;
    // One byte per sound pair, 20 apart: 73 and 93 in layout A; 77, 97, 117 and 137 in layout B.
    for (size_t p = 0; p < (a ? 2u : 4u); ++p) out[73 + b + 20 * p] = 2;
    for (const Frame& fr : frames) {
      std::vector<uint8_t> e(entry, 0);
      for (size_t i = 0; i < 8; ++i) e[3 + i] = uint8_t(fr.video >> (8 * (7 - i)));
      for (size_t i = 0; i < 3; ++i) e[11 + i] = uint8_t(fr.videoSize >> (8 * (2 - i)));
      // Pair p: the element that holds its first channel (an element of a
      // frame's 1,920 24-bit samples holds size / 5,760 channels), placed
      // from the pair before.
      std::vector<size_t> firstOfPair;
      uint64_t channels = 0;
      for (size_t k = 0; k < fr.sound.size(); ++k) {
        // An even channel count so far means this element starts a pair. Eight elements of 5,760
        // bytes give 0, 2, 4 and 6; two of 11,520 give 0 and 1.
        if (channels % 2 == 0) firstOfPair.push_back(k);
        channels += fr.soundSize[k] / 5760 ? fr.soundSize[k] / 5760 : 1;
      }
      uint64_t from = fr.video;
      // Each slot is a distance followed by a two-byte size, so the fourth ends at byte 30, the
      // entry's last. Slots without a pair stay zero.
      static const size_t kPos[4] = {14, 19, 23, 27}, kBytes[4] = {3, 2, 2, 2};
      for (size_t p = 0; p < 4 && p < firstOfPair.size(); ++p) {
        const size_t k = firstOfPair[p];
        // With the picture at 10,000 and pairs at 160,000 and 171,560, the slots hold 150,000 and
        // 11,560. Only the first distance spans the picture, so it gets three bytes.
        const uint64_t rel = fr.sound[k] - from;
        for (size_t i = 0; i < kBytes[p]; ++i) e[kPos[p] + i] = uint8_t(rel >> (8 * (kBytes[p] - 1 - i)));
        e[kPos[p] + kBytes[p]] = uint8_t(fr.soundSize[k] >> 8);
        e[kPos[p] + kBytes[p] + 1] = uint8_t(fr.soundSize[k]);
        from = fr.sound[k];
      }
      out.insert(out.end(), e.begin(), e.end());
    }
  } else {
    usage(stderr);
    return 2;
  }
  // The output is first opened here, so a run that fails earlier leaves an existing OUT untouched.
  if (!writeFile(argv[2], out)) {
    fprintf(stderr, "mkmxfidx: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
