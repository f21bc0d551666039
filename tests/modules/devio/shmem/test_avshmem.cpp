// The shared-memory board through avOpen, fed by a python3 writer of the
// section: pictures against ffmpeg's framemd5, pairs against sox remix,
// a change to 2160 v210 (its picture against ffmpeg's too), and headers
// that claim more than the section holds.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "avshmem.h"
#include "devio.h"
#include "deviomode.h"
#include "capturetest.h"
#include "fakeboard.h"
#include "framemem.h"
#include "toolrun.h"
#include "xjqutil.h"

namespace {

using lumrixtest::runBytes;

class ShMemTest : public DevioStoreTest {};

// Types 3 and 5 are the ones the two board tests below open. Type 6 has no tag and the answer is
// null, so a caller must check before building a string from it.
TEST(ShMemTags, NamesOfTheOpenTypes)
{
  EXPECT_STREQ(ShMemSectionTag(3), "OpenFX");
  EXPECT_STREQ(ShMemBoardName(3), "Pantrel OFX");
  EXPECT_STREQ(ShMemBoardName(5), "Pantrel Ar/Vr/3D");
  EXPECT_EQ(ShMemSectionTag(6), nullptr);
}

// Writer and board move in lockstep: one byte down the pipe, one picture taken and hashed, its
// sound awaited, then the next byte. No picture can be overtaken by a later one, which lets the
// test demand all 250 in order and a torn count of 0.
TEST_F(ShMemTest, WriterStreamMatchesFfmpegAndSox)
{
  CAPTURE_SKIP_WITHOUT("ffmpeg");
  CAPTURE_SKIP_WITHOUT("sox");
  CAPTURE_SKIP_WITHOUT("python3");
  const int kFrames = 250;
  char dir[] = "/tmp/shmemtest-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string audio = std::string(dir) + "/sound.raw";
  std::string synth = "sox -n -r 48000 -b 16 -e signed -c 8 -t raw '" + audio + "' synth 10.1";
  // A different tone on each channel, 300 to 1070 Hz in steps of 110, so swapped channels or pairs
  // fail the byte comparison.
  for (int ch = 0; ch < 8; ++ch) synth += " sine " + std::to_string(300 + 110 * ch);
  synth += " vol 0.5";
  ASSERT_EQ(system(synth.c_str()), 0);
  std::string pairsWant[4];
  for (int p = 0; p < 4; ++p) {
    pairsWant[p] = runBytes("sox -t raw -r 48000 -b 16 -e signed -c 8 '" + audio + "' -t raw - remix " +
                            std::to_string(2 * p + 1) + " " + std::to_string(2 * p + 2));
    // 250 frames of 1920 stereo samples at 4 bytes make 1,920,000 bytes; 10.1 seconds of sound
    // leave a little over.
    ASSERT_GE(pairsWant[p].size(), size_t(kFrames) * 1920 * 4);
  }
  const auto want = capturetest::framemd5("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                             std::to_string(kFrames) + " -pix_fmt uyvy422 -f framemd5 -");
  ASSERT_EQ(want.size(), size_t(kFrames));

  const std::string tag = "OpenFX";
  const std::string section = std::string(AV_SHMEM_IDENTIFIER) + tag;
  // A section left by an earlier run would be found at once and defeat the wait for the writer.
  unlink(("/dev/shm/" + section).c_str());
  LogCapture log;
  // Opened before the writer exists: it waits for the section.
  AvHandle* h = avOpen(1, 0xFF, AV_OPEN_NAME, const_cast<char*>(section.c_str()), nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->videoBoards[0], nullptr);
  ASSERT_EQ(h->videoBoards[0]->m_boardKind, DEVIO_KIND_SHMEM);
  CAVShMem* b = dynamic_cast<CAVShMem*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_type, 3u);
  MEDIACMD c;
  mcmdBuildGetItem(&c, 60002);
  avSetMode(&h, &c);
  char name[64] = {};
  DevioModeGetText(&c, 0, name, sizeof(name));
  EXPECT_STREQ(name, "Pantrel OFX");
  initMediaCmd(&c, 3);
  avSetMode(&h, &c);

  std::mutex pairLock;
  std::string pairsGot[4];
  // The reader thread runs already: its hooks and fields change and are
  // read under the board's lock.
  {
    const auto hold = b->HoldState();
    b->m_pairTap = [&](uint32_t p, const DFRAME* f) {
      // The tap appends while the test thread polls the same strings, so pairLock guards them. The
      // test thread never holds it together with the board's lock.
      std::lock_guard<std::mutex> g(pairLock);
      if (p < 4) pairsGot[p].append(reinterpret_cast<const char*>(f->data), f->length);
    };
  }

  FILE* writer = popen(("python3 '" SHM_WRITER "' '" + section + "' " + std::to_string(kFrames) + " '" + audio + "'").c_str(), "w");
  ASSERT_NE(writer, nullptr);
  auto stepWriter = [&] {
    fputc('.', writer);
    // The pipe stream is buffered: without the flush the byte would stay here and the waits below
    // would run out.
    fflush(writer);
  };
  for (int i = 0; i < kFrames; ++i) {
    stepWriter();
    DFRAME* f = nullptr;
    ASSERT_TRUE(lumrixtest::waitFor([&] { return avGetRecFrame(&h, 1, 1, &f) == 0 && f; }, std::chrono::seconds(30)))
        << "frame " << i;
    ASSERT_EQ(f->length, 1920u * 1080u * 2u);
    EXPECT_EQ(capturetest::md5Hex(f->data, f->length), want[size_t(i)]) << "frame " << i;
    avPutRecFrame(&h, 1, 1, f);
    // Its sound follows within the same pass.
    ASSERT_TRUE(lumrixtest::waitFor([&] {
      std::lock_guard<std::mutex> g(pairLock);
      // Frame 0 needs 7680 bytes of the last pair (1920 samples by 4 bytes), frame 1 needs 15360.
      // The other pairs' sizes are checked after the loop.
      return pairsGot[3].size() >= size_t(i + 1) * 7680;
    }));
  }
  for (int p = 0; p < 4; ++p) {
    std::lock_guard<std::mutex> g(pairLock);
    // An exact size catches a repeated or lost block, and it bounds the memcmp, since pairsWant
    // runs past the 10 seconds.
    ASSERT_EQ(pairsGot[p].size(), size_t(kFrames) * 7680) << "pair " << p;
    EXPECT_EQ(memcmp(pairsGot[p].data(), pairsWant[p].data(), pairsGot[p].size()), 0) << "pair " << p;
  }
  EXPECT_EQ(b->m_torn.load(), 0u);

  // 2160 v210: one change of format.
  char uhd[64];
  DevioSignalFormatName(vidGetSignalFormat(25, 1, 3840, 2160, 1), uhd, sizeof(uhd));
  stepWriter();
  DFRAME* f = nullptr;
  ASSERT_TRUE(lumrixtest::waitFor([&] { return avGetRecFrame(&h, 1, 1, &f) == 0 && f; }, std::chrono::seconds(30)));
  // v210 packs 48 pixels into 128 bytes, so 3840 pixels take 80 such groups: 10240 bytes a line,
  // 22,118,400 for the picture.
  EXPECT_EQ(f->length, 128u * 80u * 2160u);
  // Encoding to v210 makes ffmpeg hash the packed bytes, the form the board delivers, and not the
  // planar yuv422p10le ones.
  const auto uhdWant = capturetest::framemd5("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=3840x2160:rate=25 "
                                             "-frames:v 1 -pix_fmt yuv422p10le -c:v v210 -f framemd5 -");
  ASSERT_EQ(uhdWant.size(), 1u);
  EXPECT_EQ(capturetest::md5Hex(f->data, f->length), uhdWant[0]) << "2160 v210 picture";
  avPutRecFrame(&h, 1, 1, f);
  EXPECT_EQ(log.count(std::string("To ") + uhd), 1u);
  {
    const auto hold = b->HoldState();
    EXPECT_EQ(b->m_compressionSetting, 0x2000u);
    EXPECT_EQ(b->m_bits, 10u);
  }

  // A picture larger than the section, then 64 channels: refused, logged.
  stepWriter();
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_refused.load() >= 1; }));
  EXPECT_EQ(log.count("Shared memory header refused: picture bytes"), 1u);
  stepWriter();
  ASSERT_TRUE(lumrixtest::waitFor([&] { return b->m_refused.load() >= 2; }));
  EXPECT_EQ(log.count("Shared memory header refused: channels 64"), 1u);
  stepWriter();
  pclose(writer);
  {
    const auto hold = b->HoldState();
    // The tap refers to pairLock and pairsGot on this stack frame, so it is detached under the
    // board's lock before they go away.
    b->m_pairTap = nullptr;
  }
  avClose(&h);
  unlink(("/dev/shm/" + section).c_str());
  EXPECT_EQ(system((std::string("rm -rf '") + dir + "'").c_str()), 0);
}

// A picture rewritten while the board copies it is dropped; the next
// stamp's picture is the one delivered.
TEST_F(ShMemTest, TornPictureIsDroppedAndTheNextOneTaken)
{
  const std::string section = std::string(AV_SHMEM_IDENTIFIER) + "ArVr3D";
  const std::string path = "/" + section;
  shm_unlink(path.c_str());
  // O_EXCL after the unlink guarantees a new section, and ftruncate fills it with zeros, so the
  // stamp at 2048 reads 0 until the test sets it.
  const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, SHMEM_SECTION_BYTES), 0);
  uint8_t* v = static_cast<uint8_t*>(mmap(nullptr, SHMEM_SECTION_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  close(fd);
  ASSERT_NE(v, MAP_FAILED);
  auto put = [&](uint32_t offset, uint32_t value) {
    // The release store keeps earlier writes ahead of this one: a reader that acquires the new
    // stamp also sees the picture and header written before it.
    __atomic_store_n(reinterpret_cast<uint32_t*>(v + offset), value, __ATOMIC_RELEASE);
  };
  const uint32_t bytes = 64 * 2 * 2;
  memset(v + SHMEM_PAYLOAD, 'A', bytes);
  put(2052, bytes);
  put(2056, 64);
  put(2060, 2);
  put(2064, 16);
  put(2068, 25);
  put(2072, 1);
  put(2076, 0x32767579u);

  AvHandle* h = avOpen(1, 0, AV_OPEN_NAME, const_cast<char*>(section.c_str()), nullptr, 0, nullptr);
  ASSERT_NE(h, nullptr);
  CAVShMem* b = dynamic_cast<CAVShMem*>(h->videoBoards[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_type, 5u);
  MEDIACMD c;
  initMediaCmd(&c, 3);
  avSetMode(&h, &c);
  std::atomic<int> copies{0};
  {
    const auto hold = b->HoldState();
    b->m_afterCopy = [&] {
      // The writer's next picture lands during the first copy.
      if (copies++ == 0) {
        memset(v + SHMEM_PAYLOAD, 'B', bytes);
        put(2048, 2);
      }
    };
  }
  // The stamp goes in last, after the header, the picture and the hook; set earlier, the first
  // copy could pass without being disturbed.
  put(2048, 1);
  DFRAME* f = nullptr;
  ASSERT_TRUE(lumrixtest::waitFor([&] { return avGetRecFrame(&h, 1, 1, &f) == 0 && f; }));
  EXPECT_EQ(b->m_torn.load(), 1u);
  ASSERT_EQ(f->length, bytes);
  EXPECT_EQ(f->data[0], 'B');
  EXPECT_EQ(f->data[bytes - 1], 'B');
  avPutRecFrame(&h, 1, 1, f);
  EXPECT_NE(avGetRecFrame(&h, 1, 1, &f), 0u); // the torn one never arrives
  {
    const auto hold = b->HoldState();
    // The hook writes through v, so it is detached and the board closed before the mapping goes.
    b->m_afterCopy = nullptr;
  }
  avClose(&h);
  munmap(v, SHMEM_SECTION_BYTES);
  shm_unlink(path.c_str());
}

} // namespace
