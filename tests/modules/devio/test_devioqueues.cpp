// Board frame lists: order, counts, clear and flush, the record and play
// hand-over, the preview picture, per-frame records and the unlocked list
// operations. Every test checks with the frame memory's counters that each
// frame it made is freed exactly once (no leak, no double free); run under
// AddressSanitizer a use after free shows as well.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakeboard.h"
#include "vclock.h"

namespace {

// A board whose memory figure and next frame time the test sets.
class QueueBoard : public FakeBoard {
public:
  // GetPlayFrame gets its memory figure and time stamp from these two overrides, so a test can
  // place a case exactly on a limit.
  uint32_t GetMemAvail() override { return memAvail; }
  uint32_t NextFrameMs() override { return nextMs; }
  // Large enough that the memory limit stays out of the way unless a test lowers it.
  uint32_t memAvail = 0x7FFFFFFFu;
  // An arbitrary value that is easy to recognise when it turns up in a frame's refSize.
  uint32_t nextMs = 4242;
};

DFRAMEMEM_STATS memStats()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s;
}

// Takes the pointer by value, so asking never clears the caller's variable. It is used after one
// reference was dropped, to see whether another still holds the frame.
bool isLive(DFRAME* f) { return DFrameMem(DFM_MAY_RELEASE, 0, 0, &f) != 0; }

// Drops one reference, which ends the frame only if it was the last. The pointer is cleared only
// after a successful free. A failing ASSERT here leaves this helper, not the test that called it.
void freeFrame(DFRAME*& f)
{
  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &f), 0);
  f = nullptr;
}

d_List* newList()
{
  d_List* l = new d_List();
  d_ListInit(l);
  return l;
}

// The tests empty a list with m_clearQ before they call this, so that its frames are freed first
// and not left behind by the delete.
void deleteList(d_List*& l)
{
  d_ListClose(l);
  delete l;
  l = nullptr;
}

// Reads the numbers without unlinking anything. Frames enter at the head and leave at the tail, so
// the order given here is the order in which they would be taken.
std::vector<int32_t> numbers(d_List* list)
{
  std::vector<int32_t> v;
  for (DFRAME* f : framesOldestFirst(list)) v.push_back(f->frameNumber);
  return v;
}

// Compares the frame memory's counters from before the board exists with those from after it is
// destroyed. A test must therefore free each frame it still owns, while frames left in the board's
// lists may stay there.
class BoardQueues : public DevioStoreTest {
protected:
  void SetUp() override
  {
    DevioStoreTest::SetUp();
    // Has to come before the board is created, so that whatever the board itself allocates and
    // keeps is counted against it.
    before_ = memStats();
    board_.reset(new QueueBoard);
  }
  void TearDown() override
  {
    // The board must be gone before the counters are read, or its queued frames would be reported
    // as leaks.
    board_.reset(); // frames still queued go with the board
    DFRAMEMEM_STATS after = memStats();
    EXPECT_EQ(after.liveRecords, before_.liveRecords) << "frames leaked";
    EXPECT_EQ(after.badFrees, before_.badFrees) << "frames freed twice";
    DevioStoreTest::TearDown();
  }
  // Live records beyond those alive when the test began.
  int64_t extra() const { return int64_t(memStats().liveRecords) - int64_t(before_.liveRecords); }

  // After the put the frame belongs to the play list, and the caller must not free it. The repeat
  // count arrives in framesLeft; if it is too large, the put makes more than one list entry out of
  // it.
  void putVideo(int32_t number, int32_t repeat = 1)
  {
    DFRAME* f = fakeFrame(number, repeat);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(board_->PutPlayFrame(&f, 1, 0, 0), 0);
  }

  DFRAMEMEM_STATS before_{};
  std::unique_ptr<QueueBoard> board_;
};

// ---------------------------------------------------------------------------
// Play side.

TEST_F(BoardQueues, PlayFramesLeaveOldestFirst)
{
  for (int32_t n = 1; n <= 5; ++n) putVideo(n);
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 5u);
  EXPECT_EQ(numbers(board_->m_playQ), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  for (DFRAME* f : framesOldestFirst(board_->m_playQ)) {
    // Of the two low flag bits, a video put sets 0x2 on a frame that came without 0x1.
    EXPECT_EQ(f->flags & 0x3u, 0x2u);
    EXPECT_EQ(devioSavedRepeat(f), 1);
  }
  DFRAME* oldest = static_cast<DFRAME*>(d_ListRemoveTail(board_->m_playQ));
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->frameNumber, 1);
  freeFrame(oldest);
  // Five frames were put and one was taken out and freed, which leaves four records.
  EXPECT_EQ(extra(), 4); // the rest go with the board
}

TEST_F(BoardQueues, VideoPutKeepsOffsetFlagAndClearsSplitBits)
{
  DFRAME* a = fakeFrame(1);
  // A successful video put leaves the caller's pointer set, unlike an audio put. That is why a and
  // b can still be inspected below, although the list now owns them.
  a->flags |= 0x1u; // a frame offset was applied: not marked 0x2
  a->positionFlags = 0x30000u;
  DFRAME* b = fakeFrame(2);
  b->positionFlags = 0x40u | 0x30000u; // not to be split: split bits stay
  ASSERT_EQ(board_->PutPlayFrame(&a, 1, 0, 0), 0);
  ASSERT_EQ(board_->PutPlayFrame(&b, 1, 0, 0), 0);
  // The two marks exclude each other: 0x1 was there already, so 0x2 is not added. The split bits
  // 0x30000 are wiped from a, while 0x40 protects them in b.
  EXPECT_EQ(a->flags & 0x3u, 0x1u);
  EXPECT_EQ(a->positionFlags, 0u);
  EXPECT_EQ(b->positionFlags, 0x40u | 0x30000u);
}

TEST_F(BoardQueues, VideoAboveMaxFrameUnitsIsSplitUnlessMarked)
{
  // Seven units are too many for one entry, so the put queues two. Their framesLeft values add up
  // to 7, both keep frame number 1, and the saved repeat of the newer one still tells the full 7.
  putVideo(1, 7);
  std::vector<DFRAME*> q = framesOldestFirst(board_->m_playQ);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]->framesLeft + q[1]->framesLeft, 7);
  EXPECT_EQ(q[0]->frameNumber, 1);
  EXPECT_EQ(q[1]->frameNumber, 1);
  EXPECT_EQ(devioSavedRepeat(q[1]), 7);

  DFRAME* f = fakeFrame(2, 7);
  // Marked with 0x40, the same count of 7 stays in one piece. The list grows from two entries to
  // three, not four.
  f->positionFlags = 0x40u;
  ASSERT_EQ(board_->PutPlayFrame(&f, 1, 0, 0), 0);
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 3u);
  EXPECT_EQ(f->framesLeft, 7);
}

TEST_F(BoardQueues, VideoThatCannotBeQueuedIsFreedAndThePointerCleared)
{
  // Taking the play list away forces the failing path. The put must then free the frame itself,
  // since it also clears the caller's only pointer to it. The list goes back afterwards so that
  // the board is whole again for teardown.
  d_List* saved = board_->m_playQ;
  board_->m_playQ = nullptr;
  DFRAME* f = fakeFrame(1);
  EXPECT_EQ(board_->PutPlayFrame(&f, 1, 0, 0), -1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(extra(), 0);
  board_->m_playQ = saved;

  DFRAME* none = nullptr;
  EXPECT_EQ(board_->PutPlayFrame(&none, 1, 0, 0), -1);
  EXPECT_EQ(board_->PutPlayFrame(nullptr, 1, 0, 0), -1);
}

// Each audio pair owns two neighbouring mask bits, so pair n has the mask 3 << 2n: pair 1 is 0xC
// and pair 7 is 3 << 14 = 0xC000. The mask is first cut to the channels the board has, and the
// result picks the list.
struct AudioCase {
  const char* name;
  uint32_t boardChannels;
  uint32_t mask;
  int makeList;   // audio play list the board has besides entry 0, -1 none
  int32_t want;   // PutPlayFrame's answer
  int wantList;   // list that holds the frame afterwards, -1 freed
};

// Masks that start at pair 0 and cover one to four whole pairs go to list 0 as one interleaved
// frame. On a board with channels 0x3, the mask 0xF is cut to 0x3 and accepted, while 0xC is cut
// to 0 and refused. A valid pair whose list does not exist is refused as well.
const AudioCase kAudioCases[] = {
    {"Pair0", 0xFFFFFFFFu, 0x3u, -1, 0, 0},
    {"Mono", 0xFFFFFFFFu, 0x1u, -1, 0, 0},
    {"TwoPairsInterleaved", 0xFFFFFFFFu, 0xFu, -1, 0, 0},
    {"ThreePairsInterleaved", 0xFFFFFFFFu, 0x3Fu, -1, 0, 0},
    {"FourPairsInterleaved", 0xFFFFFFFFu, 0xFFu, -1, 0, 0},
    {"Mask5IsRefused", 0xFFFFFFFFu, 0x5u, -1, -1, -1},
    {"Mask0IsRefused", 0xFFFFFFFFu, 0x0u, -1, -1, -1},
    {"Pair1WithoutListIsDropped", 0xFFFFFFFFu, 0xCu, -1, -1, -1},
    {"Pair1", 0xFFFFFFFFu, 0xCu, 1, 0, 1},
    {"Pair7", 0xFFFFFFFFu, 0xC000u, 7, 0, 7},
    {"Pair15", 0xFFFFFFFFu, 0xC0000000u, 15, 0, 15},
    {"BoardLacksThePair", 0x3u, 0xCu, 1, -1, -1},
    {"MaskCutToTheBoardsPair", 0x3u, 0xFu, -1, 0, 0},
};

class AudioPut : public BoardQueues, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioPut, QueuesOnTheListOfItsPairOrFreesIt)
{
  const AudioCase& c = GetParam();
  board_->m_audioChannels = c.boardChannels;
  if (c.makeList >= 0) board_->m_audioPlayQ[c.makeList] = newList();
  DFRAME* f = fakeFrame(9);
  // The put clears f whether it succeeds or fails, so a second pointer is needed to look at the
  // queued frame. It may be followed only when wantList is 0 or more; otherwise the frame has been
  // freed.
  DFRAME* keep = f;
  // Audio differs from video here: the 0x1 set by the caller is dropped in favour of 0x2, and
  // refSize goes back to 0.
  f->flags |= 0x1u;
  f->refSize = 12345; // the PTS word
  EXPECT_EQ(board_->PutPlayFrame(&f, 0, 0, c.mask), c.want);
  EXPECT_EQ(f, nullptr) << "the caller's pointer is always taken";
  // Checks all lists and not just the expected one, so a frame that was queued twice or on the
  // wrong list shows up too.
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i) {
    uint32_t n = board_->m_audioPlayQ[i] ? d_ListCount(board_->m_audioPlayQ[i]) : 0;
    EXPECT_EQ(n, i == c.wantList ? 1u : 0u) << "list " << i;
  }
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 0u);
  EXPECT_EQ(extra(), c.wantList >= 0 ? 1 : 0);
  if (c.wantList >= 0) {
    EXPECT_EQ(keep->flags & 0x3u, 0x2u);
    EXPECT_EQ(keep->refSize, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(BoardQueues, AudioPut, ::testing::ValuesIn(kAudioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& i) { return std::string(i.param.name); });

// GetPlayFrame's answer by what is queued and what memory is left.
struct GetPlayCase {
  const char* name;
  uint32_t queued;
  uint32_t memAvail;
  // A request is refused with 4 when more than 30 video frames are queued or when memory is short.
  // Memory counts only while something is queued.
  uint32_t bytes;
  // Bit 0x1 asks for a video frame and 0 for audio; 0x100 added to video lifts the queue and
  // memory limits.
  uint32_t kind;
  int32_t want;
};

// For 1000 bytes the memory boundary lies at 2000: 1999 gives 4 and 2000 succeeds. With an empty
// queue even 100 is accepted, so playback can still get its first frame.
const GetPlayCase kGetPlayCases[] = {
    {"ThirtyQueued", 30, 0x7FFFFFFFu, 1000, 1, 0},
    {"ThirtyOneQueued", 31, 0x7FFFFFFFu, 1000, 1, 4},
    {"LowMemoryWithFramesQueued", 1, 1999, 1000, 1, 4},
    {"LowMemoryNothingQueuedStillAllocates", 0, 100, 1000, 1, 0},
    {"EnoughMemoryExactly", 1, 2000, 1000, 1, 0},
    {"UncountedVideoIgnoresTheLimit", 31, 0, 1000, 0x101, 0},
    {"AudioIgnoresTheLimit", 31, 0, 1000, 0, 0},
    {"ZeroBytes", 0, 0x7FFFFFFFu, 0, 1, 3},
};

class GetPlay : public BoardQueues, public ::testing::WithParamInterface<GetPlayCase> {};

TEST_P(GetPlay, AnswersByQueueAndMemory)
{
  const GetPlayCase& c = GetParam();
  for (uint32_t i = 0; i < c.queued; ++i) putVideo(int32_t(i));
  board_->memAvail = c.memAvail;
  DFRAME* f = reinterpret_cast<DFRAME*>(uintptr_t(1)); // must be cleared or set
  EXPECT_EQ(board_->GetPlayFrame(&f, c.bytes, c.kind), c.want);
  if (c.want == 0) {
    ASSERT_NE(f, nullptr);
    // A frame handed out belongs to the caller and is on no list, so it is freed here. The count
    // below then comes out as the queued frames alone, for granted and refused requests alike.
    freeFrame(f);
  } else if (c.want == 4) {
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(extra(), int64_t(c.queued));
}

INSTANTIATE_TEST_SUITE_P(BoardQueues, GetPlay, ::testing::ValuesIn(kGetPlayCases),
                         [](const ::testing::TestParamInfo<GetPlayCase>& i) { return std::string(i.param.name); });

TEST_F(BoardQueues, GetPlayFrameWithoutOutPointer)
{
  EXPECT_EQ(board_->GetPlayFrame(nullptr, 1000, 1), 2);
}

TEST_F(BoardQueues, PlayFrameHasBlankedLeadInAncillaryAreaAndTime)
{
  // The data pointer is moved past a lead-in of this size, so the lead-in can be reached at
  // negative offsets from it and is not part of capacity.
  board_->m_frameOffset = 256;
  board_->m_vid.bmi.compression = 0x32767579u; // '2vuy'
  DFRAME* f = nullptr;
  ASSERT_EQ(board_->GetPlayFrame(&f, 1000, 1), 0);
  // (0 + 2 x 256 + 1000) in steps of 16384, less the lead-in.
  EXPECT_EQ(f->capacity, 16384u - 256u);
  const uint8_t* lead = f->data - 256;
  for (int i = 0; i < 256; i += 2) {
    // The pairs 0x80, 0x10 are black in this pixel format, where a chroma byte comes before each
    // luma byte.
    ASSERT_EQ(lead[i], 0x80) << i;
    ASSERT_EQ(lead[i + 1], 0x10) << i;
  }
  EXPECT_EQ(f->flags, 0x10008002u);
  EXPECT_EQ(f->refSize, 4242u); // its own master: the next frame time
  // The ancillary area lies in the record and holds 1024 bytes; the length
  // word marks it as empty.
  uint8_t* aux = f->aux;
  EXPECT_EQ(aux, reinterpret_cast<uint8_t*>(f) + DFRAME_EXT_RECORD_SIZE - 1024);
  // One more than the 1024 bytes that the area holds, so the value cannot be mistaken for a real
  // length.
  EXPECT_EQ(f->auxSize, 1025u);
  // Fills both areas to their stated ends before the free. If either size were too large, this
  // would overwrite neighbouring memory.
  memset(aux, 0xA5, 1024);
  memset(f->data, 0x11, f->capacity);
  freeFrame(f);

  board_->m_state.command = 1;
  // With no master there is no next frame time to ask for, so refSize stays 0.
  board_->m_master = nullptr;
  ASSERT_EQ(board_->GetPlayFrame(&f, 100, 0), 0);
  EXPECT_EQ(f->flags, 0x10008006u);
  EXPECT_EQ(f->refSize, 0u);
  // The 100 bytes asked for are raised to 33792. Adding 2 x 256 gives 34304, which needs three
  // steps of 16384, or 49152, and the lead-in is then taken off.
  EXPECT_EQ(f->capacity, 49152u - 256u); // audio: at least 33792 bytes asked
  freeFrame(f);
  board_->m_master = board_.get();
}

TEST_F(BoardQueues, PlayFrameSizeOutOfRangeIsRefused)
{
  // Added to the requested size, these offsets give a sum that does not fit in 32 bits. A wrapped
  // sum would yield a small buffer, so the call has to answer 1. Kind 0x101 keeps the queue and
  // memory limits from answering first.
  board_->m_pictureOffset = 0x7FFFFFFF;
  board_->m_frameOffset = 0x7FFFFFFF;
  DFRAME* f = nullptr;
  EXPECT_EQ(board_->GetPlayFrame(&f, 0xFFFFFFFFu, 0x101), 1);
  EXPECT_EQ(f, nullptr);
  board_->m_pictureOffset = board_->m_frameOffset = 0;
}

// ---------------------------------------------------------------------------
// Clear and flush.

TEST_F(BoardQueues, FlushKeepsTheOldestVideoAndEmptiesAudio)
{
  for (int32_t n = 1; n <= 5; ++n) putVideo(n);
  board_->m_audioChannels = 0xFFFFFFFFu;
  board_->m_audioPlayQ[3] = newList();
  // The first two masks fill list 0 and 0xC0, which is pair 3, fills list 3. Five video, three
  // audio and one preview frame make the nine counted below.
  for (uint32_t mask : {0x3u, 0x3u, 0xC0u}) {
    DFRAME* a = fakeFrame(50);
    ASSERT_EQ(board_->PutPlayFrame(&a, 0, 0, mask), 0);
  }
  DFRAME* p = fakeFrame(60);
  ASSERT_TRUE(d_ListAddHead(board_->m_previewQ, p));
  ASSERT_EQ(extra(), 9);

  // The number is how many video frames to keep, and the oldest are kept because they play next.
  // Audio is emptied regardless, while the preview picture survives: 2 + 1 = 3 records.
  EXPECT_EQ(board_->FlushPlayQ(2, false), 0);
  EXPECT_EQ(numbers(board_->m_playQ), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(d_ListCount(board_->m_audioPlayQ[0]), 0u);
  EXPECT_EQ(d_ListCount(board_->m_audioPlayQ[3]), 0u);
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 1u);
  EXPECT_EQ(extra(), 3);

  // Keeping 0 goes further than keeping 2 did, since the preview picture is freed as well.
  EXPECT_EQ(board_->FlushPlayQ(0, false), 0);
  EXPECT_EQ(extra(), 0);
}

TEST_F(BoardQueues, ClearQueuesEmptiesTheSidesAsked)
{
  board_->m_audioRecQ[2] = newList();
  for (int32_t n = 1; n <= 3; ++n) {
    putVideo(n);
    ASSERT_TRUE(d_ListAddHead(board_->m_recQ, fakeFrame(10 + n)));
  }
  ASSERT_TRUE(d_ListAddHead(board_->m_audioRecQ[2], fakeFrame(20)));
  DFRAME* a = fakeFrame(30);
  board_->m_audioChannels = 3;
  ASSERT_EQ(board_->PutPlayFrame(&a, 0, 0, 3), 0);
  ASSERT_TRUE(d_ListAddHead(board_->m_previewQ, fakeFrame(40)));
  ASSERT_EQ(extra(), 9);

  // The first argument asks for the play side and the second for the record side. Three video and
  // one audio record frame go, so nine becomes five.
  EXPECT_EQ(board_->ClearQueues(false, true), 0);
  EXPECT_EQ(board_->BufsInRecQ(1, 0), 0u);
  // 48 is 0x30, the mask of pair 2, whose list was filled above.
  EXPECT_EQ(board_->BufsInRecQ(0, 48), 0u);
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 3u);
  EXPECT_EQ(extra(), 5);

  EXPECT_EQ(board_->ClearQueues(true, false), 0);
  EXPECT_EQ(board_->count("ClearPlayQ"), 1u); // through the board's own slot
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 0u);
  EXPECT_EQ(board_->BufsInPlayQ(0, 0), 0u);
  // Clearing the play side includes the preview list.
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 0u);
  EXPECT_EQ(extra(), 0);
}

TEST_F(BoardQueues, ForeignFramesAreUnlinkedButNeverFreed)
{
  // The board clears the pointers it is given, so the test keeps its own list of the frames. It
  // needs them at the end, both to inspect the frames and to free them.
  std::vector<DFRAME*> foreign;
  auto make = [&](int32_t n) {
    DFRAME* f = fakeFrame(n);
    f->flags |= DFRAME_F_FOREIGN;
    foreign.push_back(f);
    return f;
  };
  for (int32_t n = 1; n <= 4; ++n) {
    DFRAME* f = make(n);
    ASSERT_EQ(board_->PutPlayFrame(&f, 1, 0, 0), 0);
  }
  // Keeps frame 1 and unlinks 2 to 4; the ClearPlayQ that follows unlinks frame 1. The rest of the
  // test sends one frame down each other path that would normally free it.
  board_->FlushPlayQ(1, false); // m_flushQ
  board_->ClearPlayQ();         // m_clearQ
  ASSERT_TRUE(d_ListAddHead(board_->m_recQ, make(5)));
  board_->ClearRecQ();
  DFRAME* r = make(6);
  EXPECT_EQ(board_->PutRecFrame(&r), 0);
  EXPECT_EQ(r, nullptr);
  DFRAME* bad = make(7);
  EXPECT_EQ(board_->PutPlayFrame(&bad, 0, 0, 5), -1);
  EXPECT_EQ(bad, nullptr);
  ASSERT_TRUE(d_ListAddHead(board_->m_playQ, make(8)));
  board_.reset(); // the destructor empties the lists too

  for (DFRAME* f : foreign) {
    EXPECT_TRUE(isLive(f)) << f->frameNumber;
    // All three link words must be zero, because a leftover link would make the frame look as if
    // it were still in a list.
    EXPECT_EQ(f->link[0] | f->link[1] | f->link[2], 0u) << f->frameNumber;
    // Nobody else frees a foreign frame, so without this the leak check in TearDown would fail.
    freeFrame(f);
  }
}

// ---------------------------------------------------------------------------
// Record side.

struct RecordCase {
  // GetRecFrame and BufsInRecQ treat an unknown mask differently, hence the two separate list
  // columns.
  const char* name;
  uint32_t mask;
  int getList;   // list GetRecFrame takes from, -1 none
  int countList; // list BufsInRecQ counts
};

// Only the masks of whole pairs 0 to 7 can be read. For others, such as 0x30000 for pair 8,
// GetRecFrame answers 1 with a null pointer, while BufsInRecQ falls back to counting list 0.
const RecordCase kRecordCases[] = {
    {"Pair0", 0x3u, 0, 0},          {"Pair1", 0xCu, 1, 1},         {"Pair2", 0x30u, 2, 2},
    {"Pair3", 0xC0u, 3, 3},         {"Pair4", 0x300u, 4, 4},       {"Pair5", 0xC00u, 5, 5},
    {"Pair6", 0x3000u, 6, 6},       {"Pair7", 0xC000u, 7, 7},      {"Pair8NotRead", 0x30000u, -1, 0},
    {"Pair15NotRead", 0xC0000000u, -1, 0}, {"MonoNotRead", 0x1u, -1, 0}, {"NoMask", 0x0u, -1, 0},
};

class RecordGet : public BoardQueues, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordGet, TakesFromTheListOfItsPair)
{
  const RecordCase& c = GetParam();
  for (int i = 0; i < DEVIO_AUDIO_PAIRS; ++i) {
    board_->m_audioRecQ[i] = newList();
    // Every list gets an older frame 100 + i and a newer one 200 + i, so the number of the frame
    // returned tells both which list it came from and from which end.
    ASSERT_TRUE(d_ListAddHead(board_->m_audioRecQ[i], fakeFrame(100 + i)));
    ASSERT_TRUE(d_ListAddHead(board_->m_audioRecQ[i], fakeFrame(200 + i)));
  }
  EXPECT_EQ(board_->BufsInRecQ(0, c.mask), 2u);
  ASSERT_EQ(d_ListCount(board_->m_audioRecQ[c.countList]), 2u);

  DFRAME* f = reinterpret_cast<DFRAME*>(uintptr_t(1));
  int32_t r = board_->GetRecFrame(&f, 0, c.mask);
  if (c.getList < 0) {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(f, nullptr);
    // Nothing was taken in this case, and the frames still in the lists are freed with the board.
    return;
  }
  ASSERT_EQ(r, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frameNumber, 100 + c.getList); // the oldest
  EXPECT_EQ(f->link[2], 0u);
  EXPECT_EQ(board_->BufsInRecQ(0, c.mask), 1u);
  EXPECT_EQ(board_->PutRecFrame(&f), 0);
  EXPECT_EQ(f, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BoardQueues, RecordGet, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

TEST_F(BoardQueues, RecordVideoGetAndPut)
{
  DFRAME* f = nullptr;
  // A missing out pointer answers 2, while an empty list answers 1 and clears the pointer.
  EXPECT_EQ(board_->GetRecFrame(nullptr, 1, 0), 2);
  EXPECT_EQ(board_->GetRecFrame(&f, 1, 0), 1);
  EXPECT_EQ(f, nullptr);

  DFRAME* a = fakeFrame(1);
  // Both frames carry the offset flag 0x1. It is removed on the way out while the board's offset
  // is 0 and kept once the offset is 64.
  a->flags |= 0x1u;
  DFRAME* b = fakeFrame(2);
  b->flags |= 0x1u;
  ASSERT_TRUE(d_ListAddHead(board_->m_recQ, a));
  ASSERT_TRUE(d_ListAddHead(board_->m_recQ, b));
  EXPECT_EQ(board_->BufsInRecQ(1, 0), 2u);

  ASSERT_EQ(board_->GetRecFrame(&f, 1, 0), 0);
  EXPECT_EQ(f, a);
  EXPECT_EQ(f->flags & 0x1u, 0u); // no frame offset on this board
  EXPECT_EQ(board_->PutRecFrame(&f), 0);

  board_->m_frameOffset = 64;
  ASSERT_EQ(board_->GetRecFrame(&f, 1, 0), 0);
  EXPECT_EQ(f, b);
  EXPECT_EQ(f->flags & 0x1u, 0x1u);
  EXPECT_EQ(board_->PutRecFrame(&f), 0);
  board_->m_frameOffset = 0;

  EXPECT_EQ(board_->PutRecFrame(nullptr), 2);
  DFRAME* none = nullptr;
  EXPECT_EQ(board_->PutRecFrame(&none), 2);
}

// ---------------------------------------------------------------------------
// Preview picture.

TEST_F(BoardQueues, UnwatchedBoardFreesAHandedOverPreviewFrame)
{
  // Nobody has asked for a picture yet: neither TakeStatusWord nor PreviewQueueRemove was called,
  // and these are what set m_previewWanted. The second argument says whether the frame is handed
  // over; if it is, the board must free even a picture it does not queue.
  DFRAME* f = fakeFrame(2);
  EXPECT_EQ(board_->PreviewQueueAdd(&f, 1), nullptr);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 0u);
  EXPECT_EQ(extra(), 0);

  DFRAME* kept = fakeFrame(2);
  DFRAME* k = kept;
  board_->PreviewQueueAdd(&k, 0); // not handed over: the caller keeps it
  EXPECT_EQ(k, kept);
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 0u);
  freeFrame(kept);
}

TEST_F(BoardQueues, PreviewKeepsOnlyTheNewestPicture)
{
  // With no picture added yet the status word is 0. Asking for it also marks the preview as
  // wanted, and without that the frames below would not be queued.
  board_->m_previewAddMs = 0;
  EXPECT_EQ(board_->TakeStatusWord(), 0u);
  EXPECT_EQ(board_->m_previewWanted, 1);

  const uint32_t t0 = vsyncGetCurMs();
  DFRAME* a = fakeFrame(2);
  DFRAME* pa = a;
  board_->PreviewQueueAdd(&pa, 1);
  EXPECT_EQ(pa, nullptr);
  ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  EXPECT_EQ(d_ListHead(board_->m_previewQ), a); // taken, not copied
  // Once a picture was added, the status word is the time of that add, so it cannot lie before t0.
  // The difference is taken with vsyncMsDiff because the millisecond counter wraps.
  EXPECT_GE(vsyncMsDiff(board_->TakeStatusWord(), t0), 0);

  DFRAME* b = fakeFrame(4);
  DFRAME* pb = b;
  board_->PreviewQueueAdd(&pb, 1);
  ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  EXPECT_EQ(d_ListHead(board_->m_previewQ), b);
  EXPECT_EQ(extra(), 1); // a is gone

  // Not handed over: a copy is queued and the caller's frame is untouched.
  DFRAME* c = fakeFrame(6);
  // The fill pattern shows that the picture data was copied along with the frame's fields.
  memset(c->data, 0x3C, c->capacity);
  DFRAME* pc = c;
  board_->PreviewQueueAdd(&pc, 0);
  EXPECT_EQ(pc, c);
  ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  DFRAME* q = static_cast<DFRAME*>(d_ListHead(board_->m_previewQ));
  EXPECT_NE(q, c);
  EXPECT_EQ(q->frameNumber, 6);
  EXPECT_EQ(q->data[0], 0x3C);
  EXPECT_EQ(c->link[2], 0u);
  freeFrame(c);
  EXPECT_EQ(extra(), 1);
}

TEST_F(BoardQueues, PreviewOfAForeignFrameIsACopyTheBoardOwns)
{
  board_->TakeStatusWord();
  DFRAME* f = fakeFrame(2);
  f->flags |= DFRAME_F_FOREIGN;
  DFRAME* p = f;
  board_->PreviewQueueAdd(&p, 1);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  DFRAME* q = static_cast<DFRAME*>(d_ListHead(board_->m_previewQ));
  // The board frees whatever is in its preview list but may not free a foreign frame. It therefore
  // queues a copy without the foreign flag, even though the frame was handed over.
  EXPECT_NE(q, f);
  EXPECT_EQ(q->flags & DFRAME_F_FOREIGN, 0u);
  board_->ClearPlayQ();
  EXPECT_EQ(extra(), 1); // only the foreign original, which is not ours
  EXPECT_TRUE(isLive(f));
  freeFrame(f);
}

TEST_F(BoardQueues, PreviewFrameStillInAListIsCopiedAndLeftToTheList)
{
  board_->TakeStatusWord();
  putVideo(2);
  DFRAME* inList = static_cast<DFRAME*>(d_ListHead(board_->m_playQ));
  DFRAME* p = inList;
  // A frame has a single set of links and cannot be in two lists at once. The picture is copied
  // instead, and the caller's pointer is cleared while the original stays with the play list.
  board_->PreviewQueueAdd(&p, 1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(board_->BufsInPlayQ(1, 0), 1u);
  EXPECT_TRUE(d_ListContains(board_->m_playQ, inList));
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 1u);
  EXPECT_NE(d_ListHead(board_->m_previewQ), inList);
  EXPECT_EQ(extra(), 2);
}

struct PreviewGateCase {
  const char* name;
  // Only the low nine bits select the format: 0x21F gives 31, and 0x1E00 | 30 gives 30.
  uint32_t signalFormat;
  int32_t frameNumber;
  int32_t command;
  bool pictureWaiting;
  bool wantAdded;
};

// Of the two indexes used, 31 previews every second frame and 30 previews each one. An odd frame
// is skipped only if the index is 31, command is 0 and a picture is already waiting; otherwise the
// viewer would have nothing to show or would miss the paused picture.
const PreviewGateCase kPreviewGateCases[] = {
    {"LowRateOddFrame", 30, 3, 0, true, true},
    {"HighRateOddFrameSkipped", 31, 3, 0, true, false},
    {"HighRateEvenFrame", 31, 4, 0, true, true},
    {"HighRateOddFrameEmptyList", 0x21F, 3, 0, false, true},
    {"HighRateOddFramePaused", 31, 3, 1, true, true},
    {"FormatIndexIsTheLowNineBits", 0x1E00 | 30, 3, 0, true, true},
};

class PreviewGate : public BoardQueues, public ::testing::WithParamInterface<PreviewGateCase> {};

TEST_P(PreviewGate, HigherRatesPreviewEverySecondFrame)
{
  const PreviewGateCase& c = GetParam();
  board_->TakeStatusWord();
  board_->m_signalFormat = c.signalFormat;
  board_->m_state.command = c.command;
  if (c.pictureWaiting) {
    ASSERT_TRUE(d_ListAddTail(board_->m_previewQ, fakeFrame(100)));
  }
  DFRAME* f = fakeFrame(c.frameNumber);
  DFRAME* p = f;
  board_->PreviewQueueAdd(&p, 1);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(d_ListCount(board_->m_previewQ), 1u);
  DFRAME* q = static_cast<DFRAME*>(d_ListHead(board_->m_previewQ));
  // When the new frame is added, the waiting frame 100 is freed; when it is skipped, the new frame
  // is freed and 100 stays. One record is left either way.
  EXPECT_EQ(q->frameNumber, c.wantAdded ? c.frameNumber : 100);
  EXPECT_EQ(extra(), 1);
}

INSTANTIATE_TEST_SUITE_P(BoardQueues, PreviewGate, ::testing::ValuesIn(kPreviewGateCases),
                         [](const ::testing::TestParamInfo<PreviewGateCase>& i) { return std::string(i.param.name); });

TEST_F(BoardQueues, PreviewRemoveSharesThePictureOrHandsItOver)
{
  DFRAME* out = reinterpret_cast<DFRAME*>(uintptr_t(1));
  // An empty list answers -1, but the attempt still marks the preview as wanted, so the next
  // PreviewQueueAdd is accepted.
  EXPECT_EQ(board_->PreviewQueueRemove(&out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(board_->m_previewWanted, 1);
  EXPECT_EQ(board_->PreviewQueueRemove(nullptr), -1);

  DFRAME* pic = fakeFrame(2);
  DFRAME* p = pic;
  board_->PreviewQueueAdd(&p, 1);
  // One picture: the viewer gets it with one more reference; it stays.
  for (int i = 0; i < 2; ++i) {
    // Each round adds one reference and the free takes it away again, so the picture can be shown
    // any number of times until a newer one replaces it.
    ASSERT_EQ(board_->PreviewQueueRemove(&out), 0);
    EXPECT_EQ(out, pic);
    EXPECT_EQ(d_ListCount(board_->m_previewQ), 1u);
    freeFrame(out); // the viewer's avFreeFrame
    EXPECT_TRUE(isLive(pic));
  }

  // Two pictures while stopped: the head is handed over.
  DFRAME* second = fakeFrame(4);
  // Added directly at the tail, because PreviewQueueAdd would replace the waiting picture and the
  // list would never hold two.
  ASSERT_TRUE(d_ListAddTail(board_->m_previewQ, second));
  board_->m_state.command = 0;
  ASSERT_EQ(board_->PreviewQueueRemove(&out), 0);
  EXPECT_EQ(out, pic);
  // The frame is unlinked and carries no extra reference, so the free that follows really ends it.
  EXPECT_EQ(out->link[2], 0u);
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 1u);
  freeFrame(out);

  // Two pictures while playing: shared again.
  ASSERT_TRUE(d_ListAddTail(board_->m_previewQ, fakeFrame(6)));
  board_->m_state.command = 2;
  ASSERT_EQ(board_->PreviewQueueRemove(&out), 0);
  EXPECT_EQ(out, second);
  EXPECT_EQ(d_ListCount(board_->m_previewQ), 2u);
  freeFrame(out);
  EXPECT_EQ(extra(), 2);
}

// ---------------------------------------------------------------------------
// Vertical-interval duplicates.

TEST_F(BoardQueues, VbiFrameCoversTheBytesBeforeThePicture)
{
  // Imitates the layout of a board frame: 8192 bytes of which the first 1024 are the lead-in, with
  // the data pointer moved behind them.
  board_->m_frameOffset = 1024;
  DFRAME* f = fakeFrame(1, 1, 8192);
  for (uint32_t i = 0; i < 1024; ++i) f->data[i] = uint8_t(i);
  f->data += 1024;
  f->capacity -= 1024;
  f->length = 4096;
  d_List* target = newList();

  // A request is refused if it is longer than the frame's length of 4096 or than the lead-in of
  // 1024. The duplicate would otherwise start before the buffer.
  struct Refused {
    const char* name;
    uint32_t kind;
    d_List* target;
    uint32_t bytes;
  } const refused[] = {
      {"NoTarget", 1, nullptr, 512}, {"NoBytes", 1, target, 0},           {"NotVideo", 0, target, 512},
      {"LongerThanTheData", 1, target, 4097}, {"LongerThanTheLeadIn", 1, target, 1025},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(board_->AddVBIFrame(&f, r.kind, r.target, r.bytes), -1) << r.name;
    EXPECT_EQ(d_ListCount(target), 0u) << r.name;
  }
  EXPECT_EQ(board_->AddVBIFrame(nullptr, 1, target, 512), -1);

  ASSERT_EQ(board_->AddVBIFrame(&f, 1, target, 512), 0);
  ASSERT_EQ(d_ListCount(target), 1u);
  DFRAME* d = static_cast<DFRAME*>(d_ListHead(target));
  EXPECT_NE(d, f);
  uint8_t* dupData = d->data; // packed members: compare by value
  uint8_t* picture = f->data;
  EXPECT_EQ(dupData, picture - 512);
  EXPECT_EQ(d->length, 512u);
  // The duplicate begins at offset 1024 - 512 = 512 of the buffer, where the pattern byte is 512
  // mod 256 = 0; its last byte, at offset 1023, is 255.
  EXPECT_EQ(d->data[0], uint8_t(512));
  EXPECT_EQ(d->data[511], uint8_t(1023));
  EXPECT_EQ(f->length, 4096u);
  // The duplicate is a record of its own with its own data pointer and length, but it refers to
  // the same bytes. Both records have to be freed.
  EXPECT_EQ(extra(), 2);

  board_->m_clearQ(target);
  deleteList(target);
  EXPECT_TRUE(isLive(f)); // the duplicate shared the data, it did not own the frame
  freeFrame(f);
  board_->m_frameOffset = 0;
}

// ---------------------------------------------------------------------------
// Per-frame records.

class FrameRecords : public BoardQueues {
protected:
  // New records go in at the head, so the tail is the oldest. The list owns the record from then
  // on. The tag in data[0] tells records with equal keys apart.
  void add(int32_t key, uint8_t tag, uint32_t timeMs)
  {
    auto* r = static_cast<DevioFrameRecord*>(KVAlloc(sizeof(DevioFrameRecord)));
    ASSERT_NE(r, nullptr);
    r->key = key;
    r->timeMs = timeMs;
    r->data[0] = tag;
    ASSERT_TRUE(d_ListAddHead(board_->m_frameRecords, r));
  }
  void add(int32_t key, uint8_t tag) { add(key, tag, vsyncGetCurMs()); }
  std::vector<int32_t> keys()
  {
    std::vector<int32_t> v;
    // Walks from the tail towards the head, so the keys come out in the order in which they were
    // added.
    for (void* e = d_ListTail(board_->m_frameRecords); e; e = d_ListPrev(board_->m_frameRecords, e))
      v.push_back(static_cast<DevioFrameRecord*>(e)->key);
    return v;
  }
};

TEST_F(FrameRecords, WildcardDrainsTheListAndAnswersTheFirstFromTheHead)
{
  add(7, 1);
  add(-1, 2);
  add(-1, 3);
  DevioFrameRecord out{};
  // Asking for key -1 answers the newest wildcard, tag 3, and throws away everything else,
  // including the record with key 7.
  EXPECT_EQ(board_->TakeFrameRecord(-1, &out), 1);
  EXPECT_EQ(out.key, -1);
  EXPECT_EQ(out.data[0], 3);
  EXPECT_EQ(d_ListCount(board_->m_frameRecords), 0u);
}

TEST_F(FrameRecords, WildcardMetWhileLookingForAKeyAlsoDrains)
{
  add(5, 1);
  add(-1, 2);
  add(9, 3);
  DevioFrameRecord out{};
  // Passes over 5 and stops at the wildcard, so the exact match 9 nearer the head is never reached
  // and is dropped with the rest.
  EXPECT_EQ(board_->TakeFrameRecord(9, &out), 1); // the wildcard is met first, from the tail
  EXPECT_EQ(out.data[0], 2);
  EXPECT_EQ(d_ListCount(board_->m_frameRecords), 0u);
}

TEST_F(FrameRecords, KeyIsTakenAndOthersStay)
{
  add(5, 1);
  add(6, 2);
  add(7, 3);
  DevioFrameRecord out{};
  EXPECT_EQ(board_->TakeFrameRecord(6, &out), 1);
  EXPECT_EQ(out.key, 6);
  EXPECT_EQ(out.data[0], 2);
  EXPECT_EQ(keys(), (std::vector<int32_t>{5, 7}));
  // A key that is not found answers 0. The records passed over on the way stay, because they are
  // recent.
  EXPECT_EQ(board_->TakeFrameRecord(8, &out), 0);
  EXPECT_EQ(keys(), (std::vector<int32_t>{5, 7}));
}

TEST_F(FrameRecords, RecordsPassedOverExpireAfterTwentySeconds)
{
  const uint32_t now = vsyncGetCurMs();
  // Expiry happens only during a search. Record 4 is at the head, so the search from the tail
  // passes the other three and drops the one that is 30 seconds old. Record 3 needs a signed
  // difference: as an unsigned one, 30 seconds ahead would look like a huge age.
  add(1, 1, now - 30000); // stale
  add(2, 2, now - 1000);  // recent
  add(3, 3, now + 30000); // stamped ahead: not stale
  add(4, 4, now);
  DevioFrameRecord out{};
  EXPECT_EQ(board_->TakeFrameRecord(4, &out), 1);
  EXPECT_EQ(keys(), (std::vector<int32_t>{2, 3}));
}

// ---------------------------------------------------------------------------
// References and the unlocked list operations.

TEST_F(BoardQueues, DuplicateAddsAReference)
{
  EXPECT_EQ(board_->DuplicateDFrame(nullptr), nullptr);
  DFRAME* f = fakeFrame(1);
  // The same pointer comes back with one more reference, so two frees are needed. The copy in
  // first is there because freeFrame clears the variable it is given.
  EXPECT_EQ(board_->DuplicateDFrame(f), f);
  DFRAME* first = f;
  freeFrame(first);
  EXPECT_TRUE(isLive(f));
  freeFrame(f);
}

TEST_F(BoardQueues, UnsafeListOperationsKeepTheListConsistent)
{
  d_List* list = newList();
  d_List* other = newList();
  DFRAME* f[3] = {fakeFrame(1), fakeFrame(2), fakeFrame(3)};
  EXPECT_EQ(board_->d_ListAddHead_UNSAFE(nullptr, f[0]), 0);
  EXPECT_EQ(board_->d_ListAddHead_UNSAFE(list, nullptr), 0);
  EXPECT_EQ(board_->d_ListRemoveTail_UNSAFE(nullptr), nullptr);
  EXPECT_EQ(board_->d_ListRemoveTail_UNSAFE(list), nullptr);

  // These operations take no lock themselves, so the caller must hold the list's lock wherever
  // another thread could reach the list. The later call without it is possible only because this
  // test has a single thread.
  d_ListLock(list);
  for (DFRAME* e : f) EXPECT_EQ(board_->d_ListAddHead_UNSAFE(list, e), 1);
  d_ListUnLock(list);
  EXPECT_EQ(d_ListCount(list), 3u);
  EXPECT_EQ(numbers(list), (std::vector<int32_t>{1, 2, 3}));

  // An element of another list is refused and left where it is.
  DFRAME* g = fakeFrame(4);
  ASSERT_TRUE(d_ListAddHead(other, g));
  // Linking g here as well would overwrite its links and break the other list.
  EXPECT_EQ(board_->d_ListAddHead_UNSAFE(list, g), 0);
  EXPECT_TRUE(d_ListContains(other, g));
  EXPECT_EQ(d_ListCount(list), 3u);

  d_ListLock(list);
  DFRAME* t = static_cast<DFRAME*>(board_->d_ListRemoveTail_UNSAFE(list));
  d_ListUnLock(list);
  ASSERT_EQ(t, f[0]);
  // The links must be zeroed on removal, since a frame that still looks linked would be refused at
  // the next add.
  EXPECT_EQ(t->link[0] | t->link[1] | t->link[2], 0u);
  EXPECT_EQ(d_ListCount(list), 2u);
  // The locked calls see the same list.
  EXPECT_EQ(d_ListTail(list), f[1]);
  EXPECT_EQ(d_ListRemoveTail(list), f[1]);
  EXPECT_EQ(board_->d_ListRemoveTail_UNSAFE(list), f[2]);
  EXPECT_EQ(d_ListCount(list), 0u);
  EXPECT_EQ(d_ListHead(list), nullptr);
  EXPECT_EQ(d_ListTail(list), nullptr);
  EXPECT_TRUE(d_ListAddHead(list, f[0])); // a removed element can be added again

  // Frees f[0], which was added again, and the next call frees g. f[1] and f[2] are in no list any
  // more and are freed by hand at the end.
  board_->m_clearQ(list);
  board_->m_clearQ(other);
  deleteList(list);
  deleteList(other);
  freeFrame(f[1]);
  freeFrame(f[2]);
}

// ---------------------------------------------------------------------------
// Threads: a producer putting play frames, a consumer taking them and a
// third thread clearing and flushing now and then. Whatever the
// interleaving, every frame is freed once.

TEST_F(BoardQueues, ConcurrentPutTakeAndClearFreeEveryFrameOnce)
{
  board_->m_audioChannels = 3;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread producer([&] {
    for (int i = 0; i < 1500; ++i) {
      DFRAME* f = nullptr;
      // Kind 0x101 lifts the queue limit; with plain video the request would fail whenever the
      // consumer fell more than 30 frames behind.
      if (board_->GetPlayFrame(&f, 1000, 0x101) != 0) {
        failures.fetch_add(1);
        continue;
      }
      f->frameNumber = i;
      f->framesLeft = 1;
      // Every third frame is audio, so 500 of the 1500 go to audio list 0 and 1000 to the video
      // list.
      bool video = (i % 3) != 0;
      board_->PutPlayFrame(&f, video ? 1 : 0, 0, video ? 0 : 3);
    }
    // Set only after the last put. A consumer that sees it and then finds the play list empty can
    // stop, because no further video will arrive.
    done = true;
  });
  std::thread consumer([&] {
    while (!done || board_->BufsInPlayQ(1, 0) > 0) {
      // Another thread may have emptied the list since the count was read, so a null result is
      // normal and is simply skipped.
      DFRAME* f = static_cast<DFRAME*>(d_ListRemoveTail(board_->m_playQ));
      if (f && DFrameMem(DFM_FREE, 0, 0, &f) != 0) failures.fetch_add(1);
      DFRAME* a = static_cast<DFRAME*>(d_ListRemoveTail(board_->m_audioPlayQ[0]));
      if (a && DFrameMem(DFM_FREE, 0, 0, &a) != 0) failures.fetch_add(1);
    }
  });
  std::thread clearer([&] {
    for (int i = 0; !done; ++i) {
      // Alternates a full clear with a flush that keeps up to four frames, so both compete with
      // the consumer for the same frames.
      if (i % 2) board_->ClearPlayQ();
      else board_->FlushPlayQ(4, false);
      std::this_thread::yield();
    }
  });
  producer.join();
  consumer.join();
  clearer.join();
  // The consumer waits only for the video list to empty, so audio frames may be left over and are
  // freed here before the count is checked.
  board_->ClearPlayQ();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(extra(), 0);
}

} // namespace
