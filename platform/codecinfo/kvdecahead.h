// Pictures a reordering stream decoder gives out before a reader asks for
// them, kept by display frame for the sequential reads that follow, and the
// end-of-stream drain that finds the wanted one among the held pictures.
#ifndef KVDECAHEAD_H
#define KVDECAHEAD_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "codecinfo.h"

class KvdecAhead {
public:
  explicit KvdecAhead(size_t maxKept) : m_maxKept(maxKept) {}

  // After a decoder reset: nothing kept, nothing out yet.
  void reset()
  {
    m_kept.clear();
    m_lastOut = -1;
  }
  // Display frame of the newest picture out since the reset, -1 none.
  int64_t lastOut() const { return m_lastOut; }

  // Copies a kept picture of `frame` to out and forgets it and all before it.
  bool giveKept(int64_t frame, void* out, size_t bytes)
  {
    auto it = m_kept.find(frame);
    if (it == m_kept.end()) return false;
    memcpy(out, it->second.data(), std::min(bytes, it->second.size()));
    m_kept.erase(m_kept.begin(), std::next(it));
    return true;
  }

  // One picture out with its display tag: true when it is the whole wanted
  // frame; a later one is kept (a copy) while there is room.
  bool take(int64_t tag, uint32_t outBytes, const uint8_t* src, int64_t frame, size_t bytes)
  {
    m_lastOut = std::max(m_lastOut, tag);
    if (tag == frame) return outBytes >= bytes;
    if (tag > frame && m_kept.size() < m_maxKept) m_kept[tag].assign(src, src + bytes);
    return false;
  }

  // End of stream: drains the decoder into out until `frame` comes out
  // (`take(tag, outBytes, src)` tells it, as take above). A drained decoder
  // cannot go on, so what it still holds is kept for the reads that follow,
  // or each of them would decode again from the key frame. False when the
  // picture never came out.
  template <class Take>
  bool drainTo(KVDECODER* decoder, int64_t frame, uint8_t* out, uint32_t capacity, size_t bytes, Take take)
  {
    while (m_lastOut <= frame) {
      uint32_t outBytes = 0;
      int64_t outTag = -1;
      if (kvdecDrain(decoder, out, capacity, &outBytes, &outTag) != KVCODEC_OK) return false;
      if (take(outTag, outBytes, out)) {
        std::vector<uint8_t> spare(bytes);
        while (m_kept.size() < m_maxKept &&
               kvdecDrain(decoder, spare.data(), uint32_t(bytes), &outBytes, &outTag) == KVCODEC_OK)
          take(outTag, outBytes, spare.data());
        return true;
      }
    }
    return false;
  }

private:
  size_t m_maxKept;
  int64_t m_lastOut = -1;
  std::map<int64_t, std::vector<uint8_t>> m_kept;
};

#endif
