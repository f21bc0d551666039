/*
 * Exercises the frame record pool, mostly through the single DFrameMem call, where an operation
 * code selects the action and the last argument points to the caller's record pointer. Records and
 * data buffers are counted apart: sharing adds a record but no buffer, while copying adds both.
 * The fixture takes the process-wide counters before a test and compares them afterwards, so a
 * test has to free what it holds, through whichever pointers still refer to it. Checks on counters
 * therefore work with differences from an earlier snapshot, not with absolute numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "framemem.h"

namespace {

DFRAMEMEM_STATS stats()
{
  DFRAMEMEM_STATS s{};
  DFrameMemGetStats(&s);
  return s;
}

// Every test leaves no record behind: the pool is process-wide.
class FrameMem : public ::testing::Test {
protected:
  // The counters may already be above zero when a test starts, so this snapshot is the baseline
  // for the checks here and in the tests.
  void SetUp() override { before_ = stats(); }
  void TearDown() override
  {
    DFRAMEMEM_STATS after = stats();
    EXPECT_EQ(after.liveRecords, before_.liveRecords);
    EXPECT_EQ(after.liveBuffers, before_.liveBuffers);
  }
  DFRAMEMEM_STATS before_{};
};

// Allocation helper; the third argument of DFrameMem is the record size for this operation. It
// checks with EXPECT because ASSERT can't be used in a function that returns a value, so callers
// that go on to use the record assert on the pointer themselves.
DFRAME* alloc(uint32_t bytes, uintptr_t record = DFRAME_RECORD_SIZE, uint32_t op = DFM_ALLOC)
{
  DFRAME* f = nullptr;
  EXPECT_EQ(DFrameMem(op, bytes, record, &f), 0);
  return f;
}

TEST_F(FrameMem, AllocateGivesAVersionedRecordWithItsBuffer)
{
  DFRAME* f = alloc(1920 * 1080 * 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->version, 12524u);
  EXPECT_EQ(f->capacity, 1920u * 1080 * 2);
  EXPECT_EQ(f->length, 0u);
  // ORing the three links lets one comparison show that all of them are zero.
  EXPECT_EQ(f->link[0] | f->link[1] | f->link[2], 0u);
  ASSERT_NE(dframeData(f), nullptr);
  // The data starts on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dframeData(f)) % 64, 0u);
  std::memset(dframeData(f), 0x80, f->capacity); // the whole capacity is ours (ASan checks)
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &f), 0);
  // A successful free clears the caller's pointer. Other copies of that pointer are not cleared,
  // which the double-free test uses.
  EXPECT_EQ(f, nullptr);

  // Zero bytes is a valid request: it gives a live record without a buffer, and that record still
  // has to be freed.
  DFRAME* empty = alloc(0);
  EXPECT_EQ(dframeData(empty), nullptr);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &empty), 0);
}

TEST_F(FrameMem, RecordSizesCoverTheLayoutsAsked)
{
  // The engine adds a running count to its record sizes; the record must
  // still hold the layout asked for (ASan checks the writes).
  struct Case {
    uintptr_t asked;
    // The bytes the test will write, whatever size was asked for. A request of 0 must still hold
    // 8480 bytes, and one of 9664 + 77 = 9741 must hold 9664.
    size_t layout;
  } cases[] = {{0, 8480}, {8480, 8480}, {8480 + 5, 8480}, {9504, 9504}, {9664, 9664}, {9664 + 77, 9664}, {16960, 16960}};
  for (const auto& c : cases) {
    DFRAME* f = alloc(64, c.asked, DFM_ALLOC_HEAP);
    ASSERT_NE(f, nullptr);
    // Starts after the DFRAME fields, so the version checked next is the one the allocation set.
    std::memset(reinterpret_cast<uint8_t*>(f) + sizeof(DFRAME), 0, c.layout - sizeof(DFRAME));
    EXPECT_EQ(f->version, DFRAME_VERSION);
    DFrameMem(DFM_FREE, 0, 0, &f);
  }
}

TEST_F(FrameMem, FreeIsRefusedForPointersThatAreNotLiveRecords)
{
  uint64_t bad = stats().badFrees;
  DFRAME* f = alloc(100);
  // The free below nulls f, so a second free of the same record needs a copy of the pointer taken
  // beforehand.
  DFRAME* alias = f;
  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &f), 0);
  EXPECT_NE(DFrameMem(DFM_FREE, 0, 0, &alias), 0); // double free
  // Despite the name, these bytes are on the heap, owned by the vector. They have a record's size
  // but did not come from the pool.
  std::vector<uint8_t> stackRecord(DFRAME_RECORD_SIZE, 0);
  DFRAME* foreign = reinterpret_cast<DFRAME*>(stackRecord.data());
  EXPECT_NE(DFrameMem(DFM_FREE, 0, 0, &foreign), 0);
  // A refused free leaves the caller's pointer as it was.
  EXPECT_EQ(foreign, reinterpret_cast<DFRAME*>(stackRecord.data()));
  DFRAME* null = nullptr;
  EXPECT_NE(DFrameMem(DFM_FREE, 0, 0, &null), 0);
  EXPECT_NE(DFrameMem(DFM_FREE, 0, 0, nullptr), 0);
  // Four frees were refused above but the counter rises by two, so a refusal does not always count
  // as a bad free.
  EXPECT_EQ(stats().badFrees, bad + 2);
  EXPECT_EQ(DFrameMem(DFM_MAY_RELEASE, 0, 0, &foreign), 0);
  EXPECT_EQ(DFrameMem(999, 0, 0, nullptr), DFM_ERR_UNKNOWN_OP);
}

TEST_F(FrameMem, AddRefNeedsOneFreePerReference)
{
  DFRAME* f = alloc(4096);
  // A reference adds no record: f and second hold the same address. The first free only drops a
  // reference and nulls f, and the second one releases the record.
  ASSERT_EQ(DFrameMem(DFM_ADDREF, 0, 0, &f), 0);
  DFRAME* second = f;
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &f), 0);
  EXPECT_EQ(DFrameMem(DFM_MAY_RELEASE, 0, 0, &second), 1); // still live
  dframeData(second)[0] = 1;
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &second), 0);
}

TEST_F(FrameMem, ShareKeepsTheDataUntilTheLastHolderFrees)
{
  DFRAME* orig = alloc(1000);
  std::memset(dframeData(orig), 0x42, 1000);
  orig->frameNumber = 17;
  orig->length = 1000;
  orig->link[0] = 0xDEAD;
  DFRAME* dup = nullptr;
  // For share and copy the third argument is not a size but the address of the source record
  // pointer, cast to an integer. The new record comes back through the last argument.
  ASSERT_EQ(DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&orig), &dup), 0);
  ASSERT_NE(dup, orig);
  EXPECT_EQ(dframeData(dup), dframeData(orig));
  EXPECT_EQ(dup->frameNumber, 17);
  EXPECT_EQ(dup->link[0], 0u); // a new record is in no list
  auto s = stats();
  // Two records now show one buffer, so the record count rises by two and the buffer count by one.
  EXPECT_EQ(s.liveRecords, before_.liveRecords + 2);
  EXPECT_EQ(s.liveBuffers, before_.liveBuffers + 1);

  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &orig), 0);
  EXPECT_EQ(dframeData(dup)[999], 0x42); // ASan: still allocated
  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &dup), 0);
}

TEST_F(FrameMem, CopyIsIndependentAndKeepsAnAdvancedDataPointer)
{
  DFRAME* orig = alloc(2000);
  std::memset(dframeData(orig), 0x10, 2000);
  // Black lead-in: the data pointer is advanced and the capacity lowered.
  dframeSetData(orig, dframeData(orig) + 256, 2000 - 256);
  orig->flags = DFRAME_F_VALID | DFRAME_F_BLACK_PREFIX;
  orig->length = 1500;
  dframeData(orig)[0] = 0x77;
  DFRAME* copy = nullptr;
  ASSERT_EQ(DFrameMem(DFM_COPY, 0, reinterpret_cast<uintptr_t>(&orig), &copy), 0);
  ASSERT_NE(dframeData(copy), dframeData(orig));
  // The copy takes the lowered capacity, 2000 - 256 = 1744, not the size of the whole buffer.
  EXPECT_EQ(copy->capacity, 2000u - 256);
  EXPECT_EQ(copy->length, 1500u);
  EXPECT_EQ(copy->flags, orig->flags);
  EXPECT_EQ(dframeData(copy)[0], 0x77);
  // The negative index is valid because the copy's data pointer also sits 256 bytes into its own
  // buffer.
  EXPECT_EQ(dframeData(copy)[-256], 0x10); // the prefix came along
  // Changing the source after the copy must not show in the copy.
  dframeData(orig)[0] = 0x99;
  EXPECT_EQ(dframeData(copy)[0], 0x77);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &orig), 0);
  EXPECT_EQ(dframeData(copy)[1499], 0x10);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &copy), 0);
}

// An ancillary pointer into the record itself (its caption area) points
// into the copy's own record after a copy or share, and the bytes are
// there after the source is freed; one to memory outside is kept as it is.
TEST_F(FrameMem, CopyMovesAnAncillaryPointerIntoItsRecordAlong)
{
  static uint8_t outside[16] = {0x5A};
  const struct {
    const char* name;
    uint32_t op;
    bool inside;
  } rows[] = {{"copy, caption area", DFM_COPY, true},
              {"share, caption area", DFM_SHARE, true},
              {"copy, outside memory", DFM_COPY, false}};
  for (const auto& r : rows) {
    DFRAME* orig = alloc(64);
    // The pattern gives 100 different byte values (byte 85 wraps to 0), so a copy shifted by even
    // one byte would not match.
    for (uint32_t i = 0; i < 100; ++i) orig->caption[7000 + i] = uint8_t(i * 3 + 1);
    orig->aux = r.inside ? orig->caption + 7000 : outside;
    orig->auxSize = 100;
    DFRAME* copy = nullptr;
    ASSERT_EQ(DFrameMem(r.op, 0, reinterpret_cast<uintptr_t>(&orig), &copy), 0) << r.name;
    EXPECT_EQ(copy->aux, r.inside ? copy->caption + 7000 : outside) << r.name;
    EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &orig), 0) << r.name;
    // The bytes are compared only for the caption area. The outside array has 16 bytes while
    // auxSize says 100, so for that row the pointer alone is checked.
    if (r.inside) {
      for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(copy->aux[i], uint8_t(i * 3 + 1)) << r.name << " byte " << i;
    }
    EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &copy), 0) << r.name;
  }
}

TEST_F(FrameMem, ExchangeHandsBuffersOverAndKeepsEachRecordsLeadIn)
{
  // Each buffer is 4608 bytes: 512 of lead-in, then 4096 that the data pointer and capacity
  // describe.
  DFRAME* a = alloc(4096 + 512);
  DFRAME* b = alloc(4096 + 512);
  for (DFRAME* f : {a, b}) {
    std::memset(dframeData(f), f == a ? 0xA0 : 0xB0, 512); // each one's lead-in
    dframeSetData(f, dframeData(f) + 512, 4096);
    f->length = 4096;
  }
  std::memset(dframeData(a), 0xA1, 4096);
  std::memset(dframeData(b), 0xB1, 4096);
  uint8_t* const pa = dframeData(a);
  uint8_t* const pb = dframeData(b);
  const auto s0 = stats();
  ASSERT_EQ(DFrameMemExchangeData(a, b), 0);
  EXPECT_EQ(dframeData(a), pb);
  EXPECT_EQ(dframeData(b), pa);
  EXPECT_EQ(dframeData(a)[4095], 0xB1);
  EXPECT_EQ(dframeData(b)[0], 0xA1);
  // The record now points into the other buffer, yet the bytes before its data are still its own
  // 0xA0. The lead-in contents therefore have to change buffers in the opposite sense to the data.
  EXPECT_EQ(dframeData(a)[-512], 0xA0);
  EXPECT_EQ(dframeData(a)[-1], 0xA0);
  EXPECT_EQ(dframeData(b)[-512], 0xB0);
  EXPECT_EQ(a->capacity, 4096u);
  // The exchange works on the two existing buffers; none is added or dropped.
  EXPECT_EQ(stats().liveBuffers, s0.liveBuffers);
  // Each buffer leaves with its new record (ASan: b's old one is still live).
  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &b), 0);
  EXPECT_EQ(dframeData(a)[100], 0xB1);
  ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &a), 0);
}

TEST_F(FrameMem, ExchangeIsRefusedWhenABufferCannotChangeHands)
{
  // Record a is the same in every row, 65536 bytes without a lead-in; the row decides what is
  // unsuitable about b.
  struct Case {
    const char* what;
    uint32_t bytesB;   // b's buffer
    uint32_t leadInB;  // b's data pointer advanced by
    bool shareB;       // another record shows b's buffer
    bool foreignB;     // b is no record of ours
  };
  const Case cases[] = {
      {"b's buffer cannot hold a's capacity", 8192, 0, false, false},
      {"lead-ins differ", 65536, 64, false, false},
      {"b's buffer is shared", 65536, 0, true, false},
      {"b is not a live record", 65536, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DFRAME* a = alloc(65536);
    std::memset(dframeData(a), 0x11, 65536);
    DFRAME* b = alloc(c.bytesB);
    if (c.leadInB) dframeSetData(b, dframeData(b) + c.leadInB, c.bytesB - c.leadInB);
    DFRAME* dup = nullptr;
    if (c.shareB) {
      ASSERT_EQ(DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&b), &dup), 0);
    }
    alignas(64) uint8_t foreign[DFRAME_RECORD_SIZE] = {};
    DFRAME* other = c.foreignB ? reinterpret_cast<DFRAME*>(foreign) : b;
    // The foreign record gets a valid data pointer and capacity, so those can't be the cause of
    // the refusal. The buffer still belongs to b and is freed through b.
    if (c.foreignB) dframeSetData(other, dframeData(b), b->capacity);
    uint8_t* const pa = dframeData(a);
    uint8_t* const pb = dframeData(other);
    EXPECT_EQ(DFrameMemExchangeData(a, other), DFM_ERR_ARG);
    // The refusal must not depend on which record comes first.
    EXPECT_EQ(DFrameMemExchangeData(other, a), DFM_ERR_ARG);
    EXPECT_EQ(dframeData(a), pa);
    EXPECT_EQ(dframeData(other), pb);
    // Pointers alone would not show a partial exchange, so the last byte of a's data is checked
    // too.
    EXPECT_EQ(dframeData(a)[65535], 0x11);
    if (dup) {
      EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &dup), 0);
    }
    EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &b), 0);
    EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &a), 0);
  }
  DFRAME* a = alloc(100);
  // A record can't exchange with itself, and neither side may be null.
  EXPECT_EQ(DFrameMemExchangeData(a, a), DFM_ERR_ARG);
  EXPECT_EQ(DFrameMemExchangeData(a, nullptr), DFM_ERR_ARG);
  EXPECT_EQ(DFrameMemExchangeData(nullptr, a), DFM_ERR_ARG);
  DFRAME* none = alloc(0); // no buffer to hand over
  EXPECT_EQ(DFrameMemExchangeData(a, none), DFM_ERR_ARG);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &none), 0);
  EXPECT_EQ(DFrameMem(DFM_FREE, 0, 0, &a), 0);
}

TEST_F(FrameMem, LikeReplacesTheCallersRecordWhenNoSourceIsGiven)
{
  DFRAME* f = alloc(3000);
  f->frameNumber = 5;
  // The operation puts a new record in f without freeing the old one. Without this copy of the
  // pointer the old record could no longer be freed.
  DFRAME* held = f;
  ASSERT_EQ(DFrameMem(DFM_LIKE, 0, 0, &f), 0);
  EXPECT_NE(f, held);
  EXPECT_EQ(f->capacity, 3000u);
  EXPECT_EQ(f->frameNumber, 5);
  // Size and frame number carry over, but the new record has a buffer of its own.
  EXPECT_NE(dframeData(f), dframeData(held));
  DFrameMem(DFM_FREE, 0, 0, &f);
  DFrameMem(DFM_FREE, 0, 0, &held);
}

TEST_F(FrameMem, GrowKeepsTheValidBytes)
{
  DFRAME* f = alloc(100);
  std::memset(dframeData(f), 0x33, 100);
  f->length = 100;
  // The second argument is the new capacity. The 100 bytes covered by length have to survive the
  // move to 1048576 bytes.
  ASSERT_EQ(DFrameMem(DFM_GROW, 1 << 20, 0, &f), 0);
  EXPECT_EQ(f->capacity, 1u << 20);
  EXPECT_EQ(dframeData(f)[99], 0x33);
  // Touches the last byte of the grown capacity, so a buffer smaller than reported shows up under
  // ASan.
  dframeData(f)[(1 << 20) - 1] = 1;
  EXPECT_EQ(DFrameMem(DFM_GROW, 50, 0, &f), 0); // never shrinks
  EXPECT_EQ(f->capacity, 1u << 20);

  // Growing a shared record leaves the other holder's data alone.
  DFRAME* dup = nullptr;
  ASSERT_EQ(DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&f), &dup), 0);
  // 2 MiB is more than the shared 1 MiB buffer holds, so dup has to move to a buffer of its own,
  // with the valid bytes copied.
  ASSERT_EQ(DFrameMem(DFM_GROW, 2 << 20, 0, &dup), 0);
  EXPECT_NE(dframeData(dup), dframeData(f));
  EXPECT_EQ(dframeData(dup)[50], 0x33);
  DFrameMem(DFM_FREE, 0, 0, &dup);
  DFrameMem(DFM_FREE, 0, 0, &f);
}

TEST_F(FrameMem, PoolLimitBoundsPoolAllocationsOnly)
{
  DFRAMEMEM_STATS s = stats();
  // The limit is set 8 MiB above what is in use now, so the test does not depend on memory already
  // taken. One 6 MiB picture fits under it; a second would need 12 MiB.
  uint32_t limit = uint32_t(s.bytesInUse + (8u << 20));
  ASSERT_EQ(DFrameMem(DFM_SET_POOL, limit, 0, nullptr), 0);
  int32_t avail = DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr);
  EXPECT_GT(avail, 0);
  EXPECT_LE(avail, 8 << 20);

  DFRAME* a = alloc(6 << 20);
  DFRAME* b = nullptr;
  EXPECT_EQ(DFrameMem(DFM_ALLOC, 6 << 20, 8480, &b), DFM_ERR_NOMEM);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(DFrameMem(DFM_ALLOC_HEAP, 6 << 20, 8480, &b), 0); // the heap form is not bounded
  // The heap allocation is not refused but does count as used. With about 12 MiB taken over an 8
  // MiB allowance, the answer is 0 and not a negative number.
  EXPECT_EQ(DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr), 0);
  DFrameMem(DFM_FREE, 0, 0, &a);
  DFrameMem(DFM_FREE, 0, 0, &b);
  EXPECT_GE(DFrameMem(DFM_POOL_AVAIL, 0, 0, nullptr), 8 << 20);
  EXPECT_GT(DFrameMem(DFM_MEM_AVAIL, 0, 0, nullptr), 0);
  // The limit is process-wide, so it is raised to 1 GiB again; otherwise the small one would still
  // bind the tests that run later.
  ASSERT_EQ(DFrameMem(DFM_SET_POOL, 1u << 30, 0, nullptr), 0);
}

// A 2160-line record queue that drains and fills again takes its freed
// pictures back instead of fresh memory: sixteen of one size are kept even
// past the cache's byte limit (eighteen 24 MB buffers are 432 MB); what is
// kept is counted as cached, not in use, and trimming gives it back.
TEST_F(FrameMem, FreedPicturesOfOneSizeAreKeptForTheNextFrames)
{
  // Empties the cache first, so the cached bytes counted below come from this test's pictures
  // alone.
  DFrameMemTrim();
  // Six pixels take 16 bytes, so a row is 3840 / 6 * 16 = 10240 bytes and the picture 22118400.
  const uint32_t kPicture = 3840u / 6 * 16 * 2160;   // one v210 frame
  std::vector<DFRAME*> frames(18, nullptr);
  std::vector<const uint8_t*> data;
  const uint64_t before = stats().bytesInUse;
  for (DFRAME*& f : frames) {
    f = alloc(kPicture, DFRAME_RECORD_SIZE, DFM_ALLOC_HEAP);
    ASSERT_NE(f, nullptr);
    const uint8_t* d = f->data;   // the record is packed: no reference into it
    data.push_back(d);
  }
  // The real cost of one buffer, averaged over the 18; it may be more than the picture asked for,
  // so the checks below use it instead of kPicture.
  const uint64_t each = (stats().bytesInUse - before) / 18;
  EXPECT_GE(each, kPicture);
  for (DFRAME*& f : frames) ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &f), 0);
  const DFRAMEMEM_STATS freed = stats();
  // Of the 18 freed buffers 16 stay cached and two are given back.
  EXPECT_EQ(freed.bytesCached, each * 16) << "not sixteen pictures kept";
  EXPECT_EQ(freed.bytesInUse, before);
  for (int n = 0; n < 16; ++n) {
    DFRAME* f = alloc(kPicture, DFRAME_RECORD_SIZE, DFM_ALLOC_HEAP);
    ASSERT_NE(f, nullptr);
    const uint8_t* d = f->data;
    EXPECT_NE(std::find(data.begin(), data.end(), d), data.end()) << "frame " << n << " is fresh memory";
    frames[size_t(n)] = f;
  }
  // A matching address alone could be fresh memory placed at an old spot. The cache dropping to
  // zero shows that the 16 buffers were taken from it.
  EXPECT_EQ(stats().bytesCached, 0u);
  for (int n = 0; n < 16; ++n) ASSERT_EQ(DFrameMem(DFM_FREE, 0, 0, &frames[size_t(n)]), 0);
  DFrameMemTrim();
  EXPECT_EQ(stats().bytesCached, 0u);
}

TEST_F(FrameMem, EngineFrameFreesItsAudioFirst)
{
  DFRAME* video = alloc(4096, DFRAME_ENGINE_RECORD_SIZE);
  auto* ef = reinterpret_cast<DFRAME_ENGINE*>(video);
  for (DFRAME* a : ef->audio) EXPECT_EQ(a, nullptr);
  // Slots 0 and 3 are filled with a gap between them, so the free has to go past empty slots and
  // not stop at the first null.
  ef->audio[0] = alloc(1920 * 4);
  ef->audio[3] = alloc(1920 * 4);
  EXPECT_EQ(stats().liveRecords, before_.liveRecords + 3);
  // This one call releases three records: the video and its two audio frames. The fixture's final
  // count would show any left behind.
  ASSERT_EQ(DFrameMemFreeEngineFrame(&video), 0);
  EXPECT_EQ(video, nullptr);

  // Copies of an engine frame are in no list and own no audio.
  DFRAME* v2 = alloc(64, DFRAME_ENGINE_RECORD_SIZE);
  auto* e2 = reinterpret_cast<DFRAME_ENGINE*>(v2);
  e2->audio[1] = alloc(64);
  e2->listLink[2] = 0x1234;
  DFRAME* dup = nullptr;
  ASSERT_EQ(DFrameMem(DFM_SHARE, 0, reinterpret_cast<uintptr_t>(&v2), &dup), 0);
  auto* ed = reinterpret_cast<DFRAME_ENGINE*>(dup);
  // If the share kept the audio pointer, freeing dup and then v2 would free the same audio record
  // twice.
  EXPECT_EQ(ed->audio[1], nullptr);
  EXPECT_EQ(ed->listLink[2], 0u);
  EXPECT_EQ(DFrameMemFreeEngineFrame(&dup), 0);
  EXPECT_EQ(DFrameMemFreeEngineFrame(&v2), 0);

  // A plain record has no audio pointers to follow.
  DFRAME* plain = alloc(64);
  EXPECT_EQ(DFrameMemFreeEngineFrame(&plain), 0);
}

TEST_F(FrameMem, ConcurrentAllocateShareFreeAccountsForEveryRecord)
{
  constexpr int kThreads = 8, kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      // Seeding with the thread number gives each thread the same sequence of operations in every
      // run; only the interleaving varies.
      std::mt19937 rng(t);
      std::vector<DFRAME*> held;
      for (int i = 0; i < kRounds; ++i) {
        int op = int(rng() % 4);
        // Two of the four draws allocate, one duplicates and one frees, so the list grows by about
        // half a record per round, to roughly 1000 after 2000 rounds. An empty list forces an
        // allocation, which keeps the modulo by held.size() below from dividing by zero.
        if (op < 2 || held.empty()) {
          DFRAME* f = nullptr;
          // Sizes run from 1 to 200000 bytes, so a record without a buffer never arises here.
          if (DFrameMem(DFM_ALLOC_HEAP, 1 + rng() % 200000, 8480, &f) != 0) ++failures;
          else held.push_back(f);
        } else if (op == 2) {
          DFRAME* d = nullptr;
          // Each thread uses only records from its own list, so what the threads share is the pool
          // itself and the failure counter.
          DFRAME* src = held[rng() % held.size()];
          if (DFrameMem(rng() % 2 ? DFM_SHARE : DFM_COPY, 0, reinterpret_cast<uintptr_t>(&src), &d) != 0) ++failures;
          else held.push_back(d);
        } else {
          size_t k = rng() % held.size();
          if (DFrameMem(DFM_FREE, 0, 0, &held[k]) != 0) ++failures;
          held.erase(held.begin() + long(k));
        }
      }
      // Frees what the thread still holds; without this the fixture's record count would not
      // return to its starting value.
      for (DFRAME*& f : held)
        if (DFrameMem(DFM_FREE, 0, 0, &f) != 0) ++failures;
    });
  }
  // All threads have to finish before the failure count is read and the fixture compares the
  // counters.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

} // namespace
