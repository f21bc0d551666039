// Frame assembly over packet tables: whole pictures land at their rows,
// and hostile packets (foreign flows, lengths past the payload, rows and
// offsets past the picture, late packets, a picture whose end never came)
// are counted and dropped with the next picture whole.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "st2110assembly.h"

namespace {

constexpr uint32_t kVideo = ST2110_FLOW_VIDEO | 2, kAudio = ST2110_FLOW_AUDIO | 3, kAnc = ST2110_FLOW_ANC | 4;
constexpr uint32_t kStride = 1500;

struct Pkt {
  uint32_t flow = kVideo;
  bool marker = false;
  uint32_t rtp = 0;
  uint16_t len1 = 0, row1 = 0, off1 = 0;  // header SRD (off1 0x8000: a second SRD follows)
  std::vector<uint8_t> payload;
  uint8_t version = 2;
  uint16_t headerSize = 20;
};

// Builds the split-header arrays of a chunk and runs it.
struct Chunk {
  std::vector<uint8_t> headers, payloads;
  std::vector<uint16_t> hs, ps;
  std::vector<uint32_t> ids;
  std::vector<uint64_t> ts;
  void add(const Pkt& p)
  {
    size_t i = ids.size();
    headers.resize((i + 1) * 20);
    payloads.resize((i + 1) * kStride);
    uint8_t* h = headers.data() + i * 20;
    h[0] = (uint8_t)(p.version << 6);
    h[1] = (uint8_t)((p.marker ? 0x80 : 0) | 96);
    h[4] = (uint8_t)(p.rtp >> 24), h[5] = (uint8_t)(p.rtp >> 16), h[6] = (uint8_t)(p.rtp >> 8), h[7] = (uint8_t)p.rtp;
    h[14] = (uint8_t)(p.len1 >> 8), h[15] = (uint8_t)p.len1;
    h[16] = (uint8_t)(p.row1 >> 8), h[17] = (uint8_t)p.row1;
    h[18] = (uint8_t)(p.off1 >> 8), h[19] = (uint8_t)p.off1;
    memcpy(payloads.data() + i * kStride, p.payload.data(), std::min<size_t>(p.payload.size(), kStride));
    hs.push_back(p.headerSize);
    ps.push_back((uint16_t)p.payload.size());
    ids.push_back(p.flow);
    ts.push_back(1000000 * (uint64_t)(i + 1));
  }
  void run(St2110Assembly& a)
  {
    St2110Completion c;
    c.count = (uint32_t)ids.size();
    c.headerBase = headers.data();
    c.payloadBase = payloads.data();
    c.headerStride = 20;
    c.payloadStride = kStride;
    c.headerSizes = hs.data();
    c.payloadSizes = ps.data();
    c.flowIds = ids.data();
    c.timestamps = ts.data();
    a.ProcessChunk(c, 5);
  }
};

// A tiny picture: 8 x 4 pixels, one row per packet, each byte = row + 1.
constexpr uint32_t kW = 8, kH = 4, kRowBytes = kW * 5 / 2;

Pkt row(uint32_t rtp, uint16_t r, bool last, uint16_t field = 0)
{
  Pkt p;
  p.rtp = rtp;
  p.len1 = kRowBytes;
  p.row1 = (uint16_t)(r | field);
  p.marker = last;
  p.payload.assign(kRowBytes, (uint8_t)(r + 1 + (field ? 0x10 : 0)));
  return p;
}

void addPicture(Chunk& c, uint32_t rtp)
{
  for (uint16_t r = 0; r < kH; r++) c.add(row(rtp, r, r == kH - 1));
}

bool wholePicture(const St2110Frame& f)
{
  if (f.length != kW * kH * 5 / 2) return false;
  for (uint32_t r = 0; r < kH; r++)
    for (uint32_t b = 0; b < kRowBytes; b++)
      if (f.data[r * kRowBytes + b] != r + 1) return false;
  return true;
}

struct Hostile {
  const char* name;
  Pkt packet;
  uint64_t St2110Counters::*counter;
};

Pkt make(void (*f)(Pkt&))
{
  Pkt p = row(100, 1, false);
  f(p);
  return p;
}

}  // namespace

TEST(St2110Assembly, TwoPicturesLandWhole)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  Chunk c;
  addPicture(c, 100);
  addPicture(c, 3700);
  c.run(a);
  for (int i = 0; i < 2; i++) {
    auto f = a.TakeVideoFrame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(wholePicture(*f));
    EXPECT_EQ(f->number, i + 1);
  }
  EXPECT_FALSE(a.TakeVideoFrame());
}

TEST(St2110Assembly, HostilePacketsAreCountedAndDropped)
{
  const Hostile table[] = {
      {"foreign flow", make([](Pkt& p) { p.flow = ST2110_FLOW_VIDEO | 9; }), &St2110Counters::foreign},
      {"RTP version 1", make([](Pkt& p) { p.version = 1; }), &St2110Counters::malformed},
      {"short header", make([](Pkt& p) { p.headerSize = 12; }), &St2110Counters::malformed},
      {"SRD past the payload", make([](Pkt& p) { p.len1 = kRowBytes + 5; }), &St2110Counters::badLength},
      {"second SRD past the payload",
       make([](Pkt& p) {
         p.off1 = 0x8000;
         p.payload = {0x7F, 0xFF, 0, 2, 0, 0};
         p.payload.resize(6 + kRowBytes);
         p.len1 = kRowBytes;
       }),
       &St2110Counters::badLength},
      {"row past the picture", make([](Pkt& p) { p.row1 = kH; }), &St2110Counters::outsideFrame},
      {"row 0x7FFF", make([](Pkt& p) { p.row1 = 0x7FFF; }), &St2110Counters::outsideFrame},
      {"offset past the line", make([](Pkt& p) { p.off1 = 4; }), &St2110Counters::outsideFrame},
      {"length not whole pixel groups", make([](Pkt& p) { p.len1 = 7; }), &St2110Counters::outsideFrame},
      {"second field in a progressive picture", make([](Pkt& p) { p.row1 = 0x8001; }),
       &St2110Counters::outsideFrame},
  };
  for (const Hostile& h : table) {
    SCOPED_TRACE(h.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    Chunk c;
    c.add(h.packet);
    addPicture(c, 3700);
    c.run(a);
    EXPECT_EQ(a.Counters().*h.counter, 1u);
    auto f = a.TakeVideoFrame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(wholePicture(*f));
  }
}

TEST(St2110Assembly, HalfSentPictureIsDroppedAndTheNextIsWhole)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  Chunk c;
  c.add(row(100, 0, false));
  c.add(row(100, 1, false));  // the sender stops here
  addPicture(c, 3700);
  c.add(row(3700, 2, false));  // late: its picture is complete
  c.run(a);
  EXPECT_EQ(a.Counters().halfFrames, 1u);
  EXPECT_EQ(a.Counters().late, 1u);
  auto f = a.TakeVideoFrame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(wholePicture(*f));
  EXPECT_FALSE(a.TakeVideoFrame());
}

TEST(St2110Assembly, InterlacedPictureCompletesOnTheSecondFieldsMarker)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, true);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  Chunk first;
  first.add(row(100, 0, false));
  first.add(row(100, 1, true));  // first field's marker
  first.run(a);
  EXPECT_EQ(a.VideoQueued(), 0u);
  Chunk c;
  c.add(row(1900, 0, false, 0x8000));
  c.add(row(1900, 1, true, 0x8000));
  c.run(a);
  auto f = a.TakeVideoFrame();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->length, kW * kH * 5 / 2);
  // First field's lines, then the second's.
  const uint8_t want[] = {1, 2, 0x11, 0x12};
  for (uint32_t r = 0; r < kH; r++) EXPECT_EQ(f->data[r * kRowBytes], want[r]) << r;
  EXPECT_EQ(a.Counters().halfFrames, 0u);
}

TEST(St2110Assembly, FrameSizedFromThePicture)
{
  St2110Assembly a;
  a.SetPicture(3840, 2160, false);
  EXPECT_EQ(a.FrameCapacity(), 20736000u);
  a.SetPicture(1920, 1080, true);
  EXPECT_EQ(a.FrameCapacity(), 5184000u);
}

TEST(St2110Assembly, EveryAttachedFlowIsOwnAndAudioFollowsThePicture)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  const uint32_t second = ST2110_FLOW_AUDIO | 77;  // any number the receiver attached
  ASSERT_TRUE(a.AttachFlow(kVideo));
  ASSERT_TRUE(a.AttachFlow(kAudio));
  ASSERT_TRUE(a.AttachFlow(second));
  EXPECT_TRUE(a.IsOwnFlowId(second));
  EXPECT_FALSE(a.IsOwnFlowId(ST2110_FLOW_AUDIO | 78));
  Chunk c;
  Pkt au;
  au.flow = second;
  au.payload.assign(144, 0x5A);
  c.add(au);
  addPicture(c, 100);
  c.run(a);
  auto f = a.TakeAudioFrame(1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length, 144u);
  EXPECT_EQ(f->data[143], 0x5A);
  EXPECT_FALSE(a.TakeAudioFrame(0));
  for (uint32_t i = 3; i < 9; i++) a.AttachFlow(ST2110_FLOW_AUDIO | (100 + i));
  EXPECT_FALSE(a.AttachFlow(ST2110_FLOW_AUDIO | 200)) << "a ninth audio flow has no slot";
}

TEST(St2110Assembly, AncillaryDataCountBoundedByThePacket)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  ASSERT_TRUE(a.AttachFlow(kAnc));
  Chunk c;
  Pkt anc;
  anc.flow = kAnc;
  // Position word, then DID 0x161, SDID 0x101, DC 0x1FF: 255 words claimed in 8 bytes.
  anc.payload = {0x80, 0x90, 0x00, 0x00, 0x58, 0x50, 0x17, 0xFC};
  c.add(anc);
  addPicture(c, 100);
  c.run(a);
  EXPECT_EQ(a.Counters().badLength, 1u);
  EXPECT_FALSE(a.TakeAncFrame());
  EXPECT_TRUE(a.TakeVideoFrame());
}
