// The card's vertical interval on the way out of a simulated KONA 4: play
// frames from avGetPlayFrame keep black room ahead of the picture, and the
// play step sends that room as the interval lines above the owner's
// picture. What leaves the card is compared byte for byte with ffmpeg's pad
// of the same testsrc2 pictures; cabled into a second channel, the record
// takes the picture below the interval again (ffmpeg's pictures) with the
// VITC and captions the play step wrote into it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ajastore.h"
#include "rawpictures.h"
#include "devio.h"
#include "framemem.h"
#include "kvvitc.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr int kPictures = 3;

using konatest::RawPictures;

// One channel layout: signal format, depth, the 1080 buffer's height
// setting, the owner's picture, whether the owner keeps the interval as
// picture, and the interval lines the card's buffer holds above it.
struct VancCase {
  const char* name;
  uint32_t signalFormat, bits, tallLines;
  int width, height;
  const char* codec;
  const char* pixfmt;
  uint32_t saveRaw;
  int intervalLines;   // black lines the output carries above the picture
};

const VancCase kCases[] = {
    {"Hd1080iV210", 0x1380B21Du, 10, 1112, 1920, 1080, "v210", "yuv422p10le", 0, 32},
    {"Hd1080iV210Tall", 0x1380B21Du, 10, 1114, 1920, 1080, "v210", "yuv422p10le", 0, 34},
    {"Hd1080i8Bit", 0x1380B21Du, 8, 1112, 1920, 1080, "rawvideo", "uyvy422", 0, 32},
    {"Ntsc486V210", 0x1120421Du, 10, 1112, 720, 486, "v210", "yuv422p10le", 0, 22},
    {"Ntsc4868Bit", 0x1120421Du, 8, 1112, 720, 486, "rawvideo", "uyvy422", 0, 22},
    {"Pal576V210", 0x11A04219u, 10, 1112, 720, 576, "v210", "yuv422p10le", 0, 22},
    {"Pal5768Bit", 0x11A04219u, 8, 1112, 720, 576, "rawvideo", "uyvy422", 0, 22},
    // The owner's picture carries the interval itself: it goes as given.
    {"Hd1080iKeptAsPicture", 0x1380B21Du, 10, 1112, 1920, 1112, "v210", "yuv422p10le", 1, 0},
};

void PrintTo(const VancCase& c, std::ostream* os) { *os << c.name; }

uint64_t liveBuffers()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s.liveBuffers;
}

uint64_t badFrees()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s.badFrees;
}

class KonaPlayVanc : public AjaStoreTest, public ::testing::WithParamInterface<VancCase> {
protected:
  // The case's format and interval under an owner's key.
  void setFormat(const char* key, const VancCase& c)
  {
    setDword(key, "SignalFormat", c.signalFormat);
    setDword(key, "Bits", c.bits);
    setDword(key, "VerticalBlankEnabled", 1);
    setDword(key, "VerticalBlankSaveRawData", c.saveRaw);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "BoardTallLines1080", c.tallLines);
  }
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    const VancCase& c = GetParam();
    addKona4({c.signalFormat});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setFormat(KVCFG_XJQ_INTERNAL0, c);
    m_buffersBefore = liveBuffers();
    m_badFreesBefore = badFrees();
    ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    driveByHand(m_b);
    ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
    ASSERT_EQ(m_b->PlayStartCirc(), 0);
  }
  void TearDown() override
  {
    if (m_b) m_b->PlayStopCirc();
    if (m_h) avClose(&m_h);
    if (m_b) {
      // Every frame handed out went back whole: its own allocation, once.
      EXPECT_EQ(liveBuffers(), m_buffersBefore);
      EXPECT_EQ(badFrees(), m_badFreesBefore);
      AjaStoreTest::TearDown();
    }
  }
  // A free play frame with `bytes` of room for the picture.
  DFRAME* playFrame(size_t bytes)
  {
    DFRAME* f = nullptr;
    EXPECT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(bytes)), 0u);
    return f;
  }
  // Each picture queued (frames from `get`) and played once; what the
  // output carrying them sent.
  template <typename Get>
  std::vector<SimFrame> play(const std::string& pictures, size_t bytes, Get get)
  {
    for (int n = 0; n < kPictures; ++n) {
      DFRAME* f = get(bytes);
      if (!f) return {};
      EXPECT_GE(f->capacity, bytes);
      memcpy(f->data, pictures.data() + size_t(n) * bytes, bytes);
      f->length = uint32_t(bytes);
      f->frameNumber = n;
      f->framesLeft = 1;
      EXPECT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    }
    for (int n = 0; n < kPictures; ++n) {
      EXPECT_EQ(m_b->PlayStep(), 0) << "picture " << n;
      BoardSimTick();
    }
    for (int out = 1; out <= 4; ++out) {
      std::vector<SimFrame> d = m_dev->OutputDump(out);
      if (!d.empty()) return d;
    }
    return {};
  }
  static void expectSent(const std::vector<SimFrame>& out, const std::string& want)
  {
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(out.size(), size_t(kPictures));
    const size_t bytes = want.size() / kPictures;
    for (int n = 0; n < kPictures; ++n) {
      const SimFrame& f = out[size_t(n)];
      ASSERT_GE(f.video.size(), bytes) << "picture " << n;
      const uint8_t* got = f.video.data();
      const uint8_t* ref = reinterpret_cast<const uint8_t*>(want.data()) + size_t(n) * bytes;
      const size_t at = size_t(std::mismatch(got, got + bytes, ref).first - got);
      EXPECT_EQ(at, bytes) << "picture " << n << " differs from byte " << at;
    }
  }
  std::shared_ptr<Device> m_dev;
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
  uint64_t m_buffersBefore = 0, m_badFreesBefore = 0;
};

} // namespace

// The owner's picture leaves the card below the interval lines of the
// card's buffer, which go black: ffmpeg's pad of the pictures.
TEST_P(KonaPlayVanc, TheIntervalGoesOutBlackAboveThePicture)
{
  const VancCase& c = GetParam();
  ASSERT_EQ(std::abs(m_aja->m_vid.bmi.height), c.height);
  const RawPictures pictures(c.width, c.height, c.pixfmt);
  const std::string src = pictures.through("", c.codec);
  ASSERT_FALSE(src.empty());
  const size_t bytes = src.size() / kPictures;
  const std::vector<SimFrame> out = play(src, bytes, [this](size_t b) { return playFrame(b); });
  expectSent(out, c.intervalLines ? pictures.padded(c.intervalLines, c.codec) : src);
  // The whole buffer of the card, no more.
  for (const SimFrame& f : out) EXPECT_EQ(f.video.size(), bytes + src.size() / kPictures / size_t(c.height) * size_t(c.intervalLines));
  EXPECT_EQ(m_b->m_vancRoomMissing, 0u);
}

// The room is there whether the frame is played or not, and giving back
// a frame unplayed frees its own allocation (the fixture counts buffers
// and bad frees at the end).
TEST_P(KonaPlayVanc, AFrameGivenBackUnplayedFreesItsAllocation)
{
  const VancCase& c = GetParam();
  DFRAME* f = playFrame(4096);
  ASSERT_NE(f, nullptr);
  const uint32_t room = DFrameMemBytesAhead(f);
  EXPECT_GE(room, m_aja->m_vbiBytes);
  if (c.intervalLines) {
    EXPECT_GT(m_aja->m_vbiBytes, 0u);
  }
  EXPECT_EQ(avFreeFrame(&m_h, 1, 1, f), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KonaPlayVanc, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VancCase>& i) { return std::string(i.param.name); });

// A frame that did not come from avGetPlayFrame has no room ahead of its
// picture: it goes out as given (never read before its buffer), logged and
// counted.
using KonaPlayVancForeign = KonaPlayVanc;

TEST_P(KonaPlayVancForeign, AFrameWithoutTheRoomGoesAsGiven)
{
  const VancCase& c = GetParam();
  const RawPictures pictures(c.width, c.height, c.pixfmt);
  const std::string src = pictures.through("", c.codec);
  ASSERT_FALSE(src.empty());
  const size_t bytes = src.size() / kPictures;
  const std::vector<SimFrame> out = play(src, bytes, [](size_t b) {
    DFRAME* f = nullptr;
    EXPECT_EQ(DFrameMem(DFM_ALLOC, uint32_t(b), DFRAME_RECORD_SIZE, &f), 0);
    return f;
  });
  expectSent(out, src);
  for (const SimFrame& f : out) EXPECT_EQ(f.video.size(), bytes);
  EXPECT_EQ(m_b->m_vancRoomMissing, uint32_t(kPictures));
}

INSTANTIATE_TEST_SUITE_P(Hd, KonaPlayVancForeign, ::testing::Values(kCases[0]),
                         [](const ::testing::TestParamInfo<VancCase>& i) { return std::string(i.param.name); });

namespace {

// Channel 1 plays out of SDI 1, cabled into SDI 2, which channel 2 records.
class KonaVancLoop : public KonaPlayVanc {
protected:
  void SetUp() override
  {
    if (!lumrixtest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    AjaStoreTest::SetUp();
    const VancCase& c = GetParam();
    addKona4({c.signalFormat, c.signalFormat});
    m_dev = BoardSimDevice(Kit::Aja, 0);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VITCLine0", kVitcLine0);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "VITCGenerate", 1);
    for (const char* key : {KVCFG_XJQ_INTERNAL0, "XJQ\\Internal1"}) setFormat(key, c);
    m_play = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
    m_rec = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(m_play, nullptr);
    ASSERT_NE(m_rec, nullptr);
    m_player = dynamic_cast<CAjaKona*>(m_play->videoBoards[0])->Board(0);
    m_recOwner = dynamic_cast<CAjaKona*>(m_rec->videoBoards[0]);
    m_recorder = m_recOwner->Board(0);
    ASSERT_NE(m_player->m_channel, m_recorder->m_channel);
    BoardSimCable(0, int(m_player->m_channel) + 1, 0, int(m_recorder->m_channel) + 1);
    ASSERT_EQ(m_player->SetChannelDirection(0, true), 0);
    ASSERT_EQ(m_recorder->SetChannelDirection(1, true), 0);
    driveByHand(m_player);
    driveByHand(m_recorder);
    static const uint32_t kRecordCrosspoints[4] = {2, 3, 8, 9};
    m_recorder->m_recCrosspoint = kRecordCrosspoints[m_recorder->m_channel & 3];
    m_recorder->m_suppressOppositeStop = m_player->m_suppressOppositeStop = true;
    ASSERT_EQ(m_player->PlayStartCirc(), 0);
    ASSERT_EQ(m_recorder->RecStartCirc(), 0);
    stepTimingClock(m_recorder->m_framePeriodUs);
    // The data channel on: the record reads the timecode of the interval.
    MEDIACMD cmd;
    initMediaCmd(&cmd, 3);
    cmd.flags = MCMDF_MASKS;
    cmd.dataMask = 1;
    avSetMode(&m_rec, &cmd);
    tickToRecordStart(m_recorder, false);
  }
  void TearDown() override
  {
    if (m_recorder) m_recorder->RecStopCirc();
    if (m_player) m_player->PlayStopCirc();
    if (m_rec) avClose(&m_rec);
    if (m_play) avClose(&m_play);
    AjaStoreTest::TearDown();
  }
  static constexpr uint32_t kVitcLine0 = 12;   // stored line 9
  AvHandle* m_play = nullptr;
  AvHandle* m_rec = nullptr;
  CAjaKona* m_recOwner = nullptr;
  CKonaBoard* m_player = nullptr;
  CKonaBoard* m_recorder = nullptr;
};

// A caption packet's user data for picture n.
std::vector<uint8_t> captionData(int n)
{
  return {0x96, 0x69, 0x10, 0x4F, 0x77, uint8_t(n), 0x00, 0x72, 0xE1, 0xFC, 0x80, 0x80};
}

} // namespace

// ffmpeg's pictures out of the interval's room and back: the sent buffer
// is the pad (the VITC line above the picture aside), the record hands on
// the picture alone, byte for byte, with the VITC timecode and the caption
// packet each frame carried.
TEST_P(KonaVancLoop, TheRecordTakesThePictureBelowTheIntervalWithItsVitcAndCaptions)
{
  const VancCase& c = GetParam();
  const RawPictures pictures(c.width, c.height, c.pixfmt);
  const std::string src = pictures.through("", c.codec);
  ASSERT_FALSE(src.empty());
  const size_t bytes = src.size() / kPictures;
  const size_t pitch = bytes / size_t(c.height);
  const uint32_t vitcLine = kVitcLine0 - 3;
  ASSERT_EQ(m_player->m_vitcLine, vitcLine);
  ASSERT_GT(uint32_t(c.intervalLines), vitcLine);
  ASSERT_EQ(m_recOwner->m_vbiBytes, uint32_t(pitch) * uint32_t(c.intervalLines));
  const uint32_t start = 108000;   // 01:00:00:00
  // 608 pairs ride line 21 of SD; the digital interval carries the packet.
  const bool captions = c.height > 576;
  for (int n = 0; n < kPictures; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_play, 1, 1, &f, uint32_t(bytes)), 0u);
    memcpy(f->data, src.data() + size_t(n) * bytes, bytes);
    f->length = uint32_t(bytes);
    f->frameNumber = n;
    f->framesLeft = 1;
    f->tc1 = start + uint32_t(n);
    f->tc2 = start + 10 + uint32_t(n);
    f->ub2 = 0x0A0B0C00u + uint32_t(n);
    if (captions) {
      const std::vector<uint8_t> cc = captionData(n);
      memset(f->caption, 0x80, 4);
      f->caption[4] = 0x61;
      f->caption[5] = 0x01;
      f->caption[6] = uint8_t(cc.size());
      memcpy(f->caption + 7, cc.data(), cc.size());
      f->captionLength = uint32_t(7 + cc.size());
      f->captionFlags = 0x1000;
    }
    ASSERT_EQ(avPutPlayFrame(&m_play, 1, 1, &f, 0), 0u);
  }
  // Play, tick, record: a frame sent on one tick is captured on the next.
  int recorded = 0;
  for (int t = 0; t < kPictures + 2; ++t) {
    m_player->PlayStep();
    BoardSimTick();
    if (m_recorder->RecordStep() == 0) ++recorded;
  }
  ASSERT_EQ(recorded, kPictures);

  // Sent: the VITC in the interval, ffmpeg's picture below it.
  const std::vector<SimFrame> out = m_dev->OutputDump(int(m_player->m_channel) + 1);
  const std::string padded = pictures.padded(c.intervalLines, c.codec);
  const size_t sentBytes = padded.size() / kPictures;
  int sent = 0;
  for (const SimFrame& f : out) {
    if (f.video.size() != sentBytes || sent == kPictures) continue;
    uint32_t fr = 0, ub = 0, type = 0;
    const uint32_t fmt = std::string(c.codec) == "v210" ? KVVITC_FMT_V210 : KVVITC_FMT_2VUY;
    EXPECT_EQ(vitcDecode(f.video.data() + vitcLine * pitch, fmt, uint32_t(c.width), &fr, &ub, &type), 1) << sent;
    EXPECT_EQ(fr, start + 10 + uint32_t(sent)) << sent;
    const size_t top = size_t(c.intervalLines) * pitch;
    EXPECT_EQ(memcmp(f.video.data() + top, padded.data() + size_t(sent) * sentBytes + top, bytes), 0)
        << "picture " << sent << " sent";
    ++sent;
  }
  EXPECT_EQ(sent, kPictures);

  for (int n = 0; n < kPictures; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetRecFrame(&m_rec, 1, 1, &f), 0u) << n;
    ASSERT_EQ(f->length, bytes) << n;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(src.data()) + size_t(n) * bytes;
    const size_t at = size_t(std::mismatch(f->data, f->data + bytes, want).first - f->data);
    EXPECT_EQ(at, bytes) << "picture " << n << " recorded differs from byte " << at;
    EXPECT_EQ(f->tc2, start + 10 + uint32_t(n)) << n;
    EXPECT_EQ(f->ub2, 0x0A0B0C00u + uint32_t(n)) << n;
    if (captions) {
      const std::vector<uint8_t> cc = captionData(n);
      EXPECT_EQ(f->captionFlags & 0x1000u, 0x1000u) << n;
      ASSERT_EQ(f->captionLength, uint32_t(7 + cc.size())) << n;
      EXPECT_EQ(std::vector<uint8_t>(f->caption + 7, f->caption + 7 + cc.size()), cc) << n;
    }
    avFreeFrame(&m_rec, 1, 1, f);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&m_rec, 3u << (2 * p), 0, &a) == 0 && a) avFreeFrame(&m_rec, 3u << (2 * p), 0, a);
    }
  }
  EXPECT_EQ(m_player->m_vancRoomMissing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KonaVancLoop, ::testing::ValuesIn(kCases, kCases + 7),
                         [](const ::testing::TestParamInfo<VancCase>& i) { return std::string(i.param.name); });
