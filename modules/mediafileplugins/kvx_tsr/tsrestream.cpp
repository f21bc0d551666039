// The elementary-stream base: unit records, their pool, the queue and the
// common unit rules.
#include "tsrestream.h"

#include <string.h>

#include <algorithm>

#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kvlog.h"
#include "kvmem.h"
#include "tstools.h"

namespace tsr {

namespace {

// Freed unit records kept for reuse per stream: enough for the queue depth
// the reader works with, so a steady read allocates nothing.
constexpr size_t kPoolKeep = 160;
// First buffer of a unit; it grows by doubling up to the unit's capacity.
// Small, since every new buffer is cleared: the open's end scan holds
// hundreds of units at once, most of them sound frames and pictures of a few
// kilobytes, and a pooled buffer keeps the size it grew to.
constexpr uint32_t kFirstBuffer = 32 * 1024;
// Sequence parameter sets whose place and colour words are remembered: one
// a second for 18 hours, 1.5 MB at most.
constexpr size_t kMaxColourSets = 65536;

// This only checks the shape: a 00 00 00 or 00 00 01 prefix and the two marker bits '10' that open
// an MPEG-2 PES header's flag bytes. Nine bytes are needed because callers go on to read the
// header length at byte 8. It does not look at the stream id.
bool PesHeaderLooksValid(const uint8_t* p, uint32_t n)
{
  return n >= 9 && p[0] == 0 && p[1] == 0 && p[2] <= 1 && (p[6] & 0xC0) == 0x80;
}

// The length of the PES header that begins a picture stream's unit; 0 when
// the header fails the check or runs past the `n` bytes at hand.
uint32_t PesHeaderBytes(const uint8_t* p, uint32_t n)
{
  if (!PesHeaderLooksValid(p, n)) return 0;
  // Byte 8 counts the optional header bytes behind the nine fixed ones, so a value of 10 gives a
  // header of 19 bytes. A header that continues in the next packet yields 0, and the callers
  // refuse the unit.
  const uint32_t hdr = 9u + p[8];
  return hdr > n ? 0 : hdr;
}

// The fields of a JPEG XS video descriptor (tag 0x3F, extension 0x14) that
// the picture streams take their format from.
struct XsVideoDescriptor {
  uint32_t width, height;
  uint32_t frameMode;    // the top two bits of byte 12
  uint32_t denominator;  // the rest: 1 for rate / 1, 2 for rate / 1001
  uint32_t rate;
};

// Fills `x` only on success; on false it stays unset and must not be read. The 16-byte minimum
// covers the last field, bytes 14 and 15. The 16-bit fields are big-endian: 07 80 at bytes 4 and 5
// gives a width of 1920.
bool ReadXsVideoDescriptor(const uint8_t* d, uint32_t len, XsVideoDescriptor* x)
{
  if (!d || len < 16 || d[0] != 0x3F || d[2] != 0x14) return false;
  x->width = uint32_t(d[4]) << 8 | d[5];
  x->height = uint32_t(d[6]) << 8 | d[7];
  x->frameMode = d[12] >> 6;
  x->denominator = d[12] & 0x3F;
  x->rate = uint32_t(d[14]) << 8 | d[15];
  return true;
}

}  // namespace

// Both results are set to kNoTime before parsing, so a header that fails to parse and one without
// time stamps look the same to the caller.
void PesTimes(const uint8_t* payload, uint32_t length, uint64_t* pts, uint64_t* dts)
{
  bool hasPts = false, hasDts = false;
  uint64_t p = 0, d = 0;
  *pts = *dts = kNoTime;
  if (tstools::GetPtsDts(payload, length, &hasPts, &p, &hasDts, &d) != 0) return;
  if (hasPts) *pts = p;
  if (hasDts) *dts = d;
}

// Stricter than PesHeaderLooksValid: the prefix must be exactly 00 00 01, the stream id must lie
// in the video range E0 to EF, and the whole PES header must fit in the `n` bytes. Other stream
// types give false whatever the bytes are.
bool IsVideoPesStart(uint32_t streamType, const uint8_t* p, uint32_t n)
{
  if (streamType != 0x02 && streamType != 0x1B && streamType != 0x20 && streamType != 0x24) return false;
  return n >= 9 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0xF0) == 0xE0 && (p[6] & 0xC0) == 0x80 &&
         9u + p[8] <= n;
}

// Repairs come first and shifts second, because MakeTimeFixes computes the shifts from stamps that
// it has already repaired. Swapping the two would also stop a repair from matching, since it is
// looked up by the raw values from the file.
void TimeFixes::Apply(uint64_t packet, uint64_t* pts, uint64_t* dts) const
{
  for (const Repair& r : repairs) {
    // A repair matches within two packets either way and only if both raw times are equal, so a
    // neighbouring unit with other times keeps its own. The sums are written so that a packet
    // number below 2 cannot underflow.
    if (r.packet + 2 < packet || packet + 2 < r.packet) continue;
    if (r.rawPts != *pts || r.rawDts != *dts) continue;
    *pts = r.pts;
    *dts = r.dts;
    break;
  }
  if (shifts.empty()) return;
  // The last piece that began at or before the packet.
  size_t lo = 0, hi = shifts.size();
  // Needs `shifts` sorted by packet. The loop ends with `lo` at the first piece that begins after
  // the packet: with pieces at 100 and 500, packet 300 gives lo = 1 and the offset of piece 0. A
  // packet before the first piece keeps its times.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (shifts[mid].packet <= packet) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return;
  // Each piece holds its full offset from the file's times, not the change from the piece before,
  // so one addition is enough. The mask keeps the sum within the clock's range, and a missing time
  // stays missing.
  const uint64_t add = shifts[lo - 1].add;
  if (*pts != kNoTime) *pts = (*pts + add) & kMaxTime;
  if (*dts != kNoTime) *dts = (*dts + add) & kMaxTime;
}

namespace {

// The distance forward on a clock that wraps. A step backwards comes out as a very large number,
// which is why callers treat 0x100000000, half of the 33-bit range, and more as going back.
uint64_t Step(uint64_t from, uint64_t to) { return (to - from) & kMaxTime; }

// Takes the vector by value because nth_element reorders it. For an even count it returns the
// upper of the two middle values, so 1, 2, 3, 4 gives 3. An empty list gives 0, which
// MakeTimeFixes takes as no usable step.
uint64_t Median(std::vector<uint64_t> v)
{
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

// Builds the corrections in two passes: single damaged stamps are repaired first, then the
// remaining jumps become shifts that join the pieces. `st` is changed in place, so the caller gets
// the repaired times back. With a `model`, the shifts take their amounts from the model instead of
// from this stream's own times.
TimeFixes MakeTimeFixes(uint32_t pid, std::vector<PesStamp>& st, const TimeFixes* model)
{
  TimeFixes fx;
  fx.pid = pid;
  if (st.size() < 3) return fx;
  std::vector<uint64_t> steps, reorders;
  for (size_t i = 1; i < st.size(); ++i) {
    const uint64_t d = Step(st[i - 1].T(), st[i].T());
    // Zero and backward steps are kept out so that they cannot pull down or distort the typical
    // step M, on which every later test rests.
    if (d > 0 && d < 0x100000000ull) steps.push_back(d);
  }
  for (const PesStamp& s : st)
    if (s.pts != kNoTime && s.dts != kNoTime) reorders.push_back(Step(s.dts, s.pts));
  const uint64_t M = Median(steps);
  // Without a positive step no limit can be set, and the rounding in lostPictures would divide by
  // zero.
  if (M == 0) return fx;
  // Steps of up to ten frames are the stream's own (pictures may be
  // missing); anything else (backwards, or further on) is a jump.
  const uint64_t limit = 10 * M;
  const uint64_t reorder = Median(reorders);
  // Allows ten typical steps for each stamp between `a` and `b`. A step back fails as well, since
  // Step turns it into a huge number.
  auto ok = [&](size_t a, size_t b) { return Step(st[a].T(), st[b].T()) <= limit * (b - a); };
  // Neighbours a frame step apart (a quarter step either way).
  auto regular = [&](size_t a, size_t b, uint64_t steps) {
    // With M = 3600 and one step, distances from 2700 to 4500 pass. M / 4 is added to the left
    // side rather than taken from the right, which keeps the unsigned arithmetic from going below
    // zero.
    const uint64_t d = Step(st[a].T(), st[b].T()), want = steps * M;
    return d + M / 4 >= want && d <= want + M / 4;
  };
  // A lone time stamp out of line with both neighbours, which agree with
  // each other, is damaged: it takes its place between them. In a stream
  // of even steps one that breaks them is damaged too.
  const size_t n = st.size();
  for (size_t i = 0; i < n; ++i) {
    bool bad;
    uint64_t t;
    if (i == 0) {
      // The first stamp has no left neighbour, so the stamps after it must vouch for each other
      // before it is called damaged. The n > 3 test also guards the read of st[3]. The replacement
      // is one step before the second stamp.
      bad = (!ok(0, 1) && ok(1, 2)) || (n > 3 && !regular(0, 1, 1) && regular(1, 2, 1) && regular(2, 3, 1));
      t = (st[1].T() - M) & kMaxTime;
    } else if (i + 1 == n) {
      // Mirror image of the first stamp's rule: the stamps before the last one must agree among
      // themselves. The n > 3 test keeps i - 3 from running below the start of the list.
      bad = (!ok(i - 1, i) && ok(i - 2, i - 1)) || (n > 3 && !regular(i - 1, i, 1) && regular(i - 2, i - 1, 1) &&
                                                    regular(i - 3, i - 2, 1));
      t = (st[i - 1].T() + M) & kMaxTime;
    } else {
      // Example with M = 3600: times 0, 900000, 7200. Both steps at the middle one fail, while 0
      // to 7200 is within the limit for two steps, so the middle stamp is replaced by 3600. A true
      // join differs in that the stamps around it do not agree.
      bad = (!ok(i - 1, i) && !ok(i, i + 1) && ok(i - 1, i + 1)) ||
            (regular(i - 1, i + 1, 2) && !regular(i - 1, i, 1));
      // The stamp before was already corrected in place on the previous turn, so the new time
      // builds on a repaired value.
      t = (st[i - 1].T() + M) & kMaxTime;
    }
    PesStamp& s = st[i];
    // The raw times go in first since Apply recognises the unit by them; the corrected ones start
    // out equal and are changed only where needed.
    TimeFixes::Repair r{s.packet, s.pts, s.dts, s.pts, s.dts};
    if (bad) {
      if (s.dts != kNoTime) {
        r.dts = t;
        // The PTS is kept if it still lies within the limit after the new DTS. Otherwise it is
        // rebuilt with the stream's median distance between DTS and PTS.
        if (s.pts == kNoTime || Step(t, s.pts) > limit) r.pts = (t + reorder) & kMaxTime;
      } else {
        r.pts = t;
      }
    } else if (s.pts != kNoTime && s.dts != kNoTime && Step(s.dts, s.pts) > limit) {
      // Only the PTS is out of line with its own DTS.
      r.pts = (s.dts + reorder) & kMaxTime;
      bad = true;
    }
    if (bad) {
      fx.repairs.push_back(r);
      s.pts = r.pts;
      s.dts = r.dts;
    }
  }
  // Pictures whose starts were lost in the file are not pictures of it: a
  // gap of whole steps behind such a loss closes, so that the pictures
  // after it keep their places in the file's order.
  auto lostPictures = [&](size_t i) {
    if (model || !st[i].lostBefore) return false;
    // Rounds the gap to whole steps: with M = 3600 a gap of 10800 gives 3, and regular() then
    // confirms that it really is close to three steps. A gap of one step has nothing to close.
    const uint64_t steps = (Step(st[i - 1].T(), st[i].T()) + M / 2) / M;
    return steps >= 2 && regular(i - 1, i, steps);
  };
  // Each later piece goes on one step after the last time of the piece
  // before.
  uint64_t add = 0;
  std::vector<TimeFixes::Shift> own;
  for (size_t i = 1; i < n; ++i) {
    const bool inLine = ok(i - 1, i);
    const bool closes = inLine && lostPictures(i);
    if (inLine && !closes) continue;
    const uint64_t before = (st[i - 1].T() + add) & kMaxTime;
    // Example with M = 3600 and no earlier shift: the last time is 100000 and the next is 5000.
    // The offset becomes 103600 - 5000 = 98600, which puts the new piece at 103600. `before`
    // already includes the previous offset, so the pieces chain.
    add = (before + M - st[i].T()) & kMaxTime;
    // The piece begins one packet after the last stamp of the old one, so a packet between the two
    // stamps already gets the new offset. `first` keeps the packet of the piece's first real
    // stamp, which the sound is matched against.
    own.push_back({st[i - 1].packet + 1, add, st[i].packet, Step(st[i - 1].T(), st[i].T()) >= 0x100000000ull, closes});
  }
  if (model) {
    // Sound follows the picture, by the video's amount, so that every piece
    // keeps its own sync. Where the sound jumps too (near the same packet)
    // its piece begins there. A clock that steps back is a join even where
    // the sound's own times do not show it (the first piece's sound ended
    // early): its piece begins with its first unit after the video's first
    // of the piece. A forward jump of the pictures alone (pictures lost)
    // and a jump of the sound alone (a gap in the sound) leave it as it is;
    // so does a gap of lost pictures closed, which claims no jump of the
    // sound's.
    constexpr uint64_t kNear = 20000;  // packets
    auto dist = [](uint64_t a, uint64_t b) { return a > b ? a - b : b - a; };
    std::vector<TimeFixes::Shift> kept;
    // Each of the sound's own jumps may answer one video shift only. Without the marks, two video
    // joins close together could both claim the same jump.
    std::vector<bool> used(own.size(), false);
    for (const TimeFixes::Shift& v : model->shifts) {
      if (v.lost) continue;
      size_t mine = own.size();
      for (size_t a = 0; a < own.size(); ++a)
        if (!used[a] && dist(own[a].packet, v.packet) <= kNear &&
            (mine == own.size() || dist(own[a].packet, v.packet) < dist(own[mine].packet, v.packet)))
          mine = a;
      uint64_t from;
      if (mine < own.size()) {
        used[mine] = true;
        from = own[mine].first;
      } else {
        if (!v.back) continue;
        // No jump of the sound lies near this join, so the piece starts at the first sound stamp
        // at or after the video piece's first packet. If the sound ends before that, there is
        // nothing to shift.
        size_t k = 0;
        while (k < n && st[k].packet < v.first) ++k;
        if (k == n) continue;
        from = st[k].packet;
      }
      // Keeps the list strictly ascending by packet, as the binary search in TimeFixes::Apply
      // requires. A piece that would start at or before the one already kept is left out.
      if (!kept.empty() && from <= kept.back().packet) continue;
      kept.push_back({from, v.add, from, v.back});
    }
    own = kept;
  }
  fx.shifts = own;
  return fx;
}

namespace {

// The first j in [from, limit) with 00 00 01 at data[j]; limit when there is
// none. The caller keeps limit + 2 within the buffer. Sixteen places are
// tested at once: a compressed slice has few zero bytes, so almost every
// block is passed over with one test.
uint32_t NextStartCode(const uint8_t* data, uint32_t from, uint32_t limit)
{
  uint32_t j = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  // The third load reads up to data[j + 17]. As j + 16 <= limit, that is at most data[limit + 1],
  // the last byte the caller guarantees. The lowest set bit of the mask is the first match in the
  // block.
  while (j + 16 <= limit) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j + 2));
    const __m128i hit =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)), _mm_cmpeq_epi8(c, one));
    const int mask = _mm_movemask_epi8(hit);
    if (mask) return j + uint32_t(__builtin_ctz(unsigned(mask)));
    j += 16;
  }
#endif
  // Takes the last places, fewer than 16, after the block loop, or all of them where SSE2 is not
  // available. The byte 1 is tested first because it rules out more places than a zero would.
  for (; j < limit; ++j)
    if (data[j + 2] == 1 && data[j + 1] == 0 && data[j] == 0) return j;
  return limit;
}

}  // namespace

// Finds the first NAL unit and where its start code begins; to walk a buffer the caller moves on
// by the results. Example: 00 00 00 01 67 42 00 00 01 68 gives startCode 0, nalStart 4 and nalSize
// 2. The outputs are written only when it returns true.
bool FindNal(const uint8_t* data, uint32_t size, uint32_t* nalStart, uint32_t* nalSize, uint32_t* startCode)
{
  if (!data || size == 0) return false;
  // A remainder this short cannot hold a start code with data behind it, so it is returned whole
  // as one unit.
  if (size <= 3) {
    *nalStart = 0;
    *nalSize = size;
    *startCode = 0;
    return true;
  }
  // A start code may begin no later than 5 bytes before the end.
  if (size < 5) return false;
  const uint32_t i = NextStartCode(data, 0, size - 4);
  if (i == size - 4) return false;
  uint32_t sc = i;
  if (sc > 0 && data[sc - 1] == 0) --sc;  // four-byte form
  const uint32_t begin = i + 3;
  uint32_t end = size;
  if (begin + 3 <= size) {
    const uint32_t j = NextStartCode(data, begin, size - 2);
    // The zero before the next 00 00 01 belongs to that four-byte start code and is cut from this
    // unit. The j > begin test keeps the size from going negative when the next code follows at
    // once.
    if (j != size - 2) end = (j > begin && data[j - 1] == 0) ? j - 1 : j;
  }
  *nalStart = begin;
  *nalSize = end - begin;
  *startCode = sc;
  return true;
}

CEStream::CEStream() { d_ListInit(&m_queue); }

// Removes the emulation prevention bytes of a NAL unit: a 03 behind two zeros is dropped, so 00 00
// 03 01 becomes 00 00 01. The zero count restarts at the dropped byte, so the zeros after it are
// counted afresh. Output stops at `capacity`, and the return value is the number of bytes written.
uint32_t CEStream::Unescape(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity)
{
  uint32_t n = 0, zeros = 0;
  for (uint32_t i = 0; i < size && n < capacity; ++i) {
    if (zeros >= 2 && data[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = data[i] ? 0 : zeros + 1;
    out[n++] = data[i];
  }
  return n;
}

// Type 137 is the mastering display message; any other type is read as content light level. The
// first good payload of each kind wins: once its bit is in `present`, later ones are ignored. A
// payload that does not parse leaves the bit clear, so the next one gets a try.
void CEStream::TakeHdrPayload(uint32_t type, const uint8_t* payload, uint32_t size)
{
  const bool mastering = type == 137;
  if (m_hdr.present & (mastering ? XJQ_HDR_MASTERING : XJQ_HDR_LIGHT_LEVEL)) return;
  XJQ_HDR h;
  const uint32_t got = mastering ? xjqutilReadHdrPayloads(payload, size, nullptr, 0, &h)
                                 : xjqutilReadHdrPayloads(nullptr, 0, payload, size, &h);
  if (got & XJQ_HDR_MASTERING) {
    memcpy(m_hdr.primaries, h.primaries, sizeof h.primaries);
    memcpy(m_hdr.whitePoint, h.whitePoint, sizeof h.whitePoint);
    m_hdr.maxLuminance = h.maxLuminance, m_hdr.minLuminance = h.minLuminance;
  }
  if (got & XJQ_HDR_LIGHT_LEVEL) m_hdr.maxContentLight = h.maxContentLight, m_hdr.maxAverageLight = h.maxAverageLight;
  m_hdr.present |= got;
}

CEStream::~CEStream()
{
  // The queue goes before the pool is emptied, because FreeUnit may put the released records into
  // that pool.
  FlushQueue();
  d_ListClose(&m_queue);
  if (m_pCurUnit) {
    FreeUnit(m_pCurUnit);
    m_pCurUnit = nullptr;
  }
  for (EsFrame* f : m_pool) {
    KVFree(f->alloc);
    delete f;
  }
  m_pool.clear();
  KVFree(m_descriptor);
}

bool CEStream::SetDescriptor(const uint8_t* bytes, uint32_t len)
{
  if (len > 0 && bytes) {
    // The new block is obtained before the old one is freed, so running out of memory leaves the
    // previous descriptor in place. The two extra zero bytes are not counted in m_descriptorLen.
    auto* copy = static_cast<uint8_t*>(KVAlloc(len + 2));
    if (!copy) return false;
    copy[len + 1] = 0;
    copy[len] = 0;
    memcpy(copy, bytes, len);
    KVFree(m_descriptor);
    m_descriptor = copy;
    m_descriptorLen = len;
  } else {
    m_descriptor = nullptr;
    m_descriptorLen = 0;
  }
  return false;
}

// Length of one frame on the 90 kHz clock, cut to a whole number: 30000/1001 gives 3003, while
// 60000/1001 gives 1501 from 1501.5. For the three sound types the rate is samples per second, so
// 48000 with 1024 samples gives 1920.
int64_t CEStream::FrameTicks()
{
  if (m_rate == 0 || m_scale == 0) return 0;
  double t = 90000.0 / (double(m_rate) / double(m_scale));
  if (m_streamType == 0x0F) t *= 1024;
  else if (m_streamType == 0x03) t *= 1152;
  else if (m_streamType == 0x7A) t *= 1536;
  return int64_t(uint64_t(t));
}

EsFrame* CEStream::AllocUnit(uint32_t capacity)
{
  EsFrame* f = nullptr;
  if (!m_pool.empty()) {
    f = m_pool.back();
    m_pool.pop_back();
  } else {
    f = new (std::nothrow) EsFrame();
    if (!f) return nullptr;
  }
  // The buffer is saved across the reset of the record, which would otherwise lose the pointer. It
  // is used again only if it is large enough for a first buffer and no larger than this unit's
  // capacity.
  uint8_t* keep = f->alloc;
  uint32_t keepBytes = f->allocated;
  *f = EsFrame();
  const uint32_t want = capacity < kFirstBuffer ? capacity : kFirstBuffer;
  if (keep && keepBytes >= want && keepBytes <= capacity) {
    f->alloc = keep;
    f->allocated = keepBytes;
  } else {
    KVFree(keep);
    // The padding lies beyond `allocated`, so AppendBytes never counts it as room for data.
    f->alloc = static_cast<uint8_t*>(KVAlloc(size_t(want) + kUnitPadding));
    if (!f->alloc) {
      delete f;
      return nullptr;
    }
    f->allocated = want;
  }
  f->data = f->alloc;
  f->capacity = capacity;
  return f;
}

// The unit must already be off the queue, since nothing is unlinked here; Drop does that first.
// Releasing the unit in hand also ends it, so that later payloads are not appended to a pooled
// record.
void CEStream::FreeUnit(EsFrame* f)
{
  if (!f) return;
  if (f == m_pCurUnit) {
    m_pCurUnit = nullptr;
    m_inUnit = false;
  }
  if (m_pool.size() < kPoolKeep) {
    f->length = 0;
    m_pool.push_back(f);
    return;
  }
  KVFree(f->alloc);
  delete f;
}

// Only holds the words until the next Enqueue. StampColour then files them under the first packet
// of the unit being queued.
void CEStream::TakeColour(const XJQCOLOUR& c)
{
  m_colourNow[0] = c.primaries;
  m_colourNow[1] = c.transfer;
  m_colourNow[2] = c.matrix;
  m_colourPending = true;
}

// Gives the unit the colour set in force at its first packet, also when the file is read out of
// order. With sets at packets 100 and 500, a unit at 300 gets the one from 100. Units before the
// first known set get the stream's own words.
void CEStream::StampColour(EsFrame* f)
{
  const auto after = [](uint64_t p, const ColourAt& e) { return p < e.packet; };
  auto at = std::upper_bound(m_colourSeen.begin(), m_colourSeen.end(), f->startPacket, after);
  if (m_colourPending) {
    m_colourPending = false;
    // Passes over the same part of the file see the same sets: one entry
    // per packet.
    if (at != m_colourSeen.begin() && (at - 1)->packet == f->startPacket) {
      memcpy((at - 1)->words, m_colourNow, sizeof m_colourNow);
    } else if (m_colourSeen.size() < kMaxColourSets) {
      // The insertion at `at` keeps the table sorted for upper_bound. The + 1 makes at - 1 the new
      // entry, so the copy below takes the set just added.
      at = m_colourSeen.insert(at, ColourAt{f->startPacket, {m_colourNow[0], m_colourNow[1], m_colourNow[2]}}) + 1;
    } else {
      memcpy(f->colour, m_colourNow, sizeof f->colour);  // beyond the table's room: the unit's own set
      return;
    }
  }
  if (at != m_colourSeen.begin()) {
    memcpy(f->colour, (at - 1)->words, sizeof f->colour);
    return;
  }
  f->colour[0] = m_colourWords.primaries;
  f->colour[1] = m_colourWords.transfer;
  f->colour[2] = m_colourWords.matrix;
}

// The colour is stamped here, after CompleteUnit has had its chance to read the unit, so a set
// that a unit carries applies to that same unit.
void CEStream::Enqueue(EsFrame* f)
{
  StampColour(f);
  f->link = d_ListLink{};
  d_ListAddTail(&m_queue, f);
}

void CEStream::Drop(EsFrame* f)
{
  if (!f) return;
  d_ListRemove(&m_queue, f);
  FreeUnit(f);
}

bool CEStream::AppendBytes(EsFrame* f, const uint8_t* p, uint32_t n)
{
  if (!f || !f->alloc || n == 0) return n == 0;
  // A unit stays at least one byte below its capacity. A payload that does not fit is left out
  // whole, and the bytes collected so far remain valid. The 64-bit sum avoids an overflow.
  if (uint64_t(f->length) + n >= f->capacity) return false;
  const uint32_t need = f->length + n;
  if (need > f->allocated) {
    uint64_t grow = uint64_t(f->allocated) * 2;
    if (grow < need) grow = need;
    if (grow > f->capacity) grow = f->capacity;
    auto* bigger = static_cast<uint8_t*>(KVAlloc(size_t(grow) + kUnitPadding));
    if (!bigger) return false;
    memcpy(bigger, f->data, f->length);
    KVFree(f->alloc);
    f->alloc = f->data = bigger;
    f->allocated = uint32_t(grow);
  }
  memcpy(f->data + f->length, p, n);
  f->length = need;
  return true;
}

int32_t CEStream::AppendPayload(EsFrame* f, const uint8_t* payload, uint32_t length, bool unitStart)
{
  if (!f || !f->alloc) return 0;
  if (unitStart) {
    if (!PesHeaderLooksValid(payload, length)) return -1;
    m_pesHeaderLen = 9u + payload[8];
    if (m_stripPesHeader) {
      if (m_pesHeaderLen > length) return -1;
      payload += m_pesHeaderLen;
      length -= m_pesHeaderLen;
    }
  }
  // An overrun is only logged and still returns 0: the unit lives on without this payload. -1 is
  // kept for a start whose PES header is not usable.
  if (!AppendBytes(f, payload, length)) LogOverrun();
  return 0;
}

// Near the point where the clock wraps, a small time belongs to the next turn. If the expected
// time of `frameHint` plus the base is past kMaxTime and `t` is in the lower half, one turn is
// added so that times go on rising.
uint64_t CEStream::Unwrap(uint64_t t, uint32_t frameHint, double frameTicks) const
{
  if (t == kNoTime) return t;
  const uint64_t e = uint64_t(double(frameHint) * frameTicks);
  if (e + m_ptsBase > kMaxTime && t < 0xFFFFFFFFull) t += kWrap;
  return t;
}

void CEStream::StartTimes(const uint8_t* payload, int32_t length, uint32_t frameHint, double frameTicks,
                          uint64_t* pts, uint64_t* dts) const
{
  PesTimes(payload, uint32_t(length), pts, dts);
  // The fixes must see the times as the file has them, because repairs are matched by raw value;
  // unwrapping first would make that comparison miss.
  if (m_timeFixes) m_timeFixes->Apply(m_packetInHand, pts, dts);
  *pts = Unwrap(*pts, frameHint, frameTicks);
  *dts = Unwrap(*dts, frameHint, frameTicks);
}

// The common path for payloads: a continuation is appended, and a start either closes the open
// unit or opens a new one. It never does both in one call: after kAddCompleted or kAddRefused this
// payload has not been stored, and the same start must be passed again to open its unit.
int32_t CEStream::CommonAdd(int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                            double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex,
                            uint32_t bufferBytes, bool dtsFallsBack)
{
  int32_t taken = 0;
  if (TakeContinuation(unitStart, payload, length, &taken)) return taken;
  uint64_t pts, dts;
  StartTimes(payload, length, frameHint, frameTicks, &pts, &dts);
  const bool hasPts = pts != kNoTime, hasDts = dts != kNoTime;
  if (m_inUnit && m_pCurUnit) {
    EsFrame* f = m_pCurUnit;
    m_pCurUnit = nullptr;
    m_inUnit = false;
    if (CompleteUnit(f)) {
      Enqueue(f);
      return kAddCompleted;
    }
    FreeUnit(f);
    return kAddRefused;
  }
  if (m_pCurUnit) {
    Enqueue(m_pCurUnit);
    m_pCurUnit = nullptr;
  }
  EsFrame* f = AllocUnit(bufferBytes);
  if (!f) return kAddNoMemory;
  m_pCurUnit = f;
  m_inUnit = true;
  f->startPacket = packetIndex;
  // The last resort for a start without PTS, DTS or PCR: the place that the frame number implies.
  // The PCR runs at 27 MHz, so dividing by 300 brings it to 90 kHz; a PCR of 0 counts as absent.
  const uint64_t estimate = frameTicks != 0 ? uint64_t(double(frameHint) * frameTicks) + firstPts : kNoTime;
  if (hasPts) f->pts = pts;
  else if (hasDts) f->pts = dts;
  else if (pcr) f->pts = pcr / 300;
  else f->pts = estimate;
  if (hasDts) f->dts = dts;
  else if (dtsFallsBack) f->dts = f->pts;
  AppendUnit(f, payload, uint32_t(length), true);
  return kAddOpened;
}

void CEStream::PutVideoFormat(XJQVIDEO* vid) const
{
  vid->scale = m_scale;
  vid->rate = m_rate;
  vid->bmi.width = int32_t(m_width);
  vid->bmi.height = int32_t(m_height);
  vid->bmi.bitCount = m_bitCount;
  vid->bmi.compression = m_compression;
  vid->fccHandler = m_fourcc;
  xjqSetVideoColour(vid, m_colourWords);
}

// Returns true when the payload needs no further handling, with the outcome in `result`. A
// negative length is ignored, and so is a continuation while no unit is open, such as the tail of
// a unit whose start was not seen.
bool CEStream::TakeContinuation(int32_t unitStart, const uint8_t* payload, int32_t length, int32_t* result)
{
  if (length < 0) {
    *result = kAddIgnored;
    return true;
  }
  if (unitStart) return false;
  *result = kAddIgnored;
  if (m_inUnit && m_pCurUnit) {
    AppendUnit(m_pCurUnit, payload, uint32_t(length), false);
    *result = kAddAppended;
  }
  return true;
}

int32_t CEStream::AppendUnit(EsFrame* f, const uint8_t* payload, uint32_t length, bool unitStart)
{
  return AppendPayload(f, payload, length, unitStart);
}

int32_t CEStream::OpenCodedUnit(const uint8_t* payload, uint32_t length, uint64_t pts, uint64_t dts,
                                uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                uint64_t packetIndex, uint32_t bufferBytes, bool dtsFallsBack)
{
  // Unlike CommonAdd, a unit still in hand is queued without a call to CompleteUnit, so a caller
  // that needs that step has to run it before.
  if (m_pCurUnit) {
    Enqueue(m_pCurUnit);
    m_pCurUnit = nullptr;
  }
  EsFrame* f = AllocUnit(bufferBytes);
  m_pCurUnit = f;
  m_inUnit = f != nullptr;
  if (!f) return kAddNoMemory;
  // The packet that opens the unit: where a reference answer points.
  f->startPacket = packetIndex;
  if (pts != kNoTime) f->pts = pts;
  else if (dts != kNoTime) f->pts = dts;
  else if (pcr) f->pts = pcr / 300;
  else if (frameTicks != 0) f->pts = uint64_t(double(frameHint) * frameTicks) + firstPts;
  f->dts = dts != kNoTime || !dtsFallsBack ? dts : f->pts;
  AppendPayload(f, payload, length, true);
  return kAddOpened;
}

// The caller must provide at least unit->length bytes at rec->data. The time is halved so that a
// 33-bit value fits the 32-bit refSize.
int32_t CEStream::CopyCodedUnit(EsFrame* unit, DFRAME* rec, double frameTicks)
{
  memcpy(rec->data, unit->data, unit->length);
  rec->length = unit->length;
  rec->flags = unit->pictureFlags | 0x4000u;
  unit->t1 = DelayFrames(unit->pts, unit->dts, frameTicks);  // reorder delay
  rec->refSize = uint32_t(unit->pts >> 1);
  return 0;
}

// Passes ownership to the caller, who must queue or free the unit. One that never got any bytes is
// released here and reported as none.
EsFrame* CEStream::TakeUnitInHand()
{
  if (!m_inUnit || !m_pCurUnit) return nullptr;
  EsFrame* f = m_pCurUnit;
  m_pCurUnit = nullptr;
  m_inUnit = false;
  if (f->length == 0) {
    FreeUnit(f);
    return nullptr;
  }
  return f;
}

// Closes the last unit, which has no following start to do it. False means that nothing was added
// to the queue: no unit, an empty one, or one that CompleteUnit refused.
bool CEStream::FinishUnit()
{
  EsFrame* f = TakeUnitInHand();
  if (!f) return false;
  if (!CompleteUnit(f)) {
    FreeUnit(f);
    return false;
  }
  Enqueue(f);
  return true;
}

void CEStream::TrimQueue(uint32_t frame, uint32_t count, double ticks, uint64_t base, uint32_t keep)
{
  if (QueueCount() <= 64) return;
  // Example: frame 100, count 1 and keep 3 give back = 8, so the window starts at frame 92, or
  // 276276 ticks after the base at 3003 a frame. A frame closer to the start than that uses the
  // base itself.
  const uint64_t back = (uint64_t(keep) + 5) * count;
  uint64_t lower = base;
  if (frame > back) lower = base + uint64_t(double(frame - back) * ticks);
  const uint64_t t = uint64_t(double(frame) * ticks);
  EsFrame* f = Head();
  while (f) {
    uint64_t pts = f->pts;
    if (t + m_ptsBase > kMaxTime && pts < 0xFFFFFFFFull) pts += kWrap;
    // Units are dropped from the head until one lies in the window of 100000 ticks, about 1.1
    // seconds. One without a time, or beyond the window, goes too. The successor is read before
    // Drop, which unlinks and releases the unit.
    if (pts != kNoTime && lower <= pts && pts <= lower + 100000) break;
    EsFrame* next = Next(f);
    Drop(f);
    f = next;
  }
}

void CEStream::FlushQueue()
{
  while (EsFrame* f = static_cast<EsFrame*>(d_ListRemoveHead(&m_queue))) {
    // The unit in hand may be in the queue as well; clearing the pointer here keeps it from being
    // freed a second time below.
    if (f == m_pCurUnit) m_pCurUnit = nullptr;
    FreeUnit(f);
  }
  if (m_pCurUnit) {
    FreeUnit(m_pCurUnit);
    m_pCurUnit = nullptr;
  }
  m_inUnit = false;
}

// ---------------------------------------------------------------------------
// MPEG-2 video

CMPEG2EStream::CMPEG2EStream()
{
  m_width = 1280;
  m_height = 720;
  m_bitCount = 8;
  m_fourcc = m_compression = 0x3130374Du;
  m_rate = 60000;
  m_scale = 1001;
}

bool CMPEG2EStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  if (!vid) return true;
  PutVideoFormat(vid);
  vid->pictureFlags = (vid->pictureFlags & ~0x300u) | (m_fieldFlags & 0x300u);
  return true;
}

int32_t CMPEG2EStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                  uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                  uint64_t packetIndex, uint32_t)
{
  // Kept for ReadFrame, which has no frame length of its own and needs it to turn the distance
  // between PTS and DTS into frames.
  m_lastFrameTicks = frameTicks;
  return CommonAdd(unitStart, payload, length, frameHint, frameTicks, firstPts, pcr, packetIndex, 0x100000, false);
}

// Reads the format from the headers in the unit and then the picture type. It does not refuse a
// unit: without a sequence header the last known format stays in force.
bool CMPEG2EStream::CompleteUnit(EsFrame* f)
{
  const uint8_t* d = f->data;
  const uint32_t n = f->length;
  for (uint32_t i = 0; i + 4 <= n; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    const uint8_t c = d[i + 3];
    const uint8_t* b = d + i + 4;  // bytes after the code
    const uint32_t left = n - (i + 4);
    if (c == 0xB3 && left >= 5) {
      m_fourcc = m_compression = 0x3130374Du;
      m_bitCount = 24;
      // Width and height are 12 bits each, sharing the middle byte: 78 04 38 gives 0x780 = 1920
      // and 0x438 = 1080.
      m_width = uint32_t(b[0]) << 4 | b[1] >> 4;
      // The picture's own height (a fixed 1080 would misreport every other
      // size).
      m_height = uint32_t(b[1] & 0x0F) << 8 | b[2];
      static const uint32_t rates[9][2] = {{0, 0},     {24000, 1001}, {24, 1},  {25, 1},   {30000, 1001},
                                           {30, 1},    {50, 1},       {60000, 1001}, {60, 1}};
      const uint32_t code = b[3] & 0x0F;
      // A rate code outside the table leaves the previous rate in place, so m_rate and m_scale are
      // not set to zero, which FrameTicks could not use.
      if (code >= 1 && code <= 8) {
        m_rate = rates[code][0];
        m_scale = rates[code][1];
      }
    } else if (c == 0xB5 && left >= 1 && (b[0] & 0xF0) == 0x80 && left >= 5) {
      // Picture coding extension: progressive_frame is bit 7 of byte 4
      // after the extension id byte.
      m_fieldFlags = (b[4] & 0x80) ? 0 : 0x100;
    }
    i += 2;
  }
  uint32_t flags = kPicBi;
  const uint32_t scan = n < 512 ? n : 512;
  for (uint32_t i = 0; i + 6 <= scan; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0x00) {
      // The type sits behind the ten bits of the temporal reference: a byte of 08 gives 1 (intra),
      // 10 gives 2 and 18 gives 3. Only the first picture header within 512 bytes counts; if none
      // is found, the unit stays marked bidirectional.
      const uint32_t type = (d[i + 5] >> 3) & 0x7;
      flags = type <= 1 ? kPicIntra : type == 2 ? kPicPredicted : type == 3 ? kPicBi : 0;
      break;
    }
  }
  f->pictureFlags = flags;
  return true;
}

int32_t CMPEG2EStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  return CopyCodedUnit(unit, rec, m_lastFrameTicks);
}

// ---------------------------------------------------------------------------
// JPEG 2000 video

int32_t CPictureEStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length,
                                    uint32_t frameHint, double frameTicks, uint64_t firstPts, uint64_t pcr,
                                    uint64_t packetIndex, uint32_t)
{
  // Units may grow to 10 MB here against 1 MB for MPEG-2, and a missing DTS takes the PTS, as
  // these pictures are not reordered.
  return CommonAdd(unitStart, payload, length, frameHint, frameTicks, firstPts, pcr, packetIndex, 0xA00000, true);
}

void CPictureEStream::LogOverrun()
{
  ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_tsr): %s\n", "TS stream reader - video frame size overrun");
}

bool CPictureEStream::CompleteUnit(EsFrame* f)
{
  f->pictureFlags = kPicIntra;
  return true;
}

bool CPictureEStream::PutPictureFormat(XJQVIDEO* vid, bool interlaced) const
{
  if (!vid) return true;
  PutVideoFormat(vid);
  vid->pictureFlags = (vid->pictureFlags & ~0x300u) | (interlaced ? 0x100u : 0u);
  return true;
}

// `offset` must not be greater than the unit's length, or the size would wrap to a huge number;
// the callers fall back to 0 when theirs does not fit.
int32_t CPictureEStream::CopyPicture(const EsFrame* unit, DFRAME* rec, uint32_t offset) const
{
  rec->flags = kPicIntra | 0x4000u;
  memcpy(rec->data, unit->data + offset, unit->length - offset);
  rec->length = unit->length - offset;
  rec->refSize = uint32_t(unit->pts >> 1);
  return 0;
}

CJ2KEStream::CJ2KEStream()
{
  m_width = 1020;
  m_height = 1080;
  m_bitCount = 10;
  m_fourcc = m_compression = 0x5F47324Au;
  m_rate = 30000;
  m_scale = 1001;
  m_streamType = 0x21;
}

bool CJ2KEStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  return PutPictureFormat(vid, m_interlaced);
}

// The first byte tells the forms apart, since a PES header begins with 0. FF 64 is stored as it is
// (mode 2). Stream id AA skips to the first FF 64 (mode 3), which must lie in this payload. Other
// PES units lose just their header (mode 1), and their boxes are left for CompleteUnit.
int32_t CJ2KEStream::AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart)
{
  if (!f || !f->alloc) return 0;
  if (unitStart) {
    if (n >= 2 && p[0] != 0) {
      if (p[0] != 0xFF || p[1] != 0x64) return -1;
      m_mode = 2;
    } else {
      const uint32_t hdr = PesHeaderBytes(p, n);
      if (!hdr) return -1;
      if (p[3] == 0xAA) {
        m_mode = 3;
        uint32_t k = hdr;
        while (k + 1 < n && !(p[k] == 0xFF && p[k + 1] == 0x64)) ++k;
        if (k + 1 >= n) return -1;
        p += k;
        n -= k;
      } else {
        m_mode = 1;
        p += hdr;
        n -= hdr;
      }
    }
  }
  if (!AppendBytes(f, p, n)) LogOverrun();
  return 0;
}

namespace {
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
// Setting bit 0x20 on both sides makes the comparison ignore the case of letters.
bool Box(const uint8_t* p, const char* name)
{
  for (int i = 0; i < 4; ++i)
    if ((p[i] | 0x20) != (name[i] | 0x20)) return false;
  return true;
}
}  // namespace

// Walks the boxes in front of the codestream and stops at its first marker. The boxes must come
// first, because the height calculation needs to know whether the picture is interlaced. Each skip
// is one less than the box fields read, as the loop adds the last step.
bool CJ2KEStream::CompleteUnit(EsFrame* f)
{
  const uint8_t* d = f->data;
  const uint32_t n = f->length;
  bool elsm = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (m_mode != 2 && m_mode != 3 && i + 4 <= n) {
      if (Box(d + i, "elsm")) {
        elsm = true;
        i += 3;
        continue;
      }
      if (Box(d + i, "frat") && i + 8 <= n) {
        m_scale = Be16(d + i + 4);
        m_rate = Be16(d + i + 6);
        i += 7;
        continue;
      }
      if (Box(d + i, "brat") && i + 16 <= n) {
        m_maxBitRate = Be32(d + i + 4);
        m_field1Size = Be32(d + i + 8);
        m_field2Size = Be32(d + i + 12);
        i += 15;
        continue;
      }
      if (Box(d + i, "fiel") && i + 6 <= n) {
        m_interlaced = d[i + 4] == 2;
        m_fieldOrder = d[i + 5];
        i += 5;
        continue;
      }
      if (Box(d + i, "tcod") && i + 8 <= n) {
        m_timecodeWord = Be32(d + i + 4);
        i += 7;
        continue;
      }
      if (Box(d + i, "bcol") && i + 5 <= n) {
        m_colour = d[i + 4];
        i += 4;
        continue;
      }
    }
    // FF 4F FF 51 is the start of a codestream followed by its size segment, whose width and
    // height are the big-endian words at offsets 8 and 12.
    if (n > 40 && i + 16 <= n && d[i] == 0xFF && d[i + 1] == 0x4F && d[i + 2] == 0xFF && d[i + 3] == 0x51) {
      m_codestreamOffset = i;
      m_width = Be32(d + i + 8);
      uint32_t h = Be32(d + i + 12);
      // A codestream of 540 lines is taken as one field of a 1080-line picture even if no box said
      // so. Otherwise an interlaced stream's height is doubled, as each codestream holds one
      // field.
      if (!m_interlaced && h == 540) {
        m_interlaced = true;
        m_height = 1080;
      } else {
        m_height = m_interlaced ? h * 2 : h;
      }
      m_bitCount = 16;
      m_fourcc = m_compression = 0x5F47324Au;
      if (m_interlaced) {
        // Looks for the second field's codestream and keeps its position in `aux`, from which
        // ReadFrame tells the host where that field begins.
        for (uint32_t k = i + 40; k + 4 <= n; ++k) {
          if (d[k] == 0xFF && d[k + 1] == 0x4F && d[k + 2] == 0xFF && d[k + 3] == 0x51) {
            f->aux = k;
            break;
          }
        }
      }
      break;
    }
  }
  // Without the 'elsm' box the rate is chosen by height, replacing what was set before: 720 lines
  // give 60000/1001, other heights 30000/1001. This has to follow the loop, which sets the height.
  if (!elsm) {
    m_scale = 1001;
    m_rate = m_height == 720 ? 60000 : 30000;
  }
  f->pictureFlags = kPicIntra;
  return true;
}

int32_t CJ2KEStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  uint32_t off = m_codestreamOffset < unit->length ? m_codestreamOffset : 0;
  if (m_interlaced) {
    rec->pictureFlags |= 0x60000u;
    // The position is made relative to the data handed out: a second field at 50000 in a unit read
    // from offset 100 is reported at 49900. It is 0 when no second field was found.
    unit->t1 = unit->aux > off ? unit->aux - off : 0;
  }
  return CopyPicture(unit, rec, off);
}

// ---------------------------------------------------------------------------
// JPEG XS video

CJPEGXSEStream::CJPEGXSEStream()
{
  m_width = 1920;
  m_height = 1080;
  m_bitCount = 10;
  m_fourcc = m_compression = 0x6A78796Du;
  m_rate = 30000;
  m_scale = 1001;
  m_streamType = 0x32;
}

bool CJPEGXSEStream::SetDescriptor(const uint8_t* d, uint32_t len)
{
  XsVideoDescriptor x;
  if (!ReadXsVideoDescriptor(d, len, &x)) return false;
  m_width = x.width;
  // A height of 540 is read as one field of a 1080-line picture; other heights are taken as they
  // stand.
  m_height = x.height == 540 ? 1080 : x.height;
  m_scale = (x.denominator & 0x02) ? 1001 : 1;
  m_rate = x.rate;
  return true;
}

bool CJPEGXSEStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  return PutPictureFormat(vid, m_interlaced);
}

int32_t CJPEGXSEStream::AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart)
{
  if (!f || !f->alloc) return 0;
  if (unitStart) {
    if (!(n >= 2 && p[0] == 0xFF && p[1] == 0x64)) {
      const uint32_t hdr = PesHeaderBytes(p, n);
      if (!hdr) return -1;
      p += hdr;
      n -= hdr;
      // The box's length word covers the whole box, so a value of 54 skips 54 bytes. The box must
      // end within the first payload, since the continuations are appended without any parsing.
      if (n >= 8 && memcmp(p + 4, "jxes", 4) == 0) {
        const uint32_t box = Be32(p);
        if (box > n) return -1;
        p += box;
        n -= box;
      }
    }
  }
  if (!AppendBytes(f, p, n)) LogOverrun();
  return 0;
}

int32_t CJPEGXSEStream::AddPayload(uint32_t, int32_t unitStart, const uint8_t* payload, int32_t length, uint32_t frameHint,
                        double frameTicks, uint64_t firstPts, uint64_t pcr, uint64_t packetIndex, uint32_t)
{
  if (unitStart && length >= 0) m_unitStartWord = 1;
  return CPictureEStream::AddPayload(0, unitStart, payload, length, frameHint, frameTicks, firstPts, pcr, packetIndex, 0);
}

int32_t CJPEGXSEStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  const uint32_t off = m_dataOffset < unit->length ? m_dataOffset : 0;
  return CopyPicture(unit, rec, off);
}

// ---------------------------------------------------------------------------
// Uncompressed and ProRes video

CUncEStream::CUncEStream()
{
  m_width = 1920;
  m_height = 1080;
  m_bitCount = 10;
  m_fourcc = m_compression = 0x79627241u;
  m_fieldFlags = 0;
  m_scale = 1001;
  m_rate = 30000;
  m_streamType = 0xEA;
}

bool CUncEStream::SetDescriptor(const uint8_t* d, uint32_t len)
{
  CEStream::SetDescriptor(d, len);
  XsVideoDescriptor x;
  if (!ReadXsVideoDescriptor(d, len, &x)) return false;
  m_width = x.width;
  m_height = x.height;
  // Mode 3 and denominators other than 1 and 2 match no case, so the values set before remain.
  if (x.frameMode == 0) m_fieldFlags = 0;
  else if (x.frameMode == 1) m_fieldFlags = 0x100;
  else if (x.frameMode == 2) m_fieldFlags = 0x104;
  if (x.denominator == 1) m_scale = 1;
  else if (x.denominator == 2) m_scale = 1001;
  m_rate = x.rate;
  return false;
}

bool CUncEStream::GetFormat(XJQSYSTEM*, XJQVIDEO* vid, XJQAUDIO*, XJQINFO*)
{
  if (!vid) return true;
  PutVideoFormat(vid);
  // The old field bits are cleared first, so that a record filled earlier cannot keep a field
  // order this stream does not have. Bit 0x4 is passed on only together with 0x100.
  vid->pictureFlags &= ~0x304u;
  if (m_fieldFlags & 0x300) vid->pictureFlags |= (m_fieldFlags & 0x4) ? 0x104u : 0x100u;
  return true;
}

int32_t CUncEStream::AppendUnit(EsFrame* f, const uint8_t* p, uint32_t n, bool unitStart)
{
  if (!f || !f->alloc) return 0;
  if (unitStart) {
    m_pesHeaderLen = 0;
    if (!p || n < 1) return 0;
    // A unit that does not begin with 0 has no PES header and must start with FF 64.
    // m_pesHeaderLen then stays 0, while for a PES start it records how many bytes were cut off.
    if (p[0] != 0) {
      if (!(n >= 2 && p[0] == 0xFF && p[1] == 0x64)) return -1;
    } else {
      const uint32_t hdr = PesHeaderBytes(p, n);
      if (!hdr) return -1;
      m_pesHeaderLen = hdr;
      p += hdr;
      n -= hdr;
    }
  }
  if (!AppendBytes(f, p, n)) LogOverrun();
  return 0;
}

int32_t CUncEStream::ReadFrame(EsFrame* unit, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*, DFRAME* rec)
{
  return CopyPicture(unit, rec, 0);
}

}  // namespace tsr
