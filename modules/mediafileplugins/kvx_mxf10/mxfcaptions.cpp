#include "mxfcaptions.h"

#include <algorithm>
#include <memory>

#include "kvlog.h"

namespace mxfw {

namespace {

uint32_t captionBytes(const DFRAME& rec) { return std::min<uint32_t>(rec.captionLength, sizeof rec.caption); }

} // namespace

bool PackageCaptions::start(const DFRAME& rec, bool always)
{
  if (m_started) return m_on;
  m_started = true;
  m_flowing = AncPackets::carriesCaptions(rec.captionFlags, captionBytes(rec));
  m_on = always || m_flowing;
  if (m_flowing) m_packets.frameElement(rec.captionFlags, captionBytes(rec), rec.caption, sizeof rec.caption, &m_value);
  return m_on;
}

uint32_t PackageCaptions::slotFor(uint32_t kag) const
{
  const uint64_t bytes = 20 + m_value.size() + 20;
  return uint32_t((bytes + kag - 1) / kag * kag);
}

void PackageCaptions::frame(XdcamWriter& w, RtinIndex& rtin, const DFRAME& rec, uint64_t n, uint32_t tc1,
                            uint32_t tc2, const char* tag, const std::string& path)
{
  const uint32_t length = captionBytes(rec);
  if (!m_on) {
    if (!m_warned && AncPackets::carriesCaptions(rec.captionFlags, length)) {
      m_warned = true;
      ErrOut("WARNING(%s): '%s': frame %llu carries captions, but the first picture did not: the file has no "
             "ancillary-data track and they are left out\n",
             tag, path.c_str(), (unsigned long long)n);
    }
    return;
  }
  // The first picture's value is made already (its 608 pairs are taken);
  // a track there from the start stays empty until captions come.
  const bool first = n == 0 && m_flowing;
  if (!m_flowing) m_flowing = AncPackets::carriesCaptions(rec.captionFlags, length);
  uint32_t bytes = 0;
  if (m_flowing) {
    if (!first) m_packets.frameElement(rec.captionFlags, length, rec.caption, sizeof rec.caption, &m_value);
    std::string why;
    bytes = uint32_t(m_value.size());
    if (!w.setAnc(m_value, &why)) {
      ErrOut("WARNING(%s): '%s': frame %llu: %s; its ancillary element is left empty\n", tag, path.c_str(),
             (unsigned long long)n, why.c_str());
      bytes = 0;
    }
  }
  if (!rtin.hasData()) return;
  m_pending.push_back({n, bytes, rec.flags, rec.captionFlags, tc1, tc2});
}

void PackageCaptions::indexUpTo(const XdcamWriter& w, RtinIndex& rtin, bool withSound)
{
  if (m_pending.empty()) return;
  if (!m_rec) m_rec = std::make_unique<DFRAME>(); // (only its flags are read)
  size_t done = 0;
  for (; done < m_pending.size() && w.unitWritten(m_pending[done].frame); ++done) {
    const Pending& p = m_pending[done];
    m_rec->flags = p.flags;
    m_rec->captionFlags = p.captionFlags;
    rtin.anc(uint32_t(p.frame), w.ancValueAt(p.frame), p.bytes, *m_rec, p.tc1, p.tc2, withSound);
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + long(done));
}

} // namespace mxfw
