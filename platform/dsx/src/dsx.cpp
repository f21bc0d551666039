#include "dsx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "boardsim.h"

namespace dsx {

namespace {

std::mutex g_lock;   // the cards' topology lists and the injected failures
std::map<std::string, HRESULT> g_failNext;

HRESULT injected(const char* call)
{
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_failNext.find(call);
  if (it == g_failNext.end()) return MV_NOERROR;
  const HRESULT hr = it->second;
  g_failNext.erase(it);
  return hr;
}

template <class Base> class Obj : public Base, public CMvUnknown {
public:
  explicit Obj(const wchar_t* name) : CMvUnknown(name) {}
  HRESULT QueryInterface(const MvGuid&, void** out) override
  {
    if (out) *out = nullptr;
    return MV_E_NOT_SUPPORTED;
  }
  uint32_t AddRef() override { return NonDelegatingAddRef(); }
  uint32_t Release() override { return NonDelegatingRelease(); }
};

template <class Base> class Named : public Obj<Base> {
public:
  Named(const wchar_t* cls, const std::string& name) : Obj<Base>(cls), m_name(name) {}
  HRESULT GetName(char* out, size_t size) override
  {
    if (!out || !size) return MV_E_INVALID_PARAMETER;
    snprintf(out, size, "%s", m_name.c_str());
    return MV_NOERROR;
  }
  std::string m_name;
};

// Hands out an object with a reference for the caller.
template <class T, class U> HRESULT handOut(U* p, T** out)
{
  if (!out) {
    p->Release();
    return MV_E_INVALID_PARAMETER;
  }
  *out = p;
  return MV_NOERROR;
}

template <class T> class VecEnum : public Obj<IMvEnumerator<T>> {
public:
  VecEnum() : Obj<IMvEnumerator<T>>(L"CMvEnumerator") {}
  HRESULT Next(T** out) override
  {
    if (!out) return MV_E_INVALID_PARAMETER;
    *out = nullptr;
    if (m_at >= m_items.size()) return MV_E_NO_MORE_ITEMS;
    *out = m_items[m_at++].Get();
    (*out)->AddRef();
    return MV_NOERROR;
  }
  HRESULT Reset() override
  {
    m_at = 0;
    return MV_NOERROR;
  }
  HRESULT Skip(uint32_t n) override
  {
    m_at += n;
    return m_at <= m_items.size() ? MV_NOERROR : MV_E_NO_MORE_ITEMS;
  }
  // Takes over the creation reference of p.
  void Add(T* p)
  {
    m_items.emplace_back(p);
    p->Release();
  }
  std::vector<TMvSmartPtr<T>> m_items;
  size_t m_at = 0;
};

uint32_t lineBytes(uint32_t surface, uint32_t width)
{
  if (surface == keMvSurfaceFormatYUYV422_BE16) return width * 2;
  return (width + 47) / 48 * 128;   // v210 and the card's 10-bit layout
}

void swap16(uint8_t* p, size_t n)
{
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(p[i], p[i + 1]);
}

class SimHostNode;

// One topology as the card keeps it.
struct TopoRec {
  std::string name;
  bool ownedHere = true;
  int card = 0;
  std::shared_ptr<boardsim::Device> dev;
  std::vector<std::string> nodes, streams;
  bool input = false, output = false, transfer = false;
  bool ipVideoOut = false;   // an ST 2110 output stream
  bool ipAncOut = false;     // ... with an ancillary connector
  int inputIndex = 0;   // the input stream's first SDI input (0-based)
  int loopOutput = 0;   // the SDI output (1-based) the loop-through drives, 0 none
  void EndLoop()
  {
    if (loopOutput && dev) dev->SetLoopThrough(loopOutput, 0, 0);
    loopOutput = 0;
  }
  SMvNodeSettingsVideo hostVideo;
  uint32_t hostContent = 0;
  // The host node's callback and the kit's thread that serves it.
  std::mutex cbLock;
  TMvSmartPtr<IMvNodeNotificationCallback> cb;
  int direction = 0;
  std::atomic<bool> run{false};
  std::thread pump;
  std::atomic<uint32_t> delivered{0};
  // The clock tick at which the pump last began a pass: all it took or
  // sent before that tick has been handed over.
  std::atomic<int64_t> pumpTick{-1};
  std::vector<TMvSmartPtr<IMvSystemTopologyErrorCallback>> errorCbs;

  void Stop()
  {
    run = false;
    if (pump.joinable()) pump.join();
  }
  void Start();
  void ReadLoop();
  void WriteLoop();
  bool Call(SMvNodeNotificationCallbackParameters& p)
  {
    std::lock_guard<std::mutex> g(cbLock);
    if (!cb) return false;
    cb->OnNodeNotification(p);
    ++delivered;
    return true;
  }
};

std::map<int, std::vector<std::shared_ptr<TopoRec>>> g_topologies;   // by card (device id)
// The ST 2110 connectors' settings, by card and connector (the card keeps
// them, whichever enumeration handed the connector out).
std::map<std::pair<int, int>, SMvIpConnectorSettings> g_ipSettings;
std::map<int, SMvGenlockSettings> g_genlock;
// Fed ancillary packets by card, and the frames of them taken so far.
struct AncFeed {
  std::vector<std::vector<DsxSimAncPacket>> perFrame;
  size_t taken = 0;
};
std::map<int, AncFeed> g_anc;
// Ancillary packets the host's buffers carried out, by card, a list a frame.
std::map<int, std::vector<std::vector<DsxSimAncPacket>>> g_sentAnc;

uint16_t ancWord(uint8_t v)
{
  const bool odd = __builtin_parity(v) != 0;
  return uint16_t(v | (odd ? 0x100u : 0x200u));
}

// The VANC lines of the next fed frame of a card (none when nothing is fed).
std::vector<uint16_t> takeVanc(int card, uint32_t lineWords, uint32_t* lines)
{
  *lines = 0;
  std::vector<DsxSimAncPacket> packets;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_anc.find(card);
    if (it == g_anc.end() || it->second.taken >= it->second.perFrame.size()) return {};
    packets = it->second.perFrame[it->second.taken++];
  }
  std::vector<uint16_t> out;
  for (const DsxSimAncPacket& a : packets) {
    if (a.data.size() > 255 || a.data.size() + 7 > lineWords) continue;
    std::vector<uint16_t> line(lineWords, 0x040);
    line[0] = 0x000;
    line[1] = line[2] = 0x3FF;
    line[3] = ancWord(a.sdid);
    line[4] = ancWord(a.did);
    line[5] = ancWord(uint8_t(a.data.size()));
    uint32_t sum = line[3] + line[4] + line[5];
    for (size_t i = 0; i < a.data.size(); ++i) {
      line[6 + i] = ancWord(a.data[i]);
      sum += line[6 + i];
    }
    sum &= 0x1FF;
    line[6 + a.data.size()] = uint16_t(sum | ((sum & 0x100) ? 0 : 0x200));
    out.insert(out.end(), line.begin(), line.end());
    ++*lines;
  }
  return out;
}

// The packets of VANC lines as the card sends them: every packet whose
// flags, parity bits and checksum hold; anything else on a line is skipped.
void parseVanc(const uint16_t* vanc, uint32_t lines, uint32_t lineWords, std::vector<DsxSimAncPacket>* out,
               std::vector<uint32_t>* lineOf = nullptr)
{
  auto byteOf = [](uint16_t w, uint8_t* v) {
    *v = uint8_t(w);
    return w == ancWord(*v);
  };
  for (uint32_t l = 0; l < lines; ++l) {
    const uint16_t* w = vanc + size_t(l) * lineWords;
    for (uint32_t i = 0; i + 6 < lineWords;) {
      if (w[i] != 0x000 || w[i + 1] != 0x3FF || w[i + 2] != 0x3FF) {
        ++i;
        continue;
      }
      DsxSimAncPacket a;
      uint8_t count = 0;
      bool ok = byteOf(w[i + 3], &a.sdid) && byteOf(w[i + 4], &a.did) && byteOf(w[i + 5], &count) &&
                i + 6 + count < lineWords;
      uint32_t sum = ok ? (w[i + 3] + w[i + 4] + w[i + 5]) & 0x1FFu : 0;
      for (uint32_t k = 0; ok && k < count; ++k) {
        uint8_t v = 0;
        ok = byteOf(w[i + 6 + k], &v);
        a.data.push_back(v);
        sum += w[i + 6 + k] & 0x1FFu;
      }
      sum &= 0x1FFu;
      if (ok && w[i + 6 + count] == uint16_t(sum | ((sum & 0x100u) ? 0u : 0x200u))) {
        out->push_back(std::move(a));
        if (lineOf) lineOf->push_back(l);
        i += 7u + count;
      } else {
        ++i;
      }
    }
  }
}

// The destination of an ST 2110 connector of a card, when it has one.
bool ipDestination(int card, DsxIpConnector which, sockaddr_in* a)
{
  SMvIpConnectorSettings to;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_ipSettings.find({card, int(which)});
    if (it == g_ipSettings.end()) return false;
    to = it->second;
  }
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_port = htons(uint16_t(to.destinationPort));
  // The simulated card's network is the loopback: flows to any other
  // address (the multicast groups of a real plant) are not sent, so a test
  // never sprays packets at the machine's network or at its neighbours.
  return to.destinationPort && inet_pton(AF_INET, to.destinationAddress, &a->sin_addr) == 1 &&
         (ntohl(a->sin_addr.s_addr) >> 24) == 127;
}

// ST 2110-40: the ancillary packets of one field or frame as one RTP packet
// (RFC 8331) to the ancillary connector's destination. Each packet keeps
// its ten-bit words (parity bits and checksum recomputed as on the wire);
// `line0` is the picture line of the first VANC line.
class AncSender {
public:
  ~AncSender()
  {
    if (m_fd >= 0) close(m_fd);
  }
  void Send(int card, const std::vector<DsxSimAncPacket>& packets, const std::vector<uint32_t>& lines, uint32_t line0,
            uint32_t field, uint32_t timestamp)
  {
    sockaddr_in a;
    if (!ipDestination(card, kDsxIpAncOut, &a)) return;
    if (m_fd < 0) m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) return;
    std::vector<uint8_t> body;   // from the first packet's C bit on
    uint64_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int n) {
      acc = (acc << n) | (v & ((1u << n) - 1u));
      bits += n;
      while (bits >= 8) {
        body.push_back(uint8_t(acc >> (bits - 8)));
        bits -= 8;
      }
    };
    size_t count = 0;
    for (size_t i = 0; i < packets.size() && count < 255; ++i, ++count) {
      const DsxSimAncPacket& p = packets[i];
      put(0, 1);                                      // C: luma
      put(line0 + (i < lines.size() ? lines[i] : 0), 11);
      put(0xFFF, 12);                                 // no horizontal position
      put(0, 1);                                      // S: no stream number
      put(0, 7);
      uint32_t sum = 0;
      auto word = [&](uint8_t v) {
        const uint16_t w = ancWord(v);
        sum += w & 0x1FFu;
        put(w, 10);
      };
      word(p.did);
      word(p.sdid);
      word(uint8_t(p.data.size()));
      for (uint8_t v : p.data) word(v);
      sum &= 0x1FFu;
      put(sum | ((sum & 0x100u) ? 0u : 0x200u), 10);
      while (bits) put(0, 1);
      while (body.size() % 4) put(0, 8);             // word_align
    }
    std::vector<uint8_t> rtp(20);
    rtp[0] = 0x80;
    rtp[1] = uint8_t(0x80u | 100u);   // marker: the field's (frame's) last packet; payload type 100
    rtp[2] = uint8_t(m_seq >> 8);
    rtp[3] = uint8_t(m_seq);
    for (int k = 0; k < 4; ++k) rtp[4 + k] = uint8_t(timestamp >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) rtp[8 + k] = uint8_t((0x21100000u + uint32_t(card)) >> (24 - 8 * k));
    rtp[12] = uint8_t(m_seq >> 24);
    rtp[13] = uint8_t(m_seq >> 16);
    rtp[14] = uint8_t(body.size() >> 8);
    rtp[15] = uint8_t(body.size());
    rtp[16] = uint8_t(count);
    rtp[17] = uint8_t(field << 6);
    rtp.insert(rtp.end(), body.begin(), body.end());
    ++m_seq;
    sendto(m_fd, rtp.data(), rtp.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }

private:
  int m_fd = -1;
  uint32_t m_seq = 0;
};

// ST 2110-20: a 4:2:2 picture as RTP packets (RFC 4175, payload type 96).
// 10-bit pictures (v210 lines) go as pixel groups of 5 bytes (Cb Y0 Cr Y1,
// ten bits each, most significant first), 8-bit ones (UYVY lines) as
// groups of 4 bytes; one line segment of at most 180 groups a packet. A
// progressive picture's lines count from 0, the marker on its last packet;
// an interlaced frame goes as its two fields, one after the other, each
// with its own timestamp, the F bit of its segments set for the second
// field, its lines counted from 0 within the field and the marker on the
// field's last packet.
class VideoSender {
public:
  ~VideoSender()
  {
    if (m_fd >= 0) close(m_fd);
  }
  // `timestamps`: the frame's, or the two fields'.
  void Send(int card, const uint8_t* picture, uint32_t lineBytes, uint32_t width, uint32_t height, bool tenBit,
            bool fields, const uint32_t timestamps[2])
  {
    sockaddr_in a;
    if (!width || (width & 1u) || !ipDestination(card, kDsxIpVideoOut, &a)) return;
    if (m_fd < 0) m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) return;
    const uint32_t groupsPerPacket = 180, groupBytes = tenBit ? 5 : 4;
    const uint32_t groups = width / 2;
    // An 8-bit line is its groups already; a short one is never read past.
    if (!tenBit && lineBytes < groups * 4) return;
    std::vector<uint8_t> line(size_t(groups) * groupBytes);
    std::vector<uint8_t> pkt;
    const uint32_t fieldCount = fields ? 2 : 1, fieldLines = fields ? height / 2 : height;
    for (uint32_t field = 0; field < fieldCount; ++field) {
      const uint32_t timestamp = timestamps[field];
      for (uint32_t y = 0; y < fieldLines; ++y) {
        const uint8_t* src = picture + size_t(fields ? 2 * y + field : y) * lineBytes;
        if (tenBit) {
          // The line's components in v210's order (Cb Y Cr Y ...), three to a word.
          uint64_t acc = 0;
          int bits = 0;
          size_t at = 0;
          for (uint32_t c = 0; c < width * 2; ++c) {
            uint32_t word;
            memcpy(&word, src + (c / 3) * 4, 4);
            acc = (acc << 10) | ((word >> (10 * (c % 3))) & 0x3FFu);
            bits += 10;
            while (bits >= 8) {
              line[at++] = uint8_t(acc >> (bits - 8));
              bits -= 8;
            }
          }
        } else {
          memcpy(line.data(), src, line.size());
        }
        for (uint32_t g0 = 0; g0 < groups; g0 += groupsPerPacket) {
          const uint32_t n = std::min(groupsPerPacket, groups - g0);
          const bool last = y + 1 == fieldLines && g0 + n == groups;
          const uint32_t bytes = n * groupBytes;
          pkt.assign(20, 0);
          pkt[0] = 0x80;
          pkt[1] = uint8_t((last ? 0x80u : 0u) | 96u);
          pkt[2] = uint8_t(m_seq >> 8);
          pkt[3] = uint8_t(m_seq);
          for (int k = 0; k < 4; ++k) pkt[4 + k] = uint8_t(timestamp >> (24 - 8 * k));
          for (int k = 0; k < 4; ++k) pkt[8 + k] = uint8_t((0x21100000u + uint32_t(card)) >> (24 - 8 * k));
          pkt[12] = uint8_t(m_seq >> 24);
          pkt[13] = uint8_t(m_seq >> 16);
          pkt[14] = uint8_t(bytes >> 8);
          pkt[15] = uint8_t(bytes);
          pkt[16] = uint8_t((field ? 0x80u : 0u) | ((y >> 8) & 0x7Fu));
          pkt[17] = uint8_t(y);
          pkt[18] = uint8_t(((g0 * 2) >> 8) & 0x7F);   // C 0: the packet's only segment
          pkt[19] = uint8_t(g0 * 2);
          pkt.insert(pkt.end(), line.begin() + ptrdiff_t(g0) * groupBytes, line.begin() + ptrdiff_t(g0 + n) * groupBytes);
          ++m_seq;
          sendto(m_fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
      }
    }
  }

private:
  int m_fd = -1;
  uint32_t m_seq = 0;
};

// ST 2110-30: the sound as RTP packets of 1 ms (RFC 3190 L24, payload type
// 97): 48 samples of the connector's channels (eight when it names none),
// the top 24 bits of each 32-bit sample, most significant byte first; the
// samples short of a packet wait for the next frame's.
class AudioSender {
public:
  ~AudioSender()
  {
    if (m_fd >= 0) close(m_fd);
  }
  void Send(int card, const std::vector<int32_t>& audio, int channels)
  {
    sockaddr_in a;
    if (channels <= 0 || !ipDestination(card, kDsxIpAudioOut, &a)) return;
    SMvIpConnectorSettings to;
    {
      std::lock_guard<std::mutex> g(g_lock);
      to = g_ipSettings[{card, int(kDsxIpAudioOut)}];
    }
    const size_t flow = to.channelCount ? std::min<size_t>(to.channelCount, 64) : 8;
    if (m_fd < 0) m_fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0) return;
    const size_t samples = audio.size() / size_t(channels);
    for (size_t s = 0; s < samples; ++s)
      for (size_t c = 0; c < flow; ++c) m_pending.push_back(c < size_t(channels) ? audio[s * size_t(channels) + c] : 0);
    const size_t per = 48 * flow;
    size_t at = 0;
    std::vector<uint8_t> pkt;
    for (; at + per <= m_pending.size(); at += per) {
      pkt.assign(12, 0);
      pkt[0] = 0x80;
      pkt[1] = 97;
      pkt[2] = uint8_t(m_seq >> 8);
      pkt[3] = uint8_t(m_seq);
      for (int k = 0; k < 4; ++k) pkt[4 + k] = uint8_t(m_time >> (24 - 8 * k));
      for (int k = 0; k < 4; ++k) pkt[8 + k] = uint8_t((0x21100100u + uint32_t(card)) >> (24 - 8 * k));
      for (size_t i = 0; i < per; ++i) {
        const uint32_t v = uint32_t(m_pending[at + i]);
        pkt.push_back(uint8_t(v >> 24));
        pkt.push_back(uint8_t(v >> 16));
        pkt.push_back(uint8_t(v >> 8));
      }
      ++m_seq;
      m_time += 48;
      sendto(m_fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(at));
  }

private:
  int m_fd = -1;
  uint16_t m_seq = 0;
  uint32_t m_time = 0;
  std::vector<int32_t> m_pending;
};

void TopoRec::Start()
{
  Stop();
  if ((direction == 1 && !input) || (direction == 2 && !output) || !transfer || !dev) return;
  // The card's channel runs from the registration on (the next tick is
  // captured or shown even before the kit's thread gets going).
  dev->CircInit(0, direction == 1, 0, direction == 1 ? 7 : 3);
  dev->CircStart(0);
  run = true;
  const bool reads = direction == 1;   // the thread never reads the member (unregistering writes it)
  pump = std::thread([this, reads] { reads ? ReadLoop() : WriteLoop(); });
}

// Unit time stamps: unit k of the topology's clock in 100 ns ticks.
struct Units {
  uint64_t num = 0, den = 1;   // ticks of one unit = num / den
  uint64_t At(uint64_t k) const { return (k * num + den - 1) / den; }
};
Units unitsOf(const SMvResolutionInfo& r)
{
  uint32_t rate = 0, scale = 0;
  MvFrameRateOf(r.frameRate, &rate, &scale);
  Units u;
  if (!rate) rate = 30000, scale = 1001;
  u.num = 10000000ull * scale;
  u.den = uint64_t(rate) * (MvFieldScan(r.scanMode) ? 2 : 1);
  return u;
}

uint32_t fpsOf(const SMvResolutionInfo& r)
{
  uint32_t rate = 0, scale = 0;
  MvFrameRateOf(r.frameRate, &rate, &scale);
  return scale ? (rate + scale / 2) / scale : 30;
}

uint32_t tcWord(uint32_t count, uint32_t fps)
{
  const uint32_t f = count % fps, s = (count / fps) % 60, m = (count / (fps * 60)) % 60, h = (count / (fps * 3600)) % 24;
  return f | (s << 6) | (m << 13) | (h << 20);
}
uint32_t tcCount(uint32_t w, uint32_t fps)
{
  return (w & 63) + fps * (((w >> 6) & 127) + 60 * (((w >> 13) & 127) + 60 * ((w >> 20) & 63)));
}

// The frame count of a card word: drop-frame digits (flag set) skip two
// frame numbers a minute (four above 30 fps) but in the tenth minutes.
uint32_t tcCountOfWord(uint32_t w, uint32_t fps)
{
  const uint32_t n = tcCount(w, fps);
  if (!((w >> 26) & 1u)) return n;
  const uint32_t minutes = 60 * ((w >> 20) & 63) + ((w >> 13) & 127);
  const uint32_t drop = fps > 30 ? 4 : 2;
  return n - drop * (minutes - minutes / 10);
}

// The cable's RP-188 pair of a card word and user bits (the inverse of
// cableTimecode below).
void cableWords(const uint32_t in[2], uint32_t fps, uint32_t atc[3])
{
  uint32_t f = in[0] & 63;
  const uint32_t s = (in[0] >> 6) & 127, m = (in[0] >> 13) & 127, h = (in[0] >> 20) & 63;
  uint32_t lo = 0, hi = 0;
  if (fps > 30) {
    if (f & 1) (fps == 50 ? hi : lo) |= 1u << 27;
    f /= 2;
  }
  lo |= (f % 10) | (f / 10) << 8 | (s % 10) << 16 | (s / 10) << 24 | ((in[0] >> 26) & 1) << 10;
  hi |= (m % 10) | (m / 10) << 8 | (h % 10) << 16 | (h / 10) << 24;
  for (uint32_t g = 0; g < 8; ++g) (g < 4 ? lo : hi) |= ((in[1] >> (4 * g)) & 15) << (4 + 8 * (g % 4));
  atc[0] = 0;
  atc[1] = lo;
  atc[2] = hi;
}

// The card's timecode word and user bits of an RP-188 pair from the cable
// (the SMPTE 12M codeword: low word bits 0-31, high word bits 32-63; user
// bits group 1 lowest). The drop-frame flag travels as it came: the card
// does not know whether a 29.97 source counts drop or non-drop. Above 30
// fps the frame digits count pairs and the field mark gives the odd frame.
bool cableTimecode(const uint32_t atc[3], uint32_t fps, uint32_t out[2])
{
  if (atc[0] == 0xFFFFFFFFu) return false;
  const uint32_t lo = atc[1], hi = atc[2];
  uint32_t f = (lo & 15) + 10 * ((lo >> 8) & 3);
  const uint32_t s = ((lo >> 16) & 15) + 10 * ((lo >> 24) & 7);
  const uint32_t m = (hi & 15) + 10 * ((hi >> 8) & 7);
  const uint32_t h = ((hi >> 16) & 15) + 10 * ((hi >> 24) & 3);
  if (fps > 30) f = 2 * f + (((fps == 50 ? hi : lo) >> 27) & 1);
  out[0] = (f & 63) | (s & 127) << 6 | (m & 127) << 13 | (h & 63) << 20 | ((lo >> 10) & 1) << 26;
  out[1] = 0;
  for (uint32_t g = 0; g < 8; ++g) out[1] |= (((g < 4 ? lo : hi) >> (4 + 8 * (g % 4))) & 15) << (4 * g);
  return true;
}

// SMPTE 12M-2 ancillary timecode (ATC, DID 0x60, SDID 0x60) of a card word
// and user bits: the 64-bit codeword four bits to a user word (bits 4-7,
// least significant nibble first), the eight bits of the first
// distributed byte (`kind`: 0 LTC, 1 VITC of the first field, 2 of the
// second) in bit 3 of words 1-8, the second's in words 9-16. VITC of a
// second field carries the field mark (bit 27, bit 59 at 25 frames).
// The second byte's low five bits name the line a VITC reader takes it
// from, counted within its field (9: lines 9 and 571 of 1080i); no line
// duplicated, the timecode valid, no user-bit processing. LTC names none.
DsxSimAncPacket atcPacket(const uint32_t word[2], uint32_t fps, uint32_t kind)
{
  const uint32_t lineSelect = kind ? 9u : 0u;
  uint32_t atc[3];
  cableWords(word, fps, atc);
  if (kind == 2 && fps <= 30) (fps == 25 ? atc[2] : atc[1]) |= 1u << 27;
  const uint64_t code = uint64_t(atc[2]) << 32 | atc[1];
  DsxSimAncPacket p;
  p.did = 0x60;
  p.sdid = 0x60;
  for (uint32_t i = 0; i < 16; ++i)
    p.data.push_back(uint8_t(((code >> (4 * i)) & 15u) << 4 | ((i < 8 ? kind >> i : lineSelect >> (i - 8)) & 1u) << 3));
  return p;
}

void TopoRec::ReadLoop()
{
  const int ch = 0;
  const SMvResolutionInfo& r = hostVideo.resolution;
  const bool fields = MvFieldScan(r.scanMode);
  const uint32_t surface = hostVideo.surfaceFormat;
  const uint32_t frameLine = lineBytes(surface, r.width);
  // A host buffer's rows may be padded (a card that aligns them).
  const uint32_t pitch = frameLine + uint32_t(dev->Feature("dsx.pitchpad", 0));
  const Units units = unitsOf(r);
  const uint32_t fps = fpsOf(r);
  uint64_t k = 0;
  std::vector<uint8_t> video, audio;
  while (run) {
    pumpTick = boardsim::BoardSimNow();
    boardsim::SimFrame f;
    if (!dev->CircTake(ch, &f)) {
      boardsim::BoardSimWaitTick(boardsim::BoardSimNow(), 20);
      continue;
    }
    const uint32_t lines = fields ? r.height / 2 : r.height;
    const size_t chans = f.audioChannels > 0 ? size_t(f.audioChannels) : 1;
    const size_t samples = f.audio.size() / chans;
    // Sources: VITC (of the first field), LTC, and the second field's VITC,
    // from the cable's RP-188 words; a frame without them that carries a
    // plain frame count gives it as VITC and LTC (non-drop digits).
    // The frame's ancillary packets, for a host node that carries VANC.
    const uint32_t vancWords = r.width;
    uint32_t vancLines = 0;
    std::vector<uint16_t> vanc = takeVanc(card, vancWords, &vancLines);
    if (!(hostContent & 4u)) vancLines = 0;
    bool present[3] = {false, false, false};
    uint32_t tc[3][2] = {};
    const int cable[3] = {1, 0, 2};
    for (int t = 0; t < 3; ++t) {
      present[t] = cableTimecode(f.atc[cable[t]], fps, tc[t]);
      if (!present[t] && t < 2 && (f.rp188[0] & 0x80000000u)) {
        present[t] = true;
        tc[t][0] = tcWord(f.rp188[0] & 0x7FFFFFFFu, fps);
      }
    }
    for (int field = 0; field < (fields ? 2 : 1) && run; ++field) {
      video.assign(size_t(pitch) * lines, 0);
      for (uint32_t i = 0; i < lines; ++i) {
        const size_t src = size_t(fields ? 2 * i + uint32_t(field) : i) * frameLine;
        if (src + frameLine <= f.video.size()) memcpy(&video[size_t(i) * pitch], &f.video[src], frameLine);
        if (surface == keMvSurfaceFormatYUYV422_BE16) swap16(&video[size_t(i) * pitch], frameLine);
      }
      const size_t from = fields ? (field ? samples / 2 : 0) : 0;
      const size_t to = fields ? (field ? samples : samples / 2) : samples;
      audio.assign((to - from) * 32, 0);
      int32_t* a = reinterpret_cast<int32_t*>(audio.data());
      for (size_t s = from; s < to; ++s)
        for (size_t c = 0; c < 8 && c < chans; ++c) a[(s - from) * 8 + c] = f.audio[s * chans + c];
      SMvNodeNotificationCallbackParameters p;
      p.timeStamp = units.At(k++);
      p.videoLines = lines;
      p.videoPitch = pitch;
      p.surfaceFormat = surface;
      p.video = video.data();
      p.audioBytes = uint32_t(audio.size());
      p.audio = audio.data();
      if (vancLines) {
        p.vancLines = vancLines;
        p.vancLineSize = vancWords * 2;
        p.vanc = vanc.data();
      }
      for (int t = 0; t < 3; ++t) p.timecode[t] = {&present[t], tc[t]};
      Call(p);
    }
  }
  dev->CircStop(ch);
}

void TopoRec::WriteLoop()
{
  const int ch = 0;
  const SMvResolutionInfo& r = hostVideo.resolution;
  const bool fields = MvFieldScan(r.scanMode);
  const uint32_t surface = hostVideo.surfaceFormat;
  const uint32_t frameLine = lineBytes(surface, r.width);
  const uint32_t pitch = frameLine + uint32_t(dev->Feature("dsx.pitchpad", 0));
  const Units units = unitsOf(r);
  const uint32_t fps = fpsOf(r);
  uint32_t rate = 0, scale = 0;
  MvFrameRateOf(r.frameRate, &rate, &scale);
  if (!rate) rate = 30000, scale = 1001;
  uint64_t k = 0, j = 0;
  const uint32_t lines = fields ? r.height / 2 : r.height;
  std::vector<uint8_t> video(size_t(pitch) * lines), audio;
  // VANC room for a host node that carries it.
  const uint32_t vancWords = r.width, vancLines = (hostContent & 4u) ? 4 : 0;
  std::vector<uint16_t> vanc(size_t(vancWords) * vancLines);
  AncSender ancSender;
  VideoSender videoSender;
  AudioSender audioSender;
  const bool tenBit = surface == keMvSurfaceFormatV210 || surface == keMvSurfaceFormatCard10;
  while (run) {
    pumpTick = boardsim::BoardSimNow();
    boardsim::CircStatus st;
    if (!dev->CircStatusOf(ch, &st) || st.bufferLevel >= 3) {
      boardsim::BoardSimWaitTick(boardsim::BoardSimNow(), 20);
      continue;
    }
    // The frame's sound in the rate's 48 kHz cadence.
    const uint64_t samples = (j + 1) * 48000 * scale / rate - j * 48000 * scale / rate;
    boardsim::SimFrame out;
    out.video.assign(size_t(frameLine) * r.height, 0);
    out.audioChannels = 8;
    out.audio.assign(size_t(samples) * 8, 0);
    bool written = false, sound = false;
    std::vector<DsxSimAncPacket> anc;
    for (int field = 0; field < (fields ? 2 : 1) && run; ++field) {
      std::fill(vanc.begin(), vanc.end(), uint16_t(0));
      const uint64_t from = fields ? (field ? samples / 2 : 0) : 0;
      const uint64_t to = fields ? (field ? samples : samples / 2) : samples;
      audio.assign(size_t(to - from) * 32, 0);
      std::fill(video.begin(), video.end(), 0);
      bool present[3] = {false, false, false};
      uint32_t tc[3][2] = {};
      SMvNodeNotificationCallbackParameters p;
      p.timeStamp = units.At(k++);
      p.videoLines = lines;
      p.videoPitch = pitch;
      p.surfaceFormat = surface;
      p.video = video.data();
      p.audioBytes = uint32_t(audio.size());
      p.audio = audio.data();
      for (int t = 0; t < 3; ++t) p.timecode[t] = {&present[t], tc[t]};
      if (vancLines) {
        p.vancLines = vancLines;
        p.vancLineSize = vancWords * 2;
        p.vanc = vanc.data();
      }
      if (!Call(p) || !p.written) continue;
      written = true;
      std::vector<DsxSimAncPacket> fieldAnc;
      std::vector<uint32_t> lineOf;
      parseVanc(vanc.data(), vancLines, vancWords, &fieldAnc, &lineOf);
      // Over ST 2110 the field's (frame's) packets leave as RTP: F 0 for a
      // progressive frame, 2 and 3 for the fields; VANC from line 9 (and 571
      // of the second field).
      // Beside the host's packets the card adds the frame's timecode as
      // ATC: VITC on line 9 (571) of each field, LTC once a frame on line 10.
      if (ipAncOut) {
        std::vector<DsxSimAncPacket> flow = fieldAnc;
        std::vector<uint32_t> flowLines = lineOf;
        if (present[0]) {
          flow.push_back(atcPacket(tc[0], fps, fields && field ? 2u : 1u));
          flowLines.push_back(0);
        }
        if (present[1] && (!fields || !field)) {
          flow.push_back(atcPacket(tc[1], fps, 0));
          flowLines.push_back(1);
        }
        ancSender.Send(card, flow, flowLines, field ? 571 : 9, fields ? 2u + uint32_t(field) : 0u,
                       uint32_t(p.timeStamp * 9 / 1000));
      }
      anc.insert(anc.end(), fieldAnc.begin(), fieldAnc.end());
      for (uint32_t i = 0; i < lines; ++i) {
        uint8_t* row = &video[size_t(i) * pitch];
        if (surface == keMvSurfaceFormatYUYV422_BE16) swap16(row, frameLine);
        memcpy(out.video.writable() + (size_t(fields ? 2 * i + uint32_t(field) : i) * frameLine), row, frameLine);
      }
      if (p.audioBytes) sound = true;
      memcpy(&out.audio[size_t(from) * 8], audio.data(), std::min<size_t>(audio.size(), p.audioBytes));
      // The first source's count as the frame's plain timecode; VITC and
      // LTC as the cable's RP-188 words.
      if (present[0]) out.rp188[0] = 0x80000000u | tcCountOfWord(tc[0][0], fps);
      if (present[0]) cableWords(tc[0], fps, out.atc[1]);
      if (present[1]) cableWords(tc[1], fps, out.atc[0]);
    }
    if (!written) {
      boardsim::BoardSimWaitTick(boardsim::BoardSimNow(), 20);
      continue;
    }
    // A picture the host sent without sound (a paused output's) goes
    // without; the cadence goes on with the next picture that has sound.
    if (sound) ++j;
    else out.audio.clear();
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_sentAnc[card].push_back(std::move(anc));
    }
    // Over ST 2110 the picture leaves as its video flow, a frame's fields
    // with the times of their buffers.
    if (ipVideoOut && (tenBit || surface == keMvSurfaceFormatYUYV422_BE16)) {
      const uint32_t times[2] = {uint32_t(units.At(fields ? k - 2 : k - 1) * 9 / 1000),
                                 uint32_t(units.At(k - 1) * 9 / 1000)};
      videoSender.Send(card, out.video.data(), frameLine, r.width, r.height, tenBit, fields, times);
    }
    if (ipVideoOut && sound) audioSender.Send(card, out.audio, out.audioChannels);
    dev->CircPut(ch, std::move(out));
  }
  dev->CircStop(ch);
}

class SimHostNode : public Named<IMvHostNode> {
public:
  SimHostNode(std::shared_ptr<TopoRec> t) : Named<IMvHostNode>(L"CMvHostNode", "MyHostNode"), m_t(std::move(t)) {}
  HRESULT Register(IMvNodeNotificationCallback* cb, int direction, const char* call)
  {
    if (const HRESULT hr = injected(call)) return hr;
    if (!cb) return MV_E_INVALID_PARAMETER;
    m_t->Stop();
    {
      std::lock_guard<std::mutex> g(m_t->cbLock);
      if (m_t->cb && m_t->direction != direction) return MV_E_WRONG_STATE;
      m_t->cb = TMvSmartPtr<IMvNodeNotificationCallback>(cb);
      m_t->direction = direction;
    }
    m_t->Start();
    return MV_NOERROR;
  }
  HRESULT Unregister(IMvNodeNotificationCallback* cb, int direction)
  {
    std::lock_guard<std::mutex> g(m_t->cbLock);
    if (!m_t->cb || m_t->cb.Get() != cb || m_t->direction != direction) return MV_E_NOT_FOUND;
    m_t->run = false;
    m_t->cb.Reset();
    m_t->direction = 0;
    return MV_NOERROR;
  }
  HRESULT RegisterCallbackForRead(IMvNodeNotificationCallback* cb) override
  {
    return Register(cb, 1, "RegisterCallbackForRead");
  }
  HRESULT RegisterCallbackForWrite(IMvNodeNotificationCallback* cb) override
  {
    return Register(cb, 2, "RegisterCallbackForWrite");
  }
  HRESULT UnregisterReadCallback(IMvNodeNotificationCallback* cb) override
  {
    const HRESULT hr = Unregister(cb, 1);
    if (hr == MV_NOERROR) m_t->Stop();
    return hr;
  }
  HRESULT UnregisterWriteCallback(IMvNodeNotificationCallback* cb) override
  {
    const HRESULT hr = Unregister(cb, 2);
    if (hr == MV_NOERROR) m_t->Stop();
    return hr;
  }
  std::shared_ptr<TopoRec> m_t;
};

// An output stream; that of an input topology is its loop-through.
class SimOutputStream : public Named<IMvOutputStream> {
public:
  SimOutputStream(const char* name, std::shared_ptr<TopoRec> t, bool loop)
      : Named<IMvOutputStream>(L"CMvOutputStream", name), m_t(std::move(t)), m_loop(loop)
  {
  }
  std::shared_ptr<TopoRec> m_t;
  bool m_loop;
};

class SimSdiInput : public Obj<IMvSdiVideoInputConnector> {
public:
  explicit SimSdiInput(int index) : Obj(L"CMvSdiVideoInputConnector"), m_index(index) {}
  HRESULT SetConnectorSettings(const SMvSdiInputConnectorSettings& s) override
  {
    if (s.size != 8) return MV_E_INVALID_PARAMETER;
    m_settings = s;
    return MV_NOERROR;
  }
  int m_index;
  SMvSdiInputConnectorSettings m_settings;
};
class SimSdiOutput : public Obj<IMvSdiVideoOutputConnector> {
public:
  explicit SimSdiOutput(int index) : Obj(L"CMvSdiVideoOutputConnector"), m_index(index) {}
  HRESULT SetSourceOutputStreamAndAudioPairs(IMvOutputStream* stream, const uint32_t* pairs, size_t count) override
  {
    if (const HRESULT hr = injected("SetSourceOutputStreamAndAudioPairs")) return hr;
    if (!stream || count > 8 || (count && !pairs)) return MV_E_INVALID_PARAMETER;
    // A loop-through sends the input's picture with the pairs named here
    // (pair p: channels 2p - 2 and 2p - 1), from the next tick on.
    auto* os = dynamic_cast<SimOutputStream*>(stream);
    if (os && os->m_loop && os->m_t->dev) {
      uint32_t mask = 0;
      for (size_t i = 0; i < count; ++i)
        if (pairs[i] >= 1 && pairs[i] <= 16) mask |= 3u << (2 * (pairs[i] - 1));
      os->m_t->EndLoop();
      os->m_t->dev->SetLoopThrough(m_index + 1, os->m_t->inputIndex + 1, mask);
      os->m_t->loopOutput = m_index + 1;
    }
    return MV_NOERROR;
  }
  int m_index;
};
// An ST 2110 connector of a card: its settings live on the card.
template <class Base> class SimIpConnector : public Obj<Base> {
public:
  SimIpConnector(const wchar_t* cls, int card, DsxIpConnector which) : Obj<Base>(cls), m_card(card), m_which(which) {}
  HRESULT GetConnectorSettings(SMvIpConnectorSettings* s) override
  {
    if (const HRESULT hr = injected("GetConnectorSettings")) return hr;
    if (!s || s->size != 164) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_ipSettings.find({m_card, int(m_which)});
    *s = it != g_ipSettings.end() ? it->second : SMvIpConnectorSettings{};
    return MV_NOERROR;
  }
  HRESULT SetConnectorSettings(const SMvIpConnectorSettings& s) override
  {
    if (const HRESULT hr = injected("SetConnectorSettings")) return hr;
    if (s.size != 164 || (s.igmpMode != 0 && s.igmpMode != 2 && s.igmpMode != 3)) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    g_ipSettings[{m_card, int(m_which)}] = s;
    return MV_NOERROR;
  }
  int m_card;
  DsxIpConnector m_which;
};
template <class Base, class Audio, class Anc> class SimIpVideo : public SimIpConnector<Base> {
public:
  SimIpVideo(int card, bool input)
      : SimIpConnector<Base>(input ? L"CMvIpVideoInputConnector" : L"CMvIpVideoOutputConnector", card,
                             input ? kDsxIpVideoIn : kDsxIpVideoOut),
        m_input(input)
  {
  }
  HRESULT GetAssociatedSfpIp(IMvSfpIp** out) override
  {
    if (const HRESULT hr = injected("GetAssociatedSfpIp")) return hr;
    return handOut(new Named<IMvSfpIp>(L"CMvSfpIp", "SFP-Top"), out);
  }
  HRESULT GetAssociatedAudioConnector(uint32_t index, Audio** out) override
  {
    if (const HRESULT hr = injected("GetAssociatedAudioConnector")) return hr;
    if (index != 0) return MV_E_NOT_FOUND;
    return handOut(new SimIpConnector<Audio>(L"CMvIpAudioConnector", this->m_card, m_input ? kDsxIpAudioIn : kDsxIpAudioOut),
                   out);
  }
  HRESULT GetAssociatedAncConnector(Anc** out) override
  {
    if (const HRESULT hr = injected("GetAssociatedAncConnector")) return hr;
    return handOut(new SimIpConnector<Anc>(L"CMvIpAncConnector", this->m_card, m_input ? kDsxIpAncIn : kDsxIpAncOut), out);
  }
  bool m_input;
};
using SimIpVideoInput = SimIpVideo<IMvIpVideoInputConnector, IMvIpAudioInputConnector, IMvIpAncInputConnector>;
using SimIpVideoOutput = SimIpVideo<IMvIpVideoOutputConnector, IMvIpAudioOutputConnector, IMvIpAncOutputConnector>;

class SimAudioPair : public Obj<IMvSdiEmbeddedAudioInputPairConnector> {
public:
  SimAudioPair() : Obj(L"CMvSdiEmbeddedAudioInputPairConnector") {}
};

class SimTopology : public Named<IMvSystemTopology> {
public:
  explicit SimTopology(std::shared_ptr<TopoRec> t) : Named(L"CMvSystemTopology", t->name), m_t(std::move(t)) {}
  HRESULT IsOwnedByThisProcess() override { return m_t->ownedHere ? MV_NOERROR : MV_E_NOT_OWNER; }
  HRESULT Destroy() override
  {
    if (!m_t->ownedHere) return MV_E_NOT_OWNER;
    if (const HRESULT hr = injected("Destroy")) return hr;
    {
      std::lock_guard<std::mutex> g(m_t->cbLock);
      m_t->run = false;
      m_t->cb.Reset();
      m_t->direction = 0;
    }
    m_t->Stop();
    m_t->EndLoop();
    std::lock_guard<std::mutex> g(g_lock);
    auto& list = g_topologies[m_t->card];
    for (auto it = list.begin(); it != list.end(); ++it)
      if (*it == m_t) {
        list.erase(it);
        break;
      }
    m_t->errorCbs.clear();
    return MV_NOERROR;
  }
  HRESULT RegisterErrorCallback(IMvSystemTopologyErrorCallback* cb) override
  {
    if (!cb) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->errorCbs.emplace_back(cb);
    return MV_NOERROR;
  }
  HRESULT CreateCardNode(const SMvNodeSettings& node, const SMvNodeSettingsVideo& video, const SMvNodeSettingsAudio*,
                         const SMvNodeSettingsVanc*, void*, IMvNode** out) override
  {
    if (const HRESULT hr = injected("CreateCardNode")) return hr;
    if (node.size != 56 || video.size != 40 || !node.depth) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->nodes.push_back(node.name);
    return handOut(new Named<IMvNode>(L"CMvCardNode", node.name), out);
  }
  HRESULT CreateHostNode(const SMvNodeSettings& node, const SMvNodeSettingsVideo& video, const SMvNodeSettingsAudio*,
                         const SMvNodeSettingsVanc*, IMvHostNode** out) override
  {
    if (const HRESULT hr = injected("CreateHostNode")) return hr;
    if (node.size != 56 || video.size != 40 || !node.depth) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->nodes.push_back(node.name);
    m_t->hostVideo = video;
    m_t->hostContent = node.content;
    return handOut(new SimHostNode(m_t), out);
  }
  HRESULT CreateTransferStream(const char* name, IMvUnknown* from, IMvUnknown* to, uint32_t direction,
                               const SMvTransferStreamSettings& s, IMvTransferStream** out) override
  {
    if (const HRESULT hr = injected("CreateTransferStream")) return hr;
    if (!from || !to || (direction != 1 && direction != 2) || s.size != 24) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->streams.push_back(name);
    m_t->transfer = true;
    return handOut(new Named<IMvTransferStream>(L"CMvTransferStream", name), out);
  }
  HRESULT CreateInputStream(const char* name, IMvSdiVideoInputConnector** inputs, size_t inputCount,
                            IMvSdiEmbeddedAudioInputPairConnector**, size_t pairCount, IMvNode* cardNode,
                            const SMvResolutionInfo&, const SMvInputStreamSettings& s, IMvInputStream** out) override
  {
    if (const HRESULT hr = injected("CreateInputStream")) return hr;
    if (!inputs || !inputCount || !cardNode || pairCount > 8 || s.size != 96) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->streams.push_back(name);
    m_t->input = true;
    if (auto* first = dynamic_cast<SimSdiInput*>(inputs[0])) m_t->inputIndex = first->m_index;
    return handOut(new Named<IMvInputStream>(L"CMvInputStream", name), out);
  }
  HRESULT CreateOutputStream(const char* name, IMvNode* cardNode, const SMvResolutionInfo&,
                             const SMvOutputStreamSettings& s, IMvSdiVideoOutputConnector* connector,
                             IMvOutputStream** out) override
  {
    if (const HRESULT hr = injected("CreateOutputStream")) return hr;
    if (!cardNode || !connector || s.size != 376) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->streams.push_back(name);
    // The input topology's loop-through output is not a played output.
    const bool loop = m_t->input;
    if (!loop) m_t->output = true;
    return handOut(new SimOutputStream(name, m_t, loop), out);
  }
  HRESULT CreateInputStreamIp(const char* name, IMvIpVideoInputConnector* video, IMvNode* cardNode,
                              const SMvResolutionInfo&, const SMvInputStreamSettings& s, IMvInputStream** out) override
  {
    if (const HRESULT hr = injected("CreateInputStreamIp")) return hr;
    if (!video || !cardNode || s.size != 96) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    m_t->streams.push_back(name);
    m_t->input = true;
    m_t->inputIndex = 0;   // the simulated network flow: what is fed at input 1
    return handOut(new Named<IMvInputStream>(L"CMvInputStream", name), out);
  }
  HRESULT CreateOutputStreamIp(const char* name, IMvNode* cardNode, const SMvResolutionInfo&,
                               const SMvOutputStreamSettings& s, IMvIpVideoOutputConnector* video,
                               IMvIpAudioOutputConnector*, IMvIpAncOutputConnector* anc, IMvOutputStream** out) override
  {
    if (const HRESULT hr = injected("CreateOutputStreamIp")) return hr;
    if (!video || !cardNode || s.size != 376) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    if (m_t->input) return MV_E_WRONG_STATE;   // no ST 2110 loop-through on these cards
    m_t->streams.push_back(name);
    m_t->output = true;
    m_t->ipVideoOut = true;
    m_t->ipAncOut = anc != nullptr;
    return handOut(new SimOutputStream(name, m_t, false), out);
  }
  std::shared_ptr<TopoRec> m_t;
};

class SimClock : public Obj<IMvSystemClock> {
public:
  explicit SimClock(uint32_t kind) : Obj(L"CMvSystemClock"), m_kind(kind) {}
  HRESULT GetClockKind(uint32_t* kind) override
  {
    if (!kind) return MV_E_INVALID_PARAMETER;
    *kind = m_kind;
    return MV_NOERROR;
  }
  uint32_t m_kind;
};

class SimGenlock : public Obj<IMvGenlockConfiguration> {
public:
  SimGenlock(int card, std::shared_ptr<boardsim::Device> dev) : Obj(L"CMvGenlockConfiguration"), m_card(card), m_dev(dev) {}
  HRESULT GetGenlockSettings(SMvGenlockSettings* s) override
  {
    if (const HRESULT hr = injected("GetGenlockSettings")) return hr;
    if (!s) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    *s = g_genlock[m_card];
    return MV_NOERROR;
  }
  HRESULT SetGenlockSettings(const SMvGenlockSettings& s) override
  {
    if (const HRESULT hr = injected("SetGenlockSettings")) return hr;
    if (s.size != 88 || (s.source != 1 && s.source != 2)) return MV_E_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_lock);
    g_genlock[m_card] = s;
    return MV_NOERROR;
  }
  // A black burst on the reference input: feature.dsx.blackburst.* give
  // its format; feature.dsx.noblackburst=1: a card without the input.
  HRESULT GetBlackburstStatus(SMvBlackburstStatus* s) override
  {
    if (!s) return MV_E_INVALID_PARAMETER;
    if (m_dev->Feature("dsx.noblackburst", 0)) return MV_E_NOT_SUPPORTED;
    s->present = uint32_t(m_dev->Feature("dsx.blackburst", 0));
    s->resolution.width = uint32_t(m_dev->Feature("dsx.blackburst.width", 1920));
    s->resolution.height = uint32_t(m_dev->Feature("dsx.blackburst.height", 1080));
    s->resolution.frameRate = uint32_t(m_dev->Feature("dsx.blackburst.rate", 5));
    s->resolution.scanMode = uint32_t(m_dev->Feature("dsx.blackburst.scan", 1));
    s->resolution.aspectRatio = uint32_t(m_dev->Feature("dsx.blackburst.aspect", 2));
    return MV_NOERROR;
  }
  int m_card;
  std::shared_ptr<boardsim::Device> m_dev;
};

class SimCard : public Obj<IMvCardConfiguration> {
public:
  explicit SimCard(std::shared_ptr<boardsim::Device> dev) : Obj(L"CMvCardConfiguration"), m_dev(std::move(dev)) {}
  HRESULT QueryInterface(const MvGuid& iid, void** out) override
  {
    if (!out) return MV_E_INVALID_PARAMETER;
    *out = nullptr;
    if (!(iid == IID_IMvFlexEngine)) return MV_E_NOT_SUPPORTED;
    if (const HRESULT hr = injected("QueryInterfaceFlexEngine")) return hr;
    *out = static_cast<IMvFlexEngine*>(new Obj<IMvFlexEngine>(L"CMvFlexEngine"));
    return MV_NOERROR;
  }
  HRESULT GetCardInformation(SMvCardInfo* info, uint32_t) override
  {
    if (const HRESULT hr = injected("GetCardInformation")) return hr;
    if (!info || info->words[0] != 228) return MV_E_INVALID_PARAMETER;
    info->words[54] = m_dev->Desc().modelId;
    return MV_NOERROR;
  }
  HRESULT GetSmpte2059Interface(IMvSmpte2059** out) override
  {
    if (const HRESULT hr = injected("GetSmpte2059Interface")) return hr;
    return handOut(new Obj<IMvSmpte2059>(L"CMvSmpte2059"), out);
  }
  HRESULT GetGenlockConfiguration(IMvGenlockConfiguration** out) override
  {
    if (const HRESULT hr = injected("GetGenlockConfiguration")) return hr;
    return handOut(new SimGenlock(m_dev->Id(), m_dev), out);
  }
  HRESULT CreateSystemClockEnumerator(IMvEnumerator<IMvSystemClock>** out) override
  {
    auto* e = new VecEnum<IMvSystemClock>();
    e->Add(new SimClock(0));
    e->Add(new SimClock(1));
    return handOut(e, out);
  }
  HRESULT CreateSdiVideoInputEnumerator(IMvEnumerator<IMvSdiVideoInputConnector>** out) override
  {
    auto* e = new VecEnum<IMvSdiVideoInputConnector>();
    for (int i = 0; i < m_dev->Desc().sdiInputs; ++i) e->Add(new SimSdiInput(i));
    return handOut(e, out);
  }
  HRESULT CreateSdiVideoOutputEnumerator(IMvEnumerator<IMvSdiVideoOutputConnector>** out) override
  {
    auto* e = new VecEnum<IMvSdiVideoOutputConnector>();
    for (int i = 0; i < m_dev->Desc().sdiOutputs; ++i) e->Add(new SimSdiOutput(i));
    return handOut(e, out);
  }
  // ST 2110 connectors only where the device has the feature.
  HRESULT CreateIpVideoInputEnumerator(IMvEnumerator<IMvIpVideoInputConnector>** out) override
  {
    auto* e = new VecEnum<IMvIpVideoInputConnector>();
    for (int64_t i = 0; i < m_dev->Feature("dsx.ip2110", 0); ++i) e->Add(new SimIpVideoInput(m_dev->Id(), true));
    return handOut(e, out);
  }
  HRESULT CreateIpVideoOutputEnumerator(IMvEnumerator<IMvIpVideoOutputConnector>** out) override
  {
    auto* e = new VecEnum<IMvIpVideoOutputConnector>();
    for (int64_t i = 0; i < m_dev->Feature("dsx.ip2110", 0); ++i) e->Add(new SimIpVideoOutput(m_dev->Id(), false));
    return handOut(e, out);
  }
  HRESULT CreateEmbeddedAudioInputEnumerator(IMvSdiVideoInputConnector* input,
                                             IMvEnumerator<IMvSdiEmbeddedAudioInputPairConnector>** out) override
  {
    if (!input) return MV_E_INVALID_PARAMETER;
    auto* e = new VecEnum<IMvSdiEmbeddedAudioInputPairConnector>();
    for (int i = 0; i < 8; ++i) e->Add(new SimAudioPair());
    return handOut(e, out);
  }
  std::shared_ptr<boardsim::Device> m_dev;
};

class SimSystem : public Obj<IMvSystemConfiguration> {
public:
  SimSystem() : Obj(L"CMvSystemConfiguration") {}
  HRESULT CreateCardEnumerator(IMvEnumerator<IMvCardConfiguration>** out) override
  {
    if (const HRESULT hr = injected("CreateCardEnumerator")) return hr;
    auto* e = new VecEnum<IMvCardConfiguration>();
    for (const auto& d : boardsim::BoardSimDevices(boardsim::Kit::Matrox))
      if (d->Present()) e->Add(new SimCard(d));
    return handOut(e, out);
  }
  HRESULT CreateSystemTopologyEnumerator(IMvEnumerator<IMvSystemTopology>** out) override
  {
    if (const HRESULT hr = injected("CreateSystemTopologyEnumerator")) return hr;
    auto* e = new VecEnum<IMvSystemTopology>();
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& card : g_topologies)
      for (auto& t : card.second) e->Add(new SimTopology(t));
    return handOut(e, out);
  }
  HRESULT CreateSystemTopology(const char* name, IMvSystemClock* clock, IMvSystemTopology** out) override
  {
    if (const HRESULT hr = injected("CreateSystemTopology")) return hr;
    if (!name || !*name || !clock) return MV_E_INVALID_PARAMETER;
    auto devs = boardsim::BoardSimDevices(boardsim::Kit::Matrox);
    // The topology goes on the card whose clock was chosen; the simulated
    // cards share one clock, so on the first present card unless the name
    // says otherwise (a trailing "@N" picks card N).
    std::string n = name;
    size_t card = 0;
    const size_t at = n.rfind('@');
    if (at != std::string::npos) card = size_t(atoi(n.c_str() + at + 1));
    if (card >= devs.size() || !devs[card]->Present()) return MV_E_NOT_FOUND;
    std::lock_guard<std::mutex> g(g_lock);
    auto& list = g_topologies[devs[card]->Id()];
    for (auto& t : list)
      if (t->name == n) return MV_E_ALREADY_EXISTS;
    auto t = std::make_shared<TopoRec>();
    t->name = n;
    t->card = devs[card]->Id();
    t->dev = devs[card];
    list.push_back(t);
    return handOut(new SimTopology(t), out);
  }
};

} // namespace

const wchar_t* MvErrorText(HRESULT hr)
{
  switch (uint32_t(hr)) {
  case 0: return L"MV_NOERROR: The operation succeeded.";
  case 0x89998001u: return L"MV_E_FAIL: The operation failed.";
  case 0x89998002u: return L"MV_E_NOT_SUPPORTED: The operation is not supported.";
  case 0x89998003u: return L"MV_E_INVALID_PARAMETER: A parameter is not valid.";
  case 0x89998004u: return L"MV_E_OUT_OF_MEMORY: Not enough memory.";
  case 0x89998005u: return L"MV_E_NOT_FOUND: The item was not found.";
  case 0x89998006u: return L"MV_E_ALREADY_EXISTS: An item of that name exists.";
  case 0x89998007u: return L"MV_E_WRONG_STATE: The object is not in a state for the operation.";
  case 0x89998008u: return L"MV_E_NOT_OWNER: The object belongs to another process.";
  case 0x89998009u: return L"MV_E_NO_MORE_ITEMS: No more items.";
  case 0x8999800Au: return L"MV_E_DEVICE_GONE: The card is gone.";
  default: return L"Unknown error";
  }
}

void MvFrameRateOf(uint32_t code, uint32_t* rate, uint32_t* scale)
{
  static const uint32_t table[][2] = {{0, 0},         {24000, 1000}, {24000, 1001}, {25000, 1000}, {30000, 1000}, {30000, 1001},
                                      {48000, 1000}, {48000, 1001}, {50000, 1000}, {60000, 1000}, {60000, 1001}};
  const uint32_t* e = code < 11 ? table[code] : table[0];
  *rate = e[0];
  *scale = e[1];
}

HRESULT CoInitialize(void*) { return MV_NOERROR; }

HRESULT CoCreateInstance(const MvGuid& clsid, IMvUnknown*, uint32_t, const MvGuid& iid, void** out)
{
  if (!out) return MV_E_INVALID_PARAMETER;
  *out = nullptr;
  if (!(clsid == CLSID_MvSystemConfiguration) || !(iid == IID_IMvSystemConfiguration)) return MV_E_NOT_FOUND;
  if (const HRESULT hr = injected("CoCreateInstance")) return hr;
  *out = static_cast<IMvSystemConfiguration*>(new SimSystem());
  return MV_NOERROR;
}

std::vector<DsxTopologyView> DsxSimTopologies(int card)
{
  std::vector<DsxTopologyView> out;
  std::lock_guard<std::mutex> g(g_lock);
  for (auto& t : g_topologies[card]) {
    DsxTopologyView v;
    v.name = t->name;
    v.ownedHere = t->ownedHere;
    v.nodes = t->nodes;
    v.streams = t->streams;
    {
      std::lock_guard<std::mutex> c(t->cbLock);
      v.callback = t->cb ? t->direction : 0;
    }
    v.buffersDelivered = t->delivered;
    v.pumpTick = t->run ? t->pumpTick.load() : -1;
    v.hostContent = t->hostContent;
    out.push_back(v);
  }
  return out;
}

void DsxSimFeedAnc(int card, std::vector<std::vector<DsxSimAncPacket>> perFrame)
{
  std::lock_guard<std::mutex> g(g_lock);
  g_anc[card] = AncFeed{std::move(perFrame), 0};
}

std::vector<std::vector<DsxSimAncPacket>> DsxSimSentAnc(int card)
{
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_sentAnc.find(card);
  return it == g_sentAnc.end() ? std::vector<std::vector<DsxSimAncPacket>>{} : it->second;
}

void DsxSimAddForeignTopology(int card, const std::string& name)
{
  auto t = std::make_shared<TopoRec>();
  t->name = name;
  t->card = card;
  t->ownedHere = false;
  std::lock_guard<std::mutex> g(g_lock);
  g_topologies[card].push_back(t);
}

void DsxSimFailNext(const std::string& call, HRESULT hr)
{
  std::lock_guard<std::mutex> g(g_lock);
  g_failNext[call] = hr;
}

void DsxSimReset()
{
  std::map<int, std::vector<std::shared_ptr<TopoRec>>> all;
  {
    std::lock_guard<std::mutex> g(g_lock);
    all.swap(g_topologies);
    g_genlock.clear();
    g_failNext.clear();
    g_ipSettings.clear();
    g_anc.clear();
    g_sentAnc.clear();
  }
  for (auto& card : all)
    for (auto& t : card.second) {
      {
        std::lock_guard<std::mutex> c(t->cbLock);
        t->run = false;
        t->cb.Reset();
      }
      t->Stop();
      t->EndLoop();
    }
}

bool DsxSimIpSettings(int card, DsxIpConnector which, SMvIpConnectorSettings* out)
{
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_ipSettings.find({card, int(which)});
  if (it == g_ipSettings.end()) return false;
  if (out) *out = it->second;
  return true;
}

void DsxSimReportError(int card, const SMvErrorInformation& info)
{
  std::vector<TMvSmartPtr<IMvSystemTopologyErrorCallback>> cbs;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (auto& t : g_topologies[card])
      for (auto& c : t->errorCbs) cbs.push_back(c);
  }
  for (auto& c : cbs) c->OnError(info);
}

} // namespace dsx
