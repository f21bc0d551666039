#include "wexlcaption.h"

#include <algorithm>

namespace wexl {

namespace {

class BitReader {
public:
  BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}
  size_t Left() const { return m_bits - m_at; }
  // `n` bits (at most 16); false past the end.
  bool Read(int n, uint32_t* v)
  {
    if (Left() < size_t(n)) return false;
    uint32_t r = 0;
    for (int i = 0; i < n; ++i, ++m_at) r = (r << 1) | ((m_data[m_at >> 3] >> (7 - (m_at & 7))) & 1u);
    *v = r;
    return true;
  }
  void Align() { m_at = (m_at + 7) & ~size_t(7); }

private:
  const uint8_t* m_data;
  size_t m_bits, m_at = 0;
};

constexpr uint32_t kDidCaptions = 0x161, kSdidCea708 = 0x101;
constexpr uint64_t kClockWrap = 0x1FFFFFFFFull;

}  // namespace

void ShownOrderCaptions::Add(uint64_t pts, uint64_t dts, std::vector<uint8_t> triplets)
{
  if (!triplets.empty()) m_carries = true;
  // A time line that jumps (more than 10 s from the last decode time)
  // starts again: the pictures of the old one are shown first.
  constexpr uint64_t kJump = 10 * 90000;
  const uint64_t ahead = (pts - m_lastDts) & kClockWrap, behind = (m_lastDts - pts) & kClockWrap;
  if (m_haveDts && ahead > kJump && behind > kJump) m_oldLine = m_waiting.size();
  // By time: a picture shown before the ones waiting goes in front of them.
  auto at = m_waiting.end();
  const auto first = m_waiting.begin() + long(m_oldLine);
  while (at != first && ((std::prev(at)->pts - pts) & kClockWrap) < kClockWrap / 2 && std::prev(at)->pts != pts)
    --at;
  m_waiting.insert(at, Picture{pts & kClockWrap, std::move(triplets)});
  m_lastDts = dts & kClockWrap;
  m_haveDts = true;
}

bool ShownOrderCaptions::Settled() const
{
  if (m_waiting.empty() || !m_haveDts) return false;
  if (m_oldLine) return true;
  return ((m_lastDts - m_waiting.front().pts) & kClockWrap) < kClockWrap / 2;
}

bool ShownOrderCaptions::Take(uint64_t* pts, std::vector<uint8_t>* triplets)
{
  if (m_waiting.empty()) return false;
  *pts = m_waiting.front().pts;
  triplets->swap(m_waiting.front().triplets);
  m_waiting.pop_front();
  if (m_oldLine) --m_oldLine;
  return true;
}

void ShownOrderCaptions::Clear()
{
  m_waiting.clear();
  m_oldLine = 0;
  m_haveDts = m_carries = false;
}

bool Cea708FromSt2038(const uint8_t* data, size_t size, std::vector<Cea708Packet>* out)
{
  BitReader r(data, size);
  // Packets follow each other, each byte-aligned; stuffing (0xFF) ends them.
  while (r.Left() >= 8) {
    uint32_t zero = 0, chroma = 0, line = 0, offset = 0, did = 0, sdid = 0, count = 0;
    if (!r.Read(6, &zero)) return false;
    if (zero != 0) return zero == 0x3F;
    if (!r.Read(1, &chroma) || !r.Read(11, &line) || !r.Read(12, &offset) || !r.Read(10, &did) ||
        !r.Read(10, &sdid) || !r.Read(10, &count))
      return false;
    const uint32_t words = count & 0xFF;
    uint32_t sum = (did + sdid + count) & 0x1FF;
    Cea708Packet p;
    p.line = uint16_t(line);
    p.bytes.reserve(words);
    for (uint32_t i = 0; i < words; ++i) {
      uint32_t w = 0;
      if (!r.Read(10, &w)) return false;
      sum = (sum + w) & 0x1FF;
      p.bytes.push_back(uint8_t(w));
    }
    uint32_t checksum = 0;
    if (!r.Read(10, &checksum)) return false;
    r.Align();
    const bool sound = (checksum & 0x1FF) == sum && ((checksum >> 9) & 1u) != ((checksum >> 8) & 1u);
    if (sound && did == kDidCaptions && sdid == kSdidCea708) out->push_back(std::move(p));
  }
  return true;
}

bool CaptionPesBuffer::Add(const uint8_t* payload, size_t size, bool unitStart, std::vector<std::vector<uint8_t>>* done,
                           bool* dropped)
{
  const size_t before = done->size();
  if (dropped) *dropped = false;
  if (unitStart) {
    // One of no stated length ends where the next starts; one cut short
    // of its stated length is not whole.
    if (m_gathering && m_pes.size() >= 6 && !(m_pes[4] | m_pes[5])) done->push_back(std::move(m_pes));
    m_pes.clear();
    m_gathering = true;
  }
  if (!m_gathering) return done->size() > before;
  if (m_pes.size() + size > kCaptionPesBytes) {
    // Too long for a caption PES: none of it is kept.
    m_pes.clear();
    m_gathering = false;
    if (dropped) *dropped = true;
    return done->size() > before;
  }
  m_pes.insert(m_pes.end(), payload, payload + size);
  // One of a stated length is whole as soon as it is all there.
  if (m_pes.size() >= 6) {
    const size_t stated = size_t(m_pes[4]) << 8 | m_pes[5];
    if (stated && m_pes.size() >= 6 + stated) {
      m_pes.resize(6 + stated);
      done->push_back(std::move(m_pes));
      m_pes.clear();
      m_gathering = false;
    }
  }
  return done->size() > before;
}

void CaptionPesBuffer::Clear()
{
  m_pes.clear();
  m_gathering = false;
}

bool SplitPes(const uint8_t* pes, size_t size, int64_t* pts, const uint8_t** payload, size_t* payloadSize)
{
  if (size < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
  const size_t header = 9u + pes[8];
  if (header > size) return false;
  size_t end = size;
  const size_t declared = size_t(pes[4]) << 8 | pes[5];
  if (declared) {
    if (6 + declared < header) return false;
    end = std::min(size, 6 + declared);
  }
  *pts = -1;
  if ((pes[7] & 0x80) && header >= 14)
    *pts = int64_t(pes[9] & 0x0E) << 29 | int64_t(pes[10]) << 22 | int64_t(pes[11] & 0xFE) << 14 |
           int64_t(pes[12]) << 7 | int64_t(pes[13] >> 1);
  *payload = pes + header;
  *payloadSize = end - header;
  return true;
}

}  // namespace wexl
