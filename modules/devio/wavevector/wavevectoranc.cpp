// Ancillary-data presence: the packet types of each frame's ancillary
// block against the ancillary rules of the limits (events when a type
// appears, is present, occurs, goes away or stays missing), and the list
// of every type seen (scope type 18).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "kvcc.h"
#include "kvlog.h"
#include "tcconv.h"
#include "wavevector.h"

namespace {

// Big-endian 16-bit number at byte i of the block; 0 past its end.
uint32_t be16(const uint8_t* b, size_t i)
{
  return i + 1 < DFRAME_CAPTION_BYTES ? uint32_t(b[i]) << 8 | b[i + 1] : 0;
}

void ancEvent(uint32_t code, const AncRule& r, const char* text, const char* tc)
{
  kvEventLog_Event((code >> 8) & 0xFF, code & 0xFF, r.name, r.title, text, tc);
}

} // namespace

bool CWaveVector::ReadAncPackets(const DFRAME* frame, std::vector<uint16_t>* out, bool* emptyList)
{
  out->clear();
  *emptyList = false;
  const uint8_t* b = frame->caption;
  const uint32_t flags = frame->captionFlags;
  const bool list = (flags & 0x20000u) != 0, indexed = (flags & 0x3000u) != 0;
  auto single = [&] { out->push_back(uint16_t(b[4] << 8 | b[5])); };
  size_t L = 0, c = 0;
  if (list && !indexed) {
    c = be16(b, 4);
    if (c == 0) {
      *emptyList = true;
      return true;
    }
    L = 6;
  } else if (list && indexed) {
    const uint32_t i = frame->captionLength;
    if (i < 1 || i > 1023) return true;
    c = be16(b, i);
    if (c == 0) {
      single();
      return true;
    }
    L = i + 2;
  } else if (indexed) {
    single();
    return true;
  } else {
    // Every frame of a source without ancillary data would log it.
    if (!m_ancUnreadLogged.exchange(true)) ErrOut("\nCan't recognize ANC parameters");
    return false;
  }
  // The walk stays inside the block whatever its counts say.
  const uint32_t n = be16(b, L);
  uint64_t d = 0;
  for (uint32_t k = 0; k < n && d < c; ++k) {
    if (L + d + 17 >= DFRAME_CAPTION_BYTES) break;
    const uint64_t m = be16(b, size_t(L + d + 6));
    out->push_back(uint16_t(b[L + d + 16] << 8 | b[L + d + 17]));
    d += 14 + ((m + 3) & ~uint64_t(3));
  }
  return true;
}

int32_t CWaveVector::TrackAncPresence(const DFRAME* frame, uint64_t p)
{
  if (!frame) return -1;
  std::vector<uint16_t> packets;
  bool empty = false;
  ReadAncPackets(frame, &packets, &empty);
  if (empty) return -1;
  char tc[16] = "";
  EventTimecode(frame->tc2, tc);
  std::lock_guard<std::mutex> g(m_ancLock);
  for (const uint16_t code : packets) {
    const auto it = m_ancRules.find(code);
    if (it == m_ancRules.end()) continue;
    AncRule& r = it->second;
    const char *name = nullptr, *title = nullptr;
    if (!r.enabled || DID_SDID_ToString(code >> 8, code & 0xFF, &title, &name) != 0) continue;
    // Codes as the event-sensitivity dialog offers them: 0 Missing,
    // 1 Present, 2 Appeared, 3 Disappeared, 4 Changed, 5 Occurred.
    const uint32_t t = r.eventType;
    if ((t == 1 || t == 2 || t == 4) && !r.stateByte) ancEvent(code, r, "Appeared", tc);
    if (t == 5) ancEvent(code, r, "Occured", tc);
    if (t == 1 && (p > r.state2 ? p - r.state2 : r.state2 - p) > uint64_t(std::max(r.interval, 0))) {
      ancEvent(code, r, "Present", tc);
      r.state2 = p;
    }
    r.stateByte = 1;
    r.lastFrame = frame->tc1;
    r.state = p;
  }
  for (auto& e : m_ancRules) {
    AncRule& r = e.second;
    if (!r.enabled || r.state >= p) continue;
    const uint32_t t = r.eventType;
    if (t == 0 && (p > r.lastMissing ? p - r.lastMissing : r.lastMissing - p) > uint64_t(std::max(r.interval, 0))) {
      ancEvent(e.first, r, "Missing", tc);
      r.lastMissing = p;
    }
    if ((t == 3 || t == 4) && r.stateByte) ancEvent(e.first, r, "Disappeared", tc);
    r.stateByte = 0;
  }
  return 0;
}

int32_t CWaveVector::DrawAncList(int32_t slot, KVDrawSurface* d, const DFRAME* frame)
{
  if (!d || !frame || slot < 0 || slot >= WV_SLOTS) return -1;
  std::vector<uint16_t> packets;
  bool empty = false;
  ReadAncPackets(frame, &packets, &empty);
  if (empty) return 0;
  kvdrawSetColor(d, 0.8f, 0.8f, 0.8f, 1.0f, 1);
  // The seen types and the lines are the engine's, shared by list slots.
  std::lock_guard<std::mutex> held(m_ancLock);
  for (auto& e : m_ancSeen) e.second = 0;
  for (const uint16_t code : packets) m_ancSeen[code] = 1;
  // Lines in the order of the codes.
  const std::map<uint32_t, uint8_t> ordered(m_ancSeen.begin(), m_ancSeen.end());
  m_ancLines.clear();
  size_t longest = 1;
  for (const auto& e : ordered) {
    const char *name = nullptr, *title = nullptr;
    if (DID_SDID_ToString(e.first >> 8, e.first & 0xFF, &title, &name) != 0) name = title = nullptr;
    char line[160];
    snprintf(line, sizeof(line), "%02X%02X | %s | %s | %s", e.first >> 8, e.first & 0xFF, name ? name : "Unknown",
             title ? title : "", e.second ? "Active" : "Inactive");
    m_ancLines.emplace_back(line);
    longest = std::max(longest, m_ancLines.back().size());
  }
  const int32_t w = m_slots[slot].width, h = m_slots[slot].height;
  int32_t l = std::max(std::min(h / 50, 20), 7), g = 5;
  if (h < 20 + l + 24 * (l + 5)) {
    l = h / 26;
    g = (h - 24 * l) / 24;
    if (l < 3) return 0;
  }
  (void)l;
  int32_t top = 20;
  for (const auto& line : m_ancLines) {
    const int32_t lh = std::max<int32_t>(int32_t((w - 20) / int32_t(longest)), 1);
    const XJQRECT rc{20, top, w, top + lh};
    kvdrawDrawText(d, line.c_str(), -1, &rc, 0);
    top += g + lh;
  }
  return 0;
}
