// A recording opened between two of its writes (its recorder holds it
// open, and nothing is written while it opens): it is followed as growing,
// so its edge answers "not yet" (997), and once the recorder writes on the
// frames behind the old edge read as ffmpeg copies them.
#include <memory>

#include "tsrordinary.h"

namespace {

// Frame `i` into a buffer of the size of frame 0 (a size query answers 0
// past the offered length): the read's answer.
uint32_t Read(pt::OpenedFile& f, uint32_t i, std::vector<uint8_t>* out)
{
  pt::RawFrame rec(mfReadFrame(&f.h, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr) * 4);
  const uint32_t r = mfReadFrame(&f.h, i, 1, 1, MF_READ_VIDEO, rec.get(), nullptr);
  if (r == 0) out->assign(rec.buf.begin(), rec.buf.begin() + rec.rec.length);
  return r;
}

TEST(TsrLiveEdge, ARecordingOpenedBetweenWritesAnswersNotYetAtItsEdge)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string full = dir.file("full.ts");
  if (pt::run(tsrord::Ffmpeg(tsrord::Source(30) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 25 "
                                                  "-f mpegts '" + full + "'")) != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the recording";
  const tsrord::Facts want = tsrord::Probe(full, false);
  ASSERT_EQ(want.stored.size(), 750u);
  const std::vector<uint8_t> bytes = pt::readFile(full);
  // The first burst: a little over half of the file, ending inside a
  // packet; the recorder keeps the file open.
  const size_t first = bytes.size() / 2 / 188 * 188 + 100;
  const std::string path = dir.file("recording.ts");
  std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(path.c_str(), "wb"), fclose);
  ASSERT_NE(out, nullptr);
  fwrite(bytes.data(), 1, first, out.get());
  fflush(out.get());
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  const uint32_t edge = f.vid.length;
  ASSERT_GT(edge, 100u);
  ASSERT_LT(edge, 350u);  // the last 100 frames written are not offered yet
  std::vector<uint8_t> b;
  // Reads stay 30 frames behind the offered length of a growing file.
  ASSERT_EQ(Read(f, edge - 31, &b), 0u);
  EXPECT_EQ(tsrord::Canonical(b.data(), b.size()), want.stored[edge - 31]);
  // The edge: not yet, and again when asked again.
  EXPECT_EQ(Read(f, edge - 1, &b), 997u);
  EXPECT_EQ(Read(f, edge, &b), 997u);
  EXPECT_EQ(Read(f, edge + 50, &b), 997u);
  // The recorder writes the rest: the frames behind the old edge read.
  fwrite(bytes.data() + first, 1, bytes.size() - first, out.get());
  out.reset();
  for (uint32_t i = edge; i < edge + 60; ++i) {
    ASSERT_EQ(Read(f, i, &b), 0u) << "frame " << i;
    ASSERT_EQ(tsrord::Canonical(b.data(), b.size()), want.stored[i]) << "frame " << i;
  }
}

// A finished file is no recording, even one that ends inside a packet: its
// last frame reads and the frame after it is an error at once.
TEST(TsrLiveEdge, AFinishedFileEndsAtItsLastFrame)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const std::string made = dir.file("made.ts");
  if (pt::run(tsrord::Ffmpeg(tsrord::Source(25) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf 3 -g 25 "
                                                  "-f mpegts '" + made + "'")) != 0)
    PT_SKIP_WITHOUT_TOOL() << "ffmpeg could not make the file";
  const std::string path = dir.file("done.ts");
  ASSERT_TRUE(tsrord::Cut(made, path, 1, 0, pt::readFile(made).size() - 100));
  const tsrord::Facts want = tsrord::Probe(path, false);
  pt::OpenedFile f(path);
  ASSERT_NE(f.h, nullptr);
  ASSERT_EQ(f.vid.length, want.stored.size());
  std::vector<uint8_t> b;
  EXPECT_EQ(Read(f, f.vid.length - 1, &b), 0u);
  EXPECT_EQ(Read(f, f.vid.length, &b), 0xFFFFFFFFu);
}

}  // namespace
