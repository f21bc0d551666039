// Caption packets carried as SMPTE ST 2038 ancillary data in a transport
// stream: the PES of the caption PID gathered (bounded), and the CEA-708
// caption distribution packets (DID 0x161, SDID 0x101) taken out of it.
#pragma once

#include "kvcca53.h"

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

namespace wexl {

// A caption PES is at most this long; a longer one is dropped whole.
constexpr size_t kCaptionPesBytes = 2048;
// The caption list holds at most this many packets beyond the video queue.
constexpr size_t kCaptionsBeyondVideo = 300;

// One caption distribution packet and where it was carried.
struct Cea708Packet {
  uint16_t line = 0;            // the ancillary packet's line number
  std::vector<uint8_t> bytes;   // the user data words' low bytes: the CDP
};

// The CEA-708 packets of one ST 2038 PES payload (the bytes after the PES
// header) appended to `out`. Packets of other kinds are stepped over; one
// with a wrong checksum is left out. False when the payload is cut short
// or malformed (what was read before it stays in `out`).
bool Cea708FromSt2038(const uint8_t* data, size_t size, std::vector<Cea708Packet>* out);

// One PID's PES packets gathered from its transport packets' payloads.
class CaptionPesBuffer {
public:
  // A packet's payload; `unitStart` begins a new PES. True when PES are
  // whole, appended to `done`: one of a stated length as soon as it is all
  // there, one without when the next starts. A PES that outgrows
  // kCaptionPesBytes is dropped (`*dropped` set), and the rest of it
  // ignored until the next start.
  bool Add(const uint8_t* payload, size_t size, bool unitStart, std::vector<std::vector<uint8_t>>* done, bool* dropped);
  void Clear();

private:
  std::vector<uint8_t> m_pes;
  bool m_gathering = false;
};

// A whole PES split into its PTS (90 kHz, -1 when it has none) and its
// payload. False when the header is not a PES header or runs past `size`.
bool SplitPes(const uint8_t* pes, size_t size, int64_t* pts, const uint8_t** payload, size_t* payloadSize);

using kvcc::A53CcData;
using kvcc::CdpArea;

// The captions of pictures that come in decode order, handed out in the
// order they are shown: the n-th picture written gets those of the n-th
// picture shown. The earliest one is settled once the decode time of a
// picture received has reached its time (no later picture can be shown
// before it). Times are on the 33-bit 90 kHz clock; after a jump of the
// time line the pictures of the old one come first.
class ShownOrderCaptions {
public:
  void Add(uint64_t pts, uint64_t dts, std::vector<uint8_t> triplets);
  bool Settled() const;
  // The earliest picture's time and captions, taken out; false when none waits.
  bool Take(uint64_t* pts, std::vector<uint8_t>* triplets);
  size_t Waiting() const { return m_waiting.size(); }
  // Whether a picture with captions came since the last Clear.
  bool CarriesCaptions() const { return m_carries; }
  void Clear();

private:
  struct Picture {
    uint64_t pts;
    std::vector<uint8_t> triplets;
  };
  std::deque<Picture> m_waiting;  // by time
  size_t m_oldLine = 0;           // the first ones waiting, of a time line left
  uint64_t m_lastDts = 0;
  bool m_haveDts = false, m_carries = false;
};

}  // namespace wexl
