// Files of many kinds made by ffmpeg, read through the FFmpeg bridge: the
// facts ffprobe gives, every picture in order and after jumps against
// ffmpeg's framemd5, the sound at random positions against ffmpeg's decode.
#include "bridge_util.h"

namespace {

struct Row {
  const char* name;    // file name; its extension picks the container
  uint32_t type;       // the bridge's file-type code
  const char* video;   // ffmpeg's video options
  const char* audio;   // ffmpeg's sound options, "" for none
  const char* size;
  const char* layout;  // ffmpeg's raw form of the delivered pictures
  // AC-3 decoders dither zero mantissas with noise from a generator started
  // with the decoder: a decoder started after a jump differs by that noise.
  int tolerance = 1;
  // ffmpeg's AAC encoder codes the silence after the tone's end as noise
  // (noise substitution), which the decoder draws from a generator started
  // with the decoder: after a jump it is other noise. The last frames are
  // left out.
  uint32_t unsettledTail = 0;
};

const char* const k8 = "-pix_fmt uyvy422";
const char* const k10 = "-c:v v210";

const Row kRows[] = {
  {"h264_aac.mkv", 187, "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p", "-c:a aac -b:a 128k", "320x240", k8, 1, 2048},
  {"hevc_flac.mkv", 187, "-c:v libx265 -x265-params log-level=none:keyint=15 -pix_fmt yuv420p", "-c:a flac", "320x240", k8},
  {"mpeg2_ac3.mkv", 187, "-c:v mpeg2video -g 12 -bf 2", "-c:a ac3 -b:a 192k", "320x240", k8, 2},
  {"vp8_vorbis.webm", 188, "-c:v libvpx -deadline realtime -cpu-used 8 -g 15", "-c:a libvorbis -q:a 4", "320x240", k8},
  {"vp9_opus.webm", 188, "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 15", "-c:a libopus -b:a 96k", "320x240", k8},
  {"av1_opus.webm", 188, "-c:v libaom-av1 -cpu-used 8 -row-mt 1 -g 15", "-c:a libopus -b:a 96k", "320x240", k8},
  {"flv1_mp3.flv", 137, "-c:v flv -g 12", "-c:a libmp3lame -b:a 128k -ar 44100", "320x240", k8},
  {"h264_aac.flv", 137, "-c:v libx264 -g 12 -pix_fmt yuv420p", "-c:a aac -b:a 128k -ar 44100", "320x240", k8, 1, 2048},
  {"mpeg2_pcm.gxf", 72, "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv420p", "-c:a pcm_s16le -ac 1", "720x576", k8},
  {"dv_pal.dv", 86, "-c:v dvvideo -pix_fmt yuv420p", "-c:a pcm_s16le -ar 48000", "720x576", k8},
  {"mpeg4_mp3.nut", 95, "-c:v mpeg4 -g 12 -bf 1", "-c:a libmp3lame -b:a 128k", "320x240", k8},
  {"ffv1_flac.nut", 95, "-c:v ffv1 -pix_fmt yuv422p", "-c:a flac", "320x240", k8},
  {"theora_vorbis.ogv", 129, "-c:v libtheora -q:v 6 -g 15", "-c:a libvorbis -q:a 4", "320x240", k8},
  {"wmv2_wma.wmv", 87, "-c:v wmv2 -g 12", "-c:a wmav2 -b:a 128k", "320x240", k8},
  {"msmpeg4_mp3.avi", 88, "-c:v msmpeg4 -g 12", "-c:a libmp3lame -b:a 128k", "320x240", k8},
  {"mjpeg_pcm.avi", 88, "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", "-c:a pcm_s16le", "320x240", k8},
  {"huffyuv_adpcm.avi", 88, "-c:v huffyuv -pix_fmt yuv422p", "-c:a adpcm_ms", "320x240", k8},
  {"h263_aac.3gp", 193, "-c:v h263 -g 12", "-c:a aac -b:a 64k -ar 48000 -ac 1", "352x288", k8, 1, 2048},
  {"mpeg1.mpg", 84, "-c:v mpeg1video -g 12 -bf 2", "", "320x240", k8},
  {"hevc_mp2.ts", 84, "-c:v libx265 -x265-params log-level=none:keyint=15 -pix_fmt yuv420p", "-c:a mp2 -b:a 192k", "320x240", k8},
  {"prores_pcm.mov", 86, "-c:v prores_ks -profile:v 2", "-c:a pcm_s24le", "320x240", k10},
  {"mpeg4_alaw.mov", 86, "-c:v mpeg4 -g 12 -bf 1", "-c:a pcm_alaw", "320x240", k8},
};

class BridgeTable : public ::testing::TestWithParam<Row> {};

TEST_P(BridgeTable, FactsPicturesAndSoundEqualFfmpegs)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  const Row& r = GetParam();
  const bool sound = *r.audio != 0;
  std::string args = "-f lavfi -i testsrc2=s=" + std::string(r.size) + ":r=25:d=2";
  if (sound) args += " -f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t)|0.3*sin(660*2*PI*t+1):s=48000:d=2'";
  args += std::string(" ") + r.video + " " + (sound ? r.audio : "-an");
  const std::string path = bt::fixture(r.name, args);
  if (path.empty()) PT_SKIP_WITHOUT_TOOL() << "this ffmpeg cannot make " << r.name;
  bt::Source s(path, r.type);
  ASSERT_NE(s.h, nullptr);

  // Facts.
  const std::string probe = pt::runText("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=width,height,nb_read_frames,r_frame_rate -of csv=p=0 " + bt::q(path));
  int w = 0, h = 0, fn = 0, fd = 1;
  unsigned frames = 0;
  ASSERT_EQ(sscanf(probe.c_str(), "%d,%d,%d/%d,%u", &w, &h, &fn, &fd, &frames), 5) << probe;
  EXPECT_EQ(s.vid.bmi.width, w);
  EXPECT_EQ(abs(s.vid.bmi.height), h);
  EXPECT_EQ(s.vid.length, frames);
  EXPECT_NEAR(double(s.vid.rate) / s.vid.scale, double(fn) / fd, 0.01);

  // Pictures: in order, then after jumps.
  const auto want = bt::framemd5(path, r.layout);
  ASSERT_EQ(want.size(), s.vid.length);
  for (uint32_t n = 0; n < s.vid.length; ++n) EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " in order";
  std::mt19937 rng(uint32_t(strlen(r.name)));
  for (int k = 0; k < 30; ++k) {
    const uint32_t n = std::uniform_int_distribution<uint32_t>(0, s.vid.length - 1)(rng);
    EXPECT_EQ(s.picture(n), want[n]) << "picture " << n << " after a jump";
  }

  if (!sound) return;
  int channels = 0;
  const auto ref = bt::decodeSound(path, &channels);
  ASSERT_GT(channels, 0);
  const uint32_t samples = uint32_t(ref.size() / size_t(channels));
  const std::string rate = pt::runText("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " +
                                       bt::q(path));
  EXPECT_EQ(s.aud.wfx.samplesPerSec, uint32_t(atoi(rate.c_str())));
  EXPECT_EQ(s.aud.length, samples);
  for (int k = 0; k < 50; ++k) {
    const uint32_t pos = std::uniform_int_distribution<uint32_t>(0, samples - 1601 - r.unsettledTail)(rng);
    EXPECT_LE(bt::soundError(s, ref, channels, pos, 1601), r.tolerance) << "sound at " << pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BridgeTable, ::testing::ValuesIn(kRows), [](const ::testing::TestParamInfo<Row>& i) {
  std::string n = i.param.name;
  for (char& ch : n)
    if (ch == '.') ch = '_';
  return n;
});

} // namespace
