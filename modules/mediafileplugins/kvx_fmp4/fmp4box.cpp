// The box-tree reader: one table of types and their readers, one bounded
// reader over each box's bytes.
#include "fmp4box.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "kvlog.h"

namespace fmp4 {

// Puts the code's bytes out most significant first, as they stand in the file. A byte that is not
// printable ASCII becomes '?', so a log line stays readable even for a damaged type: 0xA96E616D
// gives "?nam".
std::string FccText(uint32_t type)
{
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    const char c = char(type >> (24 - 8 * i));
    s[size_t(i)] = c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

// ---------------------------------------------------------------------------
// File operations.

bool BoxIo::open(const char* path, uint32_t mode)
{
  // Whatever was open before, file or memory, is let go first, so one BoxIo can be opened again
  // without leaking a handle or staying in memory mode.
  close();
  // The low two bits are tested before the write bits, so mode 5 still opens for reading only.
  // This branch alone shares the file for writing, which lets a file be read while another handle
  // is still extending it. Bit 4 needs an existing file, bit 8 starts a new one, and a mode
  // matching none of these opens nothing.
  if ((mode & 3u) == 1u)
    m_handle = kvOSCreateFile(path, KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  else if (mode & 0x4u)
    m_handle = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                              KV_OPEN_EXISTING, 0, nullptr);
  else if (mode & 0x8u)
    m_handle = kvOSCreateFile(path, KV_GENERIC_READ | KV_GENERIC_WRITE, KV_FILE_SHARE_READ, nullptr,
                              KV_CREATE_ALWAYS, 0, nullptr);
  else
    m_handle = nullptr;
  return isOpen();
}

// Reads come straight from the caller's buffer, which is not copied and has to outlive its use
// here.
bool BoxIo::openMemory(const uint8_t* bytes, size_t n)
{
  close();
  // A non-null m_memory is what selects memory mode in the other methods, so a null argument is
  // replaced by a pointer that is not null. The size has to be 0 in that case.
  m_memory = bytes ? bytes : reinterpret_cast<const uint8_t*>("");
  m_memorySize = n;
  m_memoryAt = 0;
  return true;
}

uint32_t BoxIo::read(void* buffer, uint32_t count)
{
  if (m_memory) {
    // seek() lets the memory position go past the end, so the remainder is worked out with that in
    // mind and is 0 there. With 10 bytes, position 8 and a count of 4, two bytes are delivered.
    const size_t left = m_memoryAt < int64_t(m_memorySize) ? m_memorySize - size_t(m_memoryAt) : 0;
    const uint32_t n = uint32_t(std::min<size_t>(count, left));
    if (n) memcpy(buffer, m_memory + m_memoryAt, n);
    m_memoryAt += n;
    return n;
  }
  uint32_t done = 0;
  // A failed read is logged and gives 0, the same value as the end of the file. Callers therefore
  // compare the returned count with what they asked for and cannot tell the two apart.
  if (!isOpen() || !kvOSReadFile(m_handle, buffer, count, &done, nullptr)) {
    ErrOut("fmp4 file_read failure, error: %lu\n", (unsigned long)kvOSGetLastError());
    return 0;
  }
  return done;
}

uint32_t BoxIo::write(const void* buffer, uint32_t count)
{
  // Memory input is read-only; 0 tells the caller that nothing was stored.
  if (m_memory) return 0;
  uint32_t done = 0;
  if (!isOpen() || !kvOSWriteFile(m_handle, buffer, count, &done, nullptr)) {
    ErrOut("fmp4 file_write failure, error: %lu\n", (unsigned long)kvOSGetLastError());
    return 0;
  }
  return done;
}

// Reads ahead and puts the position back, so the next read starts at the same byte. ReadBoxHeader
// depends on this: the box readers expect to stand on the first byte of the box after its header
// was looked at. Near the end fewer bytes than asked for come back.
uint32_t BoxIo::peek(void* buffer, uint32_t count)
{
  const int64_t at = tell();
  if (at < 0) return 0;
  const uint32_t n = read(buffer, count);
  seek(at);
  return n;
}

int64_t BoxIo::tell() const
{
  if (m_memory) return m_memoryAt;
  return isOpen() ? kvOSTell(m_handle) : -1;
}

// In memory any position from 0 up is accepted, even past the end, where reads then deliver
// nothing. On a file the move counts only when the system reports exactly the position asked for.
bool BoxIo::seek(int64_t position) const
{
  if (m_memory) {
    if (position < 0) return false;
    m_memoryAt = position;
    return true;
  }
  return isOpen() && position >= 0 && kvOSSeek(m_handle, position) == position;
}

// An unknown size is reported as 0, not as an error, so a root box built on it is empty and no box
// fits inside.
int64_t BoxIo::size() const
{
  if (m_memory) return int64_t(m_memorySize);
  int64_t s = 0;
  if (!isOpen() || kvOSGetFileSizeEx(m_handle, &s) < 0) return 0;
  return s;
}

void BoxIo::close()
{
  // Only a file handle is closed here. Memory belongs to the caller and is merely forgotten below.
  if (!m_memory && isOpen()) kvOSCloseFile(m_handle);
  m_handle = nullptr;
  m_memory = nullptr;
  m_memorySize = 0;
  m_memoryAt = 0;
}

// ---------------------------------------------------------------------------
// The table of types.

namespace {

// How a box's contents are taken in. ReadBox itself deals with Container, Skipped, Mp4s, Cmov,
// Meta and ByHandler; every other value goes on to ReadRecord, which loads the whole box and fills
// a record from it. A new value needs a case in one of the two switches, otherwise the box stays
// without a record.
enum class Reader : uint8_t {
  Container, Skipped, ByHandler, Sound, Video, Mp4s, Ftyp, Sidx, Cmov, Mvhd, Tkhd, Mdhd, Hdlr, MediaHeader, Url,
  Urn, Dref, TwoColumns, ThreeColumns, Stsd, Stsz, Stco, Co64, Stss, Elst, Esds, AvcC, Dac3, Pasp, Chap, Mfhd,
  Tfhd, Tfdt, Trun, Trex, Mehd, Sdtp, Mfro, Tfra, Meta, Name, TextItem, Plain,
};

struct TypeRow {
  uint32_t type;
  Reader reader;
};

// Types made of 'm', 's' and two raw byte values, which cannot be written as four letters:
// Ms(0x00, 0x55) is 0x6D730055.
constexpr uint32_t Ms(uint8_t a, uint8_t b) { return uint32_t('m') << 24 | uint32_t('s') << 16 | uint32_t(a) << 8 | b; }
// Types whose first byte is 0xA9, followed by three letters: A9("nam") is 0xA96E616D. The array
// reference of four characters accepts only literals of exactly three letters, so a wrong length
// does not compile.
constexpr uint32_t A9(const char (&s)[4])
{
  return 0xA9u << 24 | uint32_t(uint8_t(s[0])) << 16 | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2]));
}

// ReaderOf searches from the top and takes the first match, so the row of type 0 has to stay last:
// it matches everything. A sample entry that is not listed, such as 'hvc1', ends there and is then
// read by the handler of its track.
constexpr TypeRow kTypes[] = {
    {Fcc("moov"), Reader::Container}, {Fcc("trak"), Reader::Container}, {Fcc("mdia"), Reader::Container},
    {Fcc("moof"), Reader::Container}, {Fcc("minf"), Reader::Container}, {Fcc("stbl"), Reader::Container},
    {Fcc("dinf"), Reader::Container}, {Fcc("edts"), Reader::Container}, {Fcc("udta"), Reader::Container},
    {Fcc("nmhd"), Reader::Container}, {Fcc("hnti"), Reader::Container}, {Fcc("rmra"), Reader::Container},
    {Fcc("rmda"), Reader::Container}, {Fcc("tref"), Reader::Container}, {Fcc("gmhd"), Reader::Container},
    {Fcc("wave"), Reader::Container}, {Fcc("ilst"), Reader::Container}, {Fcc("mvex"), Reader::Container},
    {Fcc("ftyp"), Reader::Ftyp}, {Fcc("sidx"), Reader::Sidx}, {Fcc("cmov"), Reader::Cmov},
    {Fcc("mvhd"), Reader::Mvhd}, {Fcc("tkhd"), Reader::Tkhd}, {Fcc("mdhd"), Reader::Mdhd},
    {Fcc("hdlr"), Reader::Hdlr}, {Fcc("vmhd"), Reader::MediaHeader}, {Fcc("smhd"), Reader::MediaHeader},
    {Fcc("hmhd"), Reader::MediaHeader}, {Fcc("url "), Reader::Url}, {Fcc("urn "), Reader::Urn},
    {Fcc("dref"), Reader::Dref}, {Fcc("stts"), Reader::TwoColumns}, {Fcc("ctts"), Reader::TwoColumns},
    {Fcc("stsd"), Reader::Stsd}, {Fcc("stsz"), Reader::Stsz}, {Fcc("stsc"), Reader::ThreeColumns},
    {Fcc("stco"), Reader::Stco}, {Fcc("co64"), Reader::Co64}, {Fcc("stss"), Reader::Stss},
    {Fcc("stsh"), Reader::TwoColumns}, {Fcc("stdp"), Reader::Plain}, {Fcc("padb"), Reader::Plain},
    {Fcc("elst"), Reader::Elst}, {Fcc("cprt"), Reader::Plain}, {Fcc("esds"), Reader::Esds},
    {Fcc("dcom"), Reader::Plain}, {Fcc("cmvd"), Reader::Plain}, {Fcc("avcC"), Reader::AvcC},
    {Fcc("dac3"), Reader::Dac3}, {Fcc("enda"), Reader::Plain}, {Fcc("gnre"), Reader::Plain},
    {Fcc("trkn"), Reader::Plain}, {Fcc("iods"), Reader::Plain}, {Fcc("pasp"), Reader::Pasp},
    {Fcc("mdat"), Reader::Skipped}, {Fcc("skip"), Reader::Skipped}, {Fcc("free"), Reader::Skipped},
    {Fcc("wide"), Reader::Skipped}, {Fcc("soun"), Reader::Sound}, {Ms(0x00, 0x02), Reader::Sound},
    {Ms(0x00, 0x11), Reader::Sound}, {Ms(0x00, 0x55), Reader::Sound}, {Fcc(".mp3"), Reader::Sound},
    {Fcc("mp4a"), Reader::Sound}, {Fcc("twos"), Reader::Sound}, {Fcc("sowt"), Reader::Sound},
    {Fcc("QDMC"), Reader::Sound}, {Fcc("QDM2"), Reader::Sound}, {Fcc("ima4"), Reader::Sound},
    {Fcc("IMA4"), Reader::Sound}, {Fcc("dvi "), Reader::Sound}, {Fcc("alaw"), Reader::Sound},
    {Fcc("ulaw"), Reader::Sound}, {Fcc("raw "), Reader::Sound}, {Fcc("MAC3"), Reader::Sound},
    {Fcc("MAC6"), Reader::Sound}, {Fcc("Qclp"), Reader::Sound}, {Fcc("samr"), Reader::Sound},
    {Fcc("sawb"), Reader::Sound}, {Fcc("OggS"), Reader::Sound}, {Fcc("alac"), Reader::Sound},
    {Fcc("drmi"), Reader::Video}, {Fcc("vide"), Reader::Video}, {Fcc("mp4v"), Reader::Video},
    {Fcc("SVQ1"), Reader::Video}, {Fcc("SVQ3"), Reader::Video}, {Fcc("ZyGo"), Reader::Video},
    {Fcc("DIVX"), Reader::Video}, {Fcc("XVID"), Reader::Video}, {Fcc("h263"), Reader::Video},
    {Fcc("s263"), Reader::Video}, {Fcc("cvid"), Reader::Video}, {Fcc("3IV1"), Reader::Video},
    {Fcc("3iv1"), Reader::Video}, {Fcc("3IV2"), Reader::Video}, {Fcc("3iv2"), Reader::Video},
    {Fcc("3IVD"), Reader::Video}, {Fcc("3ivd"), Reader::Video}, {Fcc("3VID"), Reader::Video},
    {Fcc("3vid"), Reader::Video}, {Fcc("mjpa"), Reader::Video}, {Fcc("mjqt"), Reader::Video},
    {Fcc("qdrw"), Reader::Video}, {Fcc("mp2v"), Reader::Video}, {Fcc("hdv2"), Reader::Video},
    {Fcc("mjht"), Reader::ByHandler}, {Fcc("mjpb"), Reader::ByHandler}, {Fcc("dvc "), Reader::Video},
    {Fcc("dvp "), Reader::Video}, {Fcc("dv5n"), Reader::Video}, {Fcc("dv5p"), Reader::Video},
    {Fcc("VP31"), Reader::Video}, {Fcc("vp31"), Reader::Video}, {Fcc("h264"), Reader::Video},
    {Fcc("jpeg"), Reader::Video}, {Fcc("avc1"), Reader::Video}, {Fcc("yv12"), Reader::Video},
    {Fcc("yuv2"), Reader::Video}, {Fcc("mp4s"), Reader::Mp4s}, {Fcc("hint"), Reader::ByHandler},
    {Fcc("dpnd"), Reader::ByHandler}, {Fcc("ipir"), Reader::ByHandler}, {Fcc("mpod"), Reader::ByHandler},
    {Fcc("chap"), Reader::Chap}, {Fcc("rtp "), Reader::ByHandler}, {Fcc("rdrf"), Reader::Plain},
    {Fcc("rmdr"), Reader::Plain}, {Fcc("rmqu"), Reader::Plain}, {Fcc("rmvc"), Reader::Plain},
    {Fcc("drms"), Reader::Sound}, {Fcc("sinf"), Reader::Container}, {Fcc("schi"), Reader::Container},
    {Fcc("user"), Reader::Plain}, {Fcc("key "), Reader::Plain}, {Fcc("iviv"), Reader::Plain},
    {Fcc("priv"), Reader::Plain}, {Fcc("frma"), Reader::Plain}, {Fcc("skcr"), Reader::Plain},
    {A9("nam"), Reader::TextItem}, {A9("aut"), Reader::TextItem}, {A9("cpy"), Reader::TextItem},
    {A9("swr"), Reader::TextItem}, {A9("inf"), Reader::TextItem}, {A9("ART"), Reader::TextItem},
    {A9("dir"), Reader::TextItem}, {A9("cmt"), Reader::TextItem}, {A9("req"), Reader::TextItem},
    {A9("day"), Reader::TextItem}, {A9("des"), Reader::TextItem}, {A9("fmt"), Reader::TextItem},
    {A9("prd"), Reader::TextItem}, {A9("prf"), Reader::TextItem}, {A9("src"), Reader::TextItem},
    {A9("alb"), Reader::TextItem}, {A9("dis"), Reader::TextItem}, {A9("enc"), Reader::TextItem},
    {A9("gen"), Reader::TextItem}, {A9("trk"), Reader::TextItem}, {A9("dsa"), Reader::TextItem},
    {A9("hst"), Reader::TextItem}, {A9("url"), Reader::TextItem}, {A9("ope"), Reader::TextItem},
    {A9("com"), Reader::TextItem}, {A9("wrt"), Reader::TextItem}, {A9("too"), Reader::TextItem},
    {A9("wrn"), Reader::TextItem}, {A9("mak"), Reader::TextItem}, {A9("mod"), Reader::TextItem},
    {A9("PRD"), Reader::TextItem}, {A9("grp"), Reader::TextItem}, {A9("grp"), Reader::TextItem},
    {Fcc("chpl"), Reader::Plain}, {Fcc("meta"), Reader::Meta}, {Fcc("name"), Reader::Name},
    {Fcc("traf"), Reader::Container}, {Fcc("mfra"), Reader::Container}, {Fcc("mfhd"), Reader::Mfhd},
    {Fcc("tfhd"), Reader::Tfhd}, {Fcc("tfdt"), Reader::Tfdt}, {Fcc("trun"), Reader::Trun},
    {Fcc("trex"), Reader::Trex}, {Fcc("mehd"), Reader::Mehd}, {Fcc("sdtp"), Reader::Sdtp},
    {Fcc("tfra"), Reader::Tfra}, {Fcc("mfro"), Reader::Mfro}, {0, Reader::ByHandler},
};
// Adding or removing a row means changing this number too; the final row of type 0 is counted.
static_assert(sizeof kTypes / sizeof kTypes[0] == 186, "one row per known type and the final row");

Reader ReaderOf(uint32_t type)
{
  for (const TypeRow& r : kTypes)
    if (r.type == type || r.type == 0) return r.reader;
  // Not reached while the table ends with its row of type 0; it only gives the function a value on
  // every path.
  return Reader::ByHandler;
}

// Big-endian, as numbers in these files are stored. No bounds are checked, so the caller has to
// have four bytes at p, and eight for Be64.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// Text of at most the bytes left, up to its first zero.
std::string TextOf(const uint8_t* p, size_t n)
{
  // The bounded reader gives a null pointer when the bytes asked for are not there; that becomes
  // an empty text. Without a zero byte all n bytes are taken.
  if (!p) return std::string();
  const void* z = memchr(p, 0, n);
  return std::string(reinterpret_cast<const char*>(p), z ? size_t(static_cast<const uint8_t*>(z) - p) : n);
}

// Entries of `width` bytes the payload can hold: a count from the file is
// never trusted beyond the bytes behind it.
uint32_t Fits(uint32_t count, size_t left, size_t width) { return uint32_t(std::min<uint64_t>(count, left / width)); }

// Ownership passes to the parent's list, while the child keeps a plain pointer back. The node
// itself does not move in memory, so a raw pointer taken before the call stays good afterwards.
void AddChild(BoxNode* node, std::unique_ptr<BoxNode> child)
{
  child->parent = node;
  node->children.push_back(std::move(child));
}

bool ReadRecord(BoxIo& io, BoxNode* node);

// Children of a record box that start `offset` bytes after its first byte.
bool ReadChildrenAt(BoxIo& io, BoxNode* node, int64_t offset)
{
  // With fewer than 8 bytes behind the offset no child header fits, which counts as a box without
  // children, not as a failure. The seek is needed because loading the record left the position at
  // the end of the box. Damage among the children is reported through node->damaged, not through
  // the result.
  if (int64_t(node->size) < offset + 8) return true;
  if (!io.seek(node->position + offset)) return false;
  ReadChildren(io, node);
  return true;
}

const BoxNode* Ancestor(const BoxNode* n, int up)
{
  while (n && up-- > 0) n = n->parent;
  return n;
}

// Looks at direct children only and returns the first of the type. A null node is allowed and
// gives null.
const BoxNode* Child(const BoxNode* n, uint32_t type)
{
  if (!n) return nullptr;
  for (const auto& c : n->children)
    if (c->type == type) return c.get();
  return nullptr;
}

// The handler type of the track a sample entry belongs to, 0 when unknown.
uint32_t HandlerOf(const BoxNode* entry)
{
  // Four steps up from the entry: 'stsd', 'stbl', 'minf', 'mdia'. The lookup runs while the tree
  // is still being built, so it finds the handler only if 'hdlr' came before 'minf' in the file;
  // otherwise the result is 0 and the entry stays undecoded.
  const BoxNode* mdia = Ancestor(entry, 4);
  if (!mdia || mdia->type != Fcc("mdia")) return 0;
  const BoxNode* hdlr = Child(mdia, Fcc("hdlr"));
  const HdlrRecord* r = hdlr ? hdlr->as<HdlrRecord>() : nullptr;
  return r ? r->handlerType : 0;
}

bool ReadContainer(BoxIo& io, BoxNode* node) { return ReadContainerBox(io, node); }

} // namespace

// Fetches the box afresh from the input, header included, so the raw bytes of a box without a
// record can still be had. The result is empty for a null node, a size below the header or above
// cap, a box past the present end of the input, or a short read. The read count is 32 bits wide,
// so cap has to stay below 4 GiB.
std::vector<uint8_t> ReadBoxBytes(BoxIo& io, const BoxNode* node, uint64_t cap)
{
  std::vector<uint8_t> out;
  if (!node || node->size < node->headerSize() || node->size > cap) return out;
  if (node->end() > io.size()) return out;
  // The position is restored after the read, so a walk through the boxes that is under way goes on
  // where it was.
  const int64_t back = io.tell();
  if (!io.seek(node->position)) return out;
  out.resize(size_t(node->size));
  const uint32_t n = io.read(out.data(), uint32_t(out.size()));
  if (n != out.size()) out.clear();
  io.seek(back);
  return out;
}

namespace {

// Records are at most this big (a sample table of a long movie is the
// largest); anything claiming more is dropped.
constexpr uint64_t kMaxRecordBytes = 512ull << 20;

// Expects the whole box in memory, header included. Behind the header stand 28 fixed bytes, then
// extra fields that depend on the version, then child boxes such as 'esds', which are read from
// the input again through ReadChildrenAt.
bool ReadSoundEntry(BoxIo& io, BoxNode* node, const std::vector<uint8_t>& box)
{
  auto r = std::make_unique<SoundEntryRecord>();
  const uint32_t hs = node->headerSize();
  const uint8_t* p = box.data() + hs;
  const size_t n = box.size() - hs;
  // An entry too short for its fixed part keeps an empty record and no children, so the rest of
  // the sample description is still read.
  if (n < 28) {
    node->record = std::move(r);
    return true;
  }
  ByteReader b(p, n);
  b.skip(6);
  r->dataReferenceIndex = b.u16();
  // The raw bytes from the version field on are kept beside the decoded fields, child boxes
  // included.
  r->payload.assign(p + 8, p + n);
  r->version = b.u16();
  r->revision = b.u16();
  r->vendor = b.u32();
  r->channels = b.u16();
  r->sampleSize = b.u16();
  r->compressionId = b.u16();
  r->packetSize = b.u16();
  r->rateInteger = b.u16();
  r->rateFraction = b.u16();
  // Distance from the end of the header to the first child. Version 1 adds four 32-bit fields (28
  // + 16 = 44), version 2 adds 36 bytes (28 + 36 = 64). A wrong value here would make ReadChildren
  // take field bytes for a box header.
  int64_t childAt = 28;
  if (r->version == 1 && b.left() >= 16) {
    r->samplesPerPacket = b.u32();
    r->bytesPerPacket = b.u32();
    r->bytesPerFrame = b.u32();
    r->bytesPerSample = b.u32();
    childAt = 44;
  } else if (r->version == 2 && b.left() >= 36) {
    b.u32(); // structure size
    uint64_t bits = b.u64();
    double rate;
    memcpy(&rate, &bits, sizeof rate);
    const uint32_t channels = b.u32();
    // Converting a negative, huge or NaN double to an integer is undefined, and a NaN fails this
    // comparison too. The rate is split over two 16-bit fields: 48000 gives 48000 and 0, while
    // 96000 gives 30464 and 1. For version 2 rateFraction thus holds the upper part of the rate,
    // not a fraction.
    if (rate >= 0 && rate < 4.0e9) {
      r->rateInteger = uint16_t(uint64_t(rate) % 65536);
      r->rateFraction = uint16_t(uint64_t(rate / 65536.0));
    }
    // Version 2 states its channel count in the longer part, which replaces the 16-bit field read
    // earlier.
    r->channels = uint16_t(channels);
    childAt = 64;
  }
  // Both AMR types are taken as mono, whatever the channel field says.
  if (node->type == Fcc("samr") || node->type == Fcc("sawb")) r->channels = 1;
  node->record = std::move(r);
  return ReadChildrenAt(io, node, hs + childAt);
}

// The fixed part behind the header is 78 bytes, up to and including the colour table id; children
// such as 'avcC' begin right after it. The box is passed in whole, like for sound entries.
bool ReadVideoEntry(BoxIo& io, BoxNode* node, const std::vector<uint8_t>& box)
{
  auto r = std::make_unique<VideoEntryRecord>();
  const uint32_t hs = node->headerSize();
  const uint8_t* p = box.data() + hs;
  const size_t n = box.size() - hs;
  ByteReader b(p, n);
  b.skip(6);
  r->dataReferenceIndex = b.u16();
  if (n > 8) r->payload.assign(p + 8, p + n);
  r->version = b.u16();
  r->revision = b.u16();
  r->vendor = b.u32();
  r->temporalQuality = b.u32();
  r->spatialQuality = b.u32();
  r->width = b.u16();
  r->height = b.u16();
  r->hResolution = b.u32();
  r->vResolution = b.u32();
  r->dataSize = b.u32();
  r->frameCount = b.u16();
  if (const uint8_t* name = b.bytes(32)) {
    // The field is 32 bytes: a length byte and up to 31 characters. A larger length byte is cut to
    // 31, so the copy stays inside the field.
    const size_t len = std::min<size_t>(name[0], 31);
    memcpy(r->compressorName, name + 1, len);
  }
  r->depth = b.u16();
  r->colorTableId = b.u16();
  node->record = std::move(r);
  return ReadChildrenAt(io, node, hs + 78);
}

// Two layouts end in one coding. QuickTime stores 32-bit signed justifications, the other kinds
// one byte each, and the QuickTime values are mapped to those bytes: -1 becomes 255 and -2 becomes
// 0. Anything else except 1, 0 included, falls back to 1 across and 255 down. No children are
// read.
bool ReadTextEntry(BoxNode* node, const std::vector<uint8_t>& box, bool quickTime)
{
  auto r = std::make_unique<TextEntryRecord>();
  ByteReader b(box.data() + node->headerSize(), box.size() - node->headerSize());
  b.skip(6);
  r->dataReferenceIndex = b.u16();
  r->displayFlags = b.u32();
  if (quickTime) {
    const int32_t j = int32_t(b.u32());
    r->hJustification = j == 1 ? 1 : j == -1 ? 255 : j == -2 ? 0 : 1;
    r->vJustification = j == 1 ? 1 : j == -1 ? 255 : j == -2 ? 0 : 255;
  } else {
    r->hJustification = b.u8();
    r->vJustification = b.u8();
  }
  node->record = std::move(r);
  return true;
}

// Walks the nested MPEG-4 descriptors: 0x03 (elementary stream) around 0x04 (decoder
// configuration) around 0x05 (decoder specific data, for AAC its AudioSpecificConfig). A box that
// starts with 0x04 directly is accepted as well, and one with another tag keeps an empty record.
bool ReadEsds(BoxNode* node, ByteReader& b)
{
  auto r = std::make_unique<EsdsRecord>();
  b.u32(); // version and flags
  // A descriptor length takes one to four bytes, seven bits in each, and the top bit says that
  // another byte follows. 0x22 alone and 0x80 0x80 0x80 0x22 both give 34.
  auto length = [&b]() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t c = b.u8();
      v = v << 7 | (c & 0x7F);
      if (!(c & 0x80)) break;
    }
    return v;
  };
  uint8_t tag = b.u8();
  if (tag == 0x03) {
    // The length is not used, but its bytes have to be consumed to reach the fields behind it.
    length();
    r->esId = b.u16();
    const uint8_t f = b.u8();
    // Each flag announces an optional field: a 16-bit id, a text with a length byte, another
    // 16-bit id. They are stepped over in this order so that the next byte read is the tag of the
    // inner descriptor.
    if (f & 0x80) b.u16();
    if (f & 0x40) b.skip(b.u8());
    if (f & 0x20) b.u16();
    tag = b.u8();
  }
  if (tag == 0x04) {
    length();
    r->objectType = b.u8();
    r->streamType = b.u8();
    r->bufferSize = b.u24();
    r->maxBitrate = b.u32();
    r->avgBitrate = b.u32();
    if (b.left() > 0 && b.u8() == 0x05) {
      const uint32_t n = length();
      const uint8_t* d = b.bytes(n);
      if (!d) return false; // longer than its box
      r->specificInfo.assign(d, d + n);
    }
  }
  node->record = std::move(r);
  return true;
}

// Keeps the configuration unchanged in payload and also splits it into its parameter sets. The
// second reader works on the payload's own memory, so payload must not be changed while the
// parsing runs.
bool ReadAvcC(BoxNode* node, ByteReader& b)
{
  auto r = std::make_unique<AvcCRecord>();
  const size_t n = b.left();
  const uint8_t* all = b.bytes(n);
  if (all) r->payload.assign(all, all + n);
  ByteReader c(r->payload.data(), r->payload.size());
  r->version = c.u8();
  r->profile = c.u8();
  r->compatibility = c.u8();
  r->level = c.u8();
  // The low two bits hold the size of the length prefix less one: 0xFF gives 4-byte NAL unit
  // lengths.
  r->lengthSize = uint8_t((c.u8() & 3) + 1);
  const uint8_t spsCount = c.u8() & 0x1F;
  // The count is in the low five bits. The loop also ends when no 16-bit length is left, so a
  // damaged count yields fewer sets instead of a failure.
  for (uint8_t i = 0; i < spsCount && c.left() >= 2; ++i) {
    const size_t take = std::min<size_t>(c.u16(), c.left());
    const uint8_t* d = c.bytes(take);
    if (d) r->sps.emplace_back(d, d + take);
  }
  const uint8_t ppsCount = c.u8();
  for (uint8_t i = 0; i < ppsCount && c.left() >= 2; ++i) {
    // The length is taken out first so that left() counts only what follows it: with 12 bytes left
    // and a length of 40, ten bytes are kept.
    const uint16_t len = c.u16();
    const size_t take = std::min<size_t>(len, c.left());
    const uint8_t* d = c.bytes(take);
    if (d) r->pps.emplace_back(d, d + take);
  }
  node->record = std::move(r);
  return true;
}

// Decodes one run of samples. The flags decide which fields exist, both in the header of the run
// and in each entry. Returning false makes ReadBox drop the run and ReadChildren mark the
// enclosing box as damaged.
bool ReadTrun(BoxNode* node, ByteReader& b)
{
  auto r = std::make_unique<TrunRecord>();
  r->version = b.u8();
  r->flags = b.u24();
  r->sampleCount = b.u32();
  if (r->flags & 0x000001u) r->dataOffset = int32_t(b.u32());
  if (r->flags & 0x000004u) r->firstSampleFlags = b.u32();
  // Bytes per entry, four for each flagged field. Flags 0x301 mean a data offset in the header and
  // 8 bytes an entry, so 30 samples need 240 bytes. The comparison below multiplies in 64 bits, as
  // a 32-bit product could wrap and let a false count pass.
  size_t width = 0;
  for (uint32_t f : {0x100u, 0x200u, 0x400u, 0x800u})
    if (r->flags & f) width += 4;
  // A count larger than the entries the box holds is a damaged or hostile
  // box: the run is refused rather than read with invented samples.
  if (b.short_() || (width && uint64_t(r->sampleCount) * width > b.left())) {
    ErrOut("fmp4 - trun at %lld claims %u samples, its box holds fewer\n", (long long)node->position,
           r->sampleCount);
    return false;
  }
  // Without fields per sample nothing in the box backs the count, so a fixed ceiling of 16,777,216
  // samples applies. Users of the record have to take sampleCount as the length here, because
  // entries stays empty.
  if (!width && r->sampleCount > (1u << 24)) {
    ErrOut("fmp4 - trun at %lld claims %u samples\n", (long long)node->position, r->sampleCount);
    return false;
  }
  // Entries only for runs that list something per sample: one without
  // takes its defaults, however many samples it counts.
  if (width) r->entries.resize(r->sampleCount);
  // The fields of an entry have this fixed order in the file, whichever of them are present.
  for (TrunEntry& e : r->entries) {
    if (r->flags & 0x100u) e.duration = b.u32();
    if (r->flags & 0x200u) e.size = b.u32();
    if (r->flags & 0x400u) e.flags = b.u32();
    // Stored as the raw 32 bits. The format makes this value signed in version 1, which is why the
    // version stays in the record.
    if (r->flags & 0x800u) e.compositionOffset = b.u32();
  }
  node->record = std::move(r);
  return true;
}

// One reader for three headers that begin alike: version, flags and two times. They part after the
// times, where 'tkhd' has the track id and the other two have the time scale.
bool ReadHeaderRecord(BoxNode* node, ByteReader& b, Reader which)
{
  auto r = std::make_unique<MovieHeaderRecord>();
  r->version = b.u8();
  r->flags = b.u24();
  const bool v1 = r->version == 1;
  // Version 1 widens the creation time, modification time and duration to 64 bits together.
  // Reading one at the wrong width would shift every field after it.
  auto time = [&]() { return v1 ? b.u64() : uint64_t(b.u32()); };
  r->creationTime = time();
  r->modificationTime = time();
  if (which == Reader::Tkhd) {
    r->trackId = b.u32();
    b.u32();
    r->duration = time();
    // 52 bytes between the duration and the size: 8 reserved, 8 of layer, group, volume and
    // padding, and the 36 of the matrix. Width and height follow as 16.16 fixed point, so 1920 is
    // 0x07800000.
    b.skip(8 + 8 + 36);
    r->width = b.u32();
    r->height = b.u32();
  } else {
    r->timeScale = b.u32();
    r->duration = time();
    if (which == Reader::Mdhd) {
      // Three letters of five bits each, stored less 0x60: 0x55C4 gives "und".
      const uint16_t l = b.u16();
      r->language[0] = char(((l >> 10) & 0x1F) | 0x60);
      r->language[1] = char(((l >> 5) & 0x1F) | 0x60);
      r->language[2] = char((l & 0x1F) | 0x60);
    } else {
      // Skips rate, volume, reserved bytes, matrix and predefined fields, 76 bytes plus the 10
      // reserved ones less the rate and volume already counted, to reach the last field of the
      // box.
      b.skip(4 + 2 + 10 + 36 + 24);
      r->nextTrackId = b.u32();
    }
  }
  node->record = std::move(r);
  return true;
}

// Expects the position on the first byte of the box and its size already checked against the
// parent, as ReadBox leaves them. The whole box is loaded, then decoded through a reader limited
// to its bytes. False means that the box is to be dropped.
bool ReadRecord(BoxIo& io, BoxNode* node)
{
  const Reader which = ReaderOf(node->type);
  // Checked before the allocation, so a claimed size alone cannot demand huge amounts of memory.
  // It also keeps the size within the 32 bits that the read count can carry.
  if (node->size > kMaxRecordBytes) {
    ErrOut("fmp4 - box '%s' at %lld of %llu bytes is too large to read\n", FccText(node->type).c_str(),
           (long long)node->position, (unsigned long long)node->size);
    return false;
  }
  std::vector<uint8_t> box;
  box.resize(size_t(node->size));
  if (io.read(box.data(), uint32_t(box.size())) != box.size()) {
    ErrOut("fmp4 - box '%s' at %lld is cut short\n", FccText(node->type).c_str(), (long long)node->position);
    return false;
  }
  const uint32_t hs = node->headerSize();
  ByteReader b(box.data() + hs, box.size() - hs);
  switch (which) {
  case Reader::Sound: return ReadSoundEntry(io, node, box);
  case Reader::Video: return ReadVideoEntry(io, node, box);
  case Reader::Ftyp: {
    auto r = std::make_unique<FtypRecord>();
    r->majorBrand = b.fcc();
    r->minorVersion = b.u32();
    while (b.left() >= 4) r->brands.push_back(b.fcc());
    node->record = std::move(r);
    return true;
  }
  case Reader::Sidx: {
    auto r = std::make_unique<SidxRecord>();
    r->version = b.u8();
    r->flags = b.u24();
    r->referenceId = b.u32();
    r->timeScale = b.u32();
    // Time and first offset are 64 bits wide in version 1 and 32 bits otherwise, and both switch
    // together.
    r->earliestPresentationTime = r->version == 1 ? b.u64() : b.u32();
    r->firstOffset = r->version == 1 ? b.u64() : b.u32();
    b.u16();
    const uint32_t count = Fits(b.u16(), b.left(), 12);
    r->references.resize(count);
    for (SidxReference& e : r->references) {
      // One word holds two fields: the top bit tells whether another index is referenced instead
      // of media, the lower 31 bits give the size. 0x80000400 is type 1 with 1024 bytes.
      const uint32_t w = b.u32();
      e.referenceType = uint8_t(w >> 31);
      e.referencedSize = w & 0x7FFFFFFFu;
      e.subsegmentDuration = b.u32();
      // Flag, type and time share this word as 1, 3 and 28 bits: 0x90000000 reads as flag 1, type
      // 1, delta 0.
      const uint32_t s = b.u32();
      e.startsWithSap = uint8_t(s >> 31);
      e.sapType = uint8_t((s >> 28) & 7);
      e.sapDeltaTime = s & 0x0FFFFFFFu;
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Mvhd:
  case Reader::Tkhd:
  case Reader::Mdhd: return ReadHeaderRecord(node, b, which);
  case Reader::Hdlr: {
    auto r = std::make_unique<HdlrRecord>();
    r->version = b.u8();
    r->flags = b.u24();
    r->preDefined = b.fcc();
    r->handlerType = b.fcc();
    b.skip(12);
    // QuickTime files have 'mhlr' here and store the name with a leading length byte; otherwise
    // the name is plain text up to a zero or the end of the box.
    if (r->preDefined == Fcc("mhlr")) {
      const size_t len = std::min<size_t>(b.u8(), b.left());
      r->name = TextOf(b.bytes(len), len);
    } else {
      const size_t len = b.left();
      r->name = TextOf(b.bytes(len), len);
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::MediaHeader:
  case Reader::Plain: {
    // Everything behind the box header is kept undecoded, so a version and flags word, where the
    // type has one, is still at the front.
    auto r = std::make_unique<BytesRecord>();
    const size_t n = b.left();
    const uint8_t* d = b.bytes(n);
    if (d) r->bytes.assign(d, d + n);
    node->record = std::move(r);
    return true;
  }
  case Reader::Url:
  case Reader::Urn: {
    auto r = std::make_unique<DataEntryRecord>();
    r->version = b.u8();
    r->flags = b.u24();
    const size_t n = b.left();
    const uint8_t* d = b.bytes(n);
    if (which == Reader::Urn) {
      r->name = TextOf(d, n);
      // Steps over the name and its zero to the location. "ab", zero, "cd", zero gives used = 3
      // and the location "cd". A name without a zero fills all n bytes, and the minimum then
      // leaves an empty location instead of pointing past the end.
      const size_t used = std::min(n, r->name.size() + 1);
      r->location = d ? TextOf(d + used, n - used) : std::string();
    } else {
      r->location = TextOf(d, n);
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Dref:
  case Reader::Stsd: {
    auto r = std::make_unique<DataEntryRecord>();
    r->version = b.u8();
    r->flags = b.u24();
    r->entryCount = b.u32();
    node->record = std::move(r);
    // The entries are child boxes behind the version word and the count. They are read until the
    // box ends, not by entryCount, so the two numbers can differ in a damaged file.
    return ReadChildrenAt(io, node, hs + 8);
  }
  case Reader::TwoColumns:
  case Reader::ThreeColumns: {
    auto r = std::make_unique<TimeTableRecord>();
    b.u32();
    // Only 'stsc' has three columns; for the others c stays empty. entryCount holds the limited
    // count, so the columns in use always have that length.
    const size_t width = which == Reader::ThreeColumns ? 12 : 8;
    r->entryCount = Fits(b.u32(), b.left(), width);
    r->a.resize(r->entryCount);
    r->b.resize(r->entryCount);
    if (width == 12) r->c.resize(r->entryCount);
    for (uint32_t i = 0; i < r->entryCount; ++i) {
      r->a[i] = b.u32();
      r->b[i] = b.u32();
      if (width == 12) r->c[i] = b.u32();
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Stsz: {
    auto r = std::make_unique<StszRecord>();
    b.u32();
    r->sampleSize = b.u32();
    r->sampleCount = b.u32();
    // A size other than 0 applies to every sample, and there is no table. Otherwise sizes can be
    // shorter than sampleCount, which keeps the file's figure, so an index has to be checked
    // against sizes.size().
    if (r->sampleSize == 0) {
      r->sizes.resize(Fits(r->sampleCount, b.left(), 4));
      for (uint32_t& s : r->sizes) s = b.u32();
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Stco:
  case Reader::Co64: {
    auto r = std::make_unique<ChunkOffsetRecord>();
    b.u32();
    const size_t width = which == Reader::Co64 ? 8 : 4;
    r->offsets.resize(Fits(b.u32(), b.left(), width));
    // Both offset widths end up as 64-bit values, so users need not know which of the two boxes
    // the file had.
    for (uint64_t& o : r->offsets) o = width == 8 ? b.u64() : b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Stss: {
    auto r = std::make_unique<StssRecord>();
    b.u32();
    r->samples.resize(Fits(b.u32(), b.left(), 4));
    // The file counts samples from 1, the record from 0: sample 31 is stored as 30.
    for (uint32_t& s : r->samples) s = b.u32() - 1;
    node->record = std::move(r);
    return true;
  }
  case Reader::Elst: {
    auto r = std::make_unique<ElstRecord>();
    const uint8_t version = b.u8();
    b.u24();
    r->entries.resize(Fits(b.u32(), b.left(), version == 1 ? 20 : 12));
    for (ElstRecord::Entry& e : r->entries) {
      e.segmentDuration = version == 1 ? b.u64() : b.u32();
      // The 32-bit form has to be sign-extended. An empty edit is marked by -1, which would
      // otherwise turn into 4294967295.
      e.mediaTime = version == 1 ? int64_t(b.u64()) : int64_t(int32_t(b.u32()));
      e.rateInteger = b.u16();
      e.rateFraction = b.u16();
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Esds: return ReadEsds(node, b);
  case Reader::AvcC: return ReadAvcC(node, b);
  case Reader::Dac3: {
    auto r = std::make_unique<Dac3Record>();
    // The three bytes are split from the top as 2, 5, 3, 3, 1 and 5 bits, with 5 left over.
    // 0x103DE0 gives fscod 0, bsid 8, bsmod 0, acmod 7, lfeon 1 and bitRateCode 15.
    const uint32_t v = b.u24();
    r->fscod = uint8_t(v >> 22 & 3);
    r->bsid = uint8_t(v >> 17 & 0x1F);
    r->bsmod = uint8_t(v >> 14 & 7);
    r->acmod = uint8_t(v >> 11 & 7);
    r->lfeon = uint8_t(v >> 10 & 1);
    r->bitRateCode = uint8_t(v >> 5 & 0x1F);
    node->record = std::move(r);
    return true;
  }
  case Reader::Pasp: {
    auto r = std::make_unique<PaspRecord>();
    r->hSpacing = b.u32();
    r->vSpacing = b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Chap:
  case Reader::Sdtp: {
    auto r = std::make_unique<BytesRecord>();
    size_t n = b.left();
    // For 'sdtp' the version and flags word is left out, so that byte i of the record belongs to
    // sample i. A 'chap' box has no such word and is kept whole.
    if (which == Reader::Sdtp) b.u32(), n = b.left();
    const uint8_t* d = b.bytes(n);
    if (d) r->bytes.assign(d, d + n);
    node->record = std::move(r);
    return true;
  }
  case Reader::Mfhd: {
    auto r = std::make_unique<MfhdRecord>();
    b.u32();
    r->sequenceNumber = b.u32();
    // A header without its sequence number is refused, which marks the enclosing 'moof' as
    // damaged.
    if (b.short_()) return false;
    node->record = std::move(r);
    return true;
  }
  case Reader::Tfhd: {
    auto r = std::make_unique<TfhdRecord>();
    r->version = b.u8();
    r->flags = b.u24();
    r->trackId = b.u32();
    // Optional fields follow the track id in the order of their flag bits. Flags 0x020038 mean
    // default duration, size and sample flags, without a base offset; the upper bit has no field
    // and is only kept in flags.
    if (r->version == 0) {
      if (r->flags & 0x01u) r->baseDataOffset = b.u64();
      if (r->flags & 0x02u) r->sampleDescriptionIndex = b.u32();
      if (r->flags & 0x08u) r->defaultSampleDuration = b.u32();
      if (r->flags & 0x10u) r->defaultSampleSize = b.u32();
      if (r->flags & 0x20u) r->defaultSampleFlags = b.u32();
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Tfdt: {
    auto r = std::make_unique<TfdtRecord>();
    r->version = b.u8();
    b.u24();
    r->baseMediaDecodeTime = r->version == 1 ? b.u64() : b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Trun: return ReadTrun(node, b);
  // These are the track's defaults for all fragments; by the format they apply where a fragment's
  // own 'tfhd' or 'trun' gives no value.
  case Reader::Trex: {
    auto r = std::make_unique<TrexRecord>();
    b.u32();
    r->trackId = b.u32();
    r->defaultSampleDescriptionIndex = b.u32();
    r->defaultSampleDuration = b.u32();
    r->defaultSampleSize = b.u32();
    r->defaultSampleFlags = b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Mehd: {
    auto r = std::make_unique<MehdRecord>();
    const uint8_t version = b.u8();
    b.u24();
    r->fragmentDuration = version == 1 ? b.u64() : b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Mfro: {
    auto r = std::make_unique<MfroRecord>();
    b.u32();
    r->size = b.u32();
    node->record = std::move(r);
    return true;
  }
  case Reader::Tfra: {
    auto r = std::make_unique<TfraRecord>();
    const uint8_t version = b.u8();
    b.u24();
    r->trackId = b.u32();
    const uint32_t w = b.u32();
    // Three two-bit fields give the byte widths of the traf, trun and sample numbers, each less
    // one. With w = 0 each takes one byte, so a version 1 entry is 16 + 3 = 19 bytes long.
    const size_t lt = ((w >> 4) & 3) + 1, lr = ((w >> 2) & 3) + 1, ls = (w & 3) + 1;
    const size_t width = (version == 1 ? 16 : 8) + lt + lr + ls;
    r->entries.resize(Fits(b.u32(), b.left(), width));
    auto num = [&b](size_t n) {
      uint32_t v = 0;
      for (size_t i = 0; i < n; ++i) v = v << 8 | b.u8();
      return v;
    };
    for (TfraRecord::Entry& e : r->entries) {
      e.time = version == 1 ? b.u64() : b.u32();
      e.moofOffset = version == 1 ? b.u64() : b.u32();
      e.trafNumber = num(lt);
      e.trunNumber = num(lr);
      e.sampleNumber = num(ls);
    }
    node->record = std::move(r);
    return true;
  }
  case Reader::Name: {
    auto r = std::make_unique<TextRecord>();
    const size_t n = b.left();
    r->text = TextOf(b.bytes(n), n);
    node->record = std::move(r);
    return true;
  }
  case Reader::TextItem: {
    auto r = std::make_unique<TextRecord>();
    const uint16_t len = b.u16();
    // Two layouts share these types. QuickTime starts with a 16-bit text length and a language.
    // The other form starts with a 'data' box, whose 32-bit size has a zero upper half when it is
    // below 65536, so a length of 0 leads to the second form.
    if (len != 0) {
      b.u16(); // language
      const size_t n = std::min<size_t>(len, b.left());
      r->text = TextOf(b.bytes(n), n);
    } else {
      // A "data" child: size, "data", type word, locale word, the text.
      ByteReader d(box.data() + hs, box.size() - hs);
      const uint32_t size = d.u32();
      // The 16 bytes are size, "data", type word and locale word; a size of 21 therefore means 5
      // bytes of text. Zero-length items that do not have this form are refused.
      if (d.fcc() != Fcc("data") || size < 16) return false;
      const uint32_t type = d.u32() & 0xFFFFFFu;
      d.u32();
      const size_t n = std::min<size_t>(size - 16, d.left());
      // Type 1 is UTF-8 text. Other kinds, such as pictures or numbers, keep their box with an
      // empty text.
      if (type == 1) r->text = TextOf(d.bytes(n), n);
    }
    node->record = std::move(r);
    return true;
  }
  default: return true;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The tree.

bool ReadBoxHeader(BoxIo& io, BoxNode* node)
{
  // Room for the longest header: 8 bytes of size and type, 8 of a 64-bit size and 16 of a 'uuid'
  // type. Since the bytes are only peeked, the position stays on the start of the box.
  uint8_t h[32];
  const uint32_t n = io.peek(h, sizeof h);
  if (n < 8) return false;
  node->position = io.tell();
  node->record.reset();
  node->shortSize = Be32(h);
  node->type = Be32(h + 4);
  node->size = node->shortSize;
  // A short size of 1 says that the real size follows in 64 bits. If those bytes are missing the
  // size becomes 0, which ReadBox refuses.
  if (node->shortSize == 1) node->size = n >= 16 ? Be64(h + 8) : 0;
  if (node->type == Fcc("uuid")) {
    const uint32_t at = node->shortSize == 1 ? 16 : 8;
    if (n >= at + 16) memcpy(node->extendedType, h + at, 16);
  }
  return true;
}

// Moves to the box behind this one and returns 1. It returns 0 when there is none, the bounds do
// not hold or the seek fails, and 2 for a size of 0, where the end is unknown. With a null node
// the header at the current position is used; it has no parent, so the check against the parent's
// end does not apply.
int SkipToNextBox(BoxIo& io, const BoxNode* node)
{
  BoxNode peeked;
  if (!node) {
    if (!ReadBoxHeader(io, &peeked)) return 0;
    node = &peeked;
  }
  if (node->size == 0) return 2;
  // A peeked header is not checked yet: no box ends past 2^63.
  if (node->position < 0 || node->size > uint64_t(INT64_MAX - node->position)) return 0;
  // A box that reaches its parent's end was the last one; moving on would read a box that belongs
  // to an outer level.
  if (node->parent && node->end() >= node->parent->end()) return 0;
  return io.seek(node->end()) ? 1 : 0;
}

// Reads the box at the current position with everything below it, recursing through ReadChildren.
// The result is not yet in the parent's list; the caller adds it. Null means that nothing usable
// stands there. Afterwards the position can be anywhere in or behind the box, so callers go on
// with SkipToNextBox.
std::unique_ptr<BoxNode> ReadBox(BoxIo& io, BoxNode* parent)
{
  auto node = std::make_unique<BoxNode>();
  if (!ReadBoxHeader(io, node.get()) || node->size == 0) return nullptr;
  // Set before any content is read, because the bounds check, the depth limit and HandlerOf all
  // look upwards from this node during the reading.
  node->parent = parent;
  node->depth = parent ? parent->depth + 1 : 0;
  // A box no larger than its own header, or one that runs past its parent
  // (or the file), is damaged: reading it would read another box's bytes.
  const int64_t limit = parent ? parent->end() : io.size();
  // Compared as what remains: a 64-bit size near 2^63 would overflow the end.
  if (node->size < node->headerSize() || node->position > limit || node->size > uint64_t(limit - node->position)) {
    ErrOut("fmp4 - box '%s' at %lld (%llu bytes) does not fit in %s; not read\n", FccText(node->type).c_str(),
           (long long)node->position, (unsigned long long)node->size,
           parent && parent->type != Fcc("root") ? FccText(parent->type).c_str() : "the file");
    return nullptr;
  }
  // Every level of nesting uses several stack frames, so the depth is limited before the recursion
  // goes on.
  if (node->depth > kMaxDepth) {
    ErrOut("fmp4 - boxes nested deeper than %d at %lld; not read\n", kMaxDepth, (long long)node->position);
    return nullptr;
  }
  bool keep = true;
  switch (ReaderOf(node->type)) {
  case Reader::Container: keep = ReadContainer(io, node.get()); break;
  case Reader::Skipped: {
    // A top-level 'free' box whose first child is a movie header or a compressed movie is read
    // like a movie box. It gets the type 'foov', so a search for 'moov' does not pick it up.
    if (parent && parent->type == Fcc("root") && node->type == Fcc("free")) {
      uint8_t h[44];
      const uint32_t n = io.peek(h, sizeof h);
      const uint32_t hs = node->headerSize();
      if (n >= hs + 12) {
        const uint32_t t = Be32(h + hs + 4);
        if (t == Fcc("cmov") || t == Fcc("mvhd")) {
          node->type = Fcc("foov");
          keep = ReadContainer(io, node.get());
        }
      }
    }
    break;
  }
  case Reader::Mp4s:
    // The children stand behind the 8 bytes that start every sample entry; no record is made of
    // those.
    keep = ReadChildrenAt(io, node.get(), node->headerSize() + 8);
    break;
  case Reader::Meta:
    // Four bytes of version and flags come before the children of 'meta'.
    keep = ReadChildrenAt(io, node.get(), node->headerSize() + 4);
    break;
  case Reader::Cmov: {
    node->record = std::make_unique<BytesRecord>();
    if (!parent || (parent->type != Fcc("moov") && parent->type != Fcc("foov"))) break;
    // A compressed movie is not expanded: it ends the movie box's reading.
    ReadContainer(io, node.get());
    ErrOut("fmp4 - compressed movie box; not read\n");
    keep = false;
    break;
  }
  case Reader::ByHandler: {
    // Outside a sample description an unlisted type stays a bare node with position and size,
    // which is enough for ReadBoxBytes to fetch it later.
    if (!parent || parent->type != Fcc("stsd")) break;
    // The code of the entry is unknown, but the track's handler tells which fixed layout it has.
    // This is how 'hvc1' in a video track gets its size fields and its children.
    const uint32_t handler = HandlerOf(node.get());
    if (handler == Fcc("vide") || handler == Fcc("soun") || handler == Fcc("text") || handler == Fcc("tx3g") ||
        handler == Fcc("sbtl")) {
      if (node->size > kMaxRecordBytes) return nullptr;
      std::vector<uint8_t> box(size_t(node->size));
      if (io.read(box.data(), uint32_t(box.size())) != box.size()) return nullptr;
      if (handler == Fcc("vide")) keep = ReadVideoEntry(io, node.get(), box);
      else if (handler == Fcc("soun")) keep = ReadSoundEntry(io, node.get(), box);
      else keep = ReadTextEntry(node.get(), box, handler == Fcc("text"));
    }
    break;
  }
  default: keep = ReadRecord(io, node.get()); break;
  }
  // Dropping the node also frees the children it had gathered so far.
  if (!keep) return nullptr;
  return node;
}

// Starts at the current position, so the caller has to seek to the first child beforehand.
// Children read before a damaged one are kept. False is returned only when not even one header
// fits.
bool ReadChildren(BoxIo& io, BoxNode* node)
{
  const int64_t p = io.tell();
  if (node->end() < p + 8) return false;
  for (;;) {
    const int64_t at = io.tell();
    std::unique_ptr<BoxNode> child = ReadBox(io, node);
    if (!child) {
      // A missing child counts as damage only if a header would still have fitted. In a box ending
      // at 100, a failure at 92 marks it, while leftover bytes from 95 on are ignored.
      if (at >= 0 && at + 8 <= node->end()) node->damaged = true;
      break;
    }
    BoxNode* c = child.get();
    // Damage is passed upwards, so looking at one outer box tells whether anything below it was
    // lost.
    if (c->damaged) node->damaged = true;
    AddChild(node, std::move(child));
    if (SkipToNextBox(io, c) != 1) break;
  }
  return true;
}

bool ReadContainerBox(BoxIo& io, BoxNode* node)
{
  // A payload of 8 bytes or fewer could hold no more than a bare header, so the container counts
  // as empty and successfully read.
  if (int64_t(node->headerSize()) + 8 >= int64_t(node->size)) return true;
  if (!io.seek(node->position + node->headerSize())) return false;
  ReadChildren(io, node);
  return true;
}

// Reads one box at the current position and adds it if it was good. When nothing was read, c is
// null and the skip works from the header found there. A true result does not prove that a child
// was added, so FindBoxByPath checks the list itself.
bool ReadOneMoreChild(BoxIo& io, BoxNode* node)
{
  std::unique_ptr<BoxNode> child = ReadBox(io, node);
  BoxNode* c = child.get();
  if (child) AddChild(node, std::move(child));
  return SkipToNextBox(io, c) != 0;
}

// Builds an artificial box spanning the whole input, so that top-level boxes have a parent like
// all others. The result is never null; if nothing can be read it has no children.
std::unique_ptr<BoxNode> CreateRootBox(BoxIo& io, bool whole)
{
  auto root = std::make_unique<BoxNode>();
  root->type = Fcc("root");
  root->shortSize = 1;
  // The size is taken once. ReadBox measures top-level boxes against it, so data appended to the
  // file later is out of reach until this value is raised.
  root->size = uint64_t(io.size());
  if (!io.seek(0)) return root;
  if (whole) {
    ReadChildren(io, root.get());
    return root;
  }
  // Up to and including the movie box.
  if (root->end() < 8) return root;
  for (;;) {
    std::unique_ptr<BoxNode> child = ReadBox(io, root.get());
    if (!child) break;
    BoxNode* c = child.get();
    const bool movie = c->type == Fcc("moov");
    AddChild(root.get(), std::move(child));
    // Stops right after the movie box. FindBoxByPath brings in later top-level boxes when a path
    // asks for them.
    if (movie || SkipToNextBox(io, c) != 1) break;
  }
  return root;
}

// Cuts the next element off a path and moves the cursor behind it. "/moov/trak[1]" gives "/", then
// "moov" with index 0, then "trak" with index 1. False means the end of the path.
bool NextPathToken(const char** cursor, std::string* element, uint32_t* index)
{
  const char* p = *cursor;
  if (!p || !*p) return false;
  *index = 0;
  // Slashes behind an element are swallowed together with it, so "/" comes out only when the path
  // itself begins with one.
  if (*p == '/') {
    *element = "/";
    while (*p == '/') ++p;
    *cursor = p;
    return true;
  }
  const char* e = p;
  while (*e && *e != '/' && *e != '[') ++e;
  element->assign(p, size_t(e - p));
  if (*e == '[') {
    ++e;
    uint64_t v = 0;
    while (*e >= '0' && *e <= '9') {
      v = v * 10 + uint64_t(*e - '0');
      // The index sticks at the 32-bit maximum instead of wrapping round to a small number that
      // would name an existing box.
      if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
      ++e;
    }
    *index = uint32_t(v);
    while (*e && *e != ']' && *e != '/') ++e;
    if (*e == ']') ++e;
  }
  while (*e == '/') ++e;
  *cursor = e;
  return true;
}

// Walks from start, one element at a time, and gives null as soon as a step finds nothing. "/"
// goes to the root, ".." to the parent, "[3]" to the fourth child of any type, and "trak[1]" to
// the second child of that type. With noReading only boxes already in the tree are found.
BoxNode* FindBoxByPath(BoxIo& io, BoxNode* start, bool noReading, const char* path)
{
  BoxNode* at = start;
  std::string element;
  uint32_t index = 0;
  const char* cursor = path;
  while (at && NextPathToken(&cursor, &element, &index)) {
    if (element == "/") {
      while (at && at->type != Fcc("root")) at = at->parent;
    } else if (element == ".") {
    } else if (element == "..") {
      at = at->parent;
    } else if (element.empty()) {
      at = index < at->children.size() ? at->children[index].get() : nullptr;
    } else if (element.size() == 4) {
      const uint32_t type = uint32_t(uint8_t(element[0])) << 24 | uint32_t(uint8_t(element[1])) << 16 |
                            uint32_t(uint8_t(element[2])) << 8 | uint8_t(element[3]);
      BoxNode* found = nullptr;
      uint32_t seen = 0;
      for (const auto& c : at->children)
        if (c->type == type && seen++ == index) {
          found = c.get();
          break;
        }
      // Only these types make the search read on. For others a miss would otherwise walk through
      // the rest of the file.
      const bool onDemand = type == Fcc("moof") || type == Fcc("mdat") || type == Fcc("sidx");
      while (!found && !noReading && onDemand) {
        // Further top-level boxes come in from where the last one ended.
        const int64_t from = at->children.empty() ? at->position + at->headerSize() : at->children.back()->end();
        // Reading on ends when no further header fits in the parent. The explicit seek is needed
        // because the position may have been moved since the last child was read.
        if (from + 8 > at->end() || !io.seek(from)) break;
        ReadOneMoreChild(io, at);
        // If the last child does not start at this place, nothing was added, for instance because
        // the box is incomplete. Without leaving here the loop would try the same place for ever.
        if (at->children.empty() || at->children.back()->position != from) break;
        if (at->children.back()->type == type && seen++ == index) found = at->children.back().get();
      }
      at = found;
    } else {
      at = nullptr;
    }
  }
  return at;
}

// Takes the path as a printf format, so an index can be filled in, as in "moof[%u]/traf".
BoxNode* GetBox(BoxIo& io, BoxNode* start, bool noReading, const char* format, ...)
{
  if (!start || !format) return nullptr;
  char path[4096];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(path, sizeof path, format, ap);
  va_end(ap);
  // A path that was cut off would name a different box, so it is refused like a formatting error.
  // An empty path gives null here, whereas FindBoxByPath would return start for it.
  if (n <= 0 || size_t(n) >= sizeof path) return nullptr;
  return FindBoxByPath(io, start, noReading, path);
}

} // namespace fmp4
