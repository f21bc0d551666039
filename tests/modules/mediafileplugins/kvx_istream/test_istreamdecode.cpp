#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "istreamtestutil.h"
#include "programrun.h"
#include "toolrun.h"
#include "umc_splitter.h"
#include "umc_audio_decoder.h"
#include "umc_video_decoder.h"

namespace {

using namespace UMC;

std::string md5Hex(const std::vector<uint8_t>& b) {
  uint8_t d[16];
  av_md5_sum(d, b.data(), b.size());
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The md5 column of ffmpeg's framemd5 of the stream's pictures as UYVY.
std::vector<std::string> ffmpegFrames(const std::string& path) {
  std::istringstream in(lumrixtest::run("ffmpeg -v error -i " + path + " -map 0:v -pix_fmt uyvy422 -f framemd5 -"));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 2));
  }
  return out;
}

struct DecodeCase {
  const char* what;
  const char* ext;
  const char* args;
};

// Every picture of ffmpeg-made streams, decoded in order through the
// splitter and packed to UYVY, equals ffmpeg's own UYVY decode; the GOP
// timecode of the MPEG-2 stream is the one ffmpeg wrote.
TEST(IStreamVideoDecoder, PicturesEqualFfmpegsUyvyDecode) {
  LUMRIX_NEED_TOOLS("ffmpeg");
  const DecodeCase cases[] = {
      {"MPEG-2 PS 4:2:0 with timecode", "vob", "-c:v mpeg2video -g 12 -bf 2 -timecode 10:00:00:00 -f vob"},
      {"MPEG-2 4:2:2 elementary", "m2v", "-c:v mpeg2video -pix_fmt yuv422p -g 12 -f mpeg2video"},
      {"MPEG-1 system", "mpg", "-c:v mpeg1video -g 12 -f mpeg"},
      {"MPEG-4 part 2 elementary", "m4v", "-c:v mpeg4 -g 12 -bf 1 -f m4v"},
      {"H.264 elementary with B-pictures", "h264", "-c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p -f h264"},
  };
  lumrixtest::ProgramTempDir dir("istream_dec", "LUMRIX_KEEP_TEST_FILES");
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / (std::string("f.") + c.ext);
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=2 " + std::string(c.args) +
                      " -y " + path).c_str()), 0);
    const auto want = ffmpegFrames(path);
    ASSERT_EQ(want.size(), 50u);
    OpenedStream o;
    ASSERT_EQ(o.open(path), UMC_OK);
    Splitter& split = o.split;
    ASSERT_EQ(o.first(true), 0);
    VideoDecoder dec;
    ASSERT_EQ(dec.Init(split.Tracks()[0], 2), UMC_OK);
    const int w = 176, h = 144;
    std::vector<uint8_t> pic(size_t(w) * 2 * h);
    std::vector<std::string> got;
    VideoTimecode first;
    MediaData d;
    bool more = true;
    for (int guard = 0; guard < 1000; ++guard) {
      const MediaData* in = nullptr;
      if (more && split.GetNextData(0, &d) == UMC_OK) in = &d;
      else more = false;
      Status s;
      while ((s = dec.GetFrame(in, pic.data(), w * 2)) == UMC_OK) {
        if (got.empty()) first = dec.LastTimecode();
        got.push_back(md5Hex(pic));
        in = nullptr;
        if (more) break;  // one picture per sample while feeding
      }
      if (!more && s == UMC_ERR_END_OF_STREAM) break;
      ASSERT_TRUE(s == UMC_OK || s == UMC_ERR_NOT_ENOUGH_DATA || s == UMC_ERR_END_OF_STREAM) << s;
    }
    EXPECT_EQ(got, want);
    if (std::string(c.ext) == "vob") {
      ASSERT_TRUE(first.valid);
      EXPECT_EQ(first.hours, 10);
      EXPECT_EQ(first.minutes, 0);
      EXPECT_EQ(first.seconds, 0);
      EXPECT_EQ(first.frames, 0);
    }
  }
}

}  // namespace

namespace {

// The sound of program streams (MP2 and AC-3) decoded through the splitter
// equals ffmpeg's s16le decode sample for sample.
TEST(IStreamAudioDecoder, SoundEqualsFfmpegsS16Decode) {
  LUMRIX_NEED_TOOLS("ffmpeg");
  const struct {
    const char* what;
    const char* args;
  } cases[] = {{"MP2 stereo", "-c:a mp2 -ac 2"}, {"AC-3 5.1", "-c:a ac3 -ac 6"}};
  lumrixtest::ProgramTempDir dir("istream_dec", "LUMRIX_KEEP_TEST_FILES");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "a.vob";
    ASSERT_EQ(system(("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=1 -f lavfi -i "
                      "sine=frequency=440:sample_rate=48000:duration=1 -c:v mpeg2video " + std::string(c.args) +
                      " -f vob -y " + path).c_str()), 0);
    const std::string want = lumrixtest::runBytes("ffmpeg -v error -i " + path + " -map 0:a -f s16le -");
    ASSERT_FALSE(want.empty());
    OpenedStream o;
    ASSERT_EQ(o.open(path), UMC_OK);
    Splitter& split = o.split;
    const int a = o.first(false);
    ASSERT_GE(a, 0);
    for (size_t i = 0; i < split.Tracks().size(); ++i)
      if (int(i) != a) split.EnableTrack(uint32_t(i), false);
    AudioDecoder dec;
    ASSERT_EQ(dec.Init(split.Tracks()[a]), UMC_OK);
    std::vector<int16_t> pcm;
    MediaData d;
    while (split.GetNextData(uint32_t(a), &d) == UMC_OK) ASSERT_EQ(dec.Decode(&d, &pcm), UMC_OK);
    EXPECT_EQ(dec.Decode(nullptr, &pcm), UMC_ERR_END_OF_STREAM);
    ASSERT_EQ(pcm.size() * 2, want.size());
    EXPECT_EQ(memcmp(pcm.data(), want.data(), want.size()), 0);
  }
}

}  // namespace

// Caption triplets are taken only as far as the user data that carries
// them holds: a count larger than the bytes present (a cut or damaged
// picture) gives the whole triplets there and nothing read past them.
TEST(IStreamCaptionScan, ACountLargerThanItsUserDataTakesOnlyTheTripletsPresent) {
  // MPEG-2 user data: 00 00 01 B2 "GA94" 03, flags (process 0x40 | count),
  // a reserved byte, the triplets; then the next start code.
  auto mpeg2 = [](uint8_t count, size_t triplets, size_t extra) {
    std::vector<uint8_t> p = {0, 0, 1, 0xB2, 'G', 'A', '9', '4', 3, uint8_t(0x40 | count), 0xFF};
    for (size_t i = 0; i < triplets; ++i) p.insert(p.end(), {0xFC, uint8_t(0x10 + i), uint8_t(0x20 + i)});
    p.insert(p.end(), extra, 0xAB);
    p.insert(p.end(), {0, 0, 1, 0x00, 0x12, 0x34});  // the picture that follows
    return p;
  };
  // H.264 SEI: registered user data (type 4) whose declared size runs past
  // the unit.
  auto h264 = [](uint8_t size, uint8_t count, size_t triplets) {
    std::vector<uint8_t> p = {0, 0, 1, 0x06, 4, size, 0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 3, uint8_t(0x40 | count), 0xFF};
    for (size_t i = 0; i < triplets; ++i) p.insert(p.end(), {0xFC, uint8_t(0x10 + i), uint8_t(0x20 + i)});
    p.insert(p.end(), {0x80, 0, 0, 1, 0x01, 0x88});
    return p;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    bool h264;
    size_t want;  // triplets taken
  } cases[] = {
      {"whole", mpeg2(2, 2, 0), false, 2},
      {"count 31, two present", mpeg2(31, 2, 0), false, 2},
      {"count 5, a triplet and a half present", mpeg2(5, 1, 2), false, 1},
      {"count 3, no byte present", mpeg2(3, 0, 0), false, 0},
      {"sei whole", h264(16, 2, 2), true, 2},
      {"sei count 31, two present", h264(16, 31, 2), true, 2},
      {"sei size past the unit", h264(200, 31, 2), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly the bytes of the case on the heap: a read past them is
    // AddressSanitizer's to see.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.data.size()]);
    memcpy(bytes.get(), c.data.data(), c.data.size());
    std::vector<uint8_t> triplets;
    int afd = -1;
    UMC::ScanPictureCaptions(bytes.get(), c.data.size(), c.h264, &triplets, &afd);
    ASSERT_EQ(triplets.size(), 3 * c.want);
    for (size_t i = 0; i < c.want; ++i) {
      EXPECT_EQ(triplets[3 * i], 0xFC);
      EXPECT_EQ(triplets[3 * i + 1], 0x10 + i);
      EXPECT_EQ(triplets[3 * i + 2], 0x20 + i);
    }
  }
}
