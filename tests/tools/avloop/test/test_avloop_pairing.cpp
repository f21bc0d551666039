// avloop's pairing of a recorded picture with its sound, on the marks the
// boards write: every record goes with its own picture whichever of the
// two queues is read first and however many passes ahead they are.
#include <gtest/gtest.h>

#include <vector>

#include "../soundpairing.h"

using namespace avloop;

namespace {

struct Pass {
  PictureMark picture;
  bool sound;
  PictureMark soundMark;
};

// A record pass every 33 ms from frame 100: `stills` silent cued stills,
// then `frames` with sound, marked the way `how` says.
std::vector<Pass> passes(SoundNumbering how, int stills, int frames)
{
  std::vector<Pass> out;
  int heard = 0;
  for (int i = 0; i < stills + frames; ++i) {
    Pass p{{100 + i, 5000u + 33u * uint32_t(i)}, i >= stills, {0, 0}};
    if (p.sound) {
      if (how == SoundNumbering::Picture) p.soundMark = p.picture;
      else p.soundMark = {100 + heard, i ? out.back().picture.ms : 4967u};
      ++heard;
    }
    out.push_back(p);
  }
  return out;
}

TEST(AvLoopSoundPairing, EachRecordMatchesOnlyItsOwnPicture)
{
  struct Case {
    const char* name;
    SoundNumbering how;
    int stills, frames;
  };
  const Case cases[] = {
      {"picture numbers, no still", SoundNumbering::Picture, 0, 6},
      {"picture numbers, one still", SoundNumbering::Picture, 1, 6},
      {"picture numbers, thirty stills", SoundNumbering::Picture, 30, 6},
      {"own count, no still", SoundNumbering::Own, 0, 6},
      {"own count, one still", SoundNumbering::Own, 1, 6},
      {"own count, thirty stills", SoundNumbering::Own, 30, 6},
  };
  for (const Case& c : cases) {
    const std::vector<Pass> ps = passes(c.how, c.stills, c.frames);
    // Any record against any picture: whichever a queue holds when a
    // picture is read (sound of passes far ahead, or left from before).
    for (size_t s = 0; s < ps.size(); ++s) {
      if (!ps[s].sound) continue;
      for (size_t i = 0; i < ps.size(); ++i) {
        const PictureMark* prev = i ? &ps[i - 1].picture : nullptr;
        const SoundMatch want = s == i ? SoundMatch::Take : s > i ? SoundMatch::Later : SoundMatch::Stale;
        EXPECT_EQ(int(matchSound(c.how, ps[i].picture, prev, ps[s].soundMark)), int(want))
            << c.name << ": sound of pass " << s << " at picture " << i;
      }
    }
  }
}

TEST(AvLoopSoundPairing, MarksAcrossTheMillisecondWrap)
{
  const PictureMark prev{7, 0xFFFFFFF0u}, pic{8, 0x11u};
  EXPECT_EQ(int(matchSound(SoundNumbering::Own, pic, &prev, {0, 0xFFFFFFF0u})), int(SoundMatch::Take));
  EXPECT_EQ(int(matchSound(SoundNumbering::Own, pic, &prev, {0, 0x11u})), int(SoundMatch::Later));
  EXPECT_EQ(int(matchSound(SoundNumbering::Own, pic, &prev, {0, 0xFFFFFFD0u})), int(SoundMatch::Stale));
}

} // namespace
