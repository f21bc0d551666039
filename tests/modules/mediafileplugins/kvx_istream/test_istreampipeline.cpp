#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "programrun.h"
#include "toolrun.h"
#include "transcoder.h"

namespace {

TEST(IStreamPipeline, NetworkSourcesGiveTheSocketReaderAddressAndPort) {
  const struct {
    const char* source;
    const char* address;
    int32_t port;
  } cases[] = {
      {"udp://239.1.1.1:5000", "udp://239.1.1.1", 5000},
      {"udp://239.1.1.1", "udp://239.1.1.1", 1234},
      {"udp://239.1.1.1:0", "udp://239.1.1.1", 1234},
      {"HTTP://239.1.1.1", "HTTP://239.1.1.1", 80},
      {"http://239.1.1.1:8080", "http://239.1.1.1", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::string address;
    int32_t port = -1;
    transcoderSplitSource(c.source, &address, &port);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

struct PipelineFiles {
  lumrixtest::ProgramTempDir dir{"istream_pipe", "LUMRIX_KEEP_TEST_FILES"};
  std::string make(const std::string& name, const std::string& args) {
    const std::string path = dir / name;
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=1 -f lavfi -i "
                            "sine=sample_rate=48000:duration=1 " + args + " -y " + path;
    return system(cmd.c_str()) == 0 ? path : std::string();
  }
};

TEST(IStreamPipeline, MissingTracksTurnTheirOutputsOffAndEncodingNeedsAKnownType) {
  LUMRIX_NEED_TOOLS("ffmpeg");
  PipelineFiles f;
  const std::string both = f.make("both.vob", "-c:v mpeg2video -c:a mp2 -f vob");
  const std::string audioOnly = f.make("audio.mpg", "-vn -c:a mp2 -f mpeg");
  ASSERT_FALSE(both.empty());
  ASSERT_FALSE(audioOnly.empty());

  Transcoder t;
  TranscoderParams p;
  p.source = both;
  p.videoOutputType = 1;
  p.audioOutputType = 0x220;
  ASSERT_EQ(t.Init(p), 0);
  EXPECT_TRUE(t.Initialised());
  EXPECT_EQ(t.m_videoInfo.type, UMC::VIDEO_MPEG2);
  EXPECT_EQ(t.m_audioInfo.type, UMC::AUDIO_MPEG1_L2);
  EXPECT_NE(t.m_lpVideoDecoder, nullptr);
  EXPECT_NE(t.m_lpAudioDecoder, nullptr);
  EXPECT_EQ(t.m_lpAudioSplitter, t.m_lpVideoSplitter);  // one source

  p.source = audioOnly;
  ASSERT_EQ(t.Init(p), 0);
  EXPECT_EQ(t.m_params.videoOutputType, 0u);
  EXPECT_EQ(t.m_lpVideoDecoder, nullptr);
  EXPECT_NE(t.m_lpAudioDecoder, nullptr);

  // A separate audio source gets its own splitter.
  p.source = both;
  p.audioSource = audioOnly;
  ASSERT_EQ(t.Init(p), 0);
  EXPECT_NE(t.m_lpAudioSplitter, t.m_lpVideoSplitter);
  EXPECT_EQ(t.m_audioInfo.type, UMC::AUDIO_MPEG1_L2);

  // Encoding to a type no encoder serves.
  p.audioSource.clear();
  p.destination = f.dir / "out.mpg";
  p.videoOutputType = 261;
  EXPECT_EQ(t.Init(p), -899);
  EXPECT_EQ(t.SetupEncoderParams(), -879);
  EXPECT_EQ(t.SetupVideoEncoder(), -999);
  p.destination.clear();
  EXPECT_EQ(t.Init(p), 0);  // without a destination no encoder is made

  // The encoder parameters take the source's picture and sound; sound
  // asked for as type 0 is encoded as MPEG-2 layer 3.
  p.videoOutputType = UMC::VIDEO_MPEG2;
  p.audioOutputType = 0;
  ASSERT_EQ(t.Init(p), 0);
  EXPECT_EQ(t.SetupEncoderParams(), 0);
  EXPECT_EQ(t.m_videoEncoderParams.width, 176);
  EXPECT_EQ(t.m_videoEncoderParams.height, 144);
  EXPECT_DOUBLE_EQ(t.m_videoEncoderParams.frameRate, 25.0);
  EXPECT_GT(t.m_videoEncoderParams.bitRate, 0);
  EXPECT_EQ(t.SetupAudioEncoderParams(), 0);
  EXPECT_EQ(t.m_audioEncoderParams.type, 576u);
  EXPECT_EQ(t.m_audioEncoderParams.sampleRate, 48000);
  EXPECT_EQ(t.m_audioEncoderParams.bitRate, 256000);
  p.audioOutputType = 544;
  ASSERT_EQ(t.Init(p), 0);
  EXPECT_EQ(t.SetupAudioEncoderParams(), 0);
  EXPECT_EQ(t.m_audioEncoderParams.stereoMode, 2);
  EXPECT_EQ(t.m_audioEncoderParams.modeExtension, 1);
  p.destination = f.dir / "out.mpg";
  p.audioOutputType = 0x3F;
  p.videoOutputType = 0;
  EXPECT_EQ(t.Init(p), -899);
  EXPECT_EQ(t.SetupAudioEncoder(), -879);
  EXPECT_EQ(t.InitMuxer(), -999);  // no muxer for an unknown system type
  p.destination.clear();

  p.source = f.dir / "missing.vob";
  EXPECT_EQ(t.Init(p), -999);
  EXPECT_FALSE(t.Initialised());
}

// The descriptions come back only after a successful Init, and only for
// the tracks the source has.
TEST(IStreamPipeline, GetInfoGivesTheDescriptionsOfTheTracksThatExist) {
  LUMRIX_NEED_TOOLS("ffmpeg");
  PipelineFiles f;
  const std::string both = f.make("both.vob", "-c:v mpeg2video -c:a mp2 -f vob");
  const std::string audioOnly = f.make("audio.mpg", "-vn -c:a mp2 -f mpeg");
  ASSERT_FALSE(both.empty());
  ASSERT_FALSE(audioOnly.empty());
  Transcoder t;
  UMC::SplitterTrack v, a;
  EXPECT_EQ(t.GetInfo(&v, &a), -998);
  TranscoderParams p;
  p.source = both;
  p.videoOutputType = 1;
  p.audioOutputType = 0x220;
  ASSERT_EQ(t.Init(p), 0);
  ASSERT_EQ(t.GetInfo(&v, &a), 0);
  EXPECT_EQ(v.type, UMC::VIDEO_MPEG2);
  EXPECT_EQ(v.width, 176);
  EXPECT_EQ(v.height, 144);
  EXPECT_EQ(a.type, UMC::AUDIO_MPEG1_L2);
  EXPECT_EQ(a.sampleRate, 48000);
  p.source = audioOnly;
  ASSERT_EQ(t.Init(p), 0);
  UMC::SplitterTrack untouched;
  untouched.width = 7;
  ASSERT_EQ(t.GetInfo(&untouched, &a), 0);
  EXPECT_EQ(untouched.width, 7);
  EXPECT_EQ(untouched.type, 0u);
  EXPECT_EQ(a.type, UMC::AUDIO_MPEG1_L2);
}

// The run mode: the source decoded and encoded into the destination on the
// pipeline's three threads.
struct RunCase {
  const char* name;
  uint32_t systemType, videoType, audioType;
  const char* format;  // ffprobe's format_name
  const char* video;   // ffprobe's codec names
  const char* audio;
};

const RunCase kRuns[] = {
    {"run.mpg", 0x1280, UMC::VIDEO_MPEG2, 0x220, "mpeg", "mpeg2video", "mp2"},
    {"run.ts", 0x12C0, UMC::VIDEO_H264, 2048, "mpegts", "h264", "aac"},
};

// The first answer (a transport stream lists its streams under the program too).
std::string probe(const std::string& path, const std::string& what)
{
  const std::string t =
      lumrixtest::run("ffprobe -v error " + what + " -of default=nw=1:nk=1 " + lumrixtest::shellQuote(path));
  return t.substr(0, t.find('\n'));
}

std::vector<int16_t> sound(const std::string& path)
{
  const std::string b = lumrixtest::runBytes("ffmpeg -v error -i " + lumrixtest::shellQuote(path) +
                                            " -map 0:a:0 -ac 1 -f s16le -acodec pcm_s16le -");
  std::vector<int16_t> v(b.size() / 2);
  memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// Signal to noise of `got` against `ref` (dB) at the encoder delay that
// matches them best.
double soundSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, size_t n)
{
  double best = -1e9;
  for (size_t lag = 0; lag <= 4096 && lag + n <= got.size() && n <= ref.size(); ++lag) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; i += 4) {
      const double a = ref[i], d = a - got[i + lag];
      sig += a * a;
      err += d * d;
    }
    best = std::max(best, 10 * log10(sig / std::max(err, 1.0)));
  }
  return best;
}

TEST(IStreamPipelineRun, StartEncodesTheSourceIntoTheDestination) {
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir{"istream_run", "LUMRIX_KEEP_TEST_FILES"};
  const std::string src = dir / "src.vob";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25:duration=2 -f lavfi -i "
                    "'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t):s=48000:d=2' -c:v mpeg2video -b:v 6M "
                    "-c:a mp2 -b:a 256k -f vob -y " + lumrixtest::shellQuote(src)).c_str()),
            0);
  {
    Transcoder idle;
    EXPECT_EQ(idle.Start(), -998);  // not initialised
  }
  const std::vector<int16_t> ref = sound(src);
  ASSERT_GT(ref.size(), 48000u);
  for (const RunCase& c : kRuns) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    Transcoder t;
    TranscoderParams p;
    p.source = src;
    p.destination = out;
    p.videoOutputType = c.videoType;
    p.audioOutputType = c.audioType;
    p.outputSystemType = c.systemType;
    ASSERT_EQ(t.Init(p), 0);
    ASSERT_EQ(t.Start(), 0);
    t.Wait();
    EXPECT_FALSE(t.Failed());
    EXPECT_EQ(t.FramesEncoded(), 50);
    t.Close();
    EXPECT_EQ(probe(out, "-show_entries format=format_name"), c.format);
    EXPECT_EQ(probe(out, "-select_streams v:0 -show_entries stream=codec_name"), c.video);
    EXPECT_EQ(probe(out, "-select_streams a:0 -show_entries stream=codec_name"), c.audio);
    EXPECT_EQ(probe(out, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"), "50");
    // Picture n against the source's picture n; the sound against the source's.
    const std::string psnr = lumrixtest::run(
        "ffmpeg -i " + lumrixtest::shellQuote(out) + " -i " + lumrixtest::shellQuote(src) +
        " -lavfi '[0:v]setpts=N/(25*TB)[a];[1:v]setpts=N/(25*TB)[b];[a][b]psnr' -f null - 2>&1 | "
        "grep -o 'average:[0-9.inf]*' | cut -d: -f2");
    EXPECT_GE(atof(psnr.c_str()), 35.0) << psnr;
    const std::vector<int16_t> got = sound(out);
    EXPECT_GE(soundSnr(ref, got, 48000), 20.0);
  }
}

// Close while the threads run: they end at the stop flag and are joined,
// and what was encoded is a readable stream.
TEST(IStreamPipelineRun, CloseStopsTheThreadsAndKeepsWhatWasWritten) {
  LUMRIX_NEED_TOOLS("ffmpeg", "ffprobe");
  lumrixtest::ProgramTempDir dir{"istream_stop", "LUMRIX_KEEP_TEST_FILES"};
  const std::string src = dir / "long.vob";
  ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25:duration=20 -f lavfi -i "
                    "sine=sample_rate=48000:duration=20 -c:v mpeg2video -b:v 4M -c:a mp2 -f vob -y " +
                    lumrixtest::shellQuote(src)).c_str()),
            0);
  const std::string out = dir / "cut.mpg";
  Transcoder t;
  TranscoderParams p;
  p.source = src;
  p.destination = out;
  p.videoOutputType = UMC::VIDEO_MPEG2;
  p.audioOutputType = 0x220;
  p.outputSystemType = 0x1280;
  ASSERT_EQ(t.Init(p), 0);
  ASSERT_EQ(t.Start(), 0);
  EXPECT_TRUE(t.Running());
  ASSERT_TRUE(lumrixtest::waitFor([&] { return t.FramesEncoded() >= 10; }));
  t.Close();
  EXPECT_FALSE(t.Running());
  const int64_t encoded = t.FramesEncoded();
  EXPECT_LT(encoded, 500) << "the threads ran to the end of the source";
  EXPECT_EQ(probe(out, "-show_entries format=format_name"), "mpeg");
  EXPECT_EQ(probe(out, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames"),
            std::to_string(encoded));
}

}  // namespace
