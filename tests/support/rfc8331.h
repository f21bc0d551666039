// Ancillary packets as the tests build them for the RFC 8331 payload: the
// 10-bit words of SMPTE ST 291 (parity b8, its inverse b9, the 9-bit
// checksum) worked out here bit by bit, a CEA-708 caption distribution
// packet and an ST 12-2 timecode packet, the payload's bit packing, and
// the checks a receiver's words must pass. Header only.
#pragma once

#include <stdint.h>

#include <vector>

namespace rfc8331test {

// An 8-bit value as an ST 291 word: b8 makes b0..b8 even, b9 = !b8.
inline uint16_t word(uint8_t v)
{
  uint32_t ones = 0;
  for (int i = 0; i < 8; i++) ones += (v >> i) & 1u;
  const uint16_t b8 = uint16_t(ones & 1u);
  return uint16_t(v | (b8 << 8) | ((b8 ^ 1u) << 9));
}

// The packet's words DID, SDID, DC, the user words and the checksum: the
// sum of the nine low bits of DID through the last user word, b9 = !b8.
inline std::vector<uint16_t> packetWords(uint8_t did, uint8_t sdid, const std::vector<uint8_t>& udw)
{
  std::vector<uint16_t> w = {word(did), word(sdid), word(uint8_t(udw.size()))};
  for (uint8_t b : udw) w.push_back(word(b));
  uint32_t sum = 0;
  for (uint16_t x : w) sum += x & 0x1FFu;
  sum &= 0x1FFu;
  w.push_back(uint16_t(sum | ((((sum >> 8) & 1u) ^ 1u) << 9)));
  return w;
}

// Whether words (DID through checksum) carry true parity on every word
// but the checksum and a checksum of the others: the test's second look,
// counted another way than packetWords does.
inline bool wordsAreSound(const std::vector<uint16_t>& w)
{
  if (w.size() < 4 || (w[2] & 0xFFu) + 4u != w.size()) return false;
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < w.size(); i++) {
    const bool odd = __builtin_popcount(w[i] & 0xFFu) & 1;
    if (((w[i] >> 8) & 1u) != uint32_t(odd) || ((w[i] >> 9) & 1u) == uint32_t(odd)) return false;
    sum = (sum + (w[i] & 0x1FFu)) % 512u;
  }
  const uint16_t cs = w.back();
  return (cs & 0x1FFu) == sum && ((cs >> 9) & 1u) != ((cs >> 8) & 1u);
}

// A CEA-708 caption distribution packet (CDP, DID 0x61 SDID 0x01) at
// 25 frames/s carrying `pairs` cc_data triplets, with its sequence number
// and the CDP checksum (all bytes sum to 0 mod 256).
inline std::vector<uint8_t> cdp(uint16_t sequence, uint32_t pairs)
{
  std::vector<uint8_t> d = {0x96, 0x69, 0, 0x3F /* 25 fps, reserved */, 0x43 /* cc_data present, service active */,
                            uint8_t(sequence >> 8), uint8_t(sequence), 0x72, uint8_t(0xE0 | pairs)};
  for (uint32_t i = 0; i < pairs; i++) {
    d.push_back(uint8_t(0xFC | (i & 3)));
    d.push_back(uint8_t(0x80 | (sequence + i)));
    d.push_back(uint8_t(0x80 | (3 * i)));
  }
  d.insert(d.end(), {0x74, uint8_t(sequence >> 8), uint8_t(sequence)});
  d[2] = uint8_t(d.size() + 1);
  uint32_t sum = 0;
  for (uint8_t b : d) sum += b;
  d.push_back(uint8_t(-sum));
  return d;
}

// An ST 12-2 ATC packet (DID 0x60 SDID 0x60): sixteen words, the time
// hh:mm:ss:ff one BCD digit in b4..b7 of every other word (units first),
// the binary group `userBits` a nibble in the words between, DBB bits 0.
inline std::vector<uint8_t> atc(uint32_t hh, uint32_t mm, uint32_t ss, uint32_t ff, uint32_t userBits)
{
  const uint32_t digits[8] = {ff % 10, ff / 10, ss % 10, ss / 10, mm % 10, mm / 10, hh % 10, hh / 10};
  std::vector<uint8_t> d(16);
  for (int i = 0; i < 8; i++) {
    d[2 * i] = uint8_t(digits[i] << 4);
    d[2 * i + 1] = uint8_t(((userBits >> (4 * i)) & 0xFu) << 4);
  }
  return d;
}

// Big-endian bit writer.
struct Bits {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; i--, bit++) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
  }
};

struct Packet {
  uint16_t line;
  std::vector<uint16_t> words;  // DID through checksum
};

// The RTP payload after the 12-byte RTP header: extended sequence,
// length, ANC_Count, F (progressive), then each packet: C 0, line,
// horizontal offset 0, S 0, stream 0, its words, filled to 32 bits.
inline std::vector<uint8_t> payload(const std::vector<Packet>& packets)
{
  Bits b;
  for (const Packet& p : packets) {
    b.put(0, 1), b.put(p.line, 11), b.put(0, 12), b.put(0, 1), b.put(0, 7);
    for (uint16_t w : p.words) b.put(w, 10);
    while (b.bit % 32) b.put(0, 1);
  }
  std::vector<uint8_t> out(8 + b.bytes.size(), 0);
  out[2] = uint8_t(b.bytes.size() >> 8);
  out[3] = uint8_t(b.bytes.size());
  out[4] = uint8_t(packets.size());
  for (size_t i = 0; i < b.bytes.size(); i++) out[8 + i] = b.bytes[i];
  return out;
}

}  // namespace rfc8331test
