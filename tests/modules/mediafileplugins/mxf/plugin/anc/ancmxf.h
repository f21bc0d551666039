// A small OP1a writer for the ancillary-data tests: a picture track (the
// MPEG-2 pictures and descriptor of an ffmpeg-made file) and an ST 436
// data track with one data element per content package, or a file of data
// elements only. Header partition with the metadata, one body partition,
// a footer partition with the index segment, and the random index pack.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin_test_util.h"

namespace ancmxf {

using Bytes = std::vector<uint8_t>;
using UL = std::array<uint8_t, 16>;

// Writes the low n bytes of v, most significant first: be(b, 0x0103, 2) adds 01 03. Higher bytes
// are dropped without notice, so n has to fit the value.
inline void be(Bytes& b, uint64_t v, int n)
{
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put(Bytes& b, const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); }
inline void put(Bytes& b, const UL& x) { b.insert(b.end(), x.begin(), x.end()); }

// Takes at most 16 values; with fewer, the rest of the label stays zero.
inline UL ul(std::initializer_list<int> bytes)
{
  UL u{};
  size_t i = 0;
  for (int b : bytes) u[i++] = uint8_t(b);
  return u;
}
// The two arguments are the last two bytes of the key, at indices 14 and 15, and choose the kind
// of metadata set.
inline UL setKey(uint8_t b13, uint8_t b14) { return ul({6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0d, 1, 1, 1, 1, 1, b13, b14}); }

// The three partition keys differ at index 13: 2 for header, 3 for body, 4 for footer. The 4 after
// it marks a closed and complete partition, which holds because the file is put together only
// after its sizes are known.
const UL kHeaderPack = ul({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 2, 4, 0});
const UL kBodyPack = ul({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 3, 4, 0});
const UL kFooterPack = ul({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 4, 4, 0});
const UL kPrimer = ul({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 5, 1, 0});
const UL kRip = ul({6, 0x0e, 0x2b, 0x34, 2, 5, 1, 1, 0x0d, 1, 2, 1, 1, 0x11, 1, 0});
// The 0x53 marks a local set with two-byte tags and two-byte lengths, which is why the index
// segment can be built with Set.
const UL kIndexSegment = ul({6, 0x0e, 0x2b, 0x34, 2, 0x53, 1, 1, 0x0d, 1, 2, 1, 1, 0x10, 1, 0});
const UL kOp1a = ul({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 0x0d, 1, 2, 1, 1, 1, 9, 0});
const UL kAncContainer = ul({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 9, 0x0d, 1, 3, 1, 2, 0x0e, 0, 0});
const UL kMultipleContainer = ul({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 3, 0x0d, 1, 3, 1, 2, 0x7f, 1, 0});
const UL kPictureDef = ul({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 1, 3, 2, 2, 1, 0, 0, 0});
const UL kDataDef = ul({6, 0x0e, 0x2b, 0x34, 4, 1, 1, 1, 1, 3, 2, 2, 3, 0, 0, 0});
// The last four bytes, 15 01 05 01, are the number of the picture track in the source package,
// 0x15010501. A reader matches elements to tracks by it, so change both together; the same goes
// for 17 01 02 01 in the key below.
const UL kPictureElement = ul({6, 0x0e, 0x2b, 0x34, 1, 2, 1, 1, 0x0d, 1, 3, 1, 0x15, 1, 5, 1});
const UL kAncElement = ul({6, 0x0e, 0x2b, 0x34, 1, 2, 1, 1, 0x0d, 1, 3, 1, 0x17, 1, 2, 1});
const UL kMpegDescriptor = setKey(0x51, 0);

// One KLV with a four-byte BER length (or a declared length of its own).
inline Bytes klv(const UL& key, const Bytes& value, int64_t declared = -1)
{
  // The length is 0x83 and three bytes, so 300 is written as 83 00 01 2C and a value must stay
  // below 16 MiB. `declared` changes only the number written, never the bytes that follow.
  Bytes b;
  put(b, key);
  b.push_back(0x83);
  be(b, declared >= 0 ? uint64_t(declared) : value.size(), 3);
  put(b, value);
  return b;
}
inline Bytes klvLong(const UL& key, const Bytes& value, uint32_t declared)
{
  // As klv, but with four length bytes, so a declared length can take any 32-bit value whatever
  // the real size of the value. The head before the value is 21 bytes instead of 20.
  Bytes b;
  put(b, key);
  b.push_back(0x84);
  be(b, declared, 4);
  put(b, value);
  return b;
}

// A local set built item by item.
struct Set {
  Set() = default;
  explicit Set(const UL& k) : key(k) {}
  UL key{};
  // Kept in the order added, which is also the order bytes() writes them in.
  std::vector<std::pair<uint16_t, Bytes>> items;
  // A tag already present gets its new value in place, which lets write() take over ffmpeg's
  // descriptor and change a few items without doubling them. Returns the set so that calls can be
  // chained.
  Set& add(uint16_t tag, Bytes v)
  {
    for (auto& i : items)
      if (i.first == tag) {
        i.second = std::move(v);
        return *this;
      }
    items.emplace_back(tag, std::move(v));
    return *this;
  }
  // Each item's length has two bytes, so a value can hold at most 65535.
  Bytes bytes() const
  {
    Bytes v;
    for (const auto& i : items) {
      be(v, i.first, 2);
      be(v, i.second.size(), 2);
      put(v, i.second);
    }
    return klv(key, v);
  }
};

inline Bytes u(uint64_t v, int n)
{
  Bytes b;
  be(b, v, n);
  return b;
}
// The same n gives the same identifier, and that is how sets refer to each other: a set carries
// uid(n) as its own 0x3c0a item and others name it by uid(n). A number must therefore not be used
// for two sets.
inline Bytes uid(uint8_t n)
{
  Bytes b(16, 0);
  b[0] = 0x4c;
  b[1] = 0x75;
  b[15] = n;
  return b;
}
// 32 bytes: a 16-byte prefix and a uid with its top bit set. umid(6) ends in 0x86, so a package
// identifier cannot equal the instance uid(6) as long as instance numbers stay below 0x80.
inline Bytes umid(uint8_t n)
{
  Bytes b = {6, 0x0a, 0x2b, 0x34, 1, 1, 1, 5, 1, 1, 0x0d, 0x20, 0x13, 0, 0, 0};
  put(b, uid(uint8_t(0x80 | n)));
  return b;
}
// An item count, the size of one item, then the items. The size is not checked against them, so
// the caller must pass items of just that length; an empty list still gives the 8-byte head.
inline Bytes batch(const std::vector<Bytes>& items, uint32_t size)
{
  Bytes b = u(items.size(), 4);
  put(b, u(size, 4));
  for (const auto& i : items) put(b, i);
  return b;
}
inline Bytes ulBytes(const UL& x) { return Bytes(x.begin(), x.end()); }
inline Bytes rational(uint32_t n, uint32_t d)
{
  Bytes b = u(n, 4);
  put(b, u(d, 4));
  return b;
}
// Widens each char to two bytes with no terminator, which is right for ASCII text only.
inline Bytes utf16(const std::string& s)
{
  Bytes b;
  for (char c : s) be(b, uint8_t(c), 2);
  return b;
}
// A fixed time, so the same input gives the same bytes on each run.
inline Bytes stamp() { return {0x07, 0xea, 12, 19, 7, 0, 0, 0}; }

// The pictures and picture descriptor of an ffmpeg-made MPEG-2 file.
struct Template {
  std::vector<Bytes> pictures;
  Set descriptor;
  // Key and length included, because write() puts it unchanged at the front of the header
  // metadata.
  Bytes primer;  // whole KLV
  UL pictureContainer{};
  bool ok() const { return !pictures.empty() && !descriptor.items.empty() && !primer.empty(); }
};

// Splits a local set's value into tag and data. An item that would run past the end returns false,
// with the items before it kept; fewer than four bytes left over are ignored.
inline bool readSet(const uint8_t* p, size_t n, Set* s)
{
  s->items.clear();
  size_t at = 0;
  while (at + 4 <= n) {
    uint16_t tag = uint16_t(p[at] << 8 | p[at + 1]);
    size_t len = size_t(p[at + 2] << 8 | p[at + 3]);
    at += 4;
    if (at + len > n) return false;
    s->items.emplace_back(tag, Bytes(p + at, p + at + len));
    at += len;
  }
  return true;
}

// Walks the file from one KLV to the next and picks out the primer, the MPEG-2 descriptor and the
// picture elements. Nothing is reported on failure; the caller has to ask ok().
inline Template readTemplate(const std::string& path)
{
  Template t;
  const Bytes f = pt::readFile(path);
  size_t at = 0;
  // 17 bytes are a key and at least one length byte.
  while (at + 17 <= f.size()) {
    UL key;
    std::memcpy(key.data(), &f[at], 16);
    size_t p = at + 16;
    uint64_t len = f[p++];
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length
    // bytes that follow: 83 00 01 2C reads three bytes and gives 300.
    if (len & 0x80) {
      int n = int(len & 0x7f);
      len = 0;
      for (int i = 0; i < n && p < f.size(); ++i) len = len << 8 | f[p++];
    }
    if (p + len > f.size()) break;
    if (key == kPrimer) t.primer.assign(f.begin() + long(at), f.begin() + long(p + len));
    if (key == kMpegDescriptor) {
      // readSet clears the items first, so when a file repeats its metadata in a later partition
      // the last copy replaces the earlier one; the primer is assigned in the same way.
      t.descriptor.key = key;
      readSet(&f[p], len, &t.descriptor);
      for (auto& i : t.descriptor.items)
        if (i.first == 0x3004 && i.second.size() == 16) std::memcpy(t.pictureContainer.data(), i.second.data(), 16);
    }
    // Index 12 is the item type of an essence element key, 0x15 for picture; sound and data
    // elements have other values and are passed over. Only the value is kept, since write() wraps
    // it in a key of its own.
    if (key[0] == 6 && key[4] == 1 && key[12] == 0x15) t.pictures.emplace_back(f.begin() + long(p), f.begin() + long(p + len));
    at = p + len;
  }
  return t;
}

// An ST 436 element of 8-bit packets {line, DID, SDID, user data words}.
struct Pkt {
  uint16_t line;
  uint8_t did, sdid;
  Bytes udw;
};
// A packet with five user bytes has 3 + 5 + 1 = 9 samples, padded to 12. With the two-byte packet
// count and 14 bytes of packet head, the element is 28 bytes long. padTo = 40 would lengthen the
// padding by 12.
inline Bytes element436(const std::vector<Pkt>& packets, size_t padTo = 0)
{
  Bytes e;
  ancmxf::be(e, packets.size(), 2);
  for (size_t k = 0; k < packets.size(); ++k) {
    const Pkt& p = packets[k];
    // The count of user data words is a single byte, so a packet can carry at most 255.
    Bytes s = {p.did, p.sdid, uint8_t(p.udw.size())};
    ancmxf::put(s, p.udw);
    // Takes the place of the checksum word; no sum is worked out.
    s.push_back(0);
    Bytes payload = s;
    while (payload.size() % 4) payload.push_back(0);
    // The last packet's array may be padded out to make the element padTo
    // bytes long.
    if (padTo && k + 1 == packets.size()) {
      // e already holds the count and the earlier packets, and 14 is the head written below. A
      // padTo smaller than this leaves the element at its natural size.
      size_t now = e.size() + 14 + payload.size();
      if (padTo > now) payload.resize(payload.size() + (padTo - now), 0);
    }
    ancmxf::be(e, p.line, 2);
    e.push_back(1);  // VANC frame
    e.push_back(4);  // 8-bit luma samples
    // The sample count leaves the padding out, while the array length after it takes the padding
    // in. A reader needs the first to find the end of the packet and the second to find the next
    // one.
    ancmxf::be(e, s.size(), 2);
    ancmxf::be(e, payload.size(), 4);
    ancmxf::be(e, 1, 4);
    ancmxf::put(e, payload);
  }
  return e;
}

// What goes into each content package.
struct Spec {
  // Without pictures the file has only the data track, and its source package points straight at
  // the data descriptor.
  bool picture = true;
  uint32_t frames = 3;
  // The data element of a frame (none when empty).
  std::function<Bytes(uint32_t)> data;
  // A frame whose data element declares this length instead of its own.
  int64_t badLengthFrame = -1;
  // Used only for the frame badLengthFrame names, and only if that frame has a data element. The
  // default of -1 matches no frame.
  uint32_t badLength = 0;
  // The UMID of a source package that the file's tracks reference (the
  // material they were made from, shared by the files of one clip); empty:
  // none.
  Bytes material;
};

// The size depends only on the number of containers: 108 bytes and 16 for each, so 140 with two.
// write() relies on this to measure a pack before it knows the offsets that go in it.
inline Bytes partitionPack(const UL& key, uint64_t thisPos, uint64_t prev, uint64_t footer, uint64_t headerBytes,
                           uint64_t indexBytes, uint32_t indexSID, uint32_t bodySID, const std::vector<UL>& containers)
{
  Bytes v = u(1, 2);
  put(v, u(3, 2));
  put(v, u(1, 4));
  put(v, u(thisPos, 8));
  put(v, u(prev, 8));
  put(v, u(footer, 8));
  put(v, u(headerBytes, 8));
  put(v, u(indexBytes, 8));
  put(v, u(indexSID, 4));
  put(v, u(0, 8));
  put(v, u(bodySID, 4));
  put(v, ulBytes(kOp1a));
  std::vector<Bytes> c;
  for (const auto& x : containers) c.push_back(ulBytes(x));
  put(v, batch(c, 16));
  return klv(key, v);
}

// The edit rate is 25 and the origin 0. `sequence` is the instance number of the set that follows
// it, and `number` ties a source track to its essence elements.
inline Bytes track(uint8_t uidN, uint32_t id, uint32_t number, uint8_t sequence)
{
  return Set{setKey(0x3b, 0)}
      .add(0x3c0a, uid(uidN))
      .add(0x4801, u(id, 4))
      .add(0x4804, u(number, 4))
      .add(0x4b01, rational(25, 1))
      .add(0x4b02, u(0, 8))
      .add(0x4803, uid(sequence))
      .bytes();
}
inline Bytes sequence(uint8_t uidN, const UL& def, uint32_t frames, uint8_t clip)
{
  return Set{setKey(0x0f, 0)}
      .add(0x3c0a, uid(uidN))
      .add(0x0201, ulBytes(def))
      .add(0x0202, u(frames, 8))
      .add(0x1001, batch({uid(clip)}, 16))
      .bytes();
}
// `package` and `trackId` name where the material comes from. 32 zero bytes and track 0 mean that
// the chain ends here.
inline Bytes sourceClip(uint8_t uidN, const UL& def, uint32_t frames, const Bytes& package, uint32_t trackId)
{
  return Set{setKey(0x11, 0)}
      .add(0x3c0a, uid(uidN))
      .add(0x0201, ulBytes(def))
      .add(0x0202, u(frames, 8))
      .add(0x1201, u(0, 8))
      .add(0x1101, package)
      .add(0x1102, u(trackId, 4))
      .bytes();
}

// Writes the file; false when it could not.
inline bool write(const std::string& path, const Template& t, const Spec& spec)
{
  const uint32_t n = spec.frames;
  const bool pic = spec.picture;
  std::vector<UL> containers;
  // With pictures, ffmpeg's own container label is listed ahead of the data one in each partition
  // pack and in the preface.
  if (pic) containers.push_back(t.pictureContainer);
  containers.push_back(kAncContainer);

  // Header metadata. Instance numbers: 1 preface, 2 identification, 3
  // storage, 4 container data, 5/6 packages, 10.. material, 20.. source,
  // 40.. descriptors.
  Bytes meta = t.primer;
  put(meta, Set{setKey(0x2f, 0)}
                .add(0x3c0a, uid(1))
                .add(0x3b02, stamp())
                .add(0x3b05, u(0x0103, 2))
                .add(0x3b06, batch({uid(2)}, 16))
                .add(0x3b03, uid(3))
                .add(0x3b09, ulBytes(kOp1a))
                .add(0x3b0a, [&] {
                  std::vector<Bytes> c;
                  for (const auto& x : containers) c.push_back(ulBytes(x));
                  return batch(c, 16);
                }())
                .add(0x3b0b, batch({}, 16))
                .bytes());
  put(meta, Set{setKey(0x30, 0)}
                .add(0x3c0a, uid(2))
                .add(0x3c09, uid(99))
                .add(0x3c01, utf16("Lumrix"))
                .add(0x3c02, utf16("anc test writer"))
                .add(0x3c04, utf16("1.0"))
                .add(0x3c05, uid(98))
                .add(0x3c06, stamp())
                .bytes());
  // Only a UMID of 32 bytes counts; with another size, the source clips end the chain with zeros
  // and no third package is written.
  const bool tape = spec.material.size() == 32;
  const Bytes sourceRef = tape ? spec.material : Bytes(32, 0);
  const uint32_t sourceTrack = tape ? 1 : 0;
  put(meta, Set{setKey(0x18, 0)}
                .add(0x3c0a, uid(3))
                .add(0x1901, batch(tape ? std::vector<Bytes>{uid(5), uid(6), uid(7)} : std::vector<Bytes>{uid(5), uid(6)}, 16))
                .add(0x1902, batch({uid(4)}, 16))
                .bytes());
  // Index stream 2 and body stream 1. The same two numbers stand in the partition packs, the index
  // segment and the random index pack, and they have to agree.
  put(meta, Set{setKey(0x23, 0)}.add(0x3c0a, uid(4)).add(0x2701, umid(6)).add(0x3f06, u(2, 4)).add(0x3f07, u(1, 4)).bytes());
  std::vector<Bytes> mpTracks, spTracks;
  if (pic) {
    mpTracks.push_back(uid(10));
    spTracks.push_back(uid(20));
  }
  mpTracks.push_back(uid(13));
  spTracks.push_back(uid(23));
  put(meta, Set{setKey(0x36, 0)}
                .add(0x3c0a, uid(5))
                .add(0x4401, umid(5))
                .add(0x4405, stamp())
                .add(0x4404, stamp())
                .add(0x4403, batch(mpTracks, 16))
                .bytes());
  // The chain of a track: track 10 names sequence 11, which names clip 12, which points at track 2
  // of package umid(6). The data track does the same with 13, 14 and 15 and track 3.
  if (pic) {
    put(meta, track(10, 2, 0, 11));
    put(meta, sequence(11, kPictureDef, n, 12));
    put(meta, sourceClip(12, kPictureDef, n, umid(6), 2));
  }
  put(meta, track(13, 3, 0, 14));
  put(meta, sequence(14, kDataDef, n, 15));
  put(meta, sourceClip(15, kDataDef, n, umid(6), 3));
  put(meta, Set{setKey(0x37, 0)}
                .add(0x3c0a, uid(6))
                .add(0x4401, umid(6))
                .add(0x4405, stamp())
                .add(0x4404, stamp())
                .add(0x4403, batch(spTracks, 16))
                .add(0x4701, uid(pic ? 40 : 42))
                .bytes());
  if (pic) {
    put(meta, track(20, 2, 0x15010501, 21));
    put(meta, sequence(21, kPictureDef, n, 22));
    put(meta, sourceClip(22, kPictureDef, n, sourceRef, sourceTrack));
  }
  put(meta, track(23, 3, 0x17010201, 24));
  put(meta, sequence(24, kDataDef, n, 25));
  put(meta, sourceClip(25, kDataDef, n, sourceRef, sourceTrack));
  // The package that both source clips refer to. It carries the given UMID and a single track,
  // number 1, whose clip ends the chain.
  if (tape) {
    put(meta, Set{setKey(0x37, 0)}
                  .add(0x3c0a, uid(7))
                  .add(0x4401, spec.material)
                  .add(0x4405, stamp())
                  .add(0x4404, stamp())
                  .add(0x4403, batch({uid(26)}, 16))
                  .bytes());
    put(meta, track(26, 1, 0, 27));
    put(meta, sequence(27, kDataDef, n, 28));
    put(meta, sourceClip(28, kDataDef, n, Bytes(32, 0), 0));
  }
  if (pic) {
    // With two kinds of essence the source package names this set, which lists the picture and
    // data descriptors, 41 and 42.
    put(meta, Set{setKey(0x44, 0)}
                  .add(0x3c0a, uid(40))
                  .add(0x3001, rational(25, 1))
                  .add(0x3002, u(n, 8))
                  .add(0x3004, ulBytes(kMultipleContainer))
                  .add(0x3f01, batch({uid(41), uid(42)}, 16))
                  .bytes());
    // Works on a copy, so the template can serve several files. The instance number, linked track
    // and duration that ffmpeg wrote are replaced by the ones that fit this file.
    Set d = t.descriptor;
    d.add(0x3c0a, uid(41)).add(0x3006, u(2, 4)).add(0x3002, u(n, 8));
    put(meta, d.bytes());
  }
  put(meta, Set{setKey(0x5c, 0)}
                .add(0x3c0a, uid(42))
                .add(0x3006, u(3, 4))
                .add(0x3001, rational(25, 1))
                .add(0x3002, u(n, 8))
                .add(0x3004, ulBytes(kAncContainer))
                .bytes());

  // Essence: one content package per frame, its start in the index.
  Bytes body;
  // Offsets count from the first byte of essence, after the body partition pack, not from the
  // start of the file.
  std::vector<uint64_t> starts;
  for (uint32_t i = 0; i < n; ++i) {
    starts.push_back(body.size());
    // The pictures repeat when there are more frames than the template has: with two, frame 2
    // takes picture 0 again. The template must hold at least one, or the remainder is a division
    // by zero.
    if (pic) put(body, klv(kPictureElement, t.pictures[i % t.pictures.size()]));
    Bytes d = spec.data ? spec.data(i) : Bytes();
    // The package's start is already noted, so a frame without data still has its index entry.
    if (d.empty()) continue;
    if (int64_t(i) == spec.badLengthFrame) put(body, klvLong(kAncElement, d, spec.badLength));
    else put(body, klv(kAncElement, d));
  }

  Bytes entries;
  for (uint64_t s : starts) {
    entries.push_back(0);     // temporal offset
    entries.push_back(0);     // key-frame offset
    entries.push_back(0x80);  // random access
    // One entry is 1 + 1 + 1 + 8 = 11 bytes, the size declared for the array below.
    be(entries, s, 8);
  }
  Bytes delta = u(1, 4);
  put(delta, u(6, 4));
  put(delta, Bytes{0, 0, 0, 0, 0, 0});
  // The array goes into a set item and so must fit 65535 bytes: 8 + 11 * 5957 is just that, which
  // makes 5957 the highest frame count.
  Bytes entryArray = u(n, 4);
  put(entryArray, u(11, 4));
  put(entryArray, entries);
  // The zero at 0x3f05 says that packages have no constant size, so positions come from the entry
  // array.
  const Bytes index = Set{kIndexSegment}
                          .add(0x3c0a, uid(60))
                          .add(0x3f0b, rational(25, 1))
                          .add(0x3f0c, u(0, 8))
                          .add(0x3f0d, u(n, 8))
                          .add(0x3f05, u(0, 4))
                          .add(0x3f06, u(2, 4))
                          .add(0x3f07, u(1, 4))
                          .add(0x3f08, u(0, 1))
                          .add(0x3f0e, u(0, 1))
                          .add(0x3f09, delta)
                          .add(0x3f0a, entryArray)
                          .bytes();

  // Measured with zeros in place of offsets that are not known yet. The header pack needs the
  // footer's position, which in turn depends on the size of the header pack; the fixed size of a
  // pack breaks that circle.
  const uint64_t headerPackSize = partitionPack(kHeaderPack, 0, 0, 0, 0, 0, 0, 0, containers).size();
  const uint64_t bodyPos = headerPackSize + meta.size();
  const uint64_t bodyPackSize = partitionPack(kBodyPack, 0, 0, 0, 0, 0, 0, 1, containers).size();
  const uint64_t footerPos = bodyPos + bodyPackSize + body.size();
  Bytes file = partitionPack(kHeaderPack, 0, 0, footerPos, meta.size(), 0, 0, 0, containers);
  put(file, meta);
  put(file, partitionPack(kBodyPack, bodyPos, 0, footerPos, 0, 0, 0, 1, containers));
  put(file, body);
  // The index follows the footer pack, so this is the one pack with an index byte count and index
  // stream 2. Its previous partition is the body.
  put(file, partitionPack(kFooterPack, footerPos, bodyPos, footerPos, 0, index.size(), 2, 0, containers));
  put(file, index);
  Bytes rip;
  // The body stream and file position of each partition, in file order; header and footer carry no
  // essence and give stream 0.
  for (auto e : {std::make_pair(0u, uint64_t(0)), std::make_pair(1u, bodyPos), std::make_pair(0u, footerPos)}) {
    be(rip, e.first, 4);
    be(rip, e.second, 8);
  }
  // The pack's whole length, this field included: 16 for the key, 4 for klv's length, 36 for three
  // entries and 4 for itself make 60. Readers step back by it from the end of the file, so it must
  // follow any change to klv's length form.
  const uint32_t ripTotal = uint32_t(16 + 4 + rip.size() + 4);
  be(rip, ripTotal, 4);
  put(file, klv(kRip, rip));
  return pt::writeFile(path, file.data(), file.size());
}

}  // namespace ancmxf
