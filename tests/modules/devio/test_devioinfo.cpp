// Board information records: get and set, close and re-open with the saved
// open arguments and restore on failure, the codec translator's record and
// the overlay and logo surfaces.
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

using InfoTest = DevioStoreTest;

// Store key of the board settings. The logo tests write their vMark values under it before
// LoadMarkSettings runs, because that call takes position and alpha from the store.
static const char* const kDevio = KVCFG_XJQ_ADVANCED_DEVIO;

// Starts from the board's own record, so a test changes just the rate, the scale and the picture
// size. A board in its default state runs at 30000/1001, so 25/1 makes SetInfo see a different
// record and re-open.
static XJQVIDEO video25(const CDevio& b)
{
  XJQVIDEO v = b.m_vid;
  v.rate = 25;
  v.scale = 1;
  v.bmi.width = 720;
  v.bmi.height = 576;
  return v;
}

// ---------------------------------------------------------------------------
// SetInfo.

TEST_F(InfoTest, SetInfoWithTheCurrentRecordDoesNotReopen)
{
  FakeBoard b;
  XJQVIDEO v = b.m_vid;
  // A record equal to the current one succeeds without touching the hardware: neither Close nor
  // Open is recorded. A null record is refused with -1.
  EXPECT_EQ(b.SetInfo(&v), 0);
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(b.SetInfo(nullptr), -1);
}

TEST_F(InfoTest, SetInfoReopensWithTheSavedArguments)
{
  FakeBoard b(2);
  // This first open is what gives SetInfo something to repeat: mask 0x4, value 9 and flags 0x4002
  // must come back unchanged. The recordings are cleared afterwards, so the lists hold nothing but
  // the calls SetInfo makes.
  ASSERT_EQ(b.Open(0x4, 9, 0x4002, nullptr), 0);
  b.calls.clear();
  b.opens.clear();
  XJQVIDEO v = video25(b);
  EXPECT_EQ(b.SetInfo(&v), 0);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"Close", "Open"}));
  ASSERT_EQ(b.opens.size(), 1u);
  EXPECT_EQ(b.opens[0].mask, 0x4u);
  EXPECT_EQ(b.opens[0].value, 9u);
  EXPECT_EQ(b.opens[0].flags, 0x4002u);
  // The fake notes the video record as it stands when Open is called. SetInfo therefore has to
  // store the new record before it opens, not after.
  EXPECT_EQ(b.opens[0].vid.rate, 25u) << "the board opens with the new record";
  EXPECT_EQ(b.m_vid.bmi.height, 576);
  // The cadence step is the number of audio samples per picture: 48000 / 25 = 1920.
  EXPECT_EQ(b.m_audioCadence.lastStep, 1920) << "cadence re-set for 25 fps";
}

TEST_F(InfoTest, SetInfoRestoresTheRecordWhenTheBoardRefusesIt)
{
  FakeBoard b;
  // The first Open fails and the second succeeds, which stands for a board that rejects the new
  // record but still takes the old one.
  b.openResults = {-1, 0};
  XJQVIDEO old = b.m_vid;
  XJQVIDEO v = video25(b);
  // The failure is reported although the second open works, since the caller's record did not take
  // effect.
  EXPECT_EQ(b.SetInfo(&v), -1);
  EXPECT_EQ(memcmp(&b.m_vid, &old, sizeof(old)), 0);
  ASSERT_EQ(b.opens.size(), 2u);
  EXPECT_EQ(b.opens[0].vid.rate, 25u);
  EXPECT_EQ(b.opens[1].vid.rate, 30000u) << "re-opened with the previous record";
  // 48000 * 1001 / 30000 is 1601.6 samples per picture, and the whole part 1601 is the step at the
  // old rate. A value of 1920 would mean the refused 25 fps record had leaked into the cadence.
  EXPECT_EQ(b.m_audioCadence.lastStep, 1601) << "the cadence stays that of the previous rate";
}

// The service hooks below are lambdas without captures, so they can count only in statics. The
// counts outlive a test, hence the reset at its start.
static int g_videoInfos;
static int g_audioInfos;

TEST_F(InfoTest, TheScopeEngineTakesTheNewRecords)
{
  g_videoInfos = g_audioInfos = 0;
  // The comparison adds 1 only for the expected record; a call that hands over the old rate adds 0
  // and leaves the count short.
  g_devioServices.scopeSetVideoInfo = [](CWaveVector*, XJQVIDEO* v) { g_videoInfos += v->rate == 25; };
  g_devioServices.scopeSetAudioInfo = [](CWaveVector*, XJQAUDIO* a) { g_audioInfos += a->wfx.samplesPerSec == 44100; };
  FakeBoard b;
  b.callBaseOpen = false; // keep the scope pointer the test sets
  int scope = 0;
  // Puts the engine pointer back during each open, because Close forgets it. The address of a
  // local int serves as an identity and the hooks do not dereference it.
  b.onOpen = [&](FakeBoard& f) { f.m_scope = reinterpret_cast<CWaveVector*>(&scope); };
  XJQVIDEO v = video25(b);
  ASSERT_EQ(b.SetInfo(&v), 0);
  XJQAUDIO a = b.m_aud;
  a.wfx.samplesPerSec = 44100;
  ASSERT_EQ(b.SetAudioInfo(&a), 0);
  // One call for each kind of record. If the audio change passed the 25 fps video record to the
  // engine again, this count would be 2.
  EXPECT_EQ(g_videoInfos, 1);
  EXPECT_EQ(g_audioInfos, 1);
  // The local is declared after the board and so is gone before the board's destructor runs; the
  // pointer must be cleared first.
  b.m_scope = nullptr;
}

// ---------------------------------------------------------------------------
// SetAudioInfo.

TEST_F(InfoTest, SetAudioInfoComparesTheWaveHeaderOnly)
{
  FakeBoard b;
  XJQAUDIO a = b.m_aud;
  // Both changed fields lie outside wfx, the part that is compared. The records count as equal, so
  // the call returns 0, does not re-open and drops the two changes.
  a.fccHandler = 0x12345678;
  a.suggestedBufferSize = 99;
  EXPECT_EQ(b.SetAudioInfo(&a), 0);
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(b.m_aud.fccHandler, 0x736F7774u) << "nothing is taken";
}

TEST_F(InfoTest, SetAudioInfoOpensExtensibleAudioAsPcm)
{
  FakeBoard b;
  XJQAUDIO a = b.m_aud;
  // 0xFFFE is the extensible wave format tag and 1 is plain PCM. The tag and the handler are
  // replaced before Open, as the recorded open already shows 1 and 0, while the channel count of 8
  // is kept.
  a.wfx.formatTag = 0xFFFE;
  a.wfx.channels = 8;
  a.fccHandler = 0x61616161;
  EXPECT_EQ(b.SetAudioInfo(&a), 0);
  ASSERT_EQ(b.opens.size(), 1u);
  EXPECT_EQ(b.opens[0].aud.wfx.formatTag, 1);
  EXPECT_EQ(b.opens[0].aud.fccHandler, 0u);
  EXPECT_EQ(b.m_aud.wfx.channels, 8);
}

TEST_F(InfoTest, SetAudioInfoMakesAnOddTagPcmAfterTheOpen)
{
  FakeBoard b;
  // Acts as a board that writes its own tag while it opens. SetAudioInfo has to put PCM and a zero
  // handler back after the open, not just before it.
  b.onOpen = [](FakeBoard& f) {
    f.m_aud.wfx.formatTag = 0x55;
    f.m_aud.fccHandler = 7;
  };
  XJQAUDIO a = b.m_aud;
  a.wfx.samplesPerSec = 44100;
  EXPECT_EQ(b.SetAudioInfo(&a), 0);
  EXPECT_EQ(b.m_aud.wfx.formatTag, 1);
  EXPECT_EQ(b.m_aud.fccHandler, 0u);
}

TEST_F(InfoTest, SetAudioInfoRestoresTheRecordWhenTheBoardRefusesIt)
{
  FakeBoard b;
  // The board's own error code 5 is not passed on: the caller gets -1, and the second open runs
  // with the old 48000 Hz record.
  b.openResults = {5, 0};
  XJQAUDIO old = b.m_aud;
  XJQAUDIO a = b.m_aud;
  a.wfx.samplesPerSec = 96000;
  EXPECT_EQ(b.SetAudioInfo(&a), -1);
  EXPECT_EQ(memcmp(&b.m_aud, &old, sizeof(old)), 0);
  ASSERT_EQ(b.opens.size(), 2u);
  EXPECT_EQ(b.opens[1].aud.wfx.samplesPerSec, 48000u);
  EXPECT_EQ(b.SetAudioInfo(nullptr), -1);
}

TEST_F(InfoTest, SetAudioInfoCadenceFollowsTheNewSampleRate)
{
  FakeBoard b;
  // The rate is written straight into the record, so no earlier call has set a 25 fps cadence. The
  // step must come from the new sample rate: 96000 / 25 = 3840.
  b.m_vid.rate = 25;
  b.m_vid.scale = 1;
  XJQAUDIO a = b.m_aud;
  a.wfx.samplesPerSec = 96000;
  ASSERT_EQ(b.SetAudioInfo(&a), 0);
  EXPECT_EQ(b.m_audioCadence.lastStep, 3840);
}

TEST_F(InfoTest, ASurvivingScopeEngineIsKeptAcrossTheReopen)
{
  // Close forgets the engine without deleting it (no delete service), and
  // the re-open (a preview handle) makes none: the board keeps its engine.
  FakeBoard b(0, DEVIO_KIND_VGA);
  ASSERT_EQ(b.Open(1, 0, DEVIO_OPEN_PREVIEW, nullptr), 0);
  int scope = 0;
  b.m_scope = reinterpret_cast<CWaveVector*>(&scope);
  XJQAUDIO a = b.m_aud;
  a.wfx.channels = 4;
  ASSERT_EQ(b.SetAudioInfo(&a), 0);
  EXPECT_EQ(b.m_scope, reinterpret_cast<CWaveVector*>(&scope));
  b.m_scope = nullptr;
}

static int g_deleted;
TEST_F(InfoTest, ADeletedScopeEngineIsNotBroughtBack)
{
  g_deleted = 0;
  // With a delete service Close destroys the engine, so putting the saved pointer back after the
  // re-open would leave the board with a dangling one. The engine must be deleted once and the
  // pointer stay null.
  g_devioServices.scopeDelete = [](CWaveVector*) { ++g_deleted; };
  FakeBoard b(0, DEVIO_KIND_VGA);
  ASSERT_EQ(b.Open(1, 0, DEVIO_OPEN_PREVIEW, nullptr), 0);
  int scope = 0;
  b.m_scope = reinterpret_cast<CWaveVector*>(&scope);
  XJQAUDIO a = b.m_aud;
  a.wfx.channels = 4;
  ASSERT_EQ(b.SetAudioInfo(&a), 0);
  EXPECT_EQ(g_deleted, 1);
  EXPECT_EQ(b.m_scope, nullptr);
}

// ---------------------------------------------------------------------------
// Board information record.

TEST_F(InfoTest, GetBoardInfoFillsTimecodeTypesTextsAndRate)
{
  FakeBoard b;
  b.m_tc[0].type = 8;
  b.m_tc[1].type = 0; // not set: the board's word stays
  b.m_info.number[27] = 16;
  b.m_info.number[29] = -1;
  // Eight bytes hold the six characters and the terminator. The text comes from KVAlloc because
  // the record owns its texts.
  b.m_info.text[76] = static_cast<char*>(KVAlloc(8));
  strcpy(b.m_info.text[76], "013000");
  XJQINFO info;
  xjqInfoInit(&info);
  info.number[29] = 77;
  // Four bytes cannot hold "013000", so GetBoardInfo must allocate a new text and not write into
  // this one.
  info.text[76] = static_cast<char*>(KVAlloc(4)); // replaced and freed
  ASSERT_EQ(b.GetBoardInfo(&info), 0);
  EXPECT_EQ(info.number[27], 16);
  EXPECT_EQ(info.number[28], 8);
  EXPECT_EQ(info.number[29], 77) << "a -1 type leaves the caller's word";
  ASSERT_NE(info.text[76], nullptr);
  EXPECT_STREQ(info.text[76], "013000");
  EXPECT_NE(info.text[76], b.m_info.text[76]) << "the caller gets its own copy";
  EXPECT_EQ(info.text[77], nullptr);
  // Words 8 and 9 carry the rate and scale of the board's video record, 30000/1001.
  EXPECT_EQ(info.number[8], 30000);
  EXPECT_EQ(info.number[9], 1001);
  DevioInfoDelete(&info);
  EXPECT_EQ(b.GetBoardInfo(nullptr), -1);
}

TEST_F(InfoTest, GetBoardInfoWithUnsetTypesLeavesTheWords)
{
  FakeBoard b;
  // Both -1 and 0 count as unset here, so the caller's three words must come back as they went in.
  b.m_tc[0].type = -1;
  b.m_tc[1].type = 0;
  XJQINFO info;
  xjqInfoInit(&info);
  info.number[27] = 5;
  info.number[28] = 6;
  info.number[29] = 7;
  ASSERT_EQ(b.GetBoardInfo(&info), 0);
  EXPECT_EQ(info.number[27], 5);
  EXPECT_EQ(info.number[28], 6);
  EXPECT_EQ(info.number[29], 7);
}

TEST_F(InfoTest, SetBoardInfoKeepsItsOwnCopyOfTheTexts)
{
  FakeBoard b;
  // A writable local array, so the test can change it after the call. The record is not passed to
  // DevioInfoDelete, since this text does not come from KVAlloc.
  char title[] = "Morning news";
  XJQINFO info;
  xjqInfoInit(&info);
  info.text[8] = title;
  info.number[4] = 1234;
  ASSERT_EQ(b.SetBoardInfo(&info), 0);
  title[0] = 'X';
  ASSERT_NE(b.m_info.text[8], nullptr);
  EXPECT_STREQ(b.m_info.text[8], "Morning news");
  EXPECT_EQ(b.m_info.number[4], 1234);
  // Setting the board's own record again keeps the texts intact.
  XJQINFO same = b.m_info;
  // The structure copy shares its text pointers with the board's record. SetBoardInfo would read
  // freed memory if it released its old texts before copying the new ones.
  ASSERT_EQ(b.SetBoardInfo(&same), 0);
  EXPECT_STREQ(b.m_info.text[8], "Morning news");
  EXPECT_EQ(b.SetBoardInfo(nullptr), -1);
}

TEST_F(InfoTest, AudioAndVideoRecordsAreCopiedOut)
{
  FakeBoard b;
  XJQAUDIO a;
  XJQVIDEO v;
  // The fill pattern makes any byte that GetAudioInfo leaves unwritten show up in the memcmp
  // below.
  memset(&a, 0x77, sizeof(a));
  memset(&v, 0x77, sizeof(v));
  ASSERT_EQ(b.GetAudioInfo(&a), 0);
  ASSERT_EQ(b.GetVideoInfo(&v), 0);
  EXPECT_EQ(memcmp(&a, &b.m_aud, sizeof(a)), 0);
  EXPECT_EQ(v.bmi.width, 1920);
  EXPECT_EQ(v.rate, 30000u);
  EXPECT_EQ(b.GetAudioInfo(nullptr), -1);
  EXPECT_EQ(b.GetVideoInfo(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Codec translator's video record.

static XJQVIDEO g_codecVideo;
static int32_t g_codecOpen;
static uint32_t g_codecCompression;

TEST_F(InfoTest, CodecRecordIsAnsweredOnlyByAnOpenTranslator)
{
  FakeBoard b;
  XJQVIDEO v;
  EXPECT_EQ(b.GetAVCodecInfo(&v), 0);
  EXPECT_EQ(b.NeedCodecInfoSet(), 0);

  memset(&g_codecVideo, 0, sizeof(g_codecVideo));
  g_codecVideo.bmi.width = 4096;
  g_devioServices.codecIsOpen = [](CAVCodec*) { return g_codecOpen; };
  g_devioServices.codecVideoInfo = [](CAVCodec*) -> const XJQVIDEO* { return &g_codecVideo; };
  g_devioServices.codecCompression = [](CAVCodec*) { return g_codecCompression; };
  g_devioServices.codecSetInfo = [](CAVCodec*, void* r) { return r; };
  int codec = 0;
  // Any non-null pointer makes the board believe it has a translator; the hooks ignore their
  // argument.
  b.m_codec = reinterpret_cast<CAVCodec*>(&codec);

  // A translator that exists but is closed answers like none at all: 0 from the getter and null
  // from the setter.
  g_codecOpen = 0;
  EXPECT_EQ(b.GetAVCodecInfo(&v), 0);
  EXPECT_EQ(b.SetAVCodecInfo(&v), nullptr);
  g_codecOpen = 1;
  EXPECT_EQ(b.GetAVCodecInfo(&v), 1);
  EXPECT_EQ(v.bmi.width, 4096);
  // The setter passes on what the service returns, and the fake returns the record it was given.
  EXPECT_EQ(b.SetAVCodecInfo(&v), &v);
  g_codecCompression = 0x43565543;
  EXPECT_EQ(b.NeedCodecInfoSet(), 1);
  g_codecCompression = 0x61766331;
  EXPECT_EQ(b.NeedCodecInfoSet(), 0);
  b.m_codec = nullptr;
}

// ---------------------------------------------------------------------------
// Drawing surfaces. The fake drawing layer draws only RGB (compression 0).

struct FakeDrawCall {
  // The values are copied at the time of the call, because the caller puts sizeImage back once the
  // surface is made.
  uint32_t compression;
  uint32_t sizeImage;
};
static std::vector<FakeDrawCall> g_draws;
static int g_releases;
static int g_fonts;
static int g_surface;

// A refusal returns 5 and leaves the output pointer untouched, so the tests see what the callers
// do with the pointer themselves.
static int32_t fakeGetDraw(DevioBitmapInfo* format, void*, KVDrawSurface** out)
{
  g_draws.push_back({format->header.compression, format->header.sizeImage});
  if (format->header.compression != 0) return 5;
  *out = reinterpret_cast<KVDrawSurface*>(&g_surface);
  return 0;
}

class DrawTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_draws.clear();
    g_releases = g_fonts = 0;
    g_devioServices.drawGet = fakeGetDraw;
    g_devioServices.drawRelease = [](KVDrawSurface*) { ++g_releases; };
    g_devioServices.drawUseDefaultFont = [](KVDrawSurface*, int32_t on) { g_fonts += on; };
  }
};

TEST_F(DrawTest, OverlaySurfaceIsMadeForTheFrameFormat)
{
  FakeBoard b;
  EXPECT_EQ(GetOverlayDraw(&b), 0);
  ASSERT_EQ(g_draws.size(), 1u);
  EXPECT_EQ(g_draws[0].sizeImage, 0u) << "made with the image size cleared";
  // 8294400 is 1920 * 1080 * 4 bytes.
  EXPECT_EQ(b.m_frameFormat.header.sizeImage, 8294400u) << "and restored afterwards";
  EXPECT_EQ(b.m_overlayDraw, reinterpret_cast<KVDrawSurface*>(&g_surface));
  EXPECT_EQ(g_fonts, 1);
  EXPECT_EQ(GetOverlayDraw(&b), 0);
  EXPECT_EQ(g_releases, 1) << "the previous surface is released";

  // A refused format returns the layer's code 5 and must leave a null pointer, as the surface made
  // before has already been released.
  b.m_frameFormat.header.compression = 0x32767579;
  EXPECT_EQ(GetOverlayDraw(&b), 5);
  EXPECT_EQ(b.m_overlayDraw, nullptr);
}

TEST_F(DrawTest, LogoIsPlacedFromThePictureAndFallsBackToRgb)
{
  // 0xFFFFFFFF in the store means no position is set, so it is worked out from the picture. The
  // expected values fit a tenth of the size plus 127: 1920 / 10 + 127 = 319 and 1080 / 10 + 127 =
  // 235. The alpha of 150 is out of range and becomes 0.
  setDword(kDevio, "vMarkXPos", 0xFFFFFFFF);
  setDword(kDevio, "vMarkYPos", 0xFFFFFFFF);
  setDword(kDevio, "vMarkAlpha", 150);
  FakeBoard b;
  EXPECT_EQ(LoadMarkSettings(&b, nullptr), 0);
  EXPECT_EQ(b.m_markX, 319u);
  EXPECT_EQ(b.m_markY, 235u);
  EXPECT_EQ(b.m_markAlpha, 0u);
  ASSERT_EQ(g_draws.size(), 2u) << "'yuv2' is refused, then RGB is tried";
  EXPECT_EQ(g_draws[0].compression, 0x32767579u);
  EXPECT_EQ(g_draws[0].sizeImage, 0u);
  EXPECT_EQ(g_draws[1].compression, 0u);
  EXPECT_EQ(b.m_markDraw, reinterpret_cast<KVDrawSurface*>(&g_surface));
  EXPECT_EQ(LoadMarkSettings(&b, nullptr), 0);
  EXPECT_EQ(g_draws.size(), 2u) << "an existing surface is kept";
  b.m_markDraw = nullptr;
}

TEST_F(DrawTest, LogoOnAStandardDefinitionBoard)
{
  setDword(kDevio, "vMarkXPos", 0xFFFFFFFF);
  setDword(kDevio, "vMarkYPos", 0xFFFFFFFF);
  setDword(kDevio, "vMarkAlpha", 40);
  FakeBoard b;
  b.m_vid.bmi.width = 720;
  // A negative height marks a top-down bitmap, and its sign must not reach the position: 486 / 10
  // gives 48. The added offset is 63 here, not 127. Compression 0 is accepted at once, so one
  // drawing call is enough.
  b.m_vid.bmi.height = -486;
  b.m_vid.bmi.compression = 0;
  EXPECT_EQ(LoadMarkSettings(&b, nullptr), 0);
  EXPECT_EQ(b.m_markX, 72u + 63u);
  EXPECT_EQ(b.m_markY, 48u + 63u);
  EXPECT_EQ(b.m_markAlpha, 40u);
  EXPECT_EQ(g_draws.size(), 1u);
  b.m_markDraw = nullptr;
}

// Uses the plain fixture, which installs no drawing hooks. The positions are still loaded although
// the call returns -1.
TEST_F(InfoTest, LogoPositionsStayWhenSetAndNoDrawingLayerMeansNoSurface)
{
  setDword(kDevio, "vMarkXPos", 10);
  setDword(kDevio, "vMarkYPos", 20);
  FakeBoard b;
  EXPECT_EQ(LoadMarkSettings(&b, nullptr), -1);
  EXPECT_EQ(b.m_markX, 10u);
  EXPECT_EQ(b.m_markY, 20u);
  EXPECT_EQ(b.m_markDraw, nullptr);
  EXPECT_EQ(GetOverlayDraw(&b), -1);
  EXPECT_EQ(b.m_overlayDraw, nullptr);
}

} // namespace
