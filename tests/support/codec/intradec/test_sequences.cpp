// Streams as they come from muxers and edits: the encoder's SEI before the
// first sequence parameter set (a remux of an MP4 into Annex B), and
// sequences of another size or bit depth joined in the middle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "idec_decode.h"

using namespace idectest;

namespace {

const char kX264[] = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=";

// An x264 stream of `size` and pixel format with B pictures.
std::string ipbStream(const char* size, const char* pixFmt, int frames)
{
  return madeStream(std::string(kX264) + size + ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " +
                    pixFmt + " -c:v libx264 -threads 1 -preset veryfast -x264-params bframes=2:ref=3 "
                    "-fflags +bitexact -f h264 {out}");
}

// Frame `k` of ffmpeg's decode `want` of pictures of `frameBytes` each.
Bytes frameOf(const Bytes& want, size_t frameBytes, size_t k)
{
  return Bytes(want.begin() + (long)(k * frameBytes), want.begin() + (long)((k + 1) * frameBytes));
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRepetitions = 4, kToolRepetitions = 3;
#else
constexpr int kRepetitions = 100, kToolRepetitions = 20;
#endif

} // namespace

// An MP4 of x264 remuxed to Annex B puts x264's user-data SEI (and the
// picture timing of an HRD stream) before the parameter sets: such a file
// opens, and every frame equals ffmpeg's.
TEST(IntradecSequences, RemuxWithTheEncodersSeiFirstDecodesAsFfmpegs)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string remux = " -fflags +bitexact {out}.mov && ffmpeg -hide_banner -loglevel error -y -i {out}.mov "
                            "-c copy -bsf:v h264_mp4toannexb -f h264 {out} && rm -f {out}.mov";
  const std::string plain = madeStream(std::string(kX264) + "176x144:rate=25 -frames:v 8 -c:v libx264 -threads 1 "
                                       "-preset veryfast -x264-params bframes=2" + remux);
  const std::string hrd = madeStream(std::string(kX264) + "176x144:rate=25 -frames:v 12 -c:v libx264 -threads 1 "
                                     "-preset veryfast -b:v 300k -maxrate 300k -bufsize 600k "
                                     "-x264-params nal-hrd=vbr:bframes=2:pic-struct=1" + remux);
  for (const std::string& path : {plain, hrd}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    const Bytes data = bytesOf(path);
    ASSERT_GT(data.size(), 5u);
    ASSERT_EQ(data[4] & 0x1F, 6) << "the remux no longer puts an SEI first";
    const Bytes want = ffmpegFrames(path);
    IdecDecodeCall call{};
    call.data = data.data();
    call.size = (uint32_t)data.size();
    IdecStreamInfo info;
    ASSERT_EQ(idecGetStreamInfo(&call, &info), 0u);
    EXPECT_EQ(info.width, 176);
    EXPECT_EQ(info.height, 144);
    const size_t pictures = want.size() / (176 * 144 * 3 / 2);
    expectFramesAsFfmpegs(data, want, pictures, {1, 4});
  }
}

// A sequence of another size or bit depth between two copies of a stream:
// every picture of the first copy is delivered, equal to ffmpeg's, before
// the error, and the second copy decodes whole after it; no copy into the
// caller's frame runs on after a call, at any worker count, again and again.
TEST(IntradecSequences, SizeOrDepthChangeMidStreamDeliversEveryPictureBeforeTheError)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string base = ipbStream("320x240", "yuv420p", 12);
  ASSERT_FALSE(base.empty());
  const Bytes whole = bytesOf(base);
  const Bytes want = ffmpegFrames(base);
  struct Change {
    const char* what;
    std::string path;
  };
  const Change changes[] = {
      {"size", ipbStream("176x144", "yuv420p", 6)},
      {"depth", ipbStream("320x240", "yuv420p10le", 6)},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.path.empty());
    Bytes s = whole;
    const Bytes o = bytesOf(c.path);
    s.insert(s.end(), o.begin(), o.end());
    s.insert(s.end(), whole.begin(), whole.end());
    for (uint8_t workers : {1, 4, 8, 15}) {
      SCOPED_TRACE(workers);
      for (int rep = 0; rep < kRepetitions; ++rep) {
        SCOPED_TRACE(rep);
        const DecodeRun run = decodeAll(s, workers, 0, nullptr, true);
        ASSERT_EQ(run.openResult, 0u);
        ASSERT_TRUE(run.ended);
        const size_t frameBytes = run.frameBytes;
        const size_t per = want.size() / frameBytes;
        ASSERT_EQ(per, 12u);
        size_t frames = 0, errors = 0, framesBeforeError = 0;
        for (const Delivery& d : run.out) {
          if (d.status & IDEC_STATUS_ERROR) {
            if (!errors++) framesBeforeError = frames;
            continue;
          }
          ASSERT_LT(frames, 2 * per);
          ASSERT_TRUE(d.frame == frameOf(want, frameBytes, frames % per)) << "delivered picture " << frames;
          ++frames;
        }
        ASSERT_EQ(frames, 2 * per);
        ASSERT_GE(errors, 1u);
        ASSERT_EQ(framesBeforeError, per);
      }
    }
  }
}

#ifdef IDECDUMP
// The same at 1080p through idecdump, which feeds the file in pieces of
// 64 KiB: the delivery of a picture this large is shared by the workers in
// bands, and a band copied behind a call that has returned would write
// through the frame pointer it cleared. Its frame checksums are ffmpeg's of
// both copies at 8 and 15 workers, and it ends by itself (no signal, no
// sanitizer report; 1 only for the pictures of the other sequence).
TEST(IntradecSequences, SizeOrDepthChangeThroughIdecdumpGivesEveryFrameOfBothCopies)
{
  LUMRIX_NEED_TOOLS("ffmpeg");
  const std::string base = ipbStream("1920x1080", "yuv420p", 8);
  ASSERT_FALSE(base.empty());
  const auto want = framemd5Hashes(lumrixtest::run("ffmpeg -hide_banner -loglevel error -i '" + base +
                                                   "' -f framemd5 -"));
  ASSERT_EQ(want.size(), 8u);
  for (const char* other : {"size", "depth"}) {
    SCOPED_TRACE(other);
    const std::string o = std::string(other) == "size" ? ipbStream("1280x720", "yuv420p", 4)
                                                       : ipbStream("1920x1080", "yuv420p10le", 4);
    ASSERT_FALSE(o.empty());
    const std::string joined = workDir() + "/joined-" + other + ".h264";
    {
      std::ofstream out(joined, std::ios::binary);
      for (const std::string& part : {base, o, base}) out << lumrixtest::slurp(part);
      ASSERT_TRUE(out.good());
    }
    for (const char* workers : {"8", "15"}) {
      SCOPED_TRACE(workers);
      for (int rep = 0; rep < kToolRepetitions; ++rep) {
        const std::string out = lumrixtest::run(std::string("'") + IDECDUMP + "' -f -t " + workers + " '" + joined +
                                                "' 2>/dev/null; echo \"exit $?\"");
        ASSERT_NE(out.find("\nexit "), std::string::npos);
        const int status = atoi(out.c_str() + out.rfind("exit ") + 5);
        ASSERT_LE(status, 1) << "idecdump ended with " << status << " in repetition " << rep;
        const auto got = framemd5Hashes(out.substr(0, out.rfind("exit ")));
        ASSERT_EQ(got.size(), 2 * want.size()) << "repetition " << rep;
        for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k % want.size()]) << "frame " << k;
      }
    }
  }
}
#endif
