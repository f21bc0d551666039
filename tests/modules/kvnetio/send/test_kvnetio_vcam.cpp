// The virtual camera: pictures handed to a sender as 'yuv2' are found in
// the camera's shared-memory section as ffmpeg's yuyv422 of the same
// source frame, each with its own first pair of sound, and the section is
// the user's alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "configscratch.h"
#include "framemem.h"
#include "kvnetio.h"
#include "plugin_test_util.h"
#include "toolrun.h"
#include "xjqrecords.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 240, kFrames = 8;
constexpr uint32_t kPicture = kWidth * kHeight * 2;
constexpr uint32_t kPairBytes = 48000 / 25 * 4;
constexpr uint32_t kSection = 70916224;

uint32_t word(const uint8_t* base, uint32_t offset)
{
  uint32_t v;
  memcpy(&v, base + offset, 4);
  return v;
}

}  // namespace

TEST(NetIOVirtualCamera, SectionHoldsFfmpegYuyvOfEachFrameAndItsFirstPair)
{
  if (!pt::haveFfmpeg()) PT_SKIP_WITHOUT_TOOL() << "ffmpeg";
  lumrixtest::ConfigScratch config{"k80-vcam"};
  pt::TempDir dir;
  const std::string src = "-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                          ":rate=25 -frames:v " + std::to_string(kFrames);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y " + src + " -pix_fmt uyvy422 -f rawvideo '" + dir.file("in.uyvy") + "'"), 0);
  // ffmpeg's own repacking of the same pictures is the reference.
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s " + std::to_string(kWidth) + "x" +
                    std::to_string(kHeight) + " -i '" + dir.file("in.uyvy") + "' -pix_fmt yuyv422 -f rawvideo '" +
                    dir.file("want.yuyv") + "'"),
            0);
  ASSERT_EQ(pt::run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*620*t):s=48000' "
                    "-t 0.32 -c:a pcm_s16le -f s16le '" + dir.file("tone.s16") + "'"), 0);
  const std::vector<uint8_t> in = pt::readFile(dir.file("in.uyvy")), want = pt::readFile(dir.file("want.yuyv")),
                             tone = pt::readFile(dir.file("tone.s16"));
  ASSERT_EQ(in.size(), size_t(kPicture) * kFrames);
  ASSERT_EQ(want.size(), in.size());
  ASSERT_GE(tone.size(), size_t(kPairBytes) * kFrames);

  // A section of this run's own, not the desktop's camera.
  const std::string name = "/lumrix-vcam-test-" + std::to_string(getpid());
  setenv("LUMRIX_VCAM_SECTION", name.c_str(), 1);
  // A section left readable by all (and too small) by an earlier writer is
  // made the user's own and grown.
  const int old = shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(old, 0);
  fchmod(old, 0666);
  close(old);
  IpFlowConfig flow{};
  snprintf(flow.destinationIp, sizeof flow.destinationIp, "vcam://camera");
  XJQVIDEO vid{};
  vid.bmi.size = sizeof(vid.bmi);
  vid.bmi.width = kWidth;
  vid.bmi.height = kHeight;
  vid.bmi.bitCount = 16;
  vid.bmi.compression = vid.fccHandler = XJQ_FCC('y', 'u', 'v', '2');
  vid.bmi.sizeImage = kPicture;
  vid.rate = 25;
  vid.scale = 1;
  XJQAUDIO aud{};
  xjqAudioInitPcm(&aud, 48000, 2, 16);
  NetIOSenderHandle* h = kvnetioCreateSender(&flow, nullptr, nullptr, NETIO_VCAM, &vid, &aud, nullptr);
  ASSERT_TRUE(h);

  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, off_t(kSection));
  auto* base = static_cast<const uint8_t*>(mmap(nullptr, kSection, PROT_READ, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(base, MAP_FAILED);
  EXPECT_EQ(word(base, 2048 + 4), kPicture);
  EXPECT_EQ(word(base, 2048 + 8), kWidth);
  EXPECT_EQ(word(base, 2048 + 12), kHeight);
  EXPECT_EQ(word(base, 2048 + 16), 8u);
  EXPECT_EQ(word(base, 2048 + 20), 25u);
  EXPECT_EQ(word(base, 2048 + 24), 1u);
  EXPECT_EQ(word(base, 2048 + 28), XJQ_FCC('Y', 'U', 'Y', '2'));

  const uint8_t* picture = base + 9216;
  const uint8_t* sound = picture + kPicture;
  for (uint32_t i = 0; i < kFrames; ++i) {
    DFRAME* f = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kPicture, sizeof(DFRAME), &f), 0);
    memcpy(f->data, in.data() + size_t(i) * kPicture, kPicture);
    f->length = kPicture;
    DFRAME* a = nullptr;
    ASSERT_EQ(DFrameMem(DFM_ALLOC_HEAP, kPairBytes, sizeof(DFRAME), &a), 0);
    memcpy(a->data, tone.data() + size_t(i) * kPairBytes, kPairBytes);
    a->length = kPairBytes;
    EXPECT_EQ(kvnetioAddAudio(h, a, 0, 1), 0);
    EXPECT_EQ(kvnetioAddVideo(h, f, 1), 0);
    // Until the next frame comes the camera shows this one (repeated at the
    // rate), its sound behind it.
    const uint8_t* wantPicture = want.data() + size_t(i) * kPicture;
    const uint8_t* wantSound = tone.data() + size_t(i) * kPairBytes;
    const bool shown = lumrixtest::waitFor(
        [&] {
          return memcmp(picture, wantPicture, kPicture) == 0 && word(base, 8192 + 4) == kPairBytes &&
                 memcmp(sound, wantSound, kPairBytes) == 0;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(shown) << "frame " << i;
  }
  EXPECT_EQ(word(base, 8192 + 8), 48000u);
  EXPECT_EQ(word(base, 8192 + 12), 16u);
  EXPECT_EQ(word(base, 8192 + 16), 2u);
  EXPECT_EQ(word(base, 8192 + 20), kPairBytes / 4);
  EXPECT_NE(word(base, 2048), 0u);  // the time of the last frame
  EXPECT_EQ(kvnetioCloseSender(h), 0);
  munmap(const_cast<uint8_t*>(base), kSection);
  shm_unlink(name.c_str());
  unsetenv("LUMRIX_VCAM_SECTION");
}
