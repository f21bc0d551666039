// A process-wide farm of simulated capture/playout devices that the board kit
// layers (platform/ntv2 and its siblings) answer from where no vendor kit or
// card exists.
//
// The farm is empty unless a test adds devices with BoardSimAdd, or the
// environment variable LUMRIX_BOARDSIM names a file that describes them (for
// separate programs started by tests). Nothing else ever creates a device, so
// an ordinary user's open never meets a fake card.
//
// Device file: one device a line, '#' starts a comment, fields are
// key=value separated by blanks:
//   kit=aja model=0x10518400 serial=2 driver=17.5.0.898 inputs=4 outputs=4
//   reference=1 in1=0x2380C017 ref=0x2380C017 feature.hdmi=1
// kit is aja, bluefish, decklink, dektec, deltacast or matrox; model the
// kit's own model id; inN the signal on SDI input N (kit numbering); ref the
// signal on the reference input; vpidN the payload identifier (link A)
// SDI input N receives; feature.NAME a number the kit's feature
// queries answer; feature.fail.CALL=1 makes that kit call fail (as a card
// does that refuses it) while the device stays present; feature.unsupported=1
// makes the AJA kit count the model as one it no longer supports, and
// feature.hdmi.inN is the signal on HDMI input N, feature.hdmi.inN.status
// its receiver's status word and .rgb, .fullrange, .hdmi its picture
// properties, feature.hdmi.version the connectors' HDMI generation;
// feature.ltc.inputs / feature.widget.N give its LTC input count and whether
// it has kit widget N (in place of the kit's device tables); an AJA IP device
// answers its PTP status from feature.ptp.state, feature.ptp.grandmaster and
// feature.ptp.master (the clock identities as 64-bit numbers). Lines that do not parse are reported on stderr and skipped.
// Two more line forms wire the farm of a separate program:
//   cable=0.1>0.2     SDI output 1 of device 0 into SDI input 2 of device 0
//   clock=33367       the farm's clock ticks by itself every 33367 us
//   cut=0.3@100-110   the cable into SDI input 3 of device 0 is pulled for
//                     the farm's ticks 100 to 109 (Device::CutInput);
//                     cut=0.3@100 pulls it for good from tick 100
//   hold=150000       a real-time tick that would under-run a display
//                     channel waits up to 150000 us for its host to queue
//                     a frame (a host on a loaded machine then loses no
//                     tick; one that has stopped playing costs the wait)
// Without a clock line the clock is stepped (BoardSimTick).
#pragma once

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "ajaip.h"

namespace boardsim {

// A frame's picture bytes, shared by every frame that carries the same
// picture: an input's frame in each capture ring that takes it, on the
// outputs that pass it through, on the cables and in the output dumps. A
// copy of a frame shares them (a 2160-line picture is 22 MB, which a real
// card never copies); the calls that change them first give this frame
// bytes of its own when another frame shares them. Reads are const only,
// so a read never copies.
class FrameBytes {
public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const uint8_t*;

  FrameBytes() = default;
  FrameBytes(std::vector<uint8_t> bytes);   // NOLINT: a picture is its bytes
  FrameBytes(std::initializer_list<uint8_t> bytes) : FrameBytes(std::vector<uint8_t>(bytes)) {}
  FrameBytes(const FrameBytes& o) noexcept;
  FrameBytes(FrameBytes&& o) noexcept : m_buf(o.m_buf) { o.m_buf = nullptr; }
  FrameBytes& operator=(const FrameBytes& o) noexcept;
  FrameBytes& operator=(FrameBytes&& o) noexcept;
  FrameBytes& operator=(std::vector<uint8_t> bytes);
  ~FrameBytes() { release(); }

  size_t size() const { return m_buf ? m_buf->bytes.size() : 0; }
  bool empty() const { return size() == 0; }
  const uint8_t* data() const { return m_buf ? m_buf->bytes.data() : nullptr; }
  const uint8_t& operator[](size_t i) const { return m_buf->bytes[i]; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  const std::vector<uint8_t>& bytes() const;
  operator const std::vector<uint8_t>&() const { return bytes(); }   // NOLINT

  // Bytes of this frame's own, to write (shared ones are copied first).
  std::vector<uint8_t>& edit();
  uint8_t* writable() { return edit().data(); }
  template <class It, class = std::enable_if_t<!std::is_integral<It>::value>> void assign(It first, It last)
  {
    std::vector<uint8_t>& v = own(sizeHint(first, last, typename std::iterator_traits<It>::iterator_category()));
    v.assign(first, last);
  }
  void assign(size_t n, uint8_t value) { own(n).assign(n, value); }
  void resize(size_t n) { edit().resize(n); }
  void resize(size_t n, uint8_t value) { edit().resize(n, value); }
  void clear() { release(); }
  // How many frames share these bytes (tests; 0 when there are none).
  long shares() const;

  friend bool operator==(const FrameBytes& a, const FrameBytes& b) { return a.m_buf == b.m_buf || a.bytes() == b.bytes(); }
  friend bool operator!=(const FrameBytes& a, const FrameBytes& b) { return !(a == b); }
  friend bool operator==(const FrameBytes& a, const std::vector<uint8_t>& b) { return a.bytes() == b; }
  friend bool operator!=(const FrameBytes& a, const std::vector<uint8_t>& b) { return !(a == b); }
  friend bool operator==(const std::vector<uint8_t>& a, const FrameBytes& b) { return a == b.bytes(); }
  friend bool operator!=(const std::vector<uint8_t>& a, const FrameBytes& b) { return !(a == b); }

private:
  struct Buf {
    explicit Buf(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    std::atomic<long> refs{1};
    std::vector<uint8_t> bytes;
  };
  // Unshared bytes whose old contents may be dropped (assign), with room
  // for `bytes` where a freed picture buffer of that size is at hand.
  std::vector<uint8_t>& own(size_t bytes);
  template <class It> static size_t sizeHint(It first, It last, std::random_access_iterator_tag) { return size_t(last - first); }
  template <class It, class Tag> static size_t sizeHint(It, It, Tag) { return 0; }
  void release() noexcept;
  Buf* m_buf = nullptr;
};

enum class Kit { Aja, Bluefish, DeckLink, DekTec, Deltacast, Matrox };

// One frame as it travels on a cable: picture bytes as the channel's frame
// buffer holds them, interleaved 32-bit PCM (channels x samples), the two
// RP-188 words, and the clock tick it was captured or played at (with the
// host's monotonic clock at that tick). The cookie is the value the host
// attached to a played frame; it travels with the frame.
// HDR static metadata a sender puts beside its pictures: the mastering
// display (SMPTE ST 2086) and light levels (CTA-861.3), in the InfoFrame's
// units.
struct SimHdr {
  bool enabled = false;
  uint16_t primaries[3][2] = {};    // x, y of green, blue, red in 0.00002
  uint16_t whitePoint[2] = {};      // x, y in 0.00002
  uint16_t maxMasteringLuminance = 0;   // cd/m2
  uint16_t minMasteringLuminance = 0;   // 0.0001 cd/m2
  uint16_t maxContentLight = 0, maxFrameAverageLight = 0;   // cd/m2
  uint8_t eotf = 0;   // 0 SDR gamma, 1 HDR gamma, 2 PQ, 3 HLG
  bool operator==(const SimHdr& o) const
  {
    return enabled == o.enabled && memcmp(primaries, o.primaries, sizeof primaries) == 0 &&
           memcmp(whitePoint, o.whitePoint, sizeof whitePoint) == 0 &&
           maxMasteringLuminance == o.maxMasteringLuminance && minMasteringLuminance == o.minMasteringLuminance &&
           maxContentLight == o.maxContentLight && maxFrameAverageLight == o.maxFrameAverageLight && eotf == o.eotf;
  }
  bool operator!=(const SimHdr& o) const { return !(*this == o); }
};

struct SimFrame {
  FrameBytes video;
  std::vector<int32_t> audio;
  int audioChannels = 16;
  uint32_t rp188[2] = {0, 0};
  // The RP-188 timecodes of the frame's ancillary data: [0] LTC, [1] VITC
  // of field 1, [2] VITC of field 2, each {DBB, low, high}; DBB all ones
  // where the frame carries none.
  uint32_t atc[3][3] = {{0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0, 0}};
  int64_t tick = -1;
  int64_t hostNs = 0;
  uint64_t cookie = 0;
  // The bytes of vertical-interval lines ahead of the picture in `video`,
  // set by an AJA output (0: its buffer holds the picture alone). A link
  // carries the whole raster: the receiving AJA channel's interval setting
  // decides which of it lands in its buffer. -1 (a fed frame, another
  // kit's): the bytes land as they are.
  int64_t vancBytes = -1;
  // The SMPTE ST 352 payload identifiers (links A and B) the sender put on
  // the link; a frame with hasVpid sets the identifiers of the input it
  // arrives at.
  bool hasVpid = false;
  uint32_t vpid[2] = {0, 0};
  // The HDR metadata in force when the frame was queued to its channel.
  SimHdr hdr;
};

// The frame a channel has on its output now (display) or captured last
// (capture): its frame buffer, the host's cookie, when it went out or came
// in, and how many ticks it has stood (an under-run repeats it).
struct CircFrameNow {
  uint32_t slot = 0;
  uint64_t cookie = 0;
  int64_t tick = -1;
  int64_t hostNs = 0;
  uint32_t repeats = 0;
};

// The circulation engine of one channel: the card cycles through the frame
// buffers first..last, one per clock tick, filling them from its input
// (capture) or sending them to its output (display).
enum CircState : int { kCircDisabled = 0, kCircInit = 1, kCircStarting = 2, kCircPaused = 3, kCircRunning = 5 };

struct CircStatus {
  int state = kCircDisabled;
  bool capture = false;
  uint32_t first = 0, last = 0;
  uint32_t bufferLevel = 0;       // frames waiting (capture: to be read; display: to be shown)
  uint32_t framesDropped = 0;
  // Display: of framesDropped, the ticks the card missed with frames
  // waiting in its ring (the rest found it empty: the host was late).
  uint32_t framesMissed = 0;
  uint32_t framesProcessed = 0;
};

// What a device is when it is added.
struct DeviceDesc {
  Kit kit = Kit::Aja;
  uint32_t modelId = 0;
  uint64_t serial = 0;
  uint32_t driver[4] = {0, 0, 0, 0};   // major, minor, point, build; all 0: none
  int sdiInputs = 0;
  int sdiOutputs = 0;
  bool referenceInput = false;
  std::vector<uint32_t> inputSignals;   // per SDI input, kit numbering, 0 = none
  uint32_t referenceSignal = 0;         // kit numbering, 0 = none
  std::vector<uint32_t> inputVpids;     // per SDI input, link A's payload identifier, 0 = none
  std::map<std::string, int64_t> features;
};

// One simulated device. Every kit-layer object bound to the same device
// shares it; all members are guarded by the device's own lock.
class Device {
public:
  explicit Device(int id, const DeviceDesc& desc) : m_id(id), m_desc(desc) {}

  int Id() const { return m_id; }
  const DeviceDesc& Desc() const { return m_desc; }

  // False once the device has vanished: every later call of a kit layer on
  // it fails as the kit does for a device that was unplugged.
  bool Present() const;
  void Vanish();
  // The device vanishes once n more calls have been logged (a card pulled
  // in the middle of a set-up); 0 cancels.
  void VanishAfterCalls(int n);

  // Feature answer by name; fallback when the device does not list it.
  int64_t Feature(const std::string& name, int64_t fallback) const;

  // Register file (kit numbering, real and virtual alike). Unwritten
  // registers read 0. Read and write fail on a vanished device.
  bool Read(uint32_t reg, uint32_t* value) const;
  bool Write(uint32_t reg, uint32_t value);
  bool ReadMasked(uint32_t reg, uint32_t* value, uint32_t mask, uint32_t shift) const;
  bool WriteMasked(uint32_t reg, uint32_t value, uint32_t mask, uint32_t shift);

  // Signal routing: input point → output point (kit numbering).
  bool Connect(uint32_t in, uint32_t out);
  bool Disconnect(uint32_t in);
  bool ConnectedOutput(uint32_t in, uint32_t* out) const;
  bool ClearRoutes();
  std::map<uint32_t, uint32_t> Routes() const;

  // Colour-correction LUTs (AJA: kit LUTs 0-3): the host selects the bank
  // its writes reach, then writes the three tables (red, green, blue) of
  // kLutWords words each. A bank never written reads empty. Fail on a
  // vanished device or a bank outside 0-7. A 48-bit RGB picture routed
  // through a loaded LUT takes its tables, captured or played.
  static constexpr size_t kLutWords = 512;
  bool SetLutHostBank(int bank);
  bool WriteLut(const uint32_t* red, const uint32_t* green, const uint32_t* blue);
  std::vector<uint32_t> LutWords(int bank, int colour) const;

  // Inputs the test drives.
  void SetInputSignal(int input, uint32_t signal);
  uint32_t InputSignal(int input) const;
  void SetReferenceSignal(uint32_t signal);
  uint32_t ReferenceSignal() const;
  // The payload identifiers (links A and B; 0 = none) SDI input N
  // (1-based) receives: set here, or by the last frame fed to it that
  // carried them (a cable from an output that sends them).
  void SetInputVpid(int input, uint32_t a, uint32_t b);
  void InputVpid(int input, uint32_t* a, uint32_t* b) const;
  // The identifiers SDI output N (1-based) puts on each frame it sends.
  void SetOutputVpid(int output, uint32_t a, uint32_t b);
  // A card's own loop-through: from the next tick SDI output N (1-based)
  // sends what SDI input `input` gives a capture channel in the same tick,
  // sounding only the audio channels of channelMask (bit c: channel c);
  // input 0 ends it. An output a display channel shows on keeps that.
  void SetLoopThrough(int output, int input, uint32_t channelMask);

  // Frame memory written by host transfers: the last bytes of frame n
  // (empty when none). Fails on a vanished device. Writing the frame buffer
  // a paused display channel stands on changes its picture: its output
  // sends the new one, without sound, at the next tick (a still).
  bool WriteFrame(uint32_t frame, const void* data, size_t bytes);
  std::vector<uint8_t> FrameData(uint32_t frame) const;

  // Call log: one line per kit call that reached the device, in order.
  void Log(const std::string& line);
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // How many lines of the log begin with prefix.
  int CountCalls(const std::string& prefix) const;

  // The serial (RS-422 deck control) port. The host side sends one byte at
  // a time and takes waiting bytes oldest first; the deck side (a test) puts
  // bytes on the line with SerialFeed or answers through a peer. A byte sent
  // while the device is gone is lost (false); the receive queue holds at
  // most 65536 bytes, further ones are dropped as an overrun.
  bool SerialHostSend(uint8_t byte);
  bool SerialHostTake(uint8_t* byte);
  size_t SerialWaiting() const;
  void SerialFeed(const std::vector<uint8_t>& bytes);
  // Every byte the host sent, in order.
  std::vector<uint8_t> SerialSent() const;
  // The deck: called with the bytes sent since its last answer after each
  // byte the host sends; a non-empty answer is queued for the host and
  // starts the next message. It runs under the device's lock and must not
  // call the device.
  using SerialPeer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& message)>;
  void SetSerialPeer(SerialPeer peer);

  // The AJA IP network records (ajaip.h): a copy, and an edit under the
  // device's lock (the edit must not call the device). Whether a register
  // was ever written (the IP processor's status reads from its state until
  // a test writes it).
  AjaIpState IpState() const;
  void EditIp(const std::function<void(AjaIpState&)>& edit);
  bool HasRegister(uint32_t reg) const;

  // Circulation (channel 0-7). Init leaves the channel in state 1 with an
  // empty ring of last - first + 1 frames; start runs it from the next tick.
  bool CircInit(int channel, bool capture, uint32_t first, uint32_t last);
  bool CircStart(int channel);
  bool CircStop(int channel);
  bool CircPause(int channel);
  bool CircResume(int channel);
  bool CircFlush(int channel, bool clearDropped);
  // Display: the newest queued frame queued n more times, as far as the
  // ring has room; false when the channel is not circulating or its ring is
  // empty.
  bool CircPreRoll(int channel, uint32_t n);
  bool CircStatusOf(int channel, CircStatus* status) const;
  // The channel's current frame; false before its first frame since the
  // last init or stop, or on a gone device.
  bool CircCurrent(int channel, CircFrameNow* now) const;
  // Capture: takes the oldest captured frame. Display: queues one frame to
  // show. False when there is none (capture), no room (display), the
  // channel is not circulating, or the device is gone.
  bool CircTake(int channel, SimFrame* frame);
  bool CircPut(int channel, SimFrame frame);
  // A display channel's HDR metadata from the frame queued last on: that
  // frame and every later one carry it. False on a gone device.
  bool SetHdr(int channel, const SimHdr& hdr);
  // Frames waiting at SDI input N (1-based) to be captured, one a tick;
  // nothing fed means no signal (no frame captured, none dropped).
  void FeedInput(int input, std::vector<SimFrame> frames);
  size_t InputBacklog(int input) const;
  // The cable into SDI input N (1-based) is pulled for the ticks from
  // `from` up to `until` (not included; -1: for good). Meanwhile the input
  // has no signal (its signal reads 0), a frame arriving there each tick is
  // lost, and every running capture channel on it counts a dropped frame a
  // tick, as the card's input interrupt runs on and finds no picture. A
  // later call replaces the span; an empty one (until == from) ends it.
  void CutInput(int input, int64_t from, int64_t until = -1);
  // What SDI output N (1-based) sent, in order, each stamped with its tick.
  std::vector<SimFrame> OutputDump(int output) const;
  // Forgets what the outputs sent so far (an 8K run keeps no cable history).
  void ClearOutputDumps();
  // The ticks at which display channel N (0-7) under-ran (its ring empty
  // after its first frame, so its output sent nothing), in order.
  std::vector<int64_t> UnderrunTicks(int channel) const;
  // The ticks display channel N missed a frame it had queued
  // (DropOutputFrames), oldest first.
  std::vector<int64_t> MissedTicks(int channel) const;
  // True while a running display channel that has shown a frame has none
  // queued: the next tick would under-run it.
  bool DisplayStarved() const;
  // Failures injected into the next n transfers of a channel.
  void FailTransfers(int channel, int n);
  bool ConsumeTransferFault(int channel);
  // The kit's status query of a channel fails the next n times (-1: until
  // called again with 0), as a card whose driver does not answer.
  void FailStatusQueries(int channel, int n);
  bool ConsumeStatusFault(int channel);
  // The kit's status query of a channel reports its frame range that many
  // frames short (a status gone bad: more frames in the ring than its
  // range holds); 0 reports it as it is.
  void ShortenStatusRange(int channel, uint32_t frames);
  uint32_t StatusRangeShortfall(int channel) const;
  // The next n ticks at which display channel N (0-7) has frames queued
  // and has shown one, its output misses the frame due: the frame buffer
  // on the output stands another tick, the queued frames wait, and the
  // card counts a dropped frame (a card whose own service ran late).
  void DropOutputFrames(int channel, int n);

  // One clock tick: every running capture channel takes a frame from its
  // input, every running display channel sends one; the frames sent are
  // returned by output so the farm can deliver them along cables.
  // On an AJA card the frame path follows the crosspoints (ajaxpt.h):
  // capture channel N takes the SDI input its frame buffer's input is routed
  // from, and each SDI output sends what its crosspoint carries. A 2160-line
  // v210 picture leaves and enters as four links, one a cable: two-sample
  // interleave through the 425 multiplexers, or quad squares (global control
  // 2 bit 3) as quarters of channel 0 on frame buffers 1-4; a link with no
  // signal leaves its samples black, no link 1 means no signal. A card with
  // no route at all keeps channel N on input and output N+1. hostNs is the
  // tick's time on the host's monotonic clock (-1: read it now).
  std::map<int, SimFrame> Tick(int64_t tick, int64_t hostNs = -1);
  // The SDI input (1-based) capture channel N takes now; 0 when none.
  int CaptureSource(int channel) const;

private:
  int CaptureSourceLocked(int channel) const;
  struct Circ {
    CircStatus status;
    std::vector<SimFrame> ring;   // capture: captured, oldest first; display: queued
    CircFrameNow now;             // tick -1: none yet
    uint32_t cursor = 0;          // the frame buffer the next frame takes
    bool stillPending = false;    // paused: its frame buffer was written
    std::vector<uint8_t> still;
  };
  const int m_id;
  const DeviceDesc m_desc;
  mutable std::mutex m_lock;
  bool m_vanished = false;
  int m_vanishAfter = 0;
  std::map<uint32_t, uint32_t> m_regs;
  std::map<uint32_t, uint32_t> m_routes;
  int m_lutBank = 0;
  std::map<int, std::vector<uint32_t>> m_luts[3];   // by colour, then bank
  void applyLutLocked(int channel, int lut, SimFrame& f) const;
  void applyCaptureLutLocked(int channel, SimFrame& f) const;
  std::vector<std::string> m_calls;
  std::map<int, uint32_t> m_inputs;
  std::map<int, std::pair<uint32_t, uint32_t>> m_inputVpids, m_outputVpids;
  uint32_t m_reference = 0;
  std::map<uint32_t, std::vector<uint8_t>> m_frames;
  std::map<int, Circ> m_circ;
  std::map<int, SimHdr> m_hdr;   // by display channel
  std::map<int, std::vector<SimFrame>> m_feeds;   // by input, oldest first
  std::map<int, std::vector<SimFrame>> m_dumps;   // by output
  std::map<int, std::pair<int, uint32_t>> m_loops;   // output -> input, channels
  std::map<int, std::vector<int64_t>> m_underruns;   // by channel
  std::map<int, int> m_transferFaults;
  std::map<int, int> m_statusFaults;
  std::map<int, uint32_t> m_statusShortfalls;
  std::map<int, int> m_outputDrops;   // by display channel
  std::map<int, std::vector<int64_t>> m_missed;   // by display channel
  std::map<int, std::pair<int64_t, int64_t>> m_cuts;   // by input: [from, until)
  int64_t m_lastTick = -1;
  bool cutAt(int input, int64_t tick) const;
  std::vector<uint8_t> m_serialSent;
  std::vector<uint8_t> m_serialMessage;   // sent since the peer's last answer
  std::deque<uint8_t> m_serialIn;
  SerialPeer m_serialPeer;
  AjaIpState m_ip;
};

// Adds a device to the farm; its id (0, 1, ...). Devices of one kit are
// enumerated in the order they were added (the driver's order).
int BoardSimAdd(const DeviceDesc& desc);
// The devices of a kit in driver order (present or vanished).
std::vector<std::shared_ptr<Device>> BoardSimDevices(Kit kit);
// The n-th device of a kit in driver order; null past the end.
std::shared_ptr<Device> BoardSimDevice(Kit kit, unsigned index);
// Empties the farm (tests). The LUMRIX_BOARDSIM file is read again on the
// next query.
void BoardSimReset();
// A cable from SDI output `output` of device `fromId` to SDI input `input`
// of device `toId` (the same device or another); each frame that output
// sends arrives at that input for the next tick.
void BoardSimCable(int fromId, int output, int toId, int input);
// A frame an output sends outside the farm's tick (a kit whose scheduler
// runs its own thread): each input cabled to that output gets it for the
// next tick. Answers how many inputs took it.
int BoardSimSendOnCables(int fromId, int output, const SimFrame& frame);
// The farm's clock: ticks every device once (frames on cables arrive for
// the following tick). Answers the new tick number.
int64_t BoardSimTick();
int64_t BoardSimNow();
// The host's monotonic clock (ns) at a tick of the farm, the one time every
// device stamps its frames of that tick with; -1 for a tick not yet come or
// more than kTickTimesKept ticks back.
constexpr int64_t kTickTimesKept = 8192;
int64_t BoardSimTickHostNs(int64_t tick);
// Waits until the clock has passed tick `after` (its frames delivered);
// false when timeoutMs went by first.
bool BoardSimWaitTick(int64_t after, int timeoutMs);
// A card thread that works once a tick (a kit's own scheduler or capture
// thread), registered from the tick it starts after. While it is
// registered, each tick waits until it has finished the tick before (its
// next Wait), so a slow machine slows the clock instead of making the card
// skip ticks. A follower that has not finished within kFollowerWaitMs is
// not waited for again until its next Wait (a thread held up by its host
// costs one wait, not one a tick).
constexpr int kFollowerWaitMs = 2000;
class TickFollower {
public:
  explicit TickFollower(int64_t from);
  ~TickFollower();
  TickFollower(const TickFollower&) = delete;
  TickFollower& operator=(const TickFollower&) = delete;
  // Done with tick `after`: waits until the clock has passed it; false
  // when timeoutMs went by first.
  bool Wait(int64_t after, int timeoutMs);
  // Done with tick `after`, without waiting: for a follower whose work is a
  // host's call (a capture request) rather than a thread of its own.
  void Done(int64_t after);

private:
  int m_id;
};

// A real-time clock: a thread ticks the farm every periodUs microseconds,
// each tick at its own deadline from the start (no drift), until
// BoardSimStopClock (also by BoardSimReset and at exit). A running clock is
// restarted with the new period; 0 stops it.
void BoardSimStartClock(uint32_t periodUs);
void BoardSimStopClock();
// The longest a real-time tick waits for a starved display channel's host
// (0, the default: never); takes effect at the next tick.
void BoardSimSetClockHold(uint32_t holdUs);
// The period of the running clock; 0 when the clock is stepped.
uint32_t BoardSimClockPeriod();
// Parses one "cable=" value (D.O>D.I); false when it is not one.
bool BoardSimParseCable(const std::string& value, int* fromId, int* output, int* toId, int* input);
// A cut line's value, "0.3@100-110" (device 0's SDI input 3 from tick 100 up
// to 110) or "0.3@100" (from tick 100 for good); false when it does not
// parse or the span is empty.
bool BoardSimParseCut(const std::string& value, int* deviceId, int* input, int64_t* from, int64_t* until);

// Parses a device file's text into descs; bad lines go to errors.
std::vector<DeviceDesc> BoardSimParse(const std::string& text, std::vector<std::string>* errors);

} // namespace boardsim
