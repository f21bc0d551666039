// What an AJA channel does with the play frames handed to it through
// avPutPlayFrame on a simulated KONA 4: the sound masks it takes and those
// it refuses (the caller keeps the frame), the record-while-play balance,
// the live queue cut down to "LiveFrames", the 2K film-scan lines
// "Film2KMode" blanks, and the free play frames each handle gets.
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "ajakona.h"
#include "ajastore.h"
#include "devio.h"
#include "deviocodec.h"
#include "fakeboard.h"
#include "framemem.h"
#include "konaboard.h"
#include "kvconfigkeys.h"
#include "kvlist.h"

namespace {

uint32_t countOf(d_List* l) { return l ? uint32_t(d_ListCount(l)) : 0; }

class KonaFramePath : public AjaStoreTest {
protected:
  void open(uint32_t signal)
  {
    addKona4({signal});
    ASSERT_NO_FATAL_FAILURE(openFirstChannel(m_h, m_aja, m_b, signal));
    driveByHand(m_b);
  }
  void TearDown() override
  {
    if (m_h) avClose(&m_h);
    AjaStoreTest::TearDown();
  }
  // A sound frame of one frame's samples, handed to the channel with mask.
  uint32_t putSound(uint32_t mask, DFRAME** keep = nullptr)
  {
    DFRAME* a = nullptr;
    if (avGetPlayFrame(&m_h, 3, 0, &a, 1602 * 8) != 0 || !a) return 0xFFFFFFFFu;
    a->length = 1602 * 8;
    const uint32_t r = avPutPlayFrame(&m_h, mask, 0, &a, 65520);
    if (keep) *keep = a;
    else if (a && r != 0) avFreeFrame(&m_h, mask, 0, a);
    return r;
  }
  DFRAME* videoFrame(uint8_t fill)
  {
    DFRAME* f = nullptr;
    if (avGetPlayFrame(&m_h, 1, 1, &f, m_b->m_frameBufferBytes) != 0 || !f) return nullptr;
    memset(f->data, fill, f->capacity);
    f->length = f->capacity;
    return f;
  }
  AvHandle* m_h = nullptr;
  CAjaKona* m_aja = nullptr;
  CKonaBoard* m_b = nullptr;
};

} // namespace

// Each pair's mask, and the wider ones that start at pair 1, are queued on
// their pair; a mask of no whole pair is refused with -1, logged, and the
// frame stays with the caller.
TEST_F(KonaFramePath, SoundMasksGoToTheirPairOrAreRefused)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  const struct {
    uint32_t mask;
    int pair;   // -1: refused
  } rows[] = {{0x3, 0},    {0xF, 0},    {0x3F, 0},   {0xFF, 0},   {0xC, 1},  {0x30, 2}, {0xC0, 3}, {0x300, 4},
              {0xC00, 5},  {0x3000, 6}, {0xC000, 7}, {0x6, -1},   {0x12, -1}, {0x1, -1}};
  for (const auto& r : rows) {
    std::vector<uint32_t> before(8);
    for (int p = 0; p < 8; ++p) before[size_t(p)] = countOf(m_aja->m_audioPlayQ[p]);
    LogCapture log;
    DFRAME* kept = nullptr;
    const uint32_t result = putSound(r.mask, &kept);
    for (int p = 0; p < 8; ++p)
      EXPECT_EQ(countOf(m_aja->m_audioPlayQ[p]), before[size_t(p)] + (p == r.pair ? 1u : 0u))
          << "mask 0x" << std::hex << r.mask << " pair " << std::dec << p + 1;
    if (r.pair < 0) {
      EXPECT_EQ(int32_t(result), -1) << std::hex << r.mask;
      ASSERT_NE(kept, nullptr) << "a refused frame was taken from its caller";
      EXPECT_NE(log.text().find("Bad audio selection on add play frame"), std::string::npos);
      avFreeFrame(&m_h, 3, 0, kept);
    } else {
      EXPECT_EQ(result, 0u) << std::hex << r.mask;
    }
  }
}

// Record while playing: sound more than ten frames ahead of the pictures
// queued is refused (it is feeding the wrong channels); within ten it is
// taken.
TEST_F(KonaFramePath, RecordWhilePlayingRefusesSoundTenFramesAheadOfThePictures)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  for (int n = 0; n < 11; ++n) ASSERT_EQ(putSound(0x3), 0u) << n;
  m_b->m_transportMode = 20;
  LogCapture log;
  EXPECT_EQ(int32_t(putSound(0x3)), -1);
  EXPECT_NE(log.text().find("Bad audio selection on add play frame"), std::string::npos);
  EXPECT_EQ(countOf(m_aja->m_audioPlayQ[0]), 11u);
  DFRAME* v = videoFrame(0x10);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &v, 65520), 0u);
  EXPECT_EQ(putSound(0x3), 0u) << "ten ahead is taken";
  m_b->m_transportMode = 0;
}

// "LiveFrames" 4 with the card holding one: five queued and a live frame
// cut the queue to three before it is added, logged with its numbers; a
// frame that is not live is never cut.
TEST_F(KonaFramePath, ALiveFrameCutsTheQueueToLiveFramesLessTheCardsLevel)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  const uint32_t liveBefore = g_devioSettings.liveFrames;
  g_devioSettings.liveFrames = 4;
  m_b->m_playStatus.acBufferLevel = 1;
  for (int n = 0; n < 5; ++n) {
    DFRAME* f = videoFrame(uint8_t(n));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
  }
  ASSERT_EQ(countOf(m_aja->m_playQ), 5u);
  {
    DFRAME* f = videoFrame(9);
    ASSERT_NE(f, nullptr);
    LogCapture log;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
    EXPECT_EQ(countOf(m_aja->m_playQ), 6u) << "a frame that is not live cut the queue";
    EXPECT_EQ(log.text().find("LIVE-Q"), std::string::npos);
  }
  DFRAME* live = videoFrame(7);
  ASSERT_NE(live, nullptr);
  live->positionFlags |= 0x40000000u;
  LogCapture log;
  ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &live, 65520), 0u);
  EXPECT_EQ(countOf(m_aja->m_playQ), 4u);
  EXPECT_NE(log.text().find("LIVE-Q too large channel 0, flushing from 6 to 3 (4 q, 1 buf) "), std::string::npos)
      << log.text();
  g_devioSettings.liveFrames = liveBefore;
}

// A 2K film-scan picture: "Film2KMode" 1 blanks lines 0-19, 2 lines
// 1536-1555; every other byte is as the caller wrote it. An HD picture is
// never blanked.
TEST_F(KonaFramePath, Film2KModeBlanksItsTwentyLinesOfAFilmScanPicture)
{
  const struct {
    uint32_t signal, mode;
    uint32_t first;   // first blanked line; ~0u: none
  } rows[] = {{0x2500C00Eu, 1, 0}, {0x2500C00Eu, 2, 1536}, {0x1380B21Du, 1, ~0u}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.signal));
    if (m_h) avClose(&m_h);
    boardsim::BoardSimReset();
    AjaRegistryReset();
    setDword("XJQ\\Advanced\\XJQUNC", "Film2KMode", r.mode);
    ASSERT_NO_FATAL_FAILURE(open(r.signal));
    if (r.first != ~0u) {
      ASSERT_EQ(m_aja->m_film2KMode, r.mode);
    }
    DFRAME* f = videoFrame(0x5A);
    ASSERT_NE(f, nullptr);
    const uint8_t* data = f->data;
    const size_t capacity = f->capacity, line = m_b->m_bytesPerLine;
    ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
    ASSERT_GT(line, 0u);
    size_t wrong = 0;
    for (size_t i = 0; i < capacity; ++i) {
      const size_t y = i / line;
      const bool blank = r.first != ~0u && y >= r.first && y < r.first + 20;
      if (data[i] != (blank ? 0 : 0x5A)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Free play frames while playing: at the play's speed no more than
// "MaxFramesQueue" pictures queued, fast (above a quarter) no more than
// five, slow none; 0x100 asks past the limits; sound is never held back.
TEST_F(KonaFramePath, PlayFramesAreHeldBackByTheQueueAtTheSpeed)
{
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "MaxFramesQueue", 3);
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  ASSERT_EQ(m_b->m_maxFramesQueue, 3u);
  const struct {
    int32_t speed;
    uint32_t speedFlag;   // 0x10: the speed is given
    uint32_t queued;
    uint32_t kind;
    bool refused;
  } rows[] = {
      {65520, 0x10, 3, 1, false}, {65520, 0x10, 4, 1, true}, {30000, 0, 4, 1, true},   {20000, 0x10, 4, 1, false},
      {20000, 0x10, 6, 1, true},  {-20000, 0x10, 6, 1, true}, {8000, 0x10, 0, 1, false}, {8000, 0x10, 1, 1, true},
      {65520, 0x10, 6, 0x101, false}, {8000, 0x10, 6, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.speed) + " with " + std::to_string(r.queued) + " queued, kind " +
                 std::to_string(r.kind));
    m_b->m_transportMode = 0;
    m_b->FlushPlayQ(0, false);
    for (uint32_t n = 0; n < r.queued; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(avGetPlayFrame(&m_h, 1, 0x101, &f, m_b->m_frameBufferBytes), 0u);
      f->length = f->capacity;
      ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
    }
    m_b->m_transportMode = 2;
    m_aja->m_state.speed = r.speed;
    m_aja->m_state.flags = r.speedFlag;
    DFRAME* f = nullptr;
    const uint32_t got = (r.kind & 1u) ? avGetPlayFrame(&m_h, 1, r.kind, &f, m_b->m_frameBufferBytes)
                                       : avGetPlayFrame(&m_h, 3, 0, &f, 1602 * 8);
    EXPECT_EQ(int32_t(got) == -1, r.refused);
    EXPECT_EQ(f == nullptr, r.refused);
    if (f) avFreeFrame(&m_h, (r.kind & 1u) ? 1 : 3, r.kind & 1u, f);
  }
  m_b->m_transportMode = 0;
  m_b->FlushPlayQ(0, false);
}

// Several open handles while the channel's codec translates share the
// frame pool: a record's free play frames stop at the pictures its share of
// the pool's free bytes holds (above "MaxFramesQueue", which a play keeps
// as its cap); handles opened as previews take no share, previews alone
// count as one handle, and no picture size gives one frame.
TEST_F(KonaFramePath, SeveralHandlesShareThePoolWhileTheCodecTranslates)
{
  setDword(KVCFG_XJQ_ADVANCED_XJQUNC, "MaxFramesQueue", 3);
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  ASSERT_EQ(m_b->m_maxFramesQueue, 3u);
  ASSERT_NE(m_b->m_codec, nullptr);
  m_b->m_codec->StartThread();
  ASSERT_TRUE(m_b->m_codec->IsRunning());
  const uint32_t image = m_aja->m_vid.bmi.sizeImage;
  ASSERT_GT(image, 0u);
  // The process's handle counts and the pool come back whatever happens.
  struct Restore {
    int32_t open = g_devio.openHandles, preview = g_devio.previewHandles;
    ~Restore()
    {
      g_devio.openHandles = open;
      g_devio.previewHandles = preview;
      DFrameMem(DFM_SET_POOL, 0, 0, nullptr);
    }
  } restore;
  struct Row {
    const char* what;
    int32_t state, open, preview;
    uint32_t poolPictures;   // free pool bytes, in pictures
    bool noSize;
    uint32_t held;           // frames waiting in the record list (play list in play)
    bool refused;
  } rows[] = {
      {"one handle: the queue's own limit", 3, 1, 0, 12, false, 4, true},
      {"two handles share twelve pictures", 3, 2, 0, 12, false, 6, false},
      {"... and no more than their six", 3, 2, 0, 12, false, 7, true},
      {"a preview takes no share", 3, 3, 1, 12, false, 6, false},
      {"... of the two others", 3, 3, 1, 12, false, 7, true},
      {"previews alone are one handle", 3, 2, 2, 4, false, 4, false},
      {"... with the whole pool", 3, 2, 2, 4, false, 5, true},
      {"no picture size: one frame", 3, 2, 0, 12, true, 1, false},
      {"... and not two", 3, 2, 0, 12, true, 2, true},
      {"a pool short of a picture still gives one", 3, 2, 0, 0, false, 1, false},
      {"a play keeps MaxFramesQueue as its cap", 2, 2, 0, 12, false, 4, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_devio.openHandles = r.open;
    g_devio.previewHandles = r.preview;
    {
      // The codec thread reads the video record under this lock.
      std::lock_guard<std::recursive_mutex> g(m_aja->m_rateLock);
      m_aja->m_vid.bmi.sizeImage = r.noSize ? 0 : image;
    }
    d_List* list = r.state == 2 ? m_aja->m_playQ : m_aja->m_recQ;
    for (uint32_t n = 0; n < r.held; ++n) {
      DFRAME* f = nullptr;
      ASSERT_EQ(DFrameMem(DFM_ALLOC, 4096, 0, &f), 0);
      ASSERT_NE(d_ListAddHead(list, f), 0);
    }
    DFRAMEMEM_STATS mem{};
    DFrameMemGetStats(&mem);
    DFrameMem(DFM_SET_POOL, uint32_t(mem.bytesInUse + uint64_t(r.poolPictures) * image + image / 2), 0, nullptr);
    m_b->m_transportMode = r.state;
    m_aja->m_state.speed = 65520;
    m_aja->m_state.flags = 0x10;
    DFRAME* f = nullptr;
    const uint32_t got = avGetPlayFrame(&m_h, 1, 1, &f, 4096);
    EXPECT_EQ(int32_t(got) == -1, r.refused);
    EXPECT_EQ(f == nullptr, r.refused);
    if (f) avFreeFrame(&m_h, 1, 1, f);
    m_b->m_transportMode = 0;
    DFrameMem(DFM_SET_POOL, 0, 0, nullptr);
    while (DFRAME* q = static_cast<DFRAME*>(d_ListRemoveTail(list))) DFrameMem(DFM_FREE, 0, 0, &q);
  }
  m_b->m_codec->StopThread();
  m_aja->m_vid.bmi.sizeImage = image;
}

// A picture its list refuses (here a closed list) is lost: the call answers
// failure, the caller's pointer is cleared, the drop counted and logged.
// One that is queued counts nothing.
TEST_F(KonaFramePath, APictureItsListRefusesIsACountedDropNeverASuccess)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  DFRAME* f = videoFrame(1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
  EXPECT_EQ(m_b->m_playAddDrops.load(), 0u);
  d_List closed;
  ASSERT_NE(d_ListInit(&closed), nullptr);
  d_ListClose(&closed);
  d_List* const playQ = m_aja->m_playQ;
  for (uint32_t n = 1; n <= 2; ++n) {
    f = videoFrame(uint8_t(n));
    ASSERT_NE(f, nullptr);
    LogCapture log;
    m_aja->m_playQ = &closed;
    const uint32_t r = avPutPlayFrame(&m_h, 1, 1, &f, 65520);
    m_aja->m_playQ = playQ;
    EXPECT_NE(r, 0u);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(m_b->m_playAddDrops.load(), n);
    EXPECT_NE(log.text().find("play frame not queued: dropped (" + std::to_string(n) + " so far)"), std::string::npos)
        << log.text();
  }
  EXPECT_EQ(countOf(m_aja->m_playQ), 1u);
}

// Sound its pair's list refuses (a closed list) is lost as a refused
// picture is: the call answers failure, the caller's pointer is cleared,
// the drop counted and logged; the pair's sound queued before stays.
TEST_F(KonaFramePath, SoundItsListRefusesIsACountedDropNeverASuccess)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  const struct {
    uint32_t mask;
    int pair;
  } rows[] = {{0x3, 0}, {0xFF, 0}, {0xC, 1}, {0xC000, 7}};
  d_List closed;
  ASSERT_NE(d_ListInit(&closed), nullptr);
  d_ListClose(&closed);
  uint32_t drops = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mask);
    ASSERT_EQ(putSound(r.mask), 0u);
    EXPECT_EQ(m_b->m_playAddDrops.load(), drops);
    d_List* const own = m_aja->m_audioPlayQ[r.pair];
    const uint32_t queued = countOf(own);
    DFRAME* a = nullptr;
    LogCapture log;
    m_aja->m_audioPlayQ[r.pair] = &closed;
    const uint32_t got = putSound(r.mask, &a);
    m_aja->m_audioPlayQ[r.pair] = own;
    EXPECT_NE(got, 0u);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(m_b->m_playAddDrops.load(), ++drops);
    EXPECT_NE(log.text().find("play frame not queued: dropped (" + std::to_string(drops) + " so far)"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(countOf(own), queued);
  }
}

// An exception inside the channel's put never reaches the caller: the call
// answers failure, the drop is counted and logged with the exception's two
// lines. Thrown before the hand-off, the frame stays with the caller (the
// one a 4:2:0 owner's conversion put in its place, with the converted
// picture); thrown once its list holds it, the caller's pointer is cleared
// and the list keeps the picture as it was written. The caller frees what
// it kept: under ASan a frame freed twice or never fails here.
TEST_F(KonaFramePath, AnExceptionInsideThePutIsACountedDropNeverASuccess)
{
  ASSERT_NO_FATAL_FAILURE(open(0x1380B21Du));
  const uint32_t kYv12 = 0x32315659u;
  const struct {
    int where;          // CKonaBoard::PlayFault
    uint32_t fourcc;    // 0: the owner's own
    bool callerKeeps;
  } rows[] = {{1, 0, true}, {1, kYv12, true}, {2, 0, false}};
  const uint32_t own = m_aja->m_vid.bmi.compression;
  const uint32_t w = uint32_t(m_aja->m_vid.bmi.width), h = uint32_t(abs(m_aja->m_vid.bmi.height));
  ASSERT_GT(w * h, 0u);
  uint32_t drops = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.where) + (r.fourcc ? " YV12" : ""));
    DFRAME* f = videoFrame(uint8_t(0x40 + r.where));
    ASSERT_NE(f, nullptr);
    if (r.fourcc == kYv12) {
      // Y, then V, then U at a quarter of the luma each.
      memset(f->data, 0x51, size_t(w) * h);
      memset(f->data + size_t(w) * h, 0x60, size_t(w) * h / 4);
      memset(f->data + size_t(w) * h * 5 / 4, 0xA0, size_t(w) * h / 4);
      f->length = w * h * 3 / 2;
    }
    DFRAME* const given = f;
    const uint32_t queued = countOf(m_aja->m_playQ);
    if (r.fourcc) m_aja->m_vid.bmi.compression = r.fourcc;
    CKonaBoard::PlayFault::at = r.where;
    LogCapture log;
    const uint32_t result = avPutPlayFrame(&m_h, 1, 1, &f, 65520);
    CKonaBoard::PlayFault::at = 0;
    m_aja->m_vid.bmi.compression = own;
    EXPECT_NE(result, 0u);
    EXPECT_EQ(m_b->m_playAddDrops.load(), ++drops);
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR: Exception CAjaKona::PutPlayFrame\n"), std::string::npos) << text;
    EXPECT_NE(text.find("modules/devio/ajakona/konaboard("), std::string::npos) << text;
    EXPECT_NE(text.find("Exception addeding frame to devio queue"), std::string::npos) << text;
    EXPECT_NE(text.find("play frame not queued: dropped (" + std::to_string(drops) + " so far)"), std::string::npos)
        << text;
    if (r.callerKeeps) {
      ASSERT_NE(f, nullptr) << "a frame never handed on was taken from its caller";
      EXPECT_EQ(countOf(m_aja->m_playQ), queued);
      if (r.fourcc == kYv12) {
        // The converted 2vuy picture: Cb Y Cr Y throughout.
        ASSERT_NE(f, given) << "the 4:2:0 frame was not exchanged";
        ASSERT_EQ(f->length, w * h * 2);
        size_t off = 0;
        static const uint8_t kWant[4] = {0xA0, 0x51, 0x60, 0x51};
        for (size_t i = 0; i < f->length; ++i) off += f->data[i] != kWant[i % 4];
        EXPECT_EQ(off, 0u);
      } else {
        ASSERT_EQ(f, given);
        EXPECT_EQ(f->data[0], uint8_t(0x40 + r.where));
        EXPECT_EQ(f->data[f->length - 1], uint8_t(0x40 + r.where));
      }
      avFreeFrame(&m_h, 1, 1, f);
    } else {
      EXPECT_EQ(f, nullptr) << "the caller still holds a frame its list owns";
      ASSERT_EQ(countOf(m_aja->m_playQ), queued + 1);
      DFRAME* head = static_cast<DFRAME*>(d_ListHead(m_aja->m_playQ));
      ASSERT_EQ(head, given);
      size_t off = 0;
      for (size_t i = 0; i < head->length; ++i) off += head->data[i] != uint8_t(0x40 + r.where);
      EXPECT_EQ(off, 0u);
    }
  }
  // With no fault armed the next picture is queued as ever.
  DFRAME* f = videoFrame(3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(avPutPlayFrame(&m_h, 1, 1, &f, 65520), 0u);
  EXPECT_EQ(m_b->m_playAddDrops.load(), drops);
}
