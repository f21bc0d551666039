// The per-handle calls of the C interface on the test plug-in.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hosttest.h"
#include "kvutil.h"
#include "pixconv.h"

namespace {

// The text slots of the packed records are read by value.
inline const void* slot(const void* p) { return p; }

using hosttest::LogCapture;

// This is -1 as an unsigned value. The host returns it for its own refusals, so the tests can tell
// them from a code passed on from the plug-in, such as 0xE8024029, and from a byte count.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// Ties a frame record to a buffer it points into. The record keeps the raw address of the vector's
// bytes, so data must not be resized or reassigned after construction. The constructor leaves
// length alone: a read fills it in, and a test that writes a given number of bytes sets it by
// hand.
struct Frame {
  std::unique_ptr<DFRAME> rec{new DFRAME()};
  std::vector<uint8_t> data;
  explicit Frame(uint32_t bytes) : data(bytes)
  {
    rec->version = DFRAME_VERSION;
    rec->data = data.data();
    rec->capacity = bytes;
  }
  DFRAME* get() { return rec.get(); }
};

// Gives each test its own open handle on a small file whose text fixes the expected numbers: 64 x
// 16 pixels at two bytes each make 2048 bytes a frame, two pairs make four channels, and seed 9
// goes into the functions that compute the expected content.
class HostIo : public testing::Test {
protected:
  void SetUp() override
  {
    hosttest::useTestPlugins();
    path_ = hosttest::writeFile("io.tfk", "TFK1 w=64 h=16 fcc=yuv2 frames=5 bits=16 pairs=2 seed=9\n");
    h_ = hosttest::openRead(path_, 9001);
    ASSERT_NE(h_, nullptr);
  }
  // Also runs after a test that closed h_ itself. That works because mfClose sets the handle to
  // null and accepts a null handle as a success.
  void TearDown() override { mfClose(&h_); }
  std::string path_;
  MFHANDLE h_ = nullptr;
};

TEST_F(HostIo, FileInfoRoundTrip)
{
  // info starts at 7 so that the 0 expected below must have been written by the call.
  uint32_t video = 0, audio = 0, info = 7;
  ASSERT_EQ(mfChannels(&h_, &video, &audio, &info), 0u);
  EXPECT_EQ(video, 1u);
  // One bit per channel: two pairs are four channels, so bits 0 to 3 are set.
  EXPECT_EQ(audio, 0xFu);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(mfChannels(&h_, nullptr, &audio, nullptr), 0u);

  XJQSYSTEM sys;
  XJQVIDEO vid;
  XJQAUDIO aud;
  XJQINFO in1, in2;
  ASSERT_EQ(mfGetFileInfo(&h_, 1, &sys, &vid, &aud, &in1), 0u);
  EXPECT_EQ(sys.length, 5u);
  EXPECT_EQ(sys.fileType, 9001u);
  EXPECT_EQ(vid.bmi.width, 64);
  EXPECT_EQ(vid.bmi.height, 16);
  EXPECT_EQ(vid.bmi.compression, PC_FMT_2VUY);
  EXPECT_EQ(vid.bmi.sizeImage, 2048u);
  EXPECT_EQ(aud.wfx.channels, 4u);
  EXPECT_EQ(aud.wfx.bitsPerSample, 16u);
  EXPECT_STREQ(in1.text[8], TESTFAKE_TITLE);
  EXPECT_EQ(xjqInfoNumber(&in1, XJQID_TIMECODE), TESTFAKE_START_TC);
  // The texts handed out are the caller's: two calls, two copies.
  ASSERT_EQ(mfGetFileInfo(&h_, 1, nullptr, nullptr, nullptr, &in2), 0u);
  // Both texts are still allocated here, so equal addresses could only mean that the two records
  // share one string. Freeing must wait until after the comparison.
  EXPECT_NE(slot(in1.text[8]), slot(in2.text[8]));
  KVFree(in1.text[8]);
  KVFree(in2.text[8]);

  // Before any request the caller's form is the file's.
  XJQVIDEO sv;
  ASSERT_EQ(mfGetSysInfo(&h_, 1, nullptr, &sv, nullptr, nullptr), 0u);
  EXPECT_EQ(memcmp(&sv, &vid, sizeof vid), 0);

  // Set and get back an information record; null records are skipped.
  XJQINFO put;
  xjqInfoInit(&put);
  const char* comment = "set by the test";
  put.text[13] = static_cast<char*>(KVAlloc(strlen(comment) + 1));
  memcpy(put.text[13], comment, strlen(comment) + 1);
  xjqInfoSetNumber(&put, XJQID_TIMECODE_TYPE, 8);
  ASSERT_EQ(mfSetFileInfo(&h_, 0xFFFFFFFFu, nullptr, nullptr, nullptr, &put), 0u);
  XJQINFO back;
  ASSERT_EQ(mfGetFileInfo(&h_, 1, nullptr, nullptr, nullptr, &back), 0u);
  EXPECT_STREQ(back.text[13], comment);
  EXPECT_NE(slot(back.text[13]), slot(put.text[13]));  // the host copied it
  KVFree(put.text[13]);
  EXPECT_EQ(xjqInfoNumber(&back, XJQID_TIMECODE_TYPE), 8);
  // The file's own texts, such as the title, come back beside the comment set above, and the
  // caller owns them all, so the loop goes over every slot and not just 13.
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) KVFree(back.text[i]);
}

TEST_F(HostIo, ReadsFramesAndSamples)
{
  // Without a record the call reads nothing and returns the bytes a frame needs: 64 * 16 * 2 =
  // 2048.
  EXPECT_EQ(mfReadFrame(&h_, 0, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 2048u);
  Frame f(2048);
  ASSERT_EQ(mfReadFrame(&h_, 2, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  ASSERT_EQ(f.rec->length, 2048u);
  for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(f.data[i], testfakeVideoByte(9, 2, i)) << i;
  Frame g(2048);
  // No caller form has been set on this handle, so this call has nothing to convert and must
  // deliver the same bytes as mfReadFrame.
  ASSERT_EQ(mfReadFrameUnc(&h_, 2, 1, 1, MF_READ_VIDEO, g.get(), nullptr, 0), 0u);
  EXPECT_EQ(f.data, g.data);
  // Beyond the end: the plug-in's code from mfReadFrame, -1 from mfReadFrameUnc.
  EXPECT_EQ(mfReadFrame(&h_, 5, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0xE8024029u);
  EXPECT_EQ(mfReadFrameUnc(&h_, 5, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), kFail);

  // Pair 2 (channels 2 and 3) at sample 480.
  Frame a(400);
  // For sound the position and count are in samples and the mask picks channels: 0xC is bits 2 and
  // 3. 100 samples * 2 channels * 2 bytes fill the 400 bytes exactly.
  ASSERT_EQ(mfReadFrame(&h_, 480, 100, 0xC, MF_READ_AUDIO, a.get(), nullptr), 0u);
  ASSERT_EQ(a.rec->length, 400u);
  for (uint32_t s = 0; s < 100; ++s)
    for (uint32_t c = 0; c < 2; ++c) {
      uint16_t v;
      // Samples are interleaved, so sample 1 of the second channel is word 3, at byte 6. Copying
      // the bytes avoids reading them through a pointer of another type.
      memcpy(&v, &a.data[(s * 2 + c) * 2], 2);
      // The generator yields 32-bit words, and a 16-bit file carries their upper half. The channel
      // is 2 + c because the buffer holds only the chosen pair.
      ASSERT_EQ(v, (uint16_t)(testfakeAudioWord(9, 480 + s, 2 + c) >> 16)) << s;
    }
  EXPECT_EQ(mfFindKeyFrame(&h_, 1, 1, 3, 1), 3u);
  EXPECT_EQ(mfSetActive(&h_, 1, 65520), 0u);
}

TEST_F(HostIo, SetModeItem150)
{
  MEDIACMD cmd;
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = 8;  // Title
  ASSERT_EQ(mfSetMode(&h_, &cmd), 0u);
  // A text answer sets start to 1 and puts the string in data behind the tag; a number, as in the
  // next query, comes back in start itself.
  EXPECT_EQ(cmd.start, 1);
  EXPECT_STREQ(reinterpret_cast<char*>(cmd.data + MEDIACMD_TAG_SIZE), TESTFAKE_TITLE);

  // The block carries both question and answer, so it is built afresh before each query.
  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = XJQID_TIMECODE;
  ASSERT_EQ(mfSetMode(&h_, &cmd), 0u);
  EXPECT_EQ(cmd.start, TESTFAKE_START_TC);

  mcmdBuildGetItem(&cmd, MCMD_ITEM_METADATA);
  cmd.value = 4142;
  // Kept to show that an unknown item fails without touching the caller's block.
  MEDIACMD before = cmd;
  EXPECT_EQ(mfSetMode(&h_, &cmd), kFail);
  EXPECT_EQ(memcmp(&before, &cmd, sizeof cmd), 0);

  mcmdBuildGetItem(&cmd, MCMD_ITEM_FILE_NAME);
  ASSERT_EQ(mfSetMode(&h_, &cmd), 0u);
  EXPECT_EQ(path_, reinterpret_cast<char*>(cmd.data + MEDIACMD_TAG_SIZE));

  // A block that is not one is refused before the plug-in sees it.
  LogCapture cap;
  // The block was accepted just above and only its marker changes, so the marker alone must cause
  // the refusal.
  cmd.marker = 0x12345678;
  EXPECT_EQ(mfSetMode(&h_, &cmd), kFail);
  EXPECT_EQ(mfSetMode(&h_, nullptr), kFail);
  EXPECT_NE(cap.text().find("ERROR(clipcore): mfSetMode"), std::string::npos);
}

TEST_F(HostIo, BadHandlesAndThrowingPlugins)
{
  LogCapture cap;
  // Closing nothing counts as success, unlike the other calls on a null handle and unlike closing
  // a stale one below.
  EXPECT_EQ(mfClose(nullptr), 0u);
  MFHANDLE none = nullptr;
  EXPECT_EQ(mfClose(&none), 0u);
  EXPECT_EQ(mfChannels(nullptr, nullptr, nullptr, nullptr), kFail);
  EXPECT_EQ(mfGetObject(&none), nullptr);
  ASSERT_NE(mfGetObject(&h_), nullptr);

  // An exception of the plug-in comes back as a failure and a log line.
  Frame f(2048);
  EXPECT_EQ(mfReadFrame(&h_, TESTFAKE_THROW_FRAME, 1, 1, MF_READ_VIDEO, f.get(), nullptr), kFail);
  EXPECT_NE(cap.text().find("ERROR(clipcore): mfReadFrame: fake read threw"), std::string::npos) << cap.text();
  // The handle still works.
  EXPECT_EQ(mfReadFrame(&h_, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);

  // A handle that was closed is refused everywhere, also by mfClose.
  MFHANDLE stale = h_;
  // mfClose clears only the variable it is given. The copy in stale keeps the old value, so the
  // calls below show that the host checks a handle against the open ones and not just for null.
  ASSERT_EQ(mfClose(&h_), 0u);
  EXPECT_EQ(h_, nullptr);
  EXPECT_EQ(mfReadFrame(&stale, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), kFail);
  EXPECT_EQ(mfReadFrameUnc(&stale, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), kFail);
  EXPECT_EQ(mfWriteFrame(&stale, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr), kFail);
  EXPECT_EQ(mfSetSysInfo(&stale, 1, nullptr, nullptr, nullptr, nullptr), kFail);
  EXPECT_EQ(mfFindKeyFrame(&stale, 1, 1, 0, 1), kFail);
  EXPECT_EQ(mfClose(&stale), kFail);
  EXPECT_NE(cap.text().find("ERROR(clipcore): mfReadFrame: not an open media handle"), std::string::npos);
}

TEST(HostIoAll, CloseAllClosesEveryHandle)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  const std::string path = hosttest::writeFile("closeall.tfk", "TFK1 frames=2\n");
  // The plug-in's counters run on across the tests of the process, so only the difference from
  // here says anything about this test.
  const int gone = one->destroyed;
  MFHANDLE h[3];
  for (MFHANDLE& x : h) {
    x = hosttest::openRead(path, 9001);
    ASSERT_NE(x, nullptr);
  }
  mfCloseAll();
  EXPECT_EQ(one->destroyed - gone, 3);
  // mfCloseAll has no access to the caller's variables. They still hold their old values, which
  // must no longer lead to an object.
  for (MFHANDLE& x : h) EXPECT_EQ(mfGetObject(&x), nullptr);
}

// A plug-in opens a child source through the host from inside its Open;
// closing everything closes the parent first, which closes its child.
TEST(HostIoAll, NestedOpenAndCloseAll)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  const int made = one->constructed, gone = one->destroyed, lost = one->overlaps;
  // The content is the same as in the test above, where three opens made three objects, so it is
  // the file's name that makes the plug-in open a child.
  MFHANDLE parent = hosttest::openRead(hosttest::writeFile("io_parent.tfk", "TFK1 frames=2\n"), 9001);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(one->constructed - made, 2);
  LogCapture cap;
  mfCloseAll();
  EXPECT_EQ(one->destroyed - gone, 2);
  EXPECT_EQ(one->overlaps - lost, 0);
  EXPECT_EQ(cap.text().find("ERROR"), std::string::npos) << cap.text();
}

TEST(HostIoAll, WriterTakesRecordsAndFrames)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  const std::string out = hosttest::tempDir() + "io_out.tfw";
  MFHANDLE h = mfOpen(out.c_str(), MF_ACCESS_WRITE, 1, nullptr, KV_CREATE_ALWAYS, 0x80, 0);
  ASSERT_NE(h, nullptr);
  XJQSYSTEM sys{};
  sys.rate = 50;
  sys.scale = 1;
  XJQVIDEO vid{};
  vid.bmi.width = 32;
  vid.bmi.height = 8;
  vid.bmi.compression = PC_FMT_V210;
  // V210 packs 6 pixels into 16 bytes and pads rows to 128 bytes, the size of 48 pixels, so a row
  // 32 pixels wide takes 128.
  vid.bmi.sizeImage = 128 * 8;
  ASSERT_EQ(mfSetFileInfo(&h, 0xFFFFFFFFu, &sys, &vid, nullptr, nullptr), 0u);
  XJQSYSTEM s2;
  XJQVIDEO v2;
  ASSERT_EQ(mfGetFileInfo(&h, 1, &s2, &v2, nullptr, nullptr), 0u);
  EXPECT_EQ(s2.rate, 50u);
  EXPECT_EQ(v2.bmi.compression, PC_FMT_V210);
  // The size comes from the video record set above: 128 * 8 = 1024. As with reading, a null record
  // only asks for it.
  EXPECT_EQ(mfWriteFrame(&h, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, nullptr, nullptr), 1024u);
  Frame f(1024);
  // Taken after the size query, so that the difference covers just the two real writes.
  const int writes = one->writes;
  EXPECT_EQ(mfWriteFrame(&h, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, f.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrameUnc(&h, 0xFFFFFFFFu, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), 0u);
  EXPECT_EQ(one->writes - writes, 2);
  EXPECT_EQ(mfClose(&h), 0u);
}

// Sound handed to mfWriteFrameUnc in the width set with mfSetSysInfo
// reaches the writer in the width of its file record; the caller's record
// is left as it was.
TEST(HostIoAll, WriterTakesSoundInTheWidthOfItsFile)
{
  hosttest::useTestPlugins();
  TestFakeCounters* one = hosttest::counters("kvx_testfake.k3q");
  ASSERT_NE(one, nullptr);
  const std::string out = hosttest::tempDir() + "io_sound.tfw";
  MFHANDLE h = mfOpen(out.c_str(), MF_ACCESS_WRITE, 1, nullptr, KV_CREATE_ALWAYS, 0x80, 0);
  ASSERT_NE(h, nullptr);
  XJQAUDIO file{};
  file.wfx.formatTag = 1;
  file.wfx.channels = 2;
  file.wfx.samplesPerSec = 48000;
  file.wfx.bitsPerSample = 24;
  file.wfx.blockAlign = 6;
  ASSERT_EQ(mfSetFileInfo(&h, 3, nullptr, nullptr, &file, nullptr), 0u);
  // Starts as a copy of the file's record so that only the width differs: a block of two channels
  // is 4 bytes here and 6 in the file.
  XJQAUDIO caller = file;
  caller.wfx.bitsPerSample = 16;
  caller.wfx.blockAlign = 4;
  ASSERT_EQ(mfSetSysInfo(&h, 3, nullptr, nullptr, &caller, nullptr), 0u);
  Frame f(8);
  const uint8_t samples[8] = {0x01, 0x80, 0xFF, 0x7F, 0x34, 0x12, 0x00, 0x00};  // 4 words of 16 bits
  memcpy(f.data.data(), samples, 8);
  // A write takes its byte count from length, which the constructor of Frame does not set. Two
  // samples of two channels at 2 bytes are 8.
  f.rec->length = 8;
  ASSERT_EQ(mfWriteFrameUnc(&h, 0, 2, 3, MF_READ_AUDIO, f.get(), nullptr, 0), 0u);
  ASSERT_EQ(one->lastWriteType.load(), MF_READ_AUDIO);
  ASSERT_EQ(one->lastWriteBytes.load(), 12u);
  // Each word gains a zero byte at its low end, which comes first in little-endian order: 0x8001,
  // stored as 01 80, becomes 0x800100, stored as 00 01 80. Four words grow from 8 to 12 bytes.
  const uint8_t widened[12] = {0x00, 0x01, 0x80, 0x00, 0xFF, 0x7F, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(one->lastWrite, widened, 12), 0);
  EXPECT_EQ(f.rec->length, 8u);
  EXPECT_EQ(memcmp(f.data.data(), samples, 8), 0);
  // Pictures without a layout set pass as they are.
  const int writes = one->writes;
  // The sound form set above does not apply to pictures, so the record's 8 bytes arrive unchanged
  // in number.
  EXPECT_EQ(mfWriteFrameUnc(&h, 0, 1, 1, MF_READ_VIDEO, f.get(), nullptr, 0), 0u);
  EXPECT_EQ(one->writes - writes, 1);
  EXPECT_EQ(one->lastWriteBytes.load(), 8u);
  EXPECT_EQ(mfClose(&h), 0u);
}

} // namespace
