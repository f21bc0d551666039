// Locked lists of the utility library: doubly linked lists of caller-owned
// elements, each list with its own re-entrant lock.
//
// Elements. The list deals only in link addresses: an element is the
// address of three pointer-sized words that the caller reserves in its
// record, in this order:
//   +0  previous element (toward the head), null at the head
//   +8  next element (toward the tail), null at the tail
//   +16 owning list, null while the element is in no list
// A record that starts with these words (a DFRAME) is its own link; a record
// that keeps them elsewhere (the engine's frames at +8480) passes that
// address and converts back itself. The list never reads past the three
// words and never frees an element.
//
// Integrity. Adding refuses an element whose owner word is set (it is in a
// list already, or was never cleared); removing, walking from, or inserting
// next to an element whose owner word names another list is refused. A
// refused call changes nothing. Removing clears all three words.
//
// Locking. Every call takes the list's lock; d_ListLock/d_ListUnLock hold it
// across several steps, and the holder may go on calling the list calls (the
// lock is re-entrant). An element handed out by d_ListHead/Next/... may be
// taken by another thread unless the caller holds the lock.
//
// Order. Producers of the suite add at the head and consumers take from the
// tail, so the tail is the oldest element; d_ListNext walks toward the tail,
// d_ListPrev toward the head.
//
// The d_List record is a binary layout (72 bytes) that callers embed or
// allocate; d_ListInit must run before any other call on it.
#pragma once

#include "kvtypes.h"

KV_EXTERN_C_BEGIN

typedef struct d_ListLink {
  struct d_ListLink* prev;   // toward the head
  struct d_ListLink* next;   // toward the tail
  struct d_List* owner;      // list holding the element, null when none
} d_ListLink;

typedef struct d_List {
  d_ListLink* head;          // newest when producers add at the head
  d_ListLink* tail;
  uint32_t count;
  uint32_t magic;            // set by d_ListInit, cleared by d_ListClose
  uint64_t lock[6];          // the list's re-entrant lock (opaque)
} d_List;

// Prepares a list (embedded or allocated by the caller) and answers it; null
// for a null argument or when the lock cannot be made.
d_List* d_ListInit(d_List* list);
// Detaches every element still in the list (their link words are cleared,
// nothing is freed) and releases the lock. Answers the number detached, or
// -1 for a list that is not initialised.
int d_ListClose(d_List* list);

// 1 added, 0 refused (null or closed list, null element, element already in
// a list).
int d_ListAddHead(d_List* list, void* element);
int d_ListAddTail(d_List* list, void* element);
// Inserts `element` after `after` (which must be in this list); a null
// `after` inserts at the head. 1 added, 0 refused.
int d_ListInsert(d_List* list, void* after, void* element);
// Inserts so that `element` becomes the index-th element from the head (0 =
// the head); an index at or past the count appends at the tail.
int d_ListInsertAt(d_List* list, uint32_t index, void* element);

// Takes the head or the tail element out; null when the list is empty.
void* d_ListRemoveHead(d_List* list);
void* d_ListRemoveTail(d_List* list);
// 1 removed, 0 refused (the element is not in this list).
int d_ListRemove(d_List* list, void* element);

void* d_ListHead(d_List* list);
void* d_ListTail(d_List* list);
// Neighbours of an element of this list; null at the end or when the
// element is not in this list.
void* d_ListNext(d_List* list, void* element);
void* d_ListPrev(d_List* list, void* element);
// Number of elements; 0 for a list that is not initialised.
uint32_t d_ListCount(d_List* list);
// Whether `element` is in this list (its owner word names it).
int d_ListContains(d_List* list, void* element);

// Holds the list's lock across several calls; re-entrant. 1 done, 0 for a
// list that is not initialised.
int d_ListLock(d_List* list);
int d_ListUnLock(d_List* list);

KV_EXTERN_C_END
