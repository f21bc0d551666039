// The ST 2110-40 ancillary output beside the video. No outside tool here
// reads smpte291 RTP (ffmpeg has no such demuxer, this GStreamer no 291
// element), so the reference is an RFC 8331 reader of this file's own,
// written from the RFC apart from the sender's packer: it checks every
// word's parity, each packet's checksum, the 32-bit alignment and the
// payload length. Our receive path (kvnetioGetFrame) reads the same
// pictures' packets back; the SDP goes through our parser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configscratch.h"
#include "framemem.h"
#include "kvcfg.h"
#include "kvnetio.h"
#include "ltc.h"
#include "netiorecvframe.h"
#include "plugin_test_util.h"
#include "rvlink.h"
#include "rvmancsender.h"
#include "rvmsender.h"
#include "sdp2110.h"

using namespace lumrixtest;

namespace {

// ---- An RFC 8331 reader, independent of the sender ----

struct ReadAnc {
  bool c = false;
  uint32_t line = 0, offset = 0, stream = 0;
  uint8_t did = 0, sdid = 0;
  std::vector<uint8_t> udw;
};

struct ReadRtp {
  bool marker = false;
  uint8_t pt = 0;
  uint32_t seq = 0;  // extended
  uint32_t ts = 0;
  uint32_t field = 0;
  std::vector<ReadAnc> packets;
  std::string error;  // empty when the payload is sound
};

uint32_t bitsAt(const uint8_t* p, size_t bit, uint32_t n)
{
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i, ++bit) v = (v << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

// A 10-bit ANC word is sound when b8 is the even parity of b0-b7 and b9
// its inverse.
bool wordSound(uint32_t w)
{
  uint32_t ones = 0;
  for (int i = 0; i < 8; ++i) ones += (w >> i) & 1u;
  const uint32_t b8 = (w >> 8) & 1u, b9 = (w >> 9) & 1u;
  return b8 == (ones & 1u) && b9 == (b8 ^ 1u);
}

ReadRtp readRtp(const uint8_t* d, size_t n)
{
  ReadRtp r;
  if (n < 20 || (d[0] >> 6) != 2) {
    r.error = "not RTP with the 8-byte RFC 8331 header";
    return r;
  }
  r.marker = (d[1] & 0x80) != 0;
  r.pt = d[1] & 0x7F;
  r.ts = (uint32_t)d[4] << 24 | (uint32_t)d[5] << 16 | (uint32_t)d[6] << 8 | d[7];
  r.seq = ((uint32_t)d[12] << 8 | d[13]) << 16 | ((uint32_t)d[2] << 8 | d[3]);
  const uint32_t length = (uint32_t)d[14] << 8 | d[15];
  const uint32_t count = d[16];
  r.field = d[17] >> 6;
  if ((d[17] & 0x3F) || d[18] || d[19]) r.error = "reserved bits set";
  if (20 + (size_t)length != n) r.error = "Length is not the payload's";
  const uint8_t* p = d + 20;
  size_t bit = 0;
  const size_t end = (size_t)length * 8;
  for (uint32_t k = 0; k < count && r.error.empty(); ++k) {
    if (bit + 32 + 40 > end) {
      r.error = "ANC packet past the payload";
      break;
    }
    ReadAnc a;
    a.c = bitsAt(p, bit, 1);
    a.line = bitsAt(p, bit + 1, 11);
    a.offset = bitsAt(p, bit + 12, 12);
    a.stream = bitsAt(p, bit + 24, 8);
    bit += 32;
    const uint32_t did = bitsAt(p, bit, 10), sdid = bitsAt(p, bit + 10, 10), dc = bitsAt(p, bit + 20, 10);
    if (!wordSound(did) || !wordSound(sdid) || !wordSound(dc)) r.error = "DID, SDID or DC parity";
    uint32_t sum = (did & 0x1FF) + (sdid & 0x1FF) + (dc & 0x1FF);
    bit += 30;
    if (bit + 10 * ((dc & 0xFF) + 1) > end) {
      r.error = "user data past the payload";
      break;
    }
    for (uint32_t i = 0; i < (dc & 0xFF); ++i, bit += 10) {
      const uint32_t w = bitsAt(p, bit, 10);
      if (!wordSound(w)) r.error = "user word parity";
      sum += w & 0x1FF;
      a.udw.push_back((uint8_t)w);
    }
    const uint32_t cs = bitsAt(p, bit, 10);
    bit += 10;
    sum &= 0x1FF;
    if ((cs & 0x1FF) != sum || ((cs >> 9) & 1u) != (((sum >> 8) & 1u) ^ 1u)) r.error = "checksum";
    while (bit % 32) {
      if (bitsAt(p, bit, 1)) r.error = "alignment bits not zero";
      ++bit;
    }
    a.did = (uint8_t)did;
    a.sdid = (uint8_t)sdid;
    r.packets.push_back(std::move(a));
  }
  if (r.error.empty() && bit != end) r.error = "bytes after the last ANC packet";
  return r;
}

// Reads the video (k 0), ancillary (1) and sound (2) sockets until `stop`,
// handing each packet to `on(k, bytes, length)` on the thread returned.
// `lost`, when given, gets the datagrams the kernel dropped because this
// listener fell behind (SO_RXQ_OVFL): a run it shows cannot judge the
// sender by what it did not read.
template <class On>
std::thread listenFlows(int vfd, int cfd, int afd, std::atomic<bool>& stop, On on,
                        std::atomic<uint32_t>* lost = nullptr)
{
  const int one = 1;
  for (int fd : {vfd, cfd, afd}) setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
  return std::thread([vfd, cfd, afd, &stop, on, lost]() mutable {
    // A batch a call: a 576-line picture is near a thousand packets, and a
    // listener that falls behind loses them.
    constexpr unsigned kBatch = 64;
    constexpr size_t kSize = 16384;
    std::vector<uint8_t> buf(kBatch * kSize);
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iov(kBatch);
    std::vector<std::array<char, CMSG_SPACE(sizeof(uint32_t))>> control(kBatch);
    uint32_t overflow[3] = {0, 0, 0};
    pollfd fds[3] = {{vfd, POLLIN, 0}, {cfd, POLLIN, 0}, {afd, POLLIN, 0}};
    while (!stop) {
      if (poll(fds, 3, 50) <= 0) continue;
      for (int k = 0; k < 3; ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        for (;;) {
          for (unsigned m = 0; m < kBatch; ++m) {
            iov[m] = {buf.data() + m * kSize, kSize};
            msgs[m].msg_hdr = {};
            msgs[m].msg_hdr.msg_iov = &iov[m];
            msgs[m].msg_hdr.msg_iovlen = 1;
            msgs[m].msg_hdr.msg_control = control[m].data();
            msgs[m].msg_hdr.msg_controllen = control[m].size();
          }
          const int n = recvmmsg(fds[k].fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
          if (n <= 0) break;
          for (int m = 0; m < n; ++m) {
            msghdr& h = msgs[m].msg_hdr;
            for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
              if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL)
                memcpy(&overflow[k], CMSG_DATA(c), sizeof(uint32_t));
            on(k, buf.data() + m * kSize, size_t(msgs[m].msg_len));
          }
          if (lost) lost->store(overflow[0] + overflow[1] + overflow[2]);
          if (n < (int)kBatch) break;
        }
      }
    }
  });
}

// ---- Packets of a picture ----

RvmAncPacket anc(uint8_t did, uint8_t sdid, uint16_t line, std::vector<uint8_t> udw)
{
  RvmAncPacket p;
  p.did = did;
  p.sdid = sdid;
  p.line = line;
  p.offset = 0;
  p.udw = std::move(udw);
  return p;
}

// A CEA-708 caption distribution packet (SMPTE 334-2) with one 608 pair.
std::vector<uint8_t> cdp(uint16_t counter)
{
  std::vector<uint8_t> c = {0x96, 0x69, 0, 0x4F, 0x43, (uint8_t)(counter >> 8), (uint8_t)counter,
                            0x72, 0xE2, 0xFC, 0x94, 0x20, 0xFD, 0x80, 0x80};
  for (int i = 0; i < 18; ++i) c.insert(c.end(), {0xFA, 0x00, 0x00});
  c.insert(c.end(), {0x74, (uint8_t)(counter >> 8), (uint8_t)counter, 0});
  c[2] = (uint8_t)c.size();
  uint8_t sum = 0;
  for (uint8_t b : c) sum += b;
  c.back() = (uint8_t)(0x100 - sum);
  return c;
}

// An ancillary timecode packet (ST 12-2 ATC_LTC): 16 words, a BCD digit
// in each one's high nibble, the picture number in the frame digits.
std::vector<uint8_t> atc(uint32_t frame)
{
  std::vector<uint8_t> w(16, 0);
  w[0] = (uint8_t)((frame % 10) << 4);
  w[2] = (uint8_t)(((frame / 10) % 3) << 4);
  w[4] = 0x10;  // 1 second
  w[8] = 0x20;  // 2 minutes
  w[12] = 0x10; // 1 hour
  return w;
}

// Picture i's packets in its caption area: odd pictures a caption and
// their timecode, even ones AFD and OP-47 (in the second field of an
// interlaced raster) and no timecode.
std::vector<RvmAncPacket> areaAnc(uint32_t i, uint32_t height)
{
  std::vector<RvmAncPacket> v;
  if (i % 2) {
    v.push_back(anc(0x61, 0x01, 9, cdp((uint16_t)i)));
    v.push_back(anc(0x60, 0x60, 10, atc(i)));
  } else {
    v.push_back(anc(0x41, 0x05, 11, {0x08, 0, 0, 0, 0, 0, 0, (uint8_t)i}));
    std::vector<uint8_t> op47(40);
    for (size_t k = 0; k < op47.size(); ++k) op47[k] = (uint8_t)(k * 7 + i);
    v.push_back(anc(0x43, 0x02, (uint16_t)(height == 576 ? 335 : 12), op47));
  }
  return v;
}

// The frame record's timecode of picture i (01:02:01:ii at 25), which the
// timecode packet atc(i) spells.
uint32_t frameTimecode(uint32_t i) { return 25 * (3600 + 2 * 60 + 1) + i; }

// The record's VITC of picture i, a minute on from its LTC (01:03:01:ii),
// with its user bits.
uint32_t frameVitc(uint32_t i) { return frameTimecode(i) + 25 * 60; }
constexpr uint32_t kVitcUserBits = 0x87654321;

// Its ATC_VITC packet (ST 12-2) as the standard spells it: the time and
// user-bit nibbles, the payload kind (1: field 1, 2: field 2) in bit 3 of
// words 1-8, the second field's with the field mark (code bit 59 at 25).
std::vector<uint8_t> vitc(uint32_t frame, bool secondField)
{
  std::vector<uint8_t> w = atc(frame);
  w[8] = 0x30;  // 3 minutes
  for (uint32_t k = 0; k < 8; ++k) w[2 * k + 1] = (uint8_t)(((kVitcUserBits >> (4 * k)) & 0xF) << 4);
  w[secondField ? 1 : 0] |= 0x08;
  if (secondField) w[14] |= 0x80;
  return w;
}

// What goes out for picture i: its area's packets, and where they carry
// no LTC the record's after them (line 14 below 576 lines, 19 at 576),
// then the record's VITC (line 15 below 576, 20 at 576 and 333 in the
// second field of 576i).
std::vector<RvmAncPacket> pictureAnc(uint32_t i, uint32_t height, bool interlaced = false)
{
  std::vector<RvmAncPacket> v = areaAnc(i, height);
  if (i % 2 == 0) v.push_back(anc(0x60, 0x60, (uint16_t)(height >= 576 ? 19 : 14), atc(i)));
  v.push_back(anc(0x60, 0x60, (uint16_t)(height >= 576 ? 20 : 15), vitc(i, false)));
  if (interlaced) v.push_back(anc(0x60, 0x60, (uint16_t)(height >= 576 ? 333 : 278), vitc(i, true)));
  return v;
}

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

// The caption area as the boards write it: the four lead-in bytes, the
// caption packet when withCaption (flags 0x1000), the element list (0x20000).
uint32_t writeArea(const std::vector<RvmAncPacket>& v, bool withCaption, uint8_t* a, uint32_t* flags)
{
  memset(a, 0, DFRAME_CAPTION_BYTES);
  memset(a, 0x80, 4);
  uint32_t L = 4;
  *flags = 0x20000;
  if (withCaption) {
    a[4] = v[0].did, a[5] = v[0].sdid, a[6] = (uint8_t)v[0].udw.size();
    memcpy(a + 7, v[0].udw.data(), v[0].udw.size());
    L = 7 + (uint32_t)v[0].udw.size();
    *flags |= 0x1000;
  }
  uint32_t pos = L + 4;
  for (const RvmAncPacket& p : v) {
    const uint32_t dc = (uint32_t)p.udw.size();
    put16(a + pos, p.line);
    a[pos + 2] = 1, a[pos + 3] = 4;
    put16(a + pos + 4, dc + 3);
    put32(a + pos + 6, dc + 3);
    put32(a + pos + 10, 1);
    a[pos + 14] = p.did, a[pos + 15] = p.sdid, a[pos + 16] = (uint8_t)dc;
    memcpy(a + pos + 17, p.udw.data(), dc);
    pos += 14 + ((dc + 6) & ~3u);
  }
  put16(a + L, pos - L - 2);
  put16(a + L + 2, (uint32_t)v.size());
  return withCaption ? L : pos;
}

// The receiver's element list (lead-in, length, count, ST 436 elements).
std::vector<RvmAncPacket> readList(const uint8_t* a, uint32_t n)
{
  std::vector<RvmAncPacket> out;
  if (n < 8) return out;
  const uint32_t count = (uint32_t)a[6] << 8 | a[7];
  uint32_t pos = 8;
  for (uint32_t k = 0; k < count && pos + 17 <= n; ++k) {
    const uint32_t dc = a[pos + 16];
    if (pos + 17 + dc > n) break;
    out.push_back(anc(a[pos + 14], a[pos + 15], (uint16_t)((uint32_t)a[pos] << 8 | a[pos + 1]),
                      std::vector<uint8_t>(a + pos + 17, a + pos + 17 + dc)));
    pos += 14 + ((dc + 6) & ~3u);
  }
  return out;
}

bool samePacket(const ReadAnc& r, const RvmAncPacket& p)
{
  return r.did == p.did && r.sdid == p.sdid && r.line == p.line && r.udw == p.udw;
}

}  // namespace

// Known words (ST 291-1: DID 0x61 is sent as 0x161, 0x60 as 0x260) and a
// table of pictures packed and read back by the reader above.
TEST(St2110AncPacking, ParityChecksumAlignmentAndSplitting)
{
  EXPECT_EQ(RvmAncWord(0x61), 0x161);
  EXPECT_EQ(RvmAncWord(0x01), 0x101);
  EXPECT_EQ(RvmAncWord(0x60), 0x260);
  EXPECT_EQ(RvmAncWord(0x00), 0x200);
  EXPECT_EQ(RvmAncWord(0xFF), 0x2FF);
  struct Case {
    const char* name;
    std::vector<RvmAncPacket> packets;
    uint32_t room;
    size_t rtpPackets;
    uint32_t dropped;
  };
  std::vector<RvmAncPacket> many;
  for (uint32_t k = 0; k < 12; ++k) many.push_back(anc(0x41, 0x05, (uint16_t)(10 + k), std::vector<uint8_t>(100, (uint8_t)k)));
  const std::vector<Case> cases = {
      {"caption and timecode", pictureAnc(1, 1080), 1400, 1, 0},
      {"three kinds", pictureAnc(2, 1080), 1400, 1, 0},
      {"none: one empty packet", {}, 1400, 1, 0},
      {"255 user words", {anc(0x50, 0x01, 13, std::vector<uint8_t>(255, 0xA5))}, 1400, 1, 0},
      {"twelve split over RTP packets", many, 400, 6, 0},
      {"one too large for a packet", {anc(0x50, 0x01, 13, std::vector<uint8_t>(255, 1)), anc(0x61, 0x01, 9, cdp(7))},
       200, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf(1472 * 8);
    uint32_t dropped = 99;
    const std::vector<uint16_t> sizes = RvmAncToRtp(c.packets, 2, buf.data(), 1472, 8, c.room, &dropped);
    ASSERT_EQ(sizes.size(), c.rtpPackets);
    EXPECT_EQ(dropped, c.dropped);
    std::vector<ReadAnc> got;
    for (size_t k = 0; k < sizes.size(); ++k) {
      uint8_t* h = buf.data() + k * 1472;
      h[0] = 0x80;  // the header writer's part
      EXPECT_LE(sizes[k], 20u + c.room);
      const ReadRtp r = readRtp(h, sizes[k]);
      EXPECT_EQ(r.error, "") << "RTP packet " << k;
      EXPECT_EQ(r.field, 2u);
      got.insert(got.end(), r.packets.begin(), r.packets.end());
    }
    std::vector<RvmAncPacket> want;
    for (const RvmAncPacket& p : c.packets)
      if ((32 + 10 * (4 + p.udw.size()) + 31) / 32 * 4 <= c.room) want.push_back(p);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_TRUE(samePacket(got[k], want[k])) << "ANC packet " << k;
      EXPECT_EQ(got[k].offset, 0u);
      EXPECT_FALSE(got[k].c);
    }
  }
}

// The caption area in the layouts the record carries it.
TEST(St2110AncArea, ListsCaptionPacketsAndBadAreas)
{
  std::vector<uint8_t> a(DFRAME_CAPTION_BYTES);
  uint32_t flags = 0;
  const std::vector<RvmAncPacket> odd = areaAnc(3, 1080), even = areaAnc(4, 1080);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<RvmAncPacket> want;
  };
  RvmAncPacket captionAlone = odd[0];
  captionAlone.line = 21;
  const std::vector<Case> cases = {
      {"list only", [&] { writeArea(even, false, a.data(), &flags); }, even},
      {"caption packet and list", [&] { writeArea(odd, true, a.data(), &flags); }, odd},
      {"caption packet alone",
       [&] {
         writeArea(odd, true, a.data(), &flags);
         flags = 0x1000;
       },
       {captionAlone}},
      {"the receiver's list: its length counts the records alone",
       [&] {
         writeArea(even, false, a.data(), &flags);
         put16(a.data() + 4, ((uint32_t)a[4] << 8 | a[5]) - 2);  // the last record has one byte of filler
       },
       even},
      {"list cut short",
       [&] {
         writeArea(even, false, a.data(), &flags);
         put16(a.data() + 4, 40);  // the list's length ends inside its second element
       },
       {even[0]}},
      {"no lead-in",
       [&] {
         writeArea(even, false, a.data(), &flags);
         a[1] = 0;
       },
       {}},
      {"no flags",
       [&] {
         writeArea(even, false, a.data(), &flags);
         flags = 0;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::vector<RvmAncPacket> got = RvmAncFromCaptionArea(flags, a.data(), DFRAME_CAPTION_BYTES, 21);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].did, c.want[k].did);
      EXPECT_EQ(got[k].sdid, c.want[k].sdid);
      EXPECT_EQ(got[k].line, c.want[k].line);
      EXPECT_EQ(got[k].udw, c.want[k].udw);
    }
  }
}

// The stream's SDP carries RFC 8331's rtpmap and fmtp, and our parser
// reads the section.
TEST(St2110AncSdp, OurParserReadsTheSection)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "239.10.20.30");
  snprintf(f.interfaceIp, sizeof f.interfaceIp, "127.0.0.1");
  f.destinationPort = 5010;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT;
  Rvm2110AncSender s(f, 1, 1080, true, 25);
  ASSERT_EQ(s.Setup(), 0);
  const std::string sdp = s.Sdp();
  EXPECT_NE(sdp.find("m=video 5010 RTP/AVP 100\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("c=IN IP4 239.10.20.30/64\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:100 smpte291/90000\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=fmtp:100 DID_SDID={0x61,0x01};DID_SDID={0x43,0x02};DID_SDID={0x60,0x60};VPID_Code=133\r\n"),
            std::string::npos)
      << sdp;
  EXPECT_NE(sdp.find("a=ts-refclk:"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=mediaclk:direct=0"), std::string::npos) << sdp;
  RvmStreamSettings r;
  ASSERT_TRUE(RvmParseAncSdp(sdp, r));
  EXPECT_EQ(r.destinationPort, 5010);
  EXPECT_EQ(r.payloadType, 100);
  EXPECT_EQ(r.did, 0x61u);
  EXPECT_EQ(r.sdid, 0x01u);
  // ST 352 byte 1 of each raster: SD, 720-line and 1080-line at 1.5 Gb/s,
  // 1080p50/60 at 3 Gb/s, 2160-line at 6 Gb/s (to 30) or 12 Gb/s.
  const struct {
    uint32_t h;
    bool interlaced;
    double rate;
    uint32_t code;
  } vpids[] = {{576, true, 25, 129},   {486, true, 30000.0 / 1001, 129}, {720, false, 50, 132},
               {1080, true, 25, 133},  {1080, false, 25, 133},            {1080, false, 50, 137},
               {2160, false, 24, 192}, {2160, false, 25, 192},            {2160, false, 30000.0 / 1001, 192},
               {2160, false, 50, 206}, {2160, false, 60000.0 / 1001, 206}, {2160, false, 60, 206},
               {1440, false, 25, 0}};
  for (const auto& r : vpids)
    EXPECT_EQ(RvmAncVpidCode(r.h, r.interlaced, r.rate), r.code) << r.h << (r.interlaced ? "i" : "p") << r.rate;
  // A 2160p59.94 sender's section names 12 Gb/s, a 2160p25 one 6 Gb/s.
  for (const auto& r : {std::make_pair(60000.0 / 1001, "VPID_Code=206\r\n"), std::make_pair(25.0, "VPID_Code=192\r\n")}) {
    Rvm2110AncSender uhd(f, 1, 2160, false, r.first);
    ASSERT_EQ(uhd.Setup(), 0);
    EXPECT_NE(uhd.Sdp().find(r.second), std::string::npos) << uhd.Sdp();
  }
  IpFlowConfig bad = f;
  snprintf(bad.destinationIp, sizeof bad.destinationIp, "239.10.20.30; rm -rf");
  Rvm2110AncSender refused(bad, 1, 1080, true, 25);
  EXPECT_EQ(refused.Setup(), -1);
}

// The timecode packet's 16 words carry the 64 bits of libltc's own LTC
// word for the same time and user bits (the outside reference), a nibble
// in bits 4-7 of each, bits 0-3 zero (the LTC payload kind).
TEST(St2110AncTimecode, WordsCarryLibltcsLtcBits)
{
  struct Row {
    const char* name;
    uint32_t frames;
    double rate;
    LTC_TV_STANDARD standard;
    int h, m, s, f;
    bool drop;
  };
  const Row rows[] = {
      {"25", 25 * (10 * 3600 + 59 * 60 + 59) + 24, 25, LTC_TV_625_50, 10, 59, 59, 24, false},
      {"24", 24 * 61 + 3, 24, LTC_TV_FILM_24, 0, 1, 1, 3, false},
      {"30", 30 * 7200 + 5, 30, LTC_TV_525_60, 2, 0, 0, 5, false},
      {"29.97 drop, first of a minute", 1800, 30000.0 / 1001, LTC_TV_525_60, 0, 1, 0, 2, true},
      {"29.97 drop, an hour on", 107892 + 1800, 30000.0 / 1001, LTC_TV_525_60, 1, 1, 0, 2, true},
  };
  const uint32_t ub = 0x8A5C3E71;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RvmAncPacket p;
    ASSERT_TRUE(RvmAncTimecode(r.frames, ub, r.rate, 10, &p));
    EXPECT_EQ(p.did, 0x60);
    EXPECT_EQ(p.sdid, 0x60);
    ASSERT_EQ(p.udw.size(), 16u);
    SMPTETimecode t{};
    t.hours = (unsigned char)r.h, t.mins = (unsigned char)r.m, t.secs = (unsigned char)r.s, t.frame = (unsigned char)r.f;
    LTCFrame l{};
    ltc_frame_reset(&l);
    ltc_time_to_frame(&l, &t, r.standard, LTC_NO_PARITY | LTC_BGF_DONT_TOUCH);
    l.dfbit = r.drop ? 1 : 0;
    l.user1 = ub & 0xF, l.user2 = (ub >> 4) & 0xF, l.user3 = (ub >> 8) & 0xF, l.user4 = (ub >> 12) & 0xF;
    l.user5 = (ub >> 16) & 0xF, l.user6 = (ub >> 20) & 0xF, l.user7 = (ub >> 24) & 0xF, l.user8 = (ub >> 28) & 0xF;
    uint8_t bytes[sizeof(LTCFrame)];
    memcpy(bytes, &l, sizeof bytes);
    for (int k = 0; k < 16; ++k) {
      const uint32_t nibble = (bytes[k / 2] >> (4 * (k % 2))) & 0xF;
      EXPECT_EQ(p.udw[k] >> 4, nibble) << "word " << k + 1;
      EXPECT_EQ(p.udw[k] & 0xF, 0) << "word " << k + 1;
    }
  }
  // 50 frames a second count pairs: 01:00:01, frame 1 is pair 0 with the
  // field mark (bit 59, the high bit of the hours-tens nibble).
  RvmAncPacket p;
  ASSERT_TRUE(RvmAncTimecode(50 * 3601 + 1, 0, 50, 10, &p));
  EXPECT_EQ(p.udw[0] >> 4, 0);
  EXPECT_EQ(p.udw[4] >> 4, 1);
  EXPECT_EQ(p.udw[12] >> 4, 1);
  EXPECT_EQ(p.udw[14] >> 4, 8);
  EXPECT_FALSE(RvmAncTimecode(0, 0, 12.5, 10, &p)) << "no timecode type at 12.5";
}

// ATC_VITC: the same time and user bits as libltc's word with the payload
// kind in bit 3 of words 1-8 (1 field 1, 2 field 2), the second field's
// with its field mark (bit 59 at 25, bit 27 at 29.97); the kind reads back.
TEST(St2110AncTimecode, VitcCarriesItsKindAndFieldMark)
{
  const struct {
    const char* name;
    double rate;
    uint8_t kind;
    int markWord;  // the word whose top bit is the field mark, -1 none
  } rows[] = {{"25 field 1", 25, kRvmAtcVitc1, -1},
              {"25 field 2", 25, kRvmAtcVitc2, 14},
              {"29.97 field 2", 30000.0 / 1001, kRvmAtcVitc2, 6},
              {"LTC", 25, kRvmAtcLtc, -1}};
  const uint32_t frames = 25 * (10 * 3600 + 59 * 60 + 59) + 24, ub = 0x8A5C3E71;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    RvmAncPacket ltc, p;
    ASSERT_TRUE(RvmAncTimecode(frames, ub, r.rate, 9, &ltc));
    ASSERT_TRUE(RvmAncTimecode(frames, ub, r.rate, 9, &p, r.kind));
    EXPECT_EQ(RvmAncTimecodeKind(p), r.kind);
    uint32_t back = 0, ubBack = 0;
    ASSERT_TRUE(RvmAncTimecodeFrames(p, r.rate, &back, &ubBack));
    EXPECT_EQ(back, frames);
    EXPECT_EQ(ubBack, ub);
    ASSERT_EQ(p.udw.size(), 16u);
    for (int k = 0; k < 16; ++k) {
      const uint8_t kindBit = k < 8 && ((r.kind >> k) & 1) ? 0x08 : 0;
      const uint8_t mark = k == r.markWord ? 0x80 : 0;
      EXPECT_EQ(p.udw[k], (uint8_t)(ltc.udw[k] | kindBit | mark)) << "word " << k + 1;
    }
  }
  // Frame pairs read back with their field mark; a word whose digits are
  // no timecode is refused.
  for (uint32_t n : {50u * 3601, 50u * 3601 + 1, 50u * 86399 + 49}) {
    RvmAncPacket p;
    uint32_t back = 0;
    ASSERT_TRUE(RvmAncTimecode(n, 0, 50, 10, &p));
    ASSERT_TRUE(RvmAncTimecodeFrames(p, 50, &back, nullptr));
    EXPECT_EQ(back, n);
  }
  RvmAncPacket bad;
  ASSERT_TRUE(RvmAncTimecode(0, 0, 25, 10, &bad));
  bad.udw[0] = 0xC0;  // frame units 12
  EXPECT_FALSE(RvmAncTimecodeFrames(bad, 25, nullptr, nullptr));
  RvmAncPacket other;
  other.did = 0x61;
  other.sdid = 0x01;
  other.udw.assign(16, 0);
  EXPECT_EQ(RvmAncTimecodeKind(other), -1);
  EXPECT_FALSE(RvmAncTimecode(frames, ub, 25, 9, &other, 3)) << "no such payload kind";
  uint16_t l = 0, v1 = 0, v2 = 0;
  RvmAncTimecodeLines(1080, true, &l, &v1, &v2);
  EXPECT_EQ(std::vector<uint16_t>({l, v1, v2}), std::vector<uint16_t>({10, 9, 571}));
  RvmAncTimecodeLines(576, true, &l, &v1, &v2);
  EXPECT_EQ(std::vector<uint16_t>({l, v1, v2}), std::vector<uint16_t>({19, 20, 333}));
  RvmAncTimecodeLines(2160, false, &l, &v1, &v2);
  EXPECT_EQ(std::vector<uint16_t>({l, v1, v2}), std::vector<uint16_t>({10, 9, 0}));
}

namespace {

constexpr uint32_t kPictures = 14;

int boundUdp(uint16_t* port)
{
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  // Room for seconds of video should the listener be held up (forced
  // past the system's limit where allowed).
  int size = 32 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

IpFlowConfig sendFlow(uint16_t port)
{
  IpFlowConfig f{};
  snprintf(f.destinationIp, sizeof f.destinationIp, "127.0.0.1");
  snprintf(f.interfaceIp, sizeof f.interfaceIp, "127.0.0.1");
  f.destinationPort = port;
  f.flags = IPFLOW_F_DESTINATION_ADDRESS | IPFLOW_F_DESTINATION_PORT | IPFLOW_F_INTERFACE;
  f.packetLength = 125;
  f.channels = 8;
  f.clockType = NETIO_CLOCK_LOCAL;
  return f;
}

// v210 lines of one luma value (picture i's), chroma 512.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, uint32_t i)
{
  const uint32_t stride = (w + 47) / 48 * 128;
  std::vector<uint8_t> v((size_t)stride * h);
  const uint32_t y = 64 + 8 * i, c = 512;
  const uint32_t words[4] = {c | y << 10 | c << 20, y | c << 10 | y << 20, c | y << 10 | c << 20,
                             y | c << 10 | y << 20};
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t g = 0; g < stride / 16; ++g) memcpy(v.data() + (size_t)r * stride + g * 16, words, 16);
  return v;
}

DFRAME* frameOf(const std::vector<uint8_t>& data, int32_t number)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, (uint32_t)data.size(), sizeof(DFRAME), &f) != 0 || !f) return nullptr;
  memcpy(f->data, data.data(), data.size());
  f->length = (uint32_t)data.size();
  f->frameNumber = number;
  f->captionFlags = f->captionLength = 0;
  return f;
}

// Feeds picture i with its ancillary area (odd pictures with the caption
// packet in front) and a frame of silence on every pair; waits while the
// sender holds three pictures.
bool feed(NetIOSenderHandle* h, const std::vector<uint8_t>& raster, uint32_t ht, uint32_t i)
{
  for (int waited = 0; waited < 20000; ++waited) {
    uint32_t v = 0, a = 0;
    kvnetioGetQueueLevels(h, 0, &v, &a);
    if (v < 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  DFRAME* f = frameOf(raster, (int32_t)i);
  if (!f) return false;
  f->captionLength = writeArea(areaAnc(i, ht), i % 2 == 1, f->caption, &f->captionFlags);
  f->tc1 = frameTimecode(i);
  f->ub1 = 0;
  f->tc2 = frameVitc(i);
  f->ub2 = kVitcUserBits;
  if (kvnetioAddVideo(h, f, 1) != 0) return false;
  for (uint32_t p = 0; p < 4; ++p)
    if (kvnetioAddAudio(h, frameOf(std::vector<uint8_t>(1920 * 4), (int32_t)i), p, 1) != 0) return false;
  return true;
}

bool feed(NetIOSenderHandle* h, uint32_t w, uint32_t ht, uint32_t i) { return feed(h, picture(w, ht, i), ht, i); }

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

XJQVIDEO videoRecord(uint32_t w, uint32_t h, bool interlaced)
{
  XJQVIDEO v{};
  v.bmi.size = sizeof(v.bmi);
  v.bmi.width = (int32_t)w;
  v.bmi.height = (int32_t)h;
  v.bmi.compression = XJQ_FCC('v', '2', '1', '0');
  v.bmi.bitCount = 20;
  if (interlaced) v.pictureFlags = 0x100;
  v.fccHandler = v.bmi.compression;
  v.rate = 25;
  v.scale = 1;
  v.bytesPerLine = (w + 47) / 48 * 128;
  return v;
}

XJQAUDIO audioRecord()
{
  XJQAUDIO a{};
  a.wfx.formatTag = 1;
  a.wfx.channels = 8;
  a.wfx.samplesPerSec = 48000;
  a.wfx.bitsPerSample = 16;
  return a;
}

struct AncRaster {
  const char* name;
  uint32_t w, h;
  bool interlaced;
  uint32_t ancPauseUs;  // the sender held up between a picture's video and its data
};

// What one send of the clip left on the wire, as the listener read it.
struct AncRun {
  std::vector<ReadRtp> ancPackets;
  std::set<uint32_t> videoTimes;
  uint64_t senderDrops = 0;   // pictures the sender counted as dropped late
  uint32_t listenerLost = 0;  // datagrams the listener itself fell behind on
  bool lastWent = false;      // the last picture and repeats after it went
};

// Sends the clip's pictures, made beforehand so that the feed keeps its
// lead over the sender as a player's would, and reads the three flows
// until the last picture and repeats after it have gone.
void sendClip(const AncRaster& R, const std::vector<std::vector<uint8_t>>& pictures, AncRun* run)
{
  uint16_t vport = 0, aport = 0, cport = 0;
  const int vfd = boundUdp(&vport), afd = boundUdp(&aport), cfd = boundUdp(&cport);
  ASSERT_GE(vfd, 0);
  ASSERT_GE(afd, 0);
  ASSERT_GE(cfd, 0);
  IpFlowConfig v = sendFlow(vport), a = sendFlow(aport), c = sendFlow(cport);
  XJQVIDEO vid = videoRecord(R.w, R.h, R.interlaced);
  XJQAUDIO aud = audioRecord();
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> markers{0}, lost{0};
  std::mutex readLock;  // the listener's packets, looked at while it runs
  uint32_t lastVideo = 0;
  bool anyVideo = false;
  std::thread listener = listenFlows(
      vfd, cfd, afd, stop,
      [&](int k, const uint8_t* b, size_t n) {
        if (n < 12) return;
        const uint32_t ts = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
        // A field's packets share one time: taken once a run.
        if (k == 0 && anyVideo && ts == lastVideo) return;
        std::lock_guard<std::mutex> g(readLock);
        if (k == 0) {
          run->videoTimes.insert(ts);
          lastVideo = ts;
          anyVideo = true;
        }
        if (k == 1) {
          run->ancPackets.push_back(readRtp(b, n));
          if (run->ancPackets.back().marker) ++markers;
        }
      },
      &lost);
  if (R.ancPauseUs) setenv("LUMRIX_RVM_ANC_PAUSE_US", std::to_string(R.ancPauseUs).c_str(), 1);
  NetIOSenderHandle* h = kvnetioCreateSender(&v, &a, &c, NETIO_S2110, &vid, &aud, nullptr);
  unsetenv("LUMRIX_RVM_ANC_PAUSE_US");
  struct Close {
    std::atomic<bool>& stop;
    std::thread& listener;
    int fds[3];
    ~Close()
    {
      stop = true;
      listener.join();
      for (int fd : fds) close(fd);
    }
  } closer{stop, listener, {vfd, afd, cfd}};
  ASSERT_NE(h, nullptr);
  char sdp[4096];
  EXPECT_EQ(kvnetioGetSenderSdp(h, 2, sdp, sizeof sdp), 0);
  EXPECT_NE(strstr(sdp, "smpte291/90000"), nullptr);
  const uint32_t fields = R.interlaced ? 2 : 1;
  bool fed = true;
  for (uint32_t i = 0; i < kPictures && fed; ++i) fed = feed(h, pictures[i], R.h, i);
  // Once the sender has taken the last picture, it goes (or is counted as
  // dropped) before the repeats after it. It holds a few pictures ahead of
  // their times: the last one's data, or eight pictures' markers more.
  const bool taken = fed && waitFor(
                                [&] {
                                  uint32_t queued = 0, sound = 0;
                                  kvnetioGetQueueLevels(h, 0, &queued, &sound);
                                  return queued == 0;
                                },
                                std::chrono::seconds(60));
  const uint32_t after = markers.load();
  const auto lastCame = [&] {
    std::lock_guard<std::mutex> g(readLock);
    for (const ReadRtp& r : run->ancPackets)
      for (const ReadAnc& p : r.packets)
        if (p.did == 0x60 && p.sdid == 0x60 && (p.udw[0] >> 4) + 10 * (p.udw[2] >> 4) == kPictures - 1) return true;
    return false;
  };
  run->lastWent = taken && waitFor([&] { return lastCame() || markers.load() >= after + 8 * fields; },
                                   std::chrono::seconds(60));
  // Then two more pictures (repeats): the times after the last are whole.
  const uint32_t then = markers.load();
  if (run->lastWent) waitFor([&] { return markers.load() >= then + 2 * fields; }, std::chrono::seconds(60));
  // A field's ancillary packet leaves before its video packets: the last
  // ones' video may still be on its way.
  waitFor(
      [&] {
        std::lock_guard<std::mutex> g(readLock);
        for (const ReadRtp& r : run->ancPackets)
          if (!r.packets.empty() && !run->videoTimes.count(r.ts)) return false;
        return true;
      },
      std::chrono::seconds(10));
  EXPECT_EQ(kvnetioGetSenderLateDrops(h, &run->senderDrops), 0);
  kvnetioCloseSender(h);
  run->listenerLost = lost.load();
  EXPECT_TRUE(fed) << "the sender refused a picture";
}

}  // namespace

class St2110AncSend : public ::testing::TestWithParam<AncRaster> {};

// Every picture's packets leave on the ancillary flow at the picture's
// own RTP time (the video's), a field's packets at the field's time with
// its F bits, each field ending on the marker, sequence unbroken.
TEST_P(St2110AncSend, EachPicturesPacketsAtItsVideoTime)
{
  const AncRaster& R = GetParam();
  std::vector<std::vector<uint8_t>> made;
  for (uint32_t i = 0; i < kPictures; ++i) made.push_back(picture(R.w, R.h, i));
  AncRun run;
  // A run whose listener fell behind (the kernel counted what it dropped)
  // says nothing of the sender: it is sent again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    run = AncRun{};
    sendClip(R, made, &run);
    if (HasFatalFailure()) return;
    if (run.listenerLost == 0) break;
    fprintf(stderr, "The listener fell behind (%u datagrams dropped): sent again\n", run.listenerLost);
  }
  ASSERT_EQ(run.listenerLost, 0u) << "the listener fell behind on every try";
  EXPECT_TRUE(run.lastWent) << "the last picture and the repeats after it";
  const std::vector<ReadRtp>& ancPackets = run.ancPackets;
  const std::set<uint32_t>& videoTimes = run.videoTimes;

  // Pictures by their first field's time, identified by the timecode's
  // frame digits.
  std::map<uint32_t, std::vector<ReadAnc>> byPicture[2];
  std::map<uint32_t, uint32_t> timeOfPicture;
  uint32_t lastSeq = 0;
  bool first = true;
  for (size_t k = 0; k < ancPackets.size(); ++k) {
    const ReadRtp& r = ancPackets[k];
    SCOPED_TRACE("RTP packet " + std::to_string(k));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pt, 100);
    if (!first) {
      EXPECT_EQ(r.seq, lastSeq + 1);
    }
    first = false;
    lastSeq = r.seq;
    if (R.interlaced) {
      // A second field's packet follows its first field's, 1800 on.
      ASSERT_TRUE(r.field == 2 || r.field == 3) << r.field;
      if (r.field == 3 && k) {
        EXPECT_EQ(ancPackets[k - 1].field, 2u);
        EXPECT_EQ(r.ts, ancPackets[k - 1].ts + 1800);
      }
    } else {
      EXPECT_EQ(r.field, 0u);
    }
    EXPECT_TRUE(r.marker) << "a picture's packets fit one RTP packet a field";
    if (!r.packets.empty()) {
      EXPECT_TRUE(videoTimes.count(r.ts)) << "no video packet carries RTP time " << r.ts;
    }
    const uint32_t firstField = r.ts - (r.field == 3 ? 1800 : 0);
    for (const ReadAnc& p : r.packets) {
      if (p.did == 0x60 && p.sdid == 0x60 && (p.udw[0] & 0x08) == 0 && (p.udw[1] & 0x08) == 0)
        timeOfPicture[(p.udw[0] >> 4) + 10 * (p.udw[2] >> 4)] = firstField;
      byPicture[r.field == 3 ? 1 : 0][firstField].push_back(p);
    }
  }
  // The listener was bound before the sender started: every picture came
  // but those the sender counted as dropped late, each with its data.
  ASSERT_EQ(timeOfPicture.size() + run.senderDrops, kPictures) << run.senderDrops << " counted as dropped";
  uint32_t previous = 0;
  bool any = false;
  for (uint32_t i = 0; i < kPictures; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    if (!timeOfPicture.count(i)) continue;
    const uint32_t t = timeOfPicture[i];
    if (any) {
      EXPECT_EQ((t - previous) % 3600, 0u) << "pictures a whole number of frames apart";
      EXPECT_GT((int32_t)(t - previous), 0);
    }
    previous = t;
    any = true;
    std::vector<RvmAncPacket> want[2];
    for (const RvmAncPacket& p : pictureAnc(i, R.h, R.interlaced))
      want[R.interlaced && p.line > R.h / 2 ? 1 : 0].push_back(p);
    for (uint32_t f = 0; f < 2; ++f) {
      const std::vector<ReadAnc>& got = byPicture[f][t];
      ASSERT_EQ(got.size(), want[f].size()) << "field " << f;
      for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(samePacket(got[k], want[f][k])) << "field " << f << " #" << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rasters, St2110AncSend,
                         ::testing::Values(AncRaster{"p360", 640, 360, false, 0}, AncRaster{"i576", 720, 576, true, 0},
                                           AncRaster{"i576_heldUpBeforeItsData", 720, 576, true, 100000}),
                         [](const ::testing::TestParamInfo<AncRaster>& i) { return std::string(i.param.name); });

namespace {

// The UDP layer's seam that refuses timed commits as late, from the library
// the sender bound (the one beside ours).
using RefuseCommits = int (*)(uint16_t, uint32_t);
using RefusalsLeft = int (*)(uint16_t);
void* boundLayer()
{
  if (kvnetioRVLink() != 0) return nullptr;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&kvnetioRVLink), &info) || !info.dli_fname) return nullptr;
  std::string path = info.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + "librmaxudp.so";
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

struct LateCase {
  const char* name;
  uint32_t refusals;   // of the first picture's commits
  uint64_t dropped;    // pictures the sender counts as dropped
  uint32_t firstWhole; // the first picture to arrive with its data
};

}  // namespace

class St2110LateSend : public ::testing::TestWithParam<LateCase> {};

// A picture whose send time has passed goes once more at the next slot,
// whole and with its ancillary data; late twice, it is dropped and counted.
// Each picture that came is ffmpeg's own packing of the picture sent
// (RFC 4175 bytes from its bitpacked encoder) and its packets are the ones
// sent, at its RTP time.
TEST_P(St2110LateSend, ALatePictureGoesAtTheNextSlotWithItsData)
{
  const LateCase& L = GetParam();
  constexpr uint32_t W = 640, H = 360, kBytes = W * H * 5 / 2;
  pt::TempDir dir;
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  std::vector<uint8_t> sent;
  for (uint32_t i = 0; i < kPictures; ++i) {
    const std::vector<uint8_t> p = picture(W, H, i);
    sent.insert(sent.end(), p.begin(), p.end());
  }
  ASSERT_TRUE(pt::writeFile(dir.file("sent.v210"), sent.data(), sent.size()));
  ASSERT_EQ(pt::run("ffmpeg -nostdin -y -loglevel error -f v210 -s 640x360 -r 25 -i '" + dir.file("sent.v210") +
                    "' -pix_fmt yuv422p10le -c:v bitpacked -f rawvideo '" + dir.file("ref.raw") + "'"),
            0);
  const std::vector<uint8_t> ref = pt::readFile(dir.file("ref.raw"));
  ASSERT_EQ(ref.size(), (size_t)kBytes * kPictures);

  void* layer = boundLayer();
  ASSERT_NE(layer, nullptr) << dlerror();
  auto refuse = reinterpret_cast<RefuseCommits>(dlsym(layer, "rmax_test_refuse_commits"));
  auto left = reinterpret_cast<RefusalsLeft>(dlsym(layer, "rmax_test_refusals_left"));
  ASSERT_TRUE(refuse && left);

  uint16_t vport = 0, aport = 0, cport = 0;
  const int vfd = boundUdp(&vport), afd = boundUdp(&aport), cfd = boundUdp(&cport);
  ASSERT_GE(vfd, 0);
  ASSERT_GE(afd, 0);
  ASSERT_GE(cfd, 0);
  // The sender commits nothing before its first picture: the first
  // refusals fall on it.
  refuse(vport, L.refusals);
  IpFlowConfig v = sendFlow(vport), a = sendFlow(aport), c = sendFlow(cport);
  XJQVIDEO vid = videoRecord(W, H, false);
  XJQAUDIO aud = audioRecord();
  struct Video {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBytes);
    size_t filled = 0;
  };
  std::map<uint32_t, Video> pictures;  // by RTP time
  std::vector<ReadRtp> ancPackets;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> markers{0};
  std::thread listener = listenFlows(vfd, cfd, afd, stop, [&](int k, const uint8_t* b, size_t n) {
    if (n < 20) return;
    const uint32_t ts = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
    if (k == 0) {
      // One sample row segment a packet: length, row, offset.
      const size_t len = (size_t)(b[14] << 8 | b[15]), row = (size_t)((b[16] & 0x7F) << 8 | b[17]),
                   off = (size_t)((b[18] & 0x7F) << 8 | b[19]);
      const size_t at = row * (W * 5 / 2) + off * 5 / 2;
      if (len > n - 20 || at + len > kBytes) return;
      Video& p = pictures[ts];
      memcpy(p.bytes.data() + at, b + 20, len);
      p.filled += len;
    } else if (k == 1) {
      ancPackets.push_back(readRtp(b, n));
      if (ancPackets.back().marker) ++markers;
    }
  });
  NetIOSenderHandle* h = kvnetioCreateSender(&v, &a, &c, NETIO_S2110, &vid, &aud, nullptr);
  ASSERT_NE(h, nullptr);
  for (uint32_t i = 0; i < kPictures; ++i) ASSERT_TRUE(feed(h, W, H, i)) << i;
  const uint32_t want = kPictures - L.firstWhole;
  EXPECT_TRUE(waitFor([&] { return markers.load() >= want + 2; }, std::chrono::seconds(60)));
  uint64_t dropped = 99;
  EXPECT_EQ(kvnetioGetSenderLateDrops(h, &dropped), 0);
  kvnetioCloseSender(h);
  stop = true;
  listener.join();
  close(vfd), close(afd), close(cfd);
  EXPECT_EQ(left(vport), 0) << "every refusal was used";
  refuse(vport, 0);
  EXPECT_EQ(dropped, L.dropped);

  // Pictures by their RTP time, identified by the LTC's frame digits.
  std::map<uint32_t, uint32_t> timeOfPicture;
  std::map<uint32_t, std::vector<ReadAnc>> byTime;
  for (const ReadRtp& r : ancPackets) {
    ASSERT_EQ(r.error, "");
    for (const ReadAnc& p : r.packets) {
      if (p.did == 0x60 && p.sdid == 0x60 && (p.udw[0] & 0x08) == 0 && (p.udw[1] & 0x08) == 0)
        timeOfPicture[(p.udw[0] >> 4) + 10 * (p.udw[2] >> 4)] = r.ts;
      byTime[r.ts].push_back(p);
    }
  }
  EXPECT_EQ(timeOfPicture.size(), want);
  EXPECT_EQ(timeOfPicture.count(0), L.firstWhole == 0 ? 1u : 0u);
  for (uint32_t i = L.firstWhole; i < kPictures; ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_TRUE(timeOfPicture.count(i));
    const uint32_t t = timeOfPicture[i];
    const std::vector<RvmAncPacket> w = pictureAnc(i, H);
    const std::vector<ReadAnc>& got = byTime[t];
    ASSERT_EQ(got.size(), w.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(samePacket(got[k], w[k])) << "#" << k;
    ASSERT_TRUE(pictures.count(t)) << "no video at RTP time " << t;
    EXPECT_EQ(pictures[t].filled, (size_t)kBytes);
    EXPECT_TRUE(std::equal(pictures[t].bytes.begin(), pictures[t].bytes.end(), ref.begin() + (size_t)i * kBytes))
        << "the picture differs from ffmpeg's packing of picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, St2110LateSend,
                         ::testing::Values(LateCase{"lateOnce", 1, 0, 0}, LateCase{"lateTwice", 2, 1, 1}),
                         [](const ::testing::TestParamInfo<LateCase>& i) { return std::string(i.param.name); });

// Our receiver (kvnetioGetFrame) takes each picture with its own ancillary
// data: the element list whole, or reduced to the caption packet when one
// is there (the record's caption form).
TEST(St2110AncReceive, OurReceiverTakesEachPictureWithItsPackets)
{
  const std::string cfg = freshConfig("st2110anc");
  uint32_t zero = 0;
  kvCFGValueDword(KV_CFG_SHARED, "XJQ\\Config", "IgnoreRiverMax", &zero, 1);
  constexpr uint32_t W = 640, H = 360;
  uint16_t vport = 0, aport = 0, cport = 0;
  int fds[3] = {boundUdp(&vport), boundUdp(&aport), boundUdp(&cport)};
  ASSERT_GE(fds[0], 0);
  ASSERT_GE(fds[2], 0);
  close(fds[0]), close(fds[2]);  // the receiver's; the audio port stays held (nothing reads it)
  IpFlowConfig v = sendFlow(vport), a = sendFlow(aport), c = sendFlow(cport);
  IpFlowConfig rv = v, rc = c;
  void* rx = kvnetioCreateReceiver(&rv, nullptr, &rc, NETIO_S2110);
  ASSERT_NE(rx, nullptr);
  XJQVIDEO vid = videoRecord(W, H, false);
  XJQAUDIO aud = audioRecord();
  NetIOSenderHandle* h = kvnetioCreateSender(&v, &a, &c, NETIO_S2110, &vid, &aud, nullptr);
  ASSERT_NE(h, nullptr);
  auto* rec = static_cast<NetIORecvFrame*>(calloc(1, sizeof(NetIORecvFrame)));
  rec->flags = NETIO_RF_VIDEO | NETIO_RF_ANC;
  rec->videoCode = NETIO_FCC_PACKED10;
  std::vector<uint8_t> ancBuf(DFRAME_CAPTION_BYTES);
  rec->anc = ancBuf.data();
  rec->ancCapacity = (uint32_t)ancBuf.size();
  std::atomic<bool> fed{false};
  std::thread feeder([&] {
    for (uint32_t i = 0; i < kPictures; ++i)
      if (!feed(h, W, H, i)) break;
    fed = true;
  });
  // A failed check returns early: the feeder ends on its own first.
  struct Join {
    std::thread& t;
    ~Join()
    {
      if (t.joinable()) t.join();
    }
  } join{feeder};
  // Pictures are taken as they come; a picture the loaded machine lost is
  // skipped, but each one taken must be whole and carry its own data.
  std::vector<uint32_t> seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool bounded = false;
  while (std::chrono::steady_clock::now() < end && (seen.empty() || seen.back() + 1 < kPictures)) {
    if (fed && !bounded) {
      // Everything is handed over: a lost last picture is not waited for long.
      bounded = true;
      end = std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    if (kvnetioGetFrame(rx, &rec) != 0 || !rec->videoBytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ASSERT_EQ(rec->videoBytes, W * H * 5 / 2);
    const uint8_t* p = rec->video;
    const uint32_t y = ((p[1] & 0x3F) << 4) | (p[2] >> 4);
    if (y < 64 || (y - 64) % 8) continue;  // a repeat of the last picture is the same picture
    const uint32_t i = (y - 64) / 8;
    if (!seen.empty() && i <= seen.back()) continue;  // a repeat
    // A repeat carries no ancillary data: one whose original was lost here
    // is not the picture.
    if (rec->ancBytes == 0) continue;
    SCOPED_TRACE("picture " + std::to_string(i));
    seen.push_back(i);
    const std::vector<RvmAncPacket> want = pictureAnc(i, H);
    if (i % 2) {
      // Reduced to the CEA-708 packet: lead-in, DID, SDID, DC, the CDP.
      ASSERT_EQ(rec->ancFlags, 0x21000u);
      ASSERT_EQ(rec->ancBytes, 7 + want[0].udw.size());
      EXPECT_EQ(std::vector<uint8_t>(rec->anc, rec->anc + 4), std::vector<uint8_t>(4, 0x80));
      EXPECT_EQ(rec->anc[4], 0x61);
      EXPECT_EQ(rec->anc[5], 0x01);
      EXPECT_EQ(rec->anc[6], want[0].udw.size());
      EXPECT_EQ(std::vector<uint8_t>(rec->anc + 7, rec->anc + rec->ancBytes), want[0].udw);
    } else {
      ASSERT_EQ(rec->ancFlags, 0x20000u);
      const std::vector<RvmAncPacket> got = readList(rec->anc, rec->ancBytes);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].did, want[k].did) << k;
        EXPECT_EQ(got[k].sdid, want[k].sdid) << k;
        EXPECT_EQ(got[k].line, want[k].line) << k;
        EXPECT_EQ(got[k].udw, want[k].udw) << k;
      }
    }
  }
  feeder.join();
  kvnetioCloseSender(h);
  rec->anc = nullptr;
  rec->ancCapacity = 0;
  kvnetioReleaseFrame(rx, &rec);
  kvnetioCloseReceiver(rx);
  close(fds[1]);
  removeConfig(cfg);
  // The first picture teaches the receiver the size; most of the rest come.
  EXPECT_GE(seen.size(), kPictures / 2);
}
