// PacedOutput: datagrams sent at the stream's own rate. The writer hands
// in transport packets as fast as it makes them; they are gathered into
// items of seven packets in a ring, each item is given a send time
// interpolated between the PCRs around it, and a thread of its own sends
// each item at its time as one datagram, optionally behind an RTP header
// (payload type 33, sequence from 1, time stamp the item's time in 90 kHz).
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PacedOutput {
public:
  // Sends one datagram; false when the network refused it.
  using Send = std::function<bool(const uint8_t* data, uint32_t length)>;

  PacedOutput(uint32_t items, uint32_t packetsPerItem, bool rtp, uint32_t ssrc, Send send);
  ~PacedOutput();
  PacedOutput(const PacedOutput&) = delete;
  PacedOutput& operator=(const PacedOutput&) = delete;

  bool Start();
  // One 188-byte packet; `pcr` in 27 MHz when `hasPcr`. 0, or 1 when the
  // ring is jammed (no PCR to time anything by) or the sender gave up.
  int Add(const uint8_t* packet, bool hasPcr, uint64_t pcr);
  // Ends the stream and waits until the last item has gone out at its
  // time (bounded). False when a send failed or the ring jammed.
  bool Finish();

private:
  struct Item {
    std::vector<uint8_t> bytes;  // RTP header room, then the packets
    uint32_t length = 0;         // packet bytes
    uint64_t start = 0;          // stream position of its first byte
    int64_t time = 0;            // 27 MHz on the unwrapped PCR time line
  };
  void run();
  void closeItem();
  void timeReady();
  void stamp(Item& item, int64_t time);
  bool flushTimes(uint64_t position);
  Item& slot(uint64_t k) { return m_items[k % m_items.size()]; }

  const uint32_t m_packets;
  const bool m_rtp;
  const uint32_t m_ssrc;
  Send m_send;
  std::vector<Item> m_items;

  std::mutex m_lock;
  std::condition_variable m_changed;
  // Counters of items: closed by the writer, timed, sent.
  uint64_t m_written = 0, m_timed = 0, m_sent = 0;
  bool m_ended = false, m_abort = false, m_jammed = false, m_sendFailed = false, m_threadDone = false;
  std::thread m_thread;

  // Writer side.
  bool m_itemOpen = false;
  uint64_t m_position = 0;  // bytes handed in
  uint16_t m_sequence = 0;
  // PCR anchors: the latest two (position, unwrapped time).
  int m_anchors = 0;
  uint64_t m_pos0 = 0, m_pos1 = 0;
  int64_t m_t0 = 0, m_t1 = 0;
  uint64_t m_lastPcr = 0;
  int64_t m_base = 0;  // added to a PCR for the unwrapped time line
};
