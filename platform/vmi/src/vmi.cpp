// The receive modules: one thread per input, each reading its socket in
// batches (recvmmsg) and building frames the callback is told about.
#include "vmi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtpsequence.h"

namespace {

struct Frame {
  int32_t refs = 1;
  int32_t kind = 0;
  uint64_t timestamp = 0;
  int32_t width = 0, height = 0, channels = 0, rateCode = 2, frate = 0, fformat = 0, lost = 0, cf = 0;
  std::unique_ptr<uint8_t[]> data;
  size_t bytes = 0;
  std::vector<libVMI_audio_mark> marks;  // audio
  bool cutAtPicture = false;             // audio: cut by the picture of cutPicture's RTP time
  uint32_t cutPicture = 0;
};

std::mutex g_framesLock;
std::map<int32_t, std::shared_ptr<Frame>> g_frames;
int32_t g_nextFrame = 1;

int32_t publish(std::shared_ptr<Frame> f)
{
  std::lock_guard<std::mutex> g(g_framesLock);
  int32_t id = g_nextFrame++;
  if (g_nextFrame <= 0) g_nextFrame = 1;
  g_frames[id] = std::move(f);
  return id;
}

std::shared_ptr<Frame> findFrame(int32_t id)
{
  std::lock_guard<std::mutex> g(g_framesLock);
  auto it = g_frames.find(id);
  return it == g_frames.end() ? nullptr : it->second;
}

uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

// The RTP header's fixed part, CSRCs, extension and padding taken off.
struct Rtp {
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

bool parseRtp(const uint8_t* p, size_t n, Rtp& r)
{
  if (n < 12 || (p[0] >> 6) != 2) return false;
  size_t off = 12 + 4u * (p[0] & 0x0F);
  if (p[0] & 0x10) {
    if (n < off + 4) return false;
    off += 4 + 4u * be16(p + off + 2);
  }
  size_t end = n;
  if (p[0] & 0x20) {
    if (n == 0 || p[n - 1] > n) return false;
    end -= p[n - 1];
  }
  if (off > end) return false;
  r.marker = (p[1] & 0x80) != 0;
  r.sequence = be16(p + 2);
  r.timestamp = be32(p + 4);
  r.payload = p + off;
  r.size = end - off;
  return true;
}

// Frame-rate codes by the RTP clock's ticks (90 kHz) between pictures.
struct RateCode {
  uint32_t lo, hi;
  int32_t code;
};
constexpr RateCode kRates[] = {
    {1499, 1500, 16}, {1501, 1502, 17}, {1799, 1801, 18}, {2999, 3000, 22}, {3002, 3004, 23},
    {3599, 3601, 24}, {3749, 3750, 20}, {3753, 3754, 21},
};

int32_t rateCodeOf(uint32_t ticks)
{
  for (const RateCode& r : kRates)
    if (ticks >= r.lo && ticks <= r.hi) return r.code;
  return 0;
}

struct Input {
  std::string type;
  uint16_t port = 0;
  std::string ip, group, iface;
};

struct Module;

// RFC 4175 picture under assembly. The first complete picture gives the
// size; from then on every segment lands at its place in the frame.
struct VideoState {
  int32_t width = 0, height = 0;  // known size (0: learning)
  bool interlaced = false;
  std::unique_ptr<uint8_t[]> buf;
  size_t bufBytes = 0;
  bool active = false;
  bool firstFieldDone = false;
  uint32_t timestamp = 0, prevTimestamp = 0;
  bool havePrev = false;
  // The rate the times between pictures gave, and the time of a picture
  // at it; a time of whole periods more waits for a second picture.
  int32_t rateCode = 0;
  uint32_t rateStep = 0;
  bool multipleSeen = false;
  size_t filled = 0;
  uint32_t maxRow = 0, maxPixel = 0;
  bool field2 = false;
  bool bad = false;
  uint32_t outside = 0;
  RtpSequence seq;
  uint32_t missing = 0;  // packets the picture under assembly lost
  // Packets of the picture under assembly that came, and of the last one
  // completed by sequence (those that came and those it lost).
  uint32_t packets = 0, lastPackets = 0;
};

struct AudioState {
  std::vector<uint8_t> acc;
  uint32_t firstTimestamp = 0;
  uint32_t lastTimestamp = 0;
  size_t lastSize = 0;
  bool haveLast = false;
  int32_t channels = 0;
  RtpSequence seq;
  std::vector<libVMI_audio_mark> marks;  // of the bytes in acc
};

// ST 2022-6 frame under assembly: the whole SDI raster, 1,376 bytes a
// packet in sequence order from the packet after a marker.
struct SdiState {
  std::vector<uint8_t> raster;
  std::vector<bool> got;      // packets of the raster that came
  size_t packets = 0;
  bool active = false;        // a frame's first packet was seen
  uint16_t firstSequence = 0;
  uint16_t nextFirst = 0;     // the packet after the last marker: the next frame's first
  uint32_t timestamp = 0;
  int32_t frame = 0, frate = 0, cf = 0;
  RtpSequence seq;
};

struct Module {
  libVMI_callback callback = nullptr;
  void* context = nullptr;
  std::vector<Input> inputs;
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::atomic<bool> running{false};
  bool hasVideo = false;
  VideoState video;
  SdiState sdi;
  std::mutex audioLock;
  AudioState audio;
  std::atomic<int32_t> lost{0};
  std::atomic<uint32_t> kernelDrops{0};
  std::atomic<uint64_t> seqLost{0}, reordered{0}, duplicates{0}, damaged{0}, audioPackets{0}, videoPackets{0};
  // Counts the packet's place in its flow's sequence: packets skipped
  // before it, or one that fills a gap.
  void noteGap(int gap)
  {
    if (gap > 0) seqLost += (uint64_t)gap;
    if (gap == RtpSequence::kFilled) reordered++;
  }
};

std::mutex g_modulesLock;
std::map<int32_t, std::shared_ptr<Module>> g_modules;
int32_t g_nextModule = 0;

std::shared_ptr<Module> findModule(int32_t id)
{
  std::lock_guard<std::mutex> g(g_modulesLock);
  auto it = g_modules.find(id);
  return it == g_modules.end() ? nullptr : it->second;
}

void announce(Module& m, std::shared_ptr<Frame> f)
{
  f->lost = m.lost.load() + (int32_t)m.kernelDrops.load();
  int32_t id = publish(std::move(f));
  m.callback(m.context, VMI_EVENT_FRAME, 0, 0, id);
}

// Hands out the audio gathered so far as one frame (audio lock held);
// `picture` is the RTP time of the picture whose completion cuts it.
void cutAudio(Module& m, const uint32_t* picture = nullptr)
{
  AudioState& a = m.audio;
  if (a.acc.empty() || a.channels <= 0) return;
  size_t frameBytes = (size_t)a.channels * 3;
  size_t whole = a.acc.size() / frameBytes * frameBytes;
  if (!whole) return;
  auto f = std::make_shared<Frame>();
  f->kind = 2;
  f->timestamp = a.firstTimestamp;
  f->channels = a.channels;
  f->data.reset(new uint8_t[whole]);
  memcpy(f->data.get(), a.acc.data(), whole);
  f->bytes = whole;
  f->cutAtPicture = picture != nullptr;
  f->cutPicture = picture ? *picture : 0;
  a.acc.erase(a.acc.begin(), a.acc.begin() + (ptrdiff_t)whole);
  a.firstTimestamp = a.lastTimestamp + (uint32_t)(a.lastSize / frameBytes) - (uint32_t)(a.acc.size() / frameBytes);
  // The marks of the bytes handed out go with them; what stays begins
  // with a mark of its own.
  size_t k = 0;
  while (k < a.marks.size() && a.marks[k].offset < whole) k++;
  f->marks.assign(a.marks.begin(), a.marks.begin() + (ptrdiff_t)k);
  a.marks.erase(a.marks.begin(), a.marks.begin() + (ptrdiff_t)k);
  for (libVMI_audio_mark& mk : a.marks) mk.offset -= (uint32_t)whole;
  if (!a.acc.empty() && (a.marks.empty() || a.marks.front().offset))
    a.marks.insert(a.marks.begin(), libVMI_audio_mark{0, a.firstTimestamp});
  announce(m, std::move(f));
}

constexpr uint32_t kMaxWidth = 8192, kMaxLines = 4320;
constexpr size_t kAudioCap = 48000u * 64u * 3u;  // a second of 64 channels

void onAudioPacket(Module& m, const Rtp& r)
{
  std::lock_guard<std::mutex> g(m.audioLock);
  AudioState& a = m.audio;
  m.audioPackets++;
  m.noteGap(a.seq.note(r.sequence, 0, false));
  if (r.size == 0 || r.size % 3) {
    m.lost++;
    return;
  }
  // L24 carries no channel count: samples per packet are the timestamp step.
  if (a.haveLast && a.channels == 0) {
    uint32_t step = r.timestamp - a.lastTimestamp;
    size_t samples = a.lastSize / 3;
    if (step > 0 && step <= 4096 && samples % step == 0 && samples / step <= 64) a.channels = (int32_t)(samples / step);
  }
  if (a.acc.empty()) a.firstTimestamp = r.timestamp;
  if (a.acc.size() + r.size > kAudioCap) {
    a.acc.clear();
    a.marks.clear();
    a.firstTimestamp = r.timestamp;
    m.lost++;
  }
  // The packet's time where it does not follow on from the one before.
  const bool follows = !a.acc.empty() && a.channels > 0 &&
                       r.timestamp == a.lastTimestamp + (uint32_t)(a.lastSize / ((size_t)a.channels * 3));
  if (!follows) a.marks.push_back({(uint32_t)a.acc.size(), r.timestamp});
  a.acc.insert(a.acc.end(), r.payload, r.payload + r.size);
  a.lastTimestamp = r.timestamp;
  a.lastSize = r.size;
  a.haveLast = true;
  if (a.channels > 0 && (!m.hasVideo || a.acc.size() >= 8 * 1920u * (size_t)a.channels * 3))
    if (a.acc.size() >= 1920u * (size_t)a.channels * 3) cutAudio(m);
}

void resetPicture(VideoState& v, uint32_t ts)
{
  v.active = true;
  v.firstFieldDone = false;
  v.timestamp = ts;
  v.filled = 0;
  v.maxRow = 0;
  v.maxPixel = 0;
  v.field2 = false;
  v.bad = false;
  v.outside = 0;
  v.missing = 0;
  v.packets = 0;
}

// The rate code of a picture from the time since the one before. Two or
// more whole periods of the rate known are pictures lost on the way as
// often as a new rate: such a picture names none (the receiver keeps its
// rate, and a capture waits for the next picture) until a second picture in
// a row gives the same.
int32_t rateOfStep(VideoState& v, uint32_t step)
{
  int32_t code = rateCodeOf(step);
  if (code && v.rateCode && code != v.rateCode && v.rateStep && !v.multipleSeen) {
    const uint32_t k = (step + v.rateStep / 2) / v.rateStep;
    const uint32_t whole = k * v.rateStep;
    if (k >= 2 && (step > whole ? step - whole : whole - step) <= 2 * k) {
      v.multipleSeen = true;
      return 0;
    }
  }
  if (code) {
    v.rateCode = code;
    v.rateStep = step;
    v.multipleSeen = false;
  }
  return code;
}

void completePicture(Module& m)
{
  VideoState& v = m.video;
  v.active = false;
  uint32_t lines = v.maxRow + 1;
  bool inter = v.field2;
  int32_t w = (int32_t)v.maxPixel, h = (int32_t)(inter ? lines * 2 : lines);
  uint32_t step = v.havePrev ? v.timestamp - v.prevTimestamp : 0;
  v.prevTimestamp = v.timestamp;
  v.havePrev = true;
  v.lastPackets = v.packets + v.missing;
  if (v.missing) {
    // Its lost packets left holes: not handed on, nor taken as a size.
    m.damaged++;
    m.lost++;
    return;
  }
  // A whole picture of another extent (the sender changed its format,
  // larger or smaller): it serves to learn the new size, as the first did.
  if (v.buf && (w != v.width || h != v.height || inter != v.interlaced)) v.buf.reset();
  if (!v.buf) {
    // A new picture size: this one served to learn it.
    v.width = w;
    v.height = h;
    v.interlaced = inter;
    v.bufBytes = (size_t)w * (size_t)h * 5 / 2;
    v.buf.reset(w > 0 && h > 0 ? new uint8_t[v.bufBytes] : nullptr);
    return;
  }
  if (v.bad || v.filled != v.bufBytes) {
    m.lost++;
    return;
  }
  auto f = std::make_shared<Frame>();
  f->kind = 1;
  f->timestamp = v.timestamp;
  f->width = w;
  f->height = h;
  f->frate = rateOfStep(v, step);
  f->fformat = inter ? 16 : 33;
  f->bytes = v.bufBytes;
  f->data = std::move(v.buf);
  v.buf.reset(new uint8_t[v.bufBytes]);
  {
    std::lock_guard<std::mutex> g(m.audioLock);
    const uint32_t ts = (uint32_t)v.timestamp;
    cutAudio(m, &ts);
  }
  announce(m, std::move(f));
}

void onVideoPacket(Module& m, const Rtp& r)
{
  VideoState& v = m.video;
  m.videoPackets++;
  if (r.size < 2 + 6) {
    m.lost++;
    return;
  }
  // The extended sequence number's high half opens the payload.
  int gap = v.seq.note(r.sequence, be16(r.payload), true);
  if (gap == RtpSequence::kDuplicate || gap == RtpSequence::kOld) {
    // Numbers seen already, on a newer picture: a sender that started again.
    const bool open = v.active;
    if ((open || v.havePrev) && (int32_t)(r.timestamp - (open ? v.timestamp : v.prevTimestamp)) > 0) {
      v.seq.restart(r.sequence, be16(r.payload), true);
      gap = 0;
    }
  }
  m.noteGap(gap);
  if (gap == RtpSequence::kDuplicate) {
    m.duplicates++;
    return;
  }
  // A late packet of the picture completed (or dropped) last: nothing to place it in.
  if (gap == RtpSequence::kFilled && !v.active && v.havePrev && r.timestamp == v.prevTimestamp) return;
  struct Srd {
    uint16_t length, row, offset;
    bool field;
  } srd[16];
  size_t n = 0, pos = 2;
  bool more = true;
  while (more) {
    if (n == 16 || pos + 6 > r.size) {
      m.lost++;
      return;
    }
    const uint8_t* s = r.payload + pos;
    srd[n].length = be16(s);
    srd[n].field = (s[2] & 0x80) != 0;
    srd[n].row = be16(s + 2) & 0x7FFF;
    srd[n].offset = be16(s + 4) & 0x7FFF;
    more = (s[4] & 0x80) != 0;
    n++;
    pos += 6;
  }
  size_t need = pos;
  for (size_t i = 0; i < n; i++) need += srd[i].length;
  if (need > r.size) {
    m.lost++;  // lengths past the payload: nothing of it is taken
    return;
  }
  if (v.active && v.firstFieldDone) {
    if (srd[0].field) {
      // The second field (its time may be its own).
      v.firstFieldDone = false;
      v.timestamp = r.timestamp;
    } else if (!v.buf || v.maxRow + 1 != (uint32_t)v.height / 2 || v.maxPixel != (uint32_t)v.width) {
      // No second field came: a progressive picture (while learning, or
      // one not of the interlaced size known: the sender changed its scan).
      completePicture(m);
    } else {
      m.lost++;  // the second field never came
      v.active = false;
    }
  } else if (v.active && r.timestamp != v.timestamp) {
    m.lost++;  // a picture whose end never came
    v.active = false;
  }
  const bool starts = !v.active || v.filled == 0;
  const bool atTop = starts && srd[0].row == 0 && srd[0].offset == 0 && !srd[0].field;
  // Pictures none of whose packets came show only as a gap before the
  // next one's top: as many as pictures of the last one's size fill it (a
  // half-sent one's tail is less than half of one).
  if (gap > 0 && atTop && !v.active && v.lastPackets)
    m.damaged += std::min<uint64_t>(((uint64_t)gap + v.lastPackets / 2) / v.lastPackets, (uint64_t)gap);
  if (!v.active) resetPicture(v, r.timestamp);
  v.packets++;
  // Packets lost before one that begins a picture at the top belong to the
  // picture before (whose marker came, or which was dropped as half sent);
  // any other loss is this picture's.
  if (gap > 0 && !atTop)
    v.missing += (uint32_t)gap;
  else if (gap == RtpSequence::kFilled && v.missing)
    v.missing--;
  bool lastField = false;
  for (size_t i = 0; i < n; i++) {
    const Srd& s = srd[i];
    lastField = s.field;
    if (s.length % 5 || pos + s.length > r.size) {
      m.lost++;
      return;
    }
    uint32_t pixels = s.length / 5u * 2u;
    if ((uint32_t)s.offset + pixels > kMaxWidth || s.row >= kMaxLines) {
      m.lost++;  // no picture is that large
      pos += s.length;
      continue;
    }
    if (!v.buf) {
      // Learning the size: the extent of what arrives.
      if (s.field) v.field2 = true;
      if (s.row > v.maxRow) v.maxRow = s.row;
      if ((uint32_t)s.offset + pixels > v.maxPixel) v.maxPixel = s.offset + pixels;
    } else {
      uint32_t fieldLines = (uint32_t)(v.interlaced ? v.height / 2 : v.height);
      // The extent is noted also outside the known picture: it tells a
      // change of size.
      if (s.field) v.field2 = true;
      if (s.row > v.maxRow) v.maxRow = s.row;
      if ((uint32_t)s.offset + pixels > v.maxPixel) v.maxPixel = s.offset + pixels;
      if (s.row >= fieldLines || (uint32_t)s.offset + pixels > (uint32_t)v.width || (s.field && !v.interlaced)) {
        m.lost++;  // outside the known picture: dropped
        v.outside++;
      } else {
        size_t line = s.row + (s.field ? fieldLines : 0);
        size_t at = (line * (size_t)v.width + s.offset) * 5 / 2;
        memcpy(v.buf.get() + at, r.payload + pos, s.length);
        v.filled += s.length;
      }
    }
    pos += s.length;
  }
  if (r.marker) {
    // An interlaced picture ends with its second field's marker.
    // While the size is being learnt a first field's marker may end a
    // progressive picture or a field: the next packet tells.
    if (lastField || (v.buf && !v.interlaced))
      completePicture(m);
    else
      v.firstFieldDone = true;
  }
}

// SDI rasters the ST 2022-6 input knows: 1920 x 1080 interlaced (frame
// code 0x20) and progressive (0x21), 1,125 lines, their words a line by
// the rate; the active lines' words (Cb Y Cr Y ..., 3,840 a line) end each
// line, so each is a byte-aligned run of 4,800 bytes, taken as is.
constexpr size_t kSdiPayload = 1376;
constexpr uint32_t kSdiLines = 1125, kSdiActiveWords = 3840;

uint32_t sdiWordsPerLine(int32_t frate)
{
  switch (frate) {
    case 0x12: case 0x18: return 5280;                        // 50, 25
    case 0x10: case 0x11: case 0x16: case 0x17: return 4400;  // 60, 59.94, 30, 29.97
    case 0x14: case 0x15: case 0x1A: case 0x1B: return 5500;  // 24, 23.98
    default: return 0;
  }
}

void completeSdi(Module& m)
{
  SdiState& d = m.sdi;
  d.active = false;
  const uint32_t wpl = sdiWordsPerLine(d.frate);
  size_t missing = 0;
  for (size_t k = 0; k < d.packets; k++) missing += !d.got[k];
  if (!wpl || missing) {
    if (missing) m.damaged++;
    m.lost += (int32_t)(missing ? missing : 1);
    return;
  }
  const bool interlaced = d.frame == 0x20;
  auto f = std::make_shared<Frame>();
  f->kind = 1;
  f->timestamp = d.timestamp;
  f->width = 1920;
  f->height = 1080;
  f->frate = d.frate;
  f->fformat = d.frame;
  f->cf = d.cf;
  f->bytes = (size_t)1920 * 1080 * 5 / 2;
  f->data.reset(new uint8_t[f->bytes]);
  const size_t lineBytes = kSdiActiveWords * 10 / 8;
  for (uint32_t row = 0; row < 1080; row++) {
    // The first field's lines (21-560), then the second's (584-1123); a
    // progressive frame's are 42-1121.
    const uint32_t line = interlaced ? (row < 540 ? 20 + row : 583 + row - 540) : 41 + row;
    const size_t at = ((size_t)line * wpl + wpl - kSdiActiveWords) * 10 / 8;
    memcpy(f->data.get() + (size_t)row * lineBytes, d.raster.data() + at, lineBytes);
  }
  announce(m, std::move(f));
}

void onSdiPacket(Module& m, const Rtp& r)
{
  SdiState& d = m.sdi;
  m.videoPackets++;
  const int gap = d.seq.note(r.sequence, 0, false);
  m.noteGap(gap);
  if (gap == RtpSequence::kDuplicate) {
    m.duplicates++;
    return;
  }
  if (r.size < 8 + kSdiPayload) {
    m.lost++;
    return;
  }
  const uint8_t* h = r.payload;
  const uint32_t format = be32(h + 4);
  const int32_t frame = (int32_t)((format >> 20) & 0xFF), frate = (int32_t)((format >> 12) & 0xFF);
  if (!d.active) {
    // Joined part-way: the frame after the next marker is the first.
    if (r.marker) {
      d.active = true;
      d.packets = 0;
      d.nextFirst = (uint16_t)(r.sequence + 1);
    }
    return;
  }
  // A packet of a frame gone by (it came after that frame's marker).
  if ((int16_t)(uint16_t)(r.sequence - (d.packets ? d.firstSequence : d.nextFirst)) < 0) {
    m.lost++;
    // So far behind that the sequence took it for a sender that started
    // again: that sender's frames are joined at its next marker.
    if (gap == 0) {
      d.active = r.marker;
      d.packets = 0;
      d.nextFirst = (uint16_t)(r.sequence + 1);
    }
    return;
  }
  if (d.packets == 0) {
    const uint32_t wpl = sdiWordsPerLine(frate);
    if ((frame != 0x20 && frame != 0x21) || !wpl) {
      m.lost++;  // a raster this input does not know
      d.active = r.marker;
      d.nextFirst = (uint16_t)(r.sequence + 1);
      return;
    }
    const size_t bytes = (size_t)kSdiLines * wpl * 10 / 8;
    d.packets = (bytes + kSdiPayload - 1) / kSdiPayload;
    d.raster.assign(d.packets * kSdiPayload, 0);
    d.got.assign(d.packets, false);
    // Placed by sequence from the packet after the last marker, so a lost
    // first packet shifts nothing.
    d.firstSequence = d.nextFirst;
    d.timestamp = r.timestamp;
    d.frame = frame;
    d.frate = frate;
    d.cf = (be16(h + 2) >> 5) & 0xF;
  }
  int32_t k = (int16_t)(uint16_t)(r.sequence - d.firstSequence);
  if ((size_t)k >= d.packets) {
    // Past the raster: the frame's marker was lost. It ends (damaged), as
    // does each frame none of whose packets came, and this packet begins
    // placing the frame it belongs to.
    while ((size_t)k >= d.packets) {
      completeSdi(m);
      d.firstSequence = (uint16_t)(d.firstSequence + d.packets);
      k -= (int32_t)d.packets;
      d.got.assign(d.packets, false);
    }
    d.active = true;
    d.timestamp = r.timestamp;
  }
  if (frame == d.frame && frate == d.frate) {
    memcpy(d.raster.data() + (size_t)k * kSdiPayload, h + 8, kSdiPayload);
    d.got[(size_t)k] = true;
  } else {
    m.lost++;  // another format mid-frame
  }
  if (r.marker) {
    completeSdi(m);
    d.active = true;  // the next packet begins a frame
    d.packets = 0;
    d.nextFirst = (uint16_t)(r.sequence + 1);
  }
}

// One datagram of an input.
void onPacket(Module& m, bool video, bool sdi, const uint8_t* p, size_t n)
{
  Rtp r;
  if (!parseRtp(p, n, r)) {
    m.lost++;
    return;
  }
  if (sdi)
    onSdiPacket(m, r);
  else if (video)
    onVideoPacket(m, r);
  else
    onAudioPacket(m, r);
}

void receiveLoop(Module* m, size_t index)
{
  pthread_setname_np(pthread_self(), "vmiRecv");
  const int fd = m->fds[index];
  const bool video = m->inputs[index].type != "aes67", sdi = m->inputs[index].type == "smpte";
  constexpr unsigned kBatch = 64;
  constexpr size_t kMax = 9216;
  std::vector<uint8_t> bufs(kBatch * kMax);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  alignas(cmsghdr) char ctrl[kBatch][CMSG_SPACE(sizeof(uint32_t))];
  while (m->running.load()) {
    for (unsigned i = 0; i < kBatch; i++) {
      iov[i].iov_base = bufs.data() + i * kMax;
      iov[i].iov_len = kMax;
      memset(&msgs[i], 0, sizeof(msgs[i]));
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = ctrl[i];
      msgs[i].msg_hdr.msg_controllen = sizeof(ctrl[i]);
    }
    int got = recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, nullptr);
    if (got <= 0) continue;  // the receive timeout lets the flag be seen
    for (int i = 0; i < got; i++) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          uint32_t d;
          memcpy(&d, CMSG_DATA(c), sizeof(d));
          m->kernelDrops = d;
        }
      onPacket(*m, video, sdi, bufs.data() + i * kMax, msgs[i].msg_len);
    }
  }
}

int openSocket(const Input& in)
{
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof(one));
  // A sender that does not pace puts out a whole picture at once (1080p 10-bit is
  // over 4,000 packets, 2160p 17,000): the queue must hold it while
  // this reader catches up. Past net.core.rmem_max when we may
  // (SO_RCVBUFFORCE needs CAP_NET_ADMIN), else as much as it allows.
  int want = 64 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof(want)) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want));
  timeval tv{0, 50000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(in.port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  in_addr ip{};
  if (!in.group.empty()) {
    if (inet_pton(AF_INET, in.group.c_str(), &ip) != 1) {
      close(fd);
      return -1;
    }
    a.sin_addr = ip;
  } else if (!in.ip.empty() && inet_pton(AF_INET, in.ip.c_str(), &ip) == 1) {
    a.sin_addr = ip;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
  }
  if (!in.group.empty()) {
    ip_mreq mr{};
    mr.imr_multiaddr = ip;
    mr.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!in.iface.empty()) inet_pton(AF_INET, in.iface.c_str(), &mr.imr_interface);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool parseInit(const char* init, std::vector<Input>& out)
{
  std::string s = init;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "in_type") {
      out.emplace_back();
      out.back().type = value;
    } else if (!out.empty()) {
      Input& in = out.back();
      if (key == "port") {
        char* end = nullptr;
        unsigned long p = strtoul(value.c_str(), &end, 10);
        if (!end || *end || p == 0 || p > 65535) return false;
        in.port = (uint16_t)p;
      } else if (key == "ip") {
        in.ip = value;
      } else if (key == "mcastgroup") {
        in.group = value;
      } else if (key == "interface") {
        in.iface = value;
      }
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (out.empty()) return false;
  for (const Input& in : out)
    if ((in.type != "tr03" && in.type != "smpte" && in.type != "aes67") || in.port == 0) return false;
  return true;
}

}  // namespace

extern "C" {

int32_t libVMI_create_module_ext(libVMI_callback callback, const char* init, void* context)
{
  if (!callback || !init) return -1;
  auto m = std::make_shared<Module>();
  if (!parseInit(init, m->inputs)) {
    fprintf(stderr, "vmi: module refused: %s\n", init);
    return -1;
  }
  m->callback = callback;
  m->context = context;
  for (const Input& in : m->inputs)
    if (in.type == "tr03" || in.type == "smpte") m->hasVideo = true;
  std::lock_guard<std::mutex> g(g_modulesLock);
  int32_t id = g_nextModule++;
  g_modules[id] = std::move(m);
  return id;
}

int32_t libVMI_start_module(int32_t module)
{
  auto m = findModule(module);
  if (!m || m->running.load()) return -1;
  for (const Input& in : m->inputs) {
    int fd = openSocket(in);
    if (fd < 0) {
      for (int f : m->fds) close(f);
      m->fds.clear();
      return -1;
    }
    m->fds.push_back(fd);
  }
  m->running = true;
  for (size_t i = 0; i < m->inputs.size(); i++) m->threads.emplace_back(receiveLoop, m.get(), i);
  return 0;
}

int32_t libVMI_feed_packet(int32_t module, int32_t input, const uint8_t* packet, size_t size)
{
  auto m = findModule(module);
  if (!m || !packet || input < 0 || (size_t)input >= m->inputs.size() || m->running.load()) return -1;
  const std::string& type = m->inputs[(size_t)input].type;
  onPacket(*m, type != "aes67", type == "smpte", packet, size);
  return 0;
}

int32_t libVMI_stop_module(int32_t module)
{
  auto m = findModule(module);
  if (!m) return -1;
  m->running = false;
  for (std::thread& t : m->threads) t.join();
  m->threads.clear();
  for (int f : m->fds) close(f);
  m->fds.clear();
  return 0;
}

int32_t libVMI_close(int32_t module)
{
  libVMI_stop_module(module);
  std::lock_guard<std::mutex> g(g_modulesLock);
  return g_modules.erase(module) ? 0 : -1;
}

int32_t libVMI_get_frame_headers(int32_t frame, int32_t header, void* value)
{
  auto f = findFrame(frame);
  if (!f || !value) return -1;
  if (header == VMI_HDR_TIMESTAMP) {
    uint64_t t = f->timestamp;
    memcpy(value, &t, sizeof(t));
    return 0;
  }
  int32_t v;
  switch (header) {
    case VMI_HDR_KIND: v = f->kind; break;
    case VMI_HDR_WIDTH: v = f->width; break;
    case VMI_HDR_HEIGHT: v = f->height; break;
    case VMI_HDR_CHANNELS: v = f->channels; break;
    case VMI_HDR_RATE_CODE: v = f->rateCode; break;
    case VMI_HDR_PAYLOAD: v = (int32_t)f->bytes; break;
    case VMI_HDR_FRATE: v = f->frate; break;
    case VMI_HDR_FRAME: v = f->fformat; break;
    case VMI_HDR_CF: v = f->cf; break;
    case VMI_HDR_LOST: v = f->lost; break;
    case VMI_HDR_CUT_PICTURE:
      if (f->kind != 2 || !f->cutAtPicture) return -1;
      v = (int32_t)f->cutPicture;
      break;
    default: return -1;
  }
  memcpy(value, &v, sizeof(v));
  return 0;
}

uint8_t* libVMI_get_frame_buffer(int32_t frame)
{
  auto f = findFrame(frame);
  return f ? f->data.get() : nullptr;
}

int32_t libVMI_rtp_info_getsize(int32_t) { return 0; }
uint8_t* libVMI_get_rtp_info_buffer(int32_t) { return nullptr; }

int32_t libvmi_frame_addref(int32_t frame, uint32_t)
{
  std::lock_guard<std::mutex> g(g_framesLock);
  auto it = g_frames.find(frame);
  if (it == g_frames.end()) return -1;
  it->second->refs++;
  return 0;
}

int32_t libvmi_frame_release(int32_t frame)
{
  std::shared_ptr<Frame> last;  // freed outside the lock
  std::lock_guard<std::mutex> g(g_framesLock);
  auto it = g_frames.find(frame);
  if (it == g_frames.end()) return -1;
  if (--it->second->refs <= 0) {
    last = std::move(it->second);
    g_frames.erase(it);
  }
  return 0;
}

int32_t libVMI_get_sequence_counters(int32_t module, libVMI_sequence_counters* out)
{
  auto m = findModule(module);
  if (!m || !out) return -1;
  out->lost = m->seqLost.load();
  out->reordered = m->reordered.load();
  out->duplicates = m->duplicates.load();
  out->damaged = m->damaged.load();
  out->audioPackets = m->audioPackets.load();
  out->videoPackets = m->videoPackets.load();
  return 0;
}

int32_t libVMI_get_audio_marks(int32_t frame, libVMI_audio_mark* out, int32_t max)
{
  auto f = findFrame(frame);
  if (!f) return -1;
  const int32_t n = (int32_t)f->marks.size();
  if (out && max > 0 && n > 0) memcpy(out, f->marks.data(), sizeof(libVMI_audio_mark) * (size_t)std::min(n, max));
  return n;
}

int32_t libVMI_live_frames(void)
{
  std::lock_guard<std::mutex> g(g_framesLock);
  return (int32_t)g_frames.size();
}

}  // extern "C"
