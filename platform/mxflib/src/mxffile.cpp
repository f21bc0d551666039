// The file object: run-in, positions, KLV reading, partition packs and the
// partition map.
#include "mxflib.h"
#include "messages.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace mxflib {

namespace {

// Opens an MXF file from disk or memory, finds where the run-in ends, and serves reads at
// positions counted from the header partition key. A read tries the two held ranges first, then
// the read-ahead block, then the file; ReadAt takes absolute offsets, so its callers add m_runIn.
// The key, length, pack and object readers build on this and put m_pos back when they fail. The
// partition map comes from the index pack at the end of the file, else from a search for one, else
// from a walk over the partitions.
constexpr uint32_t kMaxRunIn = 65535;
// The widths in kPackFields add up to 80, and a batch opens with 8 more bytes of count and item
// size, which gives 88.
constexpr size_t kMinPackSize = 88;  // fixed fields before the container batch
constexpr Length kMaxPackSize = 16 * 1024 * 1024;

// Partition pack fields, in file order.
struct PackField {
  const char* name;
  ValueType type;
  size_t width;
};
// ParsePack finds each field by adding up the widths before it, so order and widths must match the
// file: ThisPartition starts at 2 + 2 + 4 = 8.
constexpr PackField kPackFields[] = {
    {"MajorVersion", ValueType::UInt16, 2},     {"MinorVersion", ValueType::UInt16, 2},
    {"KAGSize", ValueType::UInt32, 4},          {"ThisPartition", ValueType::UInt64, 8},
    {"PreviousPartition", ValueType::UInt64, 8}, {"FooterPartition", ValueType::UInt64, 8},
    {"HeaderByteCount", ValueType::UInt64, 8},  {"IndexByteCount", ValueType::UInt64, 8},
    {"IndexSID", ValueType::UInt32, 4},         {"BodyOffset", ValueType::UInt64, 8},
    {"BodySID", ValueType::UInt32, 4},          {"OperationalPattern", ValueType::Label, 16},
};

struct PackTypes {
  DictEntry entries[sizeof kPackFields / sizeof kPackFields[0] + 1];
  PackTypes()
  {
    size_t i = 0;
    for (const auto& pf : kPackFields) entries[i++] = {pf.name, pf.type, 0, {}, nullptr};
    entries[i] = {"EssenceContainers", ValueType::LabelBatch, 0, {}, nullptr};
  }
};

const DictEntry* PackFieldType(const PackField& f)
{
  // Built once and kept until the program ends, so the pointers returned into it stay valid for
  // the objects that receive them.
  static const PackTypes types;
  for (const auto& e : types.entries)
    if (std::strcmp(e.name, f.name) == 0) return &e;
  return nullptr;
}

MDObjectPtr ParsePack(const UL& key, const uint8_t* value, size_t size, Position where)
{
  if (size < kMinPackSize) return nullptr;
  static const DictEntry kPackType = {"PartitionPack", ValueType::Set, 0, {}, nullptr};
  auto pack = std::make_shared<MDObject>();
  pack->SetType(&kPackType);
  pack->SetUL(key);
  pack->SetLocation(where);
  size_t off = 0;
  for (const auto& f : kPackFields) {
    auto c = std::make_shared<MDObject>();
    c->SetType(PackFieldType(f));
    c->SetValue(value + off, f.width);
    pack->AddChild(c);
    off += f.width;
  }
  // The batch is optional in damaged packs; a count beyond the value is cut.
  if (size >= off + 8) {
    auto c = std::make_shared<MDObject>();
    static const PackField batch = {"EssenceContainers", ValueType::LabelBatch, 0};
    c->SetType(PackFieldType(batch));
    // The object gets everything behind the fixed fields, the batch's own count and item size
    // included.
    c->SetValue(value + off, size - off);
    c->ExpandValue();
    pack->AddChild(c);
  }
  return pack;
}

}  // namespace

MessageFunction g_debug = nullptr;
MessageFunction g_warning = nullptr;
MessageFunction g_error = nullptr;

// The pointers are plain globals without a lock, so set them before other threads use the library.
// Null silences that kind of message.
void SetMessageFunctions(MessageFunction debug, MessageFunction warning, MessageFunction error)
{
  g_debug = debug;
  g_warning = warning;
  g_error = error;
}

MXFFile::~MXFFile() { Close(); }

// The previous file is closed first, so a failed Open leaves the object closed rather than on the
// old file.
bool MXFFile::Open(const std::string& path, bool /*readOnly*/)
{
  Close();
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return false;
  struct stat st {};
  // Each read is cut to the size fstat gives and made with pread, and neither works for a pipe or
  // a device.
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(fp);
    return false;
  }
  m_fp = fp;
  m_name = path;
  m_size = st.st_size;
  return FindRunIn();
}

// The bytes are not copied: the caller owns them and must keep them alive until Close, which only
// forgets the pointer.
bool MXFFile::OpenMemory(const uint8_t* data, size_t size, const std::string& name)
{
  Close();
  if (!data) return false;
  m_mem = data;
  m_name = name;
  m_size = static_cast<Length>(size);
  return FindRunIn();
}

// Reads at an absolute file offset without touching m_pos. The result is below n at the end of the
// file or after a read error, so callers compare the count.
size_t MXFFile::ReadAt(uint8_t* dst, size_t n, int64_t at)
{
  if (n == 0 || at < 0 || at >= m_size) return 0;
  // Comparing with m_size - at, not at + n with m_size, keeps a huge n from overflowing the sum.
  if (static_cast<Length>(n) > m_size - at) n = static_cast<size_t>(m_size - at);
  if (m_mem) {
    std::memcpy(dst, m_mem + at, n);
    return n;
  }
  size_t done = 0;
  // pread may deliver fewer bytes than asked, so go on until n is reached or it returns 0 or an
  // error.
  while (m_fp && done < n) {
    ++m_readCalls;
    ssize_t r = pread(fileno(m_fp), dst + done, n - done, at + static_cast<int64_t>(done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

bool MXFFile::FindRunIn()
{
  m_runIn = 0;
  m_rip.clear();
  // The run-in ends at the header partition key.
  size_t n = static_cast<size_t>(std::min<Length>(m_size, kMaxRunIn + 16));
  DataChunk head(n);
  // A short read counts as no data, so the search below finds nothing and the file is closed.
  if (ReadAt(head.data(), n, 0) != n) n = 0;
  m_bytesRead = n;
  for (size_t i = 0; i + 16 <= n; ++i) {
    // Only a header partition (0x02) ends the run-in, not a body or footer pack. With n at most
    // 65535 + 16, the last place tried is 65535, the longest run-in accepted.
    if (head[i] == 0x06 && IsPartitionPackKey(&head[i]) && head[i + 13] == 0x02) {
      m_runIn = static_cast<uint32_t>(i);
      m_pos = 0;
      if (m_aheadBlock && !m_mem) {
        // The header partition's pack and metadata are in these bytes.
        const size_t keep = n - i;
        if (keep > m_ahead.capacity) {
          // If the allocation fails, the capacity becomes 0 and the file still opens, just without
          // these bytes ready.
          m_ahead.bytes.reset(new (std::nothrow) uint8_t[keep]);
          m_ahead.capacity = m_ahead.bytes ? keep : 0;
        }
        if (m_ahead.bytes) {
          std::memcpy(m_ahead.bytes.get(), head.data() + i, keep);
          m_ahead.length = keep;
          // Read-ahead positions count from the header key: with the key at 100 and n = 65551, the
          // 65451 bytes kept serve positions 0 to 65450.
          m_ahead.at = 0;
        }
      }
      return true;
    }
  }
  Close();
  return false;
}

// Can be called on an object that is already closed. The held and read-ahead buffers stay
// allocated for the next file; only their lengths are cleared, so no stale bytes are served.
void MXFFile::Close()
{
  CloseWrite();
  if (m_fp) std::fclose(m_fp);
  m_fp = nullptr;
  m_mem = nullptr;
  m_size = 0;
  m_pos = 0;
  m_rip.clear();
  // Position -1 matches no hole, so this drops the pointer to the caller's buffer and a later Hold
  // cannot write there.
  EndLend(-1, 0);
  for (Held& h : m_held) h.length = 0, h.holeLength = 0;
  m_ahead.length = 0;
  m_lastHoldAt = -1;
}

// Zero turns read-ahead off and frees its buffer. Set the block before Open if the bytes read by
// FindRunIn are to be kept; the setting survives Close.
void MXFFile::ReadAhead(size_t block)
{
  m_aheadBlock = block;
  if (block == 0) m_ahead = Held();
}

int MXFFile::Seek(Position pos)
{
  if (m_wf) return SeekWrite(pos);
  // A position equal to Size() is allowed: it is the end of the file, where reads return 0.
  if (!IsOpen() || pos < 0 || pos > Size()) return -1;
  m_pos = pos;
  return 0;
}

int MXFFile::SeekEnd()
{
  if (!IsOpen()) return -1;
  m_pos = Size();
  return 0;
}

Position MXFFile::Tell() const { return m_wf ? TellWrite() : m_pos; }

size_t MXFFile::Read(uint8_t* dst, size_t n)
{
  if (!IsOpen() || m_pos >= Size()) return 0;
  Length left = Size() - m_pos;
  if (static_cast<Length>(n) > left) n = static_cast<size_t>(left);
  // Must come before the Covers tests: a range whose hole was taken by a caller can serve these
  // bytes only once they are read back.
  FillHole(m_pos, n);
  for (Held& h : m_held)
    if (h.Covers(m_pos, n)) {
      if (n) h.CopyOut(dst, m_pos, n);
      // The stamp marks this range as the more recently used one, so Hold replaces the other.
      h.used = ++m_holdClock;
      m_bytesRead += n;
      m_pos += static_cast<Position>(n);
      return n;
    }
  // Only reads smaller than the block fill it; larger ones go straight to the file. With a block
  // of 4096 and m_pos at 1000, a 16-byte read loads positions 1000 to 5095, and the small reads
  // that follow are copied from there.
  if (m_aheadBlock && !m_mem && !m_ahead.Covers(m_pos, n) && n < m_aheadBlock) {
    if (m_ahead.capacity < m_aheadBlock) {
      m_ahead.bytes.reset(new (std::nothrow) uint8_t[m_aheadBlock]);
      m_ahead.capacity = m_ahead.bytes ? m_aheadBlock : 0;
    }
    m_ahead.length = m_ahead.bytes ? ReadAt(m_ahead.bytes.get(), m_aheadBlock, m_runIn + m_pos) : 0;
    m_ahead.at = m_pos;
  }
  if (m_aheadBlock && m_ahead.Covers(m_pos, n)) {
    if (n) std::memcpy(dst, m_ahead.bytes.get() + (m_pos - m_ahead.at), n);
    m_bytesRead += n;
    m_pos += static_cast<Position>(n);
    return n;
  }
  const size_t done = ReadAt(dst, n, m_runIn + m_pos);
  m_bytesRead += done;
  m_pos += static_cast<Position>(done);
  return done;
}

// Loads a range in one go so that later reads inside it need no system call. False means nothing
// is held, as for a file in memory, and the caller can simply read as usual.
bool MXFFile::Hold(Position pos, size_t n)
{
  if (!IsOpen() || m_mem || pos < 0 || pos >= Size() || n == 0) return false;
  if (static_cast<Length>(n) > Size() - pos) n = static_cast<size_t>(Size() - pos);
  // A range held with a taken hole still counts: a read inside the hole
  // reads it back then.
  for (Held& h : m_held)
    if (h.Spans(pos, n)) {
      h.used = ++m_holdClock;
      return true;
    }
  // The range used longest ago makes room; on a tie it is the first.
  Held& h = m_held[0].used <= m_held[1].used ? m_held[0] : m_held[1];
  // Cleared before the buffer may be replaced, so a failed allocation does not leave a range
  // claiming bytes it no longer has.
  h.length = 0;
  if (n > h.capacity) {
    h.bytes.reset(new (std::nothrow) uint8_t[n]);
    h.capacity = h.bytes ? n : 0;
    if (!h.bytes) return false;
  }
  // The range being overwritten may still refer to a lent buffer, so that loan ends first and this
  // Hold reads without one.
  if (m_lent.into == &h) EndLend(-1, 0);
  h.holeLength = 0;
  h.holeBytes = nullptr;
  m_lastHoldAt = pos;
  m_lastHoldLength = n;
  const Lent& l = m_lent;
  // The loan is used only if something is left between off and tail and it fits the caller's
  // buffer. For n = 1000, off = 20 and tail = 4 that is 976 bytes. Otherwise the whole range goes
  // into its own buffer.
  if (l.dst && !l.into && l.off + l.tail < n && n - l.off - l.tail <= l.capacity) {
    // One read: the range's head, the lent part into the caller's buffer,
    // the range's tail.
    const size_t lent = n - l.off - l.tail;
    iovec v[3] = {{h.bytes.get(), l.off}, {l.dst, lent}, {h.bytes.get() + l.off + lent, l.tail}};
    const size_t starts[3] = {0, l.off, l.off + lent};
    size_t done = 0;
    int first = 0;
    while (m_fp && done < n) {
      ++m_readCalls;
      ssize_t r = preadv(fileno(m_fp), v + first, 3 - first, m_runIn + pos + static_cast<int64_t>(done));
      if (r <= 0) break;
      done += static_cast<size_t>(r);
      // A short read: go on from inside the element it stopped in.
      while (first < 3 && done >= starts[first] + (first == 2 ? l.tail : starts[first + 1] - starts[first])) ++first;
      if (first < 3) {
        const size_t already = done - starts[first];
        uint8_t* base = first == 1 ? l.dst : h.bytes.get() + starts[first];
        const size_t full = first == 0 ? l.off : first == 1 ? lent : l.tail;
        // With 20, 976 and 4 bytes wanted, a read that stops at 500 leaves first = 1 and already =
        // 480, so the next one writes at l.dst + 480 and asks for 496.
        v[first].iov_base = base + already;
        v[first].iov_len = full - already;
      }
    }
    // The length counts the lent part too, so offsets into the range are the same with or without
    // a hole.
    h.length = done;
    h.holeAt = pos + static_cast<Position>(l.off);
    h.holeLength = lent;
    h.holeBytes = l.dst;
    // Ties the loan to this range: EndLend settles it here, and a further Hold will not use the
    // same buffer again.
    m_lent.into = &h;
  } else {
    h.length = ReadAt(h.bytes.get(), n, m_runIn + pos);
  }
  h.at = pos;
  h.used = ++m_holdClock;
  return h.length != 0;
}

// Copies from a range that covers the bytes, taking those inside the hole from the lent buffer.
// The first test handles a read that misses the hole with one memcpy.
void MXFFile::Held::CopyOut(uint8_t* dst, Position pos, size_t n) const
{
  if (!holeLength || pos + static_cast<Position>(n) <= holeAt || pos >= holeAt + static_cast<Position>(holeLength)) {
    std::memcpy(dst, bytes.get() + (pos - at), n);
    return;
  }
  // Covers let this through only while the lent buffer holds the hole.
  const Position holeEnd = holeAt + static_cast<Position>(holeLength);
  // One piece per turn, up to the next edge of the hole. For a range at 100 with its hole at 120
  // to 1095, copying 110 to 1099 takes 110 to 119 from bytes, 120 to 1095 from holeBytes and the
  // last 4 from bytes.
  for (Position p = pos, end = pos + static_cast<Position>(n); p < end;) {
    const bool inHole = p >= holeAt && p < holeEnd;
    const Position stop = inHole ? std::min(end, holeEnd) : p < holeAt ? std::min(end, holeAt) : end;
    const size_t k = static_cast<size_t>(stop - p);
    std::memcpy(dst + (p - pos), inHole ? holeBytes + (p - holeAt) : bytes.get() + (p - at), k);
    p = stop;
  }
}

void MXFFile::FillHole(Position pos, size_t n)
{
  for (Held& h : m_held) {
    // Only a hole whose bytes were taken (holeBytes is null) and which the read overlaps needs
    // filling; the read must also lie within the range.
    if (!h.holeLength || h.holeBytes || !h.length || pos < h.at || pos - h.at > static_cast<Position>(h.length) ||
        n > h.length - static_cast<size_t>(pos - h.at) || pos + static_cast<Position>(n) <= h.holeAt ||
        pos >= h.holeAt + static_cast<Position>(h.holeLength))
      continue;
    // Bytes a caller took are wanted again: read them back in once.
    const size_t from = static_cast<size_t>(h.holeAt - h.at);
    const size_t want = from < h.length ? std::min(h.holeLength, h.length - from) : 0;
    // The hole is closed only when all its bytes came back. Otherwise it stays marked, since the
    // range's buffer has no valid bytes there.
    if (want && ReadAt(h.bytes.get() + from, want, m_runIn + h.holeAt) == want) {
      h.holeLength = 0;
      ++m_holeRefills;
    }
  }
}

// Offers the caller's buffer to the next Hold that has to read: the range minus its first off and
// last tail bytes lands in dst directly. The buffer must stay valid until EndLend, because reads
// in between may copy from it.
void MXFFile::Lend(uint8_t* dst, size_t capacity, size_t off, size_t tail)
{
  EndLend(-1, 0);
  m_lent.dst = dst;
  m_lent.capacity = capacity;
  m_lent.off = off;
  m_lent.tail = tail;
}

// Ends the loan and returns how many bytes the caller may keep in its buffer, or 0 if it has to
// read them itself.
size_t MXFFile::EndLend(Position pos, size_t n)
{
  Held* h = m_lent.into;
  size_t taken = 0;
  if (h && h->holeBytes) {
    // The caller keeps the bytes only if they start where it wanted them, fit in n and were read
    // completely. A short read fails the last test.
    const bool exact = pos == h->holeAt && h->holeLength <= n &&
                       h->length >= static_cast<size_t>(pos - h->at) + h->holeLength;
    if (exact) {
      taken = h->holeLength;
      ++m_lendsKept;
      h->holeBytes = nullptr;  // the caller keeps the bytes; later reads of them go to the file
    } else {
      // The bytes belong to the range after all.
      const size_t from = static_cast<size_t>(h->holeAt - h->at);
      // The caller may reuse its buffer after this, so the range needs its own copy, limited to
      // what was really read.
      if (from < h->length) std::memcpy(h->bytes.get() + from, h->holeBytes, std::min(h->holeLength, h->length - from));
      h->holeLength = 0;
      h->holeBytes = nullptr;
    }
  }
  m_lent = Lent();
  return taken;
}

// Gives the last range Hold set out to read, already cut to the end of the file. A Hold that found
// its range present does not change it.
bool MXFFile::LastHold(Position* at, size_t* n) const
{
  if (m_lastHoldAt < 0) return false;
  *at = m_lastHoldAt;
  *n = m_lastHoldLength;
  return true;
}

DataChunk MXFFile::Read(size_t n)
{
  Length left = IsOpen() ? Size() - m_pos : 0;
  if (left < 0) left = 0;
  // Cut before the buffer is allocated, so a damaged length cannot ask for more memory than the
  // file has bytes left.
  if (static_cast<Length>(n) > left) n = static_cast<size_t>(left);
  DataChunk d(n);
  d.resize(Read(d.data(), n));
  return d;
}

bool MXFFile::ReadKey(UL& key)
{
  Position at = m_pos;
  // A partial key may already have been written to key when this fails; only the position is
  // restored.
  if (Read(key.b, 16) != 16) {
    m_pos = at;
    return false;
  }
  return true;
}

Length MXFFile::ReadBER()
{
  Position at = m_pos;
  uint8_t buf[9];
  size_t n = Read(buf, 1);
  if (n != 1) return -1;
  if (buf[0] >= 0x80) {
    size_t more = buf[0] & 0x7f;
    // 0x80 (no length given) and more than 8 length bytes are refused.
    if (more == 0 || more > 8 || Read(buf + 1, more) != more) {
      m_pos = at;
      return -1;
    }
    n += more;
  }
  Length len = mxflib::ReadBER(buf, n);
  // Callers rely on this: a length returned here fits in the rest of the file, so Tell() + len
  // does not pass Size().
  if (len < 0 || len > Size() - m_pos) {
    m_pos = at;
    return -1;
  }
  return len;
}

// Checks the key and the least length of a pack without parsing it, and leaves the position
// unchanged for callers in the middle of a list.
bool MXFFile::ValidPartitionAt(Position pos)
{
  Position keep = m_pos;
  bool ok = false;
  UL key;
  if (Seek(pos) == 0 && ReadKey(key) && IsPartitionPackKey(key.b)) {
    Length len = ReadBER();
    ok = len >= static_cast<Length>(kMinPackSize);
  }
  m_pos = keep;
  return ok;
}

bool MXFFile::ReadRIP()
{
  m_rip.clear();
  // The smallest pack has a 16-byte key, 1 length byte and the 4-byte total at its end.
  if (Size() < 16 + 1 + 4) return false;
  uint8_t tail[4];
  if (Seek(Size() - 4) != 0 || Read(tail, 4) != 4) return false;
  // The last four bytes give the size of the whole pack, key included. Two entries with a one-byte
  // length make 16 + 1 + 24 + 4 = 45, so the key is 45 bytes before the end.
  Length total = (Length(tail[0]) << 24) | (tail[1] << 16) | (tail[2] << 8) | tail[3];
  if (total < 16 + 1 + 4 || total > Size()) return false;
  Position start = Size() - total;
  UL key;
  if (Seek(start) != 0 || !ReadKey(key) || !IsRIPKey(key.b)) return false;
  Length len = ReadBER();
  if (len < 4 || Tell() + len != Size()) return false;
  DataChunk body = Read(static_cast<size_t>(len));
  if (static_cast<Length>(body.size()) != len) return false;
  // The reader stops before the closing total, leaving only 12-byte entries: a 4-byte BodySID and
  // an 8-byte offset.
  ByteReader r(body.data(), body.size() - 4);
  RIP rip;
  while (r.Remaining() >= 12) {
    RIPEntry e;
    e.BodySID = r.U32();
    e.ByteOffset = static_cast<Position>(r.U64());
    // A damaged pack (zeroed, or pointing at no partition) is not used.
    if (e.ByteOffset < 0 || rip.count(e.ByteOffset) || !ValidPartitionAt(e.ByteOffset)) return false;
    rip[e.ByteOffset] = e;
  }
  if (rip.empty()) return false;
  m_rip = std::move(rip);
  return true;
}

// Looks for an index pack in the last scanLimit bytes. Unlike ReadRIP it accepts bytes behind the
// pack and does not use the closing total to find it.
bool MXFFile::ScanRIP(Length scanLimit)
{
  m_rip.clear();
  Length span = std::min<Length>(scanLimit, Size());
  if (span < 21) return false;
  Position base = Size() - span;
  if (Seek(base) != 0) return false;
  DataChunk tail = Read(static_cast<size_t>(span));
  if (static_cast<Length>(tail.size()) != span) return false;
  // From the end back, one key candidate (its first byte) at a time.
  for (size_t end = tail.size() - 21 + 1; end > 0;) {
    const void* hit = memrchr(tail.data(), 0x06, end);
    if (!hit) break;
    const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - tail.data());
    end = i;
    if (!IsRIPKey(&tail[i])) continue;
    size_t fs = 0;
    Length len = mxflib::ReadBER(&tail[i + 16], tail.size() - i - 16, &fs);
    if (len < 4 || static_cast<Length>(tail.size() - i - 16 - fs) < len) continue;
    ByteReader r(&tail[i + 16 + fs], static_cast<size_t>(len) - 4);
    RIP rip;
    bool ok = true;
    while (ok && r.Remaining() >= 12) {
      RIPEntry e;
      e.BodySID = r.U32();
      e.ByteOffset = static_cast<Position>(r.U64());
      ok = e.ByteOffset >= 0 && !rip.count(e.ByteOffset) && ValidPartitionAt(e.ByteOffset);
      // The entry may be a bad one, but then ok is false and the whole map is dropped.
      rip[e.ByteOffset] = e;
    }
    if (ok && !rip.empty()) {
      m_rip = std::move(rip);
      return true;
    }
  }
  return false;
}

bool MXFFile::WalkPartitions()
{
  // The footer and the previous-partition chain, when intact, name every
  // partition without reading the essence.
  RIP rip;
  if (Seek(0) != 0) return false;
  PartitionPtr header = ReadPartition();
  if (!header) return false;
  rip[0] = {header->GetUInt("BodySID"), 0};
  Position footer = header->GetInt64("FooterPartition");
  bool chained = false;
  // The footer position may be 0 when the header was written before it was known; then only the
  // walk from the start remains.
  if (footer > 0 && footer < Size()) {
    // The chain is collected in a copy, so a broken one leaves rip with just the header for the
    // walk below.
    RIP chain = rip;
    Position at = footer;
    for (size_t guard = 0; guard < 1000000 && at > 0; ++guard) {
      if (Seek(at) != 0) break;
      PartitionPtr p = ReadPartition();
      if (!p) break;
      chain[at] = {p->GetUInt("BodySID"), at};
      Position prev = p->GetInt64("PreviousPartition");
      // Each step must go towards the start, or a damaged pack could send the loop in circles.
      // Only reaching 0, the header, makes the chain complete.
      if (prev >= at) break;
      if (prev == 0) {
        chained = true;
        break;
      }
      at = prev;
    }
    if (chained) rip = std::move(chain);
  }
  if (!chained) {
    // KLV by KLV from the start; positions only grow, so this ends.
    Position at = 0;
    while (at < Size()) {
      if (Seek(at) != 0) break;
      UL key;
      if (!ReadKey(key) || !key.IsSmpte()) break;
      Length len = ReadBER();
      if (len < 0) break;
      Position next = Tell() + len;
      if (IsPartitionPackKey(key.b)) {
        // ReadPartition expects to stand on the key, which was consumed above. next is already
        // computed, so an unreadable pack is left out and the walk goes on.
        Seek(at);
        PartitionPtr p = ReadPartition();
        if (p) rip[at] = {p->GetUInt("BodySID"), at};
      }
      if (next <= at) break;
      at = next;
    }
  }
  m_rip = std::move(rip);
  return !m_rip.empty();
}

bool MXFFile::BuildRIP() { return WalkPartitions(); }

// Tries the sources from the cheapest to the most costly and keeps the caller's position whatever
// the result. Each attempt clears m_rip first, so no entries are mixed.
bool MXFFile::GetRIP(Length scanLimit)
{
  if (!IsOpen()) return false;
  Position keep = m_pos;
  bool ok = ReadRIP();
  if (!ok) {
    LibWarning("MXF file %s: no usable random index pack at its end, searching for one\n", m_name.c_str());
    ok = ScanRIP(scanLimit);
  }
  if (!ok) {
    LibWarning("MXF file %s: building the partition map from the partitions\n", m_name.c_str());
    ok = BuildRIP();
  }
  if (!ok) LibError("MXF file %s: no partition found\n", m_name.c_str());
  m_pos = keep;
  return ok;
}

PartitionPtr MXFFile::ReadPartition()
{
  Position at = m_pos;
  UL key;
  if (!ReadKey(key) || !IsPartitionPackKey(key.b)) {
    m_pos = at;
    return nullptr;
  }
  Length len = ReadBER();
  if (len < static_cast<Length>(kMinPackSize) || len > kMaxPackSize) {
    m_pos = at;
    return nullptr;
  }
  DataChunk v = Read(static_cast<size_t>(len));
  MDObjectPtr pack = static_cast<Length>(v.size()) == len ? ParsePack(key, v.data(), v.size(), at) : nullptr;
  if (!pack) {
    m_pos = at;
    return nullptr;
  }
  // m_pos is now just behind the pack, which the partition keeps as the start of its header area.
  // shared_from_this needs the file object to be owned by a shared_ptr.
  return std::make_shared<Partition>(shared_from_this(), pack, at, m_pos);
}

// Reads one KLV with its whole value in memory. Local sets are parsed with the primer; anything
// else keeps its raw bytes. On success the position is at the next KLV.
MDObjectPtr MXFFile::ReadObject(const Primer* primer)
{
  Position at = m_pos;
  UL key;
  if (!ReadKey(key)) return nullptr;
  Length len = ReadBER();
  if (len < 0) {
    m_pos = at;
    return nullptr;
  }
  DataChunk v = Read(static_cast<size_t>(len));
  if (static_cast<Length>(v.size()) != len) {
    m_pos = at;
    return nullptr;
  }
  MDObjectPtr obj;
  if (IsLocalSetKey(key.b)) {
    obj = ParseLocalSet(key, v.data(), v.size(), primer, nullptr);
  } else {
    obj = std::make_shared<MDObject>();
    obj->SetUL(key);
    obj->SetValue(v.data(), v.size());
  }
  obj->SetLocation(at);
  return obj;
}

}  // namespace mxflib
