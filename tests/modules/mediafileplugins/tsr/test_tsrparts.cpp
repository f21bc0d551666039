// Parts of the transport-stream reader on hand-made input: the PMT entry
// table, the elementary-stream unit protocol and queue trim, the H.264
// picture-type rule, avcC record and HDR messages, the audio cadence, the
// URL helpers and the time corrections of joined pieces.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tsrClass.h"
#include "tsrestream.h"
#include "tsrurl.h"

namespace {

using namespace tsr;

tstools::PmtStream Entry(uint8_t type, uint16_t pid, std::vector<uint8_t> es = {})
{
  tstools::PmtStream e;
  e.streamType = type;
  e.pid = pid;
  e.esInfo = std::move(es);
  return e;
}

std::vector<uint8_t> Desc(uint8_t tag, const char* text)
{
  std::vector<uint8_t> d;
  d.push_back(tag);
  d.push_back(uint8_t(strlen(text)));
  for (const char* c = text; *c; ++c) d.push_back(uint8_t(*c));
  return d;
}

TEST(TsrPmtTable, ClassifiesEveryRow)
{
  struct Row {
    uint8_t type;
    std::vector<uint8_t> es;
    bool videoSet;
    EntryKind kind;
    bool taken;
    const char* text;  // part of the log line
  };
  const Row rows[] = {
    {0x1B, {}, false, EntryKind::Video, true, "avc video"},
    {0x20, {}, false, EntryKind::Video, true, "avc video"},
    {0x02, {}, false, EntryKind::Video, true, "mpeg2 video"},
    {0x21, {}, false, EntryKind::Video, true, "JP2K video"},
    {0x90, {}, false, EntryKind::Video, true, "blueray/j2k video"},
    {0x32, {}, false, EntryKind::Video, true, "JPEG XS video"},
    {0x24, {}, false, EntryKind::Video, true, "HEVC video"},
    {0xB1, {}, false, EntryKind::Video, true, "ProResHQ video (0xB1)"},
    {0xEA, {}, false, EntryKind::Video, true, "Uncompressed video"},
    {0x01, {}, false, EntryKind::Video, false, "mpeg1 video"},
    {0x1B, {}, true, EntryKind::None, false, "unknown type (1B)"},
    {0x0F, {}, false, EntryKind::Audio, false, "audio adts"},
    {0x03, {}, false, EntryKind::Audio, false, "audio mpeg1"},
    {0x81, {}, false, EntryKind::Audio, false, "audio ac3"},
    {0x87, {}, false, EntryKind::Audio, false, "audio eAC3"},
    {0x80, Desc(0x05, "HDMV"), false, EntryKind::Audio, false, "audio PCM"},
    {0x80, {}, false, EntryKind::Audio, false, "audio PCM"},
    {0x80, Desc(0x05, "ABCD"), false, EntryKind::None, false, ""},
    {0x06, {}, false, EntryKind::Audio, false, "unknown dvb dolby stream"},
    {0x06, Desc(0xEF, "EVTZLTC"), false, EntryKind::Ltc, false, "tc (EVTZLTC)"},
    {0x06, Desc(0xEF, "EVTZMTDT"), false, EntryKind::Meta, false, "meta (EVTZMTDT)"},
    {0x06, Desc(0x05, "BSSD"), false, EntryKind::Audio, false, "audio s302m"},
    {0x06, Desc(0x7A, "xx"), false, EntryKind::Audio, false, "audio AC3"},
    {0x06, Desc(0x05, "VANC"), false, EntryKind::Anc, false, "CC (VANC)"},
    {0x06, Desc(0x05, "ABCD"), false, EntryKind::None, false, "unknown metadata"},
    {0x86, {}, false, EntryKind::None, false, "SCTE 35"},
    {0x42, {}, true, EntryKind::None, false, "unknown type (42)"},
  };
  for (const Row& r : rows) {
    const EntryClass c = ClassifyEntry(0, Entry(r.type, 0x100, r.es), r.videoSet, false);
    EXPECT_EQ(int(c.kind), int(r.kind)) << std::hex << int(r.type) << " " << c.text;
    EXPECT_EQ(c.taken, r.taken) << std::hex << int(r.type);
    EXPECT_NE(c.text.find(r.text), std::string::npos) << c.text << " / " << r.text;
  }
  // Nevion audio on PID 426 and the caption PID 170 are not read.
  EXPECT_EQ(int(ClassifyEntry(0, Entry(0x06, 426, Desc(5, "VANC")), false, false).kind), int(EntryKind::None));
  EXPECT_EQ(int(ClassifyEntry(0, Entry(0x06, 170, Desc(5, "VANC")), false, false).kind), int(EntryKind::None));
}

// A PES packet start with PTS (and DTS when given) and payload bytes.
std::vector<uint8_t> Pes(uint64_t pts, uint64_t dts, const std::vector<uint8_t>& body)
{
  auto ts = [](uint8_t marker, uint64_t t) {
    return std::vector<uint8_t>{uint8_t(marker << 4 | ((t >> 29) & 0x0E) | 1), uint8_t(t >> 22),
                                uint8_t(((t >> 14) & 0xFE) | 1), uint8_t(t >> 7), uint8_t(((t << 1) & 0xFE) | 1)};
  };
  const bool both = dts != kNoTime;
  std::vector<uint8_t> p = {0, 0, 1, 0xE0, 0, 0, 0x80, uint8_t(both ? 0xC0 : 0x80), uint8_t(both ? 10 : 5)};
  auto a = ts(both ? 3 : 2, pts);
  p.insert(p.end(), a.begin(), a.end());
  if (both) {
    auto b = ts(1, dts);
    p.insert(p.end(), b.begin(), b.end());
  }
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

const std::vector<uint8_t> kIdr = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40};

TEST(TsrUnits, OpenGrowCompleteAndOfferAgain)
{
  CH264EStream s;
  const std::vector<uint8_t> more = {1, 2, 3, 4};
  auto a = Pes(90000, 86400, kIdr), b = Pes(93600, 90000, kIdr);
  EXPECT_EQ(s.AddPayload(0x100, 0, more.data(), 4, 0, 3600, 0, 0, 1, 0), kAddIgnored);
  EXPECT_EQ(s.AddPayload(0x100, 1, a.data(), int32_t(a.size()), 0, 3600, 0, 0, 10, 0), kAddOpened);
  EXPECT_EQ(s.AddPayload(0x100, 0, more.data(), 4, 0, 3600, 0, 0, 11, 0), kAddAppended);
  EXPECT_EQ(s.AddPayload(0x100, 1, b.data(), int32_t(b.size()), 1, 3600, 0, 0, 12, 0), kAddCompleted);
  ASSERT_EQ(s.QueueCount(), 1u);
  EsFrame* u = s.Head();
  EXPECT_EQ(u->pts, 90000u);
  EXPECT_EQ(u->dts, 86400u);
  EXPECT_EQ(u->startPacket, 10u);  // the packet that opened it
  EXPECT_EQ(u->length, kIdr.size() + 4);
  EXPECT_EQ(u->pictureFlags, kPicIntra);
  EXPECT_EQ(s.AddPayload(0x100, 1, b.data(), int32_t(b.size()), 1, 3600, 0, 0, 12, 0), kAddOpened);
  // Past the wrap of the 33-bit clock a small time counts after it.
  s.SetPtsBase(kWrap - 1000);
  auto c = Pes(256, kNoTime, kIdr);
  EXPECT_EQ(s.AddPayload(0x100, 1, c.data(), int32_t(c.size()), 1, 3600, 0, 0, 13, 0), kAddCompleted);
  EXPECT_EQ(s.AddPayload(0x100, 1, c.data(), int32_t(c.size()), 1, 3600, 0, 0, 13, 0), kAddOpened);
  ASSERT_TRUE(s.FinishUnit());
  EXPECT_EQ(s.Tail()->pts, kWrap + 256);
}

TEST(TsrUnits, BytesBeyondTheCapacityAreDroppedNotWritten)
{
  CMPEG2EStream s;
  auto a = Pes(90000, kNoTime, {0, 0, 1, 0});
  std::vector<uint8_t> chunk(184, 0xAB);
  ASSERT_EQ(s.AddPayload(0x100, 1, a.data(), int32_t(a.size()), 0, 3600, 0, 0, 0, 0), kAddOpened);
  for (int i = 0; i < 7000; ++i) s.AddPayload(0x100, 0, chunk.data(), 184, 0, 3600, 0, 0, 0, 0);
  ASSERT_TRUE(s.FinishUnit());
  EXPECT_LT(s.Tail()->length, 0x100000u);
  EXPECT_GT(s.Tail()->length, 0x100000u - 200);
}

TEST(TsrUnits, TrimKeepsSixtyFourAndDropsToTheWindow)
{
  CMPEG2EStream s;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto p = Pes(uint64_t(i) * 3600, kNoTime, {0, 0, 1, 0, 0, 0x08});
      s.AddPayload(0x100, 1, p.data(), int32_t(p.size()), 0, 3600, 0, 0, 0, 0);
      s.AddPayload(0x100, 1, p.data(), int32_t(p.size()), 0, 3600, 0, 0, 0, 0);
    }
    s.FinishUnit();
  };
  add(64);
  ASSERT_EQ(s.QueueCount(), 64u);
  s.TrimQueue(60, 1, 3600, 0, 0);
  EXPECT_EQ(s.QueueCount(), 64u);
  add(1);
  ASSERT_EQ(s.QueueCount(), 65u);
  s.TrimQueue(60, 1, 3600, 0, 0);  // lower = (60 - 5) x 3600
  ASSERT_GT(s.QueueCount(), 0u);
  EXPECT_EQ(s.Head()->pts, 55u * 3600);
}

TEST(TsrH264, PictureTypeRule)
{
  struct Row {
    const char* what;
    std::vector<uint8_t> unit;
    uint32_t flags;
  };
  // The slice header after the NAL byte: first_mb_in_slice 0 ("1"), then
  // slice_type as ue(v).
  const Row rows[] = {
    {"AUD type 0", {0, 0, 0, 1, 9, 0x10}, kPicIntra},
    {"AUD type 1", {0, 0, 0, 1, 9, 0x30}, kPicPredicted},
    {"AUD type 2 then IDR", {0, 0, 0, 1, 9, 0x50, 0, 0, 1, 0x65, 0x88}, kPicIntra},
    {"AUD type 2 then slice", {0, 0, 0, 1, 9, 0x50, 0, 0, 1, 0x41, 0x88}, kPicBi},
    {"slice type 7", {0, 0, 1, 0x41, 0x88, 0x00}, kPicIntra},   // 1 0001000: first_mb 0, type 7
    {"slice type 5", {0, 0, 1, 0x41, 0x98, 0x00}, kPicPredicted},  // 1 00110: type 5
    {"slice type 6", {0, 0, 1, 0x41, 0x9C, 0x00}, kPicBi},         // 1 00111: type 6
    {"nothing", {1, 2, 3, 4, 5, 6, 7, 8}, kPicBi},
  };
  for (const Row& r : rows) EXPECT_EQ(CH264EStream::PictureFlags(r.unit.data(), uint32_t(r.unit.size())), r.flags) << r.what;
  // Parameter sets and SEI of more than 255 bytes before an IDR slice still
  // make an intra picture.
  std::vector<uint8_t> big = {0, 0, 0, 1, 9, 0xF0, 0, 0, 1, 6, 5};
  big.insert(big.end(), 600, 0x55);
  big.insert(big.end(), {0, 0, 1, 0x65, 0x88});
  EXPECT_EQ(CH264EStream::PictureFlags(big.data(), uint32_t(big.size())), kPicIntra);
}

// Bits most significant first, with ue(v) codes.
struct BitWriter {
  std::vector<uint8_t> out;
  int bit = 0;
  void u(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; --i) {
      if (bit == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> bit);
      bit = (bit + 1) & 7;
    }
  }
  void ue(uint32_t v)
  {
    int n = 0;
    while ((v + 1) >> (n + 1)) ++n;
    u(0, n);
    u(v + 1, n + 1);
  }
  void trailing()
  {
    u(1, 1);
    while (bit) u(0, 1);
  }
};

// A baseline SPS of w x h macroblocks (frame_mbs_only), cropped at the
// bottom by `cropBottom` units, with optional fixed-rate timing and an
// optional colour description (primaries, transfer, matrix).
std::vector<uint8_t> Sps(uint32_t wMbs, uint32_t hMbs, uint32_t cropBottom, uint32_t timeScale = 0,
                         const uint32_t* colour = nullptr)
{
  BitWriter b;
  b.u(0x67, 8);
  b.u(66, 8);
  b.u(0xC0, 8);
  b.u(31, 8);
  b.ue(0);  // id
  b.ue(0);  // log2_max_frame_num - 4
  b.ue(2);  // poc type
  b.ue(1);  // max refs
  b.u(0, 1);
  b.ue(wMbs - 1);
  b.ue(hMbs - 1);
  b.u(1, 1);  // frame_mbs_only
  b.u(1, 1);  // direct 8x8
  b.u(cropBottom ? 1 : 0, 1);
  if (cropBottom) {
    b.ue(0);
    b.ue(0);
    b.ue(0);
    b.ue(cropBottom);
  }
  const bool vui = timeScale || colour;
  b.u(vui ? 1 : 0, 1);
  if (vui) {
    b.u(0, 1);  // aspect
    b.u(0, 1);  // overscan
    b.u(colour ? 1 : 0, 1);  // video signal
    if (colour) {
      b.u(5, 3);
      b.u(0, 1);  // video range
      b.u(1, 1);  // colour description
      for (int i = 0; i < 3; ++i) b.u(colour[i], 8);
    }
    b.u(0, 1);  // chroma location
    b.u(timeScale ? 1 : 0, 1);  // timing
    if (timeScale) {
      b.u(1, 32);
      b.u(timeScale, 32);
      b.u(1, 1);  // fixed rate
    }
    b.u(0, 1);  // nal hrd
    b.u(0, 1);  // vcl hrd
    b.u(0, 1);  // pic struct
    b.u(0, 1);  // restriction
  }
  b.trailing();
  return b.out;
}

TEST(TsrH264, SizeAndRateFromTheSps)
{
  struct Row {
    uint32_t w, h, crop, timeScale;
    uint32_t width, height, rate;
  };
  const Row rows[] = {
    {120, 68, 4, 0, 1920, 1080, 0},    // cropped 1088 -> 1080
    {120, 68, 0, 0, 1920, 1080, 0},    // 1088 uncropped is taken as 1080
    {4, 3, 0, 0, 1280, 720, 0},        // a tiny picture: the default size
    {20, 15, 0, 50, 320, 240, 25},     // time_scale 50 per tick pair: 25 frames
  };
  for (const Row& r : rows) {
    auto sps = Sps(r.w, r.h, r.crop, r.timeScale);
    std::vector<uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), sps.begin(), sps.end());
    CH264EStream s;
    s.CollectParameterSets(unit.data(), uint32_t(unit.size()));
    EXPECT_EQ(s.Width(), r.width) << r.w << "x" << r.h;
    EXPECT_EQ(s.Height(), r.height) << r.w << "x" << r.h;
    if (r.rate) {
      EXPECT_EQ(s.Rate() / s.Scale(), r.rate * 2) << "time_scale taken whole on a progressive stream";
    }
  }
}

// A baseline 320x240 SPS whose VUI gives the colour description.
std::vector<uint8_t> ColourSps(uint32_t primaries, uint32_t transfer, uint32_t matrix)
{
  const uint32_t colour[3] = {primaries, transfer, matrix};
  return Sps(20, 15, 0, 0, colour);
}

// Each picture's colour words are those of the last sequence parameter set
// at or before its place in the file, however the reader came there: in
// order, back or forward without a reset, after a reset, and before any set
// (the stream's first set's words).
TEST(TsrH264, ColourWordsOfTheSetBeforeThePicturesPlace)
{
  const std::vector<uint8_t> kA = ColourSps(1, 1, 1), kB = ColourSps(9, 16, 9);
  struct Row {
    uint64_t packet;
    const std::vector<uint8_t>* sps;  // the unit's own set, if any
    bool reset;                       // the reader starts afresh before it
    uint32_t want[3];
  };
  const Row rows[] = {
      {300, &kB, false, {9, 16, 9}},  // the first set the stream shows: the clip's
      {400, nullptr, false, {9, 16, 9}},
      {100, &kA, false, {1, 1, 1}},   // back to the start of the file
      {200, nullptr, false, {1, 1, 1}},
      {250, nullptr, false, {1, 1, 1}},
      {350, nullptr, false, {9, 16, 9}},  // forward past the second set
      {50, nullptr, false, {9, 16, 9}},   // before every set
      {260, nullptr, true, {1, 1, 1}},
      {450, nullptr, true, {9, 16, 9}},
      {300, &kA, false, {1, 1, 1}},   // the set at a place read again is the one seen last
      {310, nullptr, false, {1, 1, 1}},
  };
  CH264EStream s;
  uint64_t pts = 90000;
  for (const Row& r : rows) {
    if (r.reset) {
      s.FlushQueue();
      s.Reset();
    }
    std::vector<uint8_t> body;
    if (r.sps) {
      body = {0, 0, 0, 1};
      body.insert(body.end(), r.sps->begin(), r.sps->end());
    }
    body.insert(body.end(), kIdr.begin(), kIdr.end());
    const auto pes = Pes(pts += 3600, kNoTime, body);
    ASSERT_EQ(s.AddPayload(0x100, 1, pes.data(), int32_t(pes.size()), 0, 3600, 0, 0, r.packet, 0), kAddOpened);
    ASSERT_TRUE(s.FinishUnit());
    const EsFrame* u = s.Tail();
    ASSERT_EQ(u->startPacket, r.packet);
    EXPECT_EQ(u->colour[0], r.want[0]) << "packet " << r.packet;
    EXPECT_EQ(u->colour[1], r.want[1]) << "packet " << r.packet;
    EXPECT_EQ(u->colour[2], r.want[2]) << "packet " << r.packet;
  }
}

TEST(TsrH264, AvccRecordOfTheFirstSpsAndPps)
{
  const std::vector<uint8_t> sps = Sps(80, 45, 0);
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> unit = {0, 0, 0, 1};
  unit.insert(unit.end(), sps.begin(), sps.end());
  unit.insert(unit.end(), {0, 0, 0, 1});
  unit.insert(unit.end(), pps.begin(), pps.end());
  unit.insert(unit.end(), {0, 0, 0, 1, 0x65, 0x88, 0x80});
  CH264EStream s;
  s.CollectParameterSets(unit.data(), uint32_t(unit.size()));
  const int32_t n = int32_t(sps.size()), total = 19 + n + 4;
  ASSERT_EQ(s.AvccLength(), total);
  const uint8_t* a = s.Avcc();
  const std::vector<uint8_t> head = {0, 0, 0, uint8_t(total), 'a', 'v', 'c', 'C', 1, 66, 0xC0, 31, 0xFF, 0xE1, 0,
                                     uint8_t(n)};
  EXPECT_EQ(std::vector<uint8_t>(a, a + 16), head);
  EXPECT_EQ(std::vector<uint8_t>(a + 16, a + 16 + n), sps);
  EXPECT_EQ(std::vector<uint8_t>(a + 16 + n, a + 19 + n), (std::vector<uint8_t>{1, 0, 4}));
  EXPECT_EQ(std::vector<uint8_t>(a + 19 + n, a + total), pps);
  XJQVIDEO vid{};
  s.GetFormat(nullptr, &vid, nullptr, nullptr);
  EXPECT_EQ(vid.bmi.size, 40u + uint32_t(total));
  EXPECT_EQ(memcmp(vid.palette, a, size_t(total)), 0);
  EXPECT_EQ(s.Width(), 1280u);
  EXPECT_EQ(s.Height(), 720u);
}

// SEI units made by hand: the mastering display and light level messages
// wherever they stand in a unit, long types and sizes, and damaged messages
// that give nothing (and read nothing past the unit).
TEST(TsrH264, HdrMessagesOfSeiUnits)
{
  // Green, blue, red, white point (x, y 16-bit each), luminance max, min.
  const std::vector<uint8_t> mastering = {0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
                                          0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x32};
  const std::vector<uint8_t> light = {0x03, 0xE8, 0x01, 0x90};
  const auto msg = [](std::vector<uint8_t> head, const std::vector<uint8_t>& payload) {
    head.insert(head.end(), payload.begin(), payload.end());
    return head;
  };
  const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  std::vector<uint8_t> outOfRange = mastering;
  outOfRange[0] = 0xEA, outOfRange[1] = 0x60;  // green x 60000
  const char* const kBoth = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50) CLL(1000,400)";
  const struct {
    const char* name;
    std::vector<uint8_t> messages;  // the unit's messages (without the stop bit)
    const char* text;               // the HDR text they give
  } kRows[] = {
      {"behind user data", join({msg({5, 3}, {1, 2, 3}), msg({137, 24}, mastering), msg({144, 4}, light)}), kBoth},
      {"light first", join({msg({144, 4}, light), msg({137, 24}, mastering)}), kBoth},
      {"long type and size before",
       join({msg({0xFF, 0x00, 0xFF, 0x01}, std::vector<uint8_t>(256, 0x11)), msg({144, 4}, light)}), "CLL(1000,400)"},
      {"mastering cut short", msg({137, 24}, std::vector<uint8_t>(mastering.begin(), mastering.begin() + 10)), ""},
      {"size past the unit", join({msg({144, 4}, light), msg({137, 200}, mastering)}), "CLL(1000,400)"},
      {"out of range", join({msg({137, 24}, outOfRange)}), ""},
      {"short light level", msg({144, 2}, {0x03, 0xE8}), ""},
  };
  for (const auto& r : kRows) {
    // Start code, unit header, the messages with emulation prevention
    // bytes where a payload holds two zeros before a small byte, stop bit.
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06};
    uint32_t zeros = 0;
    for (uint8_t b : r.messages) {
      if (zeros >= 2 && b <= 3) unit.push_back(3), zeros = 0;
      unit.push_back(b);
      zeros = b ? 0 : zeros + 1;
    }
    unit.push_back(0x80);
    CH264EStream s;
    s.CollectParameterSets(unit.data(), uint32_t(unit.size()));
    char text[160];
    xjqutilFormatHdr(&s.Hdr(), text, sizeof text);
    EXPECT_STREQ(text, r.text) << r.name;
  }
}

TEST(TsrCadence, SamplesPerFrameNeverDrift)
{
  Cadence c;
  c.Set(1001 * 48000, 30000);  // reduced by 100
  EXPECT_EQ(c.numerator, 480480);
  EXPECT_EQ(c.denominator, 300);
  int64_t sum = 0;
  for (int i = 0; i < 5; ++i) {
    c.Advance(1);
    sum += c.whole;
  }
  EXPECT_EQ(sum, 8008);  // five NTSC frames hold 8008 samples at 48 kHz
}

TEST(TsrUrl, ResolvesAsTheHlsSideDoes)
{
  const std::string base = "http://h/a/b/list.m3u8?tok=1";
  struct Row {
    std::string base, ref, out;
  };
  const Row rows[] = {
    {base, "seg1.ts", "http://h/a/b/seg1.ts"},
    {base, "../c/seg1.ts", "http://h/a/c/seg1.ts"},
    {base, "/x/seg.ts", "http://h/x/seg.ts"},
    {base, "//cdn/x.ts", "http://cdn/x.ts"},
    {base, "https://o/y.ts", "https://o/y.ts"},
    {base, " seg1.ts\r", "http://h/a/b/seg1.ts"},
    {"http://h", "s.ts", "http://h/s.ts"},
    {"http://h/a/p.m3u8", "./../../s.ts", "http://h/s.ts"},
    {"http://h/a/p.m3u8", "d/", "http://h/a/d"},
    {"http://h/a/p.m3u8", "s.ts?x=/../y", "http://h/a/s.ts?x=/../y"},
    {"http://h/a/p.m3u8", "seg.ts?t=1:2", "http://h/a/seg.ts?t=1:2"},
    {"http://h/a/p.m3u8", "c:seg.ts", "c:seg.ts"},
    {"http://h/a/p.m3u8", "", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(ResolveURL(r.base, r.ref), r.out) << r.base << " + " << r.ref;
  EXPECT_EQ(URLOrigin("http://h?x=1"), "http://h");
  EXPECT_EQ(URLOrigin("http://h#f"), "http://h#f");
  EXPECT_TRUE(IsOnlineHLSURL("https://x/y/LIST.M3U8?a=1"));
  EXPECT_FALSE(IsOnlineHLSURL("ftp://x/list.m3u8"));
  EXPECT_FALSE(IsOnlineHLSURL("/local/list.m3u8"));
  EXPECT_FALSE(IsOnlineHLSURL("http://x/seg.ts"));
  EXPECT_FALSE(IsOnlineHLSURL(nullptr));
}

}  // namespace

namespace {

// A PID's PES starts: `count` of them `step` apart from `t0`, one every
// `every` packets from `packet0`.
void Stamps(std::vector<PesStamp>* st, uint64_t packet0, uint64_t every, uint64_t t0, uint64_t step, int count)
{
  for (int k = 0; k < count; ++k) st->push_back({packet0 + uint64_t(k) * every, t0 + uint64_t(k) * step, kNoTime});
}

uint64_t Moved(const TimeFixes& fx, const PesStamp& s)
{
  uint64_t pts = s.pts, dts = s.dts;
  fx.Apply(s.packet, &pts, &dts);
  return pts;
}

struct SoundFollowCase {
  const char* name;
  int64_t videoStep;   // the video's second piece starts this far after its first's last picture
  int64_t soundStep;   // the sound's second piece starts this far after its first's last unit
  bool moves;          // the sound's second piece moves by the video's amount
};

// Video: 100 pictures of 3600 in packets 0-990, then 100 more from packet
// 1000. Sound: 50 units of 2880 in packets 5-985, then 50 more from 1005.
TEST(TsrTimeFixes, SoundMovesWithThePicturesAtAJoin)
{
  const SoundFollowCase cases[] = {
      // The pieces' clocks overlap by a picture; the first's sound ended
      // early, so its own times step on.
      {"back_with_sound_gap", -3600, 27000, true},
      // Both jump 100 s on: the sound moves where its own times jump.
      {"both_forward", 9000000, 9000000, true},
      // Both jump 100 s back.
      {"both_back", -9000000, -9000000, true},
      // Pictures lost (the picture clock alone runs on): the sound stays.
      {"pictures_lost", 3600 * 30, 2880, false},
      // A gap in the sound alone stays a gap.
      {"sound_gap", 3600, 90000, false},
  };
  for (const SoundFollowCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PesStamp> v, a;
    const uint64_t base = 20000000;
    Stamps(&v, 0, 10, base, 3600, 100);
    Stamps(&v, 1000, 10, uint64_t(int64_t(base + 99 * 3600) + c.videoStep), 3600, 100);
    Stamps(&a, 5, 20, base, 2880, 50);
    Stamps(&a, 1005, 20, uint64_t(int64_t(base + 49 * 2880) + c.soundStep), 2880, 50);
    const std::vector<PesStamp> rawV = v, rawA = a;
    const TimeFixes vf = MakeTimeFixes(0x100, v, nullptr);
    const TimeFixes af = MakeTimeFixes(0x101, a, &vf);
    // The video's second piece goes on one picture after its first.
    const uint64_t add = (Moved(vf, rawV[100]) - rawV[100].pts) & kMaxTime;
    EXPECT_EQ(Moved(vf, rawV[100]), base + 100 * 3600);
    for (size_t k = 0; k < 50; ++k) EXPECT_EQ(Moved(af, rawA[k]), rawA[k].pts) << k;
    for (size_t k = 50; k < 100; ++k)
      EXPECT_EQ(Moved(af, rawA[k]), c.moves ? (rawA[k].pts + add) & kMaxTime : rawA[k].pts) << k;
  }
}

}  // namespace

namespace {

// Video: 100 pictures of 3600, one every 10 packets; the PES start of
// picture 50 (and with it, in some cases, more) is missing.
TEST(TsrTimeFixes, AGapBehindALostPictureStartCloses)
{
  struct Case {
    const char* name;
    int missing;      // pictures missing from the times
    bool lost;        // the data after the gap came without a start
    uint64_t moved;   // how far the pictures after the gap move back
  };
  const Case cases[] = {
      {"one_lost", 1, true, 3600},
      {"three_lost", 3, true, 3 * 3600},
      // A gap in the times alone (no data lost) is the stream's own.
      {"gap_kept", 1, false, 0},
      // Data lost within one picture: nothing to close.
      {"no_gap", 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PesStamp> v, a;
    const uint64_t base = 20000000;
    for (int k = 0; k < 100; ++k) {
      const uint64_t t = base + uint64_t(k + (k >= 50 ? c.missing : 0)) * 3600;
      v.push_back({uint64_t(k) * 10, t, kNoTime, k == 50 && c.lost});
    }
    Stamps(&a, 5, 20, base, 2880, 60);
    const std::vector<PesStamp> rawV = v, rawA = a;
    const TimeFixes vf = MakeTimeFixes(0x100, v, nullptr);
    const TimeFixes af = MakeTimeFixes(0x101, a, &vf);
    for (size_t k = 0; k < 100; ++k)
      EXPECT_EQ(Moved(vf, rawV[k]), k >= 50 ? rawV[k].pts - c.moved : rawV[k].pts) << k;
    // The sound keeps its times.
    for (size_t k = 0; k < rawA.size(); ++k) EXPECT_EQ(Moved(af, rawA[k]), rawA[k].pts) << k;
  }
}

// A picture lost shortly before a join: the sound's jump at the join is
// the join's, and the sound moves there by the join's amount.
TEST(TsrTimeFixes, ALostPictureDoesNotTakeTheSoundOfAJoin)
{
  std::vector<PesStamp> v, a;
  const uint64_t base = 20000000, later = 9000000;
  for (int k = 0; k < 100; ++k)
    v.push_back({uint64_t(k) * 10, base + uint64_t(k + (k >= 50)) * 3600, kNoTime, k == 50});
  Stamps(&v, 1000, 10, base + 100 * 3600 + later, 3600, 100);
  Stamps(&a, 5, 20, base, 2880, 50);
  Stamps(&a, 1005, 20, base + 50 * 2880 + later, 2880, 50);
  const std::vector<PesStamp> rawV = v, rawA = a;
  const TimeFixes vf = MakeTimeFixes(0x100, v, nullptr);
  const TimeFixes af = MakeTimeFixes(0x101, a, &vf);
  EXPECT_EQ(Moved(vf, rawV[50]), base + 50 * 3600);
  EXPECT_EQ(Moved(vf, rawV[100]), base + 100 * 3600);
  const uint64_t add = (Moved(vf, rawV[100]) - rawV[100].pts) & kMaxTime;
  for (size_t k = 0; k < 50; ++k) EXPECT_EQ(Moved(af, rawA[k]), rawA[k].pts) << k;
  for (size_t k = 50; k < 100; ++k) EXPECT_EQ(Moved(af, rawA[k]), (rawA[k].pts + add) & kMaxTime) << k;
}

}  // namespace

namespace {

// A packet of picture data that begins with a video PES header is a PES
// start, with its start flag or without; other data, sound headers and
// pictures that may hold any bytes (JPEG 2000) are not.
TEST(TsrPesStart, AVideoPesHeaderStartsAUnitWithoutItsFlag)
{
  const uint8_t header[] = {0, 0, 1, 0xE0, 0, 0, 0x80, 0xC0, 10, 0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1, 0, 0, 0, 1, 9};
  const uint32_t n = uint32_t(sizeof header);
  EXPECT_TRUE(IsVideoPesStart(0x1B, header, n));
  EXPECT_TRUE(IsVideoPesStart(0x24, header, n));
  EXPECT_TRUE(IsVideoPesStart(0x02, header, n));
  EXPECT_FALSE(IsVideoPesStart(0x21, header, n));
  EXPECT_FALSE(IsVideoPesStart(0x1B, header, 18));  // the header runs past the data
  EXPECT_FALSE(IsVideoPesStart(0x1B, header + 1, n - 1));
  uint8_t b[sizeof header];
  memcpy(b, header, n);
  b[3] = 0xC0;  // a sound stream's
  EXPECT_FALSE(IsVideoPesStart(0x1B, b, n));
  memcpy(b, header, n);
  b[6] = 0x40;  // not a PES header's marker bits
  EXPECT_FALSE(IsVideoPesStart(0x1B, b, n));
  const uint8_t slice[] = {0, 0, 1, 0x41, 0x9B, 0x12, 0x34, 0x4C, 0x45, 0x7F, 0x3B, 0x8D};
  EXPECT_FALSE(IsVideoPesStart(0x1B, slice, uint32_t(sizeof slice)));
}

}  // namespace
