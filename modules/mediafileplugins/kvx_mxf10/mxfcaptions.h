// What the profile writer plug-ins take from the host's records: the
// captions they put into their packages' ancillary-data elements (SMPTE
// 436: a file has the track when its first picture carries captions,
// fixed when the file is made; every package then has an element, made
// from its frame record's caption area), and a video record's H.264
// parameter sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ancpackets.h"
#include "dframe.h"
#include "kvmxf10utils.h"
#include "mediafile.h"
#include "mxfop1a.h"
#include "mxfrtin.h"

namespace mxfw {

// The H.264 parameter sets a video record's configuration box (after its
// bitmap header) holds, as start-code units; empty without one.
inline std::vector<uint8_t> configurationSets(const XJQVIDEO& vid)
{
  if (vid.bmi.size <= 48 || vid.bmi.size - 40 > sizeof vid.palette) return {};
  return avcConfigurationSets(reinterpret_cast<const uint8_t*>(vid.palette), vid.bmi.size - 40);
}

class PackageCaptions {
public:
  // At the first picture: whether the file takes the track (`always`: a
  // layout that always has one), and its first element value (value()).
  // Called once a file.
  bool start(const DFRAME& rec, bool always = false);
  bool on() const { return m_on; }
  const std::vector<uint8_t>& value() const { return m_value; }
  // The slot a constant-size package gives the element: the first value
  // with its key, length and a fill item, in whole KAGs.
  uint32_t slotFor(uint32_t kag) const;
  // The element of picture n, just written: handed to the writer (a value
  // it refuses is logged and the element left without packets); with
  // captions the file has no track for, logged once. Its index entry is
  // (with these timecodes) made once the package is whole (when the index has its data track).
  void frame(XdcamWriter& w, RtinIndex& rtin, const DFRAME& rec, uint64_t n, uint32_t tc1, uint32_t tc2,
             const char* tag, const std::string& path);
  // Index entries of the packages now whole.
  void indexUpTo(const XdcamWriter& w, RtinIndex& rtin, bool withSound);
  void clear()
  {
    m_packets = AncPackets();
    m_value.clear();
    m_on = m_started = m_warned = m_flowing = false;
    m_pending.clear();
  }

private:
  AncPackets m_packets;
  std::vector<uint8_t> m_value;
  bool m_on = false, m_started = false, m_warned = false;
  bool m_flowing = false; // captions have come (the elements carry values)
  struct Pending {
    uint64_t frame;
    uint32_t bytes, flags, captionFlags, tc1, tc2;
  };
  std::vector<Pending> m_pending;
  std::unique_ptr<DFRAME> m_rec;
};

} // namespace mxfw
