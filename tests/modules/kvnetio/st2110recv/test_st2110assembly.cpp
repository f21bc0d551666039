// Frame assembly over packet tables: whole pictures land at their rows,
// and hostile packets (foreign flows, lengths past the payload, rows and
// offsets past the picture, late packets, a picture whose end never came)
// are counted and dropped with the next picture whole.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "rfc8331.h"
#include "soundtimeline.h"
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
  int64_t seq = -1;  // RTP sequence (with the extended half); -1: the flow's next
};

// Builds the split-header arrays of a chunk and runs it.
struct Chunk {
  std::vector<uint8_t> headers, payloads;
  std::vector<uint16_t> hs, ps;
  std::vector<uint32_t> ids;
  std::vector<uint64_t> ts;
  std::map<uint32_t, uint32_t> nextSeq;  // per flow
  uint64_t baseNs = 0;                   // arrival of the chunk's first packet, less 1 ms
  // Empties the chunk for packets arriving from baseNs on; the flows'
  // sequences run on.
  void restart(uint64_t ns)
  {
    headers.clear(), payloads.clear(), hs.clear(), ps.clear(), ids.clear(), ts.clear();
    baseNs = ns;
  }
  void add(const Pkt& p)
  {
    uint32_t& next = nextSeq[p.flow];
    const uint32_t seq = p.seq >= 0 ? (uint32_t)p.seq : next;
    next = seq + 1;
    size_t i = ids.size();
    headers.resize((i + 1) * 20);
    payloads.resize((i + 1) * kStride);
    uint8_t* h = headers.data() + i * 20;
    h[0] = (uint8_t)(p.version << 6);
    h[1] = (uint8_t)((p.marker ? 0x80 : 0) | 96);
    h[2] = (uint8_t)(seq >> 8), h[3] = (uint8_t)seq;
    if (p.flow & ST2110_FLOW_VIDEO) h[12] = (uint8_t)(seq >> 24), h[13] = (uint8_t)(seq >> 16);
    h[4] = (uint8_t)(p.rtp >> 24), h[5] = (uint8_t)(p.rtp >> 16), h[6] = (uint8_t)(p.rtp >> 8), h[7] = (uint8_t)p.rtp;
    h[14] = (uint8_t)(p.len1 >> 8), h[15] = (uint8_t)p.len1;
    h[16] = (uint8_t)(p.row1 >> 8), h[17] = (uint8_t)p.row1;
    h[18] = (uint8_t)(p.off1 >> 8), h[19] = (uint8_t)p.off1;
    if (!p.payload.empty())  // an empty one (a marked ANC packet) has no bytes to copy
      memcpy(payloads.data() + i * kStride, p.payload.data(), std::min<size_t>(p.payload.size(), kStride));
    hs.push_back(p.headerSize);
    ps.push_back((uint16_t)p.payload.size());
    ids.push_back(p.flow);
    ts.push_back(baseNs + 1000000 * (uint64_t)(i + 1));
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

// A video and a sound flow attached, and a first picture (RTP time rtp)
// handed on and taken: the sound from then goes with each picture.
bool firstPictureTaken(St2110Assembly& a, uint32_t rtp)
{
  a.SetPicture(kW, kH, false);
  if (!a.AttachFlow(kVideo) || !a.AttachFlow(kAudio)) return false;
  Chunk first;
  addPicture(first, rtp);
  first.run(a);
  return a.TakeVideoFrame() != nullptr;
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
  c.nextSeq = first.nextSeq;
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
  au.rtp = 100 * 48000 / 90000;  // the picture's own time, at 48 kHz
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

// Sound that runs ahead of the pictures (its sender ahead of theirs, or a
// backlog of video read a batch at a time) goes whole with the next
// picture: here 400 ms of 8-channel L24 between two pictures, three times
// a picture frame's first room. Only past kAudioMaxBytes is any lost.
TEST(St2110Assembly, SoundAheadOfThePicturesIsKeptWhole)
{
  St2110Assembly a;
  ASSERT_TRUE(firstPictureTaken(a, 100));
  constexpr uint32_t kPackets = 3200, kBytes = 144;  // 6 sample frames of 8 channels a packet
  Chunk c;
  for (uint32_t i = 0; i < kPackets; ++i) {
    Pkt au;
    au.flow = kAudio;
    au.rtp = 100 * 48000 / 90000 + 6 * i;
    au.payload.assign(kBytes, uint8_t(i * 7 + 1));
    c.add(au);
  }
  addPicture(c, 3700);
  c.run(a);
  EXPECT_EQ(a.Counters().audioOverflow, 0u);
  std::string got;
  while (auto f = a.TakeAudioFrame(0)) got.append(reinterpret_cast<const char*>(f->data.data()), f->length);
  ASSERT_EQ(got.size(), size_t(kPackets) * kBytes);
  size_t wrong = 0;
  for (uint32_t i = 0; i < kPackets; ++i)
    if (got.find_first_not_of(char(uint8_t(i * 7 + 1)), size_t(i) * kBytes) < size_t(i + 1) * kBytes) ++wrong;
  EXPECT_EQ(wrong, 0u) << "packets not where they came, in order";
  EXPECT_GT(size_t(kPackets) * kBytes, size_t(St2110Assembly::kAudioBytes));
}

// The first picture handed on takes the sound from its own time on where
// that time lies within the sound that came; past all of it (a sender
// whose sound counts from its own start, sent just before the picture),
// it takes all the sound sent with it, never none.
TEST(St2110Assembly, FirstPictureKeepsTheSoundSentWithIt)
{
  struct Case {
    const char* name;
    uint32_t videoRtp;  // the first picture's; at 48 kHz videoRtp * 8 / 15
    uint32_t keptFrom;  // the first sample frame it keeps
  } cases[] = {{"TimeWithinTheSound", 450, 240}, {"TimePastAllTheSound", 2501, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAudio));
    // Ten packets of 48 mono sample frames, sample s holding s + 1, then the picture.
    Chunk c;
    for (uint32_t p = 0; p < 10; p++) {
      Pkt au;
      au.flow = kAudio;
      au.rtp = 48 * p;
      for (uint32_t i = 0; i < 48; i++) {
        const uint32_t v = 48 * p + i + 1;
        au.payload.insert(au.payload.end(), {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
      }
      c.add(au);
    }
    addPicture(c, k.videoRtp);
    c.run(a);
    ASSERT_TRUE(a.TakeVideoFrame());
    std::unique_ptr<St2110Frame> f = a.TakeAudioFrame(0);
    ASSERT_TRUE(f) << "no sound with the first picture";
    EXPECT_TRUE(f->cutAtPicture);
    EXPECT_EQ(f->rtpTimestamp, k.keptFrom);
    ASSERT_EQ(f->length, (480 - k.keptFrom) * 3);
    size_t wrong = 0;
    for (uint32_t s = k.keptFrom; s < 480; s++) {
      const uint8_t* b = f->data.data() + (s - k.keptFrom) * 3;
      if (((uint32_t)b[0] << 16 | (uint32_t)b[1] << 8 | b[2]) != s + 1) wrong++;
    }
    EXPECT_EQ(wrong, 0u) << "samples not the ones sent, in order";
  }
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

// RFC 8331 packs ANC_Count packets into one RTP packet, each filled to 32
// bits: every one is read; a count past the payload stops at its end.
TEST(St2110Assembly, EveryAncPacketOfAnRtpPacketIsRead)
{
  for (const uint32_t claimed : {2u, 3u}) {
    SCOPED_TRACE("ANC_Count " + std::to_string(claimed));
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAnc));
    Pkt anc;
    anc.flow = kAnc;
    anc.marker = true;
    anc.row1 = (uint16_t)(claimed << 8);  // header byte 16: ANC_Count
    size_t bit = 0;
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; i--, bit++) {
        if (bit / 8 >= anc.payload.size()) anc.payload.push_back(0);
        if ((v >> i) & 1) anc.payload[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
      }
    };
    const struct {
      uint32_t line, did, sdid;
      std::vector<uint32_t> words;
    } packets[] = {{9, 0x161, 0x101, {0x111, 0x122}}, {10, 0x260, 0x260, {0x155}}};
    for (const auto& p : packets) {
      put(0, 1), put(p.line, 11), put(0, 12), put(0, 8);
      put(p.did, 10), put(p.sdid, 10), put(0x200 | (uint32_t)p.words.size(), 10);
      for (uint32_t w : p.words) put(w, 10);
      put(0x200, 10);  // checksum word
      while (bit % 32) put(0, 1);
    }
    Chunk c;
    c.add(anc);
    addPicture(c, 100);
    c.run(a);
    auto f = a.TakeAncFrame();
    ASSERT_TRUE(f);
    const uint8_t* d = f->data.data();
    ASSERT_EQ((d[6] << 8) | d[7], 2);
    size_t at = 8;
    for (const auto& p : packets) {
      EXPECT_EQ((uint32_t)((d[at] << 8) | d[at + 1]), p.line);
      EXPECT_EQ(d[at + 14], (uint8_t)p.did);
      EXPECT_EQ(d[at + 15], (uint8_t)p.sdid);
      ASSERT_EQ(d[at + 16], p.words.size());
      for (size_t k = 0; k < p.words.size(); ++k) EXPECT_EQ(d[at + 17 + k], (uint8_t)p.words[k]);
      at += 14 + ((p.words.size() + 6) & ~3u);
    }
    EXPECT_EQ(a.Counters().badLength, claimed == 3 ? 1u : 0u);
  }
}

namespace {

// One picture of w x rows-a-field rows, a field bit on the second field's
// rows (interlaced: both fields, the second with its own timestamp).
void addSized(Chunk& c, uint32_t rtp, uint32_t w, uint16_t rows, bool twoFields, uint16_t firstRow = 0)
{
  const uint16_t len = (uint16_t)(w * 5 / 2);
  for (int field = 0; field < (twoFields ? 2 : 1); field++)
    for (uint16_t r = firstRow; r < rows; r++) {
      Pkt p;
      p.rtp = rtp + (uint32_t)field;
      p.len1 = len;
      p.row1 = (uint16_t)(r | (field ? 0x8000 : 0));
      p.marker = r == rows - 1;
      p.payload.assign(len, (uint8_t)(1 + r + 0x10 * field));
      c.add(p);
    }
}

// An RFC 8331 packet of one ANC packet on line 9: position word, DID,
// SDID, DC, user words (10 bits each).
Pkt ancPacket(uint32_t did, uint32_t sdid, std::vector<uint32_t> words, uint32_t rtp = 0, bool marker = false)
{
  Pkt p;
  p.flow = kAnc;
  p.rtp = rtp;
  p.marker = marker;
  std::vector<uint32_t> all = {did, sdid, 0x200 | (uint32_t)words.size()};
  all.insert(all.end(), words.begin(), words.end());
  p.payload.assign(4 + (all.size() * 10 + 7) / 8 + 4, 0);
  p.payload[0] = 0x80, p.payload[1] = 0x90;  // C, line 9
  size_t bit = 32;
  for (uint32_t w : all)
    for (int i = 9; i >= 0; i--, bit++)
      if ((w >> i) & 1) p.payload[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
  return p;
}

}  // namespace

TEST(St2110Assembly, ThePictureIsLearntFromTheFlow)
{
  struct Case {
    const char* name;
    uint32_t width;
    uint16_t rows;  // a field's
    bool twoFields;
    uint16_t firstRowOfFirst;  // where the receiver joins the first picture
  };
  const Case cases[] = {
      {"progressive, from the 1920 x 1080 default", 48, 4, false, 0},
      {"interlaced: fields first seen as pictures", 48, 2, true, 0},
      {"joined part-way at the right size", 48, 4, false, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    if (k.firstRowOfFirst) a.SetPicture(k.width, k.rows, false);
    a.LearnPicture();
    ASSERT_TRUE(a.AttachFlow(kVideo));
    Chunk c;
    addSized(c, 100, k.width, k.rows, k.twoFields, k.firstRowOfFirst);
    for (uint32_t n = 1; n < 5; n++) addSized(c, 100 + 3600 * n, k.width, k.rows, k.twoFields);
    c.run(a);
    const uint32_t height = k.twoFields ? 2u * k.rows : k.rows;
    EXPECT_EQ(a.Width(), k.width);
    EXPECT_EQ(a.Height(), height);
    EXPECT_EQ(a.Interlaced(), k.twoFields);
    const uint64_t dropped = a.Counters().resized + a.Counters().joined;
    EXPECT_GE(dropped, 1u);
    EXPECT_LE(dropped, 3u);
    if (k.firstRowOfFirst) {
      EXPECT_EQ(a.Counters().joined, 1u);
    }
    size_t delivered = 0;
    while (auto f = a.TakeVideoFrame()) {
      delivered++;
      ASSERT_EQ(f->width, k.width);
      ASSERT_EQ(f->height, height);
      ASSERT_EQ(f->length, k.width * height * 5 / 2) << "every row of every delivered picture";
      EXPECT_EQ(f->rtpDelta, 3600u);
      // First field's rows first, the second's after them.
      EXPECT_EQ(f->data[0], 1);
      if (k.twoFields) {
        EXPECT_EQ(f->data[k.rows * k.width * 5 / 2], 0x11);
      }
    }
    EXPECT_GE(delivered + dropped, 4u);
  }
}

TEST(St2110Assembly, AncillaryFrameIsReducedToItsCaption)
{
  struct Case {
    const char* name;
    bool caption;
    uint32_t flags;
  };
  for (const Case& k : {Case{"with a caption", true, 0x21000u}, Case{"without", false, 0x20000u}}) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAnc));
    Chunk c;
    c.add(ancPacket(0x245, 0x104, {0x111, 0x122}));
    if (k.caption) c.add(ancPacket(0x161, 0x101, {0x196, 0x269, 0x155}));
    addPicture(c, 100);
    c.run(a);
    uint32_t flags = 0;
    auto f = a.TakeAncFrame(&flags);
    ASSERT_TRUE(f);
    EXPECT_EQ(flags, k.flags);
    if (k.caption) {
      const uint8_t want[] = {0x80, 0x80, 0x80, 0x80, 0x61, 0x01, 0x03, 0x96, 0x69, 0x55};
      ASSERT_EQ(f->length, sizeof want);
      EXPECT_EQ(memcmp(f->data.data(), want, sizeof want), 0);
    } else {
      // Prefix, then the one record: line 9, progressive, DID 0x45, SDID 0x04, two words.
      ASSERT_EQ(f->length, 8u + ((2 + 6) & ~3u) + 14);
      EXPECT_EQ(f->data[7], 1) << "one record";
      EXPECT_EQ(f->data[8 + 1], 9);
      EXPECT_EQ(f->data[8 + 2], 4);
      EXPECT_EQ(f->data[8 + 14], 0x45);
      EXPECT_EQ(f->data[8 + 16], 2);
      EXPECT_EQ(f->data[8 + 17], 0x11);
    }
  }
}

TEST(St2110Assembly, AncillaryDataGoesWithItsPictureWhateverTheOrder)
{
  // Each flow is read from its own socket, so a chunk may hold a picture's
  // rows before its ancillary packet, and the next picture's ancillary
  // packet before the rows it belongs to.
  struct Case {
    const char* name;
    bool marker;
  };
  for (const Case& k : {Case{"marked", true}, Case{"unmarked", false}}) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAnc));
    Chunk c;
    addPicture(c, 3600);
    c.add(ancPacket(0x161, 0x101, {0x101}, 3600, k.marker));
    c.add(ancPacket(0x161, 0x101, {0x102}, 7200, k.marker));
    addPicture(c, 7200);
    addPicture(c, 10800);  // none for this one
    c.add(ancPacket(0x161, 0x101, {0x104}, 14400, k.marker));
    addPicture(c, 14400);
    c.run(a);
    const struct {
      uint32_t rtp, delta;
      int word;  // the caption's one word; 0: none
    } pictures[] = {{3600, 0, 1}, {7200, 3600, 2}, {10800, 3600, 0}, {14400, 3600, 4}};
    for (const auto& pic : pictures) {
      SCOPED_TRACE(pic.rtp);
      auto v = a.TakeVideoFrame();
      ASSERT_TRUE(v);
      ASSERT_EQ(v->rtpTimestamp, pic.rtp);
      ASSERT_EQ(v->rtpDelta, pic.delta);
      uint32_t flags = 0;
      auto f = a.TakeAncFrameFor(v->rtpTimestamp, v->rtpSpan(), &flags);
      if (!pic.word) {
        EXPECT_FALSE(f);
        continue;
      }
      ASSERT_TRUE(f);
      EXPECT_EQ(flags, 0x21000u);
      ASSERT_EQ(f->length, 8u);
      EXPECT_EQ(f->data[7], pic.word);
    }
    EXPECT_EQ(a.AncQueued(), 0u);
  }
}

TEST(St2110Assembly, RowsAcrossPacketsUnderContinuedRowHeaders)
{
  // Two packets hold the picture's four rows: the first two whole rows and
  // half the third under three row headers, the second the rest of the
  // third (at pixel 4) and the fourth under two.
  auto srd = [](uint16_t len, uint16_t rowWord, uint16_t off) {
    return std::vector<uint8_t>{(uint8_t)(len >> 8), (uint8_t)len, (uint8_t)(rowWord >> 8), (uint8_t)rowWord,
                                (uint8_t)(off >> 8), (uint8_t)off};
  };
  auto bytes = [](std::vector<uint8_t>& v, size_t n, uint8_t value) { v.insert(v.end(), n, value); };
  Pkt a;
  a.rtp = 100;
  a.len1 = kRowBytes, a.row1 = 0, a.off1 = 0x8000;
  a.payload = srd(kRowBytes, 1, 0x8000);
  const std::vector<uint8_t> third = srd(kRowBytes / 2, 2, 0);
  a.payload.insert(a.payload.end(), third.begin(), third.end());
  bytes(a.payload, kRowBytes, 1), bytes(a.payload, kRowBytes, 2), bytes(a.payload, kRowBytes / 2, 3);
  Pkt b;
  b.rtp = 100;
  b.marker = true;
  b.len1 = kRowBytes / 2, b.row1 = 2, b.off1 = 0x8000 | (kW / 2);
  b.payload = srd(kRowBytes, 3, 0);
  bytes(b.payload, kRowBytes / 2, 3), bytes(b.payload, kRowBytes, 4);
  St2110Assembly asm_;
  asm_.SetPicture(kW, kH, false);
  ASSERT_TRUE(asm_.AttachFlow(kVideo));
  Chunk c;
  c.add(a);
  c.add(b);
  c.run(asm_);
  auto f = asm_.TakeVideoFrame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(wholePicture(*f));
  EXPECT_EQ(asm_.Counters().badLength + asm_.Counters().outsideFrame, 0u);
}

// A reader that falls behind loses the oldest pictures, never the newest,
// and each one lost is counted.
TEST(St2110Assembly, PicturesPastTheQueuesCapAreCountedUnread)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  const uint32_t sent = St2110Assembly::kQueueCap + 3;
  Chunk c;
  for (uint32_t i = 0; i < sent; i++) addPicture(c, 100 + 3600 * i);
  c.run(a);
  EXPECT_EQ(a.Counters().unread, 3u);
  EXPECT_EQ(a.VideoQueued(), size_t(St2110Assembly::kQueueCap));
  auto f = a.TakeVideoFrame();
  ASSERT_TRUE(f);
  EXPECT_TRUE(wholePicture(*f));
  EXPECT_EQ(f->number, 4);
}

// The spacing of the pictures (the floor of a reader's wait for a
// picture's sound) is their own, by RTP time, however far apart they
// arrived: a sender pacing them one by one, each a second after the one
// before, or a burst of them at once, stretches or shrinks it not. How
// far apart they arrived is told beside it.
TEST(St2110Assembly, PictureSpacingIsThePicturesOwnTime)
{
  struct Case {
    uint32_t rtpStep;    // 90 kHz between pictures
    uint64_t arrivalNs;  // between the pictures' first packets
    uint32_t spacingMs;  // rounded up
    uint32_t arrivalMs;  // 0: arrived at once
  } cases[] = {
      {3600, 1000000000, 40, 1000}, {3600, 4000000, 40, 4}, {1501, 1000000000, 17, 1000},
      {3003, 250000000, 34, 250},   {1800, 0, 20, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rtpStep << " ticks, arriving " << k.arrivalNs << " ns apart");
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    Chunk c;
    for (uint32_t i = 0; i < 4; i++) {
      c.restart(k.arrivalNs * i);
      addPicture(c, 100 + k.rtpStep * i);
      c.run(a);
      EXPECT_EQ(a.PictureSpacingMs(), i ? k.spacingMs : 0u) << "picture " << i;
      EXPECT_EQ(a.PictureArrivalMs(), i ? k.arrivalMs : 0u) << "picture " << i;
      ASSERT_TRUE(a.TakeVideoFrame());
    }
  }
}

// A reader waiting for a picture's sound is woken as the slot's sound is
// queued: the sound that came, handed out at the chunk's end because the
// reader found none, or cut by the next picture's completion. A chunk that
// queues none for the slot (sound nobody asked for yet, a picture without
// sound, another slot's sound) leaves the wait to its timeout.
TEST(St2110Assembly, SoundWaitEndsAsTheSlotsSoundIsQueued)
{
  constexpr uint32_t kOther = ST2110_FLOW_AUDIO | 9;
  struct Case {
    const char* name;
    bool asked;       // the reader found no frame before
    uint32_t sound;   // the flow of the chunk's sound; 0: none
    bool picture;     // the chunk completes the next picture
    bool wakes;
  } cases[] = {
      {"its sound, asked for", true, kAudio, false, true},
      {"its sound, cut by the next picture", false, kAudio, true, true},
      {"its sound, not asked for yet", false, kAudio, false, false},
      {"the next picture, without sound", true, 0, true, false},
      {"another slot's sound", true, kOther, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    ASSERT_TRUE(firstPictureTaken(a, 100));
    ASSERT_TRUE(a.AttachFlow(kOther));
    if (k.asked) {
      EXPECT_FALSE(a.TakeAudioFrame(0));
    }
    EXPECT_FALSE(a.WaitAudioFor(0, std::chrono::milliseconds(1))) << "nothing queued yet";
    Chunk c;
    for (uint32_t i = 0; k.sound && i < 4; i++) {
      Pkt au;
      au.flow = k.sound;
      au.rtp = 100 * 48000 / 90000 + 6 * i;
      au.payload.assign(144, uint8_t(i + 1));
      c.add(au);
    }
    if (k.picture) addPicture(c, 3700);
    bool woke = false;
    if (k.wakes) {
      // Waiting before the chunk comes: only its queueing can end the wait
      // (a wait that missed it would run the whole minute).
      std::thread reader([&] { woke = a.WaitAudioFor(0, std::chrono::seconds(60)); });
      while (a.AudioWaiting() == 0) std::this_thread::yield();
      c.run(a);
      reader.join();
    } else {
      c.run(a);
      woke = a.WaitAudioFor(0, std::chrono::milliseconds(1));
    }
    EXPECT_EQ(woke, k.wakes);
    EXPECT_EQ(a.AudioWaiting(), 0u);
    std::unique_ptr<St2110Frame> f = a.TakeAudioFrame(0);
    ASSERT_EQ(f != nullptr, k.wakes);
    if (f) {
      EXPECT_EQ(f->length, 4u * 144u) << "the sound that came, whole";
    }
  }
}

// RTP sequence numbers tell a lost packet: its picture is counted damaged
// and dropped, and the next whole picture follows. Late packets that fill
// their gap, duplicates and the wrap of the 16-bit number (or the 32-bit
// one of a sender that counts the extended half) damage nothing.
TEST(St2110Assembly, SequenceGapsMarkTheirPictureDamaged)
{
  struct Row {
    uint32_t rtp;
    uint16_t row;
    uint32_t seq;  // from the case's first number
  };
  struct Case {
    const char* name;
    uint32_t first;
    bool extended;  // the sender counts the high half
    std::vector<Row> rows;
    uint64_t lost, reordered, damaged, halfFrames;
    std::vector<uint32_t> delivered;  // RTP times of the pictures handed on
  };
  auto whole = [](uint32_t rtp, uint32_t seq) {
    std::vector<Row> r;
    for (uint16_t k = 0; k < kH; k++) r.push_back({rtp, k, seq + k});
    return r;
  };
  auto join = [](std::vector<std::vector<Row>> parts) {
    std::vector<Row> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"in order", 0, true, join({whole(100, 0), whole(3700, 4)}), 0, 0, 0, 0, {100, 3700}},
      {"a row lost", 0, true, join({{{100, 0, 0}, {100, 1, 1}, {100, 3, 3}}, whole(3700, 4)}), 1, 0, 1, 0, {3700}},
      {"two rows swapped", 0, true, join({{{100, 0, 0}, {100, 2, 2}, {100, 1, 1}, {100, 3, 3}}, whole(3700, 4)}), 1, 1,
       0, 0, {100, 3700}},
      {"a row twice", 0, true, join({{{100, 0, 0}, {100, 1, 1}, {100, 1, 1}, {100, 2, 2}, {100, 3, 3}}, whole(3700, 4)}),
       0, 0, 0, 0, {100, 3700}},
      {"the marker lost: half sent", 0, true, join({{{100, 0, 0}, {100, 1, 1}, {100, 2, 2}}, whole(3700, 4)}), 1, 0, 0,
       1, {3700}},
      {"the next picture's first row lost", 0, true,
       join({whole(100, 0), {{3700, 1, 5}, {3700, 2, 6}, {3700, 3, 7}}, whole(7300, 8)}), 1, 0, 1, 0, {100, 7300}},
      {"16-bit wrap (high half 0)", 65534, false, join({whole(100, 0), whole(3700, 4)}), 0, 0, 0, 0, {100, 3700}},
      {"a row lost over the 16-bit wrap", 65534, false,
       join({{{100, 0, 0}, {100, 1, 1}, {100, 2, 3}, {100, 3, 4}}, whole(3700, 5)}), 1, 0, 1, 0, {3700}},
      {"the sender starts again at its first numbers", 0, true,
       join({whole(100, 0), whole(3700, 4), whole(7300, 2)}), 0, 0, 0, 0, {100, 3700, 7300}},
      {"32-bit wrap of the extended number", 0xFFFFFFFEu, true, join({whole(100, 0), whole(3700, 4)}), 0, 0, 0, 0,
       {100, 3700}},
      // Pictures none of whose packets came: before and after the spacing
      // is known.
      {"the second picture wholly lost", 0, true, join({whole(100, 0), whole(7300, 8)}), 4, 0, 1, 0, {100, 7300}},
      {"the second and third pictures wholly lost", 0, true, join({whole(100, 0), whole(10900, 12)}), 8, 0, 2, 0,
       {100, 10900}},
      {"the first picture's marker lost, then the next wholly", 0, true,
       join({{{100, 0, 0}, {100, 1, 1}, {100, 2, 2}}, whole(3700, 4), whole(10900, 12)}), 5, 0, 1, 1, {3700, 10900}},
      {"a picture wholly lost once the spacing is known", 0, true,
       join({whole(100, 0), whole(3700, 4), whole(10900, 12)}), 4, 0, 1, 0, {100, 3700, 10900}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    Chunk c;
    for (const Row& r : k.rows) {
      Pkt p = row(r.rtp, r.row, r.row == kH - 1);
      const uint32_t seq = k.first + r.seq;
      p.seq = k.extended ? seq : (seq & 0xFFFF);
      c.add(p);
    }
    c.run(a);
    EXPECT_EQ(a.Counters().lost, k.lost);
    EXPECT_EQ(a.Counters().reordered, k.reordered);
    EXPECT_EQ(a.Counters().damaged, k.damaged);
    EXPECT_EQ(a.Counters().halfFrames, k.halfFrames);
    EXPECT_EQ(a.Counters().duplicates, strstr(k.name, "twice") ? 1u : 0u);
    for (uint32_t rtp : k.delivered) {
      auto f = a.TakeVideoFrame();
      ASSERT_TRUE(f);
      EXPECT_EQ(f->rtpTimestamp, rtp);
      EXPECT_TRUE(wholePicture(*f));
    }
    EXPECT_FALSE(a.TakeVideoFrame());
  }
}

// The reader of a picture's ancillary data waits until the data is queued,
// the flow's marker closed the picture's time (an empty marked packet
// when the picture has none), or a later picture's data began; data that
// straddles the picture's last video packet stays one frame.
TEST(St2110Assembly, AncillaryWaitEndsOnItsDataItsMarkerOrALaterPicture)
{
  Pkt empty;
  empty.flow = kAnc;
  empty.marker = true;
  empty.rtp = 7200;
  struct Case {
    const char* name;
    std::vector<Pkt> before;  // beside the picture's rows
    std::vector<Pkt> after;   // in the next chunk
    int records;              // in the picture's frame; -1: none
  };
  const Case cases[] = {
      {"marked data after the picture", {}, {ancPacket(0x161, 0x101, {0x102}, 7200, true)}, 1},
      {"data on both sides of the picture's end",
       {ancPacket(0x245, 0x104, {0x111}, 7200, false)},
       {ancPacket(0x161, 0x101, {0x102}, 7200, true)},
       2},
      {"an empty marked packet", {}, {empty}, -1},
      {"the next picture's data", {}, {ancPacket(0x161, 0x101, {0x103}, 10800, false)}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAnc));
    EXPECT_TRUE(a.HasAncFlow());
    Chunk c;
    // A picture before, whose marked data shows the flow marks its pictures.
    c.add(ancPacket(0x161, 0x101, {0x101}, 3600, true));
    addPicture(c, 3600);
    for (const Pkt& p : k.before) c.add(p);
    addPicture(c, 7200);
    c.run(a);
    auto v1 = a.TakeVideoFrame();
    ASSERT_TRUE(v1);
    EXPECT_TRUE(a.WaitAncFor(v1->rtpTimestamp, v1->rtpSpan(), std::chrono::milliseconds(0)));
    ASSERT_TRUE(a.TakeAncFrameFor(v1->rtpTimestamp, v1->rtpSpan(), nullptr));
    auto v2 = a.TakeVideoFrame();
    ASSERT_TRUE(v2);
    EXPECT_FALSE(a.WaitAncFor(v2->rtpTimestamp, v2->rtpSpan(), std::chrono::milliseconds(1)))
        << "nothing tells yet whether the picture has data";
    Chunk later;
    later.nextSeq = c.nextSeq;
    for (const Pkt& p : k.after) later.add(p);
    later.run(a);
    EXPECT_TRUE(a.WaitAncFor(v2->rtpTimestamp, v2->rtpSpan(), std::chrono::milliseconds(0)));
    auto f = a.TakeAncFrameFor(v2->rtpTimestamp, v2->rtpSpan(), nullptr);
    if (k.records < 0) {
      EXPECT_FALSE(f);
    } else {
      ASSERT_TRUE(f);
      EXPECT_EQ(f->data[7], k.records);
    }
    EXPECT_EQ(a.Counters().lost, 0u);
  }
}

// Under load the ancillary flow (one packet a picture) runs pictures ahead
// of the video: the frames of pictures still being assembled stay queued
// for them when an earlier picture takes its own.
TEST(St2110Assembly, AncillaryDataAheadOfItsPicturesWaitsForThem)
{
  St2110Assembly a;
  a.SetPicture(kW, kH, false);
  ASSERT_TRUE(a.AttachFlow(kVideo));
  ASSERT_TRUE(a.AttachFlow(kAnc));
  constexpr uint32_t kPictures = 6;
  Chunk first;
  for (uint32_t n = 0; n < kPictures; n++) first.add(ancPacket(0x161, 0x101, {0x101 + n}, 3600 * (n + 1), true));
  addPicture(first, 3600);
  first.run(a);
  Chunk rest;
  rest.nextSeq = first.nextSeq;
  for (uint32_t n = 1; n < kPictures; n++) addPicture(rest, 3600 * (n + 1));
  for (uint32_t n = 0; n < kPictures; n++) {
    SCOPED_TRACE(n);
    if (n == 1) rest.run(a);
    auto v = a.TakeVideoFrame();
    ASSERT_TRUE(v);
    uint32_t flags = 0;
    auto f = a.TakeAncFrameFor(v->rtpTimestamp, v->rtpSpan(), &flags);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data[7], 1 + n) << "the picture's own caption word";
  }
}

// A picture whose video is not handed on (a lost packet, a half-sent
// picture, all of it lost) leaves its ancillary frame queued: the next
// whole picture takes only its own, never that one.
TEST(St2110Assembly, DroppedPicturesAncillaryDataGoesWithNoOtherPicture)
{
  enum Damage { kLostRow, kHalfSent, kAllLost };
  struct Case {
    const char* name;
    Damage damage;
    uint32_t bad;  // the picture (of 4) that is not handed on
    bool interlaced;
  };
  const Case cases[] = {
      {"a lost row", kLostRow, 1, false},
      {"half sent", kHalfSent, 1, false},
      {"all its video lost", kAllLost, 2, false},
      {"the first picture half sent", kHalfSent, 0, false},
      {"the first picture lost a row", kLostRow, 0, false},
      {"interlaced, a lost row", kLostRow, 1, true},
      {"interlaced, only the first field sent", kHalfSent, 1, true},
      {"interlaced, all its video lost", kAllLost, 2, true},
  };
  constexpr uint32_t kPictures = 4, kFieldRtp = 1800;
  for (const Case& k : cases) {
    for (bool marked : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + (marked ? ", marked" : ", unmarked"));
      St2110Assembly a;
      a.SetPicture(kW, kH, k.interlaced);
      ASSERT_TRUE(a.AttachFlow(kVideo));
      ASSERT_TRUE(a.AttachFlow(kAnc));
      std::map<uint32_t, uint32_t> seq;
      // Each picture with its data in a chunk of its own, as the flows come;
      // an interlaced picture's second field in a chunk after its first.
      const uint32_t fields = k.interlaced ? 2 : 1, rowsPerField = kH / fields;
      for (uint32_t n = 0; n < kPictures; n++) {
        for (uint32_t field = 0; field < fields; field++) {
          const uint32_t rtp = 3600 * (n + 1) + field * kFieldRtp;
          Chunk c;
          c.nextSeq = seq;
          c.add(ancPacket(0x161, 0x101, {0x101 + n + field * 0x10}, rtp, marked));
          for (uint16_t r = 0; r < rowsPerField; r++) {
            const bool bad = n == k.bad;
            if (bad && (k.damage == kAllLost || (k.damage == kLostRow && r == (k.interlaced ? 0 : 1) && field == fields - 1))) {
              c.nextSeq[kVideo]++;  // lost on the way
              continue;
            }
            if (bad && k.damage == kHalfSent && (k.interlaced ? field == 1 : r >= 2)) break;
            c.add(row(rtp, r, r == rowsPerField - 1, field ? 0x8000 : 0));
          }
          c.run(a);
          seq = c.nextSeq;
        }
      }
      for (uint32_t n = 0; n < kPictures; n++) {
        if (n == k.bad) continue;
        SCOPED_TRACE(n);
        auto v = a.TakeVideoFrame();
        ASSERT_TRUE(v);
        const uint32_t first = 3600 * (n + 1);
        ASSERT_EQ(v->rtpTimestamp, first + (fields - 1) * kFieldRtp);
        ASSERT_EQ(v->rtpSpan(), (fields - 1) * kFieldRtp);
        ASSERT_EQ(v->length, kW * kH * 5 / 2);
        const uint8_t progressive[] = {1, 2, 3, 4}, interlaced[] = {1, 2, 0x11, 0x12};
        for (uint32_t r = 0; r < kH; r++)
          EXPECT_EQ(v->data[r * kRowBytes], (k.interlaced ? interlaced : progressive)[r]) << "row " << r;
        EXPECT_TRUE(a.WaitAncFor(v->rtpTimestamp, v->rtpSpan(), std::chrono::milliseconds(0)));
        uint32_t flags = 0;
        auto f = a.TakeAncFrameFor(v->rtpTimestamp, v->rtpSpan(), &flags);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->rtpTimestamp, first);
        EXPECT_EQ(f->data[7], 1 + n) << "the picture's own caption word";
      }
      EXPECT_FALSE(a.TakeVideoFrame());
      EXPECT_EQ(a.AncStaleDropped(), 1u) << "the dropped picture's data, counted";
      EXPECT_EQ(a.Counters().damaged + a.Counters().halfFrames, 1u) << "the dropped picture, counted";
    }
  }
}

// The RFC 8331 packet of the given ANC packets as the split header (ANC
// count in byte 16) and payload.
Pkt ancPackets(const std::vector<rfc8331test::Packet>& packets, uint32_t rtp, bool marker)
{
  const std::vector<uint8_t> all = rfc8331test::payload(packets);
  Pkt p;
  p.flow = kAnc;
  p.rtp = rtp;
  p.marker = marker;
  p.len1 = uint16_t(all[2] << 8 | all[3]);
  p.row1 = uint16_t(all[4] << 8 | all[5]);
  p.payload.assign(all.begin() + 8, all.end());
  return p;
}

// With the 10-bit option each ANC packet comes as the data flag and its
// words from DID to checksum, exactly as sent (a wrong parity bit too),
// packed 4 words in 5 bytes; a packet cut before its checksum is counted
// and left out, and the frame is never the element list.
TEST(St2110Assembly, AncillaryWordsComeAsTheyArrived)
{
  using rfc8331test::packetWords;
  const std::vector<uint16_t> cdp = packetWords(0x61, 0x01, rfc8331test::cdp(0x1234, 2));
  const std::vector<uint16_t> ltc = packetWords(0x60, 0x60, rfc8331test::atc(10, 59, 58, 24, 0x89ABCDEFu));
  ASSERT_TRUE(rfc8331test::wordsAreSound(cdp));
  ASSERT_TRUE(rfc8331test::wordsAreSound(ltc));
  std::vector<uint16_t> badParity = ltc;
  badParity[5] ^= 0x100;  // b8 of a user word flipped on the way
  ASSERT_FALSE(rfc8331test::wordsAreSound(badParity));
  // Its RTP packet ends within the words its DC counts.
  std::vector<uint16_t> cut = cdp;
  cut.pop_back();
  cut.pop_back();
  struct Case {
    const char* name;
    std::vector<std::vector<rfc8331test::Packet>> rtpPackets;  // one picture's
    std::vector<std::vector<uint16_t>> want;                  // each packet's words
    uint64_t badLength;
  };
  const Case cases[] = {
      {"timecode and caption in one RTP packet", {{{10, ltc}, {11, cdp}}}, {ltc, cdp}, 0},
      {"one a packet", {{{10, ltc}}, {{11, cdp}}}, {ltc, cdp}, 0},
      {"parity as it came", {{{10, badParity}}}, {badParity}, 0},
      {"cut before its checksum", {{{10, ltc}, {11, cut}}}, {ltc}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    St2110Assembly a;
    a.SetPicture(kW, kH, false);
    a.SetAncWords10(true);
    ASSERT_TRUE(a.AttachFlow(kVideo));
    ASSERT_TRUE(a.AttachFlow(kAnc));
    Chunk c;
    for (size_t i = 0; i < k.rtpPackets.size(); i++)
      c.add(ancPackets(k.rtpPackets[i], 100, i + 1 == k.rtpPackets.size()));
    addPicture(c, 100);
    c.run(a);
    uint32_t flags = 0;
    auto f = a.TakeAncFrame(&flags);
    ASSERT_TRUE(f);
    EXPECT_EQ(flags, (uint32_t)ST2110_ANC_WORDS10);
    EXPECT_EQ(a.Counters().badLength, k.badLength);
    std::vector<uint16_t> want;
    for (const auto& w : k.want) {
      want.insert(want.end(), {0x000, 0x3FF, 0x3FF});
      want.insert(want.end(), w.begin(), w.end());
    }
    ASSERT_EQ(f->length, (want.size() * 10 + 7) / 8);
    std::vector<uint16_t> got;
    for (size_t bit = 0; bit + 10 <= (size_t)f->length * 8; bit += 10) {
      uint32_t v = 0;
      for (size_t b = bit; b < bit + 10; b++) v = v << 1 | ((f->data[b / 8] >> (7 - b % 8)) & 1u);
      got.push_back((uint16_t)v);
    }
    EXPECT_EQ(got, want);
  }
}

namespace {

// A mono 24-bit flow for the reader's sound timeline: sample s holds s + 1
// (0 is silence); each packet 48 sample frames, one mark a packet.
St2110Frame soundFrame(std::vector<std::pair<uint32_t, uint32_t>> runs, bool cut = false)
{
  St2110Frame f;
  for (const auto& [from, to] : runs)
    for (uint32_t s = from; s < to; s += 48) {
      f.rtpMarks.push_back({f.length, s});
      for (uint32_t k = s; k < std::min(s + 48, to); k++) {
        const uint32_t v = k + 1;
        f.data.insert(f.data.end(), {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
        f.length += 3;
      }
    }
  f.cutAtPicture = cut;  // the first picture (video RTP 0) begins at sample 0
  return f;
}

}  // namespace

// The reader's side: each picture (1920 sample frames at 25 fps) takes the
// samples of its own RTP time, whatever came late, was lost, came twice or
// belonged to a picture never taken. Each block: where it is silence, and
// the stand-in it reports (from the first silent frame to its end).
TEST(SoundTimeline, EachPictureTakesTheSamplesOfItsTime)
{
  constexpr uint32_t n = 1920;
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Step {
    uint32_t picture;          // its number (RTP 3600 a picture)
    std::vector<Runs> frames;  // sound frames that came before it is taken
    uint32_t silentFrom, silentTo;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t dropped;
  } cases[] = {
      {"in time", {{0, {{{0, 1920}}}, 0, 0}, {1, {{{1920, 3840}}}, 0, 0}}, 0},
      // Picture 1's sound comes after its stand-in: dropped, picture 2 has its own.
      {"late after its stand-in", {{0, {{{0, 1920}}}, 0, 0}, {1, {}, 0, n}, {2, {{{1920, 5760}}}, 0, 0}}, 1920},
      {"half late", {{0, {{{0, 2880}}}, 0, 0}, {1, {}, 960, n}, {2, {{{2880, 5760}}}, 0, 0}}, 960},
      // A run lost on the way: silence at its place, the samples after it at theirs.
      {"lost run", {{0, {{{0, 1920}, {2880, 5760}}}, 0, 0}, {1, {}, 0, 960}, {2, {}, 0, 0}}, 0},
      // Packets that came after later ones, or twice, while still kept, take their place.
      {"late but kept", {{0, {{{0, 960}, {1920, 3840}}, {{960, 1920}}}, 0, 0}, {1, {}, 0, 0}}, 0},
      {"twice", {{0, {{{0, 1920}}, {{960, 3840}}}, 0, 0}, {1, {}, 0, 0}}, 0},
      {"twice, once taken", {{0, {{{0, 1920}}}, 0, 0}, {1, {{{960, 3840}}}, 0, 0}}, 960},
      // Picture 1 was never taken: its sound goes with it.
      {"picture skipped", {{0, {{{0, 5760}}}, 0, 0}, {2, {}, 0, 0}}, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundTimeline tl;
    tl.SetFrameBytes(3);
    bool first = true;
    for (const Step& st : c.steps) {
      const int64_t ticks = (int64_t)st.picture * 3600;
      tl.AlignTo(ticks, n, 48000);
      for (const Runs& runs : st.frames) {
        const St2110Frame f = soundFrame(runs, first);
        first = false;
        tl.Place(f, ticks, (uint32_t)ticks, 48000);
      }
      if (tl.Fill() < n * 3) tl.Pad(n * 3 - tl.Fill());
      ASSERT_GE(tl.Fill(), n * 3);
      const uint8_t* d = tl.Data();
      std::string wrong;
      for (uint32_t k = 0; k < n; k++) {
        const uint32_t v = (uint32_t)d[3 * k] << 16 | (uint32_t)d[3 * k + 1] << 8 | d[3 * k + 2];
        const uint32_t want = k >= st.silentFrom && k < st.silentTo ? 0 : st.picture * n + k + 1;
        if (v != want && wrong.size() < 80) wrong += " " + std::to_string(k) + ":" + std::to_string(v);
      }
      EXPECT_EQ(wrong, "") << "picture " << st.picture;
      EXPECT_EQ(tl.Take(n * 3), st.silentTo > st.silentFrom ? n - st.silentFrom : 0u) << "picture " << st.picture;
    }
    EXPECT_EQ(tl.Dropped(), c.dropped);
    EXPECT_EQ(tl.Followed(), 0u) << "a late stretch is not a slow sender";
  }
}

// A sender whose sound clock runs 10% slow against its pictures: each
// picture finds less than its share come. Each block is silence or the
// sender's samples in order, made within a share of the picture's time; when the sound has fallen half a share behind the pictures take
// up its time, so two thirds or more is heard (held to the pictures' time
// alone, every block would be silence from the tenth picture on).
TEST(SoundTimeline, ASenderWhoseSoundFallsBehindIsFollowed)
{
  constexpr uint32_t n = 1920, pictures = 150;
  SoundTimeline tl;
  tl.SetFrameBytes(3);
  uint32_t sent = 0, heard = 0, heardLate = 0;
  uint32_t last = 0;  // the sample value heard last (values are sample + 1)
  for (uint32_t p = 0; p < pictures; p++) {
    const int64_t ticks = (int64_t)p * 3600;
    tl.AlignTo(ticks, n, 48000);
    const uint32_t upTo = (p + 1) * n * 9 / 10;
    if (upTo > sent) {
      tl.Place(soundFrame({{sent, upTo}}, p == 0), ticks, (uint32_t)ticks, 48000);
      sent = upTo;
    }
    if (tl.Fill() < n * 3) tl.Pad(n * 3 - tl.Fill());
    const uint8_t* d = tl.Data();
    uint32_t blockHeard = 0;
    for (uint32_t k = 0; k < n; k++) {
      const uint32_t v = (uint32_t)d[3 * k] << 16 | (uint32_t)d[3 * k + 1] << 8 | d[3 * k + 2];
      if (!v) continue;
      ASSERT_GT(v, last) << "picture " << p << " frame " << k << ": the sender's samples out of order";
      last = v;
      // By the sender's clock (sample s made at s / 43200 s), in 48 kHz frames.
      const int64_t behind = (int64_t)(p * n + k) - (int64_t)(v - 1) * 10 / 9;
      ASSERT_LE(std::abs(behind), (int64_t)n) << "picture " << p << " frame " << k;
      blockHeard++;
    }
    heard += blockHeard;
    if (p >= pictures - 20) heardLate += blockHeard;
    tl.Take(n * 3);
  }
  EXPECT_GE(tl.Followed(), 1u);
  EXPECT_GE(heard, sent * 2 / 3) << "of " << sent << " sample frames sent";
  EXPECT_GE(heardLate, 20 * n / 2) << "the last pictures' sound";
}

// Senders whose sound runs ahead of their pictures, each frame cut by a
// picture's arrival as the assembly cuts it: a steady lead (the clocks
// agree) is kept whole and each picture hears the samples of its own time,
// also when the sound comes in bursts that swing its lead by most of a
// share from picture to picture;
// a sound clock that runs fast is followed: every sample heard was made
// within a share of its picture's time, in order, no silence, and what is
// kept stays bounded (kept to the pictures' time alone, the kept sound and
// the delay of what is heard would grow by a fiftieth of a share each
// picture of the 2% case, for good).
TEST(SoundTimeline, ASenderWhoseSoundRunsAheadIsFollowed)
{
  constexpr uint32_t n = 1920, pictures = 400;
  struct Case {
    const char* name;
    uint32_t num, den;  // sound frames made per picture frame of 48 kHz time
    uint32_t lead;      // sample frames sent before the pictures' own
    uint32_t burst;     // the sound sent in whole bursts of this many (1: as made)
    uint32_t followedAtLeast, followedAtMost;
  } cases[] = {
      {"clocks agree", 1, 1, 0, 1, 0, 0},
      {"clocks agree, sound five pictures ahead", 1, 1, 5 * n, 1, 0, 0},
      {"clocks agree, sound in bursts", 1, 1, 2 * n, 1700, 0, 0},
      {"2% fast", 51, 50, 0, 1, 5, 16},
      {"2% fast, sound in bursts", 51, 50, 2 * n, 1700, 5, 16},
      {"1% fast, sound two pictures ahead", 101, 100, 2 * n, 1, 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundTimeline tl;
    tl.SetFrameBytes(3);
    uint32_t sent = 0, heard = 0, last = 0;
    size_t most = 0;
    for (uint32_t p = 0; p < pictures; p++) {
      const int64_t ticks = (int64_t)p * 3600;
      tl.AlignTo(ticks, n, 48000);
      const uint32_t upTo = ((uint32_t)((uint64_t)(p + 1) * n * c.num / c.den) + c.lead) / c.burst * c.burst;
      St2110Frame f = soundFrame({{sent, std::max(sent, upTo)}}, p == 0);
      f.cutByPicture = true;
      f.cutPicture = (uint32_t)ticks;
      tl.Place(f, ticks, (uint32_t)ticks, 48000);
      sent = std::max(sent, upTo);
      most = std::max(most, tl.Fill());
      if (tl.Fill() < n * 3) tl.Pad(n * 3 - tl.Fill());
      const uint8_t* d = tl.Data();
      for (uint32_t k = 0; k < n; k++) {
        const uint32_t v = (uint32_t)d[3 * k] << 16 | (uint32_t)d[3 * k + 1] << 8 | d[3 * k + 2];
        ASSERT_NE(v, 0u) << "picture " << p << " frame " << k << ": silence while the sound is all there";
        ASSERT_GT(v, last) << "picture " << p << " frame " << k << ": the sender's samples out of order";
        last = v;
        // By the sender's clock, in 48 kHz frames of the pictures' time.
        const int64_t behind = (int64_t)(p * n + k) - (int64_t)(v - 1) * c.den / c.num;
        if (c.num == c.den)
          ASSERT_EQ(behind, 0) << "picture " << p << " frame " << k << ": not the sample of its own time";
        else
          ASSERT_LE(std::abs(behind), (int64_t)n) << "picture " << p << " frame " << k;
        heard++;
      }
      tl.Take(n * 3);
    }
    EXPECT_GE(tl.FollowedAhead(), c.followedAtLeast);
    EXPECT_LE(tl.FollowedAhead(), c.followedAtMost);
    EXPECT_EQ(tl.Followed(), 0u) << "not a slow sender";
    EXPECT_EQ(tl.Dropped(), 0u) << "nothing came after its time";
    EXPECT_LE(most, size_t(c.lead + 3 * n) * 3) << "the sound kept grows";
    // All that was sent was heard, dropped as ahead or is still kept.
    EXPECT_EQ(uint64_t(heard) + tl.DroppedAhead() + tl.Fill() / 3, uint64_t(sent));
  }
}

// Packets lost, then two of them late, then the flow in order again: the
// assembly marks each place where the bytes do not run on in time, so the
// reader's timeline puts every sample at its own time (the late two over
// their silence, the ones after them after the last in order).
TEST(SoundTimeline, LatePacketsInOneFrameTakeTheirPlaces)
{
  St2110Assembly a;
  ASSERT_TRUE(firstPictureTaken(a, 0));
  // 48 mono sample frames a packet; sample s holds s + 1.
  Chunk c;
  for (int seq : {0, 1, 2, 5, 6, 3, 4, 7, 8, 7, 9}) {
    Pkt au;
    au.flow = kAudio;
    au.seq = seq;
    au.rtp = 48 * (uint32_t)seq;
    for (uint32_t k = 0; k < 48; k++) {
      const uint32_t v = 48 * (uint32_t)seq + k + 1;
      au.payload.insert(au.payload.end(), {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v});
    }
    c.add(au);
  }
  addPicture(c, 3600);
  c.run(a);
  auto f = a.TakeAudioFrame(0);
  ASSERT_TRUE(f);
  SoundTimeline tl;
  tl.SetFrameBytes(3);
  tl.Place(*f, 0, 0, 48000);
  ASSERT_EQ(tl.Fill(), 480u * 3);
  std::string wrong;
  for (uint32_t s = 0; s < 480; s++) {
    const uint8_t* d = tl.Data() + 3 * s;
    if (((uint32_t)d[0] << 16 | (uint32_t)d[1] << 8 | d[2]) != s + 1 && wrong.size() < 60) wrong += " " + std::to_string(s);
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(tl.Take(480 * 3), 0u) << "no stand-in left: the late packets came while kept";
  EXPECT_EQ(tl.Dropped(), 0u) << "the repeated packet lands on itself";
}
