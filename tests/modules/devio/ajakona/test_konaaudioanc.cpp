// Ancillary data carried in an audio pair of an AJA capture, on a simulated
// KONA 4 at 1080i 29.97 in 10 bits with 24-bit sound, the record step
// driven by hand: sox's tones on eight channels, one pair overwritten with
// a 24-bit data burst that carries the bytes; what avGetRecFrame gives as
// the frame's ancillary data equals the bytes fed, and the tone pairs equal
// sox's samples.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ajastore.h"
#include "ancwords.h"
#include "avframequeue.h"
#include "devio.h"
#include "dframe.h"
#include "konaanc.h"
#include "toolrun.h"
#include "vclock.h"

using namespace boardsim;
using namespace ajatest;

namespace {

constexpr int kChannels = 8;
constexpr size_t kSamplesPerFrame = 1601;
constexpr uint32_t kLineBytes = 5120;

// A data burst of `payload` in 24-bit words written over channels
// (2 * pair, 2 * pair + 1) of interleaved 32-bit samples from sample
// `first` on: preamble 0x96F872 0xA54E1F, the burst info (data type 29,
// 24-bit mode, error flag on request), the length in bits, the payload
// three bytes a word, most significant first, the last word zero-padded.
void embed(std::vector<int32_t>& audio, size_t first, int pair, const std::vector<uint8_t>& payload,
           bool errorFlag = false, uint32_t lengthBits = 0)
{
  std::vector<uint32_t> w = {0x96F872u, 0xA54E1Fu, 29u | 2u << 5 | (errorFlag ? 0x80u : 0u),
                             lengthBits ? lengthBits : uint32_t(payload.size() * 8)};
  for (size_t i = 0; i < payload.size(); i += 3) {
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v |= uint32_t(i + k < payload.size() ? payload[i + k] : 0) << (16 - 8 * k);
    w.push_back(v);
  }
  for (size_t k = 0; k < w.size(); ++k) {
    const size_t at = (first + k / 2) * kChannels + size_t(2 * pair) + k % 2;
    if (at < audio.size()) audio[at] = int32_t(w[k] << 8);
  }
}

std::vector<uint8_t> bytesOf(size_t n, int seed)
{
  std::vector<uint8_t> b(n);
  uint32_t x = 0x9E3779B9u * uint32_t(seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    b[i] = uint8_t(x >> 24);
  }
  if (n > 2) b[0] = 0x00, b[n - 1] = 0xFF;
  return b;
}

class KonaAudioAnc : public KonaByHandTest {
protected:
  void SetUp() override
  {
    AjaStoreTest::SetUp();
    setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 1);
    setDword(KVCFG_XJQ_INTERNAL0, "AudioBits", 24);
    setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "EAudioDataChannel", 0x0C);
    addBoard();
  }
  void open()
  {
    ASSERT_NO_FATAL_FAILURE(openByHand());
    ASSERT_EQ(m_aja->EAudioDataChannel, 0x0Cu);
    ASSERT_EQ(m_aja->m_audioBits, 24u);
    // No film-data line: the audio pairs are the frame's ancillary source.
    m_aja->m_rp215EncodeLine = 0xFFFFFFFFu;
    m_frameBytes = m_b->m_frameBufferBytes ? m_b->m_frameBufferBytes : m_b->m_pictureBytes;
    ASSERT_NO_FATAL_FAILURE(startRecord());
  }
  // Records one frame (picture f, the samples given); the frame and the
  // recorded samples of the first four pairs, interleaved like the feed.
  DFRAME* capture(SimFrame f, const std::vector<int32_t>& audio, std::vector<int32_t>* recorded)
  {
    f.audio = audio;
    f.audioChannels = kChannels;
    m_dev->FeedInput(1, {f});
    BoardSimTick();
    EXPECT_EQ(m_b->RecordStep(), 0);
    DFRAME* v = nullptr;
    if (avGetRecFrame(&m_h, 1, 1, &v) != 0) return nullptr;
    recorded->assign(audio.size(), 0);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      if (avGetRecFrame(&m_h, 3u << (2 * p), 0, &a) != 0 || !a) continue;
      // 16-bit pairs (16-bit sound) come back in the upper halves.
      const bool narrow = m_aja->m_audioBits == 16;
      const int32_t* s = reinterpret_cast<const int32_t*>(a->data);
      const int16_t* h = reinterpret_cast<const int16_t*>(a->data);
      for (size_t i = 0; p < 4 && i < a->length / (narrow ? 4 : 8) && i < audio.size() / kChannels; ++i)
        for (size_t side = 0; side < 2; ++side)
          (*recorded)[i * kChannels + 2 * p + side] =
              narrow ? int32_t(uint32_t(uint16_t(h[2 * i + side])) << 16) : s[2 * i + side];
      avFreeFrame(&m_h, 3u << (2 * p), 0, a);
    }
    return v;
  }
  SimFrame picture(bool caption) const
  {
    SimFrame f;
    f.video.assign(m_frameBytes, 0);
    if (caption) {
      const std::vector<uint8_t> cdp = {0x96, 0x69, 0x10, 0x4F, 0x77, 0x00, 0x00, 0x72, 0xE1, 0xFC, 0x80, 0x80};
      uint8_t* line = f.video.writable() + size_t(9) * kLineBytes;
      uint32_t i = 0;
      for (uint16_t w : ancWords(0x61, 0x01, cdp)) setLuma(line, i++, w);
    }
    return f;
  }
  uint32_t m_frameBytes = 0;
};

} // namespace

// Each row: the "EAudioDataChannel" mask, the pair the burst is in, its
// bytes and where in the frame it starts, what is wrong with it, whether
// the picture carries a caption packet; whether the frame's ancillary data
// is the bytes fed.
TEST_F(KonaAudioAnc, RecordedAncillaryDataEqualsWhatThePairCarried)
{
  LUMRIX_NEED_TOOLS("sox");
  // sox's tones, eight 32-bit channels at 48 kHz, as many frames as rows.
  const std::string raw = lumrixtest::runBytes(
      "sox -n -r 48000 -b 32 -e signed-integer -c 8 -t raw - synth 1 sine 440 sine 523 sine 659 sine 784 "
      "sine 880 sine 988 sine 1047 sine 1175 gain -3");
  ASSERT_NO_FATAL_FAILURE(open());
  struct Row {
    const char* name;
    uint32_t mask;
    int pair;            // 0-3, -1 none
    size_t bytes, first;
    bool errorFlag = false, cut = false, caption = false;
    uint32_t audioBits = 24;
    bool read;
    bool filmLine = false;   // the film data's line is known
  };
  const Row rows[] = {
      {"pair 2, 200 bytes at the frame's start", 0x0C, 1, 200, 0, false, false, false, 24, true},
      {"pair 2, 1 byte mid-frame", 0x0C, 1, 1, 700, false, false, false, 24, true},
      {"pair 2, 1024 bytes", 0x0C, 1, 1024, 3, false, false, false, 24, true},
      {"pair 2, 1025 bytes: too long", 0x0C, 1, 1025, 0, false, false, false, 24, false},
      {"pair 2, cut by the frame's end", 0x0C, 1, 600, 1500, false, true, false, 24, false},
      {"pair 2 with its error flag", 0x0C, 1, 64, 0, true, false, false, 24, false},
      {"pairs 1 and 2 named, the burst in pair 2", 0x0F, 1, 300, 10, false, false, false, 24, true},
      {"pair 3 named, the burst in pair 2", 0x30, 1, 300, 10, false, false, false, 24, false},
      {"pair 3", 0x30, 2, 99, 40, false, false, false, 24, true},
      {"pair 4, bit 7 alone", 0x80, 3, 512, 0, false, false, false, 24, true},
      {"no burst", 0x0F, -1, 0, 0, false, false, false, 24, false},
      {"beside a caption packet", 0x0C, 1, 250, 0, false, false, true, 24, true},
      {"pair 2 named, the burst in pair 1", 0x0C, 0, 128, 0, false, false, false, 24, false},
      {"16-bit sound", 0x0C, 1, 250, 0, false, false, false, 16, false},
      {"a known film-data line", 0x0C, 1, 250, 0, false, false, false, 24, false, true},
  };
  const size_t frameValues = kSamplesPerFrame * kChannels;
  ASSERT_GE(raw.size() / 4, frameValues * (sizeof rows / sizeof rows[0]));
  int n = 0;
  uint32_t ownerLength = 0;
  for (const Row& r : rows) {
    m_aja->EAudioDataChannel = r.mask;
    m_aja->m_audioBits = r.audioBits;
    m_b->ancState().rp215Line = r.filmLine ? 6 : -1;
    // 16-bit sound or a film-data line: no pair is tried, the owner's copy stays.
    const bool tried = r.audioBits > 16 && !r.filmLine;
    std::vector<int32_t> tones(frameValues);
    memcpy(tones.data(), raw.data() + size_t(n++) * frameValues * 4, frameValues * 4);
    std::vector<int32_t> audio = tones;
    const std::vector<uint8_t> fed = bytesOf(r.bytes, n);
    if (r.pair >= 0) embed(audio, r.first, r.pair, fed, r.errorFlag);
    std::vector<int32_t> recorded;
    DFRAME* v = capture(picture(r.caption), audio, &recorded);
    ASSERT_NE(v, nullptr) << r.name;
    // The pairs themselves come through as fed: tones and burst alike (at
    // 16 bits their upper halves).
    std::vector<int32_t> want = audio;
    if (r.audioBits == 16)
      for (int32_t& w : want) w = int32_t(uint32_t(w) & 0xFFFF0000u);
    EXPECT_EQ(recorded, want) << r.name;
    const KonaAncState& s = m_b->ancState();
    if (r.read) {
      ASSERT_NE(v->aux, nullptr) << r.name;
      ASSERT_EQ(v->auxSize, fed.size()) << r.name;
      EXPECT_EQ(std::vector<uint8_t>(v->aux, v->aux + v->auxSize), fed) << r.name;
      EXPECT_TRUE(v->flags & AV_FRAME_ADD_ANC) << r.name;
      ASSERT_EQ(s.audioAncLength, fed.size()) << r.name;
      EXPECT_EQ(std::vector<uint8_t>(s.audioAnc.begin(), s.audioAnc.begin() + s.audioAncLength), fed) << r.name;
      if (r.caption) {
        // The caption packet and its list stay; the bytes go to the area's end.
        EXPECT_EQ(v->captionFlags, 0x21000u) << r.name;
        EXPECT_EQ(v->captionLength, 7u + 12u) << r.name;
        EXPECT_EQ(v->aux, v->caption + DFRAME_CAPTION_BYTES - 1024) << r.name;
      } else {
        EXPECT_EQ(v->aux, v->caption) << r.name;
        EXPECT_EQ(v->captionLength, fed.size()) << r.name;
      }
    } else {
      EXPECT_EQ(v->aux, nullptr) << r.name;
      EXPECT_EQ(v->auxSize, 0u) << r.name;
      EXPECT_FALSE(v->flags & AV_FRAME_ADD_ANC) << r.name;
      EXPECT_EQ(s.audioAncLength, tried ? 0u : ownerLength) << r.name;
    }
    ownerLength = s.audioAncLength;
    avFreeFrame(&m_h, 1, 1, v);
  }
  m_b->ancState().rp215Line = -1;
}

// Channel 1 plays frames whose pair 2 carries a burst (a different one each
// frame, sox's tones on the other pairs) out of SDI output 1, cabled back
// to SDI input 2, which channel 2 records: each recorded frame's ancillary
// data is the bytes its played pair carried, and every pair is sample-equal
// to what was played.
TEST_F(KonaAudioAnc, PlayedPairsAncillaryDataIsRecordedOnTheSecondChannel)
{
  LUMRIX_NEED_TOOLS("sox");
  constexpr int kFrames = 4;
  const std::string raw = lumrixtest::runBytes(
      "sox -n -r 48000 -b 32 -e signed-integer -c 8 -t raw - synth 0.2 sine 440 sine 523 sine 659 sine 784 "
      "sine 880 sine 988 sine 1047 sine 1175 gain -3");
  const size_t frameValues = kSamplesPerFrame * kChannels;
  ASSERT_GE(raw.size() / 4, frameValues * kFrames);
  setDword(KVCFG_XJQ_INTERNAL0, "VerticalBlankEnabled", 0);
  setDword(KVCFG_XJQ_INTERNAL0, "SignalFormat", 0x1380B21Du);
  setDword(KVCFG_XJQ_INTERNAL0, "Bits", 10);
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "UseBothBoardChannels", 1);
  m_h = avOpen(1, 0xFFFF, 0, nullptr, nullptr, 0, nullptr);
  AvHandle* rec = avOpen(1, 0xFFFF, 1, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(m_h, nullptr);
  ASSERT_NE(rec, nullptr);
  CKonaBoard* player = dynamic_cast<CAjaKona*>(m_h->videoBoards[0])->Board(0);
  CAjaKona* recOwner = dynamic_cast<CAjaKona*>(rec->videoBoards[0]);
  CKonaBoard* recorder = recOwner->Board(0);
  ASSERT_NE(player->m_channel, recorder->m_channel);
  ASSERT_EQ(recOwner->EAudioDataChannel, 0x0Cu);
  ASSERT_EQ(recOwner->m_audioBits, 24u);
  stepTimingClock(recOwner->m_sys.framePeriodUs);
  BoardSimCable(0, int(player->m_channel) + 1, 0, int(recorder->m_channel) + 1);
  ASSERT_EQ(player->SetChannelDirection(0, true), 0);
  ASSERT_EQ(recorder->SetChannelDirection(1, true), 0);
  startPlayAndRecord(player, recorder, &rec);
  if (HasFatalFailure()) {
    avClose(&rec);
    return;
  }
  const uint32_t frameBytes = player->m_frameBufferBytes ? player->m_frameBufferBytes : player->m_pictureBytes;
  std::vector<std::vector<uint8_t>> fed;
  std::vector<std::vector<int32_t>> played;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<int32_t> audio(frameValues);
    memcpy(audio.data(), raw.data() + size_t(n) * frameValues * 4, frameValues * 4);
    fed.push_back(bytesOf(size_t(100 + 300 * n), 50 + n));
    embed(audio, size_t(17 * n), 1, fed.back());
    played.push_back(audio);
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, frameBytes), 0u);
    memset(f->data, 0x40, frameBytes);
    f->length = frameBytes;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, uint32_t(kSamplesPerFrame * 8)), 0u);
      int32_t* s = reinterpret_cast<int32_t*>(a->data);
      for (size_t i = 0; i < kSamplesPerFrame; ++i) {
        s[2 * i] = p < 4 ? audio[i * kChannels + 2 * p] : 0;
        s[2 * i + 1] = p < 4 ? audio[i * kChannels + 2 * p + 1] : 0;
      }
      a->length = uint32_t(kSamplesPerFrame * 8);
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
  }
  // Play, tick, record: a frame sent on one tick is captured on the next.
  int recorded = 0;
  for (int t = 0; t < kFrames + 3; ++t) {
    player->PlayStep();
    BoardSimTick();
    if (recorder->RecordStep() == 0) ++recorded;
  }
  EXPECT_EQ(recorded, kFrames);
  for (int n = 0; n < kFrames && n < recorded; ++n) {
    DFRAME* v = nullptr;
    ASSERT_EQ(avGetRecFrame(&rec, 1, 1, &v), 0u) << n;
    ASSERT_NE(v->aux, nullptr) << "frame " << n;
    EXPECT_EQ(std::vector<uint8_t>(v->aux, v->aux + v->auxSize), fed[size_t(n)]) << "frame " << n;
    avFreeFrame(&rec, 1, 1, v);
    for (uint32_t p = 0; p < 4; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetRecFrame(&rec, 3u << (2 * p), 0, &a), 0u) << n;
      const int32_t* s = reinterpret_cast<const int32_t*>(a->data);
      size_t differ = 0;
      for (size_t i = 0; i < kSamplesPerFrame; ++i)
        differ += s[2 * i] != played[size_t(n)][i * kChannels + 2 * p] ||
                  s[2 * i + 1] != played[size_t(n)][i * kChannels + 2 * p + 1];
      EXPECT_EQ(a->length, kSamplesPerFrame * 8) << "frame " << n << " pair " << p + 1;
      EXPECT_EQ(differ, 0u) << "frame " << n << " pair " << p + 1;
      avFreeFrame(&rec, 3u << (2 * p), 0, a);
    }
  }
  player->PlayStopCirc();
  avClose(&rec);
}
