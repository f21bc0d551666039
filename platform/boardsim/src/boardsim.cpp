#include "boardsim.h"

#include <atomic>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "ajaxpt.h"

namespace boardsim {

FrameBytes::FrameBytes(std::vector<uint8_t> bytes)
{
  if (!bytes.empty()) m_buf = new Buf(std::move(bytes));
}

FrameBytes::FrameBytes(const FrameBytes& o) noexcept : m_buf(o.m_buf)
{
  if (m_buf) m_buf->refs.fetch_add(1, std::memory_order_relaxed);
}

FrameBytes& FrameBytes::operator=(const FrameBytes& o) noexcept
{
  if (o.m_buf) o.m_buf->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  m_buf = o.m_buf;
  return *this;
}

FrameBytes& FrameBytes::operator=(FrameBytes&& o) noexcept
{
  if (this != &o) {
    release();
    m_buf = o.m_buf;
    o.m_buf = nullptr;
  }
  return *this;
}

FrameBytes& FrameBytes::operator=(std::vector<uint8_t> bytes)
{
  if (m_buf && m_buf->refs.load(std::memory_order_acquire) == 1) {
    m_buf->bytes = std::move(bytes);
  } else {
    release();
    if (!bytes.empty()) m_buf = new Buf(std::move(bytes));
  }
  return *this;
}

namespace {

// Freed picture buffers kept for the next picture of their size: a card
// ring's frames, a played frame's transfer and a link's samples are the
// same few sizes for a whole run, and a fresh 22 MB buffer costs its page
// faults every frame. Small buffers go back to the allocator.
class SpareBuffers {
public:
  static constexpr size_t kMinBytes = 1u << 20;
  static constexpr size_t kMaxKept = 8;
  static constexpr size_t kMaxBytes = size_t(192) << 20;

  // Takes ownership of b; false when it is not kept (the caller frees it).
  // The oldest kept buffers make room; they are handed back in `evicted`
  // to be freed outside the lock.
  bool keep(void* b, size_t capacity, std::vector<void*>* evicted)
  {
    if (capacity < kMinBytes || capacity > kMaxBytes) return false;
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_kept.empty() && (m_kept.size() >= kMaxKept || m_bytes + capacity > kMaxBytes)) {
      evicted->push_back(m_kept.front().first);
      m_bytes -= m_kept.front().second;
      m_kept.erase(m_kept.begin());
    }
    m_kept.emplace_back(b, capacity);
    m_bytes += capacity;
    return true;
  }
  // A kept buffer whose capacity holds `bytes` with at most an eighth to
  // spare, newest first; null when there is none.
  void* take(size_t bytes)
  {
    if (bytes < kMinBytes) return nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t i = m_kept.size(); i-- > 0;) {
      const size_t cap = m_kept[i].second;
      if (cap >= bytes && cap - bytes <= bytes / 8) {
        void* b = m_kept[i].first;
        m_bytes -= cap;
        m_kept.erase(m_kept.begin() + long(i));
        return b;
      }
    }
    return nullptr;
  }

private:
  std::mutex m_lock;
  std::vector<std::pair<void*, size_t>> m_kept;
  size_t m_bytes = 0;
};

SpareBuffers& spares()
{
  static SpareBuffers* s = new SpareBuffers;   // never destroyed: frames may be freed during exit
  return *s;
}

} // namespace

void FrameBytes::release() noexcept
{
  // The last frame to let go frees; acq_rel orders every sharer's reads
  // before the free.
  if (m_buf && m_buf->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Buf* b = m_buf;
    m_buf = nullptr;
    bool kept = false;
    std::vector<void*> evicted;
    try {
      kept = spares().keep(b, b->bytes.capacity(), &evicted);
    } catch (...) {
      // No room to remember it: it is freed.
    }
    for (void* old : evicted) delete static_cast<Buf*>(old);
    if (!kept) delete b;
  }
  m_buf = nullptr;
}

const std::vector<uint8_t>& FrameBytes::bytes() const
{
  static const std::vector<uint8_t> kNone;
  return m_buf ? m_buf->bytes : kNone;
}

std::vector<uint8_t>& FrameBytes::edit()
{
  if (!m_buf) {
    m_buf = new Buf({});
  } else if (m_buf->refs.load(std::memory_order_acquire) != 1) {
    Buf* mine = new Buf(m_buf->bytes);
    release();
    m_buf = mine;
  }
  return m_buf->bytes;
}

std::vector<uint8_t>& FrameBytes::own(size_t bytes)
{
  if (m_buf && m_buf->refs.load(std::memory_order_acquire) == 1) return m_buf->bytes;
  release();
  if (void* spare = spares().take(bytes)) {
    m_buf = static_cast<Buf*>(spare);
    m_buf->refs.store(1, std::memory_order_relaxed);
    m_buf->bytes.clear();
  } else {
    m_buf = new Buf({});
  }
  return m_buf->bytes;
}

long FrameBytes::shares() const { return m_buf ? m_buf->refs.load(std::memory_order_acquire) : 0; }

bool Device::Present() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return !m_vanished;
}

void Device::Vanish()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_vanished = true;
  m_calls.push_back("vanish");
}

int64_t Device::Feature(const std::string& name, int64_t fallback) const
{
  auto it = m_desc.features.find(name);
  return it == m_desc.features.end() ? fallback : it->second;
}

AjaIpState Device::IpState() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_ip;
}

void Device::EditIp(const std::function<void(AjaIpState&)>& edit)
{
  std::lock_guard<std::mutex> g(m_lock);
  edit(m_ip);
}

bool Device::HasRegister(uint32_t reg) const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_regs.count(reg) != 0;
}

bool Device::Read(uint32_t reg, uint32_t* value) const { return ReadMasked(reg, value, 0xFFFFFFFFu, 0); }
bool Device::Write(uint32_t reg, uint32_t value) { return WriteMasked(reg, value, 0xFFFFFFFFu, 0); }

bool Device::ReadMasked(uint32_t reg, uint32_t* value, uint32_t mask, uint32_t shift) const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || !value || shift > 31) return false;
  auto it = m_regs.find(reg);
  const uint32_t v = it == m_regs.end() ? 0 : it->second;
  *value = (v & mask) >> shift;
  return true;
}

bool Device::WriteMasked(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || shift > 31) return false;
  uint32_t& v = m_regs[reg];
  v = (v & ~mask) | ((value << shift) & mask);
  return true;
}

bool Device::Connect(uint32_t in, uint32_t out)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  m_routes[in] = out;
  return true;
}

bool Device::SetLutHostBank(int bank)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || bank < 0 || bank > 7) return false;
  m_lutBank = bank;
  return true;
}

bool Device::WriteLut(const uint32_t* red, const uint32_t* green, const uint32_t* blue)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || !red || !green || !blue) return false;
  const uint32_t* tables[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c) m_luts[c][m_lutBank].assign(tables[c], tables[c] + kLutWords);
  return true;
}

std::vector<uint32_t> Device::LutWords(int bank, int colour) const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (colour < 0 || colour > 2) return {};
  auto it = m_luts[colour].find(bank);
  return it == m_luts[colour].end() ? std::vector<uint32_t>() : it->second;
}

bool Device::Disconnect(uint32_t in)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  m_routes.erase(in);
  return true;
}

bool Device::ConnectedOutput(uint32_t in, uint32_t* out) const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || !out) return false;
  auto it = m_routes.find(in);
  *out = it == m_routes.end() ? 0 : it->second;
  return true;
}

bool Device::ClearRoutes()
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  m_routes.clear();
  return true;
}

std::map<uint32_t, uint32_t> Device::Routes() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_routes;
}

void Device::SetInputSignal(int input, uint32_t signal)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_inputs[input] = signal;
}

uint32_t Device::InputSignal(int input) const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (cutAt(input, m_lastTick)) return 0;
  auto it = m_inputs.find(input);
  if (it != m_inputs.end()) return it->second;
  if (input >= 1 && size_t(input) <= m_desc.inputSignals.size()) return m_desc.inputSignals[size_t(input - 1)];
  return 0;
}

void Device::CutInput(int input, int64_t from, int64_t until)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_cuts[input] = {from, until};
}

bool Device::cutAt(int input, int64_t tick) const
{
  auto it = m_cuts.find(input);
  if (it == m_cuts.end() || tick < 0) return false;
  return tick >= it->second.first && (it->second.second < 0 || tick < it->second.second);
}

void Device::SetInputVpid(int input, uint32_t a, uint32_t b)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_inputVpids[input] = {a, b};
}

void Device::InputVpid(int input, uint32_t* a, uint32_t* b) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_inputVpids.find(input);
  uint32_t va = 0, vb = 0;
  if (it != m_inputVpids.end()) {
    va = it->second.first, vb = it->second.second;
  } else if (input >= 1 && size_t(input) <= m_desc.inputVpids.size()) {
    va = m_desc.inputVpids[size_t(input - 1)];
  }
  if (a) *a = va;
  if (b) *b = vb;
}

void Device::SetOutputVpid(int output, uint32_t a, uint32_t b)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_outputVpids[output] = {a, b};
}

void Device::SetLoopThrough(int output, int input, uint32_t channelMask)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (input > 0) m_loops[output] = {input, channelMask};
  else m_loops.erase(output);
}

void Device::SetReferenceSignal(uint32_t signal)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_reference = signal;
}

uint32_t Device::ReferenceSignal() const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_desc.referenceInput) return 0;
  return m_reference ? m_reference : m_desc.referenceSignal;
}

void Device::VanishAfterCalls(int n)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_vanishAfter = n > 0 ? n : 0;
}

bool Device::WriteFrame(uint32_t frame, const void* data, size_t bytes)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || (!data && bytes)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  m_frames[frame].assign(p, p + bytes);
  // A paused output shows what its frame buffer holds; before its first
  // frame it stands on the buffer the ring starts with.
  for (auto& [channel, c] : m_circ) {
    if (c.status.capture || c.status.state != kCircPaused) continue;
    const uint32_t on = c.now.tick >= 0 ? c.now.slot : c.status.first + c.cursor;
    if (on != frame) continue;
    c.still = m_frames[frame];
    c.stillPending = true;
  }
  return true;
}

std::vector<uint8_t> Device::FrameData(uint32_t frame) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_frames.find(frame);
  return it == m_frames.end() ? std::vector<uint8_t>() : it->second;
}

bool Device::CircInit(int channel, bool capture, uint32_t first, uint32_t last)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || channel < 0 || channel > 7 || last < first) return false;
  Circ& c = m_circ[channel];
  c.ring.clear();
  c.now = CircFrameNow();
  c.cursor = 0;
  c.stillPending = false;
  c.still.clear();
  c.status = CircStatus();
  c.status.state = kCircInit;
  c.status.capture = capture;
  c.status.first = first;
  c.status.last = last;
  return true;
}

bool Device::CircStart(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end() || it->second.status.state == kCircDisabled) return false;
  it->second.status.state = kCircRunning;
  return true;
}

bool Device::CircStop(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  auto it = m_circ.find(channel);
  if (it != m_circ.end()) {
    it->second.status.state = kCircDisabled;
    it->second.ring.clear();
    it->second.status.bufferLevel = 0;
    it->second.now = CircFrameNow();
    it->second.cursor = 0;
    it->second.stillPending = false;
    it->second.still.clear();
  }
  return true;
}

bool Device::CircPause(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end() || it->second.status.state != kCircRunning) return false;
  it->second.status.state = kCircPaused;
  return true;
}

bool Device::CircResume(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end() || it->second.status.state != kCircPaused) return false;
  it->second.status.state = kCircRunning;
  // Running again, the ring's next frame is what goes out.
  it->second.stillPending = false;
  it->second.still.clear();
  return true;
}

bool Device::CircFlush(int channel, bool clearDropped)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end()) return false;
  it->second.ring.clear();
  it->second.status.bufferLevel = 0;
  if (clearDropped) it->second.status.framesDropped = it->second.status.framesMissed = 0;
  return true;
}

bool Device::CircPreRoll(int channel, uint32_t n)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end()) return false;
  Circ& c = it->second;
  if (c.status.capture || c.status.state == kCircDisabled) return false;
  if (c.ring.empty()) return false;
  const SimFrame repeat = c.ring.back();
  const size_t capacity = size_t(c.status.last - c.status.first + 1);
  for (uint32_t i = 0; i < n && c.ring.size() < capacity; ++i) c.ring.push_back(repeat);
  c.status.bufferLevel = uint32_t(c.ring.size());
  return true;
}

bool Device::CircStatusOf(int channel, CircStatus* status) const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || !status) return false;
  auto it = m_circ.find(channel);
  *status = it == m_circ.end() ? CircStatus() : it->second.status;
  return true;
}

bool Device::CircCurrent(int channel, CircFrameNow* now) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || !now || it == m_circ.end() || it->second.now.tick < 0) return false;
  *now = it->second.now;
  return true;
}

bool Device::CircTake(int channel, SimFrame* frame)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || !frame || it == m_circ.end()) return false;
  Circ& c = it->second;
  if (!c.status.capture || c.status.state == kCircDisabled || c.ring.empty()) return false;
  *frame = std::move(c.ring.front());
  c.ring.erase(c.ring.begin());
  c.status.bufferLevel = uint32_t(c.ring.size());
  return true;
}

bool Device::CircPut(int channel, SimFrame frame)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_circ.find(channel);
  if (m_vanished || it == m_circ.end()) return false;
  Circ& c = it->second;
  if (c.status.capture || c.status.state == kCircDisabled) return false;
  if (c.ring.size() >= size_t(c.status.last - c.status.first + 1)) return false;
  auto hdr = m_hdr.find(channel);
  frame.hdr = hdr == m_hdr.end() ? SimHdr{} : hdr->second;
  c.ring.push_back(std::move(frame));
  c.status.bufferLevel = uint32_t(c.ring.size());
  return true;
}

bool Device::SetHdr(int channel, const SimHdr& hdr)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  m_hdr[channel] = hdr;
  auto it = m_circ.find(channel);
  if (it != m_circ.end() && !it->second.status.capture && !it->second.ring.empty()) it->second.ring.back().hdr = hdr;
  return true;
}

void Device::FeedInput(int input, std::vector<SimFrame> frames)
{
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<SimFrame>& q = m_feeds[input];
  for (SimFrame& f : frames) {
    // The receiver reads the identifiers as the signal arrives.
    if (f.hasVpid) m_inputVpids[input] = {f.vpid[0], f.vpid[1]};
    q.push_back(std::move(f));
  }
}

size_t Device::InputBacklog(int input) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_feeds.find(input);
  return it == m_feeds.end() ? 0 : it->second.size();
}

std::vector<SimFrame> Device::OutputDump(int output) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_dumps.find(output);
  return it == m_dumps.end() ? std::vector<SimFrame>() : it->second;
}

void Device::ClearOutputDumps()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_dumps.clear();
}

bool Device::DisplayStarved() const
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  for (const auto& [channel, c] : m_circ)
    if (c.status.state == kCircRunning && !c.status.capture && c.ring.empty() && c.now.tick >= 0) return true;
  return false;
}

std::vector<int64_t> Device::UnderrunTicks(int channel) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_underruns.find(channel);
  return it == m_underruns.end() ? std::vector<int64_t>() : it->second;
}

std::vector<int64_t> Device::MissedTicks(int channel) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_missed.find(channel);
  return it == m_missed.end() ? std::vector<int64_t>() : it->second;
}

void Device::FailTransfers(int channel, int n)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_transferFaults[channel] = n > 0 ? n : 0;
}

void Device::DropOutputFrames(int channel, int n)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_outputDrops[channel] = n > 0 ? n : 0;
}

void Device::FailStatusQueries(int channel, int n)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_statusFaults[channel] = n;
}

void Device::ShortenStatusRange(int channel, uint32_t frames)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_statusShortfalls[channel] = frames;
}

uint32_t Device::StatusRangeShortfall(int channel) const
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_statusShortfalls.find(channel);
  return it == m_statusShortfalls.end() ? 0 : it->second;
}

bool Device::ConsumeStatusFault(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_statusFaults.find(channel);
  if (it == m_statusFaults.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

bool Device::ConsumeTransferFault(int channel)
{
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_transferFaults.find(channel);
  if (it == m_transferFaults.end() || it->second == 0) return false;
  --it->second;
  return true;
}

namespace {

// Where an output crosspoint's picture comes from: an SDI input (1-based)
// or a channel's frame buffer (0-based), followed back through the
// converters, LUTs, dual-link and mixer widgets on the way.
struct RouteEnd {
  enum Kind { None, Input, FrameBuffer } kind = None;
  int index = 0;
  bool key = false;   // a converter's key of that picture (its alpha as luma)
  int lut = 0;        // the last LUT (1-4) the picture passed through, 0 none
};

RouteEnd traceOutput(const std::map<uint32_t, uint32_t>& routes, uint32_t out, int depth = 0)
{
  using namespace ajaxpt;
  RouteEnd end;
  if (depth > 8) return end;   // a routing loop carries no picture
  auto from = [&](uint32_t in) {
    auto it = routes.find(in);
    return it == routes.end() ? RouteEnd{} : traceOutput(routes, it->second, depth + 1);
  };
  for (int n = 1; n <= 4; ++n) {
    if (out == SDIIn(n) || out == SDIInDS2(n)) return RouteEnd{RouteEnd::Input, n};
    if (out == FrameBufferYUV(n) || out == FrameBufferRGB(n)) return RouteEnd{RouteEnd::FrameBuffer, n - 1};
    if (out == CSCVidYUV(n) || out == CSCVidRGB(n)) return from(CSCVidInput(n));
    if (out == CSCKeyYUV(n)) {
      // The converter's key output is its RGB picture's alpha (its key
      // input only feeds the alpha of the RGB it makes in capture).
      RouteEnd e = from(CSCVidInput(n));
      e.key = e.kind != RouteEnd::None;
      return e;
    }
    if (out == LUTOut(n)) {
      RouteEnd e = from(LUTInput(n));
      if (e.kind != RouteEnd::None) e.lut = n;
      return e;
    }
  }
  // The fifth converter and LUT feed the 4K down-converter's picture.
  if (out == CSCVidYUV(5) || out == CSCVidRGB(5)) return from(CSCVidInput(5));
  if (out == LUTOut(5)) return from(LUTInput(5));
  for (int n = 1; n <= 4; ++n) {
    if (out == DuallinkIn(n)) return from(DualLinkInInput(n));
    if (out == DuallinkOut(n) || out == DuallinkOutDS2(n)) return from(DualLinkOutInput(n));
    // Traced back, a multiplexer's output is its input's picture; the split
    // into links is made where a picture leaves or enters the card (Tick).
    if (out == Mux425YUV(n) || out == Mux425RGB(n)) return from(Mux425Input(n));
  }
  // The down-converter's picture is its first quadrant's source, scaled.
  if (out == k4KDownConverterOut || out == k4KDownConverterOutRGB) return from(DC4KQInput(1));
  if (out == kConversionModule) return from(kConversionModInput);
  if (out == kMixer1VidYUV) return from(kMixer1BGVidInput);
  return end;   // black, HDMI and analog inputs carry nothing here
}

// The four links of a 2160-line v210 or 8-bit 4:2:2 picture, or of a
// 4320-line one in the card's 8K layout. Two-sample interleave (SMPTE ST 425-5, and ST 2082-12
// over 12G links at 8K): link 1 carries the even lines' even sample pairs,
// link 2 their odd pairs, links 3 and 4 the same of the odd lines. Quad
// squares: links 1-4 carry the top left, top right, bottom left and bottom
// right quarters. A link travels as 16-bit samples (Cb Y Cr Y per pair) of
// 10 bits, an 8-bit picture's shifted up; the capture side writes its frame
// buffer's depth. Pictures of any other size travel whole on link 1.
struct LinkGeometry {
  size_t lineBytes = 0;   // v210 line (48 pixels in each 128 bytes), or 2 bytes a pixel
  size_t lines = 0;
  bool eightBit = false;   // 2vuy: a byte a sample
  size_t pairs() const { return eightBit ? lineBytes / 4 : lineBytes * 3 / 16; }   // sample pairs a line
  size_t pictureBytes() const { return lineBytes * lines; }
  size_t linkBytes() const { return lines / 2 * (pairs() / 2) * 4 * sizeof(uint16_t); }
};

constexpr struct {
  int width;
  size_t lines;
} kLinkPictures[] = {{3840, 2160}, {4096, 2160}, {7680, 4320}, {8192, 4320}};
// The kit's global control register 2; bit 3 turns quad squares on.
constexpr uint32_t kRegGlobalControl2 = 267, kQuadSquaresBit = 0x8u;
// The kit's frame layout of channels 1-4 (virtual registers): bit 0 quad
// squares, bit 1 two-sample interleave.
constexpr uint32_t kRegFrameLayoutCh1 = 10400, kLayoutBits = 0x3u, kLayoutTsi = 0x2u;
// The kit's frame-buffer format of channels 1-4 (virtual registers); 1 is
// 8-bit 4:2:2.
constexpr uint32_t kVRegFrameBufferFormatCh1 = 10230, kFbf8BitYCbCr = 1;
constexpr size_t k8kLines = 4320;

// A 4320-line picture is split only in the 8K layout (all four channels
// interleaved), so a whole picture of a link's size elsewhere stays whole.
// Links of a width whose v210 and 8-bit lines hold as many pairs join in
// the depth `eightBit` asks for.
LinkGeometry linkGeometry(size_t bytes, bool link, bool eightK, bool eightBit = false)
{
  for (bool eight : {eightBit, !eightBit})
    for (const auto& p : kLinkPictures) {
      if (p.lines == k8kLines && !eightK) continue;
      LinkGeometry g{eight ? size_t(p.width) * 2 : size_t(p.width + 47) / 48 * 128, p.lines, eight};
      if ((link ? g.linkBytes() : g.pictureBytes()) == bytes) return g;
    }
  return LinkGeometry{};
}

// The four links of a picture, in one pass over it.
std::array<std::vector<uint8_t>, 4> linkSplit(const std::vector<uint8_t>& picture, const LinkGeometry& g, bool quad)
{
  std::array<std::vector<uint8_t>, 4> links;
  std::array<uint16_t*, 4> out;
  for (int l = 0; l < 4; ++l) {
    links[size_t(l)].resize(g.linkBytes());
    out[size_t(l)] = reinterpret_cast<uint16_t*>(links[size_t(l)].data());
  }
  const size_t words = g.lineBytes / 4;
  for (size_t y = 0; y < g.lines; ++y) {
    const uint8_t* line = picture.data() + y * g.lineBytes;
    const size_t half = (quad ? y >= g.lines / 2 : y & 1) * 2;
    const size_t rightFrom = g.pairs() / 2 * 4;   // quad: first sample of the right half
    if (g.eightBit) {
      for (size_t sample = 0; sample < g.lineBytes; ++sample) {
        const size_t link = half + (quad ? sample >= rightFrom : (sample >> 2) & 1);
        *out[link]++ = uint16_t(line[sample] << 2);
      }
      continue;
    }
    size_t sample = 0;   // index within the line
    for (size_t w = 0; w < words; ++w) {
      uint32_t v;
      memcpy(&v, line + 4 * w, 4);
      for (int k = 0; k < 3; ++k, ++sample) {
        const size_t link = half + (quad ? sample >= rightFrom : (sample >> 2) & 1);
        *out[link]++ = uint16_t((v >> (10 * k)) & 0x3FFu);
      }
    }
  }
  return links;
}

// The picture again from its links; a missing link's samples are black.
std::vector<uint8_t> linkJoin(const std::array<const std::vector<uint8_t>*, 4>& links, const LinkGeometry& g, bool quad)
{
  std::vector<uint8_t> picture(g.pictureBytes());
  std::array<const uint16_t*, 4> in;
  for (size_t l = 0; l < 4; ++l)
    in[l] = links[l] ? reinterpret_cast<const uint16_t*>(links[l]->data()) : nullptr;
  const size_t words = g.lineBytes / 4;
  for (size_t y = 0; y < g.lines; ++y) {
    uint8_t* line = picture.data() + y * g.lineBytes;
    const size_t half = (quad ? y >= g.lines / 2 : y & 1) * 2;
    const size_t rightFrom = g.pairs() / 2 * 4;   // quad: first sample of the right half
    if (g.eightBit) {
      for (size_t sample = 0; sample < g.lineBytes; ++sample) {
        const size_t link = half + (quad ? sample >= rightFrom : (sample >> 2) & 1);
        line[sample] = in[link] ? uint8_t(*in[link]++ >> 2) : ((sample & 1) ? 16u : 128u);
      }
      continue;
    }
    size_t sample = 0;
    for (size_t w = 0; w < words; ++w) {
      uint32_t v = 0;
      for (int k = 0; k < 3; ++k, ++sample) {
        const size_t link = half + (quad ? sample >= rightFrom : (sample >> 2) & 1);
        const uint32_t s = in[link] ? *in[link]++ : ((sample & 1) ? 64u : 512u);
        v |= s << (10 * k);
      }
      memcpy(line + 4 * w, &v, 4);
    }
  }
  return picture;
}

// The multiplexer output (1-4) a crosspoint is, or 0.
int muxOutput(uint32_t xpt)
{
  for (int m = 1; m <= 4; ++m)
    if (xpt == ajaxpt::Mux425YUV(m) || xpt == ajaxpt::Mux425RGB(m)) return m;
  return 0;
}

// The key a converter makes of an 8-bit RGB picture with alpha: 8-bit
// 4:2:2 (Cb Y Cr Y) with the alpha as luma and neutral chroma, one pass.
// `alphaAt` is the alpha's byte in each pixel; a picture without alpha
// has no key (empty).
std::vector<uint8_t> keyPicture(const std::vector<uint8_t>& rgba, int alphaAt)
{
  std::vector<uint8_t> key;
  if (alphaAt < 0 || rgba.size() % 8) return key;
  key.resize(rgba.size() / 2);
  const uint8_t* in = rgba.data() + alphaAt;
  uint8_t* out = key.data();
  for (size_t pair = 0; pair < key.size() / 4; ++pair, in += 8, out += 4) {
    out[0] = 0x80;
    out[1] = in[0];
    out[2] = 0x80;
    out[3] = in[4];
  }
  return key;
}

// The alpha byte of a pixel in the 8-bit RGB frame-buffer formats that
// carry alpha (ARGB and ABGR lead with it, RGBA ends with it); -1 else.
int alphaByteOf(uint32_t fbf)
{
  switch (fbf) {
    case 2: case 6: return 0;   // ARGB, ABGR
    case 3: return 3;           // RGBA
    default: return -1;
  }
}

} // namespace

// A 48-bit RGB picture through a LUT (1-4) the host loaded, on its way
// into a capturing frame buffer or out of a playing one: each 16-bit
// sample's top 10 bits index its colour's table (two entries a word, each
// left-aligned in its 16-bit half), the entry taking their place; the low
// 6 bits pass (an identity table changes nothing). Other frame-buffer
// formats, and a LUT not loaded in all three colours, leave it as it is.
void Device::applyLutLocked(int channel, int lut, SimFrame& f) const
{
  constexpr uint32_t kFbf48BitRgb = 16;
  auto fbf = m_regs.find(kVRegFrameBufferFormatCh1 + uint32_t(channel));
  if (!lut || m_desc.kit != Kit::Aja || fbf == m_regs.end() || fbf->second != kFbf48BitRgb) return;
  const std::vector<uint32_t>* tables[3];
  for (int c = 0; c < 3; ++c) {
    auto t = m_luts[c].find(lut - 1);
    if (t == m_luts[c].end() || t->second.size() != kLutWords) return;
    tables[c] = &t->second;
  }
  std::vector<uint8_t>& v = f.video.edit();
  for (size_t i = 0; i + 2 <= v.size(); i += 2) {
    const uint32_t s = uint32_t(v[i] | v[i + 1] << 8) >> 6;
    const uint32_t e = ((*tables[i / 2 % 3])[s / 2] >> (6 + 16 * (s & 1))) & 0x3FFu;
    v[i] = uint8_t(e << 6 | (v[i] & 0x3Fu)), v[i + 1] = uint8_t(e >> 2);
  }
}

void Device::applyCaptureLutLocked(int channel, SimFrame& f) const
{
  auto fb = m_routes.find(ajaxpt::FrameBufferInput(channel + 1));
  if (fb != m_routes.end()) applyLutLocked(channel, traceOutput(m_routes, fb->second).lut, f);
}

int Device::CaptureSourceLocked(int channel) const
{
  // A card nobody has routed keeps the direct wiring: channel N, input N+1.
  if (m_desc.kit != Kit::Aja || m_routes.empty()) return channel + 1;
  auto it = m_routes.find(ajaxpt::FrameBufferInput(channel + 1));
  if (it == m_routes.end()) return 0;
  RouteEnd e = traceOutput(m_routes, it->second);
  return e.kind == RouteEnd::Input ? e.index : 0;
}

int Device::CaptureSource(int channel) const
{
  std::lock_guard<std::mutex> g(m_lock);
  return CaptureSourceLocked(channel);
}

namespace {
int64_t monotonicNs()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

std::map<int, SimFrame> Device::Tick(int64_t tick, int64_t tickNs)
{
  std::lock_guard<std::mutex> g(m_lock);
  std::map<int, SimFrame> sent;
  if (m_vanished) return sent;
  m_lastTick = tick;
  const int64_t hostNs = tickNs >= 0 ? tickNs : monotonicNs();
  // Each input gives one frame a tick, however many frame buffers take it.
  std::map<int, SimFrame> atInput;
  std::set<int> cutTaken;   // pulled inputs whose frame of this tick is gone
  // A picture is megabytes: the last frame buffer to capture an input's
  // frame takes it over instead of copying it, unless a route or a loop
  // still sends that frame on after the frame buffers.
  std::map<int, int> takersLeft;   // by input
  for (const auto& [channel, c] : m_circ)
    if (c.status.state == kCircRunning && c.status.capture) ++takersLeft[CaptureSourceLocked(channel)];
  const bool inputsSentOn = m_desc.kit == Kit::Aja && !m_routes.empty();
  auto lastTaker = [&](int input) {
    if (--takersLeft[input] > 0 || inputsSentOn) return false;
    for (const auto& [k, loop] : m_loops)
      if (loop.first == input) return false;
    return true;
  };
  auto takeInput = [&](int input) -> const SimFrame* {
    auto have = atInput.find(input);
    if (have != atInput.end()) return &have->second;
    std::vector<SimFrame>& q = m_feeds[input];
    if (cutAt(input, tick)) {
      // The cable is out: what arrives this tick never reaches the card.
      if (cutTaken.insert(input).second && !q.empty()) q.erase(q.begin());
      return nullptr;
    }
    if (input <= 0 || q.empty()) return nullptr;   // no signal
    SimFrame f = std::move(q.front());
    q.erase(q.begin());
    f.tick = tick;
    f.hostNs = hostNs;
    return &(atInput[input] = std::move(f));
  };
  // Each frame buffer of the ring in turn, as the card's circulation walks them.
  auto stand = [&](Circ& c, const SimFrame& f, uint32_t capacity) {
    c.now.slot = c.status.first + c.cursor;
    c.cursor = (c.cursor + 1) % capacity;
    c.now.cookie = f.cookie;
    c.now.tick = tick;
    c.now.hostNs = hostNs;
    c.now.repeats = 1;
  };
  // A 4K picture arrives as four links: at the multiplexers' inputs when
  // they feed the frame buffer (two-sample interleave), or at frame buffers
  // 1-4's inputs for channel 0 in quad squares. An 8K picture arrives
  // interleaved at frame buffers 1-4's inputs for channel 0 in the 8K
  // layout. Link 1 brings the frame's sound and timecode (no link 1, no
  // signal); another link without signal leaves its samples black.
  // Anything else is one input's frame.
  auto control2 = m_regs.find(kRegGlobalControl2);
  const bool quad = control2 != m_regs.end() && (control2->second & kQuadSquaresBit) != 0;
  bool eightK = m_desc.kit == Kit::Aja;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    auto layout = m_regs.find(kRegFrameLayoutCh1 + ch);
    eightK = eightK && layout != m_regs.end() && (layout->second & kLayoutBits) == kLayoutTsi;
  }
  auto captureLinks = [&](int channel, SimFrame& joined, int* single) -> const SimFrame* {
    const bool aja = m_desc.kit == Kit::Aja;
    auto fb = aja ? m_routes.find(ajaxpt::FrameBufferInput(channel + 1)) : m_routes.end();
    const bool tsi = fb != m_routes.end() && muxOutput(fb->second);
    if (!tsi && !(aja && (quad || eightK) && channel == 0)) {
      *single = CaptureSourceLocked(channel);
      return takeInput(*single);
    }
    auto linkInput = [&](int l) {
      auto in = m_routes.find(tsi ? ajaxpt::Mux425Input(l) : ajaxpt::FrameBufferInput(l));
      RouteEnd e = in == m_routes.end() ? RouteEnd{} : traceOutput(m_routes, in->second);
      return e.kind == RouteEnd::Input ? e.index : 0;
    };
    const SimFrame* first = takeInput(linkInput(1));
    if (!first) return nullptr;
    auto fbf = m_regs.find(kVRegFrameBufferFormatCh1 + uint32_t(channel));
    const bool eightBit = fbf != m_regs.end() && fbf->second == kFbf8BitYCbCr;
    const LinkGeometry g = linkGeometry(first->video.size(), true, eightK, eightBit);
    // Not a split picture (or a 4K link at frame buffers in the 8K layout):
    // link 1 carries it whole.
    if (!g.lines || (!tsi && !quad && g.lines != k8kLines)) return first;
    std::array<const std::vector<uint8_t>*, 4> videos{};
    for (int l = 1; l <= 4; ++l) {
      const SimFrame* f = l == 1 ? first : takeInput(linkInput(l));
      if (f && f->video.size() == g.linkBytes()) videos[size_t(l - 1)] = &f->video.bytes();
    }
    joined = *first;
    joined.video = linkJoin(videos, g, !tsi && quad);
    return &joined;
  };
  std::map<int, SimFrame> shown;   // by channel
  for (auto& [channel, c] : m_circ) {
    if (c.status.state == kCircPaused && !c.status.capture && c.stillPending) {
      // A paused output's frame buffer was written: its new picture goes
      // out once, without sound, and stands there.
      SimFrame f;
      f.video = std::move(c.still);
      f.cookie = c.now.cookie;
      f.tick = tick;
      f.hostNs = hostNs;
      c.still.clear();
      c.stillPending = false;
      if (c.now.tick < 0) c.now.slot = c.status.first + c.cursor;
      c.now.tick = tick;
      c.now.hostNs = hostNs;
      c.now.repeats = 1;
      shown[channel] = std::move(f);
      continue;
    }
    if (c.status.state != kCircRunning) continue;
    const size_t capacity = size_t(c.status.last - c.status.first + 1);
    if (c.status.capture) {
      SimFrame joined;
      int input = -1;
      const SimFrame* f = captureLinks(channel, joined, &input);
      // Only one input's whole frame can be handed over; joined links are new.
      const bool last = input >= 0 && lastTaker(input);
      if (!f) {
        // A pulled cable: the input interrupt comes with no picture.
        if (cutAt(CaptureSourceLocked(channel), tick)) ++c.status.framesDropped;
        continue;
      }
      if (c.ring.size() >= capacity) {
        // The host did not keep up: the card overwrites nothing it has not
        // handed out and counts the frame as dropped.
        ++c.status.framesDropped;
        continue;
      }
      if (last) c.ring.push_back(std::move(atInput[input]));
      else c.ring.push_back(*f);
      applyCaptureLutLocked(channel, c.ring.back());
      stand(c, c.ring.back(), uint32_t(capacity));
      ++c.status.framesProcessed;
    } else {
      if (c.ring.empty()) {
        // Under-run: the frame buffer on the output stands another tick
        // (nothing is sent on the cable) and the miss is counted.
        ++c.status.framesDropped;
        if (c.now.tick >= 0) {
          ++c.now.repeats;
          m_underruns[channel].push_back(tick);
        }
        continue;
      }
      auto drop = m_outputDrops.find(channel);
      if (drop != m_outputDrops.end() && drop->second > 0 && c.now.tick >= 0) {
        --drop->second;
        ++c.status.framesDropped;
        ++c.status.framesMissed;
        ++c.now.repeats;
        m_missed[channel].push_back(tick);
        continue;
      }
      SimFrame f = std::move(c.ring.front());
      c.ring.erase(c.ring.begin());
      f.tick = tick;
      f.hostNs = hostNs;
      stand(c, f, uint32_t(capacity));
      shown[channel] = std::move(f);
      ++c.status.framesProcessed;
    }
    c.status.bufferLevel = uint32_t(c.ring.size());
  }
  if (m_desc.kit != Kit::Aja || m_routes.empty()) {
    for (auto& [channel, f] : shown) sent[channel + 1] = std::move(f);
  } else {
    // Each SDI output sends what its crosspoint carries: a displayed frame
    // buffer, or an input passed straight through (E-E).
    // An output on a multiplexer sends its link of the picture at the first
    // multiplexer's input; each picture is split once a tick.
    // A link goes to the first output that sends it; another output
    // sending the same link copies it from there.
    struct Split {
      std::array<std::vector<uint8_t>, 4> links;
      std::array<int, 4> sentOn{};   // the output holding each link, 0: none yet
    };
    std::map<std::tuple<int, int, bool>, Split> splits;
    auto sendLink = [&](int k, int m, const RouteEnd& e, const SimFrame& whole, bool squares) {
      const LinkGeometry g = linkGeometry(whole.video.size(), false, eightK);
      if (!g.lines) {
        if (m == 1) sent[k] = whole;   // not a split picture: link 1 carries it whole
        return;
      }
      auto key = std::make_tuple(int(e.kind), e.index, squares);
      auto s = splits.find(key);
      if (s == splits.end()) s = splits.emplace(key, Split{linkSplit(whole.video, g, squares), {}}).first;
      SimFrame f;
      f.audio = whole.audio;
      f.audioChannels = whole.audioChannels;
      memcpy(f.rp188, whole.rp188, sizeof f.rp188);
      memcpy(f.atc, whole.atc, sizeof f.atc);
      f.tick = whole.tick;
      f.hostNs = whole.hostNs;
      f.cookie = whole.cookie;
      f.hasVpid = whole.hasVpid;
      memcpy(f.vpid, whole.vpid, sizeof f.vpid);
      f.hdr = whole.hdr;
      int& on = s->second.sentOn[size_t(m - 1)];
      if (on && sent.count(on)) {
        f.video = sent[on].video;
      } else {
        f.video = std::move(s->second.links[size_t(m - 1)]);
        on = k;
      }
      sent[k] = std::move(f);
    };
    for (int k = 1; k <= std::max(m_desc.sdiOutputs, 4); ++k) {
      auto it = m_routes.find(ajaxpt::SDIOutInput(k));
      if (it == m_routes.end()) continue;
      if (const int m = muxOutput(it->second)) {
        auto head = m_routes.find(ajaxpt::Mux425Input(1));
        RouteEnd e = head == m_routes.end() ? RouteEnd{} : traceOutput(m_routes, head->second);
        const SimFrame* whole = nullptr;
        if (e.kind == RouteEnd::FrameBuffer) {
          auto f = shown.find(e.index);
          if (f != shown.end()) whole = &f->second;
        } else if (e.kind == RouteEnd::Input) {
          auto f = atInput.find(e.index);
          if (f != atInput.end()) whole = &f->second;
        }
        if (whole) sendLink(k, m, e, *whole, false);
        continue;
      }
      RouteEnd e = traceOutput(m_routes, it->second);
      // In the 8K layout frame buffers 1-4 send the interleaved links of
      // channel 0's 4320-line picture.
      auto first = shown.find(0);
      const bool eightKLink = eightK && e.kind == RouteEnd::FrameBuffer && e.index < 4 && first != shown.end() &&
                              (e.index == 0 || !shown.count(e.index)) &&
                              linkGeometry(first->second.video.size(), false, true).lines == k8kLines;
      if (e.kind == RouteEnd::FrameBuffer && quad && e.index < 4 && (e.index == 0 || !shown.count(e.index))) {
        // Quad squares: frame buffers 1-4 show the quarters of channel 0's picture.
        if (first != shown.end()) sendLink(k, e.index + 1, RouteEnd{RouteEnd::FrameBuffer, 0}, first->second, true);
      } else if (eightKLink) {
        sendLink(k, e.index + 1, RouteEnd{RouteEnd::FrameBuffer, 0}, first->second, false);
      } else if (e.kind == RouteEnd::FrameBuffer && e.key) {
        auto f = shown.find(e.index);
        auto fbf = m_regs.find(kVRegFrameBufferFormatCh1 + uint32_t(e.index));
        if (f == shown.end() || fbf == m_regs.end()) continue;
        std::vector<uint8_t> key = keyPicture(f->second.video.bytes(), alphaByteOf(fbf->second));
        if (key.empty()) continue;
        SimFrame out = f->second;
        out.video = std::move(key);
        sent[k] = std::move(out);
      } else if (e.kind == RouteEnd::FrameBuffer) {
        auto f = shown.find(e.index);
        if (f == shown.end()) continue;
        sent[k] = f->second;
        applyLutLocked(e.index, e.lut, sent[k]);
      } else if (e.kind == RouteEnd::Input) {
        auto f = atInput.find(e.index);
        if (f != atInput.end()) sent[k] = f->second;
      }
    }
  }
  for (const auto& [k, loop] : m_loops) {
    auto f = atInput.find(loop.first);
    if (f == atInput.end() || sent.count(k)) continue;
    SimFrame out = f->second;
    const size_t chans = out.audioChannels > 0 ? size_t(out.audioChannels) : 1;
    for (size_t i = 0; i < out.audio.size(); ++i)
      if (!(i % chans < 32 && (loop.second >> (i % chans)) & 1u)) out.audio[i] = 0;
    sent[k] = std::move(out);
  }
  // An output that sends identifiers puts them on each frame (an E-E
  // frame keeps the ones it came with unless the output sets its own).
  for (auto& [k, f] : sent) {
    auto v = m_outputVpids.find(k);
    if (v == m_outputVpids.end()) continue;
    f.hasVpid = true;
    f.vpid[0] = v->second.first;
    f.vpid[1] = v->second.second;
  }
  for (auto& [k, f] : sent) m_dumps[k].push_back(f);
  return sent;
}

void Device::Log(const std::string& line)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanishAfter > 0 && --m_vanishAfter == 0) {
    m_vanished = true;
    m_calls.push_back("vanish");
  }
  // The log is for assertions; a runaway caller must not fill memory.
  if (m_calls.size() < 100000) m_calls.push_back(line);
}

std::vector<std::string> Device::Calls() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_calls;
}

void Device::ClearCalls()
{
  std::lock_guard<std::mutex> g(m_lock);
  m_calls.clear();
}

int Device::CountCalls(const std::string& prefix) const
{
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  for (const std::string& c : m_calls)
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

namespace {
constexpr size_t kSerialQueueMax = 65536;
}

bool Device::SerialHostSend(uint8_t byte)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished) return false;
  m_serialSent.push_back(byte);
  m_serialMessage.push_back(byte);
  if (m_serialPeer) {
    std::vector<uint8_t> answer = m_serialPeer(m_serialMessage);
    if (!answer.empty()) {
      m_serialMessage.clear();
      for (uint8_t b : answer)
        if (m_serialIn.size() < kSerialQueueMax) m_serialIn.push_back(b);
    }
  }
  return true;
}

bool Device::SerialHostTake(uint8_t* byte)
{
  std::lock_guard<std::mutex> g(m_lock);
  if (m_vanished || !byte || m_serialIn.empty()) return false;
  *byte = m_serialIn.front();
  m_serialIn.pop_front();
  return true;
}

size_t Device::SerialWaiting() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_vanished ? 0 : m_serialIn.size();
}

void Device::SerialFeed(const std::vector<uint8_t>& bytes)
{
  std::lock_guard<std::mutex> g(m_lock);
  for (uint8_t b : bytes)
    if (m_serialIn.size() < kSerialQueueMax) m_serialIn.push_back(b);
}

std::vector<uint8_t> Device::SerialSent() const
{
  std::lock_guard<std::mutex> g(m_lock);
  return m_serialSent;
}

void Device::SetSerialPeer(SerialPeer peer)
{
  std::lock_guard<std::mutex> g(m_lock);
  m_serialPeer = std::move(peer);
  m_serialMessage.clear();
}

namespace {

struct Cable {
  int fromId, output, toId, input;
};

// The real-time clock's thread; stopped by its flag and joined.
struct Clock {
  std::mutex control;   // one start or stop at a time
  std::mutex lock;
  std::condition_variable wake;
  bool run = false;
  uint32_t periodUs = 0;
  std::atomic<uint32_t> holdUs{0};
  std::thread thread;
  // At exit: made after the farm (simClock), so it ends before the farm
  // its ticks use goes.
  ~Clock()
  {
    {
      std::lock_guard<std::mutex> g(lock);
      run = false;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

struct Farm;
Farm& farm();

Clock& simClock()
{
  farm();
  static Clock c;
  return c;
}

struct Farm {
  std::mutex lock;
  std::condition_variable ticked;   // each tick, once its frames are delivered
  bool fileRead = false;
  std::vector<std::shared_ptr<Device>> devices;
  std::vector<Cable> cables;
  int64_t tick = 0;
  int64_t delivered = 0;   // the last tick whose frames are all delivered
  uint32_t clockFromFile = 0;   // the file's clock period, not started yet
  uint32_t holdFromFile = 0;
  // Card threads the ticks wait for: the last tick each has finished
  // (kLapsed: late once, not waited for until its next Wait).
  std::map<int, int64_t> followers;
  int nextFollower = 0;
  std::condition_variable followed;
  std::vector<int64_t> tickNs = std::vector<int64_t>(size_t(kTickTimesKept), -1);   // by tick % kTickTimesKept
};
constexpr int64_t kLapsed = INT64_MAX;

Farm& farm()
{
  static Farm f;
  return f;
}

// Starts the clock the device file asked for, outside the farm lock.
void startFileClock()
{
  Farm& f = farm();
  uint32_t period, hold;
  {
    std::lock_guard<std::mutex> g(f.lock);
    period = f.clockFromFile;
    hold = f.holdFromFile;
    f.clockFromFile = 0;
    f.holdFromFile = 0;
  }
  if (hold) BoardSimSetClockHold(hold);
  if (period) BoardSimStartClock(period);
}

bool parseKit(const std::string& s, Kit* kit)
{
  static const struct {
    const char* name;
    Kit kit;
  } kKits[] = {{"aja", Kit::Aja},         {"bluefish", Kit::Bluefish},   {"decklink", Kit::DeckLink},
               {"dektec", Kit::DekTec},   {"deltacast", Kit::Deltacast}, {"matrox", Kit::Matrox}};
  for (const auto& k : kKits)
    if (strcasecmp(s.c_str(), k.name) == 0) {
      *kit = k.kit;
      return true;
    }
  return false;
}

bool parseNumber(const std::string& s, uint64_t* v)
{
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(s.c_str(), &end, 0);
  if (errno || !end || *end) return false;
  *v = n;
  return true;
}

// Reads the LUMRIX_BOARDSIM file once; the caller holds the farm lock.
void readFileLocked(Farm& f)
{
  if (f.fileRead) return;
  f.fileRead = true;
  const char* path = getenv("LUMRIX_BOARDSIM");
  if (!path || !*path) return;
  std::ifstream in(path);
  if (!in) {
    fprintf(stderr, "boardsim: cannot read device file %s\n", path);
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // Cable and clock lines are the farm's, the rest describe devices (blank
  // lines keep the devices' line numbers for the errors).
  std::istringstream lines(ss.str());
  std::string line, devices;
  uint32_t period = 0, hold = 0;
  int number = 0;
  std::vector<std::string> errors;
  struct Cut {
    int deviceId, input;
    int64_t from, until;
  };
  std::vector<std::pair<Cut, int>> cuts;   // with their line numbers
  while (std::getline(lines, line)) {
    ++number;
    std::string bare = line.substr(0, line.find('#'));
    std::istringstream words(bare);
    std::string first;
    words >> first;
    std::string rest;
    words >> rest;
    if (first.compare(0, 5, "hold=") == 0) {
      uint64_t n = 0;
      if (!rest.empty() || !parseNumber(first.substr(5), &n) || n > 10000000)
        errors.push_back("line " + std::to_string(number) + ": bad hold '" + first.substr(5) + "'");
      else
        hold = uint32_t(n);
      devices += "\n";
      continue;
    }
    if (first.compare(0, 4, "cut=") == 0) {
      Cut c{};
      if (!rest.empty() || !BoardSimParseCut(first.substr(4), &c.deviceId, &c.input, &c.from, &c.until))
        errors.push_back("line " + std::to_string(number) + ": bad cut '" + first.substr(4) + "'");
      else
        cuts.push_back({c, number});
      devices += "\n";
      continue;
    }
    if (first.compare(0, 6, "cable=") == 0 || first.compare(0, 6, "clock=") == 0) {
      const std::string value = first.substr(6);
      Cable c{};
      uint64_t n = 0;
      if (!rest.empty())
        errors.push_back("line " + std::to_string(number) + ": one value a line for " + first.substr(0, 5));
      else if (first[1] == 'a' && BoardSimParseCable(value, &c.fromId, &c.output, &c.toId, &c.input))
        f.cables.push_back(c);
      else if (first[1] == 'l' && parseNumber(value, &n) && n <= 10000000)
        period = uint32_t(n);
      else
        errors.push_back("line " + std::to_string(number) + ": bad " + first.substr(0, 5) + " '" + value + "'");
      devices += "\n";
      continue;
    }
    devices += line + "\n";
  }
  for (const DeviceDesc& s : BoardSimParse(devices, &errors))
    f.devices.push_back(std::make_shared<Device>(int(f.devices.size()), s));
  // A cut names a device of the file and one of its inputs.
  for (const auto& [c, line] : cuts) {
    if (size_t(c.deviceId) >= f.devices.size() || c.input > f.devices[size_t(c.deviceId)]->Desc().sdiInputs)
      errors.push_back("line " + std::to_string(line) + ": cut names no input " + std::to_string(c.deviceId) + "." +
                       std::to_string(c.input));
    else
      f.devices[size_t(c.deviceId)]->CutInput(c.input, c.from, c.until);
  }
  for (const std::string& e : errors) fprintf(stderr, "boardsim: %s: %s\n", path, e.c_str());
  // The clock's thread takes the farm lock: started once this one is let go.
  if (period) f.clockFromFile = period;
  f.holdFromFile = hold;
}

} // namespace

std::vector<DeviceDesc> BoardSimParse(const std::string& text, std::vector<std::string>* errors)
{
  std::vector<DeviceDesc> out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    DeviceDesc desc;
    bool any = false, bad = false, kit = false;
    std::string why;
    while (words >> word) {
      any = true;
      const size_t eq = word.find('=');
      if (eq == std::string::npos || eq == 0) {
        bad = true;
        why = "no value in '" + word + "'";
        break;
      }
      const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
      uint64_t n = 0;
      if (key == "kit") {
        kit = parseKit(value, &desc.kit);
        if (!kit) {
          bad = true;
          why = "unknown kit '" + value + "'";
        }
      } else if (key == "driver") {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        if (sscanf(value.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) {
          bad = true;
          why = "driver is not major.minor.point.build";
        }
        desc.driver[0] = a, desc.driver[1] = b, desc.driver[2] = c, desc.driver[3] = d;
      } else if (!parseNumber(value, &n)) {
        bad = true;
        why = "'" + value + "' is not a number";
      } else if (key == "model") {
        desc.modelId = uint32_t(n);
      } else if (key == "serial") {
        desc.serial = n;
      } else if (key == "inputs") {
        desc.sdiInputs = int(n > 64 ? 64 : n);
      } else if (key == "outputs") {
        desc.sdiOutputs = int(n > 64 ? 64 : n);
      } else if (key == "reference") {
        desc.referenceInput = n != 0;
      } else if (key == "ref") {
        desc.referenceSignal = uint32_t(n);
      } else if (key.size() > 2 && key.compare(0, 2, "in") == 0 && isdigit((unsigned char)key[2])) {
        const unsigned long idx = strtoul(key.c_str() + 2, nullptr, 10);
        if (idx < 1 || idx > 64) {
          bad = true;
          why = "input number out of range";
        } else {
          if (desc.inputSignals.size() < idx) desc.inputSignals.resize(idx);
          desc.inputSignals[idx - 1] = uint32_t(n);
        }
      } else if (key.size() > 4 && key.compare(0, 4, "vpid") == 0 && isdigit((unsigned char)key[4])) {
        const unsigned long idx = strtoul(key.c_str() + 4, nullptr, 10);
        if (idx < 1 || idx > 64) {
          bad = true;
          why = "input number out of range";
        } else {
          if (desc.inputVpids.size() < idx) desc.inputVpids.resize(idx);
          desc.inputVpids[idx - 1] = uint32_t(n);
        }
      } else if (key.compare(0, 8, "feature.") == 0 && key.size() > 8) {
        desc.features[key.substr(8)] = int64_t(n);
      } else {
        bad = true;
        why = "unknown key '" + key + "'";
      }
      if (bad) break;
    }
    if (!any) continue;
    if (!bad && !kit) {
      bad = true;
      why = "no kit";
    }
    if (bad) {
      if (errors) errors->push_back("line " + std::to_string(number) + ": " + why);
      continue;
    }
    out.push_back(desc);
  }
  return out;
}

int BoardSimAdd(const DeviceDesc& desc)
{
  Farm& f = farm();
  int id;
  {
    std::lock_guard<std::mutex> g(f.lock);
    readFileLocked(f);
    id = int(f.devices.size());
    f.devices.push_back(std::make_shared<Device>(id, desc));
  }
  startFileClock();
  return id;
}

std::vector<std::shared_ptr<Device>> BoardSimDevices(Kit kit)
{
  Farm& f = farm();
  std::vector<std::shared_ptr<Device>> out;
  {
    std::lock_guard<std::mutex> g(f.lock);
    readFileLocked(f);
    for (const auto& d : f.devices)
      if (d->Desc().kit == kit) out.push_back(d);
  }
  startFileClock();
  return out;
}

std::shared_ptr<Device> BoardSimDevice(Kit kit, unsigned index)
{
  std::vector<std::shared_ptr<Device>> all = BoardSimDevices(kit);
  return index < all.size() ? all[index] : nullptr;
}

void BoardSimReset()
{
  BoardSimStopClock();
  BoardSimSetClockHold(0);
  Farm& f = farm();
  std::lock_guard<std::mutex> g(f.lock);
  f.devices.clear();
  f.cables.clear();
  f.tick = 0;
  f.delivered = 0;
  f.fileRead = false;
  f.clockFromFile = 0;
  f.holdFromFile = 0;
}

void BoardSimCable(int fromId, int output, int toId, int input)
{
  Farm& f = farm();
  std::lock_guard<std::mutex> g(f.lock);
  f.cables.push_back(Cable{fromId, output, toId, input});
}

int BoardSimSendOnCables(int fromId, int output, const SimFrame& frame)
{
  Farm& f = farm();
  std::vector<std::pair<std::shared_ptr<Device>, int>> feeds;
  {
    std::lock_guard<std::mutex> g(f.lock);
    for (const Cable& c : f.cables) {
      if (c.fromId != fromId || c.output != output) continue;
      for (auto& d : f.devices)
        if (d->Id() == c.toId) feeds.push_back({d, c.input});
    }
  }
  // Fed outside the farm's lock: no two device locks are held together.
  for (auto& [d, input] : feeds) d->FeedInput(input, {frame});
  return (int)feeds.size();
}

int64_t BoardSimNow()
{
  Farm& f = farm();
  std::lock_guard<std::mutex> g(f.lock);
  return f.tick;
}

namespace {
// Waits until every follower has finished the current tick, at most
// kFollowerWaitMs; those still busy then lapse. The caller holds f.lock.
void awaitFollowersLocked(Farm& f, std::unique_lock<std::mutex>& g)
{
  auto done = [&] {
    for (const auto& [id, last] : f.followers)
      if (last < f.tick) return false;
    return true;
  };
  if (f.followed.wait_for(g, std::chrono::milliseconds(kFollowerWaitMs), done)) return;
  for (auto& [id, last] : f.followers)
    if (last < f.tick) last = kLapsed;
}

int64_t tickFarm(std::chrono::steady_clock::duration* waited)
{
  Farm& f = farm();
  std::vector<std::shared_ptr<Device>> devices;
  std::vector<Cable> cables;
  int64_t now, nowNs;
  {
    std::unique_lock<std::mutex> g(f.lock);
    const auto from = std::chrono::steady_clock::now();
    awaitFollowersLocked(f, g);
    if (waited) *waited = std::chrono::steady_clock::now() - from;
    now = ++f.tick;
    nowNs = monotonicNs();
    f.tickNs[size_t(now % kTickTimesKept)] = nowNs;
    devices = f.devices;
    cables = f.cables;
  }
  // Every device ticks before any delivery, so a frame on a cable is
  // captured on the next tick whatever the order of the devices; no two
  // device locks are ever held together.
  std::map<int, std::map<int, SimFrame>> sent;
  for (auto& d : devices) sent[d->Id()] = d->Tick(now, nowNs);
  // A picture is megabytes: the last cable from an output takes its frame
  // over, the others get copies.
  std::map<std::pair<int, int>, int> cablesLeft;   // by device and output
  for (const Cable& c : cables) ++cablesLeft[{c.fromId, c.output}];
  for (const Cable& c : cables) {
    auto dev = sent.find(c.fromId);
    if (dev == sent.end()) continue;
    auto fr = dev->second.find(c.output);
    if (fr == dev->second.end()) continue;
    const bool last = --cablesLeft[{c.fromId, c.output}] == 0;
    for (auto& d : devices) {
      if (d->Id() != c.toId) continue;
      std::vector<SimFrame> frames;
      frames.push_back(last ? std::move(fr->second) : fr->second);
      d->FeedInput(c.input, std::move(frames));
    }
  }
  {
    std::lock_guard<std::mutex> g(f.lock);
    if (now > f.delivered) f.delivered = now;
  }
  f.ticked.notify_all();
  return now;
}
} // namespace

int64_t BoardSimTick() { return tickFarm(nullptr); }

TickFollower::TickFollower(int64_t from)
{
  Farm& f = farm();
  std::lock_guard<std::mutex> g(f.lock);
  m_id = f.nextFollower++;
  f.followers[m_id] = from;
}

TickFollower::~TickFollower()
{
  Farm& f = farm();
  {
    std::lock_guard<std::mutex> g(f.lock);
    f.followers.erase(m_id);
  }
  f.followed.notify_all();
}

bool TickFollower::Wait(int64_t after, int timeoutMs)
{
  Farm& f = farm();
  std::unique_lock<std::mutex> g(f.lock);
  f.followers[m_id] = after;
  f.followed.notify_all();
  return f.ticked.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return f.delivered > after; });
}

void TickFollower::Done(int64_t after)
{
  Farm& f = farm();
  {
    std::lock_guard<std::mutex> g(f.lock);
    int64_t& last = f.followers[m_id];
    if (last == kLapsed || last < after) last = after;
  }
  f.followed.notify_all();
}

int64_t BoardSimTickHostNs(int64_t tick)
{
  Farm& f = farm();
  std::lock_guard<std::mutex> g(f.lock);
  if (tick < 1 || tick > f.tick || tick <= f.tick - kTickTimesKept) return -1;
  return f.tickNs[size_t(tick % kTickTimesKept)];
}

bool BoardSimWaitTick(int64_t after, int timeoutMs)
{
  Farm& f = farm();
  std::unique_lock<std::mutex> g(f.lock);
  return f.ticked.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return f.delivered > after; });
}

bool BoardSimParseCable(const std::string& value, int* fromId, int* output, int* toId, int* input)
{
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (sscanf(value.c_str(), "%u.%u>%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 63 || c > 63 || b < 1 || b > 64 || d < 1 || d > 64) return false;
  *fromId = int(a), *output = int(b), *toId = int(c), *input = int(d);
  return true;
}

bool BoardSimParseCut(const std::string& value, int* deviceId, int* input, int64_t* from, int64_t* until)
{
  unsigned a = 0, b = 0;
  long long f = 0, u = -1;
  int used = 0;
  if (sscanf(value.c_str(), "%u.%u@%lld%n", &a, &b, &f, &used) != 3) return false;
  if (size_t(used) != value.size()) {
    int more = 0;
    if (value[size_t(used)] != '-' || sscanf(value.c_str() + used + 1, "%lld%n", &u, &more) != 1 ||
        size_t(used + 1 + more) != value.size())
      return false;
    if (u <= f) return false;
  }
  if (a > 63 || b < 1 || b > 64 || f < 0) return false;
  *deviceId = int(a), *input = int(b), *from = f, *until = u;
  return true;
}

namespace {
bool displayStarved()
{
  Farm& f = farm();
  std::vector<std::shared_ptr<Device>> devices;
  {
    std::lock_guard<std::mutex> g(f.lock);
    devices = f.devices;
  }
  for (const auto& d : devices)
    if (d->DisplayStarved()) return true;
  return false;
}

// The caller holds c.control.
void stopClock(Clock& c)
{
  std::thread t;
  {
    std::lock_guard<std::mutex> g(c.lock);
    c.run = false;
    c.periodUs = 0;
    t = std::move(c.thread);
  }
  c.wake.notify_all();
  if (t.joinable()) t.join();
}
} // namespace

void BoardSimStopClock()
{
  Clock& c = simClock();
  std::lock_guard<std::mutex> g(c.control);
  stopClock(c);
}

void BoardSimStartClock(uint32_t periodUs)
{
  Clock& c = simClock();
  std::lock_guard<std::mutex> control(c.control);
  stopClock(c);
  if (periodUs == 0) return;
  std::lock_guard<std::mutex> g(c.lock);
  c.run = true;
  c.periodUs = periodUs;
  c.thread = std::thread([&c, periodUs] {
    auto start = std::chrono::steady_clock::now();
    for (uint64_t n = 1;; ++n) {
      {
        std::unique_lock<std::mutex> g(c.lock);
        // Each tick at start + n periods: a late tick does not push the rest.
        if (c.wake.wait_until(g, start + std::chrono::microseconds(uint64_t(periodUs) * n), [&] { return !c.run; }))
          return;
        // A host held back by the machine gets its frame in before the
        // tick; the time waited moves every later tick with it.
        const uint32_t hold = c.holdUs.load();
        if (hold) {
          const auto from = std::chrono::steady_clock::now();
          const auto until = from + std::chrono::microseconds(hold);
          while (std::chrono::steady_clock::now() < until && displayStarved())
            if (c.wake.wait_for(g, std::chrono::milliseconds(1), [&] { return !c.run; })) return;
          start += std::chrono::steady_clock::now() - from;
        }
      }
      // The time the card threads took past the tick moves the later ticks too.
      std::chrono::steady_clock::duration waited{};
      tickFarm(&waited);
      start += waited;
    }
  });
}

void BoardSimSetClockHold(uint32_t holdUs) { simClock().holdUs.store(holdUs); }

uint32_t BoardSimClockPeriod()
{
  Clock& c = simClock();
  std::lock_guard<std::mutex> g(c.lock);
  return c.run ? c.periodUs : 0;
}

} // namespace boardsim
