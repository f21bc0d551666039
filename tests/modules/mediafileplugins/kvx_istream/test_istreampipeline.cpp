#include <gtest/gtest.h>

#include <string>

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
  EXPECT_EQ(t.InitMuxer(), -883);  // muxing is the plug-in's writer's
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

}  // namespace
