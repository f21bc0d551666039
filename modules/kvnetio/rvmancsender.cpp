// ST 2110-40 ancillary output: caption-area reading, RFC 8331 packing,
// the SDP and the paced stream.
#include "rvmancsender.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kvutil.h"
#include "netiosend.h"
#include "rvlink.h"
#include "rvmsdp.h"
#include "rvmsender.h"
#include "tcconv.h"

namespace {

uint16_t be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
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

// Big-endian bit writer over a zeroed buffer.
struct BitWriter {
  uint8_t* p;
  size_t bit = 0;
  void put(uint32_t v, uint32_t bits)
  {
    for (uint32_t i = bits; i-- > 0; ++bit)
      if ((v >> i) & 1u) p[bit >> 3] |= (uint8_t)(0x80u >> (bit & 7));
  }
};

// Bytes of one packed ANC packet: 32 bits of position, DID, SDID, DC, the
// user words and the checksum (10 bits each), filled to 32 bits.
size_t packedBytes(const RvmAncPacket& p) { return (32 + 10 * (4 + p.udw.size()) + 31) / 32 * 4; }

constexpr uint32_t kAncSsrc = 0x00000291u;
constexpr uint8_t kAncPayloadType = 100;
constexpr uint32_t kMaxPayload = 1400;

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

uint16_t RvmAncWord(uint8_t v)
{
  const uint32_t parity = (uint32_t)__builtin_parity(v);  // 1 when the ones are odd
  return (uint16_t)(v | (parity << 8) | ((parity ^ 1u) << 9));
}

uint16_t RvmAncChecksum(const RvmAncPacket& p)
{
  uint32_t sum = (RvmAncWord(p.did) & 0x1FF) + (RvmAncWord(p.sdid) & 0x1FF) +
                 (RvmAncWord((uint8_t)p.udw.size()) & 0x1FF);
  for (uint8_t w : p.udw) sum += RvmAncWord(w) & 0x1FF;
  sum &= 0x1FF;
  return (uint16_t)(sum | ((~sum >> 8) & 1u) << 9);
}

std::vector<RvmAncPacket> RvmAncFromCaptionArea(uint32_t flags, const uint8_t* a, uint32_t length,
                                                uint16_t captionLine)
{
  std::vector<RvmAncPacket> out;
  length = std::min<uint32_t>(length, DFRAME_CAPTION_BYTES);
  if (!a || length < 4 || !(flags & (0x1000u | 0x2000u | 0x20000u))) return out;
  if (a[0] != 0x80 || a[1] != 0x80 || a[2] != 0x80 || a[3] != 0x80) {
    netioLog(KV_SEV_ERROR, "kvnetioSend2110", "Ancillary area without its 0x80 lead-in: no ANC data sent");
    return out;
  }
  RvmAncPacket caption;
  bool haveCaption = false;
  uint32_t at = 4;
  if ((flags & (0x1000u | 0x2000u)) && length >= 7) {
    const uint32_t dc = a[6];
    if (7 + dc <= length) {
      caption.line = captionLine;
      caption.did = a[4];
      caption.sdid = a[5];
      caption.udw.assign(a + 7, a + 7 + dc);
      haveCaption = true;
      at = 7 + dc;
    }
  }
  if ((flags & 0x20000u) && at + 4 <= length) {
    // The length counts the records alone in the receiver's lists and the
    // count word too in the boards': the list may end either way (the
    // count and the area bound it all the same).
    const uint32_t end = std::min<uint32_t>(length, at + 4 + be16(a + at));
    const uint32_t n = be16(a + at + 2);
    uint32_t pos = at + 4;
    for (uint32_t i = 0; i < n; ++i) {
      if (pos + 17 > end || pos + 17 + a[pos + 16] > end) {
        netioLog(KV_SEV_ERROR, "kvnetioSend2110", "Ancillary element %u of %u runs past its list: the rest dropped",
                 i + 1, n);
        break;
      }
      RvmAncPacket p;
      p.line = be16(a + pos) & 0x7FF;
      p.did = a[pos + 14];
      p.sdid = a[pos + 15];
      const uint32_t dc = a[pos + 16];
      p.udw.assign(a + pos + 17, a + pos + 17 + dc);
      out.push_back(std::move(p));
      pos += 14 + ((dc + 3 + 3) & ~3u);
    }
  }
  if (haveCaption) {
    // The caption packet is normally one of the list's; alone it goes on
    // the caption line.
    const bool listed = std::any_of(out.begin(), out.end(), [&](const RvmAncPacket& p) {
      return p.did == caption.did && p.sdid == caption.sdid && p.udw == caption.udw;
    });
    if (!listed) out.insert(out.begin(), std::move(caption));
  }
  return out;
}

namespace {

// The timecode type of a picture rate; 0 for none.
uint32_t timecodeType(double rate)
{
  struct Kind {
    double rate;
    uint32_t type;
  };
  static const Kind kKinds[] = {{24000.0 / 1001, TCCONV_TYPE_23976}, {24, TCCONV_TYPE_24},
                                {25, TCCONV_TYPE_25},               {30000.0 / 1001, TCCONV_TYPE_2997DF},
                                {30, TCCONV_TYPE_30},               {50, TCCONV_TYPE_50},
                                {60000.0 / 1001, TCCONV_TYPE_5994DF}, {60, TCCONV_TYPE_60}};
  for (const Kind& k : kKinds)
    if (fabs(rate - k.rate) < 0.005) return k.type;
  return 0;
}

}  // namespace

bool RvmAncTimecode(uint32_t frames, uint32_t userBits, double rate, uint16_t line, RvmAncPacket* out, uint8_t kind)
{
  if (!out || kind > kRvmAtcVitc2) return false;
  const uint32_t type = timecodeType(rate);
  if (!type) return false;
  // The time bits of the LTC word (frames, seconds, minutes, hours with
  // their flags), without the user bits.
  uint32_t time = tcconvFramesToBcd(frames, type);
  // The second field's VITC carries the field mark: code bit 59 in the
  // 25-frame layout (the hours-tens nibble's top bit), 27 in the 30-frame
  // one (the seconds-tens nibble's).
  if (kind == kRvmAtcVitc2) time |= fabs(fmod(rate, 25.0)) < 0.5 ? 1u << 31 : 1u << 15;
  out->did = 0x60;
  out->sdid = 0x60;
  out->line = line;
  out->udw.assign(16, 0);
  for (uint32_t k = 0; k < 8; ++k) {
    out->udw[2 * k] = (uint8_t)(((time >> (4 * k)) & 0xF) << 4);
    out->udw[2 * k + 1] = (uint8_t)(((userBits >> (4 * k)) & 0xF) << 4);
  }
  // Bit 3 of words 1-8: the payload kind, lowest bit first.
  for (uint32_t k = 0; k < 8; ++k)
    if ((kind >> k) & 1u) out->udw[k] |= 0x08;
  return true;
}

int32_t RvmAncTimecodeKind(const RvmAncPacket& p)
{
  if (p.did != 0x60 || p.sdid != 0x60 || p.udw.size() != 16) return -1;
  int32_t kind = 0;
  for (uint32_t k = 0; k < 8; ++k)
    if (p.udw[k] & 0x08) kind |= 1 << k;
  return kind;
}

bool RvmAncTimecodeFrames(const RvmAncPacket& p, double rate, uint32_t* frames, uint32_t* userBits)
{
  const uint32_t type = timecodeType(rate);
  if (RvmAncTimecodeKind(p) < 0 || !type) return false;
  uint32_t time = 0, bits = 0;
  for (uint32_t k = 0; k < 8; ++k) {
    time |= (uint32_t)(p.udw[2 * k] >> 4) << (4 * k);
    bits |= (uint32_t)(p.udw[2 * k + 1] >> 4) << (4 * k);
  }
  const uint32_t n = tcconvBcdToFrames(time, type);
  if (n == TCCONV_ERROR) return false;
  if (frames) *frames = n;
  if (userBits) *userBits = bits;
  return true;
}

void RvmAncTimecodeLines(uint32_t height, bool interlaced, uint16_t* ltc, uint16_t* vitc1, uint16_t* vitc2)
{
  // High definition: VITC on line 9, LTC on 10 (the second field's VITC
  // 562 lines on in 1080i); 625 lines: 19 and 20 (+313); 525: 14 and 15
  // (+263).
  uint16_t l = 10, v = 9, step = 562;
  if (height < 720) {
    const bool pal = height >= 576;
    l = pal ? 19 : 14;
    v = pal ? 20 : 15;
    step = pal ? 313 : 263;
  }
  if (ltc) *ltc = l;
  if (vitc1) *vitc1 = v;
  if (vitc2) *vitc2 = interlaced ? (uint16_t)(v + step) : 0;
}

std::vector<uint16_t> RvmAncToRtp(const std::vector<RvmAncPacket>& packets, uint8_t field, uint8_t* out,
                                  uint32_t stride, uint32_t slots, uint32_t room, uint32_t* dropped)
{
  std::vector<uint16_t> sizes;
  if (dropped) *dropped = 0;
  if (!out || stride < 20 || !slots) return sizes;
  room = std::min(room, stride - 20);
  size_t i = 0;
  while (sizes.size() < slots) {
    uint8_t* h = out + (size_t)sizes.size() * stride;
    memset(h, 0, stride);
    BitWriter w{h + 20};
    uint32_t count = 0, bytes = 0;
    for (; i < packets.size() && count < 255; ++i) {
      const RvmAncPacket& p = packets[i];
      const size_t need = packedBytes(p);
      if (p.udw.size() > 255 || need > room) {
        if (dropped) ++*dropped;
        continue;
      }
      if (bytes + need > room) break;
      w.put(p.chroma ? 1 : 0, 1);
      w.put(p.line & 0x7FF, 11);
      w.put(p.offset & 0xFFF, 12);
      w.put(p.stream ? 1 : 0, 1);
      w.put(p.stream & 0x7F, 7);
      w.put(RvmAncWord(p.did), 10);
      w.put(RvmAncWord(p.sdid), 10);
      w.put(RvmAncWord((uint8_t)p.udw.size()), 10);
      for (uint8_t u : p.udw) w.put(RvmAncWord(u), 10);
      w.put(RvmAncChecksum(p), 10);
      bytes += (uint32_t)need;
      w.bit = (size_t)bytes * 8;  // word_align: zero bits to the 32-bit boundary
      ++count;
    }
    put16(h + 14, bytes);
    h[16] = (uint8_t)count;
    h[17] = (uint8_t)((field & 3u) << 6);
    sizes.push_back((uint16_t)(20 + bytes));
    if (i >= packets.size()) break;
  }
  if (dropped)
    for (; i < packets.size(); ++i) ++*dropped;  // past the last slot
  return sizes;
}

uint32_t RvmAncVpidCode(uint32_t height, bool interlaced, double rate)
{
  // ST 352 byte 1: 483/576-line, 720-line and 1080-line rasters at 1.5 Gb/s,
  // 1080-line progressive above 30 frames a second at 3 Gb/s (level A);
  // 2160-line pictures (3840 or 4096 wide) on one link: 6 Gb/s up to 30
  // frames a second (ST 2081-10), 12 Gb/s above (ST 2082-10).
  if (height == 486 || height == 480 || height == 576) return 129;
  if (height == 720) return 132;
  if (height == 1080) return !interlaced && rate > 30.5 ? 137 : 133;
  if (height == 2160) return rate > 30.5 ? 206 : 192;
  return 0;
}

std::string RvmAncSdp(const RvmStreamSettings& s, const std::vector<std::pair<uint8_t, uint8_t>>& ids,
                      uint32_t vpid)
{
  in_addr dst{};
  if (inet_pton(AF_INET, s.destinationAddress.c_str(), &dst) != 1) return std::string();
  const bool multicast = IN_MULTICAST(ntohl(dst.s_addr));
  const std::string source = s.sourceAddress.empty() ? std::string("0.0.0.0") : s.sourceAddress;
  const uint32_t pt = s.payloadType ? s.payloadType : kAncPayloadType;
  char line[160];
  std::string t = "v=0\r\n";
  t += "o=- 1 0 IN IP4 " + source + "\r\n";
  t += "s=Lumrix ST 2110-40\r\n";
  t += "t=0 0\r\n";
  snprintf(line, sizeof line, "m=video %u RTP/AVP %u\r\n", (unsigned)s.destinationPort, (unsigned)pt);
  t += line;
  t += "c=IN IP4 " + s.destinationAddress + (multicast ? "/64" : "") + "\r\n";
  if (!s.sourceAddress.empty())
    t += "a=source-filter: incl IN IP4 " + s.destinationAddress + " " + s.sourceAddress + "\r\n";
  snprintf(line, sizeof line, "a=rtpmap:%u smpte291/90000\r\n", (unsigned)pt);
  t += line;
  std::string fmtp;
  for (const auto& id : ids) {
    snprintf(line, sizeof line, "%sDID_SDID={0x%02X,0x%02X}", fmtp.empty() ? "" : ";", id.first, id.second);
    fmtp += line;
  }
  if (vpid) {
    snprintf(line, sizeof line, "%sVPID_Code=%u", fmtp.empty() ? "" : ";", (unsigned)vpid);
    fmtp += line;
  }
  if (!fmtp.empty()) {
    snprintf(line, sizeof line, "a=fmtp:%u ", (unsigned)pt);
    t += line + fmtp + "\r\n";
  }
  return t;
}

Rvm2110AncSender::Rvm2110AncSender(const IpFlowConfig& flow, uint32_t clockKind, uint16_t height, bool interlaced,
                                   double frameRate)
    : m_flow(flow), m_clockKind(clockKind), m_height(height), m_interlaced(interlaced), m_rate(frameRate)
{
}

Rvm2110AncSender::~Rvm2110AncSender() { DestroyStream(); }

int32_t Rvm2110AncSender::Setup()
{
  m_rec = RvmStreamSettings{};
  m_rec.mediaKind = RVM_MEDIA_ANC;
  m_rec.destinationAddress = m_flow.destinationIp;
  m_rec.destinationPort = (uint16_t)m_flow.destinationPort;
  m_rec.sourceAddress = m_flow.interfaceIp[0] ? m_flow.interfaceIp : m_flow.sourceIp;
  if (m_flow.flags & IPFLOW_F_SOURCE_PORT) m_rec.baseSourcePort = (uint16_t)m_flow.sourcePort;
  m_rec.payloadType = kAncPayloadType;
  m_rec.clockRate = 90000;
  m_rec.frameRate = m_rate;
  m_rec.height = m_height;
  m_rec.scan = m_interlaced ? RVM_SCAN_INTERLACED : RVM_SCAN_PROGRESSIVE;
  m_rec.fieldsPerFrame = m_interlaced ? 2 : 1;
  m_rec.packetSize = (uint16_t)(20 + kMaxPayload);
  m_rec.stridesPerChunk = (int32_t)kSlots;
  in_addr dst{};
  if (m_flow.destinationPort == 0 || m_flow.destinationPort > 65535 ||
      inet_pton(AF_INET, m_flow.destinationIp, &dst) != 1) {
    netioLog(KV_SEV_ERROR, "kvnetioSend2110", "Ancillary flow needs a dotted IPv4 destination and a port (\"%.64s\" %u)",
             m_flow.destinationIp, (unsigned)m_flow.destinationPort);
    return -1;
  }
  if (m_rate <= 0) {
    netioLog(KV_SEV_ERROR, "kvnetioSend2110", "Ancillary flow without a picture rate");
    return -1;
  }
  // The kinds a frame record carries: CEA-708 captions, OP-47 subtitles
  // and ancillary timecode.
  const std::vector<std::pair<uint8_t, uint8_t>> ids = {{0x61, 0x01}, {0x43, 0x02}, {0x60, 0x60}};
  m_rec.sdp = RvmAncSdp(m_rec, ids, RvmAncVpidCode(m_height, m_interlaced, m_rate));
  // a=ts-refclk and a=mediaclk as the video's.
  const RvmClockReference ref = RvmCurrentClockReference(m_clockKind, m_rec.sourceAddress);
  m_rec.sdp += "a=ts-refclk:" + RvmTsRefClkValue(ref) + "\r\na=mediaclk:direct=0\r\n";
  return 0;
}

int32_t Rvm2110AncSender::CreateStream()
{
  if (m_haveStream) return 0;
  const uint16_t line = GetCacheLineSize();
  m_stride = (uint16_t)((m_rec.packetSize + line - 1) / line * line);
  m_sizes.assign((size_t)kSlots * kBlocks, 0);
  m_blocks.assign(kBlocks, std::vector<uint8_t>((size_t)m_stride * kSlots + 4096));
  rmax_mem_block blocks[kBlocks]{};
  for (uint32_t b = 0; b < kBlocks; ++b) {
    blocks[b].data_ptr = m_blocks[b].data();
    blocks[b].data_size_arr = m_sizes.data() + (size_t)b * kSlots;
    blocks[b].chunks_num = 1;
  }
  rmax_buffer_attr attr{};
  attr.chunk_size_in_strides = kSlots;
  attr.mem_block_array = blocks;
  attr.mem_block_array_len = kBlocks;
  attr.data_stride_size = m_stride;
  rmax_qos_attr qos{m_rec.dscp, 0};
  uint16_t port = m_rec.baseSourcePort;
  rmax_out_stream_params p{};
  p.sdp_chr = m_rec.sdp.c_str();
  p.buffer_attr = &attr;
  p.qos = &qos;
  p.num_packets_per_frame = kSlots;
  p.source_port_arr = &port;
  p.source_port_arr_sz = 1;
  uint32_t id = 0;
  const int st = g_rmax.rmax_out_create_stream_ex(&p, &id);
  if (st != 0) {
    LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxAnc", __LINE__);
    return st;
  }
  m_streamId = id;
  m_haveStream = true;
  return 0;
}

void Rvm2110AncSender::DestroyStream()
{
  if (!m_haveStream) return;
  g_rmax.rmax_out_cancel_unsent_chunks(m_streamId);
  int st = g_rmax.rmax_out_destroy_stream(m_streamId);
  for (int i = 0; st == 29 && i < 250; ++i) {
    sleepMs(10);
    g_rmax.rmax_out_cancel_unsent_chunks(m_streamId);
    st = g_rmax.rmax_out_destroy_stream(m_streamId);
  }
  LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxAnc", __LINE__);
  m_haveStream = false;
  m_streamId = 0xFFFFFFFFu;
}

int32_t Rvm2110AncSender::Send(const std::vector<RvmAncPacket>& packets, uint32_t rtpTime, uint32_t fieldStep,
                               uint64_t sendNs)
{
  if (!m_haveStream) return 0;
  void* chunk = nullptr;
  int st = 0;
  for (int tries = 0; tries < 100; ++tries) {
    st = g_rmax.rmax_out_get_next_chunk(m_streamId, &chunk, nullptr);
    if (st == 0) break;
    sleepMs(1);
  }
  if (st != 0 || !chunk) {
    LogRmaxStatus(st ? st : -1, "CNetIOSend::SendLoopRivermaxAnc", __LINE__);
    return st ? st : -1;
  }
  uint32_t b = 0;
  while (b < kBlocks && m_blocks[b].data() != chunk) ++b;
  if (b == kBlocks) {
    g_rmax.rmax_out_cancel_unsent_chunks(m_streamId);
    return -1;
  }
  uint8_t* base = static_cast<uint8_t*>(chunk);
  uint16_t* sizes = m_sizes.data() + (size_t)b * kSlots;
  std::fill(sizes, sizes + kSlots, (uint16_t)0);
  // Field by field for an interlaced picture (its lines in the upper half
  // of the raster belong to the first field); every field ends on a marked
  // packet, one with no ANC packets when the field carries none.
  const uint32_t fields = m_interlaced ? 2 : 1;
  const uint32_t sequenceBefore = m_sequence;
  uint32_t used = 0, dropped = 0;
  for (uint32_t f = 0; f < fields; ++f) {
    std::vector<RvmAncPacket> mine;
    for (const RvmAncPacket& p : packets) {
      const bool second = m_interlaced && p.line != 0x7FF && p.line > m_height / 2;
      if ((second ? 1u : 0u) == f) mine.push_back(p);
    }
    const uint8_t F = m_interlaced ? (uint8_t)(f ? 3 : 2) : 0;
    uint32_t lost = 0;
    const std::vector<uint16_t> s =
        RvmAncToRtp(mine, F, base + (size_t)used * m_stride, m_stride, kSlots - used - (fields - 1 - f),
                    kMaxPayload, &lost);
    dropped += lost;
    const uint32_t ts = rtpTime + (f ? fieldStep : 0);
    for (size_t k = 0; k < s.size(); ++k) {
      uint8_t* h = base + (size_t)(used + k) * m_stride;
      h[0] = 0x80;
      h[1] = (uint8_t)((m_rec.payloadType & 0x7F) | (k + 1 == s.size() ? 0x80 : 0));
      put16(h + 2, m_sequence & 0xFFFF);
      put32(h + 4, ts);
      put32(h + 8, kAncSsrc);
      put16(h + 12, m_sequence >> 16);
      ++m_sequence;
      sizes[used + k] = s[k];
    }
    used += (uint32_t)s.size();
  }
  if (dropped)
    netioLog(KV_SEV_ERROR, "kvnetioSend2110", "%u ancillary packets did not fit the picture's RTP packets: not sent",
             dropped);
  uint64_t when = sendNs;
  for (int tries = 0; tries < 40; ++tries) {
    st = g_rmax.rmax_out_commit(m_streamId, when, 0);
    if (st == 352 && when) {
      // The picture's video has gone but its time passed before its data
      // was ready (the sender held up between the two): the data goes at
      // once, at the picture's RTP time, rather than leave it without.
      when = 0;
      continue;
    }
    if (st != 24) break;
    sleepMs(1);
  }
  if (st != 0) {
    // Nothing left: the numbers are not used up, and the chunk stays ours
    // for the next picture (cancelling would drop earlier pictures' data).
    m_sequence = sequenceBefore;
    LogRmaxStatus(st, "CNetIOSend::SendLoopRivermaxAnc", __LINE__);
    return st;
  }
  m_sent += used;
  return 0;
}
