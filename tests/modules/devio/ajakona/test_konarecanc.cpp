// Film data and LTC through an AJA channel of a simulated KONA 4 at 1080i
// 29.97 in 10 bits, the steps driven by hand: an RP 215 film-transfer
// packet in the vertical interval of a capture comes out of avGetRecFrame
// and the channel's RP 215 status as it went in; a played pair that carries
// LTC has it read, put into the RP-188 words and rendered again clean, as
// libltc reads it.
#include <gtest/gtest.h>

#include <ltc.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "ajastore.h"
#include "ancwords.h"
#include "devio.h"
#include "devio_rp188.h"
#include "dframe.h"
#include "konaanc.h"
#include "tcconv.h"
#include "vclock.h"

using namespace boardsim;
using namespace ajatest;

namespace {

constexpr uint32_t kLineBytes = 5120;   // a 1920-pixel v210 line

uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

// A film-transfer descriptor as a telecine sends it (DID 0x51, SDID 0x01):
// its type, the video timecode and binary groups, the film's maker,
// emulsion and key number (prefix and count, perforation offset), the ink
// number, the audio timecode, pulldown, sequence and frame rate words, the
// transfer's roll, scene and take, a CRC-16 over what precedes it, 110
// words in all.
std::vector<uint8_t> filmTransfer(int frame)
{
  std::vector<uint8_t> d;
  // Text items, space-padded to their width.
  auto text = [&](const char* s, size_t n) {
    const size_t len = strlen(s);
    for (size_t i = 0; i < n; ++i) d.push_back(uint8_t(i < len ? s[i] : ' '));
  };
  d.push_back(0x01);                                              // film transfer
  for (int v : {frame % 30, 59, 0, 1}) d.push_back(bcd(v));       // 01:00:59:ff
  for (uint8_t b : {0x12, 0x34, 0x56, 0x78}) d.push_back(b);      // binary groups
  text("KW", 2);                                                  // maker, emulsion
  text("79", 2);
  text("KJ2341", 6);                                              // key prefix
  const std::string count = std::to_string(1234 + frame / 16);
  text(count.c_str(), 4);
  d.push_back(uint8_t(frame % 16));                               // perforations
  text("A12345", 6);                                              // ink number
  for (int v : {frame % 30, 2, 0, 1}) d.push_back(bcd(v));        // audio timecode
  d.push_back(0x02);                                              // 2:3 pulldown
  d.push_back(uint8_t(frame % 5));                                // sequence
  d.push_back(0x18);                                              // 24 frames
  text("ROLL0042", 8);
  text("SC17B", 8);
  text("TK3", 4);
  while (d.size() < 108) d.push_back(0);
  uint16_t crc = 0xFFFF;                                          // CRC-16/CCITT
  for (uint8_t b : d) {
    crc ^= uint16_t(b << 8);
    for (int k = 0; k < 8; ++k) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  d.push_back(uint8_t(crc >> 8));
  d.push_back(uint8_t(crc));
  return d;
}

// One packet of a capture's vertical interval: its stored line (counted
// from the frame buffer's first), DID, SDID, data and a checksum error.
struct Packet {
  uint32_t line;
  uint8_t did, sdid;
  std::vector<uint8_t> data;
  uint16_t bad = 0;
};

class KonaRecAnc : public KonaByHandTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
    addBoard();
  }
  // Opens the channel (the case's settings made before) to be driven by hand.
  void open()
  {
    ASSERT_NO_FATAL_FAILURE(openByHand());
    ASSERT_TRUE(m_b->IsVancEnabled());
    m_frameBytes = m_b->m_frameBufferBytes ? m_b->m_frameBufferBytes : m_b->m_pictureBytes;
    ASSERT_EQ(m_b->m_bytesPerLine, kLineBytes);
    ASSERT_GT(m_b->m_vancLines, 20u);
  }
  SimFrame frameWith(const std::vector<Packet>& packets) const
  {
    SimFrame f;
    f.video.assign(m_frameBytes, 0);
    std::vector<uint32_t> next(64, 0);
    for (const Packet& p : packets) {
      uint8_t* line = f.video.writable() + size_t(p.line) * kLineBytes;
      for (uint16_t w : ancWords(p.did, p.sdid, p.data, p.bad)) setLuma(line, next[p.line]++, w);
    }
    return f;
  }
  // Records one frame on SDI input 1 (a record started before): what
  // avGetRecFrame gives.
  DFRAME* capture(const SimFrame& f)
  {
    m_dev->FeedInput(1, {f});
    BoardSimTick();
    EXPECT_EQ(m_b->RecordStep(), 0);
    DFRAME* v = nullptr;
    if (avGetRecFrame(&m_h, 1, 1, &v) != 0) return nullptr;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&m_h, 3u << (2 * p), 0, &a) == 0 && a) avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
    return v;
  }
  std::vector<uint8_t> status() const
  {
    const KonaAncState& s = m_b->ancState();
    return std::vector<uint8_t>(s.rp215.begin(), s.rp215.begin() + s.rp215Length);
  }
  uint32_t m_frameBytes = 0;
};

const std::vector<uint8_t> kCaption = {0x96, 0x69, 0x10, 0x4F, 0x77, 0x00, 0x00, 0x72, 0xE1, 0xFC, 0x80, 0x80};

} // namespace

// The film data of each capture, read from "RP215EncodeLine" (6): the
// channel's RP 215 status holds the packet's user words as fed, and the
// frame's caption area keeps the packet list of the capture, which lists
// the film packet with them. A packet with a checksum error, or on another
// line with the search off, gives no film data.
TEST_F(KonaRecAnc, RecordedFilmDataEqualsWhatWasFed)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(m_aja->m_rp215EncodeLine, 6u);
  ASSERT_EQ(m_aja->m_rp215AllowSearch, 0u);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    bool film;       // the status holds the film data
  };
  std::vector<Case> cases = {
      {"film data alone on line 6", {{6, 0x51, 0x01, filmTransfer(0)}}, true},
      {"the next frame's", {{6, 0x51, 0x01, filmTransfer(1)}}, true},
      {"beside a caption packet on line 9", {{6, 0x51, 0x01, filmTransfer(2)}, {9, 0x61, 0x01, kCaption}}, true},
      {"after an AFD packet on its line", {{6, 0x41, 0x05, {8, 0, 0, 0, 0, 0, 0, 0}}, {6, 0x51, 0x01, filmTransfer(3)}},
       true},
      {"a checksum error", {{6, 0x51, 0x01, filmTransfer(4), 1}}, false},
      {"on line 5", {{5, 0x51, 0x01, filmTransfer(5)}}, false},
      {"nothing", {}, false},
  };
  ASSERT_NO_FATAL_FAILURE(startRecord());
  for (const Case& c : cases) {
    DFRAME* v = capture(frameWith(c.packets));
    ASSERT_NE(v, nullptr) << c.name;
    std::vector<uint8_t> fed;
    for (const Packet& p : c.packets)
      if (p.did == 0x51) fed = p.data;
    if (c.film) {
      EXPECT_EQ(status(), fed) << c.name;
      EXPECT_EQ(m_b->ancState().rp215Line, 6) << c.name;
    } else {
      EXPECT_EQ(m_b->ancState().rp215Length, 0u) << c.name;
    }
    if (!c.packets.empty()) {
      // The packet list, with the film packet in it when it was sound.
      EXPECT_EQ(v->captionFlags, 0x21000u) << c.name;
      const uint32_t head = v->captionLength;
      ASSERT_LT(head + 2, DFRAME_CAPTION_BYTES);
      std::vector<std::vector<uint8_t>> listed;
      EXPECT_TRUE(KonaReadAncList(v->caption + head + 2, uint32_t(v->caption[head] << 8 | v->caption[head + 1]),
                                  [&](uint32_t, const uint8_t* b, uint32_t n) {
                                    if (n > 3 && b[0] == 0x51) listed.emplace_back(b + 3, b + n);
                                  }))
          << c.name;
      if (c.film) {
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(listed[0], fed) << c.name;
      }
    } else {
      EXPECT_EQ(v->captionLength, 0u) << c.name;
    }
    avFreeFrame(&m_h, 1, 1, v);
  }
  // No line to read: nothing is, whatever the capture holds.
  m_aja->m_rp215EncodeLine = 0xFFFFFFFFu;
  DFRAME* v = capture(frameWith({{6, 0x51, 0x01, filmTransfer(7)}}));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(m_b->ancState().rp215Length, 0u);
  avFreeFrame(&m_h, 1, 1, v);
}

// A capture whose captions are not searched (the owner's format one of the
// 2K centre-cut family) takes the film data into its caption area.
TEST_F(KonaRecAnc, UnsearchedCaptionAreaTakesTheFilmData)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(startRecord());
  m_aja->m_signalFormat = 0x2500C018u;
  const std::vector<uint8_t> fed = filmTransfer(9);
  DFRAME* v = capture(frameWith({{6, 0x51, 0x01, fed}, {9, 0x61, 0x01, kCaption}}));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(status(), fed);
  EXPECT_EQ(v->captionFlags, 0u);
  ASSERT_EQ(v->captionLength, fed.size());
  EXPECT_EQ(std::vector<uint8_t>(v->caption, v->caption + fed.size()), fed);
  avFreeFrame(&m_h, 1, 1, v);
}

// With "RP215AllowSearch" the film data is found where it is (line 5, then
// 11): the line is kept and later captures read it first.
TEST_F(KonaRecAnc, SearchFindsTheFilmDataLineAndKeepsIt)
{
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "RP215AllowSearch", 1);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(m_aja->m_rp215AllowSearch, 1u);
  ASSERT_NO_FATAL_FAILURE(startRecord());
  const struct {
    uint32_t line;
    bool caption;   // a caption packet on line 9 too (the list names the line)
  } rows[] = {{5, false}, {5, false}, {11, true}, {11, false}, {20, false}};
  int n = 0;
  for (const auto& r : rows) {
    std::vector<Packet> packets = {{r.line, 0x51, 0x01, filmTransfer(n)}};
    if (r.caption) packets.push_back({9, 0x61, 0x01, kCaption});
    DFRAME* v = capture(frameWith(packets));
    ASSERT_NE(v, nullptr) << r.line;
    EXPECT_EQ(status(), filmTransfer(n)) << r.line;
    EXPECT_EQ(m_b->ancState().rp215Line, int32_t(r.line));
    avFreeFrame(&m_h, 1, 1, v);
    ++n;
  }
}

namespace {

constexpr uint32_t kDf = 4;   // 29.97 drop frame
constexpr size_t kPicture = 64;


uint32_t countOf(const char* text)
{
  uint32_t f = 0;
  EXPECT_NE(tcconvTextToFrames(text, kDf | TCCONV_FMT_TEXT, &f), TCCONV_ERROR) << text;
  return f;
}
uint32_t countOf(const SMPTETimecode& t)
{
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u;%02u", t.hours, t.mins, t.secs, t.frame);
  return countOf(text);
}
SMPTETimecode timecodeOf(uint32_t frames)
{
  char text[16] = {};
  tcconvFramesToText(frames, kDf | TCCONV_FMT_TEXT, text);
  SMPTETimecode t = {};
  unsigned h = 0, m = 0, s = 0, f = 0;
  sscanf(text, "%u%*c%u%*c%u%*c%u", &h, &m, &s, &f);
  t.hours = uint8_t(h), t.mins = uint8_t(m), t.secs = uint8_t(s), t.frame = uint8_t(f);
  return t;
}
uint32_t rp188Count(const uint32_t* atc, uint32_t* userBits)
{
  CKVRP188 r;
  r.m_type = int32_t(kDf);
  r.Set(atc[0], atc[2], atc[1]);
  *userBits = r.GetUserBits();
  return uint32_t(r.ToFrames());
}

struct Tc {
  uint32_t frames, userBits;
  bool operator==(const Tc& o) const { return frames == o.frames && userBits == o.userBits; }
};
void PrintTo(const Tc& t, std::ostream* os) { *os << "{" << t.frames << ", 0x" << std::hex << t.userBits << "}"; }

// libltc's reading of 16-bit LTC.
std::vector<Tc> libltcRead(std::vector<int16_t> s)
{
  LTCDecoder* d = ltc_decoder_create(1602, 32);
  std::vector<Tc> got;
  for (size_t at = 0; at < s.size(); at += 4000) {
    const size_t n = std::min<size_t>(4000, s.size() - at);
    ltc_decoder_write_s16(d, s.data() + at, n, ltc_off_t(at));
    LTCFrameExt fx;
    while (ltc_decoder_read(d, &fx)) {
      SMPTETimecode t = {};
      ltc_frame_to_time(&t, &fx.ltc, 0);
      got.push_back({countOf(t), uint32_t(ltc_frame_get_user_bits(&fx.ltc))});
    }
  }
  ltc_decoder_free(d);
  return got;
}

struct Regenerate {
  const char* name;
  uint32_t value;    // "SmpteAudioRegenerate"
  uint32_t signal;   // 0: 1080i 29.97
};

class KonaPlayLtc : public KonaRecAnc, public ::testing::WithParamInterface<Regenerate> {
protected:
  void open(uint32_t signal)
  {
    if (!signal) {
      ASSERT_NO_FATAL_FAILURE(openFirstChannel1080i(m_h, m_aja, m_b));
    } else {
      setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", signal);
      setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
      ASSERT_NO_FATAL_FAILURE(openOwner(m_h, m_aja, m_b));
    }
    ASSERT_NO_FATAL_FAILURE(driveByHand(m_b));
  }
};

} // namespace

// Pictures played with LTC from libltc in channel 1 (01:00:59;25 on, user
// bits of their own; the pictures' timecodes are others): with
// "SmpteAudioRegenerate" the LTC frame a picture's sound completes (the
// one before it: a frame ends with the first sound after it) gives the
// picture its timecode, counted on by one, and its user bits (so these are
// a frame late where they change), in the RP-188 LTC word. Regenerate 1
// renders that LTC anew into channel 1, other values leave the pair's LTC
// as it came; libltc reads the played channel 1 as the source's timecodes
// with those user bits. The first picture (no LTC read yet) keeps its own
// timecode, which is what it carries in LTC too.
TEST_P(KonaPlayLtc, PlayedPairsLtcIsReadIntoTheTimecode)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEncodeChannel", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioRegenerate", GetParam().value);
  ASSERT_NO_FATAL_FAILURE(open(GetParam().signal));
  ASSERT_EQ(m_aja->m_smpteDecodeChannel, 1u);
  // Above 30 frames a second an LTC frame spans two pictures.
  const int step = GetParam().signal ? 2 : 1;
  stepTimingClock(m_b->m_framePeriodUs.load());
  MEDIACMD c;
  mcmdBuildSetItem(&c, 8, int32_t(kDf));
  avSetMode(&m_h, &c);

  constexpr int kFrames = 12;
  const uint32_t start = countOf("01:00:59;25");
  const uint32_t own = countOf("00:10:00;00");
  auto userBitsFor = [](int k) { return 0x1A2B3C00u + uint32_t(k) * 0x01000011u; };
  LTCEncoder* e = ltc_encoder_create(48000, 30000.0 / 1001, LTC_TV_525_60, 0);
  SMPTETimecode t = timecodeOf(start);
  ltc_encoder_set_timecode(e, &t);
  std::vector<std::vector<int16_t>> source;
  for (int n = 0; n < kFrames; ++n) {
    ltc_encoder_set_user_bits(e, userBitsFor(n));
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    const int k = ltc_encoder_get_bufferptr(e, &buf, 1);
    std::vector<int16_t> s(size_t(std::max(k, 0)));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((int(buf[i]) - 128) * 256);
    source.push_back(s);
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
  // Each LTC frame's sound over its `step` pictures.
  std::vector<std::vector<int16_t>> blocks;
  for (const auto& s : source) {
    const size_t half = step == 2 ? s.size() / 2 : s.size();
    blocks.emplace_back(s.begin(), s.begin() + ptrdiff_t(half));
    if (step == 2) blocks.emplace_back(s.begin() + ptrdiff_t(half), s.end());
  }
  const int pictures = int(blocks.size());
  for (int n = 0; n < pictures; ++n) {
    const std::vector<int16_t>& s = blocks[size_t(n)];
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(kPicture)), 0u);
    memset(f->data, n, kPicture);
    f->length = uint32_t(kPicture);
    f->frameNumber = n;
    f->tc1 = uint32_t(step) * own + uint32_t(n);
    f->ub1 = 0x55660000u;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, 1602 * 8), 0u);
      memset(a->data, 0, 1602 * 8);
      a->length = uint32_t(s.size() * 8);
      if (p == 0) {
        int32_t* d = reinterpret_cast<int32_t*>(a->data);
        for (size_t i = 0; i < s.size(); ++i) d[2 * i] = int32_t(uint32_t(uint16_t(s[i])) << 16);
      }
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
  }
  ASSERT_GE(libltcRead([&] {
              std::vector<int16_t> all;
              for (const auto& s : source) all.insert(all.end(), s.begin(), s.end());
              return all;
            }())
                .size(),
            size_t(kFrames - 1))
      << "libltc reads its own LTC";

  initMediaCmd(&c, 2);
  avSetMode(&m_h, &c);
  for (int k = 0; k < pictures + 4; ++k) {
    BoardSimTick();
    m_b->PlayStep();
  }
  std::vector<SimFrame> out;
  for (int o = 1; o <= 4 && out.empty(); ++o) out = m_dev->OutputDump(o);
  std::vector<int16_t> ch1;
  int sent = 0;
  for (const SimFrame& f : out) {
    if (f.video.empty() || f.audio.empty()) continue;   // the still before play
    const int n = sent++;
    if (n >= pictures) break;
    // The picture follows the card's vertical interval, sent black ahead of it.
    ASSERT_GT(f.video.size(), size_t(m_aja->m_vbiBytes)) << n;
    EXPECT_EQ(f.video[m_aja->m_vbiBytes], uint8_t(n));
    ASSERT_EQ(f.audio.size() / 16, blocks[size_t(n)].size()) << n;
    // The LTC frame of the picture (the RP-188 word's count).
    const int k = n / step;
    uint32_t ub = 0;
    const uint32_t tc = rp188Count(f.atc[0], &ub);
    if (k == 0) {
      EXPECT_EQ(Tc({tc, ub}), Tc({own, 0x55660000u})) << n;
    } else {
      EXPECT_EQ(Tc({tc, ub}), Tc({start + uint32_t(k), userBitsFor(k - 1)})) << n;
    }
    std::vector<int16_t> played(f.audio.size() / 16);
    for (size_t i = 0; i < played.size(); ++i) played[i] = int16_t(f.audio[i * 16] >> 16);
    // Regenerate 1 renders its own waveform; the others pass the source's.
    if (k > 0) {
      if (GetParam().value == 1) EXPECT_NE(played, blocks[size_t(n)]) << n;
      else EXPECT_EQ(played, blocks[size_t(n)]) << n;
    }
    ch1.insert(ch1.end(), played.begin(), played.end());
  }
  ASSERT_EQ(sent, pictures);
  const std::vector<Tc> got = libltcRead(ch1);
  ASSERT_GE(got.size(), size_t(kFrames - 1));
  EXPECT_EQ(got[0], Tc({own, 0x55660000u}));
  const bool anew = GetParam().value == 1;
  for (size_t n = 1; n < got.size(); ++n)
    EXPECT_EQ(got[n], Tc({start + uint32_t(n), userBitsFor(int(n) - (anew ? 1 : 0))})) << n;
}

INSTANTIATE_TEST_SUITE_P(Regenerate, KonaPlayLtc,
                         ::testing::Values(Regenerate{"RendersAnew", 1, 0}, Regenerate{"PassesTheSource", 2, 0},
                                           Regenerate{"RendersAnewAt5994", 1, 0x2210903Bu},
                                           Regenerate{"PassesTheSourceAt5994", 2, 0x2210903Bu}),
                         [](const ::testing::TestParamInfo<Regenerate>& i) { return std::string(i.param.name); });

// With the interval in the card's buffer but not kept as picture, a
// capture hands on its picture alone once the interval's lines are read:
// film data read there or not ("RP215EncodeLine", the active data mask),
// the VBI channel on or off, the data starts after the interval bytes, the
// picture as fed, and the film data was still read from the interval.
TEST_F(KonaRecAnc, TheIntervalIsReadThenThePictureGoesOnAlone)
{
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_FALSE(m_b->IsVancActive());
  const uint32_t vbi = m_aja->m_vbiBytes;
  ASSERT_EQ(vbi, m_b->m_vancLines * kLineBytes);
  const uint32_t picture = uint32_t(std::abs(m_aja->m_vid.bmi.height)) * kLineBytes;
  ASSERT_LE(picture + vbi, m_frameBytes);
  ASSERT_NO_FATAL_FAILURE(startRecord());
  const struct {
    const char* name;
    uint32_t vbiChannel, encodeLine, activeData;
  } rows[] = {
      {"no film-data line", 1, 0xFFFFFFFFu, 1},
      {"no film-data line, data channel off", 1, 0xFFFFFFFFu, 0},
      {"a film-data line read", 1, 6, 1},
      {"a film-data line, data channel off", 1, 6, 0},
      {"VBI channel off", 0, 0xFFFFFFFFu, 1},
      {"VBI channel off, a film-data line read", 0, 6, 1},
  };
  int n = 0;
  for (const auto& r : rows) {
    m_aja->m_enableVbiVideoChannel = r.vbiChannel;
    m_aja->m_rp215EncodeLine = r.encodeLine;
    m_aja->m_activeData = r.activeData;
    SimFrame f = frameWith({{6, 0x51, 0x01, filmTransfer(n)}});
    for (size_t i = vbi; i < f.video.size(); ++i) f.video.writable()[i] = uint8_t(i * 7 + size_t(n));
    ++n;
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr) << r.name;
    ASSERT_EQ(v->length, picture) << r.name;
    EXPECT_EQ(memcmp(v->data, f.video.data() + vbi, v->length), 0) << r.name;
    EXPECT_EQ(m_b->ancState().rp215Length != 0, r.encodeLine == 6 && r.activeData == 1) << r.name;
    avFreeFrame(&m_h, 1, 1, v);
  }
}

namespace {

// libltc's LTC of `count` frames from `start`, one block of sound a frame,
// with the user bits `ub(k)`.
template <class UserBits>
std::vector<std::vector<int16_t>> libltcFrames(uint32_t start, int count, UserBits ub)
{
  LTCEncoder* e = ltc_encoder_create(48000, 30000.0 / 1001, LTC_TV_525_60, 0);
  SMPTETimecode t = timecodeOf(start);
  ltc_encoder_set_timecode(e, &t);
  std::vector<std::vector<int16_t>> out;
  for (int n = 0; n < count; ++n) {
    ltc_encoder_set_user_bits(e, ub(n));
    ltc_encoder_encode_frame(e);
    ltcsnd_sample_t* buf = nullptr;
    const int k = ltc_encoder_get_bufferptr(e, &buf, 1);
    std::vector<int16_t> s(size_t(std::max(k, 0)));
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((int(buf[i]) - 128) * 256);
    out.push_back(s);
    ltc_encoder_inc_timecode(e);
  }
  ltc_encoder_free(e);
  return out;
}

} // namespace

// A channel that records while it plays ("SimultaneousRecordPlay", command
// 20) reads LTC in both directions at once: channel 1 of the input carries
// one libltc signal (00:20:00;00 on), channel 1 of the played pair another
// (01:00:59;25 on, regenerated). Each side reads its own: the recorded
// frames' timecode 1 is the input's LTC frame (+1: a frame completes with
// the sound after it), the played frames' RP-188 LTC word is the played
// pair's, and libltc reads the rendered channel as the played timecodes.
// (The simulated card circulates a channel one way at a time, so each
// played picture's timecode step runs by hand between two record steps.)
TEST_F(KonaPlayLtc, RecordingWhilePlayingReadsEachSidesLtc)
{
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEnabled", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioEncodeChannel", 1);
  setDword(KVCFG_XJQ_ADVANCED_DEVIO, "SmpteAudioRegenerate", 1);
  ASSERT_NO_FATAL_FAILURE(open(0));
  ASSERT_EQ(m_aja->m_smpteDecodeChannel, 1u);
  m_b->m_simultaneousRecPlay = 1;
  stepTimingClock(m_b->m_framePeriodUs.load());
  MEDIACMD c;
  mcmdBuildSetItem(&c, 8, int32_t(kDf));
  avSetMode(&m_h, &c);
  mcmdBuildSetItem(&c, 7, 4);   // timecode 1 from the LTC in sound
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_aja->m_tcSource, 4u);

  constexpr int kFrames = 12;
  const uint32_t played = countOf("01:00:59;25"), input = countOf("00:20:00;00");
  auto playedUb = [](int k) { return 0x1A2B3C00u + uint32_t(k) * 0x01000011u; };
  auto inputUb = [](int k) { return 0x90000000u + uint32_t(k); };
  const std::vector<std::vector<int16_t>> out = libltcFrames(played, kFrames, playedUb);
  const std::vector<std::vector<int16_t>> in = libltcFrames(input, kFrames, inputUb);

  // Play (its masks are those the record while playing sets up from), then
  // record on top of it.
  initMediaCmd(&c, 2);
  c.flags = MCMDF_MASKS;
  c.videoMask = 0xFFFFFFFFu;
  c.dataMask = 1;
  avSetMode(&m_h, &c);
  initMediaCmd(&c, 20);
  c.flags = MCMDF_MASKS;
  c.dataMask = 1;
  avSetMode(&m_h, &c);
  ASSERT_EQ(m_b->m_transportMode.load(), 20);
  tickToRecordStart(m_b, false);

  const ULWord ltcIndex = NTV2ChannelToTimecodeIndex(m_b->m_channel, true);
  ASSERT_LT(ltcIndex, kNTV2TimecodeIndexes);
  std::vector<int16_t> rendered;
  for (int n = 0; n < kFrames; ++n) {
    // The played picture: its own timecode, the pair's LTC in channel 1 of
    // the card's 16.
    const std::vector<int16_t>& o = out[size_t(n)];
    std::vector<int32_t> mix(o.size() * 16, 0);
    for (size_t i = 0; i < o.size(); ++i) mix[i * 16] = int32_t(uint32_t(uint16_t(o[i])) << 16);
    DFRAME pv = {};
    pv.frameNumber = n;
    pv.tc1 = countOf("00:10:00;00") + uint32_t(n);
    AUTOCIRCULATE_TRANSFER x;
    m_b->PlayTimecode(&pv, x, mix.data(), o.size());
    if (n >= 1) {
      EXPECT_EQ(Tc({pv.tc1, pv.ub1}), Tc({played + uint32_t(n), playedUb(n - 1)})) << "played frame " << n;
      const NTV2_RP188& e = x.acOutputTimeCodes[ltcIndex];
      const uint32_t atc[3] = {e.fDBB, e.fLo, e.fHi};
      uint32_t ub = 0;
      const uint32_t tc = rp188Count(atc, &ub);
      EXPECT_EQ(Tc({tc, ub}), Tc({played + uint32_t(n), playedUb(n - 1)})) << "played frame " << n;
    }
    for (size_t i = 0; i < o.size(); ++i) rendered.push_back(int16_t(mix[i * 16] >> 16));

    // The recorded picture.
    SimFrame f;
    f.video.assign(kPicture, uint8_t(n));
    f.audio.assign(in[size_t(n)].size() * 16, 0);
    for (size_t i = 0; i < in[size_t(n)].size(); ++i)
      f.audio[i * 16] = int32_t(uint32_t(uint16_t(in[size_t(n)][i])) << 16);
    DFRAME* v = capture(f);
    ASSERT_NE(v, nullptr) << n;
    // (The reader locks on within the first two frames.)
    if (n >= 2) {
      EXPECT_EQ(Tc({v->tc1, v->ub1}), Tc({input + uint32_t(n), inputUb(n - 1)})) << "recorded frame " << n;
    }
    avFreeFrame(&m_h, 1, 1, v);
  }
  const std::vector<Tc> got = libltcRead(rendered);
  ASSERT_GE(got.size(), size_t(kFrames - 1));
  for (size_t k = 1; k < got.size(); ++k) EXPECT_EQ(got[k], Tc({played + uint32_t(k), playedUb(int(k) - 1)})) << k;
}
