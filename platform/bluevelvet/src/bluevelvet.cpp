#include "bluevelvet.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "boardsim.h"

using boardsim::Device;
using boardsim::Kit;

namespace {

struct BlueObject {
  std::shared_ptr<Device> dev;   // null until attached
  int deviceNumber = 0;
  // Set through this object; a board's threads share one handle (the
  // caller's set-up beside the worker's queries), as the driver allows.
  std::mutex propLock;
  std::map<int, uint32_t> props;
};

std::atomic<int> g_live{0};

struct SerialFifos {
  std::mutex lock;
  std::map<std::pair<int, uint32_t>, std::deque<uint8_t>> in;   // device id, port
  std::map<std::pair<int, uint32_t>, std::vector<uint8_t>> out;
};
SerialFifos& serial()
{
  static SerialFifos s;
  return s;
}

BlueObject* obj(BLUEVELVETC_HANDLE h) { return static_cast<BlueObject*>(h); }

// The attached, present card of a handle; null (and nothing logged) otherwise.
Device* card(BLUEVELVETC_HANDLE h)
{
  BlueObject* o = obj(h);
  if (!o || !o->dev || !o->dev->Present()) return nullptr;
  return o->dev.get();
}

uint32_t streamInfo(const Device& d)
{
  const auto& s = d.Desc();
  uint32_t def = (uint32_t)(s.sdiOutputs & 0xF) | (uint32_t)(s.sdiInputs & 0xF) << 4;
  return (uint32_t)d.Feature("streaminfo", def);
}

uint32_t portOf(uint32_t port) { return port & 0x3u; }

// ---------------------------------------------------------------------------
// The card's frame engines over the farm's circulation channels.
//
// A card's connectors: SDI inputs 1-4 take channels 2-5 (capture circ 0-3),
// SDI outputs 5-8 send channels 0, 1, 6, 7 (display circ 4-7), so one card
// carries input and output of the same channel at once; cable an output
// into an input with "cable=D.5>D.1".

constexpr uint32_t kNoProp = 0xFFFFFFFFu;
constexpr uint32_t kModeTag = kBlueSimModeTag;
constexpr uint64_t kTimecodeCarried = kBlueSimTimecodeCarried;
constexpr uint32_t kFifoSlots = 32;               // display ring
constexpr uint32_t kFifoFull = 24;                // no buffer is handed out above this level
constexpr uint32_t kCaptureSlots = 8;
// Card-wide genlock source word in the device's register file (one the
// driver's numbering never reaches), with a flag register once it is set.
constexpr uint32_t kGenlockReg = 0xB1E00035u, kGenlockSetReg = 0xB1E00036u;

uint32_t genlockWord(const Device& d)
{
  uint32_t set = 0, source = 0;
  if (!d.Read(kGenlockSetReg, &set) || !set || !d.Read(kGenlockReg, &source))
    source = (uint32_t)d.Feature("genlock.source", 0);
  const uint32_t ref = d.ReferenceSignal();
  const uint32_t mode = ref ? (ref & 0xFFFFu) : BLUE_INVALID_VIDEO_MODE;
  return (source & 0xFFFF0000u) | mode;
}

void setGenlockSource(Device& d, uint32_t value)
{
  const uint32_t source = value & 0xFFFF0000u;
  if ((int64_t)source == d.Feature("genlock.refuse", -1)) return;
  d.Write(kGenlockReg, source);
  d.Write(kGenlockSetReg, 1);
}

bool findProp(BLUEVELVETC_HANDLE h, int p, uint32_t* value)
{
  BlueObject* o = obj(h);
  std::lock_guard<std::mutex> g(o->propLock);
  auto it = o->props.find(p);
  if (it == o->props.end()) return false;
  *value = it->second;
  return true;
}

uint32_t propOf(BLUEVELVETC_HANDLE h, int p)
{
  uint32_t v = kNoProp;
  return findProp(h, p, &v) ? v : kNoProp;
}

void setProp(BLUEVELVETC_HANDLE h, int p, uint32_t value)
{
  BlueObject* o = obj(h);
  std::lock_guard<std::mutex> g(o->propLock);
  o->props[p] = value;
}

int outChannel(BLUEVELVETC_HANDLE h)
{
  const uint32_t v = propOf(h, BLUE_PROP_OUTPUT_CHANNEL);
  return v == kNoProp ? -1 : (int)(v & 7u);
}

int inChannel(BLUEVELVETC_HANDLE h)
{
  const uint32_t v = propOf(h, BLUE_PROP_INPUT_CHANNEL);
  return v == kNoProp ? -1 : (int)(v & 7u);
}

int displayCirc(int channel)
{
  switch (channel) {
  case 0: return 4;
  case 1: return 5;
  case 6: return 6;
  case 7: return 7;
  default: return 4 + (channel & 3);
  }
}

int captureCirc(int channel) { return channel >= 2 && channel <= 5 ? channel - 2 : 0; }

// Card memory: each channel's buffers apart; picture, VANC and HANC of a
// buffer are areas of their own whichever selector form names them.
uint32_t areaKey(BLUEVELVETC_HANDLE h, uint32_t selector)
{
  uint32_t slot = 0;
  int c = outChannel(h);
  if (c >= 0) slot = 1 + (uint32_t)c;
  else if ((c = inChannel(h)) >= 0) slot = 9 + (uint32_t)c;
  const uint32_t area = selector >> 12, buffer = selector & 0xFFFu;
  uint32_t kind;
  switch (area) {
  case 0x1: case 0x6: kind = 1; break;
  case 0x31: kind = 2; break;
  case 0x41: case 0x46: kind = 3; break;
  default: kind = 0x800u | (area & 0x7FFu); break;
  }
  return slot << 24 | kind << 12 | buffer;
}

uint32_t pictureKey(BLUEVELVETC_HANDLE h, uint32_t buffer) { return areaKey(h, (buffer & 0xFFFu) | 0x1000u); }
uint32_t hancKey(BLUEVELVETC_HANDLE h, uint32_t buffer) { return areaKey(h, (buffer & 0xFFFu) | 0x41000u); }

// HANC as this card keeps it: a header (marker, channels, samples a channel,
// the two timecode words) and the samples as 32-bit words, interleaved.
constexpr uint32_t kHancMarker = 0x43484642u;   // "BFHC"
constexpr uint32_t kHancHeader = 32;
constexpr uint32_t kHancChannels = 16;
constexpr uint32_t kHancMaxSamples = 2002;
constexpr uint32_t kHancBytes = 0x40000;

std::vector<uint8_t> hancBlock(const int32_t* samples, uint32_t channels, uint32_t n, uint64_t tc1, uint64_t tc2)
{
  std::vector<uint8_t> b(kHancHeader + (size_t)channels * n * 4);
  uint32_t head[4] = {kHancMarker, channels, n, 0};
  memcpy(b.data(), head, 16);
  memcpy(b.data() + 16, &tc1, 8);
  memcpy(b.data() + 24, &tc2, 8);
  if (n && channels) memcpy(b.data() + kHancHeader, samples, (size_t)channels * n * 4);
  return b;
}

// The header of a block in bytes (at most the HANC space); false when it is
// no block.
bool hancParse(const uint8_t* p, size_t bytes, uint32_t* channels, uint32_t* n, uint64_t* tc1, uint64_t* tc2)
{
  if (!p || bytes < kHancHeader) return false;
  uint32_t head[4];
  memcpy(head, p, 16);
  if (head[0] != kHancMarker || head[1] > kHancChannels || head[2] > kHancMaxSamples) return false;
  if (kHancHeader + (size_t)head[1] * head[2] * 4 > bytes) return false;
  *channels = head[1];
  *n = head[2];
  memcpy(tc1, p + 16, 8);
  memcpy(tc2, p + 24, 8);
  return true;
}

// Ticks a captured frame stays latched for a late request.
constexpr int64_t kCaptureGraceTicks = 2;

struct CardIo {
  std::mutex lock;
  // Capture requests by (device, input channel): buffer and the tick asked at.
  std::map<std::pair<int, int>, std::deque<std::pair<uint32_t, int64_t>>> pending;
  // Frames that came in with no request waiting, oldest first: a request
  // made within kCaptureGraceTicks of a frame's tick still gets it (the
  // capture engine latches the input's last frames); older ones are lost.
  std::map<std::pair<int, int>, std::deque<boardsim::SimFrame>> unclaimed;
  std::map<std::pair<int, int>, uint32_t> nextBuffer, uniqueId;
  // What the inputs captured, by area key: a frame moves in here as it
  // comes, and a read copies it out once (a picture is megabytes; the
  // device's frame store would copy it twice more).
  std::map<uint32_t, std::vector<uint8_t>> captured;
  // Under a real-time clock, a capturing input holds each tick until its
  // host has asked for the buffer of the next frame: a host slowed by the
  // machine slows the card instead of losing the frames it came late for.
  // The interval wait of the thread that asked last finishes the tick too
  // (it waits for the next frame, having taken this one).
  struct Follow {
    std::unique_ptr<boardsim::TickFollower> follower;
    std::thread::id asker;
    BLUEVELVETC_HANDLE handle = nullptr;   // the asker's
  };
  std::map<std::pair<int, int>, Follow> followers;
};
CardIo& io()
{
  static CardIo s;
  return s;
}

// The mode an input's signal carries (the identifier the sending output put
// on it); 46 without one.
uint32_t signalMode(BLUEVELVETC_HANDLE h)
{
  Device* d = card(h);
  if (!d) return BLUE_INVALID_VIDEO_MODE;
  const int c = inChannel(h) >= 0 ? inChannel(h) : 2;
  uint32_t a = 0, b = 0;
  d->InputVpid(captureCirc(c) + 1, &a, &b);
  return (a & 0xFFFF0000u) == kModeTag ? (a & 0xFFu) : BLUE_INVALID_VIDEO_MODE;
}

uint32_t fifoLevel(BLUEVELVETC_HANDLE h)
{
  Device* d = card(h);
  boardsim::CircStatus st;
  if (!d || outChannel(h) < 0 || !d->CircStatusOf(displayCirc(outChannel(h)), &st)) return 0;
  return st.bufferLevel;
}

void playbackRun(BLUEVELVETC_HANDLE h, bool run, bool flush)
{
  Device* d = card(h);
  const int c = outChannel(h);
  if (!d || c < 0) return;
  const int circ = displayCirc(c);
  boardsim::CircStatus st;
  d->CircStatusOf(circ, &st);
  if (run) {
    if (st.state == boardsim::kCircDisabled) {
      d->CircInit(circ, false, 0, kFifoSlots - 1);
      d->CircStart(circ);
    } else if (st.state == boardsim::kCircPaused) {
      d->CircResume(circ);
    } else if (st.state == boardsim::kCircInit) {
      d->CircStart(circ);
    }
  } else {
    if (st.state == boardsim::kCircRunning) d->CircPause(circ);
    if (flush) d->CircFlush(circ, false);
  }
}

void captureIdle(Device* d, int c);

void propertySet(BLUEVELVETC_HANDLE h, int property, uint32_t value)
{
  Device* d = card(h);
  if (d && property == BLUE_PROP_INPUT_VIDEO_ENGINE && value == 0 && inChannel(h) >= 0) captureIdle(d, inChannel(h));
  const int c = outChannel(h);
  if (!d || c < 0) return;
  if (property == BLUE_PROP_VIDEO_MODE) d->SetOutputVpid(displayCirc(c) + 1, kModeTag | (value & 0xFFu), 0);
  if (property == BLUE_PROP_VIDEO_ENGINE) {
    if (value == 4) playbackRun(h, true, false);
    else if (value == 5) d->CircStop(displayCirc(c));
  }
}

// Moves what the input captured since the last call into the buffers asked
// for: each frame fills the oldest request made before it came in; a
// frame nobody asked for is lost, as on the card.
// The caller holds io().lock; the frame's picture moves into the buffer.
void fillBuffer(Device* d, BLUEVELVETC_HANDLE h, uint32_t buffer, boardsim::SimFrame& f)
{
  if (!d->Present()) return;
  CardIo& s = io();
  s.captured[pictureKey(h, buffer)] = std::move(f.video);
  const uint32_t ch = f.audioChannels > 0 && f.audioChannels <= (int)kHancChannels ? (uint32_t)f.audioChannels : 0;
  uint32_t n = ch ? (uint32_t)(f.audio.size() / ch) : 0;
  if (n > kHancMaxSamples) n = kHancMaxSamples;
  const uint64_t tc = f.cookie & kTimecodeCarried ? (uint64_t)f.rp188[1] << 32 | f.rp188[0] : ~0ull;
  s.captured[hancKey(h, buffer)] = hancBlock(f.audio.data(), ch, n, tc, ~0ull);
}

void serviceCapture(BLUEVELVETC_HANDLE h)
{
  Device* d = card(h);
  const int c = inChannel(h);
  if (!d || c < 0) return;
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  auto& pending = s.pending[{d->Id(), c}];
  auto& unclaimed = s.unclaimed[{d->Id(), c}];
  boardsim::SimFrame f;
  while (d->CircTake(captureCirc(c), &f)) {
    // The card captures each interval into the buffer asked for last
    // before it: requests are oldest first, so that is the last one made
    // before the frame's tick.
    auto it = pending.end();
    for (auto p = pending.begin(); p != pending.end() && p->second < f.tick; ++p) it = p;
    if (it == pending.end()) {
      unclaimed.push_back(std::move(f));
      continue;
    }
    // Buffers asked for before it were overtaken and never get a frame:
    // they read as empty, so a host that asked twice in one interval waits
    // for one frame, not for a queue of them that would never drain.
    for (auto p = pending.begin(); p != it; ++p) {
      s.captured.erase(pictureKey(h, p->first));
      s.captured.erase(hancKey(h, p->first));
    }
    const uint32_t buffer = it->first;
    pending.erase(pending.begin(), it + 1);
    fillBuffer(d, h, buffer, f);
  }
  const int64_t now = boardsim::BoardSimNow();
  while (!unclaimed.empty() && unclaimed.front().tick < now - kCaptureGraceTicks) unclaimed.pop_front();
}

// Whether a capture buffer still waits for its frame (read, it holds none).
bool capturePending(BLUEVELVETC_HANDLE h, uint32_t buffer)
{
  Device* d = card(h);
  const int c = inChannel(h);
  if (!d || c < 0) return false;
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  for (const auto& p : s.pending[{d->Id(), c}])
    if (p.first == buffer) return true;
  return false;
}

int requestCapture(BLUEVELVETC_HANDLE h, uint32_t buffer)
{
  Device* d = card(h);
  if (!d) return BLUE_FAIL;
  const int c = inChannel(h) >= 0 ? inChannel(h) : 2;
  if (inChannel(h) < 0) setProp(h, BLUE_PROP_INPUT_CHANNEL, (uint32_t)c);
  const int circ = captureCirc(c);
  boardsim::CircStatus st;
  d->CircStatusOf(circ, &st);
  if (st.state == boardsim::kCircDisabled) {
    d->CircInit(circ, true, 0, kCaptureSlots - 1);
    d->CircStart(circ);
  }
  serviceCapture(h);
  // The buffer keeps what it holds until the next frame comes in; asked
  // again, it waits for a frame after this request only.
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  auto& pending = s.pending[{d->Id(), c}];
  for (auto it = pending.begin(); it != pending.end();)
    it = it->first == buffer ? pending.erase(it) : it + 1;
  // A host late for its interval: the oldest frame still latched that no
  // request took fills this buffer at once.
  auto& unclaimed = s.unclaimed[{d->Id(), c}];
  if (!unclaimed.empty() && pending.empty()) {
    fillBuffer(d, h, buffer, unclaimed.front());
    unclaimed.pop_front();
    return BLUE_OK;
  }
  pending.push_back({buffer, boardsim::BoardSimNow()});
  return BLUE_OK;
}

// The host asked for a frame: the card may tick once for each interval
// with a buffer still waiting (each tick's frame fills one). A request a latched frame
// filled at once lets the clock on by nothing.
void captureAsked(BLUEVELVETC_HANDLE h)
{
  Device* d = card(h);
  const int c = inChannel(h);
  if (!d || c < 0 || !boardsim::BoardSimClockPeriod()) return;
  const int64_t now = boardsim::BoardSimNow();
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  // Requests of one interval share its frame: one tick for each interval
  // with requests still waiting.
  int64_t waiting = 0, lastAsked = -1;
  for (const auto& p : s.pending[{d->Id(), c}])
    if (p.second != lastAsked) ++waiting, lastAsked = p.second;
  auto& follow = s.followers[{d->Id(), c}];
  follow.asker = std::this_thread::get_id();
  follow.handle = h;
  if (!follow.follower) follow.follower = std::make_unique<boardsim::TickFollower>(now - 1);
  if (waiting) follow.follower->Done(now + waiting - 1);
}

// An interval wait of the thread that asked for an input's frames, on the
// handle it asked through (a handle's properties are its caller's: other
// threads waiting on it do not read them).
void captureWaits(BLUEVELVETC_HANDLE h, int64_t now)
{
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto& [key, follow] : s.followers)
    if (follow.handle == h && follow.asker == std::this_thread::get_id() && follow.follower) follow.follower->Done(now);
}

// The input no longer captures: the clock stops waiting for its host.
void captureIdle(Device* d, int c)
{
  std::unique_ptr<boardsim::TickFollower> gone;
  CardIo& s = io();
  {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.followers.find({d->Id(), c});
    if (it == s.followers.end()) return;
    gone = std::move(it->second.follower);
    s.followers.erase(it);
  }
}

void stopCapture(BLUEVELVETC_HANDLE h)
{
  Device* d = card(h);
  const int c = inChannel(h);
  if (!d || c < 0) return;
  d->CircStop(captureCirc(c));
  captureIdle(d, c);
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  s.pending.erase({d->Id(), c});
  s.unclaimed.erase({d->Id(), c});
}

} // namespace

extern "C" {

BLUEVELVETC_HANDLE bfcFactory()
{
  ++g_live;
  return new BlueObject;
}

void bfcDestroy(BLUEVELVETC_HANDLE h)
{
  if (!h) return;
  --g_live;
  delete obj(h);
}

int bfcEnumerate(BLUEVELVETC_HANDLE h, int* count)
{
  if (!h || !count) return BLUE_FAIL;
  int n = 0;
  for (const auto& d : boardsim::BoardSimDevices(Kit::Bluefish))
    if (d->Present()) ++n;
  *count = n;
  return BLUE_OK;
}

int bfcAttach(BLUEVELVETC_HANDLE h, int deviceNumber)
{
  BlueObject* o = obj(h);
  if (!o || deviceNumber < 1) return BLUE_FAIL;
  // Present cards in driver order: a vanished card no longer counts.
  int n = 0;
  for (const auto& d : boardsim::BoardSimDevices(Kit::Bluefish)) {
    if (!d->Present()) continue;
    if (++n == deviceNumber) {
      o->dev = d;
      o->deviceNumber = deviceNumber;
      {
        std::lock_guard<std::mutex> g(o->propLock);
        o->props.clear();
      }
      d->Log("bfcAttach " + std::to_string(deviceNumber));
      return BLUE_OK;
    }
  }
  return BLUE_NO_CARD;
}

int bfcDetach(BLUEVELVETC_HANDLE h)
{
  BlueObject* o = obj(h);
  if (!o || !o->dev) return BLUE_FAIL;
  if (o->dev->Present()) o->dev->Log("bfcDetach");
  o->dev.reset();
  o->deviceNumber = 0;
  return BLUE_OK;
}

int bfcQueryCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t* value)
{
  Device* d = card(h);
  if (!d || !value) return BLUE_FAIL;
  if (d->Feature("fail.query." + std::to_string(property), 0)) return BLUE_FAIL;
  switch (property) {
  case BLUE_PROP_PRODUCT_ID: *value = (uint32_t)d->Feature("product", d->Desc().modelId); return BLUE_OK;
  case BLUE_PROP_STREAM_INFO: *value = streamInfo(*d); return BLUE_OK;
  case BLUE_PROP_VIDEO_GENLOCK_SIGNAL: *value = genlockWord(*d); return BLUE_OK;
  case BLUE_PROP_INPUT_VIDEO_MODE:
    *value = d->InputSignal(1) ? (uint32_t)d->Feature("inputmode", BLUE_INVALID_VIDEO_MODE) : BLUE_INVALID_VIDEO_MODE;
    if (*value == BLUE_INVALID_VIDEO_MODE) *value = signalMode(h);
    return BLUE_OK;
  case BLUE_PROP_PLAYBACK_FIFO_STATUS:
    if (outChannel(h) >= 0) {
      *value = fifoLevel(h);
      return BLUE_OK;
    }
    break;
  case BLUE_PROP_PLAYBACK_CURRENT_UNIQUEID: {
    // The present's id of the frame on the output now; 0 before the first.
    boardsim::CircFrameNow now;
    *value = outChannel(h) >= 0 && d->CircCurrent(displayCirc(outChannel(h)), &now) ? (uint32_t)now.cookie : 0;
    return BLUE_OK;
  }
  default: break;
  }
  uint32_t v = 0;
  const bool set = findProp(h, property, &v);
  if (!set && property == BLUE_PROP_CAPTURE_BUFFERS) {
    *value = (uint32_t)d->Feature("capturebuffers", 4);
    return BLUE_OK;
  }
  *value = set ? v : 0;
  return BLUE_OK;
}

int bfcSetCardProperty32(BLUEVELVETC_HANDLE h, int property, uint32_t value)
{
  Device* d = card(h);
  if (!d) return BLUE_FAIL;
  if (d->Feature("fail.set." + std::to_string(property), 0)) return BLUE_FAIL;
  setProp(h, property, value);
  d->Log("bfcSetCardProperty32 " + std::to_string(property) + "=" + std::to_string(value));
  if (property == BLUE_PROP_VIDEO_GENLOCK_SIGNAL) setGenlockSource(*d, value);
  propertySet(h, property, value);
  return BLUE_OK;
}

int bfcGetCardSerialNumber(BLUEVELVETC_HANDLE h, char* buffer, uint32_t length)
{
  Device* d = card(h);
  if (!d || !buffer || length == 0) return BLUE_FAIL;
  snprintf(buffer, length, "%llu", (unsigned long long)d->Desc().serial);
  return BLUE_OK;
}

int bfcGetCardFwVersion(BLUEVELVETC_HANDLE h, uint32_t* version)
{
  Device* d = card(h);
  if (!d || !version) return BLUE_FAIL;
  *version = (uint32_t)d->Feature("firmware", d->Desc().driver[0]);
  return BLUE_OK;
}

int bfcQueryCardType(BLUEVELVETC_HANDLE h, int* cardType, int)
{
  Device* d = card(h);
  if (!d || !cardType) return BLUE_FAIL;
  *cardType = (int)d->Feature("cardtype", 33);
  return BLUE_OK;
}

const char* bfcUtilsGetStringForBlueProductId(uint32_t productId)
{
  switch (productId) {
  case 4: return "Epoch Neutron";
  case 5: return "Epoch Supernova";
  case 6: return "Epoch Supernova 2i2o";
  case 26: return "Kronos K8";
  case 27: return "Kronos 8 inputs";
  case 28: return "Kronos 8 outputs";
  default: return "Unknown product";
  }
}

const char* bfcUtilsGetStringForCardType(int cardType)
{
  switch (cardType) {
  case 7: return "Deepblue LT";
  case 9: return "Epoch 2K";
  case 33: return "Super Nova";
  case 39: return "Kronos K8";
  default: return "Unknown card";
  }
}

int bfcSerialPortWrite(BLUEVELVETC_HANDLE h, uint32_t port, const uint8_t* data, uint32_t length)
{
  Device* d = card(h);
  if (!d || (!data && length)) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& out = s.out[{d->Id(), portOf(port)}];
  out.insert(out.end(), data, data + length);
  return (int)length;
}

int bfcSerialPortWaitForInputData(BLUEVELVETC_HANDLE h, uint32_t port, uint32_t* available)
{
  Device* d = card(h);
  if (!d || !available) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.in.find({d->Id(), portOf(port)});
  *available = it == s.in.end() ? 0 : (uint32_t)it->second.size();
  return BLUE_OK;
}

int bfcSerialPortRead(BLUEVELVETC_HANDLE h, uint32_t port, uint8_t* buffer, uint32_t length)
{
  Device* d = card(h);
  if (!d || (!buffer && length)) return BLUE_FAIL;
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& in = s.in[{d->Id(), portOf(port)}];
  uint32_t n = 0;
  for (; n < length && !in.empty(); ++n) {
    buffer[n] = in.front();
    in.pop_front();
  }
  return (int)n;
}

} // extern "C"

void BlueSimSerialFeed(int deviceId, uint32_t port, const std::vector<uint8_t>& bytes)
{
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto& in = s.in[{deviceId, portOf(port)}];
  in.insert(in.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> BlueSimSerialSent(int deviceId, uint32_t port)
{
  SerialFifos& s = serial();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.out.find({deviceId, portOf(port)});
  return it == s.out.end() ? std::vector<uint8_t>() : it->second;
}

int BlueSimLiveHandles() { return g_live.load(); }

void BlueSimReset()
{
  {
    SerialFifos& s = serial();
    std::lock_guard<std::mutex> g(s.lock);
    s.in.clear();
    s.out.clear();
  }
  CardIo& c = io();
  std::lock_guard<std::mutex> g(c.lock);
  c.pending.clear();
  c.unclaimed.clear();
  c.nextBuffer.clear();
  c.uniqueId.clear();
}

namespace {

struct ModeRaster {
  uint32_t width, height;
  bool interlaced;
};

// Rasters of the driver's modes (see the board's mode table).
bool rasterOf(uint32_t mode, ModeRaster* r)
{
  switch (mode) {
  case 0: *r = {720, 576, true}; return true;
  case 1: *r = {720, 486, true}; return true;
  case 2: case 3: case 16: case 17: case 18: case 29: case 30: case 31: *r = {1280, 720, false}; return true;
  case 4: case 5: case 8: case 9: case 10: case 23: case 24: case 25: *r = {1920, 1080, mode >= 8 && mode <= 10}; return true;
  case 6: case 7: case 11: case 12: case 13: case 26: case 27: case 28: case 42: *r = {1920, 1080, false}; return true;
  case 14: case 15: *r = {2048, 1556, false}; return true;
  case 19: case 20: case 21: case 22: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40:
  case 41: case 43: *r = {2048, 1080, false}; return true;
  default: return false;
  }
}

// Bytes of one line of w pixels in a memory format; 0 for an unknown one.
uint32_t lineBytes(uint32_t mf, uint32_t w)
{
  switch (mf) {
  case 1: case 3: return (w + 47) / 48 * 128;   // 10-bit 4:2:2, 6 pixels in 16 bytes
  case 2: case 8: return 2 * w;
  case 0: case 4: case 5: case 6: case 7: return 4 * w;
  case 9: return 3 * w;
  case 10: case 18: return 6 * w;
  case 11: case 19: return 8 * w;
  default: return 0;
  }
}

} // namespace

extern "C" {

int bfcGetVideoWidth(uint32_t mode, uint32_t* width)
{
  ModeRaster r;
  if (!width || !rasterOf(mode, &r)) return BLUE_FAIL;
  *width = r.width;
  return BLUE_OK;
}

int bfcGetVideoHeight(uint32_t mode, uint32_t update, uint32_t* lines)
{
  ModeRaster r;
  if (!lines || !rasterOf(mode, &r)) return BLUE_FAIL;
  *lines = update == 0 && r.interlaced ? r.height / 2 : r.height;
  return BLUE_OK;
}

int bfcGetVideoBytesPerLine(uint32_t mode, uint32_t, uint32_t memoryFormat, uint32_t* bytes)
{
  ModeRaster r;
  if (!bytes || !rasterOf(mode, &r) || lineBytes(memoryFormat, r.width) == 0) return BLUE_FAIL;
  *bytes = lineBytes(memoryFormat, r.width);
  return BLUE_OK;
}

int bfcGetVideoBytesPerFrame(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes)
{
  uint32_t bpl = 0, lines = 0;
  if (!bytes || bfcGetVideoBytesPerLine(mode, update, memoryFormat, &bpl) != BLUE_OK ||
      bfcGetVideoHeight(mode, update, &lines) != BLUE_OK)
    return BLUE_FAIL;
  *bytes = bpl * lines;
  return BLUE_OK;
}

int bfcGetVideoBytesPerFrameGolden(uint32_t mode, uint32_t update, uint32_t memoryFormat, uint32_t* bytes)
{
  uint32_t b = 0;
  if (!bytes || bfcGetVideoBytesPerFrame(mode, update, memoryFormat, &b) != BLUE_OK) return BLUE_FAIL;
  *bytes = (b + 4095u) & ~4095u;
  return BLUE_OK;
}

int bfcGetVancHeight(uint32_t mode, uint32_t update, uint32_t* lines)
{
  ModeRaster r;
  if (!lines || !rasterOf(mode, &r)) return BLUE_FAIL;
  uint32_t l = r.height == 486 ? 20 : r.height == 576 ? 22 : r.height == 720 ? 25 : 41;
  *lines = update == 0 && r.interlaced ? l / 2 : l;
  return BLUE_OK;
}

} // extern "C"

extern "C" {

int bfcGetVideoInfo(uint32_t mode, uint32_t update, uint32_t, uint32_t* a, uint32_t* height, uint32_t* width,
                    uint32_t* b, uint32_t* c)
{
  uint32_t w = 0, lines = 0;
  if (bfcGetVideoWidth(mode, &w) != BLUE_OK || bfcGetVideoHeight(mode, update, &lines) != BLUE_OK) return BLUE_FAIL;
  if (a) *a = 0;
  if (b) *b = 0;
  if (c) *c = 0;
  if (height) *height = lines;
  if (width) *width = w;
  return BLUE_OK;
}

static int logged(BLUEVELVETC_HANDLE h, const std::string& line)
{
  Device* d = card(h);
  if (!d) return BLUE_FAIL;
  d->Log(line);
  return BLUE_OK;
}

int bfcVideoPlaybackStop(BLUEVELVETC_HANDLE h, int wait, int flush)
{
  if (logged(h, "bfcVideoPlaybackStop " + std::to_string(wait) + " " + std::to_string(flush)) != BLUE_OK) return BLUE_FAIL;
  // The FIFO stops moving; the frames it holds stay on the card.
  playbackRun(h, false, false);
  return BLUE_OK;
}

int bfcVideoPlaybackStart(BLUEVELVETC_HANDLE h, int step, int loop)
{
  if (logged(h, "bfcVideoPlaybackStart " + std::to_string(step) + " " + std::to_string(loop)) != BLUE_OK) return BLUE_FAIL;
  playbackRun(h, true, false);
  return BLUE_OK;
}

int bfcVideoCaptureStop(BLUEVELVETC_HANDLE h)
{
  if (logged(h, "bfcVideoCaptureStop") != BLUE_OK) return BLUE_FAIL;
  stopCapture(h);
  return BLUE_OK;
}

int bfcUtilsSetMR2Routing(BLUEVELVETC_HANDLE h, uint32_t source, uint32_t destination, uint32_t linkType)
{
  return logged(h, "bfcUtilsSetMR2Routing " + std::to_string(source) + " " + std::to_string(destination) + " " +
                       std::to_string(linkType));
}

int bfcRenderBufferCapture(BLUEVELVETC_HANDLE h, uint32_t buffer)
{
  if (logged(h, "bfcRenderBufferCapture " + std::to_string(buffer & 0xFFFu)) != BLUE_OK) return BLUE_FAIL;
  const int rc = requestCapture(h, buffer & 0xFFFu);
  if (rc == BLUE_OK) captureAsked(h);
  return rc;
}

int bfcDmaWriteToCardAsync(BLUEVELVETC_HANDLE h, const void* source, uint32_t bytes, void*, uint32_t selector,
                           uint32_t offset)
{
  Device* d = card(h);
  if (!d || (!source && bytes) || offset || bytes > kBlueDmaMaxBytes) return BLUE_FAIL;
  d->Log("bfcDmaWriteToCardAsync " + std::to_string(selector) + " " + std::to_string(bytes));
  return d->WriteFrame(areaKey(h, selector), source, bytes) ? BLUE_OK : BLUE_FAIL;
}

int bfcDmaReadFromCardAsync(BLUEVELVETC_HANDLE h, void* destination, uint32_t bytes, void*, uint32_t selector,
                            uint32_t offset)
{
  Device* d = card(h);
  if (!d || (!destination && bytes) || offset || bytes > kBlueDmaMaxBytes) return BLUE_FAIL;
  d->Log("bfcDmaReadFromCardAsync " + std::to_string(selector) + " " + std::to_string(bytes));
  serviceCapture(h);
  // A capture buffer asked for again holds no frame until its frame comes.
  if (outChannel(h) < 0 && capturePending(h, selector & 0xFFFu)) return 0;
  if (outChannel(h) < 0) {
    CardIo& s = io();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.captured.find(areaKey(h, selector));
    if (it != s.captured.end()) {
      const size_t n = it->second.size() < bytes ? it->second.size() : bytes;
      if (n) memcpy(destination, it->second.data(), n);
      return (int)n;
    }
  }
  const std::vector<uint8_t> area = d->FrameData(areaKey(h, selector));
  const size_t n = area.size() < bytes ? area.size() : bytes;
  if (n) memcpy(destination, area.data(), n);
  return (int)n;
}

static int waitSync(BLUEVELVETC_HANDLE h, uint32_t* counter)
{
  Device* d = card(h);
  if (!d || !counter) return BLUE_FAIL;
  const int64_t now = boardsim::BoardSimNow();
  if (d->Feature("sync.step", 0)) {
    // A farm stepped by its waits: each interval wait is the next tick.
    boardsim::BoardSimTick();
  } else {
    captureWaits(h, now);
    if (!boardsim::BoardSimWaitTick(now, (int)d->Feature("sync.timeout.ms", 2000))) return BLUE_FAIL;
  }
  if (!d->Present()) return BLUE_FAIL;
  *counter = (uint32_t)boardsim::BoardSimNow();
  return BLUE_OK;
}

int bfcWaitVideoInputSync(BLUEVELVETC_HANDLE h, uint32_t, uint32_t* counter) { return waitSync(h, counter); }
int bfcWaitVideoOutputSync(BLUEVELVETC_HANDLE h, uint32_t, uint32_t* counter) { return waitSync(h, counter); }

} // extern "C"

namespace {
void clearArea(Device* d, uint32_t key)
{
  static const uint8_t none = 0;
  d->WriteFrame(key, &none, 0);
}
} // namespace

extern "C" {

int bfcVideoPlaybackAllocate(BLUEVELVETC_HANDLE h, void** address, uint32_t* bufferId, uint32_t* underrun)
{
  Device* d = card(h);
  const int c = outChannel(h);
  if (!d || c < 0 || !bufferId) return BLUE_FAIL;
  if (address) *address = nullptr;
  const int circ = displayCirc(c);
  // The card's count of frames its output dropped: ticks it found nothing
  // queued and ticks it missed a queued frame.
  if (underrun) *underrun = (uint32_t)(d->UnderrunTicks(circ).size() + d->MissedTicks(circ).size());
  boardsim::CircStatus st;
  d->CircStatusOf(circ, &st);
  if (st.state == boardsim::kCircDisabled) {
    d->CircInit(circ, false, 0, kFifoSlots - 1);
    d->CircStatusOf(circ, &st);
  }
  if (st.bufferLevel >= kFifoFull) {
    *bufferId = 0xFFFFFFFFu;
    return 1;
  }
  CardIo& s = io();
  std::lock_guard<std::mutex> g(s.lock);
  uint32_t& next = s.nextBuffer[{d->Id(), c}];
  *bufferId = 0x400u | (uint32_t)c << 5 | (next++ % kFifoSlots);
  return BLUE_OK;
}

int bfcVideoPlaybackPresent(BLUEVELVETC_HANDLE h, uint32_t* uniqueId, uint32_t buffer, uint32_t repeat, uint32_t,
                            uint32_t odd)
{
  Device* d = card(h);
  const int c = outChannel(h);
  if (!d || c < 0) return BLUE_FAIL;
  d->Log("bfcVideoPlaybackPresent " + std::to_string(buffer & 0xFFFu) + " " + std::to_string(repeat) + " " +
         std::to_string(odd));
  boardsim::SimFrame f;
  f.video = d->FrameData(pictureKey(h, buffer));
  const std::vector<uint8_t> hanc = d->FrameData(hancKey(h, buffer));
  uint32_t channels = 0, n = 0;
  uint64_t tc1 = ~0ull, tc2 = ~0ull;
  f.audioChannels = (int)kHancChannels;
  if (hancParse(hanc.data(), hanc.size(), &channels, &n, &tc1, &tc2)) {
    f.audio.assign((size_t)n * kHancChannels, 0);
    const int32_t* in = reinterpret_cast<const int32_t*>(hanc.data() + kHancHeader);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < channels; ++k) f.audio[(size_t)i * kHancChannels + k] = in[(size_t)i * channels + k];
    if (tc1 != ~0ull) {
      f.rp188[0] = (uint32_t)tc1;
      f.rp188[1] = (uint32_t)(tc1 >> 32);
      f.cookie |= kTimecodeCarried;
    }
  }
  clearArea(d, pictureKey(h, buffer));
  clearArea(d, hancKey(h, buffer));
  uint32_t id = 0;
  {
    CardIo& s = io();
    std::lock_guard<std::mutex> g(s.lock);
    id = ++s.uniqueId[{d->Id(), c}];
  }
  f.cookie |= id;
  // Shown for `repeat` intervals: the sound goes with the first only.
  const int circ = displayCirc(c);
  const uint32_t times = repeat ? repeat : 1;
  uint32_t put = 0;
  for (uint32_t i = 0; i < times; ++i) {
    boardsim::SimFrame copy = f;
    if (i) copy.audio.clear();
    if (!d->CircPut(circ, std::move(copy))) break;
    ++put;
  }
  if (uniqueId) *uniqueId = id;
  return put ? BLUE_OK : BLUE_FAIL;
}

int bfcVideoPlaybackRelease(BLUEVELVETC_HANDLE h, uint32_t buffer)
{
  Device* d = card(h);
  if (!d || outChannel(h) < 0) return BLUE_FAIL;
  clearArea(d, pictureKey(h, buffer));
  clearArea(d, hancKey(h, buffer));
  return BLUE_OK;
}

void* bfcSyncInfoCreate(BLUEVELVETC_HANDLE h)
{
  static int token;
  return card(h) ? &token : nullptr;
}

int bfcSyncInfoWait(BLUEVELVETC_HANDLE h, void* sync, uint32_t)
{
  // Transfers here are done when their call returns.
  return card(h) && sync ? BLUE_OK : BLUE_FAIL;
}

int bfcSyncInfoDelete(BLUEVELVETC_HANDLE, void*) { return BLUE_OK; }

int bfcGetVancBytesPerFrame(int, uint32_t mode, uint32_t memoryFormat, uint32_t* bytes)
{
  ModeRaster r;
  uint32_t lines = 0;
  if (!bytes || !rasterOf(mode, &r) || bfcGetVancHeight(mode, 1, &lines) != BLUE_OK) return BLUE_FAIL;
  const uint32_t bpl = lineBytes(memoryFormat, r.width);
  if (!bpl) return BLUE_FAIL;
  *bytes = lines * bpl;
  return BLUE_OK;
}

int bfcEncodeHancFrameEx(BLUEVELVETC_HANDLE h, int, void* record, const void* samples, uint32_t channels,
                         uint32_t samplesPerChannel, uint32_t sampleType, uint32_t)
{
  Device* d = card(h);
  if (!d || !record || channels > kHancChannels || samplesPerChannel > kHancMaxSamples ||
      (!samples && samplesPerChannel && channels))
    return BLUE_FAIL;
  uint8_t* rec = static_cast<uint8_t*>(record);
  void* hanc = nullptr;
  uint64_t tc1 = 0, tc2 = 0;
  memcpy(&hanc, rec + kBlueHancEncHanc, sizeof hanc);
  memcpy(&tc1, rec + kBlueHancEncTc1, 8);
  memcpy(&tc2, rec + kBlueHancEncTc2, 8);
  if (!hanc) return BLUE_FAIL;
  const size_t count = (size_t)channels * samplesPerChannel;
  std::vector<int32_t> words(count);
  if (sampleType == kBlueHancSample16) {
    const int16_t* in = static_cast<const int16_t*>(samples);
    for (size_t i = 0; i < count; ++i) words[i] = (int32_t)((uint32_t)(uint16_t)in[i] << 16);
  } else if (count) {
    memcpy(words.data(), samples, count * 4);
  }
  const std::vector<uint8_t> b = hancBlock(words.data(), channels, samplesPerChannel, tc1, tc2);
  memcpy(hanc, b.data(), b.size());
  return BLUE_OK;
}

int bfcDecodeHancFrameEx(BLUEVELVETC_HANDLE h, int, const void* hanc, void* record)
{
  Device* d = card(h);
  if (!d || !hanc || !record) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(hanc);
  uint32_t channels = 0, n = 0;
  uint64_t tc1 = ~0ull, tc2 = ~0ull;
  if (!hancParse(p, kHancBytes, &channels, &n, &tc1, &tc2)) return 0;
  uint8_t* rec = static_cast<uint8_t*>(record);
  void* out = nullptr;
  uint32_t mask = 0, type = 0, most = 0;
  memcpy(&out, rec + kBlueHancDecBuffer, sizeof out);
  memcpy(&mask, rec + kBlueHancDecMask, 4);
  memcpy(&type, rec + kBlueHancDecSampleType, 4);
  memcpy(&most, rec + kBlueHancDecMaxSamples, 4);
  if (!out) return 0;
  if (most == 0 || most > kHancMaxSamples) most = kHancMaxSamples;
  if (n > most) n = most;
  // Channel slots of the mask: bits 0-7 and 10-17 are channels 1-16.
  uint32_t slots[kHancChannels];
  uint32_t used = 0;
  for (uint32_t k = 0; k < kHancChannels; ++k)
    if (mask >> (k < 8 ? k : k + 2) & 1u) slots[used++] = k;
  const int32_t* in = reinterpret_cast<const int32_t*>(p + kHancHeader);
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < used; ++j) {
      const uint32_t k = slots[j];
      const int32_t v = k < channels ? in[(size_t)i * channels + k] : 0;
      const size_t at = (size_t)i * used + j;
      if (type == kBlueHancSample16) static_cast<int16_t*>(out)[at] = (int16_t)(v >> 16);
      else static_cast<int32_t*>(out)[at] = v;
    }
  const uint32_t count = n * used;
  memcpy(rec + kBlueHancDecCount, &count, 4);
  memcpy(rec + kBlueHancDecTc1, &tc1, 8);
  memcpy(rec + kBlueHancDecTc2, &tc2, 8);
  return 1;
}

} // extern "C"
