// Held frames on an interlaced AJA channel (1080i 29.97, "UseFieldDup"
// on): the ffmpeg clip played through avPutPlayFrame on a simulated KONA 4,
// each frame shown several times. The card receives each frame as two
// field records: every showing of a field carries its rows doubled, equal
// to ffmpeg's field picture (-vf field), the leading field first (the later
// one backwards) for half the showings rounded up; the first field's first
// showing carries the first half of the frame's samples (ffmpeg's decode of
// the clip), the second field's first showing the rest, silence after.
#include "konaclip.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "deviostate.h"
#include "konaboard.h"
#include "toolrun.h"

using namespace boardsim;

namespace {

constexpr int kPlayed = 5;
constexpr size_t kLineBytes = 1920 / 6 * 16;   // v210

struct HeldCase {
  const char* name;
  int repeats;
  int32_t speed;
};

const HeldCase kHeldCases[] = {
    {"TwoShowings", 2, 32760},
    {"ThreeShowings", 3, 21840},
    {"FourShowings", 4, 16380},
    {"ThreeShowingsBackwards", 3, -21840},
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

// ffmpeg's field pictures (top or bottom, 540 lines of v210) of the clip's
// first `frames` frames, one after another.
std::string ffmpegFields(const lumrixtest::SimClip* s, int frames, const char* field)
{
  char dir[] = "/tmp/konaheldXXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string path = std::string(dir) + "/frames.v210";
  FILE* f = fopen(path.c_str(), "wb");
  bool ok = f != nullptr;
  for (int n = 0; ok && n < frames; ++n)
    ok = fwrite(s->video[size_t(n)].data(), 1, s->frameBytes, f) == s->frameBytes;
  if (f) ok = fclose(f) == 0 && ok;
  std::string out;
  if (ok)
    out = lumrixtest::runBytes("ffmpeg -v error -f v210 -s 1920x1080 -i " + path + " -vf field=" + field +
                               " -c:v v210 -f rawvideo -");
  unlink(path.c_str());
  rmdir(dir);
  return out;
}

class KonaHeldFields : public KonaClipTest, public ::testing::WithParamInterface<HeldCase> {
protected:
  void SetUp() override
  {
    KonaClipTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    driveByHand(m_b);
    m_aja->m_audioBits = 32;
  }
};

} // namespace

TEST_P(KonaHeldFields, EachFieldRecordIsFfmpegsFieldWithItsHalfOfTheSound)
{
  const HeldCase& c = GetParam();
  const lumrixtest::SimClip* s = clip();
  const std::string fields[2] = {ffmpegFields(s, kPlayed, "top"), ffmpegFields(s, kPlayed, "bottom")};
  const size_t fieldBytes = kLineBytes * 540;
  ASSERT_EQ(fields[0].size(), fieldBytes * kPlayed);
  ASSERT_EQ(fields[1].size(), fieldBytes * kPlayed);
  ASSERT_EQ(m_b->m_useFieldDup, 1u);
  ASSERT_EQ(m_b->m_dominantField, 0u);
  ASSERT_EQ(m_b->SetChannelDirection(0, true), 0);
  ASSERT_EQ(m_b->PlayStartCirc(), 0);
  DevioSetStateSpeed(&m_aja->m_state, c.speed);
  size_t at = 0;
  for (int n = 0; n < kPlayed; ++n) {
    DFRAME* f = nullptr;
    ASSERT_EQ(avGetPlayFrame(&m_h, 1, 1, &f, uint32_t(s->frameBytes)), 0u);
    ASSERT_NE(f, nullptr);
    memcpy(f->data, s->video[size_t(n)].data(), s->frameBytes);
    f->length = uint32_t(s->frameBytes);
    f->frameNumber = n;
    f->framesLeft = c.repeats;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 0), 0u);
    const uint32_t bytes = uint32_t(s->cadence[size_t(n)]) * 8;
    for (uint32_t p = 0; p < 8; ++p) {
      DFRAME* a = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 3u << (2 * p), 0, &a, bytes), 0u);
      memcpy(a->data, s->pairs[p].data() + at, bytes);
      a->length = bytes;
      ASSERT_EQ(avPutPlayFrame(&m_h, 3u << (2 * p), 0, &a, 0), 0u);
    }
    at += bytes;
  }
  // The leading field is the top one (rows 0, 2 ...); backwards the bottom.
  const int leading = c.speed < 0 ? 1 : 0;
  const int lead = (c.repeats + 1) / 2;
  const size_t showings = size_t(kPlayed * c.repeats);
  // The records the card is handed: the field each is, by its marks.
  std::vector<int> marked;
  for (size_t k = 0; k < showings; ++k) {
    ASSERT_EQ(m_b->PlayStep(), 0) << "showing " << k;
    const DFRAME* sent = m_b->m_lastPlayFrame;
    ASSERT_NE(sent, nullptr);
    const uint32_t mark = sent->positionFlags & 0x30000u;
    const uint32_t kind = sent->flags & 0x30000040u;
    marked.push_back(mark == 0x20000u && kind == 0x10000040u ? 1 : mark == 0x30000u && kind == 0x20000040u ? 2 : 0);
    BoardSimTick();
  }
  const std::vector<SimFrame> out = m_dev->OutputDump(3);
  ASSERT_EQ(out.size(), showings);
  const std::vector<SimFrame> frames = s->cableFrames();
  for (size_t k = 0; k < showings; ++k) {
    const int n = int(k) / c.repeats, showing = int(k) % c.repeats;
    const bool firstSent = showing < lead;
    const int field = firstSent ? leading : 1 - leading;   // 0 top, 1 bottom
    // The first field in time carries the first-field marks.
    EXPECT_EQ(marked[k], field == 0 ? 1 : 2) << "frame " << n << " showing " << showing;
    const SimFrame& got = out[k];
    ASSERT_GE(got.video.size(), kLineBytes * 1080) << "frame " << n;
    const uint8_t* want = reinterpret_cast<const uint8_t*>(fields[field].data()) + size_t(n) * fieldBytes;
    int badRow = -1;
    for (int row = 0; row < 1080 && badRow < 0; ++row)
      if (memcmp(got.video.data() + size_t(row) * kLineBytes, want + size_t(row / 2) * kLineBytes, kLineBytes) != 0)
        badRow = row;
    EXPECT_EQ(badRow, -1) << "frame " << n << " showing " << showing << " is not ffmpeg's "
                          << (field ? "bottom" : "top") << " field doubled";
    // Sound: the frame's samples split at the half, each half with its
    // field's first showing, in whole sample frames of 16 channels.
    const std::vector<int32_t>& clipSound = frames[size_t(n)].audio;
    const size_t samples = clipSound.size() / 16, half = samples / 2;
    std::vector<int32_t> sound(samples * 16, 0);
    if (showing == 0) std::copy(clipSound.begin(), clipSound.begin() + long(half * 16), sound.begin());
    else if (showing == lead) std::copy(clipSound.begin() + long(half * 16), clipSound.end(), sound.begin());
    EXPECT_TRUE(got.audio == sound) << "sound of frame " << n << " showing " << showing << " (" << got.audio.size()
                                    << " words)";
  }
  m_b->PlayStopCirc();
}

INSTANTIATE_TEST_SUITE_P(Held, KonaHeldFields, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& i) { return std::string(i.param.name); });
