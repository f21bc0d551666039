// A small transport-stream writer for the tests: one program with one
// elementary stream of the given type and descriptor (and optionally a
// second, private one), one PES packet a picture with PTS (and DTS = PTS),
// PAT and PMT before every tenth picture.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tstools.h"

namespace tsmux {

class Writer {
public:
  Writer(uint8_t streamType, std::vector<uint8_t> descriptor, uint16_t pid = 0x100)
      : m_type(streamType), m_desc(std::move(descriptor)), m_pid(pid)
  {
  }
  // One picture at PTS `pts` (90 kHz).
  void Picture(const std::vector<uint8_t>& payload, uint64_t pts)
  {
    if (m_pictures++ % 10 == 0) Tables();
    std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10};
    Time(&pes, 3, pts);
    Time(&pes, 1, pts);
    pes.insert(pes.end(), payload.begin(), payload.end());
    Payload(m_pid, pes, true, pts);
  }
  // A second stream in the program, carrying private PES packets.
  void AddStream(uint8_t streamType, std::vector<uint8_t> descriptor, uint16_t pid)
  {
    m_type2 = streamType;
    m_desc2 = std::move(descriptor);
    m_pid2 = pid;
  }
  // One private_stream_1 PES packet of the second stream at PTS `pts`.
  void Private(const std::vector<uint8_t>& payload, uint64_t pts)
  {
    std::vector<uint8_t> pes = {0, 0, 1, 0xBD, 0, 0, 0x80, 0x80, 5};
    Time(&pes, 2, pts);
    pes.insert(pes.end(), payload.begin(), payload.end());
    const size_t len = pes.size() - 6;
    pes[4] = uint8_t(len >> 8);
    pes[5] = uint8_t(len);
    Payload(m_pid2, pes, false, pts);
  }
  const std::vector<uint8_t>& Bytes() const { return m_out; }

private:
  static void Time(std::vector<uint8_t>* p, uint8_t marker, uint64_t t)
  {
    p->push_back(uint8_t(marker << 4 | ((t >> 29) & 0x0E) | 1));
    p->push_back(uint8_t(t >> 22));
    p->push_back(uint8_t(((t >> 14) & 0xFE) | 1));
    p->push_back(uint8_t(t >> 7));
    p->push_back(uint8_t(((t << 1) & 0xFE) | 1));
  }
  void Section(uint16_t pid, std::vector<uint8_t> s)
  {
    const uint32_t crc = tstools::Crc32Mpeg(s.data(), s.size());
    for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
    s.insert(s.begin(), 0);  // pointer_field
    Payload(pid, s, false, 0);
  }
  void Tables()
  {
    Section(0, {0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xF0, 0x00});
    std::vector<uint8_t> pmt = {0x02, 0xB0, 0, 0, 1, 0xC1, 0, 0, uint8_t(0xE0 | (m_pid >> 8)), uint8_t(m_pid), 0xF0, 0,
                                m_type, uint8_t(0xE0 | (m_pid >> 8)), uint8_t(m_pid),
                                uint8_t(0xF0 | (m_desc.size() >> 8)), uint8_t(m_desc.size())};
    pmt.insert(pmt.end(), m_desc.begin(), m_desc.end());
    if (m_pid2) {
      const std::vector<uint8_t> e = {m_type2, uint8_t(0xE0 | (m_pid2 >> 8)), uint8_t(m_pid2),
                                      uint8_t(0xF0 | (m_desc2.size() >> 8)), uint8_t(m_desc2.size())};
      pmt.insert(pmt.end(), e.begin(), e.end());
      pmt.insert(pmt.end(), m_desc2.begin(), m_desc2.end());
    }
    pmt[2] = uint8_t(pmt.size() - 3 + 4);
    Section(0x1000, pmt);
  }
  // Cuts a payload into packets; the last is filled with adaptation
  // stuffing. With `pcr`, the first packet carries a PCR of that time.
  void Payload(uint16_t pid, const std::vector<uint8_t>& data, bool pcr, uint64_t time)
  {
    size_t at = 0;
    bool first = true;
    while (at < data.size() || first) {
      uint8_t p[188];
      memset(p, 0xFF, sizeof p);
      p[0] = 0x47;
      p[1] = uint8_t((first ? 0x40 : 0) | (pid >> 8));
      p[2] = uint8_t(pid);
      uint8_t& cc = m_cc[pid == 0 ? 0 : pid == 0x1000 ? 1 : (m_pid2 && pid == m_pid2) ? 3 : 2];
      size_t room = 184;
      size_t head = 4;
      const bool withPcr = first && pcr;
      const size_t left = data.size() - at;
      if (withPcr || left < 184) {
        size_t af = withPcr ? 8 : 1;  // length byte and flags (+ PCR)
        if (left + af < 184) af = 184 - left;
        p[3] = uint8_t(0x30 | (cc & 0x0F));
        p[4] = uint8_t(af - 1);
        if (af > 1) p[5] = withPcr ? 0x10 : 0x00;
        if (withPcr) {
          const uint64_t base = time > 63000 ? time - 63000 : 0;
          p[6] = uint8_t(base >> 25);
          p[7] = uint8_t(base >> 17);
          p[8] = uint8_t(base >> 9);
          p[9] = uint8_t(base >> 1);
          p[10] = uint8_t(((base & 1) << 7) | 0x7E);
          p[11] = 0;
        }
        head = 4 + af;
        room = 188 - head;
      } else {
        p[3] = uint8_t(0x10 | (cc & 0x0F));
      }
      const size_t n = std::min(room, left);
      memcpy(p + head, data.data() + at, n);
      at += n;
      ++cc;
      first = false;
      m_out.insert(m_out.end(), p, p + 188);
    }
  }
  uint8_t m_type;
  std::vector<uint8_t> m_desc;
  uint16_t m_pid;
  uint8_t m_cc[4] = {};
  uint8_t m_type2 = 0;
  std::vector<uint8_t> m_desc2;
  uint16_t m_pid2 = 0;
  uint32_t m_pictures = 0;
  std::vector<uint8_t> m_out;
};

}  // namespace tsmux
