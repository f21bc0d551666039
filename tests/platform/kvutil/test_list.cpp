// Locked lists: order, walking, integrity refusals and concurrent use.
#include "kvlist.h"

#include "dframe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Exercises the locked intrusive lists by linking Item records whose first member is the link, so
// the pointer given to a list is also the Item's address. The fixture hands each test two fresh
// lists and eight unowned Items, and the walk helpers turn a list into its values from either end,
// so a damaged prev or next chain shows up in one of the two walks. The last tests use other
// set-ups: one links an engine frame into two lists at two offsets, the other runs producers,
// consumers and a link-checking walker on one list.
struct Item {
  d_ListLink link;
  int value;
};

// Works only for a link at offset 0; the engine frame's second link has to go through
// dframeEngineFromLink instead.
Item* itemOf(void* link) { return reinterpret_cast<Item*>(link); }

std::vector<int> walkFromHead(d_List* list)
{
  std::vector<int> v;
  for (void* e = d_ListHead(list); e; e = d_ListNext(list, e)) v.push_back(itemOf(e)->value);
  return v;
}

std::vector<int> walkFromTail(d_List* list)
{
  std::vector<int> v;
  for (void* e = d_ListTail(list); e; e = d_ListPrev(list, e)) v.push_back(itemOf(e)->value);
  return v;
}

class KvListTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // d_ListInit answers the pointer it was given. It has to run first, because a merely zeroed
    // d_List is refused by the list calls.
    ASSERT_EQ(d_ListInit(&a), &a);
    ASSERT_EQ(d_ListInit(&b), &b);
    // The owner word must be null before an add, since a link that names an owner is refused. Each
    // value equals its index, so the expected vectors read as item numbers.
    for (int i = 0; i < 8; ++i) items[i] = Item{{nullptr, nullptr, nullptr}, i};
  }
  void TearDown() override
  {
    // Closing detaches whatever a test left linked, so tests need not empty a and b themselves.
    d_ListClose(&a);
    d_ListClose(&b);
  }
  d_List a{}, b{};
  Item items[8];
};

TEST_F(KvListTest, RecordIs72BytesWithOwnerAsThirdWord)
{
  EXPECT_EQ(sizeof(d_List), 72u);
  // The engine frame test relies on this offset: it reads the owner as listLink[2], which is 2 * 8
  // = 16 bytes into the link.
  EXPECT_EQ(offsetof(d_ListLink, owner), 16u);
}

TEST_F(KvListTest, HeadAndTailAddsKeepOrderBothWays)
{
  // The list grows as 1, then 2 1, then 2 1 0, then 3 2 1 0.
  ASSERT_EQ(d_ListAddHead(&a, &items[1]), 1);
  ASSERT_EQ(d_ListAddHead(&a, &items[2]), 1);
  ASSERT_EQ(d_ListAddTail(&a, &items[0]), 1);
  ASSERT_EQ(d_ListAddHead(&a, &items[3]), 1);
  EXPECT_EQ(walkFromHead(&a), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(walkFromTail(&a), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(d_ListCount(&a), 4u);
  EXPECT_EQ(items[2].link.owner, &a);
}

TEST_F(KvListTest, RemovalsClearLinksAndKeepNeighboursJoined)
{
  for (int i = 0; i < 5; ++i) ASSERT_EQ(d_ListAddTail(&a, &items[i]), 1);
  EXPECT_EQ(itemOf(d_ListRemoveHead(&a))->value, 0);
  EXPECT_EQ(itemOf(d_ListRemoveTail(&a))->value, 4);
  // With 0 and 4 gone the list is 1, 2, 3, so this removes a middle element and must join 1 and 3
  // in both directions.
  EXPECT_EQ(d_ListRemove(&a, &items[2]), 1);
  EXPECT_EQ(walkFromHead(&a), (std::vector<int>{1, 3}));
  EXPECT_EQ(walkFromTail(&a), (std::vector<int>{3, 1}));
  for (int i : {0, 2, 4}) {
    EXPECT_EQ(items[i].link.prev, nullptr);
    EXPECT_EQ(items[i].link.next, nullptr);
    EXPECT_EQ(items[i].link.owner, nullptr);
  }
  EXPECT_EQ(d_ListCount(&a), 2u);
  d_ListRemoveHead(&a);
  d_ListRemoveHead(&a);
  EXPECT_EQ(d_ListRemoveHead(&a), nullptr);
  EXPECT_EQ(d_ListRemoveTail(&a), nullptr);
  EXPECT_EQ(d_ListHead(&a), nullptr);
  EXPECT_EQ(d_ListTail(&a), nullptr);
  EXPECT_EQ(d_ListCount(&a), 0u);
}

TEST_F(KvListTest, InsertPlacesElementsByNeighbourAndIndex)
{
  d_ListAddTail(&a, &items[0]);
  d_ListAddTail(&a, &items[3]);
  EXPECT_EQ(d_ListInsert(&a, &items[0], &items[1]), 1);     // after 0
  EXPECT_EQ(d_ListInsert(&a, nullptr, &items[5]), 1);       // at the head
  // The list is 5, 0, 1, 3 at this point, so index 3 names item 3 and the new element goes in
  // front of it.
  EXPECT_EQ(d_ListInsertAt(&a, 3, &items[2]), 1);           // before 3
  EXPECT_EQ(d_ListInsertAt(&a, 99, &items[4]), 1);          // past the end: tail
  EXPECT_EQ(d_ListInsertAt(&a, 0, &items[6]), 1);
  EXPECT_EQ(walkFromHead(&a), (std::vector<int>{6, 5, 0, 1, 2, 3, 4}));
  EXPECT_EQ(walkFromTail(&a), (std::vector<int>{4, 3, 2, 1, 0, 5, 6}));
  EXPECT_EQ(d_ListInsert(&a, &items[7], &items[7]), 0);     // neighbour not in the list
  d_ListAddTail(&b, &items[7]);
  Item loose{{nullptr, nullptr, nullptr}, 9};
  // loose has clean links, so this refusal can come only from the neighbour, which b owns.
  EXPECT_EQ(d_ListInsert(&a, &items[7], &loose), 0);        // neighbour in another list
  EXPECT_EQ(d_ListCount(&a), 7u);
}

TEST_F(KvListTest, RefusesDuplicatesForeignElementsAndDirtyLinks)
{
  ASSERT_EQ(d_ListAddTail(&a, &items[0]), 1);
  ASSERT_EQ(d_ListAddTail(&a, &items[1]), 1);
  ASSERT_EQ(d_ListAddTail(&b, &items[2]), 1);

  EXPECT_EQ(d_ListAddTail(&a, &items[0]), 0);  // already here
  EXPECT_EQ(d_ListAddHead(&b, &items[0]), 0);  // in another list
  EXPECT_EQ(d_ListRemove(&a, &items[2]), 0);   // belongs to b
  EXPECT_EQ(d_ListRemove(&a, &items[3]), 0);   // in no list
  EXPECT_EQ(d_ListNext(&a, &items[2]), nullptr);
  // items[1] does have a predecessor, items[0], so the null comes from the owner check and not
  // from reaching the end of the chain.
  EXPECT_EQ(d_ListPrev(&b, &items[1]), nullptr);
  EXPECT_EQ(d_ListContains(&a, &items[2]), 0);
  EXPECT_EQ(d_ListContains(&b, &items[2]), 1);

  // Null prev and next are not enough: a set owner word alone makes the add refuse, so link memory
  // must be cleared before its first use.
  Item dirty{{nullptr, nullptr, reinterpret_cast<d_List*>(0x1234)}, 7};
  EXPECT_EQ(d_ListAddHead(&a, &dirty), 0);  // owner word never cleared

  EXPECT_EQ(walkFromHead(&a), (std::vector<int>{0, 1}));
  EXPECT_EQ(walkFromHead(&b), (std::vector<int>{2}));
  EXPECT_EQ(d_ListCount(&a), 2u);
  EXPECT_EQ(items[2].link.owner, &b);
}

TEST_F(KvListTest, UninitialisedAndNullArgumentsAreRefused)
{
  d_List zero{};
  EXPECT_EQ(d_ListAddTail(&zero, &items[0]), 0);
  EXPECT_EQ(d_ListRemoveHead(&zero), nullptr);
  EXPECT_EQ(d_ListCount(&zero), 0u);
  EXPECT_EQ(d_ListLock(&zero), 0);
  // Close reports failure as -1 because 0 is a valid answer: the number of elements it detached
  // from an empty list.
  EXPECT_EQ(d_ListClose(&zero), -1);
  EXPECT_EQ(d_ListAddTail(nullptr, &items[0]), 0);
  EXPECT_EQ(d_ListAddTail(&a, nullptr), 0);
  EXPECT_EQ(d_ListRemove(&a, nullptr), 0);
  EXPECT_EQ(d_ListInit(nullptr), nullptr);
  EXPECT_EQ(items[0].link.owner, nullptr);
}

TEST_F(KvListTest, CloseDetachesElementsSoTheyCanMove)
{
  d_List c{};
  ASSERT_TRUE(d_ListInit(&c));
  d_ListAddTail(&c, &items[0]);
  d_ListAddTail(&c, &items[1]);
  EXPECT_EQ(d_ListClose(&c), 2);
  EXPECT_EQ(items[0].link.owner, nullptr);
  EXPECT_EQ(d_ListAddTail(&a, &items[0]), 1);
  EXPECT_EQ(d_ListAddTail(&c, &items[1]), 0);  // closed
}

TEST_F(KvListTest, LockHolderMayCallListOperations)
{
  // The lock must be re-entrant: this thread takes it twice and then calls operations on the same
  // list. Each lock needs its own unlock before other threads can get in.
  ASSERT_EQ(d_ListLock(&a), 1);
  ASSERT_EQ(d_ListLock(&a), 1);
  EXPECT_EQ(d_ListAddTail(&a, &items[0]), 1);
  EXPECT_EQ(d_ListCount(&a), 1u);
  EXPECT_EQ(d_ListRemoveTail(&a), &items[0]);
  EXPECT_EQ(d_ListUnLock(&a), 1);
  EXPECT_EQ(d_ListUnLock(&a), 1);
  // Released: another thread can take the lock.
  std::thread t([&] { EXPECT_EQ(d_ListAddTail(&a, &items[1]), 1); });
  // If one lock level were still held, the add in t would wait and this join would not return.
  t.join();
  EXPECT_EQ(d_ListCount(&a), 1u);
}

// Engine frames sit in the display list by their first words and in the
// loaded-frame list by the link at +8480, both at once.
TEST_F(KvListTest, EngineFrameLinksAtTwoPlaces)
{
  // calloc leaves both link areas zeroed, which the adds require.
  auto* f = static_cast<DFRAME_ENGINE*>(std::calloc(1, sizeof(DFRAME_ENGINE)));
  ASSERT_NE(f, nullptr);
  void* loadedLink = dframeEngineLink(f);
  ASSERT_EQ(static_cast<char*>(loadedLink) - reinterpret_cast<char*>(f), 8480);
  EXPECT_EQ(d_ListAddTail(&a, f), 1);           // display list: link at +0
  EXPECT_EQ(d_ListAddTail(&b, loadedLink), 1);  // loaded-frame list: link at +8480
  EXPECT_EQ(dframeEngineFromLink(d_ListHead(&b)), f);
  EXPECT_EQ(d_ListHead(&a), static_cast<void*>(f));
  EXPECT_EQ(f->listLink[2], reinterpret_cast<uint64_t>(&b));  // owner word of the +8480 link
  // Unlinking at +8480 must not disturb the link at +0, so the frame is still expected in a
  // afterwards.
  EXPECT_EQ(d_ListRemove(&b, loadedLink), 1);
  EXPECT_EQ(f->listLink[2], 0u);
  EXPECT_EQ(d_ListContains(&a, f), 1);
  // The frame must leave a before it is freed, or the close in TearDown would reach into freed
  // memory.
  d_ListRemove(&a, f);
  std::free(f);
}

// Several producers add at the head, several consumers take from the tail,
// and a walker checks the links under the list lock meanwhile. Every element
// must come out exactly once, each producer's elements in their order.
TEST(KvListConcurrency, ProducersConsumersAndWalkerKeepEveryElement)
{
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
  constexpr int kTotal = kProducers * kPerProducer;
  d_List list{};
  ASSERT_TRUE(d_ListInit(&list));
  std::vector<Item> items(kTotal);
  // The value encodes producer and sequence: 12003 / 5000 gives producer 2, and the remainder 2003
  // is its place in that producer's run.
  for (int i = 0; i < kTotal; ++i) items[i] = Item{{nullptr, nullptr, nullptr}, i};
  std::vector<std::atomic<int>> taken(kTotal);
  for (auto& t : taken) t = 0;
  std::atomic<int> consumed{0};
  std::atomic<bool> orderBroken{false}, linksBroken{false}, refused{false};

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int k = 0; k < kPerProducer; ++k)
        if (d_ListAddHead(&list, &items[p * kPerProducer + k]) != 1) refused = true;
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      // Kept per consumer: adding at the head and taking from the tail is first in, first out, so
      // the values one consumer sees from one producer must rise, with gaps where other consumers
      // took some.
      std::vector<int> last(kProducers, -1);
      // The exit test is the count, not an empty list, because an empty list may only mean the
      // producers are behind. A lost element would keep these loops running.
      while (consumed.load() < kTotal) {
        void* e = d_ListRemoveTail(&list);
        if (!e) {
          std::this_thread::yield();
          continue;
        }
        int v = itemOf(e)->value;
        taken[v]++;
        int producer = v / kPerProducer;
        if (v <= last[producer]) orderBroken = true;
        last[producer] = v;
        consumed++;
      }
    });
  threads.emplace_back([&] {
    while (consumed.load() < kTotal) {
      // The raw walk over head and next is valid only while the lock is held; d_ListCount below
      // takes it again on the same thread.
      d_ListLock(&list);
      uint32_t n = 0;
      d_ListLink* prev = nullptr;
      for (d_ListLink* e = list.head; e; e = e->next) {
        if (e->prev != prev || e->owner != &list) linksBroken = true;
        prev = e;
        ++n;
      }
      if (prev != list.tail || n != d_ListCount(&list)) linksBroken = true;
      d_ListUnLock(&list);
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_FALSE(refused);
  EXPECT_FALSE(orderBroken);
  EXPECT_FALSE(linksBroken);
  EXPECT_EQ(d_ListCount(&list), 0u);
  int wrong = 0;
  // A count of 0 means an element was lost, 2 or more that it was handed out repeatedly.
  for (auto& t : taken) wrong += t.load() != 1;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(d_ListClose(&list), 0);
}

}  // namespace
