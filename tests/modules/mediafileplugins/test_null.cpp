// kvx_null: the file-less source of black and silence, and the counting sink.
#include "plugin_test_util.h"
#include "tcconv.h"

namespace {

constexpr uint32_t kNull = 189;
constexpr uint32_t kVideo = MF_READ_VIDEO;
constexpr uint32_t kAudio = MF_READ_AUDIO;

// Opens with an empty name, so the trailing kNull file type is what selects the source. The caller
// must test the result for null and pass it to mfClose.
MFHANDLE openNull(const char* name = "")
{
  return mfOpen(name, KV_GENERIC_READ, 0, nullptr, KV_OPEN_EXISTING, 0, kNull);
}

TEST(NullPlugin, EmptyNameOpensAStandardPictureAndLoadsThePlugins)
{
  uint32_t show = 7;
  // Removing the value first makes the default observable: show starts at 7, so reading back 1
  // proves that something stored it.
  kvCFGDeleteValue(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin");
  // Must exist before openNull so that the log text it is asked for covers the open.
  pt::LogWatch log;
  MFHANDLE h = openNull();
  ASSERT_NE(h, nullptr);
  EXPECT_GE(mfPluginCount(), 2u);
  // A missing "ShowFilePlugin" is written back as 1, and the open is logged.
  ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0), 0);
  EXPECT_EQ(show, 1u);
  EXPECT_NE(log.fresh().find("kvx_null()"), std::string::npos);

  XJQSYSTEM sys{};
  XJQVIDEO v{};
  XJQAUDIO a{};
  ASSERT_EQ(mfGetFileInfo(&h, 1, &sys, &v, &a, nullptr), 0u);
  EXPECT_EQ(v.bmi.width, 720);
  EXPECT_EQ(v.bmi.height, 480);
  EXPECT_EQ(v.scale, 100u);
  EXPECT_EQ(v.rate, 2997u);
  EXPECT_EQ(v.bmi.bitCount, 16u);
  EXPECT_EQ(v.bmi.compression, 0x32767579u);
  EXPECT_EQ(v.bytesPerLine, 1440u);
  // 1440 bytes per line times 480 lines is 691200. The suggested buffer below is larger, 1440 *
  // 600 = 864000, so buffer size and picture size must not be mixed up.
  EXPECT_EQ(v.bmi.sizeImage, 691200u);
  EXPECT_EQ(v.suggestedBufferSize, 1440u * 600);
  // 10692000 is 99 hours of 3600 seconds at a nominal 30 frames per second.
  EXPECT_EQ(v.length, 10692000u);
  EXPECT_STREQ(v.name, "NULL:Video");
  EXPECT_EQ(v.fileType, kNull);
  EXPECT_EQ(sys.totalFrames, 10692000u);
  EXPECT_EQ(sys.length, 10692000u);
  EXPECT_EQ(sys.ioAlignment, 512u);
  EXPECT_EQ(sys.width, 720);
  EXPECT_EQ(sys.height, 480);
  // 100 / 2997 of a second is 33366.7 microseconds, and the fraction is dropped.
  EXPECT_EQ(sys.framePeriodUs, 33366u);
  EXPECT_STREQ(sys.typeName, "NULL");
  EXPECT_EQ(a.wfx.channels, 2u);
  EXPECT_EQ(a.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(a.wfx.bitsPerSample, 16u);
  EXPECT_EQ(a.length, 0xFFFFFFFFu);
  EXPECT_STREQ(a.name, "NULL:Audio");
  uint32_t vm = 0, am = 0;
  mfChannels(&h, &vm, &am, nullptr);
  EXPECT_EQ(vm, 1u);
  // Both results are bit masks: 1 is a single video channel, 3 is two audio channels. The audio
  // reads and writes in the other tests pass the same 3 to address the pair.
  EXPECT_EQ(am, 3u);
  mfClose(&h);
}

TEST(NullPlugin, DeliversBlackPicturesAndSilence)
{
  MFHANDLE h = openNull();
  ASSERT_NE(h, nullptr);
  // A null frame turns the read into a size query that returns the buffer size to allocate. Frame
  // 10692000 is one past the last index, so the next query returns 0.
  EXPECT_EQ(mfReadFrame(&h, 5, 1, 1, kVideo, nullptr, nullptr), 864000u);
  EXPECT_EQ(mfReadFrame(&h, 10692000, 1, 1, kVideo, nullptr, nullptr), 0u);

  pt::Frame f(864000);
  // Set beforehand so that the check after the read shows the plugin clearing the flag, not just
  // leaving it unset.
  f->flags = DFRAME_F_BLACK_PREFIX;
  ASSERT_EQ(mfReadFrame(&h, 5, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(f->length, 691200u);
  EXPECT_EQ(f->frameNumber, 5);
  EXPECT_EQ(f->flags & DFRAME_F_BLACK_PREFIX, 0u);
  static const uint8_t kBlack[4] = {0x80, 0x10, 0x80, 0x10};
  for (uint32_t i = 0; i < 691200; i += 4) ASSERT_EQ(memcmp(f->data + i, kBlack, 4), 0) << i;
  EXPECT_EQ(f->tc1, 5u);
  EXPECT_EQ(f->tc2, 5u);
  // A read of 0xFFFFFFFF continues after the last one.
  ASSERT_EQ(mfReadFrame(&h, 0xFFFFFFFFu, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(f->frameNumber, 6);

  // One byte less than the 691200 the picture needs, so the read has to fail instead of delivering
  // a truncated picture.
  pt::RawFrame tooSmall(691199);
  EXPECT_EQ(mfReadFrame(&h, 5, 1, 1, kVideo, tooSmall.get(), nullptr), 0xFFFFFFFFu);

  EXPECT_EQ(mfReadFrame(&h, 0, 1, 3, kAudio, nullptr, nullptr), 8000u);
  for (uint32_t frame : {0u, 77u, 123456u}) {
    pt::RawFrame a(8000);
    memset(a.buf.data(), 0x55, a.buf.size());
    ASSERT_EQ(mfReadFrame(&h, frame, 1, 3, kAudio, a.get(), nullptr), 0u);
    // 48000 samples at 29.97 frames per second give 1601.6 per frame. The source delivers 1601
    // whole samples of 4 bytes, 6404, at each of the three positions tried, while the size query
    // asks for 8000.
    EXPECT_EQ(a.rec.length, 6404u);
    EXPECT_EQ(a.rec.frameNumber, int32_t(frame));
    EXPECT_TRUE(std::all_of(a.buf.begin(), a.buf.begin() + 6404, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(a.buf[6404], 0x55);  // nothing beyond the silence
  }
  pt::RawFrame small(6403);
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 3, kAudio, small.get(), nullptr), 0xFFFFFFFFu);

  // References: the whole "file".
  DFRAME ref;
  memset(&ref, 0, sizeof ref);
  // The version has to be filled in before a reference read. The same call with version 1 below
  // returns an error code.
  ref.version = DFRAME_VERSION;
  ASSERT_EQ(mfReadFrame(&h, 2, 1, 1, kVideo | MF_READ_REFERENCE, &ref, nullptr), 0u);
  EXPECT_EQ(ref.flags, 0x50000001u);
  // Counts from the requested frame to the end, so frame 2 leaves 10691998.
  EXPECT_EQ(ref.framesLeft, 10692000 - 2);
  EXPECT_EQ(ref.refSize, 1024u);
  ref.version = 1;
  EXPECT_EQ(mfReadFrame(&h, 2, 1, 1, kVideo | MF_READ_REFERENCE, &ref, nullptr), 0xE8024018u);

  // No second video channel.
  pt::LogWatch log;
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 2, kVideo, f.get(), nullptr), 0xFFFFFFFFu);
  EXPECT_NE(log.fresh().find("Null"), std::string::npos);
  // Asking for the size on the absent channel gives 0, whereas the read with a real buffer above
  // gives 0xFFFFFFFF.
  EXPECT_EQ(mfReadFrame(&h, 0, 1, 2, kVideo, nullptr, nullptr), 0u);
  mfClose(&h);
}

// Works on the plugin object directly, because the wanted format has to be set between create and
// open. Height alone explains the expected picture: 720 and 1080 give 1920x1080 and keep the
// requested rate, 576 gives 720x576 at 25, and 525 or 0 falls back to 720x480 at 29.97.
TEST(NullPlugin, PictureFollowsTheHeightAskedForBeforeOpen)
{
  pt::Plugin p("kvx_null.k3q");
  ASSERT_TRUE(p.ok());
  struct Case {
    int32_t width, height;
    uint32_t scale, rate;
    int32_t expW, expH;
    uint32_t expScale, expRate;
  } cases[] = {
    {1920, 1080, 1001, 60000, 1920, 1080, 1001, 60000},
    {1280, 720, 1, 50, 1920, 1080, 1, 50},
    {720, 576, 1001, 30000, 720, 576, 1, 25},
    {720, 525, 1, 50, 720, 480, 100, 2997},
    {0, 0, 0, 0, 720, 480, 100, 2997},
  };
  for (const Case& c : cases) {
    CAMediaFile* o = p.create(kNull);
    ASSERT_NE(o, nullptr);
    XJQVIDEO v{};
    v.bmi.width = c.width;
    v.bmi.height = c.height;
    v.scale = c.scale;
    v.rate = c.rate;
    ASSERT_EQ(o->SetFileInfo(1, nullptr, &v, nullptr, nullptr), 0u);
    // Open returns the pointer to use from here on, and that one is later destroyed.
    o = p.open(o, "", KV_GENERIC_READ, KV_OPEN_EXISTING, kNull);
    ASSERT_NE(o, nullptr);
    XJQVIDEO got{};
    o->GetFileInfo(1, nullptr, &got, nullptr, nullptr);
    EXPECT_EQ(got.bmi.width, c.expW) << c.height;
    EXPECT_EQ(got.bmi.height, c.expH) << c.height;
    EXPECT_EQ(got.scale, c.expScale) << c.height;
    EXPECT_EQ(got.rate, c.expRate) << c.height;
    EXPECT_EQ(got.length, 10692000u);
    EXPECT_EQ(o->Length(), 10692000u);
    p.destroy(o);
  }
}

TEST(NullPlugin, SinkCountsFramesAndTakesTheStartTimecodeOnce)
{
  MFHANDLE h = mfOpen("out.NULLYUV", KV_GENERIC_READ | KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, kNull);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 1, kVideo, nullptr, nullptr), 864000u);

  // Start counting from nothing.
  MEDIACMD cmd;
  // Setting the total length to 0 ensures that the lengths checked after the writes come from the
  // writes alone.
  mcmdBuildSetItem(&cmd, MCMD_ITEM_METADATA, XJQID_TOTAL_LENGTH);
  cmd.start = 0;
  mfSetMode(&h, &cmd);
  XJQSYSTEM sys{};
  XJQVIDEO v{};
  mfGetFileInfo(&h, 1, &sys, &v, nullptr, nullptr);
  ASSERT_EQ(v.length, 0u);
  ASSERT_EQ(sys.totalFrames, 0u);

  pt::Frame f(864000);
  for (uint32_t i = 0; i < 5; ++i) {
    f->frameNumber = int32_t(i);
    // Frame 0 carries 0 and is passed over, frame 1 carries 1010 and sets the start, and 1020 to
    // 1040 on the later frames must not replace it.
    f->tc2 = i == 0 ? 0 : 1000 + 10 * i;  // the first non-zero word that differs sets the start
    ASSERT_EQ(mfWriteFrame(&h, i, 1, 1, kVideo, f.get(), nullptr), 0u);
    EXPECT_EQ(f->frameNumber, int32_t(i));
  }
  mfGetFileInfo(&h, 1, &sys, &v, nullptr, nullptr);
  // Five frames were written, yet the length is 4, since it holds the last index and not a count.
  // The write cursor is already at 5, which is where the append lands.
  EXPECT_EQ(v.length, 4u);          // the highest frame index written
  EXPECT_EQ(sys.totalFrames, 4u);
  EXPECT_EQ(sys.length, 4u);
  // An append continues at the cursor.
  ASSERT_EQ(mfWriteFrame(&h, 0xFFFFFFFFu, 1, 1, kVideo, f.get(), nullptr), 0u);
  EXPECT_EQ(f->frameNumber, 5);
  mfGetFileInfo(&h, 1, nullptr, &v, nullptr, nullptr);
  EXPECT_EQ(v.length, 5u);

  // Reads derive their timecode from it.
  ASSERT_EQ(mfReadFrame(&h, 3, 1, 1, kVideo, f.get(), nullptr), 0u);
  // The start is added to the frame index as it is, without allowing for its having arrived on
  // frame 1, so frame 3 gives 1013.
  EXPECT_EQ(f->tc1, tcconvWrapFrames(3 + 1010, 0xFFFFFFFFu));
  EXPECT_EQ(f->tc2, f->tc1);

  // Audio is taken and counted, nothing kept.
  pt::RawFrame a(6404);
  EXPECT_EQ(mfWriteFrame(&h, 0, 1600, 3, kAudio, a.get(), nullptr), 0u);
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 0x30, kAudio, a.get(), nullptr), 0xFFFFFFFFu);  // no such pair
  EXPECT_EQ(mfWriteFrame(&h, 0, 1, 2, kVideo, f.get(), nullptr), 0xFFFFFFFFu);     // no such channel
  EXPECT_EQ(mfClose(&h), 0u);
}

} // namespace
