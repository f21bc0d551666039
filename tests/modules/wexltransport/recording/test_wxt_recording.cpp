// The MXF capture sink's hand-over to the host for the flavours whose
// writers are not installed (AS-02, type 201; the open writer's MPEG-2
// form, type 73), seen through a plug-in that records the calls: the
// description, every picture's bytes in order (ffmpeg's "-c copy" bytes of
// the source) and each picture's share of sound (ffmpeg's decode of the
// source from the first picture's time).
#include <gtest/gtest.h>

#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "decodecheck.h"
#include "plugin_test_util.h"
#include "wexlmxfsink.h"

namespace {

std::string Ffmpeg(const std::string& args) { return "ffmpeg -nostdin -v error -y " + args; }

std::vector<std::string> Lines(const std::string& s)
{
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(WxtRecording, MxfFlavoursHandTheHostPicturesWithTheirShareOfSound)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "no ffmpeg";
  pt::TempDir dir;
  const struct {
    const char* name;
    const char* extension;
    const char* coding;  // ffmpeg's encoders
    unsigned type;
    const char* video;   // the description's line
  } rows[] = {{"as02", ".mxf-as02", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 2 -c:a aac", 201,
               "video h264 320x240 25/1"},
              {"open", ".mxf-open", "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2 -b:a 192k", 73,
               "video mpg2 320x240 25/1"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string src = dir.file(std::string(r.name) + ".ts");
    ASSERT_EQ(pt::run(Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=550:sample_rate=48000 "
                             "-t 4 -map 0:v -map 1:a " + std::string(r.coding) + " -ac 2 -f mpegts '" + src + "'")),
              0);
    const std::string asked = dir.file(std::string(r.name) + r.extension), calls = dir.file(std::string(r.name) + ".mxf");
    {
      wexl::MxfCaptureSink sink(asked);
      const std::vector<uint8_t> bytes = pt::readFile(src);
      for (size_t at = 0; at < bytes.size(); at += 1316)
        sink.AddData(bytes.data() + at, std::min<size_t>(1316, bytes.size() - at));
      sink.CloseCapture();
      EXPECT_EQ(sink.ErrorCode(), 0);
      EXPECT_EQ(sink.WrittenPath(), calls);
    }
    const std::vector<std::string> lines = Lines(pt::runText("cat '" + calls + "'"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "open " + std::to_string(r.type));
    EXPECT_EQ(lines[1], r.video);
    // Sound goes into 24-bit AES3 tracks whatever the source's depth.
    EXPECT_EQ(lines[2], "audio 48000 2 24");
    // Pictures in the order received, each followed by its 1,920 samples.
    size_t pictures = 0, sounds = 0;
    for (size_t i = 3; i < lines.size(); ++i) {
      if (lines[i].rfind("picture ", 0) == 0) {
        EXPECT_EQ(lines[i].rfind("picture " + std::to_string(pictures) + " ", 0), 0u) << lines[i];
        ++pictures;
      } else {
        EXPECT_EQ(lines[i], "sound 1920 3");
        EXPECT_EQ(sounds + 1, pictures) << "sound line " << i << " does not follow its picture";
        ++sounds;
      }
    }
    EXPECT_EQ(pictures, 100u);
    EXPECT_EQ(sounds, pictures);
    const std::string es = dir.file(std::string(r.name) + ".ref.es");
    ASSERT_EQ(pt::run(Ffmpeg("-i '" + src + "' -map 0:v -c copy -f rawvideo '" + es + "'")), 0);
    EXPECT_EQ(pt::readFile(calls + ".es"), pt::readFile(es));
    const std::vector<uint8_t> pcm = pt::readFile(calls + ".pcm");
    ASSERT_EQ(pcm.size(), pictures * 1920 * 8);
    std::vector<int32_t> deep(pcm.size() / 4);
    memcpy(deep.data(), pcm.data(), pcm.size());
    // 16-bit sources fill the top of each 32-bit word and leave the rest 0.
    std::vector<int16_t> got(deep.size());
    for (size_t i = 0; i < deep.size(); ++i) {
      ASSERT_EQ(deep[i] & 0xFFFF, 0) << "sample " << i;
      got[i] = int16_t(deep[i] >> 16);
    }
    const std::vector<int16_t> ref = DecodedSound(src);
    const long shift = lround((StartTime(src, "v:0") - StartTime(src, "a:0")) * 48000);
    const size_t overlap = std::min(got.size() / 2, ref.size() / 2 - size_t(std::max(shift, 0L)));
    ASSERT_GT(overlap, 48000u);
    EXPECT_EQ(FirstSoundDifference(ref, got, shift, 0, overlap - 2048), -1) << "shift " << shift;
  }
}

}  // namespace
