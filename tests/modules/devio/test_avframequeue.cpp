/*
 * Checks the frame snapshot ring CAVFrameQueue, first with scripted appends and reads on one
 * thread, then with a producer and two readers at once. A ring of n slots holds at most n - 1
 * snapshots, and an append to a full ring drops the oldest. Both read calls copy a snapshot out
 * and may consume older ones, but they leave the newest in place, so a ring that has once held a
 * snapshot does not become empty again. The table cases build each snapshot from its frame number,
 * which lets a test rebuild the expected bytes from the number it read back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avframequeue.h"

namespace {

AvFrameStatus statusFor(int32_t frame)
{
  AvFrameStatus s;
  // Clearing the whole block first gives the untouched bytes a known value, so two blocks built
  // for the same frame compare equal under memcmp.
  std::memset(&s, 0, sizeof s);
  s.frameNumber = frame;
  // Unsigned arithmetic, so the large keys of the table wrap without undefined behaviour: frame 5
  // gives 200, frame 0xA0000000 gives 0.
  s.ms = uint32_t(frame) * 40u;
  s.captionLength = 4;
  std::memcpy(s.caption, &frame, sizeof frame);
  s.reserved8248[127] = uint8_t(frame); // the block's last byte travels too
  return s;
}

// Frame numbers still queued, oldest first. Destructive: drains the ring
// down to its newest snapshot, which stays.
std::vector<int32_t> queued(CAVFrameQueue& q)
{
  std::vector<int32_t> out;
  AvFrameDescriptor d;
  while (q.Count() > 0) {
    // Key 0 is below or equal to every unsigned key, so this peek shows the oldest snapshot and
    // drops nothing.
    out.push_back(q.PeekAtOrAfter(&d, 0)->status.frameNumber);
    // A skip does not consume the last snapshot, so without this exit the loop would never end.
    if (q.Count() == 1) break;
    q.SkipAndPeek(&d, 1);
  }
  return out;
}

// One step of a script: append a key (the frame number is the key as a
// signed word), or read with PeekAtOrAfter or SkipAndPeek.
struct Step {
  enum Kind { Add, Peek, Skip } kind;
  // 64 bits wide to hold both unsigned keys such as 0xA0000000 and negative skip counts such as -4
  // without changing either.
  int64_t arg;
};

struct RingCase {
  const char* name;
  uint32_t n;
  std::vector<Step> steps;
  int32_t wantFrame;             // frame number answered by the last read step
  uint32_t wantCount;            // Count() after the script
  std::vector<int32_t> wantLeft; // what is still queued, oldest first
};

std::vector<Step> adds(std::initializer_list<uint32_t> keys)
{
  std::vector<Step> s;
  for (uint32_t k : keys) s.push_back({Step::Add, int64_t(k)});
  return s;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A peek drops keys below its argument but stops at the newest: key 15 on {10, 20, 30} answers 20
// and leaves {20, 30}, key 100 on {3, 4, 5} answers 5 and keeps it. A skip consumes up to its
// count, again sparing the newest, and answers the last one consumed: 3 on {1, 2, 3} consumes 1
// and 2, answers 2 and leaves {3}. When a skip consumes nothing, because the count is zero or
// negative or one snapshot is left, it answers the oldest.
const RingCase kRingCases[] = {
    {"RingOfFourHoldsThree", 4, adds({1, 2, 3}) + std::vector<Step>{{Step::Peek, 0}}, 1, 3, {1, 2, 3}},
    {"FourthAppendDropsTheOldest", 4, adds({1, 2, 3, 4}) + std::vector<Step>{{Step::Peek, 0}}, 2, 3, {2, 3, 4}},
    {"FullRingKeepsDroppingOldest", 4, adds({1, 2, 3, 4, 5, 6, 7}) + std::vector<Step>{{Step::Peek, 0}}, 5, 3,
     {5, 6, 7}},
    // write 1, read 3 after the skip and two more appends: 1 + 5 - 3 = 3.
    {"CountWhenWriteWrappedBelowRead", 5,
     adds({1, 2, 3, 4}) + std::vector<Step>{{Step::Skip, 3}} + adds({5, 6}), 3, 3, {4, 5, 6}},
    {"PeekKeyZeroDropsNothing", 8, adds({3, 4, 5}) + std::vector<Step>{{Step::Peek, 0}}, 3, 3, {3, 4, 5}},
    {"PeekDropsOlderKeys", 8, adds({3, 4, 5, 6}) + std::vector<Step>{{Step::Peek, 5}}, 5, 2, {5, 6}},
    {"PeekBetweenKeysGivesTheNextOne", 8, adds({10, 20, 30}) + std::vector<Step>{{Step::Peek, 15}}, 20, 2, {20, 30}},
    {"PeekPastEveryKeyLeavesTheNewest", 8, adds({3, 4, 5}) + std::vector<Step>{{Step::Peek, 100}}, 5, 1, {5}},
    {"PeekComparesKeysUnsigned", 8,
     adds({5, 0x80000000u, 0xA0000000u}) + std::vector<Step>{{Step::Peek, 0x90000000u}}, int32_t(0xA0000000u), 1,
     {int32_t(0xA0000000u)}},
    {"PeekAcrossTheWrap", 4, adds({1, 2, 3, 4, 5}) + std::vector<Step>{{Step::Peek, 4}}, 4, 2, {4, 5}},
    {"SkipOnOneSnapshotDoesNotConsume", 8, adds({9}) + std::vector<Step>{{Step::Skip, 5}}, 9, 1, {9}},
    {"SkipThreeOfThreeGivesTheSecond", 8, adds({1, 2, 3}) + std::vector<Step>{{Step::Skip, 3}}, 2, 1, {3}},
    {"SkipByCountDrainsToNewest", 8, adds({1, 2, 3, 4, 5}) + std::vector<Step>{{Step::Skip, 5}}, 4, 1, {5}},
    {"SkipOneConsumesOne", 8, adds({1, 2, 3, 4}) + std::vector<Step>{{Step::Skip, 1}}, 1, 3, {2, 3, 4}},
    {"SkipAcrossTheWrap", 4, adds({1, 2, 3, 4, 5}) + std::vector<Step>{{Step::Skip, 2}}, 4, 1, {5}},
    // Nothing consumed: the oldest queued snapshot, never a consumed slot.
    {"SkipZeroGivesTheOldest", 8, adds({1, 2, 3}) + std::vector<Step>{{Step::Skip, 0}}, 1, 3, {1, 2, 3}},
    {"SkipNegativeGivesTheOldest", 8, adds({1, 2, 3}) + std::vector<Step>{{Step::Skip, -4}}, 1, 3, {1, 2, 3}},
    {"SkipAfterPeekGivesSnapshotBeforeNewest", 8,
     adds({1, 2, 3, 4, 5}) + std::vector<Step>{{Step::Peek, 2}, {Step::Skip, 4}}, 4, 1, {5}},
};

class RingScript : public ::testing::TestWithParam<RingCase> {};

TEST_P(RingScript, AnswersAndKeepsTheRightSnapshots)
{
  const RingCase& c = GetParam();
  CAVFrameQueue q(c.n);
  int32_t answered = INT32_MIN;
  for (const Step& s : c.steps) {
    AvFrameDescriptor d;
    // A pattern no snapshot here consists of, so bytes the read call fails to write show up in the
    // memcmp below.
    std::memset(&d, 0xCD, sizeof d);
    switch (s.kind) {
    case Step::Add: {
      AvFrameStatus st = statusFor(int32_t(uint32_t(s.arg)));
      q.m_frameAdd(&st, uint32_t(s.arg), 0);
      break;
    }
    case Step::Peek:
      ASSERT_EQ(q.PeekAtOrAfter(&d, uint32_t(s.arg)), &d);
      answered = d.status.frameNumber;
      break;
    case Step::Skip:
      ASSERT_EQ(q.SkipAndPeek(&d, int32_t(s.arg)), &d);
      answered = d.status.frameNumber;
      break;
    }
    if (s.kind != Step::Add) {
      // A whole descriptor came out, not just its first word.
      AvFrameStatus want = statusFor(answered);
      EXPECT_EQ(std::memcmp(&d.status, &want, sizeof want), 0);
      EXPECT_EQ(d.ancillaryLength, 0u);
    }
  }
  EXPECT_EQ(answered, c.wantFrame);
  // The count has to be read before queued(), which drains the ring.
  EXPECT_EQ(q.Count(), c.wantCount);
  EXPECT_EQ(queued(q), c.wantLeft);
}

// The case name becomes part of the test name, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(FrameQueue, RingScript, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.name); });

TEST(FrameQueue, CountFollowsAppendsAndConsumptionAroundTheRing)
{
  // Walk the indices round a small ring many times: the count never
  // exceeds n - 1 and always matches what was appended minus consumed.
  const uint32_t n = 5;
  CAVFrameQueue q(n);
  uint32_t model = 0;
  AvFrameDescriptor d;
  for (int32_t i = 1; i <= 60; ++i) {
    AvFrameStatus st = statusFor(i);
    q.m_frameAdd(&st, uint32_t(i), 0);
    // The model for n = 5: an append adds one up to 4, a skip of 2 takes two away but leaves at
    // least one. Appends 1 to 3 give 3 and the skip leaves 1; appends 4 to 6 give 4 and the skip
    // leaves 2. Sixty appends go round the five slots twelve times.
    model = model + 1 > n - 1 ? n - 1 : model + 1;
    ASSERT_EQ(q.Count(), model) << "after append " << i;
    if (i % 3 == 0) {
      q.SkipAndPeek(&d, 2);
      model = model > 2 ? model - 2 : 1;
      ASSERT_EQ(q.Count(), model) << "after skip at " << i;
    }
  }
}

TEST(FrameQueue, EmptyRingCountsZeroAndReadersCopyTheZeroedSlot)
{
  CAVFrameQueue q(16);
  EXPECT_EQ(q.Count(), 0u);
  AvFrameDescriptor d;
  std::memset(&d, 0xCD, sizeof d);
  // On an empty ring the reader still fills the descriptor, with zeros. The result does not tell
  // empty from full, so a caller has to ask Count().
  q.PeekAtOrAfter(&d, 7);
  EXPECT_EQ(d.status.frameNumber, 0);
  EXPECT_EQ(d.ancillaryLength, 0u);
  std::memset(&d, 0xCD, sizeof d);
  q.SkipAndPeek(&d, 3);
  EXPECT_EQ(d.status.frameNumber, 0);
  EXPECT_EQ(q.Count(), 0u);
}

TEST(FrameQueue, DegenerateSizesNeverCrash)
{
  AvFrameStatus st = statusFor(1);
  AvFrameDescriptor d;
  // With no slot or a single one, n - 1 leaves no room: appends are accepted without effect on the
  // count, and the readers still hand back the caller's descriptor.
  for (uint32_t n : {0u, 1u}) {
    CAVFrameQueue q(n);
    q.m_frameAdd(&st, 1, AV_FRAME_ADD_ANC);
    q.m_frameAdd(&st, 2, 0);
    EXPECT_EQ(q.Count(), 0u) << "n=" << n;
    EXPECT_EQ(q.PeekAtOrAfter(&d, 0), &d);
    EXPECT_EQ(q.SkipAndPeek(&d, 1), &d);
    EXPECT_EQ(q.Count(), 0u);
  }
  CAVFrameQueue two(2); // holds one
  two.m_frameAdd(&st, 1, 0);
  st = statusFor(2);
  two.m_frameAdd(&st, 2, 0);
  EXPECT_EQ(two.Count(), 1u);
  EXPECT_EQ(two.PeekAtOrAfter(&d, 0)->status.frameNumber, 2);
}

TEST(FrameQueue, NullArgumentsAreRefusedWithoutChange)
{
  CAVFrameQueue q(4);
  q.m_frameAdd(nullptr, 1, AV_FRAME_ADD_ANC);
  EXPECT_EQ(q.Count(), 0u);
  AvFrameStatus st = statusFor(1);
  q.m_frameAdd(&st, 1, 0);
  st = statusFor(2);
  q.m_frameAdd(&st, 2, 0);
  EXPECT_EQ(q.PeekAtOrAfter(nullptr, 2), nullptr); // still drops key 1
  EXPECT_EQ(q.Count(), 1u);
  // With one snapshot left there is nothing to consume, so just the null return is checked here.
  EXPECT_EQ(q.SkipAndPeek(nullptr, 5), nullptr);
}

TEST(FrameQueue, SnapshotIsACopyNotAReference)
{
  CAVFrameQueue q(4);
  AvFrameStatus st = statusFor(5);
  q.m_frameAdd(&st, 5, 0);
  // Changing the source after the append must not reach the queued snapshot, which is compared
  // with a freshly built block for frame 5.
  st.frameNumber = 99;
  st.caption[0] = 0xEE;
  AvFrameDescriptor d;
  q.PeekAtOrAfter(&d, 0);
  EXPECT_EQ(d.status.frameNumber, 5);
  AvFrameStatus want = statusFor(5);
  EXPECT_EQ(std::memcmp(&d.status, &want, sizeof want), 0);
}

// Ancillary copies: source buffers are exactly as long as the length says,
// so an over-read shows under AddressSanitizer.
struct AncCase {
  const char* name;
  uint32_t flags;
  uint32_t length;
  // False leaves the source pointer null while the length still claims bytes.
  bool withBytes;
  uint32_t wantLength;
};

// 1023 bytes is the longest block taken. From 1024 up nothing is copied and the length reads 0: an
// oversized block is refused whole, not cut short. The flag, a usable length and a source pointer
// are all needed.
const AncCase kAncCases[] = {
    {"LengthZero", AV_FRAME_ADD_ANC, 0, true, 0},
    {"LengthOne", AV_FRAME_ADD_ANC, 1, true, 1},
    {"Length1023", AV_FRAME_ADD_ANC, 1023, true, 1023},
    {"Length1024", AV_FRAME_ADD_ANC, 1024, true, 0},
    {"Length1025Marker", AV_FRAME_ADD_ANC, 1025, true, 0},
    {"LengthHuge", AV_FRAME_ADD_ANC, 0xFFFFFFFFu, false, 0},
    {"WithoutFlag", 0, 100, true, 0},
    {"OtherFlagsOnly", 0x7FFFu | 0x10000u, 100, true, 0},
    {"NullSourceWithLength", AV_FRAME_ADD_ANC, 100, false, 0},
};

class RingAncillary : public ::testing::TestWithParam<AncCase> {};

TEST_P(RingAncillary, CopiesOnlyWhatFitsTheDescriptor)
{
  const AncCase& c = GetParam();
  CAVFrameQueue q(4);
  std::unique_ptr<uint8_t[]> src;
  AvFrameStatus st = statusFor(7);
  if (c.withBytes) {
    // Length 0 still gets a one-byte buffer, so that case tests the length alone and not a null
    // source as well.
    src.reset(new uint8_t[c.length ? c.length : 1]);
    // Neighbouring bytes differ by 7, so a copy that starts at the wrong offset fails the
    // comparison.
    for (uint32_t i = 0; i < c.length; ++i) src[i] = uint8_t(i * 7 + 1);
    st.ancillary = src.get();
  }
  st.ancillaryLength = c.length;
  q.m_frameAdd(&st, 7, c.flags);
  // The key is stored and the ring advanced whatever happened to the bytes.
  ASSERT_EQ(q.Count(), 1u);
  AvFrameDescriptor d;
  std::memset(&d, 0, sizeof d);
  q.PeekAtOrAfter(&d, 7);
  EXPECT_EQ(d.status.frameNumber, 7);
  EXPECT_EQ(d.ancillaryLength, c.wantLength);
  if (c.wantLength) {
    EXPECT_EQ(std::memcmp(d.ancillary, src.get(), c.wantLength), 0);
  }
  // The status block itself travels unchanged, its length word included.
  EXPECT_EQ(d.status.ancillaryLength, c.length);
}

INSTANTIATE_TEST_SUITE_P(FrameQueue, RingAncillary, ::testing::ValuesIn(kAncCases),
                         [](const ::testing::TestParamInfo<AncCase>& i) { return std::string(i.param.name); });

TEST(FrameQueue, ReusedSlotForgetsOlderAncillaryBytes)
{
  CAVFrameQueue q(2); // one slot in use, reused by every append
  uint8_t bytes[16] = {1, 2, 3};
  AvFrameStatus st = statusFor(1);
  st.ancillary = bytes;
  st.ancillaryLength = sizeof bytes;
  q.m_frameAdd(&st, 1, AV_FRAME_ADD_ANC);
  st = statusFor(2);
  // This append brings no ancillary data, so its descriptor must report length 0 although the one
  // before carried 16 bytes.
  q.m_frameAdd(&st, 2, 0);
  AvFrameDescriptor d;
  q.PeekAtOrAfter(&d, 0);
  EXPECT_EQ(d.status.frameNumber, 2);
  EXPECT_EQ(d.ancillaryLength, 0u);
}

TEST(FrameQueue, StatusBlockMapsOntoTheFrameRecord)
{
  DFRAME f;
  std::memset(&f, 0, sizeof f);
  uint8_t anc[8] = {};
  f.frameNumber = 1234;
  f.ms = 5678;
  f.captionLength = 2;
  f.caption[1] = 0x5A;
  f.aux = anc;
  f.auxSize = sizeof anc;
  AvFrameStatus s;
  // Copies the record's status part out through avFrameStatusOf, which shows that the two layouts
  // agree field by field, up to the aux pointer and its size.
  std::memcpy(&s, avFrameStatusOf(&f), sizeof s);
  EXPECT_EQ(s.frameNumber, 1234);
  EXPECT_EQ(s.ms, 5678u);
  EXPECT_EQ(s.captionLength, 2u);
  EXPECT_EQ(s.caption[1], 0x5A);
  uint8_t* ancPtr = s.ancillary; // a packed member: compare by value
  EXPECT_EQ(ancPtr, anc);
  EXPECT_EQ(s.ancillaryLength, sizeof anc);

  // Straight from a record: the ring reads the record's own aux words.
  CAVFrameQueue q(4);
  // The bytes change after s was taken; the append below must pick them up through the record's
  // aux pointer.
  anc[0] = 0x11;
  anc[7] = 0x77;
  q.m_frameAdd(avFrameStatusOf(&f), uint32_t(f.frameNumber), AV_FRAME_ADD_ANC);
  AvFrameDescriptor d;
  q.PeekAtOrAfter(&d, 0);
  EXPECT_EQ(d.status.frameNumber, 1234);
  ASSERT_EQ(d.ancillaryLength, 8u);
  EXPECT_EQ(d.ancillary[0], 0x11);
  EXPECT_EQ(d.ancillary[7], 0x77);
}

TEST(FrameQueue, ReadersNeverSeeATornSnapshot)
{
  // The producer fills every byte of a snapshot from its frame number; a
  // reader that copied half of one slot and half of another would see two
  // different numbers.
  CAVFrameQueue q(8);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  auto check = [&](const AvFrameDescriptor& d) {
    // A frame number of 0 means no append has filled the slot. Frame 256 also has a low byte of 0
    // but is still checked, because the full number is tested here.
    if (d.status.frameNumber == 0) return; // slot never written
    uint8_t b = uint8_t(d.status.frameNumber);
    // Samples both ends of the caption and of the ancillary bytes, plus the end of the status
    // block, so a copy mixed from two frames shows when their low bytes differ.
    if (d.status.caption[0] != b || d.status.caption[8191] != b || d.status.reserved8248[127] != b ||
        d.ancillaryLength != 16 || d.ancillary[0] != b || d.ancillary[15] != b)
      torn.fetch_add(1);
    reads.fetch_add(1);
  };
  std::thread producer([&] {
    AvFrameStatus st;
    uint8_t anc[16];
    for (int32_t i = 1; i <= 5000; ++i) {
      uint8_t b = uint8_t(i);
      std::memset(&st, b, sizeof st);
      std::memset(anc, b, sizeof anc);
      // These fields are set after the memset, which would otherwise overwrite the number, the
      // pointer and the length with the pattern.
      st.frameNumber = i;
      st.ancillary = anc;
      st.ancillaryLength = sizeof anc;
      // The same anc buffer is refilled on the next pass, which works because the append copies
      // the bytes before it returns.
      q.m_frameAdd(&st, uint32_t(i), AV_FRAME_ADD_ANC);
    }
    stop = true;
  });
  auto reader = [&](bool skip) {
    AvFrameDescriptor d;
    while (!stop) {
      // Waits for the first append. After that the other reader may consume between this check and
      // the read, but the newest snapshot stays, so there is still one to copy.
      if (q.Count() == 0) continue;
      if (skip)
        q.SkipAndPeek(&d, int32_t(q.Count()));
      else
        q.PeekAtOrAfter(&d, 0);
      check(d);
    }
  };
  // One reader peeks with key 0 and consumes nothing; the other skips by the current count and
  // moves the read position, so both compete with the producer.
  std::thread r1(reader, false), r2(reader, true);
  producer.join();
  r1.join();
  r2.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_LE(q.Count(), 7u);
  AvFrameDescriptor last;
  // The highest possible key lies past every queued one, so the peek drops down to the newest
  // snapshot, the producer's last.
  EXPECT_EQ(q.PeekAtOrAfter(&last, 0xFFFFFFFFu)->status.frameNumber, 5000);
}

} // namespace
