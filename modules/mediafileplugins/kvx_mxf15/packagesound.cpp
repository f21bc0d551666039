#include "packagesound.h"

#include <algorithm>

namespace mxfpkg {

void SoundInterleave::reset(uint32_t channels, uint32_t given)
{
  m_channels = channels;
  m_given = std::min(given, channels);
  m_done = 0;
  m_reached.assign(channels, 0);
  m_pending.clear();
}

bool SoundInterleave::add(uint64_t position, uint32_t count, uint32_t mask, const uint8_t* data, uint32_t bytes,
                          std::string* why)
{
  uint32_t n = 0;
  for (uint32_t m = mask; m; m &= m - 1) ++n;
  if (!n || !count) return true;
  if (bytes != 2 && bytes != 4) {
    *why = "samples of " + std::to_string(bytes) + " bytes";
    return false;
  }
  if (position < m_done) {
    *why = "sound at sample " + std::to_string(position) + " was written already";
    return false;
  }
  const uint64_t end = position + count;
  if (end - m_done > kMaxAhead) {
    *why = "sound at sample " + std::to_string(position) + " is too far ahead of sample " + std::to_string(m_done);
    return false;
  }
  const size_t frame = 3u * m_channels;
  if (m_pending.size() < (end - m_done) * frame) m_pending.resize((end - m_done) * frame, 0);
  uint32_t k = 0;
  for (uint32_t c = 0; c < 32; ++c) {
    if (!(mask & (1u << c))) continue;
    const uint32_t slot = k++;
    if (c >= m_given) continue; // beyond the file's channels
    uint8_t* out = &m_pending[(position - m_done) * frame + 3u * c];
    const uint8_t* in = data + size_t(slot) * bytes;
    for (uint32_t i = 0; i < count; ++i, out += frame, in += size_t(n) * bytes) {
      // The top three bytes of a 32-bit container, a 16-bit sample widened.
      if (bytes == 4) {
        out[0] = in[1], out[1] = in[2], out[2] = in[3];
      } else {
        out[0] = 0, out[1] = in[0], out[2] = in[1];
      }
    }
    m_reached[c] = std::max(m_reached[c], end);
  }
  return true;
}

std::vector<uint8_t> SoundInterleave::take(bool all)
{
  uint64_t upTo = all ? m_done + m_pending.size() / (3u * std::max(m_channels, 1u)) : UINT64_MAX;
  if (!all)
    for (uint32_t c = 0; c < m_given; ++c) upTo = std::min(upTo, m_reached[c]);
  if (upTo == UINT64_MAX || upTo <= m_done) return {};
  const size_t bytes = size_t(upTo - m_done) * 3u * m_channels;
  std::vector<uint8_t> out(m_pending.begin(), m_pending.begin() + bytes);
  m_pending.erase(m_pending.begin(), m_pending.begin() + bytes);
  m_done = upTo;
  return out;
}

} // namespace mxfpkg
