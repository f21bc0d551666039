// Paced datagram output with PCR-interpolated send times.
#include "tswpace.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "kvlog.h"

namespace {

constexpr uint64_t kPcrWrap = (uint64_t(1) << 33) * 300;
constexpr uint64_t kMaxGap = 54000000;  // 2 s at 27 MHz
constexpr uint32_t kHeader = 12;

}  // namespace

PacedOutput::PacedOutput(uint32_t items, uint32_t packetsPerItem, bool rtp, uint32_t ssrc, Send send)
    : m_packets(packetsPerItem), m_rtp(rtp), m_ssrc(ssrc), m_send(std::move(send)), m_items(items < 4 ? 4 : items)
{
  for (Item& i : m_items) i.bytes.resize(kHeader + 188 * m_packets);
}

PacedOutput::~PacedOutput()
{
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_abort = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool PacedOutput::Start()
{
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::exception& e) {
    ErrOut("Error creating child process: %s\n", e.what());
    return false;
  }
  return true;
}

void PacedOutput::stamp(Item& item, int64_t time)
{
  item.time = time;
  if (!m_rtp) return;
  uint8_t* h = item.bytes.data();
  ++m_sequence;
  const uint32_t ts = uint32_t(uint64_t(time) / 300);
  h[0] = 0x80;
  h[1] = 33;
  h[2] = uint8_t(m_sequence >> 8);
  h[3] = uint8_t(m_sequence);
  h[4] = uint8_t(ts >> 24);
  h[5] = uint8_t(ts >> 16);
  h[6] = uint8_t(ts >> 8);
  h[7] = uint8_t(ts);
  h[8] = uint8_t(m_ssrc >> 24);
  h[9] = uint8_t(m_ssrc >> 16);
  h[10] = uint8_t(m_ssrc >> 8);
  h[11] = uint8_t(m_ssrc);
}

// Items whose first byte lies at or before the latest PCR are timed from
// the interval of the latest two PCRs (before the first interval, by
// extrapolating it backwards). Called with the lock held.
void PacedOutput::timeReady()
{
  if (m_anchors < 2 || m_pos1 == m_pos0) return;
  const int64_t gap = m_t1 - m_t0;
  const int64_t bytes = int64_t(m_pos1 - m_pos0);
  while (m_timed < m_written && slot(m_timed).start <= m_pos1) {
    Item& item = slot(m_timed);
    stamp(item, m_t0 + (int64_t(item.start) - int64_t(m_pos0)) * gap / bytes);
    ++m_timed;
  }
}

// Times every closed item by the latest interval, and answers the time
// at `position` (where the time line goes on). False without an interval.
bool PacedOutput::flushTimes(uint64_t position)
{
  if (m_anchors < 2 || m_pos1 == m_pos0) return false;
  const int64_t gap = m_t1 - m_t0;
  const int64_t bytes = int64_t(m_pos1 - m_pos0);
  while (m_timed < m_written) {
    Item& item = slot(m_timed);
    stamp(item, m_t1 + (int64_t(item.start) - int64_t(m_pos1)) * gap / bytes);
    ++m_timed;
  }
  const int64_t end = m_t1 + (int64_t(position) - int64_t(m_pos1)) * gap / bytes;
  m_t0 = m_t1 = end;
  return true;
}

void PacedOutput::closeItem()
{
  if (!m_itemOpen) return;
  m_itemOpen = false;
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_written;
  timeReady();
  m_changed.notify_all();
}

int PacedOutput::Add(const uint8_t* packet, bool hasPcr, uint64_t pcr)
{
  if (!m_itemOpen) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Full: one slot stays free between the writer and the sender.
    const auto full = [this] { return m_written - m_sent + 1 >= m_items.size(); };
    while (full() && !m_abort && !m_threadDone && !m_jammed) {
      if (m_timed == m_sent) {
        ErrOut("### Circular buffer jammed: No PCRs found\n");
        m_jammed = true;
        m_ended = true;
        m_changed.notify_all();
        break;
      }
      if (!m_changed.wait_for(hold, std::chrono::seconds(50), [&] { return !full() || m_abort || m_threadDone; })) {
        ErrOut("### Parent: giving up (child not responding)\n");
        return 1;
      }
    }
    if (m_jammed || m_abort || m_threadDone) return 1;
    Item& item = slot(m_written);
    item.length = 0;
    item.start = m_position;
    m_itemOpen = true;
  }
  if (hasPcr) {
    std::lock_guard<std::mutex> hold(m_lock);
    uint64_t gap = pcr - m_lastPcr;
    if (pcr < m_lastPcr) gap = pcr + kPcrWrap - m_lastPcr;
    if (m_anchors > 0 && gap >= kMaxGap) {
      // A jump: what is pending is timed by the last interval, and the
      // time line goes on from where it stopped.
      ErrOut("PCR2: Discontinuity[%d]: gap=%lld\n", int(m_written % m_items.size()), (long long)gap);
      if (flushTimes(m_position)) {
        m_base = m_t1 - int64_t(pcr);
        m_anchors = 1;
      } else {
        m_anchors = 0;
      }
    } else if (m_anchors > 0 && pcr < m_lastPcr) {
      m_base += int64_t(kPcrWrap);
    }
    const int64_t t = int64_t(pcr) + m_base;
    if (m_anchors == 0) {
      m_pos1 = m_position;
      m_t1 = t;
      m_anchors = 1;
    } else if (!(m_anchors == 1 && m_pos1 == m_position)) {
      m_pos0 = m_pos1;
      m_t0 = m_t1;
      m_pos1 = m_position;
      m_t1 = t;
      m_anchors = 2;
    }
    m_lastPcr = pcr;
    timeReady();
    m_changed.notify_all();
  }
  Item& item = slot(m_written);
  memcpy(item.bytes.data() + kHeader + item.length, packet, 188);
  item.length += 188;
  m_position += 188;
  if (item.length == 188 * m_packets) closeItem();
  return 0;
}

bool PacedOutput::Finish()
{
  closeItem();
  {
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_jammed && !flushTimes(m_position)) {
      // No interval ever: what there is goes out at once (after a jam
      // nothing more goes out).
      while (m_timed < m_written) stamp(slot(m_timed++), m_t1);
    }
    m_ended = true;
    m_changed.notify_all();
    // The last items go out at their times; a stalled sender is given up.
    const int64_t span = m_written > m_sent ? (slot(m_written - 1).time - slot(m_sent).time) / 27000 : 0;
    const auto limit = std::chrono::milliseconds(std::max<int64_t>(0, std::min<int64_t>(span, 600000)) + 5000);
    if (!m_changed.wait_for(hold, limit, [&] { return m_threadDone; })) m_abort = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> hold(m_lock);
  return !m_sendFailed && !m_jammed;
}

void PacedOutput::run()
{
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> hold(m_lock);
  // Output starts once the ring is full (or the stream is over).
  ErrOut("Circular buffer filling...\n");
  m_changed.wait(hold, [&] { return m_abort || m_ended || m_written - m_sent + 1 >= m_items.size(); });
  if (!m_abort) ErrOut("Circular buffer filled - starting to send data\n");
  bool resync = true;
  Clock::time_point start;
  int64_t offset = 0;
  uint64_t handled = 0;
  while (!m_abort) {
    m_changed.wait(hold, [&] { return m_abort || m_timed > m_sent || (m_ended && m_sent >= m_timed); });
    if (m_abort || m_timed <= m_sent) break;  // the end, everything sent
    Item& item = slot(m_sent);
    const Clock::time_point now = Clock::now();
    if (resync) {
      start = now;
      offset = item.time;
      resync = false;
    } else {
      const Clock::time_point due = start + std::chrono::microseconds((item.time - offset) / 27);
      int64_t wait = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
      if (wait > 200000) {
        ErrOut("###[%d] (%d) >0.2s, RESET\n", int(m_sent % m_items.size()), int(wait));
        resync = true;
        wait = 200000;
      }
      if (wait > 0) {
        m_changed.wait_for(hold, std::chrono::microseconds(wait), [&] { return m_abort; });
        if (m_abort) break;
      } else if (wait <= -200000) {
        ErrOut("!!! [%d] Packet %d (item %d): Outputting %.2fs late - restarting time sequence: time=%u\n",
               int(m_sent % m_items.size()), int(7 * handled + 1), int(handled), double(-wait) / 1e6,
               unsigned(uint64_t(item.time) / 27));
        resync = true;
      }
    }
    const uint8_t* data = item.bytes.data() + (m_rtp ? 0 : kHeader);
    const uint32_t length = item.length + (m_rtp ? kHeader : 0);
    hold.unlock();
    const bool sent = m_send(data, length);
    hold.lock();
    if (!sent) m_sendFailed = true;
    item.length = 0;
    ++m_sent;
    ++handled;
    m_changed.notify_all();
  }
  m_threadDone = true;
  m_changed.notify_all();
}
