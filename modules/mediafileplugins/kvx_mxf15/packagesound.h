// Sound of a package track file: channels handed in any grouping (pairs
// or all at once, 16-bit or 24-bit-in-32 containers) are gathered into
// frames of every channel, 3 bytes a sample, and handed on in order once
// every channel has reached them. Channels the source lacks are silent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mxfpkg {

class SoundInterleave {
public:
  // `channels` in the file, of which the first `given` come from the host.
  void reset(uint32_t channels, uint32_t given);
  // `count` samples from `position` of the channels in `mask` (bit 0 the
  // first), interleaved in bit order, `bytes` (2 or 4) each. False with
  // `why` for sound already handed on or too far ahead.
  bool add(uint64_t position, uint32_t count, uint32_t mask, const uint8_t* data, uint32_t bytes, std::string* why);
  // Interleaved bytes every channel has reached (all: every byte given,
  // the rest silent), taken out of the buffer.
  std::vector<uint8_t> take(bool all);
  uint32_t channels() const { return m_channels; }
  uint64_t position() const { return m_done; } // samples handed on
  static constexpr uint64_t kMaxAhead = 48000 * 10;

private:
  uint32_t m_channels = 0, m_given = 0;
  uint64_t m_done = 0;
  std::vector<uint64_t> m_reached; // each channel's end
  std::vector<uint8_t> m_pending;  // from sample m_done
};

} // namespace mxfpkg
