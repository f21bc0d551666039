// The ST 2110 output: RTP and ST 2110-20 headers, ST 2110-21 send times,
// v210 to packet payloads, and the video and audio send loops.
#include "rvmsender.h"

#include <arpa/inet.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "framemem.h"
#include "kvnetioptp.h"
#include "kvutil.h"
#include "netiosend.h"
#include "rvlink.h"
#include "rvmancsender.h"
#include "rvmsdp.h"
#include "netiothread.h"

namespace {

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void put16(uint8_t* p, uint32_t v)
{
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void put32(uint8_t* p, uint32_t v)
{
  put16(p, v >> 16);
  put16(p + 2, v);
}

DFRAME* allocFrame(uint32_t bytes)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, sizeof(DFRAME), &f) != 0) return nullptr;
  return f;
}

}  // namespace

void RvmFillRtpHeaders(uint8_t* first, uint32_t stride, RvmStreamSettings& r)
{
  const uint32_t P = r.packetsPerField;
  RvmRtpState& s = r.rtp;
  const bool progressive = r.scan == 1;
  const uint32_t d = (uint32_t)((r.packetSize - 20) / 2.5);
  uint32_t i = 0;
  for (; i < P && s.packetInField < P; ++i) {
    uint8_t* h = first + (size_t)i * stride;
    const uint32_t ts = (uint32_t)(uint64_t)(int64_t)s.timestamp;
    h[0] = 0x80;
    h[1] = r.payloadType & 0x7F;
    put16(h + 2, s.sequence & 0xFFFF);
    put32(h + 4, ts);
    if (r.mediaKind == 2) {
      h[8] = 0x00, h[9] = 0x00, h[10] = 0x03, h[11] = 0xE8;
      s.timestamp += r.packetTime * (double)r.clockRate / 1e6;
    } else {
      h[8] = 0xBD, h[9] = 0x1D, h[10] = 0xB5, h[11] = 0x0E;
      put16(h + 12, s.sequence >> 16);
      const uint32_t ppl = r.packetsPerLine ? r.packetsPerLine : 1;
      put16(h + 14, (uint32_t)(r.packetSize - 20));
      const uint32_t rows = progressive ? r.height : r.height / 2;
      const uint32_t row = rows ? s.line % rows : 0;
      put16(h + 16, ((uint32_t)s.fieldBit << 15) | (row & 0x7FFF));
      put16(h + 18, s.pixelOffset & 0x7FFF);
      s.pixelOffset = (uint16_t)(d && ppl ? (s.pixelOffset + d) % (d * ppl) : 0);
      if (++s.packetInField == P) {
        h[1] |= 0x80;
        if (!progressive) s.fieldBit ^= 1;
        const double step = r.frameRate > 0 ? r.clockRate / r.frameRate : 0;
        s.timestamp += progressive ? step : step / 2;
      }
      if ((i + 1) % ppl == 0 && r.height) s.line = (uint16_t)((s.line + 1) % r.height);
    }
    ++s.sequence;
  }
  memset(first + (size_t)i * stride, 0, 20);
  if (P) s.packetInField %= P;
}

double RvmCalcFrameSendTime(uint64_t* timeNs, const RvmStreamSettings& r)
{
  const bool progressive = r.scan == 1;
  const double T = progressive ? r.period : 2 * r.period;
  if (T <= 0) return 0;
  const uint64_t N = (uint64_t)(*timeNs / T + 1);
  const double base = N * T;
  const double Q = progressive ? r.packetsPerField : 2.0 * r.packetsPerField;
  const uint32_t h = r.height;
  double tro, ratio = 0.96;
  if (progressive) {
    tro = h >= 2160 ? 43.0 / 2250 : h >= 1080 ? 43.0 / 1125 : 28.0 / 750;
  } else if (h >= 1080) {
    tro = 22.0 / 1125;
  } else if (h >= 576) {
    tro = 26.0 / 625;
    ratio = 576.0 / 625;
  } else {
    tro = 20.0 / 525;
    ratio = 487.0 / 525;
  }
  const double preRoll = 4;
  const double send = base + tro * T - (Q > 0 ? ratio * T / Q : 0) * preRoll;
  *timeNs = (uint64_t)send;
  return r.clockRate / 1e9 * send;
}

namespace {

// A pgroup (Cb Y0 Cr Y1, 10 bits each) as the 40 low bits of a word.
inline uint64_t pgroup(uint32_t cb, uint32_t y0, uint32_t cr, uint32_t y1)
{
  return (uint64_t)cb << 30 | (uint64_t)y0 << 20 | (uint64_t)cr << 10 | y1;
}

// A pgroup's 5 big-endian bytes as one 8-byte store; the 3 bytes past it
// are overwritten by the next group or lie in the slot's tail.
inline void storeGroupWide(uint8_t* o, uint64_t g)
{
  const uint64_t be = __builtin_bswap64(g << 24);
  memcpy(o, &be, 8);
}

inline void storeGroup(uint8_t* o, uint64_t g)
{
  const uint64_t be = __builtin_bswap64(g << 24);
  memcpy(o, &be, 5);
}

#if defined(__x86_64__)
// A line's 6-pixel blocks straight into its packets, 16 v210 bytes into
// 15 payload bytes a block: the payload is the twelve 10-bit samples in
// v210's own order, so each word's three samples are put in big-endian
// order (30 bits), two words joined into 60 bits a 64-bit lane, the pair
// of lanes into 120 bits and byte-swapped into place. `blocks` blocks a
// packet; the last of each is stored exactly, keeping the next header.
__attribute__((target("ssse3"))) inline __m128i v210BlockSsse3(const uint8_t* in)
{
  const __m128i m10 = _mm_set1_epi32(0x3FF), lo32 = _mm_set_epi32(0, -1, 0, -1);
  // Bytes 0-7 from lane 0 reversed, 8-14 from the top seven of lane 1.
  const __m128i order = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, (char)0x80);
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i r = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, m10), 20),
                                              _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(w, 10), m10), 10)),
                                 _mm_and_si128(_mm_srli_epi32(w, 20), m10));
  // P0 = r0:r1 in lane 0, P1 = r2:r3 in lane 1 (60 bits each).
  const __m128i p = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(r, lo32), 30), _mm_srli_epi64(r, 32));
  // Lane 0: P0's 60 bits on top and P1's top nibble; lane 1: P1's other 56.
  const __m128i top = _mm_srli_si128(_mm_srli_epi64(p, 56), 8);
  const __m128i lanes = _mm_or_si128(_mm_slli_epi64(_mm_and_si128(p, _mm_set_epi64x(0, -1)), 4), top);
  const __m128i rest = _mm_slli_epi64(_mm_and_si128(p, _mm_set_epi64x(0x00FFFFFFFFFFFFFFll, 0)), 8);
  return _mm_shuffle_epi8(_mm_or_si128(lanes, rest), order);
}

// A line's 6-pixel blocks straight into its packets, 16 v210 bytes into
// 15 payload bytes a block: the payload is the twelve 10-bit samples in
// v210's own order, so each word's three samples are put in big-endian
// order (30 bits), two words joined into 60 bits a 64-bit lane, the pair
// of lanes into 120 bits and byte-swapped into place. `blocks` blocks a
// packet; the last of each is stored exactly, keeping the next header.
__attribute__((target("ssse3"))) void v210LineToPacketsSsse3(const uint8_t* src, uint8_t* packet, uint32_t packets,
                                                             uint32_t blocks)
{
  for (uint32_t k = 0; k < packets; ++k, packet += kRvmVideoStride) {
    uint8_t* o = packet + 20;
    for (uint32_t b = 0; b + 1 < blocks; ++b, src += 16, o += 15)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v210BlockSsse3(src));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), v210BlockSsse3(src));
    memcpy(o, last, 15);
    src += 16;
  }
}

bool haveSsse3()
{
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

extern "C" uint32_t RvmV210ToPackets(const uint8_t* v210, uint32_t width, uint32_t height, uint32_t lineStride,
                                     uint32_t payload, uint8_t* out, uint32_t outBytes)
{
  if (!v210 || !out || width < 2 || (width & 1) || lineStride < (width + 47) / 48 * 128) return 0;
  if (payload == 0 || payload % 5 || payload > kRvmVideoStride - 20) return 0;
  const uint32_t lineBytes = width * 5 / 2;
  if (lineBytes % payload) return 0;
  const uint32_t ppl = lineBytes / payload;
  const uint64_t need = (uint64_t)ppl * height * kRvmVideoStride;
  if (need > outBytes) return 0;
  // One pass a line: its 6-pixel blocks (four words, three pgroups each)
  // into a row of pgroup words that stays in the first-level cache, then
  // the row into the line's packets. A v210 line is padded to 48 pixels,
  // so a last, partial block is still inside it.
  const uint32_t blocks = (width + 5) / 6;
  const uint32_t perPacket = payload / 5;
#if defined(__x86_64__)
  // Packets of whole blocks: no row needed.
  if (perPacket % 3 == 0 && haveSsse3()) {
    for (uint32_t y = 0; y < height; ++y)
      v210LineToPacketsSsse3(v210 + (size_t)y * lineStride, out + (size_t)y * ppl * kRvmVideoStride, ppl,
                             perPacket / 3);
    return (uint32_t)need;
  }
#endif
  std::vector<uint64_t> row((size_t)blocks * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = v210 + (size_t)y * lineStride;
    uint64_t* g = row.data();
    for (uint32_t b = 0; b < blocks; ++b, src += 16, g += 3) {
      uint32_t w[4];
      memcpy(w, src, 16);
      const uint32_t m = 0x3FF;
      g[0] = pgroup(w[0] & m, (w[0] >> 10) & m, (w[0] >> 20) & m, w[1] & m);
      g[1] = pgroup((w[1] >> 10) & m, (w[1] >> 20) & m, w[2] & m, (w[2] >> 10) & m);
      g[2] = pgroup((w[2] >> 20) & m, w[3] & m, (w[3] >> 10) & m, (w[3] >> 20) & m);
    }
    // Whole groups a packet, so a group never straddles two packets; the
    // last of each is stored exactly, keeping the next slot's header.
    uint8_t* packet = out + (size_t)y * ppl * kRvmVideoStride;
    g = row.data();
    for (uint32_t p = 0; p < ppl; ++p, packet += kRvmVideoStride) {
      uint8_t* o = packet + 20;
      for (uint32_t k = 0; k + 1 < perPacket; ++k, o += 5) storeGroupWide(o, *g++);
      storeGroup(o, *g++);
    }
  }
  return (uint32_t)need;
}

namespace {

// Lines of 10-bit components (Cb Y Cr Y ...) into packet slots as
// RvmV210ToPackets lays them out; line(y, comps) gives line y.
template <typename Line>
uint32_t componentsToPackets(uint32_t width, uint32_t height, uint32_t payload, uint8_t* out, uint32_t outBytes,
                             Line line)
{
  if (!out || width < 2 || (width & 1)) return 0;
  if (payload == 0 || payload % 5 || payload > kRvmVideoStride - 20) return 0;
  const uint32_t lineBytes = width * 5 / 2;
  if (lineBytes % payload) return 0;
  const uint32_t ppl = lineBytes / payload;
  const uint64_t need = (uint64_t)ppl * height * kRvmVideoStride;
  if (need > outBytes) return 0;
  std::vector<uint16_t> c((size_t)width * 2);
  for (uint32_t y = 0; y < height; ++y) {
    line(y, c.data());
    uint8_t* packet = out + (size_t)y * ppl * kRvmVideoStride;
    const uint16_t* q = c.data();
    for (uint32_t p = 0; p < ppl; ++p, packet += kRvmVideoStride) {
      uint8_t* o = packet + 20;
      const uint32_t groups = payload / 5;
      for (uint32_t g = 0; g + 1 < groups; ++g, q += 4, o += 5) storeGroupWide(o, pgroup(q[0], q[1], q[2], q[3]));
      storeGroup(o, pgroup(q[0], q[1], q[2], q[3]));
      q += 4;
    }
  }
  return (uint32_t)need;
}

}  // namespace

extern "C" uint32_t RvmUyvyToPackets(const uint8_t* uyvy, uint32_t width, uint32_t height, int64_t lineStride,
                                     uint32_t payload, uint8_t* out, uint32_t outBytes)
{
  if (!uyvy || (uint64_t)(lineStride < 0 ? -lineStride : lineStride) < (uint64_t)width * 2) return 0;
  return componentsToPackets(width, height, payload, out, outBytes, [&](uint32_t y, uint16_t* c) {
    const uint8_t* s = uyvy + (int64_t)y * lineStride;
    for (uint32_t i = 0; i < width * 2; ++i) c[i] = (uint16_t)(s[i] << 2);
  });
}

namespace {

// Studio-range 10-bit Y'CbCr from 8-bit R'G'B' by tables: each entry is a
// channel's share in 1/65,536 of a code; a pair's chroma entries are half
// a pixel's, the two pixels summed.
struct RgbTables {
  int32_t y[3][256], cb[3][256], cr[3][256];  // [r, g, b][value]
  explicit RgbTables(bool hd)
  {
    const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double ky = 876.0 / 255, kcb = 896.0 / 255 / (2 * (1 - kb)) / 2, kcr = 896.0 / 255 / (2 * (1 - kr)) / 2;
    const double wy[3] = {kr, kg, kb}, wcb[3] = {-kr, -kg, 1 - kb}, wcr[3] = {1 - kr, -kg, -kb};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        y[c][v] = (int32_t)lrint(ky * wy[c] * v * 65536);
        cb[c][v] = (int32_t)lrint(kcb * wcb[c] * v * 65536);
        cr[c][v] = (int32_t)lrint(kcr * wcr[c] * v * 65536);
      }
  }
};

uint16_t code10(int32_t v)
{
  v = (v + 32768) >> 16;
  return (uint16_t)(v < 4 ? 4 : v > 1019 ? 1019 : v);
}

}  // namespace

extern "C" uint32_t RvmBgraToPackets(const uint8_t* bgra, uint32_t width, uint32_t height, int64_t lineStride,
                                     uint32_t payload, uint8_t* out, uint32_t outBytes)
{
  if (!bgra || (uint64_t)(lineStride < 0 ? -lineStride : lineStride) < (uint64_t)width * 4) return 0;
  // The matrix by picture size, as high-definition pictures are coded.
  static const RgbTables hdTables(true), sdTables(false);
  const RgbTables& t = height >= 720 ? hdTables : sdTables;
  return componentsToPackets(width, height, payload, out, outBytes, [&](uint32_t y, uint16_t* c) {
    const uint8_t* s = bgra + (int64_t)y * lineStride;
    for (uint32_t x = 0; x < width; x += 2, s += 8, c += 4) {
      const uint8_t b0 = s[0], g0 = s[1], r0 = s[2], b1 = s[4], g1 = s[5], r1 = s[6];
      c[1] = code10((64 << 16) + t.y[0][r0] + t.y[1][g0] + t.y[2][b0]);
      c[3] = code10((64 << 16) + t.y[0][r1] + t.y[1][g1] + t.y[2][b1]);
      c[0] = code10((512 << 16) + t.cb[0][r0] + t.cb[1][g0] + t.cb[2][b0] + t.cb[0][r1] + t.cb[1][g1] + t.cb[2][b1]);
      c[2] = code10((512 << 16) + t.cr[0][r0] + t.cr[1][g0] + t.cr[2][b0] + t.cr[0][r1] + t.cr[1][g1] + t.cr[2][b1]);
    }
  });
}

Rvm2110Sender::Rvm2110Sender(const IpFlowConfig& video, const IpFlowConfig& audio, const XJQVIDEO& vid,
                             const XJQAUDIO& aud, const IpFlowConfig* anc)
    : m_videoFlow(video), m_vid(vid), m_aud(aud)
{
  if (anc) m_ancFlow = *anc;
  if (const char* v = getenv("LUMRIX_RVM_ANC_PAUSE_US")) m_ancPauseUs = (uint32_t)strtoul(v, nullptr, 10);
  m_audioFlows.push_back(audio);
  for (uint32_t& id : m_streamId) id = 0xFFFFFFFFu;
}

Rvm2110Sender::~Rvm2110Sender()
{
  Stop();
  std::lock_guard<std::mutex> g(m_video.lock);
  for (DFRAME* f : m_video.frames) netioFreeFrame(f);
  for (Queue& q : m_audio) {
    std::lock_guard<std::mutex> ga(q.lock);
    for (DFRAME* f : q.frames) netioFreeFrame(f);
  }
}

namespace {

// An output URL's host and port (s2110://239.1.1.1:5004): false when the
// text is no such URL or names no dotted address.
bool urlAddress(const char* text, char* ip, size_t ipSize, uint32_t* port)
{
  static const char kScheme[] = "s2110://";
  if (strncasecmp(text, kScheme, sizeof kScheme - 1) != 0) return false;
  std::string rest(text + sizeof kScheme - 1);
  rest = rest.substr(0, rest.find_first_of("/?"));
  const size_t colon = rest.rfind(':');
  std::string host = rest.substr(0, colon);
  in_addr a{};
  if (host.empty() || host.size() >= ipSize || inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  *port = 0;
  if (colon != std::string::npos) {
    char* end = nullptr;
    const unsigned long p = strtoul(rest.c_str() + colon + 1, &end, 10);
    if (!end || *end || p == 0 || p > 65535) return false;
    *port = (uint32_t)p;
  }
  snprintf(ip, ipSize, "%s", host.c_str());
  return true;
}

}  // namespace

int32_t Rvm2110Sender::Setup()
{
  const IpFlowConfig& sound = m_audioFlows[0];
  if (!sound.destinationIp[0] && !sound.destinationPort) {
    // Made without a sound flow (the streaming application's output): the
    // flows come from the transmit keys, and the output URL's address and
    // port, the operator's own for this stream, stay the video flow's.
    char ip[IPFLOW_TEXT];
    uint32_t port = 0;
    const bool fromUrl = urlAddress(m_videoFlow.destinationIp, ip, sizeof ip, &port);
    if (fromUrl) {
      snprintf(m_videoFlow.destinationIp, sizeof m_videoFlow.destinationIp, "%s", ip);
      if (port) m_videoFlow.destinationPort = port;
    }
    const IpFlowConfig given = m_videoFlow;
    IpFlowConfig anc{};
    uint32_t domain = 0;
    kvnetioLoadTransmitKeys(&m_videoFlow, &m_audioFlows[0], &anc, &domain);
    kvPTPSetTargetDomain(nullptr, (int32_t)domain);
    if (!m_ancFlow.destinationIp[0] && !m_ancFlow.destinationPort) m_ancFlow = anc;
    if (fromUrl) {
      snprintf(m_videoFlow.destinationIp, sizeof m_videoFlow.destinationIp, "%s", given.destinationIp);
      if (port) m_videoFlow.destinationPort = port;
      m_videoFlow.flags |= IPFLOW_F_DESTINATION_ADDRESS | (port ? IPFLOW_F_DESTINATION_PORT : 0u);
    }
  }
  const double fps = m_vid.scale ? (double)m_vid.rate / m_vid.scale : 0;
  m_fps = floor(fps * 100) / 100;
  if (fabs(fps - m_fps) > 0.001) m_fps = fps;  // keep 1000/1001 rates exact
  if (RvmRivermaxInit(m_videoFlow, -1, &m_clockKind) != 0) {
    ErrOut("\nrivermax_init(FAILED=%d) ", -1);
    return -1;
  }
  ErrOut("\nSender Using RiverMax version:  %s ", g_rmax.rmax_get_version_string());
  RvmStreamSettings& v = m_rec[0];
  v = RvmStreamSettings{};
  v.mediaKind = RVM_MEDIA_VIDEO_IN;
  v.width = (uint16_t)m_vid.bmi.width;
  v.height = (uint16_t)(m_vid.bmi.height < 0 ? -m_vid.bmi.height : m_vid.bmi.height);
  v.frameRate = m_fps;
  v.scan = (m_vid.pictureFlags & 0x300) == 0x100 ? RVM_SCAN_INTERLACED : RVM_SCAN_PROGRESSIVE;
  v.fieldsPerFrame = 1;
  // The SDP set-up makes an interlaced record two fields a frame.
  if (RvmParseSenderSdp(m_clockKind, m_videoFlow, v) != 0 || v.frameRate <= 0) {
    ErrOut("\nRivermax_sender_init_VIDEO(FAILED=%d) ", -1);
    return -1;
  }
  v.sdp = RvmPreparedStreamSdp(v);
  {
    std::lock_guard<std::mutex> g(m_sdpLock);
    m_prepared = 1;
  }
  for (size_t i = 0; i < m_audioFlows.size(); ++i)
    if (AddAudioFlow(m_audioFlows[i]) != 0 && i == 0) return -1;
  if (m_ancFlow.destinationIp[0] || m_ancFlow.destinationPort) {
    // A flow named but unusable is refused here, with its reason; the
    // pictures and sound still go.
    std::unique_ptr<Rvm2110AncSender> anc(new Rvm2110AncSender(
        m_ancFlow, m_clockKind, v.height, v.scan == RVM_SCAN_INTERLACED, v.frameRate));
    if (anc->Setup() == 0) {
      std::lock_guard<std::mutex> g(m_sdpLock);
      m_anc = std::move(anc);
    } else {
      ErrOut("\nRivermax_sender_initANC(FAILED=%d) ", -1);
    }
  }
  return 0;
}

int32_t Rvm2110Sender::AddAudioFlow(const IpFlowConfig& flowIn)
{
  std::lock_guard<std::mutex> g(m_sdpLock);
  if (m_prepared == 0 || m_prepared >= kStreams || m_streamsMade) return -1;
  IpFlowConfig flow = flowIn;
  if (!flow.packetLength) flow.packetLength = 125;
  if (!flow.channels) flow.channels = m_aud.wfx.channels >= 8 ? 16 : 8;
  // Record 1 is the first audio flow, 2 the ancillary data, then more audio.
  const uint32_t k = m_prepared == 1 ? 1 : m_prepared;
  RvmStreamSettings& a = m_rec[k];
  a = RvmStreamSettings{};
  a.mediaKind = RVM_MEDIA_AUDIO;
  a.clockRate = m_aud.wfx.samplesPerSec ? (int32_t)m_aud.wfx.samplesPerSec : 48000;
  a.sampleBits = 24;
  a.channels = flow.channels;
  a.packetTime = flow.packetLength;
  a.frameRate = m_fps;
  a.scan = RVM_SCAN_NONE;
  a.fieldsPerFrame = 1;
  // Packets past a network frame are refused there, with the reason.
  if (RvmParseSenderSdp(m_clockKind, flow, a) != 0) {
    ErrOut("\nRivermax_sender_initANC(FAILED=%d) ", -1);
    return -1;
  }
  a.sdp = RvmPreparedStreamSdp(a);
  m_prepared = k == 1 ? 3 : m_prepared + 1;  // record 2 stays for ancillary data
  return 0;
}

std::string Rvm2110Sender::StreamSdp(uint32_t index) const
{
  std::lock_guard<std::mutex> g(m_sdpLock);
  if (index == 2) return m_anc ? m_anc->Sdp() : std::string();
  return index < kStreams ? m_rec[index].sdp : std::string();
}

int32_t Rvm2110Sender::Start()
{
  m_running = true;
  m_videoThread = std::thread(&Rvm2110Sender::videoLoop, this);
  m_audioThread = std::thread(&Rvm2110Sender::audioLoop, this);
  return 0;
}

void Rvm2110Sender::Stop()
{
  m_running = false;
  m_turnWake.notify_all();
  if (m_videoThread.joinable()) m_videoThread.join();
  if (m_audioThread.joinable()) m_audioThread.join();
}

DFRAME* Rvm2110Sender::take(Queue& q)
{
  std::lock_guard<std::mutex> g(q.lock);
  if (q.frames.empty()) return nullptr;
  DFRAME* f = q.frames.front();
  q.frames.pop_front();
  return f;
}

size_t Rvm2110Sender::count(Queue& q)
{
  std::lock_guard<std::mutex> g(q.lock);
  return q.frames.size();
}

int32_t Rvm2110Sender::AddVideo(DFRAME* frame, uint32_t flags)
{
  if (!frame) return -1;
  const RvmStreamSettings& v = m_rec[0];
  const uint32_t fields = v.fieldsPerFrame == 2 ? 2 : 1;
  const uint32_t fieldBytes = (uint32_t)v.packetsPerField * kRvmVideoStride;
  int32_t result = -1;
  DFRAME* out = fieldBytes ? allocFrame(fieldBytes * fields) : nullptr;
  const uint32_t v210 = XJQ_FCC('v', '2', '1', '0'), yuv2 = XJQ_FCC('y', 'u', 'v', '2');
  uint32_t code = m_vid.bmi.compression;
  if (code != v210 && code != yuv2 && code != 0) code = m_vid.fccHandler;
  const uint32_t minStride = code == v210 ? (v.width + 47) / 48 * 128 : code == yuv2 ? v.width * 2u : v.width * 4u;
  // The record's line length, unless the picture is too short for it (a
  // record whose code was set for the stream keeps its source's line): then
  // the lines are taken as packed.
  uint32_t lineStride = m_vid.bytesPerLine >= minStride ? m_vid.bytesPerLine : minStride;
  if (frame->length < (uint64_t)lineStride * v.height) lineStride = minStride;
  const bool known = code == v210 || code == yuv2 || (code == 0 && m_vid.bmi.bitCount == 32);
  if (out && known && frame->data && lineStride >= minStride && frame->length >= (uint64_t)lineStride * v.height) {
    // Field by field for an interlaced record: the first field's lines
    // (0, 2, 4 ...) fill the first half, the second's the second half.
    const uint32_t rows = v.height / fields;
    const uint32_t payload = v.packetSize - 20u;
    // A bottom-up RGB picture (positive height) is read from its last line.
    const bool bottomUp = code == 0 && m_vid.bmi.height > 0;
    uint32_t n = 0;
    for (uint32_t f = 0; f < fields; ++f) {
      uint8_t* dst = out->data + (size_t)f * fieldBytes;
      const uint32_t outBytes = out->capacity - f * fieldBytes;
      const int64_t step = (int64_t)lineStride * fields;
      const uint8_t* first = frame->data + (size_t)f * lineStride;
      uint32_t done = 0;
      if (code == v210)
        done = RvmV210ToPackets(first, v.width, rows, (uint32_t)step, payload, dst, outBytes);
      else if (code == yuv2)
        done = RvmUyvyToPackets(first, v.width, rows, step, payload, dst, outBytes);
      else if (bottomUp)
        done = RvmBgraToPackets(frame->data + (size_t)(v.height - 1 - f) * lineStride, v.width, rows, -step, payload,
                                dst, outBytes);
      else
        done = RvmBgraToPackets(first, v.width, rows, step, payload, dst, outBytes);
      if (!done) {
        n = 0;
        break;
      }
      n += done;
    }
    if (n) {
      out->length = n;
      out->frameNumber = frame->frameNumber;
      // The picture's ancillary data goes with it to the send loop.
      // The whole area: an element list may follow a caption packet past
      // the caption length.
      out->captionFlags = out->captionLength = 0;
      out->tc1 = frame->tc1;
      out->ub1 = frame->ub1;
      out->tc2 = frame->tc2;
      out->ub2 = frame->ub2;
      if (m_anc && frame->captionFlags && frame->captionLength) {
        memcpy(out->caption, frame->caption, DFRAME_CAPTION_BYTES);
        out->captionLength = std::min<uint32_t>(frame->captionLength, DFRAME_CAPTION_BYTES);
        out->captionFlags = frame->captionFlags;
      }
      std::lock_guard<std::mutex> g(m_video.lock);
      m_video.frames.push_back(out);
      out = nullptr;
      result = 0;
    }
  } else if (out) {
    netioLog(KV_SEV_ERROR, "kvnetioSend2110",
             "Picture not v210, yuv2 or 32-bit RGB, or shorter than its format (code 0x%08X, %u bits, %u bytes a "
             "line, %llu bytes for %ux%u)",
             code, (unsigned)m_vid.bmi.bitCount, lineStride, (unsigned long long)(frame->data ? frame->length : 0),
             (unsigned)v.width, (unsigned)v.height);
  }
  netioFreeFrame(out);
  if (flags & 1) netioFreeFrame(frame);
  return result;
}

int32_t Rvm2110Sender::AddAudio(DFRAME* frame, uint32_t pair, uint32_t flags)
{
  if (!frame || pair >= NETIO_AUDIO_PAIRS) {
    if (flags & 1) netioFreeFrame(frame);
    return -1;
  }
  DFRAME* mine = frame;
  if (!(flags & 1)) {
    mine = nullptr;
    DFRAME* src = frame;
    if (DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &mine) != 0 || !mine) return -1;
  }
  std::lock_guard<std::mutex> g(m_audio[pair].lock);
  m_audio[pair].frames.push_back(mine);
  return 0;
}

void Rvm2110Sender::QueueLevels(uint32_t* video, uint32_t* audio, uint32_t limit)
{
  auto trim = [&](Queue& q) {
    std::lock_guard<std::mutex> g(q.lock);
    const uint32_t n = (uint32_t)q.frames.size();
    while (q.frames.size() > limit) {
      netioFreeFrame(q.frames.front());
      q.frames.pop_front();
    }
    return n;
  };
  const uint32_t v = trim(m_video);
  if (video) *video = v;
  for (Queue& q : m_audio) {
    const uint32_t n = trim(q);
    if (audio && n > *audio) *audio = n;
  }
}

int32_t Rvm2110Sender::createStream(uint32_t k)
{
  RvmStreamSettings& r = m_rec[k];
  const uint16_t line = GetCacheLineSize();
  const uint16_t stride = r.mediaKind == 0 ? (uint16_t)kRvmVideoStride
                                           : (uint16_t)((r.packetSize + line - 1) / line * line);
  const uint32_t strides = (uint32_t)r.stridesPerChunk;
  m_sizes[k].assign((size_t)strides * 5, r.packetSize);
  m_blocks[k].assign(5, std::vector<uint8_t>((size_t)stride * strides + 4096));
  rmax_mem_block blocks[5]{};
  for (int b = 0; b < 5; ++b) {
    blocks[b].data_ptr = m_blocks[k][(size_t)b].data();
    blocks[b].data_size_arr = m_sizes[k].data() + (size_t)b * strides;
    blocks[b].chunks_num = 1;
  }
  rmax_buffer_attr attr{};
  attr.chunk_size_in_strides = strides;
  attr.mem_block_array = blocks;
  attr.mem_block_array_len = 5;
  attr.data_stride_size = stride;
  rmax_qos_attr qos{r.dscp, 0};
  uint16_t port = r.baseSourcePort;
  rmax_out_stream_params p{};
  // The stream's own description goes to the library: it names the
  // destination and the pacing.
  p.sdp_chr = r.sdp.c_str();
  p.buffer_attr = &attr;
  p.qos = &qos;
  p.num_packets_per_frame = r.mediaKind == 0 ? r.packetsPerField * r.fieldsPerFrame : strides;
  p.source_port_arr = &port;
  p.source_port_arr_sz = 1;
  uint32_t id = 0;
  const int st = g_rmax.rmax_out_create_stream_ex(&p, &id);
  if (st != 0) return st;
  m_streamId[k] = id;
  m_haveStream[k] = true;
  sockaddr_in local{}, dest{};
  if (g_rmax.rmax_out_query_address(id, 0, &local, &dest) == 0) {
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &local.sin_addr, a, sizeof(a));
    inet_ntop(AF_INET, &dest.sin_addr, b, sizeof(b));
    ErrOut(r.mediaKind == 0 ? "--VIDEO-----------------------------\r\n" : "--AUDIO-----------------------------\r\n");
    ErrOut("Stream ID: %d\r\n", (int)id);
    ErrOut("Source: %s:%d\r\n", a, ntohs(local.sin_port));
    ErrOut("Destination: %s:%d\r\n", b, ntohs(dest.sin_port));
    ErrOut("------------------------------------\r\n");
  }
  return 0;
}

void Rvm2110Sender::destroyStream(uint32_t k)
{
  if (!m_haveStream[k]) return;
  g_rmax.rmax_out_cancel_unsent_chunks(m_streamId[k]);
  int st = g_rmax.rmax_out_destroy_stream(m_streamId[k]);
  // A chunk may still be on its way out: bounded retries.
  for (int i = 0; st == 29 && i < 250; ++i) {
    sleepMs(10);
    g_rmax.rmax_out_cancel_unsent_chunks(m_streamId[k]);
    st = g_rmax.rmax_out_destroy_stream(m_streamId[k]);
  }
  LogRmaxStatus(st, "CNetIOSend::SendLoopRivermax", 1317);
  m_haveStream[k] = false;
  m_streamId[k] = 0xFFFFFFFFu;
}

int32_t Rvm2110Sender::sendFrame(uint32_t k, DFRAME** framep)
{
  {
    // The start-up turns are bounded: a stream that has nothing to send
    // (a silent sound flow) must not hold the others back.
    std::unique_lock<std::mutex> g(m_turnLock);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (m_sync && m_running && m_turn != k) {
      if (m_turnWake.wait_until(g, end) == std::cv_status::timeout) m_sync = false;
    }
  }
  RvmStreamSettings& r = m_rec[k];
  DFRAME* frame = *framep;
  int st = 0;
  const uint32_t entry = kvOSGetMs();
  void* chunk = nullptr;
  for (int tries = 0; frame && m_running; ++tries) {
    st = g_rmax.rmax_out_get_next_chunk(m_streamId[k], &chunk, nullptr);
    if (st == 0) break;
    if (tries == 49) {
      ErrOut("SendFrameToRiverMax TimedOut %d (%08X)", (int)(kvOSGetMs() - entry), (unsigned)st);
      chunk = nullptr;
      break;
    }
    sleepMs(2);
  }
  if (chunk && frame) {
    const uint64_t now = RvmTimeNow();
    bool skip = false;
    if (r.mediaKind != 2 && (m_videoBase.load() == 0 || m_resync.exchange(false))) {
      // The first video frame fixes every stream's start: three frames on.
      uint64_t t = now;
      RvmCalcFrameSendTime(&t, m_rec[0]);
      const double T = m_rec[0].period * m_rec[0].fieldsPerFrame;
      r.baseTime = t + (uint64_t)(3 * T);
      const uint64_t boundary = (uint64_t)((double)(uint64_t)(now / T + 1) * T + 3 * T);
      m_rec[0].rtp.timestamp = fmod(boundary * 90000.0 / 1e9, 4294967296.0);
      m_frameCounter[0] = 0;
      m_baseBoundary = boundary;
      m_videoBase = r.baseTime;
      ++m_syncEpoch;
      std::lock_guard<std::mutex> g(m_turnLock);
      m_sync = true;
      m_turn = 0;
    } else if (r.mediaKind == 2 && m_videoBase.load() == 0) {
      skip = true;  // audio waits for the video stream's start
    }
    if (r.mediaKind == 2 && !skip && m_epoch[k] != m_syncEpoch.load()) {
      // Audio starts (again) at the video's first frame boundary.
      m_epoch[k] = m_syncEpoch.load();
      r.baseTime = m_baseBoundary.load();
      r.rtp.timestamp = fmod((double)r.baseTime * r.clockRate / 1e9, 4294967296.0);
      m_samplesSent[k] = 0;
    }
    uint64_t target = 0;
    uint32_t ancTime = 0;  // the picture's RTP time, for its ancillary data
    if (!skip) {
      uint32_t packets = 0;
      const uint16_t line = GetCacheLineSize();
      // The send time first: a skipped slot moves the RTP time the
      // headers carry.
      if (kvnetioGetPtpClockType() != NETIO_CLOCK_LOCAL_FREERUN) {
        if (r.mediaKind == 0) {
          const double T = r.period * r.fieldsPerFrame;
          target = r.baseTime + (uint64_t)(m_frameCounter[k] * T);
          uint32_t skipped = 0;
          while (target < now) {
            ++m_frameCounter[k];
            ++skipped;
            target = r.baseTime + (uint64_t)(m_frameCounter[k] * T);
          }
          if (skipped) {
            ErrOut("Need more time to display frame %.2f %.2f Skipped %d frames",
                   ((double)now - (double)target + skipped * T) / 1e6, ((double)target - (double)now) / 1e6,
                   (int)skipped);
            // The RTP time goes with the slots: the picture carries the
            // time of the slot it leaves in, not of the one it missed.
            const double step = r.frameRate > 0 ? r.clockRate / r.frameRate : 0;
            r.rtp.timestamp = fmod(r.rtp.timestamp + skipped * step, 4294967296.0);
          }
        } else {
          // Audio leaves at the time of its first sample.
          target = r.baseTime + (uint64_t)(m_samplesSent[k] * 1e9 / r.clockRate);
          if (target < now) {
            const uint64_t behind = (now - target) * (uint64_t)r.clockRate / 1000000000ull + 1;
            m_samplesSent[k] += behind;
            r.rtp.timestamp += (double)behind;
            target = r.baseTime + (uint64_t)(m_samplesSent[k] * 1e9 / r.clockRate);
          }
        }
      }
      // The stream's RTP state before this send's headers: a send refused
      // leaves nothing on the wire, so its numbers and times are not used up.
      const RvmRtpState rtpBefore = r.rtp;
      if (r.mediaKind == 0) {
        ancTime = (uint32_t)(uint64_t)(int64_t)r.rtp.timestamp;
        memcpy(chunk, frame->data, std::min<size_t>(frame->length, m_blocks[k][0].size()));
        // Each field's packets carry their own headers, field bit and time.
        for (uint32_t f = 0; f < (r.fieldsPerFrame == 2 ? 2u : 1u); ++f)
          RvmFillRtpHeaders(static_cast<uint8_t*>(chunk) + (size_t)f * r.packetsPerField * kRvmVideoStride,
                            kRvmVideoStride, r);
      } else {
        const uint32_t stride = (r.packetSize + line - 1) / line * line;
        packets = frame->length / stride;
        memcpy(chunk, frame->data, (size_t)packets * stride);
        const uint32_t keep = r.packetsPerField;
        r.packetsPerField = packets;
        RvmFillRtpHeaders(static_cast<uint8_t*>(chunk), stride, r);
        r.packetsPerField = keep;
        // Lengths of this send; the rest of the chunk stays empty.
        for (size_t b = 0; b < 5; ++b) {
          if (m_blocks[k][b].data() != chunk) continue;
          uint16_t* sizes = m_sizes[k].data() + b * (size_t)r.stridesPerChunk;
          for (int32_t i = 0; i < r.stridesPerChunk; ++i) sizes[i] = (uint16_t)((uint32_t)i < packets ? r.packetSize : 0);
        }
      }
      for (int tries = 0; tries < 40 && m_running; ++tries) {
        st = g_rmax.rmax_out_commit(m_streamId[k], target, 0);
        if (st != 24) break;
        sleepMs(1);
      }
      if (st != 0) r.rtp = rtpBefore;
      if (st == 352) {
        ErrOut("Stream %d Invalid packet start time - display is before now %f target %f diff (%f)", (int)k, now / 1e6,
               target / 1e6, ((double)target - (double)now) / 1e6);
        m_resync = true;
      } else if (st != 0) {
        ErrOut("rmax_out_commit error %d Stream %d Time in thread %d waiting %d reps %d ", st, (int)k, 0, 0, 0);
      } else {
        if (r.mediaKind == 0) {
          ++m_frameCounter[k];
          if (m_anc) {
            if (m_ancPauseUs) std::this_thread::sleep_for(std::chrono::microseconds(m_ancPauseUs));
            sendAnc(frame, ancTime, target);
          }
        } else m_samplesSent[k] += (uint64_t)packets * (uint64_t)(r.clockRate * (uint64_t)r.packetTime / 1000000);
      }
    } else {
      g_rmax.rmax_out_cancel_unsent_chunks(m_streamId[k]);
    }
  }
  {
    std::lock_guard<std::mutex> g(m_turnLock);
    if (m_sync) {
      const uint32_t n = m_turnStreams;
      m_turn = (m_turn + 1) % (n ? n : 1);
      if (m_turn == 0) m_sync = false;
    }
  }
  m_turnWake.notify_all();
  return st;
}

void Rvm2110Sender::videoLoop()
{
  pthread_setname_np(pthread_self(), "kvnetioSend-riv");
  if (m_rec[0].threadPriority) SetCurrentThreadPriority((int32_t)m_rec[0].threadPriority);
  else NetIONormalThreadPolicy();
  int st = createStream(0);
  if (st != 0) {
    LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxVideo", 750);
    m_videoStarted = true;
    return;
  }
  // Without its stream the ancillary data is not sent; the pictures are.
  if (m_anc && m_anc->CreateStream() != 0) ErrOut("\nRivermax ancillary stream not created ");
  m_videoStarted = true;
  DFRAME* last = nullptr;
  const double frameMs = 1000.0 / m_fps;
  while (m_running) {
    if (!m_audioReady) {
      sleepMs(20);
      continue;
    }
    if (count(m_video) == 0 && !last) {
      sleepMs((uint32_t)std::max(1.0, frameMs / 2));
      continue;
    }
    if (count(m_video) > 6 && count(m_audio[0]) > 6) {
      ErrOut("\nToo many frames stacked up, deleting 5 ");
      for (int i = 0; i < 5; ++i) {
        // Pictures the sender fell too far behind for: counted with the
        // late ones, so a receiver's missing pictures are accounted for.
        if (DFRAME* gone = take(m_video)) {
          countLateDrop(gone, "stacked up behind the sender");
          netioFreeFrame(gone);
        }
        for (int p = 0; p < 8; ++p) netioFreeFrame(take(m_audio[p]));
      }
    }
    DFRAME* f = take(m_video);
    if (f) {
      netioFreeFrame(last);
      last = nullptr;
      DFRAME* src = f;
      DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &last);
    } else {
      // Nothing new: the last picture goes again, but only once the frames
      // already committed are about to run out, so that a picture arriving
      // meanwhile is sent instead of a repeat.
      const double T = m_rec[0].period * m_rec[0].fieldsPerFrame;
      const auto give = std::chrono::steady_clock::now() + std::chrono::milliseconds((uint32_t)frameMs);
      while (m_running && count(m_video) == 0) {
        const uint64_t base = m_videoBase.load();
        if (base == 0 && std::chrono::steady_clock::now() >= give) break;
        if (base && RvmTimeNow() + 2 * T >= base + m_frameCounter[0] * T) break;
        sleepMs(2);
      }
      f = take(m_video);
      if (f) {
        netioFreeFrame(last);
        last = nullptr;
        DFRAME* src = f;
        DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &last);
      }
    }
    const bool repeat = f == nullptr;
    if (!f) {
      DFRAME* src = last;
      DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &f);
      if (!f) continue;
      // An interlaced repeat goes with its fields exchanged, so that the
      // field shown next is the later one again rather than a step back in
      // time. The packets' headers are written afresh on sending.
      const RvmStreamSettings& v = m_rec[0];
      const size_t half = (size_t)v.packetsPerField * kRvmVideoStride;
      if (v.fieldsPerFrame == 2 && f->data && f->length >= 2 * half)
        std::swap_ranges(f->data, f->data + half, f->data + half);
    }
    m_repeat = repeat;
    bool late = false;
    st = 0;  // a stop before the first attempt drops nothing
    for (int attempt = 0; m_running; ++attempt) {
      st = sendFrame(0, &f);
      if (st == 352) {
        // Its send time had passed: the times start again (m_resync), so
        // the picture goes once more at the next slot. Late again, it is
        // dropped: the next picture is due.
        if (!late) {
          late = true;
          continue;
        }
        if (!repeat) countLateDrop(f, "late twice for its send time");
        break;
      }
      if (st != 22 && st != 23 && st != 24) break;
      if (attempt % 22 == 20) {
        ErrOut("Still waiting for chunk frame #%d", f->frameNumber);
        g_rmax.rmax_out_skip_chunks(m_streamId[0], 11);
        g_rmax.rmax_out_cancel_unsent_chunks(m_streamId[0]);
        break;
      }
      sleepMs(2);
    }
    // A picture that never left (no chunk came for it, or the send failed)
    // is a drop too, not a silent gap.
    if (st != 0 && st != 352 && !repeat) countLateDrop(f, "not sent");
    netioFreeFrame(f);
  }
  // The data's unsent chunks go first: the ancillary flow must not carry
  // the time of a picture whose video was cancelled.
  if (m_anc) m_anc->DestroyStream();
  destroyStream(0);
  netioFreeFrame(last);
}

void Rvm2110Sender::countLateDrop(const DFRAME* f, const char* why)
{
  const uint64_t n = m_lateDrops.fetch_add(1) + 1;
  // One line a second at most: a sender that cannot keep up would
  // otherwise log every picture.
  const uint32_t now = kvOSGetMs();
  if (m_lateLogged && now - m_lateLogMs < 1000) return;
  m_lateLogged = true;
  m_lateLogMs = now;
  ErrOut("Picture #%d %s, dropped (%llu pictures dropped late)", f ? f->frameNumber : -1, why,
         (unsigned long long)n);
}

namespace {
// RTP time from a picture's first field to its second.
uint32_t fieldStep(const RvmStreamSettings& v) { return v.frameRate > 0 ? (uint32_t)lrint(90000.0 / v.frameRate / 2) : 0; }
}  // namespace

void Rvm2110Sender::sendAnc(const DFRAME* frame, uint32_t rtpTime, uint64_t target)
{
  const RvmStreamSettings& v = m_rec[0];
  const uint16_t captionLine = v.height >= 720 ? 9 : v.height >= 576 ? 17 : 12;
  std::vector<RvmAncPacket> packets;
  // A repeated picture carries nothing: captions sent twice are shown twice.
  if (m_repeat) return (void)m_anc->Send(packets, rtpTime, fieldStep(v), target);
  if (frame->captionFlags && frame->captionLength)
    packets = RvmAncFromCaptionArea(frame->captionFlags, frame->caption, DFRAME_CAPTION_BYTES, captionLine);
  // The frame's timecodes, LTC (tc1) and VITC (tc2, in each field of an
  // interlaced picture), each unless its own packets carry that kind.
  bool have[3] = {false, false, false};
  for (const RvmAncPacket& p : packets) {
    const int32_t kind = RvmAncTimecodeKind(p);
    if (kind >= 0 && kind <= 2) have[kind] = true;
  }
  const bool interlaced = v.scan == RVM_SCAN_INTERLACED;
  uint16_t lines[3];
  RvmAncTimecodeLines(v.height, interlaced, &lines[0], &lines[1], &lines[2]);
  const uint32_t counts[3] = {frame->tc1, frame->tc2, frame->tc2}, bits[3] = {frame->ub1, frame->ub2, frame->ub2};
  const uint8_t kinds[3] = {kRvmAtcLtc, kRvmAtcVitc1, kRvmAtcVitc2};
  for (int k = 0; k < (interlaced ? 3 : 2); ++k) {
    RvmAncPacket tc;
    if (!have[k] && RvmAncTimecode(counts[k], bits[k], v.frameRate, lines[k], &tc, kinds[k])) packets.push_back(tc);
  }
  m_anc->Send(packets, rtpTime, fieldStep(v), target);
}

void Rvm2110Sender::audioLoop()
{
  if (!m_rec[1].threadPriority) NetIONormalThreadPolicy();
  while (m_running && !m_videoStarted) sleepMs(5);
  if (!m_running) return;
  pthread_setname_np(pthread_self(), "kvnetioSend-riv");
  if (m_rec[1].threadPriority) SetCurrentThreadPriority((int32_t)m_rec[1].threadPriority);
  const uint32_t cap = (uint32_t)ceil(48000 / m_fps);
  std::vector<uint32_t> audioStreams;
  // Flows added from here on are refused: the streams are made once.
  std::unique_lock<std::mutex> flows(m_sdpLock);
  for (uint32_t k = 1; k < m_prepared && k < kStreams; ++k) {
    if (m_rec[k].mediaKind != 2) continue;
    RvmStreamSettings& r = m_rec[k];
    const uint32_t spp = (r.packetSize - 12) / 3 / r.channels;
    r.stridesPerChunk = (int32_t)((cap + spp - 1) / spp);
    r.packetsPerField = (uint32_t)r.stridesPerChunk;
    const int st = createStream(k);
    if (st != 0) {
      LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxAudio", 1080);
      continue;
    }
    audioStreams.push_back(k);
  }
  m_streamsMade = true;
  flows.unlock();
  {
    std::lock_guard<std::mutex> g(m_turnLock);
    m_turnStreams = audioStreams.empty() ? 1 : 2;
  }
  std::vector<std::vector<uint8_t>> buffers(kStreams);
  std::vector<uint32_t> fill(kStreams, 0);  // sample frames in each buffer
  for (uint32_t k : audioStreams) buffers[k].assign((size_t)m_rec[k].channels * m_rec[k].clockRate * 3, 0);
  m_audioReady = true;
  while (m_running && !m_videoStarted) sleepMs(10);
  const uint16_t line = GetCacheLineSize();
  uint32_t usedPairs = 0;
  for (uint32_t k : audioStreams) usedPairs += m_rec[k].channels / 2;
  usedPairs = std::min<uint32_t>(usedPairs, 8);
  while (m_running) {
    // A round takes one frame of every pair the streams carry: while the
    // caller is still handing over a frame's pairs the round waits, so that
    // the channels of a sample stay together; a pair that stays missing
    // (two frames behind the first) is sent as silence.
    bool ready = count(m_audio[0]) > 0;
    for (uint32_t p = 1; ready && p < usedPairs; ++p)
      if (count(m_audio[p]) == 0 && count(m_audio[0]) < 3) ready = false;
    if (!ready) {
      sleepMs((uint32_t)std::max(1.0, 1000.0 / m_fps / 8));
      continue;
    }
    if (count(m_video) > 0 && count(m_audio[0]) > count(m_video) + 2) {
      ErrOut("ADropFrameSync ");
      for (int p = 0; p < 8; ++p) netioFreeFrame(take(m_audio[p]));
    }
    // Room for this round starts silent: a pair without a frame sends zeros.
    for (uint32_t k : audioStreams) {
      const size_t frameBytes = (size_t)m_rec[k].channels * 3;
      const size_t from = (size_t)fill[k] * frameBytes;
      if (from < buffers[k].size())
        memset(buffers[k].data() + from, 0, std::min(buffers[k].size() - from, frameBytes * 4096));
    }
    // Pairs go to the streams in order, channels / 2 pairs each.
    size_t si = 0;
    uint32_t firstPair = 0;
    std::vector<uint32_t> round(kStreams, 0);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* f = take(m_audio[p]);
      while (si < audioStreams.size() && p >= firstPair + m_rec[audioStreams[si]].channels / 2) {
        firstPair += m_rec[audioStreams[si]].channels / 2;
        ++si;
      }
      if (!f) continue;
      if (si >= audioStreams.size()) {
        if (!netioFreeFrame(f)) ErrOut("S2110R: Error freeing audio frame");
        continue;
      }
      const uint32_t k = audioStreams[si];
      RvmStreamSettings& r = m_rec[k];
      const uint32_t ch = r.channels;
      const uint32_t pos = (p - firstPair) * 2;
      const bool wide = m_aud.wfx.bitsPerSample > 16;
      const uint32_t bytesPer = wide ? 8 : 4;
      uint32_t n = f->data ? f->length / bytesPer : 0;
      const uint32_t room = (uint32_t)(buffers[k].size() / (3 * ch));
      n = std::min(n, room);
      n = std::min(n, room - std::min(room, fill[k]));
      uint8_t* dst = buffers[k].data() + ((size_t)fill[k] * ch + pos) * 3;
      for (uint32_t i = 0; i < n; ++i, dst += (size_t)ch * 3) {
        for (uint32_t c = 0; c < 2; ++c) {
          int32_t v;
          if (wide) {
            int32_t w;
            memcpy(&w, f->data + ((size_t)i * 2 + c) * 4, 4);
            v = w >> 8;
          } else {
            int16_t w;
            memcpy(&w, f->data + ((size_t)i * 2 + c) * 2, 2);
            v = (int32_t)w * 256;
          }
          dst[c * 3] = (uint8_t)(v >> 16);
          dst[c * 3 + 1] = (uint8_t)(v >> 8);
          dst[c * 3 + 2] = (uint8_t)v;
        }
      }
      round[k] = std::max(round[k], n);
      netioFreeFrame(f);
    }
    for (uint32_t k : audioStreams) fill[k] += round[k];
    for (uint32_t k : audioStreams) {
      RvmStreamSettings& r = m_rec[k];
      const uint32_t spp = (r.packetSize - 12) / 3 / r.channels;
      uint32_t packets = std::min<uint32_t>(fill[k] / spp, (uint32_t)r.stridesPerChunk);
      if (!packets) continue;
      const uint32_t stride = (r.packetSize + line - 1) / line * line;
      DFRAME* f = allocFrame(packets * stride);
      if (!f) continue;
      const uint32_t payload = spp * r.channels * 3;
      for (uint32_t i = 0; i < packets; ++i)
        memcpy(f->data + (size_t)i * stride + 12, buffers[k].data() + (size_t)i * payload, payload);
      f->length = packets * stride;
      int st;
      for (int tries = 1;; ++tries) {
        st = sendFrame(k, &f);
        if (st != 22 || !m_running) break;
        sleepMs(5);
        if (tries % 10 == 0) {
          ErrOut("CNetIOSend::SendLoopRivermaxAudio Cancel All");
          g_rmax.rmax_out_cancel_unsent_chunks(m_streamId[k]);
        }
      }
      netioFreeFrame(f);
      if (st != 0) LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxAudio", 1263);
      // Samples past whole packets are kept for the next send.
      const uint32_t used = packets * spp;
      memmove(buffers[k].data(), buffers[k].data() + (size_t)used * r.channels * 3,
              (size_t)(fill[k] - used) * r.channels * 3);
      fill[k] -= used;
    }
  }
  for (uint32_t k : audioStreams) destroyStream(k);
}

extern "C" int32_t kvnetioGetSenderSdp(NetIOSenderHandle* h, uint32_t index, char* text, uint32_t size)
{
  if (!h || !h->sender[0] || !text || !size) return -1;
  const Rvm2110Sender* s = h->sender[0]->St2110();
  if (!s) return -1;
  const std::string sdp = s->StreamSdp(index);
  if (sdp.empty() || sdp.size() >= size) return -1;
  memcpy(text, sdp.c_str(), sdp.size() + 1);
  return 0;
}

extern "C" int32_t kvnetioGetSenderLateDrops(NetIOSenderHandle* h, uint64_t* drops)
{
  if (!h || !h->sender[0] || !drops) return -1;
  const Rvm2110Sender* s = h->sender[0]->St2110();
  if (!s) return -1;
  *drops = s->LateDrops();
  return 0;
}
