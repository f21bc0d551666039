// The av* dispatchers over a handle built from recording boards: error codes
// of every entry, mode fan-out, interface items, frame hand-over and the
// handle lifecycle.
#include <functional>

#include "devio.h"
#include "fakeboard.h"
#include "kvconfigkeys.h"

namespace {

// Drives the av* entries against a handle whose tables makeHandle() fills by hand, then compares
// the answers with the calls the boards recorded and with the globals g_devioApi, g_devioSettings
// and g_devio. SetUp() resets the first two and reads the settings again before a test body runs.
// The handle owns its boards: avClose() deletes them and clears h, and TearDown() closes whatever
// a test left open and expects no live board. A test that changes other fields of g_devio has to
// put them back itself.
class ApiTest : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    g_devioApi = DevioInterfaceState{};
    g_devioSettings = DevioProcessSettings{};
    g_devio.previewHandles = 0;
    ReadProcessSettings();
  }
  void TearDown() override
  {
    // avClose() clears h, so a test that closed its handle is skipped here. Closing has to come
    // before the count below, since it is what deletes the boards.
    if (h) avClose(&h);
    EXPECT_EQ(ApiBoard::live(), 0);
    // Reset after the close, because avClose() still works on processHandle in this state.
    g_devioApi = DevioInterfaceState{};
    DevioStoreTest::TearDown();
  }
  // One video board on channel 1 and one audio board on pair 1.
  void makeHandle()
  {
    h = DevioHandleNew();
    video = new ApiBoard(0, DEVIO_KIND_VGA);
    audio = new ApiBoard(0, DEVIO_KIND_WASAPI);
    // A board for audio only: no video channel, and bits 0 and 1 for the two channels of pair 1.
    // Masks of 1 (video) and 3 (audio) therefore find a board, while 0x80 finds none.
    audio->videoChannels = 0;
    audio->audioChannels = 3;
    h->videoBoards[0] = video;
    h->videoChannels[0] = 1;
    h->videoCount = 1;
    h->audioBoards[0] = audio;
    h->audioChannels[0] = 3;
    h->audioCount = 1;
    // No open entry has run for this handle, so the count is set by hand.
    g_devioApi.openCalls = 1;
  }
  MEDIACMD cmd(int32_t command, int32_t item, int32_t value = 0)
  {
    MEDIACMD c;
    // Masks, flags and data start at zero. Without MCMDF_MASKS in the flags a command goes to the
    // boards unmasked, so tests that need masks set the flag themselves.
    memset(&c, 0, sizeof c);
    c.marker = MEDIACMD_MARKER;
    c.size = MEDIACMD_STD_SIZE;
    c.channel = -1;
    c.command = command;
    c.item = item;
    c.value = value;
    return c;
  }

  AvHandle* h = nullptr;
  ApiBoard* video = nullptr;
  ApiBoard* audio = nullptr;
};

constexpr uint32_t NOH = AV_ERR_NO_HANDLE, MASK0 = AV_ERR_EMPTY_MASK, NOB = AV_ERR_NO_BOARD;

// Answers of each entry for: null handle pointer, null handle, mask 0, a
// mask no board answers.
struct ErrorRow {
  const char* name;
  // Takes a pointer to the handle pointer. The rows of avFrame and avStatus, which want the handle
  // itself, dereference it and turn a null pointer into a null handle.
  std::function<uint32_t(AvHandle**, uint32_t)> call;
  // 0xFFFFFFFF under mask0 or noBoard means that the case is not run, as for avSetSpeed and the
  // other entries that take no mask.
  uint32_t nullPtr, nullHandle, mask0, noBoard;
};

TEST_F(ApiTest, ErrorCodesOfEveryEntry)
{
  makeHandle();
  XJQVIDEO vid{};
  DFRAME* out = nullptr;
  // Two groups differ from the rest: the avBufsIn* counts answer 0 for each error, and avStatus
  // has no separate answer for an empty mask but reports that no board was found.
  const std::vector<ErrorRow> rows = {
    {"avGetInfo", [&](AvHandle** p, uint32_t m) { return avGetInfo(p, m, 1, &vid); }, NOH, NOH, MASK0, NOB},
    {"avSetInfo", [&](AvHandle** p, uint32_t m) { return avSetInfo(p, m, 1, &vid); }, NOH, NOH, MASK0, NOB},
    {"avNeedCodecInfoSet", [&](AvHandle** p, uint32_t m) { return avNeedCodecInfoSet(p, m); }, NOH, NOH, MASK0, NOB},
    {"avGetAVCodecInfo", [&](AvHandle** p, uint32_t m) { return avGetAVCodecInfo(p, m, 1, &vid); }, NOH, NOH, MASK0, NOB},
    {"avSetAVCodecInfo", [&](AvHandle** p, uint32_t m) { return avSetAVCodecInfo(p, m, 1, &vid); }, NOH, NOH, MASK0, NOB},
    {"avGetMemAvail", [&](AvHandle** p, uint32_t m) { return avGetMemAvail(p, m, 1); }, NOH, NOH, MASK0, NOB},
    {"avGetRecFrame", [&](AvHandle** p, uint32_t m) { return avGetRecFrame(p, m, 1, &out); }, NOH, NOH, MASK0, NOB},
    {"avPutRecFrame", [&](AvHandle** p, uint32_t m) { return avPutRecFrame(p, m, 1, nullptr); }, NOH, NOH, MASK0, NOB},
    {"avFreeFrame", [&](AvHandle** p, uint32_t m) { return avFreeFrame(p, m, 1, nullptr); }, NOH, NOH, MASK0, NOB},
    {"avGetPlayFrame", [&](AvHandle** p, uint32_t m) { return avGetPlayFrame(p, m, 1, &out, 4096); }, NOH, NOH, MASK0, NOB},
    {"avBufsInRecQ", [&](AvHandle** p, uint32_t m) { return avBufsInRecQ(p, m, 1); }, 0, 0, 0, 0},
    {"avBufsInPlayQ", [&](AvHandle** p, uint32_t m) { return avBufsInPlayQ(p, m, 1); }, 0, 0, 0, 0},
    {"avFrame", [&](AvHandle** p, uint32_t m) { return avFrame(p ? *p : nullptr, m, 1, nullptr, 0); }, NOH, NOH, MASK0, NOB},
    {"avStatus", [&](AvHandle** p, uint32_t m) { return avStatus(p ? *p : nullptr, m, 1); }, NOH, NOH, NOB, NOB},
    {"avSetXMLFile", [&](AvHandle** p, uint32_t) { return avSetXMLFile(p, nullptr, nullptr, nullptr, nullptr, 6, 0, nullptr); },
     NOH, NOH, 0xFFFFFFFF, 0xFFFFFFFF},
    {"avSetSpeed", [&](AvHandle** p, uint32_t) { return avSetSpeed(p, 65520, 0); }, NOH, NOH, 0xFFFFFFFF, 0xFFFFFFFF},
    {"avOpenNmos", [&](AvHandle** p, uint32_t) { return avOpenNmos(p); }, NOH, NOH, 0xFFFFFFFF, 0xFFFFFFFF},
    {"avCloseNmos", [&](AvHandle** p, uint32_t) { return avCloseNmos(p); }, NOH, NOH, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  // avFrame/avStatus fall back to the process-wide handle: none is recorded.
  g_devioApi.processHandle = nullptr;
  AvHandle* none = nullptr;
  for (const ErrorRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Mask 1 would find the video board, so the missing handle is the one thing wrong here.
    EXPECT_EQ(r.call(nullptr, 1), r.nullPtr);
    EXPECT_EQ(r.call(&none, 1), r.nullHandle);
    if (r.mask0 != 0xFFFFFFFF) {
      EXPECT_EQ(r.call(&h, 0), r.mask0);
    }
    if (r.noBoard != 0xFFFFFFFF) {
      EXPECT_EQ(r.call(&h, 0x80), r.noBoard);
    }
  }
  EXPECT_EQ(video->count("Frame") + video->count("Status"), 0u) << "no board was called for an error";
  DFRAME* f = fakeFrame(1);
  EXPECT_EQ(avPutPlayFrame(nullptr, 1, 1, &f, 0), NOH);
  // A null frame pointer gets the same code as a null handle, even with a good handle and mask.
  EXPECT_EQ(avPutPlayFrame(&h, 1, 1, nullptr, 0), NOH);
  EXPECT_EQ(avPutPlayFrame(&h, 0, 1, &f, 0), MASK0);
  EXPECT_EQ(avPutPlayFrame(&h, 0x80, 1, &f, 0), NOB);
  // The refused puts left the frame with the caller, so it is freed here.
  DFrameMem(DFM_FREE, 0, 0, &f);
  // A board without a codec translator answers null: the call succeeds
  // with nothing to do, as it does when the translator took the record.
  EXPECT_EQ(avSetAVCodecInfo(&h, 1, 1, &vid), 0u);
  EXPECT_EQ(avClose(nullptr), NOH);
  EXPECT_EQ(avClose(&none), NOH);
  // The command is checked before the handle: with both null the answer is 0xFFFFFFFF, and the
  // missing handle is reported only once a command is given.
  EXPECT_EQ(avSetMode(&none, nullptr), 0xFFFFFFFFu);
  MEDIACMD c = cmd(MCMD_PLAY, 0);
  EXPECT_EQ(avSetMode(&none, &c), NOH);
}

TEST_F(ApiTest, FrameAndStatusUseTheProcessHandle)
{
  makeHandle();
  g_devioApi.processHandle = h;
  EXPECT_EQ(avFrame(nullptr, 1, 1, nullptr, 0), 17u);
  EXPECT_EQ(avStatus(nullptr, 1, 1), 2u);
  // The last argument picks the table: 1 searches the video boards, 0 the audio boards, where mask
  // 3 matches pair 1.
  EXPECT_EQ(avStatus(nullptr, 3, 0), 2u);  // audio board
  EXPECT_EQ(avStatus(h, 0, 1), NOB);       // mask 0 finds no board
  EXPECT_EQ(avFrame(h, 0, 1, nullptr, 0), MASK0);
  EXPECT_EQ(avGetCurMs(), 424242u);
  EXPECT_EQ(avComExists(), 5u);
  // Asking on the audio side succeeds without calling the video board, as the count below shows.
  // On the video side the board is called even with a null record, and its 7 is passed on.
  EXPECT_EQ(avGetAVCodecInfo(&h, 1, 0, nullptr), 0u);
  EXPECT_EQ(video->count("GetAVCodecInfo"), 0u);
  EXPECT_EQ(avGetAVCodecInfo(&h, 1, 1, nullptr), 7u);
}

TEST_F(ApiTest, InterfaceItemsNeedNoHandle)
{
  AvHandle* none = nullptr;
  MEDIACMD c = cmd(MCMD_SET_ITEM, 203, 32768);
  EXPECT_EQ(avSetMode(&none, &c), 32768u);
  // The gain is the value times 1/65535: 32768 x 1.5259022e-5 = 0.500008, hence the tolerance.
  EXPECT_NEAR(g_devioApi.audioGain, 0.5f, 1e-4);
  // A get answers the gain in force, whatever value the caller left.
  c = cmd(MCMD_GET_ITEM, 203, 99);
  // A mask left by the caller, to show that the answer overwrites it with 0.
  c.videoMask = 5;
  EXPECT_EQ(avSetMode(nullptr, &c), 32768u);
  EXPECT_EQ(c.value, 32768);
  EXPECT_EQ(c.flags & 0x560u, 0x560u);
  EXPECT_EQ(c.audioMask, 0xFFFFFFFFu);
  EXPECT_EQ(c.videoMask, 0u);
  for (int32_t item : {64004, 64005}) {
    c = cmd(MCMD_GET_ITEM, item);
    EXPECT_EQ(avSetMode(nullptr, &c), 0xFFFFFFFFu);
  }
  c = cmd(MCMD_SET_ITEM, 10100, 3);
  strcpy(reinterpret_cast<char*>(c.data), "Studio A");
  EXPECT_EQ(avSetMode(nullptr, &c), 3u);
  c = cmd(MCMD_GET_ITEM, 10100, 3);
  EXPECT_EQ(avSetMode(nullptr, &c), 0u);
  EXPECT_STREQ(reinterpret_cast<char*>(c.data), "Studio A");
  // The length of "Studio A". The set answered the value word 3, while the get puts 0 in its
  // place.
  EXPECT_EQ(c.start, 8);
  EXPECT_EQ(c.value, 0);
  // A name that fills the whole data area is taken only up to the area.
  c = cmd(MCMD_SET_ITEM, 10100);
  // The size admits four data bytes, and the data holds no terminator. The name must stop at
  // "xxxx" and not run on through the area.
  c.size = MEDIACMD_HEADER_SIZE + 4;
  memset(c.data, 'x', sizeof c.data);
  avSetMode(nullptr, &c);
  char name[64];
  kvEventLog_GetName(name, sizeof name);
  EXPECT_STREQ(name, "xxxx");
  // The name is process-wide, so it is cleared for the tests that follow.
  kvEventLog_SetName(nullptr);
}

TEST_F(ApiTest, ModeFanOut)
{
  makeHandle();
  ApiBoard* video2 = new ApiBoard(0, DEVIO_KIND_AJA);
  video2->videoChannels = 2;
  video2->audioChannels = 0xC;
  // This board stands in both tables, which is what makes calling it twice possible.
  h->videoBoards[1] = video2;
  h->videoChannels[1] = 2;
  // The second audio entry is the second video board itself.
  h->audioBoards[1] = video2;
  h->audioChannels[1] = 0xC;

  // Any audio mask opens the whole audio table: mask 3 does not match the 0xC of video2, yet
  // video2 is called. With video mask 2 it has already been called as a video board, so the audio
  // pass skips it. Item 306 reaches the video table despite mask 0x80, and item 200 the audio
  // table despite audio mask 0.
  struct Case {
    const char* what;
    uint32_t flags, videoMask, audioMask;
    int32_t item;
    size_t v1, v2, a1; // SetMode calls each board sees
    uint32_t answer;
  } const cases[] = {
    {"unmasked reaches every board once", 0, 0, 0, 1, 1, 1, 1, 0},
    {"masked to video 2", MCMDF_MASKS, 2, 0, 1, 0, 1, 0, 0},
    {"broadcast item ignores masks", MCMDF_MASKS, 0x80, 0, 306, 1, 1, 0, 0},
    {"masked audio reaches every audio board", MCMDF_MASKS, 0x80, 3, 1, 0, 1, 1, 0},
    {"board also video j, video bit j set: not twice", MCMDF_MASKS, 2, 0xC, 1, 0, 1, 1, 0},
    {"nobody takes it", MCMDF_MASKS, 0x80, 0, 1, 0, 0, 0, 0xFFFFFFFF},
    {"item 200 reaches audio boards", MCMDF_MASKS, 0x80, 0, 200, 0, 1, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    video->calls.clear();
    video2->calls.clear();
    audio->calls.clear();
    // The 5 makes it visible that a command nobody takes comes back with value -1.
    MEDIACMD c = cmd(MCMD_GET_ITEM, k.item, 5);
    c.flags = k.flags;
    c.videoMask = k.videoMask;
    c.audioMask = k.audioMask;
    EXPECT_EQ(avSetMode(&h, &c), k.answer);
    EXPECT_EQ(video->count("SetMode"), k.v1);
    EXPECT_EQ(video2->count("SetMode"), k.v2);
    EXPECT_EQ(audio->count("SetMode"), k.a1);
    if (k.answer == 0xFFFFFFFF) {
      EXPECT_EQ(c.value, -1);
    }
  }
  // Results are ORed: -1 from any board gives -1.
  audio->modeResult = -1;
  MEDIACMD c = cmd(MCMD_PLAY, 0);
  EXPECT_EQ(avSetMode(&h, &c), 0xFFFFFFFFu);
}

TEST_F(ApiTest, OfferedFormatsAreLimitedBySettings)
{
  makeHandle();
  video->modeValue = true;
  // The board offers every bit, so what remains in value and start is exactly the set of bits the
  // dispatcher lets through.
  video->modeValueWord = -1;
  audio->modeResult = 0;
  MEDIACMD c = cmd(MCMD_GET_ITEM, 727);
  avSetMode(&h, &c);
  EXPECT_EQ((uint32_t)c.value, 0xF74A811Eu);
  EXPECT_EQ((uint32_t)c.start, 0xF74A811Eu);
  // With this switch the offer shrinks to the single value 4096. It lives in g_devio, which
  // SetUp() does not reset, so it is cleared below.
  g_devio.uncompressedOnly = 1;
  c = cmd(MCMD_GET_ITEM, 731);
  avSetMode(&h, &c);
  EXPECT_EQ(c.value, 4096);
  g_devio.uncompressedOnly = 0;
}

TEST_F(ApiTest, PutPlayFrameGainTimeAndMarks)
{
  makeHandle();
  audio->m_audioBits = 16;
  // A gain of about one half. Samples are cut toward zero: -3 gives -1.5 and becomes -1, and 1000
  // becomes 500.
  g_devioApi.audioGain = 32768 * 1.5259022e-5f;
  DFRAME* f = fakeFrame(3);
  int16_t* s = reinterpret_cast<int16_t*>(f->data);
  s[0] = -3;
  s[1] = 1000;
  f->length = 4;
  f->flags |= DFRAME_F_PTS45K | DFRAME_F_PLAY_VIDEO;
  // A time in 45 kHz ticks: 90000 / 45 = 2000 ms, stored in ms while the PTS45K flag is taken off.
  f->refSize = 90000;
  // The put hands the frame over through f, so a second pointer is kept to look at it in the
  // queue.
  DFRAME* keep = f;
  EXPECT_EQ(avPutPlayFrame(&h, 3, 0, &f, 0), 0u);
  EXPECT_EQ(s[0], -1);
  EXPECT_EQ(s[1], 500);
  EXPECT_EQ(keep->ms, 2000u);
  EXPECT_EQ(keep->flags & DFRAME_F_PTS45K, 0u);
  // The frame came in marked for video. Putting it on the audio side must replace that mark, not
  // add to it.
  EXPECT_EQ(keep->flags & (DFRAME_F_PLAY_VIDEO | DFRAME_F_PLAY_AUDIO), DFRAME_F_PLAY_AUDIO);

  DFRAME* v = fakeFrame(41);
  EXPECT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
  EXPECT_EQ(h->lastVideoFrame, 41u);
  EXPECT_EQ(avBufsInPlayQ(&h, 1, 1), 1u);
}

TEST_F(ApiTest, EveryFrameFreedOnceAcrossPutAndClose)
{
  const uint64_t before = liveFrames();
  DFRAMEMEM_STATS st0;
  DFrameMemGetStats(&st0);
  makeHandle();
  for (int i = 0; i < 5; ++i) {
    DFRAME* v = fakeFrame(i);
    ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &v, 0), 0u);
    DFRAME* a = fakeFrame(i);
    ASSERT_EQ(avPutPlayFrame(&h, 3, 0, &a, 0), 0u);
  }
  DFRAME* got = nullptr;
  ASSERT_EQ(avGetPlayFrame(&h, 1, 1, &got, 4096), 0u);
  EXPECT_EQ(got->flags & DFRAME_F_PLAY_VIDEO, DFRAME_F_PLAY_VIDEO);
  // The frame taken out goes back in, so that every frame is in a queue when the handle closes.
  ASSERT_EQ(avPutPlayFrame(&h, 1, 1, &got, 0), 0u);
  EXPECT_GT(liveFrames(), before);
  EXPECT_EQ(avClose(&h), 0u);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(liveFrames(), before);
  DFRAMEMEM_STATS st1;
  DFrameMemGetStats(&st1);
  // A frame freed twice could leave the live count right, so the count of bad frees is compared as
  // well.
  EXPECT_EQ(st1.badFrees, st0.badFrees);
}

TEST_F(ApiTest, CloseDeletesASharedAudioVideoBoardOnce)
{
  makeHandle();
  // The audio entry is the video board itself.
  delete audio;
  // Replaces the entry of the board just deleted. Both tables now name one object, and a close
  // that deleted per entry would free it twice.
  h->audioBoards[0] = video;
  g_devio.openHandles = 0;
  // Counts the handle in both counters, and avClose() must take it out of both again.
  DevioHandleCount(h, true);
  EXPECT_EQ(g_devio.openHandles, 1);
  EXPECT_EQ(g_devio.previewHandles, 1);
  g_devioApi.processHandle = h;
  EXPECT_EQ(avClose(&h), 0u);
  EXPECT_EQ(ApiBoard::live(), 0);
  EXPECT_EQ(g_devio.openHandles, 0);
  EXPECT_EQ(g_devio.previewHandles, 0);
  EXPECT_EQ(g_devioApi.processHandle, nullptr);
  EXPECT_EQ(avClose(&h), NOH);
}

TEST_F(ApiTest, ChannelsOfTheHandle)
{
  makeHandle();
  // These bits must not show in the answer, which takes its audio channels from the audio table:
  // 3, not 0xF3.
  video->audioChannels = 0xF0;
  uint32_t v = 9, a = 9, d = 9;
  EXPECT_EQ(avChannels(&h, &v, &a, &d), 0u);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(d, 1u); // the first video board's data channels
  g_devioSettings.disableAudio = 1;
  avChannels(&h, &v, &a, nullptr);
  EXPECT_EQ(a, 0u);
  AvHandle* none = nullptr;
  avChannels(&none, &v, &a, &d);
  // With a null handle the outputs are still written, as zeros.
  EXPECT_EQ(v | a | d, 0u);
}

TEST_F(ApiTest, ActiveBoardFamilies)
{
  // Families 13 and 25 are refused, and their get column is not looked at. Family 7 is accepted
  // but reads back as 0; the others read back as set.
  struct {
    uint32_t set, setAnswer, get;
  } const cases[] = {{13, 0xFFFFFFFF, 0}, {25, 0xFFFFFFFF, 0}, {7, 0, 0}, {3, 0, 3}, {2, 0, 2},
                     {0, 0, 0},           {12, 0, 12},         {19, 0, 19}, {16, 0, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(avSetActiveBoard(c.set), c.setAnswer);
    if (c.setAnswer == 0) {
      EXPECT_EQ(avGetActiveBoard(), c.get);
    }
  }
  uint32_t v = 9;
  EXPECT_TRUE(getDword(KVCFG_XJQ_ADVANCED_DEVIO, "DisableMatroxUnc", &v));
  EXPECT_EQ(v, 1u);
}

TEST_F(ApiTest, BoardListFillsTwentyFamilies)
{
  AvBoardList list{};
  EXPECT_EQ(avGetAllBoards(&list), &list);
  ASSERT_EQ(list.count, 20u);
  EXPECT_STREQ(list.names[0], "Auto Select");
  EXPECT_STREQ(list.names[19], "AvVr3D Pantrel");
  EXPECT_EQ(list.codes[7], 24u);
  // The name table has a null entry after the twenty names.
  EXPECT_EQ(list.names[20], nullptr);
  EXPECT_EQ(avReleaseAllBoards(&list), 0u);
  EXPECT_EQ(list.names, nullptr);
  EXPECT_EQ(list.codes, nullptr);
}

TEST_F(ApiTest, SettingsFileSavesAndLoads)
{
  makeHandle();
  std::string path = m_dir + "/board.xml";
  video->m_compression = 0x76323130;
  video->m_bits = 10;
  video->m_openAudio = 15;
  uint32_t clipMode = 4;
  char clip[KV_SHORT_PATH] = "clip.mov", edl[KV_SHORT_PATH] = "cut.edl", rec[KV_SHORT_PATH] = "/media/rec";
  // Argument 6 writes the file and 1 reads it. The fields are spoiled between the two calls, so
  // matching values can only come from the file.
  EXPECT_EQ(avSetXMLFile(&h, &path[0], clip, edl, rec, 6, 0, &clipMode), 0u);

  video->m_compression = 0;
  video->m_bits = 8;
  video->m_reconfigure = 0;
  clipMode = 0;
  char clip2[KV_SHORT_PATH] = "", edl2[KV_SHORT_PATH] = "", rec2[KV_SHORT_PATH] = "";
  EXPECT_EQ(avSetXMLFile(&h, &path[0], clip2, edl2, rec2, 1, 0, &clipMode), 1u);
  EXPECT_EQ(video->m_compression, 0x76323130u);
  EXPECT_EQ(video->m_bits, 10u);
  // Loading also asks the board to configure itself again.
  EXPECT_EQ(video->m_reconfigure.load(), 1);
  EXPECT_EQ(clipMode, 4u);
  EXPECT_STREQ(clip2, "clip.mov");
  EXPECT_STREQ(edl2, "cut.edl");
  EXPECT_STREQ(rec2, "/media/rec");
  uint32_t ac = 0;
  EXPECT_TRUE(getDword(KVCFG_XJQ_INTERNAL0, "AudioChannels", &ac));
  EXPECT_EQ(ac, 15u);

  // With no board on channel 1 nothing is read or written.
  h->videoChannels[0] = 2;
  EXPECT_EQ(avSetXMLFile(&h, &path[0], clip2, edl2, rec2, 6, 0, &clipMode), NOB);
}

TEST_F(ApiTest, SpeedGoesToEveryVideoBoard)
{
  makeHandle();
  video->speedResult = 4;
  // The answer is the video board's own result, and the audio board is not called at all.
  EXPECT_EQ(avSetSpeed(&h, 65520, 0), 4u);
  EXPECT_EQ(video->lastSpeed, 65520);
  EXPECT_EQ(audio->count("SetSpeed"), 0u);
}

} // namespace
