// A real-time index beside a recording: while it says the recorder writes,
// the source is live and offers the index's frames less the last 100; once
// it says the recording is finished, its frame count is the length.
#include "realtimeindex.h"
#include "tsrfixtures.h"

namespace {

void WriteIndex(const std::string& path, const tsrfix::Facts& facts, uint32_t frames, bool close, RuZuvorFile** open)
{
  RuZuvorFile* x = ruZuvorOpen(path.c_str(), RUZUVOR_WRITE, nullptr);
  ASSERT_NE(x, nullptr);
  XJQBITMAPHEADER b{};
  b.size = 40;
  b.width = facts.width;
  b.height = facts.height;
  ASSERT_EQ(ruZuvorAddVideoTrack(x, &b, facts.scale, facts.rate, path.c_str(), 155), 0);
  int64_t first = facts.packets[0].pts;
  for (const auto& p : facts.packets) first = std::min<int64_t>(first, p.pts);
  for (uint32_t f = 0; f < frames; ++f)
    ASSERT_EQ(ruZuvorAddFrame(x, 0, f, 0, facts.packets[f].size, 0xFFFFFFFFu, 0, facts.packets[f].key ? 0x10000000u : 0,
                              0, 0, 0xFFFFFFFFu, 0, 0, uint64_t(f == 0 ? first : facts.packets[f].pts)),
              0);
  if (close) {
    ruZuvorClose(x);
    *open = nullptr;
  } else {
    ruZuvorWriteHeader(x, 1);
    *open = x;
  }
}

TEST(TsrRealtimeIndex, TheIndexSaysHowFarTheRecordingGot)
{
  const std::string src = tsrfix::Make(
      "rtin_src.ts", tsrfix::Ffmpeg(tsrfix::Source(8) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 0 -g 25 "
                                                        "-f mpegts {out}"));
  if (src.empty()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the clip";
  const tsrfix::Facts facts = tsrfix::Probe(src);
  ASSERT_GE(facts.packets.size(), 200u);
  pt::TempDir dir;
  const std::string ts = dir.file("rec.ts"), rtin = dir.file("rec.rtin");
  pt::run("cp '" + src + "' '" + ts + "'");
  // Still being written: 192 frames indexed (the header carries the count
  // from the 128th frame on).
  RuZuvorFile* writer = nullptr;
  WriteIndex(rtin, facts, 192, false, &writer);
  {
    pt::OpenedFile f(ts);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(f.sys.totalFrames, 192u - 100u);
    pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
    EXPECT_EQ(mfReadFrame(&f.h, 91, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 997u);
    EXPECT_EQ(mfReadFrame(&f.h, 10, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  }
  ruZuvorClose(writer);
  // Finished: the whole count.
  WriteIndex(rtin, facts, uint32_t(facts.packets.size()), true, &writer);
  pt::OpenedFile f(ts);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(f.sys.totalFrames, facts.packets.size());
  pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr));
  const uint32_t last = uint32_t(facts.packets.size() - 1);
  ASSERT_EQ(mfReadFrame(&f.h, last, 1, 1, MF_READ_VIDEO, rec.get(), nullptr), 0u);
  EXPECT_EQ(rec.rec.length, facts.packets[last].size);
}

}  // namespace
